// The message list's data source fed with a listing built as the server sends it: cells,
// row orders, counts and the schedule order.
#include "client/lists/listsource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/lists/tests/item_record.h"
#include "runtime/klstring.h"
#include "testing/console_capture.h"
#include "../../../runtime/tests/klres_fixture.h"

namespace {

using lists_test::At;
using lists_test::ItemRecord;

// The first byte is the length and the text follows it, so the copy goes by count and needs no
// terminating zero.
std::string PStr(const unsigned char* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

class Source : public ::testing::Test {
 protected:
  // Reply prefixes live outside the source, so they are reset on both sides of a test; what one
  // test caused to be loaded does not reach the next.
  void SetUp() override { ResetReplyPrefixes(); }
  void TearDown() override { ResetReplyPrefixes(); }

  // Feeds a listing (one record per item) into the source the way the message list does.
  void Feed(CMessageListSource* source, const std::vector<std::vector<uint8_t>>& listing) {
    for (const auto& record : listing) {
      MLItem item;
      // The source's own capacity is passed, so the item is built to fit the slots it goes into. A
      // failed ASSERT ends just this helper, and the calling test runs on with fewer rows.
      ASSERT_TRUE(MakeMLItemFromFormData(&item, record.data(), record.size(), 10000, source->capacity(), true, false));
      ASSERT_EQ(source->StoreItem(item), 0);
    }
  }
  std::string Text(CMessageListSource* source, int32_t row, int32_t column, int32_t* rc = nullptr) {
    char buffer[256];
    // The request carries the buffer and its size, and the text's size comes back in cell.length.
    // An error gives a marker text, which keeps a refused cell apart from an empty one.
    CellValue cell{kCellText, sizeof buffer, 0, buffer};
    const int32_t r = source->GetCellData(row, column, &cell);
    if (rc != nullptr) *rc = r;
    return r == 0 ? std::string(buffer, static_cast<size_t>(cell.length)) : std::string("<error>");
  }
  CellValue Value(CMessageListSource* source, int32_t row, int32_t column, int32_t wanted = kCellAny) {
    CellValue cell{wanted, 0, 0, nullptr};
    EXPECT_EQ(source->GetCellData(row, column, &cell), 0) << row << "/" << column;
    return cell;
  }
  std::vector<std::string> Subjects(CMessageListSource* source) {
    std::vector<std::string> out;
    for (int32_t row = 0; row < source->GetRowCount(); ++row) out.push_back(Text(source, row, kColSubject));
    return out;
  }

  vell::testing::ProgramResourcesSlot program_;
};

// Five messages: two threads (field 38 first value 7) and two loose ones.
std::vector<std::vector<uint8_t>> Mailbox() {
  struct Row {
    uint32_t date;
    int16_t size;
    uint8_t a, b;
    const char* subject;
    uint32_t thread1, thread2;
  };
  // Sizes are size words: 5 stands for 5 KB and -1 for 1 MB. Rows 0, 1 and 4 arrive with thread
  // values 2, 1 and 3, so the stored order cannot pass for thread order.
  const Row rows[] = {
      {At(2026, 3, 2, 9), 5, kMLStatusAUnread, 0, "Re: Budget", 7, 2},
      {At(2026, 3, 1, 9), -1, kMLStatusAFlagged, kMLStatusBAttachments, "Budget", 7, 1},
      {At(2026, 3, 3, 9), 12, kMLStatusADeleted, 0, "Fwd: agenda", 0, 0},
      {At(2026, 3, 2, 8), 0, 0, kMLStatusBAttachments | kMLStatusB01, "Zebra", 0, 0},
      {At(2026, 3, 4, 9), 700, kMLStatusAUnread | kMLStatusAFlagged | kMLStatusA20, 0, "Re: Budget", 7, 3},
  };
  std::vector<std::vector<uint8_t>> listing;
  int16_t index = 0;
  for (const Row& r : rows) {
    ItemRecord rec;
    // The position goes in as vertical 10, then horizontal 20. Name and message ID are derived
    // from the index, so row 3 is item3 with 103, and an item can still be recognised after
    // sorting.
    rec.Info(MLItemInfo{4, 0, r.date, r.a, r.b, 10, 20, 0, r.size})
        .Str(kMLFieldName, "item" + std::to_string(index))
        .Str(kMLFieldSubject, r.subject)
        .Pair(kMLFieldThread, r.thread1, r.thread2)
        .Pair(kMLFieldMessageID, 100 + index, 0xFFFFFFFFu);
    listing.push_back(rec.Build(index++));
  }
  return listing;
}

TEST_F(Source, CellsOfARecordedListing) {
  CMessageListSource source(160, nullptr);
  Feed(&source, Mailbox());
  ASSERT_EQ(source.GetRowCount(), 5);
  EXPECT_EQ(source.GetColumnCount(), 32);

  EXPECT_EQ(Text(&source, 0, kColKind), "Message");
  // Asked for text, this column gives a word; with the kind left open it gives a number packed as
  // 250 in the upper 16 bits and 5 in the lower, 16384005.
  CellValue kind = Value(&source, 0, kColKind);
  EXPECT_EQ(kind.kind, kCellNumber);
  EXPECT_EQ(kind.value, (250u << 16) | 5u);

  CellValue date = Value(&source, 1, kColLastModified);
  EXPECT_EQ(date.kind, kCellDate);
  EXPECT_EQ(date.value, At(2026, 3, 1, 9));
  unsigned char when[256];
  KLDateTimeString(At(2026, 3, 1, 9), 0, 0, when, 255);
  EXPECT_EQ(Text(&source, 1, kColLastModified), PStr(when));

  unsigned char size[256];
  EXPECT_EQ(Text(&source, 1, kColSize), PStr(KLSizeToString(1024, 1, size)));
  EXPECT_EQ(Text(&source, 0, kColSize), PStr(KLSizeToString(5, 1, size)));

  EXPECT_EQ(Text(&source, 0, kColPosition), "(   20,   10)");
  EXPECT_EQ(Text(&source, 0, kColThread), "[7:2]");
  // The second value was stored as 0xFFFFFFFF; the text shows it as a signed number.
  EXPECT_EQ(Text(&source, 2, kColMessageID), "[102:-1]");
  EXPECT_EQ(Text(&source, 3, kColName), "item3");

  // Unread, flagged and deleted each have their own value. Row 4 is unread and flagged, but with
  // kMLStatusA20 set it gives 0, like row 3 without flags.
  const int32_t flags[] = {7016, 7017, 7015, 0, 0};
  // kMLStatusBAttachments alone gives 11128; row 3 adds kMLStatusB01 and gets 1054.
  const int32_t attachments[] = {0, 11128, 0, 1054, 0};
  for (int32_t row = 0; row < 5; ++row) {
    EXPECT_EQ(static_cast<int32_t>(Value(&source, row, kColFlag).value), flags[row]) << row;
    EXPECT_EQ(static_cast<int32_t>(Value(&source, row, kColAttachments).value), attachments[row]) << row;
  }
  EXPECT_EQ(static_cast<int16_t>(Value(&source, 1, kColStatus).value), static_cast<int16_t>(0x2008));
  EXPECT_EQ(Text(&source, 1, kColStatus), "8200");

  MLItemCounts counts;
  source.CountItems(&counts, false);
  EXPECT_EQ(counts.total, 5u);
  EXPECT_EQ(counts.messages, 5u);
  EXPECT_EQ(counts.attachments, 2u);
  EXPECT_EQ(source.CountUnread(), 2);

  unsigned char title[256];
  source.GetColumnTitle(kColInFolder, title, 255);
  EXPECT_EQ(PStr(title), "In Folder");

  int32_t rc = 0;
  EXPECT_EQ(Text(&source, 9, kColName, &rc), "<error>");
  EXPECT_EQ(rc, kListErrNoRow);
}

TEST_F(Source, OrdersByDateSizeFlagAndThread) {
  CMessageListSource source(160, nullptr);
  Feed(&source, Mailbox());
  struct Case {
    int32_t column, mode;
    std::vector<std::string> subjects;
  };
  // By size, "Budget" comes last because its word -1 means 1 MB, more than the 700 KB of item4.
  // Subject mode 0 also ignores prefixes: the three Budget subjects tie, and the expected result
  // matches their stored order, rows 0, 1 and 4.
  const Case cases[] = {
      {kColLastModified, 0, {"Budget", "Zebra", "Re: Budget", "Fwd: agenda", "Re: Budget"}},
      {kColSize, 0, {"Zebra", "Re: Budget", "Fwd: agenda", "Re: Budget", "Budget"}},
      // Thread order: loose entries (first value 0) by subject without prefix, then the
      // thread by its second value.
      {kColSubject, 2, {"Fwd: agenda", "Zebra", "Budget", "Re: Budget", "Re: Budget"}},
      {kColSubject, 0, {"Fwd: agenda", "Re: Budget", "Budget", "Re: Budget", "Zebra"}},
  };
  for (const Case& c : cases) {
    CMessageListSource s(160, nullptr);
    Feed(&s, Mailbox());
    ASSERT_EQ(s.SortSlotsMode(c.column, -1, -1, c.mode), 0);
    EXPECT_EQ(Subjects(&s), c.subjects) << "column " << c.column << " mode " << c.mode;
  }
  // Thread order keeps replies of one thread by their second value.
  CMessageListSource thread(160, nullptr);
  Feed(&thread, Mailbox());
  ASSERT_EQ(thread.SortSlotsMode(kColSubject, -1, -1, 2), 0);
  // Rows 3 and 4 have the same subject, so it takes their thread pairs to prove the order.
  EXPECT_EQ(Text(&thread, 2, kColThread), "[7:1]");
  EXPECT_EQ(Text(&thread, 3, kColThread), "[7:2]");
  EXPECT_EQ(Text(&thread, 4, kColThread), "[7:3]");

  // Flag order: by status key (deleted last, unread after read).
  ASSERT_EQ(source.SortSlots(kColFlag, -1, -1), 0);
  std::vector<std::string> names;
  for (int32_t row = 0; row < 5; ++row) names.push_back(Text(&source, row, kColName));
  // item3 has no flagsA bits and leads; item4, unread and flagged, precedes item0, which is just
  // unread.
  EXPECT_EQ(names, (std::vector<std::string>{"item3", "item1", "item4", "item0", "item2"}));
}

TEST_F(Source, ScheduleOrder) {
  const KLSeconds now = At(2026, 5, 5, 12);
  struct Row {
    int32_t enabled;
    const char* name;
    KLSeconds start;
  };
  const Row rows[] = {{1, "alpha", 0}, {1, "beta", 0}, {0, "gamma", 0}, {0, "delta", now - 600}};
  std::vector<std::vector<uint8_t>> listing;
  int16_t index = 0;
  for (const Row& r : rows) {
    ItemRecord rec;
    rec.Long(kMLFieldSchedEnabled, static_cast<uint32_t>(r.enabled)).Str(kMLFieldSchedName, r.name).Str(kMLFieldName, r.name);
    // Items without a start get no calendar fields at all. delta started 600 seconds ago and lasts
    // 3600, so it is in progress at now.
    if (r.start != 0) rec.Long(kMLFieldCalStart, r.start).Long(kMLFieldCalDuration, 3600);
    listing.push_back(rec.Build(index++));
  }
  CMessageListSource source(400, nullptr);
  Feed(&source, listing);
  EXPECT_TRUE(source.MarkInProgress(now));
  EXPECT_FALSE(source.MarkInProgress(now));
  source.SetCurrentTime(now);
  ASSERT_EQ(source.SortSlots(kMLFieldSchedEnabled, -1, -1), 0);
  std::vector<std::string> names;
  for (int32_t row = 0; row < 4; ++row) names.push_back(Text(&source, row, kColName));
  // Being in progress puts delta first although it is disabled; then come the enabled items, beta
  // before alpha, and last the disabled gamma.
  EXPECT_EQ(names, (std::vector<std::string>{"delta", "beta", "alpha", "gamma"}));
}

TEST_F(Source, EndTimeAndFieldColumns) {
  CCalendarSchema schema;
  ASSERT_EQ(schema.CreateDefaultColumns(2, 21), 0);
  struct Case {
    uint32_t start, duration, end;
  };
  // With a zero start, a duration of 3600 gives no end, yet 400000000 comes back as the end
  // itself. 0xFFFFFF00 + 0x200 does not fit 32 bits and stops at 0xFFFFFFFF.
  const Case ends[] = {{0, 3600, 0}, {0xFFFFFF00u, 0x200, 0xFFFFFFFFu}, {1000, 500, 1500}, {0, 400000000u, 400000000u}};
  std::vector<std::vector<uint8_t>> listing;
  for (size_t i = 0; i < std::size(ends); ++i) {
    ItemRecord rec;
    rec.Long(kMLFieldCalStart, ends[i].start).Long(kMLFieldCalDuration, ends[i].duration);
    listing.push_back(rec.Build(static_cast<int16_t>(i)));
  }
  ItemRecord text;
  text.Str(kMLFieldCalStart, "1234").Short(kMLFieldCalRepeat, 2).Field(1050, 9, {1, 2}).Str(1060, "x");
  listing.push_back(text.Build(static_cast<int16_t>(std::size(ends))));
  CMessageListSource source(400, &schema);
  Feed(&source, listing);
  for (size_t i = 0; i < std::size(ends); ++i) {
    EXPECT_EQ(Value(&source, static_cast<int32_t>(i), kColEndTime).value, ends[i].end) << i;
  }
  const int32_t row = static_cast<int32_t>(std::size(ends));
  // The start is stored as text in this record and is converted to the kind the caller asks for.
  EXPECT_EQ(static_cast<int32_t>(Value(&source, row, kMLFieldCalStart, kCellNumber).value), 1234);
  EXPECT_EQ(Value(&source, row, kMLFieldCalStart, kCellDate).kind, kCellDate);
  EXPECT_EQ(Text(&source, row, kMLFieldCalRepeat), "Weekly");
  EXPECT_EQ(static_cast<int32_t>(Value(&source, row, kMLFieldCalRepeat).value), 2);

  vell::testing::ConsoleCapture console;
  int32_t rc = 0;
  EXPECT_EQ(Text(&source, row, 1050, &rc), "<error>");
  EXPECT_EQ(rc, kListErrNoRow);
  EXPECT_EQ(Text(&source, row, 1051, &rc), "<error>");
  EXPECT_EQ(rc, kListErrNoRow);
  CellValue odd{7, 0, 0, nullptr};
  EXPECT_EQ(source.GetCellData(row, 1060, &odd), kListErrNoRow);
  // Field 1050 holds data of kind 9 and is asked for as text, and 1060 is asked for as kind 7:
  // each prints a line. The absent 1051 fails with the same code but prints nothing.
  EXPECT_EQ(console.Text(), "GetCellData col kind <1> undefined\nGetCellData col kind <7> undefined\n");
}

TEST_F(Source, SetNameAndSubject) {
  CMessageListSource source(400, nullptr);
  Feed(&source, Mailbox());
  std::string longText(300, 'n');
  CellValue cell{kCellText, 300, 0, longText.data()};
  EXPECT_EQ(source.SetCellData(0, kColName, &cell), 0);
  EXPECT_EQ(Text(&source, 0, kColName), std::string(255, 'n'));
  // The record's capacity has no room for a second long text.
  vell::testing::ConsoleCapture console;
  // 255 characters take 262 bytes with the length byte and the 6-byte field header, so two such
  // texts do not fit in 400. The failed set must leave the old subject in place.
  EXPECT_EQ(source.SetCellData(0, kColSubject, &cell), -1);
  EXPECT_EQ(console.Text(), "error on SetMLStr\n");
  EXPECT_EQ(Text(&source, 0, kColSubject), "Re: Budget");
  EXPECT_EQ(source.SetCellData(0, 40, &cell), kListErrNoRow);
  // The size column can be read but not set, and its code differs from the one for the unknown
  // column 40.
  EXPECT_EQ(source.SetCellData(0, kColSize, &cell), -1);
  EXPECT_EQ(source.SetCellData(8, kColName, &cell), kListErrNoRow);
  // An item with more field bytes than the source's records hold is not stored.
  CMessageListSource small(160, nullptr);
  MLItem big;
  InitMLItem(&big);
  big.index = 6;
  ASSERT_TRUE(SetMLItemPString(&big, kMLFieldName, longText.data(), 200));
  // 200 characters need 207 bytes against a capacity of 160. The row count stays 0, so a refused
  // item with index 6 must not make the array grow.
  EXPECT_EQ(small.StoreItem(big), kListErrNoRoom);
  EXPECT_EQ(small.GetRowCount(), 0);
  EXPECT_TRUE(source.IsRowUnchanged(0, source.ItemAt(0)));
  EXPECT_FALSE(source.IsRowUnchanged(0, source.ItemAt(1)));
}

}  // namespace
