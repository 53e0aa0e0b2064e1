// What the journeys share: deskserver on a fresh post office, deskclient processes on desktops
// of their own driven by injected input, and the steps a person takes again and again (making
// a user, writing a message) with the checks of the window tree they rely on.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "apps/deskserver/tests/process_fixture.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "platform/user/desktop.h"
#include "platform/user/desktop_link.h"
#include "platform/win32/user.h"
#include "testing/desktop_spawn.h"
#include "testing/temp_folder.h"
#include "testing/window_tree.h"

namespace vell::journey {


using vell::testing::DeskDriver;
using vell::testing::Eventually;
using vell::testing::TreeMenuItem;
using vell::testing::TreeWindow;
using vell::testing::WindowTree;

// Menu commands a person chooses.
enum : uint32_t {
  kNewMessage = 2,
  kReply = 153,
  kForward = 154,
  kNewUser = 202,
  kOpenMailbox = 347,
  kAddToBookmarks = 276,
};
// Boxes of the forms the journey fills: the user form's fields, rights and OK; a message's
// sender, recipients and subject.
enum : long {
  kUserId = 1201,
  kFirstName = 1202,
  kLastName = 1204,
  kPasswordBox = 1217,
  kMayLogIn = 1216,
  kMayAddress = 1210,
  kMayForward = 1240,
  kUserOK = 2000,
  kFrom = 5,
  kSubject = 7,
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One deskclient on a desktop of its own, with its data folder, log and driver.
class Client {
 public:
  // `debug` is the INI's [ZUDarid] DEBUG: the log the journeys print when they fail.
  Client(const std::string& root, uint16_t port, int debug = 1) : root_(root) {
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/data").c_str(), 0700);
    std::ofstream(root + "/data/deskclient.INI") << "[ZUDarid]\r\nDEBUG=" << debug << "\r\n";
    pid_ = vell::testing::SpawnOnDesktop(root + "/desktop",
                                         {DESKCLIENT_PATH, "--screenshot", root + "/screen.png", "--data",
                                          root + "/data", "--port", std::to_string(port)},
                                         root + "/out.txt");
    driver = std::make_unique<DeskDriver>(root + "/desktop", pid_);
  }
  ~Client() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      (void)::waitpid(pid_, &status, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // True once the program has ended; never blocks.
  bool Ended() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }
  // What the program wrote (its log, console output and errors).
  std::string Log() const { return ReadFile(root_ + "/data/deskclient.LOG") + ReadFile(root_ + "/out.txt"); }
  // Runs this process's end of the client's desktop link (one desktop at a time). The driver
  // needs none: it sends from a socket of its own.
  bool Link() { return vell::user::StartDesktopLink(vell::user::Desktop(root_ + "/desktop").Id()); }

  // The login window filled in as a person types it; true once the desktop lists the mailbox.
  bool LogIn(const std::string& user, const std::string& password) {
    DeskDriver& d = *driver;
    if (d.WaitForWindow("Login") == nullptr) return false;
    // The user id box takes the keys first.
    if (!d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; })) return false;
    if (!d.Type(user + "\t" + password + "\r")) return false;
    return d.WaitFor([](const WindowTree& t) {
      const TreeWindow* w = t.Titled("Desktop");
      return w != nullptr && t.HasRow(*w, "MailBox");
    });
  }

  // How many times the client played these 8-bit samples (the WAV files its sounds are written to).
  int TimesPlayed(const std::string& samples) const {
    int times = 0;
    for (int n = 1; n <= 64; ++n) {
      const std::string wave =
          ReadFile(root_ + "/desktop/sounds/sound-" + std::to_string(pid_) + "-" + std::to_string(n) + ".wav");
      if (wave.empty()) break;
      if (wave.size() > 44 && wave.compare(44, std::string::npos, samples) == 0) ++times;
    }
    return times;
  }
  bool PlayedSound(const std::string& samples) const { return TimesPlayed(samples) > 0; }

  std::unique_ptr<DeskDriver> driver;

 private:
  std::string root_;
  pid_t pid_ = -1;
};

// The samples of the new-mail sound (resource 129, a 'snd ' whose samples start at 42).
inline std::string NewMailSamples() {
  const std::string snd = ReadFile(DESKCLIENT_SOUNDS "/snd129.snd");
  return snd.size() > 42 ? snd.substr(42) : std::string();
}

