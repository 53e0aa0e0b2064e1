// The clipboard and its global-memory carrier: opening rules, formats, promised formats,
// bitmaps, and text that outlives the process that copied it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/user/clipboard_store.h"
#include "platform/user/global_memory.h"
#include "platform/win32/user.h"
#include "testing/temp_folder.h"
#include "testing/ui_env.h"
#include "testing/ui_process.h"
#include "testing/ui_recorder.h"

namespace vell::testing {
namespace {

// Makes a movable, unlocked block holding the text and its terminating zero, so "x" takes 2 bytes.
// The caller owns it until SetClipboardData accepts it; after a refusal it is still the caller's.
HGLOBAL TextBlock(const std::string& text) {
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, text.size() + 1);
  char* p = static_cast<char*>(GlobalLock(g));
  std::memcpy(p, text.c_str(), text.size() + 1);
  GlobalUnlock(g);
  return g;
}

std::string ClipboardText(UINT format = CF_TEXT) {
  HANDLE h = GetClipboardData(format);
  if (!h) return "<none>";
  const char* p = static_cast<const char*>(GlobalLock(h));
  std::string s(p, strnlen(p, GlobalSize(h)));  // up to the first zero byte
  GlobalUnlock(h);
  return s;
}

// Other tests start this one by name in a second process and pass it a role. In an ordinary run
// the role is empty and it skips itself.
TEST(UserClipboardChild, Run) {
  std::string role = ChildRole();
  if (role.empty()) GTEST_SKIP() << "runs only as a helper process";
  if (role == "copy") {
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_NE(SetClipboardData(CF_TEXT, TextBlock(ChildArgument())), nullptr);
    ASSERT_TRUE(CloseClipboard());
    // Said only after the close, so a parent that has read this line finds the text complete and
    // the clipboard free to open.
    ChildSay("copied");
  } else if (role == "try-open") {
    ChildSay(OpenClipboard(nullptr) ? "opened" : "refused");
  }
}

class ClipboardTest : public ::testing::Test {
 protected:
  // As a fixture member it outlives the test body's locals, so recorders and their windows are
  // gone before the environment is torn down.
  UiTestEnvironment env_;
};

TEST_F(ClipboardTest, TextSurvivesTheProcessThatCopiedIt) {
  {
    ChildProcess child("UserClipboardChild.Run", "copy", "copied by another process");
    EXPECT_EQ(child.ReadLine(), "copied");
    // Waiting for the exit matters: the checks below are about data whose owner process no longer
    // exists.
    EXPECT_EQ(child.Wait(), 0);
  }
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_OEMTEXT));  // stands in for CF_TEXT
  EXPECT_EQ(GetClipboardOwner(), nullptr);              // the owner has gone, the data stays
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(ClipboardText(), "copied by another process");
  EXPECT_EQ(ClipboardText(CF_OEMTEXT), "copied by another process");
  EXPECT_TRUE(CloseClipboard());
}

TEST_F(ClipboardTest, OnlyOneOpenerAtATime) {
  MessageRecorder rec;
  HWND a = rec.Create("a", WS_POPUP, 0, 0, 10, 10);
  HWND b = rec.Create("b", WS_POPUP, 0, 0, 10, 10);
  // Clears the error first, so the code read below must come from EmptyClipboard.
  SetLastError(0);
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
  EXPECT_EQ(SetClipboardData(CF_TEXT, TextBlock("x")), nullptr);
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
  EXPECT_FALSE(CloseClipboard());

  ASSERT_TRUE(OpenClipboard(a));
  EXPECT_EQ(GetOpenClipboardWindow(), a);
  // The holder is a window, not a process: a second window of the same process is refused as well.
  EXPECT_FALSE(OpenClipboard(b));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  {
    ChildProcess child("UserClipboardChild.Run", "try-open");
    EXPECT_EQ(child.ReadLine(), "refused");
  }
  EXPECT_TRUE(CloseClipboard());
  ChildProcess child("UserClipboardChild.Run", "try-open");
  EXPECT_EQ(child.ReadLine(), "opened");
}

