// The conduit's session: its login with the handheld's server settings, the HotSync log lines
// of its errors, and the waiting that yields to the synchronisation manager.
#include <signal.h>
#include <sys/signalfd.h>

#include <cstring>

#include "conduits/conduit.h"
#include "conduits/conduitsetup.h"
#include "platform/activity.h"
#include "platform/sync20/syncmgr.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_globals.h"
#include "protocol/qvp_records.h"
#include "runtime/klcodepage.h"
#include "runtime/klerrtext.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"

namespace {

// Stays global: the library's handheld code page, which outlives a synchronisation.
uint16_t gHandheldCodePage = 1252;
// Stays global: the session of the synchronisation that runs (one at a time, on the
// manager's thread).
ConduitSession* gCurrent = nullptr;

constexpr uint32_t kFeatureCreator = 0x70737973;  // 'psys'
constexpr uint16_t kFeatureEncoding = 11;

// The longest rest of a wait for the server: input, room to send or Ctrl+C end it sooner.
constexpr uint32_t kRestMs = 50;
// Rounds of a wait looked through without rest after a message came.
constexpr int32_t kRestCredit = 64;

// Ctrl+C, which the manager blocks to see it as Ctrl+Break, ends a rest: a descriptor that is
// readable while it is pending, never read (the key check takes it from the pending set).
void WatchInterrupt() {
  static const bool watched = [] {
    sigset_t blocked;
    sigemptyset(&blocked);
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGINT) != 1) return false;
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    const int fd = ::signalfd(-1, &interrupt, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) return false;
    vell::platform::WatchForActivity(fd);
    return true;
  }();
  (void)watched;
}

}  // namespace

uint16_t HandheldCodePage() { return gHandheldCodePage; }
void SetHandheldCodePage(uint16_t codePage) { gHandheldCodePage = codePage; }

uint16_t ReadHandheldCodePage() {
  uint32_t value = 0;
  if (SyncReadFeature(kFeatureCreator, kFeatureEncoding, &value) != 0) value = 7;
  if (value == 1) return 20005;
  if (value == 4 || value == 5 || value == 8) return 932;
  return 1252;
}

void AddHotSyncLog(const char* text) { (void)SyncMgrAddLogLine(text); }

std::string HotSyncText(int32_t list, int32_t item) {
  char line[256] = {};
  // String ids are 16-bit: the lists of 4096 and above wrap round (list 5001 is list 905).
  const int32_t wrapped = (list * 16 % 65536) / 16;
  if (KLGetIndCStringCP(line, wrapped, item, sizeof line - 1, HandheldCodePage()) == 0) return {};
  return line;
}

void AddHotSyncLogText(int32_t list, int32_t item) {
  const std::string line = HotSyncText(list, item);
  if (!line.empty()) AddHotSyncLog(line.c_str());
}

void LogConnectFailure() { AddHotSyncLogText(kConnectTexts, 1); }

ConduitSession* CurrentConduitSession() { return gCurrent; }

// ---- Waiting ----

void ConduitRest() {
  // While messages come the next one may be read already: it is looked for at once, for a few
  // rounds after the last one.
  static uint32_t seen = 0;
  static int32_t credit = 0;
  if (MessagesReceived != seen) {
    seen = MessagesReceived;
    credit = kRestCredit;
  }
  if (credit > 0) {
    --credit;
    return;
  }
  WatchInterrupt();
  if (KLKeyDown(VK_CANCEL)) return;
  (void)vell::platform::WaitForActivity(kRestMs);
}

void ConduitLoginIdle() {
  (void)KLFlushTimerMessage();
  (void)SyncYieldCycles(1);
  ConduitRest();
}

void ConduitObjectIdle() {
  (void)IdleSessions(kIdleConnect | kIdlePump);
  ConduitLoginIdle();
}

int32_t ConduitYield() {
  (void)KLFlushTimerMessage();
  if (KLKeyDown(VK_CANCEL)) return kConduitErrCancelled;
  return SyncYieldCycles(1);
}

int32_t ConduitPoll() {
  const int32_t e = ConduitYield();
  if (e != 0) return e;
  if (gCurrent == nullptr) return kConduitErrNotLoggedIn;
  return gCurrent->Idle(kIdleConnect | kIdlePump).code();
}

// ---- The session ----

ConduitSession::ConduitSession(uint8_t handle, const ConduitConstants& c) : dbHandle(handle), constants(c) {
  gCurrent = this;
}

ConduitSession::~ConduitSession() {
  // Its objects reach back into it as a conduit session while they close.
  DestroyObjects();
  if (gCurrent == this) gCurrent = nullptr;
}

int32_t ConduitSession::Login(const ConduitSetup& setup) {
  account = AccountOf(setup);
  KLStr255 user = {};
  KLStr255 password = {};
  KLCToPStrN(user, setup.userId.c_str(), 255);
  KLCToPStrN(password, setup.password.c_str(), 255);
  const KLErr taken = SetLinkTexts(kConduitConnectionType, TransportConfigText(setup), LoginScript(setup), user,
                                   password);
  std::memset(password, 0, sizeof password);
  if (taken.code() != 0) return taken.code();
  (void)SetClientInfo(kConduitClientVersion, static_cast<int16_t>(HandheldCodePage()), kConduitClientFlags,
                      &ConduitLoginIdle, nullptr);
  Connect(0);
  for (;;) {
    const int32_t idle = Idle(kIdleConnect | kIdlePump).code();
    // The session's own "not logged in" (its link went down before the login, the reason
    // logged already) is the conduit's: the manager tells them apart by the conduit's code.
    if (idle == kSrvErrNotLoggedIn) return kConduitErrNotLoggedIn;
    if (idle != 0) return idle;
    const int32_t yielded = ConduitYield();
    if (yielded != 0) return yielded;
    ConduitRest();
    const SessionState s = GetState();
    if (s != kSessionOpening && s != kSessionLoginSent) break;
  }
  if (GetState() != kSessionLoggedIn) {
    ReportError(0, kConduitErrNotLoggedIn, nullptr);
    return kConduitErrNotLoggedIn;
  }
  if (GetServerVersion() < kConduitMinServerVersion) {
    ReportError(0, kConduitErrIncompatible, nullptr);
    return kConduitErrIncompatible;
  }
  return 0;
}

void ConduitSession::ReportError(int32_t context, int32_t code, const unsigned char* text) {
  // Stays global: the library's log line buffer.
  static char line[256];
  KLFormatErrorText(1, context, code, text, line);
  (void)KLConvertCString(line, KLGetCodePage(), HandheldCodePage());
  AddHotSyncLog(line);
}

void ConduitSession::OnLinkFailed(int32_t code) {
  if (code != 0) ReportError(0, code, nullptr);
}

int32_t ConduitSession::OnLoggedIn(uint8_t* loginRecord) {
  (void)KLGetDateTime(&pcClockAtLogin);
  serverClockAtLogin = QVPRec32(loginRecord, QVPLoginRecord::kServerClock);
  return 0;
}
