// Small files as this program last read or wrote them whole (a user's profile, the
// directory's pages), so that the next read of an unchanged file costs a stat rather than an
// open, a read and a close. Each copy is kept with the host file's identity (device, inode,
// size, change and modification times) taken when its bytes were known; a copy is handed out
// only while a stat of the file still gives that identity, so a change by any other writer
// (another part of the program, a tool, a restore) is read from the disk. Copies are kept only
// on the host's own file system (not under a file system put in place for tests), up to a
// budget of bytes, and only once the file has not changed for 50 ms (two seconds where the
// file system keeps whole seconds): a change within its times' step could leave them as they
// were.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The identity of a file as it was looked at; `known` false when it could not be taken.
struct KLFileStamp {
  bool known = false;
  uint64_t device = 0, inode = 0;
  int64_t size = 0, modifiedSec = 0, modifiedNsec = 0, changedSec = 0, changedNsec = 0;
};

// The stamp of the file at `path` (a Windows path) now.
KLFileStamp KLStampFile(const std::string& path);

// The kept copy of the file at `path`, when the file is still the one it was taken from.
bool KLKnownFileBytes(const std::string& path, std::vector<uint8_t>* out);
// The size of the copy kept for `path`, or -1 when none is; the file is not looked at, so the
// copy may no longer serve. For a caller choosing where to copy a large one.
int64_t KLKnownFileSize(const std::string& path);

// Keeps `bytes` as the content of the file at `path`: read between `before` and a stamp taken
// now that matches it, or just written whole (`written`: the file is stamped now).
void KLKeepFileBytes(const std::string& path, const KLFileStamp& before, const std::vector<uint8_t>& bytes,
                     bool written);
void KLKeepFileBytes(const std::string& path, const KLFileStamp& before, const uint8_t* bytes, size_t size,
                     bool written);

// Forgets the copy of one file (one that failed to be written, or was replaced), or of all.
void KLForgetFileBytes(const std::string& path);
void KLForgetAllFileBytes();
