#include "server/mail/delivery.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "runtime/klconsole.h"
#include "runtime/klmemory.h"
#include "runtime/klprintf.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/mail/alarmq.h"
#include "server/mail/autoanswer.h"
#include "server/mail/calendar.h"
#include "server/mail/msgcb.h"
#include "server/mail/mtajournal.h"
#include "server/mail/mtaqueue.h"
#include "server/directory/odfind.h"
#include "server/session/notify.h"
#include "server/service/derived.h"
#include "server/service/itemdelete.h"
#include "server/service/itemevents.h"
#include "server/service/itemscan.h"
#include "server/service/namelinks.h"
#include "server/service/objopen.h"
#include "server/service/wellknown.h"
#include "protocol/qvp_accessrights.h"
#include "server/store/access/adminchk.h"
#include "server/store/access/rights.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/trash/conftable.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/objlock.h"
#include "server/store/trash/objdelete.h"
#include "server/store/trash/trash.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/profiles/userprofile.h"
#include "runtime/klfile/klfile.h"

namespace {

constexpr uint32_t kDefaultIcon = 23032;
constexpr uint32_t kNdnIcon = 2031;
constexpr uint32_t kUnsendIcon = 2033;
constexpr int32_t kNdnSender = 2703;
constexpr int32_t kBatchMailbox = 2724;
constexpr int32_t kPrefixNDN = 12;
constexpr int32_t kPrefixUnsend = 16;
constexpr uint32_t kHighWaterPercent = 50;
constexpr uint32_t kNoQuota = 0x7FFFFFFF;
constexpr int16_t kStatsDelivered = 9;  // statistics events of a delivery to a user, a conference
constexpr int16_t kStatsPosted = 16;
constexpr uint8_t kHistoryResent = 1;  // history actions delivery records on the message
constexpr uint8_t kHistoryUnsent = 12;

// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
DeliveryHooks gHooks;
// The server's delivery counts and its pause switch: one per server, reached through
// ServerDelivery() as the login throttle is.
struct DeliveryRun {
  DeliveryStats stats;
  bool paused = false;
  // The item being delivered, for the status line and the monitor: its phase (0 idle) and
  // its subject.
  uint16_t phase = 0;
  unsigned char subject[kDocSubjectField] = {};
};
DeliveryRun& ServerDelivery() {
  static DeliveryRun one;
  return one;
}

bool ConferenceKind(uint8_t kind) { return kind == 2 || kind == 17 || kind == 18 || kind == 20; }
bool UnsendLike(int32_t action) { return action == kMTAUnsend || action == kMTADelete; }
// The delivery phase an action shows: Unsend and Delete 3, Requeue 4, Audit 0, replicate 5,
// the others 2.
uint16_t PhaseOf(int32_t action) {
  switch (action) {
    case kMTAUnsend:
    case kMTADelete: return 3;
    case kMTARequeue: return 4;
    case kMTAAudit: return 0;
    case kMTAReplicate: return 5;
    default: return 2;
  }
}
uint32_t PriorityField(uint16_t flags) { return (flags >> 5) & 7; }

const char* KindWord(uint8_t kind) {
  static const char* const kWords[] = {"A", "Person", "Conference", "FAX", "Gateway", "Person", "D", "M",
                                       "RemoteName", "S", "Route", "P", "MailList", "MailAlias", "DB", "Process"};
  return kind < 16 ? kWords[kind] : "?";
}

bool SameSpec(const ObjSpec& a, const ObjSpec& b) {
  return a.volume == b.volume && a.dirId == b.dirId && a.name[0] == b.name[0] &&
         std::memcmp(a.name + 1, b.name + 1, a.name[0] > 31 ? 31 : a.name[0]) == 0;
}

// The index of the live item of `container` that points at `where`; -1 when none. The
// records are read a run at a time.
int32_t FindCopy(OCB* container, const ObjSpec& where) {
  const auto records = static_cast<int32_t>(OFRDirHeader(*container->ofr).records());
  ItemRun run;
  for (int32_t i = 0; i < records; ++i) {
    ItemRec item;
    if (run.Get(container, i, true, &item) != 0) continue;
    if ((item.flags() & (kItemDeleted | kItemPurged)) != 0) continue;
    if (SameSpec(item.location(), where)) return i;
  }
  return -1;
}

}  // namespace

void PostItemEvent(uint32_t kind, const ObjectId& folder, int32_t index, const ItemRec& item, uint32_t userId,
                   uint16_t notice) {
  uint8_t payload[kSessionEventPayload] = {};
  const auto n = static_cast<uint32_t>(index);
  std::memcpy(payload, &n, sizeof n);
  const uint16_t word = notice;
  std::memcpy(payload + kItemEventNewMailAt, &word, sizeof word);
  std::memcpy(payload + 8, &folder, sizeof(ObjectId));
  std::memcpy(payload + 8 + sizeof(ObjectId), item.bytes(), kItemRecMax);
  PostEventToSessions(kind, payload, userId, true);
}

namespace {

// The recipients one item has reached, by (directory id, volume), kept sorted: room for
// kSeenMax taken from the heap before the item's delivery begins, so a delivery never stops
// half way for want of memory.
struct SeenKey {
  int32_t dirId;
  int16_t volume;
  bool operator<(const SeenKey& o) const { return dirId != o.dirId ? dirId < o.dirId : volume < o.volume; }
  bool operator==(const SeenKey& o) const { return dirId == o.dirId && volume == o.volume; }
};
struct Seen {
  SeenKey* keys = nullptr;  // kSeenMax entries
  uint32_t count = 0;
  Seen() = default;
  Seen(const Seen&) = delete;
  Seen& operator=(const Seen&) = delete;
  ~Seen() { KLDisposePtr(keys); }
  // False when the memory cannot be had.
  bool Allocate() {
    keys = static_cast<SeenKey*>(KLNewPtr(static_cast<uint32_t>(kSeenMax * sizeof(SeenKey))));
    return keys != nullptr;
  }
};

// 0 new (noted), 1 seen before, 2 the table is full.
int NoteSeen(Seen* seen, const NameID& name) {
  const SeenKey key{name.I32(NameID::kDirId), name.I16(NameID::kVolume)};
  SeenKey* end = seen->keys + seen->count;
  SeenKey* at = std::lower_bound(seen->keys, end, key);
  if (at != end && *at == key) return 1;
  if (seen->count >= kSeenMax) return 2;
  std::memmove(at + 1, at, static_cast<size_t>(end - at) * sizeof(SeenKey));
  *at = key;
  ++seen->count;
  return 0;
}

// ---- The recipient iterator ----

struct Level {
  OCB* object = nullptr;  // owned from level 1 on
  int part = 4;
  uint32_t index = 0;
};

struct RecipIterator {
  Level levels[kListDepthMax + 1];
  int depth = 0;
  MsgCB* notice = nullptr;
  int32_t action = kMTASend;
};

uint32_t PartCount(OCB* doc, int part) { return DocNameCount(OFRDocHeader(*doc->ofr), part); }

void CloseLevels(RecipIterator* it) {
  while (it->depth > 0) {
    (void)ItemsCloseBlock(&it->levels[it->depth].object);
    --it->depth;
  }
}

// Opens mail list `name`: the Message object named by its client id in its folder.
KLErr OpenList(const NameID& name, OCB** out) {
  ObjectId id{};
  id.volume = name.I16(NameID::kVolume);
  id.dirId = name.I32(NameID::kDirId);
  id.type = kObjMessage;
  char text[16];
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(name.U32(NameID::kId)));
  id.name[0] = static_cast<unsigned char>(std::strlen(text));
  std::memcpy(id.name + 1, text, id.name[0]);
  return ObjOpen(id, out, kAccessRead, false, 0);
}