TEST_F(ClipboardTest, FormatsAreListedInOrderAndOwnershipMoves) {
  MessageRecorder rec;
  HWND first = rec.Create("first", WS_POPUP, 0, 0, 10, 10);
  HWND second = rec.Create("second", WS_POPUP, 0, 0, 10, 10);
  UINT custom = RegisterClipboardFormatA("Velloridge Item");
  // Counted before any text block is made, so a later equal count means that every block made in
  // between has been freed.
  size_t blocks = user::GlobalBlockCount();
  ASSERT_TRUE(OpenClipboard(first));
  ASSERT_TRUE(EmptyClipboard());
  SetClipboardData(custom, TextBlock("custom"));
  SetClipboardData(CF_TEXT, TextBlock("plain"));
  EXPECT_EQ(user::GlobalBlockCount(), blocks);  // the clipboard freed the blocks it took
  // Passing 0 starts the walk, each format leads to the next, and 0 ends it. The order is that of
  // setting, not of number: the registered format comes before CF_TEXT, which is 1.
  EXPECT_EQ(EnumClipboardFormats(0), custom);
  EXPECT_EQ(EnumClipboardFormats(custom), static_cast<UINT>(CF_TEXT));
  EXPECT_EQ(EnumClipboardFormats(CF_TEXT), 0u);
  // Only formats actually set are counted; CF_OEMTEXT, which CF_TEXT can stand in for, adds
  // nothing.
  EXPECT_EQ(CountClipboardFormats(), 2);
  HGLOBAL refused = TextBlock("no");
  EXPECT_EQ(SetClipboardData(CF_METAFILEPICT, refused), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  GlobalFree(refused);  // still the caller's
  HGLOBAL bogus = reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(0x12345));
  EXPECT_EQ(SetClipboardData(CF_TEXT, bogus), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The failed call with the bogus handle must not have displaced the text set earlier. This read
  // also hands out a block, which lives until the close, so the block count is compared only after
  // that.
  EXPECT_EQ(ClipboardText(), "plain");
  EXPECT_EQ(GetClipboardData(CF_DIB), nullptr);
  CloseClipboard();
  EXPECT_EQ(user::GlobalBlockCount(), blocks);  // what GetClipboardData handed out is freed
  EXPECT_EQ(GetClipboardOwner(), first);

  // A new owner empties it; the old one is told.
  ASSERT_TRUE(OpenClipboard(second));
  ASSERT_TRUE(EmptyClipboard());
  // No messages are pumped here, so the old owner must have been told before EmptyClipboard
  // returned.
  EXPECT_EQ(rec.Count(first, WM_DESTROYCLIPBOARD), 1u);
  EXPECT_FALSE(IsClipboardFormatAvailable(custom));
  CloseClipboard();
  EXPECT_EQ(GetClipboardOwner(), second);
}

TEST_F(ClipboardTest, PromisedFormatsAreRenderedOnRequest) {
  MessageRecorder rec;
  // The two requests need different handling. WM_RENDERFORMAT arrives while the reader has the
  // clipboard open, so the handler only sets the data. WM_RENDERALLFORMATS arrives with it closed,
  // so the handler opens and closes it itself, without emptying it, which would drop the promises.
  HWND owner = rec.Create("owner", WS_POPUP, 0, 0, 10, 10, nullptr, 0, 0,
                          [](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
                            if (m == WM_RENDERFORMAT && w == CF_TEXT) {
                              SetClipboardData(CF_TEXT, TextBlock("rendered late"));
                              return 0;
                            }
                            if (m == WM_RENDERALLFORMATS) {
                              if (OpenClipboard(nullptr)) {
                                SetClipboardData(CF_TEXT, TextBlock("rendered at the end"));
                                CloseClipboard();
                              }
                              return 0;
                            }
                            return std::nullopt;
                          });
  ASSERT_TRUE(OpenClipboard(owner));
  EmptyClipboard();
  // Null data is a promise to render later. The call returns null just as a failure does, so only
  // the last error of 0 tells them apart.
  EXPECT_EQ(SetClipboardData(CF_TEXT, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  CloseClipboard();
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The read inside ClipboardText is what makes the owner render; until then the format was
  // available without any data.
  EXPECT_EQ(ClipboardText(), "rendered late");
  CloseClipboard();
  // An owner that goes away renders what it promised first.
  ASSERT_TRUE(OpenClipboard(owner));
  // Emptying removes the text rendered above, so the final check can pass only if the new promise
  // is kept.
  EmptyClipboard();
  SetClipboardData(CF_TEXT, nullptr);
  // Must come before DestroyWindow, or the handler's own OpenClipboard would find the clipboard
  // taken.
  CloseClipboard();
  DestroyWindow(owner);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(ClipboardText(), "rendered at the end");
  CloseClipboard();
}

TEST_F(ClipboardTest, BitmapsTravelAsDibs) {
  HDC screen = GetDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 4, 3);
  HDC mem = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(mem, bmp);
  // Marks one pixel in the last of three rows; if the DIB's rows came back upside down, it would
  // turn up in row 0.
  SetPixel(mem, 1, 2, RGB(10, 20, 30));
  // Win32 wants a bitmap out of any device context before its bits are read as a DIB, so it is
  // deselected before being handed over.
  SelectObject(mem, old);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // On success the bitmap belongs to the clipboard, so the test does not delete it.
  ASSERT_NE(SetClipboardData(CF_BITMAP, bmp), nullptr);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  HBITMAP back = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
  ASSERT_NE(back, nullptr);
  BITMAP bm{};
  ASSERT_TRUE(GetObjectA(back, sizeof bm, &bm));
  EXPECT_EQ(bm.bmWidth, 4);
  EXPECT_EQ(bm.bmHeight, 3);
  HDC dc = CreateCompatibleDC(nullptr);
  old = SelectObject(dc, back);
  EXPECT_EQ(GetPixel(dc, 1, 2), RGB(10, 20, 30));
  SelectObject(dc, old);
  DeleteDC(dc);
  HGLOBAL dib = GetClipboardData(CF_DIB);
  ASSERT_NE(dib, nullptr);
  // Four pixels of 4 bytes make a 16-byte row with no padding; three rows give 48 bytes after the
  // 40-byte header, 88 in all, with no colour table.
  EXPECT_EQ(GlobalSize(dib), sizeof(BITMAPINFOHEADER) + 4 * 3 * 4);
  CloseClipboard();
}

TEST(GlobalMemory, BlocksLockResizeAndRefuseBadHandles) {
  HGLOBAL g = GlobalAlloc(GHND, 10);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(GlobalSize(g), 10u);
  char* p = static_cast<char*>(GlobalLock(g));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[9], 0);  // zero-filled
  EXPECT_EQ(GlobalFlags(g) & GMEM_LOCKCOUNT, 1u);
  EXPECT_EQ(GlobalHandle(p), g);
  std::memcpy(p, "abcdefghij", 10);
  // GlobalUnlock returns FALSE both on failure and when the lock count reaches zero. Starting from
  // a nonzero error shows that the call itself sets NO_ERROR.
  SetLastError(5);
  EXPECT_FALSE(GlobalUnlock(g));  // unlocked now
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  HGLOBAL g2 = GlobalReAlloc(g, 20, GMEM_ZEROINIT);
  EXPECT_EQ(g2, g);  // a movable block keeps its handle
  // The handle is unchanged but the memory may have moved, so the old pointer is dropped and the
  // block locked again. Bytes 0 to 9 are kept and 10 to 19 are zero.
  p = static_cast<char*>(GlobalLock(g));
  EXPECT_EQ(std::string(p, 10), "abcdefghij");
  EXPECT_EQ(p[19], 0);
  GlobalUnlock(g);
  EXPECT_EQ(GlobalFree(g), nullptr);
  // A freed or invented handle fails everywhere.
  SetLastError(0);
  EXPECT_EQ(GlobalLock(g), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalSize(g), 0u);
  // GlobalFree reports failure by returning the handle, and success by returning null.
  EXPECT_EQ(GlobalFree(g), g);
  EXPECT_EQ(GlobalFlags(g), static_cast<UINT>(GMEM_INVALID_HANDLE));
  // A fixed block is its own address and does not move unless allowed to.
  HGLOBAL f = GlobalAlloc(GPTR, 8);
  EXPECT_EQ(GlobalLock(f), f);
  // Growing from 8 to 64 bytes in place is refused and leaves the block valid, as the shrink to 4
  // on the same handle shows.
  EXPECT_EQ(GlobalReAlloc(f, 64, 0), nullptr);
  EXPECT_EQ(GlobalReAlloc(f, 4, 0), f);
  HGLOBAL moved = GlobalReAlloc(f, 64, GMEM_MOVEABLE);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(GlobalSize(moved), 64u);
  GlobalFree(moved);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(1) << 40), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST(ClipboardStore, DamagedFilesLoseNothingElse) {
  TempDataFolder tmp;
  user::ClipboardStore store(tmp.path());
  ASSERT_TRUE(store.Lock());
  ASSERT_TRUE(store.Empty(0x10010, 42, 7));
  ASSERT_TRUE(store.Put(1, {'h', 'i', 0}));
  ASSERT_TRUE(store.Promise(8));
  // A formats file with bad lines keeps the good ones.
  std::string formats = tmp.ReadFile("clipboard/formats");
  // Around the good lines stand a line without a number, a format number that is too large, format
  // 0, an unknown letter, a repeat of format 1 and a line cut short. Only formats 1 and 8 may
  // remain.
  ASSERT_TRUE(tmp.WriteFile("clipboard/formats", "junk\n99999999 D\n0 D\n1 X\n" + formats + "1 D\n5"));
  auto list = store.Formats();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].format, 1u);
  EXPECT_TRUE(list[1].promised);
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(store.Get(1, &bytes));
  EXPECT_EQ(bytes.size(), 3u);
  EXPECT_FALSE(store.Get(8, &bytes));  // promised only
  EXPECT_EQ(store.GetOwner().pid, 42);
  ASSERT_TRUE(tmp.WriteFile("clipboard/owner", "1 2"));
  // An owner file with too few fields gives no owner at all, rather than one filled in from the
  // fields that are there.
  EXPECT_EQ(store.GetOwner().window, 0u);
  // A second holder cannot take the lock.
  user::ClipboardStore other(tmp.path());
  // The lock excludes a second store object even within one process, and is free again once the
  // first lets go.
  EXPECT_FALSE(other.Lock());
  store.Unlock();
  EXPECT_TRUE(other.Lock());
}

}  // namespace
}  // namespace vell::testing
