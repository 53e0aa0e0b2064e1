// What the datagram links (UDP, IPX, AppleTalk) share below their connectors: WinSock held
// and started for the link's life, one non-blocking socket, a pool of 13 datagram buffers
// (12 receive, the 13th sends) with a hint of the next free one, the session number as the
// frame sync pair, and the CS / CS4 checks of the datagram framing.
//
// A client link made with AGENT set (the notifier's) is an agent client: it carries single
// datagrams of the agent channel (protocol/qvp_agent.h) instead of the windowed data link's
// numbered frames. A message goes out at once as one datagram, nothing is acknowledged or
// resent, and what comes in is a message of its own when its checksum is good, its length
// fits and it came from the server (any other datagram is dropped).
//
// Buffer is the link's buffer record with the members index, state (-1 free, 0 being
// filled, else the datagram's length plus kOverhead) and frame (the datagram area).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/win32/winsock.h"
#include "protocol/qvp_agent.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_datalink.h"
#include "protocol/qvp_datalink_checks.h"
#include "protocol/qvp_tcp.h"
#include "protocol/qvp_tcpwake.h"
#include "runtime/klconsole.h"

inline constexpr size_t kDatagramBuffers = 13;  // 12 receive, the 13th sends
inline constexpr size_t kDatagramReceiveBuffers = 12;
inline constexpr uint32_t kDatagramMinTimeout = 200;

// A link's reading of a WinSock error (-1: the last one) with its logging switch.
typedef int32_t (*DatagramErrorMap)(int32_t error, int32_t log);

// The trace lines of a datagram link (fixed formats of the link's own); `tooLong` may be
// null.
struct DatagramLines {
  const char* noBuffers;               // every receive buffer held (printed as it is)
  const KLFormat<unsigned>* tooLong;   // a datagram over the size; null: not traced
  KLFormat<int32_t> receive;           // receive error, with %d for the code
  KLFormat<int32_t> transmit;          // transmit error, with %d for the code
};

template <class Buffer, uint32_t kOverhead>
class CDatagramLink : public CDataLink {
 public:
  // Binds WinSock and starts it (version 1.1); winsockStarted() tells whether it worked.
  CDatagramLink() {
    minTimeout_ = kDatagramMinTimeout;
    txTimeout_ = kDatagramMinTimeout;
    txBusy_ = &writeBusy_;
    LoadWinSock();
    if (!WinSock().loaded) return;
    winsockReferenced_ = true;
    startupResult_ = WinSock().WSAStartup(MAKEWORD(1, 1), &wsaData_);
  }
  ~CDatagramLink() override {
    ReleaseHeldFrames();
    pool_.reset();
    if (winsockReferenced_) {
      if (socket_ != INVALID_SOCKET) WinSock().closesocket(socket_);
      if (startupResult_ == 0) WinSock().WSACleanup();
      ReleaseWinSock();
    }
  }

  KLErr DeviceStatus(uint32_t*, LinkStatusRecord*) override { return KLErr(0); }

  // Makes the link an agent client (see above): from now on only the peer is heard.
  void SetAgentClient(bool on) {
    agentClient_ = on;
    if (!on) return;
    exchanged_ = true;
    headerSize_ = kQVPHeaderSize1;  // agent datagrams have the 7-byte header
  }
  bool agentClient() const { return agentClient_; }

  // An agent client sends the message as one datagram: 0, 1019 when it does not fit one,
  // else SendFrame's result.
  KLErr Send(int32_t code, int32_t length, void* record, LinkWaitHook waitFunction, uintptr_t waitArgument,
             int32_t eventForm, int32_t immediate) override {
    if (!agentClient_) return CDataLink::Send(code, length, record, waitFunction, waitArgument, eventForm, immediate);
    uint8_t wire[kQVPRecordSize];
    int32_t n = 0;
    if (eventForm) ComposeEvent(code, static_cast<uint8_t*>(record), wire, length, &n, packVersion_);
    else ComposeRequest(code, static_cast<uint8_t*>(record), wire, &n);
    uint8_t datagram[kAgentMaxDatagram];
    const size_t size = n > 0 ? WriteAgentDatagram(control_, static_cast<uint8_t>(code), wire, static_cast<size_t>(n), datagram) : 0;
    if (size == 0) return KLErr(kSrvErrInternal);
    return SendFrame(datagram, static_cast<uint32_t>(size));
  }
  // An agent client takes the next good datagram from the server as an event.
  KLErr GetEvent(int32_t* code, uint8_t* buffer, int32_t* eventFlag) override {
    if (!agentClient_) return CDataLink::GetEvent(code, buffer, eventFlag);
    *code = 0;
    for (size_t tries = 0; tries < kDatagramReceiveBuffers; ++tries) {
      uint8_t* frame = nullptr;
      KL_TRY(GetFrame(&frame));
      if (frame == nullptr) return KLErr(0);
      AgentDatagram d;
      const bool good = ReadAgentDatagram(frame, HeldLength(frame), &d) && (d.code & 0x7F) > kQVPCmdSync;
      if (good) {
        std::memset(buffer, 0, kQVPRecordSize);
        std::memcpy(buffer, d.data, d.length);
      } else {
        ++stats_[kLinkStatBadChecks];
      }
      ReleaseFrame(frame);
      if (!good) continue;
      ++stats_[kLinkStatReceived];
      *code = d.code & 0x7F;
      *eventFlag = 1;
      (void)DecomposeEvent(*code, buffer, d.length, buffer, peerVersion_);
      return KLErr(0);
    }
    return KLErr(0);
  }
  // An agent client has no frames in flight: nothing to do.
  KLErr Idle() override { return agentClient_ ? KLErr(0) : CDataLink::Idle(); }

