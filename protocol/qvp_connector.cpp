// Connectors: the base connector, the script connector's open, close and status, and the
// TCP connector.
#include "protocol/qvp_connector.h"

#include "protocol/qvp_agent.h"

#include <cstring>
#include <new>

#include "protocol/qvp_capi_device.h"
#include "protocol/qvp_agent.h"
#include "protocol/qvp_appletalk.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_datalink.h"
#include "protocol/qvp_datalink_checks.h"
#include "protocol/qvp_pipe.h"
#include "protocol/qvp_serial.h"
#include "protocol/qvp_tapi_device.h"
#include "protocol/qvp_tcp.h"
#include "protocol/qvp_ipx.h"
#include "protocol/qvp_lcb.h"
#include "protocol/qvp_udp.h"
#include "runtime/klkeyword.h"
#include "runtime/klstrlist.h"

// ---- CConnector -----------------------------------------------------------------------

KLErr CConnector::Attach(CDataLink* dataLink) {
  // The data link is borrowed and may be null: CheckEvent and SendParams then answer
  // kSrvErrNotImplemented.
  dataLink_ = dataLink;
  debugLevel_ = 0;
  return KLErr(0);
}

KLErr CConnector::Open(int32_t, const LinkParamBlock*, int32_t) { return KLErr(0); }
KLErr CConnector::Close() { return KLErr(0); }

KLErr CConnector::GetStatus(uint32_t* flags, LinkStatusRecord*) {
  if (flags) *flags = kConnFlagReady;
  return KLErr(0);
}

KLErr CConnector::Idle() { return KLErr(0); }

void CConnector::ReadDebugKey(const char* text) {
  ConnectorDebugSettings keys;
  // Seeding the settings with the current level means that a line without the key writes the same
  // level back.
  keys.sldbg = static_cast<int16_t>(debugLevel_);
  (void)KLParseKeyValueLine(text, kConnectorDebugKeys, &keys, 0, nullptr);
  debugLevel_ = keys.sldbg;
}

KLErr CConnector::CheckEvent(int32_t* answer, int32_t expired) {
  if (answer) *answer = 0;
  // Expiry is tested first, so once the caller's timer has run out the exchange fails without
  // taking another event from the data link.
  if (expired) return KLErr(kSrvErrLinkFailed);
  if (!dataLink_) return KLErr(kSrvErrNotImplemented);
  int32_t code = 0, eventFlag = 0;
  uint8_t record[kQVPRecordSize] = {};
  KL_TRY(dataLink_->GetEvent(&code, record, &eventFlag));
  if (code != kQVPParamCode) return KLErr(0);  // anything else before the parameters is dropped
  SwapMessageFields(record, static_cast<QVPEventCode>(kQVPParamCode), kQVPReading);
  uint16_t refusal = QVPGetHost16(record, kQVPParamResult);
  // The refusal itself becomes the error code, and returning here keeps refused parameters from
  // being applied.
  if (refusal != 0) return KLErr(refusal);
  dataLink_->ApplyPeerParams(record, 1, 0, debugLevel_);
  if (answer) *answer = 1;
  return KLErr(0);
}

KLErr CConnector::SendParams() {
  if (!dataLink_) return KLErr(kSrvErrNotImplemented);
  // The data link sends the whole record area, so the block lives in one of full size.
  uint8_t record[kQVPRecordSize] = {};
  const DataLinkSettings& s = dataLink_->settings();
  record[kQVPParamFlags] =
      static_cast<uint8_t>((s.protocol2 ? kQVPParamFlagProtocol2 : 0) | (s.scramble ? kQVPParamFlagScrambled : 0));
  QVPPutHost16(record, kQVPParamPacket, static_cast<uint16_t>(s.packet_size));
  QVPPutHost16(record, kQVPParamWindow, static_cast<uint16_t>(s.window));
  QVPPutHost16(record, kQVPParamRequestPreferred, static_cast<uint16_t>(s.link_packet_size));
  // The exchange is started before the connect block is filled. If filling fails, the request is
  // not sent, but StartExchange has already run.
  dataLink_->StartExchange();
  KL_TRY(dataLink_->FillConnectBlock(record));
  return dataLink_->Send(kQVPParamCode, -1, record, nullptr, 0, 0, 0);
}

