#!/usr/bin/python3
"""Makes the small PNG and JPEG files of tests/data/codecs with Debian's Pillow and ImageMagick.

Every PNG holds a picture whose colours its format stores exactly; beside it, NAME.expected.bmp
(24-bit, written by Pillow) holds the colours a reader must give, computed here and not decoded
from the PNG: grey and palette entries expanded to colour, 16-bit channels rounded to the nearest
8-bit value, pixels with alpha or tRNS laid on white (over() below). A JPEG's expected BMP is
Pillow's own decoding of it (the same library underneath, so the same pixels). Run from anywhere;
the files are committed. ImageMagick stamps its PNGs with the time, so a new run changes those
files' bytes, not their pixels.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "codecs")
W, H = 7, 5  # an odd width, so rows of 1-, 2- and 4-bit pixels end inside a byte
rng = random.Random(9)


def over(pixel, alpha, flatten=(255, 255, 255)):
    """A pixel laid on the flatten colour (white unless given): each channel
    round((v*a + f*(255 - a)) / 255), exact in integers since 255 is odd."""
    return tuple((v * alpha + f * (255 - alpha) + 127) // 255 for v, f in zip(pixel, flatten))


def expected(name, rgb):
    im = Image.new("RGB", (W, H))
    im.putdata(rgb)
    im.save(os.path.join(HERE, name + ".expected.bmp"))


def save(im, name, **options):
    im.save(os.path.join(HERE, name + ".png"), **options)


def magick(source, name, *defines):
    subprocess.run(["/usr/bin/convert", source, *defines, os.path.join(HERE, name + ".png")], check=True)


def grey(levels):
    return [rng.randrange(levels) * (255 // (levels - 1)) for _ in range(W * H)]


def main():
    os.makedirs(HERE, exist_ok=True)
    tmp = tempfile.mkdtemp()

    # Grey 1, 2, 4 and 8 bits.
    g1 = grey(2)
    im = Image.new("1", (W, H))
    im.putdata(g1)
    save(im, "grey1")
    expected("grey1", [(v, v, v) for v in g1])
    for bits in (2, 4):
        g = grey(1 << bits)
        pgm = os.path.join(tmp, "g%d.pgm" % bits)
        with open(pgm, "wb") as f:
            f.write(b"P5 %d %d 255\n" % (W, H) + bytes(g))
        magick(pgm, "grey%d" % bits, "-define", "png:bit-depth=%d" % bits, "-define", "png:color-type=0")
        expected("grey%d" % bits, [(v, v, v) for v in g])
    g8 = grey(256)
    im = Image.new("L", (W, H))
    im.putdata(g8)
    save(im, "grey8")
    save(im, "grey8-trns", transparency=g8[0])
    expected("grey8", [(v, v, v) for v in g8])
    expected("grey8-trns", [(255, 255, 255) if v == g8[0] else (v, v, v) for v in g8])

    # 16-bit channels, with values on both sides of each rounding boundary (128 → 0, 129 → 1).
    edges = [0, 128, 129, 385, 386, 0x807F, 0x8080, 0xFF7F, 0xFF80, 0xFFFF]
    g16 = [edges[i] if i < len(edges) else rng.randrange(65536) for i in range(W * H)]
    im = Image.new("I;16", (W, H))
    im.putdata(g16)
    save(im, "grey16")
    r8 = lambda v: (v + 128) // 257  # noqa: E731  round(v / 257); 257 is odd, so never a tie
    expected("grey16", [(r8(v),) * 3 for v in g16])
    rgb16 = [tuple(rng.randrange(65536) for _ in range(3)) for _ in range(W * H)]
    rgb16[: len(edges)] = [(e, 65535 - e, e) for e in edges]
    ppm = os.path.join(tmp, "rgb16.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 65535\n" % (W, H) + b"".join(struct.pack(">3H", *p) for p in rgb16))
    magick(ppm, "rgb16", "-define", "png:bit-depth=16", "-define", "png:color-type=2")
    expected("rgb16", [tuple(r8(c) for c in p) for p in rgb16])

    # Grey with alpha, RGB, RGB with tRNS, RGBA, and an interlaced RGB picture.
    la = [(v, rng.randrange(256)) for v in grey(256)]
    im = Image.new("LA", (W, H))
    im.putdata(la)
    save(im, "grey-alpha8")
    expected("grey-alpha8", [over((v, v, v), a) for v, a in la])
    rgb = [tuple(rng.randrange(256) for _ in range(3)) for _ in range(W * H)]
    im = Image.new("RGB", (W, H))
    im.putdata(rgb)
    save(im, "rgb8")
    save(im, "rgb8-trns", transparency=rgb[0])
    expected("rgb8", rgb)
    expected("rgb8-trns", [(255, 255, 255) if p == rgb[0] else p for p in rgb])
    magick(os.path.join(HERE, "rgb8.png"), "rgb8-interlaced", "-interlace", "PNG", "-define", "png:color-type=2")
    expected("rgb8-interlaced", rgb)
    im = Image.new("RGBA", (W, H))
    rgba = [p + (rng.randrange(256),) for p in rgb]
    rgba[:4] = [rgb[0] + (0,), rgb[1] + (255,), rgb[2] + (1,), rgb[3] + (254,)]
    im.putdata(rgba)
    save(im, "rgba8")
    expected("rgba8", [over(p[:3], p[3]) for p in rgba])

    # Palettes of 2, 4, 16 and 256 entries are stored with 1, 2, 4 and 8 bits per index.
    for bits in (1, 2, 4, 8):
        entries = 1 << bits
        palette = [rng.randrange(256) for _ in range(3 * entries)]
        index = [rng.randrange(entries) for _ in range(W * H)]
        index[:2] = [0, entries - 1]
        im = Image.new("P", (W, H))
        im.putpalette(palette)
        im.putdata(index)
        colours = [tuple(palette[3 * i : 3 * i + 3]) for i in index]
        save(im, "palette%d" % bits, bits=bits)
        expected("palette%d" % bits, colours)
        if bits == 8:
            alphas = bytes(rng.randrange(256) for _ in range(entries))
            save(im, "palette8-trns", bits=8, transparency=alphas)
            expected("palette8-trns", [over(c, alphas[i]) for c, i in zip(colours, index)])

    # JPEG: a smooth colour picture (so chroma subsampling matters), baseline, progressive, grey,
    # and a CMYK file (Pillow writes it with an Adobe marker, ink inverted).
    jw, jh = 37, 21
    photo = Image.new("RGB", (jw, jh))
    photo.putdata([((x * 7) % 256, (y * 12) % 256, (x * y) % 256) for y in range(jh) for x in range(jw)])
    for name, im, options in (
        ("baseline", photo, {}),
        ("progressive", photo, {"progressive": True}),
        ("grey", photo.convert("L"), {}),
        ("cmyk", photo.convert("CMYK"), {}),
    ):
        path = os.path.join(HERE, name + ".jpg")
        im.save(path, quality=85, **options)
        if name != "cmyk":
            Image.open(path).convert("RGB").save(os.path.join(HERE, name + ".expected.bmp"))

    # Interlaced pictures and their plain twins (21 x 19, so that every Adam7 pass has columns and
    # rows cut short at the edges): the reader must give both the same pixels.
    plain16 = os.path.join(HERE, "rgb16-21x19.png")
    subprocess.run(["/usr/bin/convert", "-seed", "5", "-size", "21x19", "plasma:red-blue", "-depth", "16", "-strip",
                    "PNG48:" + plain16], check=True)
    subprocess.run(["/usr/bin/convert", plain16, "-interlace", "PNG", "-strip",
                    "PNG48:" + os.path.join(HERE, "rgb16-interlaced-21x19.png")], check=True)
    plain8 = os.path.join(HERE, "palette-21x19.png")
    subprocess.run(["/usr/bin/convert", "-seed", "6", "-size", "21x19", "plasma:", "-colors", "12", "-strip",
                    "PNG8:" + plain8], check=True)
    subprocess.run(["/usr/bin/convert", plain8, "-interlace", "PNG", "-strip",
                    "PNG8:" + os.path.join(HERE, "palette-interlaced-21x19.png")], check=True)
    # progressive-190-scans.jpg comes from make_many_scans_jpeg.cpp (a scan script of its own needs
    # libjpeg itself).


def cmyk_expected():
    """NAME.expected.bmp for the CMYK JPEG files: the reader's documented conversion applied to the
    samples libjpeg decodes (through Pillow, which gives 255 - each stored sample, whatever the
    file's markers). A file with an Adobe marker stores ink inverted (255 is no ink), as Photoshop
    does; without one a sample is the ink. Each channel is round((255 - ink) * (255 - black) / 255)."""
    for name in ("cmyk", "cmyk-plain", "ycck-adobe"):
        im = Image.open(os.path.join(HERE, name + ".jpg"))
        adobe = "adobe" in im.info
        stored = [tuple(255 - v for v in p) for p in im.getdata()]
        ink = [tuple(255 - v for v in p) if adobe else p for p in stored]
        rgb = [tuple(((255 - c) * (255 - p[3]) + 127) // 255 for c in p[:3]) for p in ink]
        out = Image.new("RGB", im.size)
        out.putdata(rgb)
        out.save(os.path.join(HERE, name + ".expected.bmp"))


if __name__ == "__main__":
    # "cmyk" makes only the CMYK files' expected pictures (cmyk-plain.jpg and ycck-adobe.jpg come
    # from make_cmyk_jpegs.cpp).
    if sys.argv[1:] != ["cmyk"]:
        main()
    cmyk_expected()
