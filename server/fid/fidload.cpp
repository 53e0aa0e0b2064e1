// Loading the FID system: MASTER.FID with its volume records, each volume's FID file with
// the checks and repairs the load makes, and the routine optimisation that rewrites a
// volume file sorted and without dead records.
//
// Every count a file states is checked against the file's length before anything is read
// or allocated for it, and every name read from a file is checked before it names a folder.

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/win32/file.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "server/fid/fiderror.h"
#include "server/fid/fidformat.h"
#include "server/fid/fidstate.h"
#include "server/fid/folderfile.h"
#include "server/log/srvlog.h"

namespace {

FIDState& S() { return FIDModule(); }

// Records read at a time while loading or optimising.
constexpr uint32_t kReadChunk = 1024;
// No folder lies deeper than a path of 255 characters allows; a deeper chain in a file is
// damage (and would make every walk up the tree unbounded).
constexpr uint32_t kMaxDepth = 128;

// The signed comparison puts FIDs from 0x80000000 up first: 0xFFFFFEFF counts as -257 and sorts
// before 0xD001. The optimisation and CheckIndex share this order, so a file written by one passes
// the other without sorting again.
bool FIDLess(uint32_t a, uint32_t b) { return static_cast<int32_t>(a) < static_cast<int32_t>(b); }

using FilePtr = std::unique_ptr<CKLFile, KLObjectDeleter>;

// The name of `name` with its extension (from the last '.') replaced by `extension`.
void ReplaceExtension(const char* name, const char* extension, char* out) {
  KLStrNCopy(out, name, kKLNameMax);
  char* dot = std::strrchr(out, '.');
  if (dot != nullptr) *dot = 0;
  // Limits the appended part to what is left of kKLNameMax, so a buffer of kKLNameMax + 1 bytes
  // suffices. VOLUME.FID with ".NEW" gives VOLUME.NEW; a name without a dot just gains the
  // extension.
  const size_t room = kKLNameMax - std::strlen(out);
  std::strncat(out, extension, room);
}

// folder \ name into out (256 bytes); 4103 when it does not fit.
KLErr JoinPath(const char* folder, const char* name, char* out) {
  KLStrNCopy(out, folder, kKLPathMax);
  return KLPathAppend(out, name) == nullptr ? KLErr(kKLErrBadPath) : KLErr(kNoErr);
}

// Folder and name of a file object's location (256 and 32 bytes).
KLErr LocationOf(CKLFile* file, char* folder, char* name) {
  KLFileSpec spec{};
  KL_TRY(file->GetSpec(&spec));
  KLStrNCopy(folder, spec.folder, kKLPathMax);
  KLStrNCopy(name, spec.name, kKLNameMax);
  return kNoErr;
}

// ---- MASTER.FID ----

KLErr ReadMasterRecords(uint32_t size) {
  uint8_t bytes[kMasterRecordSize];
  // Stepping by whole records from offset 32, a file of 300 bytes gives one record at 32 and then
  // 12 left-over bytes at 288, which fail the load. A file holding just the header succeeds with
  // no volumes.
  for (uint32_t offset = kMasterHeaderSize; offset < size; offset += kMasterRecordSize) {
    if (size - offset < kMasterRecordSize) return kKLErrInvalidData;  // a torn last record
    KL_TRY(FIDReadExact(S().masterFile, offset, bytes, kMasterRecordSize));
    FIDMasterRecord m;
    DecodeMasterRecord(bytes, &m);
    if (!m.tagOk) return kKLErrInvalidData;
    // Skipped after the tag check but before the id checks: such a record must still carry its
    // tag, while its volume id may be zero or a duplicate.
    if (m.flags & kMasterSkipFlag) continue;
    if (m.volId == kFIDNoVolume) {
      KLConsolePrintf("Error: Volume record had NULL volume ID.\n");
      return kKLErrInvalidData;
    }
    // Each accepted volume is linked into the list before the next record is read, so this lookup
    // also finds duplicates within the same file.
    if (FIDVolume* other = FIDFindVolume(m.volId)) {
      KLConsolePrintf("Error: Volume (#%04hX) duplicated, volumes %s and %s (%s).\n", m.volId, m.label, other->label,
                      other->shortName);
      return kKLErrInvalidData;
    }
    FIDVolume* vol = new (std::nothrow) FIDVolume();
    if (vol == nullptr) return kKLErrFileMemory;
    vol->volId = m.volId;
    vol->drive = m.drive;
    vol->refId = m.refId;
    vol->serial = m.serial;
    std::memcpy(vol->label, m.label, sizeof vol->label);
    std::memcpy(vol->mapping, m.mapping, sizeof vol->mapping);
    vol->lastFID = kFIDRoot;
    FIDMakeRoot(vol);
    // Appending keeps the order of the file. From here the list owns the volume: when a later
    // record fails, the volumes already linked stay until the next LoadMasterFID clears them
    // through FIDShutdown.
    FIDVolume** tail = &S().volumes;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = vol;
    // New volume ids must never meet a registered one.
    if (m.volId > S().lastVolId && m.volId <= kFIDLastVolume) S().lastVolId = m.volId;
  }
  return kNoErr;
}

KLErr ReadMaster(const char* path) {
  CKLFile* f = S().masterFile;
  if (!f->Open(kKLRead, kKLShareAll).ok()) {
    KLConsolePrintf("ERROR: Cannot open volume file: %s\n", LogPath(path).c_str());
    return kKLErrCannotOpen;
  }
  if (FIDDebugLevel() >= 2) KLConsolePrintf("\nReading %s...\n", LogPath(path).c_str());
  const uint32_t size = f->GetSize();
  uint8_t bytes[kMasterHeaderSize];
  KLErr e = FIDReadExact(f, 0, bytes, kMasterHeaderSize);
  if (!e.ok()) {
    KLConsolePrintf("ERROR reading master volume file: %s\n", LogPath(path).c_str());
  } else {
    FIDMasterHeader h;
    DecodeMasterHeader(bytes, &h);
    // The sizes must match exactly, because ReadMasterRecords steps through the file with its own
    // constants and not with the header's numbers.
    if (!h.tagOk || h.zero != 0 || h.headerSize != kMasterHeaderSize || h.recordSize != kMasterRecordSize) {
      KLConsolePrintf("ERROR: Invalid or corrupted master volume file: %s\n", LogPath(path).c_str());
      e = kKLErrInvalidData;
    } else if (h.version >= 2) {
      KLConsolePrintf("Version mis-match: obsolete VE Darera software - wrong executable file?\n");
      e = kKLErrInvalidData;
    } else {
      // Set before the records are read, since ReadMasterRecords raises it when a record carries a
      // higher volume id than the header states.
      S().lastVolId = h.lastVolId;
      e = ReadMasterRecords(size);
      if (!e.ok()) KLConsolePrintf("%s(%u): %s\n", LogPath(path).c_str(), static_cast<uint32_t>(e.code()), FileErrorName(e));
    }
  }
  (void)f->Close();
  return e;
}

// ---- The post-office folder's place ----

// With multiple volumes off, the post-office folder's record must be a child of the record
// of the program's folder; a folder file set to the program's folder finds (or makes) it.
KLErr PlacePostOfficeFolder(FIDVolume* primary) {
  FIDRecord* po = FIDPostOfficeFolder(primary);
  if (po == nullptr) {
    char path[kKLPathMax + 1] = "";
    if (primary->file != nullptr) FIDFilePath(primary->file, path);
    KLConsolePrintf("ERROR: No post-office folder record in %s\n", LogPath(path).c_str());
    LogErrorF("The FID file %s holds no record of the post-office folder (flag 0x20, or a folder named like it "
              "below the root)",
              LogPath(path).c_str(), kKLErrInvalidData);
    return kKLErrInvalidData;
  }
  std::unique_ptr<CFolderFile, KLObjectDeleter> app(NewFolderFile());
  if (!app) return kKLErrFileMemory;
  KL_TRY(app->SetToAppFolder());
  FIDRecord* appRecord = app->CurrentRecord();
  if (appRecord == nullptr) return kKLErrProgram;
  // The null name keeps the record's own. When the program still lies in the folder it had at the
  // last load, the parents agree and the tree is left unchanged.
  if (po->parent != appRecord) KL_TRY(FIDMove(&po, appRecord, nullptr));
  return kNoErr;
}

// ---- Optimisation ----

struct RawRecord {
  // A small sort key for one 64-byte record. Sorting moves these keys while the records stay put
  // in the buffer, where `at` finds them.
  uint32_t fid;
  bool dead;
  uint32_t at;  // offset in the buffer
};

// Expects vol->file to be open for reading and the FID lock to be held. The sorted copy is built
// completely under the ".NEW" name, then the current file is kept as ".OLD", and last the copy
// takes the real name. On success vol->file is open again, for reading and writing, on the new
// file; when nothing is due it is left as it was.
KLErr OptimizeLocked(FIDVolume* vol, const char* path, const FIDVolumeHeader& header, uint32_t size) {
  // A valid length is 32 + 64 * n: 160 bytes hold two records, while 100 bytes leave a remainder
  // of 4 and are refused before anything is allocated.
  if (size < kVolumeHeaderSize || (size - kVolumeHeaderSize) % kVolumeRecordSize != 0) return kKLErrInvalidData;
  const uint32_t records = (size - kVolumeHeaderSize) / kVolumeRecordSize;
  const int64_t clean = KLGetProfileInt("ZUDarid", "CleanFIDS", 8000);
  // Due when the file is unsorted or holds enough dead records. At the default of 8000, a sorted
  // file with 9000 records and a count of 1000 is rewritten; with a count of 1001 it is not.
  // Signed 64-bit arithmetic keeps a count above the number of records negative instead of
  // wrapping to a huge value.
  const bool due = !(vol->flags & kFIDVolSorted) || static_cast<int64_t>(records) - header.count >= clean;
  if (!due) return kNoErr;

  KLConsolePrintf("Performing routine optimization (may take some time)...\n    Loading %s ...\n", LogPath(path).c_str());
  char folder[kKLPathMax + 1];
  char name[kKLNameMax + 1];
  KL_TRY(LocationOf(vol->file, folder, name));
  char newName[kKLNameMax + 1];
  char oldName[kKLNameMax + 1];
  // FIDRecoverVolumeFile derives the same two names to find what an interrupted run left behind,
  // so both places must keep the same extensions.
  ReplaceExtension(name, ".NEW", newName);
  ReplaceExtension(name, ".OLD", oldName);

  std::vector<uint8_t> bytes;
  std::vector<RawRecord> order;
  try {
    bytes.resize(static_cast<size_t>(records) * kVolumeRecordSize);
    order.reserve(records);
  } catch (const std::bad_alloc&) {
    return kKLErrFileMemory;
  }
  if (records != 0) KL_TRY(FIDReadExact(vol->file, kVolumeHeaderSize, bytes.data(), static_cast<uint32_t>(bytes.size())));
  for (uint32_t i = 0; i < records; ++i) {
    FIDDirRecord d;
    DecodeDirRecord(&bytes[static_cast<size_t>(i) * kVolumeRecordSize], &d);
    order.push_back({d.fid, (d.flags & kDirDeletedFlag) != 0, i * kVolumeRecordSize});
  }

  FilePtr fresh(FIDNewFileObject());
  if (!fresh) return kKLErrFileMemory;
  KL_TRY(FIDPointFile(fresh.get(), folder, newName));
  // An interrupted run may have left a ".NEW" file; it is removed before the name is created
  // afresh.
  if (fresh->Exists()) KL_TRY(fresh->DeleteFile());
  KL_TRY(fresh->Create());
  KL_TRY(fresh->Open(kKLWrite, kKLShareNone));
  uint8_t head[kVolumeHeaderSize];
  // The count is carried over from the old header, not counted here. ReadRecords later compares it
  // with the live records it finds.
  EncodeVolumeHeader(header.volId, true, header.refId, header.lastFID, header.count, head);
  KLErr e = FIDWriteExact(fresh.get(), 0, head, kVolumeHeaderSize);

  KLConsolePrintf("    Sorting %s ...\n", LogPath(path).c_str());
  // Live records come first in signed FID order and dead ones last, so dropping dead entries from
  // the end removes them all. For example 0xD003 live, 0xD001 dead, 0xD002 live becomes 0xD002,
  // 0xD003, 0xD001, and the last is popped. Being stable, the sort leaves equal FIDs in file
  // order.
  std::stable_sort(order.begin(), order.end(), [](const RawRecord& a, const RawRecord& b) {
    if (a.dead != b.dead) return !a.dead;
    return FIDLess(a.fid, b.fid);
  });
  while (!order.empty() && order.back().dead) order.pop_back();
  KLConsolePrintf("    Saving (cleaning deletions) %s ...\n", LogPath(path).c_str());
  std::vector<uint8_t> out;
  try {
    out.reserve(order.size() * kVolumeRecordSize);
  } catch (const std::bad_alloc&) {
    // Kept in e instead of returned, so that the new file is still closed and deleted below.
    e = kKLErrFileMemory;
  }
  if (e.ok()) {
    for (const RawRecord& r : order) out.insert(out.end(), &bytes[r.at], &bytes[r.at] + kVolumeRecordSize);
    if (!out.empty()) e = FIDWriteExact(fresh.get(), kVolumeHeaderSize, out.data(), static_cast<uint32_t>(out.size()));
  }
  // The new file is on the disk before anything takes its name.
  if (e.ok()) e = fresh->Flush();
  // Closed even after a failed write, because the file is deleted next; the result of closing
  // counts when nothing failed earlier.
  const KLErr closed = fresh->Close();
  if (e.ok()) e = closed;
  (void)vol->file->Close();
  if (!e.ok()) {
    (void)fresh->DeleteFile();
    return e;
  }

  char filePath[kKLPathMax + 1];
  char newPath[kKLPathMax + 1];
  char oldPath[kKLPathMax + 1];
  KL_TRY(JoinPath(folder, name, filePath));
  KL_TRY(JoinPath(folder, newName, newPath));
  KL_TRY(JoinPath(folder, oldName, oldPath));
  // The previous file stays as ".OLD" (a second name, or a copy), and the new one takes
  // the name in one step: at every moment the name holds the old file or the new one.
  FilePtr old(FIDNewFileObject());
  if (!old) return kKLErrFileMemory;
  KL_TRY(FIDPointFile(old.get(), folder, oldName));
  if (old->Exists()) KL_TRY(old->DeleteFile());
  e = KLLinkOrCopyFile(filePath, oldPath);
  if (e.ok()) e = KLReplaceFile(newPath, filePath);
  if (!e.ok()) {
    // The name still holds the original.
    (void)fresh->DeleteFile();
    // Points the volume's file object at the untouched original and opens it for reading, the mode
    // it had on entry.
    if (FIDPointFile(vol->file, folder, name).ok() && !vol->file->Open(kKLRead, kKLShareAll).ok()) {
      KLConsolePrintf("ERROR: Could not restore/rename %s from .OLD file.\n", LogPath(path).c_str());
    }
    return e;
  }
  KL_TRY(KLSyncFolder(folder));
  // The object was closed before the names changed, so it is pointed and opened again; ReadRecords
  // continues with this handle, on the new file.
  KL_TRY(FIDPointFile(vol->file, folder, name));
  KL_TRY(vol->file->Open(kKLReadWrite, kKLShareAll));
  vol->flags |= kFIDVolSorted;
  return kNoErr;
}

// ---- A volume file left without its name ----

// The whole file at folder\name (a plain disk file, outside the FID system's objects).
KLErr ReadWhole(const char* folder, const char* name, std::vector<uint8_t>* bytes) {
  // A missing file answers kKLErrFileNotFound, which lets FIDRecoverVolumeFile go on to its next
  // candidate. An empty one succeeds with no bytes, and SoundVolumeFile then refuses it as shorter
  // than a header.
  FilePtr f(KLNewDiskFile());
  if (!f) return kKLErrFileMemory;
  KL_TRY(FIDPointFile(f.get(), folder, name));
  if (!f->Exists()) return kKLErrFileNotFound;
  KL_TRY(f->Open(kKLRead, kKLShareAll));
  const uint32_t size = f->GetSize();
  KLErr e = kNoErr;
  try {
    bytes->assign(size, 0);
  } catch (const std::bad_alloc&) {
    // Not returned at once, so the open file is still closed at the end.
    e = kKLErrFileMemory;
  }
  if (e.ok() && size != 0) e = FIDReadExact(f.get(), 0, bytes->data(), size);
  (void)f->Close();
  return e;
}

// A volume file that is whole: a sound header, whole records, and (for a file the
// optimisation wrote, `exact`) exactly the header's count of live records.
bool SoundVolumeFile(const std::vector<uint8_t>& bytes, bool exact) {
  if (bytes.size() < kVolumeHeaderSize || (bytes.size() - kVolumeHeaderSize) % kVolumeRecordSize != 0) return false;
  FIDVolumeHeader h{};
  DecodeVolumeHeader(bytes.data(), &h);
  if (h.kind == FIDHeaderKind::kInvalid || h.zero != 0 || h.headerSize != kVolumeHeaderSize ||
      h.recordSize != kVolumeRecordSize) {
    return false;
  }
  const size_t records = (bytes.size() - kVolumeHeaderSize) / kVolumeRecordSize;
  // Exposes a copy that was cut short between two records: with a header count of 3 the file must
  // be 32 + 192 = 224 bytes long. The ".OLD" file is not held to this, as it dates from before the
  // cleaning and may contain deleted records.
  if (exact && records != h.count) return false;
  for (size_t i = 0; i < records; ++i) {
    FIDDirRecord d;
    DecodeDirRecord(&bytes[kVolumeHeaderSize + i * kVolumeRecordSize], &d);
    if (!d.tagOk || (exact && (d.flags & kDirDeletedFlag))) return false;
  }
  return true;
}

}  // namespace

