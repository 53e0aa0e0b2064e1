// Volumes, drives, directory search and the mapping of system errors to file codes.

#include "runtime/klfile/klvolume.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/kernel.h"
#include "platform/win32/shell.h"
#include "platform/win32/time.h"
#include "runtime/klconsole.h"
#include "runtime/klexcept.h"
#include "runtime/kliorequest.h"
#include "runtime/klreset.h"
#include "runtime/klsys.h"
#include "runtime/kltraceback.h"

namespace {

// Answers questions about drives and directory entries and turns system errors into the file
// layer's codes. Drives are numbered from 0 for A to 25 for Z, and their kind is decided in one
// place, which first consults a list of drives to be ignored, read from the INI settings once.
// Searches, seeks and the AFP information travel as request records that may run on a worker, and
// their results are read back from the record or the caller's buffers. Search errors, failed
// launches and failed file steps pass through one error map, which logs what it does not know.
constexpr const char* kSourceFile = "klfile\\Src\\Win32\\klfile32";

void AssertionLine(const char* expression, int line) {
  KLConsolePrintf("Assertion failed: %s, file %s, line %d\n", expression, kSourceFile, line);
}

// ---- The skip list ----

bool gSkipListRead = false;
char gSkipList[80] = {};

// The flag is set before reading, so the settings are consulted once even if they name nothing.
// Lower-case letters are raised and other characters copied as they are: "c, d" is kept as "C, D",
// and only the letters are reported on the console.
void ReadSkipList() {
  if (gSkipListRead) return;
  gSkipListRead = true;
  char text[80] = {};
  KLGetProfileString("ZUDarid", "SkipVol", "", text, sizeof text);
  text[79] = 0;
  bool any = false;
  for (size_t i = 0; text[i]; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    gSkipList[i] = c;
    if (c < 'A' || c > 'Z') continue;
    if (!any) KLConsolePrintf("INI directive to ignore (mark as offline) volumes");
    any = true;
    KLConsolePrintf(" %c:", c);
  }
  if (any) KLConsolePrintf("\n");
}

// Looks for the letter anywhere in the stored text, so "CD" and "C, D" both hide two drives. Needs
// ReadSkipList to have run and an upper-case letter.
bool Skipped(char letter) { return std::strchr(gSkipList, letter) != nullptr; }

// Drive 2 gives "C:\". The index is not checked here; callers have already limited it to 0 to 25.
void RootOf(int32_t drive, char root[4]) {
  root[0] = static_cast<char>('A' + drive);
  root[1] = ':';
  root[2] = '\\';
  root[3] = 0;
}

// A length-prefixed copy of text into a field of `field` bytes whose last byte stays 0.
void PutFieldString(unsigned char* field, size_t field_size, const char* text) {
  // Two bytes are set aside, one for the length in front and one for the zero at the end: a field
  // of 32 bytes takes at most 30 characters.
  size_t n = std::min(std::strlen(text), field_size - 2);
  field[0] = static_cast<unsigned char>(n);
  std::memcpy(field + 1, text, n);
  field[field_size - 1] = 0;
}

// Stops at the largest 32-bit count instead of wrapping: 5000000000 becomes 4294967295.
uint32_t ClampKB(uint64_t value) { return value > 0xFFFFFFFFULL ? 0xFFFFFFFFu : static_cast<uint32_t>(value); }

// Compares whole names, so an entry such as ".x" is not taken for a dot entry.
bool IsDotEntry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// Carries the steps that follow an opened search, next and close; a close passes null data. The
// result is the raw status, which callers still have to map.
uint32_t SearchRequest(uint32_t operation, HANDLE search, WIN32_FIND_DATAA* data, uint32_t worker) {
  KLIORequest r;
  KLIORequestInit(&r);
  r.operation = operation;
  r.p1 = search;
  r.p2 = data;
  return KLIORequestSubmit(&r, KLIOFileOperation, KLMayUseWorker(worker));
}

// Maps a search error; "not found" is the end of the entries.
KLErr SearchError(uint32_t status) {
  // A pattern that matches nothing and a search that has run out therefore look the same to
  // callers; KLGetDirEntry turns this back for a single path.
  KLErr e = KLMapFileError(status);
  return e.code() == kKLErrFileNotFound ? KLErr(kKLErrEndOfFile) : e;
}

}  // namespace

