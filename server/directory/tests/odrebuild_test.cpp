// Rebuilding the directory on an in-memory post office.
#include "server/directory/odrebuild.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/klfile/klfile.h"
#include "server/directory/odfind.h"
#include "server/directory/odindex.h"
#include "server/directory/odmaint.h"
#include "server/directory/tests/dirtest.h"
#include "server/log/tests/srvlog_fixture.h"
#include "server/store/format/srverrors.h"
#include "testing/faultfs.h"
#include "testing/memfs.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::FaultFiles;
using vell::testing::FileOp;
using vell::testing::MemFiles;

using dirtest::P;
using dirtest::Person;
using dirtest::Text;

// Zero-padded, so that no name is the start of another.
std::string Num(int i) {
    // Seven characters and the terminator fit, and snprintf cuts off anything longer. Num(3) gives
    // "003", so "Last003" cannot match as the start of a longer name such as "Last0031".
    char t[8];
    std::snprintf(t, sizeof t, "%03d", i);
    return t;
}

// The tests share one shape: fill OrgDir while it is open, close it, damage the files or set up
// faults, rebuild, then open again and look records up.
class RebuildTest : public dirtest::PostOfficeTest {
 protected:
    void TearDown() override {
        // The check is set through a free function, not on an object of the test, so one left
        // installed would go on deciding about records in later tests.
        ODSetHomeFolderCheck(nullptr);
        PostOfficeTest::TearDown();
    }
    // Leaves the new directory open. Person i gets client id 1000 + i, so MakeDirectory(5) enters
    // 1001 to 1005; 0 gives an empty directory. A failed ASSERT here returns from this helper
    // only, and the test body goes on.
    void MakeDirectory(int people) {
        ASSERT_EQ(ODCreateDirectory("C:\\PO", "OrgDir", 1252), 0);
        ASSERT_EQ(ODOpenDirectory("C:\\PO\\OrgDir"), 0);
        for (int i = 1; i <= people; ++i) {
            CR r = Person("First" + Num(i), "Last" + Num(i), "user" + std::to_string(i));
            ASSERT_EQ(ODIndexCR(&r, static_cast<uint32_t>(1000 + i)), 0);
        }
    }
    // Finding nothing is not an error: the call still returns 0 and the count is 0. Callers
    // therefore have to check the count before they trust the record.
    CR ByCid(uint32_t cid, int32_t* count) {
        CR out;
        EXPECT_EQ(ODFindByCID(cid, count, &out), 0);
        return out;
    }
    int32_t ByName(const std::string& name) {
        RetrievalState st;
        CR out;
        int32_t count = 0;
        EXPECT_EQ(ODFindByName(P(name).data(), &count, &out, &st, 0x40), 0);
        // EXPECT does not return on failure, so the retrieval is ended whether or not the lookup
        // succeeded.
        ODEndRetrieval(&st);
        return count;
    }

};

TEST(ODBalance, SizesFromTheOldIndex) {
    // In the last three rows s is total / (d * p), rounded down: 140000 / (3 * 3) gives 15555 and
    // 20000000 / (30 * 30) gives 22222. The row with 9999 expects 0 instead of a quotient. The
    // same total gives different sizes for names and user ids.
    struct { int32_t phys; uint64_t total; int32_t d, p; uint64_t s; } cases[] = {
        {kODNames, 9999, 1, 10, 0},
        {kODNames, 140000, 3, 3, 15555},
        {kODNames, 20000000, 30, 30, 22222},
        {kODUserIds, 140000, 4, 5, 7000},
    };
    for (const auto& c : cases) {
        int32_t d = 0, p = 0;
        uint64_t s = 0;
        ODBalanceSizes(c.phys, c.total, &d, &p, &s);
        EXPECT_EQ(d, c.d) << c.total;
        EXPECT_EQ(p, c.p) << c.total;
        EXPECT_EQ(s, c.s) << c.total;
    }
}

