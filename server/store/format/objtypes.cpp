/*
 * Answers questions about object types from tables indexed by type number, and packs kilobyte
 * sizes into 16 bits. The names are constant, but the flags are read from gTypeFlags, which holds
 * zeros until InitTypeFlags fills it and again after ResetTypeFlags; in that state ItemHasFile is
 * false for every type.
 */
#include "server/store/format/objtypes.h"

#include <cstring>

#include "runtime/klstrlist.h"

namespace {

// Positions follow the ObjType numbers. Entry 6 (File) is 0xA1: tfForkFile, tfDiskBilled and
// tfHasFile.
constexpr uint32_t kTypeFlagValues[kObjTypeCount] = {
    0x0A, 0x0A, 0x0A, 0x65, 0x65, 0x21, 0xA1, 0,    0,    0,    0x0A, 0,    0x75,
    0,    0x08, 0,    0,    0x34, 0,    0x1A, 0x74, 0,    0x25, 0,    0,    0,
    0,    0,    0,    0x20, 0,    0x74, 0x34, 0x25, 0x25, 0xA1, 0,
};

uint32_t gTypeFlags[kObjTypeCount];

constexpr const char* kShortNames[kObjTypeCount] = {
    "DeskTop", "Conference", "Folder", "ConfItem", "Message", "Text",     "File",     "DL",      "Pr",
    "UL",      "MacFolder",  "ACL",    "Form",     "Hist",    "Chat",     "CI",       "SysInfo", "FormDoc",
    "BL",      "Hit",        "MF",     "User",     "Document", "WF",      "MailBox",  "PGF",     "GWF",
    "MLF",     "DTF",        "Archive", "ModF",    "PermS",   "TempS",    "DirSync",  "SiteSync", "QVF",
    "RA",
};

constexpr uint32_t kDumpNameCount = 24;
constexpr const char* kDumpNames[kDumpNameCount] = {
    "DeskTop", "Conf", "Folder", "ConfItem", "Message", "Text",   "File",    "DirList",
    "P",       "UL",   "EF",     "ACL",      "Form",    "History", "Chat",   "Invite",
    "SysInfo", "FormDoc", "BL",  "Search",   "MemForm", "User",   "Document", "WorkForm",
};

constexpr int32_t kDisplayNameList = 1130;

}  // namespace

void ResetTypeFlags() { std::memset(gTypeFlags, 0, sizeof gTypeFlags); }

void InitTypeFlags() { std::memcpy(gTypeFlags, kTypeFlagValues, sizeof gTypeFlags); }

uint32_t TypeFlags(uint32_t type) { return type < kObjTypeCount ? gTypeFlags[type] : 0; }

bool ItemHasFile(uint16_t itemFlags, uint32_t type) {
  // The item's flag picks which type bit counts. A Message (0x65) has a file without the flag but
  // none with it, while a File (0xA1) has one either way.
  const uint32_t bit = (itemFlags & kItemForkFileFlag) ? tfForkFile : tfHasFile;
  return (TypeFlags(type) & bit) != 0;
}

const char* ObjTypeShortName(uint32_t type) { return type < kObjTypeCount ? kShortNames[type] : ""; }

const char* ObjTypeDumpName(uint32_t type) { return type < kDumpNameCount ? kDumpNames[type] : ""; }

int32_t ObjTypeDisplayName(uint32_t type, unsigned char* out) {
  out[0] = 0;
  if (type >= kObjTypeCount) return 0;
  // List items count from 1, so type 0 is item 1.
  return KLGetIndString(out, kDisplayNameList, static_cast<int32_t>(type) + 1);
}

int32_t DecodeSizeLimit(int16_t field) {
  // Widened before the sign change, since 32768 does not fit 16 bits; -39 gives 39936.
  return field >= 0 ? field : -static_cast<int32_t>(field) * 1024;
}

int16_t EncodeSizeK(int32_t kilobytes) {
  if (kilobytes < 0) return 0;
  // 32767 itself already takes the megabyte form: 32767 / 1024 is 31, stored as -31 and decoded as
  // 31744. The division drops up to 1023 K.
  if (kilobytes < 32767) return static_cast<int16_t>(kilobytes);
  const int32_t megabytes = kilobytes / 1024;
  return megabytes >= 32768 ? static_cast<int16_t>(-32768) : static_cast<int16_t>(-megabytes);
}

