// The operator's control of a running deskserver: the console's menu commands (also typed
// at the CLUI terminal), the trace switches and the priority mode. The switches that survive
// a restart and the priority mode live in the system profile (debug word 1124, priority mode
// 1122: server/store/format/sysformat.h) and are written back whenever one of them changes.
//
// Everything here runs on the server's main thread, inside tasks.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>

// Command numbers of the console's menus and of the CLUI terminal.
enum ConsoleCommand : int {
  kCmdExit = 1,
  kCmdAbout = 10,
  kCmdCopy = 19,
  kCmdSelectAll = 23,
  kCmdFont = 70,
  kCmdMark = 136,
  kCmdUseTray = 137,
  kCmdMinimize = 138,
  kCmdRestore = 139,
  kCmdHelp = 252,
  kCmdFastQuit = 10100,
  kCmdShutdown = 10101,
  kCmdCollectTrash = 10102,
  kCmdMessageAll = 10103,
  kCmdForceLogoff = 10104,
  kCmdReplicate = 10105,
  kCmdSessionList = 10106,
  kCmdTelecomStats = 10107,
  kCmdMinimizeConsole = 10108,
  kCmdRestartListeners = 10109,
  kCmdLogOpenObjects = 10201,
  kCmdOpenFiles = 10202,
  kCmdHeapStats = 10203,
  kCmdAllDebugOn = 10204,
  kCmdDirectoryDebug = 10205,
  kCmdFileIODebug = 10206,
  kCmdInternetDebug = 10207,
  kCmdSessionMemoryDebug = 10208,
  kCmdServerDebug = 10209,
  kCmdTraceConnections = 10210,
  kCmdDLRCV = 10211,
  kCmdDLSEND = 10212,
  kCmdMDMDBG = 10213,
  kCmdSessionTrace = 10214,
  kCmdListenerTrace = 10215,
  kCmdDLERRS = 10216,
  kCmdLinkErrorsOnly = 10217,
  kCmdLinkTracesOff = 10218,
  kCmdAllDebugOff = 10219,
  kCmdReplicationLog = 10221,
  kCmdTrashDebug = 10222,
  kCmdGatewayTrace = 10223,
  kCmdMTAQueue = 10224,
  kCmdAlarmQueue = 10225,
  kCmdReminderDebug = 10226,
  kCmdEvent19 = 10227,
  kCmdExtensionTrace = 10230,
  kCmdMTATrace = 10231,
  kCmdAdminTrace = 10232,
  kCmdNotifyRegs = 10233,
  kCmdEvent1 = 10234,
  kCmdPrivilegeGroups = 10236,
  kCmdGateways = 10237,
  kCmdPriorityLow = 10238,
  kCmdPriorityHigh = 10240,
  kCmdPriorityMedium = 10241,
  kCmdMirrorPause = 10251,
  kCmdMirrorContinue = 10252,
  kCmdMirrorResync = 10253,
  kCmdFIDDebug = 10254,
  kCmdAutoScroll = 10302,
  kCmdGatewayLog0 = 10380,
  kCmdGatewayLog4 = 10384,
  kCmdResetStats = 10391,
  kCmdPrintStats = 10392,
  kCmdMirrorQueues = 10393,
  kCmdMirrorQueuesFull = 10394,
};

// The operator's switches as they stand. `traces` holds the stored ones as debug-word bits
// (kDebugDLRCV ...; bit 0 follows fidDebug, bit 6 is never set).
struct ServerSwitches {
  uint16_t traces = 0;
  int32_t fidDebug = 0;          // file-id system debugging: 0 or [Debug] "Mirror" (default 1)
  uint16_t priorityMode = 0;     // kPriorityHigh, kPriorityMedium, kPriorityLow
  int32_t debugLevel = 2;        // server debug level: 2 normal, 7 all
  bool directoryDebug = false;
  bool fileIODebug = false;
  bool internetDebug = false;
  bool sessionMemoryDebug = false;
  bool reminderDebug = false;
  bool listenerTrace = false;
  bool mtaDetailTrace = false;
  int32_t gatewayLogLevel = 0;   // 0 to 4
  bool autoScrollOff = false;
};
ServerSwitches& ServerControl();

// What the commands ask of the rest of the server, taken by the system tasks.
// A fast shutdown is the session layer's (RequestFastShutdown, server/session/serverstate.h):
// it clears the run state every task looks at.
struct ServerRequests {
  bool maintenance = false;    // the maintenance run (trash collection) was requested
};
ServerRequests& ServerControlRequests();

// How command 10109 reopens the network listeners that are not listening (after the port
// sessions were told to reset their lines). Null: nothing is reopened.
void SetReopenListeners(void (*reopen)());

// Carries out one command; `value` and `text` are the command's arguments where it has any
// (Font: size and name; 10103: the message; 10104: the user name). A command that needs a text
// and gets none asks for it with the text alert of string list 1203 or 1201; a cancelled alert
// does nothing. Answers 1 when handled, 0 for a command this server does not know.
int ConsoleMenuCommand(int command, int32_t value, const char* text);

// Stores the mode, sets the process's priority (idle for Low, normal otherwise, high where
// [ZUDarid] "NTPriority" 2 asks for it at the first call) and the kernel's sleep mode. A
// priority the system refuses is told on the console ("Could not change process priority.").
void SetPriorityMode(uint16_t mode);
// The kernel's sleep mode (and the runtime's pump idle wait) as the mode stands: again once
// the kernel runs, which starts in a mode of its own.
void ApplyPriorityToKernel();

// At start-up: every switch and the priority mode from the system profile, the console font
// when the profile names one. The MTA trace and the server debug level reach the mail queue
// and the store (gMTATrace, gStoreDebugLevel) here and after every command.
void ApplyDebugWord();
// Collects the stored switches into the profile's debug word and writes the profile; a
// failure is logged ("Writing system profile") and its code answered.
KLErr SaveDebugWord();
// While a link trace is on, gives the links of new connections the link switches (the
// control pass calls it).
void PassLinkSwitchesToNewLinks();
// The link options text of the five link switches: "SLDBG %d MDMDBG %d DLERRS %d DLSEND %d DLRCV %d".
void LinkDebugText(char* out, unsigned long size);

// "%s\n" with the version text, then an empty line.
void ShowAbout();
// The version text: the product name and the runtime's version.
const char* ServerVersionText();
// The console's session listing: "%u Sessions:", then one line per session with its number,
// connection, "CLUI", state word and, logged in, the user and the seconds left of the day's
// allowance. With `networkOnly` the network sessions are only counted ("%u Network
// sessions"); otherwise the task yields after each line. The listing goes to the console
// and its tap, not the log, which gets one line of counts ("Session list shown: ...").
void PrintSessions(bool networkOnly);
// The name of a session state (0 Idle ... 7 LogoutWarn); empty for another value.
const char* SessionStateName(int32_t state);

// How the process priority is set (tests replace it): the class 0 idle, 1 normal, 2 high.
// Answers whether the system took it.
typedef bool (*PriorityClassSetter)(int priorityClass);
void SetPriorityClassSetter(PriorityClassSetter setter);

// Back to the start (tests, and the end of the server).
void ResetServerControl();
