// The search filter applied to item records: operators and negation, every field test, and
// ids that have no test.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/service/itemscan.h"
#include "server/service/tests/listing_fixture.h"
#include "server/store/format/objformat.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"

namespace {

using vell::testing::ListItem;

// Filter fields as a client sends them (big-endian): id, value length, data type, value.
class Filter {
 public:
  // An operator's value is two zero bytes, so its effect comes from its place: NOT goes before the
  // test it negates, OR between two tests.
  Filter& Op(uint16_t id) { return Put(id, 6, {0, 0}); }
  Filter& Long(uint16_t id, uint32_t v) {
    return Put(id, 14, {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v)});
  }
  Filter& Short(uint16_t id, int16_t v) {
    // The cast to unsigned comes before the shift so that a negative value is split by its bit
    // pattern: -1 goes out as FF FF.
    return Put(id, 6, {static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8), static_cast<uint8_t>(v)});
  }
  Filter& Text(uint16_t id, const std::string& t) {
    // The text travels with one count byte in front, so it may hold at most 255 bytes; "ANN"
    // becomes 03 41 4E 4E.
    std::vector<uint8_t> d{static_cast<uint8_t>(t.size())};
    d.insert(d.end(), t.begin(), t.end());
    return Put(id, 0, d);
  }
  const std::vector<uint8_t>& bytes() const { return f_; }

 private:
  Filter& Put(uint16_t id, uint16_t type, const std::vector<uint8_t>& data) {
    // The length covers the type word and the value, but not the id or the length itself.
    // Long(1032, 11) has 2 + 4 = 6 and gives 04 08 00 06 00 0E 00 00 00 0B.
    const uint16_t n = static_cast<uint16_t>(2 + data.size());
    for (uint16_t v : {id, n, type}) {
      f_.push_back(static_cast<uint8_t>(v >> 8));
      f_.push_back(static_cast<uint8_t>(v));
    }
    f_.insert(f_.end(), data.begin(), data.end());
    return *this;
  }
  std::vector<uint8_t> f_;
};

// A multiple of 86400, so it is the first second of a day: 1728000000. The date cases rely on this
// to reach the day's edges by adding or subtracting seconds.
constexpr uint32_t kDay = 20000 * 86400u;

ItemRec Item(const std::string& name, const std::string& subject, uint32_t modified, int16_t sizeK, uint16_t flags,
             uint32_t uid, int16_t slot) {
  ItemRec i = ListItem(kObjMessage, name, 5, "F", flags, uid);
  const std::string s = vell::testing::PStrOf(subject);
  i.SetPStr(ItemRec::kSubject, ItemRec::kSubjectField, reinterpret_cast<const unsigned char*>(s.data()));
  i.SetU32(ItemRec::kModified, modified);
  i.SetI16(ItemRec::kSizeK, sizeK);
  i.SetI16(ItemRec::kFlagSlot, slot);
  return i;
}

bool Matches(const Filter& f, const ItemRec& item) {
  InitTypeFlags();
  OCB c;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
  // bool. An empty filter arrives here with length 0 and must be accepted too.
  EXPECT_EQ(SetSearchFilter(&c, f.bytes().data(), static_cast<uint32_t>(f.bytes().size())), 0);
  const bool m = SearchFilter(nullptr, &c, item);
  // The filter leaves its storage in extra, and it is released once the match is known, since the
  // match may still read it.
  if (c.extra != nullptr) ReleaseQVPtr(c.extra);
  c.extra = nullptr;
  return m;
}

TEST(SearchFilter, OperatorsCombineTestsInOrder) {
  const ItemRec anne = Item("Anne", "Budget report", kDay, 1, 0, 10, 1);
  const ItemRec bob = Item("Bob", "Holiday", kDay, 1, 0, 11, 2);
  // Both helpers append to the filter they are given and return it, so b(a(f)) writes A first and
  // then B.
  auto a = [](Filter& f) -> Filter& { return f.Text(1033, "ANN"); };    // name contains, folded
  auto b = [](Filter& f) -> Filter& { return f.Text(1020, "report"); };  // subject contains
  struct Case {
    const char* what;
    Filter f;
    bool anne, bob;
  };
  // Tests in a row must all hold. Anne decides "(NOT A) OR uid 10": NOT A fails for her but uid 10
  // holds, while a NOT over the whole OR would reject her. In "OR binds to one test" Bob passes A
  // OR uid 11, then fails the separate test for uid 10.
  std::vector<Case> cases;
  { Filter f; b(a(f)); cases.push_back({"A, B", f, true, false}); }
  { Filter f; a(f).Op(1014).Long(1032, 11); cases.push_back({"A OR uid 11", f, true, true}); }
  { Filter f; f.Op(1015); a(f).Op(1014).Long(1032, 10); cases.push_back({"(NOT A) OR uid 10", f, true, true}); }
  { Filter f; f.Op(1015); a(f); cases.push_back({"NOT A", f, false, true}); }
  { Filter f; a(f).Op(1014); cases.push_back({"A, OR at the end", f, true, false}); }
  { Filter f; a(f).Op(1015); cases.push_back({"A, NOT at the end", f, true, false}); }
  { Filter f; a(f).Op(1014).Long(1032, 11).Long(1032, 10); cases.push_back({"OR binds to one test", f, true, false}); }
  { Filter f; f.Long(1099, 1).Long(1025, 1).Long(1012, 1); cases.push_back({"ids without a test", f, true, true}); }
  { Filter f; cases.push_back({"empty", f, true, true}); }
  for (const Case& c : cases) {
    EXPECT_EQ(Matches(c.f, anne), c.anne) << c.what;
    EXPECT_EQ(Matches(c.f, bob), c.bob) << c.what;
  }
}

