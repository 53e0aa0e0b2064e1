/*
 * Holds the program name and folder paths as process-wide strings behind one mutex, and derives
 * them from the command line and environment. InitProgram sets the name first because the default
 * data folder is built from it, then creates the folder and stores its path. InterruptPending is
 * independent of this state.
 */
#include "platform/host.h"

#include <signal.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/reset.h"

namespace vell::platform {
namespace {

std::mutex gMutex;
std::string gProgramName = "velloridge";
std::string gDataFolder;
std::string gWindowsFolder;

std::string StripTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string DefaultDataFolder(const std::string& program) {
  std::string upper = program;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  std::string var = "VELLORIDGE_" + upper + "_DATA";
  // A variable set to an empty string counts as unset.
  if (const char* v = std::getenv(var.c_str()); v && *v) return v;
  const char* home = std::getenv("HOME");
  std::string base = (home && *home) ? home : "/tmp";
  return base + "/.velloridge/" + program;
}

}  // namespace

void ResetHostForTest() {
  std::lock_guard lock(gMutex);
  gProgramName = "velloridge";
  gDataFolder.clear();
  gWindowsFolder.clear();
}

bool MakeHostFolders(const std::string& host_path) {
  if (host_path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = host_path.find('/', pos + 1);
    partial = host_path.substr(0, pos);
    if (partial.empty()) continue;
    // A component that already exists is accepted here even if it is a file; the final stat
    // rejects a path that is not a folder.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool InitProgram(const char* program_name, int* argc, char** argv) {
  SetProgramName(program_name);
  std::string folder;
  int out = 1;
  for (int i = 1; argc && i < *argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--data") == 0 && i + 1 < *argc) {
      folder = argv[++i];
      continue;
    }
    if (std::strncmp(a, "--data=", 7) == 0) {
      folder = a + 7;
      continue;
    }
    // Kept arguments slide down over removed ones. A final "--data" without a value is kept, and
    // the last of several options wins.
    argv[out++] = argv[i];
  }
  if (argc) {
    *argc = out;
    argv[out] = nullptr;
  }
  if (folder.empty()) folder = DefaultDataFolder(ProgramName());
  if (!MakeHostFolders(folder)) return false;
  // realpath resolves only existing paths, so this follows the creation. If it fails, the path
  // stays as given.
  char* real = ::realpath(folder.c_str(), nullptr);
  if (real) {
    folder = real;
    std::free(real);
  }
  SetDataFolder(folder);
  return true;
}

const std::string& ProgramName() {
  std::lock_guard lock(gMutex);
  return gProgramName;
}

void SetProgramName(const std::string& name) {
  std::lock_guard lock(gMutex);
  gProgramName = name;
}

const std::string& DataFolder() {
  std::lock_guard lock(gMutex);
  // Uses gProgramName directly, because ProgramName() would lock the non-recursive mutex again.
  if (gDataFolder.empty()) gDataFolder = DefaultDataFolder(gProgramName);
  return gDataFolder;
}

void SetDataFolder(const std::string& host_path) {
  std::lock_guard lock(gMutex);
  gDataFolder = StripTrailingSlash(host_path);
}

std::string WindowsFolder() {
  {
    std::lock_guard lock(gMutex);
    if (!gWindowsFolder.empty()) return gWindowsFolder;
  }
  // The block above has released the mutex, which DataFolder takes itself.
  return DataFolder();
}

void SetWindowsFolder(const std::string& host_path) {
  std::lock_guard lock(gMutex);
  gWindowsFolder = StripTrailingSlash(host_path);
}

std::string ProgramWindowsPath() {
  std::string upper = ProgramName();
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return "C:\\" + upper + ".EXE";
}

}  // namespace vell::platform

namespace vell::platform {

bool InterruptPending() {
  sigset_t pending;
  sigemptyset(&pending);
  // sigpending only looks, so repeated calls stay true until the signal is taken.
  return ::sigpending(&pending) == 0 && sigismember(&pending, SIGINT) == 1;
}

}  // namespace vell::platform
