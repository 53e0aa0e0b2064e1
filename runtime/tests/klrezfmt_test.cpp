// Resource forks: written, changed, compacted, reopened and validated; damaged at known
// offsets; kept whole when a write fails half-way.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/klcodepage.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "runtime/klrezfmt.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/tests/klstartup_fixture.h"
#include "testing/bytes.h"
#include "testing/console_capture.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::BeBytes;
using vell::testing::BeU16;
using vell::testing::BeU32;

const KLOSType kText = KLFourCC("TEXT");
const KLOSType kPict = KLFourCC("PICT");
const KLOSType kStrList = KLFourCC("STR#");

// The handle is the caller's until AddResource accepts it. After a refusal the caller still has to
// dispose of it, as the full-map test does.
KLHandle Hand(const std::string& bytes) {
  KLHandle h = 0;
  EXPECT_EQ(KLPtrToHand(bytes.data(), &h, static_cast<uint32_t>(bytes.size())), 0);
  return h;
}

std::string Text(KLHandle h) {
  KLHandleLock lock(h);
  return lock ? std::string(lock.chars(), lock.size()) : std::string("<none>");
}

// Each test gets its own fixture object and so its own folder, which is why many of them can use
// the name sample.rsrc. Files are made through the library's "C:\" paths and read back as raw
// bytes through dir_, so what a source reports can be compared with what it wrote.
class ForkTest : public ::testing::Test {
 protected:
  // A closed disk file object for "C:\<name>" (its resource fork with fork 1).
  static CKLFile* FileAt(const std::string& name, uint32_t fork = kKLDataFork) {
    CDiskFile* f = KLNewDiskFile();
    EXPECT_EQ(f->SetPathC(("C:\\" + name).c_str()), 0);
    f->SetFork(fork);
    return f;
  }
  // Opens a fork for reading in a new source; the source is the caller's.
  static CRezFmt* OpenFork(const std::string& name, KLErr* result = nullptr, uint32_t fork = kKLDataFork) {
    // The source comes back even when Open fails, so tests put it in a unique_ptr before they look
    // at the error. Open clears f when it takes the file object over; after a failure f is still
    // set and has to be deleted here.
    auto* r = new CRezFmt;
    CKLFile* f = FileAt(name, fork);
    KLErr err = r->Open(&f, 1);
    if (result) *result = err;
    if (f) f->Delete();
    return r;
  }
  // A fork with resources TEXT 1 "first block", TEXT 2 "second", PICT 9 "picture".
  void WriteSample(const std::string& name) {
    // Three blocks follow the 256 reserved bytes, each a 4-byte length and its contents: 15 bytes
    // at 256, 10 at 271 and 11 at 281. The map starts at 292 and takes 88 bytes: 30 fixed, 16 for
    // two types, 36 for three references and 6 for the name "Intro". The file has 380 bytes in
    // all, and offsets in later tests rest on these sizes.
    CRezFmt r;
    CKLFile* f = FileAt(name);
    ASSERT_EQ(r.Create(&f, 0, 0), 0);
    KLStr255 n;
    KLPStrSet(n, "Intro");
    ASSERT_EQ(r.AddResource(Hand("first block"), kText, 1, n), 0);
    ASSERT_EQ(r.AddResource(Hand("second"), kText, 2, nullptr), 0);
    ASSERT_EQ(r.AddResource(Hand("picture"), kPict, 9, nullptr), 0);
    ASSERT_EQ(r.Compact(), 0);
  }
  // The position is that of the contents, past the 4-byte length word, so the first block of a
  // fork gives 260 and not 256.
  uint32_t DataPosition(CRezFmt& r, KLOSType type, int id) {
    uint32_t position = 0, size = 0;
    EXPECT_EQ(r.GetResourceDataInfo(type, id, nullptr, &position, &size), 0);
    return position;
  }

  // Locals of a test body are destroyed before this member, so sources are closed while the folder
  // still exists.
  vell::testing::TempDataFolder dir_;
};

// Create writes the empty fork at once, without a Compact. With no data between them, the data and
// the map both start at 256.
TEST_F(ForkTest, ANewForkIsItsReservedStartAndAnEmptyMap) {
  CRezFmt r;
  CKLFile* f = FileAt("new.rsrc");
  ASSERT_EQ(r.Create(&f, 0, 0), 0);
  EXPECT_EQ(f, nullptr);
  EXPECT_TRUE(r.IsOpen());
  const std::string bytes = dir_.ReadFile("new.rsrc");
  // The size is asserted before anything is read through p, since the reads below use fixed
  // offsets and would run past the end of a shorter string.
  ASSERT_EQ(bytes.size(), 256u + 30u);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(BeU32(p), 256u);
  EXPECT_EQ(BeU32(p + 4), 256u);
  EXPECT_EQ(BeU32(p + 8), 0u);
  EXPECT_EQ(BeU32(p + 12), 30u);
  EXPECT_EQ(bytes.substr(16, 240), std::string(240, '\0'));
  EXPECT_EQ(bytes.substr(256, 16), bytes.substr(0, 16));  // the map's copy of the header
  EXPECT_EQ(BeU16(p + 256 + 24), 28);                     // type list offset
  EXPECT_EQ(BeU16(p + 256 + 26), 30);                     // name list offset
  EXPECT_EQ(BeU16(p + 256 + 28), 0xFFFF);                 // no types
  EXPECT_EQ(r.ValidateMap(), 0);
  EXPECT_EQ(r.IsChanged(), 0);
}

