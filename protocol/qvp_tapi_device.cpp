// The TAPI modem device and the TAPI connector.
#include "protocol/qvp_tapi_device.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/kernel.h"
#include "platform/win32/module.h"
#include "platform/win32/synch.h"
#include "protocol/qvp_datalink.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_settings.h"
#include "runtime/klconsole.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"

namespace {

// Narrows a member offset to the 16 bits the key table is given, so a settings member must start
// below 65536.
constexpr uint16_t Off(size_t offset) { return static_cast<uint16_t>(offset); }

// [DEBUG] TAPI, TAPIRX, TAPITX: read once per process, copied at every construction.
struct TapiTraceKeys {
  bool read = false;
  int32_t tapi = 0, rx = 0, tx = 0;
};
// Process-wide. Tracing stays off until the first CSerTapi is constructed, because only its
// constructor fills these, so a TapiMapError call before that prints nothing.
TapiTraceKeys gKeys;
int32_t gTrace = 0, gTraceRx = 0, gTraceTx = 0;

template <class... A>
void Trace(KLFormat<A...> format, A... args) {
  if (gTrace) KLConsolePrintf(format, args...);
}

}  // namespace

// Each text limit is one less than its array, which leaves room for the length byte in front of
// the characters: tapiid has 32 bytes and takes 31. The array is exported without a size, so the
// empty entry marks its end and must stay last.
const SettingsKeyTable kTapiDeviceKeys[] = {
    {"ORIG", kKLKeyShort, Off(offsetof(TapiDeviceSettings, orig)), 0, 1145},
    {"TAPIID", kKLKeyText, Off(offsetof(TapiDeviceSettings, tapiid)), 31, 1710},
    {"TAPIPORT", kKLKeyText, Off(offsetof(TapiDeviceSettings, tapiport)), 99, 1703},
    {"LINE", kKLKeyText, Off(offsetof(TapiDeviceSettings, line)), 31, 1709},
    {"PHONE", kKLKeyText, Off(offsetof(TapiDeviceSettings, phone)), 131, 1131},
    {},
};

// Zero returns before `replacement` is looked at, so success is never turned into an error. The
// trace names the original code even when it is replaced: 1902 with replacement 1072 prints
// teNotFound and returns 1072.
int32_t TapiMapError(int32_t code, int32_t replacement) {
  if (code == 0) return 0;
  int32_t mapped;
  switch (code) {
    case kTapiErrMemory: Trace("QVP/TAPI: KLTapi return code teMemory.\n"); mapped = kSrvErrNoMemory; break;
    case kTapiErrNotFound: Trace("QVP/TAPI: KLTapi return code teNotFound.\n"); mapped = kSrvErrPortNotInstalled; break;
    case kTapiErrAlreadyOpen: Trace("QVP/TAPI: KLTapi return code teAlreadyOpen.\n"); mapped = kSrvErrPortInUse; break;
    case kTapiErrNoLine: Trace("QVP/TAPI: KLTapi return code teNoLine.\n"); mapped = kSrvErrPortNotInstalled; break;
    case kTapiErrNoCall: Trace("QVP/TAPI: KLTapi return code teNoCall.\n"); mapped = kSrvErrInternal; break;
    case kTapiErrNotSupported:
      Trace("QVP/TAPI: KLTapi return code teNotSupported.\n");
      mapped = kSrvErrNotImplemented;
      break;
    case kTapiErrParameter: Trace("QVP/TAPI: KLTapi return code teParameter.\n"); mapped = kSrvErrInternal; break;
    case kTapiErrProgramError:
      Trace("QVP/TAPI: KLTapi return code teProgramError.\n");
      mapped = kSrvErrUnknownRequest;
      break;
    case kTapiErrUserCancel: Trace("QVP/TAPI: KLTapi return code teUserCancel.\n"); mapped = kSrvErrUnknownRequest; break;
    // TAPI's own negative codes land here, and the cast prints them as eight hex digits.
    default:
      Trace("QVP/TAPI: Unrecognized KLTapi error %08lX.\n", static_cast<uint32_t>(code));
      mapped = kSrvErrNotConfigured;
      break;
  }
  return replacement ? replacement : mapped;
}

// ---- CSerTapi ----

