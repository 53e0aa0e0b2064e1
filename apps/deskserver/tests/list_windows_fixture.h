// The client's list windows against deskserver started as a process: the client
// application's session with its list windows, forms and alerts readied, the mailbox opened
// into its folder window, and windows drawn to PNG files.
#pragma once

#include <string>

#include "apps/deskserver/tests/session_over_tcp.h"
#include "client/app/appservices.h"
#include "testing/ui_env.h"

class CAppSession;
class CFolderObjWindow;
class CWin;

namespace vell::testing {

class ListWindowsOverTcp : public SessionOverTcp {
 protected:
  // Starts deskserver (after whatever the test wrote into its data folder) and readies the
  // client: its alert services, the list windows' resources and the form classes (with them
  // the drawer of colour icons, as the program has).
  void StartWithClient();
  void TearDown() override;
  // A session of the client application logged in as `user`, or null.
  CAppSession* LogIn(const std::string& user = kAdmin, const std::string& password = kPassword);
  // The session's mailbox object, or null while it is not open.
  static CFolderObjWindow* Mailbox(CAppSession* s);
  // Opens the mailbox and waits for its whole listing in its folder window: its object, or null.
  CFolderObjWindow* OpenMailbox(CAppSession* s);
  // Draws the window into lists-png/<name>.png under the test's folder: the path, or empty.
  std::string Png(CWin* window, const std::string& name);

  UiTestEnvironment env_;

 private:
  class NoAlerts : public CAppServices {};
  NoAlerts services_;
};

}  // namespace vell::testing
