// The folder pane's background picture: the named picture loaded (or asked of the server
// once), and the erase that tiles it behind the rows and icons.
#include <algorithm>

#include "client/graphics/pictrender.h"
#include "client/listwin/folderpane.h"
#include "client/listwin/messagelistwin.h"
#include "client/objects/drawport.h"
#include "platform/win32/gdi.h"
#include "runtime/klmemory.h"

namespace {

// How often a picture asked of the server is looked for until it comes (ticks).
constexpr uint32_t kBackgroundRetryTicks = 60;

// Copies the picture's bitmap unscaled onto the port at a point.
void Blit(HDC port, HDC source, const RECT& frame, int32_t x, int32_t y) {
  BitBlt(port, x, y, frame.right, frame.bottom, source, 0, 0, SRCCOPY);
}

}  // namespace

void CMessageListTable::ReleaseBackground() { background.reset(); }

void CMessageListTable::LoadBackground() {
  backgroundStale = false;
  ReleaseBackground();
  if (!(flPaneAttrs & kFLNamedBackground) || hBackgroundName == 0) return;
  if (owner != nullptr && owner->objectType == kObjTypeSearchResults) return;
  unsigned char name[256] = {};
  {
    KLHandleLock lock(hBackgroundName);
    if (!lock || lock.size() == 0) return;
    // The text may or may not carry its terminating NUL.
    const size_t n = std::min<size_t>(std::find(lock.bytes(), lock.bytes() + lock.size(), 0) - lock.bytes(), 255);
    name[0] = static_cast<unsigned char>(n);
    std::copy(lock.bytes(), lock.bytes() + n, name + 1);
  }
  if (name[0] == 0) return;
  auto picture = std::make_unique<COffscreenPicture>();
  if (picture->LoadFromNamedResource(name) == 0) {
    background = std::move(picture);
    return;
  }
  if (!backgroundRequested && owner != nullptr) owner->hooks()->AskForBackground(name);
  backgroundRequested = true;
  backgroundRetry = GetTickCount() / 16 + kBackgroundRetryTicks;
}

void CMessageListTable::EraseRect(const RECT& rect) {
  RECT frame{};
  if (background == nullptr || !background->GetFrame(&frame) || frame.right <= 0 || frame.bottom <= 0) {
    CSatPane::EraseRect(rect);
    return;
  }
  HDC port = PortGetDC();
  HDC source = port != nullptr ? CreateCompatibleDC(port) : nullptr;
  if (source == nullptr) {
    CSatPane::EraseRect(rect);
    return;
  }
  HGDIOBJ old = SelectObject(source, background->bitmap());
  const int saved = SaveDC(port);
  (void)IntersectClipRect(port, rect.left, rect.top, rect.right, rect.bottom);
  const int32_t w = frame.right, h = frame.bottom;
  if (flPaneAttrs & kFLBackgroundWhole) {
    // Drawn once at the origin; the rest of the pane is erased plainly.
    CSatPane::EraseRect(rect);
    if (rect.left < w && rect.top < h) Blit(port, source, frame, 0, 0);
  } else {
    // Tiles from the content's origin, so that they scroll with the rows.
    auto down = [](int32_t x, int32_t step) { return x >= 0 ? x / step * step : -((-x + step - 1) / step) * step; };
    for (int32_t y = down(rect.top, h); y < rect.bottom; y += h)
      for (int32_t x = down(rect.left, w); x < rect.right; x += w) Blit(port, source, frame, x, y);
  }
  RestoreDC(port, saved);
  SelectObject(source, old);
  DeleteDC(source);
}
