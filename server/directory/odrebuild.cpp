/*
 * Builds a new directory beside the existing one, swaps it in by renaming folders, and repairs a
 * swap that was interrupted. Records are read from the old client-id index, tidied, checked and
 * entered afresh through ODIndexCR; the user-id index stands in where pages are damaged. The
 * directory functions work on one current context, so the copying switches between a saved old and
 * a saved new one. On disk the state shows in three folder names: TmpODir while building, OrgDir
 * in use, OldODir for the one replaced. Their order of deletion and renaming matters, because
 * ODRecoverFolders judges by which folders it finds.
 */
#include "server/directory/odrebuild.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klvolume.h"
#include "runtime/kltaskhooks.h"
#include "server/directory/odcollate.h"
#include "server/directory/odfind.h"
#include "server/directory/odfolders.h"
#include "server/directory/odindex.h"
#include "server/directory/odmaint.h"
#include "server/log/srvlog.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"

namespace {

bool FolderExists(const std::string& path) { return ODFolderExists(path); }

// The store's answer: the folder's path through the volume table and file ids, then whether
// that folder is there.
KLErr StoreHomeCheck(int16_t volume, uint32_t dirId) {
    char path[512];
    // A length byte of 0, an empty name, so that the path is that of the folder itself.
    const unsigned char none[1] = {0};
    ObjPathText(volume, static_cast<int32_t>(dirId), none, path, sizeof path - 1);
    return path[0] != 0 && FolderExists(path) ? 0 : kSrvErrNotFound;
}

// Returns the check by reference so that ODSetHomeFolderCheck can replace it. As a local static it
// is set to the default on first use, whatever order the program's globals are built in.
ODHomeFolderCheck& HomeCheck() {
    static ODHomeFolderCheck check = StoreHomeCheck;
    return check;
}

// Call it straight after the failing system call, before another one can change the thread's last
// error.
KLErr LastError() { return static_cast<int32_t>(KLMapFileError(GetLastError())); }

// `at` is the offset of a field's length byte. Only the length is lowered; the bytes beyond it
// stay in the record.
void CutField(CR* r, size_t at, size_t keep) {
    if (r->bytes()[at] > keep) r->bytes()[at] = static_cast<uint8_t>(keep);
}

// Control characters in the names become blanks, names are trimmed, initials cleaned and a
// person's user id cut to 15.
void TidyNames(CR* r) {
    for (size_t at : {static_cast<size_t>(CR::kLastName), static_cast<size_t>(CR::kFirstName),
                      static_cast<size_t>(CR::kInitials)}) {
        uint8_t* s = r->bytes() + at;
        for (int i = 1; i <= s[0]; ++i) {
            if (s[i] < 0x20) s[i] = ' ';
        }
        // b and e close in on the text: for two blanks, "Ann" and one blank they end at 3 and 5,
        // so 3 bytes move to the front. A name of blanks only leaves b past e and gets length 0.
        int b = 1;
        while (b <= s[0] && s[b] == ' ') ++b;
        int e = s[0];
        while (e >= b && s[e] == ' ') --e;
        const int n = e >= b ? e - b + 1 : 0;
        // The two ranges can overlap, hence memmove.
        std::memmove(s + 1, s + b, static_cast<size_t>(n));
        s[0] = static_cast<uint8_t>(n);
    }
    uint8_t init[CR::kInitialsField];
    std::memcpy(init, r->initials(), sizeof init);
    ODCleanInitials(init);
    r->setInitials(init);
    // The limit is the one ODBadUserId applies, so an overlong id is shortened here rather than
    // replaced. Whether the shortened id is still unique is tested later, in CopyRecords.
    if ((r->nameType() == kNTPerson || r->nameType() == kNTTelecom)) CutField(r, CR::kUserId, 15);
}

// Cuts fields out of range; true when anything was.
bool Repair(CR* r) {
    const uint8_t* b = r->bytes();
    const bool bad = b[CR::kLastName] > 23 || b[CR::kFirstName] > 23 || b[CR::kInitials] > 3 ||
                     b[CR::kUserId] > 23 || b[CR::kExtra] > kCRExtraTextMax || r->varLen() < 0 || r->varLen() > 100 ||
                     r->U16(CR::kSpare) != 0;
    if (!bad) return false;
    // A variable part with an impossible length is dropped whole, as its length says nothing about
    // where the data ends; the text fields below are merely shortened.
    if (r->varLen() < 0 || r->varLen() > 100) r->setVarLen(0);
    r->SetU16(CR::kSpare, 0);
    CutField(r, CR::kLastName, 23);
    CutField(r, CR::kFirstName, 23);
    CutField(r, CR::kInitials, 3);
    CutField(r, CR::kExtra, kCRExtraTextMax);
    return true;
}

void LogRecord(int32_t code, const CR& r, int32_t error) {
    LogErrorPrintf(0, code, 0, "OD rebuild: %lu %#s %#s %#s %#s (%d)", static_cast<uint32_t>(r.cid()),
                   r.userId(), r.firstName(), r.initials(), r.lastName(), static_cast<int>(error));
}

// Whether a user id is free in the current (new) directory.
bool UserIdFree(const uint8_t* uid) {
    int32_t count = 0;
    CR found;
    // A search that fails counts as "not free", so an id is handed out only when the new directory
    // has clearly answered that it is unused.
    return ODFindByUserID(uid, &count, &found) == 0 && count == 0;
}

// The two directories of a rebuild. The directory functions take no handle and use whichever
// context was restored last, so the right one must be chosen before a read or a search.
struct Contexts {
    ODSavedContext old, fresh;
    bool freshOpen = false;
    void UseOld() { ODRestoreContext(old); }
    void UseNew() { ODRestoreContext(fresh); }
};

// Enters every record of OLD's index of `kind` into NEW; with onlyMissing, only records whose
// client id NEW has not yet. *damaged is set when a damaged entry was passed over. 0 or the
// error that ended the walk.
KLErr CopyRecords(Contexts* c, int32_t kind, bool onlyMissing, bool* damaged) {
    c->UseOld();
    ODScan scan;
    ODStartScan(&scan, kind);
    for (;;) {
        // Needed on each pass, because the previous one usually left the new directory current.
        c->UseOld();
        std::vector<uint8_t> entry;
        const int32_t r = ODReadNextEntry(&scan, &entry);
        // The regular end of the walk, not a failure.
        if (r == kSrvErrOutsideFile) return 0;
        if (r == kSrvErrDirectoryInconsistent) {  // logged; the walk goes on with the next page
            *damaged = true;
            continue;
        }
        if (r != 0) return r;
        // A large directory takes long to copy; this lets other tasks run between records.
        KLTaskYield();
        CR rec;
        bool cut = false;
        if (ODUnpackEntry(entry.data(), entry.size(), &rec, &cut) != 0) {
            *damaged = true;
            continue;
        }
        // Removes the same bits ODFindByHome removes, so that marks of the entry read do not
        // travel with the record into its new entries.
        rec.setFlags(static_cast<uint16_t>(rec.flags() & ~(kODFlagKindMask | 0xF000 | kODFlagHasExtra)));
        c->UseNew();
        if (onlyMissing) {
            int32_t count = 0;
            CR there;
            // A look-up that fails also skips the record, since entering it could make a second
            // copy of one already there.
            if (ODFindByCID(rec.cid(), &count, &there) != 0 || count > 0) continue;
        }
        TidyNames(&rec);
        // Repair stands first so that it runs even when `cut` is set; the other way round, the
        // short-circuit would skip the repair of a record that was already cut.
        if (Repair(&rec) || cut) LogRecord(kODRebuildRepaired, rec, 0);
        int32_t code = ODBadUserId(rec) ? kODRebuildBadUserId : 0;
        // A record without a user id passes as it is. Records entered earlier in this rebuild
        // count, so of two records with the same id the first one read keeps it.
        if (code == 0 && rec.userId()[0] != 0 && !UserIdFree(rec.userId())) code = kODRebuildDuplicateUserId;
        if (code != 0) {
            LogRecord(code, rec, 0);
            bool placed = false;
            // Tries up to 27 names: for client id 4711 first User_4711, then User_4711A to
            // User_4711Z. The longest form has 16 characters, well within both buffers.
            for (int s = 0; s <= 26 && !placed; ++s) {
                char text[32];
                if (s == 0) {
                    std::snprintf(text, sizeof text, "User_%lu", static_cast<unsigned long>(rec.cid()));
                } else {
                    std::snprintf(text, sizeof text, "User_%lu%c", static_cast<unsigned long>(rec.cid()), 'A' + s - 1);
                }
                uint8_t uid[32];
                uid[0] = static_cast<uint8_t>(std::strlen(text));
                std::memcpy(uid + 1, text, uid[0]);
                if (UserIdFree(uid)) {
                    rec.setUserId(uid);
                    placed = true;
                }
            }
            // With no free name the record is left out of the new directory; its line in the log
            // is what remains of it.
            if (!placed) continue;
        }
        // Records with no volume or no folder id have no home folder to look for. One whose folder
        // is gone is logged and left out.
        if (rec.volume() != 0 && rec.dirId() != 0) {
            if (int32_t e = HomeCheck()(rec.volume(), rec.dirId())) {
                LogRecord(kODRebuildNoHome, rec, e);
                continue;
            }
        }
        const int32_t e = ODIndexCR(&rec, rec.cid());
        // A refusal concerns this record alone, so the walk goes on; another error ends it, and
        // ODRebuild then discards the new directory.
        if (e == kSrvErrBadPersonName) {
            LogRecord(kODRebuildRefused, rec, e);
            continue;
        }
        if (e != 0) return e;
    }
}

}  // namespace

