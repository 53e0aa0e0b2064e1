// Folders, listings and whole-file operations of the disk file: existence tests, create
// and delete, unique names, move and rename (the object follows the file), copying the
// contents of one file object into another, launching a document, listings and counts.

#include "runtime/klfile/klfolder.h"

#include <strings.h>

#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "runtime/kliorequest.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klfork.h"
#include "runtime/klfile/klfileio.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "runtime/kltaskhooks.h"

namespace {

// Room for the full path, by operation (the path must be shorter than this).
constexpr int32_t kStreamPathRoom = kKLStreamPathMax + 1;  // Create, Exists, FindFirst
constexpr int32_t kPathRoom = kKLPathMax + 1;              // Move, Rename, CountFolderItems
constexpr int32_t kShortPathRoom = kKLPathMax;             // delete, create folder or unique, launch, IsFolder
constexpr int32_t kCopyPiece = 8192;

bool IsDriveRoot(const char* path) {
  return std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path[2] == 0 || (path[2] == '\\' && path[3] == 0));
}

// Whether something is at the path; the root of an available drive counts as a folder.
bool PathIsThere(const char* path, uint32_t overlapped) {
  return IsDriveRoot(path) ? KLIsFolderPath(path, overlapped) != 0 : KLPathExists(path, overlapped) != 0;
}

// Listings never show "." or names that begin with "..".
bool IsDotName(const char* name) { return std::strcmp(name, ".") == 0 || std::strncmp(name, "..", 2) == 0; }

// A path operation (create, make folder, remove folder, delete) as an I/O request; the
// system error of the call.
uint32_t PathRequest(uint32_t operation, const char* path, uint32_t overlapped) {
  KLIORequest r;
  KLIORequestInit(&r);
  r.operation = operation;
  r.p1 = const_cast<char*>(path);
  return KLIORequestSubmit(&r, KLIOFileOperation, KLMayUseWorker(overlapped));
}

// Makes a new empty file (write access, no sharing, create-new, random-access hint) or a
// folder; with the overlapped flag through a request. Returns the mapped error (a failed
// close of the new file as a close's).
KLErr MakeNew(const char* path, bool folder, uint32_t overlapped) {
  if (overlapped) return KLMapFileError(PathRequest(folder ? kKLIOMkDir : kKLIOCreate, path, overlapped));
  if (folder) return CreateDirectoryA(path, nullptr) ? KLErr(kNoErr) : KLMapFileError(GetLastError());
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_RANDOM_ACCESS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return KLMapFileError(GetLastError());
  return CloseHandle(h) ? KLErr(kNoErr) : KLMapFileStepError(KLFileStep::kClose, GetLastError());
}

uint32_t MoveDirect(const char* from, const char* to) { return MoveFileA(from, to) ? 0 : GetLastError(); }

// The system's move-file between two paths with its trace line ("KLFile: <what>(...) -- "
// and "OK" or "FAILED!"); 0 or the mapped error.
KLErr TracedMove(const char* what, const char* from, const char* to) {
  KLFileTraceIO("KLFile: %s(\"%s\" to \"%s\") -- ", what, from, to);
  const uint32_t status = MoveDirect(from, to);
  if (status != 0) {
    KLFileTraceIO("FAILED!\n");
  } else {
    KLFileTraceIO("OK\n");
  }
  return KLMapFileStepError(KLFileStep::kRename, status);
}

// Gives a folder path its trailing backslash (path holds 256 bytes); false when full.
bool EndWithSeparator(char* path) {
  const size_t n = std::strlen(path);
  if (n > 0 && path[n - 1] == '\\') return true;
  if (n >= static_cast<size_t>(kKLPathMax)) return false;
  path[n] = '\\';
  path[n + 1] = 0;
  return true;
}

// Tries generated names in `folder` (ending with a backslash) until `attempt` (taking the
// full path, answering a KLErr) succeeds. A name already there counts as 4106, which
// leads to the next name. Returns 0 with the name in out_name (length-prefixed), 4112
// when the names run out, 4103 when a name does not fit, or the first other error.
//
// Each folder's last name made is remembered by its first letter: a folder filled by many
// creations would otherwise try every name taken before finding a free one. When that name
// still exists the search starts after it (names freed since are passed over); when it does
// not (the folder is another one now, or emptied) the search starts from the beginning.
std::mutex gLastUniqueMutex;
std::unordered_map<std::string, std::array<std::string, 26>>& LastUniqueNames() {
  static auto* names = new std::unordered_map<std::string, std::array<std::string, 26>>();
  return *names;
}
constexpr size_t kLastUniqueFolders = 256;