  // The client takes its session number (the sync pair, as sent) from the server's reply,
  // and whatever address the link reads there (TakeReplyAddress); the transmit ring starts
  // again at 0. Once applied only the peer is heard.
  void ApplyPeerParams(uint8_t* record, int32_t apply, int32_t resetArgument, int32_t trace) override {
    if (apply && !answering_) {
      sync_[0] = record[kQVPParamSession];
      sync_[1] = record[kQVPParamSession + 1];
      TakeReplyAddress(record);
      txRing_.next = 0;
    }
    CDataLink::ApplyPeerParams(record, apply, resetArgument, trace);
    if (!apply) return;
    exchanged_ = true;
    Reset(1);
  }
  KLErr OnDamagedFrame() override { return kNoErr; }

  // The sync pair is the session number; 8-byte headers check with CS4 (scrambled when
  // scrambling is on), 7-byte headers with CS.
  KLErr SetupFraming() override {
    control_[0] = sync_[0];
    control_[1] = sync_[1];
    maxData_ = packetSize_;
    if (headerSize_ == kQVPHeaderSize2) {
      verifyCheck_ = QVPCheckCS4;
      sendCheck_ = scrambling_ ? QVPSendCS4Scrambled : QVPSendCS4;
      copyOut_ = scrambling_ ? QVPCopyUnscrambled : QVPCopyPlain;
    } else {
      verifyCheck_ = QVPCheckCS;
      sendCheck_ = QVPSendCS;
      copyOut_ = QVPCopyPlain;
    }
    return KLErr(0);
  }
  void StartExchange() override {
    headerSize_ = kQVPHeaderSize1;
    (void)SetupFraming();
  }

  void ReleaseFrame(uint8_t* frame) override {
    if (Buffer* buffer = BufferOf(frame)) FreeBuffer(buffer->index);
  }
  void FreeBuffer(uint32_t index) {
    if (!pool_ || index >= kDatagramBuffers) return;
    pool_[index].state = -1;
    if (index < kDatagramReceiveBuffers) freeHint_ = static_cast<int32_t>(index);
  }
  // Bytes of a held frame; 0 when `frame` is not one of the link's buffers.
  uint32_t HeldLength(const uint8_t* frame) {
    Buffer* buffer = BufferOf(frame);
    if (!buffer || buffer->state < static_cast<int16_t>(kOverhead)) return 0;
    return static_cast<uint32_t>(buffer->state) - kOverhead;
  }
  // Bytes the socket has waiting, -1 on error.
  int32_t BytesWaiting() {
    ULONG n = 0;
    if (!WinSock().loaded || WinSock().ioctlsocket(socket_, FIONREAD, &n) == SOCKET_ERROR) return -1;
    return static_cast<int32_t>(n);
  }
  // The transmit step of the data link, for the connector while it waits for the reply.
  KLErr TransmitNow() { return TransmitStep(); }

  SOCKET socket() const { return socket_; }
  bool winsockStarted() const { return winsockReferenced_ && startupResult_ == 0; }
  uint32_t transmitErrors() const { return txErrors_; }
  int32_t lastTransmitError() const { return lastTxError_; }
  uint32_t receiveErrors() const { return readErrors_; }
  uint32_t lastReceiveError() const { return lastReadError_; }
  uint32_t dropped() const { return dropped_; }
  const uint8_t* syncPair() const { return control_; }

