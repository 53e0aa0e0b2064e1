/*
 * Logs the messages that reach windows of one test class and lets a handler per window answer
 * them. The window procedure is static, so it finds the current recorder through a global pointer
 * that the constructor sets. Create parks the handler in pending_ because messages arrive before
 * CreateWindowExA has returned a handle to store it under.
 */
#include "testing/ui_recorder.h"

#include <algorithm>

namespace vell::testing {
namespace {

MessageRecorder* gRecorder = nullptr;

}  // namespace

MessageRecorder::MessageRecorder() {
  gRecorder = this;
  WNDCLASSA wc{};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = &MessageRecorder::Proc;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
  wc.lpszClassName = kClass;
  RegisterClassA(&wc);
}

MessageRecorder::~MessageRecorder() {
  // Cleared only by the recorder it points to, so destroying an older one leaves a newer one in
  // place.
  if (gRecorder == this) gRecorder = nullptr;
}

HWND MessageRecorder::Create(const char* title, DWORD style, int x, int y, int width, int height, HWND parent,
                             DWORD ex_style, UINT_PTR id, MessageHandler handler) {
  pending_ = std::move(handler);
  HWND h = CreateWindowExA(ex_style, kClass, title, style, x, y, width, height, parent,
                           reinterpret_cast<HMENU>(id), nullptr, nullptr);
  // Once creation is over, windows met later must not adopt this handler.
  pending_ = {};
  return h;
}

void MessageRecorder::SetHandler(HWND hwnd, MessageHandler handler) {
  for (auto& [h, fn] : handlers_) {
    if (h == hwnd) {
      fn = std::move(handler);
      return;
    }
  }
  handlers_.emplace_back(hwnd, std::move(handler));
}

std::vector<UINT> MessageRecorder::Messages(HWND hwnd, const std::vector<UINT>& ignore) const {
  std::vector<UINT> out;
  for (const LoggedMessage& m : log_) {
    // A null window means all windows; the log order is kept.
    if (hwnd && m.hwnd != hwnd) continue;
    if (std::find(ignore.begin(), ignore.end(), m.message) != ignore.end()) continue;
    out.push_back(m.message);
  }
  return out;
}

std::vector<std::pair<HWND, UINT>> MessageRecorder::Sequence(const std::vector<UINT>& only) const {
  std::vector<std::pair<HWND, UINT>> out;
  for (const LoggedMessage& m : log_) {
    if (std::find(only.begin(), only.end(), m.message) != only.end()) out.emplace_back(m.hwnd, m.message);
  }
  return out;
}

size_t MessageRecorder::Count(HWND hwnd, UINT message) const {
  return static_cast<size_t>(std::count_if(log_.begin(), log_.end(), [&](const LoggedMessage& m) {
    return (!hwnd || m.hwnd == hwnd) && m.message == message;
  }));
}

LRESULT CALLBACK MessageRecorder::Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  MessageRecorder* r = gRecorder;
  if (!r) return DefWindowProcA(hwnd, message, wparam, lparam);
  // Logged before the handler runs, so messages it sends from inside appear after the one that
  // caused them.
  r->log_.push_back(LoggedMessage{hwnd, message, wparam, lparam});
  MessageHandler fn;
  bool found = false;
  for (auto& [h, f] : r->handlers_) {
    if (h == hwnd) {
      // The handler is copied because it may call SetHandler or create windows, which can replace
      // the stored function or reallocate handlers_ while it runs.
      fn = f;
      found = true;
      break;
    }
  }
  // The first message from an unknown window during Create binds the pending handler to its
  // handle. A window that has an entry is left alone even if its handler is empty, so an empty one
  // passed to SetHandler means default handling.
  if (!found && r->pending_) {
    r->handlers_.emplace_back(hwnd, r->pending_);
    fn = r->pending_;
  }
  if (fn) {
    std::optional<LRESULT> answer = fn(hwnd, message, wparam, lparam);
    // An answer of 0 still counts as an answer; only nullopt falls through to DefWindowProcA.
    if (answer) return *answer;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

}  // namespace vell::testing
