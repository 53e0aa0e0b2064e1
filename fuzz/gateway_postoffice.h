// The post office the gateway fuzz targets run on, made once per process in a temporary
// folder as the server makes its own at start: the directory with an administrator ("boss")
// and a person ("jdoe", last name Doe), this site named "SiteB", the mail queue in memory, the
// import ledger in the system folder, and the gateway "SiteA" (account GW_SiteA, site 7,
// password "gw") whose mailbox receives what its peer sends. A route to site 9 runs through
// that mailbox, so a script from the gateway may name site 9 too. The batch and
// directory-sync hooks are the ones the server installs.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/host.h"
#include "platform/win32/module.h"
#include "runtime/klconsole.h"
#include "runtime/kldate.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"
#include "server/admin/batch.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/importledger.h"
#include "server/gateway/multisite.h"
#include "server/gateway/syncconf.h"
#include "server/host/accounts.h"
#include "server/host/gatewaystart.h"
#include "server/host/startup.h"
#include "server/mail/mailstart.h"
#include "server/mail/mtaqueue.h"
#include "server/mail/nameresolve.h"
#include "server/mail/routes.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"

namespace gwfuzz {

inline void Check(bool condition) {
  if (!condition) std::abort();
}

inline const unsigned char* U(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

inline constexpr uint32_t kPeerSite = 7;    // the gateway's site
inline constexpr uint32_t kRoutedSite = 9;  // reached through the gateway's mailbox

struct Office {
  std::string folder;            // the data folder
  std::string systemFolder;      // the server's system folder (Windows path)
  GatewayRec gateway;            // the gateway's entry as installed
  uint32_t localCids[3] = {};    // boss, jdoe, GW_SiteA
};

// A script run as the administrator's batch-folder file.
inline void RunAsAdministrator(const std::string& script) {
  BatchSource source;
  source.script = script;
  const unsigned char label[] = "\x05" "setup";
  ProcessBatchMessage(&source, label);
}

// A script mailed from the gateway's mailbox; `toDirSync`: addressed to the directory-sync
// conference as a directory-sync document is.
inline BatchSource FromGateway(const GatewayRec& g, bool toDirSync) {
  BatchSource source;
  source.textObject = false;
  source.fromOtherSite = true;
  source.sender.SetPStr(NameID::kName, NameID::kNameField, U("\x05" "SiteA"));
  source.sender.SetU32(NameID::kId, g.entry.cid());
  source.sender.SetI16(NameID::kVolume, g.entry.volume());
  source.sender.SetI32(NameID::kDirId, static_cast<int32_t>(g.entry.dirId()));
  if (toDirSync) {
    NameID to;
    to.SetU8(NameID::kKind, kNTConference);
    to.SetPStr(NameID::kName, NameID::kNameField, U("\x0b" "_QV_DirSync"));
    source.to.push_back(to);
  }
  return source;
}

inline uint32_t CidOf(const char* userId) {
  CR found;
  int32_t count = 0;
  unsigned char id[32] = {};
  KLPStrSet(id, userId);
  if (!ODFindByUserID(id, &count, &found).ok() || count != 1) return 0;
  return found.cid();
}

// Every entry a synchronisation may carry of `type` (0: every type), through `visit`.
template <typename Visit>
inline void ForEachEntry(uint8_t type, Visit visit) {
  Check(ForEachSyncEntry([&](const CR& entry) {
          if (type == 0 || entry.nameType() == type) visit(entry);
        }).ok());
}

// Takes every remote name and route out of the directory and the route table, then puts
// back the route to site 9 through the gateway's mailbox.
inline void ResetSyncedEntries(const Office& o) {
  RunAsAdministrator("DELALL Remote 0\rDELALL Route 0\r");
  Check(RouteCount() == 0);
  RunAsAdministrator("SGW " + std::to_string(o.gateway.entry.volume()) + " " + std::to_string(o.gateway.entry.dirId()) +
                     "\rXS 9\rAR Far 9 2\r");
  Check(RouteCount() == 1);
}

inline const Office& PostOffice() {
  static const Office* office = [] {
    auto* o = new Office;
    // Memory-backed where the machine has it: the ledger and the queue sync every step.
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string templ = base + "/vell-gwfuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    o->folder = templ;
    // The folder goes with the process (memory-backed folders would otherwise pile up).
    static std::string made;
    made = o->folder;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    vell::platform::SetDataFolder(o->folder);
    vell::platform::SetWindowsFolder("");
    KLSetConsoleEcho(false);
    KLLibraryInit(GetModuleHandleA(nullptr));
    InitTypeFlags();
    Check(InitOFT(4) == 0);
    Check(StartPostOffice().ok());
    Check(OpenServerDirectory() == 0);
    InstallDirectoryUserHooks();
    Check(CreateDirectoryUser(U("\x04" "boss"), U("\x04" "Boss"), U("\x02" "pw"), true, nullptr) == 0);
    SetAdminName(U("\x04" "boss"));
    Check(CreateDirectoryUser(U("\x04" "jdoe"), U("\x03" "Doe"), U("\x02" "pw"), true, nullptr) == 0);
    NameHooks names{};
    names.ownSiteName = [] { return U("\x05" "SiteB"); };
    SetNameHooks(names);
    Check(MTAQueueInit(kMTADefaultCapacity).ok());
    char system[512] = {};
    Check(MailSystemFolder(nullptr, nullptr, system, sizeof system) == 0);
    o->systemFolder = system;
    Check(AllocGatewayTable(kServerGateways) == 0);
    GatewayAccountHooks accounts;
    accounts.create = &CreateGatewayAccount;
    SetGatewayAccountHooks(accounts);
    GatewayConfig c;
    c.account = "GW_SiteA";
    c.password = "gw";
    c.siteId = kPeerSite;
    c.batchMode = 0;
    GatewaySchedule s[2];
    Check(InstallGatewayConfig("SiteA", true, c, s) == 0);
    Check(CopyGatewayByName("SiteA", &o->gateway));
    InstallGatewayLookups();
    ApplyMultiSiteSetup(MultiSiteSetup{}, false);
    InstallSyncScriptHooks();
    // The directory-sync conference is known (a script addressed to it runs the sync set).
    SetSyncConference(kSyncDirConference, o->gateway.entry.volume(), static_cast<int32_t>(o->gateway.entry.dirId()));
    o->localCids[0] = CidOf("boss");
    o->localCids[1] = CidOf("jdoe");
    o->localCids[2] = CidOf("GW_SiteA");
    for (uint32_t cid : o->localCids) Check(cid != 0);
    ResetSyncedEntries(*o);
    return o;
  }();
  return *office;
}

}  // namespace gwfuzz
