// The calendar as new users meet it: events made where a person makes them, invitations
// that reach the invitee and answers that reach the organizer, the date picker and the
// calendar's clock, walked in deskclient processes against deskserver.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/deskclient/tests/journey_support.h"

namespace {

using namespace vell::journey;

// Menu commands and boxes of the calendar and its event form.
enum : uint32_t { kOpenCalendar = 354, kNewEvent = 376 };
enum : long { kParticipants = 9, kStartsAt = 1001, kAskToRespond = 1017, kAccept = 1013 };

// How many events the calendar of the window titled `title` shows whose text (the event's
// tip: its time, name and details) holds `text`.
int CalendarShows(const WindowTree& t, const std::string& title, const std::string& text) {
  return static_cast<int>(CalendarItems(t, title, text).size());
}

// Where the calendar of the window titled `title` shows the event whose text holds `text`.
bool EventRect(const WindowTree& t, const std::string& title, const std::string& text, RECT* rect) {
  for (const auto& line : CalendarItems(t, title, text))
    if (line.size() > 5)
      return std::sscanf(line[5].c_str(), "%d,%d,%d,%d", &rect->left, &rect->top, &rect->right, &rect->bottom) == 4;
  return false;
}

// Folder > New Calendar Event: done once the event's form shows its start and takes the keys.
void NewEvent(Client& who) {
  DeskDriver& d = *who.driver;
  ASSERT_TRUE(d.ChooseMenu(kNewEvent)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("New Calendar Event");
    return w != nullptr && !t.BoxText(*w, kStartsAt).empty() && t.Focus() != nullptr && t.Focus()->cls == "Edit";
  })) << Shown(d) << who.Log();
}

// An event made as a person makes one: Folder > New Calendar Event with `from` in front, the
// subject typed, the participant looked up in the Participants list, "Ask participants to
// respond" ticked, then saved with Ctrl+S, which closes the window.
void MakeEvent(Client& who, const std::string& subject, const std::string& participant) {
  DeskDriver& d = *who.driver;
  ASSERT_NO_FATAL_FAILURE(NewEvent(who));
  ASSERT_TRUE(d.Type(subject + "\t"));
  // The window takes the subject as its title once the server has it back. The subject box
  // shows the same text before that, so the wait is for the window that holds the check box.
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(subject);
    RECT box{};
    return w != nullptr && t.BoxRect(*w, kAskToRespond, &box);
  })) << Shown(d);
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
      if (box.size() > 2 && box[0] == "0" && box[2] == "Dave Dawson") return true;
    return false;
  })) << Shown(d);
  ASSERT_TRUE(d.Key('S', true));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return t.Titled(subject) == nullptr; })) << Shown(d);
}

std::string FlagOfRow(const WindowTree& t, const std::string& title, const std::string& name);

// Carol and Dave logged in, each in a client of their own (the administrator made them).
class Invitation : public Journey {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Journey::SetUp());
    Client* admin = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartAdminCarolAndDave(&admin, &carol, &dave));
  }
  Client* carol = nullptr;
  Client* dave = nullptr;
};

// Carol makes an event from her mailbox and invites Dave: the event is hers in her calendar,
// not a message in her mailbox. Dave hears of it, finds it in his calendar from Carol, opens
// it with a double click and accepts; Carol is told by mail, and her event's History (from
// its own window's menu) lists the answer.
TEST_F(Invitation, TheOrganizersCalendarListsHerEventAndTheInviteeAnswers) {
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

  // Carol's own event tells her who answered: its History lists Dave's acceptance.
  constexpr uint32_t kHistory = 163;
  ASSERT_TRUE(c.ChooseMenu(kOpenCalendar)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) { return CalendarShows(t, "Calendar", "Team lunch") > 0; }))
      << Shown(c);
  ASSERT_TRUE(EventRect(c.last(), "Calendar", "Team lunch", &box)) << Shown(c);
  ASSERT_TRUE(c.ClickAt(POINT{(box.left + box.right) / 2, (box.top + box.bottom) / 2}, true));
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Team lunch");
    return w != nullptr && !t.BoxText(*w, kStartsAt).empty();
  })) << Shown(c) << carol->Log();
  ASSERT_TRUE(c.ChooseMenu(kHistory)) << Shown(c) << carol->Log();
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("History: Team lunch");
    if (w == nullptr) return false;
    // Once the list has come, no progress line stays on the window's frame.
    if (!t.Content(*w, "progress").empty()) return false;
    for (const auto& row : t.Rows(*w))
      if (row.size() > 3 && row[1] == "Accepted" && row[3] == "Dave Dawson") return true;
    return false;
  })) << Shown(c) << carol->Log();
  // Every entry tells who by the same kind of name: the directory's, not a user id.
  for (const auto& row : c.last().Rows(*c.last().Titled("History: Team lunch"))) {
    if (row.size() > 3) {
      EXPECT_TRUE(row[3] == "Carol Carter" || row[3] == "Dave Dawson") << row[1] << ": " << row[3];
    }
  }
}

