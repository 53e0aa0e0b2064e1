#!/usr/bin/env python3
"""Writes seed inputs for fuzz_listwin: a folder's listing as a server sends it.

Usage: listwin_seeds.py OUTPUT_FOLDER

Each file is the open reply's object type, subtype and item count, then the listing's
records, each behind its 16-bit length: tagged item records (as make_mlitem_seeds.py writes
them) and the end of the listing; a length of 0xFFFF ends the records, and what follows is
column data.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_mlitem_seeds import field, long_, pstr, record  # noqa: E402


def listing(kind, subtype, records, columns=b""):
    out = bytes([kind, subtype, len(records)])
    for r in records:
        out += struct.pack(">H", len(r)) + r
    if columns:
        out += b"\xff\xff" + columns
    return out


def end_of_listing():
    return struct.pack(">hHh", 7, 24, 0)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    messages = [
        record(0, pstr(8010, "Anne Smith") + pstr(9, "Lunch on Friday?")),
        record(1, pstr(8010, "Budget") + pstr(9, "Re: Q3") + field(38, 14, struct.pack(">II", 7, 2))),
        record(2, long_(1001, 3900000000) + long_(1002, 7200), kind=12),
    ]
    folders = [record(0, pstr(8018, "Projects"), kind=2), record(1, pstr(8018, "Archive"), kind=2)]
    seeds = {
        "mailbox": listing(24, 0, messages + [end_of_listing()]),
        "folder": listing(2, 0, folders + messages[:1] + [end_of_listing()]),
        "live_item": listing(24, 0, messages[:1] + [end_of_listing()] + messages[1:2]),
        "columns": listing(24, 0, messages[:2], struct.pack(">HHHH", 2, 9, 120, 8010)),
    }
    for name, data in sorted(seeds.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
