// The session commands of a server-object window that open new documents and the server
// list windows, against the test responder as an administrator's server: the request each
// sends, the windows the answers make (drawn to PNG), and the refusals reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/directorywindow.h"
#include "client/app/listobjwindows.h"
#include "client/app/objfactory.h"
#include "client/app/objwindows.h"
#include "client/app/serverobjwindow.h"
#include "client/app/tests/appsession_fixture.h"
#include "client/forms/form.h"
#include "client/forms/formtemplate.h"
#include "client/objects/box.h"
#include "client/listwin/diradmin.h"
#include "client/listwin/historywin.h"
#include "client/listwin/directorylist.h"
#include "client/listwin/satpane.h"
#include "client/listwin/sysmon.h"
#include "client/listwin/tests/listfixture.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "runtime/kldialog.h"
#include "runtime/klmenu.h"
#include "testing/ui_env.h"

namespace {

class ServerCommandsTest : public DocumentFixture {
 protected:
  void SetUp() override {
    DocumentFixture::SetUp();
    RegisterListObjWindows();
  }
  void TearDown() override {
    SetObjectWindowMaker(ObjWindowClass::kSystemMonitor, nullptr);
    SetObjectWindowMaker(ObjWindowClass::kListWindow, nullptr);
    KLGetPendingAlert()->pending = 0;
    responder.answerRequests = true;  // the windows' closes are answered
    DocumentFixture::TearDown();
  }
  // An administrator's session whose desktop open was refused, and a folder window of it
  // (object 90) to give the commands from.
  CServerObjWindow* AdminWindow() {
    responder.loginPrivileges = 0x80;
    session = LoggedInApp();
    RefuseDesktopOpen(session);
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    r[QVPOpenReply::kType] = 2;
    (void)QVPSet16(r.data(), QVPOpenReply::kObjectNumber, 90);
    (void)QVPSet16(r.data(), QVPOpenReply::kCodePage, 1252);
    responder.Queue(60, r);
    EXPECT_TRUE(Pump([&] { return session->FindObjectWindow(90) != nullptr; }));
    // The test answers the requests itself.
    responder.answerRequests = false;
    return session->FindObjectWindow(90);
  }
  // Runs a command and waits for the request it sends: null when none came.
  const vell::testing::ResponderMessage* Sent(CServerObjWindow* w, int32_t command, int32_t code) {
    const size_t before = responder.received().size();
    EXPECT_EQ(w->DoCommand(command), 1) << command;
    if (!Pump([&] { return responder.received().size() > before; })) return nullptr;
    const auto& got = responder.received();
    for (size_t i = before; i < got.size(); ++i)
      if (got[i].code == code) return &got[i];
    return nullptr;
  }
  // Answers the last awaited request with an open reply of a window of `type`.
  CServerObjWindow* AnswerOpen(uint8_t type, int16_t id, int32_t code = kQVPOpenObject) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    r[QVPOpenReply::kType] = type;
    (void)QVPSet16(r.data(), QVPOpenReply::kObjectNumber, static_cast<uint16_t>(id));
    (void)QVPSet16(r.data(), QVPOpenReply::kCodePage, 1252);
    responder.Queue(code, r);
    EXPECT_TRUE(Pump([&] { return session->FindObjectWindow(id) != nullptr; })) << "object " << id;
    return session->FindObjectWindow(id);
  }
  void Refuse(int32_t code, uint16_t result) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    (void)QVPSet16(r.data(), 0, result);
    responder.Queue(code, r);
    ASSERT_TRUE(Pump([&] { return KLGetPendingAlert()->pending != 0; })) << code;
  }
  // Object data of a sub-type for an object, its bytes from offset 8.
  // The record is made as the server sends it (big-endian), then read as the responder
  // takes its records (host order).
  void Data(int16_t object, uint16_t kind, uint16_t index, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> wire(kQVPRecordSize, 0);
    KLByteWriter w(wire.data(), wire.size());
    (void)w.I16(object);
    (void)w.U16(kind);
    (void)w.U16(index);
    if (!bytes.empty()) std::memcpy(wire.data() + 8, bytes.data(), std::min<size_t>(bytes.size(), kQVPRecordSize - 8));
    std::vector<uint8_t> host(kQVPRecordSize, 0);
    ASSERT_EQ(DecomposeEvent(kQVPObjectData, wire.data(), static_cast<int32_t>(8 + bytes.size()), host.data(),
                             kQVPComposeRevision)
                  .code(),
              0);
    responder.Queue(kQVPObjectData, host);
  }
  CAppSession* session = nullptr;
};

