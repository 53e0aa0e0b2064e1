// Loading a post office's FID files: damaged files at known offsets get their code and log
// lines and change nothing on disk; the repairs the load makes; the optimisation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/fid/fid.h"
#include "server/fid/fidformat.h"
#include "server/fid/folderfile.h"
#include "server/fid/postoffice.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/log/srvlog.h"
#include "testing/result_matchers.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vell::testing::DirSpec;
using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::Primary;
using vell::testing::TreeShape;
using vell::testing::VolumeFileBytes;

// The files as the log names them: their paths on this machine.
std::string MasterPath() { return LogPath("C:\\PostOffice\\MASTER.FID"); }
std::string VolumePath() { return LogPath("C:\\PostOffice\\VOLUME.FID"); }

// Reads a little-endian number, so the bytes 01 D0 00 00 give 0xD001. Each char goes through
// uint8_t first because a signed char of 0x80 or more would smear ones over the higher bytes, and
// the top byte is widened before its shift to keep it out of the sign bit. The caller must make
// sure that four bytes exist at the offset.
uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// Each test starts with a valid post office on disk that has not been loaded. Tests damage or
// replace one of the two files and then call the load themselves, with FIDShutdown between loads
// when a test makes several.
class FidLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(CreatePostOffice(), IsOk());
    master_ = env_.Read("MASTER.FID");
    // The ref ID at offset 8 of the first master record ties the volume file to the master file.
    // Volume files built by the tests must carry the same value, or the load would refuse them
    // before reaching the damage under test.
    ref_ = Le32(master_, kMasterHeaderSize + 8);
    // Lines logged while creating the post office must not satisfy a later search of the console.
    env_.console().Clear();
  }

  // Overwrites bytes of a file at an offset.
  void Patch(const char* file, size_t at, const std::string& bytes) {
    std::string b = env_.Read(file);
    // As many bytes are replaced as are written, so the file keeps its length and a test sees only
    // the damaged field, not a length error. The offset must lie within the file.
    b.replace(at, bytes.size(), bytes);
    ASSERT_TRUE(env_.Write(file, b));
  }
  // The count is given apart from the records so that a test can make the header disagree with
  // what follows it. It stands for live records: dead ones are in the list but not in the count.
  void WriteVolume(uint32_t lastFID, uint32_t count, const std::vector<DirSpec>& records, bool sorted = true) {
    ASSERT_TRUE(env_.Write("VOLUME.FID", VolumeFileBytes(ref_, lastFID, count, records, sorted)));
  }
  // The load fails with `code`, leaving both files as they were.
  void ExpectRefused(int32_t code, const std::string& line) {
    // Both files are read before the load, since a refused load must not leave a half-made repair
    // behind. That also means tests using this helper must write headers whose count agrees with
    // the records, unless the load stops before the count is repaired.
    const std::string master = env_.Read("MASTER.FID");
    const std::string volume = env_.Read("VOLUME.FID");
    EXPECT_THAT(LoadMasterFID(0), HasCode(code));
    EXPECT_THAT(env_.console().Text(), HasSubstr(line));
    EXPECT_TRUE(FIDNotLoaded());
    EXPECT_EQ(env_.Read("MASTER.FID"), master);
    EXPECT_EQ(env_.Read("VOLUME.FID"), volume);
  }

  vell::testing::FidEnv env_;
  std::string master_;
  uint32_t ref_ = 0;
};

TEST_F(FidLoadTest, DamagedMasterFilesAreRefusedWithTheirLine) {
  struct Case {
    size_t at;
    std::string bytes;
    std::string line;
  };
  const std::string invalid = std::string("ERROR: Invalid or corrupted master volume file: ") + MasterPath() + "\n";
  const std::string record = MasterPath() + "(4118): invalid data\n";
  // Offsets below 32 fall in the header, 32 is the tag of the first record and 36 its volume ID.
  // Strings with zero bytes are built with an explicit length, because a plain literal would end
  // at the first zero and patch too little.
  for (const Case& c : {Case{0, "MHdx", invalid}, Case{4, "\x01", invalid}, Case{12, "\x1F", invalid},
                        Case{14, std::string("\x00\x02", 2), invalid},
                        Case{10, "\x02", "Version mis-match: obsolete VE Darera software - wrong executable file?\n"},
                        Case{32, "XVol", record},
                        Case{36, std::string("\0\0", 2), "Error: Volume record had NULL volume ID.\n"}}) {
    SCOPED_TRACE(c.line);
    // Starting again from the intact bytes keeps each case to a single fault; otherwise the damage
    // of earlier cases would add up and the first fault found would hide the others.
    ASSERT_TRUE(env_.Write("MASTER.FID", master_));
    Patch("MASTER.FID", c.at, c.bytes);
    env_.console().Clear();
    ExpectRefused(4118, c.line);
    // The failed load is cleared away so that the next case starts from an unloaded state.
    FIDShutdown();
  }
}

