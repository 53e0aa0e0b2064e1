#include "server/mail/userunread.h"

#include <cstring>

#include "server/directory/odfind.h"
#include "server/log/srvlog.h"
#include "server/service/listings.h"
#include "server/service/namecheck.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objformat.h"
#include "server/store/objects/openobj.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/trash/conftable.h"
#include "server/store/format/srverrors.h"
#include "server/store/profiles/userprofile.h"

KLErr UpdateUserUnread(int mode, int16_t volume, uint32_t dirId, int16_t folderVolume, uint32_t folderDirId,
                         int32_t slot) {
  UserProfileRef* ref = nullptr;
  int32_t e = GetUserProfile(volume, dirId, &ref);
  if (e != 0) return e;
  switch (mode) {
    case kUnreadResetToProfile: {
      // The profile's last id of its home folder, else the conference table's newest item.
      const int64_t value = GetProfileFolderValue(ref, folderVolume, folderDirId);
      const uint32_t base = value >= 0 ? static_cast<uint32_t>(value)
                                       : GetConfHighestID(folderVolume, static_cast<int32_t>(folderDirId));
      e = ResetFolderUnread(ref, folderVolume, folderDirId, base);
      break;
    }
    case kUnreadSetBit: e = MarkUnread(ref, folderVolume, folderDirId, slot); break;
    case kUnreadResetToZero: e = ResetFolderUnread(ref, folderVolume, folderDirId, 0); break;
    default: e = kSrvErrNotImplemented; break;
  }
  const int32_t saved = SaveUserProfile(ref);
  (void)ReleaseUserProfile(&ref);
  return e != 0 ? e : saved;
}

KLErr AutoAddress(uint32_t clientId, OCB* message, int part) {
  if (part != 4 && part != 5 && part != 8) return kSrvErrNotImplemented;
  int32_t count = 0;
  CR record;
  const int32_t e = ODFindByCID(clientId, &count, &record);
  if (e != 0) {
    LogError("AutoAddressing", e);
    return 0;
  }
  if (count != 1) {
    LogMessage("AutoAddress: Conference Duplicate/NotFound");
    return 0;
  }
  NameID name;
  NameIDFromCR(record, &name);
  if (part == 8) {
    DocHeader h = OFRDocHeader(*message->ofr);
    std::memcpy(h.bytes() + DocHeader::kAuthor, name.bytes(), kNameIDSize);
    SetOFRDocHeader(*message->ofr, h);
    message->ofr->dataDirty = 1;
    return 0;
  }
  const uint8_t kind = record.nameType();
  const uint16_t into = part == 4 && (kind == kNTLocationCalendar || kind == kNTResourceCalendar) ? 5 : static_cast<uint16_t>(part);
  return PutNameInDocument(message, into, 0, name);
}
