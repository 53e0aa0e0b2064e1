// Resource sources: the program module's source and the chain of six slots. Sources in
// earlier slots are memory-only resource forks (CRezFmt::NewEmptyMap).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/module.h"
#include "runtime/klcodepage.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "runtime/klresmodule.h"
#include "runtime/klrezfmt.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/klfile/klfile.h"
#include "testing/bytes.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::BeBytes;

// The bytes are copied while the lock is held, so the result outlives it. A handle that cannot be
// locked gives a marker text, and the comparison fails readably.
std::string Text(KLHandle h) {
  KLHandleLock lock(h);
  return lock ? std::string(lock.chars(), lock.size()) : std::string("<none>");
}

std::string PStr(const unsigned char* s) { return KLPStrToString(s); }

KLHandle HandleOf(const std::vector<uint8_t>& bytes) {
  KLHandle h = 0;
  EXPECT_EQ(KLPtrToHand(bytes.data(), &h, static_cast<uint32_t>(bytes.size())), 0);
  return h;
}

// A memory-only fork holding 'STR#' lists.
struct MemorySource {
  CRezFmt fork;
  MemorySource() { EXPECT_EQ(fork.NewEmptyMap(), 0); }
  // Builds a 16-bit count, high byte first, then length-prefixed strings: two items of 12
  // characters take 2 + 13 + 13 = 28 bytes.
  void AddList(int16_t id, std::vector<std::string> items) {
    BeBytes b;
    b.U16(static_cast<uint16_t>(items.size()));
    for (const std::string& s : items) b.PStr(s);
    EXPECT_EQ(fork.AddResource(HandleOf(b.Take()), KLFourCC("STR#"), id, nullptr), 0);
  }
};

// Empties the chain's slots around each test.
class ChainTest : public ::testing::Test {
 protected:
  // The chain is shared by all tests, so a source left in a slot would answer lookups here. Slots
  // count from 1.
  ChainTest() {
    for (int slot = 1; slot <= kKLResSlotCount; ++slot) KLSetResSource(slot, nullptr);
    (void)module_.Attach(GetModuleHandleA(nullptr));
  }
  // This body runs before the members are destroyed, so no slot still points at module_ when it
  // goes.
  ~ChainTest() override {
    for (int slot = 1; slot <= kKLResSlotCount; ++slot) KLSetResSource(slot, nullptr);
  }
  // Attached to the test program but not in the chain; a test that wants it there sets the program
  // slot itself.
  CModuleResources module_;
};

TEST(ModuleResources, FindsFourCharacterTypesUnderTheirWindowsNames) {
  CModuleResources m;
  EXPECT_EQ(m.GetCodePage(), 1252);
  EXPECT_EQ(m.GetResource(KLFourCC("STR "), 128), 0u);  // nothing attached yet
  ASSERT_EQ(m.Attach(GetModuleHandleA(nullptr)), 0);
  EXPECT_EQ(m.GetModule(), GetModuleHandleA(nullptr));

  EXPECT_EQ(Text(m.GetResource(KLFourCC("STR "), 128)), "plain");
  EXPECT_EQ(Text(m.GetResource(KLFourCC("STR "), -128)), "negative");
  EXPECT_EQ(Text(m.GetResource(KLFourCC("CICN"), -5)), "\x01\x02\x03");
  EXPECT_EQ(Text(m.GetResource(KLFourCC("QVft"), 128)), "form 128");
  // 128 + 0x10000 is 0x10080, whose low 16 bits are 0x80, or 128.
  EXPECT_EQ(Text(m.GetResource(KLFourCC("QVft"), 128 + 0x10000)), "form 128");  // only 16 bits count
  EXPECT_EQ(m.GetResource(KLFourCC("QVft"), 130), 0u);
  EXPECT_EQ(m.GetResource(KLFourCC("STR#"), 128), 0u);

  char name[8];
  uint16_t id;
  // The sign moves into the type name: id -128 of 'STR ' becomes id 128 of "NEGSTR ". Those seven
  // characters and the terminator fill name exactly.
  CModuleResources::WindowsTypeName(KLFourCC("STR "), -128, name, &id);
  EXPECT_STREQ(name, "NEGSTR ");
  EXPECT_EQ(id, 128);
}

