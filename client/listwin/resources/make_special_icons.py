#!/usr/bin/env python3
"""Writes special_icons.vrc beside this script: the small colour icons the special list
windows draw from the numbers the server sends: directory entry kinds (9200 + kind), history
events (9240 + event), object types not drawn elsewhere (9260 + type), the system monitor's
port kinds (9310 + kind), session states (9330-9335) and client kinds (9400 + kind); the
connections list's session states (800 + state); and 7020, a form's attachment row whose entry
has status flag B 0x04. Each is drawn here from sixteen character
rows.

  python3 client/listwin/resources/make_special_icons.py
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from cicn_items import cicn_bytes  # noqa: E402
from icon_shapes import CALENDAR, ENVELOPE, FOLDER, PAGE, SPECIAL_PALETTE  # noqa: E402


PERSON = [
    "................",
    "......kkkk......",
    ".....kssssk.....",
    "....kssssssk....",
    "....kssssssk....",
    "....kssssssk....",
    ".....kssssk.....",
    "......kkkk......",
    "....kkbbbbkk....",
    "...kbbbbbbbbk...",
    "..kbbbbbbbbbbk..",
    "..kbbbbbbbbbbk..",
    "..kbbbbbbbbbbk..",
    "..kkkkkkkkkkkk..",
    "................",
    "................",
]
GROUP = [
    "................",
    "...kkk....kkk...",
    "..ksssk..ksssk..",
    "..ksssk..ksssk..",
    "...kkk....kkk...",
    "..kbbbk..kbbbk..",
    ".kbbbbbkkbbbbbk.",
    ".kbbbbkkkkbbbbk.",
    ".kbbbkssssk.bbk.",
    ".kkkkkssssk.kkk.",
    "....kkkkkkkk....",
    "...kyyyyyyyyk...",
    "..kyyyyyyyyyyk..",
    "..kyyyyyyyyyyk..",
    "..kkkkkkkkkkkk..",
    "................",
]
PHONE = [
    "................",
    "................",
    "..kkkkkkkkkkkk..",
    ".kllllllllllllk.",
    ".klkkkllllkkklk.",
    ".kkk.kkkkkk.kkk.",
    ".....kllllk.....",
    "....kllllllk....",
    "...kllkllkllk...",
    "..kllllllllllk..",
    "..kllkllkllkllk.",
    "..kllllllllllk..",
    "..kkkkkkkkkkkk..",
    "................",
    "................",
    "................",
]
GATEWAY = [
    "................",
    "................",
    ".........k......",
    ".........kk.....",
    "..kkkkkkkkek....",
    "..keeeeeeeeek...",
    "..kkkkkkkkek....",
    ".....k...kk.....",
    "....kk...k......",
    "...kbkkkkkkkkk..",
    "..kbbbbbbbbbbk..",
    "...kbkkkkkkkkk..",
    "....kk..........",
    ".....k..........",
    "................",
    "................",
]
CROSS = [
    "................",
    "................",
    "..rr........rr..",
    "..rrr......rrr..",
    "...rrr....rrr...",
    "....rrr..rrr....",
    ".....rrrrrr.....",
    "......rrrr......",
    "......rrrr......",
    ".....rrrrrr.....",
    "....rrr..rrr....",
    "...rrr....rrr...",
    "..rrr......rrr..",
    "..rr........rr..",
    "................",
    "................",
]
CHECK = [
    "................",
    "................",
    "............ee..",
    "...........eee..",
    "..........eee...",
    ".........eee....",
    "........eee.....",
    "..ee...eee......",
    "..eee.eee.......",
    "...eeeee........",
    "....eee.........",
    ".....e..........",
    "................",
    "................",
    "................",
    "................",
]
OPEN_ENVELOPE = [
    "................",
    ".......kk.......",
    ".....kkwwkk.....",
    "...kkwwwwwwkk...",
    ".kkwwwwwwwwwwkk.",
    "kkwwwwwwwwwwwwkk",
    "kwkwwwwwwwwwwkwk",
    "kwwkwwwwwwwwkwwk",
    "kwwwkwwwwwwkwwwk",
    "kwwwwkwwwwkwwwwk",
    "kwwwwwkkkkwwwwwk",
    "kwwwwwwwwwwwwwwk",
    "kkkkkkkkkkkkkkkk",
    "................",
    "................",
    "................",
]
STAR = [
    "................",
    ".......kk.......",
    ".......yy.......",
    "......kyyk......",
    "......kyyk......",
    "kkkkkkyyyykkkkkk",
    ".kyyyyyyyyyyyyk.",
    "..kyyyyyyyyyyk..",
    "...kyyyyyyyyk...",
    "....kyyyyyyk....",
    "....kyyyyyyk....",
    "...kyyykkyyyk...",
    "...kyyk..kyyk...",
    "..kyk......kyk..",
    "..kk........kk..",
    "................",
]
ARROW_RIGHT = [
    "................",
    "................",
    "................",
    ".........k......",
    ".........kk.....",
    ".........kbk....",
    "..kkkkkkkkbbk...",
    "..kbbbbbbbbbbk..",
    "..kbbbbbbbbbbbk.",
    "..kbbbbbbbbbbk..",
    "..kkkkkkkkbbk...",
    ".........kbk....",
    ".........kk.....",
    ".........k......",
    "................",
    "................",
]
ARROW_LEFT = [r[::-1] for r in ARROW_RIGHT]
ARROWS = [
    "................",
    "..........k.....",
    "..........kk....",
    "..kkkkkkkkkek...",
    "..keeeeeeeeeek..",
    "..kkkkkkkkkek...",
    "..........kk....",
    "..........k.....",
    ".....k..........",
    "....kk..........",
    "...kbkkkkkkkkk..",
    "..kbbbbbbbbbbk..",
    "...kbkkkkkkkkk..",
    "....kk..........",
    ".....k..........",
    "................",
]
PENCIL = [
    "................",
    "...........kk...",
    "..........krrk..",
    ".........kyrrk..",
    "........kyyyk...",
    ".......kyyyk....",
    "......kyyyk.....",
    ".....kyyyk......",
    "....kyyyk.......",
    "...kyyyk........",
    "...kwyk.........",
    "..kwwk..........",
    "..kkk...........",
    "................",
    "................",
    "................",
]
SPEAKER = [
    "................",
    "................",
    "........k.......",
    ".......kk.....k.",
    "......klk..k...k",
    "..kkkkllk...k..k",
    "..kllllllk..k..k",
    "..kllllllk..k..k",
    "..kllllllk..k..k",
    "..kkkkllk...k..k",
    "......klk..k...k",
    ".......kk.....k.",
    "........k.......",
    "................",
    "................",
    "................",
]
DISK = [
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kbkwwwwwwwwkbk.",
    ".kbkwwwwwwwwkbk.",
    ".kbkwwwwwwwwkbk.",
    ".kbkwwwwwwwwkbk.",
    ".kbbkkkkkkkkbbk.",
    ".kbbbbbbbbbbbbk.",
    ".kbbkkkkkkkkbbk.",
    ".kbbklllllkkbbk.",
    ".kbbklllllkkbbk.",
    ".kbbklllllkkbbk.",
    ".kbbklllllkkbbk.",
    ".kkkkkkkkkkkkkk.",
    "................",
    "................",
]
GEAR = [
    "................",
    ".......kk.......",
    "...kk.kllk.kk...",
    "...kllkllkllk...",
    "....kllllllk....",
    "..kkllkkkkllkk..",
    ".kllllk..kllllk.",
    ".kllllk..kllllk.",
    "..kkllkkkkllkk..",
    "....kllllllk....",
    "...kllkllkllk...",
    "...kk.kllk.kk...",
    ".......kk.......",
    "................",
    "................",
    "................",
]
LIST = [
    "................",
    "..kkkkkkkkkkkk..",
    "..kwwwwwwwwwwk..",
    "..kwbwkkkkkkwk..",
    "..kwwwwwwwwwwk..",
    "..kwbwkkkkkkwk..",
    "..kwwwwwwwwwwk..",
    "..kwbwkkkkkkwk..",
    "..kwwwwwwwwwwk..",
    "..kwbwkkkkkkwk..",
    "..kwwwwwwwwwwk..",
    "..kwbwkkkkkkwk..",
    "..kwwwwwwwwwwk..",
    "..kkkkkkkkkkkk..",
    "................",
    "................",
]
COMPUTER = [
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kllllllllllllk.",
    ".klkkkkkkkkkklk.",
    ".klkbbbbbbbbklk.",
    ".klkbbbbbbbbklk.",
    ".klkbbbbbbbbklk.",
    ".klkbbbbbbbbklk.",
    ".klkkkkkkkkkklk.",
    ".kllllllllllllk.",
    ".kkkkkkkkkkkkkk.",
    "......kllk......",
    "....kkkkkkkk....",
    "...kllllllllk...",
    "...kkkkkkkkkk...",
    "................",
]
TERMINAL = [
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kkkkkkkkkkkkkk.",
    ".kkekkkkkkkkkkk.",
    ".kkkekkkkkkkkkk.",
    ".kkkkekkkkkkkkk.",
    ".kkkekkkkkkkkkk.",
    ".kkekkkeeeekkkk.",
    ".kkkkkkkkkkkkkk.",
    ".kkkkkkkkkkkkkk.",
    ".kkkkkkkkkkkkkk.",
    ".kkkkkkkkkkkkkk.",
    "................",
    "................",
    "................",
    "................",
]
PLUG = [
    "................",
    "....k....k......",
    "....k....k......",
    "....k....k......",
    "..kkkkkkkkkk....",
    "..kllllllllk....",
    "..kllllllllk....",
    "..kllllllllk....",
    "...kllllllk.....",
    "....kllllk......",
    ".....kllk.......",
    "......kk........",
    "......kk........",
    "......kk........",
    "......kk........",
    "................",
]
CLOCK = [
    "................",
    ".....kkkkkk.....",
    "...kkwwwwwwkk...",
    "..kwwwwkwwwwwk..",
    "..kwwwwkwwwwwk..",
    ".kwwwwwkwwwwwwk.",
    ".kwwwwwkwwwwwwk.",
    ".kwwwwwkkkkkwwk.",
    ".kwwwwwwwwwwwwk.",
    ".kwwwwwwwwwwwwk.",
    "..kwwwwwwwwwwk..",
    "..kwwwwwwwwwwk..",
    "...kkwwwwwwkk...",
    ".....kkkkkk.....",
    "................",
    "................",
]
DOT = [
    "................",
    "................",
    "................",
    "................",
    "......kkkk......",
    ".....krrrrk.....",
    "....krrrrrrk....",
    "....krrrrrrk....",
    "....krrrrrrk....",
    "....krrrrrrk....",
    ".....krrrrk.....",
    "......kkkk......",
    "................",
    "................",
    "................",
    "................",
]
CHAT = [
    "................",
    "..kkkkkkkkkkk...",
    ".kwwwwwwwwwwwk..",
    ".kwkkkkkkkkkwk..",
    ".kwwwwwwwwwwwk..",
    ".kwkkkkkkkwwwk..",
    ".kwwwwwwwwwwwk..",
    "..kkkkwkkkkkk...",
    ".....kwk........",
    "....kwk.........",
    "....kk..........",
    "................",
    "................",
    "................",
    "................",
    "................",
]


def tinted(rows, old, new):
    return [r.replace(old, new) for r in rows]


def marked(rows, colour):
    """The rows with a small coloured square in the lower right corner."""
    out = [list(r) for r in rows]
    for y in range(11, 16):
        for x in range(11, 16):
            out[y][x] = "k" if y in (11, 15) or x in (11, 15) else colour
    return ["".join(r) for r in out]


icons = {}

# Directory entries by kind: users, groups and conferences, fax, gateways and routes,
# deleted entries, models, system entries, lists and aliases, services, calendars.
directory = {0: PERSON, 1: PERSON, 2: GROUP, 3: PHONE, 4: GATEWAY, 5: tinted(PERSON, "b", "e"), 6: CROSS,
             7: tinted(PERSON, "b", "l"), 8: tinted(PERSON, "b", "y"), 9: GEAR, 10: ARROWS, 11: tinted(GROUP, "y", "r"),
             12: LIST, 13: tinted(LIST, "b", "r"), 14: GEAR, 15: tinted(GEAR, "l", "y"), 16: tinted(GROUP, "y", "b"),
             17: CALENDAR, 18: tinted(CALENDAR, "r", "b"), 19: tinted(CALENDAR, "r", "e"), 20: tinted(CALENDAR, "r", "y")}
for kind, rows in directory.items():
    icons[9200 + kind] = rows

# History events: created, sent, read, deleted, reply, forward, redirected, attachment
# saved, routed from, routed to, read by, modified by, unsend, created by forward, created
# by reply, played by, accepted, declined.
history = [STAR, ENVELOPE, OPEN_ENVELOPE, CROSS, ARROW_LEFT, ARROW_RIGHT, tinted(ARROW_RIGHT, "b", "r"), DISK,
           tinted(ARROWS, "e", "y"), ARROWS, tinted(OPEN_ENVELOPE, "w", "y"), PENCIL, tinted(ENVELOPE, "w", "l"),
           marked(STAR, "b"), marked(STAR, "e"), SPEAKER, CHECK, CROSS]
for event, rows in enumerate(history):
    icons[9240 + event] = rows

# Object types the session monitor lists as open (9260-9262 and 9284 are drawn with the
# folder panes' icons).
types = {3: PAGE, 4: ENVELOPE, 5: PAGE, 6: DISK, 7: LIST, 8: PERSON, 9: LIST, 10: FOLDER, 11: tinted(LIST, "b", "r"),
         12: tinted(PAGE, "w", "y"), 13: tinted(STAR, "y", "l"), 14: CHAT, 15: tinted(CHAT, "w", "y"), 16: COMPUTER,
         17: tinted(PAGE, "w", "y"), 18: LIST, 19: tinted(LIST, "b", "e"), 20: tinted(PAGE, "w", "l"), 21: PERSON,
         22: PAGE, 23: GEAR, 25: tinted(FOLDER, "y", "l"), 26: tinted(FOLDER, "y", "b"), 27: tinted(FOLDER, "y", "e"),
         28: tinted(FOLDER, "y", "r"), 31: tinted(PAGE, "w", "l"), 32: tinted(PAGE, "w", "l"), 33: ARROWS,
         34: ARROWS, 35: DISK, 36: GEAR}
for kind, rows in types.items():
    icons[9260 + kind] = rows

# The monitor's ports by line state: idle, user attached, modem states, line kind 3, busy.
ports = {0: tinted(PLUG, "l", "g"), 1: PLUG, 2: tinted(PLUG, "l", "e"), 3: PHONE, 4: tinted(PLUG, "l", "b"),
         5: tinted(PHONE, "l", "y"), 6: tinted(PHONE, "l", "e"), 7: PHONE, 8: tinted(PHONE, "l", "r"),
         9: tinted(PLUG, "l", "r")}
for kind, rows in ports.items():
    icons[9310 + kind] = rows
# Session states: a command-line client, logged in, the log-off warning, line busy, a
# Windows client, a gateway connection.
icons[9330] = TERMINAL
icons[9331] = PERSON
icons[9332] = CLOCK
icons[9333] = DOT
icons[9334] = COMPUTER
icons[9335] = GATEWAY
# The connections list's session states (800 + state): off, logged in, opening, login sent,
# (4 and 5 unused), waiting to redial, asked for new credentials, the link failed.
connection_states = {0: tinted(PLUG, "l", "g"), 1: tinted(PLUG, "l", "e"), 2: tinted(PLUG, "l", "y"),
                     3: tinted(PLUG, "l", "y"), 6: CLOCK, 7: tinted(PLUG, "l", "b"), 8: tinted(PLUG, "l", "r")}
for state, rows in connection_states.items():
    icons[800 + state] = rows
# Client kinds (special states): a client computer, told apart by its screen.
screens = ["b", "e", "y", "r", "l", "g", "w"]
for kind in range(32):
    icons[9400 + kind] = TERMINAL if kind == 2 else tinted(COMPUTER, "b", screens[kind % len(screens)])
# A form's attachment row whose entry has status flag B 0x04: a page marked in red.
icons[7020] = marked(PAGE, "r")

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "special_icons.vrc"), "w") as out:
    out.write("# The special list windows' colour icons: connection states 800-808, directory entries\n")
    out.write("# 9200-9220, history events 9240-9257, object types 9263-9296, the session monitor's ports\n")
    out.write("# 9310-9319, states 9330-9335, client kinds 9400-9431 and the marked attachment row 7020.\n")
    out.write("# Written by make_special_icons.py beside it; edit the script, not this file.\n\n")
    for icon_id in sorted(icons):
        rows = icons[icon_id]
        assert len(rows) == 16 and all(len(r) == 16 for r in rows), icon_id
        data = cicn_bytes(rows, SPECIAL_PALETTE).hex()
        chunks = [data[i:i + 96] for i in range(0, len(data), 96)]
        out.write("resource 'cicn' %d hex\n" % icon_id)
        out.write("\n".join('  "%s"' % c for c in chunks) + "\n")
