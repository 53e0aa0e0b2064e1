// The viewers as a person gets them, deskclient against deskserver as processes on desktops of
// their own (headless): the plug-ins the program was built with load without being copied
// anywhere, a copy in the data folder standing in for the built one; and a movie and a PCX
// picture attached to a message with Attach File arrive with it and open from the received
// message's window in the viewers' windows.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apps/deskserver/tests/process_fixture.h"
#include "extensions/cxmovie/tests/movie_fixtures.h"
#include "platform/user/desktop.h"
#include "platform/user/desktop_link.h"
#include "platform/win32/user.h"
#include "testing/desktop_spawn.h"
#include "testing/temp_folder.h"
#include "testing/window_tree.h"

namespace {

using vell::testing::DeskDriver;
using vell::testing::Eventually;
using vell::testing::TreeWindow;
using vell::testing::WindowTree;

enum : uint32_t {
  kPrivateChat = 10000,
  kOpenMailbox = 347,
  kAttachFile = 160,
  kViewFile = 339,
  kSaveAttachment = 161,
  kInsertFile = 402,
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder the build puts the plug-ins in: "Plugins" beside the program.
std::string BuiltPlugins() {
  const std::string program = DESKCLIENT_PATH;
  return program.substr(0, program.rfind('/')) + "/Plugins";
}

// deskclient on a desktop of its own under `root`, its data folder `root`/data.
class Desk {
 public:
  Desk(const std::string& root, uint16_t port) : root_(root) {
    std::filesystem::create_directories(root + "/data");
    std::ofstream(root + "/data/deskclient.INI") << "[ZUDarid]\r\nDEBUG=1\r\n";
    pid_ = vell::testing::SpawnOnDesktop(root + "/desktop",
                                         {DESKCLIENT_PATH, "--data", root + "/data", "--port", std::to_string(port)},
                                         root + "/out.txt");
    driver = std::make_unique<DeskDriver>(root + "/desktop", pid_);
  }
  ~Desk() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      (void)::waitpid(pid_, &status, 0);
    }
  }
  std::string Log() const { return Slurp(root_ + "/data/deskclient.LOG") + Slurp(root_ + "/out.txt"); }
  bool LogSays(const std::string& text) const { return Log().find(text) != std::string::npos; }
  std::string Shown() const { return driver->last().Describe(); }

  std::unique_ptr<DeskDriver> driver;

 private:
  std::string root_;
  pid_t pid_ = -1;
};

TEST(Viewers, TheBuiltPlugInsLoadWithoutACopyAndADataFolderCopyStandsIn) {
  vell::testing::TempDataFolder out;
  // The user has put a copy of the PCX viewer into the data folder's "Plugins".
  const std::string mine = out.Host("client/data/Plugins/cxpcx.so");
  std::filesystem::create_directories(out.Host("client/data/Plugins"));
  std::filesystem::copy_file(BuiltPlugins() + "/cxpcx.so", mine);
  std::filesystem::permissions(mine, std::filesystem::perms::owner_all);
  Desk desk(out.Host("client"), vell::testing::FreePort());
  ASSERT_TRUE(Eventually([&] { return desk.LogSays("Login window open"); })) << desk.Log();
  // The movie viewer from beside the program; the PCX viewer once, from the data folder.
  EXPECT_TRUE(desk.LogSays("Plugins: cxmovie.so loaded from " + BuiltPlugins() + "/cxmovie.so")) << desk.Log();
  EXPECT_TRUE(desk.LogSays("Plugins: cxpcx.so loaded from " + mine)) << desk.Log();
  EXPECT_FALSE(desk.LogSays("Plugins: cxpcx.so loaded from " + BuiltPlugins())) << desk.Log();
  // The New menu's built-in chat says what it opens.
  ASSERT_TRUE(vell::user::StartDesktopLink(vell::user::Desktop(out.Host("client/desktop")).Id()));
  ASSERT_TRUE(desk.driver->WaitFor([](const WindowTree& t) { return t.BarItem(kPrivateChat) != nullptr; })) << desk.Shown();
  EXPECT_EQ(desk.driver->last().BarItem(kPrivateChat)->text, "&Private Chat");
}

