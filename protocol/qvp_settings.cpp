// Settings readers and the key tables of the protocol stack.
#include "protocol/qvp_settings.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <string_view>

#include "protocol/qvp_errors.h"

namespace {

// Narrows an offset to the 16 bits a key table entry holds. The cast would wrap silently past
// 65535, so a record read through these tables has to stay below 64 KB.
constexpr uint16_t Off(size_t offset) { return static_cast<uint16_t>(offset); }

// Gives the place of one ending line's text inside the array of SerialLineMatch. The index counts
// from 0 while the keys count from 1, so L3 passes 2. With 12 text bytes and a 4-byte position,
// each element takes 16 bytes and the array starts at 4, which puts L3 at 4 + 32 = 36.
constexpr uint16_t LineOffset(int32_t line) {
  return Off(offsetof(SerialFramingSettings, lines) + sizeof(SerialLineMatch) * line +
             offsetof(SerialLineMatch, text));
}

// Finds a command's row by its enum value, each row being 62 bytes: a length byte and up to 61
// characters. kMdmDial is 3, so its text starts 186 bytes into commands. Reordering the enum moves
// the rows along with it, because the tables and the record share the same index.
constexpr uint16_t CommandOffset(ModemCommand command) {
  return Off(offsetof(ScriptConnectorSettings, commands) + (kModemCommandMax + 1) * command);
}

}  // namespace

// An entry carries only an offset, not the record's type. A table must therefore be used with the
// very record named in its entries, as the compiler cannot catch a mismatch through the void
// pointer of GetLinkParam.
#define KEY_FIELD(record, field) Off(offsetof(record, field))

// Text entries give a maximum one less than the field's size, leaving room for the length byte: 15
// for the 16 bytes of userid, 12 for the 13 of password. Number entries pass 0. The empty last
// entry ends the table, since no count is handed to the reader. When a field is resized, its
// maximum here must change with it.
const SettingsKeyTable kClientSettingsKeys[] = {
    {"USERID", kKLKeyText, KEY_FIELD(ClientSettingsRecord, userid), 15, 1171},
    {"PASSWORD", kKLKeyText, KEY_FIELD(ClientSettingsRecord, password), 12, 1173},
    {"CONNVIA", kKLKeyText, KEY_FIELD(ClientSettingsRecord, connvia), 127, 1175},
    {"SCRIPT", kKLKeyText, KEY_FIELD(ClientSettingsRecord, script), 127, 4494},
    {"SCRIPT2", kKLKeyText, KEY_FIELD(ClientSettingsRecord, script2), 127, 4496},
    {"SERVER", kKLKeyText, KEY_FIELD(ClientSettingsRecord, server), 127, 1101},
    {"ZONE", kKLKeyText, KEY_FIELD(ClientSettingsRecord, zone), 127, 1103},
    {"PHONE", kKLKeyText, KEY_FIELD(ClientSettingsRecord, phone), 127, 1131},
    {"URLPATH", kKLKeyText, KEY_FIELD(ClientSettingsRecord, urlpath), 127, 1107},
    {"CONNTYPE", kKLKeyShort, KEY_FIELD(ClientSettingsRecord, conntype), 0, 1201},
    {"RETRIES", kKLKeyShort, KEY_FIELD(ClientSettingsRecord, retries), 0, 1181},
    {"RETRYDELAY", kKLKeyShort, KEY_FIELD(ClientSettingsRecord, retrydelay), 0, 1185},
    {"GUEST", kKLKeyShort, KEY_FIELD(ClientSettingsRecord, guest), 0, 1108},
    {"AUTOLOGIN", kKLKeyShort, KEY_FIELD(ClientSettingsRecord, autologin), 0, 1177},
    {"GUIDEBUG", kKLKeyShort, KEY_FIELD(ClientSettingsRecord, guidebug), 0, 1191},
    {},
};

// 255 is the most a length byte can express, so both text fields are 256 bytes long.
const SettingsKeyTable kModemFileInfoKeys[] = {
    {"MBAUD", kKLKeyLong, KEY_FIELD(ModemFileInfo, mbaud), 0, 0},
    {"MHWHSBAUD", kKLKeyLong, KEY_FIELD(ModemFileInfo, mhwhsbaud), 0, 0},
    {"MAUTOSPEED", kKLKeyShort, KEY_FIELD(ModemFileInfo, mautospeed), 0, 0},
    {"MNAME", kKLKeyText, KEY_FIELD(ModemFileInfo, mname), 255, 0},
    {"MCOMMENTS", kKLKeyText, KEY_FIELD(ModemFileInfo, mcomments), 255, 0},
    {},
};

