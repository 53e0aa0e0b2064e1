// Feeds arbitrary update, insert and delete records to an open message held in memory. The
// first byte chooses the request (9, 10 or 11) and the data types the record may name; the
// rest is the record as received. A record either fails and leaves the header and the data
// as they were, or leaves a header whose parts add up to the data held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/service/objupdate.h"
#include "server/store/format/objformat.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::vector<uint8_t> Contents(const SM& sm) {
  std::vector<uint8_t> out(sm.length);
  if (!out.empty()) Check(smRead(&sm, 0, static_cast<int32_t>(out.size()), out.data()) == 0);
  return out;
}

// The data types a record names: the parts, the envelope, unknown ones and form fields.
constexpr uint16_t kTypes[] = {3, 6, 20, 32, 35, 36, 42, 7, 99, 1001, 1202, 1300, 8009};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kQVPRecordSize + 1) return 0;
  const int32_t code = 9 + data[0] % 3;
  uint8_t record[kQVPRecordSize] = {};
  std::memcpy(record, data + 1, size - 1);
  (void)QVPSet16(record, 2, kTypes[(data[0] / 3) % (sizeof kTypes / sizeof kTypes[0])]);
  const int32_t length = static_cast<int32_t>(size - 1);

  OFR r;
  r.type = kObjMessage;
  r.id.type = kObjMessage;
  DocHeader h;
  h.SetU32(DocHeader::kMagic, kObjMagic);
  h.SetU32(DocHeader::kBodyLength, 40);
  h.SetU16(DocHeader::kPart32Length, 8);
  h.SetU16(DocHeader::kFormId, data[0] & 0x80 ? 124 : 0);
  SetOFRDocHeader(r, h);
  const uint8_t body[48] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJK";
  if (smNew(0, 4096, &r.data, false) != 0) return 0;
  Check(smWrite(&r.data, 0, 48, 0, body) == 0);
  OCB b;
  b.ofr = &r;
  b.type = kObjMessage;

  const std::vector<uint8_t> before = Contents(r.data);
  const DocHeader headerBefore = OFRDocHeader(r);
  int32_t rc = 0;
  if (code == 9) {
    rc = UpdateObjData(record, length, &b);
  } else if (code == 10) {
    rc = InsertObjData(record, length, &b);
  } else {
    rc = DeleteObjData(record, length, &b);
  }
  const DocHeader after = OFRDocHeader(r);
  if (rc != 0) {
    Check(Contents(r.data) == before);
    Check(std::memcmp(after.bytes(), headerBefore.bytes(), DocHeader::kSize) == 0);
  } else {
    Check(DocDataLength(after) == r.data.length);
  }
  (void)smDispose(&r.data);
  return 0;
}