// The next name; *done at the end. A mail list is expanded before it is returned, marked
// expanded (the caller passes over it). 0 or the read's code (every level closed then).
KLErr NextRecipient(RecipIterator* it, NameID* out, OCB** source, bool* done) {
  *done = false;
  for (;;) {
    Level& l = it->levels[it->depth];
    if (l.index < PartCount(l.object, l.part)) {
      const int32_t e = GetDocName(l.object, l.part, l.index, out);
      if (e != 0) {
        CloseLevels(it);
        return e;
      }
      ++l.index;
      *source = l.object;
      const uint8_t flags = out->U8(NameID::kFlags);
      if (out->U8(NameID::kKind) == kNameKindMailList && (flags & kNameExpanded) == 0 &&
          (flags & kNameNoExpand) == 0) {
        out->SetU8(NameID::kFlags, static_cast<uint8_t>(flags | kNameExpanded));
        if (it->depth >= kListDepthMax) {
          AppendNDNLine(it->notice, *out, l.object, nullptr, kDlvNestedTooDeep, it->action);
        } else {
          OCB* list = nullptr;
          const int32_t opened = OpenList(*out, &list);
          if (opened != 0) {
            AppendNDNLine(it->notice, *out, l.object, nullptr, opened, it->action);
          } else {
            ++it->depth;
            it->levels[it->depth] = Level{list, 4, 0};
          }
        }
      }
      return 0;
    }
    if (l.part == 4) {
      l.part = 5;
      l.index = 0;
    } else if (l.part == 5) {
      l.part = 14;
      l.index = 0;
    } else if (it->depth > 0) {
      (void)ItemsCloseBlock(&l.object);
      --it->depth;
    } else {
      *done = true;
      return 0;
    }
  }
}

// ---- One recipient ----

struct Destination {
  int16_t volume = 0;
  int32_t dirId = 0;
  bool user = false;
  bool calendar = false;  // the user's calendar, not the mailbox
  bool checkAccess = false;
  bool receipts = false;  // a person or a conference: a receipt may be wished of it
  uint16_t newType = 0;   // 21, 22, 23: a calendar or a calendar-like conference
};

// The sender's directory record: a logged-in session's copy, else the directory's entry by
// client id. A sender without a client id gets an empty record of its kind. 0; 2004 when the
// directory holds no such entry; the directory's code.
KLErr SenderRecord(const NameID& from, CR* out) {
  *out = CR{};
  const uint32_t cid = from.U32(NameID::kId);
  if (cid == 0) {
    out->setNameType(from.U8(NameID::kKind));
    return 0;
  }
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    const SessionRec* s = SessionTable.records[i];
    if (s != nullptr && SessionLoggedIn(*s) && s->userId == cid) {
      (void)out->FromBytes(s->user, kCRSize);
      return 0;
    }
  }
  int32_t count = 0;
  const int32_t e = ODFindByCID(cid, &count, out);
  if (e != 0) return e;
  return count == 0 ? KLErr(kDlvNoAccess) : KLErr(0);
}

// The rights `sender` has on the open destination folder: what a user reaching a conference
// from the desktop starts with (an administrator: the administrator's), then the permission
// lists of its groups and its own. 0 or the list's code.
KLErr SenderRights(OCB* folder, const CR& sender, uint32_t* rights) {
  const uint16_t senderFlags = sender.flags();
  *rights = AdminLevelOf(sender.userId(), &senderFlags) != 0 ? kRightsAdministrator : kRightsDesktop;
  if (sender.cid() == 0) return 0;
  return GetACLRights(folder, sender, rights);
}

// What a destination's privileges say of oversized and approved items: its size limit in K
// (0 none), the oversize mode (0 reject with a notice, 1 reject and report, 2 accept for
// approval, 3 reject quietly) and its flags (0x80 every item, 0x40 items with attachments
// await approval). A conference takes its groups' settings merged with its own; a mailbox
// only its own.
struct SizeRules {
  int32_t limitK = 0;
  uint16_t mode = 0;
  uint16_t flags = 0;
};
SizeRules SizeRulesOf(OCB* folder, bool mailbox) {
  SizeRules r;
  const DirHeader h = OFRDirHeader(*folder->ofr);
  uint8_t privs[16] = {};
  if (mailbox) {
    const uint16_t limit = h.U16(DirHeader::kPriv560);
    privs[0] = limit != 0 ? static_cast<uint8_t>(h.U8(DirHeader::kAccessFlags) & 0x07) : 0;
    privs[2] = h.U8(DirHeader::kConfFlags);
    privs[4] = static_cast<uint8_t>(limit & 0xFF);
    privs[5] = static_cast<uint8_t>(limit >> 8);
  } else {
    (void)MergeUserPrivs(h, privs);
  }
  r.mode = static_cast<uint16_t>(privs[0] & 0x07);
  r.flags = static_cast<uint16_t>(privs[2] | (privs[3] << 8));
  r.limitK = static_cast<int16_t>(privs[4] | (privs[5] << 8));
  return r;
}

// The index of the live copy of the message an update names: by the message's origin (site
// and unique id), else by its location; -1 when none.
int32_t FindUpdateCopy(OCB* container, const ItemRec& tmpl, const ObjSpec& where) {
  const uint32_t site = tmpl.U32(ItemRec::kOriginSite), uid = tmpl.U32(ItemRec::kOriginUid);
  if (uid == 0) return FindCopy(container, where);
  const auto records = static_cast<int32_t>(OFRDirHeader(*container->ofr).records());
  ItemRun run;
  for (int32_t i = 0; i < records; ++i) {
    ItemRec item;
    if (run.Get(container, i, true, &item) != 0) continue;
    if ((item.flags() & (kItemDeleted | kItemPurged)) != 0) continue;
    if (item.U32(ItemRec::kOriginSite) == site && item.U32(ItemRec::kOriginUid) == uid) return i;
  }
  return FindCopy(container, where);
}

// Calendar events (forms 161 and 163 on a disk-billed type) go to their users' calendars.
bool IsCalendarDelivery(const DocHeader& h, uint16_t objType) {
  const uint16_t form = h.U16(DocHeader::kFormId);
  return (form == kCalendarEventForm || form == kCalendarTaskForm) && (TypeFlags(objType) & tfDiskBilled) != 0;
}

// The sender's client id and name kind from the message (its From, or the author name when
// the From is a conference).
NameID MessageSender(OCB* message) {
  const DocHeader h = OFRDocHeader(*message->ofr);
  NameID from;
  (void)from.FromBytes(h.bytes() + DocHeader::kAuthor, kNameIDSize);
  if (ConferenceKind(from.U8(NameID::kKind))) {
    NameID author;
    std::memcpy(author.bytes(), h.bytes() + DocHeader::kSender, kDocSenderSize);
    return author;
  }
  return from;
}

// What a copy delivered to a person earns beside it: the user's automatic reply, forward and
// page (while the user's quota allows them).
void Answer(OCB* message, const NameID& from, const NameID& recipient, uint16_t flags, const ItemRec& item,
            uint32_t sizeK, UserProfileRef* profile, uint8_t kind) {
  if (kind != 1 && kind != 5) return;
  unsigned char name[256];
  NameText(message, recipient, name, 200);
  const AnswerSettings a = AnswerSettingsOf(profile, from, false, (item.flags() & 0x0100) != 0, flags);
  const uint32_t priority = PriorityField(flags);
  const bool room = QuotaAllows(sizeK, profile, 1);
  unsigned char sender[256];
  NameText(message, from, sender, 80);
  struct Step {
    int setting;
    const char* what;
    int mode;  // -1 reply, 0 forward, 1 page
  };
  for (const Step& st : {Step{a.reply, "Auto-reply", -1}, Step{a.forward, "Auto-forward", 0}, Step{a.page, "Auto-page", 1}}) {
    if (!SettingApplies(st.setting, priority)) continue;
    if (!room) {
      LogPrintf("%s for %.*s to message from %.*s discarded due to disk quota limit.", st.what, name[0],
                reinterpret_cast<const char*>(name + 1), sender[0], reinterpret_cast<const char*>(sender + 1));
      continue;
    }
    if (st.mode < 0) {
      (void)AutoReply(message, recipient);
    } else {
      (void)AutoForward(message, recipient, static_cast<uint32_t>(item.I16(ItemRec::kIconId)), st.mode, item);
    }
  }
}

