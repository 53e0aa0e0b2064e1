// The Connection Ended window: form template 98, opened when a session ends without the user
// closing it (the server logged it off or the link broke). Its title names the server and the
// user id, its boxes the date and time of the end. One exists at a time; the application
// keeps it as sessionEndedWindow and closes it when the user logs in again.
#pragma once

#include <string>

#include "client/windows/formwind.h"

inline constexpr int32_t kSessionEndedTemplate = 98;

class CSessionEndedWindow : public CFormWind {
 public:
  // Forgets the window as the application's session-ended window.
  ~CSessionEndedWindow() override;
  // Fills the open window: titled `server` : `userId` (string list 141 item 6), dated now,
  // with message part 1 of command 137 (what ended) in box 1002 when there is one.
  void ShowEnd(const std::string& server, const unsigned char* userId);
};

// Opens the window when missing (and brings it to the front) and fills it for the session's
// server and user: 0, or the form's error (no window then).
KLErr ShowSessionEnded(const std::string& server, const unsigned char* userId);
