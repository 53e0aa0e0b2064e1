// The windowed QVP data link: rings, sending, acknowledgements, retransmission, delivery
// in sequence and the link parameter exchange.
#include "protocol/qvp_datalink.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_settings.h"
#include "runtime/klconsole.h"
#include "runtime/klkeyword.h"
#include "runtime/klsys.h"

namespace {

constexpr uint32_t kTimeoutStep = 6;         // AdjustTxTimeout moves by this
constexpr uint32_t kRoundTripMargin = 60;    // an ACK later than timeout - 60 raises it
// Two resends raise the timeout by one step while it takes 40 ACKs to lower it by one, so the link
// backs off quickly and speeds up slowly.
constexpr uint32_t kRetransmitsPerAdjust = 2;
constexpr uint32_t kAcksPerAdjust = 40;
constexpr uint32_t kClearAfterData = 100;    // bytes cleared after a delivered message
constexpr uint16_t kDefaultPacketSize = 232; // a peer's packet size of 0
constexpr uint32_t kDefaultMinTimeout = 60;


// Ticks between two readings of the tick count, across its wrap.
uint32_t Since(uint32_t then, uint32_t now) { return now - then; }

}  // namespace

// The busy pointers start at the link's own idle words, so Idle and TransmitStep can read through
// them before SetDevice or a derived link supplies others.
CDataLink::CDataLink()
    : txBusy_(&idleTxBusy_),
      rxBusy_(&idleRxBusy_),
      maxData_(512),
      ownKey_(KLTickCount() * kQVPScrambleTickMultiplier),
      minTimeout_(kDefaultMinTimeout),
      txTimeout_(kDefaultMinTimeout),
      statusTimer_(kQVPStatusPollTicks, 0) {
  // The first two bytes of control_ are the sync pair: SendControl sends them as they stand and
  // Send copies them into each data frame. A link's SetupFraming may replace them, as the datagram
  // links do with the session number.
  control_[0] = kQVPSync2;
  control_[1] = kQVPSync2;
}

CDataLink::~CDataLink() = default;

// Sets window, slot mask and sequence modulus for both directions. The window is cut to the
// allocated slots, and the mask picks slots correctly only when it is a power of two: with 8 slots
// the mask is 7, so sequence 10 uses slot 2. A next number beyond the new modulus starts again at
// 0.
void CDataLink::SetRingGeometry(uint32_t window) {
  if (window > allocatedWindow_) window = allocatedWindow_;
  txRing_.count = rxRing_.count = window;
  txRing_.mask = rxRing_.mask = window ? window - 1 : 0;
  txRing_.modulus = rxRing_.modulus = QVPSequenceModulus(window);
  if (txRing_.next >= txRing_.modulus) txRing_.next = 0;
  if (rxRing_.next >= rxRing_.modulus) rxRing_.next = 0;
  // Slots can drop out of the ring when the window shrinks, so the free count is taken afresh;
  // AllTxFree compares it with the ring's count.
  uint32_t free = 0;
  for (uint32_t i = 0; i < window; ++i) free += tx_[i].state == kTxFree ? 1 : 0;
  freeTx_ = free;
}

// Reads and bounds the settings, allocates both rings and prepares the framing. The wait hook is
// stored last, so it is not replaced when memory runs out or ReadSettings fails. Null params leave
// the current settings in place apart from the bounds.
KLErr CDataLink::Open(LinkWaitHook waitHook, const LinkParamBlock* params, int32_t answer) {
  if (params) (void)GetLinkParam(params->linkText, params->connectionText, kDataLinkKeys, &settings_);
  headerSize_ = settings_.protocol2 ? kQVPHeaderSize2 : kQVPHeaderSize1;
  const uint32_t window = QVPValidWindow(settings_.window);
  // The corrected window is stored back because ApplyPeerParams uses it as the upper limit of what
  // may be agreed with the peer.
  settings_.window = static_cast<int16_t>(window);
  if (settings_.packet_size > static_cast<int16_t>(kQVPMaxPacketSize)) settings_.packet_size = kQVPMaxPacketSize;
  if (settings_.packet_size <= 0) settings_.packet_size = kDefaultPacketSize;
  packetSize_ = static_cast<uint32_t>(settings_.packet_size);
  scrambling_ = settings_.scramble ? 1 : 0;

  tx_.reset(new (std::nothrow) QVPTxSlot[window]);
  rx_.reset(new (std::nothrow) QVPRxSlot[window]);
  // The link has both rings or neither: other methods test just one of the two pointers, and an
  // allocated window of 0 keeps the slot loops from running.
  if (!tx_ || !rx_) {
    tx_.reset();
    rx_.reset();
    allocatedWindow_ = 0;
    return kSrvErrNoMemory;
  }
  std::memset(tx_.get(), 0, sizeof(QVPTxSlot) * window);
  std::memset(rx_.get(), 0, sizeof(QVPRxSlot) * window);
  allocatedWindow_ = window;
  txRing_ = {};
  rxRing_ = {};
  SetRingGeometry(window);

  KL_TRY(ReadSettings(params, answer));
  Reset(0);
  waitHook_ = waitHook;
  return kNoErr;
}