// Puts a volume file back when its name is gone, and succeeds at once when the name exists. The
// ".NEW" copy is preferred if it is complete, and the ".OLD" one is the fallback; with neither
// sound, the answer is kKLErrFileNotFound and nothing is changed.
KLErr FIDRecoverVolumeFile(const char* folder, const char* name) {
  FilePtr f(KLNewDiskFile());
  if (!f) return kKLErrFileMemory;
  KL_TRY(FIDPointFile(f.get(), folder, name));
  if (f->Exists()) return kNoErr;
  char newName[kKLNameMax + 1];
  char oldName[kKLNameMax + 1];
  ReplaceExtension(name, ".NEW", newName);
  ReplaceExtension(name, ".OLD", oldName);
  char filePath[kKLPathMax + 1];
  char fromPath[kKLPathMax + 1];
  KL_TRY(JoinPath(folder, name, filePath));
  std::vector<uint8_t> bytes;
  KLErr e = kKLErrFileNotFound;
  if (ReadWhole(folder, newName, &bytes).ok() && SoundVolumeFile(bytes, true)) {
    KL_TRY(JoinPath(folder, newName, fromPath));
    // The ".NEW" file gives up its name here, whereas the ".OLD" file below is linked or copied
    // and so remains as a backup.
    e = KLReplaceFile(fromPath, filePath);
  } else if (ReadWhole(folder, oldName, &bytes).ok() && SoundVolumeFile(bytes, false)) {
    KL_TRY(JoinPath(folder, oldName, fromPath));
    e = KLLinkOrCopyFile(fromPath, filePath);
  }
  if (e.ok()) e = KLSyncFolder(folder);
  if (e.ok()) {
    KLConsolePrintf("Recovered %s from %s\n", LogPath(filePath).c_str(), LogPath(fromPath).c_str());
    LogErrorF("The FID file %s was missing after an interrupted optimisation and was recovered", LogPath(filePath).c_str(), 0);
  }
  return e;
}

