// The application's way to its login window. The program installs the hooks at start;
// without them no login window shows (the settings document's own user logs in).
#pragma once

#include <cstdint>

#include "runtime/klerr.h"

class CClientApp;

struct DeskSessionHooks {
  // Creates and shows the login window, or brings the open one to the front and refreshes
  // it. 0 or a code.
  KLErr (*openLoginWindow)(CClientApp* app) = nullptr;
  void (*closeLoginWindow)(CClientApp* app) = nullptr;
  // Whether the login window is open.
  int32_t (*loginWindowOpen)(CClientApp* app) = nullptr;
  // Shows connection step `step` (string list 220's steps) with a text (KLStr255 or null).
  void (*showLoginStep)(CClientApp* app, int32_t step, const unsigned char* text) = nullptr;
};

void SetDeskSessionHooks(const DeskSessionHooks& hooks);
const DeskSessionHooks& GetDeskSessionHooks();
