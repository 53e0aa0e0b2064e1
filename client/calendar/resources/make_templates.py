#!/usr/bin/env python3
"""Writes calendar.vrc beside this script: the form templates ('QVft') of the calendar views,
each as a property-list stream: 158 "Monthly Calendar", 159 "Weekly Calendar" and 160
"Daily Calendar", and the texts the views and their item boxes show.

  python3 client/calendar/resources/make_templates.py
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from propstream_items import (BOLD, CENTER, ENTRY, LIST, NOFOCUS, NUMERIC, STRING, box,  # noqa: E402
                              button, form, hexlines, item, long_, short, text)


# The go-to-date field: a date field (the month calendar opens from it), showing the date on
# view without a time of day.
DATEFIELD, FRAME = 59, 0x8000


def label(bid, r, s="", a=NOFOCUS):
    return box(STRING, bid, r, a, text(9, s) if s else b"")


def cell(bid, r, pitch=14):
    # A list of item boxes, one row each `pitch` pixels high; the view adds the rows.
    return box(LIST, bid, r, ENTRY, short(8, pitch) + item(251, 0) + item(252, 0))


def navigation(prev_id, next_id, today_text, width):
    return [
        button(prev_id, (4, 4, 28, 22), "<"),
        button(next_id, (32, 4, 56, 22), ">"),
        button(3010, (60, 4, 150, 22), today_text),
        label(3008, (156, 4, width - 130, 22), a=NOFOCUS | CENTER | BOLD),
        box(DATEFIELD, 3013, (width - 124, 4, width - 4, 22), ENTRY | FRAME),
    ]


MONTH_W, MONTH_H = 724, 540
COL_W, ROW_H, TOP = 100, 80, 48


def month():
    boxes = navigation(3001, 3002, "This Month", MONTH_W)
    boxes.append(box(NUMERIC, 3003, (MONTH_W - 190, 4, MONTH_W - 130, 22), ENTRY,
                     long_(21, 1904) + long_(22, 2039) + long_(11, 2000)))
    for d in range(7):
        left = 24 + d * COL_W
        boxes.append(label(3016 + d, (left, 28, left + COL_W, 44), a=NOFOCUS | CENTER))
    for w in range(6):
        top = TOP + w * ROW_H
        boxes.append(label(3500 + w, (2, top, 22, top + 14)))
    for i in range(42):
        left, top = 24 + (i % 7) * COL_W, TOP + (i // 7) * ROW_H
        boxes.append(label(1000 + i, (left, top, left + COL_W, top + 14), a=NOFOCUS | 0x80000))
        boxes.append(cell(2000 + i, (left + 2, top + 16, left + COL_W - 2, top + ROW_H - 2)))
    return form("Monthly Calendar", MONTH_W, MONTH_H, boxes)


WEEK_W, WEEK_H, DAY_ROW = 724, 548, 70


def week():
    boxes = navigation(3006, 3007, "This Week", WEEK_W)
    day_w = 480
    for i in range(7):
        top = 28 + i * (DAY_ROW + 4)
        boxes.append(label(1000 + i, (4, top, 4 + day_w, top + 14), a=NOFOCUS | BOLD))
        boxes.append(cell(2000 + i, (6, top + 16, 2 + day_w, top + DAY_ROW)))
    boxes.append(label(4001, (day_w + 10, 28, WEEK_W - 4, 42), "Today", NOFOCUS | BOLD | CENTER))
    boxes.append(cell(4000, (day_w + 12, 44, WEEK_W - 6, WEEK_H - 6)))
    return form("Weekly Calendar", WEEK_W, WEEK_H, boxes)


DAY_W, DAY_H = 724, 500


def day():
    boxes = [
        button(3011, (4, 4, 28, 22), "<"),
        button(3012, (32, 4, 56, 22), ">"),
        button(3010, (60, 4, 150, 22), "Today"),
        label(3008, (156, 4, DAY_W - 130, 22), a=NOFOCUS | CENTER | BOLD),
        box(DATEFIELD, 3013, (DAY_W - 124, 4, DAY_W - 4, 22), ENTRY | FRAME),
    ]
    day_w = 480
    boxes.append(label(1000, (4, 28, 4 + day_w, 42), a=NOFOCUS | BOLD))
    boxes.append(cell(2000, (6, 44, 2 + day_w, DAY_H - 6), 64))
    boxes.append(label(4001, (day_w + 10, 28, DAY_W - 4, 42), "To Do", NOFOCUS | BOLD | CENTER))
    boxes.append(cell(4000, (day_w + 12, 44, DAY_W - 6, DAY_H - 6)))
    return form("Daily Calendar", DAY_W, DAY_H, boxes)


templates = {158: ("Monthly Calendar", month()), 159: ("Weekly Calendar", week()), 160: ("Daily Calendar", day())}

TEXTS = '''
# Weekday names, Sunday first.
list 602 1 "Sunday"
list 602 2 "Monday"
list 602 3 "Tuesday"
list 602 4 "Wednesday"
list 602 5 "Thursday"
list 602 6 "Friday"
list 602 7 "Saturday"

# Month names.
list 604 1 "January"
list 604 2 "February"
list 604 3 "March"
list 604 4 "April"
list 604 5 "May"
list 604 6 "June"
list 604 7 "July"
list 604 8 "August"
list 604 9 "September"
list 604 10 "October"
list 604 11 "November"
list 604 12 "December"

# Labels of an item box's detail lines.
list 215 1 "Status"
list 215 2 "Type"
list 215 3 "Rpt"
list 215 4 "Until"
list 215 5 "Loc"
list 215 6 "With"
list 215 7 "Dur"

# Texts of the calendar view and its item boxes.
list 217 1 "Overdue"
list 217 2 "(Cntd.)"
list 217 3 "From"
list 217 4 "To"
list 217 5 "Repeats"
list 217 6 "Today, "
list 217 7 "Reminder"
list 217 8 "Due at:"
'''


with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "calendar.vrc"), "w") as out:
    out.write("# The form templates of the calendar views and the texts they show.\n")
    out.write("# Written by make_templates.py beside it; edit the script, not this file.\n")
    for tid, (name, data) in sorted(templates.items()):
        out.write("\n# %s\nresource 'QVft' %d hex\n%s\n" % (name, tid, hexlines(data)))
    out.write(TEXTS)
