/*
 * Runs a drag from the transfer object to the view that takes it. DoDragTransfer wraps the object
 * in a CDataObject, publishes both in file-level pointers and starts OLE's drag loop, or
 * InWindowDrag when OLE is not bound. Inside the program a CDropTarget receives the mouse events,
 * finds the window below the pointer and passes its view a phase: 0 enter, 1 over, 2 leave, 3
 * drop. The view reads the items through CDropData, which goes straight to the transfer object
 * when the data object is the published one and otherwise asks for clipboard formats.
 */
#include "client/graphics/dragdrop.h"

#include <cstring>
#include <new>

#include "client/graphics/clipboard.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/olebinding.h"
#include "client/objects/win.h"
#include "platform/user/filedrop.h"
#include "platform/user/modal.h"
#include "platform/win32/user_input.h"

namespace {

CTransferData* gDragSource = nullptr;  // the transfer object of the drag this program runs
IDataObject* gDragObject = nullptr;    // its data object
// Counts running drags and view calls together: during DragAction for a drag started here it is at
// least 2, for a foreign drag at least 1.
int32_t gNesting = 0;

bool IsTextType(int32_t type) {
  return type == dtText || type == dtPCText || type == dtRTF || type == dtURL || type == dtURLName;
}

// The format a data type travels in: its clipboard format, else its private one.
UINT FormatOf(int32_t type) {
  const UINT format = FormatForType(type);
  return format != 0 ? format : PrivateFormatForType(type);
}

class CDropSource : public IDropSource {
 public:
  // Escape is tested first, so it cancels even when the button has already been released.
  HRESULT QueryContinueDrag(BOOL escapePressed, DWORD keyState) override {
    if (escapePressed) return DRAGDROP_S_CANCEL;
    if ((keyState & MK_LBUTTON) == 0) return DRAGDROP_S_DROP;
    return S_OK;
  }
};

// The program's drop target: finds the view under the mouse and hands it the phases. OLE's
// one is counted (it starts at 1 and goes with its last reference); the in-window drag
// loop's lives on its stack.
class CDropTarget : public IDropTarget {
 public:
  // A count of 0 marks the uncounted stack object; AddRef and Release then leave it alone, so no
  // Release can delete it.
  explicit CDropTarget(bool counted = false) : references_(counted ? 1 : 0) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = iid == IID_IUnknown ? this : nullptr;
    if (*out == nullptr) return E_NOINTERFACE;
    (void)AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return references_ > 0 ? ++references_ : 1; }
  ULONG Release() override {
    if (references_ == 0) return 1;
    if (--references_ > 0) return references_;
    delete this;
    return 0;
  }
  // Opens a drag over the program: the items and the allowed effects recorded here serve the later
  // phases until DragLeave or Drop.
  HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override {
    // Must come before Dispatch, which answers 0 while drop_ is null.
    drop_ = std::make_unique<CDropData>(data);
    window_ = nullptr;
    allowed_ = effect != nullptr ? *effect : 0;
    CWin* win = WindowAt(point);
    const int32_t answer = Dispatch(win, 0, DragFlags(allowed_, keyState), point);
    window_ = win;
    SetEffect(effect, answer);
    return S_OK;
  }
  HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) override {
    // A null effect keeps the effects of the previous call.
    allowed_ = effect != nullptr ? *effect : allowed_;
    const int32_t flags = DragFlags(allowed_, keyState);
    CWin* win = WindowAt(point);
    int32_t answer = 0;
    // One call sends either "over" to the same window or "leave" and then "enter" on a change of
    // window. The effect shown then comes from the new view's enter answer.
    if (win == window_) {
      answer = Dispatch(win, 1, flags, point);
    } else {
      if (window_ != nullptr && IsWindowObjectOpen(window_)) (void)Dispatch(window_, 2, flags, point);
      // The leave handler of the old view can close windows, so the new one is checked again
      // before it is stored and called.
      window_ = win != nullptr && IsWindowObjectOpen(win) ? win : nullptr;
      if (window_ != nullptr) answer = Dispatch(window_, 0, flags, point);
    }
    SetEffect(effect, answer);
    return S_OK;
  }
  HRESULT DragLeave() override {
    if (window_ != nullptr && IsWindowObjectOpen(window_)) (void)Dispatch(window_, 2, 0, POINTL{0, 0});
    window_ = nullptr;
    drop_.reset();
    return S_OK;
  }
  HRESULT Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) override {
    // Covers a drop that arrives with no DragEnter before it, or after a DragLeave.
    if (drop_ == nullptr) drop_ = std::make_unique<CDropData>(data);
    const int32_t flags = DragFlags(effect != nullptr ? *effect : allowed_, keyState);
    CWin* win = WindowAt(point);
    // A view must have seen phase 0 before phase 3, so a drop on a window other than the last one
    // first completes the leave and enter pair.
    if (win != window_) {
      if (window_ != nullptr && IsWindowObjectOpen(window_)) (void)Dispatch(window_, 2, flags, point);
      if (win != nullptr) (void)Dispatch(win, 0, flags, point);
    }
    const int32_t answer = Dispatch(win, 3, flags, point);
    window_ = nullptr;
    drop_.reset();
    // The final effect is exactly the view's answer; the widening for link-only sources in
    // SetEffect is not applied here.
    if (effect != nullptr) {
      *effect = answer == kDragCopy ? DROPEFFECT_COPY
                : answer == kDragMove ? DROPEFFECT_MOVE
                : answer == kDragLink ? DROPEFFECT_LINK
                                      : DROPEFFECT_NONE;
    }
    return S_OK;
  }

 private:
  static CWin* WindowAt(POINTL point) {
    // Climbs from the innermost window, such as a control, to the first ancestor that has a CWin;
    // null means the mouse is over none of the program's windows.
    for (HWND h = WindowFromPoint(POINT{point.x, point.y}); h != nullptr; h = GetParent(h)) {
      if (CWin* win = WinFromHandle(h)) return win;
    }
    return nullptr;
  }

  // Calls the view with the point in document coordinates: screen to client, then plus the scroll
  // origin. Client y 5 with viewRect.top 200 reaches the view as 205. Without a window or items
  // the answer is 0, which the callers turn into DROPEFFECT_NONE.
  int32_t Dispatch(CWin* win, int32_t phase, int32_t flags, POINTL point) {
    if (win == nullptr || drop_ == nullptr) return 0;
    POINT local{point.x, point.y};
    ScreenToClient(win->hwnd, &local);
    // The unscrolled point is kept because the edge test below compares it with the client
    // rectangle.
    const POINT client = local;
    local.x += win->viewRect.left;
    local.y += win->viewRect.top;
    ++gNesting;
    const int32_t answer = win->DragAction(phase, flags, local.x, local.y, drop_.get());
    --gNesting;
    // Scrolling belongs to enter and over only. DragAction may have closed the window, so it is
    // checked before its handle is used.
    if ((phase == 0 || phase == 1) && IsWindowObjectOpen(win)) {
      // Near an edge the window scrolls one line toward it.
      RECT inner{};
      GetClientRect(win->hwnd, &inner);
      // Leaves a border 10 pixels wide: in a client area 200 high, inner runs from 10 to 190, so y
      // 195 scrolls down and y 5 scrolls up.
      InflateRect(&inner, -10, -10);
      if (client.y >= inner.bottom) {
        (void)win->DoCommand(kCmdLineDown);
      } else if (client.y < inner.top) {
        (void)win->DoCommand(kCmdLineUp);
      }
      if (client.x >= inner.right) {
        (void)win->DoCommand(kCmdLineRight);
      } else if (client.x < inner.left) {
        (void)win->DoCommand(kCmdLineLeft);
      }
      // Paints the scrolled area at once instead of waiting for a paint message; the commands
      // above may have closed the window.
      if (IsWindowObjectOpen(win)) UpdateWindow(win->hwnd);
    }
    return answer;
  }

  void SetEffect(DWORD* effect, int32_t answer) const {
    if (effect == nullptr) return;
    // When the source allows only links, a copy answer reports both bits. With effects equal to
    // LINK, the test "over & effects" in InWindowDrag then leaves LINK and the drop goes ahead;
    // COPY alone would leave nothing.
    if (answer == kDragCopy) {
      *effect = allowed_ == DROPEFFECT_LINK ? (DROPEFFECT_COPY | DROPEFFECT_LINK) : DROPEFFECT_COPY;
    } else if (answer == kDragMove) {
      *effect = DROPEFFECT_MOVE;
    } else if (answer == kDragLink) {
      *effect = DROPEFFECT_LINK;
    } else {
      *effect = DROPEFFECT_NONE;
    }
  }

  // 0 for the stack object, otherwise the number of holders.
  ULONG references_;
  // Exists from DragEnter until DragLeave or Drop; views get a bare pointer to it and must not
  // keep it beyond that.
  std::unique_ptr<CDropData> drop_;
  CWin* window_ = nullptr;  // not owned; checked open before each use
  // The source's effects as last reported, used when a call brings no effect pointer.
  DWORD allowed_ = 0;
};

