/*
 * Shows typed content in a pane, a static child window or a document window of its own, and gives
 * it out by clipboard or drag. The two content views draw and measure through FrameOf, which
 * prepares the content and puts its frame at the origin. RenderDIB draws the same content off
 * screen, and its bytes serve both the Copy command and the drag item. OpenContentWindow chooses
 * between a picture pane and a CContentView, makes a window to fit, and shows it once the pane is
 * inside.
 */
#include "client/windows/contentview.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/graphics/clipboard.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/dragdrop.h"
#include "client/graphics/offscreen.h"
#include "client/graphics/picturepane.h"
#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "client/objects/mouse.h"
#include "runtime/klmemory.h"
#include "runtime/klmenu.h"

namespace {

// The content's frame at (0, 0), prepared first: false without one.
bool FrameOf(CTypedContent* content, RECT* frame) {
  *frame = RECT{};
  // Prepare has to succeed before the drawable is asked for its frame.
  if (content == nullptr || content->Prepare() != 0 || content->Drawable() == nullptr) return false;
  if (!content->Drawable()->GetFrame(frame)) return false;
  // A frame of (10, 20, 110, 70) becomes (0, 0, 100, 50); one without width or height counts as no
  // content.
  OffsetRect(frame, -frame->left, -frame->top);
  return frame->right > 0 && frame->bottom > 0;
}

void DrawContent(CTypedContent* content, const RECT& area) {
  // The area is erased first, so content that cannot be prepared leaves a blank background.
  PortSysColor(kPortColorWindow, 1);
  PortEraseRect(&area);
  RECT frame{};
  if (FrameOf(content, &frame)) content->Drawable()->Draw(frame);
}

// What the content draws, as DIB file data: false when it cannot be drawn.
bool RenderDIB(CTypedContent* content, std::vector<uint8_t>* out) {
  RECT frame{};
  if (!FrameOf(content, &frame)) return false;
  COffscreenBitmap image;
  if (image.Create(frame) != 0) return false;
  image.BeginDraw();
  content->Drawable()->Draw(frame);
  image.EndDraw();
  KLHandle dib = 0;
  if (image.GetDIBData(&dib) != 0) return false;
  {
    // The lock ends with this block, before the handle is disposed of.
    KLHandleLock lock(dib);
    if (lock) out->assign(lock.bytes(), lock.bytes() + lock.size());
  }
  KLDispose(&dib);
  // Callers pass an empty vector, so bytes in it mean that the lock and the copy succeeded.
  return !out->empty();
}

}  // namespace

bool CContentExportItem::Capture(CTypedContent* content) {
  if (!FrameOf(content, &frame)) return false;
  own.clear();
  ownType = 0;
  int32_t type = 0;
  // The content's own bytes are offered only when its type maps to a transfer data type; otherwise
  // the drawn bitmap stands alone.
  if (content->data != 0 && OSTypeToDataType(content->dataType, &type) && type != dtNull) {
    KLHandleLock lock(content->data);
    if (lock) {
      own.assign(lock.bytes(), lock.bytes() + lock.size());
      ownType = type;
    }
  }
  bitmap.clear();
  (void)RenderDIB(content, &bitmap);
  return !own.empty() || !bitmap.empty();
}

int32_t CContentExportItem::GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) {
  if (index != 0) return kTransferNoItem;
  const std::vector<uint8_t>* bytes = nullptr;
  // The content's own bytes come first: content that is itself dtMSWDIB is given as it arrived,
  // not as redrawn.
  if (type == ownType && ownType != 0) bytes = &own;
  if (type == dtMSWDIB && bytes == nullptr) bytes = &bitmap;
  if (bytes == nullptr) return kTransferWrongType;
  if (bytes->empty()) return kTransferNoMemory;
  // A null `out` only asks whether the type can be had.
  if (out != nullptr) *out = *bytes;
  return 0;
}

// The frame is given relative to the grab point: 100 by 50 content grabbed at (30, 10) yields
// (-30, -10, 70, 40).
int32_t CContentExportItem::GetItemInfo(int32_t index, TransferItemInfo* out) {
  if (index != 0) return kTransferNoItem;
  *out = TransferItemInfo{frame.left - grab.x, frame.top - grab.y, frame.right - grab.x, frame.bottom - grab.y,
                          ownType != 0 ? ownType : dtMSWDIB};
  return 0;
}

