// Binding, registration, builders and the dispatcher of the controller interface.
#include "protocol/qvp_capi_msg.h"

#include <cstring>
#include <new>

#include "platform/capi_format.h"
#include "platform/win32/kernel.h"
#include "platform/win32/module.h"
#include "protocol/qvp_capi_line.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"

namespace c = vell::capi;

namespace {

using RegisterFn = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*);
using ReleaseFn = uint32_t (*)(uint32_t);
using PutMessageFn = uint32_t (*)(uint32_t, void*);
using GetMessageFn = uint32_t (*)(uint32_t, void**);
using TextFn = uint32_t (*)(char*);
using ProfileFn = uint32_t (*)(void*, uint32_t);
using InstalledFn = uint32_t (*)();

// The enumerators below are the export ordinals of the DLL and start at 1, while entries[] starts
// at 0, so kInstalled (10) sits in entries[9]. This count must stay equal to the last ordinal,
// since Capi2032Load resolves 1 to kOrdinals.
constexpr int kOrdinals = 10;
enum Ordinal { kRegister = 1, kRelease, kPut, kGet, kWait, kManufacturerText, kVersion, kSerial, kProfile, kInstalled };

// references counts the current holders of the binding and can be 0 while loaded is still 1,
// because Capi2032Unload(false) gives back a hold but leaves the library in memory.
struct Binding {
  uint32_t loaded = 0;
  HMODULE module = nullptr;
  FARPROC entries[kOrdinals] = {};
  uint32_t references = 0;

  // F has to be the signature that belongs to ordinal n. The cast accepts any pairing, so a
  // mismatch compiles and only shows when the entry is called.
  template <typename F>
  F Entry(Ordinal n) const {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(entries[n - 1]));
  }
};

// One registration serves the whole process, however many callers register. applId and controllers
// are meaningful while references is above zero; KLCapiRelease clears both together with the last
// reference.
struct Registration {
  uint32_t references = 0;
  uint16_t controllers = 0;
  uint16_t applId = 0;
  int32_t level = 0;
};

Binding gBinding;
Registration gReg;
// Outgoing messages are all composed in this one buffer, so each must be handed over before the
// next is built. That holds as long as the code stays single-threaded.
uint8_t gSendBuffer[c::kMaxMessage];
CapiMessage gReceived;

// The setting is read on the first call and kept for the life of the process; a later change of
// the profile has no effect until a restart.
int32_t MsgLevel() {
  static const int32_t level = KLGetProfileInt("DEBUG", "_KLTAPI", 0);
  return level;
}

// Calls an entry point with the binding held for the call, as every wrapper but
// REGISTER and RELEASE does.
template <typename F, typename... Args>
uint32_t Call(Ordinal n, Args... args) {
  // The hold taken here is returned after the call, so the reference count ends where it began. If
  // the library cannot be bound, the entry is not called and the caller sees kInfoNotInstalled.
  if (!Capi2032Load()) return c::kInfoNotInstalled;
  const uint32_t result = gBinding.Entry<F>(n)(args...);
  Capi2032Unload(false);
  return result;
}

// What the address means depends on the command: a controller for LISTEN and CONNECT requests, a
// PLCI for DISCONNECT, an NCCI for DATA_B3.
CapiMessage Cleared(uint16_t appl, uint8_t command, uint8_t sub, uint16_t number, uint32_t address) {
  CapiMessage m;
  m.applId = appl;
  m.command = command;
  m.subcommand = sub;
  m.number = number;
  m.value[kCapiAddress] = address;
  return m;
}

// Handles indications for which KLCapiIdle found no line. An incoming call is rejected so that it
// does not stay unanswered, and INFO is acknowledged, which is its normal path because KLCapiIdle
// looks up no line for it.
void DefResponse(const CapiMessage& m) {
  switch (m.command) {
    case c::kConnect:
      (void)KLCapiConnectResp(gReg.applId, m.number, m.address(), c::kRejectNormalClearing);
      break;
    case c::kInfo:
      (void)KLCapiAddressResp(c::kInfo, gReg.applId, m.number, m.address());
      break;
    case c::kDisconnect:
      if (gReg.level >= 1) KLConsolePrintf("KLCapi: DISCONNECT for unknown connection!\n");
      break;
    default:
      if (gReg.level >= 1)
        KLConsolePrintf("Error: Indication (%02.2lXh) not handled in function KLCapiDefResponse.\n",
                        static_cast<uint32_t>(m.command));
      break;
  }
}

