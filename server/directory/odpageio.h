// Whole page files of the directory read and written as one I/O request each, so that in
// deskserver the I/O layer's worker does the reading, writing and syncing while the task
// that asked waits and the other tasks run. A page of a large index is megabytes: read or
// written on the task itself, one deletion held every other task for tens of milliseconds.
//
// The kept copies of pages (runtime/klfile/klknownfiles.h) are looked up, copied and kept
// inside the same requests, except small ones, which cost less to copy than to hand over.
// The request's routine uses the system's file calls only (never the runtime's file objects,
// whose own requests cannot be made from a worker).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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

// The same with the `cutLength` bytes at `cutAt` of *bytes left out of the file: once it is in
// place they leave *bytes as well; on failure *bytes is as it was. 4125 for a cut past the end.
KLErr ODReplaceFileWithout(const std::string& folder, const std::string& name, const std::string& tempName,
                           std::vector<uint8_t>* bytes, size_t cutAt, size_t cutLength);
