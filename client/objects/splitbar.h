// CSplitBar: a 4-pixel pane between two sibling panes that the user drags to share the
// space between them; and the rectangle helpers of split layouts.
#pragma once

#include "client/objects/wind.h"

inline constexpr int32_t kClassIdSplitBar = 79;
inline constexpr int32_t kSplitBarWidth = 4;
inline constexpr int32_t kCmdMoveSplit = 259;

class CSplitBar : public CPane {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t DoCommand(int32_t command) override;
  void ParentResized(int32_t dh, int32_t dv) override;
  void Draw(const RECT& area) override;
  void Click(POINT local) override;
  void AdjustCursor(POINT local) override;

  // Makes the bar's window in the parent and links the two panes. 0, or -1 when no window.
  int32_t Init(CWin* parentWin, int32_t id, const RECT& rect, CPane* first, CPane* second, int32_t vertical);
  void SetVertical(int32_t vertical);
  // Follows the mouse from a press at (h, v) (local to the bar) until the button is released.
  void Track(int32_t h, int32_t v);
  int32_t GetSplit();
  // Puts the bar at offset from the first pane's left (top), within the two panes.
  void SetSplit(int32_t offset);
  // 0: share by the panes' content sizes; 1, 2: keep the offset (2 lets a collapsed pane grow).
  void MoveSplit(int32_t mode);

  int16_t splitKind = 0;
  CPane* firstPane = nullptr;   // not owned: the parent's panes
  CPane* secondPane = nullptr;
  int32_t laidOut = 0;
  int32_t resizePending = 0;

 private:
  bool Vertical() const { return splitKind == 1; }
};

void SplitRectAt(const RECT& rect, int32_t offset, RECT* first, RECT* second, RECT* bar, int32_t vertical);
void SetSplitFromPoint(const RECT& rect, int32_t percent, RECT* first, RECT* second, RECT* bar, int32_t vertical);
int32_t InterpolatePercent(int32_t a, int32_t b, int32_t percent);
void DivideRect(const RECT& rect, int32_t offset, RECT* first, RECT* second, int32_t vertical);
inline int32_t DefaultSplitPercent() { return 50; }
void OffsetRectTo(RECT* rect, int32_t h, int32_t v);
// Registers the bar's create procedure under its class id.
void RegisterSplitBarClass();
