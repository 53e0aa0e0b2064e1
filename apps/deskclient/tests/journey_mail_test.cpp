// The mailbox and message windows as a new user meets them: unread mail marked in the list
// and read once opened, replies that set the quote apart, the list saved as text, the order
// the preferences ask for, and the finds, prompts and menus around them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/deskclient/tests/journey_support.h"

namespace {

using namespace vell::journey;

// The administrator makes Dave, who writes him two messages; the administrator (who holds
// every right, among them the one to set unread marks) opens his mailbox.
class MailJourney : public Journey {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Journey::SetUp());
    Client& admin = StartClient();
    ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
    ASSERT_NO_FATAL_FAILURE(MakeUser(*admin.driver, "dave", "Dave", "Dawson", "pw-dave"));
    Client& dave = StartClient();
    ASSERT_TRUE(dave.LogIn("dave", "pw-dave")) << Shown(*dave.driver) << dave.Log();
    ASSERT_NO_FATAL_FAILURE(WriteMessage(*dave.driver, vell::testing::kAdmin, "First note", "The first line."));
    ASSERT_NO_FATAL_FAILURE(WriteMessage(*dave.driver, vell::testing::kAdmin, "Second note", "The second line."));
    ASSERT_TRUE(admin.driver->ChooseMenu(kOpenMailbox)) << Shown(*admin.driver);
    ASSERT_TRUE(admin.driver->WaitFor([](const WindowTree& t) {
      return RowIndex(t, "Mailbox", "First note") >= 0 && RowIndex(t, "Mailbox", "Second note") >= 0;
    })) << Shown(*admin.driver) << admin.Log();
  }
  Client& Reader() { return *clients[0]; }
};

// The flag column of a row of the mailbox: the unread mark's icon id, "0" for none.
std::string FlagOf(const WindowTree& t, const std::string& subject) {
  const TreeWindow* w = t.Titled("Mailbox");
  if (w == nullptr) return "";
  for (const auto& row : t.Rows(*w))
    if (row.size() > 6 && row[6] == subject) return row[1];
  return "";
}

// The rows selected in the list of the window titled `title`, as "0,2".
std::string SelectedRows(const WindowTree& t, const std::string& title) {
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return "-";
  const auto lists = t.Content(*w, "list");  // rows, top row, visible rows, selected
  return !lists.empty() && lists[0].size() > 3 ? lists[0][3] : "";
}

// Mail not yet opened is marked unread; opening it marks it read in the list and on the
// server; the context menu's Unread is ticked for unread mail only; Next Unread goes to the
// next message not yet read.
TEST_F(MailJourney, UnreadMailIsMarkedUntilOpened) {
  static constexpr uint32_t kUnread = 167, kNextUnread = 169;
  DeskDriver& d = *Reader().driver;
  EXPECT_EQ(FlagOf(d.last(), "First note"), "7016") << Shown(d);
  EXPECT_EQ(FlagOf(d.last(), "Second note"), "7016") << Shown(d);

  auto unreadTicked = [&](const std::string& subject) {
    EXPECT_TRUE(d.ClickRow("Mailbox", subject)) << Shown(d);
    RECT r{};
    EXPECT_TRUE(d.last().RowRect(*d.last().Titled("Mailbox"), subject, &r)) << Shown(d);
    EXPECT_TRUE(d.ClickAt(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, false, true));
    EXPECT_TRUE(d.WaitFor([](const WindowTree& t) { return t.ShownItem(kUnread) != nullptr; })) << Shown(d);
    const TreeMenuItem* item = d.last().ShownItem(kUnread);
    const bool ticked = item != nullptr && item->checked;
    EXPECT_TRUE(item == nullptr || item->text.find("Unrea") == 0) << (item ? item->text : "");
    EXPECT_TRUE(d.Key(VK_ESCAPE));
    EXPECT_TRUE(d.WaitFor([](const WindowTree& t) { return t.ShownItem(kUnread) == nullptr; })) << Shown(d);
    return ticked;
  };
  EXPECT_TRUE(unreadTicked("First note"));

  // Opened, it is read.
  ASSERT_TRUE(d.ClickRow("Mailbox", "First note", true)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("First note"), nullptr) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return FlagOf(t, "First note") == "0"; })) << Shown(d);
  EXPECT_EQ(FlagOf(d.last(), "Second note"), "7016");
  ASSERT_TRUE(d.Key(VK_F4, true));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("First note") == nullptr; })) << Shown(d);
  EXPECT_FALSE(unreadTicked("First note"));

  // Next Unread goes on to the message not yet read: the row after the one chosen, or (none
  // after it, the newest being listed first) the first unread message, opened.
  ASSERT_TRUE(d.ClickRow("Mailbox", "First note")) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kNextUnread)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    return t.Titled("Second note") != nullptr ||
           SelectedRows(t, "Mailbox") == std::to_string(RowIndex(t, "Mailbox", "Second note"));
  })) << Shown(d);

  // The server keeps what was read: a second session lists the first as read, and the
  // second as read exactly when Next Unread opened it.
  const std::string second = d.last().Titled("Second note") != nullptr ? "0" : "7016";
  Client& again = StartClient();
  ASSERT_TRUE(again.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*again.driver) << again.Log();
  ASSERT_TRUE(again.driver->ChooseMenu(kOpenMailbox)) << Shown(*again.driver);
  EXPECT_TRUE(again.driver->WaitFor([&](const WindowTree& t) {
    return FlagOf(t, "First note") == "0" && FlagOf(t, "Second note") == second;
  })) << Shown(*again.driver);
}

