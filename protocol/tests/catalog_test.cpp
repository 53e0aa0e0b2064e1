// The message catalogue: wire lengths of every code, golden wire bytes, round trips and
// received data that is short or malformed.
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "testing/bytes.h"
#include "testing/console_capture.h"

namespace {

using vell::testing::BeBytes;
using vell::testing::BeU16;
using vell::testing::BeU32;

// One record holds a message either in memory or on the wire. It is a value type, so passing or
// assigning it copies every byte, and == compares all of them, including those past the message's
// length.
typedef std::array<uint8_t, kQVPRecordSize> Record;

// A default-initialised Record has indeterminate bytes, so tests that compare whole records or
// expect empty texts start from zeros.
Record Zeroed() {
  Record r;
  r.fill(0);
  return r;
}

// Writes a counted text: the length byte at the given offset, then the characters with no
// terminator. Nothing is checked here, so the caller keeps the text within 255 characters and
// inside the record. Bytes left over from a longer text at the same place are not cleared.
void PutText(Record& r, int32_t at, const std::string& s) {
  r[at] = static_cast<uint8_t>(s.size());
  std::memcpy(r.data() + at + 1, s.data(), s.size());
}

// Trusts the length byte it finds, so the text it announces must end inside the record. An empty
// text, length byte 0, gives an empty string.
std::string TextAt(const Record& r, int32_t at) { return std::string(r.begin() + at + 1, r.begin() + at + 1 + r[at]); }

// Cuts the wire record to the message's length, because the wire buffers are not initialised and
// bytes after the message have no defined value to compare.
std::vector<uint8_t> WireBytes(const Record& wire, int32_t length) {
  return std::vector<uint8_t>(wire.begin(), wire.begin() + length);
}

// The record comes by value, so whatever composing does to it stays in this copy and the caller's
// record keeps its host order. Starting the length at -1 makes a compose call that leaves it unset
// show up, as no expected length is negative.
int32_t RequestLength(QVPEventCode code, Record record) {
  Record wire;
  int32_t length = -1;
  ComposeRequest(code, record.data(), wire.data(), &length);
  return length;
}

// Counterpart of RequestLength for events. The -1 passed as the fourth argument leaves the length
// to be worked out from the code and the record; a given length is used as it is, as the 600 in
// the over-long test shows.
int32_t EventLength(QVPEventCode code, Record record) {
  Record wire;
  int32_t length = -1;
  ComposeEvent(code, record.data(), wire.data(), -1, &length, kQVPComposeRevision);
  return length;
}

// The wire length of every code for an all-zero record: the size table, except where the
// length follows a byte or word of the record (then that value, 0, plus the rule's
// constant) or is fixed by its own rule.
TEST(CatalogLengths, EveryCodeWithAZeroRecord) {
  struct Lengths {
    int32_t request, event;
  };
  // Indexed by the code itself, so the rows must stay in code order without gaps. Request 30 shows
  // a length taken from the record: its text's length byte is at 10, so an empty text gives 10 + 1
  // + 0 = 11.
  const Lengths expected[kQVPLastCode + 1] = {
      {0, 0},    {0, 0},     {0, 0},    {0, 0},     {40, 47},   {0, 14},   {0, 2},     {6, 36},     // 0-7
      {0, 250},  {412, 6},   {244, 6},  {14, 6},    {4, 4},     {50, 8},   {14, 6},    {24, 6},     // 8-15
      {24, 6},   {24, 6},    {2, 2},    {4, 35},    {32, 2},    {64, 10},  {12, 66},   {0, 2},      // 16-23
      {6, 6},    {6, 6},     {10, 6},   {64, 10},   {0, 2},     {20, 2},   {11, 10},   {0, 2},      // 24-31
      {0, 2},    {26, 2},    {8, 2},    {124, 2},   {124, 2},   {124, 2},  {0, 6},     {101, 101},  // 32-39
      {0, 2},    {48, 22},   {132, 66}, {132, 10},  {0, 2},     {0, 2},    {0, 2},     {0, 2},      // 40-47
      {0, 2},    {0, 2},     {225, 31}, {20, 22},   {50, 2},    {26, 2},   {0, 100},   {6, 2},      // 48-55
      {38, 2},   {6, 2},     {5, 2},    {11, 10},   {0, 36},    {28, 2},   {0, 36},    {15, 44},    // 56-63
      {36, 2},   {36, 4},    {20, 2},   {0, 100},   {4, 44},                                        // 64-68
  };
  for (QVPEventCode code = 0; code <= kQVPLastCode; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(RequestLength(code, Zeroed()), expected[code].request);
    EXPECT_EQ(EventLength(code, Zeroed()), expected[code].event);
  }
  EXPECT_EQ(QVPRequestSize(9), 412);
  // The table holds 235 for event 19, while the loop above expects 35 for a zero record: there the
  // length comes from byte 34, as 34 + 1 + 0.
  EXPECT_EQ(QVPEventSize(19), 235);
  // Codes just outside the table, one past the last and one below zero, must give 0.
  EXPECT_EQ(QVPRequestSize(69), 0);
  EXPECT_EQ(QVPEventSize(-1), 0);
}

// Lengths that follow the record's own bytes and words.
TEST(CatalogLengths, FollowTheFieldsThatCarryThem) {
  // One record setup and the length it must give. Offsets are byte offsets in the record; words
  // are set before bytes, so a byte placed inside a word would replace that half of it.
  struct Case {
    const char* what;
    bool event;
    QVPEventCode code;
    std::vector<std::pair<int32_t, uint16_t>> words;  // host words to set
    std::vector<std::pair<int32_t, uint8_t>> bytes;
    int32_t length;
  };
  // Where a count decides, the length is usually the count's offset, plus its own size, plus its
  // value. Update field 12 has a word at 10: 10 + 2 + 100 = 112. Update field 8 has a byte at 6: 6
  // + 1 + 9 = 16. Request 68 differs: its word is at 0, but the constant is 4, giving 104. A top
  // bit is masked off first: 0x8010 counts as 16, so insert field 13 gives 8 + 16 = 24.
  const Case cases[] = {
      {"update, field 3", false, 9, {{2, 3}}, {}, 46},
      {"update, field 12 by its count", false, 9, {{2, 12}, {10, 100}}, {}, 112},
      {"update, field 8 by its byte", false, 9, {{2, 8}}, {{6, 9}}, 16},
      {"update, field 16", false, 9, {{2, 16}}, {}, 8},
      {"update, field 17", false, 9, {{2, 17}}, {}, 16},
      {"update, field 29", false, 9, {{2, 29}}, {}, 10},
      {"update, field 1000 by its count", false, 9, {{2, 1000}, {8, 40}}, {}, 50},
      {"update, unlisted field", false, 9, {{2, 7}}, {}, 412},
      {"insert, field 35", false, 10, {{2, 35}, {10, 200}}, {}, 212},
      {"insert, field 13 drops the top bit", false, 10, {{2, 13}, {6, 0x8010}}, {}, 24},
      {"insert, field 1000 by its count", false, 10, {{2, 1000}, {10, 40}}, {}, 52},
      {"insert, last chunk of field 1200 drops the top bit", false, 10, {{2, 1200}, {10, 0x8000 | 40}}, {}, 52},
      {"insert, unlisted field", false, 10, {{2, 5}}, {}, 244},
      {"request 30 by its text", false, 30, {}, {{10, 20}}, 31},
      {"request 58 by its text", false, 58, {}, {{4, 7}}, 12},
      {"request 63 by its byte", false, 63, {}, {{14, 3}}, 18},
      {"request 68 by its word", false, 68, {{0, 100}}, {}, 104},
      {"login reply by its text", true, 4, {}, {{46, 7}}, 54},
      {"event 19 by byte 34", true, 19, {}, {{34, 10}}, 45},
      {"event 59 by its text", true, 59, {}, {{9, 4}}, 14},
      {"object data 7", true, 8, {{2, 7}}, {}, 132},
      {"object data 9", true, 8, {{2, 9}}, {{8, 5}}, 14},
      {"object data 21", true, 8, {{2, 21}}, {{14, 5}}, 20},
      {"object data 22", true, 8, {{2, 22}}, {{12, 5}}, 18},
      {"object data 23", true, 8, {{2, 23}}, {{8, 5}}, 14},
      {"object data 24", true, 8, {{2, 24}}, {}, 8},
      {"object data 25", true, 8, {{2, 25}}, {}, 56},
      {"object data 27", true, 8, {{2, 27}}, {}, 94},
      {"object data 30", true, 8, {{2, 30}}, {}, 38},
      {"object data 43", true, 8, {{2, 43}}, {}, 152},
      {"object data 44 by its chunk", true, 8, {{2, 44}, {8, 0x8000 | 300}}, {}, 310},
      {"object data 999 by the table", true, 8, {{2, 999}}, {}, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record r = Zeroed();
    for (auto [at, v] : c.words) QVPPutHost16(r.data(), at, v);
    for (auto [at, v] : c.bytes) r[at] = v;
    EXPECT_EQ(c.event ? EventLength(c.code, r) : RequestLength(c.code, r), c.length);
  }
}

// A message that would exceed the wire buffer gets length 0 instead of being cut, and the log line
// names the code and the length it would have had.
TEST(CatalogLengths, OverLongMessagesGoOutEmptyWithALogLine) {
  vell::testing::ConsoleCapture console;
  Record r = Zeroed();
  // The word at 0 is the count for request 68, so the length becomes 4 + 600 = 604, more than the
  // 532 bytes of a record.
  QVPPutHost16(r.data(), 0, 600);
  EXPECT_EQ(RequestLength(68, r), 0);
  EXPECT_EQ(console.Text(), "QVP: PACKET TOO LARGE [68,604]\n");

  // Two full texts of an update do not fit: nothing is packed past the wire buffer.
  console.Clear();
  r = Zeroed();
  QVPPutHost16(r.data(), 2, 1);
  PutText(r, 22, std::string(23, 'a'));
  // The length byte now claims 255 characters although the text's field ends at 45, where the
  // second text begins. Packed, the two would need 22 + 256 + 256 = 534 bytes, just two more than
  // a record holds.
  r[22] = 255;
  PutText(r, 46, std::string(255, 'b'));
  std::vector<uint8_t> wire(kQVPRecordSize);
  int32_t length = -1;
  ComposeRequest(9, r.data(), wire.data(), &length);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(console.Text(), "QVP: PACKET TOO LARGE [9,534]\n");

  console.Clear();
  r = Zeroed();
  // Here the length is handed in rather than derived: event 5 would be 14 bytes by the table, and
  // the 600 is refused and logged as given.
  ComposeEvent(5, r.data(), wire.data(), 600, &length, kQVPComposeRevision);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(console.Text(), "QVP: PACKET TOO LARGE [5,600]\n");
}

TEST(CatalogGolden, LoginRequest) {
  Record r = Zeroed();
  PutText(r, QVPLoginRequest::kUserId, "bob");
  PutText(r, QVPLoginRequest::kPassword, "secret");
  QVPPutHost16(r.data(), QVPLoginRequest::kClientVersion, 5623);
  QVPPutHost16(r.data(), QVPLoginRequest::kClientFlags, 0x0120);
  QVPPutHost16(r.data(), QVPLoginRequest::kCodePage, 1252);
  Record wire;
  int32_t length = 0;
  ComposeRequest(kQVPLogin, r.data(), wire.data(), &length);
  ASSERT_EQ(length, 40);
  // The two text fields keep their full widths, 16 and 14 bytes, and five words follow: 30 + 10 =
  // 40. The 13 at offset 30 is not set in the record above; composing fills it in. Le16 matches
  // what QVPPutHost16 stored only on a little-endian host, so these expected bytes assume one.
  const auto expected = BeBytes()
                            .PStrField("bob", 16)
                            .PStrField("secret", 14)
                            .U16(13)
                            .U16(5623)
                            .Le16(0x0120)  // flags travel in the sender's order
                            .U16(1252)
                            .Le16(0)
                            .Take();
  EXPECT_EQ(WireBytes(wire, length), expected);
}

TEST(CatalogGolden, LoginReplyIsCutAfterItsText) {
  Record r = Zeroed();
  QVPPutHost16(r.data(), QVPLoginRecord::kFlag, 1);
  QVPPutHost32(r.data(), 6, 0x01020304);
  QVPPutHost16(r.data(), QVPLoginRecord::kProtocol, 13);
  QVPPutHost16(r.data(), QVPLoginRecord::kServerVersion, 5802);
  QVPPutHost16(r.data(), QVPLoginRecord::kServerOptions, 0x0A0B);
  r[QVPLoginRecord::kQuarterHours] = 4;
  QVPPutHost32(r.data(), 28, 0x11223344);
  QVPPutHost16(r.data(), QVPLoginRecord::kCodePage, 1252);
  QVPPutHost32(r.data(), QVPLoginRecord::kServerClock, 0xCAFEF00D);
  PutText(r, QVPLoginRecord::kText, "Welcome");
  // Copied before composing, so the later comparison holds even if composing converts the record
  // in place.
  const Record original = r;

  Record wire;
  int32_t length = 0;
  ComposeEvent(kQVPLogin, r.data(), wire.data(), -1, &length, kQVPComposeRevision);
  ASSERT_EQ(length, 54);
  // The fixed part is 46 bytes and the text adds 1 + 7, giving 54. The options word at 24 and the
  // number at 28 go out in host order, unlike the other numbers, so converting them would break
  // this layout.
  const auto expected = BeBytes()
                            .U16(0)
                            .U16(0)
                            .U16(1)
                            .U32(0x01020304)
                            .Zeros(8)
                            .U16(0)
                            .U16(13)
                            .U16(5802)
                            .Le16(0x0A0B)
                            .U8(4)
                            .U8(0)
                            .Le32(0x11223344)
                            .U16(1252)
                            .U32(0xCAFEF00D)
                            .Zeros(8)
                            .PStr("Welcome")
                            .Take();
  EXPECT_EQ(WireBytes(wire, length), expected);

  Record back;
  EXPECT_EQ(DecomposeEvent(kQVPLogin, wire.data(), length, back.data(), kQVPComposeRevision), 0);
  // The whole record is compared, so decoding must also clear the bytes from 54 on; back was not
  // initialised before the call.
  EXPECT_EQ(back, original);
}

// In memory the second text has its own place at 46, but on the wire it follows the first at once.
// With "abc" at 22 taking four bytes it starts at 26, and the message ends at 26 + 6 = 32.
TEST(CatalogGolden, UpdateWithTwoPackedTexts) {
  Record r = Zeroed();
  QVPPutHost16(r.data(), 0, 0x0102);  // object id
  QVPPutHost16(r.data(), 2, 1);       // field id
  QVPPutHost32(r.data(), 8, 0x0A0B0C0D);
  PutText(r, 22, "abc");
  PutText(r, 46, "hello");
  const Record original = r;
  Record wire;
  int32_t length = 0;
  ComposeRequest(kQVPUpdateField, r.data(), wire.data(), &length);
  ASSERT_EQ(length, 32);
  const auto expected = BeBytes()
                            .U16(0x0102)
                            .U16(1)
                            .Zeros(4)
                            .U32(0x0A0B0C0D)
                            .Zeros(10)
                            .PStr("abc")
                            .PStr("hello")  // right after the first text, at 26
                            .Take();
  EXPECT_EQ(WireBytes(wire, length), expected);

  Record back;
  // This call takes the output before the length, while DecomposeEvent takes the length before the
  // output. Decoding has to move the second text from 26 back to 46 and leave zeros between for
  // the records to match.
  EXPECT_EQ(DecomposeObjectMessage(kQVPUpdateField, wire.data(), back.data(), length), 0);
  EXPECT_EQ(back, original);
}

// The word at 8 holds a chunk's byte count with a flag in its top bit. 0x8000 | 100 travels as
// 0x8064, but only the 100 counts towards the length: 10 + 100 = 110.
TEST(CatalogGolden, ChunkedObjectDataLengthWord) {
  Record r = Zeroed();
  QVPPutHost16(r.data(), 0, 7);  // object id
  QVPPutHost16(r.data(), 2, 1000);
  QVPPutHost16(r.data(), 8, 0x8000 | 100);
  for (int i = 0; i < 100; ++i) r[10 + i] = static_cast<uint8_t>(i);
  const Record original = r;

  Record wire;
  int32_t length = 0;
  ComposeEvent(kQVPObjectData, r.data(), wire.data(), -1, &length, kQVPComposeRevision);
  ASSERT_EQ(length, 110);
  EXPECT_EQ(BeU16(&wire[2]), 1000);
  EXPECT_EQ(BeU16(&wire[8]), 0x8064);

  Record back;
  EXPECT_EQ(DecomposeEvent(kQVPObjectData, wire.data(), length, back.data(), 2500), 0);
  EXPECT_EQ(back, original);

  // A peer of revision 2440 or below sends a flag byte and a length byte.
  const auto old = BeBytes().U16(7).U16(1000).Zeros(4).U8(1).U8(0x64).Zeros(100).Take();
  // The revision argument decides how bytes 8 and 9 are read. Here 01 64 means flag set and 100
  // bytes, so the host word is 0x8064; read as one big-endian word the same bytes would be 0x0164,
  // or 356.
  EXPECT_EQ(DecomposeEvent(kQVPObjectData, old.data(), static_cast<int32_t>(old.size()), back.data(), 2440), 0);
  EXPECT_EQ(QVPGetHost16(back.data(), 8), 0x8064);

  // Such a peer below revision 2400 is written the same form.
  r = original;
  // Only the form of the two header bytes changes with the revision; the length is still 110.
  ComposeEvent(kQVPObjectData, r.data(), wire.data(), -1, &length, 2300);
  EXPECT_EQ(length, 110);
  EXPECT_EQ(wire[8], 1);
  EXPECT_EQ(wire[9], 0x64);
}

// One code carries two layouts that part at offset 14: the reply has a word there and a 32-bit
// number at 16, while the request has a 32-bit number at 14 and a word at 18. Converting the reply
// by the request's layout would scramble it.
TEST(CatalogGolden, LinkParameterReplyOf22BytesStaysAsSent) {
  const auto reply = BeBytes().U16(0).Zeros(6).U8(0xC0).U8(0).U16(512).U16(8).U16(5802).U32(0x12345678).U16(0).Take();
  Record back;
  EXPECT_EQ(DecomposeObjectMessage(kQVPLinkParams, reply.data(), back.data(), 22), 0);
  // The reply's numbers are therefore still big-endian in the decoded record, and whoever uses
  // them has to convert them.
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 22), reply);