TEST_F(RebuildTest, DuplicateAndBadUserIdsGetGeneratedOnes) {
    MakeDirectory(0);
    for (uint32_t cid : {1234u, 1235u}) {
        CR r = Person("John", "Smith", "jsmith");
        ASSERT_EQ(ODIndexCR(&r, cid), 0);
    }
    // Takes the id that would be generated for client id 1235, so that a collision with a
    // generated id is covered as well.
    CR taken = Person("Ann", "Taken", "User_1235");
    ASSERT_EQ(ODIndexCR(&taken, 1), 0);
    // The literal is split because "\x01b" would be read as the single character 0x1B.
    CR control = Person("Bad", "Id", std::string("a\x01") + "b");
    ASSERT_EQ(ODIndexCR(&control, 77), 0);
    ODCloseDirectory();

    ASSERT_EQ(ODRebuildDirectory("C:\\PO", 1252), 0);
    EXPECT_TRUE(mem_.FolderExists("C:\\PO\\OldODir"));
    EXPECT_FALSE(mem_.FolderExists("C:\\PO\\TmpODir"));
    ASSERT_EQ(ODOpenDirectory("C:\\PO\\OrgDir"), 0);
    int32_t count = 0;
    // Records come in client-id page order: 1234 keeps its user id (or the other one does).
    const std::string a = Text(ByCid(1234, &count).userId());
    const std::string b = Text(ByCid(1235, &count).userId());
    // Whichever record is read second loses "jsmith" and gets "User_" plus its client id. For 1234
    // that is free; for 1235 it belongs to Ann, so a letter is appended.
    EXPECT_TRUE((a == "jsmith" && b == "User_1235A") || (b == "jsmith" && a == "User_1234")) << a << " " << b;
    EXPECT_EQ(Text(ByCid(77, &count).userId()), "User_77");
    EXPECT_NE(env_.console().Text().find("5518"), std::string::npos);
    EXPECT_NE(env_.console().Text().find("5517"), std::string::npos);
}

TEST_F(RebuildTest, ADamagedNamesIndexIsRebuiltFromTheClientIds) {
    MakeDirectory(5);
    ODCloseDirectory();
    // Written while the directory is closed, so the next open is what meets the damage.
    mem_.PutDurable("C:\\PO\\OrgDir\\NameIdx\\Index", "broken");
    env_.console().Clear();
    EXPECT_EQ(ODOpenDirectory("C:\\PO\\OrgDir"), kSrvErrDirectoryInconsistent);
    EXPECT_NE(env_.console().Text().find("QV: Directory rebuild needed."), std::string::npos);
    ODCloseDirectory();
    ASSERT_EQ(ODRebuildDirectory("C:\\PO", 1252), 0);
    ASSERT_EQ(ODOpenDirectory("C:\\PO\\OrgDir"), 0);
    EXPECT_EQ(ByName("Last003"), 1);
    EXPECT_EQ(ByName("First005"), 1);
}

TEST_F(RebuildTest, RecordsOfADamagedPageComeBackFromTheUserIds) {
    MakeDirectory(18);  // two records on each client-id page
    // 1003 % 9 is 4, and so is 1012 % 9, so these two records share the page that gets damaged.
    const std::string page = ODPagePath(kODCids, 1003 % 9);
    std::string bytes = mem_.Contents(page);
    ASSERT_FALSE(bytes.empty());
    bytes[0] = '\xFF';  // the first entry's length
    bytes[1] = '\x7F';
    mem_.PutDurable(page, bytes);
    CR out;
    int32_t count = 0;
    EXPECT_EQ(ODFindByCID(1003, &count, &out), kSrvErrDirectoryInconsistent);
    ODCloseDirectory();
    ASSERT_EQ(ODRebuildDirectory("C:\\PO", 1252), 0);
    EXPECT_NE(env_.console().Text().find("damaged entry"), std::string::npos);
    ASSERT_EQ(ODOpenDirectory("C:\\PO\\OrgDir"), 0);
    int found = 0;
    for (uint32_t cid = 1001; cid <= 1018; ++cid) {
        ASSERT_EQ(ODFindByCID(cid, &count, &out), 0);
        // A lost record would bring the sum below 18, and one entered from both indexes would push
        // it above.
        found += count;
    }
    EXPECT_EQ(found, 18);
    EXPECT_EQ(ByName("Last003"), 1);  // a record of the damaged page, entered once
    EXPECT_NE(env_.console().Text().find("taken from the user-id index"), std::string::npos);
}

