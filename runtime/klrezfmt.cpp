/*
 * Keeps a resource fork in memory as types, references and names, and writes it back on request.
 * Opening reads and checks the header and map, while the data of a resource is read when it is
 * first asked for and then cached in its reference. Lookups turn a type and an id or name into an
 * index into refs_, which holds until the next edit moves entries. Edits change the lists in
 * memory and set dirty_ or attribute bits. Compact then turns those marks into a plan of block
 * moves and writes, carried out in place or through a side file that replaces the fork.
 */
#include "runtime/klrezfmt.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/paths.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"

namespace {


// Indexed by the check number that CheckMap passes to its fail helper, so the order must match the
// kKLRezBad... constants. Entry 0 stands for "no failure" and is never printed.
constexpr const char* kCheckMessages[] = {
    "",
    "CRezFmt: Resource header bad\n",
    "CRezFmt: Resource header map bad\n",
    "CRezFmt: Type/Ref list wrong size\n",
    "CRezFmt: Typelist corrupt\n",
    "CRezFmt: Bad name offset\n",
    "CRezFmt: Name/Ref size mismatch\n",
};

// Fork values are big-endian and may lie at odd addresses, so they are put together byte by byte:
// 0x04 0xE4 gives 0x04E4, which is 1252.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v >> 16));
  Put16(p + 2, static_cast<uint16_t>(v));
}

void PutHeader(uint8_t* p, const KLRezHeader& h) {
  Put32(p, h.data_offset);
  Put32(p + 4, h.map_offset);
  Put32(p + 8, h.data_length);
  Put32(p + 12, h.map_length);
}

KLRezHeader GetHeader(const uint8_t* p) { return KLRezHeader{Get32(p), Get32(p + 4), Get32(p + 8), Get32(p + 12)}; }

// One 32-bit word holds both the attribute bits and the block's offset in the data area. The mask
// takes out the offset, and a result of kKLRezNoData means the fork has no data for the entry.
uint32_t DataOffsetOf(const KLRezRefEntry& r) { return r.attr_offset & kKLRezOffsetMask; }
bool IsRemoved(const KLRezRefEntry& r) { return (r.attr_offset & kKLRezAttrRemoved) != 0; }
bool IsChangedRef(const KLRezRefEntry& r) { return (r.attr_offset & kKLRezAttrChanged) != 0; }
// Replaces the offset and leaves the attribute bits alone, so a changed or removed mark survives a
// move of the block.
void SetDataOffset(KLRezRefEntry& r, uint32_t offset) {
  r.attr_offset = (r.attr_offset & ~kKLRezOffsetMask) | (offset & kKLRezOffsetMask);
}

// Seek and transfer at an absolute position of a file object.
KLErr ReadAt(CKLFile* f, uint64_t position, void* buffer, uint32_t count, KLErr seek_error, KLErr short_error) {
  // Seek takes a signed 32-bit position, so larger values are refused before the casts could turn
  // them negative.
  if (position > 0x7FFFFFFF || count > 0x7FFFFFFF) return seek_error;
  if (f->Seek(static_cast<int32_t>(position), 0) != static_cast<int32_t>(position)) return seek_error;
  if (count == 0) return 0;
  int32_t n = static_cast<int32_t>(count);
  KLErr e = f->Read(buffer, &n);
  // A read past the end may come back as an end-of-file error or as success with a smaller n. Both
  // become short_error, which lets the caller choose what a truncated fork means; other errors
  // pass through unchanged.
  if (e == kKLErrEndOfFile || (e == 0 && n != static_cast<int32_t>(count))) return short_error;
  return e;
}

KLErr WriteAt(CKLFile* f, uint64_t position, const void* buffer, uint32_t count, KLErr seek_error) {
  if (position > 0x7FFFFFFF || count > 0x7FFFFFFF) return seek_error;
  if (f->Seek(static_cast<int32_t>(position), 0) != static_cast<int32_t>(position)) return seek_error;
  if (count == 0) return 0;
  return f->Write(buffer, static_cast<int32_t>(count));
}

}  // namespace

// One step of a rewrite. It carries its own copy of the old offset, the new offset and the data
// handle, so the references may already hold their new offsets while the blocks are still being
// written.
struct CRezFmt::PlanItem {
  enum Kind : uint8_t { kDrop, kCopy, kWrite, kTooLarge } kind;
  bool append;  // written after every kept block (new, or grown out of its block)
  // Index into refs_, good until DropMarkers erases entries, so items must be applied before that
  // call.
  int32_t ref;
  uint32_t old_offset;     // kKLRezNoData for resources without data in the file
  uint32_t stored_length;  // the length word found at old_offset
  // Offset of the length word within the new data area; kKLRezNoData for an item that gets no
  // block.
  uint32_t new_offset;
  uint32_t length;  // bytes after the length word: stored for a copy, cached for a write
  // Borrowed from the reference's cache; carrying out the plan does not dispose it.
  KLHandle data;    // the cached data a write takes
};

struct CRezFmt::Plan {
  std::vector<PlanItem> items;  // in the order they are carried out
  // Size of the new data area with the 4-byte length words counted in. The map is placed right
  // behind it.
  uint32_t data_length = 0;
  bool map_changes = false;  // the map must be written
  // At least one resource found no room. The rest is still written, and Compact reports it at the
  // end.
  bool too_large = false;
};

CRezFmt::CRezFmt() = default;

// Edits not yet written by Compact are dropped here; closing does not save.
CRezFmt::~CRezFmt() { CloseResFile(); }

// ---- File access -----------------------------------------------------------------------

KLErr CRezFmt::ReadAtFork(uint32_t position, void* buffer, uint32_t count, KLErr seek_error, KLErr short_error) {
  // Positions in this class count from the start of the fork. The sum with fork_base_ is made in
  // 64 bits so that it cannot wrap before ReadAt tests its range.
  return ReadAt(file_, static_cast<uint64_t>(fork_base_) + position, buffer, count, seek_error, short_error);
}

KLErr CRezFmt::WriteAtFork(uint32_t position, const void* buffer, uint32_t count, KLErr seek_error) {
  return WriteAt(file_, static_cast<uint64_t>(fork_base_) + position, buffer, count, seek_error);
}

// ---- Opening, creating, closing --------------------------------------------------------

void CRezFmt::CloseResFile() {
  // The references own their cached handles, so these are disposed before the list is cleared.
  // Handles handed out by GetResource are invalid from here on.
  for (KLRezRefEntry& r : refs_) KLDispose(&r.cache);
  types_.clear();
  refs_.clear();
  names_.clear();
  has_map_ = false;
  dirty_ = 0;
  // A file that is only borrowed is left open and undeleted. Open relies on this: it clears
  // owns_file_ first when the file object has to outlive the call.
  if (owns_file_ && file_) {
    (void)file_->Close();
    file_->Delete();
  }
  file_ = nullptr;
  owns_file_ = false;
  open_ = 0;
}

// Sets up an empty map with no file behind it. Resources can be added and fetched from their
// cached handles, but Compact answers kKLErrFileNotFound because file_ is null.
KLErr CRezFmt::NewEmptyMap() {
  CloseResFile();
  header_ = KLRezHeader{kKLRezReservedSize, kKLRezReservedSize, 0, 0};
  map_header_ = KLRezMapHeader{};
  // The map stores the number of types less one, so -1 means none.
  map_header_.types_minus_1 = -1;
  has_map_ = true;
  dirty_ = 1;
  code_page_ = KLGetCodePage();
  return 0;
}

