/*
 * Keeps the queue of calendar reminders, sorted by time, and fires each one when it falls due.
 * AlarmStart reads the queue from its file, or asks for RebuildAlarmQueue, which walks the
 * directory and schedules the users one by one. A changed item goes through UpdateAlarm to
 * PlaceAlarm, which keeps only the user's earliest reminder. AlarmTick takes a due node off the
 * front, and DispatchAlarm sends it and then searches the same calendar for the user's next. All
 * of them share one AlarmState: its `valid` flag decides whether ticks fire and saves write, and
 * its lock is not reentrant, so functions release it before they call one another.
 */
#include "server/mail/alarmq.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstrlist.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/mail/autoanswer.h"
#include "server/service/formrecord.h"
#include "server/mail/mailstart.h"
#include "server/mail/msgcb.h"
#include "server/service/itemscan.h"
#include "server/service/listings.h"
#include "server/service/objopen.h"
#include "server/service/objupdate.h"
#include "server/session/formfields.h"
#include "server/store/format/objreport.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/trash/objdelete.h"

namespace {

constexpr uint32_t kLockWaitStep = 10;
constexpr int32_t kReminderSender = 2742;  // "Calendar"
constexpr int32_t kReminderList = 1294;
constexpr uint32_t kReminderIcon = 23036;
constexpr uint16_t kFieldLastReminder = 1019;
constexpr uint32_t kRebuildWalkFlags = 0x1045;

// The event fields of a calendar item and where its record keeps them. Field 1019, which
// the reminders stamp themselves, comes first: the map after it is the item's own fields.
const FieldMapEntry kEventMap[] = {
    {kFieldLastReminder, 3, kWireLong, CalendarEvent::kLastReminder, 0},
    {1001, 3, kWireLong, CalendarEvent::kStart, 0},
    {1002, 3, kWireLong, CalendarEvent::kDuration, 0},
    {1007, 2, kWireShort7, CalendarEvent::kRepeatKind, 0},
    {1004, 3, kWireLong, CalendarEvent::kRepeatUntil, 0},
    {1008, 2, kWireShort7, CalendarEvent::kReminderMode, 0},
    {1009, 1, kWireText, CalendarEvent::kLocation, 31},
    {1005, 3, kWireLong, CalendarEvent::kLeadTime, 0},
    {1003, 3, kWireLong, CalendarEvent::kField1003, 0},
    {1010, 2, kWireShort7, CalendarEvent::kDisplayClass, 0},
    {1011, 2, kWireShort7, CalendarEvent::kTaskKind, 0},
    {1012, 2, kWireShort7, CalendarEvent::kCompleted, 0},
    {1018, 3, kWireLong, CalendarEvent::kCompletedAt, 0},
    {1000, 1, kWireText, CalendarEvent::kLabel, 31},
    {0, 0, 0, 0, 0},
};

struct AlarmState {
  std::vector<AlarmNode> nodes;  // sorted by time, at most one a user
  // The time of the last tick that found nothing due. Nodes earlier than this are due, and
  // AlarmTimeOf places nothing before it.
  KLSeconds clock = 0;
  // While this is false AlarmTick does nothing and neither SaveAlarmQueue nor AlarmStop writes the
  // file, so a half-built queue is not saved.
  bool valid = false;
  bool locked = false;
  bool rebuildWanted = false;
  bool trace = false;
};

// Built at the first call, so the order in which static objects are constructed does not matter.
AlarmState& State() {
  static AlarmState state;
  return state;
}

KLSeconds Now() {
  KLSeconds now = 0;
  (void)KLTaskGetDateTime(&now);
  return now;
}

// The queue lock: waited for up to 1800 ticks (only a task can wait; outside one a taken
// lock is refused at once).
KLErr Lock() {
  AlarmState& s = State();
  // The flag is tested again after each sleep, at most 180 of them. A task that already holds the
  // lock would wait out the whole time and get kSrvErrInternal, so no function may call another
  // locking one before Unlock.
  for (uint32_t waited = 0; s.locked; waited += kLockWaitStep) {
    if (waited >= kAlarmLockTicks || KLTaskCurrent() == 0) return kSrvErrInternal;
    KLTaskSleep(kLockWaitStep, 1);
  }
  s.locked = true;
  return 0;
}
void Unlock() { State().locked = false; }

// An item is known by its origin site and uid, not by its index, which is only a hint.
bool SameItem(const AlarmNode& n, const ItemRec& item) {
  return n.itemSite == item.U32(ItemRec::kOriginSite) && n.itemUid == item.U32(ItemRec::kOriginUid);
}

void Trace(const char* what, const AlarmNode& n) {
  if (!State().trace) return;
  unsigned char date[64];
  unsigned char time[64];
  KLDateString(n.time, 0, date);
  KLTimeString(n.time, 0, time);
  KLConsolePrintf("%s%lu item %lu:%lu %#s %#s\n", what, static_cast<uint32_t>(n.clientId),
                  static_cast<uint32_t>(n.itemSite), static_cast<uint32_t>(n.itemUid), date, time);
}

// The fields and their order must match what DecodeAlarmQueue reads, and their sizes must add up
// to kAlarmNodeSize. The leading zero long is skipped on reading.
void PutNode(KLByteWriter* w, const AlarmNode& n) {
  (void)w->U32(0);
  (void)w->U32(n.time);
  (void)w->U32(n.clientId);
  (void)w->I16(n.calendar.volume);
  (void)w->I32(n.calendar.dirId);
  (void)w->Bytes(n.calendar.name, sizeof n.calendar.name);
  (void)w->U16(n.calendar.type);
  (void)w->U32(n.itemSite);
  (void)w->U32(n.itemUid);
  (void)w->U32(n.indexHint);
  (void)w->U32(n.verified);
}

// A new node goes in front of nodes with the same time: 200 put into 100, 200, 300 lands at index
// 1. False when memory runs out.
bool InsertSorted(std::vector<AlarmNode>* nodes, const AlarmNode& n) {
  // After the last node earlier than the new time.
  auto at = std::find_if(nodes->begin(), nodes->end(), [&](const AlarmNode& o) { return o.time >= n.time; });
  try {
    nodes->insert(at, n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

KLErr OpenCalendar(const ObjectId& calendar, OCB** out) {
  int32_t e = ObjOpen(calendar, out, kAccessReadWrite, false, 0);
  // RebuildAlarmQueue passes over kSrvErrNotFound without logging, so a user whose calendar is
  // gone makes no noise there.
  if (e == kKLErrFileNotFound) e = kSrvErrNotFound;
  return e;
}

// The item of the node in the open calendar: at the hint when it is still there, else
// searched. 0 with the index, or 1081.
KLErr FindAlarmItem(OCB* folder, const AlarmNode& n, int32_t* index, ItemRec* item) {
  const auto records = static_cast<int32_t>(OFRDirHeader(*folder->ofr).records());
  const auto hint = static_cast<int32_t>(n.indexHint);
  // Reads into the caller's `item`, so after a match it already holds the found record; without
  // one it holds whatever was read last. Deleted and purged records do not match even with the
  // right identity.
  auto matches = [&](int32_t i) {
    return ReadItemAt(folder, i, item) == 0 && (item->flags() & (kItemDeleted | kItemPurged)) == 0 &&
           SameItem(n, *item);
  };
  // The hint comes from the queue file or from an earlier scan, so it is checked against the
  // present record count before it is used.
  if (hint >= 0 && hint < records && matches(hint)) {
    *index = hint;
    return 0;
  }
  for (int32_t i = 0; i < records; ++i) {
    if (matches(i)) {
      *index = i;
      return 0;
    }
  }
  return kSrvErrNotFound;
}

bool UserLoggedIn(uint32_t clientId) {
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    const SessionRec* s = SessionTable.records[i];
    if (s != nullptr && SessionLoggedIn(*s) && s->userId == clientId) return true;
  }
  return false;
}

// Field 1019 of the item's event = the reminder's time, so the same reminder is not placed
// again.
KLErr StampAlarmTime(const ItemRec& item, KLSeconds time) {
  ObjectId id{};
  ObjSpecToObjectId(item.location(), item.type(), &id);
  OCB* doc = nullptr;
  int32_t e = ObjOpen(id, &doc, kAccessReadWrite, false, 0);
  if (e == 0) {
    // A field value as it goes on the wire: a two-byte type, then the time with its high byte
    // first. A time of 0x01020304 gives 0, kWireLong, 1, 2, 3, 4.
    const uint8_t value[6] = {0, static_cast<uint8_t>(kWireLong), static_cast<uint8_t>(time >> 24),
                              static_cast<uint8_t>(time >> 16), static_cast<uint8_t>(time >> 8),
                              static_cast<uint8_t>(time)};
    e = PutDocField(doc, kFieldLastReminder, 0, sizeof value, 0, kFieldReplace, value);
    // The document is closed even when the write failed; the close's own error counts only if
    // nothing went wrong before it.
    const KLErr closed = ItemsCloseBlock(&doc);
    if (e == 0 && !closed.ok()) e = closed.code();
  }
  if (e != 0) LogError("StampAlarmTime", e);
  return e;
}

// The reminder message to a user who is away: "%#s at %s" from "Calendar", with the event's
// subject, label, time and place.
KLErr SendReminderMail(const AlarmNode& n, const ItemRec& item, const CalendarEvent& event) {
  int32_t count = 0;
  CR record;
  int32_t e = ODFindByCID(n.clientId, &count, &record);
  if (e != 0) return e;
  // Both no match and several matches are refused, so a reminder is not sent to a guessed user.
  if (count != 1) return kSrvErrNoSuchUser;
  NameID user;
  NameIDFromCR(record, &user);
  // The node holds the time of the reminder, the message names the time of the event. This adds
  // back the lead that AlarmTimeOf took off: a reminder at 9:45 with a lead of 900 seconds
  // announces 10:00.
  const KLSeconds at = n.time + event.U32(CalendarEvent::kLeadTime);
  char when[128];
  unsigned char date[64];
  unsigned char time[64];
  KLDateString(at, 0, date);
  KLTimeString(at, 0, time);
  std::snprintf(when, sizeof when, "%.*s %.*s", date[0], reinterpret_cast<const char*>(date + 1), time[0],
                reinterpret_cast<const char*>(time + 1));
  unsigned char subject[ItemRec::kSubjectField] = {};
  item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, subject);
  unsigned char format[256];
  if (KLGetIndString(format, kReminderList, 1) == 0) format[0] = 0;
  char title[256];
  // The text starts at index 1, so its terminator belongs at length + 1. The cap keeps that inside
  // the 256 bytes; a text of the full 255 characters loses its last one.
  format[std::min<size_t>(size_t{format[0]} + 1, sizeof format - 1)] = 0;
  (void)FormatPStr(title, sizeof title, KLRuntimeFormat(reinterpret_cast<const char*>(format + 1)), subject, when);
  unsigned char subjectText[82];
  // One length byte and at most 81 characters fill the 82-byte subject; a longer title is cut.
  const size_t n81 = std::min<size_t>(std::strlen(title), 81);
  subjectText[0] = static_cast<unsigned char>(n81);
  std::memcpy(subjectText + 1, title, n81);
  uint32_t uid = 0;
  (void)GetNextUID(&uid);
  MsgCB b;
  InitMsgCB(&b, user, nullptr, nullptr, SystemSenderName(kReminderSender), subjectText, ServerSiteId(), uid,
            kReminderIcon);
  unsigned char body[256];
  if (KLGetIndString(body, kReminderList, 2) == 0) body[0] = 0;
  body[std::min<size_t>(size_t{body[0]} + 1, sizeof body - 1)] = 0;
  unsigned char label[CalendarEvent::kTextField];
  unsigned char place[CalendarEvent::kTextField];
  event.GetPStr(CalendarEvent::kLabel, CalendarEvent::kTextField, label);
  event.GetPStr(CalendarEvent::kLocation, CalendarEvent::kTextField, place);
  // The reminder list's text is the server's own resource, not outside data.
  e = MsgPrintf(&b, KLRuntimeFormat(reinterpret_cast<const char*>(body + 1)), subject, label, when, place);
  if (e != 0) return e;
  return SaveAndQueueMsg(&b);
}

// Fires one reminder (its node already out of the queue).
void DispatchAlarm(const AlarmNode& n) {
  Trace("Dispatch alarm: ", n);
  OCB* folder = nullptr;
  // Opened once and used both for finding the item and for scheduling the next reminder below.
  int32_t e = OpenCalendar(n.calendar, &folder);
  int32_t index = -1;
  ItemRec item;
  if (e == 0) {
    e = FindAlarmItem(folder, n, &index, &item);
    if (e != 0) LogError("FindAlarm", e);
  }
  if (e == 0) {
    if (UserLoggedIn(n.clientId)) {
      // The event's layout: the item's index at 0, four zero bytes, the calendar's id at 8, and
      // the item record right after the id.
      uint8_t payload[kSessionEventPayload] = {};
      const auto i = static_cast<uint32_t>(index);
      std::memcpy(payload, &i, sizeof i);
      std::memcpy(payload + 8, &n.calendar, sizeof(ObjectId));
      std::memcpy(payload + 8 + sizeof(ObjectId), item.bytes(), kItemRecMax);
      PostEventToSessions(kEventCalendarReminder, payload, n.clientId, true);
    } else {
      // The listing record alone is not enough for the mail, which also needs the label, the place
      // and the lead time from the item's own document.
      CalendarEvent event;
      e = ReadCalendarEvent(item, &event);
      if (e == 0) e = SendReminderMail(n, item, event);
    }
    // Stamped even when the mail could not be sent; the first error is the one kept for the
    // report.
    const int32_t stamped = StampAlarmTime(item, n.time);
    if (e == 0) e = stamped;
  }
  // Runs even when the item was not found, so one vanished item does not end the user's other
  // reminders. Nothing needs removing when no reminder is left, because AlarmTick has already
  // taken the user's node out.
  const int32_t next = folder != nullptr ? ScheduleUserAlarm(n.clientId, n.calendar, folder, false) : KLErr(kNoErr);
  if (e == 0) e = next;
  if (folder != nullptr) (void)ItemsCloseBlock(&folder);
  if (e != 0) ReportBadFID(n.calendar, "Bad Calendar", e);
}

}  // namespace

// Puts the event's repeat and to-do fields into the form NextOccurrence takes. The 16-bit fields
// are cut to their low byte.
CalendarRec CalendarEvent::Rule() const {
  CalendarRec r{};
  r.start = U32(kStart);
  r.duration = U32(kDuration);
  r.repeatKind = static_cast<uint8_t>(U16(kRepeatKind));
  r.entryClass = static_cast<uint8_t>(U16(kDisplayClass));
  r.repeatUntil = U32(kRepeatUntil);
  r.isToDo = static_cast<uint8_t>(U16(kTaskKind));
  r.toDoStatus = static_cast<uint8_t>(U16(kCompleted));
  r.completedAt = U32(kCompletedAt);
  return r;
}

// Little-endian: node count, node size, clock, zeros up to kAlarmHeaderSize, then the nodes in
// queue order. The node size is stored so that a reader can refuse a file laid out differently.
std::vector<uint8_t> EncodeAlarmQueue(const std::vector<AlarmNode>& nodes, KLSeconds clock) {
  std::vector<uint8_t> out;
  out.reserve(kAlarmHeaderSize + nodes.size() * kAlarmNodeSize);
  KLByteWriter w(&out, KLByteOrder::kLittle);
  (void)w.U32(static_cast<uint32_t>(nodes.size()));
  (void)w.U32(kAlarmNodeSize);
  (void)w.U32(clock);
  (void)w.Zeros(kAlarmHeaderSize - 12);
  for (const AlarmNode& n : nodes) PutNode(&w, n);
  return out;
}

// Fills `nodes` only when the whole file decodes; on an error it is left empty and the clock 0.
// Fewer than 12 bytes count as an empty queue, not as an error.
KLErr DecodeAlarmQueue(const uint8_t* bytes, size_t size, std::vector<AlarmNode>* nodes, KLSeconds* clock) {
  nodes->clear();
  *clock = 0;
  if (size < 12) return 0;
  KLByteReader in(bytes, size, KLByteOrder::kLittle);
  const uint32_t count = in.U32();
  const uint32_t nodeSize = in.U32();
  const KLSeconds stamp = in.U32();
  // The count is limited before it sizes anything, so a damaged header cannot ask for a huge
  // reserve.
  if (nodeSize != kAlarmNodeSize || count > kAlarmMaxNodes) return kKLErrInvalidData;
  // A file cut short is told apart from a damaged one, and AlarmQueueIO logs it as incomplete.
  if (size < kAlarmHeaderSize + size_t{count} * kAlarmNodeSize) return kKLErrEndOfFile;
  std::vector<AlarmNode> read;
  try {
    read.reserve(count);
  } catch (const std::bad_alloc&) {
    return kSrvErrNoMemory;
  }
  KLByteReader at(bytes + kAlarmHeaderSize, size - kAlarmHeaderSize, KLByteOrder::kLittle);
  for (uint32_t i = 0; i < count; ++i) {
    AlarmNode n;
    (void)at.U32();
    n.time = at.U32();
    n.clientId = at.U32();
    n.calendar.volume = at.I16();
    n.calendar.dirId = at.I32();
    (void)at.Bytes(n.calendar.name, sizeof n.calendar.name);
    n.calendar.type = at.U16();
    n.itemSite = at.U32();
    n.itemUid = at.U32();
    n.indexHint = at.U32();
    n.verified = at.U32();
    if (!at.ok()) return kKLErrEndOfFile;
    read.push_back(n);
  }
  // The queue keeps its order by time whatever the file held.
  std::stable_sort(read.begin(), read.end(), [](const AlarmNode& a, const AlarmNode& b) { return a.time < b.time; });
  nodes->swap(read);
  *clock = stamp;
  return 0;
}

KLErr AlarmQueueIO(int16_t volRef, int32_t dirId, bool read, bool drop) {
  // Held over the whole file access, so that tasks which take the lock cannot change the nodes
  // while they are read or written.
  int32_t e = Lock();
  if (e != 0) return e;
  AlarmState& s = State();
  if (read) {
    // The first read fetches just the header, to learn how many nodes follow; the second reads
    // header and nodes together into a buffer of the right size.
    std::vector<uint8_t> bytes(kAlarmHeaderSize);
    uint32_t got = 0;
    e = ReadServerFile(volRef, dirId, kAlarmFileName, bytes.data(), static_cast<uint32_t>(bytes.size()), &got).code();
    if (e == 0 && got >= 12) {
      // The count is little-endian: bytes 5, 1, 0, 0 make 261.
      const uint32_t count = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
      // A larger count skips the second read, and the decoder then refuses the header with
      // kKLErrInvalidData.
      if (count <= kAlarmMaxNodes) {
        // One byte more than the nodes need tells nothing; the decoder checks what came.
        bytes.resize(kAlarmHeaderSize + size_t{count} * kAlarmNodeSize);
        e = ReadServerFile(volRef, dirId, kAlarmFileName, bytes.data(), static_cast<uint32_t>(bytes.size()), &got)
                .code();
      }
    }
    // Decoded into a local list, so a failed read leaves the present queue as it was.
    std::vector<AlarmNode> nodes;
    KLSeconds clock = 0;
    if (e == 0) e = DecodeAlarmQueue(bytes.data(), got, &nodes, &clock);
    if (e == kKLErrEndOfFile) LogMessage("Alarm Q incomplete");
    if (e == 0) {
      if (gStoreDebugLevel > 4) LogPrintf("Alarm Q has %d entries\n", static_cast<int>(nodes.size()));
      s.nodes.swap(nodes);
      // A file without a clock starts from the present time. With 0 no node would be due until a
      // tick had set the clock.
      s.clock = clock != 0 ? clock : Now();
    }
  } else {
    const std::vector<uint8_t> bytes = EncodeAlarmQueue(s.nodes, s.clock);
    if (gStoreDebugLevel > 4) LogPrintf("Alarm Q has %ld entries\n", static_cast<int32_t>(s.nodes.size()));
    e = WriteServerFile(volRef, dirId, kAlarmFileName, bytes.data(), static_cast<uint32_t>(bytes.size()), false).code();
    // The memory is given back even when the write failed.
    if (drop) std::vector<AlarmNode>().swap(s.nodes);
  }
  Unlock();
  return e;
}

KLErr DeleteAlarmFile(int16_t volRef, int32_t dirId) {
  const int32_t e = DeleteServerFile(volRef, dirId, kAlarmFileName).code();
  // A file that is already gone counts as deleted.
  return e == kKLErrFileNotFound ? 0 : e;
}

const FieldMapEntry* CalendarFieldMap() { return kEventMap + 1; }

KLErr ReadEventFields(OCB* doc, CalendarEvent* out) {
  *out = CalendarEvent{};
  return ReadFormRecord(doc, kEventMap, out->bytes(), kCalendarEventSize);
}

// Opens the item's document just for this read and closes it again, so it costs a disk access for
// each item.
KLErr ReadCalendarEvent(const ItemRec& item, CalendarEvent* out) {
  *out = CalendarEvent{};
  ObjectId id{};
  ObjSpecToObjectId(item.location(), item.type(), &id);
  OCB* doc = nullptr;
  int32_t e = ObjOpen(id, &doc, kAccessRead, false, 0);
  if (e != 0) return e;
  e = ReadEventFields(doc, out);
  (void)ItemsCloseBlock(&doc);
  return e;
}

// Looks for the first occurrence at or after now plus the lead, then takes the lead off again.
// With now 1000 and a lead of 600 the search starts at 1600; an occurrence at 2000 gives a
// reminder at 1400. Searching from plain now could find an occurrence whose reminder time has
// already passed.
KLSeconds AlarmTimeOf(uint32_t clientId, const ItemRec& item, const CalendarEvent& event, KLSeconds now,
                      KLSeconds clock) {
  const uint16_t mode = event.U16(CalendarEvent::kReminderMode);
  if (mode == 0) return kNoAlarm;
  // In mode 1 only the item's owner is reminded; other nonzero modes remind whichever user is
  // being scheduled.
  if (mode == 1 && item.U32(ItemRec::kOwnerId) != clientId) return kNoAlarm;
  const CalendarRec rule = event.Rule();
  if (rule.repeatKind > kRepeatMonthlyWeekday) return kNoAlarm;
  const uint32_t lead = event.U32(CalendarEvent::kLeadTime);
  // Added in 64 bits, because the sum of two 32-bit values can wrap to an early date. A sum that
  // reaches kNoOccurrence is refused before it is narrowed.
  const uint64_t from = uint64_t{now} + lead;
  if (from >= kNoOccurrence) return kNoAlarm;
  KLDateTimeRec fromDate;
  KLSecondsToDate(static_cast<KLSeconds>(from), &fromDate);
  const KLSeconds occurrence = NextOccurrence(rule, static_cast<KLSeconds>(from), fromDate);
  // An occurrence smaller than the lead would wrap below zero in the subtraction.
  if (occurrence == kNoOccurrence || occurrence < lead) return kNoAlarm;
  const KLSeconds time = occurrence - lead;
  if (event.U32(CalendarEvent::kLastReminder) == clock || time < clock) return kNoAlarm;
  return time;
}

KLSeconds NextAlarmTime(uint32_t clientId, const ItemRec& item, KLSeconds now) {
  CalendarEvent event;
  // An event that cannot be read counts as having no reminder, so one bad item does not stop the
  // scan of a calendar.
  if (ReadCalendarEvent(item, &event) != 0) return kNoAlarm;
  return AlarmTimeOf(clientId, item, event, now, State().clock);
}

// Sets *changedOut when the user's node for this very item was taken out, because another item may
// now come first. Say item A stood at 1000, moves to 3000, and item B is due at 2000: A is put
// back at 3000 and the caller is told to rescan, which finds B and replaces A.
KLErr PlaceAlarm(uint32_t clientId, const ObjectId& calendar, const ItemRec& item, int32_t indexHint,
                   KLSeconds next, bool* changedOut) {
  *changedOut = false;
  int32_t e = Lock();
  if (e != 0) return e;
  AlarmState& s = State();
  bool changed = false;
  bool ownRemoved = false;
  auto mine = std::find_if(s.nodes.begin(), s.nodes.end(), [&](const AlarmNode& n) { return n.clientId == clientId; });
  if (mine != s.nodes.end()) {
    if (SameItem(*mine, item)) {
      if (mine->time == next) {
        Trace("Verified alarm: ", *mine);
        // Marks the node as confirmed, which keeps RemoveUnmarkedAlarms from dropping it.
        mine->verified = 1;
        Unlock();
        return 0;
      }
      s.nodes.erase(mine);
      changed = true;
      // `mine` is no longer valid after the erase, so this flag carries the fact on to the trace
      // below.
      ownRemoved = true;
    } else if (mine->time < next) {
      // The user's earliest reminder is another item's.
      Unlock();
      return 0;
    } else {
      // The other item's reminder is not earlier than this one, so it gives way; on equal times
      // the item now being placed wins. Erasing before the insert keeps the user to one node.
      s.nodes.erase(mine);
    }
  }
  if (next == kNoAlarm) {
    if (ownRemoved && s.trace) KLConsolePrintf("Deleting alarm: %lu\n", static_cast<uint32_t>(clientId));
  } else {
    AlarmNode n;
    n.time = next;
    n.clientId = clientId;
    n.calendar = calendar;
    n.itemSite = item.U32(ItemRec::kOriginSite);
    n.itemUid = item.U32(ItemRec::kOriginUid);
    n.indexHint = static_cast<uint32_t>(indexHint);
    n.verified = 1;
    Trace(ownRemoved ? "Updating alarm: " : "Adding alarm: ", n);
    if (!InsertSorted(&s.nodes, n)) e = kSrvErrNoMemory;
  }
  Unlock();
  *changedOut = changed;
  return e;
}

// The event is read from disk before PlaceAlarm takes the lock, so the lock is not held over that
// read. ScheduleUserAlarm calls back here with `rescan` false, which ends the recursion after one
// round.
KLErr UpdateAlarm(uint32_t clientId, const ObjectId& calendar, const ItemRec& item, int32_t indexHint,
                    bool rescan) {
  bool changed = false;
  int32_t e = PlaceAlarm(clientId, calendar, item, indexHint, NextAlarmTime(clientId, item, Now()), &changed);
  if (e == 0 && changed && rescan) e = ScheduleUserAlarm(clientId, calendar, nullptr, true);
  return e;
}

// Takes the node out only if it stands for this item. The user's next reminder is not looked for
// here; ScheduleUserAlarm does that.
KLErr RemoveAlarm(uint32_t clientId, const ItemRec& item) {
  const int32_t e = Lock();
  if (e != 0) return e;
  std::vector<AlarmNode>& nodes = State().nodes;
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                             [&](const AlarmNode& n) { return n.clientId == clientId && SameItem(n, item); }),
              nodes.end());
  Unlock();
  return 0;
}

