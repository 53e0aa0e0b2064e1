/*
 * Drives the folder chooser through scripted dialogs and checks what it lists, what it tells its
 * callback and what it returns. The script has to be laid down first, because SHBrowseForFolderA
 * returns only once the dialog has closed. The callback collects its messages in a Calls object
 * passed through lParam, and the tests compare that record with the dialog's own texts. The shell
 * allocator's block count is compared with a starting value to show that item lists are not
 * leaked.
 */
#include <cstring>
#include <string>
#include <vector>

#include "platform/tests/dialogs_fixture.h"
#include "platform/win32/shell.h"
#include "testing/temp_folder.h"
#include "testing/ui_dialogs.h"

namespace vell::testing {
namespace {

// What the chooser told the callback, and the folder it asks for at the start.
struct Calls {
  // Empty means that the callback asks for no folder.
  std::string start;
  std::vector<std::string> selections;
  int initialized = 0;
};

// The TRUE with BFFM_SETSELECTIONA says that a path string is passed, not an item list. Each
// selection that has a path is recorded and echoed to the status line, which is how the tests see
// it there.
int CALLBACK Callback(HWND window, UINT message, LPARAM lparam, LPARAM data) {
  auto* calls = reinterpret_cast<Calls*>(data);
  if (message == BFFM_INITIALIZED) {
    ++calls->initialized;
    if (!calls->start.empty()) {
      SendMessageA(window, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(calls->start.c_str()));
    }
  } else if (message == BFFM_SELCHANGED) {
    char path[MAX_PATH];
    if (SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lparam), path)) {
      calls->selections.push_back(path);
      SendMessageA(window, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(path));
    }
  }
  return 0;
}

class FolderChooser : public DialogsTest {
 protected:
  // The files exist to create their folders, and a.txt also shows that the chooser leaves files
  // out.
  void SetUp() override {
    DialogsTest::SetUp();
    ASSERT_TRUE(data_.WriteFile("docs/a.txt", "a"));
    ASSERT_TRUE(data_.WriteFile("docs/sub/deep/c.txt", "c"));
    ASSERT_TRUE(data_.WriteFile("docs/other/d.txt", "d"));
    ASSERT_EQ(SHGetMalloc(&malloc_), S_OK);
    blocks_ = user::ShellBlocksOutstanding();
  }

  // The dialog keeps the pointer to calls while it runs, so that object must outlive the call.
  // name_ has the MAX_PATH room the API expects.
  BROWSEINFOA Info(Calls* calls) {
    BROWSEINFOA bi{};
    bi.hwndOwner = main_;
    bi.pszDisplayName = name_;
    bi.lpszTitle = "Where shall it go?";
    bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT | BIF_RETURNFSANCESTORS;
    bi.lpfn = Callback;
    bi.lParam = reinterpret_cast<LPARAM>(calls);
    return bi;
  }

  static std::vector<std::string> Items(HWND dlg) { return ListItems(dlg, kBrowseListId); }

  static std::string Text(HWND dlg, int id) {
    char buf[MAX_PATH];
    GetDlgItemTextA(dlg, id, buf, sizeof buf);
    return buf;
  }

  TempDataFolder data_;
  DialogScript script_;
  LPMALLOC malloc_ = nullptr;
  char name_[MAX_PATH] = {};
  size_t blocks_ = 0;  // the allocator's blocks in use before the case
};