// Whether a form box inside `w` shows `text` (the rows of its lists among them).
// The size a message's file row draws beside the name `name`; "<none>" when there is no such row.
std::string SizeShown(const WindowTree& t, const TreeWindow& w, const std::string& name) {
  for (const auto& box : t.Content(w, "box"))
    if (box.size() >= 3 && box[2] == name) return box.size() >= 6 ? box[5] : "";
  return "<none>";
}

// A file's size in whole kilobytes, rounded up, as its row shows it.
std::string KilobytesText(size_t bytes) { return std::to_string((bytes + 1023) / 1024) + "K"; }

// The visible edit windows of the window titled `title` that lie off its subject box (7):
// an editor left behind where the box no longer is. Their places, as text.
std::string StrayEditors(const WindowTree& t, const std::string& title) {
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return "<no window>";
  // The form's box 7, a text (the toolbar numbers a button 7 as well).
  RECT subject{};
  bool found = false;
  for (const auto& box : t.Content(*w, "box"))
    if (box.size() > 4 && box[0] == "7" && box[1] == "17")
      found = std::sscanf(box[4].c_str(), "%d,%d,%d,%d", &subject.left, &subject.top, &subject.right,
                          &subject.bottom) == 4;
  if (!found) return "<no subject box>";
  std::string stray;
  for (const TreeWindow* c : t.Family(*w)) {
    if (c == w || !c->visible || c->cls != "Edit") continue;
    const RECT& r = c->rect;
    const bool onSubject = r.left < subject.right && subject.left < r.right && r.top < subject.bottom && subject.top < r.bottom;
    if (!onSubject)
      stray += "\"" + c->text + "\" at " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
               std::to_string(r.right) + "," + std::to_string(r.bottom) + " ";
  }
  return stray;
}

bool HasBoxText(const WindowTree& t, const TreeWindow& w, const std::string& text) {
  for (const auto& box : t.Content(w, "box"))
    if (box.size() >= 3 && box[2].find(text) != std::string::npos) return true;
  return false;
}

// Whether the keyboard's focus is in the window titled `title`.
bool FocusInside(const WindowTree& t, const std::string& title) {
  const TreeWindow* w = t.Titled(title);
  for (const TreeWindow* f = t.Focus(); f != nullptr && w != nullptr; f = t.Window(f->parent))
    if (f == w) return true;
  return false;
}

// A 24-bit PCX picture of 80 x 60: its left half one colour, its right half another.
std::string PcxPicture() {
  std::string d(128, '\0');
  d[0] = 10, d[1] = 5, d[2] = 1, d[3] = 8;
  d[8] = 79, d[10] = 59;  // xmax, ymax
  d[12] = 72, d[14] = 72;
  d[65] = 3, d[66] = 80;  // planes, bytes per line
  for (int y = 0; y < 60; ++y)
    for (int plane = 0; plane < 3; ++plane)
      for (uint32_t colour : {0x12A456u, 0xF03090u}) {
        d += static_cast<char>(0xC0 | 40);
        d += static_cast<char>(colour >> (16 - 8 * plane) & 0xFF);
      }
  return d;
}

