// Menu and accelerator resources, accelerator tables and TranslateAccelerator.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/user/dialog_reader.h"
#include "platform/user/input.h"
#include "platform/user/menus.h"
#include "platform/user/wm.h"

namespace vell::user {
namespace {

// Turns menu and accelerator resources into live objects and matches keystrokes against
// accelerator tables. LoadMenuA finds the resource bytes and LoadMenuFromTemplate picks the
// classic or the extended reader by the version word; both readers recurse once per popup and
// build the menu as they go. Accelerator tables live in one process-wide map behind a mutex, keyed
// by a generated handle. TranslateAcceleratorA copies a table out of that map, finds the first
// matching entry and sends its command to the window.
constexpr int kMaxMenuDepth = 32;

// Reads one level of a classic template into `menu`; false for damage.
bool ReadClassic(LeReader& c, HMENU menu, int depth) {
  // The root is depth 0, so a template may nest 33 levels; the limit keeps damaged data from
  // exhausting the stack.
  if (depth > kMaxMenuDepth) return false;
  for (;;) {
    uint16_t flags, id = 0;
    if (!c.U16(&flags)) return false;
    bool popup = (flags & MF_POPUP) != 0;
    if (!popup && !c.U16(&id)) return false;
    std::string text;
    if (!c.Text(&text)) return false;
    // MF_END has the same value as MF_HILITE, so it is stripped before the flags describe an item;
    // MF_POPUP is added back where a submenu exists.
    UINT item_flags = flags & ~static_cast<UINT>(MF_END | MF_POPUP);
    if (popup) {
      HMENU sub = CreatePopupMenu();
      if (!sub) return false;
      if (!AppendMenuA(menu, item_flags | MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub), text.c_str())) {
        DestroyMenu(sub);
        return false;
      }
      // The submenu is attached before it is filled, so a failure further down leaves it to the
      // DestroyMenu of the root; only a failed append has to destroy it here.
      if (!ReadClassic(c, sub, depth + 1)) return false;
    } else if (id == 0 && text.empty() && !(flags & (MF_BITMAP | MF_OWNERDRAW))) {
      if (!AppendMenuA(menu, MF_SEPARATOR | (item_flags & (MF_MENUBREAK | MF_MENUBARBREAK)), 0, nullptr)) return false;
    } else {
      if (!AppendMenuA(menu, item_flags | MF_STRING, id, text.c_str())) return false;
    }
    // Tested after the recursion, so a last item that is a popup reads its own children before
    // ending this level.
    if (flags & MF_END) return true;
  }
}

bool ReadExtended(LeReader& c, HMENU menu, int depth) {
  if (depth > kMaxMenuDepth) return false;
  for (;;) {
    if (!c.Align4()) return false;
    uint32_t type, state, id;
    uint16_t res;
    if (!c.U32(&type) || !c.U32(&state) || !c.U32(&id) || !c.U16(&res)) return false;
    std::string text;
    if (!c.Text(&text)) return false;
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING;
    info.fType = type;
    info.fState = state;
    info.wID = id;
    info.dwTypeData = text.data();
    HMENU sub = nullptr;
    if (res & 0x01) {
      uint32_t help;
      if (!c.Align4() || !c.U32(&help)) return false;
      sub = CreatePopupMenu();
      if (!sub) return false;
      info.fMask |= MIIM_SUBMENU;
      info.hSubMenu = sub;
    }
    if (!InsertMenuItemA(menu, static_cast<UINT>(-1), TRUE, &info)) {
      if (sub) DestroyMenu(sub);
      return false;
    }
    if (sub && !ReadExtended(c, sub, depth + 1)) return false;
    // Bit 0x80 of res ends the level and bit 0x01 announces a submenu, so 0x81 is a last item with
    // children, which were read just above.
    if (res & 0x80) return true;
  }
}

struct AccelTable {
  std::mutex mu;
  std::map<uintptr_t, std::vector<ACCEL>> tables;
  uintptr_t next = 0x4C000010;
};

AccelTable& Accels() {
  static auto* t = new AccelTable;
  return *t;
}

HACCEL NewAccel(std::vector<ACCEL> entries) {
  AccelTable& t = Accels();
  std::lock_guard<std::mutex> lock(t.mu);
  uintptr_t h = t.next;
  // Handles run 0x4C000010, 0x4C000020 and so on; the counter does not go back, so a destroyed
  // table's handle is not given to the next one.
  t.next += 0x10;
  t.tables[h] = std::move(entries);
  return reinterpret_cast<HACCEL>(h);
}

bool Down(int vk) { return (KeyState(vk) & 0x8000) != 0; }

}  // namespace
}  // namespace vell::user

using namespace vell::user;

