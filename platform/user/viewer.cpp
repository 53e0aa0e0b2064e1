// The X11 viewer: a thread that owns one Xlib connection, copies screen damage into an
// XImage and puts it into its window, and turns X11 pointer and key events into raw input.
#include "platform/user/viewer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/gdi/screen.h"
#include "platform/user/filedrop.h"
#include "platform/user/input.h"
#include "platform/user/x11_clipboard.h"
#include "platform/win32/kernel.h"

namespace vell::user {
namespace {

// The Xlib entry points, resolved from libX11.so.6 at run time.
struct Xlib {
  // Non-null only once every entry below has been resolved, so Load also uses it as its "already
  // loaded" flag.
  void* lib = nullptr;
  Display* (*OpenDisplay)(const char*) = nullptr;
  int (*CloseDisplay)(Display*) = nullptr;
  Window (*CreateSimpleWindow)(Display*, Window, int, int, unsigned, unsigned, unsigned, unsigned long,
                               unsigned long) = nullptr;
  int (*DestroyWindow)(Display*, Window) = nullptr;
  int (*StoreName)(Display*, Window, const char*) = nullptr;
  int (*SelectInput)(Display*, Window, long) = nullptr;
  int (*MapWindow)(Display*, Window) = nullptr;
  GC (*CreateGC)(Display*, Drawable, unsigned long, XGCValues*) = nullptr;
  int (*FreeGC)(Display*, GC) = nullptr;
  XImage* (*CreateImage)(Display*, Visual*, unsigned, int, int, char*, unsigned, unsigned, int, int) = nullptr;
  int (*PutImage)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned) = nullptr;
  XImage* (*GetImage)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int) = nullptr;
  int (*Pending)(Display*) = nullptr;
  int (*NextEvent)(Display*, XEvent*) = nullptr;
  int (*Flush)(Display*) = nullptr;
  int (*Sync)(Display*, Bool) = nullptr;
  Atom (*InternAtom)(Display*, const char*, Bool) = nullptr;
  Status (*SetWMProtocols)(Display*, Window, Atom*, int) = nullptr;
  KeySym (*LookupKeysym)(XKeyEvent*, int) = nullptr;
  int (*ConnNumber)(Display*) = nullptr;
  int (*DefScreen)(Display*) = nullptr;
  Window (*RootWin)(Display*, int) = nullptr;
  Visual* (*DefVisual)(Display*, int) = nullptr;
  int (*DefDepth)(Display*, int) = nullptr;
  int (*ResizeWindow)(Display*, Window, unsigned, unsigned) = nullptr;
  int (*Bell)(Display*, int) = nullptr;
  int (*ChangeProperty)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int) = nullptr;
  int (*ConvertSelection)(Display*, Atom, Atom, Atom, Window, Time) = nullptr;
  int (*GetWindowProperty)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                           unsigned long*, unsigned char**) = nullptr;
  Status (*SendEvent)(Display*, Window, Bool, long, XEvent*) = nullptr;
  int (*Free)(void*) = nullptr;
  Bool (*TranslateCoordinates)(Display*, Window, Window, int, int, int*, int*, Window*) = nullptr;

  // Loading is all or nothing: a single missing symbol makes the whole load fail, so code that
  // runs after a true answer can call any entry without a null check. StartViewer calls this while
  // holding Viewer::mu, which keeps two threads from filling the table at once.
  bool Load() {
    if (lib) return true;
    lib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    bool ok = true;
    // The cast type is deduced from the member being filled, so the declared signature above is
    // what the call will use. A member whose signature differs from the real Xlib function would
    // still compile here and go wrong only when called.
    auto get = [&](auto& fn, const char* name) {
      void* p = ::dlsym(lib, name);
      if (!p) ok = false;
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    get(OpenDisplay, "XOpenDisplay");
    get(CloseDisplay, "XCloseDisplay");
    get(CreateSimpleWindow, "XCreateSimpleWindow");
    get(DestroyWindow, "XDestroyWindow");
    get(StoreName, "XStoreName");
    get(SelectInput, "XSelectInput");
    get(MapWindow, "XMapWindow");
    get(CreateGC, "XCreateGC");
    get(FreeGC, "XFreeGC");
    get(CreateImage, "XCreateImage");
    get(PutImage, "XPutImage");
    get(GetImage, "XGetImage");
    get(Pending, "XPending");
    get(NextEvent, "XNextEvent");
    get(Flush, "XFlush");
    get(Sync, "XSync");
    get(InternAtom, "XInternAtom");
    get(SetWMProtocols, "XSetWMProtocols");
    get(LookupKeysym, "XLookupKeysym");
    get(ConnNumber, "XConnectionNumber");
    get(DefScreen, "XDefaultScreen");
    get(RootWin, "XRootWindow");
    get(DefVisual, "XDefaultVisual");
    get(DefDepth, "XDefaultDepth");
    get(ResizeWindow, "XResizeWindow");
    get(Bell, "XBell");
    get(ChangeProperty, "XChangeProperty");
    get(ConvertSelection, "XConvertSelection");
    get(GetWindowProperty, "XGetWindowProperty");
    get(SendEvent, "XSendEvent");
    get(Free, "XFree");
    get(TranslateCoordinates, "XTranslateCoordinates");
    if (!ok) {
      ::dlclose(lib);
      // Clearing the handle makes the next Load start from the beginning instead of reporting the
      // table as ready.
      lib = nullptr;
    }
    return ok;
  }
};

