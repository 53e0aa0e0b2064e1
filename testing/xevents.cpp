/*
 * Sends synthetic mouse, key and close events to an X window and reads its pixels back, through
 * libX11 functions looked up at run time. The constructor loads the library, fills the function
 * table and opens the display; if a step fails, display_ stays null and the public methods return
 * 0 or false. Type goes through Key, Key through KeyEvent, and these, Click and CloseBox end in
 * Send, which relies on its callers having checked ok().
 */
#include "testing/xevents.h"

#include <dlfcn.h>

#include <cstring>
#include <type_traits>

// Xlib last: its macros (None among them) would clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef None

namespace vell::testing {

// The libX11 functions used here, with Xlib's own signatures. They may be called only while lib_
// is loaded.
struct XEvents::Calls {
  Display* (*open)(const char*) = nullptr;
  int (*close)(Display*) = nullptr;
  Status (*send)(Display*, Window, Bool, long, XEvent*) = nullptr;
  int (*sync)(Display*, Bool) = nullptr;
  Atom (*intern)(Display*, const char*, Bool) = nullptr;
  Status (*query)(Display*, Window, Window*, Window*, Window**, unsigned*) = nullptr;
  int (*free)(void*) = nullptr;
  Status (*attributes)(Display*, Window, XWindowAttributes*) = nullptr;
  Window (*root)(Display*) = nullptr;
  KeyCode (*keycode)(Display*, KeySym) = nullptr;
  XImage* (*image)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
};

namespace {

Display* D(void* d) { return static_cast<Display*>(d); }

// Whether a character needs Shift on a US keyboard. strchr also finds the terminating zero, so
// without the c != 0 test a zero character would count as shifted.
bool Shifted(char c) {
  return (c >= 'A' && c <= 'Z') || (c != 0 && std::strchr("~!@#$%^&*()_+{}|:\"<>?", c) != nullptr);
}

}  // namespace

XEvents::XEvents(const std::string& display) : lib_(::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL)) {
  if (lib_ == nullptr) return;
  calls_ = new Calls;
  auto get = [this](auto* fn, const char* name) {
    *fn = reinterpret_cast<std::remove_pointer_t<decltype(fn)>>(::dlsym(lib_, name));
    return *fn != nullptr;
  };
  Calls& c = *calls_;
  // The chain stops at the first name the library lacks. The display is then not opened, so no
  // null entry is ever called.
  const bool all = get(&c.open, "XOpenDisplay") && get(&c.close, "XCloseDisplay") && get(&c.send, "XSendEvent") &&
                   get(&c.sync, "XSync") && get(&c.intern, "XInternAtom") && get(&c.query, "XQueryTree") &&
                   get(&c.free, "XFree") && get(&c.attributes, "XGetWindowAttributes") &&
                   get(&c.root, "XDefaultRootWindow") && get(&c.keycode, "XKeysymToKeycode") &&
                   get(&c.image, "XGetImage");
  if (all) display_ = c.open(display.c_str());
}

XEvents::~XEvents() {
  // The display is closed first, because the function that closes it lives in the library unloaded
  // below.
  if (display_ != nullptr) calls_->close(D(display_));
  delete calls_;
  if (lib_ != nullptr) ::dlclose(lib_);
}

unsigned long XEvents::TopWindow() {
  if (!ok()) return 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (calls_->query(D(display_), calls_->root(D(display_)), &root, &parent, &children, &n) == 0) return 0;
  unsigned long found = 0;
  // XQueryTree lists children from the bottom of the stacking order up, so the lowest viewable
  // window is found.
  for (unsigned i = 0; i < n && found == 0; ++i) {
    XWindowAttributes a{};
    if (calls_->attributes(D(display_), children[i], &a) != 0 && a.map_state == IsViewable) found = children[i];
  }
  if (children != nullptr) calls_->free(children);
  return found;
}

bool XEvents::Send(unsigned long window, long mask, void* event) {
  auto* e = static_cast<XEvent*>(event);
  e->xany.display = D(display_);
  const bool sent = calls_->send(D(display_), window, False, mask, e) != 0;
  // XSync waits until the server has processed the event; False keeps events already queued for
  // this connection.
  calls_->sync(D(display_), False);
  return sent;
}