// ---- Drives ----

KLErr KLDriveToVolume(int32_t drive, uint16_t* volume) {
  if (!volume) {
    AssertionLine("pDrive != 0", 71);
    return kKLErrProgram;
  }
  if (drive < 0) return kKLErrProgram;
  // Valid inputs 0 to 23 give volumes 2 to 25, which are C to Z in the numbering of the other
  // drive routines. The end-of-file code lets a caller count upward until the volumes run out.
  if (drive > 23) return kKLErrEndOfFile;
  *volume = static_cast<uint16_t>(drive + 2);
  return 0;
}

uint32_t KLGetDriveKind(int32_t drive) {
  ReadSkipList();
  if (drive < 0 || drive > 25) return kKLDriveNone;
  // Returns before the system is asked, so an ignored drive is never touched and looks to callers
  // as if it did not exist.
  if (Skipped(static_cast<char>('A' + drive))) return kKLDriveNone;
  char root[4];
  RootOf(drive, root);
  switch (GetDriveTypeA(root)) {
    case DRIVE_NO_ROOT_DIR: return kKLDriveNone;
    // Only A and B count as floppy drives; removable media under later letters get the general
    // kind.
    case DRIVE_REMOVABLE: return drive < 2 ? kKLDriveFloppy : kKLDriveRemovable;
    case DRIVE_FIXED: return kKLDriveFixed;
    case DRIVE_REMOTE: return kKLDriveNetwork;
    case DRIVE_CDROM: return kKLDriveCDROM;
    case DRIVE_RAMDISK: return kKLDriveRAM;
    default: return kKLDriveUnknown;
  }
}

// Builds no list: it hands back the kind of the one drive.
uint32_t KLBuildVolumeList(int32_t drive) { return KLGetDriveKind(drive); }

// An unknown kind still counts as available; a drive on the skip list does not.
bool KLIsDriveAvailable(int32_t drive) { return KLGetDriveKind(drive) != kKLDriveNone; }

// Needs room for 3 bytes in out, which stays untouched when the index is out of range.
KLErr KLDriveLetterName(int32_t drive, char* out) {
  if (drive < 0 || drive > 25) return kKLErrInvalidData;
  if (!out) return kKLErrProgram;
  out[0] = static_cast<char>('A' + drive);
  out[1] = ':';
  out[2] = 0;
  return 0;
}

KLErr KLGetDriveSpace(int32_t drive, uint32_t* freeKB, uint32_t* sizeKB) {
  if (drive < 0 || drive > 25) return kKLErrFileNotFound;
  char root[4];
  RootOf(drive, root);
  DWORD sectors = 0, bytes = 0, free_clusters = 0, total_clusters = 0;
  // Whatever the reason for the failure, the caller gets "not found", and the two results are not
  // written.
  if (!GetDiskFreeSpaceA(root, &sectors, &bytes, &free_clusters, &total_clusters)) return kKLErrFileNotFound;
  // Cluster size in 512-byte units; 64-bit arithmetic so that large disks report the
  // most a 32-bit count can hold instead of a wrapped value.
  const uint64_t c = static_cast<uint64_t>(bytes) * sectors / 512;
  // c is the number of 512-byte units in a cluster, and two units make a KB. With 8 sectors of 512
  // bytes c is 8, so 1000 free clusters give 4000 KB.
  if (freeKB) *freeKB = ClampKB(free_clusters * c / 2);
  // The size rounds up where the free space rounds down: three clusters of 512 bytes are 2 KB in
  // size, but only 1 KB when free.
  if (sizeKB) *sizeKB = ClampKB((total_clusters * c + 1) / 2);
  return 0;
}