// "Show items in reverse order" is on for a new user: the mailbox lists the newest first,
// its Last Modified column sorted descending.
TEST_F(MailJourney, TheMailboxListsTheNewestFirst) {
  const WindowTree& t = Reader().driver->last();
  EXPECT_LT(RowIndex(t, "Mailbox", "Second note"), RowIndex(t, "Mailbox", "First note")) << Shown(*Reader().driver);
}

// A forward quotes the message it passes on; addressed and sent, its To list keeps the name given and no empty row for
// another, and its header closes up around the Subject row.
TEST_F(MailJourney, ASentForwardListsOnlyTheNamesItWentTo) {
  DeskDriver& d = *Reader().driver;
  ASSERT_TRUE(d.ClickRow("Mailbox", "First note", true)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return ButtonEnabled(t, "First note", "Forward"); })) << Shown(d);
  ASSERT_TRUE(d.ClickButton("First note", "Forward")) << Shown(d);
  std::string forward;
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    for (const TreeWindow& w : t.windows)
      if (w.visible && w.depth == 2 && w.text.find("First note") != std::string::npos && w.text != "First note" &&
          ButtonEnabled(t, w.text, "Send")) {
        forward = w.text;
        return t.Focus() != nullptr && t.Focus()->cls == "Edit" && t.Focus()->text.empty();
      }
    return false;
  })) << Shown(d);
  // The forwarded text is the sender's own, set apart as quoted under its heading.
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(forward);
    return w != nullptr && t.PaneText(*w).find("Dave Dawson writes:") != std::string::npos;
  })) << Shown(d);
  {
    const TreeWindow* w = d.last().Titled(forward);
    const auto quoted = d.last().Content(*w, "quoted");
    ASSERT_EQ(quoted.size(), 1u) << Shown(d);
    EXPECT_EQ(quoted[0][0].rfind("The first line.", 0), 0u) << quoted[0][0];
  }
  ASSERT_TRUE(d.Type("dave\r"));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(forward);
    return w != nullptr && t.BoxText(*w, 0) == "Dave Dawson";
  })) << Shown(d);
  ASSERT_TRUE(d.Key(VK_RETURN, true));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* form = FormPaneOf(t, forward);
    return form != nullptr && !Unsent(t, forward) && !t.BoxText(*form, 3).empty();
  })) << Shown(d);
  const WindowTree& t = d.last();
  const TreeWindow* form = FormPaneOf(t, forward);
  ASSERT_NE(form, nullptr);
  // The To list's rows (boxes 0 inside list 9): the name alone.
  std::vector<std::string> names;
  RECT list{}, subject{};
  for (const auto& box : t.Content(*form, "box")) {  // id, class, text, flags, rect
    if (box.size() < 5) continue;
    RECT r{};
    (void)std::sscanf(box[4].c_str(), "%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom);
    if (box[0] == "0") names.push_back(box[2]);
    if (box[0] == "9") list = r;
    if (box[0] == "15") subject = r;
  }
  EXPECT_EQ(names, std::vector<std::string>{"Dave Dawson"}) << Shown(d);
  // No empty band where the Cc and Bcc rows would be, nor under the subject where the
  // attachments would be.
  ASSERT_GT(subject.bottom, 0) << Shown(d);
  EXPECT_LT(subject.top - list.bottom, 12) << "a band above the subject: " << Shown(d);
  EXPECT_LE(form->rect.bottom - subject.bottom, 44) << "a band below the subject: " << Shown(d);
}

