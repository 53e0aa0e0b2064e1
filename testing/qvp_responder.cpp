/*
 * Turns incoming link events into scripted server answers. Start opens the listening link; each
 * Idle call then drives it, takes up to 16 waiting events, records them in received_ and hands
 * them to Answer. Answer only appends replies to outgoing_, which Idle sends in order while the
 * link has room. The first link parameters are answered inside Idle and are not recorded.
 * RecordStreamBuilder and StreamChunks prepare object data that a test can put in dataAfterOpen or
 * pass to Queue.
 */
#include "testing/qvp_responder.h"

#include <cstdlib>
#include <cstring>

#include "protocol/qvp_connector.h"
#include "protocol/qvp_lcb.h"
#include "testing/link_params.h"

namespace vell::testing {

namespace {

// Shifts make the result independent of the host's byte order: 0x1234 is appended as 12 34.
void PutBig16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void PutBig32(std::vector<uint8_t>& out, uint32_t v) {
  PutBig16(out, static_cast<uint16_t>(v >> 16));
  PutBig16(out, static_cast<uint16_t>(v));
}

// Zero-filled, so a field that an answer does not set goes out as 0.
std::vector<uint8_t> Record() { return std::vector<uint8_t>(kQVPRecordSize, 0); }

}  // namespace

// The length counts the kind word too, hence the 2: a value of 3 bytes gives length 5. The value
// may have at most 65533 bytes for the length to fit its 16 bits.
RecordStreamBuilder& RecordStreamBuilder::Short(uint16_t field, uint16_t kind, const std::vector<uint8_t>& value) {
  PutBig16(bytes_, field);
  PutBig16(bytes_, static_cast<uint16_t>(value.size() + 2));
  PutBig16(bytes_, kind);
  bytes_.insert(bytes_.end(), value.begin(), value.end());
  return *this;
}

// The leading zero word marks the long form. IndexChanges tells the two forms apart by it, which
// is why a short record's field must not be 0.
RecordStreamBuilder& RecordStreamBuilder::Long(uint16_t field, uint32_t index, uint16_t kind,
                                               const std::vector<uint8_t>& value) {
  PutBig16(bytes_, 0);
  PutBig16(bytes_, field);
  PutBig32(bytes_, index);
  PutBig32(bytes_, static_cast<uint32_t>(value.size() + 2));
  PutBig16(bytes_, kind);
  bytes_.insert(bytes_.end(), value.begin(), value.end());
  return *this;
}

// Unlike Short, there is no kind word and the length counts the value alone. The length is written
// as given, so only 2 and 4 agree with the bytes that follow.
RecordStreamBuilder& RecordStreamBuilder::Index(int32_t index, int bytes) {
  PutBig16(bytes_, kStreamIndexField);
  PutBig16(bytes_, static_cast<uint16_t>(bytes));
  if (bytes == 2)
    PutBig16(bytes_, static_cast<uint16_t>(index));
  else
    PutBig32(bytes_, static_cast<uint32_t>(index));
  return *this;
}

// The length has one byte, so the text may have at most 255 characters. "Hello" becomes 05 and its
// five characters, and Short then writes length 8.
RecordStreamBuilder& RecordStreamBuilder::Text(uint16_t field, const std::string& text) {
  std::vector<uint8_t> value(1 + text.size());
  value[0] = static_cast<uint8_t>(text.size());
  for (size_t i = 0; i < text.size(); ++i) value[1 + i] = static_cast<uint8_t>(text[i]);
  return Short(field, 0, value);
}

// Where each index record of a stream ends and the index it sets, as a server tracks
// them to put the current index into every chunk.
std::vector<std::pair<size_t, int32_t>> IndexChanges(const std::vector<uint8_t>& stream) {
  std::vector<std::pair<size_t, int32_t>> changes;
  KLByteReader r(stream.data(), stream.size(), KLByteOrder::kBig);
  size_t pos = 0;
  while (r.Seek(pos) && r.remaining() >= kStreamShortHeader) {
    const uint16_t first = r.U16At(pos);
    size_t end;
    if (first != 0) {
      end = pos + kStreamShortHeader + r.U16At(pos + kStreamShortLength);
      // The seek puts the reader on the value, where the signed reads below take it.
      if (first == kStreamIndexField && r.Seek(pos + kStreamShortHeader)) {
        const uint16_t n = r.U16At(pos + kStreamShortLength);
        if (n == 2) changes.emplace_back(end, r.I16());
        if (n == 4) changes.emplace_back(end, r.I32());
      }
    } else {
      // The loop only made sure of a short header, so the long one needs its own check before its
      // length is read.
      if (r.remaining() < static_cast<size_t>(kStreamLongHeader)) break;
      end = pos + kStreamLongHeader + r.U32At(pos + kStreamLongLength);
    }
    pos = end;
  }
  return changes;
}

// The chunk size must be above 0, or the loop would not advance; it must also fit the record's
// data area and leave the last-chunk bit free. A stream of 10 bytes in chunks of 4 gives 4, 4 and
// 2 bytes, the third with the bit. An empty stream gives no data chunk, only the end record if
// asked for.
std::vector<std::vector<uint8_t>> StreamChunks(int16_t objectId, const std::vector<uint8_t>& stream, size_t chunk,
                                               uint16_t subType, bool withEnd) {
  std::vector<std::vector<uint8_t>> out;
  const auto changes = IndexChanges(stream);
  for (size_t at = 0; at < stream.size(); at += chunk) {
    const size_t n = stream.size() - at < chunk ? stream.size() - at : chunk;
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPObjectData::kObjectNumber, static_cast<uint16_t>(objectId));
    (void)QVPSet16(r.data(), QVPObjectData::kDataType, subType);
    int32_t index = 0;
    // The changes are in stream order, so the last match wins. An index record ending at byte 6
    // counts for a chunk starting at 6, but not for the chunk that holds it.
    for (const auto& [end, value] : changes)
      if (end <= at) index = value;
    (void)QVPSet16(r.data(), QVPObjectData::kIndex, static_cast<uint16_t>(index));
    const bool last = at + n >= stream.size();
    (void)QVPSet16(r.data(), QVPObjectData::kLength, static_cast<uint16_t>(n | (last ? QVPObjectData::kLastChunk : 0)));
    std::memcpy(r.data() + QVPObjectData::kBytes, stream.data() + at, n);
    out.push_back(std::move(r));
  }
  if (withEnd) {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPObjectData::kObjectNumber, static_cast<uint16_t>(objectId));
    (void)QVPSet16(r.data(), QVPObjectData::kDataType, kDataEOF);
    out.push_back(std::move(r));
  }
  return out;
}

