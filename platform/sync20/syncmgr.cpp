// The synchronisation library's session: the handheld folder, the databases the conduits have
// open (each held in memory and written back whole when it is closed), the handheld's
// features, the conduits' registrations and the HotSync log.
#include "platform/sync20/syncmgr.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/modules.h"
#include "platform/sync20/pdb_format.h"
#include "platform/sync20/syncmgr_host.h"

namespace vell::sync20 {

namespace {

// The calls on a handle work on this copy in memory; the file at path is replaced only by
// WriteBack.
struct OpenDatabase {
  PdbDatabase db;
  std::string path;
  uint8_t mode = 0;
  // Set by every call that alters db and cleared only after a successful save, so a failed write
  // stays pending while the database is open.
  bool changed = false;
  uint16_t walk = 0;  // SyncResetRecordIndex's position
};

// Holds what lasts for one synchronisation. Beginning and ending replace it whole, so handles,
// counts and conduit numbers do not carry over.
struct Session {
  bool active = false;
  std::string folder;
  // Keyed by the handle given to the conduit, 1 to 255; 0 is never a key and stands for no
  // database.
  std::map<uint8_t, OpenDatabase> open;
  int registered = 0;
  int32_t nextConduit = 1;
};

// The mutex guards every other member. Features, the yield hook and the log sit outside Session so
// that they outlive it: features can be set before a session begins, and lines logged while it
// ends can still be taken.
struct State {
  std::mutex mutex;
  Session session;
  std::map<std::pair<uint32_t, uint16_t>, uint32_t> features;
  void (*yield)() = nullptr;
  std::vector<std::string> log;
};

// The state is built on first use, which C++ makes thread-safe, so it is ready however early a
// caller arrives.
State& S() {
  static State state;
  return state;
}

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The name a database file's header carries, or empty when it has none that can be read.
std::string HeaderName(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  // The extra byte keeps the buffer terminated whatever is read into it.
  char name[kPdbNameSize + 1] = {};
  const size_t n = std::fread(name, 1, kPdbNameSize, f);
  std::fclose(f);
  // A file shorter than the name field, or a field with no zero byte, gives no name. A name
  // returned from here therefore has at most 31 bytes.
  if (n != kPdbNameSize || std::memchr(name, 0, kPdbNameSize) == nullptr) return {};
  return name;
}

// The mutex is not taken here: callers hold it already, and locking it twice in one thread is not
// allowed.
void AddLog(State& s, std::string line) { s.log.push_back(std::move(line)); }

// The pointer stays good while the entry is in the map, as adding or removing other entries does
// not move it. Use it only under the mutex.
OpenDatabase* FindOpen(Session& session, uint8_t handle) {
  auto it = session.open.find(handle);
  return it == session.open.end() ? nullptr : &it->second;
}

// Writes an open database back when it was changed. 0 or kSyncErrIO (logged).
int32_t WriteBack(State& s, OpenDatabase& o) {
  // A database that was only read keeps its file untouched, including its modification date and
  // number.
  if (!o.changed) return kSyncErrNone;
  // The date and number are set before saving so that the file carries them. If the save fails
  // they stay advanced, and the next attempt advances them again.
  o.db.modified = HandheldNow();
  ++o.db.modNumber;
  std::string why;
  if (!SavePdbFile(o.path, o.db, &why)) {
    AddLog(s, "The database " + o.db.name + " could not be written: " + why);
    return kSyncErrIO;
  }
  o.changed = false;
  return kSyncErrNone;
}

// The block's view of a record of the file.
void ReportRecord(const PdbRecord& r, uint16_t index, RawRecordInfo* info) {
  info->recordId = r.id;
  info->index = index;
  const uint8_t a = r.attributes;
  // Bit 0x08 has two meanings, so the deleted bit must be tested first. 0x88 is a deleted record
  // to be archived, reported with category 0; 0x48 is a live, dirty record in category 8.
  if ((a & kPdbRecDeleted) != 0) {
    info->attributes = static_cast<uint8_t>(((a & kPdbRecArchive) != 0 ? kSyncRecArchived : kSyncRecDeleted) |
                                            (a & (kPdbRecDirty | kPdbRecBusy | kPdbRecSecret)));
    info->category = 0;
  } else {
    info->attributes = static_cast<uint8_t>(a & (kPdbRecDirty | kPdbRecBusy | kPdbRecSecret));
    info->category = static_cast<uint16_t>(a & kPdbRecCategory);
  }
}

int32_t CopyRecord(const PdbRecord& r, uint16_t index, RawRecordInfo* info) {
  ReportRecord(r, index, info);
  // The size is stored before the buffer is checked, so a caller whose buffer is too small learns
  // how much to provide and can ask again. An empty record succeeds even with no buffer.
  info->recordSize = static_cast<uint32_t>(r.data.size());
  if (r.data.size() > info->bufferSize) return kSyncErrBufferTooSmall;
  if (!r.data.empty()) std::memcpy(info->buffer, r.data.data(), r.data.size());
  return kSyncErrNone;
}

// The file's attribute byte for what a block says.
uint8_t FileAttributes(const RawRecordInfo& info) {
  const uint8_t flags = info.attributes & (kSyncRecDirty | kSyncRecBusy | kSyncRecSecret);
  // Archived is tested before deleted and wins when both are set, because the file expresses it as
  // deleted plus the archive bit. The category is dropped in both cases, since its bits overlap
  // the archive bit.
  if ((info.attributes & kSyncRecArchived) != 0) return static_cast<uint8_t>(kPdbRecDeleted | kPdbRecArchive | flags);
  if ((info.attributes & kSyncRecDeleted) != 0) return static_cast<uint8_t>(kPdbRecDeleted | flags);
  // Only the low four bits of the category fit: 18 would be stored as 2.
  return static_cast<uint8_t>(flags | (info.category & kPdbRecCategory));
}

// An open database the caller may change: null with *code set otherwise.
OpenDatabase* Writable(Session& session, uint8_t handle, int32_t* code) {
  // The handle is checked before the mode, so an unknown handle is a bad argument and not a
  // read-only database. The mutex must be held for as long as the result is used.
  OpenDatabase* o = FindOpen(session, handle);
  if (o == nullptr) {
    *code = kSyncErrBadArgument;
    return nullptr;
  }
  if ((o->mode & kSyncModeWrite) == 0) {
    *code = kSyncErrReadOnly;
    return nullptr;
  }
  return o;
}

// Gives the lowest free handle, or 0 when all 255 are in use. A closed handle is given out again:
// with 1, 2 and 3 open, closing 2 makes 2 the next one.
uint8_t FreeHandle(const Session& session) {
  // The counter is wider than a handle because a uint8_t would wrap from 255 to 0 and the loop
  // would not end.
  for (unsigned h = 1; h <= 255; ++h)
    if (session.open.count(static_cast<uint8_t>(h)) == 0) return static_cast<uint8_t>(h);
  return 0;
}

// The ordinal table GetProcAddress reads (platform/modules.h).
const vell::platform::OrdinalEntry kOrdinals[] = {
    {kSyncOrdRegister, "SyncMgrRegister"},
    {kSyncOrdUnregister, "SyncMgrUnregister"},
    {kSyncOrdOpenDatabase, "SyncMgrOpenDatabase"},
    {kSyncOrdCreateDatabase, "SyncMgrCreateDatabase"},
    {kSyncOrdCloseDatabase, "SyncMgrCloseDatabase"},
    {kSyncOrdFinishDatabase, "SyncMgrFinishDatabase"},
    {kSyncOrdWriteRecord, "SyncMgrWriteRecord"},
    {kSyncOrdDeleteRecord, "SyncMgrDeleteRecord"},
    {kSyncOrdReadRecordById, "SyncMgrReadRecordById"},
    {kSyncOrdReadRecordByIndex, "SyncMgrReadRecordByIndex"},
    {kSyncOrdReadAppInfo, "SyncMgrReadAppInfo"},
    {kSyncOrdWriteAppInfo, "SyncMgrWriteAppInfo"},
    {kSyncOrdDeleteAllRecords, "SyncMgrDeleteAllRecords"},
    {kSyncOrdAddLogLine, "SyncMgrAddLogLine"},
};

}  // namespace

// ---- Host side ----

bool BeginSyncSession(const std::string& folder, std::string* why) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  // There is one session for the whole process; starting another here would discard open databases
  // with their unsaved changes.
  if (s.session.active) {
    if (why != nullptr) *why = "a synchronisation is running already";
    return false;
  }
  if (!IsDirectory(folder)) {
    if (why != nullptr) *why = folder + ": no such folder";
    return false;
  }
  s.session = Session{};
  s.session.active = true;
  s.session.folder = folder;
  return true;
}