// With a null file or null *file the source closes and opens its own file again, which needs an
// earlier successful open. Otherwise it takes over *file, but only on success: after an error the
// object is still the caller's and *file is unchanged.
KLErr CRezFmt::Open(CKLFile** file, int32_t read_only) {
  const bool reopen = !file || !*file;
  CKLFile* f;
  if (reopen) {
    if (!open_ || !file_) return kKLErrProgram;
    f = file_;
    (void)f->Close();
    owns_file_ = false;  // kept across CloseResFile
  } else {
    f = *file;
  }
  CloseResFile();

  KLErr result = 0;
  if (read_only) {
    result = f->Open(kKLRead, kKLShareRead);
    open_access_ = kKLRead;
    open_share_ = kKLShareRead;
  } else {
    result = f->OpenExclusive();
    open_access_ = kKLReadWrite;
    open_share_ = kKLShareNone;
    // A reopen that cannot get exclusive access falls back to reading. The source is then usable
    // with open_ at 1, although the result is kKLErrCannotOpen; a failed open returns the same
    // code with open_ at 0.
    if (result != 0 && reopen) {
      result = f->Open(kKLRead, kKLShareRead);
      open_access_ = kKLRead;
      open_share_ = kKLShareRead;
      if (result == 0) result = kKLErrCannotOpen;  // open, but only for reading
    }
  }
  // kKLErrCannotOpen goes on to the map reading below because the fallback above uses it for a
  // file that did open for reading.
  if (result != 0 && result != kKLErrCannotOpen) {
    if (reopen) {
      file_ = f;  // still the source's, closed
      owns_file_ = true;
    }
    return result;
  }
  KLErr err = OpenResFile(f);
  if (err == 0 && ValidateMap() != 0) err = kKLErrCannotOpen;
  if (err != 0) {
    // owns_file_ is still 0 here, so this drops the map without deleting f. The object then goes
    // back to the source on a reopen or stays with the caller.
    CloseResFile();
    (void)f->Close();
    if (reopen) {
      file_ = f;
      owns_file_ = true;
    }
    return kKLErrCannotOpen;
  }
  if (!reopen) *file = nullptr;
  owns_file_ = true;
  open_ = 1;
  return result;
}

KLErr CRezFmt::Create(CKLFile** file, KLOSType file_type, KLOSType creator) {
  if (!file || !*file) return kKLErrProgram;
  CloseResFile();
  KL_TRY(CreateResFile(*file, file_type, creator));
  *file = nullptr;
  owns_file_ = true;
  open_ = 1;
  return 0;
}

// Makes the file, or takes one that already exists, and writes an empty fork into it. The file
// object is borrowed throughout; Create takes ownership once this has succeeded.
KLErr CRezFmt::CreateResFile(CKLFile* file, KLOSType file_type, KLOSType creator) {
  if (!file) return kKLErrProgram;
  CloseResFile();
  header_ = KLRezHeader{kKLRezReservedSize, kKLRezReservedSize, 0, 0};
  map_header_ = KLRezMapHeader{};
  KLErr err = file->Create();
  if (err == kKLErrFileExists) err = 0;
  // With both codes 0 the file keeps the type and creator it has. If either is given, both are
  // set, so a single 0 is stored as 0.
  if (err == 0 && (file_type != 0 || creator != 0)) {
    KLFileInfo info{};
    err = file->GetInfo(&info, 0);
    if (err == 0) {
      info.type = file_type;
      info.creator = creator;
      err = file->SetInfo(&info);
    }
  }
  if (err == 0) {
    err = file->Open(kKLReadWrite, kKLShareRead);
    open_access_ = kKLReadWrite;
    open_share_ = kKLShareRead;
  }
  if (err == 0) {
    file_ = file;
    fork_size_ = kKLRezReservedSize;
    // The fork starts with a zeroed reserved area. The real header goes over its first bytes when
    // the empty map is written.
    std::vector<uint8_t> zeros(kKLRezReservedSize, 0);
    err = WriteAtFork(0, zeros.data(), kKLRezReservedSize, kKLErrSeek);
  }
  if (err == 0) {
    map_header_.types_minus_1 = -1;
    has_map_ = true;
    dirty_ = 1;
    code_page_ = KLGetCodePage();  // a new fork has no 'KLcs' resource
    // The empty map goes straight into the new fork: nothing in it can be lost, so it needs
    // no side file and no sync (the first Compact with content makes it durable).
    Plan plan;
    // There are no blocks to plan, but dirty_ is 1, so the plan has map_changes set and the header
    // and the empty map are written.
    err = MakePlan(&plan);
    if (err == 0) err = CompactInPlace(plan);
    (void)ValidateMap();
  }
  if (err != 0) {
    (void)file->Close();
    CloseResFile();  // forgets the file; it is the caller's
  }
  return err;
}

// Takes effect at the next open. A length of kKLRezWholeFile makes OpenResFile measure from base
// to the end of the file; any other length is taken as the fork's size.
void CRezFmt::SetForkRange(uint32_t base, uint32_t length) {
  fork_base_ = base;
  fork_length_ = length;
}

// Reads header and map from an open file into memory. It does not take ownership, and on failure
// it clears the lists and forgets the file but leaves it open, so the caller must close it.
KLErr CRezFmt::OpenResFile(CKLFile* file) {
  if (!file) return kKLErrProgram;
  for (KLRezRefEntry& r : refs_) KLDispose(&r.cache);
  types_.clear();
  refs_.clear();
  names_.clear();
  has_map_ = false;
  file_ = file;

  // The steps run in a lambda so that each early return ends in the one cleanup below.
  KLErr err = [&]() -> KLErr {
    // 1. The fork's length.
    uint64_t size;
    if (fork_length_ != kKLRezWholeFile) {
      size = fork_length_;
    } else {
      int32_t end = file->Seek(0, 2);
      if (end < 0) return kKLErrSeek;
      // A base at or beyond the end of the file gives an empty fork, which the header test then
      // refuses, instead of a difference that wraps.
      size = static_cast<uint32_t>(end) > fork_base_ ? static_cast<uint32_t>(end) - fork_base_ : 0;
    }
    if (size > 0x7FFFFFFF) size = 0x7FFFFFFF;
    fork_size_ = static_cast<uint32_t>(size);

    // 2, 3. The header: every range must lie inside the fork.
    uint8_t hb[kKLRezHeaderSize];
    if (size < kKLRezHeaderSize) return kKLErrEndOfFile;
    KL_TRY(ReadAtFork(0, hb, kKLRezHeaderSize, kKLErrEndOfFile, kKLErrEndOfFile));
    header_ = GetHeader(hb);
    const KLRezHeader& h = header_;
    // Each value is tested alone first, with the top bit counted as a sign; the sums below are
    // made in 64 bits.
    for (uint32_t v : {h.data_offset, h.map_offset, h.data_length, h.map_length})
      if (static_cast<int32_t>(v) < 0 || v > size) return kKLErrResCorrupt;
    if (h.data_offset < kKLRezHeaderSize || uint64_t{h.data_offset} + h.data_length > size ||
        uint64_t{h.map_offset} + kKLRezMapHeaderSize > size || uint64_t{h.map_offset} + h.map_length > size)
      return kKLErrResCorrupt;

    // 4, 5. The map header.
    uint8_t mb[kKLRezMapHeaderSize];
    KL_TRY(ReadAtFork(h.map_offset, mb, kKLRezMapHeaderSize, kKLErrResCorrupt, kKLErrResCorrupt));
    map_header_ = KLRezMapHeader{GetHeader(mb), Get32(mb + 16), Get16(mb + 20), Get16(mb + 22),
                                 Get16(mb + 24), Get16(mb + 26), static_cast<int16_t>(Get16(mb + 28))};
    const KLRezMapHeader& m = map_header_;
    if (m.types_minus_1 < -1 || static_cast<int16_t>(m.type_list_offset) < 0 ||
        static_cast<int16_t>(m.name_list_offset) < static_cast<int16_t>(m.type_list_offset))
      return kKLErrResCorrupt;
    const uint32_t types = static_cast<uint32_t>(m.types_minus_1 + 1);
    // The type list begins with the 2-byte count already read with the map header, and the type
    // entries follow it.
    const uint64_t block_start = uint64_t{h.map_offset} + m.type_list_offset + 2;
    const uint64_t names_start = uint64_t{h.map_offset} + m.name_list_offset;
    if (block_start > names_start || names_start > size) return kKLErrResCorrupt;
    // The number of references is stored nowhere; it follows from the room between the type list
    // and the names. With 2 types in a block of 52 bytes, 52 - 2 * 8 leaves 36 bytes, which is 3
    // references of 12 bytes. A remainder means the map is damaged.
    const uint64_t block_size = names_start - block_start;
    if (block_size < kKLRezTypeEntrySize * types ||
        (block_size - kKLRezTypeEntrySize * types) % kKLRezRefEntrySize != 0)
      return kKLErrResCorrupt;
    const uint32_t refs = static_cast<uint32_t>((block_size - kKLRezTypeEntrySize * types) / kKLRezRefEntrySize);

    // 6, 7. Types and references, in native order with empty cache slots.
    std::vector<uint8_t> block(block_size);
    KL_TRY(ReadAtFork(static_cast<uint32_t>(block_start), block.data(), static_cast<uint32_t>(block_size),
                      kKLErrEndOfFile, kKLErrEndOfFile));
    types_.resize(types);
    for (uint32_t i = 0; i < types; ++i) {
      const uint8_t* p = block.data() + i * kKLRezTypeEntrySize;
      types_[i] = KLRezTypeEntry{Get32(p), static_cast<int16_t>(Get16(p + 4)), Get16(p + 6)};
    }
    refs_.resize(refs);
    for (uint32_t i = 0; i < refs; ++i) {
      const uint8_t* p = block.data() + types * kKLRezTypeEntrySize + i * kKLRezRefEntrySize;
      refs_[i] = KLRezRefEntry{static_cast<int16_t>(Get16(p)), static_cast<int16_t>(Get16(p + 2)), Get32(p + 4), 0};
    }

    // 8. The name list runs to the end of the fork.
    names_.resize(size - names_start);
    KL_TRY(ReadAtFork(static_cast<uint32_t>(names_start), names_.data(), static_cast<uint32_t>(names_.size()),
                      kKLErrEndOfFile, kKLErrEndOfFile));
    has_map_ = true;
    // From here on code can index refs_ by way of FirstRef without further tests, because the
    // check has shown that each type's run lies inside the list.
    if (CheckMap(false) != 0) return kKLErrResCorrupt;
    return CheckDataRanges();
  }();
  if (err != 0) {
    types_.clear();
    refs_.clear();
    names_.clear();
    has_map_ = false;
    file_ = nullptr;
    return err;
  }
  dirty_ = 0;
  ReadCodePage();
  return 0;
}

