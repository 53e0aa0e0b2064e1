/*
 * Keeps a sorted in-memory list of each session's address book folder and answers name lookups
 * from it. AddressBookLoad finds the folder through the place noted in the user's profile, or else
 * in the desktop, reads its items and marks the profile; AddressBookAvailable loads on demand, but
 * only while that mark is set. The lookups and changes all work on the cache of CurrentSession,
 * and AddressBookItemWritten keeps it in step with the folder. AddressBookDrop discards just the
 * list, whereas AddressBookForget also clears the mark and the noted place. The rest builds the
 * phone fields shown with the folder's items and reads the fields of a lookup request.
 */
#include "server/mail/addressbook.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/directory/odcollate.h"
#include "server/directory/odindex.h"
#include "server/log/srvlog.h"
#include "server/service/itemscan.h"
#include "server/service/formrecord.h"
#include "server/service/objopen.h"
#include "server/service/objupdate.h"
#include "server/service/wellknown.h"
#include "server/session/formfields.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/format/srverrors.h"
#include "runtime/klfile/klfile.h"

namespace {

constexpr uint16_t kHasAddressBook = kProfileHasAddressBook;
// Length-prefixed: 0x0C counts the 12 characters. The literal is split because the "A" would
// otherwise be taken as a hex digit.
const unsigned char kAddressBookName[] = "\x0C" "Address Book";

// The entries stay in the order of Before; AddressBookPut searches its insertion place by halving
// and relies on that.
struct Cache {
  std::vector<AddressBookEntry> entries;
  ObjectId folder{};
};

// Keyed by the session's address, so a session's cache has to be dropped before its record goes
// away; a later record at the same address would otherwise find the old list.
std::map<const SessionRec*, Cache>& Caches() {
  static std::map<const SessionRec*, Cache> caches;
  return caches;
}

// Null without a session or before a load. The pointer lasts until the session's cache is dropped;
// caches added for other sessions do not move it.
Cache* CurrentCache() {
  auto it = Caches().find(CurrentSession);
  return CurrentSession != nullptr && it != Caches().end() ? &it->second : nullptr;
}

// Cuts the name to maximum characters before folding; out needs room for those and the length
// byte.
void Fold(const unsigned char* in, unsigned char* out, size_t maximum) {
  const size_t n = std::min<size_t>(in[0], maximum);
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, in + 1, n);
  ODFoldName(ODCodePage(), out);
}

// Copies at most 31 characters so that strtoul finds a closing zero. "1234" gives 1234, "12ab"
// gives 12, and a text that starts with no number gives 0, which the lookups treat as no client
// id.
uint32_t NumberOf(const unsigned char* text) {
  char digits[32] = {};
  const size_t n = std::min<size_t>(text[0], sizeof digits - 1);
  std::memcpy(digits, text + 1, n);
  return static_cast<uint32_t>(std::strtoul(digits, nullptr, 10));
}

void EntryRecord(const AddressBookEntry& e, CR* out) {
  *out = CR{};
  out->setNameType(kNTMailList);
  out->setLastName(e.name);
  out->setCid(e.clientId);
  out->setVolume(e.volume);
  out->setDirId(static_cast<uint32_t>(e.dirId));
}

// Empty names first, then by the directory's order of folded names.
bool Before(const AddressBookEntry& a, const AddressBookEntry& b) {
  // Two empty names are equal: neither comes before the other, as sorting requires.
  if (a.name[0] == 0 || b.name[0] == 0) return a.name[0] == 0 && b.name[0] != 0;
  unsigned char folded[256];
  // Only the first name is folded; the second goes in as stored, as in the other calls of
  // ODCompareNames here.
  Fold(a.name, folded, 255);
  return ODCompareNames(ODCodePage(), folded, b.name) == kODBefore;
}

bool EqualIgnoringCase(const unsigned char* a, const unsigned char* b) { return KLCompareStrings(a, b) == 0; }

