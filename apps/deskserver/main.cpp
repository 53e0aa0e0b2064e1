// deskserver: the post-office server.
//
// It starts through the runtime (WinMain -> KLWinMain): the INI file named by its string
// table is read from the data folder, and with [ZUDarid] DEBUG set the console log
// "deskserver.LOG" is kept there (the previous one moved to "deskserver.OLD"). It opens its
// post office (the folder "PostOffice" in the data folder, made on first start), reports
// it and ends: it does not serve clients yet.
#include <cstdio>
#include <string>

#include "platform/filesystem.h"
#include "platform/host.h"
#include "platform/user/dialog_automation.h"
#include "platform/win32/module.h"
#include "runtime/klconsole.h"
#include "runtime/klerrtext.h"
#include "runtime/klexcept.h"
#include "runtime/klstartup.h"
#include "runtime/klsys.h"
#include "runtime/klversion.h"
#include "server/fid/fid.h"
#include "server/host/startup.h"
#include "server/log/srvlog.h"
#include "server/store/objtypes.h"

namespace {

int gExitCode = 0;

constexpr int kShowNormal = 1;  // SW_SHOWNORMAL

// The lines the runtime logs on the server's behalf become server log lines.
void ServerLogHook(int32_t code, int32_t continuation, const char* format, va_list arguments) {
  VLogErrorPrintf(0, code, continuation, format, arguments);
}

void ServerMain() {
  char friendly[256];
  KLGetProfileString("ZUDarid", "FRIENDLY", "", friendly, sizeof friendly);
  char app_path[256];
  KLGetAppPath(app_path, sizeof app_path - 1);

  KLConsolePrintf("deskserver starting (runtime %s)\n", KLRuntimeVersion());
  if (friendly[0]) KLConsolePrintf("Server name: %s\n", friendly);
  KLSysInfo().LogSystem();
  KLConsolePrintf("Program %s, data folder %s, settings from %s\n", app_path,
                  vell::platform::DataFolder().c_str(), KLGetIniFileName());

  KLSetLogHook(&ServerLogHook);
  InitTypeFlags();
  const KLErr opened = StartPostOffice();
  KLConsolePrintf("This build starts, reads its settings, keeps its console log and opens its post office.\n");
  KLConsolePrintf("It does not serve clients yet.\n");
  FIDShutdown();

  if (KLGetDebugLevel() == 0) {
    // Without a console log this line is all the user sees, so it carries the reason.
    std::string office = "open";
    if (!opened.ok()) {
      char reason[256];
      KLFormatErrorTextC(1, 0, opened.code(), "", reason);
      office = std::string("not usable: ") + reason;
    }
    std::fprintf(stderr,
                 "deskserver: started with data folder %s; post office %s; it does not serve clients yet. "
                 "Set DEBUG=1 in section [ZUDarid] of %s/%s for a console log.\n",
                 vell::platform::DataFolder().c_str(), office.c_str(), vell::platform::WindowsFolder().c_str(),
                 KLGetIniFileName());
  }
  gExitCode = opened.ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The data folder tree (post office, log, settings) is the server's alone.
  vell::platform::SetHostCreationModes(0600, 0700);
  if (!vell::platform::InitProgram("deskserver", &argc, argv)) {
    std::fprintf(stderr, "deskserver: cannot create the data folder\n");
    return 1;
  }
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  // A server often runs where nobody sees its screen: a dialog it cannot show is told on
  // standard error and cancelled instead of waiting for an answer that never comes.
  vell::user::SetUnattendedDialogs(true);
  KLSetProgramMain(&ServerMain);
  int result = WinMain(GetModuleHandleA(nullptr), nullptr, command_line.data(), kShowNormal);
  return result == 1 ? gExitCode : 1;
}
