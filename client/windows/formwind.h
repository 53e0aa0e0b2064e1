// CTBWind: the top-level window that can carry a toolbar and a status bar (the bars are forms
// loaded from 'QVtb' and 'QVsb' resources); CFormWind: the CTBWind that shows one form pane
// built from a form template, closed by OK (100), Cancel (101) and Escape.
#pragma once

#include <cstdint>

#include "client/objects/wind.h"

class CForm;
class StatusBarHolder;
class ToolbarHolder;

inline constexpr int32_t kClassIdTBWind = 88;

// Commands of form windows.
enum : int32_t {
  kCmdFormApply = 99,
  kCmdFormOK = 100,
  kCmdFormCancel = 101,
  kCmdFormDefault = 105,
};

// The bar commands of toolbar windows: float the toolbar in a window of its own (649); show
// or hide the toolbar in every window with its id (650, 651), the toolbar of the parameter's
// id in this one (653, 654); show or hide the window's status bar (655, 656).
enum : int32_t {
  kCmdFloatToolbar = 649,
  kCmdShowToolbar = 650,
  kCmdHideToolbar = 651,
  kCmdShowToolbarOf = 653,
  kCmdHideToolbarOf = 654,
  kCmdShowStatusBar = 655,
  kCmdHideStatusBar = 656,
};

// The view number of a form window's form pane; the window's own is the template id + 1000.
inline constexpr int32_t kViewFormPane = 1001;

class CTBWind : public CWind {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Deletes the bars.
  ~CTBWind() override;
  // 645-648 move the toolbar to the top, bottom, left or right; 652 reloads the toolbar when
  // it is the one the parameter (else the current toolbar id) names; the bar commands of
  // tbwindbars.cpp (650-656, 676).
  int32_t DoCommand(int32_t command) override;
  // The show/hide items of the toolbar (650/651) and the status bar (655/656) name what
  // choosing them would do, and are enabled while the window has such a bar; then CWind's.
  void UpdateMenus() override;
  // WM_MENUSELECT shows the help line of the item under the highlight.
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  // The help line is field 4 of the status bar: 0 without a status bar.
  int32_t ShowHelpText(const char* text) override;
  // The help of a command (string 22400 + command; nothing for 0 and 999); the same command
  // twice in a row changes nothing. Without a status bar the application's field 4 shows it
  // (the answer is then 0).
  int32_t ShowCommandHelp(int32_t command, const char* prefix) override;
  // The edge strip (22 pixels deep) under a point of the view area without the toolbar:
  // 645 top, 646 bottom, 647 left, 648 right, 0 none.
  int32_t ToolbarZoneAt(POINT client);
  // Follows the mouse while its button is held, outlining the edge it is over; at the
  // release the edge's command is posted to the window unless the toolbar is there already.
  void DragToolbar();
  // The status bar's field: 1 when shown, 0 without a status bar (nothing changes).
  int32_t SetStatusText(int32_t field, const char* text) override;
  int32_t SetStatusMessage(const char* text) { return SetStatusText(2, text); }
  // The status bar's number box shows the value: 1, or 0 when the window has no status bar.
  int32_t SetStatusValue(int32_t value);

