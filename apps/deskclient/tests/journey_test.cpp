// The groupware loop as people walk it: deskserver on a fresh post office and deskclient
// processes on desktops of their own (headless), driven by the window system's injected
// keyboard and mouse and checked through the window tree each client writes: the windows that
// open, their list rows, box texts, message bodies and alerts. Nothing here reads pixels.
//
// The administrator makes two users with Admin > New User; each logs in in a client of their
// own; they write to each other; new mail appears in the open mailbox with its notice; the
// message is opened, answered with a quoted reply and forwarded.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "platform/user/desktop.h"
#include "platform/user/desktop_link.h"
#include "platform/win32/user.h"
#include "testing/desktop_spawn.h"
#include "testing/temp_folder.h"
#include "testing/window_tree.h"
#include "apps/deskclient/tests/journey_support.h"
#include "platform/sync20/pdb.h"
#include "platform/sync20/syncmgr_host.h"

namespace {

using namespace vell::journey;

TEST_F(Journey, TwoUsersWriteAnswerAndForwardAsTheirMailArrives) {
  // The administrator makes the two users.
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  ASSERT_NO_FATAL_FAILURE(MakeUser(*admin.driver, "carol", "Carol", "Carter", "pw-carol"));
  ASSERT_NO_FATAL_FAILURE(MakeUser(*admin.driver, "dave", "Dave", "Dawson", "pw-dave"));

  // Each logs in in a client of their own; Dave keeps his mailbox open.
  Client& carol = StartClient();
  Client& dave = StartClient();
  ASSERT_TRUE(carol.LogIn("carol", "pw-carol")) << Shown(*carol.driver) << carol.Log();
  ASSERT_TRUE(dave.LogIn("dave", "pw-dave")) << Shown(*dave.driver) << dave.Log();
  DeskDriver& c = *carol.driver;
  DeskDriver& d = *dave.driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenMailbox)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Mailbox"), nullptr) << Shown(d);

  // Carol writes to Dave by his name, after a first try with a name nobody has.
  ASSERT_NO_FATAL_FAILURE(WriteMessage(c, "Dawson", "Lunch on Friday", "Shall we meet at noon?", "nobody"));

  // The message appears in Dave's open mailbox, from Carol as the directory names her.
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Mailbox");
    return w != nullptr && t.HasRow(*w, "Lunch on Friday");
  })) << Shown(d) << dave.Log();
  EXPECT_TRUE(d.last().HasRow(*d.last().Titled("Mailbox"), "Carol Carter")) << Shown(d);
  // Its notice played the new-mail sound, sample for sample.
  EXPECT_TRUE(Eventually([&] { return dave.PlayedSound(NewMailSamples()); })) << dave.Log();

  // Dave opens it: its header and body show.
  ASSERT_TRUE(d.ClickRow("Mailbox", "Lunch on Friday", true)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Lunch on Friday");
    return w != nullptr && t.PaneText(*w).find("Shall we meet at noon?") != std::string::npos;
  })) << Shown(d) << dave.Log();
  EXPECT_EQ(d.last().BoxText(*d.last().Titled("Lunch on Friday"), kFrom), "Carol Carter");

  // One delivery, one notice: by now a second sound for it would have come.
  EXPECT_EQ(dave.TimesPlayed(NewMailSamples()), 1) << dave.Log();
  // Reply: a new message to Carol with the subject prefixed and the text quoted under
  // "Carol Carter writes:".
  ASSERT_TRUE(d.ChooseMenu(kReply)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Re: Lunch on Friday");
    return w != nullptr && t.PaneText(*w).find("Carol Carter writes:") != std::string::npos;
  })) << Shown(d) << dave.Log();
  {
    const WindowTree& t = d.last();
    const TreeWindow* reply = t.Titled("Re: Lunch on Friday");
    const std::string quoted = t.PaneText(*reply);
    EXPECT_NE(quoted.find("Carol Carter writes:\nShall we meet at noon?"), std::string::npos) << quoted;
    EXPECT_TRUE(t.HasRow(*reply, "Carol Carter") || t.BoxText(*reply, 0) == "Carol Carter") << Shown(d);
    EXPECT_EQ(t.BoxText(*reply, kSubject), "Re: Lunch on Friday");
  }
  // Dave answers below the quote and sends.
  ASSERT_TRUE(d.ClickBox("Re: Lunch on Friday", kSubject));
  ASSERT_TRUE(d.Type("\tNoon suits me."));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Re: Lunch on Friday");
    return w != nullptr && t.PaneText(*w).find("Noon suits me.") != std::string::npos && Unsent(t, "Re: Lunch on Friday");
  })) << Shown(d);
  ASSERT_TRUE(d.Key(VK_RETURN, true));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    return t.Titled("Re: Lunch on Friday") != nullptr && !Unsent(t, "Re: Lunch on Friday");
  })) << Shown(d);
  // The reply is an item of Dave's mailbox: his open mailbox lists it as soon as it is sent.
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Mailbox");
    return w != nullptr && t.HasRow(*w, "Re: Lunch on Friday");
  })) << Shown(d) << dave.Log();

  // The reply reaches Carol.
  ASSERT_TRUE(c.ChooseMenu(kOpenMailbox)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Mailbox");
    return w != nullptr && t.HasRow(*w, "Re: Lunch on Friday");
  })) << Shown(c) << carol.Log();

  // Carol answers the reply from her mailbox's list (the row chosen, Message > Reply): a new
  // message to Dave opens, its subject counting the replies.
  ASSERT_TRUE(c.ClickRow("Mailbox", "Re: Lunch on Friday")) << Shown(c);
  ASSERT_TRUE(c.ChooseMenu(kReply)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) {
    for (const TreeWindow& w : t.windows)
      if (w.visible && w.depth == 2 && w.text.find("Lunch on Friday") != std::string::npos &&
          w.text.rfind("Re", 0) == 0 && w.text != "Re: Lunch on Friday" && t.BoxText(w, 0) == "Dave Dawson")
        return true;
    return false;
  })) << Shown(c) << carol.Log();

  // Forward, from the toolbar of the message Dave read (brought to the front by a click on its
  // title): it goes on in a window of its own holding its text.
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Lunch on Friday") != nullptr; }));
  ASSERT_TRUE(d.Click(*d.last().Titled("Lunch on Friday"), 120, 8)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return ButtonEnabled(t, "Lunch on Friday", "Forward"); }))
      << Shown(d);
  ASSERT_TRUE(d.ClickButton("Lunch on Friday", "Forward")) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    for (const TreeWindow& w : t.windows)
      if (w.visible && w.text.find("Lunch on Friday") != std::string::npos && w.text.rfind("Re:", 0) != 0 &&
          w.text != "Lunch on Friday" && t.PaneText(w).find("Shall we meet at noon?") != std::string::npos)
        return true;
    return false;
  })) << Shown(d) << dave.Log();
  // The forward is a message of Dave's to write: unsent, with the toolbar to send it.
  std::string forward;
  for (const TreeWindow& w : d.last().windows)
    if (w.visible && w.depth == 2 && w.text.find("Lunch on Friday") != std::string::npos && w.text.rfind("Re:", 0) != 0 &&
        w.text != "Lunch on Friday")
      forward = w.text;
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    return Unsent(t, forward) && ButtonEnabled(t, forward, "Send");
  })) << Shown(d);
  // Dave wrote the forward: he is its sender, Carol's text comes under "Carol Carter writes:",
  // and the keys go to an empty To row, where a name typed is looked up.
  {
    const WindowTree& t = d.last();
    const TreeWindow* w = t.Titled(forward);
    EXPECT_EQ(t.BoxText(*w, kFrom), "Dave Dawson") << Shown(d);
    EXPECT_NE(t.PaneText(*w).find("Carol Carter writes:\nShall we meet at noon?"), std::string::npos) << Shown(d);
  }
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    return t.Focus() != nullptr && t.Focus()->cls == "Edit" && t.Focus()->text.empty();
  })) << Shown(d);
  ASSERT_TRUE(d.Type("carol\r"));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(forward);
    return w != nullptr && t.BoxText(*w, 0) == "Carol Carter";
  })) << Shown(d);
  // A line written at the top of the forward, above the bold "... writes:" heading, is
  // plain text: the heading's bold stays the heading's.
  {
    const WindowTree& t = d.last();
    const TreeWindow* body = nullptr;
    for (const TreeWindow* pane : t.Family(*t.Titled(forward)))
      if (!t.Content(*pane, "text").empty()) body = pane;
    ASSERT_NE(body, nullptr) << Shown(d);
    ASSERT_TRUE(d.ClickAt(POINT{(body->rect.left + body->rect.right) / 2, (body->rect.top + body->rect.bottom) / 2}));
  }
  ASSERT_TRUE(d.Key(VK_HOME, true));
  ASSERT_TRUE(d.Type("See below."));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(forward);
    return w != nullptr && t.PaneText(*w).rfind("See below.", 0) == 0;
  })) << Shown(d);
  for (const auto& run : d.last().Content(*d.last().Titled(forward), "face")) {
    if (run.size() > 1 && (std::atoi(run[1].c_str()) & 1) != 0) {
      EXPECT_EQ(run[0].find("See below."), std::string::npos) << "bold: " << run[0];
    }
  }

  // Saved unsent (Ctrl+S keeps it on the server and closes it), it is listed in Dave's open
  // mailbox at once.
  ASSERT_TRUE(d.Key('S', true));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return t.Titled(forward) == nullptr; })) << Shown(d);
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Mailbox");
    if (w == nullptr) return false;
    for (const auto& row : t.Rows(*w))
      for (const std::string& cell : row)
        if (cell == forward) return true;
    return false;
  })) << forward << "\n" << Shown(d) << dave.Log();

  // Later steps of the loop, each in the work of another change: styling a word of the body,
  // undoing it and finding text in it (the text menus and keys); a calendar event with an
  // invitation to the other user; finding people in the directory.
}

