// The pipe device and the pipe connector.
#include <cstring>

#include "platform/win32/user.h"
#include "protocol/qvp_globals.h"
#include "protocol/qvp_pipe.h"
#include "protocol/qvp_pipe_format.h"
#include "protocol/qvp_tcpwake.h"
#include "runtime/klconsole.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"

namespace {

// Keeps the view accessible while this object lives (with PipeProtect on).
class PipeAccess {
 public:
  explicit PipeAccess(uint8_t* view) : view_(view) {
    // Brackets must nest: Idle holds one while it calls Read, which takes its own, and Idle still
    // touches the view after the inner unlock.
    if (view_) PipeLock(view_);
  }
  ~PipeAccess() {
    if (view_) PipeUnlock(view_);
  }
  // A copy would unlock the same view a second time.
  PipeAccess(const PipeAccess&) = delete;
  PipeAccess& operator=(const PipeAccess&) = delete;

 private:
  uint8_t* view_;
};

// The field holds 32 bits, so the handle is cut on the way in and zero-extended by FieldWindow on
// the way out; 0 comes back as null, which PostWake ignores.
uint32_t WindowField(HWND hwnd) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd)); }
HWND FieldWindow(uint32_t value) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(value)); }

void PostWake(HWND hwnd, LPARAM lparam) {
  if (!hwnd) return;
  MSG queued;
  // A wake already queued for the window suppresses a new one even when its lparam differs, so a
  // wake is a hint to look again, not a count of events.
  if (PeekMessageA(&queued, hwnd, kTransportWakeMessage, kTransportWakeMessage, PM_NOREMOVE | PM_NOYIELD)) return;
  (void)PostMessageA(hwnd, kTransportWakeMessage, 0, lparam);
}

// Copies `length` bytes into the ring at `position` (two pieces across the end).
void RingPut(uint8_t* half, uint32_t position, const uint8_t* from, uint32_t length) {
  uint8_t* data = half + kPipeHalfData;
  // With position 65530 and length 10, 6 bytes go to the end of the ring and 4 to its start. The
  // position must be below kPipeDataSize and the room already checked; moving the write position
  // is left to the caller.
  const uint32_t first = std::min(length, kPipeDataSize - position);
  std::memcpy(data + position, from, first);
  if (length > first) std::memcpy(data, from + first, length - first);
}

void RingGet(const uint8_t* half, uint32_t position, uint8_t* to, uint32_t length) {
  const uint8_t* data = half + kPipeHalfData;
  // Splits as RingPut does, and likewise leaves the position for the caller to move once the bytes
  // are out.
  const uint32_t first = std::min(length, kPipeDataSize - position);
  std::memcpy(to, data + position, first);
  if (length > first) std::memcpy(to + first, data, length - first);
}

// The unsigned difference survives a wrap of the tick counter: heartbeat 0xFFFFFFF0 against tick
// 0x10 is 32 ticks. Read as signed, a heartbeat slightly ahead is negative and so not stale;
// exactly 3600 is not stale either.
bool Stale(uint32_t heartbeat) { return static_cast<int32_t>(KLTickCount() - heartbeat) > static_cast<int32_t>(kPipeStaleTicks); }

}  // namespace

CSerPipe::CSerPipe() {
  // The inherited pointers are aimed at this object's own words, which Read, Put, Idle and
  // FullClose change, so the object must not move while anyone polls them.
  writeBusy = &writeBusy_;
  readBusy = &readBusy_;
}

// After an orderly Close the view is still mapped, and this is what releases it; after a full
// close own_ is null and nothing happens.
CSerPipe::~CSerPipe() { Close(0); }

int64_t CSerPipe::HalfBytes(const uint8_t* half) {
  // Every number here may have been written by the other process: none is used before it
  // has been checked against the ring.
  if (PipeField(half, kPipeHalfSize) != kPipeDataSize) return -1;
  const uint32_t read = PipeField(half, kPipeHalfRead);
  const uint32_t write = PipeField(half, kPipeHalfWrite);
  if (read >= kPipeDataSize || write >= kPipeDataSize) return -1;
  // Read 65530 and write 4 give 65536 + 4 - 65530 = 10 bytes. Equal positions mean empty, so the
  // ring can hold at most 65535 bytes.
  return write >= read ? write - read : kPipeDataSize + write - read;
}

