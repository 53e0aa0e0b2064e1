// Walking the item records of an open container: reading item n, stepping to the next item
// that meets a set of options (ScanItemList), and the search filter a client attaches to a
// container so that its listing sends only the items the filter accepts.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objectid.h"

struct OCB;
struct Session;
class ItemRec;
struct UserProfileRef;

// Scan options.
inline constexpr uint32_t kScanHasFile = 0x0001;
inline constexpr uint32_t kScanBilledUpTo = 0x0002;
inline constexpr uint32_t kScanNextUnread = 0x0004;
inline constexpr uint32_t kScanNoConfUnread = 0x0040;
inline constexpr uint32_t kScanName = 0x0008;
inline constexpr uint32_t kScanThread = 0x0010;
inline constexpr uint32_t kScanLocation = 0x0020;
inline constexpr uint32_t kScanLinksOnly = 0x0080;
inline constexpr uint32_t kScanSkipVariant = 0x0100;
inline constexpr uint32_t kScanSizeLimit = 0x0400;
inline constexpr uint32_t kScanContainerId = 0x0200;
inline constexpr uint32_t kScanUid = 0x0800;
inline constexpr uint32_t kScanNoData = 0x1000;
inline constexpr uint32_t kScanData = 0x2000;
inline constexpr uint32_t kScanMarked = 0x4000;
inline constexpr uint32_t kScanUndeletable = 0x8000;
inline constexpr uint32_t kScanOrigin = 0x10000;
inline constexpr uint32_t kScanFiles = 0x20000;
inline constexpr uint32_t kScanFilter = 0x40000;

// Item n of an open container (slot size 184 + itemExtra at itemStart; an external folder's
// from its host listing, MacFolderItem). Records of an
// unknown type, and desktop records without a location, read as purged. 0; 1005 for a
// position outside the container; 1007 for a header whose records do not fit; the read's code.
KLErr ReadItemAt(OCB* container, int32_t n, ItemRec* out);

// Item records of one container read a run at a time, for walks that visit them in order:
// one file read serves up to kRun records. Get answers as ReadItemAt.
class ItemRun {
 public:
  static constexpr int32_t kRun = 16;
  KLErr Get(OCB* container, int32_t n, bool forward, ItemRec* out);

 private:
  int32_t first_ = 0;
  int32_t count_ = 0;
  uint32_t stride_ = 0;
  uint8_t bytes_[kRun * 512];
};

// What a gateway peer's next-unread step passes over: a hook the gateway layer installs (the
// sync documents a peer itself started or sent here are not offered back to it). None: every
// unread item is offered.
using PeerItemFilter = bool (*)(const Session* session, OCB* container, const ItemRec& item);
void SetPeerItemFilter(PeerItemFilter filter);

// From *position forward (or backward) to the first item meeting `options` (compared with
// `tmpl` where an option names a template field). *position is the match's index, or -1
// when none (also for a start outside the container). 0 or the first read error.
KLErr ScanItemList(Session* session, OCB* container, bool forward, int32_t* position, const ItemRec* tmpl,
                     uint32_t options, ItemRec* found);

// The item of that name (compared as a name scan compares) in the folder `folderId`, opened
// for reading and closed again: 0 with its object id; 1081 when no item has the name; the
// open's or the scan's code.
KLErr FindNamedItemIn(const ObjectId& folderId, const unsigned char* name, ObjectId* out);

// Attaches a filter of tagged fields (`length` bytes as received) to a container. Every
// field header, value type and string length is checked against the bytes received; a
// string value is case-folded and made zero-terminated inside its own value. 0; 1019 when
// a filter is attached already (the old one stays); 1007 for a filter whose fields run past
// its end (none attached); 1002 / 1092 when memory is short.
KLErr SetSearchFilter(OCB* container, const uint8_t* data, uint32_t length);
// Whether the container has a filter attached.
bool HasSearchFilter(const OCB* container);
// Applies the container's filter to an item: true when it matches (or no filter is attached).
bool SearchFilter(Session* session, OCB* container, const ItemRec& item);

// Whether the user may undelete the item: deleted by a user (flags2 0x0040 or 0x0002), not
// purged, and CheckItemDeleteRights allows it.
bool CanUndeleteItem(const OCB* container, const ItemRec& item, uint32_t userId);
// 0 when the user may delete the item; 1030 for a locked item or missing rights.
KLErr CheckItemDeleteRights(const OCB* container, const ItemRec& item, uint32_t userId);

// The status a listing sends with an item: the kind byte (24 for the session user's own mail
// folder) and the status word (0x0080 unread, 0x0004 the user may not delete it).
struct ItemStatus {
  uint8_t kind = 0;
  uint16_t status = 0;
};
inline constexpr uint16_t kStatusUnread = 0x0080;
inline constexpr uint16_t kStatusNoDelete = 0x0004;
// Computes the status of an item of the container into *status (its status word is kept
// where nothing here decides a bit): the unread state of conferences and of the items of a
// conference, the delete right. In a desktop the unread bit of each conference enters the
// container's unread checksum. 1 when the item of a conference counts as read, else 0.
int32_t ItemListFlags(Session* session, OCB* container, const ItemRec& item, ItemStatus* status);

// Before a read mark of item `itemId` raises the conference's base in the user's unread flags:
// the conference's items above the old base (unread, but perhaps never listed, so without a
// bit) get their bits, so the raised base does not hide them as read. Nothing when the base is
// at or above itemId.
void KeepUnreadBelowMark(UserProfileRef* profile, OCB* conference, uint32_t itemId);

// The last item id the user's profile keeps for its mailbox or its calendar when the folder
// is one of them; -1 for any other folder (and without a profile).
int64_t GetProfileFolderValue(Session* session, int16_t volume, uint32_t dirId);

// Counts the items a listing of the container sends from *position on in its direction, by
// the list options of its open (second flag word: 0x0001 items without data, 0x0002 marked
// ones, 0x0010 items with data, 0x0004 undeletable ones) and its filter: the next one is
// found, *count grows by the distance to it plus one and *position moves there. A scan that
// finds none leaves both. 0 or the read's error.
KLErr CountListStep(Session* session, OCB* container, int32_t* position, int32_t* count);

// Opens the container (read and write), scans it forward from 0 and copies the first item
// meeting `options` and its index. With `keep` the open container is handed to the caller
// (who closes it), else closed. 0; 1081 when no item matches (nothing kept); the open's or
// the scan's error.
KLErr FindItemInContainer(Session* session, const ObjectId& container, const ItemRec* tmpl, uint32_t options,
                            ItemRec* out, int32_t* index, OCB** keep);
// Whether the container lists the object (scan option 0x0020 on its location); *out the item
// when found. 0 or the open's or the scan's error (1081 is not an error here).
KLErr FindObjectItem(Session* session, const ObjectId& container, const ObjSpec& object, ItemRec* out,
                       bool* found);
// The low 16 bits of threadUid for items of a container type, else 0.
uint16_t ItemDirWord(const ItemRec& item);
// The subtype byte of an item's list record: the high byte of its type word, or, for a
// calendar (a container whose container word is 21, 22 or 23), that word, by which the
// client shows the calendar's grid when the item is opened.
uint8_t ItemListSubtype(const ItemRec& item);
