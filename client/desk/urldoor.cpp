/*
 * Registers the program with the desktop as a URL and document handler, and runs the hidden window
 * through which other processes pass it addresses and files. A second start finds that window in
 * HandToRunningDoor and posts its text with a conversation number; DoorWindowProc collects the
 * text and DoorConversation dispatches on the number. URL conversations end in OpenInApplication,
 * the automation one by way of OLE and OpenURLFromAutomation, while a document travels as a file
 * object. The window handle is the one piece of state kept between calls. StartUrlDdeServer writes
 * the desktop files before it makes the window, so a failed registration leaves no new window.
 */
#include "client/desk/urldoor.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/desk/automation.h"
#include "client/desk/clientapp.h"
#include "client/desk/cmdline.h"
#include "client/graphics/openurl.h"
#include "platform/user/desktop.h"
#include "platform/user/desktop_link.h"
#include "platform/win32/user.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"

namespace {

constexpr char kDoorClass[] = "QVUrlDoorClass";
// A request item must be shorter than this, quotes and further fields included; longer ones are
// refused, not cut.
constexpr size_t kRequestItemMax = 255;
// The other conversations are cut to this many bytes, not refused; HandToRunningDoor applies the
// same limit before sending.
constexpr size_t kExecuteMax = 1024;
// The kind tells OpenDocumentOrURL what its second argument points to: a CKLFile for a document,
// characters for a URL.
constexpr int32_t kOpenKindDocument = 1;
constexpr int32_t kOpenKindURL = 15;
constexpr char kSettingsMimeType[] = "application/x-velloridge-settings";

HWND gDoorWindow = nullptr;

// The scheme becomes part of a file name and of a MimeType line, so the accepted set matters: '/'
// would lead out of the applications folder, and ';' or a line break would end the value early.
// The length check bounds the file name too.
bool SchemeIsPlain(const char* scheme) {
  if (scheme == nullptr || scheme[0] == 0 || std::strlen(scheme) > 32) return false;
  for (const char* p = scheme; *p != 0; ++p) {
    const char c = *p;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// $XDG_DATA_HOME, else ~/.local/share; empty when neither can be had.
std::string DataFolder() {
  // A relative value counts as unset: XDG_DATA_HOME=share falls through to HOME, which must be
  // absolute as well.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::string(home) + "/.local/share";
  return {};
}

std::string ProgramPath() {
  char path[4096] = {};
  // readlink writes no terminator, so the string is built from the returned count. Failure gives
  // an empty path, which RegisterURLProtocol turns into -1.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The program as the first word of an Exec line: quoted, with the characters the desktop
// entry format reserves escaped. Empty for a path no entry can hold.
std::string ExecProgram(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
    // Quoting makes one backslash two, and the entry's string escape doubles each again, hence
    // four in the file.
    if (c == '\\') {
      out += "\\\\\\\\";  // the string escape of the quoting escape
      continue;
    }
    // These need one backslash inside quotes, written as two for the string escape: a$b becomes
    // a\\$b.
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    // A lone percent sign would start a field code such as %u, so a folder named 100% is written
    // 100%%.
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// Makes each ancestor in turn, then the path itself. For /home/ann/share the loop tries /, /home
// and /home/ann, and the last line makes share. EEXIST counts as success, also when the thing
// there is a plain file; the next mkdir below it, or the open in WriteWhole, then fails.
bool MakeFolders(const std::string& path) {
  for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Writes the file whole through a temporary beside it, or leaves nothing.
bool WriteWhole(const std::string& folder, const std::string& name, const std::string& text) {
  if (!MakeFolders(folder)) return false;
  const std::string path = folder + "/" + name;
  const std::string temporary = path + ".new";
  // The temporary sits in the same folder, so the rename stays within one file system and replaces
  // the old file in a single step. Readers see the old text or the new, not a part.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A short write counts as a failure, as a truncated entry must not be renamed into place.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close stands first in the condition so that it runs even after a failed write; its own error
  // also stops the rename.
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  (void)::unlink(temporary.c_str());
  return false;
}

// Lowercasing makes QVP and qvp share one file, so an entry can be removed under either spelling.
// It is done by hand for ASCII letters, independent of the locale.
std::string SchemeEntryName(const std::string& scheme) {
  std::string lower = scheme;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return "velloridge-" + lower + ".desktop";
}

// Hands a text to the application: 1 when accepted.
int32_t OpenInApplication(const std::string& url) {
  CClientApp* app = GetClientApp();
  if (app == nullptr || url.empty()) return 0;
  // The call gets a writable buffer of its own, leaving the caller's const text alone. Its zero
  // for success is turned into this file's 1 for accepted.
  std::string copy = url;
  return app->OpenDocumentOrURL(kOpenKindURL, copy.data()) == 0 ? 1 : 0;
}

// The message carries only an id in lparam; TakeRemoteData fetches the text behind it. If that
// fails the answer is 0, the same as a refusal.
LRESULT CALLBACK DoorWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kUrlDoorMessage) {
    std::string text;
    if (!vell::user::TakeRemoteData(static_cast<uint64_t>(lparam), &text)) return 0;
    return DoorConversation(static_cast<uint64_t>(wparam), text);
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

}  // namespace

int32_t RegisterURLProtocol(const char* scheme) {
  const std::string data = DataFolder();
  const std::string program = ExecProgram(ProgramPath());
  // A size of 2 or less covers both failures of the program path: an empty path gives just the two
  // quotes, and one with control characters gives an empty string. The scheme is checked here for
  // null before it is made into a string below.
  if (!SchemeIsPlain(scheme) || data.empty() || program.size() <= 2) return -1;
  const std::string applications = data + "/applications";
  const std::string schemeEntry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Velloridge\n"
      "Comment=URL:Velloridge Protocol\n"
      "Exec=" + program + " %u\n"
      "NoDisplay=true\n"
      "Terminal=false\n"
      "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
  if (!WriteWhole(applications, SchemeEntryName(scheme), schemeEntry)) return -1;
  // This entry and the type below do not depend on the scheme, so each registration rewrites them
  // with the same settings type. Here %f asks the desktop for a file path, where the scheme's
  // entry asks for a URL with %u.
  const std::string documentEntry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Velloridge\n"
      "Comment=Velloridge settings document\n"
      "Exec=" + program + " %f\n"
      "NoDisplay=true\n"
      "Terminal=false\n"
      "MimeType=" + std::string(kSettingsMimeType) + ";\n";
  if (!WriteWhole(applications, "velloridge-deskclient.desktop", documentEntry)) return -1;
  const std::string mimeType =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "  <mime-type type=\"" + std::string(kSettingsMimeType) + "\">\n"
      "    <comment>Velloridge settings document</comment>\n"
      "    <glob pattern=\"*.qv\"/>\n"
      "  </mime-type>\n"
      "</mime-info>\n";
  if (!WriteWhole(data + "/mime/packages", "velloridge-deskclient.xml", mimeType)) return -1;
  return 0;
}

int32_t UnregisterURLProtocol(const char* scheme) {
  const std::string data = DataFolder();
  if (!SchemeIsPlain(scheme) || data.empty()) return -1;
  const std::string path = data + "/applications/" + SchemeEntryName(scheme);
  return ::unlink(path.c_str()) == 0 ? 0 : -1;
}

int32_t StartUrlDdeServer(const char* scheme) {
  const int32_t registered = RegisterURLProtocol(scheme);
  if (registered != 0) return registered;
  // The files are written again on each call, but a live window is kept. IsWindow guards against a
  // handle whose window has since been destroyed.
  if (gDoorWindow != nullptr && IsWindow(gDoorWindow)) return 0;
  WNDCLASSA wc{};
  wc.lpfnWndProc = DoorWindowProc;
  wc.lpszClassName = kDoorClass;
  // StopUrlDdeServer leaves the class registered, so a later start in the same process finds it
  // there and must not fail.
  if (RegisterClassA(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return -1;
  // A hidden top-level window: other processes of the desktop find it by its name.
  gDoorWindow = CreateWindowExA(0, kDoorClass, kUrlDoorService, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return gDoorWindow != nullptr ? 0 : -1;
}

// Can be called without a start, or twice. The desktop entries stay, so the desktop can still
// launch the program for an address.
int32_t StopUrlDdeServer() {
  if (gDoorWindow != nullptr && IsWindow(gDoorWindow)) DestroyWindow(gDoorWindow);
  gDoorWindow = nullptr;
  return 0;
}

int32_t DoorConversation(uint64_t conversation, const std::string& text) {
  switch (conversation) {
    case kDoorRequestOpenURL: {
      // The item is the URL in double quotes, then further fields.
      if (text.size() >= kRequestItemMax || text.size() < 2) return 0;
      const size_t quote = text.find('"', 1);
      const std::string url = text.substr(1, quote == std::string::npos ? std::string::npos : quote - 1);
      // Just the console line loses the password; the application gets the URL complete.
      KLConsolePrintf("XTYP_REQUEST: WWW_OpenURL - The URL is %s\n", URLWithoutPassword(url).c_str());
      return OpenInApplication(url);
    }
    case kDoorExecuteOpenURL: {
      const std::string url = text.substr(0, std::min(text.size(), kExecuteMax));
      KLConsolePrintf("XTYP_EXECUTE: WWW_OpenURL - The URL is %s\n", URLWithoutPassword(url).c_str());
      return OpenInApplication(url);
    }
    case kDoorAutomationOpen: {
      // Through OLE to the automation object, which calls OpenURLFromAutomation.
      const std::string url = text.substr(0, std::min(text.size(), kExecuteMax));
      if (url.empty()) return 0;
      // No address is logged here, since OpenURLFromAutomation writes its own line. Any answer but
      // 1 counts as denied, including a missing automation server.
      if (OpenThroughAutomation(url) == 1) return 1;
      KLConsolePrintf("Denied conversation\n");
      return 0;
    }
    case kDoorExecuteOpen: {
      CClientApp* app = GetClientApp();
      CKLFile* file = KLNewFile();
      if (file == nullptr) return 0;
      const std::string path = text.substr(0, std::min(text.size(), kExecuteMax));
      // Until the application takes the file object over, it belongs to this function, so each
      // early exit after its creation must delete it.
      if (app == nullptr || path.empty() || file->SetPathC(path.c_str()) != kNoErr) {
        file->Delete();
        return 0;
      }
      KLConsolePrintf("XTYP_EXECUTE: open - The settings file is %s\n", path.c_str());
      // The application owns the file object from here on.
      return app->OpenDocumentOrURL(kOpenKindDocument, file) == 0 ? 1 : 0;
    }
    default:
      KLConsolePrintf("Denied conversation\n");
      return 0;
  }
}

int32_t OpenURLFromAutomation(const std::string& text) {
  const std::string url = text.substr(0, std::min(text.size(), kExecuteMax));
  if (url.empty()) return 0;
  KLConsolePrintf("The URL is %s\n", URLWithoutPassword(url).c_str());
  return OpenInApplication(url);
}

// Each search resumes after the window just rejected, so another user's door of the same name does
// not hide this user's.
HWND FindWindowOfThisUser(const char* className, const char* title) {
  for (HWND w = FindWindowExA(nullptr, nullptr, className, title); w != nullptr;
       w = FindWindowExA(nullptr, w, className, title)) {
    DWORD pid = 0;
    if (GetWindowThreadProcessId(w, &pid) != 0 && vell::user::Desktop::SameUserAndDisplay(static_cast<int32_t>(pid)))
      return w;
  }
  return nullptr;
}

bool HandToRunningDoor(const char* commandLine) {
  if (commandLine == nullptr || commandLine[0] == 0) return false;
  HWND door = FindWindowOfThisUser(kDoorClass, kUrlDoorService);
  if (door == nullptr) return false;
  const std::string line(commandLine, strnlen(commandLine, kExecuteMax));
  // The prefix decides the conversation, in any letter case: QVP:x goes as a URL, and anything
  // else is read as a document path.
  if (strncasecmp(line.c_str(), "qvp:", 4) == 0 || strncasecmp(line.c_str(), "mailto:", 7) == 0)
    return vell::user::PostMessageWithData(door, kUrlDoorMessage, kDoorExecuteOpenURL, line.data(), line.size());
  // CmdLineToPath fills a Pascal string: the length in the first byte, then up to 255 characters.
  // Length 0 means no path was found, and nothing is sent.
  unsigned char path[256] = {};
  CmdLineToPath(line.c_str(), path);
  if (path[0] == 0) return false;
  // The running program has a folder of its own: a document named from this one's goes over
  // with its full path.
  std::string document(reinterpret_cast<const char*>(path + 1), path[0]);
  char full[PATH_MAX] = {};
  // If realpath cannot resolve the name, for instance because the file does not exist, it is sent
  // as typed.
  if (document[0] != '/' && ::realpath(document.c_str(), full) != nullptr) document = full;
  return vell::user::PostMessageWithData(door, kUrlDoorMessage, kDoorExecuteOpen, document.data(), document.size());
}
