#!/usr/bin/env python3
"""Draws the palette icons of the package as 24x24 bitmaps with 16 colours.

Writes TVESKERNAVIGATOR.bmp, TBRENNIKNAVIGATOR.bmp and TNAVIGATORLINK.bmp
beside this script (or into the folder given as the only argument). The
navigators' show a white tile in a one-pixel olive border and a one-pixel grey
bevel (raised for the tree navigator, sunken for the parent-link navigator), a
black tree diagram (a root box with branches to three leaf boxes) and two navy
letters at the top right. The navigator link's has the raised bevel, the tree
diagram and the letters "LN" with a green refresh arrow below them.
"""
import os
import struct
import sys

SIZE = 24

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, OLIVE, NAVY, SILVER, GREY, WHITE = 0, 3, 4, 7, 8, 15

GLYPHS = {
    "V": ["X.X", "X.X", "X.X", "X.X", ".X."],
    "N": ["X.X", "XXX", "XXX", "X.X", "X.X"],
    "B": ["XX.", "X.X", "XX.", "X.X", "XX."],
    "L": ["X..", "X..", "X..", "X..", "XXX"],
}
GREEN = 2


def arrow(px):
    """A circular refresh arrow, green, in the lower right of the tile."""
    ring = [(13, 16), (13, 17), (13, 18), (14, 15), (14, 19), (15, 14), (15, 20), (16, 14), (16, 20),
            (17, 14), (18, 15), (18, 19), (19, 16), (19, 17), (19, 18)]
    for y, x in ring:
        px[y][x] = GREEN
    # The head at the open end, pointing up.
    for y, x in ((16, 19), (16, 21), (15, 20), (17, 19), (17, 20), (17, 21)):
        px[y][x] = GREEN
    return px


def draw(letters, raised):
    px = [[WHITE] * SIZE for _ in range(SIZE)]
    last = SIZE - 1
    # Border.
    for i in range(SIZE):
        px[0][i] = px[last][i] = px[i][0] = px[i][last] = OLIVE
    # Bevel: light at the top and left when raised, dark when sunken.
    light, dark = (SILVER, GREY) if raised else (GREY, SILVER)
    for i in range(1, last):
        px[1][i] = light if i < last - 1 else dark      # top row
        px[i][1] = light if i < last - 1 else dark      # left column
        px[last - 1][i] = dark if i > 1 else light      # bottom row
        px[i][last - 1] = dark if i > 1 else light      # right column

    def box(top, left, height, width):
        for x in range(left, left + width):
            px[top][x] = px[top + height - 1][x] = BLACK
        for y in range(top, top + height):
            px[y][left] = px[y][left + width - 1] = BLACK

    # Tree diagram: a root box, a trunk and three branches to leaf boxes.
    box(3, 3, 4, 5)
    for y in range(7, 19):
        px[y][5] = BLACK
    for leaf_top in (9, 13, 17):
        mid = leaf_top + 1
        for x in range(6, 10):
            px[mid][x] = BLACK
        box(leaf_top, 10, 3, 4)
    # Lettering at the top right.
    left = 14
    for letter in letters:
        for dy, row in enumerate(GLYPHS[letter]):
            for dx, c in enumerate(row):
                if c == "X":
                    px[3 + dy][left + dx] = NAVY
        left += 4
    return px


def bmp(px):
    stride = (SIZE * 4 + 31) // 32 * 4
    rows = b""
    for y in reversed(range(SIZE)):  # bottom-up
        row = bytearray()
        for x in range(0, SIZE, 2):
            row.append(px[y][x] << 4 | px[y][x + 1])
        rows += bytes(row) + b"\0" * (stride - len(row))
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 4, 0, len(rows), 3780, 3780, 16, 16)
    return header + info + palette + rows


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, letters, raised in (("TVESKERNAVIGATOR", "VN", True), ("TBRENNIKNAVIGATOR", "BN", False)):
        with open(os.path.join(folder, name + ".bmp"), "wb") as f:
            f.write(bmp(draw(letters, raised)))
    with open(os.path.join(folder, "TNAVIGATORLINK.bmp"), "wb") as f:
        f.write(bmp(arrow(draw("LN", True))))


if __name__ == "__main__":
    main()
