/*
 * Converts the server settings between the handheld's fixed-size block and a struct of strings,
 * checks them, and builds the texts for the transport and the login. Reading does no checking, so
 * settings have to pass CheckSetup before they go into those texts, which insert them without
 * escaping. An empty port stays empty in the struct and gets its default only where a text is made
 * from it.
 */
#include "conduits/conduitsetup.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

std::string Field(const uint8_t* block, size_t at, size_t size) {
  const auto* p = reinterpret_cast<const char*>(block + at);
  return std::string(p, strnlen(p, size));
}

void PutField(uint8_t* block, size_t at, size_t size, const std::string& text) {
  // One byte is left for the terminator, which is not written here: the block must be zeroed
  // beforehand, as WriteSetupRecord does. A 6-byte port field takes at most 5 characters.
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(block + at, text.data(), n);
}

bool Quotable(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '"' || b < 0x20 || b == 0x7F;
  });
}

bool IsPort(const std::string& text) {
  if (text.empty()) return true;  // the default
  // The length limit comes before std::stol, so the number has at most five digits and cannot
  // overflow; "65536" gets past this line and fails the range check.
  if (text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const long n = std::stol(text);
  return n >= 1 && n <= 65535;
}

bool IsHost(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == ':';
  });
}

bool Fail(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
  return false;
}

}  // namespace

ConduitSetup::~ConduitSetup() {
  // The password leaves no copy behind in freed memory.
  std::fill(password.begin(), password.end(), '\0');
}

ConduitSetup ReadSetupRecord(const uint8_t* block) {
  ConduitSetup s;
  s.server = Field(block, kSetupServer, kSetupServerSize);
  s.port = Field(block, kSetupPort, kSetupPortSize);
  s.proxyPort = Field(block, kSetupProxyPort, kSetupProxyPortSize);
  s.proxyAddress = Field(block, kSetupProxyAddress, kSetupProxyAddressSize);
  s.userId = Field(block, kSetupUserId, kSetupUserIdSize);
  s.password = Field(block, kSetupPassword, kSetupPasswordSize);
  return s;
}

void WriteSetupRecord(const ConduitSetup& setup, uint8_t* block) {
  std::memset(block, 0, kSetupRecordSize);
  PutField(block, kSetupServer, kSetupServerSize, setup.server);
  PutField(block, kSetupPort, kSetupPortSize, setup.port);
  PutField(block, kSetupProxyPort, kSetupProxyPortSize, setup.proxyPort);
  PutField(block, kSetupProxyAddress, kSetupProxyAddressSize, setup.proxyAddress);
  PutField(block, kSetupUserId, kSetupUserIdSize, setup.userId);
  PutField(block, kSetupPassword, kSetupPasswordSize, setup.password);
}

bool CheckSetup(const ConduitSetup& s, std::string* why) {
  // LoginScript puts each of these between quotes on a line ended by a carriage return; either
  // character inside a text would break that line.
  if (!Quotable(s.server) || !Quotable(s.userId) || !Quotable(s.password))
    return Fail(why, "a quote or control character in the server, user id or password");
  if (!IsPort(s.port) || !IsPort(s.proxyPort)) return Fail(why, "a port that is not a number from 1 to 65535");
  if (!IsHost(s.proxyAddress)) return Fail(why, "a proxy address that is no host name or address");
  // The limits are the field sizes less the terminator: 16 - 1 and 13 - 1.
  if (s.userId.size() > 15 || s.password.size() > 12) return Fail(why, "a user id or password too long");
  if (s.server.size() >= kSetupServerSize || s.proxyAddress.size() >= kSetupProxyAddressSize)
    return Fail(why, "a server or proxy address longer than 79 characters");
  return true;
}

std::string TransportConfigText(const ConduitSetup& s) {
  const std::string proxyPort = s.proxyPort.empty() ? "1080" : s.proxyPort;
  const std::string proxyAddress = s.proxyAddress.empty() ? "0.0.0.0" : s.proxyAddress;
  const std::string port = s.port.empty() ? "510" : s.port;
  return "PROXYPORT = " + proxyPort + " PROXYADDR = " + proxyAddress +
         " CONNTYPE = 8 QVPENCRYPT = 1 DLSEND = 0 DLERRS = 0 DLRCV = 0 MDMDBG = 0 SLDBG = 0 TCPRXBUF = 10000 "
         "TCPREMPORT = " +
         port;
}

// Filling in the default gives an empty port and "510" the same account: "Host", no port and "ann"
// become "host:510", a newline and "ann". The user id keeps its case, so "Ann" is another account.
std::string AccountOf(const ConduitSetup& s) {
  std::string server = s.server;
  std::transform(server.begin(), server.end(), server.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return server + ":" + (s.port.empty() ? "510" : s.port) + "\n" + s.userId;
}

std::string LoginScript(const ConduitSetup& s) {
  return "SERVER \"" + s.server + "\"\rUSERID \"" + s.userId + "\"\rPASSWORD \"" + s.password + "\"\r";
}