void EndSyncSession() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  // Databases the conduits left open are saved here. The result can be dropped because WriteBack
  // logs a failure, and the log survives the reset below. With no session the map is empty and
  // nothing is written.
  for (auto& [handle, o] : s.session.open) (void)WriteBack(s, o);
  s.session = Session{};
}

bool SyncSessionActive() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  return s.session.active;
}

// A second value for the same creator and number replaces the first.
void SetHandheldFeature(uint32_t creator, uint16_t number, uint32_t value) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.features[{creator, number}] = value;
}

void ClearHandheldFeatures() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.features.clear();
}

// A null hook turns yielding off.
void SetYieldHook(void (*hook)()) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  s.yield = hook;
}

std::vector<std::string> TakeLogLines() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  std::vector<std::string> lines;
  // Swapping under the lock empties the log as it is read, so a line is handed out once and none
  // added meanwhile is lost.
  lines.swap(s.log);
  return lines;
}

std::string LogLineToUtf8(const std::string& line) {
  // Code page 1252's bytes 0x80-0x9F; the rest of the upper half is Latin-1.
  static const uint16_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                     0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  // The bytes are taken as unsigned; a signed char would make the upper half negative and break
  // the comparisons and the table index.
  for (const unsigned char c : line) {
    uint32_t u = c;
    // Byte 0x80 becomes 0x20AC and is written as E2 82 AC, while 0xE9 keeps its value and becomes
    // C3 A9. The table's largest value is below 0x10000, so three bytes are enough.
    if (c >= 0x80 && c < 0xA0) u = kHigh[c - 0x80];
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

int OpenDatabaseCount() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  return static_cast<int>(s.session.open.size());
}

int RegisteredConduitCount() {
  State& s = S();
  std::lock_guard lock(s.mutex);
  return s.session.registered;
}

// Other bytes become % and two hex digits, so "To/Do" gives "To%2FDo.pdb" and a slash cannot lead
// out of the folder. As % is itself escaped, two different names do not end up with the same file
// name.
std::string DatabaseFileName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : name) {
    if (std::isalnum(c) != 0 || c == ' ' || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + ".pdb";
}

// The name must not be empty: HeaderName returns an empty string for a file it cannot read, and
// such a file would then match.
std::string FindDatabaseFile(const std::string& folder, const std::string& name) {
  const std::string own = folder + "/" + DatabaseFileName(name);
  // The file name this library would choose is tried first, which avoids opening every database in
  // the folder. The header is not compared in this case.
  if (IsFile(own)) return own;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return {};
  std::vector<std::string> files;
  while (const dirent* e = ::readdir(dir)) {
    const std::string file = e->d_name;
    // The ending is compared without regard to case, and a file called just ".pdb" is passed over.
    if (file.size() > 4 && strcasecmp(file.c_str() + file.size() - 4, ".pdb") == 0) files.push_back(file);
  }
  ::closedir(dir);
  // readdir gives no fixed order; sorting makes the choice repeatable when two files carry the
  // same name in their headers.
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    const std::string path = folder + "/" + file;
    if (IsFile(path) && HeaderName(path) == name) return path;
  }
  return {};
}

