// The desktop's clipboard shared with X11 while the screen is shown there (the viewer): what
// a program of this process puts on the clipboard becomes the X11 CLIPBOARD selection, and
// what another X11 program copies comes into the desktop's clipboard, both ways as UTF-8
// text (CF_TEXT in code page 1252 here), RTF ("Rich Text Format"), a URL ("text/uri-list",
// "UniformResourceLocator" here) and PNG pictures ("Portable Network Graphics"). Headless,
// the clipboard stays the desktop's own.
//
// The bridge has its own Xlib connection and thread; libX11 and libXfixes are loaded at run
// time. The viewer starts and stops it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vell::user {

// The largest piece taken from or given to X11 (anything larger stays behind).
inline constexpr size_t kX11ClipboardMax = size_t{64} << 20;

// Connects to `display` (null: $DISPLAY) for the desktop in use. False when X11 or XFixes
// cannot be had, or no desktop is in use; true when it runs already.
bool StartX11Clipboard(const char* display);
void StopX11Clipboard();
bool X11ClipboardRunning();
// This process changed the clipboard: the bridge takes the CLIPBOARD selection (the clipboard
// calls it when it closes after a change). Nothing while the bridge does not run, or for the
// bridge's own filling of the clipboard from X11.
void X11ClipboardChanged();
// Hands what this process offers on X11 to the clipboard manager, so it outlives the process
// (SAVE_TARGETS). True when the manager took it, or when there was nothing to hand over.
bool FlushX11Clipboard(int timeout_ms);

// The conversions at the border: code page 1252 text with CR LF lines and a zero at the end,
// and UTF-8 text with LF lines (characters 1252 lacks become '?').
std::string Utf8FromWindowsText(const std::string& text);
std::string WindowsTextFromUtf8(const std::string& text);

}  // namespace vell::user