// Finds the user's earliest reminder by reading the event of each live item, then places it. A
// calendar handed in as `open` stays open for the caller; one opened here is closed before the
// queue is touched.
KLErr ScheduleUserAlarm(uint32_t clientId, const ObjectId& calendar, OCB* open, bool removeIfNone) {
  OCB* folder = open;
  int32_t e = folder == nullptr ? OpenCalendar(calendar, &folder) : KLErr(0);
  if (e != 0) return e;
  // Taken once, so that all items are measured against the same moment.
  const KLSeconds now = Now();
  KLSeconds best = kNoAlarm;
  ItemRec bestItem;
  int32_t bestIndex = -1;
  const auto records = static_cast<int32_t>(OFRDirHeader(*folder->ofr).records());
  for (int32_t i = 0; i < records; ++i) {
    ItemRec item;
    if (ReadItemAt(folder, i, &item) != 0 || (item.flags() & (kItemDeleted | kItemPurged)) != 0) continue;
    const KLSeconds t = NextAlarmTime(clientId, item, now);
    // Strictly less, so the first of several items with equal times wins, and an item with
    // kNoAlarm is not chosen.
    if (t < best) {
      best = t;
      bestItem = item;
      bestIndex = i;
    }
  }
  if (folder != open) (void)ItemsCloseBlock(&folder);
  if (bestIndex < 0) {
    // A caller that has already removed the user's node passes false and saves taking the lock.
    if (!removeIfNone) return 0;
    e = Lock();
    if (e != 0) return e;
    std::vector<AlarmNode>& nodes = State().nodes;
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [&](const AlarmNode& n) { return n.clientId == clientId; }),
                nodes.end());
    Unlock();
    return 0;
  }
  return UpdateAlarm(clientId, calendar, bestItem, bestIndex, false);
}