// Handles confirmations without a line, which is the regular route for ALERT and LISTEN. Info
// values below kInfoErrorFloor do not count as errors and are dropped; the rest are only traced,
// so no caller learns of them here.
void UnroutedConfirmation(const CapiMessage& m) {
  const uint16_t info = m.Word(kCapiInfo);
  if (info < c::kInfoErrorFloor || gReg.level < 1) return;
  switch (m.command) {
    case c::kAlert:
      KLConsolePrintf("KLCapi: Error %08lX in ALERT_CONF in function HandleConfirmation.\n", uint32_t{info});
      break;
    case c::kListen:
      KLConsolePrintf("KLCapi: Error %08lX in LISTEN_CONF in function HandleConfirmation.\n", uint32_t{info});
      break;
    case c::kInfo:
      KLConsolePrintf("KLCapi: Error %08lX in INFO_CONF in function HandleConfirmation.\n", uint32_t{info});
      break;
    case c::kConnect:
      KLConsolePrintf("KLCapi: CONNECT on unknown connection.\n");
      break;
    case c::kDisconnect:
      KLConsolePrintf("KLCapi: Invalid PLCI error in DISCONNECT_CONF in function HandleConfirmation.\n");
      break;
    case c::kConnectB3:
      KLConsolePrintf("KLCapi: Invalid PLCI error in CONNECT_B3_CONF in function HandleConfirmation.\n");
      break;
    case c::kDisconnectB3:
      KLConsolePrintf("KLCapi: Invalid NCCI error in DISCONNECT_B3_CONF in function HandleConfirmation.\n");
      break;
    default:
      break;
  }
}

}  // namespace

// --- binding ----------------------------------------------------------------------------

int Capi2032Load() {
  if (gBinding.loaded) {
    ++gBinding.references;
    return 1;
  }
  HMODULE module = LoadLibraryA("CAPI2032.DLL");
  if (!module) return 0;
  // The entries are collected locally and copied to gBinding only when all ten are found. One
  // missing export therefore frees the module and leaves gBinding unloaded, and a later call can
  // try again from the start.
  FARPROC entries[kOrdinals];
  for (int n = 1; n <= kOrdinals; ++n) {
    entries[n - 1] = GetProcAddress(module, MAKEINTRESOURCEA(n));
    if (!entries[n - 1]) {
      (void)FreeLibrary(module);
      return 0;
    }
  }
  std::memcpy(gBinding.entries, entries, sizeof entries);
  gBinding.module = module;
  gBinding.loaded = 1;
  // The load itself counts as the first hold, so the caller owes one Capi2032Unload just as after
  // the branch for an already loaded library.
  gBinding.references = 1;
  return 1;
}

// With free set, the library goes whatever holds remain, and the whole binding is reset so that no
// stale entry pointer survives. Without it only the count drops, and it stops at zero.
void Capi2032Unload(bool free) {
  if (gBinding.references) --gBinding.references;
  if (free && gBinding.loaded) {
    (void)FreeLibrary(gBinding.module);
    gBinding = Binding{};
  }
}

// --- registration -----------------------------------------------------------------------

KLErr KLCapiRegister(uint16_t* applId, uint16_t* controllers) {
  // Further registrations share the first one: they only raise the count and receive the stored
  // values, so each successful call needs its own KLCapiRelease.
  if (gReg.references) {
    ++gReg.references;
    if (controllers) *controllers = gReg.controllers;
    if (applId) *applId = gReg.applId;
    return 0;
  }
  gReg.level = MsgLevel();
  if (controllers) *controllers = 0;
  if (Call<InstalledFn>(kInstalled) != 0) return c::kInfoNotInstalled;
  // Asking for the profile of controller 0 yields the number of controllers, stored low byte
  // first: bytes 02 00 give 2. This is checked before registering, so a machine without
  // controllers leaves no registration to undo.
  uint8_t profile[c::kProfileSize] = {};
  const uint32_t got = Call<ProfileFn>(kProfile, static_cast<void*>(profile), 0u);
  if (got != 0) return static_cast<int32_t>(got);
  const uint16_t count =
      static_cast<uint16_t>(profile[c::kProfOffControllers] | (profile[c::kProfOffControllers + 1] << 8));
  if (count == 0) return kCapiNoController;
  // This hold is kept for as long as the registration lives, and KLCapiRelease gives it back. The
  // entry is called directly because Call would return the hold at once.
  if (!Capi2032Load()) return c::kInfoNotInstalled;
  uint32_t id = 0;
  const uint32_t result = gBinding.Entry<RegisterFn>(kRegister)(kCapiMessageBufferSize, kCapiMaxConnections,
                                                                kCapiB3Blocks, kCapiB3BlockLength, &id);
  // The id decides whether registration worked, as it has to be non-zero and fit the 16-bit
  // applId. A zero id with a zero result still has to be reported as a failure, hence the
  // substitute kInfoIllegalAppl.
  if (id == 0 || id > 0xFFFF) {
    Capi2032Unload(false);
    return result ? static_cast<int32_t>(result) : c::kInfoIllegalAppl;
  }
  gReg.applId = static_cast<uint16_t>(id);
  gReg.controllers = count;
  gReg.references = 1;
  if (controllers) *controllers = count;
  if (applId) *applId = gReg.applId;
  return 0;
}

