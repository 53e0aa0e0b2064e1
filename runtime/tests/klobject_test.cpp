/*
 * Checks that the root class's live count rises with each new object and falls with each deletion,
 * through the static call, which accepts null, or the member call.
 */
#include "runtime/klobject.h"

#include <gtest/gtest.h>

namespace {

// A library object for the root-class tests.
class CCounted : public CKLObject {
 public:
  explicit CCounted(int* destroyed) : destroyed_(destroyed) {}
  ~CCounted() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(LibraryRoot, LiveObjectCount) {
  int destroyed = 0;
  // Other objects may already be alive, so the checks below are relative to this value.
  int32_t before = CKLObject::LiveCount();
  CKLObject* a = new CCounted(&destroyed);
  CKLObject* b = new CCounted(&destroyed);
  CKLObject* c = new CCounted(&destroyed);
  EXPECT_EQ(CKLObject::LiveCount(), before + 3);
  CKLObject::Delete(b);
  EXPECT_EQ(CKLObject::LiveCount(), before + 2);
  EXPECT_EQ(destroyed, 1);
  CKLObject::Delete(nullptr);
  EXPECT_EQ(CKLObject::LiveCount(), before + 2);
  a->Delete();
  c->Delete();
  EXPECT_EQ(CKLObject::LiveCount(), before);
  EXPECT_EQ(destroyed, 3);
}

}  // namespace
