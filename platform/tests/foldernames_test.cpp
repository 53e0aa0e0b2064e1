#include "platform/foldernames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/paths.h"
#include "testing/temp_folder.h"

namespace {

using vell::platform::HostLocation;
using vell::testing::TempDataFolder;

// The stored name a Windows path resolves to, or "-" when it names nothing.
std::string Stored(const std::string& windowsPath) {
  HostLocation loc;
  if (vell::platform::ResolveWindowsPath(windowsPath, &loc) != 0) return "error";
  return loc.exists ? loc.name : "-";
}

// Every change made behind the look-ups' back (plain system calls, as another program makes
// them) is seen at the next look-up, whatever its case.
TEST(FolderNames, LookUpsWithoutCaseFollowEveryCreateRenameAndDelete) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("Post/Users.DAT", "x"));
  EXPECT_EQ(Stored("C:\\post\\USERS.dat"), "Users.DAT");
  EXPECT_EQ(Stored("C:\\POST\\new.txt"), "-");  // the folder is indexed by now
  if (vell::platform::FolderNamesWatched()) {
    EXPECT_GE(vell::platform::IndexedFolderCount(), 1u);
  }

  ASSERT_TRUE(dir.WriteFile("Post/NEW.TXT", "y"));
  EXPECT_EQ(Stored("C:\\POST\\new.txt"), "NEW.TXT");
  ASSERT_EQ(std::rename(dir.Host("Post/NEW.TXT").c_str(), dir.Host("Post/Other.txt").c_str()), 0);
  EXPECT_EQ(Stored("C:\\POST\\new.txt"), "-");
  EXPECT_EQ(Stored("C:\\POST\\OTHER.TXT"), "Other.txt");
  ASSERT_EQ(::unlink(dir.Host("Post/Other.txt").c_str()), 0);
  EXPECT_EQ(Stored("C:\\POST\\other.txt"), "-");

  // Of two names that differ only in case, the smaller; when it goes, the other.
  ASSERT_TRUE(dir.WriteFile("Post/b.txt", "1"));
  ASSERT_TRUE(dir.WriteFile("Post/B.Txt", "2"));
  EXPECT_EQ(Stored("C:\\POST\\b.TXT"), "B.Txt");
  ASSERT_EQ(::unlink(dir.Host("Post/B.Txt").c_str()), 0);
  EXPECT_EQ(Stored("C:\\POST\\b.TXT"), "b.txt");

  // A folder removed and made again under the same name is read afresh.
  ASSERT_EQ(::unlink(dir.Host("Post/b.txt").c_str()), 0);
  ASSERT_EQ(::unlink(dir.Host("Post/Users.DAT").c_str()), 0);
  ASSERT_EQ(::rmdir(dir.Host("Post").c_str()), 0);
  ASSERT_TRUE(dir.WriteFile("post/Again.txt", "z"));
  EXPECT_EQ(Stored("C:\\POST\\AGAIN.TXT"), "Again.txt");
  EXPECT_EQ(Stored("C:\\POST\\users.dat"), "-");
}

// More folders than the index keeps at once: every look-up still answers from the folder.
TEST(FolderNames, ManyFoldersAllAnswer) {
  TempDataFolder dir;
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(dir.WriteFile("F" + std::to_string(i) + "/Item", "x"));
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 300; ++i) {
      const std::string folder = "C:\\f" + std::to_string(i);
      EXPECT_EQ(Stored(folder + "\\ITEM"), "Item") << i;
      EXPECT_EQ(Stored(folder + "\\none"), "-") << i;
    }
  }
  EXPECT_LE(vell::platform::IndexedFolderCount(), 256u);
  vell::platform::ResetFolderNames();
  EXPECT_EQ(vell::platform::IndexedFolderCount(), 0u);
  EXPECT_EQ(Stored("C:\\F7\\item"), "Item");
}

// A folder that holds more names than the indexes keep is read at every look-up, and one
// that grows past the bound through change notes drops the indexes: the names indexed never
// pass the bound, and every look-up answers.
TEST(FolderNames, TheNamesKeptAreBounded) {
  TempDataFolder dir;
  const size_t many = vell::platform::kFolderNamesKept + 16;
  auto make = [&](const std::string& folder, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const std::string path = dir.Host(folder + "/N" + std::to_string(i));
      FILE* f = std::fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr) << path;
      std::fclose(f);
    }
  };
  ASSERT_TRUE(dir.WriteFile("Big/First", "x"));
  make("Big", 0, many);
  EXPECT_EQ(Stored("C:\\BIG\\n7"), "N7");
  EXPECT_EQ(Stored("C:\\BIG\\none"), "-");
  EXPECT_LE(vell::platform::IndexedNameCount(), vell::platform::kFolderNamesKept);
  ASSERT_TRUE(dir.WriteFile("Grows/First", "x"));
  EXPECT_EQ(Stored("C:\\GROWS\\first"), "First");
  make("Grows", 0, many);
  EXPECT_EQ(Stored("C:\\GROWS\\n") + Stored("C:\\GROWS\\N" + std::to_string(many - 1)),
            "-N" + std::to_string(many - 1));
  EXPECT_LE(vell::platform::IndexedNameCount(), vell::platform::kFolderNamesKept);
}

// Long names count with their characters: a folder of far fewer names than the indexes keep,
// but whose names take more memory than they may, is read at every look-up, never indexed.
TEST(FolderNames, LongNamesAreBoundedInMemory) {
  TempDataFolder dir;
  const std::string tail(200, 'x');
  const size_t many = vell::platform::kFolderNameBytesKept / tail.size() + 16;
  ASSERT_LT(many, vell::platform::kFolderNamesKept);
  ASSERT_TRUE(dir.WriteFile("Long/First", "x"));
  for (size_t i = 0; i < many; ++i) {
    const std::string path = dir.Host("Long/N" + std::to_string(i) + tail);
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fclose(f);
  }
  vell::platform::ResetFolderNames();
  EXPECT_EQ(Stored("C:\\LONG\\n7" + tail), "N7" + tail);
  EXPECT_EQ(Stored("C:\\LONG\\none"), "-");
  EXPECT_EQ(vell::platform::IndexedNameCount(), 1u) << "only the folder above, with its one name, is indexed";
}

}  // namespace
