// Calendar items beside the reminder queue (server/mail/alarmq.h): a changed or deleted
// item's reminder and its distribution to the event's participants, replies to an event's
// sender, history entries, removing a participant, the end of a recurrence, the periods of
// the calendar views, and the calendar a user gets when the first event arrives.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/kldate.h"
#include "runtime/kloccurrence.h"
#include "server/store/format/objformat.h"

struct OCB;
struct UserProfileRef;
class NameID;
class CalendarEvent;

// History actions of calendar events.
inline constexpr uint8_t kHistoryCalendarAccepted = 16;
inline constexpr uint8_t kHistoryCalendarDeclined = 17;
// Prefixes of list 1090 for the replies.
inline constexpr int32_t kPrefixDeclined = 19;
inline constexpr int32_t kPrefixAccepted = 20;
// Form fields of calendar items the server itself writes.
inline constexpr uint16_t kFieldTaskCompleted = 1012;
inline constexpr uint16_t kFieldCompletedAt = 1018;
// The summary line of an event and its length.
inline constexpr int32_t kCalendarSummaryList = 1295;  // "%#s, %s %#s"
inline constexpr size_t kCalendarSummaryMax = 81;
// The views of ViewPeriodBounds.
inline constexpr int32_t kViewMonth = kCalendarMonthView;
inline constexpr int32_t kViewWeek = kCalendarWeekView;
inline constexpr int32_t kViewDay = kCalendarDayView;

// A calendar item changed (or is being deleted) in the open container `calendar`. Only items
// that notify (record flag 0x0008), and not while a gateway's session changes them. Not
// deleting: a deleted or flagged item is passed over; the owner's reminder is placed again
// when the container is the owner's calendar, and the event's participants get an update
// (queued action 6). Deleting: the owner's reminder goes and the participants get an Unsend
// (action 1). The queued item: the event's object, the item's icon, now, the item's word at
// 10 and the queue of its priority; only when the event has any recipient. A reminder
// failure is logged "Update alarm Q". 0, or the codes of opening the event and of the queue.
KLErr UpdateCalendarItemAlarm(OCB* calendar, const ItemRec& item, bool deleting);
// The same for a calendar named by its place (the container is opened and closed here).
// 0, or the open's code.
KLErr UpdateCalendarItemByRef(const ObjSpec& calendar, const ItemRec& item, bool deleting);

// Removes name `index` of the event's To list when it is `name` (by client id). A mail list
// cannot be removed this way (1017, logged "delete mail list participant"). A participant
// without an extended name gets the event's copy deleted (action 7) when the event lies in
// a folder. 0; 1017; 1030 when the list has no such name; StuffName's codes.
KLErr DeleteParticipant(OCB* event, const NameID& name, int32_t index);

// An answer to the event's sender from the current session's user: the subject with prefix
// `prefixItem` of list 1090 (19 "Declined: ", 20 "Accepted: "), the event's reference, icon
// `iconId`, and as its body the prefix with its colon made a full stop. Saved and queued.
// 0, or the codes of the message (1017 for a prefix that is no answer).
KLErr SendCalendarReply(OCB* event, int32_t prefixItem, uint32_t iconId);

// A history entry of the current session's user on the event: 0 accepted (action 16), 1
// declined (17). 0; 1017 for another value; the write's code.
KLErr AddCalendarHistory(OCB* event, int32_t which);

// The invitee's answer to the event (reply kinds 7 accept and 8 decline): recorded in the
// event's history and, when the event asks its participants to respond (field 1017), sent to
// its organizer as "Accepted: " or "Declined: " with the subject. 0; the history's and the
// answer's codes.
KLErr AnswerInvitation(OCB* event, bool accept);

// The end of an event's recurrence: 0 for a single event, kNoAlarm (all ones) for one
// without end, else its end date.
KLSeconds GetRecurrenceEnd(const CalendarEvent& event);

