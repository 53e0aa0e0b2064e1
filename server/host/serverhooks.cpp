#include "server/host/serverhooks.h"
#include "server/host/systasks.h"

#include <algorithm>
#include <cstring>

#include "protocol/qvp_link.h"
#include "runtime/klstartup.h"
#include "server/admin/batch.h"
#include "server/service/wellknown.h"
#include "server/admin/adminsetup.h"
#include "server/admin/usercfg.h"
#include "server/directory/crrecord.h"
#include "server/dbext/dbtrans.h"
#include "server/gateway/gatewaylog.h"
#include "server/gateway/syncline.h"
#include "server/directory/odfind.h"
#include "server/directory/odmaint.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/mail/calendar.h"
#include "server/mail/addressbook.h"
#include "server/mail/delivery.h"
#include "server/mail/mtaqueue.h"
#include "server/service/driveret.h"
#include "server/service/itemattr.h"
#include "server/service/objupdate.h"
#include "server/service/userchange.h"
#include "server/session/session.h"
#include "server/session/notices.h"
#include "server/session/notify.h"
#include "server/store/trash/conftable.h"
#include "server/store/trash/folderaudit.h"
#include "server/store/format/itemflags.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/trash/objdelete.h"
#include "server/store/objects/objlock.h"
#include "server/store/objects/openobj.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/access/privgroups.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/items/subscriptions.h"
#include "server/store/trash/trash.h"
#include "server/store/trash/trashreset.h"
#include "server/store/volumes/voltable.h"

namespace {

// Whether the conference table was read at the start (only then is it written back).
bool gConfTableLoaded = false;

inline constexpr uint8_t kHistoryEdited = 11;

struct Walk {
  RetrievalState state;
  CR last;
  uint32_t next = 0;   // the index the open retrieval answers next
  bool open = false;
};

Walk& TheWalk() {
  static Walk walk;
  return walk;
}

void EndWalk(Walk* w) {
  if (w->open) ODEndRetrieval(&w->state);
  w->open = false;
  w->next = 0;
}

// One entry further: 0 with w->last, 1 at the end, or the directory's code.
KLErr Step(Walk* w) {
  int32_t count = 0;
  int32_t e = 0;
  if (!w->open) {
    ODClearCR(&w->state);
    w->open = true;
    w->state.mask = ODSetTypeMask(kODOptUnlisted);
    e = ODFindByCIDTemplate(&count, &w->last, &w->state);
  } else {
    e = ODReposition(&w->state, w->last);
    if (e == 0) e = ODFindEntry(&w->state, &count, &w->last);
  }
  if (e != 0 || count == 0) {
    EndWalk(w);
    return e != 0 ? e : 1;
  }
  ++w->next;
  return 0;
}

StatsSession CurrentStatsSession() {
  StatsSession s;
  const SessionRec* session = CurrentSession;
  if (session == nullptr) return s;
  s.present = true;
  s.loggedIn = session->state == kSessLoggedIn || session->state == kSessLogoutWarn;
  s.number = session->number;
  s.user.assign(reinterpret_cast<const char*>(session->userName + 1),
                std::min<size_t>(session->userName[0], sizeof session->userName - 1));
  return s;
}

KLErr DeleteDirectoryEntry(uint32_t clientId) {
  const uint8_t noUserId[1] = {0};
  return ODDeleteCR(clientId, noUserId);
}

KLErr NotifyTrashState(uint16_t notice) {
  (void)NotifyAllSessions(notice, nullptr, nullptr);
  return 0;
}

// The collection's deletion of an expired account: the directory walk ends first (the
// collection asks for the same index again, which finds the entry that followed).
KLErr DeleteExpiredUser(const TrashUser& user) {
  EndWalk(&TheWalk());
  return ODDeleteCR(user.clientId, user.record.userId());
}

// The entry leaves the indexes with its old group list and is entered again with the new
// one; the walk continues after it.
KLErr ReplaceUserGroups(const TrashUser& user, const uint8_t* pgList) {
  CR record = user.record;
  std::memcpy(record.pgList(), pgList, kCRPGListField);
  int32_t e = ODDeleteCR(user.clientId, user.record.userId());
  if (e == 0) e = ODIndexCR(&record, user.clientId);
  // The user's sessions take the new groups at once.
  if (e == 0) (void)NotifyUserChanged(record, 0);
  Walk& w = TheWalk();
  if (w.open && w.last.cid() == user.clientId) w.last = record;
  return e;
}

// With no group table loaded nothing can be judged deleted: every group is kept.
bool PrivGroupExists(uint16_t index) { return PGTableCount() == 0 || !IsPGFree(index); }

void MirrorFailed(const char* displayName) {
  LogErrorPrintf(0, 0, 0, "The mirror of volume %s has failed. Its data is no longer copied.", displayName);
}

void SignalItemChange(OCB*, const ItemRec& item) { NotifyItemChanged(item); }

// A document written back on its close or flush: the session that wrote it sees its item
// anew in the container it has open (a calendar's event with its new times, a message's
// subject), and so does every other session showing that container. A document made in a
// block the server opened for the session's own work (its mailbox, for a reply or a forward)
// reaches the session's own window of the container the same way.
void SendClosedItem(OCB* parent, int32_t index, const ItemRec& item, bool asNew) {
  auto* session = static_cast<Session*>(CurrentSession);
  if (session == nullptr || parent == nullptr || parent->ofr == nullptr) return;
  const bool direct = parent->ref != 0 && parent->internal == 0 && parent->session == session;
  if (direct) {
    ItemRec sent = item;
    if (asNew) sent.SetU16(ItemRec::kFlags, static_cast<uint16_t>(sent.flags() | kItemNew));
    (void)SendItem(session, parent, index, sent);
  }
  NotifyItemChange(parent, index, direct ? session : nullptr);
}

// The edit history entry (action 11) of a document the session changed: who, and when.
KLErr AddEditHistory(OCB* block) {
  const SessionRec* session = CurrentSession;
  if (session == nullptr) return 0;
  KLSeconds now = 0;
  (void)KLTaskGetDateTime(&now);
  const HistoryUser user{session->userName, session->userId};
  return AddHistoryRec(block, kHistoryEdited, user, static_cast<uint32_t>(now), 0).code();
}

void SessionLinkIdle(SessionRec* session) { (void)LinkIdle(session->link); }

// The post office's folder "Server", where the conference table is kept. 0 or the lookup's code.
KLErr ServerFolder(int16_t* volRef, int32_t* dirId) {
  int32_t rc = PostOfficeRoot(volRef, dirId);
  if (rc == 0) rc = GetDirID(*volRef, dirId, reinterpret_cast<const unsigned char*>("\x06" "Server"));
  return rc;
}

}  // namespace

