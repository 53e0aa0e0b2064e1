// An in-memory file system for tests (and the object store's tests): put in use with
// vell::platform::UseFileSystem, every Win32 file call of the program works on it.
//
// It keeps what was synced apart from what was only written: a file's data as of its last
// Sync, and a folder's entries as of its last FolderSync. Crash() throws away everything
// else, as a machine that loses power would: unsynced data, and files created, renamed or
// removed in a folder that was not synced afterwards (a folder made inside an unsynced
// folder goes with it). Drive roots always exist.
//
// Named streams are not kept (ERROR_NOT_SUPPORTED); share modes are not enforced, but a
// file that is open cannot be deleted, renamed or replaced (ERROR_SHARING_VIOLATION).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filesystem.h"

namespace vell::testing {

class MemFiles final : public platform::FileSystem {
 public:
  MemFiles();
  ~MemFiles() override;

  // Drops all that was not synced and closes every handle.
  void Crash();
  // The end of a killed process: every handle is closed, and all that was written stays.
  void Kill();
  // Makes this file system a copy of `other` as it is now (written and synced contents, live
  // and durable entries), without its open handles.
  void CopyFrom(MemFiles& other);
  // Test helpers: whether a path names a file (or a folder), a file's live contents, and
  // its contents as they would be after a crash.
  bool FileExists(std::string_view path);
  bool FolderExists(std::string_view path);
  std::string Contents(std::string_view path);
  // Makes a file with these contents, synced along with the folders on its way.
  void PutDurable(std::string_view path, std::string_view contents);
  // Names in a folder, as stored (sorted without regard to case).
  std::vector<std::string> List(std::string_view folder);
  size_t OpenHandles();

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
  struct Node;
  struct Entry {
    std::string name;  // as stored
    std::shared_ptr<Node> node;
  };
  using Entries = std::map<std::string, Entry>;  // by upper-case name
  struct Node {
    bool folder = false;
    bool read_only = false;
    // Files: what a reader sees now, and what survives a crash. A sync shares the bytes
    // instead of copying them; whoever changes shared bytes copies them first (Writable).
    std::shared_ptr<std::string> data = std::make_shared<std::string>();
    std::shared_ptr<std::string> synced = std::make_shared<std::string>();
    Entries live;        // folders: entries now
    Entries durable;     // folders: entries that survive a crash
    int open = 0;        // handles open on it
    FILETIME times[3] = {};
  };
  struct OpenFile {
    std::shared_ptr<Node> node;
    DWORD access = 0;
    bool overlapped = false;
    uint64_t position = 0;
  };
  struct Where {
    std::shared_ptr<Node> parent;  // null for a drive root
    std::string key;               // upper-case name in the parent
    std::string name;              // the name as given
    std::shared_ptr<Node> node;    // null when nothing is there
  };

  DWORD Locate(std::string_view path, Where* out, bool wildcards = false);
  OpenFile* FileOf(HANDLE h);
  HANDLE NewHandle();
  static void CrashFolder(Node* folder);
  // The file's live bytes, made its own before they change.
  static std::string& Writable(Node* file);

  std::mutex mutex_;
  std::map<char, std::shared_ptr<Node>> roots_;
  std::map<uintptr_t, OpenFile> files_;
  std::map<uintptr_t, std::pair<std::vector<WIN32_FIND_DATAA>, size_t>> finds_;
  uintptr_t next_handle_ = 0;
};

// Puts a file system in use for one scope and the host's back at its end.
class UseFiles {
 public:
  explicit UseFiles(platform::FileSystem* fs) { platform::UseFileSystem(fs); }
  ~UseFiles() { platform::UseFileSystem(nullptr); }
  UseFiles(const UseFiles&) = delete;
  UseFiles& operator=(const UseFiles&) = delete;
};

}  // namespace vell::testing
