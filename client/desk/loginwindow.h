// The login window: form template 138, in which the user chooses guest or registered
// access, types the user id and password (or a qvp address) and watches the connection's
// progress. One exists at a time; the application object points at it while it is open.
#pragma once

#include <cstdint>
#include <string>

#include "client/windows/formwind.h"

class CClientApp;

inline constexpr int32_t kLoginTemplate = 138;
// Boxes of the template.
inline constexpr int32_t kBoxLoginKind = 1010;      // 2009 guest, 2010 registered user
inline constexpr int32_t kLoginGuest = 2009;
inline constexpr int32_t kLoginRegistered = 2010;
inline constexpr int32_t kBoxLoginUserId = 1004;
inline constexpr int32_t kBoxLoginUserLabel = 1101;
inline constexpr int32_t kBoxLoginPassword = 1006;
inline constexpr int32_t kBoxLoginPasswordLabel = 1102;
inline constexpr int32_t kBoxLoginButton = 1008;
inline constexpr int32_t kBoxLoginStep = 2002;
inline constexpr int32_t kBoxLoginDetail = 2003;
inline constexpr int32_t kBoxLoginAddress = 2006;
inline constexpr int32_t kBoxLoginServer = 2011;
// Commands of the window.
inline constexpr int32_t kCmdLoginSave = 5;
inline constexpr int32_t kCmdLoginForgetAddress = 21;
inline constexpr int32_t kCmdLoginNow = 147;
inline constexpr int32_t kCmdLoginStop = 362;
// String lists: 200 the connection steps (item step + 1), 141 items 4 and 5 the titles.
inline constexpr int32_t kStrListLoginSteps = 200;

class CLoginWindow : public CFormWind {
 public:
  ~CLoginWindow() override;
  int32_t DoCommand(int32_t command) override;
  void UpdateMenus() override;

  // Fills the window from the application's settings text (`focus`: the first box to type
  // in gets the focus): the server, the user id and password (into the application too),
  // the retries and the guest choice. 0 when there is no settings text to read, else 1.
  int32_t LoadSettings(bool focus);
  // Commits the typed text and reads the user id and password back into the application:
  // true, or false (and alert 4086, the application's values left as they were) when the
  // user id is over 15 or the password over 12 characters.
  bool ReadCredentials();
  // Shows connection step `step` (list 200 item step + 1) and a detail text (a KLStr255 or
  // null; a trailing CR is dropped).
  void ShowStatus(int32_t step, const unsigned char* text);
  // Starts the connection with what the window holds (command 147); a session waiting for
  // new credentials logs in again on its link with the boxes' user id and password.
  void Login();
  // Writes the user id, password and guest choice into the settings document (command 5).
  void SaveSettings();
  // Whether the guest choice is selected.
  bool GuestChosen();
  // Switches the user id and password boxes on for a registered user, off for a guest.
  void ShowKindChoice();
  // The address typed into box 2006: a qvp address goes to the application (and, when it
  // reads differently from what was typed, into the recent addresses); another scheme to
  // the desktop's opener after asking. 0 or the code shown.
  int32_t ConnectToURL(const std::string& typed);
  // Command 21: the address shown leaves the recent addresses, and the next one is shown.
  void ForgetAddress();

  int32_t workOffline = 0;
  std::string shownAddress;  // what the address box was last filled with
};

// Opens the login window on the current settings, or brings the open one to the front and
// fills it anew. 0, 4043 without a settings text, or the window's error.
KLErr OpenLoginWindow(CClientApp* app);
void CloseLoginWindow(CClientApp* app);
// The server refused the login and asks for a user id and password again (the session is
// in state 7, its link up): the login window comes forward with the password to type anew.
void AskLoginCredentials(CClientApp* app);
// Shows a connection step in the open login window (nothing without one).
void ShowLoginStep(CClientApp* app, int32_t step, const unsigned char* text);
CLoginWindow* GetLoginWindow(CClientApp* app);
