/*
 * Decides what volumes may be used for and what host files are taken as, from two tables: the
 * server's shared volume table and a constant file-type map. SetVolumeMode changes a volume's
 * state bits; the default-volume calls and ListVolumes read them afresh, so a new mode counts from
 * their next call. Volume numbers start at 1 and table rows at 0, hence the subtraction at
 * lookups. IconForFile and FileTypeFromName share one extension search, so both settle on the same
 * row for a name.
 */
#include "server/store/postoffice/volchoice.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/fid/mirror.h"
#include "server/log/srvlog.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/volumes/storefolders.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/volumes/voltable.h"

namespace {

// A wildcard in the map's type and creator columns. FileTypeFromName passes it on unchanged, so
// its caller can receive this value as a creator.
constexpr KLOSType kAny = 0x3F3F3F3F;  // "????"
constexpr uint16_t kDefaultIcon = 17044;
constexpr uint32_t kSmallPostOffice = 4901;
constexpr uint32_t kSmallBucket = 70;
constexpr size_t kListNameMax = 39;

// Packs four characters with the first in the highest byte: T("TEXT") is 0x54455854. The casts
// through uint8_t keep a character above 127 from spreading its sign into the higher bytes.
constexpr KLOSType T(const char (&s)[5]) {
  return static_cast<KLOSType>(static_cast<uint8_t>(s[0])) << 24 | static_cast<KLOSType>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<KLOSType>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint8_t>(s[3]);
}

// The file-type map (41 entries): type, creator, icon id, object type, extension ("" none).
struct TypeMapEntry {
  KLOSType type;
  KLOSType creator;
  uint16_t icon;
  uint16_t objType;
  char extension[5];
};
// Order matters, as both searches stop at the first match: an APPL file with creator DSEA gets
// object type 29, and would get 6 if the general APPL row stood before it. The last row matches
// whatever type and creator come, so it must stay last. Later rows that repeat a type, such as
// TEXT with ".MDM", serve the search by name.
constexpr TypeMapEntry kTypeMap[] = {
    {T("TEXT"), kAny, 7004, 5, ".TXT"},     {T("PICT"), kAny, 7003, 6, ".PCT"},
    {T("TEXT"), kAny, 7004, 5, ".MDM"},     {T("TEXT"), kAny, 7004, 5, ".QVP"},
    {T("QVff"), T("QVvs"), 7014, 6, ".PCX"}, {T("WAVE"), T("QVvs"), 1054, 6, ".WAV"},
    {T("QVvf"), T("QVvs"), 1054, 6, ".QVV"}, {kAny, T("QVvs"), 1054, 6, ".QVV"},
    {T("PACT"), kAny, 7018, 29, ".CPT"},    {T("SIT!"), kAny, 7009, 29, ".SIT"},
    {T("SITD"), kAny, 7009, 29, ".SIT"},    {T("SIT5"), kAny, 7009, 29, ".SIT"},
    {T("ZIP "), kAny, 7022, 29, ".ZIP"},    {T("DDF2"), kAny, 7021, 29, ""},
    {T("DDCR"), kAny, 7021, 29, ""},        {T("DDAR"), kAny, 7021, 29, ""},
    {T("WORD"), kAny, 7010, 6, ""},         {T("AWWP"), kAny, 7010, 6, ""},
    {T("WDBN"), kAny, 7011, 6, ".DOC"},     {T("APPL"), T("DSEA"), 22962, 29, ""},
    {T("APPL"), T("EXTR"), 22962, 29, ""},  {T("APPL"), T("SDIN"), 22962, 29, ""},
    {T("APPL"), kAny, 22962, 6, ""},        {T("QVsf"), kAny, 1974, 6, ".QV "},
    {T("QVsf"), kAny, 1974, 6, ".QVS"},     {T("sfil"), kAny, 1054, 6, ""},
    {T("STAK"), kAny, 7005, 6, ""},         {T("RDEV"), kAny, 9875, 6, ""},
    {T("cdev"), kAny, 9875, 6, ""},         {T("PRES"), kAny, 9875, 6, ""},
    {T("INIT"), kAny, 9875, 6, ""},         {T("EPSF"), kAny, 7006, 6, ""},
    {T("TIFF"), kAny, 7006, 6, ".TIF"},     {T("DRWG"), kAny, 7006, 6, ""},
    {T("PNTG"), kAny, 7001, 6, ""},         {T("AWSS"), kAny, 7013, 6, ""},
    {T("DFIL"), kAny, 7002, 6, ""},         {T("FFIL"), kAny, 7007, 6, ""},
    {T(".EN4"), kAny, 23032, 6, ".MSG"},    {kAny, T("MACS"), 9875, 6, ""},
    {kAny, kAny, kDefaultIcon, 6, ""},
};
static_assert(sizeof kTypeMap / sizeof kTypeMap[0] == 41);

// The extension of a length-prefixed name: from its last '.', at most 4 characters, padded
// with blanks; false when there is none or it is longer.
bool ExtensionOf(const unsigned char* name, char ext[5]) {
  if (name == nullptr) return false;
  size_t dot = 0;
  for (size_t i = name[0]; i >= 1; --i) {
    if (name[i] == '.') {
      dot = i;
      break;
    }
  }
  if (dot == 0) return false;
  // The length counts the dot: "REPORT.TXT" has length 10 and its dot at 7, giving 4. "A.QV" gives
  // 3 and is padded to ".QV ", the form the map holds; ".HTML" would give 5 and is refused.
  const size_t n = name[0] - dot + 1;
  if (n > 4) return false;
  std::memset(ext, ' ', 4);
  ext[4] = 0;
  for (size_t i = 0; i < n; ++i) ext[i] = static_cast<char>(name[dot + i]);
  return true;
}

const TypeMapEntry* FindByName(const unsigned char* name) {
  char ext[5];
  if (!ExtensionOf(name, ext)) return nullptr;
  for (const TypeMapEntry& e : kTypeMap) {
    // Case is ignored, so "a.txt" finds the ".TXT" row. Rows without an extension cannot be found
    // by name.
    if (e.extension[0] != 0 && strncasecmp(e.extension, ext, 4) == 0) return &e;
  }
  return nullptr;
}

const VolEntry* Entry(int16_t n) {
  return IsValidVolNumber(n) ? &ServerVoltab().entries[static_cast<size_t>(n - 1)] : nullptr;
}

bool MountedFullUse(int16_t n) {
  const VolEntry* e = Entry(n);
  return e != nullptr && (e->state() & kVolMounted) != 0 && (e->state() & kVolFullUse) != 0;
}

// Whether the volume is another volume's mirror.
bool ServesAsMirror(const VolEntry& e) { return VolumeForMirrorVolume(static_cast<uint16_t>(e.volRef())) != 0; }

}  // namespace