// Follows one resource from its handle to the fields of the written map, then reads it back
// through a second source. The contents cost 14 bytes of data, a length word and ten digits; the
// name costs 4 bytes of map, a length byte and three letters.
TEST_F(ForkTest, OneNamedResourceOfANewType) {
  CRezFmt r;
  CKLFile* f = FileAt("one.rsrc");
  ASSERT_EQ(r.Create(&f, 0, 0), 0);
  KLStr255 name;
  KLPStrSet(name, "abc");
  ASSERT_EQ(r.AddResource(Hand("0123456789"), kText, 128, name), 0);
  EXPECT_EQ(r.IsChanged(), 1);
  ASSERT_EQ(r.Compact(), 0);
  EXPECT_EQ(r.header().data_length, 14u);
  EXPECT_EQ(r.header().map_length, 30u + 8 + 12 + 4);
  const std::string bytes = dir_.ReadFile("one.rsrc");
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  ASSERT_EQ(bytes.size(), 256u + 14 + 54);
  EXPECT_EQ(BeU32(p + 256), 10u);  // the length word
  // The map begins after the 256 reserved bytes and 14 data bytes. In it the type entry is at 30,
  // the reference at 38 and the names at 50. The offset 10 in the type entry counts from the type
  // list at 28, which gives that 38.
  const uint8_t* map = p + 270;
  EXPECT_EQ(BeU32(map + 30), kText);
  EXPECT_EQ(BeU16(map + 34), 0);   // one resource
  EXPECT_EQ(BeU16(map + 36), 10);  // its reference: 2 + 8
  EXPECT_EQ(BeU16(map + 38), 128);
  EXPECT_EQ(BeU16(map + 40), 0);   // name offset
  EXPECT_EQ(BeU32(map + 42), 0u);  // attributes 0, data offset 0
  EXPECT_EQ(bytes.substr(270 + 50), "\x03" "abc");
  EXPECT_EQ(r.IsChanged(), 0);
  // The writer is closed first because it holds the file without sharing, and a second source
  // could not open it.
  r.CloseResFile();

  KLErr err;
  std::unique_ptr<CRezFmt> back(OpenFork("one.rsrc", &err));
  ASSERT_EQ(err, 0);
  EXPECT_EQ(Text(back->GetResource(kText, 128)), "0123456789");
  KLStr255 upper;
  KLPStrSet(upper, "ABC");
  EXPECT_EQ(Text(back->GetNamedResource(kText, upper)), "0123456789");  // names compare case-blind
  KLStr255 got;
  EXPECT_EQ(back->GetResourceName(kText, 128, got), 0);
  EXPECT_EQ(KLPStrToString(got), "abc");
  EXPECT_EQ(back->GetResourceName(kText, 129, got), 4705);
}