const SettingsKeyTable kDataLinkKeys[] = {
    {"QVPWINSZ", kKLKeyShort, KEY_FIELD(DataLinkSettings, window), 0, 1607},
    {"QVPPKTSZ", kKLKeyShort, KEY_FIELD(DataLinkSettings, packet_size), 0, 1610},
    {"QVP2", kKLKeyShort, KEY_FIELD(DataLinkSettings, protocol2), 0, 1232},
    {"QVPLKPSZ", kKLKeyShort, KEY_FIELD(DataLinkSettings, link_packet_size), 0, 1612},
    {"QVPENCRYPT", kKLKeyShort, KEY_FIELD(DataLinkSettings, scramble), 0, 1616},
    {},
};

// The entries stand in a different order from the record's members. That is harmless, because each
// key finds its field by offset and not by its place in the table.
const SettingsKeyTable kDataLinkTraceKeys[] = {
    {"DLSEND", kKLKeyShort, KEY_FIELD(DataLinkTraceSettings, send), 0, 1604},
    {"DLERRS", kKLKeyShort, KEY_FIELD(DataLinkTraceSettings, errs), 0, 1606},
    {"DLRCV", kKLKeyShort, KEY_FIELD(DataLinkTraceSettings, rcv), 0, 1605},
    {},
};

// Only the texts are filled from settings. Each line's position has no key and keeps its initial
// 1, and the 11-character limit keeps a long text from running into it.
const SettingsKeyTable kSerialFramingKeys[] = {
    {"CD", kKLKeyShort, KEY_FIELD(SerialFramingSettings, cd), 0, 1301},
    {"L1", kKLKeyText, LineOffset(0), kSerialLineMax, 0},
    {"L2", kKLKeyText, LineOffset(1), kSerialLineMax, 0},
    {"L3", kKLKeyText, LineOffset(2), kSerialLineMax, 0},
    {"L4", kKLKeyText, LineOffset(3), kSerialLineMax, 0},
    {"L5", kKLKeyText, LineOffset(4), kSerialLineMax, 0},
    {"L6", kKLKeyText, LineOffset(5), kSerialLineMax, 0},
    {"L7", kKLKeyText, LineOffset(6), kSerialLineMax, 0},
    {"L8", kKLKeyText, LineOffset(7), kSerialLineMax, 0},
    {},
};

const SettingsKeyTable kConnectorDebugKeys[] = {
    {"SLDBG", kKLKeyShort, KEY_FIELD(ConnectorDebugSettings, sldbg), 0, 1614},
    {},
};

// Fills the same record as kConnectorDebugKeys but a different field, so reading one table after
// the other into one record loses nothing.
const SettingsKeyTable kModemDebugKeys[] = {
    {"MDMDBG", kKLKeyShort, KEY_FIELD(ConnectorDebugSettings, mdmdbg), 0, 1603},
    {},
};

// MGTO, MLTO and MSTO also appear in kModemCommandKeys with the same offsets. If both tables are
// read into one record, the value read last stands, so the order of the two reads decides whether
// the settings text or the modem file wins.
const SettingsKeyTable kScriptConnectorKeys[] = {
    {"PHONE", kKLKeyText, KEY_FIELD(ScriptConnectorSettings, phone), 131, 1131},
    {"ORIG", kKLKeyShort, KEY_FIELD(ScriptConnectorSettings, orig), 0, 1145},
    {"DTRHANGUP", kKLKeyShort, KEY_FIELD(ScriptConnectorSettings, dtrhangup), 0, 1133},
    {"AUTOSPEED", kKLKeyShort, KEY_FIELD(ScriptConnectorSettings, autospeed), 0, 1135},
    {"CDSPEED", kKLKeyShort, KEY_FIELD(ScriptConnectorSettings, cdspeed), 0, 1142},
    {"CD", kKLKeyShort, KEY_FIELD(ScriptConnectorSettings, cd), 0, 1302},
    {"MODEM", kKLKeyShort, KEY_FIELD(ScriptConnectorSettings, modem), 0, 1143},
    {"CONNDELAY", kKLKeyShort, KEY_FIELD(ScriptConnectorSettings, conndelay), 0, 1139},
    {"SPKR", kKLKeyShort, KEY_FIELD(ScriptConnectorSettings, spkr), 0, 1301},
    {"TONE", kKLKeyShort, KEY_FIELD(ScriptConnectorSettings, tone), 0, 1141},
    {"MGTO", kKLKeyShort, KEY_FIELD(ScriptConnectorSettings, mgto), 0, 0},
    {"MLTO", kKLKeyShort, KEY_FIELD(ScriptConnectorSettings, mlto), 0, 0},
    {"MSTO", kKLKeyShort, KEY_FIELD(ScriptConnectorSettings, msto), 0, 0},
    {},
};