// Writes up to 172 bytes, terminator included, so out must be that large. On failure out is an
// empty text.
KLErr KLGetNetworkName(int32_t drive, char* out) {
  if (!out) return kKLErrProgram;
  out[0] = 0;
  char local[3] = {static_cast<char>(drive >= 0 && drive <= 25 ? 'A' + drive : '?'), ':', 0};
  char remote[172] = {};
  // One less than the buffer, which keeps its last byte zero.
  DWORD length = 171;
  switch (WNetGetConnectionA(local, remote, &length)) {
    case NO_ERROR:
      remote[171] = 0;
      std::memcpy(out, remote, std::strlen(remote) + 1);
      return 0;
    case ERROR_NOT_ENOUGH_MEMORY: return kKLErrFileMemory;
    case ERROR_UNEXP_NET_ERR: return kKLErrFileRead;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_PARAMETER:
    case 487:  // invalid address
      return kKLErrInvalidData;
    // A remote name too long for the buffer is reported as a bad path, not cut.
    case ERROR_MORE_DATA: return kKLErrBadPath;
    case ERROR_NOT_CONNECTED: return kKLErrNoSuchVolume;
    default: return kKLErrNetwork;
  }
}

// ---- Volume information ----

KLErr KLGetVolumeInfo(int32_t drive, uint32_t mask, KLVolumeInfo* info) {
  if (!info) return kKLErrProgram;
  const uint32_t kind = KLGetDriveKind(drive);
  // Cleared before anything is filled in, so parts the mask does not ask for read as zero, even
  // when the call fails later.
  std::memset(info, 0, sizeof *info);
  info->drive = static_cast<uint16_t>(drive);
  if (mask & kKLVolKind) info->kind = kind;
  if (kind == kKLDriveCDROM) info->flags = 0x0C;
  if (kind == kKLDriveNone) return kKLErrNoSuchVolume;

  // A request for the sizes alone skips the label and network queries. Any other mask goes through
  // them, even if it wants only the drive name, and fails when they fail.
  if (mask != kKLVolSizes) {
    char letter[3];
    (void)KLDriveLetterName(drive, letter);
    if (mask & kKLVolDriveName) PutFieldString(info->driveName, sizeof info->driveName, letter);
    char root[4];
    RootOf(drive, root);
    char label[256] = {};
    DWORD serial = 0;
    if (!GetVolumeInformationA(root, label, sizeof label, &serial, nullptr, nullptr, nullptr, 0)) {
      // A network drive may go on without a label because its connection name still identifies it;
      // for other kinds the failure means there is no usable volume.
      if (kind != kKLDriveNetwork) return kKLErrNoSuchVolume;
      label[0] = 0;
    }
    char network[172] = {};
    // A failure here ends the call with the drive name possibly filled in already, but no labels,
    // serial number or sizes.
    if (kind == kKLDriveNetwork) KL_TRY(KLGetNetworkName(drive, network));
    // Takes out the first dot only: "AB.C" becomes "ABC". The ranges overlap, hence memmove, and
    // the extra 1 moves the terminator along.
    if (char* dot = std::strchr(label, '.')) std::memmove(dot, dot + 1, std::strlen(dot + 1) + 1);
    // A volume without a label gets one made from its letter, such as "-C-".
    if (!label[0]) {
      label[0] = '-';
      label[1] = letter[0];
      label[2] = '-';
      label[3] = 0;
    }
    // A drive without a connection name shows its label in brackets, "[DATA]" or "[-C-]". The 3
    // bytes held back are for the two brackets and the terminator.
    if (!network[0]) {
      size_t n = std::min<size_t>(std::strlen(label), sizeof network - 3);
      network[0] = '[';
      std::memcpy(network + 1, label, n);
      network[n + 1] = ']';
      network[n + 2] = 0;
    }
    if (mask & kKLVolVolumeName) PutFieldString(info->volumeName, sizeof info->volumeName, label);
    if (mask & kKLVolNetworkName) PutFieldString(info->networkName, sizeof info->networkName, network);
    if (mask & kKLVolSerial) info->serialNumber = serial;
    if (mask & kKLVolField9) info->field9 = 0;
    if (mask & kKLVolField10) info->field10 = 0;
    if (!(mask & kKLVolSizes)) return 0;
  }
  const KLErr e = KLGetDriveSpace(drive, &info->freeKB, &info->sizeKB);
  // Only the sizes are cleared; names already filled in stay, though the call returns the error.
  if (!e.ok()) {
    info->freeKB = 0;
    info->sizeKB = 0;
  }
  return e;
}

