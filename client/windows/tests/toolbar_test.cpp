// Toolbars and status bars in their windows: a shown toolbar grows a plain window's frame and
// a hidden one shrinks it again, while a maximised window gives the space to its panes; a
// status bar splits its width between its text and number boxes and shows messages; the
// command-state table enables and checks buttons; a wrapping toolbar starts a second row at
// x = 4; a customised toolbar survives in the preferences file; the size selector and colour
// box follow the current text style; clicks press buttons only on a locked toolbar, drag the
// toolbar from its background and, while toolbars are edited, drag a button out.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/forms/fontname.h"
#include "client/forms/fontpicker.h"
#include "client/forms/enumfields.h"
#include "client/forms/formclasses.h"
#include "client/forms/panebox.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/dragdrop.h"
#include "client/objects/clientmenubar.h"
#include "client/objects/commander.h"
#include "client/objects/commandstates.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/globalprefs.h"
#include "client/objects/propstream.h"
#include "client/forms/actionbuttons.h"
#include "client/windows/customizetoolbar.h"
#include "client/windows/formwind.h"
#include "client/windows/statusbarform.h"
#include "client/windows/tests/windowtest.h"
#include "client/windows/toolbarform.h"
#include "runtime/klfile/klfile.h"
#include "platform/user/modal.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/temp_folder.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;

constexpr int32_t kToolbar = 700;
constexpr int32_t kStatusBar = 800;

FixtureForm ToolbarTemplate(int16_t position, int16_t style, int buttons) {
  FixtureForm form;
  form.bounds = {0, 0, 400, 30};
  form.values = {{29, position}, {31, style}};
  for (int i = 0; i < buttons; ++i) {
    form.Add(Box(kClassIdButton, int16_t(1 + i), {0, 0, 22, 22}, 0x8800).Long(14, 19 + i).Text(9, "B"));
    if (i == 1) form.Add(Box(90, 50, {0, 0, 8, 22}, 0x800).Long(14, kCmdSeparator));
  }
  return form;
}

FixtureForm StatusTemplate() {
  FixtureForm form;
  form.bounds = {0, 0, 400, 18};
  form.Add(Box(kClassIdStringField, 2, {5, 2, 200, 17}, 0x80).Long(14, 2).Text(9, ""));
  form.Add(Box(kClassIdStringField, 3, {201, 2, 301, 17}, 0x80).Long(14, 3).Text(9, ""));
  return form;
}

// A toolbar window that keeps the commands that reach it.
class CRecordingWind : public CTBWind {
 public:
  int32_t DoCommand(int32_t command) override {
    commands.push_back(command);
    return CTBWind::DoCommand(command);
  }
  std::vector<int32_t> commands;
};

class ToolbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterFieldClasses();  // the real buttons and text fields
    GetCommandStates()->ClearCommandStates();
  }
  void TearDown() override {
    for (CTBWind* w : windows_) CPropertyRoot::Dispose(w);
    gTarget = nullptr;
    gToolbarEditing = 0;
  }
  CRecordingWind* Open(int32_t toolbar, int32_t status, bool maximised = false) {
    auto* w = new CRecordingWind;
    RECT r{50, 50, 450, 350};
    EXPECT_EQ(w->CreateTBWindow(kFrameCaption | kFrameBorder | kFrameResizable | kFrameOnDesktop, &r, nullptr, 9,
                                0, 0, 0),
              0);
    w->Show();
    SetActiveWindow(w->hwnd);  // as the user's click would
    if (maximised) ShowWindow(w->hwnd, SW_MAXIMIZE);
    // A pane filling the view area.
    auto* pane = new CPane;
    RECT area{};
    w->GetViewArea(&area);
    EXPECT_EQ(pane->CreatePane(5, area, w, w), 0);
    ShowWindow(pane->hwnd, SW_SHOW);
    pane_ = pane;
    w->toolbarId = toolbar;
    w->statusBarId = status;
    windows_.push_back(w);
    return w;
  }
  // A window showing a toolbar made from the fixture: its form (the window in *window).
  ToolBarForm* ShowBar(const FixtureForm& bar, CRecordingWind** window = nullptr) {
    source_.Add(kTemplateTypeToolbar, kToolbar, formtest::WriteVersion3(bar));
    CRecordingWind* w = Open(kToolbar, 0);
    w->ShowToolbar(7);
    if (window != nullptr) *window = w;
    EXPECT_NE(w->toolbar, nullptr);
    return w->toolbar != nullptr ? w->toolbar->form : nullptr;
  }
  static int32_t Height(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r.bottom - r.top;
  }
  RECT PaneRect() {
    RECT r{};
    pane_->GetFrameRect(&r);
    return r;
  }

  vell::testing::UiTestEnvironment env_;
  wintest::TemplateSource source_;
  std::vector<CTBWind*> windows_;
  CPane* pane_ = nullptr;
};

TEST_F(ToolbarTest, APlainWindowGrowsAndShrinksWithItsToolbar) {
  source_.Add(kTemplateTypeToolbar, kToolbar, formtest::WriteVersion3(ToolbarTemplate(0, 4, 3)));
  CTBWind* w = Open(kToolbar, 0);
  const int32_t before = Height(w->hwnd);
  const RECT paneBefore = PaneRect();
  w->ShowToolbar(7);
  ASSERT_NE(w->toolbar, nullptr);
  ToolBarForm* bar = w->toolbar->form;
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->position, kToolbarTop);
  EXPECT_EQ(bar->style, kToolbarSmall);
  const int32_t thickness = w->toolbar->Thickness();
  EXPECT_EQ(thickness, 22 + 3 + 3);  // top margin, the buttons, the bottom pad
  EXPECT_EQ(Height(w->hwnd), before + thickness);
  EXPECT_EQ(PaneRect().top, paneBefore.top + thickness);
  EXPECT_EQ(PaneRect().bottom - PaneRect().top, paneBefore.bottom - paneBefore.top);
  // Buttons side by side from the leading margin, the separator between them.
  EXPECT_EQ(bar->GetBoxPtr(1, 0, 1)->Bounds.left, 10);
  EXPECT_EQ(bar->GetBoxPtr(2, 0, 1)->Bounds.left, 33);
  EXPECT_EQ(bar->GetBoxPtr(50, 0, 1)->Bounds.left, 56);
  EXPECT_EQ(bar->GetBoxPtr(3, 0, 1)->Bounds.left, 65);
  vell::testing::PumpPending();
  const std::string png = wintest::PngFolder() + "/toolbar-window.png";
  EXPECT_TRUE(vell::testing::SaveWindowPng(w->hwnd, png, false));

  w->HideToolbar(1);
  EXPECT_EQ(w->toolbar, nullptr);
  EXPECT_EQ(Height(w->hwnd), before);
  EXPECT_EQ(PaneRect().top, paneBefore.top);
}

// A document whose state changes (a message sent) gives its window another toolbar: the bar
// on show is replaced at once; a hidden bar only changes its id.
TEST_F(ToolbarTest, AnotherToolbarIdReplacesTheBarOnShow) {
  source_.Add(kTemplateTypeToolbar, kToolbar, formtest::WriteVersion3(ToolbarTemplate(0, 4, 3)));
  source_.Add(kTemplateTypeToolbar, kToolbar + 1, formtest::WriteVersion3(ToolbarTemplate(0, 4, 2)));
  CTBWind* w = Open(kToolbar, 0);
  const int32_t before = Height(w->hwnd);
  w->ShowToolbar(7);
  ASSERT_NE(w->toolbar, nullptr);
  const int32_t shown = Height(w->hwnd);
  w->SetToolbarId(kToolbar + 1, 1);
  EXPECT_EQ(w->toolbarId, kToolbar + 1);
  ASSERT_NE(w->toolbar, nullptr);
  ASSERT_NE(w->toolbar->form, nullptr);
  EXPECT_EQ(w->toolbar->form->toolbarId, kToolbar + 1);
  EXPECT_EQ(w->toolbar->form->GetBoxPtr(3, 0, 1), nullptr) << "the new bar has two buttons";
  EXPECT_EQ(Height(w->hwnd), shown);
  w->HideToolbar(1);
  w->SetToolbarId(kToolbar, 1);
  EXPECT_EQ(w->toolbar, nullptr) << "a hidden bar stays hidden";
  EXPECT_EQ(Height(w->hwnd), before);
}

