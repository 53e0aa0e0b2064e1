// The system profile, the statistics file and what a new post office holds of the store:
// made, reopened, damaged on disk, and written while the disk fails.
#include "server/store/profiles/sysprofile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "platform/filesystem.h"
#include "platform/win32/errors.h"
#include "runtime/klfile/klfile.h"
#include "server/fid/fid.h"
#include "server/fid/postoffice.h"
#include "server/store/items/itemrec.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/tests/sysfiles_fixture.h"
#include "server/store/volumes/voltable.h"
#include "testing/faultfs.h"
#include "testing/manual_clock.h"
#include "testing/memfs.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::FaultFiles;
using vell::testing::FidEnv;
using vell::testing::FileOp;
using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::LeAt;
using vell::testing::MemFiles;
using vell::testing::PoRootId;
using vell::testing::StoreFilesTest;
using vell::testing::UseFiles;

const int16_t kRef = static_cast<int16_t>(kFIDPrimaryVolume);

TEST(SysProfileRecord, ValidityNeedsChecksumWordAndVersion) {
  SysProfile zero;
  EXPECT_EQ(SysProfileChecksum(zero), 0);  // the CRC of zeros from 0
  EXPECT_FALSE(SysProfileValid(zero));     // version 0.0

  SysProfile fresh;
  NewSysProfile(&fresh);
  EXPECT_NEAR(fresh.version(), 5.802f, 0.001f);
  ASSERT_TRUE(SysProfileValid(fresh));

  struct Case {
    const char* what;
    void (*change)(SysProfile*);
    bool valid;
  };
  const Case cases[] = {
      {"version 1.0", [](SysProfile* p) { p->SetVersion(1.0f); }, true},
      {"version 99.9", [](SysProfile* p) { p->SetVersion(99.9f); }, true},
      {"version 100.0", [](SysProfile* p) { p->SetVersion(100.0f); }, false},
      {"version 0.99", [](SysProfile* p) { p->SetVersion(0.99f); }, false},
      {"version NaN", [](SysProfile* p) { p->SetVersion(std::numeric_limits<float>::quiet_NaN()); }, false},
      {"word 1068", [](SysProfile* p) { p->SetU32(SysProfile::kMustBeZero, 1); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SysProfile p = fresh;
    c.change(&p);
    p.SetU16(SysProfile::kChecksum, SysProfileChecksum(p));
    EXPECT_EQ(SysProfileValid(p), c.valid);
  }
  SysProfile damaged = fresh;
  damaged.SetU8(500, 1);  // a byte changed after the checksum was made
  EXPECT_FALSE(SysProfileValid(damaged));
}

TEST(SysProfileRecord, ChecksumIsTheExchangedXmodemCrcStoredHighByteFirst) {
  SysProfile p;
  p.SetU8(0, '1');  // one byte: the CRC-16/XMODEM of "1" and 1193 zeros
  const uint16_t stored = SysProfileChecksum(p);
  p.SetU16(SysProfile::kChecksum, stored);
  // The register's high byte lies at 1072.
  uint16_t reg = 0;
  for (size_t i = 0; i < SysProfile::kSize; ++i) {
    reg ^= static_cast<uint16_t>((i == 1072 || i == 1073 ? 0 : p.U8(i)) << 8);
    for (int b = 0; b < 8; ++b) reg = static_cast<uint16_t>(reg & 0x8000 ? (reg << 1) ^ 0x1021 : reg << 1);
  }
  EXPECT_EQ(p.U8(1072), reg >> 8);
  EXPECT_EQ(p.U8(1073), reg & 0xFF);
}

TEST(SysProfileRecord, TheSiteIdIsTheOperatorsElseTheServerId) {
  FidEnv env;
  SysProfile p;
  NewSysProfile(&p);
  // A post office made before the site id existed holds zeros there: its items keep the server id.
  EXPECT_EQ(p.U32(SysProfile::kSiteId), 0u);
  EXPECT_EQ(PostOfficeSiteId(p), kServerIdThis);
  p.SetU32(SysProfile::kSiteId, 42);
  EXPECT_EQ(PostOfficeSiteId(p), 42u);
  // It lies in bytes the record keeps as read: the defaults and the checksum leave it alone.
  ASSERT_TRUE(ApplyProfileDefaults(&p));
  p.SetU16(SysProfile::kChecksum, SysProfileChecksum(p));
  EXPECT_TRUE(SysProfileValid(p));
  EXPECT_EQ(PostOfficeSiteId(p), 42u);
}

TEST(SysProfileRecord, ApplyingTheStartDefaultsRepairsAndRefuses) {
  FidEnv env;  // the program's strings
  SysProfile p;
  NewSysProfile(&p);
  p.SetU32(SysProfile::kServerId, 1);
  p.SetI16(SysProfile::kTimeLimitSlack, 270);
  p.SetI16(SysProfile::kNoResponseTimeout, 14);
  ASSERT_TRUE(ApplyProfileDefaults(&p));
  EXPECT_TRUE(env.console().Contains("Server: No response timeout set to 45 seconds")) << env.console().Text();
  EXPECT_TRUE(env.console().Contains("Server: Network notification for 50 users")) << env.console().Text();
  EXPECT_EQ(p.U32(SysProfile::kServerId), 3u);
  EXPECT_EQ(p.I16(SysProfile::kTimeLimitSlack), 30);
  EXPECT_EQ(p.I16(SysProfile::kNoResponseTimeout), 45);
  EXPECT_EQ(p.I16(SysProfile::kNotifyUsers), 50);
  EXPECT_EQ(p.U32(SysProfile::kConfExpiry), 14u * 86400);
  EXPECT_EQ(p.U16(SysProfile::kItemCodePage), 10000);
  EXPECT_NE(p.U16(SysProfile::kDebugWord) & 0x8000, 0);
  EXPECT_NE(p.U16(SysProfile::kOptions) & kSysOptNoDirectoryEntry, 0);
  unsigned char admin[16];
  p.GetPStr(SysProfile::kAdminName, SysProfile::kAdminNameField, admin);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(admin + 1), admin[0]), "_QV_PersAdmin");
  // A profile that has its own values keeps them, and nothing is said.
  const size_t said = env.console().Text().size();
  p.SetI16(SysProfile::kNoResponseTimeout, 15);
  p.SetI16(SysProfile::kNotifyUsers, 7);
  ASSERT_TRUE(ApplyProfileDefaults(&p));
  EXPECT_EQ(p.I16(SysProfile::kNoResponseTimeout), 15);
  EXPECT_EQ(p.I16(SysProfile::kNotifyUsers), 7);
  EXPECT_EQ(env.console().Text().find("Server: ", said), std::string::npos) << env.console().Text();
  p.SetU32(SysProfile::kServerId, 2);
  EXPECT_FALSE(ApplyProfileDefaults(&p));
}

