/*
 * Exercises property access by numeric id on the test classes: typed reads and writes, refusals,
 * copying, enumeration, creation by class id and the bytes of a written object. Ids that a class
 * declares land in its fields, while undeclared ids are kept as dynamic properties on the object.
 * GetProperty, SetProperty and CopyProperty answer 0 for success, whereas GetPropLong and
 * GetPropText answer 1 when they find a value. The class registry is global, so the fixture fills
 * it before a test and empties it afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "client/objects/propertyroot.h"
#include "client/objects/propstream.h"
#include "client/objects/tests/test_classes.h"
#include "testing/console_capture.h"

namespace {

class PropertyRootTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestClasses(); }
  void TearDown() override { ClearClassRegistry(); }
};

TEST_F(PropertyRootTest, SizeQueryAnswersNaturalSizeWithoutWriting) {
  CTestBox box;
  box.id = 7;
  // The pattern shows up a stray write, since even the two natural bytes of 7 would change it. A
  // size of 0 on input turns the call into a query.
  int32_t dest = 0x55555555;
  int32_t size = 0;
  EXPECT_EQ(box.GetProperty(1, &dest, &size, kPropTypeShort), 0);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(dest, 0x55555555);
  // Asked as 32 bits, a 16-bit property is sign-extended.
  box.id = -3;
  size = 4;
  EXPECT_EQ(box.GetProperty(1, &dest, &size, kPropTypeLong), 0);
  EXPECT_EQ(dest, -3);
  EXPECT_EQ(size, 4);
}

TEST_F(PropertyRootTest, DynamicShortReadsBackSignExtendedAsLong) {
  CPropertyRoot obj;
  const int16_t minusTwo = -2;
  // No field is declared for 300, so the value is kept as a dynamic property in its two bytes.
  // Reading it as 32 bits has to extend the sign, giving -2 and not 65534.
  ASSERT_EQ(obj.SetProperty(300, &minusTwo, 2, kPropTypeShort), 0);
  int32_t value = 0;
  int32_t size = 4;
  EXPECT_EQ(obj.GetProperty(300, &value, &size, kPropTypeLong), 0);
  EXPECT_EQ(value, -2);
  EXPECT_EQ(size, 4);
  // Another wanted type than the stored one is refused; an unknown id is 4801.
  size = 4;
  EXPECT_EQ(obj.GetProperty(300, &value, &size, kPropTypeText), kPropErrTypeNotHandled);
  EXPECT_EQ(obj.GetProperty(301, &value, &size, kPropTypeLong), kPropErrNoSuchProperty);
  int32_t got = 0;
  EXPECT_EQ(obj.GetPropLong(300, 0, &got), 1);
  EXPECT_EQ(got, -2);
}

TEST_F(PropertyRootTest, CStringSourceWithoutLengthStopsAtTerminator) {
  CTestBox box;
  ASSERT_EQ(box.SetProperty(8, "Subject", 0, kPropTypeCString), 0);
  EXPECT_EQ(box.GetPropTextSize(8, 0), 7);
  char out[16] = {};
  // The length goes in as the buffer's capacity and comes back as the number of text bytes, so the
  // string is built from it and needs no terminator.
  int32_t len = sizeof out;
  EXPECT_EQ(box.GetPropText(8, 0, out, &len), 1);
  EXPECT_EQ(std::string(out, static_cast<size_t>(len)), "Subject");
  // A source type of 0 on a text property means a zero-terminated string too.
  ASSERT_EQ(box.SetProperty(8, "Re", 0, kPropTypeNone), 0);
  EXPECT_EQ(box.GetPropTextSize(8, 0), 2);
  EXPECT_EQ(box.GetPropTextSize(9, 0), 0);   // no such property
  EXPECT_EQ(box.GetPropTextSize(1, 0), -1);  // exists with another type
  EXPECT_EQ(box.GetPropDataSize(8, 0), -1);
}

TEST_F(PropertyRootTest, RefusedTypePairs) {
  CTestBox box;
  vell::testing::ConsoleCapture console;
  const int32_t v = 5;
  struct Case {
    int32_t id;
    const void* src;
    int32_t len;
    int32_t type;
  } cases[] = {
      {1, "text", 4, kPropTypeText},      // bytes into a number
      {8, &v, 4, kPropTypeLong},          // number into a handle
      {2, &v, 4, kPropTypeLong},          // number into a rectangle
      {1, &v, 1, kPropTypeLong},          // a 32-bit source of one byte
      {3, &v, 4, 99},                     // unknown source type
      {2, "12345678", 8, kPropTypeNone},  // a raw rectangle that is not the memory form
  };
  // One box takes all the refused writes, so the zero id and text checked after the loop show that
  // nothing was stored in those two fields.
  for (const Case& c : cases) {
    EXPECT_EQ(box.SetProperty(c.id, c.src, c.len, c.type), kPropErrTypeNotHandled) << c.id << "/" << c.type;
  }
  EXPECT_TRUE(console.Contains("CPropertyRoot::SetProperty src datatype not handled\n"));
  EXPECT_EQ(box.id, 0);
  EXPECT_EQ(box.text, 0u);
  // A rectangle cannot be read as a rectangle.
  int32_t size = 16;
  PropRect r;
  EXPECT_EQ(box.GetProperty(2, &r, &size, kPropTypeRect), kPropErrTypeNotHandled);
  EXPECT_TRUE(console.Contains("GetProperty source data type not yet handled"));
}

TEST_F(PropertyRootTest, WriteOfZeroObjectHoldsClassAndRectangleOnly) {
  CTestBox box;
  CPropStream s;
  ASSERT_EQ(s.Reset(), 0);
  ASSERT_EQ(box.WriteToStream(&s), 0);
  KLHandleLock lock(s.Data());
  const std::vector<uint8_t> got(lock.bytes(), lock.bytes() + s.Used());
  // An item is a body length, an id, a type and a big-endian value, and the length counts all but
  // itself: 0x0A is 1 + 1 + 8 for the rectangle. A zero id, zero attrs and an empty text are left
  // out, but a zero rectangle is still written.
  const std::vector<uint8_t> want = {0x04, 0xFD, 0x02, 0x00, 0x02,  // version
                                     0x04, 0xFA, 0x02, 0x00, 0x0D,  // class 13
                                     0x0A, 0x02, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(got, want);
}

TEST_F(PropertyRootTest, RegistryCreatesByIdAndRefusesOutOfRange) {
  EXPECT_EQ(RegClassProc(259, []() -> CPropertyRoot* { return nullptr; }), -1);
  EXPECT_EQ(CreateObjectByClassID(259), nullptr);
  EXPECT_EQ(CreateObjectByClassID(-1), nullptr);
  EXPECT_EQ(CreateObjectByClassID(200), nullptr);  // not registered
  CPropertyPtr box(CreateObjectByClassID(kTestBoxClassId));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetClassID(), kTestBoxClassId);
  EXPECT_STREQ(box->GetClassName(), "CTestBox");
  EXPECT_EQ(box->IsKindOf(kTestBoxClassId), 1);
  EXPECT_EQ(box->IsKindOf(kClassIdPropertyRoot), 1);
  EXPECT_EQ(box->IsKindOf(kTestLeafClassId), 0);
  CPropertyPtr root(CreateObjectByClassID(kClassIdPropertyRoot));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->IsKindOf(kTestBoxClassId), 0);
  // Objects start zero-filled and without defaults.
  EXPECT_EQ(static_cast<CTestBox*>(box.get())->attrs, 0);
  // Creation by id leaves the flag at 0; it is Attach that sets it, even with a null first
  // argument.
  EXPECT_EQ(box->DefaultsFlag(), 0);
  EXPECT_EQ(box->Attach(nullptr, 0), 0);
  EXPECT_EQ(box->DefaultsFlag(), 1);
}

TEST_F(PropertyRootTest, RedeclaredIdUsesTheSubclassField) {
  CTestLeaf leaf;
  // 100000 does not fit 16 bits and would come back as -31072 from a field as short as the one
  // CTestBox has for id 1. The null dynamic list shows that the value did not go there instead.
  const int32_t big = 100000;
  ASSERT_EQ(leaf.SetProperty(1, &big, 4, kPropTypeLong), 0);
  EXPECT_EQ(leaf.value, 100000);
  EXPECT_EQ(leaf.DynamicList(), nullptr);
}

TEST_F(PropertyRootTest, CopyPropertyMovesValuesAndLargeHandles) {
  CTestBox from;
  CTestBox to;
  from.attrs = 0x12345678;
  ASSERT_EQ(CopyProperty(&to, 3, &from, 3), 0);
  EXPECT_EQ(to.attrs, 0x12345678);
  std::string big(3000, 'x');
  ASSERT_EQ(from.SetProperty(8, big.data(), static_cast<int32_t>(big.size()), kPropTypeText), 0);
  ASSERT_EQ(CopyProperty(&to, 8, &from, 8), 0);
  EXPECT_EQ(to.GetPropTextSize(8, 0), 3000);
  // A declared number copied to an undeclared id becomes a dynamic property.
  ASSERT_EQ(CopyProperty(&to, 500, &from, 3), 0);
  int32_t v = 0;
  EXPECT_EQ(to.GetPropLong(500, 0, &v), 1);
  EXPECT_EQ(v, 0x12345678);
  EXPECT_EQ(CopyProperty(&to, 3, &from, 999), kPropErrNoSuchProperty);
}

TEST_F(PropertyRootTest, ForEachPropertyVisitsDeclaredThenDynamic) {
  CTestBox box;
  box.id = 4;
  const int32_t v = 9;
  ASSERT_EQ(box.SetProperty(600, &v, 4, kPropTypeLong), 0);
  std::vector<std::pair<int32_t, int32_t>> seen;
  box.ForEachProperty(
      [](int32_t id, const void*, int32_t length, int32_t, void* ctx) -> int32_t {
        static_cast<std::vector<std::pair<int32_t, int32_t>>*>(ctx)->push_back({id, length});
        return 0;
      },
      &seen);
  // Declared ids come in ascending order, then 600 as the dynamic one. A declared property is
  // visited even when its length is 0, as 8 is while no text is set.
  const std::vector<std::pair<int32_t, int32_t>> want = {{1, 2}, {2, 0}, {3, 4}, {5, 0}, {8, 0}, {600, 4}};
  EXPECT_EQ(seen, want);
  // A result of 1 stops before the dynamic ones.
  seen.clear();
  box.ForEachProperty(
      [](int32_t id, const void*, int32_t length, int32_t, void* ctx) -> int32_t {
        static_cast<std::vector<std::pair<int32_t, int32_t>>*>(ctx)->push_back({id, length});
        // The visit that returns 1 still counts, so ids 1, 2 and 3 are seen and 5, 8 and 600 are
        // not.
        return id == 3 ? 1 : 0;
      },
      &seen);
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
