// The dispatcher's choices by state and code, and the login request's reading of its
// record: versions, names cut and cleaned, client kinds, and what a login changes.
#include "server/dispatch/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/dispatch/itemrequests.h"
#include "server/dispatch/login.h"
#include "server/dispatch/requesttable.h"
#include "server/service/login.h"
#include "server/session/loginthrottle.h"
#include "server/session/session.h"
#include "server/store/format/srverrors.h"

namespace {

std::vector<std::string>& LookedUp() {
  static std::vector<std::string> ids;
  return ids;
}

int32_t Find(const unsigned char* id, LoginAccount* out) {
  LookedUp().emplace_back(reinterpret_cast<const char*>(id + 1), id[0]);
  if (LookedUp().back() != "ann") return 1003;
  *out = LoginAccount{};
  out->user.SetU8(CR::kNameType, 1);
  UserPrivileges own = out->profile.privileges();
  own.setAllow(0x0001);
  out->profile.setPrivileges(own);
  std::memcpy(out->password, "\x02pw", 3);
  return 0;
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LookedUp().clear();
    LoginAccountHooks hooks{&Find, nullptr};
    SetLoginAccountHooks(&hooks);
    session.state = kSessConnHold;
    ASSERT_EQ(InstallRequestTable(), 0);
  }
  void TearDown() override {
    SetLoginAccountHooks(nullptr);
    ResetRequestTable();
  }
  std::vector<uint8_t> Login(const std::string& id, const std::string& pw, int16_t protocol = 13,
                             int16_t version = 6000, uint16_t flags = 0) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    r[0] = static_cast<uint8_t>(id.size());
    std::memcpy(r.data() + 1, id.data(), id.size() < 15 ? id.size() : 15);
    r[16] = static_cast<uint8_t>(pw.size());
    std::memcpy(r.data() + 17, pw.data(), pw.size() < 13 ? pw.size() : 13);
    (void)QVPSet16(r.data(), QVPLoginRequest::kProtocol, static_cast<uint16_t>(protocol));
    (void)QVPSet16(r.data(), QVPLoginRequest::kClientVersion, static_cast<uint16_t>(version));
    (void)QVPSet16(r.data(), QVPLoginRequest::kClientFlags, flags);
    return r;
  }
  int32_t Send(int32_t code, std::vector<uint8_t> record) {
    record.resize(kQVPRecordSize);
    return DispatchRequest(&session, code, record.data());
  }
  Session session;
};

TEST_F(DispatchTest, ProtocolVersionsAndNames) {
  for (int16_t protocol : {9, 14}) {
    EXPECT_EQ(Send(kQVPLogin, Login("ann", "pw", protocol)), 0);
    EXPECT_EQ(session.state, kSessConnHold) << protocol;
  }
  EXPECT_TRUE(LookedUp().empty()) << "a version mismatch looks nobody up";
  std::string withNul("a\0n", 3);
  EXPECT_EQ(Send(kQVPLogin, Login(withNul, "pw")), 0);
  EXPECT_EQ(Send(kQVPLogin, Login("twentycharacters-id!", "pw")), 0);
  ASSERT_EQ(LookedUp().size(), 2u);
  EXPECT_EQ(LookedUp()[0], "a?n");
  EXPECT_EQ(LookedUp()[1], "twentycharacter");
  EXPECT_TRUE(session.replyHeld) << "a failed login's answer waits";
  EXPECT_EQ(QVPRec16(session.heldReply, 0), 1003);

  Session fresh;
  fresh.state = kSessConnHold;
  std::vector<uint8_t> r = Login("ann", "pw", 10);
  EXPECT_EQ(DispatchRequest(&fresh, kQVPLogin, r.data()), 0);
  EXPECT_EQ(fresh.state, kSessLoggedIn) << "protocol 10 still logs in";
  EXPECT_EQ(fresh.nextObjectNumber, 10u);
  EXPECT_NE(fresh.loginTime, 0u);
}

TEST_F(DispatchTest, OldClientsFlagsAndKinds) {
  struct Case {
    int16_t version;
    uint16_t flags;
    uint16_t flagsWord;  // bit 7 kept for later login records
    uint32_t kind;
  } cases[] = {
      {1658, 0, 0x0080, 6},  // bit 6 set for 1658 exactly: a gateway client
      {1660, 0x0040, 0x0080, 1},
      {1657, 0x0040, 0x0000, 1},
      {6000, 0x0020, 0x0000, 3},
      {6000, 0x0025, 0x0000, 5},
  };
  for (const Case& c : cases) {
    Session s;
    s.state = kSessConnHold;
    std::vector<uint8_t> r = Login("ann", "pw", 13, c.version, c.flags);
    (void)DispatchRequest(&s, kQVPLogin, r.data());
    EXPECT_EQ(s.flagsWord & 0x00FF, c.flagsWord) << c.version;
    EXPECT_EQ(s.clientKind, c.kind) << c.version << " " << c.flags;
    EXPECT_EQ(s.flagsWord >> 11, c.kind) << c.version;
  }
}

int32_t gHandled = 0;
int32_t Handler(Session*, uint8_t*, int32_t code) {
  gHandled = code;
  return 0;
}