// ---- CScriptConnector: open, close, status --------------------------------------------

CScriptConnector::CScriptConnector() = default;
CScriptConnector::~CScriptConnector() = default;

// Allocation is nothrow: a failed new leaves *device null, and that null is what turns the result
// into kSrvErrNoMemory.
KLErr CScriptConnector::CreateDevice(int32_t type, std::unique_ptr<CSerDevice>* device) {
  switch (type) {
    case kConnTCPStream:
    case kConnTCPSerial:
      device->reset(new (std::nothrow) CSerWTCP);
      return KLErr(*device ? 0 : kSrvErrNoMemory);
    case kConnSerial:
      device->reset(new (std::nothrow) CSerial);
      return KLErr(*device ? 0 : kSrvErrNoMemory);
    case kConnLocalPipe:
      device->reset(new (std::nothrow) CSerPipe);
      return KLErr(*device ? 0 : kSrvErrNoMemory);
    default:
      // 13 and 14 have no device at all.
      return KLErr(kSrvErrNotConfigured);
  }
}

// Opening runs in a fixed order: device, dialogue state, settings, script, first stage. An error
// from creating or opening the device returns before the data link is given the new device.
KLErr CScriptConnector::Open(int32_t type, const LinkParamBlock* params, int32_t answer) {
  device_.reset();
  KL_TRY(CreateDevice(type, &device_));
  KL_TRY(device_->Open(params, answer));
  // The data link gets a plain pointer while device_ keeps ownership, so the device must live as
  // long as the data link uses it.
  if (dataLink_) dataLink_->SetDevice(device_.get(), 1);

  // A connector may be opened again, so what an earlier dialogue left behind is cleared. A
  // carrierIndex_ of -1 means that no carrier response has been seen yet.
  subState_ = kIOIdle;
  savedStage_ = kStageClosed;
  carrierIndex_ = -1;
  connectIndex_ = 2;
  buffer_[0] = 0;
  sendMasked_ = false;
  device_->GetHandshake(&handshake_);

  // Settings are layered, later sources over earlier ones: defaults, then link and connection
  // text, then the numbered command list, then the modem text.
  settings_ = ScriptConnectorSettings{};
  (void)GetLinkParam(params ? params->linkText : nullptr, params ? params->connectionText : nullptr,
                     kScriptConnectorKeys, &settings_);
  // These connection types run without the modem dialogue, whatever the link text asked for. A
  // kConnTCPSerial line is not in the list and may keep its modem.
  if (type == kConnTCPStream || type == kConnLocalPipe || type == kConnTAPI || type == kConnISDN) settings_.modem = 0;
  // Above 1, the modem setting is itself the number of a string list. Its strings count from 1, so
  // commands[0] comes from string 1.
  if (settings_.modem > 1) {
    for (int i = 0; i < kModemCommandCount; ++i)
      (void)KLGetIndStringMax(settings_.commands[i], settings_.modem, i + 1, kModemCommandMax);
  }
  if (params && params->modemText) {
    (void)KLParseKeyValueLine(params->modemText, kModemCommandKeys, &settings_, 1, nullptr);
    // Modem text that leaves stdser empty turns the modem off, and AfterLineUp then skips the
    // reset, init and dial stages.
    if (settings_.stdser[0] == 0) settings_.modem = 0;
  }

  script_.reset();
  if (params && params->scriptText) {
    size_t length = std::strlen(params->scriptText);
    // The script is read line by line in later idle calls, so the connector keeps its own copy,
    // terminator included, and the caller's text need not outlive Open.
    script_.reset(new (std::nothrow) char[length + 1]);
    if (!script_) return KLErr(kSrvErrNoMemory);
    std::memcpy(script_.get(), params->scriptText, length + 1);
    reader_.Prepare(script_.get(), kScriptUnknownCommand);
    reader_.AddCommand("SEND", kScriptSend);
    reader_.AddCommand("WAITFOR", kScriptWaitFor);
    reader_.AddCommand("DELAY", kScriptDelay);
    reader_.AddCommand("DISPLAY", kScriptDisplay);
  }

  // Without a modem no connect response will arrive to set the speed, so it is set here. With one,
  // ConnectReached does it.
  if (settings_.modem == 0 && dataLink_) dataLink_->SetLineSpeed(5, 5, 0, debugLevel_);
  AfterLineUp();
  // This must follow the reset of subState_, which it replaces with kIOWait. The stage chosen by
  // AfterLineUp is then acted on once the delay has run out.
  if (settings_.mdelay) StartWait(static_cast<uint16_t>(settings_.mdelay));
  return KLErr(0);
}

