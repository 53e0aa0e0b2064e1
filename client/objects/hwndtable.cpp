#include "client/objects/hwndtable.h"

#include <cstdint>

namespace {

struct HwndEntry {
  HWND handle;
  CPropertyRoot* object;  // not owned
};

HwndEntry gTable[kHwndTableSize];

uint32_t Home(HWND h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)) & (kHwndTableSize - 1); }
uint32_t Next(uint32_t i) { return (i + 1) & (kHwndTableSize - 1); }

// The slot holding the handle, or -1. Removal keeps every entry reachable from its home
// slot without a gap, so a probe stops at the first free slot.
int32_t Find(HWND h) {
  if (h == nullptr) return -1;
  uint32_t i = Home(h);
  for (int32_t n = 0; n < kHwndTableSize; ++n, i = Next(i)) {
    if (gTable[i].handle == h) return static_cast<int32_t>(i);
    if (gTable[i].handle == nullptr) return -1;
  }
  return -1;
}

// Frees slot `hole` and moves later entries of the probe run back over it, so that no
// entry is left behind a free slot (deletion in a linear-probing table).
void FreeSlot(uint32_t hole) {
  gTable[hole] = HwndEntry{};
  for (uint32_t j = Next(hole); gTable[j].handle != nullptr; j = Next(j)) {
    const uint32_t home = Home(gTable[j].handle);
    // The entry may move to the hole when its home does not lie cyclically in (hole, j].
    const bool homeBetween = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
    if (!homeBetween) {
      gTable[hole] = gTable[j];
      gTable[j] = HwndEntry{};
      hole = j;
    }
  }
}

}  // namespace

void InitHwndTable() {
  for (HwndEntry& e : gTable) e = HwndEntry{};
}

int32_t HwndTableAdd(HWND handle, CPropertyRoot* object) {
  if (handle == nullptr) return 0;
  const int32_t existing = Find(handle);
  if (existing >= 0) {
    gTable[existing].object = object;
    return 1;
  }
  uint32_t i = Home(handle);
  for (int32_t n = 0; n < kHwndTableSize; ++n, i = Next(i)) {
    if (gTable[i].handle == nullptr) {
      gTable[i] = HwndEntry{handle, object};
      return 1;
    }
  }
  return 0;
}

void HwndTableRemove(HWND handle) {
  const int32_t at = Find(handle);
  if (at >= 0) FreeSlot(static_cast<uint32_t>(at));
}

CPropertyRoot* HwndTableLookup(HWND handle) {
  const int32_t at = Find(handle);
  return at >= 0 ? gTable[at].object : nullptr;
}

int32_t HwndTableCount() {
  int32_t n = 0;
  for (const HwndEntry& e : gTable) n += e.handle != nullptr;
  return n;
}
