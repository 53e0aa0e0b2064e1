#include "server/host/gatewaystart.h"

#include <cstdio>
#include <cstring>

#include "protocol/qvp_errors.h"
#include "protocol/qvp_lcb.h"
#include "protocol/qvp_link.h"
#include "runtime/kldate.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "server/admin/adminsetup.h"
#include "server/admin/backlinks.h"
#include "server/admin/batch.h"
#include "server/admin/usermaint.h"
#include "server/directory/crrecord.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/objrequests.h"
#include "server/gateway/gatewayfile.h"
#include "server/gateway/gatewayimport.h"
#include "server/gateway/gatewayrename.h"
#include "server/gateway/gatewaysched.h"
#include "server/gateway/gatewaysession.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/homegateway.h"
#include "server/gateway/homelink.h"
#include "server/gateway/importledger.h"
#include "server/gateway/internet.h"
#include "server/gateway/multisite.h"
#include "server/gateway/logwindow.h"
#include "server/gateway/servicenotice.h"
#include "server/service/itemdelete.h"
#include "server/session/timers.h"
#include "server/gateway/syncconf.h"
#include "server/gateway/syncdoc.h"
#include "server/gateway/syncline.h"
#include "server/host/serve.h"
#include "server/host/startsettings.h"
#include "server/service/gatewayreads.h"
#include "server/kernel/kltask.h"
#include "server/mail/delivery.h"
#include "server/mail/mailstart.h"
#include "server/mail/nameresolve.h"
#include "server/service/itemscan.h"
#include "server/mail/onlinesearch.h"
#include "server/service/driveret.h"
#include "server/service/userchange.h"
#include "server/service/wellknown.h"
#include "server/session/notify.h"
#include "server/session/sessevents.h"
#include "server/store/objects/openobj.h"
#include "server/session/session.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"

KLErr CreateGatewayAccount(const std::string& name, const std::string& account, CR* out) {
  CR record;
  unsigned char text[64] = {};
  record.setNameType(kNTGateway);
  KLPStrSet(text, std::string_view(name).substr(0, 23));
  record.setLastName(text);
  KLPStrSet(text, std::string_view(account).substr(0, 15));
  record.setUserId(text);
  UserProfile profile;
  const KLErr e = AddUser(&record, &profile, 0);
  if (e.ok()) *out = record;
  return e.code();
}

namespace {

KLErr RemoveGatewayAccount(const std::string& account) {
  unsigned char id[64] = {};
  KLPStrSet(id, std::string_view(account).substr(0, 15));
  return DeleteUser(0, id).code();
}

}  // namespace

bool GatewayByMailbox(int16_t volume, uint32_t dirId, uint32_t* site, std::string* password) {
  GatewayRec g;
  if (GetGatewayByMailbox(volume, dirId, &g) != 0) return false;
  *site = g.siteId;
  *password = g.config.password;
  WipeGatewaySecrets(&g.config);
  return true;
}

namespace {

// The peer's last answers are read before the link goes when the server stops.
constexpr uint32_t kGatewayCloseTicks = 120;

// A session's task while it runs a gateway: the run starts (the link to the peer, the
// client), then the connection is served as any other (replies go to the client, the peer's
// requests are served, a peer logged in for its own run has its events and timers) until the
// run is over or the link fails.
void GatewaySessionTask(KLTaskRec* task) {
  auto* s = static_cast<Session*>(reinterpret_cast<SessionRec*>(task->parameter));
  char name[32];
  std::snprintf(name, sizeof name, "Sess %lu", static_cast<unsigned long>(s->number));
  KLTaskSetName(name);
  if (RunGatewaySession(s, false)) {
    while (!ServeStopping() && ServeSessionPass(s)) {
    }
    if (SessionRunsGatewayClient(s) || s->state == kSessGateway)
      AbortGatewaySession(s, ServeStopping() ? 0 : kSrvErrServerNotFound);
    if (SessionLoggedIn(*s)) (void)EndSession(s, false);
  }
  if (s->link != nullptr && !ServeStopping()) {
    ReleaseSessionLink(s);
  } else {
    CloseObjectsOfSession(s);
    if (s->link != nullptr) {
      (void)LinkStartClose(s->link);
      const uint32_t start = KLTickCount();
      while (s->link->state != kLCBClosed && KLTickCount() - start < kGatewayCloseTicks) {
        if (!LinkIdle(s->link).ok()) break;
        KLTaskSleep(1, 1);
      }
      (void)LinkClose(s->link);
      s->link = nullptr;
    }
    DrainSessionEvents(s);
    ResetSession(s);
  }
  s->taskId = 0;
}

bool LaunchGatewaySession(Session* s) {
  const uint32_t id =
      KLTaskCreate(ServerStacks().session, &GatewaySessionTask, reinterpret_cast<uintptr_t>(static_cast<SessionRec*>(s)));
  if (id == 0) return false;
  s->taskId = id;
  return true;
}

bool IsInternetRecord(const CR& record) { return IsInternetGatewayName(record); }

bool HomeRoute(bool routed, unsigned char* address, unsigned char* name, CR* out) {
  return ResolveViaHomeGateway(&routed, address, name, out);
}

KLErr UnlinkSyncItem(const ObjectId& item, uint32_t cid, const ObjectId& desktop) {
  return RemoveBackLink(item, -1, cid, kBackLinkOnDesktop, &desktop);
}

KLErr AdviseShutdown(Session* session) { return AdviseService(session, 3).code(); }

}  // namespace