int32_t CContentView::LoadContent(const void* bytes, uint32_t length, KLOSType dataType, const unsigned char* name) {
  // Loaded into a new holder, so a failed load leaves the present content in place.
  auto fresh = std::make_unique<CTypedContent>();
  if (fresh->AttachBytes(bytes, length, dataType, name) != 0) return -1;
  content = std::move(fresh);
  InvalidateAll();
  AdjustScrollBars();
  return 0;
}

int32_t CContentView::GetContentFrame(RECT* frame) { return FrameOf(content.get(), frame) ? 1 : 0; }

void CContentView::GetContentBounds(RECT* rect) {
  if (!GetContentFrame(rect)) *rect = RECT{};
}

void CContentView::Draw(const RECT& area) { DrawContent(content.get(), area); }

int32_t CContentView::DoCommand(int32_t command) {
  if (command != kCmdCopyContent) return CPane::DoCommand(command);
  // Drawn off screen, then given to the clipboard as DIB file data.
  std::vector<uint8_t> bytes;
  // The command counts as taken even when nothing can be drawn, and the clipboard is then left as
  // it was.
  if (!RenderDIB(content.get(), &bytes)) return 1;
  std::unique_ptr<CTransferData> clip = std::make_unique<CClipData>(&bytes, dtMSWDIB);
  (void)SetClipboardObject(&clip);
  return 1;
}

void CContentView::UpdateMenus() {
  RECT frame{};
  if (gMenuBar != nullptr && GetContentFrame(&frame)) (void)gMenuBar->EnableItem(kCmdCopyContent);
  CPane::UpdateMenus();
}

void CContentView::Click(POINT local) {
  RECT frame{};
  if (!GetContentFrame(&frame) || !PtInRect(&frame, local)) return;
  // A press without movement starts no drag.
  if (WaitMouseMoved()) (void)DragContentOut(local);
}

int32_t CContentView::DragContentOut(POINT local) {
  auto item = std::make_unique<CContentExportItem>();
  if (content == nullptr || !item->Capture(content.get())) return 0;
  // Set before the transfer starts, since GetItemInfo measures the frame from it.
  item->grab = local;
  std::unique_ptr<CTransferData> object(item.release());
  return DoDragTransfer(&object, kDragAllowCopy);
}

int32_t CStaticContentView::Init(std::unique_ptr<CTypedContent> holder, CWin* parentWin, int32_t view, POINT at) {
  // The holder is taken over at once, and both failure returns drop it, so the view keeps no
  // content without a window.
  content = std::move(holder);
  RECT frame{};
  if (!FrameOf(content.get(), &frame)) {
    content.reset();
    return -1;
  }
  // FrameOf leaves the frame at the origin, so this offset alone places it at `at` in the parent.
  OffsetRect(&frame, at.x, at.y);
  mdiChild = 0;
  if (CreateWithAttrs(&frame, view, kFrameChild, parentWin, parentWin, 0) != 0) {
    content.reset();
    return -1;
  }
  windowFrameAttrs = 0;
  ShowWindow(hwnd, SW_SHOW);
  return 0;
}

void CStaticContentView::Draw(const RECT& area) { DrawContent(content.get(), area); }

namespace {
// The view number the content windows keep their placement under, and their first frame.
constexpr int32_t kViewContentWindow = 1330;
// A document window among the others, so that the menu bar's commands reach its pane.
constexpr int32_t kContentWindowFrame =
    kFrameDocument | kFrameCaption | kFrameResizable | kFrameBorder | kFrameSysMenu | kFrameMinMax;
constexpr int32_t kContentWindowMax = 600;
}  // namespace