// Builds the same MK_ mask OLE passes, so the target's methods work alike in both loops. The high
// bit of GetKeyState means the key is down.
DWORD KeyStateNow() {
  DWORD keys = 0;
  if (GetKeyState(VK_LBUTTON) & 0x8000) keys |= MK_LBUTTON;
  if (GetKeyState(VK_SHIFT) & 0x8000) keys |= MK_SHIFT;
  if (GetKeyState(VK_CONTROL) & 0x8000) keys |= MK_CONTROL;
  if (GetKeyState(VK_MENU) & 0x8000) keys |= MK_ALT;
  return keys;
}

// The drag without OLE: the mouse is followed over the program's own windows only, whose
// views hear the phases as they would from OLE; releasing the button drops, Escape cancels.
// The effect dropped, DROPEFFECT_NONE when cancelled.
DWORD InWindowDrag(CDataObject* data, DWORD effects) {
  CDropTarget target;
  POINT start{};
  GetCursorPos(&start);
  // The target overwrites the effect it is given, so each call gets a fresh copy and effects stays
  // the full allowed set.
  DWORD effect = effects;
  (void)target.DragEnter(data, KeyStateNow(), POINTL{start.x, start.y}, &effect);
  DWORD dropped = DROPEFFECT_NONE;
  bool done = false;
  (void)vell::user::RunModalLoop([&done]() { return done; },
                                 [&](MSG& msg) {
                                   const POINTL at{msg.pt.x, msg.pt.y};
                                   if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
                                     (void)target.DragLeave();
                                     done = true;
                                   } else if (msg.message == WM_LBUTTONUP) {
                                     // Asks once more at the release point, since the last mouse
                                     // move may have been elsewhere; this answer decides between
                                     // drop and leave.
                                     DWORD over = effects;
                                     (void)target.DragOver(KeyStateNow(), at, &over);
                                     dropped = over & effects;
                                     if (dropped == DROPEFFECT_NONE) {
                                       (void)target.DragLeave();
                                     } else {
                                       (void)target.Drop(data, KeyStateNow(), at, &dropped);
                                       // Drop was handed only the agreed effect, so with copy and
                                       // move allowed and a copy answer the view sees just the
                                       // copy flag. Its final answer is masked again, so nothing
                                       // outside the allowed set is reported.
                                       dropped &= effects;
                                     }
                                     done = true;
                                   } else if (msg.message == WM_MOUSEMOVE) {
                                     DWORD over = effects;
                                     (void)target.DragOver(KeyStateNow(), at, &over);
                                   } else {
                                     // Messages the drag has no use for are reported as not
                                     // handled.
                                     return false;
                                   }
                                   return true;
                                 });
  // The loop can end without a release or Escape; the view still needs its leave phase, and drop_
  // must go.
  if (!done) (void)target.DragLeave();
  return dropped;
}

}  // namespace

