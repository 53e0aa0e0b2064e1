/*
 * Packs typed properties into one growing memory block and walks such a block back into objects.
 * An item is a length, an id, a type and a payload, and text is converted between the host's and
 * the stream's code page in both directions. Reading has two layers: one loop checks and decodes
 * each item and hands it to a callback, and the callback used for objects keeps a stack of current
 * objects by list depth. A stream is filled item by item or taken whole from a handle.
 */
#include "client/objects/propstream.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/klbytes.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"

namespace {

// Text in streams is converted with the line ends left as they are.
constexpr int32_t kStreamConvertMode = 5;
constexpr uint32_t kGrowStep = 4000;
constexpr uint32_t kMinConvertBuffer = 1024;
// Source bytes converted per call: KLConvertText counts in 16 bits and a conversion may
// make the text up to four times longer.
constexpr uint32_t kConvertChunk = 16383;

// A growable scratch block from the runtime allocator (no exceptions on failure).
class Scratch {
 public:
  ~Scratch() { std::free(p_); }
  // Makes room for `size` bytes; false (contents kept) when memory is out.
  bool Reserve(size_t size) {
    if (size <= cap_) return true;
    // The result goes into a separate pointer because realloc leaves the old block in place on
    // failure. After success the block may have moved, so pointers from data() must be fetched
    // again.
    void* p = std::realloc(p_, size);
    if (p == nullptr) return false;
    p_ = static_cast<uint8_t*>(p);
    cap_ = size;
    return true;
  }
  uint8_t* data() { return p_; }

 private:
  uint8_t* p_ = nullptr;
  size_t cap_ = 0;
};

// Converts n bytes of text into out starting at out offset `at`; *written receives the
// bytes produced. False when memory is out.
bool ConvertInto(const uint8_t* src, size_t n, uint16_t from, uint16_t to, Scratch& out, size_t at, size_t* written) {
  size_t done = 0;
  size_t produced = 0;
  // Makes data() non-null even for empty text, since callers then write a count byte or a
  // terminator.
  if (!out.Reserve(at + 1)) return false;
  while (done < n) {
    const size_t chunk = n - done < kConvertChunk ? n - done : kConvertChunk;
    // Leaves room for the largest result of one call plus a terminator: 16383 bytes at four times
    // the length make 65532, under the 65535 offered.
    if (!out.Reserve(at + produced + 65535 + 1)) return false;
    uint8_t* dst = out.data() + at + produced;
    if (from == to) {
      std::memcpy(dst, src + done, chunk);
      done += chunk;
      produced += chunk;
      continue;
    }
    uint16_t room = 65535;
    const uint16_t used = KLConvertText(src + done, static_cast<uint16_t>(chunk), from, dst, &room, to, kStreamConvertMode);
    if (used == 0) {
      // Nothing the converter could take: keep the bytes as they are rather than loop.
      std::memcpy(dst, src + done, chunk);
      done += chunk;
      produced += chunk;
      continue;
    }
    // The converter may use less than the chunk; the bytes left over are offered again in the next
    // pass. room held the free space on entry and holds the bytes produced on return.
    done += used;
    produced += room;
  }
  *written = produced;
  return true;
}

bool FitsShort(int32_t v) { return v >= -32768 && v <= 32767; }

PropFontResolver gFontResolver = nullptr;

}  // namespace

void SetPropFontResolver(PropFontResolver resolver) { gFontResolver = resolver; }

int32_t FormLong(const void* value, int32_t length) {
  const auto* p = static_cast<const uint8_t*>(value);
  switch (length) {
    case 1:
      return static_cast<int8_t>(p[0]);
    case 2: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 4: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default:
      KLConsolePrintf("FormLong invalid datalength %ld\n", static_cast<int32_t>(length));
      return 0;
  }
}

