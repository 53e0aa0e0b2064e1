/*
 * Carries out what follows when a calendar item is changed, deleted, answered, listed or created.
 * Most paths start from an item record, turn its location into an object id, open the event's
 * object for reading and close that block again before returning. Event fields travel as a
 * CalendarEvent, and PackCalendarListFields turns them into tagged form fields for both folder
 * listings and memory forms. Answers run from the history entry to the reply message, which is
 * queued for delivery. CurrentSession is shared by many of these steps and may be null: some then
 * act with user id 0, while those that need a client or a user's calendar refuse.
 */
#include "server/mail/calendar.h"

#include <algorithm>
#include <cstring>

#include "runtime/klrecurrence.h"
#include "runtime/klstrlist.h"
#include "server/directory/odfind.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/mail/alarmq.h"
#include "server/mail/delivery.h"
#include "server/mail/msgcb.h"
#include "server/mail/mtaqueue.h"
#include "server/service/derived.h"
#include "server/service/docparts.h"
#include "server/service/formobject.h"
#include "server/service/itemscan.h"
#include "server/service/memforms.h"
#include "server/service/objupdate.h"
#include "server/service/listings.h"
#include "server/service/namelists.h"
#include "server/service/objopen.h"
#include "server/service/wellknown.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "protocol/qvp_accessrights.h"
#include "server/store/format/itemflags.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/volumes/voltable.h"

namespace {

constexpr int32_t kPrefixList = 1090;
// The icons of the answers to an invitation.
constexpr uint32_t kIconAccepted = 23037, kIconDeclined = 23038;
constexpr uint16_t kFieldAskToRespond = 1017;
constexpr uint8_t kGatewayNameType = 4;
constexpr uint8_t kMailListKind = 12;

// An ObjectId's dirId is cast to unsigned here because profiles hand out their folder ids as
// uint32_t.
bool SameFolder(const ObjectId& id, int16_t volume, uint32_t dirId) {
  return id.volume == volume && static_cast<uint32_t>(id.dirId) == dirId;
}

// Whether `calendar` is the calendar folder of the user with client id `ownerId`.
bool IsOwnersCalendar(const ObjectId& calendar, uint32_t ownerId) {
  int32_t count = 0;
  CR record;
  // The id must match exactly one directory record. With none or several the owner is not settled,
  // and the answer is false, so no reminder is placed.
  if (ODFindByCID(ownerId, &count, &record) != 0 || count != 1) return false;
  UserProfileRef* profile = nullptr;
  if (GetUserProfile(static_cast<int16_t>(record.U16(CR::kVolume)), record.U32(CR::kDirId), &profile) != 0) return false;
  // A calendarDir of 0 means the user has no calendar yet, so it must not count as a match. The
  // result is worked out before the profile reference is released, because it reads through that
  // reference.
  const bool same = profile->profile.calendarDir() != 0 &&
                    SameFolder(calendar, profile->profile.calendarVolume(), profile->profile.calendarDir());
  (void)ReleaseUserProfile(&profile);
  return same;
}

// The event's participants hear of the change: an update (or an Unsend) of the event queued
// when it names anybody.
KLErr DistributeChange(const ItemRec& item, bool deleting) {
  // Reads the name counts from the event's object and closes it before queueing; the submission
  // carries the object's id, not the open block.
  ObjectId id{};
  ObjSpecToObjectId(item.location(), item.type(), &id);
  OCB* event = nullptr;
  int32_t e = ObjOpen(id, &event, kAccessRead, false, 0);
  if (e != 0) return e;
  const DocHeader h = OFRDocHeader(*event->ofr);
  const bool named = DocNameCount(h, 4) != 0 || DocNameCount(h, 5) != 0 || DocNameCount(h, 14) != 0;
  (void)ItemsCloseBlock(&event);
  // An event that names nobody counts as success and queues nothing.
  if (!named) return 0;
  MTASubmission s;
  s.item = id;
  s.iconId = item.I16(ItemRec::kIconId);
  s.submitTime = KLTaskGetDateTime(nullptr);
  s.action = deleting ? kMTAUnsend : kMTAUpdate;
  s.itemWord = item.U32(ItemRec::kExpiry);
  // Bits 5 to 7 of the item flags hold the priority: flags of 0x40 give 0x40 >> 5 = 2, which
  // MapMsgPriority turns into the queue's priority.
  s.priority = MapMsgPriority((item.flags() >> 5) & 7);
  s.senderId = CurrentSession != nullptr ? CurrentSession->userId : 0;
  return SubmitToQueue(s);
}

// The current session's user as a name record (kind 9, no id, outside a session).
NameID CurrentUserName() {
  NameID n;
  if (CurrentSession == nullptr) return n;
  CR record;
  std::memcpy(record.bytes(), CurrentSession->user, kCRSize);
  NameIDFromCR(record, &n);
  return n;
}

}  // namespace

