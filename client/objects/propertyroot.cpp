/*
 * Stores and fetches typed values on an object by numeric id. A lookup goes first to the class
 * descriptor, whose offsets lead to real fields of the object, and then to a linked list that
 * holds values for ids the class does not declare. The same descriptor and list drive the writing
 * of an object to a stream and the walk over its properties. A separate table maps class ids to
 * create procedures and has to be filled by registration before stored class ids can become
 * objects of their own classes.
 */
#include "client/objects/propertyroot.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "client/objects/propstream.h"
#include "platform/win32/kernel.h"
#include "runtime/klconsole.h"

namespace {

// Bytes a value of a fixed-size type takes in memory; -1 for variable-size types.
int32_t MemorySize(int32_t type) {
  switch (type) {
    case kPropTypeByte:
      return 1;
    case kPropTypeShort:
    case kPropTypeShortRaw:
    case kPropTypeShort2:
      return 2;
    case kPropTypeLong:
    case kPropTypeLongWide:
    case kPropTypeULong:
      return 4;
    case kPropTypeRect:
      return 16;
    default:
      return -1;
  }
}

// The ShortRaw, Short2 and LongWide codes have a memory size but are left out here, so a declared
// property neither takes nor gives them; they are kept only as dynamic values.
bool IsNumber(int32_t type) {
  return type == kPropTypeByte || type == kPropTypeShort || type == kPropTypeLong || type == kPropTypeULong;
}

bool IsHandle(int32_t type) { return type == kPropTypeData || type == kPropTypeText; }

// Byte and Short are sign-extended, so a stored byte of 0xFF reads as -1. ULong shares the 32-bit
// branch and comes back as the same bits in a signed value.
int32_t ReadNumber(const uint8_t* field, int32_t type) {
  switch (type) {
    case kPropTypeByte:
      return static_cast<int8_t>(field[0]);
    case kPropTypeShort: {
      int16_t v;
      std::memcpy(&v, field, 2);
      return v;
    }
    default: {
      int32_t v;
      std::memcpy(&v, field, 4);
      return v;
    }
  }
}

// Keeps only the low bits and does not check the range: 300 stored as a Byte becomes 44, and 70000
// stored as a Short becomes 4464.
void StoreNumber(uint8_t* field, int32_t type, int32_t value) {
  switch (type) {
    case kPropTypeByte:
      field[0] = static_cast<uint8_t>(value);
      break;
    case kPropTypeShort: {
      const int16_t v = static_cast<int16_t>(value);
      std::memcpy(field, &v, 2);
      break;
    }
    default:
      std::memcpy(field, &value, 4);
      break;
  }
}

CreateClassProc gRegClassProcs[kClassRegistrySize];

CPropertyRoot* CreatePropertyRoot() { return new CPropertyRoot; }

}  // namespace

void* AllocObjectClear(size_t size) { return std::calloc(1, size == 0 ? 1 : size); }

// The size passed in is that of the most derived class, so the fields of derived objects start as
// zero as well.
void* CPropertyRoot::operator new(size_t size) noexcept { return AllocObjectClear(size); }
void CPropertyRoot::operator delete(void* block) noexcept { std::free(block); }

CPropertyRoot::CPropertyRoot() = default;

// Releases only the dynamic list. Handles held in declared fields are not touched here, so freeing
// them falls to the class that declares them.
CPropertyRoot::~CPropertyRoot() {
  while (dynamic_ != nullptr) {
    DynamicProperty* node = dynamic_;
    dynamic_ = node->next;
    KLDispose(&node->data);
    delete node;
  }
}

void CPropertyRoot::Dispose(CPropertyRoot* object) {
  if (object != nullptr) object->Dispose();
}

void CPropertyRoot::Dispose() { delete this; }

void CPropertyRoot::Hook() {}

