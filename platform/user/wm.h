// The window manager's process-wide state and the helpers its parts share (internal to
// platform/user; programs use platform/win32/user.h).
//
// One lock guards every window, class, queue, timer and the focus state. It is never held
// while a window procedure runs: code that calls into a procedure looks the window up again
// by handle afterwards, because the procedure may have destroyed it. Functions named
// ...Locked expect the lock to be held by the caller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/gdi/region.h"
#include "platform/user/desktop.h"
#include "platform/user/frame.h"
#include "platform/user/scroll.h"
#include "platform/user/timers.h"
#include "platform/win32/user.h"

namespace vell::user {

struct WindowClass {
  std::string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int cls_extra = 0;
  int wnd_extra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON icon_small = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  LPCSTR menu_name = nullptr;  // an integer resource or points into menu_text
  std::string menu_text;
  bool global = false;
  std::vector<uint8_t> extra;
  int windows = 0;
};

// A message sent to a window of another thread or process, waiting to be processed by the
// owner thread.
struct SentMessage {
  uint32_t hwnd = 0;
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  bool done = false;
  bool replied = false;  // ReplyMessage answered early
  LRESULT result = 0;
  DWORD error = 0;
  bool notify = false;  // nobody waits for the answer
  // Remote sender (another process): where the answer goes.
  int32_t remote_pid = 0;
  uint64_t remote_request = 0;
  struct ThreadQueue* sender = nullptr;  // waiting thread of this process, or null
};

struct InputEvent;

// One thread's message queue.
struct ThreadQueue {
  uint32_t tid = 0;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;  // to be processed by this thread
  std::deque<MSG> input;                          // keyboard and mouse messages, routed
  bool quit = false;
  int quit_code = 0;
  std::condition_variable cv;
  uint64_t generation = 0;  // bumped by every arrival
  UINT new_bits = 0;        // QS_ bits of what arrived since GetQueueStatus last looked
  DWORD last_time = 0;      // GetMessageTime / GetMessagePos of the last message retrieved
  POINT last_pos{};
  std::vector<std::shared_ptr<SentMessage>> in_send;  // being processed (innermost last)
  std::vector<std::shared_ptr<SentMessage>> waiting;  // sends this thread waits for
};

enum class Stage { kCreating, kAlive, kDestroying, kDead };

struct Window {
  uint32_t handle = 0;
  uint32_t thread = 0;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  std::string text;
  uint32_t parent = 0;  // for a child; 0 for a top-level window
  uint32_t owner = 0;   // for a top-level window
  std::vector<uint32_t> children;  // z-order, top first
  RECT rect{};    // window rectangle in the parent's client coordinates (screen for top-level)
  RECT client{};  // client rectangle in the same coordinates
  LONG_PTR id = 0;      // control id of a child
  HMENU menu = nullptr; // menu bar of a top-level window
  LONG_PTR user_data = 0;
  std::vector<uint8_t> extra;
  Stage stage = Stage::kCreating;
  bool message_only = false;

  // Painting.
  gdi::Region update;  // client coordinates
  bool erase = false;
  bool nc_dirty = false;
  bool internal_paint = false;
  bool paint_seen = false;  // BeginPaint or a validation happened during a WM_PAINT dispatch
  HDC own_dc = nullptr;     // CS_OWNDC

  // Placement.
  RECT normal{};  // restored rectangle (parent client coordinates)
  POINT min_pos{-1, -1};
  POINT max_pos{-1, -1};
  bool restore_maximized = false;
  int64_t zstamp = 0;

  bool nc_active = false;  // caption drawn in the active colours (WM_NCACTIVATE)
  ScrollState hscroll;
  ScrollState vscroll;
  HICON icon_big = nullptr;
  HICON icon_small = nullptr;
  HFONT font = nullptr;  // WM_SETFONT of windows that keep it in DefWindowProc: none do

  HWND hwnd() const { return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle)); }
};