int16_t GetDefaultVolume(unsigned char* name) {
  int16_t n = ServerSysProfile().I16(SysProfile::kUserDataVolume);
  // The fallback is not written to the profile: once the chosen volume is mounted and in full use
  // again, it is the default again.
  if (!MountedFullUse(n)) n = HomeVolume();
  if (name != nullptr) GetVolTableName(n, name);
  return n;
}

KLErr SetDefaultVolume(int16_t volume, bool testOnly) {
  if (!MountedFullUse(volume)) return -1;
  if (!testOnly) ServerSysProfile().SetI16(SysProfile::kUserDataVolume, volume);
  return 0;
}

size_t ListVolumes(uint8_t* out, size_t size, int16_t include, uint32_t options) {
  if (size < 2) return 0;
  size_t used = 2;
  auto add = [&](const char* text) {
    const size_t n = std::strlen(text);
    // An entry goes in whole or not at all, so the list does not end in half an item.
    if (used + n > size) return false;
    std::memcpy(out + used, text, n);
    used += n;
    return true;
  };
  const int16_t home = HomeVolume();
  for (int16_t n = 1; n <= ServerVoltab().count(); ++n) {
    const VolEntry& e = ServerVoltab().entries[static_cast<size_t>(n - 1)];
    if (!e.named() || (e.state() & kVolMounted) == 0) continue;
    char name[kListNameMax + 1];
    const bool readable = GetVolName(n, name, kListNameMax) == 0;
    // The included volume skips the option tests below, but it must still be named and mounted.
    if (n != include) {
      const bool mirror = (options & kListMirrors) != 0 && ServesAsMirror(e);
      if ((options & kListFullUse) != 0) {
        // The limited-use option widens the full-use test and has no effect without it.
        const uint16_t use = (options & kListLimitedUse) != 0 ? (kVolFullUse | kVolLimitedUse) : kVolFullUse;
        if ((e.state() & use) == 0) continue;
      }
      if ((options & kListNoHome) != 0 && n == home) continue;
      if ((options & kListNoReadOnly) != 0 && (e.state() & kVolReadOnly) != 0 && !mirror) continue;
      if (!readable && (options & kListUnreadable) == 0 && !mirror) continue;
    }
    char item[kListNameMax + 16];
    std::snprintf(item, sizeof item, "%s=%d;", name, (options & kListVolRefs) != 0 ? e.volRef() : n);
    if (!add(item)) break;
  }
  if ((options & kListNoneEntry) != 0) (void)add(" -=0;");
  const size_t text = used - 2;
  // The count leaves out the last semicolon: "A=1;" is 4 bytes of text and is stored as 3, low
  // byte first. The two count bytes and the closing zero are not part of it.
  const uint16_t count = static_cast<uint16_t>(text == 0 ? 0 : text - 1);
  out[0] = static_cast<uint8_t>(count);
  out[1] = static_cast<uint8_t>(count >> 8);
  if (used < size) out[used] = 0;
  return used;
}