// The result is local wall-clock time, not UTC, so the zone's offset is added. At one hour east of
// UTC, the start of 1970 in UTC gives 2082844800 + 3600 = 2082848400.
uint32_t HandheldNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  constexpr int64_t k1904To1970 = 2082844800;
  return static_cast<uint32_t>(static_cast<int64_t>(now) + local.tm_gmtoff + k1904To1970);
}

}  // namespace vell::sync20

using namespace vell::sync20;

// Read by GetProcAddress for lookups by ordinal.
extern "C" __attribute__((visibility("default"))) const vell::platform::OrdinalTable VellModuleOrdinalTable = {
    static_cast<uint32_t>(std::size(kOrdinals)), kOrdinals};

extern "C" {

// Features belong to the process, so no session is needed. The caller's value is left alone when
// the feature is not found.
int32_t SyncReadFeature(uint32_t creator, uint16_t number, uint32_t* value) {
  if (value == nullptr) return kSyncErrBadArgument;
  State& s = S();
  std::lock_guard lock(s.mutex);
  auto it = s.features.find({creator, number});
  if (it == s.features.end()) return kSyncErrNotFound;
  *value = it->second;
  return kSyncErrNone;
}

int32_t SyncYieldCycles(uint16_t cycles) {
  void (*hook)() = nullptr;
  {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // The hook is copied under the lock and called after its release, so it may call back into
    // this library without deadlocking on the mutex.
    hook = s.yield;
  }
  for (uint16_t i = 0; hook != nullptr && i < cycles; ++i) hook();
  return kSyncErrNone;
}

int32_t SyncMgrRegister(int32_t* conduitHandle) {
  if (conduitHandle == nullptr) return kSyncErrBadArgument;
  State& s = S();
  std::lock_guard lock(s.mutex);
  if (!s.session.active) return kSyncErrBadArgument;
  // Registrations are kept as a count, while the numbers handed out rise from 1 and are not reused
  // within a session.
  ++s.session.registered;
  *conduitHandle = s.session.nextConduit++;
  return kSyncErrNone;
}

int32_t SyncMgrUnregister(int32_t conduitHandle) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  if (!s.session.active || conduitHandle <= 0 || s.session.registered == 0) return kSyncErrBadArgument;
  --s.session.registered;
  return kSyncErrNone;
}

