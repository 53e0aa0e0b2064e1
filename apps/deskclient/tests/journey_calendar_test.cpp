// The calendar as new users meet it: deskserver on a fresh post office, two users made by the
// administrator, each in a deskclient of their own (headless, injected input, window tree).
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

namespace {

using vell::testing::DeskDriver;
using vell::testing::TreeWindow;
using vell::testing::WindowTree;

enum : uint32_t {
  kNewUser = 202,
  kOpenMailbox = 347,
  kOpenCalendar = 354,
  kNewEvent = 376,
};
enum : long {
  kUserId = 1201,
  kFirstName = 1202,
  kLastName = 1204,
  kPasswordBox = 1217,
  kMayLogIn = 1216,
  kMayAddress = 1210,
  kMayForward = 1240,
  kUserOK = 2000,
  kSubject = 7,
  kParticipants = 9,
  kStartsAt = 1001,
  kAskToRespond = 1017,
  kAccept = 1013,
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One deskclient on a desktop of its own, with its data folder, log and driver.
class Client {
 public:
  Client(const std::string& root, uint16_t port) : root_(root) {
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/data").c_str(), 0700);
    std::ofstream(root + "/data/deskclient.INI") << "[ZUDarid]\r\nDEBUG=1\r\n";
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
std::string NewMailSamples() {
  const std::string snd = ReadFile(DESKCLIENT_SOUNDS "/snd129.snd");
  return snd.size() > 42 ? snd.substr(42) : std::string();
}

// Polls `done` for up to 30 seconds (a bound for a loaded machine).
template <class F>
bool Eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

class CalendarJourney : public ::testing::Test {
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

  vell::testing::TempDataFolder server_data, out;
  uint16_t port = 0;
  std::unique_ptr<vell::testing::Server> server;
  std::vector<std::unique_ptr<Client>> clients;
};

// Where the tree says a box is and what it shows, for the messages of failed expectations.
std::string Shown(const DeskDriver& d) { return d.last().Describe(); }

// Whether the window titled `title` shows a button `caption` that takes clicks (its toolbar's
// buttons follow the commands' states).
[[maybe_unused]] bool ButtonEnabled(const WindowTree& t, const std::string& title, const std::string& caption) {
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return false;
  for (const auto& box : t.Content(*w, "box"))
    if (box.size() >= 4 && box[2] == caption && box[3].find('r') == std::string::npos) return true;
  return false;
}

// Whether the message header of the window titled `title` calls it unsent (its box 2; the
// status bar numbers a box 2 as well).
bool Unsent(const WindowTree& t, const std::string& title) {
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return false;
  for (const auto& box : t.Content(*w, "box"))
    if (box.size() >= 3 && box[0] == "2" && box[2].find("Unsent") != std::string::npos) return true;
  return false;
}

// Whether box `id` of the window titled `title` is its form's current box.
bool IsCurrent(const WindowTree& t, const std::string& title, long id) {
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return false;
  for (const auto& box : t.Content(*w, "box"))
    if (box.size() >= 4 && std::atol(box[0].c_str()) == id) return box[3].find('c') != std::string::npos;
  return false;
}

// Chooses `choice` in choice box `id` of the window titled `title`, as the keyboard does: the
// box is made current (Tab from the box before it), Space opens its list, Down moves to the
// next choice, Return takes it.
void ChooseNext(DeskDriver& d, const std::string& title, long id, const std::string& choice) {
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
// journey independent of that), then OK.
void MakeUser(DeskDriver& d, const std::string& id, const std::string& first, const std::string& last,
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
  ASSERT_TRUE(d.ClickBox("New User", kUserOK)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("New User") == nullptr; })) << Shown(d);
}

// A new message written as a person writes one: Ctrl+N, the recipient completed with Return,
// the subject, the body, Ctrl+Return to send. The window says "Message" until the subject is
// typed into it. With `mistyped`, a name the directory does not know is typed first: its
// alert comes, and what is typed next replaces it in the row.
[[maybe_unused]] void WriteMessage(DeskDriver& d, const std::string& to, const std::string& subject, const std::string& body,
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
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(subject);
    return w != nullptr && t.PaneText(*w).find(body) != std::string::npos && Unsent(t, subject);
  })) << Shown(d);
  ASSERT_TRUE(d.Key(VK_RETURN, true));
  // Sent, the window's header no longer calls it unsent.
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    return t.Titled(subject) != nullptr && !Unsent(t, subject);
  })) << Shown(d);
}


