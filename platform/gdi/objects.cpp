/*
 * Keeps a process-wide table that turns shared objects into numeric handles and back. AddObject
 * fills a slot and writes the handle into the object, lookups compare the whole value with it, and
 * RemoveObject empties the slot and moves its generation on, so old handles stop matching. Stock
 * objects and the default bitmap are built on first request and go through the same table. The
 * table functions take no lock themselves, so callers must hold GdiMutex() around them.
 */
#include "platform/gdi/objects.h"

#include <cstring>
#include <deque>

namespace vell::gdi {

namespace {

// Handle layout: bits 0-15 slot index (from 1), 16-19 kind, 20-30 generation.
constexpr uintptr_t kIndexMask = 0xFFFF;
constexpr uint32_t kGenerationMask = 0x7FF;
// The highest index that fits in 16 bits. With slot 0 unused, at most 65535 objects can be live at
// once.
constexpr size_t kMaxSlots = 0xFFFF;

// The generation stays behind when the object leaves, so the slot's next occupant gets a different
// handle.
struct Slot {
  std::shared_ptr<Object> object;
  uint32_t generation = 1;
};

struct Table {
  std::vector<Slot> slots{1};  // slot 0 is never used
  // Indexes of emptied slots: pushed at the front and taken from the back, so the one free longest
  // is reused first.
  std::deque<uint32_t> free;
  size_t live = 0;
};

Table& Handles() {
  static Table* table = new Table();  // outlives static destructors that may delete objects
  return *table;
}

}  // namespace

// Recursive, so a thread that already holds it can enter another locking call without deadlock.
std::recursive_mutex& GdiMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex();
  return *mutex;
}

std::vector<uint32_t> PaletteObject::Rgb() const {
  std::vector<uint32_t> out;
  out.reserve(entries.size());
  for (const PALETTEENTRY& e : entries) out.push_back(RgbOf(e.peRed, e.peGreen, e.peBlue));
  return out;
}

// The object must not be null. The table keeps one reference until RemoveObject drops it.
uintptr_t AddObject(std::shared_ptr<Object> object) {
  Table& t = Handles();
  uint32_t index;
  if (!t.free.empty()) {
    index = t.free.back();
    t.free.pop_back();
  } else {
    // A size of 65535 still allows index 65535; at 65536 the next index would spill into the kind
    // bits.
    if (t.slots.size() > kMaxSlots) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    index = static_cast<uint32_t>(t.slots.size());
    t.slots.emplace_back();
  }
  // Taken only after emplace_back, which may move the slots and leave an earlier reference
  // dangling.
  Slot& slot = t.slots[index];
  // A pen (kind 1) in slot 5 at generation 1 gives 0x5 | 0x10000 | 0x100000 = 0x110005.
  const uintptr_t handle = index | (static_cast<uintptr_t>(object->kind) << 16) |
                           (static_cast<uintptr_t>(slot.generation & kGenerationMask) << 20);
  object->handle = handle;
  slot.object = std::move(object);
  ++t.live;
  return handle;
}

// Sets no error code itself; the Find template does so for a null result or a wrong kind.
std::shared_ptr<Object> FindObject(const void* handle) {
  const auto h = reinterpret_cast<uintptr_t>(handle);
  const uintptr_t index = h & kIndexMask;
  Table& t = Handles();
  // Handles use bits 0 to 30 only, so a value with a higher bit set cannot come from AddObject.
  if (!index || index >= t.slots.size() || (h >> 31) != 0) return nullptr;
  const Slot& slot = t.slots[index];
  // One comparison checks index, kind and generation together, which rejects a handle kept from an
  // earlier occupant.
  if (!slot.object || slot.object->handle != h) return nullptr;
  return slot.object;
}

Object* PeekObject(const void* handle) {
  const auto h = reinterpret_cast<uintptr_t>(handle);
  const uintptr_t index = h & kIndexMask;
  Table& t = Handles();
  if (!index || index >= t.slots.size() || (h >> 31) != 0) return nullptr;
  Object* o = t.slots[index].object.get();
  return o != nullptr && o->handle == h ? o : nullptr;
}

void RemoveObject(const void* handle) {
  const auto h = reinterpret_cast<uintptr_t>(handle);
  Table& t = Handles();
  const uintptr_t index = h & kIndexMask;
  if (!index || index >= t.slots.size()) return;
  Slot& slot = t.slots[index];
  if (!slot.object || slot.object->handle != h) return;
  // Others may still share the object, and a zero handle tells them it has left the table.
  slot.object->handle = 0;
  slot.object.reset();
  slot.generation = (slot.generation + 1) & kGenerationMask;
  // Generations run from 1 to 0x7FF: 0x7FF + 1 masks to 0 and becomes 1 here.
  if (!slot.generation) slot.generation = 1;
  t.free.push_front(static_cast<uint32_t>(index));  // reuse old slots last
  --t.live;
}

