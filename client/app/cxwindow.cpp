// The extension window and its pane.
#include "client/app/cxwindow.h"

#include <algorithm>
#include <memory>
#include <new>

#include "client/app/appsession.h"
#include "client/graphics/clipboard.h"
#include "client/graphics/offscreen.h"
#include "client/graphics/pictclipdata.h"
#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "platform/win32/user.h"
#include "protocol/qvp_records.h"
#include "runtime/kldialog.h"
#include "runtime/klmenu.h"
#include "runtime/klstring.h"

namespace {

// An extension's instance is fed from a server object's records and shown through a pane that asks
// the host for its size and drawing. OfferToExtension finds a component for the first block,
// StartInstance makes the instance and then the pane, and OnObjectData unpacks each record for
// PassChunk, which sends it on and handles failure. Window and pane point at each other, so
// whichever goes first clears the other's pointer. Failures and closing go through ScheduleDelete,
// so the window object outlives the call that ended it.
constexpr int32_t kFrameAttrs = 0x20;  // a document window of its own
constexpr int32_t kCmdCopy = 19;
constexpr int32_t kChunkKinds[] = {12, 13};
// The window's frame when the extension's extent is not known yet.
constexpr RECT kDefaultFrame{60, 60, 460, 360};

// Other record kinds are left to CServerObjWindow.
bool IsChunkKind(uint16_t kind) { return std::find(std::begin(kChunkKinds), std::end(kChunkKinds), kind) != std::end(kChunkKinds); }

}  // namespace

// ---- The pane ----

CExtensionPane::~CExtensionPane() {
  // Clears the window's pointer only if it is this pane: one that was never stored must not unhook
  // another.
  if (window != nullptr && window->pane == this) window->pane = nullptr;
  window = nullptr;
}

// The destination is the extension's whole extent and the clip is just the area asked for, so a
// partial redraw keeps the picture's scale and place.
void CExtensionPane::Draw(const RECT& area) {
  CXHost* host = CXHost::Get();
  if (window == nullptr || host == nullptr || window->instance == nullptr) return;
  RECT bounds{};
  GetContentBounds(&bounds);
  (void)host->Draw(window->instance, bounds, area, PortIsPrinting(), PortGetDC());
}

// Asks the extension each time, so the bounds follow its current extent. With no window, host or
// instance, or while the extension gives no extent, the rectangle is empty.
void CExtensionPane::GetContentBounds(RECT* rect) {
  *rect = RECT{};
  CXHost* host = CXHost::Get();
  int32_t height = 0, width = 0;
  if (window != nullptr && host != nullptr && window->instance != nullptr &&
      host->GetExtent(window->instance, &height, &width) == kCXOk) {
    *rect = RECT{0, 0, width, height};
  }
}

// Passed on only if the component declared clicks. The host takes the vertical coordinate before
// the horizontal one, and the device context is fetched while the pane has the drawing focus.
void CExtensionPane::Click(POINT local) {
  CXHost* host = CXHost::Get();
  if (window == nullptr || host == nullptr || window->component == nullptr ||
      (window->component->answer.capabilities & kCXCapClicks) == 0)
    return;
  FocusDraw();
  (void)host->Click(window->instance, local.y, local.x, 0, PortGetDC());
  UnfocusDraw();
}

// A key counts as handled only when the extension answers kCXOk; otherwise it goes on to CPane.
// The focus is released before the answer is tested, so both ways out leave it balanced.
int32_t CExtensionPane::DoKey(int32_t character, int32_t key) {
  CXHost* host = CXHost::Get();
  if (window != nullptr && host != nullptr && window->component != nullptr &&
      (window->component->answer.capabilities & kCXCapKeys) != 0) {
    FocusDraw();
    const CXResult r = host->Key(window->instance, character, key, PortGetDC());
    UnfocusDraw();
    if (r == kCXOk) return 1;
  }
  return CPane::DoKey(character, key);
}