// A form document or stationery is delivered as the message it carries: items of those types
// own no file, so they get no unread mark, and a copy listed as one would never be the next
// unread item of its reader, nor of a gateway peer that takes mail on. Other types are listed
// as they are.
uint16_t ListedType(uint16_t objType) {
  return (TypeFlags(objType) & tfHasFile) == 0 ? uint16_t{kObjMessage} : objType;
}

// A file object (one a gateway took in): one copy, from the name the file's header gives as
// its sender to the one it gives as its recipient, with a zero flags word. The copy is an item
// named after the file; no notice is made for a file. A file nobody holds is deleted.
void DeliverFile(const MTAQItem& q, OCB* file) {
  const FileHeader h = OFRFileHeader(*file->ofr);
  NameID from;
  NameID to;
  (void)from.FromBytes(h.bytes() + FileHeader::kSender, kNameIDSize);
  (void)to.FromBytes(h.bytes() + FileHeader::kRecipient, kNameIDSize);
  unsigned char name[ItemRec::kNameField] = {};
  h.GetPStr(kQVFInfoAt + kQVFInfoName, ItemRec::kNameField, name);
  unsigned char title[ItemRec::kSubjectField] = {};
  h.GetPStr(FileHeader::kDescription, ItemRec::kSubjectField, title);
  if (gMTATrace) KLConsolePrintf("MTA: Begin %s of file '%#s'\n", MTAActionName(q.action), name);
  if (q.resumed == 0) (void)MTAJournalBegin(q.serial, 0);
  ItemRec tmpl;
  int32_t e = MakeItemRec(NewItemParams{static_cast<uint16_t>(file->ofr->type), name, title, 0, 0, q.ownerId}, &tmpl).code();
  const uint64_t bytes = uint64_t{h.U32(FileHeader::kDataLength)} + h.U32(FileHeader::kRsrcLength);
  tmpl.SetI16(ItemRec::kSizeK, EncodeSizeK(static_cast<int32_t>(std::min<uint64_t>((bytes + 1023) / 1024, 0x7FFFFFFF))));
  const uint32_t created = h.U32(kQVFInfoAt + kQVFInfoCreated), modified = h.U32(kQVFInfoAt + kQVFInfoModified);
  if (created != 0) tmpl.SetU32(ItemRec::kCreated, created);
  if (modified != 0) tmpl.SetU32(ItemRec::kModified, modified);
  tmpl.SetU32(ItemRec::kIconPos, (20u << 16) | 20u);
  ObjSpec where{};
  ObjectIdToObjSpec(file->ofr->id, &where);
  tmpl.SetSpec(ItemRec::kLocation, where);
  tmpl.SetU32(ItemRec::kExpiry, q.itemWord);
  // A file came from another site: it has no local owner.
  tmpl.SetU16(ItemRec::kFlags, static_cast<uint16_t>(tmpl.flags() | kItemOwnerInvalid));
  const uint16_t noFlags = 0;
  bool already = false;
  if (e == 0) {
    if (gMTATrace) TraceRecipient(file, to);
    e = DeliverToName(file, &from, to, &noFlags, &tmpl, static_cast<uint16_t>(file->ofr->type), q.action,
                      q.resumed != 0 ? &already : nullptr)
            .code();
  }
  (void)MTAJournalCommit();
  const bool gaveUp = IsDiskTrouble(e) && DiskHoldEnds(q);
  if (IsDiskTrouble(e) && !gaveUp) {
    (void)ItemsCloseBlock(&file);
    HoldBackForDisk(q, 0, e);
    return;
  }
  if (e != 0) {
    if (gMTATrace) KLConsolePrintf("\tNDN [%d]\n", e);
    LogErrorF("MTA: Message not delivered. (%#s)", q.item.name, e);
  }
  if (e != 0 && !UnsendLike(q.action)) {
    const ObjectId id = file->ofr->id;
    (void)ItemsDiscardBlock(&file);
    const int32_t d = DeleteObjectFile(id);
    if (d != 0) LogError("MTA: Physdelete", d);
  } else {
    (void)ItemsCloseBlock(&file);
  }
  if (gMTATrace) KLConsolePrintf("MTA: Message delivered.\n");
  NoteDeliveredAfterHold(q, gaveUp);
  (void)MTAJournalDone(q.serial);
}


// A copy just filed at `index` of `folder`, and what delivery knows of it.
struct Delivered {
  OCB* message;
  OCB* folder;
  int32_t index;
  const ItemRec& item;
  const NameID& from;
  const NameID& recipient;
  uint16_t flags;  // the message's flags word
  uint32_t sizeK;
  UserProfileRef* profile;
  const Destination* d;
  bool file;
};

// What a filed copy sets going: the user's unread mark; unless the copy notifies nobody (the
// sender's own copy), also the user's last item id and bill (a conference's table entry), the
// sessions' notice and the reminder, the receipt, the user's automatic answers and the
// statistics line.
void Filed(const Delivered& c) {
  const Destination& d = *c.d;
  const ItemRec& item = c.item;
  const uint32_t cid = c.recipient.U32(NameID::kId);
  const uint8_t kind = c.recipient.U8(NameID::kKind);
  if (d.user) {
    const KLResult<bool> u = SetUnreadFlag(c.profile, d.volume, static_cast<uint32_t>(d.dirId), item.uid(),
                                           item.flagSlot(), false, 0);
    if (!u.ok()) LogError("MTA: Setting the unread flag", u.err());
  }
  if ((item.flags() & kItemOutgoing) != 0) return;
  bool receipts = d.receipts && !c.file && (c.flags & kDocReceiptWished) != 0;
  if (d.user) {
    UserProfileRef* profile = c.profile;
    // The user's last item id and bill.
    profile->profile.SetU32(d.calendar ? UserProfile::kCalendarLastId : UserProfile::kMailboxLastId, item.uid());
    profile->profile.setDiskUse(profile->profile.diskUse() + c.sizeK);
    // A full disk keeps the profile owed in memory (said once, written when the disk takes
    // it): only a save that loses the change is logged here.
    const int32_t w = SaveUserProfile(profile);
    if (w != 0 && w != kKLErrDiskFull) LogError("Update Profile", w);
    PostItemEvent(kEventItemChanged, c.folder->ofr->id, c.index, item, cid, d.calendar ? kItemNoticeCalendar : kItemNoticeNewMail);
    if (d.calendar) {
      const int32_t a = UpdateAlarm(cid, c.folder->ofr->id, item, c.index, true);
      if (a != 0) LogError("Update alarm Q", a);
    } else {
      unsigned char name[256];
      NameText(c.message, c.from, name, 23);
      NotifyNewMail(d.volume, d.dirId, name, item);  // the mailbox's notifiers
      if (gHooks.userNewMail != nullptr) gHooks.userNewMail(cid);
    }
    if (kind == 4 && gHooks.gatewayNewMail != nullptr)
      gHooks.gatewayNewMail(c.recipient, (item.flags() & kItemState1) != 0);
  } else {
    // The conference's newest item: sessions tell unread conferences by the table.
    ObjSpec spec{};
    ObjectIdToObjSpec(c.folder->ofr->id, &spec);
    const int32_t t = UpdateConfTable(spec, item.uid(), OFRDirHeader(*c.folder->ofr).U32(kConfDirectoryIdAt) != 0);
    if (t != 0) LogError("MTA: Updating the conference table", t);
    PostItemEvent(kEventItemChanged, c.folder->ofr->id, c.index, item, 0);
    // The server may keep conferences from sending receipts.
    if ((ServerSysProfile().U16(SysProfile::kOptions) & kSysOptNoConferenceReceipts) != 0) receipts = false;
  }
  if (receipts) {
    unsigned char name[256];
    NameText(c.message, c.recipient, name, 200);
    const int32_t r = SendReceipt(c.message, kReceiptDelivered, nullptr, name);
    if (r != 0) LogError("MTA: Receipt", r);
  }
  if (d.user && !c.file) Answer(c.message, c.from, c.recipient, c.flags, item, c.sizeK, c.profile, kind);
  // The statistics line of the delivery: recipient, sender, subject, size.
  unsigned char to[256];
  unsigned char by[256];
  unsigned char subject[ItemRec::kSubjectField] = {};
  NameText(c.message, c.recipient, to, 80);
  NameText(c.message, c.from, by, 80);
  if (c.file) item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, subject);
  else OFRDocHeader(*c.message->ofr).GetPStr(DocHeader::kSubject, ItemRec::kSubjectField, subject);
  const int16_t event = d.user ? kStatsDelivered : kStatsPosted;
  SetActivityStatus(event, LogSafePStr(to).c_str());
  if (StatsEventOn(event)) StatsLog(event, "%#s,%#s,%#s,%lu", to, by, subject, static_cast<uint32_t>(c.sizeK));
}

