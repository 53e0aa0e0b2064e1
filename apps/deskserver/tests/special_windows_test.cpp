// The special list windows against deskserver started as a process: each window of
// client/listwin is opened directly by its own code on a server-object window of the client
// application's session (as the program's object factory makes them), the rows the server
// streams arrive in it, and each is drawn to a PNG file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apps/deskserver/tests/mailbox_fill.h"
#include "apps/deskserver/tests/session_over_tcp.h"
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

namespace {

namespace vt = vell::testing;

class NoAlerts : public CAppServices {};

constexpr int32_t kTableLook = kTableColumnTitles | kTableHGrid | kTableVGrid;

// An object-data record as the list windows read it: in wire order, the whole record.
std::vector<uint8_t> WireRecord(const uint8_t* record) {
  uint8_t host[kQVPRecordSize];
  std::memcpy(host, record, kQVPRecordSize);
  std::vector<uint8_t> wire(kQVPRecordSize);
  int32_t length = 0;
  ComposeEvent(kQVPObjectData, host, wire.data(), kQVPRecordSize, &length, kQVPComposeRevision);
  wire.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return wire;
}

std::string PText(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// A list window's server-object window: the window and its pane, made when the list window
// asks for them, and the records that came for it.
class ListObjWindow : public CServerObjWindow {
 public:
  ListObjWindow(CAppSession* session, int32_t width, int32_t height)
      : CServerObjWindow(session), width_(width), height_(height) {}
  KLErr CreateListWindow(int32_t, const unsigned char* title) override {
    window = std::make_unique<listtest::PaneWindow>(width_, height_);
    if (window->window() == nullptr) return KLErr(kErrOutOfMemoryClass);
    titles.push_back(PText(title));
    const std::string text = titles.back();
    (void)SetWindowTextA(window->window()->hwnd, text.c_str());
    return KLErr(pane->Init(window->window(), window->ClientRect(), nullptr, source, kTableLook));
  }
  // End of data ends the busy state in the base.
  void EndOfData(uint8_t* record) {
    if (QVPRec16(record, QVPObjectData::kDataType) == kDataEOF) {
      ++ends;
      CServerObjWindow::OnObjectData(record);
    }
  }

  std::unique_ptr<listtest::PaneWindow> window;
  CSatPane* pane = nullptr;  // a view of the window
  CListDataSource* source = nullptr;
  std::vector<std::string> titles;
  int32_t records = 0;
  int32_t ends = 0;

 private:
  int32_t width_, height_;
};

// The system monitor on server object 8.
class MonitorObjWindow : public ListObjWindow {
 public:
  explicit MonitorObjWindow(CAppSession* s) : ListObjWindow(s, 760, 300) {}
  int32_t OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* from) override {
    const int32_t e = CServerObjWindow::OnOpenReply(code, reply, from);
    if (e != 0) return e;
    monitor = std::make_unique<CSysMonWindow>(this, objectId);
    pane = new CSysMonPane;
    source = monitor->data();
    static const unsigned char kServer[] = "\x0a" "deskserver";
    return monitor->Open(reinterpret_cast<const unsigned char*>(""), kServer, pane).code();
  }
  void OnObjectData(uint8_t* record) override {
    ++records;
    const std::vector<uint8_t> wire = WireRecord(record);
    monitor->OnObjectData(wire.data(), wire.size());
    EndOfData(record);
  }
  std::unique_ptr<CSysMonWindow> monitor;
};

MonitorObjWindow* gMonitor = nullptr;
CServerObjWindow* MakeMonitor(CAppSession* s, const uint8_t*) { return gMonitor = new MonitorObjWindow(s); }

// An item's history (object type 13, the factory's list window).
class HistoryObjWindow : public ListObjWindow {
 public:
  explicit HistoryObjWindow(CAppSession* s) : ListObjWindow(s, 420, 200) {}
  int32_t OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* from) override {
    const int32_t e = CServerObjWindow::OnOpenReply(code, reply, from);
    if (e != 0) return e;
    history = std::make_unique<CHistoryWindow>(this, objectId);
    pane = new CSatPane;
    source = history->source();
    return history->Open(from != nullptr ? from->title : reinterpret_cast<const unsigned char*>(""), pane).code();
  }
  void OnObjectData(uint8_t* record) override {
    ++records;
    const std::vector<uint8_t> wire = WireRecord(record);
    history->OnObjectData(wire.data(), wire.size());
    EndOfData(record);
  }
  std::unique_ptr<CHistoryWindow> history;
};

