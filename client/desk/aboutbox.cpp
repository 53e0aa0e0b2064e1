/*
 * Keeps at most one About window: a request selects the open one or creates another, and the
 * destructor clears the shared pointer so that the next request starts afresh.
 */
#include "client/desk/aboutbox.h"

#include "client/desk/clientapp.h"
#include "client/forms/form.h"
#include "runtime/klalert.h"
#include "runtime/klstring.h"
#include "runtime/klversion.h"

namespace {

CAboutWindow* gAboutWindow = nullptr;

}  // namespace

CAboutWindow* GetAboutWindow() { return gAboutWindow; }

CAboutWindow::~CAboutWindow() {
  if (gAboutWindow == this) gAboutWindow = nullptr;
}

KLErr CAboutWindow::Open() {
  const KLErr e = OpenForm(kAboutTemplate);
  if (form == nullptr) return e;
  if (CBox* box = form->GetBoxPtr(kAboutVersionBox, 0, 1)) {
    KLStr255 text = {};
    (void)form->GetBoxPString(box, text, 255);
    // The suite's one version, as deskserver --version gives it.
    KLStr255 version;
    KLPStrSet(version, KLRuntimeVersion());
    KLExpandParamText(text, 255, version, nullptr, nullptr, nullptr);
    (void)form->SetBoxData(box, text + 1, text[0]);
  }
  return e;
}

void ShowAboutBox() {
  if (gAboutWindow != nullptr) {
    gAboutWindow->Select();
    return;
  }
  auto* window = new CAboutWindow;
  gAboutWindow = window;
  // An error alone does not discard the window: if it has an hwnd it stays up, perhaps incomplete,
  // and remains the current one.
  if (window->Open() != kNoErr && window->hwnd == nullptr) {
    gAboutWindow = nullptr;
    CPropertyRoot::Dispose(window);
  }
}
