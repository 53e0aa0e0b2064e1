/*
 * Edits forms data in two places and stores window settings in object headers. A container's own
 * forms area is changed in the open record's memory: a block first becomes its writer and loads
 * the data, then each change copies the new data length into the DirHeader and marks the record
 * dirty. An item's forms areas are instead rebuilt in a scratch SM and copied back into the item
 * record, which is read and written under the object lock. Window settings need no writer claim.
 */
#include "server/service/contforms.h"

#include <algorithm>
#include <cstring>

#include "protocol/qvp_records.h"
#include "server/service/itemattr.h"
#include "server/service/objupdate.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objformat.h"
#include "server/store/objects/objlock.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/rights.h"
#include "server/store/format/srverrors.h"

namespace {

// Either right is enough, because the claim only tests that the masked rights are not zero.
constexpr uint32_t kRightsForms = kRightEditItems | kRightSaveWindowAndView;

bool IsContainer(const OCB* b) { return (TypeFlags(b->type) & tfContainer) != 0; }

// Works on a copy of the header, so the new length takes effect only through SetOFRDirHeader. It
// must run after every change to the data, or the header would describe the old size.
void SyncLength(OCB* block) {
  DirHeader h = OFRDirHeader(*block->ofr);
  h.SetU32(DirHeader::kPreIndexNew, block->ofr->data.length);
  SetOFRDirHeader(*block->ofr, h);
}

}  // namespace

KLErr ClaimContainerForms(OCB* block) {
  if (block == nullptr || block->ofr == nullptr || (block->rights & kRightsForms) == 0) return kSrvErrNotWritable;
  OFR* r = block->ofr;
  // Repeated edits by the same writer stop here, so the area is not loaded again over changes
  // still in memory.
  if (r->writer == block && SMValid(&r->data)) return 0;
  if (r->writer != nullptr && r->writer != block) return kSrvErrAlreadyInUse;
  if (block->type == kObjMacFolder) return kSrvErrAccessConflict;
  // Remembers whether this call made the claim, so that a failed load does not take the writer
  // role from a block that already had it.
  const bool claimed = r->writer == nullptr;
  int32_t status = 0;
  ClaimWriter(block, &status);
  // The writer field decides, not the status: a refusal that leaves status at 0 still returns an
  // error.
  if (r->writer != block) return status != 0 ? status : kSrvErrAlreadyInUse;
  const int32_t e = smLoad(block);
  if (e != 0) {
    if (claimed) ReleaseWriter(block);
    return e;
  }
  SyncLength(block);
  return 0;
}

KLErr PutContainerField(OCB* block, uint16_t fieldId, uint32_t index, uint32_t count, int32_t offset, int op,
                          const void* source) {
  int32_t e = ClaimContainerForms(block);
  if (e != 0) return e;
  uint32_t length = block->ofr->data.length;
  e = smPutField(&block->ofr->data, 0, &length, fieldId, index, count, offset, op, source);
  if (e != 0) return e;
  SyncLength(block);
  block->ofr->dataDirty = 1;
  return 0;
}

KLErr ClearContainerForms(uint16_t dataType, uint32_t offset, uint32_t length, OCB* block) {
  // Only the length 0xFFFFFFFF passes this test; even the area's exact size is refused.
  if (dataType != 20 || offset != 0 || length <= 0xFFFFFFFEu) return kSrvErrNotImplemented;
  int32_t e = ClaimContainerForms(block);
  if (e != 0) return e;
  const int32_t all = static_cast<int32_t>(block->ofr->data.length);
  if (all != 0) {
    e = smWrite(&block->ofr->data, 0, 0, all, nullptr);
    if (e != 0) return e;
  }
  SyncLength(block);
  block->ofr->dataDirty = 1;
  return 0;
}

