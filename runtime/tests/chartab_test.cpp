#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/module.h"
#include "platform/win32/nls.h"
#include "runtime/klchartab.h"
#include "runtime/klcodepage.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "runtime/klresmodule.h"

namespace {

// The test program's own resources (slot 6) carry the shipped 'CHST' and 'QVlb' tables.
void UseProgramResources() {
  (void)KLProgramResources()->Attach(GetModuleHandleA(nullptr));
  KLSetResSource(kKLResSlotProgram, KLProgramResources());
}

std::string Convert(const std::string& text, uint16_t from, uint16_t to) {
  std::string out(text.size(), '\0');
  uint16_t len = static_cast<uint16_t>(out.size());
  KLConvertText(text.data(), static_cast<uint16_t>(text.size()), from, out.data(), &len, to, kConvertBytes);
  out.resize(len);
  return out;
}

class CharTables : public ::testing::Test {
 protected:
  void SetUp() override {
    UseProgramResources();
    KLInitTextConverter();
  }
  void TearDown() override { KLDisposeTextConverter(); }
};

TEST_F(CharTables, ConvertThroughTheShippedTables) {
  EXPECT_EQ(Convert("\x80", 10000, 1252), "\xC4");  // A with diaeresis
  EXPECT_EQ(Convert("\xC4", 1252, 10000), "\x80");
  EXPECT_EQ(Convert("\xE9", 1252, 20005), "e");
  EXPECT_EQ(Convert("caf\x8E", 10000, 20005), "cafe");
  EXPECT_EQ(Convert("\xC0\xC1\xC2", 10007, 1251), "\xBC\xBD\xAC");
  EXPECT_EQ(Convert("\x8A\x9A", 1250, 10029), "\xE1\xE4");
  // The low half maps every byte to itself.
  std::string low;
  for (int b = 0; b < 128; ++b) low += static_cast<char>(b);
  for (uint16_t to : {10000, 20005, 10007, 10029}) EXPECT_EQ(Convert(low, to == 10000 ? 1252 : 10000, to), low);
}

// The program's resources carry the same bytes as the tables in the library.
TEST_F(CharTables, ChainHoldsTheSameTables) {
  for (const KLCharTable& t : KLCharTables()) {
    const std::vector<uint8_t> image = KLCharTableImage(t.id);
    ASSERT_EQ(image.size(), kCharTableSize);
    const int32_t same = KLReadTableResource(kCharTableResType, t.id, [&](const uint8_t* data, size_t size) {
      return size == image.size() && std::equal(image.begin(), image.end(), data) ? 1 : 0;
    });
    EXPECT_EQ(same, 1) << "'CHST' " << t.id;
  }
  for (int16_t id : {932, 936, 949, 950}) {
    const std::vector<uint8_t> image = KLLineBreakImage(id);
    const int32_t same = KLReadTableResource(kLineBreakResType, id, [&](const uint8_t* data, size_t size) {
      return size == image.size() && std::equal(image.begin(), image.end(), data) ? 1 : 0;
    });
    EXPECT_EQ(same, 1) << "'QVlb' " << id;
  }
  EXPECT_EQ(KLLineBreakImage(932).size(), 206u);
  EXPECT_EQ(KLLineBreakImage(950).size(), 176u);
  EXPECT_TRUE(KLCharTableImage(127).empty());
}

// Entries of the Western tables either name the same character in both code pages (by the
// published mappings to Unicode) or are one of the tables' deliberate look-alikes.
TEST(CharTableResources, WesternTablesAgreeWithTheUnicodeMappings) {
  struct {
    int16_t id;
    UINT from;
    UINT to;
    std::vector<int> lookAlikes;
  } tables[] = {
      {128, 10000, 1252, {0xB6, 0xFB}},                    // partial differential -> eth, ring -> degree
      {129, 1252, 10000, {0xA4, 0xA6, 0xB2, 0xB3, 0xF0}},  // currency -> euro, broken bar, superscripts, eth
  };
  for (const auto& t : tables) {
    const std::vector<uint8_t> image = KLCharTableImage(t.id);
    for (int b = 0x80; b < 0x100; ++b) {
      const char src = static_cast<char>(b);
      const char dst = static_cast<char>(image[4 + b]);
      if (dst == '?') continue;
      WCHAR a = 0, c = 0;
      ASSERT_EQ(MultiByteToWideChar(t.from, 0, &src, 1, &a, 1), 1);
      ASSERT_EQ(MultiByteToWideChar(t.to, 0, &dst, 1, &c, 1), 1);
      const bool lookAlike = std::find(t.lookAlikes.begin(), t.lookAlikes.end(), b) != t.lookAlikes.end();
      EXPECT_EQ(a == c, !lookAlike) << "'CHST' " << t.id << " byte " << std::hex << b;
    }
  }
}

TEST_F(CharTables, ShortAndMissingTablesDoNotLoad) {
  CTableConverter conv;
  std::vector<uint8_t> image = KLCharTableImage(128);
  EXPECT_EQ(conv.SetTable(image.data(), 259), -1);
  EXPECT_EQ(conv.fLoaded, 0u);
  uint8_t out[4];
  uint16_t len = sizeof(out);
  EXPECT_EQ(conv.Convert(reinterpret_cast<const uint8_t*>("ab"), 2, out, &len, kConvertBytes), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(conv.Load(127), -1);  // no such resource
  EXPECT_EQ(conv.Load(128), 0);
  EXPECT_EQ(conv.fSource, 10000);
  EXPECT_EQ(conv.fDest, 1252);
}

TEST(LineBreakTables, ListsAreSearchedWithinTheirCounts) {
  std::vector<uint8_t> lb = KLLineBreakImage(932);
  EXPECT_EQ(KLLineBreakListHas(lb.data(), lb.size(), 0, 0x8175), 1);
  EXPECT_EQ(KLLineBreakListHas(lb.data(), lb.size(), 1, 0x8175), 0);
  EXPECT_EQ(KLLineBreakListHas(lb.data(), lb.size(), 1, 0x8141), 1);
  EXPECT_EQ(KLLineBreakListHas(lb.data(), lb.size(), 1, 0x8396), 1);  // the last code
  EXPECT_EQ(KLLineBreakListHas(lb.data(), lb.size(), 0, 0x24), 1);    // the first code
  EXPECT_EQ(KLLineBreakListHas(lb.data(), lb.size(), 2, 0x24), 0);
  // A resource cut short: the first list keeps the codes present, the second is gone.
  EXPECT_EQ(KLLineBreakListHas(lb.data(), 10, 0, 0x5C), 1);
  EXPECT_EQ(KLLineBreakListHas(lb.data(), 10, 0, 0x7B), 0);
  EXPECT_EQ(KLLineBreakListHas(lb.data(), 10, 1, 0x21), 0);
  EXPECT_EQ(KLLineBreakListHas(lb.data(), 1, 0, 0x24), 0);
  // A count larger than the data.
  const uint8_t bogus[] = {0xFF, 0xFF, 0x00, 0x29};
  EXPECT_EQ(KLLineBreakListHas(bogus, sizeof(bogus), 0, 0x29), 1);
  EXPECT_EQ(KLLineBreakListHas(bogus, sizeof(bogus), 1, 0x29), 0);
}

}  // namespace
