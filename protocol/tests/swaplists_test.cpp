// The conversions of every catalogued message, pinned as offsets and widths: the catalogue
// turns exactly these numbers of a record, and the record descriptions
// (protocol/qvp_records.h) it is built from list exactly these, texts included.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <array>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"

namespace {

// Checks the byte-order conversion of catalogued messages in two ways against one table of offsets
// and widths. Pins() builds the table, and Probe() makes a record for one pin with its selector
// written in. The first test converts that record through the Swap functions and compares it with
// Expected(), which reverses the same bytes by hand. The second test expands the conversions built
// from the record descriptions and compares them, sorted, with the pin's fields. Both walk the
// same table, so a new message or variant needs one entry there.
typedef std::array<uint8_t, kQVPRecordSize> Record;

// The values index kFamilies in Describe(), so the order here and the order of that table must
// change together.
enum Family { kRequest, kExtras, kEvent };

// One converted field: width 2 or 4 (a number), or 1 (a text: only the hook applies).
struct Field {
  int32_t at;
  int32_t width;
  // Offset first, then width, gives equal sets of fields one order, so the second test can compare
  // lists that were written in different orders.
  bool operator<(const Field& o) const { return at != o.at ? at < o.at : width < o.width; }
  bool operator==(const Field& o) const { return at == o.at && width == o.width; }
};

std::vector<Field> N16(std::initializer_list<int32_t> at) {
  std::vector<Field> f;
  for (int32_t a : at) f.push_back({a, 2});
  return f;
}
std::vector<Field> N32(std::initializer_list<int32_t> at) {
  std::vector<Field> f;
  for (int32_t a : at) f.push_back({a, 4});
  return f;
}
// Width 1 marks a text. Expected() leaves it alone, so a wrong text offset shows only in the
// second test.
std::vector<Field> Texts(std::initializer_list<int32_t> at) {
  std::vector<Field> f;
  for (int32_t a : at) f.push_back({a, 1});
  return f;
}
// The text inside this block, at x + 10, is not included and the callers add it: Times(6) goes
// with Texts({16}), Times(94) with Texts({104}).
std::vector<Field> Times(int32_t x) {
  std::vector<Field> f = N32({x, x + 4, x + 42, x + 46, x + 50, x + 54});
  f.push_back({x + 8, 2});
  return f;
}
// Info(8) gives 32-bit numbers at 10, 78, 82, 86 and 90, 16-bit ones at 16 to 22 and texts at 24
// and 48. It ends at 90 + 4 = 94, which is where Times(94) begins in event 8 with selector 43.
std::vector<Field> Info(int32_t x) {
  std::vector<Field> f = N32({x + 2, x + 70, x + 74, x + 78, x + 82});
  for (Field g : N16({x + 8, x + 10, x + 12, x + 14})) f.push_back(g);
  for (Field g : Texts({x + 16, x + 40})) f.push_back(g);
  return f;
}
// Joins lists without removing duplicates. A number listed twice would be reversed twice by
// Expected() and so come out unturned.
std::vector<Field> operator+(std::vector<Field> a, const std::vector<Field>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<Field> Shifted(std::vector<Field> f, int32_t by) {
  for (Field& g : f) g.at += by;
  return f;
}

// A selector the conversion reads: a word at `at`, or a byte when `byte` is set.
struct Selector {
  // A negative offset means no selector: Probe() then leaves its pattern alone and Describe()
  // names no value.
  int32_t at = -1;
  uint16_t value = 0;
  bool byte = false;
};

struct Pin {
  QVPEventCode code;
  Family family;
  Selector selector;
  std::vector<Field> fields;
};

// The argument stands for a layout that several types may share: Pins() uses layout 0 for types 1,
// 2, 10, 19 and 24 as well. The offsets are those of events 7, 60 and 62; events 63 and 68 shift
// them by 8.
std::vector<Field> OpenTypeFields(uint8_t type) {
  switch (type) {
    case 0: return N16({8, 10, 12, 14, 16, 18, 24});
    // Bytes 12 to 15 are one 32-bit number here but two 16-bit numbers in layout 0, so taking the
    // wrong layout gives a different byte order.
    case 3: return N16({8, 10, 16, 18, 20, 22, 24}) + N32({12});
    case 11: return N16({10, 12, 18}) + N32({14});
    case 13: return N16({8});
    // Type 6 ends here, which pins that nothing beyond the event's head turns for it.
    default: return {};
  }
}

// The conversions as the catalogue has always made them.
std::vector<Pin> Pins() {
  std::vector<Pin> p;
  auto req = [&](QVPEventCode c, std::vector<Field> f, Selector s = {}) { p.push_back({c, kRequest, s, f}); };
  auto ext = [&](QVPEventCode c, std::vector<Field> f, Selector s = {}) { p.push_back({c, kExtras, s, f}); };
  auto ev = [&](QVPEventCode c, std::vector<Field> f, Selector s = {}) { p.push_back({c, kEvent, s, f}); };

  req(4, Texts({0, 16}) + N16({32, 36}));
  req(7, N16({0, 2, 4}));
  // The selector word at 2 is left out on purpose: converting the request itself must leave it as
  // it is, and the pins of the extra fields for message 9 turn it.
  const std::vector<Field> head9 = N16({0, 4});
  for (uint16_t field : {1, 2}) req(9, head9 + N32({8}) + N16({14, 16, 18, 20}), {2, field});
  req(9, head9 + N16({44}), {2, 3});
  req(9, head9 + Texts({6}), {2, 8});
  for (uint16_t field : {15, 16, 48}) req(9, head9 + N16({6}), {2, field});
  req(9, head9 + N16({6, 8, 10, 12}), {2, 17});
  req(9, head9 + N16({8, 10}) + N32({12}), {2, 18});
  req(9, head9 + N32({6}), {2, 29});
  for (uint16_t field : {6, 1000}) req(9, head9, {2, field});
  req(10, N16({0, 4}));
  for (uint16_t field : {1, 7}) req(11, N16({0, 4}), {2, field});
  for (uint16_t field : {6, 12, 36}) req(11, N16({0, 8}) + N32({4, 10}), {2, field});
  req(11, N16({0}), {2, 5});
  for (QVPEventCode c : {12, 18}) req(c, N16({0}));
  req(13, N16({26, 28, 30, 32, 34, 36, 38, 42, 44, 46, 48}) + Texts({2}));
  for (QVPEventCode c : {15, 16, 17}) req(c, N16({0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}));
  for (QVPEventCode c : {19, 29, 55, 57}) req(c, N16({0, 2}));
  req(20, N16({0, 2}) + N32({4, 8, 12}));
  for (QVPEventCode c : {21, 27}) req(c, N16({0, 2, 4}) + Times(6) + Texts({16}));
  req(22, N16({0, 2, 6}) + N32({8}));
  for (QVPEventCode c : {24, 25, 63}) req(c, N16({0, 2, 4}));
  req(26, N16({0, 2, 4}) + N32({6}));
  for (QVPEventCode c : {30, 59}) req(c, N16({0, 2, 4}) + Texts({10}));
  req(34, N16({0, 2, 4, 6}));
  req(41, Texts({6}));
  req(51, N16({10, 12, 18}) + N32({14}));
  req(52, N16({42, 44, 48}));
  req(56, N16({34}));
  req(58, N16({0, 2}) + Texts({4}));
  for (QVPEventCode c : {61, 68}) req(c, N16({2}));
  for (QVPEventCode c : {64, 65}) {
    req(c, N16({2, 4}), {0, 3, true});
    req(c, N16({2, 4}) + N32({8}), {0, 21, true});
  }
  req(66, N16({0, 2, 8, 14}) + N32({4, 10}));
  for (QVPEventCode c : {1, 5, 14, 33, 35, 39, 50, 53}) req(c, {});

  ext(4, N16({30}));
  for (uint16_t field : {6, 12, 20, 32, 36, 41, 42, 44}) ext(9, N16({2, 10}) + N32({6}), {2, field});
  // Bytes 6 to 9, one 32-bit number for the selector values above, are two 16-bit numbers for
  // these.
  for (uint16_t field : {1000, 1001}) ext(9, N16({2, 6, 8}), {2, field});
  ext(9, N16({2}), {2, 1});
  for (uint16_t field : {12, 13}) ext(10, N16({2, 6}), {2, field});
  ext(10, N16({2}) + N32({8}), {2, 21});
  for (uint16_t field : {1, 6, 1000}) ext(10, N16({2, 10}) + N32({6}), {2, field});
  ext(11, N16({2}));
  ext(50, N16({29}));
  // The selector at 0 is itself one of the numbers to turn, so a conversion has to read it before
  // reversing it.
  ext(53, N16({0}), {0, 4});
  ext(53, N16({0, 2, 4}), {0, 5});
  ext(68, N16({0}));
  for (QVPEventCode c : {7, 13, 22, 66}) ext(c, {});

  ev(4, N16({0, 2, 4, 18, 20, 22, 32}) + N32({6, 10, 14, 34, 38, 42}) + Texts({46}));
  ev(5, N16({0}) + N32({2, 6, 10}));
  for (QVPEventCode c : {7, 60, 62}) {
    for (uint8_t type : {0, 1, 2, 10, 19, 24}) ev(c, N16({0, 4, 6, 34}) + N32({30}) + OpenTypeFields(0), {2, type, true});
    for (uint8_t type : {3, 4, 5, 12, 16, 17, 22, 29, 31, 32})
      ev(c, N16({0, 4, 6, 34}) + N32({30}) + OpenTypeFields(3), {2, type, true});
    for (uint8_t type : {11, 13, 6}) ev(c, N16({0, 4, 6, 34}) + N32({30}) + OpenTypeFields(type), {2, type, true});
  }
  for (QVPEventCode c : {63, 68}) {
    // These events carry the layout of event 7 moved on by 8 bytes behind numbers at 0, 2, 4 and
    // 6: its 0, 4, 6, 34 and 30 become 8, 12, 14, 42 and 38, and its type byte moves from 2 to 10.
    const std::vector<Field> head = N16({0, 2, 4, 6, 8, 12, 14, 42}) + N32({38});
    ev(c, head + Shifted(OpenTypeFields(0), 8), {10, 24, true});
    ev(c, head + Shifted(OpenTypeFields(3), 8), {10, 4, true});
    for (uint8_t type : {11, 13, 6}) ev(c, head + Shifted(OpenTypeFields(type), 8), {10, type, true});
  }
  const std::vector<Field> data = N16({0, 4});
  const std::vector<Field> item = N32({10}) + N16({16, 18, 20, 22});
  ev(8, data + item, {2, 1});
  ev(8, data + N32({8}) + N16({12, 14}), {2, 3});
  for (uint16_t sub : {4, 5, 14, 34}) ev(8, data + N16({8}), {2, sub});
  ev(8, data + N32({64, 68}) + Texts({24}) + item, {2, 7});
  ev(8, data + N32({10}), {2, 11});
  for (uint16_t sub : {19, 29, 30}) ev(8, data + N32({34}) + Texts({10}), {2, sub});
  ev(8, data + N32({10}) + Texts({14}), {2, 21});
  ev(8, data + N16({8, 10}) + Texts({12}), {2, 22});
  ev(8, data + Texts({8}), {2, 23});
  ev(8, data + Texts({8, 32}), {2, 25});
  ev(8, data + N16({10, 12}), {2, 26});
  ev(8, data + Info(8), {2, 27});
  ev(8, data + Texts({14, 43, 64, 86}) + N32({10}), {2, 33});
  ev(8, data + Info(8) + Times(94) + Texts({104}), {2, 43});
  ev(8, data + N16({8}) + N32({10}), {2, 45});
  for (uint16_t sub : {6, 20, 24, 1000}) ev(8, data, {2, sub});
  for (QVPEventCode c : {9, 10, 11, 15, 16, 17, 24, 25, 26}) ev(c, N16({0, 2, 4}));
  ev(12, N16({0, 2}));
  ev(13, N16({0, 2, 4, 6}));
  ev(19, N16({0, 2, 4}) + N32({6, 10, 14}));
  for (QVPEventCode c : {21, 27}) ev(c, N16({0, 2, 4}) + N32({6}));
  ev(22, N16({0, 2}) + Times(8) + Texts({18}));
  for (QVPEventCode c : {30, 59}) ev(c, N16({0, 2}) + Texts({9}));
  ev(38, N16({0, 4}));
  ev(39, Texts({0}));
  ev(41, N16({0, 2}) + N32({6, 10, 14, 18}));
  ev(50, N16({0}));
  ev(51, N16({0, 10, 12, 14, 20}) + N32({16}));
  ev(54, N16({0, 2, 36, 38, 40, 42, 98}) + N32({30}));
  for (QVPEventCode c : {0, 6, 14, 18, 20, 23, 33, 34, 53, 65, 66}) ev(c, N16({0}));
  return p;
}

// A record of distinct bytes with the pin's selector in place.
Record Probe(const Pin& pin) {
  Record r;
  // The step of 7 is odd, so the pattern repeats only after 256 bytes and neighbouring bytes
  // differ. A number left unturned, or turned by mistake, therefore changes the record.
  for (int32_t i = 0; i < kQVPRecordSize; ++i) r[i] = static_cast<uint8_t>(i * 7 + 3);
  if (pin.selector.at >= 0) {
    if (pin.selector.byte) {
      r[pin.selector.at] = static_cast<uint8_t>(pin.selector.value);
    } else {
      QVPPutHost16(r.data(), pin.selector.at, pin.selector.value);
    }
  }
  return r;
}

// What converting the pinned numbers does to the probe: each big-endian on a little-endian
// host, nothing on a big-endian one.
Record Expected(const Pin& pin) {
  Record r = Probe(pin);
  if constexpr (std::endian::native == std::endian::little) {
    // With the plain pattern, a 32-bit number at 0 goes from 03 0A 11 18 to 18 11 0A 03. Texts
    // have width 1 and are skipped.
    for (const Field& f : pin.fields)
      if (f.width > 1) std::reverse(r.begin() + f.at, r.begin() + f.at + f.width);
  }
  return r;
}

std::string Describe(const Pin& pin) {
  static const char* const kFamilies[] = {"request", "request extras", "event"};
  std::string s = std::string(kFamilies[pin.family]) + " " + std::to_string(pin.code);
  if (pin.selector.at >= 0) s += " selector " + std::to_string(pin.selector.value);
  return s;
}

TEST(SwapLists, TheCatalogueConvertsThePinnedNumbers) {
  for (const Pin& pin : Pins()) {
    SCOPED_TRACE(Describe(pin));
    Record r = Probe(pin);
    switch (pin.family) {
      case kRequest: SwapRequestFields(r.data(), pin.code); break;
      case kExtras: SwapRequestExtras(r.data(), pin.code, kQVPWriting); break;
      case kEvent: SwapMessageFields(r.data(), pin.code); break;
    }
    EXPECT_TRUE(r == Expected(pin));
  }
}

TEST(SwapLists, EachRecordListsThePinnedFieldsAndTexts) {
  for (const Pin& pin : Pins()) {
    SCOPED_TRACE(Describe(pin));
    Record r = Probe(pin);
    QVPConversions built;
    switch (pin.family) {
      case kRequest: built = QVPRequestConversions(pin.code, r.data()); break;
      case kExtras: built = QVPRequestExtraConversions(pin.code, r.data()); break;
      case kEvent: built = QVPEventConversions(pin.code, r.data()); break;
    }
    QVPConvField fields[64];
    const size_t n = QVPExpandConversions(built, fields, std::size(fields));
    // Checked before the loop below reads the array, so a list longer than its 64 places ends the
    // test instead of being read past the end.
    ASSERT_LE(n, std::size(fields));
    std::vector<Field> got;
    for (size_t i = 0; i < n; ++i)
      got.push_back({fields[i].at, fields[i].conv == QVPConv::k16 ? 2 : fields[i].conv == QVPConv::k32 ? 4 : 1});
    // The extra fields' selector is the record's too: read first, written last.
    if (pin.family == kExtras && QVPRequestExtraSelector(pin.code) >= 0) got.push_back({QVPRequestExtraSelector(pin.code), 2});
    std::vector<Field> want = pin.fields;
    // Sorting removes differences of order only; a field that is missing or listed twice still
    // makes the vectors unequal.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(got == want);
  }
}

}  // namespace