// deskserver on a free port, and deskclient logged in as its administrator at its desktop.
class Attachments : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_data.WriteFile("deskserver.INI", "[ZUDarid]\r\nLOGINDELAY=1\r\n"));
    port = vell::testing::FreePort();
    ASSERT_NE(port, 0);
    server = std::make_unique<vell::testing::Server>(
        server_data.path(), out.path() + "/server",
        std::vector<std::string>{"--port", std::to_string(port), "--admin-password", vell::testing::kPassword});
    ASSERT_TRUE(server->WaitListening()) << server->Errors();
  }
  void TearDown() override {
    desk.reset();
    if (server) {
      EXPECT_EQ(server->Stop(), 0);
    }
  }
  void LogIn() {
    desk = std::make_unique<Desk>(out.Host("client"), port);
    ASSERT_TRUE(vell::user::StartDesktopLink(vell::user::Desktop(out.Host("client/desktop")).Id()));
    DeskDriver& d = *desk->driver;
    ASSERT_NE(d.WaitForWindow("Login"), nullptr) << desk->Log();
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
    ASSERT_TRUE(d.Type(std::string(vell::testing::kAdmin) + "\t" + vell::testing::kPassword + "\r"));
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
      const TreeWindow* w = t.Titled("Desktop");
      return w != nullptr && t.HasRow(*w, "MailBox");
    })) << desk->Shown() << desk->Log();
  }

  // A new message to the writer with `subject` and the data folder's files `names` attached
  // with Attach File, sent, its window closed, and the copy that arrived opened from the
  // mailbox.
  void SendAndOpenReceived(const std::string& subject, const std::vector<std::string>& names) {
    DeskDriver& d = *desk->driver;
    // The name completed with Return, then the subject and body.
    ASSERT_TRUE(d.Key('N', true));
    ASSERT_NE(d.WaitForWindow("Message"), nullptr) << desk->Shown();
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
    ASSERT_TRUE(d.Type(std::string(vell::testing::kAdmin) + "\r"));
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
      const TreeWindow* f = t.Focus();
      return f != nullptr && f->cls == "Edit" && f->text.empty() && !t.BoxText(*t.Titled("Message"), 0).empty();
    })) << desk->Shown();
    ASSERT_TRUE(d.Type("\t" + subject + "\tAttached."));
    ASSERT_NE(d.WaitForWindow(subject), nullptr) << desk->Shown();
    // Attach File: the file dialog takes the file's name.
    for (const std::string& name : names) {
      ASSERT_TRUE(d.ChooseMenu(kAttachFile)) << desk->Shown();
      ASSERT_NE(d.WaitForWindow("Upload File"), nullptr) << desk->Shown();
      ASSERT_TRUE(d.Type(name + "\r"));
      ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
        const TreeWindow* w = t.Titled(subject);
        return t.Titled("Upload File") == nullptr && w != nullptr && HasBoxText(t, *w, name);
      })) << desk->Shown() << desk->Log();
    }
    // Each upload shows its progress in a window of its own, which has the keys while it runs.
    // Back in the message, Ctrl+Return sends it; sent, its window no longer calls it unsent.
    // Closed, the mailbox opens the copy that arrived.
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return FocusInside(t, subject); })) << desk->Shown();
    ASSERT_TRUE(d.Key(VK_RETURN, true));
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
      return t.Titled(subject) != nullptr && !HasBoxText(t, *t.Titled(subject), "Unsent");
    })) << desk->Shown() << desk->Log();
    ASSERT_TRUE(d.Key(VK_F4, true));
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return t.Titled(subject) == nullptr; })) << desk->Shown();
    ASSERT_TRUE(d.ChooseMenu(kOpenMailbox)) << desk->Shown();
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
      const TreeWindow* w = t.Titled("Mailbox");
      return w != nullptr && t.HasRow(*w, subject);
    })) << desk->Shown() << desk->Log();
    ASSERT_TRUE(d.ClickRow("Mailbox", subject, true)) << desk->Shown();
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
      const TreeWindow* w = t.Titled(subject);
      if (w == nullptr) return false;
      for (const std::string& name : names)
        if (!HasBoxText(t, *w, name)) return false;
      return true;
    })) << desk->Shown() << desk->Log();
  }

  // The file chosen with a click in the received message's list and opened (the menu's View
  // File, or the toolbar's Open File): the program asks before opening what it downloaded,
  // and the viewer that takes the data shows it in a window titled with the file's name.
  void OpenAttachment(const std::string& subject, const std::string& name, bool viewFile) {
    DeskDriver& d = *desk->driver;
    ASSERT_TRUE(d.ClickButton(subject, name)) << desk->Shown();
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
      for (const auto& box : t.Content(*t.Titled(subject), "box"))
        if (box.size() >= 4 && box[2] == name) return box[3].find('h') != std::string::npos;
      return false;
    })) << desk->Shown();
    if (viewFile) {
      ASSERT_TRUE(d.ChooseMenu(kViewFile)) << desk->Shown();
    } else {
      ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return t.ButtonEnabled(subject, "Open File"); })) << desk->Shown();
      ASSERT_TRUE(d.ClickButton(subject, "Open File")) << desk->Shown();
    }
    ASSERT_NE(d.WaitForWindow("Launch File"), nullptr) << desk->Shown() << desk->Log();
    ASSERT_TRUE(d.Key(VK_RETURN));
    ASSERT_NE(d.WaitForWindow(name), nullptr) << desk->Shown() << desk->Log();
  }

  vell::testing::TempDataFolder server_data, out;
  uint16_t port = 0;
  std::unique_ptr<vell::testing::Server> server;
  std::unique_ptr<Desk> desk;
};