void CExtensionPane::UpdateMenus() {
  CPane::UpdateMenus();
  if (gMenuBar == nullptr || window == nullptr || window->component == nullptr) return;
  const uint32_t caps = window->component->answer.capabilities;
  if (caps & kCXCapCommand5) gMenuBar->EnableItem(5);
  if (caps & kCXCapCommand6) gMenuBar->EnableItem(6);
  if (caps & kCXCapCommand9) gMenuBar->EnableItem(9);
  // Copy needs no capability, because DoCommand carries it out with an ordinary draw and not with
  // a command to the extension.
  gMenuBar->EnableItem(kCmdCopy);
}

// Commands 5, 6 and 9 end here even when the extension refuses them: the result is then 0 and
// CPane is not asked.
int32_t CExtensionPane::DoCommand(int32_t command) {
  CXHost* host = CXHost::Get();
  if (window != nullptr && host != nullptr && (command == 5 || command == 6 || command == 9))
    return host->Command(window->instance, command) == kCXOk ? 1 : 0;
  if (command == kCmdCopy && window != nullptr && host != nullptr) {
    // The pane drawn offscreen goes to the clipboard as a bitmap.
    RECT bounds{};
    GetContentBounds(&bounds);
    auto copy = std::make_unique<COffscreenBitmap>();
    // The bounds start at 0,0, so right and bottom are the width and height. An extension without
    // an extent yet gives 0 for both and ends in the alert.
    if (bounds.right <= 0 || bounds.bottom <= 0 || copy->Create(bounds) != 0) {
      KLSetPendingAlert(0, kErrExtensionOffscreen, nullptr);
      // Returns 1 although the copy failed: the command was dealt with, and the pending alert
      // tells the user.
      return 1;
    }
    HDC into = copy->BeginDraw();
    // The same rectangle serves as destination and clip, so the whole extent is copied and not
    // just the visible part.
    const CXResult r = into != nullptr ? host->Draw(window->instance, bounds, bounds, false, into) : kCXNoMemory;
    copy->EndDraw();
    if (r != kCXOk) {
      KLSetPendingAlert(0, kErrExtensionOffscreen, nullptr);
      return 1;
    }
    // The bitmap moves into the clipboard object; copy is null after this.
    std::unique_ptr<CTransferData> clip = std::make_unique<CPictClipData>(std::move(copy));
    (void)SetClipboardObject(&clip);
    return 1;
  }
  return CPane::DoCommand(command);
}

// ---- The window ----

CExtensionWindow::CExtensionWindow(CAppSession* session) : CServerObjWindow(session) { deleteWhenDone = 0; }

// The pane outlives this body, so it must lose its pointer first; otherwise its own destructor
// would reach into a window already partly destroyed.
CExtensionWindow::~CExtensionWindow() {
  // The frame (and the pane in it) goes in the base's destructor, after the instance.
  if (pane != nullptr) pane->window = nullptr;
  pane = nullptr;
  if (CXHost* host = CXHost::Get(); host != nullptr) host->DisposeInstance(&instance);
}

// Unhooks the pane before the base class lets the views go. The instance stays until the window is
// deleted, so PassChunk must cope with a null pane.
void CExtensionWindow::ClearViews() {
  if (pane != nullptr) pane->window = nullptr;
  pane = nullptr;
  CServerObjWindow::ClearViews();
}

KLErr CExtensionWindow::MakePane(const unsigned char* title) {
  KL_TRY(OpenFrame(kFrameAttrs, &kDefaultFrame, gApplication, kViewExtensionPane, nullptr, title, 0, 0, 0));
  RECT area{};
  CWin* host = PaneHost(&area);
  if (host == nullptr) return KLErr(kErrOutOfMemoryClass);
  auto* made = new CExtensionPane(this);
  if (made == nullptr) return KLErr(kErrOutOfMemoryClass);
  if (made->CreatePane(kViewExtensionPane, area, host, host) != 0) {
    // The pane was not stored in the window yet; with its pointer cleared, its destructor leaves
    // the window alone.
    made->window = nullptr;
    CPropertyRoot::Dispose(made);
    return KLErr(kErrOutOfMemoryClass);
  }
  pane = made;
  made->resizable = 1;
  ShowWindows();
  return kNoErr;
}

