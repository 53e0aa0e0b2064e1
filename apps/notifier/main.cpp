// notifier: the tray program that watches one user's mailbox on a server and tells the user
// when new mail arrives (a sound, a flashing tray icon, a popup window), and opens the client
// on the mailbox: deskclient beside it, or the program Client of section [Notifier] of its
// INI file names, with the "qvp" URL as its one argument (without one, the "qvp" URL handler).
//
// It starts through the runtime (WinMain -> KLWinMain): its INI file "QVNotify.INI" is read
// from the data folder, and with [ZUDarid] DEBUG set the console log "QVNotify.LOG" is kept
// there. Its settings live in the user's registry (VELLORIDGE_REGISTRY, else
// ~/.velloridge/registry), readable by the user alone. It runs one instance per desktop; a
// second start shows the first one's status window and ends. Its windows show in an X11 window
// when a display is there and stay off screen otherwise.
//
// Options:
//   --data DIR   the data folder (else VELLORIDGE_NOTIFIER_DATA, else ~/.velloridge/notifier)
//   --help       these lines
// VELLORIDGE_DIALOG_SCRIPT names a script that answers its dialogs (for tests that run it as a
// process; platform/user/dialog_automation.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "notifier/nfmain.h"
#include "platform/filesystem.h"
#include "platform/host.h"
#include "platform/user/dialog_automation.h"
#include "platform/win32/module.h"
#include "runtime/klstartup.h"

namespace {

int gExitCode = 0;

void Main() { gExitCode = NotifierMain(); }

constexpr char kUsage[] =
    "usage: notifier [--data DIR]\n"
    "  --data DIR   the data folder (its INI file QVNotify.INI and log QVNotify.LOG)\n"
    "  --help       show this text\n"
    "The settings (server, user id, password digest, options) live in the user's registry\n"
    "(VELLORIDGE_REGISTRY, else ~/.velloridge/registry); the settings dialog writes them.\n";

}  // namespace

int main(int argc, char** argv) {
  // What the notifier keeps is its user's alone.
  vell::platform::SetHostCreationModes(0600, 0700);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--data" && i + 1 < argc) {
      ++i;
      continue;
    }
    if (a.rfind("--data=", 0) == 0) continue;
    std::fprintf(stderr, "notifier: unknown option %s (try --help)\n", a.c_str());
    return 64;
  }
  if (!vell::platform::InitProgram("notifier", &argc, argv)) {
    std::fprintf(stderr, "notifier: cannot create the data folder\n");
    return 1;
  }
  if (const char* script = std::getenv("VELLORIDGE_DIALOG_SCRIPT"); script && *script) {
    std::string error;
    if (!vell::user::LoadDialogScript(script, &error)) {
      std::fprintf(stderr, "notifier: dialog script %s: %s\n", script, error.c_str());
      return 1;
    }
  }
  KLSetProgramMain(&Main);
  char commandLine[] = "";
  const int result = WinMain(GetModuleHandleA(nullptr), nullptr, commandLine, 1);
  return result == 1 ? gExitCode : 1;
}