TEST_F(FolderChooser, StartsAtTheGivenFolderGoesDownAndUpAndAnswersTheChoice) {
  std::vector<std::string> at_start, in_sub;
  std::string title, status, shown;
  // These steps run inside the SHBrowseForFolderA call below, so the captured locals are filled by
  // the time it returns.
  script_.ExpectTemplate("BROWSEFOLDER")
      .Inspect([&](HWND dlg) {
        at_start = Items(dlg);
        title = Text(dlg, kBrowseTitleId);
        status = Text(dlg, kBrowseStatusId);
        Snapshot("browse_folder");
      })
      .Select(kBrowseListId, "sub")
      .Inspect([&](HWND dlg) { in_sub = Items(dlg); })
      .Select(kBrowseListId, "..")
      .Select(kBrowseListId, "other")
      .Inspect([&](HWND dlg) {
        shown = Text(dlg, kBrowseFolderId);
        status = Text(dlg, kBrowseStatusId);
      })
      .Press(IDOK);
  Calls calls;
  // Forward slashes and a trailing one on purpose: the callback should still hear of C:\docs.
  calls.start = "C:/docs/";
  BROWSEINFOA bi = Info(&calls);
  LPITEMIDLIST list = SHBrowseForFolderA(&bi);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(script_.AllAnswered());
  // Only folders are listed, with ".." as the way up.
  EXPECT_EQ(at_start, (std::vector<std::string>{"..", "other", "sub"}));
  EXPECT_EQ(in_sub, (std::vector<std::string>{"..", "deep"}));
  EXPECT_EQ(title, "Where shall it go?");
  EXPECT_EQ(calls.initialized, 1);
  // The first selection is the start itself (asked for at initialisation), then every move.
  ASSERT_GE(calls.selections.size(), 4u);
  EXPECT_EQ(calls.selections[0], "C:\\docs");
  // Compared from the end, because the number of selections reported before the first move is not
  // fixed.
  EXPECT_EQ(std::vector<std::string>(calls.selections.end() - 3, calls.selections.end()),
            (std::vector<std::string>{"C:\\docs\\sub", "C:\\docs", "C:\\docs\\other"}));
  EXPECT_EQ(shown, "C:\\docs\\other");
  EXPECT_EQ(status, "C:\\docs\\other");

  char path[MAX_PATH];
  ASSERT_TRUE(SHGetPathFromIDListA(list, path));
  EXPECT_STREQ(path, "C:\\docs\\other");
  EXPECT_STREQ(name_, "other");
  // The returned list is the one block left over, and it belongs to the caller, who frees it with
  // the shell's allocator.
  EXPECT_EQ(user::ShellBlocksOutstanding(), blocks_ + 1);
  malloc_->Free(list);
  EXPECT_EQ(user::ShellBlocksOutstanding(), blocks_);
}

TEST_F(FolderChooser, CancelAnswersNothingAndTheRootBoundsTheWalk) {
  // The root is an item list like any other: a first choice makes it.
  script_.ExpectTemplate("BROWSEFOLDER").Press(IDOK);
  Calls first;
  first.start = "C:\\docs";
  BROWSEINFOA first_info = Info(&first);
  LPITEMIDLIST root = SHBrowseForFolderA(&first_info);
  ASSERT_NE(root, nullptr);

  // Under a root of C:\docs there is no way up, and a selection outside it is ignored.
  std::vector<std::string> items;
  script_.ExpectTemplate("BROWSEFOLDER").Inspect([&](HWND dlg) { items = Items(dlg); }).Press(IDCANCEL);
  Calls calls;
  // The parent of the root, so outside it; the only selection reported is the root itself.
  calls.start = "C:\\";
  BROWSEINFOA bi = Info(&calls);
  bi.pidlRoot = root;
  bi.ulFlags = 0;  // no status line
  EXPECT_EQ(SHBrowseForFolderA(&bi), nullptr);
  EXPECT_TRUE(script_.AllAnswered());
  EXPECT_EQ(items, (std::vector<std::string>{"other", "sub"}));
  EXPECT_EQ(calls.selections, std::vector<std::string>{"C:\\docs"});
  malloc_->Free(root);
  // The cancelled chooser left no block behind and did not free the caller's root, which the test
  // has just released itself.
  EXPECT_EQ(user::ShellBlocksOutstanding(), blocks_);

  // Lists that name no folder.
  char path[MAX_PATH] = "x";
  EXPECT_FALSE(SHGetPathFromIDListA(nullptr, path));
  // The buffer held "x" before, so the failed call has emptied it.
  EXPECT_STREQ(path, "");
  // An item list of nothing but its terminator, a 16-bit zero size.
  const unsigned char empty[2] = {0, 0};
  EXPECT_FALSE(SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(empty), path));
  EXPECT_EQ(SHBrowseForFolderA(nullptr), nullptr);
}

}  // namespace
}  // namespace vell::testing