TEST_F(ForkTest, ChangedResourcesAreRewrittenInPlaceOrMovedToTheEnd) {
  WriteSample("sample.rsrc");
  CRezFmt r;
  CKLFile* f = FileAt("sample.rsrc");
  ASSERT_EQ(r.Open(&f, 0), 0);
  EXPECT_EQ(DataPosition(r, kText, 1), 256u + 4);
  EXPECT_EQ(DataPosition(r, kText, 2), 256u + 15 + 4);
  EXPECT_EQ(DataPosition(r, kPict, 9), 256u + 15 + 10 + 4);

  // Smaller: written where it was, every later block moves down.
  KLHandle first = r.GetResource(kText, 1);
  // The cached handle is edited in place; ChangedResource then tells the source that its contents
  // have to be written by the next Compact.
  ASSERT_EQ(KLPtrToXHand("tiny", first, 4), 0);
  ASSERT_EQ(r.ChangedResource(kText, 1), 0);
  ASSERT_EQ(r.Compact(), 0);
  EXPECT_EQ(DataPosition(r, kText, 1), 256u + 4);
  // The first block shrank from 15 to 8 bytes, so the later ones move down by 7: TEXT 2 from 271
  // to 264 and PICT 9 from 281 to 274. The extra 4 is the length word.
  EXPECT_EQ(DataPosition(r, kText, 2), 256u + 8 + 4);
  EXPECT_EQ(DataPosition(r, kPict, 9), 256u + 8 + 10 + 4);
  EXPECT_EQ(r.header().data_length, 8u + 10 + 11);

  // Larger than its block: written after all the others.
  KLHandle second = r.GetResource(kText, 2);
  ASSERT_EQ(KLPtrToXHand("a much longer second", second, 20), 0);
  ASSERT_EQ(r.ChangedResource(kText, 2), 0);
  ASSERT_EQ(r.Compact(), 0);
  // TEXT 2 now needs 24 bytes where it had 10, so PICT 9 closes the gap at 264 and TEXT 2 follows
  // its 11 bytes at 275.
  EXPECT_EQ(DataPosition(r, kPict, 9), 256u + 8 + 4);
  EXPECT_EQ(DataPosition(r, kText, 2), 256u + 8 + 11 + 4);

  // Removing the only resource of a type removes the type and its block.
  ASSERT_EQ(r.RemoveResource(kPict, 9), 0);
  EXPECT_EQ(r.TypeCount(), 1);
  EXPECT_EQ(r.IsChanged(), 1);
  ASSERT_EQ(r.Compact(), 0);
  EXPECT_EQ(r.ReferenceCount(), 2);
  // The 11 bytes of PICT 9 are gone, which leaves 8 for "tiny" and 24 for the long text. The file
  // size is checked too, so no stale bytes may remain after the map.
  EXPECT_EQ(r.header().data_length, 8u + 24);
  EXPECT_EQ(dir_.ReadFile("sample.rsrc").size(), 256u + 32 + r.header().map_length);

  KLErr err;
  // OpenFork returns a source even when the open fails, so it is freed by the reset below before
  // the variable is used again.
  std::unique_ptr<CRezFmt> back(OpenFork("sample.rsrc", &err));
  EXPECT_NE(err, 0);  // the writer still holds it without sharing
  back.reset();
  ASSERT_EQ(r.ValidateMap(), 0);
  r.CloseResFile();
  back.reset(OpenFork("sample.rsrc", &err));
  ASSERT_EQ(err, 0);
  EXPECT_EQ(Text(back->GetResource(kText, 1)), "tiny");
  EXPECT_EQ(Text(back->GetResource(kText, 2)), "a much longer second");
  EXPECT_EQ(back->GetResource(kPict, 9), 0u);
  EXPECT_EQ(back->ValidateMap(), 0);
  // No side file is left behind.
  size_t entries = 0;
  // The one entry counted has to be sample.rsrc itself, so a temporary file used by an earlier
  // Compact must be gone by now.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// A fork held in memory has its resources nowhere else: a copy asked for leaves them there,
// and so does a resource added or changed in a fork on disk before it is written.
TEST_F(ForkTest, CopiesLeaveResourcesHeldOnlyInMemory) {
  CRezFmt memory;
  ASSERT_EQ(memory.NewEmptyMap(), 0);
  ASSERT_EQ(memory.AddResource(Hand("only here"), kText, 5, nullptr), 0);
  KLStr255 name;
  KLPStrSet(name, "named");
  ASSERT_EQ(memory.AddResource(Hand("by name"), kPict, 6, name), 0);
  // The second pass is the real test: had the first copy been the cached handle itself, disposing
  // of it would have taken the only contents with it.
  for (int i = 0; i < 2; ++i) {
    KLHandle copy = memory.GetResourceCopy(kText, 5);
    EXPECT_EQ(Text(copy), "only here");
    KLDispose(&copy);
    copy = memory.GetNamedResourceCopy(kPict, name);
    EXPECT_EQ(Text(copy), "by name");
    KLDispose(&copy);
  }
  EXPECT_EQ(Text(memory.GetResource(kText, 5)), "only here");

  {
    CRezFmt disk;
    CKLFile* f = FileAt("edited.rsrc");
    ASSERT_EQ(disk.Create(&f, 0, 0), 0);
    ASSERT_EQ(disk.AddResource(Hand("first"), kText, 1, nullptr), 0);
    ASSERT_EQ(disk.Compact(), 0);
    KLHandle cached = disk.GetResource(kText, 1);
    ASSERT_EQ(KLPtrToXHand("changed", cached, 7), 0);
    // Until the next Compact the file still holds "first", so the copy below has to come from the
    // cached handle and not from disk.
    ASSERT_EQ(disk.ChangedResource(kText, 1), 0);
    KLHandle copy = disk.GetResourceCopy(kText, 1);
    EXPECT_EQ(Text(copy), "changed");
    KLDispose(&copy);
    ASSERT_EQ(disk.Compact(), 0);
  }
  KLErr err;
  std::unique_ptr<CRezFmt> r(OpenFork("edited.rsrc", &err));
  ASSERT_EQ(err, 0);
  EXPECT_EQ(Text(r->GetResource(kText, 1)), "changed") << "the change was written, not lost";
}

TEST_F(ForkTest, EditsOfTheMapKeepItValid) {
  CRezFmt r;
  ASSERT_EQ(r.NewEmptyMap(), 0);
  KLStr255 a, b;
  KLPStrSet(a, "alpha");
  KLPStrSet(b, "beta");
  ASSERT_EQ(r.AddResource(Hand("1"), kText, 1, a), 0);
  ASSERT_EQ(r.AddResource(Hand("2"), kPict, 2, b), 0);
  ASSERT_EQ(r.AddResource(Hand("3"), kText, 3, nullptr), 0);  // goes between TEXT 1 and PICT 2
  EXPECT_EQ(r.ValidateMap(), 0);
  EXPECT_EQ(r.SetResourceID(kText, 3, 30), 0);
  EXPECT_EQ(Text(r.GetResource(kText, 30)), "3");
  // The moved reference goes to the end of the new type's run, so PICT lists 2 before 1 from here
  // on, as the enumeration below checks.
  EXPECT_EQ(r.ChangeResourceType(kText, 1, kPict), 0);  // keeps its name and data
  EXPECT_EQ(r.ValidateMap(), 0);
  EXPECT_EQ(Text(r.GetNamedResource(kPict, a)), "1");
  EXPECT_EQ(r.ChangeResourceType(kText, 30, KLFourCC("NEW ")), 0);  // TEXT empties and goes
  EXPECT_EQ(r.TypeCount(), 2);
  EXPECT_EQ(r.ValidateMap(), 0);
  // PICT 1 and PICT 2 now both carry "alpha"; the map counts as valid even though the name is not
  // unique.
  EXPECT_EQ(r.SetResourceName(kPict, 2, a), 0);  // renamed: "beta" leaves the name list
  EXPECT_EQ(r.ValidateMap(), 0);
  KLStr255 empty = {0};
  EXPECT_EQ(r.SetResourceName(kPict, 1, empty), 0);
  EXPECT_EQ(r.ValidateMap(), 0);

  std::vector<KLOSType> types;
  EXPECT_EQ(r.EnumTypes(
                [](KLOSType t, void* c) -> int32_t {
                  // The callbacks have no captures, because the source takes plain function
                  // pointers. The vector travels through the context pointer instead, and
                  // returning 0 goes on to the next entry.
                  static_cast<std::vector<KLOSType>*>(c)->push_back(t);
                  return 0;
                },
                &types),
            0);
  EXPECT_EQ(types, (std::vector<KLOSType>{kPict, KLFourCC("NEW ")}));
  std::vector<int32_t> ids;
  EXPECT_EQ(r.EnumResources(
                kPict,
                [](KLOSType, int32_t id, const unsigned char*, void* c) -> int32_t {
                  static_cast<std::vector<int32_t>*>(c)->push_back(id);
                  return 0;
                },
                &ids),
            0);
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 1}));
  // TEXT is gone from the map, so the call ends with 4705 before a callback is needed, which is
  // why it can be null here.
  EXPECT_EQ(r.EnumResources(kText, nullptr, nullptr), 4705);

  EXPECT_EQ(r.RemoveResource(kPict, 2), 0);
  EXPECT_EQ(r.ValidateMap(), 0);
  // All the calls in the list run, in order, before the loop body does. Each names a resource that
  // is no longer in the map.
  for (KLErr e : {r.RemoveResource(kPict, 2), r.ChangedResource(kText, 1), r.SetResourceID(kText, 1, 2),
                  r.ChangeResourceType(kText, 1, kPict), r.SetResourceName(kText, 1, a)})
    EXPECT_EQ(e, 4705);
  EXPECT_EQ(r.Compact(), 4105);  // memory only
}

