// Volumes of the FID system: with one volume (the server's way) everything beyond the
// primary volume is refused; with multiple volumes a second drive is registered, found again
// under another letter and can keep its FID file on itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/drives.h"
#include "runtime/klfile/klfile.h"
#include "server/fid/fid.h"
#include "server/fid/postoffice.h"
#include "server/fid/tests/fid_fixture.h"
#include "testing/result_matchers.h"

namespace {

using ::testing::HasSubstr;
using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::Primary;

// Every refusal below carries its own code: 4117 stands for an operation that one volume does not
// allow, 4119 for a volume id that is not registered.
TEST(FidOneVolume, OnlyThePrimaryVolumeExists) {
  vell::testing::FidEnv env;
  ASSERT_THAT(env.CreateAndLoad(), IsOk());
  // The walk yields one volume and then answers 4107, its end mark. Drive numbers count from A: as
  // 0, so the primary volume on C: is drive 2.
  FIDVolumeIter* iter = FIDVolumeIterStart(kFIDInfoAll);
  ASSERT_NE(iter, nullptr);
  FIDVolInfo info;
  ASSERT_THAT(FIDVolumeIterNext(iter, &info), IsOk());
  EXPECT_EQ(info.drive, 2);
  EXPECT_EQ(info.volId, kFIDPrimaryVolume);
  EXPECT_EQ(info.fidCount, 1u);
  EXPECT_TRUE(info.flags & 0x02);
  EXPECT_THAT(FIDVolumeIterNext(iter, &info), HasCode(4107));
  EXPECT_THAT(FIDVolumeIterEnd(iter), IsOk());

  // Both start at 1 so that the zero found in id afterwards shows that the refused call cleared
  // it.
  uint16_t id = 1;
  uint32_t ref = 1;
  EXPECT_THAT(FIDNewVolumeId(&id, &ref), HasCode(4117));
  EXPECT_EQ(id, 0);
  EXPECT_THAT(FIDSetVolumeFileHome(kFIDPrimaryVolume, 0), HasCode(4117));
  EXPECT_THAT(FIDMoveVolumeFile(Primary(), 1), HasCode(4117));
  EXPECT_THAT(FIDPurgeVolume(kFIDPrimaryVolume), HasCode(4117));
  EXPECT_THAT(FIDSetVolumeFileHome(0x8005, 0), HasCode(4119));
  FIDVolume* vol = nullptr;
  EXPECT_THAT(FIDVolumeInfo(3, &vol, kFIDInfoAll, &info), HasCode(4117));
  EXPECT_THAT(FIDNewVolume(3, 0, 0, nullptr, &vol), HasCode(4117));
  CDiskFile* file = KLNewDiskFile();
  EXPECT_THAT(FIDLocateFile(file, 3, "VOLUME.FID", 0), HasCode(4117));
  CKLObject::Delete(file);
  FIDRecord* root = nullptr;
  EXPECT_THAT(FIDRootForDrive(&root, 3), HasCode(4117));
  EXPECT_EQ(FIDFindVolumeByDrive(3), nullptr);
  EXPECT_EQ(FIDFindVolumeByDrive(2), Primary());
}

// The post office is made while only C: exists; D: is added before the load, and the argument 1
// loads the FID system with multiple volumes.
class FidManyVolumes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(CreatePostOffice(), IsOk());
    std::filesystem::create_directories(env_.folder().Host("disk2"));
    vell::platform::DriveConfig d;
    d.host_root = env_.folder().Host("disk2");
    d.label = "DATA";
    d.serial = 0x1234;
    drive_ = std::make_unique<vell::platform::ScopedDrive>('D', d);
    ASSERT_THAT(LoadMasterFID(1), IsOk());
  }

  // Members are destroyed in reverse order, so drive D: is withdrawn before the environment whose
  // folder holds its host directory.
  vell::testing::FidEnv env_;
  std::unique_ptr<vell::platform::ScopedDrive> drive_;
};