// Tests only that the length word of each block lies in the fork. The length itself is compared
// with the fork's size by ReadData when the block is needed, so opening does not have to touch the
// data area.
KLErr CRezFmt::CheckDataRanges() const {
  for (const KLRezRefEntry& r : refs_) {
    const uint32_t offset = DataOffsetOf(r);
    if (offset == kKLRezNoData) continue;
    if (uint64_t{header_.data_offset} + offset + 4 > fork_size_) return kKLErrResCorrupt;
  }
  return 0;
}

void CRezFmt::ReadCodePage() {
  // The current code page stands in when the fork has no 'KLcs' resource 0 or its data is shorter
  // than 2 bytes.
  code_page_ = KLGetCodePage();
  int32_t ref = FindRef(KLFourCC("KLcs"), 0);
  if (ref < 0) return;
  // Loaded for the source, so the handle stays in the cache and must not be disposed here.
  KLHandle h = LoadRef(ref, false);
  KLHandleLock lock(h);
  if (lock && lock.size() >= 2) code_page_ = Get16(lock.bytes());
}

// ---- Checks ---------------------------------------------------------------------------

int32_t CRezFmt::CheckMap(bool report) const {
  int32_t failed = 0;
  auto fail = [&](int32_t check) {
    failed = check;
    if (report) KLConsolePrintf("%s", kCheckMessages[check]);
  };
  for (uint32_t v : {header_.data_offset, header_.map_offset, header_.data_length, header_.map_length}) {
    if (static_cast<int32_t>(v) < 0) {
      fail(kKLRezBadHeader);
      break;
    }
  }
  const KLRezMapHeader& m = map_header_;
  if (m.types_minus_1 < -1 || static_cast<int16_t>(m.type_list_offset) < 0 ||
      static_cast<int16_t>(m.name_list_offset) < static_cast<int16_t>(m.type_list_offset))
    fail(kKLRezBadMapHeader);
  const size_t types = types_.size();
  const size_t block = types * kKLRezTypeEntrySize + refs_.size() * kKLRezRefEntrySize;
  if (static_cast<int64_t>(types) != m.types_minus_1 + 1) fail(kKLRezBadListSize);
  // Every type's references lie whole among the reference entries.
  for (const KLRezTypeEntry& t : types_) {
    // ref_offset counts from the start of the type list, so the 2-byte count and the 8-byte type
    // entries come off first. With 2 types the first reference is at 18, which gives byte 0; an
    // offset of 54 gives byte 36, reference 3.
    const int64_t first_byte = int64_t{t.ref_offset} - 2 - static_cast<int64_t>(types * kKLRezTypeEntrySize);
    // block - 10 is the 2-byte count plus the block less one 12-byte entry: the last offset at
    // which a whole reference still fits.
    if (t.ref_offset < types * kKLRezTypeEntrySize + 2 || int64_t{t.ref_offset} > static_cast<int64_t>(block) - 10 ||
        t.count_minus_1 < 0 || first_byte % kKLRezRefEntrySize != 0 ||
        first_byte / kKLRezRefEntrySize + t.count_minus_1 + 1 > static_cast<int64_t>(refs_.size())) {
      fail(kKLRezBadTypeList);
      break;
    }
  }
  // No two types share a code or a reference: an edit of one list would shift the other's.
  if (failed != kKLRezBadTypeList) {
    std::vector<std::pair<int64_t, int64_t>> runs;  // [first, end) of each type's references
    for (size_t i = 0; i < types; ++i) {
      const int64_t first = (int64_t{types_[i].ref_offset} - 2 - static_cast<int64_t>(types * kKLRezTypeEntrySize)) /
                            kKLRezRefEntrySize;
      runs.emplace_back(first, first + types_[i].count_minus_1 + 1);
      for (size_t j = 0; j < i; ++j) {
        if (types_[j].type == types_[i].type) {
          fail(kKLRezBadTypeList);
          break;
        }
      }
    }
    // Once sorted by start, overlapping runs show up between neighbours: [0,3) and [2,4) fail
    // because 2 < 3. Gaps are allowed, since removal markers belong to no type's run.
    std::sort(runs.begin(), runs.end());
    for (size_t i = 1; i < runs.size(); ++i) {
      if (runs[i].first < runs[i - 1].second) {
        fail(kKLRezBadTypeList);
        break;
      }
    }
  }
  // Every name lies whole in the name list; together they fill it.
  uint64_t name_bytes = 0;
  bool names_ok = true;
  for (const KLRezRefEntry& r : refs_) {
    // A negative offset means the resource has no name.
    if (r.name_offset < 0) continue;
    const size_t at = static_cast<size_t>(r.name_offset);
    // A name is a length byte and its characters, so "ab" takes 3 bytes. The length byte must be
    // inside the list before it can be read.
    if (at >= names_.size() || at + 1 + names_[at] > names_.size()) {
      names_ok = false;
      continue;
    }
    name_bytes += 1 + names_[at];
  }
  if (!names_ok) fail(kKLRezBadNameOffset);
  // Two references sharing one name would count it twice and fail here. That matters because
  // RemoveName takes the bytes out for good.
  if (name_bytes != names_.size()) fail(kKLRezBadNameSizes);
  return failed;
}

