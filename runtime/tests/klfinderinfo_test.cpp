// Finder information written by the file layer: a file created with a type and creator
// carries them, read back through the information query; one without gets none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klfork.h"
#include "runtime/klrestypes.h"
#include "runtime/tests/klfile_fixture.h"
#include "testing/result_matchers.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::DiskFileAt;
using vell::testing::HasCode;
using vell::testing::IsOk;

TEST(KLFinderInfo, ACreatedFileCarriesItsTypeAndCreator) {
  vell::testing::TempDataFolder data;
  ASSERT_TRUE(data.WriteFile("docs/keep", ""));
  auto typed = DiskFileAt("C:\\docs", "typed");
  typed->SetTypeCreator(KLFourCC("TEXT"), KLFourCC("ttxt"));
  ASSERT_THAT(typed->Create(), IsOk());
  KLFileInfo info;
  ASSERT_THAT(typed->GetInfo(&info, 2), IsOk());
  EXPECT_EQ(info.type, KLFourCC("TEXT"));
  EXPECT_EQ(info.creator, KLFourCC("ttxt"));

  auto plain = DiskFileAt("C:\\docs", "plain");
  ASSERT_THAT(plain->Create(), IsOk());
  ASSERT_THAT(plain->GetInfo(&info, 2), IsOk());
  EXPECT_EQ(info.type, 0u);

  // Written again over what was there.
  ASSERT_THAT(KLWriteFinderInfo("C:\\docs\\plain", KLFourCC("WAVE"), KLFourCC("QVvs")), IsOk());
  ASSERT_THAT(plain->GetInfo(&info, 2), IsOk());
  EXPECT_EQ(info.type, KLFourCC("WAVE"));
  EXPECT_EQ(info.creator, KLFourCC("QVvs"));
  EXPECT_THAT(KLWriteFinderInfo(("C:\\" + std::string(270, 'x')).c_str(), 1, 1), HasCode(kKLErrBadPath));
  EXPECT_THAT(KLWriteFinderInfo("C:\\nowhere\\file", 1, 1), testing::Not(IsOk()));
}

}  // namespace