// The boxes of the calendar view's days (class 217, one per event shown) whose text (the
// event's tip: its time, name and details) holds `text`, in the window titled `title`.
int CalendarShows(const WindowTree& t, const std::string& title, const std::string& text) {
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return 0;
  int found = 0;
  for (const TreeWindow* pane : t.Family(*w))
    for (const auto& line : pane->content)
      if (line.size() > 3 && line[0] == "box" && line[2] == "217" && line[3].find(text) != std::string::npos) ++found;
  return found;
}

// Where the calendar of the window titled `title` shows the event whose text holds `text`.
bool EventRect(const WindowTree& t, const std::string& title, const std::string& text, RECT* rect) {
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return false;
  for (const TreeWindow* pane : t.Family(*w))
    for (const auto& line : pane->content)
      if (line.size() > 5 && line[0] == "box" && line[2] == "217" && line[3].find(text) != std::string::npos)
        return std::sscanf(line[5].c_str(), "%d,%d,%d,%d", &rect->left, &rect->top, &rect->right,
                           &rect->bottom) == 4;
  return false;
}

// An event made as a person makes one: Folder > New Calendar Event with `from` in front, the
// subject typed, the participant looked up in the Participants list, "Ask participants to
// respond" ticked, then saved with Ctrl+S, which closes the window.
void MakeEvent(Client& who, const std::string& subject, const std::string& participant) {
  DeskDriver& d = *who.driver;
  ASSERT_TRUE(d.ChooseMenu(kNewEvent)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("New Calendar Event");
    return w != nullptr && !t.BoxText(*w, kStartsAt).empty() && t.Focus() != nullptr && t.Focus()->cls == "Edit";
  })) << Shown(d) << who.Log();
  ASSERT_TRUE(d.Type(subject + "\t"));
  ASSERT_NE(d.WaitForWindow(subject), nullptr) << Shown(d);
  ASSERT_TRUE(d.ClickBox(subject, kAskToRespond)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(subject);
    return w != nullptr && t.BoxText(*w, kAskToRespond).rfind("[x]", 0) == 0;
  })) << Shown(d);
  ASSERT_TRUE(d.ClickBox(subject, kParticipants)) << Shown(d);
  ASSERT_TRUE(d.Type(participant + "\r"));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(subject);
    if (w == nullptr) return false;
    for (const auto& box : t.Content(*w, "box"))
      if (box.size() > 2 && box[1] == "17" && box[2] == "Dave Dawson") return true;
    return false;
  })) << Shown(d);
  ASSERT_TRUE(d.Key('S', true));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return t.Titled(subject) == nullptr; })) << Shown(d);
}

class CalendarInvitation : public CalendarJourney {
 protected:
  // The administrator makes Carol and Dave; each logs in in a client of their own.
  void SetUp() override {
    CalendarJourney::SetUp();
    Client& admin = StartClient();
    ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
    ASSERT_NO_FATAL_FAILURE(MakeUser(*admin.driver, "carol", "Carol", "Carter", "pw-carol"));
    ASSERT_NO_FATAL_FAILURE(MakeUser(*admin.driver, "dave", "Dave", "Dawson", "pw-dave"));
    carol = &StartClient();
    dave = &StartClient();
    ASSERT_TRUE(carol->LogIn("carol", "pw-carol")) << Shown(*carol->driver) << carol->Log();
    ASSERT_TRUE(dave->LogIn("dave", "pw-dave")) << Shown(*dave->driver) << dave->Log();
  }
  Client* carol = nullptr;
  Client* dave = nullptr;
};