std::vector<PropertyEntry> CPropertyRoot::MakeDescriptor(const char* className, int32_t classId,
                                                         std::initializer_list<EntrySpec> entries) {
  std::vector<PropertyEntry> d;
  d.reserve(entries.size() + 2);
  d.push_back({className, kPropTypeCString, 0, 0, classId});
  const auto* base = reinterpret_cast<const uint8_t*>(this);
  for (const EntrySpec& e : entries) {
    // The offset is the field's distance from this object; a field 24 bytes in gives 24. It holds
    // for other objects of the same class too, which lets one static descriptor built from the
    // first object serve them all.
    const int32_t offset = static_cast<int32_t>(static_cast<const uint8_t*>(e.field) - base);
    d.push_back({e.name, e.type, offset, 0, e.id});
  }
  d.push_back({"", 0, 0, 0, 0});
  return d;
}

std::vector<PropertyEntry> CPropertyRoot::ExtendDescriptor(const PropertyEntry* base, const char* className,
                                                           int32_t classId,
                                                           std::initializer_list<EntrySpec> entries) {
  std::vector<PropertyEntry> d = MakeDescriptor(className, classId, entries);
  std::vector<PropertyEntry> inherited;
  // The base's class entry is skipped and its terminator ends the loop. With A and B in the base
  // and C here, the result is class, A, B, C, terminator. FindEntry takes the first match, so a
  // base entry wins over an own entry with the same id.
  for (const PropertyEntry* e = base + 1; e->id != 0; ++e) inherited.push_back(*e);
  d.insert(d.begin() + 1, inherited.begin(), inherited.end());
  return d;
}

const PropertyEntry* CPropertyRoot::GetDescriptor() {
  // Built on the first call and not changed afterwards, so the returned pointer stays valid. The
  // root declares no properties, which sends each id set on a plain root object to the dynamic
  // list.
  static const std::vector<PropertyEntry> descriptor = MakeDescriptor("CPropertyRoot", kClassIdPropertyRoot, {});
  return descriptor.data();
}

// Every property object is a kind of the root, whatever class it reports.
int32_t CPropertyRoot::IsKindOf(int32_t classId) {
  // ExtendDescriptor does not carry over the base's class id, so a class between the root and the
  // object's own is recognised only if the derived class overrides this.
  return classId == kClassIdPropertyRoot || classId == GetClassID() ? 1 : 0;
}

KLErr CPropertyRoot::AdoptChild(CPropertyRoot** /*child*/) { return kPropErrWrongKind; }

KLErr CPropertyRoot::Attach(CPropertyRoot* /*parent*/, int32_t source) {
  if (source == 0) defaults_ = 1;
  return kNoErr;
}

int32_t CPropertyRoot::GetClassID() { return GetDescriptor()[0].id; }
const char* CPropertyRoot::GetClassName() { return GetDescriptor()[0].name; }

const PropertyEntry* CPropertyRoot::FindEntry(int32_t id) {
  for (const PropertyEntry* e = GetDescriptor() + 1; e->id != 0; ++e) {
    if (e->id == id) return e;
  }
  return nullptr;
}

DynamicProperty* CPropertyRoot::FindDynamic(int32_t id) {
  for (DynamicProperty* n = dynamic_; n != nullptr; n = n->next) {
    if (n->id == id) return n;
  }
  return nullptr;
}

KLErr CPropertyRoot::SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) {
  if (const PropertyEntry* e = FindEntry(id)) return SetDeclared(*e, source, sourceLength, sourceType);
  return SetDynamic(id, source, sourceLength, sourceType);
}

