// Window classes.
#include <algorithm>
#include <cstring>

#include "platform/user/wm.h"
#include "platform/win32/kernel.h"

namespace vell::user {
namespace {

// Tells whether a class answers to `name`, which is either an atom carried in the low 16 bits of
// the pointer or a text. The atom test has to come first, because such a pointer must not be read
// as a string. Texts compare without regard to ASCII case, so "BUTTON" finds "Button".
bool Matches(const WindowClass& c, LPCSTR name) {
  if (IS_INTRESOURCE(name)) return c.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
  return LowerAscii(c.name) == LowerAscii(name);
}

// Checks the request and adds the class record; the caller must hold the lock. The result only
// says success (1) or failure (0), and until Register stores the real atom the record's atom stays
// 0.
ATOM RegisterCore(const WNDCLASSEXA& wc) {
  // The atom form is ruled out before strlen reads the name. A name of 255 characters still
  // passes, 256 does not, and each kind of extra bytes may be 0 to 40960.
  if (!wc.lpfnWndProc || !wc.lpszClassName || IS_INTRESOURCE(wc.lpszClassName) || !*wc.lpszClassName ||
      std::strlen(wc.lpszClassName) > 255 || wc.cbClsExtra < 0 || wc.cbWndExtra < 0 || wc.cbClsExtra > 40960 ||
      wc.cbWndExtra > 40960) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Only the same name under the same instance is a duplicate; another instance may register the
  // name for itself.
  if (FindClassLocked(wc.lpszClassName, wc.hInstance, /*exact_instance=*/true)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name = wc.lpszClassName;
  c->style = wc.style;
  c->proc = wc.lpfnWndProc;
  c->cls_extra = wc.cbClsExtra;
  c->wnd_extra = wc.cbWndExtra;
  c->instance = wc.hInstance;
  c->icon = wc.hIcon;
  c->icon_small = wc.hIconSm;
  c->cursor = wc.hCursor;
  c->background = wc.hbrBackground;
  // A menu name given as text is copied, so the caller's buffer may go away afterwards; an integer
  // resource is kept as the bare pointer value. Readers tell the two apart by whether menu_text is
  // empty.
  if (wc.lpszMenuName && !IS_INTRESOURCE(wc.lpszMenuName)) {
    c->menu_text = wc.lpszMenuName;
    c->menu_name = nullptr;
  } else {
    c->menu_name = wc.lpszMenuName;
  }
  c->global = (wc.style & CS_GLOBALCLASS) != 0;
  c->extra.assign(static_cast<size_t>(wc.cbClsExtra), 0);
  S().classes.push_back(c);
  return 1;  // the atom is filled in by the caller, outside the lock
}

}  // namespace

std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name, HINSTANCE instance, bool exact_instance) {
  // Without this test a null name would count as atom 0 and match a class whose atom is not filled
  // in yet.
  if (!name) return nullptr;
  std::shared_ptr<WindowClass> global;
  for (const auto& c : S().classes) {
    if (!Matches(*c, name)) continue;
    // The instance's own class wins at once, even over a global one registered earlier, which is
    // why a fallback is only remembered while the scan goes on. Among several fallbacks the last
    // registered is returned.
    if (c->instance == instance) return c;
    if (!exact_instance && (c->global || !instance || !c->instance)) global = c;
  }
  return global;
}

}  // namespace vell::user

using namespace vell::user;
namespace gdi = vell::gdi;

namespace {

// Registers in two locked stretches with the atom lookup between them: the record first, then its
// atom.
ATOM Register(const WNDCLASSEXA& wc) {
  ATOM made;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    made = RegisterCore(wc);
  }
  if (!made) return 0;
  // Class atoms share the table of registered messages, as Windows's do.
  uint32_t atom = RegisterAtom(wc.lpszClassName);
  std::lock_guard<std::mutex> lock(S().mu);
  // The lock was released meanwhile, so the class is looked up again; if it has been unregistered
  // since, the registration answers 0.
  auto c = FindClassLocked(wc.lpszClassName, wc.hInstance, true);
  if (!c) return 0;
  if (atom == 0) atom = 0xC000;  // no atom table: every class answers the first number
  c->atom = static_cast<ATOM>(atom);
  return c->atom;
}

