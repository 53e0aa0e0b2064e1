#include "server/gateway/syncconf.h"

#include <cstring>

#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "server/directory/crrecord.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"

namespace {

constexpr int32_t kSyncNameList = 1200;
SyncConference gConferences[3];

KLErr FolderId(int32_t kind, ObjectId* out) {
  if (!gConferences[kind].known) return kSrvErrNotFound;
  *out = gConferences[kind].id;
  return 0;
}

}  // namespace

const SyncConference& SyncConferenceOf(int32_t kind) {
  static const SyncConference none;
  return kind >= 0 && kind < 3 ? gConferences[kind] : none;
}

void SetSyncConference(int32_t kind, int16_t volume, int32_t dirId) {
  if (kind < 0 || kind >= 3) return;
  SyncConference& c = gConferences[kind];
  c = SyncConference{};
  c.known = true;
  c.id.volume = volume;
  c.id.dirId = dirId;
  KLPStrSet(c.id.name, "ENInfo");
  c.id.type = kObjConference;
}

void SyncConferenceName(int32_t kind, unsigned char* out) {
  out[0] = 0;
  if (KLGetIndString(out, kSyncNameList, kind + 1) == 0) out[0] = 0;
}

bool DirSyncFolderCR(const unsigned char* name, CR* out) {
  const SyncConference& c = gConferences[kSyncDirConference];
  if (!c.known || name == nullptr || name[0] == 0) return false;
  unsigned char own[256];
  SyncConferenceName(kSyncDirConference, own);
  if (own[0] == 0 || KLCompareStrings(own, name) != 0) return false;
  *out = CR{};
  out->setNameType(kNTConference);
  out->setLastName(own);
  out->setVolume(c.id.volume);
  out->setDirId(static_cast<uint32_t>(c.id.dirId));
  return true;
}

int32_t MultiSiteNameLookup(const unsigned char* text, uint32_t, int32_t* count, CR* out) {
  *count = DirSyncFolderCR(text, out) ? 1 : 0;
  return 0;
}

KLErr DirSyncFolderId(ObjectId* out) { return FolderId(kSyncDirConference, out); }
KLErr SiteSyncFolderId(ObjectId* out) { return FolderId(kSyncSiteConference, out); }
KLErr RegistryFolderId(ObjectId* out) { return FolderId(kSyncRegistry, out); }

void ResetSyncConferences() {
  for (SyncConference& c : gConferences) c = SyncConference{};
}