int32_t CRezFmt::ValidateMap() { return CheckMap(true); }

// ---- Lookups --------------------------------------------------------------------------

int32_t CRezFmt::FindType(KLOSType type) const {
  for (size_t i = 0; i < types_.size(); ++i)
    if (types_[i].type == type) return static_cast<int32_t>(i);
  return -1;
}

// Turns a type's stored offset into an index into refs_. The number of types enters the sum, so
// this is right only while types_ has the size the offsets were made for; code that adds or erases
// a type must collect the indexes first and call SetFirstRefs afterwards.
int32_t CRezFmt::FirstRef(int32_t type_index) const {
  const int32_t byte = int32_t{types_[type_index].ref_offset} - 2 - static_cast<int32_t>(types_.size() * 8);
  return byte / static_cast<int32_t>(kKLRezRefEntrySize);
}

// Answers an index into refs_, or -1. Ids are compared as signed 16-bit values, so 65535 finds id
// -1. Only the type's own run is searched, which keeps removal markers from being found.
int32_t CRezFmt::FindRef(KLOSType type, int32_t id) const {
  const int32_t t = FindType(type);
  if (t < 0) return -1;
  const auto id16 = static_cast<int16_t>(id & 0xFFFF);
  const int32_t first = FirstRef(t);
  for (int32_t k = 0; k <= types_[t].count_minus_1; ++k)
    if (refs_[first + k].id == id16) return first + k;
  return -1;
}

int32_t CRezFmt::FindNamedRef(KLOSType type, const unsigned char* name) const {
  const int32_t t = FindType(type);
  if (t < 0 || !name) return -1;
  const int32_t first = FirstRef(t);
  for (int32_t k = 0; k <= types_[t].count_minus_1; ++k) {
    const KLRezRefEntry& r = refs_[first + k];
    if (r.name_offset < 0) continue;
    if (KLCompareStrings(names_.data() + r.name_offset, name) == 0) return first + k;
  }
  return -1;
}

int32_t CRezFmt::FindRefByHandle(KLHandle h) const {
  // Entries that are not loaded have a cache of 0, so a null handle would match the first of them.
  if (!h) return -1;
  for (size_t i = 0; i < refs_.size(); ++i)
    if (refs_[i].cache == h) return static_cast<int32_t>(i);
  return -1;
}

// ---- Loading --------------------------------------------------------------------------

KLErr CRezFmt::ReadData(int32_t ref, uint32_t* position, uint32_t* length) {
  if (!file_) return kKLErrFileNotOpen;
  const uint32_t offset = DataOffsetOf(refs_[ref]);
  if (offset == kKLRezNoData) return kKLErrResCorrupt;
  const uint64_t at = uint64_t{header_.data_offset} + offset;
  if (at + 4 > fork_size_) return kKLErrResCorrupt;
  uint8_t word[4];
  KL_TRY(ReadAtFork(static_cast<uint32_t>(at), word, 4, kKLErrResCorrupt, kKLErrResCorrupt));
  const uint32_t n = Get32(word);
  if (at + 4 + n > fork_size_) return kKLErrResCorrupt;
  *position = static_cast<uint32_t>(at + 4);
  *length = n;
  return 0;
}

// Common path of the four Get calls; a ref of -1 gives 0. With for_caller false the handle is kept
// in the reference and stays the source's; with true the caller gets a handle of its own and the
// cache is left as it was.
KLHandle CRezFmt::LoadRef(int32_t ref, bool for_caller) {
  if (ref < 0) return 0;
  KLRezRefEntry& r = refs_[ref];
  // A purged handle is filled again rather than replaced, so code that still holds it sees the
  // data come back.
  if (r.cache && KLHIsPurged(r.cache) && ReloadResource(r.cache) != 0) return 0;
  if (r.cache) {
    // The caller gets a copy of its own: the cached handle may be the only copy there is (a
    // fork held in memory, a resource added or changed and not yet written), and whoever
    // took it with GetResource still holds it.
    return for_caller ? KLHandToHand(r.cache) : r.cache;
  }
  uint32_t position, length;
  if (ReadData(ref, &position, &length) != 0) return 0;
  KLHandle h = KLNewHandle(length);
  if (!h) return 0;
  // An empty resource gives a valid handle of size 0 and needs no read.
  bool read = length == 0;
  if (!read) {
    KLHandleLock lock(h);
    read = lock && ReadAtFork(position, lock.bytes(), length, kKLErrSeek, kKLErrEndOfFile) == 0;
  }
  if (!read) {
    KLDispose(&h);
    return 0;
  }
  if (!for_caller) r.cache = h;
  return h;
}

KLHandle CRezFmt::GetResource(KLOSType type, int32_t id) { return LoadRef(FindRef(type, id), false); }

KLHandle CRezFmt::GetNamedResource(KLOSType type, const unsigned char* name) {
  return LoadRef(FindNamedRef(type, name), false);
}

KLHandle CRezFmt::GetResourceCopy(KLOSType type, int32_t id) { return LoadRef(FindRef(type, id), true); }

KLHandle CRezFmt::GetNamedResourceCopy(KLOSType type, const unsigned char* name) {
  return LoadRef(FindNamedRef(type, name), true);
}

int32_t CRezFmt::GetResourceSize(KLOSType type, int32_t id) {
  int32_t ref = FindRef(type, id);
  if (ref < 0) return -1;
  KLHandle h = refs_[ref].cache;
  // The cached size goes first, because a resource changed or added since the last write differs
  // from the fork or is not in it. A purged handle has no data to measure, so the length word is
  // read instead.
  if (h && !KLHIsPurged(h)) return static_cast<int32_t>(KLGetHandleSize(h));
  uint32_t position, length;
  if (ReadData(ref, &position, &length) != 0 || length > 0x7FFFFFFF) return -1;
  return static_cast<int32_t>(length);
}

KLErr CRezFmt::GetResourceDataInfo(KLOSType type, int32_t id, const unsigned char* name, uint32_t* position,
                                   uint32_t* size) {
  // A non-empty name takes precedence over the id. The answer describes the fork and not the
  // cache, so a resource that has never been written gives kKLErrResCorrupt.
  int32_t ref = (name && name[0]) ? FindNamedRef(type, name) : FindRef(type, id);
  if (ref < 0) return kKLErrResNotFound;
  uint32_t p, n;
  KLErr err = ReadData(ref, &p, &n);
  if (err != 0) return kKLErrResCorrupt;
  if (position) *position = p;
  if (size) *size = n;
  return 0;
}

KLErr CRezFmt::FindResource(KLOSType type, int32_t id, const unsigned char* name, uint32_t* offset,
                            uint32_t* length) {
  uint32_t position = 0;
  KL_TRY(GetResourceDataInfo(type, id, name, &position, length));
  // GetResourceDataInfo counts from the start of the fork; adding fork_base_ gives the position in
  // the file.
  if (offset) *offset = fork_base_ + position;
  return 0;
}

// Reads the stored data back into the same handle, resized to fit, and so discards edits made
// through it. A resource without data in the fork fails in ReadData, before the handle is touched.
KLErr CRezFmt::ReloadResource(KLHandle h) {
  int32_t ref = FindRefByHandle(h);
  if (ref < 0) return kKLErrResNotFound;
  uint32_t position, length;
  KL_TRY(ReadData(ref, &position, &length));
  if (KLReallocateHandle(h, length) != 0) return kKLErrResNoMemory;
  if (length == 0) return 0;
  KLHandleLock lock(h);
  if (!lock) return kKLErrResNoMemory;
  return ReadAtFork(position, lock.bytes(), length, kKLErrSeek, kKLErrEndOfFile);
}