// Users are addressed by the user id they log in with as well as by their names, and by the
// start of a name that only one person's names begin with (a first and a last name both
// beginning so count as one person).
TEST_F(Journey, UsersAreAddressedByTheirUserIdsAndByTheStartOfTheirNames) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  ASSERT_NO_FATAL_FAILURE(MakeUser(*admin.driver, "david", "David", "Davis", "pw-david"));
  Client& david = StartClient();
  ASSERT_TRUE(david.LogIn("david", "pw-david")) << Shown(*david.driver) << david.Log();
  ASSERT_TRUE(david.driver->ChooseMenu(kOpenMailbox)) << Shown(*david.driver);
  ASSERT_NE(david.driver->WaitForWindow("Mailbox"), nullptr) << Shown(*david.driver);
  for (const std::string to : {"david", "dav", "davi"}) {
    SCOPED_TRACE(to);
    const std::string subject = "Minutes for " + to;
    ASSERT_NO_FATAL_FAILURE(WriteMessage(*admin.driver, to, subject, "Attached below.")) << admin.Log();
    ASSERT_TRUE(david.driver->WaitFor([&](const WindowTree& t) {
      const TreeWindow* w = t.Titled("Mailbox");
      return w != nullptr && t.HasRow(*w, subject);
    })) << Shown(*david.driver);
  }
}

// A name that begins two people's names opens the list of both to choose from.
TEST_F(Journey, ANameOfSeveralPeopleOffersThemToChoose) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_NO_FATAL_FAILURE(MakeUser(d, "david", "David", "Davis", "pw-david"));
  ASSERT_NO_FATAL_FAILURE(MakeUser(d, "dave", "Dave", "Dawson", "pw-dave"));
  ASSERT_TRUE(d.Key('N', true));
  ASSERT_NE(d.WaitForWindow("Message"), nullptr) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  ASSERT_TRUE(d.Type("da\r"));
  // The directory opens for the message on the name: both are there, and To takes Dave.
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Directory");
    return w != nullptr && t.HasRow(*w, "David Davis") && t.HasRow(*w, "Dave Dawson");
  })) << Shown(d) << admin.Log();
  ASSERT_TRUE(d.ClickRow("Directory", "Dave Dawson")) << Shown(d);
  ASSERT_TRUE(d.ClickBox("Directory", 333)) << Shown(d);
  ASSERT_TRUE(d.ClickBox("Directory", 100)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Directory") == nullptr; })) << Shown(d);
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Message");
    if (w == nullptr) return false;
    std::vector<std::string> names;
    for (const auto& box : t.Content(*w, "box"))
      if (box.size() > 2 && box[0] == "0" && !box[2].empty()) names.push_back(box[2]);
    return names == std::vector<std::string>{"Dave Dawson"};
  })) << Shown(d) << admin.Log();
}

// A chat as a person starts one: the New menu's chat opens the chat window, whose transcript
// tells of the user's own arrival by name and whose participant list holds the user.
TEST_F(Journey, TheAdministratorStartsAChatAndSeesHimselfArrive) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.Link());
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(10000)) << d.last().Describe();
  const TreeWindow* chat = d.WaitForWindow("Private Chat");
  ASSERT_NE(chat, nullptr) << d.last().Describe() << admin.Log();
  // The user's own arrival is the transcript's first line, by name (it comes before the
  // participant list), and the participant list then holds the user.
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    auto* w = t.Titled("Private Chat");
    return w && t.PaneText(*w).find("_QV_PersAdmin has joined the chat.") != std::string::npos;
  })) << d.last().Describe() << admin.Log();
  bool listed = false;
  for (const auto& box : d.last().Content(*d.last().Titled("Private Chat"), "box"))
    listed = listed || (box.size() >= 3 && box[2] == "_QV_PersAdmin");
  EXPECT_TRUE(listed) << d.last().Describe();
}

// Two users chat: the administrator starts a chat and invites Carol from the list of those
// logged in; Carol's invitation names the chat and who invites; she accepts and joins; what
// each types into the input line and sends with Return shows in both transcripts by name.
TEST_F(Journey, TwoUsersChat) {
  constexpr long kInvite = 30, kInput = 21, kChatName = 1000, kInviter = 5;
  constexpr uint32_t kTile = 25;
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  ASSERT_NO_FATAL_FAILURE(MakeUser(*admin.driver, "carol", "Carol", "Carter", "pw-carol"));
  Client& carol = StartClient();
  ASSERT_TRUE(carol.LogIn("carol", "pw-carol")) << Shown(*carol.driver) << carol.Log();
  DeskDriver& a = *admin.driver;
  DeskDriver& c = *carol.driver;

  ASSERT_TRUE(a.ChooseMenu(10000)) << Shown(a);
  ASSERT_TRUE(a.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Private Chat");
    return w != nullptr && t.PaneText(*w).find("has joined the chat.") != std::string::npos;
  })) << Shown(a) << admin.Log();
  // What is typed at once goes into the input line.
  ASSERT_TRUE(a.Type("Hello Carol"));
  ASSERT_TRUE(a.WaitFor([&](const WindowTree& t) {
    return IsCurrent(t, "Private Chat", kInput) && t.Focus() != nullptr && t.Focus()->text == "Hello Carol";
  })) << Shown(a);

  // Invite...: the users logged in; Carol picked and handed back to the chat.
  ASSERT_TRUE(a.ClickBox("Private Chat", kInvite)) << Shown(a);
  const std::string onlineTitle = "Who's Online";
  ASSERT_TRUE(a.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(onlineTitle);
    return w != nullptr && t.HasRow(*w, "Carol Carter");
  })) << Shown(a) << admin.Log();
  ASSERT_TRUE(a.ClickRow(onlineTitle, "Carol Carter", true)) << Shown(a);

  // Carol's invitation, with the chat's name and the administrator's.
  ASSERT_TRUE(c.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Invitation to Chat", true);
    return w != nullptr && !t.BoxText(*w, kInviter).empty();
  })) << Shown(c) << carol.Log();
  {
    const TreeWindow* w = c.last().Titled("Invitation to Chat", true);
    EXPECT_EQ(c.last().BoxText(*w, kChatName), "Private Chat");
    EXPECT_EQ(c.last().BoxText(*w, kInviter), vell::testing::kAdmin);
  }
  ASSERT_TRUE(c.ClickButton(c.last().Titled("Invitation to Chat", true)->text, "Accept")) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Private Chat");
    return w != nullptr && t.PaneText(*w).find("has joined the chat.") != std::string::npos;
  })) << Shown(c) << carol.Log();
  ASSERT_TRUE(a.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Private Chat");
    return w != nullptr && t.PaneText(*w).find("carol has joined the chat.") != std::string::npos;
  })) << Shown(a) << admin.Log();

  // The list of users, done with once Carol was picked, has gone. Window > Tile lays the chat
  // out anew; one click on its input line, where the tree now shows it, puts the line back in
  // charge, and Return sends what waits there and empties the line.
  ASSERT_TRUE(a.WaitFor([&](const WindowTree& t) { return t.Titled(onlineTitle) == nullptr; })) << Shown(a);
  ASSERT_TRUE(a.ChooseMenu(kTile)) << Shown(a);
  ASSERT_TRUE(a.WaitFor([&](const WindowTree& t) {
    const TreeWindow* chat = t.Titled("Private Chat");
    RECT input{};
    return chat != nullptr && t.BoxRect(*chat, kInput, &input);
  })) << Shown(a);
  auto says = [](const std::string& line) {
    return [line](const WindowTree& t) {
      const TreeWindow* w = t.Titled("Private Chat");
      return w != nullptr && t.PaneText(*w).find(line) != std::string::npos;
    };
  };
  ASSERT_TRUE(a.ClickBox("Private Chat", kInput)) << Shown(a);
  ASSERT_TRUE(a.WaitFor([&](const WindowTree& t) { return IsCurrent(t, "Private Chat", kInput); })) << Shown(a);
  ASSERT_TRUE(a.Type("\r"));
  ASSERT_TRUE(c.WaitFor(says("_QV_PersAdmin: Hello Carol"))) << Shown(c) << carol.Log();
  ASSERT_TRUE(a.WaitFor(says("_QV_PersAdmin: Hello Carol"))) << Shown(a);
  EXPECT_EQ(a.last().BoxText(*a.last().Titled("Private Chat"), kInput), "");
  // Both list both participants, each once.
  for (DeskDriver* d : {&a, &c}) {
    std::vector<std::string> listed;
    for (const auto& box : d->last().Content(*d->last().Titled("Private Chat"), "box"))
      if (box.size() >= 3 && box[0] == "0" && (box[2] == "_QV_PersAdmin" || box[2] == "carol")) listed.push_back(box[2]);
    EXPECT_EQ(listed, (std::vector<std::string>{"_QV_PersAdmin", "carol"})) << Shown(*d);
  }
  ASSERT_TRUE(c.Type("Hi there\r"));
  ASSERT_TRUE(a.WaitFor(says("carol: Hi there"))) << Shown(a) << admin.Log();
  ASSERT_TRUE(c.WaitFor(says("carol: Hi there"))) << Shown(c);
}