TEST_F(ForkTest, AFullMapIsRefusedAndStillReadsBack) {
  CRezFmt r;
  CKLFile* f = FileAt("full.rsrc");
  ASSERT_EQ(r.Create(&f, 0, 0), 0);
  int32_t added = 0;
  KLErr err = 0;
  // The bound of 5000 only ends the loop if the map is never refused; err is then still 0 and the
  // check after the loop fails.
  while (err == 0 && added < 5000) {
    KLHandle h = Hand("x");
    // IDs count up over both types, even ones for PICT and odd ones for TEXT, so the type of a
    // resource can be told from its ID.
    err = r.AddResource(h, added % 2 ? kText : kPict, added, nullptr);
    if (err == 0)
      ++added;
    else
      KLDispose(&h);
  }
  EXPECT_EQ(err, 4701);
  // At 12 bytes each, 2700 references already take 32,400 bytes of the map.
  EXPECT_GT(added, 2700);
  // The refused call must not leave a half-made entry: the map still validates, can be written,
  // and reads back with exactly the accepted number of references.
  EXPECT_EQ(r.ValidateMap(), 0);
  ASSERT_EQ(r.Compact(), 0);
  r.CloseResFile();
  std::unique_ptr<CRezFmt> back(OpenFork("full.rsrc", &err));
  ASSERT_EQ(err, 0);
  EXPECT_EQ(back->ReferenceCount(), added);
  EXPECT_EQ(Text(back->GetResource(kText, 1)), "x");
  // The last resource accepted has the ID added - 1 and so the opposite parity. With added = 2701
  // it would be ID 2700, which is even and therefore a PICT.
  EXPECT_EQ(Text(back->GetResource(added % 2 ? kPict : kText, added - 1)), "x");
}

