/*
 * Checks how object identities convert, compare and hash by location and name, and which numbers
 * count as server error codes. Spec builds the inputs of the identity tests. The error-code test
 * shares nothing with them.
 */
#include "server/store/format/objectid.h"

#include <gtest/gtest.h>

#include <cstring>

#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"

namespace {

// Stores a length byte and then the characters without a terminator, so name must fit the 32-byte
// field: 31 at most.
ObjSpec Spec(int16_t volume, int32_t dirId, const char* name) {
  ObjSpec s{};
  s.volume = volume;
  s.dirId = dirId;
  s.name[0] = static_cast<unsigned char>(std::strlen(name));
  std::memcpy(s.name + 1, name, s.name[0]);
  return s;
}

TEST(ObjectId, ConversionCopiesLocationCutsTheNameAndSetsTheType) {
  ObjSpec spec = Spec(3, 0xD005, "Inbox");
  ObjectId id;
  ObjSpecToObjectId(spec, kObjFolder, &id);
  EXPECT_EQ(id.volume, 3);
  EXPECT_EQ(int32_t{id.dirId}, 0xD005);
  EXPECT_EQ(id.type, kObjFolder);
  EXPECT_EQ(std::memcmp(id.name, spec.name, 6), 0);

  // A damaged length byte never reads or writes past the 32-byte field.
  spec.name[0] = 200;
  // With 31 characters behind the length byte the field is full, so 200 must be cut to 31.
  std::memset(spec.name + 1, 'x', 31);
  ObjSpecToObjectId(spec, kObjMessage, &id);
  EXPECT_EQ(id.name[0], 31);
  ObjSpec back;
  ObjectIdToObjSpec(id, &back);
  EXPECT_EQ(back.name[0], 31);
  EXPECT_EQ(int32_t{back.dirId}, 0xD005);
}

TEST(ObjectId, IdentityIgnoresTheTypeAndTheCaseOfTheName) {
  ObjectId a;
  ObjectId b;
  ObjSpecToObjectId(Spec(1, 0xD001, "Mail"), kObjDocument, &a);
  // Type and case both differ here; the later pairs change one location field each.
  ObjSpecToObjectId(Spec(1, 0xD001, "MAIL"), kObjText, &b);
  EXPECT_TRUE(SameObject(a, b));
  ObjSpecToObjectId(Spec(1, 0xD002, "Mail"), kObjDocument, &b);
  EXPECT_FALSE(SameObject(a, b));
  ObjSpecToObjectId(Spec(2, 0xD001, "Mail"), kObjDocument, &b);
  EXPECT_FALSE(SameObject(a, b));
  EXPECT_TRUE(SameObjSpec(Spec(1, 5, "a"), Spec(1, 5, "A")));
}

TEST(ObjectId, HashIsTheCrcOfTheLittleEndianLocationAndTheName) {
  // 01 00 | 01 D0 00 00 | 04 'M' 'a' 'i' 'l'
  EXPECT_EQ(ObjSpecHash(Spec(1, 0xD001, "Mail")), 0x9EBF76D9u);
  // Volume 32002, directory id -1, empty name: seven bytes.
  EXPECT_EQ(ObjSpecHash(Spec(kMemoryVolume, -1, "")), 0x8492D8AAu);
  // The same hash from an ObjectId typed kObjForm shows that the type is left out.
  ObjectId id;
  ObjSpecToObjectId(Spec(1, 0xD001, "Mail"), kObjForm, &id);
  EXPECT_EQ(ObjSpecHash(id), 0x9EBF76D9u);
}

TEST(ServerErrors, OnlyNumberedCodesWithTextsCount) {
  for (int32_t code : {1001, 1062, 1065, 1097}) EXPECT_TRUE(IsServerErrorCode(code)) << code;
  // 1063, 1068 and 1098 are gaps inside the range; the rest lie outside it.
  for (int32_t code : {0, 1000, 1063, 1068, 1098, 1702, 4105}) EXPECT_FALSE(IsServerErrorCode(code)) << code;
}

}  // namespace
