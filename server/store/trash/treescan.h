// A depth-first walk of the folders below a starting folder of a volume, for the audit, the
// trash collection, the deletion of containers and the administration. The depth is
// limited (39 levels) so that a looping or damaged tree cannot exhaust the stack.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>

#include "runtime/klfile/klfile.h"

inline constexpr uint32_t kScanMaxDepth = 39;

// The location of the folder being listed, followed by its current entry.
struct ScanEntry {
  int16_t volRef;
  int32_t dirId;
  KLDirEntry entry;  // name NUL-terminated
};

// Called entering (entering 1) and leaving (0) each folder: its depth (1 for the starting
// folder), location and name (length-prefixed; empty for the starting folder). *state is
// the folder's own word, kept between the two calls. On entering, bit 0x01 of the result
// skips the folder's entries (the leaving call still comes).
typedef int32_t (*ScanFolderProc)(uint32_t depth, int32_t entering, int16_t volRef, int32_t dirId,
                                  const unsigned char* name, uint32_t* state, uint32_t options, void* context);
// Called for every entry of a folder.
typedef void (*ScanEntryProc)(uint32_t depth, const ScanEntry* entry, uint32_t* state, uint32_t options,
                              void* context);

inline constexpr int32_t kScanSkip = 0x01;

// Walks the tree below folder [volRef:dirId]. `options` and `context` reach both routines
// unchanged. 0; 1002 when no file object can be made; -1 when the starting folder lies
// beyond the depth limit; or the file layer's code of the starting folder. A folder below
// the limit, or a sub-scan that fails, is reported on the console and passed over: the
// walk goes on with its siblings.
KLErr ScanFolderTree(int16_t volRef, int32_t dirId, ScanFolderProc folderProc, ScanEntryProc entryProc,
                       uint32_t options, void* context = nullptr);