struct Caret {
  uint32_t owner = 0;
  HBITMAP bitmap = nullptr;
  int width = 0;
  int height = 0;
  POINT pos{};
  int hide_count = 1;
  int suspended = 0;      // painting or scrolling in progress
  bool drawn = false;     // currently inverted on the screen
  uint64_t next_blink = 0;
  RECT drawn_rect{};      // where it was inverted (client coordinates)
};

// A DC handed out by GetDC/GetDCEx and not yet released: its view follows the window's
// place and what covers it, as long as it is held.
struct HeldDC {
  HDC dc = nullptr;
  uint32_t window = 0;
  bool whole = false;
  bool clip_children = false;
  bool has_extra = false;
  bool exclude = false;
  gdi::Region extra;
};

struct State {
  std::mutex mu;
  std::vector<HeldDC> held_dcs;
  std::unordered_map<uint32_t, std::unique_ptr<Window>> windows;
  std::vector<uint32_t> top_level;  // z-order of this process's top-level windows, top first
  std::vector<std::shared_ptr<WindowClass>> classes;
  std::unordered_map<uint32_t, std::shared_ptr<ThreadQueue>> queues;
  TimerTable timers;
  uint32_t focus = 0;
  uint32_t active = 0;
  uint32_t capture = 0;
  int focus_depth = 0;
  Caret caret;
  uint32_t next_handle = 0;  // next number of the reserved block
  uint32_t handles_left = 0;
  std::vector<std::pair<uint32_t, uint32_t>> own_blocks;  // handle numbers reserved: first, count
  int cascade = 0;           // CW_USEDEFAULT placements so far
  bool desktop_painted = false;
  std::unique_ptr<Desktop> desktop;
  bool desktop_tried = false;
  int cursor_count = 0;      // ShowCursor display count
  POINT cursor{};
  // Sends to other processes waiting for their answer, by request number.
  std::unordered_map<uint64_t, std::shared_ptr<SentMessage>> remote_waits;
  uint64_t next_request = 0;
};

State& S();

// The desktop window: the screen, parent of every top-level window, the same number in every
// process.
constexpr uint32_t kDesktopHandle = 0x00010008;

// The handle value of an HWND, and back.
inline uint32_t H32(HWND h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }
inline HWND HW(uint32_t h) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(h)); }

// The T at byte `index` of a window's or class's extra bytes; when `value` is given it is
// stored there. Returns the old value; 0 with ERROR_INVALID_INDEX when the slot does not lie
// wholly inside the bytes.
template <typename T>
T ExtraSlot(std::vector<uint8_t>& extra, int index, const T* value = nullptr) {
  if (index < 0 || static_cast<size_t>(index) + sizeof(T) > extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  T old = 0;
  std::memcpy(&old, extra.data() + index, sizeof old);
  if (value) std::memcpy(extra.data() + index, value, sizeof *value);
  return old;
}

uint32_t CurrentThread();
// The calling thread's queue (created on first use).
std::shared_ptr<ThreadQueue> CurrentQueue();
ThreadQueue* QueueOfLocked(uint32_t tid);
// Wakes a queue after something arrived.
void WakeLocked(ThreadQueue* q, UINT bits);

// The class `name` (text or atom) of `instance`; with !exact_instance also a global class,
// or any class when instance is null.
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name, HINSTANCE instance, bool exact_instance);

// Lookups. A window being created or destroyed is still found; a dead one is not.
Window* FindLocked(uint32_t handle);
Window* FindLocked(HWND hwnd);
// Sets ERROR_INVALID_WINDOW_HANDLE when the window does not exist.
Window* FindOrFailLocked(HWND hwnd);

// The desktop of this process (opened on first use); null when it cannot be used.
Desktop* DesktopLocked();
// A new handle number; 0 when none can be had.
uint32_t NewHandleLocked();
// Rewrites this process's published top-level windows.
void PublishLocked();
// A z-order stamp later than every earlier one on the desktop.
int64_t NewZStamp();