  // The 20-byte request is converted.
  const auto request = BeBytes().Zeros(8).U8(0x40).U8(0).U16(512).U16(8).U32(0xAABBCCDD).U16(128).Take();
  EXPECT_EQ(DecomposeObjectMessage(kQVPLinkParams, request.data(), back.data(), 20), 0);
  EXPECT_EQ(QVPGetHost16(back.data(), 10), 512);
  EXPECT_EQ(QVPGetHost16(back.data(), 12), 8);
  EXPECT_EQ(QVPGetHost32(back.data(), 14), 0xAABBCCDDu);
  EXPECT_EQ(QVPGetHost16(back.data(), 18), 128);
}

// Numbers land big-endian at the offsets the layouts give, for a sample of the tables'
// selectors (object types, sub-types, field ids, operations).
TEST(CatalogGolden, NumbersAreBigEndianAtTheirOffsets) {
  // A number at the same offset in the record and on the wire. A width other than 32 is treated as
  // 16 below.
  struct Field {
    int32_t offset, bits;
  };
  // Selectors choose which layout applies and are set before the fields are filled. Only selector
  // words are protected from being overwritten, so a listed field must not cover a selector byte.
  struct Case {
    const char* what;
    bool event;
    QVPEventCode code;
    std::vector<std::pair<int32_t, uint16_t>> selectors;  // host words
    std::vector<std::pair<int32_t, uint8_t>> selector_bytes;
    std::vector<Field> fields;
  };
  // A word may appear both as selector and as field, as the sub-type at 2 does in some update
  // cases, to check that it is converted too. For request 64, 0x0115 has 21 (0x15) in its low byte
  // and a nonzero high byte.
  const Case cases[] = {
      {"open reply, type 3", true, 7, {}, {{2, 3}},
       {{0, 16}, {4, 16}, {6, 16}, {34, 16}, {30, 32}, {8, 16}, {10, 16}, {12, 32}, {16, 16}, {24, 16}}},
      {"open reply, type 11", true, 62, {}, {{2, 11}}, {{10, 16}, {12, 16}, {14, 32}, {18, 16}}},
      {"item open reply, type 19", true, 68, {}, {{10, 19}}, {{8, 16}, {38, 32}, {42, 16}, {16, 16}, {32, 16}}},
      {"item open reply, type 4", true, 63, {}, {{10, 4}}, {{16, 16}, {18, 16}, {20, 32}, {24, 16}, {32, 16}}},
      {"object data 3", true, 8, {{2, 3}}, {}, {{0, 16}, {4, 16}, {8, 32}, {12, 16}, {14, 16}}},
      {"object data 7", true, 8, {{2, 7}}, {}, {{10, 32}, {16, 16}, {22, 16}, {64, 32}, {68, 32}}},
      {"object data 27", true, 8, {{2, 27}}, {}, {{10, 32}, {16, 16}, {22, 16}, {78, 32}, {90, 32}}},
      {"object data 43", true, 8, {{2, 43}}, {}, {{10, 32}, {94, 32}, {98, 32}, {102, 16}, {136, 32}, {148, 32}}},
      {"object data 45", true, 8, {{2, 45}}, {}, {{8, 16}, {10, 32}}},
      {"logout", true, 5, {}, {}, {{0, 16}, {2, 32}, {6, 32}, {10, 32}}},
      {"download", true, 22, {}, {}, {{2, 16}, {8, 32}, {12, 32}, {16, 16}, {50, 32}, {62, 32}}},
      {"event 54", true, 54, {}, {}, {{2, 16}, {30, 32}, {36, 16}, {98, 16}}},
      {"link parameter reply", true, 51, {}, {}, {{0, 16}, {10, 16}, {14, 16}, {16, 32}, {20, 16}}},
      {"unlisted event", true, 44, {}, {}, {{0, 16}}},
      {"update, field 18", false, 9, {{2, 18}}, {}, {{0, 16}, {2, 16}, {4, 16}, {8, 16}, {10, 16}, {12, 32}}},
      {"update, field 6", false, 9, {{2, 6}, {10, 4}}, {}, {{2, 16}, {6, 32}, {10, 16}}},
      {"update, field 1001", false, 9, {{2, 1001}, {8, 4}}, {}, {{2, 16}, {6, 16}, {8, 16}}},
      {"insert, field 21", false, 10, {{2, 21}}, {}, {{0, 16}, {2, 16}, {4, 16}, {8, 32}}},
      {"insert, field 3", false, 10, {{2, 3}}, {}, {{2, 16}, {6, 32}, {10, 16}}},
      {"delete, field 12", false, 11, {{2, 12}}, {}, {{0, 16}, {2, 16}, {4, 32}, {8, 16}, {10, 32}}},
      {"create", false, 13, {}, {}, {{26, 16}, {38, 16}, {42, 16}, {48, 16}}},
      {"request 21", false, 21, {}, {}, {{4, 16}, {6, 32}, {10, 32}, {14, 16}, {48, 32}, {60, 32}}},
      {"server control, operation 5", false, 53, {{0, 5}}, {}, {{0, 16}, {2, 16}, {4, 16}}},
      {"request 64 with 21 in the low byte", false, 64, {{0, 0x0115}}, {}, {{2, 16}, {4, 16}, {8, 32}}},
      {"retrieve", false, 66, {}, {}, {{0, 16}, {2, 16}, {4, 32}, {8, 16}, {10, 32}, {14, 16}}},
      {"pre-login", false, 50, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record r = Zeroed();
    for (auto [at, v] : c.selectors) QVPPutHost16(r.data(), at, v);
    for (auto [at, v] : c.selector_bytes) r[at] = v;
    // Each filled field gets its own value with unequal bytes, so a missed swap or a wrong offset
    // shows. The first is 0x1201, the second 0x1302; a 32-bit field in first place gets
    // 0xA0001201.
    uint32_t value = 0x1100;
    std::vector<uint32_t> values;
    for (const Field& f : c.fields) {
      bool selector = false;
      for (auto [at, v] : c.selectors) selector |= at == f.offset;
      // A selector keeps its value; it must still go out big-endian.
      if (selector) {
        // One value is stored per field on both paths, which keeps this list in step with the
        // fields when it is indexed below. The selector is read as 16 bits, so a field listed at
        // its offset must be 16 bits wide.
        values.push_back(QVPGetHost16(r.data(), f.offset));
        continue;
      }
      value += 0x0101;
      const uint32_t v = f.bits == 32 ? 0xA0000000u | value : value;
      values.push_back(v);
      if (f.bits == 32)
        QVPPutHost32(r.data(), f.offset, v);
      else
        QVPPutHost16(r.data(), f.offset, static_cast<uint16_t>(v));
    }
    Record wire;
    int32_t length = 0;
    if (c.event)
      ComposeEvent(c.code, r.data(), wire.data(), -1, &length, kQVPComposeRevision);
    else
      ComposeRequest(c.code, r.data(), wire.data(), &length);
    // The expected values were saved before composing, so these checks do not rely on the record's
    // state afterwards.
    for (size_t i = 0; i < c.fields.size(); ++i) {
      SCOPED_TRACE(c.fields[i].offset);
      if (c.fields[i].bits == 32)
        EXPECT_EQ(BeU32(&wire[c.fields[i].offset]), values[i]);
      else
        EXPECT_EQ(BeU16(&wire[c.fields[i].offset]), values[i]);
    }
    // This case lists no fields. The version at the odd offset 29 was not put in the record, so it
    // must come from composing.
    if (c.code == kQVPPreLogin) {
      EXPECT_EQ(length, 225);
      EXPECT_EQ(BeU16(&wire[29]), kQVPProtocolVersion);
    }
  }
}

// Writing then reading gives back every record, whatever its selector words hold: the
// selectors are read before they are converted when writing and after when reading.
TEST(CatalogRoundTrip, TablesAreUndoneForEverySelector) {
  const uint16_t selectors[] = {0, 1, 2, 3, 5, 6, 7, 8, 11, 12, 13, 15, 17, 18, 21, 29, 36, 43, 44, 999, 1000, 4000};
  // The loop runs one code past the last, so a code outside the tables must survive the round trip
  // as well.
  for (QVPEventCode code = 0; code <= kQVPLastCode + 1; ++code) {
    for (uint16_t selector : selectors) {
      SCOPED_TRACE(testing::Message() << "code " << code << " selector " << selector);
      Record r;
      // Neighbouring bytes differ by 7 modulo 256 (3, 10, 17 and so on), so a swap that is not
      // undone changes the record and is seen.
      for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i * 7 + 3);
      QVPPutHost16(r.data(), 0, selector);
      QVPPutHost16(r.data(), 2, selector);
      // Some layouts are chosen by a byte at 10 instead of a word, so it follows the selector too,
      // cut to its low byte: 1000 becomes 0xE8.
      r[10] = static_cast<uint8_t>(selector);
      const Record original = r;

      // Reading undoes the two steps in reverse order, extras first, so each reading step gets the
      // record just as its writing step left it.
      SwapRequestFields(r.data(), code, kQVPWriting);
      SwapRequestExtras(r.data(), code, kQVPWriting);
      SwapRequestExtras(r.data(), code, kQVPReading);
      SwapRequestFields(r.data(), code, kQVPReading);
      EXPECT_EQ(r, original) << "request";

      // Works on the record left by the request steps. The checks do not stop the test, so a
      // request failure can cause event failures after it for the same selector.
      SwapMessageFields(r.data(), code, kQVPWriting);
      SwapMessageFields(r.data(), code, kQVPReading);
      EXPECT_EQ(r, original) << "event";

      FixObjectDataHeader(r.data(), code, kQVPWriting, kQVPComposeRevision);
      FixObjectDataHeader(r.data(), code, kQVPReading, kQVPComposeRevision);
      EXPECT_EQ(r, original) << "object-data header";
    }
  }
}

