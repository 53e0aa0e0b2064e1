// List item records: building from received bytes, field access, orders and counts.
#include "client/lists/mlitem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "client/lists/tests/item_record.h"
#include "runtime/klcodepage.h"
#include "runtime/klstring.h"
#include "testing/console_capture.h"
#include "../../../runtime/tests/klres_fixture.h"

namespace {

using lists_test::ItemRecord;
using lists_test::MakeItem;

std::string PStr(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// The call's result is dropped: s starts uninitialised, and a missing field must still leave an
// empty string in it, which the tests below compare with "".
std::string FieldText(const MLItem& item, uint16_t id) {
  unsigned char s[256];
  (void)GetMLItemPString(&item, id, s);
  return PStr(s);
}

TEST(MLItemBuild, TakesInformationBlockAndFields) {
  // The date lies above 2147483647, so a signed reading would show up. The last value is the size
  // word: -3 means 3 MB and is kept in sizeBytes as 3145728.
  MLItemInfo info{4, -3, 3000000000u, 0x88, 0x21, 10, 20, 555, -3};
  ItemRecord r;
  r.Info(info).Str(kMLFieldName, "Budget").Str(kMLFieldSubject, "Re: Q3").Long(kMLFieldSysID, 77);
  const auto bytes = r.Build(12, 5);
  MLItem item;
  InitMLItem(&item);
  // Building into an item that was in use clears the two icon flags and keeps kMLFlagInProgress,
  // so that mark survives when a record is received again.
  item.clientFlags = kMLFlagIconResolved | kMLFlagIconTitleSubject | kMLFlagInProgress;
  ASSERT_TRUE(MakeMLItemFromFormData(&item, bytes.data(), bytes.size(), 1252, 160, false, false));
  // The unary plus hands EXPECT_EQ a value instead of a reference to the member, and widens
  // byte-sized members so that a failure prints them as numbers.
  EXPECT_EQ(+item.containerRef, 5);
  EXPECT_EQ(+item.index, 12);
  EXPECT_EQ(+item.codePage, 1252);
  EXPECT_EQ(+item.capacity, 160);
  EXPECT_EQ(+item.clientFlags, kMLFlagInProgress);
  EXPECT_EQ(+item.info.kind, 4);
  EXPECT_EQ(+item.info.subtype, -3);
  EXPECT_EQ(+item.info.date, 3000000000u);
  EXPECT_EQ(+item.info.flagsA, 0x88);
  EXPECT_EQ(+item.info.flagsB, 0x21);
  EXPECT_EQ(+item.info.posV, 10);
  EXPECT_EQ(+item.info.posH, 20);
  EXPECT_EQ(+item.info.iconId, 555);
  EXPECT_EQ(+item.sizeBytes, 3145728u);
  EXPECT_EQ(FieldText(item, kMLFieldName), "Budget");
  EXPECT_EQ(FieldText(item, kMLFieldSubject), "Re: Q3");
  EXPECT_EQ(GetMLItemLong(&item, kMLFieldSysID), 77);
  // used counts the fields after the information block; the block itself is kept apart in info and
  // adds nothing.
  EXPECT_EQ(static_cast<size_t>(item.used), r.fields().size());
}

// The sign of the word picks the unit: 5 is 5 * 1024 = 5120 bytes, and -3 is 3 * 1048576 = 3145728
// bytes.
TEST(MLItemBuild, SizeWords) {
  EXPECT_EQ(MLSizeWordToBytes(-3), 3145728u);
  EXPECT_EQ(MLSizeWordToBytes(5), 5120u);
  EXPECT_EQ(MLSizeWordToBytes(0), 0u);
  EXPECT_EQ(MLSizeWordToBytes(-32768), 32768u * 1048576u);
}

// Records that must be refused: the first field is not the information block, or the
// bytes received end before it does.
TEST(MLItemBuild, RefusesRecordsWithoutInformationBlock) {
  ItemRecord r;
  r.Str(kMLFieldName, "x");
  const auto good = r.Build(1);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // Each case changes one byte in its own copy of the good record. Id and length are two bytes
  // each, high byte first, so offsets 1 and 3 are their low bytes.
  auto patched = [&](size_t at, uint8_t v) {
    auto b = good;
    b[at] = v;
    return b;
  };
  cases.push_back({"first field id 3", patched(mlformat::kRecFirstField + 1, 3)});
  cases.push_back({"first field length 17", patched(mlformat::kRecFirstField + 3, 17)});
  // The third argument of Build replaces the area length. 21 and 0 leave too little room for the
  // information block's field, even though its bytes are present.
  cases.push_back({"area length 21", r.Build(1, 7, 21)});
  cases.push_back({"area length 0", r.Build(1, 7, 0)});
  cases.push_back({"cut inside the block", std::vector<uint8_t>(good.begin(), good.begin() + 25)});
  cases.push_back({"only the header", std::vector<uint8_t>(good.begin(), good.begin() + 6)});
  cases.push_back({"nothing", {}});
  for (const Case& c : cases) {
    MLItem item;
    InitMLItem(&item);
    EXPECT_FALSE(MakeMLItemFromFormData(&item, c.bytes.data(), c.bytes.size(), 10000, 400, true, true)) << c.what;
    // The item is checked as well as the result: a refused record must leave no fields behind.
    EXPECT_EQ(+item.used, 0) << c.what;
  }
}

TEST(MLItemBuild, FieldBytesBeyondCapacityOrReceivedLeaveEmptyList) {
  // 400 bytes of fields fit a capacity of 400; 401 do not.
  for (int extra : {0, 1}) {
    ItemRecord r;
    // A field has a 6-byte header (id, length and kind, two bytes each), so 394 data bytes make a
    // field of exactly 400.
    r.Field(9000, 200, std::vector<uint8_t>(400 - 6 + extra, 0x41));
    const auto bytes = r.Build(3);
    vell::testing::ConsoleCapture console;
    MLItem item;
    InitMLItem(&item);
    // Too many field bytes do not refuse the record. The build succeeds with the information block
    // and an empty list, so a true result does not promise any fields.
    ASSERT_TRUE(MakeMLItemFromFormData(&item, bytes.data(), bytes.size(), 10000, 400, true, false));
    if (extra == 0) {
      EXPECT_EQ(+item.used, 400);
      EXPECT_EQ(console.Text(), "");
    } else {
      EXPECT_EQ(+item.used, 0);
      EXPECT_EQ(console.Text(), "MakeMLItemFromFormData::Too much listinfo formsdata 401 bytes on item 3\n");
    }
  }
  // An area length that claims more bytes than arrived: nothing beyond the record is read.
  ItemRecord r;
  r.Str(kMLFieldName, "short");
  // The area claims 50 bytes more than the record holds. This takes the same path as too large a
  // list: success, no fields and a message.
  const auto bytes = r.Build(4, 7, static_cast<int>(mlformat::kInfoFieldTotal + r.fields().size() + 50));
  vell::testing::ConsoleCapture console;
  MLItem item;
  InitMLItem(&item);
  ASSERT_TRUE(MakeMLItemFromFormData(&item, bytes.data(), bytes.size(), 10000, 400, true, false));
  EXPECT_EQ(+item.used, 0);
  EXPECT_TRUE(console.Contains("Too much listinfo formsdata"));
}

TEST(MLItemFields, WalkStopsAtDamagedLengths) {
  // A name, then a field whose length word runs past the list, then a subject that the walk
  // must never reach.
  ItemRecord r;
  // The raw bytes are a header with id 9, length 0x7FF0 (32752) and kind 0. Without a check
  // against the list's end, the walk would jump far outside the item.
  r.Str(kMLFieldName, "ok").Raw({0x00, 0x09, 0x7F, 0xF0, 0x00, 0x00}).Str(kMLFieldSubject, "hidden");
  MLItem item = MakeItem(r, 1);
  EXPECT_EQ(FieldText(item, kMLFieldName), "ok");
  EXPECT_EQ(FieldText(item, kMLFieldSubject), "");
  // length starts at 99 so that the zero must have been written. A missing field yields a pointer
  // to a zero byte, not null, so callers can read it as an empty string.
  size_t length = 99;
  EXPECT_EQ(GetMLItemField(&item, kMLFieldSubject, &length)[0], 0);
  EXPECT_EQ(length, 0u);

  // A string whose length byte claims more than its field holds is cut to the field.
  ItemRecord s;
  s.Field(kMLFieldSubject, mlformat::kKindPString, {200, 'a', 'b'});
  MLItem cut = MakeItem(s, 1);
  EXPECT_EQ(FieldText(cut, kMLFieldSubject), "ab");

  // A used count larger than the capacity is walked only up to the capacity.
  MLItem odd = MakeItem(r, 1);
  odd.used = 30000;
  // The name field takes 6 header bytes, 1 length byte and 2 characters, exactly 9. With a
  // capacity of 8 it no longer fits whole and counts as missing, not as a shortened text.
  odd.capacity = 9;
  EXPECT_EQ(FieldText(odd, kMLFieldName), "ok");
  EXPECT_EQ(MLItemFieldLimit(&odd), 9u);
  odd.capacity = 8;
  EXPECT_EQ(FieldText(odd, kMLFieldName), "");
}

TEST(MLItemFields, SetMovesFollowingFieldsAndRefusesOverflow) {
  MLItem item;
  InitMLItem(&item);
  // The name is stored first, so making it longer and then empty shifts the two fields behind it
  // in both directions; their values must not change.
  ASSERT_TRUE(SetMLItemPString(&item, kMLFieldName, "ab", 2));
  ASSERT_TRUE(SetMLItemLong(&item, kMLFieldSysID, -5));
  ASSERT_TRUE(SetMLItemPString(&item, kMLFieldSubject, "s", 1));
  ASSERT_TRUE(SetMLItemPString(&item, kMLFieldName, "a longer name", 13));
  EXPECT_EQ(FieldText(item, kMLFieldName), "a longer name");
  EXPECT_EQ(GetMLItemLong(&item, kMLFieldSysID), -5);
  EXPECT_EQ(FieldText(item, kMLFieldSubject), "s");
  ASSERT_TRUE(SetMLItemPString(&item, kMLFieldName, "", 0));
  EXPECT_EQ(GetMLItemLong(&item, kMLFieldSysID), -5);
  EXPECT_EQ(FieldText(item, kMLFieldSubject), "s");

  // With its header and the 25 bytes already in use, the new field would need 431 bytes. The whole
  // item is compared, since a refused set must not leave a half-moved list.
  MLItem before = item;
  std::vector<uint8_t> big(400, 1);
  EXPECT_FALSE(SetMLItemField(&item, 5000, big.data(), big.size(), 200));
  EXPECT_EQ(std::memcmp(&before, &item, sizeof item), 0);

  // 300 characters are stored as 255.
  std::string longText(300, 'x');
  ASSERT_TRUE(SetMLItemPString(&item, kMLFieldSubject, longText.data(), 300));
  EXPECT_EQ(FieldText(item, kMLFieldSubject), std::string(255, 'x'));
}

TEST(MLItemFields, NumbersByKind) {
  ItemRecord r;
  // Kind 7 is read as a signed 16-bit number, so 0xFFFE gives -2. Text, kind 9 and a missing field
  // all give 0, so a caller that must tell these apart has to ask for the kind.
  r.Field(100, 7, {0xFF, 0xFE}).Field(101, 6, {0x00, 0x05}).Long(102, 0x80000001u).Str(103, "12").Field(104, 9, {1, 2, 3, 4});
  MLItem item = MakeItem(r, 0);
  EXPECT_EQ(GetMLItemLong(&item, 100), -2);
  EXPECT_EQ(GetMLItemLong(&item, 101), 5);
  EXPECT_EQ(GetMLItemLong(&item, 102), static_cast<int32_t>(0x80000001u));
  EXPECT_EQ(GetMLItemLong(&item, 103), 0);
  EXPECT_EQ(GetMLItemLong(&item, 104), 0);
  EXPECT_EQ(GetMLItemLong(&item, 105), 0);
  uint16_t kind = 0;
  // The buffer is smaller than the 4-byte field: the copy is cut to 2 bytes, still succeeds, and n
  // reports the bytes copied, not the field's length.
  uint8_t buf[2];
  size_t n = 0;
  EXPECT_TRUE(GetMLItemData(&item, 104, &kind, buf, sizeof buf, &n));
  EXPECT_EQ(kind, 9);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(buf[1], 2);
  EXPECT_FALSE(GetMLItemFieldKind(&item, 105, &kind));
}

TEST(MLItemFields, HalvesOfThreadField) {
  MLItem item;
  InitMLItem(&item);
  // The first call creates the field from nothing, and the second must keep the half that is
  // already there.
  ASSERT_TRUE(SetMLItemHalf(&item, kMLFieldThread, 1, 9));
  ASSERT_TRUE(SetMLItemHalf(&item, kMLFieldThread, 0, 4));
  EXPECT_EQ(GetMLItemHalf(&item, kMLFieldThread, 0), 4u);
  EXPECT_EQ(GetMLItemHalf(&item, kMLFieldThread, 1), 9u);
}

TEST(MLItemFixed, NameAndSubjectSlots) {
  std::vector<uint8_t> rec(mlformat::kFixedSize, 0);
  KLByteWriter w(rec.data(), rec.size());
  (void)w.U8(4);
  (void)w.U8(0);
  (void)w.U32(12345);
  rec[mlformat::kFixedName] = 3;
  std::memcpy(&rec[mlformat::kFixedName + 1], "Bob", 3);
  rec[mlformat::kFixedSubject] = 250;  // more than the slot: cut to 27
  std::memset(&rec[mlformat::kFixedSubject + 1], 'z', 27);
  MLItem item;
  ASSERT_TRUE(MakeMLItemFromFixedRec(&item, rec.data(), rec.size(), 6, 10000, true));
  // The refused 69-byte record goes into the same item, and the checks that follow still expect
  // the values of the good one.
  EXPECT_FALSE(MakeMLItemFromFixedRec(&item, rec.data(), 69, 6, 10000, true));
  EXPECT_EQ(+item.hasFieldList, 0u);
  EXPECT_EQ(+item.index, 6);
  EXPECT_EQ(+item.info.date, 12345u);
  EXPECT_EQ(FieldText(item, kMLFieldName), "Bob");
  EXPECT_EQ(FieldText(item, kMLFieldSubject), std::string(27, 'z'));
  // A length byte changed in memory still reads no further than its slot.
  reinterpret_cast<uint8_t*>(&item)[offsetof(MLItem, info) + mlformat::kFixedName] = 255;
  // The name slot has room for 23 characters. The limit comes from the slot, so the false length
  // of 255 cannot pull in bytes of the subject.
  EXPECT_EQ(FieldText(item, kMLFieldName).size(), 23u);
  EXPECT_EQ(GetMLItemLong(&item, kMLFieldSysID), 0);
  EXPECT_FALSE(SetMLItemLong(&item, kMLFieldSysID, 1));
  // Texts written into the slots keep at most what the slot holds; other ids and tagged
  // records are refused.
  const std::string longText(40, 'q');
  // The general setter works on field lists, and a fixed record has none. Its texts go through
  // SetMLItemFixedString, which in turn refuses tagged records.
  EXPECT_FALSE(SetMLItemPString(&item, kMLFieldSubject, "x", 1));
  ASSERT_TRUE(SetMLItemFixedString(&item, kMLFieldSubject, longText.data(), 40));
  EXPECT_EQ(FieldText(item, kMLFieldSubject), std::string(27, 'q'));
  ASSERT_TRUE(SetMLItemFixedString(&item, kMLFieldName, "Al", 2));
  EXPECT_EQ(FieldText(item, kMLFieldName), "Al");
  EXPECT_EQ(FieldText(item, kMLFieldSubject), std::string(27, 'q')) << "the name's slot ends before the subject's";
  EXPECT_FALSE(SetMLItemFixedString(&item, kMLFieldSysID, "x", 1));
  // A tagged record without a subject gives an empty text.
  MLItem tagged;
  InitMLItem(&tagged);
  EXPECT_EQ(GetMLItemField(&tagged, kMLFieldSubject)[0], 0);
  EXPECT_FALSE(SetMLItemFixedString(&tagged, kMLFieldSubject, "x", 1));
}

TEST(MLItemCompare, DetectsLastByteAndCopies) {
  ItemRecord r;
  r.Str(kMLFieldName, "abc").Long(kMLFieldSysID, 1);
  MLItem a = MakeItem(r, 2);
  MLItem b = MakeItem(r, 2);
  EXPECT_EQ(CompareMLItem(&a, &b), 0);
  // One bit in the last used byte differs, which a comparison that stops short would miss.
  b.fields[b.used - 1] ^= 1;
  EXPECT_NE(CompareMLItem(&a, &b), 0);
  MLItem c;
  std::memset(&c, 0xEE, sizeof c);
  CopyMLItem(&c, &a);
  EXPECT_EQ(CompareMLItem(&a, &c), 0);
  EXPECT_EQ(c.fields[a.used], 0xEE);  // only the used bytes were copied
}

TEST(MLItemText, PathFromFolderFields) {
  ItemRecord r;
  // Once kMLFieldPath fields exist, the 1003 field is left out, and the empty part adds no second
  // slash.
  r.Str(1003, "old").Str(kMLFieldPath, "Top").Str(kMLFieldPath, "").Str(kMLFieldPath, "Sub");
  MLItem item = MakeItem(r, 0);
  unsigned char out[256];
  ASSERT_TRUE(GetMLItemPath(&item, out, 255));
  EXPECT_EQ(PStr(out), "/Top/Sub");
  // The limit counts characters without the length byte: "/Top/S" is 6 and ends in the middle of a
  // part.
  ASSERT_TRUE(GetMLItemPath(&item, out, 6));
  EXPECT_EQ(PStr(out), "/Top/S");
  ItemRecord only1003;
  // Without any kMLFieldPath field, the 1003 fields supply the parts in their stored order.
  only1003.Str(1003, "A").Str(1003, "B");
  MLItem other = MakeItem(only1003, 0);
  ASSERT_TRUE(GetMLItemPath(&other, out, 255));
  EXPECT_EQ(PStr(out), "/A/B");
  MLItem none;
  InitMLItem(&none);
  EXPECT_FALSE(GetMLItemPath(&none, out, 255));
}

class ReplyPrefix : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetReplyPrefixes();
    // Loading follows a reset, so the prefixes do not depend on what an earlier test left.
    // StripReplyPrefix is called directly here and relies on them being loaded.
    LoadReplyPrefixes();
  }
  void TearDown() override { ResetReplyPrefixes(); }
  vell::testing::ProgramResourcesSlot program_;
};