CSerTapi::CSerTapi() {
  // A process that constructs many devices reads the profile once; later changes to the keys have
  // no effect until it restarts.
  if (!gKeys.read) {
    gKeys.tapi = KLGetProfileInt("DEBUG", "TAPI", 0);
    gKeys.rx = KLGetProfileInt("DEBUG", "TAPIRX", 0);
    gKeys.tx = KLGetProfileInt("DEBUG", "TAPITX", 0);
    gKeys.read = true;
  }
  gTrace = gKeys.tapi;
  gTraceRx = gKeys.rx;
  gTraceTx = gKeys.tx;
  // The inherited busy pointers refer to this object's own pending words, so a caller watching
  // them sees a transfer end when Idle clears the word.
  writeBusy = &writePending_;
  readBusy = &readPending_;
}

// The call is dropped before the line is closed. The members then go in reverse order of
// declaration, line_ before system_, which matters because the line was initialised with a pointer
// to that system.
CSerTapi::~CSerTapi() {
  Trace("QVP/TAPI: CSerTapi destructor.\n");
  CloseLine();
  (void)line_.Close();
  // The handle belongs to line_, so the copy here is only forgotten, not closed.
  comm_ = INVALID_HANDLE_VALUE;
}

const char* CSerTapi::Port() const { return port_; }

// The steps depend on each other: settings name the line, TAPI must be initialised before the line
// can be found, and the line must be found before a call is placed or awaited. Success means only
// that the call is under way; the connection is reported later through OnNotice.
KLErr CSerTapi::Open(const LinkParamBlock* params, int32_t answer) {
  Trace("QVP/TAPI: CSerTapi Init.\n");
  KL_TRY(CSerDevice::Open(params, answer));
  // Starting from fresh defaults keeps a second Open from inheriting values of the first; ORIG,
  // for one, begins at 1 and so places a call.
  settings_ = TapiDeviceSettings{};
  (void)GetLinkParam(params ? params->linkText : nullptr, params ? params->connectionText : nullptr, kTapiDeviceKeys,
                     &settings_);
  std::snprintf(port_, sizeof port_, "%s", KLPStrToString(settings_.tapiport).c_str());
  const std::string id = KLPStrToString(settings_.tapiid);
  const std::string phone = KLPStrToString(settings_.phone);

  // Up to ten tries with a second between them, so this can block the caller for several seconds
  // while TAPI reinitialises.
  const KLErr init = system_.Init(GetModuleHandleA(nullptr), 10);
  if (!init.ok()) return KLErr(TapiMapError(init.code(), kSrvErrNotConfigured));
  // Read as hexadecimal: "1A" gives 26. Text without a leading hex number gives 0, which is then
  // looked up like any other id.
  permanentId_ = static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 16));
  KLErr result = line_.InitByPermanentId(&system_, permanentId_);
  if (!result.ok()) return KLErr(TapiMapError(result.code()));
  // Registered before the call is started, so that its first notices already find this device.
  line_.SetCallbackData(&CSerTapi::OnNotice, this);
  result = settings_.orig ? line_.PlaceCall(phone.c_str()) : line_.AcceptCalls();
  if (!result.ok()) return KLErr(TapiMapError(result.code()));

  state_ = settings_.orig ? kTapiStateDialling : kTapiStateWaiting;
  readOverlapped_ = OVERLAPPED{};
  writeOverlapped_ = OVERLAPPED{};
  // Auto-reset events, initially unsignalled. Reading and writing each have their own, since both
  // can be outstanding at once and a shared event could not tell which one finished.
  readOverlapped_.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  writeOverlapped_.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!readOverlapped_.hEvent || !writeOverlapped_.hEvent) {
    Trace("QVP/TAPI: [%s] CreateEvent failed!\n", Port());
    return KLErr(kSrvErrResourceLimit);
  }
  return KLErr(0);
}