// Holds as long as every change of a slot to or from kTxFree also adjusts freeTx_, or is followed
// by SetRingGeometry, as in Reset.
bool CDataLink::AllTxFree() const { return freeTx_ == txRing_.count; }

// Clearing the pointer makes a second drop of the same slot harmless; the buffer belongs to the
// link again after ReleaseFrame.
void CDataLink::DropRxFrame(QVPRxSlot& slot) {
  if (slot.frame) ReleaseFrame(slot.frame);
  slot.frame = nullptr;
}

// Walks all allocated slots, not just the agreed window, since a smaller window may leave frames
// in the slots above it. A link that owns the buffers must call this before freeing them, as
// ~CDatagramLink does.
void CDataLink::ReleaseHeldFrames() {
  for (uint32_t i = 0; i < allocatedWindow_; ++i) {
    QVPRxSlot& slot = rx_[i];
    if (slot.state == kRxReceived || slot.state == kRxRead || slot.state == kRxDamaged) {
      DropRxFrame(slot);
      slot.state = kRxFree;
    }
  }
}

void CDataLink::ReadTraceKeys(const char* text) {
  if (text) (void)KLParseKeyValueLine(text, kDataLinkTraceKeys, &traces_, 0, nullptr);
}

// The dead mark makes Send and TransmitStep fail with kSrvErrLinkFailed until Reset clears it.
void CDataLink::MarkDead(const char* trace) {
  if (traces_.errs) KLConsolePrintf("%s", trace);
  txRing_.dead = 1;
}

// ReceiveStep calls this before the check is verified, so the length may be damaged; the cap
// bounds how far the check and the later copy read.
uint32_t CDataLink::FrameDataLength(const uint8_t* frame) const {
  uint32_t length = headerSize_ == kQVPHeaderSize2 ? QVPFrameGet16(frame + kQVPOffLength) : frame[kQVPOffLength];
  return length > kQVPMaxFrameData ? kQVPMaxFrameData : length;
}

// A negative dataLength means the length is taken from the frame itself; control frames pass 0.
void CDataLink::TraceFrame(const char* label, const uint8_t* frame, int32_t dataLength) const {
  const int32_t length = dataLength < 0 ? static_cast<int32_t>(FrameDataLength(frame)) : dataLength;
  KLConsolePrintf("%-10s %sSeq=%d Cmd=%d CRC=%s Len=%d\n", label, headerSize_ == kQVPHeaderSize1 ? "o" : "",
                  static_cast<int32_t>(frame[kQVPOffSeq]), static_cast<int32_t>(frame[kQVPOffCommand]),
                  QVPCheckName(verifyCheck_), length);
}

// The search starts at the next number to send, whose slot held the oldest message, so older
// messages go first. With a window of 4 and next 6 the slots are tried as 2, 3, 0, 1, which hold
// sequences 2 to 5.
QVPTxSlot* CDataLink::FirstTxSlot(uint32_t state) {
  for (uint32_t i = 0; i < txRing_.count; ++i) {
    QVPTxSlot& slot = tx_[(txRing_.next + i) & txRing_.mask];
    if (slot.state == state) return &slot;
  }
  return nullptr;
}

// Measures how far the sequence lies ahead of the next expected one, across the wrap. With modulus
// 16, next 14 and a window of 8, sequence 1 is 3 ahead and accepted, while 13 is 15 ahead and
// refused. The first test stops a number such as 17 from passing as 1.
bool CDataLink::SequenceInWindow(uint32_t sequence) const {
  if (sequence >= rxRing_.modulus) return false;
  const uint32_t distance = (sequence + rxRing_.modulus - rxRing_.next) % rxRing_.modulus;
  return distance < rxRing_.count;
}

