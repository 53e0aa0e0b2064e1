// The ISDN byte-stream device and its connector.
#include "protocol/qvp_capi_device.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "platform/capi_format.h"
#include "protocol/qvp_datalink.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_settings.h"
#include "runtime/klconsole.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"

namespace c = vell::capi;

// Carries a protocol session over an ISDN call by putting a line object behind the serial device
// interface. Open fills the settings record through this key table, binds the line to a controller
// by name, then dials or listens. From then on progress is polled: Idle runs the line,
// GetLineState turns the line's state into a device state, and the connector holds back its script
// until that state is connected. The line reports the end of each read and write through the two
// pending words kept in the device. Line codes returned to callers pass through CapiMapError
// first.
const SettingsKeyTable kCapiDeviceKeys[] = {
    {"ORIG", kKLKeyShort, static_cast<uint16_t>(offsetof(CapiDeviceSettings, orig)), 0, 1145},
    {"CAPIPORT", kKLKeyText, static_cast<uint16_t>(offsetof(CapiDeviceSettings, capiport)), 127, 1707},
    {"LINE", kKLKeyText, static_cast<uint16_t>(offsetof(CapiDeviceSettings, line)), 31, 1709},
    {"PHONE", kKLKeyText, static_cast<uint16_t>(offsetof(CapiDeviceSettings, phone)), 131, 1131},
    {"B1", kKLKeyShort, static_cast<uint16_t>(offsetof(CapiDeviceSettings, b1)), 0, 1531},
    {"B2", kKLKeyShort, static_cast<uint16_t>(offsetof(CapiDeviceSettings, b2)), 0, 1532},
    {"B3", kKLKeyShort, static_cast<uint16_t>(offsetof(CapiDeviceSettings, b3)), 0, 1533},
    {},
};

namespace {

int32_t gDeviceTrace = 0;
// The start value equals none of the line's states, so the first poll counts as a change.
uint32_t gLastLineState = 0xFFFFFFFF;  // the line state traced last, for every device

int32_t ConfiguredTrace() {
  static const int32_t level = KLGetProfileInt("DEBUG", "CAPI", 0);
  return level;
}

std::string Text(const unsigned char* pstr) { return KLPStrToString(pstr); }

}  // namespace

// Several line codes share one result, so the mapping cannot be undone: 1902 and 1904 both leave
// as 1058. The trace therefore prints the line's own code, not the mapped one.
int32_t CapiMapError(int32_t code) {
  if (code == 0) return 0;
  int32_t mapped;
  switch (code) {
    case kCapiErrMemory: mapped = kSrvErrNoMemory; break;
    case kCapiErrNotFound:
    case kCapiErrNoLine: mapped = kSrvErrPortNotInstalled; break;
    case kCapiErrAlreadyOpen: mapped = kSrvErrPortInUse; break;
    case kCapiErrNoCall:
    case kCapiErrParameter: mapped = kSrvErrInternal; break;
    case kCapiErrNotSupported: mapped = kSrvErrNotImplemented; break;
    case kCapiErrProgram:
    case kCapiErrUserCancel: mapped = kSrvErrUnknownRequest; break;
    default: mapped = kSrvErrNotConfigured; break;
  }
  if (gDeviceTrace) {
    if (const char* name = KLCapiErrorName(code))
      KLConsolePrintf("QVP/CAPI: KLCapi return code %s.\n", name);
    else
      KLConsolePrintf("QVP/CAPI: Unrecognized KLCapi error %08lX.\n", static_cast<uint32_t>(code));
  }
  return mapped;
}

CSerCapi::CSerCapi() {
  gDeviceTrace = ConfiguredTrace();
  if (gDeviceTrace) KLConsolePrintf("QVP/CAPI: CSerCapi constructor.\n");
  // The base class gets the addresses of the words the line writes to, so whoever polls through
  // these pointers sees a transfer end without a call into the device.
  writeBusy = &writePending_;
  readBusy = &readPending_;
}

CSerCapi::~CSerCapi() {
  if (gDeviceTrace) KLConsolePrintf("QVP/CAPI: CSerCapi destructor.\n");
  // line_ is still alive here, because members are destroyed after this body. Its own destructor
  // calls Close again, which returns at once when this one succeeded.
  CloseLine();
}

KLErr CSerCapi::Mapped(int32_t code) const { return CapiMapError(code); }