TEST_F(ToolbarTest, AMaximisedWindowGivesTheToolbarsSpaceToItsPanes) {
  source_.Add(kTemplateTypeToolbar, kToolbar, formtest::WriteVersion3(ToolbarTemplate(0, 4, 2)));
  CTBWind* w = Open(kToolbar, 0, true);
  const int32_t before = Height(w->hwnd);
  const RECT paneBefore = PaneRect();
  w->ShowToolbar(7);
  ASSERT_NE(w->toolbar, nullptr);
  const int32_t thickness = w->toolbar->Thickness();
  EXPECT_EQ(Height(w->hwnd), before);
  EXPECT_EQ(PaneRect().top, paneBefore.top + thickness);
  EXPECT_EQ(PaneRect().bottom, paneBefore.bottom);
  w->HideToolbar(1);
  EXPECT_EQ(PaneRect().top, paneBefore.top);  // the pane grows into the freed space
}

// Maximising and restoring save no placement: the docked toolbar still follows the view's
// width both ways, so no band beside it is left without its edges.
TEST_F(ToolbarTest, ADockedToolbarSpansTheViewWhenTheWindowIsMaximisedAndRestored) {
  source_.Add(kTemplateTypeToolbar, kToolbar, formtest::WriteVersion3(ToolbarTemplate(0, 2, 8)));
  CTBWind* w = Open(kToolbar, 0);
  w->ShowToolbar(4);
  ASSERT_NE(w->toolbar, nullptr);
  const auto clientWidth = [&] {
    RECT client{};
    GetClientRect(w->hwnd, &client);
    return client.right - client.left;
  };
  const int32_t restored = clientWidth();
  ShowWindow(w->hwnd, SW_MAXIMIZE);
  ASSERT_GT(clientWidth(), restored);
  EXPECT_EQ(w->toolbar->form->width, clientWidth());
  ShowWindow(w->hwnd, SW_RESTORE);
  EXPECT_EQ(clientWidth(), restored);
  EXPECT_EQ(w->toolbar->form->width, restored);
}

TEST_F(ToolbarTest, AMissingToolbarOrStatusBarLeavesTheWindowWithout) {
  vell::testing::ConsoleCapture console;
  CTBWind* w = Open(kToolbar, kStatusBar);
  const int32_t before = Height(w->hwnd);
  w->ShowToolbar(7);
  w->ShowStatusBar();
  EXPECT_EQ(w->toolbar, nullptr);
  EXPECT_EQ(w->statusBar, nullptr);
  EXPECT_EQ(Height(w->hwnd), before);
  EXPECT_NE(console.Text().find("StatBar ID = 800 not found\n"), std::string::npos);
  EXPECT_EQ(w->SetStatusText(2, "Ready"), 0);
  EXPECT_EQ(w->SetStatusValue(3), 0);
}

TEST_F(ToolbarTest, TheStatusBarSplitsItsWidthAndShowsMessagesOverItsBoxes) {
  source_.Add(kTemplateTypeStatusBar, kStatusBar, formtest::WriteVersion3(StatusTemplate()));
  CTBWind* w = Open(0, kStatusBar);
  w->ShowStatusBar();
  ASSERT_NE(w->statusBar, nullptr);
  StatusBarForm* bar = w->statusBar->bar();
  ASSERT_NE(bar->textBox, nullptr);
  ASSERT_NE(bar->numberBox, nullptr);
  bar->Layout(400);
  EXPECT_EQ(bar->textBox->Bounds.left, 5);
  EXPECT_EQ(bar->textBox->Bounds.right, 300);
  EXPECT_EQ(bar->numberBox->Bounds.left, 301);
  EXPECT_EQ(bar->numberBox->Bounds.right, 400);

  EXPECT_EQ(w->SetStatusText(2, "Connected"), 1);
  unsigned char text[256] = {};
  ASSERT_EQ(w->statusBar->GetFieldText(2, text, 255), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "Connected");
  EXPECT_EQ(w->SetStatusValue(-70000), 1);
  ASSERT_EQ(w->statusBar->GetFieldText(3, text, 255), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "-70000");
  const unsigned char message[] = "\x0bSending...";
  bar->SetStatus(kStatusMessage, message);
  EXPECT_EQ(bar->messageShown, 1);
  vell::testing::PumpPending();
  EXPECT_TRUE(vell::testing::SaveWindowPng(w->hwnd, wintest::PngFolder() + "/status-message.png", false));
  const unsigned char sending[] = "\x04" "Done";
  bar->SetStatus(kStatusText, sending);  // a box update ends the message
  EXPECT_EQ(bar->messageShown, 0);
  vell::testing::PumpPending();
  EXPECT_TRUE(vell::testing::SaveWindowPng(w->hwnd, wintest::PngFolder() + "/status-bar.png", false));
}

TEST_F(ToolbarTest, TheCommandStateTableEnablesAndChecksButtons) {
  CCommandStates* states = GetCommandStates();
  EXPECT_EQ(states->EnableCommand(10999), 0);
  EXPECT_EQ(states->IsCommandEnabled(10999), 0);
  EXPECT_EQ(states->EnableCommand(10998), 1);
  EXPECT_EQ(states->IsCommandEnabled(10998), 1);
  EXPECT_EQ(states->CheckCommand(453), 1);
  EXPECT_EQ(states->CheckCommand(455), 1);
  EXPECT_EQ(states->checkedRange452, 455);

  source_.Add(kTemplateTypeToolbar, kToolbar, formtest::WriteVersion3(ToolbarTemplate(0, 4, 3)));
  CTBWind* w = Open(kToolbar, 0);
  w->ShowToolbar(7);
  ASSERT_NE(w->toolbar, nullptr);
  ToolBarForm* bar = w->toolbar->form;
  states->ClearCommandStates();
  (void)states->EnableCommand(19);
  (void)states->EnableCommand(20);
  (void)states->CheckCommand(20);
  bar->UpdateCommandStates(states);
  EXPECT_EQ(bar->GetBoxPtr(1, 0, 1)->Attrs & 0x80, 0u);
  EXPECT_EQ(bar->GetBoxPtr(2, 0, 1)->Attrs & kBoxChecked, kBoxChecked);
  EXPECT_EQ(bar->GetBoxPtr(3, 0, 1)->Attrs & 0x80, 0x80u);  // command 21 is not enabled
  EXPECT_EQ(bar->GetBoxPtr(50, 0, 1)->Attrs & 0x80, 0u);    // separators stay
  bar->UpdateCommandStates(nullptr);
  EXPECT_EQ(bar->GetBoxPtr(3, 0, 1)->Attrs & 0x80, 0u);
}

