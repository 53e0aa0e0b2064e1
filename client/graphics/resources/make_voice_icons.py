#!/usr/bin/env python3
"""Writes voice.vrc beside this script: the pictures of the voice player's control panel as
colour icons ('cicn'), number (index + 300) x 10 + pressed: 0 play, 1 stop playing, 2 record,
3 stop recording, 4 open a voice file, 5 attach or save the recording (buttons of 24 x 20),
6 the position knob (12 x 16) and 7 the volume knob (16 x 12). Each is drawn here from
character rows (one character a pixel) on a button face.

  python3 client/graphics/resources/make_voice_icons.py
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from cicn_items import FACE_PALETTE, cicn_bytes  # noqa: E402

PALETTE = dict(FACE_PALETTE, r=(0xD000, 0x0000, 0x0000), y=(0xFFFF, 0xD000, 0x4000), b=(0x0000, 0x0000, 0xA000))

W, H = 24, 20


def button(glyph, pressed):
    """A 24 x 20 button face with the glyph centred (one pixel lower and to the right while
    pressed), raised or sunk."""
    rows = [["l"] * W for _ in range(H)]
    for x in range(W):
        rows[0][x] = "d" if pressed else "w"
        rows[H - 1][x] = "w" if pressed else "k"
    for y in range(H):
        rows[y][0] = "d" if pressed else "w"
        rows[y][W - 1] = "w" if pressed else "k"
    if not pressed:
        for x in range(1, W - 1):
            rows[H - 2][x] = "g"
        for y in range(1, H - 1):
            rows[y][W - 2] = "g"
    gh, gw = len(glyph), len(glyph[0])
    top = (H - gh) // 2 + (1 if pressed else 0)
    left = (W - gw) // 2 + (1 if pressed else 0)
    for y, r in enumerate(glyph):
        for x, ch in enumerate(r):
            if ch != ".":
                rows[top + y][left + x] = ch
    return ["".join(r) for r in rows]


PLAY = ["k.......", "kkk.....", "kkkkk...", "kkkkkkk.", "kkkkkkkk", "kkkkkkk.", "kkkkk...", "kkk.....", "k......."]
SQUARE = ["kkkkkkkk"] * 8
DOT = ["..rrrr..", ".rrrrrr.", "rrrrrrrr", "rrrrrrrr", "rrrrrrrr", "rrrrrrrr", ".rrrrrr.", "..rrrr.."]
PAUSE = ["rrr..rrr"] * 8
FOLDER = ["..kkkk......", ".kyyyyk.....", "kkkkkkkkkkkk", "kyyyyyyyyyyk", "kyyyyyyyyyyk", "kyyyyyyyyyyk",
          "kyyyyyyyyyyk", "kyyyyyyyyyyk", "kkkkkkkkkkkk"]
SAVE = ["kkkkkkkkkk", "kbwwwwwwbk", "kbwwwwwwbk", "kbwwwwwwbk", "kbbbbbbbbk", "kbbllllbbk", "kbblkllbbk",
        "kbblkllbbk", "kkkkkkkkkk"]


def knob(width, height, pressed, grip_rows):
    face = "g" if pressed else "l"
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            if y == 0 or x == 0:
                row.append("w" if not pressed else "d")
            elif y == height - 1 or x == width - 1:
                row.append("k")
            elif (y, x) in grip_rows:
                row.append("d")
            else:
                row.append(face)
        rows.append("".join(row))
    return rows


POSITION_GRIP = {(y, 6) for y in range(3, 13)} | {(y, 5) for y in range(3, 13)}
VOLUME_GRIP = {(5, x) for x in range(3, 13)} | {(6, x) for x in range(3, 13)}

icons = {}
for index, glyph in enumerate([PLAY, SQUARE, DOT, PAUSE, FOLDER, SAVE]):
    for pressed in (0, 1):
        icons[(index + 300) * 10 + pressed] = button(glyph, pressed)
for pressed in (0, 1):
    icons[3060 + pressed] = knob(12, 16, pressed, POSITION_GRIP)
    icons[3070 + pressed] = knob(16, 12, pressed, VOLUME_GRIP)

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "voice.vrc"), "w") as out:
    out.write("# The voice player's panel pictures: 'cicn' (index + 300) x 10 + pressed, play 3000 to the\n")
    out.write("# volume knob 3071.\n# Written by make_voice_icons.py beside it; edit the script, not this file.\n\n")
    for number in sorted(icons):
        data = cicn_bytes(icons[number], PALETTE).hex()
        out.write("resource 'cicn' %d hex\n" % number)
        for at in range(0, len(data), 96):
            out.write('  "%s"\n' % data[at:at + 96])
