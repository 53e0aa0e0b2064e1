#include "server/store/profiles/userprofile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/filesystem.h"
#include "runtime/klbytes.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klknownfiles.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "runtime/kltaskhooks.h"
#include "server/fid/folderfile.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/store/format/objreport.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/voltable.h"

namespace {

constexpr const char* kProfileName = "ENProf";
constexpr const char* kProfileTemp = "ENProf.new";

// ---- The lock ----

uint32_t CallerId() {
  const uint32_t t = KLTaskCurrent();
  return t != 0 ? t : 1;
}

void CallerName(uint32_t id, char* out, size_t size) {
  const char* name = id == 1 ? "<mainline>" : KLTaskGetName(id);
  if (name != nullptr && name[0] != 0) {
    std::snprintf(out, size, "%s", name);
  } else {
    std::snprintf(out, size, "task %lu", static_cast<unsigned long>(id));
  }
}

uint32_t MaxURTTTicks() { return static_cast<uint32_t>(KLGetProfileInt("Debug", "MaxURTT", 5400)); }
uint32_t WarnURTTTicks() { return static_cast<uint32_t>(KLGetProfileInt("Debug", "WarnURTT", 1800)); }

// ---- The table ----

uint16_t TablePages(const std::vector<uint8_t>& table) {
  return table.size() < 2 ? 0 : static_cast<uint16_t>(table[0] | table[1] << 8);
}

void SetHead(std::vector<uint8_t>* table, uint16_t pages, uint16_t last) {
  (*table)[0] = static_cast<uint8_t>(pages);
  (*table)[1] = static_cast<uint8_t>(pages >> 8);
  (*table)[2] = static_cast<uint8_t>(last);
  (*table)[3] = static_cast<uint8_t>(last >> 8);
}

// The pages a table really holds, whatever its head says.
size_t HeldPages(const std::vector<uint8_t>& table) {
  if (table.size() < kUnreadHeadSize) return 0;
  return std::min<size_t>(TablePages(table), (table.size() - kUnreadHeadSize) / kUnreadPageSize);
}

uint8_t* Entry(std::vector<uint8_t>* table, int32_t page) {
  return table->data() + kUnreadHeadSize + static_cast<size_t>(page) * kUnreadPageSize;
}

// One conference's page of the unread table (little-endian fields).
KLByteReader EntryReader(const uint8_t* entry) { return KLByteReader(entry, kUnreadPageSize, KLByteOrder::kLittle); }
KLByteWriter EntryWriter(uint8_t* entry) { return KLByteWriter::Over(entry, kUnreadPageSize, KLByteOrder::kLittle); }

bool TestBit(const uint8_t* entry, int32_t slot) {
  return (EntryReader(entry).U32At(kUnreadEntryBits + 4 * (slot / 32)) >> (slot % 32) & 1u) != 0;
}
void SetBit(uint8_t* entry, int32_t slot, bool on) {
  const size_t at = kUnreadEntryBits + 4 * static_cast<size_t>(slot / 32);
  const uint32_t bit = 1u << (slot % 32);
  const uint32_t word = EntryReader(entry).U32At(at);
  EntryWriter(entry).U32At(at, on ? (word | bit) : (word & ~bit));
}

// Holds the shared profile's lock for a scope.
class URTTHold {
 public:
  explicit URTTHold(UserProfileRef* ref) : ref_(ref), held_(ref == nullptr || WaitURTTLock(ref) != 0) {}
  ~URTTHold() {
    if (ref_ != nullptr && held_) UnlockURTT(ref_);
  }
  bool held() const { return held_; }

