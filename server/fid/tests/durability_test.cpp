// The post office's FID files under failing disks: a machine that stops after any write
// (keeping only what was synced) or a process killed there (keeping everything), and every
// write, sync, close and rename of the files failing in turn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "platform/win32/errors.h"
#include "runtime/klfile/klvolume.h"
#include "server/fid/fid.h"
#include "server/fid/fidformat.h"
#include "server/fid/postoffice.h"
#include "server/fid/tests/fid_fixture.h"
#include "testing/faultfs.h"
#include "testing/memfs.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::FaultFiles;
using vell::testing::FidEnv;
using vell::testing::FileOp;
using vell::testing::IsOk;
using vell::testing::MemFiles;
using vell::testing::UseFiles;

constexpr const char* kPo = "C:\\PostOffice";

std::string PoFile(const char* name) { return std::string(kPo) + "\\" + name; }

// Builds the number from the highest byte down, so the bytes 01 80 00 00 give 0x8001. The index is
// not checked: callers make sure that at + bytes stays inside the text.
uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

// A checker of the two FID formats written for these tests, apart from the loader: the
// problems it finds, empty when both files are whole and agree.
std::vector<std::string> CheckFidFiles(MemFiles& fs) {
  std::vector<std::string> problems;
  if (!fs.FileExists(PoFile("MASTER.FID"))) problems.push_back("no MASTER.FID");
  if (!fs.FileExists(PoFile("VOLUME.FID"))) problems.push_back("no VOLUME.FID");
  if (!problems.empty()) return problems;
  const std::string m = fs.Contents(PoFile("MASTER.FID"));
  // A 32-byte header and whole 256-byte records, at least one: 288 and 544 bytes pass, 300 does
  // not.
  if (m.size() < 32 + 256 || (m.size() - 32) % 256 != 0) problems.push_back("MASTER.FID size " + std::to_string(m.size()));
  else if (m.compare(0, 4, "MHdr") != 0 || m.compare(32, 4, "MVol") != 0) problems.push_back("MASTER.FID tags");
  const std::string v = fs.Contents(PoFile("VOLUME.FID"));
  if (v.size() < 32 || (v.size() - 32) % 64 != 0) {
    problems.push_back("VOLUME.FID size " + std::to_string(v.size()));
    return problems;
  }
  if (v.compare(0, 4, "VHd2") != 0) problems.push_back("VOLUME.FID header tag");
  // The first master record starts at 32 and has its reference id 8 bytes in, hence 40. The size
  // is tested again because a bad MASTER.FID size is only noted above, and a shorter file would be
  // read past its end.
  if (m.size() >= 48 && Le(m, 40, 4) != Le(v, 16, 4)) problems.push_back("reference ids differ");
  std::set<uint32_t> live;
  std::vector<std::pair<uint32_t, uint32_t>> links;
  bool postOffice = false;
  uint32_t highest = 0;
  for (size_t at = 32; at < v.size(); at += 64) {
    if (v.compare(at, 4, "VDir") != 0) {
      problems.push_back("record tag at " + std::to_string(at));
      continue;
    }
    const uint32_t flags = Le(v, at + 48, 4);
    // A record with flag 0x01 is dead: it stays out of the live set, so it is not counted and a
    // live record that names it as parent is an orphan.
    if (flags & 0x01) continue;
    const uint32_t fid = Le(v, at + 4, 4);
    live.insert(fid);
    links.emplace_back(fid, Le(v, at + 8, 4));
    highest = std::max(highest, fid);
    if (flags & 0x20) postOffice = true;
  }
  // The set holds a FID once, so two live records with the same FID also show up here as a count
  // that is one too high.
  if (Le(v, 28, 4) != live.size()) problems.push_back("header count differs from the live records");
  if (Le(v, 20, 4) < highest) problems.push_back("last FID below a record's");
  if (!postOffice) problems.push_back("no post-office record");
  // Parents are looked up only after all records are read, because an unsorted file may hold a
  // child before its parent. 0xD000 is the root, which has no record of its own.
  for (const auto& [fid, parent] : links) {
    if (parent != 0 && parent != 0xD000 && !live.count(parent)) problems.push_back("orphan " + std::to_string(fid));
  }
  return problems;
}

// Leaves the FID system unloaded, as a new process finds it.
void Restart() { FIDShutdown(); }

