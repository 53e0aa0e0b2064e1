// The link interface: the one door through which everything above the transport opens,
// drives and closes a QVP connection.
//
// A caller asks MakeLink for a link of a connection type and from then on holds only the
// LCB pointer: LinkIdle from every idle pass, LinkGetStatus for progress, LinkSendEvent /
// LinkGetEvent for protocol messages, LinkStartClose then LinkClose to end. Every
// operation first proves that the pointer is a live LCB (LinkCheckLCB); a bad or stale
// pointer never reaches the layers below.
//
// Layering: caller -> LCB -> data link -> connector -> byte-stream device or datagram
// socket. Everything runs on the caller's thread; nothing blocks except LinkWaitTxIdle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/qvp_catalog.h"
#include "runtime/klerr.h"

class LCB;

// Connection types (the CONNTYPE key).
inline constexpr int32_t kConnInProcess = 0;
inline constexpr int32_t kConnAppleTalk = 1;
inline constexpr int32_t kConnSerial = 4;
inline constexpr int32_t kConnIPX = 5;
inline constexpr int32_t kConnAppleTalk2 = 6;
inline constexpr int32_t kConnTCPStream = 8;
inline constexpr int32_t kConnTCPSerial = 9;
inline constexpr int32_t kConnSerial13 = 13;
inline constexpr int32_t kConnSerial14 = 14;
inline constexpr int32_t kConnLocalPipe = 15;
inline constexpr int32_t kConnTAPI = 16;
inline constexpr int32_t kConnISDN = 18;
inline constexpr int32_t kConnUDP = 19;

// Flags of LinkGetStatus.
inline constexpr uint32_t kLinkStatusOpen = 0x01;
inline constexpr uint32_t kLinkStatusTxFree = 0x02;
inline constexpr uint32_t kLinkStatusCarrier = 0x04;
inline constexpr uint32_t kLinkStatusFailed = 0x08;
inline constexpr uint32_t kLinkStatusCalling = 0x20;

// The five values MakeLink gathers and hands by address to the data link's Open and the
// connector's Open. The texts stay owned by the caller and must outlive the link.
struct LinkParamBlock {
  const char* linkText;        // link settings text (SettingsText); may be null
  const char* connectionText;  // connection settings text, read second so its keys win
  const char* modemText;       // modem command text (MDMATT ...), may be null
  const char* scriptText;      // login script text, may be null
  const void* extra;           // handed to the connector unchanged, may be null
};

// Filled by LinkGetStatus for progress displays (the data link clears it first).
struct LinkStatusRecord {
  uint32_t first;                   // not written by the link layer
  int16_t progress;                 // connector's stage while connecting; 18 from the data link
  int16_t speed;                    // 100 from the data link base; serial framing: speed class
  uint16_t freeTxBuffers;
  uint16_t reserved;
  uint32_t nominalRate;             // characters per second; 0xFFFFFFFF without a rate
  uint32_t effectiveRate;           // nominal x packet-size efficiency; 0xFFFFFFFF without
  unsigned char progressText[81];   // length-prefixed, at most 80 characters
  uint32_t statistics[7];           // see kLinkStat*
  uint32_t statisticsValid;         // 1 serial framing, 0 stream framing, connectors' own
  char infoText3[81];               // data link GetInfoText(3), zero-terminated
  char infoText1[81];               // data link GetInfoText(1), zero-terminated
};

// Order of the data link's statistics.
enum LinkStatistic : int {
  kLinkStatAcks = 0,
  kLinkStatRetransmissions = 1,
  kLinkStatNacks = 2,
  kLinkStatReceived = 3,
  kLinkStatBadChecks = 4,
  kLinkStatOutOfSequence = 5,
  kLinkStatDuplicates = 6,
};

// Address of a datagram peer (UDP kind 5: the address is a socket address - family,
// port, IPv4 address, 8 zero bytes - followed by 4 bytes).
inline constexpr uint16_t kNetKindUDP = 5;
inline constexpr uint16_t kNetKindIPX = 1;
struct NetAddressRecord {
  uint16_t kind;
  uint16_t session;
  uint16_t length;  // bytes of `address` in use, at most 20
  uint8_t address[20];
  uint32_t socket;
};

// Called while a send waits for a free transmit slot (and by LinkWaitTxIdle's callers'
// own loops). A result other than 0 and 0x8000 ends the wait with that result.
typedef KLErr (*LinkWaitHook)(uintptr_t argument);

// ---- Building and driving a link ----

// Builds and starts a link of `type`: creates the LCB, its data link and connector, opens
// the data link with the five texts, attaches and opens the connector. Returns 0 and the
// LCB in *out; 1002 (no memory), 1072 (unknown type, or a transport this build has no
// device for), or the error of the data link's or connector's open, with *out unchanged
// and everything partly built destroyed.
KLErr MakeLink(LCB** out, int32_t type, const char* linkText, const char* connectionText, const char* modemText,
               const char* scriptText, const void* extra, LinkWaitHook waitHook, int32_t answer);

// 1 when `lcb` is a live link control block, else 0 after a console line
// ("QVP: Reference to deallocated LCB (...)" or "QVP: Invalid LCB (...)"). Freed memory
// is never read: live links are kept in a registry.
int LinkCheckLCB(const LCB* lcb);

