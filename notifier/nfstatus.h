// The notifier's status window: a modal dialog (template 1000) that runs the whole program. It
// owns the hidden tray window, the tray icon, the 500 ms timer, the alerts, the settings and
// the watch of the mailbox (notifier/nfwatch.h), and answers the commands of its buttons, its
// tray menu and a second start of the program.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "notifier/nfalert.h"
#include "notifier/nfsettings.h"
#include "notifier/nfsound.h"
#include "notifier/nfwatch.h"
#include "platform/win32/dialogs.h"

// Templates and resources.
inline constexpr int32_t kStatusDialog = 1000;
inline constexpr int32_t kSettingsDialog = 1100;
inline constexpr int32_t kAboutDialog = 1;
inline constexpr int32_t kTrayIconId = 1006;
inline constexpr UINT kTrayCallback = 0x8064;
inline constexpr UINT_PTR kTickTimer = 1234;
inline constexpr UINT kTickMillis = 500;
inline constexpr int32_t kIconAtRest = 111;
inline constexpr int32_t kIconFirstFrame = 107;
inline constexpr int32_t kIconLastFrame = 114;
inline constexpr char kNotifierClass[] = "QVNotifyClass";

// Commands.
inline constexpr int32_t kCmdOpen = 1;
inline constexpr int32_t kCmdCancel = 2;
inline constexpr int32_t kCmdPrevious = 3;
inline constexpr int32_t kCmdNext = 4;
inline constexpr int32_t kCmdExit = 1000;
inline constexpr int32_t kCmdSetup = 1001;
inline constexpr int32_t kCmdShow = 1002;
inline constexpr int32_t kCmdAbout = 1003;

// Items of the status window.
inline constexpr int32_t kItemMailbox = 5;
inline constexpr int32_t kItemDate = 6;
inline constexpr int32_t kItemIcon = 7;
inline constexpr int32_t kItemFromLabel = 8;
inline constexpr int32_t kItemSender = 9;
inline constexpr int32_t kItemAlertIcon = 10;
inline constexpr int32_t kItemSubjectLabel = 11;
inline constexpr int32_t kItemSubject = 12;
inline constexpr int32_t kItemMessage = 13;

// Items of the settings dialog.
inline constexpr int32_t kItemServer = 5;
inline constexpr int32_t kItemUserId = 7;
inline constexpr int32_t kItemPassword = 9;
inline constexpr int32_t kItemSound = 10;
inline constexpr int32_t kItemFlashing = 11;
inline constexpr int32_t kItemPopup = 12;
inline constexpr int32_t kItemPortLabel = 13;
inline constexpr int32_t kItemPort = 14;

inline constexpr char kNotifierVersion[] = "5.721";

class CNotifierStatus final : public NotifierWatchHost {
 public:
  // `incomplete`: the settings lack the server, the user id or the digest, so the first
  // Connect opens the settings dialog.
  CNotifierStatus(const NotifierSettings& settings, bool incomplete);
  // Closes the link and lets the alerts go.
  ~CNotifierStatus() override;
  CNotifierStatus(const CNotifierStatus&) = delete;
  CNotifierStatus& operator=(const CNotifierStatus&) = delete;

  // Runs the status window as a modal dialog until command 1000. Returns the dialog's result
  // (-1 when it could not be made).
  INT_PTR Run();

  // (Re)starts the watch, first asking for the settings when they were incomplete at start.
  void Connect();
  // One timer tick: the watch's step, the flashing icon, the first tick's hiding.
  void NotifierEventLoop();
  void OnCommand(int32_t command);

  // NotifierWatchHost.
  void ResetAlerts() override;
  void DeleteAlerts() override;
  void NewAlert(std::unique_ptr<NotifierAlert> alert) override;

  void ShowAlert(size_t index);
  void RefreshStatusWindow();
  void SetStatusTexts(int32_t kind);
  // The settings dialog: nothing when it is already open; a registry error cancels it.
  void ShowSettingsDialog();
  void AlertUser();

  HWND window() const { return window_; }
  HWND trayWindow() const { return tray_; }
  NotifierSettings& settings() { return settings_; }
  const NotifierAlertList& alerts() const { return alerts_; }
  int64_t currentAlert() const { return current_; }
  bool alertPending() const { return pending_; }
  int32_t trayFrame() const { return frame_; }
  CNotifierWatch& watch() { return watch_; }
  uint16_t language() const;

 private:
  static INT_PTR CALLBACK StatusProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
  static INT_PTR CALLBACK SettingsProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
  static INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK TrayProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  void Start(HWND dialog);
  void Destroyed();
  void TrayCallback(LPARAM mouse);
  void TrayMenu();
  void SetTrayIcon(int32_t icon);
  void EnableArrows(size_t index);
  void SettingsInit(HWND dialog);
  // Takes the dialog's values; false (the port field selected, a beep) for a port that is no
  // number from 1 to 65535, and nothing changes.
  bool SettingsOk(HWND dialog);
  void ShowAbout();
  std::string Text(int32_t base, int32_t item) const;

  NotifierSettings settings_;
  bool incomplete_;
  NotifierAlertList alerts_;
  int64_t current_ = -1;
  CNotifierWatch watch_;
  CNotifierSound sound_;
  HWND window_ = nullptr;
  HWND tray_ = nullptr;
  bool trayAdded_ = false;
  bool hideAtFirstTick_ = true;
  bool pending_ = false;
  int32_t frame_ = kIconAtRest;       // the icon the tray shows
  int32_t flashFrame_ = kIconFirstFrame;  // the last frame of the flashing shown
  bool settingsOpen_ = false;
  bool menuOpen_ = false;
};