// Composes the message directly behind the header in the slot's frame and sets the command byte.
// Send fills in the rest of the header afterwards, because the length is known only then. A
// negative length counts as no data.
uint32_t CDataLink::PackMessage(QVPTxSlot& slot, int32_t code, int32_t length, void* record, int32_t eventForm) {
  uint8_t* data = slot.frame + headerSize_;
  int32_t dataLength = 0;
  if (eventForm) {
    slot.frame[kQVPOffCommand] = static_cast<uint8_t>(eventMark_ | static_cast<uint8_t>(code));
    ComposeEvent(code, static_cast<uint8_t*>(record), data, length, &dataLength, packVersion_);
  } else {
    slot.frame[kQVPOffCommand] = static_cast<uint8_t>(code);
    ComposeRequest(code, static_cast<uint8_t*>(record), data, &dataLength);
  }
  if (dataLength < 0) dataLength = 0;
  if (dataLength > static_cast<int32_t>(kQVPMaxFrameData)) dataLength = kQVPMaxFrameData;
  return static_cast<uint32_t>(dataLength);
}

void CDataLink::UnpackMessage(uint8_t command, uint8_t* buffer, uint32_t length, int32_t* code,
                              int32_t* eventFlag) {
  KLErr err;
  if (command & kQVPEventMark) {
    *code = command & 0x7F;
    *eventFlag = 1;
    // Source and destination are the same buffer: the wire data is turned into the record in
    // place. An error is traced and not returned, so GetEvent still delivers the message.
    err = DecomposeEvent(*code, buffer, static_cast<int32_t>(length), buffer, peerVersion_);
  } else {
    *code = command;
    *eventFlag = 0;
    err = DecomposeObjectMessage(*code, buffer, buffer, static_cast<int32_t>(length));
  }
  // The record is filled even then, each text cut at the end of the data.
  if (!err.ok() && traces_.errs) KLConsolePrintf("* Short message [%d] code %d\n", err.code(), *code);
}

// Queues one message under the next sequence number, waiting for its slot if needed. An ordinary
// message stays in its slot until it is acknowledged; an immediate one is sent once and forgotten.
KLErr CDataLink::Send(int32_t code, int32_t length, void* record, LinkWaitHook waitFunction, uintptr_t waitArgument,
                      int32_t eventForm, int32_t immediate) {
  if (!tx_) return kSrvErrLinkFailed;
  CKLTimer limit(kQVPDeliverLimit, 0);
  // The sequence number fixes the slot, so the wait is for this one slot even when later ones have
  // already been acknowledged and freed.
  while (TxSlot(txRing_.next).state != kTxFree || txRing_.dead) {
    if (txRing_.dead) return kSrvErrLinkFailed;
    if (immediate) return kSrvErrNoTransmitBuffers;
    // Idle receives the ACKs that free slots and resends what timed out; without it this loop
    // could end only by an error or the time limit.
    KL_TRY(Idle());
    if (waitFunction) {
      const KLErr err = waitFunction(waitArgument);
      // Both 0 and 0x8000 from a wait function mean keep waiting; any other code ends the send and
      // is returned.
      if (err.code() != 0 && err.code() != 0x8000) return err;
    }
    if (waitHook_) {
      const KLErr err = waitHook_(waitArgument_);
      if (err.code() != 0 && err.code() != 0x8000) return err;
    }
    if (limit.Expired()) {
      MarkDead("TX: No buffers\n");
      return kSrvErrLinkFailed;
    }
  }

  QVPTxSlot& slot = TxSlot(txRing_.next);
  slot.state = kTxQueued;
  workPending_ = 1;
  slot.resends = 0;
  --freeTx_;

  const uint32_t dataLength = PackMessage(slot, code, length, record, eventForm);
  if (headerSize_ != kQVPHeaderSize2 && dataLength > kQVPMaxFrameData1) {
    // Its length byte would lie, and the peer would read the rest as the next frames.
    slot.state = kTxFree;
    // The slot is given back before txRing_.next moves, so a refused message leaves no gap in the
    // sequence numbers the peer expects.
    ++freeTx_;
    if (traces_.errs) KLConsolePrintf("* Message %d too long for QVP1 (%u bytes)\n", static_cast<int32_t>(code), dataLength);
    return kSrvErrResourceLimit;
  }
  if (headerSize_ == kQVPHeaderSize2) {
    QVPFramePut16(slot.frame + kQVPOffLength, static_cast<uint16_t>(dataLength));
  } else {
    slot.frame[kQVPOffLength] = static_cast<uint8_t>(dataLength);
  }
  const uint32_t now = KLTickCount();
  // firstSend is measured against the overall delivery limit, lastSend against the retry timeout;
  // TransmitStep renews only lastSend.
  slot.firstSend = slot.lastSend = now;
  slot.frame[kQVPOffSeq] = static_cast<uint8_t>(txRing_.next);
  slot.frameLength = dataLength + headerSize_;
  slot.frame[0] = control_[0];
  slot.frame[1] = control_[1];
  // The check is computed last, over the finished frame with its check field zeroed, and
  // ReceiveStep zeroes the field again before verifying. Resends reuse these bytes unchanged.
  slot.frame[kQVPOffCheck] = slot.frame[kQVPOffCheck + 1] = 0;
  QVPFramePut16(slot.frame + kQVPOffCheck, sendCheck_(slot.frame, slot.frameLength, &ownKey_));
  txRing_.next = (txRing_.next + 1) % txRing_.modulus;

  // One transmit step sends at most one frame, so a pending ACK or resend may go out instead; the
  // message then stays queued for a later step.
  if (!immediate) return TransmitQueued();
  if (traces_.send) TraceFrame("> Send:", slot.frame, static_cast<int32_t>(dataLength));
  const KLErr err = SendFrame(slot.frame, slot.frameLength);
  // The slot is freed whether or not the send worked, so an immediate message is not resent and an
  // ACK for it finds nothing waiting. Its sequence number is used up all the same.
  slot.state = kTxFree;
  ++freeTx_;
  return err;
}

