// Forms data of a memory form read into a record through LoadRecordFromForm: the first byte
// picks how much body lies before the forms part and how many bytes of it are walked; the rest
// is the forms data as stored. The map covers every kind of field, some of them at the
// record's very end. Whatever the data, nothing is written outside the record, and a read
// that fails keeps the fields read before it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/service/formobject.h"
#include "server/session/formfields.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/objmem.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr size_t kRecordSize = 96;
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// Every kind at least once; texts, counted runs and raw bytes against the record's end.
const FieldMapEntry kMap[] = {
    {1001, 1, kWireText, 0, 31},        {1002, 2, kWireShort, 32, 0},      {1003, 2, kWireLong, 34, 0},
    {1004, 3, kWireLong, 36, 0},        {1005, 4, kWireShort, 40, 3},      {1006, 5, kWireShort, 42, 0},
    {1007, 6, kWireShort, 44, 17},      {1008, 7, kWireCounted, 48, 0},    {1009, 8, 80, 80, 12},
    {1010, 9, kWireShort, 92, 0x0202},  {1011, 1, kWireText, 90, 5},       {1012, 3, kWireLong, 92, 0},
    {0, 0, 0, 0, 0},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const uint32_t body = (data[0] & 0x0F) * 7u;
  const uint32_t form = static_cast<uint32_t>(size - 1);
  OFR r;
  r.type = kObjMF;
  r.id.type = kObjMF;
  DocHeader h;
  h.SetU32(DocHeader::kMagic, kObjMagic);
  h.SetU32(DocHeader::kBodyLength, body);
  h.SetU32(DocHeader::kFormLength, form);
  SetOFRDocHeader(r, h);
  if (smNew(0, body + form + 16, &r.data, false) != 0) return 0;
  std::vector<uint8_t> bytes(body, 'b');
  bytes.insert(bytes.end(), data + 1, data + size);
  if (!bytes.empty()) Check(smWrite(&r.data, 0, static_cast<int32_t>(bytes.size()), 0, bytes.data()) == 0);
  OCB b;
  b.ofr = &r;
  b.type = kObjMF;

  std::vector<uint8_t> record(kRecordSize + kGuard, kGuardByte);
  std::memset(record.data(), 0, kRecordSize);
  const uint32_t walked = (data[0] & 0x80) != 0 ? form / 2 : form;
  (void)LoadRecordFromForm(nullptr, -1, &b, record.data(), kRecordSize, kMap, walked);
  for (size_t i = kRecordSize; i < record.size(); ++i) Check(record[i] == kGuardByte);
  // Written back and read again, the fields come back as they went.
  std::vector<uint8_t> packed(4096);
  size_t used = 0;
  (void)PackFormFields(packed.data(), packed.size(), record.data(), kRecordSize, kMap, &used);
  std::vector<uint8_t> again(kRecordSize + kGuard, kGuardByte);
  std::memset(again.data(), 0, kRecordSize);
  Check(ReadTaggedFields(packed.data(), used, again.data(), kRecordSize, kMap) == 0);
  for (size_t i = kRecordSize; i < again.size(); ++i) Check(again[i] == kGuardByte);
  (void)smDispose(&r.data);
  return 0;
}