KLErr CSerCapi::Open(const LinkParamBlock* params, int32_t answer) {
  KL_TRY(CSerDevice::Open(params, answer));
  // Starts from the defaults (ORIG 1, B1-B3 0), so nothing from an earlier Open lingers for a key
  // the texts leave out.
  settings_ = CapiDeviceSettings{};
  (void)GetLinkParam(params ? params->linkText : nullptr, params ? params->connectionText : nullptr, kCapiDeviceKeys,
                     &settings_);
  const std::string port = Text(settings_.capiport);
  const std::string phone = Text(settings_.phone);
  // Binding comes first: both PlaceCall and AcceptCalls send their request to the controller found
  // here.
  KL_TRY(Mapped(line_.Init2(port.c_str()).code()));
  // Has to precede PlaceCall, which puts these three values into its connect request.
  line_.SetBProtocols(static_cast<uint16_t>(settings_.b1), static_cast<uint16_t>(settings_.b2),
                      static_cast<uint16_t>(settings_.b3));
  // A number the line cannot dial is refused here rather than cut: a cut number would
  // reach somebody else.
  const KLErr started = settings_.orig ? line_.PlaceCall(phone.c_str()) : line_.AcceptCalls(true);
  KL_TRY(Mapped(started.code()));
  // GetLineState depends on this value: the line still reports disconnected until the call is
  // confirmed, and only kCapiDevCalling keeps that from being taken for an ended call.
  state_ = settings_.orig ? kCapiDevCalling : kCapiDevWaiting;
  return 0;
}

// Starts a read that ends when all *length bytes have arrived; *length is not updated. If enough
// bytes are queued, readPending_ is already 0 on return. Otherwise later Idle calls fill the
// buffer, which must stay valid until then.
KLErr CSerCapi::Read(void* buffer, uint32_t* length) {
  if (readPending_) {
    if (gDeviceTrace)
      KLConsolePrintf("QVP/CAPI%s: [%s] Too many async reads issued!\n", "", Text(settings_.capiport).c_str());
    return kSrvErrNotImplemented;
  }
  if (!length || *length > 32767) return kSrvErrUnknownRequest;
  if (*length == 0) return 0;
  const KLErr err = line_.Read(buffer, *length, &readPending_);
  if (!err.ok()) {
    if (gDeviceTrace)
      KLConsolePrintf("QVP/CAPI%s: Read error %lu (%08lXh).\n", "", static_cast<uint32_t>(err.code()),
                      static_cast<uint32_t>(err.code()));
    return Mapped(err.code());
  }
  return 0;
}

KLErr CSerCapi::Write(const void* buffer, uint32_t* length) {
  // Compares with 1, not with non-zero: a failed send leaves its Info value in this word, and that
  // must not block the next write.
  if (writePending_ == 1) {
    if (gDeviceTrace)
      KLConsolePrintf("QVP/CAPI: [%s] Too many async writes issued!\n", Text(settings_.capiport).c_str());
    return kSrvErrNotImplemented;
  }
  if (!length) return kSrvErrInternal;
  const KLErr err = line_.Write(buffer, *length, &writePending_);
  if (!err.ok()) {
    if (gDeviceTrace)
      KLConsolePrintf("QVP/CAPI: Write error %lu (%08lXh).\n", static_cast<uint32_t>(err.code()),
                      static_cast<uint32_t>(err.code()));
    return Mapped(err.code());
  }
  return 0;
}

void CSerCapi::Cancel(int32_t, int32_t) {}

// The flags go in as questions and come back as answers: a tested bit that does not hold is
// cleared, the others return unchanged. One count serves both directions and waiting data wins:
// with 100 bytes being written and 40 queued, asking for both gives 40.
KLErr CSerCapi::GetStatus(uint32_t* flags, uint32_t* count) {
  uint32_t available = 0;
  uint32_t writing = 0;
  line_.GetCount(&available, &writing);
  uint32_t f = flags ? *flags : 0;
  uint32_t n = 0;
  if ((f & kQVPStatusCarrier) && carrierCheck_ && state_ != kCapiDevConnected && state_ != kCapiDevClosing)
    f &= ~kQVPStatusCarrier;
  if (f & kQVPStatusWriting) {
    n = writing;
    if (!writing) f &= ~kQVPStatusWriting;
  }
  if (f & kQVPStatusDataWaiting) {
    n = available;
    if (!available) f &= ~kQVPStatusDataWaiting;
  }
  if (flags) *flags = f;
  if (count) *count = n;
  return 0;
}

// The line runs first, so the device state reflects what arrived in this same pass.
KLErr CSerCapi::Idle() {
  (void)line_.Idle();
  (void)GetLineState();
  return 0;
}

KLErr CSerCapi::Control(int32_t) { return 0; }

void CSerCapi::GetHandshake(uint16_t* mode) {
  if (mode) *mode = handshake_;
}

void CSerCapi::GetDescription(int32_t selector, char* text, uint32_t size) {
  if (!text || size == 0) return;
  text[0] = '\0';
  if (selector != 0) return;
  char caller[64];
  const uint32_t n = line_.GetCallerNumber(caller, sizeof caller);
  const char* shown = n ? caller : "<Unknown>";
  // Leaves room for the terminator: with size 5, "<Unknown>" becomes "<Unk".
  const size_t length = std::min<size_t>(std::strlen(shown), size - 1);
  std::memcpy(text, shown, length);
  text[length] = '\0';
}

