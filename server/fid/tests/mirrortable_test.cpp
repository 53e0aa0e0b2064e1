// The volume mirror table over a real post office: switched off as deskserver runs it, the
// commands and their states, MIRROR.FID written, reloaded and refused when malformed, the
// status, the root path and the exclusion list.
#include "server/fid/mirror.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "server/fid/fid.h"
#include "server/fid/mirrorformat.h"
#include "server/fid/mirrorstate.h"
#include "server/fid/tests/mirror_fixture.h"
#include "server/log/srvlog.h"
#include "testing/bytes.h"
#include "testing/result_matchers.h"

namespace {

using ::testing::HasSubstr;
using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::kMirrorVolume;

// MIRROR.FID bytes: a header with the given fields, then records (volume, mirror, active).
std::string ConfigBytes(uint32_t count, const std::vector<MirrorFileRecord>& records, uint16_t recordSize = 16,
                        const char* tag = "RHdr") {
  // The count goes into the header as given and need not match the records, so a test can claim
  // two records and store one. Zero filling gives every byte the encoders leave alone a known
  // value.
  std::string bytes(kMirrorHeaderSize + records.size() * kMirrorRecordSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  EncodeMirrorHeader(count, p);
  // The four tag bytes replace those the encoder wrote, so this has to come after
  // EncodeMirrorHeader. The tag is copied without a terminator and must hold at least four
  // characters.
  std::memcpy(p, tag, 4);
  // Only the byte at offset 14 is changed, so record sizes up to 255 can be claimed.
  p[14] = static_cast<uint8_t>(recordSize);
  // Records stay 16 bytes apart whatever recordSize says: record 0 at offset 32, record 1 at 48. A
  // claimed size of 20 therefore contradicts only the header, not the data.
  for (size_t i = 0; i < records.size(); ++i) EncodeMirrorRecord(records[i], p + kMirrorHeaderSize + 16 * i);
  return bytes;
}

// A header that claims 16-byte records over records of 20 bytes (4 trailing zero bytes each).
std::string WideRecords(const std::vector<MirrorFileRecord>& records) {
  // An empty list yields the 32-byte header alone, with the count already set; the wide records
  // are appended below. Two of them make 32 + 40 = 72 bytes, where 16-byte records would need 64.
  // The second really starts at offset 52, but a reader trusting the header would look at 48.
  std::string bytes = ConfigBytes(static_cast<uint32_t>(records.size()), {});
  for (const MirrorFileRecord& r : records) {
    std::string record(20, '\0');
    EncodeMirrorRecord(r, reinterpret_cast<uint8_t*>(record.data()));
    bytes += record;
  }
  return bytes;
}

// Each test gets its own started environment, so a table filled by one test is set up anew for the
// next. The tests change the table through the public calls and read the outcome back through
// Status().
class MirrorTableTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works on an environment that
  // did not start.
  void SetUp() override { ASSERT_THAT(env_.Start(), IsOk()); }

  // The primary volume mirrored on 0x8002 and active, as MIRROR.FID tells at a start.
  void LoadActiveMirror() {
    // The file has to be in place before Reload, which reads it. The active bit in the record is
    // what spares the mirror a new full sync. A failed ASSERT leaves only this helper, not the
    // calling test.
    ASSERT_TRUE(env_.fid().Write("MIRROR.FID", ConfigBytes(1, {{kFIDPrimaryVolume, kMirrorVolume, true}})));
    ASSERT_THAT(env_.Reload(), IsOk());
    ASSERT_EQ(Status().state, kMirrorStateActive);
  }

  // Asks the table anew on each call, so a test sees the state after its latest command and never
  // a kept copy.
  MirrorStatus Status(uint16_t volume = kFIDPrimaryVolume) {
    MirrorStatus s;
    GetMirrorStatus(volume, &s);
    return s;
  }

  vell::testing::MirrorEnv env_;
};

TEST(MirrorOffTest, EverythingAnswersNotMirrored) {
  vell::testing::MirrorEnv env;
  ASSERT_THAT(env.Start(), IsOk());
  // A malformed MIRROR.FID is never read while mirroring is off.
  ASSERT_TRUE(env.fid().Write("MIRROR.FID", "junk"));
  // The argument false reloads with mirroring off; the fixture tests call Reload() without it.
  ASSERT_THAT(env.Reload(false), IsOk());
  EXPECT_EQ(GetMirrorCount(), 0u);
  EXPECT_THAT(MirrorControl(0, kMirrorPause), HasCode(4117));
  EXPECT_THAT(MirrorControl(kFIDPrimaryVolume, kMirrorResync), HasCode(4117));
  EXPECT_THAT(SetVolumeMirror(kFIDPrimaryVolume, kMirrorVolume), HasCode(4117));
  // The buffer starts non-empty so that the check below proves the failing call clears it.
  char root[64] = "x";
  EXPECT_THAT(GetMirrorRootPath(kFIDPrimaryVolume, kMirrorVolume, root, sizeof root), HasCode(4129));
  EXPECT_STREQ(root, "");
  MirrorStatus s;
  GetMirrorStatus(kFIDPrimaryVolume, &s);
  EXPECT_EQ(s.volume, kFIDPrimaryVolume);
  EXPECT_EQ(s.mirrorVolume, 0);
  EXPECT_EQ(s.state, 0u);
  bool more = true;
  EXPECT_THAT(RunMirrorSync(&more), IsOk());
  EXPECT_TRUE(more);  // untouched
  // The refused SetVolumeMirror above must not have saved anything over the file either.
  EXPECT_EQ(env.fid().Read("MIRROR.FID"), "junk");
}

TEST_F(MirrorTableTest, AMirrorIsWrittenToMirrorFidAndReloaded) {
  // Setting a mirror only requests the full sync; no sync step runs here, so the sub-state is
  // still "requested".
  ASSERT_THAT(SetVolumeMirror(kFIDPrimaryVolume, kMirrorVolume), IsOk());
  EXPECT_EQ(Status().state, kMirrorStateFullSync);
  EXPECT_EQ(Status().subState, kMirrorSubRequested);
  std::string bytes = env_.fid().Read("MIRROR.FID");
  // A 32-byte header and one 16-byte record.
  ASSERT_EQ(bytes.size(), 48u);
  MirrorFileHeader header{};
  ASSERT_TRUE(DecodeMirrorHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &header));
  EXPECT_TRUE(header.tagOk);
  EXPECT_EQ(header.version, 0);
  EXPECT_EQ(header.headerSize, 32);
  EXPECT_EQ(header.recordSize, 16);
  EXPECT_EQ(header.count, 1u);
  // The record is its tag, volume 0x8001 and mirror 0x8002 with the low byte first, then zeros
  // because the mirror is not active yet. The length 16 must be given: without it the string would
  // end at the first zero byte.
  EXPECT_EQ(bytes.substr(32, 16), std::string("RVol\x01\x80\x02\x80\0\0\0\0\0\0\0\0", 16));