// A number source shorter than its type, a string source for a number or the reverse are
// refused with 4803 rather than read past the caller's bytes.
KLErr CPropertyRoot::SetDeclared(const PropertyEntry& entry, const void* source, int32_t sourceLength,
                                 int32_t sourceType) {
  // Works in two stages: the source is decoded into either a number or a byte range, then stored
  // according to the declared type. That lets a Byte source fill a Long property, while a mix of
  // number and bytes is caught in the second stage.
  const auto* src = static_cast<const uint8_t*>(source);
  const bool ownType = sourceType == kPropTypeNone;
  int32_t type = sourceType;
  // An untyped source takes the declared type, except that PString and handle properties read it
  // as zero-terminated text: with length 0, "abc" gives a Text property a count of 3.
  if (ownType) type = (entry.type == kPropTypePString || IsHandle(entry.type)) ? kPropTypeCString : entry.type;
  if (src == nullptr && sourceLength > 0) return kPropErrTypeNotHandled;

  bool number = false;
  int32_t value = 0;
  const uint8_t* bytes = nullptr;
  int32_t count = 0;
  switch (type) {
    case kPropTypeByte:
    case kPropTypeShort:
    case kPropTypeLong:
    case kPropTypeULong:
      // A raw source (type 0) must hold the whole value; a typed one may leave the length
      // at 0 when it points at a value of its type.
      if (src == nullptr || ((ownType || sourceLength > 0) && sourceLength < MemorySize(type)))
        return kPropErrTypeNotHandled;
      value = ReadNumber(src, type);
      number = true;
      break;
    case kPropTypePString:
      if (src == nullptr) return kPropErrTypeNotHandled;
      // The count byte is cut to the bytes the caller supplied: a count of 10 with a length of 5
      // yields 4 characters. With length 0 the count byte is taken as it stands.
      count = src[0];
      if (sourceLength > 0 && count > sourceLength - 1) count = sourceLength - 1;
      bytes = src + 1;
      break;
    case kPropTypeCString:
      count = sourceLength > 0 ? sourceLength : (src ? static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(src))) : 0);
      bytes = src;
      break;
    case kPropTypeData:
    case kPropTypeText:
      count = sourceLength;
      bytes = src;
      break;
    case kPropTypeRect:
      // A rectangle in memory is 16 bytes; a raw source of another size (an untyped
      // stream's payload) is not taken.
      if (entry.type != kPropTypeRect || src == nullptr || (ownType && sourceLength != 16))
        return kPropErrTypeNotHandled;
      std::memcpy(FieldAt(entry.offset), src, 16);
      return kNoErr;
    default:
      KLConsolePrintf("CPropertyRoot::SetProperty src datatype not handled\n");
      return kPropErrTypeNotHandled;
  }

  uint8_t* field = FieldAt(entry.offset);
  if (IsNumber(entry.type)) {
    if (!number) return kPropErrTypeNotHandled;
    StoreNumber(field, entry.type, value);
    return kNoErr;
  }
  if (IsHandle(entry.type)) {
    if (number) return kPropErrTypeNotHandled;
    KLHandle h;
    std::memcpy(&h, field, sizeof h);
    if (h == 0) {
      // The handle is made on first use and put into the field before the copy, so the object
      // holds it even if the copy then fails.
      h = KLNewHandle(0);
      if (h == 0) return kPropErrMemory;
      std::memcpy(field, &h, sizeof h);
    }
    return KLPtrToXHand(bytes, h, static_cast<uint32_t>(count));
  }
  if (entry.type == kPropTypePString) {
    KLConsolePrintf("CPropertyRoot::SetProperty PString dest not yet handled\n");
  } else if (entry.type == kPropTypeCString) {
    KLConsolePrintf("CPropertyRoot::SetProperty CString dest not yet handled\n");
  } else {
    KLConsolePrintf("CPropertyRoot::SetProperty dest dada type not yet handled\n");
  }
  return kPropErrTypeNotHandled;
}

