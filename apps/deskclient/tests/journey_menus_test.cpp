// Menu commands a new user reaches in the main windows: names picked in the directory for the
// header row the button names, the recipients' empty rows, replies chosen from the menus.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/deskclient/tests/journey_support.h"

namespace {

using namespace vell::journey;

RECT RectOf(const std::string& text) {
  RECT r{};
  (void)std::sscanf(text.c_str(), "%d,%d,%d,%d", &r.left, &r.top, &r.right, &r.bottom);
  return r;
}

// The names shown in header list `listId` of the window titled `title` (its rows lie inside
// the list's frame).
std::vector<std::string> NamesIn(const WindowTree& t, const std::string& title, long listId) {
  std::vector<std::string> names;
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return names;
  const auto boxes = t.Content(*w, "box");
  RECT list{};
  bool found = false;
  for (const auto& box : boxes)
    if (box.size() > 4 && std::atol(box[0].c_str()) == listId) {
      list = RectOf(box[4]);
      found = true;
    }
  if (!found) return names;
  for (const auto& box : boxes)
    if (box.size() > 4 && box[0] == "0" && !box[2].empty() && Inside(RectOf(box[4]), list)) names.push_back(box[2]);
  return names;
}

// A click in the subject box of the window "Message" (the toolbar numbers a box 7 as well),
// which then is the form's current box.
void ClickSubject(DeskDriver& d) {
  const TreeWindow* form = FormPaneOf(d.last(), "Message");
  ASSERT_NE(form, nullptr) << Shown(d);
  RECT subject{};
  for (const auto& line : form->content)
    if (line.size() > 5 && line[0] == "box" && std::atol(line[1].c_str()) == kSubject) subject = RectOf(line[5]);
  ASSERT_TRUE(d.ClickAt(POINT{(subject.left + subject.right) / 2, (subject.top + subject.bottom) / 2}));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* f = FormPaneOf(t, "Message");
    if (f == nullptr) return false;
    for (const auto& line : f->content)
      if (line.size() > 4 && line[0] == "box" && std::atol(line[1].c_str()) == kSubject)
        return line[4].find('c') != std::string::npos;
    return false;
  })) << Shown(d);
}

// The administrator, logged in, makes Carol; a new message waits with its To box current.
class MenuJourney : public Journey {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Journey::SetUp());
    Client& admin = StartClient();
    ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
    ASSERT_NO_FATAL_FAILURE(MakeUser(*admin.driver, "carol", "Carol", "Carter", "pw-carol"));
  }
  Client& Admin() { return *clients[0]; }
  void NewMessage() {
    DeskDriver& d = *Admin().driver;
    ASSERT_TRUE(d.Key('N', true));
    ASSERT_NE(d.WaitForWindow("Message"), nullptr) << Shown(d);
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Focus() != nullptr && t.Focus()->cls == "Edit"; }));
  }
  // Go > Directory over the message: Carol chosen, the header button `button` (To or Cc)
  // clicked, then Done, which closes the directory.
  void PickCarol(long button) {
    constexpr long kPickDone = 100;
    DeskDriver& d = *Admin().driver;
    ASSERT_TRUE(d.ChooseMenu(kDirectory)) << Shown(d);
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
      const TreeWindow* w = t.Titled("Directory");
      return w != nullptr && t.HasRow(*w, "Carol Carter");
    })) << Shown(d) << Admin().Log();
    ASSERT_TRUE(d.ClickRow("Directory", "Carol Carter")) << Shown(d);
    ASSERT_TRUE(d.ClickBox("Directory", button)) << Shown(d);
    ASSERT_TRUE(d.ClickBox("Directory", kPickDone)) << Shown(d);
    ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("Directory") == nullptr; })) << Shown(d);
  }
};

// Go > Directory from a new message, a person chosen, Cc, then Done: the name goes into a Cc
// row that comes into view, not into the subject, and Done adds no second copy of it.
TEST_F(MenuJourney, ANamePickedForCcGoesIntoTheCcRow) {
  constexpr long kPickCc = 334, kCcList = 11;
  ASSERT_NO_FATAL_FAILURE(NewMessage());
  DeskDriver& d = *Admin().driver;
  ASSERT_NO_FATAL_FAILURE(PickCarol(kPickCc));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return NamesIn(t, "Message", kCcList).size() == 1; }))
      << Shown(d) << Admin().Log();
  EXPECT_EQ(NamesIn(d.last(), "Message", kCcList)[0], "Carol Carter");
  EXPECT_EQ(d.last().BoxText(*d.last().Titled("Message"), kSubject), "") << Shown(d);
}