// File > Save as Text of the mailbox writes its rows as the list shows them: the column
// titles, then a line a message with its sender, size, subject and date (the icons left out).
TEST_F(MailJourney, SaveAsTextWritesTheMailboxsRows) {
  DeskDriver& d = *Reader().driver;
  ASSERT_TRUE(d.ChooseMenu(14)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* f = t.Focus();
    return t.Titled("Save As") != nullptr && f != nullptr && f->cls == "Edit" && f->text == "Mailbox.txt";
  })) << Shown(d);
  ASSERT_TRUE(d.Key(VK_RETURN));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Save As") == nullptr; })) << Shown(d);
  EXPECT_EQ(d.last().Alert(), nullptr) << d.last().AlertText();
  std::string saved;
  ASSERT_TRUE(Eventually([&] {
    saved = ReadFile(out.path() + "/client0/data/Mailbox.txt");
    return saved.find("Second note") != std::string::npos;
  })) << "\"" << saved << "\"";
  std::vector<std::string> lines;
  for (size_t at = 0; at < saved.size();) {
    size_t end = saved.find_first_of("\r\n", at);
    if (end == std::string::npos) end = saved.size();
    if (end > at) lines.push_back(saved.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_GE(lines.size(), 3u) << saved;
  EXPECT_EQ(lines[0].rfind("Name\tSize\t", 0), 0u) << saved;
  EXPECT_NE(lines[0].find("Subject\tLast Modified"), std::string::npos) << saved;
  for (const std::string subject : {"First note", "Second note"}) {
    bool found = false;
    for (const std::string& line : lines)
      found = found || (line.rfind("Dave Dawson\t1K\t" + subject + "\t", 0) == 0);
    EXPECT_TRUE(found) << subject << " in\n" << saved;
  }
  EXPECT_EQ(saved.find("23032"), std::string::npos) << "an icon's number: " << saved;
}

// Reply from the mailbox's context menu on a message never opened quotes it as the reply
// from the opened message does: "... writes:" and the message's text. Closed, it asks, and
// without saving leaves no draft behind.
TEST_F(MailJourney, AReplyFromTheListQuotesAMessageNeverOpened) {
  DeskDriver& d = *Reader().driver;
  RECT r{};
  ASSERT_TRUE(d.last().RowRect(*d.last().Titled("Mailbox"), "Second note", &r)) << Shown(d);
  ASSERT_TRUE(d.ClickAt(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, false, true));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.ShownItem(kReply) != nullptr; })) << Shown(d);
  const TreeMenuItem* reply = d.last().ShownItem(kReply);
  ASSERT_TRUE(d.ClickAt(POINT{(reply->rect.left + reply->rect.right) / 2, (reply->rect.top + reply->rect.bottom) / 2}));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Re: Second note");
    return w != nullptr && t.PaneText(*w).find("Dave Dawson writes:\nThe second line.") != std::string::npos;
  })) << Shown(d) << Reader().Log();

  // Closed, the reply holding the quote asks; Don't Save leaves no draft in the mailbox.
  constexpr uint32_t kCloseWindow = 4;
  ASSERT_TRUE(d.ChooseMenu(kCloseWindow)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() != nullptr || t.Titled("Re: Second note") == nullptr; }))
      << Shown(d);
  ASSERT_NE(d.last().Alert(), nullptr) << "closed without asking\n" << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return AlertButton(t, "Don't Save") != nullptr; })) << Shown(d);
  ASSERT_TRUE(d.Click(*AlertButton(d.last(), "Don't Save")));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() == nullptr && t.Titled("Re: Second note") == nullptr; }))
      << Shown(d);
  // The mailbox opened again lists the two notes and no reply.
  ASSERT_TRUE(d.ChooseMenu(kCloseWindow)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Mailbox") == nullptr; })) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kOpenMailbox)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    return RowIndex(t, "Mailbox", "First note") >= 0 && RowIndex(t, "Mailbox", "Second note") >= 0;
  })) << Shown(d);
  EXPECT_LT(RowIndex(d.last(), "Mailbox", "Re: Second note"), 0) << Shown(d) << Reader().Log();
}

// With the preview pane showing, Message > Reply and Reply All chosen from the menu bar for
// the message chosen in the mailbox quote it as the context menu's Reply does, each time.
TEST_F(MailJourney, RepliesFromTheMenuBarQuoteTheChosenMessage) {
  constexpr uint32_t kReplyAll = 156, kCloseWindow = 4, kPreviewPane = 361;
  DeskDriver& d = *Reader().driver;
  ASSERT_TRUE(d.ChooseMenu(kPreviewPane)) << Shown(d);
  for (const uint32_t command : {uint32_t{kReply}, kReplyAll}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(d.ClickRow("Mailbox", "Second note")) << Shown(d);
    // The chosen message shows in the preview pane first.
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
      const TreeWindow* w = t.Titled("Mailbox");
      return w != nullptr && t.PaneText(*w).find("The second line.") != std::string::npos;
    })) << Shown(d) << Reader().Log();
    ASSERT_TRUE(d.ChooseMenu(command)) << Shown(d);
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
      const TreeWindow* w = t.Titled("Re: Second note");
      return w != nullptr && t.PaneText(*w).find("Dave Dawson writes:\nThe second line.") != std::string::npos;
    })) << Shown(d) << Reader().Log();
    ASSERT_TRUE(d.ChooseMenu(kCloseWindow)) << Shown(d);
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return AlertButton(t, "Don't Save") != nullptr; })) << Shown(d);
    ASSERT_TRUE(d.Click(*AlertButton(d.last(), "Don't Save")));
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Re: Second note") == nullptr; })) << Shown(d);
  }
}

// With the preview pane showing the chosen message, Return opens it in a window of its own,
// and so does a double click.
TEST_F(MailJourney, APreviewedMessageOpensInItsOwnWindow) {
  constexpr uint32_t kPreviewPane = 361;
  DeskDriver& d = *Reader().driver;
  ASSERT_TRUE(d.ChooseMenu(kPreviewPane)) << Shown(d);
  struct Way {
    const char* subject;
    const char* body;
    bool doubleClick;
  };
  for (const Way& way : {Way{"Second note", "The second line.", false}, Way{"First note", "The first line.", true}}) {
    SCOPED_TRACE(way.subject);
    const std::string subject = way.subject, body = way.body;
    ASSERT_TRUE(d.ClickRow("Mailbox", subject)) << Shown(d);
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
      const TreeWindow* w = t.Titled("Mailbox");
      return w != nullptr && t.PaneText(*w).find(body) != std::string::npos;
    })) << Shown(d) << Reader().Log();
    ASSERT_TRUE(way.doubleClick ? d.ClickRow("Mailbox", subject, true) : d.Key(VK_RETURN));
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
      const TreeWindow* w = t.Titled(subject);
      return w != nullptr && t.PaneText(*w).find(body) != std::string::npos;
    })) << Shown(d) << Reader().Log();
    ASSERT_TRUE(d.Key(VK_F4, true));
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return t.Titled(subject) == nullptr; })) << Shown(d);
  }
}

