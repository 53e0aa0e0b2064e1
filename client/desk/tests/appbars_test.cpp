// The application's toolbar registry and its refresh rule, and the bar commands it hands to the
// frame, over a real window system with deskclient's application started.
#include <gtest/gtest.h>

#include <vector>

#include "client/desk/clientapp.h"
#include "client/objects/commander.h"
#include "client/objects/hwndtable.h"
#include "client/objects/toolbarregistry.h"
#include "client/windows/appframe.h"
#include "client/windows/toolbarform.h"
#include "runtime/klres.h"
#include "testing/manual_clock.h"
#include "testing/temp_folder.h"
#include "testing/ui_env.h"

namespace {

// Counts what the application asks of it; `gone` is set when it is destroyed.
class CCountingToolbar : public CRegisteredToolbar {
 public:
  CCountingToolbar(intptr_t key, bool* gone) : key_(key), gone_(gone) {}
  ~CCountingToolbar() override {
    if (gone_ != nullptr) *gone_ = detached_;  // true only when detached before
  }
  intptr_t Key() const override { return key_; }
  void UpdateFromMenuBar(CKLMenuBar* bar) override { ++(bar != nullptr ? updates : drops); }
  void Detach() override { detached_ = true; }
  int updates = 0, drops = 0;

 private:
  intptr_t key_;
  bool* gone_;
  bool detached_ = false;
};

class AppBarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetCommandState();
    KLInitResourceChain(GetModuleHandleA(nullptr));
    InitHwndTable();
    app_ = new CClientApp;
    ASSERT_EQ(app_->WindowStartup(), 0);
    // The frame's own toolbar is registered already: the counts below start from there.
    base_ = app_->ToolbarCount();
  }
  void TearDown() override {
    gToolbarEditing = 0;
    CPropertyRoot::Dispose(app_);
    ResetCommandState();
  }
  CCountingToolbar* Add(intptr_t key, bool* gone = nullptr) {
    auto* t = new CCountingToolbar(key, gone);
    EXPECT_TRUE(app_->RegisterToolbar(t));
    return t;
  }

  vell::testing::TempDataFolder data_;
  vell::testing::UiTestEnvironment env_;
  vell::testing::ScopedManualClock clock_;
  CClientApp* app_ = nullptr;
  int32_t base_ = 0;
};

TEST_F(AppBarsTest, TheRegistryFindsAndRemovesByKeyNewestFirst) {
  EXPECT_GE(base_, 1) << "starts at 1";
  EXPECT_FALSE(app_->RegisterToolbar(nullptr));
  bool firstGone = false;
  Add(1, &firstGone);
  CCountingToolbar* second = Add(2);
  EXPECT_EQ(app_->ToolbarCount(), base_ + 2);
  ToolbarNode* node = app_->FindToolbarNode(2);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->toolbar, second);
  EXPECT_EQ(node->previous, nullptr) << "new nodes go to the head";
  ASSERT_NE(node->next, nullptr);
  EXPECT_EQ(node->next->toolbar->Key(), 1);

  app_->RemoveKeyedEntry(99);  // an unregistered key changes nothing
  EXPECT_NE(app_->FindToolbarNode(1), nullptr);
  EXPECT_NE(app_->FindToolbarNode(2), nullptr);
  app_->RemoveKeyedEntry(1);
  EXPECT_TRUE(firstGone) << "detached, then destroyed";
  EXPECT_EQ(app_->FindToolbarNode(1), nullptr);
  EXPECT_EQ(app_->FindToolbarNode(2)->previous, nullptr);
  EXPECT_EQ(app_->ToolbarCount(), base_ + 2) << "the count only goes up";
  EXPECT_FALSE(app_->IsAppToolbarOpen());
}

// Toolbars are brought up to date from the menus only with a target window and outside the
// toolbar editor, which makes every one let go of the menu bar instead.
TEST_F(AppBarsTest, ToolbarsAreRefreshedForATargetWindowAndLetGoWhileTheEditorIsOpen) {
  CCountingToolbar* a = Add(1);
  CCountingToolbar* b = Add(2);
  struct Case {
    const char* name;
    bool targetWindow;
    int32_t editing;
    int updates, drops;
  };
  for (const Case& c : {Case{"no target window", false, 0, 0, 0}, Case{"a target window", true, 0, 1, 0},
                        Case{"the toolbar editor open", true, 1, 0, 1}, Case{"the editor open, no target", false, 1, 0, 1}}) {
    SCOPED_TRACE(c.name);
    a->updates = a->drops = b->updates = b->drops = 0;
    gTarget = c.targetWindow ? static_cast<CCommander*>(app_->frame) : app_;
    gToolbarEditing = c.editing;
    app_->RefreshToolbars();
    EXPECT_EQ(a->updates, c.updates);
    EXPECT_EQ(b->updates, c.updates);
    EXPECT_EQ(a->drops, c.drops);
    EXPECT_EQ(b->drops, c.drops);
  }
  // Command 670 applies the preferences, then refreshes once.
  gToolbarEditing = 0;
  gTarget = app_->frame;
  a->updates = 0;
  EXPECT_EQ(app_->DoCommand(kCmdRefreshToolbars), 1);
  EXPECT_EQ(a->updates, 1);
  // The periodic step refreshes too, but not while the editor is open.
  a->updates = a->drops = 0;
  (void)app_->PeriodicTask();
  EXPECT_EQ(a->updates, 1);
  gToolbarEditing = 1;
  (void)app_->PeriodicTask();
  EXPECT_EQ(a->updates, 1);
  EXPECT_EQ(a->drops, 0);
}

// The bar commands are the frame's: the application posts them to it.
TEST_F(AppBarsTest, TheBarCommandsArePostedToTheFrame) {
  ASSERT_NE(app_->frame, nullptr);
  for (int32_t command : {kCmdShowAppToolbar, kCmdHideAppToolbar, kCmdShowAppStatusBar, kCmdHideAppStatusBar}) {
    const int32_t queued = CommandQueueCount();
    EXPECT_EQ(app_->DoCommand(command), 1);
    EXPECT_EQ(CommandQueueCount(), queued + 1) << command;
  }
}

}  // namespace
