// Forms in a window for tests: a plain top-level window with the 3-D look on, holding one
// form pane built from template bytes, with helpers to reach boxes by injected input and to
// draw the pane to a PNG file. A vell::testing::UiTestEnvironment must be alive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/forms/form.h"

namespace formtest {

// The program's resources, the class registry, the window classes, the drawing port and its
// font table, once per test case (SetUpForms is cheap to call again).
void SetUpForms();

// Where the tests' PNG files go (made when missing).
std::string OutputFolder();

// The screen point of a point in a pane's coordinates.
POINT PanePointOf(const CWin* pane, int32_t x, int32_t y);

class FormWindow {
 public:
  // The window's client area is the template's form size (at least 100 x 60). The form is
  // editable unless told otherwise; it becomes the command target.
  explicit FormWindow(const std::vector<uint8_t>& templ, int32_t editable = 1, CForm* form = nullptr);
  ~FormWindow();
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;

  CForm* form() const { return form_; }
  HWND window() const;
  // The answer of building the form.
  KLErr status() const { return status_; }

  // The screen point of a point in the pane, and of a box's centre.
  POINT PanePoint(int32_t x, int32_t y) const;
  POINT BoxCenter(const CBox* box) const;
  CBox* Box(int32_t id, int32_t subIndex = 0) const { return form_->GetBoxPtr(id, subIndex, 1); }

  // Injected input at a box or pane point, then the queue pumped.
  bool ClickBox(int32_t id, int32_t subIndex = 0);
  bool ClickAt(int32_t x, int32_t y);
  bool Key(int32_t virtualKey);
  bool Type(const std::string& text);

  // Paints what waits and writes the pane under the test output folder: the path, empty
  // when it could not be written.
  std::string SavePng(const std::string& name) const;
  // A pane pixel (0x00RRGGBB) after painting what waits.
  uint32_t Pixel(int32_t x, int32_t y) const;

 private:
  CWind* window_ = nullptr;  // owned; the form is its subview
  CForm* form_ = nullptr;
  KLErr status_ = 0;
};

}  // namespace formtest
