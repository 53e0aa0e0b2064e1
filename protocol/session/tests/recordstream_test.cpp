// The record stream of a request object, fed chunk by chunk without a link: headers split
// across chunks, index records, the length cap, damaged chunks, leftovers at the end of a
// stream, and field values too short for their kind.
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/qvp_errors.h"
#include "protocol/session/tests/session_fixture.h"
#include "testing/console_capture.h"

namespace vell::testing {
namespace {

class RecordStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitSessions(10).code(), 0); }
  void TearDown() override { (void)ShutdownSessions(); }
  // Feeds `chunks` as object-data records.
  void Feed(const std::vector<std::vector<uint8_t>>& chunks) {
    for (std::vector<uint8_t> r : chunks) object->OnObjectData(r.data());
  }
  CSession* session = new CSession;  // the session layer owns it
  TestObject* object = new TestObject(session);
  ErrorLog errors;
};

TEST_F(RecordStreamTest, SameFieldsWhateverTheChunking) {
  RecordStreamBuilder stream;
  stream.Text(1001, "hello")
      .Index(-3, 2)
      .Short(1002, kKindShort, {0x01, 0x02})
      .Long(1003, 70000, kKindLong, {0x00, 0x01, 0x11, 0x70})
      .Index(9, 4)
      .Short(1004, kKindRaw122, {});
  for (size_t chunk : {size_t{1}, size_t{5}, size_t{11}, size_t{12}, size_t{500}}) {
    object->fields.clear();
    Feed(StreamChunks(1, stream.bytes(), chunk));
    ASSERT_EQ(object->fields.size(), 4u) << chunk;
    const std::vector<Field>& f = object->fields;
    EXPECT_EQ(f[0].Text(), "hello");
    EXPECT_EQ(f[1].index, -3);
    EXPECT_EQ(QVPGetHost16(f[1].data.data(), 2), 0x0102);
    EXPECT_EQ(f[2].index, 70000);
    EXPECT_EQ(QVPGetHost32(f[2].data.data(), 2), 70000u);
    EXPECT_EQ(f[3].index, 9);
    EXPECT_EQ(f[3].length, 0);
    EXPECT_EQ(f[3].last, 1);
    EXPECT_EQ(object->lastStreamError(), 0);
  }
}

TEST_F(RecordStreamTest, BadStreamsStopWithAClearError) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    int32_t error;
    const char* logged;
  };
  const Case cases[] = {
      // A long header announcing 4 GB: refused, not allocated.
      {"huge", {0, 0, 0x03, 0xE9, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0, 0, 7}, kSrvErrResourceLimit,
       "CopyRec KLSetHandleSize rc = 1018"},
      // The stream ends inside a record.
      {"leftover", {0x03, 0xE9, 0, 10, 0, 7, 1}, kSrvErrNullPacket, "CopyRec At EOF still has 7 bytes left"},
  };
  for (const Case& c : cases) {
    ConsoleCapture console;
    object->fields.clear();
    Feed(StreamChunks(1, c.stream, 4));
    EXPECT_TRUE(object->fields.empty()) << c.name;
    EXPECT_EQ(object->lastStreamError(), c.error) << c.name;
    EXPECT_TRUE(console.Contains(c.logged)) << c.name << ": " << console.Text();
    EXPECT_LE(object->dataBufferSize(), 532u) << c.name;
    // The next stream is read from a clean start.
    RecordStreamBuilder good;
    good.Text(1001, "ok");
    Feed(StreamChunks(1, good.bytes(), 3));
    ASSERT_EQ(object->fields.size(), 1u) << c.name;
    EXPECT_EQ(object->fields[0].Text(), "ok");
  }
  EXPECT_TRUE(errors.Contains("Object data damaged"));
}

TEST_F(RecordStreamTest, ChunkLongerThanItsRecordIsRefused) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPObjectData::kDataType, kDataForm);
  (void)QVPSet16(r.data(), QVPObjectData::kLength, 0x7FFF);
  object->OnObjectData(r.data());
  EXPECT_EQ(object->lastStreamError(), kSrvErrNullPacket);
  EXPECT_TRUE(object->fields.empty());
}

TEST_F(RecordStreamTest, SingleFieldsAndShortValues) {
  struct Case {
    std::vector<uint8_t> value;  // kind word and value, big-endian
    bool delivered;
  };
  const Case cases[] = {
      {{0, 7, 0x12, 0x34}, true},
      {{0, 7, 0x12}, false},                 // a 16-bit value with one byte
      {{0, 14, 0, 0, 0}, false},             // a 32-bit value with three bytes
      {{0, 0, 9, 'a'}, false},               // a text longer than its record
      {{0, 0, 1, 'a'}, true},
      {{0, 121, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {{0}, false},                          // no kind word
      {{0x12, 0x34, 1, 2}, true},            // unknown kind: delivered as it is
  };
  for (const Case& c : cases) {
    ConsoleCapture console;
    object->fields.clear();
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    (void)QVPSet16(r.data(), QVPObjectData::kDataType, 1200);
    (void)QVPSet16(r.data(), QVPObjectData::kLength, static_cast<uint16_t>(c.value.size()));
    std::memcpy(r.data() + QVPObjectData::kBytes, c.value.data(), c.value.size());
    object->OnObjectData(r.data());
    EXPECT_EQ(object->fields.size(), c.delivered ? 1u : 0u) << c.value.size();
    if (c.delivered) {
      EXPECT_EQ(object->fields[0].id, 1200);
    }
  }
  EXPECT_EQ(object->DecodeField(nullptr, 1, 0, 0, 1, 0).code(), kSrvErrNullPacket);
}

}  // namespace
}  // namespace vell::testing
