// The UDP datagram link: connection type 19.
//
// Every frame of the windowed data link travels as one datagram; the data link's
// acknowledgements and retransmissions repair lost ones. The server assigns the client a
// session number in its reply to the link parameters; both ends then use it as the frame
// sync pair, so a server can tell its sessions apart on one port. CSessUDP is the data
// link (one non-blocking socket and a pool of 13 datagram buffers: 12 to receive, one to
// send); CUDPConnector runs the parameter exchange.
//
// The server answers every datagram client from its one agent port: the agent link owns the
// socket and offers it for sharing (ShareSocket); each session link made with TCPSOCKET set to
// that socket joins it instead of taking it over. A datagram read from a shared socket goes to
// the session whose number its sync pair carries and whose peer sent it, else to the agent
// link; it is moved into that link's own buffers, so every link still reads its own frames.
// The socket closes with the agent link; sessions still joined then have no socket.
//
// Safety: the client adopts the address of an answer only from a reply that checks (good
// check, message 51) and comes from the address the request went to (the port may differ);
// once the link is up, datagrams from any other address, datagrams shorter than their own
// header says and datagrams over 576 bytes are dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/winsock.h"
#include "protocol/qvp_connector.h"
#include "protocol/qvp_datagram_connector.h"
#include "protocol/qvp_datagram_link.h"
#include "protocol/qvp_datalink.h"
#include "protocol/qvp_settings.h"

inline constexpr size_t kUdpReceiveBuffers = kDatagramReceiveBuffers;
inline constexpr size_t kUdpDatagramMax = 576;

struct UdpBuffer {
  uint32_t index = 0;
  int16_t state = -1;            // -1 free, 0 being filled, else datagram length + 26
  uint8_t address[20] = {};      // socket address of the source or destination, then 4 bytes
  int32_t mark = -1;             // set to -1 on receipt
  uint8_t frame[kUdpDatagramMax] = {};
};

class CSessUDP : public CDatagramLink<UdpBuffer, 26> {
 public:
  using Address = sockaddr_in;

  // A console line when the library is missing.
  CSessUDP();
  // A session link leaves its shared socket open; the agent link ends the sharing.
  ~CSessUDP() override;

  // Offers this answering link's socket to the session links made on it (see above).
  void ShareSocket();
  bool sharesSocket() const { return ownsShare_; }
  bool joinedShare() const { return joined_; }

  // Sends one datagram to the peer. Always 0: a lost datagram is repaired by the resend.
  KLErr SendFrame(const uint8_t* frame, uint32_t length) override;
  // One datagram, or *frame null when none waits (or it was dropped). Always 0.
  KLErr GetFrame(uint8_t** frame) override;
  KLErr FillConnectBlock(uint8_t* request) override;
  void GetFrameAddress(const uint8_t* frame, NetAddressRecord* address) override;
  void GetDescription(int32_t selector, char* text, uint32_t size) override;
  void SetPeerAddress(const NetAddressRecord* address) override;
  // 0 local address, 1 with its port, 2 peer address, 3 with its port; 1017 others, 1019
  // when the text does not fit.
  KLErr GetInfoText(int32_t selector, char* text, uint32_t size) override;
  // 1075 without WinSock or a socket; 1072 client without SERVER or SESSION; 1002.
  KLErr ReadSettings(const LinkParamBlock* params, int32_t answer) override;

  void ReleaseBuffer(uint32_t index) { FreeBuffer(index); }
  // The exchange's reply: the peer becomes its source when that is the address the request
  // went to (any port).
  bool AdoptReplySource(const sockaddr_in& source);
  // The source of a held frame; false when `frame` is not one of the link's buffers.
  bool FrameSource(const uint8_t* frame, sockaddr_in* source);
  void TraceSource(const sockaddr_in&) {}
  void TraceAllocated(const uint8_t* record);

  const UdpLinkSettings& udpSettings() const { return settings_; }
  uint16_t localPort();

 private:
  // "a.b.c.d" or "a.b.c.d:port" of a socket address; false when it does not fit.
  bool AddressText(const sockaddr_in& address, bool withPort, char* text, uint32_t size);
  // Reads the shared socket until a datagram for this link comes (null when none waits),
  // handing the others to their links.
  UdpBuffer* ReceiveShared(sockaddr_in* from, int* received);
  // The link of a shared socket that a datagram belongs to.
  CSessUDP* RouteOf(const uint8_t* frame, int received, const sockaddr_in& from);
  // Takes a datagram routed here from another link of the socket: false when every receive
  // buffer is held (it is then dropped).
  bool TakeRouted(const uint8_t* frame, int received, const sockaddr_in& from);

  uint8_t peer_[20] = {};
  SOCKET sessionSocket_ = INVALID_SOCKET;
  uint16_t session_ = 0;
  UdpLinkSettings settings_;
  bool ownsShare_ = false;  // the agent link: the socket is shared from here
  bool joined_ = false;     // a session link on the agent link's socket (not owned)
  // Datagrams other links of the socket routed here, oldest first (buffer indexes).
  uint32_t routed_[kUdpReceiveBuffers] = {};
  uint32_t routedCount_ = 0;
};

class CUDPConnector : public CDatagramConnector<CSessUDP> {
 public:
  enum : uint32_t { kClosed = 0, kStartExchange = 2, kWaitReply = 3, kOpen = 18 };

  // Client without SESSION: the exchange is started; client with SESSION or answering side:
  // open at once.
  KLErr Open(int32_t type, const LinkParamBlock* params, int32_t answer) override;
  KLErr Close() override;
  KLErr GetStatus(uint32_t* flags, LinkStatusRecord* record) override;
  KLErr Idle() override;

  uint32_t state() const { return state_; }

 private:
  CSessUDP* udp() const { return datagramLink(); }
  uint32_t state_ = kClosed;
  UdpConnectorSettings settings_;
  int32_t answer_ = 0;
};