TEST_F(ToolbarTest, AWrappingToolbarStartsASecondRowAtFour) {
  source_.Add(kTemplateTypeToolbar, kToolbar, formtest::WriteVersion3(ToolbarTemplate(0, 2, 8)));
  CTBWind* w = Open(kToolbar, 0);
  w->ShowToolbar(4);
  ASSERT_NE(w->toolbar, nullptr);
  ToolBarForm* bar = w->toolbar->form;
  EXPECT_EQ(bar->wrap, 1);
  CBox* last = bar->GetBoxPtr(8, 0, 1);
  ASSERT_NE(last, nullptr);
  EXPECT_GT(last->Bounds.top, 3);
  bool sawRowStart = false;
  for (int16_t id = 1; id <= 8; ++id) sawRowStart |= bar->GetBoxPtr(id, 0, 1)->Bounds.left == 4;
  EXPECT_TRUE(sawRowStart);
  EXPECT_GT(w->toolbar->Thickness(), 50 + 6);
}

TEST_F(ToolbarTest, AResizedWindowLaysItsToolbarOutAgainAndZoomsToItsContentAndBars) {
  source_.Add(kTemplateTypeToolbar, kToolbar, formtest::WriteVersion3(ToolbarTemplate(0, 2, 8)));
  CTBWind* w = Open(kToolbar, 0);
  w->ShowToolbar(4);
  ASSERT_NE(w->toolbar, nullptr);
  const int32_t oneWidth = w->toolbar->Thickness();
  // Narrower: the wrapping toolbar takes more rows, and the pane moves down by as much.
  RECT frame{};
  GetWindowRect(w->hwnd, &frame);
  const RECT paneBefore = PaneRect();
  MoveWindow(w->hwnd, frame.left, frame.top, 120, frame.bottom - frame.top, TRUE);
  w->SavePlacement(1);
  const int32_t narrow = w->toolbar->Thickness();
  EXPECT_GT(narrow, oneWidth);
  EXPECT_EQ(PaneRect().top, paneBefore.top + narrow - oneWidth);
  RECT client{};
  GetClientRect(w->hwnd, &client);
  EXPECT_EQ(w->toolbar->form->width, client.right) << "the toolbar spans the view again";
  // While the window moves its own frame nothing is laid out.
  w->moving = 1;
  MoveWindow(w->hwnd, frame.left, frame.top, 400, frame.bottom - frame.top, TRUE);
  w->SavePlacement(1);
  EXPECT_EQ(w->toolbar->Thickness(), narrow);
  w->moving = 0;

  // Zoom 3: the window fits its pane, the toolbar's thickness added.
  RECT ideal{};
  ASSERT_EQ(w->GetIdealSize(&ideal), 1);
  RECT pane{};
  pane_->GetContentBounds(&pane);
  EXPECT_EQ(ideal.bottom - ideal.top, pane.bottom - pane.top + w->toolbar->Thickness());
  EXPECT_EQ(w->Zoom(3), 1);
  GetClientRect(w->hwnd, &client);
  EXPECT_EQ(client.bottom, std::max<int32_t>(20, ideal.bottom - ideal.top));
  EXPECT_EQ(w->Zoom(9), 0) << "an undefined zoom code";
}

TEST_F(ToolbarTest, AnotherStatusBarIdReplacesTheBarOnShow) {
  source_.Add(kTemplateTypeStatusBar, kStatusBar, formtest::WriteVersion3(StatusTemplate()));
  FixtureForm other = StatusTemplate();
  other.Add(Box(kClassIdStringField, 9, {302, 2, 398, 17}, 0x80).Long(14, 9).Text(9, ""));
  source_.Add(kTemplateTypeStatusBar, kStatusBar + 1, formtest::WriteVersion3(other));
  CTBWind* w = Open(0, kStatusBar);
  w->ShowStatusBar();
  ASSERT_NE(w->statusBar, nullptr);
  const int32_t before = Height(w->hwnd);
  const int32_t low = w->statusBar->form->height;
  w->SetStatusBarId(kStatusBar + 1, 1);
  ASSERT_NE(w->statusBar, nullptr);
  EXPECT_EQ(w->statusBarId, kStatusBar + 1);
  EXPECT_EQ(w->statusBar->form->GetBoxPtr(9, 0, 1) != nullptr, true) << "the other bar's boxes";
  EXPECT_EQ(Height(w->hwnd), before - low + w->statusBar->form->height);
  // Hidden, only the id changes.
  w->HideStatusBar(1);
  w->SetStatusBarId(kStatusBar, 1);
  EXPECT_EQ(w->statusBar, nullptr);
  EXPECT_EQ(w->statusBarId, kStatusBar);
}

TEST_F(ToolbarTest, ACustomisedToolbarComesBackFromThePreferencesFile) {
  vell::testing::TempDataFolder folder;
  source_.Add(kTemplateTypeToolbar, kToolbar, formtest::WriteVersion3(ToolbarTemplate(0, 4, 3)));
  // The preferences file, searched before the program's resources.
  CRezFmt prefsFile;
  CDiskFile* f = KLNewDiskFile();
  ASSERT_EQ(f->SetPathC("C:\\prefs.qvd"), 0);
  CKLFile* file = f;
  ASSERT_EQ(prefsFile.Create(&file, 0, 0), 0);
  CPrefsDocument doc;
  doc.resources = &prefsFile;
  auto* prefs = new CGlobalPrefs;
  prefs->document = &doc;
  SetGlobalPrefs(prefs);
  {
    CTBWind* w = Open(kToolbar, 0);
    w->ShowToolbar(7);
    ASSERT_NE(w->toolbar, nullptr);
    ToolBarForm* bar = w->toolbar->form;
    // The user took the first button away.
    bar->root->RemoveChild(bar->GetBoxPtr(1, 0, 1));
    RECT area{};
    w->GetViewArea(&area);
    (void)bar->Relayout(area);
    EXPECT_EQ(bar->SaveToSettings(), 1);
  }
  KLSetResSource(1, &prefsFile);
  KLSetResSource(2, &source_.fork());
  CTBWind* again = Open(kToolbar, 0);
  again->ShowToolbar(7);
  KLSetResSource(2, nullptr);
  KLSetResSource(1, &source_.fork());
  ASSERT_NE(again->toolbar, nullptr);
  EXPECT_EQ(again->toolbar->form->GetBoxPtr(1, 0, 1), nullptr);
  EXPECT_NE(again->toolbar->form->GetBoxPtr(2, 0, 1), nullptr);
  // A template stored for the toolbar replaces it at once.
  ToolBarForm* bar = again->toolbar->form;
  const std::vector<uint8_t> one = formtest::WriteVersion3(ToolbarTemplate(0, 4, 1));
  KLHandle stored = 0;
  ASSERT_TRUE(KLPtrToHand(one.data(), &stored, static_cast<uint32_t>(one.size())).ok());
  KLSetResSource(1, &prefsFile);
  KLSetResSource(2, &source_.fork());
  EXPECT_EQ(bar->StoreTemplate(stored), 1);
  KLSetResSource(2, nullptr);
  KLSetResSource(1, &source_.fork());
  KLDispose(&stored);
  EXPECT_EQ(again->toolbar->form->root->CountChildren(), 1);
  // A floating toolbar keeps its window's place: top, then left, 16 bits each.
  bar->position = kToolbarFloating;
  EXPECT_EQ(bar->SaveToSettings(), 1);
  EXPECT_EQ(prefsFile.GetResourceSize(kFloatingPlaceType, 1), 4);
  bar->position = kToolbarTop;
  prefs->document = nullptr;
  SetGlobalPrefs(nullptr);
  CPropertyRoot::Dispose(prefs);
}

// A document pane that keeps the commands that reach it.
class CCommandPane : public CPane {
 public:
  int32_t DoCommand(int32_t command) override {
    commands.push_back(command);
    return 1;
  }
  std::vector<int32_t> commands;
};

