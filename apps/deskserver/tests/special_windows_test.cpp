// The special list windows against deskserver started as a process: each window is the
// program's own, opened the way deskclient opens it (a command of the mailbox's folder
// window, the object factory making the window for the server's open reply); the rows the
// server streams arrive in it, and each is drawn to a PNG file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/deskserver/tests/mailbox_fill.h"
#include "apps/deskserver/tests/list_windows_fixture.h"
#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/directorywindow.h"
#include "client/app/documents.h"
#include "client/app/folderobjwindow.h"
#include "client/app/folderwindow.h"
#include "client/app/listobjwindows.h"
#include "client/app/summarywindow.h"
#include "client/app/objfactory.h"
#include "client/app/openrequest.h"
#include "client/app/serverobjwindow.h"
#include "client/desk/connectionslist.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/listwin/diradmin.h"
#include "client/listwin/directorylist.h"
#include "client/listwin/messagelist.h"
#include "client/listwin/messagelistwin.h"
#include "client/listwin/historywin.h"
#include "client/listwin/sysmon.h"
#include "client/listwin/tests/listfixture.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "client/text/textpane.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"
#include "testing/x11_view.h"

namespace {

namespace vt = vell::testing;

// New administrator's directories search every entry: by name, everything shown, any name.
void SearchEveryEntry() {
  DirAdminOptions& search = DirAdminDefaults();
  search.kind = 1;
  search.show = 0xFF;
  search.pattern[0] = 1;
  search.pattern[1] = '*';
}

// The session's open object of window class W, or null.
template <class W>
W* OpenWindowOf(CAppSession* s) {
  for (CQVSendReply* o = s->FirstObject(); o != nullptr; o = o->nextObject)
    if (auto* w = dynamic_cast<W*>(o)) return w;
  return nullptr;
}

class SpecialWindowsOverTcp : public vt::ListWindowsOverTcp {
 protected:
  void SetUp() override {
    ListWindowsOverTcp::SetUp();
    ASSERT_TRUE(data_.WriteFile("deskserver.INI", "[ZUDarid]\r\nSELFREGISTER=1\r\nLOGINDELAY=1\r\n"));
    StartWithClient();
    // The program's own list windows, as deskclient registers them at start.
    RegisterListObjWindows();
  }
  void TearDown() override {
    ListWindowsOverTcp::TearDown();
    SetObjectWindowMaker(ObjWindowClass::kSystemMonitor, nullptr);
    SetObjectWindowMaker(ObjWindowClass::kListWindow, nullptr);
  }
  // Waits until the session has a window of class W in its frame for which `ready` holds:
  // the window, or null.
  template <class W>
  W* AwaitWindow(CAppSession* s, const std::function<bool(W*)>& ready) {
    W* w = nullptr;
    const bool shown = Pump([&] {
      w = OpenWindowOf<W>(s);
      return w != nullptr && w->frameWindow != nullptr && ready(w);
    });
    return shown ? w : nullptr;
  }
};

// The rows of a list pane whose column `column` reads `text`.
int32_t RowWithText(CSatPane* pane, CListDataSource* source, int32_t column, const std::string& text) {
  for (int32_t row = 0; row < pane->RowCount(); ++row)
    if (listtest::CellText(source, pane->GetDSRow(row), column) == text) return row;
  return -1;
}

std::string WindowTitle(CWin* window) {
  char title[256] = {};
  GetWindowTextA(window->hwnd, title, sizeof title);
  return title;
}

// The rows of the monitor whose user id is `user`.
std::vector<int32_t> RowsOfUser(CSysMonObjWindow* m, const std::string& user) {
  std::vector<int32_t> rows;
  for (int32_t row = 0; row < m->pane()->RowCount(); ++row) {
    if (listtest::CellText(m->monitor()->data(), m->pane()->GetDSRow(row), 4) == user) rows.push_back(row);
  }
  return rows;
}

// System Monitor (command 212) opens server object 8 in the program's monitor window: a row
// per session, and Log Off on Bob's row ends his session.
TEST_F(SpecialWindowsOverTcp, TheSystemMonitorShowsEverySessionAndLogsOneOff) {
  ASSERT_EQ(vt::RegisterUser(port_, "bob"), 0);
  CAppSession* bob = LogIn("bob", "pw-bob");
  ASSERT_NE(bob, nullptr);
  // Bob may not watch the server: he is no administrator.
  {
    vt::Client raw(port_);
    ASSERT_EQ(vt::LogIn(raw, "bob", "pw-bob"), 0);
    raw.Send(kQVPOpenObject, vt::OpenRequest(8, -1, 1));
    const std::vector<uint8_t> refused = raw.Await(kQVPOpenObject);
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(QVPRec16(refused.data(), 0), kSrvErrNotAdministrator);
  }

  CAppSession* admin = LogIn(vt::kAdmin, vt::kPassword);
  ASSERT_NE(admin, nullptr);
  CFolderObjWindow* box = OpenMailbox(admin);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->DoCommand(212), 1);
  CSysMonObjWindow* m = AwaitWindow<CSysMonObjWindow>(admin, [](CSysMonObjWindow* w) {
    return RowsOfUser(w, "bob").size() == 1 && RowsOfUser(w, vt::kAdmin).size() == 1;
  });
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WindowTitle(m->frameWindow).rfind("Session Monitor: ", 0), 0u) << WindowTitle(m->frameWindow);
  // One row per session slot of the server; the two logged-in users among them.
  EXPECT_GE(m->pane()->RowCount(), 2);
  EXPECT_EQ(m->monitor()->dropped, 0);
  const int32_t bobRow = RowsOfUser(m, "bob")[0];
  // The formatted name: the first name registration gave, then the last name.
  EXPECT_EQ(listtest::CellText(m->monitor()->data(), m->pane()->GetDSRow(bobRow), 5), "bob bobson");
  EXPECT_FALSE(Png(m->frameWindow, "sysmon-process").empty());

  // Log Bob off from the monitor: his session ends.
  m->pane()->SetSelection(bobRow, bobRow, kSelectRange);
  EXPECT_EQ(m->DoCommand(kCmdForceLogoff), 1);
  EXPECT_TRUE(Pump([&] { return bob->GetState() != kSessionLoggedIn; }));
}

