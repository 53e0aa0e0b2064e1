// Utilities of the link interface: device address texts, datagram address order, the
// modem control panel, device listing and the wire copy helpers.
#include <cstdio>
#include <cstring>

#include "platform/win32/shell.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_link.h"
#include "protocol/qvp_tapi.h"
#include "platform/win32/module.h"

namespace {

constexpr uint32_t kISDNSizeCap = 255;
constexpr size_t kNumberText = 12;  // a 32-bit number in decimal or hexadecimal, terminated

// Leading digits of `text` in `base` (10 or 16), as an unsigned 32-bit number; 0 without.
uint32_t LeadingNumber(const char* text, int base) {
  // Digits are gathered modulo 2^32, so a longer number wraps instead of failing. In base 16 "1F"
  // gives 1 * 16 + 15 = 31; in base 10 it stops at the F and gives 1.
  uint32_t value = 0;
  for (const char* p = text; *p; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9') {
      digit = *p - '0';
    } else if (base == 16 && *p >= 'A' && *p <= 'F') {
      digit = *p - 'A' + 10;
    } else if (base == 16 && *p >= 'a' && *p <= 'f') {
      digit = *p - 'a' + 10;
    } else {
      break;
    }
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
  }
  return value;
}

// Cuts `text` at its last '#' and reads the number after it; 0 and nothing cut without one.
uint32_t CutLastNumber(char* text, int base) {
  // Cutting in place lets a second call find the '#' before this one, which is how
  // ParseDeviceAddress takes two numbers off one text.
  char* mark = std::strrchr(text, '#');
  if (!mark) return 0;
  *mark = '\0';
  return LeadingNumber(mark + 1, base);
}

uint32_t LittleEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

int Sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

namespace {

struct TapiEnum {
  LinkEnumCallback callback;
  uintptr_t user;
};

// Lines that offer the data-modem mode go to the caller; the closing call is the caller's.
int32_t ListTapiLine(KLTapiLine* line, int32_t index, void* data) {
  auto* e = static_cast<TapiEnum*>(data);
  if (!line || !line->SupportsMediaMode(LINEMEDIAMODE_DATAMODEM).ok()) return 0;
  char name[kTapiNameMax + 1] = {};
  line->GetName(name, sizeof name);
  uint32_t permanent = 0, addresses = 0;
  (void)line->GetPermanentLineId(&permanent);
  (void)line->GetAddressCount(&addresses);
  e->callback(name, kConnTAPI, index, e->user, permanent, addresses);
  return 0;
}

}  // namespace

// For both accepted types the listing ends with one call that has a null name and index -1, even
// when TAPI does not start. A null callback or another type returns without that call.
void LinkEnumDevices(int32_t type, LinkEnumCallback callback, uintptr_t user) {
  if (!callback || (type != kConnTAPI && type != kConnISDN)) return;
  if (type == kConnTAPI) {
    KLTapiSystem system;
    if (system.Init(GetModuleHandleA(nullptr), 10).ok()) {
      TapiEnum e{callback, user};
      (void)system.EnumLines(ListTapiLine, &e);
    }
  }
  // No ISDN service exists in this build: no lines to list.
  callback(nullptr, type, -1, user, 0, 0);
}

// Rewrites the text in place. For TAPI, "Line" with 12 and 255 becomes "Line#12#FF"; for ISDN,
// "Line" with 1 and 2 becomes "ISDN1:Line#2". A result that does not fit with its terminator
// leaves an empty text, not a cut one that would parse to other numbers.
void FormatDeviceAddress(int32_t type, char* text, uint32_t size, uint32_t a, uint32_t b) {
  if (!text || size == 0) return;
  char textA[kNumberText];
  char textB[kNumberText];
  if (type == kConnTAPI) {
    std::snprintf(textA, sizeof(textA), "%u", a);
    std::snprintf(textB, sizeof(textB), "%X", b);
    const size_t need = std::strlen(text) + std::strlen(textA) + 2 + std::strlen(textB);
    if (need >= size) {
      text[0] = '\0';
      return;
    }
    std::snprintf(text + std::strlen(text), size - std::strlen(text), "#%s#%s", textA, textB);
  } else if (type == kConnISDN) {
    if (size > kISDNSizeCap) size = kISDNSizeCap;
    std::snprintf(textA, sizeof(textA), "%u", a);
    std::snprintf(textB, sizeof(textB), "%u", b);
    const size_t need = 4 + std::strlen(textA) + std::strlen(text) + 2 + std::strlen(textB);
    if (need >= size) {
      text[0] = '\0';
      return;
    }
    // The name is both source and destination, and snprintf must not print a buffer onto itself,
    // so the text is built aside and copied back with its terminator.
    char rebuilt[kISDNSizeCap + 1];
    const int written = std::snprintf(rebuilt, sizeof(rebuilt), "%s%s:%s#%s", "ISDN", textA, text, textB);
    if (written < 0 || static_cast<size_t>(written) != need) {
      text[0] = '\0';
      return;
    }
    std::memcpy(text, rebuilt, need + 1);
  }
}