TEST_F(StoreFilesTest, ANewPostOfficeHoldsTheStoreFilesAndReopensCleanly) {
  const std::string profile = env_.Read("ConfMap");
  ASSERT_EQ(profile.size(), SysProfile::kSize);
  EXPECT_EQ(env_.Read("Stats").size(), StatsRecord::kSize);
  const std::string vt = env_.Read("VTMap");
  ASSERT_EQ(vt.size(), VolTableFileSize(1));
  EXPECT_EQ(LeAt(vt, 0, 2), 1u);
  EXPECT_EQ(LeAt(vt, 2 + VolEntry::kVolRef, 2), kFIDPrimaryVolume);
  for (const char* folder : {"Server", "U", "LogFiles", "OrgDir", "Stats.Dir", "C"}) {
    EXPECT_TRUE(env_.folder().Exists(FidEnv::Po(folder))) << folder;
  }
  const std::string conf = env_.Read("C/ENInfo");
  ASSERT_EQ(conf.size(), DirHeader::kSize);
  EXPECT_EQ(LeAt(conf, DirHeader::kMagic, 4), kObjMagic);
  EXPECT_EQ(env_.Read("U/DUL.Dir/ENInfo").size(), DirHeader::kSize);

  // Running: the profile is marked, the home volume is mounted.
  EXPECT_EQ(ServerSysProfile().U16(SysProfile::kRunning), 1);
  EXPECT_EQ(HomeVolume(), 1);
  EXPECT_EQ(GetVolRef(1), kRef);
  EXPECT_TRUE(SysProfileValid(ServerSysProfile()));

  ASSERT_EQ(SaveStoreFiles(0), 0);
  ASSERT_THAT(env_.Reload(), IsOk());
  env_.console().Clear();
  ASSERT_EQ(OpenStoreFiles(), 0);
  EXPECT_FALSE(env_.console().Contains("Server Recovered"));
  EXPECT_EQ(GetVolRef(1), kRef);
  EXPECT_EQ(ServerStats().U16(StatsRecord::kRecoveredStarts), 0);

  // A run that ended without saving is counted as recovered at the next start.
  ResetStoreFiles();
  ASSERT_THAT(env_.Reload(), IsOk());
  ASSERT_EQ(OpenStoreFiles(), 0);
  EXPECT_TRUE(env_.console().Contains("Server Recovered"));
  EXPECT_EQ(ServerStats().U16(StatsRecord::kRecoveredStarts), 1);
}

