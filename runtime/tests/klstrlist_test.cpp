// String lists, message parts, file-type codes and shortcut texts over the test program's
// string table (runtime/tests/resources/resources.vrc).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"
#include "runtime/tests/klres_fixture.h"

namespace {

// Googletest builds a new fixture for each test, so the resource slot is set up before the body
// runs and released after it. The one test here that needs no string table uses plain TEST
// instead.
class StringListTest : public ::testing::Test {
 protected:
  vell::testing::ProgramResourcesSlot program_;
};

std::string OSType(KLOSType t) {
  // The extra fifth byte stays zero and ends the text after the four characters.
  char c[5] = {0};
  KLOSTypeChars(t, c);
  return c;
}

TEST_F(StringListTest, ReadsItemsWithLimitsAsLengthPrefixedOrZeroTerminatedTexts) {
  KLStr255 s;
  EXPECT_EQ(KLGetIndStringMax(s, 700, 1, 3), 1);
  EXPECT_EQ(KLPStrToString(s), "012");
  EXPECT_EQ(KLGetIndStringMax(s, 700, 1, 300), 1);
  EXPECT_EQ(KLPStrToString(s), "0123456789");
  char c[256];
  EXPECT_NE(KLGetIndCString(c, 700, 2), 0);
  EXPECT_STREQ(c, "module text");
  // The maximum of 4 leaves out the terminating zero, so the buffer needs five bytes.
  char small[5];
  EXPECT_EQ(KLGetIndCStringMax(small, 700, 2, 4), 1);
  EXPECT_STREQ(small, "modu");
  EXPECT_EQ(KLGetIndCStringCP(c, 700, 1, 255, 20000), 1);
  EXPECT_STREQ(c, "0123456789");

  // Old text is put in first to show that a missing item empties the buffer as well as returning
  // 0.
  std::strcpy(c, "old");
  EXPECT_EQ(KLGetIndCString(c, 700, 9), 0);
  EXPECT_STREQ(c, "");
  KLSetResSource(kKLResSlotProgram, nullptr);  // an empty chain finds nothing
  EXPECT_EQ(KLGetIndString(s, 700, 1), 0);
}

TEST_F(StringListTest, TakesTheWindowsTextOfAMessagePart) {
  // A semicolon separates the parts of a message, and within a part $w marks the Windows text. A
  // part without marks is used as it stands, while one that has marks but no $w counts as not
  // found. The maximum applies to the raw text, marks included: the first four characters of
  // message 1 are "$wE&", which leaves "E&". A nonzero strip removes the ampersand.
  struct Case {
    int32_t message, part, maximum, strip;
    const char* text;
    int32_t found;
  };
  const Case cases[] = {
      {1, 0, 255, 0, "E&xit", 1},        // "$wE&xit$mQuit$uQuit"
      {1, 0, 255, 1, "Exit", 1},
      {1, 0, 4, 0, "E&", 1},             // only the first 4 characters are looked at
      {24, 0, 255, 0, "", 0},            // "$mZoom Window": no Windows text
      {165, 0, 255, 0, "Show &Bcc", 1},  // "Show &Bcc;Hide &Bcc"
      {165, 1, 255, 0, "Hide &Bcc", 1},
      {165, 1, 255, 1, "Hide Bcc", 1},
      {165, 2, 255, 0, "", 0},           // fewer parts
      {166, 0, 255, 0, "Win", 1},        // "$uUnix$wWin$mMac;$mOnly"
      {166, 1, 255, 0, "", 0},
      {2, 0, 255, 0, "", 0},             // no such message
      {0, 0, 255, 0, "", 0},
  };
  for (const Case& c : cases) {
    KLStr255 s;
    KLPStrSet(s, "old");
    EXPECT_EQ(KLGetMessagePart(s, c.maximum, c.message, c.part, c.strip), c.found) << c.message << "/" << c.part;
    EXPECT_EQ(KLPStrToString(s), c.text) << c.message << "/" << c.part;
  }
}

TEST_F(StringListTest, MapsFileNamesToCreatorAndType) {
  // The text after the dot is matched as a whole and without regard to case, so "shtml" does not
  // pass for "html", and a name without a dot has no extension even if it ends in "txt". An
  // unknown extension returns 0 but still sets the creator to "mdos" and the type to 0.
  struct Case {
    const char* name;
    const char* creator;
    const char* type;
    int32_t found;
  };
  const Case cases[] = {
      {"REPORT.TXT", "ttxt", "TEXT", 1}, {"report.Txt", "ttxt", "TEXT", 1}, {"page.html", "ttxt", "TEXT", 1},
      {"page.shtml", "mdos", "", 0},     {"archive", "mdos", "", 0},        {"letter.doc", "MSWD", "W8BN", 1},
      {"x.dp", "CGVM", "CGDC", 1},       {"a.PDF", "CARO", "PDF ", 1},      {".txt", "ttxt", "TEXT", 1},
      {"txt", "mdos", "", 0},            {"filetxt", "mdos", "", 0},
  };
  for (const Case& c : cases) {
    // Both start at 1, a value no case expects, so an output left unwritten would fail.
    KLOSType creator = 1, type = 1;
    EXPECT_EQ(KLCFileNameToCreatorType(c.name, &creator, &type), c.found) << c.name;
    EXPECT_EQ(OSType(creator), c.creator) << c.name;
    EXPECT_EQ(type == 0 ? std::string() : OSType(type), c.type) << c.name;
  }
}

TEST_F(StringListTest, AppendsTheExtensionOfAFileType) {
  KLStr255 s;
  KLPStrSet(s, "notes");
  EXPECT_EQ(KLAppendExtensionForType(s, 255, KLFourCC("TEXT")), 1);
  EXPECT_EQ(KLPStrToString(s), "notes.txt");
  KLPStrSet(s, "form");
  EXPECT_EQ(KLAppendExtensionForType(s, 255, KLFourCC("PDF ")), 1);
  EXPECT_EQ(KLPStrToString(s), "form.pdf");
  KLPStrSet(s, "abc");
  // The maximum covers the whole result: "abc.txt" has seven characters and is cut to six, which
  // still counts as success. An unknown type returns 0 and leaves the name as it was.
  EXPECT_EQ(KLAppendExtensionForType(s, 6, KLFourCC("TEXT")), 1);  // cut within the maximum
  EXPECT_EQ(KLPStrToString(s), "abc.tx");
  EXPECT_EQ(KLAppendExtensionForType(s, 255, KLFourCC("ZZZZ")), 0);
  EXPECT_EQ(KLPStrToString(s), "abc.tx");

  char c[32] = "sheet";
  EXPECT_EQ(KLCAppendExtensionForType(c, 31, KLFourCC("XLS4")), 1);
  EXPECT_STREQ(c, "sheet.xls");
}

TEST(OSTypes, CompareWithoutRegardToCase) {
  EXPECT_EQ(KLEqualOSTypeNoCase(KLFourCC("QVft"), KLFourCC("QVFT")), 1);
  EXPECT_EQ(KLEqualOSTypeNoCase(KLFourCC("ttxt"), KLFourCC("TTXT")), 1);
  EXPECT_EQ(KLEqualOSTypeNoCase(KLFourCC("ttxt"), KLFourCC("ttxs")), 0);
  // The first character lands in the highest byte: 't' is 0x74 and 'x' is 0x78.
  EXPECT_EQ(KLFourCC("ttxt"), 0x74747874u);
}

TEST_F(StringListTest, DescribesACommandsShortcut) {
  KLPtrTable* table = KLShortcutTable();
  ASSERT_NE(table, nullptr);
  // The table outlives this test, so it is emptied both before the records go in and at the end.
  KLClearPtrTable(table);
  auto add = [&](uint16_t command, uint8_t flags, uint8_t key, const char* key_text) {
    size_t text = key_text ? std::strlen(key_text) + 1 : 0;
    // Record and key text share one block, with the text directly behind the record. Freeing the
    // entry's block therefore releases both, and key_text must never be freed by itself.
    auto* r = static_cast<KLShortcutRecord*>(KLNewPtr(static_cast<uint32_t>(sizeof(KLShortcutRecord) + text)));
    r->flags = flags;
    r->key = key;
    r->command = command;
    r->key_text = nullptr;
    if (key_text) {
      char* p = reinterpret_cast<char*>(r + 1);
      std::strcpy(p, key_text);
      r->key_text = p;
    }
    table->entries[table->count++] = KLPtrTableEntry{command, r};
  };
  add(101, kKLShortcutCtrl, 's', nullptr);
  // The flags are given in another order than the text shows them; the output order is Ctrl, Alt,
  // Shift, and the key letter is put in upper case.
  add(102, kKLShortcutCtrl | kKLShortcutShift | kKLShortcutAlt, 'x', nullptr);
  // When a record has a key text, that text is shown instead of the key value.
  add(103, 0x01, 0x70, "F1");
  KLStr255 s;
  KLGetShortcutText(s, 101, 255);
  EXPECT_EQ(KLPStrToString(s), " (Ctrl+S)");
  KLGetShortcutText(s, 102, 255);
  EXPECT_EQ(KLPStrToString(s), " (Ctrl+Alt+Shift+X)");
  KLGetShortcutText(s, 103, 255);
  EXPECT_EQ(KLPStrToString(s), " (F1)");
  KLGetShortcutText(s, 101, 8);  // no room for the closing parenthesis
  EXPECT_EQ(KLPStrToString(s), " (Ctrl+S");
  // Four characters cannot hold a useful text, so the result is empty. The buffer still held the
  // previous shortcut, which shows that it is cleared, as it is for the unknown command 999.
  KLGetShortcutText(s, 101, 4);
  EXPECT_EQ(KLPStrToString(s), "");
  KLGetShortcutText(s, 999, 255);
  EXPECT_EQ(KLPStrToString(s), "");
  KLClearPtrTable(table);
}

}  // namespace
