/*
 * Carries requests from a test to the dispatcher and back: Request pads the record, dispatches it
 * as the chosen session and reads the answer from one process-wide list, which the installed
 * sender fills. Stream runs the retrieval driver until it is idle and returns what the same list
 * gathered. Both empty the list first, so a caller has to copy a message it needs after the next
 * call.
 */
#include "server/dispatch/tests/request_fixture.h"

#include <gtest/gtest.h>

#include "server/dispatch/dispatcher.h"
#include "server/dispatch/dispatchreset.h"
#include "server/dispatch/requesttable.h"
#include "server/dispatch/objrequests.h"
#include "server/service/driveret.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/service/servicereset.h"
#include "server/service/tests/listing_fixture.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/sessionrec.h"

namespace vell::testing {

std::vector<SentMessage>& SentMessages() {
  static std::vector<SentMessage> sent;
  return sent;
}

namespace {
KLErr Capture(Session*, int32_t code, uint8_t* record, int32_t) {
  // Copies kQVPRecordSize bytes whatever the length argument says, so a test can read a field
  // anywhere in the record.
  SentMessages().push_back({code, std::vector<uint8_t>(record, record + kQVPRecordSize)});
  return 0;
}
void LoggedIn(Session* s, int32_t number, uint32_t userId, uint32_t home) {
  s->number = number;
  s->memLimit = 10000000;
  s->clientVersion = 5802;
  s->state = kSessLoggedIn;
  s->userId = userId;
  SetSessionHome(s, 1, home);
}
}  // namespace

void RequestTest::SetUp() {
  StoreTest::SetUp();
  LoggedIn(&s_, 1, 7, static_cast<uint32_t>(folder_));
  LoggedIn(&other_, 2, 99, static_cast<uint32_t>(folder_));
  ASSERT_EQ(SessionTableAdd(&s_), 0);
  ASSERT_EQ(SessionTableAdd(&other_), 0);
  ASSERT_EQ(InstallRequestTable(), 0);
  ObjSvcSetSender(Capture);
  SentMessages().clear();
}

void RequestTest::TearDown() {
  CloseObjectsOfSession(&other_);
  CloseObjectsOfSession(&s_);
  // Checked once the objects are closed, so memory still billed to the first session here was not
  // given back by closing.
  EXPECT_EQ(s_.memUsed, 0);
  for (Session* s : {&s_, &other_}) {
    while (SessionEvent* e = TakeSessionEvent(s)) DisposeSessionEvent(&e);
  }
  SessionTableClear();
  ResetServiceState();
  ResetDispatchState();
}

int32_t RequestTest::Request(int32_t code, std::vector<uint8_t> record, Session* from, bool expectReply) {
  Session* s = from != nullptr ? from : &s_;
  record.resize(kQVPRecordSize);
  SentMessages().clear();
  {
    AsSession as(s);
    EXPECT_EQ(DispatchRequest(s, code, record.data()), 0);
  }
  if (SentMessages().empty()) {
    EXPECT_FALSE(expectReply) << "request " << code << " was not answered";
    return -1;
  }
  EXPECT_EQ(SentMessages()[0].code, code);
  return SentMessages()[0].U16(0);
}

int32_t RequestTest::Open(uint16_t container, uint16_t index, Session* from) {
  std::vector<uint8_t> r = Record();
  (void)QVPSet16(r.data(), QVPOpenRequest::kContainer, container);
  (void)QVPSet16(r.data(), QVPOpenRequest::kIndex, index);
  const int32_t result = Request(7, r, from);
  // Taken from a refusal too, so opened_ means something only when the result is 0.
  if (!SentMessages().empty()) opened_ = SentMessages()[0].U16(QVPOpenReply::kObjectNumber);
  return result;
}

std::vector<SentMessage> RequestTest::Stream(Session* from) {
  Session* s = from != nullptr ? from : &s_;
  SentMessages().clear();
  // The limit ends the loop if the driver never reports idle.
  for (int pass = 0; pass < 100000; ++pass) {
    AsSession as(s);
    bool idle = false;
    EXPECT_EQ(DriveRet(s, &idle), 0);
    if (idle) break;
  }
  return SentMessages();
}

}  // namespace vell::testing
