// The local pipe: the shared block, the device over one pipe, links over it in one process
// and between two processes of one desktop.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "protocol/qvp_pipe.h"
#include "protocol/qvp_pipe_format.h"
#include "protocol/tests/linkpair_fixture.h"
#include "testing/manual_clock.h"
#include "testing/result_matchers.h"
#include "testing/ui_env.h"
#include "testing/ui_process.h"

namespace vell::testing {
namespace {

namespace vp = vell::platform;

// A server and a client device on one pipe of this process.
class PipePair : public ::testing::Test {
 protected:
  // The order matters: the client's Open needs a running server called "test", and that open
  // creates the pipe whose id PipeTakeCreated hands out. Only with this id can the server device
  // open the other end of the same pipe.
  void SetUp() override {
    PipeTableReset();
    ASSERT_THAT(PipeServerStart("test"), IsOk());
    LinkParamBlock clientParams{"SERVER test", nullptr, nullptr, nullptr, nullptr};
    ASSERT_THAT(client.Open(&clientParams, 0), IsOk());
    const uint32_t id = PipeTakeCreated();
    ASSERT_NE(id, 0u);
    serverText = "PIPEID " + std::to_string(id) + " ORIG 0";
    LinkParamBlock serverParams{serverText.c_str(), nullptr, nullptr, nullptr, nullptr};
    ASSERT_THAT(server.Open(&serverParams, 1), IsOk());
  }
  // Some tests have already closed a device by now, so Close must bear being called twice.
  void TearDown() override {
    client.Close(0);
    server.Close(0);
    PipeTableReset();
  }