// Dave never opened a calendar: the invitation makes his calendar, which his open desktop
// lists at once, and opened from there it shows the event from Carol.
TEST_F(Invitation, AnInviteeWithoutACalendarFindsItOnHisDesktop) {
  DeskDriver& c = *carol->driver;
  DeskDriver& d = *dave->driver;
  ASSERT_FALSE(d.last().HasRow(*d.last().Titled("Desktop"), "Calendar")) << Shown(d);
  ASSERT_TRUE(c.ChooseMenu(kOpenMailbox)) << Shown(c);
  ASSERT_NE(c.WaitForWindow("Mailbox"), nullptr) << Shown(c);
  ASSERT_NO_FATAL_FAILURE(MakeEvent(*carol, "Team lunch", "dave"));

  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return !FlagOfRow(t, "Desktop", "Calendar").empty(); }))
      << Shown(d) << dave->Log();
  EXPECT_TRUE(Eventually([&] { return dave->PlayedSound(NewMailSamples()); })) << dave->Log();
  ASSERT_TRUE(d.ClickRow("Desktop", "Calendar", true)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    return CalendarShows(t, "Calendar", "Team lunch") > 0 && CalendarShows(t, "Calendar", "From: Carol Carter") > 0;
  })) << Shown(d) << dave->Log();
}

// The flag column of the row named `name` in the window titled `title`: the unread mark's
// icon id, "0" for none, "" when there is no such row.
std::string FlagOfRow(const WindowTree& t, const std::string& title, const std::string& name) {
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return "";
  for (const auto& row : t.Rows(*w))
    if (row.size() > 3 && row[3] == name) return row[1];
  return "";
}

// Dave has opened his calendar once, so his desktop lists it. Carol invites him while only
// his desktop is open: the notice sounds once, his desktop marks the Calendar unread (and
// leaves the MailBox, which got nothing, as it was), and the calendar opened from there
// shows the event from Carol in its grid of days.
TEST_F(Invitation, MarksTheInviteesCalendarAndItListsTheEvent) {
  constexpr uint32_t kCloseWindow = 4;
  DeskDriver& c = *carol->driver;
  DeskDriver& d = *dave->driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenCalendar)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Calendar"), nullptr) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kCloseWindow)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    return t.Titled("Calendar") == nullptr && FlagOfRow(t, "Desktop", "Calendar") == "0";
  })) << Shown(d);
  const std::string mailboxFlag = FlagOfRow(d.last(), "Desktop", "MailBox");

  ASSERT_TRUE(c.ChooseMenu(kOpenMailbox)) << Shown(c);
  ASSERT_NE(c.WaitForWindow("Mailbox"), nullptr) << Shown(c);
  ASSERT_NO_FATAL_FAILURE(MakeEvent(*carol, "Team lunch", "dave"));

  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) { return FlagOfRow(t, "Desktop", "Calendar") == "7016"; }))
      << Shown(d) << dave->Log();
  EXPECT_EQ(FlagOfRow(d.last(), "Desktop", "MailBox"), mailboxFlag) << Shown(d);
  EXPECT_TRUE(Eventually([&] { return dave->TimesPlayed(NewMailSamples()) == 1; })) << dave->Log();

  // Opened from there, the calendar shows its days, the event from Carol among them.
  ASSERT_TRUE(d.ClickRow("Desktop", "Calendar", true)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    return CalendarShows(t, "Calendar", "Team lunch") > 0 && CalendarShows(t, "Calendar", "From: Carol Carter") > 0;
  })) << Shown(d) << dave->Log();
}