TEST_F(Attachments, AMovieAndAPcxAttachedWithAttachFileOpenFromTheReceivedMessage) {
  cxmovie::testing::MovieSpec spec;
  spec.width = 96;
  spec.height = 64;
  spec.seconds = 2;
  std::string error;
  const std::vector<uint8_t> movie = cxmovie::testing::MakeMovie(spec, &error);
  ASSERT_FALSE(movie.empty()) << error;
  ASSERT_TRUE(out.WriteFile("client/data/clip.mov", std::string(movie.begin(), movie.end())));
  ASSERT_TRUE(out.WriteFile("client/data/picture.pcx", PcxPicture()));
  ASSERT_NO_FATAL_FAILURE(LogIn());
  ASSERT_NO_FATAL_FAILURE(SendAndOpenReceived("Two pictures", {"picture.pcx", "clip.mov"}));
  DeskDriver& d = *desk->driver;
  // Each row of the received message's file list shows its file's size; no editor lies off
  // the box it edits.
  {
    const WindowTree& t = d.last();
    EXPECT_EQ(StrayEditors(t, "Two pictures"), "") << desk->Shown();
    const TreeWindow* w = t.Titled("Two pictures");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(SizeShown(t, *w, "picture.pcx"), KilobytesText(PcxPicture().size())) << desk->Shown();
    EXPECT_EQ(SizeShown(t, *w, "clip.mov"), KilobytesText(movie.size())) << desk->Shown();
  }
  ASSERT_NO_FATAL_FAILURE(OpenAttachment("Two pictures", "picture.pcx", true));
  // The picture is closed again (Control-F4 on its window) before the next download: the
  // program keeps working without its viewer window.
  ASSERT_TRUE(d.Key(VK_F4, true));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("picture.pcx") == nullptr; }))
      << desk->Shown() << desk->Log();
  ASSERT_NO_FATAL_FAILURE(OpenAttachment("Two pictures", "clip.mov", false));
  // The movie plays in the movie viewer's own window, owned by the main window that holds the
  // message, so that a click on the main window leaves it above.
  const WindowTree& t = d.last();
  const TreeWindow* viewer = t.Titled("clip.mov");
  EXPECT_EQ(viewer->cls, "ZODAWinViewerClass");
  const TreeWindow* main = t.Titled("Two pictures");
  ASSERT_NE(main, nullptr) << desk->Shown();
  while (main != nullptr && main->parent != 0) main = t.Window(main->parent);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(viewer->owner, main->handle) << desk->Shown();
}

// An MPEG-4 file with sound, whose pictures tell their size only in their first sample,
// arrives in pieces and plays with its pictures: the viewer's window takes the size of its
// 64 rows and the controller's bar (sound alone would leave it the bar's height).
TEST_F(Attachments, AnMp4MovieOpensWithItsPicturesWhileItArrives) {
  cxmovie::testing::MovieSpec spec;
  spec.width = 96;
  spec.height = 64;
  spec.seconds = 4;
  spec.noise = true;  // large pictures: the file comes in many pieces
  spec.mp4 = true;
  spec.sound = true;
  spec.keyFrameInterval = 5;
  std::string error;
  const std::vector<uint8_t> movie = cxmovie::testing::MakeMovie(spec, &error);
  ASSERT_FALSE(movie.empty()) << error;
  ASSERT_GT(movie.size(), 100000u);
  ASSERT_TRUE(out.WriteFile("client/data/clip.mp4", std::string(movie.begin(), movie.end())));
  ASSERT_NO_FATAL_FAILURE(LogIn());
  ASSERT_NO_FATAL_FAILURE(SendAndOpenReceived("A film", {"clip.mp4"}));
  const TreeWindow* film = desk->driver->last().Titled("A film");
  ASSERT_NE(film, nullptr);
  EXPECT_EQ(SizeShown(desk->driver->last(), *film, "clip.mp4"), KilobytesText(movie.size())) << desk->Shown();
  ASSERT_NO_FATAL_FAILURE(OpenAttachment("A film", "clip.mp4", false));
  ASSERT_TRUE(desk->driver->WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("clip.mp4");
    const int32_t height = w != nullptr ? w->rect.bottom - w->rect.top : 0;
    return w != nullptr && w->cls == "ZODAWinViewerClass" && height > 64 + 16 && height < 160;
  })) << desk->Shown() << desk->Log();
}