KLErr CPropertyRoot::SetDynamic(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) {
  if (sourceLength < 0 || (source == nullptr && sourceLength > 0)) return kPropErrTypeNotHandled;
  // Fixed-size values are kept at their memory size, so that writing them back never
  // reads past the stored bytes.
  const int32_t fixed = MemorySize(sourceType);
  if (fixed > 0) {
    if (sourceType == kPropTypeRect) {
      sourceLength = 16;  // the caller's rectangle is always the 16-byte memory form
    } else if (sourceLength < fixed) {
      // A Long given with length 8 is kept as 4 bytes, and with length 2 it is refused. Unlike the
      // declared path, a typed number with length 0 is refused too.
      return kPropErrTypeNotHandled;
    } else {
      sourceLength = fixed;
    }
  }
  DynamicProperty* node = FindDynamic(id);
  if (node == nullptr) {
    // The node is linked in before its data exists. If the copy below fails it stays in the list
    // with size 0, and the stream writer and the property walk pass over it.
    node = new (std::nothrow) DynamicProperty{id, dynamic_, 0, 0, 0};
    if (node == nullptr) return kPropErrMemory;
    dynamic_ = node;
  }
  node->type = sourceType;
  node->size = sourceLength;
  if (node->data == 0) {
    KLErr err = KLPtrToHand(source, &node->data, static_cast<uint32_t>(sourceLength));
    if (err != kNoErr) node->size = 0;
    return err;
  }
  KLErr err = KLPtrToXHand(source, node->data, static_cast<uint32_t>(sourceLength));
  // After a failed copy the size is taken from the handle itself, so later reads do not go past
  // what it holds.
  if (err != kNoErr) node->size = static_cast<int32_t>(KLGetHandleSize(node->data));
  return err;
}

KLErr CPropertyRoot::GetProperty(int32_t id, void* destination, int32_t* size, int32_t wantedType) {
  if (size == nullptr) return kPropErrTypeNotHandled;
  if (const PropertyEntry* e = FindEntry(id)) return GetDeclared(*e, destination, size, wantedType);
  if (DynamicProperty* n = FindDynamic(id)) return GetDynamic(*n, destination, size, wantedType);
  return kPropErrNoSuchProperty;
}

// A destination smaller than the value it asks for, or a number asked of a handle
// property (and the reverse), answers 4803.
KLErr CPropertyRoot::GetDeclared(const PropertyEntry& entry, void* destination, int32_t* size, int32_t wantedType) {
  uint8_t* field = FieldAt(entry.offset);
  int32_t value = 0;
  int32_t natural = 0;
  KLHandle h = 0;
  if (IsNumber(entry.type)) {
    value = ReadNumber(field, entry.type);
    natural = MemorySize(entry.type);
  } else if (IsHandle(entry.type)) {
    std::memcpy(&h, field, sizeof h);
    // An empty handle property answers success with size 0 whatever type was asked for, a number
    // included, so callers that need a value must check the size.
    if (h == 0) {
      *size = 0;
      return kNoErr;
    }
    natural = static_cast<int32_t>(KLGetHandleSize(h));
  } else {
    if (entry.type == kPropTypePString) {
      KLConsolePrintf("CPropertyRoot::GetProperty PString source not yet handled\n");
    } else if (entry.type == kPropTypeCString) {
      KLConsolePrintf("CPropertyRoot::GetProperty CString source not yet handled\n");
    } else {
      KLConsolePrintf("CPropertyRoot::GetProperty source data type not yet handled\n");
    }
    *size = 0;
    return kPropErrTypeNotHandled;
  }
  // The size query is answered before wantedType is looked at and gives the stored size: a Short
  // property answers 2 even when asked for as Long, while reading it as Long needs room for 4.
  if (*size == 0) {
    *size = natural;
    return kNoErr;
  }
  auto* dst = static_cast<uint8_t*>(destination);
  if (dst == nullptr) return kPropErrTypeNotHandled;
  if (IsNumber(wantedType)) {
    const int32_t width = MemorySize(wantedType);
    if (!IsNumber(entry.type) || *size < width) return kPropErrTypeNotHandled;
    StoreNumber(dst, wantedType, value);
    *size = width;
    return kNoErr;
  }
  if (IsHandle(wantedType)) {
    if (h == 0) return kPropErrTypeNotHandled;
    KLHandleLock lock(h);
    if (!lock) return kPropErrMemory;
    // A smaller destination gets the first bytes and still success: 100 stored bytes with room for
    // 40 copy 40 and set the size to 40. No terminator is added.
    const int32_t n = *size < natural ? *size : natural;
    std::memcpy(dst, lock.bytes(), static_cast<size_t>(n));
    *size = n;
    return kNoErr;
  }
  if (wantedType == kPropTypeCString) KLConsolePrintf("CPropertyRoot::GetProperty CString dest not yet handled\n");
  if (wantedType == kPropTypeRect) KLConsolePrintf("CPropertyRoot::GetProperty Rect dest not yet handled\n");
  return kPropErrTypeNotHandled;
}