 private:
  UserProfileRef* ref_;
  bool held_;
};

// ---- Files ----

ObjSpec ProfileSpec(int16_t volume, uint32_t dirId) {
  ObjSpec s{};
  s.volume = volume;
  s.dirId = static_cast<int32_t>(dirId);
  KLCToPStr(s.name, kProfileName);
  return s;
}

// The Windows path of the profile file in `folder`.
std::string ProfilePath(const char* folder) {
  char path[kKLPathMax + 1];
  std::snprintf(path, sizeof path, "%s", folder);
  return KLPathAppend(path, kProfileName) != nullptr ? std::string(path) : std::string();
}

// The whole present file; an absent file reads as empty with 4105. The copy kept from the last
// read or write serves while the file is unchanged.
KLErr ReadWholeFile(const char* folder, std::vector<uint8_t>* out) {
  out->clear();
  const std::string path = ProfilePath(folder);
  if (KLKnownFileBytes(path, out)) return kNoErr;
  const KLFileStamp before = KLStampFile(path);
  std::unique_ptr<CDiskFile, KLObjectDeleter> f(KLNewDiskFile());
  if (!f) return kKLErrFileMemory;
  KLFileSpec spec{};
  spec.folder = folder;
  spec.name = kProfileName;
  KL_TRY(f->SetSpec(&spec));
  KL_TRY(f->Open(kKLRead, kKLShareAll));
  const int32_t end = f->Seek(0, 2);
  KLErr e = end < 0 ? KLErr(kKLErrSeek) : KLErr(kNoErr);
  if (e.ok() && end > 0) {
    try {
      out->resize(static_cast<size_t>(end));
    } catch (const std::bad_alloc&) {
      e = kKLErrFileMemory;
    }
    if (e.ok()) {
      int32_t n = end;
      e = f->ReadAt(out->data(), &n, 0, 0);
      if (e.ok() && n != end) e = kKLErrEndOfFile;
    }
  }
  const KLErr closed = f->Close();
  if (e.ok()) e = closed;
  if (!e.ok()) out->clear();
  if (e.ok()) KLKeepFileBytes(path, before, *out, false);
  return e;
}

// Writes the whole file through a temporary file readable by its owner only.
// Folders whose last profile save failed: what their file holds may not have reached the
// disk, so the next save writes it again even when the bytes are the same.
// Stays global: guards the folders below across the I/O workers' threads.
std::mutex gUnsyncedMutex;
std::unordered_map<std::string, bool>& Unsynced() {
  static std::unordered_map<std::string, bool> folders;
  return folders;
}

bool SavedDurably(const char* folder) {
  std::lock_guard<std::mutex> hold(gUnsyncedMutex);
  return Unsynced().find(folder) == Unsynced().end();
}

KLErr WritePrivateFile(const char* folder, const std::vector<uint8_t>& bytes) {
  const KLErr e = KLWritePrivateFileDurably(folder, kProfileName, kProfileTemp, bytes.data(),
                                            static_cast<uint32_t>(bytes.size()));
  if (e.ok())
    KLKeepFileBytes(ProfilePath(folder), KLFileStamp{}, bytes, true);
  else
    KLForgetFileBytes(ProfilePath(folder));
  try {
    std::lock_guard<std::mutex> hold(gUnsyncedMutex);
    if (e.ok())
      Unsynced().erase(folder);
    else
      Unsynced()[folder] = true;
  } catch (const std::bad_alloc&) {
    return kSrvErrNoMemory;  // not remembered: the caller hears of a failure
  }
  return e;
}

// The file-layer reference of a volume: numbers below 1 are references already. 1070 for a
// volume that is not mounted.
KLErr VolumeRef(int16_t volume, uint16_t* ref) {
  const int16_t r = volume >= 1 ? GetVolRef(volume) : volume;
  if (r >= 0 || r == kNoVolRef) return kSrvErrVolumeNotAvailable;
  *ref = static_cast<uint16_t>(r);
  return 0;
}

// The folder holding a profile file. 1070 or the file layer's code when it cannot be named.
KLErr ProfileFolder(int16_t volume, uint32_t dirId, char (&folder)[kKLPathMax + 1]) {
  uint16_t ref = 0;
  const int32_t mapped = VolumeRef(volume, &ref);
  if (mapped != 0) return mapped;
  return FIDToPath(folder, sizeof folder, ref, dirId, nullptr).code();
}

// ---- Login times kept in memory, by profile folder ----

constexpr size_t kLastUseEnd = UserProfile::kLastUse + 4;

std::mutex gLastUseMutex;
std::unordered_map<std::string, uint32_t>& PendingLastUse() {
  static std::unordered_map<std::string, uint32_t> pending;
  return pending;
}

bool FindLastUse(const char* folder, uint32_t* when) {
  std::lock_guard<std::mutex> hold(gLastUseMutex);
  const auto it = PendingLastUse().find(folder);
  if (it == PendingLastUse().end()) return false;
  *when = it->second;
  return true;
}

// Forgets the folder's time once it is saved, unless a later login noted a newer one.
void ForgetLastUse(const char* folder, uint32_t saved) {
  std::lock_guard<std::mutex> hold(gLastUseMutex);
  const auto it = PendingLastUse().find(folder);
  if (it != PendingLastUse().end() && it->second == saved) PendingLastUse().erase(it);
}

}  // namespace