  // Reloaded, a mirror that was not active starts a full sync again.
  ASSERT_THAT(env_.Reload(), IsOk());
  EXPECT_EQ(GetMirrorCount(), 1u);
  EXPECT_EQ(Status().mirrorVolume, kMirrorVolume);
  EXPECT_EQ(Status().state, kMirrorStateFullSync);
  EXPECT_EQ(VolumeForMirrorVolume(kMirrorVolume), kFIDPrimaryVolume);
  // The lookup goes from mirror to source only; a volume that is nobody's mirror gives 0.
  EXPECT_EQ(VolumeForMirrorVolume(kFIDPrimaryVolume), 0);
  EXPECT_TRUE(env_.console().Contains("Mirroring " + LogPath("C:\\PostOffice") + " to " + LogPath("D:\\PostOffice8001") + "\n"));

  // An active mirror is written with its bit and comes back active.
  SetMirrorState(MirrorEntryOfVolume(kFIDPrimaryVolume), kMirrorStateActive, 0);
  ASSERT_THAT(SaveMirrorConfig(), IsOk());
  bytes = env_.fid().Read("MIRROR.FID");
  ASSERT_EQ(bytes.size(), 48u);
  // Offset 40 is byte 8 of the first record: 32 for the header plus 8.
  EXPECT_EQ(bytes[40], 1);
  ASSERT_THAT(env_.Reload(), IsOk());
  EXPECT_EQ(Status().state, kMirrorStateActive);