// An empty function brings back the store's own check.
void ODSetHomeFolderCheck(ODHomeFolderCheck check) { HomeCheck() = check ? std::move(check) : StoreHomeCheck; }

namespace {

// Deletes the folder and everything in it from the disk; the first failure.
KLErr DeleteTree(const std::string& path) {
    // Keeps the first failure while deletion goes on, so as much as possible is removed and the
    // code returned points to the cause rather than to a later consequence.
    int32_t first = 0;
    // The names are gathered and the search closed before anything is deleted: an open search
    // handle would keep Windows from removing the folder.
    std::vector<std::string> files, folders;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = data.cFileName;
            // Following these two would lead back into the folder itself or up into its parent.
            if (name == "." || name == "..") continue;
            ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? folders : files).push_back(path + "\\" + name);
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    for (const std::string& f : files) {
        if (!DeleteFileA(f.c_str()) && first == 0) first = LastError();
    }
    for (const std::string& f : folders) {
        const int32_t e = DeleteTree(f);
        if (e != 0 && first == 0) first = e;
    }
    KLTaskYield();
    // Works only on an empty folder, so it fails too when something above could not be deleted;
    // the earlier code is then kept.
    if (!RemoveDirectoryA(path.c_str()) && first == 0) first = LastError();
    return first;
}