// Runs one Idle pass and delivers at most one message, strictly in sequence: a frame that arrived
// early stays in its slot until the gap before it is filled. A code of 0 means there was nothing
// to deliver.
KLErr CDataLink::GetEvent(int32_t* code, uint8_t* buffer, int32_t* eventFlag) {
  *code = 0;
  KL_TRY(Idle());
  if (!rx_) return kNoErr;
  QVPRxSlot& slot = RxSlot(rxRing_.next);
  if (slot.state != kRxReceived || !slot.frame) return kNoErr;

  const uint32_t length = slot.length > kQVPMaxFrameData ? kQVPMaxFrameData : slot.length;
  copyOut_(buffer, slot.frame + headerSize_, length, &peerKey_);
  // Clears a stretch after the data so that old buffer contents are not read as part of a short
  // message. With 30 bytes of data, bytes 30 to 129 are zeroed; the clearing stops at
  // kQVPMaxFrameData, so the buffer must be that large.
  uint32_t clearEnd = length + kClearAfterData;
  if (clearEnd > kQVPMaxFrameData) clearEnd = kQVPMaxFrameData;
  std::memset(buffer + length, 0, clearEnd - length);
  UnpackMessage(slot.frame[kQVPOffCommand], buffer, length, code, eventFlag);
  // The frame is kept until TransmitStep has read its sequence number for the ACK. As the ACK
  // waits for delivery, a slow reader holds back the sender.
  slot.state = kRxRead;
  workPending_ = 1;
  rxRing_.next = (rxRing_.next + 1) % rxRing_.modulus;
  return kNoErr;
}

// A full reset, made for a SYNC or once parameters are applied, also discards held frames and
// unacknowledged messages and restarts both sequences at 0. Either kind clears the dead mark,
// repeats SetupFraming for the current header size and scrambling, and returns the timeout to its
// minimum.
void CDataLink::Reset(int32_t full) {
  retransmitRun_ = 0;
  ackRun_ = 0;
  if (full && tx_) {
    ReleaseHeldFrames();
    for (uint32_t i = 0; i < allocatedWindow_; ++i) {
      tx_[i].state = kTxFree;
      tx_[i].resends = 0;
      rx_[i] = {};
    }
    txRing_.next = 0;
    rxRing_.next = 0;
  }
  if (tx_) SetRingGeometry(txRing_.count);
  txRing_.dead = 0;
  (void)SetupFraming();
  txTimeout_ = minTimeout_;
}

KLErr CDataLink::DeviceStatus(uint32_t*, LinkStatusRecord*) { return kNoErr; }