// The reminder and the distribution are independent steps. The code returned is the distribution's
// alone; a reminder failure appears only in the log.
KLErr UpdateCalendarItemAlarm(OCB* calendar, const ItemRec& item, bool deleting) {
  if ((item.flags() & kItemOutgoing) == 0) return 0;
  if (CurrentSession != nullptr && CurrentSession->user[CR::kNameType] == kGatewayNameType) return 0;
  // A deletion skips this test, since its item may already carry the deleted flag when it gets
  // here.
  if (!deleting && (item.flags() & (kItemDeleted | kItemPurged)) != 0) return 0;
  const uint32_t owner = item.U32(ItemRec::kOwnerId);
  int32_t a = 0;
  if (deleting) {
    // Removal needs only the owner and the item, so when deleting, `calendar` may be null and need
    // not be the owner's own.
    a = RemoveAlarm(owner, item);
  } else if (calendar != nullptr && calendar->ofr != nullptr && IsOwnersCalendar(calendar->ofr->id, owner)) {
    // The owner's reminder follows the item only in the owner's own calendar.
    a = UpdateAlarm(owner, calendar->ofr->id, item, 0, true);
  }
  // A reminder that failed must not keep the participants from hearing of the change, so control
  // goes on.
  if (a != 0) LogError("Update alarm Q", a);
  return DistributeChange(item, deleting);
}

KLErr UpdateCalendarItemByRef(const ObjSpec& where, const ItemRec& item, bool deleting) {
  OCB* calendar = nullptr;
  const int32_t e = ObjOpen(FolderInfoId(where.volume, static_cast<uint32_t>(where.dirId), kObjConference), &calendar,
                            kAccessRead, false, 0);
  // If the container cannot be opened, neither the reminder nor the participants are touched, even
  // for a deletion.
  if (e != 0) return e;
  const int32_t r = UpdateCalendarItemAlarm(calendar, item, deleting);
  (void)ItemsCloseBlock(&calendar);
  return r;
}

// Checks the name at `index` first, takes it off the list next and deletes the delivered copy
// last. Delivery works from the copy in `listed`, because after the removal `index` no longer
// leads to that name.
KLErr DeleteParticipant(OCB* event, const NameID& name, int32_t index) {
  if (name.U8(NameID::kKind) == kMailListKind) {
    LogError("delete mail list participant", kSrvErrNotImplemented);
    return kSrvErrNotImplemented;
  }
  NameID listed;
  int32_t e = GetDocName(event, 4, static_cast<uint32_t>(index), &listed);
  if (e != 0) return e;
  // Guards against an index that no longer fits the caller's name, for example after the list has
  // changed. Without it another participant would be removed.
  if (listed.U32(NameID::kId) != name.U32(NameID::kId)) return kSrvErrAccessDenied;
  e = StuffName(event, 4, index, listed.bytes(), kNameDelete);
  if (e != 0) return e;
  // A participant known by an extended name lives at another site: it hears of the change
  // with the next update instead.
  if (listed.U8(NameID::kExtIndex) != 0 || event->ofr->id.dirId == 0) return 0;
  ItemRec tmpl;
  e = BuildDeliveryTemplate(event, 0, 0, &tmpl);
  // Only a negative result stops here, unlike the tests for nonzero above. From this point a
  // returned error means the name has already left the event's list.
  if (e < 0) return e;
  const int32_t r = DeliverToName(event, nullptr, listed, nullptr, &tmpl, static_cast<uint16_t>(event->ofr->type),
                                  kMTADelete, nullptr);
  // A copy that was never delivered or is gone already leaves nothing to delete.
  return r == kDlvMoved || r == kDlvSilent ? 0 : r;
}

