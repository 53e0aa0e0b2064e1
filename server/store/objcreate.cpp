/*
 * Names and creates the files and folders behind new objects, and fills in the item record that
 * lists an object in its container. A file name is normally built from the time, a letter for the
 * object's type and a running counter that all creations share; creation tries the name and, if
 * allowed, makes another when it is taken. The item record is built separately, from defaults by
 * type that the caller's name and subject then override.
 */
#include "server/store/objcreate.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "runtime/klfile/klfile.h"
#include "runtime/klstrlist.h"
#include "server/fid/folderfile.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/store/itemrec.h"
#include "server/store/objmem.h"
#include "server/store/objtypes.h"
#include "server/store/openobj.h"
#include "server/store/srverrors.h"

namespace {

constexpr uint32_t kFirstFileCounter = 10000;
// How many names a clash may skip: every counter value of 16 seconds.
constexpr uint32_t kNameAttempts = 256 * 16;

// Only the low byte reaches a file name, so names made within one second start to repeat after 256
// steps of this counter.
uint32_t gFileCounter = kFirstFileCounter;

// The length goes into one byte, so the text may have at most 255 characters, and `out` needs room
// for one byte more than the text.
void SetPStr(unsigned char* out, const char* text) {
  const size_t n = std::strlen(text);
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text, n);
}

bool IsContainerType(uint16_t type) {
  return type == kObjDeskTop || type == kObjConference || type == kObjFolder;
}

// A string by its id as a length-prefixed text of at most `maximum` characters.
void StringById(int32_t id, unsigned char* out, int32_t maximum) {
  out[0] = 0;
  // The id packs a list number and a place in that list, 16 strings to a list: 2729 is list 170
  // (2729 / 16), string 10 (remainder 9, counted from 1).
  if (KLGetIndStringMax(out, id / 16, id % 16 + 1, maximum) == 0) out[0] = 0;
}

}  // namespace

char ObjFileLetter(uint16_t type) {
  switch (type) {
    case kObjConfItem:
    case kObjMessage: return 'M';
    case kObjText: return 'T';
    case kObjFile: return 'U';
    case kObjForm:
    case kObjFormDoc:
    case kObjDocument:
    case kObjPermS:
    case kObjTempS: return 'F';
    case kObjChat: return 'H';
    case kObjQVF: return 'D';
    default: return 'O';
  }
}

uint32_t ObjFileCounter() { return gFileCounter; }
void ResetObjFileCounterForTest() { gFileCounter = kFirstFileCounter; }

// With time 0x5F000000, letter M and counter 10000 (0x2710) the name is "5F000000.M10", since the
// mask keeps only 0x10.
void FormatObjFileName(uint32_t time, char letter, uint32_t counter, unsigned char* out) {
  char text[32];
  std::snprintf(text, sizeof text, "%lX.%c%02lX", static_cast<unsigned long>(time), letter,
                static_cast<unsigned long>(counter & 0xFF));
  SetPStr(out, text);
}

KLErr MakeObjFileName(uint16_t type, int16_t formId, unsigned char* out) {
  out[0] = 0;
  // Success with an empty name: containers and mailboxes get no file name here, and
  // CreateObjFile's folder branch makes up its own.
  if (IsContainerType(type) || type == kObjMailBox) return kNoErr;
  // These three forms take the next serial number in decimal as their name, and the shared file
  // counter doesn't move.
  if ((TypeFlags(type) & tfDiskBilled) != 0 && (formId == 105 || formId == 106 || formId == 118)) {
    uint32_t number = 0;
    KL_TRY(GetNextSerial(&number));
    char text[16];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(number));
    SetPStr(out, text);
    return kNoErr;
  }
  FormatObjFileName(KLTaskGetDateTime(nullptr), ObjFileLetter(type), gFileCounter++, out);
  return kNoErr;
}

KLErr CreateObjFile(bool folder, ObjectId* id, bool regenerate) {
  std::unique_ptr<CFolderFile, KLObjectDeleter> file(NewFolderFile());
  if (!file) return kSrvErrNoMemory;
  if (gStoreDebug.storeTrace) {
    LogPrintf("Create (%d,%ld,%#s)\n", id->volume, static_cast<long>(id->dirId), id->name);
  }
  if (folder) {
    KL_TRY(file->IByFID(static_cast<uint16_t>(id->volume), static_cast<uint32_t>(id->dirId), nullptr));
    unsigned char made[32] = {};
    KL_TRY(file->CreateUnique(1, made));
    KL_TRY(file->EnterSubfolderP(made));
    uint32_t fid = 0;
    KL_TRY(file->GetFID(nullptr, &fid, nullptr));
    // The caller's directory id named the parent on entry; from here it names the new folder
    // itself.
    id->dirId = static_cast<int32_t>(fid);
    ++gStoreFileCounts.created;
    return kNoErr;
  }
  // A generated name taken already (more than 256 creations in one second, or a file left
  // from before) is made again with the next counter; after a second's 256 names, with the
  // next second's time.
  const uint32_t start = KLTaskGetDateTime(nullptr);
  for (uint32_t attempt = 0;; ++attempt) {
    // The file is set up anew on every pass because a clash changes id->name.
    KL_TRY(file->IByFID(static_cast<uint16_t>(id->volume), static_cast<uint32_t>(id->dirId), id->name));
    const KLErr rc = file->Create();
    if (rc.ok()) {
      ++gStoreFileCounts.created;
      return kNoErr;
    }
    // Only a taken name is worth another try. Any other error, or a clash when the caller wants
    // its own name kept, goes back at once.
    if (rc.code() != kKLErrFileExists || !regenerate || attempt + 1 >= kNameAttempts) return rc;
    // Attempts 0 to 255 use the start time, 256 to 511 the next second, and so on; the counter's
    // low byte runs through all 256 values within each. The new name lands in id->name, so the
    // caller learns which file was really made.
    FormatObjFileName(start + attempt / 256, ObjFileLetter(id->type), gFileCounter++, id->name);
  }
}

