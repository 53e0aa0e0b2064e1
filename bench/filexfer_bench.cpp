// File transfer as a person starts one: deskclient (headless, on a desktop of its own, driven
// by injected input) attaches a 64 MB file to a new message on deskserver over loopback
// (Attach File: the upload) and saves the copy that arrived (Save Attachment: the download).
// Beside each, in the same run, the same bytes through a raw TCP socket pair on 127.0.0.1.
//
// The reported time is the transfer's; the counters give the raw copy's rate and the ratio
// transfer / raw (the goal is at least 0.6). The link's own throughput (the protocol link
// alone, no server and no client) is bench_tcplink's.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/deskserver/tests/process_fixture.h"
#include "platform/user/desktop.h"
#include "platform/user/desktop_link.h"
#include "platform/win32/user.h"
#include "testing/desktop_spawn.h"
#include "testing/temp_folder.h"
#include "testing/window_tree.h"

// The raw copy lives apart: the platform's socket facade and the system's headers do not
// meet in one file.
double RawCopySeconds(const std::string& bytes);

namespace {

using vell::testing::DeskDriver;
using vell::testing::TreeWindow;
using vell::testing::WindowTree;

constexpr size_t kFileBytes = 64u * 1024 * 1024;
constexpr uint32_t kAttachFile = 160, kSaveAttachment = 161, kOpenMailbox = 347;

std::string Noise(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

bool HasBoxText(const WindowTree& t, const TreeWindow& w, const std::string& text) {
  for (const auto& box : t.Content(w, "box"))
    if (box.size() >= 3 && box[2].find(text) != std::string::npos) return true;
  return false;
}

// The progress window of the transfer of `name` ("<percent>% <name>").
bool ProgressShows(const WindowTree& t, const std::string& name) {
  for (const TreeWindow& w : t.windows)
    if (w.visible && w.text.size() > name.size() + 1 && w.text.compare(w.text.size() - name.size(), name.size(), name) == 0 &&
        w.text[w.text.size() - name.size() - 2] == '%')
      return true;
  return false;
}

// deskserver on a fresh post office and deskclient logged in as its administrator.
class Office {
 public:
  Office() {
    (void)server_data.WriteFile("deskserver.INI", "[ZUDarid]\r\nLOGINDELAY=1\r\n");
    port = vell::testing::FreePort();
    server = std::make_unique<vell::testing::Server>(
        server_data.path(), out.path() + "/server",
        std::vector<std::string>{"--port", std::to_string(port), "--admin-password", vell::testing::kPassword});
    ok = server->WaitListening();
  }
  ~Office() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status = 0;
      (void)::waitpid(pid, &status, 0);
    }
    if (server) (void)server->Stop();
  }
  bool StartClient(const std::string& file) {
    const std::string root = out.Host("client");
    std::filesystem::create_directories(root + "/data");
    std::ofstream(root + "/data/deskclient.INI") << "[ZUDarid]\r\n";
    std::ofstream(root + "/data/big.bin", std::ios::binary) << file;
    pid = vell::testing::SpawnOnDesktop(root + "/desktop",
                                        {DESKCLIENT_PATH, "--data", root + "/data", "--port", std::to_string(port)},
                                        root + "/out.txt");
    driver = std::make_unique<DeskDriver>(root + "/desktop", pid);
    if (!vell::user::StartDesktopLink(vell::user::Desktop(root + "/desktop").Id())) return false;
    DeskDriver& d = *driver;
    if (d.WaitForWindow("Login") == nullptr) return false;
    if (!d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; })) return false;
    if (!d.Type(std::string(vell::testing::kAdmin) + "\t" + vell::testing::kPassword + "\r")) return false;
    return d.WaitFor([](const WindowTree& t) {
      const TreeWindow* w = t.Titled("Desktop");
      return w != nullptr && t.HasRow(*w, "MailBox");
    });
  }

  vell::testing::TempDataFolder server_data, out;
  uint16_t port = 0;
  bool ok = false;
  std::unique_ptr<vell::testing::Server> server;
  std::unique_ptr<DeskDriver> driver;
  pid_t pid = -1;
};