// Besides the commands, this table reaches the timing fields and STDSER, so it needs the whole
// ScriptConnectorSettings record and not just its command array. STDSER stores a single character
// in a 2-byte field.
const SettingsKeyTable kModemCommandKeys[] = {
    {"MDMATT", kKLKeyText, CommandOffset(kMdmAtt), kModemCommandMax, 1150},
    {"MDMRESET", kKLKeyText, CommandOffset(kMdmReset), kModemCommandMax, 1151},
    {"MDMINIT", kKLKeyText, CommandOffset(kMdmInit), kModemCommandMax, 1152},
    {"MDMDIAL", kKLKeyText, CommandOffset(kMdmDial), kModemCommandMax, 1153},
    {"MDMTONE", kKLKeyText, CommandOffset(kMdmTone), kModemCommandMax, 1154},
    {"MDMPULSE", kKLKeyText, CommandOffset(kMdmPulse), kModemCommandMax, 1155},
    {"MDMHUP", kKLKeyText, CommandOffset(kMdmHup), kModemCommandMax, 1156},
    {"MDMANS", kKLKeyText, CommandOffset(kMdmAns), kModemCommandMax, 1157},
    {"MDMOPT", kKLKeyText, CommandOffset(kMdmOpt), kModemCommandMax, 1162},
    {"MDMHWHS", kKLKeyText, CommandOffset(kMdmHwhs), kModemCommandMax, 1158},
    {"MDMDTR", kKLKeyText, CommandOffset(kMdmDtr), kModemCommandMax, 1159},
    {"MDMSPKR", kKLKeyText, CommandOffset(kMdmSpkr), kModemCommandMax, 1160},
    {"MDMCD", kKLKeyText, CommandOffset(kMdmCd), kModemCommandMax, 1161},
    {"MGTO", kKLKeyShort, KEY_FIELD(ScriptConnectorSettings, mgto), 0, 1146},
    {"MLTO", kKLKeyShort, KEY_FIELD(ScriptConnectorSettings, mlto), 0, 1147},
    {"MSTO", kKLKeyShort, KEY_FIELD(ScriptConnectorSettings, msto), 0, 1148},
    {"MDELAY", kKLKeyShort, KEY_FIELD(ScriptConnectorSettings, mdelay), 0, 1149},
    {"STDSER", kKLKeyText, KEY_FIELD(ScriptConnectorSettings, stdser), 1, 0},
    {},
};

// TCPSOCKET and TCPRXBUF are long entries because their fields are int32_t. The type of an entry
// must match the width of its field, or the bytes next to it would be touched or left stale.
const SettingsKeyTable kTcpDeviceKeys[] = {
    {"TCPLOCPORT", kKLKeyShort, KEY_FIELD(TcpDeviceSettings, locport), 0, 0},
    {"TCPREMPORT", kKLKeyShort, KEY_FIELD(TcpDeviceSettings, remport), 0, 1503},
    {"TCPTXWIN", kKLKeyShort, KEY_FIELD(TcpDeviceSettings, txwin), 0, 0},
    {"TCPRXBUF", kKLKeyLong, KEY_FIELD(TcpDeviceSettings, rxbuf), 0, 1501},
    {"TCPLISTEN", kKLKeyShort, KEY_FIELD(TcpDeviceSettings, listen), 0, 0},
    {"SERVER", kKLKeyText, KEY_FIELD(TcpDeviceSettings, server), 100, 0},
    {"TCPSOCKET", kKLKeyLong, KEY_FIELD(TcpDeviceSettings, socket), 0, 0},
    {"PROXYPORT", kKLKeyLong, KEY_FIELD(TcpDeviceSettings, proxyport), 0, 1509},
    {"PROXYADDR", kKLKeyText, KEY_FIELD(TcpDeviceSettings, proxyaddr), 100, 1507},
    {},
};

const SettingsKeyTable kNetBufsKeys[] = {
    {"NETBUFS", kKLKeyShort, KEY_FIELD(NetBufsSettings, netbufs), 0, 1110},
    {"NETQ", kKLKeyShort, KEY_FIELD(NetBufsSettings, netq), 0, 1111},
    {"ENET", kKLKeyShort, KEY_FIELD(NetBufsSettings, enet), 0, 1112},
    {},
};

