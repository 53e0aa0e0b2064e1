/*
 * Walks a folder tree depth first and hands each folder and entry to the caller's routines.
 * ScanFolderTree points a file object at the starting folder and calls ScanLevel, which calls
 * itself for each subfolder. One Scan record is shared by all levels and carries the routines, the
 * options and the current depth. Each level has its own state word and file object, so a parent's
 * listing can go on after a child is done.
 */
#include "server/store/trash/treescan.h"

#include <cstring>

#include "runtime/klconsole.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klstring.h"
#include "server/fid/folderfile.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"
#include "server/log/srvlog.h"

namespace {

struct Scan {
  ScanFolderProc folderProc;
  ScanEntryProc entryProc;
  uint32_t options;
  void* context;
  // Levels open at the moment. Each return of ScanLevel after the increment must take it back, or
  // later siblings would reach the limit too early.
  uint32_t depth = 0;
};

int32_t ScanLevel(Scan* scan, CFolderFile* f, const unsigned char* name) {
  // Tested before the increment: with 39 levels open, the 40th is refused, and the count needs no
  // undoing on this return.
  if (scan->depth >= kScanMaxDepth) {
    KLConsolePrintf("Audit: Max folder tree depth (%lu) exceeded", static_cast<uint32_t>(scan->depth + 1));
    char path[kKLPathMax + 1];
    if (f->GetFullPath(path, sizeof path).ok()) {
      KLConsolePrintf(".\n       Path is %s\n", LogSafeText(path).c_str());
    } else {
      KLConsolePrintf(" for [%s]\n", LogSafePStr(name).c_str());
    }
    return -1;
  }
  ++scan->depth;
  uint16_t vol = 0;
  uint32_t fid = 0;
  // A subfolder is reached by name, so its ids have to be asked for here before the routines can
  // be given them.
  const KLErr located = f->GetFID(&vol, &fid, nullptr);
  if (!located.ok()) {
    --scan->depth;
    return located;
  }
  const auto volRef = static_cast<int16_t>(vol);
  const auto dirId = static_cast<int32_t>(fid);
  uint32_t state = 0;
  int32_t result = 0;
  bool skip = false;
  if (scan->folderProc != nullptr) {
    skip = (scan->folderProc(scan->depth, 1, volRef, dirId, name, &state, scan->options, scan->context) & kScanSkip) != 0;
  }
  if (!skip) {
    ScanEntry current{};
    current.volRef = volRef;
    current.dirId = dirId;
    // Without an entry routine, folders are all the walk needs, so files are left out of the
    // listing.
    KLErr e = f->FindFirst(&current.entry, scan->entryProc != nullptr ? 0 : kKLListFoldersOnly);
    while (e.ok()) {
      if (scan->entryProc != nullptr) scan->entryProc(scan->depth, &current, &state, scan->options, scan->context);
      // The entry routine has already seen the folder as an entry of its parent; its own entering
      // call comes in the nested level.
      if ((current.entry.attributes & kKLAttrFolder) != 0) {
        unsigned char childName[kKLFileNameMax + 1];
        KLCToPStrN(childName, current.entry.name, kKLFileNameMax);
        ServerFilePtr child;
        // The child needs its own object, because `f` is in the middle of a listing that FindNext
        // continues afterwards.
        int32_t sub = NewServerFile(&child);
        if (sub == 0) {
          KLErr c = child->CopySpecFrom(f);
          // The copy names the listed folder itself, not an entry of it.
          if (c.ok()) c = child->SetName(nullptr, 0);
          if (c.ok()) c = child->EnterSubfolder(current.entry.name);
          sub = c.ok() ? ScanLevel(scan, child.get(), childName) : c.code();
        }
        // The child's failure is reported but not put into `result`, so it does not reach the
        // starting folder's code.
        if (sub != 0) {
          KLConsolePrintf("Audit: SubScan failed [%s] rc = %d\n", LogSafePStr(childName).c_str(), sub);
          char path[kKLPathMax + 1];
          if (f->GetFullPath(path, sizeof path).ok()) KLConsolePrintf("       Parent path is %s\n", LogSafeText(path).c_str());
        }
      }
      e = f->FindNext(&current.entry);
    }
    // The end of the listing is the normal way out; any other code becomes this level's result.
    if (e.code() != kKLErrEndOfFile) result = e;
    (void)f->FindClose();
  }
  // Reached for skipped folders and after a failed listing too, so a routine can rely on the pair
  // to release what it set up on entering.
  if (scan->folderProc != nullptr) {
    (void)scan->folderProc(scan->depth, 0, volRef, dirId, name, &state, scan->options, scan->context);
  }
  --scan->depth;
  return result;
}

}  // namespace

KLErr ScanFolderTree(int16_t volRef, int32_t dirId, ScanFolderProc folderProc, ScanEntryProc entryProc,
                       uint32_t options, void* context) {
  ServerFilePtr f;
  if (NewServerFile(&f) != 0) return kSrvErrNoMemory;
  KL_TRY(f->IByFID(static_cast<uint16_t>(volRef), static_cast<uint32_t>(dirId), nullptr));
  Scan scan{folderProc, entryProc, options, context};
  const unsigned char empty[1] = {0};
  return ScanLevel(&scan, f.get(), empty);
}
