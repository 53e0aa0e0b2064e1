#include "server/session/serverstate.h"
#include "server/host/control.h"

#include <malloc.h>
#include <sys/resource.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/user.h"
#include "protocol/qvp_link.h"
#include "runtime/klalert.h"
#include "runtime/klconsole.h"
#include "runtime/klconwin.h"
#include "runtime/klmemory.h"
#include "runtime/klsys.h"
#include "runtime/klversion.h"
#include "server/host/systasks.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/store/adminchk.h"
#include "server/store/objdelete.h"
#include "server/store/posetup.h"
#include "server/store/sessevent.h"
#include "server/store/sessionrec.h"
#include "server/store/sysformat.h"
#include "server/store/sysprofile.h"

namespace {

constexpr int32_t kMessageList = 1203;  // the prompt of the message to every session
constexpr int32_t kLogoffList = 1201;   // the prompt of the user name to log off
constexpr uint32_t kEventServerMessage = 4;
constexpr uint32_t kEventNetworkChange = 8;
constexpr uint32_t kEventLogOpenObjects = 3;
constexpr uint32_t kEventLogMemory = 2;
constexpr int kErrorNotSupported = 50;

constexpr uint16_t kLinkTraces = kDebugDLRCV | kDebugDLSEND | kDebugDLERRS | kDebugMDMDBG | kDebugSLDBG;

ServerSwitches gSwitches;
ServerRequests gRequests;
bool gPriorityCalled = false;

bool SetProcessPriority(int priorityClass) {
  const int nice = priorityClass == 0 ? 19 : priorityClass == 2 ? -5 : 0;
  return setpriority(PRIO_PROCESS, 0, nice) == 0;
}
PriorityClassSetter gPrioritySetter = &SetProcessPriority;

const char* OnOff(bool on) { return on ? "ON" : "OFF"; }

bool Trace(uint16_t bit) { return (gSwitches.traces & bit) != 0; }
void SetTrace(uint16_t bit, bool on) {
  gSwitches.traces = static_cast<uint16_t>(on ? gSwitches.traces | bit : gSwitches.traces & ~bit);
}
void FlipTrace(uint16_t bit) { SetTrace(bit, !Trace(bit)); }

void SetDebugLevel(int32_t level) {
  gSwitches.debugLevel = level;
  gStoreDebugLevel = level;
}

// The six debugs that "ALL Server debug" switches together.
void SetAllDebugs(bool on) {
  gSwitches.directoryDebug = gSwitches.fileIODebug = gSwitches.internetDebug = on;
  gSwitches.sessionMemoryDebug = gSwitches.reminderDebug = on;
  SetTrace(kDebugTrashDebug, on);
}

// Gives every session's link the link switches.
void PassLinkSwitches() {
  char text[96];
  LinkDebugText(text, sizeof text);
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    SessionRec* s = SessionTable.records[i];
    if (s != nullptr && s->link != nullptr) LinkReadDebugKeys(s->link, text);
  }
}

// The text of a command that needs one: the given text, or what the operator types into the
// text alert. False when the alert was cancelled.
bool CommandText(const char* given, int32_t list, int32_t maximum, std::string* out) {
  if (given != nullptr) {
    out->assign(given, strnlen(given, static_cast<size_t>(maximum)));
    return true;
  }
  unsigned char text[256] = {};
  if (KLAskTextAlert(list, text, maximum) != 1) return false;
  out->assign(reinterpret_cast<const char*>(text + 1), text[0]);
  return true;
}

bool SameName(const unsigned char* pname, const std::string& name) {
  if (pname[0] != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(pname[1 + i]) != std::tolower(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Ends the sessions of the user named `name` (every session when it is empty) with the
// end-session event. Answers how many were told.
int ForceLogoff(const std::string& name) {
  int told = 0;
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    SessionRec* s = SessionTable.records[i];
    if (s == nullptr || s->state == kSessIdle) continue;
    if (!name.empty() && !SameName(s->userName, name)) continue;
    if (PostSessionEvent(s, kEventEndSession, nullptr)) ++told;
  }
  return told;
}

void SessionListReport() {
  uint32_t shown = 0;
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    const SessionRec* s = SessionTable.records[i];
    if (s == nullptr || s->state == kSessIdle) continue;
    KLConsolePrintf("Session %lu: %s %s '%#s'\n", static_cast<uint32_t>(s->number), s->clui ? "CLUI" : "    ",
                    SessionStateName(s->state), s->userName);
    ++shown;
  }
  KLConsolePrintf("%lu of %lu sessions in use.\n", shown, static_cast<uint32_t>(SessionTable.count));
}

void HeapStatistics() {
  const struct mallinfo2 heap = mallinfo2();
  KLConsolePrintf("Heap statistics: %lu allocations amounting to %lu bytes.\n", KLHandlesInUse(),
                  static_cast<uint32_t>(heap.uordblks + heap.hblkhd));
  BroadcastSessionEvent(kEventLogMemory, nullptr, false);
  KLMemoryStatus status{};
  KLSysInfo().GetMemoryStatus(&status);
  KLConsolePrintf("Free server memory = %lu\n", status.available_physical);
  KLConsolePrintf("Free Windows memory : %lu bytes (%lu bytes virtual)\n", status.available_physical,
                  status.available_page_file);
}

}  // namespace

