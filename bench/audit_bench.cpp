// A full trash collection over 10,000 users with 20 folders each (5 items per folder, a
// profile per user), run as a kernel task beside a task that answers a keep-alive on every
// pass it gets: the wall time of the run (and of the first run, which also files every
// folder's FID record), how often it lets other tasks run, and the
// keep-alive round trips meanwhile (the time from a keep-alive being sent to the task that
// answers it running again; p50, p99 and the longest, in microseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/modules.h"
#include "platform/win32/module.h"
#include "runtime/klstartup.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/fid/postoffice.h"
#include "server/kernel/klfiber.h"
#include "server/kernel/klsem.h"
#include "server/kernel/kltask.h"
#include "server/store/trash/folderaudit.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/trash/trash.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/volumes/voltable.h"
#include "testing/temp_folder.h"

namespace {

const vell::platform::StringEntry kStrings[] = {{2701, 10, "PostOffice"}};
const vell::platform::ResourceTable kTable = {vell::platform::kResourceTableVersion, 0, nullptr, 1, kStrings};

constexpr uint32_t kDefaultUsers = 10000;
// VELL_AUDIT_USERS may make the post office smaller for a quick look.
const uint32_t kUsers = [] {
  const char* v = std::getenv("VELL_AUDIT_USERS");
  return v != nullptr && std::atoi(v) > 0 ? static_cast<uint32_t>(std::atoi(v)) : kDefaultUsers;
}();
constexpr uint32_t kFolders = 20;
constexpr uint16_t kItemsPerFolder = 5;

using Clock = std::chrono::steady_clock;

std::vector<TrashUser> gUsers;
double gFirstRunSeconds = 0;
// The post office lives for the program and is removed when it ends.
std::unique_ptr<vell::testing::TempDataFolder> gFolder;

std::string Container() {
  DirHeader h = DirHeader::New(kObjFolder, 0);
  std::string records;
  for (uint16_t i = 0; i < kItemsPerFolder; ++i) {
    ItemRec r;
    r.SetU16(ItemRec::kType, kObjMessage);
    ObjSpec s{1, 1, {6, 'M', '.', 'D', '0', '0', static_cast<unsigned char>('0' + i)}};
    r.SetSpec(ItemRec::kLocation, s);
    r.SetI16(ItemRec::kFlagSlot, static_cast<int16_t>(i));
    r.SetU16(ItemRec::kSizeK, 3);
    records += std::string(reinterpret_cast<const char*>(r.bytes()), kItemFixedSize);
    h.SetSlot(i, true);
  }
  h.SetU16(DirHeader::kItemCount, kItemsPerFolder);
  return std::string(reinterpret_cast<const char*>(h.bytes()), kDirHeaderSize) + records;
}

// A profile the audit finds in order (disk use and quota as it counts them), as on any day
// after the first run: the run measures the audit, not a rewrite of every profile.
std::string Profile() {
  UserProfile p;
  p.setHasTable(1);
  p.SetU32(UserProfile::kCreated, 3000000000u);
  p.SetU32(UserProfile::kLastUse, 3000000000u);
  p.setDiskUse(kFolders * kItemsPerFolder * 3);
  UserPrivileges privs;
  GetUserPrivs(&privs, &p, CR(), 0, false, false, nullptr, nullptr);
  p.SetU32(UserProfile::kEffectiveQuota, privs.diskQuota());
  std::vector<uint8_t> table = NewUserProfileRef(true).unreadTable;
  const std::vector<uint8_t> bytes = EncodeProfileFile({}, &p, kUserProfileSize, &table);
  return std::string(bytes.begin(), bytes.end());
}

bool Setup() {
  static const bool ready = [] {
    vell::platform::SetProgramResourceTable(&kTable);
    gFolder = std::make_unique<vell::testing::TempDataFolder>();
    std::atexit([] { gFolder.reset(); });
    KLLibraryInit(GetModuleHandleA(nullptr));
    if (!CreatePostOffice().ok() || !LoadMasterFID(0).ok()) return false;
    const std::string bytes = Container();
    const std::string profile = Profile();
    for (uint32_t u = 0; u < kUsers; ++u) {
      char user[32];
      std::snprintf(user, sizeof user, "U%05u", u);
      const std::string home = std::string("PostOffice/U/") + user;
      for (uint32_t f = 0; f < kFolders; ++f) {
        char path[80];
        std::snprintf(path, sizeof path, "%s/F%02u", home.c_str(), f);
        std::filesystem::create_directories(gFolder->Host(path));
        if (!gFolder->WriteFile(std::string(path) + "/ENInfo", bytes)) return false;
      }
      if (!gFolder->WriteFile(home + "/ENProf", profile)) return false;
      std::unique_ptr<CFolderFile, KLObjectDeleter> ff(NewFolderFile());
      if (!ff->IByFID(kFIDPrimaryVolume, kFIDPostOffice, nullptr).ok() || !ff->EnterSubfolder("U").ok() ||
          !ff->EnterSubfolder(user).ok()) {
        return false;
      }
      TrashUser t{};
      t.clientId = 100 + u;
      t.userClass = 1;
      t.name[0] = static_cast<unsigned char>(std::strlen(user));
      std::memcpy(t.name + 1, user, t.name[0]);
      t.volume = 1;
      t.dirId = static_cast<int32_t>(ff->CurrentRecord()->fid);
      gUsers.push_back(t);
    }
    InitTypeFlags();
    (void)InitOFT(0);
    // Volume 1 is the post office's own, mounted and in full use.
    Voltab& table = ServerVoltab();
    table.entries.assign(1, VolEntry());
    VolEntry& e = table.entries[0];
    e.SetPStr(VolEntry::kName, VolEntry::kNameField, reinterpret_cast<const unsigned char*>("\x02" "PO"));
    e.SetI16(VolEntry::kVolRef, static_cast<int16_t>(kFIDPrimaryVolume));
    e.SetState(kVolMounted | kVolFullUse);
    e.SetKeep(kVolListed);
    OpenObjHooks hooks{};
    hooks.volumeFidRef = [](int16_t, uint16_t* ref) -> KLErr {
      *ref = kFIDPrimaryVolume;
      return 0;
    };
    OpenObjSetHooks(hooks);
    TrashHooks trash{};
    trash.userAt = [](uint32_t i, TrashUser* out) -> KLErr {
      if (i >= gUsers.size()) return 1;
      *out = gUsers[i];
      return 0;
    };
    trash.notifyAllSessions = [](uint16_t) -> KLErr { return 0; };
    TrashSetHooks(trash);
    // The first run gives every folder its FID record (one synced write each), which a post
    // office in use has long had: it is timed on its own, and the measured run is the next.
    const auto start = Clock::now();
    (void)TrashCollection(false, false, 1, 0, nullptr, nullptr);
    gFirstRunSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    (void)KLTaskInitFibers();
    return KLTaskInit(0, nullptr, 0) == 0;
  }();
  return ready;
}

std::atomic<bool> gAuditRunning{false};
std::vector<double> gRoundTrips;  // microseconds

// A session's keep-alive: sent, then answered when the task next runs.
void AnswersKeepAlives(KLTaskRec*) {
  while (gAuditRunning) {
    const auto sent = Clock::now();
    KLTaskYield();
    gRoundTrips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
  }
}

void RunsTheAudit(KLTaskRec* t) {
  auto& state = *reinterpret_cast<benchmark::State*>(t->parameter);
  TrashStats seen{};
  double seconds = 0;
  for (auto _ : state) {
    gRoundTrips.clear();
    gRoundTrips.reserve(1 << 22);
    gAuditRunning = true;
    KLTaskCreate(16384, AnswersKeepAlives, 0);
    const auto start = Clock::now();
    (void)TrashCollection(false, false, 1, 0, nullptr, &seen);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    gAuditRunning = false;
    KLTaskYield();  // the keep-alive task ends
  }
  std::vector<double> rtt = gRoundTrips;
  std::sort(rtt.begin(), rtt.end());
  auto at = [&rtt](double q) { return rtt.empty() ? 0.0 : rtt[static_cast<size_t>(q * static_cast<double>(rtt.size() - 1))]; };
  state.counters["users"] = seen.usersAudited;
  state.counters["folders"] = seen.foldersAudited;
  state.counters["yields"] = seen.yields;
  state.counters["wall_s"] = seconds / static_cast<double>(state.iterations());
  state.counters["first_run_wall_s"] = gFirstRunSeconds;
  state.counters["keepalives"] = static_cast<double>(rtt.size());
  state.counters["rtt_p50_us"] = at(0.50);
  state.counters["rtt_p99_us"] = at(0.99);
  state.counters["rtt_max_us"] = rtt.empty() ? 0.0 : rtt.back();
}

void BM_FullAudit10000Users20Folders(benchmark::State& state) {
  if (!Setup()) {
    state.SkipWithError("no post office");
    return;
  }
  KLTaskCreate(65280, RunsTheAudit, reinterpret_cast<uintptr_t>(&state));
  KLTaskEndCritical(0);
  KLTaskYield();
  KLTaskBeginCritical(0);
}
BENCHMARK(BM_FullAudit10000Users20Folders)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
