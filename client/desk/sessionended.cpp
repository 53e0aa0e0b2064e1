/*
 * Shows that a session has ended, in a window that is created once and refilled for later endings.
 * ShowSessionEnded finds or opens the window through the application object, then ShowEnd writes
 * the title, the date and time boxes and the message. The destructor clears the application's
 * pointer, so the next ending opens a new window.
 */
#include "client/desk/sessionended.h"

#include "client/desk/clientapp.h"
#include "client/desk/settingstext.h"
#include "client/forms/form.h"
#include "runtime/klalert.h"
#include "runtime/kldate.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kStrListNames = 141;
constexpr int32_t kTitleItem = 6;  // "^0 : ^1"
// The command that closes an ended session's windows; its message part 1 says what ended.
constexpr int32_t kCmdEndSession = 137;
constexpr int32_t kBoxMessage = 1002;
// Date and time of the end: short date, time, long date, time with seconds.
constexpr int32_t kBoxDate = 1013, kBoxTime = 1014, kBoxLongDate = 1015, kBoxSeconds = 1016;

// `text` carries its length in byte 0, so the characters start at text + 1. A box the form lacks
// is skipped.
void SetBox(CForm* form, int32_t id, const unsigned char* text) {
  if (CBox* box = form->GetBoxPtr(id, 0, 1)) (void)form->SetBoxData(box, text + 1, text[0]);
}

}  // namespace

CSessionEndedWindow::~CSessionEndedWindow() {
  CClientApp* app = GetClientApp();
  if (app != nullptr && app->sessionEndedWindow == this) app->sessionEndedWindow = nullptr;
}

void CSessionEndedWindow::ShowEnd(const std::string& server, const unsigned char* userId) {
  KLStr255 title = {};
  if (KLGetIndString(title, kStrListNames, kTitleItem)) {
    KLStr255 name;
    KLPStrSet(name, server);
    // ^0 takes the server and ^1 the user id: "host" and "12345" give "host : 12345".
    KLExpandParamText(title, 255, name, userId, nullptr, nullptr);
    SetTitle(KLPStrToString(title).c_str());
  }
  if (form == nullptr) return;
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  KLStr255 text = {};
  // The four calls share one buffer, so each box takes its text before the next call overwrites
  // it.
  SetBox(form, kBoxDate, KLDateString(now, 0, text));
  SetBox(form, kBoxTime, KLTimeString(now, 0, text));
  SetBox(form, kBoxLongDate, KLDateString(now, 1, text));
  SetBox(form, kBoxSeconds, KLTimeString(now, 1, text));
  if (KLGetMessagePart(text, 255, kCmdEndSession, 1, 1) && text[0] > 0) SetBox(form, kBoxMessage, text);
  if (hwnd != nullptr) {
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
  }
}

KLErr ShowSessionEnded(const std::string& server, const unsigned char* userId) {
  CClientApp* app = GetClientApp();
  if (app == nullptr) return KLErr(kErrNoMemory);
  auto* window = static_cast<CSessionEndedWindow*>(app->sessionEndedWindow);
  if (window == nullptr) {
    window = new CSessionEndedWindow;
    app->sessionEndedWindow = window;
    const KLErr e = window->OpenForm(kSessionEndedTemplate);
    // The window handle decides, not the code: without a window, even kNoErr is reported as
    // kErrNoMemory.
    if (window->hwnd == nullptr) {
      app->sessionEndedWindow = nullptr;
      CPropertyRoot::Dispose(window);
      return e == kNoErr ? KLErr(kErrNoMemory) : e;
    }
  } else {
    window->Select();
  }
  window->ShowEnd(server, userId);
  return kNoErr;
}