KLErr NoteProfileLastUse(int16_t volume, uint32_t dirId, uint32_t when) {
  char folder[kKLPathMax + 1];
  const int32_t e = ProfileFolder(volume, dirId, folder);
  if (e != 0) return e;
  try {
    std::lock_guard<std::mutex> hold(gLastUseMutex);
    PendingLastUse()[folder] = when;
  } catch (const std::bad_alloc&) {
    return kSrvErrNoMemory;
  }
  return 0;
}

bool KeptProfileLastUse(int16_t volume, uint32_t dirId, uint32_t* when) {
  char folder[kKLPathMax + 1];
  return ProfileFolder(volume, dirId, folder) == 0 && FindLastUse(folder, when);
}

KLErr FlushProfileLastUse() {
  std::unordered_map<std::string, uint32_t> pending;
  {
    std::lock_guard<std::mutex> hold(gLastUseMutex);
    pending.swap(PendingLastUse());
  }
  int32_t first = 0;
  for (const auto& [folder, when] : pending) {
    std::vector<uint8_t> bytes;
    KLErr e = ReadWholeFile(folder.c_str(), &bytes);
    if (e.ok() && bytes.size() >= kLastUseEnd) {
      KLByteWriter::Over(bytes.data(), bytes.size(), KLByteOrder::kLittle).U32At(UserProfile::kLastUse, when);
      e = WritePrivateFile(folder.c_str(), bytes);
    }
    if (!e.ok()) {
      LogError("Last login time not saved", e.code());
      if (first == 0) first = e.code();
    }
  }
  return first;
}

UserProfileRef NewUserProfileRef(bool withTable) {
  UserProfileRef ref;
  if (withTable) {
    ref.unreadTable.assign(kUnreadHeadSize, 0);
    SetHead(&ref.unreadTable, 0, 0xFFFF);
  }
  return ref;
}

int WaitURTTLock(UserProfileRef* ref) {
  const uint32_t me = CallerId();
  if (ref->lockCount != 0 && ref->lockOwner != me) {
    // Outside a task nothing else runs while this waits: no wait can help.
    if (KLTaskCurrent() != 0) {
      const uint32_t start = KLTickCount();
      const uint32_t limit = MaxURTTTicks();
      // A tick's sleep rather than a bare yield, so the holder's time can pass.
      while (ref->lockCount != 0 && KLTickCount() - start < limit) KLTaskSleep(1, 0);
    }
    if (ref->lockCount != 0) {
      char caller[48];
      char owner[48];
      CallerName(me, caller, sizeof caller);
      CallerName(ref->lockOwner, owner, sizeof owner);
      LogErrorPrintf(0, kSrvErrInternal, 0, "WaitURTTLock: Wait timeout (caller=%s, lock=%s).", caller, owner);
      return 0;
    }
  }
  if (ref->lockCount == 0) {
    ref->lockOwner = me;
    ref->lockStart = KLTickCount();
  }
  ++ref->lockCount;
  return 1;
}