// A session that ends under its user (logged off at the server's terminal, the server
// stopped, or gone at once) closes its windows and says so in the Connection Ended window,
// titled with the server and the user id and dated; the user logs in again and meets one
// desktop, not a dead one beside it.
TEST_F(Journey, ASessionThatEndsClosesItsWindowsAndSaysSo) {
  constexpr uint32_t kLoginAgain = 330, kNewChat = 10000;
  constexpr long kDate = 1013, kTime = 1014;
  const std::string ended = std::string("127.0.0.1 : ") + vell::testing::kAdmin;
  // The server again on its post office, with its terminal on a port of its own.
  const uint16_t terminalPort = vell::testing::FreePort();
  ASSERT_NE(terminalPort, 0);
  int round = 0;
  auto restart = [&] {
    server->Stop();
    ASSERT_TRUE(server_data.WriteFile("deskserver.INI", "[ZUDarid]\r\nTCPCLUIPORT=" + std::to_string(terminalPort) + "\r\n"));
    server = std::make_unique<vell::testing::Server>(
        server_data.path(), out.path() + "/server" + std::to_string(++round),
        std::vector<std::string>{"--port", std::to_string(port), "--admin-password", vell::testing::kPassword});
    ASSERT_TRUE(server->WaitListening()) << server->Errors();
  };
  ASSERT_NO_FATAL_FAILURE(restart());

  struct End {
    const char* how;
    int signal;  // 0: logged off at the terminal
  };
  for (const End end : {End{"logged off", 0}, End{"stopped", SIGTERM}, End{"gone", SIGKILL}}) {
    SCOPED_TRACE(end.how);
    Client& admin = StartClient();
    ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
    DeskDriver& d = *admin.driver;
    ASSERT_TRUE(d.ChooseMenu(kOpenMailbox)) << Shown(d);
    ASSERT_NE(d.WaitForWindow("Mailbox"), nullptr) << Shown(d);
    ASSERT_TRUE(d.ChooseMenu(kNewChat)) << Shown(d);
    ASSERT_NE(d.WaitForWindow("Private Chat"), nullptr) << Shown(d);

    if (end.signal == 0) {
      vell::testing::Terminal t(terminalPort);
      ASSERT_TRUE(t.ok);
      (void)t.Until("Password: ");
      t.Type(std::string(vell::testing::kPassword) + "\r\n");
      (void)t.Until("> ");
      t.Type(std::string("10104 ") + vell::testing::kAdmin + "\r\n");
      (void)t.Until("> ");
    } else {
      server->Signal(end.signal);
      (void)server->Wait();
    }
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
      const TreeWindow* w = t.Titled(ended);
      return w != nullptr && !t.BoxText(*w, kDate).empty() && !t.BoxText(*w, kTime).empty() &&
             t.Titled("Desktop") == nullptr && t.Titled("Mailbox") == nullptr && t.Titled("Private Chat") == nullptr &&
             (end.signal == 0 || t.Alert() != nullptr);
    })) << Shown(d) << admin.Log();
    // The Admin menu went with the administrator's session.
    EXPECT_EQ(d.last().BarItem(kAdministerDirectory), nullptr) << Shown(d);
    // With the server gone, the link's failure is reported over the window.
    if (end.signal != 0) {
      EXPECT_NE(d.last().AlertText().find("[1027]"), std::string::npos) << d.last().AlertText();
      ASSERT_TRUE(d.Key(VK_RETURN));
      ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() == nullptr; })) << Shown(d);
      ASSERT_NO_FATAL_FAILURE(restart());
    }

    // The user logs in again from the menu.
    ASSERT_TRUE(d.ChooseMenu(kLoginAgain)) << Shown(d);
    ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(d) << admin.Log();
    int desktops = 0;
    for (const TreeWindow& w : d.last().windows) desktops += w.visible && w.text == "Desktop" ? 1 : 0;
    EXPECT_EQ(desktops, 1) << Shown(d);
    EXPECT_EQ(d.last().Titled(ended), nullptr) << "the login closes the window that reported the end";
    EXPECT_EQ(d.last().Alert(), nullptr) << d.last().AlertText();
    clients.clear();
  }
}

}  // namespace

namespace {

// The screens a new user meets first, read from the window tree: the login's Connect as list
// opens with both choices and no scroll bar over them; an alert is titled with the program's
// name and opens in the middle of the screen; the About box names the product and the suite's
// version; the application toolbar lies in the frame, not over the windows; the desktop's
// window is wide enough for its Last Modified column.
TEST_F(Journey, TheFirstScreensShowWholeAndTitled) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.Link());
  DeskDriver& d = *admin.driver;
  const TreeWindow* login = d.WaitForWindow("Login");
  ASSERT_NE(login, nullptr) << admin.Log();

  // Connect as: both rows of the open list show, with no horizontal bar under them.
  RECT choice{};
  for (const auto& box : d.last().Content(*login, "box"))  // id, class, text, flags, "left,top,right,bottom"
    if (box.size() >= 5 && box[0] == "1010")
      (void)std::sscanf(box[4].c_str(), "%d,%d,%d,%d", &choice.left, &choice.top, &choice.right, &choice.bottom);
  ASSERT_GT(choice.right, choice.left) << d.last().Describe();
  ASSERT_TRUE(d.ClickAt(POINT{choice.right - 6, (choice.top + choice.bottom) / 2}));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.OfClass("ListBox") != nullptr; })) << d.last().Describe();
  const TreeWindow* list = d.last().OfClass("ListBox");
  EXPECT_EQ(list->style & WS_HSCROLL, 0u) << "a bar over a list of two short rows";
  EXPECT_GE(list->rect.bottom - list->rect.top, 2 * 12) << "room for Guest and Registered User";
  ASSERT_TRUE(d.Key(VK_ESCAPE));

  // An alert: the wrong password's answer, titled and centred.
  auto clickBox = [&](const TreeWindow& w, const char* id) {
    RECT r{};
    for (const auto& box : d.last().Content(w, "box"))
      if (box.size() >= 5 && box[0] == id) (void)std::sscanf(box[4].c_str(), "%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom);
    return r.right > r.left && d.ClickAt(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  };
  login = d.WaitForWindow("Login");  // the tree read now (the one before went with the list)
  ASSERT_NE(login, nullptr) << d.last().Describe();
  ASSERT_TRUE(clickBox(*login, "1004")) << d.last().Describe();
  ASSERT_TRUE(d.Type(vell::testing::kAdmin));
  ASSERT_TRUE(d.Type("\t"));
  ASSERT_TRUE(d.Type("wrong"));
  ASSERT_TRUE(d.Type("\r"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() != nullptr; })) << d.last().Describe() << admin.Log();
  const TreeWindow* alert = d.last().Alert();
  EXPECT_EQ(alert->text.rfind("Velloridge", 0), 0u) << "title: \"" << alert->text << "\"";
  const int screenWidth = 1024, screenHeight = 768;
  EXPECT_NEAR((alert->rect.left + alert->rect.right) / 2, screenWidth / 2, 4) << d.last().Describe();
  EXPECT_NEAR((alert->rect.top + alert->rect.bottom) / 2, screenHeight / 2, 4) << d.last().Describe();
  ASSERT_TRUE(d.Type("\r"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() == nullptr; }));

  // About: the product and the suite's one version, deskserver's.
  ASSERT_TRUE(d.ChooseMenu(10)) << d.last().Describe();
  const TreeWindow* about = d.WaitForWindow("About Velloridge", true);
  ASSERT_NE(about, nullptr) << d.last().Describe();
  const std::string product = d.last().BoxText(*about, 1001);
  // The product's sign, as the tree (UTF-8) writes it: not "Velloridge" + Æ, nor the code
  // page's lone byte; the frame's title carries it too.
  EXPECT_EQ(product, "Velloridge\xc2\xae");
  EXPECT_NE(d.last().Titled("Velloridge\xc2\xae", true), nullptr) << d.last().Describe();
  EXPECT_EQ(d.last().BoxText(*about, 1002), "Version 0.1");
  ASSERT_TRUE(d.Key(VK_RETURN));

  // Logged in: the desktop's window took the width of its columns (it opens 508 wide, which
  // cut Last Modified off), and no toolbar window floats over the frame's windows.
  const TreeWindow* again = d.WaitForWindow("Login");
  ASSERT_NE(again, nullptr) << d.last().Describe();
  ASSERT_TRUE(clickBox(*again, "1006")) << d.last().Describe();
  ASSERT_TRUE(d.Type(std::string(8, '\b')));
  ASSERT_TRUE(d.Type(vell::testing::kPassword));
  ASSERT_TRUE(d.Type("\r"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { auto* w = t.Titled("Desktop"); return w && t.HasRow(*w, "MailBox"); }))
      << d.last().Describe() << admin.Log();
  const TreeWindow* desktop = d.last().Titled("Desktop");
  EXPECT_GT(desktop->rect.right - desktop->rect.left, 508) << d.last().Describe();
  int frames = 0;
  for (const TreeWindow& w : d.last().windows)
    if (w.visible && w.parent == 0 && w.text.rfind("Velloridge", 0) == 0) ++frames;
  EXPECT_EQ(frames, 1) << "the frame alone: " << d.last().Describe();
}

}  // namespace

namespace {

// A new calendar event as a user makes one: Go > Calendar shows the calendar, Folder > New
// Calendar Event opens the event's form at now with an hour's length; the Starts-at picker
// shows the start's own time of day.
TEST_F(Journey, ANewCalendarEventOpensItsFormAtNowAndItsPickerShowsItsTime) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.Link());
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(354)) << d.last().Describe();
  ASSERT_NE(d.WaitForWindow("Calendar"), nullptr) << d.last().Describe() << admin.Log();
  ASSERT_TRUE(d.ChooseMenu(376)) << d.last().Describe();
  const TreeWindow* event = d.WaitForWindow("New Calendar Event");
  ASSERT_NE(event, nullptr) << d.last().Describe() << admin.Log();
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    auto* w = t.Titled("New Calendar Event");
    return w != nullptr && !t.BoxText(*w, 1001).empty() && !t.BoxText(*w, 1006).empty();
  })) << d.last().Describe();
  event = d.last().Titled("New Calendar Event");
  const std::string starts = d.last().BoxText(*event, 1001);
  EXPECT_EQ(d.last().BoxText(*event, 1002), "1 hour");
  EXPECT_NE(d.last().BoxText(*event, 1006), starts) << "the end follows the start by the hour";

  // The picker: its time box shows the start's time ("12/17/2026 7:52 AM" gives "7:52 AM").
  RECT box{};
  for (const auto& b : d.last().Content(*event, "box"))
    if (b.size() >= 5 && b[0] == "1001") (void)std::sscanf(b[4].c_str(), "%d,%d,%d,%d", &box.left, &box.top, &box.right, &box.bottom);
  ASSERT_GT(box.right, box.left) << d.last().Describe();
  ASSERT_TRUE(d.ClickAt(POINT{box.right - 6, (box.top + box.bottom) / 2}));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    for (const TreeWindow& w : t.windows)
      for (const auto& line : w.content)
        if (line.size() > 1 && line[0] == "box" && line[1] == "1054") return true;
    return false;
  })) << d.last().Describe();
  const TreeWindow* picker = nullptr;
  std::string time;
  for (const TreeWindow& w : d.last().windows)
    for (const auto& line : w.content)
      if (line.size() > 3 && line[0] == "box" && line[1] == "1054") {
        picker = &w;
        time = line[3];
      }
  ASSERT_NE(picker, nullptr);
  const size_t space = starts.find(' ');
  ASSERT_NE(space, std::string::npos) << starts;
  EXPECT_EQ(time, starts.substr(space + 1)) << "the start's time of day, not the time left until midnight";
  ASSERT_TRUE(d.Key(VK_ESCAPE));
}

}  // namespace