int32_t SyncMgrOpenDatabase(const char* name, uint8_t cardNo, uint8_t* dbHandle, uint8_t mode) {
  if (name == nullptr || dbHandle == nullptr) return kSyncErrBadArgument;
  *dbHandle = 0;
  State& s = S();
  std::lock_guard lock(s.mutex);
  if (!s.session.active) return kSyncErrBadArgument;
  // At most 32 bytes are read, so a name without a terminator does not send the copy further.
  const std::string wanted(name, strnlen(name, kPdbNameSize));
  // Card 0 is the only one there is.
  if (cardNo != 0 || wanted.empty()) return kSyncErrNotFound;
  // A database is open at most once. Two copies in memory would each write the whole file, and the
  // later save would undo the earlier one.
  for (const auto& [h, o] : s.session.open)
    if (o.db.name == wanted) return kSyncErrAlreadyOpen;
  const std::string path = FindDatabaseFile(s.session.folder, wanted);
  if (path.empty()) return kSyncErrNotFound;
  const uint8_t handle = FreeHandle(s.session);
  // Running out of handles has no code of its own and is reported as already open.
  if (handle == 0) return kSyncErrAlreadyOpen;
  OpenDatabase o;
  std::string why;
  // Loading goes into a local object, so a damaged file leaves no entry in the map and uses up no
  // handle.
  if (!LoadPdbFile(path, &o.db, &why)) {
    AddLog(s, "The database " + wanted + " (" + path + ") cannot be read: " + why);
    return kSyncErrDamaged;
  }
  o.path = path;
  o.mode = mode;
  s.session.open.emplace(handle, std::move(o));
  *dbHandle = handle;
  return kSyncErrNone;
}

