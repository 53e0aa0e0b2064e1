#include "server/session/notify.h"
#include "server/session/serverstate.h"
#include "server/host/control.h"

#include "server/gateway/homelink.h"

#include <algorithm>
#include "server/host/hostinfo.h"

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/user.h"
#include "protocol/qvp_link.h"
#include "runtime/klalert.h"
#include "runtime/klconsole.h"
#include "runtime/klconwin.h"
#include "runtime/klmemory.h"
#include "runtime/klstartup.h"
#include "runtime/klsys.h"
#include "runtime/klversion.h"
#include "server/admin/reports.h"
#include "server/fid/mirror.h"
#include "server/host/serial.h"
#include "server/host/systasks.h"
#include "server/session/session.h"
#include "runtime/kldate.h"
#include "runtime/kltaskhooks.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/service/forcelogoff.h"
#include "server/store/access/adminchk.h"
#include "server/mail/alarmq.h"
#include "server/gateway/gatewayrun.h"
#include "server/gateway/gatewaysched.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/multisite.h"
#include "server/mail/mtaqueue.h"
#include "server/mail/routes.h"
#include "server/store/trash/objdelete.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/profformat.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/sysprofile.h"

namespace {

constexpr int32_t kMessageList = 1203;  // the prompt of the message to every session
constexpr int32_t kLogoffList = 1201;   // the prompt of the user name to log off
constexpr int32_t kServerTextMax = 100;  // the text field of reply 39
constexpr uint32_t kEventLogOpenObjects = 3;
constexpr uint32_t kEventLogMemory = 2;

constexpr uint16_t kLinkTraces = kDebugDLRCV | kDebugDLSEND | kDebugDLERRS | kDebugMDMDBG | kDebugSLDBG;

ServerSwitches gSwitches;
void (*gReopenListeners)() = nullptr;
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

// The switches the layers below read from variables of their own.
void PublishSwitches() {
  gMTATrace = Trace(kDebugMTATrace) || gSwitches.mtaDetailTrace || KLGetProfileInt("Debug", "MTATrace", 0) != 0;
  // Each gateway run's start and end in the log ([Debug] GatewayLog also asks for them).
  gGatewayLogging = Trace(kDebugGatewayTrace) || KLGetProfileInt("Debug", "GatewayLog", 0) != 0;
  gStoreDebugLevel = gSwitches.debugLevel;
}

void SetDebugLevel(int32_t level) { gSwitches.debugLevel = level; }

// The six debugs that "ALL Server debug" switches together.
void SetAllDebugs(bool on) {
  gSwitches.directoryDebug = gSwitches.fileIODebug = gSwitches.internetDebug = on;
  gSwitches.sessionMemoryDebug = gSwitches.reminderDebug = on;
  SetTrace(kDebugTrashDebug, on);
}

// The link each session record had when the switches were last passed on, so that a new
// connection's link gets them too.
std::vector<const LCB*>& LinksTold() {
  static std::vector<const LCB*> links;
  return links;
}

// Gives the links of the sessions the link switches: every link, or only the links not told
// since they were made.
void PassLinkSwitches(bool newOnly = false) {
  char text[96];
  LinkDebugText(text, sizeof text);
  std::vector<const LCB*>& told = LinksTold();
  told.resize(SessionTable.count, nullptr);
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    SessionRec* s = SessionTable.records[i];
    if (s == nullptr || s->link == nullptr || (newOnly && told[i] == s->link)) continue;
    LinkReadDebugKeys(s->link, text);
    told[i] = s->link;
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

// The connection a session's line uses, as the session listing names it.
std::string SessionConnectionText(const Session& s, bool* lan) {
  *lan = false;
  switch (s.connType) {
    case kConnSerial:
    case kConnTAPI:
    case kConnISDN: {
      const PortRecord* port = PortOfSession(&s);
      const char* kind = s.connType == kConnISDN ? "ISDN" : (port != nullptr && port->modemName.empty() ? "Direct" : "Modem");
      return std::string(kind) + " [" + (port != nullptr ? port->portName : std::string()) + "]";
    }
    case 2: return "Communications Toolbox";
    case 3: return "Modem (Comm Toolbox)";
    default: *lan = true; return s.connType == kConnLocalPipe ? "Local" : "LAN";
  }
}

}  // namespace

void PrintSessions(bool networkOnly) {
  // The listing is for whoever asked (the console, the terminal); the log keeps one line of
  // counts, so that a listing asked for again and again does not fill it.
  KLConsoleShowf("%u Sessions:\n", static_cast<unsigned>(SessionTable.count));
  uint32_t network = 0, loggedIn = 0;
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    const auto* s = static_cast<const Session*>(SessionTable.records[i]);
    if (s == nullptr) continue;
    bool lan = false;
    const std::string connection = SessionConnectionText(*s, &lan);
    if (lan) ++network;
    if (SessionLoggedIn(*s)) ++loggedIn;
    if (lan && networkOnly) continue;
    KLConsoleShowf("%-3d: %-32s %s %-10s", static_cast<int>(s->number), connection.c_str(), s->clui ? "CLUI" : "    ",
                   SessionStateName(s->state));
    // A modem line that could not be reset since it last answered.
    if (!lan && s->initFailures != 0 && connection.rfind("Modem", 0) == 0)
      KLConsoleShowf("No Reset (%u tries)", static_cast<unsigned>(s->initFailures));
    if (SessionLoggedIn(*s)) {
      uint32_t left = s->timeLimitEnd > static_cast<uint32_t>(now) ? s->timeLimitEnd - static_cast<uint32_t>(now) : 0;
      if (left > 31536000) left = 31536000;
      KLConsoleShowf(" '%s' [%lus]\n", LogSafePStr(s->userName).c_str(), left);
    } else {
      KLConsoleShowf("\n");
    }
    // The table may change while others run; the next record is read afresh.
    if (!networkOnly) KLTaskYield();
  }
  if (networkOnly) KLConsoleShowf("%u Network sessions\n", static_cast<unsigned>(network));
  LogPrintf("Session list shown: %u sessions, %u logged in, %u on the network", static_cast<unsigned>(SessionTable.count),
            static_cast<unsigned>(loggedIn), static_cast<unsigned>(network));
}

