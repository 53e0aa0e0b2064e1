/*
 * Starts other programs for documents, URLs and plain commands, passing argument vectors to
 * posix_spawnp without a shell. The launch functions validate their target, offer the launch to
 * the capture list, build the arguments and end in Spawn, which remembers the child's pid. Each
 * later Spawn reaps remembered children that have ended, unless WaitForLaunched has claimed them
 * first. RunForOutput stands apart: it waits for its own child and never enters it in that list.
 * One mutex guards the opener, the pid list and the capture state.
 */
#include "platform/launch.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/paths.h"
#include "platform/win32/registry.h"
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
// Children started by Spawn and not yet collected. A pid leaves this list when it is reaped or
// when WaitForLaunched takes it over.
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
                                 // A return of 0 means the child still runs, so it stays listed.
                                 // ECHILD means there is nothing left to collect, so the pid is
                                 // dropped.
                                 return r == p || (r < 0 && errno == ECHILD);
                               }),
                started.end());
}

constexpr unsigned kLaunched = 42;  // any value above 32

// Maps a failed spawn to a shell result. A missing program reads as "no association" here, which
// suits the document opener; LaunchUrl and LaunchProgram turn it into "file not found".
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

// Walks the text once with two flags: `quoted` makes blanks literal, and `in_arg` records that an
// argument has begun even if it is still empty. So a "b c" gives the two arguments a and b c, and
// a bare pair of quotes gives one empty argument. An unclosed quote runs to the end of the text.
std::vector<std::string> SplitParameters(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false, quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Only a backslash directly before a double quote is special, so the backslashes in
    // C:\dir\file stay as they are.
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
      current += '"';
      in_arg = true;
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
      in_arg = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_arg) args.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next argument.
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

// Starts argv[0] with the rest of `args`: a launch result.
unsigned Spawn(std::vector<std::string> args, pid_t* pid) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Held across the spawn and the push, so the new pid is listed before another thread can reap or
  // wait.
  std::lock_guard lock(gMutex);
  ReapLocked();
  pid_t child = 0;
  // posix_spawnp returns the error number itself rather than setting errno.
  int r = ::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
  if (r != 0) return ResultOfErrno(r);
  Started().push_back(child);
  if (pid) *pid = child;
  return kLaunched;
}

bool gCapture = false;  // guarded by gMutex
std::vector<Launch>& Captured() {
  static std::vector<Launch> captured;
  return captured;
}

// Under capture, records the launch and answers true.
bool CaptureLaunch(Launch launch) {
  std::lock_guard lock(gMutex);
  if (!gCapture) return false;
  Captured().push_back(std::move(launch));
  return true;
}

// The command text registered for a scheme and verb; empty when there is none.
std::string UrlCommand(const std::string& scheme, const std::string& verb) {
  const std::string path = scheme + "\\shell\\" + (verb.empty() ? "open" : verb) + "\\command";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char text[2048] = {};
  // One byte is held back, so the zeroed buffer stays terminated even if the stored value has no
  // closing zero.
  DWORD size = sizeof text - 1;
  DWORD type = 0;
  const LONG e = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
  (void)RegCloseKey(key);
  if (e != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  // The reported size may include the closing zero, so the length is taken up to the first zero
  // within it.
  return std::string(text, strnlen(text, size));
}

}  // namespace

