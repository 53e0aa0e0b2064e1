"""Items of the property-list stream for the Python scripts that write streams (fuzz seeds,
the forms engine's template resources): length, id, type byte and a big-endian payload, with
the long length and id forms where they are needed."""
import struct


def item(pid, ptype, payload=b""):
    idf = bytes([pid]) if 0 < pid < 256 else b"\0" + struct.pack(">I", pid)
    body = idf + bytes([ptype]) + payload
    lenf = bytes([len(body)]) if len(body) < 256 else b"\0" + struct.pack(">I", len(body))
    return lenf + body


def short(pid, v):
    return item(pid, 2, struct.pack(">h", v))


def rect(left, top, right, bottom):
    """A rectangle item (property 2): top, left, bottom, right in 16 bits."""
    return item(2, 12, struct.pack(">4h", top, left, bottom, right))


VERSION = short(253, 2)
BEGIN, END_LIST, END = item(251, 0), item(252, 0), item(255, 0)


# ---- Form templates ----
# The box classes the template scripts use, by the class ids the forms engine registers.
STRING, NUMERIC, CHECK, ENUM, DATE, BUTTON, LIST, COLOUR, FONT = 17, 21, 27, 28, 29, 35, 37, 58, 81
MAIN_TABS, TAB_PAGE, RADIO_GROUP, RADIO = 63, 66, 67, 68
# Box attribute bits.
BOLD = 0x1
NOFOCUS = 0x80
INACTIVE = 0x100
ENTRY = 0x800  # takes input
WRAPPED = 0x40000
PASSWORD = 0x200000
CENTER = 0x800000


def long_(pid, v):
    return item(pid, 3, struct.pack(">i", v))


def attrs(a):
    return item(3, 11, struct.pack(">I", a))


def text(pid, s):
    return item(pid, 13, s.encode("cp1252"))


def box(cls, bid, r, a, extra=b""):
    """A box: its class, id, rectangle (left, top, right, bottom), attributes, then its own items."""
    return short(250, cls) + short(1, bid) + rect(*r) + attrs(a) + extra


def check(bid, r, s):
    return box(CHECK, bid, r, ENTRY, text(9, s) + short(22, 2))


def number(bid, r, lo, hi, start):
    return box(NUMERIC, bid, r, ENTRY, long_(21, lo) + long_(22, hi) + long_(11, start))


def button(bid, r, s, command=None, default=False):
    """A push button showing `s`; `command` is posted when it is clicked, `default` answers Return."""
    return box(BUTTON, bid, r, ENTRY, text(9, s) + (long_(14, command) if command is not None else b"")
               + (short(101, 1) if default else b""))


def group(cls, bid, r, a, extra, children):
    """A group box: its own items, then its children between the list items 251 and 252."""
    return box(cls, bid, r, a, extra) + BEGIN + b"".join(children) + END_LIST


def tabs(bid, r, pages):
    """A main tab group: `pages` are (title, boxes), each page over the group's rectangle, the
    first one shown. A page takes input like its group, or no box on it could be edited."""
    body = b"".join(group(TAB_PAGE, 0, r, ENTRY, text(25, t), bs) for t, bs in pages)
    return box(MAIN_TABS, bid, r, ENTRY) + BEGIN + body + END_LIST


def radio_group(bid, r, title, buttons):
    """A framed radio group under `title`; its value is the Value of the button that is on."""
    return group(RADIO_GROUP, bid, r, ENTRY, text(9, title), buttons)


def radio(bid, r, s, value, on=False):
    """A radio button of a group (its rectangle inside the group) holding `value`."""
    return box(RADIO, bid, r, ENTRY, text(9, s) + long_(81, value) + (short(85, 1) if on else b""))


CODE_PAGE = 38


def form(title, width, height, boxes, frame=2, extra=b"", code_page=None):
    """A whole template: the form's own box (a window of `frame` kind with its title and any
    `extra` items of its own), then its boxes. Texts are read as Mac Roman unless the form
    names their code page: a form whose texts go beyond ASCII names 1252 (`code_page`), in
    which text() writes them."""
    title_item = item(25, 7, bytes([len(title)]) + title.encode("cp1252"))
    page = long_(CODE_PAGE, code_page) if code_page else b""
    return (VERSION + page + short(250, 13) + rect(0, 0, width, height) + attrs(0x880) + short(89, frame) + title_item
            + extra + VERSION + BEGIN + b"".join(boxes) + END_LIST + END)


def hexlines(data):
    """The template as the resource manifest's quoted hex lines, 48 bytes a line."""
    h = data.hex()
    return "\n".join('  "%s"' % h[i:i + 96] for i in range(0, len(h), 96))