ServerSwitches& ServerControl() { return gSwitches; }
ServerRequests& ServerControlRequests() { return gRequests; }

void SetPriorityClassSetter(PriorityClassSetter setter) {
  gPrioritySetter = setter != nullptr ? setter : &SetProcessPriority;
}

void ResetServerControl() {
  gSwitches = ServerSwitches();
  gRequests = ServerRequests();
  ResetServerState();
  gPriorityCalled = false;
  gPrioritySetter = &SetProcessPriority;
}

const char* ServerVersionText() {
  // Made once: the watchdog's thread reads it too.
  static const std::string text = std::string(GetProductName()) + " " + KLRuntimeVersion();
  return text.c_str();
}

const char* SessionStateName(int32_t state) {
  static const char* const kNames[] = {"Idle", "GateHold", "Connected", "Gateway", "ConnHold", "ConnCLUI", "LoggedIn",
                                       "LogoutWarn"};
  return state >= 0 && state < 8 ? kNames[state] : "";
}

void ShowAbout() {
  KLConsolePrintf("%s\n", ServerVersionText());
  KLConsolePrintf("\n");
}

void LinkDebugText(char* out, unsigned long size) {
  std::snprintf(out, size, "SLDBG %d MDMDBG %d DLERRS %d DLSEND %d DLRCV %d", Trace(kDebugSLDBG) ? 1 : 0,
                Trace(kDebugMDMDBG) ? 1 : 0, Trace(kDebugDLERRS) ? 1 : 0, Trace(kDebugDLSEND) ? 1 : 0,
                Trace(kDebugDLRCV) ? 1 : 0);
}

void SetPriorityMode(uint16_t mode) {
  if (mode > kPriorityLow) mode = kPriorityHigh;
  gSwitches.priorityMode = mode;
  int priorityClass = mode == kPriorityLow ? 0 : 1;
  if (!gPriorityCalled) {
    gPriorityCalled = true;
    const int32_t asked = KLGetProfileInt("ZUDarid", "NTPriority", -1);
    if (asked >= 0 && asked <= 2) priorityClass = asked;
  }
  if (!gPrioritySetter(priorityClass)) KLConsolePrintf("Could not change process priority.\n");
  // The kernel rests between passes in every mode: a dedicated server that spun at idle would
  // hold a whole processor for nothing.
  KLTaskSetSleepMode(mode == kPriorityHigh ? 1 : mode);
  KLSetIdleWait(mode == kPriorityLow ? 1 : 0);
}

void ApplyDebugWord() {
  const SysProfile& profile = ServerSysProfile();
  const uint16_t word = profile.U16(SysProfile::kDebugWord);
  gSwitches.traces = static_cast<uint16_t>(word & ~(kDebugUnused6 | kDebugFIDDebug));
  gSwitches.fidDebug = (word & kDebugFIDDebug) ? KLGetProfileInt("Debug", "Mirror", 1) : 0;
  SetPriorityMode(profile.U16(SysProfile::kPriorityMode));
  unsigned char font[SysProfile::kConsoleFontField] = {};
  profile.GetPStr(SysProfile::kConsoleFont, SysProfile::kConsoleFontField, font);
  if (font[0] != 0 && KLGetConsoleWindow() != nullptr)
    KLConsoleSetFont(font, static_cast<int16_t>(profile.U16(SysProfile::kConsoleFontSize)));
  PassLinkSwitches();
}

int32_t SaveDebugWord() {
  SysProfile& profile = ServerSysProfile();
  uint16_t word = static_cast<uint16_t>(gSwitches.traces & ~(kDebugUnused6 | kDebugFIDDebug));
  if (gSwitches.fidDebug != 0) word |= kDebugFIDDebug;
  profile.SetU16(SysProfile::kDebugWord, word);
  profile.SetU16(SysProfile::kPriorityMode, gSwitches.priorityMode);
  int16_t ref = 0;
  int32_t root = 0;
  int32_t e = PostOfficeRoot(&ref, &root);
  if (e == 0) e = SysProfileIO(ref, root, &profile, false);
  if (e != 0) LogError("Writing system profile", e);
  return e;
}

