#include "server/mail/mtajournal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "platform/win32/file.h"
#include "runtime/klbytes.h"
#include "runtime/klcrc.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klobject.h"
#include "runtime/kltaskhooks.h"
#include "server/kernel/kltask.h"
#include "server/log/srvlog.h"
#include "server/store/format/srverrors.h"

namespace {

using FilePtr = std::unique_ptr<CDiskFile, KLObjectDeleter>;

// The ready tasks a commit's leader lets add their records before it syncs: it yields again
// while each yield brought new records, at most this often.
constexpr int kGroupYields = 4;
// Compaction: once the file is this long (by default) and holds four times the live items'
// records.
constexpr uint64_t kCompactAt = 256 * 1024;
uint64_t gCompactAt = kCompactAt;
// A submission that can be taken back in no way waits for the disk this long (ticks) at a
// time, so many times, before its error is answered all the same.
constexpr uint32_t kWithdrawRetryTicks = 60;
constexpr int kWithdrawRetries = 600;

uint32_t Crc(const uint8_t* bytes, size_t n) {
  // KLCrc32 takes at most 32,767 bytes a call: records are far shorter.
  return KLCrc32(bytes, static_cast<int16_t>(n));
}

struct Journal {
  bool open = false;
  std::string folder;
  FilePtr file;
  uint64_t length = 0;           // the file's length (header and records written)
  int32_t broken = 0;            // a write or sync failed: the next commit rewrites
  std::map<uint32_t, MTAJournalEntry> live;
  std::vector<MTAOwedMark> owed;  // sent marks owed, oldest first
  uint32_t nextSerial = 1;
  // Group commit: records are counted as appended; a sync makes them durable.
  uint64_t appended = 0;
  uint64_t durable = 0;
  uint64_t failedThrough = 0;    // records a failed sync left undecided
  uint64_t durableLength = 0;    // the file's length at its last sync or rewrite
  std::map<uint32_t, uint64_t> unsynced;  // serial -> the count appended at its Submit, until synced
  int32_t failCode = 0;
  bool leading = false;
  uint32_t waiters = 0;
  MTAJournalStats stats;
};

Journal& J() {
  static Journal j;
  return j;
}

void PutSubmit(const MTAQItem& item, uint8_t* p) {
  std::memset(p, 0, kJSubSize);
  KLByteWriter w(p, kJSubSize, KLByteOrder::kLittle);
  (void)w.I32(item.action);
  (void)w.I16(item.item.volume);
  (void)w.I32(item.item.dirId);
  (void)w.Bytes(item.item.name, 32);
  (void)w.U16(item.item.type);
  (void)w.U32(item.submitTime);
  (void)w.U32(item.flags);
  (void)w.U32(item.wakeTime);
  (void)w.I32(item.iconId);
  (void)w.U32(item.ownerId);
  (void)w.Bytes(item.name, 24);
  (void)w.U32(item.itemWord);
  (void)w.U32(item.heldMarker);
  (void)w.U32(item.targetId);
  (void)w.I32(item.priority);
  (void)w.U32(item.senderId);
  (void)w.U32(item.attempts);
}

void PutObjectId(KLByteWriter& w, const ObjectId& id) {
  (void)w.I16(id.volume);
  (void)w.I32(id.dirId);
  (void)w.Bytes(id.name, 32);
  (void)w.U16(id.type);
}

ObjectId GetObjectId(KLByteReader& r) {
  ObjectId id{};
  id.volume = r.I16();
  id.dirId = r.I32();
  (void)r.Bytes(id.name, 32);
  id.type = r.U16();
  if (id.name[0] > 31) id.name[0] = 31;
  return id;
}

void PutHold(const MTAQItem& item, uint8_t (&p)[kJHoldSize]) {
  KLByteWriter w(p, sizeof p, KLByteOrder::kLittle);
  (void)w.U32(item.wakeTime);
  (void)w.U32(item.heldSince);
  (void)w.U32(item.holds);
}

void PutMark(const MTAOwedMark& mark, uint32_t state, uint8_t (&p)[kJMarkSize]) {
  std::memset(p, 0, sizeof p);
  KLByteWriter w(p, sizeof p, KLByteOrder::kLittle);
  PutObjectId(w, mark.container);
  PutObjectId(w, mark.object);
  (void)w.U32(state);
}

constexpr uint32_t kMarkWritten = 0, kMarkOwedSent = 1, kMarkOwedUnsent = 2;

// The owed marks of `owed` with `mark` (state from a Mark record) taken in: one per object.
void TakeMark(std::vector<MTAOwedMark>* owed, const MTAOwedMark& mark, uint32_t state) {
  std::erase_if(*owed, [&](const MTAOwedMark& o) { return SameObject(o.object, mark.object); });
  if (state == kMarkOwedSent || state == kMarkOwedUnsent) {
    MTAOwedMark m = mark;
    m.sent = state == kMarkOwedSent;
    owed->push_back(m);
  }
}

std::vector<uint8_t> Header() {
  std::vector<uint8_t> h;
  KLByteWriter w(&h, KLByteOrder::kLittle);
  (void)w.U32(kMTAJournalMagic);
  (void)w.U16(kMTAJournalVersion);
  (void)w.U16(static_cast<uint16_t>(kMTAJournalHeaderSize));
  (void)w.U32(0);
  (void)w.U32(Crc(h.data(), kMTAJournalHeaderCrcAt));
  return h;
}

std::vector<MTAJournalEntry> LiveList(const Journal& j) {
  std::vector<MTAJournalEntry> out;
  out.reserve(j.live.size());
  for (const auto& [serial, e] : j.live) out.push_back(e);
  return out;
}

KLErr OpenAppend(Journal& j) {
  j.file.reset(KLNewDiskFile());
  if (!j.file) return kKLErrFileMemory;
  KLFileSpec spec{};
  spec.folder = j.folder.c_str();
  spec.name = kMTAJournalName;
  KL_TRY(j.file->SetSpec(&spec));
  KLErr e = j.file->Open(kKLReadWrite, kKLShareNone);
  if (!e.ok()) j.file.reset();
  return e;
}

// Writes the live items as a new journal in place of the old one and reopens it; a failure is
// logged unless `quiet` (the caller then says what it did about it).
KLErr Rewrite(Journal& j, bool quiet = false) {
  if (j.file) (void)j.file->Close();
  j.file.reset();
  const std::vector<uint8_t> bytes = EncodeMTAJournal(LiveList(j), j.owed);
  KLErr e = KLWriteFileDurably(j.folder.c_str(), kMTAJournalName, kMTAJournalTempName, bytes.data(),
                               static_cast<uint32_t>(bytes.size()));
  if (e.ok()) {
    // Every live item is in the new file, synced.
    j.durableLength = bytes.size();
    j.unsynced.clear();
    e = OpenAppend(j);
  }
  if (!e.ok()) {
    j.broken = e.code();
    if (!quiet) LogError("MTA: Writing the queue journal", e.code());
    return e.code();
  }
  ++j.stats.rewrites;
  j.length = bytes.size();
  j.broken = 0;
  j.durable = j.appended;  // every live item is in the new file, synced
  return 0;
}

// A journal read whole that cannot be written anew at the start (a full disk): kept as it
// stands, a torn tail cut off (a full disk still lets a file shrink), and appended to. 0, or
// the open's or the cut's code (the journal is then closed).
KLErr KeepAsItStands(Journal& j, size_t validLength) {
  KL_TRY(OpenAppend(j));
  const KLErr e = j.file->GetSize() > validLength ? j.file->SetEOF(static_cast<uint32_t>(validLength)) : KLErr(0);
  if (!e.ok()) {
    (void)j.file->Close();
    j.file.reset();
    return e;
  }
  j.length = validLength;
  j.durableLength = validLength;
  j.unsynced.clear();
  j.broken = 0;
  j.durable = j.appended;
  return 0;
}

KLErr Append(uint16_t kind, uint32_t serial, const uint8_t* payload, size_t n) {
  Journal& j = J();
  std::vector<uint8_t> record;
  AppendMTARecord(kind, serial, payload, n, &record);
  if (j.broken == 0) {
    const KLErr e = j.file->WriteAt(record.data(), static_cast<int32_t>(record.size()), static_cast<uint32_t>(j.length), 0);
    if (!e.ok()) {
      j.broken = e.code();
      LogError("MTA: Writing the queue journal", e.code());
      // Owed to the disk all the same: the next commit rewrites the journal whole.
      ++j.appended;
      return e.code();
    }
    j.length += record.size();
  }
  ++j.appended;
  ++j.stats.records;
  return 0;
}

}  // namespace

