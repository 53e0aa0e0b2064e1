// An object's path inside the post office, as users see it: the names of the items that
// lead to it from the volume's root, joined with "/". Log lines of damaged objects print it
// after the file-system path (server/store/format/objreport.h).
#pragma once

#include "runtime/klerr.h"
#include <cstddef>
#include <cstdint>

struct ObjectId;
class ItemRec;

// The item of `container` (a folder's "ENInfo") whose location is `spec`'s volume number,
// directory id and (unless the spec's name is "ENInfo") name. 0 with *found and *item set;
// 0 with *found false when there is none; 1007 for a damaged container; the file layer's
// code. The file is read directly, record by record, every count checked against its
// length.
KLErr FindItemByLocation(int16_t volume, int32_t containerDir, int16_t itemVolume, int32_t itemDir,
                           const unsigned char* itemName, ItemRec* item, bool* found);

// Options of GetObjPath.
inline constexpr uint32_t kObjPathFoldersOnly = 0x01;  // the object's folders, not its own item
inline constexpr uint32_t kObjPathSubject = 0x02;      // mail-like items by their subject
inline constexpr uint32_t kObjPathVolume = 0x04;       // "[volume name] " first

// The path of the object into out (maximum characters, zero-terminated in maximum + 1
// bytes): from the volume's root down, each folder named by its item in the parent
// folder; a folder that is no item of its parent is a user's ("_" the administrator's,
// digits a user's directory id) or a system folder ("U", "DUL.Dir", "C"), where the walk
// stops (a user's folder is shown with a leading "*"). Errors end the walk: the text holds
// what was built.
void GetObjPath(const ObjectId& id, char* out, size_t maximum, uint32_t options);

// Installs GetObjDiskPath and GetObjPath as the paths of the damaged-object reports.
void InstallObjPathReports();