// The menu and class name pointers lead into the class record itself, not to copies, so they last
// no longer than the record and its strings. The caller holds the lock.
void FillClassInfo(const WindowClass& c, WNDCLASSEXA* wc) {
  wc->style = c.style;
  wc->lpfnWndProc = c.proc;
  wc->cbClsExtra = c.cls_extra;
  wc->cbWndExtra = c.wnd_extra;
  wc->hInstance = c.instance;
  wc->hIcon = c.icon;
  wc->hCursor = c.cursor;
  wc->hbrBackground = c.background;
  wc->lpszMenuName = c.menu_text.empty() ? c.menu_name : c.menu_text.c_str();
  wc->lpszClassName = c.name.c_str();
  wc->hIconSm = c.icon_small;
}

}  // namespace

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Widens the older structure so that both entry points share Register; the zeroed hIconSm leaves
  // the class without a small icon.
  WNDCLASSEXA ex{};
  ex.cbSize = sizeof ex;
  ex.style = wc->style;
  ex.lpfnWndProc = wc->lpfnWndProc;
  ex.cbClsExtra = wc->cbClsExtra;
  ex.cbWndExtra = wc->cbWndExtra;
  ex.hInstance = wc->hInstance;
  ex.hIcon = wc->hIcon;
  ex.hCursor = wc->hCursor;
  ex.hbrBackground = wc->hbrBackground;
  ex.lpszMenuName = wc->lpszMenuName;
  ex.lpszClassName = wc->lpszClassName;
  return Register(ex);
}

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Register(*wc);
}

BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance) {
  std::lock_guard<std::mutex> lock(S().mu);
  // The exact lookup keeps one instance from removing a global class that another registered.
  auto c = FindClassLocked(class_name, instance, true);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // MakeRecord in wm_create.cpp raises this count for each window it makes.
  if (c->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  std::erase(S().classes, c);
  return TRUE;
}

BOOL GetClassInfoExA(HINSTANCE instance, LPCSTR class_name, LPWNDCLASSEXA wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(S().mu);
  auto c = FindClassLocked(class_name, instance, false);
  if (!c) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  FillClassInfo(*c, wc);
  // The atom serves as the true result; plain TRUE stands in while it is still 0.
  return c->atom ? c->atom : TRUE;
}

BOOL GetClassInfoA(HINSTANCE instance, LPCSTR class_name, LPWNDCLASSA wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WNDCLASSEXA ex{};
  // GetClassInfoExA takes the lock itself, and the mutex is not recursive, so it must not be held
  // here. The pointers copied below stay usable after `ex` is gone because they point into the
  // class record.
  BOOL ok = GetClassInfoExA(instance, class_name, &ex);
  if (!ok) return FALSE;
  wc->style = ex.style;
  wc->lpfnWndProc = ex.lpfnWndProc;
  wc->cbClsExtra = ex.cbClsExtra;
  wc->cbWndExtra = ex.cbWndExtra;
  wc->hInstance = ex.hInstance;
  wc->hIcon = ex.hIcon;
  wc->hCursor = ex.hCursor;
  wc->hbrBackground = ex.hbrBackground;
  wc->lpszMenuName = ex.lpszMenuName;
  wc->lpszClassName = ex.lpszClassName;
  return ok;
}

int GetClassNameA(HWND hwnd, LPSTR name, int max_count) {
  std::string cls;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // FindLocked rather than FindOrFailLocked, since a handle unknown here may still belong to
    // another process; the error is set only when that lookup fails too.
    Window* w = FindLocked(hwnd);
    WindowRecord r;
    if (w) {
      cls = w->cls ? w->cls->name : "";
    } else if (RemoteWindowLocked(H32(hwnd), &r)) {
      cls = r.class_name;
    } else {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  if (!name || max_count <= 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // One byte is kept for the terminator: "Button" with max_count 4 gives "But" and returns 3.
  size_t n = std::min(cls.size(), static_cast<size_t>(max_count - 1));
  std::memcpy(name, cls.data(), n);
  name[n] = 0;
  return static_cast<int>(n);
}

ULONG_PTR GetClassLongPtrA(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w || !w->cls) return 0;
  WindowClass& c = *w->cls;
  // Indexes from 0 up address the class's extra bytes, negative ones the named fields below. The
  // whole value must fit: with 8 extra bytes and an 8-byte ULONG_PTR, index 0 works and index 4
  // fails with ERROR_INVALID_INDEX.
  if (index >= 0) return ExtraSlot<ULONG_PTR>(c.extra, index);
  switch (index) {
    case GCLP_MENUNAME:
      return reinterpret_cast<ULONG_PTR>(c.menu_text.empty() ? c.menu_name : c.menu_text.c_str());
    case GCLP_HBRBACKGROUND:
      return reinterpret_cast<ULONG_PTR>(c.background);
    case GCLP_HCURSOR:
      return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCLP_HICON:
      return reinterpret_cast<ULONG_PTR>(c.icon);
    case GCLP_HICONSM:
      return reinterpret_cast<ULONG_PTR>(c.icon_small);
    case GCLP_HMODULE:
      return reinterpret_cast<ULONG_PTR>(c.instance);
    case GCL_CBWNDEXTRA:
      return static_cast<ULONG_PTR>(c.wnd_extra);
    case GCL_CBCLSEXTRA:
      return static_cast<ULONG_PTR>(c.cls_extra);
    case GCLP_WNDPROC:
      return reinterpret_cast<ULONG_PTR>(c.proc);
    case GCL_STYLE:
      return c.style;
    case GCW_ATOM:
      return c.atom;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

// Changes the record shared by all windows of the class and returns the old value. The menu name,
// module, extra byte counts and atom have no case here and end in ERROR_INVALID_INDEX.
ULONG_PTR SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> lock(S().mu);
  Window* w = FindOrFailLocked(hwnd);
  if (!w || !w->cls) return 0;
  WindowClass& c = *w->cls;
  ULONG_PTR old = 0;
  if (index >= 0) return static_cast<ULONG_PTR>(ExtraSlot(c.extra, index, &value));
  switch (index) {
    case GCLP_HBRBACKGROUND:
      old = reinterpret_cast<ULONG_PTR>(c.background);
      c.background = reinterpret_cast<HBRUSH>(value);
      return old;
    case GCLP_HCURSOR:
      old = reinterpret_cast<ULONG_PTR>(c.cursor);
      c.cursor = reinterpret_cast<HCURSOR>(value);
      return old;
    case GCLP_HICON:
      old = reinterpret_cast<ULONG_PTR>(c.icon);
      c.icon = reinterpret_cast<HICON>(value);
      return old;
    case GCLP_HICONSM:
      old = reinterpret_cast<ULONG_PTR>(c.icon_small);
      c.icon_small = reinterpret_cast<HICON>(value);
      return old;
    // Windows copy the procedure when they are created, so a new one reaches only windows made
    // afterwards.
    case GCLP_WNDPROC:
      old = reinterpret_cast<ULONG_PTR>(c.proc);
      c.proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GCL_STYLE:
      old = c.style;
      c.style = static_cast<UINT>(value);
      return old;
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

// Keeps the low 32 bits of the full-width answer, enough for the style, the byte counts and the
// atom.
DWORD GetClassLongA(HWND hwnd, int index) { return static_cast<DWORD>(GetClassLongPtrA(hwnd, index)); }
DWORD SetClassLongA(HWND hwnd, int index, LONG value) {
  return static_cast<DWORD>(SetClassLongPtrA(hwnd, index, value));
}
