// The FID tree over a fresh post office in a temporary data folder: changes through the
// FID operations, when they are written, and what a reload finds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/klstring.h"
#include "server/fid/fid.h"
#include "server/fid/fidformat.h"
#include "server/fid/tests/fid_fixture.h"
#include "testing/manual_clock.h"
#include "testing/result_matchers.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::Primary;
using vell::testing::PoRecord;
using vell::testing::PString;
using vell::testing::TreeShape;
using vell::testing::U;

// Every test begins with a loaded post office whose only folder is PostOffice, number D001. The
// first folder a test creates is therefore D002, and the literal numbers below count on from
// there.
class FidTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_THAT(env_.CreateAndLoad(), IsOk()); }

  // FIDChild gives the named child and creates it where needed. A failure is recorded but does not
  // stop the test, since gtest's ASSERT macros cannot be used in a function that returns a value;
  // the result may then be null.
  FIDRecord* Child(FIDRecord* parent, const char* name) {
    FIDRecord* r = nullptr;
    EXPECT_THAT(FIDChild(&r, parent, name), IsOk()) << name;
    return r;
  }

  vell::testing::FidEnv env_;
};

TEST_F(FidTreeTest, AFreshPostOfficeHasItsFolderUnderTheRoot) {
  FIDVolume* vol = Primary();
  ASSERT_NE(vol, nullptr);
  EXPECT_EQ(vol->flags & (kFIDVolAvailable | kFIDVolSorted), kFIDVolAvailable | kFIDVolSorted);
  FIDRecord* po = PoRecord();
  ASSERT_NE(po, nullptr);
  EXPECT_EQ(po->fid, 0xD001u);
  EXPECT_STREQ(po->name, "PostOffice");
  EXPECT_EQ(po->parent, vol->root.get());
  FIDRecord* found = nullptr;
  EXPECT_THAT(FIDLookup(&found, kFIDPrimaryVolume, kFIDPostOffice), IsOk());
  EXPECT_EQ(found, po);
  // The variable still holds the folder from the lookup before, so the null check proves that a
  // failed lookup clears its result.
  EXPECT_THAT(FIDLookup(&found, kFIDPrimaryVolume, kFIDNone), HasCode(4105));
  EXPECT_EQ(found, nullptr);
  EXPECT_THAT(FIDGetRoot(&found, kFIDPrimaryVolume), IsOk());
  EXPECT_EQ(FIDFindRecord(kFIDPrimaryVolume, kFIDRoot), found);
  EXPECT_EQ(FIDFindVolume(kFIDVolumeBase), nullptr);
}

TEST_F(FidTreeTest, ATreeBuiltThroughTheOperationsComesBackAfterAReload) {
  FIDRecord* po = PoRecord();
  // The bracket gathers the seven creations into one save. Numbers follow the order of creation:
  // Users D002, Ann D003, Bob D004, Conferences D005, News D006, Old D007 and Inner D008.
  FIDBeginOp();
  FIDRecord* users = Child(po, "Users");
  FIDRecord* ann = Child(users, "Ann");
  FIDRecord* bob = Child(users, "Bob");
  FIDRecord* conf = Child(po, "Conferences");
  FIDRecord* news = Child(conf, "News");
  FIDRecord* old = Child(conf, "Old");
  Child(old, "Inner");
  ASSERT_THAT(FIDEndOp(), IsOk());
  EXPECT_EQ(ann->fid, 0xD003u);
  EXPECT_EQ(Primary()->lastFID, 0xD008u);

  ASSERT_THAT(FIDRename(&bob, U(PString("Robert"))), IsOk());
  ASSERT_THAT(FIDMove(&news, users, U(PString("AnnNews"))), IsOk());
  // Deleting Old takes Inner with it and sets the caller's pointer to null, as the record may be
  // freed by the save.
  ASSERT_THAT(FIDDelete(&old), IsOk());
  EXPECT_EQ(old, nullptr);
  EXPECT_EQ(FIDFindRecord(kFIDPrimaryVolume, 0xD007), nullptr);
  EXPECT_EQ(FIDFindRecord(kFIDPrimaryVolume, 0xD008), nullptr);

  const std::vector<std::string> before = TreeShape(Primary());
  EXPECT_THAT(before, ElementsAre("D000/D001:PostOffice", "D001/D002:Users", "D001/D005:Conferences",
                                  "D002/D003:Ann", "D002/D004:Robert", "D002/D006:AnnNews"));
  ASSERT_THAT(env_.Reload(), IsOk());
  EXPECT_EQ(TreeShape(Primary()), before);
  // The highest live number is now D006, but the header keeps D008. Without that, a reload would
  // hand D007 out again, and anything still holding the old number would reach the wrong folder.
  EXPECT_EQ(Primary()->lastFID, 0xD008u);
  EXPECT_EQ(Primary()->loadedCount, 6u);

  // The next folder gets the next number, never one given before.
  FIDRecord* fresh = Child(PoRecord(), "Fresh");
  EXPECT_EQ(fresh->fid, 0xD009u);
}