void SetRestartRequested() {
  LogMessage("Machine restart requested by a client: not carried out");
  gRequests.restart = true;
}

void RestartWindows() {
  LogError("The server does not restart its machine", kErrorNotSupported);
  KLConsolePrintf("Restart: Could not restart Windows, error #%u.\n", static_cast<uint32_t>(kErrorNotSupported));
}

int ConsoleMenuCommand(int command, int32_t value, const char* text) {
  ServerSwitches& w = gSwitches;
  bool save = false;
  bool links = false;
  switch (command) {
    case kCmdExit:
    case kCmdShutdown:
    case kCmdFastQuit: RequestFastShutdown(); break;
    case kCmdAbout: ShowAbout(); break;
    case kCmdFont: {
      if (text == nullptr || std::strlen(text) >= SysProfile::kConsoleFontField) break;
      unsigned char name[SysProfile::kConsoleFontField] = {};
      name[0] = static_cast<unsigned char>(std::strlen(text));
      std::memcpy(name + 1, text, name[0]);
      ServerSysProfile().SetPStr(SysProfile::kConsoleFont, SysProfile::kConsoleFontField, name);
      ServerSysProfile().SetU16(SysProfile::kConsoleFontSize, static_cast<uint16_t>(value));
      save = true;
      break;
    }
    case kCmdHelp: KLConsolePrintf("Help is not installed with this server.\n"); break;
    case kCmdCollectTrash: gRequests.maintenance = true; break;
    case kCmdMessageAll: {
      std::string message;
      if (!CommandText(text, kMessageList, 100, &message)) break;
      uint8_t payload[kSessionEventPayload] = {};
      payload[0] = static_cast<uint8_t>(message.size());
      std::memcpy(payload + 1, message.data(), message.size());
      BroadcastSessionEvent(kEventServerMessage, payload, false);
      break;
    }
    case kCmdForceLogoff: {
      std::string name;
      if (!CommandText(text, kLogoffList, 15, &name)) break;
      const int told = ForceLogoff(name);
      LogPrintf("Forced log-off of %s: %d sessions\n", name.empty() ? "every user" : name.c_str(), told);
      break;
    }
    case kCmdReplicate: KLConsolePrintf("No gateways are in use.\n"); break;
    case kCmdSessionList: SessionListReport(); break;
    case kCmdTelecomStats: KLConsolePrintf("No telecom lines are in use.\n"); break;
    case kCmdMinimizeConsole:
      // Into the tray when the console uses it; nothing without a console window.
      if (HWND console = KLGetConsoleWindow()) PostMessageA(console, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      break;
    case kCmdRestartListeners: BroadcastSessionEvent(kEventNetworkChange, nullptr, false); break;
    case kCmdLogOpenObjects: BroadcastSessionEvent(kEventLogOpenObjects, nullptr, false); break;
    case kCmdOpenFiles: KLConsolePrintf("Open files: see the sessions' open object lines.\n"); break;
    case kCmdHeapStats: HeapStatistics(); break;
    case kCmdAllDebugOn:
      SetDebugLevel(7);
      SetAllDebugs(true);
      KLConsolePrintf("ALL Server debug ON\n");
      break;
    case kCmdDirectoryDebug:
      w.directoryDebug = !w.directoryDebug;
      KLConsolePrintf("Directory debug %s\n", OnOff(w.directoryDebug));
      break;
    case kCmdFileIODebug:
      w.fileIODebug = !w.fileIODebug;
      KLConsolePrintf("File I/O debug %s\n", OnOff(w.fileIODebug));
      break;
    case kCmdInternetDebug:
      w.internetDebug = !w.internetDebug;
      KLConsolePrintf("Internet Services debug %s\n", OnOff(w.internetDebug));
      break;
    case kCmdSessionMemoryDebug:
      w.sessionMemoryDebug = !w.sessionMemoryDebug;
      KLConsolePrintf("Session memory debug %s\n", OnOff(w.sessionMemoryDebug));
      break;
    case kCmdServerDebug:
      SetDebugLevel(w.debugLevel == 2 ? 7 : 2);
      KLConsolePrintf("Server debug %s\n", OnOff(w.debugLevel >= 3));
      break;
    case kCmdTraceConnections: {
      // Only DLRCV decides which way the whole group goes.
      const bool on = !Trace(kDebugDLRCV);
      SetTrace(kLinkTraces | kDebugSessionTrace, on);
      w.listenerTrace = on;
      links = save = true;
      break;
    }
    case kCmdDLRCV: FlipTrace(kDebugDLRCV), links = save = true; break;
    case kCmdDLSEND: FlipTrace(kDebugDLSEND), links = save = true; break;
    case kCmdMDMDBG: FlipTrace(kDebugMDMDBG), links = save = true; break;
    case kCmdSessionTrace: FlipTrace(kDebugSessionTrace), links = save = true; break;
    case kCmdDLERRS: FlipTrace(kDebugDLERRS), links = save = true; break;
    case kCmdListenerTrace:
      w.listenerTrace = !w.listenerTrace;
      SetTrace(kDebugSLDBG, w.listenerTrace);
      links = save = true;
      break;
    case kCmdLinkErrorsOnly:
      SetTrace(kDebugDLERRS | kDebugMDMDBG | kDebugSLDBG | kDebugSessionTrace, true);
      SetTrace(kDebugDLRCV | kDebugDLSEND, false);
      w.listenerTrace = true;
      links = save = true;
      break;
    case kCmdLinkTracesOff:
      SetTrace(kLinkTraces | kDebugSessionTrace, false);
      w.listenerTrace = false;
      links = save = true;
      break;
    case kCmdAllDebugOff:
      SetDebugLevel(2);
      SetAllDebugs(false);
      KLConsolePrintf("ALL Server debug OFF\n");
      break;
    case kCmdReplicationLog: FlipTrace(kDebugReplicationLog), save = true; break;
    case kCmdTrashDebug:
      FlipTrace(kDebugTrashDebug);
      KLConsolePrintf("Trash collection debug %s\n", OnOff(Trace(kDebugTrashDebug)));
      save = true;
      break;
    case kCmdGatewayTrace: FlipTrace(kDebugGatewayTrace), save = true; break;
    case kCmdMTAQueue: KLConsolePrintf("MTA queue: no queued items.\n"); break;
    case kCmdAlarmQueue: KLConsolePrintf("Alarm queue: no reminders queued.\n"); break;
    case kCmdReminderDebug: w.reminderDebug = !w.reminderDebug; break;
    case kCmdEvent19: BroadcastSessionEvent(19, nullptr, false); break;
    case kCmdExtensionTrace: FlipTrace(kDebugExtensionTrace), save = true; break;
    case kCmdMTATrace:
      if (KLGetProfileInt("Debug", "MTADebug", 0) == 0) {
        w.mtaDetailTrace = false;
        FlipTrace(kDebugMTATrace);
        save = true;
      } else {
        w.mtaDetailTrace = !w.mtaDetailTrace;
      }
      break;
    case kCmdAdminTrace: FlipTrace(kDebugAdminTrace), save = true; break;
    case kCmdNotifyRegs: KLConsolePrintf("Network notification registrations: none.\n"); break;
    case kCmdEvent1: BroadcastSessionEvent(1, nullptr, false); break;
    case kCmdPrivilegeGroups: KLConsolePrintf("Privilege groups: see the directory.\n"); break;
    case kCmdGateways: KLConsolePrintf("No gateways or routes are configured.\n"); break;
    case kCmdPriorityLow: SetPriorityMode(kPriorityLow), save = true; break;
    case kCmdPriorityHigh: SetPriorityMode(kPriorityHigh), save = true; break;
    case kCmdPriorityMedium: SetPriorityMode(kPriorityMedium), save = true; break;
    case kCmdMirrorPause:
    case kCmdMirrorContinue:
    case kCmdMirrorResync:
    case kCmdMirrorQueues:
    case kCmdMirrorQueuesFull: break;  // mirroring is off in this server: nothing to change or show
    case kCmdFIDDebug:
      w.fidDebug = w.fidDebug != 0 ? 0 : KLGetProfileInt("Debug", "Mirror", 1);
      save = true;
      break;
    case kCmdAutoScroll:
      w.autoScrollOff = !w.autoScrollOff;
      if (CKLConsoleText* console = KLConsoleText()) console->set_auto_tracking(!w.autoScrollOff);
      break;
    case kCmdResetStats: ResetServerStats(); break;
    case kCmdPrintStats: PrintServerStats(); break;
    default:
      if (command >= kCmdGatewayLog0 && command <= kCmdGatewayLog4) {
        w.gatewayLogLevel = command - kCmdGatewayLog0;
        break;
      }
      return 0;
  }
  if (links) PassLinkSwitches();
  if (save) (void)SaveDebugWord();
  return 1;
}
