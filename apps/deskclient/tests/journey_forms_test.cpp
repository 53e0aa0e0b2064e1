// Forms and dialogs as people meet them: a new user refused by the server, résumés of people
// who wrote none, bookmarks, the file dialog, and the post office's own start.
#include <signal.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "apps/deskclient/tests/journey_support.h"

namespace {

using namespace vell::journey;

// A new user whose id is taken: the server says so as soon as the id is typed, and again when
// OK sends the form anyway; the form stays open with what was typed and the server's reason,
// to be mended and sent again.
TEST_F(Journey, ANewUserWhoseIdIsTakenIsRefusedAndTheFormStays) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_NO_FATAL_FAILURE(MakeUser(d, "carol", "Carol", "Carter", "pw-carol"));
  ASSERT_TRUE(d.ChooseMenu(kNewUser)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("New User"), nullptr) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  auto refused = [&] {
    EXPECT_TRUE(d.WaitFor([](const WindowTree& t) { return t.AlertText().find("[1031]") != std::string::npos; }))
        << Shown(d) << admin.Log();
    EXPECT_TRUE(d.Key(VK_RETURN));
    EXPECT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() == nullptr; })) << Shown(d);
  };
  ASSERT_TRUE(d.Type("carol\t"));
  refused();
  ASSERT_TRUE(d.ClickBox("New User", kLastName)) << Shown(d);
  ASSERT_TRUE(d.Type("Cole\t"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("New User");
    return w != nullptr && t.BoxText(*w, kLastName) == "Cole";
  })) << Shown(d);

  // OK all the same: refused again, and nothing typed is lost.
  ASSERT_TRUE(d.ClickBox("New User", kUserOK)) << Shown(d);
  refused();
  const TreeWindow* form = d.last().Titled("New User");
  ASSERT_NE(form, nullptr) << Shown(d);
  EXPECT_EQ(d.last().BoxText(*form, kUserId), "carol");
  EXPECT_EQ(d.last().BoxText(*form, kLastName), "Cole");

  // Another id, and OK again: this time the user is made and the form goes.
  ASSERT_TRUE(d.ClickBox("New User", kUserId)) << Shown(d);
  ASSERT_TRUE(d.Type("caroline\t"));  // a click in a box chooses its text whole
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("New User");
    return w != nullptr && t.BoxText(*w, kUserId) == "caroline";
  })) << Shown(d);
  ASSERT_TRUE(d.ClickBox("New User", kPasswordBox)) << Shown(d);
  ASSERT_TRUE(d.Type("pw-other\t"));
  ASSERT_TRUE(d.ClickBox("New User", kUserOK)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("New User") == nullptr || t.Alert() != nullptr; }))
      << Shown(d);
  EXPECT_EQ(d.last().Alert(), nullptr) << d.last().AlertText();
  Client& caroline = StartClient();
  EXPECT_TRUE(caroline.LogIn("caroline", "pw-other")) << Shown(*caroline.driver) << caroline.Log();
}

// People who wrote no résumé: a new user's Go > My Résumé opens an empty one to fill in, and
// another person's opened from the directory says whose résumé is missing.
TEST_F(Journey, ANewUserFillsInAnEmptyResumeAndOthersWithoutOneSaySo) {
  Client *admin = nullptr, *carolClient = nullptr, *dave = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartAdminCarolAndDave(&admin, &carolClient, &dave));
  Client& carol = *carolClient;
  DeskDriver& c = *carol.driver;

  ASSERT_TRUE(c.ChooseMenu(kMyResume)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) { return t.Alert() != nullptr || t.Titled("My R", true) != nullptr; }))
      << Shown(c) << carol.Log();
  ASSERT_EQ(c.last().Alert(), nullptr) << c.last().AlertText() << carol.Log();

  ASSERT_TRUE(c.ChooseMenu(kDirectory)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Directory");
    return w != nullptr && t.HasRow(*w, "Dave Dawson");
  })) << Shown(c) << carol.Log();
  ASSERT_TRUE(c.ClickRow("Directory", "Dave Dawson", true)) << Shown(c);
  // Dave wrote none: the server's "No resume" names him.
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) { return t.Alert() != nullptr; })) << Shown(c) << carol.Log();
  const std::string said = c.last().AlertText();
  EXPECT_NE(said.find("No resume"), std::string::npos) << said;
  EXPECT_NE(said.find("for Dave Dawson"), std::string::npos) << said;
}