namespace {

// Wraps the rewrite so that each early return of OptimizeLocked still releases the lock.
// LoadMasterFID already holds it when it loads volumes, which works because the lock is recursive
// for its task.
KLErr OptimizeFIDFiles(FIDVolume* vol, const char* path, const FIDVolumeHeader& header, uint32_t size) {
  FIDLock();
  const KLErr e = OptimizeLocked(vol, path, header, size);
  if (!e.ok()) {
    KLConsolePrintf("Warning: preprocessing skipped (%lu: %s): %s\n", static_cast<uint32_t>(e.code()),
                    FileErrorName(e), LogPath(path).c_str());
  }
  FIDUnlock();
  return e;
}

// ---- Reading the records ----

KLErr ConversionError(KLErr e, const char* line) {
  // Hands the code back unchanged, so a caller can log and return in one statement.
  KLConsolePrintf("FID error #%u: %s\n", static_cast<uint32_t>(e.code()), FileErrorName(e));
  KLConsolePrintf("%s", line);
  return e;
}

// Turns the parent FIDs into records, links every record below its parent, and checks that
// every chain reaches the root without a cycle within kMaxDepth levels.
KLErr LinkRecords(FIDVolume* vol, const std::vector<uint32_t>& parents) {
  // Needs the index already checked by CheckIndex, as parents are looked up in it. parents[i]
  // belongs to block[i], not to index[i]: sorting the index does not move the records. The parent,
  // child and sibling links are set in the last loop alone, so a failure before it leaves the tree
  // without half-made links.
  FIDRecord* block = vol->loaded.get();
  const uint32_t n = vol->loadedCount;
  std::vector<uint32_t> parentIndex(n);  // n: the root
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t p = parents[i];
    if (p == kFIDNone || p == kFIDRoot) {
      parentIndex[i] = n;
      continue;
    }
    const FIDIndexEntry* entry = FIDIndexFind(vol->index, p);
    // Dead records are not in the index, so a live record below a deleted or absent folder fails
    // the load.
    if (entry == nullptr) return ConversionError(kKLErrInvalidData, "Error converting directory IDs.\n");
    parentIndex[i] = static_cast<uint32_t>(entry->record - block);
  }
  // Depth of every record: 0 unknown, else depth + 1; chains are walked once.
  std::vector<uint32_t> depth(n, 0);
  std::vector<uint32_t> chain;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t at = i;
    chain.clear();
    // Climbs until the root or a record of known depth. Records on a cycle get no depth during the
    // climb, so the chain grows to 129 entries and is refused; a record that is its own parent
    // ends the same way.
    while (at != n && depth[at] == 0) {
      chain.push_back(at);
      if (chain.size() > kMaxDepth) return ConversionError(kKLErrInvalidData, "Error updating directory (FID) list.\n");
      at = parentIndex[at];
    }
    // Unwinds from the top down. For B below A below the root, starting at B, the chain is B, A
    // and d is 1; A gets 2 and B gets 3. A later C below B starts from that 3 and gets 4.
    uint32_t d = at == n ? 1 : depth[at];
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      depth[*it] = ++d;
      // The chain test limits just the part walked now; this one limits the whole depth. A record
      // stored as 101 with 30 unknown ones below it would reach 131, above the limit of 129.
      if (d > kMaxDepth + 1) return ConversionError(kKLErrInvalidData, "Error updating directory (FID) list.\n");
    }
  }
  // The last child linked so far for each parent, with slot n for the root. It saves walking the
  // siblings for each record and keeps children in the order of the block. A parent's first entry
  // overwrites `child`, so the root must have no children on entry.
  std::vector<FIDRecord*> tails(n + 1, nullptr);
  for (uint32_t i = 0; i < n; ++i) {
    FIDRecord* r = &block[i];
    const uint32_t p = parentIndex[i];
    FIDRecord* parent = p == n ? vol->root.get() : &block[p];
    r->parent = parent;
    if (tails[p] != nullptr) {
      tails[p]->nextSibling = r;
    } else {
      parent->child = r;
    }
    tails[p] = r;
  }
  return kNoErr;
}

