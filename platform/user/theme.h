// The fixed, configurable look of the window system: system metrics and system colours.
//
// Programs branch on metrics (caption height, frame widths, scroll-bar sizes) and paint with
// system colours, so both come from one table that tests can replace. The defaults are the
// classic 96-dpi values. Screen-size metrics are not stored: they follow the configured
// screen of platform/gdi/screen.h.
#pragma once

#include <array>

#include "platform/gdi/geometry.h"

namespace vell::user {

constexpr int kMetricCount = 76;  // SM_CMETRICS
constexpr int kColorCount = 31;

struct Theme {
  std::array<int, kMetricCount> metrics{};
  std::array<COLORREF, kColorCount> colors{};
  unsigned double_click_millis = 500;
  unsigned caret_blink_millis = 530;
  unsigned wheel_scroll_lines = 3;

  static Theme Classic();
};

// The theme in use (a copy). Safe from any thread.
Theme CurrentTheme();
// Installs a theme; the raster's system-colour lookup follows it.
void SetTheme(const Theme& theme);
void ResetTheme();

// One metric with the screen-derived ones computed from the screen configuration; 0 for an
// index outside the table.
int Metric(int index);
// One colour; 0 for an index outside the table.
COLORREF SysColorOf(int index);
// Changes colours of the current theme; false (nothing changed) for a bad index.
bool SetSysColorsOf(int count, const int* indexes, const COLORREF* colors);

}  // namespace vell::user
