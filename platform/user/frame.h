// The non-client layout of a window: frame, caption with its buttons, menu bar, scroll bars
// and client area, worked out from the style bits and the theme's metrics.
//
// Rectangles are relative to the window's top-left corner. DefWindowProc's WM_NCCALCSIZE,
// WM_NCHITTEST and WM_NCPAINT, AdjustWindowRectEx and the scroll-bar tracking all use this
// one layout, so what is drawn is what is hit.
#pragma once

#include "platform/gdi/geometry.h"
#include "platform/win32/gdi.h"
#include "platform/win32/types.h"

namespace vell::user {

struct FrameLayout {
  RECT window{};        // (0, 0, width, height)
  int frame_x = 0;      // thickness of the outer frame
  int frame_y = 0;
  bool sizing = false;  // WS_THICKFRAME
  RECT caption{};       // caption band; empty when none
  RECT sys_button{};    // system-menu icon; empty when none
  RECT close_button{};
  RECT max_button{};
  RECT min_button{};
  RECT menu_bar{};      // empty when none
  RECT edge_outer{};    // the area inside the frame, caption and menu (client edge included)
  RECT vscroll{};       // empty when none
  RECT hscroll{};
  RECT size_box{};      // the corner between two scroll bars
  RECT client{};
};

// `menu_height` is the height of the window's menu bar (0: none). A minimised window has an
// empty client area.
FrameLayout LayoutFrame(int width, int height, DWORD style, DWORD ex_style, int menu_height, bool minimized);

// The outer rectangle for a wanted client rectangle (AdjustWindowRectEx); the menu bar counts
// as one line of the theme's menu height.
RECT OuterRectFor(const RECT& client, DWORD style, DWORD ex_style, bool menu);

// HT* code for a point relative to the window's top-left corner.
int HitTestFrame(const FrameLayout& layout, POINT point, DWORD style);

// Parts of a scroll bar of `bar` (vertical when `vertical`): the two arrow boxes, the track
// between them and the thumb within the track. The thumb is empty when the bar cannot scroll.
struct ScrollParts {
  RECT arrow1{};
  RECT arrow2{};
  RECT track{};
  RECT thumb{};
};
ScrollParts LayoutScrollBar(const RECT& bar, bool vertical, int min_pos, int max_pos, unsigned page, int pos);
// The position that puts the thumb's leading edge at `offset` pixels into the track.
int ScrollPosFromThumb(const ScrollParts& parts, bool vertical, int min_pos, int max_pos, unsigned page,
                       int offset);
// The SB_ code a click at `point` on a bar's parts starts: SB_LINEUP / SB_LINEDOWN on the
// arrows, SB_THUMBTRACK on the thumb, SB_PAGEUP / SB_PAGEDOWN on the track before / after the
// thumb; -1 elsewhere, and on the track of a bar without a thumb.
int ScrollHitCode(const ScrollParts& parts, bool vertical, POINT point);
// Draws a scroll bar's parts: the arrows (greyed as asked), the track in `track`, and the thumb
// when `thumb` is set and the thumb is not empty. Window scroll bars and the ScrollBar control
// look the same.
void DrawScrollParts(HDC dc, const ScrollParts& parts, bool vertical, bool grey1, bool grey2, bool thumb,
                     HBRUSH track);

}  // namespace vell::user