// Renames the directory folder `from` of the post office to `to`, its folder ids following.
KLErr RenameDirectoryFolder(const std::string& po, const char* from, const char* to) {
    return ODRenameFolder(po + "\\" + from, to);
}

}  // namespace

// A folder that does not exist counts as deleted, so callers can clear away leftovers without
// looking first.
KLErr ODDeleteFolderTree(const std::string& path) {
    if (!FolderExists(path)) return 0;
    // The ids of the folder and of those below it go with it, so that none names a folder
    // that is gone (a later folder of the same name gets ids of its own).
    const uint32_t record = ODFolderRecord(path);
    const int32_t e = DeleteTree(path).code();
    // After a partial failure the folder may still be there, so it keeps its ids.
    if (e == 0) ODForgetFolder(record);
    return e;
}

// An id is bad when it is over the limit for its name type or contains a control character. An
// empty id is not bad.
bool ODBadUserId(const CR& r) {
    const uint8_t* u = r.userId();
    const int limit = r.nameType() == kNTPerson || r.nameType() == kNTTelecom ? 15 : 23;
    if (u[0] > limit) return true;
    for (int i = 1; i <= u[0]; ++i) {
        if (u[i] < 0x20) return true;
    }
    return false;
}

// Until the new directory is complete, OrgDir is only read. A failure up to that point removes
// TmpODir and leaves the old directory in use.
KLErr ODRebuild(const std::string& po, bool balance, uint16_t codePage) {
    const std::string org = po + "\\OrgDir", tmp = po + "\\TmpODir", old = po + "\\OldODir";
    ODCloseDirectory();
    KLTaskYield();
    // A TmpODir left by an earlier attempt must go first, as the new directory is created under
    // that name.
    if (ODDeleteFolderTree(tmp) != 0) {
        LogErrorPrintf(0, kODRebuildDeleteFailed, 0, "%s", "TmpODir");
        return kODRebuildDeleteFailed;
    }
    Contexts c;
    int32_t e = 0;
    if (!FolderExists(org)) {
        LogErrorPrintf(0, kODRebuildNoDirectory, 0, "OD rebuild: no OrgDir (%d)", static_cast<int>(kKLErrFileNotFound));
        e = kKLErrFileNotFound;
    }
    if (e == 0) {
        e = ODOpenDirectory(org);
        // An old directory that opens with errors is still worth copying if one of its two id
        // indexes was loaded, since entries in either carry the whole record.
        if (e != 0 && (ODCidIndexLoaded() || ODUserIdIndexLoaded())) {
            balance = false;  // what survives is read through the id indexes alone
            e = 0;
        }
        ODSaveContext(&c.old);
    }
    if (e == 0) e = ODCreateDirectory(po, "TmpODir", codePage, balance, &c.old);
    if (e == 0) {
        ODCloseDirectory();
        e = ODOpenDirectory(tmp);
        c.freshOpen = e == 0;
        ODSaveContext(&c.fresh);
    }
    // No client-id pages at all counts as damage, so the first walk is skipped and the user-id
    // index supplies the records.
    bool damaged = c.old.pages[kODCids - 1].empty();
    if (e == 0 && !damaged) e = CopyRecords(&c, kODCid, false, &damaged);
    // Records of damaged client-id pages (or of a client-id index that could not be loaded) are
    // taken from the user-id index, whose entries carry the whole record too.
    if (e == 0 && damaged && !c.old.pages[kODUserIds - 1].empty()) {
        LogMessage("OD rebuild: records of damaged pages taken from the user-id index");
        bool again = false;
        // Only missing records are taken, because the first walk may have entered a good part of
        // them. Damage met in this second walk goes into `again` and changes nothing further.
        e = CopyRecords(&c, kODUserId, true, &again);
    }
    // Done before either outcome, since folders are renamed or deleted next.
    ODCloseDirectory();
    if (e == 0) {
        // OldODir is removed first to free its name for the present OrgDir. After the first rename
        // there is briefly no OrgDir, and a stop there leaves the complete TmpODir for
        // ODRecoverFolders.
        if (int32_t d = ODDeleteFolderTree(old)) {
            LogErrorPrintf(0, kODRebuildDeleteFailed, 0, "%s", "OldODir");
            return d;
        }
        if (const int32_t m = RenameDirectoryFolder(po, "OrgDir", "OldODir").code()) {
            LogErrorPrintf(0, kODRebuildRenameOld, 0, "OD rebuild: OrgDir not renamed (%d)", static_cast<int>(m));
            return m;
        }
        if (const int32_t m = RenameDirectoryFolder(po, "TmpODir", "OrgDir").code()) {
            LogErrorPrintf(0, kODRebuildRenameNew, 0, "OD rebuild: TmpODir not renamed (%d)", static_cast<int>(m));
            return m;
        }
        const KLErr s = KLSyncFolder(po.c_str());
        if (!s.ok()) LogError("OD rebuild: post office folder not synced", s.code());
        // The new directory is already in place here; an error says only that the renames may not
        // yet be on the disk.
        return s.code();
    }
    (void)ODDeleteFolderTree(tmp);
    LogError("OD rebuild failed", e);
    LogErrorPrintf(0, kODRebuildFailed, 0, "OD rebuild failed (%d)", static_cast<int>(e));
    return e;
}