int32_t CExtensionWindow::StartInstance(const uint8_t* data, size_t length, KLOSType type, const unsigned char* name,
                                        uint16_t mode, uint32_t totalLength, int32_t chatType) {
  CXHost* host = CXHost::Get();
  if (host == nullptr) return -1;
  // A chat type of 0 or more picks the component by type; otherwise the data, type and name are
  // rated.
  component = chatType >= 0 ? FindChatComponent(chatType)
                            : host->FindComponentForData(data, length, type, name, kCXModeRenders | kCXModeOwnWindow);
  if (component == nullptr) return -1;
  // A viewer with a window of its own is asked for that window.
  if (chatType < 0 && (component->answer.mode & kCXModeRenders) == 0) mode = kCXModeOwnWindow;
  total = totalLength;
  // The name's first byte is its length: a byte of 5 followed by "a.mov" gives the five characters
  // a.mov, without the count.
  if (name != nullptr) dataName.assign(reinterpret_cast<const char*>(name) + 1, name[0]);
  CXResult r = kCXOk;
  instance = host->NewInstance(component, this, mode, totalLength, 0, &r);
  if (instance == nullptr) {
    ReportError(kErrExtensionDisplay, kErrNoExtension, nullptr);
    return kErrExtensionDisplay;
  }
  // The pane comes after the instance, since its size and drawing are asked of the instance. A
  // component that does not render gets no frame here, so later code must allow for a null
  // document window.
  if ((component->answer.mode & kCXModeRenders) != 0) {
    const KLErr made = MakePane(name);
    if (!made.ok()) return made.code();
  }
  return 0;
}

CXResult CExtensionWindow::PassChunk(const uint8_t* bytes, size_t length, bool lastChunk, bool last) {
  CXHost* host = CXHost::Get();
  if (host == nullptr || instance == nullptr) return kCXNotAllInterpreted;
  // Chunks are numbered from 0 and the end message takes the next number: three chunks are 0, 1
  // and 2, and the end is 3.
  CXResult r = host->SendData(instance, kCXDataChunk, chunk++, bytes, static_cast<uint32_t>(length), lastChunk);
  received += static_cast<uint32_t>(length);
  // A total of 0 shows no progress. Both figures are divided by 128 so that any 32-bit size fits
  // the signed arguments: 64000 of 256000 bytes shows as 500 of 2000.
  if (CWin* doc = GetDocWindow(); doc != nullptr && total > 0)
    doc->ShowProgress(static_cast<int32_t>(received / 128), static_cast<int32_t>(total / 128));
  if (r != kCXOk) {
    ReportFailure(kErrExtensionDisplay, r, host->LastLine());
    ScheduleDelete();
    return r;
  }
  if (!last) return kCXOk;
  r = host->SendData(instance, kCXDataEnd, chunk++, nullptr, 0, true);
  const std::string said = host->LastLine();  // before the next call into the extension
  if (CWin* doc = GetDocWindow(); doc != nullptr) doc->ShowProgress(0, 0);
  // Done before the result is tested, so a partial picture is shown as well. An extension may know
  // its extent only now, as the PICT viewer does, so the scroll bars are worked out again.
  if (pane != nullptr) {
    pane->AdjustScrollBars();
    pane->InvalidateAll();
  }
  if (r == kCXOk) return r;
  // What came may still be worth showing: the window stays while the extension has an extent.
  int32_t height = 0, width = 0;
  if (host->GetExtent(instance, &height, &width) == kCXOk && height > 0 && width > 0) {
    ReportFailure(0, r, said);
    return r;
  }
  ReportFailure(kErrExtensionDisplay, r, said);
  ScheduleDelete();
  return r;
}

