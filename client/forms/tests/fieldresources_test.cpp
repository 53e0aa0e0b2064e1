// The field resources the program ships are the ones the fixtures describe. With
// VELL_WRITE_FIELD_RESOURCES set to a folder, the manifests are written there instead
// (fields.vrc for the program, field_icons_test.vrc with the test icons).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "client/forms/tests/fieldfixtures.h"
#include "platform/win32/module.h"
#include "runtime/klres.h"

namespace {

// Both constants are the four ASCII characters of the type packed with the first one highest,
// matching the 'cicn' and 'QVft' tags in the manifests.
constexpr KLOSType kTypeCicn = 0x6369636E;
constexpr KLOSType kTypeForm = 0x51566674;

std::vector<uint8_t> Resource(KLOSType type, int32_t id) {
  KLHandle h = KLGetResource(type, id);
  if (h == 0) return {};
  KLHandleLock lock(h);
  // The bytes are copied out while the lock is still held. A missing resource and a failed lock
  // both come back as an empty vector.
  return lock ? std::vector<uint8_t>(lock.bytes(), lock.bytes() + lock.size()) : std::vector<uint8_t>{};
}

// Lays the bytes out as the fixtures' Hex does, 32 to a line; that helper is local to its own
// source file and can't be called from here.
std::string IconManifest(int32_t id) {
  std::string m = "resource 'cicn' " + std::to_string(id) + " hex\n";
  const std::vector<uint8_t> bytes = formtest::FieldIcon(id);
  for (size_t i = 0; i < bytes.size(); i += 32) {
    m += "  \"";
    for (size_t j = i; j < bytes.size() && j < i + 32; ++j) {
      char b[4];
      std::snprintf(b, sizeof b, "%02X", bytes[j]);
      m += b;
    }
    m += "\"\n";
  }
  return m;
}

TEST(FieldResourcesTest, ShippedTemplatesAndIconsAreTheDescribedOnes) {
  if (const char* folder = std::getenv("VELL_WRITE_FIELD_RESOURCES")) {
    std::ofstream(std::string(folder) + "/fields.vrc") << formtest::FieldResourcesManifest();
    std::ofstream(std::string(folder) + "/field_icons_test.vrc")
        << "# Two 32 x 32 colour icons for the icon, button and chooser tests (fieldresources_test.cpp).\n"
        << IconManifest(2000) << IconManifest(2001);
    // Skipping also leaves the test body, so a run that writes the manifests compares nothing.
    GTEST_SKIP() << "manifests written";
  }
  // The chain has to be set up before the first Resource call below.
  KLInitResourceChain(GetModuleHandleA(nullptr));
  // The comparison is byte for byte, so any change to PickerForm or FieldIcon needs the manifests
  // written again and built in.
  EXPECT_EQ(Resource(kTypeForm, 152), formtest::WriteVersion3(formtest::PickerForm(false)));
  EXPECT_EQ(Resource(kTypeForm, 400), formtest::WriteVersion3(formtest::PickerForm(true)));
  for (int32_t id : {135, 136, 9160, 9161, 9162, 2000, 2001}) {
    EXPECT_EQ(Resource(kTypeCicn, id), formtest::FieldIcon(id)) << "icon " << id;
  }
}

}  // namespace
