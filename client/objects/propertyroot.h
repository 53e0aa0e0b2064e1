// CPropertyRoot: the root of every window, pane, form box, styled-text object and
// preference object of the client. Each object has typed properties addressed by a small
// numeric id through its class descriptor (a static PropertyEntry array built on first
// use); ids the class does not declare are kept as dynamic properties. Objects are made by
// class id through the class registry, which is how property-list streams turn stored
// class ids into live objects. Identity comes from class ids and IsKindOf, not RTTI.
//
// Objects are allocated zero-filled (operator new of the root) and freed through Dispose;
// owners hold them in a CPropertyPtr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "runtime/klerr.h"
#include "runtime/klmemory.h"

class CPropStream;

// Result codes shared with the runtime's handle layer.
inline constexpr int32_t kPropErrNoSuchProperty = 4801;
inline constexpr int32_t kPropErrMemory = 4802;
inline constexpr int32_t kPropErrTypeNotHandled = 4803;
inline constexpr int32_t kPropErrWrongKind = 4804;
// Out of memory in the class library.
inline constexpr int32_t kClassLibErrMemory = 6001;

// Property type codes.
enum : int32_t {
  kPropTypeNone = 0,
  kPropTypeByte = 1,
  kPropTypeShort = 2,
  kPropTypeLong = 3,
  kPropTypeShortRaw = 4,
  kPropTypeShort2 = 5,
  kPropTypeLongWide = 6,
  kPropTypePString = 7,
  kPropTypeCString = 8,
  kPropTypeData = 9,
  kPropTypeStringClass = 10,
  kPropTypeULong = 11,
  kPropTypeRect = 12,
  kPropTypeText = 13,
};

// A rectangle property in memory: four 32-bit coordinates.
struct PropRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
static_assert(sizeof(PropRect) == 16);

// One entry of a class descriptor. Entry 0 names the class (type 8, offset 0, the class id
// in `id`); an entry whose id is 0 ends the array. Offsets count from the root's reserved
// word.
struct PropertyEntry {
  const char* name;
  int32_t type;
  int32_t offset;
  int32_t flags;
  int32_t id;
};

// A property the class does not declare, kept in a list; new nodes go to the head.
struct DynamicProperty {
  int32_t id;
  DynamicProperty* next;
  KLHandle data;
  int32_t size;
  int32_t type;
};

// Class ids of the registry's first classes.
inline constexpr int32_t kClassIdPropertyRoot = 1;
inline constexpr int32_t kClassRegistrySize = 259;

// callback(id, data, length, type, context): 1 stops a ForEachProperty walk.
typedef int32_t (*PropertyCallback)(int32_t id, const void* data, int32_t length, int32_t type, void* context);

class CPropertyRoot {
 public:
  CPropertyRoot();
  virtual ~CPropertyRoot();
  CPropertyRoot(const CPropertyRoot&) = delete;
  CPropertyRoot& operator=(const CPropertyRoot&) = delete;

