// Well-known objects of a user's desktop: folders the client names by a kind number instead
// of a place ("Offline Conferences", "Address Book", "Home Page Folder", "Calendar", ...).
// Each such folder carries its kind as its item's container word (threadUid) and is found in
// the desktop by it; a missing one may be created with its name and icon.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objectid.h"

struct OCB;
struct Session;

// Kinds of well-known desktop items.
inline constexpr int16_t kUserItemMailbox = 1;
inline constexpr int16_t kUserItemOffline = 2;
inline constexpr int16_t kUserItemAddressBook = 7;
inline constexpr int16_t kUserItemHomePage = 15;
inline constexpr int16_t kUserItemBookmarks = 16;
inline constexpr int16_t kUserItemVoiceGreetings = 20;
inline constexpr int16_t kUserItemCalendar = 21;
inline constexpr int16_t kUserItemMemos = 26;

// Whether a desktop item is the user's address book: a Folder whose container word is 7 or
// whose name is "Address Book" (ignoring case).
class ItemRec;
bool IsAddressBookItem(const ItemRec& item);

// What FindUserItem found.
struct UserItem {
  ObjectId id{};             // the item's location and type
  OCB* container = nullptr;  // the container it lies in
  bool ownsContainer = false;  // the container was opened here: the caller closes it
  int32_t index = -1;
};

// Finds the well-known item of `kind` in the desktop `desktop` (null: the session's own,
// the session's open block on it when there is one), creating it when missing and `create`
// is set (the new item is sent to the client when the desktop is open in the session).
// The server objects 3 (directory-sync), 4 (site-sync) and 14 (resource registry) are the
// multi-site conferences, found through the lookup their owner installs (*out names the
// conference, no container).
// Kinds 12 and 13 are the setup's internet and voice folders themselves ("ENInfo"), 17 and 18
// items of the internet folder and 19 of the voice folder, found by their kind there (never
// created), for extended sessions and gateway client kinds only.
// 0 and *out; 1017 for kinds without a desktop item here (5, 6, 8-11, 22-25, above 26, the
// server objects while no lookup is installed); 1030 for the internet and voice folders
// outside an extended or gateway session and for a calendar without privilege word 2 bit
// 0x1000; 1081 when missing (those folders too, when the setup has none) and not created;
// the open, scan and create codes. On failure nothing stays open.
KLErr FindUserItem(Session* session, const ObjectId* desktop, int16_t kind, bool create, UserItem* out);
// Makes the "Calendar" item of the desktop `desktop` (a user's "ENInfo"), as the user's own
// first open of a calendar makes it, for a user who is not the one logged in (mail that
// reaches a user without a calendar): the desktop is opened here and closed again. A desktop
// that has one keeps it. A new item is announced to every session showing the desktop but
// `told` (null: every one). 0 with the item and its index; the open's, scan's and create's codes.
KLErr MakeDesktopCalendar(const ObjectId& desktop, ItemRec* item, int32_t* index, const Session* told = nullptr);
// The desktop ("ENInfo") of the user whose home folder is (volume, dirId).
ObjectId UserDesktopId(int16_t volume, int32_t dirId);
// Puts the "Calendar" item back on the desktop `desktop` of the user `userId` whose profile
// names the calendar folder (volume, dirId) but whose desktop lists none: a calendar made as a
// bare folder (in the mailbox's folder) by an invitation to a user who had never opened one.
// The item names that folder, so its events stay where they are. A desktop that lists a
// Calendar keeps it and nothing is done (*index -1); else the item added and its index. The
// item added is announced to every session showing the desktop but `told` (null: every one),
// which the caller tells itself. 0; the open's, scan's and add's codes.
KLErr PutCalendarOnDesktop(const ObjectId& desktop, int16_t volume, uint32_t dirId, uint32_t userId, ItemRec* added,
                           int32_t* index, const Session* told = nullptr);