// ---- The format ----

void AppendMTARecord(uint16_t kind, uint32_t serial, const uint8_t* payload, size_t length, std::vector<uint8_t>* out) {
  const size_t at = out->size();
  KLByteWriter w(out, KLByteOrder::kLittle);
  (void)w.U16(kind);
  (void)w.U16(static_cast<uint16_t>(length));
  (void)w.U32(serial);
  if (length != 0) (void)w.Bytes(payload, length);
  (void)w.U32(Crc(out->data() + at, kMTARecordHeadSize + length));
}

void EncodeSubmitPayload(const MTAQItem& item, uint8_t (&out)[kJSubSize]) { PutSubmit(item, out); }

bool DecodeSubmitPayload(const uint8_t* payload, size_t length, MTAQItem* out) {
  KLByteReader r(payload, length, KLByteOrder::kLittle);
  MTAQItem item;
  item.action = r.I32();
  item.item.volume = r.I16();
  item.item.dirId = r.I32();
  (void)r.Bytes(item.item.name, 32);
  item.item.type = r.U16();
  item.submitTime = r.U32();
  item.flags = r.U32();
  item.wakeTime = r.U32();
  item.iconId = r.I32();
  item.ownerId = r.U32();
  (void)r.Bytes(item.name, 24);
  item.itemWord = r.U32();
  item.heldMarker = r.U32();
  item.targetId = r.U32();
  item.priority = r.I32();
  item.senderId = r.U32();
  item.attempts = r.U32();
  if (!r.ok()) return false;
  // Names hold at most 31 and 23 characters.
  if (item.item.name[0] > 31) item.item.name[0] = 31;
  if (item.name[0] > 23) item.name[0] = 23;
  *out = item;
  return true;
}