// The meeting point between the viewer thread and its callers. Callers post a sync or capture
// request under mu and wait on cv; Run picks requests up once per pass, does the X11 work without
// holding mu, then stores the result under mu and notifies. All waiters share the one cv, so each
// must test its own condition after waking, and Run uses notify_all.
struct Viewer {
  std::mutex mu;
  std::condition_variable cv;
  Xlib x;
  std::thread thread;
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  Window window = 0;
  // Requests from other threads, served by the viewer thread (which alone touches Xlib).
  uint64_t sync_asked = 0;
  // Sync requests are numbered tickets: ViewerSync raises sync_asked and waits until sync_done has
  // reached its number. The two are equal when nothing is pending.
  uint64_t sync_done = 0;
  std::atomic<int> bells{0};  // rung by the viewer thread
  // A capture is pending while capture_asked is set and capture_done is not. The viewer thread
  // fills captured and capture_ok before it sets capture_done, so a waiter that sees capture_done
  // under mu can read both.
  bool capture_asked = false;
  bool capture_done = false;
  bool capture_ok = false;
  RECT capture_area{};
  std::vector<uint32_t> captured;
};

// The object is allocated once and never deleted. A static with a destructor would be torn down at
// process exit, and destroying a std::thread that is still joinable calls std::terminate.
Viewer& V() {
  static Viewer* v = new Viewer;
  return *v;
}

int VirtualKeyOf(KeySym k) {
  // A printable keysym is its ASCII character: the keyboard layout knows its key.
  if (k >= XK_space && k <= XK_asciitilde) {
    int vk = 0;
    bool shift = false;
    // The shift answer is dropped because X11 reports the Shift key as a key event of its own.
    // Zero means the layout has no key for the character, and FeedEvent then ignores the event.
    return KeyOfCharacter(static_cast<char>(k), &vk, &shift) ? vk : 0;
  }
  // Both ranges are consecutive in X11 and in the virtual-key codes, so an offset is enough: XK_F5
  // is XK_F1 + 4 and becomes VK_F1 + 4, which is VK_F5.
  if (k >= XK_F1 && k <= XK_F12) return VK_F1 + static_cast<int>(k - XK_F1);
  if (k >= XK_KP_0 && k <= XK_KP_9) return VK_NUMPAD0 + static_cast<int>(k - XK_KP_0);
  switch (k) {
    case XK_Return:
    case XK_KP_Enter:
      return VK_RETURN;
    case XK_Escape:
      return VK_ESCAPE;
    case XK_BackSpace:
      return VK_BACK;
    case XK_Tab:
    case XK_ISO_Left_Tab:
      return VK_TAB;
    case XK_Shift_L:
    case XK_Shift_R:
      return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R:
      return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
      return VK_MENU;
    case XK_Caps_Lock:
      return VK_CAPITAL;
    case XK_Left:
      return VK_LEFT;
    case XK_Right:
      return VK_RIGHT;
    case XK_Up:
      return VK_UP;
    case XK_Down:
      return VK_DOWN;
    case XK_Home:
      return VK_HOME;
    case XK_End:
      return VK_END;
    case XK_Prior:
      return VK_PRIOR;
    case XK_Next:
      return VK_NEXT;
    case XK_Insert:
      return VK_INSERT;
    case XK_Delete:
      return VK_DELETE;
    case XK_Scroll_Lock:
      return VK_SCROLL;
    case XK_Menu:
      return VK_APPS;
    default:
      return 0;
  }
}

