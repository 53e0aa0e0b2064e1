#include "server/store/conftable.h"

#include <new>
#include <vector>

#include "server/store/srverrors.h"

namespace {

std::vector<ConfTableEntry>& Table() {
  static std::vector<ConfTableEntry> table;
  return table;
}

ConfTableEntry* Find(int16_t volume, int32_t dirId) {
  if (volume == 0) return nullptr;
  for (ConfTableEntry& e : Table())
    if (e.volume == volume && e.dirId == dirId) return &e;
  return nullptr;
}

}  // namespace

int32_t UpdateConfTable(const ObjSpec& spec, uint32_t highestUid, bool hasDirectoryId) {
  ConfTableEntry* e = Find(spec.volume, spec.dirId);
  if (e == nullptr) {
    for (ConfTableEntry& free : Table()) {
      if (free.volume == 0) {
        e = &free;
        break;
      }
    }
  }
  if (e == nullptr) {
    try {
      Table().push_back(ConfTableEntry{});
    } catch (const std::bad_alloc&) {
      return kSrvErrNoMemory;
    }
    e = &Table().back();
  }
  e->volume = spec.volume;
  e->dirId = spec.dirId;
  e->value = highestUid;
  e->flags = hasDirectoryId ? kConfHasDirectoryId : 0;
  return 0;
}

bool ConfTableFind(int16_t volume, int32_t dirId, uint32_t* value) {
  const ConfTableEntry* e = Find(volume, dirId);
  if (e != nullptr && value != nullptr) *value = e->value;
  return e != nullptr;
}

bool ConfTableRemove(int16_t volume, int32_t dirId) {
  ConfTableEntry* e = Find(volume, dirId);
  if (e == nullptr) return false;
  *e = ConfTableEntry{};
  return true;
}

uint32_t ConfTableCount() { return static_cast<uint32_t>(Table().size()); }

bool ConfTableEntryAt(uint32_t index, ConfTableEntry* out) {
  if (index >= Table().size()) return false;
  *out = Table()[index];
  return true;
}

void ConfTableClearEntry(uint32_t index) {
  if (index < Table().size()) Table()[index] = ConfTableEntry{};
}

void ConfTableReset() { std::vector<ConfTableEntry>().swap(Table()); }