// The period a calendar view shows around `time`: a month view from the start of the week
// holding the month's first day, 42 days; a week view the week holding `time` (weeks start
// on `weekStart`, 1 Sunday ... 7 Saturday); a day view the day. 0 for another view kind;
// else 1 with [*start, *end).
int ViewPeriodBounds(KLSeconds time, int32_t viewKind, int weekStart, KLSeconds* start, KLSeconds* end);

// The calendar a user gets when the first calendar event reaches a user without one: the
// "Calendar" item of the user's desktop (the "ENInfo" of the home `homeVolume`, `homeDir`),
// as the user's own first open of the calendar makes it, kept as the profile's calendar with
// last item id 0; every session with the desktop open is told of the new item. 0, or
// the store's code ("Create calendar" logged). It is delivery's calendar hook until the
// desk-server link installs its own.
KLErr CreateUserCalendar(UserProfileRef* profile, int16_t homeVolume, int32_t homeDir);

// Whether `fieldId` is one of a calendar item's own form fields (alarmq.h's CalendarFieldMap:
// 1000-1005, 1007-1012 and 1018; not 1019, the reminders' stamp).
bool IsCalendarField(int32_t fieldId);

// A form field of the calendar item `object` changed to the typed value `value` (`length`
// bytes: wire type and data). Marking a task completed (field 1012 = 1) stamps field 1018
// with now, any other value of 1012 clears it; the new 1018 goes to the current session's
// client as form data of the object. Other fields change nothing. 0; PutDocField's codes;
// the send's code.
KLErr CalendarFieldChanged(OCB* object, uint16_t fieldId, const uint8_t* value, uint32_t length);

// The calendar fields of an event record as tagged form fields appended to `out` (short
// headers, in the field map's order).
void PackCalendarListFields(const CalendarEvent& event, std::vector<uint8_t>* out);
// The calendar fields of `event` (the open object of calendar item `item`) appended to the
// fields of its folder list item `list`, the label and location converted from the event's
// code page to the server's. 0; 1014 for an item that is no calendar item (neither of types
// 21, 22 and 23 nor of a calendar form, 161 or 163); the codes of reading the event's fields.
KLErr AddCalendarListFields(const ItemRec& item, OCB* event, std::vector<uint8_t>* list);
// The calendar fields of item `item` of `container` as a listing sends them with the item:
// only in a container of calendar items (item records with room for fields) and for a
// document of a calendar form that can be read now. False (nothing appended) otherwise.
// deskserver's server hooks give it to the listings (CalendarFieldHooks::listFields).
bool CalendarItemListFields(OCB* container, const ItemRec& item, std::vector<uint8_t>* out);

// The one-line summary of an event: "%#s, %s %#s" (list 1295 item 1) with its subject, its
// start's date and time and its location, at most 81 characters, length-prefixed in `out`
// (82 bytes of room). 0, or the codes of reading the event's fields (out empty).
KLErr CalendarSummary(OCB* event, unsigned char* out);

// The occurrences of the calendar items of the open calendar `calendar` over the list's
// range (runtime/kloccurrence.h), each item's rank from the priority of its item record,
// then sorted and marked where they overlap. Items deleted or purged, and items whose event
// cannot be read, are passed over. 0, or the code of the first item record that cannot be
// read.
KLErr MakeOccurrenceList(OCB* calendar, OccurrenceList* list);

// Opens the event record `event` as a memory form for the current session's client: the
// form of an event (161), or of a task (163) when the record has a task kind, holding the
// record's calendar fields, with the rights of an editable item (0x15660) and sent as an
// open the server starts. 0 and *out (may be null) the open form; 1010 without a logged-in
// session; the codes of making and sending the form (nothing left open).
KLErr OpenCalendarMemForm(const CalendarEvent& event, OCB** out);

// A new calendar item (form 161, named `name`; a message, as the store keeps events) in the current session's user's
// calendar, which is made first when the user has none (delivery's calendar hook), with
// `names` as its participants (name list 4). 0 and *out the new item's open block (closed
// here when out is null); 1010 without a logged-in session; the codes of making the
// calendar, of ObjCreate and of adding the names (the item is taken out again).
KLErr CreateCalendarItem(const unsigned char* name, const std::vector<NameID>& names, OCB** out);
