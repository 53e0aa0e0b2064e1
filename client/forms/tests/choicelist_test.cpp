// Choice lists: entry values (given, counted on, separators counting), labels found without
// regard to case, the 255-character entry limit, values past 32 bits, and names of
// templates kept to one label.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/forms/choicelist.h"
#include "runtime/klstring.h"

namespace {

struct Entry {
  std::string label;
  int32_t value;
};

std::vector<Entry> Walk(const std::string& text) {
  std::vector<Entry> out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  KLStr255 label;
  int32_t value = -1;
  while (NextChoiceEntry(&p, end, label, &value)) out.push_back({KLPStrToString(label), value});
  return out;
}

std::string Show(const std::vector<Entry>& entries) {
  std::string s;
  for (const Entry& e : entries) s += "[" + e.label + "]" + std::to_string(e.value) + " ";
  return s;
}

TEST(ChoiceListTest, EntriesTakeTheirValuesByTheListRules) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"Low;Medium;High=10;Top", "[Low]0 [Medium]1 [High]10 [Top]11 "},
      {"A;-;B", "[A]0 [-]1 [B]2 "},
      {"A;;B", "[A]0 []1 [B]2 "},            // an empty entry between two ';' counts
      {"A;B;", "[A]0 [B]1 "},                // an empty part after the last ';' ends the list
      {"A;=7", "[A]0 "},                     // so does an unnamed last entry
      {"X=1-0;Y=12abc;Z= 3 4", "[X]-10 [Y]12 [Z]34 "},
      {"Big=99999999999;Next", "[Big]2147483647 [Next]-2147483648 "},
      {"Low=-99999999999", "[Low]-2147483648 "},
      {"a b=c=5;", "[a b]0 "},               // the label ends at the first '='; the value stops at 'c'
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(Walk(c.text)), c.want) << c.text;
}

TEST(ChoiceListTest, AnEntryPast255CharactersIsCutWithAnEmptyLabel) {
  const std::string longEntry(300, 'x');
  const std::vector<Entry> entries = Walk("A;" + longEntry + "=9;B");
  ASSERT_EQ(entries.size(), 4u) << Show(entries);
  EXPECT_EQ(entries[0].label, "A");
  EXPECT_EQ(entries[1].label, "");        // the first 255 characters
  EXPECT_EQ(entries[1].value, 1);
  EXPECT_EQ(entries[2].label, std::string(45, 'x'));  // the rest, with its value
  EXPECT_EQ(entries[2].value, 9);
  EXPECT_EQ(entries[3].label, "B");
  EXPECT_EQ(entries[3].value, 10);
  // An entry of exactly 255 characters is whole.
  EXPECT_EQ(Walk(std::string(255, 'y') + ";C").size(), 2u);
}

TEST(ChoiceListTest, LookupsSkipSeparatorsAndIgnoreCase) {
  const std::string list = "Low;-;Medium;High=10";
  int32_t value = 0, position = -1;
  ASSERT_EQ(ChoiceValueAt(1, list.data(), list.size(), &value), 1);  // the second shown item
  EXPECT_EQ(value, 2);
  EXPECT_EQ(ChoiceValueAt(3, list.data(), list.size(), &value), 0);
  EXPECT_EQ(CountChoices(list.data(), list.size()), 3);

  KLStr255 label;
  ASSERT_EQ(FindChoiceByValue(10, list.data(), list.size(), label, &position), 1);
  EXPECT_EQ(KLPStrToString(label), "High");
  EXPECT_EQ(position, 3);
  EXPECT_EQ(FindChoiceByValue(5, list.data(), list.size(), label, &position), 0);

  KLStr255 typed;
  KLPStrSet(typed, "medium");
  ASSERT_EQ(FindChoiceByLabel(list.data(), list.size(), typed, &position, &value), 1);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(value, 2);
  KLPStrSet(typed, "Med");
  EXPECT_EQ(FindChoiceByLabel(list.data(), list.size(), typed, &position, &value), 0);
  EXPECT_EQ(FindChoiceByLabel(nullptr, 0, typed, &position, &value), 0);
}

// A server's list comes as a pop-up list text in a fixed-size field: the count word (in
// either byte order) and the padding go; a program's own list stays whole.
TEST(ChoiceListTest, AServersCountedListGivesItsTextAlone) {
  using std::string_view;
  const struct {
    string_view wire, text;
  } cases[] = {
      {string_view("\x0E\x00" "Main=3; -=0;\0\0\0\0", 20), "Main=3; -=0;"},
      {string_view("\x00\x0E" "Main=3; -=0;\0", 15), "Main=3; -=0;"},
      {string_view("\x00\x00\x00\x00", 4), ""},
      {"Low;Medium;High=10", "Low;Medium;High=10"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChoiceListText(c.wire.data(), c.wire.size()), c.text) << c.text;
    const string_view text = ChoiceListText(c.wire.data(), c.wire.size());
    if (!text.empty()) {
      EXPECT_EQ(CountChoices(text.data(), uint32_t(text.size())), c.text == "Main=3; -=0;" ? 2 : 3);
    }
  }
}

TEST(ChoiceListTest, TemplateNamesStayOneLabelOfOneEntry) {
  std::string list;
  AppendNamedIdChoice(&list, "Plain", 128);
  AppendNamedIdChoice(&list, "Tax=Due;Paid", 129);
  AppendNamedIdChoice(&list, std::string(300, 'n'), 130);
  EXPECT_EQ(list.substr(0, 33), "Plain (128)=128;Tax-Due,Paid (129");
  const std::vector<Entry> entries = Walk(list);
  ASSERT_EQ(entries.size(), 3u) << Show(entries);
  EXPECT_EQ(entries[1].label, "Tax-Due,Paid (129)");
  EXPECT_EQ(entries[1].value, 129);
  EXPECT_EQ(entries[2].value, 130);
  EXPECT_EQ(entries[2].label.size() + std::string("=130").size(), 255u);
}

}  // namespace
