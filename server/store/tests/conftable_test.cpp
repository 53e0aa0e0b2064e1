// The conference table: lines kept by the audit and by new conference items.
#include "server/store/conftable.h"

#include <gtest/gtest.h>

#include <string>

#include "server/store/itemrec.h"
#include "server/store/objclose.h"
#include "server/store/objdata.h"
#include "server/store/objtypes.h"
#include "server/store/openobj.h"
#include "server/store/tests/storecore_fixture.h"

namespace {

using vell::testing::AsSession;
using vell::testing::ContainerBytes;
using vell::testing::DocumentBytes;

class ConfTableTest : public vell::testing::StoreTest {
 protected:
  // Takes back what the cases install. The close hooks are read, changed in one field and set
  // again, so the other hooks stay as they were.
  void TearDown() override {
    ConfTableReset();
    ItemRecResetHooks();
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
  // The line of conference 10 becomes free, and the conference added next takes it, so the count
  // stays at 2.
  EXPECT_TRUE(ConfTableRemove(1, 10));
  EXPECT_FALSE(ConfTableFind(1, 10, nullptr));
  ASSERT_EQ(UpdateConfTable(ObjSpec{2, 12, {0}}, 1, false), 0);
  EXPECT_EQ(ConfTableCount(), 2u) << "a freed line is used again";
  ConfTableEntry e{};
  ASSERT_TRUE(ConfTableEntryAt(1, &e));
  EXPECT_EQ(e.flags, kConfHasDirectoryId);
}

TEST_F(ConfTableTest, ANewDocumentInAConferenceTakesAUniqueIdThatBecomesTheConferencesHighest) {
  ItemRec item;
  item.SetU16(ItemRec::kType, kObjDocument);
  std::string container = ContainerBytes(kObjConference, 0, 1);
  // The container is made with one item and no permission entries, so its record starts right
  // behind the header.
  container.replace(kDirHeaderSize, kItemFixedSize, reinterpret_cast<const char*>(item.bytes()), kItemFixedSize);
  ASSERT_TRUE(env_.Write("C1/ENInfo", container));
  ASSERT_TRUE(env_.Write("C1/D.D01", DocumentBytes(true, "text")));
  ItemRecSetHooks(ItemRecHooks{[](uint32_t, uint32_t) -> int32_t { return 0; }, nullptr});
  UIDSeriesStart(500, 1);
  ObjCloseHooks hooks = ObjCloseGetHooks();
  // This hook links the two sides: flushing a new document asks it for an id, and it records that
  // id in the conference table.
  hooks.newConferenceUid = &TakeConferenceUid;
  ObjCloseSetHooks(hooks);

  AsSession s(&session_);
  OCB* parent = Open("ENInfo", kObjConference);
  OCB* doc = Open("D.D01", kObjDocument);
  ASSERT_NE(parent, nullptr);
  ASSERT_NE(doc, nullptr);
  SetParentOCB(doc, parent);
  // Ties the document to record 0 of its parent, the one written into the container above.
  doc->itemIndex = 0;
  doc->ofr->writer = doc;
  ASSERT_EQ(smLoad(doc), 0);
  // Marks the loaded data as changed, with doc as the file's writer, so that the flush has
  // something to write.
  doc->ofr->dataDirty = 1;
  ItemRec written;
  int32_t names = 0;
  ASSERT_EQ(FlushObj(doc, &names, &written), 0);
  EXPECT_NE(written.uid(), 0u);
  uint32_t highest = 0;
  ASSERT_TRUE(ConfTableFind(1, static_cast<int32_t>(folder_), &highest));
  // The table's value for the conference must be the very id that the flush put into the item
  // record.
  EXPECT_EQ(highest, written.uid());
  // The document goes first because it refers to its parent, which must still be open.
  ASSERT_EQ(ObjClose(doc, kCloseFromNoList), 0);
  ASSERT_EQ(ObjClose(parent, kCloseFromNoList), 0);
}

}  // namespace