KLErr MakeItemRec(const NewItemParams& p, ItemRec* out) {
  *out = ItemRec{};
  const uint32_t now = p.now != 0 ? p.now : KLTaskGetDateTime(nullptr);
  out->SetU16(ItemRec::kType, p.type);
  out->SetU32(ItemRec::kCreated, now);
  out->SetU32(ItemRec::kModified, now);
  out->SetI16(ItemRec::kSizeK, 1);
  out->SetU32(ItemRec::kOwnerId, p.ownerId);
  unsigned char text[256] = {};
  // The default name is the type's own string in list 1100, counted from 1; the record starts with
  // an empty name if there is none.
  if (KLGetIndStringMax(text, 1100, p.type + 1, kObjNameMax) == 0) text[0] = 0;
  out->SetPStr(ItemRec::kName, ItemRec::kNameField, text);

  int16_t icon = 0;
  uint16_t flags = 0;
  uint32_t expiry = 0;
  size_t nameMax = kObjNameMax;
  const bool named = p.name != nullptr && p.name[0] != 0;
  switch (p.type) {
    case kObjConference:
      icon = -8;
      out->SetU32(ItemRec::kThreadUid, static_cast<uint32_t>(p.formId));
      break;
    case kObjFolder: {
      icon = 26093;
      out->SetU32(ItemRec::kThreadUid, static_cast<uint32_t>(p.formId));
      struct Special {
        int16_t formId;
        int32_t nameId;
        int16_t icon;
      };
      for (const Special& s : {Special{2, 2729, 23016}, Special{7, 2725, 23014}, Special{16, 2740, 24079}}) {
        // The special name and icon apply only when the caller gave no name; a named folder with
        // form id 2, 7 or 16 keeps the general icon.
        if (s.formId != p.formId || named) continue;
        StringById(s.nameId, text, kObjNameMax);
        out->SetPStr(ItemRec::kName, ItemRec::kNameField, text);
        icon = s.icon;
      }
      break;
    }
    case kObjConfItem:
      icon = 9471;
      expiry = 1;
      break;
    case kObjMessage:
      flags = kItemOutgoing;
      icon = 23032;
      expiry = 1;
      break;
    case kObjText:
    case kObjDocument: icon = 17044; break;
    case kObjFile:
    case kObjQVF: {
      unsigned char uploaded[256] = {};
      // File-like items start with a subject as well, which stays unless the caller passes one
      // that isn't empty.
      if (KLGetIndStringMax(uploaded, 1100, kObjFile + 1, 41) == 0) SetPStr(uploaded, "Uploaded File");
      out->SetPStr(ItemRec::kSubject, ItemRec::kSubjectField, uploaded);
      nameMax = 23;
      icon = 17044;
      flags = kItemNotNextUnread | kItemFileLike;
      break;
    }
    case kObjForm:
      flags = kItemOutgoing;
      icon = 7014;
      expiry = 1;
      break;
    case kObjChat: icon = 150; break;
    case kObjFormDoc:
    case kObjPermS:
    case kObjTempS:
      icon = 7014;
      out->SetU32(ItemRec::kThreadUid, static_cast<uint32_t>(p.formId));
      nameMax = 23;
      break;
    case kObjMacFolder:
    case kObjSysInfo:
    case kObjDirSync:
    case kObjSiteSync: break;
    // By now *out already holds the common fields, so a caller must not use the record after this
    // error.
    default: return kSrvErrUnknownObjType;
  }
  out->SetI16(ItemRec::kIconId, icon);
  out->SetU16(ItemRec::kFlags, flags);
  out->SetU32(ItemRec::kExpiry, expiry);
  if (named) {
    unsigned char cut[32] = {};
    // A 40-character name for an uploaded file is cut to 23. The buffer holds 31 characters after
    // its length byte, so nameMax must never be larger than that.
    cut[0] = static_cast<unsigned char>(std::min<size_t>(p.name[0], nameMax));
    std::memcpy(cut + 1, p.name + 1, cut[0]);
    out->SetPStr(ItemRec::kName, ItemRec::kNameField, cut);
  }
  if (p.subject != nullptr && p.subject[0] != 0) out->SetPStr(ItemRec::kSubject, ItemRec::kSubjectField, p.subject);
  return kNoErr;
}