// Only the last reference reaches the interface. If that release fails, the count stays at 1 and
// the id is kept, so the call can be repeated. Releasing with nothing registered is a successful
// no-op.
KLErr KLCapiRelease() {
  if (gReg.references == 0) return 0;
  if (gReg.references == 1) {
    if (!gBinding.references) return c::kInfoNotInstalled;
    const uint32_t result = gBinding.Entry<ReleaseFn>(kRelease)(gReg.applId);
    if (result != 0) return static_cast<int32_t>(result);
    Capi2032Unload(false);
    gReg.applId = 0;
    gReg.controllers = 0;
  }
  --gReg.references;
  return 0;
}

uint16_t KLCapiApplicationId() { return gReg.applId; }

// The buffer must have room for a whole profile, kProfileSize bytes.
KLErr KLCapiGetProfile(uint32_t controller, uint8_t* buffer) {
  return static_cast<int32_t>(Call<ProfileFn>(kProfile, static_cast<void*>(buffer), controller));
}

// The buffer must hold kTextBufferSize bytes. The controller number goes in low byte first, so
// controller 1 becomes 01 00 00 00. Use the text only when the result is 0, since after a failure
// those bytes may still be there.
KLErr KLCapiGetManufacturer(uint32_t controller, char* buffer) {
  // The first double word names the controller; the interface overwrites it with text.
  std::memset(buffer, 0, c::kTextBufferSize);
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<char>(controller >> (8 * i));
  const uint32_t result = Call<TextFn>(kManufacturerText, buffer);
  buffer[c::kTextBufferSize - 1] = '\0';
  return static_cast<int32_t>(result);
}

// --- messages ---------------------------------------------------------------------------

KLErr KLCapiPutMessage(const CapiMessage& message) {
  uint16_t length = 0;
  KL_TRY(CapiCompose(message, gSendBuffer, sizeof gSendBuffer, &length));
  return static_cast<int32_t>(Call<PutMessageFn>(kPut, uint32_t{message.applId}, static_cast<void*>(gSendBuffer)));
}

// Fetches one message for the shared registration without waiting; kInfoQueueEmpty is the ordinary
// answer when nothing has arrived. The memory belongs to the interface, which by the CAPI standard
// keeps it valid only until the next fetch.
KLErr KLCapiGetMessage(CapiMessage* message) {
  void* received = nullptr;
  const uint32_t result = Call<GetMessageFn>(kGet, uint32_t{gReg.applId}, &received);
  if (result != 0) return static_cast<int32_t>(result);
  if (!received) return c::kInfoIllegalCommand;
  // The interface hands over a message that is as long as its header says.
  const auto* bytes = static_cast<const uint8_t*>(received);
  const size_t length = bytes[c::kOffLength] | (bytes[c::kOffLength + 1] << 8);
  return CapiDecompose(bytes, length, message);
}

// By the CAPI standard a zero CIP mask ends the signalling of incoming calls, so the same request
// both starts and stops listening.
KLErr KLCapiListenReq(uint32_t controller, uint32_t infoMask, uint32_t cipMask) {
  CapiMessage m = Cleared(gReg.applId, c::kListen, c::kReq, 0, controller);
  m.value[kCapiInfoMask] = infoMask;
  m.value[kCapiCipMask] = cipMask;
  return KLCapiPutMessage(m);
}

