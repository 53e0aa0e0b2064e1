// The undo history on its own: the step limit from preference 2097, joined actions undone
// and redone together, the redo part dropped by a new action; and input-method text in a
// pane.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/objects/globalprefs.h"
#include "client/text/tests/pane_fixture.h"
#include "client/text/undolist.h"
#include "platform/win32/imm.h"
#include "testing/ui_env.h"

namespace {

// Performs actions by recording them in order; moves the list's current action as the
// pane's undo client does.
class CJournal : public CUndoHandler {
 public:
  explicit CJournal(CUndoList* list) : list_(list) {}
  void UndoAction(int32_t kind, CUndoAction*) override {
    done.push_back(-kind);
    list_->StepBack();
  }
  void RedoAction(int32_t kind, CUndoAction*) override {
    done.push_back(kind);
    list_->StepForward();
  }
  std::vector<int32_t> done;

 private:
  CUndoList* list_;
};

TEST(UndoList, TheOldestStepGoesAtTheLimit) {
  CGlobalPrefs prefs;
  SetGlobalPrefs(&prefs);
  CUndoList::ResetLimit();
  {
    CUndoList list;
    CJournal journal(&list);
    for (int32_t k = 1; k <= 11; ++k) list.Add(new CUndoAction(100 + k, list.Current(), &journal));
    EXPECT_EQ(list.Steps(), 10);
    int undos = 0;
    while (list.CanUndo() != 0) {
      list.Undo();
      ++undos;
    }
    EXPECT_EQ(undos, 10);
    EXPECT_EQ(journal.done.back(), -102);  // the first action went
    // A new action after two undos drops the redo part.
    list.Redo();
    list.Redo();
    list.Undo();
    list.Add(new CUndoAction(200, list.Current(), &journal));
    EXPECT_EQ(list.CanRedo(), 0);
    // Preference 2097 changes the limit for later steps.
    (void)prefs.SetPrefLong(CUndoList::kLimitPref, 3);
    EXPECT_EQ(CUndoList::Limit(), 3);
  }
  CUndoList::ResetLimit();
  SetGlobalPrefs(nullptr);
}

TEST(UndoList, JoinedActionsUndoAndRedoTogether) {
  CUndoList list;
  CJournal journal(&list);
  list.Add(new CUndoAction(13, list.Current(), &journal));
  list.Current()->SetStepEnd(0);  // joined with the next
  list.Add(new CUndoAction(6, list.Current(), &journal));
  list.Add(new CUndoAction(7, list.Current(), &journal));
  EXPECT_EQ(list.Steps(), 2);
  list.Undo();
  list.Undo();
  EXPECT_EQ(journal.done, (std::vector<int32_t>{-7, -6, -13}));
  EXPECT_EQ(list.CanUndo(), 0);
  list.Redo();
  EXPECT_EQ(journal.done, (std::vector<int32_t>{-7, -6, -13, 13, 6}));
  EXPECT_EQ(list.RedoKind(), 7);
}

class ImeTest : public PaneTest {};

TEST_F(ImeTest, ACompositionShowsMarkedUntilItsResultReplacesIt) {
  CCountingPane* pane = NewPane();
  Type(pane, "ab");
  // Without an input method the message is answered at once and changes nothing.
  EXPECT_EQ(SendMessageA(pane->hwnd, WM_IME_COMPOSITION, 0, GCS_RESULTSTR), 0);
  EXPECT_EQ(TextOf(pane), "ab");
  vell::user::SetInputMethodActive(pane->hwnd, true);
  ASSERT_TRUE(vell::user::InjectComposition(pane->hwnd, GCS_COMPSTR, "ka", ""));
  vell::testing::PumpPending();
  EXPECT_EQ(TextOf(pane), "abka");
  EXPECT_EQ(pane->Document().Styles().GetStyleAt(2, true)->attrs_ & kAttrComposition, uint32_t(kAttrComposition));
  ASSERT_TRUE(vell::user::InjectComposition(pane->hwnd, GCS_RESULTSTR, "", "KA"));
  vell::testing::PumpPending();
  EXPECT_EQ(TextOf(pane), "abKA");
  EXPECT_EQ(pane->Document().Styles().GetStyleAt(2, true)->attrs_ & kAttrComposition, 0u);
  // A click ends a composition under way: its text goes.
  ASSERT_TRUE(vell::user::InjectComposition(pane->hwnd, GCS_COMPSTR, "zz", ""));
  vell::testing::PumpPending();
  EXPECT_EQ(TextOf(pane), "abKAzz");
  ClickAt(pane, pane->PointAtOffset(1));
  EXPECT_EQ(TextOf(pane), "abKA");
}

}  // namespace
