// The X11 clipboard bridge: a thread with its own Xlib connection and a hidden window that
// owns CLIPBOARD for this process and answers other programs' requests from the desktop's
// clipboard store, and that fills the desktop's clipboard when XFixes reports another owner.
#include "platform/user/x11_clipboard.h"

#include "platform/codepages.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/user/clipboard_store.h"
#include "platform/user/wm.h"
#include "platform/win32/nls.h"
#include "platform/win32/user.h"

namespace vell::user {
namespace {

// Function pointers into libX11 and libXfixes, resolved by name at run time, so the program starts
// on a machine without them. The decltype of the real declarations keeps the signatures in step
// with the headers.
struct Xlib {
  void* lib = nullptr;
  void* fixes = nullptr;
  decltype(&XOpenDisplay) OpenDisplay = nullptr;
  decltype(&XCloseDisplay) CloseDisplay = nullptr;
  decltype(&XCreateSimpleWindow) CreateSimpleWindow = nullptr;
  decltype(&XDestroyWindow) DestroyWindow = nullptr;
  decltype(&XDefaultRootWindow) RootOf = nullptr;
  decltype(&XInternAtom) InternAtom = nullptr;
  decltype(&XSetSelectionOwner) SetSelectionOwner = nullptr;
  decltype(&XGetSelectionOwner) GetSelectionOwner = nullptr;
  decltype(&XConvertSelection) ConvertSelection = nullptr;
  decltype(&XGetWindowProperty) GetWindowProperty = nullptr;
  decltype(&XChangeProperty) ChangeProperty = nullptr;
  decltype(&XDeleteProperty) DeleteProperty = nullptr;
  decltype(&XSendEvent) SendEvent = nullptr;
  decltype(&XPending) Pending = nullptr;
  decltype(&XNextEvent) NextEvent = nullptr;
  decltype(&XFlush) Flush = nullptr;
  decltype(&XConnectionNumber) ConnNumber = nullptr;
  decltype(&XFree) Free = nullptr;
  decltype(&XSelectInput) SelectInput = nullptr;
  decltype(&XSetErrorHandler) SetErrorHandler = nullptr;
  decltype(&XFixesQueryExtension) FixesQueryExtension = nullptr;
  decltype(&XFixesQueryVersion) FixesQueryVersion = nullptr;
  decltype(&XFixesSelectSelectionInput) FixesSelectSelectionInput = nullptr;