// Older post offices are brought up to this server's format and newer or foreign ones are
// refused with the alert that tells the operator why; a refused profile is left on disk as it
// was, an upgraded one is written back.
TEST_F(StoreFilesTest, PostOfficeKindsAndFormatsAreUpgradedOrRefusedWithTheirAlert) {
  ASSERT_EQ(SaveStoreFiles(0), 0);
  // A kind-1 post office draws its id base from the tick count: (7 x 1024 + 5) gives 50000.
  vell::testing::ScopedManualClock clock;
  clock->SetMillis(7 * 1024 + 5);
  const std::string good = env_.Read("ConfMap");
  struct Case {
    uint32_t kind;
    int16_t format;
    int32_t alert;     // 0: opens
    const char* line;  // in the log
  };
  const Case cases[] = {
      {3, 8, 0, nullptr},
      {1, 8, 0, nullptr},  // taken as this server's kind
      {3, 7, 0, "Post office of format 7 brought to format 8"},
      {3, 4, 0, "Post office of format 4 brought to format 8"},
      {3, 3, kStartupAlertBadFormat, "Incompatible Post Office format"},
      {3, 9, kStartupAlertTooNew, "Server not compatible with"},
      {4, 8, kStartupAlertTooNew, "Server not compatible with"},
      {5, 6, kStartupAlertTooNew, "Server not compatible with"},
      {2, 8, kStartupAlertNotInstalled, "Not a valid Vedivera Post Office"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.format));
    SysProfile p;
    std::memcpy(p.bytes(), good.data(), SysProfile::kSize);
    p.SetU32(SysProfile::kServerId, c.kind);
    p.SetI16(SysProfile::kFormat, c.format);
    p.SetU8(20, 0x5A);  // a reserved byte an older format used
    p.SetU16(SysProfile::kChecksum, SysProfileChecksum(p));
    const std::string bytes(reinterpret_cast<const char*>(p.bytes()), SysProfile::kSize);
    ASSERT_TRUE(env_.Write("ConfMap", bytes));
    ResetStoreFiles();
    ASSERT_THAT(env_.Reload(), IsOk());
    env_.console().Clear();
    EXPECT_EQ(OpenStoreFiles(), c.alert == 0 ? 0 : kSrvErrObjectDamaged);
    EXPECT_EQ(PostOfficeRefused().alert, c.alert);
    if (c.line != nullptr) {
      EXPECT_TRUE(env_.console().Contains(c.line)) << env_.console().Text();
    }
    const std::string stored = env_.Read("ConfMap");
    if (c.alert != 0) {
      EXPECT_EQ(stored, bytes) << "a refused profile is left as it was";
      continue;
    }
    EXPECT_EQ(LeAt(stored, SysProfile::kServerId, 4), 3u);
    EXPECT_EQ(LeAt(stored, SysProfile::kFormat, 2), 8u);
    EXPECT_EQ(LeAt(stored, 20, 1), c.format == 8 ? 0x5Au : 0u);
    EXPECT_EQ(LeAt(stored, SysProfile::kConverted, 2), c.format == 8 ? 0u : 1u);
    if (c.kind == 1) {
      EXPECT_GE(LeAt(stored, SysProfile::kUidReserve, 4), 50000u) << "a fresh id base";
    } else {
      EXPECT_LT(LeAt(stored, SysProfile::kUidReserve, 4), 50000u);
    }
  }
}

