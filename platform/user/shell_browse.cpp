// The folder chooser and the shell's allocator.
#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/user/commdlg.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/win32/file.h"
#include "platform/win32/shell.h"

namespace vell::user {
namespace {

std::atomic<size_t> gBlocks{0};

// Plain heap blocks, counted so that a list nobody freed shows up in tests.
class ShellAllocator final : public IMalloc {
 public:
  void* Alloc(size_t size) override {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p) ++gBlocks;
    return p;
  }
  void Free(void* block) override {
    if (!block) return;
    --gBlocks;
    std::free(block);
  }
  // The allocator lives as long as the program, so references are not counted.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
};

ShellAllocator gAllocator;

// An item list is one item holding a folder's path, then the empty item that ends every
// list: a 2-byte size (the size field included), the path and its terminator, then 2 zero
// bytes. An empty list names no file-system folder.
LPITEMIDLIST MakeList(const std::string& path) {
  size_t item = 2 + path.size() + 1;
  if (item > 0xFFFF) return nullptr;
  auto* p = static_cast<unsigned char*>(gAllocator.Alloc(item + 2));
  if (!p) return nullptr;
  auto cb = static_cast<uint16_t>(item);
  std::memcpy(p, &cb, 2);
  std::memcpy(p + 2, path.c_str(), path.size() + 1);
  std::memset(p + item, 0, 2);
  return reinterpret_cast<LPITEMIDLIST>(p);
}

// The path an item list holds; false for a null or empty list.
bool ListPath(LPCITEMIDLIST list, std::string* path) {
  if (!list) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(list);
  uint16_t cb;
  std::memcpy(&cb, p, 2);
  if (cb <= 3) return false;
  const char* text = reinterpret_cast<const char*>(p + 2);
  *path = std::string(text, strnlen(text, cb - 2u));
  return !path->empty();
}

bool Within(const std::string& folder, const std::string& root) {
  if (folder.size() < root.size() || strncasecmp(folder.c_str(), root.c_str(), root.size()) != 0) return false;
  return folder.size() == root.size() || root.back() == '\\' || folder[root.size()] == '\\';
}

struct Browser {
  BROWSEINFOA* info = nullptr;
  std::string root;
  std::string folder;  // the folder shown, which is also the selection
  std::string chosen;
};

void Fill(HWND dialog, const Browser& b) {
  SetDlgItemTextA(dialog, kBrowseFolderId, b.folder.c_str());
  HWND list = GetDlgItem(dialog, kBrowseListId);
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  if (b.folder.size() != b.root.size() && !PathIsRoot(b.folder)) {
    SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(".."));
  }
  AddSubFolders(list, b.folder);
}

// Tells the caller's callback which folder is selected now.
void Notify(HWND dialog, const Browser& b) {
  if (!b.info->lpfn) return;
  LPITEMIDLIST list = MakeList(b.folder);
  b.info->lpfn(dialog, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(list), b.info->lParam);
  gAllocator.Free(list);
}

// Moves to `folder` when it is a folder within the root; false otherwise.
bool MoveTo(HWND dialog, Browser& b, const std::string& folder) {
  std::string f = PathNormalize(folder);
  if (!PathIsFolder(f) || !Within(f, b.root)) return false;
  b.folder = f;
  Fill(dialog, b);
  Notify(dialog, b);
  return true;
}

