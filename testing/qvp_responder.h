// A QVP server stand-in for client tests: a listening TCP link (stream framing) on
// 127.0.0.1 that answers the link parameters, logs a client in, opens objects, sends
// scripted object data, confirms closes and answers the logout. Driven by Idle() from the
// test's own loop; nothing runs on another thread.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"

namespace vell::testing {

// One message the responder received, in host order.
struct ResponderMessage {
  int32_t code = 0;
  std::vector<uint8_t> record;  // kQVPRecordSize bytes
  uint16_t Word(int32_t at) const { return QVPRec16(record.data(), at); }
};

// Builds a record stream (big-endian, as the server writes it).
class RecordStreamBuilder {
 public:
  // A short-header record: field id (not 0), kind word, value.
  RecordStreamBuilder& Short(uint16_t field, uint16_t kind, const std::vector<uint8_t>& value);
  // A long-header record with its own index.
  RecordStreamBuilder& Long(uint16_t field, uint32_t index, uint16_t kind, const std::vector<uint8_t>& value);
  // An index record (field 50) of 2 or 4 bytes.
  RecordStreamBuilder& Index(int32_t index, int bytes);
  // A length-prefixed text value.
  RecordStreamBuilder& Text(uint16_t field, const std::string& text);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Object-data records (code 8) carrying `stream` for object `objectId` in chunks of at
// most `chunk` bytes (sub-type 20, or 44 for a list), the last with the last-chunk bit,
// followed by an end-of-stream record (sub-type 24) when `withEnd`. Each chunk carries the
// index in effect where it starts, as a server sends it.
std::vector<std::vector<uint8_t>> StreamChunks(int16_t objectId, const std::vector<uint8_t>& stream, size_t chunk,
                                               uint16_t subType = kDataForm, bool withEnd = true);

class QvpResponder {
 public:
  QvpResponder() = default;
  ~QvpResponder();
  QvpResponder(const QvpResponder&) = delete;
  QvpResponder& operator=(const QvpResponder&) = delete;

  // Opens the listening link on an ephemeral port; false on failure.
  bool Start();
  uint16_t port() const { return port_; }
  // One pass: drives the link, answers the link parameters and every waiting message,
  // and sends queued events while the link has room.
  void Idle();
  // Queues an event (code, host-order record) to send.
  void Queue(int32_t code, const std::vector<uint8_t>& record);
  // Closes the link abruptly (the client sees a link failure); Start listens afresh.
  void Drop();

  bool linkOpen() const { return answered_; }
  bool loggedIn() const { return loggedIn_; }
  const std::vector<ResponderMessage>& received() const { return received_; }
  // The last message of `code` received, or null.
  const ResponderMessage* Last(int32_t code) const;

  // Answers.
  bool answerLogin = true;
  bool answerRequests = true;  // open, close and logout replies
  uint16_t loginResult = 0;
  uint16_t loginOptions = 0;  // the login record's server options (0x10: ask again on a refusal)
  uint32_t loginPrivileges = 0;  // the login record's privilege words at byte 28 (0x80: an administrator)
  uint16_t serverVersion = 5802;
  uint16_t serverCodePage = 1252;
  std::string loginText = "Welcome";
  int16_t nextObjectId = 100;
  uint8_t objectType = 3;
  uint32_t openRights = 0x11223344;  // the object attributes of an open reply
  // When not 0, the desktop open a login sends (the first request 63 after it) is answered
  // with an open reply of a folder with this object number, as a server opens the desktop.
  int16_t desktopObjectId = 0;
  // Object-data records sent after each open reply (the object id at offset 0 is set to
  // the opened object's id).
  std::vector<std::vector<uint8_t>> dataAfterOpen;

 private:
  void Answer(int32_t code, const uint8_t* record);

  LCB* link_ = nullptr;
  uint16_t port_ = 0;
  bool answered_ = false;
  bool loggedIn_ = false;
  bool desktopAnswered_ = false;
  std::deque<std::pair<int32_t, std::vector<uint8_t>>> outgoing_;
  std::vector<ResponderMessage> received_;
};

}  // namespace vell::testing