// Disposes the cached handle and sets *h to 0. The entry itself stays in the map, so a later
// GetResource reads stored data again into a new handle.
KLErr CRezFmt::ReleaseResource(KLHandle* h) {
  if (!h) return kKLErrResNotFound;
  int32_t ref = FindRefByHandle(*h);
  if (ref < 0) return kKLErrResNotFound;
  KLDispose(&refs_[ref].cache);
  *h = 0;
  return 0;
}

void CRezFmt::PurgeResources() {
  // Changed handles are skipped because they hold data the fork does not have yet, and locked ones
  // because they are in use. What is purged comes back through LoadRef.
  for (const KLRezRefEntry& r : refs_)
    if (r.cache && !IsChangedRef(r) && !KLHIsLocked(r.cache)) KLHPurge(r.cache);
  (void)KLPurgeMem(0x7FFFFFFF);
}

// Two kinds of mark have to be looked at: dirty_ for edits of the map, and the attribute bits,
// because ChangedResource sets only the bit of its own entry.
int32_t CRezFmt::IsChanged() {
  if (dirty_) return 1;
  for (const KLRezRefEntry& r : refs_)
    if (r.attr_offset & (kKLRezAttrChanged | kKLRezAttrRemoved)) return 1;
  return 0;
}

// ---- Enumeration and names ------------------------------------------------------------

KLErr CRezFmt::EnumResources(KLOSType type, KLEnumResProc callback, void* context) {
  const int32_t t = FindType(type);
  if (t < 0) return kKLErrResNotFound;
  if (!callback) return 0;
  // The callback may edit the map: walk a copy of the entries.
  struct Item {
    int32_t id;
    KLStr255 name;
  };
  std::vector<Item> items;
  const int32_t first = FirstRef(t);
  for (int32_t k = 0; k <= types_[t].count_minus_1; ++k) {
    Item item{refs_[first + k].id, {0}};
    if (refs_[first + k].name_offset >= 0) KLPStrCopy(item.name, names_.data() + refs_[first + k].name_offset);
    items.push_back(item);
  }
  // A callback result of 1 ends the walk; any other value goes on. Stopping early still counts as
  // success.
  for (const Item& item : items)
    if (callback(type, item.id, item.name, context) == 1) break;
  return 0;
}

KLErr CRezFmt::EnumTypes(KLEnumTypeProc callback, void* context) {
  if (!has_map_) return kKLErrFileNotOpen;
  std::vector<KLOSType> types;
  for (const KLRezTypeEntry& t : types_) types.push_back(t.type);
  for (KLOSType type : types)
    if (callback && callback(type, context) == 1) break;
  return 0;
}

KLErr CRezFmt::GetResourceName(KLOSType type, int32_t id, unsigned char* name) {
  int32_t ref = FindRef(type, id);
  if (ref < 0) return kKLErrResNotFound;
  // The buffer must have room for a length byte and up to 255 characters. It is left untouched
  // when the resource is not found.
  name[0] = 0;
  if (refs_[ref].name_offset >= 0) KLPStrCopy(name, names_.data() + refs_[ref].name_offset);
  return 0;
}

KLErr CRezFmt::ReservedOp12(uint32_t, uint32_t, uint32_t) { return kKLErrNotImplemented; }

void CRezFmt::RemoveName(int32_t ref) {
  const int16_t at = refs_[ref].name_offset;
  if (at < 0) return;
  // Names lie packed, so taking one out moves those behind it down by its full size. With "ab" at
  // 0 and "c" at 3, removing "ab" takes out 3 bytes and "c" moves to 0.
  const size_t n = 1 + names_[static_cast<size_t>(at)];
  names_.erase(names_.begin() + at, names_.begin() + at + static_cast<std::ptrdiff_t>(n));
  for (KLRezRefEntry& r : refs_)
    if (r.name_offset > at) r.name_offset = static_cast<int16_t>(r.name_offset - n);
  refs_[ref].name_offset = -1;
}

// The reference must have no name yet, otherwise the old bytes would stay in the list and the
// total in CheckMap would no longer fit. A null or empty name adds nothing and counts as success.
bool CRezFmt::AppendName(int32_t ref, const unsigned char* name) {
  if (!name || name[0] == 0) return true;
  // Name offsets are signed 16-bit values.
  if (names_.size() > 0x7FFF) return false;
  refs_[ref].name_offset = static_cast<int16_t>(names_.size());
  names_.insert(names_.end(), name, name + 1 + name[0]);
  return true;
}

KLErr CRezFmt::SetResourceName(KLOSType type, int32_t id, const unsigned char* name) {
  int32_t ref = FindRef(type, id);
  if (ref < 0) return kKLErrResNotFound;
  // The old name goes first, so a null or empty new name simply leaves the resource unnamed.
  RemoveName(ref);
  (void)AppendName(ref, name);
  dirty_ = 1;
  return 0;
}

KLErr CRezFmt::SetResourceID(KLOSType type, int32_t id, int32_t new_id) {
  int32_t ref = FindRef(type, id);
  if (ref < 0) return kKLErrResNotFound;
  // Only the low 16 bits are kept: 70000 is stored as 4464.
  refs_[ref].id = static_cast<int16_t>(new_id & 0xFFFF);
  dirty_ = 1;
  return 0;
}

// To be called after altering the data of a handle from GetResource. Until the bit is set,
// PurgeResources may drop the altered data and MakePlan copies the stored block instead.
KLErr CRezFmt::ChangedResource(KLOSType type, int32_t id) {
  int32_t ref = FindRef(type, id);
  if (ref < 0) return kKLErrResNotFound;
  refs_[ref].attr_offset |= kKLRezAttrChanged;
  return 0;
}

// ---- Adding and removing entries ------------------------------------------------------

void CRezFmt::SetFirstRefs(const std::vector<int32_t>& first) {
  const size_t type_bytes = types_.size() * kKLRezTypeEntrySize;
  for (size_t i = 0; i < types_.size(); ++i)
    types_[i].ref_offset = static_cast<uint16_t>(2 + type_bytes + static_cast<size_t>(first[i]) * kKLRezRefEntrySize);
  map_header_.types_minus_1 = static_cast<int16_t>(static_cast<int32_t>(types_.size()) - 1);
}

// Inserts a copy of entry into the type's run, adding the type if it is new. The size limit is
// tested before anything changes, so an error leaves the map as it was. Names, handles and dirty_
// are the caller's business.
KLErr CRezFmt::AddEntry(KLOSType type, const KLRezRefEntry& entry, int32_t* index) {
  const int32_t t = FindType(type);
  const size_t types = types_.size() + (t < 0 ? 1 : 0);
  // The name list offset that follows the entries is read back as a signed 16-bit value.
  if (kKLRezMapHeaderSize + types * kKLRezTypeEntrySize + (refs_.size() + 1) * kKLRezRefEntrySize > 0x7FFF)
    return kKLErrResNoMemory;
  // Taken while types_ still has its old size, as FirstRef needs.
  std::vector<int32_t> first(types_.size());
  for (size_t i = 0; i < types_.size(); ++i) first[i] = FirstRef(static_cast<int32_t>(i));
  int32_t at;
  if (t < 0) {
    // A new type: its entry follows the last type, its reference the last reference.
    at = static_cast<int32_t>(refs_.size());
    types_.push_back(KLRezTypeEntry{type, 0, 0});
    first.push_back(at);
  } else {
    // Right after the type's last reference; the runs that start there move up.
    at = first[t] + types_[t].count_minus_1 + 1;
    // With type A at [0,2) and type B at [2,3), an entry added to A goes in at 2 and B's start
    // moves to 3.
    ++types_[t].count_minus_1;
    for (size_t i = 0; i < first.size(); ++i)
      if (static_cast<int32_t>(i) != t && first[i] >= at) ++first[i];
  }
  refs_.insert(refs_.begin() + at, entry);
  SetFirstRefs(first);
  if (index) *index = at;
  return 0;
}

