#!/usr/bin/env python3
"""Draws the palette icons of the framework's own component classes.

The same manner as the package's icons (package/make_icons.py, whose bitmap
writer and colours it uses): 24x24 bitmaps with the standard 16 colours, a
white tile in a one-pixel olive border and a raised grey bevel, and a
pictogram of its own for each class. Writes <CLASS>.bmp beside this script
(or into the folder given as the only argument); run it again after changing
it and commit the files it writes.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "package"))
import make_icons as pkg  # noqa: E402

SIZE = pkg.SIZE
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GREY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)

GLYPHS = {
    "A": [".X.", "X.X", "XXX", "X.X", "X.X"],
    "b": ["X..", "X..", "XX.", "X.X", "XX."],
    "O": ["XXX", "X.X", "X.X", "X.X", "XXX"],
    "K": ["X.X", "XX.", "X..", "XX.", "X.X"],
    "S": ["XXX", "X..", "XXX", "..X", "XXX"],
    "L": ["X..", "X..", "X..", "X..", "XXX"],
    "P": ["XX.", "X.X", "XX.", "X..", "X.."],
    "G": ["XXX", "X..", "X.X", "X.X", "XXX"],
    "Q": ["XXX", "X.X", "X.X", "XXX", "..X"],
    "M": ["X.X", "XXX", "XXX", "X.X", "X.X"],
}


def tile():
    """A white tile with the olive border and the raised bevel."""
    px = [[WHITE] * SIZE for _ in range(SIZE)]
    last = SIZE - 1
    for i in range(SIZE):
        px[0][i] = px[last][i] = px[i][0] = px[i][last] = OLIVE
    for i in range(1, last):
        px[1][i] = SILVER if i < last - 1 else GREY
        px[i][1] = SILVER if i < last - 1 else GREY
        px[last - 1][i] = GREY if i > 1 else SILVER
        px[i][last - 1] = GREY if i > 1 else SILVER
    return px


def rect(px, top, left, height, width, colour, fill=None):
    for y in range(top, top + height):
        for x in range(left, left + width):
            edge = y in (top, top + height - 1) or x in (left, left + width - 1)
            if edge:
                px[y][x] = colour
            elif fill is not None:
                px[y][x] = fill


def text(px, top, left, letters, colour):
    for letter in letters:
        for dy, row in enumerate(GLYPHS[letter]):
            for dx, c in enumerate(row):
                if c == "X":
                    px[top + dy][left + dx] = colour
        left += 4


def grid(px, top, header):
    """A table: a coloured header row over three rows of two cells."""
    rect(px, top, 4, 13, 16, BLACK)
    for x in range(5, 19):
        for y in range(top + 1, top + 4):
            px[y][x] = header
    for y in (top + 4, top + 7, top + 10):
        for x in range(4, 20):
            px[y][x] = BLACK
    for y in range(top, top + 13):
        px[y][11] = BLACK


def cylinder(px, top, left, colour):
    """A database: a cylinder nine pixels wide."""
    width, height = 9, 11
    for y in range(top + 1, top + height - 1):
        for x in range(left, left + width):
            px[y][x] = colour
        px[y][left] = px[y][left + width - 1] = BLACK
    for x in range(left + 1, left + width - 1):
        px[top][x] = BLACK
        px[top + 2][x] = BLACK
        px[top + height - 1][x] = BLACK
    for x in range(left + 1, left + width - 1):
        px[top + 1][x] = WHITE


def label():
    px = tile()
    # A large A: the small glyph doubled.
    big = [[WHITE] * 8 for _ in range(10)]
    for dy, row in enumerate(GLYPHS["A"]):
        for dx, c in enumerate(row):
            if c == "X":
                for yy in range(2):
                    for xx in range(2):
                        big[dy * 2 + yy][dx * 2 + xx] = NAVY
    for y in range(10):
        for x in range(6):
            px[6 + y][4 + x] = big[y][x] if big[y][x] != WHITE else px[6 + y][4 + x]
    text(px, 11, 12, "b", NAVY)
    for x in range(4, 19):
        px[18][x] = BLACK
    return px


def button():
    px = tile()
    rect(px, 6, 3, 12, 18, BLACK, SILVER)
    for x in range(4, 20):
        px[7][x] = WHITE
        px[16][x] = GREY
    for y in range(7, 17):
        px[y][4] = WHITE
        px[y][19] = GREY
    text(px, 9, 8, "OK", BLACK)
    return px


def checkbox():
    px = tile()
    rect(px, 7, 4, 9, 9, BLACK, WHITE)
    for x, y in ((6, 11), (7, 12), (8, 13), (9, 12), (10, 11), (11, 10), (11, 9)):
        px[y][x] = GREEN
        px[y - 1][x] = GREEN
    for x in range(15, 20):
        px[11][x] = NAVY
    return px


def treeview():
    px = tile()
    # A window with a tree of texts: + boxes and navy lines.
    rect(px, 3, 3, 18, 18, BLACK, WHITE)
    for y in range(6, 18):
        px[y][7] = GREY
    for top, left, length in ((5, 5, 10), (8, 9, 8), (11, 9, 6), (14, 9, 9), (17, 9, 7)):
        if left > 7:
            px[top][8] = GREY
        for x in range(left + 2, left + 2 + length):
            if x < 20:
                px[top][x] = NAVY
    rect(px, 4, 5, 3, 3, BLACK)
    return px


def datasource():
    px = tile()
    cylinder(px, 3, 3, TEAL)
    # Arrows out to a data-aware control.
    for x in range(12, 19):
        px[8][x] = MAROON
    px[7][17] = px[9][17] = MAROON
    rect(px, 12, 12, 8, 8, BLACK, YELLOW)
    for x in range(14, 18):
        px[15][x] = BLACK
    for y in range(9, 12):
        px[y][15] = MAROON
    return px


def table():
    px = tile()
    grid(px, 5, NAVY)
    return px


def query():
    px = tile()
    grid(px, 8, PURPLE)
    text(px, 3, 14, "Q", RED)
    return px


def memtable():
    px = tile()
    grid(px, 8, GREEN)
    # A memory chip above the table.
    rect(px, 3, 4, 4, 7, BLACK, GREY)
    for x in (5, 7, 9):
        px[2][x] = BLACK
    text(px, 2, 13, "M", GREEN)
    return px


def connection(colour, letters):
    px = tile()
    cylinder(px, 4, 3, colour)
    # A plug on a cable.
    for x in range(12, 15):
        px[9][x] = BLACK
    rect(px, 7, 15, 5, 4, BLACK, GREY)
    px[8][19] = px[10][19] = BLACK
    text(px, 16, 11, letters, NAVY)
    return px


ICONS = {
    "TLABEL": label,
    "TBUTTON": button,
    "TCHECKBOX": checkbox,
    "TTREEVIEW": treeview,
    "TDATASOURCE": datasource,
    "TTABLE": table,
    "TQUERY": query,
    "TMEMTABLE": memtable,
    "TSQLITECONNECTION": lambda: connection(BLUE, "SL"),
    "TPGCONNECTION": lambda: connection(AQUA, "PG"),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, draw in ICONS.items():
        with open(os.path.join(folder, name + ".bmp"), "wb") as f:
            f.write(pkg.bmp(draw()))


if __name__ == "__main__":
    main()