KLErr DirectoryUserAt(uint32_t index, TrashUser* out) {
  Walk& w = TheWalk();
  if (!w.open || index != w.next) {
    EndWalk(&w);
    for (uint32_t i = 0; i < index; ++i)
      if (int32_t e = Step(&w)) return e;
  }
  if (int32_t e = Step(&w)) return e;
  const CR& r = w.last;
  *out = TrashUser{};
  out->clientId = r.cid();
  out->userClass = r.nameType();
  const uint8_t* id = r.userId();
  out->name[0] = static_cast<unsigned char>(std::min<size_t>(id[0], sizeof out->name - 1));
  std::memcpy(out->name + 1, id + 1, out->name[0]);
  out->volume = r.volume();
  out->dirId = static_cast<int32_t>(r.dirId());
  out->record = r;
  return 0;
}

KLErr InstallServerHooks() {
  // The setup's internet and voice folders, as its last reload found them.
  SetConfigFolderLookup([](bool voice, ObjectId* out) {
    *out = voice ? AdminFolders().voiceFolder : AdminFolders().internetFolder;
    return out->dirId != 0;
  });
  StatsHooks stats;
  stats.session = &CurrentStatsSession;
  stats.extensions = &SendStatsEvent;
  SetStatsHooks(std::move(stats));
  ApplyStatsSettings(StatsSettings{});
  ObjDeleteHooks deletion{};
  deletion.deleteDirectoryEntry = &DeleteDirectoryEntry;
  deletion.removeSubscriptions = &RemoveSubscriptions;
  ObjDeleteSetHooks(deletion);
  TrashHooks trash{};
  trash.userAt = &DirectoryUserAt;
  trash.notifyAllSessions = &NotifyTrashState;
  trash.deleteUser = &DeleteExpiredUser;
  trash.replaceUserGroups = &ReplaceUserGroups;
  TrashSetHooks(trash);
  AuditHooks audit{};
  audit.privGroupExists = &PrivGroupExists;
  audit.updateConfTable = &UpdateConfTable;
  audit.queuedMail = [] { return GetMTAQueueCounts().active; };
  // The batch for the audit, then what waits at the special, urgent and normal priorities.
  // (A start's upgrade audits before the system tasks run: its mail waits for SysWork.)
  audit.deliverQueued = [] {
    if (!ServerStartupComplete()) return;
    DeliverQueuedBatch(1);
    DeliverQueuedBatch(2);
  };
  AuditSetHooks(audit);
  VolTableHooks volumes{};
  volumes.mirrorFailed = &MirrorFailed;
  VolTableSetHooks(volumes);
  InstallNameUpdateSender();
  // Alias lines carry the mail accounts of the user configuration.
  SetMailAccountLinesHook(&GetMailAccountsLines);
  ObjCloseHooks close = ObjCloseGetHooks();
  close.newConferenceUid = &TakeConferenceUid;
  close.signalItemChange = &SignalItemChange;
  close.addEditHistory = &AddEditHistory;
  close.sendItem = &SendClosedItem;
  close.calendarEntryChanged = [](OCB* parent, const ItemRec& item) {
    const int32_t e = UpdateCalendarItemAlarm(parent, item, false).code();
    if (e != 0) LogError("Calendar update", e);
  };
  ObjCloseSetHooks(close);
  ObjLockHooks lock{};
  lock.linkIdle = &SessionLinkIdle;
  ObjLockSetHooks(lock);
  // Mail to "Batch Admin" and "Remote Admin" runs as a batch script.
  DeliveryHooks delivery = GetDeliveryHooks();
  delivery.runProcessRecipient = &RunProcessRecipient;
  SetDeliveryHooks(delivery);
  // Calendar items take their own form fields; a task marked done gets its date.
  CalendarFieldHooks calendar;
  calendar.check = [](OCB*, uint16_t fieldId, const uint8_t*, uint32_t) -> KLErr {
    return IsCalendarField(fieldId) ? 0 : kSrvErrNotImplemented;
  };
  calendar.written = &CalendarFieldChanged;
  // Listings send a calendar's events with their fields.
  // An item listed carries its event's fields in a calendar, its phone fields in the
  // address book.
  calendar.listFields = [](OCB* container, const ItemRec& item, std::vector<uint8_t>* out) {
    if (IsAddressBookFolder(container)) return AddressBookItemListFields(container, item, out);
    return CalendarItemListFields(container, item, out);
  };
  SetCalendarFieldHooks(calendar);
  gStoreDebugLevel = KLGetDebugLevel();
  int16_t volRef = 0;
  int32_t dirId = 0;
  int32_t rc = ServerFolder(&volRef, &dirId);
  // A post office this start made gets its conference table empty and whole, so that only a
  // table that went missing later is recovered (and logged).
  if (rc == 0 && PostOfficeNew() && !ServerFileExists(volRef, dirId, kSysIDTableFileName))
    rc = SysIDTableIO(volRef, dirId, false, false);
  if (rc == 0) rc = SysIDTableIO(volRef, dirId, true, false);
  // A table that could not be read is never written over with an empty one.
  gConfTableLoaded = rc == 0;
  if (rc != 0) LogError("No SysID table", rc);
  return rc;
}