// Takes one entry out of its type's run. It leaves the name and the cached handle alone, because
// ChangeResourceType has already given both to another entry.
KLErr CRezFmt::DetachEntry(int32_t ref) {
  std::vector<int32_t> first(types_.size());
  int32_t owner = -1;
  for (size_t i = 0; i < types_.size(); ++i) {
    first[i] = FirstRef(static_cast<int32_t>(i));
    if (ref >= first[i] && ref <= first[i] + types_[i].count_minus_1) owner = static_cast<int32_t>(i);
  }
  // Removal markers lie in no type's run, so they end up here and are not detached.
  if (owner < 0) return kKLErrResMemoryCorrupt;
  // The count is stored less one, so it drops below 0 when the last reference leaves, and the type
  // goes with it. Both lists are erased at the same place to keep them in step.
  if (--types_[owner].count_minus_1 < 0) {
    types_.erase(types_.begin() + owner);
    first.erase(first.begin() + owner);
  }
  refs_.erase(refs_.begin() + ref);
  // Only runs that start behind the removed entry move. One that starts at it keeps its index,
  // because the next entry slides into the gap.
  for (int32_t& f : first)
    if (f > ref) --f;
  SetFirstRefs(first);
  return 0;
}

// Erases the removal markers. Type counts stay as they are, but a type added after a removal has
// its run behind the marker, so the starts may have to move down.
void CRezFmt::DropMarkers() {
  std::vector<int32_t> first(types_.size());
  for (size_t i = 0; i < types_.size(); ++i) first[i] = FirstRef(static_cast<int32_t>(i));
  // Going from the back keeps the indexes still to be visited valid after an erase.
  for (int32_t i = static_cast<int32_t>(refs_.size()) - 1; i >= 0; --i) {
    if (!IsRemoved(refs_[i])) continue;
    refs_.erase(refs_.begin() + i);
    for (int32_t& f : first)
      if (f > i) --f;
  }
  SetFirstRefs(first);
}

// On success h becomes the cached handle of the new entry and belongs to the source; on an error
// it is still the caller's. The entry starts as changed and without data in the fork, which makes
// MakePlan put it behind the kept blocks.
KLErr CRezFmt::AddResource(KLHandle h, KLOSType type, int32_t id, const unsigned char* name) {
  if (!has_map_) return kKLErrFileNotOpen;
  const KLRezRefEntry entry{static_cast<int16_t>(id & 0xFFFF), -1, kKLRezAttrChanged | kKLRezNoData, h};
  int32_t ref;
  KL_TRY(AddEntry(type, entry, &ref));
  (void)AppendName(ref, name);
  dirty_ = 1;
  (void)ValidateMap();
  return 0;
}

KLErr CRezFmt::RemoveResource(KLOSType type, int32_t id) {
  int32_t ref = FindRef(type, id);
  if (ref < 0) return kKLErrResNotFound;
  // The handle is disposed even if a caller still holds it from GetResource.
  KLDispose(&refs_[ref].cache);
  RemoveName(ref);
  // A marker tells Compact that the data block at this offset is free.
  const KLRezRefEntry marker{refs_[ref].id, -1, (refs_[ref].attr_offset & ~kKLRezAttrChanged) | kKLRezAttrRemoved, 0};
  // The entry has to leave its type's run before the marker is added at the end of refs_, where no
  // run reaches it.
  KL_TRY(DetachEntry(ref));
  refs_.push_back(marker);
  dirty_ = 1;
  (void)ValidateMap();
  return 0;
}

KLErr CRezFmt::ChangeResourceType(KLOSType type, int32_t id, KLOSType new_type) {
  int32_t ref = FindRef(type, id);
  if (ref < 0) return kKLErrResNotFound;
  if (new_type == type) return 0;
  // The copy takes name offset, cached handle, attribute bits and data offset along, so no data is
  // moved. For a moment two entries share them, and then the old one is detached without being
  // freed.
  const KLRezRefEntry entry = refs_[ref];
  int32_t inserted;
  KL_TRY(AddEntry(new_type, entry, &inserted));
  // An insertion at or before ref pushes the old entry up by one: for ref 5 and an insertion at 3
  // it is now at 6, while an insertion at 8 leaves it at 5.
  const int32_t moved = inserted <= ref ? ref + 1 : ref;  // the old entry, shifted by the insertion
  KL_TRY(DetachEntry(moved));
  dirty_ = 1;
  (void)ValidateMap();
  return 0;
}

// ---- Code page ------------------------------------------------------------------------

void CRezFmt::SetCodePage(uint16_t code_page) {
  code_page_ = code_page;
  if (!has_map_) return;
  const KLOSType klcs = KLFourCC("KLcs");
  uint8_t bytes[2];
  Put16(bytes, code_page);
  int32_t ref = FindRef(klcs, 0);
  if (ref < 0) {
    KLHandle h = 0;
    if (KLPtrToHand(bytes, &h, 2) != 0) return;
    if (AddResource(h, klcs, 0, nullptr) != 0) {
      // AddResource did not take the handle, so it has to be disposed here.
      KLDispose(&h);
      return;
    }
  } else {
    KLHandle h = LoadRef(ref, false);
    if (!h) {
      if (KLPtrToHand(bytes, &h, 2) != 0) return;
      // The stored data could not be loaded, so a new handle takes its place in the cache and the
      // changed bit below has it written.
      refs_[ref].cache = h;
    }
    if (KLPtrToXHand(bytes, h, 2) != 0) return;
    refs_[ref].attr_offset |= kKLRezAttrChanged;
  }
  (void)Compact();
}

// ---- Writing --------------------------------------------------------------------------

KLErr CRezFmt::MakePlan(Plan* plan) {
  std::vector<int32_t> order(refs_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return DataOffsetOf(refs_[a]) < DataOffsetOf(refs_[b]); });
  std::vector<bool> append(refs_.size(), false);
  uint32_t w = 0;
  bool moved = false;
  for (int32_t i : order) {
    const KLRezRefEntry& r = refs_[i];
    const uint32_t offset = DataOffsetOf(r);
    if (offset == kKLRezNoData) {
      // Added but never written: there is no old block, so it joins the resources placed at the
      // end.
      if (IsChangedRef(r) && !IsRemoved(r)) append[i] = true;
      continue;
    }
    uint32_t position, stored;
    KLErr err = ReadData(i, &position, &stored);
    if (err != 0) return err;
    if (IsRemoved(r)) {
      plan->items.push_back(PlanItem{PlanItem::kDrop, false, i, offset, stored, kKLRezNoData, 0, 0});
      moved = true;
      continue;
    }
    if (IsChangedRef(r) && r.cache) {
      const uint32_t size = KLGetHandleSize(r.cache);
      // Data that has outgrown its block would run over the next one, which may not have been
      // moved yet. A resource stored with 10 bytes and now 12 long is therefore written behind the
      // kept blocks; its data is in memory, so the old block may be overwritten.
      if (size > stored) {
        moved = true;  // the old block is dropped; the resource goes to the end
        append[i] = true;
        continue;
      }
      // Same size at the same offset needs no change in the map, only the new bytes.
      if (size != stored || offset != w) moved = true;
      plan->items.push_back(PlanItem{PlanItem::kWrite, false, i, offset, stored, w, size, r.cache});
      w += size + 4;
    } else {
      if (offset != w) moved = true;
      plan->items.push_back(PlanItem{PlanItem::kCopy, false, i, offset, stored, w, stored, 0});
      w += stored + 4;
    }
  }
  bool appended = false;
  for (size_t i = 0; i < refs_.size(); ++i) {
    if (!append[i]) continue;
    appended = true;
    const KLRezRefEntry& r = refs_[i];
    const uint32_t size = r.cache ? KLGetHandleSize(r.cache) : 0;
    const auto ref = static_cast<int32_t>(i);
    // An offset has to stay below kKLRezNoData, which is the mark for having no data.
    if (w < kKLRezNoData) {
      plan->items.push_back(PlanItem{PlanItem::kWrite, true, ref, DataOffsetOf(r), 0, w, size, r.cache});
      w += size + 4;
    } else {
      plan->items.push_back(PlanItem{PlanItem::kTooLarge, true, ref, DataOffsetOf(r), 0, kKLRezNoData, size, 0});
      plan->too_large = true;
    }
  }
  bool markers = false;
  for (const KLRezRefEntry& r : refs_) markers = markers || IsRemoved(r);
  plan->data_length = w;
  // When this stays false, only data of unchanged length at unchanged offsets is rewritten, so the
  // map in the fork remains right.
  plan->map_changes = dirty_ || moved || appended || markers;
  return 0;
}

