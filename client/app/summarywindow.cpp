/*
 * Gathers the contents of a list's items into one text window, item by item. OpenSummary makes the
 * window and an action tied to it; the list's walk calls Apply for each row, which finds or opens
 * the item's window, runs the session's idle hook until the contents arrive and passes the window
 * to WriteItem. The item's views then push their text back through AddText, EndLine and WordBreak.
 * Since idle passes run in the middle of Apply, the summary window or the item's window can vanish
 * there, so both are checked again afterwards.
 */
#include "client/app/summarywindow.h"

#include <cstdio>
#include <cstring>

#include "client/app/appsession.h"
#include "client/app/formdoc.h"
#include "client/app/itemcommands.h"
#include "client/app/newmessage.h"
#include "client/app/serverobjwindow.h"
#include "client/objects/commander.h"
#include "client/text/textpane.h"
#include "runtime/klconsole.h"
#include "runtime/klmenu.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"
#include "runtime/kltimer.h"
#include "protocol/qvp_errors.h"

namespace {

constexpr int32_t kCmdNewMessage = 2;
constexpr int32_t kCmdNewMessageTo = 168;
constexpr int32_t kFrameAttrs = kFrameDocument | kFrameCaption | kFrameBorder | kFrameSysMenu | kFrameResizable |
                                kFrameMinMax | kFrameOnDesktop;

std::string ListText(int32_t item) {
  unsigned char text[256] = {};
  (void)KLGetIndString(text, kStrListSummary, item);
  return KLPStrToString(text);
}

}  // namespace

// ---- The window ----

CSummaryWindow* CSummaryWindow::Open(CAppSession* session, const unsigned char* listName, int32_t total,
                                     KLErr* error) {
  *error = kNoErr;
  auto* w = new CSummaryWindow;  // zero-filled; null when memory is short
  if (w == nullptr) {
    *error = KLErr(kErrOutOfMemoryClass);
    return nullptr;
  }
  w->total = total;
  // The serial is kept instead of the pointer, so a session that has ended is noticed at lookup
  // and not reached through a stale address.
  w->sessionSerial = session != nullptr ? session->serial() : 0;
  RECT rect{};  // the saved placement, else the default
  if (const int32_t made = w->CreateTBWindow(kFrameAttrs, &rect, gApplication, kSummaryView, 0, kDocStatusBarId, -1);
      made != 0) {
    CPropertyRoot::Dispose(w);
    *error = KLErr(made);
    return nullptr;
  }
  const std::string title = ListText(1) + KLPStrToString(listName);
  w->SetTitle(title.c_str());
  auto* pane = new CTextPane;
  RECT area{};
  w->GetViewArea(&area);
  if (pane == nullptr || pane->Create(kSummaryTextPane, w, area) != 0) {
    if (pane != nullptr) CPropertyRoot::Dispose(pane);
    CPropertyRoot::Dispose(w);
    *error = KLErr(kSrvErrNoMemory);
    return nullptr;
  }
  w->text = pane;
  pane->SetRefCon(0);  // read-only
  CTextStyle* typing = pane->TypingStyle();
  if (typing != nullptr) {
    // The pane's typing style becomes the base style for everything written; it is copied out
    // because the style object is disposed right after.
    typing->GetCharFormat(&w->style);
    CPropertyRoot::Dispose(typing);
  }
  ShowWindow(pane->hwnd, SW_SHOW);
  w->Show();
  w->running = true;
  w->SetStatus("", 0);
  return w;
}

CSummaryWindow::~CSummaryWindow() {
  // The walk may still hold the action; clearing its pointer makes the next Apply stop the walk.
  if (action != nullptr) action->window = nullptr;
  action = nullptr;
}

CAppSession* CSummaryWindow::LiveSession() const {
  CAppSession* session = FindAppSession(sessionSerial);
  return session != nullptr && !session->IsBeingDestroyed() ? session : nullptr;
}