TEST_F(ToolbarTest, AFontNameTypedOnTheToolbarGoesToTheDocumentAsItsFontCommand) {
  FixtureForm bar = ToolbarTemplate(0, 4, 1);
  bar.Add(Box(kClassIdFontPicker, 5, {0, 0, 100, 22}, 0x800).Long(14, kCmdFontBase).Short(73, 2));
  source_.Add(kTemplateTypeToolbar, kToolbar, formtest::WriteVersion3(bar));
  CTBWind* w = Open(kToolbar, 0);
  w->ShowToolbar(7);
  ASSERT_NE(w->toolbar, nullptr);
  ToolBarForm* form = w->toolbar->form;
  auto* picker = static_cast<CFontPicker*>(form->GetBoxPtr(5, 0, 1));
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->Bounds.right - picker->Bounds.left, 100);
  // The document pane has the focus when the user goes to the toolbar.
  auto* doc = new CCommandPane;
  RECT area{};
  w->GetViewArea(&area);
  ASSERT_EQ(doc->CreatePane(6, area, w, w), 0);
  ShowWindow(doc->hwnd, SW_SHOW);
  ASSERT_EQ(doc->CanBeTarget(), 1);
  ASSERT_EQ(gTarget, doc);
  CFontTable* fonts = PortFontTable();
  ASSERT_NE(fonts, nullptr);
  ASSERT_GE(fonts->Count(), 2);
  const FontEntry* entry = fonts->Entry(1);
  const std::string name(reinterpret_cast<const char*>(entry->name + 1), entry->name[0]);

  struct Case {
    std::string typed;
    int32_t command;
  } cases[] = {
      {name, kCmdFontBase + fonts->GetFontNumByName(1, name.c_str())},
      {"No such font", 3999},  // the font table answers -1
  };
  for (const Case& c : cases) {
    const POINT at = formtest::PanePointOf(form, picker->frame.left + 10, (picker->frame.top + picker->frame.bottom) / 2);
    ASSERT_TRUE(vell::testing::ClickAt(at));
    ASSERT_NE(form->editor, nullptr) << c.typed;
    ASSERT_TRUE(form->editor->IsKindOf(kClassIdView));
    auto* editor = static_cast<CFontNameEditPane*>(form->editor);
    EXPECT_EQ(editor->target, doc);
    ASSERT_TRUE(vell::testing::TypeText(c.typed));
    // Return gives the focus back to the document; the name goes with it.
    ASSERT_TRUE(vell::testing::PressKey(VK_RETURN));
    EXPECT_EQ(gTarget, doc);
    doc->commands.clear();
    ProcessCommandQueue();
    vell::testing::PumpPending();
    EXPECT_EQ(doc->commands, std::vector<int32_t>{c.command}) << c.typed;
    EXPECT_EQ(form->editor, nullptr) << c.typed;  // 255 closed it
  }

  // A value the box takes (a commit of its editor) goes out as 279 and reaches the document.
  ASSERT_EQ(picker->SetTextBytes(name.data(), static_cast<int32_t>(name.size())), 1);
  EXPECT_EQ(form->OnBoxAction(picker), 1);
  doc->commands.clear();
  ProcessCommandQueue();  // 279 to the toolbar, which posts the font command
  ProcessCommandQueue();
  EXPECT_EQ(doc->commands, std::vector<int32_t>{kCmdFontBase + fonts->GetFontNumByName(1, name.c_str())});

  // The box shows the checked font, and nothing for mixed fonts.
  CCommandStates* states = GetCommandStates();
  states->checkedFont = kCmdFontBase + fonts->GetFontNumByName(1, name.c_str());
  form->UpdateCommandStates(states);
  EXPECT_EQ(picker->Text(), name);
  states->checkedFont = 3999;
  form->UpdateCommandStates(states);
  EXPECT_EQ(picker->Text(), "");
}

// A pane that takes dropped toolbar buttons as moves and keeps what they carried.
class CDropPane : public CPane {
 public:
  int32_t DragAction(int32_t phase, int32_t, int32_t, int32_t, CTransferData* data) override {
    if (phase == 3) {
      carried.clear();
      if (data->GetData(0, &carried, dtQVToolBarPlace) != 0) return kDragNone;
    }
    return phase == 2 ? kDragNone : kDragMove;
  }
  std::vector<uint8_t> carried;
};

TEST_F(ToolbarTest, TheSizeSelectorAndColourBoxFollowTheCurrentTextStyle) {
  FixtureForm bar = ToolbarTemplate(0, 4, 1);
  bar.Add(Box(kClassIdSizeSelector, 6, {0, 0, 40, 22}, 0x800).Long(14, 75).Text(10, "0=n/a;8=8;10=10;12=12;14=14"));
  bar.Add(Box(kClassIdColourField, 7, {0, 0, 40, 22}, 0x800).Long(14, 76));
  CRecordingWind* w = nullptr;
  ToolBarForm* form = ShowBar(bar, &w);
  ASSERT_NE(form, nullptr);
  CBox* size = form->GetBoxPtr(6, 0, 1);
  CBox* colour = form->GetBoxPtr(7, 0, 1);
  ASSERT_NE(size, nullptr);
  ASSERT_NE(colour, nullptr);
  auto value = [](CBox* box) {
    int32_t v = -1;
    (void)box->GetLong(&v);
    return v;
  };

  // The target reports its style: 12 points, red (red in the lowest byte).
  CCommandStates* states = GetCommandStates();
  states->ClearCommandStates();
  CCommander target;
  target.EnableStdCommands(TextStyleRec{1, 0, 12, 0x000000FF});
  (void)states->EnableCommand(54);
  (void)states->EnableCommand(57);
  EXPECT_EQ(states->checkedFont, kCmdFontBase + 1);
  EXPECT_EQ(states->IsCommandChecked(30), 1);  // plain
  EXPECT_EQ(states->IsCommandChecked(456), 1);  // red is the colour menu's sixth
  form->UpdateCommandStates(states);
  EXPECT_EQ(value(size), 12);
  EXPECT_EQ(static_cast<uint32_t>(value(colour)), 0xFF000000u);  // the box keeps red first, as it posts it
  EXPECT_EQ(size->Attrs & 0x80, 0u);    // enabled by 54
  EXPECT_EQ(colour->Attrs & 0x80, 0u);  // and 57

  // Mixed colours leave the box as it is; no size shows "n/a".
  states->textColour = kMixedTextColour;
  states->textSize = 0;
  (void)states->DisableCommand(57);
  form->UpdateCommandStates(states);
  EXPECT_EQ(value(size), 0);
  EXPECT_EQ(static_cast<uint32_t>(value(colour)), 0xFF000000u);
  EXPECT_EQ(colour->Attrs & 0x80, 0x80u);

  // The bar of a window that is not the active one shows every box disabled.
  (void)Open(0, 0);  // another window, now the active one
  ASSERT_NE(GetActiveWindow(), w->hwnd);
  (void)states->EnableCommand(19);
  form->UpdateCommandStates(states);
  for (int16_t id : {1, 6, 7}) EXPECT_EQ(form->GetBoxPtr(id, 0, 1)->Attrs & 0x80, 0x80u) << id;
}

