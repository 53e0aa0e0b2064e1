// Stream framing: the data link over byte streams that are already reliable and ordered
// (TCP with stream framing, the local pipe).
//
// The frames, sync bytes and receive machine are the serial framing's; the acknowledgement
// protocol is dropped. Each frame is written once and its transmit slot is free again as
// soon as the device has finished writing it; the receiver accepts only the exact next
// sequence number. A control frame, a frame out of sequence or a bad check is a protocol
// violation: the idle step answers 1004 and the caller closes the link. The check is CS4.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/qvp_framing_serial.h"

class CDLStrm : public CDLSerial {
 public:
  CDLStrm();
  ~CDLStrm() override;

  void Reset(int32_t full) override;
  KLErr DeviceStatus(uint32_t* flags, LinkStatusRecord* record) override;
  KLErr Idle() override;
  KLErr TransmitQueued() override { return TransmitStepStream(); }
  KLErr SetupFraming() override;

 protected:
  KLErr TransmitStepStream();
  // Writes every queued frame from nextTxSend_ on, in one device write.
  KLErr WriteQueued();
  KLErr ReceiveStepStream();

  uint32_t nextTxSend_ = 0;
  uint32_t nextRxExpected_ = 0;
  uint32_t nextRxRelease_ = 0;
  uint32_t nextTxComplete_ = 0;
  // Frames queued together, copied end to end for one device write; it stays untouched
  // while that write is pending.
  std::vector<uint8_t> gather_;
};
