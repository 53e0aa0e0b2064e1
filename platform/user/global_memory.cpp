/*
 * Keeps a process-wide table of memory blocks behind the Global* functions and the byte-copying
 * helpers. AllocLocked enters each new block in two maps, one from handle to block and one from
 * data address to handle, and whatever moves or frees a block must update both. Each public
 * function takes the table's mutex once and then uses the inner helpers, which expect it to be
 * held, since std::mutex cannot be locked again by its owner.
 */
#include "platform/user/global_memory.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "platform/win32/kernel.h"
#include "platform/win32/user.h"

namespace vell::user {
namespace {

constexpr uintptr_t kFirstMovable = 0x10000000;
constexpr uintptr_t kLastMovable = 0x1FFFFFF0;

// size is the size asked for, which can be less than the buffer: an empty block still owns one
// byte, and a fixed block shrunk in place keeps its old buffer.
struct Block {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  unsigned flags = 0;
  unsigned locks = 0;
};

struct Heap {
  std::mutex mu;
  std::map<uintptr_t, Block> blocks;           // by handle
  // Holds start addresses only, so a pointer into the middle of a block is not found.
  std::map<const void*, uintptr_t> by_address;  // address -> handle
  uintptr_t next = kFirstMovable;
};

Heap& H() {
  static Heap* h = new Heap;  // lives to the end: blocks may be freed by late destructors
  return *h;
}

uintptr_t Key(HGLOBAL h) { return reinterpret_cast<uintptr_t>(h); }

std::unique_ptr<uint8_t[]> Allocate(size_t size, bool zero) {
  // At least one byte, so every block has an address of its own.
  std::unique_ptr<uint8_t[]> p(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  if (p && zero) std::memset(p.get(), 0, size == 0 ? 1 : size);
  return p;
}

// The pointer stays good while the mutex is held and the entry is not erased; std::map does not
// move its other entries.
Block* Find(Heap& h, HGLOBAL handle) {
  auto it = h.blocks.find(Key(handle));
  return it == h.blocks.end() ? nullptr : &it->second;
}

// The block, or null with ERROR_INVALID_HANDLE.
Block* FindOrFail(Heap& h, HGLOBAL handle) {
  Block* b = Find(h, handle);
  if (!b) SetLastError(ERROR_INVALID_HANDLE);
  return b;
}

HGLOBAL AllocLocked(Heap& h, unsigned flags, size_t size) {
  // Exactly 2 GiB still passes; one byte more is refused before allocating.
  if (size > (static_cast<size_t>(1) << 31)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Block b;
  b.data = Allocate(size, (flags & GMEM_ZEROINIT) != 0);
  if (!b.data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b.size = size;
  b.flags = flags & (GMEM_MOVEABLE | GMEM_SHARE | GMEM_DISCARDABLE);
  uintptr_t key;
  if (flags & GMEM_MOVEABLE) {
    // Handle numbers step by 8 so that a handle never looks like a short integer.
    do {
      // Steps before testing, so the first handle is 0x10000008. Past the end the search starts
      // over and skips numbers still in use.
      h.next += 8;
      if (h.next > kLastMovable) h.next = kFirstMovable;
    } while (h.blocks.count(h.next));
    key = h.next;
  } else {
    key = reinterpret_cast<uintptr_t>(b.data.get());
  }
  // Must come before the move below, which empties b.data.
  h.by_address[b.data.get()] = key;
  h.blocks.emplace(key, std::move(b));
  return reinterpret_cast<HGLOBAL>(key);
}

}  // namespace

bool GlobalBytes(HGLOBAL block, std::vector<uint8_t>* bytes) {
  Heap& h = H();
  std::lock_guard<std::mutex> lock(h.mu);
  Block* b = Find(h, block);
  if (!b) return false;
  bytes->assign(b->data.get(), b->data.get() + b->size);
  return true;
}

HGLOBAL GlobalFromBytes(const std::vector<uint8_t>& bytes, unsigned flags) {
  Heap& h = H();
  std::lock_guard<std::mutex> lock(h.mu);
  // Zeroing is dropped because the copy overwrites the whole block.
  HGLOBAL g = AllocLocked(h, flags & ~GMEM_ZEROINIT, bytes.size());
  if (g && !bytes.empty()) std::memcpy(Find(h, g)->data.get(), bytes.data(), bytes.size());
  return g;
}

bool IsGlobalBlock(HGLOBAL block) {
  Heap& h = H();
  std::lock_guard<std::mutex> lock(h.mu);
  return Find(h, block) != nullptr;
}

size_t GlobalBlockCount() {
  Heap& h = H();
  std::lock_guard<std::mutex> lock(h.mu);
  return h.blocks.size();
}

}  // namespace vell::user

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  auto& h = vell::user::H();
  std::lock_guard<std::mutex> lock(h.mu);
  return vell::user::AllocLocked(h, flags, bytes);
}

// Resizes in one of three ways: a fixed block in place, a fixed block that may move under a new
// handle, or a movable block under its old handle. Until the new buffer exists nothing is changed,
// so a failure leaves the block as it was.
HGLOBAL GlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags) {
  auto& h = vell::user::H();
  std::lock_guard<std::mutex> lock(h.mu);
  vell::user::Block* b = vell::user::FindOrFail(h, block);
  if (!b) return nullptr;
  // Changes only the discardable flag; the byte count is ignored.
  if (flags & GMEM_MODIFY) {
    b->flags = (b->flags & ~GMEM_DISCARDABLE) | (flags & GMEM_DISCARDABLE);
    return block;
  }
  bool fixed = !(b->flags & GMEM_MOVEABLE);
  // A fixed block's handle is its address, so it may only move when the caller allows it.
  if (fixed && !(flags & GMEM_MOVEABLE)) {
    // A fixed block can shrink in place but not grow, not even back to an earlier, larger size.
    if (bytes > b->size) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    b->size = bytes;
    return block;
  }
  auto data = vell::user::Allocate(bytes, false);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  size_t keep = bytes < b->size ? bytes : b->size;
  std::memcpy(data.get(), b->data.get(), keep);
  if ((flags & GMEM_ZEROINIT) && bytes > keep) std::memset(data.get() + keep, 0, bytes - keep);
  // Done while b still owns the old buffer, whose address is the key to remove.
  h.by_address.erase(b->data.get());
  if (fixed) {
    // Moved out first, because erasing the entry destroys the block b points to. The caller must
    // go on with the returned handle; the old one is dead.
    vell::user::Block moved = std::move(*b);
    h.blocks.erase(vell::user::Key(block));
    moved.data = std::move(data);
    moved.size = bytes;
    uintptr_t key = reinterpret_cast<uintptr_t>(moved.data.get());
    h.by_address[moved.data.get()] = key;
    h.blocks.emplace(key, std::move(moved));
    return reinterpret_cast<HGLOBAL>(key);
  }
  // Releases the old buffer, so pointers from an earlier GlobalLock end here; handle and lock
  // count stay.
  b->data = std::move(data);
  b->size = bytes;
  h.by_address[b->data.get()] = vell::user::Key(block);
  return block;
}

// Returns null on success and the handle itself on failure. The lock count is not consulted.
HGLOBAL GlobalFree(HGLOBAL block) {
  auto& h = vell::user::H();
  std::lock_guard<std::mutex> lock(h.mu);
  auto it = h.blocks.find(vell::user::Key(block));
  if (it == h.blocks.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return block;
  }
  h.by_address.erase(it->second.data.get());
  h.blocks.erase(it);
  return nullptr;
}

LPVOID GlobalLock(HGLOBAL block) {
  auto& h = vell::user::H();
  std::lock_guard<std::mutex> lock(h.mu);
  vell::user::Block* b = vell::user::FindOrFail(h, block);
  if (!b) return nullptr;
  // Only movable blocks count locks, and the count stops at GMEM_LOCKCOUNT, the most GlobalFlags
  // can report.
  if ((b->flags & GMEM_MOVEABLE) && b->locks < GMEM_LOCKCOUNT) ++b->locks;
  return b->data.get();
}

BOOL GlobalUnlock(HGLOBAL block) {
  auto& h = vell::user::H();
  std::lock_guard<std::mutex> lock(h.mu);
  vell::user::Block* b = vell::user::FindOrFail(h, block);
  if (!b) return FALSE;
  // FALSE with NO_ERROR means the block is now unlocked, or already was; a bad handle gives FALSE
  // with ERROR_INVALID_HANDLE.
  if (b->locks == 0) {
    SetLastError(NO_ERROR);
    return FALSE;
  }
  --b->locks;
  if (b->locks == 0) {
    SetLastError(NO_ERROR);
    return FALSE;
  }
  return TRUE;
}

SIZE_T GlobalSize(HGLOBAL block) {
  auto& h = vell::user::H();
  std::lock_guard<std::mutex> lock(h.mu);
  vell::user::Block* b = vell::user::FindOrFail(h, block);
  if (!b) return 0;
  // An empty block also gives 0; only the last error tells it from a bad handle.
  return b->size;
}

UINT GlobalFlags(HGLOBAL block) {
  auto& h = vell::user::H();
  std::lock_guard<std::mutex> lock(h.mu);
  vell::user::Block* b = vell::user::FindOrFail(h, block);
  if (!b) return GMEM_INVALID_HANDLE;
  return (b->locks & GMEM_LOCKCOUNT) | (b->flags & (GMEM_DISCARDABLE | GMEM_SHARE));
}

HGLOBAL GlobalHandle(LPCVOID pointer) {
  auto& h = vell::user::H();
  std::lock_guard<std::mutex> lock(h.mu);
  auto it = h.by_address.find(pointer);
  if (it == h.by_address.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<HGLOBAL>(it->second);
}
