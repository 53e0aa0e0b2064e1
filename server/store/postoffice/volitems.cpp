// External Folder items: volumes of the volume list and entries of host folders.
#include <cstdio>
#include <cstring>

#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "server/fid/fid.h"
#include "server/fid/mirror.h"
#include "server/store/format/objformat.h"
#include "server/store/sessions/objmem.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/postoffice/volchoice.h"
#include "server/store/volumes/voltable.h"

namespace {

constexpr uint16_t kFolderIcon = 26093;
constexpr size_t kVolSubjectMax = 40;
// Compared with the session's clientVersion in MacFolderItem.
constexpr int32_t kPlainArchivesBefore = 1700;  // client versions that take archives as plain files
// What three item flags mean on the items of the volume lists.
constexpr uint16_t kItemHiddenFlag = kItemDeleted;
constexpr uint16_t kItemNotUsable = kItemNotNextUnread;
constexpr uint16_t kItemFullUse = kItemState1;
constexpr uint16_t kFlags2Hidden = 0x0010;

// A kilobyte count as a short size text: "512K", "1.5M", "2.0G".
void SizeText(uint32_t kilobytes, char* out, size_t size) {
  if (kilobytes < 1024) {
    std::snprintf(out, size, "%uK", kilobytes);
  } else if (kilobytes < 1024u * 1024u) {
    // The decimal is cut, not rounded: 1536 gives "1.5M" and 2047 gives "1.9M".
    std::snprintf(out, size, "%u.%uM", kilobytes / 1024, kilobytes % 1024 * 10 / 1024);
  } else {
    const uint32_t mb = kilobytes / 1024;
    std::snprintf(out, size, "%u.%uG", mb / 1024, mb % 1024 * 10 / 1024);
  }
}

void SetText(ItemRec* item, size_t at, size_t field, const char* text) {
  unsigned char p[256];
  // The field size includes the length byte, so the text may take one byte less.
  KLCToPStrN(p, text, static_cast<int>(field - 1));
  item->SetPStr(at, field, p);
}

const char* MirrorSuffix(uint32_t state) {
  switch (state) {
    case 1: return " [mirror failed]";
    case 2: return " [synchronizing]";
    case 3: return " [mirror paused]";
    case 4: return " [continuing]";
    case 5: return " [mirror active]";
    default: return "";
  }
}

// The n-th named entry of the table (0-based); 0 when there is none.
int16_t NamedVolume(int32_t n) {
  for (int16_t v = 1; v <= ServerVoltab().count(); ++v) {
    // The countdown runs just for named entries, because the left test comes first. If entry 2 has
    // no name, n = 1 answers volume 3. A negative n does not reach zero and ends in 0, which is no
    // valid volume number.
    if (ServerVoltab().entries[static_cast<size_t>(v - 1)].named() && n-- == 0) return v;
  }
  return 0;
}

KLErr VolumeListItem(uint16_t pseudo, int32_t n, ItemRec* out) {
  const int16_t v = NamedVolume(n);
  // Checked before *out is reset, so an n past the end leaves the caller's item as it was.
  if (v == 0) return kSrvErrOutsideFile;
  const VolEntry& e = ServerVoltab().entries[static_cast<size_t>(v - 1)];
  *out = ItemRec();
  unsigned char name[32];
  GetVolTableName(v, name);
  out->SetPStr(ItemRec::kName, ItemRec::kNameField, name);
  // A starting value that stays for an unmounted volume; for a mounted one VolumeItemInfo replaces
  // it, so this must come before that call.
  out->SetU16(ItemRec::kIconId, kFolderIcon);
  ObjSpec at{};
  at.volume = v;
  uint16_t type = kObjMacFolder;
  uint16_t flags = 0;
  if ((e.state() & kVolMounted) == 0) {
    flags = kItemHiddenFlag;
  } else {
    VolumeItemInfo(v, out);
    const bool limitedClear = (e.state() & kVolLimitedUse) == 0;
    const bool fullClear = (e.state() & kVolFullUse) == 0;
    // The first list asks for limited use, the second for full use. A volume set to mode 5 is
    // therefore usable on the first and marked not usable on the second.
    if (pseudo == static_cast<uint16_t>(kVolumeListPseudo) ? limitedClear : fullClear) flags |= kItemNotUsable;
    if (!fullClear) flags |= kItemFullUse;
    if (pseudo == static_cast<uint16_t>(kVolumeListPseudo2)) {
      if (v == HomeVolume()) flags |= kItemHiddenFlag;
      ObjSpec conf{};
      // On the second list the item leads to the volume's conference folder instead of its root.
      // Without such a folder it becomes a plain Folder item whose directory id stays 0.
      if (GetVolConfSpec(v, &conf) == 0) {
        at.dirId = conf.dirId;
      } else {
        type = kObjFolder;
      }
    } else {
      int32_t root = 0;  // the packed field cannot be written through a pointer
      if (GetVolRootDirID(v, &root) == 0) at.dirId = root;
    }
  }
  out->SetU16(ItemRec::kType, type);
  out->SetU16(ItemRec::kFlags, flags);
  out->SetSpec(ItemRec::kLocation, at);
  return kNoErr;
}

}  // namespace

