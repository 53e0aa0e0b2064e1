/*
 * Holds the server's privilege groups in memory, edits the packed lists of group indexes, and
 * works out a user's effective privileges from them. The table, the indexes of the built-in groups
 * and the defaults are shared by the whole server; InitPGs clears all three, so the defaults have
 * to be set after it. PutPGEntry and AllocPGIndex look the built-in groups up again after a
 * change, because these are found by name. GetUserPrivs reads the user's list with PGNextIndex and
 * lays one group after another over the result with MergePrivileges, so the order of its steps
 * decides which setting wins.
 */
#include "server/store/access/privgroups.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/klconsole.h"
#include "runtime/klstring.h"
#include "server/log/srvlog.h"
#include "server/store/format/srverrors.h"

namespace {

// The list's length, cut to what its field holds.
size_t ListLength(const uint8_t* list, size_t field) {
  // A length byte beyond the field is cut, so a damaged list is not read past its end: 200 in a
  // field of 64 bytes counts as 63.
  if (list == nullptr || field == 0) return 0;
  return std::min<size_t>(list[0], field - 1);
}

void LogCorruptList(const uint8_t* list, size_t field, size_t pos) {
  KLConsolePrintf("Corrupt PG at index %d: ", static_cast<int>(pos));
  const size_t n = ListLength(list, field);
  for (size_t i = 0; i <= n; ++i) KLConsolePrintf("%d ", list[i]);
  KLConsolePrintf("\n");
}

// Encodes an index as the list holds it: 1 or 3 bytes; 0 (with *code set) when it cannot be.
size_t EncodeIndex(int32_t index, uint8_t out[3], int32_t* code) {
  if (index < 0) {
    *code = kSrvErrInternal;
    return 0;
  }
  if (index >= kPGMaxIndex) {
    *code = kSrvErrResourceLimit;
    return 0;
  }
  // Indexes up to 250 take one byte; larger ones take the marker 254 and two bytes, high byte
  // first. So 250 is stored as 250, 251 as 254 0 251, and 600 as 254 2 88.
  if (index <= 250) {
    out[0] = static_cast<uint8_t>(index);
    return 1;
  }
  out[0] = 254;
  out[1] = static_cast<uint8_t>(index >> 8);
  out[2] = static_cast<uint8_t>(index);
  return 3;
}

std::vector<PGEntry>& Table() {
  static std::vector<PGEntry> table;
  return table;
}

// Runs parallel to BuiltInPG, with -1 for a group that is not in the table. A new enumerator needs
// another -1 here and a name below; an element left out would start as 0, which is a valid group
// index.
int32_t gBuiltIn[static_cast<int>(BuiltInPG::kCount)] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

constexpr const char* kBuiltInNames[static_cast<int>(BuiltInPG::kCount)] = {
    "Regular Users", "Remote Users",   "Command Line Users", "Autoregistered Users", "All Users",
    "QV Vedivera Log", "Macintosh Users", "Windows Users",   "",                     "Other Sites",
    "Web Users",     "Directory Users", "All Conferences",   "All Calendars",
};

PrivilegeDefaults gDefaults{};

bool InUse(int32_t index) {
  const auto& t = Table();
  return index >= 0 && static_cast<size_t>(index) < t.size() && t[static_cast<size_t>(index)].state() == kPGInUse;
}

int32_t BuiltIn(BuiltInPG g) { return gBuiltIn[static_cast<int>(g)]; }

// The group of a client kind in the merge of privileges; -1 for kinds 0, 6 and 9.
int32_t ClientKindGroup(int32_t kind) {
  switch (kind) {
    case 0: case 6: case 9: return -1;
    case 2: return BuiltIn(BuiltInPG::kCommandLine);
    case 3: return BuiltIn(BuiltInPG::kWindows);
    case 4: return BuiltIn(BuiltInPG::kClientKind4);
    case 8: return BuiltIn(BuiltInPG::kVediveraLog);
    case 14: return BuiltIn(BuiltInPG::kWebUsers);
    case 17: case 18: return BuiltIn(BuiltInPG::kDirectoryUsers);
    // Kinds without a case of their own, kind 1 among them, get the Macintosh group.
    default: return BuiltIn(BuiltInPG::kMacintosh);
  }
}

// Turns a stored quota of all ones into kUnlimited before it is compared or copied.
uint32_t QuotaValue(uint32_t q) { return q == 0xFFFFFFFFu ? kUnlimited : q; }

void MergeRecord(UserPrivileges* r, const UserPrivileges& s, bool override) {
  // A denial removes the bit from what earlier records granted and from this record's own grants,
  // but a later record can grant it again. With 0x6 held, 0x1 allowed and 0x2 denied, the result
  // is 0x5. Rights, in the next step, only accumulate.
  r->setAllow((r->allow() | s.allow()) & ~s.deny());
  r->setRights(r->rights() | s.rights());
  // Zero means "not set" and leaves an overridden limit alone. With 3600 held and 1800 coming in,
  // an override gives 1800, while a plain merge keeps the larger 3600.
  auto limit = [override](uint32_t mine, uint32_t theirs) -> uint32_t {
    if (override) return theirs != 0 ? theirs : mine;
    return static_cast<int32_t>(theirs) > static_cast<int32_t>(mine) ? theirs : mine;
  };
  r->setDailyTime(limit(r->dailyTime(), s.dailyTime()));
  r->setIdleTimeout(limit(r->idleTimeout(), s.idleTimeout()));
  r->setSearchLimit(limit(r->searchLimit(), s.searchLimit()));
  const uint32_t q = QuotaValue(s.diskQuota());
  if (override) {
    if (q != 0) r->setDiskQuota(q);
  } else if (q > r->diskQuota()) {
    r->setDiskQuota(q);
  }
}

}  // namespace

