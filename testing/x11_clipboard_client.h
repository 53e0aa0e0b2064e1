// Another X11 program's clipboard, written here for tests: it reads the CLIPBOARD selection
// as a target, owns it with offers of its own and answers the requests, and can act as the
// desktop's clipboard manager. Include after Google Test (Xlib's None and Bool are macros);
// the test links X11.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/x11_selection_reply.h"

namespace vell::testing {

// Another X11 program: its own connection and window.
class XClipboardClient {
 public:
  explicit XClipboardClient(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (dpy_ == nullptr) return;
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = Intern("CLIPBOARD");
    property_ = Intern("TEST_PROPERTY");
  }
  ~XClipboardClient() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  ::Atom Intern(const char* name) { return XInternAtom(dpy_, name, False); }
  bool SomeoneOwns() { return XGetSelectionOwner(dpy_, clipboard_) != None; }

  // The CLIPBOARD as `target` into *out (one piece: no INCR); false when the owner refused it
  // or did not answer within 5 seconds.
  bool Read(const char* target, std::string* out) {
    const ::Atom t = Intern(target);
    XConvertSelection(dpy_, clipboard_, t, property_, window_, CurrentTime);
    XFlush(dpy_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type != SelectionNotify || e.xselection.target != t) continue;
        if (e.xselection.property == None) return false;
        ::Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(dpy_, window_, property_, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count,
                           &after, &data);
        const size_t unit = format == 32 ? sizeof(long) : 1;
        out->assign(reinterpret_cast<char*>(data), count * unit);
        if (data != nullptr) XFree(data);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Takes the CLIPBOARD, offering `offers` (target name, bytes).
  void Own(std::vector<std::pair<std::string, std::string>> offers) {
    offers_ = std::move(offers);
    XSetSelectionOwner(dpy_, clipboard_, window_, CurrentTime);
    XFlush(dpy_);
  }
  // Acts as the desktop's clipboard manager: takes CLIPBOARD_MANAGER and, when asked to save
  // (SAVE_TARGETS), reads the CLIPBOARD's UTF-8 text and answers. The text saved, or empty.
  std::string ManageOnce(std::chrono::seconds limit) {
    XSetSelectionOwner(dpy_, Intern("CLIPBOARD_MANAGER"), window_, CurrentTime);
    XFlush(dpy_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type != SelectionRequest || e.xselectionrequest.target != Intern("SAVE_TARGETS")) continue;
        const XSelectionRequestEvent r = e.xselectionrequest;
        std::string saved;
        NotifySelection(dpy_, r, Read("UTF8_STRING", &saved));
        XFlush(dpy_);
        return saved;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  }

  // Answers the requests that wait.
  void Serve() {
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type != SelectionRequest) continue;
      const XSelectionRequestEvent& r = e.xselectionrequest;
      bool answered = false;
      if (r.target == Intern("TARGETS")) {
        std::vector<::Atom> atoms = {Intern("TARGETS")};
        for (const auto& [name, bytes] : offers_) atoms.push_back(Intern(name.c_str()));
        XChangeProperty(dpy_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        answered = true;
      }
      for (const auto& [name, bytes] : offers_) {
        if (r.target != Intern(name.c_str())) continue;
        StoreSelectionBytes(dpy_, r, bytes);
        answered = true;
      }
      NotifySelection(dpy_, r, answered);
    }
    XFlush(dpy_);
  }

 private:
  Display* dpy_;
  ::Window window_ = 0;
  ::Atom clipboard_ = None;
  ::Atom property_ = None;
  std::vector<std::pair<std::string, std::string>> offers_;
};

}  // namespace vell::testing
