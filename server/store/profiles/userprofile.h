// The user's profile file "ENProf" (server/store/format/profformat.h) and the shared in-memory
// profile with its unread-flag table and lock.
//
// The file is always rewritten whole: the new bytes go to a temporary file in the user's
// folder, which is synced and put in place of the old one, so a crash leaves the old profile
// or the new one. The file is created readable and writable by its owner only, because it
// holds the user's passwords; no password reaches a log line.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/store/format/profformat.h"

// The shared profile of a user: one per user in use, shared by the user's session and any
// delivery in progress. The table is the unread-flag table in its in-memory form (a 252-byte
// head, then the pages).
struct UserProfileRef {
  uint32_t refCount = 1;
  uint32_t state = 0;
  UserProfile profile;
  uint32_t lockCount = 0;
  uint32_t lockOwner = 0;  // id of the task holding the lock; 1 for code outside tasks
  std::vector<uint8_t> unreadTable;
  uint32_t lockStart = 0;  // tick at which the lock was taken
};

// A new reference (count 1, lock free); with `withTable` an empty table (no pages, no folder
// found last).
UserProfileRef NewUserProfileRef(bool withTable);

// Takes the profile's lock: 1 when it is held (taken, or taken again by its owner), 0 when
// another task kept it for [Debug] MaxURTT ticks (default 5400; logged with 1019).
int WaitURTTLock(UserProfileRef* ref);
// Gives one level of the lock back. An unlock by a task that does not hold it is logged with
// 1019 and changes nothing.
void UnlockURTT(UserProfileRef* ref);

// ---- The file's bytes (no I/O; the reader takes any bytes) ----

// Reads a profile from the bytes of a whole profile file: `length` bytes of the record (at
// most 940) and, with `table`, the unread-flag table. A file shorter than `length` gives
// 4107 with nothing changed. A record of 938 bytes or more whose one-time conversion was not
// done gets it (the word at 854 moves to 874). With a table: a length other than 940 gives
// 1019 ("Cannot read unread flag table."); a profile of an older server (hasTable 0) gets an
// empty table ("Converting old user profile"); a page count that the file does not hold
// (negative, or pages past the end) is repaired to the whole pages the file has
// ("Repairing user profile" with 4107, `location` naming the file in the report). 1002 when
// the table cannot be made. On failure *table is left as it was.
KLErr DecodeProfileFile(const uint8_t* bytes, size_t size, size_t length, UserProfile* record,
                          std::vector<uint8_t>* table, const ObjSpec& location);

// The bytes of the profile file after a save of `length` bytes of `record` over `old` (the
// present file, possibly empty). Without a table, a full record whose page count is not 0 is
// written as 938 bytes ("Attempt to save profile without unread flags") so the stored count
// keeps describing the stored pages. With a table, the record's page count is the table's
// (cut to the pages the table holds); a length below 940 keeps the old pages ("Cannot save
// unread flag table."), else the pages follow the record and end the file. A record of 938
// bytes or more is written with profileFlags | 0x000C.
std::vector<uint8_t> EncodeProfileFile(const std::vector<uint8_t>& old, UserProfile* record, size_t length,
                                       std::vector<uint8_t>* table);

// ---- The file ----

// Reads (read set) or writes the profile file of the user's folder (volume, directory id); a
// volume of 1 or more is a post-office number (the volume table gives its reference), below
// that a file-layer reference.
// With `shared`, its lock is taken first (1019 when that fails, nothing read or written), its
// table is read or written along, and its record is `record` or, when record is null, its own.
// Results: 0, 1019 (lock, or a table read with a length other than 940), 1002, or the file
// layer's code (4105 no such folder or file, 4107 a file shorter than the record), 1070 for a
// volume that is not mounted. On a failed write the old file stays whole.
KLErr UserProfileIO(int16_t volume, uint32_t dirId, bool read, UserProfile* record, UserProfileRef* shared,
                      size_t length);

// ---- A new user's profile ----