// A message's history, asked for from its own window or from its row, is titled with the
// message, also in the window of the one who wrote it.
TEST_F(MailJourney, TheHistoryWindowNamesTheMessage) {
  constexpr uint32_t kHistory = 163, kCloseWindow = 4;
  DeskDriver& d = *Reader().driver;
  ASSERT_TRUE(d.ClickRow("Mailbox", "First note", true)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("First note"), nullptr) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kHistory)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("History: First note"), nullptr) << Shown(d) << Reader().Log();
  ASSERT_TRUE(d.ChooseMenu(kCloseWindow)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("History: First note") == nullptr; })) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kCloseWindow)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("First note") == nullptr; })) << Shown(d);

  ASSERT_TRUE(d.ClickRow("Mailbox", "Second note")) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kHistory)) << Shown(d);
  EXPECT_NE(d.WaitForWindow("History: Second note"), nullptr) << Shown(d) << Reader().Log();

  // Dave's window of the message he wrote and sent last.
  DeskDriver& writer = *clients[1]->driver;
  ASSERT_NE(writer.WaitForWindow("Second note"), nullptr) << Shown(writer);
  ASSERT_TRUE(writer.ChooseMenu(kHistory)) << Shown(writer);
  EXPECT_NE(writer.WaitForWindow("History: Second note"), nullptr) << Shown(writer) << clients[1]->Log();
}

// View Properties shows the font size the list is drawn in (the program's, 10 points),
// never 0, and so does its Reset.
TEST_F(MailJourney, ViewPropertiesShowsTheListsFontSize) {
  constexpr uint32_t kViewProperties = 197;
  constexpr long kFontSize = 16, kReset = 1010;
  DeskDriver& d = *Reader().driver;
  ASSERT_TRUE(d.ChooseMenu(kViewProperties)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("View Properties"), nullptr) << Shown(d) << Reader().Log();
  auto shows = [&](const std::string& size) {
    return d.WaitFor([&](const WindowTree& t) {
      const TreeWindow* w = t.Titled("View Properties");
      return w != nullptr && t.BoxText(*w, kFontSize) == size;
    }, 5);
  };
  EXPECT_TRUE(shows("10")) << Shown(d);
  ASSERT_TRUE(d.ClickBox("View Properties", kReset)) << Shown(d);
  EXPECT_TRUE(shows("10")) << Shown(d);
}

// The body pane of the window titled `title` and a line of a kind it tells ("quoted",
// "selection").
std::vector<std::vector<std::string>> BodyLines(const WindowTree& t, const std::string& title, const std::string& kind) {
  const TreeWindow* w = t.Titled(title);
  return w != nullptr ? t.Content(*w, kind) : std::vector<std::vector<std::string>>{};
}

// The selection of the body of the window titled `title` shows in its pane and lies outside
// the Find window.
void ExpectMatchInSight(const WindowTree& t, const std::string& title) {
  const auto lines = BodyLines(t, title, "selection");
  ASSERT_FALSE(lines.empty()) << t.Describe();
  const auto& selection = lines[0];  // start, end, "x,y", shown
  EXPECT_EQ(selection[3], "shown") << t.Describe();
  POINT at{};
  ASSERT_EQ(std::sscanf(selection[2].c_str(), "%d,%d", &at.x, &at.y), 2);
  const TreeWindow* find = t.Titled("Find");
  ASSERT_NE(find, nullptr);
  EXPECT_FALSE(PtInRect(&find->rect, at)) << selection[2] << " under the Find window: " << t.Describe();
}

// A reply quotes the message under "... writes:", the quote set apart as quoted text and
// followed by an empty line before the answer; Find with "Ignore quoted text" passes the
// quote by and finds in the answer, and its window leaves the match in sight.
TEST_F(MailJourney, AReplySetsItsQuoteApartAndFindCanPassItBy) {
  static constexpr uint32_t kFind = 145;
  constexpr long kFindText = 1000, kIgnoreQuoted = 1006;
  DeskDriver& d = *Reader().driver;
  ASSERT_TRUE(d.ClickRow("Mailbox", "First note", true)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("First note");
    return w != nullptr && t.PaneText(*w).find("The first line.") != std::string::npos;
  })) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kReply)) << Shown(d);
  const std::string reply = "Re: First note";
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(reply);
    return w != nullptr && t.PaneText(*w).find("Dave Dawson writes:") != std::string::npos &&
           !BodyLines(t, reply, "quoted").empty();
  })) << Shown(d);
  {
    const auto quoted = BodyLines(d.last(), reply, "quoted");
    ASSERT_EQ(quoted.size(), 1u) << Shown(d);
    EXPECT_EQ(quoted[0][0].rfind("The first line.", 0), 0u) << quoted[0][0];
  }
  ASSERT_TRUE(d.ClickBox(reply, kSubject));
  ASSERT_TRUE(d.Type("\tA second line follows."));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(reply);
    return w != nullptr && t.PaneText(*w).find("A second line follows.") != std::string::npos;
  })) << Shown(d);
  const std::string body = d.last().PaneText(*d.last().Titled(reply));
  EXPECT_NE(body.find("Dave Dawson writes:\nThe first line.\n\nA second line follows."), std::string::npos) << body;
  // What is typed after the quote is no part of it.
  EXPECT_EQ(BodyLines(d.last(), reply, "quoted").size(), 1u) << Shown(d);
  EXPECT_EQ(BodyLines(d.last(), reply, "quoted")[0][0].find("second"), std::string::npos);

  // Find "line", ignoring quoted text: the match is the answer's.
  ASSERT_TRUE(d.ChooseMenu(kFind)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Find"), nullptr) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return IsCurrent(t, "Find", kFindText); })) << Shown(d);
  ASSERT_TRUE(d.Type("line"));
  if (d.last().BoxText(*d.last().Titled("Find"), kIgnoreQuoted).rfind("[x]", 0) != 0) {
    ASSERT_TRUE(d.ClickBox("Find", kIgnoreQuoted));
  }
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Find");
    return w != nullptr && t.BoxText(*w, kIgnoreQuoted).rfind("[x]", 0) == 0;
  })) << Shown(d);
  ASSERT_TRUE(d.ClickButton("Find", "Find Next")) << Shown(d);
  const size_t answer = body.find("A second line follows.") + std::string("A second ").size();
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const auto selection = BodyLines(t, reply, "selection");
    return !selection.empty() && selection[0][0] != selection[0][1];
  })) << Shown(d);
  const WindowTree& t = d.last();
  const auto selection = BodyLines(t, reply, "selection")[0];
  EXPECT_EQ(selection[0], std::to_string(answer)) << body;
  EXPECT_EQ(selection[1], std::to_string(answer + 4));
  EXPECT_NO_FATAL_FAILURE(ExpectMatchInSight(t, reply));
}