TEST(CatalogRoundTrip, PackedObjectDataTexts) {
  // Each text is given with its place in the record. They must be listed in packing order, because
  // the first place is where the walk over the wire begins.
  struct Case {
    uint16_t sub_type;
    std::vector<std::pair<int32_t, std::string>> texts;
    int32_t length;
  };
  // For sub-type 1 the length is 24 bytes before the texts, two length bytes and the characters:
  // 26 + 5 + 11 = 42. An empty text still costs its length byte, as in sub-type 11.
  const Case cases[] = {
      {1, {{24, "first"}, {48, "second text"}}, 26 + 5 + 11},
      {10, {{11, "only one"}}, 13 + 8},
      {11, {{14, "a"}, {43, ""}, {64, "third"}, {86, std::string(200, 'x')}}, 18 + 1 + 0 + 5 + 200},
      {26, {{18, "name"}, {42, "kind"}, {58, "where"}, {90, "last, raw"}}, 22 + 4 + 4 + 5 + 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub_type);
    Record r = Zeroed();
    QVPPutHost16(r.data(), 0, 0x4321);
    QVPPutHost16(r.data(), 2, c.sub_type);
    QVPPutHost16(r.data(), 4, 9);
    for (const auto& [at, s] : c.texts) PutText(r, at, s);
    const Record original = r;
    Record wire;
    int32_t length = 0;
    ComposeEvent(kQVPObjectData, r.data(), wire.data(), -1, &length, kQVPComposeRevision);
    ASSERT_EQ(length, c.length);
    // Packed: each text right after the previous one.
    int32_t at = c.texts.front().first;
    // The place in the record is not used here, since only the first text keeps its offset. For
    // sub-type 11 the places 14, 43, 64 and 86 become 14, 16, 17 and 23 on the wire, and the walk
    // ends at 224.
    for (const auto& [place, s] : c.texts) {
      EXPECT_EQ(wire[at], s.size());
      EXPECT_EQ(std::string(wire.begin() + at + 1, wire.begin() + at + 1 + wire[at]), s);
      at += 1 + wire[at];
    }
    // Decoded from exactly the bytes sent.
    std::vector<uint8_t> received(wire.begin(), wire.begin() + length);
    Record back;
    EXPECT_EQ(DecomposeEvent(kQVPObjectData, received.data(), length, back.data(), kQVPComposeRevision), 0);
    // Equality of whole records shows that each text returned to its own place, with zeros in the
    // gaps that packing removed.
    EXPECT_EQ(back, original);
  }
}

