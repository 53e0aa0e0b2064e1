#include "client/windows/contentview.h"

#include <vector>

#include "client/graphics/clipboard.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/offscreen.h"
#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "runtime/klmemory.h"
#include "runtime/klmenu.h"

namespace {

// The content's frame at (0, 0), prepared first: false without one.
bool FrameOf(CTypedContent* content, RECT* frame) {
  *frame = RECT{};
  if (content == nullptr || content->Prepare() != 0 || content->Drawable() == nullptr) return false;
  if (!content->Drawable()->GetFrame(frame)) return false;
  OffsetRect(frame, -frame->left, -frame->top);
  return frame->right > 0 && frame->bottom > 0;
}

void DrawContent(CTypedContent* content, const RECT& area) {
  PortSysColor(kPortColorWindow, 1);
  PortEraseRect(&area);
  RECT frame{};
  if (FrameOf(content, &frame)) content->Drawable()->Draw(frame);
}

}  // namespace

int32_t CContentView::LoadContent(const void* bytes, uint32_t length, KLOSType dataType, const unsigned char* name) {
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
  RECT frame{};
  if (!GetContentFrame(&frame)) return 1;
  // Drawn off screen, then given to the clipboard as DIB file data.
  COffscreenBitmap image;
  if (image.Create(frame) != 0) return 1;
  image.BeginDraw();
  content->Drawable()->Draw(frame);
  image.EndDraw();
  KLHandle dib = 0;
  if (image.GetDIBData(&dib) != 0) return 1;
  std::vector<uint8_t> bytes;
  {
    KLHandleLock lock(dib);
    if (lock) bytes.assign(lock.bytes(), lock.bytes() + lock.size());
  }
  KLDispose(&dib);
  std::unique_ptr<CTransferData> clip = std::make_unique<CClipData>(&bytes, dtMSWDIB);
  (void)SetClipboardObject(&clip);
  return 1;
}

void CContentView::UpdateMenus() {
  RECT frame{};
  if (gMenuBar != nullptr && GetContentFrame(&frame)) (void)gMenuBar->EnableItem(kCmdCopyContent);
  CPane::UpdateMenus();
}

int32_t CStaticContentView::Init(std::unique_ptr<CTypedContent> holder, CWin* parentWin, int32_t view, POINT at) {
  content = std::move(holder);
  RECT frame{};
  if (!FrameOf(content.get(), &frame)) {
    content.reset();
    return -1;
  }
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
