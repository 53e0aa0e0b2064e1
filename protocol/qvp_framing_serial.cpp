// Serial framing: sync-byte framing over byte-stream devices, resynchronisation, the line
// matcher, carrier watch and packet-size adaptation.
#include "protocol/qvp_framing_serial.h"

#include <cstring>

#include "protocol/qvp_settings.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"

namespace {

// Carries frames over a byte-stream device. GetFrame drives a receive state machine: each state
// handles the read that has just ended and starts the next, going from header to data, or through
// a hunt for two equal sync bytes when the position in the stream is lost. Frames are read into a
// small pool of buffers; a buffer belongs to the machine while current_ points to it, then to the
// caller until ReleaseFrame. The level chooses the data size of a packet and moves between 0 and
// maxLevel_, which line speed, settings and the peer's parameters limit.
constexpr uint32_t kSerialMinTimeout = 300;
// Steps of the receive machine in one GetFrame at most: a resync over a read-ahead buffer of
// noise ends there and goes on at the next call.
constexpr int32_t kRxStepsPerCall = 4096;
constexpr uint32_t kExchangeTimeout = 66;
constexpr uint32_t kClass0Timeout = 1000;
constexpr uint32_t kClass1Timeout = 500;
constexpr uint32_t kMaxLevel = 4;
constexpr size_t kSerialLineCountU = static_cast<size_t>(kSerialLineCount);

// Two bytes as one 16-bit value in memory order, as the header dump shows them.
uint32_t MemoryOrder16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }

// The lowest level whose size is at least `bytes` (at most the top level).
uint32_t LevelFor(int32_t bytes) {
  // Sizes are compared as signed numbers, so a negative request ends at level 0 instead of passing
  // for a huge one.
  uint32_t level = 0;
  while (level < kMaxLevel && static_cast<int32_t>(kQVPLevelSizes[level]) < bytes) ++level;
  return level;
}

}  // namespace

// The initialiser saves the value ownKey_ has before the body replaces it with the start seed.
// FillConnectBlock and ApplyPeerParams tell the peer the saved seed, and ApplyPeerParams later
// makes it the key.
CDLSerial::CDLSerial() : savedSeed_(ownKey_) {
  minTimeout_ = kSerialMinTimeout;
  txTimeout_ = kSerialMinTimeout;
  ownKey_ = kQVPScrambleStartSeed;
  peerKey_ = kQVPScrambleStartSeed;
  SetLevel(1);
  maxLevel_ = 1;
}

CDLSerial::~CDLSerial() = default;

// level_ and maxData_ must agree, so changes of level go through here; a level above 4 becomes 4.
void CDLSerial::SetLevel(uint32_t level) {
  level_ = level > kMaxLevel ? kMaxLevel : level;
  maxData_ = kQVPLevelSizes[level_];
}

void CDLSerial::SetDevice(CSerDevice* device, int32_t needsIdle) {
  CDataLink::SetDevice(device, needsIdle);
  device_ = device;
  deviceNeedsIdle_ = needsIdle ? 1 : 0;
}

KLErr CDLSerial::ReadSettings(const LinkParamBlock* params, int32_t) {
  SetLevel(1);
  maxLevel_ = 1;
  serial_ = SerialFramingSettings();
  if (params) (void)GetLinkParam(params->linkText, params->connectionText, kSerialFramingKeys, &serial_);
  // Positions start at 1 because element 0 of a line's text is its length.
  for (auto& line : serial_.lines) line.position = 1;
  // Only a configured L1 makes the receiver look for lines before frames; the other lines alone do
  // not start the matcher.
  if (serial_.lines[0].text[0] != 0) rxState_ = kRxWaitLines;
  return kNoErr;
}

// Derives sync bytes, checks and copy function from headerSize_ and scrambling_, so it has to be
// called again after either changes.
KLErr CDLSerial::SetupFraming() {
  if (headerSize_ == kQVPHeaderSize2) {
    control_[0] = control_[1] = kQVPSync2;
    verifyCheck_ = QVPCheckCRC;
    sendCheck_ = scrambling_ ? QVPSendCRCScrambled : QVPSendCRC;
    copyOut_ = scrambling_ ? QVPCopyUnscrambled : QVPCopyPlain;
  } else {
    // Frames with 7-byte headers are never scrambled.
    control_[0] = control_[1] = kQVPSync1;
    verifyCheck_ = QVPCheckCS;
    sendCheck_ = QVPSendCS;
    copyOut_ = QVPCopyPlain;
  }
  return kNoErr;
}

