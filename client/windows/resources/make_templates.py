#!/usr/bin/env python3
"""Writes windows.vrc beside this script: the form templates of the client's small windows,
each as a property-list stream: 'QVft' 157 "4 Button Generic", the status window (two texts,
1000 and 1001, and a "Close!" button that closes the window).

  python3 client/windows/resources/make_templates.py
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from propstream_items import item, rect, short  # noqa: E402

STRING, BUTTON = 17, 35
ENTRY = 0x800
NOFOCUS = 0x80
WRAPPED = 0x40000
DEFAULT = 0x8000
BOLD = 0x1


def attrs(a):
    return item(3, 11, struct.pack(">I", a))


def text(pid, s):
    return item(pid, 13, s.encode("cp1252"))


def box(cls, bid, r, a, extra=b""):
    return short(250, cls) + short(1, bid) + rect(*r) + attrs(a) + extra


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


templates = [("QVft", 157, "4 Button Generic", status())]


def hexlines(data):
    h = data.hex()
    return "\n".join('  "%s"' % h[i:i + 96] for i in range(0, len(h), 96))


with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "windows.vrc"), "w") as out:
    out.write("# The form templates of the client's small windows.\n")
    out.write("# Written by make_templates.py beside it; edit the script, not this file.\n")
    for rtype, tid, name, data in templates:
        out.write("\n# %s\nresource '%s' %d hex\n%s\n" % (name, rtype, tid, hexlines(data)))