TEST_F(FidLoadTest, MasterFilesThatEndEarlyOrRepeatAVolumeAreRefused) {
  // Twenty bytes end inside the 32-byte header, which is reported as a read error and not as a bad
  // header.
  ASSERT_TRUE(env_.Write("MASTER.FID", master_.substr(0, 20)));
  ExpectRefused(4118, std::string("ERROR reading master volume file: ") + MasterPath() + "\n");
  FIDShutdown();
  ASSERT_TRUE(env_.Write("MASTER.FID", master_ + master_.substr(kMasterHeaderSize, 100)));  // a torn record
  ExpectRefused(4118, MasterPath() + "(4118): invalid data\n");
  FIDShutdown();
  // Here a complete second copy of the record follows the first. Its form is valid, so the refusal
  // comes from volume 8001 appearing twice.
  ASSERT_TRUE(env_.Write("MASTER.FID", master_ + master_.substr(kMasterHeaderSize)));
  ExpectRefused(4118, "Error: Volume (#8001) duplicated, volumes -C- and -C- ().\n");
}

TEST_F(FidLoadTest, APrimaryVolumeRecordIsNeeded) {
  // A skipped record is no error in itself. The load fails afterwards, when no record is left for
  // the primary volume, and so with 4125 and not the 4118 of damaged data.
  Patch("MASTER.FID", kMasterHeaderSize + 16, "\x01");  // skipped when loading
  ExpectRefused(4125, "Missing volume info for primary volume (#8001).\n");
  FIDShutdown();
  ASSERT_TRUE(env_.Write("MASTER.FID", master_));
  // Offset 10 holds the version: 0 is accepted here, while a 2 at the same place is refused as a
  // version mismatch.
  Patch("MASTER.FID", 10, std::string("\0", 1));  // version 0 is read too
  EXPECT_THAT(LoadMasterFID(0), IsOk());
}

TEST_F(FidLoadTest, AMissingMasterFileFailsTheLoad) {
  std::remove(env_.folder().Host("PostOffice/MASTER.FID").c_str());
  // ExpectRefused is not used because it compares the bytes of a master file, and here there is
  // none.
  EXPECT_THAT(LoadMasterFID(0), HasCode(4118));
}