// A movie whose file was cut short (its header first, its data ending in the middle) opens,
// and at the end of the data the viewer stays with what came while an alert names the file
// and says the movie is incomplete. The viewer is listed in the Window menu, and choosing it
// there brings it forward.
TEST_F(Attachments, AMovieCutShortStaysOpenWithWhatCameAndIsListedInTheWindowMenu) {
  constexpr uint32_t kFirstViewerItem = 9920;
  cxmovie::testing::MovieSpec spec;
  spec.width = 96;
  spec.height = 64;
  spec.seconds = 4;
  std::string error;
  std::vector<uint8_t> movie = cxmovie::testing::MakeMovie(spec, &error);
  ASSERT_FALSE(movie.empty()) << error;
  const std::string bytes(movie.begin(), movie.end());
  const size_t data = bytes.find("mdat");
  ASSERT_NE(data, std::string::npos);
  ASSERT_TRUE(out.WriteFile("client/data/cut.mov", bytes.substr(0, data + (bytes.size() - data) / 2)));
  ASSERT_NO_FATAL_FAILURE(LogIn());
  ASSERT_NO_FATAL_FAILURE(SendAndOpenReceived("A short film", {"cut.mov"}));
  DeskDriver& d = *desk->driver;
  ASSERT_NO_FATAL_FAILURE(OpenAttachment("A short film", "cut.mov", false));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    return t.AlertText().find("cut.mov: the movie is incomplete") != std::string::npos;
  })) << desk->Shown() << desk->Log();
  EXPECT_NE(d.last().AlertText().find("The plugin could not interpret some of the data."), std::string::npos)
      << d.last().AlertText();
  ASSERT_TRUE(d.Key(VK_RETURN));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() == nullptr; })) << desk->Shown();
  // Still there after the program has gone on: listed, and brought forward when chosen.
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const auto* item = t.BarItem(kFirstViewerItem);
    return item != nullptr && item->text == "cut.mov";
  })) << desk->Shown();
  // The mailbox brought forward from its menu leaves the viewer behind; the Window menu brings
  // it back.
  ASSERT_TRUE(d.ChooseMenu(kOpenMailbox)) << desk->Shown();
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* viewer = t.Titled("cut.mov");
    return viewer != nullptr && !viewer->active;
  })) << desk->Shown();
  ASSERT_TRUE(d.ChooseMenu(kFirstViewerItem)) << desk->Shown() << desk->Log();
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* viewer = t.Titled("cut.mov");
    return viewer != nullptr && viewer->cls == "ZODAWinViewerClass" && viewer->active;
  })) << desk->Shown();
}

}  // namespace

