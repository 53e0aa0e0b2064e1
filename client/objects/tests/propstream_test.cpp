/*
 * Checks the property stream from both ends: written items are compared byte for byte, and
 * hand-built bytes are walked item by item or read into objects. Load and Bytes move raw bytes
 * into and out of a stream, and Collect gathers what a walk delivers. In a typed stream a class
 * item starts an object, and begin-list and end-list items nest its children. Objects are created
 * through the global class registry and fonts mapped through a global resolver, so the fixture
 * resets both after a test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/objects/propstream.h"
#include "client/objects/tests/test_classes.h"
#include "testing/bytes.h"
#include "testing/console_capture.h"

using vell::testing::BeBytes;

namespace {

std::vector<uint8_t> Bytes(const CPropStream& s) {
  KLHandleLock lock(s.Data());
  return std::vector<uint8_t>(lock.bytes(), lock.bytes() + s.Used());
}

// A stream holding exactly the given bytes.
void Load(CPropStream& s, const std::vector<uint8_t>& bytes) {
  // SetHandle replaces the version item a new stream starts with, so the caller supplies the whole
  // stream. The handle is disposed right after it, so the stream must not depend on that handle
  // later. A failed ASSERT leaves this helper only, not the calling test.
  KLHandle h = 0;
  ASSERT_EQ(KLPtrToHand(bytes.data(), &h, static_cast<uint32_t>(bytes.size())), 0);
  ASSERT_EQ(s.SetHandle(h), 0);
  KLDispose(&h);
}

std::string Hex(const std::vector<uint8_t>& b) {
  std::string out;
  char two[4];
  for (uint8_t c : b) {
    std::snprintf(two, sizeof two, "%02X ", c);
    out += two;
  }
  return out;
}

struct Item {
  int32_t id;
  std::vector<uint8_t> value;
  int32_t type;
};

// Callback for ReadItems with a vector of Item as its context. It returns 0 to keep the walk
// going, and it appends, so a vector used for two walks holds the items of both.
int32_t Collect(int32_t id, const void* value, int32_t length, int32_t type, void* ctx) {
  const auto* p = static_cast<const uint8_t*>(value);
  static_cast<std::vector<Item>*>(ctx)->push_back({id, std::vector<uint8_t>(p, p + length), type});
  return 0;
}

class PropStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestClasses(); }
  void TearDown() override {
    ClearClassRegistry();
    SetPropFontResolver(nullptr);
  }
};

TEST_F(PropStreamTest, NewStreamHoldsVersionItem) {
  CPropStream s;
  EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{0x04, 0xFD, 0x02, 0x00, 0x02}));
}

TEST_F(PropStreamTest, ItemsAreWrittenByteExact) {
  // The sides are given as left, top, right, bottom but stored as top, left, bottom, right: 44, 5,
  // 91, 22 becomes 5, 44, 22, 91.
  const PropRect rect = {44, 5, 91, 22};
  // 128 fits 16 bits and is shortened to two bytes under type 2. 34816 is above 32767 and would
  // read back as -30720 from two bytes, so it keeps four, while the wide type keeps four even for
  // 7.
  const int32_t small = 128;
  const int32_t wide = 34816;
  const int32_t wideKept = 7;
  const int16_t s16 = -2;
  // Id 300 does not fit a byte: a zero id byte announces a four-byte id, 00 00 01 2C, and the body
  // grows to 1 + 4 + 1 + 2 = 8. A list marker has no value and so a body of 2.
  struct Case {
    int32_t id;
    const void* data;
    int32_t length;
    int32_t type;
    std::vector<uint8_t> want;
  } cases[] = {
      {3, &small, 4, kPropTypeLong, {0x04, 0x03, 0x02, 0x00, 0x80}},
      {3, &wide, 4, kPropTypeLong, {0x06, 0x03, 0x03, 0x00, 0x00, 0x88, 0x00}},
      {3, &wideKept, 4, kPropTypeLongWide, {0x06, 0x03, 0x06, 0x00, 0x00, 0x00, 0x07}},
      {1, &s16, 2, kPropTypeShort, {0x04, 0x01, 0x02, 0xFF, 0xFE}},
      {2, &rect, 16, kPropTypeRect, {0x0A, 0x02, 0x0C, 0x00, 0x05, 0x00, 0x2C, 0x00, 0x16, 0x00, 0x5B}},
      {300, &small, 4, kPropTypeLong, {0x08, 0x00, 0x00, 0x00, 0x01, 0x2C, 0x02, 0x00, 0x80}},
      {9, "ab", 2, kPropTypeCString, {0x04, 0x09, 0x08, 'a', 'b'}},
      {kPropIdBeginList, nullptr, 0, kPropTypeNone, {0x02, 0xFB, 0x00}},
  };
  for (const Case& c : cases) {
    CPropStream s;
    ASSERT_EQ(s.WriteItem(c.id, c.data, c.length, c.type), 0);
    std::vector<uint8_t> got = Bytes(s);
    // Drops the five bytes of the version item that a new stream starts with.
    got.erase(got.begin(), got.begin() + 5);
    EXPECT_EQ(got, c.want) << "id " << c.id << " type " << c.type;
  }
}

TEST_F(PropStreamTest, LongBodyUsesFiveByteLengthAndReadsBack) {
  CPropStream s;
  std::string text(253, 'q');  // body = id + type + 253 = 255: still the short form
  ASSERT_EQ(s.WriteItem(8, text.data(), static_cast<int32_t>(text.size()), kPropTypeText), 0);
  text.push_back('r');  // body 256: the long form
  ASSERT_EQ(s.WriteItem(8, text.data(), static_cast<int32_t>(text.size()), kPropTypeText), 0);
  const std::vector<uint8_t> b = Bytes(s);
  EXPECT_EQ(b[5], 0xFF);
  // The version item takes 5 bytes and the first text 1 + 255. The long form then opens with a
  // zero byte and the length in four bytes, 00 00 01 00 for 256, before the id 8.
  const size_t second = 5 + 256;
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + second, b.begin() + second + 6),
            (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x01, 0x00, 0x08}));
  std::vector<Item> items;
  ASSERT_EQ(s.ReadItems(Collect, &items), 0);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].value.size(), 253u);
  EXPECT_EQ(items[2].value.size(), 254u);
  EXPECT_EQ(s.ReadPosition(), s.Used());
}

TEST_F(PropStreamTest, RefusedWritesLeaveTheStreamAlone) {
  CPropStream s;
  const PropRect tooWide = {0, 0, 40000, 10};
  const int32_t v = 1;
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(s.WriteItem(2, &tooWide, 16, kPropTypeRect), -1);
  EXPECT_EQ(s.WriteItem(0, &v, 4, kPropTypeLong), -1);
  EXPECT_EQ(s.WriteItem(3, &v, 2, kPropTypeLong), -1);  // a 32-bit type with 2 bytes
  // The version item alone remains, so a refused write leaves not even a length byte behind. Id 0
  // has no short form, because a zero id byte announces a four-byte id.
  EXPECT_EQ(s.Used(), 5);
  EXPECT_TRUE(console.Contains("does not fit 16 bits"));
}

// A form-like tree: a box with properties and a list of children, one a box with its own
// list, read into objects created by class id and written back to the same bytes.
std::vector<uint8_t> TreeStream() {
  // The first number of an item is its body length, such as 7 for the id, the type and the five
  // letters of Hello. The bytes have to be what the writer itself would choose, because its output
  // is compared with them: small numbers in 16 bits, dynamic properties after the declared ones,
  // children last.
  return BeBytes()
      .U8(4).U8(0xFD).U8(2).U16(2)                         // version
      .U8(4).U8(0xFA).U8(2).U16(kTestBoxClassId)           // root box
      .U8(4).U8(1).U8(2).U16(5)                            // ID 5
      .U8(10).U8(2).U8(12).U16(5).U16(44).U16(22).U16(91)  // Bounds
      .U8(6).U8(3).U8(3).U32(0x00010000)                   // Attrs (needs 32 bits)
      .U8(7).U8(8).U8(13).Str("Hello")                     // Text
      .U8(6).U8(40).U8(3).U32(0x00FF0000)                  // undeclared: dynamic
      .U8(2).U8(0xFB).U8(0)                                // children
      .U8(4).U8(0xFA).U8(2).U16(kTestLeafClassId)
      .U8(4).U8(1).U8(2).U16(77)
      .U8(4).U8(0xFA).U8(2).U16(kTestBoxClassId)
      .U8(4).U8(1).U8(2).U16(6)
      .U8(10).U8(2).U8(12).U16(0).U16(0).U16(10).U16(20)
      .U8(2).U8(0xFB).U8(0)
      .U8(4).U8(0xFA).U8(2).U16(kTestLeafClassId)
      .U8(4).U8(1).U8(2).U16(-9)
      .U8(2).U8(0xFC).U8(0)
      .U8(2).U8(0xFC).U8(0)
      .U8(2).U8(0xFF).U8(0)
      .Take();
}

TEST_F(PropStreamTest, TreeReadByClassIdAndWrittenBackIdentically) {
  const std::vector<uint8_t> bytes = TreeStream();
  CPropStream in;
  Load(in, bytes);
  CTestBox root;
  ASSERT_EQ(in.ReadObject(&root, 0), 0);
  EXPECT_EQ(root.id, 5);
  EXPECT_EQ(root.bounds.left, 44);
  EXPECT_EQ(root.bounds.bottom, 22);
  EXPECT_EQ(root.attrs, 0x00010000);
  EXPECT_EQ(root.GetPropTextSize(8, 0), 5);
  int32_t dyn = 0;
  EXPECT_EQ(root.GetPropLong(40, 0, &dyn), 1);
  EXPECT_EQ(dyn, 0x00FF0000);
  ASSERT_EQ(root.children.size(), 2u);
  ASSERT_EQ(root.children[0]->GetClassID(), kTestLeafClassId);
  EXPECT_EQ(static_cast<CTestLeaf*>(root.children[0])->value, 77);
  auto* inner = static_cast<CTestBox*>(root.children[1]);
  ASSERT_EQ(inner->GetClassID(), kTestBoxClassId);
  EXPECT_EQ(inner->id, 6);
  EXPECT_EQ(inner->bounds.right, 20);
  ASSERT_EQ(inner->children.size(), 1u);
  EXPECT_EQ(static_cast<CTestLeaf*>(inner->children[0])->value, -9);
  EXPECT_EQ(inner->listAttachCount, 1);

  CPropStream out;
  ASSERT_EQ(root.WriteToStream(&out), 0);
  // WriteToStream adds no end item; without this call the last three bytes would be missing.
  ASSERT_EQ(out.WriteEnd(), 0);
  EXPECT_EQ(Hex(Bytes(out)), Hex(bytes));
}

TEST_F(PropStreamTest, UnknownClassKeepsItsItemsAwayFromSiblings) {
  const std::vector<uint8_t> bytes = BeBytes()
                                         .U8(4).U8(0xFD).U8(2).U16(2)
                                         .U8(4).U8(0xFA).U8(2).U16(kTestBoxClassId)
                                         .U8(2).U8(0xFB).U8(0)
                                         .U8(4).U8(0xFA).U8(2).U16(199)  // not registered
                                         .U8(4).U8(1).U8(2).U16(11)
                                         .U8(2).U8(0xFB).U8(0)           // its children are dropped
                                         .U8(4).U8(0xFA).U8(2).U16(kTestLeafClassId)
                                         .U8(4).U8(1).U8(2).U16(12)
                                         .U8(2).U8(0xFC).U8(0)
                                         .U8(4).U8(0xFA).U8(2).U16(kTestLeafClassId)
                                         .U8(4).U8(1).U8(2).U16(13)
                                         .U8(2).U8(0xFC).U8(0)
                                         .Take();
  CPropStream in;
  Load(in, bytes);
  CTestBox root;
  ASSERT_EQ(in.ReadObject(&root, 0), 0);
  // Class 199 became a plain property object that keeps its items as dynamic properties
  // and adopts no children; the leaf after its list is the box's again.
  ASSERT_EQ(root.children.size(), 2u);
  CPropertyRoot* plain = root.children[0];
  EXPECT_EQ(plain->GetClassID(), kClassIdPropertyRoot);
  int32_t v = 0;
  EXPECT_EQ(plain->GetPropLong(1, 0, &v), 1);
  EXPECT_EQ(v, 11);
  EXPECT_EQ(static_cast<CTestLeaf*>(root.children[1])->value, 13);
  // The value 11 for id 1 arrived while the unknown object was open and must not land in the box's
  // own id field.
  EXPECT_EQ(root.id, 0);
}

TEST_F(PropStreamTest, WalkStopsAtEndAndOnRequest) {
  const std::vector<uint8_t> bytes = BeBytes()
                                         .U8(4).U8(0xFD).U8(2).U16(2)
                                         .U8(4).U8(1).U8(2).U16(1)
                                         .U8(4).U8(2).U8(2).U16(2)
                                         .U8(2).U8(0xFF).U8(0)
                                         .U8(4).U8(3).U8(2).U16(3)
                                         .Take();
  CPropStream s;
  Load(s, bytes);
  std::vector<Item> items;
  ASSERT_EQ(s.ReadItems(Collect, &items), 0);
  EXPECT_EQ(items.size(), 3u);
  // Three items of 5 bytes and the 3 bytes of the end item make 18. The end item itself is not
  // handed to the callback.
  EXPECT_EQ(s.ReadPosition(), 18);
  int32_t calls = 0;
  ASSERT_EQ(s.ReadItems([](int32_t id, const void*, int32_t, int32_t, void* ctx) -> int32_t {
              ++*static_cast<int32_t*>(ctx);
              return id == 1 ? 1 : 0;
            }, &calls), 0);
  EXPECT_EQ(calls, 2);
  // The second walk started over at the first byte. Stopping on id 1 leaves the position at that
  // item's value: 5 bytes of version, then its length, id and type.
  EXPECT_EQ(s.ReadPosition(), 8);
}

TEST_F(PropStreamTest, CodePageItemSwitchesOnlyWhenNonZero) {
  CPropStream s;
  s.SetCodePages(10000, 1252);
  const int32_t zero = 0;
  const int32_t latin = 1250;
  ASSERT_EQ(s.WriteItem(kPropIdCodePage, &zero, 4, kPropTypeLong), 0);
  std::vector<Item> items;
  ASSERT_EQ(s.ReadItems(Collect, &items), 0);
  EXPECT_EQ(s.StreamCodePage(), 10000);
  ASSERT_EQ(s.WriteItem(kPropIdCodePage, &latin, 4, kPropTypeLong), 0);
  ASSERT_EQ(s.ReadItems(Collect, &items), 0);
  EXPECT_EQ(s.StreamCodePage(), 1250);
  // The item that switches the page is still handed to the callback.
  EXPECT_EQ(items.back().id, kPropIdCodePage);
}

TEST_F(PropStreamTest, UntypedStreamHandsPayloadRawInHostOrder) {
  const int16_t host = 0x0102;
  // No version item opens this stream, and its items carry no type byte: 0x03 counts the id and
  // two payload bytes. The value of id 1 starts at offset 6 and is copied in from a host integer,
  // so it must be read without a byte swap.
  std::vector<uint8_t> bytes = {0x03, 0xFA, 0x0D, 0x00, 0x03, 0x01, 0x00, 0x00};
  std::memcpy(&bytes[6], &host, 2);
  CPropStream s;
  Load(s, bytes);
  CTestBox box;
  ASSERT_EQ(s.ReadObject(&box, 0), 0);
  EXPECT_EQ(box.id, 0x0102);
  // Raw payloads too short for the property, or empty, are not read past.
  CPropStream shortOnes;
  // After the class item come one byte for the 16-bit id, nothing for the rectangle and nothing
  // for the text.
  Load(shortOnes, {0x03, 0xFA, 0x0D, 0x00, 0x02, 0x01, 0x07, 0x01, 0x02, 0x01, 0x08});
  CTestBox other;
  ASSERT_EQ(shortOnes.ReadObject(&other, 0), 0);
  EXPECT_EQ(other.id, 0);
  EXPECT_EQ(other.GetPropTextSize(8, 0), 0);
}

TEST_F(PropStreamTest, MalformedStreamsAreRefused) {
  // In the first case the length promises 4 body bytes and 3 follow. In the extended id case the
  // long length is 3, but a zero id byte needs four more bytes after it.
  const std::vector<std::vector<uint8_t>> cases = {
      {0x04, 0x01, 0x02, 0x00},                      // length past the end
      {0x00, 0x00, 0x00, 0x01},                      // long length cut short
      {0x00, 0x00, 0x00, 0x00, 0x09, 0x01},          // long length past the end
      {0x01, 0x01},                                  // no room for the type
      {0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01},  // extended id cut by its length
      {0x03, 0x01, 0x02, 0x00},                      // 16-bit value of one byte
      {0x05, 0x01, 0x03, 0x00, 0x00, 0x00},          // 32-bit value of three bytes
      {0x08, 0x02, 0x0C, 0, 0, 0, 0, 0, 0},          // rectangle of six bytes
      {0x02, 0x01, 0x07},                            // string without its length byte
      {0x04, 0x01, 0x01, 0x00, 0x00},                // 8-bit value of two bytes
  };
  for (const auto& c : cases) {
    CPropStream s;
    // The version item in front makes this a typed stream, so the broken item is judged by its
    // type byte.
    std::vector<uint8_t> bytes = {0x04, 0xFD, 0x02, 0x00, 0x02};
    bytes.insert(bytes.end(), c.begin(), c.end());
    Load(s, bytes);
    std::vector<Item> items;
    EXPECT_EQ(s.ReadItems(Collect, &items), kPropStreamErrCorrupt) << ::testing::PrintToString(c);
    EXPECT_EQ(items.size(), 1u);
    // The broken item is neither delivered nor skipped: the callback saw the version item alone,
    // and the position stays at the start of the bad one.
    EXPECT_EQ(s.ReadPosition(), 5);
    CTestBox box;
    EXPECT_EQ(s.ReadObject(&box, 0), kPropStreamErrCorrupt);
  }
}

TEST_F(PropStreamTest, EveryTruncationOfAGoodStreamIsSafe) {
  const std::vector<uint8_t> bytes = TreeStream();
  for (size_t n = 0; n < bytes.size(); ++n) {
    CPropStream s;
    Load(s, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(n)));
    CTestBox root;
    const KLErr err = s.ReadObject(&root, 0);
    // A cut can fall between two items, as after the first 5 bytes, and leave a shorter stream
    // that is still well formed, so both results are allowed.
    EXPECT_TRUE(err == 0 || err == kPropStreamErrCorrupt) << n;
  }
}

TEST_F(PropStreamTest, NestingDeeperThanNineIsRefused) {
  BeBytes b;
  b.U8(4).U8(0xFD).U8(2).U16(2).U8(4).U8(0xFA).U8(2).U16(kTestBoxClassId);
  // A round opens a list and puts one box in it without closing anything, so the boxes nest one
  // level deeper each time. Of the 11 lists, the tenth is already one too many.
  for (int i = 0; i < 11; ++i) b.U8(2).U8(0xFB).U8(0).U8(4).U8(0xFA).U8(2).U16(kTestBoxClassId);
  CPropStream s;
  Load(s, b.Take());
  CTestBox root;
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(s.ReadObject(&root, 0), kPropStreamErrCorrupt);
  EXPECT_TRUE(console.Contains("Warning: propListBegin property stack overflow\n"));
  // Nine levels were built, each box holding one child; nothing was merged into the ninth.
  int depth = 0;
  // The failed read is not rolled back: the root keeps the boxes built before the refusal.
  for (CTestBox* at = &root; !at->children.empty(); at = static_cast<CTestBox*>(at->children[0])) {
    EXPECT_EQ(at->children.size(), 1u);
    ++depth;
  }
  EXPECT_EQ(depth, 9);
}

TEST_F(PropStreamTest, TemplateFontsAboveOneAreMapped) {
  SetPropFontResolver([](const char* name, int32_t* charSet) -> int32_t {
    *charSet = 0;
    return std::strcmp(name, "Arial") == 0 ? 7 : -1;
  });
  CPropStream s;
  const int16_t templateNumber = 3;
  ASSERT_EQ(s.WriteItem(kPropIdFontNumber, &templateNumber, 2, kPropTypeShort), 0);
  ASSERT_EQ(s.WriteItem(kPropIdFontName, "Arial", 5, kPropTypeCString), 0);
  struct Case {
    int16_t font;
    int32_t mapped;
  } cases[] = {{3, 7}, {1, 1}, {0, 0}, {4, -1}};
  // The stream's one entry names template font 3 as Arial, so 3 goes through the name to 7. 1 and
  // 0 stay as they are, and 4 has no entry and becomes -1.
  for (const Case& c : cases) {
    CPropStream one;
    KLHandle h = KLNewHandle(0);
    ASSERT_EQ(s.CopyToHandle(h), 0);
    ASSERT_EQ(one.SetHandle(h), 0);
    KLDispose(&h);
    ASSERT_EQ(one.WriteItem(kPropIdFont, &c.font, 2, kPropTypeShort), 0);
    CPropertyRoot obj;
    ASSERT_EQ(one.ReadObject(&obj, 1), 0);
    // 99 is none of the expected numbers, so a call that writes nothing cannot pass.
    int32_t got = 99;
    EXPECT_EQ(obj.GetPropLong(kPropIdFont, 0, &got), 1);
    EXPECT_EQ(got, c.mapped) << c.font;
    // Without font mapping the template's number stays.
    CPropertyRoot plain;
    ASSERT_EQ(one.ReadObject(&plain, 0), 0);
    EXPECT_EQ(plain.GetPropLong(kPropIdFont, 0, &got), 1);
    EXPECT_EQ(got, c.font);
  }
}

TEST_F(PropStreamTest, FormLongSignExtendsAndRefusesOddLengths) {
  const int8_t b = -5;
  const int16_t s = -300;
  const int32_t l = -70000;
  EXPECT_EQ(FormLong(&b, 1), -5);
  EXPECT_EQ(FormLong(&s, 2), -300);
  EXPECT_EQ(FormLong(&l, 4), -70000);
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(FormLong(&l, 3), 0);
  EXPECT_TRUE(console.Contains("FormLong invalid datalength 3\n"));
  // The expected value is the byte swap of a little-endian host; swapping twice gives the number
  // back.
  EXPECT_EQ(BigToHostLong(0x11223344u), 0x44332211u);
  EXPECT_EQ(HostToBigLong(BigToHostLong(0xA1B2C3D4u)), 0xA1B2C3D4u);
}

}  // namespace
