// Restart records of the changes made in place inside object files (gaps opened and closed
// by MakeHole, the list entries and headers written with them).
//
// Before the first byte of such a change moves, the bytes it will overwrite and the file's
// length are written to a record in the post office's "Server" folder, with a checksum, and
// synced there. When the change is done the object file is synced and the record removed;
// when it fails the kept bytes and the length are put back. A record found at the next start
// belongs to a change a kill or crash interrupted: its bytes go back (the change is undone)
// and it is removed; a record that was not written whole is removed alone (its change had
// not begun). Each is logged once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/klerr.h"

class CKLFile;

// The folder that holds restart records (a Windows path; empty: none are written, and a
// change is only undone in memory when it fails). The store's start sets it.
void SetHoleRecordFolder(const std::string& folder);
const std::string& HoleRecordFolder();

struct HoleRange {
  uint32_t offset;
  uint32_t length;
};

class HoleRecord {
 public:
  HoleRecord() = default;
  ~HoleRecord();
  HoleRecord(const HoleRecord&) = delete;
  HoleRecord& operator=(const HoleRecord&) = delete;

  // Keeps the bytes of `ranges` of `file` (cut to its length) and its length, and writes the
  // record, synced, when a folder is set. 0, or the code of the read or of the record's
  // write (nothing changed then, and no record is left).
  KLErr Begin(CKLFile* file, std::vector<HoleRange> ranges);
  // The change went through: the object file synced and the record removed. 0 or the code of
  // the sync (the record then stays and the change is undone at the next start) or of the
  // record's removal.
  KLErr Commit();
  // The change failed: the kept bytes written back, the old length set, the file synced and
  // the record removed. 0 or the first failure (the record then stays for the next start).
  KLErr RollBack();
  // The kept bytes of range i (read from the file at Begin).
  const std::vector<uint8_t>& Kept(size_t i) const { return kept_[i]; }
  uint32_t OldLength() const { return length_; }

 private:
  KLErr WriteRecord();
  void Forget();

  CKLFile* file_ = nullptr;
  std::vector<HoleRange> ranges_;
  std::vector<std::vector<uint8_t>> kept_;
  uint32_t length_ = 0;
  std::string record_;  // the record's name in the folder; empty: none written
};

// The start's part: every record in the folder is undone and removed (or removed alone when it
// is not whole), each logged once. 0, or the first failure (its record stays).
KLErr RecoverHoleRecords();
