/*
 * Turns a container's access settings into form fields for its permission list and back again.
 * Both directions pass through a small record, ValuesRecord, which one field map, kFields, ties to
 * the field numbers. BuildPermissionsForm packs the header's values into the file's acl memory and
 * tags it as forms data; ReadPermissionsForm acts only on data with that tag, writes the header
 * and then lets the directory entry follow the container's group list.
 */
#include "server/admin/permform.h"

#include <cstring>
#include <vector>

#include "server/directory/odfind.h"
#include "server/directory/odmaint.h"
#include "server/log/srvlog.h"
#include "server/session/formfields.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/rights.h"
#include "server/store/sessions/objmem.h"

namespace {

constexpr size_t kFormBlock = 100;
constexpr size_t kPrivilegeWord = 560, kAccessFlags = DirHeader::kAccessFlags, kItemLimit = DirHeader::kItemLimit,
                 kSecondPrivilege = DirHeader::kPriv538, kDirectoryCid = DirHeader::kDirectoryCid;

// The values the form shows, as a little record the field map reads and writes.
struct Values {
  // Byte offsets in the record: the shorts take two bytes each, the two switches four, which gives
  // 18 in all. An offset changed here moves the field in both directions, since kFields uses the
  // same names.
  enum : int16_t { kPrivilege = 0, kLowAccess = 2, kItems = 4, kSecond = 6, kHighAccess = 8, kSwitch26 = 10,
                   kSwitch1017 = 14, kSize = 18 };
};
using ValuesRecord = LeRecord<Values::kSize>;

// The header's values as the form shows them.
ValuesRecord ValuesOf(const DirHeader& h) {
  ValuesRecord v;
  // The access word is split into two groups of three bits: 0x2B gives 3 for the low group and 5
  // for the high one.
  const uint16_t access = h.U16(kAccessFlags);
  v.SetU16(Values::kPrivilege, h.U16(kPrivilegeWord));
  v.SetU16(Values::kLowAccess, static_cast<uint16_t>(access & 0x7));
  v.SetU16(Values::kItems, h.U16(kItemLimit));
  v.SetU16(Values::kSecond, h.U16(kSecondPrivilege));
  v.SetU16(Values::kHighAccess, static_cast<uint16_t>((access >> 3) & 0x7));
  return v;
}
constexpr int16_t kShort = static_cast<int16_t>(kWireShort);
constexpr int16_t kLong = static_cast<int16_t>(kWireLong);
// The row of zeros ends the map, so a new field has to go before it.
constexpr FieldMapEntry kFields[] = {
    {1006, 2, kShort, Values::kPrivilege, 0}, {1007, 2, kShort, Values::kLowAccess, 0},
    {1012, 2, kShort, Values::kItems, 0},     {2008, 2, kShort, Values::kSecond, 0},
    {2009, 2, kShort, Values::kHighAccess, 0}, {26, 3, kLong, Values::kSwitch26, 0},
    {1017, 3, kLong, Values::kSwitch1017, 0}, {0, 0, 0, 0, 0},
};

bool IsPermissionList(const OCB* b) { return b != nullptr && b->type == kObjACL && b->ofr != nullptr; }

// The container's directory entry takes the container's group list.
KLErr FollowGroupList(const DirHeader& h) {
  const uint32_t cid = h.U32(kDirectoryCid);
  if (cid == 0) return 0;
  int32_t count = 0;
  CR entry;
  int32_t e = ODFindByCID(cid, &count, &entry);
  if (e != 0 || count == 0) return e;
  uint8_t list[kCRPGListField] = {};
  // The copy is held to the smallest of the limits, and bytes beyond the container's list stay 0,
  // so the comparison below sees no leftovers.
  const size_t n = DirHeader::kPGListSize < sizeof list ? DirHeader::kPGListSize : sizeof list;
  for (size_t i = 0; i < n && i < 100; ++i) list[i] = h.U8(DirHeader::kPGList + i);
  if (std::memcmp(entry.pgList(), list, 100) == 0) return 0;
  std::memcpy(entry.pgList(), list, 100);
  // The old entry must be out of the index before the changed one goes in under the same cid. If
  // the delete fails, nothing is indexed.
  e = ODDeleteCR(cid, entry.userId());
  if (e == 0) e = ODIndexCR(&entry, cid);
  if (e != 0) LogError("Permissions: directory entry", e);
  return e;
}

}  // namespace

KLErr BuildPermissionsForm(OCB* acl) {
  if (!IsPermissionList(acl)) return kSrvErrUnknownObjType;
  OFR* r = acl->ofr;
  // Form data already there is kept, so building again does not overwrite values being edited.
  // Data of another kind is disposed of and replaced.
  if (SMValid(&r->acl) && r->acl.flags == kDataKindForms) return 0;
  if (SMValid(&r->acl)) (void)smDispose(&r->acl);
  const DirHeader h = OFRDirHeader(*r);
  ValuesRecord values = ValuesOf(h);
  const bool entry = h.U32(kDirectoryCid) != 0;
  values.SetU32(Values::kSwitch26, entry ? 0 : 256);
  values.SetU32(Values::kSwitch1017, entry ? 128 : 384);
  std::vector<uint8_t> fields(kFormBlock, 0);
  size_t used = 0;
  (void)PackFormFields(fields.data(), fields.size(), values.bytes(), Values::kSize, kFields, &used);
  const int32_t e = smNew(static_cast<uint32_t>(used), static_cast<int32_t>(kFormBlock), &r->acl, true);
  if (e != 0) return e;
  std::memcpy(smLock(&r->acl), fields.data(), used);
  smUnlock(&r->acl);
  // Without this tag ReadPermissionsForm would pass the block over and the edited settings would
  // not reach the header.
  r->acl.flags = kDataKindForms;
  return 0;
}

KLErr ReadPermissionsForm(OCB* acl) {
  if (!IsPermissionList(acl)) return kSrvErrUnknownObjType;
  OFR* r = acl->ofr;
  if (!SMValid(&r->acl) || r->acl.flags != kDataKindForms) return 0;
  DirHeader h = OFRDirHeader(*r);
  // The record starts with the header's own values, so that a field absent from the form data
  // leaves its setting as it was.
  ValuesRecord values = ValuesOf(h);
  const uint16_t access = h.U16(kAccessFlags);
  std::vector<uint8_t> fields(static_cast<size_t>(r->acl.length));
  if (!fields.empty() && smRead(&r->acl, 0, static_cast<int32_t>(fields.size()), fields.data()) != 0)
    return kSrvErrObjectDamaged;
  if (ReadTaggedFields(fields.data(), fields.size(), values.bytes(), Values::kSize, kFields) != 0)
    return kSrvErrObjectDamaged;
  h.SetU16(kPrivilegeWord, values.U16(Values::kPrivilege));
  h.SetU16(kItemLimit, values.U16(Values::kItems));
  h.SetU16(kSecondPrivilege, values.U16(Values::kSecond));
  // Only the low six bits are replaced. With 0x016B in the header, a low value of 7 and a high
  // value of 1, the upper part 0x0140 stays and the result is 0x014F.
  h.SetU16(kAccessFlags, static_cast<uint16_t>((access & ~0x3Fu) | (values.U16(Values::kLowAccess) & 0x7) |
                                               ((values.U16(Values::kHighAccess) & 0x7) << 3)));
  SetOFRDirHeader(*r, h);
  r->dataDirty = 1;
  // The header is already changed at this point, so a directory error is returned without undoing
  // the settings.
  return FollowGroupList(h);
}