// `data` is the device pointer given to SetCallbackData in Open. The state stored here is what
// Read, Write, Idle and the connector test, so it changes only when line messages are delivered.
void CSerTapi::OnNotice(uint32_t code, uint32_t detail, void* data) {
  auto* self = static_cast<CSerTapi*>(data);
  switch (code) {
    case kTapiIdle:
      self->state_ = kTapiStateIdle;
      Trace("QVP/TAPI: CSerTapi line state IDLE.\n");
      break;
    // The three progress notices count as one state, because the connector only needs to know that
    // the call has not been decided yet.
    case kTapiDialing:
    case kTapiRingback:
    case kTapiProceeding:
      self->state_ = kTapiStateDialling;
      Trace("QVP/TAPI: CSerTapi line state DIALING.\n");
      break;
    case kTapiConnected:
      self->state_ = kTapiStateConnected;
      Trace("QVP/TAPI: CSerTapi line state CONNECTED.\n");
      break;
    case kTapiDisconnected:
      self->state_ = kTapiStateIdle;
      // The idle case leaves this value alone, so an IDLE that follows DISCONNECTED does not lose
      // the reason the connector is about to read.
      self->disconnectDetail_ = detail;
      Trace("QVP/TAPI: CSerTapi line state DISCONNECTED.\n");
      break;
    // Other notices, busy among them, leave the state as it is; the connector learns of a busy
    // number from the disconnect detail.
    default:
      break;
  }
}

// Can be called repeatedly, as when the destructor follows an explicit close: closed events are
// nulled and skipped. state_ is not touched here; it leaves connected only when a later notice
// says so, and the connector waits for that.
void CSerTapi::CloseLine() {
  Trace("QVP/TAPI: CSerTapi closing line.\n");
  for (OVERLAPPED* o : {&readOverlapped_, &writeOverlapped_}) {
    if (o->hEvent) (void)CloseHandle(o->hEvent);
    o->hEvent = nullptr;
  }
  readPending_ = writePending_ = 0;
  readBuffer_ = nullptr;
  writeBuffer_ = nullptr;
  (void)line_.DropCall();
}

// Needs gTrace as well as the caller's own key, so TAPIRX or TAPITX alone prints no bytes. At most
// 16 bytes are listed; byte 0x41 shows its hex value, 65 and 'A', while one outside 0x20 to 0x7E
// shows only the numbers.
void CSerTapi::Dump(const char* tag, const char* direction, const uint8_t* bytes, uint32_t count) const {
  if (!gTrace) return;
  KLConsolePrintf("QVP/TAPI%s: %s %lu bytes.\n", tag, direction, count);
  for (uint32_t i = 0; i < count && i < 16; ++i) {
    const uint32_t b = bytes[i];
    if (b >= 0x20 && b <= 0x7E)
      KLConsolePrintf("QVP/TAPI%s: %s [%02lXh, %3lu] '%c'\n", tag, direction, b, b, static_cast<int>(b));
    else
      KLConsolePrintf("QVP/TAPI%s: %s [%02lXh, %3lu]\n", tag, direction, b, b);
  }
  if (count > 16) KLConsolePrintf("   ...\n");
}

// Returning 0 means the read was accepted, not that it is complete: the buffer is full only once
// readPending_ is 0. The caller must keep the buffer alive until then. *length is not updated with
// the bytes received.
KLErr CSerTapi::Read(void* buffer, uint32_t* length) {
  if (state_ != kTapiStateConnected) return KLErr(kSrvErrLinkFailed);
  // Idle continues a read by passing readBuffer_ itself, and that is how the trace tells a
  // continuation from a new request.
  const char* tag = buffer == readBuffer_ && readBuffer_ ? "(via Idle)" : "";
  if (readPending_) {
    Trace("QVP/TAPI%s: [%s] Too many async reads issued!\n", tag, Port());
    return KLErr(kSrvErrNotImplemented);
  }
  const uint32_t want = length ? *length : 0;
  if (want == 0) return KLErr(0);
  // Fetched anew for each transfer, because the line can replace its handle.
  comm_ = line_.GetCommHandle();
  if (readOverlapped_.hEvent) (void)ResetEvent(readOverlapped_.hEvent);
  DWORD got = 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (ReadFile(comm_, bytes, want, &got, &readOverlapped_)) {
    if (gTraceRx) Dump(tag, "Read", bytes, got);
    // A short read, even one of zero bytes, stays pending with no system read outstanding. With
    // 100 wanted and 40 received, readBuffer_ moves on by 40, readRemaining_ becomes 60 and
    // readInFlight_ is 0, which tells Idle to issue the rest instead of asking for a result.
    if (got < want) {
      readBuffer_ = bytes + got;
      readRemaining_ = want - got;
      readInFlight_ = 0;
      readPending_ = 1;
    } else {
      readBuffer_ = nullptr;
    }
    return KLErr(0);
  }
  const DWORD error = GetLastError();
  // The system now owns the buffer and the OVERLAPPED; Idle collects the result.
  if (error == ERROR_IO_PENDING) {
    readBuffer_ = bytes;
    readRemaining_ = want;
    readInFlight_ = 1;
    readPending_ = 1;
    return KLErr(0);
  }
  Trace("QVP/TAPI%s: ReadFile error %lu (%08lXh).\n", tag, error, error);
  return KLErr(error == ERROR_INVALID_HANDLE ? kSrvErrCarrierLost : static_cast<int32_t>(error));
}