TEST_F(ToolbarTest, OnlyALockedToolbarPressesItsButtonsAndItsBackgroundDragsTheToolbar) {
  CRecordingWind* w = nullptr;
  ToolBarForm* form = ShowBar(ToolbarTemplate(0, 4, 2), &w);
  ASSERT_NE(form, nullptr);
  CBox* button = form->GetBoxPtr(1, 0, 1);  // command 19
  ASSERT_NE(button, nullptr);
  const POINT at = formtest::PanePointOf(form, (button->frame.left + button->frame.right) / 2,
                                         (button->frame.top + button->frame.bottom) / 2);
  auto clickedCommands = [&] {
    w->commands.clear();
    EXPECT_TRUE(vell::testing::ClickAt(at));
    ProcessCommandQueue();
    vell::testing::PumpPending();
    return w->commands;
  };
  EXPECT_EQ(clickedCommands(), std::vector<int32_t>{19});
  form->SetLocked(0);
  EXPECT_EQ(clickedCommands(), std::vector<int32_t>{});
  form->SetLocked(1);

  // Pressed on the background and moved more than 8 pixels: the window is asked to drag it.
  vell::testing::ScopedManualClock clock;
  const POINT background = formtest::PanePointOf(form, form->width - 10, 5);
  w->commands.clear();
  ASSERT_TRUE(vell::testing::InputScript()
                  .Press(background)
                  .Wait(50)
                  .MoveTo(POINT{background.x - 20, background.y})
                  .Wait(50)
                  .Release()
                  .Play());
  EXPECT_EQ(w->commands, std::vector<int32_t>{kCmdDragToolbar});
}

TEST_F(ToolbarTest, WhileToolbarsAreEditedADraggedButtonLeavesItsToolbar) {
  CRecordingWind* w = nullptr;
  ToolBarForm* form = ShowBar(ToolbarTemplate(0, 4, 3), &w);
  ASSERT_NE(form, nullptr);
  ShowWindow(pane_->hwnd, SW_HIDE);  // the drop pane takes its place
  auto* drop = new CDropPane;
  RECT area{};
  w->GetViewArea(&area);
  ASSERT_EQ(drop->CreatePane(7, area, w, w), 0);
  ShowWindow(drop->hwnd, SW_SHOW);
  RegisterDropWindow(drop->hwnd);
  CBox* button = form->GetBoxPtr(2, 0, 1);  // command 20
  ASSERT_NE(button, nullptr);
  const POINT from = formtest::PanePointOf(form, (button->frame.left + button->frame.right) / 2,
                                           (button->frame.top + button->frame.bottom) / 2);
  const POINT to = formtest::PanePointOf(drop, 100, 100);
  auto dragOut = [&] {
    vell::testing::ScopedManualClock clock;
    w->commands.clear();
    ASSERT_TRUE(vell::testing::InputScript()
                    .Press(from)
                    .Wait(50)
                    .MoveTo(POINT{from.x, from.y + 20})
                    .Wait(50)
                    .MoveTo(to)
                    .Wait(50)
                    .Release()
                    .Play());
  };

  // Outside editing a drag from a button is only a click.
  dragOut();
  EXPECT_NE(form->GetBoxPtr(2, 0, 1), nullptr);
  EXPECT_TRUE(drop->carried.empty());

  gToolbarEditing = 1;
  gCurrentToolbarId = 5;
  dragOut();
  EXPECT_EQ(form->GetBoxPtr(2, 0, 1), nullptr);  // moved out
  EXPECT_NE(form->GetBoxPtr(1, 0, 1), nullptr);
  EXPECT_EQ(form->draggedBox, nullptr);
  EXPECT_EQ(form->root->CountChildren(), 3);  // two buttons and the separator
  EXPECT_EQ(form->GetBoxPtr(50, 0, 1)->Bounds.left, form->GetBoxPtr(1, 0, 1)->Bounds.right + 1);
  // The drop got the button's template; every window heard of the change.
  ASSERT_FALSE(drop->carried.empty());
  EXPECT_EQ(drop->carried.back(), 0);  // the stream's end
  EXPECT_EQ(std::count(w->commands.begin(), w->commands.end(), kCmdToolbarsChanged), 1);
  EXPECT_EQ(gCurrentToolbarId, 5);
}


// The commands of a toolbar's boxes, in order.
std::vector<int32_t> Commands(ToolBarForm* bar) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < bar->root->CountChildren(); ++i) out.push_back(bar->root->ChildAt(i)->Cmd);
  return out;
}

POINT ScreenPointOf(ToolBarForm* bar, CBox* box, int32_t dx = 0) {
  return formtest::PanePointOf(bar, (box->frame.left + box->frame.right) / 2 + dx, (box->frame.top + box->frame.bottom) / 2);
}

CBox* BoxWithCommand(ToolBarForm* bar, int32_t command) {
  for (int32_t i = 0; i < bar->root->CountChildren(); ++i) {
    if (bar->root->ChildAt(i)->Cmd == command) return bar->root->ChildAt(i);
  }
  return nullptr;
}

// Each drag starts well after the last one ended, so no press is taken for a double click.
void DragFromTo(POINT from, POINT to) {
  ASSERT_TRUE(vell::testing::InputScript()
                  .Wait(1000)
                  .Press(from)
                  .Wait(50)
                  .MoveTo(POINT{from.x, from.y + 12})
                  .Wait(50)
                  .MoveTo(to)
                  .Wait(50)
                  .MoveTo(POINT{to.x + 1, to.y})
                  .Wait(50)
                  .Release()
                  .Play());
  ProcessCommandQueue();
  vell::testing::PumpPending();
}

TEST_F(ToolbarTest, WhileToolbarsAreEditedButtonsDropWhereTheyFall) {
  FixtureForm category = ToolbarTemplate(0, 4, 0);
  category.title = "Standard";
  category.Add(Box(kClassIdButton, 1, {0, 0, 22, 22}, 0x8800).Long(14, 22).Text(9, "N"));
  category.Add(Box(kClassIdButton, 2, {0, 0, 22, 22}, 0x8800).Long(14, 20).Text(9, "P"));
  source_.Add(kTemplateTypeToolbar, 11000, formtest::WriteVersion3(category));
  FixtureForm spacer = ToolbarTemplate(0, 4, 0);
  spacer.Add(Box(90, 1, {0, 0, 8, 22}, 0x800).Long(14, kCmdSeparator));
  source_.Add(kTemplateTypeToolbar, kSpacerToolbarId, formtest::WriteVersion3(spacer));
  CRecordingWind* w = nullptr;
  ToolBarForm* bar = ShowBar(ToolbarTemplate(0, 4, 3), &w);  // 19, 20, separator, 21
  ASSERT_NE(bar, nullptr);
  gCurrentToolbarId = 11000;
  ASSERT_EQ(OpenCustomizeToolbar(), 0);
  CCustomizeToolbarWind* customize = CustomizeToolbarWindow();
  ASSERT_NE(customize, nullptr);
  MoveWindow(customize->hwnd, 470, 260, 478, 360, TRUE);
  vell::testing::PumpPending();
  ToolBarForm* buttons = customize->customize()->buttons;
  ToolBarForm* spacers = customize->customize()->spacer;
  ASSERT_NE(buttons, nullptr);
  ASSERT_NE(spacers, nullptr);
  ASSERT_EQ(Commands(bar), (std::vector<int32_t>{19, 20, kCmdSeparator, 21}));
  vell::testing::ScopedManualClock clock;

  // A new button dropped on the left half of the first one goes before it; the window copy stays.
  DragFromTo(ScreenPointOf(buttons, BoxWithCommand(buttons, 22)), ScreenPointOf(bar, BoxWithCommand(bar, 19), -5));
  EXPECT_EQ(Commands(bar), (std::vector<int32_t>{22, 19, 20, kCmdSeparator, 21}));
  EXPECT_EQ(Commands(buttons), (std::vector<int32_t>{22, 20}));
  EXPECT_EQ(BoxWithCommand(bar, 19)->Bounds.left, BoxWithCommand(bar, 22)->Bounds.right + 1);
  // A command the toolbar has already moves to where it is dropped (right half of the last).
  DragFromTo(ScreenPointOf(buttons, BoxWithCommand(buttons, 20)), ScreenPointOf(bar, BoxWithCommand(bar, 21), 5));
  EXPECT_EQ(Commands(bar), (std::vector<int32_t>{22, 19, kCmdSeparator, 21, 20}));
  // Separators can be dropped any number of times.
  DragFromTo(ScreenPointOf(spacers, spacers->root->ChildAt(0)), ScreenPointOf(bar, BoxWithCommand(bar, 22), 5));
  DragFromTo(ScreenPointOf(spacers, spacers->root->ChildAt(0)), ScreenPointOf(bar, BoxWithCommand(bar, 22), 5));
  EXPECT_EQ(Commands(bar), (std::vector<int32_t>{22, kCmdSeparator, kCmdSeparator, 19, kCmdSeparator, 21, 20}));
  // A button dropped on itself changes nothing; dragged onto another one it moves there.
  DragFromTo(ScreenPointOf(bar, BoxWithCommand(bar, 19)), ScreenPointOf(bar, BoxWithCommand(bar, 19), 3));
  EXPECT_EQ(Commands(bar), (std::vector<int32_t>{22, kCmdSeparator, kCmdSeparator, 19, kCmdSeparator, 21, 20}));
  DragFromTo(ScreenPointOf(bar, BoxWithCommand(bar, 19)), ScreenPointOf(bar, BoxWithCommand(bar, 20), 5));
  EXPECT_EQ(Commands(bar), (std::vector<int32_t>{22, kCmdSeparator, kCmdSeparator, kCmdSeparator, 21, 20, 19}));
  vell::testing::PumpPending();
  EXPECT_TRUE(vell::testing::SaveWindowPng(w->hwnd, wintest::PngFolder() + "/toolbar-dropped.png", false));
  // Dragged into the Customize Toolbar window's buttons, a button leaves the toolbar.
  DragFromTo(ScreenPointOf(bar, BoxWithCommand(bar, 21)), ScreenPointOf(buttons, buttons->root->ChildAt(0)));
  EXPECT_EQ(BoxWithCommand(bar, 21), nullptr);
  EXPECT_EQ(Commands(buttons), (std::vector<int32_t>{22, 20}));

  // Closing the window ends editing: a drag is a click again.
  CPropertyRoot::Dispose(customize);
  EXPECT_EQ(gToolbarEditing, 0);
}

