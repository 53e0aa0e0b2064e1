/*
 * Makes, looks up, renames and forgets directory folders so that their records in the file-id
 * system stay in step with the disk. While that system is not loaded, making and renaming go
 * through plain Win32 calls and the id functions return an empty result or an error. With ids on,
 * a path is turned into a record by pointing a folder file at it with PointAt, and the work is
 * done on that record. Changes belong between ODBeginFolders and ODEndFolders, whose shared count
 * decides when the hook runs before the ids are saved.
 */
#include "server/directory/odfolders.h"

#include <cstring>

#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/klobject.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/store/volumes/voltable.h"

namespace {

using FolderPtr = std::unique_ptr<CFolderFile, KLObjectDeleter>;

// Call this straight after the failing Win32 call, since a later call may overwrite the thread's
// last error.
KLErr LastFileError() { return KLMapFileError(GetLastError()); }

// A folder file pointed at the folder `path`, its id record resolved (made when missing).
KLErr PointAt(const std::string& path, FolderPtr* out) {
    // The reset releases a folder file already held, so ODMakeFolder can pass the holder it has
    // just used to make the folder.
    out->reset(NewFolderFile());
    if (!*out) return kKLErrFileMemory;
    return (*out)->SetPathC(path.c_str());
}

// The brackets opened by ODBeginFolders that took the file-id system's bracket.
int gFolderBrackets = 0;
void (*gBeforeSave)() = nullptr;

}  // namespace

bool ODFolderIdsOn() { return !FIDNotLoaded(); }

