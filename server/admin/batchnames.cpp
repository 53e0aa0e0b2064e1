/*
 * Reads, counts, inserts and deletes single entries of two kinds of list that batch commands
 * address by field number and index. Field 29 goes to the permission entries of a container or its
 * permission object, and the other numbers go to the name lists of a document. Each operation
 * picks the path by that field number and then makes one indexed call to the store. Insertion
 * first resolves the text to a directory entry or recipient and then counts the list to bring the
 * index into range. The caller supplies an open object and keeps ownership of it.
 */
#include "server/admin/batchnames.h"

#include <algorithm>
#include <cstring>

#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/mail/nameresolve.h"
#include "server/service/listings.h"
#include "server/service/namelists.h"
#include "server/store/format/entryformat.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/holes.h"
#include "server/store/objects/openobj.h"
#include "server/store/access/privgroups.h"

namespace {

// The field number that selects the permission path in every function below; it is never passed to
// StuffName.
constexpr int32_t kPermissionList = 29;
// Upper bound for counting, so that the loop ends even if the store keeps answering reads.
constexpr int32_t kMostEntries = 32768;

// Accepts a permission object or any type flagged as a container. The null test must come first
// because the flags are looked up through ofr.
bool IsPermissionHolder(const OCB* b) {
  return b->ofr != nullptr && (b->type == kObjACL || (TypeFlags(b->ofr->type) & tfContainer) != 0);
}

// One permission entry (read, insert or delete).
KLErr PermEntryAt(OCB* b, int32_t index, PermEntry* entry, int op) {
  if (!IsPermissionHolder(b)) return kSrvErrNotImplemented;
  // IndexEntryOp takes the index by address, so it gets a local copy.
  int32_t at = index;
  return IndexEntryOp(b->ofr, &at, entry, op);
}

}  // namespace

bool IsNameListField(int32_t field) { return field == 4 || field == 5 || field == 14 || field == kPermissionList; }

// Has no stored count to use: it reads entries from 0 upward until a read fails. Three entries
// mean reads of 0, 1 and 2 succeed, 3 fails and the result is 3. An object without the list fails
// at once and gives 0. The cost grows with the list, so avoid calling it inside a loop.
int32_t BatchNameCount(OCB* block, int32_t field) {
  int32_t n = 0;
  for (; n < kMostEntries; ++n) {
    if (field == kPermissionList) {
      PermEntry entry;
      if (PermEntryAt(block, n, &entry, kNameRead) != 0) break;
    } else {
      NameID name;
      if (StuffName(block, field, n, name.bytes(), kNameRead) != 0) break;
    }
  }
  return n;
}

KLErr BatchNameAt(OCB* block, int32_t field, int32_t index, std::string* out) {
  // Cleared first, so after an error the caller holds an empty string and not an earlier name.
  out->clear();
  if (field == kPermissionList) {
    PermEntry entry;
    if (const KLErr e = PermEntryAt(block, index, &entry, kNameRead); !e.ok()) return e;
    if ((entry.U16(PermEntry::kFlags) & kPermIsGroup) != 0) {
      // The group number sits in one of two places. With kPermGroupInField set it is a field of
      // its own; otherwise it is the high byte of the flags, so flags of 0x05xx give group 5.
      const int32_t group = (entry.U16(PermEntry::kFlags) & kPermGroupInField) != 0
                                ? entry.I16(PermEntry::kGroupIndex)
                                : entry.U16(PermEntry::kFlags) >> 8;
      PGEntry g;
      if (GetPGEntry(group, &g) != 0) return kSrvErrNotFound;
      unsigned char text[32] = {};
      g.GetPStr(PGEntry::kName, PGEntry::kNameField, text);
      // The text is length-prefixed: byte 0 holds the length and the characters start at byte 1.
      out->assign(reinterpret_cast<const char*>(text + 1), text[0]);
      return 0;
    }
    int32_t count = 0;
    CR record;
    const int32_t e = ODFindByCID(entry.U32(PermEntry::kClientId), &count, &record);
    if (e != 0) return e;
    // The lookup can succeed and still match nobody, so the count is tested apart from the error
    // code.
    if (count == 0) return kSrvErrNoSuchUser;
    unsigned char text[204] = {};
    ODFormatName(record, text, 200);
    out->assign(reinterpret_cast<const char*>(text + 1), text[0]);
    return 0;
  }
  NameID name;
  if (const KLErr e = StuffName(block, field, index, name.bytes(), kNameRead); !e.ok()) return e;
  // The link to an extended name is one-based: 1 means entry 0 of the kExtNamePart list, hence the
  // ext - 1 below. A value under 1 means the name inside the entry is the one to return.
  const int16_t ext = name.I16(NameID::kExtIndex);
  if (ext >= 1) {
    uint8_t full[kExtndNameSize] = {};
    if (const KLErr e = StuffName(block, kExtNamePart, ext - 1, full, kNameRead); !e.ok()) return e;
    // The length byte comes from stored data, so it is capped before it decides how much is
    // copied.
    out->assign(reinterpret_cast<const char*>(full + 1), std::min<size_t>(full[0], kExtNameMax));
    return 0;
  }
  unsigned char text[NameID::kNameField + 1] = {};
  name.GetPStr(NameID::kName, NameID::kNameField, text);
  out->assign(reinterpret_cast<const char*>(text + 1), text[0]);
  return 0;
}