TEST_F(FidTreeTest, RecordsKeepTheirPlaceInTheFile) {
  FIDRecord* po = PoRecord();
  FIDRecord* a = Child(po, "A");
  const std::string grown = env_.Read("VOLUME.FID");
  ASSERT_EQ(grown.size(), kVolumeHeaderSize + 2 * kVolumeRecordSize);  // appended at the end
  // PostOffice fills the first slot after the header, so A gets the second. The record remembers
  // this offset, and later saves write to it.
  EXPECT_EQ(a->fileOffset, kVolumeHeaderSize + kVolumeRecordSize);
  ASSERT_THAT(FIDRename(&a, U(PString("B"))), IsOk());
  std::string renamed = env_.Read("VOLUME.FID");
  ASSERT_EQ(renamed.size(), grown.size());  // rewritten where it was
  // The name field starts 16 bytes into the record. The zero after the B is checked too, so that
  // the name ends there.
  EXPECT_EQ(renamed.substr(a->fileOffset + 16, 2), std::string("B\0", 2));
  ASSERT_THAT(FIDDelete(&a), IsOk());
  std::string deleted = env_.Read("VOLUME.FID");
  ASSERT_EQ(deleted.size(), grown.size());
  EXPECT_EQ(deleted[kVolumeHeaderSize + kVolumeRecordSize + kDirFlagsOffset], 0x01);  // a dead record
  EXPECT_EQ(deleted[kVolumeHeaderCountOffset], 1);                                     // one live record
}

TEST_F(FidTreeTest, ChangesInsideABracketAreWrittenOnceAtItsEnd) {
  const std::string start = env_.Read("VOLUME.FID");
  FIDBeginOp();
  FIDBeginOp();
  Child(PoRecord(), "One");
  Child(PoRecord(), "Two");
  ASSERT_THAT(FIDEndOp(), IsOk());
  // Brackets nest by a counter: the inner end takes it from 2 to 1, and only the step to 0 saves.
  EXPECT_EQ(env_.Read("VOLUME.FID"), start);  // the inner end does not save
  ASSERT_THAT(FIDEndOp(), IsOk());
  EXPECT_EQ(env_.Read("VOLUME.FID").size(), start.size() + 2 * kVolumeRecordSize);
  // Outside any bracket a change is written at once.
  Child(PoRecord(), "Three");
  EXPECT_EQ(env_.Read("VOLUME.FID").size(), start.size() + 3 * kVolumeRecordSize);

  // An end without a begin must be refused with the counter still at 0; going below it would upset
  // every later bracket.
  EXPECT_THAT(FIDEndOp(), HasCode(4125));
  EXPECT_TRUE(env_.console().Contains("Assertion failed: opcount != 0, file fidutil, line"));
}

TEST_F(FidTreeTest, RenamesMovesAndDeletesKeepOneChildPerName) {
  FIDRecord* po = PoRecord();
  FIDRecord* a = Child(po, "A");
  // The number is kept, not the pointer, because this record is displaced by the rename below and
  // freed.
  const uint32_t b = Child(po, "B")->fid;
  ASSERT_THAT(FIDRename(&a, U(PString("a"))), IsOk());  // its own name in another case: nothing
  EXPECT_STREQ(a->name, "A");
  ASSERT_THAT(FIDRename(&a, U(PString("b"))), IsOk());  // a sibling's name: the sibling goes
  EXPECT_THAT(env_.console().Text(), HasSubstr("Warning: New directory already exists in FID info - fixing...\n"));
  EXPECT_STREQ(a->name, "b");
  EXPECT_EQ(FIDFindRecord(kFIDPrimaryVolume, b), nullptr);  // and is freed by the save

  FIDRecord* c = Child(po, "C");
  FIDRecord* inner = Child(c, "Inner");
  // Moving a folder to itself or to one of its descendants would cut it off from the root and make
  // a loop, so both are refused.
  EXPECT_THAT(FIDMove(&c, inner, nullptr), HasCode(4117));  // never below itself
  EXPECT_THAT(FIDMove(&c, c, nullptr), HasCode(4117));
  FIDRecord* root = Primary()->root.get();
  EXPECT_THAT(FIDRename(&root, U(PString("X"))), HasCode(4117));
  EXPECT_THAT(FIDMove(&root, po, nullptr), HasCode(4117));
  EXPECT_THAT(FIDDelete(&root), HasCode(4117));
  FIDRecord* none = nullptr;
  // A null record is a caller's mistake and gives 4125, unlike the root, which exists but may not
  // be changed and gives 4117.
  EXPECT_THAT(FIDDelete(&none), HasCode(4125));
  EXPECT_THAT(FIDRename(&c, U(PString("123456789012345678901234567890123"))), HasCode(4103));
}

