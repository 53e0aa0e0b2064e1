/*
 * Checks how code addresses become readable text of the form module!symbol+offset (address), and
 * what is left of it when a module, the library or one of its entry points is missing. Tests use
 * the loader handed out by KLSymUsableLoader or build a KLSym of their own. The program's symbols
 * load when a loader is made, while library modules join when one of their addresses is described
 * or when the ini file lists them. Ini text, extra path, hidden parts and output capture are
 * therefore set up before the loader is obtained.
 */
#include "runtime/klsym.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "platform/host.h"
#include "platform/modules.h"
#include "runtime/tests/klexcept_fixture.h"
#include "testing/debug_capture.h"

using ::testing::HasSubstr;
using vell::testing::DebugOutputCapture;
using vell::testing::ProgramWithIni;

namespace {

// Must stay a real function with its own symbol and address, hence noinline. The nops make the
// body long enough for Target() + 2 and Target() + 3 to fall inside it.
[[gnu::noinline]] void SymbolTarget() { __asm__ volatile("nop\n\tnop\n\tnop\n\tnop\n\tnop"); }
uintptr_t Target() { return reinterpret_cast<uintptr_t>(&SymbolTarget); }

// Pads to at least eight upper-case digits; a larger address simply takes more.
std::string Hex(uintptr_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(v));
  return buf;
}

// The description without the " [file, line n]" that follows when source lines are known.
std::string WithoutSourceLine(const std::string& text) {
  // Takes the last " [" and cuts there if the text also ends in "]", so a bracket elsewhere in a
  // description does no harm.
  size_t bracket = text.rfind(" [");
  return (bracket != std::string::npos && text.back() == ']') ? text.substr(0, bracket) : text;
}

class KLSymTest : public ::testing::Test {
 protected:
  // The program's file is C:\SYMTEST.EXE, so its module is SYMTEST.
  void SetUp() override { vell::platform::SetProgramName("symtest"); }
};

TEST_F(KLSymTest, DescribesAddressesByModuleSymbolAndOffset) {
  // The capture has to start before the loader is fetched, because the message checked further
  // down is written while the loader is being made.
  DebugOutputCapture debug;
  KLSym* loader = KLSymUsableLoader();
  ASSERT_NE(loader, nullptr);
  EXPECT_STREQ(loader->ProgramFileName(), "C:\\SYMTEST.EXE");
  const std::string name = "SYMTEST!(anonymous namespace)::SymbolTarget()";
  EXPECT_EQ(WithoutSourceLine(loader->DescribeAddress(Target(), TRUE)), name + " (" + Hex(Target()) + ")");
  // TRUE pads the offset to eight digits and FALSE writes it as short as possible; at the symbol's
  // own start no offset is shown.
  EXPECT_EQ(WithoutSourceLine(loader->DescribeAddress(Target() + 3, TRUE)),
            name + "+00000003 (" + Hex(Target() + 3) + ")");
  EXPECT_EQ(WithoutSourceLine(loader->DescribeAddress(Target() + 3, FALSE)), name + "+3 (" + Hex(Target() + 3) + ")");
  // No symbol: the plain description.
  EXPECT_EQ(std::string(loader->DescribeAddress(0x10, TRUE)), "NULL+00000010 (00000010)");

  // The program's symbols were loaded when the loader was made.
  EXPECT_TRUE(std::regex_search(debug.Text(),
                                std::regex("KLSym: Loaded [0-9]+ symbol\\(s\\) for SYMTEST \\([0-9a-f]{8,} - "
                                           "[0-9a-f]{8,}\\) from /.+\n")))
      << debug.Text();

  KLSymbolRec by_address{};
  // Starts at 99 so that the lookup must write it. For Target() + 2 the record holds the start of
  // the function, and the 2 is returned apart from it.
  uintptr_t offset = 99;
  ASSERT_EQ(loader->GetSymbolFromAddr(Target() + 2, &by_address, &offset), 1);
  EXPECT_EQ(by_address.address, Target());
  EXPECT_EQ(offset, 2u);
  KLSymbolRec by_name{};
  // Feeds the name just found back in, so the two lookups must agree on one address.
  ASSERT_EQ(loader->GetSymbolFromName(by_address.name, &by_name), 1);
  EXPECT_EQ(by_name.address, Target());
  EXPECT_EQ(loader->GetSymbolFromName("NoSuchFunction_xyz", &by_name), 0);

  KLModuleRec module{};
  ASSERT_EQ(loader->GetModuleInfo(Target(), &module), 1);
  EXPECT_STREQ(module.module_name, "SYMTEST");
  EXPECT_STREQ(module.image_name, "C:\\SYMTEST.EXE");
  EXPECT_EQ(loader->GetModuleBase(Target()), module.base);
  EXPECT_GT(module.symbol_count, 0u);
}

TEST_F(KLSymTest, LibraryModulesLoadOnDemandAndUnload) {
  KLSym* loader = KLSymUsableLoader();
  ASSERT_NE(loader, nullptr);
  // A function in the C library serves as an address outside the program's own module.
  const auto in_libc = reinterpret_cast<uintptr_t>(&std::abort);
  EXPECT_EQ(loader->GetModuleBase(in_libc), 0u);
  // Describing the address is what loads its module: the base was 0 just before and is known
  // afterwards.
  EXPECT_THAT(loader->DescribeAddress(in_libc, TRUE), HasSubstr("!abort ("));
  const uintptr_t base = loader->GetModuleBase(in_libc);
  ASSERT_NE(base, 0u);
  EXPECT_TRUE(loader->IsModuleLoaded(base));
  EXPECT_EQ(loader->LoadSymbolsForAddress(in_libc), 1);  // already listed
  // Any address inside the module will do for unloading; it need not be the base.
  EXPECT_EQ(loader->UnloadModuleAt(in_libc), 1);
  EXPECT_FALSE(loader->IsModuleLoaded(base));
  EXPECT_EQ(loader->UnloadAll(), 1);
  EXPECT_EQ(loader->ListedCount(), 0u);
}

