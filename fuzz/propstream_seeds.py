#!/usr/bin/env python3
"""Writes seed streams for fuzz_propstream into the folder given: a small form-like tree,
an untyped stream, long-form lengths and ids, and a deeply nested list."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from propstream_items import BEGIN, END, END_LIST, VERSION, item, short  # noqa: E402


seeds = {
    "tree": VERSION + short(250, 13) + short(1, 5) + item(2, 12, struct.pack(">4h", 5, 44, 22, 91))
    + item(3, 3, struct.pack(">i", 65536)) + item(8, 13, b"Hello") + BEGIN + short(250, 13)
    + short(1, 6) + BEGIN + short(250, 99) + short(15, 3) + END_LIST + END_LIST + END,
    "fonts": VERSION + short(18, 3) + item(17, 8, b"Arial") + short(250, 13) + short(15, 3) + END,
    "untyped": bytes([3, 250, 13, 0]) + bytes([3, 1, 5, 0]) + bytes([2, 255]),
    "long": VERSION + item(300, 9, b"x" * 300) + item(38, 3, struct.pack(">i", 1250))
    + item(7, 7, bytes([3]) + b"abc") + END,
    "deep": VERSION + short(250, 13) + (BEGIN + short(250, 13)) * 12 + END,
}

out = sys.argv[1] if len(sys.argv) > 1 else "propstream-seeds"
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
