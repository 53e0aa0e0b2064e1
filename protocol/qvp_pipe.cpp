// The pipe layer: the process's table of pipe slots, the server's hidden window and the
// shared blocks of the pipes.
#include "protocol/qvp_pipe.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/shared_memory.h"
#include "platform/win32/user.h"
#include "protocol/qvp_globals.h"
#include "protocol/qvp_pipe_format.h"
#include "runtime/klconsole.h"
#include "runtime/klkeyword.h"
#include "runtime/klsys.h"

namespace vp = vell::platform;

namespace {

// On the serving side a slot goes from free to reserved, created, in use and back to free; on the
// client side it goes from reserved straight to in use. The generation is set anew for each pipe,
// so an ID kept from an earlier pipe can be told apart.
struct PipeSlot {
  uint32_t state = kPipeSlotFree;
  uint16_t generation = 0;
  vp::SharedBlock block;  // the mapping; block.view is the slot's view
  bool created = false;   // this process created the block (and removes its name)
  bool protectedView = false;
};

struct PipeTable {
  std::vector<PipeSlot> slots;
  uint16_t counter = 0;
  bool settingsRead = false;
  bool debug = false;
  bool protect = false;
  HWND window = nullptr;
  bool mayHoldCreated = false;  // a slot became kPipeSlotCreated since a scan last found none
};

PipeTable& Table() {
  static PipeTable* table = new PipeTable;  // lives to the end of the process
  return *table;
}

void ReadSettings(PipeTable& t) {
  // The profile is read once, before the table is first used, so it does not overwrite a later
  // PipeSetProtect.
  if (t.settingsRead) return;
  t.settingsRead = true;
  t.debug = KLGetProfileInt("DEBUG", "Local", 0) != 0;
  t.protect = KLGetProfileInt("ZUDarid", "PipeProtect", 0) != 0;
  // Generations start from the process id so that two servers of one user rarely pick
  // the same pipe names; a name still taken is skipped at creation.
  t.counter = static_cast<uint16_t>(getpid());
}

uint16_t NextGeneration(PipeTable& t) {
  // Generation 0 marks an ID as invalid, so the counter steps from 65535 to 1.
  if (++t.counter == 0) ++t.counter;
  return t.counter;
}

// Functions that hand out or look up slots by number get the table here, so the settings and the
// default slots exist whichever of them is called first.
PipeTable& Ready() {
  PipeTable& t = Table();
  ReadSettings(t);
  if (t.slots.empty()) {
    t.slots.resize(kPipeDefaultSlots);
    for (auto& slot : t.slots) slot.generation = NextGeneration(t);
  }
  return t;
}

// The "QV/Pipe:" lines, written only with [DEBUG] Local.
#define PIPE_TRACE(...)                                  \
  do {                                                   \
    if (Table().debug) KLConsolePrintf(__VA_ARGS__);     \
  } while (0)

uint32_t Low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// How long a client waits for a server window to hand out a pipe.
constexpr UINT kPipeAllocateTimeoutMs = 10000;

// The name follows from the ID alone, so both processes can derive it: slot 3 with generation
// 0x1234 is ID 0x12340003 and "QVP-Pipe-305397763". ID 0 names the server's window instead; no
// pipe can have it, as its generation would be 0.
void PipeName(uint32_t id, char* name, size_t size) { std::snprintf(name, size, "QVP-Pipe-%lu", (unsigned long)id); }

PipeSlot* SlotOfView(const void* address) {
  PipeTable& t = Table();
  const uint8_t* p = static_cast<const uint8_t*>(address);
  for (auto& slot : t.slots) {
    if (slot.block.view && p >= slot.block.view && p < slot.block.view + kPipeBlockSize) return &slot;
  }
  return nullptr;
}

// The half whose flags carry this process's lock count: the peer's half.
uint8_t* LockHalf(uint8_t* view, const PipeSlot& slot) {
  return view + (slot.created ? kPipeClientHalf : kPipeServerHalf);
}

LRESULT CALLBACK PipeWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // The allocation runs inside the server's window procedure, and the new ID travels back to the
  // client as the message result; 0 tells it that no pipe was made.
  if (message == kPipeAllocateMessage) return wparam == 1 ? static_cast<LRESULT>(PipeServerAllocate()) : 0;
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// Opens (client) or creates (server) the block of `id` into `slot`. 0; 1018 invalid slot,
// 1019 generation 0; 1044 the block cannot be opened; 1075 it cannot be created.
KLErr OpenMapping(uint32_t id, bool create, PipeSlot& slot) {
  if ((id & 0xFFFF) >= kPipeInvalidSlot) return KLErr(kSrvErrResourceLimit);
  if ((id >> 16) == 0) return KLErr(kSrvErrInternal);
  char name[32];
  PipeName(id, name, sizeof name);
  DWORD error = 0;
  bool ok;
  if (create) {
    PIPE_TRACE("QV/Pipe: Creating new pipe ID=%08lX (\"%s\")\n", (uint32_t)id, name);
    ok = vp::SharedMemoryCreate(name, kPipeBlockSize, &slot.block, &error);
    PIPE_TRACE("QV/Pipe: Allocating 2 %lu-byte memory pipe buffers\n", (uint32_t)kPipeHalfBytes);
  } else {
    PIPE_TRACE("QV/Pipe: Open existing pipe ID=%08lX (\"%s\")\n", (uint32_t)id, name);
    ok = vp::SharedMemoryOpen(name, kPipeBlockSize, &slot.block, &error);
  }
  if (!ok) {
    KLConsolePrintf("QV/Pipe: Could not %s pipe.\n", create ? "create" : "open existing");
    return KLErr(create ? kSrvErrNoSocket : kSrvErrServerNotFound);
  }
  slot.created = create;
  uint8_t* view = slot.block.view;
  const uint32_t now = KLTickCount();
  if (create) {
    // Only the creator lays out the block. A client opens it after the server has filled it in, so
    // clearing it there would wipe the signatures and the open flag.
    std::memset(view, 0, kPipeBlockSize);
    PipeSetField(view + kPipeClientHalf, kPipeHalfSize, kPipeDataSize);
    PipeSetField(view + kPipeServerHalf, kPipeHalfSize, kPipeDataSize);
    PipeSetField(view + kPipeClientHalf, kPipeHalfHeartbeat, now);
  }
  uint8_t* owner = view + (create ? kPipeServerHalf : kPipeClientHalf);
  PipeSetField(owner, kPipeHalfMapping, static_cast<uint32_t>(slot.block.fd));
  PipeSetField(owner, kPipeHalfHeartbeat, now);
  // Access is closed last because the writes above need it open. With protection on, the block may
  // from here on be touched only between PipeLock and PipeUnlock.
  if (Table().protect) {
    slot.protectedView = true;
    (void)vp::SharedMemoryProtect(slot.block, false);
  }
  PIPE_TRACE("QV/Pipe: Pipe open at %08lX.\n", Low32(view));
  return KLErr(0);
}

}  // namespace

