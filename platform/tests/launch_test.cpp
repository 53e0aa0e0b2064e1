#include "platform/launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/shell.h"
#include "testing/temp_folder.h"

namespace {

using vell::testing::TempDataFolder;
using Args = std::vector<std::string>;

TEST(Launch, ParametersSplitLikeACommandLineWithoutAShell) {
  EXPECT_EQ(vell::platform::SplitParameters(""), Args{});
  EXPECT_EQ(vell::platform::SplitParameters("  a   b "), (Args{"a", "b"}));
  EXPECT_EQ(vell::platform::SplitParameters("\"two words\" x\"y z\"w"), (Args{"two words", "xy zw"}));
  EXPECT_EQ(vell::platform::SplitParameters("say \\\"hi\\\" ; rm -rf $HOME `id`"),
            (Args{"say", "\"hi\"", ";", "rm", "-rf", "$HOME", "`id`"}));
  EXPECT_EQ(vell::platform::SplitParameters("\"\""), (Args{""}));
}

TEST(Launch, TheOpenerGetsAnArgumentVector) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("doc.txt", "contents"));
  // cp <document> <parameter>: the parameter, with its blank and its ";", must arrive
  // as one argument, untouched by any shell.
  vell::platform::SetDocumentOpener({"cp"});
  const std::string target = dir.Host("copy; of doc.txt");
  pid_t pid = 0;
  EXPECT_GT(vell::platform::LaunchHostDocument(dir.Host("doc.txt"), "\"" + target + "\"", &pid), 32u);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(vell::platform::WaitForLaunched(pid), 0);
  EXPECT_EQ(dir.ReadFile("copy; of doc.txt"), "contents");
  EXPECT_EQ(vell::platform::WaitForLaunched(pid), -1);  // not ours any more

  EXPECT_EQ(vell::platform::LaunchHostDocument(dir.Host("missing.txt"), "", nullptr), unsigned{SE_ERR_FNF});
  vell::platform::SetDocumentOpener({"/nonexistent/opener"});
  EXPECT_EQ(vell::platform::LaunchHostDocument(dir.Host("doc.txt"), "", nullptr), unsigned{SE_ERR_NOASSOC});
}

TEST(Launch, ShellExecuteTakesWindowsPaths) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("Docs/Report.txt", "r"));
  vell::platform::SetDocumentOpener({"true"});
  auto value = [](HINSTANCE h) { return reinterpret_cast<uintptr_t>(h); };
  EXPECT_GT(value(ShellExecuteA(nullptr, nullptr, "C:\\docs\\report.TXT", "", "", SW_SHOWNORMAL)), 32u);
  EXPECT_GT(value(ShellExecuteA(nullptr, "open", "C:\\docs\\report.TXT", nullptr, nullptr, SW_SHOWNORMAL)), 32u);
  EXPECT_EQ(value(ShellExecuteA(nullptr, "print", "C:\\docs\\report.TXT", "", "", SW_SHOWNORMAL)),
            uintptr_t{SE_ERR_NOASSOC});
  EXPECT_EQ(value(ShellExecuteA(nullptr, nullptr, "C:\\docs\\none.txt", "", "", SW_SHOWNORMAL)), uintptr_t{SE_ERR_FNF});
  EXPECT_EQ(value(ShellExecuteA(nullptr, nullptr, "C:\\nofolder\\x.txt", "", "", SW_SHOWNORMAL)),
            uintptr_t{SE_ERR_PNF});
}

}  // namespace
