/*
 * A fixed table keeps a frame, a value and state bits for each window id, and travels to and from
 * the preferences file as one block of bytes. Loading empties the table before filling it; saving
 * first refreshes the states of the open windows, even when there is no writable file to receive
 * them. Lookup is a linear scan, and because unused entries carry a reserved id, the same scan
 * also finds room for a new window. SetPlacementPreferences has to come before loading or saving
 * for a file to take part. The number formatter stands apart from all this.
 */
#include "client/objects/placement.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/objects/placement_format.h"
#include "client/objects/windowlist.h"
#include "runtime/klbytes.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "runtime/klrestypes.h"

namespace pf = placement_format;

namespace {

struct Entry {
  uint16_t id = pf::kFreeId;
  uint16_t reserved = 0xFFFF;
  int16_t top = -1, left = -1, bottom = -1, right = -1;
  int32_t value = -1;
  uint16_t state = 0xFFFF;
};

std::array<Entry, pf::kEntries> gTable;

// Ids are compared by their low 16 bits, so -1 and 65535 name the same entry.
Entry* Find(int32_t id) {
  for (Entry& e : gTable) {
    if (e.id == static_cast<uint16_t>(id)) return &e;
  }
  return nullptr;
}

// The answer is the masked bit itself, so callers should test for nonzero, not for 1.
uint16_t State(int32_t id, uint16_t bit) {
  const Entry* e = Find(id);
  return e != nullptr ? static_cast<uint16_t>(e->state & bit) : 0;
}

}  // namespace

void ClearPlacements() { gTable.fill(Entry{}); }

int32_t SavePlacement(int32_t id, const RECT& rect, int32_t value) {
  Entry* e = Find(id);
  if (e == nullptr) e = Find(pf::kFreeId);
  if (e == nullptr) return 0;
  // A free entry has all state bits set and would read as open, maximised and minimised, so a new
  // one starts from 0. An entry already in use keeps its state.
  if (e->id == pf::kFreeId) {
    *e = Entry{};
    e->state = 0;
    e->reserved = 0;
  }
  e->id = static_cast<uint16_t>(id);
  e->top = static_cast<int16_t>(rect.top);
  e->left = static_cast<int16_t>(rect.left);
  e->bottom = static_cast<int16_t>(rect.bottom);
  e->right = static_cast<int16_t>(rect.right);
  e->value = value;
  return 1;
}

int32_t FindWindowPlacement(int32_t id, RECT* rect, int32_t* value) {
  const Entry* e = Find(id);
  // The free id is refused because Find would match an unused entry and hand out its -1 filler.
  if (e == nullptr || id == pf::kFreeId) return 0;
  if (rect != nullptr) *rect = RECT{e->left, e->top, e->right, e->bottom};
  if (value != nullptr) *value = e->value;
  return 1;
}

int32_t PlacementWasOpen(int32_t id) { return State(id, pf::kStateOpen); }
int32_t PlacementIsMaximised(int32_t id) { return State(id, pf::kStateMaximised); }
int32_t PlacementIsMinimised(int32_t id) { return State(id, pf::kStateMinimised); }

int32_t RecordWindowState(CWin* window) {
  // Only a window without an entry gets its current frame and value 0 stored here; an existing
  // entry keeps its value.
  Entry* e = Find(window->whichView);
  if (e == nullptr) {
    RECT frame{};
    window->GetFrameRect(&frame);
    (void)SavePlacement(window->whichView, frame, 0);
    e = Find(window->whichView);
  }
  if (e == nullptr) return -1;
  e->state |= pf::kStateOpen;
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  if (window->hwnd != nullptr && GetWindowPlacement(window->hwnd, &wp)) {
    const bool maximised = wp.showCmd == SW_SHOWMAXIMIZED;
    const bool minimised = wp.showCmd == SW_SHOWMINIMIZED;
    if (maximised) e->state |= pf::kStateMaximised;
    if (minimised) e->state |= pf::kStateMinimised;
    // A maximised or minimised window's current frame is not the one to restore, so the normal
    // position replaces the stored rectangle.
    if (maximised || minimised) {
      const RECT& n = wp.rcNormalPosition;
      e->top = static_cast<int16_t>(n.top);
      e->left = static_cast<int16_t>(n.left);
      e->bottom = static_cast<int16_t>(n.bottom);
      e->right = static_cast<int16_t>(n.right);
    }
  }
  return 0;
}