// History (command 163) on the mailbox's selected message opens its history (request 57) in
// the program's history window: what the server keeps, who made the message and when.
TEST_F(SpecialWindowsOverTcp, TheHistoryWindowListsWhatHappenedToAMessage) {
  ASSERT_TRUE(vt::FillMailbox(port_, {"Lunch"})) << server_->Errors();
  CAppSession* admin = LogIn(vt::kAdmin, vt::kPassword);
  ASSERT_NE(admin, nullptr);
  CFolderObjWindow* box = OpenMailbox(admin);
  ASSERT_NE(box, nullptr);
  CMessageListTable* list = box->window()->listPane1;
  ASSERT_EQ(list->RowCount(), 1);
  list->SetSelection(0, 0, kSelectRange);
  EXPECT_EQ(list->DoCommand(163), 1);
  CHistoryObjWindow* h = AwaitWindow<CHistoryObjWindow>(
      admin, [](CHistoryObjWindow* w) { return w->history() != nullptr && w->pane()->RowCount() >= 1; });
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WindowTitle(h->frameWindow), "History: Lunch");
  CHistorySource* source = h->history()->source();
  const int32_t first = h->pane()->GetDSRow(0);
  EXPECT_EQ(listtest::CellText(source, first, 1), "Created");
  EXPECT_EQ(listtest::CellNumber(source, first, 0), kHistoryIconBase);
  EXPECT_FALSE(listtest::CellText(source, first, 3).empty());
  EXPECT_FALSE(Png(h->frameWindow, "history-process").empty());
}

