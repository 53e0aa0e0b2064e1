// The TCP device and the WinSock binding.
//
// CSerWTCP is the byte-stream device of connection types 8 (stream framing) and 9 (serial
// framing): one non-blocking WinSock stream socket behind the device interface of
// qvp_device.h. It connects out (directly or through a SOCKS 4 proxy), waits for one
// incoming connection, or takes over a socket that is already connected. Nothing blocks:
// every step is a non-blocking call or a select with a zero timeout, driven from the
// connector's and the data link's idle steps. A read completes only when all its bytes
// are there; bytes come from the socket through a read-ahead buffer, one recv per batch.
//
// WinSock 1.1 ("WSOCK32.DLL") and WinInet ("WININET.DLL") are bound at run time and
// shared by the TCP device, the UDP link and the IPX link: LoadWinSock takes a reference
// (loading the library on first use), ReleaseWinSock drops it; callers test the loaded flag
// of WinSock() before using a function.
//
// This header brings the WinSock declarations (platform/win32/winsock.h): never include
// it together with the host's socket headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32/winsock.h"
#include "protocol/qvp_device.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_settings.h"

// ---- The WinSock binding --------------------------------------------------------------

struct WinSockBinding {
  int32_t references = 0;
  bool loaded = false;
  HMODULE module = nullptr;
  // The 27 functions, in binding order.
  LPFN_ACCEPT accept = nullptr;
  LPFN_BIND bind = nullptr;
  LPFN_CLOSESOCKET closesocket = nullptr;
  LPFN_CONNECT connect = nullptr;
  LPFN_GETHOSTBYADDR gethostbyaddr = nullptr;
  LPFN_GETHOSTBYNAME gethostbyname = nullptr;
  LPFN_GETHOSTNAME gethostname = nullptr;
  LPFN_GETPEERNAME getpeername = nullptr;
  LPFN_GETSOCKNAME getsockname = nullptr;
  LPFN_GETSOCKOPT getsockopt = nullptr;
  LPFN_INET_NTOA inet_ntoa = nullptr;
  LPFN_HTONS htons = nullptr;
  LPFN_INET_ADDR inet_addr = nullptr;
  LPFN_IOCTLSOCKET ioctlsocket = nullptr;
  LPFN_LISTEN listen = nullptr;
  LPFN_NTOHS ntohs = nullptr;
  LPFN_RECV recv = nullptr;
  LPFN_RECVFROM recvfrom = nullptr;
  LPFN_SELECT select = nullptr;
  LPFN_SEND send = nullptr;
  LPFN_SENDTO sendto = nullptr;
  LPFN_SETSOCKOPT setsockopt = nullptr;
  LPFN_SOCKET socket = nullptr;
  LPFN_WSASTARTUP WSAStartup = nullptr;
  LPFN_WSACLEANUP WSACleanup = nullptr;
  LPFN_WSAGETLASTERROR WSAGetLastError = nullptr;
  LPFN_WSAASYNCSELECT WSAAsyncSelect = nullptr;
};

struct WinInetBinding {
  int32_t references = 0;
  bool loaded = false;
  HMODULE module = nullptr;
  LPFN_INTERNETGETCONNECTEDSTATE InternetGetConnectedState = nullptr;
  LPFN_INTERNETATTEMPTCONNECT InternetAttemptConnect = nullptr;
  LPFN_INTERNETAUTODIALHANGUP InternetAutodialHangup = nullptr;
};

// The process-wide bindings (used from the program's one link thread).
WinSockBinding& WinSock();
WinInetBinding& WinInet();

// Takes a reference, loading the library and all its functions on first use; when the
// library or any function is missing the binding stays unloaded.
void LoadWinSock();
// Drops a reference; the last one frees the library and clears the loaded flag.
void ReleaseWinSock();
void LoadWinInet();
void ReleaseWinInet();

// The protocol code of a WinSock error (-1: the error of WSAGetLastError). With `log`
// nonzero the console lines of EINVAL, ENOBUFS and unexpected errors are written.
// 10035 gives 1012; 10048 1072; 10051 and 10060 1044; 10055 1002; the rest 1027.
int32_t MapWinSockError(int32_t error, int32_t log);

// Looks up a host name: 0 and the IPv4 address (network order), or 1044.
int32_t ResolveHostName(const char* name, uint32_t* address);

