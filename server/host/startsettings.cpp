/*
 * Turns INI values, the service parameters and the machine's limits into the stack sizes, debug
 * settings, session count and memory plan the server starts with. Stack sizes and the hot SMTP
 * switch live in file globals that the setters change and the accessors hand out, while the debug
 * values go to the shared settings block. ApplyIniStacks builds on what ApplyMinStack left; called
 * the other way round, a nonzero MinStack would overwrite the INI stacks. CheckServerMemory sizes
 * the server's tables as its last step, so a refusal for lack of memory leaves them untouched.
 */
#include "server/host/startsettings.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/win32/dialogs.h"
#include "runtime/klalert.h"
#include "runtime/klconsole.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"
#include "server/admin/pgload.h"
#include "server/gateway/gatewaytable.h"
#include "server/log/srvlog.h"
#include "server/mail/mtaqueue.h"
#include "server/session/serverstate.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/format/srverrors.h"

namespace {

// Stays global: the task kernel's stack sizes, and the kernel is the process's.
ServerStackSizes gStacks;
// Stays global: a start-up setting of the process, read once from the INI file.
bool gHotSMTP = false;

constexpr int32_t kStartupAlertList = 1220;

// The machine's clock with the server's dates moved by a number of seconds; its ticks are the
// machine's own.
class OffsetClock final : public vell::platform::ClockSource {
 public:
  // The 64-bit parameter widens the setting before the multiplication, so a day's 86400 seconds
  // become 86,400,000,000 microseconds without overflow.
  OffsetClock(vell::platform::ClockSource* machine, int64_t seconds) : machine_(machine), micros_(seconds * 1000000) {}
  uint64_t MonotonicMillis() override { return machine_->MonotonicMillis(); }
  int64_t UtcMicros() override { return machine_->UtcMicros() + micros_; }
  void SleepMillis(uint32_t millis) override { machine_->SleepMillis(millis); }

 private:
  vell::platform::ClockSource* machine_;
  int64_t micros_;
};

// [Debug] ClockOffset: seconds the server's dates run ahead of the machine's (behind when
// negative), so a daily hour or a date boundary comes without waiting for it. Installed once.
void ApplyClockOffset() {
  const int seconds = KLGetProfileInt("Debug", "ClockOffset", 0);
  if (seconds == 0) return;
  // Static because SetClock is given its address and the object must outlive this call. It is
  // built once, around the clock in force then, so a later call cannot wrap the offset clock
  // around itself.
  static OffsetClock offset(&vell::platform::Clock(), seconds);  // the first offset read stays
  if (&vell::platform::Clock() == &offset) return;
  (void)vell::platform::SetClock(&offset);
  KLConsolePrintf("The server's clock runs %d seconds off the machine's.\n", seconds);
}
constexpr int32_t kFileSystemErrorList = 1050;
constexpr uint32_t kOptionSummary = 0x0008;  // service Options bit 3
constexpr uint64_t kMemoryPerPort = 20000;

}  // namespace

ServerStackSizes& ServerStacks() { return gStacks; }
bool HotSMTP() { return gHotSMTP; }

// With a floor of 30720, 40 gives 40960, 1024 is already bytes and rises to 30720, and 64 gives
// 65536, which is cut to 65280.
uint32_t StackSetting(uint32_t value, uint32_t floor) {
  uint64_t bytes = value < 1024 ? static_cast<uint64_t>(value) * 1024u : value;
  bytes = std::max<uint64_t>(bytes, floor);
  return static_cast<uint32_t>(std::min<uint64_t>(bytes, kMaxTaskStack));
}

// This can lower the stacks as well as raise them: 32 sets all five to 32768, below the default of
// 61440.
void ApplyMinStack(uint32_t minStack) {
  if (minStack == 0) return;
  const uint32_t size = StackSetting(minStack, kMinTaskStack);
  KLConsolePrintf("Default stacks set to %lu.\n", size);
  gStacks.ui = gStacks.sysMon = gStacks.sysWork = gStacks.sysJobs = gStacks.session = size;
}

