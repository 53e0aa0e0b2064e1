/*
 * Runs the registry calls and the opening of URLs against a store made of ordinary folders and
 * files. A test first makes a Registry object, which points the platform's registry at a temporary
 * folder, then writes through the Win32 calls and checks the result by reading back or by looking
 * at the files on disk. The URL tests register a command or set an opener, launch a recorder
 * program and wait for it to exit before they compare the arguments it wrote down.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/launch.h"
#include "platform/win32/registry.h"
#include "platform/win32/shell.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::TempDataFolder;

// A registry of its own in a temporary folder.
struct Registry {
  // Declared as a member so that it exists before the constructor body asks it for a path, and
  // outlives the destructor body, which changes the setting while the folder object is still
  // there.
  TempDataFolder dir;
  Registry() { vell::platform::SetRegistryFolder(dir.Host("registry")); }
  ~Registry() { vell::platform::SetRegistryFolder(""); }
};

// Uses EXPECT because ASSERT can't be used in a function that returns a value. If the call fails,
// the key starts out null, so callers that depend on it can check. The caller closes the key.
HKEY Create(HKEY root, const char* path) {
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  return key;
}

// Permission bits only. A failed stat gives 0, so a missing path shows up as a mismatch with 0700
// or 0600.
mode_t Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(Registry, ValuesKeepTheirTypesAndBytesAcrossOpens) {
  Registry r;
  DWORD disposition = 0;
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Haldercove\\Velloridge\\Notifier", 0, nullptr,
                                           0, KEY_ALL_ACCESS, nullptr, &key, &disposition));
  EXPECT_EQ(REG_CREATED_NEW_KEY, static_cast<int>(disposition));
  // Holds a zero, a newline, a space and a percent sign, bytes that a store written as lines of
  // text could lose or misread. The ten bytes not listed are zero.
  const BYTE binary[16] = {5, 0, 0xFF, '\n', ' ', '%'};
  const DWORD number = 0x12345678;
  // The length counts the ending zero: six characters plus one. The store keeps the length as
  // given, so the query below reports 7 too.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Server", 0, REG_SZ, reinterpret_cast<const BYTE*>("host a"), 7));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "User ID %", 0, REG_BINARY, binary, sizeof binary));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Options", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "options", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4));
  ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(key));

  // Names of keys and values match without regard to case.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\haldercove\\VELLORIDGE\\notifier", 0, KEY_READ, &key));
  char text[32] = {};
  DWORD type = 0, size = sizeof text;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "SERVER", nullptr, &type, reinterpret_cast<BYTE*>(text), &size));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  EXPECT_EQ(7u, size);
  EXPECT_STREQ("host a", text);
  BYTE got[16] = {};
  size = sizeof got;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "user id %", nullptr, &type, got, &size));
  EXPECT_EQ(0, std::memcmp(got, binary, 16));
  DWORD value = 0;
  size = 4;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Options", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size));
  EXPECT_EQ(number, value);
  // Too small a buffer says how much is needed; no buffer asks only the size.
  size = 3;
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, "Server", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size));
  EXPECT_EQ(7u, size);
  size = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Server", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(7u, size);
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key, "server"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "Server", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
  // The first close ends the handle's life, so a second one is reported as an error.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key));
}

TEST(Registry, NotFoundIsToldApartFromADamagedStore) {
  Registry r;
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Nobody", 0, KEY_READ, &key));
  key = Create(HKEY_CURRENT_USER, "Software\\Somebody");
  DWORD size = 4;
  DWORD value = 0;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "Missing", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Kept", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4));

  // The key was created as Software\Somebody but lies on disk in lower case. Folding the names
  // this way lets any spelling reach the same folder.
  const std::string file = r.dir.Host("registry/HKCU/software/somebody/.values");
  std::string kept;
  {
    std::ifstream in(file, std::ios::binary);
    kept.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Each damage breaks one rule of the file: a line that is no record, a last byte cut off, data
  // that is not hex, an odd number of hex digits, and a type that is not a number. The last three
  // follow a good record, so one bad line is enough to condemn the whole file.
  for (const std::string& damage : {std::string("garbage\n"), kept.substr(0, kept.size() - 1), kept + "4 zz Bad\n",
                                   kept + "4 123 Odd\n", kept + "x 00 Type\n"}) {
    ASSERT_TRUE(r.dir.WriteFile("registry/HKCU/software/somebody/.values", damage));
    // The same query gave ERROR_FILE_NOT_FOUND before the damage. The key has stayed open since,
    // so an open key must notice that its file has changed.
    EXPECT_EQ(ERROR_BADDB, RegQueryValueExA(key, "Missing", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size))
        << damage;
    // A change is refused too, leaving the file as it was.
    EXPECT_EQ(ERROR_BADDB, RegSetValueExA(key, "New", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4));
    EXPECT_EQ(damage, r.dir.ReadFile("registry/HKCU/software/somebody/.values"));
  }
  (void)RegCloseKey(key);
}

TEST(Registry, OnlyItsOwnerCanReadIt) {
  Registry r;
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Secret");
  const BYTE digest[16] = {1, 2, 3};
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "AuthDigest", 0, REG_BINARY, digest, 16));
  (void)RegCloseKey(key);
  EXPECT_EQ(0700u, Mode(r.dir.Host("registry")));
  EXPECT_EQ(0700u, Mode(r.dir.Host("registry/HKCU/software/secret")));
  EXPECT_EQ(0600u, Mode(r.dir.Host("registry/HKCU/software/secret/.values")));

  // A registry folder that is a link is not used.
  TempDataFolder other;
  // The path is set before the link exists, so the check has to happen when a key is opened. The
  // link leads to a working registry that holds this very key, which leaves the link itself as the
  // reason for the refusal.
  vell::platform::SetRegistryFolder(other.Host("link"));
  ASSERT_EQ(0, ::symlink(r.dir.Host("registry").c_str(), other.Host("link").c_str()));
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Secret", 0, KEY_READ, &key));
}

TEST(Registry, SubKeyNamesCannotLeaveTheirKey) {
  Registry r;
  // Only the backslash separates keys, so this names four nested ones: "..", "..", "x/y" and
  // ".values". Escaping the dots and the slash keeps them inside HKCU, and keeps a key called
  // .values apart from the file that stores values.
  HKEY key = Create(HKEY_CURRENT_USER, "..\\..\\x/y\\.values");
  ASSERT_NE(nullptr, key);
  (void)RegCloseKey(key);
  EXPECT_TRUE(r.dir.Exists("registry/HKCU/%2E%2E/%2E%2E/x%2Fy/%2Evalues"));
  // Two backslashes in a row leave an empty name between them, which is refused.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExA(HKEY_CURRENT_USER, "a\\\\b", 0, nullptr, 0, 0, nullptr, &key, nullptr));
}

// The URL handler of the user's classes gets the URL as one argument, whatever it holds.
TEST(ShellUrl, TheSchemesProgramGetsTheUrlAsOneArgument) {
  Registry r;
  const std::string record = r.dir.Host("record.txt");
  // The launched program finds its output file through the environment, so this must be set before
  // any launch.
  ASSERT_EQ(0, ::setenv("VELL_RECORD_FILE", record.c_str(), 1));
  // ShellExecuteA returns a number dressed as a handle: above 32 means success, anything else is
  // an error code.
  auto value = [](HINSTANCE h) { return reinterpret_cast<uintptr_t>(h); };
  // Mixes a space, quotes, backquotes, a semicolon and $(id), which a shell or a careless split of
  // the command line would act on.
  const std::string url = "qvp://j%20doe@host/MailBox;$(id)`x` \"q\"";
  // Nothing registered for a verb: no association.
  EXPECT_EQ(uintptr_t{SE_ERR_NOASSOC}, value(ShellExecuteA(nullptr, "edit", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL)));

  HKEY key = Create(HKEY_CLASSES_ROOT, "qvp\\shell\\open\\command");
  const std::string command = std::string("\"") + VELL_ARG_RECORDER + "\" --open \"%1\"";
  // A null name writes the key's default value, where the command is looked up. The size includes
  // the ending zero.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                          static_cast<DWORD>(command.size() + 1)));
  (void)RegCloseKey(key);
  pid_t pid = 0;
  EXPECT_GT(vell::platform::LaunchUrl(url, "open", "", &pid), 32u);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(0, vell::platform::WaitForLaunched(pid));
  // The record holds the argument count, then one argument per line. The URL's own quotes arrive
  // intact, so the command must be split into arguments before %1 is replaced.
  EXPECT_EQ("2\n--open\n" + url + "\n", r.dir.ReadFile("record.txt"));
  // Through the shell facade, scheme in any case.
  EXPECT_GT(value(ShellExecuteA(nullptr, "open", "QVP://a@b/MailBox", nullptr, nullptr, SW_SHOWNORMAL)), 32u);
  EXPECT_EQ(uintptr_t{SE_ERR_NOASSOC}, value(ShellExecuteA(nullptr, "print", "qvp://a@b/MailBox", nullptr, nullptr, SW_SHOWNORMAL)));

  // A registered program that is not there.
  key = Create(HKEY_CLASSES_ROOT, "qvp\\shell\\open\\command");
  const std::string missing = "/nonexistent/deskclient %1";
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(missing.c_str()),
                                          static_cast<DWORD>(missing.size() + 1)));
  (void)RegCloseKey(key);
  // The missing program is reported by the launch call itself, so a caller need not wait for a
  // process to learn of it.
  EXPECT_EQ(unsigned{SE_ERR_FNF}, vell::platform::LaunchUrl(url, "", "", nullptr));
  ::unsetenv("VELL_RECORD_FILE");
}

// A scheme the registry names no program for goes to the desktop's opener (xdg-open), the URL
// one argument; other verbs have nothing to go to.
TEST(ShellUrl, AnUnregisteredSchemeOpensWithTheDesktopsOpener) {
  Registry r;
  const std::string record = r.dir.Host("record.txt");
  ASSERT_EQ(0, ::setenv("VELL_RECORD_FILE", record.c_str(), 1));
  // The opener is a setting shared by the whole process, so it is kept here and put back at the
  // end.
  const std::vector<std::string> opener = vell::platform::DocumentOpener();
  // The opener is a list of a program and its leading arguments; the URL is added as the last one,
  // giving the count of 2 below.
  vell::platform::SetDocumentOpener({VELL_ARG_RECORDER, "--desktop"});
  const std::string url = "https://example.com/a b;$(id)`x`";
  pid_t pid = 0;
  EXPECT_GT(vell::platform::LaunchUrl(url, "open", "", &pid), 32u);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(0, vell::platform::WaitForLaunched(pid));
  EXPECT_EQ("2\n--desktop\n" + url + "\n", r.dir.ReadFile("record.txt"));
  EXPECT_EQ(unsigned{SE_ERR_NOASSOC}, vell::platform::LaunchUrl(url, "print", "", nullptr));
  vell::platform::SetDocumentOpener(opener);
  ::unsetenv("VELL_RECORD_FILE");
}

// A scheme needs more than one character before the colon and must start with a letter. Digits,
// plus, dot and minus may follow, and the scheme is handed back in lower case: "Qvp+x.1-2" becomes
// "qvp+x.1-2".
TEST(ShellUrl, DriveLettersAreNotSchemes) {
  std::string scheme;
  EXPECT_FALSE(vell::platform::IsUrlText("C:\\docs\\a.txt", &scheme));
  EXPECT_FALSE(vell::platform::IsUrlText("no colon", &scheme));
  EXPECT_FALSE(vell::platform::IsUrlText("1x://a", &scheme));
  EXPECT_TRUE(vell::platform::IsUrlText("Qvp+x.1-2://a", &scheme));
  EXPECT_EQ("qvp+x.1-2", scheme);
}

}  // namespace
