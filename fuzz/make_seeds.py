#!/usr/bin/env python3
"""Writes the hand-made starting inputs of the BMP reader fuzzer into fuzz/seeds/: small files that
reach the corners the public corpus touches little (RLE escapes, core headers at 24 bits, masks
inside long headers, top-down 32 bits, data cut short). Run once; the output is committed."""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'seeds')


def bmp(width, height, bits, compression=0, table=(), data=b'', header_size=40, masks=(), image_size=0,
        colours_used=None):
    if header_size == 12:
        header = struct.pack('<IHHHH', 12, width, height, 1, bits)
        entries = b''.join(struct.pack('<BBB', b, g, r) for (r, g, b) in table)
    else:
        used = len(table) if colours_used is None else colours_used
        header = struct.pack('<IiiHHIIiiII', header_size, width, height, 1, bits, compression, image_size,
                             2834, 2834, used, 0)
        header += b''.join(struct.pack('<I', m) for m in masks)
        header = header.ljust(header_size, b'\0') if header_size > 40 else header
        entries = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in table)
    body = header + entries
    return b'BM' + struct.pack('<IHHI', 14 + len(body) + len(data), 0, 0, 14 + len(body)) + body + data


PALETTE = [(0, 0, 128), (255, 0, 0), (0, 255, 0), (0, 0, 255)]

SEEDS = {
    # Runs, end of line, delta, literal with padding, end of bitmap.
    'rle8-escapes.bmp': bmp(6, 4, 8, 1, PALETTE, bytes([3, 1, 0, 0, 0, 2, 2, 1, 2, 3, 0, 3, 1, 2, 3, 0,
                                                          0, 0, 9, 2, 0, 1]), image_size=22),
    'rle4-escapes.bmp': bmp(7, 3, 4, 2, PALETTE, bytes([5, 0x12, 0, 0, 0, 5, 0x12, 0x30, 0x10, 0, 0, 2, 3, 1,
                                                          0, 0, 7, 0x23, 0, 1]), image_size=20),
    'core24.bmp': bmp(3, 2, 24, header_size=12, data=bytes(range(24))),
    'core1.bmp': bmp(9, 2, 1, header_size=12, table=[(0, 0, 0), (255, 255, 255)], data=bytes([0xA5, 0x80, 0, 0,
                                                                                             0x5A, 0x00, 0, 0])),
    'v5-rgb565.bmp': bmp(3, 2, 16, 3, masks=(0xF800, 0x07E0, 0x001F, 0), header_size=124,
                         data=bytes(range(16))),
    'info-bitfields555.bmp': bmp(2, 2, 16, 3, masks=(0x7C00, 0x03E0, 0x001F), data=bytes(range(8))),
    'topdown32.bmp': bmp(2, -2, 32, data=bytes(range(16))),
    'short24.bmp': bmp(5, 5, 24, data=bytes(range(30))),
    'pal8-small-table.bmp': bmp(4, 1, 8, 0, PALETTE[:2], data=bytes([0, 1, 2, 200])),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, content in SEEDS.items():
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(content)


if __name__ == '__main__':
    main()