KLErr ParseMTAJournal(const uint8_t* bytes, size_t size, MTAJournalImage* out) {
  *out = MTAJournalImage{};
  if (size == 0) return 0;
  KLByteReader h(bytes, size, KLByteOrder::kLittle);
  const uint32_t magic = h.U32();
  const uint16_t version = h.U16();
  const uint16_t headerSize = h.U16();
  (void)h.U32();
  const uint32_t crc = h.U32();
  if (!h.ok() || magic != kMTAJournalMagic || version != kMTAJournalVersion || headerSize != kMTAJournalHeaderSize ||
      crc != Crc(bytes, kMTAJournalHeaderCrcAt)) {
    return kKLErrInvalidData;
  }
  std::map<uint32_t, size_t> index;  // serial -> place in out->live
  std::vector<bool> gone;
  size_t at = kMTAJournalHeaderSize;
  out->validLength = at;
  while (at < size) {
    KLByteReader r(bytes + at, size - at, KLByteOrder::kLittle);
    const uint16_t kind = r.U16();
    const uint16_t length = r.U16();
    const uint32_t serial = r.U32();
    if (!r.ok() || !r.Has(size_t{length} + kMTARecordCrcSize)) break;
    const uint8_t* payload = r.View(length);
    const uint32_t stored = r.U32();
    if (stored != Crc(bytes + at, kMTARecordHeadSize + length)) break;
    at += kMTARecordHeadSize + length + kMTARecordCrcSize;
    out->validLength = at;
    ++out->records;
    if (serial >= out->nextSerial) out->nextSerial = serial + 1;
    if (out->nextSerial == 0) out->nextSerial = 1;
    const auto found = index.find(serial);
    const bool isLive = found != index.end() && !gone[found->second];
    switch (kind) {
      case kJournalSubmit: {
        if (found != index.end()) break;  // a serial is submitted once
        MTAQItem item;
        if (!DecodeSubmitPayload(payload, length, &item)) break;
        item.serial = serial;
        if (item.priority < 0 || item.priority >= kMTAPriorities) {
          out->badPriority.push_back(serial);
          break;
        }
        index[serial] = out->live.size();
        MTAJournalEntry e;
        e.item = item;
        out->live.push_back(e);
        gone.push_back(false);
        break;
      }
      case kJournalRelease:
        if (isLive) out->live[found->second].released = true;
        break;
      case kJournalBegin:
        if (isLive && length >= kJBeginSize) {
          MTAJournalEntry& e = out->live[found->second];
          e.begun = true;
          e.linkBefore = KLByteReader(payload, length, KLByteOrder::kLittle).U32();
        }
        break;
      case kJournalHold:
        if (isLive && length >= kJHoldSize) {
          MTAJournalEntry& e = out->live[found->second];
          KLByteReader hold(payload, length, KLByteOrder::kLittle);
          e.held = true;
          e.released = false;
          e.item.wakeTime = hold.U32();
          e.item.heldSince = hold.U32();
          e.item.holds = hold.U32();
        }
        break;
      case kJournalMark:
        if (length >= kJMarkSize) {
          KLByteReader m(payload, length, KLByteOrder::kLittle);
          MTAOwedMark mark;
          mark.container = GetObjectId(m);
          mark.object = GetObjectId(m);
          TakeMark(&out->owed, mark, m.U32());
        }
        break;
      case kJournalWithdraw:
      case kJournalDone:
        if (isLive) gone[found->second] = true;
        break;
      default: break;  // a kind of a later version: passed over
    }
  }
  std::vector<MTAJournalEntry> kept;
  for (size_t i = 0; i < out->live.size(); ++i)
    if (!gone[i]) kept.push_back(out->live[i]);
  out->live.swap(kept);
  return 0;
}

