#!/usr/bin/python3
"""Writes tests/data/bmpsuite-g-pil.txt: what an independent decoder (Pillow) sees in every file
of bmpsuite/g/. Run once with Debian's python3-pil; the output is committed.

One line per file: name, width, height, the significant bits of red, green and blue, the largest
red, green and blue values, then one FNV-1a 64 hash per row (top row first) of the row's red,
green, blue bytes. A channel narrower than 8 bits is hashed as its source value
(round(v * max / 255)), so decoders that scale 5 or 6 bits to 8 by rounding or by truncating
agree; the largest values catch a full channel that does not reach 255.
"""
import os
import sys

from PIL import Image

SUITE = os.path.join(os.path.dirname(__file__), '..', 'data', 'bmpsuite', 'g')
OUT = os.path.join(os.path.dirname(__file__), '..', 'data', 'bmpsuite-g-pil.txt')

# Channel widths of the 16-bit files (the others have 8-bit channels).
NARROW = {
    'rgb16.bmp': (5, 5, 5),
    'rgb16bfdef.bmp': (5, 5, 5),
    'rgb16-565.bmp': (5, 6, 5),
    'rgb16-565pal.bmp': (5, 6, 5),
}

# Where Pillow 9.4 cannot serve, the file the suite documents as showing the same picture stands
# in: it refuses the unusual masks of rgb32bf.bmp (red in the top byte, green in bits 4-11), and
# it decodes RLE4 wrongly (every second pixel of a run comes out as index 0).
SAME_AS = {'rgb32bf.bmp': 'rgb24.bmp', 'pal4rle.bmp': 'pal4.bmp'}


def fnv1a(data):
    h = 0xcbf29ce484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def main():
    lines = []
    for name in sorted(os.listdir(SUITE)):
        image = Image.open(os.path.join(SUITE, SAME_AS.get(name, name)))
        image.load()
        rgb = image.convert('RGB')
        width, height = rgb.size
        widths = NARROW.get(name, (8, 8, 8))
        maxima = [(1 << w) - 1 for w in widths]
        pixels = rgb.load()
        top = [0, 0, 0]
        hashes = []
        for y in range(height):
            row = bytearray()
            for x in range(width):
                for c in range(3):
                    v = pixels[x, y][c]
                    top[c] = max(top[c], v)
                    row.append((v * maxima[c] + 127) // 255)
            hashes.append('%016x' % fnv1a(row))
        lines.append(' '.join([name, str(width), str(height)] + [str(w) for w in widths] +
                              [str(t) for t in top] + hashes))
    with open(OUT, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    print('wrote %d files' % len(lines), file=sys.stderr)


if __name__ == '__main__':
    main()