// ---- PGList ----

int32_t PGNextIndex(const uint8_t* list, size_t field, size_t* pos) {
  // pos counts from 1, since byte 0 is the length. At the end of the list the result is -1 and pos
  // stays where it is.
  const size_t n = ListLength(list, field);
  const size_t p = *pos;
  if (p == 0 || p > n) return -1;
  const uint8_t b = list[p];
  if (b <= 250) {
    *pos = p + 1;
    return b;
  }
  // The marker counts only when both of its bytes lie inside the list. A cut-off triple and the
  // lead bytes 251, 252, 253 and 255 are logged as corrupt and give -1 with pos one byte further;
  // loops that stop at a negative result do not see the indexes behind them.
  if (b == 254 && p + 2 <= n) {
    *pos = p + 3;
    return list[p + 1] * 256 + list[p + 2];
  }
  LogCorruptList(list, field, p);
  *pos = p + 1;
  return -1;
}

KLErr PGAppendIndex(uint8_t* list, size_t field, int32_t index, size_t capacity) {
  // No list has INT32_MAX entries, so the search in PGListAdd finds no such position and the index
  // goes to the end.
  return PGListAdd(list, field, INT32_MAX, index, capacity);
}

void PGClearList(uint8_t* list) {
  if (list != nullptr) list[0] = 0;
}

int32_t PGFindIndexPos(const uint8_t* list, size_t field, int32_t n, size_t* start) {
  size_t pos = 1;
  for (int32_t i = 0;; ++i) {
    const size_t at = pos;
    const int32_t index = PGNextIndex(list, field, &pos);
    // *start is left untouched when there is no entry n; PGListAdd relies on this to keep its
    // preset end position.
    if (index < 0) return -1;
    if (i == n) {
      if (start != nullptr) *start = at;
      return index;
    }
  }
}

KLErr PGListAdd(uint8_t* list, size_t field, int32_t n, int32_t index, size_t capacity) {
  uint8_t code[3];
  int32_t error = 0;
  const size_t size = EncodeIndex(index, code, &error);
  if (size == 0) return error;
  if (field == 0) return kSrvErrResourceLimit;
  // Byte 0 holds the length, so at most field - 1 bytes are left for entries, whatever capacity
  // the caller names.
  capacity = std::min(capacity, field - 1);
  const size_t length = ListLength(list, field);
  if (length + size > capacity) return kSrvErrResourceLimit;
  size_t at = length + 1;
  if (n >= 0) (void)PGFindIndexPos(list, field, n, &at);
  // The tail moves first to open a gap. Inserting 300 (254 1 44) at n = 1 into the list 2 | 5 9
  // moves the 9 three bytes on and gives 5 | 5 254 1 44 9, the first number being the length in
  // bytes, not the number of entries.
  std::memmove(list + at + size, list + at, length + 1 - at);
  std::memcpy(list + at, code, size);
  list[0] = static_cast<uint8_t>(length + size);
  return 0;
}

