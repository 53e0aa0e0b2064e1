// Creations on the host's disk, timed, with the syncs each makes (file syncs and folder syncs
// counted through a counting file system): a post office's first start (its files, its
// directory and the administrator), a user, a folder and a message in the conference
// container. Counters: syncs and folder syncs per operation.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/filesystem.h"
#include "bench/program_folder.h"
#include "server/directory/crrecord.h"
#include "server/host/accounts.h"
#include "server/host/startup.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/items/objcreate.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/volumes/srvfile.h"
#include "testing/faultfs.h"
#include "testing/temp_folder.h"

namespace {

// The middle number of each entry is the length of its text, 10 for "PostOffice" and 13 for
// "_QV_PersAdmin", and the 2 in kTable is the number of entries; both have to follow any change
// here. BM_FirstStart deletes a folder and creates a user by these same names.
const vell::platform::StringEntry kStrings[] = {{2701, 10, "PostOffice"}, {2702, 13, "_QV_PersAdmin"}};
const vell::platform::ResourceTable kTable = {vell::platform::kResourceTableVersion, 0, nullptr, 2, kStrings};

// Length-prefixed strings: the first byte is the count, 7 and 6. The literal is split because E is
// a hex digit, and "\x07E" in one piece would be read as a single escape.
const unsigned char kLast[] = "\x07" "Example";
const unsigned char kSecret[] = "\x06" "s3cret";

vell::testing::TempDataFolder& Folder() { return vell::bench::ProgramFolder(&kTable); }

// Counts the syncs of the host's file system.
vell::testing::FaultFiles& Counting() {
  // Allocated once and never deleted, so it outlives every use of it as the installed file system,
  // up to the program's exit.
  static auto* counting = new vell::testing::FaultFiles(vell::platform::HostFileSystem());
  return *counting;
}

// The member initialisers read the counters at construction, so a Syncs is made just before the
// loop it measures. Report, called after the loop, divides the growth by the iterations: from 100
// to 300 syncs over 50 iterations gives 4.
struct Syncs {
  uint32_t files = Counting().Count(vell::testing::FileOp::kSync);
  uint32_t folders = Counting().Count(vell::testing::FileOp::kFolderSync);
  void Report(benchmark::State& state) const {
    const double n = static_cast<double>(state.iterations());
    state.counters["syncs"] = (Counting().Count(vell::testing::FileOp::kSync) - files) / n;
    state.counters["folder_syncs"] = (Counting().Count(vell::testing::FileOp::kFolderSync) - folders) / n;
  }
};

bool Start() {
  if (InitOFT(4) != 0) return false;
  InitTypeFlags();
  return StartPostOffice().ok() && OpenServerDirectory() == 0;
}

// Undoes Start in reverse order: the directory, then the post office, then the table InitOFT made.
void Stop() {
  CloseServerDirectory();
  (void)StopPostOffice(0);
  FreeOFT();
}

// Prefixes the text with its length in one byte, so "New" becomes 3, N, e, w; the text may hold at
// most 255 bytes.
std::string P(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
// Points into the string itself. With a temporary from P the pointer is good only until the call
// it is passed to returns.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

void BM_FirstStart(benchmark::State& state) {
  Folder();
  vell::platform::UseFileSystem(&Counting());
  Syncs syncs;
  for (auto _ : state) {
    state.PauseTiming();
    // Without this, every iteration after the first would find the files of the one before. It
    // runs with the timer paused and goes past the counting file system.
    std::filesystem::remove_all(Folder().Host("PostOffice"));
    state.ResumeTiming();
    if (!Start() || CreateDirectoryUser(U(P("_QV_PersAdmin")), kLast, kSecret, true, nullptr) != 0) {
      state.SkipWithError("the first start failed");
      break;
    }
    // The timer is running again here, so the figures cover the stop as well as the start.
    Stop();
  }
  syncs.Report(state);
  vell::platform::UseFileSystem(nullptr);
}
BENCHMARK(BM_FirstStart)->Unit(benchmark::kMillisecond);

// A started post office for the creations below (made once).
bool Started() {
  // The lambda runs on the first call only and its result is kept, a failure included, so the
  // later benchmarks then skip instead of trying again. The folder is removed first because
  // BM_FirstStart leaves its last post office behind.
  static bool started = [] {
    Folder();
    vell::platform::UseFileSystem(&Counting());
    std::filesystem::remove_all(Folder().Host("PostOffice"));
    return Start();
  }();
  return started;
}

void BM_UserCreation(benchmark::State& state) {
  if (!Started()) {
    state.SkipWithError("no post office");
    return;
  }
  // Static because the library may call this function several times with growing iteration counts
  // on the same post office: if one run ends with user9, the next begins at user10 and no name
  // repeats.
  static int next = 0;
  Syncs syncs;
  for (auto _ : state) {
    if (CreateDirectoryUser(U(P("user" + std::to_string(next++))), kLast, kSecret, true, nullptr) != 0) {
      state.SkipWithError("the user was not made");
      break;
    }
  }
  syncs.Report(state);
}
BENCHMARK(BM_UserCreation)->Unit(benchmark::kMillisecond);

// Goes from the root directory of volume 1 to its directory "C", with dir carrying the result of
// the first lookup into the second, and opens the conference "ENInfo" there. Returns null when a
// step fails; otherwise the caller closes the block.
OCB* OpenConferences() {
  int32_t dir = 0;
  if (GetVolRootDirID(1, &dir) != 0 || GetDirID(1, &dir, U(P("C"))) != 0) return nullptr;
  ObjectId id{};
  id.volume = 1;
  id.dirId = dir;
  id.name[0] = 6;
  std::memcpy(id.name + 1, "ENInfo", 6);
  id.type = kObjConference;
  OCB* c = nullptr;
  return ObjOpen(id, &c, kAccessReadWrite, false, 0) == 0 ? c : nullptr;
}

void Create(benchmark::State& state, uint16_t type) {
  // Started has to run first, since the container can be opened only in a running post office.
  OCB* c = Started() ? OpenConferences() : nullptr;
  if (c == nullptr) {
    state.SkipWithError("no container");
    return;
  }
  // Taken after the container is open and reported before it is closed, so neither adds to the
  // syncs. Each iteration adds one more object named "New" to the same container.
  Syncs syncs;
  for (auto _ : state) {
    int32_t index = -1;
    OCB* made = nullptr;
    if (!ObjCreate(type, U(P("New")), c, &index, &made, 0, kCreateClose | kCreateInParent).ok()) {
      state.SkipWithError("the object was not made");
      break;
    }
  }
  syncs.Report(state);
  (void)ItemsCloseBlock(&c);
}

void BM_FolderCreation(benchmark::State& state) { Create(state, kObjFolder); }
BENCHMARK(BM_FolderCreation)->Unit(benchmark::kMillisecond);

void BM_MessageCreation(benchmark::State& state) { Create(state, kObjMessage); }
BENCHMARK(BM_MessageCreation)->Unit(benchmark::kMillisecond);

}  // namespace