KLErr KLVolumeInfoRequest(int32_t drive, uint32_t worker, uint32_t mask, KLVolumeInfo* info) {
  KLIORequest r;
  KLIORequestInit(&r);
  r.operation = kKLIOVolInfo;
  r.a1 = static_cast<uint32_t>(drive);
  r.a2 = mask;
  r.p1 = info;
  // The status is taken as a file code as it stands, whereas search statuses still go through
  // KLMapFileError.
  return static_cast<int32_t>(KLIORequestSubmit(&r, KLIOFileOperation, KLMayUseWorker(worker)));
}

// ---- Directory search ----

void KLFindDataToDirEntry(const WIN32_FIND_DATAA* data, KLDirEntry* entry) {
  std::memset(entry, 0, sizeof *entry);
  const size_t long_length = strnlen(data->cFileName, sizeof data->cFileName);
  const char* name = data->cFileName;
  // A name that leaves no room for its terminator is too long. A "?" cannot occur in a Windows
  // file name, so it marks a character the code page could not express, and the long name would
  // not find the file again.
  if (long_length >= sizeof entry->name || std::memchr(data->cFileName, '?', long_length)) {
    // The short name; this system has none, and then the long name is cut to fit.
    if (data->cAlternateFileName[0]) name = data->cAlternateFileName;
  }
  const size_t n = std::min(strnlen(name, sizeof data->cFileName), sizeof entry->name - 1);
  std::memcpy(entry->name, name, n);
  entry->name[n] = 0;

  FILETIME local;
  // A time that cannot be converted stays 0 from the clearing above.
  if (FileTimeToLocalFileTime(&data->ftLastWriteTime, &local)) entry->modificationTime = KLFileTimeToSeconds(&local);
  if (FileTimeToLocalFileTime(&data->ftCreationTime, &local)) entry->creationTime = KLFileTimeToSeconds(&local);
  // The entry holds 32 bits of size, so a file of 4 GB or more is reported as 0xFFFFFFFF.
  entry->dataSize = data->nFileSizeHigh == 0 ? data->nFileSizeLow : 0xFFFFFFFFu;
  const DWORD a = data->dwFileAttributes;
  if (a & FILE_ATTRIBUTE_DIRECTORY) entry->attributes |= kKLAttrFolder;
  if (a & FILE_ATTRIBUTE_READONLY) entry->attributes |= kKLAttrReadOnly;
  if (a & FILE_ATTRIBUTE_HIDDEN) entry->attributes |= kKLAttrHidden;
  if (a & FILE_ATTRIBUTE_SYSTEM) entry->attributes |= kKLAttrSystem;
  if (a & FILE_ATTRIBUTE_ARCHIVE) entry->attributes |= kKLAttrArchive;
}

// Opens a search and delivers the first entry that is not "." or "..". On success the handle
// belongs to the caller, who ends it with KLFindClose or by running KLFindNext until it fails; on
// failure there is nothing to close.
KLErr KLFindFirst(const char* pattern, uint32_t worker, HANDLE* search, KLDirEntry* entry, uint32_t flags) {
  WIN32_FIND_DATAA data;
  std::memset(&data, 0, sizeof data);
  KLIORequest r;
  KLIORequestInit(&r);
  r.operation = kKLIOFindFirst;
  r.p1 = const_cast<char*>(pattern);
  r.p2 = &data;
  // Passes the folders-only wish along with the request; this routine itself does not test the
  // entry's attributes.
  r.a1 = (flags & kKLListFoldersOnly) ? 1 : 0;
  uint32_t status = KLIORequestSubmit(&r, KLIOFileOperation, KLMayUseWorker(worker));
  HANDLE h = status == 0 ? static_cast<HANDLE>(r.p3) : INVALID_HANDLE_VALUE;
  while (status == 0 && IsDotEntry(data.cFileName)) status = SearchRequest(kKLIOFindNext, h, &data, worker);
  if (status != 0) {
    // The search can be open although the call fails: a folder holding only the dot entries opens,
    // then runs out in the loop above.
    if (h != INVALID_HANDLE_VALUE) (void)SearchRequest(kKLIOFindClose, h, nullptr, worker);
    if (entry) std::memset(entry, 0, sizeof *entry);
    if (search) *search = INVALID_HANDLE_VALUE;
    return SearchError(status);
  }
  if (entry) KLFindDataToDirEntry(&data, entry);
  // A caller that passes no search pointer wants just this entry, so the handle is closed at once.
  if (search) {
    *search = h;
  } else {
    (void)SearchRequest(kKLIOFindClose, h, nullptr, worker);
  }
  return 0;
}

