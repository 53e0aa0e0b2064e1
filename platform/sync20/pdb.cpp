/*
 * Converts a database between its form in memory and the big-endian bytes of its file, and moves
 * those bytes to and from disk. LoadPdbFile gathers the whole file before ParsePdb looks at it;
 * SavePdbFile has SerializePdb build the whole image before anything is written. Parsing keeps no
 * offsets: blocks and records become vectors of their own, and serialising works out a new layout
 * from their sizes. No state is shared between calls, so callers must guard a database that
 * several threads use.
 */
#include "platform/sync20/pdb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/sync20/pdb_format.h"

namespace vell::sync20 {

namespace {

// Numbers are put together byte by byte, so neither the host's byte order nor the alignment of p
// matters: 12 34 gives 0x1234.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get24(const uint8_t* p) { return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]; }
// Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t Get32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
// Bits above the 24th are dropped, so the value must already fit.
void Put24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Returning false from here lets a caller report and leave in one statement; why may be null when
// no reason is wanted.
bool Fail(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return false;
}

}  // namespace

PdbRecord* PdbDatabase::Find(uint32_t id) {
  for (PdbRecord& r : records)
    if (r.id == id) return &r;
  return nullptr;
}

// The seed moves on with each try and is saved with the database, so new ids carry on from the
// last one given instead of filling gaps at once.
uint32_t PdbDatabase::NewId() {
  std::set<uint32_t> used;
  for (const PdbRecord& r : records) used.insert(r.id);
  for (uint32_t tries = 0; tries < kPdbMaxUniqueId; ++tries) {
    // The mask wraps the seed within 24 bits: after 0xFFFFFF comes 0, which is passed over, then
    // 1.
    idSeed = (idSeed + 1) & kPdbMaxUniqueId;
    if (idSeed != 0 && used.count(idSeed) == 0) return idSeed;
  }
  return 0;
}

bool ParsePdb(const uint8_t* bytes, size_t size, PdbDatabase* db, std::string* why) {
  *db = PdbDatabase{};
  // This must come first: the fixed-offset reads below rely on a whole header being there.
  if (bytes == nullptr || size < kPdbHeaderSize) return Fail(why, "the header is cut short");
  const void* end = std::memchr(bytes + kPdbName, 0, kPdbNameSize);
  if (end == nullptr) return Fail(why, "the database name is not terminated");
  db->name.assign(reinterpret_cast<const char*>(bytes), static_cast<const uint8_t*>(end) - bytes);
  db->attributes = Get16(bytes + kPdbAttributes);
  if ((db->attributes & kPdbAttrResource) != 0) return Fail(why, "a resource database holds no records");
  db->version = Get16(bytes + kPdbVersion);
  db->created = Get32(bytes + kPdbCreated);
  db->modified = Get32(bytes + kPdbModified);
  db->backedUp = Get32(bytes + kPdbBackedUp);
  db->modNumber = Get32(bytes + kPdbModNumber);
  db->type = Get32(bytes + kPdbType);
  db->creator = Get32(bytes + kPdbCreator);
  db->idSeed = Get32(bytes + kPdbIdSeed) & kPdbMaxUniqueId;
  if (Get32(bytes + kPdbNextList) != 0) return Fail(why, "the record list continues elsewhere");
  const size_t count = Get16(bytes + kPdbRecordCount);
  // The count is 16 bits wide, so this cannot overflow. Three records give 78 + 3 * 8 = 102, the
  // lowest offset a block or record may have.
  const size_t listEnd = kPdbHeaderSize + count * kPdbEntrySize;
  if (listEnd > size) return Fail(why, "the record list is longer than the file");

  const uint32_t appInfo = Get32(bytes + kPdbAppInfo);
  const uint32_t sortInfo = Get32(bytes + kPdbSortInfo);
  // An offset equal to the file's size is accepted: it marks a block that is present but empty.
  if (appInfo != 0 && (appInfo < listEnd || appInfo > size))
    return Fail(why, "the application-information block lies outside the file");
  if (sortInfo != 0 && (sortInfo < listEnd || sortInfo > size))
    return Fail(why, "the sort-information block lies outside the file");
  if (appInfo != 0 && sortInfo != 0 && sortInfo < appInfo) return Fail(why, "the blocks are out of order");

  // The records: offsets in list order, each within the file and not before the previous one.
  std::vector<size_t> offsets(count);
  std::set<uint32_t> ids;
  db->records.resize(count);
  size_t previous = listEnd;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = bytes + kPdbHeaderSize + i * kPdbEntrySize;
    const size_t offset = Get32(e + kPdbEntryOffset);
    if (offset < listEnd || offset > size) return Fail(why, "record " + std::to_string(i) + " lies outside the file");
    // Equal offsets pass, since the first of the two records is then simply empty.
    if (offset < previous) return Fail(why, "record " + std::to_string(i) + " overlaps the one before it");
    previous = offset;
    offsets[i] = offset;
    PdbRecord& r = db->records[i];
    r.attributes = e[kPdbEntryAttributes];
    r.id = Get24(e + kPdbEntryId);
    if (r.id == 0) return Fail(why, "record " + std::to_string(i) + " has no unique id");
    if (!ids.insert(r.id).second) return Fail(why, "two records have the unique id " + std::to_string(r.id));
  }
  // Without records the blocks may run to the end of the file, so its size stands in for the first
  // offset.
  const size_t firstRecord = count != 0 ? offsets[0] : size;
  if ((appInfo != 0 && appInfo > firstRecord) || (sortInfo != 0 && sortInfo > firstRecord))
    return Fail(why, "a block overlaps the records");
  // A second pass is needed because a record's size depends on the next offset. The ascending
  // order checked above keeps the subtraction from wrapping.
  for (size_t i = 0; i < count; ++i) {
    const size_t next = i + 1 < count ? offsets[i + 1] : size;
    if (next - offsets[i] > kPdbMaxRecordSize) return Fail(why, "record " + std::to_string(i) + " is too large");
    db->records[i].data.assign(bytes + offsets[i], bytes + next);
  }
  if (appInfo != 0) {
    db->hasAppInfo = true;
    // The checks above guarantee appInfo <= sortInfo <= firstRecord where the blocks exist, so
    // neither range copied here can run backwards.
    const size_t stop = sortInfo != 0 ? sortInfo : firstRecord;
    db->appInfo.assign(bytes + appInfo, bytes + stop);
  }
  if (sortInfo != 0) {
    db->hasSortInfo = true;
    db->sortInfo.assign(bytes + sortInfo, bytes + firstRecord);
  }
  return true;
}