size_t LiveObjectCount() { return Handles().live; }

namespace {

// Builds the object without registering it; an index with no case gives null.
std::shared_ptr<Object> MakeStock(int index) {
  auto brush = [](int style, COLORREF c) {
    auto b = std::make_shared<BrushObject>();
    b->style = style;
    b->color = c;
    return b;
  };
  auto pen = [](int style, COLORREF c) {
    auto p = std::make_shared<PenObject>();
    p->style = style;
    p->color = c;
    return p;
  };
  auto font = [](LONG height, LONG weight, BYTE char_set, BYTE pitch_family, const char* face) {
    auto f = std::make_shared<FontObject>();
    f->lf.lfHeight = height;
    f->lf.lfWeight = weight;
    f->lf.lfCharSet = char_set;
    f->lf.lfPitchAndFamily = pitch_family;
    // The last byte is never written and stays zero from the value-initialised lf, so the name is
    // always terminated.
    std::strncpy(f->lf.lfFaceName, face, LF_FACESIZE - 1);
    return f;
  };
  switch (index) {
    case WHITE_BRUSH: return brush(BS_SOLID, RGB(255, 255, 255));
    case LTGRAY_BRUSH: return brush(BS_SOLID, RGB(192, 192, 192));
    case GRAY_BRUSH: return brush(BS_SOLID, RGB(128, 128, 128));
    case DKGRAY_BRUSH: return brush(BS_SOLID, RGB(64, 64, 64));
    case BLACK_BRUSH: return brush(BS_SOLID, RGB(0, 0, 0));
    case NULL_BRUSH: return brush(BS_NULL, 0);
    case WHITE_PEN: return pen(PS_SOLID, RGB(255, 255, 255));
    case BLACK_PEN: return pen(PS_SOLID, RGB(0, 0, 0));
    case NULL_PEN: return pen(PS_NULL, 0);
    case OEM_FIXED_FONT: return font(12, FW_NORMAL, OEM_CHARSET, FIXED_PITCH | FF_MODERN, "Terminal");
    case ANSI_FIXED_FONT: return font(12, FW_NORMAL, ANSI_CHARSET, FIXED_PITCH | FF_MODERN, "Courier");
    case ANSI_VAR_FONT: return font(12, FW_NORMAL, ANSI_CHARSET, VARIABLE_PITCH | FF_SWISS, "MS Sans Serif");
    case SYSTEM_FONT:
    case DEVICE_DEFAULT_FONT: return font(16, FW_BOLD, DEFAULT_CHARSET, VARIABLE_PITCH | FF_SWISS, "System");
    case SYSTEM_FIXED_FONT: return font(16, FW_NORMAL, DEFAULT_CHARSET, FIXED_PITCH | FF_MODERN, "Fixedsys");
    case DEFAULT_GUI_FONT: return font(-11, FW_NORMAL, DEFAULT_CHARSET, VARIABLE_PITCH | FF_SWISS, "MS Shell Dlg");
    case DEFAULT_PALETTE: {
      auto p = std::make_shared<PaletteObject>();
      for (uint32_t rgb : DefaultPalette20()) p->entries.push_back(PALETTEENTRY{RedOf(rgb), GreenOf(rgb), BlueOf(rgb), 0});
      return p;
    }
    case DC_BRUSH: {
      auto b = brush(BS_SOLID, RGB(255, 255, 255));
      b->dc_brush = true;
      return b;
    }
    case DC_PEN: {
      auto p = pen(PS_SOLID, RGB(0, 0, 0));
      p->dc_pen = true;
      return p;
    }
    default: return nullptr;
  }
}

}  // namespace

// The array is sized by DC_PEN, so the range check must come before any indexing.
std::shared_ptr<Object> StockObject(int index) {
  static std::shared_ptr<Object>* stock = new std::shared_ptr<Object>[DC_PEN + 1];
  if (index < 0 || index > DC_PEN) return nullptr;
  if (!stock[index]) {
    std::shared_ptr<Object> o = MakeStock(index);
    if (!o) return nullptr;
    o->stock = true;
    if (!AddObject(o)) return nullptr;
    // Cached only after the table accepted it, so a failed attempt is tried again on the next
    // call.
    stock[index] = o;
  }
  return stock[index];
}

std::shared_ptr<BitmapObject> DefaultBitmap() {
  static std::shared_ptr<BitmapObject>* bitmap = new std::shared_ptr<BitmapObject>();
  if (!*bitmap) {
    auto b = std::make_shared<BitmapObject>();
    b->surface = Surface::Create(1, 1, 1);
    b->surface->set_monochrome(true);
    b->stock = true;
    if (!AddObject(b)) return nullptr;
    *bitmap = b;
  }
  return *bitmap;
}

}  // namespace vell::gdi
