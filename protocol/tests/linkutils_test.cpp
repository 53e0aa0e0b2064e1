// Utilities of the link interface: device address texts, datagram address order, device
// listing and the bounded wire copies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_link.h"

namespace {

// Each case formats in place and then parses the same buffer, so parsing has to cut the text back
// to exactly what was put in. For kConnTAPI the second number is written in hex (255 becomes FF).
// For kConnISDN the first number goes before the colon and the second stays decimal (30 stays 30).
TEST(DeviceAddress, FormatAndParseRoundTrip) {
  struct Case {
    int32_t type;
    const char* text;
    uint32_t a, b;
    const char* formatted;
  };
  const Case cases[] = {
      {kConnTAPI, "42", 3, 255, "42#3#FF"},
      {kConnISDN, "42", 1, 2, "ISDN1:42#2"},
      {kConnTAPI, "", 0, 0, "#0#0"},
      {kConnISDN, "0301 555", 4294967295u, 30, "ISDN4294967295:0301 555#30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formatted);
    char text[64];
    std::strcpy(text, c.text);
    FormatDeviceAddress(c.type, text, sizeof(text), c.a, c.b);
    EXPECT_STREQ(text, c.formatted);
    // 99 occurs in no case, so the case with two zeros passes only if both outputs are really
    // written.
    uint32_t a = 99;
    uint32_t b = 99;
    ParseDeviceAddress(c.type, text, &a, &b);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
  }
}

// The size argument counts the terminator. "42#3#FF" has seven characters, so size 7 empties the
// text and size 8 holds it.
TEST(DeviceAddress, TextThatWouldNotFitBecomesEmptyAndOtherTypesAreLeftAlone) {
  char text[8] = "42";
  FormatDeviceAddress(kConnTAPI, text, 7, 3, 255);  // "42#3#FF" leaves no room for the terminator
  EXPECT_STREQ(text, "");
  std::strcpy(text, "42");
  FormatDeviceAddress(kConnTAPI, text, 8, 3, 255);
  EXPECT_STREQ(text, "42#3#FF");
  std::strcpy(text, "42");
  // "ISDN1:42#2" has ten characters and needs eleven bytes, so the eight of this buffer are too
  // few and the text is emptied rather than cut.
  FormatDeviceAddress(kConnISDN, text, sizeof(text), 1, 2);
  EXPECT_STREQ(text, "");
  std::strcpy(text, "42");
  FormatDeviceAddress(kConnTCPStream, text, sizeof(text), 1, 2);
  EXPECT_STREQ(text, "42");
  // Texts without the marks give zeros and stay as they are.
  char plain[16] = "5551234";
  uint32_t a = 7;
  uint32_t b = 7;
  ParseDeviceAddress(kConnISDN, plain, &a, &b);
  EXPECT_STREQ(plain, "5551234");
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
  // Both outputs may be null when the caller wants only the text.
  ParseDeviceAddress(kConnTAPI, plain, nullptr, nullptr);
}

// Builds a UDP record for 10.0.0.lastOctet, with the port in bytes 2 and 3 and the IP address in
// bytes 4 to 7. Port 810 is 0x032A, stored as 0x03, 0x2A.
NetAddressRecord Udp(uint8_t lastOctet, uint16_t port) {
  NetAddressRecord r = {};
  r.kind = kNetKindUDP;
  r.length = 20;
  r.address[0] = 2;
  r.address[2] = static_cast<uint8_t>(port >> 8);  // network order, as a socket address holds it
  r.address[3] = static_cast<uint8_t>(port);
  r.address[4] = 10;
  r.address[7] = lastOctet;
  return r;
}

// The third argument decides whether the port counts: with 0, records that differ just in port are
// equal. A null record sorts after a real one, and two nulls are equal.
TEST(CompareNetAddress, OrdersPeers) {
  const NetAddressRecord a = Udp(1, 810);
  const NetAddressRecord samePortLater = Udp(2, 810);
  const NetAddressRecord otherPort = Udp(1, 811);
  EXPECT_EQ(CompareNetAddress(nullptr, nullptr, 1), 0);
  EXPECT_EQ(CompareNetAddress(nullptr, &a, 1), 1);
  EXPECT_EQ(CompareNetAddress(&a, nullptr, 1), -1);
  EXPECT_LT(CompareNetAddress(&a, &samePortLater, 0), 0);
  EXPECT_GT(CompareNetAddress(&samePortLater, &a, 0), 0);
  EXPECT_EQ(CompareNetAddress(&a, &otherPort, 0), 0);
  EXPECT_NE(CompareNetAddress(&a, &otherPort, 1), 0);
  // Swapping the arguments must flip the sign, or a sort using this order would be inconsistent.
  EXPECT_EQ(CompareNetAddress(&a, &otherPort, 1), -CompareNetAddress(&otherPort, &a, 1));

  NetAddressRecord ipx = {};
  ipx.kind = 1;
  ipx.length = 12;
  NetAddressRecord ipx2 = ipx;
  // Byte 11 is the last one inside the length of 12, so this shows that the comparison reaches the
  // end of the address.
  ipx2.address[11] = 1;
  ipx2.session = 9;  // never compared
  EXPECT_LT(CompareNetAddress(&ipx, &ipx2, 0), 0);
  ipx2.address[11] = 0;
  EXPECT_EQ(CompareNetAddress(&ipx, &ipx2, 1), 0);
  // Different kinds: the shorter address first, then the smaller kind.
  EXPECT_LT(CompareNetAddress(&ipx, &a, 0), 0);
  // Both lengths are 12 here, so the kind decides: 1 comes before 3.
  NetAddressRecord other = ipx;
  other.kind = 3;
  EXPECT_LT(CompareNetAddress(&ipx, &other, 0), 0);
  // A length past the address field is held to it.
  NetAddressRecord wild = ipx;
  wild.length = 0xFFFF;
  NetAddressRecord wild2 = wild;
  EXPECT_EQ(CompareNetAddress(&wild, &wild2, 0), 0);
}

// Callback for LinkEnumDevices. The user value carries the address of the caller's vector, which
// must outlive the enumeration. A null name is recorded as "(null)" because std::string can't be
// built from a null pointer.
void Collect(const char* name, int32_t type, int32_t index, uintptr_t user, uint32_t a, uint32_t b) {
  auto* calls = reinterpret_cast<std::vector<std::string>*>(user);
  calls->push_back(std::string(name ? name : "(null)") + " " + std::to_string(type) + " " + std::to_string(index) +
                   " " + std::to_string(a) + " " + std::to_string(b));
}

// Three calls give two entries: kConnTAPI and kConnISDN each report just the end mark, a null name
// with index -1, while kConnTCPStream doesn't call back at all.
TEST(LinkEnumDevices, ServicesWithoutLinesEndTheListAtOnce) {
  std::vector<std::string> calls;
  LinkEnumDevices(kConnTAPI, Collect, reinterpret_cast<uintptr_t>(&calls));
  LinkEnumDevices(kConnISDN, Collect, reinterpret_cast<uintptr_t>(&calls));
  LinkEnumDevices(kConnTCPStream, Collect, reinterpret_cast<uintptr_t>(&calls));
  EXPECT_THAT(calls, ::testing::ElementsAre("(null) 16 -1 0 0", "(null) 18 -1 0 0"));
}

TEST(WireCopies, StayWithinTheirBuffer) {
  uint8_t wire[8] = {};
  const uint8_t* end = wire + sizeof(wire);
  uint8_t* p = PutWireShort(0x1234, wire, end);
  p = PutWireLong(0x89ABCDEF, p, end);
  ASSERT_EQ(p, wire + 6);
  // Two plus four bytes leave two of the eight, too few for another long. The refusal is a null
  // pointer, so callers must check the result before passing it on as the next position.
  EXPECT_EQ(PutWireLong(1, p, end), nullptr);
  uint16_t s = 0;
  uint32_t l = 0;
  const uint8_t* q = GetWireShort(&s, wire, end);
  q = GetWireLong(&l, q, end);
  EXPECT_EQ(s, 0x1234);
  EXPECT_EQ(l, 0x89ABCDEFu);
  EXPECT_EQ(GetWireLong(&l, q, end), nullptr);

  const unsigned char name[] = {5, 'h', 'e', 'l', 'l', 'o'};
  // The two id bytes are followed by the name: one length byte and five letters. Reading and
  // writing therefore both end at offset 8, and the two bytes left can't take the name again.
  uint8_t buffer[10] = {0x00, 0x07};
  uint8_t* w = PutWirePString(name, buffer + 2, buffer + sizeof(buffer));
  ASSERT_EQ(w, buffer + 8);
  EXPECT_EQ(PutWirePString(name, w, buffer + sizeof(buffer)), nullptr);
  LinkIdName idName = {};
  ASSERT_EQ(GetWireIdName(&idName, buffer, buffer + sizeof(buffer)), buffer + 8);
  EXPECT_EQ(idName.id, 0x0700);  // memory order: the catalogue converts
  EXPECT_EQ(std::string(reinterpret_cast<char*>(idName.name + 1), idName.name[0]), "hello");
  // A length byte that claims more than was received is refused.
  const uint8_t lying[] = {200, 'x', 'y'};
  // Room for a length byte and the 255 characters it can announce at most.
  unsigned char text[256];
  EXPECT_EQ(GetWirePString(text, lying, lying + sizeof(lying)), nullptr);
  // With start and end equal, not even the length byte may be read.
  EXPECT_EQ(GetWirePStringRaw(text, lying, lying), nullptr);
}

}  // namespace