HistoryObjWindow* gHistory = nullptr;
CServerObjWindow* MakeHistory(CAppSession* s, const uint8_t*) { return gHistory = new HistoryObjWindow(s); }

CFolderObjWindow* Mailbox(CAppSession* s) {
  for (CQVSendReply* o = s->FirstObject(); o != nullptr; o = o->nextObject) {
    CServerObjWindow* w = s->FindObjectWindow(o->objectId);
    if (w == o && w->objectType == 24) return static_cast<CFolderObjWindow*>(w);
  }
  return nullptr;
}

class SpecialWindowsOverTcp : public vt::SessionOverTcp {
 protected:
  void SetUp() override {
    SessionOverTcp::SetUp();
    ASSERT_TRUE(data_.WriteFile("deskserver.INI", "[ZUDarid]\r\nSELFREGISTER=1\r\nLOGINDELAY=1\r\n"));
    Start();
    SetAppServices(&services_);
    listtest::SetUpLists();
    RegisterFormClasses();
  }
  void TearDown() override {
    SessionOverTcp::TearDown();
    SetObjectWindowMaker(ObjWindowClass::kSystemMonitor, nullptr);
    SetObjectWindowMaker(ObjWindowClass::kListWindow, nullptr);
    SetAppServices(nullptr);
    ClearCurrentSession();
  }
  CAppSession* LogIn(const std::string& user, const std::string& password) {
    auto* s = Connect<CAppSession>(user, password);
    return Pump([&] { return s->GetState() == kSessionLoggedIn; }) ? s : nullptr;
  }
  // Opens the mailbox and waits for its listing: its window, or null.
  CFolderObjWindow* OpenMailbox(CAppSession* s) {
    if (s->OpenStandardFolder(kFolderMailbox).code() != 0) return nullptr;
    CFolderObjWindow* box = nullptr;
    const bool listed = Pump([&] {
      box = Mailbox(s);
      return box != nullptr && box->list() != nullptr && box->list()->panesBuilt && box->list()->loading == 0 &&
             box->window() != nullptr && box->window()->listPane1 != nullptr;
    });
    return listed ? box : nullptr;
  }
  std::string Png(CWin* pane, const std::string& name) {
    SetActiveWindow(pane->hwnd);
    BringWindowToTop(pane->hwnd);
    const std::string path = listtest::PaneWindow::SavePng(pane, name);
    std::printf("%s: %s\n", name.c_str(), path.c_str());
    return path;
  }

  vt::UiTestEnvironment env_;
  NoAlerts services_;
};

// The rows of the monitor whose user id is `user`.
std::vector<int32_t> RowsOfUser(MonitorObjWindow* m, const std::string& user) {
  std::vector<int32_t> rows;
  for (int32_t row = 0; row < m->pane->RowCount(); ++row) {
    if (listtest::CellText(m->monitor->data(), m->pane->GetDSRow(row), 4) == user) rows.push_back(row);
  }
  return rows;
}

TEST_F(SpecialWindowsOverTcp, TheSystemMonitorShowsEverySessionAndLogsOneOff) {
  ASSERT_EQ(vt::RegisterUser(port_, "bob"), 0);
  SetObjectWindowMaker(ObjWindowClass::kSystemMonitor, &MakeMonitor);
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
  static const unsigned char kTitle[] = "\x07Monitor";

  CAppSession* admin = LogIn(vt::kAdmin, vt::kPassword);
  ASSERT_NE(admin, nullptr);
  ASSERT_EQ(admin->OpenItem(8, -1, 16, kTitle, 0).code(), 0);
  ASSERT_TRUE(Pump([] { return gMonitor != nullptr && gMonitor->ends > 0; }));
  MonitorObjWindow* m = gMonitor;
  EXPECT_EQ(m->titles, std::vector<std::string>{"Session Monitor: deskserver"});
  // One row per session slot of the server; the two logged-in users among them.
  EXPECT_GE(m->pane->RowCount(), 2);
  EXPECT_EQ(m->monitor->dropped, 0);
  ASSERT_EQ(RowsOfUser(m, "bob").size(), 1u);
  ASSERT_EQ(RowsOfUser(m, vt::kAdmin).size(), 1u);
  const int32_t bobRow = RowsOfUser(m, "bob")[0];
  EXPECT_EQ(listtest::CellText(m->monitor->data(), m->pane->GetDSRow(bobRow), 5), "bobson");  // the formatted name: the last name alone
  EXPECT_FALSE(Png(m->pane, "sysmon-process").empty());

  // Log Bob off from the monitor: his session ends.
  m->pane->SetSelection(bobRow, bobRow, kSelectRange);
  EXPECT_EQ(m->monitor->DoCommand(kCmdForceLogoff), 1);
  EXPECT_TRUE(Pump([&] { return bob->GetState() != kSessionLoggedIn; }));
}