// A right click on a person in the directory offers what can be done to the person (the
// résumé, mail to them), not the text commands of the name box; Create Mail To from there
// opens a message addressed to the person.
TEST_F(Journey, ADirectoryEntrysContextMenuOffersTheDirectorysCommands) {
  constexpr uint32_t kCreateMailTo = 349, kBold = 31;
  Client *admin = nullptr, *carolClient = nullptr, *dave = nullptr;
  ASSERT_NO_FATAL_FAILURE(StartAdminCarolAndDave(&admin, &carolClient, &dave));
  Client& carol = *carolClient;
  DeskDriver& c = *carol.driver;
  ASSERT_TRUE(c.ChooseMenu(kDirectory)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Directory");
    return w != nullptr && t.HasRow(*w, "Dave Dawson");
  })) << Shown(c) << carol.Log();
  RECT r{};
  ASSERT_TRUE(c.last().RowRect(*c.last().Titled("Directory"), "Dave Dawson", &r)) << Shown(c);
  // On his name: the click chooses him too.
  ASSERT_TRUE(c.ClickAt(POINT{r.left + 60, (r.top + r.bottom) / 2}, false, true));
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) { return t.ShownItem(kCreateMailTo) != nullptr; })) << [&] {
    std::string items;
    for (const TreeMenuItem& m : c.last().menus)
      if (m.placed) items += std::to_string(m.command) + " " + m.text + "\n";
    return items;
  }();
  const TreeMenuItem* resume = c.last().ShownItem(kMyResume);
  ASSERT_NE(resume, nullptr) << Shown(c);
  EXPECT_EQ(resume->text.find("R"), 1u) << resume->text;  // "&Résumé"
  EXPECT_EQ(c.last().ShownItem(kBold), nullptr) << Shown(c);

  const TreeMenuItem* mail = c.last().ShownItem(kCreateMailTo);
  ASSERT_TRUE(c.ClickAt(POINT{(mail->rect.left + mail->rect.right) / 2, (mail->rect.top + mail->rect.bottom) / 2}));
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Message");
    if (w == nullptr) return false;
    for (const auto& box : t.Content(*w, "box"))
      if (box.size() > 2 && box[0] == "0" && box[2] == "Dave Dawson") return true;
    return false;
  })) << Shown(c) << carol.Log();
}

// Who's Online opens with nobody chosen (with everyone chosen, the administrator's Logoff
// Selected Users would log every user off at once); a click chooses one person.
TEST_F(Journey, WhosOnlineOpensWithNobodyChosen) {
  constexpr uint32_t kLogoffSelected = 218;
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  ASSERT_NO_FATAL_FAILURE(MakeUser(*admin.driver, "erin", "Erin", "Evans", "pw-erin"));
  Client& erin = StartClient();
  ASSERT_TRUE(erin.LogIn("erin", "pw-erin")) << Shown(*erin.driver) << erin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(kWhosOnline)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Who's Online");
    return w != nullptr && t.HasRow(*w, "Erin Evans") && t.HasRow(*w, "Administrator");
  })) << Shown(d) << admin.Log();
  auto chosen = [](const WindowTree& t) {
    const auto lists = t.Content(*t.Titled("Who's Online"), "list");  // rows, top row, visible rows, selected
    return !lists.empty() && lists[0].size() > 3 ? lists[0][3] : std::string("-");
  };
  EXPECT_EQ(chosen(d.last()), "") << Shown(d);
  const TreeMenuItem* logoff = d.last().BarItem(kLogoffSelected);
  EXPECT_TRUE(logoff == nullptr || logoff->greyed) << Shown(d);

  ASSERT_TRUE(d.ClickRow("Who's Online", "Erin Evans")) << Shown(d);
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return chosen(t) == std::to_string(RowIndex(t, "Who's Online", "Erin Evans")); }))
      << Shown(d);
}

// A user the administrator made bookmarks the open mailbox: Folder > Add to Bookmarks makes
// the user's own Bookmarks folder, which the desktop lists by its name, with no alert; Go >
// Bookmarks then opens the folder in a window of its own, listing the bookmark by the
// mailbox's name.
TEST_F(Journey, AMailboxBookmarkedIsListedInGoBookmarks) {
  constexpr uint32_t kGoBookmarks = 363;
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  ASSERT_NO_FATAL_FAILURE(MakeUser(*admin.driver, "erin", "Erin", "Evans", "pw-erin"));
  Client& erin = StartClient();
  ASSERT_TRUE(erin.LogIn("erin", "pw-erin")) << Shown(*erin.driver) << erin.Log();
  DeskDriver& d = *erin.driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenMailbox)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Mailbox"), nullptr) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kAddToBookmarks)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    return t.Alert() != nullptr || RowIndex(t, "Desktop", "Bookmarks") >= 0;
  })) << Shown(d) << erin.Log();
  EXPECT_EQ(d.last().Alert(), nullptr) << d.last().AlertText();
  // The bookmark is in the folder: another session of the user lists it.
  ASSERT_TRUE(d.WaitFor([&](const WindowTree&) { return BookmarksOf(port, "erin", "pw-erin") == 1; })) << erin.Log();
  ASSERT_TRUE(d.ChooseMenu(kGoBookmarks)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Bookmarks");
    return t.Alert() != nullptr || (w != nullptr && t.Rows(*w).size() == 1);
  })) << Shown(d) << erin.Log();
  EXPECT_EQ(d.last().Alert(), nullptr) << d.last().AlertText();
  EXPECT_GE(RowIndex(d.last(), "Bookmarks", "Mailbox"), 0) << Shown(d);
}

