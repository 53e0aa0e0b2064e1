// The setup conferences of multi-site synchronisation, found in the "Multi-Site Setup" folder
// at the setup reload: the directory-sync conference ("_QV_DirSync"), the site-sync
// conference ("_QV_SiteSync") and the resource registry ("QV Resource Registry"), each with
// the unique id of its sync item (a DirSync or SiteSync document). A gateway's mailbox holds
// a link to the sync item; when the item gets a new unique id the gateway sees a new item and
// its next run carries the document to the peer.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objectid.h"

class CR;
struct OCB;
class ItemRec;

enum SyncConferenceKind : int32_t { kSyncDirConference = 0, kSyncSiteConference = 1, kSyncRegistry = 2 };

struct SyncConference {
  bool known = false;
  ObjectId id{};      // its volume and folder, name "ENInfo", type 1
  uint32_t itemUid = 0;  // the unique id of its sync item (0 for the registry)
};
const SyncConference& SyncConferenceOf(int32_t kind);
// Takes a conference as `kind` (the reload, tests).
void SetSyncConference(int32_t kind, int16_t volume, int32_t dirId);

// The name string list 1200 gives the conference of `kind` (length-prefixed, 32 bytes).
void SyncConferenceName(int32_t kind, unsigned char* out);

// Whether `name` is the directory-sync conference's: true with its directory record (a
// conference, its folder) while the conference is known.
bool DirSyncFolderCR(const unsigned char* name, CR* out);
// The name check's multi-site lookup: the directory-sync conference by name. 0.
int32_t MultiSiteNameLookup(const unsigned char* text, uint32_t flags, int32_t* count, CR* out);
// The conferences as objects: 0, or 1081 while the conference is not known.
KLErr DirSyncFolderId(ObjectId* out);
KLErr SiteSyncFolderId(ObjectId* out);
KLErr RegistryFolderId(ObjectId* out);

void ResetSyncConferences();