void CExtensionWindow::ReportFailure(int32_t kind, CXResult r, const std::string& said) {
  // With the name a.mov and the remark "cut short" the text is "a.mov: cut short"; if one is empty
  // the other stands alone, and if both are, no text is passed.
  const std::string text = dataName.empty() ? said : said.empty() ? dataName : dataName + ": " + said;
  KLStr255 pascal = {};
  KLPStrFromBytes(pascal, text.data(), static_cast<int>(text.size()), 255);
  ReportError(kind, CXMessageForResult(r), text.empty() ? nullptr : pascal);
}

void CExtensionWindow::OnObjectData(uint8_t* record) {
  const uint16_t kind = QVPRec16(record, QVPObjectData::kDataType);
  if (!IsChunkKind(kind)) {
    CServerObjWindow::OnObjectData(record);
    return;
  }
  const uint16_t word = QVPRec16(record, QVPObjectData::kLength);
  // One word holds both the length and the last-chunk bit, so the length is masked out and then
  // capped at kMaxBytes, whatever the record claims.
  const size_t length = std::min<size_t>(word & QVPObjectData::kLengthMask, QVPObjectData::kMaxBytes);
  const bool lastChunk = (word & QVPObjectData::kLastChunk) != 0;
  (void)PassChunk(record + QVPObjectData::kBytes, length, lastChunk, kind == 13 && lastChunk);
}

CXResult CExtensionWindow::OpenDirectory(uint16_t kind) {
  (void)appSession_->SendNameQuery(false, this, nullptr, 0, static_cast<int16_t>(kind), 0);
  return kCXOk;
}

// The arguments are changes added to the outer size, not a new size: a window of 400 by 300 given
// 20 and -10 becomes 420 by 290. Its position and stacking order stay.
CXResult CExtensionWindow::SetBounds(int16_t horizontal, int16_t vertical) {
  CWin* doc = GetDocWindow();
  if (doc == nullptr || doc->hwnd == nullptr) return kCXNotAllInterpreted;
  RECT r{};
  (void)GetWindowRect(doc->hwnd, &r);
  (void)SetWindowPos(doc->hwnd, nullptr, 0, 0, r.right - r.left + horizontal, r.bottom - r.top + vertical,
                     SWP_NOMOVE | SWP_NOZORDER);
  return kCXOk;
}

void CExtensionWindow::DestroyOwner() {
  // The server object goes with the window; the session's idle pass deletes this object.
  if (objectId > 0) Close();
  ScheduleDelete();
}

int32_t OfferToExtension(CAppSession* session, int16_t objectId, int16_t objectType, const uint8_t* firstRecord,
                         KLOSType type, const unsigned char* name, uint32_t total) {
  if (CXHost::Get() == nullptr) return 0;
  const uint16_t word = QVPRec16(firstRecord, QVPObjectData::kLength);
  const size_t length = std::min<size_t>(word & QVPObjectData::kLengthMask, QVPObjectData::kMaxBytes);
  const uint8_t* bytes = firstRecord + QVPObjectData::kBytes;
  // Rated before a window is made, so data no extension wants costs nothing and reports no error.
  if (CXHost::Get()->FindComponentForData(bytes, length, type, name, kCXModeRenders | kCXModeOwnWindow) == nullptr)
    return 0;
  auto* window = new (std::nothrow) CExtensionWindow(session);
  if (window == nullptr) return 0;
  // With -1, DestroyOwner skips Close(), so a start that fails leaves the transfer's object with
  // the caller.
  window->objectId = -1;
  if (window->StartInstance(bytes, length, type, name, kCXModeRenders, total, -1) != 0) {
    window->ScheduleDelete();
    return 0;
  }
  // The server object is the window's from here on.
  window->objectId = objectId;
  window->objectType = objectType;
  // StartInstance only rated this block; the instance has not received it yet. It takes the same
  // path as later records, so its length and last-chunk bit are honoured. The result is 1 even if
  // the extension then fails on it, as the window now owns the object and does the reporting.
  window->OnObjectData(const_cast<uint8_t*>(firstRecord));
  return 1;
}