KLErr CDLSerial::SendFrame(const uint8_t* frame, uint32_t length) {
  if (!device_) return kSrvErrNotImplemented;
  uint32_t n = length;
  return device_->Write(frame, &n);
}

void CDLSerial::ReleaseFrame(uint8_t* frame) { FreeBuffer(frame); }

// Finds the buffer by its address; a pointer that matches no buffer changes nothing.
void CDLSerial::FreeBuffer(uint8_t* frame) {
  for (auto& buffer : buffers_) {
    if (buffer.frame == frame) {
      buffer.inUse = 0;
      return;
    }
  }
}

int CDLSerial::FreeRxBuffers() const {
  int n = 0;
  for (const auto& buffer : buffers_) n += buffer.inUse ? 0 : 1;
  return n;
}

uint8_t* CDLSerial::TakeBuffer() {
  // The search begins after the buffer handed out last and tries that one at the end. With four
  // buffers and lastBuffer_ 2 the order is 3, 0, 1, 2.
  for (uint32_t i = 1; i <= static_cast<uint32_t>(kQVPRxBuffers); ++i) {
    const uint32_t index = (lastBuffer_ + i) % kQVPRxBuffers;
    if (!buffers_[index].inUse) {
      buffers_[index].inUse = 1;
      lastBuffer_ = index;
      return buffers_[index].frame;
    }
  }
  return nullptr;
}

KLErr CDLSerial::StartRead(void* into, uint32_t length) {
  if (!device_) return kSrvErrNotImplemented;
  uint32_t n = length;
  return device_->Read(into, &n);
}

void CDLSerial::TraceHeader(const char* prefix, const uint8_t* frame) const {
  // The frame's own first byte decides how the length is read, not headerSize_, so a header that
  // does not fit the current protocol can be traced too.
  const uint32_t length = frame[0] == kQVPSync2 ? QVPFrameGet16(frame + kQVPOffLength) : frame[kQVPOffLength];
  KLConsolePrintf("%sHdr: Id=%X Sq=%d Cm=%d Ck=%X L=%X\n", prefix, MemoryOrder16(frame),
                  static_cast<int32_t>(frame[kQVPOffSeq]), static_cast<int32_t>(frame[kQVPOffCommand]),
                  MemoryOrder16(frame + kQVPOffCheck), length);
}

// Feeds one byte to each configured line, which keeps its own progress in position, and returns
// the code of the first line completed, or 0.
int32_t CDLSerial::MatchLines(uint8_t byte) {
  for (size_t n = 0; n < kSerialLineCountU; ++n) {
    auto& line = serial_.lines[n];
    const uint32_t length = line.text[0];
    if (length == 0) continue;
    // Keeps the index inside the text, whatever position held before.
    if (line.position < 1 || line.position > length) line.position = 1;
    bool matched = line.text[line.position] == byte;
    // A byte that breaks a partial match may begin a new one. For the line "OK" the input "OOK"
    // matches: the second O fails against K, restarts the line and counts as its first character.
    if (!matched && line.position != 1) {
      line.position = 1;
      matched = line.text[1] == byte;
    }
    if (!matched) continue;
    if (line.position == length) return QVPSerialLineCode(static_cast<int32_t>(n) + 1);
    ++line.position;
  }
  return 0;
}

KLErr CDLSerial::GetFrame(uint8_t** frame) {
  // Idle comes before the busy flag is tested, so a read that completes in it is handled in this
  // same call.
  if (deviceNeedsIdle_ && device_) KL_TRY(device_->Idle());
  *frame = nullptr;
  if (rxBusy_ && *rxBusy_ == 1) {
    // A pending read normally ends the call here. The abandon state is let through, because it is
    // the one that cancels such a read.
    if (rxState_ != kRxAbandon) {
      // Only frame data has a time limit. A header may be awaited for as long as the line stays
      // quiet.
      if (rxState_ == kRxData && packetTimer_.Expired()) {
        rxState_ = kRxAbandon;
        if (traces_.errs && current_) {
          KLConsolePrintf("CDLSerial: Packet timeout: ");
          TraceHeader("", current_);
        }
        FreeBuffer(current_);
        current_ = nullptr;
      }
      return kNoErr;
    }
  } else if (rxBusy_ && *rxBusy_ != 0) {
    if (traces_.errs) KLConsolePrintf("* Read error %d\n", static_cast<int32_t>(*rxBusy_));
    // The code is saved before the flag is cleared; clearing it keeps the next call from counting
    // the same error again.
    lastReadError_ = *rxBusy_;
    *rxBusy_ = 0;
    ++readErrors_;
  }
  // The receive machine runs on while it moves with bytes already at hand (a resync, a header
  // and its data read ahead in one piece): a frame whose bytes have all arrived is taken in
  // this call, not one step per idle pass, since no further input would wake its reader.
  for (int32_t steps = 0; steps < kRxStepsPerCall && !*frame; ++steps) {
    const uint32_t before = rxState_;
    bool again = false;
    KL_TRY(RunRxState(frame, &again));
    // Goes on when the step asks for it, or when the state changed and no read is pending. If
    // header and data are both at hand, one call passes from between frames to header to a
    // finished frame.
    if (!again && (rxState_ == before || ReadPending())) break;
  }
  return kNoErr;
}