void ReservePipeTable(uint32_t count) {
  PipeTable& t = Ready();
  // Slot indices must stay below kPipeInvalidSlot, or OpenMapping refuses their IDs. The table
  // only grows here, and growing can move the slots, so no PipeSlot reference may be held across
  // this call.
  if (count > kPipeInvalidSlot) count = kPipeInvalidSlot;
  while (t.slots.size() < count) {
    t.slots.emplace_back();
    t.slots.back().generation = NextGeneration(t);
  }
}

void LinkReadNetBufs(const char* text) {
  NetBufsSettings settings;
  if (text) (void)KLParseKeyValueLine(text, kNetBufsKeys, &settings, 0, nullptr);
  ReservePipeTable(settings.netq > 0 ? static_cast<uint32_t>(settings.netq) : 0);
}

void PipeTableReset() {
  PipeTable& t = Ready();
  for (auto& slot : t.slots) {
    if (slot.block.view) {
      if (slot.protectedView) (void)vp::SharedMemoryProtect(slot.block, true);
      vp::SharedMemoryClose(&slot.block, slot.created);
    }
    slot = PipeSlot{};
    // A fresh generation makes IDs from before the reset fail the check in PipeIdSlot. Views
    // handed out earlier are closed and must not be used again.
    slot.generation = NextGeneration(t);
  }
}

void PipeSetProtect(bool on) {
  PipeTable& t = Ready();
  // This applies to mappings opened later; a block already open keeps the mode stored in its slot.
  t.protect = on;
}