KLErr KLFindNext(HANDLE* search, KLDirEntry* entry, uint32_t worker) {
  if (!search || *search == INVALID_HANDLE_VALUE) return kKLErrProgram;
  WIN32_FIND_DATAA data;
  std::memset(&data, 0, sizeof data);
  uint32_t status;
  do {
    status = SearchRequest(kKLIOFindNext, *search, &data, worker);
  } while (status == 0 && IsDotEntry(data.cFileName));
  // Any failure, the normal end included, closes the search and invalidates the caller's handle. A
  // loop that runs to the end needs no KLFindClose; calling it then only returns kKLErrProgram.
  if (status != 0) {
    if (entry) std::memset(entry, 0, sizeof *entry);
    (void)SearchRequest(kKLIOFindClose, *search, nullptr, worker);
    *search = INVALID_HANDLE_VALUE;
    return SearchError(status);
  }
  if (entry) KLFindDataToDirEntry(&data, entry);
  return 0;
}

KLErr KLFindClose(HANDLE* search, uint32_t worker) {
  if (!search) {
    AssertionLine("phFind != 0", 454);
    return kKLErrProgram;
  }
  // The caller's copy is invalidated before the close, so a second call cannot close the same
  // handle again, even if this close fails.
  HANDLE h = *search;
  *search = INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) return kKLErrProgram;
  return KLMapFileError(SearchRequest(kKLIOFindClose, h, nullptr, worker));
}

KLErr KLGetDirEntry(const char* path, KLDirEntry* entry, uint32_t worker) {
  if (!entry) {
    AssertionLine("pffd != 0", 580);
    return kKLErrProgram;
  }
  HANDLE h = INVALID_HANDLE_VALUE;
  KLErr e = KLFindFirst(path, worker, &h, entry, 0);
  if (e.ok()) (void)KLFindClose(&h, worker);
  // For a single path, a search without a match means the file is missing, not that a list has
  // ended.
  return e.code() == kKLErrEndOfFile ? KLErr(kKLErrFileNotFound) : e;
}

KLErr KLGetPathEntry(const char* path, KLDirEntry* entry, uint32_t worker) {
  if (!entry) return kKLErrProgram;
  std::memset(entry, 0, sizeof *entry);
  KLDirEntry found;
  // The search fills a separate entry, so on failure the caller's stays all zero.
  KL_TRY(KLGetDirEntry(path, &found, worker));
  std::memcpy(entry->name, found.name, sizeof entry->name);
  entry->attributes = found.attributes;
  entry->dataSize = found.dataSize;
  entry->modificationTime = found.modificationTime;
  entry->creationTime = found.creationTime;
  // The directory data is in place by now; if this last step fails, the caller gets its error
  // along with a usable name, size and times.
  return KLGetAFPInfoRequest(path, &entry->resourceSize, &entry->type, &entry->creator, worker);
}

KLErr KLGetPathEntryP(const unsigned char* path, KLDirEntry* entry, uint32_t worker) {
  if (!path || !entry) return kKLErrProgram;
  // The length byte is at most 255, so the text and its terminator always fit.
  char c_path[256];
  std::memcpy(c_path, path + 1, path[0]);
  c_path[path[0]] = 0;
  const KLErr e = KLGetPathEntry(c_path, entry, worker);
  // The name, as a length-prefixed string in place.
  const size_t n = strnlen(entry->name, sizeof entry->name - 1);
  // Moves the characters up by one to make room for the length: "AB" becomes 2, "A", "B". The
  // ranges overlap, hence memmove. This also runs after an error, when an empty name becomes
  // length 0.
  std::memmove(entry->name + 1, entry->name, n);
  entry->name[0] = static_cast<char>(n);
  return e;
}

