// Panes (windows inside windows), top-level windows (CWind) and the MDI frame with its
// client.
#pragma once

#include "client/objects/win.h"
#include "client/objects/windowlist.h"

class CFileTextSink;

class CPane : public CWin {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t IsPane() override { return 1; }
  // A pane follows its parent through ParentResized; its own client size changes nothing.
  void Resized(int32_t /*width*/, int32_t /*height*/) override { ReadViewRect(); }
  // A child window with both scroll bars: 0 or -1.
  virtual int32_t CreatePane(int32_t view, const RECT& rect, CView* parentView, CCommander* next);
  // Scroll bars (of a pane made with them) for the content: a bar shows only while the
  // content is larger than the pane that way; a position past the new end scrolls back.
  void AdjustScrollBars() override;
  // The area to print and scroll over: the view rectangle at the origin.
  virtual void GetContentBounds(RECT* rect);
  // Draws the content over as many pages as it needs.
  void PrintView(CPrintJob* job) override;

  int16_t resizable = 0;
};

inline constexpr int32_t kClassIdWind = 77;

class CWind : public CWin {
 public:
  CWind();
  // Clears the linked variable and destroys the window's icon.
  ~CWind() override;
  int32_t IsKindOf(int32_t classId) override;
  // Remembers the content rectangle under the window's view number.
  void SavePlacement(int32_t sized) override;
  int32_t IsTopWindow() override { return 1; }
  int32_t DoCommand(int32_t command) override;
  void UpdateMenus() override;
  // Writes the text of the window's printable views to a text file the user names (offered:
  // the title, ".txt" added unless the title ends in an extension). 0, 4109 when the user
  // cancelled, or the error, which the user is shown.
  virtual int32_t SaveAsText();
  // The same into a sink the caller opened; the sink is told a part ended after each view.
  int32_t CaptureViews(CFileTextSink* sink);
  // The older way to make a window: from resource 'WIND' view + 128 (big-endian words: the
  // rectangle as left, top, right, bottom, two more words, the closable word at byte 12,
  // then the title as a length-prefixed text at byte 18). Its rectangle serves when `rect` is empty and no
  // placement is kept; a missing or short resource makes an untitled window. 0 or -1.
  int32_t IWind(const RECT* rect, int32_t view, CCommander* next);
  // With an empty rectangle the window opens at (80, 80)-(620, 300). 0 or -1.
  int32_t Create(int32_t attrs, const RECT* rect, CCommander* next, int32_t view, int32_t menuMode);
  // The progress shown in the caption band; a value equal to the maximum ends it. A
  // minimised window ignores the call.
  void ShowProgress(int32_t value, int32_t maximum) override;
  // A progress line on the frame shows in the window tree as "progress", value, maximum.
  void DescribeParts(vell::user::WindowContent* content) override;
  // Nested busy marks: 1 raises the count, 0 lowers it (never below 0); the caption band is
  // redrawn when the window becomes busy or stops being busy.
  void SetBusy(int32_t on) override;
  // The caption band carries the progress line over the frame's default drawing.
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  // The window's icon (small and large) from colour icon `id`: 0, or -1 when the icon cannot
  // be loaded or converted, which leaves the icon as it was.
  int32_t SetIconFromResource(int32_t id);
  // A variable elsewhere that names this window: cleared when the window goes.
  void SetLinkedObject(CWind** variable) { linkedReference = variable; }
  int32_t HasWindow() const { return hwnd != nullptr ? 1 : 0; }
  // For a resizable window: 0 maximises, 1 minimises, 2 restores, 3 sizes the window to its
  // ideal content (GetIdealSize; at least 80 by 20, kept inside the work area). Another code
  // logs "Undefined Zoom Code". 1 when done, 0 when not.
  virtual int32_t Zoom(int32_t code);
  // The content the window would show whole: the largest content of its panes, grown by 16
  // both ways when there are several. 1, or 0 without panes.
  virtual int32_t GetIdealRect(RECT* rect);
  virtual int32_t GetIdealSize(RECT* rect) { return GetIdealRect(rect); }
  // Whether a pane of the window shows its content (bars that a window class adds do not).
  virtual bool IsContentPane(CView* view) { return view->IsPane() != 0; }