TEST_F(FidTreeTest, NamesThatAreNotOneFolderNameAreRefused) {
  struct Case {
    const char* name;
    int32_t code;
  };
  FIDRecord* po = PoRecord();
  // An empty name and one that is too long have codes of their own. The rest share 4118: they
  // could climb or split a path, name a drive, or hold a control character.
  for (const Case& c : {Case{"", 4120}, Case{"..", 4118}, Case{".", 4118}, Case{"a\\b", 4118}, Case{"a/b", 4118},
                        Case{"C:", 4118}, Case{"tab\there", 4118}, Case{"12345678901234567890123456789012", 4103}}) {
    FIDRecord* r = nullptr;
    EXPECT_THAT(FIDChild(&r, po, c.name), HasCode(c.code)) << c.name;
    EXPECT_EQ(r, nullptr);
  }
  FIDRecord* fits = nullptr;
  EXPECT_THAT(FIDChild(&fits, po, "1234567890123456789012345678901"), IsOk());  // 31 characters fit
  // Only the 31-character name has been added, so none of the refusals left a record behind.
  EXPECT_EQ(Primary()->addedCount, 1u);
}

TEST_F(FidTreeTest, DeletedRecordsAreNotFoundAndNothingIsBuiltBelowThem) {
  FIDRecord* po = PoRecord();
  FIDBeginOp();
  FIDRecord* gone = Child(po, "Gone");
  const uint32_t fid = gone->fid;
  ASSERT_THAT(FIDDelete(&gone), IsOk());  // not saved yet: inside the bracket
  // Until the bracket ends, the deleted record stays in memory with a mark. Lookup by number must
  // skip it even so.
  EXPECT_EQ(FIDFindRecord(kFIDPrimaryVolume, fid), nullptr);
  FIDRecord* found = nullptr;
  EXPECT_THAT(FIDFindChild(po, "GONE", 0, &found), IsOk());  // a name lookup still sees it
  FIDRecord* again = Child(po, "Gone");                      // but a new folder gets a new record
  EXPECT_NE(again->fid, fid);
  // The name lookup above returned the marked record, and it is used here as the parent. A folder
  // built below it would be lost at the save, so 4105 is returned.
  EXPECT_THAT(FIDCreateChild("Below", found, &found), HasCode(4105));
  ASSERT_THAT(FIDEndOp(), IsOk());
  ASSERT_THAT(env_.Reload(), IsOk());
  // Gone comes back as D003, not D002: the number of the deleted folder is not used again.
  EXPECT_THAT(TreeShape(Primary()), ElementsAre("D000/D001:PostOffice", "D001/D003:Gone"));
}

TEST_F(FidTreeTest, LoadedRecordsMarkedDeletedAreNotFoundBeforeTheirSave) {
  FIDRecord* outer = Child(PoRecord(), "Outer");
  Child(outer, "Inner");
  ASSERT_THAT(env_.Reload(), IsOk());  // both now come from the file's records, not the added list
  ASSERT_EQ(Primary()->addedCount, 0u);
  // The records are looked up again by number because the reload built a new tree, and pointers
  // from before it no longer count.
  FIDRecord* loaded = FIDFindRecord(kFIDPrimaryVolume, 0xD002);
  ASSERT_NE(loaded, nullptr);
  ASSERT_NE(FIDFindRecord(kFIDPrimaryVolume, 0xD003), nullptr);
  FIDBeginOp();
  ASSERT_THAT(FIDDelete(&loaded), IsOk());
  EXPECT_EQ(FIDFindRecord(kFIDPrimaryVolume, 0xD002), nullptr);
  EXPECT_EQ(FIDFindRecord(kFIDPrimaryVolume, 0xD003), nullptr);  // deleted along with its parent
  // PostOffice must still be found, which shows that the deletion went down the tree and not up.
  EXPECT_NE(FIDFindRecord(kFIDPrimaryVolume, 0xD001), nullptr);
  ASSERT_THAT(FIDEndOp(), IsOk());
  EXPECT_EQ(FIDFindRecord(kFIDPrimaryVolume, 0xD002), nullptr);
  EXPECT_EQ(FIDFindRecord(kFIDPrimaryVolume, 0xD003), nullptr);
  ASSERT_THAT(env_.Reload(), IsOk());
  EXPECT_THAT(TreeShape(Primary()), ElementsAre("D000/D001:PostOffice"));
}