KLErr CScriptConnector::Close() {
  // The device is not released here. Closing cancels its I/O and sets a stage, and later Idle
  // calls carry the hang-up through. The Control result is dropped so that closing goes on
  // regardless.
  if (device_) {
    if (settings_.cd) (void)device_->Control(3);
    device_->Cancel(1, 1);
  }
  // An I/O step that was under way is abandoned, so the next idle call acts on the hang-up stage
  // at once.
  subState_ = kIOIdle;
  if (settings_.modem == 0) {
    stage_ = kStageHungUp;
  } else {
    stage_ = kStageHangUp;  // an unanswered hang-up gets the attention string, then again
  }
  return KLErr(0);
}

uint32_t CScriptConnector::StageFlags() const {
  switch (stage_) {
    case kStageHangUp:
    case kStageHungUp:
      return kConnFlagReady;
    case kStageAttention:
      // Attention is a detour from reset or hang-up. During hang-up the link still has to look
      // finished, so the flag follows the stage that will be resumed.
      return savedStage_ == kStageHangUp ? kConnFlagReady : 0;
    case kStageOnline:
      return subState_ == kIOIdle ? kConnFlagReady : 0;
    case kStageBusy:
      // HandleResponse puts a pause after a busy result, and the failure is reported only when
      // that pause has ended.
      return subState_ == kIOIdle ? kConnFlagFailed : 0;
    case kStageNoDialTone:
    case kStageNoAnswer:
    case kStageNoCarrier:
      return kConnFlagFailed;
    case kStageDial:
    case kStageWaitConnect:
      return kConnFlagCalling;
    default:
      return 0;
  }
}

// The texts are length-prefixed: byte 0 holds the count and the characters follow without a
// terminator. The record is cleared first, so fields not set here read as zero.
void CScriptConnector::FillRecord(LinkStatusRecord* record, int32_t progress, uint32_t statisticsValid) const {
  if (!record) return;
  std::memset(record, 0, sizeof *record);
  record->progress = static_cast<int16_t>(progress);
  if (sendMasked_) {
    // The text being sent by a script's SEND is usually a password: it is never shown.
    static constexpr char kMask[] = "********";
    record->progressText[0] = sizeof kMask - 1;
    std::memcpy(record->progressText + 1, kMask, sizeof kMask - 1);
  } else {
    // The dialogue buffer holds up to 151 bytes but the record shows at most 80: a 100-byte
    // command appears as its first 80 bytes.
    size_t n = buffer_[0] < kProgressTextMax ? buffer_[0] : kProgressTextMax;
    record->progressText[0] = static_cast<unsigned char>(n);
    std::memcpy(record->progressText + 1, buffer_ + 1, n);
  }
  record->statisticsValid = statisticsValid;
}

KLErr CScriptConnector::GetStatus(uint32_t* flags, LinkStatusRecord* record) {
  if (flags) *flags = StageFlags();
  FillRecord(record, stage_, 1);
  return KLErr(0);
}