// Decides by the folders present. OrgDir wins if it exists, next a TmpODir that is whole, then
// OldODir; when nothing usable is found it returns 0 and changes nothing.
KLErr ODRecoverFolders(const std::string& po) {
    const std::string org = po + "\\OrgDir", tmp = po + "\\TmpODir", old = po + "\\OldODir";
    // A stop just after "TmpODir" became "OrgDir" on the disk, before the folder ids were saved.
    bool repaired = false;
    if (const KLErr r = ODFolderIdsFollowRename(po, "TmpODir", "OrgDir", &repaired); !r.ok())
        LogError("OD: the folder ids that still name TmpODir could not be put right", r.code());
    else if (repaired)
        LogMessage("OD: the folder ids still named TmpODir, left by a stop while the directory was put in place; "
                   "put right");
    int32_t e = 0;
    if (FolderExists(org)) {
        if (FolderExists(tmp)) {
            // The swap moves OrgDir away before TmpODir takes its name, so the two side by side
            // mean that the swap had not begun.
            e = ODDeleteFolderTree(tmp);
            LogErrorPrintf(0, e, 0, "OD: an unfinished new directory (TmpODir) was removed");
        }
        return e;
    }
    const char* from = nullptr;
    // TmpODir is preferred to OldODir because it is the newer one, but only if it is whole: a stop
    // can also have left it half built.
    if (FolderExists(tmp) && ODDirectoryWhole(tmp)) {
        from = "TmpODir";
    } else if (FolderExists(old)) {
        from = "OldODir";
    }
    if (from == nullptr) return 0;
    e = RenameDirectoryFolder(po, from, "OrgDir").code();
    if (e == 0) e = KLSyncFolder(po.c_str()).code();
    LogErrorPrintf(0, e, 0, "OD: the directory had been left without OrgDir; %s became OrgDir", from);
    // TmpODir is still there only when OldODir was chosen, and is then of no further use.
    if (e == 0 && FolderExists(tmp)) (void)ODDeleteFolderTree(tmp);
    return e;
}

