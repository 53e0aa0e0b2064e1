// Small property classes for the object-model tests: a box with declared properties that
// adopts children and writes them back as a child list.
#pragma once

#include <vector>

#include "client/objects/propertyroot.h"
#include "client/objects/propstream.h"

inline constexpr int32_t kTestBoxClassId = 13;
inline constexpr int32_t kTestLeafClassId = 17;

class CTestBox : public CPropertyRoot {
 public:
  ~CTestBox() override;
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  KLErr AdoptChild(CPropertyRoot** child) override;
  KLErr WriteToStream(CPropStream* stream) override;
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;

  int16_t id = 0;
  PropRect bounds = {};
  int32_t attrs = 0;
  KLHandle text = 0;
  int8_t small = 0;
  std::vector<CPropertyRoot*> children;  // owned
  int32_t attachCount = 0;
  int32_t listAttachCount = 0;
};

// A leaf that re-declares id 1 as a 32-bit field and keeps no children.
class CTestLeaf : public CPropertyRoot {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;

  int32_t value = 0;
};

// Registers the two test classes next to the library's own.
void RegisterTestClasses();