std::vector<uint8_t> EncodeMTAJournal(const std::vector<MTAJournalEntry>& live, const std::vector<MTAOwedMark>& owed) {
  std::vector<uint8_t> bytes = Header();
  for (const MTAJournalEntry& e : live) {
    uint8_t p[kJSubSize];
    PutSubmit(e.item, p);
    AppendMTARecord(kJournalSubmit, e.item.serial, p, sizeof p, &bytes);
    if (e.begun) {
      uint8_t b[kJBeginSize];
      KLByteWriter w(b, sizeof b, KLByteOrder::kLittle);
      (void)w.U32(e.linkBefore);
      AppendMTARecord(kJournalBegin, e.item.serial, b, sizeof b, &bytes);
    }
    // A Hold makes the item unreleased: a release after it follows it.
    if (e.held) {
      uint8_t h[kJHoldSize];
      PutHold(e.item, h);
      AppendMTARecord(kJournalHold, e.item.serial, h, sizeof h, &bytes);
    }
    if (e.released) AppendMTARecord(kJournalRelease, e.item.serial, nullptr, 0, &bytes);
  }
  for (const MTAOwedMark& m : owed) {
    uint8_t p[kJMarkSize];
    PutMark(m, m.sent ? kMarkOwedSent : kMarkOwedUnsent, p);
    AppendMTARecord(kJournalMark, 0, p, sizeof p, &bytes);
  }
  return bytes;
}

// ---- The server's journal ----