// A button drag whose data holds `count` copies of the button (a toolbar takes exactly one).
class CButtonsDrag : public CToolbarButtonDragItem {
 public:
  CButtonsDrag(CBox* button, int32_t count) : CToolbarButtonDragItem(nullptr, button), count_(count) {}
  int32_t GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) override {
    if (index != 0) return kTransferNoItem;
    if (type != dtQVToolBarPlace) return kTransferWrongType;
    if (out == nullptr) return 0;
    CPropStream stream;
    if (!stream.BeginList().ok()) return kTransferNoMemory;
    for (int32_t i = 0; i < count_; ++i) {
      if (!box->WriteToStream(&stream).ok()) return kTransferNoMemory;
    }
    if (!stream.EndList().ok() || !stream.WriteEnd().ok()) return kTransferNoMemory;
    KLHandleLock lock(stream.Data());
    if (!lock) return kTransferNoMemory;
    out->assign(lock.bytes(), lock.bytes() + stream.Used());
    return 0;
  }

 private:
  int32_t count_;
};

// A pane whose press starts such a drag through the platform's drag and drop.
class CButtonsDragPane : public CPane {
 public:
  void Click(POINT /*local*/) override {
    std::unique_ptr<CTransferData> item(new CButtonsDrag(button, count));
    result = DoDragTransfer(&item, kDragAllowCopy | kDragAllowMove);
  }
  CBox* button = nullptr;
  int32_t count = 1;
  int32_t result = -1;
};

// Dropped button data that does not hold exactly one box is refused: the toolbar stays as it
// was, nothing is saved and no window hears of a change; one box is taken.
TEST_F(ToolbarTest, DroppedButtonDataThatDoesNotHoldOneBoxIsRefused) {
  CRecordingWind* w = nullptr;
  ToolBarForm* bar = ShowBar(ToolbarTemplate(0, 4, 3), &w);  // 19, 20, separator, 21
  ASSERT_NE(bar, nullptr);
  ShowWindow(pane_->hwnd, SW_HIDE);  // the drag's source takes its place
  auto* source = new CButtonsDragPane;
  RECT area{};
  w->GetViewArea(&area);
  ASSERT_EQ(source->CreatePane(7, area, w, w), 0);
  ShowWindow(source->hwnd, SW_SHOW);
  source->button = BoxWithCommand(bar, 20);
  gToolbarEditing = 1;
  gCurrentToolbarId = 5;
  vell::testing::ScopedManualClock clock;
  const std::vector<int32_t> before = Commands(bar);
  for (const int32_t count : {0, 2, 1}) {
    source->count = count;
    source->result = -1;
    w->commands.clear();
    DragFromTo(formtest::PanePointOf(source, 100, 100), ScreenPointOf(bar, BoxWithCommand(bar, 19), -5));
    const auto changed = std::count(w->commands.begin(), w->commands.end(), kCmdToolbarsChanged);
    if (count == 1) {
      EXPECT_NE(source->result, kDragNone);
      EXPECT_EQ(Commands(bar), (std::vector<int32_t>{20, 19, kCmdSeparator, 21})) << "the one button moves";
      EXPECT_EQ(changed, 1);
    } else {
      EXPECT_EQ(source->result, kDragNone) << count;
      EXPECT_EQ(Commands(bar), before) << count;
      EXPECT_EQ(changed, 0) << count;
    }
  }

  // The toolbar's own drag item gives its one button only as item 0 and as button data.
  CToolbarButtonDragItem drag(bar, BoxWithCommand(bar, 21));
  std::vector<uint8_t> bytes;
  TransferItemInfo info{};
  EXPECT_EQ(drag.GetData(1, &bytes, dtQVToolBarPlace), kTransferNoItem);
  EXPECT_EQ(drag.GetData(0, &bytes, dtText), kTransferWrongType);
  EXPECT_EQ(drag.GetItemInfo(1, &info), kTransferNoItem);
  ASSERT_EQ(drag.GetItemInfo(0, &info), 0);
  EXPECT_EQ(info.dataType, dtQVToolBarPlace);
  ASSERT_EQ(drag.GetData(0, &bytes, dtQVToolBarPlace), 0);
  EXPECT_FALSE(bytes.empty());
}

// A dragged link: its address (data type 15) and name (19), zero-terminated.
class CLinkData : public CTransferData {
 public:
  CLinkData(std::string url, std::string name) : url_(std::move(url)), name_(std::move(name)) {}
  int32_t GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) override {
    if (index != 0) return kTransferNoItem;
    const std::string* text = type == dtURL ? &url_ : type == dtURLName && !name_.empty() ? &name_ : nullptr;
    if (text == nullptr) return kTransferWrongType;
    if (out != nullptr) {
      out->assign(text->begin(), text->end());
      out->push_back(0);
    }
    return 0;
  }

 private:
  std::string url_, name_;
};