// The id base never moves the reserve mark back: ids already handed out stay unique.
TEST(SysProfileRecord, AFreshIdBaseIsDrawnFromTheTickCountAndNeverLowersTheMark) {
  struct Case {
    uint32_t mark, ticks, expected;
  };
  const Case cases[] = {{1, 0, 1}, {1, 1023, 10230000}, {1, 1024 + 3, 30000}, {40000, 3, 40000}, {40000, 5, 50000}};
  for (const Case& c : cases) {
    SysProfile p;
    p.SetU32(SysProfile::kUidReserve, c.mark);
    DrawFreshIdBase(&p, c.ticks);
    EXPECT_EQ(p.U32(SysProfile::kUidReserve), c.expected) << c.mark << " " << c.ticks;
  }
}

// An upgrade that cannot be written is not served: the operator hears that the post office
// needs its upgrade, and the old profile stays as it was.
TEST(StoreFilesDurability, AnUpgradeThatCannotBeWrittenRefusesThePostOffice) {
  FidEnv env;
  MemFiles mem;
  FaultFiles fault(mem);
  UseFiles use(&fault);
  ASSERT_THAT(OpenPostOffice(true, nullptr), IsOk());
  ASSERT_EQ(OpenStoreFiles(), 0);
  ASSERT_EQ(SaveStoreFiles(0), 0);
  ResetStoreFiles();
  FIDShutdown();
  const std::string path = "C:\\PostOffice\\CONFMAP";
  SysProfile p;
  const std::string good = mem.Contents(path);
  ASSERT_EQ(good.size(), SysProfile::kSize);
  std::memcpy(p.bytes(), good.data(), SysProfile::kSize);
  p.SetI16(SysProfile::kFormat, 6);
  p.SetU16(SysProfile::kChecksum, SysProfileChecksum(p));
  const std::string old(reinterpret_cast<const char*>(p.bytes()), SysProfile::kSize);
  mem.PutDurable(path, old);
  ASSERT_THAT(OpenPostOffice(false, nullptr), IsOk());
  fault.OnlyPaths("CONFMAP");
  fault.FailNth(FileOp::kWrite, 1, ERROR_GEN_FAILURE);
  env.console().Clear();
  EXPECT_NE(OpenStoreFiles(), 0);
  fault.Reset();
  EXPECT_EQ(PostOfficeRefused().alert, kStartupAlertNeedsUpgrade);
  EXPECT_TRUE(env.console().Contains("Post Office needs to be upgraded.")) << env.console().Text();
  EXPECT_EQ(mem.Contents(path), old);
  ResetStoreFiles();
  FIDShutdown();
  // Once the disk takes the write, the same post office is upgraded and served.
  ASSERT_THAT(OpenPostOffice(false, nullptr), IsOk());
  EXPECT_EQ(OpenStoreFiles(), 0);
  EXPECT_EQ(LeAt(mem.Contents(path), SysProfile::kFormat, 2), 8u);
  ResetStoreFiles();
  FIDShutdown();
}