bool CSerPipe::PeerSignatureValid() const {
  if (!peer_) return false;
  return PipeField(peer_, kPipeHalfSignature) == (server_ ? kPipeSignatureClient : kPipeSignatureServer);
}

// Needs a mapped peer_. The other process refreshes this heartbeat in its Idle, so a side that
// stops calling Idle is taken for dead after 3600 ticks.
bool CSerPipe::PeerStale() const { return Stale(PipeField(peer_, kPipeHalfHeartbeat)); }

// Value 2 goes to the side that may have data to read and 1 to the side that may have room to
// write, hence 1, 2 after a read and 2, 1 after a write.
void CSerPipe::Wake(uint32_t peerWindow, LPARAM peerParam, LPARAM ownParam) {
  if (!TransportWakeSwitch()) return;
  PostWake(FieldWindow(peerWindow), peerParam);
  PostWake(MainFrameWindow, ownParam);
}

KLErr CSerPipe::Open(const LinkParamBlock* params, int32_t answer) {
  KL_TRY(CSerDevice::Open(params, answer));
  settings_ = PipeDeviceSettings{};
  (void)GetLinkParam(params ? params->linkText : nullptr, params ? params->connectionText : nullptr, kPipeDeviceKeys,
                     &settings_);
  const std::string name = KLPStrToString(settings_.server);
  server_ = settings_.orig == 0;
  uint8_t* view = nullptr;
  if (!server_) {
    uint32_t id = 0;
    const KLErr err = PipeFindServer(name.c_str(), &id, &view);
    if (!err.ok()) {
      settings_.pipeid = 0;
      return err;
    }
    settings_.pipeid = static_cast<int32_t>(id);
    // The members are set before the checks below because FullClose, which undoes a refused open,
    // works on them.
    view_ = view;
    own_ = view + kPipeClientHalf;
    peer_ = view + kPipeServerHalf;
    int32_t refused = 0;
    {
      PipeAccess access(view_);
      if (PipeField(own_, kPipeHalfSignature) != kPipeSignatureClient) {
        refused = kSrvErrVersionMismatch;
      } else if (!(PipeField(peer_, kPipeHalfFlags) & kPipeFlagOpen)) {
        refused = kSrvErrServerNotFound;
      } else if (PipeField(own_, kPipeHalfFlags) & kPipeFlagOpen) {
        refused = kSrvErrPortInUse;
      }
    }
    // The result is carried out of the block above so that its access bracket has ended before
    // FullClose unmaps the view.
    if (refused) {
      FullClose(static_cast<uint32_t>(refused));
      settings_.pipeid = 0;
      return KLErr(refused);
    }
  } else {
    const KLErr err = PipeGetCreated(name.c_str(), static_cast<uint32_t>(settings_.pipeid), &view);
    if (!err.ok()) {
      settings_.pipeid = 0;
      return err;
    }
    view_ = view;
    own_ = view + kPipeServerHalf;
    peer_ = view + kPipeClientHalf;
    PipeAccess access(view_);
    // The server signs both halves, so its own signature checks on the peer half can pass before
    // the client has written anything there.
    PipeSetField(own_, kPipeHalfSignature, kPipeSignatureServer);
    PipeSetField(peer_, kPipeHalfSignature, kPipeSignatureClient);
    PipeSetField(own_, kPipeHalfSize, kPipeDataSize);
    PipeSetField(peer_, kPipeHalfSize, kPipeDataSize);
    PipeSetField(own_, kPipeHalfWindow, 0);
    PipeSetField(peer_, kPipeHalfWindow, 0);
    // Seeds the client's heartbeat, so that a data poll does not find it stale before the client's
    // first Idle.
    PipeSetField(peer_, kPipeHalfHeartbeat, KLTickCount());
  }
  PipeAccess access(view_);
  // One store sets open and clears closing, so the peer never sees the half between the two
  // states.
  PipeSetField(own_, kPipeHalfFlags, (PipeField(own_, kPipeHalfFlags) & ~kPipeFlagClosing) | kPipeFlagOpen);
  PipeSetField(own_, kPipeHalfWindow, TransportWakeSwitch() ? WindowField(MainFrameWindow) : 0);
  PipeSetField(own_, kPipeHalfHeartbeat, KLTickCount());
  closing_ = false;
  return KLErr(0);
}

