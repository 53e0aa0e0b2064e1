// Field updates as the server receives them: texts inside the update up to 228
// characters and in insert chunks beyond, numbers by size, and blobs too large for old
// servers refused before anything is sent.
#include <gtest/gtest.h>

#include <string>

#include "protocol/qvp_errors.h"
#include "protocol/session/tests/session_fixture.h"

namespace vell::testing {
namespace {

// Checks what a field update puts on the wire by sending from a logged-in session to the test
// responder and reading back the records it received. SetUp logs in and prepares one object. Each
// test notes the responder's message count, calls SendFieldUpdate and examines what arrived after
// that mark. The server version is set before login, so a derived fixture can run the same setup
// against an older server.
class FieldUpdateTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    responder.serverVersion = serverVersion;
    session = LoggedIn();
    ASSERT_NE(session, nullptr);
    object = new TestObject(session);
    // Numbered by hand instead of through an open request, so no open message mixes with the
    // updates being counted.
    object->objectId = 100;
  }
  // Every update and insert the responder received since `from`, once the session went
  // quiet.
  std::vector<ResponderMessage> Sent(size_t from, size_t count) {
    // EXPECT, because ASSERT cannot be used in a function that returns a value; callers check the
    // size before indexing.
    EXPECT_TRUE(Pump([&] { return responder.received().size() >= from + count; }));
    return std::vector<ResponderMessage>(responder.received().begin() + static_cast<long>(from),
                                         responder.received().end());
  }
  static uint16_t Kind(const ResponderMessage& m) {
    return static_cast<uint16_t>(m.record[QVPUpdateRequest::kKind] << 8 | m.record[QVPUpdateRequest::kKind + 1]);
  }
  TestSession* session = nullptr;
  TestObject* object = nullptr;
  uint16_t serverVersion = 5802;
};

class OldServerFieldUpdateTest : public FieldUpdateTest {
 protected:
  // Runs after the base initializer has set 5802 and before SetUp hands the version to the
  // responder.
  OldServerFieldUpdateTest() { serverVersion = 5532; }
};

TEST_F(FieldUpdateTest, TextsUpTo228GoInsideTheUpdate) {
  size_t from = responder.received().size();
  const std::string inside(228, 'x');
  ASSERT_EQ(object->SendFieldUpdate(1001, 0, inside.data(), 228, kKindText).code(), 0);
  auto sent = Sent(from, 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, kQVPUpdateField);
  // 2 bytes of kind word, 1 count byte and 228 of text make 231.
  EXPECT_EQ(sent[0].Word(QVPUpdateRequest::kLength), 231);
  EXPECT_EQ(sent[0].record[QVPUpdateRequest::kValue], 228);

  from = responder.received().size();
  const std::string outside(229, 'y');
  ASSERT_EQ(object->SendFieldUpdate(1001, 0, outside.data(), 229, kKindText).code(), 0);
  sent = Sent(from, 2);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].Word(QVPUpdateRequest::kLength), 3);
  EXPECT_EQ(sent[0].record[QVPUpdateRequest::kValue], 229);
  // The update carried just the kind word and count byte, so the text starts at offset 3. Each
  // insert must begin where the previous one ended.
  int32_t offset = 3, total = 0;
  for (size_t i = 1; i < sent.size(); ++i) {
    ASSERT_EQ(sent[i].code, kQVPInsertFieldData);
    EXPECT_EQ(QVPRec32(sent[i].record.data(), QVPInsertRequest::kOffset), static_cast<uint32_t>(offset));
    offset += sent[i].Word(QVPInsertRequest::kLength);
    total += sent[i].Word(QVPInsertRequest::kLength);
  }
  EXPECT_EQ(total, 229);
}

TEST_F(FieldUpdateTest, NumbersBySize) {
  struct Case {
    int32_t value;
    uint16_t kind, lengthWord;
  };
  // The value decides the kind, although kKindLong is passed each time: 32767 still fits 16 bits
  // (2 + 2 = 4), while -32769 is one below the range (2 + 4 = 6).
  const Case cases[] = {{40000, kKindLong, 6}, {-5, kKindShort, 4}, {32767, kKindShort, 4}, {-32769, kKindLong, 6}};
  for (const Case& c : cases) {
    const size_t from = responder.received().size();
    ASSERT_EQ(object->SendFieldUpdate(1002, 0, &c.value, 4, kKindLong).code(), 0);
    auto sent = Sent(from, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Kind(sent[0]), c.kind) << c.value;
    EXPECT_EQ(sent[0].Word(QVPUpdateRequest::kLength), c.lengthWord) << c.value;
  }
}

TEST_F(OldServerFieldUpdateTest, BigBlobsNeedANewServer) {
  ASSERT_EQ(session->GetServerVersion(), 5532);
  std::vector<uint8_t> blob(65001, 0xAB);
  const size_t from = responder.received().size();
  EXPECT_EQ(object->SendFieldUpdate(1003, 0, blob.data(), 65001, kKindRaw122).code(), kQVPErrFieldTooLarge);
  EXPECT_TRUE(errors.Contains("[1213]"));
  // Silence cannot be waited for, so a fixed number of passes gives a wrongly sent message time to
  // arrive.
  for (int i = 0; i < 20; ++i) {
    responder.Idle();
    (void)IdleSessions(kIdlePump);
  }
  EXPECT_EQ(responder.received().size(), from);
  // 65,000 bytes still go to the old server.
  blob.resize(65000);
  EXPECT_EQ(object->SendFieldUpdate(1003, 0, blob.data(), 65000, kKindRaw122).code(), 0);
  // One byte is well within the size limit, so this refusal is due to kind 99.
  EXPECT_EQ(object->SendFieldUpdate(1003, 0, blob.data(), 1, 99).code(), kSrvErrUnknownRequest);
}

}  // namespace
}  // namespace vell::testing