KLErr MTAJournalOpen(const char* folder, MTAJournalImage* replayed) {
  MTAJournalClose();
  Journal& j = J();
  *replayed = MTAJournalImage{};
  j.folder = folder;
  std::vector<uint8_t> bytes;
  {
    FilePtr f(KLNewDiskFile());
    if (!f) return kSrvErrNoMemory;
    KLFileSpec spec{};
    spec.folder = j.folder.c_str();
    spec.name = kMTAJournalName;
    KLErr e = f->SetSpec(&spec);
    if (e.ok() && f->Exists()) {
      e = f->Open(kKLRead, kKLShareNone);
      if (e.ok()) {
        const uint32_t size = f->GetSize();
        try {
          bytes.resize(size);
        } catch (const std::bad_alloc&) {
          (void)f->Close();
          return kSrvErrNoMemory;
        }
        int32_t got = static_cast<int32_t>(size);
        if (size != 0) e = f->ReadAt(bytes.data(), &got, 0, 0);
        if (e.code() == kKLErrEndOfFile) e = 0;
        bytes.resize(static_cast<size_t>(std::max(got, 0)));
        const KLErr closed = f->Close();
        if (e.ok()) e = closed;
      }
    }
    if (!e.ok()) {
      LogError("MTA: Reading the queue journal", e.code());
      return e.code();
    }
  }
  int32_t rc = ParseMTAJournal(bytes.data(), bytes.size(), replayed);
  const bool readWhole = rc == 0 && replayed->validLength >= kMTAJournalHeaderSize;
  if (rc != 0) {
    // Not a journal of ours: kept for the operator, the queue starts empty.
    LogError("MTA: The queue journal is damaged; it is kept as MTAJrnl.BAD", rc);
    char from[kKLPathMax + 1];
    char to[kKLPathMax + 1];
    std::snprintf(from, sizeof from, "%s", j.folder.c_str());
    std::snprintf(to, sizeof to, "%s", j.folder.c_str());
    if (KLPathAppend(from, kMTAJournalName) != nullptr && KLPathAppend(to, kMTAJournalBadName) != nullptr) {
      const KLErr moved = KLReplaceFile(from, to);
      if (!moved.ok()) LogError("MTA: Keeping the damaged queue journal", moved.code());
    }
    *replayed = MTAJournalImage{};
  } else if (replayed->validLength < bytes.size()) {
    char line[160];
    std::snprintf(line, sizeof line, "MTA: Queue journal ends in a torn record at byte %lu of %lu - dropped",
                  static_cast<unsigned long>(replayed->validLength), static_cast<unsigned long>(bytes.size()));
    LogMessage(line);
  }
  for (uint32_t serial : replayed->badPriority) {
    LogErrorF("MTA: Queue journal item %d has a bad priority - dropped", static_cast<int32_t>(serial),
              kSrvErrNotImplemented);
  }
  j.nextSerial = replayed->nextSerial;
  for (const MTAJournalEntry& e : replayed->live) j.live[e.item.serial] = e;
  j.owed = replayed->owed;
  j.open = true;
  // One line for what the start did: a journal kept as it stands is no failure.
  rc = Rewrite(j, true);
  if (rc != 0 && readWhole) {
    const KLErr kept = KeepAsItStands(j, replayed->validLength);
    if (kept.ok()) {
      LogError("MTA: The queue journal is kept as it stands; it is written anew at the next start", rc);
      return 0;
    }
  }
  if (rc != 0) LogError("MTA: Writing the queue journal", rc);
  if (rc != 0) {
    MTAJournalClose();
    return rc;
  }
  return 0;
}

void MTAJournalClose() {
  Journal& j = J();
  if (j.file) (void)j.file->Close();
  j = Journal{};
}

bool MTAJournalIsOpen() { return J().open; }

uint32_t MTAJournalNextSerial() {
  Journal& j = J();
  const uint32_t s = j.nextSerial++;
  if (j.nextSerial == 0) j.nextSerial = 1;
  return s;
}

KLErr MTAJournalSubmit(const MTAQItem& item) {
  Journal& j = J();
  if (!j.open) return 0;
  uint8_t p[kJSubSize];
  PutSubmit(item, p);
  const int32_t e = Append(kJournalSubmit, item.serial, p, sizeof p);
  if (e == 0) {
    MTAJournalEntry entry;
    entry.item = item;
    j.live[item.serial] = entry;
    j.unsynced[item.serial] = j.appended;
  }
  return e;
}