KLSeconds KLGetModificationTime(const char* path, uint32_t worker) {
  KLDirEntry entry;
  // 0 stands for a failed lookup as well as for a time that could not be converted, so it cannot
  // be read as a real date.
  return KLGetDirEntry(path, &entry, worker).ok() ? entry.modificationTime : 0;
}

KLErr KLGetAFPInfoRequest(const char* path, uint32_t* resourceSize, KLOSType* type, KLOSType* creator,
                          uint32_t worker) {
  KLIORequest r;
  KLIORequestInit(&r);
  r.operation = kKLIOGetAFPInfo;
  r.p1 = const_cast<char*>(path);
  // The caller's own pointers go into the request, so they must stay valid until the submit
  // returns.
  r.p2 = resourceSize;
  r.p3 = type;
  r.p4 = creator;
  return static_cast<int32_t>(KLIORequestSubmit(&r, KLIOFileOperation, KLMayUseWorker(worker)));
}

// ---- Other operations of the disk file ----

uint32_t KLMayUseWorker(uint32_t worker) { return worker && KLIOWorkerCount() != 0 ? 1 : 0; }

int32_t KLIOSeek(HANDLE file, int32_t distance, int32_t mode, uint32_t worker) {
  if (mode < 0 || mode > 2) return kKLErrProgram;
  KLIORequest r;
  KLIORequestInit(&r);
  r.operation = kKLIOSeek;
  r.handle = file;
  r.a1 = static_cast<uint32_t>(distance);
  r.a2 = static_cast<uint32_t>(mode);
  if (KLIORequestSubmit(&r, KLIOFileOperation, KLMayUseWorker(worker)) != 0) return -1;
  // The request uses a1 both ways: the distance on entry, the new position afterwards.
  return static_cast<int32_t>(r.a1);
}

KLErr KLLaunchDocument(const char* path, const char* parameters) {
  const uintptr_t result =
      reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, nullptr, path, parameters, "", SW_SHOWNORMAL));
  // ShellExecute reports success by a value above 32; smaller ones are error numbers, so 2 becomes
  // kKLErrFileNotFound through the map.
  if (result > 32) return 0;
  // 0 is the shell out of memory or resources: a failure, never success.
  if (result == 0) return kKLErrCannotLaunch;
  return KLMapFileError(static_cast<uint32_t>(result));
}

// ---- The error map ----