// Turns one X11 event into at most one queued InputEvent. Points are passed on as X11 gives them,
// relative to the viewer window, and these equal screen coordinates because Show draws each screen
// pixel at the same place in the window.
void FeedEvent(Viewer& v, XEvent& e) {
  InputEvent in;
  switch (e.type) {
    case MotionNotify:
      in.kind = InputKind::kMouseMove;
      in.point = POINT{e.xmotion.x, e.xmotion.y};
      QueueInput(in);
      break;
    case ButtonPress:
    case ButtonRelease: {
      in.point = POINT{e.xbutton.x, e.xbutton.y};
      unsigned b = e.xbutton.button;
      if (b == Button4 || b == Button5) {
        // X11 reports a wheel notch as a press and a release of button 4 (up) or 5 (down). Only
        // the press is turned into a wheel event; counting the release too would scroll twice per
        // notch.
        if (e.type == ButtonPress) {
          in.kind = InputKind::kWheel;
          in.wheel = b == Button4 ? WHEEL_DELTA : -WHEEL_DELTA;
          QueueInput(in);
        }
        break;
      }
      in.kind = e.type == ButtonPress ? InputKind::kButtonDown : InputKind::kButtonUp;
      in.button = b == Button3 ? kRightButton : b == Button2 ? kMiddleButton : kLeftButton;
      QueueInput(in);
      break;
    }
    case KeyPress:
    case KeyRelease: {
      // Index 0 asks for the keysym without modifiers, so Shift+A arrives as XK_a here and the
      // virtual key does not change with the Shift state. Keys that VirtualKeyOf cannot map are
      // dropped on both press and release.
      int vk = VirtualKeyOf(v.x.LookupKeysym(&e.xkey, 0));
      if (!vk) break;
      in.kind = e.type == KeyPress ? InputKind::kKeyDown : InputKind::kKeyUp;
      in.vk = vk;
      QueueInput(in);
      break;
    }
    default:
      break;
  }
}

// Copies screen pixels of `area` into the image buffer and puts that part into the window.
void Show(Viewer& v, Display* dpy, GC gc, XImage* image, const RECT& area, int width) {
  RECT r = area;
  // Damage clamped to the screen can end up empty or inverted. Without this check the unsigned
  // width and height given to PutImage would wrap to huge values.
  if (r.right <= r.left || r.bottom <= r.top) return;
  auto* pixels = reinterpret_cast<uint32_t*>(image->data);
  // The image holds the whole screen with `width` pixels per row, so the copy lands at the same
  // position it has on the screen. With a width of 800, left 5 and top 2, it starts at pixel 2 *
  // 800 + 5 = 1605.
  uint32_t* start = pixels + static_cast<size_t>(r.top) * static_cast<size_t>(width) + r.left;
  if (!gdi::CopyScreenPixels(r, start, width)) return;
  v.x.PutImage(dpy, v.window, gc, image, r.left, r.top, r.left, r.top, static_cast<unsigned>(r.right - r.left),
               static_cast<unsigned>(r.bottom - r.top));
}

