// The calendar reminder queue: for every user the one earliest pending reminder among the
// items of the user's calendar, sorted by time. SysJobs fires the due ones (a logged-in
// user's sessions get event 18, a user who is away a reminder message); after a reminder
// fires, or when an item changes, the user's calendar is scanned again for the next one.
//
// The queue is kept in "AlarmQ" in the server's system folder (little-endian):
//   0 u32 node count   4 u32 node size (68)   8 u32 queue clock   12-511 zero
//   512- the nodes in queue order, 68 bytes each:
//     0 u32 next (meaningless in the file)  4 u32 reminder time  8 u32 user's client id
//     12 calendar ObjectId (40 bytes)  52 u32, 56 u32 item id (the item record's words at
//     160 and 164)  60 u32 index hint  64 u32 verified mark
// It is written whole through a temporary file. A missing, damaged or incomplete file, or a
// start after a crash, has the queue rebuilt from every user's calendar; until it was read
// or rebuilt no reminder fires and nothing is saved.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/kldate.h"
#include "runtime/klrecurrence.h"
#include "server/store/format/objectid.h"
#include "server/store/format/objformat.h"

struct OCB;

inline constexpr char kAlarmFileName[] = "AlarmQ";
inline constexpr size_t kAlarmNodeSize = 68;
inline constexpr size_t kAlarmHeaderSize = 512;
inline constexpr uint32_t kAlarmMaxNodes = 262144;  // more in a header is not trusted
inline constexpr KLSeconds kNoAlarm = 0xFFFFFFFFu;
inline constexpr uint32_t kEventCalendarReminder = 18;
inline constexpr uint32_t kAlarmLockTicks = 1800;
inline constexpr uint16_t kCalendarEventForm = 161;
inline constexpr uint16_t kCalendarTaskForm = 163;

struct AlarmNode {
  KLSeconds time = 0;
  uint32_t clientId = 0;
  ObjectId calendar{};
  uint32_t itemSite = 0;
  uint32_t itemUid = 0;
  uint32_t indexHint = 0;
  uint32_t verified = 0;
};

// The event record of a calendar item, filled from its form fields (little-endian).
inline constexpr size_t kCalendarEventSize = 102;
class CalendarEvent : public LeRecord<kCalendarEventSize> {
 public:
  enum : size_t {
    kStart = 0, kDuration = 4, kRepeatKind = 8, kRepeatUntil = 10, kReminderMode = 14, kLocation = 16,
    kLeadTime = 48, kField1003 = 52, kDisplayClass = 56, kTaskKind = 58, kCompleted = 60, kLabel = 62,
    kCompletedAt = 94, kLastReminder = 98,
  };
  static constexpr size_t kTextField = 32;  // location and label: length byte + 31
  // The recurrence rule of the event.
  CalendarRec Rule() const;
};

// ---- The file ----

// The queue as "AlarmQ" bytes, and back. Decode: 0 with the nodes and the clock (a header
// shorter than 12 bytes holds no node); 4118 for a node size other than 68 or a count past
// kAlarmMaxNodes; 4107 when the file ends before its last node.
std::vector<uint8_t> EncodeAlarmQueue(const std::vector<AlarmNode>& nodes, KLSeconds clock);
KLErr DecodeAlarmQueue(const uint8_t* bytes, size_t size, std::vector<AlarmNode>* nodes, KLSeconds* clock);

// Reads (read) or writes "AlarmQ" in folder [volRef:dirId] under the queue lock. Read: the
// file's nodes replace the queue and its clock (now when 0) becomes the queue's; "Alarm Q
// incomplete" is logged for a file that ends early and the queue stays as it was. Write:
// with drop the queue is emptied afterwards. 0; 1019 when the lock stays taken; 4105 for a
// missing file; the codes of DecodeAlarmQueue; the file layer's codes.
KLErr AlarmQueueIO(int16_t volRef, int32_t dirId, bool read, bool drop);
// Deletes "AlarmQ" (a missing file is no error).
KLErr DeleteAlarmFile(int16_t volRef, int32_t dirId);

// ---- Reminders of items ----

