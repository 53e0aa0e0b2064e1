// The queue's journal: items come back after a restart where they were; a torn or damaged
// tail is dropped; a crash at any write or sync of a submission loses nothing that was
// acknowledged; tasks that submit together share one sync.
#include "server/mail/mtajournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/file.h"
#include "runtime/kliorequest.h"
#include "runtime/klreset.h"
#include "server/kernel/klworker.h"
#include "server/kernel/tests/kltask_fixture.h"
#include "server/mail/mtaqueue.h"
#include "server/mail/tests/queue_items.h"
#include "server/store/format/srverrors.h"
#include "server/store/tests/items_fixture.h"
#include "testing/console_capture.h"
#include "testing/state_reset.h"

namespace {

using vell::testing::FileOp;

const vell::testing::CaseStateReset kReset([] { MTAQueueStop(); });

constexpr char kFolder[] = "C:\\T";
constexpr char kJournalPath[] = "C:\\T\\MTAJrnl";

ObjectId Named(const std::string& name) { return vell::testing::QueueObject(name); }

MTASubmission Sub(const std::string& name, int32_t priority = 2) {
  MTASubmission s = vell::testing::QueueSubmission(name, priority);
  s.senderId = 42;
  return s;
}

std::string NameOf(const MTAQItem& item) { return vell::testing::QueueName(item); }

// Every priority-queue item, in taking order.
std::vector<MTAQItem> Drain() {
  std::vector<MTAQItem> out;
  MTAQItem item;
  while (TakeNextQueued(&item, 4) == 1) out.push_back(item);
  return out;
}

std::vector<std::string> Names(const std::vector<MTAQItem>& items) {
  std::vector<std::string> out;
  for (const MTAQItem& i : items) out.push_back(NameOf(i));
  return out;
}

class MTAJournalTest : public ::testing::Test {
 protected:
  void Start() { ASSERT_EQ(MTAQueueStart(kFolder, kMTADefaultCapacity), 0); }
  // A restart: the journal closed as a stop or a kill leaves it, then opened again.
  void Restart() {
    MTAQueueStop();
    Start();
  }
  std::string Bytes() { return files_.mem().Contents(kJournalPath); }
  void PutBytes(const std::string& bytes) { files_.mem().PutDurable(kJournalPath, bytes); }

