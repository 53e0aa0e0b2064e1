// The spelling engine over a file port kept in memory: lexicon files read and written in
// their text format, the case rules of written forms, the option bits, change lists,
// suggestions and the errors of missing, corrupt and too many lexicons.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "platform/win32/ssce.h"

namespace {

// Holds the whole disk of these tests: file name to contents. The port functions below read and
// write it, and SetUp empties it, so no file outlives a test.
std::map<std::string, std::string> gFiles;

// An open file works on its own copy of the contents. What is written stays in data until Close
// stores it in gFiles, so another reader sees nothing before that.
struct MemFile {
  std::string name;
  std::string data;
  size_t at = 0;
  bool write = false;
};

// Mode 3 needs an existing file and gives null without one. Mode 4 starts empty, whatever the name
// held before, and is the one mode whose data Close stores. The caller owns the result and gives
// it back through Close.
void* Open(const char* name, int mode) {
  auto it = gFiles.find(name);
  if (mode == 3 && it == gFiles.end()) return nullptr;
  auto* f = new MemFile{name, mode == 4 ? std::string() : (it != gFiles.end() ? it->second : std::string()), 0, mode == 4};
  return f;
}
int Close(void* file) {
  auto* f = static_cast<MemFile*>(file);
  if (f->write) gFiles[f->name] = f->data;
  delete f;
  return 0;
}
// Returns the length of the line without its ending, so 0 is an empty line and only -1 means the
// end. A line longer than the buffer is cut to size - 1 characters and the rest is skipped,
// because the position already stands past the newline; size must therefore be at least 1.
int ReadLine(void* file, char* buffer, int size) {
  auto* f = static_cast<MemFile*>(file);
  if (f->at >= f->data.size()) return -1;
  size_t end = f->data.find('\n', f->at);
  if (end == std::string::npos) end = f->data.size();
  std::string line = f->data.substr(f->at, end - f->at);
  f->at = end + 1;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  line.resize(std::min<size_t>(line.size(), size_t(size) - 1));
  memcpy(buffer, line.c_str(), line.size() + 1);
  return int(line.size());
}
int WriteLine(void* file, const char* text) {
  static_cast<MemFile*>(file)->data += std::string(text) + "\r\n";
  return int(strlen(text));
}

const SSCE_FILE_PORT kPort = {Open, Close, nullptr, nullptr, ReadLine, nullptr, WriteLine, nullptr, nullptr, nullptr,
                              nullptr, nullptr};

class SpellEngine : public ::testing::Test {
 protected:
  // The port must be set before the lexicon is opened, since words.lex exists only in gFiles. The
  // later tests lean on the exact word list: NASA is stored in capitals, and don, well and known
  // are there for the split options.
  void SetUp() override {
    gFiles.clear();
    gFiles["words.lex"] = "#VLEX 1 W\r\nhello\r\nworld\r\nNASA\r\nit\r\ndon\r\nwell\r\nknown\r\n";
    SSCE_SetFilePort(&kPort);
    session_ = SSCE_OpenSession();
    ASSERT_GE(session_, 0);
    ASSERT_GE(SSCE_OpenLex(session_, "words.lex", 0xFFFF), 0);
  }
  int16_t Check(const char* word, uint32_t options = 0) {
    char replacement[65] = {};
    return SSCE_CheckWord(session_, options, word, replacement, 64);
  }
  int16_t session_ = -1;
};

// A word stored in lower case also matches with a capital first letter or all in capitals, but not
// in mixed case. One stored in capitals matches only as it stands.
TEST_F(SpellEngine, WrittenFormsAcceptTheirCapitalisations) {
  const struct {
    const char* word;
    int16_t result;
  } cases[] = {{"hello", 0}, {"Hello", 0}, {"HELLO", 0}, {"hElLo", SSCE_MISSPELLED},
               {"NASA", 0},  {"nasa", SSCE_MISSPELLED}, {"Nasa", SSCE_MISSPELLED}, {"helo", SSCE_MISSPELLED}};
  for (const auto& c : cases) EXPECT_EQ(Check(c.word), c.result) << c.word;
}

// Each word is checked without and with its bit, so the bit alone must make the difference. The
// list has don but no t, so don't passes without its tail being a listed word.
TEST_F(SpellEngine, OptionBitsAcceptWhatTheyName) {
  const struct {
    const char* word;
    uint32_t options;
    int16_t result;
  } cases[] = {
      {"abc123", 0, SSCE_MISSPELLED}, {"abc123", SSCE_IGNORE_MIXED_DIGITS_OPT, 0},
      {"QWERTY", 0, SSCE_MISSPELLED}, {"QWERTY", SSCE_IGNORE_ALL_CAPS_OPT, 0},
      {"don't", 0, SSCE_MISSPELLED},  {"don't", SSCE_SPLIT_CONTRACTED_OPT, 0},
      {"well-known", 0, SSCE_MISSPELLED}, {"well-known", SSCE_SPLIT_HYPHENATED_OPT, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Check(c.word, c.options), c.result) << c.word << " " << c.options;
}

TEST_F(SpellEngine, ChangeListsGiveTheirReplacementInTheWordsCase) {
  // A null file name makes a lexicon without a file behind it.
  const int16_t change = SSCE_CreateLex(session_, nullptr, SSCE_CHANGE_LEX_TYPE, 0x409);
  ASSERT_GE(change, 0);
  ASSERT_EQ(SSCE_AddToLex(session_, change, "teh", "the"), 0);
  char replacement[65] = {};
  // The entry is teh, yet Teh is found and the replacement takes over its capital. Once the list
  // is cleared, words.lex alone decides and the word is misspelled.
  EXPECT_EQ(SSCE_CheckWord(session_, 0, "Teh", replacement, 64), SSCE_AUTO_CHANGE);
  EXPECT_STREQ(replacement, "The");
  ASSERT_EQ(SSCE_ClearLex(session_, change), 0);
  EXPECT_EQ(SSCE_CheckWord(session_, 0, "Teh", replacement, 64), SSCE_MISSPELLED);
}

TEST_F(SpellEngine, SuggestionsAreTheNearestWordsAndFitTheBuffer) {
  char buffer[640] = {};
  int16_t scores[10] = {};
  ASSERT_EQ(SSCE_Suggest(session_, "helo", -1, buffer, sizeof buffer, scores, 10), 0);
  EXPECT_STREQ(buffer, "hello");
  ASSERT_EQ(SSCE_Suggest(session_, "Wrold", -1, buffer, sizeof buffer, scores, 10), 0);
  EXPECT_STREQ(buffer, "World");
  // Hello needs six bytes with its terminator and only four are given. The ones in the buffer make
  // sure that the zero checked below was written by the call.
  char tiny[4] = {1, 1, 1, 1};
  ASSERT_EQ(SSCE_Suggest(session_, "helo", -1, tiny, sizeof tiny, scores, 10), 0);
  EXPECT_EQ(tiny[0], 0);  // nothing fits: an empty list
}

TEST_F(SpellEngine, AddedWordsAreWrittenBackAndFaultsAreCodes) {
  const int16_t user = SSCE_CreateLex(session_, "user.qvt", SSCE_IGNORE_LEX_TYPE, 0x409);
  ASSERT_GE(user, 0);
  ASSERT_EQ(SSCE_AddToLex(session_, user, "zorp", nullptr), 0);
  // The file is complete right after the word is added, with neither the lexicon nor the session
  // closed.
  EXPECT_EQ(gFiles["user.qvt"], "#VLEX 1 W\r\nzorp\r\n");
  EXPECT_EQ(Check("zorp"), 0);
  const int16_t again = SSCE_OpenSession();
  ASSERT_GE(SSCE_OpenLex(again, "user.qvt", 0), 0);
  char r[65] = {};
  EXPECT_EQ(SSCE_CheckWord(again, 0, "zorp", r, 64), 0);
  EXPECT_EQ(SSCE_OpenLex(again, "missing.lex", 0xFFFF), SSCE_FILE_NOT_FOUND_ERR);
  gFiles["bad.lex"] = "hello\r\n";
  EXPECT_EQ(SSCE_OpenLex(again, "bad.lex", 0xFFFF), SSCE_CORRUPT_LEX_ERR);
  gFiles["long.lex"] = "#VLEX 1 W\r\n" + std::string(65, 'a') + "\r\n";
  EXPECT_EQ(SSCE_OpenLex(again, "long.lex", 0xFFFF), SSCE_LEX_FORMAT_ERR);
  // Starts at 1 for user.qvt. The three failed opens above must not have used up a place, or the
  // loop would reach the limit early. The same file may be opened many times in one session.
  int16_t opened = 1;
  while (opened < SSCE_MAX_LEXICONS) {
    ASSERT_GE(SSCE_OpenLex(again, "words.lex", 0xFFFF), 0);
    ++opened;
  }
  EXPECT_EQ(SSCE_OpenLex(again, "words.lex", 0xFFFF), SSCE_TOO_MANY_LEXICONS_ERR);
  EXPECT_EQ(SSCE_AddToLex(again, 1, "x", nullptr), SSCE_READ_ONLY_LEX_ERR);
  EXPECT_EQ(SSCE_CheckWord(999, 0, "x", r, 64), SSCE_BAD_SESSION_ID_ERR);
}

}  // namespace