namespace {

void HeapStatistics() {
  const struct mallinfo2 heap = mallinfo2();
  KLConsolePrintf("Heap statistics: %lu allocations amounting to %lu bytes.\n", KLHandlesInUse(),
                  static_cast<uint32_t>(heap.uordblks + heap.hblkhd));
  BroadcastSessionEvent(kEventLogMemory, nullptr, false);
  // The host's own figures, in full (the 32-bit memory status saturates on a large machine).
  HostMemoryFigures memory;
  if (!ReadHostMemory(&memory)) {
    KLConsolePrintf("Host memory: /proc/meminfo cannot be read\n");
    return;
  }
  char line[160];
  std::snprintf(line, sizeof line, "Free server memory = %llu bytes of %llu\n",
                static_cast<unsigned long long>(memory.availablePhysical),
                static_cast<unsigned long long>(memory.totalPhysical));
  KLConsolePrintf("%s", line);
  std::snprintf(line, sizeof line, "Free swap : %llu bytes of %llu\n", static_cast<unsigned long long>(memory.freeSwap),
                static_cast<unsigned long long>(memory.totalSwap));
  KLConsolePrintf("%s", line);
}

}  // namespace

ServerSwitches& ServerControl() { return gSwitches; }
void SetReopenListeners(void (*reopen)()) { gReopenListeners = reopen; }
ServerRequests& ServerControlRequests() { return gRequests; }

void SetPriorityClassSetter(PriorityClassSetter setter) {
  gPrioritySetter = setter != nullptr ? setter : &SetProcessPriority;
}