KLErr CSerPipe::Read(void* buffer, uint32_t* length) {
  if (!own_) return KLErr(kSrvErrLinkFailed);
  // There is one slot for a waiting read; a second would overwrite the buffer and length that Idle
  // still has to serve.
  if (readLength_ != 0) {
    KLConsolePrintf("QV/Pipe: Too many async reads issued!\n");
    return KLErr(kSrvErrNotImplemented);
  }
  if (!length || *length == 0) return KLErr(0);
  if (*length >= kPipeDataSize) return KLErr(kSrvErrNoTransmitBuffers);  // could never arrive whole
  PipeAccess access(view_);
  const int64_t bytes = HalfBytes(own_);
  if (bytes < 0) return KLErr(kSrvErrNoTransmitBuffers);
  if (bytes < *length) {
    // Only the pointer is kept, so the buffer must stay valid until Idle has filled it and
    // readBusy_ drops to 0.
    readTo_ = static_cast<uint8_t*>(buffer);
    readLength_ = *length;
    readBusy_ = 1;
    return KLErr(0);
  }
  const uint32_t position = PipeField(own_, kPipeHalfRead);
  RingGet(own_, position, static_cast<uint8_t*>(buffer), *length);
  // Moved after the copy: this store hands the room back to the writer, which could otherwise
  // overwrite bytes not yet taken.
  PipeSetField(own_, kPipeHalfRead, (position + *length) % kPipeDataSize);
  Wake(PipeField(peer_, kPipeHalfWindow), 1, 2);
  return KLErr(0);
}

KLErr CSerPipe::Write(const void* buffer, uint32_t* length) { return Put(buffer, length ? *length : 0, nullptr); }

KLErr CSerPipe::WriteAsync(const void* buffer, uint32_t* length, const uint16_t** completion) {
  return Put(buffer, length ? *length : 0, completion);
}

KLErr CSerPipe::Put(const void* buffer, uint32_t length, const uint16_t** completion) {
  // A completion word that already reads as done, for writes that finish or fail at once; only a
  // write left waiting gets writeBusy_ instead.
  const uint16_t* done = &neverSet_;
  if (completion) *completion = done;
  if (closing_) return KLErr(kSrvErrNoTransmitBuffers);
  if (!own_) return KLErr(kSrvErrLinkFailed);
  PipeAccess access(view_);
  // A full close by the server zeroes both signatures, so a client finds its own one gone here.
  if (PipeField(own_, kPipeHalfSignature) != (server_ ? kPipeSignatureServer : kPipeSignatureClient))
    return KLErr(kSrvErrLinkFailed);
  const uint32_t peerFlags = PipeField(peer_, kPipeHalfFlags);
  if (peerFlags & kPipeFlagClosing) {
    if (!(peerFlags & kPipeFlagOpen)) return KLErr(kSrvErrLinkFailed);
    return KLErr(static_cast<int32_t>(PipeField(peer_, kPipeHalfReason)));
  }
  if (writeLength_ != 0) {
    KLConsolePrintf("QV/Pipe: Too many async writes issued!\n");
    return KLErr(kSrvErrNotImplemented);
  }
  if (length == 0) return KLErr(0);
  // The largest write is 65534 bytes, the most that Idle can place in an empty ring.
  if (length >= kPipeDataSize - 1) return KLErr(kSrvErrNoTransmitBuffers);  // never fits whole
  const int64_t bytes = HalfBytes(peer_);
  if (bytes < 0) return KLErr(kSrvErrNoTransmitBuffers);
  // One byte stays unused, since a completely full ring would have equal positions and look empty.
  // An empty ring thus offers 65535 bytes.
  if (kPipeDataSize - bytes - 1 >= length) {
    const uint32_t position = PipeField(peer_, kPipeHalfWrite);
    RingPut(peer_, position, static_cast<const uint8_t*>(buffer), length);
    // The release store comes after the copy, so a reader that sees the new position also sees the
    // bytes before it.
    PipeSetField(peer_, kPipeHalfWrite, (position + length) % kPipeDataSize);
    Wake(PipeField(peer_, kPipeHalfWindow), 2, 1);
    return KLErr(0);
  }
  // The bytes are not copied yet: the buffer must stay unchanged until Idle has sent it and
  // writeBusy_ drops to 0.
  writeFrom_ = static_cast<const uint8_t*>(buffer);
  writeLength_ = length;
  writeBusy_ = 1;
  if (completion) *completion = &writeBusy_;
  return KLErr(0);
}

