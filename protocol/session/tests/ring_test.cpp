// The pending-reply ring and the event pump against the responder: growth keeps the
// order, a ring that cannot grow refuses the new request before sending, replies out of
// order, deadlines, failed sends, unsolicited opens and downloads, and server texts.
#include <gtest/gtest.h>

#include "protocol/qvp_errors.h"
#include "protocol/session/tests/session_fixture.h"

namespace vell::testing {
namespace {

// Exercises the queue of requests awaiting replies by keeping the responder silent after login, so
// that entries stay where PendingCount and PendingAt can inspect them. Tests then queue hand-made
// replies, move a manual clock, drop the link or change the session state, and check which object
// is told and what remains pending. Pump runs the responder and the session in turn, so nothing
// queued is handled until a test pumps or idles. Objects are created with new and belong to the
// session.
class RingTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    session = LoggedIn();
    ASSERT_NE(session, nullptr);
    responder.answerRequests = false;
  }
  // Waits until the responder has received `count` messages of `code`.
  bool Received(int32_t code, size_t count) {
    // Counts afresh on each pass over the whole log since the responder started, so earlier
    // messages of the same code count too.
    return Pump([&] {
      size_t n = 0;
      for (const ResponderMessage& m : responder.received()) n += m.code == code;
      return n >= count;
    });
  }
  void TearDown() override {
    responder.answerRequests = true;  // the logout at shutdown is answered
    SessionTest::TearDown();
  }
  TestSession* session = nullptr;
};