template <class Attempt>
KLErr TryUniqueNames(const char* folder, uint32_t overlapped, unsigned char* out_name, Attempt attempt) {
  const size_t letter = KLTickCount() % 26;
  char name[2 + kKLUniqueCounterMax] = {static_cast<char>('A' + letter), 0};
  char* counter = name + 1;
  std::string last;
  {
    std::lock_guard<std::mutex> hold(gLastUniqueMutex);
    const auto it = LastUniqueNames().find(folder);
    if (it != LastUniqueNames().end()) last = it->second[letter];
  }
  if (!last.empty() && last.size() < sizeof name && last[0] == name[0]) {
    char path[kPathRoom];
    std::strcpy(path, folder);
    char after[sizeof name];
    std::strcpy(after, last.c_str());
    if (KLPathAppend(path, last.c_str()) != nullptr && PathIsThere(path, overlapped) &&
        KLNextUniqueCounter(after + 1).ok())
      std::strcpy(name, after);
  }
  for (;;) {
    char path[kPathRoom];
    std::strcpy(path, folder);
    if (KLPathAppend(path, name) == nullptr) return kKLErrBadPath;
    const KLErr e = PathIsThere(path, overlapped) ? KLErr(kKLErrFileExists) : attempt(path);
    if (e.ok()) {
      if (out_name) KLCToPStr(out_name, name);
      try {
        std::lock_guard<std::mutex> hold(gLastUniqueMutex);
        if (LastUniqueNames().size() >= kLastUniqueFolders) LastUniqueNames().clear();
        LastUniqueNames()[folder][letter] = name;
      } catch (const std::bad_alloc&) {
        // Not remembered: the next search starts from the beginning.
      }
      return kNoErr;
    }
    if (e.code() != kKLErrFileExists) return e;
    KL_TRY(KLNextUniqueCounter(counter));
  }
}

// Points a spec's folder and name at a path after a move: a folder becomes the folder
// with an empty name, anything else is split into folder and name.
void FollowPath(const char* path, uint32_t overlapped, char* folder, char* name) {
  if (KLIsFolderPath(path, overlapped)) {
    std::strcpy(folder, path);
    KLPathStripTrailing(folder);
    name[0] = 0;
  } else {
    KLSplitPath(path, folder, name);
  }
}

// The last component of a path, whole (a folder's name may be longer than a file's).
const char* LastComponent(const char* path) {
  const char* colon = std::strchr(path, ':');
  const char* slash = KLStrRChrMB(colon != nullptr ? colon + 1 : path, '\\');
  return slash != nullptr ? slash + 1 : (colon != nullptr ? colon + 1 : path);
}

// Hands the current entry of a listing to the caller: entries named "." or beginning
// with ".." are passed over, and so are entries whose Macintosh information cannot be
// asked for (the path does not fit, or the query answers 4103). Any other failure of
// the query is answered with `out` already filled and the listing still open.
KLErr DeliverEntry(KLDirEntry& current, HANDLE& search, const char* folder, uint32_t flags, uint32_t overlapped,
                   KLDirEntry* out) {
  for (;;) {
    bool skip = IsDotName(current.name);
    if (!skip && out == nullptr) return kNoErr;
    if (!skip) {
      *out = current;
      out->resourceSize = 0;
      out->type = 0;
      out->creator = 0;
      if (!(flags & kKLListMacInfo)) return kNoErr;
      char path[kPathRoom];
      std::strcpy(path, folder);
      KLPathFixDrive(path);
      skip = KLPathAppend(path, current.name) == nullptr;
      if (!skip) {
        const KLErr e = KLGetAFPInfoRequest(path, &out->resourceSize, &out->type, &out->creator, overlapped);
        if (e.code() != kKLErrBadPath) return e;
        skip = true;
      }
    }
    KL_TRY(KLFindNext(&search, &current, overlapped));
  }
}

}  // namespace