void WarnUnmountedVolumes() {
  for (const VolEntry& e : ServerVoltab().entries) {
    if (!e.named() || (e.state() & (kVolMounted | kVolNew)) != 0) continue;
    unsigned char name[32];
    e.GetPStr(VolEntry::kName, VolEntry::kNameField, name);
    LogErrorF("Warning: Volume '%#s' is not mounted.", name, 0);
  }
}

KLErr SetVolumeMode(int16_t volume, int32_t mode) {
  if (!IsValidVolNumber(volume)) return 0;
  VolEntry& e = ServerVoltab().entries[static_cast<size_t>(volume - 1)];
  const bool home = volume == HomeVolume();
  if (home && mode != 10) return kSrvErrAccessDenied;
  if (mode < 5 && ServesAsMirror(e)) return kSrvErrAccessDenied;
  if (mode >= 5) {
    // The home volume's FID file lies in its post-office folder already.
    if (!home) KL_TRY(FIDSetVolumeFileHome(static_cast<uint16_t>(e.volRef()), mode >= 10 ? 1 : 0));
    e.SetKeepBits(kVolListed, true);
  }
  // Mode 10 sets this bit too, so a volume in full use also carries the limited-use bit. Code that
  // tells the two apart must test full use first.
  e.SetStateBits(kVolLimitedUse, mode > 4);
  if (mode >= 10) {
    ObjSpec conf{};
    // The folders are made just when the volume's conference folder cannot be found, so setting
    // the mode again does not set them up twice.
    if (GetVolConfSpec(volume, &conf) != 0) {
      const int32_t made = SetUpVolumeFolders(e.volRef());
      if (made != 0) return made;
    }
  }
  // Set last: if making the folders fails, the return above keeps the volume from being newly
  // marked for full use without them.
  e.SetStateBits(kVolFullUse, mode > 9);
  return kNoErr;
}

KLErr FolderItemCount(int16_t volume, int32_t dirId, uint32_t* count) {
  *count = 0;
  ServerFilePtr f;
  if (NewServerFile(&f) != 0) return kSrvErrNoMemory;
  // Numbers from 1 up are looked up in the volume table; zero and below are passed on as
  // file-layer references.
  const int16_t ref = volume >= 1 ? GetVolRef(volume) : volume;
  KL_TRY(f->IByFID(static_cast<uint16_t>(ref), static_cast<uint32_t>(dirId), nullptr));
  uint32_t counts[2] = {0, 0};
  KL_TRY(f->CountFolderItems(0, counts));
  *count = counts[0] + counts[1];
  return kNoErr;
}

uint16_t IconForFile(KLOSType type, KLOSType creator, uint16_t* objType, const unsigned char* name) {
  const TypeMapEntry* found = nullptr;
  if (name != nullptr) {
    // With a name, type and creator are ignored, even when the extension is unknown.
    found = FindByName(name);
  } else {
    for (const TypeMapEntry& e : kTypeMap) {
      if ((e.type == kAny || e.type == type) && (e.creator == kAny || e.creator == creator)) {
        found = &e;
        break;
      }
    }
  }
  // Reached by a failed name search; the search by type ends at the map's catch-all row at the
  // latest.
  if (found == nullptr) {
    *objType = kObjFile;
    return kDefaultIcon;
  }
  *objType = found->objType;
  return found->icon;
}

bool FileTypeFromName(const unsigned char* name, KLOSType* type, KLOSType* creator) {
  *type = 0;
  *creator = 0;
  const TypeMapEntry* e = FindByName(name);
  if (e == nullptr) return false;
  *type = e->type;
  *creator = e->creator;
  return true;
}

uint32_t UserBucketLimit(uint32_t users) {
  if (users < kSmallPostOffice) return kSmallBucket;
  // The root is cut to a whole number: 5000 users give 70 and 10000 give 100. At 4901 it is still
  // 70, so the limit does not jump where the formula takes over.
  return static_cast<uint32_t>(std::sqrt(static_cast<double>(users)));
}
