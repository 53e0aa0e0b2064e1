// Batch administration at scale, each beside its floor:
// - ADD lines of a batch script beside direct AddUser calls (the interpreter's cost per user);
// - LIST over a large directory beside a bare ODFindEntry walk, with the longest stretch
//   between two yields (what other tasks wait at worst while it runs);
// - DELALL over a large directory of routes, with its longest stretch between yields;
// - the apply-to-all model job over every user beside ApplyModel in a loop.
// Users are made on the host's disk in a post office of the benchmark's data folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include <sys/resource.h>

#include "bench/program_folder.h"
#include "runtime/kltaskhooks.h"
#include "server/admin/adminforms.h"
#include "server/admin/batch.h"
#include "server/admin/groupmodels.h"
#include "server/admin/pgload.h"
#include "server/admin/usermaint.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/directory/odmaint.h"
#include "server/host/accounts.h"
#include "server/host/startup.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/profformat.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/profiles/userprofile.h"
#include "testing/console_capture.h"

namespace {

const vell::platform::StringEntry kStrings[] = {{2701, 10, "PostOffice"}, {2702, 13, "_QV_PersAdmin"}};
const vell::platform::ResourceTable kTable = {vell::platform::kResourceTableVersion, 0, nullptr, 2, kStrings};

std::string P(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A fresh post office with its administrator; false when it cannot be made.
bool FreshPostOffice() {
  auto& folder = vell::bench::ProgramFolder(&kTable);
  CloseServerDirectory();
  (void)StopPostOffice(0);
  FreeOFT();
  ResetPGs();
  std::filesystem::remove_all(folder.Host("PostOffice"));
  if (InitOFT(4) != 0) return false;
  InitTypeFlags();
  if (!StartPostOffice().ok() || OpenServerDirectory() != 0) return false;
  InstallDirectoryUserHooks();
  if (CreateDirectoryUser(U(P("boss")), U(P("Boss")), U(P("pw")), true, nullptr) != 0) return false;
  SetAdminName(U(P("boss")));
  return EnsurePGTable() == 0;
}

// Runs a script as a batch-folder file; its reply lines go to the captured console.
void RunScript(const std::string& script) {
  vell::testing::ConsoleCapture quiet;
  BatchSource source;
  source.script = script;
  const unsigned char label[] = "\x05" "bench";
  ProcessBatchMessage(&source, label);
}

// Names built by appending (a literal plus a temporary string trips a false -Wrestrict in g++ 12).
std::string Named(const char* prefix, int64_t n) { return std::string(prefix).append(std::to_string(n)); }
std::string UserId(int run, int64_t i) { return Named("u", run).append("x").append(std::to_string(i)); }

void BM_BatchAddLines(benchmark::State& state) {
  static int run = 0;
  const int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    if (!FreshPostOffice()) {
      state.SkipWithError("no post office");
      return;
    }
    ++run;
    std::string script;
    for (int64_t i = 0; i < n; ++i) script += "ADD Network " + UserId(run, i) + " First F Last x pw\r";
    state.ResumeTiming();
    RunScript(script);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BatchAddLines)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_DirectAddUser(benchmark::State& state) {
  static int run = 0;
  const int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    if (!FreshPostOffice()) {
      state.SkipWithError("no post office");
      return;
    }
    ++run;
    state.ResumeTiming();
    for (int64_t i = 0; i < n; ++i) {
      CR record;
      record.setNameType(kNTPerson);
      const std::string id = P(UserId(run, i));
      record.setUserId(U(id));
      record.setFirstName(U(P("First")));
      record.setInitials(U(P("F")));
      record.setLastName(U(P("Last")));
      UserProfile profile;
      profile.SetPStr(UserProfile::kPassword, kPasswordField, U(P("pw")));
      if (AddUser(&record, &profile, 0) != 0) {
        state.SkipWithError("a user was not added");
        return;
      }
      KLTaskYield();  // as ADD yields after each entry
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DirectAddUser)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

// ---- A large directory: entries indexed without homes ----

bool gLarge = false;
bool gMembers = false;  // the model job's users are in the post office
bool LargeDirectory(int64_t n) {
  if (gLarge) return true;
  if (!FreshPostOffice()) return false;
  for (int64_t i = 0; i < n; ++i) {
    CR r;
    r.setNameType(kNTPerson);
    const std::string id = P(Named("e", i));
    r.setUserId(U(id));
    r.setLastName(U(P(Named("Entry", i))));
    if (ODIndexCR(&r, static_cast<uint32_t>(100000 + i)) != 0) return false;
  }
  gLarge = true;
  return true;
}

// The longest stretch between two yields while a command runs (gLongestMs), and the longest
// stretch of the command's own work (gLongestWorkMs): there a file request also ends the
// stretch, for in deskserver file requests run on the kernel's worker threads and the task
// waits for them while the other tasks run. Here they run on the calling thread, so the
// first figure holds the disk's waits (a sync can take tens of milliseconds) and the second
// leaves them out.
// The stretch of work is also taken in the thread's own CPU time (gLongestWorkCpuMs): on a
// loaded machine the thread is taken off its core now and then, which lengthens a stretch
// in wall time by the time others ran; the CPU figure is the task's own share.
using Clock = std::chrono::steady_clock;
Clock::time_point gLastYield, gLastWait;
double gLastWaitCpuMs = 0;
double gLongestMs = 0, gLongestWorkMs = 0, gLongestWorkCpuMs = 0;
// The thread's context switches at the start of the stretch, and those within the longest
// one: voluntary ones are waits in a system call outside the task's file requests, the
// others the machine taking the core for another thread.
rusage gLastWaitUsage{};
long gLongestWorkBlocked = 0, gLongestWorkPreempted = 0;
KLTaskHooks gSavedHooks;
double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}
double ThreadCpuMs() {
  timespec t{};
  (void)clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
rusage ThreadUsage() {
  rusage u{};
  (void)getrusage(RUSAGE_THREAD, &u);
  return u;
}
void EndWork(Clock::time_point now) {
  const double ms = Ms(gLastWait, now);
  if (ms > gLongestWorkMs) {
    gLongestWorkMs = ms;
    const rusage u = ThreadUsage();
    gLongestWorkBlocked = u.ru_nvcsw - gLastWaitUsage.ru_nvcsw;
    gLongestWorkPreempted = u.ru_nivcsw - gLastWaitUsage.ru_nivcsw;
  }
  gLongestWorkCpuMs = std::max(gLongestWorkCpuMs, ThreadCpuMs() - gLastWaitCpuMs);
}
void TimedYield() {
  const auto now = Clock::now();
  gLongestMs = std::max(gLongestMs, Ms(gLastYield, now));
  EndWork(now);
  gLastYield = gLastWait = now;
  gLastWaitCpuMs = ThreadCpuMs();
  gLastWaitUsage = ThreadUsage();
}
uint32_t TimedSubmit(KLIORequest* request, KLIORoutine routine, uint32_t mayUseWorker) {
  EndWork(Clock::now());
  const uint32_t status = gSavedHooks.submit(request, routine, mayUseWorker);
  gLastWait = Clock::now();
  gLastWaitCpuMs = ThreadCpuMs();
  gLastWaitUsage = ThreadUsage();
  return status;
}
struct YieldWatch {
  KLTaskHooks saved = KLGetTaskHooks();
  YieldWatch() {
    gSavedHooks = saved;
    KLTaskHooks hooks = saved;
    hooks.yield = &TimedYield;
    hooks.submit = &TimedSubmit;
    KLSetTaskHooks(hooks);
    gLongestMs = gLongestWorkMs = gLongestWorkCpuMs = 0;
    gLongestWorkBlocked = gLongestWorkPreempted = 0;
    gLastYield = gLastWait = Clock::now();
    gLastWaitCpuMs = ThreadCpuMs();
    gLastWaitUsage = ThreadUsage();
  }
  ~YieldWatch() { KLSetTaskHooks(saved); }
};

// The longest pass and stretch of work over a benchmark's runs of one administration script.
struct PassTimes {
  double longest = 0, longestWork = 0, longestWorkCpu = 0;
  long blocked = 0, preempted = 0;
  void Run(const char* script) {
    YieldWatch watch;
    RunScript(script);
    TimedYield();
    longest = std::max(longest, gLongestMs);
    if (gLongestWorkMs > longestWork) {
      longestWork = gLongestWorkMs;
      blocked = gLongestWorkBlocked;
      preempted = gLongestWorkPreempted;
    }
    longestWorkCpu = std::max(longestWorkCpu, gLongestWorkCpuMs);
  }
  void Report(benchmark::State& state) const {
    state.counters["longest_pass_ms"] = longest;
    state.counters["longest_work_ms"] = longestWork;
    state.counters["longest_work_cpu_ms"] = longestWorkCpu;
    state.counters["longest_work_blocked"] = static_cast<double>(blocked);
    state.counters["longest_work_preempted"] = static_cast<double>(preempted);
    state.SetItemsProcessed(state.iterations() * state.range(0));
  }
};

void BM_ListCommand(benchmark::State& state) {
  if (!LargeDirectory(state.range(0))) {
    state.SkipWithError("no directory");
    return;
  }
  PassTimes times;
  for (auto _ : state) times.Run("LIST\r");
  times.Report(state);
}
BENCHMARK(BM_ListCommand)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_BareFindEntryWalk(benchmark::State& state) {
  if (!LargeDirectory(state.range(0))) {
    state.SkipWithError("no directory");
    return;
  }
  for (auto _ : state) {
    RetrievalState walk;
    ODClearCR(&walk);
    CR entry;
    int32_t count = 0;
    static const unsigned char kEmpty[1] = {0};
    int64_t seen = 0;
    for (int32_t e = ODFindByName(kEmpty, &count, &entry, &walk, 5 | 0x1040); e == 0 && count > 0;
         e = ODFindEntry(&walk, &count, &entry))
      ++seen;
    ODEndRetrieval(&walk);
    benchmark::DoNotOptimize(seen);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareFindEntryWalk)->Arg(20000)->Unit(benchmark::kMillisecond);

// DELALL over a directory of `n` routes: one walk that notes them, then the deletions, with
// the longest stretch between two yields.
bool RouteDirectory(int64_t n) {
  gLarge = false;
  gMembers = false;
  if (!FreshPostOffice()) return false;
  for (int64_t i = 0; i < n; ++i) {
    CR r;
    r.setNameType(kNTRoute);
    r.setLastName(U(P(Named("route", i))));
    uint8_t fixed[16] = {7};
    static const uint8_t kNoText[1] = {0};
    SetCRExtra(r, fixed, kNoText);
    if (ODIndexCR(&r, static_cast<uint32_t>(200000 + i)) != 0) return false;
  }
  return true;
}

void BM_DelAllCommand(benchmark::State& state) {
  PassTimes times;
  for (auto _ : state) {
    state.PauseTiming();
    if (!RouteDirectory(state.range(0))) {
      state.SkipWithError("no directory");
      return;
    }
    state.ResumeTiming();
    times.Run("DELALL Route 0\r");
  }
  times.Report(state);
}
BENCHMARK(BM_DelAllCommand)->Arg(2000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- The model job ----

constexpr int32_t kGroup = 3;
// `n` members of one group whose model holds a folder link and an address book.
bool ModelledUsers(int64_t n) {
  if (gMembers) return true;
  gLarge = false;
  if (!FreshPostOffice()) return false;
  RunScript("NEW \"\" Groups \"\" Folder 0 0 0\rNEW \"\" Shared \"\" Folder 0 0 0\r");
  ObjectId groups{};
  if (AdminFolder(U(P("Groups")), &groups) != 0) return false;
  SetPGFolder(&groups);
  PGEntry group;
  group.setState(kPGInUse);
  group.SetPStr(PGEntry::kName, PGEntry::kNameField, U(P("Staff")));
  group.setKind(11);
  if (PutPGEntry(kGroup, group) != 0) return false;
  RunScript("NEW Model Staff \"\" \"Address Book\" \"\" Folder 0 0 0\r");
  std::string script;
  for (int64_t i = 0; i < n; ++i) script += "ADD Network " + Named("m", i) + " M M Member x pw \"\" \"\" \"\" 1 Staff\r";
  RunScript(script);
  RunScript("LINK Model Staff \"\" Shared\r");
  gMembers = true;
  return true;
}

void BM_ModelJob(benchmark::State& state) {
  if (!ModelledUsers(state.range(0))) {
    state.SkipWithError("no members");
    return;
  }
  ObjectId model{};
  if (GetPGModelId(nullptr, kGroup, &model) != 0) {
    state.SkipWithError("no model");
    return;
  }
  double longest = 0;
  int64_t passes = 0;
  for (auto _ : state) {
    ModelJob* job = StartApplyModel(model);
    for (;;) {
      const auto t0 = Clock::now();
      const bool more = ContinueApplyModel(&job);
      longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      ++passes;
      if (!more) break;
    }
  }
  state.counters["passes"] = static_cast<double>(passes) / static_cast<double>(state.iterations());
  state.counters["longest_pass_ms"] = longest;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ModelJob)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ApplyModelLoop(benchmark::State& state) {
  if (!ModelledUsers(state.range(0))) {
    state.SkipWithError("no members");
    return;
  }
  for (auto _ : state) {
    for (int64_t i = 0; i < state.range(0); ++i) {
      CR user;
      int32_t count = 0;
      if (ODFindByUserID(U(P(Named("m", i))), &count, &user) != 0 || count == 0) {
        state.SkipWithError("a member is missing");
        return;
      }
      (void)ApplyModel(kGroup, user, kModelApply, 0);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ApplyModelLoop)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
