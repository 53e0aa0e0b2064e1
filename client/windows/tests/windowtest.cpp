/*
 * Gives window tests a numeric form box and a resource source that they fill in memory. Building
 * the source sets up the forms engine before it registers box classes, then puts its fork into
 * slot 1; templates handed to Add go into that fork. The destructor takes the fork out of the
 * slot.
 */
#include "client/windows/tests/windowtest.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "client/forms/formclasses.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/testboxes.h"
#include "client/objects/drawport.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"

namespace wintest {

int32_t CValueBox::IsKindOf(int32_t classId) {
  return classId == kValueBoxClass ? 1 : CVariableDataField::IsKindOf(classId);
}

const PropertyEntry* CValueBox::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CVariableDataField::GetDescriptor(), "CValueBox",
                                                               kValueBoxClass, {{"Value", kPropTypeLong, &number, 11}});
  return d.data();
}

int32_t CValueBox::SetLong(int32_t value) {
  number = value;
  return 1;
}

int32_t CValueBox::GetLong(int32_t* value) {
  *value = number;
  return 1;
}

void CValueBox::GetValueProperty(int32_t* id, int32_t* type) {
  *id = 11;
  *type = kPropTypeLong;
}

void CValueBox::DrawContent(int32_t parts) {
  if (parts & kDrawFrame) DrawBevel(nullptr);
  if (!(parts & kDrawContent)) return;
  DrawBackground();
  // Sixteen bytes are enough: the longest 32-bit number, -2147483648, takes 11 characters and the
  // closing zero.
  char text[16];
  snprintf(text, sizeof text, "%d", number);
  SetupFont();
  DrawLabelText(content, text, int32_t(strlen(text)));
}

TemplateSource::TemplateSource() {
  formtest::SetUpForms();
  formtest::RegisterTestBoxes();
  RegisterBoxClass<CValueBox>(kValueBoxClass);
  EXPECT_EQ(fork_.NewEmptyMap(), 0);
  KLSetResSource(1, &fork_);
}

// The slot is emptied in the destructor's body, before the member fork_ is destroyed, so slot 1 is
// never left pointing at a dead fork.
TemplateSource::~TemplateSource() { KLSetResSource(1, nullptr); }

void TemplateSource::Add(KLOSType type, int32_t id, const std::vector<uint8_t>& bytes) {
  KLHandle h = 0;
  // A failed ASSERT leaves only Add; the calling test goes on with the failure recorded.
  ASSERT_EQ(KLPtrToHand(bytes.data(), &h, uint32_t(bytes.size())), 0);
  ASSERT_EQ(fork_.AddResource(h, type, id, nullptr), 0);
}

std::string PngFolder() {
  const char* base = std::getenv("VELL_TEST_TMP");
  std::string folder = std::string(base != nullptr ? base : "/tmp") + "/windows-png";
  ::mkdir(folder.c_str(), 0755);
  return folder;
}

}  // namespace wintest