// The data is not copied: when the write stays pending, the caller's buffer must remain valid and
// unchanged until Idle clears writePending_.
KLErr CSerTapi::Write(const void* buffer, uint32_t* length) {
  if (state_ != kTapiStateConnected) return KLErr(kSrvErrLinkFailed);
  const uint32_t count = length ? *length : 0;
  if (gTraceTx) Dump("", "Write", static_cast<const uint8_t*>(buffer), count);
  if (writePending_) {
    Trace("QVP/TAPI: [%s] Too many async writes issued!\n", Port());
    return KLErr(kSrvErrNotImplemented);
  }
  if (count == 0) return KLErr(0);
  comm_ = line_.GetCommHandle();
  if (writeOverlapped_.hEvent) (void)ResetEvent(writeOverlapped_.hEvent);
  DWORD written = 0;
  if (WriteFile(comm_, buffer, count, &written, &writeOverlapped_)) {
    Trace("QVP/TAPI: Wrote %lu bytes (immediate).\n", written);
    return KLErr(0);
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    writeBuffer_ = static_cast<const uint8_t*>(buffer);
    // Kept so that GetStatus can report how many bytes are still being written.
    writeLength_ = count;
    writePending_ = 1;
    return KLErr(0);
  }
  Trace("QVP/TAPI: [%s] WriteFile error %lu (%08lXh).\n", Port(), error, error);
  return KLErr(error == ERROR_INVALID_HANDLE ? kSrvErrCarrierLost : static_cast<int32_t>(error));
}

KLErr CSerTapi::Idle() {
  // TAPI's line messages arrive here, in the place of the program's message loop.
  (void)KLTapiDeliverMessages();
  // Tested after the delivery above, since that may just have connected or ended the call.
  if (state_ != kTapiStateConnected) return KLErr(kSrvErrLinkFailed);
  comm_ = line_.GetCommHandle();
  DWORD n = 0;
  // The last argument FALSE makes this a poll: a write still under way leaves the flag set for the
  // next pass.
  if (writePending_ && GetOverlappedResult(comm_, &writeOverlapped_, &n, FALSE)) {
    if (gTraceTx) Trace("QVP/TAPI(Idle): %lu bytes written.\n", n);
    writePending_ = 0;
    writeBuffer_ = nullptr;
  }
  if (!readPending_) return KLErr(0);
  if (!readInFlight_) {
    // Must be cleared first, because Read refuses to start while a read is pending.
    readPending_ = 0;
    uint32_t rest = readRemaining_;
    return Read(readBuffer_, &rest);
  }
  if (!GetOverlappedResult(comm_, &readOverlapped_, &n, FALSE)) {
    const DWORD error = GetLastError();
    // Still in progress, which is not a failure.
    if (error == ERROR_IO_INCOMPLETE) return KLErr(0);
    // The channel failed under the pending read: the read ends with its error.
    readPending_ = 0;
    readBuffer_ = nullptr;
    Trace("QVP/TAPI(Idle): ReadFile error %lu (%08lXh).\n", error, error);
    return KLErr(error == ERROR_INVALID_HANDLE ? kSrvErrCarrierLost : static_cast<int32_t>(error));
  }
  if (gTraceRx) Dump("(Idle)", "Read", readBuffer_, n);
  readPending_ = 0;
  // Part of the block came in. With 60 outstanding and 25 received, the pointer moves on by 25 and
  // Read is asked for the other 35, in as many rounds as it takes.
  if (n < readRemaining_) {
    readBuffer_ += n;
    uint32_t rest = readRemaining_ - n;
    return Read(readBuffer_, &rest);
  }
  readBuffer_ = nullptr;
  return KLErr(0);
}

