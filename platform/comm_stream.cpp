// Communications handles over host stream descriptors (see comm_stream.h).
#include "platform/comm_stream.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/errno_map.h"
#include "platform/files.h"
#include "platform/win32/comm.h"
#include "platform/win32/errors.h"
#include "platform/win32/kernel.h"

namespace vell::platform {
namespace {

// One transfer in progress. A write advances buffer, left and done as bytes go out, while a read
// sets done once and leaves the other fields alone. The buffer belongs to the caller and must stay
// valid while the transfer is pending, because later calls move bytes through this pointer.
struct Pending {
  OVERLAPPED* overlapped = nullptr;  // null: none
  char* buffer = nullptr;
  DWORD left = 0;
  DWORD done = 0;
};

struct Channel {
  int fd = -1;
  Pending read;
  Pending write;
};

// The mutex guards the map and the channels in it. Calls on a handle hold it across recv and send,
// which MSG_DONTWAIT keeps from blocking.
struct Table {
  std::mutex mutex;
  std::map<HANDLE, std::unique_ptr<Channel>> channels;
};

Table& Channels() {
  static Table* table = new Table;  // lives to the end of the process
  return *table;
}

// The caller must hold the table's mutex and keep it while using the result, since CloseChannel
// can destroy the channel as soon as it is free.
Channel* Find(HANDLE h) {
  auto it = Channels().channels.find(h);
  return it == Channels().channels.end() ? nullptr : it->second.get();
}

// Returns false, with error untouched, for a handle that is not in the table. The descriptor is
// closed after the lock is released.
bool CloseChannel(HANDLE h, DWORD* error) {
  std::unique_ptr<Channel> channel;
  {
    std::lock_guard lock(Channels().mutex);
    auto it = Channels().channels.find(h);
    if (it == Channels().channels.end()) return false;
    // Taken out before the erase, which would otherwise destroy the channel and lose its
    // descriptor.
    channel = std::move(it->second);
    Channels().channels.erase(it);
  }
  *error = ::close(channel->fd) == 0 ? 0 : ERROR_INVALID_HANDLE;
  return true;
}

DWORD ErrorOf(int e) {
  if (e == EPIPE || e == ECONNRESET) return ERROR_BROKEN_PIPE;
  return WinErrorFromErrno(e);
}

// Leaves the outcome in the caller's record, where CommOverlappedResult finds it once the slot has
// been cleared. A null record means a plain synchronous call.
void Finish(OVERLAPPED* o, DWORD error, DWORD count) {
  if (!o) return;
  o->Internal = error;
  o->InternalHigh = count;
}

// Reads what is there into the pending read: 0 done, ERROR_IO_INCOMPLETE none yet, or the
// failure.
DWORD TryRead(Channel& c) {
  const ssize_t n = ::recv(c.fd, c.read.buffer, c.read.left, MSG_DONTWAIT);
  if (n > 0) {
    c.read.done = static_cast<DWORD>(n);
    return 0;
  }
  // Zero bytes means the far end closed the stream; CommRead keeps zero-length requests away from
  // here, as they could give the same answer.
  if (n == 0) return ERROR_BROKEN_PIPE;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ERROR_IO_INCOMPLETE;
  return ErrorOf(errno);
}

// Writes what it can of the pending write: 0 all written, ERROR_IO_INCOMPLETE some left.
DWORD TryWrite(Channel& c) {
  while (c.write.left > 0) {
    // Without MSG_NOSIGNAL, writing to a closed stream would raise SIGPIPE, which by default ends
    // the process.
    const ssize_t n = ::send(c.fd, c.write.buffer, c.write.left, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return ERROR_IO_INCOMPLETE;
      return ErrorOf(errno);
    }
    // A partial send moves the slot on: of 10 bytes with 4 taken, left becomes 6 and done 4, and
    // the next attempt starts at the fifth byte.
    c.write.buffer += n;
    c.write.left -= static_cast<DWORD>(n);
    c.write.done += static_cast<DWORD>(n);
  }
  return 0;
}

}  // namespace

HANDLE AdoptCommDescriptor(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  static std::once_flag registered;
  std::call_once(registered, [] { RegisterHandleCloser(CloseChannel); });
  auto channel = std::make_unique<Channel>();
  channel->fd = fd;
  // The channel's address serves as the handle value, so it is read before the move below empties
  // the pointer.
  HANDLE h = channel.get();
  std::lock_guard lock(Channels().mutex);
  Channels().channels[h] = std::move(channel);
  return h;
}

bool IsCommHandle(HANDLE h) {
  std::lock_guard lock(Channels().mutex);
  return Find(h) != nullptr;
}

DWORD CommRead(HANDLE h, void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped) {
  std::lock_guard lock(Channels().mutex);
  Channel* c = Find(h);
  if (done) *done = 0;
  if (!c) return ERROR_INVALID_HANDLE;
  if (!buffer && count) return ERROR_INVALID_PARAMETER;
  c->read = Pending{overlapped, static_cast<char*>(buffer), count, 0};
  if (count == 0) {
    c->read = Pending{};
    Finish(overlapped, 0, 0);
    return 0;
  }
  const DWORD e = TryRead(*c);
  // The slot stays filled, so that CommOverlappedResult can repeat the attempt with the same
  // buffer.
  if (e == ERROR_IO_INCOMPLETE && overlapped) {
    overlapped->Internal = STATUS_PENDING;
    return ERROR_IO_PENDING;
  }
  if (e == 0 && done) *done = c->read.done;
  // Without an OVERLAPPED record, finding no data is a success with 0 bytes.
  Finish(overlapped, e == ERROR_IO_INCOMPLETE ? 0 : e, e ? 0 : c->read.done);
  c->read = Pending{};
  return e == ERROR_IO_INCOMPLETE ? 0 : e;
}

DWORD CommWrite(HANDLE h, const void* buffer, DWORD count, DWORD* done, OVERLAPPED* overlapped) {
  std::lock_guard lock(Channels().mutex);
  Channel* c = Find(h);
  if (done) *done = 0;
  if (!c) return ERROR_INVALID_HANDLE;
  if (!buffer && count) return ERROR_INVALID_PARAMETER;
  c->write = Pending{overlapped, const_cast<char*>(static_cast<const char*>(buffer)), count, 0};
  const DWORD e = TryWrite(*c);
  if (e == ERROR_IO_INCOMPLETE && overlapped) {
    overlapped->Internal = STATUS_PENDING;
    return ERROR_IO_PENDING;
  }
  // Unlike a read, a write reports its count even on failure, since some bytes may have gone out
  // before the error. A synchronous write that fills the socket returns success with the smaller
  // count.
  if (done) *done = c->write.done;
  Finish(overlapped, e == ERROR_IO_INCOMPLETE ? 0 : e, c->write.done);
  c->write = Pending{};
  return e == ERROR_IO_INCOMPLETE ? 0 : e;
}

// Pending transfers progress here: each call makes one more non-blocking attempt, and no thread
// works on them in between.
DWORD CommOverlappedResult(HANDLE h, OVERLAPPED* overlapped, DWORD* done) {
  std::lock_guard lock(Channels().mutex);
  Channel* c = Find(h);
  if (!c) return ERROR_INVALID_HANDLE;
  if (!overlapped) return ERROR_INVALID_PARAMETER;
  Pending* p = c->read.overlapped == overlapped ? &c->read : c->write.overlapped == overlapped ? &c->write : nullptr;
  // The record is in neither slot, so the transfer has ended or been aborted, and the answer comes
  // from what Finish stored.
  if (!p) {
    if (overlapped->Internal == STATUS_PENDING) return ERROR_IO_INCOMPLETE;
    if (done) *done = static_cast<DWORD>(overlapped->InternalHigh);
    return static_cast<DWORD>(overlapped->Internal);
  }
  const DWORD e = p == &c->read ? TryRead(*c) : TryWrite(*c);
  if (e == ERROR_IO_INCOMPLETE) return e;
  Finish(overlapped, e, p->done);
  if (done) *done = p->done;
  *p = Pending{};
  return e;
}

}  // namespace vell::platform