// Has to be called regularly: it keeps the heartbeat fresh for the peer's stale check and is the
// one place where waiting reads and writes are finished.
KLErr CSerPipe::Idle() {
  if (!own_) return KLErr(kSrvErrLinkFailed);
  PipeAccess access(view_);
  PipeSetField(own_, kPipeHalfHeartbeat, KLTickCount());
  if (readLength_ != 0) {
    const int64_t bytes = HalfBytes(own_);
    if (bytes < 0) return KLErr(kSrvErrLinkFailed);
    if (bytes >= readLength_) {
      uint8_t* to = readTo_;
      uint32_t length = readLength_;
      // The waiting read is cleared first because Read refuses to run while readLength_ is
      // nonzero.
      readTo_ = nullptr;
      readLength_ = 0;
      if (!Read(to, &length).ok()) return KLErr(kSrvErrLinkFailed);
      readBusy_ = 0;
    }
  }
  if (writeLength_ != 0) {
    const int64_t bytes = HalfBytes(peer_);
    if (bytes < 0) return KLErr(kSrvErrLinkFailed);
    // Signed 64-bit arithmetic: a ring holding 65535 bytes gives -1 here, not a huge unsigned
    // number.
    if (kPipeDataSize - bytes - 2 >= writeLength_) {
      const uint32_t position = PipeField(peer_, kPipeHalfWrite);
      RingPut(peer_, position, writeFrom_, writeLength_);
      PipeSetField(peer_, kPipeHalfWrite, (position + writeLength_) % kPipeDataSize);
      writeFrom_ = nullptr;
      writeLength_ = 0;
      writeBusy_ = 0;
    }
  }
  // Checked last, so a waiting read whose bytes have arrived is still served before the lost peer
  // is reported.
  if (!PeerSignatureValid()) return KLErr(kSrvErrLinkFailed);
  return KLErr(0);
}

// Returns 0 for yes, 1 for not yet, and otherwise an error code or the peer's close reason. The
// data kind may close the pipe fully, after which own_ is null.
int32_t CSerPipe::Poll(int32_t kind) {
  if (!own_) return kSrvErrLinkFailed;
  PipeAccess access(view_);
  if (PipeField(own_, kPipeHalfSignature) != (server_ ? kPipeSignatureServer : kPipeSignatureClient))
    return kSrvErrLinkFailed;
  switch (kind) {
    case kPipePollConnect:
      return PeerSignatureValid() ? 0 : kSrvErrServerNotFound;
    case kPipePollAccept:
      return PeerSignatureValid() ? 0 : 1;
    case kPipePollData: {
      if (!PeerSignatureValid()) return kSrvErrLinkFailed;
      const uint32_t flags = PipeField(peer_, kPipeHalfFlags);
      if (flags & kPipeFlagClosing) {
        if (!(flags & kPipeFlagOpen)) return kSrvErrLinkFailed;
        // After the peer's orderly close the pipe stays up until its last bytes have been read;
        // only then is the end reported.
        if (HalfBytes(own_) == 0) {
          // Fetched before FullClose, which unmaps the half it lies in.
          const uint32_t reason = PipeField(peer_, kPipeHalfReason);
          FullClose(kSrvErrLinkFailed);
          return reason ? static_cast<int32_t>(reason) : kSrvErrLinkFailed;
        }
      }
      if (PeerStale()) {
        FullClose(kSrvErrLinkFailed);
        return kSrvErrLinkFailed;
      }
      return 0;
    }
    case kPipePollClosing:
      if (!PeerSignatureValid() || PeerStale()) return kSrvErrLinkFailed;
      return (PipeField(peer_, kPipeHalfFlags) & kPipeFlagClosing) ? 0 : 1;
    default:
      return kSrvErrNotImplemented;
  }
}