KLErr CPropertyRoot::GetDynamic(DynamicProperty& node, void* destination, int32_t* size, int32_t wantedType) {
  auto* dst = static_cast<uint8_t*>(destination);
  // CPropStream::WriteItem stores a Long that fits 16 bits as a Short, so a dynamic Long of 5
  // comes back from a stream as a Short. This branch lets it still be read as Long; other type
  // differences are refused below.
  if (node.type == kPropTypeShort && wantedType == kPropTypeLong) {
    if (*size == 0) {
      *size = 4;
      return kNoErr;
    }
    if (*size < 4 || dst == nullptr || node.size < 2) return kPropErrTypeNotHandled;
    KLHandleLock lock(node.data);
    if (!lock) return kPropErrMemory;
    StoreNumber(dst, kPropTypeLong, ReadNumber(lock.bytes(), kPropTypeShort));
    *size = 4;
    return kNoErr;
  }
  if (node.type != wantedType) return kPropErrTypeNotHandled;
  if (*size == 0) {
    *size = node.size;
    return kNoErr;
  }
  if (dst == nullptr) return kPropErrTypeNotHandled;
  const int32_t n = *size < node.size ? *size : node.size;
  if (n > 0) {
    KLHandleLock lock(node.data);
    if (!lock) return kPropErrMemory;
    std::memcpy(dst, lock.bytes(), static_cast<size_t>(n));
  }
  *size = n;
  return kNoErr;
}

KLErr CPropertyRoot::GetPropertyInfo(int32_t id, int32_t* size, int32_t* type) {
  if (const PropertyEntry* e = FindEntry(id)) {
    *type = e->type;
    if (IsNumber(e->type)) {
      *size = MemorySize(e->type);
      return kNoErr;
    }
    if (IsHandle(e->type)) {
      KLHandle h;
      std::memcpy(&h, FieldAt(e->offset), sizeof h);
      *size = h ? static_cast<int32_t>(KLGetHandleSize(h)) : 0;
      return kNoErr;
    }
    KLConsolePrintf("CPropertyRoot::GetPropertyInfo source data type not yet handled\n");
    *size = 0;
    return kPropErrTypeNotHandled;
  }
  if (DynamicProperty* n = FindDynamic(id)) {
    *size = n->size;
    *type = n->type;
    return kNoErr;
  }
  return kPropErrNoSuchProperty;
}