TEST_F(ToolbarTest, ADroppedLinkBecomesAURLButton) {
  ToolBarForm* bar = ShowBar(ToolbarTemplate(0, 4, 2));
  ASSERT_NE(bar, nullptr);
  CBox* first = bar->GetBoxPtr(1, 0, 1);
  const int32_t x = first->frame.left + 2, y = first->frame.top + 5;
  struct Case {
    std::string url, name;
    int32_t command;
    std::string title;
  } cases[] = {{"qvp://server/MailBox", "Mail", 606, "Mail"}, {"HTTP://example.org/", "", 605, ""}};
  for (const Case& c : cases) {
    CLinkData link(c.url, c.name);
    EXPECT_EQ(bar->DragAction(0, kDragAllowCopy, x, y, &link), kDragCopy);
    EXPECT_EQ(bar->DragAction(1, kDragAllowCopy, x, y, &link), kDragCopy);
    EXPECT_EQ(bar->dropHighlight, 1);
    EXPECT_EQ(bar->DragAction(3, kDragAllowCopy, x, y, &link), kDragCopy);
    EXPECT_EQ(bar->dropHighlight, 0);
    CBox* made = bar->root->ChildAt(0);  // before the first button
    ASSERT_TRUE(made->IsKindOf(kClassIdURLButton)) << c.url;
    auto* button = static_cast<URLButton*>(made);
    EXPECT_EQ(button->Cmd, c.command);
    EXPECT_EQ(button->Address(), c.url);
    EXPECT_EQ(button->ResourceID, c.command + 11000);
    EXPECT_EQ(button->Text(), c.title);
  }
  // Without a URL, and outside toolbar editing, a drop is refused.
  std::vector<uint8_t> hi{'h', 'i'};
  CClipData text(&hi, dtText);
  EXPECT_EQ(bar->DragAction(0, kDragAllowCopy, x, y, &text), kDragNone);
}

TEST_F(ToolbarTest, AnOldTemplateGetsTodaysPickersAndButtonsTakeTheirTitlesFromTheMenus) {
  FixtureForm old = ToolbarTemplate(0, 4, 1);  // command 19
  old.values.push_back({89, 0});
  old.Add(Box(kClassIdStringField, 8, {0, 0, 60, 30}, 0x800).Long(14, 74));
  old.Add(Box(kClassIdStringField, 9, {0, 0, 60, 30}, 0x800).Long(14, 75));
  old.Add(Box(kClassIdColourField, 10, {0, 0, 60, 30}, 0x800).Long(14, 76));
  ToolBarForm* bar = ShowBar(old);
  ASSERT_NE(bar, nullptr);
  CBox* font = bar->GetBoxPtr(8, 0, 1);
  CBox* size = bar->GetBoxPtr(9, 0, 1);
  CBox* colour = bar->GetBoxPtr(10, 0, 1);
  ASSERT_NE(font, nullptr);
  ASSERT_NE(size, nullptr);
  ASSERT_NE(colour, nullptr);
  EXPECT_TRUE(font->IsKindOf(kClassIdFontPicker));
  EXPECT_EQ(font->Bounds.right - font->Bounds.left, 100);
  EXPECT_TRUE(size->IsKindOf(kClassIdSizeSelector));
  EXPECT_EQ(size->Cmd, 75);
  EXPECT_EQ(size->Bounds.bottom - size->Bounds.top, 22);
  ASSERT_EQ(size->SetLong(72), 1);
  EXPECT_EQ(static_cast<CFieldWithChoices*>(size)->Text(), "72");
  EXPECT_EQ(colour->Bounds.bottom - colour->Bounds.top, 22);
  // The button's title is the command's text without its dots and mnemonic.
  auto* button = static_cast<CStringField*>(bar->GetBoxPtr(1, 0, 1));
  EXPECT_EQ(button->Text(), "Copy");
}

TEST_F(ToolbarTest, AToolbarMovesToAnotherSideOfItsWindow) {
  CRecordingWind* w = nullptr;
  ToolBarForm* bar = ShowBar(ToolbarTemplate(0, 4, 3), &w);
  ASSERT_NE(bar, nullptr);
  const RECT paneBefore = PaneRect();
  (void)w->DoCommand(647);  // left
  EXPECT_EQ(bar->position, kToolbarLeft);
  CBox* separator = bar->GetBoxPtr(50, 0, 1);
  EXPECT_EQ(separator->Bounds.bottom - separator->Bounds.top, 8);  // a horizontal bar now
  EXPECT_EQ(separator->Bounds.right - separator->Bounds.left, 22 - 1);
  EXPECT_EQ(bar->GetBoxPtr(2, 0, 1)->Bounds.top, bar->GetBoxPtr(1, 0, 1)->Bounds.bottom + 1);
  EXPECT_EQ(PaneRect().left, paneBefore.left + w->toolbar->Thickness());
  vell::testing::PumpPending();
  EXPECT_TRUE(vell::testing::SaveWindowPng(w->hwnd, wintest::PngFolder() + "/toolbar-left.png", false));
  (void)w->DoCommand(648);  // right: the same orientation
  EXPECT_EQ(bar->position, kToolbarRight);
  EXPECT_EQ(separator->Bounds.bottom - separator->Bounds.top, 8);
  (void)w->DoCommand(645);  // back to the top
  EXPECT_EQ(bar->position, kToolbarTop);
  EXPECT_EQ(separator->Bounds.right - separator->Bounds.left, 8);
  EXPECT_EQ(PaneRect().top, paneBefore.top);
  EXPECT_EQ(PaneRect().left, paneBefore.left);

  // Another style re-sizes the buttons.
  RECT area{};
  w->GetViewArea(&area);
  w->toolbar->SetStyle(kToolbarLarge, area);
  EXPECT_EQ(bar->GetBoxPtr(1, 0, 1)->Bounds.right - bar->GetBoxPtr(1, 0, 1)->Bounds.left, 65);
  EXPECT_EQ(bar->GetBoxPtr(1, 0, 1)->Bounds.bottom - bar->GetBoxPtr(1, 0, 1)->Bounds.top, 50);
}

// A target that offers copy (19) and shows paste (20) checked.
class CCopyTarget : public CCommander {
 public:
  void UpdateMenus() override {
    (void)gMenuBar->EnableItem(19);
    (void)gMenuBar->EnableItem(20);
    (void)gMenuBar->CheckItem(20);
  }
};

TEST_F(ToolbarTest, TheMenuBarKeepsTheCommandTableAndToolbarsFollowItOutsideTheModalState) {
  ToolBarForm* bar = ShowBar(ToolbarTemplate(0, 4, 3));  // 19, 20, separator, 21
  ASSERT_NE(bar, nullptr);
  CClientMenuBar menus;  // no menu loaded: the table keeps commands no item names
  gMenuBar = &menus;
  CCopyTarget target;
  CCommander* const kept = gTarget;
  gTarget = &target;
  CCommandStates* states = GetCommandStates();
  (void)states->EnableCommand(21);
  RefreshMenuStates();  // disables everything first
  EXPECT_EQ(states->IsCommandEnabled(21), 0);
  EXPECT_EQ(states->IsCommandEnabled(19), 1);
  EXPECT_EQ(states->IsCommandChecked(20), 1);
  bar->UpdateCommandStates(states);
  EXPECT_EQ(bar->GetBoxPtr(1, 0, 1)->Attrs & 0x80, 0u);
  EXPECT_EQ(bar->GetBoxPtr(2, 0, 1)->Attrs & kBoxChecked, kBoxChecked);
  EXPECT_EQ(bar->GetBoxPtr(3, 0, 1)->Attrs & 0x80, 0x80u);

  // While a modal loop runs (a dialog, a menu, a drag) the toolbars keep what they show.
  EXPECT_EQ(AppInModalState(), 0);
  int32_t modal = -1;
  (void)vell::user::RunModalLoop([&] {
    modal = AppInModalState();
    menus.DisableAll();
    bar->UpdateCommandStates(states);
    return true;
  });
  EXPECT_EQ(modal, 1);
  EXPECT_EQ(states->IsCommandEnabled(19), 0);
  EXPECT_EQ(bar->GetBoxPtr(1, 0, 1)->Attrs & 0x80, 0u);
  EXPECT_EQ(bar->GetBoxPtr(2, 0, 1)->Attrs & kBoxChecked, kBoxChecked);
  bar->UpdateCommandStates(states);  // after it they follow again
  EXPECT_EQ(bar->GetBoxPtr(1, 0, 1)->Attrs & 0x80, 0x80u);
  gTarget = kept;
  gMenuBar = nullptr;
}