TEST_F(ReplyPrefix, StripsOnlyPrefixColonSpace) {
  struct Case {
    const char* subject;
    const char* sorted;
  };
  // The colon must be followed by a space, so "Re:lunch" and "Re:" stay whole. A count in brackets
  // goes with the prefix, and lower-case "re: " is not taken as one.
  const Case cases[] = {
      {"Re: lunch", "lunch"}, {"Fwd: plan", "plan"}, {"Re[2]: x", "x"},   {"Re:lunch", "Re:lunch"},
      {"Re", "Re"},           {"Re:", "Re:"},        {"Ref: y", "y"},     {"Subject", "Subject"},
      {"", ""},               {"re: lower", "re: lower"},
  };
  for (const Case& c : cases) {
    unsigned char in[256], out[256];
    KLPStrSet(in, c.subject);
    StripReplyPrefix(in, out);
    EXPECT_EQ(PStr(out), c.sorted) << c.subject;
  }
}

TEST(MLItemOrder, StatusKeyAndCounts) {
  ItemRecord r;
  r.Field(kMLFieldOptions, 7, {0x05, 0x00});  // bit 0, (o >> 2) & 7 = 1, (o >> 5) & 7 = 0
  r.Info(MLItemInfo{4, 0, 0, kMLStatusAUnread, kMLStatusBAttachments, 0, 0, 0, 0});
  MLItem item = MakeItem(r, 0);
  EXPECT_EQ(MLItemStatusKey(&item), 7u + 96u + 256u + 1024u + 2048u);

  MLItemCounts counts{};
  // With the third argument false, the item adds to unreadAlways alone. The second call passes
  // true and raises both, which leaves unreadAlways at 2 and unread at 1.
  CountMLItem(&item, &counts, false, false);
  EXPECT_EQ(+counts.unreadAlways, 1u);
  EXPECT_EQ(+counts.total, 0u);
  CountMLItem(&item, &counts, true, false);
  EXPECT_EQ(+counts.total, 1u);
  EXPECT_EQ(+counts.messages, 1u);
  EXPECT_EQ(+counts.attachments, 1u);
  EXPECT_EQ(+counts.unread, 1u);
  EXPECT_EQ(+counts.unreadAlways, 2u);
  EXPECT_EQ(+counts.notFlagged, 1u);
}

