// The file object model: a new object, specs, the reset, copying specs between kinds.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "runtime/klfile/klfile.h"
#include "runtime/klobject.h"
#include "runtime/tests/klfile_fixture.h"
#include "testing/result_matchers.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::TempDataFolder;

using FilePtr = vell::testing::KLFilePtr<>;

// The record borrows both pointers, so the texts must stay alive while it is in use. The fields
// not named here are zeroed.
KLFileSpec SpecOf(const char* folder, const char* name, uint32_t fork = 0) {
  KLFileSpec s{};
  s.folder = folder;
  s.name = name;
  s.fork = fork;
  return s;
}

// A failure becomes the text "<error>", so a comparison fails with a readable message instead of
// showing an unset buffer.
std::string FullPath(CKLFile* f) {
  char path[276];
  if (!f->GetFullPath(path, sizeof path).ok()) return "<error>";
  return path;
}

TEST(FileModel, ANewDiskFileIsClosedWithAnEmptySpec) {
  // Counts are compared with this starting value, so objects that were alive before the test do
  // not disturb it.
  const int32_t before = CKLObject::LiveCount();
  FilePtr f(KLNewDiskFile());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(CKLObject::LiveCount(), before + 1);
  auto* d = static_cast<CDiskFile*>(f.get());
  EXPECT_EQ(d->IsOpen(), 0);
  EXPECT_STREQ(d->folder(), "");
  EXPECT_STREQ(d->name(), "");
  EXPECT_EQ(d->GetFork(), 0u);
  EXPECT_EQ(d->position(), 0u);
  EXPECT_EQ(d->GetKindFlags(), 1u);
  EXPECT_EQ(d->GetAccessMode(), 1u);
  EXPECT_EQ(d->GetShareMode(), 2u);
  KLFileSpec spec;
  // An object without a name refuses to give a spec; callers must check the result before they use
  // the record.
  EXPECT_THAT(d->GetSpec(&spec), HasCode(kKLErrFileNotFound));
  f.reset();
  EXPECT_EQ(CKLObject::LiveCount(), before);
}

TEST(FileModel, SpecsRoundTripBetweenObjects) {
  FilePtr a(KLNewDiskFile()), b(KLNewDiskFile());
  KLFileSpec in = SpecOf("C:\\data", "a.txt", 1);
  ASSERT_THAT(a->SetSpec(&in), IsOk());
  EXPECT_EQ(a->GetFork(), 1u);

  KLFileSpec out;
  // Fills the record with junk, so the zeros checked below prove that GetSpec writes those fields
  // itself.
  std::memset(&out, 0xAB, sizeof out);
  ASSERT_THAT(a->GetSpec(&out), IsOk());
  EXPECT_EQ(out.volume, 0);
  EXPECT_EQ(out.reserved, 0u);
  EXPECT_EQ(out.extra, 0u);
  EXPECT_EQ(out.fork, 1u);
  // Compares pointers, not texts. The record is a view into the object and must not be used after
  // the object is gone.
  EXPECT_EQ(out.folder, static_cast<CDiskFile*>(a.get())->folder());  // points into the object
  EXPECT_STREQ(out.folder, "C:\\data");
  EXPECT_STREQ(out.name, "a.txt");

  ASSERT_THAT(b->SetSpec(&out), IsOk());
  EXPECT_EQ(FullPath(b.get()), "C:\\data\\a.txt");
  // A record that points into the object itself survives the reset.
  ASSERT_THAT(a->SetSpec(&out), IsOk());
  // Object a was just given its own folder and name back. Had SetSpec cleared the object before
  // copying them, the path would be empty here.
  EXPECT_EQ(FullPath(a.get()), "C:\\data\\a.txt");

  // Over-long fields are cut to the object's sizes.
  const std::string long_name(40, 'n');
  KLFileSpec overlong = SpecOf("C:\\x", long_name.c_str());
  ASSERT_THAT(b->SetSpec(&overlong), IsOk());
  // The 40 characters are cut to 31 and the call still succeeds, so a caller is not told about the
  // cut.
  EXPECT_EQ(std::string(static_cast<CDiskFile*>(b.get())->name()), long_name.substr(0, 31));
}

