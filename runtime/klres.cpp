// CResSource's own operations and the resource-source chain.
#include "runtime/klres.h"

#include <new>

#include <cstring>

#include "runtime/klcodepage.h"
#include "runtime/klreset.h"
#include "runtime/klresmodule.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"

namespace {

// Slot n is kept at index n - 1, so walking the array forwards is the lookup order. The pointers
// are borrowed: overwriting an entry deletes nothing.
CResSource* gSlots[kKLResSlotCount] = {};

// The program-module source is built before the program's main runs and lives until the
// process ends. Its cache handle is made on first use, so building it allocates nothing.
CModuleResources gProgramResources;

// Slots asked by the operations that leave slot 3 out.
constexpr int kSlotsWithout3[] = {1, 2, 4, 5, 6};

// String list counts are stored high byte first whatever the machine's own order, so 01 02 reads
// as 258.
inline uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

CResSource::CResSource() = default;
CResSource::~CResSource() = default;

int32_t CResSource::IsChanged() { return 4110; }

int32_t CResSource::ReservedOp23() { return 0; }

void CResSource::SetCodePage(uint16_t code_page) { code_page_ = code_page; }

// The buffer at out needs maximum + 1 bytes: the length byte, then the text. Text longer than the
// limit is cut, not refused.
void CResSource::StoreText(unsigned char* out, const void* text, size_t length, int32_t maximum,
                           uint16_t code_page) const {
  // The length has to fit the single leading byte, hence 255. A negative limit becomes 0 before it
  // is cast to size_t, where it would turn into a huge count.
  if (maximum > 255) maximum = 255;
  if (maximum < 0) maximum = 0;
  if (code_page == kKLNoCodePage || code_page_ == kKLNoCodePage || code_page == code_page_) {
    size_t n = length < static_cast<size_t>(maximum) ? length : static_cast<size_t>(maximum);
    std::memcpy(out + 1, text, n);
    out[0] = static_cast<unsigned char>(n);
    return;
  }
  // written goes in as the room available and comes back as the bytes produced. KLConvertText
  // takes 16-bit lengths, so longer input is capped rather than wrapped.
  uint16_t written = static_cast<uint16_t>(maximum);
  uint16_t in = static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
  (void)KLConvertText(text, in, code_page_, out + 1, &written, code_page, 5);
  out[0] = static_cast<unsigned char>(written > maximum ? maximum : written);
}

// Items have no offset table, so the walk steps over each earlier text by its length byte. With 00
// 02 02 'H' 'i' 03 'B' 'y' 'e' and index 2, at goes from 2 to 5, where the length 3 ends exactly
// at size 9. The handle stays the source's and is not disposed of here.
int32_t CResSource::GetIndString(unsigned char* out, int32_t list, int32_t index, int32_t maximum,
                                 uint16_t code_page) {
  out[0] = 0;
  if (index < 1) return 0;
  KLHandle h = GetResource(KLFourCC("STR#"), list);
  if (!h) return 0;
  // The handle is relocatable, so p is good only while this lock lives; it must outlast the
  // StoreText call.
  KLHandleLock lock(h);
  if (!lock) return 0;
  const uint8_t* p = lock.bytes();
  const size_t size = lock.size();
  // A 16-bit count, then length-prefixed texts; a list cut short ends the walk.
  if (size < 2 || index > BigEndian16(p)) return 0;
  size_t at = 2;
  for (int32_t i = 1; i < index; ++i) {
    if (at >= size) return 0;
    at += 1 + p[at];
  }
  // Both the length byte and the whole text it announces must lie inside the resource, or the item
  // counts as missing.
  if (at >= size || at + 1 + p[at] > size) return 0;
  StoreText(out, p + at + 1, p[at], maximum, code_page);
  return 1;
}

// A null result can mean an empty slot or a slot number out of range. The caller decides what
// becomes of the source it gets back.
CResSource* KLSetResSource(int slot, CResSource* source) {
  if (slot < 1 || slot > kKLResSlotCount) return nullptr;
  CResSource* old = gSlots[slot - 1];
  gSlots[slot - 1] = source;
  return old;
}

CResSource* KLGetResSource(int slot) {
  if (slot < 1 || slot > kKLResSlotCount) return nullptr;
  return gSlots[slot - 1];
}

CModuleResources* KLProgramResources() { return &gProgramResources; }

void KLInitResourceChain(HINSTANCE instance) {
  (void)gProgramResources.Attach(instance);
  KLSetResSource(kKLResSlotProgram, &gProgramResources);
  // The old language file has to go before slot 5 is filled again, because the result of
  // KLSetResSource below is dropped and the old source would be lost undeleted. It also leaves the
  // slot empty when no file is named.
  KLCloseLanguageResources();
  char name[256];
  // Item 7 of list 161 is Windows string 161 * 16 - 1 + 7 = 2582 in the program module's
  // numbering.
  if (KLGetIndCString(name, 161, 7) && name[0]) {
    KLSetResSource(kKLResSlotLanguage, KLOpenResourceFile(name));
  }
}

void KLResetResourcesForTest() {
  // This must precede the loop, since the language source is found, and deleted, through slot 5.
  KLCloseLanguageResources();
  for (CResSource*& s : gSlots) s = nullptr;
  // A fresh source, as before the program's main: its cache handle goes too.
  gProgramResources.~CModuleResources();
  // Rebuilding in place keeps the address KLProgramResources hands out. The new object is in no
  // slot until KLInitResourceChain runs again.
  new (&gProgramResources) CModuleResources();
}

void KLCloseLanguageResources() {
  // The slot is emptied before the delete, so no lookup can reach a source that is being
  // destroyed.
  CResSource* old = KLSetResSource(kKLResSlotLanguage, nullptr);
  if (old) old->Delete();
}

namespace {

// The first handle a source in slot order gives.
template <class Ask>
KLHandle FirstHandle(Ask ask) {
  for (CResSource* s : gSlots)
    if (s)
      if (KLHandle h = ask(s)) return h;
  return 0;
}

}  // namespace

KLHandle KLGetResource(KLOSType type, int32_t id) {
  return FirstHandle([&](CResSource* s) { return s->GetResource(type, id); });
}

KLHandle KLGetNamedResource(KLOSType type, const unsigned char* name) {
  return FirstHandle([&](CResSource* s) { return s->GetNamedResource(type, name); });
}

KLHandle KLGetResourceCopy(KLOSType type, int32_t id) {
  return FirstHandle([&](CResSource* s) { return s->GetResourceCopy(type, id); });
}

KLHandle KLGetNamedResourceCopy(KLOSType type, const unsigned char* name) {
  return FirstHandle([&](CResSource* s) { return s->GetNamedResourceCopy(type, name); });
}

int32_t KLGetResourceSize(KLOSType type, int32_t id) {
  for (CResSource* s : gSlots) {
    if (!s) continue;
    int32_t size = s->GetResourceSize(type, id);
    // Size 0 is a real answer for an empty resource; only a negative size passes the question to
    // the next slot.
    if (size >= 0) return size;
  }
  return -1;
}

namespace {

// Carries the caller's callback and context through the sources' single context pointer, and
// brings back the call count and the stop request.
struct EnumContext {
  KLEnumResourcesProc callback;
  void* context;
  int32_t calls;
  bool stopped;
};

// The sources stop on 1; the chain's callers answer non-zero to go on and 0 to stop.
int32_t ForwardEnum(KLOSType type, int32_t id, const unsigned char* name, void* context) {
  auto* c = static_cast<EnumContext*>(context);
  // Counted before the callback runs, so the call that asks to stop is part of the total.
  ++c->calls;
  if (c->callback(type, id, name, c->context) != 0) return 0;
  c->stopped = true;
  return 1;
}

}  // namespace

// Unlike the lookups, nothing is hidden here: a resource present in two sources is reported twice.
int32_t KLEnumResources(KLOSType type, KLEnumResourcesProc callback, void* context) {
  if (!callback) return 0;
  EnumContext c{callback, context, 0, false};
  for (int slot : kSlotsWithout3) {
    CResSource* s = gSlots[slot - 1];
    if (!s) continue;
    (void)s->EnumResources(type, ForwardEnum, &c);
    // A source's result does not tell whether the callback stopped it, so the flag is what ends
    // the walk over the remaining slots.
    if (c.stopped) break;
  }
  return c.calls;
}

KLErr KLReleaseResource(KLHandle* h) {
  if (!h || !*h) return kKLErrResNotFound;
  for (int slot : kSlotsWithout3) {
    CResSource* s = gSlots[slot - 1];
    // A source that does not own the handle answers with an error and the next is tried. The
    // program module refuses every release, so its cached handles end in kKLErrResNotFound.
    if (s && s->ReleaseResource(h) == 0) return 0;
  }
  return kKLErrResNotFound;
}

void KLFlushResources() {
  for (int slot : kSlotsWithout3)
    if (CResSource* s = gSlots[slot - 1]) s->PurgeResources();
}

int32_t KLLoadResource(KLHandle h) {
  if (!h) return 0;
  for (int slot : kSlotsWithout3) {
    CResSource* s = gSlots[slot - 1];
    if (s && s->ReloadResource(h) == 0) return 1;
  }
  return 0;
}

int32_t KLGetIndStringCore(unsigned char* destination, int32_t list, int32_t item, int32_t maximum,
                           uint16_t code_page) {
  destination[0] = 0;
  for (int slot : kSlotsWithout3) {
    CResSource* s = gSlots[slot - 1];
    if (s && s->GetIndString(destination, list, item, maximum, code_page)) return 1;
  }
  // Cleared again so the result is empty even if the last source asked wrote something before
  // failing.
  destination[0] = 0;
  return 0;
}
