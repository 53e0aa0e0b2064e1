// The login set-up: password checks in the three modes, replayed challenges, and the
// refusals of the lookup, privileges and switches.
#include "server/service/login.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "runtime/klfile/klfile.h"
#include "server/digest/md5.h"
#include "server/log/tests/srvlog_fixture.h"
#include "protocol/qvp_records.h"
#include "server/service/memforms.h"
#include "server/session/session.h"
#include "server/store/items/itemrec.h"
#include "server/store/tests/storecore_fixture.h"

namespace {

std::basic_string<unsigned char> P(const std::string& s) {
  std::basic_string<unsigned char> p(1, static_cast<unsigned char>(s.size()));
  p.append(s.begin(), s.end());
  return p;
}

// Final gives the digest as 32 hexadecimal digits, the form in which a client's response is
// compared.
std::string Md5Of(const std::string& text) {
  CMD5 md5;
  md5.Init();
  md5.Update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return md5.Final();
}

TEST(LoginAuthenticate, ModesAndTheirRefusals) {
  const auto stored = P("Secret1");
  const auto empty = P("");
  EXPECT_EQ(LoginAuthenticate(kAuthPlain, stored.c_str(), P("secret1").c_str(), nullptr, nullptr), 1)
      << "plain passwords ignore case";
  EXPECT_EQ(LoginAuthenticate(kAuthPlain, stored.c_str(), P("Secret").c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(LoginAuthenticate(kAuthPlain, stored.c_str(), P("Secret12").c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(LoginAuthenticate(kAuthPlain, empty.c_str(), empty.c_str(), nullptr, nullptr), 0)
      << "an empty stored password never matches";
  EXPECT_EQ(LoginAuthenticate(kAuthPlain, empty.c_str(), P("x").c_str(), nullptr, nullptr), 0);

  // The response is the MD5 of the challenge followed directly by the password in its stored
  // spelling.
  const std::string digest = Md5Of("c-123Secret1");
  EXPECT_EQ(LoginAuthenticate(kAuthChallenge, stored.c_str(), nullptr, "c-123", digest.c_str()), 1);
  EXPECT_EQ(LoginAuthenticate(kAuthChallenge, stored.c_str(), nullptr, "c-124", digest.c_str()), 0);
  EXPECT_EQ(LoginAuthenticate(kAuthChallenge, stored.c_str(), nullptr, "c-123", digest.substr(0, 31).c_str()), 0)
      << "a short response never matches";
  // The digest is right for an empty challenge, so only the refusal of that challenge can give 0;
  // otherwise one response would fit every such login.
  EXPECT_EQ(LoginAuthenticate(kAuthChallenge, stored.c_str(), nullptr, "", Md5Of("Secret1").c_str()), 0)
      << "an empty challenge is refused";
  // The plain digest of challenge and password must not pass where a keyed one is asked for.
  EXPECT_EQ(LoginAuthenticate(kAuthHMAC, stored.c_str(), nullptr, "c-123", digest.c_str()), 0);
  EXPECT_EQ(LoginAuthenticate(7, stored.c_str(), P("Secret1").c_str(), "c", "x"), 0) << "unknown mode";
}

std::map<std::string, LoginAccount>& Accounts() {
  static std::map<std::string, LoginAccount> accounts;
  return accounts;
}

// Lower-cases the id before the lookup, so "ANN" finds "ann"; accounts must therefore be added
// under lower-case keys. An unknown id gives 1003.
KLErr Find(const unsigned char* id, LoginAccount* out) {
  std::string key(reinterpret_cast<const char*>(id + 1), id[0]);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = Accounts().find(key);
  if (it == Accounts().end()) return 1003;
  *out = it->second;
  return 0;
}

// Each test starts with three accounts: an administrator, ann with the login right and bob without
// it. Used challenges and login settings live outside the fixture, so SetUp clears them to keep
// one test from deciding another's result.
class LoginGetPrefsTest : public vell::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Memory forms (the pre-login form) take their ids from the unique-id series.
    ItemRecSetHooks({[](uint32_t, uint32_t) -> KLErr { return 0; }, nullptr});
    Accounts().clear();
    ForgetUsedChallenges();
    ServerLoginSettings() = LoginSettings{};
    LoginAccountHooks hooks{&Find, nullptr};
    SetLoginAccountHooks(&hooks);
    Add("admin", "Adm1n", true, 0);
    Add("ann", "pw", false, 0x0001);
    Add("bob", "pw", false, 0);
    session.protocolVersion = 13;
    session.clientVersion = 6000;
  }
  void TearDown() override {
    SetLoginAccountHooks(nullptr);
    ClosePreLoginForm(&session);
    ResetItemRecHooks();
    StoreTest::TearDown();
  }
  // Bit 0x0001 of word1 is the login right: ann has it and bob does not. The password is copied
  // with its length byte and is not measured against the account's field.
  void Add(const std::string& id, const std::string& pw, bool admin, uint16_t word1) {
    LoginAccount a;
    a.admin = admin;
    a.user.SetU8(CR::kNameType, 1);
    UserPrivileges own = a.profile.privileges();
    own.setAllow(word1);
    a.profile.setPrivileges(own);
    const auto p = P(pw);
    std::memcpy(a.password, p.data(), p.size());
    Accounts()[id] = a;
  }
  int32_t Login(const std::string& id, const std::string& pw, int32_t mode = kAuthPlain) {
    LoginAccount account;
    return LoginGetPrefs(&session, P(id).c_str(), P(pw).c_str(), mode, &account);
  }
  Session session;
};

// The order of the steps matters, since each switch stays on for the logins after it.
TEST_F(LoginGetPrefsTest, RefusalsByCause) {
  EXPECT_EQ(Login("ann", "PW"), 0);
  EXPECT_EQ(Login("nobody", "pw"), 1003);
  EXPECT_EQ(Login("ann", "wrong"), 1035);
  EXPECT_EQ(Login("bob", "pw"), 1030) << "no login right";
  ServerLoginSettings().logonsDisabled = true;
  EXPECT_EQ(Login("ann", "pw"), 1053);
  // The administrator was added with no rights at all, so this login also shows that the login
  // right is not asked of one.
  EXPECT_EQ(Login("admin", "adm1n"), 0) << "administrators log in while logons are disabled";
  session.clientVersion = 5339;
  // Client version 5339 is refused even for an administrator, while the 6000 set at the start is
  // accepted.
  EXPECT_EQ(Login("admin", "adm1n"), 1001);
  SetLoginAccountHooks(nullptr);
  // The old client and the disabled logons are still in force, yet the answer is 1003: the failed
  // lookup comes first.
  EXPECT_EQ(Login("ann", "pw"), 1003) << "no directory: refused, never accepted";
}

TEST_F(LoginGetPrefsTest, ChallengeModesUseThePreLoginFormOnceAndRefuseReplays) {
  // The client's updates of the pre-login form: each text as a zero-terminated text (122).
  vell::testing::AsSession as(&session);
  // Each call sends one update, which adds to the session's form. The text must fit behind kValue,
  // with the zeroed record supplying the ending zero. A failed assertion leaves only this lambda,
  // not the test.
  auto put = [&](uint16_t field, const std::string& text) {
    uint8_t r[kQVPRecordSize] = {};
    (void)QVPSet16(r, QVPUpdateRequest::kObject, static_cast<uint16_t>(kModeTextObject));
    (void)QVPSet16(r, QVPUpdateRequest::kFieldId, field);
    (void)QVPSet16(r, QVPUpdateRequest::kLength, static_cast<uint16_t>(text.size() + 2));
    r[QVPUpdateRequest::kKind + 1] = 122;
    std::memcpy(r + QVPUpdateRequest::kValue, text.data(), text.size());
    ASSERT_EQ(UpdatePreLoginForm(&session, r, kQVPRecordSize), 0) << field;
  };
  auto withForm = [&](const std::string& challenge, const std::string& response) {
    put(kModeText1Field, challenge);
    put(kModeText2Field, response);
  };
  withForm("n-1", Md5Of("n-1pw"));
  EXPECT_EQ(Login("ann", "", kAuthChallenge), 0);
  EXPECT_EQ(PreLoginForm(&session), nullptr) << "closed by the login";
  EXPECT_EQ(Login("ann", "", kAuthChallenge), 1035) << "no form: refused";
  // The same correct response as before, so only the memory of the used challenge can refuse it.
  withForm("n-1", Md5Of("n-1pw"));
  EXPECT_EQ(Login("ann", "", kAuthChallenge), 1035) << "a replayed challenge is refused";
  withForm("", Md5Of("pw"));
  EXPECT_EQ(Login("ann", "", kAuthChallenge), 1035);

  char expected[33];
  // HMAC-MD5 keyed with the password over the challenge (RFC 2104), computed apart.
  withForm("n-2", "");
  {
    // The key is padded with zeros to the 64-byte block; a password longer than that would first
    // have to be hashed.
    uint8_t k[64] = {'p', 'w'};
    uint8_t ipad[64], opad[64];
    for (int i = 0; i < 64; ++i) {
      ipad[i] = k[i] ^ 0x36;
      opad[i] = k[i] ^ 0x5C;
    }
    CMD5 inner;
    inner.Init();
    inner.Update(ipad, 64);
    inner.Update(reinterpret_cast<const uint8_t*>("n-2"), 3);
    // Final must come first: the outer hash takes the 16 raw bytes from Digest, not the
    // hexadecimal text that Final returns.
    inner.Final();
    uint8_t innerDigest[16];
    std::memcpy(innerDigest, inner.Digest(), 16);
    CMD5 outer;
    outer.Init();
    outer.Update(opad, 64);
    outer.Update(innerDigest, 16);
    std::strcpy(expected, outer.Final());
  }
  // Only the response is replaced; the challenge n-2 sent before stays in the form.
  put(kModeText2Field, expected);
  EXPECT_EQ(Login("ann", "", kAuthHMAC), 0);
  // Find maps both spellings to one account, and an unknown id would show as 1003, so 1035 means
  // the replay itself was caught.
  withForm("n-2", expected);
  EXPECT_EQ(Login("ANN", "", kAuthHMAC), 1035) << "replay under another spelling of the id";
  // A field the client did not send reads as empty; the form's other fields are kept.
  put(1003, "kept");
  put(kModeText1Field, "n-3");
  char kept[16] = {};
  EXPECT_EQ(GetMemFormText(PreLoginForm(&session), 1003, kept, sizeof kept), 0);
  EXPECT_STREQ(kept, "kept");
  EXPECT_EQ(Login("ann", "", kAuthChallenge), 1035) << "no response";
}

// A profile that cannot be read is called a full disk only for the disk-full code: a plain
// write fault or a read fault is a missing or damaged profile.
class ProfileFailureLog : public vell::testing::SrvLogTest {};

TEST_F(ProfileFailureLog, OnlyAFullDiskIsCalledOne) {
  const struct {
    int32_t code;
    const char* says;
  } cases[] = {{kKLErrDiskFull, "User profile cannot be read: the disk is full"},
               {kKLErrFileWrite, "User profile missing or damaged"},
               {kKLErrFileRead, "User profile missing or damaged"}};
  for (const auto& c : cases) {
    // The console is emptied each time, so that a line from the code before cannot satisfy the
    // search.
    env_.console().Clear();
    LogProfileFailure(c.code);
    const std::string line = env_.console().Text();
    EXPECT_NE(line.find(c.says), std::string::npos) << c.code << ": " << line;
    EXPECT_NE(line.find("Error " + std::to_string(c.code)), std::string::npos) << line;
  }
}

}  // namespace