// Tests availability by asking the source with a null output vector. A negative lindex, OLE's
// "all", is read as item 0.
HRESULT CDataObject::QueryGetData(const FORMATETC* format) {
  if (format == nullptr || format->dwAspect != DVASPECT_CONTENT || source_ == nullptr) return DV_E_FORMATETC;
  const int32_t type = TypeForFormat(format->cfFormat);
  if (type <= 0) return DV_E_FORMATETC;
  const int32_t item = format->lindex < 0 ? 0 : format->lindex;
  return source_->GetData(item, nullptr, type) == 0 ? S_OK : DV_E_FORMATETC;
}

HRESULT CDataObject::GetData(const FORMATETC* format, STGMEDIUM* medium) {
  // This check also covers a null format, so the lines below may dereference it.
  if (medium == nullptr || QueryGetData(format) != S_OK) return DV_E_FORMATETC;
  const int32_t type = TypeForFormat(format->cfFormat);
  std::vector<uint8_t> bytes;
  if (source_->GetData(format->lindex < 0 ? 0 : format->lindex, &bytes, type) != 0) return DV_E_FORMATETC;
  // Receivers find the end of clipboard text by its zero byte: "abc" travels as 4 bytes.
  // CDropData::GetData cuts it off again.
  if (IsTextType(type)) bytes.push_back(0);
  medium->tymed = TYMED_HGLOBAL;
  // The block passes to the caller, who frees it with ReleaseMedium.
  medium->hGlobal = GlobalAllocBytes(bytes.data(), bytes.size());
  return medium->hGlobal != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Pointer identity with the published data object tells an own drag from a foreign one. source_
// points into the CDataObject of DoDragTransfer, so it is valid only while that call runs.
CDropData::CDropData(IDataObject* data) : data_(data), source_(data != nullptr && data == gDragObject ? gDragSource : nullptr) {}

const std::vector<std::string>& CDropData::DroppedFiles() {
  if (filesRead_ || source_ != nullptr || data_ == nullptr) return files_;
  // Set before the attempt, so a drop without files is not asked again.
  filesRead_ = true;
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (data_->GetData(&format, &medium) != S_OK) return files_;
  if (const auto* p = static_cast<const uint8_t*>(GlobalLock(medium.hGlobal))) {
    files_ = vell::user::ParseDropFiles(p, GlobalSize(medium.hGlobal));
    GlobalUnlock(medium.hGlobal);
  }
  ReleaseMedium(&medium);
  return files_;
}

// A foreign drop without files counts as one item, whose formats GetData can still request.
int32_t CDropData::GetCount() {
  if (source_ != nullptr) return source_->GetCount();
  const size_t files = DroppedFiles().size();
  return files > 0 ? static_cast<int32_t>(files) : 1;
}

int32_t CDropData::GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) {
  // An own source that lacks the type does not end the search; the data object is tried next.
  if (source_ != nullptr && source_->GetData(index, out, type) == 0) return 0;
  if (data_ == nullptr) return kTransferWrongType;
  if (type == dtCFile && !DroppedFiles().empty()) {
    if (index < 0 || static_cast<size_t>(index) >= files_.size()) return kTransferWrongType;
    // The path is given as bare bytes without a terminating zero.
    if (out != nullptr) out->assign(files_[static_cast<size_t>(index)].begin(), files_[static_cast<size_t>(index)].end());
    return 0;
  }
  // Item 0 is requested as -1, the usual lindex for whole content; later items pass their own
  // index.
  FORMATETC format{FormatOf(type), nullptr, DVASPECT_CONTENT, index >= 1 ? index : -1, TYMED_HGLOBAL};
  // A null output asks only whether the type is there, without fetching it.
  if (out == nullptr) return data_->QueryGetData(&format) == S_OK ? 0 : kTransferWrongType;
  STGMEDIUM medium{};
  if (data_->GetData(&format, &medium) != S_OK) return kTransferWrongType;
  // GlobalSize can exceed the size that was asked for. Text is therefore cut at its first zero
  // below, while other types keep the whole block.
  const SIZE_T size = GlobalSize(medium.hGlobal);
  const auto* p = static_cast<const uint8_t*>(GlobalLock(medium.hGlobal));
  if (p == nullptr) {
    ReleaseMedium(&medium);
    return kTransferWrongType;
  }
  size_t n = size;
  if (IsTextType(type)) {
    const void* zero = memchr(p, 0, size);
    if (zero != nullptr) n = size_t(static_cast<const uint8_t*>(zero) - p);
  }
  out->assign(p, p + n);
  GlobalUnlock(medium.hGlobal);
  ReleaseMedium(&medium);
  return 0;
}

