#include "server/host/console.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/user/tray.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/menus.h"
#include "platform/win32/user.h"
#include "runtime/klconsole.h"
#include "runtime/klconwin.h"
#include "runtime/klstartup.h"
#include "runtime/klsys.h"
#include "server/host/clui.h"
#include "server/host/control.h"
#include "server/host/service.h"
#include "server/host/systasks.h"
#include "server/kernel/kltask.h"
#include "server/session/serverstate.h"
#include "server/store/format/sysformat.h"

namespace {

constexpr size_t kTitleMax = 511;
constexpr size_t kTipMax = 63;
constexpr int kMessagesPerStep = 16;
constexpr uint32_t kTrayRetryTicks = 600;

struct ServerConsole {
  HWND hwnd = nullptr;
  WNDPROC runtimeProc = nullptr;  // the runtime console's procedure, which ours passes on to
  HMENU menuBar = nullptr;
  HMENU trayMenu = nullptr;       // owner of the tray's pop-up (its first sub-menu)
  bool trayWanted = true;         // [Console] "Tray"
  bool inTray = false;
  bool iconShown = false;
  uint32_t iconRetryAt = 0;
  int32_t burn = -2;              // [ZUDarid] "Burn", read at the first step (-2: not yet)
  std::string title;
  KLConsoleTap previousTap = nullptr;  // the console tap ours passes every piece on to
  void* previousContext = nullptr;
  uint32_t overLength = 0;        // the length of a piece the console cut, its note still to show
};

ServerConsole& C() {
  static ServerConsole* c = new ServerConsole;  // lives as long as the process
  return *c;
}

void WriteConsoleNumber(const char* key, int value) {
  (void)KLWriteProfileString("Console", key, std::to_string(value).c_str());
}

void FillIconData(NOTIFYICONDATAA* data) {
  ServerConsole& c = C();
  *data = NOTIFYICONDATAA{};
  data->cbSize = sizeof *data;
  data->hWnd = c.hwnd;
  data->uID = kTrayIconId;
  data->uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data->uCallbackMessage = kTrayMessage;
  data->hIcon = LoadIconA(KLGetResourceInstance(), "AppIcon");
  if (!data->hIcon) data->hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  std::strncpy(data->szTip, c.title.c_str(), kTipMax);
  data->szTip[kTipMax] = 0;
}

// Adds the icon; when the shell's tray refuses it, the pump tries again 600 ticks later.
void AddTrayIcon() {
  ServerConsole& c = C();
  NOTIFYICONDATAA data;
  FillIconData(&data);
  c.iconShown = Shell_NotifyIconA(NIM_ADD, &data) != FALSE;
  if (!c.iconShown) c.iconRetryAt = KLTickCount() + kTrayRetryTicks;
}

void RemoveTrayIcon() {
  ServerConsole& c = C();
  if (!c.iconShown) return;
  NOTIFYICONDATAA data;
  FillIconData(&data);
  (void)Shell_NotifyIconA(NIM_DELETE, &data);
  c.iconShown = false;
}

void IntoTray() {
  ServerConsole& c = C();
  ShowWindow(c.hwnd, SW_HIDE);
  c.inTray = true;
  AddTrayIcon();
  WriteConsoleNumber("State", 0);
}

void OutOfTray() {
  ServerConsole& c = C();
  RemoveTrayIcon();
  c.inTray = false;
  ShowWindow(c.hwnd, SW_RESTORE);
  WriteConsoleNumber("State", 2);
}

// Marks and enabled states as the switches stand, whenever a menu opens.
void RefreshMenus() {
  ServerConsole& c = C();
  const ServerSwitches& s = ServerControl();
  auto mark = [](HMENU menu, UINT item, bool on) { CheckMenuItem(menu, item, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED)); };
  auto enable = [](HMENU menu, UINT item, bool on) { EnableMenuItem(menu, item, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
  for (HMENU menu : {c.menuBar, c.trayMenu}) {
    if (!menu) continue;
    mark(menu, kCmdTraceConnections, (s.traces & kDebugDLRCV) != 0);
    mark(menu, kCmdReplicationLog, (s.traces & kDebugReplicationLog) != 0);
    mark(menu, kCmdTrashDebug, (s.traces & kDebugTrashDebug) != 0);
    mark(menu, kCmdServerDebug, s.debugLevel >= 3);
    mark(menu, kCmdAutoScroll, s.autoScrollOff);
    mark(menu, kCmdPriorityHigh, s.priorityMode == kPriorityHigh);
    mark(menu, kCmdPriorityMedium, s.priorityMode == kPriorityMedium);
    mark(menu, kCmdPriorityLow, s.priorityMode == kPriorityLow);
    mark(menu, kCmdUseTray, c.trayWanted);
    enable(menu, kCmdUseTray, ConsoleTrayAvailable());
    enable(menu, kCmdRestore, c.inTray);
    enable(menu, kCmdMinimize, !c.inTray);
  }
}

void ShowTrayMenu() {
  ServerConsole& c = C();
  HMENU popup = c.trayMenu ? GetSubMenu(c.trayMenu, 0) : nullptr;
  if (!popup) return;
  RefreshMenus();
  POINT at{};
  GetCursorPos(&at);
  SetForegroundWindow(c.hwnd);
  TrackPopupMenu(popup, TPM_RIGHTBUTTON, at.x, at.y, 0, c.hwnd, nullptr);
}

// The commands the console carries out itself; the others go to ConsoleMenuCommand.
int CommandHook(int command, HWND window, const unsigned char* text) {
  ServerConsole& c = C();
  switch (command) {
    case kCmdUseTray:
      c.trayWanted = !c.trayWanted;
      WriteConsoleNumber("Tray", c.trayWanted ? 1 : 0);
      return 1;
    case kCmdMinimize: PostMessageA(c.hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0); return 1;
    case kCmdRestore: PostMessageA(c.hwnd, WM_SYSCOMMAND, SC_RESTORE, 0); return 1;
    case kCmdExit:
      // The close box and File Exit: the server shuts down; the window stays until then.
      (void)ConsoleMenuCommand(kCmdExit, 0, nullptr);
      return 1;
    case kCmdFont: {
      if (text == nullptr) return 0;
      const std::string face(reinterpret_cast<const char*>(text + 1), text[0]);
      return ConsoleMenuCommand(kCmdFont, static_cast<int32_t>(reinterpret_cast<intptr_t>(window)), face.c_str());
    }
    default: return ConsoleMenuCommand(command, 0, nullptr);
  }
}

LRESULT CALLBACK ServerConsoleProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  ServerConsole& c = C();
  switch (message) {
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_MINIMIZE && c.trayWanted && ConsoleTrayAvailable()) {
        IntoTray();
        return 0;
      }
      if ((wparam & 0xFFF0) == SC_RESTORE && c.inTray) {
        OutOfTray();
        return 0;
      }
      break;
    case kTrayMessage:
      if (wparam != kTrayIconId) return 0;
      if (lparam == WM_LBUTTONUP) OutOfTray();
      if (lparam == WM_RBUTTONUP) ShowTrayMenu();
      return 0;
    case WM_RBUTTONUP: ShowTrayMenu(); return 0;
    case WM_ENTERIDLE: {
      // An open menu or dialog of the console runs its own message loop inside the SysUI task:
      // the other tasks (the sessions among them) get their turns meanwhile.
      // The loop would block the thread until the operator's next input: the task rests a
      // tick at a time instead, until input is there or the server stops (which ends the
      // dialog or menu without an answer).
      const LRESULT result = CallWindowProcA(c.runtimeProc, hwnd, message, wparam, lparam);
      if (KLTaskCanSwitch() == 0) return result;
      MSG waiting;
      while (!PeekMessageA(&waiting, nullptr, 0, 0, PM_NOREMOVE)) {
        const int32_t asked = ServiceRequestWord();
        if (ServerStopping() || !ServerState().running || asked == kServiceFastShutdown ||
            asked == kServicePoliteShutdown) {
          if (wparam == MSGF_DIALOGBOX) EndDialog(reinterpret_cast<HWND>(lparam), IDCANCEL);
          if (wparam == MSGF_MENU) EndMenu();
          break;
        }
        // The terminal's new connections are taken meanwhile, as SysUI's pass takes them.
        CLUIPoll();
        KLTaskSleep(1, 1);
      }
      return result;
    }
    case WM_DESTROY:
      RemoveTrayIcon();
      c.hwnd = nullptr;
      c.inTray = false;
      break;
    default: break;
  }
  return CallWindowProcA(c.runtimeProc, hwnd, message, wparam, lparam);
}