void RecordAllWindowStates() {
  for (Entry& e : gTable) {
    // The mask keeps the low 13 bits: 0xA005 becomes 0x0005. Clearing comes before the walk
    // because RecordWindowState only adds bits, and a window closed since would otherwise stay
    // marked open.
    if (e.id != pf::kFreeId) e.state &= static_cast<uint16_t>(~0xE000);
  }
  (void)ForEachWindow([](CWin* w, void*) { return RecordWindowState(w) == -1 ? 0 : 0; }, nullptr);
}

std::vector<uint8_t> PlacementTableBytes() {
  std::vector<uint8_t> out;
  out.reserve(pf::kTableSize);
  KLByteWriter w(&out, KLByteOrder::kBig);
  for (const Entry& e : gTable) {
    w.U16(e.id);
    w.U16(e.reserved);
    w.I16(e.top);
    w.I16(e.left);
    w.I16(e.bottom);
    w.I16(e.right);
    w.I32(e.value);
    // The state alone is little-endian in a big-endian record: 0x8000 is stored as 00 80.
    // LoadPlacementBytes must make the same switch and read the fields in the same order.
    w.SetOrder(KLByteOrder::kLittle);
    w.U16(e.state);
    w.SetOrder(KLByteOrder::kBig);
  }
  return out;
}

void LoadPlacementBytes(const uint8_t* data, size_t size) {
  ClearPlacements();
  KLByteReader r(data, std::min(size, pf::kTableSize), KLByteOrder::kBig);
  for (Entry& e : gTable) {
    // Only whole entries are read: at 18 bytes each, 40 bytes fill two and the last 4 are ignored.
    if (!r.Has(pf::kEntrySize)) break;
    e.id = r.U16();
    e.reserved = r.U16();
    e.top = r.I16();
    e.left = r.I16();
    e.bottom = r.I16();
    e.right = r.I16();
    e.value = r.I32();
    r.SetOrder(KLByteOrder::kLittle);
    e.state = r.U16();
    r.SetOrder(KLByteOrder::kBig);
  }
}

int32_t FormatNumberList(const int16_t* numbers, int32_t count, char* out, int32_t max) {
  if (max <= 0) return 0;
  std::string text;
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(numbers[i]);
  }
  // One place is kept for the zero, and a cut may fall inside a number: "12,345" with max 5 gives
  // "12,3".
  const size_t n = std::min(text.size(), static_cast<size_t>(max - 1));
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  return 0;
}

namespace {

constexpr int32_t kPlacementResourceId = 129;

KLOSType PlacementResourceType() { return KLFourCC("Wpla"); }

struct PlacementPreferences {
  CResSource* file = nullptr;
  bool readOnly = true;
};
PlacementPreferences gPreferences;

}  // namespace

void SetPlacementPreferences(CResSource* preferences, bool readOnly) {
  gPreferences.file = preferences;
  gPreferences.readOnly = readOnly;
}

void LoadPlacements() {
  ClearPlacements();
  if (gPreferences.file == nullptr) return;
  KLHandle h = gPreferences.file->GetResourceCopy(PlacementResourceType(), kPlacementResourceId);
  if (h == 0) return;
  {
    // The inner block releases the lock before the copy, which belongs to this function, is
    // disposed of.
    KLHandleLock lock(h);
    if (lock) LoadPlacementBytes(lock.bytes(), lock.size());
  }
  KLDispose(&h);
}

int32_t SavePlacements() {
  RecordAllWindowStates();
  if (gPreferences.file == nullptr || gPreferences.readOnly) return 0;
  const std::vector<uint8_t> bytes = PlacementTableBytes();
  CResSource* file = gPreferences.file;
  const KLOSType type = PlacementResourceType();
  KLHandle h = file->GetResource(type, kPlacementResourceId);
  KLErr err;
  if (h != 0) {
    err = KLSetHandleSize(h, static_cast<uint32_t>(bytes.size()));
    // The lock is taken only after the resize, which may move the data, and ends before the
    // resource is marked changed.
    if (err.ok()) {
      KLHandleLock lock(h);
      if (!lock) return kKLErrNilHandle;
      std::memcpy(lock.bytes(), bytes.data(), bytes.size());
    }
    if (err.ok()) err = file->ChangedResource(type, kPlacementResourceId);
  } else {
    KLHandle fresh = 0;
    err = KLPtrToHand(bytes.data(), &fresh, static_cast<uint32_t>(bytes.size()));
    if (err.ok()) err = file->AddResource(fresh, type, kPlacementResourceId, nullptr);
    // Once added, the handle belongs to the file, so it is disposed of here only on failure.
    if (!err.ok() && fresh != 0) KLDispose(&fresh);
  }
  if (err.ok()) err = file->Compact();
  return err.code();
}