// The administrator's directory (command 200 of the mailbox's window) lists the users the
// server keeps; three of them selected and deleted are asked about once, leave the list and
// can no longer log in.
TEST_F(SpecialWindowsOverTcp, TheAdministratorsDirectoryListsTheUsersAndDeletesThree) {
  const std::vector<std::string> users = {"bob", "carol", "dave", "erin"};
  for (const std::string& u : users) ASSERT_EQ(vt::RegisterUser(port_, u), 0) << u;
  CAppSession* admin = LogIn(vt::kAdmin, vt::kPassword);
  ASSERT_NE(admin, nullptr);
  CFolderObjWindow* box = OpenMailbox(admin);
  ASSERT_NE(box, nullptr);
  SearchEveryEntry();

  ASSERT_EQ(box->DoCommand(200), 1);
  CDirAdminObjWindow* dir = OpenWindowOf<CDirAdminObjWindow>(admin);
  ASSERT_NE(dir, nullptr);
  ASSERT_NE(dir->frameWindow, nullptr);
  CDirAdminWindow* directory = dir->directory();
  CSatPane* pane = dir->pane();
  auto listed = [&](const std::string& user) { return RowWithText(pane, directory->data(), 2, user) >= 0; };
  ASSERT_TRUE(Pump([&] {
    return std::all_of(users.begin(), users.end(), listed) && listed(vt::kAdmin);
  })) << pane->RowCount() << " rows, " << directory->entriesReceived << " received";
  EXPECT_EQ(listtest::CellText(directory->data(), pane->GetDSRow(RowWithText(pane, directory->data(), 2, "carol")), 4),
            "carolson");
  EXPECT_EQ(WindowTitle(dir->frameWindow), "List Directory");
  // The window takes the options form's size and 100 pixels more for the list.
  {
    ASSERT_NE(dir->form(), nullptr);
    RECT frame{}, band{};
    GetClientRect(dir->frameWindow->hwnd, &frame);
    dir->form()->GetRootBounds(&band);
    EXPECT_EQ(frame.bottom - frame.top, band.bottom - band.top + 100);
    EXPECT_EQ(frame.right - frame.left, band.right - band.left);
  }
  EXPECT_FALSE(Png(dir->frameWindow, "diradmin-process").empty());

  // Bob, Carol and Dave selected (not Erin), then Delete: one question, three requests.
  pane->DeselectAll();
  for (const char* u : {"bob", "carol", "dave"}) pane->SetSelected(RowWithText(pane, directory->data(), 2, u), 1);
  ASSERT_EQ(pane->CountSelected(), 3);
  {
    vt::DialogScript script;
    script.Expect("Delete Directory Entries").Press(1001);
    EXPECT_EQ(dir->DoCommand(kCmdDirDelete), 1);
    EXPECT_TRUE(script.AllAnswered());
  }
  EXPECT_TRUE(Pump([&] { return !listed("bob") && !listed("carol") && !listed("dave"); })) << pane->RowCount() << " rows";
  EXPECT_TRUE(listed("erin"));
  EXPECT_TRUE(listed(vt::kAdmin));
  EXPECT_FALSE(Png(dir->frameWindow, "diradmin-deleted").empty());
  // A search by user id typed into the options form above the list: Erin alone.
  CForm* form = dir->form();
  ASSERT_NE(form, nullptr) << "the search options above the list";
  ASSERT_TRUE(form->SetBoxLong(form->GetBoxPtr(1024, 0), 1));  // By User ID
  ASSERT_TRUE(form->SetBoxData(form->GetBoxPtr(1023, 0), "erin", 4));
  EXPECT_EQ(dir->DoCommand(kCmdDirSearch), 1);
  EXPECT_TRUE(Pump([&] { return pane->RowCount() == 1 && listed("erin"); })) << pane->RowCount() << " rows";
  EXPECT_EQ(DirAdminDefaults().kind, 2) << "new windows start from this search";
  EXPECT_FALSE(Png(dir->frameWindow, "diradmin-by-user-id").empty());
  for (const char* u : {"bob", "carol", "dave"}) {
    vt::Client raw(port_);
    EXPECT_NE(vt::LogIn(raw, u, std::string("pw-") + u), 0) << u << " was deleted";
  }
  vt::Client erin(port_);
  EXPECT_EQ(vt::LogIn(erin, "erin", "pw-erin"), 0);
}