KLErr KLCapiConnectReq(uint32_t controller, uint32_t cipMask, const uint8_t* called, const uint8_t* calling,
                       uint16_t b1, uint16_t b2, uint16_t b3) {
  if (controller == 0xFFFFFFFF) return 1904;
  CapiMessage m = Cleared(gReg.applId, c::kConnect, c::kReq, 1, controller);
  // The request takes a single CIP value, not a mask, so the lowest set bit is used: 0x10 gives 4,
  // and 0x00010002 gives 1. The test for zero keeps the loop from running without end; an empty
  // mask sends 0.
  uint16_t cip = 0;
  if (cipMask)
    while (!(cipMask & (1u << cip))) ++cip;
  m.value[kCapiCipValue] = cip;
  m.structs[kCapiCalledNumber] = called;
  m.structs[kCapiCallingNumber] = calling;
  m.value[kCapiB1Protocol] = b1;
  m.value[kCapiB2Protocol] = b2;
  m.value[kCapiB3Protocol] = b3;
  return KLCapiPutMessage(m);
}

// The message carries the address of the data, not the bytes, so the memory must stay untouched
// until the confirmation with this handle arrives.
KLErr KLCapiDataB3Req(uint32_t ncci, uint32_t data, uint16_t length, uint16_t handle) {
  CapiMessage m = Cleared(gReg.applId, c::kDataB3, c::kReq, 0, ncci);
  m.value[kCapiData] = data;
  m.value[kCapiDataLength] = length;
  m.value[kCapiDataHandle] = handle;
  return KLCapiPutMessage(m);
}

KLErr KLCapiDisconnectB3Req(uint32_t ncci) {
  return KLCapiPutMessage(Cleared(gReg.applId, c::kDisconnectB3, c::kReq, 0, ncci));
}

KLErr KLCapiDisconnectReq(uint16_t applId, uint16_t number, uint32_t plci) {
  return KLCapiPutMessage(Cleared(applId, c::kDisconnect, c::kReq, number, plci));
}

KLErr KLCapiConnectB3Req(uint16_t applId, uint16_t number, uint32_t plci, const uint8_t* ncpi) {
  CapiMessage m = Cleared(applId, c::kConnectB3, c::kReq, number, plci);
  m.structs[kCapiNCPI] = ncpi;
  return KLCapiPutMessage(m);
}

// By the CAPI standard a response repeats the message number of its indication, so pass on the
// number received rather than a new one. The same holds for the other response builders.
KLErr KLCapiConnectResp(uint16_t applId, uint16_t number, uint32_t plci, uint16_t reject) {
  CapiMessage m = Cleared(applId, c::kConnect, c::kResp, number, plci);
  m.value[kCapiReject] = reject;
  return KLCapiPutMessage(m);
}

KLErr KLCapiAddressResp(uint8_t command, uint16_t applId, uint16_t number, uint32_t address) {
  return KLCapiPutMessage(Cleared(applId, command, c::kResp, number, address));
}

KLErr KLCapiConnectB3Resp(uint16_t applId, uint16_t number, uint32_t ncci, uint16_t reject) {
  CapiMessage m = Cleared(applId, c::kConnectB3, c::kResp, number, ncci);
  m.value[kCapiReject] = reject;
  return KLCapiPutMessage(m);
}

KLErr KLCapiDataB3Resp(uint16_t applId, uint16_t number, uint32_t ncci, uint16_t handle) {
  CapiMessage m = Cleared(applId, c::kDataB3, c::kResp, number, ncci);
  m.value[kCapiDataHandle] = handle;
  return KLCapiPutMessage(m);
}

// --- dispatcher -------------------------------------------------------------------------