void PGListRemove(uint8_t* list, size_t field, int32_t n) {
  size_t at = 0;
  if (PGFindIndexPos(list, field, n, &at) < 0) return;
  const size_t length = ListLength(list, field);
  // n counts entries, not bytes, so the width to remove is read from the lead byte; the search has
  // already made sure that a triple is complete.
  const size_t size = list[at] == 254 ? 3 : 1;
  std::memmove(list + at, list + at + size, length + 1 - at - size);
  list[0] = static_cast<uint8_t>(length - size);
}

bool PGListHas(const uint8_t* list, size_t field, int32_t index) {
  size_t pos = 1;
  for (int32_t g; (g = PGNextIndex(list, field, &pos)) >= 0;) {
    if (g == index) return true;
  }
  return false;
}

// ---- The folder ----

namespace {
// The privilege groups' folder, once found: one per server, reached through ServerPGFolder()
// as the login throttle is.
struct PGFolderState {
  ObjectId folder{};
  bool known = false;
};
PGFolderState& ServerPGFolder() {
  static PGFolderState one;
  return one;
}
}  // namespace

void SetPGFolderId(const ObjectId* folder) {
  PGFolderState& pg = ServerPGFolder();
  pg.known = folder != nullptr;
  pg.folder = folder != nullptr ? *folder : ObjectId{};
}

bool GetPGFolderId(ObjectId* out) {
  PGFolderState& pg = ServerPGFolder();
  // *out is written only when the folder is known, so callers must look at the result first.
  if (pg.known) *out = pg.folder;
  return pg.known;
}

// ---- The table ----

KLErr InitPGs(int32_t count) {
  ResetPGs();
  const int32_t e = GrowPGTable(count);
  if (e != 0) LogError("InitPGs", e);
  return e;
}

KLErr GrowPGTable(int32_t n) {
  auto& t = Table();
  // The table never shrinks here, since that would drop groups that lists still refer to by index.
  // A request for the present size succeeds and changes nothing.
  if (n < static_cast<int32_t>(t.size())) return kSrvErrInternal;
  if (n > kPGMaxIndex) {
    // A request above the limit is cut to it, and fails only when the table is already full. That
    // failure is what ends the loop in AllocPGIndex.
    if (t.size() >= static_cast<size_t>(kPGMaxIndex)) return kSrvErrResourceLimit;
    n = kPGMaxIndex;
  }
  try {
    t.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return kSrvErrNoMemory;
  }
  return 0;
}

void ResetPGs() {
  // Swapping with an empty vector also releases the memory, which clear() would not do.
  std::vector<PGEntry>().swap(Table());
  std::fill(std::begin(gBuiltIn), std::end(gBuiltIn), -1);
  gDefaults = {};
}

int32_t PGTableCount() { return static_cast<int32_t>(Table().size()); }

KLErr GetPGEntry(int32_t index, PGEntry* out) {
  if (!InUse(index)) {
    *out = PGEntry();
    return kSrvErrFileDeleted;
  }
  *out = Table()[static_cast<size_t>(index)];
  return 0;
}

KLErr PutPGEntry(int32_t index, const PGEntry& entry) {
  if (index < 0 || index >= kPGMaxIndex) return kSrvErrResourceLimit;
  if (static_cast<size_t>(index) >= Table().size()) {
    // Growing ten entries past the index spares a resize for each group when they arrive in order:
    // index 40 in a table of 20 makes it 50 long. The reference to the slot is taken only
    // afterwards, because a resize can move the entries.
    const int32_t e = GrowPGTable(std::min(index + 10, kPGMaxIndex));
    if (e != 0) return e;
  }
  PGEntry& slot = Table()[static_cast<size_t>(index)];
  unsigned char oldName[32];
  unsigned char newName[32];
  slot.GetPStr(PGEntry::kName, PGEntry::kNameField, oldName);
  entry.GetPStr(PGEntry::kName, PGEntry::kNameField, newName);
  // A group in use can be updated but not replaced by one of another name, since lists know it by
  // index alone and their users would silently change groups. A free or deleted slot takes any
  // entry.
  if (slot.state() == kPGInUse && KLCompareStrings(oldName, newName) != 0) {
    LogErrorPrintf(0, 0, 0, "Group '%#s' conflicts with '%#s'. Ignored.", newName, oldName);
    return kSrvErrNameInUse;
  }
  slot = entry;
  ResolveBuiltInGroups();
  return 0;
}

bool IsPGFree(int32_t index) { return !InUse(index); }

