// Draining the mail queue on a real post office: 10,000 queued single-recipient messages, and
// one message to a mail list of 2,000 users. Beside each, in the same run, AddItemRec of the
// same item records into one folder (the store's floor under delivery). Reported: the wall time,
// the p99 and longest time of one queued item, and the per-record time of the floor. The list
// is also delivered the way the server does it, by a mail task beside a session task on the
// task kernel: the longest time the session waited for its turn is the longest task-loop pass
// (delivery yields after every recipient, so it is one recipient's copy, not the whole list).
//
// VELL_DRAIN_USERS makes the list (and the post office) smaller for a quick look.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/modules.h"
#include "platform/win32/module.h"
#include "runtime/klstartup.h"
#include "server/directory/crrecord.h"
#include "server/host/accounts.h"
#include "server/host/startup.h"
#include "server/kernel/klfiber.h"
#include "server/kernel/klsem.h"
#include "server/kernel/kltask.h"
#include "server/mail/delivery.h"
#include "server/mail/mailstart.h"
#include "server/mail/msgcb.h"
#include "server/mail/mtaqueue.h"
#include "server/service/derived.h"
#include "server/service/listings.h"
#include "server/service/objopen.h"
#include "server/store/format/objtypes.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/items/objcreate.h"
#include "server/store/objects/openobj.h"
#include "server/store/profiles/sharedprofile.h"
#include "testing/temp_folder.h"

