// The clipboard calls over the desktop's clipboard store and global memory blocks.
#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/user/clipboard_store.h"
#include "platform/user/global_memory.h"
#include "platform/user/x11_clipboard.h"
#include "platform/user/wm.h"
#include "platform/win32/kernel.h"

namespace vell::user {
namespace {

// This process's side of the clipboard, guarded by mu. The mutex is recursive because messages are
// sent to owner windows while it is held, and their handlers may call clipboard functions again on
// the same thread.
struct Clip {
  std::recursive_mutex mu;
  std::unique_ptr<ClipboardStore> store;
  std::string folder;
  bool open = false;
  bool changed = false;  // emptied since it was opened: X11 hears of it at the close
  // May be 0 while the clipboard is open, as OpenClipboard accepts a null owner; test open, not
  // this.
  uint32_t opener = 0;
  uint32_t opener_thread = 0;
  std::vector<HGLOBAL> handed_out;   // blocks given by GetClipboardData, freed on close
  std::vector<HBITMAP> bitmaps_out;  // bitmaps given for CF_BITMAP
};

Clip& C() {
  // Allocated once and never deleted, so calls made late in process exit still find it.
  static Clip* c = new Clip;
  return *c;
}

// The store of the desktop in use (a process that moves to another desktop, as tests do,
// gets that desktop's clipboard; an open clipboard stays with its desktop until closed).
ClipboardStore* StoreLocked(Clip& c) {
  std::string folder;
  {
    // S().mu is held just long enough to copy the folder name, and is taken after c.mu. Keep that
    // order to avoid a deadlock.
    std::lock_guard<std::mutex> lock(S().mu);
    if (Desktop* d = DesktopLocked()) folder = d->folder();
  }
  if (c.open && c.store) return c.store.get();
  if (folder.empty()) return nullptr;
  // Reached only when no store is in use by an open clipboard, so replacing it can't drop a lock
  // that is still needed.
  if (!c.store || c.folder != folder) {
    c.store = std::make_unique<ClipboardStore>(folder);
    c.folder = folder;
  }
  return c.store.get();
}

// Ends the life of the handles GetClipboardData returned. It runs on close and on empty, so
// callers must copy what they want to keep.
void FreeHandedOutLocked(Clip& c) {
  for (HGLOBAL g : c.handed_out) GlobalFree(g);
  c.handed_out.clear();
  for (HBITMAP b : c.bitmaps_out) DeleteObject(b);
  c.bitmaps_out.clear();
}

bool Unsupported(UINT format) {
  return format == CF_METAFILEPICT || format == CF_ENHMETAFILE || format == CF_PALETTE || format == CF_OWNERDISPLAY;
}

// CF_TEXT and CF_OEMTEXT stand in for each other; a bitmap is kept as CF_DIB.
UINT StoredFormat(UINT format) { return format == CF_BITMAP ? static_cast<UINT>(CF_DIB) : format; }

UINT Alternative(UINT format) {
  switch (format) {
    case CF_TEXT:
      return CF_OEMTEXT;
    case CF_OEMTEXT:
      return CF_TEXT;
    default:
      return 0;
  }
}

// Leaves *promised untouched when the format isn't listed; callers set it to false first.
bool HasFormat(const std::vector<ClipboardStore::Entry>& formats, UINT format, bool* promised) {
  for (const auto& e : formats) {
    if (e.format == format) {
      if (promised) *promised = e.promised;
      return true;
    }
  }
  return false;
}

// A packed DIB (header and 32-bit rows, bottom-up) of a bitmap; empty on failure.
std::vector<uint8_t> DibOfBitmap(HBITMAP bitmap) {
  std::vector<uint8_t> out;
  BITMAP bm{};
  if (!GetObjectA(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return out;
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = bm.bmWidth;
  h.biHeight = bm.bmHeight;
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  // Rows of 32-bit pixels need no padding. A 10 by 4 bitmap takes 160 bytes, which with the
  // 40-byte header makes a block of 200.
  size_t bytes = static_cast<size_t>(bm.bmWidth) * static_cast<size_t>(bm.bmHeight) * 4;
  h.biSizeImage = static_cast<DWORD>(bytes);
  out.resize(sizeof h + bytes);
  std::memcpy(out.data(), &h, sizeof h);
  HDC dc = GetDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader = h;
  int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(bm.bmHeight), out.data() + sizeof h, &info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  // Fewer rows than asked for count as failure, so a half-filled image is never stored.
  if (rows != bm.bmHeight) out.clear();
  return out;
}

// A bitmap from a packed DIB, checking that the header and the rows fit the bytes.
HBITMAP BitmapOfDib(const std::vector<uint8_t>& dib) {
  if (dib.size() < sizeof(BITMAPINFOHEADER)) return nullptr;
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib.data(), sizeof h);
  // The header may be longer than BITMAPINFOHEADER, as later versions are, but not longer than the
  // data. Palette and compressed images are refused, so pixels start right after biSize bytes.
  if (h.biSize < sizeof h || h.biSize > dib.size() || h.biWidth <= 0 || h.biHeight == 0 || h.biPlanes != 1 ||
      h.biCompression != BI_RGB || (h.biBitCount != 24 && h.biBitCount != 32)) {
    return nullptr;
  }
  // A negative height marks a top-down image. Widening before the negation keeps the lowest 32-bit
  // value from overflowing.
  uint64_t height = static_cast<uint64_t>(h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight);
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which round up to 4 words, or 16
  // bytes.
  uint64_t stride = (static_cast<uint64_t>(h.biWidth) * h.biBitCount + 31) / 32 * 4;
  // The product fits 64 bits even at the largest width and height, and biSize was checked above,
  // so neither side can wrap.
  if (stride * height > dib.size() - h.biSize) return nullptr;
  std::vector<uint8_t> info_bytes(sizeof(BITMAPINFO), 0);
  std::memcpy(info_bytes.data(), &h, sizeof h);
  auto* info = reinterpret_cast<BITMAPINFO*>(info_bytes.data());
  // Only the basic header was copied, so its size field must say so even when the source header
  // was longer.
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  HDC dc = GetDC(nullptr);
  HBITMAP b = CreateDIBitmap(dc, &info->bmiHeader, CBM_INIT, dib.data() + h.biSize, info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  return b;
}

// A window of this process is checked directly. For another process only the process is checked,
// with its start time passed along so that a reused pid can be told from the real owner.
bool OwnerWindowAlive(const ClipboardStore::Owner& o) {
  if (!o.window) return false;
  if (o.pid == Desktop::CurrentPid()) return IsWindow(HW(o.window)) != FALSE;
  return Desktop::ProcessAlive(o.pid, o.start_time);
}

}  // namespace

// Gives a dying owner window its last chance to supply promised data, since nobody can render it
// afterwards. Does nothing unless this process's window is the recorded owner and at least one
// promise is left.
void ClipboardOwnerDestroying(uint32_t handle) {
  Clip& c = C();
  bool promised = false;
  {
    std::lock_guard<std::recursive_mutex> lock(c.mu);
    ClipboardStore* store = StoreLocked(c);
    if (!store) return;
    ClipboardStore::Owner o = store->GetOwner();
    if (o.window != handle || o.pid != Desktop::CurrentPid()) return;
    for (const auto& e : store->Formats()) promised = promised || e.promised;
  }
  // Sent after c.mu is released, so the handler can use the clipboard even if it runs on another
  // thread.
  if (promised) SendInternal(handle, WM_RENDERALLFORMATS, 0, 0);
}

}  // namespace vell::user

using namespace vell::user;
namespace gdi = vell::gdi;

BOOL OpenClipboard(HWND owner) {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (c.open) {
    // Opening again from the same window and thread succeeds but isn't counted: one CloseClipboard
    // ends it.
    if (c.opener == H32(owner) && c.opener_thread == CurrentThread()) return TRUE;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  ClipboardStore* store = StoreLocked(c);
  // The open flag keeps out other callers in this process, the store's lock keeps out other
  // processes. Lock doesn't wait, so a busy clipboard fails at once and the caller must retry.
  if (!store || !store->Lock()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  c.open = true;
  c.opener = H32(owner);
  c.opener_thread = CurrentThread();
  return TRUE;
}

BOOL CloseClipboard() {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  if (!c.open) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  FreeHandedOutLocked(c);
  c.store->Unlock();
  c.open = false;
  c.opener = 0;
  c.opener_thread = 0;
  // Reported only after the store is unlocked and the state reset, so the new contents are
  // complete and the clipboard is free by then.
  if (c.changed) {
    c.changed = false;
    X11ClipboardChanged();
  }
  return TRUE;
}

BOOL EmptyClipboard() {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  if (!c.open) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  // Read before Empty overwrites the record. The previous owner is told while the old contents
  // still exist, unless it is the window doing the emptying.
  ClipboardStore::Owner old = c.store->GetOwner();
  if (old.window && old.window != c.opener && OwnerWindowAlive(old)) {
    SendMessageA(HW(old.window), WM_DESTROYCLIPBOARD, 0, 0);
  }
  FreeHandedOutLocked(c);
  int32_t pid = Desktop::CurrentPid();
  // Ownership goes to the window that opened the clipboard. If it was opened with a null owner,
  // window 0 is recorded and there is no owner to ask for promised data.
  if (!c.store->Empty(c.opener, pid, Desktop::ProcessStartTime(pid))) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  c.changed = true;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  ClipboardStore* store = StoreLocked(c);
  if (!store || format == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool promised = false;
  // An owner answering a render request may store data without opening the clipboard, which the
  // requester may be holding open. This is allowed only for a format still promised and only in
  // the owner's process. HasFormat must run before promised is tested, as it fills it in.
  bool rendering = !c.open && HasFormat(store->Formats(), StoredFormat(format), &promised) && promised &&
                   store->GetOwner().pid == Desktop::CurrentPid();
  if (!c.open && !rendering) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (Unsupported(format)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // Null data is a promise to render later. Success also returns null here, so NO_ERROR is what
  // tells it from a failure.
  if (!data) {
    if (!store->Promise(StoredFormat(format))) {
      SetLastError(ERROR_WRITE_FAULT);
      return nullptr;
    }
    SetLastError(NO_ERROR);
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  if (format == CF_BITMAP) {
    bytes = DibOfBitmap(static_cast<HBITMAP>(data));
    if (bytes.empty()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  } else if (!GlobalBytes(data, &bytes)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Up to this point every failure leaves the handle with the caller; it is given up only once the
  // bytes are stored.
  if (!store->Put(StoredFormat(format), bytes)) {
    SetLastError(ERROR_WRITE_FAULT);
    return nullptr;
  }
  // The clipboard owns what it was given.
  if (format == CF_BITMAP) {
    DeleteObject(data);
  } else {
    GlobalFree(data);
  }
  return data;
}

HANDLE GetClipboardData(UINT format) {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  if (!c.open) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  std::vector<ClipboardStore::Entry> formats = c.store->Formats();
  UINT stored = StoredFormat(format);
  bool promised = false;
  if (!HasFormat(formats, stored, &promised)) {
    // The exact format wins over its substitute. Asked for CF_TEXT when only CF_OEMTEXT is listed,
    // stored becomes CF_OEMTEXT; a format without a substitute gives 0 and fails.
    stored = Alternative(format);
    if (!stored || !HasFormat(formats, stored, &promised)) {
      SetLastError(ERROR_NOT_FOUND);
      return nullptr;
    }
  }
  if (promised) {
    // The owner renders a promised format when it is asked for.
    ClipboardStore::Owner o = c.store->GetOwner();
    // A promised bitmap is listed as CF_DIB, so a caller wanting CF_BITMAP has the owner asked for
    // CF_BITMAP.
    UINT asked = format == CF_BITMAP ? static_cast<UINT>(CF_BITMAP) : stored;
    // SendMessageA returns after the handler has run. The owner is expected to call
    // SetClipboardData meanwhile, which clears the promise; if it doesn't, the Get below fails
    // with ERROR_NOT_FOUND.
    if (OwnerWindowAlive(o)) SendMessageA(HW(o.window), WM_RENDERFORMAT, asked, 0);
  }
  std::vector<uint8_t> bytes;
  if (!c.store->Get(stored, &bytes)) {
    SetLastError(ERROR_NOT_FOUND);
    return nullptr;
  }
  if (format == CF_BITMAP) {
    HBITMAP b = BitmapOfDib(bytes);
    if (!b) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    c.bitmaps_out.push_back(b);
    return b;
  }
  // Each call makes a fresh copy, so changes to the block don't reach the store.
  HGLOBAL g = GlobalFromBytes(bytes, GMEM_MOVEABLE | GMEM_SHARE);
  if (!g) return nullptr;
  c.handed_out.push_back(g);
  return g;
}

// Needs no open clipboard. A promised format counts as available, and so does the other text
// format.
BOOL IsClipboardFormatAvailable(UINT format) {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  ClipboardStore* store = StoreLocked(c);
  if (!store) return FALSE;
  std::vector<ClipboardStore::Entry> formats = store->Formats();
  if (HasFormat(formats, StoredFormat(format), nullptr)) return TRUE;
  UINT alt = Alternative(format);
  return alt && HasFormat(formats, alt, nullptr) ? TRUE : FALSE;
}

int CountClipboardFormats() {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  ClipboardStore* store = StoreLocked(c);
  return store ? static_cast<int>(store->Formats().size()) : 0;
}

UINT EnumClipboardFormats(UINT format) {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  if (!c.open) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return 0;
  }
  std::vector<ClipboardStore::Entry> formats = c.store->Formats();
  // Zero is both the end of the list and a failure, so the error is cleared to let callers tell
  // them apart.
  SetLastError(NO_ERROR);
  if (format == 0) return formats.empty() ? 0 : formats.front().format;
  // With formats 1 and 8 listed, 0 gives 1, 1 gives 8 and 8 gives 0. An unlisted format also gives
  // 0.
  for (size_t i = 0; i + 1 < formats.size(); ++i) {
    if (formats[i].format == format) return formats[i + 1].format;
  }
  return 0;
}

UINT RegisterClipboardFormatA(LPCSTR name) {
  if (!name || !*name || std::strlen(name) > 255) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterAtom(name);
}

int GetClipboardFormatNameA(UINT format, LPSTR name, int max_count) {
  // Registered formats are string atoms, which start at 0xC000; lower numbers have no name to look
  // up.
  if (!name || max_count <= 0 || format < 0xC000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string n = AtomNameOf(format);
  if (n.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    name[0] = 0;
    return 0;
  }
  // One byte is kept for the terminator: "Rich Text" with max_count 5 yields "Rich" and returns 4.
  size_t k = std::min(n.size(), static_cast<size_t>(max_count - 1));
  std::memcpy(name, n.data(), k);
  name[k] = 0;
  return static_cast<int>(k);
}

HWND GetClipboardOwner() {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  ClipboardStore* store = StoreLocked(c);
  if (!store) return nullptr;
  ClipboardStore::Owner o = store->GetOwner();
  return OwnerWindowAlive(o) ? HW(o.window) : nullptr;
}

HWND GetOpenClipboardWindow() {
  Clip& c = C();
  std::lock_guard<std::recursive_mutex> lock(c.mu);
  return c.open ? HW(c.opener) : nullptr;
}