// Each command sends its request: the create record's type, form and name, or the open.
TEST_F(ServerCommandsTest, NewDocumentsAndListWindowsSendTheirRequests) {
  CServerObjWindow* w = AdminWindow();
  ASSERT_NE(w, nullptr);
  struct Case {
    int32_t command;
    int32_t code;       // the request sent
    uint8_t type;       // create: the object type
    uint16_t form;      // create: the form id
    const char* name;   // create: the name ("" none)
  } cases[] = {
      {128, kQVPCreateObject, 22, 0, "New Document"},
      {201, kQVPCreateObject, 21, 0, "New User"},
      {202, kQVPCreateObject, 21, 0, "New User"},
      {221, kQVPCreateObject, 21, 107, "New User"},
      {222, kQVPCreateObject, 21, 108, "New User"},
      {375, kQVPCreateObject, 17, 71, nullptr},
  };
  for (const Case& c : cases) {
    const auto* m = Sent(w, c.command, c.code);
    ASSERT_NE(m, nullptr) << c.command;
    EXPECT_EQ(m->record[QVPCreateRequest::kType], c.type) << c.command;
    EXPECT_EQ(m->Word(QVPCreateRequest::kFormId), c.form) << c.command;
    if (c.name != nullptr) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m->record[QVPCreateRequest::kName + 1]),
                            m->record[QVPCreateRequest::kName]),
                c.name)
          << c.command;
    }
    Refuse(kQVPCreateObject, 1017);  // the server makes none of them here
    EXPECT_EQ(KLGetPendingAlert()->code2, 1017) << c.command;
    KLGetPendingAlert()->pending = 0;
  }
  // New Calendar Event and To-Do outside a calendar open the user's calendar (special
  // folder 21), which then makes the item.
  for (int32_t command : {376, 358}) {
    const auto* m = Sent(w, command, kQVPOpenListItem);
    ASSERT_NE(m, nullptr) << command;
    EXPECT_EQ(m->Word(0), 1) << command;
    EXPECT_EQ(m->Word(2), 21) << command;
    EXPECT_EQ(w->appSession()->pendingCalendarCommand, command);
    Refuse(kQVPOpenObject, 1030);  // a calendar that does not open makes nothing later
    EXPECT_EQ(w->appSession()->pendingCalendarCommand, 0);
    KLGetPendingAlert()->pending = 0;
  }
  // Get Info of the window's own object: request 19 for it.
  const auto* info = Sent(w, 143, kQVPItemInfo);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Word(0), 90);
  EXPECT_EQ(static_cast<int16_t>(info->Word(2)), -1);
}