// The History command's request (57) for the first message of the mailbox: its window lists
// what the server keeps, who made the message and when.
TEST_F(SpecialWindowsOverTcp, TheHistoryWindowListsWhatHappenedToAMessage) {
  ASSERT_TRUE(vt::FillMailbox(port_, {"Lunch"})) << server_->Errors();
  SetObjectWindowMaker(ObjWindowClass::kListWindow, &MakeHistory);
  CAppSession* admin = LogIn(vt::kAdmin, vt::kPassword);
  ASSERT_NE(admin, nullptr);
  ASSERT_EQ(admin->OpenStandardFolder(kFolderMailbox).code(), 0);
  CFolderObjWindow* box = nullptr;
  ASSERT_TRUE(Pump([&] { return (box = Mailbox(admin)) != nullptr && box->recordsListed > 0; }));

  auto* open = new CQVOpenSendReply(admin);
  static const unsigned char kName[] = "\x05Lunch";
  open->Init(13, kName, nullptr, 0);
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, 0, static_cast<uint16_t>(box->objectId));
  (void)QVPSet16(record, 2, 0);
  (void)QVPSet16(record, 4, 41);
  open->SendAwaitedRequest(kQVPOpenHistory, record, kQVPOpenObject, kQVPAlreadyOpen);
  ASSERT_TRUE(Pump([] { return gHistory != nullptr && gHistory->ends > 0; }));
  HistoryObjWindow* h = gHistory;
  EXPECT_EQ(h->titles, std::vector<std::string>{"History: Lunch"});
  ASSERT_GE(h->pane->RowCount(), 1);
  CHistorySource* source = h->history->source();
  const int32_t first = h->pane->GetDSRow(0);
  EXPECT_EQ(listtest::CellText(source, first, 1), "Created");
  EXPECT_EQ(listtest::CellNumber(source, first, 0), kHistoryIconBase);
  EXPECT_FALSE(listtest::CellText(source, first, 3).empty());
  EXPECT_FALSE(Png(h->pane, "history-process").empty());
}

// The session's open object of window class W, or null.
template <class W>
W* OpenWindowOf(CAppSession* s) {
  for (CQVSendReply* o = s->FirstObject(); o != nullptr; o = o->nextObject)
    if (auto* w = dynamic_cast<W*>(o)) return w;
  return nullptr;
}

// The rows of a list pane whose column `column` reads `text`.
int32_t RowWithText(CSatPane* pane, CListDataSource* source, int32_t column, const std::string& text) {
  for (int32_t row = 0; row < pane->RowCount(); ++row)
    if (listtest::CellText(source, pane->GetDSRow(row), column) == text) return row;
  return -1;
}

// The administrator's directory (command 200 of the mailbox's window) lists the users the
// server keeps; three of them selected and deleted are asked about once, leave the list and
// can no longer log in.
TEST_F(SpecialWindowsOverTcp, TheAdministratorsDirectoryListsTheUsersAndDeletesThree) {
  const std::vector<std::string> users = {"bob", "carol", "dave", "erin"};
  for (const std::string& u : users) ASSERT_EQ(vt::RegisterUser(port_, u), 0) << u;
  RegisterListObjWindows();
  CAppSession* admin = LogIn(vt::kAdmin, vt::kPassword);
  ASSERT_NE(admin, nullptr);
  CFolderObjWindow* box = OpenMailbox(admin);
  ASSERT_NE(box, nullptr);
  // Every entry: by name, everything shown, any name.
  DirAdminOptions& search = DirAdminDefaults();
  search.kind = 1;
  search.show = 0xFF;
  search.pattern[0] = 1;
  search.pattern[1] = '*';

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
  char title[256] = {};
  GetWindowTextA(dir->frameWindow->hwnd, title, sizeof title);
  EXPECT_STREQ(title, "List Directory");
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
  RegisterListObjWindows();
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
  char title[256] = {};
  GetWindowTextA(online->frameWindow->hwnd, title, sizeof title);
  EXPECT_STREQ(title, "Who's Online");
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
  EXPECT_FALSE(Png(summary, "summary-process").empty());
}

}  // namespace