// Each n cuts the first opening off one write later; the second opening then runs on the plain
// memory files and has to finish or redo the work. With keepUnsynced false, Crash comes in
// between, so a rename or write that was relied on before its sync shows up as a failure.
TEST(Durability, APostOfficeCreationStoppedAfterAnyWriteOpensWhole) {
  FidEnv env;
  for (bool keepUnsynced : {false, true}) {
    for (uint32_t n = 1;; ++n) {
      SCOPED_TRACE("stopped after write " + std::to_string(n) + (keepUnsynced ? ", process killed" : ", machine"));
      MemFiles mem;
      FaultFiles fault(mem);
      UseFiles use(&fault);
      fault.StopAfterWrites(n);
      (void)OpenPostOffice(true, nullptr);
      const bool stopped = fault.Stopped();
      Restart();
      if (!keepUnsynced) mem.Crash();
      vell::platform::UseFileSystem(&mem);
      // Not compared afterwards, because both values are right: it stays false when FinishCreation
      // completed the temporaries and becomes true when the creation started over.
      bool created = false;
      ASSERT_THAT(OpenPostOffice(true, &created), IsOk());
      EXPECT_THAT(CheckFidFiles(mem), testing::IsEmpty());
      EXPECT_TRUE(FIDPostOfficeFolder(vell::testing::Primary()) != nullptr);
      Restart();
      if (!stopped) break;  // the creation ran through: every point was tried
    }
  }
}

// A post office whose VOLUME.FID is due for optimisation (not sorted, dead records).
void PutUnsortedPostOffice(MemFiles& mem, std::string* shapeOut) {
  {
    UseFiles use(&mem);
    ASSERT_THAT(OpenPostOffice(true, nullptr), IsOk());
    Restart();
  }
  const std::string volume = mem.Contents(PoFile("VOLUME.FID"));
  // The handmade volume file takes over the reference id of the created one, so that it still
  // agrees with the MASTER.FID beside it.
  const uint32_t ref = Le(volume, 16, 4);
  // Users (0xD003) stands before its parent 0xD001, and 0xD002 and 0xD005 are dead. That leaves
  // three live records, the count passed below, while the last FID stays 0xD005 although its
  // record is dead.
  std::vector<vell::testing::DirSpec> records = {{0xD003, 0xD001, "Users"},
                                                 {0xD001, 0xD000, "PostOffice", 0x20},
                                                 {0xD002, 0xD001, "Gone", 0x01},
                                                 {0xD004, 0xD003, "Alice"},
                                                 {0xD005, 0xD003, "Bob", 0x01}};
  mem.PutDurable(PoFile("VOLUME.FID"), vell::testing::VolumeFileBytes(ref, 0xD005, 3, records, false));
  UseFiles use(&mem);
  ASSERT_THAT(LoadMasterFID(0), IsOk());
  *shapeOut = testing::PrintToString(vell::testing::TreeShape(vell::testing::Primary()));
  Restart();
  // The load that supplied the expected shape may already have optimised the file, so the unsorted
  // bytes are put back and VOLUME.OLD is removed; the caller's own opening then has the work still
  // to do.
  mem.PutDurable(PoFile("VOLUME.FID"), vell::testing::VolumeFileBytes(ref, 0xD005, 3, records, false));
  mem.Delete(PoFile("VOLUME.OLD"));
}

TEST(Durability, AnOptimisationStoppedAfterAnyWriteLeavesAWholeVolumeFile) {
  FidEnv env;
  for (bool keepUnsynced : {false, true}) {
    for (uint32_t n = 1;; ++n) {
      SCOPED_TRACE("stopped after write " + std::to_string(n) + (keepUnsynced ? ", process killed" : ", machine"));
      MemFiles mem;
      std::string shape;
      // Prepared before the fault layer exists, so n counts none of these writes.
      PutUnsortedPostOffice(mem, &shape);
      FaultFiles fault(mem);
      UseFiles use(&fault);
      fault.StopAfterWrites(n);
      (void)OpenPostOffice(false, nullptr);
      const bool stopped = fault.Stopped();
      Restart();
      if (!keepUnsynced) mem.Crash();
      vell::platform::UseFileSystem(&mem);
      // With false, an emptied folder is not filled with a new post office, which would hide the
      // loss of the old one.
      ASSERT_THAT(OpenPostOffice(false, nullptr), IsOk());
      EXPECT_EQ(testing::PrintToString(vell::testing::TreeShape(vell::testing::Primary())), shape);
      EXPECT_THAT(CheckFidFiles(mem), testing::IsEmpty());
      Restart();
      if (!stopped) break;
    }
  }
}

TEST(Durability, AVolumeFileLeftWithoutItsNameIsRecovered) {
  FidEnv env;
  // A run of an older optimisation stopped between its two renames: only ".OLD" and ".NEW".
  for (const char* kept : {"VOLUME.NEW", "VOLUME.OLD"}) {
    SCOPED_TRACE(kept);
    MemFiles mem;
    std::string shape;
    PutUnsortedPostOffice(mem, &shape);
    UseFiles use(&mem);
    ASSERT_THAT(OpenPostOffice(false, nullptr), IsOk());  // optimises: VOLUME.OLD is kept
    Restart();
    ASSERT_TRUE(mem.FileExists(PoFile("VOLUME.OLD")));
    // The first case moves the optimised file to VOLUME.NEW and leaves VOLUME.OLD beside it; the
    // second deletes it, so that only the unsorted VOLUME.OLD is left to recover from.
    if (std::string(kept) == "VOLUME.NEW") {
      ASSERT_EQ(mem.Move(PoFile("VOLUME.FID"), PoFile("VOLUME.NEW"), false), 0u);
    } else {
      ASSERT_EQ(mem.Delete(PoFile("VOLUME.FID")), 0u);
    }
    // MASTER.FID is still there, so OpenPostOffice calls FIDRecoverVolumeFile before it probes the
    // folder. Without a recovered VOLUME.FID the probe would give kIncomplete and the opening
    // would fail.
    ASSERT_THAT(OpenPostOffice(false, nullptr), IsOk());
    EXPECT_EQ(testing::PrintToString(vell::testing::TreeShape(vell::testing::Primary())), shape);
    EXPECT_THAT(CheckFidFiles(mem), testing::IsEmpty());
    Restart();
  }
}