void UnlockURTT(UserProfileRef* ref) {
  const uint32_t me = CallerId();
  char caller[48];
  if (ref->lockCount == 0) {
    CallerName(me, caller, sizeof caller);
    LogErrorPrintf(0, kSrvErrInternal, 0, "UnlockURTT: Not locked (key=%s).", caller);
    return;
  }
  if (ref->lockOwner != me) {
    char owner[48];
    CallerName(me, caller, sizeof caller);
    CallerName(ref->lockOwner, owner, sizeof owner);
    LogErrorPrintf(0, kSrvErrInternal, 0, "UnlockURTT: Unlock mismatch (caller=%s, lock=%s).", caller, owner);
    return;
  }
  if (--ref->lockCount == 0) {
    // A hold within one tick exceeds no limit: the setting is read only for longer ones.
    const uint32_t used = KLTickCount() - ref->lockStart;
    if (used != 0 && used > WarnURTTTicks()) {
      CallerName(me, caller, sizeof caller);
      LogErrorPrintf(0, 0, 0, "URTT Lock: Usage (%lu ticks) exceeded maximum (%s).", static_cast<uint32_t>(used),
                     caller);
    }
    ref->lockOwner = 0;
  }
}

KLErr DecodeProfileFile(const uint8_t* bytes, size_t size, size_t length, UserProfile* record,
                          std::vector<uint8_t>* table, const ObjSpec& location) {
  length = std::min(length, kUserProfileSize);
  if (bytes == nullptr) size = 0;
  if (size < length) return kKLErrEndOfFile;
  UserProfile r = *record;
  std::memcpy(r.bytes(), bytes, length);
  if (length >= kUserProfileShortSize && (r.profileFlags() & kProfileConverted) == 0) {
    r.SetU32(UserProfile::kMovedTo, r.U32(UserProfile::kMovedFrom));
    r.SetU32(UserProfile::kMovedFrom, 0);
    r.setProfileFlags(r.profileFlags() | kProfileConverted);
  }
  if (table == nullptr) {
    *record = r;
    return 0;
  }
  if (length != kUserProfileSize) {
    LogError("Cannot read unread flag table.", kSrvErrInternal);
    return kSrvErrInternal;
  }
  std::vector<uint8_t> t;
  size_t pages = 0;
  if (r.hasTable() != 0) {
    const size_t held = (size - kUserProfileSize) / kUnreadPageSize;
    if (r.pages() < 0 || static_cast<size_t>(r.pages()) > held) {
      ReportBadObjSpecF(location, kKLErrEndOfFile, "Repairing user profile");
      r.setPages(static_cast<int16_t>(std::min(held, kUnreadMaxPages)));
    }
    pages = static_cast<size_t>(r.pages());
  } else {
    LogMessage("Converting old user profile");
    r.setHasTable(1);
    r.setPages(0);
  }
  try {
    t.assign(kUnreadHeadSize + pages * kUnreadPageSize, 0);
  } catch (const std::bad_alloc&) {
    return kSrvErrNoMemory;
  }
  if (pages != 0) std::memcpy(t.data() + kUnreadHeadSize, bytes + kUserProfileSize, pages * kUnreadPageSize);
  SetHead(&t, static_cast<uint16_t>(pages), 0xFFFF);
  *record = r;
  table->swap(t);
  return 0;
}

std::vector<uint8_t> EncodeProfileFile(const std::vector<uint8_t>& old, UserProfile* record, size_t length,
                                       std::vector<uint8_t>* table) {
  length = std::min(length, kUserProfileSize);
  if (table == nullptr) {
    if (length == kUserProfileSize && record->pages() != 0) {
      LogMessage("Attempt to save profile without unread flags");
      length = kUserProfileShortSize;
    }
  } else {
    if (table->size() < kUnreadHeadSize) *table = NewUserProfileRef(true).unreadTable;
    const size_t held = HeldPages(*table);
    SetHead(table, static_cast<uint16_t>(held), static_cast<uint16_t>((*table)[2] | (*table)[3] << 8));
    record->setPages(static_cast<int16_t>(held));
  }
  UserProfile copy = *record;
  if (length >= kUserProfileShortSize) copy.setProfileFlags(copy.profileFlags() | kProfileSavedBits);

  std::vector<uint8_t> out = old;
  if (out.size() < length) out.resize(length, 0);
  std::memcpy(out.data(), copy.bytes(), length);
  if (table != nullptr) {
    if (length < kUserProfileSize) {
      LogMessage("Cannot save unread flag table.");
    } else {
      const size_t n = HeldPages(*table) * kUnreadPageSize;
      out.resize(kUserProfileSize + n);
      if (n != 0) std::memcpy(out.data() + kUserProfileSize, table->data() + kUnreadHeadSize, n);
    }
  }
  return out;
}

