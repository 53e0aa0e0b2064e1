#!/usr/bin/env python3
"""Writes seed inputs for fuzz_mlitem: tagged item records as a server sends them.

Usage: make_mlitem_seeds.py OUTPUT_FOLDER

Each file is one option byte (bit 0: capacity 160 instead of 400; bit 1: build over an
existing item) followed by the record: listing reference, record code 44, index, a spare
word, the field-area length, the information block as field 2, then tagged fields.
"""
import os
import struct
import sys


def field(fid, kind, data):
    return struct.pack(">HHH", fid, len(data) + 2, kind) + data


def pstr(fid, text):
    b = text.encode("latin-1")
    return field(fid, 0, bytes([len(b)]) + b)


def long_(fid, v):
    return field(fid, 14, struct.pack(">I", v & 0xFFFFFFFF))


def record(index, fields, kind=4, date=3000000000, a=0x80, b=0x20, size=5, area=None):
    info = struct.pack(">BbIBBhhhh", kind, 0, date, a, b, 10, 20, 0, size)
    body = struct.pack(">HHH", 2, 18, 0) + info + fields
    if area is None:
        area = len(body)
    return struct.pack(">hHhHH", 7, 44, index, 0, area) + body


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {
        "message": record(1, pstr(8010, "Budget") + pstr(9, "Re: Q3") + field(38, 14, struct.pack(">II", 7, 2))),
        "calendar": record(2, long_(1001, 3900000000) + long_(1002, 7200) + field(1007, 7, b"\x00\x01")
                           + field(37, 7, b"\x60\x00"), kind=12),
        "folder_path": record(3, pstr(8018, "Top") + pstr(8018, "Sub") + pstr(1003, "old"), kind=2),
        "text_kind": record(4, field(9100, 100, b"plain text") + field(9200, 9, b"\x01\x02")),
        "long_claim": record(5, pstr(8010, "x") + b"\x00\x09\x7f\xf0\x00\x00"),
        "area_too_long": record(6, pstr(8010, "short"), area=900),
        "area_too_short": record(7, b"", area=12),
        "full": record(8, field(9000, 200, b"A" * 394)),
    }
    for i, (name, rec) in enumerate(sorted(seeds.items())):
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([i & 3]) + rec)


if __name__ == "__main__":
    main()