// One pass of the link's work: at most one frame out, a status poll when due, and one frame in.
// Nothing here runs by itself, so callers must keep calling it.
KLErr CDataLink::Idle() {
  if (workPending_ && *txBusy_ != 1) KL_TRY(TransmitStep());
  if (statusTimer_.Expired()) {
    statusTimer_.Start(kQVPStatusPollTicks);
    uint32_t flags = 0;
    KL_TRY(DeviceStatus(&flags, nullptr));
    // TransmitStep clears this flag when it has nothing to send; setting it at each poll makes
    // that step run again and find frames whose ACK is overdue.
    workPending_ = 1;
  }
  return ReceiveStep();
}

KLErr CDataLink::TransmitQueued() {
  if (workPending_ && *txBusy_ != 1) return TransmitStep();
  return kNoErr;
}

// Sends at most one frame per call, in the order ACK or NACK, resend, new message. Only when there
// is none of these does it look for overdue frames.
KLErr CDataLink::TransmitStep() {
  if (txRing_.dead) return kSrvErrLinkFailed;
  if (!tx_) return kNoErr;
  if (*txBusy_ != 0 && *txBusy_ != 1) *txBusy_ = 0;

  // Acknowledgements first: what the peer waits for.
  const uint32_t count = rxRing_.count;
  for (uint32_t i = 0; i < count; ++i) {
    QVPRxSlot& slot = rx_[(rxRing_.next + i) & rxRing_.mask];
    if (slot.state == kRxRead) {
      // The sequence number must be read before DropRxFrame, after which the link may reuse the
      // buffer.
      const uint8_t sequence = slot.frame ? slot.frame[kQVPOffSeq] : 0;
      slot.state = kRxFree;
      DropRxFrame(slot);
      return SendControl(kQVPCmdAck, sequence);
    }
    if (slot.state == kRxDamaged) {
      const uint8_t sequence = slot.frame ? slot.frame[kQVPOffSeq] : 0;
      // kRxNacked lets ReceiveStep accept the sequence again, while in kRxDamaged the repeat would
      // be discarded as a duplicate.
      slot.state = kRxNacked;
      DropRxFrame(slot);
      return SendControl(kQVPCmdNack, sequence);
    }
    // The repeated ACK carries its own stored number because the slot may by now serve a later
    // sequence: with a window of 8, sequences 3 and 11 share slot 3.
    if (slot.reack) {
      slot.reack = 0;
      return SendControl(kQVPCmdAck, static_cast<uint8_t>(slot.reackSeq));
    }
  }

  const uint32_t now = KLTickCount();
  // Resends go before new messages because the peer cannot deliver later messages until the
  // missing one arrives. If SendFrame fails, the slot keeps its state and is tried again in a
  // later step.
  if (QVPTxSlot* slot = FirstTxSlot(kTxResend)) {
    if (traces_.errs) TraceFrame("> Retry:", slot->frame, -1);
    KL_TRY(SendFrame(slot->frame, slot->frameLength));
    slot->state = kTxSent;
    slot->lastSend = now;
    if (++retransmitRun_ >= kRetransmitsPerAdjust) {
      AdjustTxTimeout(1);
      retransmitRun_ = 0;
      ackRun_ = 0;
    }
    return kNoErr;
  }
  if (QVPTxSlot* slot = FirstTxSlot(kTxQueued)) {
    if (traces_.send) TraceFrame("> Send:", slot->frame, -1);
    KL_TRY(SendFrame(slot->frame, slot->frameLength));
    slot->state = kTxSent;
    slot->lastSend = now;
    return kNoErr;
  }

  workPending_ = 0;
  for (uint32_t i = 0; i < txRing_.count; ++i) {
    QVPTxSlot& slot = tx_[i];
    // A frame is overdue only beyond the timeout: at a timeout of 60, 60 ticks still wait and 61
    // mark it. It is sent by the next step, not this one.
    if (slot.state != kTxSent || Since(slot.lastSend, now) <= txTimeout_) continue;
    // Counted from the first send, so repeated resends cannot keep an unanswered message alive
    // forever.
    if (Since(slot.firstSend, now) > kQVPDeliverLimit) {
      MarkDead("Tx: Max send time exceeded\n");
      return kSrvErrLinkFailed;
    }
    slot.lastSend = now;
    ++slot.resends;
    ++stats_[kLinkStatRetransmissions];
    slot.state = kTxResend;
    workPending_ = 1;
  }
  return kNoErr;
}