  // Removing the mirror empties the file.
  ASSERT_THAT(SetVolumeMirror(kFIDPrimaryVolume, 0), IsOk());
  EXPECT_EQ(GetMirrorCount(), 0u);
  EXPECT_EQ(env_.fid().Read("MIRROR.FID").size(), 32u);
}

TEST_F(MirrorTableTest, MalformedMirrorFidIsRefusedWithItsLine) {
  struct Case {
    const char* what;
    std::string bytes;
    int32_t code;
    const char* line;
    // Entries left in the table after the load. The duplicate case leaves 1, because its first
    // record is accepted before the second is refused.
    uint32_t kept;
  };
  const std::vector<MirrorFileRecord> one = {{kFIDPrimaryVolume, kMirrorVolume, true}};
  // The sizes decide several cases. A count of 2 needs 64 bytes but the file has 48; the cut
  // record ends at 40, halfway through its 16 bytes. A file of 8 bytes cannot fill the header,
  // which counts as a read error (4107) and not as bad data (4118).
  const Case cases[] = {
      {"no records", ConfigBytes(0, {}), 0, nullptr, 0},
      {"record size 20", ConfigBytes(1, one, 20), 4118, "Version mismatch (MIRROR.FID) - wrong executable file?", 0},
      {"wrong tag", ConfigBytes(1, one, 16, "RHdx"), 4118, "Invalid or corrupted mirror config file.", 0},
      {"count past the end", ConfigBytes(2, one), 4118, "Invalid or corrupted mirror config file.", 0},
      {"record cut short", ConfigBytes(1, one).substr(0, 40), 4118, "Invalid or corrupted mirror config file.", 0},
      // Two 20-byte records under a header that claims 16: read as 16-byte records the second
      // would be taken from the middle of the first.
      {"records longer than the header says", WideRecords({one[0], {0x8003, kMirrorVolume, false}}), 4118,
       "Invalid or corrupted mirror config file.", 0},
      {"short header", std::string("RHdr\0\0\0\0", 8), 4107, "Error reading mirror config file.", 0},
      {"volume 0", ConfigBytes(1, {{0, kMirrorVolume, true}}), 4118, "Invalid or corrupted mirror config file.", 0},
      {"duplicate volume", ConfigBytes(2, {one[0], one[0]}), 4118, "Invalid or corrupted mirror config file.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(env_.fid().Write("MIRROR.FID", c.bytes));
    // Without clearing, a line printed for an earlier case would satisfy the checks of this one.
    env_.console().Clear();
    EXPECT_THAT(LoadMirrors(), HasCode(c.code));
    EXPECT_EQ(GetMirrorCount(), c.kept);
    if (c.line != nullptr) {
      EXPECT_TRUE(env_.console().Contains(c.line)) << env_.console().Text();
      EXPECT_TRUE(env_.console().Contains("Error loading mirror config file (MIRROR.FID)."));
    }
  }
}

TEST_F(MirrorTableTest, CommandsMoveTheStatesAsAsked) {
  LoadActiveMirror();
  EXPECT_THAT(MirrorControl(kFIDPrimaryVolume, kMirrorContinue), IsOk());  // active: nothing
  EXPECT_EQ(Status().state, kMirrorStateActive);
  // An unknown command (4110) is told apart from a volume that has no mirror (4105).
  EXPECT_THAT(MirrorControl(kFIDPrimaryVolume, 7), HasCode(4110));
  EXPECT_THAT(MirrorControl(0x8005, kMirrorPause), HasCode(4105));

  env_.console().Clear();
  ASSERT_THAT(MirrorControl(kFIDPrimaryVolume, kMirrorPause), IsOk());
  EXPECT_EQ(Status().state, kMirrorStatePaused);
  EXPECT_TRUE(env_.console().Contains("Mirror: Pausing mirror for " + LogPath("C:\\PostOffice")));
  EXPECT_THAT(MirrorControl(kFIDPrimaryVolume, kMirrorPause), HasCode(4117));  // not active
  // For all volumes the errors of pause and continue are not returned.
  EXPECT_THAT(MirrorControl(0, kMirrorPause), IsOk());

  ASSERT_THAT(MirrorControl(kFIDPrimaryVolume, kMirrorContinue), IsOk());
  // Continue does not make the mirror active at once. It stays in the continuing state until the
  // sync steps have run, and a second continue in that time is refused, unlike one on an active
  // mirror.
  EXPECT_EQ(Status().state, kMirrorStateContinuing);
  EXPECT_THAT(MirrorControl(kFIDPrimaryVolume, kMirrorContinue), HasCode(4117));
  ASSERT_THAT(env_.SyncAll(), IsOk());
  EXPECT_EQ(Status().state, kMirrorStateActive);
  EXPECT_TRUE(env_.console().Contains("Mirror: Continuing mirror for " + LogPath("C:\\PostOffice")));

  ASSERT_THAT(MirrorControl(kFIDPrimaryVolume, kMirrorResync), IsOk());
  EXPECT_EQ(Status().state, kMirrorStateFullSync);
  EXPECT_EQ(Status().subState, kMirrorSubRequested);
  // Read before the stop, which must raise the volume's pass by exactly one.
  const uint32_t pass = FIDFindVolume(kFIDPrimaryVolume)->volumePass;
  ASSERT_THAT(MirrorControl(kFIDPrimaryVolume, kMirrorStop), IsOk());
  EXPECT_EQ(MirrorEntryOfVolume(kFIDPrimaryVolume)->abort, 1u);
  // Stopped between steps: the discarded queues are made good by a new full sync.
  EXPECT_EQ(Status().state, kMirrorStateFullSync);
  EXPECT_EQ(Status().subState, kMirrorSubRequested);
  EXPECT_EQ(FIDFindVolume(kFIDPrimaryVolume)->volumePass, pass + 1);
}

TEST_F(MirrorTableTest, TableChangesKeepOrderAndRemoveClosesTheGap) {
  std::vector<std::pair<uint16_t, uint32_t>> seen;
  // The callback lambda captures nothing, so it reaches the local vector through this static
  // pointer.
  static std::vector<std::pair<uint16_t, uint32_t>>* gSeen = nullptr;
  gSeen = &seen;
  SetMirrorStateCallback([](uint16_t volume, uint32_t state, uint32_t) { gSeen->emplace_back(volume, state); });
  // Volumes without a post office cannot begin a sync: they fail, but keep their entries.
  ASSERT_THAT(SetVolumeMirror(0x8003, kMirrorVolume), IsOk());
  ASSERT_THAT(SetVolumeMirror(0x8004, kMirrorVolume), IsOk());
  ASSERT_THAT(SetVolumeMirror(0x8005, kMirrorVolume), IsOk());
  EXPECT_EQ(Status(0x8004).state, kMirrorStateFailed);
  EXPECT_THAT(SetVolumeMirror(0x8004, kMirrorVolume), IsOk());  // unchanged: nothing saved
  ASSERT_THAT(SetVolumeMirror(0x8004, 0), IsOk());
  EXPECT_EQ(GetMirrorCount(), 2u);
  // The entries stood at 0, 1 and 2. Removing 0x8004 moves 0x8005 from 2 to 1, so an index held
  // across a removal may name another volume.
  EXPECT_EQ(FindMirror(0x8003), 0u);
  EXPECT_EQ(FindMirror(0x8005), 1u);
  EXPECT_EQ(FindMirror(0x8004), kMirrorNoEntry);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), std::make_pair(uint16_t{0x8004}, kMirrorStateNone));
  // The vector dies with this test, so the callback must be taken out before anything can call it
  // again.
  SetMirrorStateCallback(nullptr);

  // Starting at 0x8010 avoids the two volumes still listed, so each call adds an entry until the
  // table is full.
  for (uint16_t v = 0x8010; GetMirrorCount() < kMirrorTableMax; ++v) ASSERT_THAT(SetVolumeMirror(v, kMirrorVolume), IsOk());
  EXPECT_THAT(SetVolumeMirror(0x8100, kMirrorVolume), HasCode(4121));
}