bool IsUrlText(std::string_view text, std::string* scheme) {
  const size_t colon = text.find(':');
  // A colon at index 1 is a drive letter, as in C:\file, and one at index 0 leaves no scheme.
  if (colon == std::string_view::npos || colon < 2) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(text[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  if (scheme) {
    scheme->assign(text.substr(0, colon));
    for (char& c : *scheme) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return true;
}

// The capture comes before the registry lookup, so a recorded launch needs no registered program.
// The command is split before the URL goes in, which keeps a URL with blanks or quotes in one
// argument.
unsigned LaunchUrl(const std::string& url, const std::string& verb, std::string_view parameters, pid_t* pid) {
  if (pid) *pid = 0;
  std::string scheme;
  if (!IsUrlText(url, &scheme)) return SE_ERR_NOASSOC;
  if (CaptureLaunch(Launch{Launch::Kind::kUrl, url, verb, std::string(parameters)})) return kLaunched;
  const std::string command = UrlCommand(scheme, verb);
  std::vector<std::string> args = SplitParameters(command);
  // A scheme the user's classes name no program for opens as the desktop opens it.
  if (args.empty() && (verb.empty() || verb == "open")) args = DocumentOpener();
  if (args.empty()) return SE_ERR_NOASSOC;
  bool placed = false;
  // Starts at 1, so the program name itself is never substituted.
  for (size_t i = 1; i < args.size(); ++i) {
    // The search resumes behind the inserted URL. Otherwise a URL that itself contains %1, as in
    // "a%12b", would be replaced within itself without end.
    for (size_t at = args[i].find("%1"); at != std::string::npos; at = args[i].find("%1", at + url.size())) {
      args[i].replace(at, 2, url);
      placed = true;
    }
  }
  if (!placed) args.push_back(url);
  for (auto& p : SplitParameters(parameters)) args.push_back(std::move(p));
  const unsigned r = Spawn(std::move(args), pid);
  // A program was named here, so failing to find it is a missing file and not a missing
  // association.
  return r == SE_ERR_NOASSOC ? SE_ERR_FNF : r;
}

unsigned LaunchHostDocument(const std::string& host_path, std::string_view parameters, pid_t* pid) {
  if (pid) *pid = 0;
  // Any failure other than ENOENT, such as a path component that is not a directory, reports "path
  // not found".
  if (::access(host_path.c_str(), F_OK) != 0) return errno == ENOENT ? SE_ERR_FNF : SE_ERR_PNF;
  if (CaptureLaunch(Launch{Launch::Kind::kDocument, host_path, "", std::string(parameters)})) return kLaunched;
  std::vector<std::string> args = DocumentOpener();
  if (args.empty()) return SE_ERR_NOASSOC;
  args.push_back(host_path);
  for (auto& p : SplitParameters(parameters)) args.push_back(std::move(p));
  return Spawn(std::move(args), pid);
}

unsigned LaunchProgram(std::vector<std::string> args, pid_t* pid) {
  if (pid) *pid = 0;
  if (args.empty() || args[0].empty()) return SE_ERR_FNF;
  std::string arguments;
  // The joined text serves only the capture record; the real launch passes `args` on unchanged.
  for (size_t i = 1; i < args.size(); ++i) arguments += args[i] + "\n";
  if (CaptureLaunch(Launch{Launch::Kind::kProgram, args[0], "", arguments})) return kLaunched;
  const unsigned r = Spawn(std::move(args), pid);
  return r == SE_ERR_NOASSOC ? SE_ERR_FNF : r;
}

int RunForOutput(const std::vector<std::string>& args, std::string* output, size_t limit) {
  output->clear();
  if (args.empty() || args[0].empty()) return -1;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the duplicate made on its standard output
  // does not inherit the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int e = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (e != 0) {
    ::close(fds[0]);
    return -1;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Appends only what still fits: with a limit of 10 and 8 bytes kept, a read of 5 adds 2.
    // Reading goes on past the limit so the child does not block on a full pipe.
    output->append(buffer, std::min(static_cast<size_t>(n), limit - std::min(limit, output->size())));
  }
  ::close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, since a child with much output could not finish
  // before that.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

// Takes the pid off the list under the lock, so ReapLocked cannot collect its status first, and
// then waits unlocked so other launches can proceed. A second wait for the same pid returns -1.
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

// The window, directory and show arguments are ignored. The URL test comes before path resolution,
// and for a file only the verb "open" or a null verb is accepted. The result is a number cast to a
// handle, where values above 32 mean success.
HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR, INT) {
  auto result = [](unsigned r) { return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(r)); };
  if (!file) return result(SE_ERR_FNF);
  // A URL goes to the program registered for its scheme, with the URL as one argument.
  if (vell::platform::IsUrlText(file, nullptr))
    return result(vell::platform::LaunchUrl(file, verb ? verb : "", parameters ? parameters : "", nullptr));
  if (verb && std::strcmp(verb, "open") != 0) return result(SE_ERR_NOASSOC);
  vell::platform::HostLocation loc;
  DWORD e = vell::platform::ResolveWindowsPath(file, &loc);
  if (e) return result(e == ERROR_FILE_NOT_FOUND ? SE_ERR_FNF : SE_ERR_PNF);
  if (!loc.exists) return result(SE_ERR_FNF);
  return result(vell::platform::LaunchHostDocument(loc.path, parameters ? parameters : "", nullptr));
}