void AlarmStart(bool recovered, bool newPostOffice) {
  AlarmState& s = State();
  s.valid = false;
  s.rebuildWanted = false;
  int16_t volRef = 0;
  int32_t dirId = 0;
  int32_t e = MailSystemFolder(&volRef, &dirId, nullptr, 0);
  if (e == 0) e = AlarmQueueIO(volRef, dirId, true, false);
  // A new post office has saved no queue yet: that is no fault to log, though the queue is
  // still built from the calendars as for a missing one. Empty, it is whole meanwhile, so a
  // stop before the rebuild ran still saves it.
  const bool neverSaved = e == kKLErrFileNotFound && newPostOffice;
  if (e != 0) {
    if (!neverSaved) LogError("No Alarm queue", e);
    s.rebuildWanted = true;
  }
  // After a recovery the calendars may differ from the saved queue, so it is built again even
  // though the file was read.
  if (recovered) s.rebuildWanted = true;
  // Normally the queue is either usable or waiting for a rebuild. The one case that is both is a
  // post office that never saved a queue and was not recovered: its empty queue already ticks and
  // can be saved.
  s.valid = !s.rebuildWanted || (neverSaved && !recovered);
}

bool AlarmRebuildWanted() { return State().rebuildWanted; }

KLErr RebuildAlarmQueue(bool (*stopping)()) {
  AlarmState& s = State();
  s.rebuildWanted = false;
  // The walk lets other tasks run, so until it is complete no tick may fire from the partial queue
  // and no save may write it.
  s.valid = false;
  LogMessage("Rebuilding calendar reminder queue...");
  {
    // Locked only while clearing. ScheduleUserAlarm takes the lock itself for each user and would
    // time out if it were still held here.
    const int32_t e = Lock();
    if (e != 0) {
      s.rebuildWanted = true;
      return e;
    }
    s.nodes.clear();
    // Reminders whose time is already past are not placed, so a rebuild does not send old ones.
    s.clock = Now();
    Unlock();
  }
  RetrievalState state;
  ODClearCR(&state);
  CR record;
  int32_t count = 0;
  int32_t e = ODFindCR(&count, &record, &state, kRebuildWalkFlags);
  bool interrupted = false;
  while (e == 0 && count != 0) {
    NameID user;
    NameIDFromCR(record, &user);
    UserProfileRef* profile = nullptr;
    int32_t r = GetUserProfile(user.I16(NameID::kVolume), static_cast<uint32_t>(user.I32(NameID::kDirId)), &profile);
    if (r == 0) {
      // A directory of 0 means that the user has no calendar.
      if (profile->profile.calendarDir() != 0) {
        const ObjectId calendar =
            FolderInfoId(profile->profile.calendarVolume(), profile->profile.calendarDir(), kObjConference);
        r = ScheduleUserAlarm(user.U32(NameID::kId), calendar, nullptr, false);
      }
      (void)ReleaseUserProfile(&profile);
    }
    if (r != 0 && r != kSrvErrNotFound) LogErrorF("Rebuild alarms (%#s)", record.lastName(), r);
    if (KLTaskCurrent() != 0) KLTaskYield();
    if (stopping != nullptr && stopping()) {
      interrupted = true;
      break;
    }
    // A count of 2 says that more records follow; with 1 this was the last.
    if (count != 2) break;
    e = ODFindEntry(&state, &count, &record);
  }
  // A walk left before its end, or stopped by an error, has to give up its retrieval state itself.
  if (interrupted || e != 0) ODEndRetrieval(&state);
  if (interrupted) {
    LogMessage("Rebuild of calendar reminder queue interrupted -- deleting partial queue.");
    // The reset leaves the queue invalid, so AlarmStop will not save it. With the file deleted
    // too, the next AlarmStart finds none and asks for a full rebuild instead of taking a partial
    // queue for a whole one.
    ResetAlarmQueue(false);
    int16_t volRef = 0;
    int32_t dirId = 0;
    if (MailSystemFolder(&volRef, &dirId, nullptr, 0) == 0) (void)DeleteAlarmFile(volRef, dirId);
    return 0;
  }
  if (e != 0) {
    LogError("Rebuild alarms", e);
    return e;
  }
  LogMessage("Rebuild of calendar reminder queue complete.");
  s.valid = true;
  return 0;
}