// Picks the lowest slot in state `from`. Failure is reported as the table size, not as
// kPipeInvalidSlot, so callers compare the result with slots.size().
uint32_t PipeAllocSlot(uint32_t from, uint32_t to) {
  PipeTable& t = Ready();
  for (uint32_t i = 0; i < t.slots.size(); ++i) {
    if (t.slots[i].state == from) {
      t.slots[i].state = to;
      PIPE_TRACE("QV/Pipe: Allocating slot %lu (%lu -> %lu).\n", (uint32_t)i, (uint32_t)from, (uint32_t)to);
      return i;
    }
  }
  return static_cast<uint32_t>(t.slots.size());
}

void PipeFreeSlot(uint32_t slot) {
  PipeTable& t = Ready();
  if (slot >= t.slots.size()) return;
  PIPE_TRACE("QV/Pipe: Freeing slot %lu.\n", (uint32_t)slot);
  t.slots[slot].state = kPipeSlotFree;
}

uint32_t PipeMakeId(uint32_t slot, uint16_t generation) { return (static_cast<uint32_t>(generation) << 16) | slot; }

// A nonzero `check` also demands the slot's present generation, which turns away IDs of earlier
// pipes in the same slot. With 0, only the slot range and a nonzero generation are tested.
uint32_t PipeIdSlot(uint32_t id, int32_t check) {
  PipeTable& t = Ready();
  const uint32_t slot = id & 0xFFFF;
  const uint16_t generation = static_cast<uint16_t>(id >> 16);
  if (slot >= t.slots.size() || generation == 0) return kPipeInvalidSlot;
  if (check && t.slots[slot].generation != generation) return kPipeInvalidSlot;
  return slot;
}

uint16_t PipeIdGeneration(uint32_t id, int32_t check) {
  return PipeIdSlot(id, check) == kPipeInvalidSlot ? 0 : static_cast<uint16_t>(id >> 16);
}

uint32_t PipeSlotState(uint32_t slot) {
  PipeTable& t = Ready();
  return slot < t.slots.size() ? t.slots[slot].state : kPipeSlotFree;
}

KLErr PipeServerStart(const char*) {
  PipeTable& t = Ready();
  // A second start finds the window and does nothing. The title made from ID 0 below is what
  // PipeFindServer searches for, together with the class name. The result of registering the class
  // is ignored, since the class may already exist; the window decides the outcome.
  if (t.window && IsWindow(t.window)) return KLErr(0);
  WNDCLASSA wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = PipeWindowProc;
  wc.lpszClassName = "QVPPipeClass";
  (void)RegisterClassA(&wc);
  char title[32];
  PipeName(0, title, sizeof title);
  t.window = CreateWindowExA(0, "QVPPipeClass", title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, MainFrameWindow, nullptr, nullptr, nullptr);
  return KLErr(t.window ? 0 : kSrvErrNoSocket);
}

uint32_t PipeServerAllocate() {
  PipeTable& t = Ready();
  PIPE_TRACE("QV/Pipe: WinProc pipe allocation request.\n");
  const uint32_t slot = PipeAllocSlot(kPipeSlotFree, kPipeSlotReserved);
  if (slot >= t.slots.size()) return 0;
  // A name another server of this user still holds is passed over for the next
  // generation.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Each attempt keeps the slot and changes the generation, and with it the ID and the block's
    // name. After eight failures the slot is released and 0 returned.
    PipeSlot& s = t.slots[slot];
    s.generation = NextGeneration(t);
    const uint32_t id = PipeMakeId(slot, s.generation);
    PIPE_TRACE("QV/Pipe: Pipe assigned ID=%08lX.\n", (uint32_t)id);
    if (!OpenMapping(id, true, s).ok()) continue;
    uint8_t* view = s.block.view;
    // With protection on, OpenMapping has closed access to the block, so these writes need the
    // lock. Setting the server flags as a whole loses no lock bits, because the creator counts its
    // locks in the client half.
    PipeLock(view);
    PipeSetField(view + kPipeServerHalf, kPipeHalfSignature, kPipeSignatureServer);
    PipeSetField(view + kPipeServerHalf, kPipeHalfFlags, kPipeFlagOpen);
    PipeSetField(view + kPipeClientHalf, kPipeHalfSignature, kPipeSignatureClient);
    PipeUnlock(view);
    s.state = kPipeSlotCreated;
    t.mayHoldCreated = true;
    return id;
  }
  PipeFreeSlot(slot);
  return 0;
}

