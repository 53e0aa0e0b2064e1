#!/usr/bin/env python3
"""Writes windows.vrc beside this script: the form templates of the client's small windows,
each as a property-list stream: 'QVft' 157 "4 Button Generic", the status window (two texts,
1000 and 1001, and a "Close!" button that closes the window).

  python3 client/windows/resources/make_templates.py
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from propstream_items import BOLD, BUTTON, ENTRY, NOFOCUS, STRING, WRAPPED, box, form, hexlines, long_, text  # noqa: E402

DEFAULT = 0x8000


def status():
    w = 320
    return form("4 Button Generic", w, 130, [
        box(STRING, 1000, (12, 12, w - 12, 30), NOFOCUS | BOLD),
        box(STRING, 1001, (12, 36, w - 12, 84), NOFOCUS | WRAPPED),
        box(BUTTON, 1, (w - 92, 96, w - 12, 118), ENTRY | DEFAULT, text(9, "Close!") + long_(14, 4)),
    ])


templates = [("QVft", 157, "4 Button Generic", status())]


with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "windows.vrc"), "w") as out:
    out.write("# The form templates of the client's small windows.\n")
    out.write("# Written by make_templates.py beside it; edit the script, not this file.\n")
    for rtype, tid, name, data in templates:
        out.write("\n# %s\nresource '%s' %d hex\n%s\n" % (name, rtype, tid, hexlines(data)))
