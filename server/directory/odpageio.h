// Whole page files of the directory read and written as one I/O request each, so that in
// deskserver the I/O layer's worker does the reading, writing and syncing while the task
// that asked waits and the other tasks run. A page of a large index is megabytes: read or
// written on the task itself, one deletion held every other task for tens of milliseconds.
//
// The request's routine uses the system's file calls only (never the runtime's file objects,
// whose own requests cannot be made from a worker).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/klerr.h"

// Reads the file at `path` whole into *out (cleared on failure). 0 or the mapped file error.
KLErr ODReadWholeFile(const std::string& path, std::vector<uint8_t>* out);

// Replaces the file `name` in `folder` with `size` bytes durably: written whole under
// `tempName`, synced, put in place of the old one in one step, and the folder synced. On
// failure the temporary file is removed and the old file is untouched. 0 or the code of the
// step that failed (4130 for a full disk).
KLErr ODReplaceFileDurably(const std::string& folder, const std::string& name, const std::string& tempName,
                           const uint8_t* bytes, uint32_t size);
