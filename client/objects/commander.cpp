/*
 * Carries commands from the queue and the message loop to a chain of handlers. A posted command
 * waits in a ring until Idle runs ProcessCommandQueue, which rebuilds the menu states and calls
 * either the object named in the entry or DispatchCommand. DispatchCommand starts at gTarget, or
 * at gApplication without one. CCommander turns the text-style commands into SetTextStyle calls
 * and passes what it does not know along next_. The queue indexes and the other globals have no
 * locks, so posting and dispatch belong on the message loop's thread.
 */
#include "client/objects/commander.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/objects/colormenu.h"
#include "client/objects/clientmenubar.h"
#include "client/objects/commandstates.h"
#include "client/objects/fonttable.h"
#include "client/objects/periodic.h"
#include "client/objects/popupmenu.h"
#include "client/objects/splash.h"
#include "client/objects/win.h"
#include "platform/win32/user.h"
#include "runtime/klconsole.h"
#include "runtime/klmenu.h"
#include "runtime/klstartup.h"
#include "runtime/klsys.h"

CApplication* gApplication = nullptr;
CCommander* gTarget = nullptr;
CKLMenuBar* gMenuBar = nullptr;
int32_t& gIdleCredit = IdleCredit;

namespace {

struct CommandQueueEntry {
  int32_t command;
  int32_t parameter;
  CCommander* target;  // not owned; checked for life before use
};

CommandQueueEntry gQueue[kCommandQueueSize];
uint16_t gWriteIndex = 0;
uint16_t gReadIndex = 0;
// Set by ProcessCommandQueue once it has rebuilt the menu states, so that DispatchCommand does not
// repeat the work. DispatchCommand clears it after a handler has run, since the handler may have
// changed what is available.
int32_t gMenusCurrent = 0;
int32_t gCurrentCommand = 0;
int32_t gCommandParameter = 0;
int32_t gIdlePasses = 0;
uint32_t gLastPeriodicTick = 0;
// Control as DispatchCommand last sampled it; DoKey reads this value and not the keyboard.
bool gControlDown = false;
bool gShiftDown = false;
WindowObjectOpenProc gWindowObjectOpen = nullptr;

constexpr int32_t kPeriodicTicks = 30;
constexpr int32_t kIdleTargetEvery = 10;

int32_t Post(CCommander* target, int32_t command, int32_t parameter) {
  // Equal indexes mean an empty ring, so one slot always stays free to tell full from empty. With
  // write at 255 and read at 0, next is 0 and the post is refused with 255 commands waiting.
  const uint16_t next = static_cast<uint16_t>((gWriteIndex + 1) % kCommandQueueSize);
  if (next == gReadIndex) {
    // A full ring would wrap onto unread commands and lose all of them.
    KLConsolePrintf("Command queue full: command %ld dropped\n", static_cast<int32_t>(command));
    return -1;
  }
  gQueue[gWriteIndex] = CommandQueueEntry{command, parameter, target};
  gWriteIndex = next;
  return 0;
}

}  // namespace

// An override that enables its own items must also call this, or the handlers further down the
// chain never enable theirs.
void CCommander::UpdateMenus() {
  if (next_ != nullptr) next_->UpdateMenus();
}

void CCommander::SetTextStyle(int32_t mode, const TextStyleRec& style) {
  if (next_ != nullptr) next_->SetTextStyle(mode, style);
}

namespace {

constexpr int32_t kCmdPlain = 30;
constexpr int32_t kCmdSmaller = 54;
constexpr int32_t kCmdOtherSize = 56;
constexpr int32_t kCmdOtherColour = 57;
constexpr int32_t kCmdFirstSize = 460;
constexpr int32_t kCmdLastSize = 470;
constexpr int32_t kCmdFirstFont = 4000;
constexpr int32_t kCmdLastFont = 4998;

void CheckStdCommand(int32_t command) {
  if (gMenuBar != nullptr) (void)gMenuBar->CheckItem(command);
  (void)GetCommandStates()->CheckCommand(command);
}

// Every item of the menu that holds the command, on the bar and in the table.
void EnableMenuOf(int32_t command) {
  if (gMenuBar == nullptr) return;
  // A CClientMenuBar already updates the table in this call; the next one covers a bar that does
  // not, and setting the bits twice changes nothing.
  gMenuBar->EnableItemRange(command, 2);
  EnableMenuItems(gMenuBar, GetCommandStates(), command, 2);
}

// The first size item whose text is the size in decimal, else "Other" (56).
int32_t SizeItemOf(int32_t size) {
  if (gMenuBar == nullptr) return kCmdOtherSize;
  char want[16];
  const int length = snprintf(want, sizeof want, "%d", static_cast<int>(size));
  for (int32_t command = kCmdFirstSize; command <= kCmdLastSize; ++command) {
    // Zeroed so that an item for which nothing is written reads as length 0, which no decimal
    // number has. Comparing the length as well keeps size 12 from matching "120".
    unsigned char text[40] = {};
    gMenuBar->GetItemText(command, text, 39);
    if (text[0] == length && memcmp(text + 1, want, static_cast<size_t>(length)) == 0) return command;
  }
  return kCmdOtherSize;
}

// The menu text of a command, without its accelerator ("\tCtrl+B"): empty without a bar.
std::string MenuTextOf(int32_t command, int32_t maximum) {
  if (gMenuBar == nullptr) return {};
  unsigned char text[256] = {};
  gMenuBar->GetItemText(command, text, maximum);
  std::string shown(reinterpret_cast<const char*>(text + 1), text[0]);
  // "Bold\tCtrl+B" becomes "Bold"; without a tab, find answers npos and substr keeps the whole
  // text.
  return shown.substr(0, shown.find('\t'));
}

}  // namespace

