// The application's way to the client session class and its login window, which live with
// the session and object factory. The program installs the hooks at start; without them a
// plain session is made and no login window shows (the connection still runs).
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

class CSession;
class CClientApp;

struct DeskSessionHooks {
  // A new client session whose link, progress, login and end reach the application's
  // session hooks; null when none can be made.
  CSession* (*newSession)(CClientApp* app) = nullptr;
  // Creates and shows the login window, or brings the open one to the front and refreshes
  // it. 0 or a code.
  KLErr (*openLoginWindow)(CClientApp* app) = nullptr;
  void (*closeLoginWindow)(CClientApp* app) = nullptr;
  // Whether the login window is open.
  int32_t (*loginWindowOpen)(CClientApp* app) = nullptr;
  // Shows connection step `step` (string list 220's steps) with a text (KLStr255 or null).
  void (*showLoginStep)(CClientApp* app, int32_t step, const unsigned char* text) = nullptr;
  // Opens the session's desktop.
  void (*openDesktop)(CSession* session) = nullptr;
  // Asks the session to close its windows (asking the user when `ask`): 0 when refused.
  int32_t (*closeSessionWindows)(CSession* session, int32_t ask) = nullptr;
};

void SetDeskSessionHooks(const DeskSessionHooks& hooks);
const DeskSessionHooks& GetDeskSessionHooks();