CPropStream::CPropStream() {
  hostCodePage_ = KLGetCodePage();
  // Text is written in this code page and read from it until a code page item changes it. When it
  // equals the host's, ConvertInto just copies the bytes.
  streamCodePage_ = hostCodePage_ == 1252 ? 10000 : hostCodePage_;
  data_ = KLNewHandle(0);
  (void)Reset();
}

CPropStream::~CPropStream() { KLDispose(&data_); }

KLErr CPropStream::Reset() {
  // Keeps the allocated block and the current stream code page; only the fill level goes back to 0
  // before the version item is written.
  used_ = 0;
  const int16_t version = kPropStreamVersion;
  return WriteItem(kPropIdVersion, &version, 2, kPropTypeShort);
}

// Lists are marker items without payload. The children go between the two, each starting with its
// class item, and the reader finds the nesting by counting the markers.
KLErr CPropStream::BeginList() { return WriteItem(kPropIdBeginList, nullptr, 0, kPropTypeNone); }
KLErr CPropStream::EndList() { return WriteItem(kPropIdEndList, nullptr, 0, kPropTypeNone); }
KLErr CPropStream::WriteEnd() { return WriteItem(kPropIdEnd, nullptr, 0, kPropTypeNone); }

// Grows the handle geometrically (at least 4000 bytes a step) so that long streams are
// written in linear time.
KLErr CPropStream::Reserve(uint32_t bytes) {
  const uint64_t need = static_cast<uint64_t>(used_) + bytes;
  if (need <= static_cast<uint64_t>(capacity_)) return kNoErr;
  if (need > INT32_MAX) return kKLErrMemFull;
  // Adds half the current capacity or 4000, whichever is more: 20000 grows to 30000, 6000 to
  // 10000. If that is still too small, or passes INT32_MAX, exactly the needed size is used.
  uint64_t grown = static_cast<uint64_t>(capacity_) + (capacity_ / 2 > static_cast<int32_t>(kGrowStep) ? capacity_ / 2 : kGrowStep);
  if (grown < need) grown = need;
  if (grown > INT32_MAX) grown = need;
  KL_TRY(KLSetHandleSize(data_, static_cast<uint32_t>(grown)));
  capacity_ = static_cast<int32_t>(grown);
  return kNoErr;
}

