// A full trash collection over 1,000 users with 20 folders each (10 items per folder): the
// wall time of the run and how often it lets other tasks run (yields, and the mean time
// between two of them).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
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
#include "server/store/folderaudit.h"
#include "server/store/objformat.h"
#include "server/store/objtypes.h"
#include "server/store/openobj.h"
#include "server/store/trash.h"
#include "testing/temp_folder.h"

namespace {

const vell::platform::StringEntry kStrings[] = {{2701, 10, "PostOffice"}};
const vell::platform::ResourceTable kTable = {vell::platform::kResourceTableVersion, 0, nullptr, 1, kStrings};

constexpr uint32_t kUsers = 1000;
constexpr uint32_t kFolders = 20;
constexpr uint16_t kItemsPerFolder = 10;

std::vector<TrashUser> gUsers;

std::string Container() {
  DirHeader h = DirHeader::New(kObjFolder, 0);
  std::string records;
  for (uint16_t i = 0; i < kItemsPerFolder; ++i) {
    ItemRec r;
    r.SetU16(ItemRec::kType, kObjMessage);
    ObjSpec s{1, 0, {6, 'M', '.', 'D', '0', '0', static_cast<unsigned char>('0' + i)}};
    s.dirId = 1;
    r.SetSpec(ItemRec::kLocation, s);
    r.SetI16(ItemRec::kFlagSlot, static_cast<int16_t>(i));
    r.SetU16(ItemRec::kSizeK, 3);
    records += std::string(reinterpret_cast<const char*>(r.bytes()), kItemFixedSize);
    h.SetSlot(i, true);
  }
  h.SetU16(DirHeader::kItemCount, kItemsPerFolder);
  return std::string(reinterpret_cast<const char*>(h.bytes()), kDirHeaderSize) + records;
}

bool Setup() {
  static const bool ready = [] {
    vell::platform::SetProgramResourceTable(&kTable);
    auto* folder = new vell::testing::TempDataFolder();
    KLLibraryInit(GetModuleHandleA(nullptr));
    if (!CreatePostOffice().ok() || !LoadMasterFID(0).ok()) return false;
    const std::string bytes = Container();
    for (uint32_t u = 0; u < kUsers; ++u) {
      char user[32];
      std::snprintf(user, sizeof user, "U%04u", u);
      for (uint32_t f = 0; f < kFolders; ++f) {
        char path[80];
        std::snprintf(path, sizeof path, "PostOffice/U/%s/F%02u", user, f);
        std::filesystem::create_directories(folder->Host(path));
        if (!folder->WriteFile(std::string(path) + "/ENInfo", bytes)) return false;
      }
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
    OpenObjHooks hooks{};
    hooks.volumeFidRef = [](int16_t, uint16_t* ref) -> int32_t {
      *ref = kFIDPrimaryVolume;
      return 0;
    };
    OpenObjSetHooks(hooks);
    TrashHooks trash{};
    trash.userAt = [](uint32_t i, TrashUser* out) -> int32_t {
      if (i >= gUsers.size()) return 1;
      *out = gUsers[i];
      return 0;
    };
    trash.notifyAllSessions = [](uint16_t) -> int32_t { return 0; };
    TrashSetHooks(trash);
    return true;
  }();
  return ready;
}

void BM_FullAudit1000Users20Folders(benchmark::State& state) {
  if (!Setup()) return state.SkipWithError("no post office");
  TrashStats seen{};
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    (void)TrashCollection(false, false, 1, 0, nullptr, &seen);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["users"] = seen.usersAudited;
  state.counters["folders"] = seen.foldersAudited;
  state.counters["yields"] = seen.yields;
  const double runs = static_cast<double>(state.iterations());
  state.counters["us_between_yields"] = seen.yields == 0 ? 0 : seconds / runs / seen.yields * 1e6;
}
BENCHMARK(BM_FullAudit1000Users20Folders)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