// Tree helpers.
bool IsChildOfLocked(uint32_t parent, uint32_t child);  // child is a descendant of parent
uint32_t RootLocked(uint32_t handle);                    // top-level ancestor (itself if top-level)
bool IsVisibleLocked(const Window* w);                   // itself and all parents visible
bool IsEnabledTreeLocked(const Window* w);               // itself and all parents enabled
std::vector<uint32_t>& SiblingsLocked(const Window* w);  // the z-ordered list holding w
// Screen position of the window's parent's client origin (0, 0 for top-level windows).
POINT ParentOriginLocked(const Window* w);
RECT WindowScreenRectLocked(const Window* w);
RECT ClientScreenRectLocked(const Window* w);
// The height of the window's menu bar (0 without one).
int MenuBarHeightLocked(const Window* w);

// Visible region of a window on the screen (screen coordinates): its window or client area
// clipped by its parents, the siblings and top-level windows above it, and, with
// `clip_children`, its visible children.
gdi::Region VisibleRegionLocked(const Window* w, bool client_only, bool clip_children);

// Invalidation. `area` is in screen coordinates; the client part joins the update region,
// a frame part marks the frame for repainting. `children` passes it on to visible children
// (except the window `except`).
// Gives every held window DC the visible region and origin its window has now (windows were
// shown, hidden, moved or reordered since it was made).
void RefreshHeldDCsLocked();
void InvalidateScreenLocked(Window* w, const gdi::Region& area, bool erase, bool children, uint32_t except = 0);
// The whole window, frame and children.
void InvalidateWholeLocked(Window* w);
// Screen area uncovered by a change: windows under it repaint it and the desktop fills the
// rest.
void ExposeLocked(const gdi::Region& area, uint32_t except);
void FillDesktopLocked(const gdi::Region& area);

// Calls the window's procedure on the calling thread (which must own it). 0 with
// ERROR_INVALID_WINDOW_HANDLE when the window is gone.
LRESULT CallProc(uint32_t handle, UINT message, WPARAM wparam, LPARAM lparam);
// SendMessageA without the argument checks.
LRESULT SendInternal(uint32_t handle, UINT message, WPARAM wparam, LPARAM lparam);