  int32_t progressValue = 0;
  int32_t progressMaximum = 0;
  int32_t progressShown = 0;
  int32_t progressFlag = 1;  // 0: the caption progress line is never drawn
  int32_t busyCount = 0;
  CWind** linkedReference = nullptr;
  HICON icon = nullptr;

 private:
  void DrawProgress();
};

class CMdiClient : public CWin {
 public:
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
};

// The main frame's class id (its toolbars take the frame's edge colour).
inline constexpr int32_t kClassIdMdiFrame = 47;

// What every main frame does, whatever window class it stands on (a plain top-level window
// here; deskclient's frame carries a toolbar and a status bar, a class of the layer above):
// the MDI client it makes at WM_CREATE, quitting on close, the idle timer, the frame's
// default handling, and command 4, which does not close it.
RECT MainFrameRect(const RECT* rect);
// Adds the tray icon for the frame (while the tray-icon flag is set): true when the frame
// should stay hidden, the icon being where a person can click it.
bool AddFrameTrayIcon(HWND frame);
// Shows an SDI frame that has no tray icon minimised, and posts the minimise command.
void ShowMinimisedFrame(HWND frame);
bool MdiFrameMessage(CWin* frame, CMdiClient** client, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result);
// Lays the MDI client over the frame's bounds (GetBounds): the whole client area of a plain
// frame, the area between the bars of a frame that has them.
void FitMdiClient(CWin* frame, CMdiClient* client);
void CloseMdiFrame(CMdiClient** client);
inline constexpr int32_t kMainFrameAttrs = 1401 | kFrameOnDesktop;

template <class Base>
class MdiFrameOf : public Base {
 public:
  ~MdiFrameOf() override { CloseMdiFrame(&client); }
  int32_t IsKindOf(int32_t classId) override { return classId == kClassIdMdiFrame ? 1 : Base::IsKindOf(classId); }
  // Makes the frame (view 32000) and its MDI client, in the work area less a margin when
  // `rect` is empty. 0 or -1.
  int32_t Create(const char* title, const RECT* rect) {
    this->mdiChild = 0;
    gMainFrame = this;
    const RECT r = MainFrameRect(rect);
    if (CreateFrameWindow(kMainFrameAttrs, &r) != 0) return -1;
    SetWindowTextA(this->hwnd, title);
    // Running SDI the frame puts the program's icon in the tray, and hides in it while a
    // person can click the icon there; without that it stays minimised, its windows being
    // on the desktop.
    if (gSdiMode != 0) {
      if (!AddFrameTrayIcon(this->hwnd)) ShowMinimisedFrame(this->hwnd);
      return 0;
    }
    this->Show();
    return 0;
  }
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override {
    LRESULT result = 0;
    if (MdiFrameMessage(this, &client, message, wparam, lparam, &result)) return result;
    return Base::HandleMessage(message, wparam, lparam);
  }
  LRESULT DefaultProc(UINT message, WPARAM wparam, LPARAM lparam) override {
    const LRESULT result = DefFrameProcA(this->hwnd, gMdiClientWindow, message, wparam, lparam);
    // The default sizing gives the MDI client the whole client area: the bars keep theirs.
    if (message == WM_SIZE) FitMdiClient(this, client);
    return result;
  }
  int32_t DoCommand(int32_t command) override {
    constexpr int32_t kCmdClose = 4;  // the frame is closed by quitting, not by command 4
    return command == kCmdClose ? 1 : Base::DoCommand(command);
  }

  CMdiClient* client = nullptr;  // a subview: owned through the view tree

 protected:
  // Makes the window itself: a plain top-level window with the application as next handler.
  virtual int32_t CreateFrameWindow(int32_t attrs, const RECT* rect) {
    return this->Base::Create(attrs, rect, gApplication, kViewMainFrame, 0);
  }
};

class CMdiFrame : public MdiFrameOf<CWind> {};

// Makes the MDI client of a frame: the object, or null.
CMdiClient* CreateMDIClient(CWin* frame);
// Hands the MDI client the frame's window menu (its second-to-last menu), where the open
// document windows are listed: for a menu bar attached after the frame was made.
void SetMdiWindowMenu(CWin* frame);

class CKLMenuBar;
// Fills the font menu from the font table: item 4000 (the placeholder) takes the first
// font's name, each further font follows the one before as command 4000 + its number (a
// name already listed is not listed again). The number of fonts listed.
int32_t BuildFontMenu(CKLMenuBar* bar);