KLErr KLNextUniqueCounter(char* counter) {
  const size_t n = strnlen(counter, kKLUniqueCounterMax + 1);
  size_t i = n;
  while (i > 0 && counter[i - 1] == 'Z') --i;
  if (i > 0) {
    ++counter[i - 1];
    std::memset(counter + i, 'A', n - i);
    return kNoErr;
  }
  if (n >= static_cast<size_t>(kKLUniqueCounterMax)) return kKLErrCannotCreate;
  std::memset(counter, 'A', n + 1);
  counter[n + 1] = 0;
  return kNoErr;
}

// ---- Existence ----

int CDiskFile::Exists() {
  char path[kStreamPathRoom];
  if (!GetFullPath(path, sizeof path).ok() || path[0] == 0) return 0;
  return PathIsThere(path, overlapped_) ? 1 : 0;
}

int CDiskFile::IsFolder() {
  if (fork_ != kKLDataFork || name_[0] != 0 || folder_[0] == 0) return 0;
  char path[kPathRoom];
  if (!GetFullPath(path, kShortPathRoom).ok()) return 0;
  return KLIsFolderPath(path, overlapped_);
}

// ---- Create and delete ----

KLErr CDiskFile::Create() {
  char path[kStreamPathRoom];
  KL_TRY(GetFullPath(path, sizeof path));
  if (name_[0] == 0) return kKLErrProgram;
  if (PathIsThere(path, overlapped_)) return kKLErrFileExists;
  if (!KLIsFolderPath(folder_, overlapped_)) return kKLErrNotADirectory;
  if (IsOpen()) return kKLErrFileAlreadyOpen;
  KLFileTrace("KLFile: Create(\"%s\"%s)", path, fork_ == kKLResourceFork ? ",ResourceFork" : "");
  char filePath[kStreamPathRoom];
  std::memcpy(filePath, path, sizeof filePath);
  KL_TRY(KLAppendForkStream(path, fork_));
  if (overlapped_) KLFileTrace("\n");
  const KLErr made = MakeNew(path, false, overlapped_);
  if (!made.ok()) {
    KLFileTrace(" - error %lu (%08lxh)\n", static_cast<uint32_t>(made.code()), static_cast<uint32_t>(made.code()));
    return made;
  }
  KLFileTrace(" - OK [+%lu]\n", KLGetOpenFileCount());
  if (file_type_ != 0 || file_creator_ != 0) return KLWriteFinderInfo(filePath, file_type_, file_creator_);
  return kNoErr;
}

KLErr CDiskFile::CreateFolder() {
  char path[kPathRoom];
  KL_TRY(GetFullPath(path, kShortPathRoom));
  if (KLIsFolderPath(path, overlapped_)) return kKLErrFileExists;
  return MakeNew(path, true, overlapped_);
}

KLErr CDiskFile::DeleteFile() {
  char path[kPathRoom];
  KL_TRY(GetFullPath(path, kShortPathRoom));
  if (name_[0] == 0) return kKLErrProgram;
  if (overlapped_) return KLMapFileError(PathRequest(kKLIODelete, path, overlapped_));
  return DeleteFileA(path) ? KLErr(kNoErr) : KLMapFileError(GetLastError());
}

KLErr CDiskFile::DeleteFolder() {
  if (name_[0] != 0) return kKLErrNotADirectory;
  char path[kPathRoom];
  KL_TRY(GetFullPath(path, kShortPathRoom));
  if (!KLIsFolderPath(path, overlapped_)) {
    return KLPathExists(path, overlapped_) ? kKLErrNotADirectory : kKLErrFileNotFound;
  }
  (void)FindClose();
  if (overlapped_) return KLMapFileError(PathRequest(kKLIORmDir, path, overlapped_));
  return RemoveDirectoryA(path) ? KLErr(kNoErr) : KLMapFileError(GetLastError());
}

KLErr CDiskFile::CreateUnique(int isFolder, unsigned char* outName) {
  if (outName) outName[0] = 0;
  char folder[kPathRoom];
  KL_TRY(GetFullPath(folder, kShortPathRoom));
  if (name_[0] != 0) return kKLErrProgram;
  if (!EndWithSeparator(folder)) return kKLErrBadPath;
  const uint32_t overlapped = overlapped_;
  const KLErr e = TryUniqueNames(folder, overlapped, outName, [&](const char* path) {
    return MakeNew(path, isFolder != 0, overlapped);
  });
  if (!e.ok() && outName) outName[0] = 0;
  return e;
}

// ---- Move and rename ----