// Reads the live records into one block, registers and indexes them, and notes each parent FID for
// LinkRecords. When the header's count is wrong, the pass is thrown away and repeated with the
// number found, which then matches. The block must not be reallocated after a pass, because the
// index and the record table point into it.
KLErr ReadRecords(FIDVolume* vol, const char* path, uint32_t count, uint32_t records, bool* poNeedsMark,
                  std::vector<uint32_t>* parents) {
  const char* poName = GetPostOfficeName();
  for (;;) {
    // The file's real length bounds the allocation: a header claiming 5000000 records in a file of
    // 10 allocates 10.
    const uint32_t take = std::min(count, records);
    try {
      vol->loaded.reset(new FIDRecord[take]);
      vol->index.reserve(take);
      parents->assign(take, 0);
    } catch (const std::bad_alloc&) {
      KLConsolePrintf("ERROR: Out of memory reading FID information.\n");
      return kKLErrFileMemory;
    }
    FIDRecord* block = vol->loaded.get();
    uint32_t live = 0;
    // At most 1024 * 64 = 65536 bytes. With no records it still gets room for one, and the loop
    // does not run.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min(kReadChunk, std::max<uint32_t>(records, 1))) * kVolumeRecordSize);
    uint8_t* bytes = chunk.data();
    for (uint32_t first = 0; first < records; first += kReadChunk) {
      const uint32_t n = std::min(kReadChunk, records - first);
      KL_TRY(FIDReadExact(vol->file, kVolumeHeaderSize + first * kVolumeRecordSize, bytes, n * kVolumeRecordSize));
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t i = first + k;
        FIDDirRecord d;
        DecodeDirRecord(&bytes[k * kVolumeRecordSize], &d);
        if (!d.tagOk) return kKLErrInvalidData;
        if (i % 1000 == 0 && i != 0 && FIDDebugLevel() >= 2) {
          KLConsolePrintf("Records processed (used/total): %lu / %lu\n", live, i);
        }
        if (d.flags & kDirDeletedFlag) continue;
        // Counting goes on after the block is full, so a low header count still yields the true
        // number. With a count of 2 and three live records, two are stored, live ends at 3, and
        // the second pass allocates 3.
        ++live;
        if (vol->loadedCount >= take) continue;
        FIDRecord* r = &block[vol->loadedCount];
        r->fid = d.fid;
        r->vol = vol;
        r->flags = kFIDInBlock;
        // Uses the position i among all records, dead ones included, because a changed record is
        // rewritten at its own place: i = 2 gives 32 + 128 = 160. The header's size keeps it from
        // being 0, which stands for "not written yet".
        r->fileOffset = kVolumeHeaderSize + i * kVolumeRecordSize;
        // Copies at most 31 characters into an array that starts zeroed, so the text is terminated
        // even when the field was not.
        std::memcpy(r->name, d.name, std::min<size_t>(d.nameLength, kFIDNameMax));
        if (d.nameLength > static_cast<size_t>(kFIDNameMax)) r->flags |= kFIDUnsafeName;  // no terminator
        (*parents)[vol->loadedCount] = d.parent;
        const bool underRoot = d.parent == kFIDNone || d.parent == kFIDRoot;
        // The first match in file order wins. The flag counts at any level, the name only directly
        // below the root. The record then takes the configured name in memory, whatever the file
        // had stored.
        if (vol->poFolder == nullptr && poName[0] != 0 &&
            ((d.flags & kDirPostOfficeFlag) ||
             (underRoot && d.nameLength <= kFIDNameMax && FIDSameName(d.name, poName, std::strlen(poName))))) {
          // Found by name alone: FIDLoadVolumeRecords marks the record as changed once the tree is
          // linked.
          if (!(d.flags & kDirPostOfficeFlag)) *poNeedsMark = true;
          r->flags |= kFIDPostOfficeFlag;
          KLStrNCopy(r->name, poName, sizeof r->name - 1);
          vol->poFolder = r;
        }
        FIDRegisterRecord(r);
        // Entries go in by file order; CheckIndex sorts them if needed.
        vol->index.push_back({r->fid, r});
        ++vol->loadedCount;
      }
    }
    if (live == count) return kNoErr;
    KLConsolePrintf("*** Error: invalid volume file: %s\n", LogPath(path).c_str());
    KLConsolePrintf("*** Mismatch in header count (%lu).\n", count);
    // Drops the records of this pass, and with them the pointers into the block, before the next
    // pass allocates a new one.
    FIDFreeRecords(vol);
    *poNeedsMark = false;
    count = live;
    KLConsolePrintf("*** Auto-repairing file header to match actual count of %lu.\n", count);
    vol->flags |= kFIDVolHeaderChanged;
  }
}

