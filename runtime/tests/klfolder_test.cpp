// Folders, listings and whole-file operations on a temporary drive C:: create and delete,
// generated names, move and rename with the object following, copies with their times,
// listings (never showing the streams' side files) and counts.
#include "runtime/klfile/klfolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/launch.h"
#include "platform/win32/file.h"
#include "runtime/kliorequest.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klfileio.h"
#include "runtime/klrestypes.h"
#include "runtime/tests/klfile_fixture.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"
#include "testing/result_matchers.h"
#include "testing/temp_folder.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vell::testing::DiskFileAt;
using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::KLFilePtr;

// The first byte holds the length and the characters follow without a terminator, so the string
// takes p[0] characters from p + 1; a length of 0 gives an empty string.
std::string Pascal(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The test framework builds a new fixture for each test, so every test starts with its own
// temporary drive. Files are laid down and checked from the host side through data_, while the
// objects under test use drive paths: "a/f.txt" there is C:\a\f.txt here.
class KLFolderTest : public ::testing::Test {
 protected:
  // A failure comes back as the text "error" and the code, so that a comparison with an expected
  // path shows the code when it does not match.
  static std::string FullPath(CKLFile* f) {
    char path[300];
    const KLErr e = f->GetFullPath(path, sizeof path);
    return e.ok() ? std::string(path) : "error " + std::to_string(e.code());
  }

  // The names a listing of the folder gives, in order, and its final code.
  static std::vector<std::string> List(const char* folder, uint32_t flags = 0, int32_t* end = nullptr) {
    // With an empty name the whole folder is listed; a name would act as a pattern, as in the
    // listing test with "*.txt".
    auto f = DiskFileAt(folder, "");
    std::vector<std::string> names;
    KLDirEntry entry;
    // The flags go to FindFirst alone and hold for the listing it starts. The loop keeps the first
    // code that is not a success, which is 4107 when the names have run out.
    KLErr e = f->FindFirst(&entry, flags);
    for (; e.ok(); e = f->FindNext(&entry)) names.push_back(entry.name);
    if (end) *end = e.code();
    return names;
  }

  // Locals of a test body are destroyed before this member, so the file objects are gone before
  // the folder they work on.
  vell::testing::TempDataFolder data_;
};

TEST_F(KLFolderTest, CreateMakesAnEmptyFileOnce) {
  // Writing a file from the host side also makes the folders above it, which is why many tests
  // begin with a "keep" file.
  ASSERT_TRUE(data_.WriteFile("d/keep", ""));
  auto f = DiskFileAt("C:\\d", "new.txt");
  // The mask is a global: it is set just for the one traced call and cleared afterwards, or later
  // calls and later tests would print as well.
  KLFileTraceMask = kKLTraceOpenClose;
  vell::testing::ConsoleCapture console;
  EXPECT_THAT(f->Create(), IsOk());
  EXPECT_EQ(console.Text(), "KLFile: Create(\"C:\\d\\new.txt\") - OK [+0]\n");
  KLFileTraceMask = 0;
  EXPECT_TRUE(data_.Exists("d/new.txt"));
  EXPECT_EQ(f->IsOpen(), 0);
  EXPECT_THAT(f->Create(), HasCode(4106));
  // Names are compared without regard to case, so NEW.TXT is the file that is already there.
  EXPECT_THAT(DiskFileAt("C:\\d", "NEW.TXT")->Create(), HasCode(4106));

  // A missing folder and a path that runs through a file give the same code, 4120, while an object
  // without a name gives 4125.
  EXPECT_THAT(DiskFileAt("C:\\missing", "x")->Create(), HasCode(4120));
  EXPECT_THAT(DiskFileAt("C:\\d", "")->Create(), HasCode(4125));
  EXPECT_THAT(DiskFileAt("C:\\d\\keep", "x")->Create(), HasCode(4120));  // the folder is a file
}

TEST_F(KLFolderTest, ExistsAndIsFolder) {
  ASSERT_TRUE(data_.WriteFile("d/f", ""));
  EXPECT_EQ(DiskFileAt("C:\\d", "f")->Exists(), 1);
  EXPECT_EQ(DiskFileAt("C:\\d", "")->Exists(), 1);
  EXPECT_EQ(DiskFileAt("C:", "")->Exists(), 1);
  EXPECT_EQ(DiskFileAt("C:\\d", "g")->Exists(), 0);
  // With neither a folder nor a name the answer is a plain 0, as for a file that is not there.
  EXPECT_EQ(DiskFileAt("", "")->Exists(), 0);
  EXPECT_EQ(DiskFileAt("C:\\d", "")->IsFolder(), 1);
  EXPECT_EQ(DiskFileAt("C:\\d", "f")->IsFolder(), 0);  // a name is set
  auto resource = DiskFileAt("C:\\d", "");
  // Choosing the resource fork is enough to make the same folder path stop counting as a folder.
  resource->SetFork(kKLResourceFork);
  EXPECT_EQ(resource->IsFolder(), 0);
}

TEST_F(KLFolderTest, FoldersAreCreatedAndDeleted) {
  auto f = DiskFileAt("C:\\", "");
  // This succeeds although "sub" does not exist yet, so the object can name a folder that
  // CreateFolder has still to make.
  ASSERT_THAT(f->EnterSubfolderEx("sub", 1), IsOk());
  EXPECT_THAT(f->DeleteFolder(), HasCode(4105));  // nothing there
  EXPECT_THAT(f->CreateFolder(), IsOk());
  EXPECT_THAT(f->CreateFolder(), HasCode(4106));
  EXPECT_EQ(f->IsFolder(), 1);
  ASSERT_TRUE(data_.WriteFile("sub/file", "x"));
  EXPECT_THAT(f->DeleteFolder(), HasCode(4117));  // not empty

  auto named = DiskFileAt("C:\\sub", "file");
  // The object has a name set, so DeleteFolder refuses it with 4120. The next object has no name,
  // but the last part of its path is a file, and it is refused with the same code.
  EXPECT_THAT(named->DeleteFolder(), HasCode(4120));
  auto file_as_folder = DiskFileAt("C:\\sub", "");
  ASSERT_THAT(file_as_folder->EnterSubfolderEx("file", 1), IsOk());
  EXPECT_THAT(file_as_folder->DeleteFolder(), HasCode(4120));
  // Neither refused call may have removed the file on its way to the error.
  EXPECT_TRUE(data_.Exists("sub/file"));

  // The two deletions do not stand in for each other: DeleteFile on an object without a name gives
  // 4125 even though the folder exists.
  EXPECT_THAT(DiskFileAt("C:\\sub", "")->DeleteFile(), HasCode(4125));
  EXPECT_THAT(named->DeleteFile(), IsOk());
  EXPECT_THAT(named->DeleteFile(), HasCode(4105));
  // This is the same call that failed with 4117 above; it works now because the file inside has
  // been deleted.
  EXPECT_THAT(f->DeleteFolder(), IsOk());
  EXPECT_FALSE(data_.Exists("sub"));

  // A folder spec with a name: CreateFolder makes the named folder.
  ASSERT_TRUE(data_.WriteFile("d/keep", ""));
  EXPECT_THAT(DiskFileAt("C:\\d", "made")->CreateFolder(), IsOk());
  // A new object with an empty name is needed for the check, since IsFolder answers 0 while a name
  // is set.
  EXPECT_EQ(DiskFileAt("C:\\d\\made", "")->IsFolder(), 1);
}

TEST_F(KLFolderTest, UniqueNamesCountUpFromTheChosenLetter) {
  // The first letter comes from the tick count, so without a fixed clock the names would change
  // from run to run.
  vell::testing::ScopedManualClock clock;
  clock.AdvanceTicks(10);  // the first letter is "A" + ticks modulo 26: K
  ASSERT_TRUE(data_.WriteFile("u/keep", ""));
  auto folder = DiskFileAt("C:\\u", "");
  unsigned char name[256];
  // The first argument chooses what is made, 0 for a file and 1 for a folder. Both draw on one
  // sequence: K is free, then K is taken and the counter gives KA, then KB for the folder.
  EXPECT_THAT(folder->CreateUnique(0, name), IsOk());
  EXPECT_EQ(Pascal(name), "K");
  EXPECT_THAT(folder->CreateUnique(0, name), IsOk());
  EXPECT_EQ(Pascal(name), "KA");
  EXPECT_THAT(folder->CreateUnique(1, name), IsOk());
  EXPECT_EQ(Pascal(name), "KB");
  EXPECT_EQ(DiskFileAt("C:\\u\\KB", "")->IsFolder(), 1);
  EXPECT_EQ(DiskFileAt("C:\\u", "KA")->Exists(), 1);

  auto named = DiskFileAt("C:\\u", "keep");
  // The length is set to 9 beforehand, so that finding 0 afterwards proves the failed call emptied
  // the name itself.
  name[0] = 9;
  EXPECT_THAT(named->CreateUnique(0, name), HasCode(4125));
  EXPECT_EQ(name[0], 0);
  auto missing = DiskFileAt("C:\\nowhere", "");
  EXPECT_THAT(missing->CreateUnique(0, name), HasCode(4105));
  EXPECT_EQ(name[0], 0);
}

// A folder's search for a free name starts after the last name it made, while that name is
// there: names freed before it are passed over, and a folder whose last name is gone (or a
// new folder at the same path) is searched from the beginning.
TEST_F(KLFolderTest, UniqueNamesStartAfterTheLastOneMade) {
  vell::testing::ScopedManualClock clock;
  clock.AdvanceTicks(12);  // M
  ASSERT_TRUE(data_.WriteFile("v/keep", ""));
  auto folder = DiskFileAt("C:\\v", "");
  unsigned char name[256];
  for (const char* expected : {"M", "MA", "MB"}) {
    ASSERT_THAT(folder->CreateUnique(0, name), IsOk());
    EXPECT_EQ(Pascal(name), expected);
  }
  // The file is removed behind the object's back, on the host. MB, the last name made, is still
  // there, so the search goes on from it to MC and passes over the free MA.
  ASSERT_EQ(std::remove(data_.Host("v/MA").c_str()), 0);
  ASSERT_THAT(folder->CreateUnique(0, name), IsOk());
  EXPECT_EQ(Pascal(name), "MC");
  // Now the last name made is gone, so the search begins again: M is taken and MA, freed earlier,
  // is the first free name.
  ASSERT_EQ(std::remove(data_.Host("v/MC").c_str()), 0);
  ASSERT_THAT(folder->CreateUnique(0, name), IsOk());
  EXPECT_EQ(Pascal(name), "MA");
}

TEST_F(KLFolderTest, UniqueCounterStepsAndRunsOut) {
  const std::pair<const char*, const char*> steps[] = {
      {"", "A"}, {"A", "B"}, {"Z", "AA"}, {"AZ", "BA"}, {"ZZ", "AAA"}, {"ZZZZZZ", "AAAAAAA"}, {"AZZZZZZ", "BAAAAAA"},
  };
  // The counter runs through letters like a number without a zero digit. In "AZ" the Z wraps to A
  // and carries into the A before it, giving "BA"; when every letter is Z, all wrap and one more
  // is added, so "ZZ" becomes "AAA".
  for (const auto& [from, to] : steps) {
    // The counter is changed in place and may grow by a letter, so each step works on a copy in a
    // buffer of the full size.
    char counter[kKLUniqueCounterMax + 1];
    std::strcpy(counter, from);
    EXPECT_THAT(KLNextUniqueCounter(counter), IsOk()) << from;
    EXPECT_STREQ(counter, to) << from;
  }
  char counter[kKLUniqueCounterMax + 1] = "ZZZZZZZ";
  // Seven Zs are the last value. The call fails with 4112 and leaves the text as it was, neither
  // wrapped nor cut.
  EXPECT_THAT(KLNextUniqueCounter(counter), HasCode(4112));
  EXPECT_STREQ(counter, "ZZZZZZZ");
}

TEST_F(KLFolderTest, MoveIntoAFolderAndTheObjectFollows) {
  ASSERT_TRUE(data_.WriteFile("a/f.txt", "x"));
  ASSERT_TRUE(data_.WriteFile("b/keep", ""));
  auto f = DiskFileAt("C:\\a", "f.txt");
  auto into = DiskFileAt("C:\\b", "");
  // A destination without a name means "into this folder", and the file keeps its own name. The
  // null second argument asks for no generated name.
  EXPECT_THAT(f->Move(into.get(), nullptr), IsOk());
  EXPECT_EQ(FullPath(f.get()), "C:\\b\\f.txt");
  EXPECT_TRUE(data_.Exists("b/f.txt"));
  EXPECT_FALSE(data_.Exists("a/f.txt"));

  // Onto a new name.
  auto renamed = DiskFileAt("C:\\a", "g.txt");
  // A destination with a name gives the file that name. The object already follows the first move,
  // so the source here is C:\b\f.txt.
  EXPECT_THAT(f->Move(renamed.get(), nullptr), IsOk());
  EXPECT_EQ(FullPath(f.get()), "C:\\a\\g.txt");

  // A folder moves with its whole name, even one longer than a file name may be.
  const std::string long_name(40, 'L');
  ASSERT_TRUE(data_.WriteFile("a/" + long_name + "/inner", "i"));
  auto folder = DiskFileAt("C:\\a", "");
  ASSERT_THAT(folder->EnterSubfolder(long_name.c_str()), HasCode(4105));  // cut to 31: not there
  // EnterSubfolder cuts the name to 31 characters and cannot reach a folder of 40, so the whole
  // path is set at once.
  ASSERT_THAT(folder->SetPathC(("C:\\a\\" + long_name).c_str()), IsOk());
  EXPECT_THAT(folder->Move(into.get(), nullptr), IsOk());
  EXPECT_TRUE(data_.Exists("b/" + long_name + "/inner"));
  EXPECT_EQ(FullPath(folder.get()), "C:\\b\\" + long_name);
  EXPECT_EQ(folder->IsFolder(), 1);

  // Without a destination the result is 4105, the same code as for a missing source.
  EXPECT_THAT(f->Move(nullptr, nullptr), HasCode(4105));
  ASSERT_THAT(f->Open(kKLRead, kKLShareAll), IsOk());
  // A file that is open through the object is not moved; 4115 comes back and the object stays
  // usable, as the Close after it shows.
  EXPECT_THAT(f->Move(into.get(), nullptr), HasCode(4115));
  ASSERT_THAT(f->Close(0), IsOk());
  auto gone = DiskFileAt("C:\\a", "missing");
  EXPECT_THAT(gone->Move(into.get(), nullptr), HasCode(4105));
  EXPECT_EQ(FullPath(gone.get()), "");  // a failed move leaves the object reset
}

TEST_F(KLFolderTest, MoveUnderAGeneratedName) {
  vell::testing::ScopedManualClock clock;
  clock.AdvanceTicks(2);  // C
  ASSERT_TRUE(data_.WriteFile("a/doc", "1"));
  ASSERT_TRUE(data_.WriteFile("a/doc2", "2"));
  // The first name the clock gives, C, is occupied, so the move has to go on to CA and must leave
  // the other file's contents alone.
  ASSERT_TRUE(data_.WriteFile("b/C", "taken"));
  auto into = DiskFileAt("C:\\b", "");
  auto f = DiskFileAt("C:\\a", "doc");
  unsigned char name[256];
  KLFileTraceMask = kKLTraceIO;
  vell::testing::ConsoleCapture console;
  // Passing a name buffer asks for a generated name, which comes back in it with its length first.
  EXPECT_THAT(f->Move(into.get(), name), IsOk());
  KLFileTraceMask = 0;
  EXPECT_EQ(Pascal(name), "CA");
  // The trace shows the destination with the source's own name, not with the generated one.
  EXPECT_EQ(console.Text(), "KLFile: MOVEUNIQ(\"C:\\a\\doc\" to \"C:\\b\\doc\") -- OK\n");
  EXPECT_EQ(data_.ReadFile("b/CA"), "1");
  EXPECT_EQ(data_.ReadFile("b/C"), "taken");
  EXPECT_EQ(FullPath(f.get()), "C:\\b");  // the object names the destination folder

  auto second = DiskFileAt("C:\\a", "doc2");
  auto target = DiskFileAt("C:\\b", "whatever");
  // The destination's own name, "whatever", plays no part: C and CA are taken and the clock has
  // not moved, so the file becomes CB.
  EXPECT_THAT(second->Move(target.get(), name), IsOk());
  EXPECT_EQ(Pascal(name), "CB");
  EXPECT_EQ(data_.ReadFile("b/CB"), "2");
}

TEST_F(KLFolderTest, RenameInPlaceAndToTheSameName) {
  ASSERT_TRUE(data_.WriteFile("a/old.txt", "x"));
  ASSERT_TRUE(data_.WriteFile("a/sub/keep", ""));
  auto f = DiskFileAt("C:\\a", "old.txt");

  KLFileTraceMask = kKLTraceIO;
  vell::testing::ConsoleCapture console;
  unsigned char same[] = "\x07OLD.TXT";
  // The new name differs from the old one only in case, which counts as the same place. The call
  // reports success and prints a message under this trace mask, and the file keeps its stored
  // name.
  EXPECT_THAT(f->Rename(same), IsOk());
  EXPECT_EQ(console.Text(), "Logic error: Request to move 'C:\\a\\OLD.TXT' to original location.\n");
  KLFileTraceMask = 0;
  EXPECT_TRUE(data_.Exists("a/old.txt"));

  unsigned char fresh[] = "\x07new.txt";
  EXPECT_THAT(f->Rename(fresh), IsOk());
  EXPECT_EQ(FullPath(f.get()), "C:\\a\\new.txt");
  EXPECT_TRUE(data_.Exists("a/new.txt"));
  EXPECT_FALSE(data_.Exists("a/old.txt"));

  // A full path moves it elsewhere; a folder is renamed within its parent.
  unsigned char elsewhere[] = "\x0D" "C:\\a\\sub\\n.x";
  // The literal above is split after its length byte because a C directly behind \x0D would be
  // read as another hexadecimal digit.
  EXPECT_THAT(f->Rename(elsewhere), IsOk());
  EXPECT_EQ(FullPath(f.get()), "C:\\a\\sub\\n.x");
  auto folder = DiskFileAt("C:\\a\\sub", "");
  unsigned char folder_name[] = "\x04sub2";
  // An object without a name renames the last part of its path. The contents go along, so n.x is
  // found under sub2.
  EXPECT_THAT(folder->Rename(folder_name), IsOk());
  EXPECT_EQ(FullPath(folder.get()), "C:\\a\\sub2");
  EXPECT_TRUE(data_.Exists("a/sub2/n.x"));

  unsigned char empty[] = "\x00";
  // The single zero is a length byte, so this is a name with no characters; it gets the same code
  // as a null pointer.
  EXPECT_THAT(f->Rename(empty), HasCode(4113));
  EXPECT_THAT(f->Rename(nullptr), HasCode(4113));
}

TEST_F(KLFolderTest, CopyContentsInPiecesWithTimes) {
  std::string bytes(20000, '\0');
  // The values run through all 256 bytes, zeros included, so a copy that treated the data as text
  // would be cut short and noticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(data_.WriteFile("src/big.bin", bytes));
  ASSERT_TRUE(data_.WriteFile("dst/big.bin", std::string(30000, 'z')));  // longer: cut to 20000
  ASSERT_TRUE(data_.WriteFile("dst/keep", ""));
  auto from = DiskFileAt("C:\\src", "big.bin");
  KLFileInfo info{};
  info.creationTime = 3000000000u;
  info.modificationTime = 3100000000u;
  // Both times are set to fixed values that differ from each other, so times that were swapped or
  // taken from the moment of copying would show.
  ASSERT_THAT(from->SetInfo(&info), IsOk());

  auto to = DiskFileAt("C:\\dst", "big.bin");
  // The 1 resets the counters with nothing read out, so that what is counted next comes from the
  // copy alone.
  KLGetFileStatistics(nullptr, 1);
  EXPECT_THAT(from->CopyTo(to.get()), IsOk());
  KLFileStatistics stats;
  KLGetFileStatistics(&stats, 0);
  EXPECT_EQ(stats.writes, 3u);  // 8192, 8192 and 3616 bytes
  EXPECT_EQ(stats.bytesWritten, 20000u);
  EXPECT_EQ(data_.ReadFile("dst/big.bin"), bytes);
  // Both objects were closed before the copy, and it closes what it opened.
  EXPECT_EQ(from->IsOpen(), 0);
  EXPECT_EQ(to->IsOpen(), 0);
  KLFileInfo copied;
  ASSERT_THAT(to->GetInfo(&copied, 0), IsOk());
  EXPECT_EQ(copied.creationTime, info.creationTime);
  EXPECT_EQ(copied.modificationTime, info.modificationTime);

  // A destination that does not exist is created; open files stay open and keep their
  // positions.
  auto fresh = DiskFileAt("C:\\dst", "fresh.bin");
  ASSERT_THAT(from->Open(kKLRead, kKLShareAll), IsOk());
  ASSERT_EQ(from->Seek(100, 0), 100);
  // The copy takes the whole file although the source stands at byte 100, and puts that position
  // back afterwards.
  EXPECT_THAT(from->CopyTo(fresh.get()), IsOk());
  EXPECT_EQ(from->IsOpen(), 1);
  EXPECT_EQ(from->Sense(), 100);
  ASSERT_THAT(from->Close(0), IsOk());
  EXPECT_EQ(data_.ReadFile("dst/fresh.bin"), bytes);

  auto missing = DiskFileAt("C:\\src", "missing");
  // The destination exists by now, so 4105 speaks of the missing source.
  EXPECT_THAT(missing->CopyTo(fresh.get()), HasCode(4105));
  EXPECT_THAT(from->CopyTo(nullptr), HasCode(4125));
}

TEST_F(KLFolderTest, CopyOfAWholeFileWithItsResourceFork) {
  ASSERT_TRUE(data_.WriteFile("src/keep", ""));
  ASSERT_TRUE(data_.WriteFile("dst/keep", ""));
  auto from = DiskFileAt("C:\\src", "mac");
  from->SetFork(kKLResourceFork);
  ASSERT_THAT(from->Create(), IsOk());
  ASSERT_THAT(from->Open(kKLWrite, kKLShareNone), IsOk());
  ASSERT_THAT(from->WriteCString("fork"), IsOk());
  ASSERT_THAT(from->Close(0), IsOk());
  from->SetFork(kKLDataFork);
  ASSERT_THAT(from->Open(kKLWrite, kKLShareNone), IsOk());
  ASSERT_THAT(from->WriteCString("data"), IsOk());
  ASSERT_THAT(from->Close(0), IsOk());

  // The resource fork first: creating it creates the file, which the data fork then uses.
  auto to = DiskFileAt("C:\\dst", "mac");
  // CopyTo copies the fork that the objects are set to, so a whole file takes two calls with both
  // objects switched alike. The order matters: once the data file exists, creating its resource
  // fork fails with 4106.
  from->SetFork(kKLResourceFork);
  to->SetFork(kKLResourceFork);
  EXPECT_THAT(from->CopyTo(to.get()), IsOk());
  from->SetFork(kKLDataFork);
  to->SetFork(kKLDataFork);
  EXPECT_THAT(from->CopyTo(to.get()), IsOk());
  EXPECT_EQ(data_.ReadFile("dst/mac"), "data");
  to->SetFork(kKLResourceFork);
  ASSERT_THAT(to->Open(kKLRead, kKLShareAll), IsOk());
  char buffer[16];
  int32_t n = sizeof buffer;
  // n goes in as the room in the buffer, 16, and comes back as the bytes read, 4. Reaching the end
  // before the buffer is full gives 4107, although the bytes have arrived.
  EXPECT_THAT(to->Read(buffer, &n), HasCode(4107));
  EXPECT_EQ(std::string(buffer, n), "fork");
}

TEST_F(KLFolderTest, ListingsSkipDotsAndSideFiles) {
  ASSERT_TRUE(data_.WriteFile("l/b.txt", "bb"));
  ASSERT_TRUE(data_.WriteFile("l/A.txt", "a"));
  ASSERT_TRUE(data_.WriteFile("l/sub/keep", ""));
  ASSERT_TRUE(data_.WriteFile("l/..hidden", ""));
  // A file with both streams beside it.
  auto mac = DiskFileAt("C:\\l", "mac");
  mac->SetFork(kKLResourceFork);
  ASSERT_THAT(mac->Create(), IsOk());
  // The Finder information goes in as a stream named after the file, written here through the
  // platform's own calls instead of a file object.
  HANDLE h = CreateFileA("C:\\l\\mac:AFP_AfpInfo", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const std::string finder = std::string(16, '\0') + "TEXTttxt";
  DWORD written;
  ASSERT_TRUE(WriteFile(h, finder.data(), static_cast<DWORD>(finder.size()), &written, nullptr));
  CloseHandle(h);

  int32_t end = 0;
  // "..hidden" is left out as well as the two streams of "mac", and the folder stands in order
  // among the files.
  EXPECT_THAT(List("C:\\l", 0, &end), ElementsAre("A.txt", "b.txt", "mac", "sub"));
  EXPECT_EQ(end, 4107);

  // With Macintosh information, and with length-prefixed names.
  auto f = DiskFileAt("C:\\l", "");
  KLDirEntry entry;
  std::vector<std::string> names;
  // The 2 asks for the Macintosh information, as it does in GetInfo. This pair of calls stores the
  // names with their length first, so the name has to be read through Pascal.
  KLErr e = f->FindFirstEntry(&entry, 2);
  for (; e.ok(); e = f->FindNextEntry(&entry)) {
    names.push_back(Pascal(reinterpret_cast<unsigned char*>(entry.name)));
    if (names.back() == "mac") {
      EXPECT_EQ(entry.type, KLFourCC("TEXT"));
      EXPECT_EQ(entry.creator, KLFourCC("ttxt"));
    } else {
      EXPECT_EQ(entry.type, 0u);
    }
    if (names.back() == "sub") {
      EXPECT_EQ(entry.attributes & kKLAttrFolder, kKLAttrFolder);
    }
    if (names.back() == "b.txt") {
      EXPECT_EQ(entry.dataSize, 2u);
    }
  }
  EXPECT_THAT(names, ElementsAre("A.txt", "b.txt", "mac", "sub"));
  EXPECT_THAT(e, HasCode(4107));
  // Reaching the end also closes the listing, so one more step gives 4125, the code for an object
  // with no listing, and not 4107 again.
  EXPECT_THAT(f->FindNext(&entry), HasCode(4125));  // the listing ended

  // A pattern as the name; a null entry only advances.
  auto pattern = DiskFileAt("C:\\l", "*.txt");
  // The first match, A.txt, is used up without being stored, so the next step delivers b.txt.
  EXPECT_THAT(pattern->FindFirst(nullptr, 0), IsOk());
  EXPECT_THAT(pattern->FindNext(&entry), IsOk());
  EXPECT_STREQ(entry.name, "b.txt");
  EXPECT_THAT(pattern->FindNext(&entry), HasCode(4107));
  EXPECT_THAT(pattern->FindClose(), IsOk());
}

TEST_F(KLFolderTest, EmptyAndMissingFoldersListNothing) {
  // WriteFile would leave a file behind, so the empty folder is made directly on the host.
  ASSERT_TRUE(std::filesystem::create_directories(data_.Host("e/empty")));
  int32_t end = 0;
  EXPECT_TRUE(List("C:\\e\\empty", 0, &end).empty());
  EXPECT_EQ(end, 4107);
  // A missing folder ends with 4107 just like an empty one, so the code of a listing cannot tell a
  // caller that the folder exists.
  EXPECT_TRUE(List("C:\\e\\missing", 0, &end).empty());
  EXPECT_EQ(end, 4107);
  auto f = DiskFileAt("C:\\e", "");
  KLDirEntry entry;
  EXPECT_THAT(f->FindNext(&entry), HasCode(4125));  // no listing
  // Closing is allowed when no listing was ever started.
  EXPECT_THAT(f->FindClose(), IsOk());
}

TEST_F(KLFolderTest, CountFolderItemsSeparatesFoldersAndFiles) {
  // These five files make three direct files and two folders, s1 and s2; x and y lie a level
  // deeper and are not counted.
  for (const char* file : {"c/1", "c/2", "c/3", "c/s1/x", "c/s2/y"}) ASSERT_TRUE(data_.WriteFile(file, ""));
  ASSERT_TRUE(data_.WriteFile("c/1:AFP_Resource", "side"));  // a side file is not an item
  // The counts start at 9 to prove that they are overwritten: folders go into the first and files
  // into the second.
  uint32_t counts[2] = {9, 9};
  auto f = DiskFileAt("C:\\c", "");
  EXPECT_THAT(f->CountFolderItems(0, counts), IsOk());
  EXPECT_EQ(counts[0], 2u);
  EXPECT_EQ(counts[1], 3u);
  EXPECT_THAT(f->CountFolderItems(0, nullptr), HasCode(4125));
  EXPECT_THAT(DiskFileAt("C:\\c", "1")->CountFolderItems(0, counts), HasCode(4120));
  // The refused call sets the count to 0, so the 2 from the earlier success does not survive.
  EXPECT_EQ(counts[0], 0u);
}

TEST_F(KLFolderTest, OverlappedObjectsWorkThroughRequests) {
  ASSERT_TRUE(data_.WriteFile("o/keep", ""));
  // The counters are shared by the whole process, so they are cleared before the exact count at
  // the end can be trusted.
  KLResetWorkerStatistics();
  auto f = DiskFileAt("C:\\o", "file");
  f->SetOverlapped(1);
  EXPECT_THAT(f->Create(), IsOk());
  KLFileInfo info{};
  info.creationTime = 3000000000u;
  info.modificationTime = 3000000060u;
  EXPECT_THAT(f->SetInfo(&info), IsOk());
  EXPECT_EQ(f->GetModificationDate(), info.modificationTime);
  EXPECT_THAT(f->DeleteFile(), IsOk());
  auto folder = DiskFileAt("C:\\o", "made");
  folder->SetOverlapped(1);
  EXPECT_THAT(folder->CreateFolder(), IsOk());
  // The object still has the parent folder and the name "made". Setting the path anew makes it
  // stand for the folder itself, inside which CreateUnique then works.
  ASSERT_THAT(folder->SetPathC("C:\\o\\made"), IsOk());
  unsigned char name[256];
  EXPECT_THAT(folder->CreateUnique(1, name), IsOk());
  EXPECT_EQ(folder->Exists(), 1);
  // The object steps into the folder just generated, so DeleteFolder removes that one and not
  // "made".
  EXPECT_THAT(folder->EnterSubfolder(Pascal(name).c_str()), IsOk());
  EXPECT_THAT(folder->DeleteFolder(), IsOk());
  for (uint32_t op : {kKLIOCreate, kKLIOSetInfo, kKLIODelete, kKLIOMkDir, kKLIORmDir}) {
    EXPECT_GE(KLGetWorkerOpStats(op).count, 1u) << KLIOOperationName(op);
  }
  // There are exactly two: one from CreateFolder and one from CreateUnique with 1, whose first
  // name was free.
  EXPECT_EQ(KLGetWorkerOpStats(kKLIOMkDir).count, 2u);
}

TEST_F(KLFolderTest, LaunchDocumentStartsTheOpener) {
  ASSERT_TRUE(data_.WriteFile("doc.txt", "x"));
  const std::vector<std::string> previous = vell::platform::DocumentOpener();
  // "true" is a command that does nothing and succeeds, so the launch is exercised without opening
  // a program. The opener is shared by the process, so the previous one is kept and put back.
  vell::platform::SetDocumentOpener({"true"});
  EXPECT_THAT(DiskFileAt("C:\\", "doc.txt")->LaunchDocument("-x \"a b\"", 0), IsOk());
  // The checks in between are EXPECTs, which do not leave the test on failure, so the opener is
  // restored in either case.
  EXPECT_THAT(DiskFileAt("C:\\", "missing.txt")->LaunchDocument("", 0), HasCode(4105));
  vell::platform::SetDocumentOpener(previous);
}

}  // namespace
