/*
 * Provides a handful of kernel32 calls on top of POSIX: the last error, debug output, the tick
 * count, sleeping and MulDiv, along with the translation of errno values into Windows error codes.
 * Debug texts go into a bounded ring and, while echo is on, to standard error; the functions in
 * vell::platform read, clear and configure that ring under the same mutex. The last error is kept
 * per thread and needs no lock.
 */
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/errno_map.h"
#include "platform/win32/kernel.h"

namespace {
thread_local DWORD tLastError = 0;

// Guards gDebugRing and gDebugEcho.
std::mutex gDebugMutex;
std::deque<std::string> gDebugRing;
bool gDebugEcho = true;
constexpr size_t kDebugRingSize = 1000;
}  // namespace

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD error) { tLastError = error; }

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  std::lock_guard lock(gDebugMutex);
  gDebugRing.emplace_back(text);
  // The oldest text goes first, so the ring holds the latest 1000 calls, however long each text
  // is.
  if (gDebugRing.size() > kDebugRingSize) gDebugRing.pop_front();
  if (gDebugEcho) {
    size_t n = std::strlen(text);
    // write may accept only part of the text, so the loop continues from where it stopped and
    // gives up on an error. The lock is still held, which keeps texts from different threads from
    // mixing.
    while (n > 0) {
      ssize_t w = ::write(STDERR_FILENO, text, n);
      if (w <= 0) break;
      text += w;
      n -= static_cast<size_t>(w);
    }
  }
}

// The cast keeps the low 32 bits, so the count wraps to 0 after about 49.7 days; callers should
// compare differences, not absolute values.
DWORD GetTickCount() { return static_cast<DWORD>(vell::platform::Clock().MonotonicMillis()); }

void Sleep(DWORD millis) { vell::platform::Clock().SleepMillis(millis); }

// The product is formed in 64 bits, so a * b cannot overflow. Division by zero and a quotient
// outside int both give -1, which can also be a genuine result.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  long long p = static_cast<long long>(a) * b;
  long long half = (c < 0 ? -static_cast<long long>(c) : c) / 2;
  // Round half away from zero, as the system does.
  bool negative = (p < 0) != (c < 0);
  // Rounding works on magnitudes and the sign is put back afterwards: for 7 * 1 / 2, half is 1 and
  // (7 + 1) / 2 is 4; for -7 the same steps give -4.
  long long mag = (p < 0 ? -p : p) + half;
  long long q = mag / (c < 0 ? -static_cast<long long>(c) : c);
  if (negative) q = -q;
  if (q > INT_MAX || q < INT_MIN) return -1;
  return static_cast<int>(q);
}

namespace vell::platform {

std::vector<std::string> DebugOutput() {
  std::lock_guard lock(gDebugMutex);
  return {gDebugRing.begin(), gDebugRing.end()};
}

// Joins the texts with nothing between them; line breaks appear only where callers wrote them.
std::string DebugOutputText() {
  std::lock_guard lock(gDebugMutex);
  std::string all;
  for (const auto& s : gDebugRing) all += s;
  return all;
}

void ClearDebugOutput() {
  std::lock_guard lock(gDebugMutex);
  gDebugRing.clear();
}

void SetDebugOutputEcho(bool echo) {
  std::lock_guard lock(gDebugMutex);
  gDebugEcho = echo;
}

DWORD WinErrorFromErrno(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EIO: return ERROR_GEN_FAILURE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
    case ETXTBSY: return ERROR_BUSY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ESPIPE: return ERROR_SEEK_ON_DEVICE;
    case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case ELOOP: return ERROR_BAD_PATHNAME;
    case ENXIO:
    case ENODEV: return ERROR_DEV_NOT_EXIST;
    case EFAULT: return ERROR_NOACCESS;
    // EAGAIN has the same value on Linux, so a separate case for it would not compile.
    case EWOULDBLOCK: return ERROR_LOCK_VIOLATION;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    default: return ERROR_INTERNAL_ERROR;
  }
}

// Takes the number as an argument, so a caller can save errno before cleanup calls change it.
void SetLastErrorFromErrno(int error_number) { ::SetLastError(WinErrorFromErrno(error_number)); }

}  // namespace vell::platform