// The index in signed FID order without duplicates or reserved numbers.
KLErr CheckIndex(FIDVolume* vol) {
  auto less = [](const FIDIndexEntry& a, const FIDIndexEntry& b) { return FIDLess(a.fid, b.fid); };
  // A file that the optimisation wrote is normally in order already, so the sort is skipped for
  // it. Entries move but records do not, which keeps `parents` aligned with the block.
  if (!std::is_sorted(vol->index.begin(), vol->index.end(), less)) {
    std::sort(vol->index.begin(), vol->index.end(), less);
  }
  for (size_t i = 0; i < vol->index.size(); ++i) {
    const uint32_t fid = vol->index[i].fid;
    // After sorting, equal FIDs are neighbours, so comparing with the previous entry finds each
    // duplicate. Reserved numbers are refused because they have fixed meanings in lookups and
    // parent fields.
    if (fid == kFIDNone || fid == kFIDPostOffice || fid == kFIDRoot || (i > 0 && vol->index[i - 1].fid == fid)) {
      return ConversionError(kKLErrInvalidData, "Error converting directory IDs.\n");
    }
  }
  return kNoErr;
}

// Deletes the records with an empty name (they name no folder at all). A record whose name
// cannot name a folder for another reason is kept, with the folders below it, and marked so
// that it is never turned into a path; the server log says which file and record.
void RepairNames(FIDVolume* vol, const char* path) {
  // Walks the block instead of the tree, so a deletion cannot disturb the iteration. It needs
  // linked records, since FIDDelete also marks the folders below.
  for (uint32_t i = 0; i < vol->loadedCount; ++i) {
    FIDRecord* r = &vol->loaded[i];
    // May have been marked by the deletion of a folder above it earlier in this loop.
    if (r->flags & kFIDDeleted) continue;
    if (r->name[0] == 0) {
      KLConsolePrintf("Warning: Repairing invalid FID record: #%lX.\n", r->fid);
      (void)FIDDelete(&r);
      continue;
    }
    // The flag is tested first: an unterminated name was cut to 31 characters and could pass
    // FIDCheckName, yet it must still be logged.
    if (!(r->flags & kFIDUnsafeName) && FIDCheckName(r->name, std::strlen(r->name)).ok()) continue;
    r->flags |= kFIDUnsafeName;
    FIDLogUnsafeName(r, path);
  }
}

}  // namespace

