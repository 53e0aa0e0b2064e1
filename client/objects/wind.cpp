/*
 * Runs scrolling panes, the document windows that hold them, and the MDI frame and client around
 * those. A pane compares its content bounds with its frame to set its scroll bars, and cuts the
 * same bounds into slices when it prints. A document window picks its starting rectangle, fits
 * itself to its content, saves its panes' text and draws a progress line on its frame, which
 * WM_NCPAINT puts back after a repaint. The frame's WM_CREATE makes the MDI client and sets
 * gMdiClientWindow, which the window menu and the closing of the frame rely on.
 */
#include "client/objects/wind.h"

#include <algorithm>
#include <string>
#include <vector>

#include "client/objects/drawport.h"
#include "client/objects/filetextsink.h"
#include "client/objects/fonttable.h"
#include "client/objects/placement.h"
#include "client/objects/printjob.h"
#include "client/objects/trayicon.h"
#include "platform/user/window_tree.h"
#include "platform/win32/menus.h"
#include "platform/win32/user_input.h"
#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmemory.h"
#include "runtime/klmenu.h"
#include "runtime/klres.h"
#include "runtime/klstring.h"

namespace {
constexpr int32_t kFrameAttrs = 1401;
constexpr int32_t kCmdClose = 4;
constexpr int32_t kCmdCancel = 101;
constexpr int32_t kCmdQuit = 1;
constexpr int32_t kCmdSaveAsText = 5;
constexpr int32_t kCmdSaveText = 14;
constexpr int32_t kCmdPrint = 9;
}  // namespace

const PropertyEntry* CPane::GetDescriptor() {
  static const std::vector<PropertyEntry> d = MakeDescriptor(
      "CPane", kClassIdPane,
      {{"Resizable", kPropTypeShort, &resizable, 77}, {"WhichView", kPropTypeLong, &whichView, 1},
       {"WindPaneRect", kPropTypeRect, &windPaneRect, 2}, {"hSizing", kPropTypeShort, &hSizing, 78},
       {"vSizing", kPropTypeShort, &vSizing, 79}});
  return d.data();
}

int32_t CPane::IsKindOf(int32_t classId) { return classId == kClassIdPane ? 1 : CWin::IsKindOf(classId); }

int32_t CPane::CreatePane(int32_t view, const RECT& rect, CView* parentView, CCommander* next) {
  // A pane is an ordinary child of parentView, so the MDI flag is cleared before the native window
  // is made.
  mdiChild = 0;
  // The rules set before this call are put back afterwards, also when creation fails.
  const int16_t h = hSizing, v = vSizing;
  const int32_t result = CreateWithAttrs(&rect, view, kFrameChild | kFrameHScroll | kFrameVScroll, parentView, next, 0);
  SetSizing(h, v);  // creation resets the rules
  return result;
}

