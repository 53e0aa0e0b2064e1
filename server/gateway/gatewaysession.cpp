#include "server/gateway/gatewaysession.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_link.h"
#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/gateway/gatewayclient.h"
#include "server/gateway/gatewayconn.h"
#include "server/gateway/gatewayimport.h"
#include "server/gateway/gatewayrun.h"
#include "server/gateway/gatewaysched.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/homelink.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/session/serverstate.h"
#include "server/session/session.h"
#include "server/session/timers.h"
#include "server/store/access/rights.h"

namespace {

// Stays global: a hook a layer above installs at start, wiring rather than state of a server.
GatewaySessionLauncher gLauncher = nullptr;

// The client running on each session.
struct Run {
  Session* session = nullptr;
  GatewayClient* client = nullptr;
  bool outbound = false;
  GatewaySite* site = nullptr;  // the import's record of the run (freed with the client)
  int32_t stopReason = 0;       // 1 no disk space, 3 queue low (the import), 4 stopped by the home link
};
std::vector<Run>& Runs() {
  static std::vector<Run> runs;
  return runs;
}
Run* RunOf(const Session* s) {
  for (Run& r : Runs())
    if (r.session == s) return &r;
  return nullptr;
}

// Sessions asked to stop (reason 4) while their client still waited for its link: the wait
// ends, and the start fails as stopped (3010: neither retried nor reported).
std::vector<const Session*>& StopsWhileWaiting() {
  static std::vector<const Session*> stops;
  return stops;
}
bool StopAskedWhileWaiting(const Session* s) {
  const auto& stops = StopsWhileWaiting();
  return std::find(stops.begin(), stops.end(), s) != stops.end();
}
void ForgetStopWhileWaiting(const Session* s) {
  auto& stops = StopsWhileWaiting();
  stops.erase(std::remove(stops.begin(), stops.end(), s), stops.end());
}

KLSeconds Now() {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  return now;
}

// Link kinds a pooled network session serves.
bool NetworkKind(int16_t kind) { return kind == kGWLinkLAN || kind == kGWLinkTCP || kind == kGWLinkIPX || kind == kGWLinkDoc; }

Session* FindGatewaySession(const GatewayRec& g) {
  if (!NetworkKind(g.config.linkKind)) return nullptr;
  bool named = false;  // the session the gateway names exists and is a network session
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    auto* s = static_cast<Session*>(SessionTable.records[i]);
    if (g.config.session > 0 && s->number != static_cast<uint32_t>(g.config.session)) continue;
    named = named || s->pooled;
    if (s->pooled && s->link == nullptr && s->state == kSessIdle && s->taskId == 0) return s;
  }
  // A named session that is only busy is waited for ("No available sessions").
  if (g.config.session > 0 && !named) {
    unsigned char id[32] = {};
    KLPStrSet(id, std::string_view(g.config.userId).substr(0, 15));
    LogErrorPrintf(0, 0, 0, "Gateway '%#s' specifies illegal session number (%d)", id, static_cast<int>(g.config.session));
  }
  return nullptr;
}

// The peer logged in on the link an outgoing run made, for its own run.
bool PeerRunning(void* context) {
  const auto* s = static_cast<const Session*>(context);
  return SessionLoggedIn(*s);
}

// A run served back to a calling peer sends on the caller's own link.
KLErr SendOnCallerLink(void* context, int32_t code, uint8_t* record) {
  auto* s = static_cast<Session*>(context);
  if (s->link == nullptr) return kGWCErrIncomplete;
  return LinkSendEvent(s->link, code, record, 0);
}

void EndRun(Session* s, int32_t code, bool report) {
  ForgetStopWhileWaiting(s);
  const int32_t index = s->gatewayIndex;
  const bool outbound = s->gatewayOut != 0;
  int32_t stopReason = 0;
  if (Run* r = RunOf(s)) {
    stopReason = r->stopReason;
    DestroyGatewayClient(r->client);
    auto& runs = Runs();
    runs.erase(runs.begin() + (r - runs.data()));
  }
  if (report) ReportGatewayRunEnd(code, stopReason);
  CompleteGatewayEntry(index);
  s->gatewayOut = 0;
  s->gatewayIndex = -1;
  s->gatewayRunning = 0;
  // A caller's session goes on serving the caller's login; so does an outgoing run's link
  // while the peer is still logged in on it (its task ends that login).
  if (!outbound) return;
  const bool wasGateway = s->state == kSessGateway;
  if (!SessionLoggedIn(*s)) s->state = kSessIdle;
  if (wasGateway) OnGatewayRunEnd(s);
}

}  // namespace