KLErr CPropertyRoot::WriteDeclared(CPropStream* stream, const PropertyEntry& e) {
  uint8_t* field = FieldAt(e.offset);
  switch (e.type) {
    case kPropTypeByte:
    case kPropTypeShort:
    case kPropTypeLong:
    case kPropTypeULong:
      // Zero and empty values are left out of the stream. Objects start zero-filled, so a missing
      // item leaves the field at zero on reading unless a constructor set it otherwise.
      if (ReadNumber(field, e.type) == 0) return kNoErr;
      return stream->WriteItem(e.id, field, MemorySize(e.type), e.type);
    case kPropTypePString:
      if (field[0] == 0) return kNoErr;
      return stream->WriteItem(e.id, field, field[0] + 1, e.type);
    case kPropTypeCString: {
      const size_t n = std::strlen(reinterpret_cast<const char*>(field));
      if (n == 0) return kNoErr;
      return stream->WriteItem(e.id, field, static_cast<int32_t>(n), e.type);
    }
    case kPropTypeData:
    case kPropTypeText: {
      KLHandle h;
      std::memcpy(&h, field, sizeof h);
      if (h == 0 || KLGetHandleSize(h) == 0) return kNoErr;
      KLHandleLock lock(h);
      if (!lock) return kNoErr;
      return stream->WriteItem(e.id, lock.bytes(), static_cast<int32_t>(lock.size()), e.type);
    }
    case kPropTypeRect:
      // Unlike numbers and strings, a rectangle is written even when it is all zero.
      return stream->WriteItem(e.id, field, 16, e.type);
    case kPropTypeStringClass:
      KLConsolePrintf("StringClass ");
      return kNoErr;
    default:
      KLConsolePrintf("UnknownDataType\n");
      return kNoErr;
  }
}

KLErr CPropertyRoot::WriteToStream(CPropStream* stream) {
  const int16_t classId = static_cast<int16_t>(GetClassID());
  // The class item has to come first, because a reader creates the object when it meets this item
  // and gives it the items that follow.
  KL_TRY(stream->WriteItem(kPropIdClass, &classId, 2, kPropTypeShort));
  for (const PropertyEntry* e = GetDescriptor() + 1; e->id != 0; ++e) KL_TRY(WriteDeclared(stream, *e));
  // Dynamic properties go out in the order they were first set (the list holds the newest
  // first), so an object read from a stream writes its items back in their order.
  std::vector<DynamicProperty*> nodes;
  for (DynamicProperty* n = dynamic_; n != nullptr; n = n->next) nodes.push_back(n);
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    DynamicProperty* n = *it;
    if (n->size <= 0) continue;
    KLHandleLock lock(n->data);
    if (!lock) return kPropErrMemory;
    KL_TRY(stream->WriteItem(n->id, lock.bytes(), n->size, n->type));
  }
  return kNoErr;
}

void CPropertyRoot::ForEachProperty(PropertyCallback callback, void* context) {
  for (const PropertyEntry* e = GetDescriptor() + 1; e->id != 0; ++e) {
    uint8_t* field = FieldAt(e->offset);
    int32_t result;
    if (e->type == kPropTypeShort || e->type == kPropTypeLong) {
      uint8_t copy[4];
      const int32_t n = MemorySize(e->type);
      std::memcpy(copy, field, static_cast<size_t>(n));
      result = callback(e->id, copy, n, e->type, context);
    } else if (IsHandle(e->type)) {
      KLHandle h;
      std::memcpy(&h, field, sizeof h);
      KLHandleLock lock(h);
      result = callback(e->id, lock.bytes(), lock ? static_cast<int32_t>(lock.size()) : 0, e->type, context);
    } else {
      // The remaining types get a pointer into the object and a length of 0, so the callback has
      // to go by the type.
      result = callback(e->id, field, 0, e->type, context);
    }
    if (result == 1) return;
  }
  // Dynamic properties come newest first here, the reverse of WriteToStream. Any non-zero result
  // ends this part, while the declared part stops only at 1.
  for (DynamicProperty* n = dynamic_; n != nullptr; n = n->next) {
    if (n->size <= 0) continue;
    KLHandleLock lock(n->data);
    if (!lock) continue;
    if (callback(n->id, lock.bytes(), n->size, n->type, context) != 0) return;
  }
}

