// The four tool windows: small form windows on form templates 200-203, at most one for each
// template, made when first shown, brought forward when shown again and deleted when hidden.
// The templates are no part of the program's own resources: they come, when present, from
// the other resource sources (a preferences file, a session's resources, the language file).
#pragma once

#include <cstdint>

class CFormWind;

inline constexpr int32_t kToolFormFirst = 200;
inline constexpr int32_t kToolWindowCount = 4;
// Frame attributes of a tool window: a captioned, thin-bordered topmost tool window with a
// system menu, placed on the desktop outside the MDI client.
inline constexpr int32_t kToolWindowAttrs = 1900;
// ShowToolWindow's answer for a position outside the four templates.
inline constexpr int32_t kErrToolWindowRange = -1;

// Shows (show != 0) or hides the tool window on template 200 + 2 * a + b; `a` counts as 0
// while Shift is held. Showing makes the window (empty title) or, when it is open, brings it
// to the front; hiding deletes it. 0 when done (hiding a window that is not open is done);
// kErrToolWindowRange for a template outside 200-203; 4705 when the template is in no
// resource source (logged, nothing opens); the form's error when the template cannot be
// built (the window is not kept).
int32_t ShowToolWindow(int32_t a, int32_t b, int32_t show);
// Shows the tool windows on 200 and 201, and on 202 and 203 as well with `all`.
void ShowToolWindows(int32_t all);
// The open tool window on a template (200-203), or null.
CFormWind* GetToolWindow(int32_t formId);