KLErr GatewayClientYield(void* context) {
  const auto* s = static_cast<const Session*>(context);
  KLTaskYield();
  if (!ServerState().running || StopAskedWhileWaiting(s)) return kGWCErrStopped;
  return 0;
}

void SetGatewaySessionLauncher(GatewaySessionLauncher launcher) { gLauncher = launcher; }

bool StartGatewayOnSession(int32_t index) {
  GatewayRec* g = GatewayAt(index);
  if (g == nullptr || gLauncher == nullptr) return false;
  Session* s = FindGatewaySession(*g);
  if (s == nullptr) return false;
  ForgetStopWhileWaiting(s);
  s->state = kSessGateHold;
  s->gatewayIndex = index;
  g->state = kGWRunning;
  g->config.queuedCount = 0;
  g->config.urgentCount = 0;
  g->nextRun = NextGatewayRun(*g, Now());
  if (!gLauncher(s)) {
    s->state = kSessIdle;
    s->gatewayIndex = -1;
    g->state = kGWIdle;
    return false;
  }
  return true;
}

bool GatewayStillRunning(int32_t index) {
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    const SessionRec* s = SessionTable.records[i];
    if (s != nullptr && s->gatewayIndex == index && s->state != kSessIdle) return true;
  }
  return false;
}

void InstallGatewayRuns() {
  GatewayStarter starter;
  starter.start = &StartGatewayOnSession;
  starter.stillRunning = &GatewayStillRunning;
  SetGatewayStarter(starter);
}

bool RunGatewaySession(Session* s, bool inbound) {
  GatewayRec* g = GatewayAt(s->gatewayIndex);
  if (g == nullptr) {
    s->state = kSessIdle;
    return false;
  }
  s->gatewayOut = inbound ? 0 : 1;
  s->gatewayRunning = 1;
  int32_t code = 0;
  GatewayConnection conn;
  if (!inbound) {
    s->state = kSessGateway;
    const std::string& document = g->retryCount != 0 && !g->config.retryDocument.empty() ? g->config.retryDocument
                                                                                         : g->config.firstDocument;
    code = OpenConnectionDocument(document, true, &conn).code();
    if (code == 0) {
      LCB* link = nullptr;
      code = MakeLink(&link, conn.connectionType, conn.transport.c_str(), conn.settings.c_str(),
                      conn.modem.empty() ? nullptr : conn.modem.c_str(), conn.script.empty() ? nullptr : conn.script.c_str(),
                      nullptr, nullptr, 0)
                 .code();
      if (code == 0) {
        LinkReadDebugKeys(link, conn.transport.c_str());
        s->link = link;
        s->connType = conn.connectionType;
      }
    }
    if (code != 0) LogError("Could not open gateway connection", code);
  }
  if (code == 0) {
    // Mail the run takes lands in the store: a calling peer whose mailbox lies on a volume
    // that refuses writes (write-protected, or its quota passed) is not run.
    CR user;
    int32_t refused = 0;
    if (user.FromBytes(s->user, kCRSize) && user.volume() != 0 && CheckWritable(user.volume(), &refused)) code = refused;
  }
  GatewayClient* client = nullptr;
  GatewaySite* site = nullptr;
  if (code == 0) {
    g->config.codePage = s->clientCodePage != 0 ? s->clientCodePage : 1252;
    GatewayClientStart start;
    // A calling peer's link is open and served by its session: the client only sends on it.
    start.link = inbound ? nullptr : s->link;
    start.userId = !g->config.userId.empty() ? g->config.userId : conn.userId;
    start.password = !g->config.password.empty() ? g->config.password : conn.password;
    start.codePage = g->config.codePage;
    uint32_t flags = kGWCPassWhole | kGWCSiteData;
    if (g->config.scanMailbox != 0) flags |= kGWCScanMailbox;
    if (g->config.scanCalendar != 0) flags |= kGWCScanCalendar;
    if ((g->config.options & kGWOptKeepRemote) != 0) flags |= kGWCKeepRemote;
    if (g->config.scanOffline != 0) flags |= kGWCScanOffline;
    if (g->config.syncFolders == 1 || g->config.syncFolders == 2) flags |= kGWCScanSiteSync;
    if (g->config.syncFolders == 2) flags |= kGWCScanDirSync;
    start.flags = flags;
    start.io.context = s;
    start.io.wait = &GatewayClientYield;
    if (inbound) start.io.send = &SendOnCallerLink;
    else start.io.peerRunning = &PeerRunning;
    start.import = MakeGatewayImport(g);
    site = ImportSite(start.import);
    code = StartGatewayClient(start, &client).code();
    if (!start.password.empty()) std::memset(start.password.data(), 0, start.password.size());
    if (code != 0 && start.import.releaseSite != nullptr) start.import.releaseSite(start.import.context);
  }
  if (code == 0) {
    SetGatewaySizeLimit(client, g->config.sizeLimit);
    Runs().push_back(Run{s, client, !inbound, site, 0});
    if (StopAskedWhileWaiting(s)) {
      // Asked to stop as the link came up: the run logs out at once.
      ForgetStopWhileWaiting(s);
      Runs().back().stopReason = 4;
      StopGatewayClientRun(client, 0);
    }
    if (gGatewayLogging) {
      unsigned char name[32] = {};
      KLPStrSet(name, std::string_view(g->name).substr(0, 23));
      LogErrorPrintf(0, 0, 0, "Gateway %#s start (%s)", name, GatewayStartModeWord(g->startMode));
    }
    if (g->startMode != kGWScheduled) ResetGatewaySchedule(g);
    if (!inbound) s->state = kSessGateway;
    return true;
  }
  (void)GatewayStartFailed(g, code);
  EndRun(s, code, false);
  return false;
}

