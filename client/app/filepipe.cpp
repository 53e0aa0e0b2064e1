/*
 * Carries a byte stream through a fixed ring in memory between two halves of one thread, with file
 * calls on both sides. Write puts bytes in at the write offset, Read takes them out at the read
 * offset, and both offsets wrap at the ring's end. A side that cannot go on runs ModalPumpStep,
 * whose dispatched messages may re-enter the program, and then gives the other side its turn. Open
 * has to come first because it makes the ring; Close marks the end of the data, and the last
 * Delete frees the object.
 */
#include "client/app/filepipe.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "client/objects/commander.h"
#include "platform/win32/menus.h"
#include "platform/win32/user.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klconsole.h"
#include "runtime/klstartup.h"

namespace {

constexpr int32_t kErrQuitting = kKLErrFileLimit;  // 4121
constexpr int32_t kErrOpenTwice = 4114;
constexpr uint32_t kAccessRead = 1;
constexpr uint32_t kAccessWrite = 2;

// Passes in a row that a writer found a pipe full, over all pipes.
int32_t gFullPasses = 0;

}  // namespace

int32_t ModalPumpStep() {
  MSG msg{};
  const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
  if (got <= 0 || msg.message == WM_QUIT) {
    // The program's own loop must still see the quit once this wait has unwound.
    PostQuitMessage(got < 0 ? 0 : static_cast<int>(msg.wParam));
    return kErrQuitting;
  }
  // The program's keyboard shortcuts stay live during the wait (kept for the program's life).
  static HACCEL accelerators = LoadAcceleratorsA(KLGetResourceInstance(), "MENUBAR");
  // A message that an accelerator took must not be dispatched as well, or the key would also reach
  // the window. If the table could not be loaded, messages take the plain path.
  if (accelerators != nullptr && msg.hwnd != nullptr && TranslateAcceleratorA(msg.hwnd, accelerators, &msg)) return 0;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
  return 0;
}

int32_t FilePipeFullPasses() { return gFullPasses; }

CFilePipe::CFilePipe(int32_t* busyCount, int32_t ends) : busyCount_(busyCount), ends_(ends) {}

CFilePipe::~CFilePipe() { delete[] ring_; }

void CFilePipe::Delete() {
  // With two ends the first call leaves 1 and the second frees the object, so a side must not
  // touch the pipe after its own call.
  if (--ends_ <= 0) delete this;
}

uint32_t CFilePipe::Used() const {
  // Equal offsets mean an empty ring, which is why Free keeps one byte back. With the read offset
  // at 32700 and the write offset at 100, 68 bytes lie at the end and 100 at the start: 168.
  return writeOffset_ >= readOffset_ ? writeOffset_ - readOffset_ : kFilePipeCapacity - readOffset_ + writeOffset_;
}

KLErr CFilePipe::Open(uint32_t access, uint32_t share) {
  (void)share;
  if (access == kAccessRead ? readOpen_ : access == kAccessWrite ? writeOpen_ : false) return KLErr(kErrOpenTwice);
  if (access != kAccessRead && access != kAccessWrite) return KLErr(kKLErrNotImplemented);
  if (ring_ == nullptr) {
    ring_ = new (std::nothrow) uint8_t[kFilePipeCapacity];
    if (ring_ == nullptr) return KLErr(kKLErrFileMemory);
    readOffset_ = writeOffset_ = 0;
  }
  if (access == kAccessRead) {
    readOpen_ = true;
    readPosition_ = 0;
  } else {
    writeOpen_ = true;
    writePosition_ = 0;
  }
  return kNoErr;
}

int32_t CFilePipe::PumpOnce() {
  if (busyCount_ != nullptr) ++*busyCount_;
  const int32_t e = ModalPumpStep();
  if (busyCount_ != nullptr) --*busyCount_;
  return e;
}