int32_t SyncMgrCreateDatabase(DbCreateInfo* info) {
  if (info == nullptr) return kSyncErrBadArgument;
  info->dbHandle = 0;
  State& s = S();
  std::lock_guard lock(s.mutex);
  if (!s.session.active) return kSyncErrBadArgument;
  const size_t length = strnlen(info->name, sizeof info->name);
  if (length == 0) return kSyncErrBadArgument;
  // A longer name is refused here because SerializePdb would cut it to 31 bytes and the database
  // could not be found by its full name.
  if (length >= kPdbNameSize) return kSyncErrTooLarge;
  const std::string name(info->name, length);
  if (info->cardNo != 0) return kSyncErrNotFound;
  // This also finds a database whose file has some other name but whose header carries this one.
  if (!FindDatabaseFile(s.session.folder, name).empty()) return kSyncErrAlreadyOpen;
  const uint8_t handle = FreeHandle(s.session);
  if (handle == 0) return kSyncErrAlreadyOpen;
  OpenDatabase o;
  o.db.name = name;
  o.db.creator = info->creator;
  o.db.type = info->type;
  o.db.created = o.db.modified = HandheldNow();
  // As the handheld's application would: its categories are there from the start.
  o.db.hasAppInfo = true;
  o.db.appInfo = NewCategoryBlock();
  o.path = s.session.folder + "/" + DatabaseFileName(name);
  o.mode = kSyncModeRead | kSyncModeWrite | kSyncModeExclusive;
  // Marking the new database changed makes WriteBack save it at once. Its file thus exists before
  // the conduit gets a handle, and if the write fails nothing is left open.
  o.changed = true;
  const int32_t e = WriteBack(s, o);
  if (e != kSyncErrNone) return e;
  s.session.open.emplace(handle, std::move(o));
  info->dbHandle = handle;
  return kSyncErrNone;
}

int32_t SyncMgrCloseDatabase(uint8_t dbHandle) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  auto it = s.session.open.find(dbHandle);
  if (it == s.session.open.end()) return kSyncErrBadArgument;
  // The entry goes whether or not the save succeeded, so on failure the unsaved changes are gone
  // and the returned code and log line are the only notice.
  const int32_t e = WriteBack(s, it->second);
  s.session.open.erase(it);
  return e;
}

// The handle stays open: this settles the records in memory, and the file follows on closing or at
// the session's end.
int32_t SyncMgrFinishDatabase(uint8_t dbHandle) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  int32_t e = 0;
  OpenDatabase* o = Writable(s.session, dbHandle, &e);
  if (o == nullptr) return e;
  auto& records = o->db.records;
  // Archived records go as well, since they carry the deleted bit too. The remaining records move
  // down, so indexes read earlier no longer hold.
  records.erase(std::remove_if(records.begin(), records.end(),
                               [](const PdbRecord& r) { return (r.attributes & kPdbRecDeleted) != 0; }),
                records.end());
  // Only the dirty bit is cleared: 0x43 becomes 0x03 and keeps its category.
  for (PdbRecord& r : records) r.attributes &= static_cast<uint8_t>(~kPdbRecDirty);
  o->db.backedUp = HandheldNow();
  o->changed = true;
  return kSyncErrNone;
}

int32_t SyncMgrWriteRecord(RawRecordInfo* record) {
  if (record == nullptr || (record->recordSize != 0 && record->buffer == nullptr)) return kSyncErrBadArgument;
  State& s = S();
  std::lock_guard lock(s.mutex);
  int32_t e = 0;
  OpenDatabase* o = Writable(s.session, record->dbHandle, &e);
  if (o == nullptr) return e;
  // ParsePdb enforces the same limit, so a larger record would make the saved file unreadable.
  if (record->recordSize > kPdbMaxRecordSize) return kSyncErrTooLarge;
  PdbRecord* target = nullptr;
  // Id 0 asks for a new record. It goes at the end, which leaves existing indexes valid, and its
  // id and index are handed back in the block.
  if (record->recordId == 0) {
    // The file's record count is 16 bits wide, so 65535 is the most it can state.
    if (o->db.records.size() >= kPdbMaxRecords) return kSyncErrTooLarge;
    const uint32_t id = o->db.NewId();
    if (id == 0) return kSyncErrTooLarge;
    o->db.records.push_back(PdbRecord{0, id, {}});
    target = &o->db.records.back();
    record->recordId = id;
    record->index = static_cast<uint16_t>(o->db.records.size() - 1);
  } else {
    // The top byte of the id is ignored: 0x01000005 finds record 5.
    target = o->db.Find(record->recordId & kPdbMaxUniqueId);
    if (target == nullptr) return kSyncErrNotFound;
  }
  // Attributes and data are both replaced whole; nothing of the old record is merged in.
  target->attributes = FileAttributes(*record);
  target->data.assign(record->buffer, record->buffer + record->recordSize);
  o->changed = true;
  return kSyncErrNone;
}

