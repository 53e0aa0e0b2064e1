// The IPX datagram link: connection type 5.
//
// Every frame of the windowed data link travels as one IPX datagram of at most 576 bytes;
// the first two bytes of each frame carry the session number the server assigned (0x39
// until then). The client finds the server by name with SAP general service queries for
// server type 0x9422, sends its link parameters to the answer's address and takes the
// server's reply; a listening link registers its name with SAP instead.
//
// Safety: an SAP answer counts only when it comes from the SAP socket (0x0452), says it is
// a general service response and its entry is of type 0x9422; the client takes the source
// of a reply as its peer only when the reply checks (good check, message 51) and comes from
// the node of the server it looked up (any socket). Once the reply is applied, datagrams
// from anyone but the peer, datagrams shorter than their header says and datagrams over 576
// bytes are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/win32/winsock.h"
#include "protocol/qvp_connector.h"
#include "protocol/qvp_datagram_connector.h"
#include "protocol/qvp_datagram_link.h"
#include "protocol/qvp_datalink.h"
#include "protocol/qvp_settings.h"

inline constexpr size_t kIpxReceiveBuffers = kDatagramReceiveBuffers;
inline constexpr size_t kIpxDatagramMax = 576;
inline constexpr uint16_t kIpxFirstSession = 0x39;
inline constexpr uint16_t kIpxSapSocket = 0x0452;
inline constexpr uint16_t kIpxServerType = 0x9422;
inline constexpr uint32_t kIpxQueries = 14;
inline constexpr uint32_t kIpxQueryInterval = 200;  // ticks

// SAP answer: a 2-byte response type, then 64-byte entries.
inline constexpr size_t kSapEntrySize = 64;
inline constexpr size_t kSapOffType = 0;
inline constexpr size_t kSapOffName = 2;
inline constexpr size_t kSapNameSize = 48;
inline constexpr size_t kSapOffNetwork = 50;
inline constexpr size_t kSapOffNode = 54;
inline constexpr size_t kSapOffSocket = 60;
inline constexpr size_t kSapOffHops = 62;
inline constexpr uint16_t kSapGeneralResponse = 2;
static_assert(kSapOffHops + 2 == kSapEntrySize && kSapOffName + kSapNameSize == kSapOffNetwork);

// An IPX peer: network and node as on the wire, socket in host order.
struct IpxPeer {
  uint8_t network[4] = {};
  uint8_t node[6] = {};
  uint16_t socket = 0;
};

struct IpxBuffer {
  uint32_t index = 0;
  int16_t state = -1;  // -1 free, 0 being filled, else 22 + the datagram's length
  IpxPeer source;
  int32_t replySocket = -1;
  uint8_t frame[kIpxDatagramMax] = {};
};

class CSessIPX : public CDatagramLink<IpxBuffer, 22> {  // 22: the buffer overhead counted in state
 public:
  using Address = IpxPeer;

  // Sends one datagram to the peer. Always 0: failures are counted, the resend repairs them.
  KLErr SendFrame(const uint8_t* frame, uint32_t length) override;
  // One datagram, or *frame null when none waits, it was dropped or every buffer is held
  // (then 1012 is recorded in the receive errors). Always 0.
  KLErr GetFrame(uint8_t** frame) override;
  KLErr FillConnectBlock(uint8_t* request) override;
  // Type 1, length 16, then network, node, socket (high byte first) and reply socket.
  void GetFrameAddress(const uint8_t* frame, NetAddressRecord* address) override;
  // "NNNNNNNN.nn-nn-nn-nn-nn-nn.SSSS" of the socket's own address; empty when closed.
  void GetDescription(int32_t selector, char* text, uint32_t size) override;
  // Takes the peer and session of a record GetFrameAddress filled (listening side).
  void SetPeerAddress(const NetAddressRecord* address) override;
  // 1074 without WinSock; 1075 when the socket cannot be made; 1002.
  KLErr ReadSettings(const LinkParamBlock* params, int32_t answer) override;

  void PostReceive(uint32_t index) { FreeBuffer(index); }

  // The text of an IPX address as the link shows it.
  static void FormatAddress(const IpxPeer& address, char* text, uint32_t size);
  // The source of a held frame; false when `frame` is not one of the link's buffers.
  bool FrameSource(const uint8_t* frame, IpxPeer* source);
  // The last step of a client's exchange: the reply's source becomes the peer when it is
  // the node the request went to.
  bool AdoptReplySource(const IpxPeer& source);
  void TraceSource(const IpxPeer& source);
  void TraceAllocated(const uint8_t* record);
  void SetPeer(const IpxPeer& peer) { peer_ = peer; }
  const IpxPeer& peer() const { return peer_; }
  // The session number (the sync pair, low byte first).
  void SetSession(uint16_t session);
  uint16_t session() const { return static_cast<uint16_t>(sync_[0] | sync_[1] << 8); }
  bool LocalAddress(IpxPeer* local);

 private:
  IpxPeer peer_;
  SOCKET replySocket_ = INVALID_SOCKET;
};

class CIPXConnector : public CDatagramConnector<CSessIPX> {
 public:
  enum : uint32_t { kClosed = 0, kLookup = 2, kWaitReply = 3, kOpen = 18 };

  CIPXConnector();
  ~CIPXConnector() override;
  // Listening: registers SERVER with SAP when AGENT is set (its result is answered). Client:
  // open at once with SESSION, else the SAP lookup starts.
  KLErr Open(int32_t type, const LinkParamBlock* params, int32_t answer) override;
  KLErr Close() override;
  KLErr GetStatus(uint32_t* flags, LinkStatusRecord* record) override;
  // Stage 2: 1044 after 14 unanswered queries. Stage 3: CheckEvent's errors.
  KLErr Idle() override;
  // 1074 when SetServiceA is missing or fails, or the socket has no address.
  KLErr RegisterService(SOCKET s, const char* name, bool add);

  uint32_t stage() const { return stage_; }
  uint32_t queriesLeft() const { return queriesLeft_; }
  bool registered() const { return registered_; }

 private:
  CSessIPX* ipx() const { return datagramLink(); }
  void SendQuery();
  // Takes one datagram; true when it was a SAP answer naming SERVER.
  bool LookAtAnswers();

  uint32_t stage_ = kClosed;
  UdpConnectorSettings settings_;
  char server_[32] = {};
  uint32_t lastQuery_ = 0;
  uint32_t queriesLeft_ = 0;
  int32_t answer_ = 0;
  bool registered_ = false;
  bool winsockReferenced_ = false;
  IpxPeer found_;
};
