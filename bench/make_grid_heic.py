#!/usr/bin/python3
"""Makes a HEIC the way phones write them: a grid of 512 x 512 tiles, each its own HEVC picture,
from a picture file. Each tile is encoded by heif-enc (quality 80) and the tiles are joined into one
file whose primary item is the grid.

    bench/make_grid_heic.py in.png out.heic

Used by bench/photo_png_bench.sh. Needs python3-pil and heif-enc (bench/setup.sh)."""
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

from PIL import Image

TILE = 512


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", version << 24 | flags) + payload)


def children(data, start, end):
    """The boxes in data[start:end], as (type, offset, size)."""
    found = []
    while start < end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        found.append((kind, start, size))
        start += size
    return found


def first(data, boxes, kind):
    return next((offset, size) for k, offset, size in boxes if k == kind)


def item_data(data, iloc):
    """The bytes of the only item heif-enc's iloc box places (versions 0 to 2)."""
    version = data[iloc]
    at = iloc + 4
    sizes = data[at] << 8 | data[at + 1]
    offset_size, length_size, base_size = sizes >> 12, sizes >> 8 & 15, sizes >> 4 & 15
    index_size = sizes & 15 if version in (1, 2) else 0
    at += 2 + (4 if version == 2 else 2)  # the sizes and the item count (1)

    def read(n):
        nonlocal at
        value = int.from_bytes(data[at:at + n], "big")
        at += n
        return value

    read(4 if version == 2 else 2)  # item ID
    if version in (1, 2):
        read(2)  # construction method
    read(2)  # data reference index
    base = read(base_size)
    extents = []
    for _ in range(read(2)):
        read(index_size)
        offset = read(offset_size)
        extents.append(data[base + offset:base + offset + read(length_size)])
    return b"".join(extents)


def encode_tile(tile, folder):
    """A tile's hvcC property box and its coded data, as heif-enc writes them."""
    tile.save(folder / "tile.png")
    subprocess.run(["heif-enc", "-q", "80", "-o", str(folder / "tile.heic"), str(folder / "tile.png")],
                   check=True, capture_output=True)
    data = (folder / "tile.heic").read_bytes()
    top = children(data, 0, len(data))
    meta_at, meta_size = first(data, top, b"meta")
    meta = children(data, meta_at + 12, meta_at + meta_size)
    iprp_at, iprp_size = first(data, meta, b"iprp")
    ipco_at, ipco_size = first(data, children(data, iprp_at + 8, iprp_at + iprp_size), b"ipco")
    hvcc_at, hvcc_size = first(data, children(data, ipco_at + 8, ipco_at + ipco_size), b"hvcC")
    iloc_at, _ = first(data, meta, b"iloc")
    ftyp_at, ftyp_size = first(data, top, b"ftyp")
    hdlr_at, hdlr_size = first(data, meta, b"hdlr")
    return (data[hvcc_at:hvcc_at + hvcc_size], item_data(data, iloc_at + 8),
            data[ftyp_at:ftyp_at + ftyp_size], data[hdlr_at:hdlr_at + hdlr_size])


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    picture = Image.open(sys.argv[1]).convert("RGB")
    width, height = picture.size
    columns, rows = -(-width // TILE), -(-height // TILE)
    canvas = Image.new("RGB", (columns * TILE, rows * TILE))
    canvas.paste(picture, (0, 0))
    hvccs, tiles = [], []
    with tempfile.TemporaryDirectory() as folder:
        for row in range(rows):
            for column in range(columns):
                tile = canvas.crop((column * TILE, row * TILE, (column + 1) * TILE, (row + 1) * TILE))
                hvcc, coded, ftyp, hdlr = encode_tile(tile, Path(folder))
                hvccs.append(hvcc)
                tiles.append(coded)

    # Items 1 … n are the tiles (hidden), item n + 1 the grid; properties 1 … n each tile's hvcC,
    # then the tiles' size and the picture's size.
    count = len(tiles)
    grid_id = count + 1
    grid = struct.pack(">BBBBHH", 0, 0, rows - 1, columns - 1, width, height)
    pitm = full_box(b"pitm", 0, 0, struct.pack(">H", grid_id))
    entries = b"".join(full_box(b"infe", 2, 1, struct.pack(">HH", i + 1, 0) + b"hvc1\0") for i in range(count))
    entries += full_box(b"infe", 2, 0, struct.pack(">HH", grid_id, 0) + b"grid\0")
    iinf = full_box(b"iinf", 0, 0, struct.pack(">H", count + 1) + entries)
    references = struct.pack(">HH", grid_id, count) + b"".join(struct.pack(">H", i + 1) for i in range(count))
    iref = full_box(b"iref", 0, 0, box(b"dimg", references))
    ipco = box(b"ipco", b"".join(hvccs) + full_box(b"ispe", 0, 0, struct.pack(">II", TILE, TILE))
               + full_box(b"ispe", 0, 0, struct.pack(">II", width, height)))
    associations = struct.pack(">I", count + 1)
    for i in range(count):
        associations += struct.pack(">HBBB", i + 1, 2, 0x80 | (i + 1), count + 1)  # hvcC essential
    associations += struct.pack(">HBB", grid_id, 1, count + 2)
    iprp = box(b"iprp", ipco + full_box(b"ipma", 0, 0, associations))

    def meta_box(data_start):
        locations = struct.pack(">BBH", 0x44, 0x00, count + 1)  # 4-byte offsets and lengths
        at = data_start
        for i, coded in enumerate(tiles):
            locations += struct.pack(">HHHII", i + 1, 0, 1, at, len(coded))
            at += len(coded)
        locations += struct.pack(">HHHII", grid_id, 0, 1, at, len(grid))
        return full_box(b"meta", 0, 0, hdlr + pitm + full_box(b"iloc", 0, 0, locations) + iinf + iref + iprp)

    data_start = len(ftyp) + len(meta_box(0)) + 8
    Path(sys.argv[2]).write_bytes(ftyp + meta_box(data_start) + box(b"mdat", b"".join(tiles) + grid))


if __name__ == "__main__":
    main()