// Files dragged from other X11 programs (XDND, version 5): the window takes every drag,
// asks for the dropped data as text/uri-list and queues the local files for the program's
// thread (platform/user/filedrop.h).
class XdndReceiver {
 public:
  XdndReceiver(Viewer& v, Display* dpy) : v_(v), dpy_(dpy) {
    auto atom = [&](const char* name) { return v.x.InternAtom(dpy, name, False); };
    aware_ = atom("XdndAware");
    enter_ = atom("XdndEnter");
    position_ = atom("XdndPosition");
    status_ = atom("XdndStatus");
    leave_ = atom("XdndLeave");
    drop_ = atom("XdndDrop");
    finished_ = atom("XdndFinished");
    selection_ = atom("XdndSelection");
    copy_ = atom("XdndActionCopy");
    uriList_ = atom("text/uri-list");
    property_ = atom("VELLORIDGE_DROP");
  }
  // Marks the window as a drop site.
  void Announce() {
    // Xlib takes format 32 property data as an array of C long, even where long has 64 bits, so
    // the value must not be declared as a 32-bit integer.
    const long version = 5;
    v_.x.ChangeProperty(dpy_, v_.window, aware_, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
  }
  // True when the event was part of a drag.
  bool Handle(const XEvent& e) {
    // The answer to the ConvertSelection request sent on a drop. A property of None means the
    // source could not deliver text/uri-list; the empty list still goes through Finish, so the
    // source is told that the drag has ended.
    if (e.type == SelectionNotify && e.xselection.selection == selection_) {
      Finish(e.xselection.property != None ? TakeList() : std::string());
      return true;
    }
    if (e.type != ClientMessage) return false;
    const XClientMessageEvent& m = e.xclient;
    if (m.message_type == enter_) {
      source_ = static_cast<Window>(m.data.l[0]);
    } else if (m.message_type == position_) {
      source_ = static_cast<Window>(m.data.l[0]);
      // The pointer position arrives in root window coordinates packed into one value, x in the
      // upper 16 bits and y in the lower: 0x01F40064 is x 500, y 100. It is translated into the
      // viewer window below, and the last such point is where the drop will be queued.
      const int rootX = static_cast<int>((m.data.l[2] >> 16) & 0xFFFF), rootY = static_cast<int>(m.data.l[2] & 0xFFFF);
      int x = rootX, y = rootY;
      Window child = 0;
      (void)v_.x.TranslateCoordinates(dpy_, v_.x.RootWin(dpy_, v_.x.DefScreen(dpy_)), v_.window, rootX, rootY, &x, &y,
                                      &child);
      point_ = POINT{x, y};
      XEvent reply{};
      reply.xclient.type = ClientMessage;
      reply.xclient.window = source_;
      reply.xclient.message_type = status_;
      reply.xclient.format = 32;
      reply.xclient.data.l[0] = static_cast<long>(v_.window);
      // Accepted (and positions wanted) while a program's OLE takes drops from others.
      reply.xclient.data.l[1] = ForeignDropsTaken() ? (1 | 2) : 0;
      // The action is filled in even when the drop is refused; bit 0 of l[1] is what tells the
      // source whether the drop would be accepted.
      reply.xclient.data.l[4] = static_cast<long>(copy_);
      v_.x.SendEvent(dpy_, source_, False, NoEventMask, &reply);
    } else if (m.message_type == leave_) {
      // With no source left, a selection answer that still comes in sends no XdndFinished message.
      source_ = 0;
    } else if (m.message_type == drop_) {
      source_ = static_cast<Window>(m.data.l[0]);
      // The data does not come with the drop message. This asks the source to write it into
      // property_ on our window, using the drop's own timestamp, and the drag is completed when
      // SelectionNotify arrives in a later Handle call.
      v_.x.ConvertSelection(dpy_, selection_, uriList_, property_, v_.window, static_cast<Time>(m.data.l[2]));
    } else {
      return false;
    }
    v_.x.Flush(dpy_);
    return true;
  }

 private:
  // Reads the dropped list and, by passing True for delete, removes the property once it has been
  // read to its end. The length is counted in 32-bit units, so 1 << 18 units are 1 MB. Data that
  // is not in 8-bit format gives an empty list, which Finish treats as nothing dropped.
  std::string TakeList() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string list;
    // At most 1 MB of addresses.
    if (v_.x.GetWindowProperty(dpy_, v_.window, property_, 0, 1 << 18, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
        data != nullptr && format == 8)
      list.assign(reinterpret_cast<const char*>(data), count);
    // The buffer belongs to Xlib and must go back through XFree, also when its format was refused
    // above.
    if (data != nullptr) v_.x.Free(data);
    return list;
  }
  // Local files go as files; a list without any, its first web address (a browser's link).
  void Finish(const std::string& list) {
    std::vector<std::string> files = PathsFromUriList(list);
    std::vector<std::string> addresses = files.empty() ? WebAddressesFromUriList(list) : std::vector<std::string>{};
    // Whether drops are taken is asked again here, since the answer may have changed since the
    // last position message. The same result decides both what is queued and what the source is
    // told.
    const bool taken = ForeignDropsTaken() && (!files.empty() || !addresses.empty());
    if (taken && !files.empty()) QueueFileDrop(point_, std::move(files));
    if (taken && !addresses.empty()) QueueAddressDrop(point_, std::move(addresses.front()));
    if (source_ == 0) return;
    XEvent done{};
    done.xclient.type = ClientMessage;
    done.xclient.window = source_;
    done.xclient.message_type = finished_;
    done.xclient.format = 32;
    done.xclient.data.l[0] = static_cast<long>(v_.window);
    // On success the source also learns that the action was a copy, so it keeps its files.
    done.xclient.data.l[1] = taken ? 1 : 0;
    done.xclient.data.l[2] = taken ? static_cast<long>(copy_) : 0;
    v_.x.SendEvent(dpy_, source_, False, NoEventMask, &done);
    v_.x.Flush(dpy_);
    source_ = 0;
  }

  Viewer& v_;
  Display* dpy_;
  Atom aware_, enter_, position_, status_, leave_, drop_, finished_, selection_, copy_, uriList_, property_;
  Window source_ = 0;
  POINT point_{};
};

// The body of the viewer thread, which takes over the connection opened by StartViewer. Each pass
// drains X11 events, follows a change of screen size, notes pending requests, puts new pixels into
// the window, and only then answers capture and sync. That order matters, because both answers
// promise that earlier drawing is already in the window.
void Run(Viewer& v, Display* dpy, Visual* visual, int depth) {
  gdi::ScreenDevice size = gdi::ScreenConfig();
  auto make_image = [&](int w, int h) -> XImage* {
    // The buffer must come from the malloc family: destroy_image frees it together with the image.
    // It is zeroed, so the image starts out black.
    char* data = static_cast<char*>(std::calloc(static_cast<size_t>(w) * static_cast<size_t>(h), 4));
    if (!data) return nullptr;
    XImage* img = v.x.CreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, 0, data,
                                  static_cast<unsigned>(w), static_cast<unsigned>(h), 32, w * 4);
    // Without an image nobody else owns the buffer, so it is freed here.
    if (!img) std::free(data);
    return img;
  };
  XImage* image = make_image(size.width, size.height);
  GC gc = v.x.CreateGC(dpy, v.window, 0, nullptr);
  Atom close_atom = v.x.InternAtom(dpy, "WM_DELETE_WINDOW", False);
  XdndReceiver xdnd(v, dpy);
  xdnd.Announce();
  bool full = true;
  int fd = v.x.ConnNumber(dpy);
  // If the image could not be made the loop is skipped, and the thread goes straight to the
  // cleanup below, which also wakes callers already waiting.
  while (!v.stop && image) {
    // NextEvent blocks when the queue is empty, so it is called only while Pending reports events.
    // Blocking there would hold up drawing and the requests of other threads.
    while (v.x.Pending(dpy)) {
      XEvent e;
      v.x.NextEvent(dpy, &e);
      if (e.type == Expose) full = true;
      if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == close_atom) {
        QueueCloseRequest();
        continue;
      }
      if (xdnd.Handle(e)) continue;
      FeedEvent(v, e);
    }
    gdi::ScreenDevice now = gdi::ScreenConfig();
    if (now.width != size.width || now.height != size.height) {
      // The image has the size of the screen, so it is rebuilt for the new one. The fresh buffer
      // holds no screen pixels yet, hence the full redraw requested below.
      image->f.destroy_image(image);
      size = now;
      image = make_image(size.width, size.height);
      if (!image) break;
      v.x.ResizeWindow(dpy, v.window, static_cast<unsigned>(size.width), static_cast<unsigned>(size.height));
      full = true;
    }
    uint64_t asked;
    bool sync;
    bool capture;
    {
      std::lock_guard<std::mutex> lock(v.mu);
      // The ticket is read before the damage is taken, so drawing done before that ViewerSync call
      // is shown in this pass. A later caller gets a higher number and waits for the next pass: if
      // asked is 4 and a fifth request comes in meanwhile, sync_done becomes 4 and the fifth stays
      // pending.
      asked = v.sync_asked;
      sync = v.sync_asked != v.sync_done;
      capture = v.capture_asked && !v.capture_done;
    }
    RECT damage;
    if (full) {
      // The pending damage is taken and dropped, because the whole screen is copied next. Taking
      // it after the copy could lose drawing that happened in between.
      gdi::TakeScreenDamage(&damage);
      Show(v, dpy, gc, image, RECT{0, 0, size.width, size.height}, size.width);
      full = false;
    } else if (gdi::TakeScreenDamage(&damage)) {
      // The image buffer was sized from `size`, so damage reaching beyond it would make Show write
      // outside the buffer.
      damage.left = std::max<LONG>(damage.left, 0);
      damage.top = std::max<LONG>(damage.top, 0);
      damage.right = std::min<LONG>(damage.right, size.width);
      damage.bottom = std::min<LONG>(damage.bottom, size.height);
      Show(v, dpy, gc, image, damage, size.width);
    }
    // The exchange takes all the rings counted so far in one step; one added during the loop stays
    // for the next pass.
    for (int b = v.bells.exchange(0); b > 0; --b) v.x.Bell(dpy, 0);
    v.x.Flush(dpy);
    if (capture) {
      v.x.Sync(dpy, False);
      RECT a = v.capture_area;
      std::vector<uint32_t> out;
      bool ok = false;
      // An area outside the window is an X error, which ends the process: refuse it here.
      bool inside = a.left >= 0 && a.top >= 0 && a.right <= size.width && a.bottom <= size.height;
      XImage* got = inside ? v.x.GetImage(dpy, v.window, a.left, a.top, static_cast<unsigned>(a.right - a.left),
                                          static_cast<unsigned>(a.bottom - a.top), AllPlanes, ZPixmap)
                           : nullptr;
      if (got) {
        out.reserve(static_cast<size_t>(a.right - a.left) * static_cast<size_t>(a.bottom - a.top));
        for (int y = 0; y < a.bottom - a.top; ++y) {
          for (int x = 0; x < a.right - a.left; ++x) {
            // The top byte is cleared because it carries no colour, so callers get plain
            // 0x00RRGGBB values.
            out.push_back(static_cast<uint32_t>(got->f.get_pixel(got, x, y)) & 0x00FFFFFF);
          }
        }
        got->f.destroy_image(got);
        ok = true;
      }
      // Reading the pixels back is a round trip to the X server and is done before taking the
      // lock; only the hand-over of the result happens under it.
      std::lock_guard<std::mutex> lock(v.mu);
      v.captured = std::move(out);
      v.capture_ok = ok;
      v.capture_done = true;
      v.cv.notify_all();
    }
    if (sync) {
      // Sync returns once the server has processed everything sent, including the PutImage of this
      // pass. Flush alone would only have sent it, and the waiter could look at the window too
      // early.
      v.x.Sync(dpy, False);
      std::lock_guard<std::mutex> lock(v.mu);
      v.sync_done = asked;
      v.cv.notify_all();
    }
    // Waits for X11 traffic for at most 10 ms. Damage, bells, requests and the stop flag do not
    // come through this descriptor, so the timeout is what bounds how long they go unnoticed.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 10);
  }
  // The image, GC and window are released before the connection closes, since the last two need
  // it.
  if (image) image->f.destroy_image(image);
  v.x.FreeGC(dpy, gc);
  v.x.DestroyWindow(dpy, v.window);
  v.x.CloseDisplay(dpy);
  // Under the lock: StartViewer joins a finished thread while holding it.
  std::lock_guard<std::mutex> lock(v.mu);
  v.window = 0;
  v.running = false;
  v.cv.notify_all();
}

}  // namespace