KLErr MTAJournalRelease(uint32_t serial) {
  Journal& j = J();
  if (!j.open) return 0;
  const int32_t e = Append(kJournalRelease, serial, nullptr, 0);
  if (e == 0) {
    const auto it = j.live.find(serial);
    if (it != j.live.end()) it->second.released = true;
  }
  return e;
}

KLErr MTAJournalBegin(uint32_t serial, uint32_t linkBefore) {
  Journal& j = J();
  if (!j.open) return 0;
  uint8_t b[kJBeginSize];
  KLByteWriter w(b, sizeof b, KLByteOrder::kLittle);
  (void)w.U32(linkBefore);
  const int32_t e = Append(kJournalBegin, serial, b, sizeof b);
  if (e == 0) {
    const auto it = j.live.find(serial);
    if (it != j.live.end()) {
      it->second.begun = true;
      it->second.linkBefore = linkBefore;
    }
  }
  return e;
}

KLErr MTAJournalHold(const MTAQItem& item) {
  Journal& j = J();
  if (!j.open || item.serial == 0) return 0;
  uint8_t h[kJHoldSize];
  PutHold(item, h);
  const int32_t e = Append(kJournalHold, item.serial, h, sizeof h);
  const auto it = j.live.find(item.serial);
  if (e == 0 && it != j.live.end()) {
    it->second.held = true;
    it->second.released = false;
    it->second.item.wakeTime = item.wakeTime;
    it->second.item.heldSince = item.heldSince;
    it->second.item.holds = item.holds;
  }
  return e;
}

namespace {
// Takes `mark` in with `state` and journals it, synced.
KLErr JournalMark(const MTAOwedMark& mark, uint32_t state) {
  Journal& j = J();
  TakeMark(&j.owed, mark, state);
  if (!j.open) return 0;
  uint8_t p[kJMarkSize];
  PutMark(mark, state, p);
  // A failed write leaves the journal broken: the commit rewrites it with the marks in memory.
  (void)Append(kJournalMark, 0, p, sizeof p);
  return MTAJournalCommit();
}
}  // namespace

KLErr MTAJournalOweMark(const MTAOwedMark& mark) {
  return JournalMark(mark, mark.sent ? kMarkOwedSent : kMarkOwedUnsent);
}

KLErr MTAJournalMarkWritten(const ObjectId& object) {
  const std::vector<MTAOwedMark>& owed = J().owed;
  const auto it = std::find_if(owed.begin(), owed.end(), [&](const MTAOwedMark& o) { return SameObject(o.object, object); });
  if (it == owed.end()) return 0;
  const MTAOwedMark mark = *it;
  return JournalMark(mark, kMarkWritten);
}

const std::vector<MTAOwedMark>& MTAJournalOwedMarks() { return J().owed; }

namespace {
KLErr End(uint16_t kind, uint32_t serial) {
  Journal& j = J();
  if (!j.open) return 0;
  const int32_t e = Append(kind, serial, nullptr, 0);
  // A broken journal forgets the item all the same: its rewrite leaves it out.
  if (e == 0 || j.broken != 0) j.live.erase(serial);
  return e;
}
}  // namespace

KLErr MTAJournalWithdraw(uint32_t serial) { return End(kJournalWithdraw, serial); }
KLErr MTAJournalDone(uint32_t serial) { return End(kJournalDone, serial); }

