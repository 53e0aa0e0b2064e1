// A field is drawn as before once its in-place editor closes: the area the editor covered is
// repainted by the form pane alone, never overpainted by the window that holds the pane.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/forms/stringfields.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;

constexpr uint32_t kEntry = 0x8800;  // editable, with the entry frame
constexpr int16_t kEdited = 1, kNext = 2, kTwin = 3;

// Three fields of one size: the one edited, the next in keyboard order, and a twin that
// shows the text typed into the first without ever being edited.
FixtureForm ThreeFields() {
  FixtureForm f;
  f.bounds = PropRect{0, 0, 200, 130};
  f.Add(Box(kClassIdStringField, kEdited, PropRect{10, 10, 150, 30}, kEntry).Text(9, "Name"));
  f.Add(Box(kClassIdStringField, kNext, PropRect{10, 40, 150, 60}, kEntry).Text(9, "Other"));
  f.Add(Box(kClassIdStringField, kTwin, PropRect{10, 70, 150, 90}, kEntry).Text(9, "Typed"));
  return f;
}

class EditorCloseTest : public ::testing::Test {
 protected:
  void SetUp() override { formtest::SetUpForms(); }
  // The screen pixels of a box's frame, after what waits is painted.
  std::vector<uint32_t> PixelsOf(int16_t id) {
    vell::testing::PumpPending();
    const RECT f = window_->Box(id)->frame;
    const POINT a = window_->PanePoint(f.left, f.top), b = window_->PanePoint(f.right, f.bottom);
    return vell::testing::ScreenPixels(RECT{a.x, a.y, b.x, b.y});
  }

  vell::testing::UiTestEnvironment env_;
  std::unique_ptr<formtest::FormWindow> window_;
};

