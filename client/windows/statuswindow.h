// The status window: at most one small form window on template 'QVft' 157 that shows a
// message from a string list (item 1 the title, items 2 and 3 the two texts, "^0" in them
// replaced by the caller's text) until the program takes it away.
#pragma once

#include <cstdint>

#include "client/windows/formwind.h"

inline constexpr int32_t kStatusFormTemplate = 157;

class CStatusForm : public CFormWind {
 public:
  // Clears the one reference to the window.
  ~CStatusForm() override;
};

// List id 0 closes the window (command 4, queued) when there is one; any other id shows the
// message, making the window when there is none (a failed creation leaves none) or bringing
// the one there is to the front. `parameter` (a KLStr255) may be null.
void ShowStatusWindow(int32_t listId, const unsigned char* parameter);
// The window shown now, or null.
CStatusForm* CurrentStatusWindow();