KLErr CDLSerial::RunRxState(uint8_t** frame, bool* again) {
  switch (rxState_) {
    case kRxBetweenFrames: {
      uint8_t* buffer = TakeBuffer();
      // The state is left as it was, so the next call tries again and succeeds once the caller has
      // released a frame.
      if (!buffer) {
        KLConsolePrintf("CDLSerial: No Rx bufs\n");
        return kSrvErrNoTransmitBuffers;
      }
      current_ = buffer;
      rxState_ = kRxHeader;
      const KLErr err = StartRead(buffer, headerSize_);
      // Undoes the whole step, so a failed start neither keeps a buffer nor leaves the machine
      // waiting for a header.
      if (!err.ok()) {
        FreeBuffer(buffer);
        current_ = nullptr;
        rxState_ = kRxBetweenFrames;
        return err;
      }
      *again = !ReadPending();
      return kNoErr;
    }
    case kRxHeader: {
      uint8_t* buffer = current_;
      if (!buffer) {
        rxState_ = kRxStartResync;
        return kNoErr;
      }
      const uint32_t length = headerSize_ == kQVPHeaderSize2 ? QVPFrameGet16(buffer + kQVPOffLength) : buffer[kQVPOffLength];
      // The length is checked before it becomes a read size. Wrong sync bytes or an impossible
      // length mean the position in the stream is lost, so the hunt begins.
      if (buffer[0] != expectedSync_[0] || buffer[1] != expectedSync_[1] || length > kQVPMaxFrameData) {
        if (traces_.errs) TraceHeader("* ", buffer);
        FreeBuffer(buffer);
        current_ = nullptr;
        rxState_ = kRxStartResync;
        return kNoErr;
      }
      // A frame without data is complete with its header; no second read is started.
      if (length == 0) {
        *frame = buffer;
        current_ = nullptr;
        rxState_ = kRxBetweenFrames;
        return kNoErr;
      }
      rxState_ = kRxData;
      KL_TRY(StartRead(buffer + headerSize_, length));
      // The timer is needed only while data is outstanding; data already at hand completes the
      // frame in this step.
      if (ReadPending()) {
        packetTimer_.Start(packetTimeout_);
        return kNoErr;
      }
      *frame = buffer;
      current_ = nullptr;
      rxState_ = kRxBetweenFrames;
      return kNoErr;
    }
    case kRxData:
      *frame = current_;
      current_ = nullptr;
      rxState_ = kRxBetweenFrames;
      return kNoErr;
    case kRxAbandon:
      // Waits for the transmitter to fall idle; the state stays the same, so later calls test it
      // again.
      if (*txBusy_ != 0) return kNoErr;
      if (device_) device_->Cancel(1, 0);
      // Released after the cancel, because a pending read could still write into it.
      if (current_) {
        FreeBuffer(current_);
        current_ = nullptr;
      }
      rxState_ = kRxStartResync;
      return kNoErr;
    case kRxStartResync:
      if (traces_.errs) KLConsolePrintf("* RESYNC\n");
      rxState_ = kRxHuntFirst;
      return StartRead(&resync_[0], 1);
    case kRxHuntFirst:
      if (resync_[0] == kQVPSync1 || resync_[0] == kQVPSync2) {
        rxState_ = kRxHuntSecond;
        return StartRead(&resync_[1], 1);
      }
      return StartRead(&resync_[0], 1);
    case kRxHuntSecond:
      if (resync_[1] == resync_[0]) {
        rxState_ = kRxHeaderFound;
        // The two sync bytes are already in resync_, so 6 bytes remain of an 8-byte header and 5
        // of a 7-byte one.
        return StartRead(headerRest_, resync_[0] == kQVPSync2 ? kQVPHeaderSize2 - 2 : kQVPHeaderSize1 - 2);
      }
      rxState_ = kRxHuntFirst;
      return StartRead(&resync_[0], 1);
    case kRxHeaderFound: {
      uint8_t* buffer = TakeBuffer();
      if (!buffer) {
        KLConsolePrintf("CDLSerial: No Rx bufs\n");
        return kSrvErrNoTransmitBuffers;
      }
      // The link takes over the protocol it found. The header is put together in a buffer and sent
      // through kRxHeader, which needs expectedSync_ and headerSize_ to be those of the new
      // protocol before it can check the sync bytes and length.
      expectedSync_[0] = resync_[0];
      expectedSync_[1] = resync_[1];
      const bool protocol2 = resync_[0] == kQVPSync2;
      buffer[0] = resync_[0];
      buffer[1] = resync_[1];
      std::memcpy(buffer + 2, headerRest_, protocol2 ? kQVPHeaderSize2 - 2 : kQVPHeaderSize1 - 2);
      current_ = buffer;
      rxState_ = kRxHeader;
      headerSize_ = protocol2 ? kQVPHeaderSize2 : kQVPHeaderSize1;
      if (traces_.rcv) KLConsolePrintf("QVP: Sync to QVP%d\n", protocol2 ? 2 : 1);
      (void)SetupFraming();
      return kNoErr;
    }
    case kRxWaitLines:
      rxState_ = kRxMatchLines;
      return StartRead(&resync_[0], 1);
    case kRxMatchLines: {
      const int32_t line = MatchLines(resync_[0]);
      if (line == 0) {
        rxState_ = kRxWaitLines;
        *again = true;
        return kNoErr;
      }
      if (line == kQVPLineProtocol1 || line == kQVPLineProtocol2) {
        // The matched line stands for the sync pair. With both bytes set equal, kRxHuntSecond
        // accepts them at once and reads the rest of the header directly after the line.
        resync_[0] = resync_[1] = line == kQVPLineProtocol1 ? kQVPSync1 : kQVPSync2;
        rxState_ = kRxHuntSecond;
        return kNoErr;
      }
      // L3 and L4 (1502 and 1503) both report the banner code; L5 (1504) and above report the
      // hangup code.
      return line <= QVPSerialLineCode(4) ? kQVPLineBanner : kQVPLineHangup;
    }
    default:
      rxState_ = kRxStartResync;
      return kNoErr;
  }
}