// Builds a frame of just a header in control_, whose first two bytes already hold the sync pair.
KLErr CDataLink::SendControl(uint8_t type, uint8_t sequence) {
  if (traces_.send) {
    const char* name = type == kQVPCmdAck ? "ACK" : type == kQVPCmdNack ? "NACK" : "SYNC";
    KLConsolePrintf("> Control: %s [%d]\n", name, static_cast<int32_t>(sequence));
  }
  control_[kQVPOffSeq] = sequence;
  control_[kQVPOffCommand] = type;
  if (headerSize_ == kQVPHeaderSize2) {
    QVPFramePut16(control_ + kQVPOffLength, 0);
  } else {
    control_[kQVPOffLength] = 0;
  }
  control_[kQVPOffCheck] = control_[kQVPOffCheck + 1] = 0;
  // The receiver runs verifyCheck_ over the bare header with the check field zeroed, so the value
  // is made in the same way here.
  QVPFramePut16(control_ + kQVPOffCheck, verifyCheck_(control_, headerSize_));
  return SendFrame(control_, headerSize_);
}

// Takes at most one frame. Each path either stores it in a receive slot, which then holds it until
// DropRxFrame, or releases it; a path that did neither would lose a buffer of the link.
KLErr CDataLink::ReceiveStep() {
  uint8_t* frame = nullptr;
  KL_TRY(GetFrame(&frame));
  if (!frame) return kNoErr;
  if (!rx_) {
    ReleaseFrame(frame);
    return kNoErr;
  }

  const uint8_t sequence = frame[kQVPOffSeq];
  const uint8_t command = frame[kQVPOffCommand];
  const uint16_t received = QVPFrameGet16(frame + kQVPOffCheck);
  const uint32_t length = FrameDataLength(frame);
  frame[kQVPOffCheck] = frame[kQVPOffCheck + 1] = 0;

  if (command == kQVPCmdAck || command == kQVPCmdNack || command == kQVPCmdSync) {
    if (verifyCheck_(frame, headerSize_) != received) {
      if (traces_.errs) KLConsolePrintf("Bad ACK/NACK CRC\n");
      (void)OnDamagedFrame();
      ReleaseFrame(frame);
      return kNoErr;
    }
    QVPTxSlot& slot = TxSlot(sequence);
    // Several sequences share a slot, so the stored number is compared too; a late ACK for an
    // earlier message must not free the one now in the slot.
    const bool waiting = slot.state == kTxSent && slot.frame[kQVPOffSeq] == sequence;
    if (command == kQVPCmdAck) {
      if (waiting) {
        const uint32_t roundTrip = Since(slot.lastSend, KLTickCount());
        // Only messages sent once are measured, since the ACK of a resent one could belong to
        // either copy. At a timeout of 200, a round trip of 150 gives 210 and raises it to 260;
        // one of 140 gives exactly 200 and changes nothing.
        if (slot.resends == 0 && roundTrip + kRoundTripMargin > txTimeout_ && txTimeout_ < kQVPMaxTxTimeout) {
          txTimeout_ += kRoundTripMargin;
          if (traces_.errs) KLConsolePrintf("+ TxActiveTO to %u\n", txTimeout_);
        }
        if (traces_.rcv) TraceFrame("< ACK:", frame, 0);
        slot.state = kTxFree;
        ++stats_[kLinkStatAcks];
        ++freeTx_;
        if (++ackRun_ >= kAcksPerAdjust) {
          AdjustTxTimeout(0);
          ackRun_ = 0;
          retransmitRun_ = 0;
        }
      }
    } else if (command == kQVPCmdNack) {
      if (waiting) {
        if (traces_.errs) TraceFrame("< NACK:", frame, 0);
        // A NACK brings the resend forward to the next transmit step instead of waiting for the
        // timeout.
        slot.state = kTxResend;
        workPending_ = 1;
        ++slot.resends;
        ++stats_[kLinkStatNacks];
      }
    } else {
      if (traces_.rcv) TraceFrame("< SYNC:", frame, 0);
      // This frame is in no receive slot, so Reset would not release it.
      ReleaseFrame(frame);
      Reset(1);
      return kNoErr;
    }
    ReleaseFrame(frame);
    return kNoErr;
  }

  if (traces_.rcv) TraceFrame("< Packet:", frame, static_cast<int32_t>(length));
  bool isNew = true;
  bool outOfSequence = false;
  if (!SequenceInWindow(sequence)) {
    if (traces_.errs) KLConsolePrintf("* OutofSeq [%d]", static_cast<int32_t>(sequence));
    ++stats_[kLinkStatOutOfSequence];
    isNew = false;
    outOfSequence = true;
  } else {
    const uint32_t state = RxSlot(sequence).state;
    // An occupied slot means the sequence is already held; only a free slot or one whose damaged
    // frame was answered with a NACK takes a new frame.
    if (state != kRxFree && state != kRxNacked) {
      if (traces_.errs) KLConsolePrintf("* Duplicate [%d]", static_cast<int32_t>(sequence));
      ++stats_[kLinkStatDuplicates];
      isNew = false;
    }
  }

  const bool good = verifyCheck_(frame, headerSize_ + length) == received;
  QVPFramePut16(frame + kQVPOffCheck, received);
  if (isNew) {
    QVPRxSlot& slot = RxSlot(sequence);
    slot.frame = frame;
    slot.length = length;
    if (good) {
      slot.state = kRxReceived;
      ++stats_[kLinkStatReceived];
    } else {
      if (traces_.errs) KLConsolePrintf("Bad CRC [%d]\n", static_cast<int32_t>(sequence));
      // The damaged frame is held just until TransmitStep has taken its sequence number for the
      // NACK.
      slot.state = kRxDamaged;
      workPending_ = 1;
      ++stats_[kLinkStatBadChecks];
      (void)OnDamagedFrame();
    }
    return kNoErr;
  }
  // A duplicate inside the window gets no reply here, as the ACK or NACK for its occupied slot is
  // still to come.
  if (good) {
    if (traces_.errs) KLConsolePrintf(" - Discard\n");
    if (outOfSequence) {
      // The peer evidently missed our acknowledgement: send it again.
      QVPRxSlot& slot = RxSlot(sequence);
      slot.reackSeq = sequence;
      slot.reack = 1;
      workPending_ = 1;
    }
  } else {
    if (traces_.errs) KLConsolePrintf("Bad CRC [%d]\n", static_cast<int32_t>(sequence));
    (void)OnDamagedFrame();
  }
  ReleaseFrame(frame);
  return kNoErr;
}