// The flags go both ways: the caller sets the data-waiting or writing bit to ask, and it is
// cleared when the answer is no. If both are asked, count ends up with the write length.
KLErr CSerPipe::GetStatus(uint32_t* flags, uint32_t* count) {
  uint32_t local = 0;
  if (!flags) flags = &local;
  const int32_t r = Poll(kPipePollData);
  if (r != 0) {
    *flags &= ~kQVPStatusCarrier;
    return KLErr(r);
  }
  *flags |= kQVPStatusCarrier;
  if (*flags & kQVPStatusDataWaiting) {
    PipeAccess access(view_);
    const int64_t bytes = HalfBytes(own_);
    if (bytes < 0) return KLErr(kSrvErrNoTransmitBuffers);
    if (bytes == 0) {
      *flags &= ~kQVPStatusDataWaiting;
    } else if (TransportWakeSwitch()) {
      // Unread data posts another wake, so the message loop comes back for it.
      PostWake(MainFrameWindow, 2);
    }
    if (count) *count = static_cast<uint32_t>(bytes);
  }
  if (*flags & kQVPStatusWriting) {
    if (writeLength_ == 0) *flags &= ~kQVPStatusWriting;
    if (count) *count = writeLength_;
  }
  return KLErr(0);
}

void CSerPipe::GetDescription(int32_t, char* text, uint32_t size) {
  // A size of 0 must be kept out, as size - 1 would wrap round.
  if (text && size) KLStrNCopy(text, "Local", size - 1);
}

void CSerPipe::Close(int32_t orderly) {
  if (!own_) return;
  if (!closing_) closing_ = true;
  {
    PipeAccess access(view_);
    PipeSetField(own_, kPipeHalfWindow, 0);
    // The open bit stays set here and is dropped in FullClose; that is how the peer tells an
    // orderly close from a full one.
    PipeSetField(own_, kPipeHalfFlags, PipeField(own_, kPipeHalfFlags) | kPipeFlagClosing);
  }
  if (!orderly) FullClose(kSrvErrLinkFailed);
}

void CSerPipe::FullClose(uint32_t reason) {
  if (!own_) return;
  {
    PipeAccess access(view_);
    PipeSetField(own_, kPipeHalfWindow, 0);
    PipeSetField(own_, kPipeHalfFlags, (PipeField(own_, kPipeHalfFlags) & ~kPipeFlagOpen) | kPipeFlagClosing);
    PipeSetField(own_, kPipeHalfReason, reason);
    if (server_) {
      PipeSetField(own_, kPipeHalfSignature, 0);
      PipeSetField(peer_, kPipeHalfSignature, 0);
    }
  }
  PipeCloseMapping(server_ ? 1 : 0, &view_);
  own_ = peer_ = nullptr;
  // Waiting transfers are dropped and their busy words lowered so that nobody waits forever; a
  // word at 0 therefore does not prove that the bytes moved.
  readLength_ = writeLength_ = 0;
  readBusy_ = writeBusy_ = 0;
}

// ---- The pipe connector -----------------------------------------------------------------

KLErr CPipeConnector::Open(int32_t type, const LinkParamBlock* params, int32_t answer) {
  KL_TRY(CScriptConnector::Open(type, params, answer));
  PipeDeviceSettings settings;
  (void)GetLinkParam(params ? params->linkText : nullptr, params ? params->connectionText : nullptr, kPipeDeviceKeys,
                     &settings);
  // An answer of 0 makes this the client side whatever ORIG says; the server side needs a nonzero
  // answer and ORIG 0.
  stage_ = (answer == 0 || settings.orig != 0) ? kStageSocketConnect : kStageSocketWait;
  return KLErr(0);
}

int32_t CPipeConnector::PollLine(int32_t kind) { return static_cast<CSerPipe*>(device_.get())->Poll(kind); }

KLErr CPipeConnector::Close() {
  auto* pipe = static_cast<CSerPipe*>(device_.get());
  switch (stage_) {
    case kStageSocketClose:
      return KLErr(0);
    case kStageSocketConnect:
    case kStageSocketWait:
    case kStageHungUp:
      break;
    default:
      KL_TRY(CScriptConnector::Close());
      break;
  }
  if (pipe) pipe->Close(1);
  // The stage is tested again because CScriptConnector::Close may have changed it.
  if (stage_ == kStageSocketConnect || stage_ == kStageSocketWait || stage_ == kStageHungUp)
    stage_ = kStageSocketClose;
  return KLErr(0);
}