TEST_F(EditorCloseTest, AFieldLooksAsBeforeOnceItsEditorCloses) {
  struct Case {
    const char* name;
    bool type;  // replace the text with "Typed" before leaving
    int how;    // 0 Tab, 1 Return, 2 a click on the next field
  };
  const Case kCases[] = {
      {"tab, unchanged", false, 0}, {"return, unchanged", false, 1}, {"click away, unchanged", false, 2},
      {"tab, typed", true, 0},      {"click away, typed", true, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    window_ = std::make_unique<formtest::FormWindow>(formtest::WriteVersion3(ThreeFields()));
    ASSERT_EQ(window_->status(), kNoErr);
    const std::vector<uint32_t> before = PixelsOf(kEdited);
    ASSERT_TRUE(window_->ClickBox(kEdited));
    ASSERT_NE(window_->form()->editor, nullptr);
    ASSERT_NE(PixelsOf(kEdited), before);  // the editor covers the field's text
    if (c.type) {
      ASSERT_TRUE(window_->Key(VK_END));
      for (int i = 0; i < 4; ++i) ASSERT_TRUE(window_->Key(VK_BACK));
      ASSERT_TRUE(window_->Type("Typed"));
    }
    const bool left = c.how == 0   ? window_->Key(VK_TAB)
                      : c.how == 1 ? window_->Key(VK_RETURN)
                                   : window_->ClickBox(kNext);
    ASSERT_TRUE(left);
    ASSERT_EQ(window_->form()->current, window_->Box(kNext));
    const std::vector<uint32_t> after = PixelsOf(kEdited);
    const std::vector<uint32_t> wanted = c.type ? PixelsOf(kTwin) : before;
    ASSERT_EQ(after.size(), wanted.size());
    size_t differ = 0;
    for (size_t i = 0; i < after.size(); ++i) differ += after[i] != wanted[i];
    EXPECT_EQ(differ, 0u) << window_->SavePng(std::string("editor-closed-") + std::to_string(&c - kCases));
    window_.reset();
  }
}

// An editor opened outside a paint (by a command, or by Tab moving on) is placed on the
// field's text line: it has the line's height, and what is typed into it shows.
TEST_F(EditorCloseTest, AnEditorOpenedByACommandOrAKeyShowsWhatIsTyped) {
  window_ = std::make_unique<formtest::FormWindow>(formtest::WriteVersion3(ThreeFields()));
  ASSERT_EQ(window_->status(), kNoErr);
  CForm* form = window_->form();
  auto editorHeight = [&] {
    RECT r{};
    if (form->editor != nullptr) form->editor->GetFrameRect(&r);
    return r.bottom - r.top;
  };
  form->SetCurrentBox(window_->Box(kEdited), 0);
  form->EditCurrentBox(1);
  ASSERT_NE(form->editor, nullptr);
  EXPECT_GE(editorHeight(), 10);
  ASSERT_TRUE(window_->Key(VK_TAB));
  ASSERT_EQ(form->current, window_->Box(kNext));
  ASSERT_NE(form->editor, nullptr);
  EXPECT_GE(editorHeight(), 10);
  const std::vector<uint32_t> before = PixelsOf(kNext);
  ASSERT_TRUE(window_->Key(VK_END));
  ASSERT_TRUE(window_->Type("xyz"));
  EXPECT_NE(PixelsOf(kNext), before) << window_->SavePng("editor-typed");
}

// The program moving the focus (FocusBox) away from a field whose editor is open: only the
// box now current carries the focus mark; the field left is drawn as before (closing its
// editor gave the form the keyboard back while that field was still current, which marked
// it again).
TEST_F(EditorCloseTest, OnlyTheBoxTheProgramFocusesCarriesTheFocusMark) {
  window_ = std::make_unique<formtest::FormWindow>(formtest::WriteVersion3(ThreeFields()));
  ASSERT_EQ(window_->status(), kNoErr);
  CForm* form = window_->form();
  const std::vector<uint32_t> before = PixelsOf(kEdited);
  form->FocusBox(kEdited, 0);
  ASSERT_NE(form->editor, nullptr);
  form->FocusBox(kNext, 0);
  ASSERT_EQ(form->current, window_->Box(kNext));
  for (int16_t id : {kEdited, kTwin}) EXPECT_FALSE(window_->Box(id)->IsSelected()) << id;
  // The next field's editor is open (the form gave it the keyboard); closed, the field is
  // the form's selected box.
  form->CloseEditPane();
  EXPECT_TRUE(window_->Box(kNext)->IsSelected());
  EXPECT_FALSE(window_->Box(kEdited)->IsSelected());
  EXPECT_EQ(PixelsOf(kEdited), before) << window_->SavePng("focus-moved-by-program");
}

// A box switched on (and so redrawn at once) while its window waits for a paint, as a form
// window's boxes are while the window fills them before it is first painted: the paint still
// draws what lies beneath the box, so the box looks as after a whole repaint (the edge
// around a label's text was left unpainted).
TEST_F(EditorCloseTest, ABoxRedrawnBeforeAWaitingPaintLooksAsAfterAWholeRepaint) {
  FixtureForm f = ThreeFields();
  constexpr int16_t kLabel = 4;
  f.Add(Box(kClassIdStringField, kLabel, PropRect{10, 100, 150, 114}, 0).Text(9, "Label:"));
  window_ = std::make_unique<formtest::FormWindow>(formtest::WriteVersion3(f));
  ASSERT_EQ(window_->status(), kNoErr);
  CForm* form = window_->form();
  // The window blacked out, then waiting for its paint when the label is switched on.
  vell::testing::PumpPending();
  if (HDC dc = GetDC(form->hwnd)) {
    RECT all{};
    GetClientRect(form->hwnd, &all);
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(form->hwnd, dc);
  }
  form->InvalidateAll();
  form->SetBoxActive(kLabel, 1);
  const std::vector<uint32_t> drawn = PixelsOf(kLabel);
  form->InvalidateAll();
  EXPECT_EQ(drawn, PixelsOf(kLabel)) << window_->SavePng("label-redrawn-before-paint");
}

}  // namespace