TEST_F(StoreFilesTest, EachStoredFileDamagedAtAKnownOffsetReopensOrIsRefused) {
  ASSERT_EQ(SaveStoreFiles(0), 0);
  const char* files[] = {"ConfMap", "Stats", "VTMap"};
  std::string good[3];
  for (int i = 0; i < 3; ++i) good[i] = env_.Read(files[i]);

  struct Case {
    int file;
    size_t offset;
    int32_t code;  // of OpenStoreFiles
    bool mounted;  // volume 1 reachable afterwards
  };
  const Case cases[] = {
      {0, 600, kSrvErrObjectDamaged, false},   // the checksum no longer matches
      {0, 1068, kSrvErrObjectDamaged, false},  // the word that must be 0
      {1, 100, 0, true},                       // counters only: opens
      {2, 0, 0, true},                         // count 0x00FE: cut to the one entry the file holds
      {2, 1, 0, true},                         // a negative count: logged, the mounted volumes served
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(files[c.file]) + " at " + std::to_string(c.offset));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(env_.Write(files[i], good[i]));
    std::string bytes = good[c.file];
    bytes.at(c.offset) = static_cast<char>(bytes.at(c.offset) ^ 0xFF);
    ASSERT_TRUE(env_.Write(files[c.file], bytes));
    ResetStoreFiles();
    ASSERT_THAT(env_.Reload(), IsOk());
    env_.console().Clear();
    EXPECT_EQ(OpenStoreFiles(), c.code);
    EXPECT_EQ(GetVolRef(1) == kRef, c.mounted);
    if (c.code != 0) {
      EXPECT_TRUE(env_.console().Contains("System profile is damaged."));
      EXPECT_EQ(env_.Read(files[c.file]), bytes) << "a refused profile is left as it was";
    }
    if (c.file == 2 && c.offset == 1) {
      EXPECT_TRUE(env_.console().Contains("Bad volume table"));
      EXPECT_EQ(env_.Read("VTMap"), bytes) << "a table that is not read is not overwritten";
    }
  }
}

TEST_F(StoreFilesTest, UniqueIdsGoOnAfterARestartAndNeverRepeatAfterACrash) {
  uint32_t first = 0;
  ASSERT_THAT(GetNextUID(&first), IsOk());
  EXPECT_EQ(first, 1u);
  // The raised mark is in the file before the id is used.
  EXPECT_EQ(LeAt(env_.Read("ConfMap"), SysProfile::kUidReserve, 4), 101u);
  uint32_t second = 0;
  ASSERT_THAT(GetNextUID(&second), IsOk());
  ASSERT_EQ(SaveStoreFiles(0), 0);
  EXPECT_EQ(LeAt(env_.Read("ConfMap"), SysProfile::kUidReserve, 4), 3u) << "the next id after a clean stop";

  ResetStoreFiles();
  ASSERT_THAT(env_.Reload(), IsOk());
  ASSERT_EQ(OpenStoreFiles(), 0);
  uint32_t next = 0;
  ASSERT_THAT(GetNextUID(&next), IsOk());
  EXPECT_EQ(next, 3u);
  // A run that stops without saving: the next start begins above every id it gave out.
  ResetStoreFiles();
  ASSERT_THAT(env_.Reload(), IsOk());
  ASSERT_EQ(OpenStoreFiles(), 0);
  ASSERT_THAT(GetNextUID(&next), IsOk());
  EXPECT_EQ(next, 103u);
}

TEST_F(StoreFilesTest, StatisticsStartFreshWhenMissingAndReadBack) {
  const int32_t root = PoRootId();
  StatsRecord s;
  ASSERT_EQ(StatsFileIO(kRef, root, &s, true), 0);
  s.SetU32(StatsRecord::kEntriesAdded, 77);
  ASSERT_EQ(StatsFileIO(kRef, root, &s, false), 0);
  StatsRecord back;
  ASSERT_EQ(StatsFileIO(kRef, root, &back, true), 0);
  EXPECT_EQ(std::memcmp(back.bytes(), s.bytes(), StatsRecord::kSize), 0);

  ASSERT_EQ(std::remove(env_.folder().Host(FidEnv::Po("Stats")).c_str()), 0);
  StatsRecord fresh;
  fresh.SetU32(StatsRecord::kEntriesAdded, 5);
  EXPECT_EQ(StatsFileIO(kRef, root, &fresh, true), kKLErrFileNotFound);
  EXPECT_EQ(fresh.U16(StatsRecord::kVersion), 1);
  EXPECT_EQ(fresh.U32(StatsRecord::kEntriesAdded), 0u);
  EXPECT_NE(fresh.U32(StatsRecord::kStarted), 0u);
}

