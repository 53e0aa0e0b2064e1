// The mailbox and message windows as a new user meets them: unread mail marked in the list
// and read once opened, replies that set the quote apart, the list saved as text, the order
// the preferences ask for, and the finds, prompts and menus around them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/deskclient/tests/journey_fixture.h"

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
  ASSERT_NE(d.WaitForWindow("First note"), nullptr) << Shown(d) << Reader().Log();
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return FlagOf(t, "First note") == "0"; })) << Shown(d) << Reader().Log();
  EXPECT_EQ(FlagOf(d.last(), "Second note"), "7016");
  ASSERT_TRUE(d.Key(VK_F4, true));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("First note") == nullptr; })) << Shown(d);
  EXPECT_FALSE(unreadTicked("First note"));

  // Next Unread goes on to the message not yet read.
  ASSERT_TRUE(d.ClickRow("Mailbox", "First note")) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kNextUnread)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return SelectedRows(t, "Mailbox") == std::to_string(RowIndex(t, "Mailbox", "Second note")); }))
      << Shown(d);

  // The server keeps what was read: a second session lists the first as read, the second not.
  Client& again = StartClient();
  ASSERT_TRUE(again.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*again.driver) << again.Log();
  ASSERT_TRUE(again.driver->ChooseMenu(kOpenMailbox)) << Shown(*again.driver);
  EXPECT_TRUE(again.driver->WaitFor([](const WindowTree& t) {
    return FlagOf(t, "First note") == "0" && FlagOf(t, "Second note") == "7016";
  })) << Shown(*again.driver);
}

}  // namespace
