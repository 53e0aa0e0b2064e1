// A file of records appended one at a time: the server's journals that must outlast a kill
// (what a gateway run took in, what a gateway peer opened and has not confirmed).
//
// The file is read whole at the start, made again whole (owner-only, through a temporary
// file, synced and put in place), and then only appended to. Each record carries its own
// check (KLRecordCheck over its other bytes), so a reader stops at a torn or damaged tail.
//
// A write-ahead journal guards data other files hold: its records must be on the disk before
// the data they guard. An append can leave its record unsynced (enough against a kill of the
// process alone); the journal is then synced before any other file's data is (the sync
// barrier below), so it never lags behind what it guards, at one sync for all the records
// appended since the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/klerr.h"

// The check a record carries: FNV-1a of its bytes. A check over several pieces passes each
// piece the check of those before it as `from`.
inline constexpr uint32_t kKLRecordCheckStart = 2166136261u;
uint32_t KLRecordCheck(const uint8_t* bytes, size_t size, uint32_t from = kKLRecordCheckStart);

class KLRecordFile {
 public:
  KLRecordFile() = default;
  ~KLRecordFile();
  KLRecordFile(const KLRecordFile&) = delete;
  KLRecordFile& operator=(const KLRecordFile&) = delete;

  // Reads the whole file `name` in `folder` (a Windows path) into *bytes: empty when there is
  // none. 0; the mapped file code when it cannot be read; 4108 for a file past `limit`
  // bytes (nothing read).
  static KLErr ReadWhole(const std::string& folder, const char* name, size_t limit, std::vector<uint8_t>* bytes);

  // Makes the file `name` in `folder` hold exactly `bytes` (written whole through `tempName`,
  // readable by its owner only, synced and put in place) and opens it for appending. On
  // failure the file is closed (appends answer kKLErrFileNotOpen) and the old file stays.
  KLErr Reset(const std::string& folder, const char* name, const char* tempName, const std::vector<uint8_t>& bytes);
  // Appends one record. With `sync` it is on the disk before this returns; without, it is
  // written (it outlasts a kill of the process) and synced by the next Sync, the next synced
  // append, or the sync barrier.
  KLErr Append(const void* bytes, size_t size, bool sync);
  // Syncs what was appended and not yet synced. 0 when nothing waits.
  KLErr Sync();
  void Close();

  bool IsOpen() const;
  uint64_t Size() const { return end_; }
  bool Unsynced() const { return unsynced_; }

 private:
  void* handle_ = nullptr;  // the platform's file handle, null when closed
  uint64_t end_ = 0;
  bool unsynced_ = false;
};

// The sync barrier: `barrier` (null removes it) runs before every sync of a file's data
// through the file layer, so a write-ahead journal can reach the disk before what it guards.
// It must not sync through the file layer itself (KLRecordFile::Sync does not).
void KLSetSyncBarrier(void (*barrier)());
// Runs the barrier (the file layer's syncs call it).
void KLRunSyncBarrier();
