// deskclient: the program a user works in. It shows its MDI frame with the splash window and
// menus, opens a settings document (named on the command line, or the home document of its
// preferences), logs in to a server and opens the server's objects into windows.
//
// It starts through the runtime (WinMain -> KLWinMain): its INI file "deskclient.INI" is
// read from the data folder, which plays the program's folder: "deskclient.qvd" (the
// preferences), "QVP" (connection drivers), "Settings" (settings documents) and "Download".
// The first start writes the drivers and a settings document "Local Server.qv" for a
// deskserver on this machine (127.0.0.1, TCP port 5100 as the README starts it), which the
// preferences name as the home document. What it writes is its user's alone. One instance
// runs per desktop: a second start brings the first one forward and ends. Its windows show
// in an X11 window when a display is there and stay off screen otherwise.
//
// Options:
//   --data DIR            the data folder (else VELLORIDGE_DESKCLIENT_DATA, else ~/.velloridge/deskclient)
//   --port N              the TCP port of the first start's settings document (default 5100)
//   --second-instance     start even when another instance runs (stands for holding Ctrl)
//   --server-program P    the deskserver binary to start in desk-server mode (default: beside deskclient)
//   --server-data DIR     the data folder deskserver is started on (default: its own)
//   --screenshot FILE     on SIGUSR1, write the screen as a PNG to FILE
//   --help                these lines
//   [SETTINGS]            a settings document to open and log in with
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "client/app/cxhost.h"
#include "client/desk/clientmain.h"
#include "client/desk/screenshot.h"
#include "platform/drives.h"
#include "platform/filesystem.h"
#include "platform/host.h"
#include "platform/modules.h"
#include "platform/user/dialog_automation.h"
#include "platform/win32/module.h"
#include "runtime/klstartup.h"

namespace {

constexpr char kUsage[] =
    "usage: deskclient [--data DIR] [options] [SETTINGS]\n"
    "  --data DIR            the data folder (preferences, QVP, Settings, Download)\n"
    "  --port N              TCP port of the first start's settings document (default 5100)\n"
    "  --second-instance     start even when another instance runs\n"
    "  --server-program P    the deskserver binary started in desk-server mode (default: beside deskclient)\n"
    "  --server-data DIR     the data folder deskserver is started on (default: its own)\n"
    "  --screenshot FILE     on SIGUSR1, write the screen as a PNG file\n"
    "  --help                show this text\n"
    "SETTINGS is a settings document to open and log in with.\n";

void Main() { ClientMain(); }

std::string BesideProgram(const char* name) {
  char self[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<size_t>(n));
  return std::filesystem::path(path.substr(0, path.rfind('/') + 1) + name).lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
  // Settings documents may keep a saved password: everything written is the user's alone.
  vell::platform::SetHostCreationModes(0600, 0700);
  std::string settings, serverProgram = BesideProgram("deskserver"), serverData, screenshot;
  int port = 5100;
  bool second = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* option) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "deskclient: %s needs a value (try --help)\n", option);
        std::exit(64);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--data") {
      (void)value("--data");
    } else if (a.rfind("--data=", 0) == 0) {
    } else if (a == "--port") {
      char* end = nullptr;
      const long p = std::strtol(value("--port"), &end, 10);
      if (end == nullptr || *end != 0 || p < 1 || p > 65535) {
        std::fprintf(stderr, "deskclient: --port takes a number from 1 to 65535\n");
        return 64;
      }
      port = static_cast<int>(p);
    } else if (a == "--second-instance") {
      second = true;
    } else if (a == "--server-program") {
      serverProgram = value("--server-program");
    } else if (a == "--server-data") {
      serverData = value("--server-data");
    } else if (a == "--screenshot") {
      screenshot = value("--screenshot");
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "deskclient: unknown option %s (try --help)\n", a.c_str());
      return 64;
    } else if (settings.empty()) {
      settings = a;
    } else {
      std::fprintf(stderr, "deskclient: one settings document only (try --help)\n");
      return 64;
    }
  }
  if (!vell::platform::InitProgram("deskclient", &argc, argv)) {
    std::fprintf(stderr, "deskclient: cannot create the data folder\n");
    return 1;
  }
  // The file dialogs reach the whole host file system: its root is a drive of its own, while
  // the data folder stays C: (a path inside it keeps that drive).
  vell::platform::DriveConfig hostRoot;
  hostRoot.host_root = "/";
  (void)vell::platform::SetDrive('Z', hostRoot);
  if (const char* script = std::getenv("VELLORIDGE_DIALOG_SCRIPT"); script && *script) {
    std::string error;
    if (!vell::user::LoadDialogScript(script, &error)) {
      std::fprintf(stderr, "deskclient: dialog script %s: %s\n", script, error.c_str());
      return 1;
    }
  }
  SetDeskServerProgram(serverProgram.c_str(), serverData.c_str());
  // The plug-ins the program was built or installed with, after those of the data folder.
  SetProgramPluginFolders({BesideProgram("Plugins"), BesideProgram("../lib/velloridge/Plugins")});
  // The OLE libraries it loads at start-up: from the build's providers folder, or where installed.
  vell::platform::AddLibraryFolder(BesideProgram("../../providers"));
  vell::platform::AddLibraryFolder(BesideProgram("../lib/velloridge"));
  SetClientAllowSecondInstance(second);
  // A running instance comes forward and this one ends before it opens the log they share.
  if (HandOverToRunningInstance(settings.c_str())) {
    std::fprintf(stderr,
                 "deskclient: another deskclient runs on this display and was brought forward; "
                 "start with --second-instance to run a second one\n");
    return 0;
  }
  SetFirstRunServerPort(port);
  if (!screenshot.empty()) InstallScreenshotSignal(screenshot.c_str());
  KLSetProgramMain(&Main);
  std::string commandLine = settings.substr(0, 255);
  const int result = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), 1);
  return result == 1 ? 0 : 1;
}
