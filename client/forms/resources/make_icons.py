#!/usr/bin/env python3
"""Writes forms.vrc beside this script: the colour icons ('cicn') the forms engine draws by
id and its own form templates ('QVft'). Each icon is drawn here from a few character rows (one
character a pixel) and stored as an 8-bit colour icon with its mask and one-bit image; each
template is written as a property-list stream.

  python3 client/forms/resources/make_icons.py
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from cicn_items import FACE_PALETTE, cicn_bytes  # noqa: E402
from propstream_items import item, rect, short  # noqa: E402

# Pixel characters: '.' transparent, then the button face's greys.
PALETTE = FACE_PALETTE


def cicn(rows):
    return cicn_bytes(rows, PALETTE)


CHECK = ["........k", ".......kk", "k.....kkk", "kk...kkk.", "kkk.kkk..", ".kkkkk...", "..kkk....", "...k....."]
DASH = [".........", ".........", ".........", "kkkkkkkkk", "kkkkkkkkk", ".........", ".........", "........."]


def on_grey(glyph):
    return ["".join("l" if ch == "." else ch for ch in row) for row in glyph]


RADIO_OFF = ["....gggg....", "..gg....ww..", ".g........w.", ".g........w.", "g..........w", "g..........w",
             "g..........w", "g..........w", ".g........w.", ".g........w.", "..gw....ww..", "....wwww...."]


def radio(on, pressed, three_d):
    rows = [list(r) for r in RADIO_OFF]
    for y in range(2, 10):
        for x in range(2, 10):
            if (x - 5.5) ** 2 + (y - 5.5) ** 2 < 16:
                rows[y][x] = "l" if pressed else "w"
    if three_d:
        rows[1][2] = rows[1][3] = "d"
        rows[2][1] = rows[3][1] = "d"
    if on:
        for y in range(4, 8):
            for x in range(4, 8):
                if (x - 5.5) ** 2 + (y - 5.5) ** 2 < 4.5:
                    rows[y][x] = "k"
    return ["".join(r) for r in rows]


UP = [".........", "....k....", "...kkk...", "..kkkkk..", ".kkkkkkk.", "........."]
DOWN = list(reversed(UP))


def pressed_arrow(rows):
    return ["." + r[:-1] for r in [r.replace("k", "d") for r in rows]]


icons = {
    15000: ["l" * 9] * 8,  # pressed while off
    15001: CHECK,
    15002: on_grey(CHECK),
    15003: DASH,
    15004: on_grey(DASH),
    15090: UP,
    15091: DOWN,
    15092: pressed_arrow(UP),
    15093: pressed_arrow(DOWN),
}
for look in (0, 1):
    for state in (0, 1):
        for pressed in (0, 1):
            icons[15060 + 4 * look + 2 * state + pressed] = radio(state, pressed, look)

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "forms.vrc"), "w") as out:
    out.write("# The colour icons of the forms engine: check marks 15000-15004, radio buttons\n")
    out.write("# 15060-15067 (plain, then with the 3-D look), list arrows 15090-15093; then its\n")
    out.write("# form templates.\n")
    out.write("# Written by make_icons.py beside it; edit the script, not this file.\n\n")
    for icon_id in sorted(icons):
        data = cicn(icons[icon_id]).hex()
        chunks = [data[i:i + 96] for i in range(0, len(data), 96)]
        out.write("resource 'cicn' %d hex\n" % icon_id)
        out.write("\n".join('  "%s"' % c for c in chunks) + "\n")


# ---- Form templates ----

def long_(pid, v):
    return item(pid, 3, struct.pack(">i", v)) if not -32768 <= v <= 32767 else short(pid, v)




def attrs(a):
    return item(3, 11, struct.pack(">I", a)) if a > 0x7FFF else short(3, a)


def box(cls, bid, r, a, extra=b""):
    return short(250, cls) + short(1, bid) + rect(*r) + attrs(a) + extra


# The colour palette (template 153): sixteen colour cells 1000-1015, the cell of the last
# custom colour 1016 (inactive until there is one), and a button for the colour chooser.
PALETTE_COLOURS = [0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
                   0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0x808080, 0xC0C0C0]
CELL = 16
cells = b""
for i, rgb in enumerate(PALETTE_COLOURS):
    x, y = 4 + (i % 4) * (CELL + 2), 4 + (i // 4) * (CELL + 2)
    cells += box(24, 1000 + i, (x, y, x + CELL, y + CELL), 0x28000,
                 long_(41, struct.unpack(">i", struct.pack(">I", rgb << 8))[0]))
cells += box(24, 1016, (4, 4 + 4 * (CELL + 2), 4 + CELL, 4 + 4 * (CELL + 2) + CELL), 0x28100)
cells += box(35, 1017, (4 + CELL + 2, 4 + 4 * (CELL + 2), 4 + 4 * (CELL + 2) - 2, 4 + 4 * (CELL + 2) + CELL), 0x800,
             long_(14, 57) + item(9, 13, b"Other..."))
width, height = 4 + 4 * (CELL + 2) + 2, 4 + 5 * (CELL + 2) + 2
palette = (short(253, 2) + short(250, 13) + rect(0, 0, width, height) + attrs(0x880) + short(89, 2)
           + short(77, 0x80) + short(253, 2) + item(251, 0) + cells + item(252, 0) + item(255, 0))

with open(os.path.join(here, "forms.vrc"), "a") as out:
    out.write("\n# The colour palette popup: cells 1000-1015, the custom colour 1016, \"Other...\" 1017.\n")
    data = palette.hex()
    chunks = [data[i:i + 96] for i in range(0, len(data), 96)]
    out.write("resource 'QVft' 153 hex\n")
    out.write("\n".join('  "%s"' % c for c in chunks) + "\n")

with open(os.path.join(here, "forms.vrc"), "a") as out:
    out.write("\n# Texts.\n")
    out.write('list 1710 1 "Font"  # the font picker\'s help tip\n')
    out.write('list 1711 1 "Open this address?"  # a URL button\'s address of another kind\n')
