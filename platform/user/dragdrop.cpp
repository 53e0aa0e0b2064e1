// The drag loop and the drop-target registrations (platform/win32/ole.h).
#include <cstring>
#include <map>

#include "platform/user/input.h"
#include "platform/user/modal.h"
#include "platform/win32/ole.h"
#include "platform/win32/user_input.h"

namespace {

std::map<HWND, IDropTarget*>& Targets() {
  static std::map<HWND, IDropTarget*> targets;
  return targets;
}

HWND TargetWindowAt(POINT screen, IDropTarget** target) {
  *target = nullptr;
  for (HWND h = WindowFromPoint(screen); h != nullptr; h = GetParent(h)) {
    auto it = Targets().find(h);
    if (it != Targets().end() && IsWindow(h)) {
      *target = it->second;
      return h;
    }
  }
  return nullptr;
}

DWORD KeyStateNow() {
  DWORD keys = 0;
  if (GetKeyState(VK_LBUTTON) & 0x8000) keys |= MK_LBUTTON;
  if (GetKeyState(VK_RBUTTON) & 0x8000) keys |= MK_RBUTTON;
  if (GetKeyState(VK_SHIFT) & 0x8000) keys |= MK_SHIFT;
  if (GetKeyState(VK_CONTROL) & 0x8000) keys |= MK_CONTROL;
  if (GetKeyState(VK_MENU) & 0x8000) keys |= MK_ALT;
  return keys;
}

bool IsDragInput(UINT message) {
  return message == WM_MOUSEMOVE || message == WM_LBUTTONUP || message == WM_RBUTTONUP || message == WM_KEYDOWN ||
         message == WM_KEYUP || message == WM_SYSKEYDOWN || message == WM_SYSKEYUP || message == WM_LBUTTONDOWN ||
         message == WM_RBUTTONDOWN || message == WM_NCMOUSEMOVE;
}

}  // namespace

namespace vell::user {
void ResetDragDropForTests() { Targets().clear(); }
HWND DropTargetAt(POINT screen, IDropTarget** target) { return TargetWindowAt(screen, target); }
}  // namespace vell::user

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target) {
  if (!IsWindow(hwnd)) return DRAGDROP_E_INVALIDHWND;
  if (target == nullptr) return E_INVALIDARG;
  auto& targets = Targets();
  for (auto it = targets.begin(); it != targets.end();) {  // forget windows that went
    it = IsWindow(it->first) ? std::next(it) : targets.erase(it);
  }
  if (targets.count(hwnd) != 0) return DRAGDROP_E_ALREADYREGISTERED;
  targets[hwnd] = target;
  return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd) {
  return Targets().erase(hwnd) != 0 ? S_OK : DRAGDROP_E_NOTREGISTERED;
}

HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect) {
  vell::user::ModalLoopScope modal;
  if (data == nullptr || source == nullptr || effect == nullptr) return E_INVALIDARG;
  *effect = DROPEFFECT_NONE;
  HWND current = nullptr;
  IDropTarget* target = nullptr;
  DWORD chosen = DROPEFFECT_NONE;
  auto leave = [&]() {
    if (target != nullptr && IsWindow(current)) (void)target->DragLeave();
    current = nullptr;
    target = nullptr;
    chosen = DROPEFFECT_NONE;
  };
  auto track = [&](POINT screen, DWORD keys) {
    IDropTarget* now = nullptr;
    HWND window = TargetWindowAt(screen, &now);
    const POINTL at{screen.x, screen.y};
    if (window != current) {
      leave();
      if (window != nullptr) {
        current = window;
        target = now;
        chosen = okEffects;
        (void)target->DragEnter(data, keys, at, &chosen);
      }
    } else if (target != nullptr) {
      chosen = okEffects;
      (void)target->DragOver(keys, at, &chosen);
    }
    chosen &= okEffects;
    (void)source->GiveFeedback(chosen);
  };
  POINT start{};
  GetCursorPos(&start);
  track(start, KeyStateNow());
  MSG msg{};
  for (;;) {
    if (GetMessageA(&msg, nullptr, 0, 0) <= 0) {
      leave();
      PostQuitMessage(static_cast<int>(msg.wParam));
      return DRAGDROP_S_CANCEL;
    }
    if (!IsDragInput(msg.message)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      continue;
    }
    const bool escape = (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) ? TRUE : FALSE;
    const DWORD keys = KeyStateNow();
    const HRESULT go = source->QueryContinueDrag(escape, keys);
    // Where the mouse was when the message was made (later input may be queued already).
    const POINT screen = msg.pt;
    if (go == DRAGDROP_S_CANCEL) {
      leave();
      return DRAGDROP_S_CANCEL;
    }
    if (go == DRAGDROP_S_DROP) {
      track(screen, keys);
      if (target == nullptr || chosen == DROPEFFECT_NONE) {
        leave();
        return DRAGDROP_S_CANCEL;
      }
      DWORD dropped = chosen;
      (void)target->Drop(data, keys, POINTL{screen.x, screen.y}, &dropped);
      *effect = dropped & okEffects;
      return DRAGDROP_S_DROP;
    }
    track(screen, keys);
  }
}

HGLOBAL GlobalAllocBytes(const void* bytes, SIZE_T size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size > 0 ? size : 1);
  if (block == nullptr) return nullptr;
  if (size > 0) {
    void* p = GlobalLock(block);
    if (p == nullptr) {
      GlobalFree(block);
      return nullptr;
    }
    memcpy(p, bytes, size);
    GlobalUnlock(block);
  }
  return block;
}

void ReleaseStgMedium(STGMEDIUM* medium) {
  if (medium == nullptr) return;
  if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal != nullptr) GlobalFree(medium->hGlobal);
  medium->hGlobal = nullptr;
  medium->tymed = 0;
}
