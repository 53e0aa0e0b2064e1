// The batch object and field commands against a real post office: LINK, RENAME, PEEK and
// POKE through the batch folder, FILL, DELFLD, COPYFLD, SNAPSHOT, DIR's other modes and the
// keyword designators.
#include "server/host/tests/batch_fixture.h"

#include "server/admin/batchdesig.h"
#include "server/admin/sysprofform.h"
#include "server/dispatch/dispatcher.h"
#include "server/session/serverstate.h"
#include "server/store/format/objtypes.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/volumes/voltable.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using batchtest::BatchDirectory;
using batchtest::P;
using batchtest::U;

class BatchObjects : public BatchDirectory {
 protected:
  void SetUp() override {
    BatchDirectory::SetUp();
    ASSERT_EQ(Run("NEW \"\" Projects \"\" Folder 0 0 0\r"
                  "NEW Projects: Plan \"The plan\" Document 0 0 0\r"
                  "NEW Projects: Other \"\" Document 0 0 0\r"),
              "");
  }
  static std::vector<std::string> BatchFiles() {
    int32_t dir = 0;
    std::vector<std::string> names;
    if (BatchFolderId(&dir) != 0) return names;
    for (const char* n : {"plan.doc", "x.BA", "x.ba3", "README"}) {
      uint32_t got = 0;
      char byte = 0;
      if (ReadServerFile(GetVolRef(1), dir, n, &byte, 1, &got).ok()) names.push_back(n);
    }
    return names;
  }
};

TEST_F(BatchObjects, RenameAndLinkChangeItemsAndReportFailures) {
  EXPECT_EQ(Run("RENAME Projects:Plan Blueprint\rRENAME Projects:Gone X\rRENAME Projects:Other \"a/b\"\r"
                "RENAME Projects:Gone X +q\r"),
            "Could not find 'Gone'\nRename 'Projects:Gone' failed. Error = 1081\n"
            "Rename 'Projects:Other' failed. Error = 1030\n"
            "Could not find 'Gone'\n");
  const std::string listing = Typed({"DIR Projects: NEW"});
  EXPECT_THAT(listing, HasSubstr("\"Blueprint\" \"The plan\""));
  EXPECT_THAT(listing, Not(HasSubstr("\"Plan\"")));

  ASSERT_EQ(Run("ADD Network jdoe John J Doe x pw\r"), "Add: Added 'jdoe'\n");
  EXPECT_EQ(Run("LINK User jdoe Projects:Blueprint\rLINK User nobody Projects:Blueprint\r"
                "LINK Path Projects: Projects:Other\rLINK User jdoe Projects:Nope\r"),
            "Link failed. Error = 1003\nCould not find 'Nope'\nLink failed. Error = 1081\n");
  EXPECT_THAT(Typed({"DIR Desktop jdoe \"\" NEW"}), HasSubstr("\"Blueprint\" \"The plan\" DOCUMENT"));
}

TEST_F(BatchObjects, PeekAndPokeCarryADocumentThroughTheBatchFolder) {
  ASSERT_EQ(Typed({"PUT Projects:Plan 1001 0 \"content\" 9 \"Planned\"", "PUT Projects:Plan 6 \"body line\""}), "");
  EXPECT_EQ(Run("PEEK Projects:Plan plan.doc\r"
                "PEEK Projects:Plan x.BA\rPEEK Projects:Plan x.ba3\rPEEK Projects:Plan ../plan.doc\r"),
            "Peek 'Projects:Plan:Plan' failed. Error = 1030 (Access Denied)\n"
            "Peek 'Projects:Plan:Plan' failed. Error = 1030 (Access Denied)\n"
            "Peek 'Projects:Plan:Plan' failed. Error = 1030 (Access Denied)\n")
      << "no script endings and no other folder";
  EXPECT_EQ(BatchFiles(), std::vector<std::string>{"plan.doc"});
  EXPECT_EQ(Typed({"POKE Projects:Other plan.doc", "POKE Projects:Other ../x", "GET Projects:Other 1001"}),
            "Poke 'Projects:Other:Other' failed. Error = 1030 (Access Denied)\n"
            "1001 0 \"content\" \n");
}

