// Kept copies of small files: served only while a stat shows the file unchanged.
#include "runtime/klfile/klknownfiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/filesystem.h"
#include "testing/faultfs.h"
#include "testing/temp_folder.h"

namespace {

std::vector<uint8_t> V(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Past the time a file must stand unchanged before a copy of it is kept.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

// Any change behind the copy's back (rewritten in place with the same size, replaced,
// removed) is seen at the next look-up; a file changed a moment ago is not kept; a copy is
// neither kept nor served under a file system put in place of the host's.
TEST(KLKnownFiles, ACopyServesOnlyTheUnchangedFile) {
  KLForgetAllFileBytes();
  vell::testing::TempDataFolder data;
  ASSERT_TRUE(data.WriteFile("page", "first"));
  const std::string path = "C:\\page";
  std::vector<uint8_t> got;
  EXPECT_FALSE(KLKnownFileBytes(path, &got));
  KLKeepFileBytes(path, KLStampFile(path), V("first"), false);
  EXPECT_FALSE(KLKnownFileBytes(path, &got)) << "changed a moment ago";
  Settle();
  KLKeepFileBytes(path, KLStampFile(path), V("first"), false);
  ASSERT_TRUE(KLKnownFileBytes(path, &got));
  EXPECT_EQ(got, V("first"));

  ASSERT_TRUE(data.WriteFile("page", "other"));
  EXPECT_FALSE(KLKnownFileBytes(path, &got));

  // A read that raced a change (the stamp before differs from the one after) is not kept.
  const KLFileStamp before = KLStampFile(path);
  ASSERT_TRUE(data.WriteFile("page", "third"));
  Settle();
  KLKeepFileBytes(path, before, V("other"), false);
  EXPECT_FALSE(KLKnownFileBytes(path, &got));

  // Written whole by the caller: kept as written, until removed.
  KLKeepFileBytes(path, KLFileStamp{}, V("third"), true);
  ASSERT_TRUE(KLKnownFileBytes(path, &got));
  EXPECT_EQ(got, V("third"));
  ASSERT_EQ(::unlink(data.Host("page").c_str()), 0);
  EXPECT_FALSE(KLKnownFileBytes(path, &got));

  ASSERT_TRUE(data.WriteFile("page", "fourth"));
  Settle();
  KLKeepFileBytes(path, KLFileStamp{}, V("fourth"), true);
  {
    vell::testing::FaultFiles faults(vell::platform::Files());
    vell::platform::FileSystem* was = vell::platform::UseFileSystem(&faults);
    EXPECT_FALSE(KLKnownFileBytes(path, &got));
    vell::platform::UseFileSystem(was);
  }
  EXPECT_TRUE(KLKnownFileBytes(path, &got));
  KLForgetFileBytes(path);
  EXPECT_FALSE(KLKnownFileBytes(path, &got));
}

}  // namespace