namespace {

// The bytes as a picture pane when they are a QuickDraw picture (with or without a file's
// header), else null.
CPicturePane* PicturePaneFor(const void* bytes, uint32_t length, KLOSType dataType) {
  if (dataType != kPictFileType || bytes == nullptr) return nullptr;
  const auto* data = static_cast<const uint8_t*>(bytes);
  const uint8_t* picture = nullptr;
  uint32_t pictureLength = 0;
  // The bytes are tried as type 0 first and as kPictFileType second; only when both fail is there
  // no picture pane.
  if (PictureFromData(data, length, 0, &picture, &pictureLength) != 0 &&
      PictureFromData(data, length, kPictFileType, &picture, &pictureLength) != 0)
    return nullptr;
  KLHandle handle = KLNewHandle(pictureLength);
  {
    KLHandleLock lock(handle);
    if (!lock) {
      KLDispose(&handle);
      return nullptr;
    }
    memcpy(lock.bytes(), picture, pictureLength);
  }
  auto* pane = new CPicturePane;
  // After success the handle is left to the pane; after failure both are disposed of below.
  if (pane != nullptr && pane->SetPicture(&handle) == 0) return pane;
  KLDispose(&handle);
  if (pane != nullptr) CPropertyRoot::Dispose(pane);
  return nullptr;
}

}  // namespace

int32_t OpenContentWindow(const void* bytes, uint32_t length, KLOSType dataType, const unsigned char* title) {
  // A picture shows in a picture pane (which saves it as a picture file), anything else the
  // image layer prepares in a content view.
  CPane* pane = PicturePaneFor(bytes, length, dataType);
  RECT content{};
  if (pane != nullptr) {
    content = static_cast<CPicturePane*>(pane)->frame();
  } else {
    auto* view = new CContentView;  // zero-filled; null when memory is short
    if (view == nullptr) return -1;
    if (view->LoadContent(bytes, length, dataType, title) != 0) {
      CPropertyRoot::Dispose(view);
      return -1;
    }
    (void)view->GetContentFrame(&content);
    pane = view;
  }
  // The width is held to 80-600 and the height to 40-600: content of 1000 by 20 gives a client
  // area of 600 by 40.
  const int32_t width = std::clamp<int32_t>(content.right - content.left, 80, kContentWindowMax);
  const int32_t height = std::clamp<int32_t>(content.bottom - content.top, 40, kContentWindowMax);
  auto* window = new CWind;
  if (window == nullptr) {
    CPropertyRoot::Dispose(pane);
    return -1;
  }
  RECT frame{100, 100, 100 + width, 100 + height};
  if (window->Create(kContentWindowFrame, &frame, gApplication, kViewContentWindow, 0) != 0) {
    // The window does not hold the pane until CreatePane succeeds, so each failure up to then has
    // to dispose of it separately.
    CPropertyRoot::Dispose(pane);
    CPropertyRoot::Dispose(window);
    return -1;
  }
  // The title carries its length in its first byte, so it is copied into a string to gain the
  // terminator SetWindowTextA needs.
  if (title != nullptr) SetWindowTextA(window->hwnd, std::string(reinterpret_cast<const char*>(title + 1), title[0]).c_str());
  // The client area holds the content at its own size.
  RECT outer{}, inner{};
  // Outer less inner size is what the frame takes: for content 300 wide, an outer width of 300 and
  // an inner width of 284 give 316, which leaves 300 inside.
  GetWindowRect(window->hwnd, &outer);
  GetClientRect(window->hwnd, &inner);
  (void)SetWindowPos(window->hwnd, nullptr, 0, 0, width + (outer.right - outer.left) - inner.right,
                     height + (outer.bottom - outer.top) - inner.bottom, SWP_NOMOVE | SWP_NOZORDER);
  RECT area{};
  // Read again after the resize, so that the pane fills the new client area.
  GetClientRect(window->hwnd, &area);
  if (pane->CreatePane(kViewContentWindow, area, window, window) != 0) {
    CPropertyRoot::Dispose(pane);
    window->Close();
    return -1;
  }
  pane->SetSizing(1, 1);
  ShowWindow(pane->hwnd, SW_SHOW);
  pane->AdjustScrollBars();
  // Made hidden: shown once its pane is in it.
  window->Show();
  window->Select();
  // The pane takes the window's commands (Copy, Save As).
  (void)pane->CanBeTarget();
  return 0;
}