int32_t CDropData::GetItemInfo(int32_t index, TransferItemInfo* out) {
  if (out != nullptr) *out = TransferItemInfo{0, 0, 0, 0, 0};
  return source_ != nullptr ? source_->GetItemInfo(index, out) : kTransferWrongType;
}

// Ownership moves to the local CDataObject once the null checks pass, so the transfer object is
// gone when this returns, whatever the outcome.
int32_t DoDragTransfer(std::unique_ptr<CTransferData>* object, int32_t allowed) {
  if (object == nullptr || *object == nullptr) return kDragFailed;
  CDataObject data(std::move(*object));
  CDropSource source;
  DWORD effects = 0;
  if (allowed & kDragAllowMove) effects |= DROPEFFECT_MOVE;
  if (allowed & kDragAllowCopy) effects |= DROPEFFECT_COPY;
  if (allowed & kDragAllowLink) effects |= DROPEFFECT_LINK;
  // Saved so that a drag started while another runs gives the outer one its pointers back.
  CTransferData* previousSource = gDragSource;
  IDataObject* previousObject = gDragObject;
  gDragSource = data.Source();
  gDragObject = &data;
  ++gNesting;
  DWORD effect = DROPEFFECT_NONE;
  // OLE's code for a finished drag, so the path without OLE passes the failure test below with
  // effect as its only result.
  HRESULT result = DRAGDROP_S_DROP;
  if (gOle.pDoDragDrop != nullptr) {
    result = gOle.pDoDragDrop(&data, &source, effects, &effect);
  } else {
    effect = InWindowDrag(&data, effects);
  }
  --gNesting;
  gDragSource = previousSource;
  gDragObject = previousObject;
  if (result != DRAGDROP_S_DROP && result != DRAGDROP_S_CANCEL) return kDragFailed;
  if (effect & DROPEFFECT_COPY) return kDragCopy;
  if (effect & DROPEFFECT_MOVE) return kDragMove;
  if (effect & DROPEFFECT_LINK) return kDragLink;
  return kDragNone;
}