KLErr UserProfileIO(int16_t volume, uint32_t dirId, bool read, UserProfile* record, UserProfileRef* shared,
                      size_t length) {
  URTTHold hold(shared);
  if (!hold.held()) return kSrvErrInternal;
  if (record == nullptr) {
    if (shared == nullptr) return kSrvErrInternal;
    record = &shared->profile;
  }
  char folder[kKLPathMax + 1];
  const int32_t named = ProfileFolder(volume, dirId, folder);
  if (named != 0) return named;

  std::vector<uint8_t> bytes;
  const KLErr r = ReadWholeFile(folder, &bytes);
  uint32_t lastUse = 0;
  const bool pending = std::min(length, kUserProfileSize) >= kLastUseEnd && FindLastUse(folder, &lastUse);
  if (read) {
    if (!r.ok()) return r;
    const int32_t e = DecodeProfileFile(bytes.data(), bytes.size(), length, record,
                                        shared != nullptr ? &shared->unreadTable : nullptr, ProfileSpec(volume, dirId));
    if (e == 0 && pending) record->SetU32(UserProfile::kLastUse, lastUse);
    return e;
  }
  if (!r.ok() && r != kKLErrFileNotFound) return r;
  // A login time kept in memory goes out with this save; a later time in the record stays.
  // Times are compared across the 32-bit wrap; 0 is "never" (today's seconds lie more than
  // 2^31 past it, so the wrap comparison would call every real time older than it).
  const uint32_t stored = record->U32(UserProfile::kLastUse);
  if (pending && (stored == 0 || static_cast<int32_t>(lastUse - stored) > 0))
    record->SetU32(UserProfile::kLastUse, lastUse);
  std::vector<uint8_t> out;
  try {
    out = EncodeProfileFile(bytes, record, length, shared != nullptr ? &shared->unreadTable : nullptr);
  } catch (const std::bad_alloc&) {
    return kSrvErrNoMemory;
  }
  // A file that already holds exactly these bytes, written durably, is not written again: a
  // logout that changed nothing costs no sync.
  const KLErr w = r.ok() && out == bytes && SavedDurably(folder) ? KLErr() : WritePrivateFile(folder, out);
  if (w.ok() && pending) ForgetLastUse(folder, lastUse);
  return w;
}

KLErr WriteNewProfile(int16_t volume, uint32_t dirId, UserProfile* record) {
  char folder[kKLPathMax + 1];
  const int32_t named = ProfileFolder(volume, dirId, folder);
  if (named != 0) return named;
  std::vector<uint8_t> out;
  try {
    out = EncodeProfileFile({}, record, kUserProfileSize, nullptr);
  } catch (const std::bad_alloc&) {
    return kSrvErrNoMemory;
  }
  unsigned fileMode = 0;
  unsigned folderMode = 0;
  vell::platform::GetHostCreationModes(&fileMode, &folderMode);
  vell::platform::SetHostCreationModes(fileMode & 0600, folderMode);
  KLErr e = KLWriteSyncedFile(folder, kProfileTemp, out.data(), static_cast<uint32_t>(out.size()));
  vell::platform::SetHostCreationModes(fileMode, folderMode);
  // The waiting profile's name must outlast a crash: a home found without it is taken out.
  if (e.ok()) e = KLSyncFolder(folder);
  return e.code();
}

