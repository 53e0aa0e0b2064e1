// Settings texts and the key tables of the protocol stack.
//
// Every layer takes its settings from a SettingsText: a zero-terminated text of
// "KEY = value" or "KEY value" entries (runtime/klkeyword.h reads it; keys are exact and
// upper case, later entries win, a "/" token comments out the rest of its line, quoted
// values may hold blanks, tokens are cut to 255 characters). A TransportConfigString is
// such a text on one line, built in memory by the server, the notifier and the conduits.
//
// Each layer keeps its values in a settings record declared here, whose member
// initialisers are the defaults; a key table names each key, its type, the field it fills
// and the longest text stored. Texts are KLStr255-form fields (length byte, characters)
// of max + 1 bytes; numbers are host-order int16_t (type short) or int32_t (type long).
//
// The records of the transports built later (serial port, local pipe, UDP, IPX,
// AppleTalk, ISDN, TAPI) come with those transports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/klerr.h"
#include "runtime/klkeyword.h"

// ---- Reading ----

// Sets `out` (a KLStr255 of at least maximum + 1 bytes) to the value of `key` in `text`,
// cut to `maximum` characters (at most 255); empty when the key is absent, the text is
// null or the key is longer than a key table can hold (11 characters).
void GetConnDocString(const char* key, const char* text, unsigned char* out, int32_t maximum);

// Reads `table` from `first` and then `second` (the first two texts of a LinkParamBlock)
// into `record`; a null text is skipped. Keys neither text sets keep their values, and the
// second text's values win. Returns 0.
KLErr GetLinkParam(const char* first, const char* second, const SettingsKeyTable* table, void* record);

// ---- Records and key tables ----

// The client's settings document (read and written by the client application).
struct ClientSettingsRecord {
  unsigned char userid[16] = {};
  unsigned char password[13] = {};
  unsigned char connvia[128] = {};
  unsigned char script[128] = {};
  unsigned char script2[128] = {};
  unsigned char server[128] = {};
  unsigned char zone[128] = {};
  unsigned char phone[128] = {};
  unsigned char urlpath[128] = {};
  int16_t conntype = 0;
  int16_t retries = 0;
  int16_t retrydelay = 0;
  int16_t guest = 0;
  int16_t autologin = 0;
  int16_t guidebug = 0;  // a field of its own: it never overwrites the password
};
extern const SettingsKeyTable kClientSettingsKeys[];

// Writes the client's settings document text: GUEST, AUTOLOGIN, RETRYDELAY, RETRIES, then
// USERID, PASSWORD, URLPATH, SERVER, ZONE, PHONE and CONNVIA as quoted texts, each entry
// ended by CR. A text is quoted with double quotes, or with single quotes when it holds a
// double quote (the reader takes both). Returns 0 and the text in *out, or 1204 when a
// value holds both quote characters or a control character (it could not be read back as
// written, or could end its entry and start another); *out is then empty.
KLErr WriteClientSettings(const ClientSettingsRecord& record, std::string* out);

// Appends one text entry `KEY = "value"` ended by CR to *text, quoted as WriteClientSettings
// quotes. 1204 (nothing appended) when the value holds both quote characters or a control
// character.
KLErr AppendSettingsText(std::string* text, const char* key, std::string_view value);
// Appends one number entry `KEY = n` ended by CR.
void AppendSettingsNumber(std::string* text, const char* key, int32_t value);

// The description of a modem file (".MDM"), as the client's modem list shows it.
struct ModemFileInfo {
  int32_t mbaud = 0;
  int32_t mhwhsbaud = 0;
  int16_t mautospeed = 0;
  unsigned char mname[256] = {};
  unsigned char mcomments[256] = {};
};
extern const SettingsKeyTable kModemFileInfoKeys[];