void ApplyWorkingSetOverrides() {
  struct rlimit limit = {};
  if (getrlimit(RLIMIT_RSS, &limit) != 0) return;
  constexpr uint64_t kAll = 0xFFFFFFFFu;
  // Clamped to 32 bits so it compares with the INI value: an unlimited or larger limit reads
  // 4294967295, and an unset WSMax then counts as no change.
  const uint64_t currentMax = limit.rlim_cur == RLIM_INFINITY ? kAll : std::min<uint64_t>(limit.rlim_cur, kAll);
  // -1 (the default) keeps what the process has; a setting is read as an unsigned count.
  const int32_t minSetting = KLGetProfileInt("ZUDarid", "WSMin", -1);
  const int32_t maxSetting = KLGetProfileInt("ZUDarid", "WSMax", -1);
  const uint64_t wantMin = minSetting == -1 ? 0 : static_cast<uint32_t>(minSetting);
  const uint64_t wantMax = maxSetting == -1 ? currentMax : static_cast<uint32_t>(maxSetting);
  if (wantMin == 0 && wantMax == currentMax) return;
  // A nonzero minimum fails the whole request, so WSMax is not applied either.
  bool applied = wantMin == 0;
  if (applied) {
    // The copy keeps the hard limit and only the soft one changes. A soft limit above the hard one
    // makes setrlimit fail, which ends in the message below.
    struct rlimit next = limit;
    next.rlim_cur = wantMax == kAll && limit.rlim_max == RLIM_INFINITY ? RLIM_INFINITY : static_cast<rlim_t>(wantMax);
    applied = setrlimit(RLIMIT_RSS, &next) == 0;
  }
  if (applied) {
    KLConsolePrintf("NT working set sizes min=%lu, max=%lu\n", static_cast<uint32_t>(wantMin),
                    static_cast<uint32_t>(wantMax));
  } else {
    KLConsolePrintf("Could not apply INI file working set overrides.\n");
  }
}

void ApplyIniStacks() {
  const int32_t stack = KLGetProfileInt("ZUDarid", "Stack", 0);
  if (stack > 0) {
    const uint32_t size = StackSetting(static_cast<uint32_t>(stack), kMinTaskStack);
    KLConsolePrintf("INI option setting default stacks to %lu.\n", size);
    // Only smaller stacks change: Stack=40 means 40960, which lifts a class that MinStack set to
    // 32768 but leaves one at 61440 alone.
    for (uint32_t* s : {&gStacks.ui, &gStacks.sysMon, &gStacks.sysWork, &gStacks.sysJobs, &gStacks.session}) {
      *s = std::max(*s, size);
    }
  }
  // The current size is the default, so the 61440 floor applies even without a UIStack entry: a UI
  // stack that MinStack set to 32768 comes back to 61440 here.
  const int32_t ui = KLGetProfileInt("ZUDarid", "UIStack", static_cast<int32_t>(gStacks.ui));
  if (ui > 0) {
    gStacks.ui = StackSetting(static_cast<uint32_t>(ui), kDefaultTaskStack);
    if (gStacks.ui != kDefaultTaskStack) KLConsolePrintf("INI option setting UI stack to %lu.\n", gStacks.ui);
  }
}

void ReadDebugSettings(uint32_t serviceOptions) {
  ServerRunSettings& run = ServerSettingsBlock();
  // The service option only supplies the default; a Summary entry in the INI file overrides it
  // either way.
  run.shorts[kRunSummary] = static_cast<uint16_t>(
      KLGetProfileInt("ZUDarid", "Summary", (serviceOptions & kOptionSummary) != 0 ? 1 : 0));
  run.shorts[kRunMTADebug] = static_cast<uint16_t>(KLGetProfileInt("Debug", "MTADebug", 0));
  run.longs[kRunTaskReport] = KLGetProfileInt("Debug", "TaskReport", 0);
  run.longs[kRunDropOut] = KLGetProfileInt("Debug", "DropOut", -1);
  run.longs[kRunDropOutCheck] = KLGetProfileInt("Debug", "DropOutCheck", 50);
  run.longs[kRunSubmitMTA] = KLGetProfileInt("Debug", "SubmitMTA", 1);
  ApplyClockOffset();
}

void ReadHotSMTP() {
  gHotSMTP = KLGetProfileInt("ZUDarid", "HotSMTP", 0) != 0;
  if (gHotSMTP) KLConsolePrintf("Using 'hot I/O' task status for SMTP sessions.\n");
}

uint32_t ServerSessionCount(uint32_t ports, int32_t network, uint32_t* pool) {
  uint64_t kept = network > 0 ? static_cast<uint32_t>(network) : 0u;
  const uint64_t total = ports + kept;
  if (total == 0) {
    *pool = 0;
    return 0;
  }
  // With 2400 ports and 300 pooled sessions the total is 2700, so the pool shrinks to 100 and 2500
  // is returned. With 3000 ports the pool is 0 and the ports themselves are cut.
  if (total > kMaxServerSessions) {
    // The port sessions are the operator's lines: the pool gives way first.
    kept = ports >= kMaxServerSessions ? 0 : kMaxServerSessions - ports;
    LogPrintf("Max sessions (%d) exceeded.", static_cast<int32_t>(kMaxServerSessions));
  }
  *pool = static_cast<uint32_t>(kept);
  return static_cast<uint32_t>(std::min<uint64_t>(total, kMaxServerSessions));
}

