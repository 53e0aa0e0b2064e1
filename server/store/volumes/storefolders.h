// The store's own folders and container files on a volume, made when they are missing.
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

// The folder `name` inside [volRef:dirId], made when missing (its parent folder synced
// after); *child receives its directory id, *made (when given) whether it was made. 0, or
// the code of the lookup or the creation (4106 when it appeared meanwhile).
KLErr EnsureStoreFolder(int16_t volRef, int32_t dirId, const char* name, int32_t* child, bool* made);
// A new, empty container file "ENInfo" of `type` in [volRef:dirId] unless one is there
// (written whole and synced), its item records `itemExtra` bytes beyond the fixed part. 0 or
// the file layer's code.
KLErr EnsureContainerFile(int16_t volRef, int32_t dirId, uint16_t type, uint32_t itemExtra = 0);

// The standard folders of a volume (file-layer reference) in its root: "U" with the
// container "DUL.Dir", and the container "C". What is there is kept. 0 or the code.
KLErr SetUpVolumeFolders(int16_t volRef);