// The multi-site layer's lookup of server objects 3, 4 and 14: 0 with the conference's id,
// 1081 while it is not known. Null: none.
using ServerObjectLookup = KLErr (*)(int16_t kind, ObjectId* out);
void SetServerObjectLookup(ServerObjectLookup lookup);
// The administration setup's internet folder (voice false) or voice folder (true): true with
// its id (the folder's own object), false while the setup has none. Installed by deskserver's
// start with the setup reload; null: none.
using ConfigFolderLookup = bool (*)(bool voice, ObjectId* out);
void SetConfigFolderLookup(ConfigFolderLookup lookup);

// The session's own open block on the container `id`, else one opened here (read and
// write, else read-only) with the session's rights on it (*owns set: the caller lets go of
// it with CloseFoundContainer). 0 and *out; the open's and the rights' codes.
KLErr OpenContainerFor(Session* session, const ObjectId& id, OCB** out, bool* owns);

// The block of the session's current object (the one the client last looked at, request 18,
// or the last one opened); null when it is no longer open.
OCB* CurrentOCB(Session* session);

// Makes the session's current object the parent of `block` when it is a container other than
// `block` itself: a previous parent is let go of, and the block takes the container's name.
// The search form opened from a folder window searches that folder this way. Nothing changes
// when the current object is no container.
void AdoptCurrentParent(Session* session, OCB* block);

// Lets go of a container FindUserItem (or an open query) opened; clears *container.
void CloseFoundContainer(OCB** container, bool* owns);

// The desktop ("ENInfo", type Folder for mailbox name kinds, Conference otherwise) of the
// user with this user id: 0; 1003 no such user; 1014 an entry without a folder; 1030 a
// hidden entry (flag 0x0800).
KLErr UserDesktopByName(const unsigned char* userId, ObjectId* out);
// The same, also giving the user's directory entry (*entry is filled whenever one was found).
class CR;
KLErr UserDesktopEntry(const unsigned char* userId, ObjectId* out, CR* entry);

// Opens (or makes) the administrator's desktop ("ENInfo", type DeskTop) read-write: 0 with
// *out and the administrator's directory id in *dirId; 1003 unless exactly one directory entry
// has the administrator's user id; the directory's and the open's codes (*out null).
KLErr OpenUserENInfo(OCB** out, uint32_t* dirId);

// Sources of request 52.
inline constexpr int16_t kPersonSelf = 3;
inline constexpr int16_t kPersonByName = 0;
// Objects of request 52 beyond the résumé and the settings form.
inline constexpr int16_t kPersonCalendar = 9;
inline constexpr int16_t kPersonVoiceGreetings = 10;

// The object of request 52 (`length` bytes, host order) for the session: which object 0, 3,
// 4 the person's "Resume" (privilege word 1 bit 0x0004), 2 the person's "UserPref" form
// (client kind 11 only), 9 the person's calendar (the one the person's profile names; 1097
// for none), 10 the person's "Voice Greetings" folder (client kind 11 only; 1081 when there
// is none). The person: source 3 the session's user; 0 the one entry whose name
// is the text; negative the entry with that user id; else item `index` of the open container
// with that client object number, which must be a conference (a user's mail folder) and not
// the session user's own. 0 and *out; 1017 another object; 1030 without the right; 1003 no
// such person (or more than one by name); 1005 no such open container; 1014 an item that is
// no conference, or a container of another type; 1043 the session user's own folder through
// a container; 1020 an index past the container's items; the directory's and read's codes.
// A person who is a special directory entry (a privilege, conference or calendar group, name
// kinds 11, 16 and 19) opens the group's form in the privilege-group folder instead, with
// *special set (1030 without the kind's privilege, 1081 when the form is missing).
KLErr OpenPersonInfo(Session* session, const uint8_t* request, int32_t length, ObjectId* out,
                     bool* special = nullptr);
// The rights on a special entry's form: an administrator's as computed, others 0x15F00;
// with the permission view right (0x8000) always.
uint32_t SpecialEntryRights(const Session* session, uint32_t rights);
// The rights on a person's object opened by request 52: it may be read; it stays writable
// only for its own user with privilege word 1 bit 0x4000, or for an administrator.
uint32_t PersonInfoRights(const Session* session, bool own, uint32_t rights);
