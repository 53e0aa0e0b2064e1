// Stream framing: each frame written once, freed when the device has written it; the
// receiver takes only the exact next sequence and treats anything else as a violation.
#include "protocol/qvp_framing_stream.h"

#include <cstring>

#include "runtime/klconsole.h"

CDLStrm::CDLStrm() { packetTimeout_ = kQVPPacketTimeoutStream; }

CDLStrm::~CDLStrm() = default;

void CDLStrm::Reset(int32_t full) {
  CDataLink::Reset(full);
  if (full) {
    nextTxSend_ = 0;
    nextRxExpected_ = 0;
    nextRxRelease_ = 0;
    nextTxComplete_ = 0;
  }
}

KLErr CDLStrm::DeviceStatus(uint32_t* flags, LinkStatusRecord* record) {
  const KLErr err = CDLSerial::DeviceStatus(flags, record);
  if (record) record->statisticsValid = 0;
  return err;
}

KLErr CDLStrm::SetupFraming() {
  (void)CDLSerial::SetupFraming();
  verifyCheck_ = QVPCheckCS4;
  // Frames with 7-byte headers are never scrambled (the receiver copies them plain).
  sendCheck_ = scrambling_ && headerSize_ == kQVPHeaderSize2 ? QVPSendCS4Scrambled : QVPSendCS4;
  return kNoErr;
}

KLErr CDLStrm::Idle() {
  KL_TRY(TransmitStepStream());
  if (statusTimer_.Expired()) {
    statusTimer_.Start(kQVPStatusPollTicks);
    uint32_t flags = 0;
    KL_TRY(DeviceStatus(&flags, nullptr));
  }
  return ReceiveStepStream();
}

KLErr CDLStrm::TransmitStepStream() {
  if (!tx_) return kNoErr;
  if (*txBusy_ == 1) {
    if (device_) KL_TRY(device_->Idle());
  } else if (TxSlot(nextTxSend_).state == kTxQueued) {
    KL_TRY(WriteQueued());
  }
  // Slots whose frames the device has finished writing are free again.
  for (;;) {
    QVPTxSlot& done = TxSlot(nextTxComplete_);
    if (done.state != kTxSent) break;
    if (!done.writing) {
      if (traces_.errs) KLConsolePrintf("CDLStrm(IdleTxStrm): Bad 'Writing' flag pointer!\n");
    } else if (*done.writing == 1) {
      break;
    }
    done.state = kTxFree;
    done.writing = nullptr;
    nextTxComplete_ = (nextTxComplete_ + 1) % txRing_.modulus;
    ++freeTx_;
  }
  return kNoErr;
}

KLErr CDLStrm::WriteQueued() {
  if (!device_) return kSrvErrNotImplemented;
  // Frames queued together go to the device in one write: one system call for a burst
  // rather than one per frame. A single frame is written from its slot.
  uint32_t count = 0;
  uint32_t total = 0;
  // At most one window: past it the ring's slots come round again to frames already taken.
  for (uint32_t i = nextTxSend_; count < txRing_.count && TxSlot(i).state == kTxQueued;
       i = (i + 1) % txRing_.modulus) {
    if (traces_.send) TraceFrame("> Send:", TxSlot(i).frame, -1);
    total += TxSlot(i).frameLength;
    ++count;
  }
  const uint8_t* bytes = TxSlot(nextTxSend_).frame;
  if (count > 1) {
    gather_.resize(total);
    uint32_t at = 0;
    for (uint32_t k = 0, i = nextTxSend_; k < count; ++k, i = (i + 1) % txRing_.modulus) {
      std::memcpy(gather_.data() + at, TxSlot(i).frame, TxSlot(i).frameLength);
      at += TxSlot(i).frameLength;
    }
    bytes = gather_.data();
  }
  uint32_t length = total;
  const uint16_t* writing = nullptr;
  KL_TRY(device_->WriteAsync(bytes, &length, &writing));
  for (uint32_t k = 0; k < count; ++k) {
    QVPTxSlot& slot = TxSlot(nextTxSend_);
    slot.writing = writing;
    slot.state = kTxSent;
    nextTxSend_ = (nextTxSend_ + 1) % txRing_.modulus;
  }
  return kNoErr;
}

KLErr CDLStrm::ReceiveStepStream() {
  if (!rx_) return kNoErr;
  QVPRxSlot& read = RxSlot(nextRxRelease_);
  if (read.state == kRxRead) {
    read.state = kRxFree;
    DropRxFrame(read);
    nextRxRelease_ = (nextRxRelease_ + 1) % rxRing_.modulus;
  }
  if (RxSlot(nextRxExpected_).state != kRxFree) return kNoErr;

  uint8_t* frame = nullptr;
  KL_TRY(GetFrame(&frame));
  if (!frame) return kNoErr;

  const uint8_t sequence = frame[kQVPOffSeq];
  const uint8_t command = frame[kQVPOffCommand];
  const uint16_t received = QVPFrameGet16(frame + kQVPOffCheck);
  const uint32_t length = FrameDataLength(frame);
  KLErr result = kNoErr;
  if (command < 4) {
    KLConsolePrintf("QVP: Illegal packets in Protocol.\n");
    result = kSrvErrNullPacket;
  } else if (sequence != nextRxExpected_) {
    KLConsolePrintf("QVP: Packet out of sequence.\n");
    result = kSrvErrNullPacket;
  } else {
    if (traces_.rcv) TraceFrame("< Packet:", frame, static_cast<int32_t>(length));
    frame[kQVPOffCheck] = frame[kQVPOffCheck + 1] = 0;
    const uint16_t computed = QVPCheckCS4(frame, headerSize_ + length);
    QVPFramePut16(frame + kQVPOffCheck, received);
    if (computed == received) {
      QVPRxSlot& slot = RxSlot(sequence);
      slot.frame = frame;
      slot.length = length;
      slot.state = kRxReceived;
      ++stats_[kLinkStatReceived];
      nextRxExpected_ = (nextRxExpected_ + 1) % rxRing_.modulus;
      return kNoErr;
    }
    if (traces_.errs) KLConsolePrintf("Bad CRC [%d]\n", static_cast<int32_t>(sequence));
    result = kSrvErrNullPacket;
  }
  ReleaseFrame(frame);
  return result;
}
