/*
 * Builds the slash-separated path users see for an object by searching container files for the
 * item records that point at it and at the folders above it. GetObjPath climbs the FID record tree
 * from the object's folder, asking FindItemByLocation for the matching item in each parent and
 * using the directory's own name when there is none. The parts are gathered from the bottom up and
 * joined in reverse. InstallObjPathReports hands this path and the disk path to the damaged-object
 * reports.
 */
#include "server/store/objects/objpath.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/format/objectid.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objreport.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/volumes/voltable.h"

namespace {

constexpr int kMaxWalk = 64;  // folders walked up at most (a looping tree ends here)

bool IsContainerName(const unsigned char* name) {
  return name == nullptr || name[0] == 0 || (name[0] == 6 && std::memcmp(name + 1, "ENInfo", 6) == 0);
}

// The length byte is clamped to the field, so a damaged record cannot make the copy run past it: a
// 32-byte field gives at most 31 characters.
std::string PText(const unsigned char* p, size_t field) {
  size_t n = p[0];
  if (n > field - 1) n = field - 1;
  return std::string(reinterpret_cast<const char*>(p + 1), n);
}

std::string ItemText(const ItemRec& item, bool subject) {
  unsigned char text[64];
  if (subject && (TypeFlags(item.type()) & tfMailLike) != 0) {
    // An empty subject falls through to the item's name.
    item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, text);
    if (text[0] != 0) return PText(text, ItemRec::kSubjectField);
  }
  item.GetPStr(ItemRec::kName, ItemRec::kNameField, text);
  return PText(text, ItemRec::kNameField);
}

bool AllDigits(const char* s) {
  if (*s == 0) return false;
  for (; *s != 0; ++s) {
    // Dots pass as well as digits, so "12.3" counts as a number here.
    if ((*s < '0' || *s > '9') && *s != '.') return false;
  }
  return true;
}

}  // namespace

KLErr FindItemByLocation(int16_t volume, int32_t containerDir, int16_t itemVolume, int32_t itemDir,
                           const unsigned char* itemName, ItemRec* item, bool* found) {
  *found = false;
  ServerFilePtr f;
  if (NewServerFile(&f) != 0) return kSrvErrNoMemory;
  // Numbers from 1 up go through the volume table; zero and negative ones are used as the
  // reference directly.
  const int16_t ref = volume >= 1 ? GetVolRef(volume) : volume;
  unsigned char info[8];
  KLCToPStr(info, "ENInfo");
  KL_TRY(f->IByFID(static_cast<uint16_t>(ref), static_cast<uint32_t>(containerDir), info));
  KL_TRY(f->Open(kKLRead, kKLShareAll));
  const uint32_t size = f->GetSize();
  DirHeader h;
  int32_t length = static_cast<int32_t>(DirHeader::kSize);
  KLErr e = f->ReadAt(h.bytes(), &length, 0, 0);
  // End of file is let through so that the length test can turn a file shorter than its header
  // into the damaged-object code; other read errors keep their own code.
  if (e.ok() || e.code() == kKLErrEndOfFile) {
    e = length == static_cast<int32_t>(DirHeader::kSize) ? KLErr(CheckDirHeader(h, size)) : KLErr(kSrvErrObjectDamaged);
  }
  const bool anyName = IsContainerName(itemName);
  for (uint32_t i = 0; e.ok() && i < h.records(); ++i) {
    ItemRec r;
    length = static_cast<int32_t>(h.stride());
    e = f->ReadAt(r.bytes(), &length, h.itemStart() + i * h.stride(), 0);
    if (!e.ok()) break;
    const ObjSpec at = r.location();
    if (at.volume == itemVolume && at.dirId == itemDir && (anyName || KLPStrCompare(at.name, itemName) == 0)) {
      *item = r;
      *found = true;
      break;
    }
  }
  // Reached after a match, an error or the last record alike, so the file is closed in each case;
  // an earlier error wins over the close's.
  const KLErr closed = f->Close();
  return e.ok() ? closed : e;
}

void GetObjPath(const ObjectId& id, char* out, size_t maximum, uint32_t options) {
  out[0] = 0;
  std::vector<std::string> parts;  // from the object up
  const bool subject = (options & kObjPathSubject) != 0;
  if ((options & kObjPathFoldersOnly) == 0 && !IsContainerName(id.name)) {
    ItemRec item;
    bool found = false;
    if (FindItemByLocation(id.volume, id.dirId, id.volume, id.dirId, id.name, &item, &found) == 0 && found) {
      parts.push_back(ItemText(item, subject));
    }
  }
  const int16_t ref = id.volume >= 1 ? GetVolRef(id.volume) : id.volume;
  FIDRecord* record = FIDFindRecord(static_cast<uint16_t>(ref), static_cast<uint32_t>(id.dirId));
  FIDRecord* top = record != nullptr ? FIDPostOfficeFolder(record->vol) : nullptr;
  for (int walked = 0; record != nullptr && record != top && record->parent != nullptr && walked < kMaxWalk;
       ++walked) {
    ItemRec item;
    bool found = false;
    // A parent that cannot be read counts as no match, so the climb continues with the directory's
    // own name unless that name is one of the stopping ones below.
    if (FindItemByLocation(id.volume, static_cast<int32_t>(record->parent->fid), id.volume,
                           static_cast<int32_t>(record->fid), nullptr, &item, &found) != 0) {
      found = false;
    }
    if (found) {
      parts.push_back(ItemText(item, subject));
    } else if (std::strcmp(record->name, "_") == 0) {
      parts.push_back("*" + PText(AdminName(), 16));
      break;
    } else if (AllDigits(record->name)) {
      parts.push_back(std::string("*") + record->name);
      break;
    } else if (strcasecmp(record->name, "U") == 0 || strcasecmp(record->name, "DUL.Dir") == 0 ||
               strcasecmp(record->name, "C") == 0) {
      break;
    } else {
      parts.push_back(record->name);
    }
    record = record->parent;
  }
  std::string text;
  if ((options & kObjPathVolume) != 0) {
    unsigned char name[32];
    GetVolTableName(id.volume, name);
    text = "[" + PText(name, 32) + "] ";
  }
  // Joined from the last part back: "Memo", "Projects", "*12" come out as "*12/Projects/Memo".
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it != parts.rbegin()) text += "/";
    text += *it;
  }
  KLStrNCopy(out, text.c_str(), maximum);
}

void InstallObjPathReports() {
  ObjReportHooks hooks{};
  hooks.objDiskPath = [](const ObjectId& id, char* out, size_t size) {
    if (size != 0) GetObjDiskPath(id, out, size - 1);
  };
  hooks.objPath = [](const ObjectId& id, char* out, size_t size) {
    // The maximum leaves out the terminating zero, hence size - 1; a zero size would wrap to a
    // huge maximum, so it is skipped first.
    if (size != 0) GetObjPath(id, out, size - 1, kObjPathVolume);
  };
  ObjReportSetHooks(hooks);
}