// Resolves the text, settles the index, then inserts. Nothing is written until the name has
// resolved, so an unknown name leaves the list as it was.
KLErr BatchPutName(OCB* block, int32_t field, int32_t index, const unsigned char* text, uint32_t rights) {
  if (field == kPermissionList && !IsPermissionHolder(block)) return kSrvErrNotImplemented;
  // A user id names its entry at once; anything else is resolved as a recipient is.
  NameMatch match;
  int32_t found = 0;
  if (ODFindByUserID(text, &found, &match.record) == 0 && found != 0) {
    match.count = 1;
    NameIDFromCR(match.record, &match.name);
  } else {
    ListSearch search;
    const int32_t e = MTAResolveName(nullptr, text, kNameOptExact | kNameOptGroups, block,
                                     static_cast<uint16_t>(field), false, &search, &match);
    // Closed before the error is tested, so a failed resolve also releases its search.
    MTACloseNameSearch(&search);
    if (e != 0) return e;
  }
  if (match.count == 0) return kSrvErrNotFound;
  const int32_t count = BatchNameCount(block, field);
  // With three entries, index 9 becomes 3 and appends, and index -1 becomes 0 and inserts at the
  // front.
  const int32_t at = std::clamp(index, 0, count);
  if (field == kPermissionList) {
    PermEntry entry;
    entry.SetU32(PermEntry::kClientId, match.record.cid());
    entry.SetU32(PermEntry::kRights, rights);
    // A list-type name is entered as a group: the first index in its group list goes into the
    // separate field, with the flag BatchNameAt looks for. For other names the flags are not set
    // here.
    if (IsListNameType(match.record.nameType())) {
      size_t pos = 1;
      const int32_t group = PGNextIndex(match.record.pgList(), kCRPGListField, &pos);
      entry.SetU16(PermEntry::kFlags, kPermIsGroup | kPermGroupInField);
      entry.SetI16(PermEntry::kGroupIndex, static_cast<int16_t>(group));
    }
    return PermEntryAt(block, at, &entry, kNameInsert);
  }
  if (!HasDocHeader(block->ofr->type) && block->ofr->type != kObjMF) return kSrvErrNotImplemented;
  NameID name = match.name;
  // The long display name goes along only when the match has an address and the text is not empty;
  // null otherwise.
  const unsigned char* full = match.hasAddress && match.display[0] != 0 ? match.display : nullptr;
  return StuffNameExt(block, field, at, &name, kNameInsert, full);
}

KLErr BatchDeleteName(OCB* block, int32_t field, int32_t index) {
  if (field == kPermissionList) {
    PermEntry entry;
    return PermEntryAt(block, index, &entry, kNameDelete);
  }
  if (!HasDocHeader(block->ofr->type) && block->ofr->type != kObjMF) return kSrvErrNotImplemented;
  NameID name;
  // The delete call is handed the entry as read. A missing entry therefore ends here with the code
  // of the read, before any delete is tried.
  if (const KLErr e = StuffName(block, field, index, name.bytes(), kNameRead); !e.ok()) return e;
  return StuffName(block, field, index, name.bytes(), kNameDelete);
}