void VolumeItemInfo(int16_t volume, ItemRec* item) {
  const int16_t ref = GetVolRef(volume);
  const bool home = volume == HomeVolume();
  FIDVolInfo info{};
  uint32_t freeK = 0;
  uint32_t totalK = 0;
  // The order of the tests matters: info.drive has a value to ask the drive space with once the
  // FID lookup has succeeded.
  const bool known = ref != kNoVolRef && FIDGetVolumeInfo(static_cast<uint16_t>(ref), kFIDInfoAll, &info).ok() &&
                     KLGetDriveSpace(info.drive, &freeK, &totalK).ok();
  if (!known) {
    // The size is left untouched here, as no total is known.
    SetText(item, ItemRec::kSubject, ItemRec::kSubjectField, "<Offline>");
    item->SetU16(ItemRec::kIconId, home ? 9464 : 9460);
    return;
  }
  char size[24];
  SizeText(freeK, size, sizeof size);
  char subject[96];
  if (info.fidCount != 0) {
    std::snprintf(subject, sizeof subject, "%s free %u files", size, info.fidCount);
  } else {
    std::snprintf(subject, sizeof subject, "%s free", size);
  }
  const VolEntry& e = ServerVoltab().entries[static_cast<size_t>(volume - 1)];
  MirrorStatus mirror{};
  GetMirrorStatus(static_cast<uint16_t>(ref), &mirror);
  const char* suffix = "";
  uint16_t icon = 9461;
  // A mirror's state takes the place of the use suffix, so a mirrored volume does not show whether
  // it is in full or limited use.
  if (mirror.mirrorVolume == 0) {
    if (home) {
      suffix = " [primary]";
      // Full use is tested before limited use because SetVolumeMode sets both bits for a volume in
      // full use.
      icon = 9464;
    } else if ((e.state() & kVolFullUse) != 0) {
      suffix = " [full use]";
      icon = 9463;
    } else if ((e.state() & kVolLimitedUse) != 0) {
      suffix = " [limited use]";
      icon = 9462;
    }
  } else {
    suffix = MirrorSuffix(mirror.state);
    // States 2 and 4 share one icon and 5 has its own; the rest, including states without a
    // suffix, get 9450.
    icon = mirror.state == 2 || mirror.state == 4 ? 9451 : mirror.state == 5 ? 9452 : 9450;
  }
  // Overrides the mirror icon: a mirrored home volume keeps its own icon and shows the mirror's
  // state in the subject alone.
  if (home) icon = 9464;
  KLStrNCat(subject, suffix, kVolSubjectMax);
  subject[kVolSubjectMax] = 0;
  SetText(item, ItemRec::kSubject, ItemRec::kSubjectField, subject);
  item->SetU16(ItemRec::kIconId, icon);
  // Capped before the cast, since a total of 2 TB or more in kilobytes would turn negative as a
  // signed 32-bit number.
  item->SetI16(ItemRec::kSizeK, EncodeSizeK(static_cast<int32_t>(totalK > INT32_MAX ? INT32_MAX : totalK)));
}

