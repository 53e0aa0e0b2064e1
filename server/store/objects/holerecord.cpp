#include "server/store/objects/holerecord.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "runtime/klbytes.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "server/log/srvlog.h"

// A record: a 24-byte head ("VUND", version 1, the body's length and its checksum, u64
// each but the version), then the body: the object file's Windows path (u16 length and its
// characters), its length before the change (u64), the number of ranges (u32), and for each
// range its offset and length (u32 each) and its bytes. Little-endian throughout.

namespace {

constexpr char kMagic[4] = {'V', 'U', 'N', 'D'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeadSize = 24;
constexpr char kRecordPattern[] = "*.UND";
constexpr uint32_t kChunk = 1u << 20;

std::string& Folder() {
  static std::string folder;
  return folder;
}

// Stays global: an atomic the I/O workers' threads share, numbering hole records by process.
std::atomic<uint32_t> gNextRecord{0};

using FilePtr = std::unique_ptr<CDiskFile, KLObjectDeleter>;

// A running checksum of a byte stream however it is cut: 8-byte little-endian words summed
// twice (the second sum weighs each word by its place), the last word padded with zeros and
// the length mixed in.
static_assert(std::endian::native == std::endian::little, "the checksum reads words in the host's order");
class Summer {
 public:
  void Add(const uint8_t* p, size_t n) {
    total_ += n;
    while (n > 0) {
      if (held_ == 0 && n >= 8) {
        uint64_t w = 0;
        std::memcpy(&w, p, 8);
        Word(w);
        p += 8;
        n -= 8;
        continue;
      }
      carry_[held_++] = *p++;
      --n;
      if (held_ == 8) {
        uint64_t w = 0;
        std::memcpy(&w, carry_, 8);
        Word(w);
        held_ = 0;
      }
    }
  }
  uint64_t Final() {
    if (held_ != 0) {
      std::memset(carry_ + held_, 0, 8 - held_);
      uint64_t w = 0;
      std::memcpy(&w, carry_, 8);
      Word(w);
      held_ = 0;
    }
    return a_ ^ (b_ * 0x9E3779B97F4A7C15ull) ^ total_;
  }

 private:
  void Word(uint64_t w) {
    a_ += w;
    b_ += a_;
  }
  uint64_t a_ = 1, b_ = 0, total_ = 0;
  uint8_t carry_[8] = {};
  size_t held_ = 0;
};

void PutLe(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

KLErr ReadExact(CKLFile* f, void* buffer, uint32_t count, uint32_t at) {
  int32_t n = static_cast<int32_t>(count);
  KL_TRY(f->ReadAt(buffer, &n, at, 0));
  return n == static_cast<int32_t>(count) ? KLErr(kNoErr) : KLErr(kKLErrEndOfFile);
}

FilePtr FileAt(const std::string& folder, const std::string& name) {
  FilePtr f(KLNewDiskFile());
  if (!f) return f;
  KLFileSpec spec{};
  spec.folder = folder.c_str();
  spec.name = name.c_str();
  if (!f->SetSpec(&spec).ok()) f.reset();
  return f;
}

// Removes a record and makes the removal durable.
KLErr RemoveRecord(const std::string& name) {
  FilePtr f = FileAt(Folder(), name);
  if (!f) return kKLErrFileMemory;
  if (f->Exists()) KL_TRY(f->DeleteFile());
  return KLSyncFolder(Folder().c_str());
}

// A record read back: the object's path, its old length and the ranges with their bytes.
struct Parsed {
  std::string path;
  uint64_t length = 0;
  std::vector<HoleRange> ranges;
  std::vector<std::vector<uint8_t>> bytes;
};

// Reads and checks a whole record. 0; 1050-style damage is kKLErrInvalidData; a read code.
KLErr ReadRecord(const std::string& name, Parsed* out) {
  FilePtr f = FileAt(Folder(), name);
  if (!f) return kKLErrFileMemory;
  KL_TRY(f->Open(kKLRead, kKLShareAll));
  std::vector<uint8_t> all;
  const uint32_t size = f->GetSize();
  KLErr e = kNoErr;
  try {
    all.resize(size);
  } catch (const std::bad_alloc&) {
    e = kKLErrFileMemory;
  }
  if (e.ok() && size != 0) e = ReadExact(f.get(), all.data(), size, 0);
  (void)f->Close();
  KL_TRY(e);
  if (all.size() < kHeadSize || std::memcmp(all.data(), kMagic, 4) != 0) return kKLErrInvalidData;
  KLByteReader head(all.data(), kHeadSize, KLByteOrder::kLittle);
  head.Skip(4);
  const uint32_t version = head.U32();
  const uint64_t bodyLength = head.U64();
  const uint64_t sum = head.U64();
  if (!head.ok() || version != kVersion || bodyLength != all.size() - kHeadSize) return kKLErrInvalidData;
  Summer s;
  s.Add(all.data() + kHeadSize, all.size() - kHeadSize);
  if (s.Final() != sum) return kKLErrInvalidData;
  KLByteReader body(all.data() + kHeadSize, all.size() - kHeadSize, KLByteOrder::kLittle);
  const uint16_t pathLength = body.U16();
  std::vector<uint8_t> path(pathLength);
  body.Bytes(path.data(), pathLength);
  out->path.assign(path.begin(), path.end());
  out->length = body.U64();
  const uint32_t count = body.U32();
  for (uint32_t i = 0; i < count && body.ok(); ++i) {
    HoleRange r{};
    r.offset = body.U32();
    r.length = body.U32();
    const uint8_t* v = body.View(r.length);
    if (v == nullptr) break;
    out->ranges.push_back(r);
    out->bytes.emplace_back(v, v + r.length);
  }
  if (!body.ok() || body.remaining() != 0) return kKLErrInvalidData;
  return kNoErr;
}

// Puts the ranges' bytes back at their offsets, sets the old length and syncs.
KLErr PutBack(CKLFile* file, const std::vector<HoleRange>& ranges, const std::vector<std::vector<uint8_t>>& bytes,
              uint64_t length) {
  KL_TRY(file->SetEOF(static_cast<uint32_t>(length)));
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (bytes[i].empty()) continue;
    KL_TRY(file->WriteAt(bytes[i].data(), static_cast<int32_t>(bytes[i].size()), ranges[i].offset, 0));
  }
  return file->Flush();
}

}  // namespace

void SetHoleRecordFolder(const std::string& folder) { Folder() = folder; }
const std::string& HoleRecordFolder() { return Folder(); }

HoleRecord::~HoleRecord() {
  // A change neither committed nor rolled back (a caller's early return): its record stays
  // and the next start undoes it.
}

void HoleRecord::Forget() {
  file_ = nullptr;
  ranges_.clear();
  kept_.clear();
  record_.clear();
}

KLErr HoleRecord::Begin(CKLFile* file, std::vector<HoleRange> ranges) {
  Forget();
  file_ = file;
  length_ = file->GetSize();
  for (HoleRange& r : ranges) {
    if (r.offset >= length_) r.length = 0;
    else r.length = std::min(r.length, length_ - r.offset);
  }
  ranges_ = std::move(ranges);
  kept_.resize(ranges_.size());
  for (size_t i = 0; i < ranges_.size(); ++i) {
    try {
      kept_[i].resize(ranges_[i].length);
    } catch (const std::bad_alloc&) {
      Forget();
      return kKLErrFileMemory;
    }
    if (ranges_[i].length != 0) {
      const KLErr e = ReadExact(file, kept_[i].data(), ranges_[i].length, ranges_[i].offset);
      if (!e.ok()) {
        Forget();
        return e;
      }
    }
  }
  if (Folder().empty()) return kNoErr;
  const KLErr e = WriteRecord();
  if (!e.ok()) {
    const std::string name = record_;
    Forget();
    if (!name.empty()) (void)RemoveRecord(name);
    return e;
  }
  return kNoErr;
}

KLErr HoleRecord::WriteRecord() {
  char path[kKLPathMax + 1] = {};
  KL_TRY(file_->GetFullPath(path, kKLPathMax));
  const size_t pathLength = std::strlen(path);
  char name[32];
  std::snprintf(name, sizeof name, "HOLE%04X.UND", static_cast<unsigned>(++gNextRecord & 0xFFFF));
  record_ = name;
  FilePtr f = FileAt(Folder(), record_);
  if (!f) return kKLErrFileMemory;
  if (f->Exists()) KL_TRY(f->DeleteFile());
  KL_TRY(f->Create());
  KL_TRY(f->Open(kKLWrite, kKLShareNone));
  // The body first, then the head with its length and checksum, then one sync.
  Summer sum;
  uint32_t at = kHeadSize;
  KLErr e = kNoErr;
  auto put = [&](const uint8_t* p, size_t n) {
    if (!e.ok() || n == 0) return;
    sum.Add(p, n);
    for (size_t done = 0; e.ok() && done < n;) {
      const uint32_t part = static_cast<uint32_t>(std::min<size_t>(n - done, kChunk));
      e = f->WriteAt(p + done, static_cast<int32_t>(part), at, 0);
      at += part;
      done += part;
    }
  };
  uint8_t word[8];
  PutLe(word, pathLength, 2);
  put(word, 2);
  put(reinterpret_cast<const uint8_t*>(path), pathLength);
  PutLe(word, length_, 8);
  put(word, 8);
  PutLe(word, ranges_.size(), 4);
  put(word, 4);
  for (size_t i = 0; i < ranges_.size(); ++i) {
    PutLe(word, ranges_[i].offset, 4);
    PutLe(word + 4, ranges_[i].length, 4);
    put(word, 8);
    put(kept_[i].data(), kept_[i].size());
  }
  uint8_t head[kHeadSize];
  std::memcpy(head, kMagic, 4);
  PutLe(head + 4, kVersion, 4);
  PutLe(head + 8, at - kHeadSize, 8);
  PutLe(head + 16, sum.Final(), 8);
  if (e.ok()) e = f->WriteAt(head, kHeadSize, 0, 0);
  if (e.ok()) e = f->Flush();
  const KLErr closed = f->Close();
  if (e.ok()) e = closed;
  // The record's name must outlast a crash before the object file changes.
  if (e.ok()) e = KLSyncFolder(Folder().c_str());
  return e;
}

KLErr HoleRecord::Commit() {
  if (file_ == nullptr) return kNoErr;
  KLErr e = record_.empty() ? KLErr(kNoErr) : file_->Flush();
  if (e.ok() && !record_.empty()) e = RemoveRecord(record_);
  if (e.ok()) Forget();
  return e;
}

KLErr HoleRecord::RollBack() {
  if (file_ == nullptr) return kNoErr;
  KLErr e = PutBack(file_, ranges_, kept_, length_);
  if (e.ok() && !record_.empty()) e = RemoveRecord(record_);
  if (e.ok()) Forget();
  return e;
}

KLErr RecoverHoleRecords() {
  if (Folder().empty()) return 0;
  std::string pattern = Folder();
  if (!pattern.empty() && pattern.back() != '\\') pattern += '\\';
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((pattern + kRecordPattern).c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.emplace_back(data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
  }
  int32_t first = 0;
  for (const std::string& name : names) {
    Parsed record;
    const KLErr read = ReadRecord(name, &record);
    KLErr e = kNoErr;
    if (read.code() == kKLErrInvalidData) {
      // Not written whole: its change had not begun.
      e = RemoveRecord(name);
      if (e.ok()) LogErrorF("A restart record not written whole (%s) was removed", name.c_str(), 0);
    } else if (!read.ok()) {
      e = read;
    } else {
      FilePtr f(KLNewDiskFile());
      e = f ? f->SetPathC(record.path.c_str()) : KLErr(kKLErrFileMemory);
      const bool gone = e.code() == kKLErrFileNotFound || (e.ok() && !f->Exists());
      if (gone) {
        e = RemoveRecord(name);  // the object is gone: nothing to put back
      } else {
        if (e.ok()) e = f->Open(kKLReadWrite, kKLShareNone);
        if (e.ok()) {
          e = PutBack(f.get(), record.ranges, record.bytes, record.length);
          const KLErr closed = f->Close();
          if (e.ok()) e = closed;
        }
        if (e.ok()) e = RemoveRecord(name);
        if (e.ok()) LogErrorF("A change inside %s was interrupted and has been undone", record.path.c_str(), 0);
      }
    }
    if (!e.ok()) {
      LogErrorF("The restart record %s could not be carried out", name.c_str(), e.code());
      if (first == 0) first = e.code();
    }
  }
  return first;
}