namespace vp = vell::platform;

BOOL PurgeComm(HANDLE file, DWORD flags) {
  std::lock_guard lock(vp::Channels().mutex);
  vp::Channel* c = vp::Find(file);
  if (!c) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (flags & PURGE_RXABORT) {
    // An aborted read reports 0 bytes, an aborted write the bytes already sent.
    if (c->read.overlapped) vp::Finish(c->read.overlapped, ERROR_OPERATION_ABORTED, 0);
    c->read = vp::Pending{};
  }
  if (flags & PURGE_TXABORT) {
    if (c->write.overlapped) vp::Finish(c->write.overlapped, ERROR_OPERATION_ABORTED, c->write.done);
    c->write = vp::Pending{};
  }
  if (flags & PURGE_RXCLEAR) {
    char sink[512];
    // Discards input until recv finds nothing more, the stream has ended or an error occurs.
    while (::recv(c->fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
  }
  return TRUE;
}

BOOL ClearCommError(HANDLE file, LPDWORD errors, COMSTAT* status) {
  std::lock_guard lock(vp::Channels().mutex);
  vp::Channel* c = vp::Find(file);
  if (!c) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (errors) *errors = 0;
  if (status) {
    int waiting = 0;
    if (::ioctl(c->fd, FIONREAD, &waiting) != 0) waiting = 0;
    status->flags = 0;
    status->cbInQue = static_cast<DWORD>(waiting);
    // Counts just the bytes send has not yet accepted, not those waiting in the socket's own
    // buffer.
    status->cbOutQue = c->write.left;
  }
  return TRUE;
}