  // Either both libraries and the whole list of symbols resolve, or both handles are closed again
  // and false is returned. A later call then tries afresh.
  bool Load() {
    if (lib != nullptr) return true;
    void* x = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    void* f = x != nullptr ? ::dlopen("libXfixes.so.3", RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (f == nullptr) {
      if (x != nullptr) ::dlclose(x);
      return false;
    }
    bool ok = true;
    // A missing symbol leaves a null pointer and clears ok, and the rest are still looked up; the
    // single check after the list decides.
    auto get = [&](void* from, auto& fn, const char* name) {
      void* p = ::dlsym(from, name);
      if (p == nullptr) ok = false;
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    get(x, OpenDisplay, "XOpenDisplay");
    get(x, CloseDisplay, "XCloseDisplay");
    get(x, CreateSimpleWindow, "XCreateSimpleWindow");
    get(x, DestroyWindow, "XDestroyWindow");
    get(x, RootOf, "XDefaultRootWindow");
    get(x, InternAtom, "XInternAtom");
    get(x, SetSelectionOwner, "XSetSelectionOwner");
    get(x, GetSelectionOwner, "XGetSelectionOwner");
    get(x, ConvertSelection, "XConvertSelection");
    get(x, GetWindowProperty, "XGetWindowProperty");
    get(x, ChangeProperty, "XChangeProperty");
    get(x, DeleteProperty, "XDeleteProperty");
    get(x, SendEvent, "XSendEvent");
    get(x, Pending, "XPending");
    get(x, NextEvent, "XNextEvent");
    get(x, Flush, "XFlush");
    get(x, ConnNumber, "XConnectionNumber");
    get(x, Free, "XFree");
    get(x, SelectInput, "XSelectInput");
    get(x, SetErrorHandler, "XSetErrorHandler");
    get(f, FixesQueryExtension, "XFixesQueryExtension");
    get(f, FixesQueryVersion, "XFixesQueryVersion");
    get(f, FixesSelectSelectionInput, "XFixesSelectSelectionInput");
    if (!ok) {
      ::dlclose(f);
      ::dlclose(x);
      return false;
    }
    // lib is set last, after the symbols are known to be there, because Load takes a non-null lib
    // to mean that the table can be used.
    lib = x;
    fixes = f;
    return true;
  }
};

// The atoms the bridge speaks.
struct Atoms {
  // Init fills these by position, so the order here and the order of its initializer must stay the
  // same.
  Atom clipboard, targets, utf8, string, text, plainUtf8, rtf, uriList, png, incr, manager, saveTargets, property,
      atomType;
};

// State shared between the callers' threads and the bridge's thread. mu guards the request
// counters below; x and folder are written by StartX11Clipboard before the thread exists and are
// read by the thread without the lock.
struct Bridge {
  std::mutex mu;
  std::condition_variable cv;
  Xlib x;
  std::thread thread;
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  std::string folder;  // the desktop's folder, whose clipboard store is shared
  // Requests to the bridge's thread.
  uint64_t ownAsked = 0;
  // Flush requests are tickets: a caller raises flushAsked and waits until flushDone reaches its
  // number. With tickets 4 and 5 both asked, one Flush sets flushDone to 5 and answers both
  // callers with the same flushOk.
  uint64_t flushAsked = 0;
  uint64_t flushDone = 0;
  bool flushOk = false;
};

// The object is left undestroyed at exit: destroying a std::thread that is still joinable would
// end the program.
Bridge& B() {
  static auto* b = new Bridge;
  return *b;
}

// Set while Import writes to the desktop's clipboard. A change reported on this thread meanwhile
// is ignored by X11ClipboardChanged; otherwise the bridge would take CLIPBOARD away from the
// program it has just read. Being thread_local, it leaves changes made on other threads counted.
thread_local bool tImporting = false;

// An answer larger than this goes in pieces of this size (INCR): one request of the X
// protocol carries at most 16 MB, and a requestor takes pieces as it can.
constexpr size_t kIncrPiece = size_t{256} << 10;
// A requestor that takes no piece for this long has gone: its answer is dropped.
constexpr auto kIncrPatience = std::chrono::seconds(10);

// A request about a window that has gone meanwhile (a requestor closed during a transfer)
// fails at the server; that is no reason to end the program, as Xlib's own handler would.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

std::string Latin1FromUtf8(const std::string& utf8);

// The clipboard formats of the desktop that cross the border.
struct Formats {
  UINT rtf = 0;
  UINT url = 0;
  UINT png = 0;
};

Formats LocalFormats() {
  return Formats{RegisterClipboardFormatA("Rich Text Format"), RegisterClipboardFormatA("UniformResourceLocator"),
                 RegisterClipboardFormatA("Portable Network Graphics")};
}

// The bytes before the first zero, or the whole block when there is none: "ab", 0, "cd" gives
// "ab". Clipboard blocks can be longer than the string they hold.
std::string UpTo0(const std::vector<uint8_t>& bytes) {
  const void* zero = std::memchr(bytes.data(), 0, bytes.size());
  const size_t n = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes.data()) : bytes.size();
  return std::string(reinterpret_cast<const char*>(bytes.data()), n);
}

// The bridge's thread: the X connection and what it serves.
class Session {
 public:
  // The session takes over the display connection: the destructor closes it, also when Init has
  // failed.
  Session(Bridge& b, Display* dpy) : b_(b), x_(b.x), dpy_(dpy) {}

