/*
 * Reads and edits the names stored in documents: the author field in the header, the name lists
 * and the list of extended entries that names refer to by a one-based index. StuffName does the
 * work for a single entry, StuffNameExt adds the extended entry before the name that points to it,
 * and CopyObjPart uses both to carry a name from one document to another. The entries lie in the
 * object's data while their counts lie in the header, so an insert or delete has to change both.
 */
#include "server/service/namelists.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/klstrlist.h"
#include "server/log/srvlog.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objformat.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr int32_t kSubjectPrefixList = 1090;
constexpr size_t kSubjectMax = 81;
constexpr size_t kNewPrefixMax = 29;
constexpr uint32_t kExtendedClient = 0x0002;
constexpr uint32_t kClientKind11 = 11;
constexpr uint16_t kNameKindClearBits = 0xA000;  // bits 15 and 13 of the kind word

// The DocHeader field counting a list's entries and the entry size; {0, 0} for no list.
struct ListField {
  size_t countAt;
  int32_t size;
};
ListField ListOf(int32_t dataType) {
  switch (dataType) {
    case 4: return {DocHeader::kToCount, static_cast<int32_t>(kNameIDSize)};
    case 5: return {DocHeader::kNames5Count, static_cast<int32_t>(kNameIDSize)};
    case 14: return {DocHeader::kNames14Count, static_cast<int32_t>(kNameIDSize)};
    case 34: return {DocHeader::kNames34Count, static_cast<int32_t>(kNameIDSize)};
    case kExtNamePart: return {DocHeader::kExtCount, static_cast<int32_t>(kExtndNameSize)};
    default: return {0, 0};
  }
}

void MarkChanged(OCB* document, const DocHeader& h) {
  SetOFRDocHeader(*document->ofr, h);
  document->ofr->dataDirty = 1;
}

}  // namespace

KLErr StuffName(OCB* document, int32_t dataType, int32_t position, uint8_t* record, int32_t op) {
  if (document == nullptr || document->ofr == nullptr) return kSrvErrNoCurrentObject;
  if ((TypeFlags(document->ofr->type) & tfHoldsAttachments) == 0) return kSrvErrCannotInsertName;
  // The author is a single header field, not a list: it can only be replaced, and the position and
  // the object's data play no part.
  if (dataType == kAuthorPart) {
    const SessionRec* s = CurrentSession;
    const bool allowed = s != nullptr && ((s->loginOptions & kExtendedClient) != 0 || s->clientKind == kClientKind11);
    if (!allowed || op != kNameReplace) return kSrvErrCannotInsertName;
    DocHeader h = OFRDocHeader(*document->ofr);
    std::memcpy(h.bytes() + DocHeader::kAuthor, record, kNameIDSize);
    MarkChanged(document, h);
    return 0;
  }
  const ListField list = ListOf(dataType);
  if (list.size == 0) return kSrvErrCannotInsertName;
  int32_t e = smLoad(document);
  if (e != 0) return e;
  DocHeader h = OFRDocHeader(*document->ofr);
  const int32_t count = h.U16(list.countAt);
  // A negative position becomes 0, so it inserts at the front, whereas PutNameInDocument appends.
  // With 3 entries, position 9 becomes 3.
  position = std::clamp(position, 0, count);
  if (gStoreDebug.level >= 4) {
    LogPrintf("Stuffing name into Obj %u at pos %d\n", static_cast<unsigned>(document->ref), static_cast<int>(position));
  }
  const int64_t base = DataTypeOffset(h, dataType, false);
  if (base < 0) return kSrvErrObjectDamaged;
  const int32_t at = static_cast<int32_t>(base + int64_t{position} * list.size);
  SM* data = &document->ofr->data;
  // After the clamp a position equal to the count is the place behind the last entry, which only
  // an insert may use. In an empty list every other operation ends here.
  if (op != kNameInsert && position >= count) {
    if (op == kNameDelete) LogPrintf("Attempt to delete non-existent name");
    return kSrvErrAccessDenied;
  }
  switch (op) {
    // The two sizes are the bytes put in and the bytes taken out: an insert takes out none, a
    // replace as many as it puts in, a delete puts in none.
    case kNameInsert: e = smWrite(data, at, list.size, 0, record); break;
    case kNameReplace: e = smWrite(data, at, list.size, list.size, record); break;
    case kNameDelete: e = smWrite(data, at, 0, list.size, nullptr); break;
    // A read returns at once, so the document is not marked as changed.
    case kNameRead: return smRead(data, at, list.size, record);
    default: return kSrvErrNotImplemented;
  }
  if (e != 0) return e;
  // The count follows only after the write has succeeded; a failed write leaves the header alone.
  if (op == kNameInsert) h.SetU16(list.countAt, static_cast<uint16_t>(count + 1));
  if (op == kNameDelete) h.SetU16(list.countAt, static_cast<uint16_t>(count - 1));
  MarkChanged(document, h);
  return 0;
}

KLErr StuffNameExt(OCB* document, int32_t dataType, int32_t position, NameID* name, int32_t op,
                     const unsigned char* fullName) {
  if (fullName != nullptr) {
    if (document == nullptr || document->ofr == nullptr) return kSrvErrNoCurrentObject;
    if (op == kNameInsert) {
      uint8_t ext[kExtndNameSize] = {};
      ext[0] = std::min<uint8_t>(fullName[0], kExtNameMax);
      std::memcpy(ext + 1, fullName + 1, ext[0]);
      // Taken before StuffName raises it, the count is the append position. With 4 entries the new
      // one goes to position 4 and the name gets index 5.
      const int32_t count = OFRDocHeader(*document->ofr).U16(DocHeader::kExtCount);
      const int32_t e = StuffName(document, kExtNamePart, count, ext, kNameInsert);
      if (e != 0) return e;
      name->SetI16(NameID::kExtIndex, static_cast<int16_t>(count + 1));
    } else if (op == kNameDelete) {
      name->SetI16(NameID::kExtIndex, -1);
    } else {
      return kSrvErrNotImplemented;
    }
  }
  return StuffName(document, dataType, position, name->bytes(), op);
}

KLErr CopyObjPart(OCB* source, const NameID& name, OCB* destination, int32_t dataType, int32_t position) {
  NameID copy = name;
  // Clears the two bits and keeps the rest: 0xA004 becomes 0x0004. Only the copy changes, not the
  // caller's name.
  copy.SetU16(NameID::kKind, static_cast<uint16_t>(copy.U16(NameID::kKind) & ~kNameKindClearBits));
  const int16_t ext = copy.I16(NameID::kExtIndex);
  // An index of 0 or below means no extended entry, so the name record goes over alone.
  if (ext < 1) return StuffNameExt(destination, dataType, position, &copy, kNameInsert, nullptr);
  uint8_t full[kExtndNameSize] = {};
  // The index is one-based and positions start at 0, so index 3 reads position 2.
  const int32_t e = StuffName(source, kExtNamePart, ext - 1, full, kNameRead);
  if (e != 0) return e;
  // The length byte comes from stored data and is limited before the entry is used as a name.
  full[0] = std::min<uint8_t>(full[0], kExtNameMax);
  // The index is valid only in the source, so the entry is appended to the destination's own list
  // and the copy gets its new index there.
  return StuffNameExt(destination, dataType, position, &copy, kNameInsert, full);
}
