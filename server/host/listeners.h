// What deskserver listens on besides its sessions: the NetInfo settings file, the table of
// TCP port handlers (at most ten ports, each with its failure and accepted counts), the
// names of connection types, and the description of a session's transport.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/klkeyword.h"

struct Session;

// The file "NetInfo" in the server's folder; a missing file leaves the defaults.
struct NetInfoSettings {
  int16_t ipx = 1;
  int16_t ipxauto = 1;
  unsigned char ipxnetwork[9] = {};
  unsigned char ipxnet8022[9] = {};
  unsigned char ipxnet8137[9] = {};
  unsigned char ipxnet8023[9] = {};
  unsigned char ipxnetsnap[9] = {};
  int16_t tcpcluiport = 0;  // accepted; the console's terminal has its own port setting
  int16_t tcpguiport = 510;
  int16_t tcpguiport2 = 0;
  int16_t tcprguiport = 0;
  int16_t tcpqvpport = 0;   // serial-style framing (connection type 9)
  int16_t tcppopport = 0;   // accepted, no listener
  int16_t udpport = 810;
  int16_t workoffline = 0;
  int16_t appletalk = 1;
};
extern const SettingsKeyTable kNetInfoKeys[];
// Reads `path` into *out after setting the defaults. 0; the file layer's code when the file
// exists but cannot be read (the defaults stay). A missing file is 0.
KLErr ReadNetInfo(const std::string& path, NetInfoSettings* out);

// One TCP port handler.
struct TcpPortEntry {
  uint16_t port = 0;
  bool clui = false;       // connections are command-line sessions
  bool framing = false;    // serial-style framing (connection type 9)
  uint32_t failures = 0;   // consecutive
  uint32_t accepted = 0;   // sessions holding a connection taken on this port
  uintptr_t socket = ~static_cast<uintptr_t>(0);  // the listening socket; none while broken
  uint16_t bound = 0;      // the port actually bound (port 0 takes a free one)
};

class TcpPortTable {
 public:
  static constexpr size_t kMaxPorts = 10;
  static constexpr uint32_t kBrokenAfter = 100;

  // Appends a port unless it is 0, already listed ("QV/TCP: Port %lu used more than once
  // (duplicate ignored).") or the table is full ("QV/TCP: Max TCP port handlers exceeded.").
  // The start-up console line ("QVP: TCP/IP Protocol Module v1.2 [Ports: 510 ...]") grows
  // in consoleLine(). True when appended.
  bool Register(uint16_t port, bool clui, bool framing);
  // The ports of NetInfo in their order: GUI, GUI2, QVP, RGUI, with `ownPort` (the server's
  // port option) in TCPGUIPORT's place; an own port of 0 is listed to take a free port. The
  // command-line port is the console terminal's (TCPCLUIPORT of the INI file). Ends the
  // console line and logs the warning about port 510 when it is not listed.
  void RegisterAll(const NetInfoSettings& info, uint16_t ownPort);
  // The entry of the server's own port.
  size_t ownIndex() const { return own_; }

  // A failure on entry `i` with `error`: the first of a run is logged ("QV/TCP: Incoming
  // connection dropped on port %d. (%d)"); the 100th marks the port broken ("QV/TCP: Port %d
  // is broken."). True when the port may listen again.
  bool Failure(size_t i, int32_t error);
  void Accepted(size_t i);
  // A session that took a connection on `port` has ended: that entry's count goes down.
  void Release(uint16_t port);

  std::vector<TcpPortEntry>& entries() { return entries_; }
  const std::string& consoleLine() const { return line_; }
  bool standardPort() const { return standard_; }

 private:
  // Ends the console line of ports before a message is logged.
  void Interrupt();
  std::vector<TcpPortEntry> entries_;
  std::string line_;
  bool interrupted_ = false;
  bool standard_ = false;
  size_t own_ = 0;
};

// The name of a connection type ("TCP", "Local", "UDP-810", ...; "??" for an unknown one):
// the TCP and UDP types carry the port when it is not 0.
std::string ConnTypeName(int32_t type, uint32_t port);
// The session's transport: the service name of its client kind (14 HTTP, 15 POP3, 16 IMAP,
// 18 LDAP, 19 FTP, 20 JAVA) or its connection type's name, followed by " @<speed>" for
// links that report a line speed.
std::string DescribeSessionLink(const Session& session);