// Works out how far the content overhangs the pane in each direction, sets the bars to that, and
// pulls the scroll origin back when it lies past the new end. With content 500 x 400, a pane of
// 400 x 400 and bars of 16, the horizontal limit is 498 - 400 = 98, so that bar shows; the height
// drops to 384 and the vertical limit becomes 16; the width then drops to 384 and the horizontal
// limit ends at 114.
void CPane::AdjustScrollBars() {
  const bool horizontal = (windowFrameAttrs & kFrameHScroll) != 0;
  const bool vertical = (windowFrameAttrs & kFrameVScroll) != 0;
  if (hwnd == nullptr || (!horizontal && !vertical)) return;
  RECT content{};
  GetContentBounds(&content);
  // Content up to two units wider than the pane therefore gets no horizontal bar.
  content.right -= 2;
  // Measured from the frame rectangle and not the client area, so bars that already show do not
  // influence the decision.
  int32_t width = windPaneRect.right - windPaneRect.left;
  int32_t height = windPaneRect.bottom - windPaneRect.top;
  const int32_t barHeight = GetSystemMetrics(SM_CYHSCROLL), barWidth = GetSystemMetrics(SM_CXVSCROLL);
  // Each bar that shows takes room from the other direction, which may then need its bar too.
  int32_t limitH = content.right - width;
  const bool needH = limitH > content.left;
  if (needH) height -= barHeight;
  int32_t limitV = content.bottom - height;
  if (limitV > content.top) {
    width -= barWidth;
    limitH = content.right - width;
    // Only a horizontal bar that was not needed before is added here; otherwise its height would
    // be taken off twice.
    if (!needH && limitH > content.left) {
      height -= barHeight;
      limitV = content.bottom - height;
    }
  }
  int32_t h = viewRect.left, v = viewRect.top;
  bool pulled = false;
  if (horizontal) {
    const int32_t most = std::max<int32_t>(limitH, content.left);
    // Equal ends make the system hide the bar. The + 2 gives back what was taken off
    // content.right, while the position itself is held to limitH: in the example the range is 0 to
    // 116 and the furthest origin 114.
    SetScrollRange(hwnd, SB_HORZ, content.left, limitH > content.left ? limitH + 2 : content.left, FALSE);
    if (h > most) h = most, pulled = true;
    SetScrollPos(hwnd, SB_HORZ, h, FALSE);
  }
  if (vertical) {
    const int32_t most = std::max<int32_t>(limitV, content.top);
    SetScrollRange(hwnd, SB_VERT, content.top, most, FALSE);
    if (v > most) v = most, pulled = true;
    SetScrollPos(hwnd, SB_VERT, v, FALSE);
  }
  // One scroll serves both directions, after both bars have their new range.
  if (pulled) ScrollTo(h, v);
  // Bars that came or went changed the client size, which viewRect has to follow.
  ReadViewRect();
}

// The content is taken to be as large as the client area and to start at 0,0, whatever the scroll
// origin is.
void CPane::GetContentBounds(RECT* rect) {
  *rect = RECT{0, 0, viewRect.right - viewRect.left, viewRect.bottom - viewRect.top};
}

// Prints the content from the job's current page position downwards, one slice for each page. At a
// scale of one to one with 700 units of room on each page, content 1500 high goes out as 0-700,
// 700-1400 and 1400-1500.
void CPane::PrintView(CPrintJob* job) {
  RECT content{};
  GetContentBounds(&content);
  // A pane wider than the page prints smaller, whole across it.
  const PrintFit fit = job->FitWidth(content.right - content.left);
  int32_t y = content.top;
  for (;;) {
    RECT page{};
    job->GetPageRect(&page);
    // The page's height is converted to view units, because the slices are cut in the content's
    // coordinates.
    const int32_t room = fit.ToView(page.bottom - page.top);
    RECT slice{content.left, y, content.right, std::min(content.bottom, y + room)};
    if (job->Printing() && job->InRange()) {
      job->PlaceView(fit, slice);
      // The printing state is on only while Draw runs, so later drawing to the screen is not
      // affected.
      PortSetPrinting(true);
      Draw(slice);
      PortSetPrinting(false);
      job->SetupPageMapping();
    }
    // A page without room also ends the loop, since y would not advance and the loop would never
    // finish. The page's top moves below the last slice plus a gap of 4, where the next thing
    // printed can start.
    if (slice.bottom >= content.bottom || room <= 0) {
      page.top += fit.ToPage(slice.bottom - slice.top) + 4;
      job->SetPageRect(page);
      return;
    }
    y = slice.bottom;
    // Pages past the range are not drawn, but walked so that page numbers stay right.
    if (!job->BeginPage(1) && job->Aborted()) return;
  }
}

CWind::CWind() { mdiChild = gSdiMode ? 0 : 1; }

CWind::~CWind() {
  // The outside pointer is cleared only while it still points here; one that has since been set to
  // another window is left alone.
  if (linkedReference != nullptr && *linkedReference == this) *linkedReference = nullptr;
  if (icon != nullptr) DestroyIcon(icon);
  icon = nullptr;
}

int32_t CWind::IsKindOf(int32_t classId) { return classId == kClassIdWind ? 1 : CWin::IsKindOf(classId); }

void CWind::SavePlacement(int32_t /*sized*/) {
  if (hwnd == nullptr) return;
  RECT content{};
  GetClientRect(hwnd, &content);
  // The rectangle is converted as two points, from client coordinates to those of the parent, or
  // of the screen when there is no parent.
  MapWindowPoints(hwnd, GetParent(hwnd), reinterpret_cast<POINT*>(&content), 2);
  (void)::SavePlacement(whichView, content, 0);
}