// Refuses to replace an OrgDir that has entries. The new directory is built as TmpODir and renamed
// at the end, so a failed creation leaves OrgDir as it was.
KLErr ODCreateFirstDirectory(const std::string& po, uint16_t codePage) {
    const std::string org = po + "\\OrgDir", tmp = po + "\\TmpODir";
    if (FolderExists(org) && !ODDirectoryEmpty(org)) return kSrvErrNameInUse;
    if (int32_t e = ODDeleteFolderTree(tmp)) return e;
    // Creating a directory works on the current context, so the caller's is saved and then
    // restored before the result is looked at, on failure as well.
    ODSavedContext mine;
    ODSaveContext(&mine);
    int32_t e = ODCreateDirectory(po, "TmpODir", codePage);
    ODRestoreContext(mine);
    if (e != 0) {
        (void)ODDeleteFolderTree(tmp);
        return e;
    }
    // The empty "OrgDir" the store's set-up made (or a creation left) gives way; a stop
    // between the two steps leaves the whole "TmpODir" for ODRecoverFolders.
    if (FolderExists(org)) e = ODDeleteFolderTree(org);
    if (e == 0) e = RenameDirectoryFolder(po, "TmpODir", "OrgDir").code();
    if (e == 0) e = KLSyncFolder(po.c_str()).code();
    return e;
}

// No index is keyed by home folder, so this walks the last-name index from its start, at a cost
// that grows with the directory. A name of several words has several entries; the first match ends
// the walk. *out is written only on success.
KLErr ODFindByHome(int16_t volume, uint32_t dirId, CR* out) {
    ODScan scan;
    ODStartScan(&scan, kODLastName);
    for (;;) {
        std::vector<uint8_t> entry;
        const int32_t r = ODReadNextEntry(&scan, &entry);
        if (r == kSrvErrOutsideFile) return kSrvErrNoSuchUser;
        // Damaged pages and entries that cannot be unpacked are passed over, so one bad spot does
        // not hide the records after it.
        if (r == kSrvErrDirectoryInconsistent) continue;
        if (r != 0) return r;
        CR rec;
        if (ODUnpackEntry(entry.data(), entry.size(), &rec) != 0) continue;
        if (rec.volume() == volume && rec.dirId() == dirId) {
            rec.setFlags(static_cast<uint16_t>(rec.flags() & ~(kODFlagKindMask | 0xF000 | kODFlagHasExtra)));
            *out = rec;
            return 0;
        }
    }
}

// Tries a balanced rebuild first and, if that fails for whatever reason, one without balancing.
// The caller then sees the code of the second attempt, while the first is found in the log.
KLErr ODRebuildDirectory(const std::string& po, uint16_t codePage) {
    const int32_t e = ODRebuild(po, true, codePage);
    return e == 0 ? KLErr(kNoErr) : ODRebuild(po, false, codePage);
}
