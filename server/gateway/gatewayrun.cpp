/*
 * Keeps the gateway table in step with the runs: a calling login takes an idle entry or a
 * temporary one, a failed start plans a retry or falls back to the schedule, and an ended run
 * gives the entry back. A failed start must be handled before its entry is completed, since
 * completing clears a temporary one. The schedule document is filled by replaying the scheduler's
 * NextGatewayRun over one week on a copy of the entry.
 */
#include "server/gateway/gatewayrun.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/gateway/gatewaysched.h"
#include "server/gateway/gatewaytable.h"
#include "server/log/srvlog.h"
#include "server/mail/msgcb.h"
#include "protocol/qvp_accessrights.h"
#include "server/store/format/objformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessionrec.h"
#include "server/gateway/gatewayclient.h"

// Stays global: a log switch of the process, set from the INI file or the console like the log's own.
bool gGatewayLogging = false;

namespace {

constexpr size_t kScheduleSubjectMax = 31;

KLSeconds Now() {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  return now;
}

// The log's %#s takes a length-prefixed string, so a name is cut at the 255 characters a length
// byte can count.
struct PName {
  unsigned char bytes[256] = {};
  explicit PName(const std::string& s) { KLPStrSet(bytes, std::string_view(s).substr(0, 255)); }
};

bool SameText(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

const char* GatewayStartModeWord(uint32_t mode) {
  static const char* const kWords[] = {"Scheduled", "Demand", "TwoWay", "Forced"};
  return mode < 4 ? kWords[mode] : "";
}

void SendGatewayAlert(int32_t templateId, int32_t kind, int32_t code) {
  unsigned char text[256] = {};
  ErrorCodeText(code, text);
  (void)SendServerMessage(templateId, nullptr, nullptr, static_cast<uint32_t>(kind), "%d %#s", static_cast<int>(code),
                          static_cast<const unsigned char*>(text));
}

bool GatewayStartFailed(GatewayRec* entry, int32_t code) {
  if (code == kSrvErrNoLoginSupport || code == kGWCErrStopped) return false;
  // Compared before this failure is counted: with a limit of 2, failures at counts 0 and 1 plan a
  // retry and the one at 2 is reported. A negative limit works as 0.
  const bool more = entry->retryCount != static_cast<uint32_t>(std::max<int16_t>(entry->config.retryLimit, 0));
  ++entry->retryCount;
  if (more && entry->startMode != kGWTwoWay) {
    // An interval of 0 gives a time already past, so the next scheduler pass retries. The start
    // mode stays as it was.
    entry->nextRun = Now() - 1 + static_cast<KLSeconds>(std::max(entry->config.retryInterval, 0));
    return true;
  }
  const PName n(entry->name);
  LogErrorPrintf(0, code, 0, "Gateway %#s could not be started", n.bytes);
  SendGatewayAlert(1261, 829, code);
  ResetGatewaySchedule(entry);
  return false;
}

void CompleteGatewayEntry(int32_t index) {
  GatewayRec* g = GatewayAt(index);
  if (g == nullptr || g->state == kGWFree) return;
  if (gGatewayLogging) {
    const PName n(g->name);
    LogErrorPrintf(0, 0, 0, "Gateway %#s completed.", n.bytes);
  }
  // The slot is blanked in place, so the indexes that sessions hold for other gateways stay valid.
  if (g->temporary != 0) *g = GatewayRec{};
  else g->state = kGWIdle;
}

void ReportGatewayRunEnd(int32_t code, int32_t stopReason) {
  if (code != 0 && code != 3010) {
    LogError("Gateway", code);
    SendGatewayAlert(1264, 832, code);
  }
  if (stopReason == 1) {
    LogMessage("Gateway stopped. No disk space.");
    SendGatewayAlert(1262, 831, code);
  } else if (stopReason == 3) {
    LogMessage("Gateway stopped. Message queue low.");
  }
}

int32_t AttachGatewayLogin(SessionRec* session, const std::string& userId, const unsigned char* callerName,
                           bool attachOnly) {
  int32_t index = -1;
  for (int32_t i = 0; i < GatewayCount() && index < 0; ++i) {
    const GatewayRec* g = GatewayAt(i);
    // A running entry does not match, so a second login cannot take over a gateway in use. The
    // first idle match wins.
    if (g->state == kGWIdle && g->temporary == 0 && !g->config.account.empty() && SameText(userId, g->config.account.c_str()))
      index = i;
  }
  if (index < 0) {
    CR own;
    std::memcpy(own.bytes(), session->user, sizeof session->user);
    // A gateway's own login comes here when its installed entry is not idle, for example; it gets
    // no temporary entry beside that one.
    if (IsGatewayNameType(own.nameType())) return -1;
    if (attachOnly) {
      session->gatewayIndex = -1;
      return -1;
    }
    // Only the home link may call in without an installed gateway.
    if (!SameText(userId, kHomeLinkUserId)) return -1;
    GatewayRec temp;
    temp.name = KLPStrToString(callerName).substr(0, 23);
    temp.config.userId = kHomeLinkUserId;
    temp.entry = own;
    temp.temporary = 1;
    temp.state = kGWIdle;
    index = AddGateway(temp);
    if (index < 0) {
      LogMessage("Gateway table is full");
      return -1;
    }
  }
  // The scheduler finds a run's session by this index; a running entry that no session holds is
  // put back to idle.
  session->gatewayIndex = index;
  if (attachOnly) return index;
  GatewayRec* g = GatewayAt(index);
  g->state = kGWRunning;
  g->startMode = kGWTwoWay;
  return index;
}

std::string WriteGatewaySchedule(const GatewayRec& entry, KLSeconds now) {
  KLDateTimeRec d{};
  KLSecondsToDate(now, &d);
  // Days count from 1 for Sunday: on Wednesday (4) at 10:30:00, 3 * 86400 + 37800 seconds are
  // taken off.
  const KLSeconds start = now - static_cast<KLSeconds>((d.dayOfWeek - 1) * 86400 + d.hour * 3600 + d.minute * 60 + d.second);
  const KLSeconds end = start + 604800;
  std::string out;
  KLSeconds t = start;
  int32_t lastDay = -1;
  // One run a minute makes 10080 turns a week. The bound limits the list for shorter periodic
  // intervals, which then ends without a closing mark.
  for (int guard = 0; guard < 20000; ++guard) {
    const KLSeconds next = NextGatewayRun(entry, t);
    // Besides 0 for no run, a time that does not advance (the clamp at the largest date) must end
    // the loop.
    if (next == 0 || next <= t) {
      out += "--\r";
      return out;
    }
    if (next > end) {
      out += "...\r";
      return out;
    }
    unsigned char date[256] = {}, time[256] = {};
    (void)KLTimeString(next, 0, time);
    KLDateTimeRec nd{};
    KLSecondsToDate(next, &nd);
    // A key that differs for each date: month and day together range from 33 to 415, a span below
    // the 400 between years.
    const int32_t day = nd.year * 400 + nd.month * 32 + nd.day;
    if (day != lastDay) {
      (void)KLDateString(next, 0, date);
      out += KLPStrToString(date) + " " + KLPStrToString(time) + "\r";
      lastDay = day;
    } else {
      out += "  " + KLPStrToString(time) + "\r";
    }
    t = next;
  }
  return out;
}

KLErr OpenGatewaySchedule(OCB* document, const std::string& gatewayName) {
  KLErr e = 0;
  GatewayRec gateway;
  if (document == nullptr || document->ofr == nullptr) {
    e = kSrvErrInvalidObjID;
  } else if (gatewayName.empty() || !CopyGatewayByName(gatewayName, &gateway)) {
    e = kSrvErrSetupIncomplete;
  } else {
    DocHeader h = OFRDocHeader(*document->ofr);
    unsigned char subject[kScheduleSubjectMax + 1] = {};
    KLPStrSet(subject, std::string_view(gateway.name).substr(0, kScheduleSubjectMax));
    h.SetSubject(subject);
    SetOFRDocHeader(*document->ofr, h);
    document->ofr->dataDirty = 1;
    const std::string list = WriteGatewaySchedule(gateway, Now());
    e = AppendMessageBody(document, list.data(), list.size());
    // Saved only when the whole list was written; the client's edit rights are taken away below in
    // either case.
    if (e.ok()) e = FlushObj(document, nullptr, nullptr);
    // The client shows the list; it does not edit it.
    document->rights &= ~(kRightEditItems | kRightEditReadOnlyItems);
  }
  if (!e.ok()) LogError("GW: Open schedule", e.code());
  return e;
}