void CCommander::EnableStdCommands(TextStyleRec style) {
  // One command from each menu is enough, because EnableMenuOf covers all the items beside it.
  for (int32_t anchor : {kCmdPlain, kCmdSmaller, kCmdFirstColor, kCmdFirstFont}) EnableMenuOf(anchor);
  // The face is a bit mask, so several items can be checked at once: face 5 is bits 1 and 4 and
  // checks commands 31 and 33.
  static constexpr struct {
    int32_t command;
    uint8_t bit;
  } kFaces[] = {{31, 1}, {32, 2}, {33, 4}, {36, 32}, {34, 8}};
  if (style.face == 0) {
    CheckStdCommand(kCmdPlain);
  } else {
    for (const auto& f : kFaces) {
      if (style.face & f.bit) CheckStdCommand(f.command);
    }
  }
  CCommandStates* states = GetCommandStates();
  states->textSize = style.size;
  CheckStdCommand(SizeItemOf(style.size));
  CheckStdCommand(kCmdFirstFont + style.font);
  const int32_t colourItem = ColorToMenuCommand(style.color);
  CheckStdCommand(colourItem != 0 ? colourItem : kCmdOtherColour);
  states->textColour = style.color;
  if (gMenuBar != nullptr) gMenuBar->SetStateWord(style.color);
}

// The text-style commands that need no dialog; the rest go down the chain.
int32_t CCommander::DoCommand(int32_t command) {
  // The mode passed to SetTextStyle goes with the one field filled in: 1 the font, 2 and 34 the
  // face, 4 the size, 8 the colour, 16 a size step of -1 or 1. The other fields stay zero.
  TextStyleRec style{};
  // Indexed by command - 31. The zero at index 4 stands for command 35, which the test below
  // excludes, so that command 36 lands on 32.
  static constexpr uint8_t kFaceBits[] = {1, 2, 4, 8, 0, 32};
  if (command == 30) {
    SetTextStyle(2, style);
    return 1;
  }
  if (command >= 31 && command <= 36 && command != 35) {
    style.face = kFaceBits[command - 31];
    SetTextStyle(34, style);
    return 1;
  }
  if (command == 54 || command == 55) {
    style.size = command == 54 ? -1 : 1;
    SetTextStyle(16, style);
    return 1;
  }
  if (command == 76) {
    // The parameter holds the colour in the byte order of kColorMenuTable. It is 0, black, when
    // the command did not come through the queue.
    style.color = __builtin_bswap32(static_cast<uint32_t>(gCommandParameter));
    SetTextStyle(8, style);
    return 1;
  }
  if (command == kCmdContextMenuStates) {
    UpdateMenus();
    return 1;
  }
  if (command >= 5001 && command <= 5998) {
    // The size is part of the command: 5012 means size 12, and the range allows 1 to 998.
    style.size = static_cast<int16_t>(command - 5000);
    SetTextStyle(4, style);
    return 1;
  }
  if (command >= kCmdFirstSize && command <= kCmdLastSize) {
    // The size is the number the item shows.
    style.size = static_cast<int16_t>(std::atoi(MenuTextOf(command, 39).c_str()));
    SetTextStyle(4, style);
    return 1;
  }
  if (command >= kCmdFirstColor && command <= kCmdLastColor) {
    style.color = MenuCommandToColor(command);
    SetTextStyle(8, style);
    return 1;
  }
  if (command >= kCmdFirstFont && command <= kCmdLastFont) {
    const std::string name = MenuTextOf(command, 255);
    const CFontTable* table = PortFontTable();
    // A font command that cannot be resolved still answers 1, so it ends here and is not offered
    // to the next handler.
    if (name.empty() || table == nullptr) return 1;
    const int32_t font = table->GetFontNumByName(CFontTable::kSideFirst, name.c_str());
    if (font < 0) return 1;
    style.font = static_cast<int16_t>(font);
    SetTextStyle(1, style);
    return 1;
  }
  return NextDoCommand(command);
}

