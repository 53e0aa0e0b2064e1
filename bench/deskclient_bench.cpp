// deskclient's cold start: from starting the program in a new data folder (so the first
// start writes its drivers, settings document and preferences) to its login window drawn,
// beside a bare window-system program that opens one window, measured in the same run. The
// bare program is this one, started with --bare-window. Both run headless on a desktop of
// their own; each iteration is one process start.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "platform/win32/user.h"
#include "testing/desktop_spawn.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string NewRoot() {
  const char* base = std::getenv("VELL_TEST_TMP");
  std::string root = std::string(base != nullptr ? base : "/tmp") + "/coldstart-XXXXXX";
  std::vector<char> name(root.begin(), root.end());
  name.push_back(0);
  return ::mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

void RemoveTree(const std::string& root) {
  if (root.size() < 8) return;
  const std::string command = "rm -rf '" + root + "'";
  (void)std::system(command.c_str());
}

// Seconds from the start until `file` holds `line` (polled every 200 microseconds), or -1.
double TimeUntil(const std::string& root, std::vector<std::string> args, const std::string& file,
                 const std::string& line) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = vell::testing::SpawnOnDesktop(root + "/desktop", std::move(args), root + "/out.txt");
  if (pid <= 0) return -1;
  double seconds = -1;
  const auto deadline = start + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadFile(file).find(line) != std::string::npos) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(pid, SIGKILL);
  (void)::waitpid(pid, nullptr, 0);
  return seconds;
}

std::string Self() {
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
}

void BM_BareWindowProgram(benchmark::State& state) {
  for (auto _ : state) {
    const std::string root = NewRoot();
    const double s = TimeUntil(root, {Self(), "--bare-window", "--data", root + "/data"}, root + "/out.txt",
                               "window open");
    RemoveTree(root);
    if (s < 0) {
      state.SkipWithError("the bare program did not open its window");
      return;
    }
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_BareWindowProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_DeskClientColdStartToLoginWindow(benchmark::State& state) {
  for (auto _ : state) {
    const std::string root = NewRoot();
    // The log says when the login window is open: a first start with its log switched on
    // (nothing else is in the data folder).
    if (::mkdir((root + "/data").c_str(), 0700) != 0) {
      state.SkipWithError("no data folder");
      return;
    }
    std::ofstream(root + "/data/deskclient.INI") << "[ZUDarid]\r\nDEBUG=1\r\n";
    const double s = TimeUntil(root, {DESKCLIENT_PATH, "--data", root + "/data", "--port", "1"},
                               root + "/data/deskclient.LOG", "Login window open");
    RemoveTree(root);
    if (s < 0) {
      state.SkipWithError("deskclient did not show its login window");
      return;
    }
    state.SetIterationTime(s);
  }
}
BENCHMARK(BM_DeskClientColdStartToLoginWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

LRESULT CALLBACK BareProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// The bare program: one window made, shown and drawn, then a line on its output.
int BareWindow(int argc, char** argv) {
  if (!vell::platform::InitProgram("barewindow", &argc, argv)) return 1;
  WNDCLASSA wc{};
  wc.lpfnWndProc = BareProc;
  wc.lpszClassName = "BareWindow";
  if (RegisterClassA(&wc) == 0) return 1;
  HWND w = CreateWindowExA(0, "BareWindow", "Bare", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 400, 300, nullptr,
                           nullptr, nullptr, nullptr);
  if (w == nullptr) return 1;
  UpdateWindow(w);
  std::printf("window open\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--bare-window") return BareWindow(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
