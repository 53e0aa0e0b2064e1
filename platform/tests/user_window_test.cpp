// Windows: classes, creation and destruction with their messages, relations and z-order,
// long values and subclassing, text, placement and the frame geometry.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/user/frame.h"
#include "platform/win32/menus.h"
#include "platform/win32/user.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"
#include "testing/ui_recorder.h"

namespace vell::testing {
namespace {

// Each TEST_F body runs on its own instance of this fixture, so windows and logged messages from
// one test do not reach the next. Members are destroyed in reverse order of declaration: rec_ goes
// first, while env_ still exists, and swapping the two would reverse that.
class WindowTest : public ::testing::Test {
 protected:
  UiTestEnvironment env_;
  MessageRecorder rec_;
};

// Given to rec_.Messages() so that the exact sequences below need not list painting, cursor, text
// or icon traffic. WM_WINDOWPOSCHANGING is left out this way but WM_WINDOWPOSCHANGED is not, so
// the latter still has to appear in an expected list.
const std::vector<UINT> kNoise = {WM_NCPAINT, WM_ERASEBKGND, WM_PAINT, WM_SETCURSOR, WM_NCHITTEST,
                                  WM_GETTEXT, WM_GETICON,     WM_WINDOWPOSCHANGING};

TEST_F(WindowTest, CreationSendsItsMessagesInOrder) {
  HWND top = rec_.Create("top", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200);
  ASSERT_NE(top, nullptr);
  // WM_GETMINMAXINFO comes even before WM_NCCREATE, so a window procedure must cope with it before
  // it has set up any state of its own. The window is made without WS_VISIBLE, so no show or
  // activation messages follow WM_MOVE.
  std::vector<UINT> expected = {WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE};
  EXPECT_EQ(rec_.Messages(top, kNoise), expected);
  char title[16];
  EXPECT_EQ(GetWindowTextA(top, title, sizeof title), 3);  // DefWindowProc keeps the name
  EXPECT_STREQ(title, "top");

  rec_.Clear();
  HWND child = rec_.Create("child", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, top, 0, 42);
  ASSERT_NE(child, nullptr);
  // WS_VISIBLE is what adds the last two entries: the child is shown only after its size and move
  // messages have been sent.
  EXPECT_EQ(rec_.Messages(child, kNoise),
            (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW,
                               WM_WINDOWPOSCHANGED}));
  // A fatal check, because the search below dereferences its result without comparing it with
  // end().
  ASSERT_EQ(rec_.Count(top, WM_PARENTNOTIFY), 1u);
  auto note = std::find_if(rec_.log().begin(), rec_.log().end(),
                           [](const LoggedMessage& m) { return m.message == WM_PARENTNOTIFY; });
  // The low word carries the event and the high word the child's id, 42, as given to Create;
  // lparam carries the child's handle.
  EXPECT_EQ(note->wparam, MAKEWPARAM(WM_CREATE, 42));
  EXPECT_EQ(reinterpret_cast<HWND>(note->lparam), child);
  EXPECT_EQ(GetWindowLongPtrA(child, GWLP_ID), 42);
  EXPECT_EQ(GetParent(child), top);

