// A directory of 20,000 generated people: lookups by user id, by whole name, by one word of
// a name (in any case, also the later word of a several-word last name), and the same
// answers after a rebuild.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/directory/odfind.h"
#include "server/directory/odindex.h"
#include "server/directory/odmaint.h"
#include "server/directory/odrebuild.h"
#include "server/directory/tests/dirtest.h"

namespace {

using dirtest::P;
using dirtest::Person;
using dirtest::Text;

constexpr int kPeople = 20000;
constexpr int kSurnames = 100;  // each shared by kPeople / kSurnames people

std::string Letters(int n) {
  return std::string{static_cast<char>('A' + n / 26 % 26), static_cast<char>('a' + n % 26)};
}
// Every 20th surname has two words in front: "van der SurAa".
std::string Surname(int k) { return (k % 20 == 0 ? "van der " : "") + ("Sur" + Letters(k)); }
std::string FirstName(int j) { return "Fi" + Letters(j); }
CR PersonNumber(int i) {
  return Person(FirstName(i / kSurnames), Surname(i % kSurnames), "user" + std::to_string(i));
}

class LargeDirectory : public dirtest::PostOfficeTest {
 protected:
  void SetUp() override {
    PostOfficeTest::SetUp();
    ASSERT_EQ(ODCreateDirectory("C:\\PO", "OrgDir", 1252), 0);
    ASSERT_EQ(ODOpenDirectory("C:\\PO\\OrgDir"), 0);
    // Entered in runs, each followed by a balanced rebuild that spreads the pages out, as an
    // administrator's growing directory would be kept.
    for (int i = 0; i < kPeople; ++i) {
      CR r = PersonNumber(i);
      ASSERT_EQ(ODIndexCR(&r, static_cast<uint32_t>(100000 + i)), 0) << i;
      if (i + 1 == 4000 || i + 1 == 10000) {
        ODCloseDirectory();
        ASSERT_EQ(ODRebuild("C:\\PO", true, 1252), 0);
        ASSERT_EQ(ODOpenDirectory("C:\\PO\\OrgDir"), 0);
      }
    }
  }
  // The client ids a name search returns.
  std::vector<uint32_t> ByName(const std::string& name) {
    RetrievalState st;
    CR out;
    int32_t count = 0;
    std::vector<uint32_t> ids;
    EXPECT_EQ(ODFindByName(P(name).data(), &count, &out, &st, 0x40), 0);
    while (count > 0) {
      ids.push_back(out.cid());
      if (count == 1) break;
      EXPECT_EQ(ODFindEntry(&st, &count, &out), 0);
    }
    ODEndRetrieval(&st);
    return ids;
  }
  void ExpectLookups() {
    for (int i : {0, 1, 777, 12345, kPeople - 1}) {
      int32_t count = 0;
      CR out;
      ASSERT_EQ(ODFindByUserID(P("USER" + std::to_string(i)).data(), &count, &out), 0);
      ASSERT_EQ(count, 1) << i;
      EXPECT_EQ(out.cid(), static_cast<uint32_t>(100000 + i));
      EXPECT_EQ(Text(out.lastName()), Surname(i % kSurnames));
      // The whole name names one person.
      EXPECT_EQ(ByName(FirstName(i / kSurnames) + " " + Surname(i % kSurnames)),
                std::vector<uint32_t>{static_cast<uint32_t>(100000 + i)})
          << i;
    }
    int32_t count = 0;
    CR out;
    ASSERT_EQ(ODFindByUserID(P("user20000").data(), &count, &out), 0);
    EXPECT_EQ(count, 0);

    // One word: everyone of that surname, whatever its case; the last word of "van der ..."
    // finds the people whose last name ends with it.
    struct Case {
      std::string word;
      int k;
    } cases[] = {{"SurBc", 28}, {"surbc", 28}, {"SURAH", 7}, {"SurAu", 20}, {"van der SurAu", 20}};
    for (const Case& c : cases) {
      const std::vector<uint32_t> ids = ByName(c.word);
      ASSERT_EQ(ids.size(), static_cast<size_t>(kPeople / kSurnames)) << c.word;
      for (uint32_t id : ids) ASSERT_EQ((id - 100000) % kSurnames, static_cast<uint32_t>(c.k)) << c.word;
    }
    EXPECT_TRUE(ByName("Nobody").empty());
    EXPECT_TRUE(ByName("FiAa SurBc").size() == 1);
  }
};

TEST_F(LargeDirectory, AnswersTheLookupsAndSurvivesARebuild) {
  ExpectLookups();
  ODCloseDirectory();
  ASSERT_EQ(ODRebuildDirectory("C:\\PO", 1252), 0);
  ASSERT_EQ(ODOpenDirectory("C:\\PO\\OrgDir"), 0);
  ExpectLookups();
  // Every entry came through, once.
  RetrievalState all;
  CR out;
  int32_t count = 0;
  ASSERT_EQ(ODFindByCIDTemplate(&count, &out, &all), 0);
  int entries = 0;
  while (count > 0) {
    ++entries;
    if (count == 1) break;
    ASSERT_EQ(ODFindEntry(&all, &count, &out), 0);
  }
  ODEndRetrieval(&all);
  EXPECT_EQ(entries, kPeople);
}

}  // namespace