TEST_F(StoreFilesTest, AProfileIsWrittenWholeAndNeverCreatedByAWrite) {
  const int32_t root = PoRootId();
  SysProfile p = ServerSysProfile();
  p.SetPStr(SysProfile::kPostOfficeName, SysProfile::kPostOfficeNameField,
            reinterpret_cast<const unsigned char*>("\x04" "Main"));
  ASSERT_EQ(SysProfileIO(kRef, root, &p, false), 0);
  const std::string bytes = env_.Read("ConfMap");
  ASSERT_EQ(bytes.size(), SysProfile::kSize);
  EXPECT_EQ(std::memcmp(bytes.data(), p.bytes(), SysProfile::kSize), 0);
  SysProfile back;
  ASSERT_EQ(SysProfileIO(kRef, root, &back, true), 0);
  EXPECT_TRUE(SysProfileValid(back));

  ASSERT_EQ(std::remove(env_.folder().Host(FidEnv::Po("ConfMap")).c_str()), 0);
  EXPECT_EQ(SysProfileIO(kRef, root, &p, false), kKLErrFileNotFound);
  EXPECT_EQ(SysProfileIO(kRef, root, &back, true), kKLErrFileNotFound);
  EXPECT_TRUE(env_.Read("ConfMap").empty());
}

// Every write, sync, close and rename of a whole-file rewrite fails in turn: the error
// reaches the caller and the old file still reads as before.
TEST(StoreFilesDurability, EveryFailingCallOfARewriteReachesTheCallerAndKeepsTheOldFile) {
  FidEnv env;
  struct Op {
    FileOp op;
    const char* name;
  };
  const Op ops[] = {{FileOp::kWrite, "write"}, {FileOp::kSync, "sync"}, {FileOp::kClose, "close"},
                    {FileOp::kMove, "rename"}, {FileOp::kFolderSync, "folder sync"}};
  struct Target {
    const char* file;
    KLErr (*rewrite)(int32_t root);
  };
  const Target targets[] = {
      {"CONFMAP", [](int32_t root) {
         SysProfile p = ServerSysProfile();
         p.SetU16(SysProfile::kMaintenanceHour, 5);
         return SysProfileIO(kRef, root, &p, false);
       }},
      {"STATS", [](int32_t root) {
         StatsRecord s = ServerStats();
         s.SetU32(StatsRecord::kEntriesDeleted, 9);
         return StatsFileIO(kRef, root, &s, false);
       }},
      {"VTMAP", [](int32_t root) {
         Voltab t;
         (void)ParseVolTable(nullptr, 0, &t.entries);
         t.entries[3].SetPStr(VolEntry::kName, VolEntry::kNameField, reinterpret_cast<const unsigned char*>("\x01" "X"));
         t.entries[3].SetKeep(kVolListed);
         return VolTableIO(kRef, root, false, &t, false);
       }},
  };
  for (const Target& t : targets) {
    for (const Op& o : ops) {
      for (uint32_t n = 1;; ++n) {
        SCOPED_TRACE(std::string(t.file) + " " + o.name + " " + std::to_string(n));
        MemFiles mem;
        FaultFiles fault(mem);
        UseFiles use(&fault);
        ASSERT_THAT(OpenPostOffice(true, nullptr), IsOk());
        ASSERT_EQ(OpenStoreFiles(), 0);
        const int32_t root = PoRootId();
        const std::string path = std::string("C:\\PostOffice\\") + t.file;
        const std::string before = mem.Contents(path);
        ASSERT_FALSE(before.empty());
        fault.Reset();
        fault.OnlyPaths(t.file);
        fault.FailNth(o.op, n, ERROR_GEN_FAILURE);
        const int32_t e = t.rewrite(root);
        const bool hit = fault.Count(o.op) >= n;
        fault.Reset();
        if (hit) {
          EXPECT_NE(e, 0);
          EXPECT_EQ(mem.Contents(path), before);
        } else {
          EXPECT_EQ(e, 0);
        }
        ResetStoreFiles();
        FIDShutdown();
        ASSERT_THAT(OpenPostOffice(false, nullptr), IsOk());
        EXPECT_EQ(OpenStoreFiles(), 0);
        ResetStoreFiles();
        FIDShutdown();
        if (!hit) break;
      }
    }
  }
}

}  // namespace