KLErr MacFolderItem(OCB* block, int32_t n, ItemRec* out) {
  const ObjectId& id = block->ofr->id;
  if (id.volume == kVolumeListPseudo || id.volume == kVolumeListPseudo2) {
    return VolumeListItem(static_cast<uint16_t>(id.volume), n, out);
  }
  // The whole entry must lie inside the listing, so a partial record at its end counts as outside.
  // The handle is checked before its length is read.
  if (n < 0 || !SMValid(&block->listing) ||
      static_cast<uint64_t>(n + 1) * sizeof(KLDirEntry) > block->listing.length) {
    return kSrvErrOutsideFile;
  }
  KLDirEntry entry{};
  const int32_t rc = smRead(&block->listing, static_cast<int32_t>(n * sizeof entry), sizeof entry, &entry);
  if (rc != 0) return rc;
  // Ends the name by force, so that the conversion below cannot run past the field.
  entry.name[sizeof entry.name - 1] = 0;
  *out = ItemRec();
  unsigned char name[32];
  KLCToPStrN(name, entry.name, kObjNameMax);
  ObjSpec at{};
  at.volume = id.volume;
  at.dirId = id.dirId;
  if ((entry.attributes & kKLAttrFolder) != 0) {
    out->SetU16(ItemRec::kType, kObjMacFolder);
    out->SetU16(ItemRec::kIconId, kFolderIcon);
    // Goes in as the parent's directory id and comes back as the subfolder's. On failure *out is
    // already partly filled, so the item counts just when the answer is 0.
    int32_t sub = id.dirId;
    const int32_t found = GetDirID(id.volume, &sub, name);
    if (found != 0) return found;
    at.dirId = sub;
  } else {
    uint16_t type = kObjFile;
    // An entry with creator 0 is typed by its name's extension instead of its type and creator.
    const bool byName = entry.creator == 0;
    const uint16_t icon = IconForFile(entry.type, entry.creator, &type, byName ? name : nullptr);
    const SessionRec* s = CurrentSession;
    // Archives become plain files when recognised by name alone or when the client is older than
    // 1700. The icon was fetched before this and stays the archive's.
    if (type == kObjArchive && (byName || (s != nullptr && s->clientVersion < kPlainArchivesBefore))) type = kObjFile;
    out->SetU16(ItemRec::kType, type);
    out->SetU16(ItemRec::kIconId, icon);
    // A file is located by its parent's directory id plus its name, whereas a folder above is
    // located by its own directory id with the name left empty.
    std::memcpy(at.name, name, sizeof at.name);
    // Both forks are added in 64 bits, so two large sizes cannot wrap. The sum is rounded up: 1
    // byte counts as 1 K, 1025 bytes as 2 K, and an empty file as 0.
    const uint64_t kb = (uint64_t{entry.dataSize} + entry.resourceSize + 1023) / 1024;
    out->SetI16(ItemRec::kSizeK, EncodeSizeK(static_cast<int32_t>(kb > INT32_MAX ? INT32_MAX : kb)));
  }
  out->SetPStr(ItemRec::kName, ItemRec::kNameField, name);
  if ((entry.attributes & kKLAttrHidden) != 0) out->SetU32(ItemRec::kFlags2, kFlags2Hidden);
  out->SetU32(ItemRec::kCreated, entry.creationTime);
  out->SetU32(ItemRec::kModified, entry.modificationTime);
  out->SetSpec(ItemRec::kLocation, at);
  return kNoErr;
}