TEST_F(BatchObjects, FieldsAreDeletedCopiedAndTheViewSnapshotted) {
  ASSERT_EQ(Typed({"PUT Projects:Plan 1001 0 \"one\" 1002 7 12", "PUT Projects: 901 10 902 20 903 300 904 400 900 5",
                   "PUT Projects: 13015 7 3 13074 0 \"cols\""}),
            "");
  EXPECT_EQ(Typed({"DELFLD Projects:Plan 1001", "GET Projects:Plan 1001 1002"}), "1002 7 12 \n");
  EXPECT_EQ(Typed({"COPYFLD Projects:Plan 1002 Projects:Other", "GET Projects:Other 1002"}), "1002 7 12 \n");
  const std::string snapshot = Typed({"SNAPSHOT Projects:"});
  EXPECT_THAT(snapshot, HasSubstr("//\tSNAPSHOT of View Properties\n"));
  EXPECT_THAT(snapshot, HasSubstr("PUT PATH \"Projects:\"  901 10 902 20 903 300 904 400\n"));
  EXPECT_THAT(snapshot, HasSubstr("PUT PATH \"Projects:\"  1101 7 0 900 5"))
      << "a folder without field 1101 writes it as 0";
  EXPECT_THAT(snapshot, HasSubstr("\n\nPUT PATH \"Projects:\"  13074 0 \"cols\""));
  EXPECT_THAT(snapshot, HasSubstr("\nPUT PATH \"Projects:\"  13015 7 3"));
  // The snapshot applied to another folder gives it the same view.
  ASSERT_EQ(Run("NEW \"\" Copy \"\" Folder 0 0 0\r"), "");
  std::string script;
  std::istringstream lines(snapshot);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("\"Projects:\"");
    if (line.rfind("PUT", 0) == 0 && at != std::string::npos) script += line.replace(at, 11, "\"Copy:\"") + "\r";
  }
  EXPECT_EQ(Run(script), "");
  std::string copied = Typed({"SNAPSHOT Copy:"});
  for (size_t at; (at = copied.find("Copy:")) != std::string::npos;) copied.replace(at, 5, "Projects:");
  EXPECT_EQ(copied, snapshot);
}

TEST_F(BatchObjects, DirWritesEachModesLines) {
  EXPECT_THAT(Typed({"DIR Projects: FILL X"}), HasSubstr("\nFILL \"Projects::Plan\" \"X.001\"\nFILL \"Projects::Other\" \"X.002\""));
  EXPECT_THAT(Typed({"DIR Projects: PEEK Y"}), HasSubstr("\nPEEK \"Projects::Plan\" \"Y.001\""));
  EXPECT_THAT(Typed({"DIR Projects: RENAME .old"}), HasSubstr("\nRENAME \"Projects::Plan\" \"Plan.old\""));
  ASSERT_EQ(Typed({"PUT Projects:Plan 1001 0 \"v\""}), "");
  EXPECT_THAT(Typed({"DIR Projects: GET 1001"}), HasSubstr("PUT PATH \"Projects::Plan\" 1001 0 \"v\" "));
  EXPECT_THAT(Typed({"DIR Projects: PUT 1001 0 x"}), HasSubstr("\nPUT PATH \"Projects::Plan\" 1001 "));
}

TEST_F(BatchObjects, KeywordDesignatorsNameTheirObjects) {
  ASSERT_EQ(Run("ADD Network jdoe John J Doe x pw\r"), "Add: Added 'jdoe'\n");
  EXPECT_THAT(Typed({"NEW Desktop jdoe \"\" Notes \"\" Folder 0 0 0", "DIR Desktop jdoe \"\" NEW"}),
              HasSubstr("\"Notes\" \"\" FOLDER"));
  EXPECT_THAT(Typed({"GET Preferences nobody 1001"}), HasSubstr("Failed. Error: 1003"));
  EXPECT_THAT(Typed({"GET Model Nogroup \"\" 1001"}), HasSubstr("Failed. Error: 1048"));
  EXPECT_THAT(Typed({"GET Permissions Projects:Plan 1001"}), HasSubstr("Failed. Error: 1014"));
  EXPECT_THAT(Typed({"NEW User jdoe X \"\" Folder 0 0 0"}), HasSubstr("Error = 1017"));
}

