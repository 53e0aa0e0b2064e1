// The message list taking a listing: items arriving in batches while it loads, records
// that update rows and the container's own entry, rows bounded by what was announced, the
// title, the end record, saved view fields and replies naming rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/lists/tests/item_record.h"
#include "client/listwin/messagelist.h"
#include "testing/console_capture.h"

namespace {

using lists_test::ItemRecord;

class RecordingHooks : public CServerObjHooks {
 public:
  uint32_t Ticks() override { return ticks; }
  KLErr CreateListWindow(int32_t formId, const unsigned char*) override {
    form = formId;
    return kNoErr;
  }
  void PlaySound(int32_t id) override { sounds.push_back(id); }
  KLErr OpenItem(const MLItem& item) override {
    opened.push_back(item.index);
    return kNoErr;
  }
  uint16_t ServerCodePage() override { return 1252; }
  uint32_t ticks = 1000;
  int32_t form = -1;
  std::vector<int32_t> sounds;
  std::vector<int32_t> opened;
};

class CountingPane : public CListRowsListener {
 public:
  void RowsChanged(const int32_t* rows, int32_t count) override {
    ++batches;
    rowsTold += count;
    last.assign(rows, rows + count);
  }
  void RowChanged(int32_t row, int32_t how, const MLItem* old) override {
    single.push_back(std::to_string(row) + ":" + std::to_string(how));
    if (old != nullptr) oldIcon = old->iconId;
  }
  void LoadingEnded() override { ended = true; }
  int32_t batches = 0;
  int32_t rowsTold = 0;
  std::vector<int32_t> last;
  std::vector<std::string> single;
  int16_t oldIcon = 0;
  bool ended = false;
};

std::vector<uint8_t> Message(int16_t index, const std::string& subject, uint8_t flagsA = 0, uint8_t flagsB = 0) {
  MLItemInfo info{};
  info.kind = 3;
  info.flagsA = flagsA;
  info.flagsB = flagsB;
  return ItemRecord().Info(info).Str(kMLFieldName, "sender").Str(kMLFieldSubject, subject).Build(index);
}

std::vector<uint8_t> Simple(uint16_t code, int16_t index, std::vector<uint8_t> tail = {}) {
  std::vector<uint8_t> r{0, 7, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), static_cast<uint8_t>(index >> 8),
                         static_cast<uint8_t>(index)};
  r.insert(r.end(), tail.begin(), tail.end());
  return r;
}

class MessageListTest : public ::testing::Test {
 protected:
  void Open(int32_t announced, int32_t hidden = 0, int32_t objectType = 2) {
    ListOpenInfo info;
    info.objectType = objectType;
    info.count1 = announced;
    info.hidden = hidden;
    ASSERT_EQ(list_.OnOpenReply(7, info, nullptr), kNoErr);
    list_.AddListener(&pane_);
  }
  void Feed(const std::vector<uint8_t>& record, size_t remaining = 0) {
    list_.CopyRec(record.data(), record.size(), remaining);
  }
  RecordingHooks hooks_;
  CMessageList list_{&hooks_};
  CountingPane pane_;
};

TEST_F(MessageListTest, ThreeHundredItemsReachThePanesInBatches) {
  Open(300);
  EXPECT_EQ(hooks_.form, 659);
  EXPECT_EQ(list_.loading, 1);
  for (int16_t i = 0; i < 300; ++i) {
    Feed(Message(i, "Subject " + std::to_string(i), 0x80));
    if (i % 10 == 9) hooks_.ticks += 16;  // a tick passes every ten records
  }
  Feed(Simple(kRecEndOfListing, 0));
  EXPECT_EQ(list_.source()->slotCount(), 300);
  EXPECT_EQ(list_.itemsReceived, 300);
  EXPECT_EQ(pane_.rowsTold, 300);
  EXPECT_LT(pane_.batches, 300 / 10);  // never one redraw per item
  EXPECT_GE(pane_.batches, 300 / kChangedRowQueue);
  EXPECT_TRUE(pane_.ended);
  EXPECT_EQ(list_.loading, 0);
  EXPECT_TRUE(hooks_.sounds.empty());  // no new-item sound while loading
  // After loading a new unread entry is told at once and heard.
  Feed(Message(300, "late", 0x80));
  EXPECT_EQ(pane_.last, std::vector<int32_t>{300});
  EXPECT_EQ(hooks_.sounds, std::vector<int32_t>{kSoundNewItem});
}

// The session's new-mail notice sounds for mail reaching a mailbox; its window adds only the row.
TEST_F(MessageListTest, ANewMessageInAMailboxWindowPlaysNoSoundOfItsOwn) {
  Open(0, 0, 24);
  Feed(Simple(kRecEndOfListing, 0));
  Feed(Message(0, "new mail", 0x80));
  EXPECT_EQ(pane_.last, std::vector<int32_t>{0});
  EXPECT_TRUE(hooks_.sounds.empty());
}

TEST_F(MessageListTest, ARecordForAnExistingRowKeepsItsIconWordsAndTheContainerEntryAddsNoRow) {
  Open(2);
  Feed(Message(0, "first"));
  MLItem item;
  ASSERT_TRUE(list_.GetItemRecord(0, &item));
  item.iconSource = 5;
  item.iconId = 1234;
  ASSERT_EQ(list_.source()->StoreItem(item), kNoErr);
  Feed(Message(0, "changed"));
  ASSERT_TRUE(list_.GetItemRecord(0, &item));
  EXPECT_EQ(item.iconId, 1234);
  EXPECT_EQ(item.iconSource, 5);
  unsigned char subject[256];
  ASSERT_TRUE(GetMLItemPString(&item, kMLFieldSubject, subject));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(subject + 1), subject[0]), "changed");
  ASSERT_EQ(pane_.single.size(), 1u);
  EXPECT_EQ(pane_.single[0], "0:1");
  EXPECT_EQ(pane_.oldIcon, 1234);
  // The same record again changes nothing.
  Feed(Message(0, "changed"));
  EXPECT_EQ(pane_.single.size(), 1u);
  // The container's own entry.
  Feed(Message(-1, "the folder"));
  EXPECT_EQ(list_.source()->slotCount(), 1);
  ASSERT_TRUE(GetMLItemPString(&list_.ownItem(), kMLFieldSubject, subject));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(subject + 1), subject[0]), "the folder");
}