namespace {

// A download of many megabytes, Save Attachment on an attachment of 10 MB: the link stays up
// for all of it and the file in "Download" is the one sent, byte for byte.
TEST_F(Attachments, ATenMegabyteAttachmentSavesWhole) {
  std::string bytes(10 * 1024 * 1024, '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  ASSERT_TRUE(out.WriteFile("client/data/big.bin", bytes));
  ASSERT_NO_FATAL_FAILURE(LogIn());
  ASSERT_NO_FATAL_FAILURE(SendAndOpenReceived("Big file", {"big.bin"}));
  DeskDriver& d = *desk->driver;
  ASSERT_TRUE(d.ClickButton("Big file", "big.bin")) << desk->Shown();
  ASSERT_TRUE(d.ChooseMenu(kSaveAttachment)) << desk->Shown();
  const std::string saved = out.Host("client/data/Download/big.bin");
  // Done when the file has its full size; a broken link leaves it short.
  EXPECT_TRUE(d.WaitFor(
      [&](const WindowTree&) {
        std::error_code ec;
        return std::filesystem::file_size(saved, ec) == bytes.size();
      },
      240))
      << desk->Shown() << desk->Log();
  EXPECT_TRUE(Slurp(saved) == bytes) << Slurp(saved).size() << "\n" << desk->Log();
}

// Insert File in a folder window (the desktop's) uploads the file the user picks into it.
TEST_F(Attachments, InsertFileUploadsTheChosenFileIntoTheFolder) {
  ASSERT_TRUE(out.WriteFile("client/data/plan.txt", "the first plan"));
  ASSERT_NO_FATAL_FAILURE(LogIn());
  DeskDriver& d = *desk->driver;
  ASSERT_TRUE(d.ChooseMenu(kInsertFile)) << desk->Shown();
  ASSERT_NE(d.WaitForWindow("Upload File"), nullptr) << desk->Shown();
  ASSERT_TRUE(d.Type("plan.txt\r"));
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Desktop");
    return w != nullptr && t.HasRow(*w, "plan.txt");
  })) << desk->Shown() << desk->Log();
}

}  // namespace