QvpResponder::~QvpResponder() { Drop(); }

// Clearing link_ makes a second call close nothing and lets Idle return at once. Messages in
// received_ are kept, so a test can still inspect them after the drop.
void QvpResponder::Drop() {
  if (link_ != nullptr) (void)LinkClose(link_);
  link_ = nullptr;
  answered_ = false;
  loggedIn_ = false;
  outgoing_.clear();
}

bool QvpResponder::Start() {
  if (MakeLink(&link_, kConnTCPStream, "TCPLISTEN 1 TCPLOCPORT 0 ORIG 0", nullptr, nullptr, nullptr, nullptr, nullptr,
               1)
          .code() != 0)
    return false;
  auto* connector = static_cast<CScriptConnector*>(link_->connector.get());
  char text[64] = {};
  if (connector->device()->GetAddressText(1, text, sizeof text).code() != 0) return false;
  const char* colon = std::strrchr(text, ':');
  port_ = colon ? static_cast<uint16_t>(std::atoi(colon + 1)) : 0;
  return port_ != 0;
}

void QvpResponder::Queue(int32_t code, const std::vector<uint8_t>& record) { outgoing_.emplace_back(code, record); }

// Searches from the newest message back. The pointer leads into received_, so it may dangle once a
// later Idle adds a message.
const ResponderMessage* QvpResponder::Last(int32_t code) const {
  for (auto it = received_.rbegin(); it != received_.rend(); ++it)
    if (it->code == code) return &*it;
  return nullptr;
}

void QvpResponder::Idle() {
  if (link_ == nullptr) return;
  if (LinkIdle(link_).code() != 0) return;
  uint32_t flags = 0;
  if (LinkGetStatus(link_, &flags, nullptr).code() != 0 || !(flags & kLinkStatusOpen)) return;
  // The limit keeps a client with many waiting events from holding off the sends below.
  for (int i = 0; i < 16; ++i) {
    int32_t code = 0, eventFlag = 0;
    uint8_t record[kQVPRecordSize] = {};
    if (LinkGetEvent(link_, &code, record, &eventFlag).code() != 0 || code == 0) break;
    // If the answer fails, answered_ stays false and the next parameter message is tried again.
    // Once answered, further ones are recorded like other messages.
    if (code == kQVPParamCode && !answered_) {
      answered_ = AnswerLinkParams(*link_->dataLink, record, serverVersion).code() == 0;
      continue;
    }
    received_.push_back(ResponderMessage{code, std::vector<uint8_t>(record, record + kQVPRecordSize)});
    Answer(code, record);
  }
  // The status is asked again before each send, as a send can use up the room. An event leaves the
  // queue only after its send succeeded, so one that fails stays in front and the order holds.
  while (!outgoing_.empty()) {
    if (LinkGetStatus(link_, &flags, nullptr).code() != 0 || !(flags & kLinkStatusTxFree)) break;
    auto& [code, record] = outgoing_.front();
    if (LinkSendEvent(link_, code, record.data(), 1).code() != 0) break;
    outgoing_.pop_front();
  }
}