  // A visible top-level window is shown and activated as it is made.
  rec_.Clear();
  HWND shown = rec_.Create("shown", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100);
  std::vector<UINT> after = rec_.Messages(shown, kNoise);
  // Gives a message's index in the sequence. A message that never came yields after.size(), which
  // is less than nothing else here, so a missing left-hand message fails its comparison.
  auto at = [&](UINT m) { return std::find(after.begin(), after.end(), m) - after.begin(); };
  EXPECT_LT(at(WM_MOVE), at(WM_SHOWWINDOW));
  EXPECT_LT(at(WM_SHOWWINDOW), at(WM_ACTIVATE));
  EXPECT_LT(at(WM_ACTIVATE), at(WM_SETFOCUS));
  EXPECT_EQ(GetActiveWindow(), shown);
  EXPECT_EQ(GetFocus(), shown);
}

TEST_F(WindowTest, CreationCanBeRefused) {
  // The handler goes in with Create rather than through SetHandler afterwards, since the messages
  // it has to answer are sent before Create returns.
  HWND refused = rec_.Create("no", WS_POPUP, 0, 0, 10, 10, nullptr, 0, 0,
                             [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                               // By WM_CREATE the window is fully set up, so refusing here tears
                               // it down with both WM_DESTROY and WM_NCDESTROY. The caller gets no
                               // handle, which is why the counts below pass nullptr for the
                               // window.
                               if (m == WM_CREATE) return -1;
                               return std::nullopt;
                             });
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(rec_.Count(nullptr, WM_DESTROY), 1u);
  EXPECT_EQ(rec_.Count(nullptr, WM_NCDESTROY), 1u);
  rec_.Clear();
  HWND refused_early = rec_.Create("no", WS_POPUP, 0, 0, 10, 10, nullptr, 0, 0,
                                   [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                                     // Refusing one step earlier means WM_CREATE is never sent,
                                     // yet WM_NCDESTROY still arrives. Cleanup tied to
                                     // WM_NCDESTROY therefore runs in both kinds of refusal.
                                     if (m == WM_NCCREATE) return FALSE;
                                     return std::nullopt;
                                   });
  EXPECT_EQ(refused_early, nullptr);
  EXPECT_EQ(rec_.Count(nullptr, WM_CREATE), 0u);
  EXPECT_EQ(rec_.Count(nullptr, WM_NCDESTROY), 1u);
  // No window is left using the class.
  EXPECT_TRUE(UnregisterClassA(MessageRecorder::kClass, nullptr));
}

TEST_F(WindowTest, DestructionGoesTopDownThenBottomUp) {
  HWND p = rec_.Create("p", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200);
  HWND a = rec_.Create("a", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, p, 0, 1);
  HWND a1 = rec_.Create("a1", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, a, 0, 2);
  HWND b = rec_.Create("b", WS_CHILD | WS_VISIBLE, 60, 0, 50, 50, p, 0, 3);
  // Without WS_CHILD the handle passed as parent becomes the owner, so this window is not in p's
  // child tree though it is still destroyed along with p.
  HWND owned = rec_.Create("owned", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, p);
  ASSERT_TRUE(a && a1 && b && owned);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), p);
  rec_.Clear();
  ASSERT_TRUE(DestroyWindow(p));
  auto seq = rec_.Sequence({WM_DESTROY, WM_NCDESTROY});
  // The owned window is finished off completely before p hears anything. Then WM_DESTROY runs
  // parent first (p, a, a1, b), so a parent can still reach its children while handling it, and
  // WM_NCDESTROY runs children first (a1, a, b, p), so p's comes last of all.
  std::vector<std::pair<HWND, UINT>> expected = {
      {owned, WM_DESTROY}, {owned, WM_NCDESTROY}, {p, WM_DESTROY},    {a, WM_DESTROY},    {a1, WM_DESTROY},
      {b, WM_DESTROY},     {a1, WM_NCDESTROY},    {a, WM_NCDESTROY}, {b, WM_NCDESTROY}, {p, WM_NCDESTROY}};
  EXPECT_EQ(seq, expected);
  for (HWND h : {p, a, a1, b, owned}) EXPECT_FALSE(IsWindow(h));
  // Cleared first so that the code read below can only come from the failing call and not from
  // something earlier.
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(p));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowTest, SystemMenusGoWithTheirWindows) {
  HWND first = rec_.Create("first", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200);
  HWND second = rec_.Create("second", WS_OVERLAPPEDWINDOW, 0, 0, 200, 200);
  ASSERT_TRUE(first && second);
  HMENU old = GetSystemMenu(first, FALSE);
  ASSERT_TRUE(IsMenu(old));
  ASSERT_TRUE(DestroyWindow(first));
  EXPECT_EQ(GetSystemMenu(first, FALSE), nullptr);
  // The second window's menu is fetched before the old handle is tested, so the old handle has to
  // stay dead even after another menu has been handed out. Asking again must give the same handle,
  // not a new menu.
  HMENU other = GetSystemMenu(second, FALSE);
  EXPECT_NE(other, nullptr);
  EXPECT_FALSE(IsMenu(old));  // the gone window's menu is not kept
  EXPECT_EQ(GetSystemMenu(second, FALSE), other);
}