// CONFIG is long because it may hold a baud rate, and one such as 115200 does not fit in 16 bits.
// PORT keeps at most 19 characters, which also limits the length of a device path.
const SettingsKeyTable kSerialPortKeys[] = {
    {"PORT", kKLKeyText, KEY_FIELD(SerialPortSettings, port), 19, 1121},
    {"CONFIG", kKLKeyLong, KEY_FIELD(SerialPortSettings, config), 0, 1123},
    {"HWHS", kKLKeyShort, KEY_FIELD(SerialPortSettings, hwhs), 0, 1125},
    {"XONXOFF", kKLKeyShort, KEY_FIELD(SerialPortSettings, xonxoff), 0, 1129},
    {"BUFSIZE", kKLKeyShort, KEY_FIELD(SerialPortSettings, bufsize), 0, 1119},
    {},
};

const SettingsKeyTable kPipeDeviceKeys[] = {
    {"PIPEID", kKLKeyLong, KEY_FIELD(PipeDeviceSettings, pipeid), 0, 1119},
    {"ORIG", kKLKeyShort, KEY_FIELD(PipeDeviceSettings, orig), 0, 1119},
    {"SERVER", kKLKeyText, KEY_FIELD(PipeDeviceSettings, server), 31, 1101},
    {},
};

// Shares most key names with kTcpDeviceKeys, but the two records part after rxbuf: offset 18 is
// the start of server there and session here. The tables are therefore not interchangeable.
const SettingsKeyTable kUdpLinkKeys[] = {
    {"TCPLOCPORT", kKLKeyShort, KEY_FIELD(UdpLinkSettings, locport), 0, 0},
    {"TCPREMPORT", kKLKeyShort, KEY_FIELD(UdpLinkSettings, remport), 0, 1503},
    {"TCPTXWIN", kKLKeyShort, KEY_FIELD(UdpLinkSettings, txwin), 0, 0},
    {"TCPRXBUF", kKLKeyLong, KEY_FIELD(UdpLinkSettings, rxbuf), 0, 1501},
    {"AGENT", kKLKeyShort, KEY_FIELD(UdpLinkSettings, agent), 0, 0},
    {"SESSION", kKLKeyShort, KEY_FIELD(UdpLinkSettings, session), 0, 0},
    {"SERVER", kKLKeyText, KEY_FIELD(UdpLinkSettings, server), 100, 0},
    {"TCPSOCKET", kKLKeyLong, KEY_FIELD(UdpLinkSettings, socket), 0, 0},
    {"PROXYPORT", kKLKeyLong, KEY_FIELD(UdpLinkSettings, proxyport), 0, 1509},
    {"PROXYADDR", kKLKeyText, KEY_FIELD(UdpLinkSettings, proxyaddr), 100, 1507},
    {},
};

// SERVER is limited to 31 characters here, against 100 in kUdpLinkKeys, so one settings text can
// yield a shorter name through this table.
const SettingsKeyTable kUdpConnectorKeys[] = {
    {"SERVER", kKLKeyText, KEY_FIELD(UdpConnectorSettings, server), 31, 1101},
    {"NETWORK", kKLKeyText, KEY_FIELD(UdpConnectorSettings, network), 31, 0},
    {"AGENT", kKLKeyShort, KEY_FIELD(UdpConnectorSettings, agent), 0, 0},
    {"SESSION", kKLKeyShort, KEY_FIELD(UdpConnectorSettings, session), 0, 0},
    {},
};

const SettingsKeyTable kIpxConnectorKeys[] = {
    {"SERVER", kKLKeyText, KEY_FIELD(UdpConnectorSettings, server), 31, 1101},
    {"NETWORK", kKLKeyText, KEY_FIELD(UdpConnectorSettings, network), 31, 1103},
    {"AGENT", kKLKeyShort, KEY_FIELD(UdpConnectorSettings, agent), 0, 0},
    {"SESSION", kKLKeyShort, KEY_FIELD(UdpConnectorSettings, session), 0, 0},
    {},
};

#undef KEY_FIELD

