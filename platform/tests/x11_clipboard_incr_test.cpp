// A copy larger than one X request (16 MB) goes to another X11 program in pieces (INCR):
// xclip, where it is installed, pastes 20 MB copied here under Xvfb.
#include "platform/user/x11_clipboard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/user/viewer.h"
#include "platform/win32/user.h"
#include "testing/ui_env.h"
#include "testing/xvfb.h"

namespace {

// Fills the desktop clipboard with a patterned text while the viewer runs, then has xclip write
// the X selection to a file and compares the two byte for byte. The viewer must be up before xclip
// asks, since it carries the bridge. Pasting is repeated because the bridge takes the selection
// some time after the clipboard is closed.
TEST(X11ClipboardIncr, ACopyOver16MBPastesWholeInAnotherProgram) {
  if (!vell::testing::Xvfb::Installed() || ::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "Xvfb or xclip missing";
  vell::testing::Xvfb server;
  ASSERT_FALSE(server.display().empty());
  vell::testing::UiTestEnvironment env;
  ASSERT_TRUE(vell::user::StartViewer(server.display().c_str()));
  ASSERT_TRUE(vell::user::X11ClipboardRunning());

  std::string big(20 << 20, 'x');
  // Every 61st byte becomes a letter: offset 0 gives 'a', 61 gives 'j' (61 % 26 = 9), 122 gives
  // 's'. The pattern repeats only after 1586 bytes, so most lost or swapped pieces show.
  for (size_t i = 0; i < big.size(); i += 61) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  // One byte more for the zero that ends CF_TEXT; it is not part of what xclip pastes.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, big.size() + 1);
  ASSERT_NE(block, nullptr);
  std::memcpy(GlobalLock(block), big.c_str(), big.size() + 1);
  GlobalUnlock(block);
  // On success the clipboard owns the block, so the test does not free it.
  ASSERT_NE(SetClipboardData(CF_TEXT, block), nullptr);
  ASSERT_TRUE(CloseClipboard());

  // xclip pastes into a file; the bridge must still answer afterwards.
  const std::string pasted = env.desktop() + "/pasted.txt";
  const std::string display = "DISPLAY=" + server.display();
  char* const argv[] = {const_cast<char*>("xclip"), const_cast<char*>("-o"), const_cast<char*>("-selection"),
                        const_cast<char*>("clipboard"), const_cast<char*>("-t"), const_cast<char*>("UTF8_STRING"),
                        nullptr};
  char* const envp[] = {const_cast<char*>(display.c_str()), nullptr};
  std::string got;
  for (int attempt = 0; attempt < 50 && got.size() != big.size(); ++attempt) {
    posix_spawn_file_actions_t out;
    posix_spawn_file_actions_init(&out);
    // O_TRUNC keeps bytes of an earlier attempt out of this one.
    posix_spawn_file_actions_addopen(&out, 1, pasted.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&out, 2, "/dev/null", O_WRONLY, 0);
    pid_t xclip = -1;
    const int spawned = ::posix_spawn(&xclip, "/usr/bin/xclip", &out, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&out);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ::waitpid(xclip, &status, 0);
    std::ifstream in(pasted, std::ios::binary);
    got.assign(std::istreambuf_iterator<char>(in), {});
    if (got.empty()) ::usleep(100 * 1000);  // the bridge takes the selection a moment after the copy
  }
  EXPECT_EQ(got.size(), big.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print 20 MB twice.
  EXPECT_TRUE(got == big) << "the pieces arrive whole and in order";
  EXPECT_TRUE(vell::user::X11ClipboardRunning()) << "the program runs on";
  vell::user::StopViewer();
}

}  // namespace