// Items past sixteen fall into the following list: item 19 gives (19 - 1) / 16 = 1 and (19 - 1) %
// 16 + 1 = 3, so entry 3 of list 1091, and item 20 is entry 4 there.
KLErr SendCalendarReply(OCB* event, int32_t prefixItem, uint32_t iconId) {
  // A usable prefix ends in a colon and one more character. In "Accepted: " the length byte is 10
  // and prefix[9] is the colon; text of another shape is refused before any message is built.
  unsigned char prefix[256] = {};
  // The prefixes run on from list 1090 into the next, sixteen to a list.
  if (prefixItem < 1 ||
      KLGetIndString(prefix, kPrefixList + (prefixItem - 1) / 16, (prefixItem - 1) % 16 + 1) == 0 || prefix[0] < 2 ||
      prefix[prefix[0] - 1] != ':')
    return kSrvErrNotImplemented;
  const DocHeader h = OFRDocHeader(*event->ofr);
  unsigned char subject[kDocSubjectField] = {};
  h.GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
  unsigned char title[82] = {};
  // The title holds a length byte and 81 characters. The prefix goes in whole first and the
  // subject is cut to what remains: after the ten characters of "Accepted: ", at most 71 of the
  // subject fit.
  const size_t n = std::min<size_t>(81, size_t{prefix[0]} + subject[0]);
  title[0] = static_cast<unsigned char>(n);
  std::memcpy(title + 1, prefix + 1, std::min<size_t>(prefix[0], n));
  if (n > prefix[0]) std::memcpy(title + 1 + prefix[0], subject + 1, n - prefix[0]);
  NameID to;
  (void)to.FromBytes(h.bytes() + DocHeader::kAuthor, kNameIDSize);
  MsgCB b;
  InitMsgCB(&b, to, nullptr, event, CurrentUserName(), title, h.U32(DocHeader::kThreadSite),
            h.U32(DocHeader::kThreadUid), iconId);
  // "Accepted: " says "Accepted." in the body.
  char body[256];
  // Drops the final space, then overwrites the colon: for "Accepted: " the length is 9, body[8]
  // turns from a colon into a full stop and body[9] ends the string.
  const size_t length = prefix[0] - 1u;
  std::memcpy(body, prefix + 1, length);
  body[length - 1] = '.';
  body[length] = 0;
  // The body is passed as an argument and not as the format, so a percent sign in the list's text
  // would be printed as it stands.
  const int32_t e = MsgPrintf(&b, "%s\r", body);
  if (e != 0) return e;
  return SaveAndQueueMsg(&b);
}

KLErr AddCalendarHistory(OCB* event, int32_t which) {
  if (which != 0 && which != 1) return kSrvErrNotImplemented;
  static const unsigned char kNobody[] = {0};
  // Outside a session the entry is written with user id 0 rather than refused.
  HistoryUser user{CurrentSession != nullptr ? CurrentSession->userName : kNobody,
                   CurrentSession != nullptr ? CurrentSession->userId : 0};
  return AddHistoryRec(event, which == 0 ? kHistoryCalendarAccepted : kHistoryCalendarDeclined, user, 0, 0).code();
}