void CDataLink::SetLineSpeed(int32_t, int32_t, int32_t, int32_t) {}

// Limits the window and packet size in the record to what both ends can handle. With apply 0 it
// only prepares the answer, adding this end's key; otherwise the link takes the values over, and a
// Reset must follow so that SetupFraming picks the matching check and copy functions.
void CDataLink::ApplyPeerParams(uint8_t* record, int32_t apply, int32_t, int32_t trace) {
  uint16_t window = QVPGetHost16(record, kQVPParamWindow);
  window = static_cast<uint16_t>(QVPValidWindow(window));
  // The smaller window wins: a peer asking for 16 where this end is set to 8 gets 8, which also
  // keeps the ring within the slots Open allocated.
  if (window > static_cast<uint16_t>(settings_.window)) window = static_cast<uint16_t>(settings_.window);
  QVPPutHost16(record, kQVPParamWindow, window);
  uint16_t packet = QVPGetHost16(record, kQVPParamPacket);
  if (packet == 0) packet = kDefaultPacketSize;
  if (packet > kQVPMaxPacketSize) packet = kQVPMaxPacketSize;
  // Protocol 1 agreed: larger messages would not fit its length byte (both ends take the
  // bound, the answering side sends it back in its reply).
  if ((record[kQVPParamFlags] & kQVPParamFlagProtocol2) == 0 && packet > kQVPMaxFrameData1) packet = kQVPMaxFrameData1;
  QVPPutHost16(record, kQVPParamPacket, packet);

  if (!apply) {
    QVPPutHost32(record, kQVPParamReplySeed, ownKey_);
    return;
  }
  const uint8_t flags = record[kQVPParamFlags];
  headerSize_ = (flags & kQVPParamFlagProtocol2) ? kQVPHeaderSize2 : kQVPHeaderSize1;
  SetRingGeometry(window);
  packetSize_ = packet;
  const uint16_t version = QVPGetHost16(record, kQVPParamReplyVersion);
  if (trace) {
    KLConsolePrintf("QVP: Win=%d Pkt=%d Prot=QVP%d Enc=%d Serv=%d\n", static_cast<int32_t>(window),
                    static_cast<int32_t>(packet), headerSize_ == kQVPHeaderSize2 ? 2 : 1,
                    (flags & kQVPParamFlagScrambled) ? 1 : 0, static_cast<int32_t>(version));
  }
  peerVersion_ = version;
  scrambling_ = (flags & kQVPParamFlagScrambled) ? 1 : 0;
  // copyOut_ is given the peer's key for incoming data, while sendCheck_ is given this end's own
  // key for outgoing frames.
  peerKey_ = QVPGetHost32(record, kQVPParamReplySeed);
}