KLErr PipeFindServer(const char* name, uint32_t* id, uint8_t** view) {
  PipeTable& t = Ready();
  char title[32];
  PipeName(0, title, sizeof title);
  HWND server = FindWindowA("QVPPipeClass", title);
  if (!server) {
    PIPE_TRACE("QV/Pipe: Could not find server \"%s\" (1044).\n", name ? name : "");
    return KLErr(kSrvErrServerNotFound);
  }
  // The slot is reserved before the server is asked, so a full client table does not cost the
  // server a pipe. Each failure below has to give the slot back.
  const uint32_t slot = PipeAllocSlot(kPipeSlotFree, kPipeSlotReserved);
  if (slot >= t.slots.size()) return KLErr(kSrvErrNoSocket);
  // A window whose process no longer takes messages (stopped, or hung) is no server: the
  // client does not wait for it for good.
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutA(server, kPipeAllocateMessage, 1, 0, SMTO_ABORTIFHUNG, kPipeAllocateTimeoutMs, &answer) == 0) {
    PIPE_TRACE("QV/Pipe: Server \"%s\" did not answer (1044).\n", name ? name : "");
    PipeFreeSlot(slot);
    return KLErr(kSrvErrServerNotFound);
  }
  const uint32_t serverId = static_cast<uint32_t>(answer);
  PIPE_TRACE("QV/Pipe: Server returned ID=%08lX.\n", (uint32_t)serverId);
  if (serverId == 0) {
    PipeFreeSlot(slot);
    return KLErr(kSrvErrResourceLimit);
  }
  const uint16_t generation = static_cast<uint16_t>(serverId >> 16);
  if (generation == 0) {
    PipeFreeSlot(slot);
    return KLErr(kSrvErrServerNotFound);
  }
  // The client's own slot records the view; its number is in the client's ID.
  PipeSlot& s = t.slots[slot];
  // The client takes over the server's generation but keeps its own slot number: server ID
  // 0x12340003 in client slot 0 becomes 0x12340000. The block must be opened with the server's ID,
  // since its name is made from that one.
  s.generation = generation;
  const KLErr err = OpenMapping(serverId, false, s);
  if (!err.ok()) {
    PipeFreeSlot(slot);
    return err;
  }
  s.state = kPipeSlotInUse;
  *id = PipeMakeId(slot, generation);
  *view = s.block.view;
  return KLErr(0);
}

uint32_t PipeTakeCreated() {
  PipeTable& t = Ready();
  // A server asks on every pass of its listener: the table is walked only after a creation.
  if (!t.mayHoldCreated) return 0;
  // One created pipe is handed out per call and marked in use so that it is not returned twice.
  // The hint is cleared only by a scan that finds none, since more created slots may follow the
  // first hit.
  for (uint32_t i = 0; i < t.slots.size(); ++i) {
    if (t.slots[i].state == kPipeSlotCreated) {
      t.slots[i].state = kPipeSlotInUse;
      return PipeMakeId(i, t.slots[i].generation);
    }
  }
  t.mayHoldCreated = false;
  return 0;
}

KLErr PipeGetCreated(const char*, uint32_t id, uint8_t** view) {
  PipeTable& t = Ready();
  const uint32_t slot = PipeIdSlot(id, 1);
  // An ID from PipeTakeCreated is already in use, so that state is accepted as well as created. A
  // failure leaves *view as it was.
  if (slot == kPipeInvalidSlot || !t.slots[slot].block.view || !t.slots[slot].created ||
      t.slots[slot].state == kPipeSlotFree || t.slots[slot].state == kPipeSlotReserved) {
    PIPE_TRACE("QV/Pipe: Create pipe failed - bad ID.\n");
    return KLErr(kSrvErrNotConfigured);
  }
  t.slots[slot].state = kPipeSlotInUse;
  *view = t.slots[slot].block.view;
  PIPE_TRACE("QV/Pipe: Create pipe returned %08lX.\n", Low32(*view));
  return KLErr(0);
}

void PipeCloseMapping(int32_t serverSide, uint8_t** view) {
  if (!view || !*view) return;
  PIPE_TRACE("QV/Pipe: %s pipe at %08lX.\n", serverSide ? "Freeing" : "Closing", Low32(*view));
  PipeTable& t = Ready();
  for (uint32_t i = 0; i < t.slots.size(); ++i) {
    PipeSlot& s = t.slots[i];
    // The view must be the start of the block. The caller's pointer is cleared even if no slot
    // matches, and the block's name goes only when the server side closes a block this process
    // created.
    if (s.block.view != *view) continue;
    if (s.protectedView) (void)vp::SharedMemoryProtect(s.block, true);
    vp::SharedMemoryClose(&s.block, serverSide != 0 && s.created);
    s.created = false;
    s.protectedView = false;
    PipeFreeSlot(i);
    break;
  }
  *view = nullptr;
}

