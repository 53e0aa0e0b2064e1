// File names and specs: setting a disk file's spec by name, path, parts, drive and the
// program's folder, moving up and down the tree, reading it back, and the refusals
// (open object, long names, missing folders).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/drives.h"
#include "runtime/klfile/klfile.h"
#include "runtime/tests/klfile_fixture.h"
#include "testing/result_matchers.h"
#include "testing/temp_folder.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"

namespace {

using vell::testing::DiskFileAt;
using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::KLFilePtr;

std::string Pascal(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// A length-prefixed copy of a text, kept alive for the call.
struct P {
  // One byte holds the length, so the text may have at most 255 characters. No terminator is
  // written and the bytes after the text are left unset.
  explicit P(const std::string& text) {
    bytes[0] = static_cast<unsigned char>(text.size());
    text.copy(reinterpret_cast<char*>(bytes + 1), text.size());
  }
  // The pointer leads into this object. A temporary P passed as an argument lives until the call
  // is over; a pointer kept longer would dangle.
  operator const unsigned char*() const { return bytes; }  // NOLINT
  unsigned char bytes[256];
};

class KLFileSpecTest : public ::testing::Test {
 protected:
  // Here a and a\b are folders, while file.txt and plain are files. The file plain also serves
  // where a file stands in a path that needs a folder.
  void SetUp() override {
    ASSERT_TRUE(data_.WriteFile("a/b/file.txt", "x"));
    ASSERT_TRUE(data_.WriteFile("a/plain", "x"));
  }
  // Turns a failure into text such as "error 4125", so a comparison with a path shows the code.
  // Where the object may be reset the tests use Folder, which reads the stored folder without
  // building a path.
  static std::string FullPath(CKLFile* f) {
    char path[300];
    const KLErr e = f->GetFullPath(path, sizeof path);
    return e.ok() ? std::string(path) : "error " + std::to_string(e.code());
  }
  static std::string Folder(CDiskFile* f) { return f->folder(); }

  vell::testing::TempDataFolder data_;
};

TEST_F(KLFileSpecTest, SetNameChecksLengthOrCleans) {
  auto f = DiskFileAt("C:\\a", "");
  const std::string long_name(32, 'n');
  // With 0, a name longer than 31 characters is refused and the whole spec is lost, folder
  // included, so the path has to be set again. With 1, the name is cut to 31 characters instead,
  // which with the terminator fills name[32] exactly.
  EXPECT_THAT(f->SetName(long_name.c_str(), 0), HasCode(4105));
  EXPECT_EQ(Folder(f.get()), "");  // the object was reset

  ASSERT_THAT(f->SetPathC("C:\\a"), IsOk());
  EXPECT_THAT(f->SetName(long_name.c_str(), 1), IsOk());
  char name[32];
  EXPECT_THAT(f->GetNameC(name), IsOk());
  EXPECT_EQ(std::string(name), long_name.substr(0, 31));
  EXPECT_THAT(f->SetName("a*b?c", 1), IsOk());
  unsigned char pname[256];
  EXPECT_THAT(f->GetName(pname), IsOk());
  EXPECT_EQ(Pascal(pname), "abc");
  EXPECT_THAT(f->SetNameP(P("report.txt"), 0), IsOk());
  EXPECT_EQ(FullPath(f.get()), "C:\\a\\report.txt");
  EXPECT_THAT(f->GetName(nullptr), HasCode(4103));

  auto empty = DiskFileAt("", "");
  EXPECT_THAT(empty->SetName("x", 0), HasCode(4105));  // no folder
}

TEST_F(KLFileSpecTest, EveryChangeIsRefusedWhileOpen) {
  auto f = DiskFileAt("C:\\a", "plain");
  // The open file makes the calls below fail. Unlike some other refusals in these tests they keep
  // the spec, as the last line checks.
  ASSERT_THAT(f->Open(kKLRead, kKLShareAll), IsOk());
  const P p("C:\\a\\b");
  EXPECT_THAT(f->SetName("other", 0), HasCode(4115));
  EXPECT_THAT(f->SetPathC("C:\\a\\b"), HasCode(4115));
  EXPECT_THAT(f->SetPath(p), HasCode(4115));
  EXPECT_THAT(f->SetPathParts(p, nullptr, nullptr, nullptr), HasCode(4115));
  EXPECT_THAT(f->EnterSubfolder("b"), HasCode(4115));
  EXPECT_THAT(f->SetToParentFolder(), HasCode(4115));
  EXPECT_THAT(f->SetToDrive(2), HasCode(4115));
  EXPECT_THAT(f->SetToAppFolder(), HasCode(4115));
  EXPECT_THAT(f->SetToAppDrive(), HasCode(4115));
  EXPECT_THAT(f->StandardFileDialog(0, 0, 0, nullptr), HasCode(4115));
  EXPECT_EQ(FullPath(f.get()), "C:\\a\\plain");
}

TEST_F(KLFileSpecTest, EnterSubfolderChecksForAFolder) {
  auto f = DiskFileAt("C:\\a", "plain");
  EXPECT_THAT(f->EnterSubfolder("b"), IsOk());
  EXPECT_EQ(FullPath(f.get()), "C:\\a\\b");
  EXPECT_EQ(f->IsFolder(), 1);

  EXPECT_THAT(f->EnterSubfolder("file.txt"), HasCode(4105));  // a file, not a folder
  EXPECT_EQ(Folder(f.get()), "");
  f = DiskFileAt("C:\\a\\b", "");
  // With 1 the folder check is skipped, so even a plain file's name is taken as a folder.
  EXPECT_THAT(f->EnterSubfolderEx("file.txt", 1), IsOk());
  EXPECT_EQ(FullPath(f.get()), "C:\\a\\b\\file.txt");
  EXPECT_THAT(f->EnterSubfolder(""), HasCode(4120));
  auto empty = DiskFileAt("", "");
  EXPECT_THAT(empty->EnterSubfolder("a"), HasCode(4125));

  // The length-prefixed form cuts the name to 31 characters; C: takes its root first.
  auto root = DiskFileAt("C:", "");
  EXPECT_THAT(root->EnterSubfolderP(P("a")), IsOk());
  EXPECT_EQ(Folder(root.get()), "C:\\a");
  EXPECT_THAT(root->EnterSubfolderEx((std::string(31, 'd') + "zz").c_str(), 1), IsOk());
  EXPECT_EQ(Folder(root.get()), "C:\\a\\" + std::string(31, 'd'));
}

TEST_F(KLFileSpecTest, ParentFolderStopsAtTheRoot) {
  auto f = DiskFileAt("C:\\a\\b", "file.txt");
  // Drops the file name and the last folder in one step: C:\a\b\file.txt becomes C:\a, not C:\a\b.
  EXPECT_THAT(f->SetToParentFolder(), IsOk());
  EXPECT_EQ(FullPath(f.get()), "C:\\a");
  EXPECT_THAT(f->SetToParentFolder(), IsOk());
  EXPECT_EQ(FullPath(f.get()), "C:\\");
  // At the root this succeeds and changes nothing, so a loop that climbs must compare paths
  // instead of waiting for an error.
  EXPECT_THAT(f->SetToParentFolder(), IsOk());
  EXPECT_EQ(FullPath(f.get()), "C:\\");
  auto bare = DiskFileAt("C:", "");
  EXPECT_THAT(bare->SetToParentFolder(), IsOk());
  EXPECT_EQ(FullPath(bare.get()), "C:\\");
  auto empty = DiskFileAt("", "");
  EXPECT_THAT(empty->SetToParentFolder(), HasCode(4105));
}

TEST_F(KLFileSpecTest, SetPathSplitsIntoFolderAndName) {
  // The folder and name are what the object holds afterwards, also for a refused path: a missing
  // folder gives 4105, but the split parts stay.
  struct Case {
    const char* path;
    int32_t result;
    const char* folder;
    const char* name;
  };
  // A path that names an existing folder goes into the folder whole, with its case kept and an
  // empty name. Otherwise the last part becomes the name, and the folder before it must exist.
  const Case cases[] = {
      {"C:\\a\\", 0, "C:\\a", ""},
      {"C:\\A\\B", 0, "C:\\A\\B", ""},
      {"C:\\a\\b\\file.txt", 0, "C:\\a\\b", "file.txt"},
      {"C:\\a\\new.txt", 0, "C:\\a", "new.txt"},  // need not exist
      {"C:\\missing\\x.txt", 4105, "C:\\missing", "x.txt"},
      {"C:\\a\\plain\\x", 4105, "C:\\a\\plain", "x"},  // a file on the way
      {"C:", 0, "C:\\", ""},
      {"", 4125, "", ""},
  };
  for (const Case& c : cases) {
    KLFilePtr<CDiskFile> f(KLNewDiskFile());
    EXPECT_THAT(f->SetPathC(c.path), HasCode(c.result)) << c.path;
    EXPECT_EQ(Folder(f.get()), c.folder) << c.path;
    EXPECT_EQ(std::string(f->name()), c.name) << c.path;
    KLFilePtr<CDiskFile> g(KLNewDiskFile());
    EXPECT_THAT(g->SetPath(P(c.path)), HasCode(c.result)) << c.path;
  }
  KLFilePtr<CDiskFile> f(KLNewDiskFile());
  // 3 + 253 = 256 characters, one more than a length byte can hold, so this case is tried in the
  // zero-terminated form alone.
  EXPECT_THAT(f->SetPathC(("C:\\" + std::string(253, 'x')).c_str()), HasCode(4103));
}

TEST_F(KLFileSpecTest, PathPartsBuildAndSplitASpec) {
  struct Case {
    const char* folder;
    const char* subfolder;  // nullptr: none
    const char* base;
    const char* extension;
    int32_t result;
    const char* full;
  };
  // The extension may come with or without its dot. A 28-character base plus .txt makes 32, one
  // over the 31 allowed, and gives 4103; a base that is 32 long by itself gives 4125.
  const Case cases[] = {
      {"C:\\", "a", "report", "txt", 0, "C:\\a\\report.txt"},
      {"C:\\", "a", "report", ".txt", 0, "C:\\a\\report.txt"},
      {"C:\\", "a", "report", "", 0, "C:\\a\\report"},
      {"C:", "a", "report", nullptr, 0, "C:\\a\\report"},
      {"C:\\a", nullptr, nullptr, nullptr, 0, "C:\\a"},
      {"C:\\a", nullptr, "0123456789012345678901234567", "txt", 4103, nullptr},
      {"C:\\a", nullptr, "01234567890123456789012345678901", nullptr, 4125, nullptr},
      {"", nullptr, "x", nullptr, 4125, nullptr},
  };
  for (const Case& c : cases) {
    KLFilePtr<CDiskFile> f(KLNewDiskFile());
    const P folder(c.folder);
    const P sub(c.subfolder ? c.subfolder : "");
    const P base(c.base ? c.base : "");
    const P ext(c.extension ? c.extension : "");
    const KLErr e = f->SetPathParts(folder, c.subfolder ? sub.bytes : nullptr, c.base ? base.bytes : nullptr,
                                    c.extension ? ext.bytes : nullptr);
    EXPECT_THAT(e, HasCode(c.result)) << c.folder << " " << (c.base ? c.base : "");
    if (c.full) {
      EXPECT_EQ(FullPath(f.get()), c.full);
    } else {
      EXPECT_EQ(Folder(f.get()), "");  // a failure leaves the object reset
    }
  }

  auto f = DiskFileAt("C:\\a", "b.tar.gz");
  unsigned char drive[256], folder[256], base[256], extension[256];
  // The split is at the first dot, so b.tar.gz gives b and .tar.gz, and the extension keeps its
  // dot. A root folder comes back as a single backslash.
  EXPECT_THAT(f->GetPathParts(drive, folder, base, extension), IsOk());
  EXPECT_EQ(Pascal(drive), "C:");
  EXPECT_EQ(Pascal(folder), "\\a");
  EXPECT_EQ(Pascal(base), "b");
  EXPECT_EQ(Pascal(extension), ".tar.gz");
  auto root = DiskFileAt("C:", "noext");
  EXPECT_THAT(root->GetPathParts(drive, folder, base, extension), IsOk());
  EXPECT_EQ(Pascal(folder), "\\");
  EXPECT_EQ(Pascal(base), "noext");
  EXPECT_EQ(Pascal(extension), "");
  auto empty = DiskFileAt("", "");
  EXPECT_THAT(empty->GetPathParts(drive, nullptr, nullptr, nullptr), HasCode(4125));
}

TEST_F(KLFileSpecTest, FolderComponentsAndDrive) {
  auto f = DiskFileAt("C:\\a\\b", "x");
  char out[256];
  // Index 0 is the drive, folders count from 1 and -1 asks for the last one; the file name x is
  // not a component.
  const std::pair<int32_t, const char*> found[] = {{0, "C:"}, {1, "a"}, {2, "b"}, {-1, "b"}};
  for (const auto& [index, text] : found) {
    EXPECT_THAT(f->GetFolderComponent(index, out), IsOk()) << index;
    EXPECT_STREQ(out, text) << index;
  }
  EXPECT_THAT(f->GetFolderComponent(3, out), HasCode(4107));
  EXPECT_THAT(f->GetFolderComponent(-2, out), HasCode(4125));
  unsigned char pout[256];
  EXPECT_THAT(f->GetFolderComponentP(1, pout), IsOk());
  EXPECT_EQ(Pascal(pout), "a");
  EXPECT_THAT(f->GetFolderComponentP(7, pout), HasCode(4107));
  EXPECT_EQ(pout[0], 0);

  int16_t drive = -5;
  EXPECT_THAT(f->GetDrive(&drive), IsOk());
  EXPECT_EQ(drive, 2);
  auto relative = DiskFileAt("\\a", "");
  EXPECT_THAT(relative->GetDrive(&drive), HasCode(4125));
  // A failure stores 0, which is also the number of drive A, so callers must check the result
  // first.
  EXPECT_EQ(drive, 0);
  auto empty = DiskFileAt("", "");
  EXPECT_THAT(empty->GetFolderComponent(-1, out), HasCode(4107));
}

TEST_F(KLFileSpecTest, FullPathNeedsRoomForItAll) {
  auto f = DiskFileAt("C:\\abcdef", "ghi");  // C:\abcdef\ghi: 13 characters
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_THAT(f->GetFullPath(buffer, 10), HasCode(4103));
  // 9 + 3 characters and the terminator fill 13 bytes; with the separator 14 are needed. The '#'
  // at index 13 shows that this byte past the given size was not written.
  EXPECT_THAT(f->GetFullPath(buffer, 13), HasCode(4103));  // folder + name fit, the separator not
  EXPECT_EQ(buffer[13], '#');
  EXPECT_THAT(f->GetFullPath(buffer, 14), IsOk());
  EXPECT_STREQ(buffer, "C:\\abcdef\\ghi");
  EXPECT_THAT(f->GetFullPath(buffer, 3), HasCode(4103));
  EXPECT_THAT(f->GetFullPath(nullptr, 64), HasCode(4103));

  unsigned char p[256];
  // With a small limit the length-prefixed form cuts the path and reports success. A path too long
  // for a length byte, here 243 + 1 + 20 = 264 characters, fails and leaves an empty text.
  EXPECT_THAT(f->GetFullPathP(p, 5), IsOk());
  EXPECT_EQ(Pascal(p), "C:\\ab");
  auto too_long = DiskFileAt(("C:\\" + std::string(240, 'f')).c_str(), std::string(20, 'n').c_str());
  EXPECT_THAT(too_long->GetFullPathP(p, 255), HasCode(4103));
  EXPECT_EQ(p[0], 0);
}

TEST_F(KLFileSpecTest, DrivesAndTheProgramFolder) {
  KLFilePtr<CDiskFile> f(KLNewDiskFile());
  EXPECT_THAT(f->SetToDrive(2), IsOk());
  EXPECT_EQ(FullPath(f.get()), "C:\\");
  EXPECT_THAT(f->SetToDrive(3), HasCode(4105));  // D: is not mapped
  EXPECT_THAT(f->SetToDrive(26), HasCode(4105));
  {
    vell::platform::DriveConfig d;
    d.host_root = data_.Host("a");
    // The mapping of D: lasts for this block and its root is the host folder behind C:\a, so D:\b
    // is the same folder as C:\a\b. The folder check must run before the mapping ends.
    vell::platform::ScopedDrive mapped('D', d);
    EXPECT_THAT(f->SetToDrive(3), IsOk());
    EXPECT_THAT(f->EnterSubfolder("b"), IsOk());
    EXPECT_EQ(FullPath(f.get()), "D:\\b");
    EXPECT_EQ(f->IsFolder(), 1);
  }

  // The program's own path is C:\<PROGRAM>.EXE.
  EXPECT_THAT(f->SetToAppFolder(), IsOk());
  EXPECT_EQ(FullPath(f.get()), "C:\\");
  EXPECT_EQ(f->IsFolder(), 1);
  EXPECT_THAT(f->SetToAppDrive(), IsOk());
  EXPECT_EQ(FullPath(f.get()), "C:\\");
}

TEST_F(KLFileSpecTest, DialogsAnswerCancelledAndLeaveTheObjectReset) {
  vell::testing::UiTestEnvironment ui;
  vell::testing::DialogScript script;  // the user cancels both dialogs
  script.Expect("Save as").Press(IDCANCEL);
  script.Expect("").Press(IDCANCEL);
  auto f = DiskFileAt("C:\\a", "plain");
  EXPECT_THAT(f->StandardFileDialog(0, 1, 0x100, P("Save as")), HasCode(4109));
  // Cancelling loses the spec the object had, so a caller that wants it back must save it first.
  EXPECT_EQ(Folder(f.get()), "");
  f = DiskFileAt("C:\\a", "plain");
  EXPECT_THAT(f->StandardFileDialogList(0, 0, 130), HasCode(4109));
  EXPECT_EQ(Folder(f.get()), "");
  EXPECT_TRUE(script.AllAnswered());
}

TEST_F(KLFileSpecTest, AlternativeSpecsAreNotProvided) {
  auto f = DiskFileAt("C:\\a", "plain");
  uint32_t a = 1, b = 2, c = 3;
  EXPECT_THAT(f->GetSpecAlt(&a, &b, &c), HasCode(4125));
  EXPECT_THAT(f->SetSpecAlt(1, 2, 3), HasCode(4125));
  // After the two refused calls the spec is gone, so they must not be tried on an object whose
  // spec is still needed.
  EXPECT_EQ(Folder(f.get()), "");
}

}  // namespace