// A word of a reply chosen with the keyboard (Ctrl+Shift+Left) is there to cut and copy: the
// reply's toolbar offers Cut and Copy without a menu being opened first.
TEST_F(MailJourney, AWordChosenWithTheKeyboardCanBeCutFromTheToolbar) {
  DeskDriver& d = *Reader().driver;
  ASSERT_TRUE(d.ClickRow("Mailbox", "First note", true)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("First note"), nullptr) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kReply)) << Shown(d);
  const std::string reply = "Re: First note";
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(reply);
    return w != nullptr && t.PaneText(*w).find("Dave Dawson writes:") != std::string::npos;
  })) << Shown(d);
  ASSERT_TRUE(d.ClickBox(reply, kSubject));
  ASSERT_TRUE(d.Type("\tSee you there"));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(reply);
    return w != nullptr && t.PaneText(*w).find("See you there") != std::string::npos;
  })) << Shown(d);
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return !ButtonEnabled(t, reply, "Copy"); })) << Shown(d);
  ASSERT_TRUE(d.Key(VK_LEFT, true, true));
  ASSERT_TRUE(d.Key(VK_LEFT, true, true));
  EXPECT_TRUE(d.WaitFor([&](const WindowTree& t) { return ButtonEnabled(t, reply, "Cut") && ButtonEnabled(t, reply, "Copy"); }, 5))
      << Shown(d);
}