TEST_F(MirrorTableTest, PercentDoneCountsBothQueues) {
  LoadActiveMirror();
  ASSERT_THAT(MirrorControl(kFIDPrimaryVolume, kMirrorPause), IsOk());
  const uint32_t index = FindMirror(kFIDPrimaryVolume);
  // The third argument picks the queue: 120 items go into queue 0 and 80 into queue 1.
  for (int i = 0; i < 120; ++i) ASSERT_THAT(AddQueueItem(kMirrorOpDelete, index, 0, 0, nullptr, "D:\\x", nullptr), IsOk());
  for (int i = 0; i < 80; ++i) ASSERT_THAT(AddQueueItem(kMirrorOpDelete, index, 1, 0, nullptr, "D:\\x", nullptr), IsOk());
  MirrorVolState* entry = MirrorEntryOfVolume(kFIDPrimaryVolume);
  for (int i = 0; i < 100; ++i) ASSERT_NE(TakeItem(entry, false), nullptr);
  for (int i = 0; i < 50; ++i) ASSERT_NE(TakeItem(entry, true), nullptr);
  // 100 + 50 items taken of 120 + 80 queued is 150 of 200, or 75. Averaging the two queues' own
  // percentages would give about 73, so the numbers tell the two methods apart.
  EXPECT_EQ(Status().percentDone, 75);
  EXPECT_THAT(AddQueueItem(9, index, 0, 0, nullptr, nullptr, nullptr), HasCode(4110));
}

