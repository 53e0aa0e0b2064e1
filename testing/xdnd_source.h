// Another X11 program's drag of files, written here for tests: an XDND source that offers a
// text/uri-list and drops it on a window. Include after Google Test (Xlib's None and Bool are
// macros); the test links X11.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>
#include <utility>

#include "testing/x11_selection_reply.h"

namespace vell::testing {

// An XDND source: drags `list` (text/uri-list) to the point of `target` and drops it there.
class XdndSource {
 public:
  XdndSource(const std::string& display, std::string list) : dpy_(XOpenDisplay(display.c_str())), list_(std::move(list)) {
    if (dpy_ == nullptr) return;
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy_, Atom("XdndSelection"), window_, CurrentTime);
  }
  ~XdndSource() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  ::Atom Atom(const char* name) { return XInternAtom(dpy_, name, False); }
  void Send(::Window target, const char* type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = Atom(type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(window_);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(dpy_, target, False, NoEventMask, &e);
    XFlush(dpy_);
  }
  // Serves the drop's data; the message type of the last client message from the target
  // (XdndStatus, XdndFinished), and its second word.
  void Step() {
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == ClientMessage) {
        last = e.xclient.message_type;
        word1 = e.xclient.data.l[1];
      } else if (e.type == SelectionRequest) {
        const XSelectionRequestEvent& r = e.xselectionrequest;
        const bool answered = r.target == Atom("text/uri-list");
        if (answered) StoreSelectionBytes(dpy_, r, list_);
        NotifySelection(dpy_, r, answered);
        XFlush(dpy_);
      }
    }
  }
  ::Atom last = None;
  long word1 = 0;

 private:
  Display* dpy_;
  ::Window window_ = 0;
  std::string list_;
};

}  // namespace vell::testing