// A new user's home is not in use until its profile is in place. WriteNewProfile writes the
// profile of `record` (940 bytes, no unread table) whole under the temporary name beside
// "ENProf", synced with its folder; CommitNewProfile then gives it the name "ENProf" in one
// step and syncs the folder. Both: 0, 1070 or the file layer's code (4105 from the commit
// when no new profile is waiting).
KLErr WriteNewProfile(int16_t volume, uint32_t dirId, UserProfile* record);
KLErr CommitNewProfile(int16_t volume, uint32_t dirId);
// What a folder holds of a profile: "ENProf", or a whole new profile waiting under the
// temporary name (at least the 940-byte record).
enum class ProfileState { kNone, kWaiting, kInPlace };
ProfileState UserProfileState(int16_t volume, uint32_t dirId);

// ---- Login times ----

// A user's last login time is not worth a synced write of the whole profile at every login:
// a crash may lose it. NoteProfileLastUse keeps `when` in memory for the profile file of the
// folder (volume, directory id as UserProfileIO takes them); every read through UserProfileIO
// shows it in place of the stored time, and the next save of a record that holds the field
// writes it (unless the record carries a later time) and forgets it. 0, or 1070 / the file
// layer's code when the folder cannot be named (nothing kept).
KLErr NoteProfileLastUse(int16_t volume, uint32_t dirId, uint32_t when);
// The login time kept in memory for the folder's profile, as reads show it; false when none is.
bool KeptProfileLastUse(int16_t volume, uint32_t dirId, uint32_t* when);
// Writes every login time still kept in memory into its profile (a durable save each) and
// forgets them all; for a clean shutdown. 0, or the first failure's code (each failure is
// logged and its time is lost; the other profiles are still written).
KLErr FlushProfileLastUse();

// ---- The unread-flag table ----

// The page index of a folder's entry, the folder found last tried first; -1 when the folder
// has none. With `create` a missing entry is appended (base 0, no bits); -1 when the table
// cannot grow.
int32_t UnreadFindEntry(std::vector<uint8_t>* table, int16_t volume, uint32_t dirId, bool create);
// The unread state of an item in a folder, or (query) whether the folder holds unread items
// up to `highest`. Marking (query false): a folder without an entry gets one and the slot's
// bit, true; an entry whose base is below the item id gets the bit, true; else whether the bit
// is set. Query: without an entry, whether highest is not 0; else whether the base is below
// highest or any bit is set. The codes: 1019 when the lock cannot be had, 1025 when no entry
// can be made, 1007 for a slot outside 0-1791.
KLResult<bool> SetUnreadFlag(UserProfileRef* ref, int16_t volume, uint32_t dirId, uint32_t itemId, int32_t slot,
                             bool query, uint32_t highest);
// Clears the slot's bit; the entry's base rises to the item id when below it. 0, 1019, 1025,
// 1007 as SetUnreadFlag; *wasUnread (may be null) tells whether the item was unread.
KLErr MarkItemRead(UserProfileRef* ref, int16_t volume, uint32_t dirId, uint32_t itemId, int32_t slot,
                     bool* wasUnread);
// The folder's base: the highest item id its unread bits account for; 0 without an entry (or
// when the lock cannot be had).
uint32_t UnreadFolderBase(UserProfileRef* ref, int16_t volume, uint32_t dirId);
// Sets the slot's unread bit. 0; 1081 when the folder has no entry (every item of it then
// reads as unread already); 1019, 1007 as SetUnreadFlag.
KLErr MarkUnread(UserProfileRef* ref, int16_t volume, uint32_t dirId, int32_t slot);
// Clears every unread bit of the folder and sets its base to `base` (callers that want the
// folder's newest item pass the conference table's GetConfHighestID), making the entry when
// the folder has none. 0; 1002 when no entry can be made; 1019 when the lock cannot be had.
KLErr ResetFolderUnread(UserProfileRef* ref, int16_t volume, uint32_t dirId, uint32_t base);
// The last item id the profile keeps for its mailbox or its calendar when (volume, dirId)
// names one of them; -1 otherwise (also for a null reference).
int64_t GetProfileFolderValue(const UserProfileRef* ref, int16_t volume, uint32_t dirId);
// Clears the unread bits of the folder's slots that the container no longer uses (its slot
// map in `container`), so a freed slot's item does not leave the folder unread. 0 (also when
// the folder has no entry), or 1019 when the lock cannot be had.
KLErr MaskUnreadFlags(UserProfileRef* ref, const DirHeader& container, int16_t volume, uint32_t dirId);