// The recipient lists and permission entries through their pseudo-fields: names resolved as
// mail resolves them, read back by index or all at once, removed by index.
TEST_F(BatchObjects, NameListsArePutReadAndDeletedByIndex) {
  ASSERT_EQ(Run("ADD Network jdoe John J Doe x pw\r"), "Add: Added 'jdoe'\n");
  ASSERT_EQ(Run("NEW Projects: Memo \"\" Message 0 0 0\r"), "");
  EXPECT_EQ(Typed({"PUT Projects:Memo 4 0 jdoe 4 5 boss 5 0 jdoe"}), "");
  EXPECT_EQ(Typed({"GET Projects:Memo 4 -1 5 0"}), "\n4 0 John J. Doe \n4 1 Boss 5 0 John J. Doe \n");
  EXPECT_EQ(Typed({"GET Projects:Memo 4 2"}), "\nError: Index 2 out of range (0-1) for field 4\n\n");
  EXPECT_THAT(Typed({"PUT Projects:Memo 14 0 nobody"}), HasSubstr("Error: 1081"));
  EXPECT_EQ(Typed({"DELFLD Projects:Memo 4 0", "GET Projects:Memo 4 -1"}), "\n4 0 Boss \n");

  EXPECT_EQ(Typed({"PUT Projects: 29 0 jdoe 122624"}), "");
  EXPECT_EQ(Typed({"GET Projects: 29 0"}), "29 0 John J. Doe \n");
  EXPECT_EQ(Typed({"DELFLD Projects: 29 0", "GET Projects: 29 -1"}), "\n");
  EXPECT_THAT(Typed({"PUT Projects:Plan 29 0 jdoe 1"}), HasSubstr("Error: 1017"));
}

// A new conference is entered in the directory under its name, so a second one of that name
// is refused; an administration form takes a name no entry has.
TEST_F(BatchObjects, NewConferencesAreRegisteredAndFormNamesAreUnique) {
  ASSERT_EQ(Run("NEW Projects: Lounge \"\" Conference 0 0 0\r"), "");
  CR entry;
  int32_t count = 0;
  ASSERT_EQ(ODFindByUserID(U(P("Lounge")), &count, &entry), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Run("NEW \"\" Lounge \"\" Conference 0 0 0\r"),
            "New '' failed. Error = 1033 (Conference name not unique)\n");
  ASSERT_EQ(Run("ADD Network jdoe John J Doe x pw\r"), "Add: Added 'jdoe'\n");
  EXPECT_THAT(Run("NEW Projects: \"John J. Doe\" \"\" FormDoc 0 0 0 124\r"), HasSubstr("Error = 1080"));
  EXPECT_EQ(Run("NEW Projects: \"John J. Doe\" \"\" FormDoc 0 0 0 7\r"), "") << "a form of its own needs no entry";
}

// The system profile through its form: GET reads the settings, PUT changes them and the
// closed form writes the profile back; a logout-warning lead of 270 is kept as 271.
TEST_F(BatchObjects, TheSystemProfileFormReadsAndWritesTheSettings) {
  SysProfile& profile = ServerSysProfile();
  profile.SetU16(SysProfile::kTimeLimitSlack, 60);
  EXPECT_EQ(Typed({"GET SysProfile 1211 1202"}), "1211 6 60 1202 0 \"5.802\" \n");
  EXPECT_EQ(Typed({"PUT SysProfile 1201 0 \"Hilltop\" 1211 6 270 1227 6 1"}), "");
  EXPECT_EQ(profile.U16(SysProfile::kTimeLimitSlack), 271);
  EXPECT_NE(profile.U16(SysProfile::kOptions) & kSysOptUniqueNames, 0);
  int16_t ref = 0;
  int32_t root = 0;
  ASSERT_EQ(PostOfficeRoot(&ref, &root), 0);
  SysProfile stored;
  ASSERT_EQ(SysProfileIO(ref, root, &stored, true), 0);
  unsigned char name[32] = {};
  stored.GetPStr(SysProfile::kPostOfficeName, 24, name);
  EXPECT_EQ(batchtest::S(name), "Hilltop");
  EXPECT_EQ(stored.U16(SysProfile::kTimeLimitSlack), 271);
  EXPECT_THAT(Typed({"NEW SysProfile X \"\" Folder 0 0 0"}), HasSubstr("Error = 1017"));
}