  bool Init() {
    int eventBase = 0, errorBase = 0;
    int major = 5, minor = 0;
    // The extension answers only a client that has said which version it speaks.
    if (!x_.FixesQueryExtension(dpy_, &eventBase, &errorBase) || !x_.FixesQueryVersion(dpy_, &major, &minor))
      return false;
    // The server assigns extension event numbers at run time, so the type to compare with has to
    // be computed from the base it reports. Until then fixesEvent_ is -1, which matches no event.
    fixesEvent_ = eventBase + XFixesSelectionNotify;
    // Xlib has one error handler per process, not one per display.
    x_.SetErrorHandler(&IgnoreXError);
    window_ = x_.CreateSimpleWindow(dpy_, x_.RootOf(dpy_), 0, 0, 1, 1, 0, 0, 0);
    if (window_ == 0) return false;
    auto atom = [&](const char* name) { return x_.InternAtom(dpy_, name, False); };
    // The initializer follows the order of the fields in Atoms. InternAtom gets False so that an
    // atom nobody has used yet is created instead of coming back as None.
    a_ = Atoms{atom("CLIPBOARD"), atom("TARGETS"), atom("UTF8_STRING"), XA_STRING, atom("TEXT"),
               atom("text/plain;charset=utf-8"), atom("text/rtf"), atom("text/uri-list"), atom("image/png"),
               atom("INCR"), atom("CLIPBOARD_MANAGER"), atom("SAVE_TARGETS"), atom("VELLORIDGE_CLIPBOARD"), XA_ATOM};
    // Needed for imports in pieces: AwaitNewProperty relies on the PropertyNotify events of this
    // window.
    x_.SelectInput(dpy_, window_, PropertyChangeMask);
    // Reports changes of owner from now on; what another program already owned at this point is
    // not imported until the ownership changes.
    x_.FixesSelectSelectionInput(dpy_, window_, a_.clipboard, XFixesSetSelectionOwnerNotifyMask);
    x_.Flush(dpy_);
    return true;
  }

  ~Session() {
    if (window_ != 0) x_.DestroyWindow(dpy_, window_);
    x_.CloseDisplay(dpy_);
  }

  // Serves X events and the callers' counters in turn until stop is set. X calls are made without
  // b_.mu, since some of them wait for the server or for another program.
  void Run() {
    uint64_t ownSeen = 0, flushSeen = 0;
    {
      // Requests of an earlier connection are done with.
      std::lock_guard<std::mutex> lock(b_.mu);
      // Starting from flushDone and not from flushAsked means that a flush asked for between the
      // start of the thread and this line is still noticed below.
      flushSeen = b_.flushDone;
    }
    const int fd = x_.ConnNumber(dpy_);
    while (!b_.stop) {
      while (x_.Pending(dpy_)) Handle();
      if (!outgoing_.empty()) DropStaleTransfers();
      uint64_t own, flush;
      {
        std::lock_guard<std::mutex> lock(b_.mu);
        own = b_.ownAsked;
        flush = b_.flushAsked;
      }
      // Compared for inequality, so several changes between two rounds lead to one claim: a
      // counter going from 3 to 6 takes the selection once. The claim comes before the flush, so
      // that a change followed at once by a flush is owned when Flush looks at owned_.
      if (own != ownSeen) {
        ownSeen = own;
        x_.SetSelectionOwner(dpy_, a_.clipboard, window_, CurrentTime);
        // SetSelectionOwner reports no result, so the server is asked who the owner is now.
        owned_ = x_.GetSelectionOwner(dpy_, a_.clipboard) == window_;
      }
      if (flush != flushSeen) {
        flushSeen = flush;
        const bool ok = Flush();
        std::lock_guard<std::mutex> lock(b_.mu);
        b_.flushDone = flush;
        b_.flushOk = ok;
        b_.cv.notify_all();
      }
      x_.Flush(dpy_);
      // The counters have no descriptor to wake this wait, and Xlib may already hold events that
      // it read during a call above. The timeout of 20 ms limits how long either goes unnoticed.
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 20);
    }
  }

