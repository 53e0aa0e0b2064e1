#include "platform/launch.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/paths.h"
#include "platform/win32/errors.h"
#include "platform/win32/shell.h"

extern char** environ;

namespace vell::platform {
namespace {

std::mutex gMutex;
std::vector<std::string>& Opener() {
  static std::vector<std::string> opener{"xdg-open"};
  return opener;
}
std::vector<pid_t>& Started() {
  static std::vector<pid_t> started;
  return started;
}

// Reaps launched programs that have ended, so none stays a zombie.
void ReapLocked() {
  auto& started = Started();
  started.erase(std::remove_if(started.begin(), started.end(),
                               [](pid_t p) {
                                 int status = 0;
                                 pid_t r = ::waitpid(p, &status, WNOHANG);
                                 return r == p || (r < 0 && errno == ECHILD);
                               }),
                started.end());
}

constexpr unsigned kLaunched = 42;  // any value above 32

unsigned ResultOfErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return SE_ERR_NOASSOC;  // the opener itself is missing
    case EACCES:
    case EPERM: return SE_ERR_ACCESSDENIED;
    case ENOMEM: return SE_ERR_OOM;
    default: return 0;
  }
}

}  // namespace

void SetDocumentOpener(std::vector<std::string> argv_prefix) {
  std::lock_guard lock(gMutex);
  Opener() = std::move(argv_prefix);
}

std::vector<std::string> DocumentOpener() {
  std::lock_guard lock(gMutex);
  return Opener();
}

std::vector<std::string> SplitParameters(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false, quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
      current += '"';
      in_arg = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      in_arg = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_arg) args.push_back(std::move(current));
      current.clear();
      in_arg = false;
    } else {
      current += c;
      in_arg = true;
    }
  }
  if (in_arg) args.push_back(std::move(current));
  return args;
}

namespace {

bool gCapture = false;  // guarded by gMutex
std::vector<Launch>& Captured() {
  static std::vector<Launch> captured;
  return captured;
}

// Starts the opener with `target` and the parameters as arguments; under capture only
// records it.
unsigned Spawn(Launch::Kind kind, const std::string& target, std::string_view parameters, pid_t* pid) {
  std::vector<std::string> args = DocumentOpener();
  if (args.empty()) return SE_ERR_NOASSOC;
  std::lock_guard lock(gMutex);
  if (gCapture) {
    Captured().push_back(Launch{kind, target, std::string(parameters)});
    return kLaunched;
  }
  args.push_back(target);
  for (auto& p : SplitParameters(parameters)) args.push_back(std::move(p));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ReapLocked();
  pid_t child = 0;
  int r = ::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
  if (r != 0) return ResultOfErrno(r);
  Started().push_back(child);
  if (pid) *pid = child;
  return kLaunched;
}

}  // namespace

unsigned LaunchHostDocument(const std::string& host_path, std::string_view parameters, pid_t* pid) {
  if (pid) *pid = 0;
  if (::access(host_path.c_str(), F_OK) != 0) return errno == ENOENT ? SE_ERR_FNF : SE_ERR_PNF;
  return Spawn(Launch::Kind::kDocument, host_path, parameters, pid);
}

bool IsURL(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;  // "C:" is a drive
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

unsigned LaunchURL(std::string_view url, pid_t* pid) {
  if (pid) *pid = 0;
  if (!IsURL(url)) return SE_ERR_FNF;
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return SE_ERR_FNF;
  }
  return Spawn(Launch::Kind::kURL, std::string(url), "", pid);
}

void SetLaunchCapture(bool on) {
  std::lock_guard lock(gMutex);
  gCapture = on;
  Captured().clear();
}

std::vector<Launch> TakeLaunches() {
  std::lock_guard lock(gMutex);
  std::vector<Launch> out;
  out.swap(Captured());
  return out;
}

int WaitForLaunched(pid_t pid) {
  {
    std::lock_guard lock(gMutex);
    auto& started = Started();
    auto it = std::find(started.begin(), started.end(), pid);
    if (it == started.end()) return -1;
    started.erase(it);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vell::platform

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR, INT) {
  auto result = [](unsigned r) { return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(r)); };
  if (!file) return result(SE_ERR_FNF);
  if (verb && std::strcmp(verb, "open") != 0) return result(SE_ERR_NOASSOC);
  if (vell::platform::IsURL(file)) return result(vell::platform::LaunchURL(file, nullptr));
  vell::platform::HostLocation loc;
  DWORD e = vell::platform::ResolveWindowsPath(file, &loc);
  if (e) return result(e == ERROR_FILE_NOT_FOUND ? SE_ERR_FNF : SE_ERR_PNF);
  if (!loc.exists) return result(SE_ERR_FNF);
  return result(vell::platform::LaunchHostDocument(loc.path, parameters ? parameters : "", nullptr));
}