bool ODFolderExists(const std::string& path) {
    // A missing path and a plain file both give false.
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void ODBeginFolders() {
    // A bracket opened while ids are off is not counted, so its ODEndFolders finds the count at 0
    // and does nothing.
    if (!ODFolderIdsOn()) return;
    FIDBeginOp();
    ++gFolderBrackets;
}

KLErr ODEndFolders() {
    if (gFolderBrackets == 0) return kNoErr;
    // The hook runs when the count falls to 0, before FIDEndOp. With two nested brackets, the
    // inner end takes the count from 2 to 1 and skips it.
    if (--gFolderBrackets == 0 && gBeforeSave != nullptr) gBeforeSave();
    return FIDEndOp();
}

void ODSetBeforeFolderIdsSaved(void (*hook)()) { gBeforeSave = hook; }

KLErr ODMakeFolder(const std::string& path, int16_t* volume, uint32_t* dirId) {
    *volume = 0;
    *dirId = 0;
    // Without ids both outputs keep the zeros set above, which callers read as a folder without an
    // id.
    if (!ODFolderIdsOn()) return CreateDirectoryA(path.c_str(), nullptr) ? KLErr(kNoErr) : LastFileError();
    FolderPtr folder(NewFolderFile());
    if (!folder) return kKLErrFileMemory;
    // The folder file names the new folder in its parent and makes it; pointed at it
    // afterwards, the file-id system gives it its record.
    KL_TRY(folder->SetPathC(path.c_str()));
    if (folder->CurrentRecord() == nullptr) return kKLErrProgram;
    KL_TRY(folder->CreateFolder());
    KL_TRY(PointAt(path, &folder));
    uint16_t volId = 0;
    uint32_t fid = 0;
    KL_TRY(folder->GetFID(&volId, &fid, nullptr));
    // The record holds a volume reference, while page entries store the volume table's number.
    // When the table has no such volume the folder still exists, and the call succeeds with both
    // outputs 0.
    const int16_t number = FindVolByRef(static_cast<int16_t>(volId));
    if (number != 0) {
        *volume = number;
        *dirId = fid;
    }
    return kNoErr;
}

KLErr ODFolderName(int16_t volume, uint32_t dirId, std::string* name) {
    name->clear();
    // Volume 0 marks a page entry without an id, so it can never name a folder here.
    if (!ODFolderIdsOn() || volume < 1) return kKLErrFileNotFound;
    const int16_t ref = GetVolRef(volume);
    const FIDRecord* record = FIDFindRecord(static_cast<uint16_t>(ref), dirId);
    // A deleted record can still be found by its id, so the flag has to be tested as well.
    if (record == nullptr || (record->flags & kFIDDeleted) != 0) return kKLErrFileNotFound;
    // The length is measured at most one byte past the longest name, so a name without a
    // terminator counts as too long and the scan stays bounded.
    if ((record->flags & kFIDUnsafeName) != 0 || FIDCheckName(record->name, strnlen(record->name, kFIDNameMax + 1)) != 0)
        return kKLErrInvalidData;
    name->assign(record->name);
    return kNoErr;
}

KLErr ODRenameFolder(const std::string& from, const std::string& name) {
    if (!ODFolderIdsOn()) {
        const size_t cut = from.find_last_of('\\');
        // The parent part is kept with its backslash: "D:\po\TmpODir" renamed to "OrgDir" becomes
        // "D:\po\OrgDir". A path without a backslash gives the new name alone.
        const std::string to = (cut == std::string::npos ? std::string() : from.substr(0, cut + 1)) + name;
        return MoveFileA(from.c_str(), to.c_str()) ? KLErr(kNoErr) : LastFileError();
    }
    // The limit keeps the length byte and the name within the kFIDNameMax + 1 bytes of pname.
    if (name.empty() || name.size() > static_cast<size_t>(kFIDNameMax)) return kKLErrBadPath;
    FolderPtr folder;
    KL_TRY(PointAt(from, &folder));
    unsigned char pname[kFIDNameMax + 1];
    pname[0] = static_cast<unsigned char>(name.size());
    std::memcpy(pname + 1, name.data(), name.size());
    return folder->Rename(pname);
}

uint32_t ODFolderRecord(const std::string& path) {
    if (!ODFolderIdsOn()) return 0;
    FolderPtr folder;
    if (!PointAt(path, &folder).ok()) return 0;
    return FIDRecordRef(folder->CurrentRecord());
}

void ODForgetFolder(uint32_t ref) {
    // Reference 0 and a record already deleted are both ignored, so forgetting the same folder
    // twice does no harm.
    FIDRecord* record = ref != 0 ? FIDRecordFromRef(ref) : nullptr;
    if (record == nullptr || (record->flags & kFIDDeleted) != 0) return;
    (void)FIDDelete(&record);
}

KLErr ODFolderIdsFollowRename(const std::string& parent, const char* from, const char* to, bool* repaired) {
    *repaired = false;
    // While the old name is still on the disk, the ids that name it are right and nothing is
    // changed.
    if (!ODFolderIdsOn() || ODFolderExists(parent + "\\" + from)) return kNoErr;
    FolderPtr folder;
    KL_TRY(PointAt(parent, &folder));
    FIDRecord* parentRecord = folder->CurrentRecord();
    if (parentRecord == nullptr) return kNoErr;
    auto live = [parentRecord](const char* name) -> FIDRecord* {
        FIDRecord* found = nullptr;
        if (FIDFindChild(parentRecord, name, 0, &found) != 0 || found == nullptr) return nullptr;
        return (found->flags & kFIDDeleted) != 0 ? nullptr : found;
    };
    FIDRecord* left = live(from);
    if (left == nullptr) return kNoErr;
    // From here to ODEndFolders there is no return; errors are kept in e so that the bracket is
    // closed on every path.
    ODBeginFolders();
    KLErr e = kNoErr;
    if (ODFolderExists(parent + "\\" + to)) {
        // The newer record goes first, so that the rename does not leave the parent with two live
        // children of one name.
        if (FIDRecord* made = live(to); made != nullptr) e = FIDDelete(&made);
        unsigned char name[kFIDNameMax + 1];
        const size_t n = std::strlen(to) < static_cast<size_t>(kFIDNameMax) ? std::strlen(to) : kFIDNameMax;
        name[0] = static_cast<unsigned char>(n);
        std::memcpy(name + 1, to, n);
        if (e.ok()) e = FIDRename(&left, name);
    } else {
        e = FIDDelete(&left);
    }
    const KLErr saved = ODEndFolders();
    // The first error wins. A failed save also leaves *repaired false, although the records in
    // memory were changed.
    if (e.ok()) e = saved;
    *repaired = e.ok();
    return e;
}
