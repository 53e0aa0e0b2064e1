"""The colours and rows of the colour icons both list-window icon scripts draw (make_icons.py
and make_special_icons.py): one palette and one drawing of each shape for the two."""

# The colour table of every icon: its order is the icon's colour table, so the folder
# pane's icons keep these seven and the special icons add theirs after them.
PALETTE = {
    "w": (0xFFFF, 0xFFFF, 0xFFFF),  # white
    "k": (0x0000, 0x0000, 0x0000),  # black
    "g": (0x8080, 0x8080, 0x8080),  # shadow grey
    "l": (0xC0C0, 0xC0C0, 0xC0C0),  # face grey
    "y": (0xFFFF, 0xCCCC, 0x3333),  # yellow
    "b": (0x3333, 0x6666, 0xCCCC),  # blue
    "r": (0xCCCC, 0x0000, 0x0000),  # red
}
SPECIAL_PALETTE = {
    **PALETTE,
    "e": (0x0000, 0x9999, 0x3333),  # green
    "s": (0xFFFF, 0xCCCC, 0x9999),  # skin
}

FOLDER = [
    "................",
    "................",
    "..kkkkk.........",
    ".kyyyyyk........",
    ".kyyyyyykkkkkkk.",
    ".kyyyyyyyyyyyyk.",
    ".kkkkkkkkkkkkkk.",
    ".kyyyyyyyyyyyyk.",
    ".kyyyyyyyyyyyyk.",
    ".kyyyyyyyyyyyyk.",
    ".kyyyyyyyyyyyyk.",
    ".kyyyyyyyyyyyyk.",
    ".kyyyyyyyyyyyyk.",
    ".kkkkkkkkkkkkkk.",
    "................",
    "................",
]

ENVELOPE = [
    "................",
    "................",
    "................",
    "kkkkkkkkkkkkkkkk",
    "kkwwwwwwwwwwwwkk",
    "kwkwwwwwwwwwwkwk",
    "kwwkwwwwwwwwkwwk",
    "kwwwkwwwwwwkwwwk",
    "kwwwwkwwwwkwwwwk",
    "kwwwwwkkkkwwwwwk",
    "kwwwwwwwwwwwwwwk",
    "kwwwwwwwwwwwwwwk",
    "kkkkkkkkkkkkkkkk",
    "................",
    "................",
    "................",
]

CALENDAR = [
    "................",
    "..k..k...k..k...",
    ".kkkkkkkkkkkkkk.",
    ".krrrrrrrrrrrrk.",
    ".krrrrrrrrrrrrk.",
    ".kkkkkkkkkkkkkk.",
    ".kwwkwwkwwkwwwk.",
    ".kkkkkkkkkkkkkk.",
    ".kwwkwwkwwkwwwk.",
    ".kkkkkkkkkkkkkk.",
    ".kwwkwwkwwkwwwk.",
    ".kkkkkkkkkkkkkk.",
    ".kwwkwwkwwkwwwk.",
    ".kkkkkkkkkkkkkk.",
    "................",
    "................",
]

PAGE = [
    "................",
    "..kkkkkkkkk.....",
    "..kwwwwwwwkk....",
    "..kwkkkkwwkwk...",
    "..kwwwwwwwkkkk..",
    "..kwkkkkkkwwwk..",
    "..kwwwwwwwwwwk..",
    "..kwkkkkkkkkwk..",
    "..kwwwwwwwwwwk..",
    "..kwkkkkkkkkwk..",
    "..kwwwwwwwwwwk..",
    "..kwkkkkkkkkwk..",
    "..kwwwwwwwwwwk..",
    "..kkkkkkkkkkkk..",
    "................",
    "................",
]