// Aborts the transfers of the chosen directions and also discards what the driver has buffered for
// them, so received but unread input is lost.
void CSerTapi::Cancel(int32_t receive, int32_t transmit) {
  if (state_ != kTapiStateConnected) return;
  comm_ = line_.GetCommHandle();
  if (receive) {
    (void)PurgeComm(comm_, PURGE_RXABORT | PURGE_RXCLEAR);
    readPending_ = 0;
    readBuffer_ = nullptr;
  }
  if (transmit) {
    (void)PurgeComm(comm_, PURGE_TXABORT | PURGE_TXCLEAR);
    writePending_ = 0;
    writeBuffer_ = nullptr;
  }
  // The count is not used; the call is made because ClearCommError resets the error condition that
  // would otherwise block further transfers.
  uint32_t waiting = 0;
  (void)CheckErrors(&waiting);
}

// Line errors such as framing or overrun are cleared and traced but not returned; a failure code
// means that the query itself failed.
KLErr CSerTapi::CheckErrors(uint32_t* waiting) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(line_.GetCommHandle(), &errors, &status)) {
    const DWORD error = GetLastError();
    return KLErr(error == ERROR_INVALID_HANDLE ? kSrvErrCarrierLost : static_cast<int32_t>(error));
  }
  if (gTrace && errors) {
    KLConsolePrintf("QVP/TAPI: [%s] Detected error(s):", Port());
    static const struct {
      DWORD bit;
      const char* word;
    } kWords[] = {{CE_BREAK, " BREAK"},     {CE_FRAME, " FRAME"},   {CE_IOE, " I/O"},     {CE_MODE, " MODE"},
                  {CE_OVERRUN, " OVERRUN"}, {CE_RXOVER, " RXFULL"}, {CE_RXPARITY, " RXPARITY"},
                  {CE_TXFULL, " TXFULL"},   {CE_DNS, " NOTSEL"},    {CE_PTO, " TIMEOUT"}, {CE_OOP, " PAPER"}};
    for (const auto& w : kWords)
      if (errors & w.bit) KLConsolePrintf("%s", w.word);
    KLConsolePrintf("\n");
  }
  if (waiting) *waiting = status.cbInQue;
  return KLErr(0);
}

// On entry *flags holds the questions, on return the ones that are true. There is one count for
// all of them: if both writing and waiting data are asked with 200 bytes being written and 12
// received, *count is 12, as the input check runs last. With null flags *count is left untouched.
KLErr CSerTapi::GetStatus(uint32_t* flags, uint32_t* count) {
  if (!flags) return KLErr(0);
  uint32_t n = 0;
  if ((*flags & kQVPStatusCarrier) && carrierCheck_ && state_ != kTapiStateConnected) *flags &= ~kQVPStatusCarrier;
  if (*flags & kQVPStatusWriting) {
    if (writePending_) {
      n = writeLength_;
    } else {
      *flags &= ~kQVPStatusWriting;
    }
  }
  if (*flags & kQVPStatusDataWaiting) {
    KL_TRY(CheckErrors(&n));
    if (n == 0) *flags &= ~kQVPStatusDataWaiting;
  }
  if (count) *count = n;
  return KLErr(0);
}

// Works on a temporary system and line of its own, so no open device is needed. Declaring the
// system first makes the line go before it.
void CSerTapi::ConfigureLine(uint32_t permanentId) {
  KLTapiSystem system;
  KLTapiLine line;
  if (!system.Init(GetModuleHandleA(nullptr), 10).ok() || !line.InitByPermanentId(&system, permanentId).ok()) return;
  (void)line.ConfigDialog();
}

void CSerTapi::DialingProperties(uint32_t permanentId) {
  KLTapiSystem system;
  KLTapiLine line;
  if (!system.Init(GetModuleHandleA(nullptr), 10).ok() || !line.InitByPermanentId(&system, permanentId).ok()) return;
  (void)line.TranslateDialog();
}

// ---- CTapiConnector ----

KLErr CTapiConnector::CreateDevice(int32_t type, std::unique_ptr<CSerDevice>* device) {
  // tapi() casts device_ to CSerTapi without a check, which holds only for a connector opened with
  // kConnTAPI.
  if (type != kConnTAPI) return CScriptConnector::CreateDevice(type, device);
  device->reset(new (std::nothrow) CSerTapi);
  return KLErr(*device ? 0 : kSrvErrNoMemory);
}

