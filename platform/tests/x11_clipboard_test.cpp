// The clipboard shared with X11 under Xvfb: an X11 client of the test's own reads what the
// desktop's clipboard holds, and what it offers as the CLIPBOARD owner arrives in the desktop's
// clipboard. Skipped when Xvfb is not installed.
#include "platform/user/x11_clipboard.h"

// Google Test first: Xlib's None and Bool are macros.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/user/viewer.h"
#include "platform/win32/user.h"
#include "testing/ui_env.h"
#include "testing/x11_clipboard_client.h"
#include "testing/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

// Copies in both directions between the desktop clipboard and an X client, and checks the
// conversions on the way: code page 1252 against UTF-8 and Latin-1, line ends, terminating zeros
// and address lists. Put and Get move raw blocks in and out on the desktop side, while the client
// plays the other program or the clipboard manager. The bridge works alongside the test, so each
// transfer is awaited by polling with a deadline. Put needs a clipboard that its caller has opened
// and emptied.
void Put(UINT format, const std::string& bytes) {
  // The block is exactly as long as the bytes, so callers add the zero to text themselves and
  // leave it off pictures.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  ASSERT_NE(SetClipboardData(format, block), nullptr);
}

// Returns an empty string when the clipboard is busy or lacks the format, so polling loops can
// simply try again.
std::string Get(UINT format) {
  std::string out;
  if (!OpenClipboard(nullptr)) return out;
  if (HANDLE h = GetClipboardData(format)) {
    // The block's size decides the length, not the first zero. Text therefore comes back with its
    // terminator, which the comparisons below add as well.
    out.assign(static_cast<const char*>(GlobalLock(h)), GlobalSize(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

// The lengths are given because the second literal starts with zero bytes and would otherwise be
// cut to nothing: 4 bytes plus the 12 of "IHDR picture" make 16.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\rIHDR picture", 16);
// Differs from kPng, so the polling below can tell the client's picture from the one copied here
// before.
const std::string kOtherPng = kPng + "another";

TEST(X11Clipboard, TextRtfUrlsAndPicturesGoBothWays) {
  if (!vell::testing::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  vell::testing::Xvfb server;
  ASSERT_FALSE(server.display().empty());
  vell::testing::UiTestEnvironment env;
  ASSERT_TRUE(vell::user::StartViewer(server.display().c_str()));
  ASSERT_TRUE(vell::user::X11ClipboardRunning());
  vell::testing::XClipboardClient other(server.display());
  ASSERT_TRUE(other.ok());
  const UINT rtf = RegisterClipboardFormatA("Rich Text Format");
  const UINT url = RegisterClipboardFormatA("UniformResourceLocator");
  const UINT png = RegisterClipboardFormatA("Portable Network Graphics");

  // Copied here, pasted there.
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  Put(CF_TEXT, std::string("Caf\xe9 \x80 one\r\ntwo") + '\0');
  Put(rtf, std::string("{\\rtf1 bold}") + '\0');
  Put(url, std::string("http://example.com/a") + '\0');
  Put(png, kPng);
  ASSERT_TRUE(CloseClipboard());
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!other.SomeoneOwns() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string got;
  ASSERT_TRUE(other.Read("UTF8_STRING", &got));
  // 0xE9 and 0x80 are e acute and the euro sign in code page 1252. They become two and three bytes
  // of UTF-8, CR LF becomes LF and the final zero is dropped.
  EXPECT_EQ(got, "Caf\xc3\xa9 \xe2\x82\xac one\ntwo");
  ASSERT_TRUE(other.Read("STRING", &got));
  // Latin-1 has no euro sign, so a question mark stands in for it.
  EXPECT_EQ(got, "Caf\xe9 ? one\ntwo") << "Latin-1";
  ASSERT_TRUE(other.Read("text/rtf", &got));
  EXPECT_EQ(got, "{\\rtf1 bold}");
  ASSERT_TRUE(other.Read("text/uri-list", &got));
  EXPECT_EQ(got, "http://example.com/a\r\n");
  ASSERT_TRUE(other.Read("image/png", &got));
  EXPECT_EQ(got, kPng);
  EXPECT_FALSE(other.Read("application/x-unknown", &got));

  // Copied there, pasted here: UTF-8 text in code page 1252, the list's first address.
  other.Own({{"UTF8_STRING", "na\xc3\xafve \xe2\x98\x83\nend"},
             {"text/uri-list", "# a comment\r\nhttps://example.org/b\r\nhttps://example.org/c\r\n"},
             {"image/png", kOtherPng}});
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Get(png) != kOtherPng && Clock::now() < until) {
    // The client now owns the selection and must answer requests from this same thread; sleeping
    // alone would leave the bridge without data.
    other.Serve();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Get(png), kOtherPng);
  // The i with diaeresis fits code page 1252 as 0xEF, the snowman does not and becomes '?', and LF
  // turns into CR LF.
  EXPECT_EQ(Get(CF_TEXT), std::string("na\xefve ?\r\nend") + '\0');
  EXPECT_EQ(Get(url), std::string("https://example.org/b") + '\0');
  vell::user::StopViewer();
  EXPECT_FALSE(vell::user::X11ClipboardRunning());
}

// A large copy comes in pieces (INCR): xclip, where it is installed, hands over 3 MB.
TEST(X11Clipboard, ALargeCopyArrivesInPieces) {
  if (!vell::testing::Xvfb::Installed() || ::access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "Xvfb or xclip missing";
  vell::testing::Xvfb server;
  ASSERT_FALSE(server.display().empty());
  vell::testing::UiTestEnvironment env;
  ASSERT_TRUE(vell::user::StartViewer(server.display().c_str()));
  std::string big(3 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 61) big[i] = static_cast<char>('a' + i % 26);
  const std::string file = env.desktop() + "/big.txt";
  {
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(big.data(), 1, big.size(), f);
    std::fclose(f);
  }
  const std::string display = "DISPLAY=" + server.display();
  // With -quiet xclip stays in the foreground, so the process id from the spawn is that of the
  // selection's owner and the kill below ends it.
  char* const argv[] = {const_cast<char*>("xclip"), const_cast<char*>("-quiet"), const_cast<char*>("-selection"),
                        const_cast<char*>("clipboard"), const_cast<char*>("-i"), const_cast<char*>(file.c_str()),
                        nullptr};
  char* const envp[] = {const_cast<char*>(display.c_str()), nullptr};
  pid_t xclip = -1;
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  const int spawned = ::posix_spawn(&xclip, "/usr/bin/xclip", &quiet, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&quiet);
  ASSERT_EQ(spawned, 0);
  const auto until = Clock::now() + std::chrono::seconds(20);
  // The extra byte is the terminating zero. The text has no line breaks, so conversion does not
  // change its length.
  while (Get(CF_TEXT).size() != big.size() + 1 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(xclip, SIGTERM);
  ::waitpid(xclip, nullptr, 0);
  // xclip has been ended by now, so the text must already be in the desktop's clipboard.
  EXPECT_EQ(Get(CF_TEXT), big + '\0');
  vell::user::StopViewer();
}

// At the end, what the program offers is handed to the clipboard manager.
TEST(X11Clipboard, TheFlushHandsTheCopyToTheClipboardManager) {
  if (!vell::testing::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  vell::testing::Xvfb server;
  ASSERT_FALSE(server.display().empty());
  vell::testing::UiTestEnvironment env;
  ASSERT_TRUE(vell::user::StartViewer(server.display().c_str()));
  vell::testing::XClipboardClient manager(server.display());
  ASSERT_TRUE(manager.ok());
  // Nothing offered yet: nothing to hand over.
  EXPECT_TRUE(vell::user::FlushX11Clipboard(2000));
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  Put(CF_TEXT, std::string("kept after the end") + '\0');
  ASSERT_TRUE(CloseClipboard());
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!manager.SomeoneOwns() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The flush waits for the manager, which this thread plays in ManageOnce; on one thread neither
  // would get to answer the other.
  std::thread flush([] { EXPECT_TRUE(vell::user::FlushX11Clipboard(5000)); });
  EXPECT_EQ(manager.ManageOnce(std::chrono::seconds(10)), "kept after the end");
  flush.join();
  vell::user::StopViewer();
}

TEST(X11Clipboard, WindowsTextAndUtf8ConvertAtTheBorder) {
  // A lone CR counts as a line end too, and 0x93 and 0x94 are the curly quotes of code page 1252.
  EXPECT_EQ(vell::user::Utf8FromWindowsText("a\r\nb\rc\nd\x93q\x94"), "a\nb\nc\nd\xe2\x80\x9cq\xe2\x80\x9d");
  // The four-byte emoji becomes a single '?', and so does the final 0xC3, a sequence cut short.
  EXPECT_EQ(vell::user::WindowsTextFromUtf8("a\nb \xe2\x80\x9c \xf0\x9f\x98\x80 \xc3"), std::string("a\r\nb \x93 ? ?") + '\0');
}

}  // namespace
