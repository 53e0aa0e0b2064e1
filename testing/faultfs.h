// A file system that wraps another and fails chosen calls, for tests of what a program
// does when its files let it down: put in use with vell::platform::UseFileSystem.
//
//   FailNth(kWrite, 3, ERROR_GEN_FAILURE)   the third write from now fails with that error
//   ShortWriteNth(2, 10)                    the second write stores 10 bytes and reports 10
//   DiskFullAfter(4096)                     writes stop at 4096 more bytes: the write that
//                                           crosses it stores what fits and reports those
//                                           bytes with ERROR_DISK_FULL
//   StopAfterWrites(5)                      the fifth write is the last thing that happens:
//                                           every later call fails with ERROR_NOT_READY, as
//                                           if the machine stopped (then MemFiles::Crash)
//   StopAfterChanges(5)                     the same after the fifth call of any kind that
//                                           changes the disk: a write, a length set, a sync,
//                                           a create, rename, link, copy or delete of a file,
//                                           a folder made, removed or synced (a process
//                                           killed there keeps all of them; a machine only
//                                           what was synced)
//
// A failed Close still closes the inner handle (as a close that reports an error does). Calls
// are counted per kind; OnlyPaths limits counting and failing to the files whose full path
// holds a text (any case), so a test can aim at one file among many.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/filesystem.h"

namespace vell::testing {

enum class FileOp { kOpen, kRead, kWrite, kSync, kClose, kMove, kLink, kDelete, kFolderCreate, kFolderSync, kCount };

class FaultFiles final : public platform::FileSystem {
 public:
  explicit FaultFiles(platform::FileSystem& inner) : inner_(inner) {}

  void FailNth(FileOp op, uint32_t nth, DWORD error);
  void ShortWriteNth(uint32_t nth, DWORD bytes);
  void DiskFullAfter(uint64_t bytes);
  void StopAfterWrites(uint32_t n);
  void StopAfterChanges(uint32_t n);
  // The calls that changed the disk so far (those StopAfterChanges counts).
  uint32_t Changes();
  // Only calls on paths (or handles opened on paths) holding `text` count and fail; empty:
  // every call.
  void OnlyPaths(std::string text);
  // Forgets the faults and the counts (not the handles).
  void Reset();
  uint32_t Count(FileOp op);
  bool Stopped();

  DWORD Open(std::string_view path, DWORD access, DWORD share, DWORD disposition, DWORD flags, HANDLE* out,
             bool* existed) override;
  DWORD Read(HANDLE file, void* buffer, DWORD count, const uint64_t* offset, DWORD* done) override;
  DWORD Write(HANDLE file, const void* buffer, DWORD count, const uint64_t* offset, DWORD* done) override;
  DWORD Seek(HANDLE file, int64_t distance, DWORD method, uint64_t* position) override;
  DWORD SetEnd(HANDLE file) override;
  DWORD Size(HANDLE file, uint64_t* size) override;
  DWORD Sync(HANDLE file) override;
  DWORD GetTimes(HANDLE file, FILETIME* creation, FILETIME* last_access, FILETIME* last_write) override;
  DWORD SetTimes(HANDLE file, const FILETIME* creation, const FILETIME* last_access,
                 const FILETIME* last_write) override;
  DWORD Close(HANDLE file) override;
  DWORD Delete(std::string_view path) override;
  DWORD Move(std::string_view from, std::string_view to, bool replace) override;
  DWORD Link(std::string_view existing, std::string_view to) override;
  DWORD Copy(std::string_view from, std::string_view to, bool fail_if_exists) override;
  DWORD FolderCreate(std::string_view path) override;
  DWORD FolderRemove(std::string_view path) override;
  DWORD FolderSync(std::string_view path) override;
  DWORD Attributes(std::string_view path, DWORD* attributes) override;
  DWORD SetAttributes(std::string_view path, DWORD attributes) override;
  DWORD FindOpen(std::string_view pattern, bool folders_only, HANDLE* out, WIN32_FIND_DATAA* data) override;
  DWORD FindNext(HANDLE find, WIN32_FIND_DATAA* data) override;
  DWORD FindEnd(HANDLE find) override;

 private:
  struct Fault {
    FileOp op;
    uint32_t at;  // the call count that fails
    DWORD error;
    DWORD short_bytes;  // writes: bytes stored before the fault (then reported as success)
    bool short_write;
  };
  // Counts a call of `op` on `subject` and answers the fault that hits it (null: none).
  // Under the lock.
  const Fault* Hit(FileOp op, const std::string& subject);
  bool Aimed(const std::string& subject) const;
  // Counts a call that changes the disk on `subject`; the one StopAfterChanges names still
  // happens, every later call fails. Under the lock.
  void Changed(const std::string& subject);
  std::string PathOf(HANDLE h);

  platform::FileSystem& inner_;
  std::mutex mutex_;
  std::vector<Fault> faults_;
  std::array<uint32_t, static_cast<size_t>(FileOp::kCount)> counts_{};
  std::map<uintptr_t, std::string> paths_;  // handle -> upper-case path
  std::string only_;
  uint64_t room_ = UINT64_MAX;
  uint32_t stop_after_ = 0;  // 0: never
  uint32_t changes_ = 0;
  uint32_t stop_changes_ = 0;  // 0: never
  bool stopped_ = false;
};

}  // namespace vell::testing
