// The identity of a post-office object: where its file lies (volume, directory id, name)
// and, for an ObjectId, its object type (server/store/format/objtypes.h).
//
// Both records lie in memory and in the post office's files exactly as below: packed to
// two-byte boundaries, the processor's byte order, no gaps. Log lines print an object as
// "(%d,%ld,%#s)": volume, directory id, name.
#pragma once

#include <cstddef>
#include <cstdint>

// Volume numbers: 1..n index the volume table; these name no disk.
inline constexpr int16_t kVolumeListPseudo = 32000;   // the server's volumes as an External Folder
inline constexpr int16_t kVolumeListPseudo2 = 32001;  // the same
inline constexpr int16_t kMemoryVolume = 32002;       // objects that live only in memory
inline constexpr int16_t kRightsPseudo1 = 32003;      // reserved for the access-rights code
inline constexpr int16_t kRightsPseudo2 = 32004;

inline constexpr int kObjNameMax = 31;  // characters of an object's name

#pragma pack(push, 2)
struct ObjSpec {
  int16_t volume;
  int32_t dirId;           // the folder's FID on that volume (server/fid/fid.h)
  unsigned char name[32];  // length-prefixed, at most 31 characters
};

struct ObjectId {
  int16_t volume;
  int32_t dirId;
  unsigned char name[32];
  uint16_t type;  // object type number, 0-36
};
#pragma pack(pop)

static_assert(sizeof(ObjSpec) == 38);
static_assert(sizeof(ObjectId) == 40);
static_assert(offsetof(ObjSpec, dirId) == 2 && offsetof(ObjSpec, name) == 6);
static_assert(offsetof(ObjectId, dirId) == 2 && offsetof(ObjectId, name) == 6 && offsetof(ObjectId, type) == 38);

// Copies volume, directory id and name (at most 31 characters) and sets the type.
void ObjSpecToObjectId(const ObjSpec& spec, uint16_t type, ObjectId* out);
// Copies volume, directory id and name (at most 31 characters).
void ObjectIdToObjSpec(const ObjectId& id, ObjSpec* out);

// Whether two locations name the same object: equal volume and directory id and names that
// the runtime's string comparison (case ignored) finds equal. The type of an ObjectId is not
// part of its identity.
bool SameObjSpec(const ObjSpec& a, const ObjSpec& b);
bool SameObject(const ObjectId& a, const ObjectId& b);

// The 32-bit key of a location (change notifications): the CRC-32 over the volume (2 bytes)
// and the directory id (4 bytes), both little-endian, then the name's length byte and its
// characters (a length above 31 counts as 31).
uint32_t ObjSpecHash(const ObjSpec& spec);
uint32_t ObjSpecHash(const ObjectId& id);