namespace {

// A message sent without a recipient: the server's refusal is reported and the message stays
// one to write (unsent, Send on its toolbar, its body taking keys). Addressed and sent, its
// window stays where it was, inside the frame, its header whole (the subject not under a
// scroll bar) and dated.
TEST_F(Journey, ARefusedSendLeavesTheMessageToWriteAndASentOneStaysInPlace) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_NO_FATAL_FAILURE(MakeUser(d, "dave", "Dave", "Dawson", "pw-dave"));
  ASSERT_TRUE(d.Key('N', true));
  ASSERT_NE(d.WaitForWindow("Message"), nullptr) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  const std::string title = "Agenda";
  ASSERT_TRUE(d.Type("\t" + title + "\tFirst point."));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(title);
    return w != nullptr && t.PaneText(*w).find("First point.") != std::string::npos && Unsent(t, title);
  })) << Shown(d);
  const RECT placed = d.last().Titled(title)->rect;

  ASSERT_TRUE(d.Key(VK_RETURN, true));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.AlertText().find("[1041]") != std::string::npos; }))
      << Shown(d);
  ASSERT_TRUE(d.Key(VK_RETURN));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    return t.Alert() == nullptr && Unsent(t, title) && ButtonEnabled(t, title, "Send");
  })) << Shown(d);
  // The body still takes keys.
  ASSERT_TRUE(d.ClickBox(title, kSubject));
  ASSERT_TRUE(d.Type("\t Second point."));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(title);
    return w != nullptr && t.PaneText(*w).find("Second point.") != std::string::npos;
  })) << Shown(d);

  // Addressed in the To box, it goes.
  ASSERT_TRUE(d.ClickBox(title, 0)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  ASSERT_TRUE(d.Type("dave\r"));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(title);
    return w != nullptr && t.BoxText(*w, 0) == "Dave Dawson";
  })) << Shown(d);
  ASSERT_TRUE(d.Key(VK_RETURN, true));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* form = FormPaneOf(t, title);  // the status bar numbers a box 3 too
    return form != nullptr && !Unsent(t, title) && !t.BoxText(*form, 3).empty();
  })) << Shown(d);
  const WindowTree& t = d.last();
  const TreeWindow* sent = t.Titled(title);
  EXPECT_EQ(sent->rect.left, placed.left) << Shown(d);
  EXPECT_EQ(sent->rect.top, placed.top) << Shown(d);
  const TreeWindow* frame = t.OfClass("MDIClient");
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(Inside(sent->rect, frame->rect)) << Shown(d);
  const TreeWindow* form = FormPaneOf(t, title);
  ASSERT_NE(form, nullptr) << Shown(d);
  EXPECT_EQ(form->style & (WS_VSCROLL | WS_HSCROLL), 0u) << "the header is cut: " << Shown(d);
  RECT subject{};
  ASSERT_TRUE(t.BoxRect(*sent, kSubject, &subject));
  EXPECT_TRUE(Inside(subject, form->rect)) << Shown(d);
  EXPECT_NE(t.PaneText(*sent).find("Second point."), std::string::npos) << Shown(d);
}

}  // namespace

namespace {

// The body pane of the message window `title`: the pane that shows text.
const TreeWindow* BodyPaneOf(const WindowTree& t, const std::string& title) {
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return nullptr;
  for (const TreeWindow* pane : t.Family(*w))
    for (const auto& line : pane->content)
      if (!line.empty() && line[0] == "text") return pane;
  return nullptr;
}

// Window > Cascade makes the message window larger: the header keeps its height and the body
// takes the rest, its text below the header, not under it. The toolbar's Close and File >
// Close close the front document window.
TEST_F(Journey, CascadeKeepsTheBodyInSightAndFileCloseClosesTheWindow) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.Key('N', true));
  ASSERT_NE(d.WaitForWindow("Message"), nullptr) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  const std::string title = "Cascaded";
  ASSERT_TRUE(d.Type("\t" + title + "\tStill here."));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(title);
    return w != nullptr && t.PaneText(*w).find("Still here.") != std::string::npos && ButtonEnabled(t, title, "Close");
  })) << Shown(d);
  const RECT before = d.last().Titled(title)->rect;

  ASSERT_TRUE(d.ChooseMenu(26)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(title);
    return w != nullptr && (w->rect.bottom - w->rect.top) != (before.bottom - before.top);
  })) << Shown(d);
  {
    const WindowTree& t = d.last();
    const TreeWindow* form = FormPaneOf(t, title);
    const TreeWindow* body = BodyPaneOf(t, title);
    ASSERT_NE(form, nullptr) << Shown(d);
    ASSERT_NE(body, nullptr) << Shown(d);
    EXPECT_LE(form->rect.bottom, body->rect.top) << "the header lies over the body: " << Shown(d);
    EXPECT_GT(body->rect.bottom - body->rect.top, 40) << Shown(d);
    EXPECT_LE(body->rect.bottom, t.Titled(title)->rect.bottom) << Shown(d);
  }

  // File > Close: the unsent message asks first; Don't Save closes it.
  ASSERT_TRUE(d.ChooseMenu(4)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return AlertButton(t, "Don't Save") != nullptr; })) << Shown(d);
  ASSERT_TRUE(d.Click(*AlertButton(d.last(), "Don't Save")));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return t.Titled(title) == nullptr; })) << Shown(d);
}

}  // namespace

namespace {

// The open mailbox is sorted by Last Modified, newest first (a new user's "Show items in
// reverse order"): a message made later takes its row above the earlier one, not at the end.
TEST_F(Journey, NewRowsTakeTheirPlaceInTheMailboxsOrder) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenMailbox)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Mailbox"), nullptr) << Shown(d);
  for (const std::string subject : {"Earlier", "Later"}) {
    ASSERT_TRUE(d.Key('N', true));
    ASSERT_NE(d.WaitForWindow("Message"), nullptr) << Shown(d);
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
    ASSERT_TRUE(d.Type("\t" + subject + "\tA draft."));
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
      const TreeWindow* w = t.Titled(subject);
      return w != nullptr && t.PaneText(*w).find("A draft.") != std::string::npos;
    })) << Shown(d);
    // Saved (Ctrl+S keeps it on the server and closes it), it is listed.
    ASSERT_TRUE(d.Key('S', true));
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
      return t.Titled(subject) == nullptr && RowIndex(t, "Mailbox", subject) >= 0;
    })) << Shown(d);
  }
  EXPECT_LT(RowIndex(d.last(), "Mailbox", "Later"), RowIndex(d.last(), "Mailbox", "Earlier")) << Shown(d);
}

}  // namespace

namespace {

// File > Save as Text of a message whose subject holds a colon: the name offered leaves the
// colon out, Save writes the file, and the file holds the header and the body but not the
// captions of the window's toolbar.
TEST_F(Journey, SaveAsTextWritesAMessageTitledWithAColon) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_NO_FATAL_FAILURE(SaveNewMessageAsText(d, "Re: Notes", "Written down.", "Re Notes.txt"));
  ASSERT_TRUE(d.Key(VK_RETURN));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Save As") == nullptr; })) << Shown(d);
  EXPECT_EQ(d.last().Alert(), nullptr) << d.last().AlertText();
  const std::string saved = ReadFile(out.path() + "/client0/data/Re Notes.txt");
  EXPECT_NE(saved.find("Re: Notes"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Written down."), std::string::npos) << saved;
  for (const char* caption : {"Send", "Paste", "Voice"}) EXPECT_EQ(saved.find(caption), std::string::npos) << saved;
}

// File > Open Settings asks for a settings document in the open form of the file dialog,
// in the Settings folder, also while a folder window is in front (whose list once took the
// command as its own Open and did nothing).
TEST_F(Journey, OpenSettingsAsksForADocumentWhileAFolderIsInFront) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(326)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Alert();
    return w != nullptr && w->text == "Open" && t.AlertText().find("/data/Settings") != std::string::npos;
  })) << Shown(d) << admin.Log();
  ASSERT_TRUE(d.Key(VK_ESCAPE));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() == nullptr; })) << Shown(d);
}

// The File menu from the keyboard: each command has a letter of its own, so Alt+F and S
// ask for a settings document (New Settings) and Alt+F and N make a message.
TEST_F(Journey, TheFileMenusLettersEachChooseTheirCommand) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  const TreeMenuItem* newMessage = d.last().BarItem(kNewMessage);
  ASSERT_NE(newMessage, nullptr) << Shown(d);
  const std::string file = newMessage->path.substr(0, newMessage->path.find('.') + 1);
  std::vector<std::string> letters;
  for (const TreeMenuItem& item : d.last().menus) {
    const size_t amp = item.text.find('&');
    if (item.window == newMessage->window && item.path.rfind(file, 0) == 0 &&
        item.path.find('.', file.size()) == std::string::npos && amp != std::string::npos)
      letters.push_back(std::string(1, static_cast<char>(std::toupper(item.text[amp + 1]))));
  }
  std::sort(letters.begin(), letters.end());
  EXPECT_EQ(std::adjacent_find(letters.begin(), letters.end()), letters.end()) << Shown(d);

  ASSERT_TRUE(d.Key('F', false, false, true) && d.Type("s"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() != nullptr && t.Alert()->text == "Open"; }))
      << Shown(d) << admin.Log();
  ASSERT_TRUE(d.Key(VK_ESCAPE));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() == nullptr; })) << Shown(d);
  ASSERT_TRUE(d.Key('F', false, false, true) && d.Type("n"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return FormPaneOf(t, "Message") != nullptr; })) << Shown(d);
}

// File > Exit asks whether to disconnect with "Disconnect" holding the focus: Return and the
// space bar each answer it as a click would, and the program ends.
TEST_F(Journey, TheDisconnectQuestionIsAnsweredFromTheKeyboard) {
  for (const char* key : {"\r", " "}) {
    SCOPED_TRACE(key[0] == ' ' ? "Space" : "Return");
    Client& admin = StartClient();
    ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
    DeskDriver& d = *admin.driver;
    constexpr uint32_t kExit = 1;
    ASSERT_TRUE(d.ChooseMenu(kExit)) << Shown(d);
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
      const TreeWindow* button = AlertButton(t, "Disconnect");
      return button != nullptr && button->focus;
    })) << Shown(d);
    ASSERT_TRUE(d.Type(key));
    EXPECT_TRUE(Eventually([&] { return admin.Ended(); })) << Shown(d) << admin.Log();
  }
}