KLErr SaveConfTable() {
  if (!gConfTableLoaded) return kSrvErrObjectDamaged;  // never read: nothing to write
  int16_t volRef = 0;
  int32_t dirId = 0;
  int32_t rc = ServerFolder(&volRef, &dirId);
  if (rc == 0) rc = SysIDTableIO(volRef, dirId, false, false);
  if (rc != 0) LogError("Writing SysID Table", rc);
  return rc;
}

void RemoveServerHooks() {
  int16_t volRef = 0;
  int32_t dirId = 0;
  int32_t rc = ServerFolder(&volRef, &dirId);
  if (rc == 0 && gConfTableLoaded) rc = SysIDTableIO(volRef, dirId, false, true);
  if (rc != 0) LogError("SysID Table not saved", rc);
  if (!gConfTableLoaded) ResetConfTable();
  gConfTableLoaded = false;
  ResetTrashState();
  CloseStatsLog();
  CloseGatewayLog();
  SetConfigFolderLookup(nullptr);
  SetMailAccountLinesHook(nullptr);
  SetStatsHooks(StatsHooks{});
  ResetVolTableHooks();
  ResetObjLockHooks();
  DeliveryHooks delivery = GetDeliveryHooks();
  delivery.runProcessRecipient = nullptr;
  SetDeliveryHooks(delivery);
  SetCalendarFieldHooks(CalendarFieldHooks{});
  ObjCloseHooks close = ObjCloseGetHooks();
  close.newConferenceUid = nullptr;
  close.signalItemChange = nullptr;
  close.addEditHistory = nullptr;
  close.sendItem = nullptr;
  close.calendarEntryChanged = nullptr;
  ObjCloseSetHooks(close);
  OpenObjHooks open = OpenObjGetHooks();
  open.sendFormField = nullptr;
  OpenObjSetHooks(open);
  EndWalk(&TheWalk());
}
