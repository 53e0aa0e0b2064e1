// CWin: the view that owns a native window. Every window of the program is made with the
// class "KLWindow" (or a subclassed system class), is found again through the HWND table,
// and has its messages turned into view operations by CommonWindowProc and HandleMessage.
#pragma once

#include <cstdint>

#include "client/objects/view.h"
#include "platform/win32/user.h"

// WindowFrameAttrs bits.
inline constexpr int32_t kFrameResizable = 0x0001;
inline constexpr int32_t kFrameModal = 0x0002;
inline constexpr int32_t kFrameFloating = 0x0004;
inline constexpr int32_t kFrameSysMenu = 0x0008;
inline constexpr int32_t kFrameMinMax = 0x0010;
inline constexpr int32_t kFrameDocument = 0x0020;
inline constexpr int32_t kFrameBorder = 0x0040;
inline constexpr int32_t kFramePopup = 0x0080;
inline constexpr int32_t kFrameCaption = 0x0100;
inline constexpr int32_t kFrameToolCaption = 0x0200;
inline constexpr int32_t kFrameOnDesktop = 0x0400;
inline constexpr int32_t kFrameHScroll = 0x1000;
inline constexpr int32_t kFrameVScroll = 0x2000;
inline constexpr int32_t kFrameChild = 0x4000;

// View numbers with one meaning.
inline constexpr int32_t kViewMainFrame = 32000;
inline constexpr int32_t kViewMdiClient = 12312;

// Scroll commands of DoScrollCommand.
enum : int32_t {
  kCmdLineUp = 84, kCmdLineDown = 85, kCmdPageUp = 86, kCmdPageDown = 87, kCmdScrollTop = 88,
  kCmdScrollBottom = 89, kCmdScrollV = 90,
  kCmdLineLeft = 92, kCmdLineRight = 93, kCmdPageLeft = 94, kCmdPageRight = 95, kCmdScrollLeft = 96,
  kCmdScrollRight = 97, kCmdScrollH = 98,
};

class CWin : public CView {
 public:
  CWin();
  ~CWin() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t DoCommand(int32_t command) override;
  int32_t CanBeTarget() override;
  void FocusDraw() override;
  void UnfocusDraw() override;
  void InvalidateAll() override;
  void ParentResized(int32_t dh, int32_t dv) override;
  int32_t CanClose() override { return closable; }
  void Close() override;
  void GetFrameRect(RECT* rect) override;
  void SetFrameRect(const RECT& rect) override;
  // The client area in the coordinates of the window's container (the MDI client for an MDI
  // child, the screen for a top-level window).
  void GetContentRect(RECT* rect) override;

  virtual void ScrollTo(int32_t h, int32_t v);
  virtual POINT GetScrollOrigin() { return POINT{viewRect.left, viewRect.top}; }
  virtual void Paint();
  virtual void Resized(int32_t width, int32_t height);
  virtual void GetScrollStep(int32_t vertical, int32_t* line, int32_t* page);
  virtual LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  virtual LRESULT DefaultProc(UINT message, WPARAM wparam, LPARAM lparam);
  virtual void SavePlacement(int32_t /*sized*/) {}
  virtual void AdjustScrollBars() {}
  virtual int32_t IsTopWindow() { return 0; }
  // Moves a top-level window that grew past its placement area (bars added after it was
  // placed) back inside it, keeping its size; the top-left stays inside first.
  void KeepInPlacementArea();
  // Pages the window prints on; the print dialog offers this range.
  virtual int32_t GetPageCount() { return 1; }
  // The brush a control window of this object paints its background with (the DC's
  // colours set to match), or null for the system's.
  virtual HBRUSH ControlBackground(HDC /*dc*/) { return nullptr; }
  // Shows text in a field of the window's status bar (field 2 carries links and find
  // messages): 1 when shown, 0 when the window has no status bar.
  virtual int32_t SetStatusText(int32_t /*field*/, const char* /*text*/) { return 0; }
  // The window's own help line (a toolbar window's status bar): free text, or the help of a
  // command (0 and 999 clear it) after an optional prefix. 1 when the window has a help line,
  // 0 when it has none (the caller shows the text elsewhere).
  virtual int32_t ShowHelpText(const char* /*text*/) { return 0; }
  virtual int32_t ShowCommandHelp(int32_t /*command*/, const char* /*prefix*/) { return 0; }

