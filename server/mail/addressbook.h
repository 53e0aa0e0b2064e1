// The personal address book: a user's "Address Book" folder holds mail lists of the user's
// own. Name checks look a typed name up there before the organisation directory, so each
// session keeps the folder's lists in a cache (name, client id, the list object's folder),
// sorted by name, loaded at its first use and dropped when the session ends or the user's
// address book goes away.
//
// Everything runs on the session's task; only loading reads the disk.
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/store/format/objectid.h"

class CR;
class ItemRec;
struct OCB;
struct SessionRec;

inline constexpr size_t kAddressBookNameMax = 23;

struct AddressBookEntry {
  unsigned char name[24] = {};  // length-prefixed, at most 23
  uint32_t clientId = 0;        // the list's client id (its object's numeric name)
  int16_t volume = 0;           // the folder of the list object
  int32_t dirId = 0;
  int16_t usable = 0;           // 1 when the item has a name
};

// The scan state of one address-book search.
struct AddressBookState {
  unsigned char search[42] = {};  // folded, at most 41
  uint32_t position = 0;          // the next entry to look at
  bool pending = false;           // a second match waits in `pendingRecord`
  uint32_t pendingPosition = 0;
  AddressBookEntry pendingEntry;
};

// Whether the name is "Address Book" (ignoring case).
bool IsAddressBookName(const unsigned char* name);
// Whether an item is the address book folder: a Folder whose container word is 7 or whose
// name is the address book's.
bool IsAddressBookFolder(const ItemRec& item);
bool IsAddressBookFolder(const OCB* block);

// The phone and address fields of an address-book entry (form fields 1007, 1048, 1051, 1052
// and 1065-1068, texts of 23 characters) appended to `list` as tagged fields, as far as the
// item records of `parent` have room (its item extra size); nothing unless `parent` is the
// address book folder. `object` is the entry, open. 0, or the code of reading its fields.
KLErr AddPhoneFields(OCB* object, const ItemRec& item, OCB* parent, std::vector<uint8_t>* list);
// The phone fields of item `item` of `container` as a listing sends them with the item; false
// (nothing appended) outside the address book or when the entry cannot be read now.
// deskserver's server hooks give it to the listings beside the calendar's.
bool AddressBookItemListFields(OCB* container, const ItemRec& item, std::vector<uint8_t>* out);

// Builds the current session's cache from `folder` (an open address book, or null: the one
// the user's profile names, else the one the user's desktop holds, whose place the profile
// then keeps). Nothing when the session has a cache already. A user without an address book
// is forgotten (AddressBookForget). 0, 1081 when there is none, 1002, or the open's code
// (logged "Loading addr book"; the cache is dropped).
KLErr AddressBookLoad(OCB* folder);
// True when the current session has a cache, loading it first when the user's profile says
// the user has an address book.
bool AddressBookAvailable();
// Clears the profile's address-book mark and place, and drops the session's cache.
void AddressBookForget();
// Frees the cache of `session` (its end).
void AddressBookDrop(SessionRec* session);

// Starts a search for `name` (length-prefixed) in the current session's cache: *count 0 none,
// 1 one (the first partial match or an exact one), 2 several (the second kept pending in the
// state). *exact tells an exact match (which ends the search). *out is a mail-list record.
// 1081 without an address book.
KLErr AddressBookFind(const unsigned char* name, AddressBookState* state, int32_t* count, CR* out, bool* exact);
// The next match after the last one given: the pending one first, then the scan goes on.
// *count 2 while more may follow, 1 for the last, 0 at the end.
KLErr AddressBookScan(AddressBookState* state, bool stopAtFirst, int32_t* count, CR* out, bool* exact);
// The index of the entry with that name (ignoring case); -1.
int32_t AddressBookIndex(const unsigned char* name);
// Adds or replaces the entry of `name` (a list renamed or made): its client id from
// `idText`, its place from `where`. 0; 1002 when the cache cannot grow; 0 without a cache.
KLErr AddressBookPut(const unsigned char* name, const unsigned char* idText, const ObjSpec& where);
// Removes the entry of that name (a list deleted).
void AddressBookRemove(const unsigned char* name);
// An item record of `container` was written (the store's item-written hook, installed by
// MailStart): when the container is the current session's cached address book, a live item
// is put into the cache (made, moved in, renamed) and a deleted one removed. A cache that
// cannot grow is dropped ("Updating addr book" logged) and loaded afresh at its next use.
struct OFR;
void AddressBookItemWritten(const OFR* container, const ItemRec& item);
// The number of cached entries of the current session; the one at `index`.
uint32_t AddressBookCount();
bool AddressBookEntryAt(uint32_t index, AddressBookEntry* out);

// The address-book list whose name matches `name` exactly or as its start (and whose client
// id is `clientId` when that is not 0): its object's id. 0; 1081 when none or no address book.
KLErr FindAddressBookList(const unsigned char* name, ObjectId* out, uint32_t clientId);
// A directory record of kind 12 (mail list) for an address-book list: its name, the folder of
// `where` and, with `idFromText`, the client id of the object name's number.
void MailListCR(CR* out, const unsigned char* name, const ObjSpec& where, bool idFromText);

// A lookup record read from tagged fields: 1001 (32-bit at 0), 1002 and 1003 (16-bit at 4
// and 6), 1000 (text of up to 200 characters at 8), in a 209-byte record cleared first. 0 or
// 1050 for a field running past the buffer.
inline constexpr size_t kNameLookupRecordSize = 209;
KLErr ParseNameLookupFields(const uint8_t* buffer, size_t length, uint8_t* record);