HMENU LoadMenuFromTemplate(const void* data, size_t size) {
  LeReader c(static_cast<const uint8_t*>(data), size);
  uint16_t version, offset;
  if (!c.U16(&version) || !c.U16(&offset)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  HMENU menu = CreateMenu();
  if (!menu) return nullptr;
  bool ok;
  if (version == 0) {
    ok = c.Skip(offset) && ReadClassic(c, menu, 0);
  } else if (version == 1) {
    uint32_t help;
    // The offset counts from the end of the 4 bytes of version and offset: 4 leads to byte 8, just
    // past the help id.
    ok = c.U32(&help) && c.Seek(4 + static_cast<size_t>(offset)) && ReadExtended(c, menu, 0);
  } else {
    ok = false;
  }
  if (!ok) {
    DestroyMenu(menu);
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return menu;
}

HMENU LoadMenuIndirectA(const void* menu_template) { return LoadMenuFromTemplate(menu_template, 0x10000); }

HMENU LoadMenuA(HINSTANCE instance, LPCSTR name) {
  InstallMenuHooks();
  if (!name) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const uint8_t* data;
  size_t size;
  if (!ResourceBytes(instance, name, RT_MENU, &data, &size)) return nullptr;
  return LoadMenuFromTemplate(data, size);
}

HACCEL LoadAcceleratorsA(HINSTANCE instance, LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const uint8_t* bytes;
  size_t size;
  if (!ResourceBytes(instance, name, RT_ACCELERATOR, &bytes, &size)) return nullptr;
  LeReader c(bytes, size);
  if (size == 0 || size % 8 != 0) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  std::vector<ACCEL> entries;
  bool last = false;
  while (!last && !c.AtEnd()) {
    uint16_t flags, key, cmd, pad;
    if (!c.U16(&flags) || !c.U16(&key) || !c.U16(&cmd) || !c.U16(&pad)) break;
    // Bit 0x80 marks the last entry and is not stored: 0x89 gives fVirt 0x09, a virtual key with
    // Ctrl, and ends the loop. Entries after it are ignored, and a table without the mark is
    // refused.
    entries.push_back(ACCEL{static_cast<BYTE>(flags & 0x7F), key, cmd});
    last = (flags & 0x80) != 0;
  }
  if (!last) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return NewAccel(std::move(entries));
}

HACCEL CreateAcceleratorTableA(LPACCEL entries, int count) {
  if (!entries || count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return NewAccel(std::vector<ACCEL>(entries, entries + count));
}

BOOL DestroyAcceleratorTable(HACCEL table) {
  AccelTable& t = Accels();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.tables.erase(reinterpret_cast<uintptr_t>(table)) ? TRUE : FALSE;
}

int CopyAcceleratorTableA(HACCEL table, LPACCEL entries, int count) {
  AccelTable& t = Accels();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.tables.find(reinterpret_cast<uintptr_t>(table));
  if (it == t.tables.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!entries) return static_cast<int>(it->second.size());
  int n = std::min<int>(count, static_cast<int>(it->second.size()));
  for (int i = 0; i < n; ++i) entries[i] = it->second[static_cast<size_t>(i)];
  return n;
}

int TranslateAcceleratorA(HWND hwnd, HACCEL table, LPMSG msg) {
  if (!msg || !hwnd) return 0;
  UINT m = msg->message;
  bool key = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
  bool chr = m == WM_CHAR || m == WM_SYSCHAR;
  if (!key && !chr) return 0;
  std::vector<ACCEL> entries;
  {
    AccelTable& t = Accels();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.tables.find(reinterpret_cast<uintptr_t>(table));
    if (it == t.tables.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    // Copied so the mutex is released before messages are sent below; a window procedure may call
    // back into these table functions, which take the same non-recursive mutex.
    entries = it->second;
  }
  bool shift = Down(VK_SHIFT), ctrl = Down(VK_CONTROL);
  bool alt = Down(VK_MENU) || m == WM_SYSKEYDOWN || m == WM_SYSCHAR;
  const ACCEL* hit = nullptr;
  for (const ACCEL& a : entries) {
    if (key && (a.fVirt & FVIRTKEY)) {
      // The modifiers must match exactly: an entry for Ctrl+S does not fire on Ctrl+Shift+S.
      if (a.key == msg->wParam && ((a.fVirt & FSHIFT) != 0) == shift && ((a.fVirt & FCONTROL) != 0) == ctrl &&
          ((a.fVirt & FALT) != 0) == alt) {
        hit = &a;
        break;
      }
    } else if (chr && !(a.fVirt & FVIRTKEY)) {
      // A character already reflects Shift, so only Alt is compared here, by whether WM_SYSCHAR
      // brought it.
      if (a.key == msg->wParam && ((a.fVirt & FALT) != 0) == (m == WM_SYSCHAR)) {
        hit = &a;
        break;
      }
    }
  }
  if (!hit) return 0;
  WORD cmd = hit->cmd;
  HMENU menu = GetMenu(hwnd);
  HMENU sys = nullptr;
  bool system = false;
  if (menu) SendMessageA(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
  UINT state = menu ? GetMenuState(menu, cmd, MF_BYCOMMAND) : static_cast<UINT>(-1);
  if (state == static_cast<UINT>(-1) && cmd >= 0xF000) {
    sys = GetSystemMenu(hwnd, FALSE);
    state = sys ? GetMenuState(sys, cmd, MF_BYCOMMAND) : static_cast<UINT>(-1);
    system = state != static_cast<UINT>(-1);
  }
  // -1 means the command was found in no menu, and it is still sent. That comparison is needed
  // because -1 has the grey bits set too. A greyed command answers 1, so the keystroke is used up.
  if (state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED))) return 1;
  if (!IsWindow(hwnd)) return 1;
  // The high word 1 marks an accelerator: command 0x64 goes out as wParam 0x00010064. A system
  // command is sent bare.
  SendMessageA(hwnd, system ? WM_SYSCOMMAND : WM_COMMAND, system ? cmd : MAKEWPARAM(cmd, 1), 0);
  return 1;
}