// The application toolbar's buttons come back up once pressed: Login once the person has
// logged in, Prefs once the pointer has gone on to the preferences window it opened.
TEST_F(Journey, TheToolbarsButtonsComeBackUpAfterTheirClick) {
  Client& admin = StartClient();
  DeskDriver& d = *admin.driver;
  // The toolbar's button showing `caption`: its flags and where it is.
  auto button = [](const WindowTree& t, const std::string& caption, RECT* rect) -> std::string {
    for (const TreeWindow& w : t.windows)
      for (const auto& box : t.Content(w, "box"))
        if (box.size() >= 5 && box[1] == "35" && box[2] == caption) {
          if (rect != nullptr)
            (void)std::sscanf(box[4].c_str(), "%d,%d,%d,%d", &rect->left, &rect->top, &rect->right, &rect->bottom);
          return box[3];
        }
    return "?";
  };
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(d) << admin.Log();
  EXPECT_EQ(button(d.last(), "Login", nullptr).find('p'), std::string::npos) << Shown(d);

  RECT prefs{};
  ASSERT_NE(button(d.last(), "Prefs", &prefs), "?") << Shown(d);
  ASSERT_TRUE(d.ClickAt(POINT{(prefs.left + prefs.right) / 2, (prefs.top + prefs.bottom) / 2}));
  const TreeWindow* window = d.WaitForWindow("Preferences");
  ASSERT_NE(window, nullptr) << Shown(d);
  EXPECT_EQ(button(d.last(), "Prefs", nullptr).find('p'), std::string::npos) << Shown(d);
  // The pointer goes on to the window the click opened: the button is no longer raised.
  ASSERT_TRUE(d.Click(*window, window->rect.right - window->rect.left - 60, 8));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return button(t, "Prefs", nullptr).find_first_of("pd") == std::string::npos; }))
      << Shown(d);
}

}  // namespace

namespace {

// At start-up the frame is the only window on the screen; with DEBUG set the debug console
// (titled with the program's path) shows beside it, and nothing else does.
TEST_F(Journey, OnlyTheFrameShowsAtStartAndTheConsoleWithDebug) {
  for (const int debug : {0, 1}) {
    SCOPED_TRACE(debug);
    Client client(out.path() + "/start" + std::to_string(debug), port, debug);
    DeskDriver& d = *client.driver;
    ASSERT_NE(d.WaitForWindow("Login"), nullptr) << Shown(d);
    std::vector<std::string> shown;
    for (const TreeWindow& w : d.last().windows)
      if (w.visible && w.parent == 0 && w.owner == 0) shown.push_back(w.cls + " " + w.text);
    std::vector<std::string> expected{"KLWindow Velloridge®"};
    if (debug != 0) expected.push_back(std::string("KLConsole ") + DESKCLIENT_PATH);
    std::sort(shown.begin(), shown.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected) << Shown(d);
  }
}

// Four windows closed with Ctrl+F4 in a row, the last one's question about disconnecting
// cancelled: the keyboard is back where it was (not with no window, where letters would be
// the frame's menu keys), and the letters typed next into a new message are letters.
TEST_F(Journey, WindowsClosedWithCtrlF4LeaveNoCtrlHeld) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenMailbox)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Mailbox"), nullptr) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kWhosOnline)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Who's Online"), nullptr) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kDirectory)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Directory"), nullptr) << Shown(d);
  auto windows = [](const WindowTree& t) {
    int n = 0;
    for (const char* title : {"Desktop", "Mailbox", "Who's Online", "Directory"}) n += t.Titled(title) != nullptr;
    return n;
  };
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return windows(t) == 4; })) << Shown(d);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(d.Key(VK_F4, true));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return windows(t) == 0 || t.Alert() != nullptr; })) << Shown(d);
  if (AlertButton(d.last(), "Cancel") != nullptr) {
    // The last window asks whether to disconnect: the session stays.
    ASSERT_TRUE(d.Click(*AlertButton(d.last(), "Cancel")));
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() == nullptr; })) << Shown(d);
  }
  ASSERT_TRUE(d.Key('N', true));
  ASSERT_NE(d.WaitForWindow("Message"), nullptr) << Shown(d) << admin.Log();
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  // Letters, not Ctrl+N, Ctrl+O ...: the name row takes them, and no other window opens.
  ASSERT_TRUE(d.Type("dennis"));
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->text == "dennis"; }))
      << Shown(d) << admin.Log();
  int messages = 0;
  for (const TreeWindow& w : d.last().windows) messages += w.visible && w.text == "Message";
  EXPECT_EQ(messages, 1) << Shown(d);
}

// The bars follow what is shown: the toolbar's button that opened a dialog is up again while
// the dialog is there, the Cut and Copy buttons take a selection made with the keyboard at
// once, and the Admin menu goes with the administrator's session.
TEST_F(Journey, TheBarsFollowTheDialogsTheSelectionAndTheSession) {
  constexpr uint32_t kDisconnect = 331;
  Client& admin = StartClient();
  DeskDriver& d = *admin.driver;
  // Held down ('p') or raised under the pointer ('d'): either looks pressed on a flat bar.
  // The bar is a pane of the window titled `owner` (a dialog's own buttons are left out).
  // True only for a button that is there and looks up.
  auto up = [](const WindowTree& t, const std::string& owner, const std::string& caption) {
    for (const TreeWindow& w : t.windows) {
      const TreeWindow* parent = t.Window(w.parent);
      if (parent == nullptr || parent->text != owner) continue;
      for (const auto& box : w.content)
        if (box.size() >= 6 && box[0] == "box" && box[2] == "35" && box[3] == caption)
          return box[4].find_first_of("pd") == std::string::npos;
    }
    return false;
  };
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(d) << admin.Log();

  // Prefs clicked: its window opens, and the button is up while it is there.
  ASSERT_TRUE(d.ClickButton("Velloridge®", "Prefs")) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Preferences"), nullptr) << Shown(d);
  EXPECT_TRUE(d.WaitFor([&](const WindowTree& t) { return up(t, "Velloridge®", "Prefs"); }, 5)) << Shown(d);
  ASSERT_TRUE(d.Key(VK_ESCAPE));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Preferences") == nullptr; })) << Shown(d);

  // A word of a new message's body chosen with Ctrl+Shift+Left: Cut and Copy take clicks.
  ASSERT_TRUE(d.Key('N', true));
  ASSERT_NE(d.WaitForWindow("Message"), nullptr) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  ASSERT_TRUE(d.Type("\tNotes\tTwo words"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Notes");
    return w != nullptr && t.PaneText(*w).find("Two words") != std::string::npos;
  })) << Shown(d);
  // Nothing chosen yet: nothing to copy.
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) { return !ButtonEnabled(t, "Notes", "Copy"); }, 10)) << Shown(d);
  ASSERT_TRUE(d.Key(VK_LEFT, true, true));
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) { return ButtonEnabled(t, "Notes", "Copy") && ButtonEnabled(t, "Notes", "Cut"); }, 10))
      << Shown(d);

  // The message's Close asks about its text: the button is up while the question is there.
  ASSERT_TRUE(d.ClickButton("Notes", "Close")) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return AlertButton(t, "Cancel") != nullptr; })) << Shown(d);
  EXPECT_TRUE(d.WaitFor([&](const WindowTree& t) { return up(t, "Notes", "Close"); }, 5)) << Shown(d);
  ASSERT_TRUE(d.Click(*AlertButton(d.last(), "Cancel")));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() == nullptr; })) << Shown(d);

  // Disconnected, the frame holds no Admin menu; the Login button that opens the login
  // window again is up while the window is there.
  ASSERT_NE(d.last().BarItem(kAdministerDirectory), nullptr) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kDisconnect)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    return AlertButton(t, "Disconnect") != nullptr || AlertButton(t, "Don't Save") != nullptr;
  })) << Shown(d);
  if (AlertButton(d.last(), "Don't Save") != nullptr) {
    ASSERT_TRUE(d.Click(*AlertButton(d.last(), "Don't Save")));
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return AlertButton(t, "Disconnect") != nullptr; })) << Shown(d);
  }
  ASSERT_TRUE(d.Click(*AlertButton(d.last(), "Disconnect")));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Desktop") == nullptr && t.Alert() == nullptr; }))
      << Shown(d) << admin.Log();
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) { return t.BarItem(kAdministerDirectory) == nullptr; }, 10))
      << Shown(d) << admin.Log();
  if (d.last().Titled("Login") != nullptr) {
    ASSERT_TRUE(d.Key(VK_ESCAPE));
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Login") == nullptr; })) << Shown(d);
  }
  ASSERT_TRUE(d.ClickButton("Velloridge®", "Login")) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Login"), nullptr) << Shown(d);
  EXPECT_TRUE(d.WaitFor([&](const WindowTree& t) { return up(t, "Velloridge®", "Login"); }, 5)) << Shown(d);
}

// What cannot work from where the person stands is greyed, not left to do nothing or to
// fail: New from Current Form with a folder in front; the Forms menu, which shows "-" when
// the session has no user forms; and the administrator's New Route, New Remote Name and
// Server Statistics (forms the program lacks) and Pause and Continue Mirroring (deskserver
// keeps no mirrors). With a message in front, New from Current Form makes another message.
TEST_F(Journey, CommandsThatCannotWorkHereAreGreyed) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  for (uint32_t command : {277u, 11100u, 207u, 221u, 222u, 223u, 224u}) {
    SCOPED_TRACE(command);
    EXPECT_FALSE(d.ChooseMenu(command));
    const TreeMenuItem* item = d.last().BarItem(command);
    ASSERT_NE(item, nullptr) << Shown(d);
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.OfClass("#32768") == nullptr; }));
  }
  EXPECT_EQ(d.last().BarItem(11100)->text, "-");
  EXPECT_EQ(d.last().Alert(), nullptr) << Shown(d);

  ASSERT_TRUE(d.ChooseMenu(kNewMessage)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Message"), nullptr) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(277)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    int messages = 0;
    for (const TreeWindow& w : t.windows) messages += w.visible && w.text == "Message" ? 1 : 0;
    return messages == 2;
  })) << Shown(d) << admin.Log();
}

}  // namespace