namespace {
// The login record's privilege words (the privilege byte first).
constexpr int32_t kLoginPrivilegeWords = 28;
}  // namespace

void QvpResponder::Answer(int32_t code, const uint8_t* request) {
  std::vector<uint8_t> r = Record();
  switch (code) {
    case kQVPLogin: {
      if (!answerLogin) return;
      // From here on object data goes out in the current form, as to any client that logs in.
      LinkSetPackVersion(link_, serverVersion);
      (void)QVPSet16(r.data(), QVPLoginRecord::kResult, loginResult);
      (void)QVPSet16(r.data(), QVPLoginRecord::kServerOptions, loginOptions);
      (void)QVPSet32(r.data(), kLoginPrivilegeWords, loginPrivileges);
      (void)QVPSet16(r.data(), QVPLoginRecord::kProtocol, kQVPProtocolVersion);
      (void)QVPSet16(r.data(), QVPLoginRecord::kServerVersion, serverVersion);
      (void)QVPSet16(r.data(), QVPLoginRecord::kCodePage, serverCodePage);
      // Longer text is cut to kTextMax. The length byte goes first, so "Welcome" is stored as 7
      // and its characters.
      const size_t n = loginText.size() < QVPLoginRecord::kTextMax ? loginText.size() : QVPLoginRecord::kTextMax;
      r[QVPLoginRecord::kText] = static_cast<uint8_t>(n);
      std::memcpy(r.data() + QVPLoginRecord::kText + 1, loginText.data(), n);
      // A refusal is still sent as a reply but leaves loggedIn_ false, so a desktop open after it
      // gets no answer.
      loggedIn_ = loginResult == 0;
      // Each answered login allows one desktop reply again.
      desktopAnswered_ = false;
      Queue(kQVPLogin, r);
      return;
    }
    case kQVPOpenListItem: {
      // Only the login's desktop open; the tests answer the others.
      if (!answerRequests || desktopObjectId == 0 || desktopAnswered_ || !loggedIn_) return;
      desktopAnswered_ = true;
      r[QVPOpenReply::kType] = 2;
      (void)QVPSet16(r.data(), QVPOpenReply::kObjectNumber, static_cast<uint16_t>(desktopObjectId));
      (void)QVPSet16(r.data(), QVPOpenReply::kCodePage, serverCodePage);
      Queue(kQVPOpenObject, r);
      return;
    }
    case kQVPLogout:
      if (!answerRequests) return;
      loggedIn_ = false;
      Queue(kQVPLogout, r);
      return;
    case kQVPOpenObject: {
      if (!answerRequests) return;
      // Ids count up over the responder's life and are not reset by a new login: the first open
      // gets 100 by default, the next 101.
      const int16_t id = nextObjectId++;
      r[QVPOpenReply::kType] = objectType;
      (void)QVPSet16(r.data(), QVPOpenReply::kObjectNumber, static_cast<uint16_t>(id));
      (void)QVPSet32(r.data(), QVPOpenReply::kRights, openRights);
      (void)QVPSet16(r.data(), QVPOpenReply::kCodePage, serverCodePage);
      Queue(kQVPOpenObject, r);
      // Each record is copied because the new id is written into it; dataAfterOpen itself stays
      // unchanged for the next open. The data is queued after the open reply, so the client learns
      // the id first.
      for (std::vector<uint8_t> data : dataAfterOpen) {
        (void)QVPSet16(data.data(), QVPObjectData::kObjectNumber, static_cast<uint16_t>(id));
        Queue(kQVPObjectData, data);
      }
      return;
    }
    case kQVPCloseObject:
      if (!answerRequests) return;
      (void)QVPSet16(r.data(), QVPCloseReply::kObject, QVPRec16(request, QVPCloseRequest::kObject));
      Queue(kQVPCloseObject, r);
      return;
    // Other codes are only recorded; a test can find them with Last and queue its own reply.
    default:
      return;
  }
}

}  // namespace vell::testing