// The directory (command 162) and Who's Online (174) open windows of their own; the server's
// names fill the one, the users logged in (Bob, the administrator, not Carol) the other.
TEST_F(SpecialWindowsOverTcp, TheDirectoryAndWhosOnlineListTheServersNames) {
  for (const char* u : {"bob", "carol"}) ASSERT_EQ(vt::RegisterUser(port_, u), 0) << u;
  CAppSession* bob = LogIn("bob", "pw-bob");
  ASSERT_NE(bob, nullptr);
  CAppSession* admin = LogIn(vt::kAdmin, vt::kPassword);
  ASSERT_NE(admin, nullptr);
  CFolderObjWindow* box = OpenMailbox(admin);
  ASSERT_NE(box, nullptr);

  ASSERT_EQ(box->DoCommand(162), 1);
  CDirectoryObjWindow* dir = OpenWindowOf<CDirectoryObjWindow>(admin);
  ASSERT_NE(dir, nullptr);
  ASSERT_NE(dir->form(), nullptr) << "the search form above the list";
  auto names = [](CDirectoryObjWindow* w) {
    std::vector<std::string> out;
    for (int32_t row = 0; row < w->pane()->RowCount(); ++row)
      out.push_back(listtest::CellText(w->list()->source(), w->pane()->GetDSRow(row), 1));
    return out;
  };
  auto has = [&](CDirectoryObjWindow* w, const std::string& name) {
    const std::vector<std::string> n = names(w);
    return std::find_if(n.begin(), n.end(), [&](const std::string& s) { return s.find(name) != std::string::npos; }) !=
           n.end();
  };
  EXPECT_TRUE(Pump([&] { return has(dir, "bobson") && has(dir, "carolson"); })) << ::testing::PrintToString(names(dir));
  EXPECT_FALSE(Png(dir->frameWindow, "directory-process").empty());

  ASSERT_EQ(box->DoCommand(174), 1);
  CDirectoryObjWindow* online = nullptr;
  for (CQVSendReply* o = admin->FirstObject(); o != nullptr; o = o->nextObject)
    if (auto* w = dynamic_cast<CDirectoryObjWindow*>(o); w != nullptr && w != dir) online = w;
  ASSERT_NE(online, nullptr);
  EXPECT_TRUE(Pump([&] { return has(online, "bobson") && has(online, "Administrator"); }))
      << ::testing::PrintToString(names(online));
  // Carol registered and never logged in: some more passes let anything still streaming arrive.
  int passes = 0;
  (void)Pump([&] { return ++passes >= 50; });
  EXPECT_FALSE(has(online, "carolson")) << ::testing::PrintToString(names(online));
  EXPECT_EQ(WindowTitle(online->frameWindow), "Who's Online");
  EXPECT_FALSE(Png(online->frameWindow, "whosonline-process").empty());
}

// Summarize Selected Messages (199) in the mailbox: the three messages selected are opened,
// written one after the other into one text window, and closed again.
TEST_F(SpecialWindowsOverTcp, SummarizeWritesTheSelectedMessagesIntoOneWindow) {
  ASSERT_TRUE(vt::FillMailbox(port_, {"Budget", "Lunch", "Minutes", "Travel"})) << server_->Errors();
  RegisterMessageDocuments();
  CAppSession* admin = LogIn(vt::kAdmin, vt::kPassword);
  ASSERT_NE(admin, nullptr);
  // The sessions run while the summary waits for a message, as the program's idle hook runs them.
  ASSERT_EQ(admin->SetClientInfo(5802, 1252, 0, [] { (void)IdleSessions(kIdleConnect | kIdlePump); }, nullptr).code(), 0);
  CFolderObjWindow* box = OpenMailbox(admin);
  ASSERT_NE(box, nullptr);
  CMessageListTable* pane = box->window()->listPane1;
  ASSERT_EQ(pane->RowCount(), 4);
  pane->SetSelection(0, 2, kSelectRange);
  ASSERT_EQ(pane->CountSelected(), 3);
  const int16_t objectsBefore = [&] {
    int16_t n = 0;
    for (CQVSendReply* o = admin->FirstObject(); o != nullptr; o = o->nextObject) ++n;
    return n;
  }();

  EXPECT_EQ(pane->DoCommand(199), 1);
  HWND found = nullptr;
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        char text[256] = {};
        GetWindowTextA(hwnd, text, sizeof text);
        if (std::string(text).rfind("Summary of ", 0) != 0) return TRUE;
        *reinterpret_cast<HWND*>(param) = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  ASSERT_NE(found, nullptr);
  auto* summary = static_cast<CSummaryWindow*>(WinFromHandle(found));
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->written, 3);
  EXPECT_EQ(summary->statusMessage, "Summarize Complete.");
  const std::string text = summary->text->Text();
  std::vector<std::string> subjects;
  for (int32_t row = 0; row < 3; ++row) {
    const MLItem* item = pane->items->ItemAt(pane->GetDSRow(row));
    unsigned char subject[256] = {};
    ASSERT_TRUE(item != nullptr && GetMLItemPString(item, kMLFieldSubject, subject));
    subjects.emplace_back(reinterpret_cast<char*>(subject + 1), subject[0]);
  }
  size_t at = 0;
  for (const std::string& subject : subjects) {
    const size_t next = text.find(subject, at);
    EXPECT_NE(next, std::string::npos) << subject << " in order in: " << text;
    if (next != std::string::npos) at = next + subject.size();
  }
  // The messages opened for it are closed again.
  EXPECT_TRUE(Pump([&] {
    int16_t n = 0;
    for (CQVSendReply* o = admin->FirstObject(); o != nullptr; o = o->nextObject) ++n;
    return n == objectsBefore;
  }));
  EXPECT_TRUE(listtest::PaneWindow::ShownInX11(summary, "summary-process"));
}

