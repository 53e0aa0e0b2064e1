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
struct Session;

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
KLErr MultiSiteNameLookup(const unsigned char* text, uint32_t flags, int32_t* count, CR* out);
// The conferences as objects: 0, or 1081 while the conference is not known.
KLErr DirSyncFolderId(ObjectId* out);
KLErr SiteSyncFolderId(ObjectId* out);
KLErr RegistryFolderId(ObjectId* out);
// Server object `kind` (3 directory-sync, 4 site-sync, 14 registry) for the object service.
KLErr SyncServerObject(int16_t kind, ObjectId* out);

// Whether a gateway peer's scan of a sync conference passes over `item` (the object
// service's next-unread step asks): a sync document the peer's own site started, or one that
// came here through that peer's gateway, would only go back where it came from (a site's own
// sync is bounced there as a possible loop, a relayed one stopped as a mail loop). The peer
// is the gateway whose account the session logged in with. False for any other folder.
bool SyncItemWithheldFromPeer(const Session* session, OCB* container, const ItemRec& item);

void ResetSyncConferences();

// ---- The sync items ----

// The setup reload's look at an item of the "Multi-Site Setup" folder: a conference named as
// one of the three is kept (the two sync conferences' items stamped with this site) and
// listed in the conference table; a form document is the multi-site setup.
void OnSetupItem(OCB* folder, int32_t index, const ItemRec& item, bool deleted);

inline constexpr int kSyncItemStamp = 0;  // the item's site becomes this server's
inline constexpr int kSyncItemTouch = 1;  // the item gets a new unique id
// The first sync item (type 33 in the directory-sync conference, 34 in the site-sync one)
// that is neither deleted nor flagged 0x10: stamped or touched, written back only when it
// changed; *uid its unique id. 0; 1081 while the conference is not known or without a sync
// item ("Missing %s sync file"); the store's codes ("Sync item update").
KLErr UpdateSyncItem(int32_t kind, int mode, uint32_t* uid);
// Both sync items touched: every gateway subscribed to them sees a new item.
void TouchSyncItems();

// The admin layer's removal of a subscription link (RemoveBackLink of the object, by client
// id, from the desktop of the mailbox given). Null: an unsubscription removes nothing.
using SyncUnlinkHook = KLErr (*)(const ObjectId& item, uint32_t cid, const ObjectId& desktop);
void SetSyncUnlinkHook(SyncUnlinkHook hook);

// A gateway's mailbox (volume, folder, its account's client id) subscribed to the sync item
// of `kind` (1 directory, 2 site): a link to the item placed there under the conference's
// name when enabled, removed when not; `manual` (enabled) marks the item unread for the
// account so it counts as new. Nothing while the conference is not known. Failures are
// logged ("Subscribe sync", "Manual sync").
void SubscribeGatewaySync(int32_t kind, int16_t volume, uint32_t dirId, uint32_t cid, bool isGateway, bool enabled,
                          bool manual);

// A received directory sync of `siteId` ended (DELALL remote ... +t): the remote-name lists
// that site posted to the directory-sync conference before `before` are deleted (messages
// flagged 0x800; one without a site is the site's when its name is the site's gateway or
// route). "MS: Delete old '%#s' names" at the multi-site trace; failures are logged "MS:
// Delete sync posts".
void DeleteOldSiteNames(uint32_t siteId, uint32_t before);