// A name picked in the directory with To while the To box's empty row is being typed into:
// the message then sends at once, asking neither for a last name nor about one it cannot find.
TEST_F(MenuJourney, AMessageAddressedFromTheDirectorySends) {
  constexpr long kPickTo = 333, kToList = 9;
  ASSERT_NO_FATAL_FAILURE(NewMessage());
  DeskDriver& d = *Admin().driver;
  ASSERT_NO_FATAL_FAILURE(PickCarol(kPickTo));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    return NamesIn(t, "Message", kToList) == std::vector<std::string>{"Carol Carter"};
  })) << Shown(d) << Admin().Log();
  ASSERT_NO_FATAL_FAILURE(ClickSubject(d));
  ASSERT_TRUE(d.Type("Picked\tFrom the list."));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Picked");
    return w != nullptr && t.PaneText(*w).find("From the list.") != std::string::npos;
  })) << Shown(d);
  ASSERT_TRUE(d.Key(VK_RETURN, true));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Alert() != nullptr || !Unsent(t, "Picked"); }))
      << Shown(d) << Admin().Log();
  EXPECT_EQ(d.last().Alert(), nullptr) << d.last().AlertText() << Admin().Log();
}

// New > Private Chat starts a chat for a user with the chat privilege (the administrator;
// a user without it finds the item greyed).
TEST_F(MenuJourney, NewPrivateChatStartsAChat) {
  constexpr uint32_t kNewChat = 10000;
  DeskDriver& d = *Admin().driver;
  ASSERT_TRUE(d.ChooseMenu(kNewChat)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    for (const TreeWindow& w : t.windows)
      if (w.visible && w.text.find("Chat") != std::string::npos) return true;
    return false;
  })) << Shown(d) << Admin().Log();
}

// In the calendar's month view a double click on a day opens a new event's form for that day.
TEST_F(MenuJourney, ADoubleClickOnADayOfTheMonthMakesAnEvent) {
  constexpr uint32_t kOpenCalendar = 354, kViewMonth = 182;
  constexpr long kFirstDayCell = 2000;
  DeskDriver& d = *Admin().driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenCalendar)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Calendar"), nullptr) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kViewMonth)) << Shown(d);
  RECT day{};
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Calendar");
    if (w == nullptr) return false;
    for (const TreeWindow* pane : t.Family(*w))
      for (const auto& line : pane->content)
        if (line.size() > 5 && line[0] == "box" && std::atol(line[1].c_str()) == kFirstDayCell + 10) {
          day = RectOf(line[5]);
          return true;
        }
    return false;
  })) << Shown(d);
  ASSERT_TRUE(d.ClickAt(POINT{(day.left + day.right) / 2, (day.top + day.bottom) / 2 + 4}, true));
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return t.Titled("New Calendar Event") != nullptr; }))
      << Shown(d) << Admin().Log();
}

// The address book offers a new address card and a new mail list from its Folder menu.
TEST_F(MenuJourney, TheAddressBookMakesANewAddressAndMailList) {
  constexpr uint32_t kAddressBook = 338, kNewAddress = 364, kNewMailList = 365, kCloseWindow = 4;
  DeskDriver& d = *Admin().driver;
  ASSERT_TRUE(d.ChooseMenu(kAddressBook)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Address Book"), nullptr) << Shown(d) << Admin().Log();
  // A new form document opens in front, neither the address book nor the desktop.
  auto made = [](const WindowTree& t) -> const TreeWindow* {
    for (const TreeWindow& w : t.windows)
      if (w.visible && w.cls == "KLWindow" && !w.text.empty() && w.text != "Address Book" &&
          w.text != "Desktop" && w.text.find("Velloridge") == std::string::npos)
        return &w;
    return nullptr;
  };
  for (const uint32_t command : {kNewAddress, kNewMailList}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(d.ChooseMenu(command)) << Shown(d);
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return made(t) != nullptr; })) << Shown(d) << Admin().Log();
    const std::string title = made(d.last())->text;
    ASSERT_TRUE(d.ChooseMenu(kCloseWindow)) << Shown(d);
    ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return t.Titled(title) == nullptr || t.Alert() != nullptr; }))
        << Shown(d);
    if (d.last().Alert() != nullptr) {
      ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return AlertButton(t, "Don't Save") != nullptr; })) << Shown(d);
      ASSERT_TRUE(d.Click(*AlertButton(d.last(), "Don't Save")));
      ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return t.Titled(title) == nullptr; })) << Shown(d);
    }
  }
}

}  // namespace