// Attach File in a new message to the writer: seconds from the file's name entered until its
// progress window has gone and the message lists it; -1 on failure.
double UploadSeconds(DeskDriver& d) {
  if (!d.Key('N', true) || d.WaitForWindow("Message") == nullptr) return -1;
  if (!d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; })) return -1;
  if (!d.Type(std::string(vell::testing::kAdmin) + "\r")) return -1;
  if (!d.WaitFor([&](const WindowTree& t) {
        const TreeWindow* f = t.Focus();
        return f != nullptr && f->cls == "Edit" && f->text.empty() && !t.BoxText(*t.Titled("Message"), 0).empty();
      }))
    return -1;
  if (!d.Type("\tBig file\tAttached.") || d.WaitForWindow("Big file") == nullptr) return -1;
  if (!d.ChooseMenu(kAttachFile) || d.WaitForWindow("Upload File") == nullptr) return -1;
  const auto start = std::chrono::steady_clock::now();
  if (!d.Type("big.bin\r")) return -1;
  if (!d.WaitFor(
          [](const WindowTree& t) {
            const TreeWindow* w = t.Titled("Big file");
            return !ProgressShows(t, "big.bin") && t.Titled("Upload File") == nullptr && w != nullptr &&
                   HasBoxText(t, *w, "big.bin");
          },
          600))
    return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The message sent, closed, opened from the mailbox, and its attachment saved: seconds from
// Save Attachment until "Download" holds all the bytes; -1 on failure.
double DownloadSeconds(DeskDriver& d, const std::string& saved) {
  if (!d.Key(VK_RETURN, true)) return -1;
  if (!d.WaitFor([](const WindowTree& t) {
        const TreeWindow* w = t.Titled("Big file");
        return w != nullptr && !HasBoxText(t, *w, "Unsent");
      }))
    return -1;
  if (!d.Key(VK_F4, true) || !d.WaitFor([](const WindowTree& t) { return t.Titled("Big file") == nullptr; })) return -1;
  if (!d.ChooseMenu(kOpenMailbox)) return -1;
  if (!d.WaitFor([](const WindowTree& t) {
        const TreeWindow* w = t.Titled("Mailbox");
        return w != nullptr && t.HasRow(*w, "Big file");
      }))
    return -1;
  if (!d.ClickRow("Mailbox", "Big file", true)) return -1;
  if (!d.WaitFor([](const WindowTree& t) {
        const TreeWindow* w = t.Titled("Big file");
        return w != nullptr && HasBoxText(t, *w, "big.bin");
      }))
    return -1;
  if (!d.ClickButton("Big file", "big.bin")) return -1;
  const auto start = std::chrono::steady_clock::now();
  if (!d.ChooseMenu(kSaveAttachment)) return -1;
  const auto deadline = start + std::chrono::seconds(600);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    if (std::filesystem::file_size(saved, ec) == kFileBytes) {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

// One iteration: the upload, then the download of the same file, each timed beside a raw
// copy of the same bytes.
void BM_DeskclientFileTransfer64MB(benchmark::State& state) {
  const std::string file = Noise(kFileBytes);
  for (auto _ : state) {
    Office office;
    if (!office.ok || !office.StartClient(file)) {
      state.SkipWithError("deskserver or deskclient did not start");
      return;
    }
    const double rawUp = RawCopySeconds(file);
    const double up = UploadSeconds(*office.driver);
    const double rawDown = RawCopySeconds(file);
    const double down = DownloadSeconds(*office.driver, office.out.Host("client/data/Download/big.bin"));
    if (up <= 0 || down <= 0 || rawUp <= 0 || rawDown <= 0) {
      state.SkipWithError("a transfer did not finish");
      return;
    }
    state.SetIterationTime(up + down);
    state.counters["upload_bytes_per_second"] = static_cast<double>(kFileBytes) / up;
    state.counters["upload_ratio_to_raw"] = rawUp / up;
    state.counters["download_bytes_per_second"] = static_cast<double>(kFileBytes) / down;
    state.counters["download_ratio_to_raw"] = rawDown / down;
  }
}
BENCHMARK(BM_DeskclientFileTransfer64MB)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
