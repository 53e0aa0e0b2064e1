// A window class for tests whose procedure writes every message into a log, then answers
// through a handler the test gives (or DefWindowProc).
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/win32/user.h"

namespace vell::testing {

struct LoggedMessage {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

// Answers a message itself (a value) or leaves it to DefWindowProc (nullopt).
using MessageHandler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

class MessageRecorder {
 public:
  static constexpr const char* kClass = "VellTestWindow";

  // Registers the class (background COLOR_WINDOW, arrow cursor, CS_DBLCLKS) for this
  // recorder; one recorder at a time.
  MessageRecorder();
  ~MessageRecorder();
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  // Creates a window of the class. `handler` sees its messages from WM_GETMINMAXINFO on.
  HWND Create(const char* title, DWORD style, int x, int y, int width, int height, HWND parent = nullptr,
              DWORD ex_style = 0, UINT_PTR id = 0, MessageHandler handler = {});
  void SetHandler(HWND hwnd, MessageHandler handler);

  const std::vector<LoggedMessage>& log() const { return log_; }
  void Clear() { log_.clear(); }
  // The messages logged (for one window, or all with null), leaving out those in `ignore`.
  std::vector<UINT> Messages(HWND hwnd = nullptr, const std::vector<UINT>& ignore = {}) const;
  // Messages of all windows as (window, message) pairs, for order checks across windows.
  std::vector<std::pair<HWND, UINT>> Sequence(const std::vector<UINT>& only) const;
  size_t Count(HWND hwnd, UINT message) const;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  std::vector<LoggedMessage> log_;
  std::vector<std::pair<HWND, MessageHandler>> handlers_;
  MessageHandler pending_;  // for the window being created
};

}  // namespace vell::testing