CTransferData* CurrentDragSource() { return gDragSource; }
int32_t DragNesting() { return gNesting; }

// Starts with one reference that belongs to the caller; its last Release deletes it.
IDropTarget* NewDropTarget() { return new (std::nothrow) CDropTarget(true); }

void RegisterDropWindow(HWND hwnd) {
  if (gOle.pRegisterDragDrop != nullptr && gDropTarget != nullptr) (void)gOle.pRegisterDragDrop(hwnd, gDropTarget);
}
void RevokeDropWindow(HWND hwnd) {
  if (gOle.pRevokeDragDrop != nullptr) (void)gOle.pRevokeDragDrop(hwnd);
}

// The bits need translating one by one: DROPEFFECT_COPY is 1 but kDragAllowCopy is 2, and move is
// the reverse. Copy and move with Ctrl held give 1 + 2 + 0x0800 = 0x0803.
int32_t DragFlags(DWORD effects, DWORD keyState) {
  int32_t flags = 0;
  if (effects & DROPEFFECT_MOVE) flags |= kDragAllowMove;
  if (effects & DROPEFFECT_COPY) flags |= kDragAllowCopy;
  if (effects & DROPEFFECT_LINK) flags |= kDragAllowLink;
  if (keyState & MK_SHIFT) flags |= kDragShift;
  if (keyState & MK_CONTROL) flags |= kDragCtrl;
  if (keyState & MK_ALT) flags |= kDragAlt;
  return flags;
}

int32_t FlagsToViewKind(int32_t flags) {
  if ((flags & kDragAllowMove) == 0) {
    if (flags & kDragAllowCopy) return kDragCopy;
    return (flags & kDragAllowLink) ? kDragLink : kDragNone;
  }
  // Ctrl is tested before Shift, so with both held and everything allowed the result is a copy. A
  // key whose action is not allowed is ignored and the move stands.
  if ((flags & kDragCtrl) && (flags & kDragAllowCopy)) return kDragCopy;
  if ((flags & kDragShift) && (flags & kDragAllowLink)) return kDragLink;
  return kDragMove;
}
