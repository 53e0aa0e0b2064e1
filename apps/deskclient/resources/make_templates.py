#!/usr/bin/env python3
"""Writes forms.vrc beside this script: deskclient's form templates ('QVft'), each a
property-list stream: 98 "Connection Ended", 127 "Preferences", 136 "Service Setup"
(a settings document), 137 "Connection Driver" (a driver document of the folder "QVP"),
138 "Login", 139 "Change Password", 140 "About", the directory's search forms 141 and 143 and
the administrator's directory options 102 and the permissions form 103.

  python3 apps/deskclient/resources/make_templates.py
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from propstream_items import (CHECK, ENTRY, ENUM, LIST, PASSWORD, STRING, box, button, check, form,  # noqa: E402
                              hexlines, item, number, short, tabs, text)


def label(r, s):
    return box(STRING, 0, r, 0, text(9, s))


def field(bid, r, a=ENTRY):
    return box(STRING, bid, r, a)


COMBO = 61  # a text typed or picked from a list the program fills


def combo(bid, r):
    return box(COMBO, bid, r, ENTRY)


def choice(bid, r, choices):
    return box(ENUM, bid, r, ENTRY, text(10, choices))


def row(y, caption, widget):
    return [label((8, y + 2, 110, y + 16), caption), widget]


templates = {}

templates[140] = ("About", form("About Velloridge\u00ae", 300, 130, [
    box(STRING, 1001, (16, 14, 284, 34), 0, text(9, "Velloridge\u00ae")),
    box(STRING, 1002, (16, 40, 284, 56), 0, text(9, "Version ^0")),
    box(STRING, 1003, (16, 60, 284, 76), 0, text(9, "Mail, conferences, chat, forms and calendars")),
    button(1004, (210, 96, 284, 118), "OK", 4, True),
], code_page=1252))

CONNTYPES = "TCP/IP=8;UDP/IP=19;IPX=5;AppleTalk=1;Local=15;Windows Modem=16;Velloridge Modem=4;ISDN (CAPI) Adapter=18"

setup = []
for y, caption, widget in [
        (10, "Server:", field(1101, (112, 10, 330, 26))),
        (32, "User ID:", field(1171, (112, 32, 330, 48))),
        (54, "Password:", field(1173, (112, 54, 330, 70), ENTRY | PASSWORD)),
        (76, "Connect via:", combo(1175, (112, 76, 330, 92))),
        (98, "Protocol:", choice(1201, (112, 98, 330, 114), CONNTYPES)),
        (120, "TCP port:", number(1503, (112, 120, 180, 136), -1, 65535, -1)),
        (142, "Retries:", number(1181, (112, 142, 160, 158), -1, 999, 0)),
        (164, "Retry delay:", number(1185, (112, 164, 160, 180), -1, 999, 0))]:
    setup += row(y, caption, widget)
setup += [
    check(1108, (190, 142, 330, 156), "Log in as guest"),
    check(1177, (190, 164, 330, 178), "Log in automatically"),
    button(2001, (176, 196, 250, 218), "Cancel", 101),
    button(2000, (256, 196, 330, 218), "Save", 5, True),
]
templates[136] = ("Service Setup", form("Service Setup", 340, 228, setup))

driver = []
for y, caption, widget in [
        (10, "Protocol:", choice(1201, (112, 10, 330, 26), CONNTYPES)),
        (32, "TCP port:", number(1503, (112, 32, 180, 48), -1, 65535, -1)),
        (54, "Receive buffer:", number(1501, (112, 54, 200, 70), -1, 0x7FFFFFFF, -1)),
        (76, "Proxy:", field(1507, (112, 76, 330, 92))),
        (98, "Proxy port:", number(1509, (112, 98, 180, 114), -1, 65535, -1)),
        (164, "Login script:", combo(4496, (112, 164, 330, 180)))]:
    driver += row(y, caption, widget)


def named_row(y, label_id, caption, widget):
    """A row whose caption is switched with its field (the editor turns both on and off by
    the connection type)."""
    return [box(STRING, label_id, (8, y + 2, 110, y + 16), 0, text(9, caption)), widget]


# The serial port and the modem (types 4, 13 and 14), the telephony line (16) and the ISDN
# controller (18): the editor fills their choices and switches them by the connection type.
driver += named_row(120, 1120, "Serial port:", combo(1121, (112, 120, 220, 136)))
driver += named_row(142, 1050, "Modem:", combo(4494, (112, 142, 330, 158)))
driver += [check(1125, (112, 186, 220, 202), "Hardware handshake"),
           check(1135, (226, 186, 330, 202), "Automatic speed")]
driver += named_row(208, 1122, "Speed:", field(1123, (112, 208, 220, 224)))
driver += named_row(230, 1052, "Modem name:", box(STRING, 1159, (112, 230, 330, 246), 0))
driver += named_row(252, 1136, "Comments:", box(STRING, 1161, (112, 252, 330, 268), 0))
driver += named_row(274, 1702, "Telephony line:", combo(1703, (112, 274, 330, 290)))
driver += named_row(296, 1711, "Device id:", field(1710, (112, 296, 220, 312)))
driver += named_row(318, 1714, "Line:", choice(1709, (112, 318, 220, 334), "1=1"))
driver += [box(STRING, 1712, (226, 320, 330, 334), 0, text(9, "of this port"))]
driver += named_row(340, 1706, "ISDN controller:", combo(1707, (112, 340, 330, 356)))
# The telephony line's own dialogs: its configuration, the dialing properties and the
# system's modems.
driver += [
    button(2002, (8, 340, 108, 360), "Line Setup...", 491),
    button(2003, (112, 340, 220, 360), "Dialing...", 492),
    button(2004, (226, 340, 330, 360), "Modems...", 493),
]
driver += [
    button(2001, (176, 370, 250, 392), "Cancel", 101),
    button(2000, (256, 370, 330, 392), "Save", 5, True),
]
templates[137] = ("Connection Driver", form("Connection Driver", 340, 402, driver))

password = []
for y, caption, widget in [
        (10, "User ID:", box(STRING, 1002, (112, 10, 300, 26), 0)),
        (32, "Old password:", field(1004, (112, 32, 300, 48), ENTRY | PASSWORD)),
        (54, "New password:", field(1006, (112, 54, 300, 70), ENTRY | PASSWORD)),
        (76, "Confirm:", field(1008, (112, 76, 300, 92), ENTRY | PASSWORD))]:
    password += row(y, caption, widget)
password += [
    button(2001, (146, 106, 220, 128), "Cancel", 101),
    button(2000, (226, 106, 300, 128), "OK", 100, True),
]
templates[139] = ("Change Password", form("Change Password", 310, 138, password))

def check_on(bid, r, s):
    """A check box that is on in the template (the preference's default)."""
    return box(CHECK, bid, r, ENTRY, text(9, s) + short(22, 2) + short(85, 1))


def names(bid, r):
    """A list of name rows (16 pixels each); rows are added as names arrive."""
    return box(LIST, bid, r, ENTRY, short(4, STRING) + short(8, 16) + item(251, 0) + item(252, 0))


def prefs_form():
    """The preferences (127): the pages of the user's preferences on the server (ids 1000-9999:
    Viewing, Mail, Signature, Chat, tabs 0-3) and of the program's own (ids from 10000:
    General and Connection, tabs 4 and 5) in main tab group 1000, and the buttons Default,
    Cancel, Apply and OK. A page's boxes are placed on the page, below the tab titles."""
    w, h = 420, 272
    viewing = [
        check_on(1100, (16, 8, w - 24, 24), "Show items in reverse order"),
        check(1101, (16, 28, w - 24, 44), "Show only unread items"),
    ]
    mail = [
        label((16, 10, 150, 26), "Reply:"),
        choice(1107, (154, 8, w - 24, 24), "Automatic=0;Reply All=1;Reply Sender=2"),
        label((16, 32, 150, 48), "Junk mail:"),
        choice(1110, (154, 30, w - 24, 46), "Accept=0;Delete Silently=1"),
        label((16, 54, 150, 70), "Forward to:"),
        names(9, (154, 52, w - 24, 118)),
    ]
    signature = [
        check(1108, (16, 8, w - 24, 24), "Automatically add signature to new messages"),
        box(STRING, 1109, (16, 30, w - 24, 178), ENTRY | 0x8000 | 0x40000),
    ]
    chat = [
        check(1102, (16, 8, w - 24, 24), "Do not accept invitations"),
        check_on(1103, (16, 28, w - 24, 44), "Sounds during chat and invite"),
    ]
    general = [
        label((16, 10, 130, 26), "Download folder:"), field(10102, (134, 8, w - 24, 24)),
        check(10101, (16, 34, w - 24, 50), "Handle mailto links"),
        check(10004, (16, 56, w - 24, 72), "Use forms background"),
        label((16, 80, 130, 96), "Background image:"), combo(10002, (134, 78, w - 24, 94)),
        label((16, 102, 130, 118), "New mail:"),
        choice(10107, (134, 100, w - 24, 116), "Sound=0;Alert=1;Sound and alert=2;Nothing=3"),
    ]
    connection = [
        label((16, 10, 130, 26), "Home settings:"), combo(10100, (134, 8, w - 24, 24)),
        label((16, 32, 130, 48), "Start URL:"), field(10106, (134, 30, w - 24, 46)),
        check(10105, (16, 54, w - 24, 70), "Open the start URL when the program starts"),
        check_on(10103, (16, 74, w - 24, 90), "Keep the connection after the last window closes"),
        label((16, 98, 130, 114), "Keep time:"), number(10104, (134, 96, 194, 112), 0, 9999, 60),
    ]
    pages = [("Viewing", viewing), ("Mail", mail), ("Signature", signature), ("Chat", chat),
             ("General", general), ("Connection", connection)]
    return form("Preferences", w, h, [
        tabs(1000, (8, 8, w - 8, 228), pages),
        button(2003, (8, 240, 82, 262), "Default", 105),
        button(2001, (w - 244, 240, w - 170, 262), "Cancel", 101),
        button(2002, (w - 164, 240, w - 90, 262), "Apply", 99),
        button(2000, (w - 84, 240, w - 8, 262), "OK", 100, True),
    ])


templates[127] = ("Preferences", prefs_form())

login = []
for y, caption, widget in [
        (10, "Connect as:", choice(1010, (112, 10, 330, 26), "Guest=2009;Registered User=2010")),
        (76, "Server:", box(STRING, 2011, (112, 76, 330, 92), 0)),
        (98, "Address:", field(2006, (112, 98, 330, 114)))]:
    login += row(y, caption, widget)
# The fields come before their labels (which have ids of their own, to be switched off for a
# guest), so Tab goes from the user id to the password.
login += [
    field(1004, (112, 32, 330, 48)),
    field(1006, (112, 54, 330, 70), ENTRY | PASSWORD),
    box(STRING, 1101, (8, 34, 110, 48), 0, text(9, "User ID:")),
    box(STRING, 1102, (8, 56, 110, 70), 0, text(9, "Password:")),
    box(STRING, 2002, (8, 124, 330, 138), 0),
    box(STRING, 2003, (8, 140, 330, 154), 0),
    button(2013, (8, 166, 88, 188), "Setup...", 193),
    button(2012, (176, 166, 250, 188), "Cancel", 101),
    button(1008, (256, 166, 330, 188), "Login", 147, True),
]
templates[138] = ("Login", form("Login", 340, 198, login))

templates[98] = ("Connection Ended", form("Connection Ended", 300, 120, [
    box(STRING, 1002, (8, 8, 292, 40), 0),
    label((8, 48, 90, 62), "Date:"), box(STRING, 1013, (92, 48, 292, 62), 0),
    label((8, 66, 90, 80), "Time:"), box(STRING, 1014, (92, 66, 292, 80), 0),
    button(2000, (218, 90, 292, 112), "OK", 4, True),
]))

# The directory's search form above its list: the name typed (1001), searched as it is typed,
# and what the search looks at (1100-1102; users unless the person says otherwise). 143 also answers the window that asked for names
# (333-335 To, Cc and Bcc, 100 done).
def directory_form(title, answering):
    boxes = row(8, "Name:", field(1001, (112, 8, 330, 24))) + [
        check_on(1100, (8, 30, 120, 46), "Users"),
        check(1101, (124, 30, 236, 46), "Resources"),
        check(1102, (240, 30, 340, 46), "Groups"),
    ]
    if answering:
        boxes += [button(333, (8, 52, 72, 72), "To", 333), button(334, (76, 52, 140, 72), "Cc", 334),
                  button(335, (144, 52, 208, 72), "Bcc", 335), button(100, (266, 52, 340, 72), "Done", 100)]
    return form(title, 348, 78 if answering else 52, boxes)


templates[141] = ("Directory", directory_form("Directory", False))
templates[143] = ("Directory", directory_form("Directory", True))

# The administrator's directory: how to search (1024), which entries to show (1005-1012) and
# the pattern (1023), with Edit... (204), Open Desktop (206) and Delete (203) for the entries
# chosen, Search (100) and Stop (362).
admin = row(8, "Search:", choice(1024, (112, 8, 260, 24),
                                 "By Name=0;By User ID=1;By User Group=2;By Internet Alias=3;By ClientID=4"))
admin += row(30, "Pattern:", field(1023, (112, 30, 400, 46)))
for i, (bid, caption) in enumerate([(1009, "Regular users"), (1008, "Remote users"), (1006, "Conferences"),
                                    (1007, "Gateways & routes"), (1011, "Remote names"), (1005, "Other")]):
    x = 8 + (i % 3) * 136
    y = 52 + (i // 3) * 20
    admin.append(check(bid, (x, y, x + 132, y + 16), caption))
admin += [button(204, (8, 96, 72, 116), "Edit...", 204), button(206, (76, 96, 166, 116), "Open Desktop", 206),
          button(203, (170, 96, 234, 116), "Delete", 203),
          button(100, (326, 96, 400, 116), "Search", 100, True), button(362, (246, 96, 320, 116), "Stop", 362)]
templates[102] = ("Administer Directory", form("Administer Directory", 410, 122, admin))

# The permissions form of a conference (103): its approval, expiry and option settings, the
# groups it belongs to, the permission table (names 9, presets 2202 and rights bars 2203, one
# row each, filled by the program) and the subscribers.
RIGHTS_BAR = 89  # a rights bar: 17 cells of 18 pixels (18 on a calendar's)


def table(bid, r, cls):
    """A column of the permission table: rows of one class, 16 pixels each."""
    return box(LIST, bid, r, ENTRY, short(4, cls) + short(8, 16) + item(251, 0) + item(252, 0))


perm_w = 640
perm = [
    check(1000, (8, 8, 240, 24), "Messages require approval"),
    check(1002, (8, 28, 240, 44), "Attachments require approval"),
    label((250, 10, 340, 26), "Size limit:"), number(1006, (344, 8, 420, 24), 0, 0x7FFFFFFF, 0),
    choice(1007, (430, 8, perm_w - 8, 24),
           "Reject with NDN=0;Reject and Report=1;Requires Approval=2;Reject Quietly=3"),
    label((250, 30, 420, 46), "Expire after (days):"), number(1004, (424, 28, 500, 44), 0, 0x7FFFFFFF, 0),
    box(STRING, 1012, (504, 30, perm_w - 8, 46), 0, text(9, "0 = default")),
    label((8, 54, 120, 70), "Form to use:"), box(60, 2008, (124, 52, 320, 68), ENTRY, text(10, " - =0")),
    label((330, 54, 440, 70), "Reply preference:"), choice(2009, (444, 52, perm_w - 8, 68), "Default=0"),
    check(1001, (8, 76, 320, 92), "Use List view layout from server"),
    box(STRING, 31, (8, 100, 320, 116), 0, text(9, "Conference is a member of these groups:")),
    names(32, (8, 118, perm_w - 8, 150)),
    box(STRING, 2000, (8, 160, 168, 176), 0, text(9, "Who")),
    box(STRING, 2001, (172, 160, 300, 176), 0, text(9, "Access")),
    box(STRING, 2002, (304, 160, 632, 176), 0, text(9, "Permissions")),
    table(9, (8, 178, 168, 338), STRING),
    table(2202, (172, 178, 300, 338), ENUM),
    table(2203, (304, 178, 632, 338), RIGHTS_BAR),
    box(STRING, 10, (8, 346, 320, 362), 0, text(9, "List of subscribers")),
    names(11, (8, 364, perm_w - 8, 410)),
    button(26, (perm_w - 164, 420, perm_w - 90, 442), "Cancel", 101),
    # No default button: Return ends a name in the table.
    button(27, (perm_w - 84, 420, perm_w - 8, 442), "OK", 100),
]
templates[103] = ("Permissions", form("Permissions", perm_w, 452, perm))

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "forms.vrc"), "w") as out:
    out.write("# deskclient's form templates.\n")
    out.write("# Written by make_templates.py beside it; edit the script, not this file.\n")
    for tid in sorted(templates):
        title, data = templates[tid]
        out.write("\n# %s\nresource 'QVft' %d hex\n%s\n" % (title, tid, hexlines(data)))