// Every call of `op` on the post office's files fails in turn while `step` runs: its error
// reaches the caller, and afterwards (the disk mended) the post office opens whole and the
// work can be done again.
struct FaultCase {
  FileOp op;
  const char* name;
};
constexpr FaultCase kFaultCases[] = {
    {FileOp::kWrite, "write"}, {FileOp::kSync, "sync"},          {FileOp::kClose, "close"},
    {FileOp::kMove, "rename"}, {FileOp::kFolderSync, "folder sync"}, {FileOp::kOpen, "open"},
};

TEST(Durability, EveryFailingCallOfACreationReachesTheCaller) {
  FidEnv env;
  for (const FaultCase& c : kFaultCases) {
    for (uint32_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(n));
      MemFiles mem;
      FaultFiles fault(mem);
      UseFiles use(&fault);
      fault.OnlyPaths("\\POSTOFFICE\\");
      fault.FailNth(c.op, n, ERROR_GEN_FAILURE);
      const KLErr e = CreatePostOffice();
      // False once n is larger than the number of such calls. For an operation that happens twice,
      // n = 1 and n = 2 must fail, and n = 3 runs without a fault and ends the loop.
      const bool hit = fault.Count(c.op) >= n;
      if (hit) {
        EXPECT_FALSE(e.ok());
      }
      fault.Reset();
      // A failed CreatePostOffice removes both its named files and its temporaries, even when only
      // the last folder sync failed, so this opening can create the post office again instead of
      // stopping at a half-made one.
      ASSERT_THAT(OpenPostOffice(true, nullptr), IsOk());
      EXPECT_THAT(CheckFidFiles(mem), testing::IsEmpty());
      Restart();
      if (!hit) break;
    }
  }
}

TEST(Durability, EveryFailingCallOfASaveReachesTheCallerAndTheSaveIsRetried) {
  FidEnv env;
  for (const FaultCase& c : kFaultCases) {
    for (uint32_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(n));
      MemFiles mem;
      FaultFiles fault(mem);
      UseFiles use(&fault);
      ASSERT_THAT(OpenPostOffice(true, nullptr), IsOk());
      FIDRecord* added = nullptr;
      ASSERT_THAT(FIDCreateChild("Added", vell::testing::PoRecord(), &added), IsOk());
      FIDMarkMaster();
      // The fault is set up only after the opening and the new child, so it strikes the save and
      // not the preparation.
      fault.Reset();
      fault.OnlyPaths("\\POSTOFFICE\\");
      fault.FailNth(c.op, n, ERROR_GEN_FAILURE);
      const KLErr e = FIDSaveAll();
      const bool hit = fault.Count(c.op) >= n;
      if (hit) {
        EXPECT_FALSE(e.ok());
      }
      fault.Reset();
      // Nothing is changed between the two saves, so this one passes the checks below only if the
      // failed save did not drop "Added" from what is still to be written.
      EXPECT_THAT(FIDSaveAll(), IsOk());
      // Reload discards the records in memory, so "Added" can only be found if it reached the
      // files.
      ASSERT_THAT(env.Reload(), IsOk());
      FIDRecord* found = nullptr;
      EXPECT_THAT(FIDChild(&found, vell::testing::PoRecord(), "Added"), IsOk());
      EXPECT_THAT(CheckFidFiles(mem), testing::IsEmpty());
      Restart();
      if (!hit) break;
    }
  }
}

TEST(Durability, ASaveIsSyncedBeforeItCounts) {
  FidEnv env;
  MemFiles mem;
  UseFiles use(&mem);
  ASSERT_THAT(OpenPostOffice(true, nullptr), IsOk());
  FIDRecord* added = nullptr;
  ASSERT_THAT(FIDCreateChild("Added", vell::testing::PoRecord(), &added), IsOk());
  ASSERT_THAT(FIDSaveAll(), IsOk());
  Restart();
  // Drops whatever was not synced: "Added" is found below only if FIDSaveAll had synced it before
  // it returned success.
  mem.Crash();
  ASSERT_THAT(OpenPostOffice(false, nullptr), IsOk());
  FIDRecord* found = nullptr;
  EXPECT_THAT(FIDChild(&found, vell::testing::PoRecord(), "Added"), IsOk());
}

}  // namespace