 private:
  // Takes one event; callers check Pending first, because NextEvent blocks on an empty queue. It
  // can be entered again from within itself: Import waits for replies, and those waits call
  // Handle.
  void Handle() {
    XEvent e;
    x_.NextEvent(dpy_, &e);
    if (e.type == SelectionRequest) {
      Answer(e.xselectionrequest);
    } else if (e.type == SelectionClear && e.xselectionclear.selection == a_.clipboard) {
      owned_ = false;
    } else if (e.type == SelectionNotify) {
      notified_ = true;
      notify_ = e.xselection;
    } else if (e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == a_.property &&
               e.xproperty.state == PropertyNewValue) {
      newProperty_ = true;
    } else if (e.type == PropertyNotify && e.xproperty.window != window_ && e.xproperty.state == PropertyDelete) {
      // Deletions on the bridge's own window come from TakeProperty and DeleteProperty and are
      // kept out by the window test; those on other windows mean that a requestor has taken a
      // piece.
      SendNextPiece(e.xproperty.window, e.xproperty.atom);
    } else if (e.type == fixesEvent_) {
      const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
      // The bridge's own claims are skipped, or it would import its own data. When the selection
      // loses its owner, the desktop's clipboard stays as it is.
      if (n.selection == a_.clipboard && n.owner != None && n.owner != window_) Import();
    }
  }

  // Waits for the SelectionNotify of `target`, serving everything else meanwhile.
  bool AwaitNotify(Atom target, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const int fd = x_.ConnNumber(dpy_);
    notified_ = false;
    // Looking at stop here keeps StopX11Clipboard, which joins this thread, from waiting for the
    // whole deadline.
    while (std::chrono::steady_clock::now() < deadline && !b_.stop) {
      while (x_.Pending(dpy_)) {
        Handle();
        if (notified_ && notify_.target == target) return true;
        // A reply for another target is dropped, such as a late answer to an earlier request that
        // had timed out.
        notified_ = false;
      }
      x_.Flush(dpy_);
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 10);
    }
    return false;
  }

  // Waits for a new value of the bridge's property, serving everything else meanwhile.
  bool AwaitNewProperty(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const int fd = x_.ConnNumber(dpy_);
    // Forgets the notice of a value that has been read already, such as the INCR marker itself. A
    // notice still in the queue is not lost, as the flag is set when Handle takes it out.
    newProperty_ = false;
    while (std::chrono::steady_clock::now() < deadline && !b_.stop) {
      while (x_.Pending(dpy_)) {
        Handle();
        if (newProperty_) return true;
      }
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 10);
    }
    return false;
  }

  // The bytes of the desktop's clipboard as an X target; false when it has none.
  bool Render(Atom target, std::vector<uint8_t>* out, Atom* type) {
    ClipboardStore store(b_.folder);
    const Formats f = LocalFormats();
    std::vector<uint8_t> bytes;
    std::string text;
    *type = target;
    if (target == a_.utf8 || target == a_.plainUtf8 || target == a_.text || target == a_.string) {
      if (!store.Get(CF_TEXT, &bytes)) return false;
      text = Utf8FromWindowsText(UpTo0(bytes));
      // TEXT leaves the choice of encoding to the owner, so the reply has to name the type
      // actually sent.
      if (target == a_.text) *type = a_.utf8;
      if (target == a_.string) text = Latin1FromUtf8(text);
    } else if (target == a_.rtf) {
      if (!store.Get(f.rtf, &bytes)) return false;
      text = UpTo0(bytes);
    } else if (target == a_.uriList) {
      if (!store.Get(f.url, &bytes)) return false;
      // In text/uri-list each line ends with CR LF, the last one too.
      text = UpTo0(bytes) + "\r\n";
    } else if (target == a_.png) {
      // The image goes straight into out and is not cut at a zero, since zeros are ordinary bytes
      // in a PNG.
      if (!store.Get(f.png, out) || out->size() > kX11ClipboardMax) return false;
      return true;
    } else {
      return false;
    }
    out->assign(text.begin(), text.end());
    return out->size() <= kX11ClipboardMax;
  }

  // TARGETS: what the desktop's clipboard holds, as X targets (read from its list of formats,
  // not its data).
  std::vector<Atom> Offered() {
    ClipboardStore store(b_.folder);
    const Formats f = LocalFormats();
    std::vector<Atom> atoms = {a_.targets};
    for (const ClipboardStore::Entry& e : store.Formats()) {
      if (e.promised) continue;
      if (e.format == CF_TEXT) atoms.insert(atoms.end(), {a_.utf8, a_.plainUtf8, a_.string, a_.text});
      if (e.format == f.rtf) atoms.push_back(a_.rtf);
      if (e.format == f.url) atoms.push_back(a_.uriList);
      if (e.format == f.png) atoms.push_back(a_.png);
    }
    return atoms;
  }