  // Declared first and so destroyed last, after both devices.
  UiTestEnvironment env;
  // A member rather than a local of SetUp, so the pointer given to Open stays valid for the whole
  // test.
  std::string serverText;
  CSerPipe client;
  CSerPipe server;
};

// The file name holds the user id and the pipe id, and the mode must be exactly 0600. Each side's
// peer half carries the other side's signature. The low sixteen bits of a pipe id are its slot
// number.
TEST_F(PipePair, TheBlockBelongsToTheUserAlone) {
  const std::string path =
      "/dev/shm/vell-" + std::to_string(geteuid()) + "-QVP-Pipe-" + std::to_string(server.pipeId());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(PipeField(client.peerHalf(), kPipeHalfSignature), kPipeSignatureServer);
  EXPECT_EQ(PipeField(server.peerHalf(), kPipeHalfSignature), kPipeSignatureClient);
  EXPECT_EQ(PipeSlotState(server.pipeId() & 0xFFFF), kPipeSlotInUse);
}

TEST_F(PipePair, ReadsTakeAllTheirBytesOrNothingEvenAcrossTheEnd) {
  // Move the ring's positions near its end so the next bytes wrap around.
  PipeSetField(client.peerHalf(), kPipeHalfRead, kPipeDataSize - 40);
  // Equal positions mean an empty ring. Starting 40 bytes before the end, the first write of 60
  // puts 40 bytes there and 20 at the start of the ring.
  PipeSetField(client.peerHalf(), kPipeHalfWrite, kPipeDataSize - 40);
  std::vector<uint8_t> sent(100);
  // Multiplying by 3 modulo 256 gives 100 different bytes, so a piece copied to the wrong place
  // shows up in the final comparison.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 3);
  uint32_t sixty = 60;
  ASSERT_THAT(client.Write(sent.data(), &sixty), IsOk());

  std::vector<uint8_t> got(100, 0xEE);
  uint32_t hundred = 100;
  // 60 of the 100 bytes have arrived. The read is accepted but stays pending, and the buffer must
  // remain valid until readBusy drops to 0.
  ASSERT_THAT(server.Read(got.data(), &hundred), IsOk());
  EXPECT_EQ(*server.readBusy, 1);
  EXPECT_EQ(got[0], 0xEE);  // nothing taken yet
  uint32_t more = 1;
  // Only one read can be pending at a time, so a second one is refused even though enough bytes
  // are there for it.
  EXPECT_EQ(server.Read(got.data(), &more).code(), kSrvErrNotImplemented);

  uint32_t forty = 40;
  ASSERT_THAT(client.Write(sent.data() + 60, &forty), IsOk());
  // Idle finishes the pending read now that 60 + 40 bytes are in the ring.
  ASSERT_THAT(server.Idle(), IsOk());
  EXPECT_EQ(*server.readBusy, 0);
  EXPECT_EQ(got, sent);
}

TEST_F(PipePair, AWriteThatDoesNotFitWaitsForRoom) {
  std::vector<uint8_t> block(40000, 7);
  uint32_t length = 40000;
  const uint16_t* done = nullptr;
  ASSERT_THAT(client.WriteAsync(block.data(), &length, &done), IsOk());
  EXPECT_EQ(*done, 0);
  // 40000 + 40000 is more than 65535, so this block waits whole. The status below reports all
  // 40000 bytes as unwritten, not just the part that doesn't fit.
  ASSERT_THAT(client.WriteAsync(block.data(), &length, &done), IsOk());
  EXPECT_EQ(*done, 1);  // pending: the ring holds 65535 bytes at most
  uint32_t flags = kQVPStatusWriting, count = 0;
  ASSERT_THAT(client.GetStatus(&flags, &count), IsOk());
  EXPECT_EQ(count, 40000u);

  std::vector<uint8_t> into(40000);
  ASSERT_THAT(server.Read(into.data(), &length), IsOk());
  // The read has emptied the ring, but the waiting block moves only when the writer runs its own
  // Idle.
  ASSERT_THAT(client.Idle(), IsOk());
  EXPECT_EQ(*done, 0);
  // A block of the full ring size could never fit, so it is refused at once instead of being left
  // pending.
  uint32_t huge = kPipeDataSize;
  EXPECT_EQ(client.Write(block.data(), &huge).code(), kSrvErrNoTransmitBuffers);
}

// The server's own half is the ring that the client writes and the server reads, so one bad field
// there must stop both of them, and the status query too. A position equal to kPipeDataSize is
// already out of range, since valid ones end one below it.
TEST_F(PipePair, PositionsFromTheOtherProcessAreCheckedBeforeCopying) {
  const struct {
    size_t field;
    uint32_t value;
  } cases[] = {{kPipeHalfRead, kPipeDataSize}, {kPipeHalfWrite, 0xFFFFFFF0u}, {kPipeHalfSize, 0x7FFFFFFFu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const uint32_t saved = PipeField(server.ownHalf(), c.field);
    PipeSetField(server.ownHalf(), c.field, c.value);
    uint8_t buffer[8];
    uint32_t length = 8;
    EXPECT_EQ(server.Read(buffer, &length).code(), kSrvErrNoTransmitBuffers);
    EXPECT_EQ(client.Write(buffer, &length).code(), kSrvErrNoTransmitBuffers);
    uint32_t flags = kQVPStatusDataWaiting;
    EXPECT_EQ(server.GetStatus(&flags, nullptr).code(), kSrvErrNoTransmitBuffers);
    // Restored so that the next case fails because of its own field alone.
    PipeSetField(server.ownHalf(), c.field, saved);
  }
}

TEST_F(PipePair, AWrongSignatureEndsTheLink) {
  // The server's own half is the client's peer half, so the client meets the wrong signature on
  // its next step.
  PipeSetField(server.ownHalf(), kPipeHalfSignature, 0x12345678);
  EXPECT_EQ(client.Idle().code(), kSrvErrLinkFailed);
  uint32_t flags = kQVPStatusCarrier;
  EXPECT_EQ(client.GetStatus(&flags, nullptr).code(), kSrvErrLinkFailed);
  // Besides returning the error, the call must clear the carrier bit that was asked for.
  EXPECT_EQ(flags & kQVPStatusCarrier, 0u);
}

TEST_F(PipePair, APeerThatStopsRunningIsTakenAsGone) {
  // Set up before the two Idle calls, so that both sides' signs of life are taken from the manual
  // clock.
  ScopedManualClock clock;
  ASSERT_THAT(client.Idle(), IsOk());
  ASSERT_THAT(server.Idle(), IsOk());
  clock->Advance(3000 * 16);
  // After 48000 clock units of silence the server still counts as running. The client's own Idle
  // keeps its side fresh and doesn't renew the server's.
  ASSERT_THAT(client.Idle(), IsOk());  // the client keeps running, the server does not
  uint32_t flags = kQVPStatusCarrier;
  EXPECT_THAT(client.GetStatus(&flags, nullptr), IsOk());
  // The server's silence is now 48000 + 11200 = 59200 units, past the limit. The status query
  // reports the failure and also closes the client device.
  clock->Advance(700 * 16);
  EXPECT_EQ(client.GetStatus(&flags, nullptr).code(), kSrvErrLinkFailed);
  EXPECT_FALSE(client.open());
}

// Bytes written before an orderly close remain readable. The client's status stays good while the
// five bytes are waiting and turns into the link error once they have been read.
TEST_F(PipePair, AfterAnOrderlyCloseThePeerDrainsThenGetsLinkFailed) {
  uint32_t length = 5;
  ASSERT_THAT(server.Write("hello", &length), IsOk());
  server.Close(1);
  EXPECT_EQ(server.Write("x", &length).code(), kSrvErrNoTransmitBuffers);
  EXPECT_EQ(client.Poll(kPipePollClosing), 0);
  uint32_t flags = kQVPStatusCarrier;
  EXPECT_THAT(client.GetStatus(&flags, nullptr), IsOk());  // five bytes still to read
  // The sixth byte stays zero and ends the text for the string comparison.
  char text[6] = {};
  ASSERT_THAT(client.Read(text, &length), IsOk());
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(client.GetStatus(&flags, nullptr).code(), kSrvErrLinkFailed);
}

TEST(Pipe, NoServerAndBadIdsAreRefused) {
  UiTestEnvironment env;
  PipeTableReset();
  CSerPipe client;
  LinkParamBlock params{"SERVER nobody", nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(client.Open(&params, 0).code(), kSrvErrServerNotFound);
  // A failed open leaves no pipe id behind.
  EXPECT_EQ(client.pipeId(), 0u);
  CSerPipe server;
  // 65537 is 0x10001, so its low sixteen bits name slot 1. In a freshly reset table no client has
  // created that pipe.
  LinkParamBlock bad{"PIPEID 65537 ORIG 0", nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(server.Open(&bad, 1).code(), kSrvErrNotConfigured);
  uint8_t buffer[4];
  uint32_t length = 4;
  // The open failed, so the device answers reads and polls with the link error. Poll returns the
  // code itself rather than a KLErr.
  EXPECT_EQ(server.Read(buffer, &length).code(), kSrvErrLinkFailed);
  EXPECT_EQ(server.Poll(7), kSrvErrLinkFailed);
  PipeTableReset();
}

// A server window whose thread no longer takes messages (its process stopped or hung) is no
// server: the client stops waiting and reports none instead of hanging.
TEST(Pipe, AServerWindowThatDoesNotAnswerIsNoServer) {
  UiTestEnvironment env;
  PipeTableReset();
  // "made" lets the client start only once the window exists; "release" keeps the window alive
  // until the client has given up.
  std::promise<void> made, release;
  // Window messages are handled by the thread that created the window. This one blocks on the
  // future and never pumps, so a message sent to its window gets no answer.
  std::thread hung([&] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "QVPPipeClass";
    (void)RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "QVPPipeClass", "QVP-Pipe-0", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr);
    made.set_value();
    release.get_future().wait();
    // Must run on this thread, because Windows lets only the creating thread destroy a window.
    if (w != nullptr) DestroyWindow(w);
  });
  made.get_future().wait();
  CSerPipe client;
  LinkParamBlock params{"SERVER hung", nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(client.Open(&params, 0).code(), kSrvErrServerNotFound);
  EXPECT_EQ(client.pipeId(), 0u);
  // Has to come before join, or the thread would wait for the promise and the join for the thread.
  release.set_value();
  hung.join();
  PipeTableReset();
}

// Opening demands the right owner, mode 0600 and a sufficient size, and each case after the first
// breaks one of the three. A block of 4096 bytes gets a different error from a wrong owner or
// mode.
TEST(Pipe, BlocksOfAnotherUserOrOpenToOthersAreNotOpened) {
  const struct {
    uid_t owner;
    mode_t mode;
    size_t size;
    DWORD error;
  } cases[] = {{geteuid(), 0600, kPipeBlockSize, 0},
               {geteuid(), 0644, kPipeBlockSize, 5},
               {geteuid() + 1, 0600, kPipeBlockSize, 5},
               {geteuid(), 0600, 4096, 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    vp::SharedBlock made;
    DWORD error = 0;
    const std::string name = "pipe-test-" + std::to_string(getpid());
    ASSERT_TRUE(vp::SharedMemoryCreate(name.c_str(), c.size, &made, &error));
    // Set explicitly because fchmod, unlike a mode given at creation, isn't reduced by the umask.
    ASSERT_EQ(fchmod(made.fd, c.mode), 0);
    if (c.owner != geteuid() && fchown(made.fd, c.owner, static_cast<gid_t>(-1)) != 0) {
      // Every round uses the same name, so the block must be removed even when the case is
      // skipped.
      vp::SharedMemoryClose(&made, true);
      continue;  // not allowed to give the block away here
    }
    vp::SharedBlock opened;
    const bool ok = vp::SharedMemoryOpen(name.c_str(), kPipeBlockSize, &opened, &error);
    EXPECT_EQ(ok, c.error == 0);
    if (!ok) {
      EXPECT_EQ(error, c.error);
    }
    // Also reached when the open failed, so closing a block that was never mapped must do no harm.
    vp::SharedMemoryClose(&opened, false);
    vp::SharedMemoryClose(&made, true);
  }
  vp::SharedBlock block;
  DWORD error = 0;
  EXPECT_FALSE(vp::SharedMemoryOpen("pipe-test-missing", kPipeBlockSize, &block, &error));
  EXPECT_EQ(error, 2u);
}

// The permissions of the mapping that holds `address`, as /proc/self/maps shows them.
std::string MappingPermissions(const void* address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  while (std::getline(maps, line)) {
    unsigned long from = 0, to = 0;
    char perms[8] = {};
    // The end of a range is exclusive, so an address equal to it belongs to the next mapping. If
    // no line matches, the empty result still allows substr(0, 3).
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) == 3 && a >= from && a < to) return perms;
  }
  return "";
}

TEST(Pipe, ProtectedBlocksAreAccessibleOnlyInsideTheLockBrackets) {
  UiTestEnvironment env;
  PipeTableReset();
  // Switched on before any block is created, so the client's block starts out protected.
  PipeSetProtect(true);
  ASSERT_THAT(PipeServerStart("test"), IsOk());
  {
    // The inner scope destroys the client while protection is still on, before the setting is
    // reset for later tests.
    CSerPipe client;
    LinkParamBlock params{"SERVER test", nullptr, nullptr, nullptr, nullptr};
    ASSERT_THAT(client.Open(&params, 0), IsOk());
    uint8_t* view = client.ownHalf();
    EXPECT_EQ(MappingPermissions(view).substr(0, 3), "---");
    // An address inside the block is enough; it needn't be the start. Only three characters are
    // compared because the fourth tells shared from private.
    PipeLockAt(view + 100);
    EXPECT_EQ(MappingPermissions(view).substr(0, 3), "rw-");
    // Touching the block outside the lock and unlock pair would fault, so this read has to stay
    // between them.
    EXPECT_EQ(PipeField(view, kPipeHalfSignature), kPipeSignatureClient);
    PipeUnlockAt(view + 100);
    EXPECT_EQ(MappingPermissions(view).substr(0, 3), "---");
    uint32_t length = 3;
    // Write opens and closes the block itself; the caller needs no brackets, and access is gone
    // again afterwards.
    EXPECT_THAT(client.Write("abc", &length), IsOk());
    EXPECT_EQ(MappingPermissions(view).substr(0, 3), "---");
  }
  PipeSetProtect(false);
  PipeTableReset();
}

// Links built by MakeLink over the pipe, as deskclient and deskserver's listener build
// them.
TEST(LinkPairOverPipe, CarriesAThousandMessagesEachWayInOneProcess) {
  UiTestEnvironment env;
  PipeTableReset();
  ASSERT_THAT(PipeServerStart("test"), IsOk());
  LCB* caller = nullptr;
  ASSERT_THAT(MakeLink(&caller, kConnLocalPipe, "SERVER test", nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              IsOk());
  // The caller's MakeLink has created the pipe by now, so its id can be handed to the answering
  // end.
  const std::string text = "CONNTYPE 15 PIPEID " + std::to_string(PipeTakeCreated()) + " ORIG 0 MODEM 0";
  LCB* answerer = nullptr;
  ASSERT_THAT(MakeLink(&answerer, kConnLocalPipe, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 1),
              IsOk());
  ConnectPair(caller, answerer);
  ExchangePairTraffic(caller, answerer, 1000);
  ClosePair(caller, answerer);
  // Both sides have given their slots back.
  EXPECT_EQ(PipeAllocSlot(kPipeSlotInUse, kPipeSlotInUse), kPipeDefaultSlots);
  PipeTableReset();
}

constexpr int kEchoCount = 300;

// The server process: answers pipe requests, echoes every message of its one link back,
// ends when the client has closed.
TEST(PipeChild, Run) {
  if (ChildRole() != "pipe-server") GTEST_SKIP() << "runs only as a helper process";
  PipeTableReset();
  ASSERT_THAT(PipeServerStart("child"), IsOk());
  // Said only after the server has started, so the parent can't look for it too early.
  ChildSay("ready");
  LCB* link = nullptr;
  bool answered = false;
  int echoed = 0;
  // Ends the helper after 60 seconds if no client comes or the parent dies.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Runs on every pass, since the client's request arrives as a window message and is handled
    // only here.
    PumpPending();
    if (!link) {
      const uint32_t id = PipeTakeCreated();
      if (!id) continue;
      const std::string text = "PIPEID " + std::to_string(id) + " ORIG 0 MODEM 0";
      ASSERT_THAT(MakeLink(&link, kConnLocalPipe, text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 1),
                  IsOk());
      continue;
    }
    // The client's close shows up as a failing call or the failed flag. Leaving the loop is
    // therefore the normal end, and the count is still reported.
    if (!LinkIdle(link).ok()) break;
    uint32_t flags = 0;
    if (!LinkGetStatus(link, &flags, nullptr).ok() || (flags & kLinkStatusFailed)) break;
    int32_t code = 0, eventFlag = 0;
    uint8_t record[kQVPRecordSize];
    if (!LinkGetEvent(link, &code, record, &eventFlag).ok()) break;
    // The parameter event is answered once and not echoed, so it doesn't enter the count. Code 0
    // means no event was waiting.
    if (code == kQVPParamCode && !answered) {
      ASSERT_THAT(AnswerLinkParams(*link->dataLink, record), IsOk());
      answered = true;
    } else if (code) {
      ASSERT_THAT(LinkSendEvent(link, code, record, 1), IsOk());
      ++echoed;
    }
  }
  if (link) (void)LinkClose(link);
  ChildSay("echoed " + std::to_string(echoed));
  PipeTableReset();
}

TEST(LinkPairOverPipe, AClientAndAServerProcessLink) {
  UiTestEnvironment env;
  PipeTableReset();
  ChildProcess child("PipeChild.Run", "pipe-server");
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.ReadLine(), "ready");

  LCB* caller = nullptr;
  ASSERT_THAT(MakeLink(&caller, kConnLocalPipe, "SERVER child", nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              IsOk());
  // The other end lives in the child process, so there is no second link to drive from here.
  ConnectPair(caller, nullptr);
  EXPECT_EQ(caller->dataLink->peerVersion(), 5802u);

  int sent = 0, received = 0;
  ASSERT_TRUE(UntilPair([&] {
    EXPECT_THAT(LinkIdle(caller), IsOk());
    uint32_t flags = 0;
    EXPECT_THAT(LinkGetStatus(caller, &flags, nullptr), IsOk());
    // Sends only while the link has room, and goes on receiving in the same pass so that echoes
    // don't pile up.
    if (sent < kEchoCount && (flags & kLinkStatusTxFree)) {
      std::vector<uint8_t> record = CounterRecord(static_cast<uint16_t>(sent++));
      EXPECT_THAT(LinkSendEvent(caller, kCounterCode, record.data(), 0), IsOk());
    }
    int32_t code = 0, eventFlag = 0;
    uint8_t record[kQVPRecordSize];
    EXPECT_THAT(LinkGetEvent(caller, &code, record, &eventFlag), IsOk());
    if (code) {
      EXPECT_EQ(code, kCounterCode);
      EXPECT_TRUE(CounterIntact(record));
      // Comparing the counter with the number received so far catches a lost, doubled or reordered
      // echo.
      EXPECT_EQ(CounterOf(record), received);
      ++received;
    }
    return received == kEchoCount;
  }));

  ASSERT_THAT(LinkStartClose(caller), IsOk());
  // The close needs further Idle calls to complete; LinkClose comes only after the state says
  // closed.
  ASSERT_TRUE(UntilPair([&] {
    (void)LinkIdle(caller);
    return caller->state == kLCBClosed;
  }));
  ASSERT_THAT(LinkClose(caller), IsOk());
  EXPECT_EQ(child.ReadLine(), "echoed " + std::to_string(kEchoCount));
  EXPECT_EQ(child.Wait(), 0);
  PipeTableReset();
}

}  // namespace
}  // namespace vell::testing
