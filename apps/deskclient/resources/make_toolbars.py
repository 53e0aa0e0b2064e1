#!/usr/bin/env python3
"""Writes toolbars.vrc beside this script: deskclient's toolbars ('QVtb'), each a property-list
stream whose root carries the docking position (29) and the button style (31), then one box per
button (a push button bound to its command) or separator (command 999).

  655          the application's toolbar, floating in its own window
  657 / 658    a message being written / a message read
  668 / 669    a document being edited / a document read
  674          a voice greeting
  676 / 677    a calendar event being edited / read
  11000-11003  the categories the Customize Toolbar window offers ("File", "Edit", "Message",
               "Window"), and 11098 "Spacer", the separator it offers beside them

  python3 apps/deskclient/resources/make_toolbars.py
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from propstream_items import (BEGIN, BUTTON, END, END_LIST, ENTRY, VERSION, attrs, box, hexlines, item,  # noqa: E402
                              long_, rect, short, text)

SPACER = 90
SEPARATOR = 999
TOP, FLOATING = 0, 4
MEDIUM = 3
BUTTON_W, BUTTON_H = 58, 28

# Each button's caption by command.
CAPTIONS = {
    2: "New", 4: "Close", 5: "Save", 9: "Print", 100: "Save", 18: "Cut", 19: "Copy", 20: "Paste", 21: "Clear",
    25: "Tile", 26: "Cascade", 28: "Arrange", 141: "Next", 143: "Info", 144: "Delete", 149: "Prefs",
    152: "Send", 153: "Reply", 154: "Forward", 160: "Attach", 161: "Save File", 166: "Open File", 169: "Previous", 196: "Desktop",
    330: "Login", 360: "Voice",
}


def button(number, command):
    return box(BUTTON, number, (0, 0, BUTTON_W, BUTTON_H), ENTRY, text(9, CAPTIONS[command]) + long_(14, command))


def separator(number):
    return box(SPACER, number, (0, 0, 8, 22), ENTRY, long_(14, SEPARATOR))


def toolbar(title, commands, position=TOP, style=MEDIUM):
    """Buttons for the commands in order; None places a separator."""
    boxes = [separator(n + 1) if c is None else button(n + 1, c) for n, c in enumerate(commands)]
    title_item = item(25, 7, bytes([len(title)]) + title.encode("cp1252"))
    return (VERSION + short(250, 13) + rect(0, 0, 400, BUTTON_H + 6) + attrs(0x880) + short(89, 2) + title_item
            + short(29, position) + short(31, style) + VERSION + BEGIN + b"".join(boxes) + END_LIST + END)


# A document being written or edited keeps its changes on the server: its Save is command 100,
# which stores it there and closes it, as Ctrl+S does (command 5 is "Save As...", a file).
toolbars = [
    (655, "Velloridge", [2, 196, 330, None, 149, None, 25, 26], TOP),
    (657, "New Message", [152, 100, None, 18, 19, 20, None, 160, 360, None, 4], TOP),
    (658, "Message", [169, 141, None, 153, 154, None, 166, 161, None, 143, 4], TOP),
    (668, "Document", [100, None, 18, 19, 20, None, 9, 4], TOP),
    (669, "Document Viewer", [169, 141, None, 19, 9, None, 4], TOP),
    (674, "Voice Greeting", [360, 100, None, 4], TOP),
    # An event being edited: Save (100) also has the server invite its participants.
    (676, "Calendar Event", [100, None, 18, 19, 20, None, 144, 4], TOP),
    (677, "Calendar Event Viewer", [169, 141, None, 19, 9, None, 4], TOP),
    (11000, "File", [2, 5, 9, 4], TOP),
    (11001, "Edit", [18, 19, 20, 21], TOP),
    (11002, "Message", [152, 153, 154, 160, 360, 143, 169, 141], TOP),
    (11003, "Window", [25, 26, 28, 196], TOP),
    (11098, "Spacer", [None], TOP),
]

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "toolbars.vrc"), "w") as out:
    out.write("# deskclient's toolbars.\n")
    out.write("# Written by make_toolbars.py beside it; edit the script, not this file.\n")
    for tid, title, commands, position in toolbars:
        out.write("\n# %s\nresource 'QVtb' %d hex\n%s\n" % (title, tid, hexlines(toolbar(title, commands, position))))