TEST_F(RebuildTest, WithoutTheClientIdIndexTheUserIdsServe) {
    MakeDirectory(4);
    ODCloseDirectory();
    // An emptied client-id index can supply no records, so all four have to come from the user-id
    // index.
    mem_.PutDurable("C:\\PO\\OrgDir\\CIDIdx\\Index", "");
    ASSERT_EQ(ODRebuildDirectory("C:\\PO", 1252), 0);
    ASSERT_EQ(ODOpenDirectory("C:\\PO\\OrgDir"), 0);
    int32_t count = 0;
    for (uint32_t cid = 1001; cid <= 1004; ++cid) {
        ByCid(cid, &count);
        EXPECT_EQ(count, 1) << cid;
    }
}

TEST_F(RebuildTest, HomeFoldersThatAreGoneDropTheirRecords) {
    MakeDirectory(0);
    CR home = Person("Has", "Home", "hh");
    home.setVolume(1);
    home.setDirId(50);
    CR gone = Person("No", "Home", "nh");
    gone.setVolume(1);
    gone.setDirId(51);
    ASSERT_EQ(ODIndexCR(&home, 5), 0);
    ASSERT_EQ(ODIndexCR(&gone, 6), 0);
    ODCloseDirectory();
    // Answers by folder id alone: 50 exists, anything else is not found. It is installed after
    // both records are entered, so only the rebuild and later steps run with it.
    ODSetHomeFolderCheck([](int16_t, uint32_t dirId) -> KLErr { return dirId == 50 ? 0 : kSrvErrNotFound; });
    ASSERT_EQ(ODRebuildDirectory("C:\\PO", 1252), 0);
    ASSERT_EQ(ODOpenDirectory("C:\\PO\\OrgDir"), 0);
    int32_t count = 0;
    ByCid(5, &count);
    EXPECT_EQ(count, 1);
    ByCid(6, &count);
    EXPECT_EQ(count, 0);
    EXPECT_NE(env_.console().Text().find("5511"), std::string::npos);
}

TEST_F(RebuildTest, CreationReportsTheStepThatFailed) {
    FaultFiles faults(mem_);
    vell::platform::UseFileSystem(&faults);
    faults.FailNth(FileOp::kFolderCreate, 3, ERROR_DISK_FULL);  // root, index folder, first page folder
    EXPECT_NE(ODCreateDirectory("C:\\PO", "OrgDir", 1252), 0);
    // Clears the first fault before the second is armed. The second creation uses another folder
    // name, since the first failed partway through OrgDir.
    faults.Reset();
    faults.FailNth(FileOp::kFolderSync, 1, ERROR_GEN_FAILURE);
    EXPECT_NE(ODCreateDirectory("C:\\PO", "Other", 1252), 0);
    // Has to come before the test ends: faults is a local, and the installed pointer would outlive
    // it.
    vell::platform::UseFileSystem(&mem_);
    EXPECT_NE(env_.console().Text().find("OrgDir I/O Error"), std::string::npos);
    EXPECT_NE(env_.console().Text().find("Create PageDir"), std::string::npos);
    EXPECT_NE(env_.console().Text().find("Create PageFile"), std::string::npos);  // its folder sync failed
}

TEST_F(RebuildTest, WithoutOrgDirNothingIsCreated) {
    EXPECT_EQ(ODRebuildDirectory("C:\\PO", 1252), kKLErrFileNotFound);
    EXPECT_TRUE(mem_.List("C:\\PO").empty());
    EXPECT_NE(env_.console().Text().find("5508"), std::string::npos);
}

TEST_F(RebuildTest, BalancedRebuildKeepsEveryRecordFindable) {
    MakeDirectory(300);
    ODCloseDirectory();
    // Calls the balanced run directly, so its failure cannot be hidden by a standard run that
    // follows.
    ASSERT_EQ(ODRebuild("C:\\PO", true, 1252), 0);
    ASSERT_EQ(ODOpenDirectory("C:\\PO\\OrgDir"), 0);
    // The pages are keyed by the entries read from the old index, not by the seeds.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ODPages(kODNames)[1].key), 4), "FIRS");
    // Samples nine people, 1, 38, 75 and so on up to 297. The user ids are not padded, so a count
    // of 1 for "user1" also shows that "user10" does not match it.
    for (int i = 1; i <= 300; i += 37) {
        int32_t count = 0;
        CR out;
        ASSERT_EQ(ODFindByUserID(P("user" + std::to_string(i)).data(), &count, &out), 0);
        EXPECT_EQ(count, 1) << i;
        EXPECT_EQ(ByName("Last" + Num(i)), 1) << i;
    }
    CR r = Person("New", "Comer", "newc");
    ASSERT_EQ(ODIndexCR(&r, 5000), 0);
    EXPECT_EQ(ByName("Comer"), 1);
}