KLErr CommitNewProfile(int16_t volume, uint32_t dirId) {
  char folder[kKLPathMax + 1];
  const int32_t named = ProfileFolder(volume, dirId, folder);
  if (named != 0) return named;
  char from[kKLPathMax + 1];
  char to[kKLPathMax + 1];
  std::snprintf(from, sizeof from, "%s", folder);
  std::snprintf(to, sizeof to, "%s", folder);
  if (KLPathAppend(from, kProfileTemp) == nullptr || KLPathAppend(to, kProfileName) == nullptr) return kKLErrBadPath;
  KLErr e = KLReplaceFile(from, to);
  KLForgetFileBytes(to);
  if (e.ok()) e = KLSyncFolder(folder);
  return e.code();
}

ProfileState UserProfileState(int16_t volume, uint32_t dirId) {
  char folder[kKLPathMax + 1];
  if (ProfileFolder(volume, dirId, folder) != 0) return ProfileState::kNone;
  std::unique_ptr<CDiskFile, KLObjectDeleter> f(KLNewDiskFile());
  if (!f) return ProfileState::kNone;
  KLFileSpec spec{};
  spec.folder = folder;
  spec.name = kProfileName;
  if (f->SetSpec(&spec).ok() && f->Exists()) return ProfileState::kInPlace;
  spec.name = kProfileTemp;
  if (f->SetSpec(&spec).ok() && f->Exists() && f->GetSize() >= kUserProfileSize) return ProfileState::kWaiting;
  return ProfileState::kNone;
}