TEST(FileModel, TheSpecCannotChangeWhileOpen) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("open.txt", "x"));
  FilePtr f(KLNewDiskFile());
  KLFileSpec spec = SpecOf("C:\\", "open.txt");
  ASSERT_THAT(f->SetSpec(&spec), IsOk());
  ASSERT_THAT(f->Open(kKLRead, kKLShareAll), IsOk());
  KLFileSpec other = SpecOf("C:\\else", "b.txt");
  EXPECT_THAT(f->SetSpec(&other), HasCode(kKLErrFileAlreadyOpen));
  // ResetState reports with a plain number: 0 when an open file refuses it, 1 when it was done, as
  // a later test checks.
  EXPECT_EQ(f->ResetState(), 0);
  EXPECT_THAT(f->ReservedSpecOpA(0), HasCode(kKLErrFileAlreadyOpen));
  // The refused calls must leave the spec untouched, not half changed.
  EXPECT_EQ(FullPath(f.get()), "C:\\open.txt");
  EXPECT_THAT(f->Close(), IsOk());

  // Closed: the reserved spec operations reset the object, then answer 4125.
  EXPECT_THAT(f->ReservedSpecOpA(0), HasCode(kKLErrProgram));
  auto* d = static_cast<CDiskFile*>(f.get());
  EXPECT_STREQ(d->folder(), "");
  EXPECT_STREQ(d->name(), "");
  // The first reserved operation emptied the object, so a spec is set again to give the second one
  // something to clear.
  ASSERT_THAT(f->SetSpec(&spec), IsOk());
  EXPECT_THAT(f->ReservedSpecOpB(1, 2), HasCode(kKLErrProgram));
  EXPECT_STREQ(d->folder(), "");
}

TEST(FileModel, CopySpecFromFollowsTheKindFlags) {
  FilePtr disk(KLNewDiskFile()), text(KLNewTextFile());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetKindFlags(), 3u);
  KLFileSpec spec = SpecOf("C:\\d", "t.txt");
  ASSERT_THAT(disk->SetSpec(&spec), IsOk());
  // The text file's flags 3 contain the disk file's 1, but not the other way round. Hence text to
  // disk works below and disk to text is refused here.
  EXPECT_THAT(text->CopySpecFrom(disk.get()), HasCode(kKLErrProgram));  // a text file takes only a text file's spec

  KLFileSpec tspec = SpecOf("C:\\e", "u.txt");
  ASSERT_THAT(text->SetSpec(&tspec), IsOk());
  ASSERT_THAT(disk->CopySpecFrom(text.get()), IsOk());
  EXPECT_EQ(FullPath(disk.get()), "C:\\e\\u.txt");
  EXPECT_THAT(disk->CopySpecFrom(nullptr), HasCode(kKLErrProgram));
}

TEST(FileModel, ModesYieldsAndDefaults) {
  FilePtr f(KLNewDiskFile());
  // A mode of -1 keeps the present value, so access becomes 3 while share stays 2; the next call
  // does the reverse.
  f->SetOpenModes(3, -1);
  EXPECT_EQ(f->GetAccessMode(), 3u);
  EXPECT_EQ(f->GetShareMode(), 2u);
  f->SetOpenModes(-1, 0);
  EXPECT_EQ(f->GetShareMode(), 0u);
  EXPECT_EQ(f->ResetState(), 1);
  EXPECT_EQ(f->GetAccessMode(), 1u);

  // Statics, because a lambda must capture nothing to be passed as a plain callback. calls is set
  // again below so that a repeated run starts from 0.
  static uint32_t calls = 0, last = 0;
  calls = 0;
  auto mine = [](uint32_t a) {
    ++calls;
    last = a;
  };
  auto library = [](uint32_t a) {
    // Adds 100 where the object's own callback adds 1, so the total tells which one ran: 1, then
    // 101, then 201.
    calls += 100;
    last = a;
  };
  f->SetYieldCallback(7, mine);
  f->CallYield();
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(last, 7u);
  KLSetDefaultYieldCallback(9, library);
  f->SetYieldCallback(0, nullptr);  // routine 0: the library's pair
  f->CallYield();
  EXPECT_EQ(calls, 101u);
  EXPECT_EQ(last, 9u);
  KLCallDefaultYield();
  EXPECT_EQ(calls, 201u);
  // The default pair belongs to the whole library, so it is removed before other tests can call
  // it.
  KLSetDefaultYieldCallback(0, nullptr);

  // CKLFile's defaults that the disk file keeps.
  uint16_t w = 5;
  uint32_t l = 5;
  EXPECT_THAT(f->ReservedGetWord(&w), HasCode(kKLErrProgram));
  EXPECT_THAT(f->ReservedGetLong(&l), HasCode(kKLErrProgram));
  // Both outputs started at 5: the calls fail, yet they still set the values to 0.
  EXPECT_EQ(w, 0);
  EXPECT_EQ(l, 0u);
  int32_t n = 0;
  EXPECT_THAT(f->ReadLine(nullptr, &n), HasCode(kKLErrProgram));
  EXPECT_THAT(f->Printf("x"), HasCode(kKLErrProgram));
  EXPECT_EQ(f->SetFork(1), 1u);
  EXPECT_EQ(f->GetFork(), 1u);
}

}  // namespace
