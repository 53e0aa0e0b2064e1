// Pictures in message bodies as a person meets them: one user pastes a picture into a
// message and sends it, the other opens the message and sees the picture drawn.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "apps/deskclient/tests/journey_support.h"
#include "platform/gdi/png.h"
#include "platform/user/clipboard_store.h"

namespace vell::journey {
namespace {

// A 16 x 12 PNG of one colour (made with zlib for this test).
const uint8_t kRedPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x10, 0x00, 0x00, 0x00, 0x0c, 0x08, 0x02, 0x00, 0x00, 0x00, 0xe4, 0x85, 0xaa, 0xd6, 0x00, 0x00, 0x00, 0x15, 0x49,
    0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x38, 0x21, 0xa7, 0x41, 0x12, 0x62, 0x18, 0xd5, 0x30, 0xaa, 0x01, 0x3b, 0x02,
    0x00, 0x16, 0xf3, 0xca, 0x81, 0xd7, 0xe6, 0xd9, 0x54, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42,
    0x60, 0x82};

// Puts the PNG on the clipboard of the desktop in `folder`, as another program copying a
// picture does.
bool CopyPicture(const std::string& folder) {
  vell::user::Desktop desktop(folder);
  const uint32_t format = desktop.Open() ? desktop.Atom("Portable Network Graphics") : 0;
  ::mkdir((folder + "/clipboard").c_str(), 0700);
  vell::user::ClipboardStore clipboard(folder);
  if (format == 0 || !clipboard.Lock()) return false;
  const bool ok = clipboard.Empty(0, 0, 0) && clipboard.Put(format, std::vector<uint8_t>(std::begin(kRedPng), std::end(kRedPng)));
  clipboard.Unlock();
  return ok;
}

// The pictures the body of the window titled `title` shows: name, load state, size.
std::vector<std::vector<std::string>> Pictures(const WindowTree& t, const std::string& title) {
  const TreeWindow* w = t.Titled(title);
  std::vector<std::vector<std::string>> found;
  if (w == nullptr) return found;
  for (const TreeWindow* pane : t.Family(*w))
    for (const auto& line : pane->content)
      if (!line.empty() && line[0] == "picture") found.emplace_back(line.begin() + 1, line.end());
  return found;
}

// The picture is drawn: its image has its data (state 3) and a bitmap of the PNG's size.
bool DrawnPicture(const WindowTree& t, const std::string& title) {
  for (const auto& p : Pictures(t, title))
    if (p.size() >= 3 && p[1] == "3" && p[2] == "16x12") return true;
  return false;
}

// Writes to `to` a message whose body holds text and then the picture pasted from the
// clipboard of the desktop in `desktop`, and sends it.
void SendPicture(DeskDriver& w, const std::string& desktop, const std::string& to, const std::string& subject) {
  ASSERT_TRUE(w.Key('N', true));
  ASSERT_NE(w.WaitForWindow("Message"), nullptr) << Shown(w);
  ASSERT_TRUE(w.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  ASSERT_TRUE(w.Type(to + "\r"));
  ASSERT_TRUE(w.WaitFor([](const WindowTree& t) {
    const TreeWindow* f = t.Focus();
    return t.Titled("Message") != nullptr && f != nullptr && f->cls == "Edit" && f->text.empty();
  })) << Shown(w);
  ASSERT_TRUE(w.Type("\t" + subject + "\tHave a look: "));
  ASSERT_TRUE(w.WaitFor([&](const WindowTree& t) {
    const TreeWindow* m = t.Titled(subject);
    return m != nullptr && t.PaneText(*m).find("Have a look:") != std::string::npos;
  })) << Shown(w);
  ASSERT_TRUE(CopyPicture(desktop));
  ASSERT_TRUE(w.Key('V', true));
  ASSERT_TRUE(w.WaitFor([&](const WindowTree& t) { return DrawnPicture(t, subject); })) << Shown(w);
  ASSERT_TRUE(w.Key(VK_RETURN, true));
  ASSERT_TRUE(w.WaitFor([&](const WindowTree& t) { return t.Titled(subject) != nullptr && !Unsent(t, subject); }))
      << Shown(w);
}

// Opens `subject` from the mailbox: the picture is drawn. Its name, empty when none.
std::string ReceivedPicture(DeskDriver& r, const std::string& subject) {
  EXPECT_TRUE(r.ChooseMenu(kOpenMailbox)) << Shown(r);
  EXPECT_TRUE(r.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Mailbox");
    return w != nullptr && t.HasRow(*w, subject);
  })) << Shown(r);
  EXPECT_TRUE(r.ClickRow("Mailbox", subject, true)) << Shown(r);
  EXPECT_NE(r.WaitForWindow(subject), nullptr) << Shown(r);
  EXPECT_TRUE(r.WaitFor([&](const WindowTree& t) { return DrawnPicture(t, subject); })) << Shown(r);
  const auto pictures = Pictures(r.last(), subject);
  EXPECT_EQ(pictures.size(), 1u) << Shown(r);
  return pictures.empty() ? std::string() : pictures[0][0];
}