// Gives the bounds of the content pane with the largest area, or 0 and an empty rectangle when
// there is none. With several panes 16 is added each way: panes of 300 x 200 and 100 x 500 have
// areas 60000 and 50000, so the result is 316 x 216.
int32_t CWind::GetIdealRect(RECT* rect) {
  *rect = RECT{};
  int32_t panes = 0;
  // Starting below zero lets a pane with an empty area count as the first candidate.
  int64_t largest = -1;
  for (CView* v = firstSubview; v != nullptr; v = v->nextSibling) {
    if (!IsContentPane(v)) continue;
    ++panes;
    RECT content{};
    static_cast<CPane*>(v)->GetContentBounds(&content);
    // Multiplied in 64 bits, so large content bounds do not overflow.
    const int64_t area = int64_t(content.right - content.left) * (content.bottom - content.top);
    if (area > largest) {
      largest = area;
      *rect = content;
    }
  }
  if (panes == 0) return 0;
  if (panes > 1) {
    rect->right += 16;
    rect->bottom += 16;
  }
  return 1;
}

// Codes 0 to 2 maximise, minimise and restore; 3 fits the window to its ideal size. Returns 1 when
// the code was carried out, and 0 for a window without a sizing border, an unknown code or no
// ideal size.
int32_t CWind::Zoom(int32_t code) {
  constexpr int32_t kMinWidth = 80, kMinHeight = 20, kFitTries = 10;
  if (hwnd == nullptr || (GetWindowLongA(hwnd, GWL_STYLE) & WS_THICKFRAME) == 0) return 0;
  switch (code) {
    case 0: ShowWindow(hwnd, SW_MAXIMIZE); return 1;
    case 1: ShowWindow(hwnd, SW_MINIMIZE); return 1;
    case 2: ShowWindow(hwnd, SW_RESTORE); return 1;
    case 3: break;
    default:
      KLConsolePrintf("Undefined Zoom Code\n");
      return 0;
  }
  RECT ideal{};
  if (GetIdealSize(&ideal) == 0) return 0;
  const int32_t width = std::max<int32_t>(kMinWidth, ideal.right - ideal.left);
  const int32_t height = std::max<int32_t>(kMinHeight, ideal.bottom - ideal.top);
  // The frame's edges are the outer size less the client size. A window 300 wide with a client
  // width of 292 has edges of 8, so an ideal width of 500 needs 508 outside.
  RECT frame{}, client{};
  GetWindowRect(hwnd, &frame);
  GetClientRect(hwnd, &client);
  // The outer rectangle: the content and the frame's own edges, where the window stands.
  RECT outer{frame.left, frame.top, frame.left + width + (frame.right - frame.left) - client.right,
             frame.top + height + (frame.bottom - frame.top) - client.bottom};
  RECT area{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  // The window may reach one pixel past the work area on each side.
  InflateRect(&area, 1, 1);
  // Right and bottom are handled before left and top, so a window larger than the area ends with
  // its top-left corner inside, and the two lines after the shifts cut off the rest.
  if (outer.right > area.right) OffsetRect(&outer, area.right - outer.right, 0);
  if (outer.bottom > area.bottom) OffsetRect(&outer, 0, area.bottom - outer.bottom);
  if (outer.left < area.left) OffsetRect(&outer, area.left - outer.left, 0);
  if (outer.top < area.top) OffsetRect(&outer, 0, area.top - outer.top);
  outer.right = std::min(outer.right, area.right);
  outer.bottom = std::min(outer.bottom, area.bottom);
  // The content may come out another size (a menu bar that wraps): corrected a few times.
  for (int i = 0; i < kFitTries; ++i) {
    MoveWindow(hwnd, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top, TRUE);
    GetClientRect(hwnd, &client);
    // What the client area still lacks: if 300 was wanted and a wrapped menu bar left 280, dh is
    // 20 and the next pass makes the window 20 taller.
    const int32_t dw = width - client.right, dh = height - client.bottom;
    if ((dw == 0 && dh == 0) || outer.right - outer.left + dw <= 0 || outer.bottom - outer.top + dh <= 0) break;
    // Growing past the work area is refused, and the window stays as the last move left it.
    if (outer.right + dw > area.right || outer.bottom + dh > area.bottom) break;
    outer.right += dw;
    outer.bottom += dh;
  }
  return 1;
}

// Chooses the rectangle in this order: the caller's, or windPaneRect when none is passed; if that
// is empty, the placement remembered for the view number; last a fixed default. Commands go on to
// gApplication when no next commander is given.
int32_t CWind::Create(int32_t attrs, const RECT* rect, CCommander* next, int32_t view, int32_t mode) {
  acceptFocus = (attrs & kFrameFloating) ? 0 : 1;
  RECT r = rect != nullptr ? *rect : RECT{windPaneRect.left, windPaneRect.top, windPaneRect.right, windPaneRect.bottom};
  if (IsRectEmpty(&r) && !FindWindowPlacement(view, &r, nullptr)) r = RECT{80, 80, 620, 300};
  // A window that will live inside the frame could not be seen while the frame is minimised, so
  // the frame is restored first.
  if (!gSdiMode && !(attrs & kFrameOnDesktop) && gMainFrame != nullptr && IsIconic(gMainFrame->hwnd)) {
    SendMessageA(gMainFrame->hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  }
  return CreateWithAttrs(&r, view, attrs, nullptr, next != nullptr ? next : gApplication, mode);
}

// Makes a window from the resource numbered view + 128. Its rectangle is used only when the
// caller's is empty and no placement is remembered; a resource that is absent or too short leaves
// the caller's values in force.
int32_t CWind::IWind(const RECT* rect, int32_t view, CCommander* next) {
  constexpr KLOSType kWindType = 0x57494E44;  // 'WIND'
  // Resizable, system menu, minimise and maximise boxes, document, border and caption: 0x01 + 0x08
  // + 0x10 + 0x20 + 0x40 + 0x100.
  constexpr uint32_t kWindAttrs = 0x0179;
  constexpr size_t kTitleAt = 18;
  KLConsolePrintf("Using obsolete IWind\n");
  RECT r = rect != nullptr ? *rect : RECT{};
  unsigned char title[256] = {};
  bool titled = false;
  if (KLHandle h = KLGetResource(kWindType, view + 128)) {
    // Held for as long as the reader uses the handle's bytes; the title is copied out before the
    // lock ends.
    KLHandleLock lock(h);
    if (lock) {
      KLByteReader in(lock.bytes(), lock.size());
      RECT stored{};
      stored.left = in.I16();
      stored.top = in.I16();
      stored.right = in.I16();
      stored.bottom = in.I16();
      (void)in.Skip(4);
      const int16_t closableWord = in.I16();  // word 6, at byte 12
      if (in.ok()) {
        closable = closableWord != 0 ? 1 : 0;
        if (IsRectEmpty(&r) && !FindWindowPlacement(view, &r, nullptr)) r = stored;
      }
      titled = in.Seek(kTitleAt) && in.PStr(title);
    }
  }
  const int32_t result = Create(static_cast<int32_t>(kWindAttrs), &r, next, view, 0);
  // The title has to wait until here because SetTitle needs the native window.
  if (result == 0 && titled) {
    char text[256] = {};
    KLPToCStr(text, title);
    SetTitle(text);
  }
  return result;
}

// Returns 1 for each command taken here, even when the user cancels or the save fails, so that it
// is not passed on to another handler.
int32_t CWind::DoCommand(int32_t command) {
  if (command == kCmdClose || command == kCmdCancel) {
    Close();
    return 1;
  }
  if (command == kCmdSaveAsText || command == kCmdSaveText) {
    (void)SaveAsText();
    return 1;
  }
  if (command == kCmdPrint) {
    // The window's printable views go to a new print job, which asks for the printer and
    // the pages unless Control is held.
    const bool control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    CPrintJob job;
    (void)job.Print(this, 1, control ? 0 : 1);
    return 1;
  }
  return CWin::DoCommand(command);
}

void CWind::UpdateMenus() {
  if (gMenuBar != nullptr) {
    // A closable window (attribute 0x0008) closes by command; the main frame does not.
    if ((windowFrameAttrs & 0x0008) != 0 && !IsKindOf(kClassIdMdiFrame)) (void)gMenuBar->EnableItem(kCmdClose);
    (void)gMenuBar->EnableItem(kCmdSaveText);
    (void)gMenuBar->EnableItem(kCmdSaveAsText);
    (void)gMenuBar->EnableItem(kCmdPrint);
  }
  CWin::UpdateMenus();
}

// Writes the printable content panes to the sink in sibling order, closing each as its own part.
// The first nonzero code from a pane or the sink stops the walk and is returned.
int32_t CWind::CaptureViews(CFileTextSink* sink) {
  for (CView* v = firstSubview; v != nullptr; v = v->nextSibling) {
    // The window's own bars (toolbar, status bar) are no part of its content.
    if (v->printFlag == 0 || !IsContentPane(v)) continue;
    const int32_t captured = v->CaptureText(sink);
    if (captured != 0) return captured;
    const int32_t ended = sink->EndPart();
    if (ended != 0) return ended;
  }
  return 0;
}

int32_t CWind::SaveAsText() {
  char title[256] = {};
  if (hwnd != nullptr) GetWindowTextA(hwnd, title, sizeof title);
  CFileTextSink sink;
  int32_t result = sink.OpenAsking(TextFileNameFor(title).c_str()).code();
  if (result == 0) {
    result = CaptureViews(&sink);
    // The sink is closed after a failed capture too, but the capture's error takes precedence over
    // one from closing.
    const KLErr closed = sink.Close();
    if (result == 0) result = closed.code();
  }
  // Cancelling the file dialog is returned to the caller but not raised as an error.
  if (result != 0 && result != kKLErrCanceled) KLSetPendingError(result, nullptr);
  return result;
}

// Scrolling and the switching of the active child go straight to the default procedure, past
// CWin's own handling of these messages.
LRESULT CMdiClient::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_MDIACTIVATE:
      return DefaultProc(message, wparam, lparam);
    default:
      return CWin::HandleMessage(message, wparam, lparam);
  }
}