TEST_F(WindowTest, ClassesAreCheckedAndKeepTheirValues) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "Extra";
  wc.cbWndExtra = 16;
  wc.cbClsExtra = 8;
  ATOM atom = RegisterClassA(&wc);
  ASSERT_NE(atom, 0);
  // Class names are compared without regard to case, so this collides with "Extra". The same wc is
  // reused throughout the test, and each step changes only the fields it needs.
  wc.lpszClassName = "EXTRA";
  SetLastError(0);
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
  wc.lpfnWndProc = nullptr;
  wc.lpszClassName = "NoProc";
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  EXPECT_EQ(CreateWindowExA(0, "Missing", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
  // The lower-case name is found, so the failure is about the style: WS_CHILD with no parent is
  // refused with its own error rather than as a missing class.
  EXPECT_EQ(CreateWindowExA(0, "extra", "", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));

  // By atom as well as by name.
  HWND w = CreateWindowExA(0, MAKEINTRESOURCEA(atom), "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  char name[16];
  // The name comes back as it was registered, and the count of 5 leaves out the terminator.
  EXPECT_EQ(GetClassNameA(w, name, sizeof name), 5);
  EXPECT_STREQ(name, "Extra");
  EXPECT_EQ(GetClassLongPtrA(w, GCW_ATOM), atom);
  // The setters return the previous value, so 0 here also shows that the extra bytes start zeroed.
  // An 8-byte value at offset 8 ends exactly at byte 16, the last place one fits.
  EXPECT_EQ(SetWindowLongPtrA(w, 8, 0x1234), 0);
  EXPECT_EQ(GetWindowLongPtrA(w, 8), 0x1234);
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrA(w, 9), 0);  // would run past the 16 extra bytes
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  // Class extra bytes are kept apart from window extra bytes: offset 0 is free here although the
  // window's own bytes have already been written.
  EXPECT_EQ(SetClassLongPtrA(w, 0, 77), 0u);
  EXPECT_EQ(GetClassLongPtrA(w, 0), 77u);
  // The 32- and 16-bit views read the same bytes and stop at the same end.
  EXPECT_EQ(SetWindowLongA(w, 12, 0x00050006), 0);
  // 0x00050006 was stored at offset 12 with its low half first, so the word at 12 is 6 and the
  // word at 14 is 5. Replacing the latter with 7 makes the 32-bit value 0x00070006.
  EXPECT_EQ(GetWindowWord(w, 12), 0x0006);
  EXPECT_EQ(SetWindowWord(w, 14, 7), 0x0005);
  EXPECT_EQ(GetWindowLongA(w, 12), 0x00070006);
  SetLastError(0);
  // A 2-byte read at 15 would end at 17, one past the 16 bytes.
  EXPECT_EQ(GetWindowWord(w, 15), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  // A return of 0 is also what a successful first write gives, so only the last error tells the
  // two apart. Offset 1 fails because 1 + 8 passes the class's 8 extra bytes.
  SetLastError(0);
  EXPECT_EQ(SetClassLongPtrA(w, 1, 5), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  EXPECT_FALSE(UnregisterClassA("Extra", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  // The class can be unregistered only once its last window is gone; the same call failed just
  // above while w existed.
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassA("Extra", nullptr));
  EXPECT_FALSE(UnregisterClassA("Extra", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));

  // A global class serves every instance; an ordinary one only its own.
  HINSTANCE mod = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
  // The procedure was set to null for the "NoProc" case and has to be put back, or both
  // registrations below would be refused.
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "Local";
  wc.hInstance = mod;
  ASSERT_NE(RegisterClassA(&wc), 0);
  wc.lpszClassName = "Shared";
  // Set only after "Local" has been registered, so that class stays an ordinary one while "Shared"
  // becomes global.
  wc.style = CS_GLOBALCLASS;
  ASSERT_NE(RegisterClassA(&wc), 0);
  // The two instance handles are just distinct numbers that tell one owner from another; no module
  // is loaded at either.
  HINSTANCE other = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x500000));
  WNDCLASSA info{};
  EXPECT_TRUE(GetClassInfoA(other, "Shared", &info));
  EXPECT_FALSE(GetClassInfoA(other, "Local", &info));
  EXPECT_TRUE(GetClassInfoA(mod, "local", &info));
}

TEST_F(WindowTest, SubclassingSeesMessagesFirstAndPassesThemOn) {
  HWND w = rec_.Create("sub", WS_POPUP, 0, 0, 10, 10);
  // Static because a lambda that captures nothing is needed to convert to a WNDPROC, and it still
  // has to reach the procedure it replaced. Statics outlive the test body, hence the reset of seen
  // before use.
  static WNDPROC previous;
  static int seen;
  seen = 0;
  previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
      w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_USER + 3) {
          ++seen;
          // Adding 100 makes both layers visible in the result: the recorder's handler answers 5
          // and the subclass turns it into 105. Either one alone would give a different number.
          return CallWindowProcA(previous, h, m, wp, lp) + 100;
        }
        return CallWindowProcA(previous, h, m, wp, lp);
      })));
  rec_.SetHandler(w, [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_USER + 3) return 5;
    return std::nullopt;
  });
  EXPECT_EQ(SendMessageA(w, WM_USER + 3, 0, 0), 105);
  EXPECT_EQ(seen, 1);
  // The recorder logs the message once because the subclass passed it on once; had it swallowed
  // the message, this would be 0.
  EXPECT_EQ(rec_.Count(w, WM_USER + 3), 1u);
  // Putting the old procedure back ends the subclassing.
  SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
  EXPECT_EQ(SendMessageA(w, WM_USER + 3, 0, 0), 5);
  EXPECT_EQ(seen, 1);
}

