// The application base between CApplication and deskclient's application object: the
// window start-up (window classes, the OLE binding, the preferences file, the MDI frame, the
// splash window, the frame's 20 ms timer, the menu bar and the help-tip window) and its
// shut-down, the application's menu items for the frame's bars, the registry of the open
// windows' toolbars, and the two operations the client's application replaces
// (opening a document or URL, the list of toolbars the chooser must not offer).
#pragma once

#include <cstdint>

#include "client/objects/commander.h"
#include "client/objects/globalprefs.h"
#include "runtime/klrestypes.h"

class CAppFrame;
class CRegisteredToolbar;
class CRezFmt;

inline constexpr int32_t kErrStartupStep = 4701;
inline constexpr int32_t kStrListProgramNames = 161;  // item 1 the product name, 2 the short name
inline constexpr int32_t kFrameTimerMs = 20;
inline constexpr KLOSType kPrefsFileType = 0x51566466;  // 'QVdf'
inline constexpr KLOSType kPrefsCreator = 0x51566465;   // 'QVde'
// Always enabled: the toolbar buttons that open a URL (605) or a qvp URL (606), and 670, which
// applies the preferences again and brings the toolbars up to date.
inline constexpr int32_t kCmdOpenURLButtonAlways = 605;
inline constexpr int32_t kCmdOpenQvpURLButtonAlways = 606;
inline constexpr int32_t kCmdRefreshToolbars = 670;

// One registered toolbar: a node of the application's list (new nodes at the head).
struct ToolbarNode {
  ToolbarNode* previous = nullptr;
  ToolbarNode* next = nullptr;
  CRegisteredToolbar* toolbar = nullptr;  // owned
};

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
  // RefreshToolbars unless the toolbar editor is open (or the program is in its modal state);
  // then the base's. Its answer.
  int32_t PeriodicTask() override;
  // 657-660 are posted to the frame, which shows or hides its bars; 670 applies the
  // preferences again and refreshes the toolbars; the rest are CApplication's.
  int32_t DoCommand(int32_t command) override;
  // The frame names its bar items afresh (675); 605, 606 and 670 are enabled; the bar items
  // are given their show commands (659, 657) once, and enabled; then CApplication's.
  void UpdateMenus() override;

  // The toolbar registry. Register: the entry goes to the head of the list (taken), the count
  // goes up; false for none. Find: the first node whose entry has the key, or null. Remove:
  // unlinks that node and destroys its entry (detached first); nothing for an unknown key.
  bool RegisterToolbar(CRegisteredToolbar* toolbar) override;
  ToolbarNode* FindToolbarNode(intptr_t key) const;
  void RemoveKeyedEntry(intptr_t key) override;
  // Starts at 1 and counts every registration.
  int32_t ToolbarCount() const { return toolbarCount_; }
  // While the toolbar editor is open every registered toolbar lets go of the menu bar.
  // Otherwise, with a current target window, a registered toolbar and no refresh by 670 under
  // way: the menus are made current for the target, then every registered toolbar is brought
  // up to date from the application's menu bar.
  void RefreshToolbars();
  // The application has no toolbar window of its own.
  bool IsAppToolbarOpen() const { return false; }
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

 private:
  // Destroys every registered toolbar entry.
  void ClearToolbars();

  ToolbarNode* toolbars_ = nullptr;  // head of the list
  int32_t toolbarCount_ = 1;
  bool refreshingByCommand_ = false;  // 670 is applying the preferences
  int32_t lastStatusBarItem_ = 0;     // the command last put on the status bar item
  int32_t lastToolbarItem_ = 0;       // and on the toolbar item
};
