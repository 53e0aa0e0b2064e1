// The library programs load as "OLE32.DLL": the apartment of the thread that initialises it,
// the drop targets of windows and the drag loop, the class objects of the process, the task
// allocator and the clipboard reader. It draws its windows, messages, global memory and
// clipboard from the program that loaded it (which exports its symbols); that program does
// not link this library.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/user/filedrop.h"
#include "platform/user/modal.h"
#include "platform/win32/ole.h"
#include "platform/win32/user_input.h"

#define VELL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The build version programs check: 23.700.
constexpr DWORD kBuildMajor = 23, kBuildMinor = 700;

// The threads that initialised OLE. Kept in the module's own table rather than in thread-local
// storage: this library is loaded and unloaded at run time, and a thread-local variable of an
// unloaded module leaves a stale slot in every thread's storage that leak checkers trip over.
std::set<std::thread::id>& InitializedThreads() {
  static std::set<std::thread::id> threads;
  return threads;
}
std::mutex& ThreadsLock() {
  static std::mutex mu;
  return mu;
}
bool Initialized() {
  std::lock_guard<std::mutex> lock(ThreadsLock());
  return InitializedThreads().count(std::this_thread::get_id()) != 0;
}
// Marks this thread (un)initialised: whether that changed anything.
bool MarkInitialized(bool on) {
  std::lock_guard<std::mutex> lock(ThreadsLock());
  const std::thread::id self = std::this_thread::get_id();
  return on ? InitializedThreads().insert(self).second : InitializedThreads().erase(self) != 0;
}

std::mutex& Lock() {
  static std::mutex mu;
  return mu;
}

// Plain statics: they go with the library when a program frees it.
std::map<HWND, IDropTarget*>& Targets() {
  static std::map<HWND, IDropTarget*> targets;
  return targets;
}

struct ClassEntry {
  CLSID clsid;
  IUnknown* object;
  DWORD context;
};
std::map<DWORD, ClassEntry>& Classes() {
  static std::map<DWORD, ClassEntry> classes;
  return classes;
}
DWORD gNextCookie = 1;

// The window under the screen point with a registered target (it or its nearest ancestor).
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

class CTaskAllocator : public IMalloc {
 public:
  void* Alloc(SIZE_T size) override { return std::malloc(size > 0 ? size : 1); }
  void Free(void* block) override { std::free(block); }
};

// What the clipboard holds, read when asked.
class CClipboardData : public IDataObject {
 public:
  HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) override {
    if (format == nullptr || medium == nullptr || format->dwAspect != DVASPECT_CONTENT) return DV_E_FORMATETC;
    if (!OpenClipboard(nullptr)) return CLIPBRD_E_CANT_OPEN;
    HRESULT result = DV_E_FORMATETC;
    if (HANDLE held = GetClipboardData(format->cfFormat)) {
      const void* bytes = GlobalLock(held);
      HGLOBAL copy = bytes != nullptr ? GlobalAllocBytes(bytes, GlobalSize(held)) : nullptr;
      if (bytes != nullptr) GlobalUnlock(held);
      if (copy != nullptr) {
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = copy;
        result = S_OK;
      } else {
        result = E_OUTOFMEMORY;
      }
    }
    (void)CloseClipboard();
    return result;
  }
  HRESULT QueryGetData(const FORMATETC* format) override {
    if (format == nullptr || format->dwAspect != DVASPECT_CONTENT) return DV_E_FORMATETC;
    return IsClipboardFormatAvailable(format->cfFormat) ? S_OK : DV_E_FORMATETC;
  }
};

}  // namespace

VELL_EXPORT HRESULT OleInitialize(void* /*reserved*/) {
  if (!MarkInitialized(true)) return S_FALSE;
  vell::user::SetForeignDropFinder(&TargetWindowAt);
  return S_OK;
}

VELL_EXPORT void OleUninitialize() {
  if (!MarkInitialized(false)) return;
  vell::user::SetForeignDropFinder(nullptr);
  std::lock_guard<std::mutex> lock(Lock());
  Targets().clear();
}

VELL_EXPORT void ReleaseStgMedium(STGMEDIUM* medium) {
  if (medium == nullptr) return;
  if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal != nullptr) GlobalFree(medium->hGlobal);
  medium->hGlobal = nullptr;
  medium->tymed = 0;
}

VELL_EXPORT HRESULT CoLockObjectExternal(IUnknown* object, BOOL lock, BOOL /*lastUnlockReleases*/) {
  if (object == nullptr) return E_INVALIDARG;
  if (lock) {
    (void)object->AddRef();
  } else {
    (void)object->Release();
  }
  return S_OK;
}

VELL_EXPORT HRESULT CoGetMalloc(DWORD /*context*/, IMalloc** out) {
  static CTaskAllocator allocator;
  if (out == nullptr) return E_INVALIDARG;
  *out = &allocator;
  return S_OK;
}

VELL_EXPORT HRESULT RegisterDragDrop(HWND hwnd, IDropTarget* target) {
  if (!Initialized()) return CO_E_NOTINITIALIZED;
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

VELL_EXPORT HRESULT RevokeDragDrop(HWND hwnd) {
  return Targets().erase(hwnd) != 0 ? S_OK : DRAGDROP_E_NOTREGISTERED;
}

VELL_EXPORT HRESULT DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect) {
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

VELL_EXPORT HRESULT OleGetClipboard(IDataObject** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = new CClipboardData;
  return S_OK;
}

VELL_EXPORT HRESULT OleSetClipboard(IDataObject* /*data*/) { return E_NOTIMPL; }
VELL_EXPORT HRESULT OleFlushClipboard() { return S_OK; }
VELL_EXPORT DWORD OleBuildVersion() { return (kBuildMajor << 16) | kBuildMinor; }

VELL_EXPORT HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD /*flags*/,
                                          DWORD* cookie) {
  if (object == nullptr || cookie == nullptr) return E_INVALIDARG;
  if (!Initialized()) return CO_E_NOTINITIALIZED;
  std::lock_guard<std::mutex> lock(Lock());
  (void)object->AddRef();
  *cookie = gNextCookie++;
  Classes()[*cookie] = ClassEntry{clsid, object, context};
  return S_OK;
}

VELL_EXPORT HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(Lock());
    auto it = Classes().find(cookie);
    if (it == Classes().end()) return CO_E_OBJNOTREG;
    object = it->second.object;
    Classes().erase(it);
  }
  (void)object->Release();
  return S_OK;
}

VELL_EXPORT HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* /*server*/, REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  IUnknown* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(Lock());
    for (const auto& [cookie, entry] : Classes()) {
      if (entry.clsid == clsid && (entry.context & context) != 0) {
        object = entry.object;
        break;
      }
    }
  }
  if (object == nullptr) return REGDB_E_CLASSNOTREG;
  return object->QueryInterface(iid, out);
}
