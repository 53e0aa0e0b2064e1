// The server settings a handheld keeps for the conduits: the 201-byte application-information
// block of its database "ZUDaridDB" (every text zero-terminated, in the handheld's code page),
// and the transport configuration text and login script made from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr char kSetupDatabaseName[] = "ZUDaridDB";
inline constexpr size_t kSetupRecordSize = 201;
inline constexpr size_t kSetupServer = 0, kSetupServerSize = 80;
inline constexpr size_t kSetupPort = 80, kSetupPortSize = 6;
inline constexpr size_t kSetupProxyPort = 86, kSetupProxyPortSize = 6;
inline constexpr size_t kSetupProxyAddress = 92, kSetupProxyAddressSize = 80;
inline constexpr size_t kSetupUserId = 172, kSetupUserIdSize = 16;
inline constexpr size_t kSetupPassword = 188, kSetupPasswordSize = 13;
static_assert(kSetupPassword + kSetupPasswordSize == kSetupRecordSize);
// The database's creator and type as the handheld's own application makes it.
inline constexpr uint32_t kSetupCreator = 0x5A554461;  // 'ZUDa'
inline constexpr uint32_t kSetupType = 0x44415441;     // 'DATA'

struct ConduitSetup {
  std::string server;
  std::string port;          // empty: "510"
  std::string proxyPort;     // empty: "1080"
  std::string proxyAddress;  // empty: "0.0.0.0"
  std::string userId;
  std::string password;
  ~ConduitSetup();
};

// Reads the block: each text up to its terminator, or to the end of its field when it has
// none (a handheld's record is not trusted to be terminated).
ConduitSetup ReadSetupRecord(const uint8_t* block);
// Writes the block (zero-filled; each text cut to its field less the terminator).
void WriteSetupRecord(const ConduitSetup& setup, uint8_t* block);

// Whether the settings can go into the configuration text and the login script as they are:
// the server, user id and password without a quote, carriage return or other control
// character (each is one quoted line of the script), the ports decimal numbers from 1 to
// 65535, the proxy address a host name or address (letters, digits, '.', '-', ':'), the user
// id at most 15 and the password at most 12 characters, the server and the proxy address at
// most 79 (each fits its field with its terminator). False with what is wrong.
bool CheckSetup(const ConduitSetup& setup, std::string* why);
// "PROXYPORT = %s PROXYADDR = %s CONNTYPE = 8 QVPENCRYPT = 1 ... TCPREMPORT = %s" with the
// defaults for empty fields.
std::string TransportConfigText(const ConduitSetup& setup);
// The account the settings log in to, as the handheld's pairings are kept for it: the server
// (its letters' case aside), the port and the user id.
std::string AccountOf(const ConduitSetup& setup);
// "SERVER \"%s\"\rUSERID \"%s\"\rPASSWORD \"%s\"\r".
std::string LoginScript(const ConduitSetup& setup);
