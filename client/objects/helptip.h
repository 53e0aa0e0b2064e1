// Help tips: the program's one tip window, a small window in the tool-tip colours beside the
// mouse. Views never show it themselves: on every mouse movement they call UpdateHelpTip with
// the hot rectangle under the mouse and its text (or none), and the tip decides whether it
// shows at once, after the mouse rested (42 ticks), or not at all; a shown tip goes after 300
// ticks, or as soon as the mouse leaves its rectangle or its owner closes.
#pragma once

#include <cstdint>
#include <string>

#include "client/objects/periodic.h"
#include "client/objects/wind.h"
#include "runtime/kltimer.h"

class CHelpTipWind;

inline constexpr int32_t kHelpTipView = 5421;
inline constexpr int32_t kHelpTipFrameAttrs = 1092;  // thin border, topmost tool window, on the desktop
inline constexpr int32_t kHelpTipMaxPending = 256;
inline constexpr uint32_t kHelpTipDelayTicks = 42;
inline constexpr uint32_t kHelpTipShowTicks = 300;
inline constexpr uint32_t kHelpTipTaskTicks = 15;

// The periodic step of a tip: shows a pending tip once the mouse rested, hides a shown one
// after a while, and notices when the mouse left.
class CHelpTipTask : public CPeriodicTask {
 public:
  explicit CHelpTipTask(CHelpTipWind* window);
  // Always 15; the task may have deleted itself by then.
  uint32_t Run() override;
  // Keeps at most 256 bytes of the text and the point.
  void SetPending(const char* text, int32_t length, int32_t x, int32_t y);

  CHelpTipWind* tipWindow = nullptr;  // not owned
  char pendingText[kHelpTipMaxPending] = {};
  int32_t pendingLength = 0;
  int32_t pendingX = 0;
  int32_t pendingY = 0;
  CKLTimer timer;
};

class CHelpTipWind : public CWind {
 public:
  // Clears the pop-up-showing flag and deletes the task.
  ~CHelpTipWind() override;
  // The hidden tip window (view 5421, attributes 1092) that never takes the focus: 0 or -1.
  int32_t Create();
  // When visible: clears the pop-up-showing and quick-tip flags and hides the window.
  void Hide();
  void SetTip(CView* owner, const RECT& screenRect, const char* text, int32_t length, int32_t x, int32_t y,
              int32_t delayed);
  // Draws the tip at (x + 5, y + 20), kept on the screen.
  void ShowTip(const char* text, int32_t length, int32_t x, int32_t y);
  // 1 while the owner is open and active and the mouse is in the hot rectangle; otherwise
  // the task is deleted, the tip hidden and 0 answered.
  int32_t MouseStillInside();
  void DeleteTask();
  // Paints the tip's text on its tool-tip background.
  void Draw(const RECT& area) override;

  std::string shownText;
  CView* owner = nullptr;  // not owned; checked for being open before use
  RECT hot{};              // screen coordinates, inclusive
  CHelpTipTask* task = nullptr;  // owned
};

// The program's tip window: made at start-up, none before.
CHelpTipWind* GetHelpTipWindow();
void SetHelpTipWindow(CHelpTipWind* window);
// Set while the tip or another pop-up shows; the quick-tip flag lets the next new tip show
// at once.
extern int32_t gPopupShowing;
extern int32_t gQuickTip;

// What views call on every mouse movement: the hot rectangle and the point in the owner's
// coordinates, the tip's text (not zero-terminated) and whether it waits for the mouse to
// rest. No rectangle, text or length hides the tip.
void UpdateHelpTip(CView* owner, const RECT* rect, const char* text, int32_t length, int32_t x, int32_t y,
                   int32_t delayed);
// Forgets the tip window and the flags (tests; the window itself is its owner's).
void ResetHelpTipState();
// 1 when the tip window exists and shows.
int32_t IsHelpTipVisible();
// A point in a view's coordinates on the screen (the view's window, or its nearest window).
POINT ViewLocalToGlobal(CView* view, int32_t x, int32_t y);
