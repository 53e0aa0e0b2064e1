#!/usr/bin/env python3
"""Writes windows.vrc beside this script: the form templates of the client's small windows,
each as a property-list stream: 'QVft' 157 "4 Button Generic", the status window (two texts,
1000 and 1001, and a "Close!" button that closes the window); 120 "SndViewer", the sound
document's window (its size in box 1005); 129 "Private Chat", the chat window's controls
(participants 29, input line 21, "Enable sounds" 31, "Invite..." 30 and "Send" 1001); 131
"Resource Updater" (the counts of forms 1000, pictures 1001, icons 1002 and sounds 1003,
"Update" and "Cancel"); 154 "Customize Toolbar" (the category choice 1000, the buttons area 1004
in the "Buttons" group 1002, the spacer's place beside "Spacer:" 1005, the hint 1013, the
description 1003 in its group 1014 and "Close" 1006); 'QVsb' 758, the status bar of document
windows (a text, Cmd 2, and a number, Cmd 3).

  python3 client/windows/resources/make_templates.py
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from propstream_items import (BEGIN, BOLD, BUTTON, END_LIST, ENTRY, ENUM, LIST, NOFOCUS, NUMERIC, STRING,  # noqa: E402
                              WRAPPED, box, button, check, form, hexlines, long_, short, text)

TITLED, RECTANGLE = 19, 24

DEFAULT = 0x8000


def label(r, s, a=0):
    return box(STRING, 0, r, a, text(9, s))


def status():
    w = 320
    return form("4 Button Generic", w, 130, [
        box(STRING, 1000, (12, 12, w - 12, 30), NOFOCUS | BOLD),
        box(STRING, 1001, (12, 36, w - 12, 84), NOFOCUS | WRAPPED),
        box(BUTTON, 1, (w - 92, 96, w - 12, 118), ENTRY | DEFAULT, text(9, "Close!") + long_(14, 4)),
    ])


def sound_viewer():
    w = 240
    return form("SndViewer", w, 60, [
        label((12, 12, 80, 28), "File size:"),
        box(STRING, 1005, (84, 12, w - 12, 28), NOFOCUS, text(9, "%ld bytes")),
    ])


def private_chat():
    w, h = 360, 200
    participants = box(LIST, 29, (10, 26, 150, 150), ENTRY, short(4, STRING)) + BEGIN + END_LIST
    return form("Private Chat", w, h, [
        label((10, 8, 150, 22), "Participants:"),
        participants,
        check(31, (160, 26, w - 10, 44), "Enable sounds"),
        button(30, (160, 52, 250, 74), "Invite...", 174),
        box(STRING, 21, (10, 164, 262, 184), ENTRY),
        button(1001, (270, 162, w - 10, 184), "Send", 152, True),
    ])


def resource_updater():
    w = 260
    boxes = [label((12, 10, w - 12, 26), "Number of resources:", BOLD)]
    y = 32
    for caption, bid in (("Forms:", 1000), ("Pictures:", 1001), ("Icons:", 1002), ("Sounds:", 1003)):
        boxes += [label((24, y, 120, y + 16), caption), box(NUMERIC, bid, (124, y, 200, y + 16), NOFOCUS)]
        y += 20
    boxes += [button(100, (w - 172, y + 8, w - 92, y + 30), "Update", 100, True),
              button(101, (w - 86, y + 8, w - 12, y + 30), "Cancel", 101)]
    return form("Resource Updater", w, y + 40, boxes)


def status_bar():
    w = 400
    return form("Status Bar", w, 18, [
        box(STRING, 2, (4, 2, 260, 17), NOFOCUS, long_(14, 2) + text(9, "")),
        box(STRING, 3, (262, 2, w - 4, 17), NOFOCUS, long_(14, 3) + text(9, "")),
    ])


def customize_toolbar():
    w, h = 470, 330
    return form("Customize Toolbar", w, h, [
        label((12, 14, 90, 30), "Categories:"),
        box(ENUM, 1000, (94, 12, 300, 32), ENTRY, text(10, "")),
        box(TITLED, 1002, (10, 42, w - 10, 172), NOFOCUS, text(9, "Buttons")),
        box(RECTANGLE, 1004, (20, 62, w - 20, 162), NOFOCUS),
        box(STRING, 1005, (12, 184, 70, 200), NOFOCUS, text(9, "Spacer:")),
        box(STRING, 1013, (110, 178, w - 10, 222), NOFOCUS | WRAPPED,
            text(9, "Move cursor over button to see a description. Drag the button to the toolbar. "
                    "Drag button from toolbar to button box below to remove it.")),
        box(TITLED, 1014, (10, 228, w - 10, 282), NOFOCUS, text(9, "Description")),
        box(STRING, 1003, (20, 248, w - 20, 276), NOFOCUS | WRAPPED),
        button(1006, (w - 92, 294, w - 12, 318), "Close", 4, True),
    ])


templates = [("QVft", 120, "SndViewer", sound_viewer()),
             ("QVft", 129, "Private Chat", private_chat()),
             ("QVft", 131, "Resource Updater", resource_updater()),
             ("QVft", 154, "Customize Toolbar", customize_toolbar()),
             ("QVft", 157, "4 Button Generic", status()),
             ("QVsb", 758, "Status Bar", status_bar())]


with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "windows.vrc"), "w") as out:
    out.write("# The form templates of the client's small windows.\n")
    out.write("# Written by make_templates.py beside it; edit the script, not this file.\n")
    for rtype, tid, name, data in templates:
        out.write("\n# %s\nresource '%s' %d hex\n%s\n" % (name, rtype, tid, hexlines(data)))