KLErr CFilePipe::Read(void* buffer, int32_t* length) {
  if (ring_ == nullptr) {
    *length = 0;
    return KLErr(kKLErrFileMemory);
  }
  auto* out = static_cast<uint8_t*>(buffer);
  const uint32_t wanted = *length > 0 ? static_cast<uint32_t>(*length) : 0;
  uint32_t done = 0;
  while (done < wanted) {
    // One message is pumped before the ring is looked at, even when data wait. On a quit the bytes
    // taken so far are reported along with the error.
    if (PumpOnce() != 0) {
      *length = static_cast<int32_t>(done);
      return KLErr(kErrQuitting);
    }
    const uint32_t used = Used();
    if (used == 0 && closed_) break;
    const uint32_t take = std::min(used, wanted - done);
    // A run over the ring's end is copied in two parts: 20 bytes from offset 32760 are 8 up to the
    // end and 12 from the start, and the read offset becomes 12.
    const uint32_t first = std::min(take, kFilePipeCapacity - readOffset_);
    std::memcpy(out + done, ring_ + readOffset_, first);
    std::memcpy(out + done + first, ring_, take - first);
    readOffset_ = (readOffset_ + take) % kFilePipeCapacity;
    done += take;
    readPosition_ += take;
    if (done == wanted || closed_) break;
    if (ends_ < 2) {
      (void)KLConsolePrintf("CFilePipe::Read Error: Pipe empty and no writers\n");
      *length = static_cast<int32_t>(done);
      return KLErr(kKLErrFileRead);
    }
    // The download that fills the pipe gets its data through the sessions.
    (void)IdleSessions(kIdleConnect | kIdlePump);
  }
  *length = static_cast<int32_t>(done);
  return kNoErr;
}

KLErr CFilePipe::Write(const void* buffer, int32_t length) {
  if (ring_ == nullptr) return KLErr(kKLErrFileMemory);
  if (length < 1) return kNoErr;
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t left = static_cast<uint32_t>(length);
  auto put = [&](uint32_t count) {
    const uint32_t first = std::min(count, kFilePipeCapacity - writeOffset_);
    std::memcpy(ring_ + writeOffset_, in, first);
    std::memcpy(ring_, in + first, count - first);
    writeOffset_ = (writeOffset_ + count) % kFilePipeCapacity;
    in += count;
    left -= count;
    writePosition_ += count;
  };
  while (left > 0) {
    // The count of full passes returns to zero only when the whole rest fits; a pass that places
    // just a part still counts as full.
    if (Free() >= left) {
      gFullPasses = 0;
      put(left);
      break;
    }
    if (Free() > 0) put(Free());
    if (ends_ < 2) {
      (void)KLConsolePrintf("CFilePipe::Write Error: Pipe full and no readers\n");
      return KLErr(kKLErrFileWrite);
    }
    if (++gFullPasses > kFilePipeMaxFullPasses) return KLErr(kErrQuitting);
    (void)KLConsolePrintf("PipeFull. ");
    if (PumpOnce() != 0) return KLErr(kErrQuitting);
    // The reader takes its turn through the queued commands.
    ProcessCommandQueue();
  }
  return kNoErr;
}

KLErr CFilePipe::SetEOF(uint32_t length) {
  eof_ = length;
  return kNoErr;
}

int32_t CFilePipe::Seek(int32_t, int32_t) { return static_cast<int32_t>(writePosition_); }

int32_t CFilePipe::Sense() { return static_cast<int32_t>(writePosition_); }

KLErr CFilePipe::Close(uint32_t) {
  closed_ = true;
  return kNoErr;
}

KLErr CFilePipe::GetNameC(char* out) {
  std::memcpy(out, name_ + 1, name_[0]);
  out[name_[0]] = 0;
  return kNoErr;
}

KLErr CFilePipe::GetName(unsigned char* out) {
  std::memcpy(out, name_, static_cast<size_t>(name_[0]) + 1);
  return kNoErr;
}

KLErr CFilePipe::SetName(const char* name, int) {
  // The length has to fit the one byte in front of the name, so longer names are cut at 255; null
  // gives an empty name.
  const size_t n = std::min<size_t>(name != nullptr ? std::strlen(name) : 0, 255);
  name_[0] = static_cast<unsigned char>(n);
  if (n > 0) std::memcpy(name_ + 1, name, n);
  return kNoErr;
}

KLErr CFilePipe::SetNameP(const unsigned char* name, int) {
  const size_t n = name != nullptr ? name[0] : 0;
  name_[0] = static_cast<unsigned char>(n);
  if (n > 0) std::memcpy(name_ + 1, name + 1, n);
  return kNoErr;
}

KLErr CFilePipe::GetInfo(KLFileInfo* info, uint32_t) {
  *info = info_;
  return kNoErr;
}

KLErr CFilePipe::SetInfo(const KLFileInfo* info) {
  info_ = *info;
  return kNoErr;
}