KLErr CScriptConnector::Idle() { return RunScript(); }

void CScriptConnector::ReadDebugKey(const char* text) {
  // The line is parsed twice, once by the base for its own key and once here with the modem key
  // table. As in the base, the current value is the default.
  CConnector::ReadDebugKey(text);
  ConnectorDebugSettings keys;
  keys.mdmdbg = mdmDebug_;
  (void)KLParseKeyValueLine(text, kModemDebugKeys, &keys, 0, nullptr);
  mdmDebug_ = keys.mdmdbg;
}

void CScriptConnector::AfterLineUp() {
  // A modem has to be reset and connected before the script can run. ConnectReached makes the same
  // choice between script and exchange once the modem reports a connection.
  if (settings_.modem)
    stage_ = kStageReset;
  else
    stage_ = HasScript() ? kStageScript : kStageExchange;
}

// ---- CTCPConnector ----------------------------------------------------------------------

KLErr CTCPConnector::Open(int32_t type, const LinkParamBlock* params, int32_t answer) {
  // The base open has already picked a stage through AfterLineUp. It is replaced below because the
  // socket must come up first, and LineUp makes the choice again afterwards. A start delay set by
  // the base stays in subState_ until RunScript is reached.
  KL_TRY(CScriptConnector::Open(type, params, answer));
  // The cast relies on CreateDevice making a CSerWTCP for both connection types that NewConnector
  // gives this class.
  auto* tcp = static_cast<CSerWTCP*>(device_.get());
  stage_ = (answer == 0 || tcp->settings().listen == 0) ? kStageSocketConnect : kStageSocketWait;
  return KLErr(0);
}

int32_t CTCPConnector::PollLine(int32_t kind) {
  auto* tcp = static_cast<CSerWTCP*>(device_.get());
  if (kind == kTcpPollConnect) {
    // The device's idle step carries the SOCKS request and reply.
    const KLErr err = tcp->Idle();
    // A device error ends the step before the socket is polled. Idle returns it as the connector's
    // error, unless it equals 1 or -1, which are poll results.
    if (!err.ok()) return err.code();
  }
  return tcp->Poll(kind);
}

KLErr CTCPConnector::Idle() {
  // A closed connector may be idled without a device. In other stages a missing device is an
  // error, and the test also protects PollLine, which uses the pointer unchecked.
  if (!device_ && stage_ != kStageClosed) return KLErr(kSrvErrNotConfigured);
  int32_t r;
  switch (stage_) {
    case kStageClosed:
      return KLErr(0);
    case kStageSocketClose:
      (void)PollLine(kTcpPollNothing);
      // One poll is made and its result ignored, so closing takes a single idle step.
      stage_ = kStageClosed;
      return KLErr(0);
    case kStageSocketConnect:
      r = PollLine(kTcpPollConnect);
      break;
    case kStageSocketWait:
      r = PollLine(kTcpPollAccept);
      break;
    case kStageHungUp:
      // This is the second half of closing a line without a modem. The first Close sets
      // kStageHungUp, this call enters Close again and shuts the socket, and the next idle step
      // moves from kStageSocketClose to kStageClosed.
      return Close();
    default:
      return RunScript();
  }
  // A result of 1 means still in progress, so the stage stays and the next idle call polls again.
  // 0 and -1 both mean connected and fall through to LineUp; other values are errors.
  if (r == 1) return KLErr(0);
  if (r != 0 && r != -1) return KLErr(r);
  LineUp();
  return KLErr(0);
}

KLErr CTCPConnector::Close() {
  auto* tcp = static_cast<CSerWTCP*>(device_.get());
  switch (stage_) {
    case kStageSocketClose:
      // Closing twice is harmless: the socket is already being shut, and Idle finishes the job.
      return KLErr(0);
    case kStageSocketConnect:
    case kStageSocketWait:
    case kStageHungUp:
      // While the socket is still connecting or waiting there is no modem to hang up, so the
      // socket is closed directly. Later stages first go through the script connector's hang-up.
      if (tcp) tcp->CloseSocket(1);
      stage_ = kStageSocketClose;
      return KLErr(0);
    default:
      return CScriptConnector::Close();
  }
}