void SetMdiWindowMenu(CWin* frame) {
  if (frame == nullptr || frame->hwnd == nullptr || gMdiClientWindow == nullptr) return;
  // The zero wparam leaves the frame's menu bar as it is; only the menu that lists the document
  // windows is replaced.
  if (HMENU menu = WindowMenuOf(frame->hwnd)) SendMessageA(gMdiClientWindow, WM_MDISETMENU, 0, reinterpret_cast<LPARAM>(menu));
}

CMdiClient* CreateMDIClient(CWin* frame) {
  auto* client = new CMdiClient;
  if (client == nullptr) return nullptr;
  client->mdiChild = 0;
  // The system numbers the document entries it adds to the window menu upwards from
  // kFirstDocumentItem.
  CLIENTCREATESTRUCT ccs{WindowMenuOf(frame->hwnd), kFirstDocumentItem};
  RECT area = frame->viewRect;
  // The style leaves out WS_VISIBLE, so the client stays hidden until MdiFrameMessage shows it.
  // When Create fails, the object is still the caller's to dispose of.
  if (client->Create("mdiclient", "", 0x42300001, 0, &ccs, &area, kViewMdiClient, kFrameChild, frame, frame, -1) != 0) {
    CPropertyRoot::Dispose(client);
    return nullptr;
  }
  return client;
}

