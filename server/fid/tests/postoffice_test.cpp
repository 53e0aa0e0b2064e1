// A new post office on disk, byte for byte, and opening one.
#include "server/fid/postoffice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "server/fid/fid.h"
#include "server/fid/fidformat.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/log/srvlog.h"
#include "testing/bytes.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::BeBytes;
using vell::testing::HasCode;
using vell::testing::IsOk;

// Reads four bytes, low byte first: 01 D0 00 00 gives 0xD001. The caller must make sure that at +
// 3 lies inside the string, since operator[] does not check.
uint32_t Le32(const std::string& b, size_t at) {
  // Each char is made unsigned first, because a signed char such as 0xD0 would spread its sign
  // over the higher bytes. The top byte is widened before its shift so that it cannot run into the
  // sign bit of an int.
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// A fixed-width text field, padded with zeros: "-C-" in 32 bytes is 3 characters and 29 zeros.
// Longer text would be cut to the size.
std::string Field(const std::string& text, size_t size) {
  std::string f = text;
  f.resize(size, '\0');
  return f;
}

TEST(PostOffice, ANewPostOfficeHasItsTwoFIDFiles) {
  vell::testing::FidEnv env;
  EXPECT_EQ(ProbePostOffice(), PostOfficeState::kMissing);
  ASSERT_THAT(CreatePostOffice(), IsOk());
  EXPECT_EQ(ProbePostOffice(), PostOfficeState::kReady);

  const std::string master = env.Read("MASTER.FID");
  // Offset 40 is byte 8 of the record that follows the 32-byte header. The value is not known
  // beforehand, so it is read here, must not be zero, and is then expected in both files.
  const uint32_t ref = Le32(master, 40);
  EXPECT_NE(ref, 0u);
  // A 32-byte header and one 256-byte record, the two sizes the header itself states. The serial
  // number is taken from the file under test, so its place is checked but not its value.
  const std::string expectedMaster = BeBytes()
                                         .Str("MHdr")
                                         .Le32(0)
                                         .Le16(1)
                                         .Le16(1)
                                         .Le16(32)
                                         .Le16(256)
                                         .Le16(0x8001)
                                         .Zeros(14)
                                         .Str("MVol")
                                         .Le16(0x8001)
                                         .Le16(2)  // C:
                                         .Le32(ref)
                                         .Le32(Le32(master, 44))  // the drive's serial number
                                         .Le32(0)
                                         .Str(Field("-C-", 32))
                                         .Str(Field("[-C-]", 172))
                                         .Zeros(32)
                                         .AsString();
  EXPECT_EQ(master, expectedMaster);

  // A 32-byte header and one 64-byte record, 96 bytes in all. It must repeat the reference from
  // MASTER.FID, which ties the two files together.
  const std::string expectedVolume = BeBytes()
                                         .Str("VHd2")
                                         .Le32(0)
                                         .Le16(32)
                                         .Le16(64)
                                         .Le16(0x8001)
                                         .Le16(1)  // sorted
                                         .Le32(ref)
                                         .Le32(0xD001)
                                         .Le32(0)
                                         .Le32(1)
                                         .Str("VDir")
                                         .Le32(0xD001)
                                         .Le32(0xD000)
                                         .Le32(0)
                                         .Str(Field("PostOffice", 32))
                                         .Le32(0x20)
                                         .Zeros(12)
                                         .AsString();
  EXPECT_EQ(env.Read("VOLUME.FID"), expectedVolume);

  // A second creation is refused, and the comparison after it shows that the existing file was not
  // rewritten.
  EXPECT_THAT(CreatePostOffice(), HasCode(4106));
  EXPECT_EQ(env.Read("MASTER.FID"), master);
}

TEST(PostOffice, OpeningMakesOneOnlyWhereThereIsNothing) {
  vell::testing::FidEnv env;
  bool created = false;
  EXPECT_THAT(OpenPostOffice(false, &created), HasCode(4118));  // nothing there, none made
  EXPECT_FALSE(created);
  // Closes what the last attempt set up, so that the next open starts afresh.
  FIDShutdown();
  // Makes the post-office folder itself with nothing in it, which the probe tells apart from a
  // missing folder.
  env.MakeFolder("");
  EXPECT_EQ(ProbePostOffice(), PostOfficeState::kEmpty);
  ASSERT_THAT(OpenPostOffice(true, &created), IsOk());
  EXPECT_TRUE(created);
  EXPECT_NE(FIDPostOfficeFolder(FIDFindVolume(kFIDPrimaryVolume)), nullptr);
  FIDShutdown();
  ASSERT_THAT(OpenPostOffice(true, &created), IsOk());
  // The flag was still true from the creation above, so this also shows that the call resets it.
  EXPECT_FALSE(created);
}

TEST(PostOffice, APostOfficeWithoutItsFIDFilesIsNotTouched) {
  vell::testing::FidEnv env;
  ASSERT_TRUE(env.Write("UserDir", "directory"));
  EXPECT_EQ(ProbePostOffice(), PostOfficeState::kWithoutFIDs);
  // Starts as true to prove that a refused open clears it.
  bool created = true;
  // Permission to create is given, yet the open is refused: files without the two FID files may be
  // someone's data, and nothing is written over them.
  EXPECT_THAT(OpenPostOffice(true, &created), HasCode(4118));
  EXPECT_FALSE(created);
  EXPECT_FALSE(env.folder().Exists("PostOffice/MASTER.FID"));
  // The expected text begins at the bracket, so whatever the log line carries before it is not
  // compared.
  EXPECT_TRUE(env.console().Contains(
      "] The post-office folder " + LogPath("C:\\PostOffice") + " holds files but no MASTER.FID or VOLUME.FID; no post office is "
      "created over them Error 4118 - Invalid data \n"));
  // One FID file of the two is enough to change the state from kWithoutFIDs to kIncomplete, even
  // though its content is no valid header.
  ASSERT_TRUE(env.Write("MASTER.FID", "x"));
  EXPECT_EQ(ProbePostOffice(), PostOfficeState::kIncomplete);
  EXPECT_THAT(OpenPostOffice(true, &created), HasCode(4118));
  EXPECT_TRUE(env.console().Contains(
      "] The post-office folder " + LogPath("C:\\PostOffice") + " has only one of MASTER.FID and VOLUME.FID Error 4118 - Invalid data \n"));
}

}  // namespace
