// A logged-in session on a test post office whose requests go straight to the dispatcher and
// whose replies and object data are captured instead of sent: the common ground of the tests
// of the request handlers. A second session (`other_`) shows the same post office, for tests
// of what one session's change signals to another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/session/session.h"
#include "server/store/tests/storecore_fixture.h"

namespace vell::testing {

// One reply or object-data message as the session would have sent it.
struct SentMessage {
  int32_t code = 0;
  std::vector<uint8_t> record;
  uint16_t U16(int32_t at) const { return QVPRec16(record.data(), at); }
  uint32_t U32(int32_t at) const { return QVPRec32(record.data(), at); }
  std::string PStr(int32_t at) const {
    return std::string(reinterpret_cast<const char*>(&record[at + 1]), record[at]);
  }
};

// Everything sent since the last Request (or ClearSent).
std::vector<SentMessage>& SentMessages();

class RequestTest : public StoreTest {
 protected:
  // Sets up the session (number 1, logged in, home in the fixture's user folder, user id 7),
  // the second session (number 2, user id 99; both in the session table) and the request
  // table (the administration's handlers are provided by their own tests).
  void SetUp() override;
  // Closes both sessions' objects (the first must have billed nothing afterwards), drops their
  // events and the session table, and resets the handler table and the sender.
  void TearDown() override;

  // Dispatches request `code` from `from` (default: the first session); the result word of
  // the first reply, or -1 when nothing was answered (also a test failure unless
  // `expectReply` is false).
  int32_t Request(int32_t code, std::vector<uint8_t> record, Session* from = nullptr, bool expectReply = true);
  // Request 7 for item `index` of `container`; opened_ is the new client object number.
  int32_t Open(uint16_t container, uint16_t index, Session* from = nullptr);
  // Runs the retrieval driver of `from` until it is idle; the messages it sent.
  std::vector<SentMessage> Stream(Session* from = nullptr);
  static std::vector<uint8_t> Record() { return std::vector<uint8_t>(kQVPRecordSize); }

  Session s_;
  Session other_;
  uint16_t opened_ = 0;
};

}  // namespace vell::testing
