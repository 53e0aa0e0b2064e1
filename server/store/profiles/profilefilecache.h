// Profile files as this server last read or wrote them, so that a login and a logout need
// not read the same file again. Each copy is kept with the host file's identity (device,
// inode, size, change and modification times) taken when its bytes were known; a copy is
// handed out only while a stat of the file still gives that identity, so a change by any
// other writer (another part of the server, a tool, a restore) is read from the disk.
// Copies are kept only on the host's own file system (not under a file system put in place
// for tests) and only where the file system's times are finer than a second.
#pragma once

#include <cstdint>
#include <vector>

// The identity of a file as it was looked at; `known` false when it could not be taken.
struct ProfileFileStamp {
  bool known = false;
  uint64_t device = 0, inode = 0;
  int64_t size = 0, modifiedSec = 0, modifiedNsec = 0, changedSec = 0, changedNsec = 0;
};

// The stamp of `name` in `folder` (Windows paths) now.
ProfileFileStamp StampProfileFile(const char* folder, const char* name);

// The kept copy of `name` in `folder`, when the file is still the one it was taken from.
bool KnownProfileFile(const char* folder, const char* name, std::vector<uint8_t>* out);

// Keeps `bytes` as the content of `name` in `folder`: read between `before` and a stamp taken
// now that matches it, or just written (before unknown: the file is stamped now).
void KeepProfileFile(const char* folder, const char* name, const ProfileFileStamp& before,
                     const std::vector<uint8_t>& bytes, bool written);

// Forgets the copy of the file in `folder` (one that failed to be written, or was replaced).
void ForgetProfileFile(const char* folder);

// Forgets every copy (a post office closed; the tests' resets).
void ForgetProfileFiles();
