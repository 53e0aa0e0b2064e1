// Folder files over a loaded post office in a temporary data folder: resolving locations
// through the FID tree, and moving, renaming and deleting folders with their records.
#include "server/fid/folderfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "runtime/klstring.h"
#include "server/fid/fid.h"
#include "server/fid/tests/fid_fixture.h"
#include "testing/result_matchers.h"

namespace {

using ::testing::HasSubstr;
using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::Primary;
using vell::testing::PoRecord;
using vell::testing::PString;
using vell::testing::U;
using FolderPtr = vell::testing::FolderFilePtr;

// Each test gets its own loaded post office. The console is cleared after the load, so that text
// checked later comes from the test's own calls.
class FolderFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(env_.CreateAndLoad(), IsOk());
    env_.console().Clear();
  }

  FolderPtr New() { return FolderPtr(NewFolderFile()); }

  std::string Path(CFolderFile* f) {
    char path[256];
    return f->GetFullPath(path, sizeof path).ok() ? path : "<none>";
  }

  // A folder file at C:\PostOffice.
  FolderPtr AtPostOffice() {
    // The check is EXPECT_THAT because the ASSERT macros return without a value and cannot be used
    // in a function that returns one. After a failure the caller still gets the object, without a
    // usable location.
    FolderPtr f = New();
    EXPECT_THAT(f->IByFID(kFIDPrimaryVolume, kFIDPostOffice, nullptr), IsOk());
    return f;
  }

  vell::testing::FidEnv env_;
};

TEST_F(FolderFileTest, ByFIDGivesTheFolderOfTheRecord) {
  FolderPtr f = New();
  ASSERT_THAT(f->IByFID(kFIDPrimaryVolume, kFIDRoot, nullptr), IsOk());
  EXPECT_EQ(Path(f.get()), "C:\\");
  // 0xD001 is the number of the post-office folder. The name is a Pascal string, its length in the
  // first byte, and is appended to the folder's path; GetFID later gives back the folder's number
  // and this name separately.
  ASSERT_THAT(f->IByFID(kFIDPrimaryVolume, 0xD001, U(PString("ENInfo"))), IsOk());
  EXPECT_EQ(Path(f.get()), "C:\\PostOffice\\ENInfo");
  uint16_t vol = 0;
  uint32_t fid = 0;
  KLStr255 name;
  ASSERT_THAT(f->GetFID(&vol, &fid, name), IsOk());
  EXPECT_EQ(vol, kFIDPrimaryVolume);
  EXPECT_EQ(fid, 0xD001u);
  EXPECT_EQ(KLPStrToString(name), "ENInfo");
  EXPECT_EQ(f->GetKindFlags(), 15u);
  // A file name is one name in the folder.
  EXPECT_THAT(f->IByFID(kFIDPrimaryVolume, 0xD001, U(PString("..\\x"))), HasCode(4118));
  // A refused name also drops the earlier location, so the object does not go on pointing at
  // ENInfo.
  EXPECT_EQ(f->CurrentRecord(), nullptr);
}

TEST_F(FolderFileTest, UnknownFIDsAreWarnedAboutOnlyWhenTheyCouldExist) {
  // The setting is written before the FID system is shut down and loaded again, so it is in place
  // for that load. The console is cleared once more after it, to leave just the output of the
  // lookups.
  env_.WriteIni("[Debug]\nFIDS=2\n");
  vell::testing::FidEnv::RunAsProgram([&] {
    FIDShutdown();
    ASSERT_THAT(LoadMasterFID(0), IsOk());
    env_.console().Clear();
    FolderPtr f = New();
    EXPECT_THAT(f->IByFID(kFIDPrimaryVolume, 0xD0F0, nullptr), HasCode(4105));
    EXPECT_THAT(env_.console().Text(), HasSubstr("Warning: Unknown folder (FID) reference [8001:0000D0F0]\n"));
    env_.console().Clear();
    // All three lookups fail with the same 4105 as above, but no warning is printed: the number
    // kFIDNone, the volume id kFIDVolumeBase and the volume id 0 cannot belong to a real folder.
    EXPECT_THAT(f->IByFID(kFIDPrimaryVolume, kFIDNone, nullptr), HasCode(4105));
    EXPECT_THAT(f->IByFID(kFIDVolumeBase, 0xD0F0, nullptr), HasCode(4105));
    EXPECT_THAT(f->IByFID(0, 0xD0F0, nullptr), HasCode(4105));
    EXPECT_FALSE(env_.console().Contains("Unknown folder"));
  });
}

