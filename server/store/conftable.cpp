/*
 * Remembers, per conference folder, the last uid handed out and whether the conference has a
 * directory entry. TakeConferenceUid draws a uid, stamps the item and records the uid under the
 * parent conference. Volume 0 marks a blank slot: removal blanks in place so other indexes stay
 * valid, and an update reuses a blank before growing the table.
 */
#include "server/store/conftable.h"

#include <new>
#include <vector>

#include "server/store/itemrec.h"
#include "server/store/objformat.h"
#include "server/store/openobj.h"
#include "server/store/srverrors.h"

namespace {

inline constexpr size_t kConfDirectoryIdAt = 542;  // DirHeader: the conference's directory entry

std::vector<ConfTableEntry>& Table() {
  static std::vector<ConfTableEntry> table;
  return table;
}

ConfTableEntry* Find(int16_t volume, int32_t dirId) {
  // Without this test a lookup of 0, 0 would match a blank slot.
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
      // A failed push_back leaves the table as it was.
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

// Blank slots are counted too, so a walk with ConfTableEntryAt must skip entries of volume 0.
uint32_t ConfTableCount() { return static_cast<uint32_t>(Table().size()); }

bool ConfTableEntryAt(uint32_t index, ConfTableEntry* out) {
  if (index >= Table().size()) return false;
  *out = Table()[index];
  return true;
}

void ConfTableClearEntry(uint32_t index) {
  if (index < Table().size()) Table()[index] = ConfTableEntry{};
}

int32_t TakeConferenceUid(OCB* block, ItemRec* item) {
  uint32_t uid = 0;
  const KLErr e = GetNextUID(&uid);
  if (!e.ok()) return e.code();
  item->SetU32(ItemRec::kUid, uid);
  // With no open parent the item keeps its uid and the table is not touched.
  if (block->parent == nullptr || block->parent->ofr == nullptr) return 0;
  const OFR& conference = *block->parent->ofr;
  ObjSpec spec{};
  ObjectIdToObjSpec(conference.id, &spec);
  // If the table cannot grow, the error is returned with the uid already set in the item.
  return UpdateConfTable(spec, uid, OFRDirHeader(conference).U32(kConfDirectoryIdAt) != 0);
}

void ConfTableReset() { std::vector<ConfTableEntry>().swap(Table()); }