void CSummaryWindow::SetStatus(const std::string& message, int32_t percent) {
  statusMessage = message;
  progress = percent;
  (void)SetStatusMessage(message.c_str());
  char number[16] = {};
  // A percentage of 0 leaves the field blank, so neither the first item nor the finished run shows
  // "0%".
  if (percent > 0) std::snprintf(number, sizeof number, "%ld%%", static_cast<long>(percent));
  (void)SetStatusText(3, number);
}

KLErr CSummaryWindow::Write(const uint8_t* bytes, int32_t length) {
  // Empty writes succeed before the other checks, even when there is no text pane.
  if (length == 0) return kNoErr;
  if (text == nullptr || bytes == nullptr || length < 0) return KLErr(kErrSummaryWrite);
  if (text->InsertTextAtEnd(bytes, length, &style, false, kUndoNone) == 0) return KLErr(kErrSummaryWrite);
  return kNoErr;
}

KLErr CSummaryWindow::WriteLineEnd() {
  const uint8_t cr = '\r';
  return Write(&cr, 1);
}

KLErr CSummaryWindow::EndOutput() {
  if (text == nullptr) return KLErr(kErrSummaryWrite);
  text->Layout().Reflow();
  text->AdjustScrollBars();
  return kNoErr;
}

int32_t CSummaryWindow::AddText(const char* bytes, int32_t length) {
  // The views' own font, size and face where they give one.
  const CharFormat saved = style;
  // Font and size replace the base style only when positive, but the face is taken every time. The
  // base style is put back afterwards, so line ends and tabs written by the other sink calls use
  // it.
  if (attributes.font > 0) style.font = static_cast<int16_t>(attributes.font);
  if (attributes.size > 0) style.size = static_cast<int16_t>(attributes.size);
  style.face = static_cast<uint16_t>(attributes.face);
  const KLErr result = Write(reinterpret_cast<const uint8_t*>(bytes), length);
  style = saved;
  return result.code();
}

int32_t CSummaryWindow::EndLine() { return WriteLineEnd().code(); }

int32_t CSummaryWindow::WordBreak() {
  const uint8_t tab = '\t';
  return Write(&tab, 1).code();
}

KLErr CSummaryWindow::WriteItem(CServerObjWindow* item) {
  unsigned char title[256] = {};
  item->GetTitle(title);
  // The share is taken before this item is counted: the third of 8 items shows 2 * 100 / 8 = 25. A
  // total of 0 would divide by zero, hence the test.
  SetStatus(KLPStrToString(title), total > 0 ? written * 100 / total : 0);
  ++written;
  // Attributes left by the previous item's views must not colour this one.
  attributes = TextSinkAttributes{};
  const int32_t viewResult = item->WriteViews(this);
  // The layout is brought up to date even when a view failed, so text already inserted is shown;
  // the view's error still wins in the result.
  const KLErr ended = EndOutput();
  // On Windows, InvalidateRect with a null handle would repaint all windows, so the pane's handle
  // is tested first. UpdateWindow paints at once, without waiting for the walk to end.
  if (text != nullptr && text->hwnd != nullptr) {
    InvalidateRect(text->hwnd, nullptr, TRUE);
    UpdateWindow(text->hwnd);
  }
  if (viewResult != 0) return KLErr(viewResult);
  return ended;
}

void CSummaryWindow::Finish() {
  // Cleared first so that UpdateMenus no longer enables Stop for a finished run.
  running = false;
  if (text != nullptr) {
    text->SetSelection(0, 0);
    text->ScrollTo(0, 0);
    InvalidateRect(text->hwnd, nullptr, TRUE);
  }
  SetStatus(ListText(2), 0);
}

int32_t CSummaryWindow::DoCommand(int32_t command) {
  CAppSession* session = LiveSession();
  if (session != nullptr) {
    switch (command) {
      case kCmdSummaryStop:
        // Only a flag is set; Apply reads it before and after each item, so the item in progress
        // is not cut off here.
        cancelled = true;
        return 1;
      case kCmdSummaryHome:
        (void)session->OpenStandardFolder(kFolderDesktop);
        return 1;
      case kCmdNewMessage:
      case kCmdNewMessageTo:
        (void)OpenNewMessage(session, nullptr);
        return 1;
      default:
        break;
    }
  }
  return CTBWind::DoCommand(command);
}