TEST_F(FolderFileTest, AFolderGoneFromDiskIsNotResolvedUntilItWasSeen) {
  FolderPtr f = AtPostOffice();
  ASSERT_THAT(f->CreateFolder(), HasCode(4106));  // it exists
  env_.MakeFolder("Users");
  ASSERT_THAT(f->EnterSubfolder("Users"), IsOk());
  // EnterSubfolder made a record for the folder that was created directly on the host, and marked
  // it as found on disk.
  FIDRecord* users = f->CurrentRecord();
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(Path(f.get()), "C:\\PostOffice\\Users");
  const uint32_t fid = users->fid;

  // Once found on disk, a record resolves without asking the disk again.
  std::filesystem::remove(env_.folder().Host("PostOffice/Users"));
  FolderPtr g = New();
  EXPECT_THAT(g->IByFID(kFIDPrimaryVolume, fid, nullptr), IsOk());
  // A fresh record that was never seen must be there.
  users->flags &= ~kFIDFoundOnDisk;
  EXPECT_THAT(g->IByFID(kFIDPrimaryVolume, fid, nullptr), HasCode(4105));
  EXPECT_EQ(g->CurrentRecord(), nullptr);
  EXPECT_EQ(Path(g.get()), "");
}

TEST_F(FolderFileTest, APathMakesTheRecordsAlongIt) {
  env_.MakeFolder("A/B");
  FolderPtr f = New();
  // Only the folders on the way get records. F is the file's own name and need not exist, so the
  // current record is B, with A and then the post office above it.
  ASSERT_THAT(f->SetPathC("C:\\PostOffice\\A\\B\\F"), IsOk());
  EXPECT_EQ(Path(f.get()), "C:\\PostOffice\\A\\B\\F");
  FIDRecord* b = f->CurrentRecord();
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->name, "B");
  EXPECT_STREQ(b->parent->name, "A");
  EXPECT_EQ(b->parent->parent, PoRecord());
  // The records were saved with the bracket of each step.
  ASSERT_THAT(env_.Reload(), IsOk());
  // The lookup goes by number and not through b, which belongs to the tree from before the reload.
  // B's number 0xD003 follows the one given to A.
  FIDRecord* again = nullptr;
  EXPECT_THAT(FIDLookup(&again, kFIDPrimaryVolume, 0xD003), IsOk());
  EXPECT_STREQ(again->name, "B");

  // A network share has no drive letter and no volume.
  FolderPtr share = New();
  KLFileSpec unc{};
  unc.folder = "\\\\server\\share";
  unc.name = "x";
  EXPECT_THAT(share->SetSpec(&unc), HasCode(4125));
  EXPECT_EQ(share->CurrentRecord(), nullptr);
}

TEST_F(FolderFileTest, SubfolderNamesAreSingleNamesAndDotDotIsTheParentOnlyForTheServer) {
  env_.MakeFolder("A");
  FolderPtr f = AtPostOffice();
  // An empty name has its own code, 4120, apart from the 4118 for names that are not a single
  // name.
  EXPECT_THAT(f->EnterSubfolder(""), HasCode(4120));
  ASSERT_THAT(f->EnterSubfolder("A"), IsOk());
  // The Pascal-string call accepts ".." and goes up to the parent record; the C-string call in the
  // loop below refuses the same name.
  ASSERT_THAT(f->EnterSubfolderP(U(PString(".."))), IsOk());
  EXPECT_EQ(f->CurrentRecord(), PoRecord());
  EXPECT_EQ(Path(f.get()), "C:\\PostOffice");
  for (const char* name : {"..", "A\\..\\..", "..\\PostOffice", "A/B", "C:"}) {
    // Every name needs a fresh folder file, because a refusal drops the current record and the
    // next name would then fail with 4125 instead.
    FolderPtr g = AtPostOffice();
    EXPECT_THAT(g->EnterSubfolder(name), HasCode(4118)) << name;
    EXPECT_EQ(g->CurrentRecord(), nullptr) << name;
  }
  FolderPtr h = New();
  EXPECT_THAT(h->EnterSubfolder("A"), HasCode(4125));  // no current folder
  // A path through ".." never resolves.
  EXPECT_THAT(h->SetPathC("C:\\PostOffice\\A\\..\\A"), ::testing::Not(IsOk()));
  EXPECT_EQ(h->CurrentRecord(), nullptr);
}

