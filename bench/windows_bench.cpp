// Paint cost of a document window: one WM_PAINT of an MDI child whose two panes fill
// themselves and draw a line of text through the drawing port.
#include <benchmark/benchmark.h>

#include "client/objects/drawport.h"
#include "client/objects/hwndtable.h"
#include "client/objects/wind.h"
#include "testing/ui_env.h"

namespace {

// Times the repaint of a child window in an MDI frame, with two coloured panes side by side in it.
// Each round invalidates the window and has RedrawWindow paint it before returning, which brings
// each pane to Draw. Draw works on the port's current device context, so it must be called while
// one is set.
class CBenchPane : public CPane {
 public:
  explicit CBenchPane(COLORREF colour) : colour_(colour) {}
  void Draw(const RECT& area) override {
    HBRUSH brush = CreateSolidBrush(colour_);
    FillRect(PortGetDC(), &area, brush);
    DeleteObject(brush);
    MoveToEx(PortGetDC(), 10, 20, nullptr);
    PortDrawText("The quick brown fox", 19);
  }

 private:
  COLORREF colour_;
};

void BM_ChildWindowPaint(benchmark::State& state) {
  vell::testing::UiTestEnvironment env;
  InitHwndTable();
  RegisterWindowClasses(nullptr);
  auto* frame = new CMdiFrame;
  RECT r{0, 0, 800, 600};
  frame->Create("Frame", &r);
  auto* window = new CWind;
  RECT place{20, 20, 420, 260};
  window->Create(kFrameDocument | kFrameCaption | kFrameResizable | kFrameBorder, &place, nullptr, 1, 0);
  ShowWindow(window->hwnd, SW_SHOW);
  for (int i = 0; i < 2; ++i) {
    auto* pane = new CBenchPane(i == 0 ? RGB(200, 40, 40) : RGB(40, 40, 200));
    // The panes span 0 to 200 and 200 to 400, which together fill the 400 by 240 window rectangle.
    pane->CreatePane(2, RECT{i * 200, 0, i * 200 + 200, 240}, window, window);
  }
  vell::testing::PumpPending();
  for (auto _ : state) {
    InvalidateRect(window->hwnd, nullptr, TRUE);
    // RDW_UPDATENOW makes the paint happen inside the call, so no message pump is needed in the
    // loop.
    RedrawWindow(window->hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_INVALIDATE | RDW_ERASE);
  }
  state.SetItemsProcessed(state.iterations());
  CPropertyRoot::Dispose(frame);
}
BENCHMARK(BM_ChildWindowPaint)->Unit(benchmark::kMicrosecond);

}  // namespace
