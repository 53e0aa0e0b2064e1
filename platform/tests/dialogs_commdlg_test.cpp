/*
 * Runs the common file, font and colour dialogs against scripted answers and checks the structures
 * they fill in. A script is set up before each call, since the dialog functions return only when
 * the user is done; one call may use up several script entries when a message box sends the user
 * back to the same dialog. A false result is told apart by CommDlgExtendedError: zero for a
 * cancel, a code for a bad request. The file tests share one temporary folder and one path buffer.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tests/dialogs_fixture.h"
#include "testing/temp_folder.h"
#include "testing/ui_dialogs.h"

namespace vell::testing {
namespace {

class CommonDialogs : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    ASSERT_TRUE(data_.WriteFile("docs/a.txt", "a"));
    ASSERT_TRUE(data_.WriteFile("docs/b.doc", "b"));
    ASSERT_TRUE(data_.WriteFile("docs/sub/c.txt", "c"));
  }

  // The filter is pairs of label and pattern; the literal's own terminator adds the second zero
  // that ends the list. The result points into the fixture's buffers, which outlive any one call.
  OPENFILENAMEA Ofn(DWORD flags) {
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = main_;
    ofn.lpstrFilter = "Text files\0*.txt\0All files\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file_;
    ofn.nMaxFile = sizeof file_;
    ofn.lpstrFileTitle = title_;
    ofn.nMaxFileTitle = sizeof title_;
    ofn.lpstrInitialDir = "C:\\docs";
    ofn.Flags = flags;
    return ofn;
  }

  static std::vector<std::string> Items(HWND dlg, int id) { return ListItems(dlg, id); }

  TempDataFolder data_;
  DialogScript script_;
  // Shared by the structures Ofn makes, so a path from one dialog is still there when the next
  // opens.
  char file_[MAX_PATH] = {};
  char title_[64] = {};
};

TEST_F(CommonDialogs, OpenListsByFilterAndReturnsThePathChosen) {
  std::vector<std::string> files, folders, all_files;
  // Choosing "All files" mid-dialog relists the folder, so b.doc appears, and the filter index
  // comes back as 2, counted from one.
  script_.ExpectTemplate("OPEN")
      .Inspect([&](HWND dlg) {
        files = Items(dlg, lst1);
        folders = Items(dlg, lst2);
        Snapshot("open_dialog");
      })
      .Select(cmb1, "All files")
      .Inspect([&](HWND dlg) { all_files = Items(dlg, lst1); })
      .Select(lst1, "a.txt")
      .Press(IDOK);
  OPENFILENAMEA ofn = Ofn(OFN_FILEMUSTEXIST | OFN_HIDEREADONLY);
  ASSERT_TRUE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(files, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(folders, (std::vector<std::string>{"..", "sub"}));
  EXPECT_EQ(all_files, (std::vector<std::string>{"a.txt", "b.doc"}));
  EXPECT_STREQ(file_, "C:\\docs\\a.txt");
  // "C:\docs\" is 8 characters, so the name starts at offset 8, its dot is at 9 and the extension
  // at 10.
  EXPECT_EQ(ofn.nFileOffset, 8);
  EXPECT_EQ(ofn.nFileExtension, 10);
  EXPECT_STREQ(title_, "a.txt");
  EXPECT_EQ(ofn.nFilterIndex, 2u);
  // The owner is disabled while a modal dialog is up and must be usable again afterwards.
  EXPECT_TRUE(IsWindowEnabled(main_));
}

TEST_F(CommonDialogs, AMissingFileIsRefusedWithAMessageAndCancelGivesNoError) {
  // All of these answer a single GetOpenFileNameA call: the refused name returns to the dialog,
  // "sub" moves into that folder, and the last entry cancels from there.
  script_.ExpectTemplate("OPEN").SetText(edt1, "nothere.txt").Press(IDOK);
  script_.ExpectMessageBox("Open").Press(IDOK);
  script_.ExpectTemplate("OPEN").SetText(edt1, "sub").Press(IDOK);  // a folder: the listing moves
  std::vector<std::string> files;
  script_.ExpectTemplate("OPEN").Inspect([&](HWND dlg) { files = Items(dlg, lst1); }).Press(IDCANCEL);
  OPENFILENAMEA ofn = Ofn(OFN_FILEMUSTEXIST);
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  // Zero tells a cancel apart from a failure.
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(files, std::vector<std::string>{"c.txt"});
  ASSERT_GE(script_.Log().size(), 2u);
  EXPECT_NE(script_.Log()[0].text.find("File not found"), std::string::npos);
  EXPECT_TRUE(script_.AllAnswered());
}

TEST_F(CommonDialogs, SaveAsksBeforeReplacingAndAddsTheDefaultExtension) {
  // The default extension is added before the check for an existing file: "a" becomes a.txt, which
  // exists and prompts. Answering No returns to the dialog, where "new" becomes new.txt.
  script_.ExpectTemplate("SAVE").SetText(edt1, "a").Press(IDOK);
  script_.ExpectMessageBox("Save As").Press(IDNO);
  script_.ExpectTemplate("SAVE").SetText(edt1, "new").Press(IDOK);
  OPENFILENAMEA ofn = Ofn(OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST);
  ofn.lpstrDefExt = "txt";
  ASSERT_TRUE(GetSaveFileNameA(&ofn));
  EXPECT_STREQ(file_, "C:\\docs\\new.txt");
  ASSERT_FALSE(script_.Log().empty());
  EXPECT_NE(script_.Log()[0].text.find("already exists"), std::string::npos);
  EXPECT_TRUE(script_.AllAnswered());

  // A path that does not fit the caller's buffer: the size needed comes back.
  script_.ExpectTemplate("SAVE").SetText(edt1, "a-rather-long-name.txt").Press(IDOK);
  ofn = Ofn(0);
  // Only the stated size shrinks; the real buffer is still MAX_PATH long.
  ofn.nMaxFile = 10;
  EXPECT_FALSE(GetSaveFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(FNERR_BUFFERTOOSMALL));
  WORD need;
  // The first two bytes hold the size instead of text. The path has 30 characters, so 31 with its
  // terminator.
  std::memcpy(&need, file_, sizeof need);
  EXPECT_EQ(need, std::strlen("C:\\docs\\a-rather-long-name.txt") + 1);

  ofn = Ofn(0);
  // Refused before a dialog opens, so no script is needed.
  ofn.lStructSize = 12;
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
}

// Filled by Hook, a plain function that cannot capture a test's locals.
HWND gHookWindow = nullptr;
LPARAM gHookInit = 0;

// Returning 0 leaves the message to the dialog's default handling.
UINT_PTR CALLBACK Hook(HWND hwnd, UINT message, WPARAM, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    gHookWindow = hwnd;
    gHookInit = lparam;
  }
  return 0;
}

TEST_F(CommonDialogs, AnExplorerHookIsAChildDialogOfTheFileDialog) {
  HWND file_dialog = nullptr;
  script_.ExpectTemplate("OPEN").Inspect([&](HWND dlg) { file_dialog = dlg; }).Press(IDCANCEL);
  OPENFILENAMEA ofn = Ofn(OFN_EXPLORER | OFN_ENABLEHOOK);
  ofn.lpfnHook = Hook;
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  // At initialisation the hook is given the address of the caller's own structure.
  EXPECT_EQ(gHookInit, reinterpret_cast<LPARAM>(&ofn));
  EXPECT_NE(gHookWindow, nullptr);
  EXPECT_NE(file_dialog, nullptr);
  EXPECT_FALSE(IsWindow(gHookWindow));  // gone with its parent
  // The flag is still set but there is no procedure, which is an error and not a plain dialog.
  ofn.lpfnHook = nullptr;
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_NOHOOK));
}

TEST_F(CommonDialogs, TheFontDialogListsFixedFacesAndFillsTheLogFont) {
  std::vector<std::string> faces;
  script_.ExpectTemplate("FONT")
      .Inspect([&](HWND dlg) {
        faces = Items(dlg, cmb1);
        Snapshot("font_dialog");
      })
      .Select(cmb1, "Liberation Mono")
      .Select(cmb2, "Bold")
      .SetText(cmb3, "12")
      .Press(IDOK);
  LOGFONTA lf{};
  CHOOSEFONTA cf{};
  cf.lStructSize = sizeof cf;
  cf.hwndOwner = main_;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_FIXEDPITCHONLY | CF_ANSIONLY;
  ASSERT_TRUE(ChooseFontA(&cf));
  // CF_FIXEDPITCHONLY keeps the monospaced face and drops the proportional one.
  EXPECT_NE(std::find(faces.begin(), faces.end(), "Liberation Mono"), faces.end());
  EXPECT_EQ(std::find(faces.begin(), faces.end(), "Liberation Sans"), faces.end());
  EXPECT_STREQ(lf.lfFaceName, "Liberation Mono");
  EXPECT_EQ(lf.lfHeight, -16);  // 12 points at 96 dots per inch
  EXPECT_EQ(lf.lfWeight, FW_BOLD);
  // Point sizes are given in tenths, so 12 points are 120.
  EXPECT_EQ(cf.iPointSize, 120);

  // Outside the allowed sizes the dialog says so and stays.
  script_.ExpectTemplate("FONT").SetText(cmb3, "40").Press(IDOK);
  script_.ExpectMessageBox("Font").Press(IDOK);
  script_.ExpectTemplate("FONT").Press(IDCANCEL);
  // CF_INITTOLOGFONTSTRUCT starts the dialog from the font the first run left in lf; 40 is over
  // the maximum of 24, so a message box sends the user back.
  cf.Flags = CF_SCREENFONTS | CF_LIMITSIZE | CF_INITTOLOGFONTSTRUCT;
  cf.nSizeMin = 6;
  cf.nSizeMax = 24;
  EXPECT_FALSE(ChooseFontA(&cf));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_TRUE(script_.AllAnswered());
}

TEST_F(CommonDialogs, CustomColoursAreKeptEvenWhenTheDialogIsCancelled) {
  // The array always has 16 entries; white shows which the dialog has not touched.
  COLORREF custom[16];
  for (COLORREF& c : custom) c = RGB(255, 255, 255);
  CHOOSECOLORA cc{};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = main_;
  cc.lpCustColors = custom;
  cc.rgbResult = RGB(10, 20, 30);
  cc.Flags = CC_RGBINIT;
  int red = -1;
  // COLOR_ADD stores the current colour in the next custom slot: the initial colour with green set
  // to 200 goes to slot 0, the red box to slot 1.
  script_.ExpectTemplate("COLOR")
      .Inspect([&](HWND dlg) {
        BOOL ok;
        red = static_cast<int>(GetDlgItemInt(dlg, COLOR_RED, &ok, FALSE));
        Snapshot("color_dialog");
      })
      .SetText(COLOR_GREEN, "200")
      .Press(COLOR_ADD)
      .Press(COLOR_BOX1 + 8)  // a basic colour: pure red
      .Press(COLOR_ADD)
      .Press(IDCANCEL);
  EXPECT_FALSE(ChooseColorA(&cc));
  EXPECT_EQ(red, 10);
  EXPECT_EQ(custom[0], RGB(10, 200, 30));
  EXPECT_EQ(custom[1], RGB(255, 0, 0));
  EXPECT_EQ(custom[2], RGB(255, 255, 255));
  EXPECT_EQ(cc.rgbResult, RGB(10, 20, 30));  // unchanged by a cancel

  // Picks the second custom box, whose red was stored by the dialog that was cancelled.
  script_.ExpectTemplate("COLOR").Press(COLOR_CUSTOM1 + 1).Press(IDOK);
  ASSERT_TRUE(ChooseColorA(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(255, 0, 0));

  // The custom colour array is required even if no custom colour is used.
  cc.lpCustColors = nullptr;
  EXPECT_FALSE(ChooseColorA(&cc));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_INITIALIZATION));
}

}  // namespace
}  // namespace vell::testing