// Does in the map what WriteItem does in the fork. Clearing the changed bit also lets
// PurgeResources drop the handle again, since the fork now has the data.
void CRezFmt::ApplyItem(const PlanItem& item) {
  KLRezRefEntry& r = refs_[item.ref];
  switch (item.kind) {
    case PlanItem::kDrop:
      break;  // the marker leaves the map with the others
    case PlanItem::kCopy:
      SetDataOffset(r, item.new_offset);
      break;
    case PlanItem::kWrite:
      SetDataOffset(r, item.new_offset);
      r.attr_offset &= ~kKLRezAttrChanged;
      break;
    case PlanItem::kTooLarge:
      SetDataOffset(r, kKLRezNoData);
      KLConsolePrintf(" ** TOO LARGE **");
      break;
  }
}

// from counts from the start of the fork, while to_position is absolute in to. Pieces are copied
// in ascending order, so a block moving down within the same file can overlap its old place: each
// piece is read before a write reaches it. The buffer must not be empty, or the loop would make no
// progress.
KLErr CRezFmt::CopyBlock(CKLFile* to, uint32_t to_position, uint32_t from, uint32_t count,
                         std::vector<uint8_t>& buffer) {
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min<uint32_t>(count - done, static_cast<uint32_t>(buffer.size()));
    KL_TRY(ReadAtFork(from + done, buffer.data(), n, kKLErrSeek, kKLErrResCorrupt));
    KL_TRY(WriteAt(to, uint64_t{to_position} + done, buffer.data(), n, kKLErrSeek));
    done += n;
  }
  return 0;
}

// Carries out one item into `to`, whose fork starts at `to_base`. In place (to is the
// fork's own file) a block that keeps its place and length is not touched.
KLErr CRezFmt::WriteItem(CKLFile* to, uint32_t to_base, const PlanItem& item, std::vector<uint8_t>& buffer) {
  const bool in_place = to == file_;
  const uint32_t data = header_.data_offset;
  switch (item.kind) {
    case PlanItem::kDrop:
    case PlanItem::kTooLarge:
      return 0;
    case PlanItem::kCopy:
      if (in_place && item.old_offset == item.new_offset) return 0;
      // The extra 4 bytes are the length word, which moves together with its data.
      return CopyBlock(to, to_base + data + item.new_offset, data + item.old_offset, item.stored_length + 4, buffer);
    case PlanItem::kWrite: {
      const uint64_t at = uint64_t{to_base} + data + item.new_offset;
      // The length word may be left alone only when the block stays in the fork's own file with
      // the same place and length.
      if (!in_place || item.append || item.length != item.stored_length || item.old_offset != item.new_offset) {
        uint8_t word[4];
        Put32(word, item.length);
        KL_TRY(WriteAt(to, at, word, 4, kKLErrSeek));
      }
      if (item.length == 0) return 0;
      KLHandleLock lock(item.data);
      if (!lock) return kKLErrResNoMemory;
      return WriteAt(to, at + 4, lock.bytes(), item.length, kKLErrSeek);
    }
  }
  return 0;
}

// Places the map directly behind the data: a data area at 256 with 38 bytes puts it at 294. The
// length counts the entries in refs_, so markers must have been dropped first.
KLRezHeader CRezFmt::NewHeader(const Plan& plan) const {
  const uint32_t map_length = kKLRezMapHeaderSize + static_cast<uint32_t>(types_.size() * kKLRezTypeEntrySize +
                                                                         refs_.size() * kKLRezRefEntrySize + names_.size());
  return KLRezHeader{header_.data_offset, header_.data_offset + plan.data_length, plan.data_length, map_length};
}

// The map as written: header copy, the fields carried over, type list at 28, then the
// types, references (reserved words written as 0) and names, all big-endian.
std::vector<uint8_t> CRezFmt::MapBytes(const KLRezHeader& header) const {
  const size_t block = types_.size() * kKLRezTypeEntrySize + refs_.size() * kKLRezRefEntrySize;
  std::vector<uint8_t> out(kKLRezMapHeaderSize + block + names_.size(), 0);
  uint8_t* p = out.data();
  PutHeader(p, header);
  Put32(p + 16, map_header_.next_map);
  Put16(p + 20, map_header_.file_ref);
  Put16(p + 22, map_header_.attributes);
  Put16(p + 24, kKLRezTypeListOffset);
  Put16(p + 26, static_cast<uint16_t>(kKLRezMapHeaderSize + block));
  // An empty type list is written as 0xFFFF, which reads back as -1.
  Put16(p + 28, static_cast<uint16_t>(static_cast<int32_t>(types_.size()) - 1));
  p += kKLRezMapHeaderSize;
  for (const KLRezTypeEntry& t : types_) {
    Put32(p, t.type);
    Put16(p + 4, static_cast<uint16_t>(t.count_minus_1));
    Put16(p + 6, t.ref_offset);
    p += kKLRezTypeEntrySize;
  }
  for (const KLRezRefEntry& r : refs_) {
    Put16(p, static_cast<uint16_t>(r.id));
    Put16(p + 2, static_cast<uint16_t>(r.name_offset));
    Put32(p + 4, r.attr_offset);
    p += kKLRezRefEntrySize;
  }
  if (!names_.empty()) std::memcpy(p, names_.data(), names_.size());
  return out;
}

// Brings the fields in memory in line with a fork that has just been written, and so must run only
// after the writes have succeeded. It also ends the dirty state.
void CRezFmt::AdoptHeader(const KLRezHeader& header) {
  const size_t block = types_.size() * kKLRezTypeEntrySize + refs_.size() * kKLRezRefEntrySize;
  header_ = header;
  map_header_.header_copy = header;
  map_header_.type_list_offset = kKLRezTypeListOffset;
  map_header_.name_list_offset = static_cast<uint16_t>(kKLRezMapHeaderSize + block);
  map_header_.types_minus_1 = static_cast<int16_t>(static_cast<int32_t>(types_.size()) - 1);
  fork_size_ = header.map_offset + header.map_length;
  // A fork with a set range takes on its new length, so that reopening it does not use the old
  // one.
  if (fork_length_ != kKLRezWholeFile) fork_length_ = fork_size_;
  dirty_ = 0;
}

KLErr CRezFmt::CompactInPlace(Plan& plan) {
  std::vector<uint8_t> buffer(kKLRezCopyPiece);
  // Blocks only move down, each into room freed before it; each reference follows its
  // block at once, so after a failure the map in memory still matches the file.
  for (const PlanItem& item : plan.items) {
    KL_TRY(WriteItem(file_, fork_base_, item, buffer));
    ApplyItem(item);
  }
  DropMarkers();
  if (!plan.map_changes) return 0;
  const KLRezHeader header = NewHeader(plan);
  const std::vector<uint8_t> map = MapBytes(header);
  // The map is in its place before the header points to it. The cut at the end is needed too: the
  // reader takes everything up to the end of the fork as names, so leftover bytes would make the
  // map invalid.
  KL_TRY(WriteAtFork(header.map_offset, map.data(), static_cast<uint32_t>(map.size()), kKLErrSeek));
  uint8_t hb[kKLRezHeaderSize];
  PutHeader(hb, header);
  KL_TRY(WriteAtFork(0, hb, kKLRezHeaderSize, kKLErrSeek));
  KL_TRY(file_->SetEOF(fork_base_ + header.map_offset + header.map_length));
  AdoptHeader(header);
  return 0;
}

