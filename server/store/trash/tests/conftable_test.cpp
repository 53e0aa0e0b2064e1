// The conference table: lines kept by the audit and by new conference items.
#include "server/store/trash/conftable.h"

#include <gtest/gtest.h>

#include <string>

#include "server/fid/fid.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/trash/trashreset.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/tests/storecore_fixture.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::AsSession;
using vell::testing::ContainerBytes;
using vell::testing::DocumentBytes;
using vell::testing::HoldsValue;

class ConfTableTest : public vell::testing::StoreTest {
 protected:
  void TearDown() override {
    ResetTrashState();
    ResetItemRecHooks();
    ObjCloseHooks hooks = ObjCloseGetHooks();
    hooks.newConferenceUid = nullptr;
    ObjCloseSetHooks(hooks);
  }
};

TEST_F(ConfTableTest, LinesAreAddedUpdatedAndFreedForReuse) {
  ASSERT_EQ(UpdateConfTable(ObjSpec{1, 10, {0}}, 5, false), 0);
  ASSERT_EQ(UpdateConfTable(ObjSpec{1, 11, {0}}, 6, true), 0);
  ASSERT_EQ(UpdateConfTable(ObjSpec{1, 10, {0}}, 9, false), 0);  // the same conference: updated
  EXPECT_EQ(ConfTableCount(), 2u);
  uint32_t value = 0;
  ASSERT_TRUE(ConfTableFind(1, 10, &value));
  EXPECT_EQ(value, 9u);
  EXPECT_TRUE(ConfTableRemove(1, 10));
  EXPECT_FALSE(ConfTableFind(1, 10, nullptr));
  ASSERT_EQ(UpdateConfTable(ObjSpec{2, 12, {0}}, 1, false), 0);
  EXPECT_EQ(ConfTableCount(), 2u) << "a freed line is used again";
  ConfTableEntry e{};
  ASSERT_TRUE(ConfTableEntryAt(1, &e));
  EXPECT_EQ(e.flags, kConfHasDirectoryId);
}

// A user's unread state of a conference that the table knows: a folder the user never saw is
// unread as soon as the table holds an item for it; a reset to the table's value reads it.
TEST_F(ConfTableTest, TheTablesHighestIdDecidesUnreadConferences) {
  EXPECT_EQ(GetConfHighestID(1, 30), 0u);
  EXPECT_EQ(FindConfHighestID(1, 30), -1);
  UserProfileRef ref = NewUserProfileRef(true);
  EXPECT_THAT(SetUnreadFlag(&ref, 1, 30, 0, 0, true, GetConfHighestID(1, 30)), HoldsValue(false));
  ASSERT_EQ(UpdateConfTable(ObjSpec{1, 30, {0}}, 17, false), 0);
  EXPECT_EQ(FindConfHighestID(1, 30), 17);
  EXPECT_THAT(SetUnreadFlag(&ref, 1, 30, 0, 0, true, GetConfHighestID(1, 30)), HoldsValue(true)) << "never seen: unread";
  ASSERT_THAT(SetUnreadFlag(&ref, 1, 30, 12, 1791, false, 0), HoldsValue(true));
  ASSERT_EQ(ResetFolderUnread(&ref, 1, 30, GetConfHighestID(1, 30)), 0);
  EXPECT_EQ(UnreadFolderBase(&ref, 1, 30), 17u);
  EXPECT_THAT(SetUnreadFlag(&ref, 1, 30, 0, 0, true, 17), HoldsValue(false)) << "the bit of slot 1791 cleared too";
  ASSERT_EQ(ResetFolderUnread(&ref, 1, 30, 0), 0);
  EXPECT_THAT(SetUnreadFlag(&ref, 1, 30, 0, 0, true, 17), HoldsValue(true));
}

// A table with no conference is written as its count alone and read back without a word;
// only a file that is missing or holds less than its count is logged as recovered.
TEST_F(ConfTableTest, AnEmptyTableReadsBackQuietlyAndAMissingOneIsRecovered) {
  const int16_t ref = static_cast<int16_t>(kFIDPrimaryVolume);
  const int32_t dir = static_cast<int32_t>(folder_);
  const char kRecovered[] = "SysID Table is missing or incomplete - recovered.";
  ASSERT_EQ(SysIDTableIO(ref, dir, false, true), 0);
  EXPECT_EQ(env_.Read("C1/SysIDTab"), std::string(2, '\0'));
  env_.fid().console().Clear();
  ASSERT_EQ(SysIDTableIO(ref, dir, true, false), 0);
  EXPECT_EQ(ConfTableCount(), 50u);
  EXPECT_FALSE(env_.fid().console().Contains(kRecovered)) << env_.fid().console().Text();
  for (const std::string& damaged : {std::string(), std::string(1, '\0'), std::string("\x01\x00", 2)}) {
    ASSERT_TRUE(env_.Write("C1/SysIDTab", damaged));
    env_.fid().console().Clear();
    ASSERT_EQ(SysIDTableIO(ref, dir, true, false), 0);
    EXPECT_EQ(ConfTableCount(), 50u);
    EXPECT_TRUE(env_.fid().console().Contains(kRecovered)) << damaged.size() << " bytes";
  }
}