namespace {
bool AllUnsynced(const Journal& j, const uint32_t* serials, size_t n);

// Withdraw records for `serials` appended to the journal file as it stands: the last way of
// taking items back when the journal cannot be rewritten. The journal stays broken (the next
// commit rewrites it). 0 once they are synced; written but not synced, they stand as well as
// the items' own records only when those were never synced either (a failed submission): 0
// then too. Otherwise the code, *wroteAt (when they were written) the file's length before
// them.
KLErr AppendWithdrawals(Journal& j, const uint32_t* serials, size_t n, int64_t* wroteAt) {
  if (!j.file) KL_TRY(OpenAppend(j));
  std::vector<uint8_t> records;
  for (size_t i = 0; i < n; ++i) AppendMTARecord(kJournalWithdraw, serials[i], nullptr, 0, &records);
  const uint32_t end = j.file->GetSize();
  KL_TRY(j.file->WriteAt(records.data(), static_cast<int32_t>(records.size()), end, 0));
  j.length = uint64_t{end} + records.size();
  *wroteAt = end;
  const KLErr synced = j.file->Flush();
  if (synced.ok() || AllUnsynced(j, serials, n)) return 0;
  LogError("MTA: Syncing the queue journal", synced.code());
  return synced;
}

// Withdraw records that were written but never synced, for items whose own records were: cut
// off again (a failing disk still lets a file shrink), so that the items stay queued after a
// restart as they do now, and the caller's error holds. The cut is to `at`, the file's length
// before the first of them (the caller makes sure no other task's records follow it); the
// journal stays broken and is rewritten by the next commit. False when the file cannot be
// cut: the records then stand (in the page cache), and the items are gone.
bool CutWithdrawals(Journal& j, int64_t at) {
  if (at < 0) return true;  // nothing written
  if (!j.file && !OpenAppend(j).ok()) return false;
  if (j.file->GetSize() <= static_cast<uint64_t>(at)) return true;
  if (!j.file->SetEOF(static_cast<uint32_t>(at)).ok()) return false;
  j.length = static_cast<uint64_t>(at);
  j.broken = j.broken != 0 ? j.broken : kKLErrFileSync;
  return true;
}

// Cuts the file back to its length at the last sync, when every one of `serials` was
// submitted after it: the records past that point were never synced (their submitters all
// heard the failed sync's error), and a full disk still lets a file shrink. What the cut
// drops of other items is still in memory; the journal stays broken, so the next commit
// rewrites it whole. 0 once cut, else the code.
bool AllUnsynced(const Journal& j, const uint32_t* serials, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (j.unsynced.count(serials[i]) == 0) return false;
  return true;
}

KLErr CutUnsynced(Journal& j, const uint32_t* serials, size_t n) {
  if (!AllUnsynced(j, serials, n)) return kSrvErrNotFound;
  if (!j.file) KL_TRY(OpenAppend(j));
  if (j.file->GetSize() < j.durableLength) return kSrvErrObjectDamaged;
  KL_TRY(j.file->SetEOF(static_cast<uint32_t>(j.durableLength)));
  j.length = j.durableLength;
  return 0;
}
}  // namespace

void MTAJournalForget(uint32_t serial) {
  J().live.erase(serial);
  J().unsynced.erase(serial);
}

