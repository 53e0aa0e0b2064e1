// Window manager throughput: posted messages through PostMessage, GetMessage and
// DispatchMessage, and sends to a window of the same thread.
#include <benchmark/benchmark.h>

#include "platform/win32/user.h"
#include "testing/ui_env.h"

namespace {

LRESULT CALLBACK CountingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_USER) return static_cast<LRESULT>(wparam + 1);
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

HWND MakeWindow() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = CountingProc;
  wc.lpszClassName = "BenchWindow";
  RegisterClassA(&wc);
  return CreateWindowExA(0, "BenchWindow", "bench", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// Messages posted in batches of `range(0)`, then taken out and dispatched one by one.
void BM_PostGetDispatch(benchmark::State& state) {
  vell::testing::UiTestEnvironment env;
  HWND w = MakeWindow();
  const int batch = static_cast<int>(state.range(0));
  MSG msg;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) PostMessageA(w, WM_USER, static_cast<WPARAM>(i), 0);
    for (int i = 0; i < batch; ++i) {
      GetMessageA(&msg, nullptr, 0, 0);
      benchmark::DoNotOptimize(DispatchMessageA(&msg));
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostGetDispatch)->Arg(1)->Arg(64);

void BM_SendSameThread(benchmark::State& state) {
  vell::testing::UiTestEnvironment env;
  HWND w = MakeWindow();
  WPARAM i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(SendMessageA(w, WM_USER, ++i, 0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendSameThread);

}  // namespace