int32_t AttachGatewayCaller(Session* s, const std::string& userId, const unsigned char* callerName, bool attachOnly) {
  const int32_t index = AttachGatewayLogin(s, userId, callerName, attachOnly);
  if (index < 0 || attachOnly) return index;
  return RunGatewaySession(s, true) ? index : -1;
}

void GatewaySessionPacket(Session* s, int32_t code, const uint8_t* record) {
  if (Run* r = RunOf(s)) GatewayClientEvent(r->client, code, record);
}

bool PollGatewaySession(Session* s) {
  Run* r = RunOf(s);
  if (r == nullptr) {
    if (s->state == kSessGateway) EndRun(s, 0, false);
    return false;
  }
  if (!ServerState().running) StopGatewayClientRun(r->client, 0);
  // The import found the store refusing writes or the queue nearly full: the run ends.
  if (r->stopReason == 0 && r->site != nullptr && r->site->stopReason != 0) {
    r->stopReason = r->site->stopReason;
    StopGatewayClientRun(r->client, 0);
  }
  GatewayClientIdle(r->client);
  if (GatewayClientState(r->client) != kGWCFinished) return true;
  EndRun(s, GatewayClientResult(r->client), true);
  return false;
}

int32_t StopGatewaySessions(int32_t index) {
  int32_t stopped = 0;
  for (Run& r : Runs()) {
    if (r.session == nullptr || r.session->gatewayIndex != index) continue;
    // Stopped from here (reason 4): the run logs out and ends without an alert.
    r.stopReason = 4;
    StopGatewayClientRun(r.client, 0);
    ++stopped;
  }
  // A run whose client still waits for its link is stopped there.
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    auto* s = static_cast<Session*>(SessionTable.records[i]);
    if (s == nullptr || s->gatewayIndex != index || RunOf(s) != nullptr || StopAskedWhileWaiting(s)) continue;
    if (s->state != kSessGateHold && s->state != kSessGateway) continue;
    StopsWhileWaiting().push_back(s);
    ++stopped;
  }
  return stopped;
}

void AbortGatewaySession(Session* s, int32_t code) {
  if (RunOf(s) == nullptr && s->state != kSessGateway) return;
  EndRun(s, code, code != 0);
}

bool SessionRunsGatewayClient(const Session* s) { return RunOf(s) != nullptr; }

void ResetGatewaySessions() {
  for (Run& r : Runs()) DestroyGatewayClient(r.client);
  Runs().clear();
  StopsWhileWaiting().clear();
  gLauncher = nullptr;
}