KLErr CTapiConnector::Open(int32_t type, const LinkParamBlock* params, int32_t answer) {
  KL_TRY(CScriptConnector::Open(type, params, answer));
  // Read after the base open, because the device and its parsed ORIG exist only then.
  stage_ = tapi()->settings().orig ? kStageDial : kStageWaitConnect;
  return KLErr(0);
}

// Advances at most one stage per call, from the state the just delivered messages left behind, so
// the owner must keep calling it for a call to progress.
KLErr CTapiConnector::Idle() {
  (void)KLTapiDeliverMessages();
  CSerTapi* device = tapi();
  const uint32_t state = device ? device->GetLineState() : kTapiStateIdle;
  switch (stage_) {
    case kStageClosed:
    case kStageHungUp:
      return KLErr(0);
    case kStageDial:
      if (state == kTapiStateDialling) return KLErr(0);
      if (state == kTapiStateConnected) {
        // The next pass brings the line up from the waiting stage, so placed and answered calls
        // share that path.
        stage_ = kStageWaitConnect;
        return KLErr(0);
      }
      if (state == kTapiStateIdle) {
        const uint32_t detail = device->GetDisconnectDetail();
        // The detail decides how a failed call is reported: 5 is busy, 11 no carrier, 2 to 4 and 6
        // to 10 no answer. Everything else closes, including the device's initial 1, which is what
        // remains when the line goes idle without a disconnect notice.
        if (detail == 5) stage_ = kStageBusy;
        else if (detail == 11) stage_ = kStageNoCarrier;
        else if ((detail >= 2 && detail <= 4) || (detail >= 6 && detail <= 10)) stage_ = kStageNoAnswer;
        else stage_ = kStageClosed;
        return KLErr(0);
      }
      stage_ = kStageClosed;
      return KLErr(0);
    case kStageWaitConnect:
      if (state == kTapiStateWaiting || state == kTapiStateDialling) return KLErr(0);
      if (state == kTapiStateConnected) {
        AfterLineUp();
        return KLErr(0);
      }
      // A call lost at this point closes the link without looking at the disconnect detail.
      stage_ = kStageClosed;
      return KLErr(0);
    case kStageCallClosed:
      // CloseLine only asks for the drop; the link counts as closed once a notice has moved the
      // device out of connected.
      if (state != kTapiStateConnected) stage_ = kStageClosed;
      return KLErr(0);
    default:
      return RunScript();
  }
}

// After a hang-up, closing takes two steps: the first Close drops the call and enters
// kStageCallClosed, then Idle finishes it. Calling Close again in between does nothing, so the
// call is not dropped twice.
KLErr CTapiConnector::Close() {
  switch (stage_) {
    case kStageCallClosed:
      return KLErr(0);
    case kStageHungUp:
      if (tapi()) tapi()->CloseLine();
      stage_ = kStageCallClosed;
      return KLErr(0);
    default:
      return CScriptConnector::Close();
  }
}

// Starts from the flags of the stage and corrects them where the state of the call says more.
KLErr CTapiConnector::GetStatus(uint32_t* flags, LinkStatusRecord* record) {
  uint32_t f = StageFlags();
  switch (stage_) {
    case kStageDial:
    case kStageWaitConnect:
      // A call being set up must not look ready, whatever the stage flags contain.
      f = (f | kConnFlagCalling) & ~kConnFlagReady;
      break;
    case kStageScript:
    case kStageExchange:
    case kStageExchangeWait:
    case kStageScriptStep:
      break;
    case kStageCallClosed:
      f |= kConnFlagReady;
      break;
    case kStageHungUp:
      // Nothing is left to hang up whether or not the far end went first: the close can end.
      break;
    // In the remaining stages readiness follows the live call, so a dropped line shows here even
    // before Idle has changed the stage.
    default:
      if (tapi() && tapi()->GetLineState() == kTapiStateConnected)
        f |= kConnFlagReady;
      else
        f &= ~kConnFlagReady;
      break;
  }
  if (flags) *flags = f;
  FillRecord(record, stage_, 2);
  return KLErr(0);
}