TEST_F(MirrorTableTest, RootPathNeedsRoomForNameAndTerminator) {
  // "D:\" + "PostOffice" + "8001" and the terminator: 18 bytes.
  char root[32];
  // One byte short of the 18 needed: the call fails and leaves an empty string, not a shortened
  // path.
  EXPECT_THAT(GetMirrorRootPath(kFIDPrimaryVolume, kMirrorVolume, root, 17), HasCode(4103));
  EXPECT_STREQ(root, "");
  ASSERT_THAT(GetMirrorRootPath(kFIDPrimaryVolume, kMirrorVolume, root, 18), IsOk());
  EXPECT_STREQ(root, "D:\\PostOffice8001");
  EXPECT_THAT(GetMirrorRootPath(kFIDPrimaryVolume, 0, root, 18), HasCode(4129));
  EXPECT_THAT(GetMirrorRootPath(kFIDPrimaryVolume, 0x8009, root, 18), HasCode(4105));
}

TEST_F(MirrorTableTest, ExclusionListHoldsEightPairs) {
  ASSERT_THAT(AddMirrorExclusion(kFIDPrimaryVolume, 0xD001), IsOk());
  EXPECT_THAT(AddMirrorExclusion(kFIDPrimaryVolume, 0xD001), HasCode(4106));
  EXPECT_TRUE(IsMirrorExcluded(kFIDPrimaryVolume, 0xD001));
  EXPECT_FALSE(IsMirrorExcluded(kMirrorVolume, 0xD001));
  // Seven more, 0xD002 to 0xD008, fill the list to eight. That they all fit also shows the refused
  // duplicate took no place.
  for (uint32_t fid = 0xD002; fid < 0xD009; ++fid) ASSERT_THAT(AddMirrorExclusion(kFIDPrimaryVolume, fid), IsOk());
  EXPECT_THAT(AddMirrorExclusion(kFIDPrimaryVolume, 0xD100), HasCode(4121));
}

TEST_F(MirrorTableTest, MirrorVolumesCannotBeForgottenOrMoved) {
  ASSERT_THAT(SetVolumeMirror(kFIDPrimaryVolume, kMirrorVolume), IsOk());
  // Both sides of the pair are protected, and the table entry is enough for that: the requested
  // sync has not run.
  EXPECT_THAT(FIDPurgeVolume(kMirrorVolume), HasCode(4117));
  EXPECT_THAT(FIDPurgeVolume(kFIDPrimaryVolume), HasCode(4117));
}

}  // namespace