// An update of a copy a user holds: the copy is unread again and its record rebuilt from the
// message (its type, id, unread slot, place and creation kept); a calendar's reminder
// follows. No new copy is made and no notice written: 2013, or the record's read or write
// code.
KLErr UpdateCopy(OCB* folder, int32_t index, const ItemRec& found, const ItemRec& tmpl, UserProfileRef* profile,
                 const Destination& d, uint32_t cid) {
  const int32_t u = MarkUnread(profile, d.volume, static_cast<uint32_t>(d.dirId), found.flagSlot());
  if (u != 0 && u != kSrvErrNotFound) {
    LogError("MTA: SendCalendar", u);
    return kDlvSilent;
  }
  ItemRec item = tmpl;
  item.SetU16(ItemRec::kType, found.type());
  item.SetU32(ItemRec::kUid, found.uid());
  item.SetI16(ItemRec::kFlagSlot, found.flagSlot());
  item.SetU32(ItemRec::kIconPos, found.U32(ItemRec::kIconPos));
  item.SetU32(ItemRec::kCreated, found.U32(ItemRec::kCreated));
  item.SetU32(ItemRec::kModified, KLTaskGetDateTime(nullptr));
  item.SetU16(ItemRec::kFlags, static_cast<uint16_t>(item.flags() & ~kItemNotNextUnread));
  OFR* r = folder->ofr;
  if (!ItemsLockObj(r)) return kSrvErrAccessConflict;
  int32_t offset = 0;
  ItemRec current;
  int32_t e = GetItemRec(r, index, &offset, &current);
  if (e == 0) {
    e = PutItemRec(r, offset, item);
  }
  if (HoldsLock(r)) UnlockObj(r);
  if (e != 0) return e;
  if (d.calendar) {
    const int32_t a = UpdateAlarm(cid, folder->ofr->id, item, index, true);
    if (a != 0) LogError("Update alarm Q", a);
  }
  PostItemEvent(kEventItemChanged, folder->ofr->id, index, item, cid,
                d.calendar ? kItemNoticeCalendar : kItemNoticeNewMail);
  return kDlvSilent;
}

}  // namespace

// A history record of `action` by the sender on the delivered message: the sender's user
// name from its logged-in session, else from the directory.
void AddSenderHistory(OCB* message, const NameID& sender, uint8_t action) {
  unsigned char name[32] = {};
  const uint32_t cid = sender.U32(NameID::kId);
  bool found = false;
  for (uint32_t i = 0; i < SessionTable.count && !found; ++i) {
    const SessionRec* s = SessionTable.records[i];
    if (s == nullptr || !SessionLoggedIn(*s) || s->userId != cid || cid == 0) continue;
    std::memcpy(name, s->userName, sizeof name);
    found = true;
  }
  if (!found && cid != 0) {
    int32_t count = 0;
    CR record;
    if (ODFindByCID(cid, &count, &record) == 0 && count != 0) {
      name[0] = std::min<unsigned char>(record.userId()[0], sizeof name - 1);
      std::memcpy(name + 1, record.userId() + 1, name[0]);
    }
  }
  if (name[0] == 0) sender.GetPStr(NameID::kName, sizeof name, name);
  const KLErr e = AddHistoryRec(message, action, HistoryUser{name, cid}, 0, 0);
  if (!e.ok()) LogError("MTA: History", e.code());
}

// ---- Public ----

void CleanupGatewayMailbox(const MTAQItem& q) {
  if (gMTATrace) {
    KLConsolePrintf("MTA: Cleanup mailbox for gateway %#s [%d,%ld]\n", q.name, static_cast<int32_t>(q.item.volume),
                    static_cast<int32_t>(q.item.dirId));
  }
  AuditOneFolder(q.item.volume, q.item.dirId);
  if (gMTATrace) KLConsolePrintf("MTA: Cleanup complete for gateway %#s\n", q.name);
}

bool SameFullName(const NameID& sender, OCB* message, const NameID& recipient, OCB* source) {
  unsigned char a[256];
  unsigned char b[256];
  NameText(message, sender, a, 200);
  NameText(source, recipient, b, 200);
  return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0;
}

uint16_t GetDeliveryProgress(std::string* subject) {
  const DeliveryRun& run = ServerDelivery();
  if (subject != nullptr) subject->assign(reinterpret_cast<const char*>(run.subject + 1), run.subject[0]);
  return run.phase;
}

void ClearDeliveryProgress() {
  DeliveryRun& run = ServerDelivery();
  run.phase = 0;
  run.subject[0] = 0;
}

void SetDeliveryHooks(const DeliveryHooks& hooks) { gHooks = hooks; }
const DeliveryHooks& GetDeliveryHooks() { return gHooks; }
DeliveryStats GetDeliveryStats() { return ServerDelivery().stats; }
void ResetDeliveryStats() {
  ServerDelivery().stats = DeliveryStats{};
  ResetMTABatch();
}
void ResetDeliveryTimes() {
  DeliveryStats& stats = ServerDelivery().stats;
  stats.timed = 0;
  stats.totalMs = 0;
  stats.longestMs = 0;
}
void NoteDeliveryTime(uint32_t ms) {
  DeliveryRun& run = ServerDelivery();
  ++run.stats.timed;
  run.stats.totalMs += ms;
  run.stats.longestMs = std::max(run.stats.longestMs, ms);
}
void NoteBatchTime(uint32_t ms) {
  uint32_t& longest = ServerDelivery().stats.longestPassMs;
  longest = std::max(longest, ms);
}
void SetDeliveryPaused(bool paused) { ServerDelivery().paused = paused; }
bool DeliveryPaused() { return ServerDelivery().paused; }

void TraceRecipient(OCB* source, const NameID& name) {
  unsigned char text[256];
  NameText(source, name, text, 80);
  KLConsolePrintf("MTA: name '%#s' %s ", text, KindWord(name.U8(NameID::kKind)));
}

bool QuotaAllows(uint32_t sizeK, const UserProfileRef* ref, uint32_t factor) {
  if (ref == nullptr) return true;
  const uint32_t q = ref->profile.U32(UserProfile::kEffectiveQuota);
  if (q == 0 || q == kNoQuota) return true;
  const uint64_t limit = uint64_t{q} * factor;
  if (limit > 0xFFFFFFFFu) return true;
  return limit >= uint64_t{ref->profile.diskUse()} + sizeK;
}

bool SettingApplies(int setting, uint32_t priorityField) {
  if (setting == 2) setting = priorityField == 1 ? 1 : 0;
  return setting == 1;
}

