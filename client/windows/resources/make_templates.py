#!/usr/bin/env python3
"""Writes windows.vrc beside this script: the form templates of the client's small windows,
each as a property-list stream: 'QVft' 157 "4 Button Generic", the status window (two texts,
1000 and 1001, and a "Close!" button that closes the window); 120 "SndViewer", the sound
document's window (its size in box 1005); 129 "Private Chat", the chat
window's controls (participants 29, input line 21, "Enable sounds" 31, "Invite..." 30 and
"Send" 1001); 131 "Resource Updater" (the counts of forms 1000, pictures 1001, icons 1002 and
sounds 1003, "Update" and "Cancel").

  python3 client/windows/resources/make_templates.py
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from propstream_items import item, rect, short  # noqa: E402

STRING, NUMERIC, CHECK, BUTTON, FIXEDLIST = 17, 21, 27, 35, 37
ENTRY = 0x800
NOFOCUS = 0x80
WRAPPED = 0x40000
DEFAULT = 0x8000
BOLD = 0x1


def long_(pid, v):
    return item(pid, 3, struct.pack(">i", v))


def attrs(a):
    return item(3, 11, struct.pack(">I", a))


def text(pid, s):
    return item(pid, 13, s.encode("cp1252"))


def box(cls, bid, r, a, extra=b""):
    return short(250, cls) + short(1, bid) + rect(*r) + attrs(a) + extra


def group(cls, bid, r, a, extra=b"", children=()):
    return box(cls, bid, r, a, extra) + item(251, 0) + b"".join(children) + item(252, 0)


def label(r, s, a=0):
    return box(STRING, 0, r, a, text(9, s))


def button(bid, r, s, command, a=ENTRY):
    return box(BUTTON, bid, r, a, text(9, s) + long_(14, command))


def form(title, width, height, boxes):
    title_item = item(25, 7, bytes([len(title)]) + title.encode("cp1252"))
    return (short(253, 2) + short(250, 13) + rect(0, 0, width, height) + attrs(0x880) + short(89, 2) + title_item
            + short(253, 2) + item(251, 0) + b"".join(boxes) + item(252, 0) + item(255, 0))


def status():
    w = 320
    return form("4 Button Generic", w, 130, [
        box(STRING, 1000, (12, 12, w - 12, 30), NOFOCUS | BOLD),
        box(STRING, 1001, (12, 36, w - 12, 84), NOFOCUS | WRAPPED),
        box(BUTTON, 1, (w - 92, 96, w - 12, 118), ENTRY | DEFAULT, text(9, "Close!") + item(14, 3, struct.pack(">i", 4))),
    ])


def sound_viewer():
    w = 240
    return form("SndViewer", w, 60, [
        label((12, 12, 80, 28), "File size:"),
        box(STRING, 1005, (84, 12, w - 12, 28), NOFOCUS, text(9, "%ld bytes")),
    ])


def private_chat():
    w, h = 360, 200
    return form("Private Chat", w, h, [
        label((10, 8, 150, 22), "Participants:"),
        group(FIXEDLIST, 29, (10, 26, 150, 150), ENTRY, short(4, STRING)),
        box(CHECK, 31, (160, 26, w - 10, 44), ENTRY, text(9, "Enable sounds") + short(22, 2)),
        button(30, (160, 52, 250, 74), "Invite...", 174),
        box(STRING, 21, (10, 164, 262, 184), ENTRY),
        button(1001, (270, 162, w - 10, 184), "Send", 152, ENTRY | DEFAULT),
    ])


def resource_updater():
    w = 260
    boxes = [label((12, 10, w - 12, 26), "Number of resources:", BOLD)]
    y = 32
    for caption, bid in (("Forms:", 1000), ("Pictures:", 1001), ("Icons:", 1002), ("Sounds:", 1003)):
        boxes += [label((24, y, 120, y + 16), caption), box(NUMERIC, bid, (124, y, 200, y + 16), NOFOCUS)]
        y += 20
    boxes += [button(100, (w - 172, y + 8, w - 92, y + 30), "Update", 100, ENTRY | DEFAULT),
              button(101, (w - 86, y + 8, w - 12, y + 30), "Cancel", 101)]
    return form("Resource Updater", w, y + 40, boxes)


templates = [("QVft", 120, "SndViewer", sound_viewer()),
             ("QVft", 129, "Private Chat", private_chat()),
             ("QVft", 131, "Resource Updater", resource_updater()),
             ("QVft", 157, "4 Button Generic", status())]


def hexlines(data):
    h = data.hex()
    return "\n".join('  "%s"' % h[i:i + 96] for i in range(0, len(h), 96))


with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "windows.vrc"), "w") as out:
    out.write("# The form templates of the client's small windows.\n")
    out.write("# Written by make_templates.py beside it; edit the script, not this file.\n")
    for rtype, tid, name, data in templates:
        out.write("\n# %s\nresource '%s' %d hex\n%s\n" % (name, rtype, tid, hexlines(data)))