KLErr CPropStream::WriteItem(int32_t id, const void* data, int32_t length, int32_t type) {
  // An id of 0 cannot be written, because a 0 byte in the id's place announces the 32-bit form.
  if (data_ == 0 || id < 1 || length < 0 || (data == nullptr && length > 0 && type != kPropTypeRect)) return -1;
  const auto* src = static_cast<const uint8_t*>(data);

  uint8_t fixed[kPropWireRect];
  KLByteWriter w(fixed, sizeof fixed, KLByteOrder::kBig);
  const uint8_t* payload = src;
  size_t payloadLen = static_cast<size_t>(length);
  Scratch text;
  switch (type) {
    case kPropTypeByte:
      if (length != 1) return -1;
      break;
    case kPropTypeShort:
    case kPropTypeShort2:
    case kPropTypeShortRaw: {
      if (length != 2) return -1;
      if (type != kPropTypeShortRaw) {
        int16_t v;
        std::memcpy(&v, src, 2);
        w.I16(v);
        payload = fixed;
      }
      break;
    }
    case kPropTypeLong:
    case kPropTypeULong:
    case kPropTypeLongWide: {
      if (length != 4) return -1;
      int32_t v;
      std::memcpy(&v, src, 4);
      // The type changes along with the width: a Long of 5 goes out as a two-byte Short, while
      // 40000 stays a four-byte Long. LongWide is written with four bytes whatever its value.
      if (type != kPropTypeLongWide && FitsShort(v)) {
        type = kPropTypeShort;
        w.I16(static_cast<int16_t>(v));
      } else {
        w.I32(v);
      }
      payload = fixed;
      payloadLen = w.pos();
      break;
    }
    case kPropTypeRect: {
      if (src == nullptr) return -1;
      PropRect r;
      std::memcpy(&r, src, sizeof r);
      if (!FitsShort(r.left) || !FitsShort(r.top) || !FitsShort(r.right) || !FitsShort(r.bottom)) {
        KLConsolePrintf("CPropStream::WriteItem rectangle of property %ld does not fit 16 bits\n", static_cast<int32_t>(id));
        return -1;
      }
      // The stream order is top, left, bottom, right, unlike the memory order: left 1, top 2,
      // right 3, bottom 4 goes out as 2, 1, 4, 3.
      w.I16(static_cast<int16_t>(r.top));
      w.I16(static_cast<int16_t>(r.left));
      w.I16(static_cast<int16_t>(r.bottom));
      w.I16(static_cast<int16_t>(r.right));
      payload = fixed;
      payloadLen = kPropWireRect;
      break;
    }
    case kPropTypePString:
    case kPropTypeCString:
    case kPropTypeText: {
      // The item is sized by the converted text, which may be longer or shorter.
      const size_t skip = type == kPropTypePString ? 1 : 0;
      if (static_cast<size_t>(length) < skip) return -1;
      size_t converted = 0;
      if (!ConvertInto(src + skip, static_cast<size_t>(length) - skip, hostCodePage_, streamCodePage_, text, skip, &converted))
        return kKLErrMemFull;
      if (skip) {
        if (converted > 255) converted = 255;
        text.data()[0] = static_cast<uint8_t>(converted);
      }
      payload = text.data();
      payloadLen = skip + converted;
      break;
    }
    default:
      break;
  }

  const uint64_t idBytes = static_cast<uint32_t>(id) <= kPropShortFieldMax ? 1 : kPropLongFieldSize;
  // Covers id, type and payload but not the length field itself. With a one-byte id, a Short has a
  // body of 1 + 1 + 2 = 4.
  const uint64_t body = idBytes + 1 + payloadLen;
  const uint64_t itemSize = body + (body < kPropLongLengthFrom ? 1 : kPropLongFieldSize);
  if (itemSize > INT32_MAX) return kKLErrMemFull;
  // The block is grown before it is locked, so that the writer's plain pointer belongs to the
  // block in its final size.
  KL_TRY(Reserve(static_cast<uint32_t>(itemSize)));

  KLHandleLock lock(data_);
  if (!lock) return kKLErrMemFull;
  KLByteWriter out(lock.bytes() + used_, static_cast<size_t>(itemSize), KLByteOrder::kBig);
  if (body < kPropLongLengthFrom) {
    out.U8(static_cast<uint8_t>(body));
  } else {
    out.U8(0);
    out.U32(static_cast<uint32_t>(body));
  }
  if (idBytes == 1) {
    out.U8(static_cast<uint8_t>(id));
  } else {
    out.U8(0);
    out.U32(static_cast<uint32_t>(id));
  }
  out.U8(static_cast<uint8_t>(type));
  out.Bytes(payload, payloadLen);
  if (!out.ok()) return -1;
  // Moves on only once the whole item is in place; the earlier returns leave the used part of the
  // stream as it was.
  used_ += static_cast<int32_t>(itemSize);
  return kNoErr;
}

KLErr CPropStream::SetHandle(KLHandle handle) {
  KLHandleLock lock(handle);
  if (!lock) return -1;
  const uint32_t n = lock.size();
  KLErr err = KLPtrToXHand(lock.bytes(), data_, n);
  if (err != kNoErr) {
    // After a failed copy the stream is empty, without even a version item.
    used_ = capacity_ = 0;
    (void)KLSetHandleSize(data_, 0);
    return err;
  }
  used_ = capacity_ = static_cast<int32_t>(n);
  return kNoErr;
}

KLErr CPropStream::CopyToHandle(KLHandle handle) {
  KLHandleLock lock(data_);
  if (!lock) return kKLErrMemFull;
  return KLPtrToXHand(lock.bytes(), handle, static_cast<uint32_t>(used_));
}