TEST(ModuleResources, CachesByIdOrNameAndCopiesForTheCaller) {
  CModuleResources m;
  (void)m.Attach(GetModuleHandleA(nullptr));
  KLHandle a = m.GetResource(KLFourCC("QVft"), 128);
  EXPECT_NE(a, 0u);
  // The source keeps the handle in its cache and hands out the same one again, so callers share
  // it.
  EXPECT_EQ(m.GetResource(KLFourCC("QVft"), 128), a);
  EXPECT_EQ(m.GetResourceSize(KLFourCC("QVft"), 128), 8);
  EXPECT_EQ(m.GetResourceSize(KLFourCC("QVft"), 129), 8);  // from the module, uncached
  EXPECT_EQ(m.GetResourceSize(KLFourCC("QVft"), 130), -1);

  KLStr255 name;
  KLPStrSet(name, "MAIN");
  KLHandle named = m.GetNamedResource(KLFourCC("QVft"), name);
  EXPECT_EQ(Text(named), "named form");
  EXPECT_NE(named, a);  // a request by name never takes an entry cached by id
  EXPECT_EQ(m.GetNamedResource(KLFourCC("QVft"), name), named);

  // Each copy is a separate handle that belongs to the caller, who must dispose of it.
  KLHandle c1 = m.GetResourceCopy(KLFourCC("QVft"), 128);
  KLHandle c2 = m.GetResourceCopy(KLFourCC("QVft"), 128);
  EXPECT_NE(c1, a);
  EXPECT_NE(c1, c2);
  EXPECT_EQ(Text(c1), "form 128");
  KLDispose(&c1);
  KLDispose(&c2);

  // Growing the cache past its first 32 entries keeps earlier handles.
  for (int i = 0; i < 40; ++i) {
    KLStr255 n;
    KLPStrSet(n, "MISSING" + std::to_string(i));
    EXPECT_EQ(m.GetNamedResource(KLFourCC("QVft"), n), 0u);
  }
  EXPECT_EQ(m.GetResource(KLFourCC("QVft"), 128), a);

  // Re-attaching clears the cache: its handles are disposed of.
  (void)m.Attach(GetModuleHandleA(nullptr));
  // Size 0 shows the old handle is dead; resources must be fetched again after Attach.
  EXPECT_EQ(KLGetHandleSize(a), 0u);
  EXPECT_NE(m.GetResource(KLFourCC("QVft"), 128), 0u);
}

TEST(ModuleResources, EnumeratesTypesCaseBlindAndReportsThemAsStored) {
  CModuleResources m;
  (void)m.Attach(GetModuleHandleA(nullptr));
  struct Seen {
    std::vector<std::string> items;
    // The size after a push is at least 1, so -1 never matches and the walk runs to its end.
    int stop_after = -1;
  } seen;
  // Captures nothing, so it converts to a plain function pointer, and its state travels through
  // context. Here 0 continues and 1 stops.
  auto callback = [](KLOSType type, int32_t id, const unsigned char* name, void* context) -> int32_t {
    auto* s = static_cast<Seen*>(context);
    char c[5] = {0};
    KLOSTypeChars(type, c);
    s->items.push_back(std::string(c) + "/" + std::to_string(id) + "/" + KLPStrToString(name));
    return static_cast<int>(s->items.size()) == s->stop_after ? 1 : 0;
  };
  // 4110 comes back from a complete walk as well as from a stopped one, so the result does not
  // tell them apart.
  EXPECT_EQ(m.EnumResources(KLFourCC("QVft"), callback, &seen), 4110);
  EXPECT_EQ(seen.items, (std::vector<std::string>{"QVFT/0/MAIN", "QVFT/128/", "QVFT/129/"}));

  seen = Seen{{}, 2};
  EXPECT_EQ(m.EnumResources(0, callback, &seen), 4110);
  EXPECT_EQ(seen.items.size(), 2u);  // 1 stops both walks

  seen = Seen{};
  (void)m.EnumResources(KLFourCC("NEGC"), callback, &seen);  // a type name longer than four characters
  // The stored type is "NEGCICN", from 'CICN' with id -5: its first four characters are reported,
  // and the id stays 5 without the sign.
  EXPECT_EQ(seen.items, std::vector<std::string>{"NEGC/5/"});
}