  vell::testing::ItemFiles files_;
  vell::testing::ConsoleCapture console_;
};

TEST_F(MTAJournalTest, ItemsComeBackWhereTheyWereAndFinishedOnesDoNot) {
  Start();
  ASSERT_EQ(SubmitToQueue(Sub("junk", 4)), 0);
  ASSERT_EQ(SubmitToQueue(Sub("done", 2)), 0);
  ASSERT_EQ(SubmitToQueue(Sub("urgent", 1)), 0);
  MTASubmission held = Sub("held");
  held.heldMarker = 3;
  ASSERT_EQ(SubmitToQueue(held), 0);
  MTASubmission later = Sub("later");
  later.wakeTime = 0xFFFFFF00u;
  ASSERT_EQ(SubmitToQueue(later), 0);
  MTASubmission released = Sub("released", 3);
  released.heldMarker = 9;
  ASSERT_EQ(SubmitToQueue(released), 0);
  ReleaseHeldItems(false, 9);
  ASSERT_EQ(SubmitToQueue(Sub("unsent")), 0);
  EXPECT_EQ(WithdrawQueued(Named("unsent"), kMTASend), 1u);
  // "urgent" is taken and finished; "done" is taken and its delivery begun (link count 5),
  // then the server dies.
  MTAQItem item;
  ASSERT_EQ(TakeNextQueued(&item, 4), 1);
  ASSERT_EQ(NameOf(item), "urgent");
  ASSERT_EQ(MTAJournalDone(item.serial), 0);
  ASSERT_EQ(TakeNextQueued(&item, 4), 1);
  ASSERT_EQ(NameOf(item), "done");
  ASSERT_EQ(MTAJournalBegin(item.serial, 5), 0);

  Restart();
  const MTAQueueCounts c = GetMTAQueueCounts();
  EXPECT_EQ(c.total, 5u);
  EXPECT_EQ(c.held, 1u);
  EXPECT_EQ(c.delayed, 1u);
  const std::vector<MTAQItem> items = Drain();
  ASSERT_EQ(Names(items), (std::vector<std::string>{"done", "released", "junk"}));
  EXPECT_EQ(items[0].resumed, 1u) << "its delivery had begun";
  EXPECT_EQ(items[0].linkBefore, 5u);
  EXPECT_EQ(items[0].senderId, 42u);
  EXPECT_EQ(items[1].resumed, 0u);
  ReleaseHeldItems(true, 0);
  ReleaseDelayedItems(true);
  EXPECT_EQ(Names(Drain()), (std::vector<std::string>{"held", "later"}));
  // The start wrote the journal anew: only live items remain in it.
  MTAJournalImage image;
  ASSERT_EQ(ParseMTAJournal(reinterpret_cast<const uint8_t*>(Bytes().data()), Bytes().size(), &image), 0);
  EXPECT_EQ(image.live.size(), 5u);
}

// Mail the disk held back keeps its wake time, the time it was first held and its count of
// holds over restarts (the start's rewrite of the journal too); one released after its hold
// goes to its queue. Sent marks owed come back until one is written.
TEST_F(MTAJournalTest, HeldMailAndOwedMarksOutliveRestarts) {
  Start();
  ASSERT_EQ(SubmitToQueue(Sub("held")), 0);
  ASSERT_EQ(SubmitToQueue(Sub("freed")), 0);
  MTAQItem held, freed;
  ASSERT_EQ(TakeNextQueued(&held, 4), 1);
  ASSERT_EQ(TakeNextQueued(&freed, 4), 1);
  for (MTAQItem* q : {&held, &freed}) {
    ASSERT_EQ(MTAJournalBegin(q->serial, 3), 0);
    q->wakeTime = 0xFFFFFF00u;
    q->heldSince = 1000;
    q->holds = 4;
    ASSERT_EQ(MTAJournalHold(*q), 0);
  }
  // "freed" is released before its time (as the minute's release does once it is due).
  ASSERT_EQ(MTAJournalRelease(freed.serial), 0);
  MTAOwedMark sent{Named("Mailbox"), Named("m1"), true};
  MTAOwedMark unsent{Named("Mailbox"), Named("m2"), true};
  ASSERT_EQ(MTAJournalOweMark(sent), 0);
  ASSERT_EQ(MTAJournalOweMark(unsent), 0);
  unsent.sent = false;  // the later of a send and its unsend is owed
  ASSERT_EQ(MTAJournalOweMark(unsent), 0);
  // Twice restarted: the second start reads what the first one wrote anew.
  for (int start = 0; start < 2; ++start) {
    Restart();
    const MTAQueueCounts c = GetMTAQueueCounts();
    EXPECT_EQ(c.delayed, 1u) << start;
    EXPECT_EQ(c.active, 1u) << start;
    const std::vector<MTAQItem> active = Drain();  // not journalled as delivered
    ASSERT_EQ(Names(active), (std::vector<std::string>{"freed"}));
    EXPECT_EQ(active[0].heldSince, 1000u) << "its time held counts on";
    EXPECT_EQ(active[0].holds, 4u);
    EXPECT_NE(active[0].flags & kMTAHeldForDisk, 0u);
    EXPECT_EQ(active[0].resumed, 1u);
    EXPECT_EQ(active[0].linkBefore, 3u);
    ReleaseDelayedItems(false);
    EXPECT_EQ(GetMTAQueueCounts().delayed, 1u) << "not woken before its time";
    const std::vector<MTAOwedMark>& owed = MTAJournalOwedMarks();
    ASSERT_EQ(owed.size(), 2u) << start;
    EXPECT_EQ(NameOf(MTAQItem{.item = owed[0].object}), "m1");
    EXPECT_TRUE(owed[0].sent);
    EXPECT_EQ(NameOf(MTAQItem{.item = owed[1].object}), "m2");
    EXPECT_FALSE(owed[1].sent);
  }
  ReleaseDelayedItems(true);
  const std::vector<MTAQItem> woken = Drain();
  ASSERT_EQ(Names(woken), (std::vector<std::string>{"held"}));
  EXPECT_EQ(woken[0].heldSince, 1000u);
  EXPECT_EQ(woken[0].holds, 4u);
  EXPECT_EQ(woken[0].resumed, 1u);
  ASSERT_EQ(MTAJournalMarkWritten(Named("m1")), 0);
  ASSERT_EQ(MTAJournalMarkWritten(Named("nothing owed")), 0);
  Restart();
  ASSERT_EQ(MTAJournalOwedMarks().size(), 1u);
  EXPECT_FALSE(MTAJournalOwedMarks()[0].sent);
}

TEST_F(MTAJournalTest, ATornTailIsDroppedAtEveryCut) {
  Start();
  for (const char* n : {"a", "b", "c"}) ASSERT_EQ(SubmitToQueue(Sub(n)), 0);
  MTAQItem item;
  ASSERT_EQ(TakeNextQueued(&item, 4), 1);
  ASSERT_EQ(MTAJournalDone(item.serial), 0);
  ASSERT_EQ(MTAJournalCommit(), 0);
  MTAQueueStop();
  const std::string whole = Bytes();
  const size_t submit = kMTARecordHeadSize + kJSubSize + kMTARecordCrcSize;
  const size_t done = kMTARecordHeadSize + kMTARecordCrcSize;
  ASSERT_EQ(whole.size(), kMTAJournalHeaderSize + 3 * submit + done);
  for (size_t cut = kMTAJournalHeaderSize; cut < whole.size(); ++cut) {
    MTAJournalImage image;
    ASSERT_EQ(ParseMTAJournal(reinterpret_cast<const uint8_t*>(whole.data()), cut, &image), 0);
    const size_t records = (cut - kMTAJournalHeaderSize) / submit;
    EXPECT_EQ(image.live.size(), std::min<size_t>(records, 3)) << cut;
    EXPECT_EQ(image.validLength, kMTAJournalHeaderSize + std::min<size_t>(records, 3) * submit) << cut;
  }
  // A cut inside the last record: the start keeps the three items and says what it dropped.
  PutBytes(whole.substr(0, whole.size() - 2));
  Start();
  EXPECT_EQ(GetMTAQueueCounts().total, 3u);
  EXPECT_NE(console_.Text().find("MTA: Queue journal ends in a torn record at byte"), std::string::npos);
}

// A start on a full disk cannot write the journal anew: it keeps the file as it stands, cut
// at its torn tail, and appends to it; the next start finds every item.
TEST_F(MTAJournalTest, AStartOnAFullDiskKeepsTheJournalAsItStands) {
  Start();
  for (const char* n : {"a", "b"}) ASSERT_EQ(SubmitToQueue(Sub(n)), 0);
  MTAQueueStop();
  const std::string whole = Bytes();
  PutBytes(whole + std::string("\x01\x00\x07", 3));  // a record torn after its first bytes
  files_.faults().DiskFullAfter(0);
  Start();
  EXPECT_NE(console_.Text().find("MTA: The queue journal is kept as it stands"), std::string::npos);
  EXPECT_EQ(Bytes(), whole);
  EXPECT_EQ(GetMTAQueueCounts().total, 2u);
  files_.faults().Reset();
  ASSERT_EQ(SubmitToQueue(Sub("c")), 0);
  Restart();
  EXPECT_EQ(Names(Drain()), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(MTAJournalTest, DamagedRecordsAndFilesLoseOnlyWhatTheyHold) {
  Start();
  for (const char* n : {"a", "b", "c"}) ASSERT_EQ(SubmitToQueue(Sub(n)), 0);
  MTAQueueStop();
  std::string bytes = Bytes();
  const size_t submit = kMTARecordHeadSize + kJSubSize + kMTARecordCrcSize;
  // A flipped byte in the second record ends the records there.
  std::string flipped = bytes;
  flipped[kMTAJournalHeaderSize + submit + 20] ^= 0x40;
  PutBytes(flipped);
  Start();
  EXPECT_EQ(Names(Drain()), (std::vector<std::string>{"a"}));
  MTAQueueStop();

  // A record whose checksum is right but whose priority is not 0-4 is refused, logged 1017.
  MTAQItem bad;
  bad.item = Named("bad");
  bad.priority = 7;
  bad.serial = 50;
  uint8_t payload[kJSubSize];
  EncodeSubmitPayload(bad, payload);
  std::vector<uint8_t> extra;
  AppendMTARecord(kJournalSubmit, 50, payload, sizeof payload, &extra);
  PutBytes(bytes + std::string(extra.begin(), extra.end()));
  Start();
  EXPECT_EQ(Names(Drain()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_NE(console_.Text().find("MTA: Queue journal item 50 has a bad priority - dropped"), std::string::npos);
  EXPECT_NE(console_.Text().find("1017"), std::string::npos);
  MTAQueueStop();

  // A file that is no journal is kept aside and the queue starts empty.
  PutBytes("not a journal at all");
  Start();
  EXPECT_EQ(GetMTAQueueCounts().total, 0u);
  EXPECT_EQ(files_.mem().Contents("C:\\T\\MTAJrnl.BAD"), "not a journal at all");
  EXPECT_EQ(SubmitToQueue(Sub("next")), 0);
}

TEST_F(MTAJournalTest, PrioritiesOutsideTheQueuesAreRefused) {
  Start();
  EXPECT_EQ(SubmitToQueue(Sub("low", -1)), kSrvErrNotImplemented);
  EXPECT_EQ(SubmitToQueue(Sub("high", 5)), kSrvErrNotImplemented);
  EXPECT_EQ(GetMTAQueueCounts().total, 0u);
  EXPECT_EQ(GetMTAJournalStats().records, 0u);
}

// A crash after each write and after each sync of a submission (the machine stops: what was
// not synced is gone): an item whose submission answered 0 is always there after the
// restart, and one that failed may be there or not but never twice.
TEST_F(MTAJournalTest, ACrashAtAnyWriteOrSyncLosesNothingAcknowledged) {
  ASSERT_EQ(files_.mem().FolderSync("C:\\"), 0u);
  ASSERT_EQ(files_.mem().FolderSync(kFolder), 0u);
  for (FileOp op : {FileOp::kWrite, FileOp::kSync}) {
    for (uint32_t n = 1; n <= 6; ++n) {
      SCOPED_TRACE(testing::Message() << (op == FileOp::kWrite ? "write " : "sync ") << n);
      files_.faults().Reset();
      Start();
      ASSERT_EQ(SubmitToQueue(Sub("first")), 0);
      if (op == FileOp::kWrite) {
        files_.faults().StopAfterWrites(n);
      } else {
        files_.faults().FailNth(FileOp::kSync, n, ERROR_NOT_READY);
        files_.faults().StopAfterWrites(1000);  // the failed sync is the last thing that happens
      }
      const int32_t second = SubmitToQueue(Sub("second"));
      const int32_t third = second == 0 ? SubmitToQueue(Sub("third")) : KLErr(-1);
      MTAQueueStop();
      files_.mem().Crash();
      files_.faults().Reset();
      Start();
      std::vector<std::string> names = Names(Drain());
      ASSERT_FALSE(names.empty());
      EXPECT_EQ(names[0], "first");
      if (second == 0) {
        EXPECT_NE(std::find(names.begin(), names.end(), "second"), names.end());
      }
      if (third == 0) {
        EXPECT_NE(std::find(names.begin(), names.end(), "third"), names.end());
      }
      std::vector<std::string> sorted = names;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an item came back twice";
      MTAQueueStop();
      files_.mem().PutDurable(kJournalPath, "");
    }
  }
}

TEST_F(MTAJournalTest, AFailedSyncFailsTheSubmissionAndTheNextOneRewritesTheJournal) {
  Start();
  files_.faults().FailNth(FileOp::kSync, 1, ERROR_GEN_FAILURE);
  EXPECT_NE(SubmitToQueue(Sub("lost")), 0);
  EXPECT_EQ(GetMTAQueueCounts().total, 0u);
  ASSERT_EQ(SubmitToQueue(Sub("kept")), 0);
  EXPECT_GE(GetMTAJournalStats().rewrites, 2u) << "the start's and the recovery's";
  Restart();
  EXPECT_EQ(Names(Drain()), (std::vector<std::string>{"kept"}));
}

// The process is killed after a submission that met failed writes or syncs (what was written
// stays, synced or not): the item is there after the restart exactly when its submission
// answered 0. One call fails, or every call from the Nth on (a disk that stays full).
TEST_F(MTAJournalTest, AnItemIsThereAfterAKillExactlyWhenItsSubmissionAnswered0) {
  for (FileOp op : {FileOp::kWrite, FileOp::kSync}) {
    for (bool persistent : {false, true}) {
      for (uint32_t n = 1; n <= 4; ++n) {
        SCOPED_TRACE(testing::Message() << (op == FileOp::kWrite ? "write " : "sync ") << n
                                        << (persistent ? " and every one after it" : ""));
        Start();
        ASSERT_EQ(SubmitToQueue(Sub("before")), 0);
        for (uint32_t k = n; k <= (persistent ? n + 20 : n); ++k) files_.faults().FailNth(op, k, ERROR_DISK_FULL);
        const int32_t answer = SubmitToQueue(Sub("faulted"));
        MTAQueueStop();
        files_.faults().Reset();
        Start();
        const std::vector<std::string> names = Names(Drain());
        EXPECT_EQ(std::count(names.begin(), names.end(), "before"), 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), "faulted"), answer == 0 ? 1 : 0) << "answered " << answer;
        MTAQueueStop();
        files_.mem().PutDurable(kJournalPath, "");
      }
    }
  }
}

TEST_F(MTAJournalTest, TheJournalIsCompactedOnceItHasGrownPastItsLiveItems) {
  Start();
  for (int round = 0; round < 2500; ++round) {
    ASSERT_EQ(SubmitToQueue(Sub("m" + std::to_string(round))), 0);
    MTAQItem item;
    ASSERT_EQ(TakeNextQueued(&item, 4), 1);
    ASSERT_EQ(MTAJournalDone(item.serial), 0);
    ASSERT_EQ(MTAJournalMaybeCompact(), 0);
  }
  EXPECT_LT(GetMTAJournalStats().bytes, 300u * 1024u);
  EXPECT_GE(GetMTAJournalStats().rewrites, 2u);
  ASSERT_EQ(SubmitToQueue(Sub("last")), 0);
  Restart();
  EXPECT_EQ(Names(Drain()), (std::vector<std::string>{"last"}));
}

// ---- Tasks submitting together ----

struct GroupRun {
  int results[8] = {};
  int started = 0;
};
GroupRun* gGroup = nullptr;

void Submitter(KLTaskRec*) {
  const int me = gGroup->started++;
  gGroup->results[me] = SubmitToQueue(Sub("t" + std::to_string(me)));
}

class MTAJournalTasks : public vell::testing::KernelTest {
 protected:
  void TearDown() override {
    gGroup = nullptr;
    MTAQueueStop();
    KernelTest::TearDown();
    KLResetIOForTest();
  }
  // Eight tasks submit at once: their results, and the journal's figures.
  MTAJournalStats SubmitEight(GroupRun* run) {
    gGroup = run;
    for (int i = 0; i < 8; ++i) EXPECT_NE(KLTaskCreate(32768, Submitter, 0), 0u);
    Run();
    for (int r : run->results) EXPECT_EQ(r, 0);
    EXPECT_EQ(GetMTAQueueCounts().total, 8u);
    return GetMTAJournalStats();
  }
};

TEST_F(MTAJournalTasks, EightSubmittersShareOneSync) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Server", nullptr));
  ASSERT_EQ(MTAQueueStart("C:\\Server", kMTADefaultCapacity), 0);
  StartKernel();
  GroupRun run;
  const MTAJournalStats s = SubmitEight(&run);
  EXPECT_EQ(s.records, 8u);
  EXPECT_EQ(s.syncs, 1u) << "the tasks were all ready: one sync covers them";
}

// With the server's I/O workers asked for, the leader's sync waits on a worker, not on the task loop.
TEST_F(MTAJournalTasks, TheSharedSyncWaitsOnAWorker) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Server", nullptr));
  ASSERT_EQ(MTAQueueStart("C:\\Server", kMTADefaultCapacity), 0);
  StartKernel();
  ASSERT_EQ(KLIOStartSyncWorkers(1), 1);
  GroupRun run;
  const MTAJournalStats s = SubmitEight(&run);
  EXPECT_EQ(s.syncs, 1u);
  KLTaskWorkerStats workers{};
  KLTaskGetWorkerStats(&workers, 0);
  EXPECT_EQ(workers.mostBusy, 1u);
}

}  // namespace