void PipeAbort(uint32_t id, uint32_t reason) {
  PipeTable& t = Ready();
  const uint32_t slot = PipeIdSlot(id, 1);
  if (slot == kPipeInvalidSlot || !t.slots[slot].block.view) return;
  PIPE_TRACE("QV/Pipe: Abort pipe ID=%08lX, rc=%lu.\n", (uint32_t)id, (uint32_t)reason);
  uint8_t* view = t.slots[slot].block.view;
  // The flags and the reason are written before the mapping closes, so that they stand in the
  // shared block for a peer that still has it mapped.
  PipeLock(view);
  uint8_t* half = view + kPipeServerHalf;
  PipeSetField(half, kPipeHalfFlags, (PipeField(half, kPipeHalfFlags) & ~kPipeFlagOpen) | kPipeFlagClosing);
  PipeSetField(half, kPipeHalfReason, reason);
  PipeUnlock(view);
  PipeCloseMapping(1, &view);
}

void PipeLock(uint8_t* view) {
  PipeSlot* slot = SlotOfView(view);
  if (!slot || !slot->protectedView) return;
  // Access has to be opened first because the lock count lives inside the protected block. Two
  // flag bits form the count: the first lock sets kPipeFlagLock1 and a nested one kPipeFlagLock2,
  // so locks may nest two deep.
  if (!vp::SharedMemoryProtect(slot->block, true)) {
    KLConsolePrintf("Error: Could not set access to pipe memory (%08lX). **\n", 0u);
    return;
  }
  uint8_t* half = LockHalf(slot->block.view, *slot);
  const uint32_t flags = PipeField(half, kPipeHalfFlags);
  if (!(flags & kPipeFlagLock1)) {
    PipeSetField(half, kPipeHalfFlags, flags | kPipeFlagLock1);
  } else if (!(flags & kPipeFlagLock2)) {
    PipeSetField(half, kPipeHalfFlags, flags | kPipeFlagLock2);
  } else {
    KLConsolePrintf("Error: Could not enable access to pipe memory (too many locks). **\n");
  }
}

void PipeUnlock(uint8_t* view) {
  PipeSlot* slot = SlotOfView(view);
  if (!slot || !slot->protectedView) return;
  uint8_t* half = LockHalf(slot->block.view, *slot);
  uint32_t flags = PipeField(half, kPipeHalfFlags);
  // Locks come off in reverse order: after two locks, the first unlock clears kPipeFlagLock2 and
  // access stays open, the second clears kPipeFlagLock1 and closes it. The flags must be stored
  // before access is closed.
  if (flags & kPipeFlagLock2) {
    flags &= ~kPipeFlagLock2;
  } else if (flags & kPipeFlagLock1) {
    flags &= ~kPipeFlagLock1;
  } else {
    KLConsolePrintf("Error: Could not disable access to pipe memory (pipe not locked). **\n");
    return;
  }
  PipeSetField(half, kPipeHalfFlags, flags);
  if (!(flags & (kPipeFlagLock1 | kPipeFlagLock2))) {
    if (!vp::SharedMemoryProtect(slot->block, false))
      KLConsolePrintf("Error: Could not set access to pipe memory (%08lX). **\n", 0u);
  }
}

// Takes an address anywhere inside the block. Unlike PipeLock, which silently ignores an address
// it does not know, this reports one.
void PipeLockAt(const void* address) {
  PipeSlot* slot = SlotOfView(address);
  if (!slot) {
    KLConsolePrintf("Error: Could not find pipe to lock.\n");
    return;
  }
  PipeLock(slot->block.view);
}

// Undoes one PipeLockAt; the address may differ from the one locked as long as it lies in the same
// block.
void PipeUnlockAt(const void* address) {
  PipeSlot* slot = SlotOfView(address);
  if (!slot) {
    KLConsolePrintf("Error: Could not find pipe to unlock.\n");
    return;
  }
  PipeUnlock(slot->block.view);
}