namespace {

// Folder > New Document makes a document the server lets a registered user open only where
// the folder grants it: in the user's own desktop the item was made and its opening refused
// (1030). There it is greyed; the administrator's desktop still makes and opens one.
TEST_F(Journey, NewDocumentIsOfferedOnlyWhereTheDocumentCanBeOpened) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  ASSERT_NO_FATAL_FAILURE(MakeUser(*admin.driver, "carol", "Carol", "Carter", "pw-carol"));
  Client& carol = StartClient();
  ASSERT_TRUE(carol.LogIn("carol", "pw-carol")) << Shown(*carol.driver) << carol.Log();
  EXPECT_FALSE(carol.driver->ChooseMenu(128)) << Shown(*carol.driver);
  EXPECT_EQ(carol.driver->last().Alert(), nullptr) << Shown(*carol.driver);

  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(128)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("New Document"), nullptr) << Shown(d) << admin.Log();
  EXPECT_EQ(d.last().Alert(), nullptr) << Shown(d);
}

}  // namespace

namespace {


// The people of a post office find each other: a user's own résumé opens from Go > My
// Résumé (made at its first open); Go > Directory narrows its list to the name typed, and
// Return searches again without an alert; a double click on a person there, or in Who's
// Online, opens that person's résumé.
TEST_F(Journey, PeopleAreFoundInTheDirectoryAndWhosOnlineAndTheirResumesOpen) {
  Client *admin = nullptr, *carolClient = nullptr, *daveClient = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartAdminCarolAndDave(&admin, &carolClient, &daveClient));
  Client& carol = *carolClient;
  Client& dave = *daveClient;

  // Dave's own résumé: a document of his, which he saves and closes.
  DeskDriver& v = *dave.driver;
  ASSERT_TRUE(v.ChooseMenu(kMyResume)) << Shown(v);
  ASSERT_NE(v.WaitForWindow("My R", true), nullptr) << Shown(v) << dave.Log();
  EXPECT_EQ(v.last().Alert(), nullptr) << v.last().AlertText();
  ASSERT_TRUE(v.Key('S', true));
  ASSERT_TRUE(v.WaitFor([](const WindowTree& t) { return t.Titled("My R", true) == nullptr; })) << Shown(v);

  // Carol types part of his last name: the list narrows to him, and Return keeps it so.
  DeskDriver& c = *carol.driver;
  ASSERT_TRUE(c.ChooseMenu(kDirectory)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Directory");
    return w != nullptr && t.HasRow(*w, "Carol Carter") && t.HasRow(*w, "Dave Dawson");
  })) << Shown(c) << carol.Log();
  ASSERT_TRUE(c.Type("Daw"));
  auto onlyDave = [](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Directory");
    return w != nullptr && t.Rows(*w).size() == 1 && t.HasRow(*w, "Dave Dawson");
  };
  ASSERT_TRUE(c.WaitFor(onlyDave)) << Shown(c) << carol.Log();
  ASSERT_TRUE(c.Type("\r"));
  ASSERT_TRUE(c.WaitFor([&](const WindowTree& t) { return t.Alert() != nullptr || onlyDave(t); })) << Shown(c);
  EXPECT_EQ(c.last().Alert(), nullptr) << c.last().AlertText() << carol.Log();
  // The name box keeps the focus after Return: what is typed next replaces the name, and
  // Return searches for it.
  ASSERT_TRUE(c.Type("\bCar\r"));
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Directory");
    return w != nullptr && t.Rows(*w).size() == 1 && t.HasRow(*w, "Carol Carter");
  })) << Shown(c) << carol.Log();
  ASSERT_TRUE(c.Type("\bDaw"));
  ASSERT_TRUE(c.WaitFor(onlyDave)) << Shown(c) << carol.Log();

  // A double click on him opens his résumé.
  ASSERT_TRUE(c.ClickRow("Directory", "Dave Dawson", true)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) {
    return t.Alert() != nullptr || WindowEndingWith(t, "for Dave Dawson");
  })) << Shown(c) << carol.Log();
  EXPECT_EQ(c.last().Alert(), nullptr) << c.last().AlertText() << carol.Log();

  // Who's Online lists him too, and a double click there opens the same résumé.
  ASSERT_TRUE(c.ChooseMenu(kWhosOnline)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Who's Online");
    return w != nullptr && t.HasRow(*w, "Dave Dawson");
  })) << Shown(c) << carol.Log();
  ASSERT_TRUE(c.ClickRow("Who's Online", "Dave Dawson", true)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) {
    return t.Alert() != nullptr || (t.Titled("Who's Online") != nullptr && t.Active() != nullptr &&
                                    WindowEndingWith(t, "for Dave Dawson") && t.Titled("Directory") != nullptr);
  })) << Shown(c);
  EXPECT_EQ(c.last().Alert(), nullptr) << c.last().AlertText() << carol.Log();
}

// Chooses the row of the window titled `title` holding `text` with one click `x` pixels from
// its left end: a cell away from the last click on it, so the list never takes the two for a
// double click.
bool ChooseRow(DeskDriver& d, const std::string& title, const std::string& text, int x) {
  const TreeWindow* w = d.last().Titled(title);
  RECT r{};
  return w != nullptr && d.last().RowRect(*w, text, &r) && d.ClickAt(POINT{r.left + x, (r.top + r.bottom) / 2});
}

// The administrator's directory lists the regular users at once; a double click on one
// opens the user's form, and the Admin menu's Open User Desktop and Delete Entry act on the
// entry chosen.
// The Admin menu belongs to the administrator's session: a second login in the same client,
// as a user who is no administrator, opens that user's desktop in front, and the menu bar
// then holds no Admin menu.
TEST_F(Journey, TheAdminMenuFollowsTheSessionOfTheWindowInFront) {
  constexpr uint32_t kLoginAgain = 330;
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_NO_FATAL_FAILURE(MakeUser(d, "dave", "Dave", "Dawson", "pw-dave"));
  ASSERT_NE(d.last().BarItem(kAdministerDirectory), nullptr) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kLoginAgain)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Login"), nullptr) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  ASSERT_TRUE(d.Type("dave\tpw-dave\r"));
  // Dave's desktop lists only his mailbox (the administrator's also lists the groups).
  auto davesDesktop = [](const WindowTree& t) {
    for (const TreeWindow& w : t.windows)
      if (w.visible && w.text == "Desktop" && t.HasRow(w, "MailBox") && !t.HasRow(w, "Privilege Groups")) return &w;
    return static_cast<const TreeWindow*>(nullptr);
  };
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return davesDesktop(t) != nullptr && t.Titled("Login") == nullptr; }))
      << Shown(d) << admin.Log();
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) { return t.BarItem(kAdministerDirectory) == nullptr; }, 10))
      << Shown(d) << admin.Log();
}

TEST_F(Journey, TheAdministratorsDirectoryOpensEditsAndDeletesEntries) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_NO_FATAL_FAILURE(MakeUser(d, "dave", "Dave", "Dawson", "pw-dave"));
  ASSERT_TRUE(d.ChooseMenu(kAdministerDirectory)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("List Directory");
    return w != nullptr && t.HasRow(*w, "Dawson");
  })) << Shown(d) << admin.Log();

  // Edit: the user's own form, filled from the directory.
  ASSERT_TRUE(d.ClickRow("List Directory", "Dawson", true)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("dave");
    return t.Alert() != nullptr || (w != nullptr && t.BoxText(*w, kLastName) == "Dawson");
  })) << Shown(d) << admin.Log();
  ASSERT_EQ(d.last().Alert(), nullptr) << d.last().AlertText() << admin.Log();
  ASSERT_TRUE(d.ClickBox("dave", 2001)) << Shown(d);  // Cancel
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("dave") == nullptr; })) << Shown(d);

  // Open User Desktop from the Admin menu, with the entry chosen.
  ASSERT_TRUE(ChooseRow(d, "List Directory", "Dawson", 60)) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(206)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("dave");
    return t.Alert() != nullptr || (w != nullptr && t.HasRow(*w, "MailBox"));
  })) << Shown(d) << admin.Log();
  ASSERT_EQ(d.last().Alert(), nullptr) << d.last().AlertText() << admin.Log();

  // Ctrl+F4 closes the desktop; the directory is in front again.
  ASSERT_TRUE(d.Key(VK_F4, true));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("dave") == nullptr; })) << Shown(d);

  // Delete Entry asks first; the first answer deletes, and the row goes.
  ASSERT_TRUE(ChooseRow(d, "List Directory", "Dawson", 200)) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(203)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() != nullptr; })) << Shown(d) << admin.Log();
  ASSERT_TRUE(d.Key(VK_RETURN));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("List Directory");
    return t.Alert() == nullptr && w != nullptr && !t.HasRow(*w, "Dawson") && t.HasRow(*w, "Administrator");
  })) << Shown(d) << admin.Log();
}

}  // namespace

namespace {

// Whether the popup date picker shows whole: its time box and its OK button lie inside its
// window, and no scroll bar takes their room.
bool PickerWhole(const WindowTree& t) {
  for (const TreeWindow& w : t.windows) {
    if (!w.visible) continue;
    RECT time{}, ok{};
    bool hasTime = false, hasOk = false;
    for (const auto& line : w.content) {
      if (line.size() < 6 || line[0] != "box") continue;
      if (line[1] == "1054") hasTime = std::sscanf(line[5].c_str(), "%d,%d,%d,%d", &time.left, &time.top, &time.right, &time.bottom) == 4;
      if (line[3] == "OK") hasOk = std::sscanf(line[5].c_str(), "%d,%d,%d,%d", &ok.left, &ok.top, &ok.right, &ok.bottom) == 4;
    }
    if (!hasTime) continue;
    // The page's pane: no scroll bar, and the boxes inside it and inside the popup holding it.
    const TreeWindow* popup = &w;
    while (popup->parent != 0 && t.Window(popup->parent) != nullptr) popup = t.Window(popup->parent);
    auto inside = [](const RECT& b, const RECT& r) {
      return b.left >= r.left && b.top >= r.top && b.right <= r.right && b.bottom <= r.bottom;
    };
    return hasOk && (w.style & (WS_HSCROLL | WS_VSCROLL)) == 0 && inside(time, w.rect) && inside(ok, w.rect) &&
           inside(w.rect, popup->rect);
  }
  return false;
}

// Folder > New Calendar Event from the mailbox, outside any calendar: the event starts now
// and ends an hour later, and the Starts-at picker opens whole, its time and OK inside it.
TEST_F(Journey, ANewEventFromTheMailboxStartsNowAndItsPickerShowsWhole) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenMailbox)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Mailbox"), nullptr) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(376)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("New Calendar Event");
    return w != nullptr && !t.BoxText(*w, 1001).empty() && !t.BoxText(*w, 1006).empty();
  })) << Shown(d) << admin.Log();
  const TreeWindow* event = d.last().Titled("New Calendar Event");
  EXPECT_EQ(d.last().BoxText(*event, 1002), "1 hour");
  EXPECT_NE(d.last().BoxText(*event, 1006), d.last().BoxText(*event, 1001));

  RECT box{};
  ASSERT_TRUE(d.last().BoxRect(*event, 1001, &box)) << Shown(d);
  ASSERT_TRUE(d.ClickAt(POINT{box.right - 6, (box.top + box.bottom) / 2}));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    for (const TreeWindow& w : t.windows)
      for (const auto& line : w.content)
        if (w.visible && line.size() > 1 && line[0] == "box" && line[1] == "1054") return true;
    return false;
  })) << Shown(d);
  EXPECT_TRUE(PickerWhole(d.last())) << Shown(d);
  ASSERT_TRUE(d.Key(VK_ESCAPE));
}

}  // namespace

