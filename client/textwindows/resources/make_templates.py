#!/usr/bin/env python3
"""Writes textwindows.vrc beside this script: the form templates ('QVft') of the text pane's
tool windows, each as a property-list stream: 145 "Spell Checker", 300 "Format Text", 307
"Format Horizontal Rule", 308 "Format Image", 312 "Replace", 313 "Find" and 314 "Paste
Special".

  python3 client/textwindows/resources/make_templates.py
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from propstream_items import (COLOUR, ENTRY, ENUM, FONT, LIST, STRING, box, button, check, form,  # noqa: E402
                              hexlines, item, number, short, text)


def label(r, s):
    return box(STRING, 0, r, 0, text(9, s))


templates = {}

templates[300] = ("Format Text", form("Format Text", 250, 170, [
    label((8, 10, 48, 24), "Font:"),
    box(FONT, 1017, (52, 8, 240, 24), ENTRY),
    label((8, 32, 48, 46), "Size:"),
    number(1018, (52, 30, 100, 46), 2, 250, 10),
    label((110, 32, 150, 46), "Color:"),
    box(COLOUR, 1016, (152, 30, 240, 46), ENTRY),
    check(1000, (8, 56, 100, 70), "Bold"),
    check(1001, (8, 74, 100, 88), "Italic"),
    check(1002, (8, 92, 100, 106), "Underline"),
    check(1003, (110, 56, 240, 70), "Literal HTML"),
    check(1005, (110, 74, 240, 88), "Quoted"),
    button(2003, (8, 136, 76, 158), "Default", 105),
    button(2001, (92, 136, 160, 158), "Cancel", 101),
    button(2000, (172, 136, 240, 158), "OK", 100, True),
]))

templates[308] = ("Format Image", form("Format Image", 300, 210, [
    box(STRING, 1008, (8, 8, 290, 22), 0),
    box(STRING, 1009, (8, 24, 150, 38), 0),
    box(STRING, 1010, (160, 24, 290, 38), 0),
    label((8, 48, 80, 62), "Alignment:"),
    box(ENUM, 1000, (84, 46, 200, 62), ENTRY,
        text(10, "Right=0;Left=1;Inline Top=3;Inline Bottom=4;Inline Center=5")),
    label((8, 70, 80, 84), "Border:"),
    number(1001, (84, 68, 130, 84), 0, 100, 4),
    label((136, 70, 180, 84), "pixels"),
    label((8, 92, 80, 106), "Height:"),
    number(1002, (84, 90, 140, 106), 1, 2000, 48),
    label((150, 92, 200, 106), "Width:"),
    number(1003, (204, 90, 260, 106), 1, 2000, 250),
    check(1006, (8, 114, 150, 128), "Original size"),
    check(1007, (8, 132, 200, 146), "Maintain aspect ratio"),
    button(2002, (8, 178, 90, 200), "Apply", 99),
    button(2001, (110, 178, 190, 200), "Cancel", 101),
    button(2000, (210, 178, 290, 200), "OK", 100, True),
]))

templates[307] = ("Format Horizontal Rule", form("Format Horizontal Rule", 260, 150, [
    label((8, 10, 70, 24), "Height:"),
    number(1000, (72, 8, 120, 24), 1, 25, 1),
    label((126, 10, 180, 24), "pixels"),
    label((8, 32, 70, 46), "Width:"),
    number(1001, (72, 30, 120, 46), 250, 1000, 900),
    label((126, 32, 220, 46), "% of window"),
    label((8, 54, 70, 68), "Color:"),
    box(COLOUR, 1002, (72, 52, 160, 68), ENTRY),
    check(1003, (8, 76, 160, 90), "Visible"),
    button(2003, (8, 120, 62, 142), "Default", 105),
    button(2002, (66, 120, 120, 142), "Apply", 99),
    button(2001, (124, 120, 188, 142), "Cancel", 101),
    button(2000, (192, 120, 250, 142), "OK", 100, True),
]))

templates[314] = ("Paste Special", form("Paste Special", 240, 190, [
    label((8, 6, 120, 20), "Paste as:"),
    box(LIST, 1000, (8, 22, 232, 150), ENTRY, short(4, STRING) + item(251, 0)
        + box(STRING, 0, (0, 0, 220, 16), ENTRY) + item(252, 0)),
    button(2001, (70, 160, 146, 182), "Cancel", 101),
    button(2000, (156, 160, 232, 182), "OK", 100, True),
]))

COMBO = 61


def find_form(replace):
    title = "Replace" if replace else "Find"
    # Tab goes from box to box in the order they are listed: the two texts come first and
    # their labels last.
    boxes = [box(COMBO, 1000, (92, 8, 300, 24), ENTRY)]
    labels = [label((8, 10, 90, 24), "Find:")]
    y = 30
    if replace:
        boxes += [box(COMBO, 1001, (92, 30, 300, 46), ENTRY)]
        labels += [label((8, 32, 90, 46), "Replace with:")]
        y = 52
    boxes += [
        box(11, 0, (8, y, 300, y + 80), 0, text(9, "Options")),
        check(1003, (16, y + 14, 290, y + 28), "Match whole words only"),
        check(1005, (16, y + 30, 290, y + 44), "Match case"),
        check(1006, (16, y + 46, 290, y + 60), "Ignore quoted text"),
        check(1007, (16, y + 62, 290, y + 76), "Ignore text in Internet addresses"),
        box(STRING, 1008, (8, y + 86, 300, y + 100), 0),
    ]
    y += 106
    buttons = [(1010, "Find Next", 146, True), (1014, "Find Previous", 527, False)]
    buttons += [(1012, "Replace", 524, False), (1013, "Replace All", 525, False)] if replace else [
        (1012, "Replace...", 522, False)]
    buttons += [(1011, "Cancel", 4, False)]
    x = 8
    for bid, name, command, default in buttons:
        boxes.append(button(bid, (x, y, x + 70, y + 22), name, command, default))
        x += 74
    boxes += labels
    return (title, form(title, max(310, x + 4), y + 30, boxes))


templates[313] = find_form(False)
templates[312] = find_form(True)

spell = [
    label((8, 10, 90, 24), "Replace:"),
    box(STRING, 1003, (92, 8, 250, 24), 0),
    label((8, 32, 90, 46), "With:"),
    box(STRING, 1004, (92, 30, 250, 46), ENTRY),
    label((8, 54, 90, 68), "Suggestions:"),
    box(LIST, 1021, (92, 52, 250, 150), ENTRY, short(4, STRING) + item(251, 0)
        + box(STRING, 0, (0, 0, 150, 16), ENTRY) + item(252, 0)),
]
for i, (bid, name, command) in enumerate([(1008, "Skip", 516), (1006, "Replace", 518), (1009, "Skip All", 517),
                                          (1007, "Replace All", 519), (1014, "Add Word", 520),
                                          (1010, "Send Now", 526), (1020, "Cancel", 101)]):
    spell.append(button(bid, (260, 8 + i * 24, 350, 28 + i * 24), name, command, bid == 1008))
spell += [
    label((8, 160, 70, 174), "Checked:"),
    number(1005, (72, 158, 130, 174), 0, 0x7FFFFFFF, 0),
    label((140, 160, 200, 174), "Unknown:"),
    number(1011, (202, 158, 250, 174), 0, 0x7FFFFFFF, 0),
]
for i, (bid, name) in enumerate([(1012, "Ignore quoted text"), (1026, "Ignore words with numbers"),
                                 (1028, "Ignore URLs"), (1027, "Ignore words in UPPERCASE"),
                                 (1018, "Split compound words"), (1019, "Split contracted words"),
                                 (1013, "Enable suggestions")]):
    spell.append(check(bid, (8 + (i % 2) * 180, 184 + (i // 2) * 18, 180 + (i % 2) * 180, 198 + (i // 2) * 18), name))
spell.append(button(1022, (260, 254, 350, 274), "Save", 528))
templates[145] = ("Spell Checker", form("Spell Checker", 360, 284, spell))

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "textwindows.vrc"), "w") as out:
    out.write("# The form templates of the text pane's tool windows.\n")
    out.write("# Written by make_templates.py beside it; edit the script, not this file.\n")
    for tid in sorted(templates):
        title, data = templates[tid]
        out.write("\n# %s\nresource 'QVft' %d hex\n%s\n" % (title, tid, hexlines(data)))