// The system monitor opens server object 8; a refusal is reported, an answer opens the
// monitor's window, whose rows come as the ports' records.
TEST_F(ServerCommandsTest, TheSystemMonitorOpensServerObjectEightIntoItsWindow) {
  CServerObjWindow* w = AdminWindow();
  ASSERT_NE(w, nullptr);
  const auto* open = Sent(w, 212, kQVPOpenObject);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->Word(0), 8);
  EXPECT_EQ(static_cast<int16_t>(open->Word(2)), -1);
  Refuse(kQVPOpenObject, 1017);
  EXPECT_EQ(KLGetPendingAlert()->code2, 1017);
  KLGetPendingAlert()->pending = 0;

  ASSERT_NE(Sent(w, 212, kQVPOpenObject), nullptr);
  auto* monitor = dynamic_cast<CSysMonObjWindow*>(AnswerOpen(16, 120));
  ASSERT_NE(monitor, nullptr);
  ASSERT_NE(monitor->frameWindow, nullptr);
  char title[256] = {};
  GetWindowTextA(monitor->frameWindow->hwnd, title, sizeof title);
  EXPECT_STREQ(title, "Session Monitor: 127.0.0.1");
  for (uint16_t port : {0, 1, 2}) {
    std::vector<uint8_t> rec(kSysMonRecordSize, 0);
    rec[kSysMonKind] = 1;
    rec[kSysMonId + 1] = static_cast<uint8_t>(port + 3);
    const std::string name = port == 0 ? "Administrator" : port == 1 ? "Bob Smith" : "";
    rec[kSysMonName] = static_cast<uint8_t>(name.size());
    std::memcpy(&rec[kSysMonName + 1], name.data(), name.size());
    rec[kSysMonStatus] = port == 2 ? 0 : 0x40;
    Data(120, kRecSysMonPort, port, rec);
  }
  Data(120, kDataEOF, 0, {});
  ASSERT_TRUE(Pump([&] { return monitor->pane()->RowCount() == 3; }));
  EXPECT_EQ(listtest::CellText(monitor->monitor()->data(), 1, 5), "Bob Smith");
  EXPECT_FALSE(listtest::PaneWindow::SavePng(monitor->frameWindow, "sysmon-window").empty());

  // A log-off of the selected port goes out as request 53 kind 5 with the port.
  monitor->pane()->SelectRow(1, 1, 0, 0);
  const auto* logoff = Sent(monitor, kCmdForceLogoff, 53);
  ASSERT_NE(logoff, nullptr);
  EXPECT_EQ(logoff->Word(0), 5);
  EXPECT_EQ(logoff->Word(2), 120);
  EXPECT_EQ(logoff->Word(4), 1);
}

// Command 200 opens the administrator's directory at once and searches; the entries found
// are its rows.
TEST_F(ServerCommandsTest, TheAdministratorsDirectoryOpensAndSearches) {
  CServerObjWindow* w = AdminWindow();
  ASSERT_NE(w, nullptr);
  const auto* search = Sent(w, 200, 41);
  ASSERT_NE(search, nullptr);
  CDirAdminObjWindow* dir = nullptr;
  for (CQVSendReply* o = session->FirstObject(); o != nullptr; o = o->nextObject)
    if (auto* d = dynamic_cast<CDirAdminObjWindow*>(o)) dir = d;
  ASSERT_NE(dir, nullptr);
  ASSERT_NE(dir->frameWindow, nullptr);
  // The answer names the listing's object; its entries follow.
  std::vector<uint8_t> answer(kQVPRecordSize, 0);
  (void)QVPSet16(answer.data(), 2, 130);
  responder.Queue(41, answer);
  ASSERT_TRUE(Pump([&] { return dir->objectId == 130; }));
  for (uint32_t id : {11u, 12u}) {
    std::vector<uint8_t> e(kDirEntryRecSize, 0);
    e[kDirEntryClass] = 1;
    e[kDirEntryClientId + 3] = static_cast<uint8_t>(id);
    const std::string user = id == 11 ? "admin" : "bob";
    e[kDirEntryUserId] = static_cast<uint8_t>(user.size());
    std::memcpy(&e[kDirEntryUserId + 1], user.data(), user.size());
    Data(130, kRecDirAdminEntry, 0, e);
  }
  Data(130, kDataEOF, 0, {});
  ASSERT_TRUE(Pump([&] { return dir->pane()->RowCount() == 2; }));
  EXPECT_FALSE(listtest::PaneWindow::SavePng(dir->frameWindow, "diradmin-window").empty());
  // The options above the list take input: the search kind, the pattern and the check boxes.
  ASSERT_NE(dir->form(), nullptr);
  for (int32_t id : {1024, 1023, 1009, 1005}) {
    CBox* box = dir->form()->GetBoxPtr(id, 0);
    ASSERT_NE(box, nullptr) << id;
    EXPECT_TRUE(box->IsEditable()) << id;
  }
}