 protected:
  // A reply's own address fields (host form); base: none are read.
  virtual void TakeReplyAddress(const uint8_t*) {}
  // The pool, made once: 1002 without memory.
  KLErr MakePool() {
    if (!pool_) {
      pool_.reset(new (std::nothrow) Buffer[kDatagramBuffers]);
      if (!pool_) return KLErr(kSrvErrNoMemory);
      for (uint32_t i = 0; i < kDatagramBuffers; ++i) pool_[i].index = i;
      sending_ = &pool_[kDatagramBuffers - 1];
    }
    for (uint32_t i = 0; i < kDatagramReceiveBuffers; ++i) pool_[i].state = -1;
    freeHint_ = 0;
    return KLErr(0);
  }
  // A free receive buffer (the hinted one first), marked as being filled; null when every
  // one is held, which counts 1012 as a receive error.
  Buffer* TakeReceiveBuffer() {
    int32_t index = freeHint_;
    freeHint_ = -1;
    if (index < 0 || index >= static_cast<int32_t>(kDatagramReceiveBuffers) || pool_[index].state != -1) {
      index = -1;
      for (uint32_t i = 0; i < kDatagramReceiveBuffers && index < 0; ++i)
        if (pool_[i].state == -1) index = static_cast<int32_t>(i);
    }
    if (index < 0) {
      ++readErrors_;
      lastReadError_ = kSrvErrNoTransmitBuffers;
      return nullptr;
    }
    pool_[index].state = 0;
    return &pool_[index];
  }
  Buffer* BufferOf(const uint8_t* frame) {
    if (!pool_ || !frame) return nullptr;
    for (uint32_t i = 0; i < kDatagramBuffers; ++i)
      if (pool_[i].frame == frame) return &pool_[i];
    return nullptr;
  }
  // Sends one datagram on the session socket (or the link's own) to `to`. A failure is
  // mapped, traced (DLERRS) and counted; the transport wake follows a success.
  template <class Sockaddr>
  void SendDatagram(SOCKET session, const uint8_t* frame, uint32_t length, const Sockaddr& to, DatagramErrorMap map,
                    const DatagramLines& lines) {
    const SOCKET s = session != INVALID_SOCKET ? session : socket_;
    if (WinSock().sendto(s, reinterpret_cast<const char*>(frame), static_cast<int>(length), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to) == SOCKET_ERROR) {
      lastTxError_ = map(-1, traces_.errs);
      if (traces_.errs) KLConsolePrintf(lines.transmit, lastTxError_);
      ++txErrors_;
      return;
    }
    PostTransportWake();
  }

  // Receives one datagram of at most `max` bytes into a free buffer: the buffer (being
  // filled, *received bytes, *from its source), or null when nothing waits, every buffer is
  // held, the datagram was too long (dropped) or receiving failed (mapped and counted).
  template <class Sockaddr>
  Buffer* ReceiveDatagram(size_t max, Sockaddr* from, int* received, DatagramErrorMap map, const DatagramLines& lines) {
    auto& ws = WinSock();
    if (!pool_ || !ws.loaded || socket_ == INVALID_SOCKET) return nullptr;
    Buffer* buffer = TakeReceiveBuffer();
    if (!buffer) {
      if (traces_.errs) KLConsolePrintf("%s", lines.noBuffers);
      return nullptr;
    }
    int fromLength = sizeof *from;
    *received = ws.recvfrom(socket_, reinterpret_cast<char*>(buffer->frame), static_cast<int>(max), 0,
                            reinterpret_cast<sockaddr*>(from), &fromLength);
    if (*received != SOCKET_ERROR) return buffer;
    FreeBuffer(buffer->index);
    const int error = ws.WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return nullptr;
    if (error == WSAEMSGSIZE) {
      ++dropped_;
      if (traces_.errs && lines.tooLong) KLConsolePrintf(*lines.tooLong, static_cast<unsigned>(max));
      return nullptr;
    }
    lastReadError_ = static_cast<uint32_t>(map(error, traces_.errs));
    if (traces_.errs) KLConsolePrintf(lines.receive, static_cast<int32_t>(lastReadError_));
    ++readErrors_;
    return nullptr;
  }
  // A datagram that is not a frame of this link goes back to the pool, counted as dropped.
  void Drop(Buffer* buffer) {
    ++dropped_;
    FreeBuffer(buffer->index);
  }

  // Once the client's exchange is done only whole frames count: shorter than the header or
  // than the length it gives is foreign.
  bool ShortFrame(const uint8_t* frame, int received) const {
    return received < static_cast<int>(headerSize_) ||
           static_cast<uint32_t>(received) < headerSize_ + FrameDataLength(frame);
  }

  SOCKET socket_ = INVALID_SOCKET;
  uint8_t sync_[2] = {};  // the session number as the server sent it
  uint32_t txErrors_ = 0;
  int32_t lastTxError_ = 0;
  WSADATA wsaData_ = {};
  int32_t startupResult_ = -1;
  bool winsockReferenced_ = false;
  Buffer* sending_ = nullptr;
  std::unique_ptr<Buffer[]> pool_;
  int32_t freeHint_ = -1;
  uint16_t writeBusy_ = 0;
  bool answering_ = false;
  bool exchanged_ = false;  // client: the reply was applied; only the peer is heard now
  uint32_t dropped_ = 0;
  bool agentClient_ = false;
};