// Position core shared by SetWindowPos, MoveWindow, ShowWindow and placement.
BOOL SetWindowPosInternal(uint32_t handle, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
// WM_GETMINMAXINFO's answer for the window (defaults from its style and the screen).
MINMAXINFO MinMaxInfo(uint32_t handle);
// Recomputes the client rectangle through WM_NCCALCSIZE after a frame change (no move).
void RecalcFrame(uint32_t handle);

// Focus and activation cores.
HWND SetFocusInternal(uint32_t handle);
HWND SetActiveInternal(uint32_t handle, bool click);
// Picks another top-level window to activate after `leaving` stops being active.
void ActivateOtherLocked(uint32_t leaving, std::unique_lock<std::mutex>& lock);

// Puts a new top-level window at the top of the z-order (below the topmost windows unless it
// is one).
void LinkTopLevelLocked(Window* w);
// The end of a window: WM_NCDESTROY to its children and then to it, bottom up, and their
// records freed.
void FinalizeWindow(uint32_t handle);
// Removes everything of a destroyed window from the queues, timers, focus state.
void ForgetWindowLocked(Window* w);
// Stores a window's text (DefWindowProc's WM_SETTEXT and WM_NCCREATE) and repaints its caption.
void StoreWindowText(uint32_t handle, const char* text);
// Repaints the frame of a window (caption, menu bar, scroll bars) at the next retrieval.
void InvalidateFrameLocked(Window* w);
// The clipboard's part in a window's destruction: an owner with promised formats renders
// them (WM_RENDERALLFORMATS); the ownership ends.
void ClipboardOwnerDestroying(uint32_t handle);
// Draws the frame of a window (DefWindowProc's WM_NCPAINT).
void DrawNonClient(uint32_t handle);
// The frame layout of a window as it is now.
bool FrameOfWindow(uint32_t handle, FrameLayout* layout, DWORD* style);
// Frees a destroyed window's caret, if it owns it.
void CaretOwnerDestroyedLocked(uint32_t handle);

// Caret helpers used by painting and scrolling: hide the caret while drawing, show it after.
void CaretSuspendLocked(uint32_t handle);
void CaretResumeLocked(uint32_t handle);
// Blinks the caret when due; returns the time of the next blink (0 when none).
uint64_t CaretTickLocked(uint64_t now);

// The deepest visible window under a screen point (0 over the desktop); `blocked` is set when
// it or a window around it is disabled. Windows in `passed` (those that answered their hit
// test with HTTRANSPARENT) are looked through: the point goes to what lies beneath them.
uint32_t WindowAtLocked(POINT screen, bool* blocked, const std::vector<uint32_t>* passed = nullptr);

// Scheduled input (platform/user/input.h) whose time has come is queued; the time of the next
// scheduled event.
void ReleaseDueInputLocked();
std::optional<uint64_t> NextScheduledInputLocked();
// Raw input waiting to be routed (mouse and keys from the injection hooks and the viewer),
// processed by the retrieval core of the thread owning the target window.
bool HasRawInputFor(uint32_t tid);
// Converts the calling thread's next raw input into a queued input message (only when none
// waits to be taken); sends WM_NCHITTEST, WM_MOUSEACTIVATE and WM_SETCURSOR as it goes. The
// lock is released while messages are sent.
void RouteRawInput(std::unique_lock<std::mutex>& lock, ThreadQueue* q);

// The retrieval core of GetMessage, PeekMessage and the modal loops.
bool Retrieve(MSG* msg, HWND filter, UINT min, UINT max, UINT remove, bool wait);
// A thread's end: its windows are removed without messages, its timers killed, and sends
// waiting on it fail with ERROR_INVALID_WINDOW_HANDLE.
void AbandonQueue(const std::shared_ptr<ThreadQueue>& q);
// Processes the messages other threads and processes have sent to the calling thread.
// Returns true when it processed any (the lock was released meanwhile).
bool ProcessSentLocked(ThreadQueue* q, std::unique_lock<std::mutex>& lock);
// Whether a message for `hwnd` passes a GetMessage / PeekMessage filter.
bool MatchFilterLocked(uint32_t hwnd, UINT message, HWND filter, UINT min, UINT max);
// The MSG time and point for a message made now.
void StampLocked(MSG* msg);

// Remote delivery from the desktop link (another process posted or sent to our window). A
// key message posted to window 0 goes to this process's focus window.
bool DeliverRemotePost(uint32_t hwnd, UINT message, WPARAM wparam, LPARAM lparam);
void DeliverRemoteSend(uint32_t hwnd, UINT message, WPARAM wparam, LPARAM lparam, int32_t pid, uint64_t request);
void DeliverRemoteReply(uint64_t request, LRESULT result, DWORD error);
// An input event of another process (platform/user/desktop_link.h's kInput) into this
// process's input stream; false when it is malformed or no window takes it.
bool DeliverRemoteInput(UINT message, uint64_t wparam, uint64_t lparam);
// A question of another process, answered on the thread of this process's active window (else
// its first top-level window) when that thread next takes its messages
// (platform/user/window_tree.h).
void DeliverRemoteQuery(UINT query, uint64_t argument, uint64_t request);
// Whether a sent message is such a question (it names no window procedure), and its answer.
bool IsRemoteQuery(UINT message);
void AnswerRemoteQuery(const SentMessage& sm);

// Atoms shared by registered messages, clipboard formats and classes: the desktop's table,
// or a table of this process when there is no desktop. 0 for a name that cannot be taken.
uint32_t RegisterAtom(std::string_view name);
std::string AtomNameOf(uint32_t atom);
// Forgets the atoms this process has seen (the desktop changed: tests only).
void ForgetAtomCache();

// The desktop's copy of a window of another process; false when there is none.
bool RemoteWindowLocked(uint32_t handle, WindowRecord* record);

}  // namespace vell::user