// Expects the file open, and vol->flags and vol->lastFID already set from the header. The order
// matters: optimising may replace the file, reading fills the block, CheckIndex makes lookups by
// FID possible, and LinkRecords uses them. Marking and repairing come last because they work on
// the finished tree.
KLErr FIDLoadVolumeRecords(FIDVolume* vol, const char* path, const FIDVolumeHeader& header) {
  const uint32_t size = vol->file->GetSize();
  KLErr e = OptimizeFIDFiles(vol, path, header, size);
  bool poNeedsMark = false;
  if (e.ok()) {
    // Measured again, because the optimisation may have put a shorter file in place.
    const uint32_t actual = vol->file->GetSize();
    const uint32_t records = actual >= kVolumeHeaderSize ? (actual - kVolumeHeaderSize) / kVolumeRecordSize : 0;
    if (FIDDebugLevel() >= 2 && header.count != 0) {
      KLConsolePrintf("Loading %lu FID records from %s...\n", header.count, LogPath(path).c_str());
    }
    std::vector<uint32_t> parents;
    e = ReadRecords(vol, path, header.count, records, &poNeedsMark, &parents);
    if (e.ok()) e = CheckIndex(vol);
    if (e.ok()) e = LinkRecords(vol, parents);
  }
  if (!e.ok()) {
    KLConsolePrintf("Error #%u: %s\n", static_cast<uint32_t>(e.code()), FileErrorName(e));
    KLConsolePrintf("ERROR: Could not read volume file.\n");
    FIDFreeRecords(vol);
    return e;
  }
  // A last FID below a record's would give that FID out again.
  for (const FIDIndexEntry& entry : vol->index) {
    // Compared as unsigned numbers, unlike the index order. With 0xD005 in the header and a record
    // 0xD009, lastFID becomes 0xD009 and the header is marked for rewriting. A FID above kFIDLast
    // is passed over, as it would push lastFID beyond the range that is given out.
    if (entry.fid > vol->lastFID && entry.fid <= kFIDLast) {
      vol->lastFID = entry.fid;
      vol->flags |= kFIDVolHeaderChanged;
    }
  }
  if (poNeedsMark && vol->poFolder != nullptr) FIDMarkRecord(vol->poFolder, 0);
  RepairNames(vol, path);
  if (FIDDebugLevel() != 0) KLConsolePrintf("Recognized %s\n", LogPath(path).c_str());
  return kNoErr;
}

