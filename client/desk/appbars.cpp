// The application's menu items for the frame's bars, its always-enabled commands and the
// registry of the open windows' toolbars (client/objects/toolbarregistry.h).
#include "client/desk/appbase.h"

#include "client/objects/commander.h"
#include "client/objects/commandstates.h"
#include "client/objects/toolbarregistry.h"
#include "client/windows/appframe.h"
#include "client/windows/toolbarform.h"
#include "runtime/klmenu.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kStrListBarItems = 1700;  // items 5 and 7: the show texts of the two bar items

// Gives the item that carries `hide` the command `show` with its text (the command's message
// text, else the list's item) unless `show` was put there last; enables `show`.
void PutShowCommand(int32_t hide, int32_t show, int32_t listItem, int32_t* last) {
  if (gMenuBar == nullptr) return;
  if (*last != show) {
    unsigned char text[256] = {};
    if (!KLGetMessagePart(text, 255, show, 0, 0) || text[0] == 0) (void)KLGetIndString(text, kStrListBarItems, listItem);
    (void)gMenuBar->SetItemText(hide, show, text[0] != 0 ? text : nullptr);
    *last = show;
  }
  (void)gMenuBar->EnableItem(show);
}

}  // namespace

void CDeskAppBase::UpdateMenus() {
  if (frame != nullptr) (void)frame->DoCommand(kCmdUpdateAppBarItems);
  if (gMenuBar != nullptr) {
    for (int32_t command : {kCmdRefreshToolbars, kCmdOpenURLButtonAlways, kCmdOpenQvpURLButtonAlways})
      (void)gMenuBar->EnableItem(command);
  }
  PutShowCommand(kCmdHideAppStatusBar, kCmdShowAppStatusBar, 7, &lastStatusBarItem_);
  PutShowCommand(kCmdHideAppToolbar, kCmdShowAppToolbar, 5, &lastToolbarItem_);
  CApplication::UpdateMenus();
}

int32_t CDeskAppBase::DoCommand(int32_t command) {
  if (command >= kCmdShowAppToolbar && command <= kCmdHideAppStatusBar) {
    if (frame != nullptr) (void)PostObjectCommand(frame, command, 0);
    return 1;
  }
  if (command == kCmdRefreshToolbars) {
    refreshingByCommand_ = true;
    if (globalPrefs != nullptr && prefsFile != nullptr && SavePreferences().ok())
      (void)globalPrefs->LoadFromSettings(prefsDocument);
    refreshingByCommand_ = false;
    RefreshToolbars();
    return 1;
  }
  return CApplication::DoCommand(command);
}

bool CDeskAppBase::RegisterToolbar(CRegisteredToolbar* toolbar) {
  if (toolbar == nullptr) return false;
  auto* node = new ToolbarNode;
  node->toolbar = toolbar;
  node->next = toolbars_;
  if (toolbars_ != nullptr) toolbars_->previous = node;
  toolbars_ = node;
  ++toolbarCount_;
  return true;
}

ToolbarNode* CDeskAppBase::FindToolbarNode(intptr_t key) const {
  for (ToolbarNode* node = toolbars_; node != nullptr; node = node->next) {
    if (node->toolbar->Key() == key) return node;
  }
  return nullptr;
}

void CDeskAppBase::RemoveKeyedEntry(intptr_t key) {
  ToolbarNode* node = FindToolbarNode(key);
  if (node == nullptr) return;
  if (node->previous != nullptr) node->previous->next = node->next;
  else toolbars_ = node->next;
  if (node->next != nullptr) node->next->previous = node->previous;
  node->toolbar->Detach();
  delete node->toolbar;
  delete node;
}

void CDeskAppBase::ClearToolbars() {
  while (toolbars_ != nullptr) RemoveKeyedEntry(toolbars_->toolbar->Key());
}

void CDeskAppBase::RefreshToolbars() {
  if (gToolbarEditing) {
    for (ToolbarNode* node = toolbars_; node != nullptr; node = node->next) node->toolbar->UpdateFromMenuBar(nullptr);
    return;
  }
  const bool targetWindow = gTarget != nullptr && IsWindowObjectOpen(gTarget) != 0;
  if (!targetWindow || toolbars_ == nullptr || refreshingByCommand_ || gMenuBar == nullptr) return;
  // The menus made current for the target fill the command states the toolbars read.
  RefreshMenuStates();
  for (ToolbarNode* node = toolbars_; node != nullptr;) {
    ToolbarNode* next = node->next;  // an update may close a window and remove its node
    node->toolbar->UpdateFromMenuBar(gMenuBar);
    node = next;
  }
}

int32_t CDeskAppBase::PeriodicTask() {
  if (!AppInModalState() && !gToolbarEditing) RefreshToolbars();
  return CApplication::PeriodicTask();
}
