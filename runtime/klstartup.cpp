// Program start-up and the start-up values.
#include "runtime/klstartup.h"

#include <cctype>
#include <cstring>

#include "platform/threads.h"
#include "platform/win32/exception.h"
#include "platform/win32/kernel.h"
#include "platform/win32/module.h"
#include "platform/win32/resource.h"
#include "platform/win32/user.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klexcept.h"
#include "runtime/klres.h"
#include "runtime/klsys.h"

namespace {

struct StartupValues {
  HINSTANCE instance = nullptr;
  HINSTANCE previous = nullptr;
  LPSTR command_line = nullptr;
  int32_t show_command = 0;
  char ini_name[256] = {0};
  int32_t debug_level = 0;
  int main_running = 0;
};

StartupValues gStartup;
KLProgramMainProc gProgramMain = nullptr;

// The shortcut table lives for the whole process; its blocks are freed at exit.
KLPtrTable gShortcutTable{};
struct ShortcutTableOwner {
  ~ShortcutTableOwner() { KLClearPtrTable(&gShortcutTable); }
} gShortcutTableOwner;

}  // namespace

void KLSetProgramMain(KLProgramMainProc main_proc) { gProgramMain = main_proc; }

int WinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR command_line, int show_command) {
  return KLWinMain(instance, previous_instance, command_line, show_command);
}

int KLWinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR command_line, int show_command) {
  // First of all, so that nothing after it can fail unreported.
  SetUnhandledExceptionFilter(&KLUnhandledExceptionFilter);

  if (previous_instance) {
    // The previous instance's window gets the keyboard focus; nothing else runs.
    if (HWND previous = FindWindowA("KLWindow", nullptr)) SetFocus(previous);
    return 0;
  }

  // The system libraries the runtime binds at run time by name (KERNEL32.DLL for
  // QueueUserAPC and FindFirstFileExA) are our own built-in tables.
  vell::platform::RegisterKernel32Library();

  gStartup.instance = instance;
  gStartup.previous = previous_instance;
  gStartup.command_line = command_line;
  gStartup.show_command = show_command;

  gStartup.ini_name[0] = 0;
  LoadStringA(instance, kKLStrIniFileName, gStartup.ini_name, sizeof gStartup.ini_name);

  gStartup.debug_level = KLGetProfileInt("ZUDarid", "DEBUG", gStartup.debug_level);
  if (gStartup.debug_level != 0) {
    KLOpenConsole();
    KLOpenConsoleLog(instance);
  }

  KLLibraryInit(instance);

  gStartup.main_running = 1;
  if (gProgramMain) gProgramMain();

  KLCloseConsoleLog();
  PostQuitMessage(0);
  return 1;
}

void KLLibraryInit(HINSTANCE instance) {
  gStartup.instance = instance;
  // Slot 6: the program module; slot 5: the language file named by string 2582, when
  // there is one and it opens.
  KLInitResourceChain(instance);
  KLClearPtrTable(&gShortcutTable);
  KLInitTextConverter();
  KLSysInit();
  (void)KLSysInfo();
}

int32_t KLGetAppPath(char* buffer, int32_t maximum) {
  if (!buffer || maximum < 0) return 0;
  char path[MAX_PATH + 1] = {0};
  DWORD n = GetModuleFileNameA(gStartup.instance, path, sizeof path);
  if (n > sizeof path - 1) n = sizeof path - 1;
  if (n > static_cast<DWORD>(maximum)) n = static_cast<DWORD>(maximum);
  std::memcpy(buffer, path, n);
  buffer[n] = 0;
  return static_cast<int32_t>(n);
}

uint16_t KLGetAppVolume() {
  char path[MAX_PATH + 1];
  KLGetAppPath(path, MAX_PATH);
  unsigned char c = static_cast<unsigned char>(path[0]);
  if (!std::isalpha(c)) return 0xFFFF;
  return static_cast<uint16_t>(std::toupper(c) - 'A');
}

HINSTANCE KLGetProgramInstance() { return gStartup.instance; }
HINSTANCE KLGetResourceInstance() { return gStartup.instance ? gStartup.instance : GetModuleHandleA(nullptr); }
HINSTANCE KLGetPreviousInstance() { return gStartup.previous; }
LPSTR KLGetCommandLine() { return gStartup.command_line; }
int32_t KLGetShowCommand() { return gStartup.show_command; }
const char* KLGetIniFileName() { return gStartup.ini_name; }
int32_t KLGetDebugLevel() { return gStartup.debug_level; }
void KLSetDebugLevel(int32_t level) { gStartup.debug_level = level; }
int KLIsMainRunning() { return gStartup.main_running; }
KLPtrTable* KLShortcutTable() { return &gShortcutTable; }

void KLResetStartupForTest() {
  gStartup = StartupValues();
  gProgramMain = nullptr;
}