  // Sends one SelectionNotify per request. A refusal (not the owner, an unknown target, no data)
  // goes out as well, with property None, so that the requestor need not wait for a timeout.
  void Answer(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = r.display;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    reply.property = None;
    // Older clients may send None as the property; by convention the target's atom then names it.
    const Atom property = r.property != None ? r.property : r.target;
    if (r.selection == a_.clipboard && owned_) {
      if (r.target == a_.targets) {
        const std::vector<Atom> atoms = Offered();
        // Xlib takes items of format 32 as an array of longs, whatever the size of long. Atom is
        // an unsigned long, so the vector can be passed as it is.
        x_.ChangeProperty(dpy_, r.requestor, property, a_.atomType, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        reply.property = property;
      } else {
        std::vector<uint8_t> bytes;
        Atom type = None;
        if (Render(r.target, &bytes, &type)) {
          // An answer of exactly 256 KiB still goes whole; one byte more starts a transfer in
          // pieces.
          if (bytes.size() > kIncrPiece) {
            // The requestor learns the size and asks for each piece by deleting the property.
            x_.SelectInput(dpy_, r.requestor, PropertyChangeMask);
            const long total = static_cast<long>(bytes.size());
            x_.ChangeProperty(dpy_, r.requestor, property, a_.incr, 32, PropModeReplace,
                              reinterpret_cast<const unsigned char*>(&total), 1);
            // No data is sent yet: sent is 0, and the first piece follows when the requestor
            // deletes the INCR marker. The bytes are kept here, so a later change of the desktop's
            // clipboard does not alter a running transfer.
            outgoing_.push_back(Outgoing{r.requestor, property, type, std::move(bytes), 0,
                                         std::chrono::steady_clock::now()});
          } else {
            x_.ChangeProperty(dpy_, r.requestor, property, type, 8, PropModeReplace, bytes.data(),
                              static_cast<int>(bytes.size()));
          }
          reply.property = property;
        }
      }
    }
    XEvent e;
    e.xselection = reply;
    // Sent after the property has been written, because the requestor reads the property as soon
    // as it is notified.
    x_.SendEvent(dpy_, r.requestor, False, NoEventMask, &e);
    x_.Flush(dpy_);
  }

  // The requestor took a piece of a large answer (deleted the property): the next piece, and
  // after the last an empty one, which ends the transfer.
  void SendNextPiece(::Window requestor, Atom property) {
    auto it = std::find_if(outgoing_.begin(), outgoing_.end(),
                           [&](const Outgoing& o) { return o.requestor == requestor && o.property == property; });
    // Deletions that belong to no transfer end here, such as that of the empty piece once the
    // entry has been erased.
    if (it == outgoing_.end()) return;
    // For 600 KiB the calls send 256, 256 and 88 KiB, and a fourth sends 0 bytes. The entry must
    // outlive the last data piece, as that empty one is what tells the requestor that the transfer
    // is complete.
    const size_t n = std::min(kIncrPiece, it->bytes.size() - it->sent);
    x_.ChangeProperty(dpy_, requestor, property, it->type, 8, PropModeReplace, it->bytes.data() + it->sent,
                      static_cast<int>(n));
    it->sent += n;
    it->last = std::chrono::steady_clock::now();
    if (n == 0) {
      x_.SelectInput(dpy_, requestor, NoEventMask);
      outgoing_.erase(it);
    }
    x_.Flush(dpy_);
  }

  // Drops the answers whose requestors stopped taking pieces.
  void DropStaleTransfers() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = outgoing_.begin(); it != outgoing_.end();) {
      // The time runs from the last piece written, or from the INCR marker, so a slow but steady
      // requestor is kept however long the whole transfer takes.
      if (now - it->last < kIncrPatience) {
        ++it;
        continue;
      }
      x_.SelectInput(dpy_, it->requestor, NoEventMask);
      it = outgoing_.erase(it);
    }
  }

  // Reads and deletes the bridge's property: false when it cannot be read or holds more than
  // the bridge takes.
  bool TakeProperty(std::vector<uint8_t>* out, Atom* actual) {
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is given to the server in units of 4 bytes. If the property holds more, after is
    // not 0 and the server leaves the property in place despite the True; the next Fetch deletes
    // it.
    const long words = static_cast<long>(kX11ClipboardMax / 4);
    if (x_.GetWindowProperty(dpy_, window_, a_.property, 0, words, True, AnyPropertyType, actual, &format, &count,
                             &after, &data) != Success)
      return false;
    // An empty property passes whatever its format, because a piece without data is how an INCR
    // transfer ends.
    bool ok = after == 0 && (count == 0 || format == 8 || format == 32);
    if (ok && data != nullptr) {
      // 32-bit items come as longs.
      const size_t unit = format == 32 ? sizeof(long) : 1;
      out->assign(data, data + count * unit);
    } else {
      out->clear();
    }
    if (data != nullptr) x_.Free(data);
    return ok;
  }

  // Asks the owner for `target` into the bridge's property: the bytes, or false (refused,
  // larger than the bridge takes, or no answer within a second). Large data come in pieces
  // (INCR), each announced by a new value of the property.
  bool Fetch(Atom target, std::vector<uint8_t>* out) {
    // Removes what an abandoned transfer may have left, so that it is not taken for the new
    // answer.
    x_.DeleteProperty(dpy_, window_, a_.property);
    x_.ConvertSelection(dpy_, a_.clipboard, target, a_.property, window_, CurrentTime);
    x_.Flush(dpy_);
    if (!AwaitNotify(target, 1000) || notify_.property == None) return false;
    Atom actual = None;
    if (!TakeProperty(out, &actual)) return false;
    // When the type is INCR, TakeProperty has just deleted the marker, and that deletion asks the
    // owner for the first piece.
    if (actual != a_.incr) return true;
    out->clear();
    for (;;) {
      std::vector<uint8_t> piece;
      // The second allowed here is for each piece, not for the transfer as a whole.
      if (!AwaitNewProperty(1000) || !TakeProperty(&piece, &actual)) return false;
      if (piece.empty()) return true;
      // The size is checked before appending, so out does not grow past the limit whatever the
      // owner sends.
      if (out->size() + piece.size() > kX11ClipboardMax) return false;
      out->insert(out->end(), piece.begin(), piece.end());
    }
  }

  // Another X11 program owns CLIPBOARD: what it offers becomes the desktop's clipboard.
  void Import() {
    std::vector<uint8_t> raw;
    if (!Fetch(a_.targets, &raw)) return;
    // TakeProperty delivers the atoms as longs, so 24 bytes make three atoms when a long has 8; an
    // incomplete item at the end is dropped.
    std::vector<Atom> offered(raw.size() / sizeof(long));
    for (size_t i = 0; i < offered.size(); ++i) {
      long v = 0;
      std::memcpy(&v, raw.data() + i * sizeof(long), sizeof v);
      offered[i] = static_cast<Atom>(v);
    }
    auto has = [&](Atom a) { return std::find(offered.begin(), offered.end(), a) != offered.end(); };
    const Formats f = LocalFormats();
    std::vector<std::pair<UINT, std::string>> put;
    std::vector<uint8_t> bytes;
    std::string text;
    if ((has(a_.utf8) && Fetch(a_.utf8, &bytes)) || (has(a_.string) && Fetch(a_.string, &bytes)))
      text = std::string(bytes.begin(), bytes.end());
    // The added zero ends the RTF as a string, which is also where Render cuts it when the data go
    // the other way.
    if (has(a_.rtf) && Fetch(a_.rtf, &bytes)) put.emplace_back(f.rtf, std::string(bytes.begin(), bytes.end()) + '\0');
    if (has(a_.uriList) && Fetch(a_.uriList, &bytes)) {
      // The first address of the list; lines starting with '#' are comments.
      const std::string list(bytes.begin(), bytes.end());
      size_t at = 0;
      while (at < list.size()) {
        // Either character ends a line, so CR LF yields an extra empty line between the two, which
        // the test below skips.
        size_t end = list.find_first_of("\r\n", at);
        if (end == std::string::npos) end = list.size();
        const std::string line = list.substr(at, end - at);
        if (!line.empty() && line[0] != '#') {
          put.emplace_back(f.url, WindowsTextFromUtf8(line));
          // A link copied without any text can then still be pasted as text.
          if (text.empty()) text = line;
          break;
        }
        at = end + 1;
      }
    }
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (has(a_.png) && Fetch(a_.png, &bytes) && bytes.size() > 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0)
      put.emplace_back(f.png, std::string(bytes.begin(), bytes.end()));
    // Text goes first, so it is the first format set on the clipboard.
    if (!text.empty()) put.emplace(put.begin(), static_cast<UINT>(CF_TEXT), WindowsTextFromUtf8(text));
    // Leaves the desktop's clipboard untouched when nothing usable came; emptying it starts below
    // this point.
    if (put.empty()) return;
    tImporting = true;
    if (OpenClipboard(nullptr)) {
      if (EmptyClipboard()) {
        for (const auto& [format, data] : put) {
          // The size is at least 1: the strings carry a terminating zero, and a PNG has passed the
          // length check.
          HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, data.size());
          void* p = block != nullptr ? GlobalLock(block) : nullptr;
          if (p == nullptr) {
            if (block != nullptr) GlobalFree(block);
            continue;
          }
          std::memcpy(p, data.data(), data.size());
          GlobalUnlock(block);
          // On success the clipboard owns the block; on failure it still belongs to the bridge and
          // is freed here.
          if (SetClipboardData(format, block) == nullptr) GlobalFree(block);
        }
      }
      CloseClipboard();
    }
    // Reset after CloseClipboard, so that the whole change, from opening to closing, counts as an
    // import.
    tImporting = false;
  }

  // Asks the clipboard manager to keep a copy of what this process offers. The manager fetches the
  // data with requests of its own, which Handle answers while AwaitNotify waits; a plain blocking
  // wait here would starve it. True when there is nothing of ours to save, false when no manager
  // runs, it refuses, or two seconds pass.
  bool Flush() {
    if (!owned_) return true;
    if (x_.GetSelectionOwner(dpy_, a_.manager) == None) return false;
    x_.ConvertSelection(dpy_, a_.manager, a_.saveTargets, a_.property, window_, CurrentTime);
    x_.Flush(dpy_);
    return AwaitNotify(a_.saveTargets, 2000) && notify_.property != None;
  }

  Bridge& b_;
  Xlib& x_;
  Display* dpy_;
  ::Window window_ = 0;
  Atoms a_{};
  int fixesEvent_ = -1;
  // Whether window_ holds CLIPBOARD: set after a confirmed claim, cleared by SelectionClear.
  // Answer refuses requests while it is false.
  bool owned_ = false;
  bool notified_ = false;
  bool newProperty_ = false;
  // Large answers being sent in pieces.
  struct Outgoing {
    ::Window requestor;
    Atom property;
    Atom type;
    std::vector<uint8_t> bytes;
    size_t sent;
    // When the marker or the latest piece was written; DropStaleTransfers measures from it.
    std::chrono::steady_clock::time_point last;
  };
  std::vector<Outgoing> outgoing_;
  XSelectionEvent notify_{};
};