namespace {

// Whether the open mailbox lists a row holding `text`, or the open calendar an item (a box
// of class 217) whose text holds it.
bool MailboxLists(const WindowTree& t, const std::string& text) {
  const TreeWindow* w = t.Titled("Mailbox");
  if (w != nullptr && t.HasRow(*w, text)) return true;
  const TreeWindow* calendar = t.Titled("Calendar");
  if (calendar == nullptr) return false;
  for (const auto& box : t.Content(*calendar, "box"))
    if (box.size() > 2 && box[1] == "217" && box[2].find(text) != std::string::npos) return true;
  return false;
}

// A new voice greeting made from the mailbox, or a to-do (made in the calendar, which opens
// for it), closed without being saved leaves nothing behind; one saved stays.
TEST_F(Journey, NewItemsClosedUnsavedLeaveNothingBehind) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenMailbox)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Mailbox"), nullptr) << Shown(d);

  struct Case {
    uint32_t command;
    const char* title;
  };
  for (const Case& c : {Case{375, "Voice Greeting"}, Case{358, "New Calendar Task"}}) {
    SCOPED_TRACE(c.title);
    ASSERT_TRUE(d.ChooseMenu(c.command)) << Shown(d);
    ASSERT_NE(d.WaitForWindow(c.title), nullptr) << Shown(d) << admin.Log();
    // The mailbox lists its new item at once (the calendar, its events once they are saved).
    if (c.command == 375) {
      ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return MailboxLists(t, c.title); })) << Shown(d);
    }
    ASSERT_TRUE(d.Key(VK_F4, true));
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
      return t.Alert() != nullptr || (t.Titled(c.title) == nullptr && !MailboxLists(t, c.title));
    })) << Shown(d) << admin.Log();
    if (c.command == 358 && d.last().Alert() != nullptr) {
      // The to-do the calendar filled in with its day asks whether to keep it: Don't Save.
      const TreeWindow* dontSave = nullptr;
      for (const TreeWindow& w : d.last().windows)
        if (w.visible && w.parent == d.last().Alert()->handle && w.text == "Don't Save") dontSave = &w;
      ASSERT_NE(dontSave, nullptr) << Shown(d);
      ASSERT_TRUE(d.Click(*dontSave));
      ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
        return t.Alert() == nullptr && t.Titled(c.title) == nullptr && !MailboxLists(t, c.title);
      })) << Shown(d) << admin.Log();
    }
    ASSERT_EQ(d.last().Alert(), nullptr) << d.last().AlertText();
  }

  // Saved with Ctrl+S, the new to-do stays.
  ASSERT_TRUE(d.ChooseMenu(358)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("New Calendar Task"), nullptr) << Shown(d);
  ASSERT_TRUE(d.Key('S', true));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("New Calendar Task") == nullptr; })) << Shown(d);
  // The calendar lists it as a to-do ("Due at:" in its text).
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return MailboxLists(t, "Due at:"); })) << Shown(d);
}

}  // namespace

namespace {

// The screen rectangle of the tree's box line (id, class, text, flags, "l,t,r,b").
RECT LineRect(const std::vector<std::string>& box) {
  RECT r{};
  if (box.size() >= 5) (void)std::sscanf(box[4].c_str(), "%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom);
  return r;
}

// Row `row` of the list box `listId` of the window titled `title`: the box lines after the
// list's own line, in order (empty when the list has no such row).
std::vector<std::string> ListRow(const WindowTree& t, const std::string& title, long listId, size_t row) {
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return {};
  const auto boxes = t.Content(*w, "box");
  for (size_t i = 0; i < boxes.size(); ++i) {
    if (boxes[i].size() < 5 || std::atol(boxes[i][0].c_str()) != listId) continue;
    const RECT list = LineRect(boxes[i]);
    size_t n = 0;
    for (size_t j = i + 1; j < boxes.size() && boxes[j].size() >= 5 && boxes[j][0] == "0"; ++j) {
      const RECT r = LineRect(boxes[j]);
      if (r.top < list.top || r.bottom > list.bottom || r.left < list.left || r.right > list.right) break;
      if (n++ == row) return boxes[j];
    }
    return {};
  }
  return {};
}

bool ClickLine(DeskDriver& d, const std::vector<std::string>& box, int x = -1) {
  const RECT r = LineRect(box);
  if (r.right <= r.left) return false;
  return d.ClickAt(POINT{x >= 0 ? r.left + x : (r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

// The permissions of the desktop's row `name`, opened from its context menu.
void OpenPermissions(DeskDriver& d, const std::string& name) {
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Desktop");
    return w != nullptr && t.HasRow(*w, name);
  })) << Shown(d);
  RECT row{};
  ASSERT_TRUE(d.last().RowRect(*d.last().Titled("Desktop"), name, &row)) << Shown(d);
  ASSERT_TRUE(d.ClickAt(POINT{(row.left + row.right) / 2, (row.top + row.bottom) / 2}, false, true));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeMenuItem* m = t.ShownItem(172);
    return m != nullptr && m->placed && !m->greyed;
  })) << Shown(d);
  const RECT item = d.last().ShownItem(172)->rect;
  ASSERT_TRUE(d.ClickAt(POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2}));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return !ListRow(t, name, 2203, 0).empty(); })) << Shown(d);
}

// The administrator gives a user rights on a new conference in its permissions form: a name
// typed into the table, a preset chosen and one right clicked off; each change goes to the
// server at once, so the form opened again shows them.
TEST_F(Journey, APermissionRowChangedInTheFormIsKeptByTheServer) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.Link());
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(171)) << Shown(d);  // Folder > New Conference
  ASSERT_NO_FATAL_FAILURE(OpenPermissions(d, "New Conference"));
  const std::string form = "New Conference";
  EXPECT_EQ(ListRow(d.last(), form, 2203, 0)[2], "0 Disallowed") << Shown(d);

  // Who: the administrator, by user id; the row's rights start empty.
  ASSERT_TRUE(ClickLine(d, ListRow(d.last(), form, 9, 0))) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  ASSERT_TRUE(d.Type(std::string(vell::testing::kAdmin) + "\r"));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const auto name = ListRow(t, form, 9, 0);
    return name.size() >= 3 && !name[2].empty() && t.Focus() != nullptr && t.Focus()->text.empty();
  })) << Shown(d) << admin.Log();

  // Access: Reader, three choices below Disallowed.
  ASSERT_TRUE(ClickLine(d, ListRow(d.last(), form, 2202, 0))) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "ListBox"; }))
      << Shown(d) << admin.Log();
  ASSERT_TRUE(d.Key(VK_DOWN) && d.Key(VK_DOWN) && d.Key(VK_DOWN) && d.Key(VK_RETURN));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const auto bar = ListRow(t, form, 2203, 0);
    return bar.size() >= 3 && bar[2] == "87552 Reader";
  })) << Shown(d) << admin.Log();

  // Permissions: the cell of Open items (bit 12) clicked off leaves a custom set.
  ASSERT_TRUE(ClickLine(d, ListRow(d.last(), form, 2203, 0), 12 * 18 + 9)) << Shown(d);
  const std::string custom = std::to_string(87552 - 4096) + " Custom";
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const auto bar = ListRow(t, form, 2203, 0);
    const auto preset = ListRow(t, form, 2202, 0);
    return bar.size() >= 3 && bar[2] == custom && preset.size() >= 3 && preset[2] == "Custom";
  })) << Shown(d) << admin.Log();
  const std::string who = ListRow(d.last(), form, 9, 0)[2];

  // Closed and opened again, the form shows what the server keeps.
  ASSERT_TRUE(d.ChooseMenu(4)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return t.Titled(form) == nullptr; })) << Shown(d);
  ASSERT_NO_FATAL_FAILURE(OpenPermissions(d, "New Conference")) << admin.Log();
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const auto bar = ListRow(t, form, 2203, 0);
    const auto name = ListRow(t, form, 9, 0);
    return bar.size() >= 3 && bar[2] == custom && name.size() >= 3 && name[2] == who;
  })) << Shown(d) << admin.Log();
}

// The sample handheld synchronised into the administrator's folders by hotsync, as a person
// with a handheld does: its memos in Memos, its addresses in the Address Book. True once done.
bool SyncSampleHandheld(const std::string& folder, uint16_t port) {
  const std::string hotsync = HOTSYNC_PATH;
  const std::string quiet = " >/dev/null 2>&1";
  return std::system((hotsync + " --handheld " + folder + " --sample" + quiet).c_str()) == 0 &&
         std::system(("HOTSYNC_PASSWORD=" + std::string(vell::testing::kPassword) + " " + hotsync + " --handheld " +
                      folder + " --setup --server 127.0.0.1 --port " + std::to_string(port) + " --user " +
                      vell::testing::kAdmin + quiet)
                         .c_str()) == 0 &&
         std::system((hotsync + " --handheld " + folder + quiet).c_str()) == 0;
}

