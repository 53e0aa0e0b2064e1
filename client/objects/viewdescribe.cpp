/*
 * Tells the window system what a window shows. The handle is mapped to its CWin, and the
 * registered describers whose class fits add their lines. If none fits, the captured text goes in
 * as one line and the view adds its own parts.
 */
#include "client/objects/viewdescribe.h"

#include <utility>

#include "client/objects/win.h"

namespace {

std::vector<std::pair<int32_t, ViewDescriber>>& Describers() {
  // Allocated once and not freed, so the list outlives static destruction at exit.
  static auto* d = new std::vector<std::pair<int32_t, ViewDescriber>>;
  return *d;
}

void DescribeWindow(HWND hwnd, vell::user::WindowContent* content) {
  CWin* win = WinFromHandle(hwnd);
  if (win == nullptr || win->hwnd != hwnd) return;
  bool told = false;
  // The loop does not stop at the first match: a derived window can be told by its own describer
  // and by its base class's.
  for (const auto& [classId, describer] : Describers()) {
    if (win->IsKindOf(classId) == 0) continue;
    describer(win, content);
    told = true;
  }
  if (told) return;
  const std::string text = CapturedText(win);
  if (!text.empty()) content->Add("text", {text});
  win->DescribeParts(content);
}

}  // namespace

void RegisterViewDescriber(int32_t classId, ViewDescriber describer) {
  for (auto& entry : Describers()) {
    if (entry.first == classId) {
      entry.second = describer;
      return;
    }
  }
  Describers().emplace_back(classId, describer);
}

void InstallViewDescribers() { vell::user::SetWindowContentDescriber(&DescribeWindow); }

int32_t CStringTextSink::AddText(const char* bytes, int32_t length) {
  if (bytes != nullptr && length > 0) text.append(bytes, static_cast<size_t>(length));
  return 0;
}

int32_t CStringTextSink::EndLine() {
  text.push_back('\n');
  return 0;
}

int32_t CStringTextSink::WordBreak() {
  text.push_back(' ');
  return 0;
}

std::string CapturedText(CView* view) {
  CStringTextSink sink;
  // An error from CaptureText drops the text gathered up to then.
  if (view == nullptr || view->CaptureText(&sink) != 0) return {};
  return sink.text;
}

std::string ScreenRectText(HWND hwnd, RECT r) {
  POINT a{r.left, r.top}, b{r.right, r.bottom};
  (void)ClientToScreen(hwnd, &a);
  (void)ClientToScreen(hwnd, &b);
  return std::to_string(a.x) + "," + std::to_string(a.y) + "," + std::to_string(b.x) + "," + std::to_string(b.y);
}