bool XEvents::Click(unsigned long window, int x, int y, bool right) {
  // Starting from ok() keeps Send from running without a display, and a failed press also holds
  // back the release.
  bool sent = ok();
  for (int type : {ButtonPress, ButtonRelease}) {
    XEvent e{};
    e.xbutton.type = type;
    e.xbutton.window = window;
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = right ? Button3 : Button1;
    e.xbutton.same_screen = True;
    sent = sent && Send(window, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
  }
  return sent;
}

bool XEvents::CloseBox(unsigned long window) {
  if (!ok()) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = calls_->intern(D(display_), "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(calls_->intern(D(display_), "WM_DELETE_WINDOW", False));
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever events that client selected.
  return Send(window, NoEventMask, &e);
}

bool XEvents::KeyEvent(unsigned long window, unsigned long keysym, bool press, unsigned state) {
  const KeyCode code = calls_->keycode(D(display_), keysym);
  // Keycode 0 means that no key of the server's keyboard gives this keysym, so nothing is sent.
  if (code == 0) return false;
  XEvent e{};
  e.xkey.type = press ? KeyPress : KeyRelease;
  e.xkey.window = window;
  e.xkey.root = calls_->root(D(display_));
  e.xkey.state = state;
  e.xkey.keycode = code;
  e.xkey.same_screen = True;
  return Send(window, press ? KeyPressMask : KeyReleaseMask, &e);
}

bool XEvents::Key(unsigned long window, const char* keysym, bool control, bool shift) {
  if (!ok()) return false;
  unsigned long sym = 0;
  if (std::strlen(keysym) == 1) {
    // Keysyms of printable ASCII characters equal their character codes: "n" is 0x6E in both.
    sym = static_cast<unsigned char>(keysym[0]);
  } else if (std::strcmp(keysym, "Return") == 0) {
    sym = XK_Return;
  } else if (std::strcmp(keysym, "Tab") == 0) {
    sym = XK_Tab;
  } else if (std::strcmp(keysym, "BackSpace") == 0) {
    sym = XK_BackSpace;
  } else if (std::strcmp(keysym, "Escape") == 0) {
    sym = XK_Escape;
  } else if (std::strcmp(keysym, "Down") == 0) {
    sym = XK_Down;
  } else if (std::strcmp(keysym, "Up") == 0) {
    sym = XK_Up;
  } else if (std::strcmp(keysym, "Left") == 0) {
    sym = XK_Left;
  } else if (std::strcmp(keysym, "Right") == 0) {
    sym = XK_Right;
  } else if (std::strcmp(keysym, "Home") == 0) {
    sym = XK_Home;
  } else if (std::strcmp(keysym, "End") == 0) {
    sym = XK_End;
  } else if (std::strcmp(keysym, "F3") == 0) {
    sym = XK_F3;
  } else {
    return false;
  }
  // X reports the modifiers as they were just before each event. With Control and Shift: Control
  // goes down with state 0, Shift with Control, the key goes down and up with both, Shift goes up
  // with both, and Control goes up with Control alone.
  unsigned state = 0;
  bool sent = true;
  if (control) {
    sent = sent && KeyEvent(window, XK_Control_L, true, state);
    state |= ControlMask;
  }
  if (shift) {
    sent = sent && KeyEvent(window, XK_Shift_L, true, state);
    state |= ShiftMask;
  }
  sent = sent && KeyEvent(window, sym, true, state) && KeyEvent(window, sym, false, state);
  if (shift) {
    state &= ~static_cast<unsigned>(ShiftMask);
    sent = sent && KeyEvent(window, XK_Shift_L, false, state | ShiftMask);
  }
  if (control) sent = sent && KeyEvent(window, XK_Control_L, false, state);
  return sent;
}

bool XEvents::Type(unsigned long window, const std::string& text) {
  for (char c : text) {
    // Stops at the first character outside printable ASCII, a newline included; the characters
    // before it have already been sent.
    if (c < ' ' || c > '~') return false;
    // Letters go by their lower-case key and Shift makes the capital: 'A' becomes "a" with Shift
    // held.
    const char lower[2] = {c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c, 0};
    if (!Key(window, lower, false, Shifted(c))) return false;
  }
  return true;
}

bool XEvents::Capture(unsigned long window, int width, int height, std::vector<uint32_t>* pixels) {
  // Sizes of zero or less are refused here, as the casts below would turn a negative one into a
  // huge unsigned value.
  if (!ok() || width <= 0 || height <= 0) return false;
  XImage* image = calls_->image(D(display_), window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                ~0UL, ZPixmap);
  if (image == nullptr) return false;
  pixels->assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      (*pixels)[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          static_cast<uint32_t>(image->f.get_pixel(image, x, y) & 0xFFFFFF);
  // Pixels are read and the image is freed through function pointers the image carries, so neither
  // needs an entry in Calls.
  image->f.destroy_image(image);
  return true;
}

}  // namespace vell::testing