// Input under 10 bytes is ignored, since four rectangle words and the view word are read.
void SetWindowInfo(OCB* block, const uint8_t* window, int32_t length) {
  if (block == nullptr || block->ofr == nullptr || length < 10) return;
  KLByteReader rd(window, static_cast<size_t>(length), kQVPHostOrder);
  const uint16_t view = rd.U16At(8);
  if (IsContainer(block) && block->type != kObjMacFolder) {
    DirHeader h = OFRDirHeader(*block->ofr);
    for (int i = 0; i < 4; ++i) h.SetU16(DirHeader::kWindowRect + 2 * i, rd.U16At(2 * i));
    uint16_t flags = static_cast<uint16_t>((h.U16(DirHeader::kDirFlags) & 0xFF00) | (view & 0x00FF));
    if ((view & 0x7000) != 0) flags = static_cast<uint16_t>((flags & ~0xF000) | (view & 0x7000) | 0x8000);
    if ((view & 0x0700) != 0) flags = static_cast<uint16_t>((flags & ~0x0F00) | (view & 0x0700) | 0x0800);
    h.SetU16(DirHeader::kDirFlags, flags);
    SetOFRDirHeader(*block->ofr, h);
  } else if (HasDocHeader(block->ofr->type)) {
    DocHeader h = OFRDocHeader(*block->ofr);
    for (int i = 0; i < 4; ++i) h.SetU16(DocHeader::kWindowRect + 2 * i, rd.U16At(2 * i));
    // Unlike a container, a document keeps its stored view when the low byte is zero.
    if ((view & 0xFF) != 0) h.SetU8(DocHeader::kViewWord, static_cast<uint8_t>(view));
    SetOFRDocHeader(*block->ofr, h);
  } else {
    return;
  }
  block->ofr->dataDirty = 1;
}

KLErr PutItemFormField(ItemRec* item, uint32_t itemExtra, bool second, uint16_t fieldId, uint32_t index,
                         uint32_t count, const void* value) {
  const uint32_t first = item->U32(ItemRec::kVar1Length);
  const uint32_t other = item->U32(ItemRec::kVar2Length);
  // Testing the first length alone keeps the unsigned subtraction from wrapping.
  if (first > kItemFormsMax || other > kItemFormsMax - first) return kSrvErrObjectDamaged;
  if (count > 0xFFFF) return kSrvErrResourceLimit;
  SM sm{};
  // The scratch SM has room beyond the 328 bytes for the whole new value and its header, so the
  // size limit can be tested on the finished result.
  int32_t e = smNew(first + other, static_cast<int32_t>(kItemFormsMax + count + kFormLongHeader), &sm, false);
  if (e != 0) return e;
  if (first + other != 0) e = smWrite(&sm, 0, static_cast<int32_t>(first + other), static_cast<int32_t>(first + other),
                                      item->bytes() + kItemFixedSize);
  uint32_t length = second ? other : first;
  if (e == 0) e = smPutField(&sm, second ? first : 0, &length, fieldId, index, count, 0, kFieldReplace, value);
  // Only the edited area changes length. If a first area of 40 bytes grows to 52 beside a second
  // of 20, the total is 72 and the second now starts at 52.
  const uint32_t newFirst = second ? first : length;
  const uint32_t newOther = second ? length : other;
  const uint32_t limit = std::min(kItemFormsMax, itemExtra);
  if (e == 0 && newFirst + newOther > limit) e = kSrvErrResourceLimit;
  if (e == 0) {
    e = smRead(&sm, 0, static_cast<int32_t>(newFirst + newOther), item->bytes() + kItemFixedSize);
    if (e == 0) {
      // Zeroes the rest of the variable part, so that no bytes of a longer earlier content stay
      // behind in the record.
      std::memset(item->bytes() + kItemFixedSize + newFirst + newOther, 0,
                  kItemFixedSize + kItemFormsMax - (kItemFixedSize + newFirst + newOther));
      item->SetU32(ItemRec::kVar1Length, newFirst);
      item->SetU32(ItemRec::kVar2Length, newOther);
    }
  }
  (void)smDispose(&sm);
  return e;
}

KLErr SetItemFormField(OCB* container, int32_t index, const uint8_t* record, int32_t length) {
  using L = QVPUpdateRequest;
  if (container == nullptr || container->ofr == nullptr) return kSrvErrInvalidObjID;
  uint32_t size = 0;
  int32_t e = UpdateFieldValue(record, length, &size);
  if (e != 0) return e;
  const uint16_t fieldId = QVPRec16(record, L::kFieldId);
  e = CheckFieldWrite(container, fieldId, TypedValueWireType(record + L::kCount));
  if (e != 0) return e;
  OFR* r = container->ofr;
  // The lock spans the read, the change and the write back, so the item's offset and content stay
  // matched.
  if (!ItemsLockObj(r)) return kSrvErrAccessConflict;
  int32_t offset = 0;
  ItemRec item;
  e = GetItemRec(r, index, &offset, &item);
  if (e == 0) {
    e = PutItemFormField(&item, OFRDirHeader(*r).itemExtra(), false, fieldId, QVPRec16(record, L::kSubIndex),
                         size, record + L::kCount);
  }
  if (e == 0) e = PutItemRec(r, offset, item);
  if (HoldsLock(r)) UnlockObj(r);
  if (e != 0) return e;
  // The block's own item copy is refreshed before the change is announced, and both happen only
  // after a successful write.
  container->item = item;
  NotifyItemChange(container, index, nullptr);
  return 0;
}
