// Stream framing: each frame written once, freed when the device has written it; the
// receiver takes only the exact next sequence and treats anything else as a violation.
#include "protocol/qvp_framing_stream.h"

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
  } else {
    QVPTxSlot& slot = TxSlot(nextTxSend_);
    if (slot.state == kTxQueued) {
      if (traces_.send) TraceFrame("> Send:", slot.frame, -1);
      if (!device_) return kQVPErrNotImplemented;
      uint32_t length = slot.frameLength;
      slot.writing = nullptr;
      KL_TRY(device_->WriteAsync(slot.frame, &length, &slot.writing));
      slot.state = kTxSent;
      nextTxSend_ = (nextTxSend_ + 1) % txRing_.modulus;
    }
  }
  QVPTxSlot& done = TxSlot(nextTxComplete_);
  if (done.state == kTxSent) {
    if (!done.writing) {
      if (traces_.errs) KLConsolePrintf("CDLStrm(IdleTxStrm): Bad 'Writing' flag pointer!\n");
    } else if (*done.writing == 1) {
      return kNoErr;
    }
    done.state = kTxFree;
    done.writing = nullptr;
    nextTxComplete_ = (nextTxComplete_ + 1) % txRing_.modulus;
    ++freeTx_;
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
    result = kQVPErrNullPacket;
  } else if (sequence != nextRxExpected_) {
    KLConsolePrintf("QVP: Packet out of sequence.\n");
    result = kQVPErrNullPacket;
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
    result = kQVPErrNullPacket;
  }
  ReleaseFrame(frame);
  return result;
}
