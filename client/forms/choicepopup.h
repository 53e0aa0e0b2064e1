// The base of popups that let the user choose a value for a box (the colour palette): it
// knows the owner box and its window, whether the result goes to the owner directly, and
// whether a choice was made; while one exists the program-wide popup-open flag is set.
#pragma once

#include <cstdint>

class CBox;
class CWin;

// Non-zero while a popup is open (a count: popups can open from popups).
extern int32_t gPopupOpen;

class CChoicePopup {
 public:
  CChoicePopup() { ++gPopupOpen; }
  virtual ~CChoicePopup() { --gPopupOpen; }
  CChoicePopup(const CChoicePopup&) = delete;
  CChoicePopup& operator=(const CChoicePopup&) = delete;

  // Called when the popup's window closes with a choice.
  virtual void Complete() = 0;

  CBox* ownerBox = nullptr;    // not owned
  CWin* ownerWindow = nullptr;  // not owned
  int32_t applyToOwner = 0;
  int32_t done = 0;
};
