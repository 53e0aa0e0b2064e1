/*
 * Gives each store-file test a new post office already opened by the store, with helpers to find
 * its root and decode numbers from file bytes.
 */
#include "server/store/tests/sysfiles_fixture.h"

#include "server/fid/fid.h"
#include "server/store/format/objtypes.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/storereset.h"
#include "testing/result_matchers.h"
#include "testing/state_reset.h"

namespace vell::testing {

namespace {
const CaseStateReset kReset([] {
  ResetStoreFiles();
  ResetTypeFlags();
});
}  // namespace

void StoreFilesTest::SetUp() {
  ASSERT_THAT(env_.CreateAndLoad(), IsOk());
  ASSERT_EQ(OpenStoreFiles(), 0);
}

void StoreFilesTest::TearDown() { ResetStoreState(); }

int32_t PoRootId() {
  int16_t ref = 0;
  int32_t root = 0;
  return PostOfficeRoot(&ref, &root) == 0 ? root : -1;
}

// Goes from the highest byte down: bytes 65 00 (hex) at width 2 give 101. Reading past the end
// throws through at().
uint32_t LeAt(const std::string& bytes, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(i)));
  return v;
}

}  // namespace vell::testing