void CSummaryWindow::UpdateMenus() {
  CTBWind::UpdateMenus();
  // Enabled after the base class has updated the menus, so that its pass cannot undo this.
  if (running && gMenuBar != nullptr) (void)gMenuBar->EnableItem(kCmdSummaryStop);
}

// ---- The per-item action ----

CSummaryAction::CSummaryAction(CAppSession* session, CServerObjWindow* parent, CSummaryWindow* summary)
    : window(summary), session_(session), parent_(parent) {
  // Links both ways, so that whichever of the two is destroyed first can clear the other's
  // pointer.
  if (window != nullptr) window->action = this;
}

CSummaryAction::~CSummaryAction() {
  if (window != nullptr) window->action = nullptr;
}

int32_t CSummaryAction::Apply(const MLItem& listed) {
  // Answering 0 ends the walk without counting this row, as nothing was done for it.
  if (window == nullptr || window->cancelled) return 0;
  // The listing leaves a row's container word unset: the row's container is the list's
  // object (the open went out for container -1 and was never answered).
  MLItem item = listed;
  if (parent_ != nullptr) item.containerRef = static_cast<int16_t>(parent_->objectId);
  const int16_t objectId = ItemObjectId(item);
  CServerObjWindow* shown = objectId > 0 ? session_->FindObjectWindow(objectId) : nullptr;
  const bool openedHere = shown == nullptr;
  if (openedHere && objectId == -1) return kWalkContinue | kWalkCount;  // still opening elsewhere: skipped
  const uint32_t start = KLTickCount();
  if (openedHere) (void)PrintItem(item, session_, parent_, false, &shown, 0);
  bool filled = false;
  if (shown != nullptr) {
    // The session keeps running while the contents come; Ctrl+Break gives up on the item.
    // The window is found again after every pass: the server may close it meanwhile.
    const int32_t id = shown->objectId;
    // The id comes from the window itself, since the row may have carried none that could be
    // looked up. Without an idle hook nothing could bring the contents in, so the loop does not
    // wait at all.
    CKLTimer timer(kSummaryFillTicks, 0);
    SessionIdleHook idle = session_->IdleHook();
    while (!shown->ContentsArrived() && !timer.Expired() && idle != nullptr && !KLCancelKeyDown()) {
      idle();
      if ((shown = session_->FindObjectWindow(id)) == nullptr) break;
    }
    // Leaving the loop does not mean success: after a timeout, a cancel key or a closed window the
    // item is not written.
    filled = shown != nullptr && shown->ContentsArrived();
    if (filled && openedHere)
      KLConsolePrintf("took %ld milliseconds to fill.\n", static_cast<int32_t>(KLTicksToMs(KLTickCount() - start)));
  }
  // The window may have closed while the item was awaited.
  if (filled && window != nullptr) (void)window->WriteItem(shown);
  // Done for unfilled items too, or a window opened here would stay behind after a timeout. One
  // that was open beforehand is left alone.
  if (openedHere && shown != nullptr) shown->ScheduleDelete();
  // Stop may have been pressed or the summary closed during the wait; the row still counts, but
  // the walk goes no further.
  if (window == nullptr || window->cancelled) return kWalkCount;
  return kWalkContinue | kWalkCount;
}

void CSummaryAction::Finish() {
  if (window != nullptr) window->Finish();
}

// ---- The server-object window's summary ----

std::unique_ptr<CItemSummary> CServerObjWindow::OpenSummary(int32_t total) {
  unsigned char title[256] = {};
  GetTitle(title);
  KLErr error = kNoErr;
  CSummaryWindow* window = CSummaryWindow::Open(appSession_, title, total, &error);
  if (window == nullptr) {
    KLConsolePrintf("Summary window not made: %d\n", static_cast<int>(error.code()));
    return nullptr;
  }
  // Only the action passes to the caller. The window is not freed with it and stays open for
  // reading after the walk.
  auto action = std::make_unique<CSummaryAction>(appSession_, this, window);
  return action;
}