// The data link's five settings (QVPWINSZ, QVPPKTSZ, QVP2, QVPLKPSZ, QVPENCRYPT). The
// window and packet size are taken as read; the data link applies its own range rules.
struct DataLinkSettings {
  int16_t window = 8;          // QVPWINSZ: 2, 4, 8 or 16
  int16_t packet_size = 512;   // QVPPKTSZ: data bytes per frame
  int16_t protocol2 = 1;       // QVP2: nonzero 8-byte headers, 0 7-byte headers
  int16_t link_packet_size = 0;  // QVPLKPSZ: preferred packet size of the serial framing
  int16_t scramble = 1;        // QVPENCRYPT: nonzero asks for scrambled data
};
extern const SettingsKeyTable kDataLinkKeys[];

// The data link's trace switches, in the order the data link keeps them.
struct DataLinkTraceSettings {
  int16_t rcv = 0;   // DLRCV: received frames
  int16_t errs = 0;  // DLERRS: errors and timing
  int16_t send = 0;  // DLSEND: sent frames
};
extern const SettingsKeyTable kDataLinkTraceKeys[];

// The serial framing: carrier watch and the eight lines that end the link when they
// arrive (each up to 11 characters, with the framing's own match position).
inline constexpr int32_t kSerialLineCount = 8;
inline constexpr int32_t kSerialLineMax = 11;
struct SerialLineMatch {
  unsigned char text[kSerialLineMax + 1] = {};
  uint32_t position = 1;  // 1 = at the first character
};
struct SerialFramingSettings {
  int16_t cd = 0;  // CD: nonzero ends the link after a lasting carrier loss
  SerialLineMatch lines[kSerialLineCount];  // L1 .. L8
};
extern const SettingsKeyTable kSerialFramingKeys[];

// Connector debug switches: SLDBG for every connector, MDMDBG for the script connector.
struct ConnectorDebugSettings {
  int16_t sldbg = 0;
  int16_t mdmdbg = 0;
};
extern const SettingsKeyTable kConnectorDebugKeys[];  // SLDBG
extern const SettingsKeyTable kModemDebugKeys[];      // MDMDBG

// The script connector's record: its own keys (table kScriptConnectorKeys, from the
// settings texts) and the modem commands (table kModemCommandKeys, from the modem file,
// read with the unescape flag). MGTO, MLTO and MSTO are in both tables and fill the same
// fields.
inline constexpr int32_t kModemCommandCount = 13;
inline constexpr int32_t kModemCommandMax = 61;
enum ModemCommand : int32_t {
  kMdmAtt = 0,  // attention
  kMdmReset,
  kMdmInit,
  kMdmDial,   // a format with one %s for the dial prefix and number
  kMdmTone,   // dial prefixes
  kMdmPulse,
  kMdmHup,
  kMdmAns,
  kMdmOpt,    // a format with one %s for the option strings
  kMdmHwhs,   // option strings
  kMdmDtr,
  kMdmSpkr,
  kMdmCd,
};
struct ScriptConnectorSettings {
  unsigned char phone[132] = {};  // PHONE: number to dial
  int16_t orig = 1;       // ORIG: 1 originate (dial), 0 answer
  int16_t dtrhangup = 0;  // DTRHANGUP
  int16_t autospeed = 1;  // AUTOSPEED
  int16_t cdspeed = 0;    // CDSPEED
  int16_t cd = 0;         // CD
  int16_t modem = 1;      // MODEM: 0 none, 1 the modem file, above 1 string list MODEM
  int16_t conndelay = 0;  // CONNDELAY: ticks
  int16_t spkr = 0;       // SPKR
  int16_t tone = 1;       // TONE: 1 tone, 0 pulse
  int16_t mgto = 66;      // MGTO: guard delay before the attention string, ticks
  int16_t mlto = 3600;    // MLTO: wait for the connection after dialling, ticks
  int16_t msto = 120;     // MSTO: wait for a modem response, ticks
  unsigned char commands[kModemCommandCount][kModemCommandMax + 1] = {};  // by ModemCommand
  int16_t mdelay = 0;                     // MDELAY: ticks before the first step
  unsigned char stdser[2] = {1, '1'};     // STDSER: empty means the line has no modem
};
extern const SettingsKeyTable kScriptConnectorKeys[];
extern const SettingsKeyTable kModemCommandKeys[];