KLErr SaveAlarmQueue() {
  // An invalid queue is not an error: nothing is written and the file on disk stays as it is.
  if (!State().valid) return 0;
  int16_t volRef = 0;
  int32_t dirId = 0;
  int32_t e = MailSystemFolder(&volRef, &dirId, nullptr, 0);
  if (e == 0) e = AlarmQueueIO(volRef, dirId, false, false);
  if (e != 0) LogError("Writing Alarm queue", e);
  return e;
}

void AlarmStop() {
  if (State().valid) {
    int16_t volRef = 0;
    int32_t dirId = 0;
    int32_t e = MailSystemFolder(&volRef, &dirId, nullptr, 0);
    // The last argument frees the nodes once they are written, as the queue is not needed after
    // this.
    if (e == 0) e = AlarmQueueIO(volRef, dirId, false, true);
    if (e != 0) LogError("Alarm queue not saved", e);
  }
  ResetAlarmQueue(false);
}

bool AlarmQueueValid() { return State().valid; }

// Fires at most one reminder a call and leaves the clock alone while any are due, so a backlog
// drains over several ticks. With the clock at 1000 and a node at 1005, a tick at 1010 only moves
// the clock to 1010, and the next tick fires the node.
void AlarmTick() {
  AlarmState& s = State();
  if (!s.valid || s.locked) return;
  if (!s.nodes.empty() && s.nodes.front().time < s.clock) {
    // Copied and erased before the dispatch, which puts the user's next reminder into the same
    // list and would otherwise find the old node there.
    const AlarmNode n = s.nodes.front();
    s.nodes.erase(s.nodes.begin());
    DispatchAlarm(n);
    return;
  }
  s.clock = Now();
}

