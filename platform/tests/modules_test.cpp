#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "platform/modules.h"
#include "platform/win32/kernel.h"
#include "platform/win32/module.h"
#include "platform/win32/resource.h"

namespace {

std::string ResourceText(HMODULE module, LPCSTR name, LPCSTR type) {
  HRSRC r = FindResourceA(module, name, type);
  if (!r) return "<missing " + std::to_string(GetLastError()) + ">";
  HGLOBAL g = LoadResource(module, r);
  auto* p = static_cast<const char*>(LockResource(g));
  return std::string(p, SizeofResource(module, r));
}

TEST(LoadString, ReadsTheProgramStringTable) {
  char buf[64];
  EXPECT_EQ(LoadStringA(nullptr, 1, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "one");
  HMODULE self = GetModuleHandleA(nullptr);
  EXPECT_EQ(LoadStringA(self, 300, buf, sizeof buf), 11);
  EXPECT_STREQ(buf, "Velloridge\xAE");
  EXPECT_EQ(LoadStringA(self, 2582, buf, sizeof buf), 11);  // list 161 item 7
  EXPECT_EQ(LoadStringA(self, 7521, buf, sizeof buf), 7);   // error 4702

  // Cut to the buffer: buffer_max - 1 characters and a terminator.
  EXPECT_EQ(LoadStringA(self, 300, buf, 4), 3);
  EXPECT_STREQ(buf, "Vel");
  EXPECT_EQ(LoadStringA(self, 300, buf, 1), 0);
  EXPECT_STREQ(buf, "");

  // Missing and empty strings, bad arguments.
  std::strcpy(buf, "old");
  EXPECT_EQ(LoadStringA(self, 2, buf, sizeof buf), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(LoadStringA(self, 301, buf, sizeof buf), 0);
  EXPECT_EQ(LoadStringA(self, 70000, buf, sizeof buf), 0);
  EXPECT_EQ(LoadStringA(self, 1, nullptr, 10), 0);
  EXPECT_EQ(LoadStringA(self, 1, buf, 0), 0);
}

TEST(FindResource, FindsTypesAndNamesByTextOrNumberIgnoringCase) {
  HMODULE self = GetModuleHandleA(nullptr);
  EXPECT_EQ(ResourceText(self, MAKEINTRESOURCEA(128), "QVFT"), "form");
  EXPECT_EQ(ResourceText(self, MAKEINTRESOURCEA(128), "qvft"), "form");
  EXPECT_EQ(ResourceText(self, "#128", "QVft"), "form");
  EXPECT_EQ(ResourceText(self, MAKEINTRESOURCEA(128), "STR"), "plain");
  EXPECT_EQ(ResourceText(self, MAKEINTRESOURCEA(128), "NEGSTR "), "negative");
  EXPECT_EQ(ResourceText(self, MAKEINTRESOURCEA(5), "NEGCICN"), "\x01\x02\x03");
  EXPECT_EQ(ResourceText(self, MAKEINTRESOURCEA(7), RT_RCDATA), "numeric type");
  EXPECT_EQ(ResourceText(self, "hello", "MyData"), "named");
  EXPECT_EQ(ResourceText(self, MAKEINTRESOURCEA(0), "KLCS"), "\x04\xE4");

  // A text type never matches a numeric one and the reverse.
  EXPECT_EQ(ResourceText(self, MAKEINTRESOURCEA(7), "#10"), "numeric type");
  EXPECT_EQ(ResourceText(self, MAKEINTRESOURCEA(7), "10"),
            "<missing " + std::to_string(ERROR_RESOURCE_TYPE_NOT_FOUND) + ">");
  EXPECT_EQ(ResourceText(self, MAKEINTRESOURCEA(129), "QVFT"),
            "<missing " + std::to_string(ERROR_RESOURCE_NAME_NOT_FOUND) + ">");
  EXPECT_EQ(ResourceText(self, "#", "QVFT"), "<missing " + std::to_string(ERROR_RESOURCE_NAME_NOT_FOUND) + ">");

  // Handles not of this module give nothing.
  EXPECT_EQ(LoadResource(self, reinterpret_cast<HRSRC>(&self)), nullptr);
  EXPECT_EQ(SizeofResource(self, nullptr), 0u);
}

TEST(EnumResources, WalksTypesThenNamesInSystemOrder) {
  std::vector<std::string> seen;
  auto text = [](LPCSTR s) {
    return IS_INTRESOURCE(s) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(s)) : std::string(s);
  };
  struct Ctx {
    std::vector<std::string>* seen;
    decltype(text)* fmt;
  } ctx{&seen, &text};
  ASSERT_TRUE(EnumResourceTypesA(
      nullptr,
      [](HMODULE, LPSTR type, LONG_PTR p) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(p);
        c->seen->push_back((*c->fmt)(type));
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&ctx)));
  EXPECT_EQ(seen, (std::vector<std::string>{"KLCS", "MYDATA", "NEGCICN", "NEGSTR ", "QVFT", "STR", "#10"}));

  seen.clear();
  EXPECT_FALSE(EnumResourceTypesA(
      nullptr,
      [](HMODULE, LPSTR type, LONG_PTR p) -> BOOL {
        reinterpret_cast<std::vector<std::string>*>(p)->push_back(type);
        return FALSE;
      },
      reinterpret_cast<LONG_PTR>(&seen)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_ENUM_USER_STOP));
  EXPECT_EQ(seen.size(), 1u);

  seen.clear();
  ASSERT_TRUE(EnumResourceNamesA(
      nullptr, "mydata",
      [](HMODULE, LPCSTR, LPSTR name, LONG_PTR p) -> BOOL {
        reinterpret_cast<std::vector<std::string>*>(p)->push_back(name);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&seen)));
  EXPECT_EQ(seen, std::vector<std::string>{"HELLO"});
  EXPECT_FALSE(EnumResourceNamesA(
      nullptr, "NOPE", [](HMODULE, LPCSTR, LPSTR, LONG_PTR) -> BOOL { return TRUE; }, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST(ProgramModule, NamesItselfByItsWindowsPath) {
  vell::platform::SetProgramName("deskserver");
  HMODULE self = GetModuleHandleA(nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(GetModuleHandleA("DESKSERVER.EXE"), self);
  char buf[64];
  EXPECT_EQ(GetModuleFileNameA(self, buf, sizeof buf), 17u);
  EXPECT_STREQ(buf, "C:\\DESKSERVER.EXE");
  EXPECT_EQ(GetModuleFileNameA(nullptr, buf, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_STREQ(buf, "C:\\D");
  EXPECT_TRUE(FreeLibrary(self));  // never unloaded
  EXPECT_EQ(GetModuleHandleA(nullptr), self);
}

TEST(ProgramModule, ATestCanReplaceTheProgramTable) {
  static const unsigned char kData[] = {'x'};
  static const vell::platform::ResourceEntry kRes[] = {{"ONLY", 0, nullptr, 1, kData, 1}};
  static const vell::platform::StringEntry kStr[] = {{9, 3, "abc"}};
  static const vell::platform::ResourceTable kTable = {vell::platform::kResourceTableVersion, 1, kRes, 1, kStr};
  vell::platform::SetProgramResourceTable(&kTable);
  char buf[8];
  EXPECT_EQ(LoadStringA(nullptr, 9, buf, sizeof buf), 3);
  EXPECT_EQ(LoadStringA(nullptr, 1, buf, sizeof buf), 0);
  EXPECT_EQ(ResourceText(nullptr, MAKEINTRESOURCEA(1), "only"), "x");
  vell::platform::SetProgramResourceTable(nullptr);
  EXPECT_EQ(LoadStringA(nullptr, 1, buf, sizeof buf), 3);
}

INT_PTR Seven() { return 7; }
INT_PTR Eight() { return 8; }

TEST(BuiltinLibrary, ResolvesByNameAndOrdinalAndCountsReferences) {
  vell::platform::RegisterBuiltinLibrary("FAKE32.DLL", {{"Seven", 1, &Seven}, {"Eight", 0, &Eight}});
  HMODULE a = LoadLibraryA("fake32");  // ".DLL" assumed, case ignored
  ASSERT_NE(a, nullptr);
  HMODULE b = LoadLibraryA("C:\\WINDOWS\\SYSTEM\\Fake32.dll");
  EXPECT_EQ(a, b);
  EXPECT_EQ(GetModuleHandleA("FAKE32.DLL"), a);
  char buf[64];
  EXPECT_GT(GetModuleFileNameA(a, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "fake32");

  FARPROC seven = GetProcAddress(a, "Seven");
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven(), 7);
  EXPECT_EQ(GetProcAddress(a, MAKEINTRESOURCEA(1)), seven);
  EXPECT_EQ(GetProcAddress(a, MAKEINTRESOURCEA(2)), nullptr);
  EXPECT_EQ(GetProcAddress(a, "seven"), nullptr);  // entry points keep their case
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetModuleHandleA(nullptr) == a, false);

  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_EQ(GetModuleHandleA("FAKE32"), a);  // one reference left
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(GetModuleHandleA("FAKE32"), nullptr);
  EXPECT_FALSE(FreeLibrary(a));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetProcAddress(a, "Seven"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  vell::platform::UnregisterBuiltinLibrary("FAKE32.DLL");
}

TEST(BuiltinLibrary, TestsCanHideALibraryOrOneEntryPoint) {
  vell::platform::RegisterBuiltinLibrary("FAKE32.DLL", {{"Seven", 1, &Seven}, {"Eight", 0, &Eight}});
  vell::platform::HideLibrary("fake32.dll");
  EXPECT_EQ(LoadLibraryA("FAKE32.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  vell::platform::HideLibrary("fake32.dll", false);

  vell::platform::HideProcedure("FAKE32", "Eight");
  vell::platform::HideProcedure("FAKE32", "#1");  // an ordinal
  HMODULE m = LoadLibraryA("FAKE32.DLL");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetProcAddress(m, "Eight"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(m, MAKEINTRESOURCEA(1)), nullptr);
  EXPECT_NE(GetProcAddress(m, "Seven"), nullptr);
  vell::platform::ClearHiddenModules();
  EXPECT_NE(GetProcAddress(m, "Eight"), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
  vell::platform::UnregisterBuiltinLibrary("FAKE32.DLL");
}

TEST(SharedLibrary, LoadsWithDlopenAndAnswersWithItsOwnResources) {
  HMODULE m = LoadLibraryA(VELL_TEST_PLUGIN);
  ASSERT_NE(m, nullptr);
  FARPROC answer = GetProcAddress(m, "VellTestPluginAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  char buf[32];
  EXPECT_EQ(LoadStringA(m, 1, buf, sizeof buf), 11);
  EXPECT_STREQ(buf, "plug-in one");
  EXPECT_EQ(ResourceText(m, MAKEINTRESOURCEA(128), "QVFT"), "plug-in form");
  EXPECT_EQ(ResourceText(nullptr, MAKEINTRESOURCEA(128), "QVFT"), "form");
  EXPECT_EQ(GetProcAddress(m, "NoSuchEntry"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  vell::platform::HideProcedure(VELL_TEST_PLUGIN, "VellTestPluginAnswer");
  EXPECT_EQ(GetProcAddress(m, "VellTestPluginAnswer"), nullptr);
  vell::platform::ClearHiddenModules();
  EXPECT_TRUE(FreeLibrary(m));

  vell::platform::HideLibrary(VELL_TEST_PLUGIN);
  EXPECT_EQ(LoadLibraryA(VELL_TEST_PLUGIN), nullptr);
  vell::platform::ClearHiddenModules();
  EXPECT_EQ(LoadLibraryA("/no/such/library.so"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryA("Z:\\NOT\\MAPPED.DLL"), nullptr);
  EXPECT_EQ(LoadLibraryA(""), nullptr);
}

}  // namespace
