// The local side of file transfers: names from a server made local file names, the
// download folder, the file a download writes, and the opening of a completed download.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "client/app/appsession.h"
#include "client/app/filexfr.h"
#include "client/app/filexfrviews.h"
#include "client/objects/globalprefs.h"
#include "platform/paths.h"
#include "runtime/klalert.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kErrNoMemory = 6001;
constexpr int32_t kPrefDownloadFolder = 10102;
// "Open File": whether a downloaded file opens with its program (Open, Keep).
constexpr int32_t kAlertOpenDownload = 1120;

DownloadedResourceOpener gResourceOpener = nullptr;

// The download folder as a path of the program's file layer, once known.
std::string gDownloadFolder;
bool gDownloadFolderKnown = false;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string LowerText(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = Lower(c);
  return out;
}

bool IsDeviceName(const std::string& name) {
  std::string base = LowerText(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const char* const kDevices[] = {"con", "prn", "aux", "nul", "clock$", "conin$", "conout$"};
  for (const char* d : kDevices)
    if (base == d) return true;
  if (base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) && base[3] >= '0' &&
      base[3] <= '9')
    return true;
  return false;
}

std::string PStr(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// A file object of the program's file layer on a path: null without memory.
CKLFile* FileAt(const std::string& path) {
  CKLFile* f = KLNewFile();
  if (f == nullptr) return nullptr;
  if (!f->SetPathC(path.c_str()).ok()) {
    f->Delete();
    return nullptr;
  }
  return f;
}

}  // namespace

void SetDownloadedResourceOpener(DownloadedResourceOpener opener) { gResourceOpener = opener; }

// ---- Names ----

bool MakeBareFileName(const unsigned char* name, unsigned char* out) {
  out[0] = 0;
  if (name == nullptr) return false;
  std::string text = PStr(name);
  // Only the last component: a path a server names never reaches another folder.
  const size_t cut = text.find_last_of("/\\:");
  if (cut != std::string::npos) text = text.substr(cut + 1);
  std::string kept;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    if (c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') continue;
    kept += c;
  }
  // Trailing blanks and dots name the same file as without them on the system it came from.
  while (!kept.empty() && (kept.back() == ' ' || kept.back() == '.')) kept.pop_back();
  while (!kept.empty() && kept.front() == ' ') kept.erase(kept.begin());
  if (kept.empty() || kept.find_first_not_of('.') == std::string::npos || IsDeviceName(kept)) return false;
  if (kept.size() > 255) kept.resize(255);
  out[0] = static_cast<unsigned char>(kept.size());
  std::memcpy(out + 1, kept.data(), kept.size());
  return true;
}