bool IsProcessName(const unsigned char* name) {
  unsigned char batch[256];
  LoadResString(batch, kBatchMailbox);
  static const unsigned char kRemote[] = "\x0C" "Remote Admin";
  return KLCompareStrings(name, kRemote) == 0 || (batch[0] != 0 && KLCompareStrings(name, batch) == 0);
}

KLErr BuildDeliveryTemplate(OCB* message, uint32_t iconId, uint32_t itemWord, ItemRec* out) {
  *out = ItemRec{};
  const uint16_t listed = ListedType(static_cast<uint16_t>(message->ofr->type));
  out->SetU16(ItemRec::kType, listed);
  const int32_t e = GetRecipNamesAs(message, out, listed);
  if (e < 0) return e;
  out->SetU32(ItemRec::kIconPos, (20u << 16) | 20u);
  out->SetI16(ItemRec::kIconId, static_cast<int16_t>(iconId != 0 ? iconId : kDefaultIcon));
  ObjSpec where{};
  ObjectIdToObjSpec(message->ofr->id, &where);
  out->SetSpec(ItemRec::kLocation, where);
  out->SetU32(ItemRec::kExpiry, itemWord);
  return 0;
}

namespace {

// One recipient's delivery as its steps see it.
struct RecipientDelivery {
  OCB* message;
  const NameID& recipient;
  NameID from;
  DocHeader h;          // the message's document header
  bool file;            // a file's header is no document's: no calendars, subjects or answers
  uint16_t flags;       // the message's flags word
  ItemRec* tmpl;
  uint16_t objType;
  int32_t action;
  uint8_t kind;         // the recipient's kind
  Destination d;
  UserProfileRef* profile = nullptr;
  OCB* folder = nullptr;
  uint32_t rights = kRightsAdministrator;  // the sender's rights in the folder
  bool accessChecked = false;
  ObjSpec where{};      // the message's own place
};

// A calendar delivery goes to the user's calendar: one is made for a user without one (when
// it cannot be made the event waits in the mailbox), and a calendar made as a bare folder
// gets the desktop item its invitee opens it by.
void ChooseUserCalendar(RecipientDelivery& r) {
  const NameID& recipient = r.recipient;
  UserProfileRef* profile = r.profile;
  // An event sent again replaces the copy its recipient holds.
  if (r.action == kMTASend) r.action = kMTAUpdate;
  if (profile->profile.calendarDir() == 0) {
    const int32_t made =
        gHooks.createUserCalendar != nullptr
            ? gHooks.createUserCalendar(profile)
            : CreateUserCalendar(profile, recipient.I16(NameID::kVolume), recipient.I32(NameID::kDirId));
    if (made != 0) LogError("MTA: CreateUserCalendar", made);
  } else {
    const ObjectId desktop = UserDesktopId(recipient.I16(NameID::kVolume), recipient.I32(NameID::kDirId));
    ItemRec added;
    int32_t at = -1;
    const int32_t put = PutCalendarOnDesktop(desktop, profile->profile.calendarVolume(),
                                             profile->profile.calendarDir(), recipient.U32(NameID::kId), &added, &at)
                            .code();
    if (put != 0) LogError("MTA: calendar desktop item", put);
  }
  if (profile->profile.calendarDir() != 0) {
    r.d.volume = profile->profile.calendarVolume();
    r.d.dirId = static_cast<int32_t>(profile->profile.calendarDir());
    r.d.calendar = true;
    r.d.newType = kObjUser;
  }
}

// The folder a recipient's copy goes to, by the recipient's kind: a person's mailbox (or
// calendar), a conference or a folder named by the name. 0, or the code that ends the
// delivery to this recipient (the profile then released).
KLErr ChooseDestination(RecipientDelivery& r) {
  const NameID& recipient = r.recipient;
  Destination& d = r.d;
  switch (r.kind) {
    case 1:
    case 5:
    case 4:
    case 8:
    case 10: {
      const int32_t e = GetUserProfile(recipient.I16(NameID::kVolume), static_cast<uint32_t>(recipient.I32(NameID::kDirId)),
                                       &r.profile);
      if (e != 0) return e == kKLErrFileNotFound || e == kSrvErrNotFound ? kDlvMailboxDeleted : e;
      d.volume = r.profile->profile.mailboxVolume();
      d.dirId = static_cast<int32_t>(r.profile->profile.mailboxDir());
      d.user = true;
      d.checkAccess = r.kind != 1 && r.kind != 5;
      d.receipts = r.kind == 1 || r.kind == 5;
      if (d.dirId == 0) {
        (void)ReleaseUserProfile(&r.profile);
        return kDlvMailboxDeleted;
      }
      if (!r.file && IsCalendarDelivery(r.h, r.objType)) {
        ChooseUserCalendar(r);
      } else if (PriorityField(r.flags) == 3 && r.profile->profile.U16(UserProfile::kJunkRefusal) != 0) {
        (void)ReleaseUserProfile(&r.profile);
        return kDlvSilent;
      }
      return 0;
    }
    case 2:
    case 17:
    case 18:
    case 20:
      d.volume = recipient.I16(NameID::kVolume);
      d.dirId = recipient.I32(NameID::kDirId);
      d.checkAccess = (recipient.U8(NameID::kFlags) & kNameNoAccessCheck) == 0;
      d.receipts = true;
      if (r.kind != 2) d.newType = static_cast<uint16_t>(r.kind == 17 ? kObjUser : r.kind == 18 ? kObjDocument : kObjWF);
      return 0;
    case kNameKindProcess: return kDlvMoved;
    default: return kDlvUnknownKind;
  }
}

// Opens the destination folder and checks the sender's right to place items there: a system
// sender and a re-queue need none. 0, 2006 for a folder that is gone, 2010 without the right,
// or the code of opening it.
KLErr OpenDestination(RecipientDelivery& r) {
  int32_t e = ObjOpen(FolderInfoId(r.d.volume, static_cast<uint32_t>(r.d.dirId), kObjConference), &r.folder,
                      kAccessReadWrite, false, 0);
  if (e == kKLErrFileNotFound || e == kSrvErrNotFound) e = kDlvMailboxDeleted;
  r.accessChecked =
      e == 0 && r.d.checkAccess && r.from.U8(NameID::kKind) != kNameKindSystem && r.action != kMTARequeue;
  if (!r.accessChecked) return e;
  CR who;
  e = SenderRecord(r.from, &who);
  if (e != 0) return e;
  const int32_t rc = SenderRights(r.folder, who, &r.rights);
  if (rc != 0) LogError("MTA/ACL", rc);
  if ((r.rights & kRightSendItems) == 0 || (r.objType == kObjDocument && (r.rights & kRightCreateItems) != 0))
    return kDlvNoAccess;
  return 0;
}

// What the action does to a copy the folder holds already: removes it (an unsend), marks it
// unread again (a re-queue), counts it (a delivery resumed after a restart), updates it in
// place or makes way for the new one. *store says whether a new copy is to be stored. 0 or
// the code of the recipient's delivery.
KLErr ActOnHeldCopy(RecipientDelivery& r, bool* resumed, bool* store) {
  const int32_t action = r.action;
  OCB* folder = r.folder;
  // A copy the destination holds already matters to the actions that remove, mark or replace
  // it, and to a delivery the journal says began before a restart. A first send stores its
  // copy whatever the folder lists, so it reads none of the folder's records.
  const bool findsCopy = UnsendLike(action) || action == kMTARequeue || action == kMTAUpdate ||
                         action == kMTAReplicate || resumed != nullptr;
  const int32_t existing = !findsCopy ? -1
                           : action == kMTAUpdate ? FindUpdateCopy(folder, *r.tmpl, r.where)
                                                  : FindCopy(folder, r.where);
  const uint32_t userId = r.recipient.U32(NameID::kId);
  int32_t e = 0;
  if (UnsendLike(action)) {
    if (existing < 0) return kDlvMoved;
    ItemRec removed;
    (void)ReadItemAt(folder, existing, &removed);
    e = ItemDeleteOp(existing, folder, 3, nullptr, 1, 0, r.profile);
    if (e == 0) PostItemEvent(kEventItemRemoved, folder->ofr->id, existing, removed, r.d.user ? userId : 0);
  } else if (action == kMTARequeue) {
    if (existing >= 0 && r.profile != nullptr) {
      ItemRec item;
      if (ReadItemAt(folder, existing, &item) == 0) {
        const int32_t u = MarkUnread(r.profile, r.d.volume, static_cast<uint32_t>(r.d.dirId), item.flagSlot());
        if (u != 0 && u != kSrvErrNotFound) LogError("MTA: Requeue message failed", u);
        PostItemEvent(kEventItemChanged, folder->ofr->id, existing, item, userId);
      }
    }
    e = kDlvRequeued;
  } else if (existing >= 0 && resumed != nullptr && action != kMTAReplicate && action != kMTAUpdate) {
    // Delivered before the restart: the copy stands and counts.
    *resumed = true;
  } else if (existing >= 0 && action == kMTAUpdate) {
    ItemRec found;
    e = ReadItemAt(folder, existing, &found);
    const bool withFile = e == 0 && (TypeFlags(found.type()) & tfHasFile) != 0;
    if (e == 0 && withFile && SameSpec(found.location(), r.where) && r.d.user) {
      e = UpdateCopy(folder, existing, found, *r.tmpl, r.profile, r.d, userId);
    } else if (e == 0 && withFile) {
      // Another message, or a conference's copy: it makes way for the new one.
      (void)ItemDeleteOp(existing, folder, 3, nullptr, 1, 0, r.profile);
      *store = true;
    } else if (e == 0) {
      *store = true;
    }
  } else {
    if (existing >= 0 && action == kMTAReplicate) (void)ItemDeleteOp(existing, folder, 3, nullptr, 1, 0, r.profile);
    *store = true;
  }
  return e;
}

// A copy over the folder's size limit, from a sender who may not create items there: refused
// (mode 0), marked for approval (mode 2), or dropped silently (mode 3; mode 1 also logs the
// rejection), with a rejection receipt when one is wished. The copy awaits approval (its
// flag bit 1) when the sender may not approve and the folder asks for it. 0 or the code.
KLErr ApplySizeRules(RecipientDelivery& r, uint32_t sizeK, ItemRec* item) {
  const SizeRules rules = SizeRulesOf(r.folder, r.d.user);
  int32_t e = 0;
  bool marked = false;  // accepted over the size limit, for approval
  if ((r.rights & kRightCreateItems) == 0 && rules.limitK > 0 && sizeK > static_cast<uint32_t>(rules.limitK)) {
    uint16_t mode = rules.mode;
    if (mode == 1) {
      unsigned char subject[kDocSubjectField] = {};
      r.h.GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
      unsigned char toText[256];
      NameText(r.message, r.recipient, toText, 80);
      LogPrintf("MTA: Message '%.*s' rejected by '%.*s' (Size > %dK)", subject[0],
                reinterpret_cast<const char*>(subject + 1), toText[0], reinterpret_cast<const char*>(toText + 1),
                rules.limitK);
      mode = 3;
    }
    if (mode == 0) {
      e = kDlvTooLarge;
    } else if (mode == 2) {
      marked = true;
    } else {
      e = kDlvSilent;
      if ((r.flags & kDocReceiptWished) != 0 && !r.file) {
        unsigned char name[256];
        NameText(r.message, r.recipient, name, 200);
        const int32_t rc = SendReceipt(r.message, kReceiptRejected, nullptr, name);
        if (rc != 0) LogError("MTA: Receipt", rc);
      }
    }
  }
  if (e == 0 && (r.rights & kRightApproveItems) == 0 &&
      (marked || (rules.flags & 0x80) != 0 || ((rules.flags & 0x40) != 0 && (item->flags() & kItemHasAttachment) != 0)))
    item->SetU16(ItemRec::kFlags, static_cast<uint16_t>(item->flags() | kItemNotNextUnread));
  return e;
}

// Stores a new copy from the template in the destination folder, within the user's disk
// quota and the folder's size rules, and sets going what a filed copy does. 0 or the code.
KLErr StoreNewCopy(RecipientDelivery& r, DeliveryRun& run) {
  const uint32_t sizeK = static_cast<uint32_t>(std::max(0, DecodeSizeLimit(r.tmpl->I16(ItemRec::kSizeK))));
  ItemRec item = *r.tmpl;
  // Bit 1 is the destination's to set: an item that awaits approval.
  item.SetU16(ItemRec::kFlags, static_cast<uint16_t>(item.flags() & ~kItemNotNextUnread));
  int32_t e = 0;
  if (r.d.user && !QuotaAllows(sizeK, r.profile, 2)) {
    unsigned char fromText[256];
    unsigned char toText[256];
    NameText(r.message, r.from, fromText, 80);
    NameText(r.message, r.recipient, toText, 80);
    LogPrintf("Message (%luK) from %.*s to %.*s", static_cast<uint32_t>(sizeK), fromText[0],
              reinterpret_cast<const char*>(fromText + 1), toText[0], reinterpret_cast<const char*>(toText + 1));
    LogPrintf("  discarded due to excessive disk quota violation (%luK).",
              static_cast<uint32_t>(r.profile->profile.diskUse() + sizeK));
    e = kDlvFull;
  }
  if (e == 0 && r.accessChecked) e = ApplySizeRules(r, sizeK, &item);
  if (e != 0) return e;
  item.SetU32(ItemRec::kCreated, KLTaskGetDateTime(nullptr));
  if (ListedType(r.objType) == kObjMessage || r.objType == kObjForm) {
    item.SetU16(ItemRec::kType, r.d.user ? ListedType(r.objType) : static_cast<uint16_t>(kObjConfItem));
  }
  const DirHeader place = OFRDirHeader(*r.folder->ofr);
  PlaceItemIcon(&item, place, static_cast<int32_t>(place.records()));
  int32_t index = -1;
  e = AddItemRec(r.folder, &index, &item).code();
  if (e != 0) return e;
  Filed(Delivered{r.message, r.folder, index, item, r.from, r.recipient, r.flags, sizeK, r.profile, &r.d, r.file});
  ++run.stats.successfulDeliveries;
  // The statistics report's total, kept across starts in the statistics record.
  StatsRecord& totals = ServerStats();
  totals.SetU32(StatsRecord::kDeliveryCounter, totals.U32(StatsRecord::kDeliveryCounter) + 1);
  return 0;
}

// The code a failed delivery reports: a conference's non-delivery notice on mail from a
// gateway is suppressed (unless the gateways keep them), and a calendar's refusals read as
// a calendar's.
int32_t ReportedDeliveryCode(const RecipientDelivery& r, int32_t e) {
  if (e != 0 && !r.d.user && ConferenceKind(r.kind) && r.from.I16(NameID::kExtIndex) != 0 &&
      (gHooks.keepConferenceNotices == nullptr || !gHooks.keepConferenceNotices()) && e != kDlvSilent &&
      e != kDlvRequeued) {
    unsigned char fromText[256];
    unsigned char toText[256];
    NameText(r.message, r.from, fromText, 80);
    NameText(r.message, r.recipient, toText, 80);
    KLConsolePrintf("NDN on mail from '%#s' to Conference '%#s' suppressed [%d]\n", fromText, toText, e);
    e = kDlvSilent;
  }
  if (r.d.newType != 0) {
    if (e == kDlvNoAccess) e = kDlvNoCalendarAccess;
    if (e == kDlvMoved) e = kDlvSilent;
  }
  return e;
}

}  // namespace

