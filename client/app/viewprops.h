// The properties window of a folder's list pane ("Change View Properties..."): the pane's
// properties edited in form 162 (how it shows its items, its font size and row height, how
// its icons behave, its background picture). Apply and OK store the fields into the pane,
// which shows them at once; Reset shows the defaults and, when the window is then closed
// with Apply or OK, the folder's stored view goes and the pane takes its default view.
#pragma once

#include <cstdint>

#include "client/windows/propeditform.h"

class CMessageListTable;

inline constexpr int32_t kViewPropertiesFormId = 162;

class CViewPropertiesWindow : public CPropEditForm {
 public:
  explicit CViewPropertiesWindow(CMessageListTable* edited) : pane(edited) {}
  ~CViewPropertiesWindow() override;
  int32_t DoCommand(int32_t command) override;
  // A pane that draws in the program's font size (its FontSize 0) shows that size in the
  // form's font size box rather than 0.
  void ShowFontSizeInUse();

  CMessageListTable* pane;  // not owned; null once the pane has gone
  bool resetPending = false;
};

// Installs the window as the list panes' properties window.
void RegisterViewPropertiesWindow();