TEST(ModuleResources, ReadsStringListsFromTheProgramStringTable) {
  CModuleResources m;
  KLStr255 s;
  // Always the program instance, whatever module the source holds.
  EXPECT_EQ(m.GetIndString(s, 700, 1, 255, 1252), 1);
  EXPECT_EQ(PStr(s), "0123456789");
  EXPECT_EQ(m.GetIndString(s, 700, 1, 3, 20000), 1);
  EXPECT_EQ(PStr(s), "012");
  EXPECT_EQ(m.GetIndString(s, 800, 1, 255, 1252), 1);  // id 12800
  EXPECT_EQ(PStr(s), "$wE&xit$mQuit$uQuit");
  // Index 0 is not refused: it reads the id just below item 1's, 12799 under 12800.
  EXPECT_EQ(m.GetIndString(s, 800, 0, 255, 1252), 1);  // id 12799
  EXPECT_EQ(PStr(s), "item zero of 800");
  // Old text in the buffer shows that a failed lookup clears it.
  KLPStrSet(s, "old");
  EXPECT_EQ(m.GetIndString(s, 700, 3, 255, 1252), 0);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(m.GetIndString(s, -1, 1, 255, 1252), 0);
}

TEST(ModuleResources, OpensAResourceLibrary) {
  vell::testing::TempDataFolder dir;
  std::filesystem::copy_file(VELL_TEST_PLUGIN, dir.Host("RES.DLL"));
  ASSERT_TRUE(dir.WriteFile("NOTALIB.DLL", "just text"));
  auto file_at = [](const char* path) {
    CDiskFile* f = KLNewDiskFile();
    EXPECT_EQ(f->SetPathC(path), 0);
    return static_cast<CKLFile*>(f);
  };
  CModuleResources m;
  CKLFile* f = file_at("C:\\MISSING.DLL");
  // After a failure the caller still owns the file object and must delete it; after success the
  // pointer is null and there is nothing left to delete.
  EXPECT_EQ(m.Open(&f, 1), 4105);
  f->Delete();
  f = file_at("C:\\NOTALIB.DLL");
  EXPECT_EQ(m.Open(&f, 1), 4111);
  ASSERT_NE(f, nullptr);
  f->Delete();

  f = file_at("C:\\res.dll");
  ASSERT_EQ(m.Open(&f, 1), 0);
  EXPECT_EQ(f, nullptr);  // the source took the file object
  EXPECT_NE(GetModuleHandleA("RES.DLL"), nullptr);
  EXPECT_EQ(Text(m.GetResource(KLFourCC("QVft"), 128)), "library form");
  KLStr255 s;
  EXPECT_EQ(m.GetIndString(s, 700, 1, 255, 20000), 1);  // string lists: always the program's
  EXPECT_EQ(PStr(s), "0123456789");
  ASSERT_EQ(m.Attach(GetModuleHandleA(nullptr)), 0);  // the library is let go
  EXPECT_EQ(GetModuleHandleA("RES.DLL"), nullptr);
  EXPECT_EQ(Text(m.GetResource(KLFourCC("QVft"), 128)), "form 128");
}