TEST_F(ForkTest, AResourceBeyondTheOffsetRangeStaysUnwritten) {
  CRezFmt r;
  CKLFile* f = FileAt("large.rsrc");
  ASSERT_EQ(r.Create(&f, 0, 0), 0);
  // With its length word the block takes 0xFFFFFC + 4 = 0x1000000 bytes, so the next one would
  // start at offset 0x1000000. A reference keeps its data offset in 24 bits, at most 0xFFFFFF, so
  // the first resource fits and the second has no offset that can be stored.
  KLHandle big = KLNewHandleClear(0xFFFFFC);  // its block ends at 16 MB
  ASSERT_NE(big, 0u);
  ASSERT_EQ(r.AddResource(big, kText, 1, nullptr), 0);
  ASSERT_EQ(r.AddResource(Hand("late"), kText, 2, nullptr), 0);
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(r.Compact(), 4704);
  EXPECT_TRUE(console.Contains(" ** TOO LARGE **"));
  EXPECT_EQ(r.GetResourceSize(kText, 1), 0xFFFFFC);
  EXPECT_EQ(r.IsChanged(), 1);  // the second still waits
  uint32_t position, size;
  // The second resource has no place in the file, so asking for its position fails, while its
  // contents are still held in memory and can be read.
  EXPECT_EQ(r.GetResourceDataInfo(kText, 2, nullptr, &position, &size), 4702);
  EXPECT_EQ(Text(r.GetResource(kText, 2)), "late");
}

TEST_F(ForkTest, CachedResourcesArePurgedReloadedReleasedAndHandedOver) {
  WriteSample("sample.rsrc");
  KLErr err;
  std::unique_ptr<CRezFmt> r(OpenFork("sample.rsrc", &err));
  ASSERT_EQ(err, 0);
  KLHandle first = r->GetResource(kText, 1);
  // A second request gives the same handle, so its holders share one cached copy and see each
  // other's edits.
  EXPECT_EQ(r->GetResource(kText, 1), first);
  EXPECT_EQ(r->GetResourceSize(kText, 1), 11);
  EXPECT_EQ(r->GetResourceSize(kText, 2), 6);  // from the file
  EXPECT_EQ(r->GetResourceSize(kText, 3), -1);

  r->PurgeResources();
  // The purge frees the contents but not the handle, so first stays valid for its holders and is
  // filled again by the next request.
  EXPECT_EQ(KLHIsPurged(first), 1);
  EXPECT_EQ(r->GetResource(kText, 1), first);  // read again into the same handle
  EXPECT_EQ(Text(first), "first block");

  // This edit is not reported with ChangedResource, and reloading replaces it with the 11 bytes
  // from the file.
  ASSERT_EQ(KLPtrToXHand("x", first, 1), 0);
  EXPECT_EQ(r->ReloadResource(first), 0);  // the first reference entry is searched too
  EXPECT_EQ(Text(first), "first block");
  EXPECT_EQ(r->ReloadResource(12345), 4705);

  // A copy of the cached handle: the holder of the cached one keeps it.
  KLHandle copy = r->GetResourceCopy(kText, 1);
  EXPECT_NE(copy, first);
  EXPECT_EQ(Text(copy), "first block");
  KLDispose(&copy);
  EXPECT_EQ(r->GetResource(kText, 1), first);
  EXPECT_EQ(Text(first), "first block");
  KLHandle second = r->GetResource(kText, 2);
  EXPECT_EQ(r->ReleaseResource(&second), 0);
  EXPECT_EQ(second, 0u);
  // The variable is 0 after the first release. Handle 0 must not match a resource that has simply
  // not been loaded yet, such as PICT 9 here.
  EXPECT_EQ(r->ReleaseResource(&second), 4705);
}