bool StartViewer(const char* display) {
  Viewer& v = V();
  std::lock_guard<std::mutex> lock(v.mu);
  if (v.running) return true;
  // A viewer thread that ended by itself is still joinable, and assigning a new std::thread over
  // it would end the process.
  if (v.thread.joinable()) v.thread.join();
  if (!v.x.Load()) return false;
  Display* dpy = v.x.OpenDisplay(display);
  if (!dpy) return false;
  int screen = v.x.DefScreen(dpy);
  Visual* visual = v.x.DefVisual(dpy, screen);
  int depth = v.x.DefDepth(dpy, screen);
  // Screen pixels are 0x00RRGGBB words put into the window without conversion, so the visual must
  // use 32-bit pixels with exactly these colour masks.
  if (!visual || (depth != 24 && depth != 32) || visual->red_mask != 0xFF0000 || visual->green_mask != 0x00FF00 ||
      visual->blue_mask != 0x0000FF) {
    v.x.CloseDisplay(dpy);
    return false;
  }
  gdi::ScreenDevice size = gdi::ScreenConfig();
  v.window = v.x.CreateSimpleWindow(dpy, v.x.RootWin(dpy, screen), 0, 0, static_cast<unsigned>(size.width),
                                    static_cast<unsigned>(size.height), 0, 0, 0);
  if (!v.window) {
    v.x.CloseDisplay(dpy);
    return false;
  }
  v.x.StoreName(dpy, v.window, "Velloridge");
  // ClientMessage and SelectionNotify, which carry the close request and the drag messages, are
  // delivered without being selected here.
  v.x.SelectInput(dpy, v.window,
                  ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                      KeyReleaseMask | StructureNotifyMask);
  Atom close_atom = v.x.InternAtom(dpy, "WM_DELETE_WINDOW", False);
  // Having announced this protocol, the window gets a message when its close box is used;
  // otherwise the window manager would typically cut the connection.
  v.x.SetWMProtocols(dpy, v.window, &close_atom, 1);
  v.x.MapWindow(dpy, v.window);
  v.x.Sync(dpy, False);
  v.stop = false;
  // Set before the thread exists, so that a ViewerSync call made right after this function returns
  // finds the viewer running and waits for it.
  v.running = true;
  v.sync_asked = v.sync_done = 0;
  v.thread = std::thread(Run, std::ref(v), dpy, visual, depth);
  // Shown in X11, the clipboard is X11's too.
  (void)StartX11Clipboard(display);
  return true;
}