TEST(ModuleResources, WritingOperationsAreNotImplemented) {
  CModuleResources m;
  KLStr255 name;
  KLHandle h = 0;
  EXPECT_EQ(m.Create(nullptr, 0, 0), 4110);
  EXPECT_EQ(m.EnumTypes(nullptr, nullptr), 4110);
  EXPECT_EQ(m.GetResourceName(0, 0, name), 4110);
  EXPECT_EQ(m.SetResourceName(0, 0, name), 4110);
  EXPECT_EQ(m.RemoveResource(0, 0), 4110);
  EXPECT_EQ(m.ChangedResource(0, 0), 4110);
  EXPECT_EQ(m.AddResource(0, 0, 0, nullptr), 4110);
  EXPECT_EQ(m.Compact(), 4110);
  EXPECT_EQ(m.ReleaseResource(&h), 4110);
  EXPECT_EQ(m.ReloadResource(0), 4110);
  EXPECT_EQ(m.IsChanged(), 4110);
}

TEST_F(ChainTest, AsksTheSlotsInOrderAndLeavesSlotThreeOutOfStringLists) {
  KLSetResSource(kKLResSlotProgram, &module_);
  KLStr255 s;
  EXPECT_EQ(KLGetIndString(s, 700, 2), 1);
  EXPECT_EQ(PStr(s), "module text");

  // The slots get pointers to these locals, so both must live as long as lookups can reach them.
  MemorySource language, third;
  language.AddList(700, {"language one", "language two"});
  third.AddList(700, {"third one", "third two", "third three"});
  KLSetResSource(kKLResSlotLanguage, &language.fork);
  KLSetResSource(3, &third.fork);
  EXPECT_EQ(KLGetIndString(s, 700, 2), 1);
  EXPECT_EQ(PStr(s), "language two");  // the language file hides the module; slot 3 is not asked
  // Slot 3 does hold a third item, so 0 proves it was passed over.
  EXPECT_EQ(KLGetIndString(s, 700, 3), 0);
  EXPECT_EQ(s[0], 0);

  // Typed lookups ask every slot, slot 3 included.
  KLHandle h = KLGetResource(KLFourCC("STR#"), 700);
  // The count and strings of 9, 9 and 11 characters, each with a length byte, make 34 bytes. That
  // is slot 3's list, so it is asked before the language slot.
  EXPECT_EQ(KLGetHandleSize(h), 2u + 10 + 10 + 12);
  EXPECT_EQ(KLGetResourceSize(KLFourCC("STR#"), 700), 34);
  EXPECT_EQ(Text(KLGetResource(KLFourCC("STR "), -128)), "negative");  // from the module, last
  EXPECT_EQ(KLGetResource(KLFourCC("NONE"), 1), 0u);
  EXPECT_EQ(KLGetResourceSize(KLFourCC("NONE"), 1), -1);
  KLHandle copy = KLGetResourceCopy(KLFourCC("STR "), 128);
  EXPECT_EQ(Text(copy), "plain");
  KLDispose(&copy);

  // Release: slot 3's resource is not found there, the module source cannot release.
  EXPECT_EQ(KLReleaseResource(&h), 4705);
  // A failed release leaves the handle nonzero, while the successful one below sets it to 0.
  EXPECT_NE(h, 0u);
  KLSetResSource(3, nullptr);
  KLHandle lang = KLGetResource(KLFourCC("STR#"), 700);
  ASSERT_EQ(KLGetHandleSize(lang), 2u + 13 + 13);
  EXPECT_EQ(KLReleaseResource(&lang), 0);
  EXPECT_EQ(lang, 0u);
}

TEST_F(ChainTest, ConvertsTextsFromTheSourcesCodePage) {
  KLSetResSource(kKLResSlotProgram, &module_);  // the conversion tables
  // Must follow the slot assignment above, since the tables are found through the chain.
  KLInitTextConverter();
  MemorySource mac;
  mac.fork.SetCodePage(10000);  // no file: stored in the map only
  mac.AddList(1, {"caf\x8E"});  // é in the Macintosh character set
  KLSetResSource(1, &mac.fork);
  KLStr255 s;
  // 0x8E in the Macintosh set and 0xE9 in code page 1252 are the same letter.
  ASSERT_EQ(KLGetIndStringCore(s, 1, 1, 255, 1252), 1);
  EXPECT_EQ(PStr(s), "caf\xE9");
  ASSERT_EQ(KLGetIndStringCore(s, 1, 1, 255, 20000), 1);
  EXPECT_EQ(PStr(s), "caf\x8E");  // 20000: as stored
  ASSERT_EQ(KLGetIndStringCore(s, 1, 1, 2, 1252), 1);
  EXPECT_EQ(PStr(s), "ca");
  KLDisposeTextConverter();
}