std::vector<uint8_t> SerializePdb(const PdbDatabase& db) {
  const size_t count = db.records.size();
  const size_t listEnd = kPdbHeaderSize + count * kPdbEntrySize;
  // This position first lays out the blocks, then becomes the running offset of the record data.
  // With three records and a 276-byte application block, that block starts at 102 + 2 = 104 and
  // the first record at 380.
  size_t at = listEnd + kPdbGapSize;
  // A block that is present but empty still gets a real offset, because 0 in the header means
  // there is none.
  const size_t appInfo = db.hasAppInfo ? at : 0;
  at += db.hasAppInfo ? db.appInfo.size() : 0;
  const size_t sortInfo = db.hasSortInfo ? at : 0;
  at += db.hasSortInfo ? db.sortInfo.size() : 0;
  size_t total = at;
  for (const PdbRecord& r : db.records) total += r.data.size();

  // The zero fill supplies the gap after the list and the padding of the name.
  std::vector<uint8_t> out(total, 0);
  uint8_t* h = out.data();
  // At most 31 bytes are copied, so the last byte of the name field stays zero and ends it.
  std::memcpy(h + kPdbName, db.name.data(), std::min(db.name.size(), kPdbNameSize - 1));
  Put16(h + kPdbAttributes, db.attributes);
  Put16(h + kPdbVersion, db.version);
  Put32(h + kPdbCreated, db.created);
  Put32(h + kPdbModified, db.modified);
  Put32(h + kPdbBackedUp, db.backedUp);
  Put32(h + kPdbModNumber, db.modNumber);
  Put32(h + kPdbAppInfo, static_cast<uint32_t>(appInfo));
  Put32(h + kPdbSortInfo, static_cast<uint32_t>(sortInfo));
  Put32(h + kPdbType, db.type);
  Put32(h + kPdbCreator, db.creator);
  Put32(h + kPdbIdSeed, db.idSeed);
  Put32(h + kPdbNextList, 0);
  Put16(h + kPdbRecordCount, static_cast<uint16_t>(count));
  if (db.hasAppInfo && !db.appInfo.empty()) std::memcpy(h + appInfo, db.appInfo.data(), db.appInfo.size());
  if (db.hasSortInfo && !db.sortInfo.empty()) std::memcpy(h + sortInfo, db.sortInfo.data(), db.sortInfo.size());
  for (size_t i = 0; i < count; ++i) {
    const PdbRecord& r = db.records[i];
    uint8_t* e = h + kPdbHeaderSize + i * kPdbEntrySize;
    Put32(e + kPdbEntryOffset, static_cast<uint32_t>(at));
    e[kPdbEntryAttributes] = r.attributes;
    Put24(e + kPdbEntryId, r.id);
    if (!r.data.empty()) std::memcpy(h + at, r.data.data(), r.data.size());
    at += r.data.size();
  }
  return out;
}

bool LoadPdbFile(const std::string& path, PdbDatabase* db, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(why, std::strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is kept first because close may overwrite errno.
      const int e = errno;
      ::close(fd);
      return Fail(why, std::strerror(e));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  // An empty file arrives here with size 0 and is refused by the header check.
  return ParsePdb(bytes.data(), bytes.size(), db, why);
}

bool SavePdbFile(const std::string& path, const PdbDatabase& db, std::string* why) {
  const std::vector<uint8_t> bytes = SerializePdb(db);
  // The temporary file shares the target's folder because rename cannot move a file between file
  // systems.
  const std::string temporary = path + ".new";
  // O_TRUNC clears whatever an interrupted save may have left under this name.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(why, temporary + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress counts as an I/O error; otherwise the loop could spin for
    // ever.
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temporary.c_str());
      return Fail(why, temporary + ": " + std::strerror(e));
    }
    // write may take only part of what it is given, so the next turn continues from here.
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that the final name is not given to contents still
  // waiting to reach the disk.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return Fail(why, temporary + ": " + std::strerror(e));
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temporary.c_str());
    return Fail(why, path + ": " + std::strerror(e));
  }
  return true;
}

std::vector<uint8_t> NewCategoryBlock() {
  std::vector<uint8_t> block(kPdbCategoryBlockSize, 0);
  static constexpr char kUnfiled[] = "Unfiled";
  // The terminator is left out of the copy, as the zeroed block already provides it.
  std::copy(kUnfiled, kUnfiled + sizeof kUnfiled - 1, block.begin() + kPdbCategoryNames);
  // The ids equal their positions, 0 to 15, in bytes 258 to 273; byte 274 then records 15 as the
  // last id given.
  for (size_t i = 0; i < kPdbCategoryCount; ++i) block[kPdbCategoryIds + i] = static_cast<uint8_t>(i);
  block[kPdbCategoryLastId] = kPdbCategoryCount - 1;
  return block;
}

}  // namespace vell::sync20
