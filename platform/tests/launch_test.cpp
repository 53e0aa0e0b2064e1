#include "platform/launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user/help.h"
#include "platform/win32/kernel.h"
#include "platform/win32/shell.h"
#include "platform/win32/user.h"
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

TEST(Launch, AProgramGetsItsArgumentsAsTheyAre) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("doc.txt", "contents"));
  // cp <document> <target>: the target, with its blank and its ";", is one argument.
  pid_t pid = 0;
  EXPECT_GT(vell::platform::LaunchProgram({"cp", dir.Host("doc.txt"), dir.Host("copy; of $HOME")}, &pid), 32u);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(vell::platform::WaitForLaunched(pid), 0);
  EXPECT_EQ(dir.ReadFile("copy; of $HOME"), "contents");
  EXPECT_EQ(vell::platform::LaunchProgram({dir.Host("no-such-program")}, nullptr), unsigned{SE_ERR_FNF});
  EXPECT_EQ(vell::platform::LaunchProgram({}, nullptr), unsigned{SE_ERR_FNF});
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

TEST(Launch, DocumentsAndUrlsCanBeCapturedInsteadOfStarted) {
  TempDataFolder dir;
  ASSERT_TRUE(dir.WriteFile("doc.txt", "d"));
  auto value = [](HINSTANCE h) { return reinterpret_cast<uintptr_t>(h); };
  vell::platform::SetDocumentOpener({"/nonexistent/opener"});
  vell::platform::SetLaunchCapture(true);
  // A URL is recorded even when no program is registered for its scheme.
  EXPECT_GT(value(ShellExecuteA(nullptr, "open", "https://example.com/?q=1;2", nullptr, nullptr, SW_SHOWNORMAL)), 32u);
  EXPECT_GT(vell::platform::LaunchHostDocument(dir.Host("doc.txt"), "-p", nullptr), 32u);
  EXPECT_EQ(vell::platform::LaunchHostDocument(dir.Host("none.txt"), "", nullptr), unsigned{SE_ERR_FNF});
  std::vector<vell::platform::Launch> seen = vell::platform::TakeLaunches();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].kind, vell::platform::Launch::Kind::kUrl);
  EXPECT_EQ(seen[0].target, "https://example.com/?q=1;2");
  EXPECT_EQ(seen[0].verb, "open");
  EXPECT_EQ(seen[1].kind, vell::platform::Launch::Kind::kDocument);
  EXPECT_EQ(seen[1].target, dir.Host("doc.txt"));
  EXPECT_EQ(seen[1].parameters, "-p");
  EXPECT_TRUE(vell::platform::TakeLaunches().empty());
  vell::platform::SetLaunchCapture(false);
  EXPECT_EQ(vell::platform::LaunchHostDocument(dir.Host("doc.txt"), "", nullptr), unsigned{SE_ERR_NOASSOC});
}

TEST(Help, RequestsAreRecordedAndShowNothing) {
  vell::user::ClearHelpRequests();
  SetLastError(0);
  EXPECT_FALSE(WinHelpA(nullptr, "deskclient.HLP>ADMFORMS", HELP_CONTEXT, 4711));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(WinHelpA(nullptr, "deskclient.HLP", HELP_PARTIALKEY, reinterpret_cast<ULONG_PTR>("")));
  EXPECT_TRUE(WinHelpA(nullptr, "deskclient.HLP", HELP_QUIT, 0));
  std::vector<vell::user::HelpRequest> seen = vell::user::TakeHelpRequests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].file, "deskclient.HLP>ADMFORMS");
  EXPECT_EQ(seen[0].command, static_cast<UINT>(HELP_CONTEXT));
  EXPECT_EQ(seen[0].data, 4711u);
  EXPECT_EQ(seen[1].command, static_cast<UINT>(HELP_PARTIALKEY));
  EXPECT_EQ(seen[1].key, "");
  EXPECT_EQ(seen[2].command, static_cast<UINT>(HELP_QUIT));
  EXPECT_TRUE(vell::user::TakeHelpRequests().empty());
}

}  // namespace