namespace {

// The progress window of the transfer of `name`, titled with its percent and the name.
const TreeWindow* ProgressWindow(const WindowTree& t, const std::string& name) {
  for (const TreeWindow& w : t.windows)
    if (w.visible && w.text.size() > name.size() + 2 && w.text.compare(w.text.size() - name.size(), name.size(), name) == 0 &&
        w.text[w.text.size() - name.size() - 1] == ' ' && w.text[w.text.size() - name.size() - 2] == '%')
      return &w;
  return nullptr;
}

// What a transfer's progress window shows while it runs: the file's name, its size, the bytes
// so far (no more than the size), the percent, and once a second has passed the seconds left
// (a fast transfer may end before that).
struct ProgressSeen {
  std::string heading, name, size, done, percent, left;
};
bool SeeProgress(const WindowTree& t, const std::string& name, ProgressSeen* seen) {
  const TreeWindow* w = ProgressWindow(t, name);
  if (w == nullptr) return false;
  seen->name = t.BoxText(*w, 1100);
  seen->size = t.BoxText(*w, 1101);
  seen->done = t.BoxText(*w, 1102);
  seen->percent = t.BoxText(*w, 1103);
  seen->left = t.BoxText(*w, 1104);
  seen->heading = HasBoxText(t, *w, "Uploading file:") ? "Uploading file:" : HasBoxText(t, *w, "Downloading file:") ? "Downloading file:" : "";
  return !seen->size.empty();
}

// Whether the message header of the window titled `title` shows its To, Subject and Files
// rows whole, the row of `file` among them: each lies inside the header pane (the pane that
// holds the "Subject:" label), none scrolled out of it.
bool HeaderShowsItsRows(const WindowTree& t, const std::string& title, const std::string& file) {
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return false;
  for (const TreeWindow* pane : t.Family(*w)) {
    bool header = false;
    for (const auto& line : pane->content) header = header || (line.size() > 1 && line[0] == "box" && line[1] == "15");
    if (!header) continue;
    int inside = 0;
    for (const auto& line : pane->content) {
      // box | id | class | text | flags | left,top,right,bottom
      if (line.size() < 6 || line[0] != "box") continue;
      const bool wanted = line[1] == "8" || line[1] == "15" || line[1] == "12" || (line[1] == "13" && line[3] == file);
      if (!wanted) continue;
      RECT r{};
      if (std::sscanf(line[5].c_str(), "%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom) != 4) return false;
      if (r.top < pane->rect.top || r.bottom > pane->rect.bottom) return false;
      ++inside;
    }
    return inside == 4;
  }
  return false;
}

// A file of `size` bytes that do not compress.
std::string NoiseFile(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// Attach File and Save Attachment each show their progress window with its figures filled
// in while the file travels: the name, the size, the bytes so far and the percent.
TEST_F(Attachments, TheProgressWindowsOfAnUploadAndADownloadShowTheirFigures) {
  const std::string bytes = NoiseFile(48 * 1024 * 1024);
  const std::string size = std::to_string(bytes.size());
  ASSERT_TRUE(out.WriteFile("client/data/large.bin", bytes));
  ASSERT_NO_FATAL_FAILURE(LogIn());
  DeskDriver& d = *desk->driver;
  ProgressSeen seen;
  auto check = [&](const std::string& heading) {
    EXPECT_EQ(seen.heading, heading) << desk->Shown();
    EXPECT_EQ(seen.name, "large.bin");
    EXPECT_EQ(seen.size, size);
    ASSERT_FALSE(seen.done.empty());
    EXPECT_LE(std::stoull(seen.done), bytes.size());
    ASSERT_FALSE(seen.percent.empty());
    EXPECT_LE(std::stoi(seen.percent), 100);
    if (!seen.left.empty()) {
      EXPECT_GE(std::stoi(seen.left), 0);
    }
  };

  // Attach File in a new message to the writer.
  ASSERT_TRUE(d.Key('N', true));
  ASSERT_NE(d.WaitForWindow("Message"), nullptr) << desk->Shown();
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  ASSERT_TRUE(d.Type(std::string(vell::testing::kAdmin) + "\r"));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* f = t.Focus();
    return f != nullptr && f->cls == "Edit" && f->text.empty() && !t.BoxText(*t.Titled("Message"), 0).empty();
  })) << desk->Shown();
  ASSERT_TRUE(d.Type("\tLarge file\tAttached."));
  ASSERT_NE(d.WaitForWindow("Large file"), nullptr) << desk->Shown();
  ASSERT_TRUE(d.ChooseMenu(kAttachFile)) << desk->Shown();
  ASSERT_NE(d.WaitForWindow("Upload File"), nullptr) << desk->Shown();
  ASSERT_TRUE(d.Type("large.bin\r"));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return SeeProgress(t, "large.bin", &seen); }, 120))
      << desk->Shown() << desk->Log();
  ASSERT_NO_FATAL_FAILURE(check("Uploading file:"));
  ASSERT_TRUE(d.WaitFor(
      [&](const WindowTree& t) {
        const TreeWindow* w = t.Titled("Large file");
        return ProgressWindow(t, "large.bin") == nullptr && w != nullptr && HasBoxText(t, *w, "large.bin");
      },
      240))
      << desk->Shown() << desk->Log();
  // The header made room for the Files row: "To:" and the rest stay in sight above it.
  EXPECT_TRUE(HeaderShowsItsRows(d.last(), "Large file", "large.bin")) << desk->Shown();

  // Sent, and the copy that arrived saved with Save Attachment.
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return FocusInside(t, "Large file"); })) << desk->Shown();
  ASSERT_TRUE(d.Key(VK_RETURN, true));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    return t.Titled("Large file") != nullptr && !HasBoxText(t, *t.Titled("Large file"), "Unsent");
  })) << desk->Shown() << desk->Log();
  ASSERT_TRUE(d.Key(VK_F4, true));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return t.Titled("Large file") == nullptr; })) << desk->Shown();
  ASSERT_TRUE(d.ChooseMenu(kOpenMailbox)) << desk->Shown();
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Mailbox");
    return w != nullptr && t.HasRow(*w, "Large file");
  })) << desk->Shown() << desk->Log();
  ASSERT_TRUE(d.ClickRow("Mailbox", "Large file", true)) << desk->Shown();
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Large file");
    return w != nullptr && HasBoxText(t, *w, "large.bin");
  })) << desk->Shown() << desk->Log();
  ASSERT_TRUE(d.ClickButton("Large file", "large.bin")) << desk->Shown();
  ASSERT_TRUE(d.ChooseMenu(kSaveAttachment)) << desk->Shown();
  seen = ProgressSeen{};
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return SeeProgress(t, "large.bin", &seen); }, 120))
      << desk->Shown() << desk->Log();
  ASSERT_NO_FATAL_FAILURE(check("Downloading file:"));
  const std::string saved = out.Host("client/data/Download/large.bin");
  EXPECT_TRUE(d.WaitFor(
      [&](const WindowTree&) {
        std::error_code ec;
        return std::filesystem::file_size(saved, ec) == bytes.size();
      },
      240))
      << desk->Shown() << desk->Log();
}

}  // namespace