void DumpAlarmQueue() {
  const AlarmState& s = State();
  char clock[64];
  char now[64];
  KLDateStringC(s.clock, 0, clock);
  KLDateStringC(Now(), 0, now);
  KLConsolePrintf("Alarm Queue at %s, last alarm %s\n", now, clock);
  for (const AlarmNode& n : s.nodes) {
    unsigned char date[64];
    unsigned char time[64];
    KLDateString(n.time, 0, date);
    KLTimeString(n.time, 0, time);
    KLConsolePrintf("  %lu %#s %#s item %lu:%lu\n", static_cast<uint32_t>(n.clientId), date, time,
                    static_cast<uint32_t>(n.itemSite), static_cast<uint32_t>(n.itemUid));
  }
}

// The first step of a check of the queue: clear the marks, let PlaceAlarm mark the nodes it
// confirms or adds, then call RemoveUnmarkedAlarms. Without this step stale nodes would keep their
// old marks and stay.
void ClearAlarmMarks() {
  for (AlarmNode& n : State().nodes) n.verified = 0;
}

// A clientId of 0 covers the nodes of all users.
void RemoveUnmarkedAlarms(uint32_t clientId) {
  std::vector<AlarmNode>& nodes = State().nodes;
  for (auto it = nodes.begin(); it != nodes.end();) {
    if (it->verified == 0 && (clientId == 0 || it->clientId == clientId)) {
      Trace("Removing alarm: ", *it);
      // The erase returns the node after the removed one, so the loop must not step forward here
      // as well.
      it = nodes.erase(it);
    } else {
      ++it;
    }
  }
}

// Returns a copy, so the caller can walk it while the queue changes.
std::vector<AlarmNode> AlarmQueueNodes() { return State().nodes; }
KLSeconds AlarmQueueClock() { return State().clock; }

void ResetAlarmQueue(bool valid) {
  AlarmState& s = State();
  // Swapping with an empty vector gives the memory back, which clear() would not.
  std::vector<AlarmNode>().swap(s.nodes);
  s.clock = 0;
  s.valid = valid;
  s.locked = false;
  s.rebuildWanted = false;
}
