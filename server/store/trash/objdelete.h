// Deleting post-office objects. A document listed in several containers (one message in
// many mailboxes) is one file whose DocHeader counts the items that list it: deleting one
// of those items lowers the count, and only the last removes the file with its attachment
// files. Containers are removed by walking their folder tree with the folder audit in
// delete mode (server/store/trash/folderaudit.h), which deletes every item's object, every
// container file and every emptied folder.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>

#include "server/store/format/objectid.h"
#include "server/store/volumes/srvfile.h"

class CFolderFile;

// Routines of the administration layer that deletion calls. A hook that is not set answers
// 1017 (Not implemented), which is reported like any other failure of that step: nothing is
// reported done that was not.
struct ObjDeleteHooks {
  // Deletes entry `directoryId` of the organisation directory (a conference's entry). 0 or
  // an error.
  KLErr (*deleteDirectoryEntry)(uint32_t directoryId);
  // Removes the conference subscriptions recorded in a container's back links. 0 or an
  // error.
  KLErr (*removeSubscriptions)(const ObjectId& container);
};
void ObjDeleteSetHooks(const ObjDeleteHooks& hooks);
void ResetObjDeleteHooks();

// The store's trace level for deletion and audit lines (lines of level 5 trace each
// deletion, 4 each folder).
inline constexpr int32_t kStoreDebugLevelDefault = 2;
extern int32_t gStoreDebugLevel;

// Drops one reference to an object and deletes it with the last one.
//   container: the object is a container whose whole folder tree goes (DeleteFolderTree).
//   force: delete at once whatever the count says.
//   quiet: report nothing of damaged files and failed side steps.
// Text, File and Chat objects and containers are not counted. A counted document whose
// count cannot be lowered is deleted only when it is damaged (1006, 1007, 4107, 4118: it
// could never be opened again); any other failure (a busy file, a lock time-out, no
// memory) keeps it, is reported "Reference count not kept. File kept." and is returned.
// 0 (also for objects on the memory volume, which have no file); the open or close error
// of a kept document; the error of pointing at or deleting the object's own file (errors
// of attachments, resume and back links are reported and not returned).
KLErr DeleteObjRef(const ObjectId& id, bool container, uint16_t type, bool force, bool quiet);

// Deletes the attachment files named by a document's attachment records; a failed
// deletion is reported "Attachment not deleted" and the loop goes on. 0, or the error of
// opening or reading the document (attachments before it are deleted).
KLErr DeleteAttachments(CFolderFile* document);

// Deletes a conference's organisation directory entry when its header names one. Failures
// are reported "Deleting directory entry".
void DeleteContainerExtras(CFolderFile* container);

// Deletes the folder tree below and including folder `dirId` of post-office volume
// `volume`, every object in it dropping its reference. 4105 when either is 0; 4119 when
// the volume is not available; else the scan's result.
KLErr DeleteFolderTree(int16_t volume, int32_t dirId);

// Whether a result of opening or saving a document means the file itself is damaged.
bool IsDamagedFileError(int32_t code);