void CloseMdiFrame(CMdiClient** client) {
  // The document windows go before the client they live in.
  while (gMdiClientWindow != nullptr) {
    CWin* child = nullptr;
    // The search starts again from the first child after each disposal, because that changes the
    // list of siblings. Children without an owning object are passed over, and the loop ends when
    // only such windows remain.
    for (HWND h = GetWindow(gMdiClientWindow, GW_CHILD); h != nullptr && child == nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
      child = WinFromHandle(h);
    }
    if (child == nullptr) break;
    CPropertyRoot::Dispose(child);
  }
  if (*client != nullptr) CPropertyRoot::Dispose(*client);
  *client = nullptr;
  gMdiClientWindow = nullptr;
}

// An empty or absent rectangle becomes the work area, lowered by two caption heights and then
// drawn in by 10 on each side. A work area of 1920 x 1040 at 0,0 with captions of 23 gives 10, 56,
// 1910, 1030.
RECT MainFrameRect(const RECT* rect) {
  RECT r = rect != nullptr ? *rect : RECT{};
  if (IsRectEmpty(&r)) {
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0);
    r.top += 2 * GetSystemMetrics(SM_CYCAPTION);
    InflateRect(&r, -10, -10);
  }
  return r;
}

// Returns true when the message is finished and *result holds the answer. False leaves it to the
// caller's normal handling, also for WM_CREATE and WM_DESTROY, which have done their extra work by
// then.
bool MdiFrameMessage(CWin* frame, CMdiClient** client, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  switch (message) {
    case WM_CREATE:
      // CreateMDIClient takes its area from the frame's viewRect, so that must be read first.
      frame->ReadViewRect();
      *client = CreateMDIClient(frame);
      if (*client != nullptr) {
        gMdiClientWindow = (*client)->hwnd;
        ShowWindow((*client)->hwnd, SW_SHOW);
      }
      return false;
    case WM_DESTROY:
      PostQuitMessage(0);
      return false;
    // Closing only issues the quit command; as the message counts as finished, default handling
    // does not destroy the frame.
    case WM_CLOSE:
      (void)DispatchCommand(kCmdQuit);
      *result = 0;
      return true;
    case WM_COMMAND:
      // An owned window chosen from a menu comes first, and only a number that matches none is
      // dispatched as a command. The default procedure runs afterwards in both cases.
      if (ChooseOwnedWindow(LOWORD(wparam)) == 0) (void)DispatchCommand(LOWORD(wparam));
      *result = frame->DefaultProc(message, wparam, lparam);
      return true;
    case WM_TIMER:
      if (gApplication != nullptr) (void)gApplication->Idle();
      *result = 0;
      return true;
    case kTrayCallbackMessage:
      TrayCallback(frame->hwnd, lparam);
      *result = 0;
      return true;
    case WM_QUERYOPEN:
      // Running SDI the frame only holds the menus: it is never opened from its icon.
      if (gSdiMode == 0) return false;
      *result = 0;
      return true;
    // The system uses the low four bits of wparam itself, so they are masked off before the
    // comparison.
    case WM_SYSCOMMAND:
      // Running SDI, restoring or maximising the frame opens the tray menu instead.
      if (gSdiMode == 0 || ((wparam & 0xFFF0) != SC_RESTORE && (wparam & 0xFFF0) != SC_MAXIMIZE)) return false;
      TrayCallback(frame->hwnd, WM_RBUTTONDOWN);
      *result = 0;
      return true;
    case WM_WININICHANGE:
    case 9912:
      *result = 0;
      return true;
    default:
      return false;
  }
}

