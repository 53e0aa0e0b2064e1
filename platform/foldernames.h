// The names of host folders, kept for look-ups without regard to case.
//
// A Windows name matches a host entry whose name differs only in the case of ASCII letters.
// When the exact name is missing, finding such an entry means reading the whole folder; a
// create, a rename onto a new name or an existence check does that for every name that does
// not exist yet. The folders looked at are kept here as an index of their names, kept true by
// the kernel's change notes (inotify) for every change made by any program, so a look-up costs
// a read of pending notes and a hash look-up. Without change notes (no inotify, too many
// watches) every look-up reads the folder, as before. The indexes are bounded in folders, in
// names and in the memory the names take; a folder too large to index is read at every look-up.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vell::platform {

// The identity of a folder: its device and inode.
struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
};

// The listable entry of folder `dir` (identified by `id`, as a stat of `dir` gave it) whose
// name matches `name` without regard to case, the smallest when several do; empty when none
// does (also when the folder cannot be read).
std::string FindNameNoCase(const std::string& dir, FolderId id, std::string_view name);
// Every listable entry of the folder whose name matches `name` without regard to case, in no
// order; none when the folder cannot be read.
std::vector<std::string> FindNamesNoCase(const std::string& dir, FolderId id, std::string_view name);

// The most names the indexes keep in all, and the most memory they take for them, each name
// counted with its index entry (a folder holding more is read at every look-up).
inline constexpr size_t kFolderNamesKept = 32768;
inline constexpr size_t kFolderNameBytesKept = kFolderNamesKept * 80;

// For tests and figures: the folders and names indexed now, and whether change notes are in
// use.
size_t IndexedFolderCount();
size_t IndexedNameCount();
bool FolderNamesWatched();
// Forgets every index (the next look-up of each folder reads it again).
void ResetFolderNames();

}  // namespace vell::platform