KLErr CTCPConnector::GetStatus(uint32_t* flags, LinkStatusRecord* record) {
  // The script connector's flags are the starting point. The socket stages then adjust them and
  // report small progress codes instead of the raw stage number.
  uint32_t f = StageFlags();
  int32_t code = stage_;
  switch (stage_) {
    case kStageSocketClose:
      f |= kConnFlagReady;
      code = 0;
      break;
    case kStageSocketWait:
      // Waiting for a caller reports the calling flag. A socket that is connecting outwards does
      // not, it just stays not ready.
      f = (f | kConnFlagCalling) & ~kConnFlagReady;
      code = 2;
      break;
    case kStageSocketConnect:
      f &= ~kConnFlagReady;
      code = 2;
      break;
    case kStageExchange:
    case kStageExchangeWait:
      code = 3;
      break;
    default:
      break;
  }
  if (flags) *flags = f;
  FillRecord(record, code, 0);
  return KLErr(0);
}

namespace {

// A 7-byte-header message 51 whose CS check is good and whose data fits `held`: its first
// `keep` data bytes into `record`, in host form as a reply or a request reads.
bool ReadParamFrame(uint8_t* frame, uint32_t held, uint8_t* record, uint32_t keep, bool request) {
  // The whole header must be present before its fields are read.
  if (held < kQVPHeaderSize1) return false;
  const uint32_t length = frame[kQVPOffLength];
  const uint16_t received = QVPFrameGet16(frame + kQVPOffCheck);
  // The check is computed with its own two bytes as zero, so they are saved and cleared first. The
  // caller's frame stays changed even when the frame is then rejected.
  frame[kQVPOffCheck] = frame[kQVPOffCheck + 1] = 0;
  // The length test comes before QVPCheckCS so that the check cannot run past the received bytes.
  // A length byte of 20 needs at least 27 bytes held.
  if (frame[kQVPOffCommand] != kQVPParamCode || kQVPHeaderSize1 + length > held ||
      QVPCheckCS(frame, kQVPHeaderSize1 + length) != received)
    return false;
  std::memset(record, 0, kQVPRecordSize);
  // Data shorter than `keep` leaves zeros in the rest of the record, and longer data is cut. The
  // sender's length therefore never decides how much is written.
  std::memcpy(record, frame + kQVPHeaderSize1, length < keep ? length : keep);
  if (request) SwapRequestFields(record, static_cast<QVPEventCode>(kQVPParamCode), kQVPReading);
  else SwapMessageFields(record, static_cast<QVPEventCode>(kQVPParamCode), kQVPReading);
  return true;
}

}  // namespace

bool ReadParamReplyFrame(uint8_t* frame, uint32_t held, uint8_t* record) {
  return ReadParamFrame(frame, held, record, kQVPParamReplySize, false);
}

bool ReadParamRequestFrame(uint8_t* frame, uint32_t held, uint8_t* record) {
  return ReadParamFrame(frame, held, record, kQVPRecordSize, true);
}

namespace {
constexpr uint16_t kAnswererVersion = 5802;
}  // namespace

KLErr AnswerParamRequest(LCB* link, const uint8_t* request, const NetAddressRecord& peer, uint16_t session,
                         uint16_t refusal) {
  // In the plain case the link answers for itself: `via` is the link, so the peer address is set
  // once, and there is no listening address to pass on.
  return AnswerParamRequestVia(link, link, request, peer, session, refusal, nullptr);
}