int32_t CPropertyRoot::GetPropLong(int32_t id, int32_t subIndex, int32_t* value) {
  // The sub-index takes the upper 16 bits: sub-index 2 and id 5 give 0x20005. The id itself has to
  // fit the lower 16 bits.
  const int32_t key = (subIndex << 16) | id;
  static constexpr int32_t kTypes[] = {kPropTypeLong, kPropTypeShort, kPropTypeByte};
  for (int32_t type : kTypes) {
    uint8_t buffer[4] = {};
    int32_t size = MemorySize(type);
    // The size is checked as well because an empty handle property answers success with size 0 to
    // a number request.
    if (GetProperty(key, buffer, &size, type) == kNoErr && size == MemorySize(type)) {
      *value = ReadNumber(buffer, type);
      return 1;
    }
  }
  return 0;
}

int32_t CPropertyRoot::GetPropText(int32_t id, int32_t subIndex, void* buffer, int32_t* length) {
  return GetProperty((subIndex << 16) | id, buffer, length, kPropTypeText) == kNoErr ? 1 : 0;
}

int32_t CPropertyRoot::GetPropData(int32_t id, int32_t subIndex, void* buffer, int32_t* length) {
  return GetProperty((subIndex << 16) | id, buffer, length, kPropTypeData) == kNoErr ? 1 : 0;
}

int32_t CPropertyRoot::SizeTyped(int32_t id, int32_t subIndex, int32_t type) {
  int32_t size = 0;
  int32_t actual = 0;
  if (GetPropertyInfo((subIndex << 16) | id, &size, &actual) == kPropErrNoSuchProperty) return 0;
  return actual == type ? size : -1;
}

int32_t CPropertyRoot::GetPropTextSize(int32_t id, int32_t subIndex) { return SizeTyped(id, subIndex, kPropTypeText); }
int32_t CPropertyRoot::GetPropDataSize(int32_t id, int32_t subIndex) { return SizeTyped(id, subIndex, kPropTypeData); }

KLErr CopyProperty(CPropertyRoot* destination, int32_t destinationId, CPropertyRoot* source, int32_t sourceId) {
  int32_t size = 0;
  int32_t type = 0;
  KL_TRY(source->GetPropertyInfo(sourceId, &size, &type));
  uint8_t small[512];
  uint8_t* buffer = small;
  void* block = nullptr;
  if (size >= 512) {
    block = KLNewPtr(static_cast<uint32_t>(size));
    if (block == nullptr) return kClassLibErrMemory;
    buffer = static_cast<uint8_t*>(block);
  }
  int32_t got = size;
  // An empty value is not read, since a size of 0 would be taken as a size query. SetProperty
  // still runs with length 0, so the empty value is passed on.
  KLErr err = got == 0 ? KLErr(kNoErr) : source->GetProperty(sourceId, buffer, &got, type);
  if (err == kNoErr) err = destination->SetProperty(destinationId, buffer, got, type);
  KLDisposePtr(block);
  return err;
}

int32_t RegClassProc(int32_t classId, CreateClassProc procedure) {
  if (classId < 0 || classId >= kClassRegistrySize) {
    OutputDebugStringA("Classid > sizeof(gRegClassProcs). Change the size of the gRegClassProcs[] array.");
    return -1;
  }
  // A second registration of an id replaces the first, and registering null makes the id
  // unregistered again.
  gRegClassProcs[classId] = procedure;
  return 0;
}

bool IsClassRegistered(int32_t classId) {
  return classId >= 0 && classId < kClassRegistrySize && gRegClassProcs[classId] != nullptr;
}

CPropertyRoot* CreateObjectByClassID(int32_t classId) {
  // Null stands both for an unregistered id and for a failed create procedure; ApplyClassItem in
  // the stream reader calls IsClassRegistered to tell them apart.
  if (!IsClassRegistered(classId)) return nullptr;
  return gRegClassProcs[classId]();
}

void RegisterObjectClasses() { (void)RegClassProc(kClassIdPropertyRoot, CreatePropertyRoot); }

void ClearClassRegistry() {
  for (CreateClassProc& p : gRegClassProcs) p = nullptr;
}