// Find puts its window where it leaves the match in sight: a match on the body's first line,
// where the window first opens, moves the window off it. A find that fails says so, and a
// later one that succeeds takes that back.
TEST_F(Journey, FindLeavesItsMatchInSight) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.Key('N', true));
  ASSERT_NE(d.WaitForWindow("Message"), nullptr) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  const std::string title = "Minutes";
  ASSERT_TRUE(d.Type("\t" + title + "\tNotes of the meeting about the budget, the rooms and the plan for spring."));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(title);
    return w != nullptr && t.PaneText(*w).find("for spring.") != std::string::npos;
  })) << Shown(d);
  // A word the text lacks: "None found."; the finds after it say nothing of it.
  ASSERT_TRUE(d.ChooseMenu(145)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return IsCurrent(t, "Find", 1000); })) << Shown(d);
  ASSERT_TRUE(d.Type("autumn\r"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Describe().find("None found.") != std::string::npos; }))
      << Shown(d);
  ASSERT_TRUE(d.Key(VK_ESCAPE));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Find") == nullptr; })) << Shown(d);
  for (const std::string word : {"plan", "rooms", "Notes"}) {
    SCOPED_TRACE(word);
    ASSERT_TRUE(d.ChooseMenu(145)) << Shown(d);
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return IsCurrent(t, "Find", 1000); })) << Shown(d);
    ASSERT_TRUE(d.Type(word + "\r"));
    const std::string body = "Notes of the meeting about the budget, the rooms and the plan for spring.";
    const std::string start = std::to_string(body.find(word));
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
      const auto selection = BodyLines(t, title, "selection");
      return t.Titled("Find") != nullptr && !selection.empty() && selection[0][0] == start;
    })) << Shown(d);
    EXPECT_NO_FATAL_FAILURE(ExpectMatchInSight(d.last(), title));
    EXPECT_EQ(d.last().Describe().find("None found."), std::string::npos) << Shown(d);
    ASSERT_TRUE(d.Key(VK_ESCAPE));
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Find") == nullptr; })) << Shown(d);
  }
}

}  // namespace
namespace {

// File > Disconnect asks about the server by its name, not by the user's.
TEST_F(Journey, DisconnectNamesTheServer) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(331)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() != nullptr; })) << Shown(d);
  const std::string text = d.last().AlertText();
  EXPECT_NE(text.find("disconnect from the Velloridge Server \"127.0.0.1\""), std::string::npos) << text;
  EXPECT_EQ(text.find("Administrator"), std::string::npos) << text;
  ASSERT_TRUE(d.Key(VK_ESCAPE));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() == nullptr; })) << Shown(d);
}

}  // namespace
namespace {

// The runs of the body of the window titled `title` drawn in `face` (4: underlined).
std::vector<std::string> RunsInFace(const WindowTree& t, const std::string& title, int face) {
  std::vector<std::string> runs;
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return runs;
  for (const auto& line : t.Content(*w, "face"))
    if (line.size() > 1 && (std::atoi(line[1].c_str()) & face) != 0) runs.push_back(line[0]);
  return runs;
}

// Closing an unsent message that holds text asks whether to save it: Cancel keeps the window,
// Don't Save drops the message (its item leaves the mailbox too), Save keeps it with the
// styles given to its text.
TEST_F(Journey, ClosingAnUnsentMessageAsksWhetherToSaveIt) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenMailbox)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Mailbox"), nullptr) << Shown(d);
  auto write = [&](const std::string& subject) {
    ASSERT_TRUE(d.Key('N', true));
    ASSERT_NE(d.WaitForWindow("Message"), nullptr) << Shown(d);
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
    ASSERT_TRUE(d.Type("\t" + subject + "\tKeep this word"));
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
      const TreeWindow* w = t.Titled(subject);
      return w != nullptr && t.PaneText(*w).find("this word") != std::string::npos;
    })) << Shown(d);
    // "word" chosen with the keyboard and underlined.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(d.Key(VK_LEFT, false, true));
    ASSERT_TRUE(d.Key('U', true));
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
      return RunsInFace(t, subject, 4) == std::vector<std::string>{"word"};
    })) << Shown(d);
  };
  auto closeAndAnswer = [&](const std::string& subject, const std::string& button) {
    ASSERT_TRUE(d.Key(VK_F4, true));
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return AlertButton(t, button) != nullptr; })) << Shown(d);
    EXPECT_NE(d.last().AlertText().find("Save Changes to the Velloridge document \"" + subject + "\"?"),
              std::string::npos)
        << d.last().AlertText();
    ASSERT_TRUE(d.Click(*AlertButton(d.last(), button)));
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() == nullptr; })) << Shown(d);
  };

  ASSERT_NO_FATAL_FAILURE(write("Keep me"));
  ASSERT_NO_FATAL_FAILURE(closeAndAnswer("Keep me", "Cancel"));
  ASSERT_NE(d.last().Titled("Keep me"), nullptr) << Shown(d);
  ASSERT_NO_FATAL_FAILURE(closeAndAnswer("Keep me", "Save"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Keep me") == nullptr; })) << Shown(d);

  // The new message is an item of the mailbox from its start; Don't Save takes it away again.
  const auto listsNewMessage = [](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Mailbox");
    if (w == nullptr) return false;
    for (const auto& row : t.Rows(*w))
      for (const std::string& cell : row)
        if (cell.find("New Message") != std::string::npos) return true;
    return false;
  };
  ASSERT_NO_FATAL_FAILURE(write("Drop me"));
  ASSERT_TRUE(d.WaitFor(listsNewMessage)) << Shown(d);
  ASSERT_NO_FATAL_FAILURE(closeAndAnswer("Drop me", "Don't Save"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Drop me") == nullptr; })) << Shown(d);
  EXPECT_TRUE(d.WaitFor([&](const WindowTree& t) { return !listsNewMessage(t); })) << Shown(d);

  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return RowIndex(t, "Mailbox", "Keep me") >= 0; })) << Shown(d);
  // The mailbox saved as text marks the unsent message as its list does, "To " before its name.
  ASSERT_TRUE(d.ClickRow("Mailbox", "Keep me")) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(14)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* f = t.Focus();
    return t.Titled("Save As") != nullptr && f != nullptr && f->cls == "Edit" && f->text == "Mailbox.txt";
  })) << Shown(d);
  ASSERT_TRUE(d.Key(VK_RETURN));
  std::string saved;
  ASSERT_TRUE(Eventually([&] {
    saved = ReadFile(out.path() + "/client0/data/Mailbox.txt");
    return saved.find("Keep me") != std::string::npos;
  })) << saved;
  const size_t line = saved.rfind('\n', saved.find("Keep me"));
  EXPECT_EQ(saved.compare(line == std::string::npos ? 0 : line + 1, 3, "To "), 0) << saved;

  // Opened again, the saved message keeps its underline.
  ASSERT_TRUE(d.ClickRow("Mailbox", "Keep me", true)) << Shown(d);
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Keep me");
    return w != nullptr && t.PaneText(*w).find("Keep this word") != std::string::npos &&
           RunsInFace(t, "Keep me", 4) == std::vector<std::string>{"word"};
  })) << Shown(d);
  EXPECT_LT(RowIndex(d.last(), "Mailbox", "Drop me"), 0) << Shown(d);
}