TEST_F(KLSymTest, AFullModuleListRefusesFurtherModules) {
  KLSym small(0, 1);  // the program's own module takes the one place
  ASSERT_TRUE(small.IsInitialised());
  EXPECT_EQ(small.ListedCount(), 1u);
  const auto in_libc = reinterpret_cast<uintptr_t>(&std::abort);
  EXPECT_EQ(small.LoadSymbolsForAddress(in_libc), 0);
  // With no room for the module there is no symbol, and the description falls back to "<System>"
  // and the address.
  EXPECT_EQ(std::string(small.DescribeAddress(in_libc, TRUE)), "<System> (" + Hex(in_libc) + ")");
}

TEST_F(KLSymTest, ModuleListComesFromTheIniFile) {
  // A missing or empty DLL entry gives the standard list, a leading plus sign adds to that list,
  // and anything else replaces it.
  struct Case {
    const char* ini;
    std::string list;
    uint32_t count;
  };
  const std::string standard = kKLSymStandardModules;
  const Case cases[] = {
      {"", standard, 11},
      {"[ZUDarid]\nDLL=\n", standard, 11},
      {"[ZUDarid]\nDLL=+EXTRA.DLL\n", standard + ";EXTRA.DLL", 12},
      {"[ZUDarid]\nDLL=ONE.DLL;TWO.DLL\n", "ONE.DLL;TWO.DLL", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    ProgramWithIni program(c.ini);
    char list[1024];
    KLSymModuleList(list, sizeof list);
    EXPECT_EQ(list, c.list);
    KLSym loader(0, -1);
    EXPECT_EQ(loader.CountListedModules(), c.count);
    // A maximum of -1 sizes the loader by the list with eight places to spare: 11 listed modules
    // give 19, and two give 10.
    EXPECT_EQ(loader.Capacity(), c.count + 8);
  }
}

TEST_F(KLSymTest, ListedModulesLoadOrSayWhyNot) {
  ProgramWithIni program("[ZUDarid]\nDLL=libc.so.6;NOPE.DLL\n");
  DebugOutputCapture debug;
  KLSym* loader = KLSymUsableLoader();
  ASSERT_NE(loader, nullptr);
  // One module that fails makes the whole call return 0, yet the others stay loaded, as the libc
  // check at the end confirms.
  EXPECT_EQ(loader->LoadListedModules(), 0);
  EXPECT_THAT(debug.Text(), HasSubstr("KLSym: Could not load symbols for 'NOPE.DLL'.\n"));
  EXPECT_THAT(debug.Text(), HasSubstr("export symbol(s) for libc.so ("));
  EXPECT_NE(loader->GetModuleBase(reinterpret_cast<uintptr_t>(&std::abort)), 0u);
}

TEST_F(KLSymTest, FirstLoaderSetsTheSearchPath) {
  // The extra path must be set before the first loader exists, since that loader fixes the search
  // path for the process. The path is searched in order: C:\, the extra folder, then the current
  // one.
  KLSymSetExtraPath("D:\\SYMBOLS");
  ASSERT_NE(KLSymUsableLoader(), nullptr);
  char path[512];
  ASSERT_TRUE(KLImageHlpSymGetSearchPath(KL_CURRENT_PROCESS, path, sizeof path));
  EXPECT_STREQ(path, "C:\\;D:\\SYMBOLS;.");
  // A later loader leaves it alone.
  KLSym second(0, -1);
  ASSERT_TRUE(KLImageHlpSymGetSearchPath(KL_CURRENT_PROCESS, path, sizeof path));
  EXPECT_STREQ(path, "C:\\;D:\\SYMBOLS;.");
}

TEST_F(KLSymTest, WithoutTheLibraryEveryOperationFailsQuietly) {
  vell::platform::HideLibrary("IMAGEHLP.DLL");
  // KLSymGetLoader still returns an object when the library is absent, so callers have to ask
  // IsInitialised. KLSymUsableLoader makes that check for them and returns null.
  KLSym* loader = KLSymGetLoader();
  ASSERT_NE(loader, nullptr);
  EXPECT_FALSE(loader->IsInitialised());
  EXPECT_EQ(loader->DescribeAddress(Target(), TRUE), nullptr);
  // Null arguments go in on purpose: an uninitialised loader returns failure for them.
  EXPECT_EQ(loader->LoadModuleSymbols(nullptr, 0), 0);
  EXPECT_EQ(loader->GetSymbolFromAddr(Target(), nullptr, nullptr), 0);
  EXPECT_EQ(loader->GetModuleBase(Target()), 0u);
  EXPECT_EQ(KLSymUsableLoader(), nullptr);
}

TEST_F(KLSymTest, AMissingEntryPointFailsOnlyItsOwnOperation) {
  // Hidden before the loader is fetched, so the loader is already without this entry point when it
  // is first used.
  vell::platform::HideProcedure("IMAGEHLP.DLL", "SymGetModuleInfo");
  KLSym* loader = KLSymUsableLoader();
  ASSERT_NE(loader, nullptr);
  // Names are still found; without module information there is no "module!" prefix.
  EXPECT_EQ(WithoutSourceLine(loader->DescribeAddress(Target(), TRUE)),
            "(anonymous namespace)::SymbolTarget() (" + Hex(Target()) + ")");
  EXPECT_EQ(loader->GetModuleInfo(Target(), nullptr), 0);
}

}  // namespace