  // The toolbar (mode 4 wraps its buttons) and status bar, made from their ids when the
  // window has none yet; the window makes room for them: a plain window grows its frame by
  // the bar's thickness so the panes keep their size, a maximised one cuts its panes back.
  void ShowToolbar(int32_t mode);
  // Gives the toolbar's space back; forget also drops the holder (always, here).
  void HideToolbar(int32_t forget);
  // Gives the window another toolbar; with `apply`, a toolbar on show is replaced at once.
  void SetToolbarId(int32_t id, int32_t apply);
  void ShowStatusBar();
  void HideStatusBar(int32_t forget);
  // Gives the window another status bar; with `apply`, a status bar on show is replaced at once.
  void SetStatusBarId(int32_t id, int32_t apply);
  // The window's bars become these (0 none): each shows unless the preferences hide it, as
  // when the window was made; a bar no longer wanted gives its room back.
  void UseBars(int32_t toolbarRes, int32_t statusRes);
  // Records the placement; after a resize (not while the window moves its own frame) a
  // toolbar whose length no longer spans the view is laid out again, and the panes give it
  // room for its new thickness (the frame stays as the user sized it).
  void SavePlacement(int32_t sized) override;
  // The panes follow the new size, then the bars are placed along the view's edges again (a
  // menu bar attached later, or a maximised window, moves the bottom) and a docked toolbar is
  // laid out to span the view (maximising and restoring save no placement).
  void Resized(int32_t width, int32_t height) override;
  // The window's ideal content grown by the bars' thickness.
  int32_t GetIdealSize(RECT* rect) override;
  // The toolbar and the status bar are no content.
  bool IsContentPane(CView* view) override;
  // The client area left to panes: without the bars.
  void GetViewArea(RECT* rect);
  // The content rectangle less the bars, on the sides they stand: the other way round from
  // GetIdealSize, which grows the content by them.
  void GetBounds(RECT* rect) override;
  // Moves the toolbar to another side (0-3) and makes room for it there; the same side does
  // nothing.
  void MoveToolbar(int32_t position);
  // Builds the toolbar again when it is `id` (a customisation changed it elsewhere).
  void ReloadToolbar(int32_t id);

  // Records the bar ids and makes the window (CWind::Create): 0 or -1. (CreateWindow is a
  // name of the window facade.)
  int32_t CreateTBWindow(int32_t attrs, const RECT* rect, CCommander* next, int32_t view, int32_t toolbar,
                       int32_t statusBar, int32_t menuMode);

  // The bar commands: 1 when taken (650-654, 676 always; 655 and 656 when they did something).
  int32_t DoBarCommand(int32_t command);
  // Whether the window keeps its frame when a bar comes or goes (the panes give or take the
  // room): a window sized to the screen does; others grow and shrink with their bars.
  virtual bool BarsKeepFrame() { return false; }

  int32_t toolbarId = 0;    // 'QVtb' id of the window's toolbar, 0 for none
  int32_t statusBarId = 0;  // 'QVsb' id of its status bar, 0 for none
  int32_t lastHelpCommand = 0;
  int32_t viewWidth = 0;
  int32_t viewHeight = 0;
  int32_t moving = 0;
  ToolbarHolder* toolbar = nullptr;      // owned
  StatusBarHolder* statusBar = nullptr;  // owned
  bool toolbarRegistered = false;        // the application keeps an entry for the toolbar

 private:
  // Registers the window's toolbar with the application, once (removed in the destructor).
  void RegisterWithApplication();
  // Makes room for a bar that appeared (delta > 0) or went (delta < 0) at a position; with
  // `keepFrame` (the user is sizing the window) the panes give the room, never the frame.
  void BarResized(int32_t position, int32_t delta, bool keepFrame = false);
  void PlaceBars();
  // A docked toolbar whose length no longer spans the view is laid out again, and the panes
  // give it room for its new thickness.
  void FitToolbarLength();
};

class CFormWind : public CTBWind {
 public:
  int32_t DoCommand(int32_t command) override;
  int32_t DoKey(int32_t character, int32_t key) override;
  // 1 lets the window close (flag 0) or finish opening (flag 1); the base always answers 1.
  virtual int32_t Validate(int32_t flag);

  // Opens the window on 'QVft' templateId: its rectangle centred in the frame (or the saved
  // placement), its frame attributes (given, or the template's with 0x20 when -1), its
  // title, and the form pane with its first box focused: the form given beforehand in
  // `form` (owned from then on, freed when the window cannot be made), else a CForm. 0; -1
  // when the window or the pane could not be made; the form's error when the template could
  // not be built.
  KLErr OpenFormEx(int32_t templateId, int32_t attrs, int32_t toolbar, int32_t statusBar, int32_t menuMode);
  KLErr OpenForm(int32_t templateId) { return OpenFormEx(templateId, -1, 0, 0, -1); }

  CForm* form = nullptr;  // a subview: owned through the view tree
};
