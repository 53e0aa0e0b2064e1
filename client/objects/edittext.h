// Text passed between the edit pane and its EDIT control: the program keeps bare CR line
// ends, the control sees CR LF. And the input-method service, which loads IMM32 at run time
// and answers as for a missing input method when it is not there.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi/geometry.h"

// Every CR not followed by LF gets an LF after it. The output is sized by the text, so any
// number of line ends fits.
std::string EditTextToControl(const char* text, int32_t length);
// The control's text with every LF removed.
std::string EditTextFromControl(const char* text, int32_t length);

// The most characters one insertion replaces the selection with.
inline constexpr int32_t kEditInsertMax = 1024;
// The number of characters an insertion of `length` takes; *cut (when given) is set when
// the text is longer and only its first kEditInsertMax characters go in.
int32_t EditInsertLength(int32_t length, bool* cut);

// Input-method service. ImeLoad: 1 when IMM32 and all the entry points it needs (all but
// the notify entry) were found, else 0 with the module released.
int32_t ImeLoad();
void ImeUnload();
int32_t ImeAvailable();
// The virtual key the input method processed, or -1 without an input method.
int32_t ImeGetVirtualKey(HWND window);
// Completes (complete != 0) or cancels the composition of the window: 0, or -1 without an
// input method or when it refuses.
int32_t ImeEndComposition(HWND window, int32_t complete);
// Places the candidate window at a point, excluding the rectangle when one is given: the
// system's result, or -1 without an input method.
int32_t ImeSetCandidateWindow(HWND window, POINT point, const RECT* exclude);