// A memo a handheld brought: opened from the Memos folder, its toolbar's Save keeps it on the
// server and closes it, as Ctrl+S does; it asks for no file.
TEST_F(Journey, TheSaveOfAMemoKeepsItOnTheServer) {
  ASSERT_TRUE(SyncSampleHandheld(out.Host("handheld"), port));
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  const std::string folder = "Memos";
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return RowIndex(t, "Desktop", folder) >= 0; }))
      << Shown(d) << admin.Log();
  ASSERT_TRUE(d.ClickRow("Desktop", folder, true)) << Shown(d);
  ASSERT_NE(d.WaitForWindow(folder), nullptr) << Shown(d) << admin.Log();
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return RowIndex(t, folder, "Groceries") >= 0; })) << Shown(d);
  ASSERT_TRUE(d.ClickRow(folder, "Groceries", true)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Groceries");
    return w != nullptr && ButtonEnabled(t, "Groceries", "Save") && t.PaneText(*w).find("bread") != std::string::npos;
  })) << Shown(d) << admin.Log();
  ASSERT_TRUE(d.ClickButton("Groceries", "Save")) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Groceries") == nullptr || t.Titled("Save As") != nullptr; }))
      << Shown(d) << admin.Log();
  EXPECT_EQ(d.last().Titled("Save As"), nullptr) << Shown(d);
  EXPECT_EQ(d.last().Titled("Groceries"), nullptr) << Shown(d);
}

// Opens `name` from the Memos folder of the desktop and waits for its body to hold `body`.
void OpenMemo(DeskDriver& d, const std::string& name, const std::string& body) {
  const std::string folder = "Memos";
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return RowIndex(t, "Desktop", folder) >= 0; })) << Shown(d);
  if (d.last().Titled(folder) == nullptr) {
    ASSERT_TRUE(d.ClickRow("Desktop", folder, true)) << Shown(d);
    ASSERT_NE(d.WaitForWindow(folder), nullptr) << Shown(d);
  }
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return RowIndex(t, folder, name) >= 0; })) << Shown(d);
  ASSERT_TRUE(d.ClickRow(folder, name, true)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(name);
    return w != nullptr && ButtonEnabled(t, name, "Save") && t.PaneText(*w).find(body) != std::string::npos;
  })) << Shown(d);
}

// A memo the handheld brought shows its body over the whole window, and the body has the
// keys: what a person types goes into it (not into the name hidden above it), and the Save
// keeps the words on the server: opened again, it shows them under its own name.
TEST_F(Journey, TextTypedIntoAMemoGoesIntoItsBodyAndIsKept) {
  ASSERT_TRUE(SyncSampleHandheld(out.Host("handheld"), port));
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_NO_FATAL_FAILURE(OpenMemo(d, "Groceries", "bread")) << admin.Log();
  ASSERT_TRUE(d.Key(VK_END, true));
  ASSERT_TRUE(d.Type(", jam"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Groceries");
    return w != nullptr && t.PaneText(*w).find("bread, jam") != std::string::npos;
  })) << Shown(d) << admin.Log();
  EXPECT_EQ(d.last().BoxText(*d.last().Titled("Groceries"), 8010), "Groceries") << Shown(d);
  ASSERT_TRUE(d.ClickButton("Groceries", "Save")) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Groceries") == nullptr; })) << Shown(d);
  ASSERT_NO_FATAL_FAILURE(OpenMemo(d, "Groceries", "bread, jam")) << admin.Log();
}

// Rewrites the memo of the handheld in `folder` that begins with `title` as `text` (an
// edit on the handheld: the record is marked changed). True once done.
bool EditHandheldMemo(const std::string& folder, const std::string& title, const std::string& text) {
  vell::sync20::PdbDatabase db;
  std::string why;
  const std::string path = vell::sync20::FindDatabaseFile(folder, "MemoDB");
  if (path.empty() || !vell::sync20::LoadPdbFile(path, &db, &why)) return false;
  bool found = false;
  for (auto& r : db.records) {
    if (r.data.size() < title.size() || std::memcmp(r.data.data(), title.data(), title.size()) != 0) continue;
    r.data.assign(text.begin(), text.end());
    r.data.push_back(0);
    r.attributes |= 0x40;  // changed on the handheld
    found = true;
  }
  return found && vell::sync20::SavePdbFile(path, db, &why);
}

// A memo left empty on the handheld is an item without a name or a body: it opens all the
// same, empty, and takes what is typed into it.
TEST_F(Journey, AMemoWithoutABodyOpens) {
  const std::string handheld = out.Host("handheld");
  ASSERT_EQ(std::system((std::string(HOTSYNC_PATH) + " --handheld " + handheld + " --sample >/dev/null 2>&1").c_str()), 0);
  ASSERT_TRUE(EditHandheldMemo(handheld, "Ideas", ""));
  ASSERT_TRUE(SyncSampleHandheld(handheld, port));
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_NO_FATAL_FAILURE(OpenMemo(d, "Groceries", "bread")) << admin.Log();
  // The row without a name: the memo.
  RECT row{};
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Memos");
    if (w == nullptr) return false;
    const auto rows = t.Content(*w, "row");
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].size() < 4 || !rows[i][3].empty()) continue;
      for (const auto& r : t.Content(*w, "rowrect"))
        if (r.size() >= 2 && std::atoi(r[0].c_str()) == static_cast<int>(i))
          return std::sscanf(r[1].c_str(), "%d,%d,%d,%d", &row.left, &row.top, &row.right, &row.bottom) == 4;
    }
    return false;
  })) << Shown(d);
  ASSERT_TRUE(d.ClickAt(POINT{(row.left + row.right) / 2, (row.top + row.bottom) / 2}, true)) << Shown(d);
  // Without a name it is titled as a document, its body empty and taking the keys.
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Document");
    return w != nullptr && ButtonEnabled(t, "Document", "Save") && !t.Content(*w, "text").empty() &&
           t.PaneText(*w).find_first_not_of("\r\n") == std::string::npos;
  })) << Shown(d) << admin.Log();
  ASSERT_TRUE(d.Type("Plant beans"));
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Document");
    return w != nullptr && t.PaneText(*w).find("Plant beans") != std::string::npos;
  })) << Shown(d) << admin.Log();
}

// The conduit's first run makes the user's Memos folder from a session of its own: a
// desktop open in deskclient lists it at once, as it does other sessions' new items.
TEST_F(Journey, TheMemosFolderTheConduitMakesShowsOnAnOpenDesktop) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return RowIndex(t, "Desktop", "MailBox") >= 0; })) << Shown(d);
  ASSERT_LT(RowIndex(d.last(), "Desktop", "Memos"), 0) << Shown(d);
  ASSERT_TRUE(SyncSampleHandheld(out.Host("handheld"), port));
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) { return RowIndex(t, "Desktop", "Memos") >= 0; }))
      << Shown(d) << admin.Log();
  ASSERT_NO_FATAL_FAILURE(OpenMemo(d, "Groceries", "bread")) << admin.Log();
}

// The box line of the first calendar item of the window titled `title` whose tip holds
// `text`; empty when none shows.
std::vector<std::string> CalendarItemLine(const WindowTree& t, const std::string& title, const std::string& text) {
  auto items = CalendarItems(t, title, text);
  return items.empty() ? std::vector<std::string>() : std::move(items.front());
}

// The handheld's untimed appointment (its Holiday) shows in the calendar without a time, in
// its box and its tip, beside the Dentist's timed one of the same week.
TEST_F(Journey, AnUntimedAppointmentFromTheHandheldShowsNoTime) {
  constexpr uint32_t kOpenCalendar = 354;
  ASSERT_TRUE(SyncSampleHandheld(out.Host("handheld"), port));
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenCalendar)) << Shown(d);
  // The view's arrows, whichever period it shows; stepped toward January 2027.
  long previous = 0, next = 0;
  ASSERT_NO_FATAL_FAILURE(FindCalendarArrows(d, &previous, &next)) << admin.Log();
  constexpr time_t kHolidayWeek = 1799539200;  // 2027-01-10, in UTC
  const long arrow = std::time(nullptr) < kHolidayWeek ? next : previous;
  auto bothShown = [](const WindowTree& t) {
    return !CalendarItemLine(t, "Calendar", "Holiday").empty() && !CalendarItemLine(t, "Calendar", "Dentist").empty();
  };
  for (int step = 0; step < 400 && !bothShown(d.last()); ++step) {
    ASSERT_NO_FATAL_FAILURE(StepCalendar(d, arrow)) << admin.Log();
    // The period's items, drawn after its title: a loaded machine may take a while, and a
    // period passed by too soon would never come back.
    (void)d.WaitFor(bothShown, 8);
  }
  ASSERT_TRUE(bothShown(d.last())) << Shown(d) << admin.Log();
  const auto holiday = CalendarItemLine(d.last(), "Calendar", "Holiday");
  const auto dentist = CalendarItemLine(d.last(), "Calendar", "Dentist");
  EXPECT_EQ(holiday.size(), 6u) << "drawn start: " << holiday.back();
  EXPECT_EQ(holiday[3].find(" AM"), std::string::npos) << holiday[3];
  EXPECT_EQ(holiday[3].find(" PM"), std::string::npos) << holiday[3];
  ASSERT_EQ(dentist.size(), 7u) << Shown(d);
  EXPECT_EQ(dentist[6].rfind("9:00", 0), 0u) << dentist[6];
}

// An address a handheld brought, opened from the Address Book: its form shows the name, the
// work number and the e-mail address, not "This item needs a form that is not here".
TEST_F(Journey, AnAddressFromTheHandheldOpensInItsForm) {
  ASSERT_TRUE(SyncSampleHandheld(out.Host("handheld"), port));
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  const std::string folder = "Address Book";
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return RowIndex(t, "Desktop", folder) >= 0; }))
      << Shown(d) << admin.Log();
  ASSERT_TRUE(d.ClickRow("Desktop", folder, true)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return RowIndex(t, folder, "Ada Lovelace") >= 0; }))
      << Shown(d) << admin.Log();
  ASSERT_TRUE(d.ClickRow(folder, "Ada Lovelace", true)) << Shown(d);
  constexpr long kName = 8010, kWork = 1007;
  EXPECT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Ada Lovelace");
    if (w == nullptr || t.BoxText(*w, kName) != "Ada Lovelace" || t.BoxText(*w, kWork) != "555-0101") return false;
    for (const auto& box : t.Content(*w, "box"))
      if (box.size() > 2 && box[2] == "ada@example.com") return true;  // a row of the e-mail list
    return false;
  })) << Shown(d) << admin.Log();
  for (const TreeWindow& w : d.last().windows)
    EXPECT_EQ(d.last().PaneText(w).find("needs a form"), std::string::npos) << Shown(d);
}

}  // namespace