KLErr MTAJournalWithdrawDurably(const uint32_t* serials, size_t n) {
  Journal& j = J();
  if (!j.open || n == 0) return 0;
  // Where this withdrawal's own records start when the journal is whole (a broken one takes
  // none of them until it is rewritten).
  int64_t wroteAt = j.broken == 0 ? static_cast<int64_t>(j.length) : -1;
  const uint64_t appendedBefore = j.appended;
  std::vector<MTAJournalEntry> kept;
  for (size_t i = 0; i < n; ++i) {
    const auto it = j.live.find(serials[i]);
    if (it != j.live.end()) kept.push_back(it->second);
    (void)MTAJournalWithdraw(serials[i]);
  }
  // A commit after a failure rewrites the journal without the withdrawn items.
  const int32_t e = MTAJournalCommit();
  if (e == 0) return 0;
  int64_t appendedAt = -1;
  const KLErr appended = AppendWithdrawals(j, serials, n, &appendedAt);
  if (appended.ok() || CutUnsynced(j, serials, n).ok()) return 0;
  if (wroteAt < 0) wroteAt = appendedAt;
  // Records never synced may still come back at the next start (from the page cache), and
  // nothing on the disk says yet that the items are gone: the caller's answer waits until the
  // disk takes the withdrawal. (An item whose record was synced is simply not withdrawn: its
  // caller lets it go out.)
  for (int i = 0; i < kWithdrawRetries && KLTaskCanSwitch() && AllUnsynced(j, serials, n); ++i) {
    KLTaskSleep(kWithdrawRetryTicks, 0);
    if (j.leading || j.waiters != 0) continue;
    if (Rewrite(j) == 0 || CutUnsynced(j, serials, n).ok()) return 0;
  }
  LogError("MTA: Withdrawing queued items from the journal", appended.code());
  // The withdrawal is not on the disk: what of it was written goes again, so that a restart
  // finds the items as the caller's error says. Should the file refuse the cut, they are gone
  // for good after all (their Withdraw records stand): 0 says so.
  // Only this withdrawal's own records are cut: when other tasks wrote records behind them
  // (a delivery's Begin, say), those must stand, and so do these.
  if (!AllUnsynced(j, serials, n) && (j.appended != appendedBefore + n || !CutWithdrawals(j, wroteAt))) {
    LogMessage("MTA: Queued items were withdrawn though the journal could not be synced");
    return 0;
  }
  // Their records may be on the disk: they stay live, so the journal and the queue agree.
  for (const MTAJournalEntry& entry : kept) j.live[entry.item.serial] = entry;
  return e;
}

KLErr MTAJournalCommit() {
  Journal& j = J();
  if (!j.open) return 0;
  const uint64_t target = j.appended;
  if (j.durable >= target) return 0;
  ++j.stats.commits;
  ++j.waiters;
  int32_t result = 0;
  for (;;) {
    if (j.durable >= target) break;
    if (j.failedThrough >= target) {
      result = j.failCode;
      break;
    }
    if (j.leading) {
      KLKernelYield();  // the leader gathers records; its sync covers ours
      continue;
    }
    j.leading = true;
    if (KLTaskCanSwitch()) {
      for (int i = 0; i < kGroupYields; ++i) {
        const uint64_t before = j.appended;
        KLKernelYield();
        if (j.appended == before) break;
      }
    }
    const uint64_t end = j.appended;
    int32_t e = 0;
    if (j.broken != 0) {
      e = Rewrite(j);
    } else {
      const uint64_t length = j.length;
      // The wait for the disk goes to an I/O worker: the other tasks run meanwhile, and the
      // records they append and commit wait for the next leader (one sync for all of them).
      e = j.file->FlushOnWorker().code();
      ++j.stats.syncs;
      if (e == 0) {
        j.durableLength = length;
        for (auto it = j.unsynced.begin(); it != j.unsynced.end();) it = it->second <= end ? j.unsynced.erase(it) : ++it;
      }
      if (e != 0) {
        j.broken = e;
        LogError("MTA: Syncing the queue journal", e);
      }
    }
    if (e == 0) {
      j.durable = std::max(j.durable, end);
    } else {
      j.failedThrough = std::max(j.failedThrough, end);
      j.failCode = e;
    }
    j.leading = false;
  }
  --j.waiters;
  return result;
}

KLErr MTAJournalMaybeCompact() {
  Journal& j = J();
  if (!j.open || j.leading || j.waiters != 0) return 0;
  const uint64_t liveBytes = uint64_t{j.live.size()} * (kMTARecordHeadSize + kJSubSize + kMTARecordCrcSize) * 2;
  if (j.broken == 0 && (j.length < gCompactAt || j.length < 4 * liveBytes)) return 0;
  return Rewrite(j);
}

void SetMTAJournalCompactAt(uint64_t bytes) { gCompactAt = bytes != 0 ? bytes : kCompactAt; }

MTAJournalStats GetMTAJournalStats() {
  Journal& j = J();
  MTAJournalStats s = j.stats;
  s.bytes = j.length;
  s.live = static_cast<uint32_t>(j.live.size());
  return s;
}