// The walk of a new user through the list windows, each opened the way the program opens
// it, drawn headless and shown on an X display: what X11 shows of each is what was drawn.
TEST_F(SpecialWindowsOverTcp, EveryListWindowShowsInX11AsDrawn) {
  vt::X11View x11;
  if (!x11.running()) GTEST_SKIP() << "no X display (Xvfb)";
  for (const char* u : {"bob", "carol"}) ASSERT_EQ(vt::RegisterUser(port_, u), 0) << u;
  ASSERT_TRUE(vt::FillMailbox(port_, {"Budget", "Lunch", "Minutes"})) << server_->Errors();
  CAppSession* bob = LogIn("bob", "pw-bob");
  ASSERT_NE(bob, nullptr);
  CAppSession* admin = LogIn(vt::kAdmin, vt::kPassword);
  ASSERT_NE(admin, nullptr);
  SearchEveryEntry();
  // Drawn headless into walk-<name>.png, and what X11 shows of it into x11-<name>.png beside.
  auto show = [&](CWin* window, const std::string& name) {
    ASSERT_NE(window, nullptr) << name;
    const std::string png = Png(window, "walk-" + name);
    ASSERT_FALSE(png.empty()) << name;
    const std::string x11png = png.substr(0, png.rfind('/') + 1) + "x11-" + name + ".png";
    EXPECT_TRUE(x11.Shows(window->hwnd, x11png)) << name;
    std::printf("%s in X11: %s\n", name.c_str(), x11png.c_str());
  };

  // The mailbox in its folder window.
  CFolderObjWindow* box = OpenMailbox(admin);
  ASSERT_NE(box, nullptr);
  CMessageListTable* list = box->window()->listPane1;
  ASSERT_EQ(list->RowCount(), 3);
  show(box->window(), "mailbox");

  // The directory and Who's Online.
  ASSERT_EQ(box->DoCommand(162), 1);
  CDirectoryObjWindow* directory =
      AwaitWindow<CDirectoryObjWindow>(admin, [](CDirectoryObjWindow* w) { return w->pane()->RowCount() >= 3; });
  ASSERT_NE(directory, nullptr);
  show(directory->frameWindow, "directory");
  ASSERT_EQ(box->DoCommand(174), 1);
  CDirectoryObjWindow* online = nullptr;
  ASSERT_TRUE(Pump([&] {
    for (CQVSendReply* o = admin->FirstObject(); o != nullptr; o = o->nextObject)
      if (auto* w = dynamic_cast<CDirectoryObjWindow*>(o); w != nullptr && w != directory) online = w;
    return online != nullptr && online->frameWindow != nullptr && online->pane()->RowCount() >= 2;
  }));
  show(online->frameWindow, "whosonline");

  // The connections list (the Go menu's command): the two sessions.
  ShowClientConnections();
  CConnectionsWindow* connections = ConnectionsWindow();
  ASSERT_NE(connections, nullptr);
  ASSERT_EQ(connections->pane->RowCount(), 2);
  std::vector<std::string> users;
  for (int32_t row = 0; row < 2; ++row) users.push_back(listtest::CellText(&connections->source, row, 2));
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (std::vector<std::string>{vt::kAdmin, "bob"}));
  show(connections, "connections");

  // The system monitor.
  ASSERT_EQ(box->DoCommand(212), 1);
  CSysMonObjWindow* monitor =
      AwaitWindow<CSysMonObjWindow>(admin, [](CSysMonObjWindow* w) { return RowsOfUser(w, "bob").size() == 1; });
  ASSERT_NE(monitor, nullptr);
  show(monitor->frameWindow, "sysmon");

  // The administrator's directory.
  ASSERT_EQ(box->DoCommand(200), 1);
  CDirAdminObjWindow* admindir = OpenWindowOf<CDirAdminObjWindow>(admin);
  ASSERT_NE(admindir, nullptr);
  ASSERT_TRUE(Pump([&] { return RowWithText(admindir->pane(), admindir->directory()->data(), 2, "carol") >= 0; }));
  show(admindir->frameWindow, "diradmin");

  // The history of the first message.
  list->SetSelection(0, 0, kSelectRange);
  EXPECT_EQ(list->DoCommand(163), 1);
  CHistoryObjWindow* history =
      AwaitWindow<CHistoryObjWindow>(admin, [](CHistoryObjWindow* w) { return w->pane()->RowCount() >= 1; });
  ASSERT_NE(history, nullptr);
  show(history->frameWindow, "history");
  CPropertyRoot::Dispose(connections);
}

}  // namespace
