/*
 * Keeps a table in memory that records a highest UID for each conference, found by volume and
 * folder, and moves it to and from a little-endian file. A line with volume 0 is free; lines are
 * cleared in place and used again, so the others keep their index. SysIDTableIO loads through
 * DecodeSysIDTable, which adds spare free lines, and saves through EncodeSysIDTable, which drops
 * the free lines at the end. In between, TakeConferenceUid enters each new UID through
 * UpdateConfTable and the lookups read it back.
 */
#include "server/store/trash/conftable.h"

#include <algorithm>
#include <new>
#include <vector>

#include "runtime/klbytes.h"
#include "runtime/klfile/klfile.h"
#include "server/log/srvlog.h"
#include "server/store/trash/objdelete.h"
#include "server/store/volumes/srvfile.h"

#include "server/store/items/itemrec.h"
#include "server/store/format/objformat.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/srverrors.h"

namespace {

inline constexpr uint32_t kSpareLines = 50;
// 65485 plus the 50 spare lines is 65535, the largest count that the 16-bit word can hold.
inline constexpr uint32_t kMaxStoredLines = 65485;  // a larger count cannot take its spare lines

// The table is created on first use. Pointers into it, such as those from Find, do not survive a
// push_back or a swap.
std::vector<ConfTableEntry>& Table() {
  static std::vector<ConfTableEntry> table;
  return table;
}

KLErr ReadTable(int16_t volRef, int32_t dirId) {
  std::vector<uint8_t> bytes;
  try {
    // Sized for the largest possible file, the count word and 65535 lines, so the file can be read
    // in one call without asking for its length.
    bytes.resize(2 + size_t{0xFFFF} * kConfEntrySize);
  } catch (const std::bad_alloc&) {
    return kSrvErrNoMemory;
  }
  uint32_t got = 0;
  const KLErr e = ReadServerFile(volRef, dirId, kSysIDTableFileName, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                 &got);
  // A missing file is not an error: got stays 0 and decoding turns that into a table of free lines
  // only.
  if (!e.ok() && e.code() != kKLErrFileNotFound) return e.code();
  std::vector<ConfTableEntry> lines;
  const int32_t rc = DecodeSysIDTable(bytes.data(), got, &lines);
  if (rc != 0) return rc;
  // Swapped in only after decoding succeeded, so a failed read leaves the current table as it was.
  Table().swap(lines);
  if (gStoreDebugLevel > 4) LogPrintf("R SysID table has %d entries\n", static_cast<int>(Table().size() - kSpareLines));
  return 0;
}

KLErr WriteTable(int16_t volRef, int32_t dirId) {
  std::vector<uint8_t> bytes;
  const int32_t rc = EncodeSysIDTable(Table(), &bytes);
  if (rc != 0) return rc;
  if (gStoreDebugLevel > 4) LogPrintf("W SysID table has %d entries\n", static_cast<int>((bytes.size() - 2) / kConfEntrySize));
  return WriteServerFile(volRef, dirId, kSysIDTableFileName, bytes.data(), static_cast<uint32_t>(bytes.size()), false)
      .code();
}

ConfTableEntry* Find(int16_t volume, int32_t dirId) {
  // Volume 0 marks a free line; without this test a search for volume 0 and folder 0 would return
  // one.
  if (volume == 0) return nullptr;
  for (ConfTableEntry& e : Table())
    if (e.volume == volume && e.dirId == dirId) return &e;
  return nullptr;
}

}  // namespace

// Uses the line of this conference if there is one, else the first free line, else a new one at
// the end. The value is stored as given, without comparing it with the old one, so the caller must
// pass the highest UID.
KLErr UpdateConfTable(const ObjSpec& spec, uint32_t highestUid, bool hasDirectoryId) {
  ConfTableEntry* e = Find(spec.volume, spec.dirId);
  if (e == nullptr) {
    for (ConfTableEntry& free : Table()) {
      if (free.volume == 0) {
        e = &free;
        break;
      }
    }
  }
  if (e == nullptr) {
    try {
      Table().push_back(ConfTableEntry{});
    } catch (const std::bad_alloc&) {
      return kSrvErrNoMemory;
    }
    // Fetched after the push_back, because growing the vector may move its lines.
    e = &Table().back();
  }
  e->volume = spec.volume;
  e->dirId = spec.dirId;
  e->value = highestUid;
  e->flags = hasDirectoryId ? kConfHasDirectoryId : 0;
  return 0;
}

bool ConfTableFind(int16_t volume, int32_t dirId, uint32_t* value) {
  const ConfTableEntry* e = Find(volume, dirId);
  if (e != nullptr && value != nullptr) *value = e->value;
  return e != nullptr;
}

// Returns 0 both for an unknown conference and for a stored 0; FindConfHighestID tells the two
// apart.
uint32_t GetConfHighestID(int16_t volume, int32_t dirId) {
  uint32_t value = 0;
  return ConfTableFind(volume, dirId, &value) ? value : 0;
}

