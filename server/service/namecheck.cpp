/*
 * Inserts a resolved name into one of a document's name lists, which are runs of fixed-size
 * entries counted in the document header. The object is checked and its data loaded; a given
 * address goes in first as an extended entry, then the name record is written, and the header
 * count is raised last. The extended entry goes through StuffName, which changes the same header.
 */
#include "server/service/namecheck.h"

#include <algorithm>
#include <cstring>

#include "runtime/klsys.h"
#include "server/directory/crrecord.h"
#include "server/service/listings.h"
#include "server/service/namelists.h"
#include "server/session/session.h"
#include "server/store/objects/objdata.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr uint32_t tfMessage = 0x40;

// The header's count of a name list; 0 for a data type that is none.
size_t NameCountField(uint16_t dataType) {
  switch (dataType) {
    case 4: return DocHeader::kToCount;
    case 5: return DocHeader::kNames5Count;
    case 14: return DocHeader::kNames14Count;
    case 34: return DocHeader::kNames34Count;
    default: return 0;
  }
}

}  // namespace

bool IsAddressEntry(const OCB* b) {
  return b != nullptr && b->type == kObjFormDoc && b->ofr != nullptr && HasDocHeader(b->ofr->type) &&
         OFRDocHeader(*b->ofr).I16(DocHeader::kFormId) == kAddressEntryFormId;
}

KLErr PutNameInDocument(OCB* doc, uint16_t dataType, int32_t index, const NameID& given, const unsigned char* address) {
  const size_t countAt = NameCountField(dataType);
  if (countAt == 0) return kSrvErrNotImplemented;
  if (doc == nullptr || doc->ofr == nullptr || !HasDocHeader(doc->ofr->type) ||
      ((TypeFlags(doc->type) & tfMessage) == 0 && !IsAddressEntry(doc)))
    return kSrvErrCannotInsertName;
  int32_t e = smLoad(doc);
  if (e != 0) return e;
  DocHeader h = OFRDocHeader(*doc->ofr);
  const uint16_t count = h.U16(countAt);
  // One more entry would wrap the 16-bit count to 0.
  if (count == 0xFFFF) return kSrvErrResourceLimit;
  const int64_t base = DataTypeOffset(h, dataType, false);
  if (base < 0) return kSrvErrObjectDamaged;
  NameID name = given;
  if (address != nullptr && address[0] != 0) {
    uint8_t ext[kExtndNameSize] = {};
    ext[0] = std::min<uint8_t>(address[0], kExtNameMax);
    std::memcpy(ext + 1, address + 1, ext[0]);
    const uint16_t extCount = h.U16(DocHeader::kExtCount);
    e = StuffName(doc, kExtNamePart, extCount, ext, kNameInsert).code();
    if (e != 0) return e;
    // StuffName has stored a header with a raised extended count; without this second read the
    // SetOFRDocHeader below would put the old count back.
    h = OFRDocHeader(*doc->ofr);
    // The index is one-based: with 2 extended entries present, the new one sits at position 2 and
    // the name gets 3.
    name.SetI16(NameID::kExtIndex, static_cast<int16_t>(extCount + 1));
  }
  // With 3 names, index -1 or 7 gives 3 (append), while 1 inserts before the second name.
  const uint32_t at = index < 0 || index > count ? count : static_cast<uint32_t>(index);
  e = smWrite(&doc->ofr->data, static_cast<int32_t>(base + int64_t{at} * kNameIDSize), kNameIDSize, 0, name.bytes());
  if (e != 0) return e;
  h.SetU16(countAt, static_cast<uint16_t>(count + 1));
  SetOFRDocHeader(*doc->ofr, h);
  doc->ofr->dataDirty = 1;
  return 0;
}
