/*
 * Reads the NetInfo settings, turns them into a table of TCP ports and words the console and log
 * text about ports and links. ReadNetInfo fills the settings that RegisterAll passes, port by
 * port, to Register, which grows the table and the console line together. Failure, Accepted and
 * Release then keep the counts of the entries. ConnTypeName gives the base name to which
 * DescribeSessionLink adds a line speed.
 */
#include "server/host/listeners.h"

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "protocol/qvp_lcb.h"
#include "protocol/qvp_link.h"
#include "runtime/klconsole.h"
#include "server/log/srvlog.h"
#include "server/session/session.h"
#include "runtime/klfile/klfile.h"

namespace {

constexpr uint16_t Off(size_t offset) { return static_cast<uint16_t>(offset); }
#define NETINFO_FIELD(field) Off(offsetof(NetInfoSettings, field))

}  // namespace

// Each row ties a keyword to its field by offset, so the parser can write straight into
// NetInfoSettings. The text limit of 8 is one less than the 9 bytes of the field.
const SettingsKeyTable kNetInfoKeys[] = {
    {"IPX", kKLKeyShort, NETINFO_FIELD(ipx), 0, 0},
    {"IPXAUTO", kKLKeyShort, NETINFO_FIELD(ipxauto), 0, 0},
    {"IPXNETWORK", kKLKeyText, NETINFO_FIELD(ipxnetwork), 8, 0},
    {"IPXNET8022", kKLKeyText, NETINFO_FIELD(ipxnet8022), 8, 0},
    {"IPXNET8137", kKLKeyText, NETINFO_FIELD(ipxnet8137), 8, 0},
    {"IPXNET8023", kKLKeyText, NETINFO_FIELD(ipxnet8023), 8, 0},
    {"IPXNETSNAP", kKLKeyText, NETINFO_FIELD(ipxnetsnap), 8, 0},
    {"TCPCLUIPORT", kKLKeyShort, NETINFO_FIELD(tcpcluiport), 0, 0},
    {"TCPGUIPORT", kKLKeyShort, NETINFO_FIELD(tcpguiport), 0, 0},
    {"TCPGUIPORT2", kKLKeyShort, NETINFO_FIELD(tcpguiport2), 0, 0},
    {"TCPRGUIPORT", kKLKeyShort, NETINFO_FIELD(tcprguiport), 0, 0},
    {"TCPQVPPORT", kKLKeyShort, NETINFO_FIELD(tcpqvpport), 0, 0},
    {"TCPPOPPORT", kKLKeyShort, NETINFO_FIELD(tcppopport), 0, 0},
    {"UDPPORT", kKLKeyShort, NETINFO_FIELD(udpport), 0, 0},
    {"WORKOFFLINE", kKLKeyShort, NETINFO_FIELD(workoffline), 0, 0},
    {"APPLETALK", kKLKeyShort, NETINFO_FIELD(appletalk), 0, 0},
    {"", 0, 0, 0, 0},
};

KLErr ReadNetInfo(const std::string& path, NetInfoSettings* out) {
  *out = NetInfoSettings{};
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return 0;
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets the failure bit of the string stream only, not of the file, so it passes as
  // a file without settings.
  if (in.bad()) return kKLErrFileExists;
  const std::string s = text.str();
  // The text runs to its first NUL; bytes after it are not settings.
  (void)KLParseKeyValueLine(s.c_str(), kNetInfoKeys, out, 0, nullptr);
  return 0;
}

// Closes the line once, however many messages follow. Ports 510, 510, 810 give " 510]", then the
// duplicate's message, then a new line that starts with "    ... " and goes on with 810.
void TcpPortTable::Interrupt() {
  if (!interrupted_) line_ += "]\n";
  interrupted_ = true;
}

bool TcpPortTable::Register(uint16_t port, bool clui, bool framing) {
  if (port == 0) return false;
  if (line_.empty()) line_ = "QVP: TCP/IP Protocol Module v1.2 [Ports:";
  // The full table is tested before duplicates, so with ten entries a repeated port is reported as
  // one too many.
  if (entries_.size() >= kMaxPorts) {
    Interrupt();
    LogErrorPrintf(0, 0, 0, "QV/TCP: Max TCP port handlers exceeded.");
    return false;
  }
  for (const TcpPortEntry& e : entries_) {
    if (e.port == port) {
      Interrupt();
      LogErrorPrintf(0, 0, 0, "QV/TCP: Port %lu used more than once (duplicate ignored).", uint32_t{port});
      return false;
    }
  }
  TcpPortEntry entry;
  entry.port = port;
  entry.clui = clui;
  entry.framing = framing;
  entries_.push_back(entry);
  if (interrupted_) line_ += "    ... ";
  line_ += " " + std::to_string(port);
  // The line is open again, so the next message or the end of RegisterAll must close it.
  interrupted_ = false;
  if (port == 510) standard_ = true;
  return true;
}