// A bookmark of a folder of this very server, followed from Go > Bookmarks, opens the folder
// in this program, without asking to hand the address to another program (were it asked,
// No must leave everything as it was, the program running).
TEST_F(Journey, ABookmarkOfThisServerOpensItsFolderHere) {
  constexpr uint32_t kGoBookmarks = 363;
  constexpr uint32_t kCloseWindow = 4;
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  ASSERT_NO_FATAL_FAILURE(MakeUser(*admin.driver, "erin", "Erin", "Evans", "pw-erin"));
  Client& erin = StartClient();
  ASSERT_TRUE(erin.LogIn("erin", "pw-erin")) << Shown(*erin.driver) << erin.Log();
  DeskDriver& d = *erin.driver;
  ASSERT_TRUE(d.ClickRow("Desktop", "MailBox", true)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("MailBox"), nullptr) << Shown(d) << erin.Log();
  ASSERT_TRUE(d.ChooseMenu(kAddToBookmarks)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([&](const WindowTree&) { return BookmarksOf(port, "erin", "pw-erin") == 1; })) << erin.Log();
  ASSERT_TRUE(d.ChooseMenu(kCloseWindow)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("MailBox") == nullptr; })) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kGoBookmarks)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Bookmarks");
    return t.Alert() != nullptr || (w != nullptr && t.Rows(*w).size() == 1);
  })) << Shown(d) << erin.Log();
  ASSERT_EQ(d.last().Alert(), nullptr) << d.last().AlertText();
  const TreeWindow* marks = d.last().Titled("Bookmarks");
  ASSERT_NE(marks, nullptr);
  const std::string mark = d.last().Rows(*marks)[0].at(3);

  ASSERT_TRUE(d.ClickRow("Bookmarks", mark, true)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() != nullptr || t.Titled("MailBox") != nullptr; }))
      << Shown(d) << erin.Log();
  if (d.last().Alert() != nullptr) {
    ADD_FAILURE() << "asked: " << d.last().AlertText() << erin.Log();
    ASSERT_TRUE(d.Key(VK_TAB) && d.Key(VK_RETURN));  // No
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() == nullptr; }, 5)) << Shown(d);
  }
  // Running on, the bookmark where it was.
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Bookmarks") != nullptr; })) << erin.Log();
  EXPECT_EQ(::kill(erin.pid(), 0), 0) << erin.Log();
  EXPECT_EQ(BookmarksOf(port, "erin", "pw-erin"), 1);
}