int32_t SyncMgrDeleteRecord(RawRecordInfo* record) {
  if (record == nullptr) return kSyncErrBadArgument;
  State& s = S();
  std::lock_guard lock(s.mutex);
  int32_t e = 0;
  OpenDatabase* o = Writable(s.session, record->dbHandle, &e);
  if (o == nullptr) return e;
  auto& records = o->db.records;
  const uint32_t id = record->recordId & kPdbMaxUniqueId;
  auto it = std::find_if(records.begin(), records.end(), [id](const PdbRecord& r) { return r.id == id; });
  if (it == records.end()) return kSyncErrNotFound;
  // The record is removed at once, not just marked. Those after it move down: once index 2 is
  // deleted, the former index 3 is read as 2.
  records.erase(it);
  o->changed = true;
  return kSyncErrNone;
}

int32_t SyncMgrReadRecordById(RawRecordInfo* record) {
  if (record == nullptr || (record->bufferSize != 0 && record->buffer == nullptr)) return kSyncErrBadArgument;
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenDatabase* o = FindOpen(s.session, record->dbHandle);
  if (o == nullptr) return kSyncErrBadArgument;
  const uint32_t id = record->recordId & kPdbMaxUniqueId;
  // The search is done here and not through Find because the block must also report the record's
  // index.
  for (size_t i = 0; i < o->db.records.size(); ++i)
    if (o->db.records[i].id == id) return CopyRecord(o->db.records[i], static_cast<uint16_t>(i), record);
  return kSyncErrNotFound;
}

int32_t SyncMgrReadRecordByIndex(RawRecordInfo* record) {
  if (record == nullptr || (record->bufferSize != 0 && record->buffer == nullptr)) return kSyncErrBadArgument;
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenDatabase* o = FindOpen(s.session, record->dbHandle);
  if (o == nullptr) return kSyncErrBadArgument;
  // Indexes start at 0, and not found marks the end of a walk. Records marked deleted are returned
  // too, so the caller must look at the attributes.
  if (record->index >= o->db.records.size()) return kSyncErrNotFound;
  return CopyRecord(o->db.records[record->index], record->index, record);
}

int32_t SyncMgrReadAppInfo(uint8_t dbHandle, DbGenInfo* info) {
  if (info == nullptr || (info->totalBytes != 0 && info->buffer == nullptr)) return kSyncErrBadArgument;
  info->bytesRead = 0;
  State& s = S();
  std::lock_guard lock(s.mutex);
  if (!s.session.active) return kSyncErrBadArgument;
  const std::string name(info->name, strnlen(info->name, sizeof info->name));
  // Declared out here because db may point to it until the copy at the end.
  PdbDatabase loaded;
  const PdbDatabase* db = nullptr;
  // An empty name selects by handle; otherwise the name decides and dbHandle is ignored.
  if (name.empty()) {
    OpenDatabase* o = FindOpen(s.session, dbHandle);
    if (o == nullptr) return kSyncErrBadArgument;
    db = &o->db;
  } else {
    // An open copy is preferred to the file, as it may hold changes not yet saved.
    for (const auto& [h, o] : s.session.open)
      if (o.db.name == name) db = &o.db;
    if (db == nullptr) {
      const std::string path = FindDatabaseFile(s.session.folder, name);
      if (path.empty()) return kSyncErrNotFound;
      std::string why;
      // The file is read for this call alone; no handle is taken and nothing stays open.
      if (!LoadPdbFile(path, &loaded, &why)) {
        AddLog(s, "The database " + name + " (" + path + ") cannot be read: " + why);
        return kSyncErrDamaged;
      }
      db = &loaded;
    }
  }
  if (!db->hasAppInfo || db->appInfo.empty()) return kSyncErrNotFound;
  // A short buffer gets the beginning of the block and still succeeds, unlike a record read: with
  // room for 100 bytes of a 276-byte block, bytesRead is 100.
  const size_t n = std::min<size_t>(db->appInfo.size(), info->totalBytes);
  if (n != 0) std::memcpy(info->buffer, db->appInfo.data(), n);
  info->bytesRead = static_cast<uint16_t>(n);
  return kSyncErrNone;
}