TEST(MLItemConvert, TextsConvertedIntoTheirOwnBuffer) {
  vell::testing::ProgramResourcesSlot program;  // the conversion tables
  KLInitTextConverter();
  // The code page is shared state: it is the target of the conversion, so the old one is kept and
  // put back at the end.
  const uint16_t old = KLSetCodePage(kCodePageWinLatin1);
  ItemRecord r;
  // 0x8E in MacRoman and 0xE9 in WinLatin1 are the same letter, an e with an acute accent. The
  // number between the texts must pass through unchanged, and the empty field must not be lost.
  r.Str(kMLFieldName, "Caf\x8E").Long(kMLFieldSysID, 42).Text(9100, "\x8E\x8E").Field(9200, 0, {});
  const auto bytes = r.Build(1);
  MLItem item;
  ASSERT_TRUE(MakeMLItemFromFormData(&item, bytes.data(), bytes.size(), kCodePageMacRoman, 400, true, true));
  EXPECT_EQ(FieldText(item, kMLFieldName), "Caf\xE9");
  EXPECT_EQ(FieldText(item, 9100), "\xE9\xE9");
  EXPECT_EQ(GetMLItemLong(&item, kMLFieldSysID), 42);
  // Starting from 1 shows that the 0 was really written by the call.
  uint16_t kind = 1;
  EXPECT_TRUE(GetMLItemFieldKind(&item, 9200, &kind));
  EXPECT_EQ(kind, 0);
  (void)KLSetCodePage(old);
  KLDisposeTextConverter();
}

}  // namespace
