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
#include "server/store/openobj.h"
#include "server/store/rights.h"
#include "server/store/sessions/objmem.h"

namespace {

constexpr size_t kFormBlock = 100;
constexpr size_t kPrivilegeWord = 560, kAccessFlags = DirHeader::kAccessFlags, kItemLimit = DirHeader::kItemLimit,
                 kSecondPrivilege = DirHeader::kPriv538, kDirectoryCid = 542;

// The values the form shows, as a little record the field map reads and writes.
struct Values {
  enum : int16_t { kPrivilege = 0, kLowAccess = 2, kItems = 4, kSecond = 6, kHighAccess = 8, kSwitch26 = 10,
                   kSwitch1017 = 14, kSize = 18 };
};
constexpr int16_t kShort = static_cast<int16_t>(kWireShort);
constexpr int16_t kLong = static_cast<int16_t>(kWireLong);
constexpr FieldMapEntry kFields[] = {
    {1006, 2, kShort, Values::kPrivilege, 0}, {1007, 2, kShort, Values::kLowAccess, 0},
    {1012, 2, kShort, Values::kItems, 0},     {2008, 2, kShort, Values::kSecond, 0},
    {2009, 2, kShort, Values::kHighAccess, 0}, {26, 3, kLong, Values::kSwitch26, 0},
    {1017, 3, kLong, Values::kSwitch1017, 0}, {0, 0, 0, 0, 0},
};

void Put16(uint8_t* r, size_t at, uint16_t v) {
  r[at] = static_cast<uint8_t>(v);
  r[at + 1] = static_cast<uint8_t>(v >> 8);
}
uint16_t Get16(const uint8_t* r, size_t at) { return static_cast<uint16_t>(r[at] | (r[at + 1] << 8)); }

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
  const size_t n = DirHeader::kPGListSize < sizeof list ? DirHeader::kPGListSize : sizeof list;
  for (size_t i = 0; i < n && i < 100; ++i) list[i] = h.U8(DirHeader::kPGList + i);
  if (std::memcmp(entry.pgList(), list, 100) == 0) return 0;
  std::memcpy(entry.pgList(), list, 100);
  e = ODDeleteCR(cid, entry.userId());
  if (e == 0) e = ODIndexCR(&entry, cid);
  if (e != 0) LogError("Permissions: directory entry", e);
  return e;
}

}  // namespace

KLErr BuildPermissionsForm(OCB* acl) {
  if (!IsPermissionList(acl)) return kSrvErrUnknownObjType;
  OFR* r = acl->ofr;
  if (SMValid(&r->acl) && r->acl.flags == kDataKindForms) return 0;
  if (SMValid(&r->acl)) (void)smDispose(&r->acl);
  const DirHeader h = OFRDirHeader(*r);
  uint8_t values[Values::kSize] = {};
  const uint16_t access = h.U16(kAccessFlags);
  Put16(values, Values::kPrivilege, h.U16(kPrivilegeWord));
  Put16(values, Values::kLowAccess, static_cast<uint16_t>(access & 0x7));
  Put16(values, Values::kItems, h.U16(kItemLimit));
  Put16(values, Values::kSecond, h.U16(kSecondPrivilege));
  Put16(values, Values::kHighAccess, static_cast<uint16_t>((access >> 3) & 0x7));
  const bool entry = h.U32(kDirectoryCid) != 0;
  const uint32_t switch26 = entry ? 0 : 256, switch1017 = entry ? 128 : 384;
  for (int i = 0; i < 4; ++i) {
    values[Values::kSwitch26 + i] = static_cast<uint8_t>(switch26 >> (8 * i));
    values[Values::kSwitch1017 + i] = static_cast<uint8_t>(switch1017 >> (8 * i));
  }
  std::vector<uint8_t> fields(kFormBlock, 0);
  size_t used = 0;
  (void)PackFormFields(fields.data(), fields.size(), values, sizeof values, kFields, &used);
  const int32_t e = smNew(static_cast<uint32_t>(used), static_cast<int32_t>(kFormBlock), &r->acl, true);
  if (e != 0) return e;
  std::memcpy(smLock(&r->acl), fields.data(), used);
  smUnlock(&r->acl);
  r->acl.flags = kDataKindForms;
  return 0;
}

KLErr ReadPermissionsForm(OCB* acl) {
  if (!IsPermissionList(acl)) return kSrvErrUnknownObjType;
  OFR* r = acl->ofr;
  if (!SMValid(&r->acl) || r->acl.flags != kDataKindForms) return 0;
  DirHeader h = OFRDirHeader(*r);
  uint8_t values[Values::kSize] = {};
  const uint16_t access = h.U16(kAccessFlags);
  Put16(values, Values::kPrivilege, h.U16(kPrivilegeWord));
  Put16(values, Values::kLowAccess, static_cast<uint16_t>(access & 0x7));
  Put16(values, Values::kItems, h.U16(kItemLimit));
  Put16(values, Values::kSecond, h.U16(kSecondPrivilege));
  Put16(values, Values::kHighAccess, static_cast<uint16_t>((access >> 3) & 0x7));
  std::vector<uint8_t> fields(static_cast<size_t>(r->acl.length));
  if (!fields.empty() && smRead(&r->acl, 0, static_cast<int32_t>(fields.size()), fields.data()) != 0)
    return kSrvErrObjectDamaged;
  if (ReadTaggedFields(fields.data(), fields.size(), values, sizeof values, kFields) != 0) return kSrvErrObjectDamaged;
  h.SetU16(kPrivilegeWord, Get16(values, Values::kPrivilege));
  h.SetU16(kItemLimit, Get16(values, Values::kItems));
  h.SetU16(kSecondPrivilege, Get16(values, Values::kSecond));
  h.SetU16(kAccessFlags, static_cast<uint16_t>((access & ~0x3Fu) | (Get16(values, Values::kLowAccess) & 0x7) |
                                               ((Get16(values, Values::kHighAccess) & 0x7) << 3)));
  SetOFRDirHeader(*r, h);
  r->dataDirty = 1;
  return FollowGroupList(h);
}
