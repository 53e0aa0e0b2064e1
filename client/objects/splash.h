// The splash window: picture 'PICT' 999 centred over the main frame while the client
// starts. It closes itself about a second later (its periodic task posts command 133 from
// its second run on), or at once when the picture is clicked.
#pragma once

#include <cstdint>
#include <memory>

#include "client/objects/periodic.h"
#include "client/objects/typedcontent.h"
#include "client/objects/wind.h"

inline constexpr int32_t kCmdCloseSplash = 133;
inline constexpr int32_t kViewSplash = 106;
inline constexpr int32_t kViewSplashPane = 1235;
inline constexpr int32_t kSplashPictureId = 999;

class CSplashTask : public CPeriodicTask {
 public:
  CSplashTask() { SetDueTick(60); }
  // Counts its runs; from the second on, posts command 133 while a splash is open. 60.
  uint32_t Run() override;

  int32_t runCount = 0;
};

// A pane that shows one typed content and owns it.
class CSplashPane : public CPane {
 public:
  void Click(POINT local) override;
  void Draw(const RECT& area) override;

  std::unique_ptr<CTypedContent> content;
};

class CSplashWind : public CWind {
 public:
  // Deletes the task and forgets the window as the current splash.
  ~CSplashWind() override;
  // Shows the picture: 0; -1 when the picture is missing; 6001 without memory for the
  // pane; or the window's or pane's creation error. On any error the caller disposes of
  // the window.
  int32_t Create();

  CSplashTask* task = nullptr;  // owned
};

// The open splash window, or null.
extern CSplashWind* gSplashWindow;
// Disposes of the splash window when one is open (command 133).
void CloseSplashWindow();
// A rectangle of the size of `rect` centred in the main frame's client area, in screen
// coordinates (the desktop's work area when there is no frame).
void CenterRectInFrame(RECT* rect);
// The same for a window with frame attributes `attrs`, in the coordinates it is made in: an
// MDI child's are its MDI client's (its top-left kept inside the client when it is larger),
// a window on the desktop's are the screen's.
void CenterWindowRect(RECT* rect, int32_t attrs);