// A valid fork with two resources, then damaged at known offsets.
TEST_F(ForkTest, DamagedForksAreRefusedWithoutReadingPastTheirEnd) {
  WriteSample("good.rsrc");
  const std::string good = dir_.ReadFile("good.rsrc");
  // Bytes 4 to 7 of the header give the map's offset, 292 for this sample; the map cases are
  // patched relative to it.
  const uint32_t map = BeU32(reinterpret_cast<const uint8_t*>(good.data()) + 4);
  struct Case {
    const char* what;
    size_t offset;  // where the bytes are patched; npos: the file is cut to `size`
    std::string bytes;
    size_t size;
    int32_t code;  // of OpenResFile
  };
  auto u32 = [](uint32_t v) { return BeBytes().U32(v).AsString(); };
  auto u16 = [](uint16_t v) { return BeBytes().U16(v).AsString(); };
  const size_t cut = std::string::npos;
  // In the sample's map the type entries are at 30 (TEXT) and 38 (PICT), and the references start
  // at 46, written here as 30 + 16. Offsets in the type entries count from 28, so TEXT has 18 and
  // PICT has 18 + 24 = 42. Setting PICT's to 18 makes both types use the same references. Counts
  // are stored less one: a 2 means three references, which stretches TEXT's run from 18 to 54,
  // over PICT's. Files too short for the 16-byte header give 4107, the other damage 4702.
  const std::vector<Case> cases = {
      {"empty file", cut, "", 0, 4107},
      {"short header", cut, "", 10, 4107},
      {"map offset past the end", 4, u32(static_cast<uint32_t>(good.size()) + 1), 0, 4702},
      {"map header past the end", 4, u32(static_cast<uint32_t>(good.size()) - 10), 0, 4702},
      {"negative data offset", 0, u32(0x80000000), 0, 4702},
      {"data offset inside the header", 0, u32(8), 0, 4702},
      {"data length past the end", 8, u32(static_cast<uint32_t>(good.size())), 0, 4702},
      {"map length past the end", 12, u32(static_cast<uint32_t>(good.size())), 0, 4702},
      {"huge type count", map + 28, u16(0x7FFE), 0, 4702},
      {"type count below -1", map + 28, u16(0xFFFD), 0, 4702},
      {"name list before the type list", map + 26, u16(20), 0, 4702},
      {"name list past the end", map + 26, u16(0x7000), 0, 4702},
      {"reference offset out of range", map + 30 + 6, u16(400), 0, 4702},
      {"reference run too long", map + 30 + 4, u16(5), 0, 4702},
      {"data offset past the end", map + 30 + 16 + 4, u32(0x00FFFF00), 0, 4702},
      {"name offset past the list", map + 30 + 16 + 2, u16(200), 0, 4702},
      // Type lists that overlap or repeat a type: an edit of one would shift the other.
      {"two types sharing references", map + 30 + 8 + 6, u16(18), 0, 4702},
      {"type list inside another", map + 30 + 4, BeBytes().U16(2).U16(18).AsString(), 0, 4702},
      {"one type listed twice", map + 30 + 8, u32(kText), 0, 4702},
      {"truncated map", cut, "", good.size() - 3, 4702},
  };
  for (const Case& c : cases) {
    // Each case starts from the good bytes again, so it is refused for its own damage alone.
    std::string bytes = good;
    if (c.offset == cut)
      bytes.resize(c.size);
    else
      bytes.replace(c.offset, c.bytes.size(), c.bytes);
    ASSERT_TRUE(dir_.WriteFile("bad.rsrc", bytes));

    CKLFile* f = FileAt("bad.rsrc");
    // OpenResFile wants a file that is already open and does not take it over: the test closes it
    // and uses the same object again for Open below.
    ASSERT_EQ(f->Open(kKLRead, kKLShareRead), 0);
    CRezFmt r;
    EXPECT_EQ(r.OpenResFile(f), c.code) << c.what;
    // A refused map must not stay half-loaded, so the source has to report no types.
    EXPECT_EQ(r.TypeCount(), 0) << c.what;
    (void)f->Close();

    vell::testing::ConsoleCapture quiet;
    CRezFmt s;
    // Open answers 4111 whichever check failed; the detailed code comes only from OpenResFile.
    EXPECT_EQ(s.Open(&f, 1), 4111) << c.what;
    ASSERT_NE(f, nullptr) << c.what;  // still the caller's, and closed
    EXPECT_EQ(f->IsOpen(), 0) << c.what;
    f->Delete();
  }
}

TEST_F(ForkTest, ALengthWordPastTheEndGivesNoResource) {
  WriteSample("good.rsrc");
  std::string bytes = dir_.ReadFile("good.rsrc");
  // The contents start at 260 (0x104). Adding 0xFFFFFFF0 gives 0x1000000F4, which wraps to 244 in
  // 32 bits and looks like an end inside the file, so this value also catches a range check that
  // adds in 32 bits.
  bytes.replace(256, 4, BeBytes().U32(0xFFFFFFF0).AsString());  // TEXT 1's length word
  ASSERT_TRUE(dir_.WriteFile("bad.rsrc", bytes));
  KLErr err;
  std::unique_ptr<CRezFmt> r(OpenFork("bad.rsrc", &err));
  // The map itself is valid, so the fork opens. The length word matters only when the resource is
  // asked for, and a bad one costs that resource alone.
  ASSERT_EQ(err, 0);
  EXPECT_EQ(r->GetResource(kText, 1), 0u);
  EXPECT_EQ(r->GetResourceSize(kText, 1), -1);
  uint32_t position, size;
  EXPECT_EQ(r->GetResourceDataInfo(kText, 1, nullptr, &position, &size), 4702);
  EXPECT_EQ(Text(r->GetResource(kText, 2)), "second");
}