  // Makes the native window: 0, or -1 when no window could be made (the caller disposes of
  // the object). A window that exists already only moves to the rectangle.
  int32_t Create(const char* className, const char* title, DWORD style, DWORD exStyle, void* param,
                 const RECT* rect, int32_t view, int32_t attrs, CView* parentView, CCommander* next,
                 int32_t menuMode);
  // Create with the styles that the frame attributes give and the program's class.
  int32_t CreateWithAttrs(const RECT* rect, int32_t view, int32_t attrs, CView* parentView, CCommander* next,
                          int32_t menuMode);
  void SetSizing(int16_t h, int16_t v) { hSizing = h; vSizing = v; }
  // Scrolls just enough to bring the rectangle (view coordinates) into view, its top-left
  // first when it is larger than the view, then the scroll bars follow. Nothing for an empty
  // rectangle or none.
  void RevealRect(const RECT* rect);
  // 1 when the command was a scroll command (taken even when the view did not move).
  int32_t DoScrollCommand(int32_t command, int32_t position);
  void InvalRect(const RECT& local);
  // Moves the pixels of a rectangle (view coordinates) by (dh, dv) inside that rectangle;
  // what the move uncovers is invalidated and erased.
  void ScrollRect(const RECT& local, int32_t dh, int32_t dv);
  // Marks a rectangle (view coordinates) as needing no repaint.
  void ValidRect(const RECT& local);
  // Whether part of a rectangle (view coordinates) waits for the window's next paint.
  bool AwaitsPaint(const RECT& local);
  // Repaints what is invalid now.
  void UpdateNow();
  void Show();
  void Hide() { ShowWindow(hwnd, SW_HIDE); }
  void Select();
  void SetTitle(const char* text) { SetWindowTextA(hwnd, text); }
  void ReadViewRect();

  // Window frame rectangle (property 2), frame attributes (77), sizing rules (78, 79).
  PropRect windPaneRect = {};
  int16_t windowFrameAttrs = 0;
  int16_t hSizing = 0;
  int16_t vSizing = 0;
  int32_t eraseFlag = 1;
  int32_t mdiChild = 1;
  int32_t closable = 1;
  int32_t subclassed = 0;
  WNDPROC previousProc = nullptr;
  int32_t drawNesting = 0;
  HDC dc = nullptr;
  int32_t menuMode = 0;
  int32_t widthDeficit = 0;
  int32_t heightDeficit = 0;
  HWND hwnd = nullptr;
  RECT viewRect = {};  // left/top: the scroll origin; right/bottom: origin plus client size
  int32_t offscreen = 0;

 private:
  void PlaceNewWindow(RECT* outer);
  void TrackPlacement(int32_t sized);
  LRESULT OnFocusMessage(UINT message);
  // Makes this window (or the view inside it that last had the focus) the target of commands,
  // as the focus arriving here does.
  void TakeTarget();
  LRESULT OnKeyDown(WPARAM key, LPARAM lparam);
  LRESULT OnMouseDown(UINT message, WPARAM keys, LPARAM lparam);
  LRESULT OnMouseMove(LPARAM lparam);
  LRESULT OnScroll(UINT message, WPARAM wparam);
  LRESULT OnRenderFormat(UINT message, WPARAM wparam);
};

// The program's window procedure.
LRESULT CALLBACK CommonWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Registers "KLWindow" (and the system classes it relies on). 1 when registered or present.
int32_t RegisterWindowClasses(HINSTANCE instance);
// 1 when the object is an open program window or a view inside one (installed as the
// command queue's open check by RegisterWindowClasses).
int32_t IsViewOpen(const CPropertyRoot* object);
// The object that owns a window, or null.
CWin* WinFromHandle(HWND hwnd);
// The top-level window a view sits in (the view itself when it is one), or null.
CWin* TopWindowOf(CView* view);

// Program-wide window state.
extern HWND gMdiClientWindow;   // the MDI client, or null before the frame exists
extern CWin* gMainFrame;        // not owned
extern int32_t gSdiMode;        // 1: no MDI client; windows live on the desktop
extern CView* gTrackedView;     // the view under the mouse

// Clipboard hooks, none until the clipboard-format table sets them.
typedef int32_t (*ClipboardFormatHook)(UINT format);
typedef int32_t (*ClipboardRenderHook)(int32_t dataType);
typedef int32_t (*ClipboardRenderAllHook)();
void SetClipboardHooks(ClipboardFormatHook format, ClipboardRenderHook render, ClipboardRenderAllHook renderAll);