void ResetServerControl() {
  gSwitches = ServerSwitches();
  gRequests = ServerRequests();
  LinksTold().clear();
  gReopenListeners = nullptr;
  ResetServerRun();
  gMTATrace = false;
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

void PassLinkSwitchesToNewLinks() {
  if ((gSwitches.traces & kLinkTraces) != 0) PassLinkSwitches(true);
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
  ApplyPriorityToKernel();
}

void ApplyPriorityToKernel() {
  const uint16_t mode = gSwitches.priorityMode;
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
  // [ZUDarid] DEBUG above 2 starts the server at that debug level.
  gSwitches.debugLevel = KLGetDebugLevel() > 2 ? KLGetDebugLevel() : 2;
  // [Debug] GatewayTrace: the gateway trace level (0-4) the console's debug settings start with.
  gGatewayTrace = std::clamp(static_cast<int32_t>(KLGetProfileInt("Debug", "GatewayTrace", 0)), 0, 4);
  PublishSwitches();
  unsigned char font[SysProfile::kConsoleFontField] = {};
  profile.GetPStr(SysProfile::kConsoleFont, SysProfile::kConsoleFontField, font);
  if (font[0] != 0 && KLGetConsoleWindow() != nullptr)
    KLConsoleSetFont(font, static_cast<int16_t>(profile.U16(SysProfile::kConsoleFontSize)));
  PassLinkSwitches();
}

KLErr SaveDebugWord() {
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

namespace {

// What a console command asks of the switches afterwards.
struct CommandEffect {
  bool handled = true;
  bool save = false;   // the debug word is written to the system profile
  bool links = false;  // the link traces go to the data links
};

// The operator's commands: stopping, messages, log-offs, lists, priorities, mirrors.
CommandEffect OperatorCommand(int command, int32_t value, const char* text) {
  CommandEffect fx;
  switch (command) {
    case kCmdExit:
    case kCmdShutdown: DSVShutdown(); break;  // the home gateway's run first, when it asks for one
    case kCmdFastQuit: RequestFastShutdown(); break;
    case kCmdAbout: ShowAbout(); break;
    case kCmdFont: {
      if (text == nullptr || std::strlen(text) >= SysProfile::kConsoleFontField) break;
      unsigned char name[SysProfile::kConsoleFontField] = {};
      name[0] = static_cast<unsigned char>(std::strlen(text));
      std::memcpy(name + 1, text, name[0]);
      ServerSysProfile().SetPStr(SysProfile::kConsoleFont, SysProfile::kConsoleFontField, name);
      ServerSysProfile().SetU16(SysProfile::kConsoleFontSize, static_cast<uint16_t>(value));
      fx.save = true;
      break;
    }
    case kCmdHelp: KLConsolePrintf("Help is not installed with this server.\n"); break;
    case kCmdCollectTrash: gRequests.maintenance = true; break;
    case kCmdMessageAll: {
      std::string message;
      if (!CommandText(text, kMessageList, kServerTextMax, &message)) break;
      // The client gets the 100-byte text field as it is: the text, zero-filled.
      uint8_t payload[kSessionEventPayload] = {};
      std::memcpy(payload, message.data(), message.size());
      BroadcastSessionEvent(kEventServerText, payload, false);
      break;
    }
    case kCmdForceLogoff: {
      std::string name;
      if (!CommandText(text, kLogoffList, 15, &name)) break;
      // An empty name logs off every session; a name, that user's sessions.
      unsigned char pname[16] = {};
      pname[0] = static_cast<unsigned char>(name.size());
      std::memcpy(pname + 1, name.data(), name.size());
      const int32_t e = DoForceLogoff(nullptr, name.empty() ? 0 : -1, 0, pname);
      if (e != 0) LogErrorF("Forced log-off of %s", name.c_str(), e);
      break;
    }
    case kCmdReplicate:
      if (GatewayCount() == 0) KLConsolePrintf("No gateways are in use.\n");
      else (void)ForceGateways("", false);
      break;
    case kCmdSessionList: PrintSessions(false); break;
    case kCmdTelecomStats: PrintStats(); break;
    case kCmdMinimizeConsole:
      // Into the tray when the console uses it; nothing without a console window.
      if (HWND console = KLGetConsoleWindow()) PostMessageA(console, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      break;
    case kCmdRestartListeners:
      BroadcastSessionEvent(kEventResetLine, nullptr, false);
      if (gReopenListeners != nullptr) gReopenListeners();
      break;
    case kCmdLogOpenObjects: BroadcastSessionEvent(kEventLogOpenObjects, nullptr, false); break;
    case kCmdOpenFiles:
      PrintOpenFiles();
      (void)CheckOFT();
      break;
    case kCmdHeapStats: HeapStatistics(); break;
    case kCmdNotifyRegs: DumpNotifyTable(); break;
    case kCmdEvent1: BroadcastSessionEvent(1, nullptr, false); break;
    case kCmdPrivilegeGroups: PrintPGs(); break;
    case kCmdGateways:
      ListGateways();
      ListRoutes();
      break;
    case kCmdPriorityLow: SetPriorityMode(kPriorityLow), fx.save = true; break;
    case kCmdPriorityHigh: SetPriorityMode(kPriorityHigh), fx.save = true; break;
    case kCmdPriorityMedium: SetPriorityMode(kPriorityMedium), fx.save = true; break;
    // Every volume's mirror; the answer is not looked at: with mirroring off (as this server
    // keeps it) nothing changes and nothing is shown.
    case kCmdMirrorPause: (void)MirrorControl(0, kMirrorPause); break;
    case kCmdMirrorContinue: (void)MirrorControl(0, kMirrorContinue); break;
    case kCmdMirrorResync: (void)MirrorControl(0, kMirrorResync); break;
    case kCmdMirrorQueues: DumpMirrorQueues(0, 0, 0); break;
    case kCmdMirrorQueuesFull: DumpMirrorQueues(0, 1, 1); break;
    case kCmdResetStats: ResetServerStats(); break;
    case kCmdPrintStats: PrintServerStats(); break;
    default: fx.handled = false; break;
  }
  return fx;
}

// The diagnostic switches, traces and dumps.
CommandEffect DiagnosticCommand(int command) {
  ServerSwitches& w = gSwitches;
  CommandEffect fx;
  switch (command) {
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
      fx.links = fx.save = true;
      break;
    }
    case kCmdDLRCV: FlipTrace(kDebugDLRCV), fx.links = fx.save = true; break;
    case kCmdDLSEND: FlipTrace(kDebugDLSEND), fx.links = fx.save = true; break;
    case kCmdMDMDBG: FlipTrace(kDebugMDMDBG), fx.links = fx.save = true; break;
    case kCmdSessionTrace: FlipTrace(kDebugSessionTrace), fx.links = fx.save = true; break;
    case kCmdDLERRS: FlipTrace(kDebugDLERRS), fx.links = fx.save = true; break;
    case kCmdListenerTrace:
      w.listenerTrace = !w.listenerTrace;
      SetTrace(kDebugSLDBG, w.listenerTrace);
      fx.links = fx.save = true;
      break;
    case kCmdLinkErrorsOnly:
      SetTrace(kDebugDLERRS | kDebugMDMDBG | kDebugSLDBG | kDebugSessionTrace, true);
      SetTrace(kDebugDLRCV | kDebugDLSEND, false);
      w.listenerTrace = true;
      fx.links = fx.save = true;
      break;
    case kCmdLinkTracesOff:
      SetTrace(kLinkTraces | kDebugSessionTrace, false);
      w.listenerTrace = false;
      fx.links = fx.save = true;
      break;
    case kCmdAllDebugOff:
      SetDebugLevel(2);
      SetAllDebugs(false);
      KLConsolePrintf("ALL Server debug OFF\n");
      break;
    case kCmdReplicationLog: FlipTrace(kDebugReplicationLog), fx.save = true; break;
    case kCmdTrashDebug:
      FlipTrace(kDebugTrashDebug);
      KLConsolePrintf("Trash collection debug %s\n", OnOff(Trace(kDebugTrashDebug)));
      fx.save = true;
      break;
    case kCmdGatewayTrace: FlipTrace(kDebugGatewayTrace), fx.save = true; break;
    case kCmdMTAQueue: DumpMTAQueues(); break;
    case kCmdAlarmQueue: DumpAlarmQueue(); break;
    case kCmdReminderDebug: w.reminderDebug = !w.reminderDebug; break;
    case kCmdEvent19: BroadcastSessionEvent(19, nullptr, false); break;
    case kCmdExtensionTrace: FlipTrace(kDebugExtensionTrace), fx.save = true; break;
    case kCmdMTATrace:
      if (KLGetProfileInt("Debug", "MTADebug", 0) == 0) {
        w.mtaDetailTrace = false;
        FlipTrace(kDebugMTATrace);
        fx.save = true;
      } else {
        w.mtaDetailTrace = !w.mtaDetailTrace;
      }
      break;
    case kCmdAdminTrace: FlipTrace(kDebugAdminTrace), fx.save = true; break;
    case kCmdFIDDebug:
      w.fidDebug = w.fidDebug != 0 ? 0 : KLGetProfileInt("Debug", "Mirror", 1);
      fx.save = true;
      break;
    case kCmdAutoScroll:
      w.autoScrollOff = !w.autoScrollOff;
      if (CKLConsoleText* console = KLConsoleText()) console->set_auto_tracking(!w.autoScrollOff);
      break;
    default:
      if (command >= kCmdGatewayLog0 && command <= kCmdGatewayLog4) {
        w.gatewayLogLevel = command - kCmdGatewayLog0;
        break;
      }
      fx.handled = false;
      break;
  }
  return fx;
}

}  // namespace

int ConsoleMenuCommand(int command, int32_t value, const char* text) {
  CommandEffect fx = OperatorCommand(command, value, text);
  if (!fx.handled) fx = DiagnosticCommand(command);
  if (!fx.handled) return 0;
  PublishSwitches();
  if (fx.links) PassLinkSwitches();
  if (fx.save) (void)SaveDebugWord();
  return 1;
}