bool IsProgramFile(CKLFile* file) {
  char name[300] = {};
  if (!file->GetNameC(name).ok()) return true;
  const std::string lower = LowerText(name);
  const size_t dot = lower.rfind('.');
  if (dot != std::string::npos) {
    static const char* const kPrograms[] = {
        "exe", "com", "bat", "cmd", "scr", "pif", "msi", "msp", "cpl", "vbs", "vbe", "js",  "jse",
        "wsf", "wsh", "ps1", "hta", "jar", "sh",  "bash", "csh", "ksh", "zsh", "run", "bin", "app",
        "appimage", "desktop", "deb", "rpm", "py", "pl", "rb", "php", "lnk", "reg", "inf", "dll", "so"};
    const std::string ext = lower.substr(dot + 1);
    for (const char* p : kPrograms)
      if (ext == p) return true;
  }
  // The first bytes of a program or a script, whatever the name says.
  uint8_t head[4] = {};
  int32_t n = sizeof head;
  const bool wasOpen = file->IsOpen() != 0;
  if (!wasOpen && !file->Open(kKLRead, kKLShareAll).ok()) return false;
  (void)file->Seek(0, 0);
  (void)file->Read(head, &n);
  if (!wasOpen) (void)file->Close();
  if (n >= 2 && head[0] == 'M' && head[1] == 'Z') return true;
  if (n >= 2 && head[0] == '#' && head[1] == '!') return true;
  if (n >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return true;
  return false;
}

// ---- The download folder ----

bool DownloadFolderPath(char* folder, size_t size) {
  if (!gDownloadFolderKnown) {
    std::string chosen;
    if (CGlobalPrefs* prefs = GetGlobalPrefs(); prefs != nullptr) {
      char text[256] = {};
      int32_t length = static_cast<int32_t>(sizeof text - 1);
      if (prefs->GetString(kPrefDownloadFolder, 0, text, &length) != 0 && length > 0) {
        text[std::min<int32_t>(length, 255)] = 0;
        // The preferences show the folder as a path of this machine; one typed so is taken
        // as the program names it.
        const std::string named = vell::platform::WindowsPathFromHost(text);
        const std::string path = named.empty() ? std::string(text) : named;
        CKLFile* f = FileAt(path);
        if (f != nullptr) {
          if (f->IsFolder()) chosen = path;
          f->Delete();
        }
      }
    }
    if (chosen.empty()) {
      CKLFile* f = KLNewFile();
      if (f == nullptr) return false;
      char path[512] = {};
      if (f->SetToAppFolder().ok() && f->SetName("Download", 0).ok()) {
        if (!f->Exists()) (void)f->CreateFolder();
        if (f->GetFullPath(path, sizeof path).ok()) chosen = path;
      }
      f->Delete();
    }
    if (chosen.empty()) return false;
    gDownloadFolder = chosen;
    gDownloadFolderKnown = true;
  }
  if (gDownloadFolder.size() + 1 > size) return false;
  std::memcpy(folder, gDownloadFolder.c_str(), gDownloadFolder.size() + 1);
  return true;
}

void ResetDownloadFolder() {
  gDownloadFolder.clear();
  gDownloadFolderKnown = false;
}

CKLFile* CFileXfr::PrepareDownloadFile(const unsigned char* name, KLOSType type, KLOSType creator, bool ask,
                                       int32_t* error) {
  (void)creator;
  *error = 0;
  unsigned char bare[256] = {};
  if (!MakeBareFileName(name, bare)) {
    // A name that is no file's (a device, only dots, nothing left): nothing is written.
    *error = kErrCannotOpenFile;
    ReportError(0, kErrCannotOpenFile, name);
    return nullptr;
  }
  if (std::memchr(bare + 1, '.', bare[0]) == nullptr) (void)KLAppendExtensionForType(bare, 255, type);
  char folder[512] = {};
  if (!DownloadFolderPath(folder, sizeof folder)) {
    *error = kErrCannotOpenFile;
    ReportError(0, kErrCannotOpenFile, bare);
    return nullptr;
  }
  CKLFile* target = FileAt(std::string(folder) + "\\" + PStr(bare));
  if (target == nullptr) {
    *error = kErrNoMemory;
    return nullptr;
  }
  if (ask) {
    const KLErr chosen = target->StandardFileDialogList(1, 0, kDialogSaveDownload);
    if (!chosen.ok()) {
      *error = chosen.code() == kKLErrCanceled ? kKLErrCanceled : chosen.code();
      target->Delete();
      return nullptr;
    }
  }
  return target;
}

// ---- Opening a completed download ----

void CFileXfr::OpenCompletedFile() {
  openState = 0;
  if (file == nullptr) return;
  (void)file->Close();
  unsigned char name[256] = {};
  (void)file->GetName(name);
  KLFileInfo fi{};
  (void)file->GetInfo(&fi, kKLListMacInfo);
  const std::string lower = LowerText(PStr(name));
  auto ends = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    return lower.size() > n && lower.compare(lower.size() - n, n, suffix) == 0;
  };
  const bool settings = fi.type == KLFourCC("QVsf") || ends(".qv");
  const bool resources = fi.type == KLFourCC("QVdf") || ends(".rez");
  if (settings || resources) {
    // A server may ask for the open: nothing opens without the user's yes.
    if (!userAgreedToOpen && KLAlert(kAlertOpenDownload, name) != 1) return;
    // The client reads these itself: nothing is started.
    CKLFile* copy = KLNewFile();
    int32_t e = copy == nullptr ? kErrNoMemory : copy->CopySpecFrom(file).code();
    if (e == 0 && gResourceOpener == nullptr) e = kErrNoViewer;
    if (e == 0) {
      e = gResourceOpener(appSession_, copy, settings);  // takes the file object
    } else if (copy != nullptr) {
      copy->Delete();
    }
    if (e != 0) ReportError(0, kErrNoViewer, name);
    return;
  }
  if (IsProgramFile(file)) {
    // A program the server sent is never started by a download, whatever was agreed.
    (void)KLConsolePrintf("Downloaded program %s not opened\n", PStr(name).c_str());
    ReportError(0, kErrNoViewer, name);
    return;
  }
  if (!userAgreedToOpen && KLAlert(kAlertOpenDownload, name) != 1) return;
  if (!file->LaunchDocument(nullptr, 0).ok()) ReportError(0, kErrNoViewer, name);
}