int32_t CCommander::DoKey(int32_t character, int32_t key) {
  static constexpr int32_t kVertical[] = {86, 87, 89, 88};   // Page Up, Page Down, End, Home
  static constexpr int32_t kHorizontal[] = {94, 95, 97, 96};
  // The four virtual key codes are consecutive, with End before Home, and the tables follow that
  // order. End gives index 2, so command 89, or 97 with Control. DoCommand is virtual, so a
  // derived class can take these commands.
  if (key >= VK_PRIOR && key <= VK_HOME) {
    const int32_t i = key - VK_PRIOR;
    return DoCommand(gControlDown ? kHorizontal[i] : kVertical[i]);
  }
  return next_ != nullptr ? next_->DoKey(character, key) : 0;
}

int32_t CCommander::DoCommandHere(int32_t command) {
  // With next_ null, NextDoCommand answers 0 for whatever the object does not take. The object
  // must still exist when DoCommand returns, because the link is written back into it.
  CCommander* saved = next_;
  next_ = nullptr;
  const int32_t result = DoCommand(command);
  next_ = saved;
  return result;
}

void CApplication::UpdateMenus() {
  if (gMenuBar != nullptr) {
    gMenuBar->EnableItemRange(25, 2);  // the window menu, whole
    for (int32_t command : {1, 8, 149}) (void)gMenuBar->EnableItem(command);
  }
  CCommander::UpdateMenus();
}

int32_t CApplication::DoCommand(int32_t command) {
  if (command == kCmdCloseSplash) {
    CloseSplashWindow();
    return 1;
  }
  return CCommander::DoCommand(command);
}

CCommander::~CCommander() {
  // When the application itself is being destroyed there is nobody to take over, so the target
  // becomes null.
  if (gTarget == this) gTarget = gApplication != this ? gApplication : nullptr;
}

bool CCommander::IsTarget() const { return gTarget == this; }

int32_t CApplication::PeriodicTask() { return 60; }

int32_t CApplication::Idle() {
  ProcessCommandQueue();
  const uint32_t now = KLTickCount();
  // The signed difference stays right when the tick counter wraps: now 5 and last 0xFFFFFFF0 give
  // 21, which is not yet due.
  if (static_cast<int32_t>(now - gLastPeriodicTick) > kPeriodicTicks) {
    (void)PeriodicTask();
    // The clock is read again so that the time PeriodicTask took does not count towards the next
    // interval.
    gLastPeriodicTick = KLTickCount();
    RunDueTasks();
  }
  // Spaces out the target's idle work. At 0 the target runs and the count goes back to 10; the
  // next ten passes take 10 down to 1 and skip it, so it runs on every eleventh pass. The
  // application is skipped as target, or Idle would call itself.
  const int32_t taken = gIdlePasses--;
  if (taken <= 0) {
    gIdlePasses = kIdleTargetEvery;
    if (gTarget != nullptr && gTarget != this) (void)gTarget->Idle();
  }
  return 0;
}

void SetWindowObjectOpenProc(WindowObjectOpenProc proc) { gWindowObjectOpen = proc; }

int32_t IsWindowObjectOpen(const CPropertyRoot* object) {
  return object != nullptr && gWindowObjectOpen != nullptr ? gWindowObjectOpen(object) : 0;
}

int32_t PostAppCommand(int32_t command, int32_t parameter) { return Post(nullptr, command, parameter); }

int32_t PostObjectCommand(CCommander* target, int32_t command, int32_t parameter) {
  return Post(target, command, parameter);
}

// Adding the ring size keeps the count right after the write index has wrapped: write 2 and read
// 254 give 4.
int32_t CommandQueueCount() { return (gWriteIndex - gReadIndex + kCommandQueueSize) % kCommandQueueSize; }
int32_t CurrentCommandParameter() { return gCommandParameter; }
int32_t CurrentCommand() { return gCurrentCommand; }