// How many rows of the window titled `title` name `name` (the participants, the recipients).
int NameRows(const WindowTree& t, const std::string& title, const std::string& name) {
  const TreeWindow* w = t.Titled(title);
  if (w == nullptr) return -1;
  int n = 0;
  for (const auto& box : t.Content(*w, "box"))
    if (box.size() > 2 && box[0] == "0" && box[2] == name) ++n;
  return n;
}

// Opens the event whose text holds `subject` with a double click in the open calendar.
void OpenEvent(Client& who, const std::string& subject) {
  DeskDriver& d = *who.driver;
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return CalendarShows(t, "Calendar", subject) > 0; }))
      << Shown(d) << who.Log();
  RECT box{};
  ASSERT_TRUE(EventRect(d.last(), "Calendar", subject, &box)) << Shown(d);
  ASSERT_TRUE(d.ClickAt(POINT{(box.left + box.right) / 2, (box.top + box.bottom) / 2}, true));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) {
    const TreeWindow* w = t.Titled(subject);
    return w != nullptr && !t.BoxText(*w, kStartsAt).empty();
  })) << Shown(d) << who.Log();
}

// A participant added to a saved event from Go > Directory: To hands the person over, Done
// closes the directory, and the event now holds each person once and asks to be saved when
// closed. Saved, it holds the two once each when opened again.
TEST_F(Invitation, AParticipantPickedInTheDirectoryIsAddedOnce) {
  constexpr uint32_t kDirectory = 162, kCloseWindow = 4;
  constexpr long kPickTo = 333, kPickDone = 100;
  DeskDriver& c = *carol->driver;
  ASSERT_TRUE(c.ChooseMenu(kOpenCalendar)) << Shown(c);
  ASSERT_NE(c.WaitForWindow("Calendar"), nullptr) << Shown(c);
  ASSERT_NO_FATAL_FAILURE(MakeEvent(*carol, "Team lunch", "dave"));
  ASSERT_NO_FATAL_FAILURE(OpenEvent(*carol, "Team lunch"));
  ASSERT_EQ(NameRows(c.last(), "Team lunch", "Dave Dawson"), 1) << Shown(c);

  ASSERT_TRUE(c.ChooseMenu(kDirectory)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Directory");
    return w != nullptr && t.HasRow(*w, "Carol Carter") && t.Focus() != nullptr && t.Focus()->cls == "Edit";
  })) << Shown(c) << carol->Log();
  ASSERT_TRUE(c.Type("carol"));
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Directory");
    return w != nullptr && t.HasRow(*w, "Carol Carter") && !t.HasRow(*w, "Dave Dawson");
  })) << Shown(c) << carol->Log();
  ASSERT_TRUE(c.ClickRow("Directory", "Carol Carter")) << Shown(c);
  ASSERT_EQ(NameRows(c.last(), "Team lunch", "Dave Dawson"), 1) << Shown(c);
  ASSERT_TRUE(c.ClickBox("Directory", kPickTo)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) { return NameRows(t, "Team lunch", "Carol Carter") == 1; }))
      << Shown(c) << carol->Log();
  ASSERT_TRUE(c.ClickBox("Directory", kPickDone)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) { return t.Titled("Directory") == nullptr; })) << Shown(c) << carol->Log();
  EXPECT_EQ(NameRows(c.last(), "Team lunch", "Carol Carter"), 1) << Shown(c);
  EXPECT_EQ(NameRows(c.last(), "Team lunch", "Dave Dawson"), 1) << Shown(c) << carol->Log();

  // Closed, the changed event asks; Return saves it.
  ASSERT_TRUE(c.ChooseMenu(kCloseWindow)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) { return t.Alert() != nullptr || t.Titled("Team lunch") == nullptr; }))
      << Shown(c);
  ASSERT_NE(c.last().Alert(), nullptr) << "closed without asking\n" << Shown(c) << carol->Log();
  ASSERT_TRUE(c.Key(VK_RETURN));
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) { return t.Alert() == nullptr && t.Titled("Team lunch") == nullptr; }))
      << Shown(c) << carol->Log();

  ASSERT_NO_FATAL_FAILURE(OpenEvent(*carol, "Team lunch"));
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) { return NameRows(t, "Team lunch", "Carol Carter") > 0; }))
      << Shown(c) << carol->Log();
  EXPECT_EQ(NameRows(c.last(), "Team lunch", "Carol Carter"), 1) << Shown(c);
  EXPECT_EQ(NameRows(c.last(), "Team lunch", "Dave Dawson"), 1) << Shown(c);
}