class Journey : public ::testing::Test {
 protected:
  void SetUp() override {
    port = vell::testing::FreePort();
    ASSERT_NE(port, 0);
    server = std::make_unique<vell::testing::Server>(
        server_data.path(), out.path() + "/server",
        std::vector<std::string>{"--port", std::to_string(port), "--admin-password", vell::testing::kPassword});
    ASSERT_TRUE(server->WaitListening()) << server->Errors();
  }
  void TearDown() override {
    clients.clear();
    if (server) {
      EXPECT_EQ(server->Stop(), 0);
    }
  }
  Client& StartClient() {
    clients.push_back(std::make_unique<Client>(out.path() + "/client" + std::to_string(clients.size()), port));
    return *clients.back();
  }
  // The administrator logged in, who makes Carol Carter ("carol") and Dave Dawson ("dave");
  // each then logs in in a client of their own.
  void StartAdminCarolAndDave(Client** admin, Client** carol, Client** dave);

  vell::testing::TempDataFolder server_data, out;
  uint16_t port = 0;
  std::unique_ptr<vell::testing::Server> server;
  std::vector<std::unique_ptr<Client>> clients;
};

// Where the tree says a box is and what it shows, for the messages of failed expectations.
inline std::string Shown(const DeskDriver& d) { return d.last().Describe(); }

// The calendar view: its title box names the period shown (a month, week or day), and "<" and
// ">" beside it step to the period before and after.
inline constexpr long kCalendarTitle = 3008;

// The period the window "Calendar" names; empty while it names none.
inline std::string CalendarPeriod(const WindowTree& t) {
  const TreeWindow* w = t.Titled("Calendar");
  return w == nullptr ? std::string() : t.BoxText(*w, kCalendarTitle);
}

// The calendar's "<" and ">" boxes: the month, week and day views have arrows of their own,
// and only the view on show draws its ">".
inline void FindCalendarArrows(DeskDriver& d, long* previous, long* next) {
  *previous = *next = 0;
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Calendar");
    if (w == nullptr || CalendarPeriod(t).empty()) return false;
    for (const auto& box : t.Content(*w, "box"))
      for (const auto& [p, n] : {std::pair{3001L, 3002L}, {3006L, 3007L}, {3011L, 3012L}})
        if (box.size() > 2 && box[0] == std::to_string(n) && box[2] == ">") *previous = p, *next = n;
    return *next != 0;
  })) << Shown(d);
}

// Clicks the calendar's arrow `arrow`; done once the calendar names another period.
inline void StepCalendar(DeskDriver& d, long arrow) {
  const std::string from = CalendarPeriod(d.last());
  ASSERT_TRUE(d.ClickBox("Calendar", arrow)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const std::string now = CalendarPeriod(t);
    return !now.empty() && now != from;
  })) << "from " << from << "\n" << Shown(d);
}

// The box lines (kind, id, class, tip, flags, place and, for a timed item, its drawn start
// time) of the calendar items (class 217) of the window titled `title` whose tip holds `text`.
inline std::vector<std::vector<std::string>> CalendarItems(const WindowTree& t, const std::string& title,
                                                           const std::string& text) {
  std::vector<std::vector<std::string>> items;
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return items;
  for (const TreeWindow* pane : t.Family(*w))
    for (const auto& line : pane->content)
      if (line.size() > 3 && line[0] == "box" && line[2] == "217" && line[3].find(text) != std::string::npos)
        items.push_back(line);
  return items;
}

// Whether the window titled `title` shows a button `caption` that takes clicks (its toolbar's
// buttons follow the commands' states).
inline bool ButtonEnabled(const WindowTree& t, const std::string& title, const std::string& caption) {
  return t.ButtonEnabled(title, caption);
}

// Whether the message header of the window titled `title` calls it unsent (its box 2; the
// status bar numbers a box 2 as well).
inline bool Unsent(const WindowTree& t, const std::string& title) {
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return false;
  for (const auto& box : t.Content(*w, "box"))
    if (box.size() >= 3 && box[0] == "2" && box[2].find("Unsent") != std::string::npos) return true;
  return false;
}

// Whether box `id` of the window titled `title` is its form's current box.
inline bool IsCurrent(const WindowTree& t, const std::string& title, long id) {
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return false;
  for (const auto& box : t.Content(*w, "box"))
    if (box.size() >= 4 && std::atol(box[0].c_str()) == id) return box[3].find('c') != std::string::npos;
  return false;
}

// Chooses `choice` in choice box `id` of the window titled `title`, as the keyboard does: the
// box is made current (Tab from the box before it), Space opens its list, Down moves to the
// next choice, Return takes it.
inline void ChooseNext(DeskDriver& d, const std::string& title, long id, const std::string& choice) {
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return IsCurrent(t, title, id); })) << Shown(d);
  ASSERT_TRUE(d.Type(" "));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "ListBox"; }))
      << Shown(d);
  ASSERT_TRUE(d.Key(VK_DOWN) && d.Key(VK_RETURN));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(title);
    return w != nullptr && t.BoxText(*w, id) == choice && t.Focus() != nullptr && t.Focus()->cls != "ListBox";
  })) << Shown(d);
}

