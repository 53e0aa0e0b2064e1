// Named shared memory over shm_open and mmap.
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errno_map.h"

namespace vell::platform {
namespace {

// Creates, opens, guards and removes mapped memory blocks that processes find by name. SystemName
// turns a name into a per-user one, such as "/vell-1000-clip" for user 1000 and "clip"; create and
// open check their descriptor, then MapBlock fills the SharedBlock that SharedMemoryClose later
// empties.
std::string SystemName(const char* name) { return "/vell-" + std::to_string(geteuid()) + "-" + name; }

// Takes over fd: on failure it is closed here, on success the block holds it. Callers must not
// close it again.
bool MapBlock(int fd, size_t size, const std::string& name, SharedBlock* block, DWORD* error) {
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    *error = WinErrorFromErrno(errno);
    ::close(fd);
    return false;
  }
  block->view = static_cast<uint8_t*>(view);
  block->size = size;
  block->fd = fd;
  block->name = name;
  return true;
}

}  // namespace

bool SharedMemoryCreate(const char* name, size_t size, SharedBlock* block, DWORD* error) {
  DWORD local = 0;
  if (!error) error = &local;
  const std::string system = SystemName(name);
  const int fd = shm_open(system.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errno == EEXIST ? 183 : WinErrorFromErrno(errno);
    return false;
  }
  // The umask may have taken bits away; never added any. Make the mode exact.
  (void)fchmod(fd, 0600);
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    *error = WinErrorFromErrno(errno);
    ::close(fd);
    shm_unlink(system.c_str());
    return false;
  }
  if (!MapBlock(fd, size, system, block, error)) {
    shm_unlink(system.c_str());
    return false;
  }
  return true;
}

bool SharedMemoryOpen(const char* name, size_t size, SharedBlock* block, DWORD* error) {
  DWORD local = 0;
  if (!error) error = &local;
  const std::string system = SystemName(name);
  const int fd = shm_open(system.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno == ENOENT ? 2 : WinErrorFromErrno(errno);
    return false;
  }
  struct stat st {};
  // Asked of the open descriptor, so the answer is about the very object mapped below. Mode 0640 &
  // 077 leaves 040 and is refused.
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    *error = 5;
    return false;
  }
  // A mapping longer than the object would fault when touched past its last page.
  if (static_cast<size_t>(st.st_size) != size) {
    ::close(fd);
    *error = 13;
    return false;
  }
  return MapBlock(fd, size, system, block, error);
}

void SharedMemoryClose(SharedBlock* block, bool remove) {
  if (!block) return;
  // Each part is tested by itself and the record is cleared at the end, so a second close does
  // nothing.
  if (block->view) munmap(block->view, block->size);
  if (block->fd >= 0) ::close(block->fd);
  if (remove && !block->name.empty()) shm_unlink(block->name.c_str());
  *block = SharedBlock{};
}

// Changes this process's mapping only; view must be page-aligned, as mmap returns it.
bool SharedMemoryProtectView(uint8_t* view, size_t size, bool accessible) {
  return mprotect(view, size, accessible ? PROT_READ | PROT_WRITE : PROT_NONE) == 0;
}

bool SharedMemoryProtect(const SharedBlock& block, bool accessible) {
  return SharedMemoryProtectView(block.view, block.size, accessible);
}

}  // namespace vell::platform