KLErr DeliverToName(OCB* message, const NameID* sender, const NameID& recipient, const uint16_t* flagsIn,
                      ItemRec* tmpl, uint16_t objType, int32_t action, bool* resumed) {
  DeliveryRun& run = ServerDelivery();
  ++run.stats.recipientDeliveries;
  const DocHeader h = OFRDocHeader(*message->ofr);
  RecipientDelivery r{message,
                      recipient,
                      sender != nullptr ? *sender : MessageSender(message),
                      h,
                      (TypeFlags(message->ofr->type) & tfForkFile) != 0,
                      flagsIn != nullptr ? *flagsIn : h.U16(DocHeader::kDocState),
                      tmpl,
                      objType,
                      action,
                      recipient.U8(NameID::kKind),
                      Destination{}};
  const KLErr chosen = ChooseDestination(r);
  if (!chosen.ok()) return chosen;
  // Shared documents and files replace the copy a recipient holds.
  if (objType == kObjText || objType == kObjDocument || objType == kObjQVF) r.action = kMTAReplicate;
  int32_t e = OpenDestination(r).code();
  ObjectIdToObjSpec(message->ofr->id, &r.where);
  bool store = false;
  if (e == 0) e = ActOnHeldCopy(r, resumed, &store).code();
  if (store) e = StoreNewCopy(r, run).code();
  e = ReportedDeliveryCode(r, e);
  if (r.folder != nullptr) {
    const KLErr closed = ItemsCloseBlock(&r.folder);
    if (e == 0 && !closed.ok()) e = closed.code();
  }
  (void)ReleaseUserProfile(&r.profile);
  return e;
}

