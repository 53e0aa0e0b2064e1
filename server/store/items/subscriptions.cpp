/*
 * Hides the links that subscribers' containers hold to a conference, working on the container
 * files directly. RemoveSubscriptions loads the conference's back-link list, closes it, and passes
 * each listed folder to UnlinkFrom, which sets the deleted flag on matching records in that
 * folder's ENInfo file and raises the hidden counts in its header. Records are rewritten in place,
 * so the other records keep their positions. A folder that fails is reported and the next one is
 * still tried; a list that cannot be read or ends early returns an error.
 */
#include "server/store/items/subscriptions.h"

#include <cstring>
#include <vector>

#include "runtime/klbytes.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"
#include "server/fid/folderfile.h"
#include "server/store/format/entryformat.h"
#include "server/store/items/itemrec.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objreport.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/objects/openobj.h"
#include "server/store/volumes/srvfile.h"

namespace {

inline constexpr size_t kItemKeepMarked = 176;  // a marked item stays while not 0

// The whole of a file opened with `access` and `share`; the file stays open on success.
KLErr ReadAll(CFolderFile* file, uint32_t access, uint32_t share, std::vector<uint8_t>* out) {
  KL_TRY(file->Open(access, share));
  out->resize(file->GetSize());
  int32_t got = static_cast<int32_t>(out->size());
  const KLErr e = out->empty() ? KLErr(0) : file->ReadAt(out->data(), &got, 0, 0);
  // A short read counts as an error too, so callers parse only a completely filled buffer.
  if (!e.ok() || static_cast<size_t>(got) != out->size()) {
    (void)file->Close();
    return e.ok() ? kKLErrEndOfFile : e.code();
  }
  return 0;
}

// Marks the links to the conference in one subscriber's container. 0 or the error.
KLErr UnlinkFrom(const ObjSpec& folder, const ObjectId& conference) {
  const unsigned char enInfo[] = "\x06" "ENInfo";
  ServerFilePtr file;
  KL_TRY(PointServerFile(folder.volume, folder.dirId, enInfo, &file));
  std::vector<uint8_t> bytes;
  KL_TRY(ReadAll(file.get(), kKLReadWrite, kKLShareNone, &bytes));
  DirHeader h;
  int32_t rc = 0;
  if (!h.FromBytes(bytes.data(), bytes.size()) || CheckDirHeader(h, bytes.size()) != 0) rc = kSrvErrObjectDamaged;
  bool changed = false;
  // A damaged header leaves rc set and the loop does not start; a tail shorter than the fixed part
  // is ignored.
  for (size_t at = h.itemStart(); rc == 0 && at + kItemFixedSize <= bytes.size(); at += h.stride()) {
    ItemRec r;  // the fixed part is all this needs; the rest stays zero
    std::memcpy(r.bytes(), bytes.data() + at, kItemFixedSize);
    const ObjSpec where = r.location();
    // Links already deleted are passed over, so a repeated run does not count them as hidden
    // twice.
    if (r.type() != kObjConference || (r.flags() & kItemLink) == 0 || (r.flags() & kItemDeleted) != 0 ||
        where.volume != conference.volume || where.dirId != conference.dirId) {
      continue;
    }
    r.SetU16(ItemRec::kFlags, static_cast<uint16_t>(r.flags() | kItemDeleted));
    r.SetU32(kItemKeepMarked, 0);
    const size_t hidden = IsFolderEntryType(r.type()) ? DirHeader::kSubHidden : DirHeader::kItemHidden;
    h.SetU16(hidden, static_cast<uint16_t>(h.U16(hidden) + 1));
    rc = file->WriteAt(r.bytes(), static_cast<int32_t>(kItemFixedSize), static_cast<uint32_t>(at), 0).code();
    changed = true;
  }
  // The header is written once, after the records: three links marked raise the count by three in
  // one write.
  if (rc == 0 && changed) rc = file->WriteAt(h.bytes(), static_cast<int32_t>(kDirHeaderSize), 0, 0).code();
  const KLErr closed = file->Close();
  // The first error wins; a close failure shows only when all before it succeeded.
  return rc != 0 ? rc : closed.code();
}

}  // namespace

KLErr RemoveSubscriptions(const ObjectId& conference) {
  unsigned char name[32];
  KLCToPStr(name, kBackLinkName);
  ServerFilePtr list;
  KL_TRY(PointServerFile(conference.volume, conference.dirId, name, &list));
  std::vector<uint8_t> bytes;
  KL_TRY(ReadAll(list.get(), kKLRead, kKLShareAll, &bytes));
  (void)list->Close();
  KLByteReader in(bytes.data(), bytes.size(), KLByteOrder::kLittle);
  const uint32_t count = in.U32();
  if (!in.Skip(kBLHeaderSize - 4)) return kSrvErrObjectDamaged;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t dirId = in.U32();
    const int16_t volume = in.I16();
    // Six bytes are consumed already, four of dirId and two of volume.
    if (!in.Skip(BackLinkEntry::kSize - 6)) return kSrvErrObjectDamaged;
    ObjSpec folder{volume, static_cast<int32_t>(dirId), {0}};
    const int32_t rc = UnlinkFrom(folder, conference);
    if (rc != 0) ReportBadObjSpecF(folder, rc, "Removing subscription");
  }
  return 0;
}