int32_t UnreadFindEntry(std::vector<uint8_t>* table, int16_t volume, uint32_t dirId, bool create) {
  if (table->size() < kUnreadHeadSize) return -1;
  const size_t pages = HeldPages(*table);
  auto matches = [&](size_t page) {
    const uint8_t* e = table->data() + kUnreadHeadSize + page * kUnreadPageSize;
    KLByteReader r = EntryReader(e);
    return static_cast<int16_t>(r.U16At(kUnreadEntryVolume)) == volume && r.U32At(kUnreadEntryDir) == dirId;
  };
  const int16_t last = static_cast<int16_t>((*table)[2] | (*table)[3] << 8);
  if (last >= 0 && static_cast<size_t>(last) < pages && matches(static_cast<size_t>(last))) return last;
  for (size_t i = 0; i < pages; ++i) {
    if (matches(i)) {
      SetHead(table, static_cast<uint16_t>(pages), static_cast<uint16_t>(i));
      return static_cast<int32_t>(i);
    }
  }
  if (!create || pages >= kUnreadMaxPages) return -1;
  try {
    table->resize(kUnreadHeadSize + (pages + 1) * kUnreadPageSize);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  uint8_t* e = Entry(table, static_cast<int32_t>(pages));
  std::memset(e, 0, kUnreadPageSize);
  KLByteWriter w = EntryWriter(e);
  w.U16At(kUnreadEntryVolume, static_cast<uint16_t>(volume));
  w.U32At(kUnreadEntryDir, dirId);
  SetHead(table, static_cast<uint16_t>(pages + 1), static_cast<uint16_t>(pages));
  return static_cast<int32_t>(pages);
}

KLResult<bool> SetUnreadFlag(UserProfileRef* ref, int16_t volume, uint32_t dirId, uint32_t itemId, int32_t slot,
                             bool query, uint32_t highest) {
  if (!query && (slot < 0 || slot >= static_cast<int32_t>(kFlagSlots))) return KLErr(kSrvErrObjectDamaged);
  URTTHold hold(ref);
  if (!hold.held()) return KLErr(kSrvErrInternal);
  std::vector<uint8_t>* t = &ref->unreadTable;
  if (query) {
    const int32_t page = UnreadFindEntry(t, volume, dirId, false);
    if (page < 0) return highest != 0;
    const uint8_t* e = Entry(t, page);
    if (EntryReader(e).U32At(kUnreadEntryBase) < highest) return true;
    for (size_t w = 0; w < kUnreadWords; ++w) {
      if (EntryReader(e).U32At(kUnreadEntryBits + 4 * w) != 0) return true;
    }
    return false;
  }
  const bool existed = UnreadFindEntry(t, volume, dirId, false) >= 0;
  const int32_t page = UnreadFindEntry(t, volume, dirId, true);
  if (page < 0) return KLErr(kSrvErrTooManyConferences);
  uint8_t* e = Entry(t, page);
  if (!existed || EntryReader(e).U32At(kUnreadEntryBase) < itemId) {
    SetBit(e, slot, true);
    return true;
  }
  return TestBit(e, slot);
}

KLErr MarkItemRead(UserProfileRef* ref, int16_t volume, uint32_t dirId, uint32_t itemId, int32_t slot,
                     bool* wasUnread) {
  if (slot < 0 || slot >= static_cast<int32_t>(kFlagSlots)) return kSrvErrObjectDamaged;
  URTTHold hold(ref);
  if (!hold.held()) return kSrvErrInternal;
  const int32_t page = UnreadFindEntry(&ref->unreadTable, volume, dirId, true);
  if (page < 0) return kSrvErrTooManyConferences;
  uint8_t* e = Entry(&ref->unreadTable, page);
  bool was;
  if (EntryReader(e).U32At(kUnreadEntryBase) < itemId) {
    was = true;
    EntryWriter(e).U32At(kUnreadEntryBase, itemId);
  } else {
    was = TestBit(e, slot);
  }
  SetBit(e, slot, false);
  if (wasUnread != nullptr) *wasUnread = was;
  return 0;
}

uint32_t UnreadFolderBase(UserProfileRef* ref, int16_t volume, uint32_t dirId) {
  URTTHold hold(ref);
  if (!hold.held()) return 0;
  const int32_t page = UnreadFindEntry(&ref->unreadTable, volume, dirId, false);
  return page < 0 ? 0 : EntryReader(Entry(&ref->unreadTable, page)).U32At(kUnreadEntryBase);
}

KLErr MarkUnread(UserProfileRef* ref, int16_t volume, uint32_t dirId, int32_t slot) {
  if (slot < 0 || slot >= static_cast<int32_t>(kFlagSlots)) return kSrvErrObjectDamaged;
  URTTHold hold(ref);
  if (!hold.held()) return kSrvErrInternal;
  const int32_t page = UnreadFindEntry(&ref->unreadTable, volume, dirId, false);
  if (page < 0) return kSrvErrNotFound;
  SetBit(Entry(&ref->unreadTable, page), slot, true);
  return 0;
}

KLErr ResetFolderUnread(UserProfileRef* ref, int16_t volume, uint32_t dirId, uint32_t base) {
  URTTHold hold(ref);
  if (!hold.held()) return kSrvErrInternal;
  const int32_t page = UnreadFindEntry(&ref->unreadTable, volume, dirId, true);
  if (page < 0) return kSrvErrNoMemory;
  uint8_t* e = Entry(&ref->unreadTable, page);
  EntryWriter(e).U32At(kUnreadEntryBase, base);
  std::memset(e + kUnreadEntryBits, 0, 4 * kUnreadWords);
  return 0;
}

int64_t GetProfileFolderValue(const UserProfileRef* ref, int16_t volume, uint32_t dirId) {
  if (ref == nullptr) return -1;
  const UserProfile& p = ref->profile;
  if (p.mailboxVolume() == volume && p.mailboxDir() == dirId) return p.U32(UserProfile::kMailboxLastId);
  if (p.calendarVolume() == volume && p.calendarDir() == dirId) return p.U32(UserProfile::kCalendarLastId);
  return -1;
}

KLErr MaskUnreadFlags(UserProfileRef* ref, const DirHeader& container, int16_t volume, uint32_t dirId) {
  URTTHold hold(ref);
  if (!hold.held()) return kSrvErrInternal;
  const int32_t page = UnreadFindEntry(&ref->unreadTable, volume, dirId, false);
  if (page < 0) return 0;
  uint8_t* e = Entry(&ref->unreadTable, page);
  for (size_t w = 0; w < kUnreadWords; ++w) {
    const size_t at = kUnreadEntryBits + 4 * w;
    EntryWriter(e).U32At(at, EntryReader(e).U32At(at) & container.U32(DirHeader::kSlotMap + 4 * w));
  }
  return 0;
}