// An item shown as "Friends" whose object is named "1234" becomes an entry with name "Friends" and
// client id 1234. Without a shown name the entry is kept but not usable, and AddressBookScan
// passes over it.
AddressBookEntry EntryOf(const ItemRec& item) {
  AddressBookEntry e;
  unsigned char shown[ItemRec::kSubjectField] = {};
  item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, shown);
  const size_t n = std::min<size_t>(shown[0], kAddressBookNameMax);
  e.name[0] = static_cast<unsigned char>(n);
  std::memcpy(e.name + 1, shown + 1, n);
  // The list's client id is the decimal name of its object (lists are made under numbered
  // names, and delivery opens a list by that number); the item's shown name is free text.
  const ObjSpec where = item.location();
  e.clientId = NumberOf(where.name);
  e.volume = where.volume;
  e.dirId = where.dirId;
  e.usable = shown[0] != 0 ? 1 : 0;
  return e;
}

// The address book folder in the user's desktop: its item's location.
KLErr FindInDesktop(const SessionRec* s, ObjectId* out) {
  if (s->desktop.dirId == 0) return kSrvErrNotFound;
  OCB* desk = nullptr;
  int32_t e = ObjOpen(s->desktop, &desk, kAccessRead, false, 0);
  if (e != 0) return e;
  e = kSrvErrNotFound;
  const auto records = static_cast<int32_t>(OFRDirHeader(*desk->ofr).records());
  for (int32_t i = 0; i < records; ++i) {
    ItemRec item;
    // An unreadable item is skipped here, as another may still be the folder; Fill, by contrast,
    // gives up on one.
    if (ReadItemAt(desk, i, &item) != 0) continue;
    if ((item.flags() & (kItemDeleted | kItemPurged)) != 0) continue;
    if (IsAddressBookFolder(item)) {
      ObjSpecToObjectId(item.location(), kObjFolder, out);
      e = 0;
      // Leaves the loop without returning, so that the desktop block is closed below.
      break;
    }
  }
  (void)ItemsCloseBlock(&desk);
  return e;
}

KLErr Fill(OCB* folder, Cache* cache) {
  const auto records = static_cast<int32_t>(OFRDirHeader(*folder->ofr).records());
  try {
    // Room for every record is reserved here, inside the try, so the push_back below never has to
    // grow the vector. A negative count is taken as 0.
    cache->entries.reserve(static_cast<size_t>(std::max(records, 0)));
  } catch (const std::bad_alloc&) {
    return kSrvErrNoMemory;
  }
  for (int32_t i = 0; i < records; ++i) {
    ItemRec item;
    const int32_t e = ReadItemAt(folder, i, &item);
    // One unreadable item fails the whole load, since a list with gaps would report existing names
    // as missing.
    if (e != 0) return e;
    if ((item.flags() & (kItemPurged | kItemDeleted)) != 0) continue;
    cache->entries.push_back(EntryOf(item));
  }
  // The stable sort leaves entries with equal names in folder order.
  std::stable_sort(cache->entries.begin(), cache->entries.end(), Before);
  cache->folder = folder->ofr->id;
  return 0;
}