// Carol makes an event from her mailbox and invites Dave: the event is hers in her calendar,
// not a message in her mailbox. Dave hears of it, finds it in his calendar from Carol, opens
// it with a double click and accepts; Carol is told by mail.
TEST_F(CalendarInvitation, TheOrganizersCalendarListsHerEventAndTheInviteeAnswers) {
  DeskDriver& c = *carol->driver;
  DeskDriver& d = *dave->driver;
  ASSERT_TRUE(c.ChooseMenu(kOpenMailbox)) << Shown(c);
  ASSERT_NE(c.WaitForWindow("Mailbox"), nullptr) << Shown(c);
  ASSERT_TRUE(d.ChooseMenu(kOpenCalendar)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Calendar"), nullptr) << Shown(d);
  ASSERT_NO_FATAL_FAILURE(MakeEvent(*carol, "Team lunch", "dave"));

  // Carol's calendar lists her event, sent to Dave; her mailbox holds no copy of it.
  ASSERT_TRUE(c.ChooseMenu(kOpenCalendar)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) { return CalendarShows(t, "Calendar", "Team lunch") > 0; }))
      << Shown(c) << carol->Log();
  EXPECT_GT(CalendarShows(c.last(), "Calendar", "To: Dave Dawson"), 0) << Shown(c);
  EXPECT_FALSE(c.last().HasRow(*c.last().Titled("Mailbox"), "Team lunch")) << Shown(c);

  // Dave's open calendar shows the event from Carol, and a notice tells him of it.
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return CalendarShows(t, "Calendar", "From: Carol Carter") > 0; }))
      << Shown(d) << dave->Log();
  EXPECT_TRUE(Eventually([&] { return dave->PlayedSound(NewMailSamples()); })) << dave->Log();

  // A double click on the event opens it: the invitation, with its answers to choose.
  RECT box{};
  ASSERT_TRUE(EventRect(d.last(), "Calendar", "Team lunch", &box)) << Shown(d);
  ASSERT_TRUE(d.ClickAt(POINT{(box.left + box.right) / 2, (box.top + box.bottom) / 2}, true));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Team lunch");
    RECT accept{};
    return w != nullptr && t.BoxRect(*w, kAccept, &accept);
  })) << Shown(d) << dave->Log();
  ASSERT_TRUE(d.ClickBox("Team lunch", kAccept)) << Shown(d);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Mailbox");
    return w != nullptr && t.HasRow(*w, "Accepted: Team lunch");
  })) << Shown(c) << carol->Log() << [&] { WindowTree t; d.Fetch(&t); return t.Describe() + dave->Log() + ReadFile(server_data.path() + "/deskserver.LOG"); }();
  // Dave's window says the answer was given, and offers it no more.
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Team lunch");
    RECT accept{};
    if (w == nullptr || t.BoxRect(*w, kAccept, &accept)) return false;
    for (const auto& b : t.Content(*w, "box"))
      if (b.size() > 2 && b[0] == "2" && b[2] == "Accepted") return true;
    return false;
  })) << Shown(d);
}

// The line of box `id` in whichever window shows it (the picker is a popup of its own).
const std::vector<std::string>* BoxLine(const WindowTree& t, const std::string& id) {
  for (const TreeWindow& w : t.windows)
    if (w.visible)
      for (const auto& line : w.content)
        if (line.size() > 5 && line[0] == "box" && line[1] == id) return &line;
  return nullptr;
}