// A packed text whose length byte reaches past the bytes received is cut there; the texts
// after it are empty; the result says the packet was short. Reads stay inside the exact
// buffer received (checked by the address sanitizer build).
TEST(CatalogBadInput, PackedTextsAreBoundedByTheBytesReceived) {
  vell::testing::ConsoleCapture console;
  auto sent = BeBytes().U16(1).U16(11).Zeros(6).U32(0).U8(200).Str("partial").Take();  // 22 bytes
  Record back;
  // The length byte at 14 claims 200, but 7 characters are left of the 22 bytes, so the text is
  // cut to 7. The result 1004 marks a short packet, yet the record is still filled and usable.
  EXPECT_EQ(DecomposeEvent(kQVPObjectData, sent.data(), static_cast<int32_t>(sent.size()), back.data(), 2500), 1004);
  EXPECT_EQ(TextAt(back, 14), "partial");
  EXPECT_EQ(back[43], 0);
  EXPECT_EQ(back[64], 0);
  EXPECT_EQ(back[86], 0);
  EXPECT_THAT(console.Text(), testing::HasSubstr("QVP: SHORT PACKET [8,22]"));

  // The length byte itself missing.
  sent = BeBytes().U16(1).U16(26).Zeros(14).PStr("abcd").Take();
  // 23 bytes arrive: 18 before the texts and 5 for "abcd". The second text's length byte would be
  // at 23, the first byte not received, so it reads as an empty text at 42.
  EXPECT_EQ(DecomposeEvent(kQVPObjectData, sent.data(), static_cast<int32_t>(sent.size()), back.data(), 2500), 1004);
  EXPECT_EQ(TextAt(back, 18), "abcd");
  EXPECT_EQ(back[42], 0);

  // The same for an update's second text.
  sent = BeBytes().U16(1).U16(1).Zeros(18).PStr("abc").U8(90).Str("xy").Take();
  // The second text's length byte is at 26 and claims 90, with two characters left of the 29
  // bytes. It is cut to "xy" and still placed at 46.
  EXPECT_EQ(DecomposeObjectMessage(kQVPUpdateField, sent.data(), back.data(), static_cast<int32_t>(sent.size())),
            1004);
  EXPECT_EQ(TextAt(back, 22), "abc");
  EXPECT_EQ(TextAt(back, 46), "xy");
}

