/*
 * Runs the folder chooser against scripted dialogs and checks which path ends up in the file
 * object. The fixture writes a small folder tree that the chooser sees under C:\, and queues the
 * dialog answers before each call, since the call returns only once its dialog is closed. It also
 * counts shell memory blocks before and after, so a leaked one shows up.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/objects/browsefolder.h"
#include "platform/sysinfo.h"
#include "platform/win32/shell.h"
#include "runtime/klfile/klfile.h"
#include "testing/temp_folder.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"

namespace {

class BrowseForFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data_.WriteFile("docs/a.txt", "a"));
    ASSERT_TRUE(data_.WriteFile("docs/sub/b.txt", "b"));
    ASSERT_TRUE(data_.WriteFile("other/c.txt", "c"));
    // Taken before the test body runs, so the later comparison covers only blocks that the calls
    // themselves left allocated.
    blocks_ = vell::user::ShellBlocksOutstanding();
  }

  static std::string FullPath(CKLFile* file) {
    char path[MAX_PATH] = {};
    // A failure here is recorded but does not stop the test, because the fatal ASSERT macros
    // cannot be used in a function that returns a value.
    EXPECT_EQ(file->GetFullPath(path, MAX_PATH), 0);
    return path;
  }

  static std::string Text(HWND dlg, int id) {
    char buf[MAX_PATH];
    GetDlgItemTextA(dlg, id, buf, sizeof buf);
    return buf;
  }

  vell::testing::UiTestEnvironment env_;
  vell::testing::TempDataFolder data_;
  vell::testing::DialogScript script_;
  size_t blocks_ = 0;
};

TEST_F(BrowseForFolderTest, StartsAtTheFileObjectsFolderAndNamesTheChoice) {
  std::string shown, status, title;
  script_.ExpectTemplate("BROWSEFOLDER")
      .Inspect([&](HWND dlg) {
        shown = Text(dlg, kBrowseFolderId);
        title = Text(dlg, kBrowseTitleId);
      })
      .Select(kBrowseListId, "sub")
      .Inspect([&](HWND dlg) { status = Text(dlg, kBrowseStatusId); })
      .Press(IDOK);
  std::unique_ptr<CDiskFile> file(KLNewDiskFile());
  ASSERT_EQ(file->SetPathC("C:\\docs"), 0);
  EXPECT_EQ(BrowseForFolder(file.get(), "Pick a folder"), 1);
  EXPECT_EQ(shown, "C:\\docs");
  EXPECT_EQ(title, "Pick a folder");
  EXPECT_EQ(status, "C:\\docs\\sub");
  EXPECT_EQ(FullPath(file.get()), "C:\\docs\\sub");
  EXPECT_EQ(vell::user::ShellBlocksOutstanding(), blocks_);

  // A file object naming nothing starts at the folder chosen last.
  script_.ExpectTemplate("BROWSEFOLDER").Inspect([&](HWND dlg) { shown = Text(dlg, kBrowseFolderId); }).Press(IDOK);
  // This half depends on the call above: C:\docs\sub is expected because that call was confirmed
  // with OK.
  std::unique_ptr<CDiskFile> empty(KLNewDiskFile());
  EXPECT_EQ(BrowseForFolder(empty.get(), nullptr), 1);
  EXPECT_EQ(shown, "C:\\docs\\sub");
  EXPECT_EQ(FullPath(empty.get()), "C:\\docs\\sub");
  EXPECT_TRUE(script_.AllAnswered());
}

TEST_F(BrowseForFolderTest, CancelAndAnOldShellAnswerZeroAndLeaveTheFileAlone) {
  // Another folder is selected before the cancel, so the check proves that a mere selection does
  // not reach the file object.
  script_.ExpectTemplate("BROWSEFOLDER").Select(kBrowseListId, "other").Press(IDCANCEL);
  std::unique_ptr<CDiskFile> file(KLNewDiskFile());
  ASSERT_EQ(file->SetPathC("C:\\docs"), 0);
  EXPECT_EQ(BrowseForFolder(file.get(), "Pick"), 0);
  EXPECT_EQ(FullPath(file.get()), "C:\\docs");
  EXPECT_EQ(vell::user::ShellBlocksOutstanding(), blocks_);
  EXPECT_TRUE(script_.AllAnswered());

  // A shell older than version 4 has no chooser: nothing is shown.
  struct Case {
    uint32_t major, minor;
  };
  for (Case c : {Case{3, 51}, Case{3, 10}}) {
    vell::platform::ReportedVersion v;
    v.major = c.major;
    v.minor = c.minor;
    vell::platform::SetReportedVersion(v);
    EXPECT_EQ(BrowseForFolder(file.get(), "Pick"), 0) << c.major << "." << c.minor;
  }
  // The reported version is shared state; left at 3.10 it would make the chooser refuse in later
  // tests.
  vell::platform::ResetReportedVersion();
  // No answers were queued for the old versions, so a dialog that opened anyway would be listed as
  // unexpected.
  EXPECT_TRUE(script_.Unexpected().empty());
  EXPECT_EQ(FullPath(file.get()), "C:\\docs");
}

}  // namespace
