// The open and save dialogs.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/user/commdlg.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/win32/file.h"

namespace vell::user {

// Runs the open and save dialogs and supplies the path helpers that commdlg.h shares.
// RunFileDialog turns the caller's OPENFILENAMEA into a FileDialog on its stack, and
// FileDialogProc works on that until the dialog ends. Fill rebuilds both lists from the folder and
// the pattern in force, so these must be set before it is called. Accept decides whether the typed
// text is a pattern, a folder or a file; the first two change the listing, and a file that passes
// the checks goes through Store into the caller's buffers. Folders are kept in the form
// PathNormalize gives, which the joining and parent steps rely on.
bool PathIsFolder(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A root already ends in a backslash, so "C:\" and "a.txt" give "C:\a.txt" without a doubled one.
std::string PathJoin(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '\\') return folder + name;
  return folder + "\\" + name;
}

// "C:\docs\old" gives "C:\docs". For "C:\docs" the cut leaves "C:", which gets its backslash back;
// a root cut the same way comes out as itself. "\docs" would leave nothing, so it is returned
// unchanged.
std::string PathParent(const std::string& folder) {
  size_t slash = folder.find_last_of('\\');
  if (slash == std::string::npos) return folder;
  std::string parent = folder.substr(0, slash);
  if (parent.size() == 2 && parent[1] == ':') parent += '\\';
  return parent.empty() ? folder : parent;
}

// Accepts a drive with or without its backslash: "C:" and "C:\".
bool PathIsRoot(const std::string& folder) { return folder.size() <= 3 && folder.size() >= 2 && folder[1] == ':'; }

// "C:/docs//" becomes "C:\docs". Trimming stops at three characters so that "C:\" keeps its
// backslash, and a bare "C:" gains one.
std::string PathNormalize(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  if (path.size() == 2 && path[1] == ':') path += '\\';
  return path;
}

void AddSubFolders(HWND list, const std::string& folder) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(PathJoin(folder, "*").c_str(), &fd);
  // A folder that cannot be listed adds nothing and raises no message.
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    // The search reports the folder itself and its parent as entries; both are left out here, and
    // Fill adds its own ".." when there is somewhere to go.
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && std::strcmp(fd.cFileName, ".") != 0 &&
        std::strcmp(fd.cFileName, "..") != 0) {
      SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(fd.cFileName));
    }
  } while (FindNextFileA(h, &fd));
  FindClose(h);
}

