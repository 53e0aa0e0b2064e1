// Process-wide state of the window manager: queues, window lookup, handles, the desktop
// registry and the geometry of the window tree.
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/gdi/screen.h"
#include "platform/user/desktop_link.h"
#include "platform/user/frame.h"
#include "platform/user/hooks.h"
#include "platform/user/theme.h"
#include "platform/user/wm.h"
#include "platform/win32/kernel.h"
#include "platform/win32/synch.h"

namespace vell::user {
namespace {

// Removes the queue of a thread that ends: its windows go (no procedure can run for them
// any more) and whoever waits for an answer from it gets a failure.
struct QueueHolder {
  // Shared with S().queues, so the queue object lives on until both the map and this holder have
  // let go of it.
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (queue) AbandonQueue(queue);
  }
};

// The monotonic clock does not jump when the wall time is set. 2 s and 5 ns give 2000000005.
int64_t MonotonicNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

State& S() {
  // Never destroyed: windows and queues may be touched by destructors of other statics.
  static State* s = new State;
  return *s;
}

uint32_t CurrentThread() { return static_cast<uint32_t>(GetCurrentThreadId()); }

// The first call in a thread creates the queue and registers it under the thread id; later calls
// return the thread's own pointer without locking. That first call takes S().mu, so it must not be
// made with the lock held.
std::shared_ptr<ThreadQueue> CurrentQueue() {
  thread_local QueueHolder holder;
  if (!holder.queue) {
    auto q = std::make_shared<ThreadQueue>();
    q->tid = CurrentThread();
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    s.queues[q->tid] = q;
    holder.queue = q;
  }
  return holder.queue;
}

// The pointer is borrowed from the map and good only under the lock.
ThreadQueue* QueueOfLocked(uint32_t tid) {
  auto it = S().queues.find(tid);
  return it == S().queues.end() ? nullptr : it->second.get();
}

// Bits add up with those already waiting. A null queue is ignored, so the result of QueueOfLocked
// can be passed in unchecked.
void WakeLocked(ThreadQueue* q, UINT bits) {
  if (!q) return;
  ++q->generation;
  q->new_bits |= bits;
  q->cv.notify_all();
}

// Windows marked kDead count as missing even while they are still in the map. Those in kDestroying
// are still found, which SendDestroy and FinalizeWindow depend on. The pointer must not be kept
// past the lock.
Window* FindLocked(uint32_t handle) {
  if (handle == 0) return nullptr;
  auto it = S().windows.find(handle);
  if (it == S().windows.end() || it->second->stage == Stage::kDead) return nullptr;
  return it->second.get();
}

Window* FindLocked(HWND hwnd) { return FindLocked(H32(hwnd)); }

Window* FindOrFailLocked(HWND hwnd) {
  Window* w = FindLocked(hwnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

Desktop* DesktopLocked() {
  State& s = S();
  if (!s.desktop_tried) {
    // Set before the attempt, so a failed Open is not repeated with each call. Callers then get
    // null and carry on with this process's windows alone.
    s.desktop_tried = true;
    auto d = std::make_unique<Desktop>(Desktop::DefaultFolder());
    if (d->Open()) {
      StartDesktopLink(d->Id());
      s.desktop = std::move(d);
    }
  }
  return s.desktop.get();
}

// Hands out numbers from a block of 16 and fetches a new block when it is used up. Returns 0 if
// four numbers in a row are unusable, so callers must check.
uint32_t NewHandleLocked() {
  State& s = S();
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (s.handles_left == 0) {
      constexpr uint32_t kBlock = 16;
      uint32_t first = 0;
      if (Desktop* d = DesktopLocked()) first = d->ReserveHandles(kBlock);
      if (first == 0) {
        // Without a desktop the numbers only need to be unique in this process.
        static uint32_t local = 0x00410010;
        // The first local block starts at 0x00410010 and the next at 0x00410020, so they do not
        // overlap.
        first = local;
        local += kBlock;
      }
      s.next_handle = first;
      s.handles_left = kBlock;
      // Remembered so that RemoteWindowLocked can rule out this process's numbers, including those
      // of windows long gone.
      s.own_blocks.emplace_back(first, kBlock);
    }
    uint32_t h = s.next_handle++;
    --s.handles_left;
    if (h != 0 && h != 0xFFFF && !s.windows.count(h)) return h;
  }
  return 0;
}

// Builds the whole list anew from top_level, so it has to run after a change to a top-level
// window's title, style or existence for other processes to see it.
void PublishLocked() {
  State& s = S();
  Desktop* d = DesktopLocked();
  if (!d) return;
  std::vector<WindowRecord> records;
  for (uint32_t h : s.top_level) {
    Window* w = FindLocked(h);
    if (!w || w->message_only) continue;
    WindowRecord r;
    r.handle = w->handle;
    r.thread = w->thread;
    r.owner = w->owner;
    r.style = w->style;
    r.visible = (w->style & WS_VISIBLE) != 0;
    r.zstamp = w->zstamp;
    r.class_name = w->cls ? w->cls->name : "";
    r.title = w->text;
    records.push_back(std::move(r));
  }
  if (records.empty()) {
    d->Unpublish();
  } else {
    d->Publish(records);
  }
}

// Writes to record only when it answers true.
bool RemoteWindowLocked(uint32_t handle, WindowRecord* record) {
  if (handle == 0 || FindLocked(handle)) return false;
  // A number this process handed out is never another process's window: no need to look.
  for (const auto& [first, count] : S().own_blocks) {
    // Subtracting avoids an overflow of first + count. With first 0x00410010 and count 16,
    // 0x0041001F is 15 away and inside, 0x00410020 is 16 away and outside.
    if (handle >= first && handle - first < count) return false;
  }
  Desktop* d = DesktopLocked();
  if (!d) return false;
  for (const WindowRecord& r : d->OtherWindows()) {
    if (r.handle == handle) {
      *record = r;
      return true;
    }
  }
  return false;
}

int64_t NewZStamp() { return MonotonicNanos(); }

// A window is not its own child, and owner links do not count.
bool IsChildOfLocked(uint32_t parent, uint32_t child) {
  Window* w = FindLocked(child);
  while (w && w->parent) {
    if (w->parent == parent) return true;
    w = FindLocked(w->parent);
  }
  return false;
}

uint32_t RootLocked(uint32_t handle) {
  Window* w = FindLocked(handle);
  if (!w) return 0;
  while (w->parent) {
    Window* p = FindLocked(w->parent);
    // A parent that is gone ends the climb, and the last live window passes for the root.
    if (!p) break;
    w = p;
  }
  return w->handle;
}

// Needs WS_VISIBLE at each level. A parent that cannot be found leaves w null, which answers
// false.
bool IsVisibleLocked(const Window* w) {
  while (w) {
    if (!(w->style & WS_VISIBLE)) return false;
    if (!w->parent) return true;
    w = FindLocked(w->parent);
  }
  return false;
}

bool IsEnabledTreeLocked(const Window* w) {
  while (w) {
    if (w->style & WS_DISABLED) return false;
    if (!w->parent) return true;
    w = FindLocked(w->parent);
  }
  return false;
}

// Returns the live list itself, front window first, so that callers can edit it in place under the
// lock.
std::vector<uint32_t>& SiblingsLocked(const Window* w) {
  if (w->parent) {
    if (Window* p = FindLocked(w->parent)) return p->children;
  }
  return S().top_level;
}

// Client rectangles are relative to the parent's client area, so the offsets add up: a parent
// client at (10, 30) inside a top-level client at (104, 123) gives (114, 153). A top-level window
// gets (0, 0).
POINT ParentOriginLocked(const Window* w) {
  POINT o{0, 0};
  const Window* p = w->parent ? FindLocked(w->parent) : nullptr;
  while (p) {
    o.x += p->client.left;
    o.y += p->client.top;
    p = p->parent ? FindLocked(p->parent) : nullptr;
  }
  return o;
}

RECT WindowScreenRectLocked(const Window* w) {
  POINT o = ParentOriginLocked(w);
  return RECT{w->rect.left + o.x, w->rect.top + o.y, w->rect.right + o.x, w->rect.bottom + o.y};
}

RECT ClientScreenRectLocked(const Window* w) {
  POINT o = ParentOriginLocked(w);
  return RECT{w->client.left + o.x, w->client.top + o.y, w->client.right + o.x, w->client.bottom + o.y};
}

int MenuBarHeightLocked(const Window* w) {
  if (!w->menu || (w->style & WS_CHILD)) return 0;
  const MenuBarHooks* hooks = CurrentMenuBarHooks();
  if (hooks && hooks->bar_height) {
    int width = w->rect.right - w->rect.left;
    FrameLayout f = LayoutFrame(width, w->rect.bottom - w->rect.top, w->style, w->ex_style, 0,
                                (w->style & WS_MINIMIZE) != 0);
    // The bar is measured at the caption's width. Without a caption the side frames come off the
    // window's width: 300 with frame_x 4 gives 292.
    return std::max(0, hooks->bar_height(w->menu, f.caption.right - f.caption.left > 0
                                                      ? f.caption.right - f.caption.left
                                                      : width - 2 * f.frame_x));
  }
  return Metric(SM_CYMENU);
}

gdi::Region VisibleRegionLocked(const Window* w, bool client_only, bool clip_children) {
  gdi::Region none;
  if (!w || !IsVisibleLocked(w) || w->message_only) return none;
  gdi::ScreenDevice screen = gdi::ScreenConfig();
  RECT area = client_only ? ClientScreenRectLocked(w) : WindowScreenRectLocked(w);
  gdi::Region rgn(gdi::IntersectRects(area, RECT{0, 0, screen.width, screen.height}));
  if (rgn.IsEmpty()) return rgn;
  if (clip_children) {
    for (uint32_t c : w->children) {
      Window* cw = FindLocked(c);
      if (cw && (cw->style & WS_VISIBLE)) rgn.Subtract(gdi::Region(WindowScreenRectLocked(cw)));
    }
  }
  // Walk up: each level clips to its parent's client area and loses what siblings above it
  // cover (always for top-level windows, with WS_CLIPSIBLINGS for children).
  const Window* cur = w;
  while (cur && !rgn.IsEmpty()) {
    const std::vector<uint32_t>& sibs = SiblingsLocked(cur);
    bool clip = !cur->parent || (cur->style & WS_CLIPSIBLINGS);
    if (clip) {
      for (uint32_t s : sibs) {
        // Lists run front to back, so only the siblings before this one can cover it.
        if (s == cur->handle) break;
        Window* sw = FindLocked(s);
        if (sw && (sw->style & WS_VISIBLE) && !sw->message_only) {
          rgn.Subtract(gdi::Region(WindowScreenRectLocked(sw)));
        }
      }
    }
    if (!cur->parent) break;
    Window* p = FindLocked(cur->parent);
    if (!p) break;
    rgn.Intersect(ClientScreenRectLocked(p));
    // Going on with the parent also removes whatever covers the parent.
    cur = p;
  }
  return rgn;
}

}  // namespace vell::user
