// The "Customize Toolbar" window: one for the whole program, a form window on template 154
// that shows the buttons of one toolbar category (a 'QVtb' template from 11000 to 11199) and
// the spacer toolbar. While it is open toolbars are in editing mode (gToolbarEditing): a
// button dragged from it onto a toolbar is added there, one dragged from a toolbar onto it
// is removed, and the button under the mouse is described in the window.
#pragma once

#include <cstdint>

#include "client/forms/form.h"
#include "client/windows/formwind.h"

class ToolBarForm;

inline constexpr int32_t kCustomizeToolbarTemplate = 154;
inline constexpr int32_t kFirstToolbarCategory = 11000;
inline constexpr int32_t kLastToolbarCategory = 11199;
inline constexpr int32_t kSpacerToolbarId = 11098;
inline constexpr int32_t kMaxToolbarCategories = 100;
inline constexpr int32_t kCmdCustomizeToolbar = 670;
// Command help texts: string id command + 22400.
inline constexpr int32_t kCommandHelpStringBase = 22400;

// Boxes of template 154.
enum : int32_t {
  kBoxToolbarCategories = 1000,
  kBoxToolbarDescription = 1003,
  kBoxToolbarButtonsArea = 1004,
  kBoxToolbarSpacerLabel = 1005,
};

class CCustomizeToolbarForm : public CForm {
 public:
  // A new category in the choice shows its buttons. 1.
  int32_t OnBoxAction(CBox* box) override;

  // Offers every toolbar template from 11000 to 11199 but the spacer (11098) and the
  // excluded ids ({count, id...}, or null) as "name=id;" in the category choice, at most 100
  // and each id once; `current` (or, when 0, the first found) becomes the category shown.
  // Then places the spacer toolbar and shows the category. Answers the number offered.
  int32_t FillCategories(int32_t current, const int32_t* excluded);
  // Replaces the buttons toolbar by one loaded from the current category's template.
  void ShowCategory();
  // Box 1003 shows the command's help text (string 22400 + command; 0x8000008D and
  // 0x8000008E use 641 and 642), after the prefix (a KLStr255, or null); command 0 an
  // empty text. Nothing when the command is the one shown.
  void ShowDescription(int32_t command, const unsigned char* prefix);
  void ClearDescription();

  int32_t category = 0;
  int32_t hovered = -1;
  ToolBarForm* buttons = nullptr;  // subviews of the window: owned through the view tree
  ToolBarForm* spacer = nullptr;

 private:
  // A toolbar of the template, embedded at the rectangle (the pane's client coordinates):
  // null when the template is missing or cannot be built.
  ToolBarForm* LoadEmbedded(int32_t id, const RECT& area);
  // The box's frame in the pane's client coordinates: false without the box.
  bool BoxRectInPane(int32_t id, RECT* rect);
  // Box 1003 shows the text (a KLStr255).
  void SetDescription(const unsigned char* text);
};

class CCustomizeToolbarWind : public CFormWind {
 public:
  // Clears the program's reference to the window and leaves toolbar editing mode.
  ~CCustomizeToolbarWind() override;
  // The toolbar window's own enabling; the window cannot be opened again from itself (670).
  void UpdateMenus() override;
  CCustomizeToolbarForm* customize() const { return static_cast<CCustomizeToolbarForm*>(form); }
};

// Brings the window to the front when it is open; otherwise makes it (toolbar editing mode
// on, nothing hovered) on template 154, filled with the application's current toolbar
// category. 0, or the window's error (then there is no window and editing mode is off).
KLErr OpenCustomizeToolbar();
// The open window, or null.
CCustomizeToolbarWind* CustomizeToolbarWindow();
// A toolbar's button under the mouse (command, 0 for none) while the window is open: its
// description shows there.
void CustomizeToolbarHover(int32_t command);