// A dotted address as the proxy setting is read: ".0.0.0.0." is appended, the text split at
// "." and the leading digits of the first four parts taken as the bytes, so missing parts
// count as 0 ("10.1" is 10.1.0.0). Network order. A name is not looked up.
uint32_t ParseDottedAddress(const unsigned char* text);

// The routine of the host-lookup and dial-up I/O requests (operation in the request's
// operation field): 1 host lookup (P1 the name, A1 the address out or 0); 2 connected
// state, 3 attempt to connect, 4 hang up an automatic dial-up (result in A1 as a signed
// value). Returns the request's status, 0.
struct KLIORequest;
uint32_t NetLookupRoutine(KLIORequest* request);

// ---- The TCP device ---------------------------------------------------------------------

// Gathered sends (a server that serves many links from one task loop): while on, a TCP
// device sends the first frame that WriteAsync hands it after a flush at once, and copies the
// frames that follow into its gather buffer, completing them at once;
// the buffer goes out in one send when it holds kTcpGatherLimit bytes, when the device is
// idled, written to directly or closed, and at FlushGatheredTcpSends, which the task loop
// calls at the end of each session's pass and before it rests. Off (the default), every write
// is sent at once.
void SetTcpSendGathering(bool on);
// Sends what every device has gathered (a send the socket cannot take whole keeps the rest
// as that device's pending write, sent from its idle step).
void FlushGatheredTcpSends();
inline constexpr size_t kTcpGatherLimit = 65536;

// SOCKS version 4.
inline constexpr size_t kSocksRequestSize = 9;
inline constexpr size_t kSocksReplySize = 8;
inline constexpr uint8_t kSocksGranted = 90;

// Poll kinds.
inline constexpr int32_t kTcpPollConnect = 0;
inline constexpr int32_t kTcpPollAccept = 1;
inline constexpr int32_t kTcpPollData = 2;
inline constexpr int32_t kTcpPollNothing = 3;

class CSerWTCP : public CSerDevice {
 public:
  // Loads WinSock and starts it (version 1.1).
  CSerWTCP();
  // Closes the socket (linger off), then cleans WinSock up and releases it.
  ~CSerWTCP() override;

  // Reads the keys and starts the connection: takes over TCPSOCKET, listens (TCPLISTEN),
  // or starts a non-blocking connect to SERVER (or the proxy). 0, 1075 (no WinSock or no
  // socket), 1044 (name not found, or the connect failed at once), or a mapped error.
  KLErr Open(const LinkParamBlock* params, int32_t answer) override;
  // Asks for exactly *length bytes. 1017 while a read is pending (the first one stays);
  // 1027 when the peer has closed; a mapped error.
  KLErr Read(void* buffer, uint32_t* length) override;
  // Sends what the socket takes now and keeps the rest as the pending write. 1017 while a
  // write is pending (the first one stays); a mapped error.
  KLErr Write(const void* buffer, uint32_t* length) override;
  KLErr WriteAsync(const void* buffer, uint32_t* length, const uint16_t** completion) override;
  void Cancel(int32_t read, int32_t write) override;
  // Carrier always present; the peer's close is 1027 (socket then closed). With 0x10 asked:
  // data waiting and *count the bytes; with 0x40 asked: a write pending and *count the
  // bytes still to send.
  KLErr GetStatus(uint32_t* flags, uint32_t* count) override;
  // Completes the pending read once all its bytes are there (1027, the socket closed, when
  // the peer has closed and nothing is left to read) and sends the pending write, or the
  // gathered bytes when nothing is pending.
  KLErr Idle() override;
  // Selector 0: "<peer address>:<TCPLOCPORT>"; others empty.
  void GetDescription(int32_t selector, char* text, uint32_t size) override;
  // 0 local address, 1 local address and port, 2 peer address, 3 peer address and port;
  // empty text when the socket cannot say; 1017 for other selectors.
  KLErr GetAddressText(int32_t selector, char* text, uint32_t size) override;

  // 0 connect progress, 1 accept progress, 2 data and peer-close check, 3 nothing: 0 done,
  // 1 in progress, -1 connect progress asked of a finished connection, or an error code
  // (1017 for another kind).
  int32_t Poll(int32_t kind);
  // Closes the socket if any; unless leaveLinger, with SO_DONTLINGER set to 0 first.
  void CloseSocket(int32_t leaveLinger);