KLErr AnswerInvitation(OCB* event, bool accept) {
  // The history entry comes first: if it cannot be written, no answer goes out that the event has
  // no record of.
  const int32_t e = AddCalendarHistory(event, accept ? 0 : 1).code();
  if (e != 0) return e;
  // "Ask participants to respond": a check box, 1 when ticked. Read from the event's own
  // object: the invitee's block may only read, and reading form data through it is refused.
  static const FieldMapEntry kAskToRespond[] = {{kFieldAskToRespond, 2, kWireShort7, 0, 0}, {0, 0, 0, 0, 0}};
  uint8_t ask[2] = {};
  // A form that cannot be loaded is treated like an unticked box: the answer stays in the history,
  // nothing is sent and the result is 0. Testing both bytes together makes the check independent
  // of their order.
  if (LoadRecordFromForm(&event->ofr->id, -1, nullptr, ask, sizeof ask, kAskToRespond, UINT32_MAX) != 0 ||
      (ask[0] | ask[1]) == 0)
    return 0;
  return SendCalendarReply(event, accept ? kPrefixAccepted : kPrefixDeclined,
                           accept ? kIconAccepted : kIconDeclined);
}

KLSeconds GetRecurrenceEnd(const CalendarEvent& event) {
  const CalendarRec rule = event.Rule();
  if (!IsRepeating(rule.repeatKind)) return 0;
  const KLSeconds end = SeriesEnd(rule.repeatUntil, rule.start);
  // SeriesEnd has its own marker for a series without end; it is exchanged for the reminders'
  // marker, so callers test for kNoAlarm only.
  return end == kNoOccurrence ? kNoAlarm : end;
}

int ViewPeriodBounds(KLSeconds time, int32_t viewKind, int weekStart, KLSeconds* start, KLSeconds* end) {
  // `weekStart` moves to the last place in this call, after the two result pointers.
  return CalendarViewRange(time, viewKind, start, end, weekStart);
}

KLErr CreateUserCalendar(UserProfileRef* profile, int16_t homeVolume, int32_t homeDir) {
  const ObjectId desktop = UserDesktopId(homeVolume, homeDir);
  ItemRec item;
  int32_t index = -1;
  int32_t e = MakeDesktopCalendar(desktop, &item, &index).code();
  // The profile may name the calendar only once the item exists, so a failed creation leaves the
  // profile as it was. The place comes from the new item's record.
  if (e == 0) {
    const ObjSpec where = item.location();
    profile->profile.setCalendar(where.volume, static_cast<uint32_t>(where.dirId));
    profile->profile.SetU32(UserProfile::kCalendarLastId, 0);
    e = SaveUserProfile(profile);
  }
  // Reached by a failed creation and a failed profile save alike; the logged code is what tells
  // them apart.
  if (e != 0) LogError("Create calendar", e);
  return e;
}

bool IsCalendarField(int32_t fieldId) {
  // The map ends at the entry whose kind is 0. PackCalendarListFields walks the same map, so a
  // field added there is both recognised here and sent in listings.
  for (const FieldMapEntry* f = CalendarFieldMap(); f->kind != 0; ++f) {
    if (f->fieldId == fieldId) return true;
  }
  return false;
}

KLErr CalendarFieldChanged(OCB* object, uint16_t fieldId, const uint8_t* value, uint32_t length) {
  if (fieldId != kFieldTaskCompleted) return 0;
  bool error = false;
  const int32_t completed = FieldToLong(value, length, INT16_MIN, INT16_MAX, &error);
  // Only a readable value of exactly 1 stamps the time. Anything else, a value that cannot be
  // converted included, gives 0 and so clears the stamp.
  const KLSeconds at = !error && completed == 1 ? KLTaskGetDateTime(nullptr) : 0;
  // Room for a short header and six bytes of typed value: two for the wire type and four for the
  // time.
  uint8_t field[kShortFieldHeader + 6];
  const size_t head = MakeFieldHeader(kFieldCompletedAt, 0, 6, field);
  uint8_t* typed = field + head;
  typed[0] = 0;
  typed[1] = static_cast<uint8_t>(kWireLong);
  // Writes the time with its highest byte first: 0x01020304 becomes 01 02 03 04, whatever the byte
  // order of the machine.
  for (int i = 0; i < 4; ++i) typed[2 + i] = static_cast<uint8_t>(at >> (24 - 8 * i));
  // The store takes field id and length as arguments and so gets only the typed value, while the
  // client is later sent the header as well. Storing comes first, so a client is not told of a
  // stamp that failed to be kept.
  const int32_t e = PutDocField(object, kFieldCompletedAt, 0, 6, 0, kFieldReplace, typed);
  if (e != 0) return e;
  // Only a client that has the object open hears of it.
  if (CurrentSession == nullptr || !SessionLoggedIn(*CurrentSession) || object->ref == 0) return 0;
  return SendFormData(static_cast<Session*>(CurrentSession), static_cast<int16_t>(object->ref), field, head + 6);
}