// The form's second record: the dispatch budget and the run-time settings block are set, a
// -1 in the block's second long is taken as 0 (and kept once the server holds it), and the
// priority mode saved is applied at once.
TEST_F(BatchObjects, TheSystemProfileFormSetsTheRunTimeSettings) {
  static int applied = -1;
  SetPriorityModeApplier([](uint16_t mode) { applied = mode; });
  EXPECT_EQ(Typed({"PUT SysProfile 1079 6 3 1901 6 7 1903 14 9 1904 14 -1 1226 6 2"}), "");
  EXPECT_EQ(DispatchBudget(), 3);
  EXPECT_EQ(ServerSettingsBlock().shorts[0], 7);
  EXPECT_EQ(ServerSettingsBlock().longs[0], 9);
  EXPECT_EQ(ServerSettingsBlock().longs[1], 0);
  EXPECT_EQ(applied, 2);
  EXPECT_EQ(ServerSysProfile().U16(SysProfile::kPriorityMode), 2);
  EXPECT_EQ(Typed({"GET SysProfile 1079 1901 1903"}), "1079 6 3 1901 6 7 1903 14 9 \n");
  ServerSettingsBlock().longs[1] = -1;
  EXPECT_EQ(Typed({"PUT SysProfile 1904 14 5"}), "");
  EXPECT_EQ(ServerSettingsBlock().longs[1], -1);
  SetPriorityModeApplier(nullptr);
  SetDispatchBudget(5);
  ResetServerRun();
}

// An item's properties through its Info form: read by GET, changed by PUT and applied to the
// item when the form closes; only the field commands may name a properties form.
TEST_F(BatchObjects, PropertiesNameAnItemsInfoForm) {
  EXPECT_EQ(Typed({"GET Properties Projects:Plan 1017 1023"}), "1017 0 \"Plan\" 1023 0 \"The plan\" \n");
  EXPECT_EQ(Typed({"PUT Properties Projects:Plan 1023 0 \"Revised plan\""}), "");
  EXPECT_THAT(Typed({"DIR Projects: NEW"}), HasSubstr("\"Plan\" \"Revised plan\""));
  EXPECT_THAT(Typed({"GET Properties Projects:Nothing 1017"}), HasSubstr("Error: 1081"));
  EXPECT_THAT(Typed({"REMOVE Properties Projects:Plan"}), HasSubstr("Error = 1017"));
}

// A conference's permission settings through their form: the item limit and access bits
// are read and changed, and kept in the conference once the settings close.
TEST_F(BatchObjects, PermissionSettingsAreReadAndWrittenThroughTheirForm) {
  ASSERT_EQ(Run("NEW Projects: Lounge \"\" Conference 0 0 0\r"), "");
  EXPECT_EQ(Typed({"GET Permissions Projects:Lounge 1012 2009 26 1017"}), "1012 6 0 2009 6 6 26 14 0 1017 14 128 \n")
      << "a registered conference: switches 0 and 128";
  EXPECT_EQ(Typed({"PUT Permissions Projects:Lounge 1012 6 50 2009 6 2"}), "");
  EXPECT_EQ(Typed({"GET Permissions Projects:Lounge 1012 2009"}), "1012 6 50 2009 6 2 \n");
  EXPECT_EQ(Typed({"GET Permissions Projects: 26"}), "26 14 256 \n") << "a folder has no directory entry";
}

}  // namespace