KLErr CDLSerial::OnDamagedFrame() {
  // Only marks the state; the next GetFrame does the work, even with a read pending.
  rxState_ = kRxAbandon;
  return kNoErr;
}

KLErr CDLSerial::DeviceStatus(uint32_t* flags, LinkStatusRecord* record) {
  if (deviceNeedsIdle_ && device_) KL_TRY(device_->Idle());
  *flags |= kQVPStatusCarrier;
  // The carrier flag is set beforehand because a device only clears it. Without a device the call
  // succeeds and the carrier counts as present.
  const KLErr result = device_ ? device_->GetStatus(flags, nullptr) : KLErr(kNoErr);
  if (serial_.cd) {
    const uint32_t now = KLTickCount();
    if (!(*flags & kQVPStatusCarrier)) {
      if (carrierLostSince_ == 0) {
        // 0 means that the carrier is present, so a loss at tick 0 is recorded as 1.
        carrierLostSince_ = now ? now : 1;
        if (traces_.errs) KLConsolePrintf("* CD Loss\n");
      } else if (now - carrierLostSince_ > kQVPCarrierLossLimit) {
        return kSrvErrCarrierLost;
      }
    } else {
      carrierLostSince_ = 0;
    }
  }
  if (record) {
    record->speed = static_cast<int16_t>(speedClass_);
    record->reserved = 0;
    // speedClass_ is unsigned, so a negative default class is a very large number here and gets
    // the all-ones rates instead of indexing the table.
    if (speedClass_ < sizeof(kQVPClassRates) / sizeof(kQVPClassRates[0])) {
      record->nominalRate = kQVPClassRates[speedClass_];
      record->effectiveRate = kQVPClassRates[speedClass_] * kQVPLevelEfficiency[level_] / 100;
    } else {
      record->nominalRate = 0xFFFFFFFFu;
      record->effectiveRate = 0xFFFFFFFFu;
    }
    record->progressText[0] = 0;
    // The size is that of stats_, so record->statistics must be at least as large.
    std::memcpy(record->statistics, stats_, sizeof(stats_));
    record->statisticsValid = 1;
  }
  return result;
}

