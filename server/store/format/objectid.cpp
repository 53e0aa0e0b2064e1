/*
 * Copies, compares and hashes object locations held in the two packed identity records. Each name
 * passes through CopyName, either straight into an output record or, by way of BoundedName, into a
 * local 32-byte buffer, so a damaged length byte counts as at most 31 in copies, comparisons and
 * hashes alike. The public overloads for ObjSpec and ObjectId only unpack their fields into
 * SameLocation and HashLocation, which keeps the object type out of both results.
 */
#include "server/store/format/objectid.h"

#include <cstring>

#include "runtime/klcrc.h"
#include "runtime/klsys.h"

namespace {

// Copies a length-prefixed name into a 32-byte field, cut to 31 characters.
void CopyName(unsigned char* destination, const unsigned char* source) {
  const unsigned length = source[0] > kObjNameMax ? kObjNameMax : source[0];
  destination[0] = static_cast<unsigned char>(length);
  std::memcpy(destination + 1, source + 1, length);
  // Clears the tail so that no old bytes stay in the record; a 31-character name leaves nothing to
  // clear.
  std::memset(destination + 1 + length, 0, static_cast<size_t>(kObjNameMax) - length);
}

// The name cut to 31 characters, so that a damaged length byte never reads past the field.
void BoundedName(const unsigned char* name, unsigned char* out) { CopyName(out, name); }

bool SameLocation(int16_t va, int32_t da, const unsigned char* na, int16_t vb, int32_t db,
                  const unsigned char* nb) {
  if (va != vb || da != db) return false;
  unsigned char a[32];
  unsigned char b[32];
  BoundedName(na, a);
  BoundedName(nb, b);
  return KLPStrCompare(a, b) == 0;
}

uint32_t HashLocation(int16_t volume, int32_t dirId, const unsigned char* name) {
  uint8_t bytes[6 + 32];
  // Goes through unsigned types so that the shifts give fixed bytes for negative numbers too:
  // volume -2 becomes FE FF.
  const uint16_t v = static_cast<uint16_t>(volume);
  const uint32_t d = static_cast<uint32_t>(dirId);
  bytes[0] = static_cast<uint8_t>(v);
  bytes[1] = static_cast<uint8_t>(v >> 8);
  for (int i = 0; i < 4; ++i) bytes[2 + i] = static_cast<uint8_t>(d >> (8 * i));
  unsigned char bounded[32];
  BoundedName(name, bounded);
  std::memcpy(bytes + 6, bounded, 1u + bounded[0]);
  // The 7 is volume (2), directory id (4) and length byte (1): a five-character name hashes 12
  // bytes, a full one 38, the whole array. Bytes past that count are never set and must stay out
  // of the CRC.
  return KLCrc32(bytes, static_cast<int16_t>(7 + bounded[0]));
}

}  // namespace

void ObjSpecToObjectId(const ObjSpec& spec, uint16_t type, ObjectId* out) {
  out->volume = spec.volume;
  out->dirId = spec.dirId;
  CopyName(out->name, spec.name);
  out->type = type;
}

void ObjectIdToObjSpec(const ObjectId& id, ObjSpec* out) {
  out->volume = id.volume;
  out->dirId = id.dirId;
  CopyName(out->name, id.name);
}

bool SameObjSpec(const ObjSpec& a, const ObjSpec& b) {
  return SameLocation(a.volume, a.dirId, a.name, b.volume, b.dirId, b.name);
}

bool SameObject(const ObjectId& a, const ObjectId& b) {
  return SameLocation(a.volume, a.dirId, a.name, b.volume, b.dirId, b.name);
}

uint32_t ObjSpecHash(const ObjSpec& spec) { return HashLocation(spec.volume, spec.dirId, spec.name); }

uint32_t ObjSpecHash(const ObjectId& id) { return HashLocation(id.volume, id.dirId, id.name); }