  // Dial-up state through WinInet: 0 not connected, 1 LAN, 2 modem, 3 proxy, -1 unknown.
  static int32_t GetAutodialState();
  // 1 when WinInet's attempt to connect succeeded, else 0.
  static int32_t AttemptAutodial();
  // WinInet's result of hanging up an automatic dial-up; 0 without WinInet.
  static int32_t HangUpAutodial();

  SOCKET socket() const { return socket_; }
  SOCKET handedOver() const { return handedOver_; }
  const TcpDeviceSettings& settings() const { return settings_; }
  bool proxyInUse() const { return proxy_ != 0; }
  uint32_t proxyAddress() const { return proxyAddress_; }
  uint16_t proxyPort() const { return proxyPort_; }
  uint32_t pendingWrite() const { return writeLeft_; }
  uint32_t pendingRead() const { return readLeft_; }
  size_t gathered() const { return gather_.size(); }
  // Sends the gathered bytes unless a write is pending: 0 or a mapped error.
  KLErr Flush();

 private:
  KLErr StartRead(void* buffer, uint32_t length);
  KLErr StartWrite(const void* buffer, uint32_t length);
  // Takes the pending read's bytes once all of them are there: 0, 1027 when the peer has
  // closed (the socket then closed; 1011 while the read is the proxy's reply), or a mapped
  // error.
  KLErr ReceivePending();
  // Sends what the socket takes of the pending write: 0 or a mapped error.
  KLErr SendPending();
  // Appends to the gather buffer (the device joins the flush list).
  void Gather(const void* buffer, uint32_t length);
  void List();
  void Unlist();
  // SOCKS: the 9-byte request, then a read of the 8-byte reply.
  KLErr SendSocksRequest();
  // 1010 while the reply is being read; 0 granted; 1011 refused, or cut short by the
  // proxy closing the connection.
  KLErr CheckSocksReply();
  void SetNoLinger();
  // TCP_NODELAY on the socket (every TCP link, both ends).
  void SetNoDelay();
  // A zero-timeout select of the socket; -1 and the mapped error on failure.
  int32_t SelectSocket(bool read, bool write, bool except, bool* readable, bool* writable, bool* exception);
  // Bytes a read can take now: FIONREAD and the read-ahead. False and *error on failure.
  bool Available(uint32_t* count, int32_t* error);
  // Takes what the socket has into the read-ahead buffer (notes the peer's close): 0 or a
  // mapped error.
  KLErr FillAhead();
  uint32_t Buffered() const { return aheadEnd_ - aheadStart_; }

  TcpDeviceSettings settings_;
  SOCKET handedOver_ = INVALID_SOCKET;
  int32_t startupResult_ = 0;
  WSADATA wsaData_ = {};
  SOCKET socket_ = INVALID_SOCKET;
  sockaddr_in address_ = {};
  uint16_t writeBusy_ = 0;
  uint16_t readBusy_ = 0;
  uint16_t neverSet_ = 0;
  uint32_t readLeft_ = 0;
  uint8_t* readTo_ = nullptr;
  uint32_t writeLeft_ = 0;
  const uint8_t* writeFrom_ = nullptr;
  uint16_t connectPending_ = 0;
  uint16_t connected_ = 0;
  uint16_t proxy_ = 0;
  uint16_t socksSent_ = 0;
  uint16_t socksExamined_ = 0;
  uint32_t proxyAddress_ = 0;
  uint16_t proxyPort_ = 0;
  // Read-ahead: one recv takes what the socket has, and reads are served from it, so a
  // stream of small frames costs one call per batch rather than two per frame. A read
  // still completes only when all its bytes are there.
  static constexpr uint32_t kReadAhead = 16384;
  uint8_t aheadBuffer_[kReadAhead];
  uint32_t aheadStart_ = 0;
  uint32_t aheadEnd_ = 0;
  bool peerClosed_ = false;  // the read-ahead met the end of the stream
  // A look asks the socket unless a server task waits on it and it was found empty with no
  // input reported since (platform/activity.h): the input that woke the reader is always
  // reported first, so it is never left unread.
  uint8_t socksRequest_[kSocksRequestSize] = {};  // kept until the request is sent
  uint8_t socksReply_[kSocksReplySize] = {};
  bool winsockReferenced_ = false;
  // Gathered frames not yet handed to the socket; while flushing_ the pending write is the
  // buffer's rest, and the buffer is emptied when it has gone.
  std::vector<uint8_t> gather_;
  bool flushing_ = false;
  bool listed_ = false;      // on the flush list
  bool sentAtOnce_ = false;  // a frame went out at once since the last flush
};