// How many pixels of the client's screen (asked for with SIGUSR1, written to `path`) have
// the picture's colour.
int PicturePixels(Client& c, const std::string& path) {
  ::unlink(path.c_str());
  if (!Eventually([&] {
        ::kill(c.pid(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return ::access(path.c_str(), R_OK) == 0;
      }))
    return -1;
  std::unique_ptr<vell::gdi::Surface> screen;
  if (!Eventually([&] { return (screen = vell::gdi::ReadPng(path)) != nullptr; })) return -1;
  int n = 0;
  for (int32_t y = 0; y < screen->height(); ++y)
    for (int32_t x = 0; x < screen->width(); ++x) {
      const uint32_t rgb = screen->ToRgb(screen->Get(x, y)) & 0xFFFFFF;
      n += rgb == 0xC81E28 || rgb == 0x281EC8 ? 1 : 0;
    }
  return n;
}

// The picture goes as an attachment of the message ("Picture.png"), and the reader's body
// loads it from there. A sender without the right to upload (a new post office's users) has
// the upload refused: the picture then stays in the body with its data and arrives all the same.
TEST_F(Journey, APicturePastedIntoAMessageReachesItsReader) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  ASSERT_NO_FATAL_FAILURE(MakeUser(*admin.driver, "dave", "Dave", "Dawson", "pw-dave"));
  Client& dave = StartClient();
  ASSERT_TRUE(dave.LogIn("dave", "pw-dave")) << Shown(*dave.driver) << dave.Log();

  ASSERT_NO_FATAL_FAILURE(SendPicture(*admin.driver, out.path() + "/client0/desktop", "dave", "Picture note"));
  EXPECT_EQ(ReceivedPicture(*dave.driver, "Picture note"), "Picture.png") << admin.Log() << dave.Log();
  // Drawn on Dave's screen: the 16 x 12 pixels of its colour.
  EXPECT_GE(PicturePixels(dave, out.path() + "/client1/screen.png"), 16 * 12);

  ASSERT_NO_FATAL_FAILURE(SendPicture(*dave.driver, out.path() + "/client1/desktop", "Administrator", "Back to you"));
  // It came inside the body (named by no attachment).
  EXPECT_EQ(ReceivedPicture(*admin.driver, "Back to you"), "") << admin.Log() << dave.Log();
}

// A forward of a message whose body holds a picture carries the picture: the forward the
// reader writes shows it drawn, and so does the copy that reaches the one it is sent to.
TEST_F(Journey, AForwardedMessageKeepsItsPicture) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  ASSERT_NO_FATAL_FAILURE(MakeUser(*admin.driver, "dave", "Dave", "Dawson", "pw-dave"));
  Client& dave = StartClient();
  ASSERT_TRUE(dave.LogIn("dave", "pw-dave")) << Shown(*dave.driver) << dave.Log();
  ASSERT_NO_FATAL_FAILURE(SendPicture(*admin.driver, out.path() + "/client0/desktop", "dave", "Picture note"));
  ASSERT_EQ(ReceivedPicture(*dave.driver, "Picture note"), "Picture.png") << admin.Log() << dave.Log();

  DeskDriver& d = *dave.driver;
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return ButtonEnabled(t, "Picture note", "Forward"); })) << Shown(d);
  ASSERT_TRUE(d.ClickButton("Picture note", "Forward")) << Shown(d);
  std::string forward;
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    for (const TreeWindow& w : t.windows)
      if (w.visible && w.depth == 2 && w.text.find("Picture note") != std::string::npos && w.text != "Picture note" &&
          ButtonEnabled(t, w.text, "Send")) {
        forward = w.text;
        return t.Focus() != nullptr && t.Focus()->cls == "Edit" && t.Focus()->text.empty();
      }
    return false;
  })) << Shown(d);
  EXPECT_TRUE(d.WaitFor([&](const WindowTree& t) { return DrawnPicture(t, forward); })) << Shown(d) << dave.Log();
  ASSERT_TRUE(d.Type("Administrator\r"));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(forward);
    return w != nullptr && !t.BoxText(*w, 0).empty();
  })) << Shown(d);
  ASSERT_TRUE(d.Key(VK_RETURN, true));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return t.Titled(forward) != nullptr && !Unsent(t, forward); }))
      << Shown(d);
  EXPECT_EQ(ReceivedPicture(*admin.driver, forward), "Picture.png") << admin.Log() << dave.Log();
}

}  // namespace
}  // namespace vell::journey
