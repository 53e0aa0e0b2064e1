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
std::vector<std::string>& AddressOpener() {
  static std::vector<std::string> opener{"xdg-open"};
  return opener;
}
std::vector<std::string>& Addresses() {
  static std::vector<std::string> addresses;
  return addresses;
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

unsigned Spawn(std::vector<std::string> args, pid_t* pid) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::lock_guard lock(gMutex);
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
  std::vector<std::string> args = DocumentOpener();
  if (args.empty()) return SE_ERR_NOASSOC;
  args.push_back(host_path);
  for (auto& p : SplitParameters(parameters)) args.push_back(std::move(p));
  return Spawn(std::move(args), pid);
}

bool IsAddress(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

void SetAddressOpener(std::vector<std::string> argv_prefix) {
  std::lock_guard lock(gMutex);
  AddressOpener() = std::move(argv_prefix);
}

unsigned LaunchAddress(const std::string& address, pid_t* pid) {
  if (pid) *pid = 0;
  if (!IsAddress(address)) return SE_ERR_FNF;
  std::vector<std::string> args;
  {
    std::lock_guard lock(gMutex);
    Addresses().push_back(address);
    args = AddressOpener();
  }
  if (args.empty()) return SE_ERR_NOASSOC;
  args.push_back(address);
  return Spawn(std::move(args), pid);
}

std::vector<std::string> LaunchedAddresses() {
  std::lock_guard lock(gMutex);
  return Addresses();
}

void ClearLaunchedAddresses() {
  std::lock_guard lock(gMutex);
  Addresses().clear();
}

void ResetLaunchForTest() {
  std::lock_guard lock(gMutex);
  Addresses().clear();
  AddressOpener().clear();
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
  if (vell::platform::IsAddress(file)) return result(vell::platform::LaunchAddress(file, nullptr));
  vell::platform::HostLocation loc;
  DWORD e = vell::platform::ResolveWindowsPath(file, &loc);
  if (e) return result(e == ERROR_FILE_NOT_FOUND ? SE_ERR_FNF : SE_ERR_PNF);
  if (!loc.exists) return result(SE_ERR_FNF);
  return result(vell::platform::LaunchHostDocument(loc.path, parameters ? parameters : "", nullptr));
}