KLErr CDiskFile::Move(CKLFile* destination, unsigned char* outName) {
  if (destination == nullptr) return kKLErrFileNotFound;
  char source[kPathRoom];
  KL_TRY(GetFullPath(source, sizeof source));
  if (!ResetState()) return kKLErrFileAlreadyOpen;
  char target[kPathRoom];
  KL_TRY(destination->GetFullPath(target, sizeof target));
  if (PathIsThere(target, overlapped_)) {
    // Onto an existing folder: into it, under the source's own name.
    KLPathFixDrive(target);
    if (KLPathAppend(target, LastComponent(source)) == nullptr) return kKLErrBadPath;
  }
  char* folder = folder_;
  char* name = reinterpret_cast<char*>(name_);
  if (outName == nullptr) {
    KL_TRY(TracedMove("MOVEFILE", source, target));
    FollowPath(target, overlapped_, folder, name);
  } else {
    KLFileTraceIO("KLFile: MOVEUNIQ(\"%s\" to \"%s\") -- ", source, target);
    KLPathCutToFolder(target);
    KLPathStripTrailing(target);
    char target_folder[kPathRoom];
    std::strcpy(target_folder, target);
    const KLErr e = EndWithSeparator(target_folder)
                        ? TryUniqueNames(target_folder, overlapped_, outName,
                                         [&](const char* path) {
                                           return KLMapFileStepError(KLFileStep::kRename, MoveDirect(source, path));
                                         })
                        : KLErr(kKLErrBadPath);
    if (!e.ok()) {
      KLFileTraceIO("FAILED!\n");
      return e;
    }
    KLFileTraceIO("OK\n");
    std::strcpy(folder, target);  // the object names the destination folder
    name[0] = 0;
  }
  return SpecChanged();
}

KLErr CDiskFile::Rename(const unsigned char* newName) {
  if (newName == nullptr || newName[0] == 0) return kKLErrFileIO;
  char old_path[kPathRoom];
  KL_TRY(GetFullPath(old_path, sizeof old_path));
  char new_name[kPathRoom];
  KLPToCStr(new_name, newName);
  char new_path[kPathRoom];
  if (std::strlen(new_name) >= 3 && new_name[1] == ':' && new_name[2] == '\\') {
    std::strcpy(new_path, new_name);
  } else {
    std::strcpy(new_path, folder_);
    if (name_[0] == 0) {
      // The object names a folder: the new name goes into its parent.
      char* colon = std::strchr(new_path, ':');
      char* slash = KLStrRChrMB(colon != nullptr ? colon + 1 : new_path, '\\');
      if (slash != nullptr) {
        slash[1] = 0;
      } else {
        new_path[0] = 0;
      }
    }
    KLPathFixDrive(new_path);
    if (KLPathAppend(new_path, new_name) == nullptr) return kKLErrBadPath;
  }
  if (strcasecmp(new_path, old_path) == 0) {
    KLFileTraceIO("Logic error: Request to move '%s' to original location.\n", new_path);
    return kNoErr;
  }
  (void)FindClose();
  KL_TRY(TracedMove("RENAME", old_path, new_path));
  FollowPath(new_path, overlapped_, folder_, reinterpret_cast<char*>(name_));
  return kNoErr;
}

// ---- Copy ----

KLErr CKLFile::CopyContents(CKLFile* destination) {
  if (destination == nullptr || destination == this) return kKLErrProgram;
  bool source_opened = false;
  bool destination_opened = false;
  // Closes what this copy opened; the result passes through.
  auto finish = [&](KLErr e) {
    if (destination_opened) (void)destination->Close(0);
    if (source_opened) (void)Close(0);
    return e;
  };
  if (!IsOpen()) {
    KL_TRY(Open(kKLRead, kKLShareAll));
    source_opened = true;
  }
  if (!destination->IsOpen()) {
    KLErr e = destination->Open(kKLWrite, kKLShareNone);
    if (e.code() == kKLErrFileNotFound) {
      e = destination->Create();
      if (e.ok()) e = destination->Open(kKLWrite, kKLShareNone);
    }
    if (!e.ok()) return finish(e);
    destination_opened = true;
  }
  std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kCopyPiece]);
  if (!piece) return finish(kKLErrFileMemory);
  uint32_t offset = 0;
  for (bool last = false; !last;) {
    int32_t n = kCopyPiece;
    const KLErr read = ReadAt(piece.get(), &n, offset, 3);
    last = read.code() == kKLErrEndOfFile;
    if (!read.ok() && !last) return finish(read);
    KLTaskYield();
    const KLErr written = destination->WriteAt(piece.get(), n, offset, 3);
    if (!written.ok()) return finish(written);
    KLTaskYield();
    offset += static_cast<uint32_t>(n);
  }
  const KLErr end = destination->SetEOF(offset);
  if (!end.ok()) return finish(end);
  if (source_opened) {
    source_opened = false;
    const KLErr closed = Close(0);
    if (!closed.ok()) return finish(closed);
  }
  if (destination_opened) {
    destination_opened = false;
    (void)destination->Close(0);
  }
  KLFileInfo info;
  KL_TRY(GetInfo(&info, 0));
  return destination->SetInfo(&info);
}

