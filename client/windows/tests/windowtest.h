// Test support for the client's windows: a value box standing for check boxes and number
// fields, and a memory resource fork in the chain's first slot that holds the templates a
// test adds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/forms/field.h"
#include "runtime/klrestypes.h"
#include "runtime/klrezfmt.h"

namespace wintest {

inline constexpr int32_t kValueBoxClass = 21;

// Its value is property 11, a 32-bit number.
class CValueBox : public CVariableDataField {
 public:
  int32_t IsKindOf(int32_t classId) override;
  const PropertyEntry* GetDescriptor() override;
  int32_t SetLong(int32_t value) override;
  int32_t GetLong(int32_t* value) override;
  void GetValueProperty(int32_t* id, int32_t* type) override;
  void DrawContent(int32_t parts) override;
  int32_t number = 0;
};

// Sets up the forms engine (formtest::SetUpForms), registers the value box and the test
// boxes, and puts a memory fork into slot 1 until destroyed.
class TemplateSource {
 public:
  TemplateSource();
  ~TemplateSource();
  TemplateSource(const TemplateSource&) = delete;
  TemplateSource& operator=(const TemplateSource&) = delete;
  void Add(KLOSType type, int32_t id, const std::vector<uint8_t>& bytes);
  CRezFmt& fork() { return fork_; }

 private:
  CRezFmt fork_;
};

// The folder test pictures go to (made when missing).
std::string PngFolder();

}  // namespace wintest