// A new message closed as it came leaves no item in the mailbox: one from Ctrl+N, and one from
// Who's Online's Create Mail To, whose recipient the client put in (not a change of the user's).
TEST_F(Journey, ANewMessageClosedUntouchedLeavesNothingBehind) {
  constexpr uint32_t kWhosOnline = 174, kCreateMailTo = 349, kCloseWindow = 4;
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenMailbox)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Mailbox"), nullptr) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Content(*t.Titled("Mailbox"), "progress").empty(); }));
  const size_t rowsBefore = d.last().Rows(*d.last().Titled("Mailbox")).size();
  const auto listsDraft = [&](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Mailbox");
    return w != nullptr && t.Rows(*w).size() > rowsBefore;
  };
  for (const bool fromWhosOnline : {false, true}) {
    SCOPED_TRACE(fromWhosOnline ? "Create Mail To" : "Ctrl+N");
    if (fromWhosOnline) {
      ASSERT_TRUE(d.ChooseMenu(kWhosOnline)) << Shown(d);
      ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
        const TreeWindow* w = t.Titled("Who's Online");
        return w != nullptr && t.HasRow(*w, "Administrator");
      })) << Shown(d) << admin.Log();
      RECT r{};
      ASSERT_TRUE(d.last().RowRect(*d.last().Titled("Who's Online"), "Administrator", &r)) << Shown(d);
      ASSERT_TRUE(d.ClickAt(POINT{r.left + 60, (r.top + r.bottom) / 2}, false, true));
      ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.ShownItem(kCreateMailTo) != nullptr; })) << Shown(d);
      const TreeMenuItem* mail = d.last().ShownItem(kCreateMailTo);
      ASSERT_TRUE(d.ClickAt(POINT{(mail->rect.left + mail->rect.right) / 2, (mail->rect.top + mail->rect.bottom) / 2}));
    } else {
      ASSERT_TRUE(d.Key('N', true));
    }
    ASSERT_NE(d.WaitForWindow("Message"), nullptr) << Shown(d);
    // The message is an item of the mailbox from its start.
    ASSERT_TRUE(d.WaitFor(listsDraft)) << Shown(d);
    if (fromWhosOnline) {
      ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
        const TreeWindow* w = t.Titled("Message");
        return w != nullptr && t.BoxText(*w, 0) == "Administrator";
      })) << Shown(d);
    }
    ASSERT_TRUE(d.ChooseMenu(kCloseWindow)) << Shown(d);
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() != nullptr || t.Titled("Message") == nullptr; }))
        << Shown(d);
    ASSERT_EQ(d.last().Alert(), nullptr) << d.last().AlertText();
    EXPECT_TRUE(d.WaitFor([&](const WindowTree& t) { return !listsDraft(t); })) << Shown(d) << admin.Log();
    if (fromWhosOnline) {
      ASSERT_TRUE(d.ChooseMenu(kCloseWindow)) << Shown(d);
      ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Who's Online") == nullptr; })) << Shown(d);
    }
  }
}

}  // namespace
namespace {

// A modal box gives the keyboard back to where it was: after Save As is cancelled, typing
// goes on in the message's body without a click.
TEST_F(Journey, TheKeyboardComesBackAfterSaveAs) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_NO_FATAL_FAILURE(SaveNewMessageAsText(d, "Notes", "Begun", "Notes.txt"));
  ASSERT_TRUE(d.Key(VK_ESCAPE));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Save As") == nullptr; })) << Shown(d);
  ASSERT_TRUE(d.Type(" and finished"));
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Notes");
    return w != nullptr && t.PaneText(*w).find("Begun and finished") != std::string::npos &&
           t.Active() == t.Titled("Velloridge", true);
  })) << Shown(d);
}

}  // namespace
namespace {

// The body's context menu offers the edit commands (and the toolbar's Cut and Copy take a
// selection made with the keyboard): Undo after typing, Cut and Copy for a selection, Paste once the clipboard holds text; Cut from it takes the word out.
TEST_F(Journey, TheBodysContextMenuOffersTheEditCommands) {
  static constexpr uint32_t kUndo = 16, kCut = 18, kCopy = 19, kPaste = 20;
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.Key('N', true));
  ASSERT_NE(d.WaitForWindow("Message"), nullptr) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  ASSERT_TRUE(d.Type("\tMenus\tOne two"));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Menus");
    return w != nullptr && t.PaneText(*w).find("One two") != std::string::npos;
  })) << Shown(d);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(d.Key(VK_LEFT, false, true));
  auto openMenu = [&](uint32_t shown) {
    const auto selection = d.last().Content(*d.last().Titled("Menus"), "selection");
    ASSERT_FALSE(selection.empty()) << Shown(d);
    POINT at{};
    ASSERT_EQ(std::sscanf(selection[0][2].c_str(), "%d,%d", &at.x, &at.y), 2);
    ASSERT_TRUE(d.ClickAt(POINT{at.x + 8, at.y + 4}, false, true));
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return t.ShownItem(shown) != nullptr; })) << Shown(d);
  };
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const auto s = t.Content(*t.Titled("Menus"), "selection");
    return !s.empty() && s[0][0] == "4" && s[0][1] == "7";
  })) << Shown(d);
  // The toolbar follows the keyboard's selection as well.
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) {
    return ButtonEnabled(t, "Menus", "Cut") && ButtonEnabled(t, "Menus", "Copy");
  })) << Shown(d);
  ASSERT_NO_FATAL_FAILURE(openMenu(kCopy));
  for (uint32_t command : {kUndo, kCut, kCopy}) {
    const TreeMenuItem* item = d.last().ShownItem(command);
    EXPECT_TRUE(item != nullptr && !item->greyed) << command << " " << Shown(d);
  }
  const TreeMenuItem* cut = d.last().ShownItem(kCut);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->text.rfind("Cu&t", 0), 0u) << cut->text;
  ASSERT_TRUE(d.ClickAt(POINT{(cut->rect.left + cut->rect.right) / 2, (cut->rect.top + cut->rect.bottom) / 2}));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Menus");
    return w != nullptr && t.PaneText(*w).find("One two") == std::string::npos && t.ShownItem(kCopy) == nullptr;
  })) << Shown(d);
  // The word cut is on the clipboard: Paste is offered.
  ASSERT_NO_FATAL_FAILURE(openMenu(kPaste));
  ASSERT_TRUE(d.Key(VK_ESCAPE));
}

}  // namespace
namespace {

// The letters the menu texts mark with & choose: Alt and the menu's letter opens it, the
// item's letter then runs its command.
TEST_F(Journey, MenuMnemonicsChooseItems) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  auto marked = [](const std::string& text) {
    const size_t at = text.find('&');
    return at != std::string::npos && at + 1 < text.size() ? static_cast<char>(std::toupper(text[at + 1])) : '\0';
  };
  struct Case {
    uint32_t command;
    const char* window;
  };
  for (const Case& c : {Case{kNewMessage, "Message"}, Case{kOpenMailbox, "Mailbox"}, Case{kNewUser, "New User"},
                        Case{kDirectory, "Directory"}}) {
    SCOPED_TRACE(c.window);
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return t.BarItem(c.command) != nullptr; })) << Shown(d);
    // The menu holding the item: the bar's item at the first part of the item's path.
    const TreeMenuItem* item = d.last().BarItem(c.command);
    const TreeMenuItem* menu = d.last().BarItemAt(item->window, item->path.substr(0, item->path.find('.')));
    ASSERT_NE(menu, nullptr) << item->path;
    const char menuKey = marked(menu->text), itemKey = marked(item->text);
    ASSERT_NE(menuKey, '\0') << menu->text;
    ASSERT_NE(itemKey, '\0') << item->text;
    const std::string texts = menu->text + " / " + item->text;
    ASSERT_TRUE(d.Key(menuKey, false, false, true));
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return t.ShownItem(c.command) != nullptr; })) << texts << Shown(d);
    ASSERT_TRUE(d.Key(itemKey));
    EXPECT_NE(d.WaitForWindow(c.window, true), nullptr) << texts << Shown(d);
    EXPECT_TRUE(d.WaitFor([](const WindowTree& t) { return t.ShownItem(kNewMessage) == nullptr; })) << Shown(d);
  }
}

}  // namespace