void PackCalendarListFields(const CalendarEvent& event, std::vector<uint8_t>* out) {
  for (const FieldMapEntry* f = CalendarFieldMap(); f->kind != 0; ++f) {
    uint8_t value[kFieldValueMax + 2];
    size_t length = 0;
    // A field for which FTO gives 0 is left out altogether, so a reader must go by the field ids
    // and not by position.
    if (FTO(event.bytes(), kCalendarEventSize, *f, value, &length) == 0) continue;
    uint8_t head[kLongFieldHeader];
    // The buffer has room for a long header, but only the `h` bytes really written are appended.
    const size_t h = MakeFieldHeader(static_cast<uint16_t>(f->fieldId), 0, static_cast<uint32_t>(length), head);
    out->insert(out->end(), head, head + h);
    out->insert(out->end(), value, value + length);
  }
}

KLErr AddCalendarListFields(const ItemRec& item, OCB* event, std::vector<uint8_t>* list) {
  // Calendar-like: an item of the calendar types, or a document of a calendar form (the
  // store files events as messages).
  const uint16_t type = item.type();
  const bool calendarType = type == kObjUser || type == kObjDocument || type == kObjWF;
  // The type alone is not enough: an event stored as a message is recognised by the form id in its
  // document header.
  if (!calendarType && !IsCalendarFormID(OFRDocHeader(*event->ofr).U16(DocHeader::kFormId))) return kSrvErrUnknownObjType;
  CalendarEvent fields;
  const int32_t e = ReadEventFields(event, &fields);
  if (e != 0) return e;
  const uint16_t from = GetObjCodePage(event);
  const uint16_t to = ServerSysProfile().U16(SysProfile::kServerCodePage);
  // Only these two texts are converted, and in the local record, so the stored event keeps its own
  // code page. Nothing is added to `list` until the fields have been read, so an error leaves it
  // unchanged.
  for (const size_t at : {size_t{CalendarEvent::kLabel}, size_t{CalendarEvent::kLocation}}) {
    unsigned char text[CalendarEvent::kTextField] = {};
    fields.GetPStr(at, CalendarEvent::kTextField, text);
    ConvertPStrCodePage(text, from, to);
    fields.SetPStr(at, CalendarEvent::kTextField, text);
  }
  PackCalendarListFields(fields, list);
  return 0;
}

bool CalendarItemListFields(OCB* container, const ItemRec& item, std::vector<uint8_t>* out) {
  // The tests that need no further open come first, because each item that passes them costs an
  // open of its object.
  if (container == nullptr || container->ofr == nullptr || OFRDirHeader(*container->ofr).itemExtra() == 0) return false;
  // A deleted item is listed only to a listing that asks for deleted items (a handheld's, which
  // takes its record away): it carries its fields too, which tell a task from an appointment.
  if (!IsDocObjType(item.type()) || (item.flags() & kItemPurged) != 0) return false;
  ObjectId id{};
  ObjSpecToObjectId(item.location(), item.type(), &id);
  OCB* event = nullptr;
  if (ObjOpen(id, &event, kAccessRead, false, 0) != 0) return false;
  // Fields are gathered apart and added to `out` only on success, so a false result leaves the
  // caller's bytes alone.
  std::vector<uint8_t> fields;
  const int32_t e = AddCalendarListFields(item, event, &fields);
  (void)ItemsCloseBlock(&event);
  if (e != 0) return false;
  out->insert(out->end(), fields.begin(), fields.end());
  return true;
}

