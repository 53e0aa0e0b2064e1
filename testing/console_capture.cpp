/*
 * Collects console text by installing itself as the console's tap and passing each piece on to the
 * tap it replaced. The constructor saves the earlier tap and the destructor puts it back, so
 * nested captures must end in the reverse order of their creation.
 */
#include "testing/console_capture.h"

#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace vell::testing {

ConsoleCapture::ConsoleCapture(bool echo) {
  KLGetConsoleTap(&previous_tap_, &previous_context_);
  KLSetConsoleTap(&ConsoleCapture::Tap, this);
  KLSetConsoleEcho(echo);
}

ConsoleCapture::~ConsoleCapture() {
  KLSetConsoleTap(previous_tap_, previous_context_);
  KLSetConsoleEcho(true);
}

void ConsoleCapture::Tap(void* context, const char* text, size_t length) {
  auto* self = static_cast<ConsoleCapture*>(context);
  self->text_.append(text, length);
  if (self->previous_tap_) self->previous_tap_(self->previous_context_, text, length);
}

std::vector<std::string> ConsoleCapture::Lines() const {
  std::vector<std::string> lines;
  std::string current;
  for (char c : text_) {
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // "a\nb" gives "a" and "b", while "a\n" gives just "a", with no empty line after it.
  if (!current.empty()) lines.push_back(current);
  return lines;
}

std::vector<std::string> ConsoleCapture::ConsoleLines() {
  const CKLConsoleText* console = KLConsoleText();
  return console ? console->UsedLines() : std::vector<std::string>();
}

std::string ConsoleCapture::LogFileText() {
  if (!KLConsoleLogIsOpen()) return std::string();
  // Without the flush, text still buffered by the log would be absent from the file read here
  // through a separate stream.
  KLFlushConsoleLog();
  std::ifstream in(platform::HostPathFromWindows(KLConsoleLogPath()), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vell::testing
