// The in-process data link: frames move from the peer's transmit ring into this link's
// receive ring.
#include "protocol/qvp_link_direct.h"

CDLDirect::CDLDirect() { maxData_ = 512; }

CDLDirect::~CDLDirect() = default;

void CDLDirect::AttachPeer(CDataLink* peer, uint32_t peerVersion) {
  peer_ = peer;
  nextTake_ = 0;
  nextRelease_ = 0;
  SetPeerVersion(peerVersion);
}

KLErr CDLDirect::SetupFraming() {
  // Nothing crosses a line: checks are kept for traces, the data is never scrambled.
  control_[0] = control_[1] = headerSize_ == kQVPHeaderSize2 ? kQVPSync2 : kQVPSync1;
  verifyCheck_ = headerSize_ == kQVPHeaderSize2 ? QVPCheckCRC : QVPCheckCS;
  sendCheck_ = headerSize_ == kQVPHeaderSize2 ? QVPSendCRC : QVPSendCS;
  copyOut_ = QVPCopyPlain;
  return kNoErr;
}

KLErr CDLDirect::Idle() {
  if (!peer_ || !peer_->tx_ || !rx_) return kNoErr;
  QVPTxSlot& sent = peer_->tx_[nextTake_ % peer_->txRing_.count];
  QVPRxSlot& into = rx_[nextTake_ % rxRing_.count];
  if (sent.state == kTxQueued && into.state == kRxFree) {
    into.state = kRxReceived;
    into.frame = sent.frame;
    into.length = FrameDataLength(sent.frame);
    sent.state = kTxSent;
    nextTake_ = (nextTake_ + 1) % peer_->txRing_.modulus;
  }
  QVPRxSlot& done = rx_[nextRelease_ % rxRing_.count];
  if (done.state == kRxRead) {
    peer_->tx_[nextRelease_ % peer_->txRing_.count].state = kTxFree;
    done.state = kRxFree;
    done.frame = nullptr;
    ++peer_->freeTx_;
    nextRelease_ = (nextRelease_ + 1) % rxRing_.modulus;
  }
  return kNoErr;
}
