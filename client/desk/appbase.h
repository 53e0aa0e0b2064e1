// The application base between CApplication and deskclient's application object: the
// window start-up (window classes, the preferences file, the MDI frame, the splash window,
// the frame's 20 ms timer, the menu bar and the help-tip window) and its shut-down, and the
// two operations the client's application replaces (opening a document or URL, the list of
// toolbars the chooser must not offer).
#pragma once

#include <cstdint>

#include "client/objects/commander.h"
#include "client/objects/globalprefs.h"
#include "runtime/klrestypes.h"

class CAppFrame;
class CRezFmt;

inline constexpr int32_t kErrStartupStep = 4701;
inline constexpr int32_t kStrListProgramNames = 161;  // item 1 the product name, 2 the short name
inline constexpr int32_t kFrameTimerMs = 20;
inline constexpr KLOSType kPrefsFileType = 0x51566466;  // 'QVdf'
inline constexpr KLOSType kPrefsCreator = 0x51566465;   // 'QVde'

class CDeskAppBase : public CApplication {
 public:
  ~CDeskAppBase() override;
  // The window start-up: 0; -1 when the window class cannot be registered; 6001 when the
  // frame cannot be made; 4701 when the preferences file object or the help-tip window
  // cannot be made.
  virtual KLErr WindowStartup();
  // Deletes the help-tip window, saves and closes the preferences file, deletes the menu
  // bar and the frame. Safe to call twice.
  virtual void WindowShutdown();
  // The menus and the command-state table made current for the target, and every window's
  // toolbar from the table (none of it in the modal state); then the base's. Its answer.
  int32_t PeriodicTask() override;
  // The application toolbar's commands: 649 floats it in its own window; 650 and 657 show it,
  // 651 (for its id or none) and 658 hide it, keeping the choice in the preferences. Then
  // CApplication's.
  int32_t DoCommand(int32_t command) override;
  // The frame's toggle items for its toolbar and status bar, then CApplication's.
  void UpdateMenus() override;
  // The text goes to the frame's status bar (for windows without a bar of their own).
  void SetStatusText(int32_t field, const char* text) override;
  // kind 1: a file object (taken), kind 15: a zero-terminated URL. -1 when not handled.
  virtual int32_t OpenDocumentOrURL(int32_t /*kind*/, void* /*datum*/) { return -1; }
  // A new block of {count, id...} 32-bit values: the toolbars the chooser must not offer,
  // or null for none.
  virtual int32_t* GetHiddenToolbars() { return nullptr; }

  // The preferences file: the short name (list 161 item 2) + ".qvd" in the program's folder.
  // 0, 4701 without a file object, 6006 when it can be neither opened nor created.
  KLErr OpenPreferencesFile();
  // Saves the global preferences into the preferences file when they changed. 0 or an error.
  KLErr SavePreferences();

  CAppFrame* frame = nullptr;            // owned; destroyed through its window
  CGlobalPrefs* globalPrefs = nullptr;   // owned
  CRezFmt* prefsFile = nullptr;          // owned
  CPrefsDocument prefsDocument;          // over prefsFile
};