void RunBridge(Bridge* b, Display* dpy) {
  {
    // The inner scope destroys the session, and so closes the display, before running becomes
    // false; a restart cannot overlap the old connection.
    Session s(*b, dpy);
    if (s.Init()) s.Run();
  }
  std::lock_guard<std::mutex> lock(b->mu);
  b->running = false;
  // Wakes callers in FlushX11Clipboard, whose wait also ends when the bridge stops running.
  b->cv.notify_all();
}

using vell::platform::AppendUtf8;

// STRING is Latin-1: what it lacks becomes '?'.
std::string Latin1FromUtf8(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto b = static_cast<uint8_t>(utf8[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      // C3 A9 gives (3 << 6) | 0x29 = 0xE9, which fits in Latin-1; C4 80 gives 0x100 and becomes
      // '?'.
      const uint32_t c = ((b & 0x1Fu) << 6) | (static_cast<uint8_t>(utf8[i + 1]) & 0x3Fu);
      out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
      ++i;
    } else if ((b & 0xC0) != 0x80) {
      // The lead byte of a longer sequence yields the '?', and its continuation bytes match no
      // branch and vanish: the euro sign E2 82 AC becomes one '?', not three.
      out.push_back('?');
    }
  }
  return out;
}

}  // namespace

std::string Utf8FromWindowsText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both CR LF and a lone CR become one LF.
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out.push_back('\n');
      continue;
    }
    WCHAR wide = 0;
    // Windows-1252 has one byte per character, so converting byte by byte splits nothing: 0x80
    // becomes U+20AC and is written as E2 82 AC.
    if (MultiByteToWideChar(1252, 0, &c, 1, &wide, 1) != 1) wide = '?';
    AppendUtf8(&out, static_cast<uint32_t>(wide));
  }
  return out;
}