INT_PTR CALLBACK BrowseProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* b = reinterpret_cast<Browser*>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (message == WM_INITDIALOG) {
    b = reinterpret_cast<Browser*>(lparam);
    SetWindowLongPtrA(dialog, DWLP_USER, lparam);
  }
  if (!b) return FALSE;
  switch (message) {
    case WM_INITDIALOG:
      Fill(dialog, *b);
      if (b->info->lpfn) b->info->lpfn(dialog, BFFM_INITIALIZED, 0, b->info->lParam);
      if (!IsWindow(dialog)) return TRUE;
      Notify(dialog, *b);
      // Focus starts on OK, so that the first click in the list moves at once.
      SetFocus(GetDlgItem(dialog, IDOK));
      return FALSE;
    case BFFM_SETSTATUSTEXTA:
      if ((b->info->ulFlags & BIF_STATUSTEXT) && lparam) {
        SetDlgItemTextA(dialog, kBrowseStatusId, reinterpret_cast<LPCSTR>(lparam));
      }
      return TRUE;
    case BFFM_ENABLEOK:
      EnableWindow(GetDlgItem(dialog, IDOK), lparam != 0);
      return TRUE;
    case BFFM_SETSELECTIONA: {
      std::string path;
      if (wparam) {
        if (lparam) path = reinterpret_cast<LPCSTR>(lparam);
      } else {
        ListPath(reinterpret_cast<LPCITEMIDLIST>(lparam), &path);
      }
      if (!path.empty()) MoveTo(dialog, *b, path);
      return TRUE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wparam);
      int code = HIWORD(wparam);
      if (id == IDOK) {
        b->chosen = b->folder;
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      if (id == kBrowseListId && (code == LBN_DBLCLK || code == LBN_SELCHANGE)) {
        // Arrowing through the list with the keyboard only highlights; a click or a
        // double click moves.
        if (code == LBN_SELCHANGE && GetFocus() == GetDlgItem(dialog, kBrowseListId)) return TRUE;
        int sel = static_cast<int>(SendDlgItemMessageA(dialog, kBrowseListId, LB_GETCURSEL, 0, 0));
        if (sel == LB_ERR ||
            SendDlgItemMessageA(dialog, kBrowseListId, LB_GETTEXTLEN, static_cast<WPARAM>(sel), 0) >= MAX_PATH) {
          return TRUE;
        }
        char name[MAX_PATH];
        SendDlgItemMessageA(dialog, kBrowseListId, LB_GETTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(name));
        MoveTo(dialog, *b, std::strcmp(name, "..") == 0 ? PathParent(b->folder) : PathJoin(b->folder, name));
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

size_t ShellBlocksOutstanding() { return gBlocks.load(); }

}  // namespace vell::user

HRESULT SHGetMalloc(LPMALLOC* out) {
  if (!out) return E_INVALIDARG;
  *out = &vell::user::gAllocator;
  return S_OK;
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path) {
  using namespace vell::user;
  if (!path) return FALSE;
  path[0] = 0;
  std::string p;
  if (!ListPath(list, &p) || p.size() + 1 > MAX_PATH) return FALSE;
  std::memcpy(path, p.c_str(), p.size() + 1);
  return TRUE;
}

LPITEMIDLIST SHBrowseForFolderA(LPBROWSEINFOA info) {
  using namespace vell::user;
  if (!info) return nullptr;
  Browser b;
  b.info = info;
  b.root = "C:\\";
  if (info->pidlRoot && !ListPath(info->pidlRoot, &b.root)) return nullptr;
  b.root = PathNormalize(b.root);
  if (!PathIsFolder(b.root)) return nullptr;
  b.folder = b.root;

  bool status = info->ulFlags & BIF_STATUSTEXT;
  int bottom = status ? 300 : 276;
  DialogTemplate t = CommonDialogTemplate("Browse for Folder", 320, bottom + 40);
  AddItem(&t, "Static", info->lpszTitle ? info->lpszTitle : "", kBrowseTitleId, SS_LEFT | SS_NOPREFIX, 10, 8, 300, 32);
  AddItem(&t, "Static", "", kBrowseFolderId, SS_LEFT | SS_NOPREFIX | SS_LEFTNOWORDWRAP, 10, 44, 300, 18);
  AddItem(&t, "ListBox", "", kBrowseListId,
          WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 10, 66, 300, 180);
  if (status) AddItem(&t, "Static", "", kBrowseStatusId, SS_LEFT | SS_NOPREFIX | SS_LEFTNOWORDWRAP, 10, 252, 300, 18);
  AddItem(&t, "Button", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 140, bottom - 20, 80, 24);
  AddItem(&t, "Button", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 230, bottom - 20, 80, 24);
  INT_PTR r = DialogBoxFrom(nullptr, t, info->hwndOwner, BrowseProc, reinterpret_cast<LPARAM>(&b),
                            DialogOrigin{"BROWSEFOLDER", -1});
  if (r != IDOK || b.chosen.empty()) return nullptr;
  if (info->pszDisplayName) {
    size_t slash = b.chosen.find_last_of('\\');
    std::string name = PathIsRoot(b.chosen) || slash == std::string::npos ? b.chosen : b.chosen.substr(slash + 1);
    size_t n = std::min<size_t>(name.size(), MAX_PATH - 1);
    std::memcpy(info->pszDisplayName, name.data(), n);
    info->pszDisplayName[n] = 0;
  }
  return MakeList(b.chosen);
}