// ---- Launch ----

KLErr CDiskFile::LaunchDocument(const char* parameters, uint32_t) {
  char path[kPathRoom];
  KL_TRY(GetFullPath(path, kShortPathRoom));
  return KLLaunchDocument(path, parameters);
}

// ---- Listings ----

KLErr CDiskFile::FindFirst(KLDirEntry* entry, uint32_t flags) {
  (void)FindClose();
  char pattern[kStreamPathRoom];
  KL_TRY(GetFullPath(pattern, sizeof pattern));
  if (name_[0] == 0) {
    KLPathFixDrive(pattern);
    if (KLPathAppend(pattern, "*.*") == nullptr) return kKLErrBadPath;
  }
  listing_flags_ = flags;
  KL_TRY(KLFindFirst(pattern, overlapped_, &find_handle_, &find_entry_, flags));
  return DeliverEntry(find_entry_, find_handle_, folder_, listing_flags_, overlapped_, entry);
}

KLErr CDiskFile::FindNext(KLDirEntry* entry) {
  if (find_handle_ == INVALID_HANDLE_VALUE) return kKLErrProgram;
  KL_TRY(KLFindNext(&find_handle_, &find_entry_, overlapped_));
  return DeliverEntry(find_entry_, find_handle_, folder_, listing_flags_, overlapped_, entry);
}

namespace {

// The Entry variants hand out the name as a length-prefixed string. An entry was
// delivered on success, and on a failure that left the listing open (only the Macintosh
// query failed).
KLErr WithPascalName(KLErr e, KLDirEntry* entry, HANDLE search) {
  if (entry != nullptr && (e.ok() || search != INVALID_HANDLE_VALUE)) KLC2PStr(entry->name);
  return e;
}

}  // namespace

KLErr CDiskFile::FindFirstEntry(KLDirEntry* entry, uint32_t flags) {
  const KLErr e = FindFirst(entry, flags);
  return WithPascalName(e, entry, find_handle_);
}

KLErr CDiskFile::FindNextEntry(KLDirEntry* entry) {
  const KLErr e = FindNext(entry);
  return WithPascalName(e, entry, find_handle_);
}

KLErr CDiskFile::FindClose() {
  if (find_handle_ == INVALID_HANDLE_VALUE) return kNoErr;
  return KLFindClose(&find_handle_, overlapped_);
}

KLErr CDiskFile::CountFolderItems(uint32_t, uint32_t* counts) {
  if (counts == nullptr) return kKLErrProgram;
  counts[0] = 0;
  counts[1] = 0;
  if (!IsFolder()) return kKLErrNotADirectory;
  char pattern[kPathRoom];
  KL_TRY(GetFullPath(pattern, sizeof pattern));
  KLPathFixDrive(pattern);
  if (KLPathAppend(pattern, "*.*") == nullptr) return kKLErrBadPath;
  HANDLE search = INVALID_HANDLE_VALUE;
  KLDirEntry entry;
  KLErr e = KLFindFirst(pattern, overlapped_, &search, &entry, 0);
  for (uint32_t seen = 1; e.ok(); ++seen) {
    if (!IsDotName(entry.name)) ++counts[(entry.attributes & kKLAttrFolder) ? 0 : 1];
    if (overlapped_ && seen % 100 == 0) CallYield();
    e = KLFindNext(&search, &entry, overlapped_);
  }
  if (search != INVALID_HANDLE_VALUE) (void)KLFindClose(&search, overlapped_);
  return e.code() == kKLErrEndOfFile ? KLErr(kNoErr) : e;
}
