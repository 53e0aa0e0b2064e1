// 10 MB of styled text (RTF) copied to the X11 clipboard and read there by another X11
// program (xclip), beside the same bytes through a pipe between two processes. Needs Xvfb and
// xclip; skipped without them.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/user/viewer.h"
#include "platform/win32/user.h"
#include "testing/ui_env.h"
#include "testing/xvfb.h"

namespace {

// Compares two ways of moving the same 10 MB of RTF to another process: through the clipboard to
// xclip, and through a plain pipe to the parent from a forked child. StyledText makes the bytes
// for both. The clipboard run needs an X server and the viewer started on it before anything is
// copied, and it counts a round as good only when every byte has come back.
constexpr size_t kBytes = size_t{10} << 20;

std::string StyledText() {
  // The opening is 12 bytes and each repeat 36, so the loop stops after 291,271 repeats. With the
  // closing brace that makes 10,485,769 bytes, 9 more than kBytes.
  std::string rtf = "{\\rtf1\\ansi ";
  while (rtf.size() < kBytes - 16) rtf += "plain \\b bold\\b0  \\i italic\\i0 \\par ";
  return rtf + "}";
}

// Everything a command writes.
size_t ReadAll(const std::string& command) {
  // A command that cannot be started counts as 0 bytes, which the caller takes for text that has
  // not arrived yet. The static buffer allows one reader at a time.
  FILE* in = ::popen(command.c_str(), "r");
  if (in == nullptr) return 0;
  static char buffer[1 << 16];
  size_t total = 0;
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) total += n;
  ::pclose(in);
  return total;
}

void BM_StyledTextToX11Clipboard(benchmark::State& state) {
  if (!vell::testing::Xvfb::Installed() || ::access("/usr/bin/xclip", X_OK) != 0) {
    state.SkipWithError("Xvfb or xclip missing");
    return;
  }
  // Declared before the environment, so the server is destroyed after it.
  vell::testing::Xvfb server;
  vell::testing::UiTestEnvironment env;
  if (server.display().empty() || !vell::user::StartViewer(server.display().c_str())) {
    state.SkipWithError("no X display");
    return;
  }
  ::setenv("DISPLAY", server.display().c_str(), 1);
  const UINT rtf = RegisterClipboardFormatA("Rich Text Format");
  const std::string text = StyledText();
  for (auto _ : state) {
    OpenClipboard(nullptr);
    EmptyClipboard();
    // One byte more than the text for the terminator. The check below compares with text.size(),
    // so the terminator must not come back from the reader.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
    GlobalUnlock(block);
    // A block that SetClipboardData accepts belongs to the clipboard, so it is not freed here.
    SetClipboardData(rtf, block);
    CloseClipboard();
    size_t got = 0;
    // The bridge takes the selection a moment after the close: ask until the text comes.
    for (int i = 0; i < 200 && got != text.size(); ++i) got = ReadAll("xclip -o -selection clipboard -t text/rtf");
    // Reached after the text has come or 200 tries have failed, so a short read never passes as a
    // good round.
    if (got != text.size()) state.SkipWithError("the text did not arrive");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  vell::user::StopViewer();
}
BENCHMARK(BM_StyledTextToX11Clipboard)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StyledTextThroughAPipe(benchmark::State& state) {
  const std::string text = StyledText();
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) break;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      // A write may take only part of the data, so at moves on by what was accepted. The child
      // leaves through _exit, which keeps it from running the benchmark's own exit handlers.
      for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fds[1], text.data() + at, text.size() - at);
        if (n <= 0) ::_exit(1);
        at += static_cast<size_t>(n);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    static char buffer[1 << 16];
    size_t total = 0;
    // read returns 0 only when no write end is open, which is why the parent closed its own copy
    // first; otherwise it would wait forever.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) total += static_cast<size_t>(n);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StyledTextThroughAPipe)->Unit(benchmark::kMillisecond);

}  // namespace
