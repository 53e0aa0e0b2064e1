// Files dragged from another X11 program (an XDND source written here, under Xvfb) arrive at
// the drop target registered for the window under the point as CF_HDROP, local files only;
// and the CF_HDROP and text/uri-list parsers keep to their bounds.
#include "platform/user/filedrop.h"

// Google Test first: Xlib's None and Bool are macros.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/ole_library.h"
#include "platform/user/viewer.h"
#include "platform/win32/ole.h"
#include "platform/win32/user.h"
#include "testing/temp_folder.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"
#include "testing/xdnd_source.h"
#include "testing/xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

// A host path as a file address writes it: blanks as %20.
std::string Escaped(const std::string& path) {
  std::string out;
  // Only blanks are escaped, so "Plan B.txt" becomes "Plan%20B.txt"; a '%' in the path would pass
  // through unchanged.
  for (char c : path) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

// A drop target that accepts copying only and records what it was given. The test reads the fields
// after its message pump has delivered the drop.
class CFileTarget : public IDropTarget {
 public:
  HRESULT DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    *effect &= DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect &= DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT DragLeave() override { return S_OK; }
  HRESULT Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) override {
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    // If the data cannot be had, files stays empty but dropped is still set, so the test stops
    // waiting and fails on the list.
    if (data->GetData(&format, &medium) == S_OK) {
      const auto* p = static_cast<const uint8_t*>(GlobalLock(medium.hGlobal));
      // Parsed while the block is locked and bounded by its size. The names are kept as strings of
      // their own, so the block can be released afterwards.
      files = vell::user::ParseDropFiles(p, GlobalSize(medium.hGlobal));
      GlobalUnlock(medium.hGlobal);
      release(&medium);
    }
    at = point;
    dropped = true;
    *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  // Taken from the loaded OLE library; it must be set before a drop arrives, since Drop calls it
  // to free the medium.
  decltype(&::ReleaseStgMedium) release = nullptr;
  std::vector<std::string> files;
  POINTL at{};
  bool dropped = false;
};

using vell::testing::XdndSource;

TEST(X11FileDrop, FilesDroppedByAnotherProgramReachTheDropTarget) {
  if (!vell::testing::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  vell::testing::Xvfb server;
  ASSERT_FALSE(server.display().empty());
  vell::testing::UiTestEnvironment env;
  vell::testing::TempDataFolder data;  // drive C:
  ASSERT_TRUE(data.WriteFile("inside.txt", "on the program's drive"));
  // The name has a blank, to test unescaping, and the file lies outside drive C:, so the program
  // could not open it by its host path.
  const std::string outside = env.desktop() + "/Plan B.txt";
  std::filesystem::create_directories(env.desktop());
  {
    std::ofstream(outside) << "a plan";
  }
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "FileDropTest";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "FileDropTest", "", WS_POPUP | WS_VISIBLE, 100, 100, 200, 200, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  SetActiveWindow(window);
  vell::testing::OleLibrary ole;
  ASSERT_TRUE(ole.ready());
  CFileTarget target;
  target.release = ole.ReleaseStgMedium;
  // The target lives on the stack, so the registration has to be revoked before the test returns.
  ASSERT_EQ(ole.RegisterDragDrop(window, &target), S_OK);
  ASSERT_TRUE(vell::user::StartViewer(server.display().c_str()));
  vell::testing::PumpPending();

  // Another host's file, an address and a missing file are left out.
  XdndSource source(server.display(), "# dragged\r\nfile://" + Escaped(outside) +
                                          "\r\nhttp://example.com/x\r\nfile://otherhost/etc/x\r\nfile://" +
                                          data.Host("inside.txt") + "\r\nfile:///no/such/file\r\n");
  ASSERT_TRUE(source.ok());
  const ::Window viewer = static_cast<::Window>(vell::user::ViewerWindowId());
  ASSERT_NE(viewer, 0u);
  // In XDND the top byte of this word is the protocol version, here 5; the words after it name the
  // offered types.
  source.Send(viewer, "XdndEnter", 5L << 24, source.Atom("text/uri-list"), 0, 0);
  // The point is packed as x in the high 16 bits and y in the low: 150, 160. It lies inside the
  // window, which covers 100 to 300 both ways.
  source.Send(viewer, "XdndPosition", 0, (150L << 16) | 160L, CurrentTime, source.Atom("XdndActionCopy"));
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // No window messages are pumped here, so the status has to come without help from the window's
  // own thread.
  while (source.last != source.Atom("XdndStatus") && Clock::now() < deadline) {
    source.Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(source.last, source.Atom("XdndStatus"));
  EXPECT_EQ(source.word1 & 1, 1) << "the drop is accepted";
  source.Send(viewer, "XdndDrop", 0, CurrentTime, 0, 0);
  // Waits for both ends, the target's call and the source's notice. The pump is needed now, as the
  // drop is delivered on this thread. The deadline is the one set before the first wait.
  while ((!target.dropped || source.last != source.Atom("XdndFinished")) && Clock::now() < deadline) {
    source.Step();
    vell::testing::PumpPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(target.dropped);
  // The order is that of the dragged list. The outside file appears under the folder it was copied
  // to, the inside one under its drive path.
  EXPECT_EQ(target.files, (std::vector<std::string>{"C:\\Dropped\\Plan B.txt", "C:\\inside.txt"}));
  EXPECT_EQ(data.ReadFile("Dropped/Plan B.txt"), "a plan") << "a file from outside the drives is copied in";
  EXPECT_EQ(target.at.x, 150);
  EXPECT_EQ(target.at.y, 160);
  EXPECT_EQ(source.last, source.Atom("XdndFinished"));
  EXPECT_EQ(source.word1, 1) << "finished and taken";
  vell::user::StopViewer();
  // Revoked while both the window and the target still exist.
  ole.RevokeDragDrop(window);
  DestroyWindow(window);
}

TEST(X11FileDrop, DropFileBlocksAndAddressListsKeepToTheirBounds) {
  // The block is a 20-byte DROPFILES header, then each name with its zero, then one more zero that
  // ends the list.
  const std::vector<uint8_t> block = vell::user::MakeDropFiles({"/a", "/b c"}, POINT{3, 4});
  EXPECT_EQ(vell::user::ParseDropFiles(block.data(), block.size()), (std::vector<std::string>{"/a", "/b c"}));
  // Cut before the last name's end, or before the list's end: nothing.
  EXPECT_TRUE(vell::user::ParseDropFiles(block.data(), block.size() - 2).empty());
  EXPECT_TRUE(vell::user::ParseDropFiles(block.data(), block.size() - 1).empty());
  // Ten bytes do not even hold the header.
  EXPECT_TRUE(vell::user::ParseDropFiles(block.data(), 10).empty());
  std::vector<uint8_t> wide = block;
  // Byte 16 begins the fWide field, which marks names as UTF-16; such a block gives no names.
  wide[16] = 1;
  EXPECT_TRUE(vell::user::ParseDropFiles(wide.data(), wide.size()).empty());
  std::vector<uint8_t> far = block;
  // Byte 0 is the low byte of the offset to the names: 20 becomes 255, beyond the end of this
  // small block.
  far[0] = 0xFF;
  EXPECT_TRUE(vell::user::ParseDropFiles(far.data(), far.size()).empty());

  struct Case {
    const char* list;
    std::vector<std::string> paths;
  };
  // %2F and %41 decode to '/' and 'A'. An escape cut short, an encoded zero byte or a relative
  // address drops the entry, and "localhost" counts as this host.
  for (const Case& c : {Case{"file:///x%2Fy%41", {"/x/yA"}}, Case{"file://localhost/srv/a\n", {"/srv/a"}},
                        Case{"file:///bad%4", {}}, Case{"file:///nul%00byte", {}}, Case{"file:relative", {}},
                        Case{"ftp://h/f\r\n#file:///c", {}}})
    EXPECT_EQ(vell::user::PathsFromUriList(c.list), c.paths) << c.list;
  // Web addresses: http, https and ftp as they stand; comments, files, other schemes and a
  // bare scheme left out.
  for (const Case& c : {Case{"# a link\r\nhttps://example.com/a/\r\nfile:///x\r\nftp://h/f", {"https://example.com/a/", "ftp://h/f"}},
                        Case{"http://", {}}, Case{"mailto:a@b\njavascript:x\nhttp://h/p", {"http://h/p"}}, Case{"", {}}})
    EXPECT_EQ(vell::user::WebAddressesFromUriList(c.list), c.paths) << c.list;
}

}  // namespace