KLErr AnswerParamRequestVia(LCB* link, LCB* via, const uint8_t* request, const NetAddressRecord& peer,
                            uint16_t session, uint16_t refusal, const uint8_t* named) {
  CDataLink& data = *link->dataLink;
  // The caller's address is const, so the session goes into a copy. Both data links need it when
  // the reply leaves through `via`.
  NetAddressRecord address = peer;
  address.session = session;
  data.SetPeerAddress(&address);
  if (via != link) via->dataLink->SetPeerAddress(&address);
  uint8_t reply[kQVPRecordSize] = {};
  // The reply starts from the requester's own flags, packet size and window, and ApplyPeerParams
  // then works on that record.
  QVPPutHost16(reply, kQVPParamResult, refusal);
  std::memcpy(reply + kQVPParamSession, &session, 2);
  reply[kQVPParamFlags] = request[kQVPParamFlags];
  QVPPutHost16(reply, kQVPParamPacket, QVPGetHost16(request, kQVPParamPacket));
  QVPPutHost16(reply, kQVPParamWindow, QVPGetHost16(request, kQVPParamWindow));
  QVPPutHost16(reply, kQVPParamReplyVersion, kAnswererVersion);
  data.ApplyPeerParams(reply, 0, 0, 0);
  uint8_t agreed[kQVPRecordSize];
  // The copy is taken while the fields are still in host form, because SwapMessageFields below
  // converts the reply for sending.
  std::memcpy(agreed, reply, sizeof agreed);
  // Only the peer learns the address: applied here it would point the link at itself.
  if (named != nullptr) std::memcpy(reply + kQVPParamNamed, named, kQVPParamNamedSize);
  // The answer goes out as one datagram whose header carries the requester's own id (the
  // request's bytes 6-7, as they came), and echoes the request's last word.
  QVPPutHost16(reply, kQVPParamReplyPreferred, QVPGetHost16(request, kQVPParamRequestPreferred));
  SwapMessageFields(reply, static_cast<QVPEventCode>(kQVPParamCode));
  uint8_t datagram[kAgentMaxDatagram];
  const size_t size = WriteAgentDatagram(request + kQVPParamRequestId, static_cast<uint8_t>(kQVPParamCode), reply,
                                         kQVPParamReplySize, datagram);
  // Failing here or in the send leaves the agreed parameters, the key state and the event mark
  // unset, though the peer address has already been changed.
  if (!LinkCheckLCB(via)) return KLErr(kSrvErrLinkFailed);
  KL_TRY(via->dataLink->SendFrame(datagram, static_cast<uint32_t>(size)));
  // The agreed values are applied a second time, now with 1 as second argument, and only after the
  // reply has gone out.
  data.ApplyPeerParams(agreed, 1, 0, 0);
  data.SetPeerKeyState(QVPGetHost32(request, kQVPParamRequestSeed));
  // Past the exchange every event goes out marked as one.
  data.SetEventMark(1);
  return KLErr(0);
}

// Null stands both for an unknown type and for failed memory, so a caller cannot tell the two
// apart. The caller owns the result.
CConnector* NewConnector(int32_t type) {
  switch (type) {
    case kConnInProcess:
      return new (std::nothrow) CConnector;
    case kConnSerial:
    case kConnSerial13:
    case kConnSerial14:
      // Types 13 and 14 do get a connector, but its Open fails with kSrvErrNotConfigured because
      // CreateDevice has no device for them.
      return new (std::nothrow) CScriptConnector;
    case kConnTCPStream:
    case kConnTCPSerial:
      return new (std::nothrow) CTCPConnector;
    case kConnLocalPipe:
      return new (std::nothrow) CPipeConnector;
    case kConnUDP:
      return new (std::nothrow) CUDPConnector;
    case kConnIPX:
      return new (std::nothrow) CIPXConnector;
    case kConnISDN:
      return new (std::nothrow) CCapiConnector;
    case kConnTAPI:
      return new (std::nothrow) CTapiConnector;
    case kConnAppleTalk:
    case kConnAppleTalk2:
      return new (std::nothrow) CAppleTalkConnector;
    default:
      return nullptr;
  }
}