TEST_F(MessageListTest, IndexesFarPastTheAnnouncedCountAreDropped) {
  vell::testing::ConsoleCapture console;
  Open(10);
  Feed(Message(32767, "far"));
  EXPECT_EQ(list_.source()->slotCount(), 0);  // no 14 MB of empty rows
  EXPECT_EQ(list_.recordsDropped, 1);
  EXPECT_NE(console.Text().find("out of range"), std::string::npos);
  Feed(Message(10 + kRowMargin - 1, "near"));
  EXPECT_EQ(list_.source()->slotCount(), 10 + kRowMargin);
}

TEST_F(MessageListTest, TheRowBoundCountsHiddenEntriesAndGrowsByOneForEachLateRow) {
  // Deleted entries keep their places on the server: the visible ones sit past the counts.
  Open(2, 400);
  Feed(Message(399, "behind 399 deleted ones"));
  Feed(Message(401, "last"));
  Feed(Simple(kRecEndOfListing, 0));
  EXPECT_EQ(list_.recordsDropped, 0);
  EXPECT_EQ(list_.itemsAddedLive, 0);
  const int32_t bound = 2 + 400 + kRowMargin;
  // New mail after the listing takes the next places, each widening the bound by one...
  Feed(Message(static_cast<int16_t>(bound - 1), "new"));
  Feed(Message(static_cast<int16_t>(bound), "newer"));
  EXPECT_EQ(list_.itemsAddedLive, 2);
  EXPECT_EQ(list_.recordsDropped, 0);
  // ...but a record naming a place a margin further on is not let in by the one before it.
  Feed(Message(static_cast<int16_t>(bound + kRowMargin), "stepped"));
  EXPECT_EQ(list_.recordsDropped, 1);
  EXPECT_EQ(list_.source()->slotCount(), bound + 1);
}

TEST_F(MessageListTest, TitleEndRecordAndBadRecords) {
  vell::testing::ConsoleCapture console;
  Open(1);
  std::vector<uint8_t> title(6, 0);
  title.push_back(40);  // a length byte promising more than arrives
  const std::string text = "Inbox of a very long name past thirty-one";
  title.insert(title.end(), text.begin(), text.begin() + 20);
  Feed(Simple(kRecTitle, 0, std::vector<uint8_t>(title.begin(), title.end())));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(list_.title() + 1), list_.title()[0]), text.substr(0, 20));
  Feed(Simple(44, 0));  // too short to be an item
  EXPECT_EQ(list_.source()->slotCount(), 0);
  Feed({0, 7, 0});  // shorter than its header
  Feed(Simple(kRecEndOfListing, 0), 12);
  EXPECT_NE(console.Text().find("CopyRec At EOF still has 12 bytes left\n"), std::string::npos);
  EXPECT_TRUE(pane_.ended);
}

TEST_F(MessageListTest, SavedViewFieldsByKind) {
  vell::testing::ConsoleCapture console;
  Open(0);
  const uint8_t width[] = {0, 14, 0, 0, 0, 120};
  list_.HandleFieldData(13150, 0, width, sizeof width, 0);
  int32_t value = 0;
  EXPECT_EQ(list_.listAttributes()->GetPropLong(13150, 0, &value), 1);
  EXPECT_EQ(value, 120);
  const int32_t expected = 120;
  EXPECT_TRUE(PropertyEquals(list_.listAttributes(), 13150, &expected, 4, kPropTypeLong));
  const uint8_t bad[] = {0, 9, 1, 2};
  list_.HandleFieldData(13151, 0, bad, sizeof bad, 0);
  EXPECT_NE(console.Text().find("CMessageListTable::StoreFieldData: Bad fdType: 9\n"), std::string::npos);
  EXPECT_FALSE(PropertyEquals(list_.listAttributes(), 13151, bad, 2, kPropTypeShort));
  const uint8_t state[] = {0, 14, 0, 40, 0, 1};
  list_.HandleFieldData(kFieldListState, 0, state, sizeof state, 1);
  EXPECT_EQ(list_.listState, 0x00280001u);
  EXPECT_EQ(list_.splitMode, 1);
}

TEST_F(MessageListTest, RepliesNamingRowsAndUnreadMarks) {
  Open(3);
  for (int16_t i = 0; i < 3; ++i) Feed(Message(i, "m", i == 1 ? 0x80 : 0));
  EXPECT_EQ(list_.CountUnreadEntries(), 1);
  list_.OnRowReply(11, 7);  // an unused row: nothing
  list_.OnRowReply(11, 0);
  EXPECT_EQ(list_.source()->ItemAt(0), nullptr);
  list_.showDeleted = 1;
  list_.OnRowReply(11, 2);
  ASSERT_NE(list_.source()->ItemAt(2), nullptr);
  EXPECT_TRUE(list_.source()->ItemAt(2)->info.flagsA & 0x10);
  list_.SetItemMark(1, nullptr, -3, 2, 0);
  EXPECT_EQ(list_.CountUnreadEntries(), 0);
  list_.SetItemMark(1, nullptr, -3, 3, 0);
  EXPECT_EQ(list_.CountUnreadEntries(), 1);
}

}  // namespace