namespace {

POINT CentreOf(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Whether the window titled `title` lists a row holding `text`.
bool Lists(const WindowTree& t, const std::string& title, const std::string& text) {
  const TreeWindow* w = t.Titled(title);
  return w != nullptr && t.HasRow(*w, text);
}

// With the mailbox and the desktop side by side, a message dragged from the mailbox onto the
// desktop moves there; dragged with Ctrl held, it is copied: both list it; dropped onto the
// mailbox's icon, a message (or, with Ctrl, a copy) goes into the mailbox, whose open window
// lists it. A second session sees the same on the server.
TEST_F(MailJourney, AMessageDraggedOntoTheDesktopMovesThereAndWithCtrlIsCopied) {
  DeskDriver& d = *Reader().driver;
  ASSERT_TRUE(d.ChooseMenu(25)) << Shown(d);  // Window > Tile
  RECT first{}, second{}, desk{};
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* box = t.Titled("Mailbox");
    const TreeWindow* top = t.Titled("Desktop");
    return box != nullptr && top != nullptr && t.RowRect(*box, "First note", &first) &&
           t.RowRect(*box, "Second note", &second) && t.RowRect(*top, "MailBox", &desk) && desk.left > first.right;
  })) << Shown(d);
  // Below the desktop's rows: the desktop itself takes the items.
  const POINT onto{desk.left + 40, desk.bottom + 60};
  ASSERT_TRUE(d.Drag(CentreOf(first), onto));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    return Lists(t, "Desktop", "First note") && !Lists(t, "Mailbox", "First note");
  })) << Shown(d) << Reader().Log();
  ASSERT_TRUE(d.Drag(CentreOf(second), onto, true));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return Lists(t, "Desktop", "Second note"); })) << Shown(d);
  EXPECT_TRUE(Lists(d.last(), "Mailbox", "Second note")) << "a copy leaves the message where it was";
  // Dropped onto the mailbox's icon in the desktop, the first goes back into the mailbox.
  RECT moved{}, icon{};
  ASSERT_TRUE(d.last().RowRect(*d.last().Titled("Desktop"), "First note", &moved)) << Shown(d);
  ASSERT_TRUE(d.last().RowRect(*d.last().Titled("Desktop"), "MailBox", &icon)) << Shown(d);
  ASSERT_TRUE(d.Drag(CentreOf(moved), CentreOf(icon)));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    return Lists(t, "Mailbox", "First note") && !Lists(t, "Desktop", "First note");
  })) << Shown(d);
  // ... and a copy dropped there with Ctrl shows in the mailbox as well.
  RECT copied{};
  ASSERT_TRUE(d.last().RowRect(*d.last().Titled("Desktop"), "Copy: Second note", &copied)) << Shown(d);
  ASSERT_TRUE(d.last().RowRect(*d.last().Titled("Desktop"), "MailBox", &icon)) << Shown(d);
  ASSERT_TRUE(d.Drag(CentreOf(copied), CentreOf(icon), true));
  EXPECT_TRUE(d.WaitFor([](const WindowTree& t) { return Lists(t, "Mailbox", "Copy(2): Second note"); })) << Shown(d);

  Client& again = StartClient();
  ASSERT_TRUE(again.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*again.driver);
  EXPECT_TRUE(again.driver->WaitFor([](const WindowTree& t) {
    return !Lists(t, "Desktop", "First note") && Lists(t, "Desktop", "Second note");
  })) << Shown(*again.driver);
  ASSERT_TRUE(again.driver->ChooseMenu(kOpenMailbox)) << Shown(*again.driver);
  EXPECT_TRUE(again.driver->WaitFor([](const WindowTree& t) {
    return Lists(t, "Mailbox", "First note") && Lists(t, "Mailbox", "Second note");
  })) << Shown(*again.driver);
}

}  // namespace
