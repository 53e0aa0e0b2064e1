/*
 * Builds the format window that matches a template number and installs the functions through which
 * the text code opens its tool windows and shows style state.
 */
#include "client/textwindows/formatwindows.h"
#include "client/textwindows/findwindow.h"
#include "client/textwindows/pastespecial.h"
#include "client/textwindows/spellwindow.h"

CWin* OpenFormatWindow(CTextPane* pane, int32_t kind) {
  CTextToolWindow* window = nullptr;
  if (kind == 300) {
    window = new CFormatTextWindow(pane);
  } else if (kind == 308) {
    window = new CFormatImageWindow(pane);
  } else if (kind == 307) {
    window = new CFormatRuleWindow(pane);
  } else {
    return nullptr;
  }
  // A non-zero result means the form did not open: the window is disposed here and the caller gets
  // null, the same answer as for an unknown kind.
  if (window->OpenToolForm(kind, new CTextToolForm(window)) != 0) {
    CPropertyRoot::Dispose(window);
    return nullptr;
  }
  return window;
}

namespace {

void ShowFormatState(CWin* window, const CStyle* style, const StyleChange& /*summary*/) {
  if (CFormatTextWindow* format = CFormatTextWindow::Find(window)) format->ShowStyle(style);
}

}  // namespace

void RegisterTextToolWindows() {
  SetFormatWindowMaker(&OpenFormatWindow);
  SetFormatStateShower(&ShowFormatState);
  SetPasteSpecialMaker(&OpenPasteSpecial);
  SetFindWindowMaker(&OpenFindWindowForm);
  SetSpellWindowMaker(&OpenSpellWindow);
}