TEST_F(ToolbarTest, ShowAndHideReachEveryWindowOfTheToolbarAndTheStatusBarIsTheWindowsOwn) {
  source_.Add(kTemplateTypeToolbar, kToolbar, formtest::WriteVersion3(ToolbarTemplate(0, 4, 2)));
  source_.Add(kTemplateTypeStatusBar, kStatusBar, formtest::WriteVersion3(StatusTemplate()));
  CRecordingWind* a = Open(kToolbar, kStatusBar);
  CRecordingWind* b = Open(kToolbar, 0);
  CRecordingWind* other = Open(kToolbar + 1, 0);
  EXPECT_EQ(a->DoCommand(650), 1);
  ProcessCommandQueue();
  EXPECT_NE(a->toolbar, nullptr);
  EXPECT_NE(b->toolbar, nullptr) << "every window with that toolbar";
  EXPECT_EQ(other->toolbar, nullptr);
  EXPECT_EQ(b->DoCommand(651), 1);
  ProcessCommandQueue();
  EXPECT_EQ(a->toolbar, nullptr);
  EXPECT_EQ(b->toolbar, nullptr);

  EXPECT_EQ(a->DoCommand(655), 1);
  EXPECT_NE(a->statusBar, nullptr);
  EXPECT_EQ(b->statusBar, nullptr) << "a window's own";
  EXPECT_EQ(a->SetStatusMessage("Ready"), 1);
  EXPECT_EQ(a->DoCommand(656), 1);
  EXPECT_EQ(a->statusBar, nullptr);
  EXPECT_EQ(a->SetStatusMessage("Ready"), 0);
}

TEST_F(ToolbarTest, TheToolbarIsDraggedToAnotherEdgeAndADropOnItsOwnEdgePostsNothing) {
  CRecordingWind* w = nullptr;
  ToolBarForm* form = ShowBar(ToolbarTemplate(0, 4, 2), &w);
  ASSERT_NE(form, nullptr);
  RECT area{};
  w->GetViewArea(&area);
  EXPECT_EQ(w->ToolbarZoneAt(POINT{area.left + 100, area.top + 5}), 645);
  EXPECT_EQ(w->ToolbarZoneAt(POINT{area.left + 100, area.bottom - 5}), 646);
  EXPECT_EQ(w->ToolbarZoneAt(POINT{area.left + 5, area.top + 60}), 647);
  EXPECT_EQ(w->ToolbarZoneAt(POINT{area.right - 5, area.top + 60}), 648);
  EXPECT_EQ(w->ToolbarZoneAt(POINT{area.left + 100, area.top + 60}), 0);

  vell::testing::ScopedManualClock clock;
  const POINT background = formtest::PanePointOf(form, form->width - 10, 5);
  auto dragTo = [&](POINT client) {
    w->commands.clear();
    POINT screen = client;
    ClientToScreen(w->hwnd, &screen);
    EXPECT_TRUE(vell::testing::InputScript()
                    .Press(background)
                    .Wait(50)
                    .MoveTo(POINT{background.x, background.y + 40})
                    .Wait(50)
                    .MoveTo(screen)
                    .Wait(50)
                    .Release()
                    .Play());
    ProcessCommandQueue();
    return w->commands;
  };
  // Its own edge: nothing.
  EXPECT_EQ(dragTo(POINT{area.left + 100, area.top + 5}), std::vector<int32_t>{kCmdDragToolbar});
  EXPECT_EQ(form->position, kToolbarTop);
  // The left edge: 647 moves it there.
  const std::vector<int32_t> left{kCmdDragToolbar, 647};
  EXPECT_EQ(dragTo(POINT{area.left + 5, area.top + 60}), left);
  ASSERT_NE(w->toolbar, nullptr);
  EXPECT_EQ(w->toolbar->form->position, kToolbarLeft);
}

TEST_F(ToolbarTest, TheHelpLineShowsACommandsHelpOnceAndClearsForTheSeparator) {
  FixtureForm bar = StatusTemplate();
  bar.Add(Box(kClassIdStringField, 4, {302, 2, 398, 17}, 0x80).Long(14, 4).Text(9, ""));
  source_.Add(kTemplateTypeStatusBar, kStatusBar, formtest::WriteVersion3(bar));
  CRecordingWind* w = Open(0, kStatusBar);
  w->ShowStatusBar();
  ASSERT_NE(w->statusBar, nullptr);
  auto helpLine = [w] {
    unsigned char text[256] = {};
    (void)w->statusBar->GetFieldText(4, text, 255);
    return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
  };
  EXPECT_EQ(w->ShowCommandHelp(19, nullptr), 1);
  EXPECT_EQ(helpLine(), "Copy the selection to the clipboard");
  (void)w->statusBar->SetFieldText(4, reinterpret_cast<const unsigned char*>("\x05other"));
  EXPECT_EQ(w->ShowCommandHelp(19, nullptr), 1);
  EXPECT_EQ(helpLine(), "other") << "the same command again changes nothing";
  EXPECT_EQ(w->ShowCommandHelp(20, "Tip: "), 1);
  EXPECT_EQ(helpLine(), "Tip: Paste the clipboard's contents");
  EXPECT_EQ(w->ShowCommandHelp(999, nullptr), 1);
  EXPECT_EQ(helpLine(), "");
  EXPECT_EQ(w->ShowHelpText("Free text"), 1);
  EXPECT_EQ(helpLine(), "Free text");
  EXPECT_EQ(w->lastHelpCommand, -1);
  // A menu item under the highlight shows its help.
  SendMessageA(w->hwnd, WM_MENUSELECT, MAKEWPARAM(20, 0), 0);
  EXPECT_EQ(helpLine(), "Paste the clipboard's contents");
}

}  // namespace

TEST_F(ToolbarTest, TheBoundsLeaveTheBarsOutOfTheContentRectangle) {
  source_.Add(kTemplateTypeToolbar, kToolbar, formtest::WriteVersion3(ToolbarTemplate(0, 2, 8)));
  source_.Add(kTemplateTypeStatusBar, kStatusBar, formtest::WriteVersion3(StatusTemplate()));
  CTBWind* w = Open(kToolbar, kStatusBar);
  RECT content{};
  RECT bounds{};
  w->GetContentRect(&content);
  w->GetBounds(&bounds);
  EXPECT_TRUE(EqualRect(&content, &bounds)) << "no bars yet";
  POINT origin{0, 0};
  ClientToScreen(w->hwnd, &origin);
  EXPECT_EQ(content.left, origin.x) << "a top-level window's content is on the screen";
  EXPECT_EQ(content.top, origin.y);

  w->ShowToolbar(4);
  w->ShowStatusBar();
  ASSERT_NE(w->toolbar, nullptr);
  ASSERT_NE(w->statusBar, nullptr);
  w->GetContentRect(&content);
  w->GetBounds(&bounds);
  EXPECT_EQ(bounds.top, content.top + w->toolbar->Thickness());
  EXPECT_EQ(bounds.bottom, content.bottom - w->statusBar->form->height);
  EXPECT_EQ(bounds.left, content.left);
  EXPECT_EQ(bounds.right, content.right);

  // On the left the toolbar takes the width instead.
  w->MoveToolbar(kToolbarLeft);
  w->GetContentRect(&content);
  w->GetBounds(&bounds);
  EXPECT_EQ(bounds.left, content.left + w->toolbar->Thickness());
  EXPECT_EQ(bounds.top, content.top);
}
