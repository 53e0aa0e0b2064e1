// The link control block: what a caller of the link interface (qvp_link.h) holds for one
// connection. It owns the data link and the connector, and its state says which of them
// the idle step drives:
//    1 connecting (the connector establishes the connection)
//    0 open (the data link carries the traffic)
//   -1 closing (the data link drains until its frames are acknowledged or 180 ticks pass)
//    2 closed (the connector was told to hang up)
#pragma once

#include <cstdint>
#include <memory>

#include "protocol/qvp_connector.h"
#include "protocol/qvp_datalink.h"
#include "protocol/qvp_device.h"
#include "protocol/qvp_link.h"
#include "runtime/kltimer.h"

inline constexpr int32_t kLCBConnecting = 1;
inline constexpr int32_t kLCBOpen = 0;
inline constexpr int32_t kLCBClosing = -1;
inline constexpr int32_t kLCBClosed = 2;
inline constexpr uint32_t kLCBTagKey = 0x5AA555AAu;
inline constexpr uint32_t kLCBFreedTag = 0xFBEEFBEEu;
inline constexpr uint32_t kLCBCloseTicks = 180;
inline constexpr uint32_t kLCBRawDataMax = 255;  // data bytes of an unsequenced frame

class LCB : public CLinkObject {
 public:
  // Registers the block as live; state 1, timer idle.
  LCB();
  // Lets the data link give back the frames it holds, destroys the data link and the
  // connector, and takes the block out of the live registry.
  ~LCB() override;

  std::unique_ptr<CConnector> connector;
  std::unique_ptr<CDataLink> dataLink;  // destroyed first: it borrows the connector's device
  uint32_t tag;                         // low 32 bits of the address XOR kLCBTagKey while live
  int32_t state = kLCBConnecting;
  CKLTimer closeTimer;
  // The five values MakeLink was given; the texts stay the caller's.
  LinkParamBlock params = {};
  // An unsequenced frame being written (LinkSendRaw): the device may still read it after
  // the call returns.
  uint8_t rawFrame[kQVPHeaderSize1 + kLCBRawDataMax] = {};
};

// Whether `lcb` is registered as live (no console line, no memory read).
bool LCBIsLive(const LCB* lcb);
