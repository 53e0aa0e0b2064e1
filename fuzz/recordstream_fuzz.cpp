// Feeds arbitrary object data to a request object: the first byte picks the chunk size
// and the sub-type (record stream 20 or 44, end of stream 24, or a single field), the rest
// is cut into object-data records as a server would send them, each handed over in a
// record of its own. Every record-stream length, index record and field value comes from
// the input, so the stream reader and DecodeField must stay inside what they were given
// and never grow a buffer past the cap. The last bytes also go to DecodeField directly.
// Seeds: fuzz_recordstream_seeds <folder> writes a few well-formed streams.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/session/qvp_sendreply.h"
#include "protocol/session/qvp_session.h"

namespace {

class Sink : public CQVSendReply {
 public:
  using CQVSendReply::CQVSendReply;
  void SetFieldData(int32_t, int32_t, uint8_t* data, int32_t length, int32_t) override { Touch(data, length); }
  void SetListItemData(int32_t, int32_t, uint8_t* data, int32_t length, int32_t) override { Touch(data, length); }
  void ReportError(int32_t, int32_t, const unsigned char*) override {}
  // Reads every delivered byte (kind word included), so a length past the data shows.
  static void Touch(const uint8_t* data, int32_t length) {
    if (length < 0) std::abort();
    volatile uint8_t sum = 0;
    for (int32_t i = 0; i < length + 2; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const bool ready = InitSessions(10).code() == 0;
  (void)ready;
  static CSession* session = new CSession;  // kept for the whole run
  Sink object(session);
  const size_t chunk = 1 + (data[0] & 0x3F) * 8;
  const uint16_t subType = (data[0] & 0x40) ? kDataListStream : kDataForm;
  const bool single = (data[0] & 0x80) != 0;
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  for (size_t at = 0; at < length || at == 0; at += chunk) {
    const size_t n = length - at < chunk ? length - at : chunk;
    std::vector<uint8_t> record(kQVPRecordSize, 0);
    (void)QVPSet16(record.data(), QVPObjectData::kObjectNumber, 1);
    (void)QVPSet16(record.data(), QVPObjectData::kDataType, single ? static_cast<uint16_t>(1000 + (data[0] & 7)) : subType);
    const size_t kept = n < static_cast<size_t>(QVPObjectData::kMaxBytes) ? n : QVPObjectData::kMaxBytes;
    // The length word is taken from the input too when it has room, so it may lie.
    uint16_t word = static_cast<uint16_t>(kept | (at + n >= length ? QVPObjectData::kLastChunk : 0));
    if (kept >= 2 && (data[0] & 1)) word = static_cast<uint16_t>(body[at] << 8 | body[at + 1]);
    (void)QVPSet16(record.data(), QVPObjectData::kLength, word);
    if (kept) std::memcpy(record.data() + QVPObjectData::kBytes, body + at, kept);
    object.OnObjectData(record.data());
    if (length == 0) break;
  }
  std::vector<uint8_t> end(kQVPRecordSize, 0);
  (void)QVPSet16(end.data(), QVPObjectData::kDataType, kDataEOF);
  object.OnObjectData(end.data());
  if (object.dataBufferSize() > kRecordStreamMaxRecord) std::abort();

  std::vector<uint8_t> value(body, body + length);
  (void)object.DecodeField(value.data(), 1000, 0, static_cast<int32_t>(value.size()), 1, 0);
  return 0;
}