void KLCapiIdle() {
  // The bound keeps a steady stream of data from holding the caller here; what is left stays
  // queued for the next call.
  for (int i = 0; i < kCapiMessagesPerIdle; ++i) {
    const KLErr got = KLCapiGetMessage(&gReceived);
    if (got.code() == c::kInfoQueueEmpty) return;
    if (!got.ok()) {
      if (gReg.level >= 1)
        KLConsolePrintf("KLCapi: CAPI_GET_CMSG returns error %08lX\n.", static_cast<uint32_t>(got.code()));
      return;
    }
    // m refers to the shared gReceived, so a handler that called KLCapiIdle again would have its
    // message replaced while still using it.
    const CapiMessage& m = gReceived;
    const uint32_t address = m.address();
    CKLCapiLine* line = nullptr;
    if (m.subcommand == c::kConf) {
      switch (m.command) {
        case c::kConnect:
        case c::kDisconnect:
          // A line that has just placed a call has no PLCI yet; the lookup then falls back to the
          // first line without one on the same controller.
          line = KLCapiFindConnectionByPLCI(address);
          break;
        case c::kConnectB3:
          // The address is an NCCI here, which contains the PLCI in its low part; the mask strips
          // the rest so that the line can be found by its PLCI.
          line = KLCapiFindConnectionByPLCI(address & c::kPlciMask);
          break;
        case c::kDisconnectB3:
        case c::kDataB3:
          line = FindNCCI(address);
          break;
        case c::kAlert:
        case c::kListen:
          break;
        default:
          if (gReg.level >= 1) KLConsolePrintf("KLCapi: Confirmation for unknown operation.\n");
          break;
      }
      const uint16_t info = m.Word(kCapiInfo);
      if (info != 0 && gReg.level >= 1)
        KLConsolePrintf("KLCapi: Return code %04lX on request %04lX.\n", uint32_t{info}, uint32_t{m.command});
      if (line)
        line->Confirmation(m);
      else
        UnroutedConfirmation(m);
    } else if (m.subcommand == c::kInd) {
      switch (m.command) {
        case c::kConnect:
        case c::kConnectActive:
        case c::kDisconnect:
          line = KLCapiFindConnectionByPLCI(address);
          break;
        case c::kConnectB3:
          line = KLCapiFindConnectionByPLCI(address & c::kPlciMask);
          break;
        case c::kConnectB3Active:
        case c::kDisconnectB3:
        case c::kDataB3:
          line = FindNCCI(address);
          break;
        default:
          if (gReg.level >= 1) KLConsolePrintf("KLCapi: Indication on unknown connection.\n");
          break;
      }
      if (gReg.level >= 2)
        KLConsolePrintf("KLCapi: Indication %04lX (Info=%04lX).\n", uint32_t{m.command},
                        static_cast<uint32_t>(m.Word(kCapiInfo)));
      if (line)
        line->Indication(m);
      else
        DefResponse(m);
    } else {
      if (gReg.level >= 1) KLConsolePrintf("KLCapi: Unknown subcommand in function KLCapiIdle.\n");
      return;
    }
  }
}

// Forgets the registration without telling the interface and frees the library despite any holds.
// The trace level cached in MsgLevel survives.
void KLCapiResetForTest() {
  gReg = Registration{};
  Capi2032Unload(true);
  gBinding = Binding{};
  gReceived = CapiMessage{};
}

// --- receive queue ----------------------------------------------------------------------

int CapiFifo::Append(const uint8_t* data, uint32_t length, uint32_t flags) {
  // With kCapiFifoCopied the bytes are stored right behind the chunk header in the same block, so
  // one delete frees both. Without it the chunk only points at the caller's memory, which must
  // outlive the chunk. If memory runs out, 0 is returned and the queue is unchanged.
  const bool copied = (flags & kCapiFifoCopied) != 0;
  const size_t size = sizeof(Chunk) + (copied ? length : 0);
  void* block = ::operator new(size, std::nothrow);
  if (!block) return 0;
  std::memset(block, 0, size);
  auto* chunk = static_cast<Chunk*>(block);
  uint8_t* own = static_cast<uint8_t*>(block) + sizeof(Chunk);
  if (copied && length) std::memcpy(own, data, length);
  chunk->next = nullptr;
  chunk->length = length;
  chunk->flags = flags;
  chunk->data = copied ? own : data;
  if (last_)
    last_->next = chunk;
  else
    first_ = chunk;
  last_ = chunk;
  ++count_;
  total_ += length;
  return 1;
}

// On an empty queue only data is set, to null; length and flags keep their old values, so test the
// result first. A pointer to copied data is valid until that chunk is popped.
int CapiFifo::Peek(const uint8_t** data, uint32_t* length, uint32_t* flags) const {
  if (!first_) {
    if (data) *data = nullptr;
    return 0;
  }
  if (data) *data = first_->data;
  if (length) *length = first_->length;
  if (flags) *flags = first_->flags;
  return 1;
}

int CapiFifo::PopFront() {
  Chunk* chunk = first_;
  if (!chunk) return 0;
  first_ = chunk->next;
  // Without this reset, the next Append would link its chunk to the freed one instead of making it
  // the first.
  if (!first_) last_ = nullptr;
  --count_;
  // The total must drop before the chunk is freed, as its length is read from it: with chunks of
  // 100 and 28 bytes queued, total_ goes from 128 to 28.
  total_ -= chunk->length;
  ::operator delete(chunk);
  return 1;
}

void CapiFifo::Clear() {
  while (PopFront()) {
  }
  count_ = 0;
  total_ = 0;
}