// These defaults stand for a link without a transport. A real link overrides them, and its
// SetupFraming must set verifyCheck_, sendCheck_ and copyOut_ before frames are exchanged.
KLErr CDataLink::SendFrame(const uint8_t*, uint32_t) { return kSrvErrNotImplemented; }
KLErr CDataLink::GetFrame(uint8_t** frame) {
  *frame = nullptr;
  return kSrvErrNotImplemented;
}
void CDataLink::ReleaseFrame(uint8_t*) {}
KLErr CDataLink::SetupFraming() { return kSrvErrNotImplemented; }

// The asking end hands over its key here; the answering end returns its own through
// ApplyPeerParams.
KLErr CDataLink::FillConnectBlock(uint8_t* request) {
  QVPPutHost32(request, kQVPParamRequestSeed, ownKey_);
  return kNoErr;
}

void CDataLink::StartExchange() {}
void CDataLink::GetFrameAddress(const uint8_t*, NetAddressRecord*) {}

void CDataLink::GetDescription(int32_t, char* text, uint32_t size) {
  if (text && size) text[0] = '\0';
}

void CDataLink::SetPeerAddress(const NetAddressRecord*) {}

KLErr CDataLink::GetInfoText(int32_t, char* text, uint32_t size) {
  if (text && size) text[0] = '\0';
  return kSrvErrNotImplemented;
}

void CDataLink::AdjustTxTimeout(int32_t up) {
  if (up) {
    if (txTimeout_ < kQVPMaxTxTimeout) txTimeout_ += kTimeoutStep;
  } else {
    // Comparing with the minimum plus one step keeps the result from falling below the minimum:
    // with a minimum of 200, 210 becomes 204 and 205 becomes 200.
    txTimeout_ = txTimeout_ >= minTimeout_ + kTimeoutStep ? txTimeout_ - kTimeoutStep : minTimeout_;
  }
  if (traces_.errs) KLConsolePrintf("%c TxActiveTO to %u\n", up ? '+' : '-', txTimeout_);
}

KLErr CDataLink::ReadSettings(const LinkParamBlock*, int32_t) { return kNoErr; }
KLErr CDataLink::OnDamagedFrame() { return kSrvErrNotImplemented; }

// The busy words are borrowed from the device, so they must stay valid until another SetDevice
// call; without a device or a word of its own the link's idle words are used.
void CDataLink::SetDevice(CSerDevice* device, int32_t) {
  txBusy_ = device && device->writeBusy ? device->writeBusy : &idleTxBusy_;
  rxBusy_ = device && device->readBusy ? device->readBusy : &idleRxBusy_;
}

KLErr CDataLink::GetStatus(uint32_t* flags, LinkStatusRecord* record) {
  if (txRing_.dead || !tx_) {
    *flags = kLinkStatusFailed;
  } else {
    *flags = kLinkStatusOpen;
    // Reported only when the next two slots are both free, so one more message can be queued after
    // the next without waiting. With a window of 1 both tests look at the same slot.
    if (TxSlot(txRing_.next).state == kTxFree && TxSlot((txRing_.next + 1) % txRing_.modulus).state == kTxFree) {
      *flags |= kLinkStatusTxFree;
    }
  }
  // Shares its timer with Idle, so whichever runs first after it expires makes the poll.
  if (statusTimer_.Expired()) {
    statusTimer_.Start(kQVPStatusPollTicks);
    workPending_ = 1;
    KL_TRY(DeviceStatus(flags, nullptr));
  }
  if (!record) return kNoErr;
  std::memset(record, 0, sizeof(*record));
  record->progress = 18;
  record->speed = 100;
  record->freeTxBuffers = static_cast<uint16_t>(freeTx_);
  std::memcpy(record->statistics, stats_, sizeof(stats_));
  // The error is kept back until the info texts are filled, so the caller gets them even when the
  // device status fails.
  const KLErr err = DeviceStatus(flags, record);
  (void)GetInfoText(3, record->infoText3, sizeof(record->infoText3));
  (void)GetInfoText(1, record->infoText1, sizeof(record->infoText1));
  return err;
}