  // Zero-filled allocation: every property object starts with all bytes 0. A failed
  // allocation makes the new-expression answer null.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Frees the object through its virtual destructor; nothing for null.
  static void Dispose(CPropertyRoot* object);
  virtual void Dispose();
  // A hook without arguments; does nothing in the root.
  virtual void Hook();
  // Stores a property: 0, 4801 (cannot happen for the root: unknown ids become dynamic),
  // 4802 when a dynamic node or handle cannot be made, 4803 for a type pair not handled.
  virtual KLErr SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType);
  // Reads a property into destination; *size in: room, 0 to ask for the size. 0, 4801 no
  // such property, 4803 type not handled (then *size is 0 or unchanged).
  virtual KLErr GetProperty(int32_t id, void* destination, int32_t* size, int32_t wantedType);
  // Writes item 250 with the class id, then every declared property that holds a value
  // and every dynamic property with data. 0, or the first item error of the stream.
  virtual KLErr WriteToStream(CPropStream* stream);
  // Completes the object under a parent; source 0 marks an object made without a source
  // (the defaults flag). 0 or an error.
  virtual KLErr Attach(CPropertyRoot* parent, int32_t source);
  // The class descriptor.
  virtual const PropertyEntry* GetDescriptor();
  virtual int32_t IsKindOf(int32_t classId);
  // Offered a child just read from a stream: 0 when this object takes it (and clears
  // *child or keeps owning it through its own list), else an error after which the caller
  // disposes of the child. The root adopts nothing: 4804.
  virtual KLErr AdoptChild(CPropertyRoot** child);

  int32_t GetClassID();
  const char* GetClassName();
  // 0, 4801 no such property, 4803 a declared type without a size.
  KLErr GetPropertyInfo(int32_t id, int32_t* size, int32_t* type);
  // Calls back for every declared property, then every dynamic one (see the .cpp).
  void ForEachProperty(PropertyCallback callback, void* context);

  // Typed reads used by the forms code; id is (subIndex << 16) | id.
  // GetPropLong: 1 when read as 32, 16 or 8 bits (sign-extended), else 0 and value unchanged.
  int32_t GetPropLong(int32_t id, int32_t subIndex, int32_t* value);
  // 1 when GetProperty of type 13 (text) or 9 (data) answered 0.
  int32_t GetPropText(int32_t id, int32_t subIndex, void* buffer, int32_t* length);
  int32_t GetPropData(int32_t id, int32_t subIndex, void* buffer, int32_t* length);
  // The stored size when the property has the type, 0 when there is no such property, -1
  // when it has another type.
  int32_t GetPropTextSize(int32_t id, int32_t subIndex);
  int32_t GetPropDataSize(int32_t id, int32_t subIndex);

  int32_t DefaultsFlag() const { return defaults_; }
  const DynamicProperty* DynamicList() const { return dynamic_; }

 protected:
  // Builds a class descriptor on first use: the class entry, then the property entries,
  // then the terminator. Field addresses are taken from `this`.
  struct EntrySpec {
    const char* name;
    int32_t type;
    const void* field;
    int32_t id;
  };
  std::vector<PropertyEntry> MakeDescriptor(const char* className, int32_t classId,
                                            std::initializer_list<EntrySpec> entries);
  // A flat descriptor for a derived class: every property entry of the base's descriptor
  // in its order, then the class's own entries.
  std::vector<PropertyEntry> ExtendDescriptor(const PropertyEntry* base, const char* className, int32_t classId,
                                              std::initializer_list<EntrySpec> entries);
  // The address of the field at a descriptor offset. Offsets count from the object, not from a
  // member: a field of a derived class lies past every member of this one.
  uint8_t* FieldAt(int32_t offset) { return reinterpret_cast<uint8_t*>(this) + offset; }

 private:
  const PropertyEntry* FindEntry(int32_t id);
  DynamicProperty* FindDynamic(int32_t id);
  KLErr SetDeclared(const PropertyEntry& entry, const void* source, int32_t sourceLength, int32_t sourceType);
  KLErr GetDeclared(const PropertyEntry& entry, void* destination, int32_t* size, int32_t wantedType);
  KLErr SetDynamic(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType);
  KLErr GetDynamic(DynamicProperty& node, void* destination, int32_t* size, int32_t wantedType);
  KLErr WriteDeclared(CPropStream* stream, const PropertyEntry& entry);
  int32_t SizeTyped(int32_t id, int32_t subIndex, int32_t type);

  DynamicProperty* dynamic_ = nullptr;
  int32_t defaults_ = 0;
  int32_t reserved_ = 0;
};

// Owns a property object: disposes of it through its virtual destructor.
struct PropertyDisposer {
  void operator()(CPropertyRoot* object) const { CPropertyRoot::Dispose(object); }
};
typedef std::unique_ptr<CPropertyRoot, PropertyDisposer> CPropertyPtr;

// A zero-filled block from the program's allocator, or null. Free with KLDisposePtr.
void* AllocObjectClear(size_t size);

// Copies one property between objects through a buffer of the property's size. 0, 6001
// when a large buffer cannot be had, or the first error of the steps.
KLErr CopyProperty(CPropertyRoot* destination, int32_t destinationId, CPropertyRoot* source, int32_t sourceId);

// The class registry: one create procedure per class id 0-258.
typedef CPropertyRoot* (*CreateClassProc)();
// 0, or -1 (with a line to the debugger output) for an id outside the registry.
int32_t RegClassProc(int32_t classId, CreateClassProc procedure);
// The new object, or null for an id out of range, an unregistered id or no memory.
CPropertyRoot* CreateObjectByClassID(int32_t classId);
// True when a create procedure is registered for the id.
bool IsClassRegistered(int32_t classId);
// Registers the classes of this library (CPropertyRoot); called once at start-up.
void RegisterObjectClasses();
// Empties the registry (tests).
void ClearClassRegistry();
