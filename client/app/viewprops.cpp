#include "client/app/viewprops.h"

#include "client/forms/form.h"
#include "client/listwin/folderpane.h"
#include "client/objects/drawport.h"

namespace {

constexpr int32_t kBoxFontSize = 16;

CWin* OpenFor(CMessageListTable* pane) {
  auto* window = new CViewPropertiesWindow(pane);
  if (window == nullptr) return nullptr;
  if (!window->Init(pane, kViewPropertiesFormId, pane).ok() && window->hwnd == nullptr) {
    window->pane = nullptr;
    CPropertyRoot::Dispose(window);
    return nullptr;
  }
  window->ShowFontSizeInUse();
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

void CViewPropertiesWindow::ShowFontSizeInUse() {
  CBox* box = form != nullptr ? form->GetBoxPtr(kBoxFontSize, 0) : nullptr;
  int32_t size = 0;
  if (box == nullptr || form->GetBoxLong(box, &size) == 0 || size != 0) return;
  (void)form->SetBoxLong(box, PortGetSettings().fontSize);
}

int32_t CViewPropertiesWindow::DoCommand(int32_t command) {
  if (command == kCmdFormDefault) {
    resetPending = true;
    const int32_t taken = CPropEditForm::DoCommand(command);
    ShowFontSizeInUse();
    return taken;
  }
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
  const int16_t sizeBefore = shown->fontSize;
  SaveBoxes();
  // The program's size shown for a pane that follows it is no choice of the person's: the
  // pane goes on following it.
  if (sizeBefore == 0 && shown->fontSize == PortGetSettings().fontSize) shown->fontSize = 0;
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
