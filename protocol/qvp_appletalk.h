// The AppleTalk datagram link: connection types 1 and 6.
//
// Every frame of the windowed data link travels as one DDP datagram of at most 540 bytes;
// the data link's acknowledgements and retransmissions repair lost ones. The client finds
// the server by its NBP name (object SERVER, type "QVServer", zone ZONE or "*"), sends its
// link parameters there and takes the server's reply, which assigns the session number
// (the frame sync pair) and may name the server's answering socket; an answering link
// registers its NBP name instead.
//
// Safety: the client takes a reply only when it checks (good check, message 51) and comes
// from the very address the lookup found; an answering socket the reply names is taken
// only on that node. Once the reply is applied, datagrams from anyone
// but the peer and datagrams shorter than their header says are dropped. NBP answers come
// from the lookup alone, never from a datagram.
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

inline constexpr size_t kAtReceiveBuffers = kDatagramReceiveBuffers;
inline constexpr size_t kAtDatagramMax = 540;
inline constexpr int32_t kAtDdpProtocol = ATPROTO_BASE + 20;
inline constexpr char kAtServerType[] = "QVServer";

// A DDP peer; network as a host value.
struct AtPeer {
  uint16_t network = 0;
  uint8_t node = 0;
  uint8_t socket = 0;
};

struct AtBuffer {
  uint32_t index = 0;
  int16_t state = -1;  // -1 free, 0 being filled, else the datagram's length
  AtPeer source;
  int32_t sessionSocket = -1;
  uint8_t frame[kAtDatagramMax] = {};
};

// The connector's keys.
struct AppleTalkConnectorSettings {
  unsigned char server[32] = {};  // SERVER
  unsigned char zone[32] = {};    // ZONE
  int16_t session = 0;            // SESSION
};
extern const SettingsKeyTable kAppleTalkConnectorKeys[];

// The AppleTalk link's own reading of a WinSock error (-1: the last one): 10035 1012,
// 10048 1045, 10050/52/53/54/57/58 1027, 10051 and 10060 1044, 10038 and the rest 1075
// (with a console line: the bad-socket line once per process, an untranslated error
// always); other nonzero results print "QV/AppleTalk: Error" when `log` is set.
int32_t AppleTalkError(int32_t error, int32_t log);

class CSessAppleTalk : public CDatagramLink<AtBuffer, 0> {
 public:
  using Address = AtPeer;

  // A console line (DLERRS) when WinSock cannot be bound.
  CSessAppleTalk();

  // Always 0: failures are counted, the resend repairs them.
  KLErr SendFrame(const uint8_t* frame, uint32_t length) override;
  // One datagram, or *frame null when none waits, it was dropped or every buffer is held.
  // Always 0.
  KLErr GetFrame(uint8_t** frame) override;
  KLErr FillConnectBlock(uint8_t* request) override;
  // Kind 0, 9 bytes: network (network order), node (16-bit), socket, session socket.
  void GetFrameAddress(const uint8_t* frame, NetAddressRecord* address) override;
  // "network.node.socket" of the socket's own address; empty without one.
  void GetDescription(int32_t selector, char* text, uint32_t size) override;
  void SetPeerAddress(const NetAddressRecord* address) override;
  // 1075 without WinSock or a socket; 1002.
  KLErr ReadSettings(const LinkParamBlock* params, int32_t answer) override;

  void ReleaseBuffer(uint32_t index) { FreeBuffer(index); }
  bool FrameSource(const uint8_t* frame, AtPeer* source);
  // True when the reply comes from the address the request went to.
  bool AdoptReplySource(const AtPeer& source);
  void TraceSource(const AtPeer& source);
  void TraceAllocated(const uint8_t* record);
  bool LocalAddress(AtPeer* local);
  static void FormatAddress(const AtPeer& a, char* text, uint32_t size);

  void SetPeer(const AtPeer& peer) { peer_ = peer; }
  const AtPeer& peer() const { return peer_; }

 protected:
  void TakeReplyAddress(const uint8_t* record) override;

 private:
  AtPeer peer_;
  SOCKET sessionSocket_ = INVALID_SOCKET;
};

class CAppleTalkConnector : public CDatagramConnector<CSessAppleTalk> {
 public:
  enum : uint32_t { kClosed = 0, kFound = 2, kWaitReply = 3, kOpen = 18 };

  CAppleTalkConnector();
  ~CAppleTalkConnector() override;
  // Answering: registers SERVER (its error is answered). Client: open at once with SESSION,
  // else the NBP lookup: 1044 when the server is not found.
  KLErr Open(int32_t type, const LinkParamBlock* params, int32_t answer) override;
  KLErr Close() override;
  KLErr GetStatus(uint32_t* flags, LinkStatusRecord* record) override;
  KLErr Idle() override;
  // 1019 for a client or with SESSION set; 1045 when the name is taken; other WinSock
  // errors mapped. Deregistering a name that is not registered answers 0.
  KLErr RegisterServer(SOCKET s, const char* name, int32_t add);

  uint32_t state() const { return state_; }
  bool registered() const { return registered_; }
  const AtPeer& server() const { return server_; }

 private:
  CSessAppleTalk* link() const { return datagramLink(); }
  // The NBP lookup of SERVER in ZONE: 0 and *found, or the WinSock error (0 when the lookup
  // ran and found nothing) with -1 as the result.
  int32_t Lookup(AtPeer* found, int32_t* error);

  uint32_t state_ = kClosed;
  AppleTalkConnectorSettings settings_;
  char serverName_[33] = {};
  char zone_[33] = {};
  int32_t answer_ = 0;
  bool registered_ = false;
  bool winsockReferenced_ = false;
  AtPeer server_;
};