TEST_F(RingTest, GrowsKeepingTheOrder) {
  std::vector<TestObject*> objects;
  for (int i = 0; i < 16; ++i) {
    objects.push_back(new TestObject(session));
    objects.back()->SendOpenRequest(static_cast<int16_t>(i + 1), 0, 0);
  }
  // At its starting size the ring holds 15 entries, as the next test shows, so the sixteenth
  // request forces the growth.
  EXPECT_EQ(session->RingCapacity(), 32);
  ASSERT_EQ(session->PendingCount(), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(session->PendingAt(i)->target, objects[i]) << i;
  // An open request can be answered in two ways, and its single entry lists both codes.
  EXPECT_EQ(session->PendingAt(0)->codeCount, 2);
  EXPECT_EQ(session->PendingAt(0)->codes[1], kQVPAlreadyOpen);
}

TEST_F(RingTest, RingThatCannotGrowRefusesTheNewRequestBeforeSending) {
  session->SetRingLimit(kRingInitialCapacity);
  std::vector<TestObject*> objects;
  for (int i = 0; i < 16; ++i) {
    objects.push_back(new TestObject(session));
    objects.back()->SendOpenRequest(static_cast<int16_t>(i + 1), 0, 0);
  }
  EXPECT_EQ(session->PendingCount(), 15);
  // The refusal arrives through OnRequestFailed during SendOpenRequest itself, without pumping.
  // TestObject clears deleteWhenDone there, so the object can still be examined.
  ASSERT_EQ(objects[15]->failures.size(), 1u);
  EXPECT_EQ(objects[15]->failures[0].second, kQVPErrClientOutOfMemory);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(session->PendingAt(i)->target, objects[i]) << i;
  // Wait for the accepted requests first; otherwise the search below could pass just because
  // nothing had arrived yet. Container 16 belongs to the refused sixteenth object (i = 15).
  ASSERT_TRUE(Received(kQVPOpenObject, 15));
  for (const ResponderMessage& m : responder.received()) {
    if (m.code == kQVPOpenObject) {
      EXPECT_NE(m.Word(QVPOpenRequest::kContainer), 16);
    }
  }
}

TEST_F(RingTest, ReplyOutOfOrderIsReportedAndLeavesTheRing) {
  auto* a = new TestObject(session);
  auto* b = new TestObject(session);
  a->SendOpenRequest(1, 0, 0);
  uint8_t item[kQVPRecordSize] = {};
  b->SendItemOpenRequest(item);
  std::vector<uint8_t> reply(kQVPRecordSize, 0);
  // This answers b, but a is at the head of the ring. The reply must not be matched past the head:
  // it is reported as 1208, and both requests keep waiting.
  responder.Queue(kQVPOpenListItem, reply);
  ASSERT_TRUE(Pump([&] { return errors.Contains("[1208]"); }));
  EXPECT_EQ(session->PendingCount(), 2);
  EXPECT_EQ(session->PendingAt(0)->target, a);
  EXPECT_TRUE(a->replies.empty());
  EXPECT_TRUE(b->replies.empty());
}

TEST_F(RingTest, RequestsPastTheirDeadlineTimeOut) {
  // HookClock stays null in this test, so ticks pass only through the AdvanceTicks calls below.
  ScopedManualClock clock;
  auto* a = new TestObject(session);
  auto* b = new TestObject(session);
  a->SendOpenRequest(1, 0, 0);
  clock.AdvanceTicks(100);
  b->SendOpenRequest(2, 0, 0);
  // Now a has waited kReplyDeadlineTicks + 100 and b exactly kReplyDeadlineTicks. A request
  // expires once it is past the deadline, not on it, so b survives until the next 100 ticks.
  clock.AdvanceTicks(kReplyDeadlineTicks);
  (void)IdleSessions(kIdleConnect | kIdlePump);
  EXPECT_EQ(a->timeouts, 1);
  EXPECT_EQ(b->timeouts, 0);
  EXPECT_EQ(session->PendingCount(), 1);
  EXPECT_TRUE(errors.Contains("CQVSendReply Error or Timeout"));
  clock.AdvanceTicks(100);
  (void)IdleSessions(kIdleConnect | kIdlePump);
  EXPECT_EQ(b->timeouts, 1);
  EXPECT_EQ(session->PendingCount(), 0);
}

TEST_F(RingTest, RequestsThatCannotBeSentFailAtOnce) {
  auto* a = new TestObject(session);
  uint8_t record[kQVPRecordSize] = {};
  session->SendTrackedRequest(a, record, 9, 0, 0);  // an update has no reply to match
  ASSERT_EQ(a->failures.size(), 1u);
  EXPECT_EQ(a->failures[0].second, kQVPErrRequestNotHandled);

  // A dead link: the send fails and nothing waits for a reply that cannot come.
  responder.Drop();
  // Idles the link alone, not the session. Pumping the session would let it notice the failure
  // itself, and the send below would no longer be what meets the dead link.
  ASSERT_TRUE(Until([&] {
    (void)LinkIdle(session->GetLink());
    uint32_t flags = 0;
    return LinkGetStatus(session->GetLink(), &flags, nullptr).code() != 0 || (flags & kLinkStatusFailed);
  }));
  a->SendOpenRequest(1, 0, 0);
  ASSERT_EQ(a->failures.size(), 2u);
  EXPECT_NE(a->failures[1].second, 0);
  EXPECT_EQ(session->PendingCount(), 0);

  // The link is still dead, yet the expected result names the login state, so the state has to be
  // checked before the link is used.
  session->SetState(kSessionOff);
  a->SendOpenRequest(1, 0, 0);
  ASSERT_EQ(a->failures.size(), 3u);
  EXPECT_EQ(a->failures[2].second, kSrvErrNotLoggedIn);
}

TEST_F(RingTest, UnsolicitedOpensAndDownloadsAreRefused) {
  struct Case {
    int32_t code;
    int32_t idAt;
    int16_t id;
    bool closed;
  };
  // Positive object numbers, 7 and 9, must be answered with a close; 0 and -3 name no object to
  // close and must be ignored. The number's position differs between the two record types, hence
  // idAt.
  const Case cases[] = {
      {kQVPUnsolicitedOpen, QVPOpenReply::kObjectNumber, 7, true},
      {kQVPDownload, QVPDownloadReply::kObjectNumber, 9, true},
      {kQVPUnsolicitedOpen, QVPOpenReply::kObjectNumber, 0, false},
      {kQVPDownload, QVPDownloadReply::kObjectNumber, -3, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    (void)QVPSet16(r.data(), c.idAt, static_cast<uint16_t>(c.id));
    responder.Queue(c.code, r);
  }
  ASSERT_TRUE(Received(kQVPCloseObject, 2));
  // Two more passes for anything else the session might have sent.
  for (int i = 0; i < 50; ++i) {
    responder.Idle();
    (void)IdleSessions(kIdleConnect | kIdlePump);
  }
  // Read back as signed, so a wrongly sent close for -3 would appear as -3 and not 65533. The
  // exact comparison also checks that the closes follow the order of arrival.
  std::vector<int16_t> closed;
  for (const ResponderMessage& m : responder.received())
    if (m.code == kQVPCloseObject) closed.push_back(static_cast<int16_t>(m.Word(QVPCloseRequest::kObject)));
  EXPECT_EQ(closed, (std::vector<int16_t>{7, 9}));
  EXPECT_EQ(session->GetState(), kSessionLoggedIn);
}

TEST_F(RingTest, ServerTextIsShownAsText) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  // The text holds printf conversions: used as a format string, it would make %s and %n look for
  // arguments that were never passed. The record carries a length byte, here 17, followed by the
  // characters.
  const std::string text = "50%s off %n today";
  r[0] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), r.begin() + 1);
  responder.Queue(kQVPServerText, r);
  ASSERT_TRUE(Pump([&] { return errors.Contains(text); }));
}

}  // namespace
}  // namespace vell::testing

