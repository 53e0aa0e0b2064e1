#!/usr/bin/env python3
"""Writes formdocs.vrc beside this script: the form templates that form documents fall back
on or show while they wait, and 'QVft' 162 "View Properties" (a folder pane's view properties
window) and 'QVft' 151 "File Transfer in Progress" (asked before disconnecting), each as a property-list stream: 'QVft' 69 "URL Get Info" (a URL item's form), 'QVft' 105 "Address Book Entry"
(an entry of the address book), 'QVft' 106 "Mail List" (a mail list of the address book), 'QVft' 101 "Invitation to Chat", 'QVft' 95 "No form", 'QVft' 96
"Document", 'QVft' 155 "Loading form...", 'QVuf' 141 "Message", the calendar forms 'QVuf' 161 "New Calendar Event" and
'QVuf' 163 "New Calendar Task", 'QVft' 71 "Voice Greeting", 'QVft' 125 "User" (a user's configuration form), 'QVft' 8000 "Search" (the find window), the Info forms 'QVft' 92, 111, 93 and the volumes' 62 and 91; and, for the tests only
(tests/resources/fieldtest.vrc), 'QVft' 7950, a small form with fields of each kind that
the tests fill and edit, 'QVft' 7951, names, a blob field and a picture field for drops, and
'QVft' 109, the account of a newly registered user, 'QVft' 90, a quick setup form, 'QVft' 7952, a form whose frame asks for
the status bar, and 'QVtb' 658, the toolbar of a message
read.

  python3 client/app/resources/make_templates.py
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from propstream_items import (BOLD, BUTTON, CHECK, DATE, ENTRY, ENUM, button, check, INACTIVE, LIST, NOFOCUS, NUMERIC,  # noqa: E402
                              PASSWORD, STRING, WRAPPED, box, form, hexlines, item, long_, radio, radio_group, rect,
                              short, tabs, text)

FRAME = 0x8000


def label(bid, r, s="", a=NOFOCUS):
    return box(STRING, bid, r, a, text(9, s) if s else b"")


def field(bid, r, s=""):
    return box(STRING, bid, r, ENTRY | FRAME, text(9, s) if s else b"")


def names(bid, r, a=ENTRY):
    # A list of name rows: one string row each 16 pixels; rows are added as names arrive.
    return box(LIST, bid, r, a, short(4, STRING) + short(8, 16) + item(251, 0) + item(252, 0))


def no_form():
    return form("No form", 360, 120, [
        label(16, (16, 16, 344, 40), "This item needs a form that is not here.", NOFOCUS | BOLD),
        label(8010, (16, 48, 344, 66)),
    ])


def document():
    return form("Document", 520, 360, [
        label(4, (8, 8, 60, 24), "Name:"),
        field(8010, (64, 6, 512, 24)),
        field(1000, (8, 32, 512, 352)),
    ])


def loading():
    return form("Loading form...", 300, 80, [label(16, (16, 24, 284, 44), "Loading form...", NOFOCUS | BOLD)])


def message():
    w = 560
    return form("Message", w, 400, [
        label(2, (8, 4, w - 8, 20), a=NOFOCUS | BOLD),
        label(4, (8, 26, 64, 42), "From:"),
        label(5, (68, 26, 360, 42)),
        label(6, (364, 26, 404, 42), "Date:"),
        label(3, (408, 26, w - 8, 42)),
        label(8, (8, 48, 64, 64), "To:"),
        names(9, (68, 46, w - 8, 96)),
        label(10, (8, 100, 64, 116), "Cc:", NOFOCUS | INACTIVE),
        names(11, (68, 98, w - 8, 134), ENTRY | INACTIVE),
        label(29, (8, 138, 64, 154), "Bcc:", NOFOCUS | INACTIVE),
        names(30, (68, 136, w - 8, 170), ENTRY | INACTIVE),
        label(15, (8, 178, 64, 194), "Subject:"),
        field(7, (68, 176, w - 8, 194)),
        label(12, (8, 202, 64, 218), "Files:", NOFOCUS | INACTIVE),
        names(13, (68, 200, w - 8, 240), ENTRY | INACTIVE),
        label(14, (8, 248, w - 8, 264), a=NOFOCUS | INACTIVE),
    ])


def field_test():
    w = 420
    return form("Field Test", w, 220, [
        label(4, (8, 8, 100, 24), "Title:"),
        field(1000, (104, 6, w - 8, 24)),
        label(5, (8, 34, 100, 50), "Count:"),
        box(NUMERIC, 1001, (104, 32, 200, 50), ENTRY | FRAME, long_(21, -2000000000) + long_(22, 2000000000)),
        box(CHECK, 1002, (104, 58, w - 8, 76), ENTRY, text(9, "Urgent")),
        box(BUTTON, 1003, (104, 84, 200, 104), ENTRY, text(9, "Press")),
        label(6, (8, 114, 100, 130), "Rows:"),
        names(1004, (104, 112, w - 8, 180)),
        label(8010, (8, 190, w - 8, 206)),
    ])


BLOB = 36
PICTURE = 34


def drop_test():
    w = 420
    return form("Drop Test", w, 240, [
        label(8, (8, 8, 60, 24), "To:"),
        names(9, (64, 6, w - 8, 56)),
        label(4, (8, 64, 100, 80), "Image:"),
        box(BLOB, 1040, (104, 64, 304, 164), ENTRY | FRAME),
        label(5, (8, 172, 100, 188), "Picture:"),
        box(PICTURE, 1041, (104, 172, 204, 232), ENTRY | FRAME),
    ])


DATEFIELD, PERIOD = 59, 30


def date(bid, r):
    return box(DATEFIELD, bid, r, ENTRY | FRAME, short(95, 1))


def period(bid, r):
    return box(PERIOD, bid, r, ENTRY | FRAME)


def calendar_event():
    w = 480
    when = [
        label(20, (16, 8, 110, 24), "Starts at:"), date(1001, (116, 6, 320, 24)),
        label(1103, (16, 34, 110, 50), "Duration:"), period(1002, (116, 32, 320, 50)),
        label(21, (16, 60, 110, 76), "Ends at:"), date(1006, (116, 58, 320, 76)),
        check(1008, (16, 88, 200, 106), "Remind me"), period(1005, (206, 88, 320, 106)),
        check(1017, (16, 114, 300, 132), "Ask participants to respond"),
        label(8, (16, 142, 110, 158), "Participants:"), names(9, (116, 140, w - 24, 180)),
        box(BUTTON, 1013, (16, 190, 110, 210), ENTRY | INACTIVE, text(9, "Accept")),
        box(BUTTON, 1014, (116, 190, 230, 210), ENTRY | INACTIVE, text(9, "Accept with Reply")),
        box(BUTTON, 1015, (236, 190, 330, 210), ENTRY | INACTIVE, text(9, "Decline")),
        box(BUTTON, 1016, (336, 190, 460, 210), ENTRY | INACTIVE, text(9, "Decline with Reply")),
    ]
    repeat = [label(22, (16, 8, 110, 24), "Repeat until:"), date(1004, (116, 6, 320, 24))]
    return form("New Calendar Event", w, 290, [
        label(15, (8, 8, 64, 24), "Subject:"), field(7, (68, 6, w - 8, 24)),
        tabs(999, (8, 30, w - 8, 282), [("Event", when), ("Repeat", repeat)]),
    ])


def calendar_task():
    w = 420
    task = [
        label(20, (16, 8, 110, 24), "Starts at:"), date(1001, (116, 6, 320, 24)),
        label(1103, (16, 34, 110, 50), "Duration:"), period(1002, (116, 32, 320, 50)),
        label(21, (16, 60, 110, 76), "Due at:"), date(1006, (116, 58, 320, 76)),
    ]
    reminder = [check(1008, (16, 8, 200, 26), "Generate reminder"), period(1005, (206, 8, 320, 26))]
    return form("New Calendar Task", w, 170, [
        label(15, (8, 8, 64, 24), "Subject:"), field(7, (68, 6, w - 8, 24)),
        tabs(999, (8, 30, w - 8, 162), [("Task", task), ("Reminder", reminder)]),
    ])


def voice_greeting():
    w = 420
    schedule = [
        label(20, (16, 8, 110, 24), "Starts at:"), date(1001, (116, 6, 320, 24)),
        label(1103, (16, 34, 110, 50), "Duration:"), period(1002, (116, 32, 320, 50)),
        label(21, (16, 60, 110, 76), "Ends at:"), date(1006, (116, 58, 320, 76)),
        label(22, (16, 86, 110, 102), "Repeat until:"), date(1004, (116, 84, 320, 102)),
    ]
    pages = [("Greeting", []), ("Message", []), ("Schedule", schedule), ("Options", []), ("Forward", []),
             ("Reply", [])]
    return form("Voice Greeting", w, 220, [
        label(4, (8, 8, 100, 24), "Greeting type:"),
        box(NUMERIC, 3002, (104, 6, 160, 24), ENTRY | FRAME, long_(21, 0) + long_(22, 9)),
        box(NUMERIC, 3000, (170, 6, 230, 24), NOFOCUS | INACTIVE),
        box(NUMERIC, 8018, (240, 6, 300, 24), NOFOCUS | INACTIVE),
        tabs(3003, (8, 30, w - 8, 212), pages),
    ])


def url_info():
    """The "URL Get Info" form of a URL item: its name and address on the "Info" tab; on the
    "Advanced" tab the address as text, its kind, and a qvp address taken apart. A page's boxes
    are placed on the page, below the tab titles."""
    w = 360
    info = [
        label(4, (16, 8, 80, 24), "Name:"), field(1017, (84, 6, w - 24, 24)),
        label(5, (16, 32, 80, 48), "URL:"), box(STRING, 8012, (84, 30, w - 24, 88), ENTRY | FRAME | WRAPPED),
    ]
    advanced = [
        label(6, (16, 8, 70, 24), "URL:"), field(1500, (74, 6, w - 24, 24)),
        radio_group(1501, (16, 30, w - 24, 98), "Type of URL", [
            radio(1502, (8, 16, 300, 32), "Internet URL", 1502, True),
            radio(1503, (8, 32, 300, 48), "Velloridge public URL", 1503),
            radio(1504, (8, 48, 300, 64), "Velloridge private URL", 1504),
        ]),
    ]
    for y, lid, caption, bid, right, extra in [
            (102, 1505, "Site name:", 1510, w - 24, 0), (120, 1506, "Site ID:", 1511, 180, 0),
            (138, 1507, "Path:", 1512, w - 24, 0), (156, 1508, "User ID:", 1513, 220, 0),
            (174, 1509, "Password:", 1514, 220, PASSWORD)]:
        label_box = label(lid, (16, y + 1, 90, y + 17), caption)
        if bid == 1511:
            advanced += [label_box, box(NUMERIC, bid, (94, y, right, y + 17), ENTRY | FRAME,
                                        long_(21, 0) + long_(22, 0x7FFFFFFF))]
        else:
            advanced += [label_box, box(STRING, bid, (94, y, right, y + 17), ENTRY | FRAME | extra)]
    return form("URL Get Info", w, 236, [tabs(1000, (8, 8, w - 8, 230), [("Info", info), ("Advanced", advanced)])])


def chat_invite():
    """A chat invitation (form 101): who invites (box 5) to which chat (box 1000)."""
    w = 320
    return form("Invitation to Chat", w, 110, [
        label(4, (12, 12, 90, 28), "From:"), label(5, (94, 12, w - 12, 28), a=NOFOCUS | BOLD),
        label(6, (12, 36, 90, 52), "Chat:"), label(1000, (94, 36, w - 12, 52), a=NOFOCUS | BOLD),
        box(BUTTON, 2001, (w - 172, 74, w - 92, 98), ENTRY, text(9, "Decline") + long_(14, 4)),
        box(BUTTON, 2000, (w - 86, 74, w - 12, 98), ENTRY, text(9, "Accept") + long_(14, 100) + short(101, 1)),
    ])


def search():
    """The user's search form (form 8000, the find window): the text, where and how to look,
    the age limit in days; Search sends the form, and the server lists the hits in a results
    window."""
    w = 360
    checks = [(1208, "Subjects"), (1207, "From names"), (1209, "To and Cc names"), (1205, "Contents"),
              (1206, "Attachment names"), (1204, "Search subfolders"), (1210, "All words must match")]
    boxes = [label(4, (12, 14, 90, 30), "Find:"), field(1202, (94, 12, w - 12, 30)),
             label(5, (12, 40, 200, 56), "Look in:", NOFOCUS | BOLD)]
    for k, (bid, caption) in enumerate(checks):
        x = 24 if k % 2 == 0 else 190
        y = 60 + (k // 2) * 20
        boxes.append(check(bid, (x, y, x + 160, y + 16), caption))
    boxes += [
        label(6, (12, 146, 150, 162), "Only items of the last"),
        box(NUMERIC, 1211, (154, 144, 200, 162), ENTRY | FRAME, long_(21, 0) + long_(22, 36500) + long_(11, 0)),
        label(7, (204, 146, 260, 162), "days"),
        button(1001, (w - 92, 176, w - 12, 200), "Search", 152, True),
    ]
    return form("Search", w, 210, boxes)


def item_info(title):
    """An item's Info form (the server fills it and reads it back on close): name and subject,
    where it is, its owner, size and times, and its marks."""
    w = 420
    return form(title, w, 300, [
        label(2, (8, 8, 100, 24), "Name:"), field(1017, (104, 6, w - 8, 24)),
        label(3, (8, 34, 100, 50), "Subject:"), field(1023, (104, 32, w - 8, 50)),
        label(4, (8, 60, 100, 76), "Location:"), label(1020, (104, 60, w - 8, 92)),
        label(5, (8, 100, 100, 116), "Owner:"), label(1043, (104, 100, w - 8, 116)),
        label(6, (8, 124, 100, 140), "Size (KB):"),
        box(NUMERIC, 1040, (104, 122, 200, 140), NOFOCUS, long_(21, 0) + long_(22, 2000000000)),
        label(7, (8, 150, 100, 166), "Created:"), box(DATE, 1022, (104, 150, w - 8, 166), NOFOCUS),
        label(8, (8, 174, 100, 190), "Modified:"), box(DATE, 1018, (104, 174, w - 8, 190), NOFOCUS),
        label(9, (8, 198, 100, 214), "Expires:"), box(DATE, 1019, (104, 198, w - 8, 214), NOFOCUS),
        check(1014, (104, 226, w - 8, 244), "Unread"),
        check(1016, (104, 250, w - 8, 268), "Locked: cannot be deleted"),
    ])


def volume_info(title, with_mirror):
    """A server volume's Info form (administrators look at the volume list): its name, free
    space and place, how it may be used and, on the newer form (62), its mirror. The server
    fills the mirror picker's choices (field 1524's volume list) and reads the use and the
    mirror back when the form closes; the older form (91) sets the use by two checks."""
    w = 420
    boxes = [
        label(2, (8, 8, 100, 24), "Volume:"), label(1017, (104, 8, w - 8, 24), a=NOFOCUS | BOLD),
        label(3, (8, 32, 100, 48), "Space:"), label(1023, (104, 32, w - 8, 48)),
        label(4, (8, 56, 100, 72), "Location:"), label(1020, (104, 56, w - 8, 72)),
        label(5, (8, 80, 100, 96), "Disk path:"), label(1308, (104, 80, w - 8, 112)),
    ]
    if with_mirror:
        boxes += [
            label(6, (8, 124, 100, 140), "Use:"),
            box(ENUM, 1510, (104, 122, 300, 140), ENTRY,
                text(10, "Not used=0;Limited use=5;Full use: users and conferences=10")),
            check(1522, (8, 150, 100, 168), "Mirrored on:"),
            box(ENUM, 1524, (104, 150, 300, 168), ENTRY),
            check(1533, (104, 176, w - 8, 194), "Synchronise the mirror now"),
        ]
        height = 206
    else:
        boxes += [
            check(1014, (8, 124, w - 8, 142), "Limited use"),
            check(1016, (8, 148, w - 8, 166), "Full use: users and conferences may live here"),
        ]
        height = 178
    return form(title, w, height, boxes)


def user_entry():
    """A user's configuration form (125) as the server fills it, for a new user (Admin > New
    User) or one the directory edits: the names and user id (1201-1204), the password (1217),
    address, telephone and fax (1205-1207), and the own switches of the rights to log in, to
    address replies and to copy and forward (1216, 1210, 1240); OK keeps what was typed,
    Cancel drops it. The labels have ids below
    1000, which no server field uses."""
    w = 360
    rows = [(1201, "User ID:"), (1202, "First name:"), (1203, "Initials:"), (1204, "Last name:")]
    boxes = []
    y = 10
    for bid, caption in rows:
        boxes += [label(bid - 1180, (8, y + 2, 110, y + 18), caption), field(bid, (114, y, w - 8, y + 18))]
        y += 24
    boxes += [label(37, (8, y + 2, 110, y + 18), "Password:"),
              box(STRING, 1217, (114, y, w - 8, y + 18), ENTRY | FRAME | PASSWORD)]
    y += 24
    for bid, caption in [(1205, "Address:"), (1206, "Telephone:"), (1207, "Fax:")]:
        boxes += [label(bid - 1180, (8, y + 2, 110, y + 18), caption), field(bid, (114, y, w - 8, y + 18))]
        y += 24
    # The user's own switches of the rights a person needs first (the server's tri-states: 2
    # as the user's groups give it, 1 allowed, 0 refused).
    # (Box 30 is a message form's "Bcc" list, which shows only with names in it: the labels
    # keep clear of it.)
    for lid, bid, caption in [(36, 1216, "Log in:"), (58, 1210, "Address replies:"), (60, 1240, "Copy and forward:")]:
        boxes += [label(lid, (8, y + 2, 110, y + 18), caption),
                  box(ENUM, bid, (114, y, w - 8, y + 18), ENTRY, text(10, "As the groups give it=2;Allowed=1;Refused=0"))]
        y += 24
    boxes += [button(2001, (w - 164, y + 8, w - 90, y + 30), "Cancel", 101),
              button(2000, (w - 84, y + 8, w - 8, y + 30), "OK", 100, True)]
    return form("User", w, y + 40, boxes)


def address_entry():
    """An entry of the address book (form 105, "New address entry" and the handheld's
    addresses): the name (8010), the company (1027), the e-mail addresses (list 9), the numbers
    by kind (work 1007, home 1065, fax 1051, other 1048, main 1066, pager 1068, mobile 1067),
    the address (1016-1018, 1024, 1025), the title (1026), three custom fields (1028, 1038,
    1041) and a note (1005). The captions are numbered from 901, which no field uses."""
    w = 520
    captions = iter(range(901, 999))

    def caption(r, s):
        return label(next(captions), r, s)

    boxes = [caption((8, 10, 104, 26), "Name:"), field(8010, (108, 8, w - 8, 26)),
             caption((8, 34, 104, 50), "Company:"), field(1027, (108, 32, w - 8, 50)),
             caption((8, 58, 104, 74), "E-mail:"), names(9, (108, 56, w - 8, 92))]
    y = 100
    numbers = [(1007, "Work:"), (1065, "Home:"), (1051, "Fax:"), (1048, "Other:"), (1066, "Main:"), (1068, "Pager:"),
               (1067, "Mobile:")]
    # Numbers in two columns.
    half = (w - 16) // 2
    for n, (bid, text_) in enumerate(numbers):
        left = 8 + (n % 2) * half
        top = y + (n // 2) * 24
        boxes += [caption((left, top + 2, left + 56, top + 18), text_), field(bid, (left + 60, top, left + half - 8, top + 18))]
    y += 4 * 24 + 8
    for bid, text_ in [(1016, "Address:"), (1017, "City:"), (1018, "State:"), (1024, "Zip code:"), (1025, "Country:"),
                       (1026, "Title:"), (1028, "Custom 1:"), (1038, "Custom 2:"), (1041, "Custom 3:")]:
        boxes += [caption((8, y + 2, 104, y + 18), text_), field(bid, (108, y, w - 8, y + 18))]
        y += 24
    boxes += [caption((8, y + 2, 104, y + 18), "Note:"), box(STRING, 1005, (108, y, w - 8, y + 60), ENTRY | FRAME | WRAPPED)]
    return form("Address Book Entry", w, y + 68, boxes)


def mail_list():
    """A mail list of the address book (form 106, "New Vedivera Mail List"): its name (8010),
    the names mail to it goes to (list 9) and a note (1005)."""
    w = 420
    return form("Mail List", w, 236, [
        label(901, (8, 10, 104, 26), "Name:"), field(8010, (108, 8, w - 8, 26)),
        label(902, (8, 34, 104, 50), "Members:"), names(9, (108, 32, w - 8, 160)),
        label(903, (8, 170, 104, 186), "Note:"), box(STRING, 1005, (108, 168, w - 8, 228), ENTRY | FRAME | WRAPPED),
    ])


templates = [
    ("QVft", 69, "URL Get Info", url_info()),
    ("QVft", 105, "Address Book Entry", address_entry()),
    ("QVft", 106, "Mail List", mail_list()),
    ("QVft", 125, "User", user_entry()),
    ("QVft", 101, "Invitation to Chat", chat_invite()),
    ("QVft", 95, "No form", no_form()),
    ("QVft", 96, "Document", document()),
    ("QVuf", 141, "Message", message()),
    ("QVft", 155, "Loading form...", loading()),
    ("QVuf", 161, "New Calendar Event", calendar_event()),
    ("QVuf", 163, "New Calendar Task", calendar_task()),
    ("QVft", 71, "Voice Greeting", voice_greeting()),
    ("QVft", 8000, "Search", search()),
    ("QVft", 92, "Item Info", item_info("Item Info")),
    ("QVft", 111, "Document Info", item_info("Document Info")),
    ("QVft", 93, "Search Hit Info", item_info("Search Hit Info")),
    ("QVft", 62, "Volume Info", volume_info("Volume Info", True)),
    ("QVft", 91, "Volume Info (older form)", volume_info("Volume Info", False)),
]
def bit_check(bid, r, s, prop, offset):
    """A check box bound to one bit of a property of the object the form edits."""
    return check(bid, r, s) + long_(81, (prop << 16) | (offset << 8) | 1)


def view_properties():
    """The properties of a folder's list pane (form 162): how it shows its items, its font
    size and row height, how its icons behave, its background picture; OK, Cancel, Apply and
    Reset (which restores the folder's default view when the window closes)."""
    w = 330
    return form("View Properties", w, 262, [
        label(2, (12, 14, 110, 30), "View:"),
        box(ENUM, 74, (116, 12, 250, 30), ENTRY, text(10, "List=0;Small Icons=1;Large Icons=2")),
        label(3, (12, 40, 110, 56), "Font size:"),
        box(NUMERIC, 16, (116, 38, 170, 56), ENTRY, long_(21, 0) + long_(22, 72) + long_(11, 0)),
        label(4, (12, 66, 110, 82), "Row height:"),
        box(NUMERIC, 62, (116, 64, 170, 82), ENTRY, long_(21, 0) + long_(22, 200) + long_(11, 0)),
        bit_check(1001, (12, 94, 318, 110), "Keep icons where they are", 82, 0),
        bit_check(1002, (12, 114, 318, 130), "Open an item with one click on its icon", 82, 2),
        bit_check(1003, (12, 134, 318, 150), "Hide the labels of icons", 82, 3),
        bit_check(1004, (12, 154, 318, 170), "Show a background picture:", 82, 6),
        box(STRING, 83, (32, 174, 250, 192), ENTRY | FRAME),
        button(1010, (12, 226, 82, 248), "Reset", 105),
        button(1011, (96, 226, 166, 248), "Apply", 99),
        button(1012, (172, 226, 242, 248), "Cancel", 101),
        button(1013, (248, 226, 318, 248), "OK", 100, True),
    ])


def registered():
    """The account a self-registration made (form 109): user id 1029, password 1031."""
    return form("Registered", 320, 90, [
        label(4, (8, 8, 100, 24), "User ID:"), field(1029, (104, 6, 312, 24)),
        label(5, (8, 34, 100, 50), "Password:"), field(1031, (104, 32, 312, 50)),
    ])


def quick_setup():
    """A quick setup form (90) as the server may lay it out: the settings document's name
    (1000) and two values that go back at close (1001, 1002)."""
    return form("Quick Setup", 320, 90, [
        label(4, (8, 8, 100, 24), "Settings:"), field(1000, (104, 6, 312, 24)),
        label(5, (8, 34, 100, 50), "Name:"), field(1001, (104, 32, 312, 50)),
        label(6, (8, 60, 100, 76), "Phone:"), field(1002, (104, 58, 312, 76)),
    ])


def wide_form():
    """A form whose window frame asks for the status bar (frame word 0x378: its own size), 500 x 200."""
    return form("Wide Form", 500, 200, [
        label(4, (8, 8, 200, 24), "Notes:"), field(1000, (8, 30, 492, 190)),
    ], extra=short(77, 0x378))


def message_toolbar():
    """The toolbar of a message read: Next and Close, medium buttons along the top."""
    title = "Message"
    buttons = [box(BUTTON, 1, (0, 0, 58, 28), ENTRY, text(9, "Next") + long_(14, 141)),
               box(BUTTON, 2, (0, 0, 58, 28), ENTRY, text(9, "Close") + long_(14, 4))]
    return (short(253, 2) + short(250, 13) + rect(0, 0, 400, 34) + item(3, 11, (0x880).to_bytes(4, "big"))
            + short(89, 2) + item(25, 7, bytes([len(title)]) + title.encode("cp1252")) + short(29, 0) + short(31, 3)
            + short(253, 2) + item(251, 0) + b"".join(buttons) + item(252, 0) + item(255, 0))


def transfer_in_progress():
    """Asked before a session with file transfers running disconnects (form 151): Disconnect
    (100) ends them and the connection, Cancel (101) keeps both; Cancel answers Return."""
    return form("File Transfer in Progress", 320, 96, [
        label(2, (12, 12, 308, 44), "Files are still being transferred. Disconnecting now stops the transfers.",
              NOFOCUS | WRAPPED),
        button(1012, (150, 62, 224, 84), "Cancel", 101, True),
        button(1013, (234, 62, 308, 84), "Disconnect", 100),
    ])


templates.append(("QVft", 162, "View Properties", view_properties()))
templates.append(("QVft", 151, "File Transfer in Progress", transfer_in_progress()))

test_templates = [("QVft", 7950, "Field Test", field_test()), ("QVft", 7951, "Drop Test", drop_test()),
                  ("QVft", 109, "Registered", registered()), ("QVft", 90, "Quick Setup", quick_setup()),
                  ("QVft", 7952, "Wide Form", wide_form()),
                  ("QVtb", 658, "Message", message_toolbar())]


here = os.path.dirname(os.path.abspath(__file__))
for path, heading, entries in [
        (os.path.join(here, "formdocs.vrc"), "The form templates of form documents: the fallbacks, the message form, the calendar and voice greeting forms.",
         templates),
        (os.path.join(here, "..", "tests", "resources", "fieldtest.vrc"),
         "A form with fields of each kind for the form documents' tests.", test_templates)]:
    with open(path, "w") as out:
        out.write("# %s\n" % heading)
        out.write("# Written by client/app/resources/make_templates.py; edit the script, not this file.\n")
        for rtype, tid, name, data in entries:
            out.write("\n# %s\nresource '%s' %d hex\n%s\n" % (name, rtype, tid, hexlines(data)))