TEST_F(FidManyVolumes, ASecondDriveIsRegisteredAndFoundAgain) {
  FIDVolume* vol = nullptr;
  ASSERT_THAT(FIDNewVolume(3, 0, 0, nullptr, &vol), IsOk());
  EXPECT_EQ(vol->volId, 0x8002);
  EXPECT_EQ(vol->drive, 3);
  EXPECT_STREQ(vol->mapping, "[DATA]");
  EXPECT_TRUE(env_.folder().Exists("PostOffice/VOL-8002.FID"));
  // MASTER.FID is a 32-byte header followed by 256 bytes per volume, so two volumes make 32 + 2 *
  // 256 = 544 bytes.
  EXPECT_EQ(env_.Read("MASTER.FID").size(), 32u + 2 * 256u);
  FIDRecord* home = nullptr;
  ASSERT_THAT(FIDChild(&home, FIDPostOfficeFolder(vol), "Home"), IsOk());
  const uint32_t fid = home->fid;

  // Only the number in fid is carried across the reload; the volume and the record are looked up
  // again instead of using the old pointers.
  FIDShutdown();
  ASSERT_THAT(LoadMasterFID(1), IsOk());
  vol = FIDFindVolume(0x8002);
  ASSERT_NE(vol, nullptr);
  EXPECT_TRUE(vol->flags & kFIDVolAvailable);
  EXPECT_NE(FIDFindRecord(0x8002, fid), nullptr);

  // The same volume under another letter is found by its mapping.
  vell::platform::DriveConfig e = *vell::platform::FindDrive('D');
  // e is a copy of the configuration, so it outlives the registration of D:. The same host folder,
  // label and serial then come back as E:, which is drive 4.
  drive_.reset();
  vell::platform::ScopedDrive moved('E', e);
  FIDShutdown();
  ASSERT_THAT(LoadMasterFID(1), IsOk());
  vol = FIDFindVolume(0x8002);
  EXPECT_EQ(vol->drive, 4);
  EXPECT_TRUE(vol->flags & kFIDVolAvailable);
}

TEST_F(FidManyVolumes, AVolumeCanKeepItsFIDFileOnItselfAndBeForgotten) {
  FIDVolume* vol = nullptr;
  ASSERT_THAT(FIDNewVolume(3, 0, 0, nullptr, &vol), IsOk());
  // The argument 1 moves the FID file onto the volume itself, where it is called VOLUME.FID; the
  // copy named after the volume id leaves the primary post office.
  ASSERT_THAT(FIDSetVolumeFileHome(0x8002, 1), IsOk());
  EXPECT_TRUE(env_.folder().Exists("disk2/PostOffice/VOLUME.FID"));
  EXPECT_FALSE(env_.folder().Exists("PostOffice/VOL-8002.FID"));
  EXPECT_TRUE(vol->flags & kFIDVolFileOnVolume);

  EXPECT_THAT(FIDPurgeVolume(0x8002), IsOk());
  EXPECT_EQ(FIDFindVolume(0x8002), nullptr);
  EXPECT_FALSE(env_.folder().Exists("disk2/PostOffice/VOLUME.FID"));
  // The purge also takes the volume's entry out of the master file, leaving 32 + 256 = 288 bytes.
  // vol is not used after this point.
  EXPECT_EQ(env_.Read("MASTER.FID").size(), 32u + 256u);

  // The purge forgets the volume but not the drive: D: is still present, so the walk meets it
  // again after C:.
  FIDVolumeIter* iter = FIDVolumeIterStart(kFIDInfoAll);
  FIDVolInfo info;
  ASSERT_THAT(FIDVolumeIterNext(iter, &info), IsOk());
  EXPECT_EQ(info.drive, 2);
  ASSERT_THAT(FIDVolumeIterNext(iter, &info), IsOk());  // D: becomes a provisional volume
  EXPECT_EQ(info.drive, 3);
  EXPECT_THAT(FIDVolumeIterNext(iter, &info), HasCode(4107));
  EXPECT_THAT(FIDVolumeIterEnd(iter), IsOk());
}

TEST(FidVolumeIds, RunOutAfter0xFEFF) {
  vell::testing::FidEnv env;
  ASSERT_THAT(CreatePostOffice(), IsOk());
  // The last id given out is patched in the file before the load, since the load reads it from
  // there. Both bytes are 0xFE, so their order does not matter.
  std::string master = env.Read("MASTER.FID");
  master[16] = '\xFE';  // last volume id given out: 0xFEFE
  master[17] = '\xFE';
  ASSERT_TRUE(env.Write("MASTER.FID", master));
  ASSERT_THAT(LoadMasterFID(1), IsOk());
  uint16_t id = 0;
  uint32_t ref = 0;
  // The next id is 0xFEFE + 1 = 0xFEFF, the last one. The request after it fails with 4121 and
  // sets id to 0 instead of leaving the previous value in place.
  ASSERT_THAT(FIDNewVolumeId(&id, &ref), IsOk());
  EXPECT_EQ(id, 0xFEFF);
  EXPECT_NE(ref, 0u);
  EXPECT_THAT(FIDNewVolumeId(&id, &ref), HasCode(4121));
  EXPECT_EQ(id, 0);
}

}  // namespace
