// The directory's folders in the file-id system. The page folders are made through it, so
// that each has a folder id the page index can name, and the directory folders ("OrgDir",
// "TmpODir", "OldODir") are renamed and removed through it, so that the ids follow the
// folders. Without a loaded file-id system (a directory outside a post office, as tests and
// tools make) the plain file calls serve and folders get no id.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/klerr.h"

// Whether folders get ids: the file-id system is loaded.
bool ODFolderIdsOn();
// Whether `path` is a folder on the disk.
bool ODFolderExists(const std::string& path);

// The ids of folders made, renamed or removed between ODBeginFolders and ODEndFolders are
// saved once, at the end (brackets nest; the outermost saves). ODEndFolders: 0 or the save's
// file-layer code; 0 without ids.
void ODBeginFolders();
KLErr ODEndFolders();

// Called by the outermost ODEndFolders just before it saves the ids: a test's look at what a
// stop at that moment leaves on the disk. Null for none.
void ODSetBeforeFolderIdsSaved(void (*hook)());

// Makes folder `path` (its parent exists). With ids on, *volume receives the post-office
// volume number of its folder id and *dirId the id; 0 in both when there are no ids, or
// when the volume table does not list the folder's volume. 0 or the file layer's code.
KLErr ODMakeFolder(const std::string& path, int16_t* volume, uint32_t* dirId);

// The name of the folder [volume:dirId] (post-office volume number): 0 with *name; 4105
// when the id names no folder (or ids are off, or the volume is not mounted); 4118 for a
// name that cannot name a folder.
KLErr ODFolderName(int16_t volume, uint32_t dirId, std::string* name);

// Renames folder `from` to `name` (one folder name, in the same parent). 0 or the file
// layer's code; on failure the folder keeps its name.
KLErr ODRenameFolder(const std::string& from, const std::string& name);

// The id record of folder `path` (0 when ids are off or it has none), taken before the
// folder is removed; ODForgetFolder then drops that record and those below it.
uint32_t ODFolderRecord(const std::string& path);
void ODForgetFolder(uint32_t record);

// A stop between the rename of directory folder `from` to `to` on the disk and the save of
// the folder ids leaves the ids naming `from` while the disk has no such folder. When the
// disk has `to`, the record named `from` is that folder's (the ids of the folders below hang
// from it): it is named `to` again, and a record `to` made since goes. Without `to` on the
// disk the record goes. *repaired tells whether a record was changed. 0 (also without ids,
// or with nothing to put right), or the file layer's code.
KLErr ODFolderIdsFollowRename(const std::string& parent, const char* from, const char* to, bool* repaired);
