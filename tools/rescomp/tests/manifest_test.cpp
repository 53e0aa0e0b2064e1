/*
 * Turns small manifests into Manifest values and checks the ids, type names, data bytes, messages
 * and order that come out. Texts held in memory go through Parse or ParseError, which wrap
 * ParseManifestText with one fixed path; the include test writes real files to a temporary folder
 * and calls ReadManifest instead. Each test fills its own Manifest, so no state passes between
 * them. Expected ids are literal numbers, so a change to an id formula fails here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_folder.h"
#include "tools/rescomp/manifest.h"

namespace {

using vell::rescomp::Manifest;
using vell::rescomp::ParseManifestText;
using vell::rescomp::Resource;

// EXPECT is used because a gtest ASSERT cannot return from a non-void function. After a failed
// parse the test therefore goes on with an incomplete manifest, and the parser's message is in the
// log.
Manifest Parse(const std::string& text) {
  Manifest m;
  std::string error;
  EXPECT_TRUE(ParseManifestText(text, "/nowhere/test.vrc", &m, &error)) << error;
  return m;
}

// The manifest is thrown away, as its content is incomplete after a failure; only the message is
// returned. A text that parses by mistake is printed by the EXPECT.
std::string ParseError(const std::string& text) {
  Manifest m;
  std::string error;
  EXPECT_FALSE(ParseManifestText(text, "/nowhere/test.vrc", &m, &error)) << text;
  return error;
}

// Taking ints lets a list mix numbers and characters, such as {3, 'd', 'l', 'g'}, without
// narrowing errors; the iterator constructor converts each one to a byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

// The ids work out as 800*16 + 1 - 1 = 12800, 161*16 + 7 - 1 = 2582, 41*160 + 1 - 1 = 6560, 47*160
// + 2 - 1 = 7521 and 10*160 + 1 - 1 = 1600.
TEST(Manifest, StringIdsFollowTheListAndErrorRules) {
  Manifest m = Parse(
      "string 2578 \"deskserver.INI\"\n"
      "list 800 1 \"$wE&xit\"   # message 1\n"
      "list 161 7 \"LANG580.REZ\"\n"
      "error 4101 \"File read error\"\n"
      "error 4702 \"Velloridge\xC2\xAE\"\n"  // UTF-8 ® becomes 0xAE
      "error 1001 \"x\"\n"
      "string 5 \"a\\tb\\x7Fc\\\\\\\"\"\n");
  EXPECT_EQ(m.strings.at(2578).text, "deskserver.INI");
  EXPECT_EQ(m.strings.at(12800).text, "$wE&xit");
  EXPECT_EQ(m.strings.at(2582).text, "LANG580.REZ");
  EXPECT_EQ(m.strings.at(6560).text, "File read error");
  EXPECT_EQ(m.strings.at(7521).text, "Velloridge\xAE");
  EXPECT_EQ(m.strings.at(1600).text, "x");
  // The literal is split after \x7F because C++ would take the following 'c' as one more hex
  // digit. The manifest escape stops after two digits, so there the 'c' is plain text.
  EXPECT_EQ(m.strings.at(5).text, "a\tb\x7F" "c\\\"");
}

TEST(Manifest, FourCharacterTypesMapToWindowsTypeNames) {
  Manifest m = Parse(
      "resource 'STR ' 128 text \"a\"\n"
      "resource 'STR ' -128 text \"b\"\n"
      "resource 'CICN' -5 hex \"01 02\" \"0a\"\n"
      "resource 'QVft' \"Main\" strs \"one\" \"\"\n"
      "resource 5 100 pstr \"dlg\"\n"
      "resource \"mydata\" 3 text \"\"\n");
  ASSERT_EQ(m.resources.size(), 6u);
  const Resource& str = m.resources[0];
  EXPECT_EQ(str.type_name, "STR");
  EXPECT_EQ(str.id, 128);
  // The blank fourth character is dropped only for a non-negative id; behind "NEG" all four
  // characters stay.
  EXPECT_EQ(m.resources[1].type_name, "NEGSTR ");
  EXPECT_EQ(m.resources[1].id, 128);
  EXPECT_EQ(m.resources[2].type_name, "NEGCICN");
  EXPECT_EQ(m.resources[2].id, 5);
  EXPECT_EQ(m.resources[2].data, Bytes({1, 2, 10}));
  EXPECT_EQ(m.resources[3].type_name, "QVFT");
  EXPECT_EQ(m.resources[3].name, "MAIN");
  // Count 2 in big-endian order, then length 3 with its text, then length 0 for the empty text.
  EXPECT_EQ(m.resources[3].data, Bytes({0, 2, 3, 'o', 'n', 'e', 0}));
  EXPECT_TRUE(m.resources[4].type_name.empty());
  EXPECT_EQ(m.resources[4].type_id, 5);
  EXPECT_EQ(m.resources[4].data, Bytes({3, 'd', 'l', 'g'}));
  EXPECT_EQ(m.resources[5].type_name, "MYDATA");
  EXPECT_TRUE(m.resources[5].data.empty());
}

// Messages are matched as substrings, so a case pins down only the part it names; two of them also
// include the line number.
TEST(Manifest, BadInputIsReportedWithItsLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"string 1 \"a\"\nstring 1 \"b\"", "test.vrc:2: string id 1 already defined at /nowhere/test.vrc:1"},
      {"list 10 17 \"x\"", "numbered 1 to 16"},
      {"list 10 0 \"x\"", "numbered 1 to 16"},
      {"string 65536 \"x\"", "out of range"},
      {"error 0 \"x\"", "positive"},
      {"string 1 \"open", "text not closed"},
      {"string 1 \"a\\q\"", "unknown escape"},
      {"string 1 \"\\x0\"", "two hexadecimal digits"},
      {"string 1 \"\xE2\x82\"", "UTF-8"},
      {"string 1 \"\xE4\xB8\x80\"", "code page 1252 lacks"},  // a CJK character
      {"string 1 \"a\\x00b\"", "cannot hold"},
      {"resource 'ABC' 1 text \"x\"", "exactly four"},
      {"resource 'ABCD' 40000 text \"x\"", "out of range"},
      {"resource 5 -1 text \"x\"", "out of range"},
      {"resource 0 1 text \"x\"", "1 to 65535"},
      {"resource 'ABCD' 1 hex \"abc\"", "odd number"},
      {"resource 'ABCD' 1 hex \"zz\"", "non-digit"},
      {"resource 'ABCD' 1 bytes \"zz\"", "unknown data form"},
      {"resource 'ABCD' 1 file \"missing.bin\"", "cannot read"},
      {"resource 'ABCD' 1 text \"x\"\nresource 'ABCD' 1 text \"y\"", "already defined"},
      {"resource \"n\" \"a\" text \"x\"\nresource \"N\" \"A\" text \"y\"", "already defined"},
      {"include \"missing.vrc\"", "cannot read"},
      {"strings 1 \"x\"", "unknown statement"},
      {"string x", "a number was expected"},
      {"\n\n@", "test.vrc:3: unexpected character"},
  };
  for (const Case& c : cases) {
    std::string error = ParseError(c.text);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
  }
}

// The chain is app.vrc, errors.vrc, more.vrc, blob.bin. The last two names resolve only if each is
// taken relative to the manifest that mentions it, not to app.vrc.
TEST(Manifest, IncludesAndFilesAreRelativeToTheManifest) {
  vell::testing::TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("shared/errors.vrc", "error 4105 \"File not found\"\ninclude \"more.vrc\"\n"));
  ASSERT_TRUE(dir.WriteFile("shared/more.vrc", "resource 'DATA' 1 file \"blob.bin\"\n"));
  // The length is given because the content starts with a zero byte, which would end a C string at
  // once.
  ASSERT_TRUE(dir.WriteFile("shared/blob.bin", std::string("\0\xFF", 2)));
  ASSERT_TRUE(dir.WriteFile("app/app.vrc", "include \"../shared/errors.vrc\"\nstring 2578 \"app.INI\"\n"));
  ASSERT_TRUE(dir.WriteFile("loop.vrc", "include \"loop.vrc\"\n"));

  Manifest m;
  std::string error;
  ASSERT_TRUE(vell::rescomp::ReadManifest(dir.Host("app/app.vrc"), &m, &error)) << error;
  // 41*160 + 5 - 1 = 6564.
  EXPECT_EQ(m.strings.at(6564).text, "File not found");
  ASSERT_EQ(m.resources.size(), 1u);
  EXPECT_EQ(m.resources[0].data, Bytes({0, 0xFF}));
  EXPECT_EQ(m.inputs.size(), 4u);  // both manifests it includes, the data file and itself

  Manifest loop;
  EXPECT_FALSE(vell::rescomp::ReadManifest(dir.Host("loop.vrc"), &loop, &error));
  EXPECT_NE(error.find("includes itself"), std::string::npos) << error;
}

// Types 3 and 10 show that numbers compare by value: as text, "10" would come before "3".
TEST(Manifest, SortsResourcesAsTheSystemEnumeratesThem) {
  Manifest m = Parse(
      "resource 10 2 text \"\"\n"
      "resource 3 9 text \"\"\n"
      "resource 'STR#' 200 text \"\"\n"
      "resource 'STR#' \"Named\" text \"\"\n"
      "resource 'STR#' 100 text \"\"\n"
      "resource 'ABCD' 1 text \"\"\n");
  vell::rescomp::SortResources(&m);
  std::vector<std::string> order;
  // Flattens each resource to "type/id" so that one vector comparison checks the whole order.
  for (const Resource& r : m.resources)
    order.push_back((r.type_name.empty() ? std::to_string(r.type_id) : r.type_name) + "/" +
                    (r.name.empty() ? std::to_string(r.id) : r.name));
  EXPECT_EQ(order, (std::vector<std::string>{"ABCD/1", "STR#/NAMED", "STR#/100", "STR#/200", "3/9", "10/2"}));
}

}  // namespace