TEST_F(ChainTest, ReadsDamagedStringListsSafely) {
  MemorySource m;
  const std::vector<std::vector<uint8_t>> lists = {
      {},                           // no count
      {0x00},                       // half a count
      {0x00, 0x02, 0x01, 'a'},      // two announced, one present
      {0x00, 0x01, 0x05, 'a', 'b'}  // a length past the end
  };
  // List i gets id i + 1, so ids 1 to 4 follow the table's order.
  for (size_t i = 0; i < lists.size(); ++i)
    ASSERT_EQ(m.fork.AddResource(HandleOf(lists[i]), KLFourCC("STR#"), static_cast<int16_t>(i + 1), nullptr), 0);
  KLSetResSource(1, &m.fork);
  KLStr255 s;
  EXPECT_EQ(KLGetIndString(s, 1, 1), 0);
  EXPECT_EQ(KLGetIndString(s, 2, 1), 0);
  // The announced count alone does not reject a list: item 1 is whole and is returned, and only
  // item 2, which would start past the end, fails.
  EXPECT_EQ(KLGetIndString(s, 3, 1), 1);
  EXPECT_EQ(PStr(s), "a");
  EXPECT_EQ(KLGetIndString(s, 3, 2), 0);
  // The length byte says 5 but two bytes follow; the item is refused, not shortened.
  EXPECT_EQ(KLGetIndString(s, 4, 1), 0);
}

TEST_F(ChainTest, EnumeratesEverySourceUntilTheCallerStops) {
  KLSetResSource(kKLResSlotProgram, &module_);
  MemorySource first;
  first.AddList(5, {"x"});
  ASSERT_EQ(first.fork.AddResource(HandleOf({1}), KLFourCC("QVft"), 7, nullptr), 0);
  KLSetResSource(1, &first.fork);
  std::vector<int32_t> ids;
  // Returning 1 asks for the next entry and 0 stops, unlike the callback of a source's own
  // EnumResources.
  auto keep_going = [](KLOSType, int32_t id, const unsigned char*, void* c) -> int32_t {
    static_cast<std::vector<int32_t>*>(c)->push_back(id);
    return 1;
  };
  // The result counts the callback's calls: one entry in slot 1 and three in the module, in slot
  // order.
  EXPECT_EQ(KLEnumResources(KLFourCC("QVft"), keep_going, &ids), 4);
  EXPECT_EQ(ids, (std::vector<int32_t>{7, 0, 128, 129}));
  ids.clear();
  auto stop = [](KLOSType, int32_t id, const unsigned char*, void* c) -> int32_t {
    static_cast<std::vector<int32_t>*>(c)->push_back(id);
    return 0;
  };
  // The call that stops the walk is counted too, so the result is 1 and not 0.
  EXPECT_EQ(KLEnumResources(KLFourCC("QVft"), stop, &ids), 1);
}

TEST_F(ChainTest, InitialisesTheProgramSlotAndSkipsAMissingLanguageFile) {
  KLInitResourceChain(GetModuleHandleA(nullptr));
  EXPECT_EQ(KLGetResSource(kKLResSlotProgram), KLProgramResources());
  EXPECT_EQ(KLGetResSource(kKLResSlotLanguage), nullptr);  // the test table has no string 2582
  KLStr255 s;
  EXPECT_EQ(KLGetIndString(s, 700, 1), 1);
}

}  // namespace
