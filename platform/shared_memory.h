// Named shared memory between processes of one user (POSIX shm_open).
//
// A block is created with mode 0600 and O_EXCL, so an existing name is never taken over,
// and it is opened only when it belongs to the calling user, carries no group or other
// permissions and has the size expected: another user's process can neither read the
// block nor hand one of its own in its place. Names are kept apart per user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/types.h"

namespace vell::platform {

struct SharedBlock {
  uint8_t* view = nullptr;
  size_t size = 0;
  int fd = -1;
  std::string name;  // the system name, for removal
};

// Creates the block `name` of `size` bytes, zero-filled and mapped read-write. False with
// *error: ERROR_ALREADY_EXISTS (183) when the name is taken, else the errno's Windows number.
bool SharedMemoryCreate(const char* name, size_t size, SharedBlock* block, DWORD* error);
// Opens and maps an existing block. False with *error: ERROR_FILE_NOT_FOUND (2) when there
// is none, ERROR_ACCESS_DENIED (5) when it belongs to another user or is open to others,
// ERROR_INVALID_DATA (13) when its size is not `size`.
bool SharedMemoryOpen(const char* name, size_t size, SharedBlock* block, DWORD* error);
// Unmaps and closes; the name is removed too when `remove`. Clears the record.
void SharedMemoryClose(SharedBlock* block, bool remove);
// Makes the mapping readable and writable (true) or inaccessible (false).
bool SharedMemoryProtect(const SharedBlock& block, bool accessible);
bool SharedMemoryProtectView(uint8_t* view, size_t size, bool accessible);

}  // namespace vell::platform
