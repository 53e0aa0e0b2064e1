#include "client/app/viewprops.h"

#include "client/forms/form.h"
#include "client/listwin/folderpane.h"

namespace {

CWin* OpenFor(CMessageListTable* pane) {
  auto* window = new CViewPropertiesWindow(pane);
  if (window == nullptr) return nullptr;
  if (!window->Init(pane, kViewPropertiesFormId, pane).ok() && window->hwnd == nullptr) {
    window->pane = nullptr;
    CPropertyRoot::Dispose(window);
    return nullptr;
  }
  return window;
}

void PaneGone(CWin* window) {
  auto* properties = static_cast<CViewPropertiesWindow*>(window);
  properties->pane = nullptr;
  properties->object = nullptr;  // nothing is stored any more
  properties->Close();
}

}  // namespace

CViewPropertiesWindow::~CViewPropertiesWindow() {
  if (pane != nullptr && pane->propertiesWindow == this) pane->propertiesWindow = nullptr;
}

int32_t CViewPropertiesWindow::DoCommand(int32_t command) {
  if (command == kCmdFormDefault) resetPending = true;
  const bool storing = command == kCmdFormApply || command == kCmdFormOK;
  if (!storing || pane == nullptr) return CPropEditForm::DoCommand(command);
  CMessageListTable* shown = pane;
  if (form != nullptr) (void)form->CommitEdit();
  if (resetPending) {
    // The folder's stored view goes and the columns are built from the defaults; the
    // form's default values then go into the pane below.
    resetPending = false;
    shown->ResetToDefaultView();
  }
  SaveBoxes();
  shown->PropertiesChanged();
  if (command == kCmdFormApply) return 1;
  return CFormWind::DoCommand(command);
}

void RegisterViewPropertiesWindow() {
  ViewPropertiesHooks hooks;
  hooks.open = &OpenFor;
  hooks.paneGone = &PaneGone;
  SetViewPropertiesHooks(hooks);
}