// Builds the complete new fork in a temporary file and then renames it over the old one, so that
// an error before the rename leaves the fork's content as it was. The map in memory is changed
// early and put back if anything fails.
KLErr CRezFmt::CompactViaSideFile(Plan& plan) {
  bool writes = plan.map_changes;
  for (const PlanItem& item : plan.items) writes = writes || item.kind == PlanItem::kWrite;
  // Nothing to store, so no side file is made and the file is not touched.
  if (!writes) return 0;
  // A fork opened for reading only must fail here as it would in place: rewrite its
  // header as it stands.
  uint8_t hb[kKLRezHeaderSize];
  PutHeader(hb, header_);
  KL_TRY(WriteAtFork(0, hb, kKLRezHeaderSize, kKLErrSeek));

  // The map as it will be, kept aside until the side file has replaced the fork.
  const std::vector<KLRezTypeEntry> old_types = types_;
  // The copies share the cached handles with refs_. Putting them back is sound because nothing on
  // this path disposes a handle.
  const std::vector<KLRezRefEntry> old_refs = refs_;
  const KLRezMapHeader old_map_header = map_header_;
  for (const PlanItem& item : plan.items) ApplyItem(item);
  DropMarkers();
  const KLRezHeader header = NewHeader(plan);
  const std::vector<uint8_t> map = MapBytes(header);
  PutHeader(hb, header);

  CDiskFile* side = KLNewDiskFile();
  KLErr err = side ? side->CopySpecFrom(file_) : KLErr(kKLErrResNoMemory);
  bool created = false;
  if (err == 0) {
    (void)side->SetFork(kKLDataFork);
    err = kKLErrFileExists;
    // The name is made of the low 20 bits of the process id and a counter: process 1234 first
    // tries "~rz004D200.tmp". Only a name already in use leads to another try, at most 64 in all.
    for (uint32_t n = 0; n < 64 && err == kKLErrFileExists; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "~rz%05X%02X.tmp", static_cast<unsigned>(::getpid()) & 0xFFFFF, n);
      err = side->SetName(name, 0);
      if (err == 0) err = side->Create();
    }
    created = err == 0;
  }
  if (err == 0) err = side->Open(kKLReadWrite, kKLShareNone);
  std::vector<uint8_t> buffer(kKLRezCopyPiece);
  if (err == 0) err = WriteAt(side, 0, hb, kKLRezHeaderSize, kKLErrSeek);
  // What lies between the header and the data area is carried over as it is.
  if (err == 0) err = CopyBlock(side, kKLRezHeaderSize, kKLRezHeaderSize, header_.data_offset - kKLRezHeaderSize, buffer);
  // The items carry the old offsets and the data they write, so the map may change first.
  for (size_t i = 0; err == 0 && i < plan.items.size(); ++i) err = WriteItem(side, 0, plan.items[i], buffer);
  if (err == 0) err = WriteAt(side, header.map_offset, map.data(), static_cast<uint32_t>(map.size()), kKLErrSeek);
  // Flush and Close come before the rename so that a late write error shows up while the old fork
  // is still there.
  if (err == 0) err = side->Flush();
  if (side && side->IsOpen()) {
    KLErr close_err = side->Close();
    if (err == 0) err = close_err;
  }
  if (err == 0) err = ReplaceFork(side);
  if (err != 0) {
    // Only a file created here is removed from disk, never one that already had the name.
    // DeleteFile removes the file, while Delete ends the object.
    if (created) (void)side->DeleteFile();
    if (side) side->Delete();
    types_ = old_types;
    refs_ = old_refs;
    map_header_ = old_map_header;
    return err;
  }
  side->Delete();
  AdoptHeader(header);
  // The fork's file now holds the side file's bytes: reopen it.
  (void)file_->Close();
  // After the rename the old open file still refers to the replaced content, so it is opened again
  // in the mode recorded by Open or CreateResFile. An error here is returned even though the new
  // fork is already in place.
  return file_->Open(open_access_, open_share_);
}

// Renames the finished side file over the fork: the file itself, or its resource-fork
// stream. 4113 when that fails (the fork is then unchanged).
KLErr CRezFmt::ReplaceFork(CKLFile* side) {
  char from[300], to[300];
  if (side->GetFullPath(from, sizeof from) != 0 || file_->GetFullPath(to, sizeof to) != 0) return kKLErrFileIO;
  std::string target = to;
  if (file_->GetFork() == kKLResourceFork) target += ":AFP_Resource";
  vell::platform::HostLocation source, destination;
  if (vell::platform::ResolveWindowsPath(from, &source) != 0 ||
      vell::platform::ResolveWindowsPath(target, &destination) != 0)
    return kKLErrFileIO;
  // rename puts the new file in place of the old in one step, so another process finds either the
  // old fork or the complete new one.
  if (std::rename(source.path.c_str(), destination.data_path().c_str()) != 0) return kKLErrFileIO;
  return 0;
}

// Checks the map as Compact would write it (without its removal markers), leaving the
// map in memory as it was. Answers the failed check's number, as CheckMap does.
int32_t CRezFmt::CheckMapAsWritten() {
  // DropMarkers changes the references, the type offsets and the count in the map header, so these
  // three are saved. It does not touch the names.
  const std::vector<KLRezTypeEntry> types = types_;
  const std::vector<KLRezRefEntry> refs = refs_;
  const KLRezMapHeader map_header = map_header_;
  DropMarkers();
  const int32_t failed = CheckMap(true);
  types_ = types;
  refs_ = refs;
  map_header_ = map_header;
  return failed;
}

KLErr CRezFmt::Compact() {
  if (!file_) return kKLErrFileNotFound;
  // A map its own reader would refuse is never written: the fork stays as it is.
  if (CheckMapAsWritten() != 0) return kKLErrResCorrupt;
  Plan plan;
  KLErr err = MakePlan(&plan);
  if (err == 0) {
    // The rename replaces a whole file, so it is used only when the fork starts at 0 and runs to
    // the file's end. A fork with a set range is rewritten in place to keep the bytes in front of
    // it.
    const bool whole = fork_base_ == 0 && fork_length_ == kKLRezWholeFile && (file_->GetKindFlags() & 1) != 0;
    err = whole ? CompactViaSideFile(plan) : CompactInPlace(plan);
  }
  (void)ValidateMap();
  if (err != 0) return err;
  // Reported after a successful write: the other resources are stored, and those that did not fit
  // are in the map without data.
  return plan.too_large ? kKLErrResTooLarge : 0;
}

// Opens a file in the application's folder for reading only and answers a source the caller must
// delete, or null on any failure.
CResSource* KLOpenResourceFile(const char* file_name) {
  if (!file_name || !file_name[0]) return nullptr;
  CDiskFile* disk = KLNewDiskFile();
  if (!disk) return nullptr;
  CKLFile* file = disk;
  if (disk->SetToAppFolder() != 0 || disk->SetName(file_name, 0) != 0) {
    file->Delete();
    return nullptr;
  }
  auto* source = new (std::nothrow) CRezFmt;
  if (!source || source->Open(&file, 1) != 0) {
    if (source) source->Delete();
    // Open sets file to null when it takes the object over, so after a failed open the object is
    // still held here and has to be deleted.
    if (file) file->Delete();
    return nullptr;
  }
  return source;
}
