// The link control block: building links by type, the live-block check, the state
// machine of connecting, open and closing, and the operations that pass through it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/qvp_lcb.h"
#include "protocol/qvp_link_direct.h"
#include "protocol/tests/datalink_fixture.h"
#include "runtime/kltaskhooks.h"
#include "testing/bytes.h"
#include "testing/result_matchers.h"

namespace vell::testing {
namespace {

using ::testing::ElementsAreArray;

// Formats the low 32 bits of the address as eight uppercase digits, the form used in the console
// messages. In a 64-bit build the upper half is cut off.
std::string Hex8(const void* p) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
// After a failure the caller may therefore get null. The caller ends the link with LinkClose.
LCB* MakeInProcess(const char* text = "") {
  LCB* lcb = nullptr;
  EXPECT_THAT(MakeLink(&lcb, kConnInProcess, text, nullptr, nullptr, nullptr, nullptr, nullptr, 0), IsOk());
  return lcb;
}

// Joins two in-process links and lets LinkGetStatus switch both to open.
void JoinAndOpen(LCB* x, LCB* y) {
  // The cast is unchecked, so both links must have been made with kConnInProcess. Both ends are
  // attached before either is polled.
  static_cast<CDLDirect*>(x->dataLink.get())->AttachPeer(y->dataLink.get(), 5802);
  static_cast<CDLDirect*>(y->dataLink.get())->AttachPeer(x->dataLink.get(), 5623);
  for (LCB* lcb : {x, y}) {
    // Attaching the peer leaves the state alone; the step to open happens inside LinkGetStatus, so
    // this check must come before that call.
    EXPECT_EQ(lcb->state, kLCBConnecting);
    uint32_t flags = 0;
    EXPECT_THAT(LinkGetStatus(lcb, &flags, nullptr), IsOk());
    EXPECT_EQ(flags & kLinkStatusOpen, kLinkStatusOpen);
    EXPECT_EQ(lcb->state, kLCBOpen);
  }
}

TEST(MakeLink, TypesWithoutATransportInThisBuildAreRefused) {
  for (int32_t type : {-1, 2, 3, 7, 10, 11, 12, 13, 14, 17, 20, 255}) {
    SCOPED_TRACE(type);
    // A marker address that is compared but not dereferenced. It shows that a refused MakeLink
    // leaves the caller's pointer as it was.
    LCB* out = reinterpret_cast<LCB*>(uintptr_t{0x1234});
    EXPECT_THAT(MakeLink(&out, type, "", "", nullptr, nullptr, nullptr, nullptr, 0), HasCode(kSrvErrNotConfigured));
    EXPECT_EQ(out, reinterpret_cast<LCB*>(uintptr_t{0x1234}));
  }
}

TEST(LinkCheckLCB, NullStaleAndForeignPointersAreRefusedWithoutBeingRead) {
  ConsoleCapture console;
  EXPECT_THAT(LinkIdle(nullptr), HasCode(kSrvErrLinkFailed));
  EXPECT_TRUE(console.Contains("QVP: Invalid LCB (00000000h != 00000000h).\n"));
  uint32_t flags = 0;
  int32_t code = 0;
  uint8_t record[kQVPRecordSize];
  // Starts non-empty so that the check below proves a refused LinkGetInfoText still empties the
  // caller's buffer.
  char text[8] = "x";
  EXPECT_THAT(LinkGetStatus(nullptr, &flags, nullptr), HasCode(kSrvErrLinkFailed));
  EXPECT_THAT(LinkSendEvent(nullptr, 12, record, 0), HasCode(kSrvErrLinkFailed));
  EXPECT_THAT(LinkSendObjectEvent(nullptr, 12, record, 4, 1), HasCode(kSrvErrLinkFailed));
  EXPECT_THAT(LinkGetEvent(nullptr, &code, record, nullptr), HasCode(kSrvErrLinkFailed));
  EXPECT_THAT(LinkStartClose(nullptr), HasCode(kSrvErrLinkFailed));
  EXPECT_THAT(LinkClose(nullptr), HasCode(kSrvErrLinkFailed));
  EXPECT_THAT(LinkWaitTxIdle(nullptr), HasCode(kSrvErrLinkFailed));
  EXPECT_THAT(LinkSendRaw(nullptr, 51, record, 4, 0), HasCode(kSrvErrLinkFailed));
  EXPECT_THAT(LinkGetRaw(nullptr, &code, record), HasCode(kSrvErrLinkFailed));
  EXPECT_THAT(LinkGetInfoText(nullptr, 1, text, sizeof(text)), HasCode(kSrvErrLinkFailed));
  EXPECT_STREQ(text, "");
  // These two have no error code to return, so a bad link reads as zero. The two void calls after
  // them have only to return.
  EXPECT_EQ(LinkGetMaxData(nullptr), 0u);
  EXPECT_EQ(LinkGetWaitArg(nullptr), 0u);
  LinkReadDebugKeys(nullptr, "DLSEND 1");
  LinkSetFlag128(nullptr, 1);

  // After LinkClose the pointer is used for its address alone. The check must recognise a freed
  // link without reading it, and it reports it with a different message from an address that was
  // not a link.
  LCB* lcb = MakeInProcess();
  ASSERT_EQ(LinkCheckLCB(lcb), 1);
  ASSERT_THAT(LinkClose(lcb), IsOk());
  console.Clear();
  EXPECT_THAT(LinkIdle(lcb), HasCode(kSrvErrLinkFailed));
  EXPECT_EQ(console.Text(), "QVP: Reference to deallocated LCB (" + Hex8(lcb) + "h).\n");

  // An int is far smaller than an LCB, so a check that read link fields through this pointer would
  // run past the object.
  int notALink = 0;
  console.Clear();
  EXPECT_EQ(LinkCheckLCB(reinterpret_cast<LCB*>(&notALink)), 0);
  EXPECT_EQ(console.Text(), "QVP: Invalid LCB (" + Hex8(&notALink) + "h != 00000000h).\n");
}

TEST(LinkCheckLCB, AnAddressUsedAgainIsLiveAgain) {
  ConsoleCapture console;
  LCB* first = MakeInProcess();
  ASSERT_THAT(LinkClose(first), IsOk());
  std::vector<LCB*> links;
  // All eight links stay allocated together, which gives the allocator several chances to hand out
  // the freed address. Nothing asserts that it did; if it does, the old "deallocated" mark must be
  // gone.
  for (int i = 0; i < 8; ++i) links.push_back(MakeInProcess());
  for (LCB* lcb : links) {
    EXPECT_EQ(LinkCheckLCB(lcb), 1);
    EXPECT_THAT(LinkClose(lcb), IsOk());
  }
  EXPECT_EQ(console.Text(), "");
}

TEST(LinkInProcess, MessagesFlowBothWaysThroughTheLinkInterface) {
  ScopedManualClock clock;
  LCB* x = MakeInProcess();
  LCB* y = MakeInProcess();
  JoinAndOpen(x, y);
  // Set on y alone, the end that sends with LinkSendObjectEvent below.
  LinkSetFlag128(y, 1);
  EXPECT_EQ(LinkGetMaxData(x), 512u);
  // Requests one way, events of an explicit length the other.
  std::vector<uint16_t> atY;
  std::vector<uint32_t> atX;
  int sent = 0;
  // The step limit turns a stalled link into a failed size check after the loop instead of an
  // endless run.
  for (int step = 0; step < 2000 && (atY.size() < 100 || atX.size() < 100); ++step) {
    uint32_t fx = 0;
    uint32_t fy = 0;
    ASSERT_THAT(LinkGetStatus(x, &fx, nullptr), IsOk());
    ASSERT_THAT(LinkGetStatus(y, &fy, nullptr), IsOk());
    // Both ends must have room, because one counter numbers both streams: message n from x and
    // event n from y go out in the same step.
    if (sent < 100 && (fx & fy & kLinkStatusTxFree)) {
      std::vector<uint8_t> request = CounterRecord(static_cast<uint16_t>(sent));
      ASSERT_THAT(LinkSendEvent(x, kCounterCode, request.data(), 0), IsOk());
      std::vector<uint8_t> event(kQVPRecordSize, 0);
      // The pattern depends on the message number and wraps at 256: for message 5, byte 2 is 7 and
      // byte 299 is 304 - 256 = 48.
      for (int i = 2; i < 300; ++i) event[i] = static_cast<uint8_t>(i + sent);
      ASSERT_THAT(LinkSendObjectEvent(y, 44, event.data(), 300, 1), IsOk());
      ++sent;
    }
    for (LCB* lcb : {x, y}) {
      ASSERT_THAT(LinkIdle(lcb), IsOk());
      uint8_t record[kQVPRecordSize];
      int32_t code = 0;
      // Starts at -1 so that the 0 expected for a plain event must have been written by
      // LinkGetEvent.
      int32_t eventFlag = -1;
      ASSERT_THAT(LinkGetEvent(lcb, &code, record, &eventFlag), IsOk());
      if (code == kCounterCode) {
        EXPECT_EQ(eventFlag, 0);
        EXPECT_TRUE(CounterIntact(record));
        atY.push_back(CounterOf(record));
      } else if (code == 44) {
        EXPECT_EQ(eventFlag, 1);
        // The number of events received so far is the number the next one must carry, so a lost or
        // reordered event fails the byte comparison.
        const uint32_t n = static_cast<uint32_t>(atX.size());
        for (int i = 2; i < 300; ++i) ASSERT_EQ(record[i], static_cast<uint8_t>(i + n)) << i;
        // The record is uninitialised before the call, so zeros past the 300 sent bytes mean
        // LinkGetEvent filled them in.
        for (int i = 300; i < 400; ++i) ASSERT_EQ(record[i], 0) << i;
        atX.push_back(n);
      }
    }
  }
  ASSERT_EQ(atY.size(), 100u);
  ASSERT_EQ(atX.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(atY[i], i);
  EXPECT_THAT(LinkClose(x), IsOk());
  EXPECT_THAT(LinkClose(y), IsOk());
}

TEST(LinkClosing, ConnectorHangsUpOnceSentDataIsTakenOrAfter180Ticks) {
  ScopedManualClock clock;
  for (bool taken : {true, false}) {
    SCOPED_TRACE(taken);
    LCB* x = MakeInProcess();
    LCB* y = MakeInProcess();
    JoinAndOpen(x, y);
    std::vector<uint8_t> request = CounterRecord(1);
    ASSERT_THAT(LinkSendEvent(x, kCounterCode, request.data(), 0), IsOk());
    if (taken) {
      uint8_t record[kQVPRecordSize];
      int32_t code = 0;
      // A call may succeed with nothing delivered, leaving code at 0, so a few tries are allowed.
      for (int i = 0; i < 4 && code == 0; ++i) ASSERT_THAT(LinkGetEvent(y, &code, record, nullptr), IsOk());
      ASSERT_EQ(code, kCounterCode);
      ASSERT_THAT(LinkIdle(y), IsOk());
    }
    ASSERT_THAT(LinkStartClose(x), IsOk());
    EXPECT_EQ(x->state, kLCBClosing);
    ASSERT_THAT(LinkIdle(x), IsOk());
    if (!taken) {
      EXPECT_EQ(x->state, kLCBClosing);
      // 170 ticks are still inside the limit of 180. The 20 added below make 190, and the next
      // LinkIdle closes the link although y has taken nothing.
      clock.AdvanceTicks(170);
      ASSERT_THAT(LinkIdle(x), IsOk());
      EXPECT_EQ(x->state, kLCBClosing);
      clock.AdvanceTicks(20);
      ASSERT_THAT(LinkIdle(x), IsOk());
    }
    EXPECT_EQ(x->state, kLCBClosed);
    uint32_t flags = 0;
    EXPECT_THAT(LinkGetStatus(x, &flags, nullptr), IsOk());
    EXPECT_EQ(flags & kLinkStatusOpen, kLinkStatusOpen);  // the connector has hung up
    // Reaching kLCBClosed does not free the block; LinkClose is still needed.
    EXPECT_THAT(LinkClose(x), IsOk());
    EXPECT_THAT(LinkClose(y), IsOk());
  }
}

// A connector that fails the way a connection attempt does.
class RefusingConnector : public CConnector {
 public:
  // While the link is connecting, LinkIdle reports this error to its caller as
  // kSrvErrServerNotFound.
  KLErr Idle() override { return kSrvErrLinkFailed; }
  // The call itself succeeds; the failure shows in the flags alone.
  KLErr GetStatus(uint32_t* flags, LinkStatusRecord*) override {
    *flags = kLinkStatusFailed;
    return kNoErr;
  }
};

// An LCB put together by hand: a serial-framed data link on one end of an in-memory line.
struct HandBuiltLink {
  explicit HandBuiltLink(std::unique_ptr<CConnector> connector = std::make_unique<CConnector>()) {
    auto devices = MakeMemDevicePair();
    near = std::move(devices.first);
    far = std::move(devices.second);
    lcb = new LCB;  // owned by the link interface from here: LinkClose frees it
    auto serial = std::make_unique<CDLSerial>();
    const LinkParamBlock params{"QVPENCRYPT 0", nullptr, nullptr, nullptr, nullptr};
    EXPECT_THAT(serial->Open(nullptr, &params, 0), IsOk());
    // The data link gets a plain pointer, and the device stays owned by this struct.
    serial->SetDevice(near.get(), 1);
    lcb->dataLink = std::move(serial);
    lcb->connector = std::move(connector);
    // Attach is given the data link held by the LCB, so that must be moved in first.
    EXPECT_THAT(lcb->connector->Attach(lcb->dataLink.get()), IsOk());
  }
  // A test may have closed the link itself, hence the live check. The destructor body runs before
  // the members are destroyed, so the devices still exist while LinkClose works.
  ~HandBuiltLink() {
    if (LCBIsLive(lcb)) {
      EXPECT_THAT(LinkClose(lcb), IsOk());
    }
  }

  std::unique_ptr<MemDevice> near;
  std::unique_ptr<MemDevice> far;
  LCB* lcb;
};

TEST(LinkIdle, ConnectorThatGivesUpWhileConnectingReportsServerNotFound) {
  HandBuiltLink link(std::make_unique<RefusingConnector>());
  EXPECT_THAT(LinkIdle(link.lcb), HasCode(kSrvErrServerNotFound));
  uint32_t flags = 0;
  EXPECT_THAT(LinkGetStatus(link.lcb, &flags, nullptr), IsOk());
  EXPECT_EQ(flags, kLinkStatusFailed);
  // A failed attempt does not change the state, and the link still has to be closed, here by the
  // fixture's destructor.
  EXPECT_EQ(link.lcb->state, kLCBConnecting);
}

TEST(LinkRaw, UnsequencedFrameByteByByte) {
  ScopedManualClock clock;
  HandBuiltLink link;
  uint8_t record[kQVPRecordSize] = {};
  // Written in host order; on the line the high byte comes first, so 512 goes out as 02 00 and 8
  // as 00 08.
  QVPPutHost16(record, 10, 512);
  QVPPutHost16(record, 12, 8);
  ASSERT_THAT(LinkSendRaw(link.lcb, 51, record, 20, 0), IsOk());
  // 00 00, sequence 0, command 51, CS of everything, length 20, the record in wire order.
  const auto expected = BeBytes().U16(0).U8(0).U8(51).U16(0x0051).U8(20).Zeros(10).U16(512).U16(8).Zeros(6).Take();
  EXPECT_THAT(Drain(*link.far), ElementsAreArray(expected));
  // The length travels in one byte, so 255 is the largest value it can hold.
  EXPECT_THAT(LinkSendRaw(link.lcb, 51, record, 256, 0), HasCode(kSrvErrInternal));
}

// A data link that hands out frames given to it, as a datagram link would.
class FrameSource : public CDataLink {
 public:
  // Leaves the frame at the head of the queue, so the same one comes back until ReleaseFrame is
  // called. An empty queue gives null and still succeeds.
  KLErr GetFrame(uint8_t** frame) override {
    *frame = frames.empty() ? nullptr : frames.front().data();
    return kNoErr;
  }
  // Ignores its argument and drops the head, so it needs a waiting frame, and the pointer from
  // GetFrame is dead afterwards.
  void ReleaseFrame(uint8_t*) override {
    frames.erase(frames.begin());
    ++released;
  }
  std::vector<std::vector<uint8_t>> frames;
  int released = 0;
};

TEST(LinkRaw, ReceivedFrameIsTakenOnlyWithAGoodCheck) {
  HandBuiltLink link;
  auto source = std::make_unique<FrameSource>();
  // Kept to reach the queue after ownership moves to the link; valid as long as the link holds
  // this data link.
  FrameSource* frames = source.get();
  link.lcb->dataLink = std::move(source);
  auto good = BeBytes().U16(0).U8(0).U8(51).U16(0).U8(4).U32(0x01020304).Take();
  // Computed while the check field is still zero, then stored there high byte first.
  const uint16_t check = QVPCheckCS(good.data(), good.size());
  good[4] = static_cast<uint8_t>(check >> 8);
  good[5] = static_cast<uint8_t>(check);
  auto bad = good;
  // The header takes 7 bytes, so this flips a bit in the second data byte, 02 to 03, while the
  // check stays that of the good frame.
  bad[8] ^= 1;
  frames->frames = {bad, good};
  // Grown after the check was computed; the length byte still says 4, so the added zeros are not
  // part of the message.
  frames->frames[0].resize(kQVPFrameBufferSize);
  frames->frames[1].resize(kQVPFrameBufferSize);

  int32_t command = -1;
  uint8_t buffer[kQVPRecordSize];
  std::memset(buffer, 0xAA, sizeof(buffer));
  // A bad check is not an error to the caller: the call succeeds and leaves command untouched.
  ASSERT_THAT(LinkGetRaw(link.lcb, &command, buffer), IsOk());
  EXPECT_EQ(command, -1);
  EXPECT_EQ(buffer[0], 0);  // cleared all the same
  ASSERT_THAT(LinkGetRaw(link.lcb, &command, buffer), IsOk());
  EXPECT_EQ(command, 51);
  EXPECT_THAT(std::vector<uint8_t>(buffer, buffer + 6), ElementsAreArray({1, 2, 3, 4, 0, 0}));
  // The bad frame is released too; otherwise it would stay at the head and block the good one.
  EXPECT_EQ(frames->released, 2);
  ASSERT_THAT(LinkGetRaw(link.lcb, &command, buffer), IsOk());  // nothing waiting
}

// Globals because the yield hook is a plain function without arguments. The clock pointer must be
// set before the hook can run.
ManualClock* gYieldClock = nullptr;
int gYields = 0;
void AdvanceOnYield() {
  ++gYields;
  gYieldClock->Advance(16 * 10);
}

TEST(LinkWaitTxIdle, WaitsForTheDeviceAtMostThreeSeconds) {
  ScopedManualClock clock;
  clock.AdvanceTicks(1000);
  gYieldClock = &clock.clock();
  KLTaskHooks hooks = KLDefaultTaskHooks();
  hooks.yield = AdvanceOnYield;
  KLSetTaskHooks(hooks);
  HandBuiltLink link;
  // Set by hand, since no peer answers on this line to bring the link open.
  link.lcb->state = kLCBOpen;
  EXPECT_THAT(LinkWaitTxIdle(link.lcb), IsOk());
  EXPECT_EQ(gYields, 0);
  // Held writes keep the device busy, so the wait can end only by running out of time.
  link.near->HoldWrites(true);
  std::vector<uint8_t> request = CounterRecord(1);
  ASSERT_THAT(LinkSendEvent(link.lcb, kCounterCode, request.data(), 0), IsOk());
  EXPECT_THAT(LinkWaitTxIdle(link.lcb), HasCode(kSrvErrLinkFailed));
  EXPECT_GE(gYields, 18);  // more than 3 seconds at 10 ticks a yield
  EXPECT_LE(gYields, 40);
  // The hooks outlive the test unless reset, and a later yield would then use a clock that is
  // gone.
  KLResetTaskHooks();
}

TEST(LinkSettings, DebugKeysWaitArgumentAndInformationTextPassThrough) {
  HandBuiltLink link;
  // One string serves both objects: the first three keys reach the data link, the last the
  // connector. Distinct values would expose a mix-up.
  LinkReadDebugKeys(link.lcb, "DLSEND 1 DLRCV 2 DLERRS 3 SLDBG 4");
  EXPECT_EQ(link.lcb->dataLink->traces().send, 1);
  EXPECT_EQ(link.lcb->dataLink->traces().rcv, 2);
  EXPECT_EQ(link.lcb->dataLink->traces().errs, 3);
  EXPECT_EQ(link.lcb->connector->debugLevel(), 4);
  LinkSetWaitArg(link.lcb, 77);
  EXPECT_EQ(LinkGetWaitArg(link.lcb), 77u);
  char text[81];
  EXPECT_THAT(LinkGetInfoText(link.lcb, 3, text, sizeof(text)), IsOk());
  EXPECT_STREQ(text, "mem1:511");
  // The limit comes with the kind of link: 128 for this serial one, 512 for the in-process one
  // above.
  EXPECT_EQ(LinkGetMaxData(link.lcb), 128u);
  EXPECT_THAT(LinkShutdown(), IsOk());
}

}  // namespace
}  // namespace vell::testing