TEST_F(FolderFileTest, MovingAFolderMovesItsRecord) {
  env_.MakeFolder("From/Item");
  env_.MakeFolder("To");
  FolderPtr item = AtPostOffice();
  ASSERT_THAT(item->EnterSubfolder("From"), IsOk());
  ASSERT_THAT(item->EnterSubfolder("Item"), IsOk());
  FIDRecord* record = item->CurrentRecord();
  FolderPtr to = AtPostOffice();
  ASSERT_THAT(to->EnterSubfolder("To"), IsOk());

  // The move hangs the existing record under its new parent instead of making another one, so
  // pointers to the record and its number stay good.
  ASSERT_THAT(item->Move(to.get(), nullptr), IsOk());
  EXPECT_EQ(item->CurrentRecord(), record);
  EXPECT_EQ(record->parent, to->CurrentRecord());
  EXPECT_EQ(Path(item.get()), "C:\\PostOffice\\To\\Item");
  EXPECT_TRUE(env_.folder().Exists("PostOffice/To/Item"));

  KLStr255 unique;
  // With a buffer as second argument, Move picks a unique name in the target folder and writes it
  // back as a Pascal string. The temporary target lives until the end of the full expression, so
  // it is still there during the call.
  ASSERT_THAT(item->Move(AtPostOffice().get(), unique), IsOk());
  EXPECT_EQ(record->parent, PoRecord());
  EXPECT_STREQ(record->name, KLPStrToString(unique).c_str());
  EXPECT_TRUE(env_.folder().Exists("PostOffice/" + KLPStrToString(unique)));

  // The target has to be a folder file with a record; a plain disk file has none to become the
  // parent and is refused with 4125.
  CDiskFile* plain = KLNewDiskFile();
  EXPECT_THAT(item->Move(plain, nullptr), HasCode(4125));
  CKLObject::Delete(plain);
}

TEST_F(FolderFileTest, RenamingAndDeletingAFolderChangeItsRecord) {
  env_.MakeFolder("Old");
  FolderPtr f = AtPostOffice();
  ASSERT_THAT(f->EnterSubfolder("Old"), IsOk());
  FIDRecord* record = f->CurrentRecord();
  // The number is kept because the record itself must not be read after DeleteFolder; the lookup
  // by number then shows that it has left the tree.
  const uint32_t fid = record->fid;
  ASSERT_THAT(f->Rename(U(PString("New"))), IsOk());
  EXPECT_STREQ(record->name, "New");
  EXPECT_EQ(f->CurrentRecord(), record);
  EXPECT_TRUE(env_.folder().Exists("PostOffice/New"));
  EXPECT_THAT(f->Rename(U(PString("C:\\Elsewhere"))), HasCode(4118));  // a name, never a path

  ASSERT_THAT(f->DeleteFolder(), IsOk());
  EXPECT_FALSE(env_.folder().Exists("PostOffice/New"));
  EXPECT_EQ(f->CurrentRecord(), nullptr);
  EXPECT_EQ(FIDFindRecord(kFIDPrimaryVolume, fid), nullptr);

  FolderPtr root = New();
  // Drive 2 is C:, so this object stands at the drive's root, which has no name to change.
  ASSERT_THAT(root->SetToDrive(2), IsOk());
  EXPECT_THAT(root->Rename(U(PString("X"))), HasCode(4117));
}