void InstallGatewayHooks() {
  SetGatewaySessionLauncher(&LaunchGatewaySession);
  InstallGatewayRuns();

  // Name checks: Internet addresses, the directory-sync conference, the home server's
  // routing and the users online.
  NameHooks names = GetNameHooks();
  names.internetAddress = &InternetAddressName;
  names.isInternetGateway = &IsInternetRecord;
  names.multiSiteLookup = &MultiSiteNameLookup;
  names.resolveViaHomeGateway = &HomeRoute;
  names.onlineSearch = &OnlineNameSearch;
  SetNameHooks(names);
  DeliveryHooks delivery = GetDeliveryHooks();
  delivery.ownerClientId = &ServerOwnerCid;
  delivery.keepConferenceNotices = &GetConferenceNDNSetting;
  delivery.userNewMail = [](uint32_t cid) { (void)NotifyMailService(11, 0, cid); };
  // Mail filed in a gateway's mailbox counts towards its demand start.
  delivery.gatewayNewMail = [](const NameID& mailbox, bool urgent) {
    CountMailboxMessage(mailbox.I16(NameID::kVolume), static_cast<uint32_t>(mailbox.I32(NameID::kDirId)), urgent);
  };
  SetDeliveryHooks(delivery);
  // The voice service hears of a user's new mail (above) and, as he reads it, whether any is
  // left unread.
  MailboxUnreadHooks unread{};
  unread.notifyGateway = &TellVoiceServiceMailbox;
  SetMailboxUnreadHooks(unread);
  // ... and, as his session ends, whether he left any unread.
  SetMailboxLeavingHook(&TellVoiceServiceMailbox);
  SetHomeStatusHook(&ShowHomeStatus);
  // Service sessions that follow the directory hear each changed entry as an alias or voice line.
  SetDirectoryChangeEntryHook(&DirectoryChangeLine);
  SetServiceShutdownHook(&AdviseShutdown);
  SetServiceCheckHook(&CheckServiceAdvice);
  InstallLogWindow();
  SetConfigLoader(kConfigInternet, &ProcessInternetItem);
  SetGatewayStartupPhase(true);
  SetSyncUnlinkHook(&UnlinkSyncItem);
  // DirSync and SiteSync documents are made as a peer opens and reads them.
  OpenObjHooks open = OpenObjGetHooks();
  open.syncSetup = &InitSyncDocument;
  OpenObjSetHooks(open);
  SetSyncBodyStep(&GenerateSyncData);
  InstallGatewayLookups();
  // The home link: a renamed home gateway's name free in the directory, conferences made on
  // demand.
  InstallHomeGatewayHooks(&CheckNameUnique);
  InstallSyncScriptHooks();
  SetConfigLoader(kConfigSiteSync, &OnSetupItem);
  // The sync conferences are server objects 3, 4 and 14 of the special-object table.
  SetServerObjectLookup(&SyncServerObject);
  // A peer scanning them is not offered back the syncs that came from it.
  SetPeerItemFilter(&SyncItemWithheldFromPeer);
  // What gateway runs took in, kept beside the mail queue's journal in the system folder.
  char folder[kKLPathMax + 1];
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  if (MailSystemFolder(nullptr, nullptr, folder, sizeof folder) == 0) {
    if (OpenImportLedger(folder, now).ok()) (void)ResolvePendingImports(static_cast<uint32_t>(now));
    // The dates of the newest directory syncs applied, and of the last sync document dated
    // ahead of the clock, outlast a restart.
    LoadSyncDates(folder);
    // What gateway peers had opened here and not confirmed when this server last stopped is
    // offered again.
    (void)OpenGatewayOpenedRecord(folder);
  }
  GatewayAccountHooks accounts;
  accounts.create = &CreateGatewayAccount;
  accounts.remove = &RemoveGatewayAccount;
  SetGatewayAccountHooks(accounts);
  SetConfigLoader(kConfigGateways, &ProcessGatewayItem);
  InstallGatewayDocumentHooks();
  // A renamed gateway document takes its directory entry and table entry along.
  InstallGatewayRenameHook();
}

void InstallSyncScriptHooks() {
  BatchHooks batch;
  batch.gatewayByMailbox = &GatewayByMailbox;
  batch.batchAdminAuthorised = &IsBatchAdminAuthorised;
  batch.dirSyncConference = [](const unsigned char* name) {
    CR entry;
    return DirSyncFolderCR(name, &entry);
  };
  SetBatchHooks(batch);
  DirSyncHooks sync;
  sync.checkRemoteName = &CheckRemoteName;
  sync.checkRoute = &CheckRoute;
  sync.expiryLimits = &GetExpiryLimits;
  sync.scheduleDirSync = &ScheduleDirSync;
  sync.deleteOldSiteNames = &DeleteOldSiteNames;
  sync.takeSyncOf = &TakeSyncOf;
  SetDirSyncHooks(sync);
}

void EndGatewayStartup() { SetGatewayStartupPhase(false); }