struct FieldMapEntry;
// The form fields of a calendar item's own (the event record without field 1019, which the
// reminders stamp), in the order they are listed.
const FieldMapEntry* CalendarFieldMap();
// The event record of an open calendar item (field 1019 included). 0, or the codes of
// ReadFormRecord (server/mail/autoanswer.h).
KLErr ReadEventFields(OCB* doc, CalendarEvent* out);
// The event record of a calendar item: its object opened and its form fields read. 0, or
// the open's and read's codes.
KLErr ReadCalendarEvent(const ItemRec& item, CalendarEvent* out);
// The reminder time of an item for user `clientId` at `now` against the queue clock: none
// (kNoAlarm) for reminder mode 0, for mode 1 when the user does not own the item, for a
// repeat kind above 10 (refused), when no occurrence lies ahead, when the item was stamped
// with the queue clock, or when the time is before the queue clock.
KLSeconds AlarmTimeOf(uint32_t clientId, const ItemRec& item, const CalendarEvent& event, KLSeconds now,
                      KLSeconds clock);
// AlarmTimeOf for an item read from the store (none when its event cannot be read).
KLSeconds NextAlarmTime(uint32_t clientId, const ItemRec& item, KLSeconds now);

// Places the user's reminder for the item (the user keeps only the earliest). With rescan,
// a change of the user's node has the user's calendar scanned for the new earliest. 0; 1002
// when no memory; 1019 when the queue lock stays taken.
KLErr UpdateAlarm(uint32_t clientId, const ObjectId& calendar, const ItemRec& item, int32_t indexHint,
                    bool rescan);
// UpdateAlarm's step in the queue with the item's reminder time `next` known (kNoAlarm:
// none); *changed tells whether the user's node for the item moved or went.
KLErr PlaceAlarm(uint32_t clientId, const ObjectId& calendar, const ItemRec& item, int32_t indexHint,
                   KLSeconds next, bool* changed);
// Removes the user's node for the item. 0 or 1019.
KLErr RemoveAlarm(uint32_t clientId, const ItemRec& item);
// Scans the user's calendar (opened here unless `open` is given) and places its earliest
// reminder; with removeIfNone the user's node goes when none is left. 0, or the codes of the
// open and of UpdateAlarm.
KLErr ScheduleUserAlarm(uint32_t clientId, const ObjectId& calendar, OCB* open, bool removeIfNone);

// ---- The queue's life ----

// Start-up: "AlarmQ" read from the system folder. A failure logs "No Alarm queue" and asks
// for a rebuild, as a start after a crash (recovered) does; otherwise the queue is valid. A
// new post office (newPostOffice) without the file asks for the rebuild without the log, its
// empty queue valid (and saved at a stop) meanwhile.
void AlarmStart(bool recovered, bool newPostOffice = false);
// Whether a rebuild waits, and the rebuild itself: every directory entry's user with a
// calendar scanned ("Rebuild alarms (%#s)" for a user that fails). When `stopping` answers
// true meanwhile the partial queue is dropped and "AlarmQ" deleted; otherwise the queue
// becomes valid. 0 or the first failure of the directory walk.
bool AlarmRebuildWanted();
KLErr RebuildAlarmQueue(bool (*stopping)());
// The periodic save ("Writing Alarm queue" on failure) and the save at the end ("Alarm queue
// not saved"), which empties the queue. An invalid queue is not saved.
KLErr SaveAlarmQueue();
void AlarmStop();
bool AlarmQueueValid();

// SysJobs' pass: fires at most one due reminder, else moves the queue clock to now.
void AlarmTick();
// The console's listing: "Alarm Queue at %s, last alarm %s\n" and one line a node.
void DumpAlarmQueue();
// The trash collection's verification: every mark cleared, then the nodes of `clientId`
// (0: every user) left unverified removed ("Removing alarm: ").
void ClearAlarmMarks();
void RemoveUnmarkedAlarms(uint32_t clientId);

// The queue as it is (tests and the listing); back to a fresh server's state.
std::vector<AlarmNode> AlarmQueueNodes();
KLSeconds AlarmQueueClock();
void ResetAlarmQueue(bool valid);
