// The import ledger: its records, a torn tail, and what survives a crash between the
// submission of an item and the peer's confirm.
#include "server/gateway/importledger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/file.h"
#include "server/gateway/gatewayimport.h"
#include "testing/console_capture.h"
#include "testing/memfs.h"
#include "testing/state_reset.h"
#include "testing/temp_folder.h"

namespace {

// The open ledger is shared by free functions and not held by the fixture, so this reset closes it
// even when a failed ASSERT ends a case early.
const vell::testing::CaseStateReset kReset([] { CloseImportLedger(); });

constexpr char kFolder[] = "C:\\T";
const uint8_t kEnvelope[40] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// Builds a key from a length-prefixed name and two dates, `date` and `date + 1`; the sites and
// envelope are fixed, so two keys differ only by what the caller passes. The buffer holds 32 bytes
// with the length first and nothing checks it: keep names to 31 characters.
LedgerKey Key(const char* name, uint32_t date) {
  unsigned char p[32] = {};
  p[0] = static_cast<unsigned char>(std::string(name).size());
  std::memcpy(p + 1, name, p[0]);
  return MakeLedgerKey(2, 2, date, date + 1, p, kEnvelope, sizeof kEnvelope);
}

class ImportLedger : public ::testing::Test {
 protected:
  vell::testing::TempDataFolder folder_;
  vell::testing::MemFiles mem_;
  // Takes the address of mem_, so it must stay declared after it; it is then also destroyed first.
  vell::testing::UseFiles use_{&mem_};
  vell::testing::ConsoleCapture console_;
};

TEST_F(ImportLedger, KeysAndRecords) {
  const LedgerKey a = Key("Hello", 100);
  EXPECT_TRUE(a == Key("Hello", 100));
  EXPECT_FALSE(a == Key("Hello", 101)) << "another date";
  EXPECT_FALSE(a == Key("Hellp", 100));
  uint8_t env[40] = {};
  LedgerKey other = MakeLedgerKey(2, 2, 100, 101, reinterpret_cast<const unsigned char*>("\x05Hello"), env, sizeof env);
  EXPECT_FALSE(a == other) << "another envelope";

  std::string bytes;
  // Both records carry the same key, so parsing must fold them into one entry with the later
  // state.
  for (uint16_t state : {kLedgerPending, kLedgerFiled}) {
    uint8_t r[kLedgerRecordSize];
    EncodeLedgerRecord(LedgerEntry{a, state, 7}, r);
    bytes.append(reinterpret_cast<const char*>(r), sizeof r);
  }
  bytes += std::string(30, 'x');  // a torn record
  size_t valid = 0;
  const auto entries = ParseLedger(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &valid);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].state, kLedgerFiled) << "the last record of a key holds";
  // The valid length stops after the two whole records and leaves out the 30 torn bytes.
  EXPECT_EQ(valid, 2 * kLedgerRecordSize);
  // The flipped bit is in the first record, so the intact second one is not returned either.
  bytes[10] ^= 1;
  EXPECT_TRUE(ParseLedger(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &valid).empty())
      << "a record failing its check ends the file";
}

// An import is submitted under a queue name made from its key: a name queued before a stop must
// be found by the same key after it, so the hash of a key never changes.
TEST_F(ImportLedger, AKeyNamesItsQueueItemAsItAlwaysHas) {
  LedgerKey k;
  k.peerSite = 3;
  k.originSite = 5;
  k.firstDate = 0x01020304;
  std::memcpy(k.name, "\x05Hello", 6);
  for (uint8_t i = 0; i < sizeof k.digest; ++i) k.digest[i] = i;
  EXPECT_EQ(ImportQueueName(LedgerKeyHash(k)), "GWF93F0ECA");
}

TEST_F(ImportLedger, AFiledItemIsKnownAfterACrashAndExpiresDaysAfterItsConfirm) {
  ASSERT_TRUE(CreateDirectoryA(kFolder, nullptr));
  ASSERT_EQ(OpenImportLedger(kFolder, 1000), 0);
  const LedgerKey a = Key("First", 100), b = Key("Second", 200), c = Key("Third", 300);
  EXPECT_EQ(ImportLedgerState(a), kLedgerNone);
  ASSERT_EQ(ImportLedgerNote(a, kLedgerPending, 1000), 0);
  ASSERT_EQ(ImportLedgerNote(a, kLedgerFiled, 1000), 0);
  ASSERT_EQ(ImportLedgerNote(b, kLedgerPending, 1000), 0);
  ASSERT_EQ(ImportLedgerNote(c, kLedgerFiled, 1000), 0);
  ASSERT_EQ(ImportLedgerNote(c, kLedgerConfirmed, 1000), 0);
  // The server is killed before the peer hears the confirm of the first item.
  mem_.Kill();
  // The close follows the kill, so the states read after reopening must come from what the notes
  // had already put in the file.
  CloseImportLedger();
  ASSERT_EQ(OpenImportLedger(kFolder, 2000), 0);
  EXPECT_EQ(ImportLedgerState(a), kLedgerFiled) << "it is confirmed again, not filed";
  EXPECT_EQ(ImportLedgerState(b), kLedgerPending) << "the caller asks the queue";
  EXPECT_EQ(ImportLedgerState(c), kLedgerConfirmed);
  CloseImportLedger();
  // Opening does the expiry, by the time passed in: c, confirmed at 1000, is now one past the
  // limit, while a, noted at the same time, stays because it is only filed.
  ASSERT_EQ(OpenImportLedger(kFolder, 1000 + kLedgerExpiry + 1), 0);
  EXPECT_EQ(ImportLedgerState(c), kLedgerNone) << "expired";
  EXPECT_EQ(ImportLedgerState(a), kLedgerFiled) << "filed keys wait for their confirm";
  CloseImportLedger();
  HANDLE h = CreateFileA("C:\\T\\GWImport", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Five notes were made, but one record each remains for a (filed) and b (pending).
  EXPECT_EQ(GetFileSize(h, nullptr), 2 * kLedgerRecordSize) << "the file is rewritten with what is left";
  (void)CloseHandle(h);
  CloseImportLedger();
  EXPECT_EQ(ImportLedgerNote(a, kLedgerConfirmed, 5), 1017) << "closed: nothing is promised";
}

}  // namespace