int32_t AllocPGIndex(uint32_t kind, const unsigned char* name) {
  auto& t = Table();
  for (;;) {
    for (size_t i = 0; i < t.size(); ++i) {
      // Deleted slots are passed over; they can be given out again only once FreeDeletedPGs has
      // cleared them.
      if (t[i].state() != kPGFree) continue;
      t[i] = PGEntry();
      t[i].setState(kPGInUse);
      t[i].setKind(kind);
      t[i].SetPStr(PGEntry::kName, PGEntry::kNameField, name);
      ResolveBuiltInGroups();
      return static_cast<int32_t>(i);
    }
    // The next round finds a slot among the new entries: a full table of 50 grows to 60 and gives
    // out index 50. The result is -1 when the table cannot grow.
    if (GrowPGTable(static_cast<int32_t>(t.size()) + 10) != 0) return -1;
  }
}

int32_t FreeDeletedPGs() {
  int32_t freed = 0;
  for (PGEntry& e : Table()) {
    if (e.state() != kPGDeleted) continue;
    e = PGEntry();
    ++freed;
  }
  return freed;
}

int32_t FindPGByName(const unsigned char* name) {
  if (name == nullptr || name[0] == 0) return -1;
  const auto& t = Table();
  unsigned char stored[32];
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i].state() != kPGInUse) continue;
    t[i].GetPStr(PGEntry::kName, PGEntry::kNameField, stored);
    // Only groups in use are compared, and with equal names the lowest index wins.
    if (KLCompareStrings(stored, name) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

void ResolveBuiltInGroups() {
  for (int i = 0; i < static_cast<int>(BuiltInPG::kCount); ++i) {
    unsigned char name[32];
    KLCToPStrN(name, kBuiltInNames[i], 31);
    // Each built-in group is looked up anew, so one that was deleted falls back to -1 instead of
    // pointing at a slot that may be reused.
    gBuiltIn[i] = FindPGByName(name);
  }
}

int32_t BuiltInPGIndex(BuiltInPG group) { return BuiltIn(group); }

// ---- Effective privileges ----

void SetPrivilegeDefaults(const PrivilegeDefaults& defaults) { gDefaults = defaults; }

void MergeDirView(int mode, const uint8_t* source, size_t sourceField, uint8_t* target, size_t targetField) {
  if (target == nullptr) return;
  // In mode 1 a source with entries replaces the target, while an empty one leaves it alone. With
  // 3 7 in the target and 7 9 in the source, mode 0 gives 3 7 9 and mode 1 gives 7 9.
  if (mode == 1 && ListLength(source, sourceField) != 0) PGClearList(target);
  size_t pos = 1;
  for (int32_t g; (g = PGNextIndex(source, sourceField, &pos)) >= 0;) {
    if (PGListHas(target, targetField, g)) continue;
    const int32_t e = PGAppendIndex(target, targetField, g, targetField - 1);
    // When the target is full the merge stops, and the indexes already added stay.
    if (e != 0) {
      LogError("MergeDirView", e);
      return;
    }
  }
}

void MergePrivileges(UserPrivileges* record, const UserProfile* profile, int32_t what, bool override, uint8_t* view,
                     size_t viewField) {
  switch (what) {
    case kPrivAdministrator:
      // Sets every bit but 29, which keeps the value it had: a group or profile that denied bit 29
      // denies it to an administrator too.
      record->setAllow((0xFFFFFFFFu & ~(1u << 29)) | (record->allow() & (1u << 29)));
      record->setRights(0x0025FFED);
      record->setDailyTime(kUnlimited);
      record->setDiskQuota(kUnlimited);
      record->setIdleTimeout(kUnlimited);
      record->setSearchLimit(kUnlimited);
      if (view != nullptr) PGClearList(view);
      return;
    case kPrivProfile:
      if (profile != nullptr) MergeRecord(record, profile->privileges(), override);
      return;
    case kPrivPublicName:
      // Keeps bits 0, 1 and 12 at most and grants nothing new; rights and limits stay as they are.
      record->setAllow(record->allow() & 0x1003);
      return;
    case kPrivUnlimitedTime:
      record->setDailyTime(kUnlimited);
      record->setIdleTimeout(kUnlimited);
      return;
    default:
      break;
  }
  // A missing built-in group and an index left in a user's list after its group was deleted both
  // end here without effect.
  if (!InUse(what)) return;
  const PGEntry& g = Table()[static_cast<size_t>(what)];
  MergeDirView(override ? 1 : 0, g.view(), kPGListMax, view, viewField);
  MergeRecord(record, g.privileges(), override);
}

void GetUserPrivs(UserPrivileges* out, const UserProfile* profile, const CR& user, int32_t clientKind, bool admin,
                  bool publicName, uint8_t* view, uint32_t* word) {
  *out = UserPrivileges();
  if (view != nullptr) PGClearList(view);
  // These bits are held before any group is read, so a group or the profile has to deny them to
  // take them away.
  out->setAllow((1u << 9) | (1u << 21) | (1u << 27) | (1u << 28) | (1u << 29) | (1u << 30) | (1u << 31));
  if (user.nameType() == 4) out->setDiskQuota(kUnlimited);
  if (word != nullptr) *word = 0x1240;
  const size_t viewField = kPGListField;

  // The groups of everyone, of the name type and of the user's list add up, the highest limit
  // winning. The client kind's group and then the profile override them, so a limit set in the
  // profile beats all groups.
  MergePrivileges(out, profile, BuiltIn(BuiltInPG::kAllUsers), false, view, viewField);
  switch (user.nameType()) {
    case 1: MergePrivileges(out, profile, BuiltIn(BuiltInPG::kRegularUsers), false, view, viewField); break;
    case 4: MergePrivileges(out, profile, BuiltIn(BuiltInPG::kOtherSites), false, view, viewField); break;
    case 5: MergePrivileges(out, profile, BuiltIn(BuiltInPG::kRemoteUsers), false, view, viewField); break;
    default: break;
  }
  size_t pos = 1;
  for (int32_t g; (g = PGNextIndex(user.pgList(), kCRPGListField, &pos)) >= 0;) {
    // The group of autoregistered users is the one listed group that overrides, so its limits can
    // be lower than those merged before it. Groups later in the list can raise them again.
    MergePrivileges(out, profile, g, g == BuiltIn(BuiltInPG::kAutoregistered), view, viewField);
  }
  MergePrivileges(out, profile, ClientKindGroup(clientKind), true, view, viewField);
  if (profile != nullptr) {
    // The profile's view is merged separately in the next step, because MergePrivileges handles
    // only the privilege record for kPrivProfile.
    MergePrivileges(out, profile, kPrivProfile, true, nullptr, 0);
    MergeDirView(1, profile->bytes() + UserProfile::kDirView, kPGListField, view, viewField);
  }

  // A limit still at zero was set by no layer. The defaults must therefore wait until the merges
  // are done; put in earlier, they would compete with the groups' values as if they had been set.
  if (out->dailyTime() == 0) out->setDailyTime(gDefaults.dailyTime != 0 ? gDefaults.dailyTime : 31536000);
  if (out->searchLimit() == 0) out->setSearchLimit(kUnlimited);
  if (out->idleTimeout() == 0) out->setIdleTimeout(gDefaults.idleTimeout);
  if (out->diskQuota() == 0 || out->diskQuota() == 0xFFFFFFFFu) out->setDiskQuota(kUnlimited);

  // Bit 7 is tested on the merged result, so a group or the profile can give a user the
  // administrator's set. The public name comes last and cuts the allowed bits even after that.
  if (admin || (out->allow() & (1u << 7)) != 0) MergePrivileges(out, profile, kPrivAdministrator, false, view, viewField);
  if (publicName) MergePrivileges(out, profile, kPrivPublicName, false, view, viewField);
}

bool IsMemberOfPG(int32_t index, int32_t clientKind, const CR& user) {
  // Needed because a missing built-in group is also -1: without this test, index -1 would match it
  // below and could count as membership.
  if (index < 0) return false;
  const uint8_t cls = user.nameType();
  auto is = [index](BuiltInPG g) { return index == BuiltIn(g); };
  if (is(BuiltInPG::kAllUsers)) return true;
  if (is(BuiltInPG::kRegularUsers)) return cls == 1;
  if (is(BuiltInPG::kRemoteUsers)) return cls == 5;
  if (is(BuiltInPG::kOtherSites)) return cls == 4 || cls == 10;
  if (is(BuiltInPG::kMacintosh)) return clientKind == 1;
  if (is(BuiltInPG::kCommandLine)) return clientKind == 2;
  if (is(BuiltInPG::kWindows)) return clientKind == 3;
  if (is(BuiltInPG::kVediveraLog)) return clientKind == 8;
  if (is(BuiltInPG::kWebUsers)) return clientKind == 14;
  if (is(BuiltInPG::kDirectoryUsers)) return clientKind == 17 || clientKind == 18;
  // Groups tested above follow from the name type or client kind, whatever the user's list says.
  // The rest, the autoregistered users among them, count only when listed.
  return PGListHas(user.pgList(), kCRPGListField, index);
}