namespace {

// Opens a queued item's message (a file's header only, its forks stay on disk) and loads a
// message's parts. False when it will not open: the item is then queued again.
bool OpenQueuedMessage(const MTAQItem& q, bool file, OCB** message) {
  int32_t e = ObjOpen(q.item, message, kAccessReadWrite, false, 0);
  if (e == 0 && !file) e = smLoad(*message);
  if (e == 0) return true;
  if (*message != nullptr) (void)ItemsCloseBlock(message);
  LogErrorF("MTA: Message not delivered. (%#s)", q.item.name, e);
  RequeueVanished(q, e);
  return false;
}

// The notice the sender gets of the recipients that failed (a non-delivery notice, or the
// notice of an unsend): its subject is the prefix of string list 1090 and the message's own
// subject, 81 characters at the most. A message that asks for none makes none.
void StartNotice(const MTAQItem& q, OCB* message, const DocHeader& h, const unsigned char* subject,
                 const NameID& sender, MsgCB* notice) {
  const bool unsendLike = UnsendLike(q.action);
  unsigned char noticeSubject[256] = {};
  unsigned char prefix[256];
  if (KLGetIndString(prefix, 1090, unsendLike ? kPrefixUnsend : kPrefixNDN) == 0) prefix[0] = 0;
  const size_t n = std::min<size_t>(81, size_t{prefix[0]} + subject[0]);
  noticeSubject[0] = static_cast<unsigned char>(n);
  std::memcpy(noticeSubject + 1, prefix + 1, std::min<size_t>(prefix[0], n));
  if (n > prefix[0]) std::memcpy(noticeSubject + 1 + prefix[0], subject + 1, n - prefix[0]);
  InitMsgCB(notice, sender, nullptr, message, SystemSenderName(kNdnSender), noticeSubject,
            h.U32(DocHeader::kThreadSite), h.U32(DocHeader::kThreadUid), unsendLike ? kUnsendIcon : kNdnIcon);
  if ((h.U16(DocHeader::kDocState) & kDocNoNotice) != 0) notice->aborted = 1;
}

// The owner of the copies: the sender of a message from this site (or copied to its
// sender), else the owner the queue item names, marked as not this site's.
void SetCopyOwner(const MTAQItem& q, const DocHeader& h, const NameID& sender, ItemRec* tmpl) {
  if ((q.flags & kMTACopyToSender) != 0 || h.U32(DocHeader::kOriginSite) == 0 ||
      h.U32(DocHeader::kOriginSite) == ServerSiteId()) {
    tmpl->SetU32(ItemRec::kOwnerId, sender.U32(NameID::kId));
  } else {
    tmpl->SetU16(ItemRec::kFlags, static_cast<uint16_t>(tmpl->flags() | kItemOwnerInvalid));
    tmpl->SetU32(ItemRec::kOwnerId, q.ownerId);
  }
}

// A send stamps its time on a message first sent now; a message sent before (not from
// another site, not copied to its sender) is sent again, and true says its history is to
// tell so once it is delivered.
bool StampSendTime(const MTAQItem& q, OCB* message, DocHeader* h, const ItemRec& tmpl) {
  if (q.action != kMTASend) return false;
  if (h->U32(DocHeader::kSendTime) == 0 || (tmpl.flags() & kItemOwnerInvalid) != 0 ||
      (q.flags & kMTACopyToSender) != 0) {
    h->SetU32(DocHeader::kSendTime, q.submitTime);
    SetOFRDocHeader(*message->ofr, *h);
    message->ofr->dataDirty = 1;
    return false;
  }
  return q.resumed == 0;
}

// One pass over a queued item's recipients, and what it counted.
struct RecipientPass {
  const MTAQItem& q;
  OCB* message;
  const NameID& sender;
  ItemRec* tmpl;
  MsgCB* notice;
  Seen* seen;
  bool unsendLike;
  bool lastTry;          // held back by the disk for long enough: what it refuses now fails for good
  int32_t delivered = 0;
  int32_t diskTrouble = 0;  // a recipient the disk let down: the item is tried again later
  bool gaveUp = false;
};

// Whether the recipient gets no copy of its own: expanded already, the sender inside a list
// (behind a gateway, where everybody shares the client id, only when the full names match
// too), a process recipient (run, not delivered), or one seen before (once too many: a
// non-delivery line).
bool SkipRecipient(RecipientPass& p, const RecipIterator& it, const NameID& name, OCB* source) {
  if ((name.U8(NameID::kFlags) & kNameExpanded) != 0) {
    if (gMTATrace) KLConsolePrintf("[info]\n");
    return true;
  }
  const uint32_t senderId = p.sender.U32(NameID::kId);
  if (it.depth > 0 && source != p.message && name.U32(NameID::kId) == senderId && senderId != 0 &&
      (name.U8(NameID::kKind) != 4 || SameFullName(p.sender, p.message, name, source))) {
    if (gMTATrace) KLConsolePrintf("[suppress]\n");
    return true;
  }
  unsigned char text[NameID::kNameField];
  name.GetPStr(NameID::kName, NameID::kNameField, text);
  if (!p.unsendLike && name.U8(NameID::kKind) == kNameKindProcess && IsProcessName(text)) {
    ++ServerDelivery().stats.recipientDeliveries;
    if (gHooks.runProcessRecipient != nullptr) (void)gHooks.runProcessRecipient(name, p.message);
    if (gMTATrace) KLConsolePrintf("[special]\n");
    return true;
  }
  const int s = NoteSeen(p.seen, name);
  if (s == 1) {
    if (gMTATrace) KLConsolePrintf("[dup]\n");
    return true;
  }
  if (s == 2) {
    AppendNDNLine(p.notice, name, source, nullptr, kDlvTooMany, p.q.action);
    return true;
  }
  return false;
}

// Delivers to every recipient the message's lists name, in order; `e` is the template's
// code (not 0: nobody gets a copy and the notice says why). Failures go into the notice.
void DeliverToRecipients(RecipientPass& p, int32_t e) {
  const MTAQItem& q = p.q;
  RecipIterator it;
  it.levels[0].object = p.message;
  it.notice = p.notice;
  it.action = q.action;
  for (;;) {
    NameID name;
    OCB* source = nullptr;
    bool done = false;
    const int32_t ie = e == 0 ? NextRecipient(&it, &name, &source, &done) : KLErr(0);
    if (e != 0 || ie != 0) {
      AppendNoticeText(p.notice, 5, e != 0 ? e : ie);
      break;
    }
    if (done) break;
    if (gMTATrace) TraceRecipient(source, name);
    if (SkipRecipient(p, it, name, source)) continue;
    if (gMTATrace) KLConsolePrintf("[%s]\n", MTAActionName(q.action));
    if ((q.action == kMTARequeue || q.action == kMTADelete) && name.U32(NameID::kId) != q.targetId) continue;
    bool already = false;
    const int32_t r = DeliverToName(p.message, nullptr, name, nullptr, p.tmpl, static_cast<uint16_t>(q.item.type),
                                    q.action, q.resumed != 0 ? &already : nullptr);
    // A long list would hold the server for as long as its copies take: the other tasks
    // (sessions above all) get their turn after every recipient. Nothing of this item is
    // shared with them: the notice, the seen table and the list levels are this call's own.
    KLTaskYield();
    if (r == 0) {
      ++p.delivered;
    } else if (IsDiskTrouble(r) && !p.lastTry) {
      if (gMTATrace) KLConsolePrintf("\tHeld [%d]\n", r);
      p.diskTrouble = r;
    } else if (r == kDlvRequeued && q.action == kMTARequeue) {
      break;
    } else if (!(p.unsendLike && q.resumed != 0 && r == kDlvMoved)) {
      if (gMTATrace) KLConsolePrintf("\tNDN [%d]\n", r);
      p.gaveUp = p.gaveUp || IsDiskTrouble(r);
      if (r != kDlvSilent && r != kDlvRequeued) AppendNDNLine(p.notice, name, source, nullptr, r, q.action);
    }
  }
  CloseLevels(&it);
}

// The message's link count after the pass (made durable in the journal's Begin before the
// count is written, so a restart never counts a copy twice), written into its header.
int32_t WriteLinkCount(const MTAQItem& q, OCB* message, int16_t linkBefore, int32_t delivered) {
  int32_t links = linkBefore;
  if (q.action == kMTASend || q.action == kMTAUpdate || q.action == kMTASs) links += delivered;
  (void)MTAJournalCommit();
  DocHeader h = OFRDocHeader(*message->ofr);
  h.SetI16(DocHeader::kRefCount, static_cast<int16_t>(std::min(links, 32767)));
  SetOFRDocHeader(*message->ofr, h);
  message->ofr->dataDirty = 1;
  if (gMTATrace) KLConsolePrintf("MTA: Message has %d links\n", links);
  return links;
}

// A message no copy links to any more is deleted (an unsend's stays); another is closed,
// its history telling of an unsend or a resend first.
void PutAwayMessage(OCB** message, const NameID& sender, int32_t links, bool unsendLike, bool resend) {
  if (links <= 0 && !unsendLike) {
    const ObjectId id = (*message)->ofr->id;
    (void)ItemsDiscardBlock(message);
    const int32_t d = DeleteObjectFile(id);
    if (d != 0) LogError("MTA: Physdelete", d);
    return;
  }
  if (unsendLike || resend) AddSenderHistory(*message, sender, unsendLike ? kHistoryUnsent : kHistoryResent);
  const KLErr closed = ItemsCloseBlock(message);
  if (!closed.ok()) LogError("MTA: Message not delivered.", closed.code());
}

}  // namespace

