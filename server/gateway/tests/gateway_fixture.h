// Test support for the gateway tests: tagged form fields, and a post office with a directory
// in which gateway accounts are entered as user maintenance enters them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/directory/crrecord.h"
#include "server/directory/odindex.h"
#include "server/directory/odmaint.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/gateway/gatewaytable.h"
#include "server/store/tests/storecore_fixture.h"

namespace gatewaytest {

// The id and the value's length go ahead of the value as two bytes each, high byte first: id 1255
// with "ab" gives 04 E7 00 02 61 62. The length has 16 bits, so a value must stay below 65536
// bytes.
inline std::string Field(uint16_t id, const std::string& value) {
  return std::string{static_cast<char>(id >> 8), static_cast<char>(id), static_cast<char>(value.size() >> 8),
                     static_cast<char>(value.size())} +
         value;
}
// Going through uint16_t keeps the bit pattern of a negative number: -2 is stored as 00 07 FF FE.
inline std::string Short(uint16_t id, int16_t v) {
  return Field(id, std::string{0, 7, static_cast<char>(static_cast<uint16_t>(v) >> 8), static_cast<char>(v)});
}
inline std::string Long(uint16_t id, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return Field(id, std::string{0, 14, static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                               static_cast<char>(u)});
}
// The text's length has a single byte, so `s` may hold at most 255 characters; "ab" makes a
// five-byte value, 00 00 02 61 62.
inline std::string Text(uint16_t id, const std::string& s) {
  return Field(id, std::string{0, 0, static_cast<char>(s.size())} + s);
}

// A post office with a directory; gateway accounts are entered as user maintenance would.
class GatewayDirectoryTest : public vell::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    char path[512];
    ASSERT_TRUE(FIDToPath(path, sizeof path, kFIDPrimaryVolume, kFIDPostOffice, nullptr).ok());
    // Trailing backslashes are taken off so that appending "\\OrgDir" below leaves exactly one
    // separator.
    std::string po = path;
    while (!po.empty() && po.back() == '\\') po.pop_back();
    ASSERT_EQ(ODCreateDirectory(po, "OrgDir", 1252), 0);
    ASSERT_EQ(ODOpenDirectory(po + "\\OrgDir"), 0);
    ASSERT_EQ(AllocGatewayTable(kServerGateways), 0);
    GatewayAccountHooks hooks;
    hooks.create = [](const std::string& name, const std::string& account, CR* out) -> KLErr {
      CR r = Entry(kNTGateway, name, account);
      r.setVolume(1);
      // Read before the increment in the next line, so client id 700 goes with directory id 1600.
      // The counter is static and moves on even when indexing fails, so ids are not reused between
      // tests of one process.
      r.setDirId(900 + gNextCid);
      const int32_t e = ODIndexCR(&r, gNextCid++);
      if (e == 0) *out = r;
      return e;
    };
    hooks.remove = [](const std::string& account) -> KLErr {
      // Noted before the deletion, so it names the last account asked for even if ODDeleteCR
      // fails.
      gRemoved = account;
      unsigned char id[32];
      Set(id, account);
      return ODDeleteCR(0, id);
    };
    SetGatewayAccountHooks(hooks);
  }
  void TearDown() override { ODCloseDirectory(); }

  // Writes a length byte and then the characters, without a terminator; `p` needs room for
  // s.size() + 1 bytes, which limits an account in the remove hook to 31 characters.
  static void Set(unsigned char* p, const std::string& s) {
    p[0] = static_cast<unsigned char>(s.size());
    std::memcpy(p + 1, s.data(), s.size());
  }
  static CR Entry(uint8_t type, const std::string& name, const std::string& userId) {
    CR r;
    unsigned char t[64];
    r.setNameType(type);
    Set(t, name);
    r.setLastName(t);
    Set(t, userId);
    r.setUserId(t);
    return r;
  }
  static int32_t Install(const std::string& name, const std::string& account, bool isNew = false,
                         int16_t kind = kGWLinkTCP) {
    GatewayConfig c;
    c.account = account;
    c.linkKind = kind;
    GatewaySchedule s[2];
    return InstallGatewayConfig(name, isNew, c, s);
  }
  static inline uint32_t gNextCid = 700;
  static inline std::string gRemoved;
};


}  // namespace gatewaytest
