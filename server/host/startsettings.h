// What deskserver settles at its start besides its options: the stacks of its task classes,
// the debug settings of the INI file, how many sessions it runs, whether the machine's memory
// carries them, and the alert that tells the operator why a start failed.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>

#include "server/store/profiles/sysprofile.h"  // the alert items (kStartupAlert...)

// ---- Task stacks ----

inline constexpr uint32_t kDefaultTaskStack = 61440;
inline constexpr uint32_t kMinTaskStack = 30720;    // the least an operator's setting gives
inline constexpr uint32_t kMaxTaskStack = 65280;    // the most the task kernel makes

// The stack of each task class, bytes.
struct ServerStackSizes {
  uint32_t ui = kDefaultTaskStack;       // SysUI
  uint32_t sysMon = kDefaultTaskStack;
  uint32_t sysWork = kDefaultTaskStack;
  uint32_t sysJobs = kDefaultTaskStack;
  uint32_t session = kDefaultTaskStack;  // session tasks, the terminal's too
};
ServerStackSizes& ServerStacks();

// A stack size as an operator writes it: a value below 1024 counts in kilobytes; the result
// is at least `floor` and at most kMaxTaskStack (a larger one no task could be made with).
uint32_t StackSetting(uint32_t value, uint32_t floor);
// The service parameter MinStack: 0 keeps the defaults; any other value (StackSetting, at
// least 30720) becomes every class's stack, told as "Default stacks set to %lu.\n".
void ApplyMinStack(uint32_t minStack);
// [ZUDarid] "Stack" (0: nothing) raises each smaller stack to its StackSetting (at least
// 30720; "INI option setting default stacks to %lu.\n"); [ZUDarid] "UIStack" sets SysUI's
// (at least 61440; a value other than 61440 says "INI option setting UI stack to %lu.\n").
void ApplyIniStacks();

// [ZUDarid] "WSMin" and "WSMax" (default: the process's working set as it is) replace the
// working set when either differs: "NT working set sizes min=%lu, max=%lu\n" when applied,
// "Could not apply INI file working set overrides.\n" when not (console). This system keeps
// no least resident size (the minimum reads 0 and only 0 applies) and takes the most as the
// process's resident-size limit (its soft limit; "unlimited" reads 4294967295).
void ApplyWorkingSetOverrides();

// ---- Debug settings ----

// Fills the server's run-time settings block (ServerSettingsBlock) from the INI file:
// [ZUDarid] "Summary" (default 1 when the service Options bit 3 is set, else 0), [Debug]
// "MTADebug" (0; the MTA command then flips its detail trace instead), "TaskReport" (0),
// "DropOut" (-1: no dropout watchdog), "DropOutCheck" (50 ms) and "SubmitMTA" (1); with
// [Debug] "ClockOffset" (seconds, 0 none) the server's dates run that far off the machine's.
// `serviceOptions` are the service parameters' Options.
void ReadDebugSettings(uint32_t serviceOptions);

// [ZUDarid] "HotSMTP" (default 0): SMTP sessions run with the hot task status; set, it says
// "Using 'hot I/O' task status for SMTP sessions.\n". Read at start by ReadHotSMTP.
void ReadHotSMTP();
bool HotSMTP();

// ---- Sessions ----

inline constexpr uint32_t kMaxServerSessions = 2500;

// The sessions of a server with `ports` port sessions and `network` pooled ones (NETSESSIONS:
// 0, a negative number or a text gives none). Answers the count in all, 0 when there is no
// session at all (the start is refused: StartupAlert 6, "No ports configured"). More than
// 2500 are cut to 2500, the pool giving way first, and "Max sessions (%d) exceeded." is
// logged with 2500. *pool receives the pooled sessions kept.
uint32_t ServerSessionCount(uint32_t ports, int32_t network, uint32_t* pool);

// ---- Memory ----

inline constexpr uint32_t kSessionMemory = 70000;  // bytes a session is planned with at least

struct ServerMemoryPlan {
  uint64_t perSession = kSessionMemory;  // bytes
  uint64_t fileBuffer = 0;               // bytes of read-ahead blocks the file layer may have
  uint64_t sessionPool = 0;              // bytes: max(sessions / 2, 4) x perSession
};

// Whether `physical` (available) and `virtualMemory` (available, swap included) bytes carry
// `sessions`: below the recommended (sessions x 100 + 400) KB of physical memory the server
// logs "Warning: Less than the recommended %luK of physical" and the memory it has; with too
// little virtual memory as well it answers 1002. Otherwise *plan holds the per-session
// figure, the file buffer (the [ZUDarid] "FileBuffer" setting `fileBufferSetting`, given
// where the physical memory allows two sessions' worth each) and the session pool, and the
// server's tables are sized (SizeServerTables, whose code is answered).
KLErr CheckServerMemory(uint32_t sessions, uint64_t physical, uint64_t virtualMemory, uint64_t fileBufferSetting,
                          ServerMemoryPlan* plan);
// The tables the server starts with: the gateway table of 10 entries (one that cannot be
// made is logged "Gateways" and the start goes on without gateways), the transfer agent's
// queue for 100 items and the privilege-group table of 10 groups (kept when there is one).
// The event subscriptions are sized by the listener for its sessions. 0, or the code of the
// queue or of the privilege-group table.
KLErr SizeServerTables();
// Whether the physical memory allows 20000 bytes a session (below it the start answers 1002).
bool EnoughMemoryPerSession(uint32_t sessions, uint64_t physical);

// ---- Start-up alerts ----

// The text of item `item` of list 1220 (kStartupAlert..., server/store/profiles/sysprofile.h) in "^1 ^2" (code 0) or "^1 ^2 [ID = ^3]": ^2 is the
// file-system text of a negative code, ^3 the code in decimal. Empty when the item is missing.
void StartupAlertText(int32_t item, int32_t code, char* out, unsigned long size);
// Shows that text in a message box (told on standard error where nobody can answer one).
void StartupAlert(int32_t item, int32_t code);

// Back to the start (tests).
void ResetStartSettings();