// Makes writes fail beyond a given file size by lowering the soft limit. Passing it normally
// raises SIGXFSZ, which ends the process; with the signal ignored the write returns an error
// instead. The hard limit is left alone so that the destructor may raise the soft one again. Both
// settings cover the whole process, so an object should live only around the write that is meant
// to fail.
class RLimitGuard {
 public:
  explicit RLimitGuard(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = old_;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~RLimitGuard() {
    // The limit goes back before the signal does, so no write can meet the low limit with the old
    // signal handling in force.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit old_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(ForkTest, AWriteThatFailsHalfWayLeavesTheForkAsItWas) {
  WriteSample("sample.rsrc");
  const std::string before = dir_.ReadFile("sample.rsrc");
  CRezFmt r;
  CKLFile* f = FileAt("sample.rsrc");
  ASSERT_EQ(r.Open(&f, 0), 0);
  KLHandle first = r.GetResource(kText, 1);
  ASSERT_EQ(KLPtrToXHand("tiny", first, 4), 0);  // moves every later block
  ASSERT_EQ(r.ChangedResource(kText, 1), 0);
  ASSERT_EQ(r.AddResource(Hand(std::string(4096, 'z')), kText, 3, nullptr), 0);
  {
    // The sample has 380 bytes, which makes the limit 480, while the block of TEXT 3 alone needs
    // 4100. The inner scope lifts the limit again before the retry below.
    RLimitGuard limit(before.size() + 100);  // the new fork cannot be written whole
    EXPECT_NE(r.Compact(), 0);
  }
  EXPECT_EQ(dir_.ReadFile("sample.rsrc"), before);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 1u);  // the side file is gone
  // The edits stay pending after the failure, so the next Compact writes them without the caller
  // having to repeat them.
  EXPECT_EQ(r.IsChanged(), 1);
  EXPECT_EQ(Text(r.GetResource(kText, 2)), "second");  // the old map still reads the old file

  ASSERT_EQ(r.Compact(), 0);  // and a later write starts again from it
  r.CloseResFile();
  KLErr err;
  std::unique_ptr<CRezFmt> back(OpenFork("sample.rsrc", &err));
  ASSERT_EQ(err, 0);
  EXPECT_EQ(Text(back->GetResource(kText, 1)), "tiny");
  EXPECT_EQ(Text(back->GetResource(kText, 2)), "second");
  EXPECT_EQ(back->GetResourceSize(kText, 3), 4096);
  EXPECT_EQ(Text(back->GetResource(kPict, 9)), "picture");
}

TEST_F(ForkTest, AForkOpenedForReadingIsNotWritten) {
  WriteSample("sample.rsrc");
  const std::string before = dir_.ReadFile("sample.rsrc");
  KLErr err;
  std::unique_ptr<CRezFmt> r(OpenFork("sample.rsrc", &err));
  ASSERT_EQ(err, 0);
  // Adding works because it changes only the map and handles in memory; the refusal comes when
  // Compact tries to write.
  ASSERT_EQ(r->AddResource(Hand("new"), kText, 5, nullptr), 0);
  EXPECT_NE(r->Compact(), 0);
  EXPECT_EQ(dir_.ReadFile("sample.rsrc"), before);
}

TEST_F(ForkTest, AForkInsideALargerFileIsPackedInPlace) {
  WriteSample("sample.rsrc");
  const std::string fork = dir_.ReadFile("sample.rsrc");
  const std::string prefix(100, 'P');
  ASSERT_TRUE(dir_.WriteFile("packed.bin", prefix + fork));

  CRezFmt r;
  // The range is set before Open, which looks for the fork's header at its start, here 100.
  // Offsets stored in the fork count from there, so the sample's bytes can be read at the new
  // place unchanged.
  r.SetForkRange(100, static_cast<uint32_t>(fork.size()));
  CKLFile* f = FileAt("packed.bin");
  ASSERT_EQ(r.Open(&f, 0), 0);
  EXPECT_EQ(Text(r.GetResource(kPict, 9)), "picture");
  KLHandle first = r.GetResource(kText, 1);
  ASSERT_EQ(KLPtrToXHand("tiny", first, 4), 0);
  ASSERT_EQ(r.ChangedResource(kText, 1), 0);
  ASSERT_EQ(r.Compact(), 0);
  r.CloseResFile();

  const std::string after = dir_.ReadFile("packed.bin");
  // The first 100 bytes are not part of the fork; replacing the file with the new fork alone would
  // lose them.
  EXPECT_EQ(after.substr(0, 100), prefix);
  CRezFmt back;
  // The new fork is 7 bytes shorter than before, since "first block" became "tiny", so the old
  // length no longer describes it and the range is left open-ended.
  back.SetForkRange(100, kKLRezWholeFile);
  f = FileAt("packed.bin");
  ASSERT_EQ(back.Open(&f, 1), 0);
  EXPECT_EQ(Text(back.GetResource(kText, 1)), "tiny");
  EXPECT_EQ(Text(back.GetResource(kText, 2)), "second");
  EXPECT_EQ(Text(back.GetResource(kPict, 9)), "picture");
}

TEST_F(ForkTest, AResourceForkStreamIsReplacedWholeBesideItsFile) {
  CRezFmt r;
  CKLFile* f = FileAt("doc.txt", kKLResourceFork);
  ASSERT_EQ(r.Create(&f, 0, 0), 0);
  // The document's data is written after the fork was created, and must come through both later
  // writes of the fork unchanged.
  ASSERT_TRUE(dir_.WriteFile("doc.txt", "the document's data"));
  ASSERT_EQ(r.AddResource(Hand("in the fork"), kText, 1, nullptr), 0);
  ASSERT_EQ(r.Compact(), 0);
  ASSERT_EQ(r.AddResource(Hand("another"), kText, 2, nullptr), 0);
  ASSERT_EQ(r.Compact(), 0);
  r.CloseResFile();
  EXPECT_EQ(dir_.ReadFile("doc.txt"), "the document's data");

  KLErr err;
  std::unique_ptr<CRezFmt> back(OpenFork("doc.txt", &err, kKLResourceFork));
  ASSERT_EQ(err, 0);
  EXPECT_EQ(Text(back->GetResource(kText, 1)), "in the fork");
  EXPECT_EQ(Text(back->GetResource(kText, 2)), "another");
}

TEST_F(ForkTest, ReopeningItsOwnFileFallsBackToReading) {
  WriteSample("sample.rsrc");
  CRezFmt never;
  // A null file asks the source to open its own last file again; this source has never had one.
  EXPECT_EQ(never.Open(nullptr, 0), 4125);

  CRezFmt r;
  CKLFile* f = FileAt("sample.rsrc");
  ASSERT_EQ(r.Open(&f, 1), 0);
  ASSERT_EQ(r.Open(nullptr, 0), 0);  // now exclusively
  CKLFile* reader = FileAt("sample.rsrc");
  EXPECT_NE(reader->Open(kKLRead, kKLShareRead), 0);
  r.CloseResFile();

  ASSERT_EQ(reader->Open(kKLRead, kKLShareRead), 0);  // someone else reads it
  f = FileAt("sample.rsrc");
  ASSERT_EQ(r.Open(&f, 1), 0);
  // The code alone does not tell whether the source is usable: it is still open for reading, so a
  // caller has to look at IsOpen as well.
  EXPECT_EQ(r.Open(nullptr, 0), 4111);  // no exclusive open: read-only, and said so
  EXPECT_TRUE(r.IsOpen());
  EXPECT_EQ(Text(r.GetResource(kText, 2)), "second");
  reader->Delete();
}

TEST_F(ForkTest, TheCodePageIsKeptAsAResource) {
  CRezFmt r;
  CKLFile* f = FileAt("cp.rsrc");
  ASSERT_EQ(r.Create(&f, 0, 0), 0);
  // With no code page stored in the fork, the source answers with the current one of the library.
  EXPECT_EQ(r.GetCodePage(), KLGetCodePage());
  r.SetCodePage(10000);
  EXPECT_EQ(r.IsChanged(), 0);  // written at once
  // 10000 is 0x2710, stored as two bytes with the high one first.
  EXPECT_EQ(Text(r.GetResource(KLFourCC("KLcs"), 0)), "\x27\x10");
  r.SetCodePage(1251);
  // There is no Compact before closing, so finding 1251 on reopening shows that replacing a stored
  // code page is also written at once.
  r.CloseResFile();
  KLErr err;
  std::unique_ptr<CRezFmt> back(OpenFork("cp.rsrc", &err));
  ASSERT_EQ(err, 0);
  EXPECT_EQ(back->GetCodePage(), 1251);
}

TEST_F(ForkTest, TheLanguageFileHidesTheProgramsLists) {
  {
    CRezFmt r;
    CKLFile* f = FileAt("LANG.REZ");
    ASSERT_EQ(r.Create(&f, 0, 0), 0);
    ASSERT_EQ(r.AddResource(Hand(BeBytes().U16(2).PStr("language one").PStr("language two").AsString()), kStrList,
                            700, nullptr),
              0);
    ASSERT_EQ(r.Compact(), 0);
  }
  vell::testing::ProgramStrings strings{{2582, "LANG.REZ"}, {700 * 16 + 1, "module two"}, {700 * 16 + 2, "module three"}};
  // String 2582 names the language file, which this call opens into the language slot. The writer
  // above is already out of scope, as it would hold LANG.REZ without sharing.
  KLInitResourceChain(GetModuleHandleA(nullptr));
  ASSERT_NE(KLGetResSource(kKLResSlotLanguage), nullptr);
  KLStr255 s;
  // Item n of list 700 in the program's table is string 700 * 16 + n - 1, so item 2 is 11201,
  // "module two". The language file is asked first, and its own item 2 hides that one.
  EXPECT_EQ(KLGetIndString(s, 700, 2), 1);
  EXPECT_EQ(KLPStrToString(s), "language two");
  // The language list has only two items, so the search goes on to the program's table, where item
  // 3 is string 11202.
  EXPECT_EQ(KLGetIndString(s, 700, 3), 1);
  EXPECT_EQ(KLPStrToString(s), "module three");
  // The chain is global and would otherwise carry sources that depend on this test's folder and
  // string table into later tests.
  KLCloseLanguageResources();
  KLSetResSource(kKLResSlotProgram, nullptr);

  EXPECT_EQ(KLOpenResourceFile("MISSING.REZ"), nullptr);
  CResSource* lang = KLOpenResourceFile("lang.rez");  // names match case-blind
  ASSERT_NE(lang, nullptr);
  lang->Delete();
}

}  // namespace