POINT CentreOf(const std::string& rect) {
  RECT r{};
  (void)std::sscanf(rect.c_str(), "%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The Starts-at date picker as a person uses it: the day clicked shows as chosen, the time
// typed into its time box replaces the time there (Ctrl+A chooses it whole), a time that is
// no time is not taken, and OK takes the day and time chosen.
TEST_F(CalendarJourney, TheDatePickerShowsTheDayChosenAndRefusesABadTime) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenCalendar)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Calendar"), nullptr) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kNewEvent)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("New Calendar Event");
    return w != nullptr && !t.BoxText(*w, kStartsAt).empty();
  })) << Shown(d) << admin.Log();
  RECT starts{};
  ASSERT_TRUE(d.last().BoxRect(*d.last().Titled("New Calendar Event"), kStartsAt, &starts));
  const std::string before = d.last().BoxText(*d.last().Titled("New Calendar Event"), kStartsAt);
  ASSERT_TRUE(d.ClickAt(POINT{starts.right - 6, (starts.top + starts.bottom) / 2}));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return BoxLine(t, "1054") != nullptr; })) << Shown(d);

  // A day of the page's middle row, clicked, is highlighted as the chosen one.
  const std::string day = "1031";
  ASSERT_NE(BoxLine(d.last(), day), nullptr) << Shown(d);
  ASSERT_TRUE(d.ClickAt(CentreOf((*BoxLine(d.last(), day))[5])));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const auto* cell = BoxLine(t, day);
    return cell != nullptr && (*cell)[4].find('h') != std::string::npos;
  })) << Shown(d);

  // The time box clicked takes the time typed in place of its own.
  ASSERT_TRUE(d.ClickAt(CentreOf((*BoxLine(d.last(), "1054"))[5])));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }))
      << Shown(d);
  ASSERT_TRUE(d.Type("9:30 AM"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->text == "9:30 AM"; }))
      << Shown(d);

  // A time that is none is not taken: the picker stays open with it.
  ASSERT_TRUE(d.Key('A', true));
  ASSERT_TRUE(d.Type("99:99 XM"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->text == "99:99 XM"; }))
      << Shown(d) << admin.Log();
  ASSERT_TRUE(d.Key(VK_RETURN));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const auto* time = BoxLine(t, "1054");
    return time != nullptr && (*time)[3] == "99:99 XM" && t.Alert() == nullptr;
  })) << Shown(d);

  // A good time and the picker's OK: the event starts on the day chosen at that time.
  ASSERT_TRUE(d.ClickAt(CentreOf((*BoxLine(d.last(), "1054"))[5])));
  ASSERT_TRUE(d.Key('A', true));
  ASSERT_TRUE(d.Type("9:30 AM"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->text == "9:30 AM"; }))
      << Shown(d);
  POINT ok{};
  for (const TreeWindow& w : d.last().windows)
    for (const auto& line : w.content)
      if (w.visible && line.size() > 5 && line[0] == "box" && line[3] == "OK") ok = CentreOf(line[5]);
  ASSERT_TRUE(d.ClickAt(ok));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    if (BoxLine(t, "1054") != nullptr) return false;
    for (const TreeWindow& w : t.windows)
      for (const auto& line : w.content)
        if (w.visible && line.size() > 3 && line[0] == "box" && line[1] == "1001" && line[2] == "59")
          return line[3] != before && line[3].find(" 9:30 AM") != std::string::npos;
    return false;
  })) << Shown(d) << admin.Log();
}

// The calendar's clock: its window's summary strip tells the date and the time of day, as
// its idle turn writes them each new minute.
TEST_F(CalendarJourney, TheCalendarTellsTheTime) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenCalendar)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Calendar");
    if (w == nullptr) return false;
    for (const TreeWindow* pane : t.Family(*w))
      for (const auto& line : pane->content)
        if (line.size() > 3 && line[0] == "summary" && line[3].find(", 20") != std::string::npos &&
            (line[3].find(" AM") != std::string::npos || line[3].find(" PM") != std::string::npos))
          return true;
    return false;
  })) << Shown(d) << admin.Log();
}

}  // namespace