TEST_F(FolderFileTest, ASpecCarriesTheRecordUntilTheRecordIsGone) {
  env_.MakeFolder("Kept");
  FolderPtr f = AtPostOffice();
  ASSERT_THAT(f->EnterSubfolder("Kept"), IsOk());
  KLFileSpec spec{};
  ASSERT_THAT(f->GetSpec(&spec), IsOk());
  // The spec holds a reference and not a pointer. FIDRecordFromRef turns it back into the record,
  // or into null once the record is deleted, so a spec kept too long cannot lead to freed memory.
  EXPECT_EQ(spec.extra, FIDRecordRef(f->CurrentRecord()));
  FolderPtr g = New();
  ASSERT_THAT(g->SetSpec(&spec), IsOk());
  EXPECT_EQ(g->CurrentRecord(), f->CurrentRecord());
  EXPECT_TRUE(g->SameFile(f.get()));

  // Deleted through one file, the record is gone for the other one too.
  ASSERT_THAT(f->DeleteFolder(), IsOk());
  // No call was made on g, yet its record is gone: CurrentRecord notices the deletion made through
  // f.
  EXPECT_EQ(g->CurrentRecord(), nullptr);
  EXPECT_THAT(g->GetFID(nullptr, nullptr, nullptr), HasCode(4125));
  EXPECT_EQ(FIDRecordFromRef(spec.extra), nullptr);
}

TEST_F(FolderFileTest, PathsByFID) {
  char path[256];
  // An empty name adds nothing to the folder's path, just as a null one does below.
  ASSERT_THAT(FIDToPath(path, sizeof path, kFIDPrimaryVolume, kFIDRoot, ""), IsOk());
  EXPECT_STREQ(path, "C:\\");
  ASSERT_THAT(FIDToPath(path, sizeof path, kFIDPrimaryVolume, 0xD001, "ENInfo"), IsOk());
  EXPECT_STREQ(path, "C:\\PostOffice\\ENInfo");
  ASSERT_THAT(FIDToPathP(path, sizeof path, kFIDPrimaryVolume, kFIDPostOffice, nullptr), IsOk());
  EXPECT_STREQ(path, "C:\\PostOffice");
  EXPECT_THAT(FIDToPath(path, sizeof path, kFIDPrimaryVolume, 0xD0F0, nullptr), HasCode(4105));
  EXPECT_STREQ(path, "");
  // "C:\PostOffice" needs 13 characters and a terminator, 14 bytes in all, so a buffer of 8 is
  // refused and not filled with a shortened path.
  EXPECT_THAT(FIDToPath(path, 8, kFIDPrimaryVolume, 0xD001, nullptr), HasCode(4103));
  // The first byte, 0x20, announces 32 characters. The whole path would take 14 + 32 = 46
  // characters and fit the buffer, so 4103 here refuses the length of the name.
  EXPECT_THAT(FIDToPathP(path, sizeof path, kFIDPrimaryVolume, 0xD001, U(std::string(1, '\x20') + std::string(32, 'n'))),
              HasCode(4103));

  FolderPtr f = AtPostOffice();
  char po[256];
  ASSERT_THAT(f->GetPostOfficePath(po, sizeof po), IsOk());
  EXPECT_STREQ(po, "C:\\PostOffice");
  // The buffer still holds the path from the call above; a failure must empty it, so that no
  // caller goes on with old text.
  EXPECT_THAT(f->GetPostOfficePath(po, 10), HasCode(4103));
  EXPECT_STREQ(po, "");
  EXPECT_THAT(f->GetMirrorPath(po, sizeof po), HasCode(4129));
  EXPECT_THAT(f->CheckMirrored(), HasCode(4129));
  // A new folder file has no location at all, which gives 4105 and not the 4129 for a location
  // that has no mirror.
  EXPECT_THAT(New()->CheckMirrored(), HasCode(4105));
  char copy[8];
  EXPECT_THAT(GetPostOfficeNameCopy(copy, sizeof copy), HasCode(4103));
  EXPECT_STREQ(copy, "");
}

}  // namespace