// The directory (162) opens its window at once and sends the name query through it; the
// answer names the listing, whose entries become the rows, and typing searches.
TEST_F(ServerCommandsTest, TheDirectoryOpensItsWindowAndListsTheEntries) {
  CServerObjWindow* w = AdminWindow();
  ASSERT_NE(w, nullptr);
  const auto* query = Sent(w, 162, 30);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->record[QVPNameCheckRequest::kOptions], 14);
  CDirectoryObjWindow* dir = nullptr;
  for (CQVSendReply* o = session->FirstObject(); o != nullptr; o = o->nextObject)
    if (auto* d = dynamic_cast<CDirectoryObjWindow*>(o)) dir = d;
  ASSERT_NE(dir, nullptr);
  ASSERT_NE(dir->frameWindow, nullptr);
  ASSERT_NE(dir->form(), nullptr) << "the search form above the list";
  char title[256] = {};
  GetWindowTextA(dir->frameWindow->hwnd, title, sizeof title);
  EXPECT_STREQ(title, "Directory");
  std::vector<uint8_t> answer(kQVPRecordSize, 0);
  (void)QVPSet16(answer.data(), QVPNameCheckReply::kList, 140);
  responder.Queue(30, answer);
  ASSERT_TRUE(Pump([&] { return dir->objectId == 140; }));
  int32_t index = 0;
  for (const std::string name : {"Administrator", "Bob Smith", "Carol Jones"}) {
    std::vector<uint8_t> e(kDirEntrySize, 0);
    e[1] = 1;     // a user
    e[2] = 0x01;  // listed
    e[3] = static_cast<uint8_t>(name.size());
    std::memcpy(&e[4], name.data(), name.size());
    Data(140, kRecDirEntry, static_cast<uint16_t>(index++), e);
  }
  Data(140, kDataEOF, 0, {});
  ASSERT_TRUE(Pump([&] { return dir->pane()->RowCount() == 3; }));
  EXPECT_EQ(listtest::CellText(dir->list()->source(), 1, 1), "Bob Smith");
  EXPECT_FALSE(listtest::PaneWindow::SavePng(dir->frameWindow, "directory-window").empty());

  // A mail to the selected entries is a new message addressed to them.
  dir->pane()->SetSelected(1, 1);
  dir->pane()->SetSelected(2, 1);
  EXPECT_EQ(dir->list()->MailToText(), "?to=Bob%20Smith&to=Carol%20Jones");

  // Done keeps the window while the keep-open flag is set, and closes it otherwise.
  const auto directoryOpen = [&] {
    for (CQVSendReply* o = session->FirstObject(); o != nullptr; o = o->nextObject)
      if (auto* d = dynamic_cast<CDirectoryObjWindow*>(o); d != nullptr && d->frameWindow != nullptr) return true;
    return false;
  };
  gKeepDirectoryOpen = true;
  EXPECT_EQ(dir->DoCommand(100), 1);
  (void)vell::testing::PumpPending();
  EXPECT_TRUE(directoryOpen());
  gKeepDirectoryOpen = false;
  EXPECT_EQ(dir->DoCommand(100), 1);
  EXPECT_TRUE(Pump([&] { return !directoryOpen(); }));
}