// Undoes FormatDeviceAddress and leaves the name in the text. The last number has to come off
// first. A null text or another type gives 0 for both.
void ParseDeviceAddress(int32_t type, char* text, uint32_t* a, uint32_t* b) {
  uint32_t numberA = 0;
  uint32_t numberB = 0;
  if (text && type == kConnTAPI) {
    numberB = CutLastNumber(text, 16);
    numberA = CutLastNumber(text, 10);
  } else if (text && type == kConnISDN) {
    numberB = CutLastNumber(text, 10);
    // "ISDN1:Line" gives 1 and moves "Line" to the front; the ranges overlap, hence memmove.
    // Without a colon the number is still read but the text keeps its prefix.
    if (std::strlen(text) > 4 && std::strncmp(text, "ISDN", 4) == 0) {
      numberA = LeadingNumber(text + 4, 10);
      if (char* colon = std::strchr(text + 4, ':')) std::memmove(text, colon + 1, std::strlen(colon + 1) + 1);
    }
  }
  if (a) *a = numberA;
  if (b) *b = numberB;
}

// A null record sorts after a real one, and two nulls are equal. Contents are compared only when
// kind and length both agree; otherwise the shorter record comes first, and kind decides between
// equal lengths.
int CompareNetAddress(const NetAddressRecord* a, const NetAddressRecord* b, int32_t withPort) {
  if (!a && !b) return 0;
  if (!a) return 1;
  if (!b) return -1;
  if (a->kind == b->kind && a->length == b->length) {
    if (a->kind == kNetKindUDP) {
      // The host is in bytes 4 to 7 and the port in bytes 2 and 3, both read lowest byte first.
      // Byte 7 therefore weighs most: 1, 0, 0, 2 compares as 0x02000001.
      const uint32_t hostA = LittleEndian32(a->address + 4);
      const uint32_t hostB = LittleEndian32(b->address + 4);
      if (hostA != hostB) return hostA < hostB ? -1 : 1;
      if (!withPort) return 0;
      const uint32_t portA = static_cast<uint32_t>(a->address[2] | (a->address[3] << 8));
      const uint32_t portB = static_cast<uint32_t>(b->address[2] | (b->address[3] << 8));
      return Sign(static_cast<int64_t>(portA) - static_cast<int64_t>(portB));
    }
    const size_t length = a->length > sizeof(a->address) ? sizeof(a->address) : a->length;
    for (size_t i = 0; i < length; ++i) {
      if (a->address[i] != b->address[i]) return a->address[i] < b->address[i] ? -1 : 1;
    }
    return 0;
  }
  if (a->length != b->length) return a->length < b->length ? -1 : 1;
  return a->kind < b->kind ? -1 : 1;
}

void OpenModemControlPanel() {
  (void)ShellExecuteA(nullptr, "open", "rundll32.exe", "rundll32 shell32.dll,Control_RunDLL modem.cpl", "",
                      SW_SHOWNORMAL);
}

// The wire helpers return the position after the value, or null when it does not fit. They pass a
// null position on, so a run of calls can be checked once at the end. memcpy keeps the host's byte
// order and allows any alignment.
uint8_t* PutWireShort(uint16_t value, uint8_t* p, const uint8_t* end) {
  if (!p || end - p < 2) return nullptr;
  std::memcpy(p, &value, 2);
  return p + 2;
}

const uint8_t* GetWireShort(uint16_t* value, const uint8_t* p, const uint8_t* end) {
  if (!p || end - p < 2) return nullptr;
  std::memcpy(value, p, 2);
  return p + 2;
}

uint8_t* PutWireLong(uint32_t value, uint8_t* p, const uint8_t* end) {
  if (!p || end - p < 4) return nullptr;
  std::memcpy(p, &value, 4);
  return p + 4;
}

const uint8_t* GetWireLong(uint32_t* value, const uint8_t* p, const uint8_t* end) {
  if (!p || end - p < 4) return nullptr;
  std::memcpy(value, p, 4);
  return p + 4;
}

// The first byte is the length, so "abc" takes 4 bytes. Conversion runs on the copy in the buffer,
// which leaves the caller's text unchanged.
uint8_t* PutWirePString(const unsigned char* text, uint8_t* p, const uint8_t* end) {
  if (!p || p >= end) return nullptr;
  const size_t total = static_cast<size_t>(text[0]) + 1;
  if (static_cast<size_t>(end - p) < total) return nullptr;
  std::memcpy(p, text, total);
  HostToWirePStr(p);
  return p + total;
}

// The length byte comes from the wire and can be 255, so `text` needs room for 256 bytes. A
// failure leaves `text` untouched.
const uint8_t* GetWirePStringRaw(unsigned char* text, const uint8_t* p, const uint8_t* end) {
  if (!p || p >= end) return nullptr;
  const size_t total = static_cast<size_t>(p[0]) + 1;
  if (static_cast<size_t>(end - p) < total) return nullptr;
  std::memcpy(text, p, total);
  return p + total;
}

const uint8_t* GetWirePString(unsigned char* text, const uint8_t* p, const uint8_t* end) {
  const uint8_t* next = GetWirePStringRaw(text, p, end);
  if (next) WireToHostPStr(text);
  return next;
}

// When the name does not fit, out->id has already been written, so only a non-null return means a
// complete record.
const uint8_t* GetWireIdName(LinkIdName* out, const uint8_t* p, const uint8_t* end) {
  const uint8_t* next = GetWireShort(&out->id, p, end);
  return next ? GetWirePString(out->name, next, end) : nullptr;
}
