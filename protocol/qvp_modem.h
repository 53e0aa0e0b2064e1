// The modem's side of the dialogue: result codes, connect speeds and the expansion of the
// dial and option commands of a modem file.
//
// A response whose first character is a digit is a numeric result code. A word response
// is looked up in string list 3050, items 1-15 in order: an item matches when it is a
// prefix of the response compared in upper case; "CONNECT " and "CARRIER " take their
// code from the speed that follows. Where the program's resources lack the list, the
// system's own texts of the list are used.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int32_t kModemResultList = 3050;
inline constexpr int kModemResultItems = 15;

// Result codes the dialogue acts on.
inline constexpr int32_t kModemOK = 0;
inline constexpr int32_t kModemConnect = 1;
inline constexpr int32_t kModemRing = 2;
inline constexpr int32_t kModemNoCarrier = 3;
inline constexpr int32_t kModemError = 4;
inline constexpr int32_t kModemNoDialTone = 6;
inline constexpr int32_t kModemBusy = 7;
inline constexpr int32_t kModemNoAnswer = 8;
inline constexpr int32_t kModemProtocol = 77;
// Words that are recognised and ignored (RINGING, VOICE).
inline constexpr int32_t kModemIgnored = -1;
// Nothing recognised: an empty line or a word not in the list.
inline constexpr int32_t kModemUnknown = -2;

// The result code of one response line (without its CR). The numeric form gives its
// decimal value (at most 9 digits are read).
int32_t ModemResultCode(const char* line, size_t length);

// Speed index (the position in the baud list) that a connect code gives, or -1 when the
// code is not a connect code (1, 5, 10-18, 21, 25).
int32_t ConnectSpeedIndex(int32_t code);
// Speed index that a carrier code gives, or -1 when it is not one (40, 46-48, 50-55).
int32_t CarrierSpeedIndex(int32_t code);

// The index-th word of "300 1200 2400 4800 9600 19200 38400 14400 57600"; "" outside 0-8.
const char* ModemBaudList(int32_t index);

// Expands a dial or option command of a modem file without handing it to printf: "%%"
// gives "%", the first "%s" takes `argument`, and every other "%" sequence is copied as it
// stands. Writes a length-prefixed text of at most `maximum` characters into `out` (which
// holds maximum + 1 bytes); longer results are cut.
void ExpandModemCommand(const unsigned char* format, const unsigned char* argument, unsigned char* out,
                        size_t maximum);