namespace {

const vell::platform::StringEntry kStrings[] = {{2701, 10, "PostOffice"}};
const vell::platform::ResourceTable kTable = {vell::platform::kResourceTableVersion, 0, nullptr, 1, kStrings};

using Clock = std::chrono::steady_clock;
constexpr int kSingles = 10000;
const int kListUsers = [] {
  const char* v = std::getenv("VELL_DRAIN_USERS");
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 2000;
}();

std::unique_ptr<vell::testing::TempDataFolder> gFolder;
std::vector<NameID> gUsers;  // gUsers[0] sends

std::string P(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

bool Setup() {
  static const bool ready = [] {
    vell::platform::SetProgramResourceTable(&kTable);
    gFolder = std::make_unique<vell::testing::TempDataFolder>();
    std::atexit([] { gFolder.reset(); });
    KLLibraryInit(GetModuleHandleA(nullptr));
    InitTypeFlags();
    if (InitOFT(4) != 0 || !StartPostOffice().ok() || OpenServerDirectory() != 0) return false;
    InstallDirectoryUserHooks();
    char folder[512];
    if (MailSystemFolder(nullptr, nullptr, folder, sizeof folder) != 0) return false;
    if (MTAQueueStart(folder, kSingles + 100) != 0) return false;
    for (int u = 0; u <= kListUsers; ++u) {
      const std::string id = "u" + std::to_string(u);
      CR record;
      if (CreateDirectoryUser(U(P(id)), U(P(id + "son")), U(P("pw")), true, &record) != 0) return false;
      NameID n;
      NameIDFromCR(record, &n);
      gUsers.push_back(n);
    }
    return true;
  }();
  return ready;
}

// A message from the first user to `to` (the first name made with it, the rest added), queued.
bool Queue(const std::vector<NameID>& to, const std::string& subject) {
  MsgCB b;
  InitMsgCB(&b, to[0], nullptr, nullptr, gUsers[0], U(P(subject)), 0, 0, 0);
  if (MsgPrintf(&b, "Hello\r") != 0 || b.made == 0) return false;
  DocHeader h = OFRDocHeader(*b.message->ofr);
  h.SetU16(DocHeader::kDocState, 0);  // a user's message, not a server-made one
  SetOFRDocHeader(*b.message->ofr, h);
  for (size_t i = 1; i < to.size(); ++i)
    if (AddDocName(b.message, 4, to[i]) != 0) return false;
  return SaveAndQueueMsg(&b) == 0;
}

// Delivers the queue one item at a time: the items' times in milliseconds.
std::vector<double> Drain() {
  std::vector<double> times;
  MTAQItem item;
  while (TakeNextQueued(&item, 4) == 1) {
    const auto start = Clock::now();
    DeliverQueuedItem(item);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return times;
}

// Delivers the queue on the task kernel: a mail task takes the items as SysWork does, and a
// session task that only yields notes the longest wait for its turn (milliseconds).
struct TaskDrain {
  bool done = false;
  double longestWaitMs = 0;
  std::vector<double> waits;
};
TaskDrain* gTaskDrain = nullptr;

void MailTask(KLTaskRec*) {
  while (GetMTAQueueCounts().active != 0) DeliverQueuedBatch(0);
  gTaskDrain->done = true;
}

void SessionTask(KLTaskRec*) {
  auto last = Clock::now();
  while (!gTaskDrain->done) {
    KLTaskYield();
    const auto now = Clock::now();
    const double waited = std::chrono::duration<double, std::milli>(now - last).count();
    gTaskDrain->waits.push_back(waited);
    gTaskDrain->longestWaitMs = std::max(gTaskDrain->longestWaitMs, waited);
    last = now;
  }
}

bool DrainInTasks(TaskDrain* run) {
  gTaskDrain = run;
  uintptr_t parameter = 0;
  if (KLTaskInitFibers() != 0 || KLTaskInit(64 * 61440, &parameter, 0) != 0) return false;
  if (KLTaskCreate(65280, MailTask, 0) == 0 || KLTaskCreate(65280, SessionTask, 0) == 0) return false;
  KLTaskEndCritical(0);
  KLTaskYield();
  KLTaskBeginCritical(0);
  KLTaskResetKernel();
  gTaskDrain = nullptr;
  return true;
}

// The floor: `count` item records added one by one, spread over folders of at most 1,000 (as
// the deliveries spread them over mailboxes).
double AddItemRecMs(int count) {
  static int made = 0;
  std::vector<OCB*> folders;
  for (int f = 0; f < (count + 999) / 1000; ++f) {
    ObjectId id{};
    id.volume = gUsers[0].I16(NameID::kVolume);
    id.dirId = gUsers[0].I32(NameID::kDirId);
    const std::string name = "Floor" + std::to_string(++made);
    id.name[0] = static_cast<unsigned char>(name.size());
    std::memcpy(id.name + 1, name.data(), name.size());
    id.type = kObjConference;
    OCB* folder = nullptr;
    ItemRec scratch;
    int32_t index = -1;
    if (!MakeObj(&id, nullptr, &scratch, &folder, &index, 0).ok()) return -1;
    folders.push_back(folder);
  }
  ItemRec item;
  item.SetU16(ItemRec::kType, kObjMessage);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    ItemRec copy = item;
    int32_t index = -1;
    if (!AddItemRec(folders[static_cast<size_t>(i) % folders.size()], &index, &copy).ok()) return -1;
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  for (OCB* f : folders) (void)ItemsCloseBlock(&f);
  return ms;
}

void Report(benchmark::State& state, std::vector<double> times, double wallMs, int records, double floorMs) {
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) { return times.empty() ? 0.0 : times[static_cast<size_t>(q * (times.size() - 1))]; };
  state.counters["items"] = static_cast<double>(times.size());
  state.counters["wall_s"] = wallMs / 1000.0;
  state.counters["item_p99_ms"] = at(0.99);
  state.counters["longest_pass_ms"] = times.empty() ? 0.0 : times.back();
  state.counters["keepalive_wait_p99_ms"] = at(0.99);
  state.counters["records"] = records;
  state.counters["per_record_ms"] = wallMs / records;
  state.counters["floor_per_record_ms"] = floorMs / records;
  state.counters["ratio_to_floor"] = floorMs > 0 ? wallMs / floorMs : 0.0;
}

// Times delivering what is queued (paused around the report), then reports it beside the
// floor of the same number of records.
void DrainAndReport(benchmark::State& state, int records) {
  const auto start = Clock::now();
  std::vector<double> times = Drain();
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  state.PauseTiming();
  Report(state, times, wall, records, AddItemRecMs(records));
  state.ResumeTiming();
}

// The mail list's name: a message object "Everyone" (client id 9001) in the sender's folder.
NameID ListName() {
  NameID list;
  list.SetPStr(NameID::kName, NameID::kNameField, U(P("Everyone")));
  list.SetU32(NameID::kId, 9001);
  list.SetI16(NameID::kVolume, gUsers[0].I16(NameID::kVolume));
  list.SetU32(NameID::kDirId, gUsers[0].U32(NameID::kDirId));
  list.SetU8(NameID::kKind, 12);
  return list;
}

void BM_Drain10000SingleRecipientMessages(benchmark::State& state) {
  if (!Setup()) {
    state.SkipWithError("no post office");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kSingles; ++i) {
      if (!Queue({gUsers[1 + i % 10]}, "single " + std::to_string(i))) {
        state.SkipWithError("queueing failed");
        return;
      }
    }
    state.ResumeTiming();
    DrainAndReport(state, kSingles);
  }
}
BENCHMARK(BM_Drain10000SingleRecipientMessages)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_DrainOneListOf2000(benchmark::State& state) {
  if (!Setup()) {
    state.SkipWithError("no post office");
    return;
  }
  // The list: a message object named by its client id in the sender's folder, holding every
  // user but the sender.
  const NameID list = ListName();
  ObjectId oid{};
  oid.volume = list.I16(NameID::kVolume);
  oid.dirId = list.I32(NameID::kDirId);
  oid.type = kObjMessage;
  std::memcpy(oid.name, "\x04" "9001", 5);
  OCB* doc = nullptr;
  ItemRec scratch;
  int32_t index = -1;
  if (!MakeObj(&oid, nullptr, &scratch, &doc, &index, 0).ok()) {
    state.SkipWithError("no list");
    return;
  }
  for (size_t u = 1; u < gUsers.size(); ++u) (void)AddDocName(doc, 4, gUsers[u]);
  (void)ItemsCloseBlock(&doc);
  for (auto _ : state) {
    state.PauseTiming();
    if (!Queue({list}, "to everyone")) {
      state.SkipWithError("queueing failed");
      return;
    }
    state.ResumeTiming();
    DrainAndReport(state, kListUsers);
  }
}
BENCHMARK(BM_DrainOneListOf2000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same list delivered by the mail task beside a session task: the session's longest and
// p99 wait for its turn.
void BM_DrainOneListOf2000AmongTasks(benchmark::State& state) {
  if (!Setup()) {
    state.SkipWithError("no post office");
    return;
  }
  const NameID list = ListName();  // made by BM_DrainOneListOf2000, which runs first
  for (auto _ : state) {
    state.PauseTiming();
    if (!Queue({list}, "to everyone, among tasks")) {
      state.SkipWithError("queueing failed");
      return;
    }
    state.ResumeTiming();
    TaskDrain run;
    const auto start = Clock::now();
    if (!DrainInTasks(&run)) {
      state.SkipWithError("no task kernel");
      return;
    }
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::sort(run.waits.begin(), run.waits.end());
    state.counters["wall_s"] = wall / 1000.0;
    state.counters["session_turns"] = static_cast<double>(run.waits.size());
    state.counters["longest_loop_pass_ms"] = run.longestWaitMs;
    state.counters["session_wait_p99_ms"] =
        run.waits.empty() ? 0.0 : run.waits[static_cast<size_t>(0.99 * (run.waits.size() - 1))];
  }
}
BENCHMARK(BM_DrainOneListOf2000AmongTasks)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
