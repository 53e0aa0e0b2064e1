// The window tree: what a person sees of a program's windows, written as text for another
// process of the same desktop that asks for it (a test driving the program, a tool), so that
// it can check windows, their texts and the program's lists without reading pixels.
//
// The question travels over the desktop link (platform/user/desktop_link.h, kind kQuery with
// query kWindowTreeQuery) and is answered by the program's own window thread the next time it
// takes its messages (in its message loop or in any modal loop), so every window procedure and
// content describer runs on the thread that owns the windows. The answer is written to
// WindowTreeAnswerPath() in the desktop folder, replaced whole by a rename.
//
// The text, in UTF-8 (the program's texts are converted from its ANSI code page), one record
// a line, fields separated by tabs; in a field a backslash, tab, line feed and carriage
// return are written \\, \t, \n and \r:
//   tree     <pid>
//   window   <handle> <parent> <owner> <depth> <class> <text> <left,top,right,bottom on the
//            screen> <flags> <control id> <style>           (top-level windows in z-order,
//                                                           each followed by its children)
//   content  <handle> <kind> <fields...>                    (what a describer said)
//   menu     <handle> <path> <command> <text> <flags> <left,top,right,bottom or empty>
// Handles are hexadecimal. Window flags: v visible (with its parents), e enabled, f focus,
// a active. Menu lines are the menu bar of a top-level window (path "2.4": fifth item of the
// third menu) and every popup menu shown (its popup window's handle, path from 0); flags
// g greyed, c checked, s separator, p opens a submenu, h highlighted. The text of a password
// edit control is never written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

namespace vell::user {

inline constexpr uint32_t kWindowTreeQuery = 1;

// What a describer tells of one window: lines of a kind and fields (a list row's column
// texts, a form box's id and text, a text pane's text).
class WindowContent {
 public:
  void Add(std::string_view kind, const std::vector<std::string>& fields);
  const std::vector<std::vector<std::string>>& lines() const { return lines_; }

 private:
  std::vector<std::vector<std::string>> lines_;
};

// Describes the content of a window of the calling thread. Installed by the program that
// knows its panes (deskclient's start-up); none by default.
typedef void (*WindowContentDescriber)(HWND hwnd, WindowContent* content);
void SetWindowContentDescriber(WindowContentDescriber describer);

// The tree of the calling thread's process as text (the describer runs for the windows of
// the calling thread).
std::string WindowTreeText();

// Where the answer to query `request` of process `pid` is written in the desktop folder.
std::string WindowTreeAnswerPath(const std::string& desktop_folder, int32_t pid, uint64_t request);

// A field of the text with its escapes, and back.
std::string EscapeTreeField(std::string_view text);
std::string UnescapeTreeField(std::string_view text);

}  // namespace vell::user