// The order of the calls decides which of two equal ports is kept: the own port goes first, so a
// NetInfo port equal to it is the duplicate. A port of 0 is passed over in silence.
void TcpPortTable::RegisterAll(const NetInfoSettings& info, uint16_t ownPort) {
  line_ = "QVP: TCP/IP Protocol Module v1.2 [Ports:";
  // TCPCLUIPORT is read but listened on by the console's command-line terminal, not here.
  own_ = entries_.size();
  // Register refuses 0, so the entry that takes a free port is added directly. It does not show in
  // the console line.
  if (ownPort == 0) {
    entries_.push_back(TcpPortEntry{});
  } else {
    (void)Register(ownPort, false, false);
  }
  (void)Register(static_cast<uint16_t>(info.tcpguiport2), false, false);
  (void)Register(static_cast<uint16_t>(info.tcpqvpport), false, true);
  (void)Register(static_cast<uint16_t>(info.tcprguiport), false, false);
  if (!interrupted_) line_ += "]\n";
  interrupted_ = true;
  if (!entries_.empty() && !standard_) LogMessage("QV/TCP: Warning: Standard QVP/TCP port 510 is not in use.");
}

// Failures 1 to 99 return true and only the first is logged; from the 100th on the result is
// false. The count is of an unbroken run, as Accepted sets it back to 0.
bool TcpPortTable::Failure(size_t i, int32_t error) {
  TcpPortEntry& e = entries_[i];
  if (e.failures++ == 0) LogErrorPrintf(0, 0, 0, "QV/TCP: Incoming connection dropped on port %d. (%d)", e.port, error);
  if (e.failures == kBrokenAfter) LogErrorPrintf(0, 0, 0, "QV/TCP: Port %d is broken.", e.port);
  return e.failures < kBrokenAfter;
}

void TcpPortTable::Accepted(size_t i) {
  entries_[i].failures = 0;
  ++entries_[i].accepted;
}

void TcpPortTable::Release(uint16_t port) {
  if (port == 0) return;
  for (TcpPortEntry& e : entries_) {
    // An entry listed as port 0 is found by the port it was really bound to. The first match ends
    // the search, and a count of 0 stays 0 rather than wrapping.
    if (e.port == port || (e.port == 0 && e.bound == port)) {
      if (e.accepted > 0) --e.accepted;
      return;
    }
  }
}

std::string ConnTypeName(int32_t type, uint32_t port) {
  static const char* const kNames[] = {"Pipe", "ATalk",  "CTB",   "CTBSer", "QVSerial", "IPX",       "ATS",
                                       "NBIOS", "TCP",   "TCP",   "TCP",    "Vines",    "X25",       "Int14",
                                       "NASI",  "Local", "Serial", "NamedPipe", "ISDN-CAPI", "UDP"};
  if (type < 0 || type > 19) return "??";
  std::string name = kNames[type];
  // The three TCP types share one name, so the port tells their listeners apart: type 8 with port
  // 510 gives "TCP-510".
  const bool numbered = type == 8 || type == 9 || type == 10 || type == 19;
  if (numbered && port != 0) name += "-" + std::to_string(port);
  return name;
}

std::string DescribeSessionLink(const Session& session) {
  switch (session.clientKind) {
    case 14:
      return "HTTP";
    case 15:
      return "POP3";
    case 16:
      return "IMAP";
    case 18:
      return "LDAP";
    case 19:
      return "FTP";
    case 20:
      return "JAVA";
    default:
      break;
  }
  const std::string name = ConnTypeName(session.connType, session.listenPort);
  if (session.pooled || session.connType == kConnTAPI || session.connType == kConnISDN || session.link == nullptr)
    return name;
  uint32_t flags = 0;
  LinkStatusRecord status{};
  // A speed of 100 is shown as no speed at all, like a status that cannot be read.
  if (!LinkGetStatus(session.link, &flags, &status).ok() || status.speed == 100) return name;
  // The status value is an index into this list, which is not in ascending order: 7 gives "14400"
  // and 6 gives "38400".
  static const char* const kSpeeds[] = {"300", "1200", "2400", "4800", "9600", "19200", "38400", "14400", "57600"};
  if (status.speed < 0 || status.speed > 8) return name;
  return name + " @" + kSpeeds[status.speed];
}