// File > Save as Text saves where the person says on the host: the dialog starts in the data
// folder, offers the folder above it, and takes a typed absolute path of the host.
TEST_F(Journey, SaveAsGoesUpAndTakesATypedHostPath) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_NO_FATAL_FAILURE(SaveNewMessageAsText(d, "Notes", "Written down.", "Notes.txt"));
  // The folders' list starts with the way up from the data folder.
  bool up = false;
  for (const TreeWindow& w : d.last().windows)
    if (w.visible && w.cls == "ListBox")
      for (const auto& row : d.last().Content(w, "item")) up = up || (row.size() >= 2 && row[1] == "..");
  EXPECT_TRUE(up) << Shown(d);

  const std::string target = out.path() + "/saved notes.txt";
  ASSERT_TRUE(d.Type(std::string(9, '\b') + target + "\r"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Save As") == nullptr; })) << Shown(d);
  EXPECT_NE(ReadFile(target).find("Written down."), std::string::npos) << admin.Log();
}

// A fresh post office starts clean: the first start and the one after it log no error (the
// reminder queue and the extensions' folder are made, not missed). At the terminal, COMMANDS
// says something beside every command, those without arguments included.
TEST(FreshPostOffice, StartsWithoutErrorsAndTheTerminalDescribesEveryCommand) {
  vell::testing::TempDataFolder data, out;
  const uint16_t port = vell::testing::FreePort(), terminalPort = vell::testing::FreePort();
  ASSERT_TRUE(data.WriteFile("deskserver.INI",
                             "[ZUDarid]\r\nDEBUG=1\r\nTCPCLUIPORT=" + std::to_string(terminalPort) + "\r\n"));
  for (int run = 0; run < 2; ++run) {
    vell::testing::Server server(data.path(), out.path() + "/run" + std::to_string(run),
                                 {"--port", std::to_string(port), "--admin-password", vell::testing::kPassword});
    ASSERT_TRUE(server.WaitListening()) << server.Errors();
    if (run == 1) {
      vell::testing::Terminal t(terminalPort);
      ASSERT_TRUE(t.ok);
      (void)t.Until("Password: ");
      t.Type(std::string(vell::testing::kPassword) + "\r\n");
      (void)t.Until("> ");
      t.Type("COMMANDS\r\n");
      const std::string listed = t.Until("\n> ");
      EXPECT_EQ(listed.find("Summary:\r\n "), std::string::npos) << "a nameless line:\n" << listed;
      for (const char* name : {"GETADMIN", "PURGE", "REPLY"}) {
        const size_t at = listed.find(std::string("\n") + name + " ");
        ASSERT_NE(at, std::string::npos) << name << "\n" << listed;
        const std::string line = listed.substr(at + 1, listed.find('\r', at + 1) - at - 1);
        EXPECT_NE(line.find_first_not_of(' ', std::strlen(name)), std::string::npos) << "no description: " << line;
      }
    }
    ASSERT_EQ(server.Stop(), 0);
    const std::string log = server.Output() + server.Errors();
    EXPECT_EQ(log.find("Error"), std::string::npos) << "start " << run << ":\n" << log;
  }
}

}  // namespace
namespace {

// Keys typed on while New User checks the user id just given go where they were typed: the
// names follow the id key for key, and a refusal of the id that comes meanwhile takes none
// of them. (And the form labels each of its drop-downs.)
TEST_F(Journey, KeysTypedWhileNewUserChecksTheIdAreKept) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(kNewUser)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("New User"), nullptr) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  // Each of the rights' drop-downs has its label beside it.
  {
    const WindowTree& t = d.last();
    const TreeWindow* form = t.Titled("New User");
    ASSERT_NE(form, nullptr);
    const auto boxes = t.Content(*form, "box");  // id, class, text, flags, rect
    auto rectOf = [](const std::vector<std::string>& box) {
      RECT r{};
      (void)std::sscanf(box[4].c_str(), "%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom);
      return r;
    };
    for (const long id : {kMayLogIn, kMayAddress, kMayForward}) {
      SCOPED_TRACE(id);
      RECT choice{};
      ASSERT_TRUE(t.BoxRect(*form, id, &choice)) << Shown(d);
      bool labelled = false;
      for (const auto& box : boxes) {
        if (box.size() < 5 || box[2].empty() || box[2].back() != ':') continue;
        const RECT r = rectOf(box);
        labelled = labelled || (r.right <= choice.left && r.top < choice.bottom && r.bottom > choice.top);
      }
      EXPECT_TRUE(labelled) << Shown(d);
    }
  }
  // A taken id: the server's refusal comes while the first name is typed on.
  for (const std::string& keys : {std::string(vell::testing::kAdmin) + "\t", std::string("A"), std::string("d"),
                                 std::string("a")})
    ASSERT_TRUE(d.Type(keys));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.AlertText().find("[1031]") != std::string::npos; }))
      << Shown(d) << admin.Log();
  ASSERT_TRUE(d.Key(VK_RETURN));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() == nullptr; })) << Shown(d);
  ASSERT_TRUE(d.Type("m"));
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("New User");
    return w != nullptr && IsCurrent(t, "New User", kFirstName) && t.Focus() != nullptr && t.Focus()->text == "Adam";
  })) << Shown(d) << admin.Log();
  // A free id: the names follow it key for key.
  ASSERT_TRUE(d.ClickBox("New User", kUserId)) << Shown(d);
  for (const char* keys : {"erin\t", "E", "r", "in\t", "\t", "Ellis"}) ASSERT_TRUE(d.Type(keys));
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("New User");
    return w != nullptr && t.BoxText(*w, kUserId) == "erin" && t.BoxText(*w, kFirstName) == "Erin" &&
           t.Focus() != nullptr && t.Focus()->text == "Ellis";
  })) << Shown(d) << admin.Log();
}

}  // namespace