// The join is done without holding mu, because Run takes mu as its last step and would otherwise
// never finish. A viewer that ended by itself is still joinable, so it passes the check below and
// gets its clipboard stopped too.
void StopViewer() {
  Viewer& v = V();
  if (!v.running && !v.thread.joinable()) return;
  v.stop = true;
  if (v.thread.joinable()) v.thread.join();
  StopX11Clipboard();
}

bool ViewerRunning() { return V().running.load(); }

void ViewerBell() {
  Viewer& v = V();
  if (v.running) ++v.bells;
}

void StartViewerIfWanted() {
  static std::once_flag once;
  // The environment is looked at once per process, so a start that fails is not tried again here.
  // A set VELLORIDGE_VIEWER decides alone, and only "1" turns the viewer on; DISPLAY counts only
  // when that variable is unset.
  std::call_once(once, [] {
    const char* want = std::getenv("VELLORIDGE_VIEWER");
    const char* display = std::getenv("DISPLAY");
    bool on = want ? std::strcmp(want, "1") == 0 : (display && *display);
    if (on) StartViewer(nullptr);
  });
}

bool ViewerSync(int timeout_ms) {
  Viewer& v = V();
  std::unique_lock<std::mutex> lock(v.mu);
  if (!v.running) return false;
  uint64_t ticket = ++v.sync_asked;
  // The wait also ends when the viewer stops, so a caller does not sit out its full timeout; the
  // final check of running turns that case into false.
  return v.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                       [&] { return v.sync_done >= ticket || !v.running; }) &&
         v.running;
}

bool ViewerCapture(const RECT& area, std::vector<uint32_t>* pixels) {
  Viewer& v = V();
  std::unique_lock<std::mutex> lock(v.mu);
  // An empty area is refused before it reaches the viewer thread, where its size would become the
  // unsigned width and height of GetImage.
  if (!v.running || area.right <= area.left || area.bottom <= area.top) return false;
  v.capture_area = area;
  v.capture_asked = true;
  v.capture_done = false;
  bool done = v.cv.wait_for(lock, std::chrono::seconds(10), [&] { return v.capture_done || !v.running; });
  // Withdraws the request, also after a timeout, so the viewer thread does not start on a capture
  // that nobody waits for.
  v.capture_asked = false;
  if (!done || !v.capture_done || !v.capture_ok) return false;
  *pixels = std::move(v.captured);
  return true;
}

unsigned long ViewerWindowId() { return V().running ? V().window : 0; }

}  // namespace vell::user