// Every item is checked before it is handed on: its length must lie inside the stream and
// cover its id and type, and a fixed-size value must have exactly its bytes. A bad item
// ends the walk with 4702; readPosition is then the offset of that item.
KLErr CPropStream::ReadItems(PropItemCallback callback, void* userData) {
  readPosition_ = 0;
  // Pointers into the block are held across the callbacks, so a callback must not write to this
  // stream. The values handed to it sit in a shared buffer or a local and are valid only during
  // the call.
  KLHandleLock lock(data_);
  if (!lock || static_cast<uint32_t>(used_) > lock.size()) return -1;
  Scratch buffer;
  if (!buffer.Reserve(kMinConvertBuffer)) return kKLErrMemFull;

  KLByteReader r(lock.bytes(), static_cast<size_t>(used_), KLByteOrder::kBig);
  // Items of an untyped stream have no type byte. They are passed on as kPropTypeNone, and
  // SetDeclared then takes the type from the descriptor.
  const bool untyped = used_ >= 2 && lock.bytes()[0] == kPropUntypedMark0 && lock.bytes()[1] == kPropUntypedMark1;
  KLErr result = kNoErr;
  while (r.pos() < r.size()) {
    const size_t itemStart = r.pos();
    uint32_t length = r.U8();
    if (length == 0) length = r.U32();
    if (!r.ok() || length > r.remaining()) {
      readPosition_ = static_cast<int32_t>(itemStart);
      return kPropStreamErrCorrupt;
    }
    // A reader limited to this item keeps the id and type from being read out of the next one when
    // the length is too small.
    KLByteReader item(r.View(length), length, KLByteOrder::kBig);
    uint32_t id = item.U8();
    if (id == 0) id = item.U32();
    const int32_t type = untyped ? int32_t{kPropTypeNone} : int32_t{item.U8()};
    if (!item.ok() || id > INT32_MAX) {
      readPosition_ = static_cast<int32_t>(itemStart);
      return kPropStreamErrCorrupt;
    }
    // The outer reader already stands behind the item: an item at 10 with a length byte of 4 and
    // two payload bytes puts it at 15 and the payload at 13.
    const size_t payloadAt = r.pos() - item.remaining();
    const size_t payloadLen = item.remaining();
    const uint8_t* payload = item.View(payloadLen);

    union {
      int8_t b;
      int16_t s;
      int32_t l;
      PropRect rect;
    } host;
    const void* value = payload;
    int32_t valueLen = static_cast<int32_t>(payloadLen);
    bool sizeOk = true;
    KLByteReader v(payload, payloadLen, KLByteOrder::kBig);
    switch (type) {
      case kPropTypeByte:
        sizeOk = payloadLen == kPropWireByte;
        host.b = v.I8();
        value = &host.b;
        break;
      case kPropTypeShort:
      case kPropTypeShortRaw:
      case kPropTypeShort2:
        sizeOk = payloadLen == kPropWireShort;
        host.s = v.I16();
        value = &host.s;
        break;
      case kPropTypeLong:
      case kPropTypeLongWide:
      case kPropTypeULong:
        sizeOk = payloadLen == kPropWireLong;
        host.l = v.I32();
        value = &host.l;
        break;
      case kPropTypeRect:
        sizeOk = payloadLen == kPropWireRect;
        host.rect.top = v.I16();
        host.rect.left = v.I16();
        host.rect.bottom = v.I16();
        host.rect.right = v.I16();
        // valueLen stays at the payload's length in the stream although the value is now a 16-byte
        // rectangle; SetDynamic therefore sets the size itself.
        value = &host.rect;
        break;
      case kPropTypePString:
      case kPropTypeCString:
      case kPropTypeText: {
        const size_t skip = type == kPropTypePString ? 1 : 0;
        if (payloadLen < skip) {
          sizeOk = false;
          break;
        }
        size_t converted = 0;
        if (!ConvertInto(payload + skip, payloadLen - skip, streamCodePage_, hostCodePage_, buffer, skip, &converted)) {
          readPosition_ = static_cast<int32_t>(payloadAt);
          return kKLErrMemFull;
        }
        if (skip) {
          if (converted > 255) converted = 255;
          buffer.data()[0] = static_cast<uint8_t>(converted);
        }
        buffer.data()[skip + converted] = 0;
        value = buffer.data();
        valueLen = static_cast<int32_t>(skip + converted);
        break;
      }
      default:
        // Raw payloads are handed on from a zero-terminated copy, so that a property that
        // takes a raw value as a zero-terminated string stops at the payload's end.
        if (!buffer.Reserve(payloadLen + 1)) {
          readPosition_ = static_cast<int32_t>(payloadAt);
          return kKLErrMemFull;
        }
        if (payloadLen > 0) std::memcpy(buffer.data(), payload, payloadLen);
        buffer.data()[payloadLen] = 0;
        value = buffer.data();
        break;
    }
    if (!sizeOk) {
      readPosition_ = static_cast<int32_t>(itemStart);
      return kPropStreamErrCorrupt;
    }
    const bool integer = (type >= kPropTypeShort && type <= kPropTypeLongWide) || type == kPropTypeULong;
    if (static_cast<int32_t>(id) == kPropIdCodePage && integer) {
      const int32_t cp = type == kPropTypeShort || type == kPropTypeShortRaw || type == kPropTypeShort2 ? host.s : host.l;
      // Applies to the text after this item and lasts beyond this walk, because it is kept in the
      // stream object. The item still goes on to the callback.
      if (cp != 0) streamCodePage_ = static_cast<uint16_t>(cp);
    }
    if (static_cast<int32_t>(id) == kPropIdEnd) {
      readPosition_ = static_cast<int32_t>(payloadAt);
      return result;
    }
    // A result of 1 ends the walk as a success, so a callback has to report its own errors through
    // userData.
    if (callback(static_cast<int32_t>(id), value, valueLen, type, userData) == 1) {
      readPosition_ = static_cast<int32_t>(payloadAt);
      return result;
    }
  }
  readPosition_ = static_cast<int32_t>(r.pos());
  return result;
}

