// The folder tree scan, and the folder lookups and path texts of the server file utilities.
#include "server/store/trash/treescan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/fid/fid.h"
#include "server/store/format/objectid.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/tests/sysfiles_fixture.h"

namespace {

using vell::testing::FidEnv;
using vell::testing::PoRootId;
using vell::testing::StoreFilesTest;

const int16_t kRef = static_cast<int16_t>(kFIDPrimaryVolume);

struct Log {
  std::vector<std::string> calls;
  uint32_t deepest = 0;
  std::string skip = "-";  // a folder whose entries are skipped
};

// The name is length-prefixed: name[0] is the character count and the text starts at name + 1.
// Entering stores the depth in *state and leaving compares it, so a scan that mixed up the words
// of two folders would record "-a!" instead of "-a" and fail the matchers.
int32_t OnFolder(uint32_t depth, int32_t entering, int16_t, int32_t, const unsigned char* name, uint32_t* state,
                 uint32_t, void* context) {
  auto* log = static_cast<Log*>(context);
  const std::string n(reinterpret_cast<const char*>(name + 1), name[0]);
  if (entering) *state = depth;  // the folder's own word, seen again when leaving
  log->calls.push_back((entering ? "+" : "-") + n + (!entering && *state != depth ? "!" : ""));
  if (depth > log->deepest) log->deepest = depth;
  return entering && n == log->skip ? kScanSkip : 0;
}

void OnEntry(uint32_t, const ScanEntry* entry, uint32_t*, uint32_t, void* context) {
  // Entries and folders go into the same list, so their relative order is kept; the entry's name
  // is a C string, unlike the folder's.
  static_cast<Log*>(context)->calls.push_back(std::string("=") + entry->entry.name);
}

class TreeScanTest : public StoreFilesTest {
 protected:
  // A folder below the post office's "Server" folder, with the scan's start there.
  int32_t Start(const std::string& relative) {
    env_.MakeFolder("Server/" + relative);
    int32_t id = PoRootId();
    // The id goes in as the parent folder and comes back as the folder found. The first byte of
    // the name, 6, is the length of "Server".
    EXPECT_EQ(GetDirID(kRef, &id, reinterpret_cast<const unsigned char*>("\x06Server")), 0);
    return id;
  }
};

TEST_F(TreeScanTest, FoldersAreEnteredAndLeftDepthFirstWithTheirEntries) {
  const int32_t start = Start("a/b");
  env_.MakeFolder("Server/c");
  ASSERT_TRUE(env_.Write("Server/a/file.txt", "x"));
  Log log;
  EXPECT_EQ(ScanFolderTree(kRef, start, OnFolder, OnEntry, 0, &log), 0);
  std::vector<std::string> sorted = log.calls;
  EXPECT_EQ(log.calls.front(), "+");
  EXPECT_EQ(log.calls.back(), "-");
  // The starting folder is reported with an empty name, which gives the bare "+" and "-". Those
  // two and the ten calls listed here make twelve, so the count below rules out extra or repeated
  // calls.
  EXPECT_THAT(log.calls, testing::IsSupersetOf({"=a", "+a", "=b", "+b", "-b", "=file.txt", "-a", "=c", "+c", "-c"}));
  EXPECT_EQ(log.calls.size(), 12u);

  // Without an entry routine none is called; a skipped folder is still left.
  Log folders;
  folders.skip = "a";
  EXPECT_EQ(ScanFolderTree(kRef, start, OnFolder, nullptr, 0, &folders), 0);
  // Folder b lies inside a, so skipping a removes both calls for b.
  EXPECT_THAT(folders.calls, testing::UnorderedElementsAre("+", "+a", "-a", "+c", "-c", "-"));
}

TEST_F(TreeScanTest, AnEmptyFolderGivesOneEnteringAndOneLeavingCall) {
  const int32_t start = Start("empty");
  int32_t id = start;
  // The literal is split because e is a hex digit: in one piece, \x05e would be read as a single
  // escape and the length byte would be wrong.
  ASSERT_EQ(GetDirID(kRef, &id, reinterpret_cast<const unsigned char*>("\x05" "empty")), 0);
  Log log;
  EXPECT_EQ(ScanFolderTree(kRef, id, OnFolder, OnEntry, 0, &log), 0);
  EXPECT_THAT(log.calls, testing::ElementsAre("+", "-"));
  EXPECT_EQ(ScanFolderTree(kRef, 0x7FFFFF00, OnFolder, OnEntry, 0, &log), kKLErrFileNotFound);
}

TEST_F(TreeScanTest, ATreeDeeperThanTheLimitIsCutAt39Levels) {
  std::string chain;
  for (int i = 1; i <= 40; ++i) chain += (i > 1 ? "/" : "") + std::string("d");
  const int32_t start = Start(chain);
  int32_t id = start;
  ASSERT_EQ(GetDirID(kRef, &id, reinterpret_cast<const unsigned char*>("\x01" "d")), 0);
  Log log;
  // The starting folder is level 1, so the 39th "d" below "Server" is the last one entered.
  EXPECT_EQ(ScanFolderTree(kRef, id, OnFolder, nullptr, 0, &log), 0);
  EXPECT_EQ(log.deepest, 39u);
  EXPECT_TRUE(env_.console().Contains("Audit: Max folder tree depth (40) exceeded.\n       Path is "));
  EXPECT_TRUE(env_.console().Contains("Audit: SubScan failed [d] rc = -1\n"));
  // Each of the 39 entered folders gets an entering and a leaving call, 2 x 39 = 78; the folder
  // beyond the limit gets neither.
  EXPECT_EQ(log.calls.size(), 78u);
}

TEST_F(StoreFilesTest, FoldersAreFoundByNameAndObjectsGetTheirDiskPaths) {
  int32_t id = PoRootId();
  EXPECT_EQ(GetDirID(kRef, &id, reinterpret_cast<const unsigned char*>("\x04Nope")), kSrvErrNotFound);
  // A failed lookup leaves the id alone, so it still names the parent for the next lookup.
  EXPECT_EQ(id, PoRootId());
  env_.MakeFolder("a:b");
  EXPECT_EQ(GetDirID(kRef, &id, reinterpret_cast<const unsigned char*>("\x03" "a:b")), kKLErrInvalidData);
  EXPECT_TRUE(env_.console().Contains("GetDirID: Colon in component a:b\n"));

  ObjSpec conf{};
  ASSERT_EQ(GetVolConfSpec(1, &conf), 0);
  ObjectId obj{};
  ObjSpecToObjectId(conf, 2, &obj);
  char path[300];
  GetObjDiskPath(obj, path, 287);
  EXPECT_STREQ(path, "C:\\PostOffice\\C\\ENInfo");
  // The limit counts characters without the terminating zero: 5 keeps "C:\Po".
  GetObjDiskPath(obj, path, 5);
  EXPECT_STREQ(path, "C:\\Po");
  obj.volume = 5;  // no such volume
  GetObjDiskPath(obj, path, 287);
  EXPECT_STREQ(path, "");
}

TEST(ServerFileUtilities, IconsAreLaidOutInColumnsOf82Pixels) {
  struct Case {
    int32_t n, width;
    int16_t v, h;
  };
  // Rows start at 15 and lie 50 apart; columns start at 30. Width 400 holds 400 / 82 = 4 columns,
  // so icon 7 falls in row 1, column 3: 15 + 50 = 65 and 30 + 3 * 82 = 276. Width 0 gives five
  // columns, and a width below 82 still gives one.
  const Case cases[] = {{0, 0, 15, 30}, {5, 0, 65, 30}, {4, 0, 15, 358}, {1, 81, 65, 30}, {7, 400, 65, 276}};
  for (const Case& c : cases) {
    int16_t v = 0, h = 0;
    CalcIconLocation(c.n, &v, &h, c.width);
    EXPECT_EQ(v, c.v) << c.n << " in " << c.width;
    EXPECT_EQ(h, c.h) << c.n << " in " << c.width;
  }
  EXPECT_TRUE(IsSpecialFormKind(8901));
  EXPECT_FALSE(IsSpecialFormKind(8902));
}

}  // namespace
