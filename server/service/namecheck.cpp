#include "server/service/namecheck.h"

#include <cstring>

#include "runtime/klsys.h"
#include "server/directory/crrecord.h"
#include "server/service/listings.h"
#include "server/session/session.h"
#include "server/store/format/privileges.h"
#include "server/store/objdata.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/openobj.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr uint32_t kNoSessionFlags = 0x1240;
constexpr uint32_t kFindFlags = 0x801;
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

bool IsProcessName(const uint8_t* text) {
  static const unsigned char* const kProcesses[] = {reinterpret_cast<const unsigned char*>("\x0CRemote Admin"),
                                                    reinterpret_cast<const unsigned char*>("\x0B" "Batch Admin")};
  for (const unsigned char* name : kProcesses)
    if (KLPStrCompare(name, text) == 0) return true;
  return false;
}

// The first match, kept pending so that a list streams it first.
void Found(const CR& first, int32_t count, ListSearch* search, NameMatch* out) {
  out->count = count;
  out->record = first;
  NameIDFromCR(first, &out->name);
  out->flags = static_cast<uint8_t>((count & 0x0F) | OnlineFlags(first.cid()));
  search->havePending = true;
  search->pending = first;
  search->pendingCount = count;
}

}  // namespace

uint32_t NameSearchFlags(const Session* s, const OCB* target, uint8_t options) {
  uint32_t flags = kNoSessionFlags;
  if (target == nullptr) {
    flags |= 0x30088;
  } else {
    const int16_t formId =
        target->ofr != nullptr && HasDocHeader(target->ofr->type) ? static_cast<int16_t>(OFRDocHeader(*target->ofr).U16(DocHeader::kFormId)) : 0;
    switch (target->type) {
      case kObjACL: flags = (flags & ~0x200u) | 0x20; break;
      case kObjFormDoc:
        flags = formId == 124 || formId == 126 ? 0x42011 : flags | 0x88;
        break;
      case kObjHit: break;
      case kObjMF: flags = 0x11; break;
      default: flags |= 0x88; break;
    }
  }
  if (s == nullptr) {
    flags |= 4;
  } else {
    if ((s->privileges[0] & kPrivSeeHidden) != 0) flags |= 4;
    if ((s->privileges[0] & kPrivConferenceNames) == 0) flags &= ~0x8u;
    if ((s->privileges[0] & kPrivAddress) == 0) flags &= ~0x16E0u;
    if ((s->privileges[1] & kPriv2Calendar) == 0) flags &= ~0x30000u;
  }
  if ((options & kNameOptConfs) == 0) flags &= ~0x30008u;
  if ((options & kNameOptLists) == 0) flags &= ~0x10E0u;
  if ((options & kNameOptGroups) == 0) flags &= ~0x600u;
  if ((options & kNameOptAliases) != 0) flags |= 0x4000;
  return flags;
}

int32_t MTAResolveName(Session* s, const uint8_t* text, uint8_t options, const OCB* target, ListSearch* search,
                       NameMatch* out) {
  *out = NameMatch{};
  EndListSearch(search);
  ODClearCR(&search->od);
  CR first;
  if (IsProcessName(text)) {
    // The server's own processes are found at once, outside the directory.
    first.setNameType(kNTServerProcess);
    first.setLastName(text);
    Found(first, 1, search, out);
    return 0;
  }
  const uint32_t flags = NameSearchFlags(s, target, options) | kFindFlags;
  int32_t count = 0;
  int32_t e = ODFindByName(text, &count, &first, &search->od, flags);
  if (e != 0) return e;
  search->open = count == 2;
  if (count == 2 && (options & kNameOptExact) != 0) {
    // The first match whose formatted name is the text itself becomes the only one.
    CR r = first;
    int32_t c = count;
    for (;;) {
      uint8_t formatted[NameMatchLayout::kNameMax + 1] = {};
      ODFormatName(r, formatted, NameMatchLayout::kNameMax);
      if (KLPStrCompare(formatted, text) == 0) {
        EndListSearch(search);
        first = r;
        count = 1;
        break;
      }
      if (c != 2) break;
      e = ODFindEntry(&search->od, &c, &r);
      if (e != 0) {
        EndListSearch(search);
        return e;
      }
      if (c == 0) break;
    }
    if (count == 2) {
      // No exact match: the walk used the retrieval up; search again for the list.
      ODClearCR(&search->od);
      e = ODFindByName(text, &count, &first, &search->od, flags);
      if (e != 0) return e;
      search->open = count == 2;
    }
  }
  if (count != 0) Found(first, count, search, out);
  return 0;
}

int32_t PutNameInDocument(OCB* doc, uint16_t dataType, int32_t index, const NameID& name) {
  const size_t countAt = NameCountField(dataType);
  if (countAt == 0) return kSrvErrNotImplemented;
  if (doc == nullptr || doc->ofr == nullptr || !HasDocHeader(doc->ofr->type) ||
      (TypeFlags(doc->type) & tfMessage) == 0)
    return kSrvErrCannotInsertName;
  int32_t e = smLoad(doc);
  if (e != 0) return e;
  DocHeader h = OFRDocHeader(*doc->ofr);
  const uint16_t count = h.U16(countAt);
  if (count == 0xFFFF) return kSrvErrResourceLimit;
  const int64_t base = DataTypeOffset(h, dataType, false);
  if (base < 0) return kSrvErrObjectDamaged;
  const uint32_t at = index < 0 || index > count ? count : static_cast<uint32_t>(index);
  e = smWrite(&doc->ofr->data, static_cast<int32_t>(base + int64_t{at} * kNameIDSize), kNameIDSize, 0, name.bytes());
  if (e != 0) return e;
  h.SetU16(countAt, static_cast<uint16_t>(count + 1));
  SetOFRDocHeader(*doc->ofr, h);
  doc->ofr->dataDirty = 1;
  return 0;
}