// The console shows at most 299 characters of a piece: a longer one is followed by a note.
// The note goes out before the next piece (or at the next pump), since the tap hears of a
// piece before the console shows it.
void ShowOverLengthNote() {
  ServerConsole& c = C();
  if (c.overLength == 0 || KLConsoleText() == nullptr) return;
  char note[128];
  const int n = std::snprintf(note, sizeof note,
                              "\nKLConsole: Previous line length (%u) exceeded maximum length limit of 300 characters.\n\n",
                              c.overLength);
  c.overLength = 0;
  KLConsoleAppendText(note, n);
}

void ConsoleTap(void*, const char* text, size_t length) {
  ServerConsole& c = C();
  ShowOverLengthNote();
  if (length >= kKLConsoleLineMax) c.overLength = static_cast<uint32_t>(length);
  if (c.previousTap != nullptr) c.previousTap(c.previousContext, text, length);
}

}  // namespace

// A tray that nobody sees would hide the console for good: without one, minimising only
// minimises.
bool ConsoleTrayAvailable() { return KLSysInfo().GetVersion() >= 4000 && vell::user::TrayShown(); }

bool ConsoleInTray() { return C().inTray; }

bool ServerConsoleOpen() { return C().hwnd != nullptr; }

void OpenServerConsole(const char* title, bool startMinimised) {
  ServerConsole& c = C();
  c.trayWanted = KLGetProfileInt("Console", "Tray", 1) != 0;
  KLSetConsoleHooks(&CommandHook, &RefreshMenus, nullptr);
  KLGetConsoleTap(&c.previousTap, &c.previousContext);
  KLSetConsoleTap(&ConsoleTap, nullptr);
  // The runtime's start makes, places and shows the window; ours then takes its messages
  // first, so that minimising can go to the tray.
  KLOpenConsole();  // the console shows the server's lines whatever the debug setting
  KLConsoleInit(title, 0);
  c.hwnd = KLGetConsoleWindow();
  if (c.hwnd == nullptr) return;
  c.runtimeProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(c.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ServerConsoleProc)));
  c.menuBar = LoadMenuA(KLGetResourceInstance(), "MENUBAR");
  if (c.menuBar) SetMenu(c.hwnd, c.menuBar);
  c.trayMenu = LoadMenuA(KLGetResourceInstance(), "EWCONTEXT");
  SetConsoleTitle(title != nullptr ? title : ServerVersionText());
  const int state = KLGetProfileInt("Console", "State", 1);
  if (startMinimised || state == 0) {
    PostMessageA(c.hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else {
    ShowWindow(c.hwnd, SW_SHOWNOACTIVATE);
  }
  if (GetKeyState(VK_SCROLL) & 1) {
    if (CKLConsoleText* text = KLConsoleText()) text->set_auto_tracking(false);
    KLConsolePrintf("Note: Scroll Lock is currently ON.  Automatic console scrolling disabled.\n");
  }
  (void)ConsolePump();
}

void CloseServerConsole() {
  ServerConsole& c = C();
  RemoveTrayIcon();
  KLSetConsoleHooks(nullptr, nullptr, nullptr);
  KLConsoleTap tap = nullptr;
  void* context = nullptr;
  KLGetConsoleTap(&tap, &context);
  if (tap == &ConsoleTap) KLSetConsoleTap(c.previousTap, c.previousContext);
  if (c.hwnd != nullptr) KLCloseConsoleWindow();  // the menu bar goes with the window
  if (c.trayMenu) DestroyMenu(c.trayMenu);
  C() = ServerConsole();
}

void SetConsoleTitle(const char* text) {
  ServerConsole& c = C();
  c.title.assign(text, strnlen(text, kTitleMax));
  if (c.hwnd == nullptr) return;
  SetWindowTextA(c.hwnd, c.title.c_str());
  if (c.iconShown) {
    NOTIFYICONDATAA data;
    FillIconData(&data);
    (void)Shell_NotifyIconA(NIM_MODIFY, &data);
  }
}

int ConsolePump() {
  ServerConsole& c = C();
  if (c.hwnd == nullptr) return 0;
  ShowOverLengthNote();
  if (c.inTray && !c.iconShown && static_cast<int32_t>(KLTickCount() - c.iconRetryAt) >= 0) {
    RemoveTrayIcon();
    AddTrayIcon();
  }
  KLConsoleCatchUp();
  UpdateWindow(c.hwnd);
  int handled = 0;
  MSG msg;
  while (handled < kMessagesPerStep && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ++handled;
    if (msg.message == WM_QUIT) {
      (void)ConsoleMenuCommand(kCmdExit, 0, nullptr);
      continue;
    }
    if (msg.message == WM_TIMER && msg.hwnd == c.hwnd) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // The dialog watchdog counts a dialog left open from this pass.
  KLConsoleNotePumpPass();
  return handled;
}

void ConsoleStep() {
  ServerConsole& c = C();
  if (c.hwnd == nullptr) return;  // no console: nothing to pump or rest for
  if (c.burn == -2) c.burn = KLGetProfileInt("ZUDarid", "Burn", -1);
  const int32_t rest = c.burn >= 0 ? c.burn : ServerControl().priorityMode == kPriorityHigh ? 10 : 0;
  const int handled = ConsolePump();
  if (handled < 32 && rest > 0 && KLTaskCanSwitch() != 0) KLTaskSleep(static_cast<uint32_t>(rest), 1);
}
