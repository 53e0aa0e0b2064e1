// Captures what the code under test wrote with KLConsolePrintf (and the rest of the
// console family), whether or not a log file or the console is open.
//
//   vell::testing::ConsoleCapture console;
//   KLDispose(&h); KLDispose(&h);
//   EXPECT_THAT(console.Text(), HasSubstr("already free handle"));
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/klconsole.h"

namespace vell::testing {

class ConsoleCapture {
 public:
  // Console echo to standard error is switched off while the capture lives, unless
  // `echo` is true.
  explicit ConsoleCapture(bool echo = false);
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // Everything written since the capture began (or the last Clear), in order.
  const std::string& Text() const { return text_; }
  // Text split at line feeds; a last line without a line feed is included.
  std::vector<std::string> Lines() const;
  bool Contains(std::string_view part) const { return text_.find(part) != std::string::npos; }
  void Clear() { text_.clear(); }

  // The console's lines as it shows them (trailing blanks removed); empty without a
  // console.
  static std::vector<std::string> ConsoleLines();
  // The open log file's contents so far (flushed first); empty when no log is open.
  static std::string LogFileText();

 private:
  static void Tap(void* context, const char* text, size_t length);

  std::string text_;
  KLConsoleTap previous_tap_ = nullptr;
  void* previous_context_ = nullptr;
};

}  // namespace vell::testing