void ShowMinimisedFrame(HWND frame) {
  ShowWindow(frame, SW_SHOWMINIMIZED);
  // Posted and not sent, so it is handled when the message loop reaches it. MdiFrameMessage lets
  // SC_MINIMIZE through in SDI mode too.
  PostMessageA(frame, WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

void FitMdiClient(CWin* frame, CMdiClient* client) {
  if (frame == nullptr || client == nullptr || client->hwnd == nullptr) return;
  RECT area{};
  RECT content{};
  frame->GetBounds(&area);
  frame->GetContentRect(&content);
  // Taking off the content's top-left corner makes the bounds relative to the frame's client area,
  // where the MDI client is placed.
  OffsetRect(&area, -content.left, -content.top);
  RECT now{};
  client->GetFrameRect(&now);
  // An unchanged rectangle is not set again, which spares a needless resize.
  if (!EqualRect(&now, &area)) client->SetFrameRect(area);
}

namespace {

// Redraws the band at the top of the window's frame where the progress line runs.
void RedrawCaptionBand(HWND hwnd) {
  RECT band{};
  GetWindowRect(hwnd, &band);
  OffsetRect(&band, -band.left, -band.top);
  band.bottom = GetSystemMetrics(SM_CYSIZEFRAME);
  HRGN region = CreateRectRgnIndirect(&band);
  // The message passes through CWind::HandleMessage, so a progress line that is still marked as
  // shown is drawn again on the fresh frame.
  SendMessageA(hwnd, WM_NCPAINT, reinterpret_cast<WPARAM>(region), 0);
  if (region != nullptr) DeleteObject(region);
}

HPEN gProgressPen = nullptr;  // red, kept for the program's run
HPEN gTrackPen = nullptr;     // the inactive border's colour

}  // namespace

// A value equal to the maximum ends the display. A maximum of 0 with another value shows a moving
// segment instead of a filled part. A minimised window ignores the call and keeps its old values.
void CWind::ShowProgress(int32_t value, int32_t maximum) {
  if (hwnd == nullptr || IsIconic(hwnd)) return;
  progressValue = value;
  progressMaximum = maximum;
  if (value == maximum) {
    // Cleared before the redraw, or the WM_NCPAINT that follows would draw the line again.
    progressShown = 0;
    RedrawCaptionBand(hwnd);
    return;
  }
  if (progressFlag == 0) return;
  progressShown = 1;
  DrawProgress();
}

void CWind::DescribeParts(vell::user::WindowContent* content) {
  if (progressShown != 0) content->Add("progress", {std::to_string(progressValue), std::to_string(progressMaximum)});
}

// Draws in the frame's top edge, between margins as wide as the side frame plus one caption
// button. With frame edges of 8, a button width of 30 and a window 482 wide, the pen is 6, y is 4,
// start is 41 and the track is 400; a value of 25 out of 100 draws from 41 to 141.
void CWind::DrawProgress() {
  const int32_t pen = std::max(1, GetSystemMetrics(SM_CYSIZEFRAME) - 2);
  const int32_t y = (pen + 1) / 2 + 1;
  const int32_t start = GetSystemMetrics(SM_CXSIZEFRAME) + GetSystemMetrics(SM_CXSIZE) + pen / 2;
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  const int32_t track = (outer.right - outer.left) - 2 * start;
  if (track <= 0) return;
  if (gProgressPen == nullptr) gProgressPen = CreatePen(PS_SOLID, pen, RGB(255, 0, 0));
  if (gTrackPen == nullptr) gTrackPen = CreatePen(PS_SOLID, pen, GetSysColor(COLOR_INACTIVEBORDER));
  // This DC covers the whole window, so coordinates count from its outer corner and not from the
  // client area.
  HDC windowDc = GetWindowDC(hwnd);
  if (windowDc == nullptr) return;
  HGDIOBJ old = SelectObject(windowDc, gProgressPen);
  if (progressMaximum != 0) {
    MoveToEx(windowDc, start, y, nullptr);
    LineTo(windowDc, start + MulDiv(track, progressValue, progressMaximum), y);
  } else {
    // The whole track is painted over first to remove the segment of the call before.
    SelectObject(windowDc, gTrackPen);
    MoveToEx(windowDc, start, y, nullptr);
    LineTo(windowDc, start + track, y);
    constexpr int32_t kSegment = 16;
    // Also keeps the divisor below above zero.
    if (track > kSegment) {
      // Each step of the value moves the segment by its own length, and the remainder brings it
      // back to the start. On a track of 400 a value of 30 gives 480 % 384 = 96.
      const int32_t at = start + (progressValue * kSegment) % (track - kSegment);
      SelectObject(windowDc, gProgressPen);
      MoveToEx(windowDc, at, y, nullptr);
      LineTo(windowDc, at + kSegment, y);
    }
  }
  // The DC's own pen goes back before release, because the two pens are kept for later calls.
  SelectObject(windowDc, old);
  ReleaseDC(hwnd, windowDc);
}

// Calls nest: the frame is redrawn only when the count goes from 0 to 1 or back to 0. Switching
// off at 0 changes nothing.
void CWind::SetBusy(int32_t on) {
  const int32_t before = busyCount;
  if (on != 0) {
    ++busyCount;
  } else if (busyCount > 0) {
    --busyCount;
  }
  const bool changed = (before == 0 && busyCount == 1) || (before > 0 && busyCount == 0);
  if (changed && hwnd != nullptr) RedrawCaptionBand(hwnd);
}

LRESULT CWind::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  // The base class goes first so that the frame is painted before the progress line is laid over
  // it.
  const LRESULT result = CWin::HandleMessage(message, wparam, lparam);
  if (message == WM_NCPAINT && progressShown != 0 && progressFlag != 0 && hwnd != nullptr && !IsIconic(hwnd)) {
    DrawProgress();
  }
  return result;
}

// Builds the icon from a colour bitmap and a mask and gives it to the window in both sizes.
// Returns 0, or -1 with the present icon kept when any step fails.
int32_t CWind::SetIconFromResource(int32_t id) {
  if (hwnd == nullptr) return -1;
  HDC windowDc = GetDC(hwnd);
  HBITMAP colour = nullptr;
  HBITMAP mask = nullptr;
  const bool made = windowDc != nullptr && PortMakeColourIconBitmaps(windowDc, id, &colour, &mask) != 0;
  HICON made_icon = nullptr;
  if (made) {
    // Pixels outside the mask (its set bits) become black in the colour bitmap.
    BITMAP info{};
    GetObjectA(colour, sizeof info, &info);
    HDC colourDc = CreateCompatibleDC(windowDc);
    HDC maskDc = CreateCompatibleDC(windowDc);
    if (colourDc != nullptr && maskDc != nullptr) {
      HGDIOBJ oldColour = SelectObject(colourDc, colour);
      HGDIOBJ oldMask = SelectObject(maskDc, mask);
      // Copying from a monochrome bitmap turns set bits into the background colour and clear bits
      // into the text colour. Set mask bits thus arrive as black and blank the pixel under SRCAND,
      // while clear bits arrive as white and leave it unchanged.
      SetBkColor(colourDc, RGB(0, 0, 0));
      SetTextColor(colourDc, RGB(255, 255, 255));
      BitBlt(colourDc, 0, 0, info.bmWidth, info.bmHeight, maskDc, 0, 0, SRCAND);
      // Both bitmaps must be out of the DCs before they are used for the icon and deleted.
      SelectObject(colourDc, oldColour);
      SelectObject(maskDc, oldMask);
    }
    if (colourDc != nullptr) DeleteDC(colourDc);
    if (maskDc != nullptr) DeleteDC(maskDc);
    ICONINFO pair{TRUE, 0, 0, mask, colour};
    made_icon = CreateIconIndirect(&pair);
  }
  // CreateIconIndirect makes its own copies, so these bitmaps are freed whether or not the icon
  // was made.
  if (colour != nullptr) DeleteObject(colour);
  if (mask != nullptr) DeleteObject(mask);
  if (windowDc != nullptr) ReleaseDC(hwnd, windowDc);
  if (made_icon == nullptr) return -1;
  if (icon != nullptr) DestroyIcon(icon);
  // The window object owns the icon from here on; the destructor or the next successful call
  // destroys it.
  icon = made_icon;
  SendMessageA(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  SendMessageA(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  return 0;
}

// Adds the font table's names to the menu and returns how many were added; 0 also when the bar or
// the table is absent.
int32_t BuildFontMenu(CKLMenuBar* bar) {
  constexpr int32_t kCmdFirstFont = 4000;
  const CFontTable* table = PortFontTable();
  if (bar == nullptr || table == nullptr) return 0;
  int32_t listed = 0;
  int32_t previous = kCmdFirstFont;
  std::vector<std::string> names;
  for (int32_t i = 0; i < table->Count(); ++i) {
    const FontEntry* entry = table->Entry(i);
    // The first font listed gets 4000 whatever its entry says, and later ones 4000 plus their
    // first value: an entry with 12 becomes 4012.
    const int32_t command = listed == 0 ? kCmdFirstFont : kCmdFirstFont + entry->first;
    // An entry with the same number as the item just added is left out.
    if (listed > 0 && command == previous) continue;
    // A default face that the system substituted by an installed family would show twice.
    std::string name(reinterpret_cast<const char*>(entry->name + 1), entry->name[0]);
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
    // Each item goes in after the one before it. A refused insertion ends the list, and the items
    // added so far stay and are counted.
    if (bar->InsertItem(entry->name, command, previous) < 0) break;
    previous = command;
    ++listed;
  }
  return listed;
}
