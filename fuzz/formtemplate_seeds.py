#!/usr/bin/env python3
"""Writes seed templates for fuzz_formtemplate into the folder given: a version-3 form with
a group, a list and a tab group; a version-2 element list with a header, boxes, values,
texts, a font entry, extra data and an array; and the same list without its signature (the
target puts one in front)."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from propstream_items import BEGIN, END, END_LIST, VERSION, item, rect, short  # noqa: E402


def box(cls, bid, r, attrs=0x800, extra=b""):
    return short(250, cls) + short(1, bid) + rect(*r) + item(3, 11, struct.pack(">I", attrs)) + extra


v3 = (VERSION + short(250, 13) + rect(0, 0, 300, 200) + short(89, 2) + short(77, 0x21)
      + item(25, 7, bytes([4]) + b"Form") + VERSION + BEGIN
      + box(17, 1, (10, 10, 100, 30), extra=item(9, 13, b"text"))
      + box(11, 2, (10, 40, 200, 100)) + BEGIN + box(21, 3, (0, 0, 40, 20)) + END_LIST
      + box(37, 4, (10, 110, 200, 180)) + short(4, 17) + BEGIN + short(250, 17) + short(250, 17) + END_LIST
      + box(63, 5, (210, 10, 290, 190)) + BEGIN + short(250, 66) + item(25, 13, b"Page") + END_LIST
      + END_LIST + END)


def element(kind, data):
    out = struct.pack(">HH", kind, len(data)) + data
    return out + (b"\0" if len(data) & 1 else b"")


def v2_box(bid, code, r, attrs):
    left, top, right, bottom = r
    data = struct.pack(">HBB4h", bid, code, 0, top, left, bottom, right).ljust(16, b"\0")
    data += struct.pack(">HHHH", attrs & 0xFFFF, 0, 3, 9)
    data = data.ljust(32, b"\0") + struct.pack(">H", attrs >> 16)
    return element(2, data.ljust(38, b"\0"))


header = bytearray(66)
header[2] = 4
header[3:7] = b"Form"
header[56:60] = struct.pack(">hh", 115, 214)
elements = (element(1, bytes(header)) + element(5, struct.pack(">H", 3) + bytes([5]) + b"Arial")
            + v2_box(1, 0, (10, 10, 100, 30), 0x800) + element(3, b"\0" * 16) + element(4, bytes([2]) + b"hi")
            + v2_box(2, 14, (10, 40, 60, 60), 0x800) + element(3, struct.pack(">hhi", 0, 0, 1234).ljust(16, b"\0"))
            + v2_box(3, 0, (0, 70, 100, 84), 0xC00) + element(3, b"\0" * 16) + element(4, bytes([1]) + b"a")
            + element(6, struct.pack(">hhH", 0, 0, 3) + bytes([3]) + b"abc")
            + element(0xFFFF, b""))
v2 = element(0, b"SRS!") + elements

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
for name, data in {"v3": v3, "v2": v2, "elements": elements}.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