TEST_F(RebuildTest, AFailedBalancedRunLeavesOrgDirAndTheStandardRunFollows) {
    MakeDirectory(3);
    ODCloseDirectory();
    FaultFiles faults(mem_);
    vell::platform::UseFileSystem(&faults);
    // Faults hit only paths of the work folder, so reading OrgDir is not disturbed.
    faults.OnlyPaths("TmpODir");
    faults.FailNth(FileOp::kWrite, 5, ERROR_DISK_FULL);
    ASSERT_EQ(ODRebuildDirectory("C:\\PO", 1252), 0);
    vell::platform::UseFileSystem(&mem_);
    EXPECT_NE(env_.console().Text().find("5508"), std::string::npos);
    ASSERT_EQ(ODOpenDirectory("C:\\PO\\OrgDir"), 0);
    // Nine name pages show that the standard run built this directory.
    EXPECT_EQ(ODPages(kODNames).size(), 9u);
    EXPECT_EQ(ByName("Last002"), 1);
    // A balanced run that fails before the swap leaves OrgDir as it was.
    ODCloseDirectory();
    vell::platform::UseFileSystem(&faults);
    faults.Reset();
    // The path filter is set again after Reset, before the new fault is armed.
    faults.OnlyPaths("TmpODir");
    faults.DiskFullAfter(0);
    EXPECT_NE(ODRebuild("C:\\PO", true, 1252), 0);
    vell::platform::UseFileSystem(&mem_);
    EXPECT_FALSE(mem_.FolderExists("C:\\PO\\TmpODir"));
    ASSERT_EQ(ODOpenDirectory("C:\\PO\\OrgDir"), 0);
    EXPECT_EQ(ByName("Last002"), 1);
}

// A rebuild stopped after any of its changes to the disk, as a machine (only what was synced
// stays) and as a killed process (all it wrote stays): once the folders are put right, the
// old directory or the new one opens with every record, and a rebuild runs through again.
TEST_F(RebuildTest, ARebuildStoppedAnywhereLeavesTheOldOrTheNewDirectory) {
    MakeDirectory(12);
    ODCloseDirectory();
    // mem_ becomes the starting image that is copied for every stop point.
    mem_.Kill();
    for (const bool machine : {true, false}) {
        // The number of changes is not known beforehand, so n grows until a rebuild finishes
        // without being stopped. That last, complete run is checked too before the loop ends.
        for (uint32_t n = 1;; ++n) {
            SCOPED_TRACE("stopped after change " + std::to_string(n) + (machine ? ", machine" : ", process killed"));
            MemFiles mem;
            mem.CopyFrom(mem_);
            FaultFiles fault(mem);
            vell::platform::UseFileSystem(&fault);
            fault.StopAfterChanges(n);
            (void)ODRebuildDirectory("C:\\PO", 1252);
            // Closed before the file system is switched, so nothing held open from the stopped run
            // is carried over to the recovered disk.
            ODCloseDirectory();
            const bool stopped = fault.Stopped();
            if (machine) mem.Crash();
            else mem.Kill();
            vell::platform::UseFileSystem(&mem);
            EXPECT_EQ(ODRecoverFolders("C:\\PO"), 0);
            const bool opened = ODOpenDirectory("C:\\PO\\OrgDir") == 0;
            EXPECT_TRUE(opened) << "neither directory opens";
            // Skips the lookups when the open failed, while the checks below still run.
            for (uint32_t cid = 1001; opened && cid <= 1012; ++cid) {
                int32_t count = 0;
                ByCid(cid, &count);
                EXPECT_EQ(count, 1) << cid;
            }
            ODCloseDirectory();
            // Leftovers of the stopped run must not block a later rebuild.
            EXPECT_EQ(ODRebuildDirectory("C:\\PO", 1252), 0) << "the next rebuild fails";
            EXPECT_FALSE(mem.FolderExists("C:\\PO\\TmpODir"));
            ODCloseDirectory();
            // Put back before the break as well, because mem and fault go away at the end of each
            // pass.
            vell::platform::UseFileSystem(&mem_);
            if (!stopped) break;
        }
    }
}

}  // namespace