// The result includes a terminating zero in its size, so an empty text gives one byte.
std::string WindowsTextFromUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    uint32_t c = '?';
    size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4;
    }
    if (n > 1 && i + n > text.size()) {
      n = text.size() - i;  // cut short: one '?'
    } else if (n > 1) {
      // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
      // E2 82 AC runs 0x2, 0x82, 0x20AC, which Windows-1252 stores as 0x80.
      c = b & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) {
        const auto t = static_cast<uint8_t>(text[i + k]);
        if ((t & 0xC0) != 0x80) {
          c = '?';
          // Consumes the sequence up to, but not including, the byte that broke it, so that byte
          // is decoded afresh: C3 41 gives "?A".
          n = k;
          break;
        }
        c = (c << 6) | (t & 0x3F);
      }
    }
    i += n;
    if (c == '\n') {
      out += "\r\n";
      continue;
    }
    char narrow = '?';
    const WCHAR wide = c <= 0xFFFF ? static_cast<WCHAR>(c) : static_cast<WCHAR>('?');
    BOOL lost = FALSE;
    // A zero character also becomes '?', since a zero inside the text would end it early for a
    // reader of CF_TEXT.
    if (WideCharToMultiByte(1252, 0, &wide, 1, &narrow, 1, "?", &lost) != 1 || c == 0) narrow = '?';
    out.push_back(narrow);
  }
  out.push_back('\0');
  return out;
}

