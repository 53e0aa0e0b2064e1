/*
 * Links the form of the find window to the find facility and to the text pane it serves. Texts and
 * options pass between the form's boxes and the facility, while search and replace commands go to
 * the pane. The pane can close while this window stays open, so it is looked up anew for each use
 * and tested with IsViewOpen before anything is called on it.
 */
#include "client/textwindows/findwindow.h"

#include <algorithm>
#include <cstring>

#include "client/objects/commander.h"
#include "runtime/klmenu.h"
#include "client/objects/propertyroot.h"
#include "client/text/textpane.h"
#include "platform/win32/user.h"

namespace {

constexpr int32_t kChoicesProperty = 10;  // a field's choices, joined with ";"

}  // namespace

CFindWindow::~CFindWindow() {
  // Looked up before FindWindowGone, while the facility still has this window.
  CTextPane* pane = FindTarget();
  FindWindowGone(this);
  if (pane != nullptr && IsViewOpen(pane)) {
    if (CWin* top = pane->TopWindow()) top->Select();
  }
}

// Commits the edit in progress first, so text still being typed is included. Without a buffer it
// returns the size of the data; 0 can mean an empty box as well as a failure.
int32_t CFindWindow::GetBoxText(int32_t box, char* buffer, int32_t size) {
  CForm* f = Form();
  if (f == nullptr) return 0;
  (void)f->CommitEdit();
  CBox* b = f->GetBoxPtr(box, 0);
  if (b == nullptr) return 0;
  if (size <= 0 || buffer == nullptr) return b->GetDataSize();
  int32_t length = size;
  if (f->GetBoxData(b, buffer, &length) == 0) return 0;
  return length;
}

// Failure is -1, because 0 is the valid result of setting an empty text.
int32_t CFindWindow::SetBoxText(int32_t box, const char* text, int32_t length) {
  CForm* f = Form();
  if (f == nullptr || text == nullptr || length < 0) return -1;
  CBox* b = f->GetBoxPtr(box, 0);
  if (b == nullptr || f->SetBoxData(b, text, length) == 0) return -1;
  b->Invalidate(0);
  return length;
}

int32_t CFindWindow::GetOptions(FindOptions* out) {
  if (Form() == nullptr || out == nullptr) return 0;
  out->wholeWords = BoxLong(kFindWholeWords, out->wholeWords) != 0;
  // The box says the opposite of the field: a ticked box gives ignoreCase 0. The fields are also
  // read as inputs here, so the caller must fill them before the call.
  out->ignoreCase = BoxLong(kFindMatchCase, out->ignoreCase == 0) == 0;
  out->ignoreQuoted = BoxLong(kFindIgnoreQuoted, out->ignoreQuoted) != 0;
  out->ignoreAddresses = BoxLong(kFindIgnoreAddresses, out->ignoreAddresses) != 0;
  return 1;
}

void CFindWindow::SetOptions(const FindOptions& options) {
  SetBoxLong(kFindWholeWords, options.wholeWords != 0);
  SetBoxLong(kFindMatchCase, options.ignoreCase == 0);
  SetBoxLong(kFindIgnoreQuoted, options.ignoreQuoted != 0);
  SetBoxLong(kFindIgnoreAddresses, options.ignoreAddresses != 0);
}

void CFindWindow::SetChoices(int32_t box, const std::vector<std::string>& strings) {
  if (Form() == nullptr || (box != kFindTextBox && box != kReplaceTextBox)) return;
  CBox* b = Form()->GetBoxPtr(box, 0);
  if (b == nullptr) return;
  std::string joined;
  for (const std::string& s : strings) {
    if (!joined.empty()) joined += ';';
    joined += s;
  }
  // A box without a choice list keeps only its text.
  (void)b->SetProperty(kChoicesProperty, joined.data(), int32_t(joined.size()), kPropTypeText);
  (void)b->SetLong(0);
}

// Moves the window only up or down, and only when it covers the match. With a screen height of
// 768, a window height of 200 and a match from 300 to 320, it goes below, to 328; for a match from
// 680 to 700 there is no room below, so it goes above, to 472.
void CFindWindow::KeepClearOf(const RECT& match) {
  constexpr int32_t kGap = 8;
  RECT window{}, overlap{};
  if (hwnd == nullptr || !GetWindowRect(hwnd, &window) || !IntersectRect(&overlap, &window, &match)) return;
  const int32_t height = window.bottom - window.top;
  POINT to{window.left, 0};
  if (match.bottom + kGap + height <= GetSystemMetrics(SM_CYSCREEN)) {
    to.y = match.bottom + kGap;
  } else if (match.top - kGap - height >= 0) {
    to.y = match.top - kGap - height;
  } else {
    return;  // no room either side: the window stays
  }
  // SetWindowPos places a child window in its parent's client coordinates, while the position so
  // far is in screen coordinates.
  if ((GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) != 0) ScreenToClient(GetParent(hwnd), &to);
  SetWindowPos(hwnd, nullptr, to.x, to.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int32_t CFindWindow::DoCommand(int32_t command) {
  switch (command) {
    case 145: case 146: case 522: case 524: case 525: case 527:
      if (CTextPane* pane = FindTarget(); pane != nullptr && IsViewOpen(pane)) return pane->DoCommand(command);
      return CFormWind::DoCommand(command);
    case 4:
    case 101:
      // Closing may end this object, so the method returns at once and touches no member
      // afterwards.
      CloseFindWindow();
      return 0;
    default: return CFormWind::DoCommand(command);
  }
}

void CFindWindow::UpdateMenus() {
  if (gMenuBar != nullptr) {
    // Enabled even without a pane; DoCommand then passes these commands to the form.
    for (int32_t command : {145, 146, 527}) (void)gMenuBar->EnableItem(command);
    CTextPane* pane = FindTarget();
    if (pane != nullptr && IsViewOpen(pane) && pane->editable_ != 0) {
      (void)gMenuBar->EnableItem(522);
      // Replace and Replace All go to the pane as the window's buttons do. The replace
      // window's own buttons work before any Find Next: each finds the first match itself.
      if (pane->replaceEnabled_ != 0 || TemplateId() == kReplaceTemplate) {
        (void)gMenuBar->EnableItem(524);
        (void)gMenuBar->EnableItem(525);
      }
    }
  }
  CFormWind::UpdateMenus();
}

CFindWindowLink* OpenFindWindowForm(int32_t templateId) {
  auto* window = new CFindWindow(templateId);
  if (window->OpenToolForm(templateId, nullptr) != 0) {
    CPropertyRoot::Dispose(window);
    return nullptr;
  }
  // Typing goes to the text to find.
  if (CForm* f = window->Form()) {
    // A missing form or box only leaves the focus unset; the window is still returned.
    if (CBox* box = f->GetBoxPtr(kFindTextBox, 0, 1)) {
      f->SetCurrentBox(box, 0);
      f->RevealBox(box);
    }
  }
  return window;
}