// Both kinds of name lie in the folder of MASTER.FID: volume 0x8001 uses VOLUME.FID, and 0x8002
// uses VOL-8002.FID. `name` needs kKLNameMax + 1 bytes.
KLErr FIDVolumeFilePlace(FIDVolume* vol, char* folder, char* name) {
  KL_TRY(FIDMasterFolder(folder));
  if (vol->volId == kFIDPrimaryVolume) {
    KLStrNCopy(name, kVolumeFileName, kKLNameMax);
  } else {
    std::snprintf(name, kKLNameMax + 1, kVolumeFilePattern, static_cast<unsigned>(vol->volId));
  }
  return kNoErr;
}

// Finds or recovers the volume's file, checks that it belongs to this volume, sets the volume's
// fields from the header and then loads the records. The file is closed again whether the records
// load or not. The volume stays in the list after a failure.
KLErr FIDLoadVolume(FIDVolume* vol) {
  const bool primary = vol->volId == kFIDPrimaryVolume;
  if (primary) {
    vol->flags |= kFIDVolFileOnVolume;
  } else {
    vol->flags &= ~kFIDVolFileOnVolume;
    if (!S().multiVolume) return kKLErrNoSuchVolume;
  }
  if (vol->file == nullptr) {
    vol->file = FIDNewFileObject();
    if (vol->file == nullptr) return kKLErrFileMemory;
  }
  char folder[kKLPathMax + 1];
  char name[kKLNameMax + 1];
  KL_TRY(FIDVolumeFilePlace(vol, folder, name));
  KL_TRY(FIDPointFile(vol->file, folder, name));
  char path[kKLPathMax + 1];
  FIDFilePath(vol->file, path);

  // The header.
  CKLFile* f = vol->file;
  if (f->IsOpen()) {
    FIDAssertFailed("!f->IsOpen()", __LINE__);
    return kKLErrProgram;
  }
  if (!f->Exists() && !FIDRecoverVolumeFile(folder, name).ok()) return kKLErrFileNotFound;
  // Asked again through the volume's own file object, since the recovery worked with separate
  // ones.
  if (!f->Exists()) return kKLErrFileNotFound;
  FIDVolumeHeader h{};
  KLErr e = f->Open(kKLRead, kKLShareAll);
  if (!e.ok()) {
    KLConsolePrintf("ERROR: Could not open %s\n", LogPath(path).c_str());
  } else {
    uint8_t bytes[kVolumeHeaderSize];
    e = FIDReadExact(f, 0, bytes, kVolumeHeaderSize);
    if (e.code() == kKLErrInvalidData) {  // fewer bytes than the header
      KLConsolePrintf("ERROR: Invalid or corrupted FID file: %s\n", LogPath(path).c_str());
      LogErrorF("The FID file %s is shorter than its 32-byte header", LogPath(path).c_str(), kKLErrInvalidData);
    } else if (!e.ok()) {
      KLConsolePrintf("ERROR: Could not read %s\n", LogPath(path).c_str());
      LogErrorF("The header of the FID file %s could not be read", LogPath(path).c_str(), e.code());
    } else {
      DecodeVolumeHeader(bytes, &h);
      if (h.kind == FIDHeaderKind::kInvalid || h.zero != 0 || h.headerSize < kVolumeHeaderSize ||
          h.recordSize < kVolumeRecordSize) {
        KLConsolePrintf("ERROR: Invalid or corrupted FID file: %s\n", LogPath(path).c_str());
        e = kKLErrInvalidData;
      }
    }
  }
  if (!e.ok()) {
    KLConsolePrintf("       %s\n", FileErrorName(e));
    (void)f->Close();
    return e;
  }

  // Identity and layout.
  if (h.volId != vol->volId) {
    KLConsolePrintf("Error loading volume info - unexpected vol ID (%04hX):\n  for %s\n", h.volId, LogPath(path).c_str());
    e = kKLErrInvalidData;
  } else if (h.refId != vol->refId) {
    KLConsolePrintf("Error loading volume (%04X) info - invalid ref ID :\n  for %s\n", vol->volId, LogPath(path).c_str());
    e = kKLErrInvalidData;
  } else if (h.recordSize != kVolumeRecordSize) {
    KLConsolePrintf("Error loading volume info: unrecognized file format.\n");
    e = kKLErrInvalidData;
  }
  if (e.ok()) {
    // After a move from C: to D: the stored drive 2 becomes 3, and MASTER.FID is marked for
    // rewriting.
    if (primary && !S().multiVolume && vol->drive != S().primaryDrive) {
      // With one volume the primary volume is the program's drive, whatever letter the
      // post office had when it was made.
      vol->drive = S().primaryDrive;
      FIDMarkMaster();
    }
    if (FIDDecideAvailable(vol)) {
      vol->flags |= kFIDVolAvailable;
    } else {
      vol->flags &= ~kFIDVolAvailable;
    }
    // Must be set before the records are loaded, because OptimizeLocked decides by it whether to
    // rewrite the file.
    if (h.flags & kVolumeSortedFlag) vol->flags |= kFIDVolSorted;
    // Keeps new FIDs above the root's: a stored 0 becomes 0xD000. FIDLoadVolumeRecords may still
    // raise the value from the records.
    vol->lastFID = h.lastFID < kFIDRoot ? kFIDRoot : h.lastFID;
    if (primary) S().primaryDrive = vol->drive;
    e = FIDLoadVolumeRecords(vol, path, h);
  }
  (void)vol->file->Close();
  if (!e.ok()) {
    vol->loadedCount = 0;
    vol->flags |= kFIDVolUnusable;
  }
  return e;
}