namespace {

struct Filter {
  std::string description;
  std::string patterns;  // "*.txt;*.doc"
};

// The state of one running dialog. It lives on RunFileDialog's stack and is reached through
// DWLP_USER.
struct FileDialog {
  OPENFILENAMEA* ofn = nullptr;
  bool save = false;
  std::string folder;  // Windows path without a trailing backslash (except a root "C:\")
  std::vector<Filter> filters;
  int filter = 0;       // index into filters
  // While set, it takes precedence over the chosen filter; picking an entry in the type list
  // clears it.
  std::string typed_pattern;  // a pattern typed into the name field
  HWND hook_child = nullptr;
  // Set by Store and handed to SetCommDlgError when the dialog ends without OK; it stays 0 on a
  // plain Cancel.
  DWORD error = 0;
  bool custom = false;  // filters[0] is the caller's custom filter (filter index 0)
};

// True for folders as well as files.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The folder above `folder`: within its drive the parent; from a drive's root, the host
// folder above that root when a drive holds it (the data folder's parent lies on the drive
// of the host's root). Empty at the top.
std::string FolderUp(const std::string& folder) {
  if (!PathIsRoot(folder)) return PathParent(folder);
  const std::string host = vell::platform::HostPathFromWindows(folder);
  // A drive that maps to the host's root has nothing above it, and neither has one with no host
  // folder.
  if (host.empty() || host == "/") return {};
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return {};
  // For a host folder such as "/data" the slash is at 0, and the folder above is "/" rather than
  // an empty text.
  return vell::platform::WindowsPathFromHost(slash == 0 ? "/" : host.substr(0, slash));
}

// A path typed as the host names it ("/tmp/notes.txt"): the Windows path of its folder (which
// must exist on a mapped drive) joined with its last name; empty when no drive holds it.
std::string FromHostPath(const std::string& typed) {
  std::string host = typed;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  // Accept calls this with text that begins with "/", so a slash is found. The trimming above
  // leaves a lone "/" alone, which then gives the folder "/" and an empty name.
  const size_t slash = host.find_last_of('/');
  const std::string folder = slash == 0 ? "/" : host.substr(0, slash);
  const std::string name = host.substr(slash + 1);
  const std::string windows = vell::platform::WindowsPathFromHost(folder);
  if (windows.empty()) return {};
  if (name.empty()) return windows;
  return PathJoin(windows, name);
}

// A drive letter or a leading backslash counts. A leading "/" does not; Accept handles host paths
// on their own.
bool Absolute(const std::string& s) { return (s.size() >= 2 && s[1] == ':') || (!s.empty() && s[0] == '\\'); }

bool Wild(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

std::vector<std::string> Split(const std::string& patterns) {
  std::vector<std::string> out;
  size_t i = 0;
  // "*.txt; *.doc;" gives "*.txt" and "*.doc": the space before the second is dropped, and the
  // last semicolon sets `i` to the length, where the remaining text is empty and is skipped.
  // Stopping at `<=` keeps that final substr within bounds.
  while (i <= patterns.size()) {
    size_t semi = patterns.find(';', i);
    std::string p = patterns.substr(i, semi == std::string::npos ? std::string::npos : semi - i);
    while (!p.empty() && p.front() == ' ') p.erase(p.begin());
    if (!p.empty()) out.push_back(p);
    if (semi == std::string::npos) break;
    i = semi + 1;
  }
  // Callers can count on at least one pattern, so an empty filter lists everything.
  if (out.empty()) out.push_back("*.*");
  return out;
}

// Pairs of zero-terminated texts, ended by an empty one; a description without patterns ends
// the list too.
std::vector<Filter> ReadFilters(LPCSTR list) {
  std::vector<Filter> out;
  if (!list) return out;
  const char* p = list;
  while (*p) {
    Filter f;
    f.description = p;
    // Steps over the text and its terminator. In "Text\0*.txt\0\0" this moves 5 on to the pattern;
    // the step below moves 6 more to the empty text that ends the loop.
    p += f.description.size() + 1;
    if (!*p) break;
    f.patterns = p;
    p += f.patterns.size() + 1;
    out.push_back(std::move(f));
  }
  return out;
}

std::string CurrentPattern(const FileDialog& d) {
  if (!d.typed_pattern.empty()) return d.typed_pattern;
  if (d.filter >= 0 && static_cast<size_t>(d.filter) < d.filters.size()) return d.filters[static_cast<size_t>(d.filter)].patterns;
  return "*.*";
}

void Fill(HWND dialog, FileDialog& d) {
  // The folder as the host names it (the data folder's own path for "C:\"): the drive
  // letters are the program's, not the user's.
  const std::string host = vell::platform::HostPathFromWindows(d.folder);
  SetDlgItemTextA(dialog, stc1, host.empty() ? d.folder.c_str() : host.c_str());
  HWND files = GetDlgItem(dialog, lst1);
  HWND folders = GetDlgItem(dialog, lst2);
  SendMessageA(files, LB_RESETCONTENT, 0, 0);
  SendMessageA(folders, LB_RESETCONTENT, 0, 0);
  // Offered when there is a folder above, which from a drive's root may lie on another drive.
  if (!FolderUp(d.folder).empty()) SendMessageA(folders, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(".."));
  AddSubFolders(folders, d.folder);
  WIN32_FIND_DATAA fd;
  // Names already listed, so that a file matching two patterns, as with "*.txt;*.*", appears once.
  std::vector<std::string> seen;
  for (const std::string& pattern : Split(CurrentPattern(d))) {
    HANDLE h = FindFirstFileA(PathJoin(d.folder, pattern).c_str(), &fd);
    // A pattern without matches must not stop the ones after it.
    if (h == INVALID_HANDLE_VALUE) continue;
    do {
      if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN)) continue;
      if (std::find(seen.begin(), seen.end(), fd.cFileName) != seen.end()) continue;
      seen.emplace_back(fd.cFileName);
      SendMessageA(files, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(fd.cFileName));
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
}

// Writes the chosen path into the caller's structure; false with FNERR_BUFFERTOOSMALL.
bool Store(FileDialog& d, const std::string& path, HWND dialog) {
  OPENFILENAMEA* ofn = d.ofn;
  // The terminator needs room too: a path of 20 characters takes a buffer of 21.
  if (!ofn->lpstrFile || path.size() + 1 > ofn->nMaxFile) {
    if (ofn->lpstrFile && ofn->nMaxFile >= 2) {
      // Tells the caller the size needed, terminator included, as a 16-bit number in the first two
      // bytes of the buffer, capped at 65535. The test above makes sure those two bytes exist.
      auto need = static_cast<uint16_t>(std::min<size_t>(path.size() + 1, 0xFFFF));
      std::memcpy(ofn->lpstrFile, &need, sizeof need);
    }
    d.error = FNERR_BUFFERTOOSMALL;
    return false;
  }
  std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
  size_t slash = path.find_last_of('\\');
  // For "C:\docs\a.txt" the last backslash is at 7, so the name starts at 8; the dot is at 1
  // within the name, which puts the extension at 8 + 1 + 1 = 10. A name without a dot reports 0.
  size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  ofn->nFileOffset = static_cast<WORD>(name_at);
  std::string name = path.substr(name_at);
  size_t dot = name.find_last_of('.');
  ofn->nFileExtension = dot == std::string::npos ? 0 : static_cast<WORD>(name_at + dot + 1);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
    // A title that does not fit is cut short, unlike the full path, which fails the call.
    size_t n = std::min<size_t>(name.size(), ofn->nMaxFileTitle - 1);
    std::memcpy(ofn->lpstrFileTitle, name.data(), n);
    ofn->lpstrFileTitle[n] = 0;
  }
  // The caller counts its own pairs from 1 and keeps 0 for the custom filter. With a custom filter
  // at the front the list index already matches; otherwise it is one too low.
  ofn->nFilterIndex = static_cast<DWORD>(d.custom ? d.filter : d.filter + 1);
  // Both flags report results, so what the caller passed in is cleared before they are set again.
  ofn->Flags &= ~static_cast<DWORD>(OFN_EXTENSIONDIFFERENT | OFN_READONLY);
  if (ofn->lpstrDefExt && dot != std::string::npos && strcasecmp(name.c_str() + dot + 1, ofn->lpstrDefExt) != 0) {
    ofn->Flags |= OFN_EXTENSIONDIFFERENT;
  }
  if (IsDlgButtonChecked(dialog, chx1) == BST_CHECKED) ofn->Flags |= OFN_READONLY;
  return true;
}

std::string Title(const FileDialog& d) {
  if (d.ofn->lpstrTitle && *d.ofn->lpstrTitle) return d.ofn->lpstrTitle;
  return d.save ? "Save As" : "Open";
}

// The OK button: a folder or pattern changes the listing; a file is checked against the
// flags and, when it passes, ends the dialog.
void Accept(HWND dialog, FileDialog& d) {
  char buf[1024];
  GetDlgItemTextA(dialog, edt1, buf, sizeof buf);
  std::string text = buf;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty()) {
    MessageBeep(0);
    return;
  }
  // A relative name is taken from the folder being shown, not from the process's current
  // directory.
  std::string full = PathNormalize(Absolute(text) ? text : PathJoin(d.folder, text));
  if (text[0] == '/') {
    // The host's own absolute path; outside every drive it names no folder here.
    const std::string mapped = FromHostPath(text);
    // When no drive holds the path the typed text is kept as it is, so the checks and messages
    // below work on what the user entered.
    full = mapped.empty() ? text : PathNormalize(mapped);
  } else if (Absolute(text) && text[0] == '\\' && d.folder.size() >= 2) {
    // A path without a drive takes the drive being shown: "\docs" typed while in "D:\work" becomes
    // "D:\docs".
    full = PathNormalize(d.folder.substr(0, 2) + text);
  }
  std::string title = Title(d);
  if (Wild(text)) {
    size_t slash = full.find_last_of('\\');
    // "*.c" typed in "C:\docs" splits into "C:\docs" and "*.c". At a root the cut leaves "C:",
    // which PathNormalize turns back into "C:\".
    std::string folder = PathNormalize(full.substr(0, slash));
    // If the folder part does not exist the listing stays where it is, but the new pattern still
    // applies.
    if (PathIsFolder(folder)) d.folder = folder;
    d.typed_pattern = full.substr(slash + 1);
    Fill(dialog, d);
    return;
  }
  if (PathIsFolder(full)) {
    d.folder = full;
    SetDlgItemTextA(dialog, edt1, "");
    Fill(dialog, d);
    return;
  }
  size_t slash = full.find_last_of('\\');
  std::string name = full.substr(slash + 1);
  // A name with a dot anywhere keeps what was typed: "notes" becomes "notes.txt" for the default
  // "txt", while "notes.v2" is left alone. This comes before the existence tests, so they and the
  // prompts concern the file that will be returned.
  if (d.ofn->lpstrDefExt && *d.ofn->lpstrDefExt && name.find('.') == std::string::npos) {
    full += ".";
    full += d.ofn->lpstrDefExt;
  }
  std::string folder = PathNormalize(full.substr(0, slash));
  // What the person typed is what the messages name when it was the host's own path.
  const std::string shown = text[0] == '/' ? text : full;
  DWORD flags = d.ofn->Flags;
  // OFN_NOVALIDATE skips the whole block, the create and overwrite questions included.
  if (!(flags & OFN_NOVALIDATE)) {
    if (name.find_first_of("<>|\"") != std::string::npos) {
      std::string msg = name + "\nThe file name is not valid.";
      MessageBoxA(dialog, msg.c_str(), title.c_str(), MB_OK | MB_ICONEXCLAMATION);
      return;
    }
    // Saving needs an existing folder even when the caller did not ask for the check.
    if (((flags & OFN_PATHMUSTEXIST) || d.save) && !PathIsFolder(folder)) {
      std::string msg = shown + "\nPath does not exist.\nCheck the path and try again.";
      MessageBoxA(dialog, msg.c_str(), title.c_str(), MB_OK | MB_ICONEXCLAMATION);
      return;
    }
    bool exists = Exists(full);
    if (!d.save && (flags & OFN_FILEMUSTEXIST) && !exists) {
      std::string msg = shown + "\nFile not found.\nPlease verify the correct file name was given.";
      MessageBoxA(dialog, msg.c_str(), title.c_str(), MB_OK | MB_ICONEXCLAMATION);
      return;
    }
    if (!d.save && (flags & OFN_CREATEPROMPT) && !exists) {
      std::string msg = shown + "\nThis file does not exist.\nDo you want to create it?";
      if (MessageBoxA(dialog, msg.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    }
    if (d.save && (flags & OFN_OVERWRITEPROMPT) && exists) {
      std::string msg = shown + " already exists.\nDo you want to replace it?";
      if (MessageBoxA(dialog, msg.c_str(), title.c_str(), MB_YESNO | MB_ICONEXCLAMATION) != IDYES) return;
    }
  }
  // A message box runs its own message loop, during which the dialog may have been destroyed.
  if (!IsWindow(dialog)) return;
  if (!Store(d, full, dialog)) {
    // Ending with something other than IDOK makes RunFileDialog report the error that Store
    // recorded.
    EndDialog(dialog, IDABORT);
    return;
  }
  EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK FileDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* d = reinterpret_cast<FileDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (message == WM_INITDIALOG) {
    d = reinterpret_cast<FileDialog*>(lparam);
    SetWindowLongPtrA(dialog, DWLP_USER, lparam);
  }
  if (!d) return FALSE;
  OPENFILENAMEA* ofn = d->ofn;
  // An old-style hook sees this dialog's own messages. An explorer-style one gets a child dialog
  // instead, made at the end of WM_INITDIALOG.
  bool old_hook = (ofn->Flags & OFN_ENABLEHOOK) && !(ofn->Flags & OFN_EXPLORER);
  if (old_hook && HookFirst(ofn->lpfnHook, dialog, message, wparam, lparam, reinterpret_cast<LPARAM>(ofn))) {
    return TRUE;
  }
  switch (message) {
    case WM_INITDIALOG: {
      HWND types = GetDlgItem(dialog, cmb1);
      for (const Filter& f : d->filters) SendMessageA(types, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.description.c_str()));
      // cmb1 is created as a list box without LBS_SORT, so its positions are the indexes into
      // `filters`.
      SendMessageA(types, LB_SETCURSEL, static_cast<WPARAM>(d->filter), 0);
      std::string initial;
      // The buffer is the caller's, so the read stops at nMaxFile even when no terminator is
      // found.
      if (ofn->lpstrFile && ofn->nMaxFile > 0) initial.assign(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
      size_t slash = initial.find_last_of('\\');
      // An existing folder in the initial file name replaces the one chosen from lpstrInitialDir.
      // If it does not exist, the whole text stays in the name field.
      if (slash != std::string::npos && PathIsFolder(PathNormalize(initial.substr(0, slash)))) {
        d->folder = PathNormalize(initial.substr(0, slash));
        initial = initial.substr(slash + 1);
      }
      if (Wild(initial)) {
        d->typed_pattern = initial;
        initial.clear();
      }
      SetDlgItemTextA(dialog, edt1, initial.c_str());
      if (ofn->Flags & OFN_READONLY) CheckDlgButton(dialog, chx1, BST_CHECKED);
      Fill(dialog, *d);
      if ((ofn->Flags & OFN_ENABLEHOOK) && ofn->lpfnHook && (ofn->Flags & OFN_EXPLORER)) {
        // Made last, so the hook's WM_INITDIALOG finds the fields and lists already filled.
        d->hook_child = CreateHookChild(dialog, reinterpret_cast<DLGPROC>(ofn->lpfnHook), reinterpret_cast<LPARAM>(ofn));
      }
      return TRUE;
    }
    case WM_COMMAND: {
      int id = LOWORD(wparam);
      int code = HIWORD(wparam);
      if (id == IDOK) {
        Accept(dialog, *d);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      if (id == lst1 && code == LBN_SELCHANGE) {
        char name[MAX_PATH];
        int sel = static_cast<int>(SendDlgItemMessageA(dialog, lst1, LB_GETCURSEL, 0, 0));
        // The length leaves out the terminator, so it must be below MAX_PATH for the text to fit
        // `name`.
        if (sel != LB_ERR && SendDlgItemMessageA(dialog, lst1, LB_GETTEXTLEN, static_cast<WPARAM>(sel), 0) < MAX_PATH) {
          SendDlgItemMessageA(dialog, lst1, LB_GETTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(name));
          SetDlgItemTextA(dialog, edt1, name);
        }
        return TRUE;
      }
      // Accept reads the name field, which the selection change of the first click has already
      // filled.
      if (id == lst1 && code == LBN_DBLCLK) {
        Accept(dialog, *d);
        return TRUE;
      }
      if (id == lst2 && (code == LBN_DBLCLK || code == LBN_SELCHANGE)) {
        // With the focus in the list, a change of selection just moves the highlight, and opening
        // waits for a double-click. A change that arrives while the focus is elsewhere opens the
        // folder at once.
        if (code == LBN_SELCHANGE && GetFocus() == GetDlgItem(dialog, lst2)) return TRUE;
        char name[MAX_PATH];
        int sel = static_cast<int>(SendDlgItemMessageA(dialog, lst2, LB_GETCURSEL, 0, 0));
        if (sel == LB_ERR || SendDlgItemMessageA(dialog, lst2, LB_GETTEXTLEN, static_cast<WPARAM>(sel), 0) >= MAX_PATH) {
          return TRUE;
        }
        SendDlgItemMessageA(dialog, lst2, LB_GETTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(name));
        d->folder = std::strcmp(name, "..") == 0 ? FolderUp(d->folder) : PathNormalize(PathJoin(d->folder, name));
        Fill(dialog, *d);
        return TRUE;
      }
      if (id == cmb1 && code == LBN_SELCHANGE) {
        int sel = static_cast<int>(SendDlgItemMessageA(dialog, cmb1, LB_GETCURSEL, 0, 0));
        if (sel != LB_ERR) {
          d->filter = sel;
          d->typed_pattern.clear();
          Fill(dialog, *d);
        }
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// Both entry points come here; `save` picks the captions and which checks Accept makes. TRUE means
// that Store has filled the caller's structure.
BOOL RunFileDialog(LPOPENFILENAMEA ofn, bool save) {
  if (!CheckCommonArgs(ofn, ofn ? ofn->lStructSize : 0, sizeof(OPENFILENAMEA),
                       ofn && (ofn->Flags & OFN_ENABLEHOOK), ofn && ofn->lpfnHook)) {
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    SetCommDlgError(CDERR_INITIALIZATION);
    return FALSE;
  }
  FileDialog d;
  d.ofn = ofn;
  d.save = save;
  d.filters = ReadFilters(ofn->lpstrFilter);
  if (ofn->lpstrCustomFilter && *ofn->lpstrCustomFilter) {
    // The custom filter: a description and a pattern, shown first with filter index 0.
    const char* p = ofn->lpstrCustomFilter;
    Filter f;
    f.description = p;
    f.patterns = p + f.description.size() + 1;
    // A description without a pattern is ignored, and the caller's own pairs then keep their usual
    // numbering.
    if (!f.patterns.empty()) {
      d.filters.insert(d.filters.begin(), f);
      d.custom = true;
    }
  }
  if (d.filters.empty()) d.filters.push_back(Filter{"All files (*.*)", "*.*"});
  int index = static_cast<int>(ofn->nFilterIndex);
  // Without a custom filter, nFilterIndex 2 gives list index 1, and both 0 and 1 give the first
  // entry. With one, 0 is the custom filter and 1 the caller's first pair. An index past the end
  // falls back to the first entry.
  d.filter = d.custom ? std::max(0, index) : std::max(0, index - 1);
  if (static_cast<size_t>(d.filter) >= d.filters.size()) d.filter = 0;
  d.folder = ofn->lpstrInitialDir && *ofn->lpstrInitialDir ? PathNormalize(ofn->lpstrInitialDir) : "C:\\";
  if (!PathIsFolder(d.folder)) d.folder = "C:\\";

  std::string title = Title(d);
  DialogTemplate t = CommonDialogTemplate(title.c_str(), 430, 300);
  AddItem(&t, "Static", "File &name:", -1, SS_LEFT, 10, 8, 180, 16);
  AddItem(&t, "Edit", "", edt1, WS_BORDER | WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL, 10, 26, 180, 22);
  AddItem(&t, "ListBox", "", lst1, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
          10, 52, 180, 150);
  AddItem(&t, "Static", "&Folders:", -1, SS_LEFT, 200, 8, 130, 16);
  AddItem(&t, "Static", "", stc1, SS_LEFT | SS_NOPREFIX | SS_LEFTNOWORDWRAP, 200, 26, 130, 18);
  AddItem(&t, "ListBox", "", lst2, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
          200, 52, 130, 150);
  AddItem(&t, "Static", "List files of &type:", -1, SS_LEFT, 10, 210, 180, 16);
  // Left unsorted on purpose of the index: its positions must match `filters`.
  AddItem(&t, "ListBox", "", cmb1, WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 10, 228,
          180, 60);
  AddItem(&t, "Button", save ? "&Save" : "&Open", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 340, 26, 80, 24);
  AddItem(&t, "Button", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 340, 56, 80, 24);
  if (!(ofn->Flags & OFN_HIDEREADONLY)) {
    AddItem(&t, "Button", "&Read only", chx1, BS_AUTOCHECKBOX | WS_TABSTOP, 200, 210, 130, 18);
  }
  INT_PTR r = DialogBoxFrom(ofn->hInstance, t, ofn->hwndOwner, FileDialogProc, reinterpret_cast<LPARAM>(&d),
                            DialogOrigin{save ? "SAVE" : "OPEN", -1});
  if (r == -1) {
    SetCommDlgError(CDERR_DIALOGFAILURE);
    return FALSE;
  }
  if (r != IDOK) {
    // Reports 0 for Cancel and FNERR_BUFFERTOOSMALL when Store could not fit the path.
    SetCommDlgError(d.error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace
}  // namespace vell::user

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) { return vell::user::RunFileDialog(ofn, false); }
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) { return vell::user::RunFileDialog(ofn, true); }

// Returns 0 when the title was copied, -1 for a null path, and otherwise the size needed with its
// terminator. "C:\docs\a.txt" with a size of 4 returns 6 and leaves the buffer untouched.
short GetFileTitleA(LPCSTR file, LPSTR title, WORD size) {
  if (!file) return -1;
  const char* name = file;
  for (const char* p = file; *p; ++p) {
    // The name starts after the last separator; the colon counts too, so "C:a.txt" gives "a.txt".
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  size_t n = std::strlen(name);
  if (!title || size == 0) return static_cast<short>(n + 1);
  if (n + 1 > size) return static_cast<short>(n + 1);
  std::memcpy(title, name, n + 1);
  return 0;
}