void RefreshMenuStates() {
  if (gMenuBar != nullptr) gMenuBar->DisableAll();
  CCommander* target = gTarget != nullptr ? gTarget : gApplication;
  if (target != nullptr) target->UpdateMenus();
}

void ProcessCommandQueue() {
  while (gReadIndex != gWriteIndex) {
    // The entry is copied and the read index moved on before anything runs. A handler may then
    // post more commands or run the queue itself without meeting this entry again.
    const CommandQueueEntry e = gQueue[gReadIndex];
    gCommandParameter = e.parameter;
    gReadIndex = static_cast<uint16_t>((gReadIndex + 1) % kCommandQueueSize);
    gMenusCurrent = 1;
    if (gMenuBar != nullptr) gMenuBar->DisableAll();
    if (gTarget != nullptr) gTarget->UpdateMenus();
    // The object may have gone since the command was posted, so its pointer is checked before it
    // is used. If it counts as closed, the command goes to the current target's chain. An open
    // object gets the command directly, without DispatchCommand's test for an enabled item.
    if (e.target != nullptr && IsWindowObjectOpen(e.target)) {
      (void)e.target->DoCommand(e.command);
    } else {
      (void)DispatchCommand(e.command);
    }
    gCommandParameter = 0;
  }
}

int32_t DispatchCommand(int32_t command) {
  // The window menu's arranging commands go straight to the MDI client.
  if (command == 25 || command == 26 || command == 28) {
    const UINT message = command == 25 ? WM_MDITILE : command == 26 ? WM_MDICASCADE : WM_MDIICONARRANGE;
    if (gMdiClientWindow != nullptr) (void)SendMessageA(gMdiClientWindow, message, 0, 0);
    return 0;
  }
  if (command == 29) return 0;
  KLConsolePrintf("Cmd Msg %ld\n", static_cast<int32_t>(command));
  gControlDown = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  gShiftDown = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
  // The two top bits of a command invert the sampled modifiers, and the mask below removes them.
  // 0x80000056 with Control up runs command 86 with gControlDown true.
  if (command & static_cast<int32_t>(0x80000000u)) gControlDown = !gControlDown;
  if (command & 0x40000000) gShiftDown = !gShiftDown;
  gCurrentCommand = command & 0x00FFFFFF;
  // Without a target the application takes the command.
  CCommander* target = gTarget != nullptr ? gTarget : gApplication;
  if (target == nullptr) return 0;
  if (gMenuBar != nullptr) {
    if (!gMenusCurrent) {
      gMenuBar->DisableAll();
      target->UpdateMenus();
    }
    if (!gMenuBar->IsItemEnabled(command)) return 0;
  }
  const int32_t result = target->DoCommand(gCurrentCommand);
  gMenusCurrent = 0;
  return result;
}

void RunMessageLoop(CApplication* application) {
  // The program's keyboard shortcuts, kept for its life (none when it has no table).
  static HACCEL accelerators = LoadAcceleratorsA(KLGetResourceInstance(), "MENUBAR");
  MSG msg;
  for (;;) {
    // Each pass in polling mode costs one credit, whether or not a message was waiting. At 0 the
    // loop blocks in GetMessageA, and Idle does not run again until a message arrives.
    if (gIdleCredit > 0) {
      --gIdleCredit;
      if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        (void)application->Idle();
        continue;
      }
    } else if (GetMessageA(&msg, nullptr, 0, 0) <= 0) {
      return;
    }
    // PeekMessageA returns WM_QUIT like any other message, so the polling branch needs this test
    // to end the loop.
    if (msg.message == WM_QUIT) return;
    // The MDI client's shortcuts are tried before the program's own. A message that either one
    // translates is not dispatched as well, but Idle still runs, so a command it posted is handled
    // at once.
    if (gMdiClientWindow != nullptr && TranslateMDISysAccel(gMdiClientWindow, &msg)) {
      (void)application->Idle();
      continue;
    }
    if (accelerators != nullptr && msg.hwnd != nullptr && TranslateAcceleratorA(msg.hwnd, accelerators, &msg)) {
      (void)application->Idle();
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    (void)application->Idle();
  }
}

// Nothing is destroyed: the pointers are only dropped, and making the indexes equal discards
// whatever was queued.
void ResetCommandState() {
  gApplication = nullptr;
  gTarget = nullptr;
  gMenuBar = nullptr;
  gIdleCredit = 0;
  gWriteIndex = gReadIndex = 0;
  gMenusCurrent = 0;
  gCurrentCommand = 0;
  gCommandParameter = 0;
  gIdlePasses = 0;
  gLastPeriodicTick = 0;
  gWindowObjectOpen = nullptr;
}