// One idle step: the connector while connecting or after the hang-up, the data link while
// open or closing. 1027 invalid; 1044 when the connector gave up (its 1027).
KLErr LinkIdle(LCB* lcb);
// Status flags (kLinkStatus*) and, with a record, the progress details. 1027 invalid.
// While closing no error is reported.
KLErr LinkGetStatus(LCB* lcb, uint32_t* flags, LinkStatusRecord* record);
// Queues one message; `record` (kQVPRecordSize bytes) is left in wire order. Request form
// unless `eventForm`. 1027 invalid, else the data link's Send result.
KLErr LinkSendEvent(LCB* lcb, int32_t code, void* record, int32_t eventForm);
// As LinkSendEvent with an explicit wire length (negative: worked out from the code).
KLErr LinkSendObjectEvent(LCB* lcb, int32_t code, void* record, int32_t length, int32_t eventForm);
// The next message in sequence: *code 0 when none is waiting; `record` holds
// kQVPRecordSize bytes; *eventFlag 1 for event form. 1027 invalid.
KLErr LinkGetEvent(LCB* lcb, int32_t* code, uint8_t* record, int32_t* eventFlag);
// Starts an orderly close (180-tick close timer). 1027 invalid.
KLErr LinkStartClose(LCB* lcb);
// Destroys the LCB with its data link and connector. 1027 invalid.
KLErr LinkClose(LCB* lcb);
// Data bytes per message the caller should use now; 0 invalid.
uint32_t LinkGetMaxData(LCB* lcb);
// Trace keys (DLSEND, DLERRS, DLRCV) for the data link and debug keys (SLDBG, MDMDBG)
// for the connector.
void LinkReadDebugKeys(LCB* lcb, const char* text);
// Link option 128: on, every reply and event the link sends carries the event mark (0x80 on
// its command byte), which tells the peer to read it as an event; off, none does.
void LinkSetFlag128(LCB* lcb, int32_t on);
void LinkSetPeerVersion(LCB* lcb, uint32_t version);
void LinkSetPackVersion(LCB* lcb, uint32_t version);
void LinkSetWaitArg(LCB* lcb, uintptr_t value);
uintptr_t LinkGetWaitArg(LCB* lcb);  // 0 invalid
// Waits, yielding through the task hooks, while the device is still writing: 0, or 1027
// after more than 3 seconds or for an invalid LCB.
KLErr LinkWaitTxIdle(LCB* lcb);
// Data link information text; invalid: empty text and 1027.
KLErr LinkGetInfoText(LCB* lcb, int32_t selector, char* buffer, uint32_t size);
// One unsequenced frame with a 7-byte header and the CS check; `record` is converted to
// wire order in place by `command` (event table when swapForm, else request table);
// length at most 255. 1027 invalid, else the data link's SendFrame result.
KLErr LinkSendRaw(LCB* lcb, int32_t command, void* record, uint32_t length, int32_t swapForm);
// One unsequenced frame, if any: its data (wire order) into `buffer` (kQVPRecordSize
// bytes, cleared first) and its command in *command, when its check is good; *command
// unchanged otherwise. 1027 invalid, else 0 or the data link's GetFrame error.
KLErr LinkGetRaw(LCB* lcb, int32_t* command, uint8_t* buffer);
// End of the link layer for the program: 0.
KLErr LinkShutdown();

// ---- Device and address utilities ----

// callback(name or null, type, line index, user, value A, value B); the last call is
// (null, type, -1, user, 0, 0).
typedef void (*LinkEnumCallback)(const char* name, int32_t type, int32_t index, uintptr_t user, uint32_t a,
                                 uint32_t b);
// Lists the lines of TAPI (16) or ISDN (18) through the callback; other types do nothing.
void LinkEnumDevices(int32_t type, LinkEnumCallback callback, uintptr_t user);
// Appends the device numbers to a zero-terminated TAPI or ISDN address text of at most
// size - 1 characters: type 16 "<text>#<a>#<B hex>", type 18 "ISDN<a>:<text>#<b>"; the text
// becomes empty when the result would not fit.
void FormatDeviceAddress(int32_t type, char* text, uint32_t size, uint32_t a, uint32_t b);
// Splits such a text back in place; numbers not found are 0. a and b may be null.
void ParseDeviceAddress(int32_t type, char* text, uint32_t* a, uint32_t* b);
// Orders two datagram peer addresses: negative, 0 or positive.
int CompareNetAddress(const NetAddressRecord* a, const NetAddressRecord* b, int32_t withPort);
// Asks the system shell to open the modem control panel.
void OpenModemControlPanel();

// ---- Wire utilities ----
// Values are copied byte for byte in memory order (the message catalogue converts byte
// order). Each checks the room left against `end` and returns the advanced pointer, or
// null (nothing copied) when the value would pass `end`.

uint8_t* PutWireShort(uint16_t value, uint8_t* p, const uint8_t* end);
const uint8_t* GetWireShort(uint16_t* value, const uint8_t* p, const uint8_t* end);
uint8_t* PutWireLong(uint32_t value, uint8_t* p, const uint8_t* end);
const uint8_t* GetWireLong(uint32_t* value, const uint8_t* p, const uint8_t* end);
// Length byte and characters, then HostToWirePStr on the copy.
uint8_t* PutWirePString(const unsigned char* text, uint8_t* p, const uint8_t* end);
// Copies into a 256-byte KLStr255, then WireToHostPStr on the copy.
const uint8_t* GetWirePString(unsigned char* text, const uint8_t* p, const uint8_t* end);
// Copies without conversion.
const uint8_t* GetWirePStringRaw(unsigned char* text, const uint8_t* p, const uint8_t* end);
// A 16-bit id (memory order) followed by a length-prefixed name.
struct LinkIdName {
  uint16_t id;
  unsigned char name[256];
};
const uint8_t* GetWireIdName(LinkIdName* out, const uint8_t* p, const uint8_t* end);