TEST_F(FidLoadTest, DamagedVolumeHeadersLeaveTheVolumeUnusable) {
  const std::string volume = env_.Read("VOLUME.FID");
  struct Case {
    size_t at;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string at = std::string("  for ") + VolumePath() + "\n";
  // The cases move through the header and then to the first record: the tag at 0, the volume ID at
  // 12, the ref ID at 16, and at 32 the tag of the record itself. Each has its own log line, so
  // the log tells which check stopped the load.
  for (const Case& c :
       {Case{0, "VHd3", {std::string("ERROR: Invalid or corrupted FID file: ") + VolumePath() + "\n", "       invalid data\n"}},
        Case{8, "\x10", {"ERROR: Invalid or corrupted FID file"}},
        Case{12, "\x02", {"Error loading volume info - unexpected vol ID (8002):\n" + at}},
        Case{16, std::string(4, '\0'), {"Error loading volume (8001) info - invalid ref ID :\n" + at}},
        Case{10, "\x80", {"Error loading volume info: unrecognized file format.\n"}},
        Case{32, "VDiX", {"Error #4118: invalid data\n", "ERROR: Could not read volume file.\n"}}}) {
    SCOPED_TRACE(c.lines.front());
    ASSERT_TRUE(env_.Write("VOLUME.FID", volume));
    Patch("VOLUME.FID", c.at, c.bytes);
    env_.console().Clear();
    ExpectRefused(4118, c.lines.front());
    for (const std::string& line : c.lines) EXPECT_THAT(env_.console().Text(), HasSubstr(line));
    // The unusable mark is asserted only for damage from offset 10 on; for the cases at 0 and 8
    // the test asks for no more than the refusal and its lines. The volume stays in memory after a
    // failed load, so its flags can be read until FIDShutdown.
    if (c.at >= 10) {
      EXPECT_TRUE(Primary()->flags & kFIDVolUnusable);
    }
    FIDShutdown();
  }
}

TEST_F(FidLoadTest, AVolumeFileOfABadLengthIsNotRead) {
  // Ten extra bytes leave a length that is not the header plus whole 64-byte records. The file is
  // turned down by its length alone, so not even the good records at its start are loaded.
  ASSERT_TRUE(env_.Write("VOLUME.FID", env_.Read("VOLUME.FID") + "0123456789"));
  ExpectRefused(4118, std::string("Warning: preprocessing skipped (4118: invalid data): ") + VolumePath() + "\n");
  EXPECT_TRUE(Primary()->flags & kFIDVolUnusable);
  EXPECT_EQ(Primary()->loadedCount, 0u);
}

TEST_F(FidLoadTest, BrokenParentLinksAndNumbersAreRefused) {
  struct Case {
    std::vector<DirSpec> records;
    std::string line;
  };
  const DirSpec po{0xD001, 0xD000, "PostOffice", 0x20};
  // Two stages refuse these lists. A parent number that no record has, a number used twice and a
  // record that takes the root's own number D000 fail while IDs are converted. Loops pass that
  // stage, because every parent in them exists, and are caught when the tree is updated: D002
  // under D003 under D002, or D002 under itself.
  for (const Case& c : {Case{{po, {0xD002, 0xDEAD, "Lost"}}, "Error converting directory IDs.\n"},
                        Case{{po, {0xD002, 0xD003, "A"}, {0xD003, 0xD002, "B"}}, "Error updating directory (FID) list.\n"},
                        Case{{po, {0xD002, 0xD002, "Self"}}, "Error updating directory (FID) list.\n"},
                        Case{{po, {0xD002, 0xD001, "A"}, {0xD002, 0xD001, "B"}}, "Error converting directory IDs.\n"},
                        Case{{po, {0xD000, 0xD001, "Root"}}, "Error converting directory IDs.\n"}}) {
    SCOPED_TRACE(c.line);
    // The count agrees with the records and the file is marked sorted, so neither the count repair
    // nor the optimisation has a reason to write before the refusal.
    WriteVolume(0xD003, static_cast<uint32_t>(c.records.size()), c.records);
    env_.console().Clear();
    ExpectRefused(4118, "FID error #4118: invalid data\n" + c.line);
    FIDShutdown();
  }
}

TEST_F(FidLoadTest, AChainDeeperThanAnyPathIsRefused) {
  std::vector<DirSpec> records{{0xD001, 0xD000, "PostOffice", 0x20}};
  // Each folder is the child of the one before: D002 lies under D001, D003 under D002, down to
  // D0C9. No link is broken and there is no loop; only the depth is wrong. Two hundred one-letter
  // names with their separators need about 400 characters, more than the 260 of the path buffer
  // used below.
  for (uint32_t i = 0; i < 200; ++i) records.push_back({0xD002 + i, 0xD001 + i, "n"});
  WriteVolume(0xD002 + 200, static_cast<uint32_t>(records.size()), records);
  ExpectRefused(4118, "Error updating directory (FID) list.\n");
}

TEST_F(FidLoadTest, AHeaderCountThatDisagreesIsRepaired) {
  std::vector<DirSpec> records{{0xD001, 0xD000, "PostOffice", 0x20}};
  for (uint32_t i = 0; i < 11; ++i) records.push_back({0xD002 + i, 0xD001, "F" + std::to_string(i)});
  // One post-office record and eleven folders make 12, against a header count of 10. The records
  // win: the load succeeds, and the count is corrected both in memory and on disk.
  WriteVolume(0xD00C, 10, records);
  ASSERT_THAT(LoadMasterFID(0), IsOk());
  EXPECT_THAT(env_.console().Text(), HasSubstr(std::string("*** Error: invalid volume file: ") + VolumePath() +
                                               "\n*** Mismatch in header count (10).\n"
                                               "*** Auto-repairing file header to match actual count of 12.\n"));
  EXPECT_EQ(Primary()->loadedCount, 12u);
  EXPECT_EQ(Le32(env_.Read("VOLUME.FID"), kVolumeHeaderCountOffset), 12u);
}

TEST_F(FidLoadTest, ACountBeyondTheFileIsNeverTrustedForMemory) {
  // At 64 bytes a record this count would ask for about 256 GB. The load must go by the one record
  // that the file really holds and treat the number as an ordinary mismatch.
  WriteVolume(0xD001, 0xFFFFFFFF, {{0xD001, 0xD000, "PostOffice", 0x20}});
  ASSERT_THAT(LoadMasterFID(0), IsOk());
  EXPECT_THAT(env_.console().Text(), HasSubstr("*** Mismatch in header count (4294967295).\n"));
  EXPECT_EQ(Primary()->loadedCount, 1u);
}

TEST_F(FidLoadTest, OnlyEmptyNamesAreRepairedOtherBadNamesAreKeptButNeverPaths) {
  // D006 has a good name but lies below "..", so it shows that a bad name also denies a path to
  // everything under it.
  WriteVolume(0xD008, 8,
              {{0xD001, 0xD000, "PostOffice", 0x20},
               {0xD002, 0xD001, ""},
               {0xD003, 0xD001, "a\\b"},
               {0xD004, 0xD001, ".."},
               {0xD005, 0xD001, "Good"},
               {0xD006, 0xD004, "Below"},
               {0xD007, 0xD001, "c:d"},
               {0xD008, 0xD001, "bell\a"}});
  const std::string before = env_.Read("VOLUME.FID");
  ASSERT_THAT(LoadMasterFID(0), IsOk());
  const std::string text = env_.console().Text();
  EXPECT_THAT(text, HasSubstr("Warning: Repairing invalid FID record: #D002.\n"));
  for (const char* fid : {"D003", "D004", "D007", "D008"}) {
    SCOPED_TRACE(fid);
    EXPECT_THAT(text, testing::Not(HasSubstr(std::string("Repairing invalid FID record: #") + fid)));
    // Said in the server log (not only under DEBUG), with the file and the record.
    EXPECT_THAT(text, HasSubstr(std::string("FID record #") + fid +
                                " in " + VolumePath() + " has a name that cannot name a folder"));
  }
  EXPECT_THAT(text, HasSubstr("(\"bell?\")"));  // a control character is not logged as such
  // Kept with the folders below them, and never turned into a path.
  EXPECT_THAT(TreeShape(Primary()), ElementsAre("D000/D001:PostOffice", "D001/D003:a\\b", "D001/D004:..",
                                                "D001/D005:Good", "D001/D007:c:d", "D001/D008:bell\a",
                                                "D004/D006:Below"));
  char path[260];
  for (uint32_t fid : {0xD003u, 0xD004u, 0xD006u, 0xD007u, 0xD008u}) {
    EXPECT_THAT(FIDToPath(path, sizeof path, 0x8001, fid, nullptr), HasCode(4118)) << std::hex << fid;
    // On failure the buffer must hold an empty string, so a caller that ignores the code cannot go
    // on with a stale or partial path.
    EXPECT_STREQ(path, "");
  }
  EXPECT_THAT(FIDToPath(path, sizeof path, 0x8001, 0xD005, nullptr), IsOk());
  // Only the empty name's record was rewritten (dead) and the header count with it.
  const std::string file = env_.Read("VOLUME.FID");
  // Index 1 is the record of D002, which gets the dead flag where it stands. Everything from index
  // 2 on must be byte for byte as before, and the count drops from 8 to 7.
  EXPECT_EQ(file[kVolumeHeaderSize + kVolumeRecordSize + kDirFlagsOffset], 0x01);
  EXPECT_EQ(file.substr(kVolumeHeaderSize + 2 * kVolumeRecordSize), before.substr(kVolumeHeaderSize + 2 * kVolumeRecordSize));
  EXPECT_EQ(Le32(file, kVolumeHeaderCountOffset), 7u);
}

TEST_F(FidLoadTest, TheOldHeaderIsReadAndWrittenInTheNewForm) {
  std::string bytes = VolumeFileBytes(ref_, 0xD002, 2, {{0xD001, 0xD000, "PostOffice", 0x20}, {0xD002, 0xD001, "A"}});
  // A new-form file is turned into an old one: the tag changes, the flags at 14 are cleared, and
  // the 32-bit count gives way to a 16-bit 2 at offset 24 with zeros after it.
  bytes.replace(0, 4, "VHdr");
  bytes.replace(14, 2, std::string(2, '\0'));
  bytes.replace(24, 8, std::string("\x02\x00\x00\x00\x00\x00\x00\x00", 8));  // u16 count
  ASSERT_TRUE(env_.Write("VOLUME.FID", bytes));
  ASSERT_THAT(LoadMasterFID(0), IsOk());  // unsorted: rewritten by the optimisation
  EXPECT_EQ(Primary()->loadedCount, 2u);
  FIDRecord* r = nullptr;
  // Adding a folder makes a save after the conversion, so the count of 3 is read from a header
  // that was written twice in the new form.
  ASSERT_THAT(FIDChild(&r, vell::testing::PoRecord(), "B"), IsOk());
  const std::string file = env_.Read("VOLUME.FID");
  EXPECT_EQ(file.substr(0, 4), "VHd2");
  EXPECT_EQ(Le32(file, kVolumeHeaderCountOffset), 3u);
}

TEST_F(FidLoadTest, TheOptimisationSortsDropsTheDeadAndKeepsTheOldFile) {
  const std::vector<DirSpec> records{{0xD003, 0xD001, "C"},
                                     {0xD001, 0xD000, "PostOffice", 0x20},
                                     {0xD004, 0xD001, "Dead", 0x01},
                                     {0xD002, 0xD001, "B"}};
  // The header count is 3 for four records because the dead one is left out. Marking the file
  // unsorted is what starts the optimisation here.
  const std::string original = VolumeFileBytes(ref_, 0xD004, 3, records, false);
  ASSERT_TRUE(env_.Write("VOLUME.FID", original));
  ASSERT_THAT(LoadMasterFID(0), IsOk());
  EXPECT_THAT(env_.console().Text(),
              HasSubstr(std::string("Performing routine optimization (may take some time)...\n    Loading ") +
                        VolumePath() + " ...\n    Sorting " + VolumePath() + " ...\n    Saving (cleaning deletions) " +
                        VolumePath() + " ...\n"));
  // The previous file survives unchanged under the .OLD name, and no .NEW file may remain once the
  // load is done.
  EXPECT_EQ(env_.Read("VOLUME.OLD"), original);
  EXPECT_FALSE(env_.folder().Exists("PostOffice/VOLUME.NEW"));
  const std::string file = env_.Read("VOLUME.FID");
  ASSERT_EQ(file.size(), kVolumeHeaderSize + 3 * kVolumeRecordSize);
  for (uint32_t i = 0; i < 3; ++i) {
    // The records were stored as D003, D001, D004, D002. With the dead D004 dropped and the rest
    // sorted, index i must hold D001 + i.
    EXPECT_EQ(Le32(file, kVolumeHeaderSize + i * kVolumeRecordSize + kDirFIDOffset), 0xD001 + i);
  }
  EXPECT_EQ(file[kVolumeHeaderFlagsOffset] & 1, 1);
  EXPECT_THAT(TreeShape(Primary()), ElementsAre("D000/D001:PostOffice", "D001/D002:B", "D001/D003:C"));
}

TEST_F(FidLoadTest, EnoughDeadRecordsStartTheOptimisationOfASortedFile) {
  // With the limit at 2, one dead record leaves a sorted file alone and two start the
  // optimisation. The console need not be cleared between the loads, as the first check has shown
  // that the line was absent.
  env_.WriteIni("[ZUDarid]\nCleanFIDS=2\n");
  WriteVolume(0xD003, 1, {{0xD001, 0xD000, "PostOffice", 0x20}, {0xD002, 0xD001, "X", 1}});
  KLErr result = kNoErr;
  vell::testing::FidEnv::RunAsProgram([&] { result = LoadMasterFID(0); });
  ASSERT_THAT(result, IsOk());
  EXPECT_FALSE(env_.console().Contains("Performing routine optimization"));  // 1 dead record only
  FIDShutdown();
  WriteVolume(0xD003, 1, {{0xD001, 0xD000, "PostOffice", 0x20}, {0xD002, 0xD001, "X", 1}, {0xD003, 0xD001, "Y", 1}});
  vell::testing::FidEnv::RunAsProgram([&] { result = LoadMasterFID(0); });
  ASSERT_THAT(result, IsOk());
  EXPECT_TRUE(env_.console().Contains("Performing routine optimization"));
  EXPECT_EQ(env_.Read("VOLUME.FID").size(), kVolumeHeaderSize + kVolumeRecordSize);
}

TEST_F(FidLoadTest, ThePostOfficeFolderIsFoundByNameAndPlacedUnderTheProgramFolder) {
  // No record carries the post-office flag: the root's child of that name is taken.
  WriteVolume(0xD003, 3, {{0xD001, 0xD000, "Other"}, {0xD002, 0xD001, "Sub"}, {0xD003, 0xD000, "POSTOFFICE"}});
  ASSERT_THAT(LoadMasterFID(0), IsOk());
  FIDRecord* po = vell::testing::PoRecord();
  ASSERT_NE(po, nullptr);
  EXPECT_EQ(po->fid, 0xD003u);
  EXPECT_STREQ(po->name, "PostOffice");
  const std::string file = env_.Read("VOLUME.FID");  // now flagged on disk
  EXPECT_EQ(file[kVolumeHeaderSize + 2 * kVolumeRecordSize + kDirFlagsOffset], 0x20);
  FIDShutdown();

  // Flagged but below another folder: moved under the program's folder (the root).
  WriteVolume(0xD002, 2, {{0xD001, 0xD000, "Other"}, {0xD002, 0xD001, "PostOffice", 0x20}});
  ASSERT_THAT(LoadMasterFID(0), IsOk());
  // The new parent is compared as a pointer with the volume's root, which proves that the record
  // was relinked in the tree.
  EXPECT_EQ(vell::testing::PoRecord()->parent, Primary()->root.get());
  FIDShutdown();

  // No record of the post-office folder at all: refused, and the log says which file.
  WriteVolume(0xD001, 1, {{0xD001, 0xD000, "Other"}});
  ExpectRefused(4118, "holds no record of the post-office folder");
  EXPECT_THAT(env_.console().Text(), HasSubstr(VolumePath()));
}

TEST_F(FidLoadTest, AVolumeFileShorterThanItsHeaderIsNamed) {
  // The length is given because the literal contains zeros. The tag is valid, so only the size of
  // 8 bytes can cause the refusal.
  ASSERT_TRUE(env_.Write("VOLUME.FID", std::string("VHd2\0\0\0\0", 8)));
  ExpectRefused(4118, "ERROR: Invalid or corrupted FID file: " + VolumePath() + "\n");
  EXPECT_THAT(env_.console().Text(), HasSubstr("is shorter than its 32-byte header"));
}

TEST_F(FidLoadTest, ALastFIDBelowTheRecordsIsRaised) {
  // If the header's D001 were believed, new folders would be numbered from D002 and in time
  // collide with D0F0. The load raises the last number to the highest one in use, and the next
  // folder gets D0F1.
  WriteVolume(0xD001, 2, {{0xD001, 0xD000, "PostOffice", 0x20}, {0xD0F0, 0xD001, "High"}});
  ASSERT_THAT(LoadMasterFID(0), IsOk());
  EXPECT_EQ(Primary()->lastFID, 0xD0F0u);
  uint32_t fid = 0;
  ASSERT_THAT(FIDNewFID(kFIDPrimaryVolume, &fid), IsOk());
  EXPECT_EQ(fid, 0xD0F1u);
}

}  // namespace