// The TCP device. The resolved server address sits between TCPREMPORT and TCPTXWIN; no
// key fills it.
struct TcpDeviceSettings {
  int16_t locport = 0;        // TCPLOCPORT: local port to listen on
  int16_t remport = 510;      // TCPREMPORT: server port
  uint32_t server_address = 0;  // resolved IPv4 address, network order
  int16_t txwin = 8;          // TCPTXWIN: kept; the device makes no use of it
  int32_t rxbuf = 30000;      // TCPRXBUF: socket receive buffer, bytes
  int16_t listen = 0;         // TCPLISTEN: nonzero waits for an incoming connection
  unsigned char server[101] = {};  // SERVER: dotted IPv4 address or host name
  int32_t socket = -1;        // TCPSOCKET: a connected socket to take over
  int32_t proxyport = 0;      // PROXYPORT: SOCKS proxy port (low 16 bits used)
  unsigned char proxyaddr[101] = {};  // PROXYADDR: SOCKS proxy, dotted IPv4 only
};
extern const SettingsKeyTable kTcpDeviceKeys[];

// The local pipe's buffer reservation (LinkReadNetBufs).
struct NetBufsSettings {
  int16_t netbufs = 8;  // NETBUFS
  int16_t netq = 1;     // NETQ: local-pipe channel entries to reserve
  int16_t enet = 0;     // ENET
};
extern const SettingsKeyTable kNetBufsKeys[];

// The serial port device (key table "PORT").
struct SerialPortSettings {
  unsigned char port[20] = {};  // PORT: "COM1", "\\.\COM12", or a device path
  int32_t config = 0;           // CONFIG: speed index 0-8 or a baud rate
  int16_t hwhs = 0;             // HWHS: handshake mode 0-3
  int16_t xonxoff = 0;          // XONXOFF
  int16_t bufsize = 4860;       // BUFSIZE: driver queue sizes
};
extern const SettingsKeyTable kSerialPortKeys[];

// The local pipe device (key table "SERVER").
struct PipeDeviceSettings {
  int32_t pipeid = 0;           // PIPEID
  int16_t orig = 1;             // ORIG: 1 client side, 0 server side
  unsigned char server[32] = {};  // SERVER: the server's name, for console lines only
};
extern const SettingsKeyTable kPipeDeviceKeys[];

// The UDP datagram link. The resolved server address sits after TCPREMPORT; no key fills
// it. TCPTXWIN, TCPRXBUF, PROXYPORT and PROXYADDR are read and not used.
struct UdpLinkSettings {
  int16_t locport = 0;          // TCPLOCPORT: local port to bind when answering
  int16_t remport = 810;        // TCPREMPORT: server port
  uint32_t server_address = 0;  // network order
  int16_t txwin = 0;
  int32_t rxbuf = 0;
  int16_t agent = 0;            // AGENT
  int16_t session = 0;          // SESSION
  unsigned char server[101] = {};  // SERVER
  int32_t socket = -1;          // TCPSOCKET: a socket to take over
  int32_t proxyport = 0;
  unsigned char proxyaddr[101] = {};
};
extern const SettingsKeyTable kUdpLinkKeys[];

// The UDP connector's keys.
struct UdpConnectorSettings {
  unsigned char server[32] = {};   // SERVER
  unsigned char network[32] = {};  // NETWORK
  int16_t agent = 0;               // AGENT
  int16_t session = 0;             // SESSION
};
extern const SettingsKeyTable kUdpConnectorKeys[];
// The IPX connector reads the same four keys into the same record.
extern const SettingsKeyTable kIpxConnectorKeys[];
