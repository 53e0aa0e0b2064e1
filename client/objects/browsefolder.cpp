/*
 * Runs the shell's folder chooser and stores the choice in a file object. BrowseForFolder works
 * out a start path and hands it to BrowseFolderCallback through lParam, and the callback talks to
 * the dialog by messages while it is open. The last accepted path is kept for the process and is
 * the fallback start for a file object that has no path.
 */
#include "client/objects/browsefolder.h"

#include <cstring>

#include "platform/win32/shell.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/user.h"
#include "runtime/klfile/klfile.h"

namespace {

// The folder chosen last, for a file object that names none.
char gLastFolder[MAX_PATH];

// Flags the chooser is shown with: file-system folders only, a status line, file-system
// ancestors only.
constexpr UINT kBrowseFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT | BIF_RETURNFSANCESTORS;
static_assert(kBrowseFlags == 0x0D);

// The folder chooser came with shell version 4 (and with the system that calls itself 95).
bool ShellHasChooser() {
  OSVERSIONINFOA info{};
  // GetVersionExA fails unless the size field is filled in first.
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return false;
  return info.dwMajorVersion >= 4 || info.dwMinorVersion == 95;
}

}  // namespace

int BrowseFolderCallback(HWND window, UINT message, LPARAM lparam, LPARAM data) {
  if (message == BFFM_INITIALIZED) {
    const char* start = reinterpret_cast<const char*>(data);
    // TRUE tells the dialog that data is a path string and not an item list.
    if (start && *start) SendMessageA(window, BFFM_SETSELECTIONA, TRUE, data);
  } else if (message == BFFM_SELCHANGED) {
    char path[MAX_PATH];
    if (SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lparam), path)) {
      SendMessageA(window, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(path));
    }
  }
  return 0;
}

int32_t BrowseForFolder(CKLFile* file, const char* title) {
  if (!file || !ShellHasChooser()) return 0;
  LPMALLOC shell_malloc = nullptr;
  if (SHGetMalloc(&shell_malloc) != S_OK || !shell_malloc) return 0;

  char start[MAX_PATH] = {};
  // A non-zero result counts as failure, so anything left in the buffer is dropped and the last
  // folder steps in.
  if (file->GetFullPath(start, MAX_PATH) != 0) start[0] = 0;
  if (!start[0]) std::memcpy(start, gLastFolder, sizeof start);

  char name[MAX_PATH] = {};
  BROWSEINFOA info{};
  info.hwndOwner = GetActiveWindow();
  info.pidlRoot = nullptr;
  info.pszDisplayName = name;
  info.lpszTitle = title;
  info.ulFlags = kBrowseFlags;
  info.lpfn = BrowseFolderCallback;
  info.lParam = reinterpret_cast<LPARAM>(start);
  LPITEMIDLIST list = SHBrowseForFolderA(&info);

  int32_t answer = 0;
  char path[MAX_PATH];
  // The order matters: a cancelled dialog gives a null list, and gLastFolder changes only after
  // the file object has taken the path.
  if (list && SHGetPathFromIDListA(list, path) && file->SetPathC(path) == 0) {
    std::memcpy(gLastFolder, path, sizeof path);
    answer = 1;
  }
  // The shell allocated the list, so its allocator frees it; Free ignores null, which covers a
  // cancelled dialog.
  shell_malloc->Free(list);
  shell_malloc->Release();
  return answer;
}