// Builds a one-key table on the fly and lets the ordinary reader fill the caller's buffer as if it
// were a record.
void GetConnDocString(const char* key, const char* text, unsigned char* out, int32_t maximum) {
  // Emptied before any check, so each early return leaves a valid empty string.
  out[0] = 0;
  if (key == nullptr || text == nullptr) return;
  // Zeroing both entries does two jobs: the second one ends the table, and the name copied below
  // without its terminator is still followed by a zero.
  SettingsKeyTable table[2] = {};
  const size_t n = std::strlen(key);
  // Equality is refused too, since a name filling the whole array would leave no room for the
  // terminating zero.
  if (n == 0 || n >= sizeof table[0].name) return;
  std::memcpy(table[0].name, key, n);
  table[0].type = kKLKeyText;
  // Offset 0 makes the start of the buffer the field itself, so the length byte lands in out[0].
  table[0].offset = 0;
  // Clamped to what a length byte can hold: -5 becomes 0 and 300 becomes 255. The buffer must
  // still have room for the clamped maximum plus one byte.
  table[0].maximum = static_cast<uint16_t>(maximum < 0 ? 0 : maximum > 255 ? 255 : maximum);
  (void)KLParseKeyValueLine(text, table, out, 0, nullptr);
}

// The record should already hold its defaults, because keys that are absent from both texts are
// not touched. Parser results are dropped, so the returned 0 says nothing about whether the texts
// were well formed.
KLErr GetLinkParam(const char* first, const char* second, const SettingsKeyTable* table, void* record) {
  if (first) (void)KLParseKeyValueLine(first, table, record, 0, nullptr);
  // Must run after the first text, as later values overwrite earlier ones: RETRIES = 3 in the
  // first and RETRIES = 5 here leave 5.
  if (second) (void)KLParseKeyValueLine(second, table, record, 0, nullptr);
  return kNoErr;
}

// All checks come before the first append, so a refused value leaves the text as it was. The key
// is written unchecked and must be a plain table name. A value of bob for USERID gives USERID =
// "bob" and a CR, and an empty value gives an empty pair of quotes.
KLErr AppendSettingsText(std::string* text, const char* key, std::string_view value) {
  const bool hasDouble = value.find('"') != std::string_view::npos;
  const bool hasSingle = value.find('\'') != std::string_view::npos;
  const bool hasControl = std::any_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters.
    // The cast lets accented letters through.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
  if ((hasDouble && hasSingle) || hasControl) return kQVPErrBadQVPFile;
  // Single quotes are used only when the value holds a double quote. The check above has already
  // ruled out a single quote in that case, so the chosen quote never occurs inside the value.
  const char quote = hasDouble ? '\'' : '"';
  *text += key;
  *text += " = ";
  *text += quote;
  *text += value;
  *text += quote;
  *text += '\r';
  return kNoErr;
}

// Numbers are written without quotes and need no check, since they consist of digits and perhaps a
// minus sign.
void AppendSettingsNumber(std::string* text, const char* key, int32_t value) {
  *text += key;
  *text += " = ";
  *text += std::to_string(value);
  *text += '\r';
}

// Builds the text in a local string and moves it out only when each entry was accepted, so a
// caller never sees a partial document.
KLErr WriteClientSettings(const ClientSettingsRecord& record, std::string* out) {
  out->clear();
  std::string text;
  // The first element spells out the pair type because the element type of the list is deduced
  // from it; the braced ones after it could not supply it.
  for (auto [key, value] : {std::pair<const char*, int16_t>{"GUEST", record.guest},
                            {"AUTOLOGIN", record.autologin},
                            {"RETRYDELAY", record.retrydelay},
                            {"RETRIES", record.retries}})
    AppendSettingsNumber(&text, key, value);
  // These are length-prefixed fields, not C strings, hence the pointers to unsigned char. The
  // order of this array is the order of the entries in the document.
  const std::pair<const char*, const unsigned char*> texts[] = {
      {"USERID", record.userid}, {"PASSWORD", record.password}, {"URLPATH", record.urlpath},
      {"SERVER", record.server}, {"ZONE", record.zone},         {"PHONE", record.phone},
      {"CONNVIA", record.connvia}};
  for (auto [key, pstr] : texts) {
    // The length byte is used as it stands, so the record must keep it within its field, for
    // example at most 12 for password. A zero byte inside that length does not end the value; it
    // counts as a control character and makes the write fail.
    const std::string_view value(reinterpret_cast<const char*>(pstr + 1), pstr[0]);
    if (AppendSettingsText(&text, key, value) != kNoErr) {
      std::fill(text.begin(), text.end(), '\0');  // may hold the password
      // The output was cleared on entry and not touched since, so it is empty here.
      return kQVPErrBadQVPFile;
    }
  }
  *out = std::move(text);
  return kNoErr;
}