// The 64-bit result leaves room for -1 beside the full range of 32-bit UIDs.
int64_t FindConfHighestID(int16_t volume, int32_t dirId) {
  uint32_t value = 0;
  return ConfTableFind(volume, dirId, &value) ? int64_t{value} : -1;
}

bool ConfTableRemove(int16_t volume, int32_t dirId) {
  ConfTableEntry* e = Find(volume, dirId);
  if (e == nullptr) return false;
  *e = ConfTableEntry{};
  return true;
}

// Counts lines, free and spare ones included, so a caller that walks the table by index must skip
// lines with volume 0.
uint32_t ConfTableCount() { return static_cast<uint32_t>(Table().size()); }

bool ConfTableEntryAt(uint32_t index, ConfTableEntry* out) {
  if (index >= Table().size()) return false;
  *out = Table()[index];
  return true;
}

void ConfTableClearEntry(uint32_t index) {
  if (index < Table().size()) Table()[index] = ConfTableEntry{};
}

// The item gets its UID even when the block has no open parent; only the table entry is skipped
// then, and the call still succeeds. If no UID can be had, the item is left unchanged.
KLErr TakeConferenceUid(OCB* block, ItemRec* item) {
  uint32_t uid = 0;
  const KLErr e = GetNextUID(&uid);
  if (!e.ok()) return e.code();
  item->SetU32(ItemRec::kUid, uid);
  if (block->parent == nullptr || block->parent->ofr == nullptr) return 0;
  const OFR& conference = *block->parent->ofr;
  ObjSpec spec{};
  ObjectIdToObjSpec(conference.id, &spec);
  return UpdateConfTable(spec, uid, OFRDirHeader(conference).U32(kConfDirectoryIdAt) != 0);
}

KLErr DecodeSysIDTable(const uint8_t* bytes, size_t size, std::vector<ConfTableEntry>* out) {
  KLByteReader in(bytes, size, KLByteOrder::kLittle);
  uint32_t count = size >= 2 ? in.U16() : 0;
  // The division drops an incomplete line at the end of the file.
  uint32_t whole = static_cast<uint32_t>((size < 2 ? 0 : size - 2) / kConfEntrySize);
  if (count >= kMaxStoredLines) {
    // A count that leaves no room for the spare lines is refused; the lines the file holds
    // are kept (at most as many as leave that room).
    LogErrorF("SysID Table count %d is too large", static_cast<int32_t>(count), kKLErrInvalidData);
    // The cap puts whole below count, so the recovery step below lowers the count to it: 65484
    // lines at most, 65534 with the spare ones.
    whole = std::min(whole, kMaxStoredLines - 1);
  }
  // A file without its count (missing or empty) or with fewer whole lines than it counts is
  // recovered; a count of 0 written as such is a table with no conference in it.
  if (size < 2 || whole < count) {
    LogMessage("SysID Table is missing or incomplete - recovered.");
    // A file that claims 10 lines but holds 7 is read as 7, which makes a table of 57.
    if (whole < count) count = whole;
  }
  std::vector<ConfTableEntry> lines;
  try {
    lines.resize(count + kSpareLines);
  } catch (const std::bad_alloc&) {
    return kSrvErrNoMemory;
  }
  for (uint32_t i = 0; i < count; ++i) {
    ConfTableEntry& line = lines[i];
    line.volume = in.I16();
    line.dirId = in.I32();
    line.value = in.U32();
    line.flags = in.U32();
    // A free line is free whatever else it holds: its leftovers would otherwise be written
    // back only while a line in use follows it.
    if (line.volume == 0) line = ConfTableEntry{};
  }
  out->swap(lines);
  return 0;
}

KLErr EncodeSysIDTable(const std::vector<ConfTableEntry>& t, std::vector<uint8_t>* out) {
  // Only free lines at the end are dropped. A table of used, free, used and then 50 free lines is
  // written as three, with the gap kept.
  size_t count = t.size();
  while (count > 0 && t[count - 1].volume == 0) --count;
  // The stored count has 16 bits, so lines past 65535 are not written.
  if (count > 0xFFFF) count = 0xFFFF;
  out->clear();
  try {
    out->reserve(2 + count * kConfEntrySize);
  } catch (const std::bad_alloc&) {
    return kSrvErrNoMemory;
  }
  KLByteWriter w(out, KLByteOrder::kLittle);
  (void)w.U16(static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    (void)w.I16(t[i].volume);
    (void)w.I32(t[i].dirId);
    (void)w.U32(t[i].value);
    (void)w.U32(t[i].flags);
  }
  return 0;
}

KLErr SysIDTableIO(int16_t volRef, int32_t dirId, bool read, bool drop) {
  const int32_t rc = read ? ReadTable(volRef, dirId) : WriteTable(volRef, dirId);
  // Dropping happens after a failed write as well; the error code is still returned, but the table
  // in memory is gone.
  if (drop) ResetConfTable();
  return rc;
}

// Swapping with an empty vector releases the memory, which clear() would keep.
void ResetConfTable() { std::vector<ConfTableEntry>().swap(Table()); }
