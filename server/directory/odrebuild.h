// Rebuilding the directory from the records of the old one: a new directory "TmpODir" is made
// beside "OrgDir" (balanced from it, or standard), every record read through the old client-id
// index is repaired, checked and entered into it, and the folders are swapped so that the new
// directory becomes "OrgDir" and the old one stays as "OldODir".
#pragma once

#include "runtime/klerr.h"
#include <cstdint>
#include <functional>
#include <string>

#include "server/directory/crrecord.h"

// Codes the rebuild logs.
inline constexpr int32_t kODRebuildDeleteFailed = 5507;
inline constexpr int32_t kODRebuildFailed = 5508;
inline constexpr int32_t kODRebuildNoHome = 5511;
inline constexpr int32_t kODRebuildRefused = 5512;
inline constexpr int32_t kODRebuildRenameOld = 5513;
inline constexpr int32_t kODRebuildRenameNew = 5514;
inline constexpr int32_t kODRebuildNoDirectory = 5516;
inline constexpr int32_t kODRebuildBadUserId = 5517;
inline constexpr int32_t kODRebuildDuplicateUserId = 5518;
inline constexpr int32_t kODRebuildRepaired = 5519;

// Whether a record's home folder (volume, directory id) exists: 0, 1081 or a file-layer code.
// The store's volume table and file ids answer unless a test puts another check in place
// (null: the store's again).
using ODHomeFolderCheck = std::function<KLErr(int16_t volume, uint32_t dirId)>;
void ODSetHomeFolderCheck(ODHomeFolderCheck check);

// Deletes a folder with everything in it; 0 when it does not exist, else the first failure.
KLErr ODDeleteFolderTree(const std::string& path);
// A user id too long for the type (15 for persons and telecom names, else 23) or holding a
// character below 0x20.
bool ODBadUserId(const CR& record);

// What a stopped first creation or rebuild left among the directory folders of `postOffice`
// ("OrgDir" the live one, "TmpODir" the one being made, "OldODir" the one a rebuild
// replaced), put right so that the old directory or the new one opens, each case logged
// once with what was done:
//   - no "OrgDir", a whole "TmpODir" (its three page indexes read): the stop came between
//     the swap's two renames, or before a first creation's rename: it becomes "OrgDir";
//   - no "OrgDir" and no whole "TmpODir", an "OldODir": it becomes "OrgDir" again;
//   - "OrgDir" and a "TmpODir": a rebuild or creation stopped before its swap: the
//     unfinished "TmpODir" is removed.
// 0 or the first failure.
KLErr ODRecoverFolders(const std::string& postOffice);

// Makes the post office's first, empty directory: built whole as "TmpODir" and put in place
// of "OrgDir" (an "OrgDir" that holds no entry is replaced) with one rename, the post office
// folder synced after. A stop at any point leaves no "OrgDir" or an empty one, and
// ODRecoverFolders or the next creation finishes the work. 0, 1080 when "OrgDir" holds
// entries, or the code of the step that failed.
KLErr ODCreateFirstDirectory(const std::string& postOffice, uint16_t codePage);

// The first record of the open directory's names index whose home is [volume:dirId]: 0 with
// *out, 1003 when there is none, or the code of a page read. For taking out what a stopped
// entry left (the names index is written first).
KLErr ODFindByHome(int16_t volume, uint32_t dirId, CR* out);

// Rebuilds the directory of the post office folder `postOffice` (balanced with `balance`).
// No directory is open afterwards. 0, 4105 when there is no "OrgDir", 5507, or the error
// that ended it (logged with 5508; "TmpODir" is then removed and "OrgDir" untouched). A
// failed rename of the swap is returned as it came, after logging 5513 or 5514.
KLErr ODRebuild(const std::string& postOffice, bool balance, uint16_t codePage);
// The rebuild with balancing and, when that fails, once more without.
KLErr ODRebuildDirectory(const std::string& postOffice, uint16_t codePage);