// Without administration privileges the administration commands open nothing, and the
// administration menu is in the bar only while an administrator's window is active.
// Records a list window does not know reach the window base in the host's order: an
// item's history takes its entries, then the object's title (field 8000) and the end of the
// data, which the base reads: the title shows, and the busy mark and progress line end.
TEST_F(ServerCommandsTest, AListWindowHandsTheRecordsItDoesNotKnowToTheBase) {
  CServerObjWindow* w = AdminWindow();
  ASSERT_NE(w, nullptr);
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  r[QVPOpenReply::kType] = 13;
  (void)QVPSet16(r.data(), QVPOpenReply::kObjectNumber, 150);
  (void)QVPSet16(r.data(), QVPOpenReply::kCodePage, 1252);
  responder.Queue(60, r);  // opened by the server, as the desktop is
  ASSERT_TRUE(Pump([&] { return session->FindObjectWindow(150) != nullptr; }));
  auto* history = dynamic_cast<CHistoryObjWindow*>(session->FindObjectWindow(150));
  ASSERT_NE(history, nullptr);
  ASSERT_NE(history->frameWindow, nullptr);
  // Busy until its data has come, as an open leaves it.
  if (history->frameWindow->busyCount == 0) history->frameWindow->SetBusy(1);
  const std::string who = "dave";
  std::vector<uint8_t> entry = {2, 0, 0xB2, 0xD0, 0x5E, 0x00, static_cast<uint8_t>(who.size())};
  entry.insert(entry.end(), who.begin(), who.end());
  Data(150, kRecHistoryEntry, 0, entry);
  ASSERT_TRUE(Pump([&] { return history->pane()->RowCount() == 1; }));
  EXPECT_EQ(listtest::CellText(history->history()->source(), 0, 3), "dave");
  EXPECT_NE(history->frameWindow->progressShown, 0);

  const std::string title = "Budget";
  std::vector<uint8_t> field = {0x80, static_cast<uint8_t>(title.size() + 3), 0, 100,
                                static_cast<uint8_t>(title.size())};
  field.insert(field.end(), title.begin(), title.end());
  Data(150, 8000, 0, field);
  Data(150, kDataEOF, 0, {});
  char text[256] = {};
  ASSERT_TRUE(Pump([&] {
    GetWindowTextA(history->frameWindow->hwnd, text, sizeof text);
    return std::string(text) == title;
  })) << text;
  ASSERT_TRUE(Pump([&] { return history->frameWindow->busyCount == 0; }));
  EXPECT_EQ(history->frameWindow->progressShown, 0);
}

TEST_F(ServerCommandsTest, TheAdministrationMenuFollowsThePrivilege) {
  CKLMenuBar bar;
  ASSERT_EQ(bar.Load(), kNoErr);
  CKLMenuBar* saved = gMenuBar;
  gMenuBar = &bar;
  InstallAdminMenu(true);
  EXPECT_GE(KLFindMenuItem(bar.GetMenu(), 212, nullptr), 0);
  InstallAdminMenu(true);  // once only
  InstallAdminMenu(false);
  EXPECT_LT(KLFindMenuItem(bar.GetMenu(), 212, nullptr), 0);
  gMenuBar = saved;
}

// The new-from-form menus list the templates of the resource chain from their anchors: a
// user form outside 900-999 and 2000-3999 names the anchor 1000 itself, the reply and to-do
// forms (161, 163) are never offered, and filling again after a rebuild adds nothing twice.
TEST_F(ServerCommandsTest, TheFormMenusListTheTemplatesOfTheChain) {
  CFormMenuList list;
  list.Rebuild();
  FormInfo message;
  ASSERT_TRUE(GetFormInfo(kTemplateTypeUserForm, 141, &message).ok());
  for (const FormMenuEntry& e : list.entries)
    EXPECT_FALSE(e.resType == kTemplateTypeUserForm && (e.formId == 161 || e.formId == 163)) << e.formId;

  CKLMenuBar bar;
  ASSERT_EQ(bar.Load(), kNoErr);
  CKLMenuBar* saved = gMenuBar;
  gMenuBar = &bar;
  InstallAdminMenu(true);
  const unsigned char placeholder[] = "\x0aUser Forms";
  ASSERT_GE(bar.InsertItem(placeholder, 1000, 224), 0);
  for (int pass = 0; pass < 2; ++pass) {
    list.Rebuild();
    list.FillMenus(&bar);
    EXPECT_EQ(list.FormIdForCommand(1000), 141);
    unsigned char text[256] = {};
    bar.GetItemText(1000, text, 255);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]),
              std::string(reinterpret_cast<const char*>(message.title + 1), std::min<int>(message.title[0], 31)));
    EXPECT_LT(KLFindMenuItem(bar.GetMenu(), 11100, nullptr), 0) << "no anchor, no menu";
  }
  InstallAdminMenu(false);
  gMenuBar = saved;
}

}  // namespace