TEST_F(FidTreeTest, AFolderChangedBeforeItsSubFoldersStillLeavesWithThem) {
  FIDRecord* parent = Child(PoRecord(), "Parent");
  FIDBeginOp();
  ASSERT_THAT(FIDRename(&parent, U(PString("Renamed"))), IsOk());  // on the changed list first
  FIDRecord* child = Child(parent, "Child");
  // A ref can be checked after its record is freed, whereas the child pointer must not be touched
  // after the save. Both refs have to be taken while the records are alive.
  const uint32_t parentRef = FIDRecordRef(parent);
  const uint32_t childRef = FIDRecordRef(child);
  ASSERT_THAT(FIDDelete(&parent), IsOk());
  // The parent comes before its child on the changed list, yet it can be freed only once it has no
  // children. The save must cope with that order, which is why the log is searched below for the
  // assertion about a remaining child.
  ASSERT_THAT(FIDEndOp(), IsOk());
  EXPECT_EQ(FIDRecordFromRef(parentRef), nullptr);
  EXPECT_EQ(FIDRecordFromRef(childRef), nullptr);
  EXPECT_EQ(PoRecord()->child, nullptr);
  EXPECT_FALSE(env_.console().Contains("pDir->child == 0"));
  ASSERT_THAT(env_.Reload(), IsOk());
  EXPECT_THAT(TreeShape(Primary()), ElementsAre("D000/D001:PostOffice"));
}

TEST_F(FidTreeTest, AWarningMarksTheTenThousandthAddedRecord) {
  // One bracket around all the creations keeps them on the added list and avoids a file write for
  // each.
  FIDBeginOp();
  FIDRecord* po = PoRecord();
  char name[16];
  for (int i = 0; i < 10000; ++i) {
    std::snprintf(name, sizeof name, "F%d", i);
    FIDRecord* r = nullptr;
    ASSERT_THAT(FIDCreateChild(name, po, &r), IsOk());
  }
  EXPECT_FALSE(env_.console().Contains("Dynamic folder list"));
  FIDRecord* r = nullptr;
  ASSERT_THAT(FIDCreateChild("Last", po, &r), IsOk());
  ASSERT_THAT(FIDCreateChild("AfterLast", po, &r), IsOk());
  const std::string text = env_.console().Text();
  EXPECT_THAT(text, HasSubstr("Warning: Dynamic folder list is getting long (hurts performance slightly).\n"
                              "         A server restart is suggested (when convenient).\n"));
  // The first and last places of the text are the same only if the warning was logged once, so
  // further folders do not repeat it.
  EXPECT_EQ(text.find("Dynamic folder list"), text.rfind("Dynamic folder list"));
  ASSERT_THAT(FIDEndOp(), IsOk());
}

TEST(FidNotLoaded, EveryChangeIsRefusedBeforeTheLoad) {
  vell::testing::FidEnv env;
  // A zeroed record outside any tree is enough as a parent, because the call is expected to stop
  // at the check for a loaded state.
  FIDRecord parent{};
  FIDRecord* r = nullptr;
  EXPECT_THAT(FIDCreateChild("A", &parent, &r), HasCode(4124));
  EXPECT_THAT(FIDCheckWritable(nullptr), HasCode(4124));
  EXPECT_THAT(FIDSaveAll(), IsOk());  // nothing changed, nothing written
  // Locking before the load must return and log a line, not hang or crash, and the matching unlock
  // must be harmless.
  FIDLock();  // no semaphore yet
  FIDUnlock();
  EXPECT_TRUE(env.console().Contains("FIDUTIL: Could not grab access semaphore.\n"));
}

TEST(FidStamp, StampsTakenInOneSecondDifferByOne) {
  // The manual clock stands still between the calls, so both stamps fall in one second and only
  // the step of one keeps them apart.
  vell::testing::ScopedManualClock clock;
  const uint32_t a = FIDUniqueStamp();
  const uint32_t b = FIDUniqueStamp();
  EXPECT_EQ(b, a + 1);
}

}  // namespace