KLErr CalendarSummary(OCB* event, unsigned char* out) {
  out[0] = 0;
  CalendarEvent fields;
  const int32_t e = ReadEventFields(event, &fields);
  if (e != 0) return e;
  unsigned char subject[kDocSubjectField] = {};
  OFRDocHeader(*event->ofr).GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
  unsigned char when[256];
  DateTimeStr(when, fields.U32(CalendarEvent::kStart));
  // The date text is length-prefixed but is printed with %s, so it needs a closing zero. The limit
  // of 254 keeps that zero at index 255 at most, the last byte of the buffer.
  when[std::min<size_t>(when[0], 254) + 1] = 0;
  unsigned char place[CalendarEvent::kTextField] = {};
  fields.GetPStr(CalendarEvent::kLocation, CalendarEvent::kTextField, place);
  unsigned char format[256];
  // Without the list's text the format is empty, and the summary comes out empty rather than
  // failing.
  if (KLGetIndString(format, kCalendarSummaryList, 1) == 0) format[0] = 0;
  format[std::min<size_t>(size_t{format[0]} + 1, sizeof format - 1)] = 0;
  char text[kCalendarSummaryMax + 1];
  // The list's text is the server's own resource, not outside data.
  const int32_t n = FormatPStr(text, sizeof text, KLRuntimeFormat(reinterpret_cast<const char*>(format + 1)), subject,
                               reinterpret_cast<const char*>(when + 1), place);
  // A negative result becomes an empty summary and a result over 81 is cut to 81, so the copy and
  // its length byte fit the 82 bytes of `out`.
  const size_t length = std::min<size_t>(n < 0 ? 0 : static_cast<size_t>(n), kCalendarSummaryMax);
  out[0] = static_cast<unsigned char>(length);
  std::memcpy(out + 1, text, length);
  return 0;
}

KLErr MakeOccurrenceList(OCB* calendar, OccurrenceList* list) {
  const auto records = static_cast<int32_t>(OFRDirHeader(*calendar->ofr).records());
  for (int32_t i = 0; i < records; ++i) {
    ItemRec item;
    const int32_t e = ReadItemAt(calendar, i, &item);
    // An unreadable item record ends the whole run. The list then holds the occurrences of the
    // earlier items, neither sorted nor marked.
    if (e != 0) return e;
    if ((item.flags() & (kItemDeleted | kItemPurged)) != 0) continue;
    CalendarEvent event;
    // An event that cannot be read costs only its own occurrences; the loop goes on.
    if (ReadCalendarEvent(item, &event) != 0) continue;
    // The rule is a local copy, so the rank written into it does not reach the event. Item flags
    // of 0x68 leave 0x68 & 0xE0 = 0x60 as the rank.
    CalendarRec rule = event.Rule();
    // The item's priority (bits 5-7 of its flags) ranks its occurrences.
    rule.flagBytes[0] = static_cast<uint8_t>(item.flags() & 0xE0);
    (void)AddItemOccurrences(list, rule, static_cast<uint16_t>(i));
  }
  // Overlaps between items can be marked only when the occurrences of all items are in, hence once
  // after the loop.
  SortAndMarkOccurrences(list);
  return 0;
}