// Reads MASTER.FID, loads the primary volume and then the others, all inside one bracket, so that
// repairs made on the way are saved together by FIDEndOp. Calling it again first discards the
// loaded system, which invalidates every record and volume pointer held elsewhere.
KLErr LoadMasterFID(int32_t multiVolume) {
  if (S().volumes != nullptr || S().masterFile != nullptr) FIDShutdown();
  FIDBeginOp();
  S().haveSemaphore = FIDNewSemaphore(&S().semaphore);
  (void)SetErrorMode(SEM_FAILCRITICALERRORS);
  // Cleared before loading rather than after, because changes answer 4124 while it is set and the
  // load itself may move, mark or delete records. A failure sets it again.
  S().notLoaded = false;
  S().masterChanged = false;
  S().multiVolume = multiVolume;
  char app[kKLPathMax + 1];
  S().primaryDrive = KLGetAppPath(app, kKLPathMax) > 0 ? static_cast<int16_t>(KLDriveIndexOfLetter(app[0])) : -1;
  FIDCheckDebug();

  // Lowers the count by hand because FIDEndOp would save, and a half-read system must not be
  // written over the files.
  auto fail = [](KLErr e) {
    FIDUnlock();
    --S().opCount;  // left without saving
    S().notLoaded = true;
    return e;
  };

  S().masterFile = FIDNewFileObject();
  if (S().masterFile == nullptr) {
    KLConsolePrintf("Could not allocate memory for master file.\n");
    return fail(kKLErrFileMemory);
  }
  KLErr e = FIDLocateFile(S().masterFile, S().primaryDrive, kMasterFileName, 0);
  if (!e.ok()) return fail(e);
  if (!S().masterFile->Exists()) return fail(kKLErrInvalidData);
  char path[kKLPathMax + 1];
  FIDFilePath(S().masterFile, path);

  FIDLock();
  e = ReadMaster(path);
  if (!e.ok()) return fail(e);

  FIDVolume* primary = FIDFindVolume(kFIDPrimaryVolume);
  if (primary == nullptr) {
    KLConsolePrintf("Missing volume info for primary volume (#%04hX).\n", kFIDPrimaryVolume);
    // With multiple volumes on, the load goes on without a primary volume; with them off there
    // would be nothing to serve.
    if (!S().multiVolume) return fail(kKLErrProgram);
  } else {
    e = FIDLoadVolume(primary);
    if (!e.ok()) return fail(e);
    if (!S().multiVolume) {
      e = PlacePostOfficeFolder(primary);
      if (!e.ok()) return fail(e);
    }
  }
  for (FIDVolume* v = S().volumes; v != nullptr; v = v->next) {
    // A failure here does not stop the start. With multiple volumes off, FIDLoadVolume turns these
    // volumes away with kKLErrNoSuchVolume before it touches a file.
    if (v != primary) (void)FIDLoadVolume(v);
  }
  FIDDiscoverVolumes();
  FIDCheckVolumeLabels();
  if (S().mirror.loadConfig != nullptr) S().mirror.loadConfig();

  FIDUnlock();
  // The result of this save is what the function returns; a failed save does not set notLoaded, so
  // the system stays loaded.
  e = FIDEndOp();
  // From now on the FID files are written through mirroring file objects.
  S().mirroredFiles = true;
  // Replaces a file object by a new one at the same place. FIDNewFileObject chooses the kind by
  // the state of the system, so mirroredFiles has to be set first. The old object is deleted only
  // once its successor has taken the location; otherwise it stays in use.
  auto swap = [](CKLFile** file) {
    if (*file == nullptr) return;
    KLFileSpec spec{};
    if (!(*file)->GetSpec(&spec).ok()) return;
    CKLFile* fresh = FIDNewFileObject();
    if (fresh == nullptr) return;
    if (fresh->SetSpec(&spec).ok()) {
      CKLObject::Delete(*file);
      *file = fresh;
    } else {
      CKLObject::Delete(fresh);
    }
  };
  swap(&S().masterFile);
  for (FIDVolume* v = S().volumes; v != nullptr; v = v->next) swap(&v->file);
  return e;
}