KLErr CheckServerMemory(uint32_t sessions, uint64_t physical, uint64_t virtualMemory, uint64_t fileBufferSetting,
                          ServerMemoryPlan* plan) {
  *plan = ServerMemoryPlan();
  // 100 sessions need (10000 + 400) KB, or 10,649,600 bytes.
  const uint64_t recommended = (static_cast<uint64_t>(sessions) * 100u + 400u) * 1024u;
  // Rounds up, so 1025 bytes show as 2K, and caps the figure at 32 bits for the log format.
  auto kilobytes = [](uint64_t bytes) { return static_cast<uint32_t>(std::min<uint64_t>((bytes + 1023) / 1024, UINT32_MAX)); };
  if (physical < recommended) {
    LogPrintf("Warning: Less than the recommended %luK of physical", kilobytes(recommended));
    if (virtualMemory >= recommended) {
      LogPrintf("         memory available: %luK (%luK virtual).", kilobytes(physical), kilobytes(virtualMemory));
    } else {
      LogPrintf("         memory available: %luK.", kilobytes(physical));
    }
    // The plan keeps its defaults here, with a session pool of 0.
    if (virtualMemory < recommended) return kSrvErrNoMemory;
    if (virtualMemory > physical) LogMessage("Warning: Server is using virtual memory.  Performance may suffer.");
  } else if (sessions >= 1 && physical > static_cast<uint64_t>(sessions) * kSessionMemory) {
    plan->perSession = physical / sessions;
    // Requiring more physical memory than the setting keeps the unsigned subtraction below from
    // wrapping. The buffer is rounded down to whole 4096-byte blocks, and the shares are worked
    // out again from what remains.
    if (plan->perSession >= 2u * kSessionMemory && physical > fileBufferSetting) {
      plan->fileBuffer = fileBufferSetting / 4096u * 4096u;
      physical -= plan->fileBuffer;
      plan->perSession = physical / sessions;
    }
  }
  // At least four shares, even for one session. For 100 sessions, 20,000,000 bytes and a setting
  // of 1,000,000, the buffer is 999,424, each share 190,005 and the pool 9,500,250.
  plan->sessionPool = std::max<uint64_t>(sessions / 2, 4) * plan->perSession;
  return SizeServerTables();
}

KLErr SizeServerTables() {
  (void)AllocGatewayTable(kServerGateways);
  if (const int32_t e = MTAQueueInit(kMTADefaultCapacity); e != 0) return e;
  return EnsurePGTable().code();
}

bool EnoughMemoryPerSession(uint32_t sessions, uint64_t physical) {
  return physical >= static_cast<uint64_t>(sessions) * kMemoryPerPort;
}

void StartupAlertText(int32_t item, int32_t code, char* out, unsigned long size) {
  if (size == 0) return;
  // Cleared first, so a missing item leaves an empty string, which StartupAlert tests for.
  out[0] = 0;
  KLStr255 message;
  if (KLGetIndString(message, kStartupAlertList, item) == 0) return;
  KLStr255 text;
  KLCToPStr(text, code == 0 ? "^1 ^2" : "^1 ^2 [ID = ^3]");
  KLStr255 fileSystem;
  fileSystem[0] = 0;
  // Code -43 looks up item 43; a positive code leaves ^2 empty.
  if (code < 0) (void)KLGetIndString(fileSystem, kFileSystemErrorList, -code);
  KLStr255 number;
  KLCToPStr(number, std::to_string(code).c_str());
  KLExpandParamText(text, 255, nullptr, message, fileSystem, number);
  // The text is a Pascal string with its length in byte 0, so the precision bounds the copy
  // instead of a terminating zero.
  std::snprintf(out, size, "%.*s", text[0], reinterpret_cast<const char*>(text + 1));
}

void StartupAlert(int32_t item, int32_t code) {
  char text[256];
  StartupAlertText(item, code, text, sizeof text);
  if (text[0] == 0) std::snprintf(text, sizeof text, "The server could not start (error %d).", code);
  (void)MessageBoxA(nullptr, text, "deskserver", MB_OK | MB_ICONSTOP);
}

// A clock offset already installed stays in force.
void ResetStartSettings() {
  gStacks = ServerStackSizes();
  ServerSettingsBlock() = ServerRunSettings{};
  gHotSMTP = false;
}