int32_t SyncMgrWriteAppInfo(uint8_t dbHandle, DbGenInfo* info) {
  if (info == nullptr || (info->totalBytes != 0 && info->buffer == nullptr)) return kSyncErrBadArgument;
  State& s = S();
  std::lock_guard lock(s.mutex);
  int32_t e = 0;
  OpenDatabase* o = Writable(s.session, dbHandle, &e);
  if (o == nullptr) return e;
  // Zero bytes remove the block, and the next save then writes offset 0 for it.
  o->db.hasAppInfo = info->totalBytes != 0;
  o->db.appInfo.assign(info->buffer, info->buffer + info->totalBytes);
  o->changed = true;
  return kSyncErrNone;
}

int32_t SyncMgrDeleteAllRecords(uint8_t dbHandle) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  int32_t e = 0;
  OpenDatabase* o = Writable(s.session, dbHandle, &e);
  if (o == nullptr) return e;
  // The information blocks and the id seed stay, so records added later do not start again from
  // the first ids.
  o->db.records.clear();
  o->changed = true;
  return kSyncErrNone;
}

int32_t SyncMgrAddLogLine(const char* text) {
  if (text == nullptr) return kSyncErrBadArgument;
  State& s = S();
  std::lock_guard lock(s.mutex);
  // A line is bounded: a conduit's text that lacks its terminator takes no more than this.
  AddLog(s, std::string(text, strnlen(text, 4096)));
  return kSyncErrNone;
}

int32_t SyncResetRecordIndex(uint8_t dbHandle) {
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenDatabase* o = FindOpen(s.session, dbHandle);
  if (o == nullptr) return kSyncErrBadArgument;
  o->walk = 0;
  return kSyncErrNone;
}

int32_t SyncGetDBRecordCount(uint8_t dbHandle, uint16_t* count) {
  if (count == nullptr) return kSyncErrBadArgument;
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenDatabase* o = FindOpen(s.session, dbHandle);
  if (o == nullptr) return kSyncErrBadArgument;
  *count = static_cast<uint16_t>(o->db.records.size());
  return kSyncErrNone;
}

int32_t SyncReadPositionXMap(PositionXMap* map) {
  if (map == nullptr || (map->bufferSize != 0 && map->buffer == nullptr)) return kSyncErrBadArgument;
  State& s = S();
  std::lock_guard lock(s.mutex);
  OpenDatabase* o = FindOpen(s.session, map->dbHandle);
  if (o == nullptr) return kSyncErrBadArgument;
  const size_t total = o->db.records.size();
  // Starting exactly at the end is allowed and gives zero ids, so a caller reading in batches
  // finishes without an error.
  if (map->firstIndex > total) return kSyncErrNotFound;
  // The smallest of three limits holds: asking for 10 ids from index 5 of 12 records with a
  // 20-byte buffer gives min(10, 7, 5) = 5.
  const size_t n = std::min<size_t>({map->count, total - map->firstIndex, map->bufferSize / 4});
  for (size_t i = 0; i < n; ++i) {
    const uint32_t id = o->db.records[map->firstIndex + i].id;
    uint8_t* p = map->buffer + 4 * i;
    // Ids are written as four big-endian bytes whatever the host's order; the first is 0 as ids
    // have 24 bits, so 0x012345 becomes 00 01 23 45.
    p[0] = static_cast<uint8_t>(id >> 24);
    p[1] = static_cast<uint8_t>(id >> 16);
    p[2] = static_cast<uint8_t>(id >> 8);
    p[3] = static_cast<uint8_t>(id);
  }
  // The count asked for is replaced by the count delivered, which the caller can add to firstIndex
  // for the next batch.
  map->count = static_cast<uint16_t>(n);
  o->walk = static_cast<uint16_t>(map->firstIndex + n);
  return kSyncErrNone;
}

}  // extern "C"