TEST_F(WindowTest, ChildrenKeepCreationOrderAndMoveInZOrder) {
  HWND p = rec_.Create("p", WS_OVERLAPPEDWINDOW, 0, 0, 300, 300);
  HWND c1 = rec_.Create("1", WS_CHILD, 0, 0, 10, 10, p, 0, 1);
  HWND c2 = rec_.Create("2", WS_CHILD, 0, 0, 10, 10, p, 0, 2);
  HWND c3 = rec_.Create("3", WS_CHILD, 0, 0, 10, 10, p, 0, 3);
  // The first child made is at the top (it comes first in tab order).
  EXPECT_EQ(GetWindow(p, GW_CHILD), c1);
  EXPECT_EQ(GetWindow(c1, GW_HWNDNEXT), c2);
  EXPECT_EQ(GetWindow(c3, GW_HWNDPREV), c2);
  EXPECT_EQ(GetWindow(c1, GW_HWNDLAST), c3);
  // The order goes from c1, c2, c3 to c3, c1, c2. The next call names c1 as the window to follow,
  // which gives c1, c3, c2, the order the rest of the test relies on.
  SetWindowPos(c3, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetWindow(p, GW_CHILD), c3);
  SetWindowPos(c3, c1, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(GetWindow(c1, GW_HWNDNEXT), c3);
  EXPECT_TRUE(IsChild(p, c2));
  EXPECT_FALSE(IsChild(c2, p));
  EXPECT_EQ(GetAncestor(c2, GA_ROOT), p);
  // For a top-level window GA_PARENT gives the desktop window, while GA_ROOT stops at the
  // top-level window itself.
  EXPECT_EQ(GetAncestor(p, GA_PARENT), GetDesktopWindow());

  int count = 0;
  // The callback counts through the pointer in its LPARAM. The first child makes it 1 and the walk
  // goes on; the second makes it 2, the test fails and the walk ends before the third.
  EnumChildWindows(
      p, [](HWND, LPARAM n) -> BOOL { return ++*reinterpret_cast<int*>(n) < 2; }, reinterpret_cast<LPARAM>(&count));
  EXPECT_EQ(count, 2);  // the procedure stopped the walk
  EXPECT_EQ(FindWindowExA(p, nullptr, MessageRecorder::kClass, "2"), c2);
  // The search starts after c2, which is last in the order by now, so both sides are null.
  EXPECT_EQ(FindWindowExA(p, c2, MessageRecorder::kClass, nullptr), GetWindow(c2, GW_HWNDNEXT));

  // Re-parenting.
  HWND q = rec_.Create("q", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100);
  // SetParent returns the parent the window had before, so null is the sign of refusal when q is
  // offered its own child as parent.
  EXPECT_EQ(SetParent(c2, q), p);
  EXPECT_EQ(GetParent(c2), q);
  EXPECT_EQ(SetParent(q, c2), nullptr);  // a window cannot go inside its own child
}

TEST_F(WindowTest, OwnedWindowsStayAboveTheirOwner) {
  HWND owner = rec_.Create("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100);
  HWND dialog = rec_.Create("dialog", WS_POPUP | WS_VISIBLE, 10, 10, 50, 50, owner);
  HWND other = rec_.Create("other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100);
  EXPECT_EQ(GetTopWindow(nullptr), other);
  // Activating the owner raises its owned window with it, so the order becomes dialog, owner,
  // other, although other was on top a moment ago.
  SetActiveWindow(owner);
  EXPECT_EQ(GetTopWindow(nullptr), dialog);
  EXPECT_EQ(GetWindow(dialog, GW_HWNDNEXT), owner);
  EXPECT_EQ(GetWindow(owner, GW_HWNDNEXT), other);
  // Topmost windows stay above all others.
  SetWindowPos(other, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The owner rises only to the top of the ordinary windows; other remains above it through its
  // topmost status, which is also readable as an extended style bit.
  BringWindowToTop(owner);
  EXPECT_EQ(GetTopWindow(nullptr), other);
  EXPECT_TRUE(GetWindowLongA(other, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST_F(WindowTest, TextSetsAndReadsBackWithinTheBuffer) {
  HWND w = rec_.Create("", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100);
  EXPECT_TRUE(SetWindowTextA(w, "A window title"));
  EXPECT_EQ(GetWindowTextLengthA(w), 14);
  char small[6];
  // Six bytes hold five characters and the terminator, so the 14-character title is cut to "A win"
  // and the return is the number copied, not the full length.
  EXPECT_EQ(GetWindowTextA(w, small, sizeof small), 5);
  EXPECT_STREQ(small, "A win");
  // With no room even for a terminator nothing is copied and the result is 0.
  EXPECT_EQ(GetWindowTextA(w, small, 0), 0);
  EXPECT_TRUE(SetWindowTextA(w, nullptr));
  EXPECT_EQ(GetWindowTextLengthA(w), 0);
  EXPECT_FALSE(SetWindowTextA(reinterpret_cast<HWND>(static_cast<uintptr_t>(12345)), "x"));
}

TEST_F(WindowTest, MinimiseMaximiseAndRestoreKeepTheNormalPlace) {
  HWND w = rec_.Create("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 60, 300, 200);
  ASSERT_NE(w, nullptr);
  // Position plus size as given to Create: 50 + 300 = 350 and 60 + 200 = 260. It has to survive
  // being maximised and then minimised.
  const RECT normal{50, 60, 350, 260};
  rec_.Clear();
  ShowWindow(w, SW_SHOWMAXIMIZED);
  EXPECT_TRUE(IsZoomed(w));
  RECT r;
  GetClientRect(w, &r);
  // A maximised window's frame lies outside the screen: the client area fills it below the
  // caption.
  EXPECT_EQ(r.right, GetSystemMetrics(SM_CXSCREEN));
  // Searches from the end of the log, so it finds the latest WM_SIZE for this window. The check
  // against rend() must be fatal because the iterator is dereferenced next.
  auto sized = std::find_if(rec_.log().rbegin(), rec_.log().rend(),
                            [&](const LoggedMessage& m) { return m.hwnd == w && m.message == WM_SIZE; });
  ASSERT_NE(sized, rec_.log().rend());
  EXPECT_EQ(sized->wparam, static_cast<WPARAM>(SIZE_MAXIMIZED));
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(w));
  EXPECT_FALSE(IsZoomed(w));
  EXPECT_NE(GetActiveWindow(), w);
  // The first member is the structure's length, which Windows expects to be filled in before the
  // call.
  WINDOWPLACEMENT wp{sizeof wp};
  ASSERT_TRUE(GetWindowPlacement(w, &wp));
  EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_SHOWMINIMIZED));
  // Minimising records that the window was maximised at the time. This flag is what the first
  // SW_RESTORE below acts on; the second then goes back to the normal rectangle.
  EXPECT_EQ(wp.flags, static_cast<UINT>(WPF_RESTORETOMAXIMIZED));
  EXPECT_TRUE(EqualRect(&wp.rcNormalPosition, &normal));
  // Restoring a window minimised from maximised maximises it again; then normal.
  ShowWindow(w, SW_RESTORE);
  EXPECT_TRUE(IsZoomed(w));
  ShowWindow(w, SW_RESTORE);
  EXPECT_FALSE(IsZoomed(w));
  GetWindowRect(w, &r);
  EXPECT_TRUE(EqualRect(&r, &normal));

  // A minimised window may refuse to open.
  rec_.SetHandler(w, [](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    // Answering FALSE to WM_QUERYOPEN vetoes the restore, so the window must still be iconic after
    // SW_RESTORE.
    if (m == WM_QUERYOPEN) return FALSE;
    return std::nullopt;
  });
  ShowWindow(w, SW_MINIMIZE);
  ShowWindow(w, SW_RESTORE);
  EXPECT_TRUE(IsIconic(w));
}

// No task bar holds minimised windows here: they lie along the bottom of the screen, left
// to right, where a double click on one opens it in its place again.
TEST_F(WindowTest, MinimisedWindowsLieAlongTheScreensBottomAndADoubleClickOpensThem) {
  HWND a = rec_.Create("a", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 60, 300, 200);
  HWND b = rec_.Create("b", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 80, 90, 300, 200);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ShowWindow(a, SW_MINIMIZE);
  ShowWindow(b, SW_MINIMIZE);
  const int cx = GetSystemMetrics(SM_CXMINIMIZED), cy = GetSystemMetrics(SM_CYMINIMIZED);
  const int bottom = GetSystemMetrics(SM_CYSCREEN);
  RECT ra, rb;
  GetWindowRect(a, &ra);
  GetWindowRect(b, &rb);
  // Being minimised does not make a window invisible; it still has a rectangle on the screen and
  // can be hit by the pointer.
  EXPECT_TRUE(IsWindowVisible(a));
  EXPECT_EQ(ra.left, 0);
  EXPECT_EQ(ra.bottom, bottom);
  EXPECT_EQ(ra.bottom - ra.top, cy);
  // The second window lies one minimised width to the right of the first, on the same row.
  EXPECT_EQ(rb.left, cx);
  EXPECT_EQ(rb.top, ra.top);
  // The pointer finds it there.
  EXPECT_EQ(WindowFromPoint(POINT{ra.left + 20, ra.top + cy / 2}), a);
  // Over its icon too.
  ASSERT_TRUE(DoubleClickAt(POINT{ra.left + 10, ra.top + cy / 2}));
  EXPECT_FALSE(IsIconic(a));
  GetWindowRect(a, &ra);
  const RECT normal{50, 60, 350, 260};
  EXPECT_TRUE(EqualRect(&ra, &normal)) << ra.left << "," << ra.top << "," << ra.right << "," << ra.bottom;
  // Its place at the bottom is free again for the next one.
  HWND c = rec_.Create("c", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100);
  ShowWindow(c, SW_MINIMIZE);
  RECT rc;
  GetWindowRect(c, &rc);
  // Opening a emptied the leftmost place, so c takes that one rather than the place after b, which
  // is still minimised where it was.
  EXPECT_EQ(rc.left, 0);
  EXPECT_TRUE(IsIconic(b));
}

TEST_F(WindowTest, DefaultPlacesCascadeAndMinimumTrackSizeApplies) {
  // With CW_USEDEFAULT as x or as width, the y or height beside it is ignored, so the zeros here
  // mean nothing.
  HWND a = rec_.Create("a", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0);
  HWND b = rec_.Create("b", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0);
  RECT ra;
  RECT rb;
  GetWindowRect(a, &ra);
  GetWindowRect(b, &rb);
  EXPECT_GT(rb.left, ra.left);
  EXPECT_GT(rb.top, ra.top);
  // The default width is three quarters of the screen, multiplied before dividing: a 1024-wide
  // screen gives 768.
  EXPECT_EQ(ra.right - ra.left, GetSystemMetrics(SM_CXSCREEN) * 3 / 4);
  HWND tiny = rec_.Create("t", WS_OVERLAPPEDWINDOW, 0, 0, 10, 5, nullptr, 0, 0,
                          [](HWND, UINT m, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
                            if (m == WM_GETMINMAXINFO) {
                              auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
                              // The requested 10 by 5 is raised to 80 by 20. The handler must be
                              // in place at creation, since the minimum is asked for before
                              // WM_NCCREATE.
                              mm->ptMinTrackSize = POINT{80, 20};
                              return 0;
                            }
                            return std::nullopt;
                          });
  RECT rt;
  GetWindowRect(tiny, &rt);
  EXPECT_EQ(rt.right - rt.left, 80);
  EXPECT_EQ(rt.bottom - rt.top, 20);
}

TEST_F(WindowTest, AdjustWindowRectMatchesTheClientAreaOfEachFrame) {
  const struct {
    DWORD style;
    DWORD ex_style;
  } cases[] = {
      {WS_OVERLAPPEDWINDOW, 0},
      {WS_POPUP | WS_BORDER, 0},
      {WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME},
      {WS_POPUP | WS_THICKFRAME, WS_EX_CLIENTEDGE},
      {WS_OVERLAPPEDWINDOW | WS_VSCROLL, WS_EX_TOOLWINDOW},
      {WS_POPUP, WS_EX_STATICEDGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    // The wanted client area is 160 by 120 with its corner at (100, 100). Each case grows it to an
    // outer rectangle, creates a window there, and checks that the client area lands back on it.
    RECT want{100, 100, 260, 220};
    RECT outer = want;
    // AdjustWindowRectEx does not make room for scroll bars, so the style is masked out here and
    // the bar's width is added back when the client width is compared below.
    ASSERT_TRUE(AdjustWindowRectEx(&outer, c.style & ~static_cast<DWORD>(WS_VSCROLL), FALSE, c.ex_style));
    HWND w = rec_.Create("", c.style, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                         nullptr, c.ex_style);
    ASSERT_NE(w, nullptr);
    RECT client;
    GetClientRect(w, &client);
    int bar = (c.style & WS_VSCROLL) ? GetSystemMetrics(SM_CXVSCROLL) : 0;
    EXPECT_EQ(client.right + bar, want.right - want.left);
    EXPECT_EQ(client.bottom, want.bottom - want.top);
    // Matching sizes alone would not notice a frame shared wrongly between opposite sides; the
    // client corner in screen coordinates checks the left and top parts separately.
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    EXPECT_EQ(origin.x, want.left);
    EXPECT_EQ(origin.y, want.top);
    DestroyWindow(w);
  }
}

TEST_F(WindowTest, FrameLayoutHitTestsEachPart) {
  user::FrameLayout f = user::LayoutFrame(200, 150, WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL, 0, 19, false);
  // Border points are fixed numbers on the 200 by 150 frame, while buttons, menu and scroll bars
  // are taken from the layout itself, so those follow changes in the metrics. The point at x = 250
  // lies right of the window and so hits nothing.
  const struct {
    POINT p;
    int hit;
  } cases[] = {
      {{100, 80}, HTCLIENT},       {{0, 80}, HTLEFT},           {{199, 80}, HTRIGHT},
      {{100, 0}, HTTOP},           {{0, 0}, HTTOPLEFT},         {{199, 149}, HTBOTTOMRIGHT},
      {{100, 10}, HTCAPTION},      {{f.close_button.left + 1, f.close_button.top + 1}, HTCLOSE},
      {{f.max_button.left + 1, 10}, HTMAXBUTTON}, {{f.min_button.left + 1, 10}, HTMINBUTTON},
      {{f.sys_button.left + 1, 10}, HTSYSMENU},  {{100, f.menu_bar.top + 2}, HTMENU},
      {{f.vscroll.left + 2, 60}, HTVSCROLL},     {{60, f.hscroll.top + 2}, HTHSCROLL},
      {{f.size_box.left + 1, f.size_box.top + 1}, HTSIZE}, {{250, 10}, HTNOWHERE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(user::HitTestFrame(f, c.p, WS_OVERLAPPEDWINDOW), c.hit) << c.p.x << "," << c.p.y;
  }
  // Without a sizing frame the border is only a border.
  user::FrameLayout d = user::LayoutFrame(200, 150, WS_POPUP | WS_CAPTION, 0, 0, false);
  EXPECT_EQ(user::HitTestFrame(d, POINT{0, 80}, WS_POPUP | WS_CAPTION), HTBORDER);
  // Scroll-bar parts: the thumb follows the position and maps back to it.
  RECT bar{0, 0, 16, 216};
  user::ScrollParts top = user::LayoutScrollBar(bar, true, 0, 99, 10, 0);
  // Positions 0 to 99 with a page of 10 end at 99 - 10 + 1 = 90, the furthest a full page can
  // start, so the thumb must touch the end of the track there.
  user::ScrollParts end = user::LayoutScrollBar(bar, true, 0, 99, 10, 90);
  EXPECT_EQ(top.thumb.top, top.track.top);
  EXPECT_EQ(end.thumb.bottom, end.track.bottom);
  EXPECT_EQ(top.thumb.bottom - top.thumb.top, 18);  // track 184 x page 10 / range 100
  // With the thumb 18 long, the 184 track leaves 166 of travel. An offset of 166 must therefore
  // give back 90, the inverse of the layout above.
  EXPECT_EQ(user::ScrollPosFromThumb(top, true, 0, 99, 10, end.thumb.top - top.track.top), 90);
  // A page of 10 covers the whole range 0 to 9, so there is nothing to scroll and the thumb is
  // empty.
  user::ScrollParts all = user::LayoutScrollBar(bar, true, 0, 9, 10, 0);
  EXPECT_TRUE(IsRectEmpty(&all.thumb));
}

TEST_F(WindowTest, PointsFindTheDeepestVisibleWindow) {
  // A plain popup has no frame, so client coordinates are screen coordinates less 100: c covers
  // 110 to 160 on the screen and the hidden child 200 to 250.
  HWND p = rec_.Create("p", WS_POPUP | WS_VISIBLE, 100, 100, 200, 200);
  HWND c = rec_.Create("c", WS_CHILD | WS_VISIBLE, 10, 10, 50, 50, p, 0, 1);
  HWND hidden = rec_.Create("h", WS_CHILD, 100, 100, 50, 50, p, 0, 2);
  EXPECT_EQ(WindowFromPoint(POINT{115, 115}), c);
  EXPECT_EQ(WindowFromPoint(POINT{205, 205}), p);  // the hidden child is passed over
  EXPECT_EQ(WindowFromPoint(POINT{5, 5}), nullptr);
  EXPECT_EQ(ChildWindowFromPoint(p, POINT{105, 105}), hidden);  // this one sees hidden children
  // With hidden children skipped, a point inside the parent that meets no other child gives the
  // parent itself; a point outside the parent, as in the next check, gives null.
  EXPECT_EQ(ChildWindowFromPointEx(p, POINT{105, 105}, CWP_SKIPINVISIBLE), p);
  EXPECT_EQ(ChildWindowFromPoint(p, POINT{500, 5}), nullptr);
  POINT pt{0, 0};
  // The return value packs the shift applied, x in the low word and y in the high word: c's client
  // origin lies at (10, 10) in p.
  EXPECT_EQ(MapWindowPoints(c, p, &pt, 1), MAKELONG(10, 10));
  EXPECT_EQ(pt.x, 10);
}

}  // namespace
}  // namespace vell::testing
