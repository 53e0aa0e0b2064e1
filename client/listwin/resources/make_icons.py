#!/usr/bin/env python3
"""Writes icons.vrc beside this script: the small colour icons of the folder summary pane
(container kinds 9260-9262, the calendar container 11184, the editing options 9351 and
9354-9356), the object types' default icons of the folder panes and the marks of their Flag
column (deleted, unread, flagged), each drawn here from
sixteen character rows (the large variants doubled).

  python3 client/listwin/resources/make_icons.py
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from cicn_items import cicn_bytes  # noqa: E402
from icon_shapes import CALENDAR, ENVELOPE, FOLDER, PAGE, PALETTE  # noqa: E402


CONFERENCE = [r.replace("y", "b") for r in FOLDER]
LOCK = [
    "................",
    "................",
    ".....kkkkk......",
    "....k.....k.....",
    "...k.......k....",
    "...k.......k....",
    "...k.......k....",
    "..kkkkkkkkkkk...",
    "..kyyyyyyyyyk...",
    "..kyyyykyyyyk...",
    "..kyyykkkyyyk...",
    "..kyyyykyyyyk...",
    "..kyyyykyyyyk...",
    "..kyyyyyyyyyk...",
    "..kkkkkkkkkkk...",
    "................",
]


def with_pencil(rows):
    """The rows with a small red pencil across the lower right corner."""
    out = [list(r) for r in rows]
    for i in range(6):
        y, x = 15 - i, 9 + i
        if 0 <= y < 16 and x < 16:
            out[y][x] = "r"
            if x + 1 < 16:
                out[y][x + 1] = "k"
    return ["".join(r) for r in out]


DISK = [
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kbkwwwwwwwwkbk.",
    ".kbkwwwwwwwwkbk.",
    ".kbkwwwwwwwwkbk.",
    ".kbkwwwwwwwwkbk.",
    ".kbbkkkkkkkkbbk.",
    ".kbbbbbbbbbbbbk.",
    ".kbbkkkkkkkkbbk.",
    ".kbbklllkllkbbk.",
    ".kbbklllkllkbbk.",
    ".kbbklllkllkbbk.",
    ".kbbklllkllkbbk.",
    ".kkkkkkkkkkkkkk.",
    "................",
    "................",
]

FILE = [
    "................",
    "...kkkkkkkk.....",
    "...kwwwwwwkk....",
    "...kwwwwwwkwk...",
    "...kwwwwwwkkkk..",
    "...kwwwwwwwwwk..",
    "...kwwbbbbwwwk..",
    "...kwwbwwbwwwk..",
    "...kwwbbbbwwwk..",
    "...kwwwwwwwwwk..",
    "...kwwwwwwwwwk..",
    "...kwwwwwwwwwk..",
    "...kwwwwwwwwwk..",
    "...kkkkkkkkkkk..",
    "................",
    "................",
]
TODO = [
    "................",
    "..kkkkkkkkkkkk..",
    "..kwwwwwwwwwwk..",
    "..kwwwwwwwwgwk..",
    "..kwwwwwwwgbwk..",
    "..kwwwwwwgbgwk..",
    "..kwgwwwgbgwwk..",
    "..kwbgwgbgwwwk..",
    "..kwgbgbgwwwwk..",
    "..kwwgbgwwwwwk..",
    "..kwwwgwwwwwwk..",
    "..kwwwwwwwwwwk..",
    "..kwwwwwwwwwwk..",
    "..kkkkkkkkkkkk..",
    "................",
    "................",
]
MAILBOX = [
    "................",
    "................",
    "....kkkkkkkk....",
    "....kwwwwwwk....",
    "....kwkkkkwk....",
    "....kwwwwwwk....",
    ".kkkkwkkkkwkkkk.",
    ".kllkwwwwwwkllk.",
    ".kllkkkkkkkkllk.",
    ".kllllllllllllk.",
    ".kllllkkkkllllk.",
    ".kllllllllllllk.",
    ".kllllllllllllk.",
    ".kkkkkkkkkkkkkk.",
    "................",
    "................",
]


# The marks of the folder panes' Flag column: deleted 7015, unread 7016 (7019 for a kind-14
# item), flagged without its answer 7017.
DELETED_MARK = [
    "................",
    "................",
    "................",
    "....r.....r.....",
    ".....r...r......",
    "......r.r.......",
    ".......r........",
    "......r.r.......",
    ".....r...r......",
    "....r.....r.....",
    "................",
    "................",
    "................",
    "................",
    "................",
    "................",
]
UNREAD_MARK = [
    "................",
    "................",
    "................",
    "................",
    "......kkk.......",
    ".....kbbbk......",
    "....kbbbbbk.....",
    "....kbbbbbk.....",
    "....kbbbbbk.....",
    ".....kbbbk......",
    "......kkk.......",
    "................",
    "................",
    "................",
    "................",
    "................",
]
FLAG_MARK = [
    "................",
    "................",
    "....krrrrr......",
    "....krrrrrr.....",
    "....krrrrr......",
    "....krrrr.......",
    "....k...........",
    "....k...........",
    "....k...........",
    "....k...........",
    "....k...........",
    "...kkk..........",
    "................",
    "................",
    "................",
    "................",
]
marks = {7015: DELETED_MARK, 7016: UNREAD_MARK, 7017: FLAG_MARK, 7019: UNREAD_MARK}


def doubled(rows):
    """The rows drawn twice as large: the 32-pixel variant of a 16-pixel icon."""
    out = []
    for r in rows:
        wide = "".join(ch + ch for ch in r)
        out += [wide, wide]
    return out


# The default icons of the object types (the small variant under the negated id), drawn in
# the folder panes when an item's own icon is not there.
type_icons = {
    8: CONFERENCE,
    26093: FOLDER,
    23032: ENVELOPE,
    7004: PAGE,
    17044: FILE,
    7014: TODO,
    9284: MAILBOX,
}

icons = {
    9260: FOLDER,
    9261: CONFERENCE,
    9262: ENVELOPE,
    11184: CALENDAR,
    9351: DISK,
    9354: LOCK,
    9355: with_pencil(ENVELOPE),
    9356: with_pencil(PAGE),
}
for icon_id, rows in type_icons.items():
    icons[icon_id] = doubled(rows)
    icons[-icon_id] = rows
for icon_id, rows in marks.items():
    icons[icon_id] = doubled(rows)
    icons[-icon_id] = rows

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "icons.vrc"), "w") as out:
    out.write("# The folder summary pane's colour icons: container kinds 9260-9262, the calendar\n")
    out.write("# container 11184, the editing options 9351 and 9354-9356; and the object types' default\n")
    out.write("# icons of the folder panes (8, 7004, 7014, 9284, 17044, 23032, 26093) and the marks of their\n")
    out.write("# Flag column (7015-7017, 7019); 16 pixels under -id.\n")
    out.write("# Written by make_icons.py beside it; edit the script, not this file.\n\n")
    for icon_id in sorted(icons):
        size = len(icons[icon_id])
        assert size in (16, 32) and all(len(r) == size for r in icons[icon_id]), icon_id
        data = cicn_bytes(icons[icon_id], PALETTE).hex()
        chunks = [data[i:i + 96] for i in range(0, len(data), 96)]
        out.write("resource 'cicn' %d hex\n" % icon_id)
        out.write("\n".join('  "%s"' % c for c in chunks) + "\n")