// Go > Directory with the event's History in front: nobody asked for names, so the directory
// offers no To, Cc or Bcc, and a name picked there never lands in the event behind.
TEST_F(Invitation, TheDirectoryFromTheMenuGivesNamesToNoWindowBehind) {
  constexpr uint32_t kDirectory = 162, kHistory = 163, kCloseWindow = 4;
  DeskDriver& c = *carol->driver;
  ASSERT_TRUE(c.ChooseMenu(kOpenCalendar)) << Shown(c);
  ASSERT_NE(c.WaitForWindow("Calendar"), nullptr) << Shown(c);
  ASSERT_NO_FATAL_FAILURE(MakeEvent(*carol, "Team lunch", "dave"));
  ASSERT_NO_FATAL_FAILURE(OpenEvent(*carol, "Team lunch"));
  ASSERT_TRUE(c.ChooseMenu(kHistory)) << Shown(c) << carol->Log();
  ASSERT_NE(c.WaitForWindow("History: Team lunch"), nullptr) << Shown(c);
  ASSERT_TRUE(c.ChooseMenu(kDirectory)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("Directory");
    return w != nullptr && t.HasRow(*w, "Carol Carter");
  })) << Shown(c) << carol->Log();
  ASSERT_TRUE(c.ClickRow("Directory", "Carol Carter")) << Shown(c);
  EXPECT_FALSE(ButtonEnabled(c.last(), "Directory", "To")) << Shown(c);
  // Closed, the directory gave Carol to nobody: the event holds Dave alone and closes
  // without asking.
  ASSERT_TRUE(c.ChooseMenu(kCloseWindow)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) { return t.Titled("Directory") == nullptr; })) << Shown(c);
  ASSERT_TRUE(c.ChooseMenu(kCloseWindow)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) { return t.Titled("History: Team lunch") == nullptr; })) << Shown(c);
  EXPECT_EQ(NameRows(c.last(), "Team lunch", "Carol Carter"), 0) << Shown(c) << carol->Log();
  ASSERT_TRUE(c.ChooseMenu(kCloseWindow)) << Shown(c);
  ASSERT_TRUE(c.WaitFor([](const WindowTree& t) { return t.Alert() != nullptr || t.Titled("Team lunch") == nullptr; }))
      << Shown(c);
  EXPECT_EQ(c.last().Alert(), nullptr) << "an unchanged event asked to be saved\n" << Shown(c) << carol->Log();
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
TEST_F(Journey, TheDatePickerShowsTheDayChosenAndRefusesABadTime) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenCalendar)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Calendar"), nullptr) << Shown(d);
  ASSERT_NO_FATAL_FAILURE(NewEvent(admin));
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

// New (command 2: the toolbar's New, File > New) with the calendar in front makes an event
// there, not a message.
TEST_F(Journey, NewWithTheCalendarInFrontMakesAnEvent) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenCalendar)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Calendar"), nullptr) << Shown(d);
  ASSERT_TRUE(d.ChooseMenu(kNewMessage)) << Shown(d);
  ASSERT_TRUE(d.WaitFor([](const WindowTree& t) {
    const TreeWindow* w = t.Titled("New Calendar Event");
    return w != nullptr && !t.BoxText(*w, kStartsAt).empty();
  })) << Shown(d) << admin.Log();
  EXPECT_EQ(d.last().Titled("Message"), nullptr) << Shown(d);
}

