// docs/deskserver.md is the operator's page: every command-line option deskserver's --help
// lists and every INI key the server reads by name must be described there, so the page stays
// true as settings are added.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Page() { return ReadAll(fs::path(VELL_SOURCE_ROOT) / "docs" / "deskserver.md"); }

bool Word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The quoted word starting at `at` (which must be a '"'), or "" when there is none.
std::string QuotedAt(const std::string& text, size_t at) {
  if (at >= text.size() || text[at] != '"') return {};
  size_t end = at + 1;
  while (end < text.size() && Word(text[end])) ++end;
  if (end >= text.size() || text[end] != '"' || end == at + 1) return {};
  return text.substr(at + 1, end - at - 1);
}

size_t SkipSpace(const std::string& text, size_t at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

// Keys read as (section, "KEY") where section is one of the server's INI sections, and keys
// handed by name to the readers that add a section of their own.
void KeysIn(const std::string& text, std::set<std::string>* keys) {
  static const char* const kSections[] = {"\"ZUDarid\"", "\"Parameters\"", "\"Debug\"", "\"Console\"", "kSection"};
  for (const char* section : kSections) {
    const std::string s = section;
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) {
      size_t next = SkipSpace(text, at + s.size());
      if (next >= text.size() || text[next] != ',') continue;
      const std::string key = QuotedAt(text, SkipSpace(text, next + 1));
      if (!key.empty()) keys->insert(key);
    }
  }
  for (const std::string reader : {"readSleep(", "NonNegative("}) {
    for (size_t at = text.find(reader); at != std::string::npos; at = text.find(reader, at + 1)) {
      const std::string key = QuotedAt(text, at + reader.size());
      if (!key.empty()) keys->insert(key);
    }
  }
}

TEST(OperatorsPage, DescribesEveryIniKeyTheServerReads) {
  std::set<std::string> keys;
  for (const char* folder : {"server", "runtime", "apps/deskserver"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(VELL_SOURCE_ROOT) / folder)) {
      const std::string path = entry.path().generic_string();
      if (!entry.is_regular_file() || path.find("/tests/") != std::string::npos) continue;
      if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
      const std::string text = ReadAll(entry.path());
      if (text.find("Profile") == std::string::npos && text.find("kSection") == std::string::npos &&
          text.find("GetServerIniInt") == std::string::npos)
        continue;
      KeysIn(text, &keys);
    }
  }
  // The scan must see the settings everyone knows, or it sees nothing.
  for (const char* known : {"TCPPORT", "NETSESSIONS", "SELFREGISTER", "DropOut", "MinStack", "Sleep"})
    EXPECT_TRUE(keys.count(known)) << known << " was not found by the scan";
  const std::string page = Page();
  for (const std::string& key : keys)
    EXPECT_NE(page.find("`" + key + "`"), std::string::npos) << "docs/deskserver.md does not describe " << key;
}

TEST(OperatorsPage, DescribesEveryCommandLineOption) {
  FILE* help = popen(DESKSERVER_PATH " --help", "r");
  ASSERT_NE(help, nullptr);
  std::string text;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, help)) > 0;) text.append(buffer, n);
  ASSERT_EQ(pclose(help), 0);
  std::set<std::string> options;
  for (size_t at = text.find("\n  -"); at != std::string::npos; at = text.find("\n  -", at + 1)) {
    size_t begin = at + 3;
    size_t end = begin;
    while (end < text.size() && (Word(text[end]) || text[end] == '-')) ++end;
    options.insert(text.substr(begin, end - begin));
    // "-h, --help": the second spelling on the same line.
    if (text.compare(end, 2, ", ") == 0) {
      size_t second = end + 2;
      size_t stop = second;
      while (stop < text.size() && (Word(text[stop]) || text[stop] == '-')) ++stop;
      options.insert(text.substr(second, stop - second));
    }
  }
  EXPECT_GE(options.size(), 5u) << text;
  const std::string page = Page();
  for (const std::string& option : options)
    EXPECT_NE(page.find("`" + option), std::string::npos) << "docs/deskserver.md does not describe " << option;
}

}  // namespace
