// Texts from a server's records stored in their slots: clipped to the slot and to what
// arrived, converted into the current code page, the rest of the slot zeroed.
#include "client/listwin/wirestring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/klcodepage.h"
#include "../../../runtime/tests/klres_fixture.h"

namespace {

struct WireCase {
  const char* what;
  std::vector<uint8_t> record;  // two bytes, then the length byte at offset 2
  size_t received;              // how much of the record arrived
  size_t max;
  bool convert;
  std::string kept;
};

TEST(WireString, ClippedToSlotAndArrivalThenConverted) {
  vell::testing::ProgramResourcesSlot program;  // the conversion tables
  KLInitTextConverter();
  const uint16_t old = KLSetCodePage(kCodePageWinLatin1);
  const WireCase cases[] = {
      {"fits", {9, 9, 3, 'a', 'b', 'c'}, 6, 5, true, "abc"},
      {"length byte past the slot", {9, 9, 200, 'a', 'b', 'c', 'd'}, 7, 2, true, "ab"},
      {"length byte past the record", {9, 9, 250, 'a', 'b', 'c', 'd'}, 5, 9, true, "ab"},
      {"length byte never arrived", {9, 9, 3, 'a'}, 2, 9, true, ""},
      {"converted from the server's code page", {9, 9, 2, 'C', 0x8E}, 5, 9, true, "C\xE9"},
      {"copied as it came", {9, 9, 2, 'C', 0x8E}, 5, 9, false, "C\x8E"},
  };
  for (const WireCase& c : cases) {
    std::vector<uint8_t> slot(1 + c.max, 0xEE);
    const uint8_t kept = StoreWireString(c.record.data(), c.received, 2, slot.data(), c.max, kCodePageMacRoman, c.convert);
    EXPECT_EQ(std::string(slot.begin() + 1, slot.begin() + 1 + kept), c.kept) << c.what;
    EXPECT_EQ(slot[0], kept) << c.what;
    for (size_t i = 1 + kept; i < slot.size(); ++i) EXPECT_EQ(slot[i], 0) << c.what << " byte " << i;
  }
  // In place: the slot is the text's own place in the record.
  std::vector<uint8_t> record = {9, 9, 40, 'x', 'y', 'z', 'w'};
  EXPECT_EQ(StoreWireString(record.data(), record.size(), 2, record.data() + 2, 4, kCodePageMacRoman), 4);
  EXPECT_EQ(record, (std::vector<uint8_t>{9, 9, 4, 'x', 'y', 'z', 'w'}));
  (void)KLSetCodePage(old);
  KLDisposeTextConverter();
}

}  // namespace