void CDLSerial::SetLineSpeed(int32_t speedClass, int32_t defaultClass, int32_t useDefault, int32_t trace) {
  // Without useDefault a negative class is replaced before the level is chosen: -1 with default 4
  // gives class 4 and level 2. With useDefault the default class is stored but the level stays as
  // it is.
  if (!useDefault && speedClass < 0) speedClass = defaultClass;
  if (speedClass < 0) {
    speedClass_ = static_cast<uint32_t>(defaultClass);
  } else {
    speedClass_ = static_cast<uint32_t>(speedClass);
    if (speedClass > 2) SetLevel(speedClass <= 4 ? 2 : 3);
  }
  // A configured packet size overrides the level chosen from the speed class, and the result
  // becomes the ceiling for later adaptation.
  if (settings_.link_packet_size != 0) SetLevel(LevelFor(settings_.link_packet_size));
  maxLevel_ = level_;
  // Classes 0 and 1 get longer timeouts; the others keep the current minTimeout_.
  if (speedClass_ == 0) minTimeout_ = kClass0Timeout;
  if (speedClass_ == 1) minTimeout_ = kClass1Timeout;
  txTimeout_ = minTimeout_;
  if (trace) {
    KLConsolePrintf("QVP: Adapt CS=%d Pkt=%d TO=%d\n", static_cast<int32_t>(speedClass_),
                    static_cast<int32_t>(maxData_), static_cast<int32_t>(minTimeout_));
  }
}

void CDLSerial::ApplyPeerParams(uint8_t* record, int32_t apply, int32_t resetArgument, int32_t trace) {
  CDataLink::ApplyPeerParams(record, apply, resetArgument, trace);
  // Without apply the record is a reply being filled in: it gets this end's seed, and keys and
  // levels stay unchanged.
  if (!apply) {
    QVPPutHost32(record, kQVPParamReplySeed, savedSeed_);
    return;
  }
  // Replaces the start seed used during the parameter exchange with the seed the peer has been
  // told.
  ownKey_ = savedSeed_;
  const int16_t preferred = static_cast<int16_t>(QVPGetHost16(record, kQVPParamReplyPreferred));
  if (preferred != 0 && preferred != settings_.link_packet_size) {
    settings_.link_packet_size = preferred;
    SetLevel(LevelFor(preferred));
    maxLevel_ = level_;
  }
  while (maxLevel_ > 0 && packetSize_ < kQVPLevelSizes[maxLevel_]) --maxLevel_;
  // The loop above lowers the ceiling until its size fits packetSize_, stopping at level 0 in any
  // case; the current level must then not exceed it.
  SetLevel(level_ > maxLevel_ ? maxLevel_ : level_);
  Reset(resetArgument);
}

KLErr CDLSerial::FillConnectBlock(uint8_t* request) {
  // Sends savedSeed_, since ownKey_ holds the common start seed during the exchange.
  QVPPutHost32(request, kQVPParamRequestSeed, savedSeed_);
  return kNoErr;
}

void CDLSerial::StartExchange() {
  // Set before SetupFraming, which chooses the functions by it. With 7-byte headers it has no
  // effect until a resync finds the 8-byte protocol and sets up the framing again.
  scrambling_ = 1;
  (void)SetupFraming();
  txTimeout_ = kExchangeTimeout;
}

void CDLSerial::GetDescription(int32_t selector, char* text, uint32_t size) {
  if (device_) {
    device_->GetDescription(selector, text, size);
  } else if (text && size) {
    text[0] = '\0';
  }
}

KLErr CDLSerial::GetInfoText(int32_t selector, char* text, uint32_t size) {
  if (device_) return device_->GetAddressText(selector, text, size);
  if (text && size) text[0] = '\0';
  return kSrvErrNotImplemented;
}

// A nonzero argument also makes packets one level smaller, and zero makes them one level larger up
// to maxLevel_. With level and ceiling at 2, one step up in timeout gives level 1, and the next
// step down returns to 2.
void CDLSerial::AdjustTxTimeout(int32_t up) {
  if (up) {
    if (level_ > 0) SetLevel(level_ - 1);
    if (traces_.errs) KLConsolePrintf("--Packet Size: %d\n", static_cast<int32_t>(maxData_));
  } else if (level_ < maxLevel_) {
    SetLevel(level_ + 1);
    if (traces_.errs) KLConsolePrintf("++Packet Size: %d\n", static_cast<int32_t>(maxData_));
  }
  CDataLink::AdjustTxTimeout(up);
}