// Admin > New User as the administrator fills it: user id, names, password, and the rights to
// log in, to address replies and to forward allowed on the user's own (a fresh post office's
// groups may give the first of them to every user; allowing them here as well keeps the
// journey independent of that).
inline void FillNewUser(DeskDriver& d, const std::string& id, const std::string& first, const std::string& last,
                        const std::string& password) {
  ASSERT_TRUE(d.ChooseMenu(kNewUser)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("New User"), nullptr) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  // User id, first name, initials (none), last name, password, then past address, telephone
  // and fax to the login right.
  ASSERT_TRUE(d.Type(id + "\t" + first + "\t\t" + last + "\t" + password + "\t\t\t\t"));
  ASSERT_NO_FATAL_FAILURE(ChooseNext(d, "New User", kMayLogIn, "Allowed"));
  ASSERT_TRUE(d.Type("\t"));
  ASSERT_NO_FATAL_FAILURE(ChooseNext(d, "New User", kMayAddress, "Allowed"));
  ASSERT_TRUE(d.Type("\t"));
  ASSERT_NO_FATAL_FAILURE(ChooseNext(d, "New User", kMayForward, "Allowed"));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled("New User");
    return w != nullptr && t.BoxText(*w, kUserId) == id && t.BoxText(*w, kLastName) == last;
  })) << Shown(d);
  // The password box never tells what was typed.
  EXPECT_EQ(d.last().BoxText(*d.last().Titled("New User"), kPasswordBox), "");
}

// Admin > New User filled in as above, then OK: the form goes once the server has the user.
inline void MakeUser(DeskDriver& d, const std::string& id, const std::string& first, const std::string& last,
                     const std::string& password) {
  ASSERT_NO_FATAL_FAILURE(FillNewUser(d, id, first, last, password));
  ASSERT_TRUE(d.ClickBox("New User", kUserOK)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("New User") == nullptr; })) << Shown(d);
}

inline void Journey::StartAdminCarolAndDave(Client** admin, Client** carol, Client** dave) {
  *admin = &StartClient();
  ASSERT_TRUE((*admin)->LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*(*admin)->driver)
                                                                               << (*admin)->Log();
  ASSERT_NO_FATAL_FAILURE(MakeUser(*(*admin)->driver, "carol", "Carol", "Carter", "pw-carol"));
  ASSERT_NO_FATAL_FAILURE(MakeUser(*(*admin)->driver, "dave", "Dave", "Dawson", "pw-dave"));
  *carol = &StartClient();
  *dave = &StartClient();
  ASSERT_TRUE((*carol)->LogIn("carol", "pw-carol")) << Shown(*(*carol)->driver) << (*carol)->Log();
  ASSERT_TRUE((*dave)->LogIn("dave", "pw-dave")) << Shown(*(*dave)->driver) << (*dave)->Log();
}

// A new message with `subject` and `body` typed into it, then File > Save as Text: the Save
// As dialog opens offering `offered` as the file's name.
inline void SaveNewMessageAsText(DeskDriver& d, const std::string& subject, const std::string& body,
                                 const std::string& offered) {
  constexpr uint32_t kSaveAsText = 14;
  ASSERT_TRUE(d.Key('N', true));
  ASSERT_NE(d.WaitForWindow("Message"), nullptr) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  ASSERT_TRUE(d.Type("\t" + subject + "\t" + body));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(subject);
    return w != nullptr && t.PaneText(*w).find(body) != std::string::npos;
  })) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kSaveAsText)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* f = t.Focus();
    return t.Titled("Save As") != nullptr && f != nullptr && f->cls == "Edit" && f->text == offered;
  })) << Shown(d);
}