void CSerCapi::CloseLine() {
  if (gDeviceTrace) KLConsolePrintf("QVP/CAPI: CSerCapi closing line.\n");
  // Stopping the listen is only sent for a line that listens; a line that never
  // reached a controller has nothing to stop.
  uint32_t accepting = 0;
  (void)line_.GetState(&accepting);
  // Has to come before Close, which clears the accepting flag that this test relies on.
  if (accepting) (void)line_.AcceptCalls(false);
  if (line_.GetController() != kCapiNone) (void)line_.Close();
}

uint32_t CSerCapi::GetLineState() {
  uint32_t accepting = 0;
  uint32_t closed = 0;
  const uint32_t lineState = line_.GetState(&accepting, &closed);
  uint32_t next;
  const char* name;
  switch (lineState) {
    case kCapiDisconnected:
      name = "DISCONNECTED";
      // A listening line returns to waiting when an incoming call clears, so the connector goes on
      // waiting instead of ending in a failure stage.
      if (accepting)
        next = kCapiDevWaiting;
      else if (state_ == kCapiDevCalling && line_.GetLastReason() == 0)
        next = kCapiDevCalling;  // the call has not been confirmed yet
      else
        next = kCapiDevIdle;
      break;
    case kCapiDConnectPending:
    case kCapiDConnected:
    case kCapiBConnectPending:
      name = "CONNECT PENDING";
      next = kCapiDevConnecting;
      break;
    case kCapiConnected:
      name = "CONNECTED";
      next = kCapiDevConnected;
      break;
    case kCapiBDisconnectPending:
    case kCapiDDisconnectPending:
      name = "DISCONNECT PENDING";
      next = kCapiDevClosing;
      break;
    default:
      name = "UNKNOWN";
      next = kCapiDevIdle;
      break;
  }
  if (lineState != gLastLineState) {
    gLastLineState = lineState;
    if (gDeviceTrace) KLConsolePrintf("QVP/CAPI: CSerCapi line state %s.\n", name);
  }
  // Overrides the state chosen above: a closed line reports closing even after it has reached
  // disconnected.
  if (closed) {
    if (state_ != kCapiDevClosing && gDeviceTrace) KLConsolePrintf("QVP/CAPI: CSerCapi CLOSING.\n");
    next = kCapiDevClosing;
  }
  state_ = next;
  return state_;
}

// --- connector --------------------------------------------------------------------------

KLErr CCapiConnector::CreateDevice(int32_t type, std::unique_ptr<CSerDevice>* device) {
  // capi() casts device_ without a check, so the device made for kConnISDN has to be a CSerCapi.
  if (type != kConnISDN) return CScriptConnector::CreateDevice(type, device);
  device->reset(new (std::nothrow) CSerCapi);
  return *device ? 0 : kSrvErrNoMemory;
}

KLErr CCapiConnector::Open(int32_t type, const LinkParamBlock* params, int32_t answer) {
  KL_TRY(CScriptConnector::Open(type, params, answer));
  stage_ = kStageWaitConnect;
  return 0;
}

KLErr CCapiConnector::Idle() {
  if (!capi()) return stage_ == kStageClosed ? KLErr(0) : KLErr(kSrvErrNotConfigured);
  (void)capi()->Idle();
  switch (stage_) {
    case kStageDial: stage_ = kStageWaitConnect; return 0;
    case kStageWaitConnect: {
      // Only connected and idle end the wait; in the other states the stage stays and the next
      // Idle polls again.
      const uint32_t state = capi()->GetLineState();
      if (state == kCapiDevConnected) {
        AfterLineUp();
      } else if (state == kCapiDevIdle) {
        // The call cleared before it connected: say why instead of waiting for ever.
        const uint16_t reason = capi()->line().GetLastReason();
        // The reason is the network's disconnect reason or, for a refused request, the Info value.
        // One that matches none of the three named reasons ends as no carrier.
        stage_ = reason == c::kReasonUserBusy                                           ? kStageBusy
                 : reason == c::kReasonNoUserResponding || reason == c::kReasonNoAnswer ? kStageNoAnswer
                                                                                        : kStageNoCarrier;
      }
      return 0;
    }
    case kStageCallClosed: return 0;
    default: return RunScript();
  }
}

KLErr CCapiConnector::Close() {
  if (stage_ == kStageCallClosed) return 0;
  // When the script connector's close fails, the stage does not advance, so Close can be called
  // again.
  if (stage_ != kStageHungUp) KL_TRY(CScriptConnector::Close());
  // The link layer closes a connector once: the call is cleared now, not on a later pass.
  if (capi()) capi()->CloseLine();
  stage_ = kStageCallClosed;
  return 0;
}

KLErr CCapiConnector::GetStatus(uint32_t* flags, LinkStatusRecord* record) {
  uint32_t f = StageFlags();
  // Overrides what StageFlags gives: before the call is up, the connector shows as calling and not
  // ready.
  if (stage_ == kStageDial || stage_ == kStageWaitConnect) f = (f | kConnFlagCalling) & ~kConnFlagReady;
  if (stage_ == kStageCallClosed) f |= kConnFlagReady;
  if (flags) *flags = f;
  FillRecord(record, stage_, 2);
  return 0;
}