namespace vell::testing {
namespace {

// A request refused before it is queued, made from inside the object's own reply: the
// object is deleted once its reply handling has returned, not under its own feet.
TEST_F(RingTest, ObjectRefusedInsideItsOwnReplyIsDeletedAfterIt) {
  // Derives from CQVSendReply directly, because TestObject by default cancels its own deletion
  // after a failure and this test needs the deletion to happen.
  class Reopener : public CQVSendReply {
   public:
    using CQVSendReply::CQVSendReply;
    void OnReply(int32_t code, uint8_t* record) override {
      CQVSendReply::OnReply(code, record);
      session()->SetState(kSessionLoginSent);  // the next request is refused at once
      SendOpenRequest(2, 0, 0);
      session()->SetState(kSessionLoggedIn);
      // Writes to the object after the refusal, so deleting it inside SendOpenRequest would make
      // this an access to freed memory.
      ++replies;
    }
    // Dereferences gone unchecked, so the test must set it before the object can be deleted.
    ~Reopener() override { *gone = true; }
    int replies = 0;
    bool* gone = nullptr;
  };
  bool gone = false;
  auto* object = new Reopener(session);
  object->gone = &gone;
  // Unlike the other tests, this one needs a genuine reply, since the refused request is made from
  // inside OnReply.
  responder.answerRequests = true;
  object->SendOpenRequest(1, 0, 0);
  ASSERT_TRUE(Pump([&] { return gone; }));
  EXPECT_FALSE(session->HasObject(object));
}

}  // namespace
}  // namespace vell::testing

namespace vell::testing {
namespace {

TEST_F(RingTest, AlreadyOpenBringsTheOpenObjectForwardAndDropsTheAsker) {
  auto* open = new TestObject(session);
  // Set by hand so that the reply below, which carries 100, leads the session to this object.
  open->objectId = 100;
  auto* asker = new TestObject(session);
  bool askerGone = false;
  asker->destroyed = &askerGone;
  asker->SendOpenRequest(5, 0, 0);
  std::vector<uint8_t> reply(kQVPRecordSize, 0);
  (void)QVPSet16(reply.data(), QVPOpenReply::kObjectNumber, 100);
  responder.Queue(kQVPAlreadyOpen, reply);
  // From here asker is a dangling pointer; the flag lives in the test, so it can still be read.
  ASSERT_TRUE(Pump([&] { return askerGone; }));
  EXPECT_EQ(open->broughtToFront, 1);
  EXPECT_EQ(session->PendingCount(), 0);
}

}  // namespace
}  // namespace vell::testing
