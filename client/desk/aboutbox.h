// The About box: form template 140, its box 1002 showing the program version in place of
// "^0". One exists at a time; command 10 brings it to the front.
#pragma once

#include "client/windows/formwind.h"

inline constexpr int32_t kAboutTemplate = 140;
inline constexpr int32_t kAboutVersionBox = 1002;

class CAboutWindow : public CFormWind {
 public:
  // Forgets the window as the current About window.
  ~CAboutWindow() override;
  // Opens the window on template 140 and fills in the version. 0 or the form's error.
  KLErr Open();
};

// Opens the About box, or brings the open one to the front.
void ShowAboutBox();
CAboutWindow* GetAboutWindow();