// The calendar's clock: its window's summary strip tells the date and the time of day, as
// its idle turn writes them each new minute.
TEST_F(Journey, TheCalendarTellsTheTime) {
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

// Deletes, as another session of `user` does, the items of the user's calendar whose listing
// carries `text` (request 11 on the rows of the folder's listing). How many, -1 on failure.
int DeleteFromCalendar(uint16_t port, const std::string& user, const std::string& password, const std::string& text) {
  vell::testing::Client c(port);
  if (!c.ok || vell::testing::LogIn(c, user, password) != 0) return -1;
  c.Send(kQVPOpenListItem, vell::testing::OpenRequest(1, 21, 1));  // the calendar, by its kind
  const auto reply = c.Await(kQVPOpenListItem);
  if (reply.empty() || QVPRec16(reply.data(), 0) != 0) return -1;
  const uint16_t folder = QVPRec16(reply.data(), QVPOpenReply::kItemRecord + QVPOpenReply::kObjectNumber);
  std::vector<uint16_t> rows;
  for (const auto& m : vell::testing::StreamOf(c, folder)) {
    const uint16_t type = QVPRec16(m.data(), QVPObjectData::kDataType);
    const uint16_t row = QVPRec16(m.data(), QVPObjectData::kIndex);
    if ((type == kDataList || type == kDataListStream) && std::string(m.begin(), m.end()).find(text) != std::string::npos &&
        std::find(rows.begin(), rows.end(), row) == rows.end())
      rows.push_back(row);
  }
  for (const uint16_t row : rows) {
    std::vector<uint8_t> r = vell::testing::BlankRecord();
    (void)QVPSet16(r.data(), 0, folder);
    (void)QVPSet16(r.data(), 2, 1);
    (void)QVPSet16(r.data(), 4, row);
    c.Send(kQVPDeleteFieldData, r);
    const auto done = c.Await(kQVPDeleteFieldData);
    if (done.empty() || QVPRec16(done.data(), 0) != 0) return -1;
  }
  return static_cast<int>(rows.size());
}

// An event of today shows in its day and in the week's Today pane; deleted by another session
// of the same person, it leaves both.
TEST_F(Journey, AnEventDeletedElsewhereLeavesTheDayAndToday) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenCalendar)) << Shown(d);
  ASSERT_NE(d.WaitForWindow("Calendar"), nullptr) << Shown(d);
  ASSERT_NO_FATAL_FAILURE(NewEvent(admin));
  const std::string subject = "Stand-up";
  ASSERT_TRUE(d.Type(subject + "\t"));
  ASSERT_NE(d.WaitForWindow(subject), nullptr) << Shown(d);
  ASSERT_TRUE(d.Key('S', true));
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return t.Titled(subject) == nullptr; })) << Shown(d);
  ASSERT_TRUE(d.WaitFor([&](const WindowTree& t) { return CalendarShows(t, "Calendar", subject) == 2; }))
      << Shown(d) << admin.Log();

  ASSERT_EQ(DeleteFromCalendar(port, vell::testing::kAdmin, vell::testing::kPassword, subject), 1);
  EXPECT_TRUE(d.WaitFor([&](const WindowTree& t) { return CalendarShows(t, "Calendar", subject) == 0; }))
      << Shown(d) << admin.Log();
}

// The calendar's "<" and ">" step the period the view shows: its title names another week
// (or month, or day) after each click, and "<" brings them back in turn.
TEST_F(Journey, TheCalendarsArrowsStepThePeriod) {
  Client& admin = StartClient();
  ASSERT_TRUE(admin.LogIn(vell::testing::kAdmin, vell::testing::kPassword)) << Shown(*admin.driver) << admin.Log();
  DeskDriver& d = *admin.driver;
  ASSERT_TRUE(d.ChooseMenu(kOpenCalendar)) << Shown(d);
  long previous = 0, next = 0;
  ASSERT_NO_FATAL_FAILURE(FindCalendarArrows(d, &previous, &next)) << admin.Log();
  const std::string first = CalendarPeriod(d.last());
  ASSERT_NO_FATAL_FAILURE(StepCalendar(d, next)) << admin.Log();
  const std::string second = CalendarPeriod(d.last());
  ASSERT_NO_FATAL_FAILURE(StepCalendar(d, next)) << admin.Log();
  EXPECT_NE(CalendarPeriod(d.last()), first) << Shown(d);
  ASSERT_NO_FATAL_FAILURE(StepCalendar(d, previous)) << admin.Log();
  EXPECT_TRUE(d.WaitFor([&](const WindowTree& t) { return CalendarPeriod(t) == second; }))
      << second << "\n" << Shown(d);
  ASSERT_NO_FATAL_FAILURE(StepCalendar(d, previous)) << admin.Log();
  EXPECT_TRUE(d.WaitFor([&](const WindowTree& t) { return CalendarPeriod(t) == first; }))
      << first << "\n" << Shown(d);
}

}  // namespace
