// The in-process data link (connection type 0): frames move straight from a peer data
// link's transmit ring into this link's receive ring, without a device, acknowledgements
// or retransmissions. Two CDLDirect links attached to each other make a link pair inside
// one program.
#pragma once

#include <cstdint>

#include "protocol/qvp_datalink.h"

class CDLDirect : public CDataLink {
 public:
  CDLDirect();
  ~CDLDirect() override;

  // Takes frames from `peer`'s transmit ring from now on and sets the peer version.
  // The peer must outlive this link's use of it (detach with AttachPeer(nullptr, 0)).
  void AttachPeer(CDataLink* peer, uint32_t peerVersion);
  KLErr Idle() override;
  KLErr TransmitQueued() override { return Idle(); }
  KLErr SetupFraming() override;

 private:
  CDataLink* peer_ = nullptr;
  uint32_t nextTake_ = 0;
  uint32_t nextRelease_ = 0;
};