KLErr KLMapFileError(uint32_t error) {
  // Only the low 16 bits choose the case, so a system error wrapped in a wider code is still
  // recognised: 0x80070020 is handled as 32 and gives kKLErrAccessDenied.
  switch (error & 0xFFFF) {
    case 0: return 0;
    case 20: case 21: case 22: case 23: case 24: case 26: case 27: case 30: case 31: case 107:
      return kKLErrFileRead;
    case 28: case 29:
      return kKLErrFileWrite;
    case 39: case 112:
      // A full disk is named as such, whichever call met it (a create as much as a write).
      return kKLErrDiskFull;
    case 111: case 122: case 154: case 206: case 275:
      return kKLErrBadPath;
    case 2: case 3: case 51: case 55: case 67: case 123: case 125: case 126: case 127: case 128: case 136:
    case 137: case 161: case 187: case 203:
      return kKLErrFileNotFound;
    case 52: case 80: case 85: case 183:
      return kKLErrFileExists;
    // SearchError and the search loops depend on 18, the system's "no more files", ending up here.
    case 18: case 38: case 259:
      return kKLErrEndOfFile;
    case 8: case 14: case 1455:
      return kKLErrFileMemory;
    case 50: case 119: case 120:
      return kKLErrNotImplemented;
    case 110:
      return kKLErrCannotOpen;
    case 82:
      return kKLErrCannotCreate;
    case 17:
      return kKLErrCrossVolume;
    case 5: case 12: case 16: case 32: case 33: case 65: case 86: case 101: case 102: case 104: case 108: case 121:
    case 133: case 134: case 135: case 138: case 139: case 140: case 141: case 142: case 143: case 144: case 145:
    case 146: case 148: case 149: case 150: case 162: case 167: case 170: case 207: case 210: case 212: case 998:
    case 1326: case 1327: case 1328: case 1329: case 1330: case 1331: case 1380: case 1385:
      return kKLErrAccessDenied;
    case 15: case 1005: case 1231: case 1785:
      return kKLErrNoSuchVolume;
    case 4: case 36: case 84: case 89: case 100: case 103: case 106: case 113: case 147: case 152: case 155:
    case 164: case 214: case 277: case 298: case 1450: case 1451: case 1452: case 1453: case 1454: case 1816:
      return kKLErrFileLimit;
    case 19:
      return kKLErrVolumeReadOnly;
    case 1: case 6: case 7: case 9: case 10: case 13: case 87: case 114: case 117: case 118: case 124: case 130:
    case 151: case 153: case 157: case 158: case 159: case 160: case 173: case 174: case 180: case 186: case 208:
    case 209: case 215: case 254: case 255: case 266: case 267:
      return kKLErrProgram;
    case 53: case 54: case 56: case 57: case 58: case 59: case 60: case 61: case 62: case 63: case 64: case 66:
    case 68: case 69: case 70: case 71: case 72: case 88:
      return kKLErrNetwork;
    case 1392: case 1393:
      KLLogf(0, 0, "*** File system damage discovered - run CHKDSK ***");
      return kKLErrNetwork;
    case 11: case 129: case 182: case 188: case 189: case 190: case 191: case 192: case 193: case 194: case 195:
    case 196: case 197: case 198: case 199: case 200: case 201: case 202:
      return kKLErrCannotLaunch;
    case 25: case 131: case 132:
      return kKLErrSeek;
    default:
      break;
  }
  // The file layer's own codes pass unchanged, so a status that was already mapped can go through
  // the map again without being logged as unknown.
  if (error >= 4101 && error <= 4128) return static_cast<int32_t>(error);

  KLLogf(0, 0, "Unrecognized file system error code: %ld (%08lXh)", static_cast<int32_t>(error), error);
  char* text = nullptr;
  // The system allocates the message text, which is why it is released with LocalFree below.
  // Insert markers are left alone because no arguments are supplied for them.
  if (FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0,
                     nullptr) &&
      text) {
    // System messages end in a line break, which would split the log line before its closing
    // quote.
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = 0;
    KLLogf(0, 0, "Windows error %ld is \"%s\"", static_cast<int32_t>(error), text);
  }
  if (text) LocalFree(text);
  // A nonzero FSERR entry in the Debug section adds a traceback showing which call met the unknown
  // error.
  if (KLGetProfileInt("Debug", "FSERR", 0) != 0) KLTraceback();
  return kKLErrFileIO;
}

KLErr KLMapFileStepError(KLFileStep step, uint32_t error) {
  if (error == 0) return 0;
  const uint32_t low = error & 0xFFFF;
  if (low == ERROR_DISK_FULL || low == ERROR_HANDLE_DISK_FULL) return kKLErrDiskFull;
  const KLErr mapped = KLMapFileError(error);
  // A specific code says more than the step and is kept: 5 stays kKLErrAccessDenied during a
  // write. Only the three general codes give way to the step: 1117 is not in the map, becomes
  // kKLErrFileIO there, and is returned as kKLErrFileSync for a sync.
  if (mapped.code() != kKLErrFileRead && mapped.code() != kKLErrFileWrite && mapped.code() != kKLErrFileIO)
    return mapped;
  switch (step) {
    case KLFileStep::kWrite: return kKLErrFileWrite;
    case KLFileStep::kSync: return kKLErrFileSync;
    case KLFileStep::kRename: return kKLErrFileRename;
    case KLFileStep::kClose: return kKLErrFileClose;
  }
  return mapped;
}

void KLResetVolumesForTest() {
  gSkipListRead = false;
  // Needed as well as the flag: ReadSkipList writes only as many characters as the new text has,
  // so "F" read over "CDE" would leave "FDE". The next KLGetDriveKind reads the settings again.
  std::memset(gSkipList, 0, sizeof gSkipList);
}
