// Calendar items beside the reminder queue (server/mail/alarmq.h): a changed or deleted
// item's reminder and its distribution to the event's participants, replies to an event's
// sender, history entries, removing a participant, the end of a recurrence, the periods of
// the calendar views, and the calendar a user gets when the first event arrives.
#pragma once

#include <cstdint>

#include "runtime/kldate.h"
#include "server/store/format/objformat.h"

struct OCB;
struct UserProfileRef;
class CalendarEvent;

// History actions of calendar events.
inline constexpr uint8_t kHistoryCalendarAccepted = 16;
inline constexpr uint8_t kHistoryCalendarDeclined = 17;
// Prefixes of list 1090 for the replies.
inline constexpr int32_t kPrefixDeclined = 19;
inline constexpr int32_t kPrefixAccepted = 20;
// The views of ViewPeriodBounds.
inline constexpr int32_t kViewMonth = 158;
inline constexpr int32_t kViewWeek = 159;
inline constexpr int32_t kViewDay = 160;

// A calendar item changed (or is being deleted) in the open container `calendar`. Only items
// that notify (record flag 0x0008), and not while a gateway's session changes them. Not
// deleting: a deleted or flagged item is passed over; the owner's reminder is placed again
// when the container is the owner's calendar, and the event's participants get an update
// (queued action 6). Deleting: the owner's reminder goes and the participants get an Unsend
// (action 1). The queued item: the event's object, the item's icon, now, the item's word at
// 10 and the queue of its priority; only when the event has any recipient. A reminder
// failure is logged "Update alarm Q". 0, or the codes of opening the event and of the queue.
int32_t UpdateCalendarItemAlarm(OCB* calendar, const ItemRec& item, bool deleting);
// The same for a calendar named by its place (the container is opened and closed here).
// 0, or the open's code.
int32_t UpdateCalendarItemByRef(const ObjSpec& calendar, const ItemRec& item, bool deleting);

// Removes name `index` of the event's To list when it is `name` (by client id). A mail list
// cannot be removed this way (1017, logged "delete mail list participant"). A participant
// without an extended name gets the event's copy deleted (action 7) when the event lies in
// a folder. 0; 1017; 1030 when the list has no such name; StuffName's codes.
int32_t DeleteParticipant(OCB* event, const NameID& name, int32_t index);

// An answer to the event's sender from the current session's user: the subject with prefix
// `prefixItem` of list 1090 (19 "Declined: ", 20 "Accepted: "), the event's reference, icon
// `iconId`, and as its body the prefix with its colon made a full stop. Saved and queued.
// 0, or the codes of the message (1017 for a prefix that is no answer).
int32_t SendCalendarReply(OCB* event, int32_t prefixItem, uint32_t iconId);

// A history entry of the current session's user on the event: 0 accepted (action 16), 1
// declined (17). 0; 1017 for another value; the write's code.
int32_t AddCalendarHistory(OCB* event, int32_t which);

// The end of an event's recurrence: 0 for a single event, kNoAlarm (all ones) for one
// without end, else its end date.
KLSeconds GetRecurrenceEnd(const CalendarEvent& event);

// The period a calendar view shows around `time`: a month view from the start of the week
// holding the month's first day, 42 days; a week view the week holding `time` (weeks start
// on `weekStart`, 1 Sunday ... 7 Saturday); a day view the day. 0 for another view kind;
// else 1 with [*start, *end).
int ViewPeriodBounds(KLSeconds time, int32_t viewKind, int weekStart, KLSeconds* start, KLSeconds* end);

// The calendar a user gets when the first calendar event reaches a user without one: a
// folder named "Calendar" (string 2741) in the user's mailbox folder, kept as the profile's
// calendar with last item id 0. 0, or the store's code ("Create calendar" logged). It is
// delivery's calendar hook until the desk-server link installs its own.
int32_t CreateUserCalendar(UserProfileRef* profile);