KLErr OpenCalendarMemForm(const CalendarEvent& event, OCB** out) {
  // Cleared before the first test, so the caller finds null after any failure.
  if (out != nullptr) *out = nullptr;
  if (CurrentSession == nullptr || !SessionLoggedIn(*CurrentSession)) return kSrvErrNotLoggedIn;
  std::vector<uint8_t> fields;
  PackCalendarListFields(event, &fields);
  // A task kind of 0 marks an ordinary event; any other value selects the task form.
  const auto formId = static_cast<int16_t>(event.U16(CalendarEvent::kTaskKind) != 0 ? kCalendarTaskForm
                                                                                     : kCalendarEventForm);
  OCB* form = nullptr;
  int32_t e = OpenMemFormWithBytes(formId, fields.data(), static_cast<uint32_t>(fields.size()), &form);
  if (e != 0) return e;
  // The rights of an item its user may edit but not administer.
  form->rights = kRightEditItems | kRightSaveWindowAndView | kRightOpenConference | kRightSearchItems |
                 kRightOpenItems | kRightDownloadFiles | kRightViewHistory;
  e = SendMemFormOpen(static_cast<Session*>(CurrentSession), form);
  // The form is already open when sending fails, so it has to be closed here. The block's own list
  // mark tells whether it has reached the open list, and the close must use the matching mode.
  if (e != 0) {
    (void)ObjClose(form, form->onList == kOCBOnOpenList ? kCloseFromOpenList : kCloseFromNoList);
    return e;
  }
  if (out != nullptr) *out = form;
  return 0;
}

KLErr CreateCalendarItem(const unsigned char* name, const std::vector<NameID>& names, OCB** out) {
  if (out != nullptr) *out = nullptr;
  // A logged-in session is not enough here: the profile is needed as well, since it says where the
  // calendar is.
  if (CurrentSession == nullptr || !SessionLoggedIn(*CurrentSession) || CurrentSession->profile == nullptr)
    return kSrvErrNotLoggedIn;
  UserProfileRef* profile = CurrentSession->profile;
  int32_t e = 0;
  // An installed hook is given only the profile, while the built-in way also needs the home
  // folder, taken from the session's desktop.
  if (profile->profile.calendarDir() == 0) {
    const DeliveryHooks& hooks = GetDeliveryHooks();
    const ObjectId& home = CurrentSession->desktop;
    e = hooks.createUserCalendar != nullptr
            ? hooks.createUserCalendar(profile)
            : CreateUserCalendar(profile, home.volume, home.dirId);
    if (e != 0) return e;
  }
  OCB* calendar = nullptr;
  // The place is read from the profile only now, because creating the calendar above may just have
  // set it.
  e = ObjOpen(FolderInfoId(profile->profile.calendarVolume(), profile->profile.calendarDir(), kObjConference),
              &calendar, kAccessReadWrite, false, 0);
  if (e != 0) return e;
  // The calendar is the user's own: its owner may always add to it.
  calendar->rights |= kRightCreateItems;
  int32_t index = -1;
  OCB* item = nullptr;
  // The store keeps events as messages of the calendar form: it has no file for items of
  // the calendar types.
  e = ObjCreate(kObjMessage, name, calendar, &index, &item, static_cast<int16_t>(kCalendarEventForm), kCreateInParent)
          .code();
  if (e == 0) {
    // The header is worked on as a copy and written back; without the last step the form id would
    // not reach the object.
    DocHeader h = OFRDocHeader(*item->ofr);
    h.SetU16(DocHeader::kFormId, kCalendarEventForm);
    SetOFRDocHeader(*item->ofr, h);
  }
  // Participants are added in the order of `names`, and the loop stops at the first failure
  // because `e` is part of its condition.
  for (size_t i = 0; e == 0 && i < names.size(); ++i) e = AddDocName(item, 4, names[i]);
  if (e != 0 && item != nullptr) {
    // A half-named item is taken out again.
    ItemRec record;
    const bool read = ReadItemAt(calendar, index, &record) == 0;
    // The id is copied, and the record read, while the item is still open: the block is closed
    // before the undo, which needs both.
    const ObjectId id = item->ofr->id;
    (void)ItemsCloseBlock(&item);
    if (read) UndoObjCreate(calendar, index, record, id);
  }
  (void)ItemsCloseBlock(&calendar);
  // The calendar is closed by now on success and failure alike. After a failure `out` still holds
  // the null set at the start.
  if (e != 0) return e;
  if (out != nullptr) {
    *out = item;
  } else {
    // With no one to take the open block it is closed here, and the code of that close becomes the
    // result.
    e = ItemsCloseBlock(&item).code();
  }
  return e;
}
