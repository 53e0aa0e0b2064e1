/*
 * Keeps form windows in a four-slot table indexed by form number less 200. Showing selects the
 * window already in the slot, or builds one and stores it only once it has opened fully; hiding
 * disposes of it.
 */
#include "client/windows/toolwindows.h"

#include "client/forms/formtemplate.h"
#include "client/objects/propertyroot.h"
#include "client/windows/formwind.h"
#include "platform/win32/user.h"
#include "runtime/klconsole.h"
#include "runtime/klres.h"

namespace {

// One window for each template; a window clears its entry when it goes, whoever closes it.
CWind* gToolWindows[kToolWindowCount] = {};

bool ShiftHeld() { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }

}  // namespace

int32_t ShowToolWindow(int32_t a, int32_t b, int32_t show) {
  // Done before the range check, so with Shift held (1, 1) gives form 201 instead of 203.
  if (ShiftHeld()) a = 0;
  const int32_t formId = kToolFormFirst + 2 * a + b;
  // Each position is checked by itself: a = 0, b = 2 would otherwise pass as form 202.
  if (a < 0 || a > 1 || b < 0 || b > 1) return kErrToolWindowRange;
  CWind*& slot = gToolWindows[formId - kToolFormFirst];
  if (!show) {
    if (slot != nullptr) CPropertyRoot::Dispose(slot);  // its destructor clears the slot
    slot = nullptr;
    return 0;
  }
  if (slot != nullptr) {
    slot->Select();
    return 0;
  }
  if (KLGetResourceSize(kTemplateTypeForm, formId) < 0) {
    KLConsolePrintf("Tool window form %d not found\n", formId);
    return kKLErrResNotFound;
  }
  auto* window = new CFormWind;
  const KLErr opened = window->OpenFormEx(formId, kToolWindowAttrs, 0, 0, -1);
  if (window->hwnd == nullptr) {
    CPropertyRoot::Dispose(window);
    // A missing window must not report 0, which callers read as done.
    return opened.code() != 0 ? opened.code() : -1;
  }
  if (!opened.ok()) {
    KLConsolePrintf("Tool window form %d could not be built (%d)\n", formId, opened.code());
    CPropertyRoot::Dispose(window);
    return opened.code();
  }
  window->SetTitle("");
  // Linked only after the failure exits, so disposing of a half-built window leaves the slot null.
  window->SetLinkedObject(&slot);
  slot = window;
  return 0;
}

void ShowToolWindows(int32_t all) {
  (void)ShowToolWindow(0, 0, 1);
  (void)ShowToolWindow(0, 1, 1);
  if (all) {
    (void)ShowToolWindow(1, 0, 1);
    (void)ShowToolWindow(1, 1, 1);
  }
}

CFormWind* GetToolWindow(int32_t formId) {
  if (formId < kToolFormFirst || formId >= kToolFormFirst + kToolWindowCount) return nullptr;
  // The cast holds because only ShowToolWindow fills the slots, with CFormWind objects.
  return static_cast<CFormWind*>(gToolWindows[formId - kToolFormFirst]);
}