void DeliverQueuedItem(const MTAQItem& q) {
  if (gMTATrace) {
    KLConsolePrintf("MTA delivery: ");
    PrintMTAQItem(0, q, "Begin");
  }
  if (HoldBackWhileWriteProtected(q)) return;
  if (q.action == kMTAAudit) {
    CleanupGatewayMailbox(q);
    if (gMTATrace) KLConsolePrintf("MTA delivery done.\n");
    (void)MTAJournalDone(q.serial);
    return;
  }
  // The seen table first: an item that cannot have it waits and is tried again, as one
  // whose message will not open.
  Seen seen;
  if (!seen.Allocate()) {
    if (gMTATrace) KLConsolePrintf("MTA: Message not delivered - out of memory.\n");
    RequeueVanished(q, kSrvErrNoMemory);
    return;
  }
  OCB* message = nullptr;
  const bool file = (TypeFlags(q.item.type) & tfForkFile) != 0;
  if (!OpenQueuedMessage(q, file, &message)) return;
  if (file) {
    DeliverFile(q, message);
    return;
  }
  DocHeader h = OFRDocHeader(*message->ofr);
  const bool unsendLike = UnsendLike(q.action);
  unsigned char subject[kDocSubjectField] = {};
  h.GetPStr(DocHeader::kSubject, kDocSubjectField, subject);
  MsgCB notice;
  const NameID sender = MessageSender(message);
  StartNotice(q, message, h, subject, sender, &notice);
  DeliveryRun& run = ServerDelivery();
  run.phase = PhaseOf(q.action);
  std::memcpy(run.subject, subject, sizeof run.subject);
  if (gMTATrace) {
    KLConsolePrintf("MTA: Begin %s of item (%u,%lu,%#s) '%#s'\n", MTAActionName(q.action),
                    static_cast<unsigned>(static_cast<uint16_t>(q.item.volume)),
                    static_cast<uint32_t>(static_cast<uint32_t>(q.item.dirId)), q.item.name, subject);
  }
  // The link count before: from the journal when the delivery began before a restart.
  const int16_t linkBefore = q.resumed != 0 ? static_cast<int16_t>(q.linkBefore) : h.I16(DocHeader::kRefCount);
  if (q.resumed == 0) (void)MTAJournalBegin(q.serial, static_cast<uint32_t>(static_cast<uint16_t>(linkBefore)));
  ItemRec tmpl;
  const int32_t e = BuildDeliveryTemplate(message, static_cast<uint32_t>(q.iconId), q.itemWord, &tmpl).code();
  SetCopyOwner(q, h, sender, &tmpl);
  const bool resend = StampSendTime(q, message, &h, tmpl);
  RecipientPass pass{q, message, sender, &tmpl, &notice, &seen, unsendLike, DiskHoldEnds(q)};
  DeliverToRecipients(pass, e);
  // The sender's own copy goes with the pass that finishes the item.
  if ((q.flags & kMTACopyToSender) != 0 && e == 0 && pass.diskTrouble == 0) {
    ItemRec copy = tmpl;
    copy.SetU16(ItemRec::kFlags, static_cast<uint16_t>(copy.flags() | 0x28));
    copy.SetU16(ItemRec::kFlags2, static_cast<uint16_t>(copy.U16(ItemRec::kFlags2) | 0x81));
    if (DeliverToName(message, nullptr, sender, nullptr, &copy, static_cast<uint16_t>(q.item.type), q.action, nullptr) == 0)
      ++pass.delivered;
  }
  const int32_t links = WriteLinkCount(q, message, linkBefore, pass.delivered);
  if (pass.diskTrouble != 0) {
    // Kept for the next pass, which counts its links again from linkBefore; the recipients
    // that failed for good are told of in that pass's notice.
    const KLErr closed = ItemsCloseBlock(&message);
    if (!closed.ok()) LogError("MTA: Closing a message held back", closed.code());
    DiscardMsg(&notice);
    HoldBackForDisk(q, linkBefore, pass.diskTrouble);
    return;
  }
  PutAwayMessage(&message, sender, links, unsendLike, resend);
  run.phase = 0;
  run.subject[0] = 0;
  const bool some = notice.made != 0;
  (void)FastSendMsg(&notice);
  // The line feed ends the format itself: only then does the log write the line out.
  if (gMTATrace && some) KLConsolePrintf("MTA: Message delivered to some recipients.\n");
  if (gMTATrace && !some) KLConsolePrintf("MTA: Message delivered.\n");
  NoteDeliveredAfterHold(q, pass.gaveUp);
  (void)MTAJournalDone(q.serial);
}