namespace {

struct FontMapEntry {
  std::string name;
  int32_t templateNumber;
  int32_t localNumber;
  int32_t charSet;
};

// State of one ReadObject call. objects[depth] is the object that receives properties at that list
// depth, with the caller's object in slot 0; items that meet a null slot are dropped. The pointers
// own nothing.
struct ReadContext {
  KLErr error = kNoErr;
  int32_t depth = 0;
  int32_t pendingFont = 0;
  bool mapFonts = false;
  std::vector<FontMapEntry> fontMap;
  CPropertyRoot* objects[kPropMaxDepth + 1] = {};
};

int32_t MapFont(const ReadContext& ctx, int32_t number) {
  for (const FontMapEntry& e : ctx.fontMap) {
    if (e.templateNumber == number) return e.localNumber;
  }
  return -1;
}

void ApplyClassItem(ReadContext& ctx, CPropertyRoot* current, CPropertyRoot* parent, const void* value, int32_t length) {
  // A class item also closes the previous object of the same list, as siblings follow each other
  // without a marker between them.
  if (current != nullptr) (void)current->Attach(parent, 0);
  if (ctx.depth == 0) return;
  // Cleared before creation so that, if the new object fails or is refused, its items do not land
  // on the previous sibling.
  ctx.objects[ctx.depth] = nullptr;
  // Without a parent (it was refused or never made) the new object's items are dropped.
  if (parent == nullptr) return;
  const int32_t classId = FormLong(value, length);
  CPropertyRoot* child = CreateObjectByClassID(classId);
  // An unknown class keeps its properties as dynamic ones of a plain property object.
  if (child == nullptr && !IsClassRegistered(classId)) child = new CPropertyRoot;
  if (child == nullptr) {
    ctx.error = kKLErrMemFull;
    return;
  }
  // AdoptChild may clear the pointer it is given when it takes the child, so it gets a copy and
  // child stays usable. An adopted child has to stay alive for the rest of the read, as the slot
  // still points to it.
  CPropertyRoot* offered = child;
  if (parent->AdoptChild(&offered) != kNoErr) {
    CPropertyRoot::Dispose(child);
    return;
  }
  ctx.objects[ctx.depth] = child;
}

int32_t ApplyItem(int32_t id, const void* value, int32_t length, int32_t type, void* userData) {
  auto& ctx = *static_cast<ReadContext*>(userData);
  CPropertyRoot* current = ctx.objects[ctx.depth];
  CPropertyRoot* parent = ctx.depth > 0 ? ctx.objects[ctx.depth - 1] : nullptr;
  switch (id) {
    case kPropIdClass:
      ApplyClassItem(ctx, current, parent, value, length);
      break;
    case kPropIdBeginList:
      // Source 1 comes before the children of this object are read; the call with source 0 follows
      // when the next class item or the end of its list closes it.
      if (current != nullptr) (void)current->Attach(parent, 1);
      if (ctx.depth >= kPropMaxDepth) {
        // Merging deeper lists into the ninth would give children to the wrong parents.
        KLConsolePrintf("Warning: propListBegin property stack overflow\n");
        ctx.error = kPropStreamErrCorrupt;
        break;
      }
      ++ctx.depth;
      ctx.objects[ctx.depth] = nullptr;
      break;
    case kPropIdEndList:
      if (current != nullptr) (void)current->Attach(parent, 0);
      if (ctx.depth > 0) {
        ctx.objects[ctx.depth] = nullptr;
        --ctx.depth;
        // Closing the outermost list ends the read, so one call takes at most one top-level list.
        if (ctx.depth == 0) return 1;
      }
      break;
    case kPropIdFont: {
      if (current == nullptr) break;
      int32_t font = FormLong(value, length);
      // Numbers up to 1 pass unchanged. A number without a map entry becomes -1, so the font name
      // items have to come before the items that use them.
      if (ctx.mapFonts && font > 1) font = MapFont(ctx, font);
      const int16_t f = static_cast<int16_t>(font);
      (void)current->SetProperty(kPropIdFont, &f, 2, kPropTypeShort);
      break;
    }
    case kPropIdVersion:
      // The stream's own version item is no property of the object being read.
      break;
    case kPropIdFontNumber:
      ctx.pendingFont = FormLong(value, length);
      break;
    case kPropIdFontName: {
      if (!ctx.mapFonts) break;
      std::string name(static_cast<const char*>(value), static_cast<size_t>(length));
      int32_t charSet = 0;
      // The name is paired with the number from the last font number item. Without a resolver that
      // number maps to itself.
      const int32_t local = gFontResolver != nullptr ? gFontResolver(name.c_str(), &charSet) : ctx.pendingFont;
      ctx.fontMap.push_back({std::move(name), ctx.pendingFont, local, charSet});
      break;
    }
    default:
      // The result is ignored: a property the object refuses is skipped and the read goes on.
      if (current != nullptr) (void)current->SetProperty(id, value, length, type);
      break;
  }
  return ctx.error != kNoErr ? 1 : 0;
}

}  // namespace

KLErr CPropStream::ReadObject(CPropertyRoot* object, int32_t mapFonts) {
  ReadContext ctx;
  ctx.mapFonts = mapFonts != 0;
  ctx.objects[0] = object;
  KLErr err = ReadItems(ApplyItem, &ctx);
  // A broken stream is reported ahead of an error met while applying items. In both cases children
  // already adopted stay with their parents.
  if (err != kNoErr) return err;
  return ctx.error;
}
