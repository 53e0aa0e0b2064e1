#include "server/service/formrecord.h"

#include <vector>

#include "server/session/formfields.h"
#include "server/store/format/srverrors.h"
#include "server/store/objdata.h"
#include "server/store/openobj.h"
#include "server/store/srvfile.h"

namespace {

constexpr int kFormsPart = 20;
constexpr uint32_t kMaxFormBytes = 65536;  // forms data read into a record

}  // namespace

KLErr ReadFormRecord(OCB* doc, const FieldMapEntry* map, uint8_t* record, size_t size) {
  int32_t e = smLoad(doc);
  if (e != 0) return e;
  const uint32_t length = OFRDocHeader(*doc->ofr).U32(DocHeader::kFormLength);
  if (length > kMaxFormBytes) return kSrvErrObjectDamaged;
  std::vector<uint8_t> fields(length);
  if (length != 0) e = ReadObjPart(doc->ofr, doc->type, kFormsPart, 0, static_cast<int32_t>(length), fields.data());
  if (e != 0) return e;
  return ReadTaggedFields(fields.data(), fields.size(), record, size, map);
}