TEST(SearchFilter, FieldTests) {
  struct Case {
    const char* what;
    Filter f;
    ItemRec item;
    bool match;
  };
  const auto at = [](uint32_t modified) { return Item("N", "S", modified, 1, 0, 1, 1); };
  const auto sized = [](int16_t k) { return Item("N", "S", kDay, k, 0, 1, 1); };
  std::vector<Case> cases;
  auto add = [&](const char* what, const Filter& f, const ItemRec& item, bool match) {
    // The filter is copied here because the calls below pass a temporary, which is gone when their
    // statement ends.
    cases.push_back({what, f, item, match});
  };
  add("on the day 0 is no test", Filter().Long(1023, 0), at(5), true);
  add("on the day: its start", Filter().Long(1023, kDay), at(kDay), true);
  add("on the day: its last second", Filter().Long(1023, kDay), at(kDay + 86399), true);
  add("on the day: the next day", Filter().Long(1023, kDay), at(kDay + 86400), false);
  add("on the day: the day before", Filter().Long(1023, kDay), at(kDay - 1), false);
  add("before", Filter().Long(1022, kDay), at(kDay - 1), true);
  add("before: not the same second", Filter().Long(1022, kDay), at(kDay), false);
  add("after", Filter().Long(1024, kDay), at(kDay + 1), true);
  // Read as signed, 0x90000000 would be negative and so come before 1.
  add("after: dates are unsigned", Filter().Long(1024, 1), at(0x90000000u), true);
  // The record holds kilobytes and the operand bytes, so sized(1) compares as 1024. At exactly
  // 1024 neither the larger nor the smaller test matches.
  add("1 KB is larger than 1023 bytes", Filter().Long(1029, 1023), sized(1), true);
  add("1 KB is not larger than 1024 bytes", Filter().Long(1029, 1024), sized(1), false);
  add("1 KB is not smaller than 1024 bytes", Filter().Long(1030, 1024), sized(1), false);
  add("1 KB is smaller than 1025 bytes", Filter().Long(1030, 1025), sized(1), true);
  // Read as unsigned, the operand would be 65535, and 1024 would count as smaller.
  add("a 16-bit operand is signed", Filter().Short(1030, -1), sized(1), false);
  add("slot equals, sign-extended", Filter().Short(1031, -1), Item("N", "S", kDay, 1, 0, 1, -1), true);
  add("slot differs", Filter().Short(1031, 2), Item("N", "S", kDay, 1, 0, 1, 3), false);
  add("unique id", Filter().Long(1032, 0x12345678), Item("N", "S", kDay, 1, 0, 0x12345678, 1), true);
  add("status 0x40", Filter().Short(1028, 0x40), Item("N", "S", kDay, 1, 0x0040, 1, 1), true);
  add("status 0x40 missing", Filter().Short(1028, 0x40), Item("N", "S", kDay, 1, 0, 1, 1), false);
  // The operand is not simply a mask on the item's flags: 0x20 also needs flag 0x08, so 0x0020
  // fails and 0x0028 matches.
  add("status 0x20 needs both bits", Filter().Short(1028, 0x20), Item("N", "S", kDay, 1, 0x0020, 1, 1), false);
  add("status 0x20", Filter().Short(1028, 0x20), Item("N", "S", kDay, 1, 0x0028, 1, 1), true);
  add("status 0x80: the item's own unread mark", Filter().Short(1028, 0x80), Item("N", "S", kDay, 1, 0x0080, 1, 1),
      true);
  add("status 0x80: read", Filter().Short(1028, 0x80), Item("N", "S", kDay, 1, 0, 1, 1), false);
  add("subject contains is folded both ways", Filter().Text(1020, "BuDg"), Item("N", "BUDGET", kDay, 1, 0, 1, 1),
      true);
  // The value is not absent here: it is a single count byte of 0.
  add("name contains: an empty text matches", Filter().Text(1033, ""), Item("N", "S", kDay, 1, 0, 1, 1), true);
  for (const Case& c : cases) EXPECT_EQ(Matches(c.f, c.item), c.match) << c.what;
}

}  // namespace