// A new message written as a person writes one: Ctrl+N, the recipient completed with Return,
// the subject, the body, Ctrl+Return to send. The window says "Message" until the subject is
// typed into it. With `mistyped`, a name the directory does not know is typed first: its
// alert comes, and what is typed next replaces it in the row.
inline void WriteMessage(DeskDriver& d, const std::string& to, const std::string& subject, const std::string& body,
                  const std::string& mistyped = std::string()) {
  ASSERT_TRUE(d.Key('N', true));
  ASSERT_NE(d.WaitForWindow("Message"), nullptr) << Shown(d);
  // The recipients take the keys first; Return looks the name up and opens a row after it.
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  if (!mistyped.empty()) {
    ASSERT_TRUE(d.Type(mistyped + "\r"));
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.AlertText().find("[4016]") != std::string::npos; }))
        << Shown(d);
    // OK: the keys go back to the name's row, the name still there and chosen whole.
    ASSERT_TRUE(d.Key(VK_RETURN));
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
      return t.Alert() == nullptr && t.Focus() != nullptr && t.Focus()->cls == "Edit" && t.Focus()->text == mistyped;
    })) << Shown(d);
  }
  ASSERT_TRUE(d.Type(to + "\r"));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Message");
    const TreeWindow* f = t.Focus();
    // The name checked shows as its owner's name, and the next row waits empty.
    return w != nullptr && f != nullptr && f->cls == "Edit" && f->text.empty() && t.Content(*w, "box").size() > 0 &&
           !t.BoxText(*w, 0).empty();
  })) << Shown(d);
  ASSERT_TRUE(d.Type("\t" + subject + "\t" + body));
  // A long body takes its time to type on a small, busy machine: the wait grows with it.
  const int seconds = 30 + static_cast<int>(body.size() / 200);
  ASSERT_TRUE(d.WaitFor(
      [&](const WindowTree& t) {
        const TreeWindow* w = t.Titled(subject);
        return w != nullptr && t.PaneText(*w).find(body) != std::string::npos && Unsent(t, subject);
      },
      seconds))
      << Shown(d);
  ASSERT_TRUE(d.Key(VK_RETURN, true));
  // Sent, the window's header no longer calls it unsent.
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    return t.Titled(subject) != nullptr && !Unsent(t, subject);
  })) << Shown(d);
}

// The message window `title` and the panes inside it, as the tree shows them.
inline const TreeWindow* FormPaneOf(const WindowTree& t, const std::string& title) {
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return nullptr;
  for (const TreeWindow* pane : t.Family(*w))
    for (const auto& line : pane->content)
      if (line.size() > 1 && line[0] == "box" && line[1] == "15") return pane;  // "Subject:"
  return nullptr;
}

inline bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// The row of the window titled `title` whose cells hold `text`: its place in the list, -1
// when none.
inline int RowIndex(const WindowTree& t, const std::string& title, const std::string& text) {
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return -1;
  const auto rows = t.Rows(*w);
  for (size_t i = 0; i < rows.size(); ++i)
    for (const std::string& cell : rows[i])
      if (cell == text) return static_cast<int>(i);
  return -1;
}

// How many items the user's Bookmarks folder holds, read by a session of the user's own at
// the protocol level (-1 when it does not open).
inline int BookmarksOf(uint16_t port, const std::string& user, const std::string& password) {
  vell::testing::Client c(port);
  if (!c.ok || vell::testing::LogIn(c, user, password) != 0) return -1;
  c.Send(kQVPOpenObject, vell::testing::OpenRequest(1, 16, 1));  // selector 1: a folder by its kind
  const auto opened = c.Await(kQVPOpenObject);
  if (opened.empty() || QVPRec16(opened.data(), QVPReply::kResult) != 0) return -1;
  const uint16_t folder = QVPRec16(opened.data(), QVPOpenReply::kObjectNumber);
  int n = 0;
  for (auto m = c.Await(kQVPObjectData); !m.empty(); m = c.Await(kQVPObjectData)) {
    if (QVPRec16(m.data(), QVPObjectData::kObjectNumber) != folder) continue;
    if (QVPRec16(m.data(), QVPObjectData::kDataType) == kDataEOF) return n;
    n += QVPRec16(m.data(), QVPObjectData::kDataType) == kDataList ? 1 : 0;
  }
  return -1;
}

// Go menu commands and the windows of the directory.
enum : uint32_t { kMyResume = 150, kDirectory = 162, kWhosOnline = 174, kAdministerDirectory = 200 };

// The button `caption` of the alert on screen, nullptr when none shows it.
inline const TreeWindow* AlertButton(const WindowTree& t, const std::string& caption) {
  const TreeWindow* alert = t.Alert();
  if (alert == nullptr) return nullptr;
  for (const TreeWindow& w : t.windows)
    if (w.visible && w.parent == alert->handle && w.text == caption) return &w;
  return nullptr;
}

// Whether a visible window's title ends with `tail` (a résumé's title starts with its kind).
inline bool WindowEndingWith(const WindowTree& t, const std::string& tail) {
  for (const TreeWindow& w : t.windows)
    if (w.visible && w.text.size() >= tail.size() && w.text.compare(w.text.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  return false;
}

}  // namespace vell::journey
