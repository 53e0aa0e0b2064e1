#!/usr/bin/env python3
"""Writes objectforms.vrc beside this script: the form templates of server objects that are
not documents, each a property-list stream: 'QVft' 112 "Downloading file:" and 'QVft' 113
"Uploading file:" (the progress windows of file transfers).

  python3 client/app/resources/make_object_templates.py
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from propstream_items import BOLD, NOFOCUS, STRING, box, button, form, hexlines, text  # noqa: E402

GAUGE = 22  # a bar filled to its value, 0 to 100


def label(bid, r, s="", a=NOFOCUS):
    return box(STRING, bid, r, a, text(9, s) if s else b"")


def progress(title, cancel_id):
    return form(title, 320, 150, [
        label(0, (12, 10, 120, 26), title, NOFOCUS | BOLD),
        label(1100, (12, 28, 308, 44)),
        label(0, (12, 50, 100, 66), "File size:"),
        label(1101, (104, 50, 220, 66)),
        label(0, (12, 68, 100, 84), "Transferred:"),
        label(1102, (104, 68, 220, 84)),
        box(GAUGE, 1003, (12, 90, 220, 102), NOFOCUS),
        label(1103, (226, 88, 250, 104)),
        label(0, (252, 88, 320, 104), "% complete"),
        label(0, (12, 108, 110, 124), "Time remaining:"),
        label(1104, (112, 108, 200, 124)),
        button(cancel_id, (236, 120, 308, 142), "Cancel", 101),
    ])


templates = [
    ("QVft", 112, "Downloading file:", progress("Downloading file:", 1000)),
    ("QVft", 113, "Uploading file:", progress("Uploading file:", 1008)),
]

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "objectforms.vrc"), "w") as out:
    out.write("# The form templates of server objects that are not documents: the transfers' progress windows.\n")
    out.write("# Written by client/app/resources/make_object_templates.py; edit the script, not this file.\n")
    for rtype, tid, name, data in templates:
        out.write("\n# %s\nresource '%s' %d hex\n%s\n" % (name, rtype, tid, hexlines(data)))
