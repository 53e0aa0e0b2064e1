// shell32-shaped calls: opening a document with its program, and the folder chooser.
#pragma once

#include <cstddef>

#include "platform/win32/types.h"

// ShellExecuteA results at or below 32 are errors.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_SHARE 26
#define SE_ERR_ASSOCINCOMPLETE 27
#define SE_ERR_DDETIMEOUT 28
#define SE_ERR_DDEFAIL 29
#define SE_ERR_DDEBUSY 30
#define SE_ERR_NOASSOC 31
#define SE_ERR_DLLNOTFOUND 32

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1

// Opens `file` (a Windows path) with the desktop's program for it
// (vell::platform::DocumentOpener, platform/launch.h), the parameter text split into
// arguments without a shell. Only the verbs "open" and null are known; any other answers
// SE_ERR_NOASSOC. A URL ("qvp://...") goes instead to the program the user's registry names
// for its scheme, the URL as one argument (vell::platform::LaunchUrl). The window and the
// working folder are not used. The result is the value of a module handle: above 32 for
// success.
HINSTANCE ShellExecuteA(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show);

// The folder chooser (platform/user/shell_browse.cpp).
//
// An item list names one folder by its Windows path; it is made with the shell's allocator
// and the caller frees it through that allocator (SHGetMalloc, then Free). The allocator
// keeps no pool: Free gives the memory back at once.
typedef struct _ITEMIDLIST ITEMIDLIST;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;

#ifndef S_OK
#define S_OK ((HRESULT)0)
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG ((HRESULT)0x80070057L)
#endif

struct IMalloc {
  virtual void* Alloc(size_t size) = 0;
  virtual void Free(void* block) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IMalloc() = default;
};
typedef IMalloc* LPMALLOC;

// S_OK with the shell's allocator in *out (one reference, to Release); E_INVALIDARG for a
// null out.
HRESULT SHGetMalloc(LPMALLOC* out);

// Flags of BROWSEINFOA.ulFlags. All our folders are file-system folders, so the first and
// the last are met by every choice; BIF_STATUSTEXT adds the status line.
#define BIF_RETURNONLYFSDIRS 0x0001
#define BIF_DONTGOBELOWDOMAIN 0x0002
#define BIF_STATUSTEXT 0x0004
#define BIF_RETURNFSANCESTORS 0x0008

// Messages to the caller's callback: the chooser is ready (lParam: the caller's data), the
// selection changed (lParam: the item list of the new selection, valid during the call).
#define BFFM_INITIALIZED 1
#define BFFM_SELCHANGED 2
// Messages the callback sends to the chooser: the status text (lParam: the text), the
// selection (wParam TRUE: lParam is a path; FALSE: lParam is an item list).
#define BFFM_SETSTATUSTEXTA (0x0400 + 100)
#define BFFM_ENABLEOK (0x0400 + 101)
#define BFFM_SETSELECTIONA (0x0400 + 102)
#define BFFM_SETSTATUSTEXT BFFM_SETSTATUSTEXTA
#define BFFM_SETSELECTION BFFM_SETSELECTIONA

typedef int (*BFFCALLBACK)(HWND window, UINT message, LPARAM lparam, LPARAM data);

typedef struct {
  HWND hwndOwner;
  LPCITEMIDLIST pidlRoot;  // the top folder the user may reach; null: the first drive's root
  LPSTR pszDisplayName;    // out: the chosen folder's name (MAX_PATH bytes), or null
  LPCSTR lpszTitle;        // the text shown above the list, or null
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
} BROWSEINFOA, *LPBROWSEINFOA;

// Control ids of the chooser: the title text, the folder shown, the list of its
// sub-folders (".." first when it has a parent within the root), the status line, and the
// buttons IDOK / IDCANCEL. The dialog is identified as template "BROWSEFOLDER".
#define kBrowseTitleId 0x3742
#define kBrowseFolderId 0x3743
#define kBrowseListId 0x3744
#define kBrowseStatusId 0x3745

// Shows the modal chooser. Choosing a folder in the list moves into it and makes it the
// selection; OK answers the selection. Answers the chosen folder's item list (made with the
// shell's allocator), or null when the user cancelled or the chooser could not be shown.
LPITEMIDLIST SHBrowseForFolderA(LPBROWSEINFOA info);
// Copies the folder's path (at most MAX_PATH bytes with the terminator) into `path`. FALSE,
// with an empty `path`, for a null or empty item list.
BOOL SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path);

// How many blocks of the shell's allocator are not yet freed (tests check for leaks).
namespace vell::user {
size_t ShellBlocksOutstanding();
}
