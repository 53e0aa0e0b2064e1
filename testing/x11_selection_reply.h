// How a test's X11 program answers a SelectionRequest: the bytes stored on the requestor's
// property, then the SelectionNotify that tells it where they are (or that it was refused).
// Include after Google Test (Xlib's None and Bool are macros); the test links X11.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace vell::testing {

// Stores `bytes` (8-bit units, typed as the request's target) on the requestor's property.
inline void StoreSelectionBytes(Display* dpy, const XSelectionRequestEvent& r, const std::string& bytes) {
  XChangeProperty(dpy, r.requestor, r.property, r.target, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// Tells the requestor of `r` the answer: at its property when `answered`, else refused (None).
inline void NotifySelection(Display* dpy, const XSelectionRequestEvent& r, bool answered) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = r.requestor;
  reply.xselection.selection = r.selection;
  reply.xselection.target = r.target;
  reply.xselection.time = r.time;
  reply.xselection.property = answered ? r.property : None;
  XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
}

}  // namespace vell::testing