TEST_F(ConfTableTest, TheTableFileIsReadBackWholeAndACutFileKeepsTheLinesItHolds) {
  const int16_t ref = static_cast<int16_t>(kFIDPrimaryVolume);
  const int32_t dir = static_cast<int32_t>(folder_);
  for (int32_t d = 1; d <= 3; ++d) ASSERT_EQ(UpdateConfTable(ObjSpec{1, d, {0}}, 100u + static_cast<uint32_t>(d), d == 2), 0);
  ASSERT_TRUE(ConfTableRemove(1, 3));  // a free line at the end is not stored
  ASSERT_EQ(SysIDTableIO(ref, dir, false, true), 0);
  EXPECT_EQ(ConfTableCount(), 0u);
  const std::string file = env_.Read("C1/SysIDTab");
  ASSERT_EQ(file.size(), 2u + 2 * kConfEntrySize);

  ASSERT_EQ(SysIDTableIO(ref, dir, true, false), 0);
  EXPECT_EQ(ConfTableCount(), 2u + 50u);
  uint32_t value = 0;
  ASSERT_TRUE(ConfTableFind(1, 2, &value));
  EXPECT_EQ(value, 102u);
  ConfTableEntry e{};
  ASSERT_TRUE(ConfTableEntryAt(1, &e));
  EXPECT_EQ(e.flags, kConfHasDirectoryId);

  // Cut inside the second line: the first is kept, the loss is logged.
  ASSERT_TRUE(env_.Write("C1/SysIDTab", file.substr(0, file.size() - 3)));
  ASSERT_EQ(SysIDTableIO(ref, dir, true, false), 0);
  EXPECT_TRUE(ConfTableFind(1, 1, nullptr));
  EXPECT_FALSE(ConfTableFind(1, 2, nullptr));
  EXPECT_TRUE(env_.fid().console().Contains("SysID Table is missing or incomplete - recovered."));

  // A count of 65485 or more leaves no room for the spare lines: refused and logged, the
  // lines the file holds are kept.
  std::string huge = file;
  huge[0] = static_cast<char>(0xCD);
  huge[1] = static_cast<char>(0xFF);  // 65485
  ASSERT_TRUE(env_.Write("C1/SysIDTab", huge));
  ASSERT_EQ(SysIDTableIO(ref, dir, true, false), 0);
  EXPECT_TRUE(ConfTableFind(1, 1, nullptr));
  EXPECT_TRUE(ConfTableFind(1, 2, nullptr));
  EXPECT_EQ(ConfTableCount(), 2u + 50u);
  EXPECT_TRUE(env_.fid().console().Contains("SysID Table count 65485 is too large"));
}

TEST_F(ConfTableTest, ANewDocumentInAConferenceTakesAUniqueIdThatBecomesTheConferencesHighest) {
  ItemRec item;
  item.SetU16(ItemRec::kType, kObjDocument);
  std::string container = ContainerBytes(kObjConference, 0, 1);
  container.replace(kDirHeaderSize, kItemFixedSize, reinterpret_cast<const char*>(item.bytes()), kItemFixedSize);
  ASSERT_TRUE(env_.Write("C1/ENInfo", container));
  ASSERT_TRUE(env_.Write("C1/D.D01", DocumentBytes(true, "text")));
  ItemRecSetHooks(ItemRecHooks{[](uint32_t, uint32_t) -> KLErr { return 0; }, nullptr});
  UIDSeriesStart(500, 1);
  ObjCloseHooks hooks = ObjCloseGetHooks();
  hooks.newConferenceUid = &TakeConferenceUid;
  ObjCloseSetHooks(hooks);

  AsSession s(&session_);
  OCB* parent = Open("ENInfo", kObjConference);
  OCB* doc = Open("D.D01", kObjDocument);
  ASSERT_NE(parent, nullptr);
  ASSERT_NE(doc, nullptr);
  SetParentOCB(doc, parent);
  doc->itemIndex = 0;
  doc->ofr->writer = doc;
  ASSERT_EQ(smLoad(doc), 0);
  doc->ofr->dataDirty = 1;
  ItemRec written;
  int32_t names = 0;
  ASSERT_EQ(FlushObj(doc, &names, &written), 0);
  EXPECT_NE(written.uid(), 0u);
  uint32_t highest = 0;
  ASSERT_TRUE(ConfTableFind(1, static_cast<int32_t>(folder_), &highest));
  EXPECT_EQ(highest, written.uid());
  ASSERT_EQ(ObjClose(doc, kCloseFromNoList), 0);
  ASSERT_EQ(ObjClose(parent, kCloseFromNoList), 0);
}

}  // namespace
