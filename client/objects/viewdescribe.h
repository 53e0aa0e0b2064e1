// What a person sees in the program's views, told to the window system's window tree
// (platform/user/window_tree.h) so that a test or tool reading the tree sees list rows, box
// texts and pane texts, not only windows. Each library registers a describer for its view
// classes; deskclient's start-up installs the whole (InstallViewDescribers) and registers the
// libraries' describers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/objects/textsink.h"
#include "platform/user/window_tree.h"
#include "platform/win32/user.h"

class CView;

// Adds lines about `view` (a view of class `classId` or derived from it) to `content`.
typedef void (*ViewDescriber)(CView* view, vell::user::WindowContent* content);
// Describers run in the order registered; a view that none takes and that captures text
// (CaptureText) is told as one "text" line and what it adds itself (DescribeParts). A second registration for a class replaces the
// first.
void RegisterViewDescriber(int32_t classId, ViewDescriber describer);
// Makes the window system ask the describers about the program's windows.
void InstallViewDescribers();

// A text sink that keeps what it is given: lines joined by line feeds, words by spaces.
class CStringTextSink : public CTextSink {
 public:
  int32_t AddText(const char* text, int32_t length) override;
  int32_t EndLine() override;
  int32_t WordBreak() override;
  std::string text;
};

// The text a view captures (CaptureText); empty when it captures none.
std::string CapturedText(CView* view);
// "left,top,right,bottom" of a rectangle in a window's client area, on the screen.
std::string ScreenRectText(HWND hwnd, RECT client);