TEST_F(DispatchTest, RequestsByStateAndTheHandlerTable) {
  EXPECT_EQ(Send(kQVPServerControl, {}), 0);
  EXPECT_EQ(session.state, kSessConnHold) << "before login other requests are dropped";
  EXPECT_FALSE(session.dropRequested);
  session.state = kSessLoggedIn;
  ProvideRequestHandler(kQVPServerControl, &Handler);
  EXPECT_EQ(Send(kQVPServerControl, {}), 0);
  EXPECT_EQ(gHandled, kQVPServerControl);
  EXPECT_EQ(Send(kQVPLogin, Login("ann", "pw")), 0);
  EXPECT_EQ(session.state, kSessLoggedIn) << "a second login changes nothing";
  EXPECT_EQ(Send(kQVPLogout, {}), 0);
  EXPECT_TRUE(session.dropRequested);
  EXPECT_EQ(session.state, kSessIdle);
}

// The table answers each request once: a handler provided twice, or for a request the table
// answers itself, stops the start with both places named.
TEST_F(DispatchTest, AHandlerProvidedTwiceStopsTheStartNamingBothPlaces) {
  ResetRequestTable();
  const int first = __LINE__ + 1;
  ProvideRequestHandler(kQVPServerControl, &Handler);
  const int second = __LINE__ + 1;
  ProvideRequestHandler(kQVPServerControl, &Handler);
  std::string why;
  EXPECT_EQ(InstallRequestTable(false, &why), kSrvErrSetupIncomplete);
  EXPECT_THAT(why, ::testing::HasSubstr("request 53: provided twice"));
  EXPECT_THAT(why, ::testing::HasSubstr("dispatch_test.cpp:" + std::to_string(first)));
  EXPECT_THAT(why, ::testing::HasSubstr("dispatch_test.cpp:" + std::to_string(second)));

  ResetRequestTable();
  const int own = __LINE__ + 1;
  ProvideRequestHandler(kQVPDeleteFieldData, &Handler);
  EXPECT_EQ(InstallRequestTable(false, &why), kSrvErrSetupIncomplete);
  EXPECT_THAT(why, ::testing::HasSubstr("request 11: provided at"));
  EXPECT_THAT(why, ::testing::HasSubstr("dispatch_test.cpp:" + std::to_string(own)));
  EXPECT_THAT(why, ::testing::HasSubstr("server/dispatch/requesttable.cpp"));

  // Without the administration, a complete table names the file that did not provide.
  ResetRequestTable();
  EXPECT_EQ(InstallRequestTable(true, &why), kSrvErrSetupIncomplete);
  EXPECT_THAT(why, ::testing::HasSubstr("no handler provided by server/admin/"));
}

// Every request the catalogue gives a request layout is a row of the table, or takes the
// table's answer for a code without one (1011 after the login), and no row is there twice.
TEST_F(DispatchTest, EveryCatalogueRequestHasOneRowOrTheRefusal) {
  std::set<std::pair<QVPEventCode, RequestState>> seen;
  for (const RequestEntry& e : RequestTable()) {
    EXPECT_TRUE(seen.insert({e.code, e.state}).second) << "request " << e.code << " twice";
    EXPECT_NE(e.handler == nullptr, e.provider == nullptr) << "request " << e.code;
    // A record of fixed length is as long as the catalogue sends the request.
    if (e.record != nullptr && e.record->size != 0) {
      EXPECT_EQ(e.record->size, QVPRequestSize(e.code)) << "request " << e.code << " " << e.record->name;
    }
  }
  session.state = kSessLoggedIn;
  for (QVPEventCode code = 1; code <= kQVPLastCode; ++code) {
    if (QVPRequestSize(code) == 0 || FindRequest(code, RequestState::kLoggedIn) != nullptr) continue;
    // No row: refused with 1011, and the session goes on.
    EXPECT_EQ(Send(code, {}), 0) << code;
    EXPECT_EQ(session.state, kSessLoggedIn) << code;
  }
  // Request 11 is one row: the item requests' DoObjDelete.
  const RequestEntry* del = FindRequest(kQVPDeleteFieldData, RequestState::kLoggedIn);
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(del->handler, &HandleItemRequest);
}

TEST_F(DispatchTest, PreLoginFormTextsStayInsideTheRequest) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, static_cast<uint16_t>(kModeTextObject));
  (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, kModeText1Field);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kLength, 0xFFFF);
  std::memset(r.data() + QVPUpdateRequest::kValue, 'x', kQVPRecordSize - QVPUpdateRequest::kValue);
  EXPECT_EQ(Send(kQVPUpdateField, r), 0);
  EXPECT_FALSE(session.hasPreLoginForm) << "a length past the request is refused";
  (void)QVPSet16(r.data(), QVPUpdateRequest::kLength, static_cast<uint16_t>(kQVPRecordSize - QVPUpdateRequest::kKind));
  EXPECT_EQ(Send(kQVPUpdateField, r), 0);
  EXPECT_EQ(session.challenge.size(), static_cast<size_t>(kQVPRecordSize - QVPUpdateRequest::kValue));
  (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, 5);
  session.challenge.clear();
  EXPECT_EQ(Send(kQVPUpdateField, r), 0);
  EXPECT_TRUE(session.challenge.empty()) << "only the pre-login form";
}

}  // namespace
