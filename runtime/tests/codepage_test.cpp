#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/codepages.h"
#include "platform/win32/module.h"
#include "runtime/klchartab.h"
#include "runtime/klcodepage.h"
#include "runtime/klconvea.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "runtime/klresmodule.h"
#include "runtime/klrezfmt.h"

namespace {

// The test program's own resources (slot 6) carry the shipped 'CHST' and 'QVlb' tables.
void UseProgramResources() {
  (void)KLProgramResources()->Attach(GetModuleHandleA(nullptr));
  KLSetResSource(kKLResSlotProgram, KLProgramResources());
}

// Converts `text` with KLConvertText into a buffer of `room` bytes; checks that nothing
// beyond the room was written and returns the output.
std::string Convert(const std::string& text, uint16_t from, uint16_t to, int32_t mode, uint16_t room = 512,
                    uint16_t* consumed = nullptr) {
  std::string buf(room + 8, '\xAA');
  uint16_t len = room;
  const uint16_t used = KLConvertText(text.data(), static_cast<uint16_t>(text.size()), from, buf.data(), &len, to, mode);
  EXPECT_LE(len, room);
  EXPECT_EQ(buf.substr(room), std::string(8, '\xAA')) << "written beyond the destination";
  if (consumed) *consumed = used;
  return buf.substr(0, len);
}

void InitWithProgramResources() {
  UseProgramResources();
  KLInitTextConverter();
}

class CodePage : public ::testing::Test {
 protected:
  void SetUp() override { InitWithProgramResources(); }
  void TearDown() override {
    KLDisposeTextConverter();
    vell::platform::ResetCodePageConfig();
  }
};

TEST(CodePageFacts, TablesOfTheRuntime) {
  EXPECT_EQ(KLCodePageToCharSet(852), 0);
  EXPECT_EQ(KLCodePageToCharSet(10003), 1);
  EXPECT_EQ(KLCodePageToCharSet(10000), 77);
  EXPECT_EQ(KLCodePageToCharSet(10025), 134);
  EXPECT_EQ(KLCharSetToCodePage(77), 10000);
  EXPECT_EQ(KLCharSetToCodePage(130), 1361);
  EXPECT_EQ(KLCharSetToCodePage(2), 20000);

  struct {
    uint16_t cp;
    int32_t group;
  } groups[] = {{932, 0}, {1257, 0}, {1258, 2}, {949, 3}, {852, 3}, {866, 3}, {10000, 1}, {10007, 1},
                {10008, 2}, {10029, 1}, {20000, 2}, {20005, 2}, {709, 3}};
  for (const auto& g : groups) EXPECT_EQ(KLCodePageGroup(g.cp), g.group) << g.cp;

  EXPECT_EQ(KLCodePageLineEnd(9999), kConvertLineEndCRLF);
  EXPECT_EQ(KLCodePageLineEnd(10000), kConvertLineEndCR);
  EXPECT_EQ(KLScriptToCodePage(1), 10001);
  EXPECT_EQ(KLScriptToCodePage(-3), 10000);
  EXPECT_EQ(KLCodePageToScript(1252), 0);
  EXPECT_EQ(KLCodePageToScript(10025), 25);
  EXPECT_EQ(KLGetSystemScript(), -1);
  EXPECT_EQ(KLIsMultiByteCodePage(20004), 1);
  EXPECT_EQ(KLIsMultiByteCodePage(20005), 0);

  EXPECT_EQ(KLValidCodePage(1252), 1252);
  EXPECT_EQ(KLValidCodePage(20001), 0);
  EXPECT_EQ(KLValidOrAnsiCodePage(10025), 1252);
  vell::platform::SetAnsiCodePage(1251);
  EXPECT_EQ(KLGetSystemCodePage(), 1251);
  vell::platform::ResetCodePageConfig();

  EXPECT_EQ(KLGetCodePage(), 1252);
  EXPECT_EQ(KLSetCodePage(932), 1252);
  EXPECT_EQ(KLCurrentCodePage(), 932);
}

// The line ends of "A CR LF B CR C LF D" in every mode, through the base converter (the
// same code page) and through a table.
TEST_F(CodePage, LineEndsInEveryMode) {
  const std::string text = "A\r\nB\rC\nD";
  struct Case {
    int32_t mode;
    const char* same;    // 1252 -> 1252
    const char* table;   // 1252 -> 10000
  } cases[] = {
      {kConvertDestLineEnds, "A\r\nB\r\nC\r\nD", "A\rB\rC\rD"},
      {kConvertSourceLineEnds, "A\r\nB\r\nC\r\nD", "A\r\nB\r\nC\r\nD"},
      {kConvertLineEndCR, "A\rB\rC\rD", "A\rB\rC\rD"},
      {kConvertLineEndLF, "A\nB\nC\nD", "A\nB\nC\nD"},
      {kConvertLineEndCRLF, "A\r\nB\r\nC\r\nD", "A\r\nB\r\nC\r\nD"},
      {kConvertBytes, "A\r\nB\rC\nD", "A\r\nB\rC\nD"},
      {kConvertEastAsianRaw, "ABCD", "ABCD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert(text, 1252, 1252, c.mode), c.same) << "mode " << c.mode;
    EXPECT_EQ(Convert(text, 1252, 10000, c.mode), c.table) << "mode " << c.mode;
  }
  // A CR that is the last source byte is a line end by itself.
  EXPECT_EQ(Convert("x\r", 1252, 10000, kConvertLineEndLF), "x\n");
}

TEST_F(CodePage, RoundTripsKeepTheTextInEveryMode) {
  // Western letters that both tables carry, with every kind of line end.
  const std::string text = "Gr\xF6\xDF" "e\r\ncaf\xE9\r\xD1" "and\xFA\n\x9Cuvre \x80 \xC6\xD8";
  struct Case {
    int32_t mode;
    const char* lineEnds[3];  // what CR LF, CR and LF become after the two conversions
  } cases[] = {
      {kConvertDestLineEnds, {"\r\n", "\r\n", "\r\n"}},
      {kConvertSourceLineEnds, {"\r", "\r", "\r"}},
      {kConvertLineEndCR, {"\r", "\r", "\r"}},
      {kConvertLineEndLF, {"\n", "\n", "\n"}},
      {kConvertLineEndCRLF, {"\r\n", "\r\n", "\r\n"}},
      {kConvertBytes, {"\r\n", "\r", "\n"}},
      {kConvertEastAsianRaw, {"", "", ""}},
  };
  for (const Case& c : cases) {
    const std::string mac = Convert(text, 1252, 10000, c.mode);
    const std::string back = Convert(mac, 10000, 1252, c.mode);
    const std::string expected = std::string("Gr\xF6\xDF" "e") + c.lineEnds[0] + "caf\xE9" + c.lineEnds[1] +
                                 "\xD1" "and\xFA" + c.lineEnds[2] + "\x9Cuvre \x80 \xC6\xD8";
    EXPECT_EQ(back, expected) << "mode " << c.mode;
  }
}

TEST_F(CodePage, PairsWithoutAConverter) {
  uint16_t consumed = 99;
  EXPECT_EQ(Convert("abc", 1252, 1251, kConvertLineEndCR, 512, &consumed), "");
  EXPECT_EQ(consumed, 0);
  // Mode 5 degrades to a plain copy of the shorter of the two lengths.
  EXPECT_EQ(Convert("abc\xE9", 1252, 1251, kConvertBytes, 3, &consumed), "abc");
  EXPECT_EQ(consumed, 3);
  // A code page converted to itself works without a converter of its own.
  EXPECT_EQ(Convert("a\nb", 1251, 1251, kConvertLineEndCRLF), "a\r\nb");
}

TEST(CodePageWithoutList, OnlyTheModeFiveCopyRemains) {
  uint16_t consumed = 99;
  EXPECT_EQ(Convert("a\nb", 1252, 1252, kConvertLineEndCRLF, 512, &consumed), "");
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(Convert("a\nb", 1252, 10000, kConvertBytes, 2), "a\n");
  EXPECT_EQ(KLResolveCodePage(10000), 10000);
}

TEST_F(CodePage, NothingIsWrittenBeyondATinyDestination) {
  for (uint16_t room = 1; room <= 4; ++room) {
    for (int32_t mode : {kConvertDestLineEnds, kConvertLineEndCRLF, kConvertBytes}) {
      uint16_t consumed = 0;
      const std::string out = Convert("\n\r\nxy", 10000, 1252, mode, room, &consumed);
      // A CR LF that does not fit whole is left for later, not cut in half.
      if (room == 1 && mode != kConvertBytes) {
        EXPECT_EQ(out, "");
        EXPECT_EQ(consumed, 0);
      }
    }
  }
  uint16_t len = 0;
  char out[4];
  EXPECT_EQ(KLConvertText("abc", 3, 1252, out, &len, 10000, kConvertBytes), 0);
  EXPECT_EQ(KLConvertText(nullptr, 3, 1252, out, &len, 10000, kConvertLineEndCR), 0);
  EXPECT_EQ(KLConvertText("abc", 3, 1252, out, nullptr, 10000, kConvertLineEndCR), 0);
}

TEST_F(CodePage, ResolveFollowsTheSortedList) {
  EXPECT_EQ(KLResolveCodePage(10000), 1252);  // the table 10000 -> 1252 sorts in group 0
  EXPECT_EQ(KLResolveCodePage(20000), 20000);
  EXPECT_EQ(KLResolveCodePage(1252), 1252);
  EXPECT_EQ(KLResolveCodePage(10001), 932);
  EXPECT_EQ(KLResolveCodePage(20002), 932);
  EXPECT_EQ(KLResolveCodePage(10007), 1251);
}

TEST_F(CodePage, TheListIsBuiltInItsOrder) {
  CCodeConverterList* list = KLGetConverterList();
  ASSERT_NE(list, nullptr);
  // System converters first (code pages with a charset whose fonts exist), source = destination.
  EXPECT_EQ(list->First()->fSource, 874);
  EXPECT_EQ(list->First()->fDest, 874);
  // Each table converter sits right after the converter whose source is its destination.
  for (CCodeConverter* c = list->First(); c && c->fNext; c = c->fNext.get()) {
    if (c->fSource == 1252 && c->fDest == 1252) {
      EXPECT_EQ(c->fNext->fDest, 1252);
      EXPECT_NE(c->fNext->fSource, 1252);  // a table into 1252
    }
  }
  // The last converter is the last East Asian pair.
  EXPECT_EQ(list->Last()->fSource, 20003);
  EXPECT_EQ(list->Last()->fDest, 949);
  // 10000 has no system converter: Macintosh-set fonts are not realised.
  EXPECT_EQ(list->Resolve(10000), 1252);

  const auto& sorted = list->Sorted();
  ASSERT_EQ(static_cast<int32_t>(sorted.size()), list->Count());
  for (size_t i = 1; i < sorted.size(); ++i) {
    const auto key = [](const CCodeConverter* c) {
      return std::tuple(KLCodePageGroup(c->fDest), c->fDest, c->fSource);
    };
    EXPECT_LE(key(sorted[i - 1]), key(sorted[i]));
  }
}

TEST_F(CodePage, UsedConvertersMoveToTheHead) {
  CCodeConverterList* list = KLGetConverterList();
  ASSERT_NE(list, nullptr);
  const int32_t count = list->Count();
  (void)Convert("x", 10001, 932, kConvertBytes);
  EXPECT_EQ(list->First()->fSource, 10001);
  EXPECT_EQ(list->First()->fDest, 932);
  // Promoting the tail keeps the tail pointer right.
  (void)Convert("x", 20003, 949, kConvertBytes);
  EXPECT_EQ(list->First()->fSource, 20003);
  int32_t walked = 0;
  CCodeConverter* last = nullptr;
  for (CCodeConverter* c = list->First(); c; c = c->fNext.get()) {
    ++walked;
    last = c;
  }
  EXPECT_EQ(walked, count);
  EXPECT_EQ(list->Last(), last);
}

TEST(CodePageBuild, FailedEnumerationLeavesNoList) {
  vell::platform::SetCodePageEnumerationFails(true);
  InitWithProgramResources();
  EXPECT_EQ(KLGetConverterList(), nullptr);
  EXPECT_EQ(Convert("a\n", 1252, 1252, kConvertBytes), "a\n");
  EXPECT_EQ(Convert("a\n", 1252, 1252, kConvertLineEndCR), "");
  vell::platform::ResetCodePageConfig();
}

// A resource source held in memory, put into a slot of the chain for the test's life.
class MemorySource {
 public:
  explicit MemorySource(int slot) : slot_(slot), source_(new CRezFmt()) {
    EXPECT_EQ(source_->NewEmptyMap(), 0);
    KLSetResSource(slot_, source_);
  }
  ~MemorySource() {
    KLSetResSource(slot_, nullptr);
    source_->Delete();
  }
  void Add(KLOSType type, int16_t id, const std::vector<uint8_t>& bytes) {
    KLHandle h = 0;
    ASSERT_EQ(KLPtrToHand(bytes.data(), &h, static_cast<uint32_t>(bytes.size())), 0);
    const unsigned char noName[1] = {0};
    ASSERT_EQ(source_->AddResource(h, type, id, noName), 0);
  }
  CRezFmt* operator->() { return source_; }

 private:
  int slot_;
  CRezFmt* source_;
};

TEST(CodePageBuild, ShortTablesAreSkipped) {
  MemorySource source(1);
  std::vector<uint8_t> table = KLCharTableImage(128);
  table[0] = 437 >> 8;  // 437 -> 1252, a table the program does not ship
  table[1] = 437 & 0xFF;
  source.Add(kCharTableResType, 300, table);
  table[1] = 850 & 0xFF;
  table[0] = 850 >> 8;
  table.resize(259);  // one byte short
  source.Add(kCharTableResType, 301, table);
  InitWithProgramResources();
  CCodeConverterList* list = KLGetConverterList();
  ASSERT_NE(list, nullptr);
  bool have437 = false;
  for (CCodeConverter* c = list->First(); c; c = c->fNext.get()) {
    have437 = have437 || (c->fSource == 437 && c->fDest == 1252);
    EXPECT_FALSE(c->fSource == 850 && c->fDest == 1252);
  }
  EXPECT_TRUE(have437);
  EXPECT_EQ(KLResolveCodePage(850), 850);
  KLDisposeTextConverter();
}

TEST(CodePageBuild, TheLanguageFileChoosesTheCodePage) {
  {
    MemorySource language(kKLResSlotLanguage);
    language->SetCodePage(10001);
    InitWithProgramResources();
    EXPECT_EQ(KLGetCodePage(), 932);  // resolved: 10001 converts to 932 first
  }
  KLSetCodePage(1252);
  {
    MemorySource language(kKLResSlotLanguage);
    language->SetCodePage(20000);
    InitWithProgramResources();
    EXPECT_EQ(KLGetCodePage(), 1252);
  }
  KLDisposeTextConverter();
}

TEST(CodePageBuild, EastAsianSystemConvertersNeedTheirFonts) {
  vell::platform::SetCharSetFontsInstalled(128, false);
  InitWithProgramResources();
  CCodeConverterList* list = KLGetConverterList();
  ASSERT_NE(list, nullptr);
  for (CCodeConverter* c = list->First(); c; c = c->fNext.get()) {
    EXPECT_FALSE(c->fSource == 932 && c->fDest == 932);
  }
  // 932 -> 932 still converts through a temporary base converter.
  EXPECT_EQ(Convert("\x82\xA0\n", 932, 932, kConvertLineEndCRLF), "\x82\xA0\r\n");
  KLDisposeTextConverter();
  vell::platform::ResetCodePageConfig();
}

TEST_F(CodePage, InPlaceConversions) {
  char text[] = "caf\xE9 \x80";
  EXPECT_EQ(KLConvertCString(text, 1252, 10000), 6);
  EXPECT_STREQ(text, "caf\x8E \xDB");

  // EUC-JP into 7-bit text grows (escape sequences); in place it still reads the source
  // before overwriting it, within the text's own length.
  char euc[32] = "ab\xB0\xA1\xB0\xA2" "cdefghijklmnopqrstu";
  const size_t len = std::strlen(euc);
  EXPECT_GT(KLConvertCString(euc, 20001, 20002), 0);
  EXPECT_EQ(std::string(euc).substr(0, 14), "ab\x1B$B0!0\"\x1B(Jcd");
  EXPECT_LE(std::strlen(euc), len);

  // Expanding line ends in the same buffer.
  char buf[16] = "a\nb\nc";
  uint16_t room = sizeof(buf);
  EXPECT_EQ(KLConvertText(buf, 5, 1252, buf, &room, 1252, kConvertLineEndCRLF), 5);
  EXPECT_EQ(std::string(buf, room), "a\r\nb\r\nc");
}

TEST(MultiByte, DoubleByteTest) {
  struct Case {
    const char* bytes;
    uint16_t cp;
    int32_t expected;
  } cases[] = {
      {"\x82\xA0", 932, 1},   {"\x82\x1F", 932, 0},   {"\xF0\x40", 932, 0},   {"\xE0\x40", 10001, 1},
      {"\x8E\xA1", 20001, 1}, {"\x8E\xA1", 950, 0},   {"\xA1\xA1", 10002, 1}, {"\xA1\xA1", 1361, 0},
      {"\xA1\xA1", 20002, 0}, {"\xA1\xA1", 10003, 1}, {"\x82\xA0", 1252, 0},  {"\x82", 932, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(KLIsDoubleByteAt(c.bytes, c.cp), c.expected) << c.cp;
}

TEST(MultiByte, WalkingCharacters) {
  const char text[] = "a\x82\xA0" "b";
  EXPECT_EQ(KLCharNext(text, text + 1, 932), text + 3);
  EXPECT_EQ(KLCharNext(text, text + 4, 932), text + 5);  // always at least one further
  EXPECT_EQ(KLCharPrev(text, text + 3, 932), text + 1);
  EXPECT_EQ(KLNextCharPos(text, text + 1, 932), text + 3);
  EXPECT_EQ(KLNextCharPos(text, text + 2, 932), text + 3);
  EXPECT_EQ(KLNextCharPos(text, text + 2, 1252), text + 3);
  EXPECT_EQ(KLNextCharPos(text, text, 932), text + 1);

  EXPECT_EQ(KLCTextHasMultiByte(text, 0, 932), 1);
  EXPECT_EQ(KLCTextHasMultiByte(text, 1, 932), 0);
  EXPECT_EQ(KLCTextHasMultiByte(text, 2, 932), 1);
  EXPECT_EQ(KLCTextHasMultiByte(text, 0, 1252), 0);
  const uint8_t dangling[] = {2, 'a', 0x82, 0xA0};  // the lead byte's partner lies beyond the text
  EXPECT_EQ(KLTextHasMultiByte(dangling, 0, 932), 0);
}

std::string P(const uint8_t* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

TEST(MultiByte, CopyCutAndAppendKeepCharactersWhole) {
  // "ab", Shift-JIS 0x82 0xA0, "c": byte 3 is the first byte of the double-byte character.
  uint8_t s[256] = {5, 'a', 'b', 0x82, 0xA0, 'c'};
  uint8_t t[256];
  std::memcpy(t, s, sizeof(s));
  KLPStrTruncateMB(t, 3, 932);
  EXPECT_EQ(P(t), "ab");
  std::memcpy(t, s, sizeof(s));
  KLPStrTruncateMB(t, 3, 1252);
  EXPECT_EQ(P(t), "ab\x82");
  std::memcpy(t, s, sizeof(s));
  KLPStrTruncateMB(t, 9, 932);
  EXPECT_EQ(P(t), P(s));

  KLPStrCopyMB(t, s, 3, 932);
  EXPECT_EQ(P(t), "ab");
  KLPStrCopyMB(t, s, 4, 932);
  EXPECT_EQ(P(t), "ab\x82\xA0");
  KLPStrCopyMB(t, s, 0, 932);
  EXPECT_EQ(P(t), "");

  // Cat: the destination is cut first, then whole characters are appended within the limit.
  uint8_t d[256] = {4, 'x', 'y', 0x82, 0xA0};
  KLPStrCatMB(d, s, 7, 932);
  EXPECT_EQ(P(d), "xy\x82\xA0" "ab");
  uint8_t e[256] = {4, 'x', 0x82, 0xA0, 'y'};
  KLPStrCatMB(e, s, 2, 932);
  EXPECT_EQ(P(e), "xa");
  uint8_t f[256] = {3, 'a', 'b', 'c'};
  const uint8_t nine[] = {9, '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  KLPStrCatMB(f, nine, 4, 1252);
  EXPECT_EQ(P(f), "abc1");
  uint8_t full[256];
  full[0] = 250;
  std::memset(full + 1, 'z', 250);
  KLPStrCatMB(full, nine, 300, 1252);  // never beyond 255 bytes
  EXPECT_EQ(full[0], 255);

  char c[] = "ab\x82\xA0" "c";
  KLCStrTruncateMB(c, 3, 932);
  EXPECT_STREQ(c, "ab");
}

TEST(MultiByte, SearchStartsOnCharacterBoundaries) {
  // The pattern "\xA0" "b" appears inside the character 0x82 0xA0, not on a boundary.
  const char text[] = "a\x82\xA0" "b\xA0" "b";
  EXPECT_EQ(KLStrStrMB(text, "\xA0" "b", 932), text + 4);
  EXPECT_EQ(KLStrStrMB(text, "\xA0" "b", 1252), text + 2);
  EXPECT_EQ(KLStrStrMB(text, "zz", 932), nullptr);
  EXPECT_EQ(KLStrStrMB(text, "", 932), text);
  EXPECT_EQ(KLStrStrMB("ab", "abc", 932), nullptr);
}

TEST_F(CodePage, LineBreakTables) {
  EXPECT_EQ(KLIsNoLineEndChar("\x81\x75", 932), 1);    // opening corner bracket
  EXPECT_EQ(KLIsNoLineStartChar("\x81\x41", 932), 1);  // ideographic comma
  EXPECT_EQ(KLIsNoLineStartChar("\x81\x75", 932), 0);
  EXPECT_EQ(KLIsNoLineEndChar("(", 10001), 1);         // 10001 uses the tables of 932
  EXPECT_EQ(KLIsNoLineStartChar(")", 949), 1);
  EXPECT_EQ(KLIsNoLineStartChar("\xA1\x41", 950), 1);
  EXPECT_EQ(KLIsNoLineStartChar("\xA1\xA2", 10025), 1);
  EXPECT_EQ(KLIsNoLineStartChar(")", 1252), 0);        // no table for other code pages
}

}  // namespace
