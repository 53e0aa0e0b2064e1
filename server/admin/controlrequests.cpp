#include "server/admin/controlrequests.h"

#include "server/fid/mirror.h"

#include "server/admin/sysprofform.h"

#include <cstring>

#include "protocol/qvp_records.h"
#include "runtime/klstring.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/login.h"
#include "server/dispatch/requesttable.h"
#include "server/gateway/gatewaysched.h"
#include "server/gateway/homelink.h"
#include "server/log/srvlog.h"
#include "server/log/statslog.h"
#include "server/service/forcelogoff.h"
#include "server/service/login.h"
#include "server/service/retrieval.h"
#include "server/session/serverstate.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/srverrors.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/sessions/sessevent.h"
#include "server/store/profiles/sysprofile.h"

namespace {

void (*gReopenListeners)() = nullptr;

constexpr int16_t kControlStatsEvent = 34;
constexpr size_t kBroadcastTextSize = 100;
constexpr size_t kForceNameAt = 6;  // after the reference and index word at +2
constexpr unsigned char kForceNameMax = 15;
constexpr size_t kGatewayNameAt = 2;
constexpr unsigned char kGatewayNameMax = 23;

const char* const kControlWords[] = {"Audit",   "FastShutDown",       "PoliteShutDown", "ReadSystemProfile", "Restart",
                                     "ForceLogoff", "Disable", "Enable", "WriteSystemProfile", "ResetModems"};

// The administrator check on the requesting session; 0 or 1029.
KLErr AdminError(Session* s) {
  SessionRec* saved = CurrentSession;
  CurrentSession = s;
  int32_t error = 0;
  (void)CheckAdmin(&error);
  CurrentSession = saved;
  return error;
}

KLErr SystemProfileIO(bool read) {
  int16_t ref = 0;
  int32_t root = 0;
  int32_t e = PostOfficeRoot(&ref, &root);
  if (e != 0) return e;
  if (!read) return SysProfileIO(ref, root, &ServerSysProfile(), false);
  // A profile that does not check leaves the one in use as it was.
  SysProfile fresh;
  e = SysProfileIO(ref, root, &fresh, true);
  if (e != 0) return e;
  if (!SysProfileValid(fresh)) return kSrvErrObjectDamaged;
  ServerSysProfile() = fresh;
  LoadServerIdentity();
  return 0;
}

KLErr Control(Session* s, int32_t code, const uint8_t* request) {
  switch (code) {
    case kControlAudit:
      ServerState().auditRequested = true;
      return 0;
    case kControlFastShutDown:
      RequestFastShutdown();
      return 0;
    case kControlPoliteShutDown:
      // A desk server whose home gateway connects before a shut-down stops after that run.
      DSVShutdown();
      return 0;
    case kControlReadSystemProfile:
      return SystemProfileIO(true);
    case kControlRestart:
      // The server stops and its service manager starts it again; the machine is never
      // restarted for a client.
      LogMessage("Restart requested: the server stops to be started again (the machine is not restarted)");
      ServerState().restartRequested = true;
      RequestFastShutdown();
      return 0;
    case kControlForceLogoff: {
      const uint32_t word = QVPRec32(request, 2);
      unsigned char name[kForceNameMax + 1] = {};
      const unsigned char length = request[kForceNameAt];
      name[0] = length > kForceNameMax ? kForceNameMax : length;
      std::memcpy(name + 1, request + kForceNameAt + 1, name[0]);
      return DoForceLogoff(s, static_cast<int16_t>(word & 0xFFFF), static_cast<uint16_t>(word >> 16), name);
    }
    case kControlDisable:
      ServerLoginSettings().logonsDisabled = true;
      return 0;
    case kControlEnable:
      ServerLoginSettings().logonsDisabled = false;
      return 0;
    case kControlWriteSystemProfile:
      return SystemProfileIO(false);
    case kControlResetModems:
      BroadcastSessionEvent(kEventResetLine, nullptr, false);
      if (gReopenListeners != nullptr) gReopenListeners();
      return 0;
    case kControlForceGateways: {
      // The gateway named by the length-prefixed text at +2 (an empty name: every gateway).
      const unsigned char length = request[kGatewayNameAt];
      unsigned char name[kGatewayNameMax + 1] = {};
      name[0] = length > kGatewayNameMax ? kGatewayNameMax : length;
      std::memcpy(name + 1, request + kGatewayNameAt + 1, name[0]);
      return ForceGateways(KLPStrToString(name), false).code();
    }
    case 11:
    case 12:
      // Pause (11) or continue (12) the mirrors of every volume, as the console does; with
      // mirroring off, as this server keeps it, the mirror layer answers 4117.
      return MirrorControl(0, code == 11 ? kMirrorPause : kMirrorContinue).code();
    default:
      LogErrorF("Unknown control request: %d", code, kSrvErrNotImplemented);
      return kSrvErrNotImplemented;
  }
}

// Request 53: u16 control code at +0, its data from +2. Administrators only (1029). Reply 53
// with the result.
KLErr DoControl(Session* s, uint8_t* request, int32_t) {
  int32_t result = AdminError(s);
  if (result == 0) {
    const int32_t code = static_cast<int16_t>(QVPRec16(request, 0));
    result = Control(s, code, request);
    const char* word = code >= 0 && code < static_cast<int32_t>(std::size(kControlWords)) ? kControlWords[code] : "";
    SetActivityStatus(kControlStatsEvent, word);
    if (StatsEventOn(kControlStatsEvent)) StatsLog(kControlStatsEvent, "%s,%d", word, result);
  }
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, 0, static_cast<uint16_t>(result));
  return ObjSvcSend(s, 53, reply, kQVPRecordSize);
}

// Request 39: the 100-byte text at +0 goes to every logged-in client as reply 39.
// Administrators only; nobody gets a reply to the request itself.
KLErr DoBroadcastText(Session* s, uint8_t* request, int32_t) {
  if (AdminError(s) != 0) return 0;
  uint8_t payload[kSessionEventPayload] = {};
  std::memcpy(payload, request, kBroadcastTextSize);
  BroadcastSessionEvent(kEventServerText, payload, true);
  return 0;
}

// Request 46: the server settings form (form 122) opened on the client. Administrators only
// (1029), but a desk server's owner gets its settings (form 89); reply 46 only on failure.
KLErr DoServerSettings(Session* s, uint8_t*, int32_t) {
  const bool owner = s->userId != 0 && s->userId == ServerOwnerCid();
  int32_t result = owner ? 0 : AdminError(s).code();
  if (result == 0) {
    SessionRec* saved = CurrentSession;
    CurrentSession = s;
    result = ShowSysProfileForm(s).code();
    CurrentSession = saved;
    if (result == 0) return 0;
  }
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, 0, static_cast<uint16_t>(result));
  return ObjSvcSend(s, 46, reply, kQVPRecordSize);
}

}  // namespace

void SetReopenListenersHook(void (*hook)()) { gReopenListeners = hook; }

void ProvideControlRequests() {
  ProvideRequestHandler(kQVPServerControl, DoControl);
  ProvideRequestHandler(kQVPServerText, DoBroadcastText);
  ProvideRequestHandler(kQVPServerSettings, DoServerSettings);
}