// A packed text longer than its field in memory is cut to the field, so it cannot run
// into the next text.
TEST(CatalogBadInput, PackedTextsAreCutToTheirFields) {
  const std::string long_name(40, 'n');
  const auto sent = BeBytes().U16(1).U16(1).Zeros(20).PStr(long_name).PStr("second").Take();
  Record back;
  // The field at 24 holds one length byte and 23 characters before the next at 48. The wire
  // position must advance by the 40 sent, not the 23 kept, or "second" would not be found at 65.
  // Nothing was missing from the packet, so the result is 0.
  EXPECT_EQ(DecomposeEvent(kQVPObjectData, sent.data(), static_cast<int32_t>(sent.size()), back.data(), 2500), 0);
  EXPECT_EQ(TextAt(back, 24), std::string(23, 'n'));
  EXPECT_EQ(TextAt(back, 48), "second");
}

TEST(CatalogBadInput, BytesPastTheDataReadAsZero) {
  // An event with stale bytes after its length in the caller's buffer.
  Record buffer;
  buffer.fill(0xEE);
  const auto sent = BeBytes().U16(0).U16(5).U16(6).Take();
  std::memcpy(buffer.data(), sent.data(), sent.size());
  Record back;
  // Only six bytes count as received, so the 0xEE filler behind them must not reach the decoded
  // record; zeros stand there instead.
  EXPECT_EQ(DecomposeEvent(12, buffer.data(), 6, back.data(), 2500), 0);
  EXPECT_EQ(QVPGetHost16(back.data(), 2), 5);
  EXPECT_EQ(back[6], 0);
  EXPECT_EQ(back[531], 0);

  // Lengths outside 0..532 are cut to it; decoding in place works.
  EXPECT_EQ(DecomposeEvent(12, buffer.data(), -5, buffer.data(), 2500), 0);
  EXPECT_EQ(buffer, Zeroed());
  buffer.fill(1);
  // 4000 is cut to 532, so the read stays inside the buffer, and the 1 in the last byte shows that
  // the full record was taken.
  EXPECT_EQ(DecomposeObjectMessage(12, buffer.data(), back.data(), 4000), 0);
  EXPECT_EQ(back[531], 1);
}

// An accepted size is returned unchanged and logs nothing; the refused one gives 0 and a log line.
// The empty console after the first call proves that the later text comes from the second.
TEST(Catalog, GetFixedSize) {
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(GetFixedSize(8), 8);
  EXPECT_EQ(console.Text(), "");
  EXPECT_EQ(GetFixedSize(7), 0);
  EXPECT_EQ(console.Text(), "GetFixedSize error\n");
}

}  // namespace
