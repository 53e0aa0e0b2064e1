// Modem result codes, connect speeds and the dial and option command expansion.
#include "protocol/qvp_modem.h"

#include <cstring>

#include "runtime/klstrlist.h"

namespace {

// The items of string list 3050 as the system ships them, for programs whose resources
// do not hold the list.
constexpr const char* kResultTexts[kModemResultItems] = {
    "OK",        "CONNECT ", "RINGING",     "RING",     "NO CARRIER", "ERROR",   "NO DIALTONE", "BUSY",
    "NO ANSWER", "CARRIER ", "PROTOCOL",    "CONNECT",  "CARRIER",    "NO",      "VOICE"};
// The code each item gives; kSpeed marks the two whose code depends on the speed.
constexpr int32_t kSpeed = -100;
// Runs parallel to kResultTexts: item n of the string list is at index n - 1 in both, so the two
// must change together.
constexpr int32_t kItemCodes[kModemResultItems] = {kModemOK,     kSpeed,        kModemIgnored, kModemRing,
                                                   kModemNoCarrier, kModemError, kModemNoDialTone, kModemBusy,
                                                   kModemNoAnswer, kSpeed,     kModemProtocol, kModemConnect,
                                                   47,           kModemNoCarrier, kModemIgnored};

struct SpeedCodes {
  uint32_t speed;
  int32_t connect;
  int32_t carrier;
};
constexpr SpeedCodes kSpeedCodes[] = {{0, 16, 40},      {1200, 5, 46},    {2400, 10, 47},  {4800, 11, 48},
                                      {9600, 12, 50},   {14400, 25, 51},  {19200, 14, 52}, {28800, 16, 53},
                                      {38400, 16, 54},  {57600, 17, 55}};
constexpr int32_t kOtherConnect = 16;
constexpr int32_t kOtherCarrier = 54;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The code of "CONNECT "/"CARRIER " from the digits after the item's text.
int32_t SpeedCode(const char* line, size_t length, size_t from, bool connect) {
  // Without digits the speed stays 0, which has its own row: 16 for CONNECT, 40 for CARRIER.
  // Reading at most six digits rules out overflow. "CONNECT 9600/ARQ" stops at the slash, reads
  // 9600 and gives 12; 33600 has no row and gives 16.
  uint32_t speed = 0;
  for (size_t i = from, n = 0; i < length && n < 6 && line[i] >= '0' && line[i] <= '9'; ++i, ++n)
    speed = speed * 10 + static_cast<uint32_t>(line[i] - '0');
  for (const auto& s : kSpeedCodes)
    if (s.speed == speed) return connect ? s.connect : s.carrier;
  return connect ? kOtherConnect : kOtherCarrier;
}

}  // namespace

int32_t ModemResultCode(const char* line, size_t length) {
  if (!line || length == 0) return kModemUnknown;
  if (line[0] >= '0' && line[0] <= '9') {
    int32_t value = 0;
    for (size_t i = 0; i < length && i < 9 && line[i] >= '0' && line[i] <= '9'; ++i) value = value * 10 + (line[i] - '0');
    return value;
  }
  // The first matching prefix wins, so the order of the list matters: "RINGING" must precede
  // "RING", and "NO CARRIER" the bare "NO". "CONNECT" without a trailing space misses item 2 and
  // falls to item 12.
  for (int item = 1; item <= kModemResultItems; ++item) {
    unsigned char listed[256];
    const char* text;
    size_t textLength;
    // The fallback works item by item: an absent or empty entry takes the built-in text while the
    // others stay as listed.
    if (KLGetIndString(listed, kModemResultList, item) && listed[0] > 0) {
      text = reinterpret_cast<const char*>(listed + 1);
      textLength = listed[0];
    } else {
      text = kResultTexts[item - 1];
      textLength = std::strlen(text);
    }
    if (textLength > length) continue;
    bool prefix = true;
    for (size_t i = 0; i < textLength && prefix; ++i) prefix = Upper(line[i]) == Upper(text[i]);
    if (!prefix) continue;
    int32_t code = kItemCodes[item - 1];
    // Items 2 and 10 are the two speed entries, so item 2 means CONNECT and the other one CARRIER.
    if (code == kSpeed) return SpeedCode(line, length, textLength, item == 2);
    return code;
  }
  return kModemUnknown;
}

// The index is a position in ModemBaudList, whose entries do not simply ascend: 14400 sits at 7,
// after 38400. "CONNECT 14400" gives code 25, then index 7, then "14400".
int32_t ConnectSpeedIndex(int32_t code) {
  switch (code) {
    case 1: return 0;
    case 5: return 1;
    case 10: return 2;
    case 11: case 18: return 3;
    case 12: case 13: return 4;
    case 14: case 21: return 5;
    case 15: case 16: return 6;
    case 25: return 7;
    case 17: return 8;
    default: return -1;
  }
}

int32_t CarrierSpeedIndex(int32_t code) {
  switch (code) {
    case 40: return 0;
    case 46: return 1;
    case 47: return 2;
    case 48: return 3;
    case 50: return 4;
    case 51: case 52: return 5;
    case 53: case 54: return 6;
    case 55: return 8;
    default: return -1;
  }
}

const char* ModemBaudList(int32_t index) {
  static constexpr const char* kBauds[] = {"300", "1200", "2400", "4800", "9600", "19200", "38400", "14400", "57600"};
  return index >= 0 && index < 9 ? kBauds[index] : "";
}

void ExpandModemCommand(const unsigned char* format, const unsigned char* argument, unsigned char* out,
                        size_t maximum) {
  size_t n = 0;
  // Characters past the maximum are dropped here while the scan runs on. out[0] is left for the
  // count, which is one byte, so `maximum` must not exceed 255.
  auto put = [&](unsigned char c) {
    if (n < maximum) out[1 + n++] = c;
  };
  bool argumentUsed = false;
  size_t length = format ? format[0] : 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = format[1 + i];
    if (c == '%' && i + 1 < length) {
      unsigned char next = format[2 + i];
      if (next == '%') {
        put('%');
        ++i;
        continue;
      }
      // With argument "555", "ATDT%s" becomes "ATDT555". The argument is copied without looking
      // for '%' in it, and a null one adds nothing but still counts as used; a second "%s" falls
      // through to the plain copy below.
      if (next == 's' && !argumentUsed) {
        for (size_t k = 0; argument && k < argument[0]; ++k) put(argument[1 + k]);
        argumentUsed = true;
        ++i;
        continue;
      }
    }
    put(c);
  }
  out[0] = static_cast<unsigned char>(n);
}