// The entry of the list `e` names (its client id and folder); -1.
int32_t ListIndex(const Cache& cache, const AddressBookEntry& e) {
  // Client id 0 stands for none, so two entries without an id are not taken for the same list.
  if (e.clientId == 0) return -1;
  for (size_t i = 0; i < cache.entries.size(); ++i) {
    const AddressBookEntry& c = cache.entries[i];
    if (c.clientId == e.clientId && c.volume == e.volume && c.dirId == e.dirId) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

bool IsAddressBookName(const unsigned char* name) { return EqualIgnoringCase(name, kAddressBookName); }

bool IsAddressBookFolder(const ItemRec& item) { return IsAddressBookItem(item); }

bool IsAddressBookFolder(const OCB* block) {
  if (block == nullptr || block->type != kObjFolder || block->ofr == nullptr) return false;
  if (IsAddressBookFolder(block->item)) return true;
  // Opened by its kind (as the user's special folder 7) it has no item record of its own:
  // the place the user's profile keeps for the address book tells.
  const SessionRec* s = CurrentSession;
  if (s == nullptr || s->profile == nullptr) return false;
  const UserProfile& p = s->profile->profile;
  const uint32_t dirId = p.U32(UserProfile::kAddressBookDir);
  // Directory 0 means the profile has no place noted, and must not match any folder.
  return dirId != 0 && block->ofr->id.volume == p.I16(UserProfile::kAddressBookVolume) &&
         static_cast<uint32_t>(block->ofr->id.dirId) == dirId;
}

namespace {

// Eight texts at offsets 24 bytes apart, 8 x 24 = 192; a new field in kPhoneMap needs this size
// raised too.
constexpr size_t kPhoneRecordSize = 192;
// The entry of kind 0 ends the map for the loop in AddPhoneFields and must stay last.
const FieldMapEntry kPhoneMap[] = {
    {1007, 1, kWireText, 0, 23},   {1048, 1, kWireText, 24, 23},  {1051, 1, kWireText, 48, 23},
    {1052, 1, kWireText, 72, 23},  {1065, 1, kWireText, 96, 23},  {1066, 1, kWireText, 120, 23},
    {1067, 1, kWireText, 144, 23}, {1068, 1, kWireText, 168, 23}, {0, 0, 0, 0, 0},
};

}  // namespace

KLErr AddPhoneFields(OCB* object, const ItemRec& item, OCB* parent, std::vector<uint8_t>* list) {
  (void)item;  // the entry's form comes with its open object
  // Items of any other folder succeed with nothing added.
  if (!IsAddressBookFolder(parent)) return 0;
  uint8_t record[kPhoneRecordSize] = {};
  const int32_t e = ReadFormRecord(object, kPhoneMap, record, sizeof record);
  if (e != 0) return e;
  const size_t room = OFRDirHeader(*parent->ofr).itemExtra();
  size_t used = 0;
  for (const FieldMapEntry* f = kPhoneMap; f->kind != 0; ++f) {
    uint8_t value[kFieldValueMax + 2];
    size_t length = 0;
    if (FTO(record, sizeof record, *f, value, &length) == 0) continue;
    uint8_t head[kLongFieldHeader];
    const size_t h = MakeFieldHeader(static_cast<uint16_t>(f->fieldId), 0, static_cast<uint32_t>(length), head);
    // A field goes in whole or not at all, and the first that does not fit ends the list. With 40
    // bytes of room and fields of 30, 20 and 5 bytes, headers included, only the first is added.
    if (used + h + length > room) break;
    list->insert(list->end(), head, head + h);
    list->insert(list->end(), value, value + length);
    used += h + length;
  }
  return 0;
}

bool AddressBookItemListFields(OCB* container, const ItemRec& item, std::vector<uint8_t>* out) {
  if (!IsAddressBookFolder(container) || !IsDocObjType(item.type()) || (item.flags() & kItemPurged) != 0) return false;
  ObjectId id{};
  ObjSpecToObjectId(item.location(), item.type(), &id);
  OCB* entry = nullptr;
  if (ObjOpen(id, &entry, kAccessRead, false, 0) != 0) return false;
  // Collected apart from out, which stays untouched whenever the result is false.
  std::vector<uint8_t> fields;
  const int32_t e = AddPhoneFields(entry, item, container, &fields);
  (void)ItemsCloseBlock(&entry);
  if (e != 0 || fields.empty()) return false;
  out->insert(out->end(), fields.begin(), fields.end());
  return true;
}

// A folder given by the caller is read as it is and stays open; one opened here is closed again.
// When the session already has a cache, the call returns 0 without looking at the folder given.
KLErr AddressBookLoad(OCB* given) {
  SessionRec* s = CurrentSession;
  if (s == nullptr || s->profile == nullptr) return kSrvErrNotFound;
  if (CurrentCache() != nullptr) return 0;
  UserProfile& p = s->profile->profile;
  OCB* folder = given;
  int32_t e = 0;
  if (folder == nullptr) {
    ObjectId id{};
    const int16_t volume = p.I16(UserProfile::kAddressBookVolume);
    const uint32_t dirId = p.U32(UserProfile::kAddressBookDir);
    // Stands when the profile has no place noted, and sends the search on to the desktop.
    e = kSrvErrNotFound;
    if (dirId != 0) e = ObjOpen(FolderInfoId(volume, dirId, kObjFolder), &folder, kAccessRead, false, 0);
    if (e != 0) {
      // Not where the profile said (or never noted): look in the desktop once.
      e = FindInDesktop(s, &id);
      if (e == 0) e = ObjOpen(id, &folder, kAccessRead, false, 0);
      if (e == 0) {
        // Notes the place found, so that the next load opens the folder directly.
        p.SetI16(UserProfile::kAddressBookVolume, id.volume);
        p.SetU32(UserProfile::kAddressBookDir, static_cast<uint32_t>(id.dirId));
      }
    }
    if (e != 0) {
      // No folder could be opened, so the mark and the noted place go too. A missing file is
      // reported as kSrvErrNotFound; other codes pass through.
      AddressBookForget();
      return e == kSrvErrNotFound || e == kKLErrFileNotFound ? kSrvErrNotFound : e;
    }
  }
  Cache cache;
  e = Fill(folder, &cache);
  if (folder != given) (void)ItemsCloseBlock(&folder);
  if (e == 0) {
    try {
      // Stored only after a complete read, so a failed load never leaves a partial list behind.
      Caches()[s] = std::move(cache);
    } catch (const std::bad_alloc&) {
      e = kSrvErrNoMemory;
    }
  }
  if (e != 0) {
    LogError("Loading addr book", e);
    // The profile's mark is left alone here: if it was set, AddressBookAvailable tries the load
    // again at the next lookup.
    AddressBookDrop(s);
    return e;
  }
  p.SetU16(UserProfile::kOptions, static_cast<uint16_t>(p.U16(UserProfile::kOptions) | kHasAddressBook));
  return 0;
}

bool AddressBookAvailable() {
  SessionRec* s = CurrentSession;
  if (s == nullptr || s->profile == nullptr) return false;
  const bool marked = (s->profile->profile.U16(UserProfile::kOptions) & kHasAddressBook) != 0;
  // Only AddressBookLoad sets this mark, so while it is clear the folder is not searched for from
  // here; a direct call of AddressBookLoad has to come first.
  if (!marked) {
    // The address book went away since the cache was made.
    AddressBookDrop(s);
    return false;
  }
  return CurrentCache() != nullptr || AddressBookLoad(nullptr) == 0;
}

void AddressBookForget() {
  SessionRec* s = CurrentSession;
  if (s == nullptr) return;
  if (s->profile != nullptr) {
    UserProfile& p = s->profile->profile;
    p.SetU16(UserProfile::kOptions, static_cast<uint16_t>(p.U16(UserProfile::kOptions) & ~kHasAddressBook));
    p.SetI16(UserProfile::kAddressBookVolume, 0);
    p.SetU32(UserProfile::kAddressBookDir, 0);
  }
  AddressBookDrop(s);
}

// A session without a cache is fine: the erase then does nothing.
void AddressBookDrop(SessionRec* session) { Caches().erase(session); }

// Reports 0, 1 or 2 matches and puts one in out. To tell 1 from 2 it looks ahead and keeps the
// second match in the state for the next call. With three partial matches at 0, 1 and 2, the calls
// return entry 0 with count 2, entry 1 with count 2, entry 2 with count 1, then count 0.
KLErr AddressBookScan(AddressBookState* st, bool stopAtFirst, int32_t* count, CR* out, bool* exact) {
  *count = 0;
  *exact = false;
  Cache* cache = CurrentCache();
  if (cache == nullptr) return kSrvErrNotFound;
  if (st->pending) {
    // The match found ahead; the scan goes on after it at the next call.
    st->pending = false;
    EntryRecord(st->pendingEntry, out);
    // A count of 2 from here does not promise a further match; with just two matches the next call
    // reports 0.
    st->position = st->pendingPosition + 1;
    *count = 2;
    return 0;
  }
  bool have = false;
  AddressBookEntry first;
  for (uint32_t i = st->position; i < cache->entries.size(); ++i) {
    const AddressBookEntry& e = cache->entries[i];
    if (e.clientId == 0 || e.usable == 0) continue;
    bool full = false;
    // An empty search text matches every usable entry.
    if (st->search[0] != 0) {
      const int16_t m = ODMatchWords(ODCodePage(), st->search + 1, st->search[0], e.name + 1, e.name[0], -1, ' ');
      if (m != kODEqual && m != kODPrefix) continue;
      full = ODCompareNames(ODCodePage(), st->search, e.name) == kODEqual;
    }
    if (full) {
      EntryRecord(e, out);
      *count = 1;
      *exact = true;
      // A full match displaces a partial one found just before it, and moving the position to the
      // end makes the next call report nothing.
      st->position = static_cast<uint32_t>(cache->entries.size());
      return 0;
    }
    if (!have) {
      have = true;
      first = e;
      st->position = i + 1;
      // No look ahead in this case, so the count is 1 even if more matches follow; the position
      // lets the next call go on after this entry.
      if (stopAtFirst) break;
      continue;
    }
    st->pending = true;
    st->pendingPosition = i;
    st->pendingEntry = e;
    break;
  }
  if (!have) {
    st->position = static_cast<uint32_t>(cache->entries.size());
    return 0;
  }
  EntryRecord(first, out);
  *count = st->pending ? 2 : 1;
  return 0;
}

KLErr AddressBookFind(const unsigned char* name, AddressBookState* st, int32_t* count, CR* out, bool* exact) {
  *st = AddressBookState{};
  // Only the first 41 characters take part in the search. Nothing is loaded here, so the cache
  // must exist already, for example through AddressBookAvailable.
  Fold(name, st->search, 41);
  if (CurrentCache() == nullptr) {
    *count = 0;
    *exact = false;
    return kSrvErrNotFound;
  }
  return AddressBookScan(st, false, count, out, exact);
}

// Compares whole names, with no partial matches. The index holds only until the next change of the
// list.
int32_t AddressBookIndex(const unsigned char* name) {
  const Cache* cache = CurrentCache();
  if (cache == nullptr) return -1;
  for (size_t i = 0; i < cache->entries.size(); ++i)
    if (EqualIgnoringCase(cache->entries[i].name, name)) return static_cast<int32_t>(i);
  return -1;
}

KLErr AddressBookPut(const unsigned char* name, const unsigned char* idText, const ObjSpec& where) {
  Cache* cache = CurrentCache();
  // Without a cache there is nothing to update; a later load reads the folder itself.
  if (cache == nullptr) return 0;
  AddressBookEntry e;
  const size_t n = std::min<size_t>(name[0], kAddressBookNameMax);
  e.name[0] = static_cast<unsigned char>(n);
  std::memcpy(e.name + 1, name + 1, n);
  e.clientId = NumberOf(idText);
  e.volume = where.volume;
  e.dirId = where.dirId;
  e.usable = n != 0 ? 1 : 0;
  // The entry of the same list (renamed) or of the same name (replaced) makes way.
  const int32_t same = ListIndex(*cache, e);
  if (same >= 0) cache->entries.erase(cache->entries.begin() + same);
  // Searched only after the first erase, which shifts the indexes. If list 12 is renamed to "Crew"
  // while list 15 already has that name, both old entries go and one is inserted.
  const int32_t at = AddressBookIndex(name);
  if (at >= 0) cache->entries.erase(cache->entries.begin() + at);
  try {
    // Inserting after the entries that sort equal keeps the order of Before.
    cache->entries.insert(std::upper_bound(cache->entries.begin(), cache->entries.end(), e, Before), e);
  } catch (const std::bad_alloc&) {
    // The old entries are already gone by now; AddressBookItemWritten answers this code by
    // dropping the cache.
    return kSrvErrNoMemory;
  }
  return 0;
}

void AddressBookRemove(const unsigned char* name) {
  Cache* cache = CurrentCache();
  const int32_t at = AddressBookIndex(name);
  if (cache != nullptr && at >= 0) cache->entries.erase(cache->entries.begin() + at);
}

// Counts unusable entries too, which AddressBookScan would skip.
uint32_t AddressBookCount() {
  const Cache* cache = CurrentCache();
  return cache != nullptr ? static_cast<uint32_t>(cache->entries.size()) : 0;
}

bool AddressBookEntryAt(uint32_t index, AddressBookEntry* out) {
  const Cache* cache = CurrentCache();
  if (cache == nullptr || index >= cache->entries.size()) return false;
  *out = cache->entries[index];
  return true;
}

KLErr FindAddressBookList(const unsigned char* name, ObjectId* out, uint32_t clientId) {
  if (!AddressBookAvailable()) return kSrvErrNotFound;
  unsigned char folded[256];
  Fold(name, folded, 255);
  // Cannot be null here, since AddressBookAvailable returns true only with a cache in place.
  const Cache* cache = CurrentCache();
  for (const AddressBookEntry& e : cache->entries) {
    const int16_t c = ODCompareNames(ODCodePage(), folded, e.name);
    // The first entry in list order that is equal or matches as a prefix wins; a client id other
    // than 0 narrows this to one list.
    if (c != kODEqual && c != kODPrefix) continue;
    if (clientId != 0 && e.clientId != clientId) continue;
    *out = ObjectId{};
    out->volume = e.volume;
    out->dirId = e.dirId;
    out->type = kObjMessage;
    // The reverse of NumberOf: client id 1234 becomes the object name "1234" with length byte 4.
    const std::string text = std::to_string(e.clientId);
    out->name[0] = static_cast<unsigned char>(text.size());
    std::memcpy(out->name + 1, text.data(), text.size());
    return 0;
  }
  return kSrvErrNotFound;
}

void MailListCR(CR* out, const unsigned char* name, const ObjSpec& where, bool idFromText) {
  AddressBookEntry e;
  const size_t n = std::min<size_t>(name[0], kAddressBookNameMax);
  e.name[0] = static_cast<unsigned char>(n);
  std::memcpy(e.name + 1, name + 1, n);
  e.volume = where.volume;
  e.dirId = where.dirId;
  // Otherwise the entry's client id keeps its initial value.
  if (idFromText) e.clientId = NumberOf(where.name);
  EntryRecord(e, out);
}

KLErr ParseNameLookupFields(const uint8_t* buffer, size_t length, uint8_t* record) {
  // Lays the record out as a long at 0, shorts at 4 and 6, and a text of up to 200 characters from
  // 8.
  static const FieldMapEntry kMap[] = {
      {1001, 3, kWireLong, 0, 0},  {1002, 2, kWireShort, 4, 0}, {1003, 2, kWireShort, 6, 0},
      {1000, 1, kWireText, 8, 200}, {0, 0, 0, 0, 0},
  };
  std::memset(record, 0, kNameLookupRecordSize);
  return ReadTaggedFields(buffer, length, record, kNameLookupRecordSize, kMap);
}

void AddressBookItemWritten(const OFR* container, const ItemRec& item) {
  Cache* cache = CurrentCache();
  // Writes to folders other than the one the cache was read from do not concern it.
  if (cache == nullptr || container == nullptr || container->id.volume != cache->folder.volume ||
      container->id.dirId != cache->folder.dirId)
    return;
  const AddressBookEntry e = EntryOf(item);
  if ((item.flags() & (kItemDeleted | kItemPurged)) != 0) {
    // Found by client id and place, since the name in the written item may differ from the cached
    // one; the removal then uses the cached name.
    const int32_t at = ListIndex(*cache, e);
    if (at >= 0) AddressBookRemove(cache->entries[static_cast<size_t>(at)].name);
    return;
  }
  const ObjSpec where = item.location();
  const int32_t e2 = AddressBookPut(e.name, where.name, where);
  if (e2 != 0) {
    // The cache cannot follow: the next lookup loads it afresh.
    LogError("Updating addr book", e2);
    // The profile's mark stays set, which is what allows AddressBookAvailable to load again.
    AddressBookDrop(CurrentSession);
  }
}