// True means that the thread has been started or was running already; Init runs on that thread,
// and its failure shows as running turning false.
bool StartX11Clipboard(const char* display) {
  Bridge& b = B();
  std::lock_guard<std::mutex> lock(b.mu);
  if (b.running) return true;
  // Collects a thread that ended by itself, as assigning to a joinable std::thread would end the
  // program. Joining under b.mu cannot deadlock: the thread clears running as its last act under
  // that lock.
  if (b.thread.joinable()) b.thread.join();
  std::string folder;
  {
    std::lock_guard<std::mutex> wm(S().mu);
    if (Desktop* d = DesktopLocked()) folder = d->folder();
  }
  if (folder.empty() || !b.x.Load()) return false;
  Display* dpy = b.x.OpenDisplay(display);
  if (dpy == nullptr) return false;
  b.folder = folder;
  // The selection is taken for changes made from now on.
  b.ownAsked = 0;
  b.stop = false;
  // Set before the thread starts; set afterwards, it could overwrite the false of a thread whose
  // Init failed at once.
  b.running = true;
  b.thread = std::thread(RunBridge, &b, dpy);
  return true;
}

// Joins without holding b.mu, because RunBridge needs that lock to finish.
void StopX11Clipboard() {
  Bridge& b = B();
  b.stop = true;
  if (b.thread.joinable()) b.thread.join();
}

bool X11ClipboardRunning() { return B().running.load(); }

void X11ClipboardChanged() {
  Bridge& b = B();
  if (!b.running || tImporting) return;
  std::lock_guard<std::mutex> lock(b.mu);
  ++b.ownAsked;
}

bool FlushX11Clipboard(int timeout_ms) {
  Bridge& b = B();
  std::unique_lock<std::mutex> lock(b.mu);
  if (!b.running) return true;
  const uint64_t ticket = ++b.flushAsked;
  // A timeout ends the wait but does not withdraw the request: the thread may still carry it out
  // later.
  if (!b.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return b.flushDone >= ticket || !b.running; }))
    return false;
  return b.running && b.flushOk;
}

}  // namespace vell::user
