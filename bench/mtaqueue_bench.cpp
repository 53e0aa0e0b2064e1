// Durable sends: messages submitted to the mail queue with its journal on the real disk, each
// acknowledged only once its record is synced, by 1 and by 8 sender tasks at once (senders
// that wait together share one sync). Beside it, in the same run, a plain loop that appends
// the same bytes per message to a file and fdatasyncs after each: the rate of both, their
// ratio, and the journal's syncs per acknowledged message.
//
// The submissions name objects outside any post office, so the object's folder is not synced
// here (a server adds that one sync per message): this measures the journal's share.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "server/kernel/klfiber.h"
#include "server/kernel/klsem.h"
#include "server/kernel/kltask.h"
#include "server/mail/mtajournal.h"
#include "server/mail/mtajournalformat.h"
#include "server/mail/mtaqueue.h"
#include "testing/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPerSender = 400;
constexpr size_t kRecordBytes = kMTARecordHeadSize + kJSubSize + kMTARecordCrcSize;

std::unique_ptr<vell::testing::TempDataFolder> gFolder;
int gSenders = 1;
int gAcked = 0;
int gLive = 0;
int gFailures = 0;

bool Setup() {
  static const bool ready = [] {
    gFolder = std::make_unique<vell::testing::TempDataFolder>();
    // Gone before the platform's own statics, which its destructor still uses.
    std::atexit([] { gFolder.reset(); });
    vell::platform::SetDataFolder(gFolder->path());
    std::filesystem::create_directories(gFolder->path() + "/MTA");
    (void)KLTaskInitFibers();
    return KLTaskInit(0, nullptr, 0) == 0;
  }();
  return ready;
}

MTASubmission Submission(int sender, int n) {
  MTASubmission s;
  s.item.volume = 1;
  s.item.dirId = 77;
  const std::string name = "M" + std::to_string(sender) + "_" + std::to_string(n);
  s.item.name[0] = static_cast<unsigned char>(name.size());
  std::memcpy(s.item.name + 1, name.data(), name.size());
  s.item.type = 4;
  s.priority = 2;
  return s;
}

void Sends(KLTaskRec* t) {
  const int sender = static_cast<int>(t->parameter);
  for (int n = 0; n < kPerSender; ++n) {
    if (SubmitToQueue(Submission(sender, n)) == 0) {
      ++gAcked;
    } else {
      ++gFailures;
    }
    // The queue holds 100: delivery (not timed here) takes what was acknowledged.
    MTAQItem item;
    while (TakeNextQueued(&item, 4) == 1) (void)MTAJournalDone(item.serial);
  }
  --gLive;
}

void Drives(KLTaskRec* t) {
  auto& state = *reinterpret_cast<benchmark::State*>(t->parameter);
  double seconds = 0;
  uint64_t syncs = 0;
  int acked = 0;
  for (auto _ : state) {
    if (MTAQueueStart("C:\\MTA", 100) != 0 || !MTAJournalIsOpen()) {
      state.SkipWithError("the journal cannot be opened");
      return;
    }
    const MTAJournalStats before = GetMTAJournalStats();
    gAcked = 0;
    gFailures = 0;
    gLive = gSenders;
    const auto start = Clock::now();
    for (int s = 0; s < gSenders; ++s) KLTaskCreate(65280, Sends, static_cast<uintptr_t>(s));
    while (gLive > 0) KLTaskYield();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    syncs += GetMTAJournalStats().syncs - before.syncs;
    acked += gAcked;
    MTAQueueStop();
  }
  state.counters["senders"] = gSenders;
  state.counters["acked_per_s"] = acked / seconds;
  state.counters["syncs_per_ack"] = acked > 0 ? static_cast<double>(syncs) / acked : 0.0;
  state.counters["failures"] = gFailures;
  // The plain loop: the same bytes per message appended and synced one by one.
  const std::string path = gFolder->path() + "/plain.bin";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char> record(kRecordBytes, 'x');
  const int total = kPerSender * gSenders;
  const auto start = Clock::now();
  for (int i = 0; i < total && fd >= 0; ++i) {
    if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()) || ::fdatasync(fd) != 0) break;
  }
  const double plain = std::chrono::duration<double>(Clock::now() - start).count();
  if (fd >= 0) ::close(fd);
  state.counters["plain_per_s"] = total / plain;
  state.counters["ratio_to_plain"] = (acked / seconds) / (total / plain);
}

void BM_DurableSends(benchmark::State& state) {
  if (!Setup()) {
    state.SkipWithError("no task kernel");
    return;
  }
  gSenders = static_cast<int>(state.range(0));
  KLTaskCreate(65280, Drives, reinterpret_cast<uintptr_t>(&state));
  KLTaskEndCritical(0);
  KLTaskYield();
  KLTaskBeginCritical(0);
}
BENCHMARK(BM_DurableSends)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
