// The object store's server file objects (folder files) and the post office's own whole
// files: read, written in one step, deleted, looked for, in a folder given by its file-layer
// volume reference (server/fid/fid.h) and directory id.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/klerr.h"
#include "runtime/klobject.h"

class CFolderFile;

using ServerFilePtr = std::unique_ptr<CFolderFile, KLObjectDeleter>;

// A new server file object (a folder file). 0, or 1002 when no memory (*out stays null).
KLErr NewServerFile(ServerFilePtr* out);
// Destroys the file object and clears the caller's pointer; nothing for none.
void DisposeServerFile(ServerFilePtr* file);

// ---- Whole files of the post office's folders ----

// Reads up to `size` bytes of file `name` (a C string) in folder [volRef:dirId] into
// buffer; *got receives the count. 0 (a file shorter than size too), 4105 when the file is
// missing, or the file layer's code.
KLErr ReadServerFile(int16_t volRef, int32_t dirId, const char* name, void* buffer, uint32_t size, uint32_t* got);
// Writes the bytes as the whole file `name` in folder [volRef:dirId]: written under a
// temporary name, synced, and put in place of the old file in one step, so that a failure
// or a crash leaves the old file or the new one. With mustExist, 4105 when there is no old
// file (nothing written). 0 or the code of the step that failed; the old file is kept on
// any failure.
KLErr WriteServerFile(int16_t volRef, int32_t dirId, const char* name, const void* bytes, uint32_t size,
                      bool mustExist);
// Deletes file `name` of folder [volRef:dirId]. 0, 4105 when it is missing, or the file
// layer's code.
KLErr DeleteServerFile(int16_t volRef, int32_t dirId, const char* name);
// Whether file `name` exists in folder [volRef:dirId].
bool ServerFileExists(int16_t volRef, int32_t dirId, const char* name);
