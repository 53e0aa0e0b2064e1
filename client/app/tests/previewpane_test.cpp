// A folder window's preview pane against the test responder: the focus row's message opens
// into the pane (no window of its own), the next focus row replaces it and the first is
// closed, a double click opens the previewed message in a window of its own, and switching
// the pane off closes what it showed. New items in the folder go out as create requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/app/folderobjwindow.h"
#include "client/app/folderwindow.h"
#include "client/app/formdoc.h"
#include "client/app/msgdoc.h"
#include "client/app/serverobjwindow.h"
#include "client/app/viewprops.h"
#include "client/forms/form.h"
#include "client/app/tests/appsession_fixture.h"
#include "client/lists/tests/item_record.h"
#include "client/listwin/listpreview.h"
#include "client/listwin/messagelist.h"
#include "client/listwin/tests/listfixture.h"
#include "client/objects/drawport.h"
#include "client/objects/globalprefs.h"
#include "protocol/qvp_records.h"
#include "protocol/session/tests/session_fixture.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "testing/console_capture.h"
#include "testing/ui_env.h"

namespace {

std::vector<uint8_t> ObjectData(int16_t id, uint16_t sub) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPObjectData::kObjectNumber, static_cast<uint16_t>(id));
  (void)QVPSet16(r.data(), QVPObjectData::kDataType, sub);
  return r;
}

// A message's subject, body and end of data.
std::vector<std::vector<uint8_t>> Message(const std::string& subject, const std::string& body) {
  std::vector<uint8_t> s = ObjectData(0, 9);
  s[QVPObjectData::kLength] = static_cast<uint8_t>(subject.size());
  std::memcpy(&s[QVPObjectData::kLength + 1], subject.data(), subject.size());
  std::vector<uint8_t> b = ObjectData(0, kPartBodyText);
  QVPPutHost16(b.data(), QVPObjectData::kLength, static_cast<uint16_t>(body.size() | 0x8000));
  std::memcpy(&b[QVPObjectData::kBytes], body.data(), body.size());
  return {s, b, ObjectData(0, 24)};
}

class PreviewPaneTest : public DocumentFixture {
 protected:
  // Logged in, and a folder (object 90) listing three messages and a folder.
  CFolderObjWindow* Folder() {
    responder.desktopObjectId = 99;
    session_ = LoggedInApp();
    return OpenFolder();
  }
  CFolderObjWindow* OpenFolder() {
    EXPECT_TRUE(Pump([&] { return session_->FindObjectWindow(99) != nullptr; }));
    // The rows listed in the order they come ("Show items in reverse order" off).
    if (session_->sessionPrefs == nullptr) session_->sessionPrefs = new CGlobalPrefs;
    (void)session_->sessionPrefs->SetLong(1100, 0, 0);
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    r[QVPOpenReply::kType] = 2;
    (void)QVPSet16(r.data(), QVPOpenReply::kObjectNumber, 90);
    (void)QVPSet16(r.data(), QVPOpenReply::kCodePage, 1252);
    (void)QVPSet32(r.data(), QVPOpenReply::kRights, 0x2048);
    responder.Queue(60, r);
    EXPECT_TRUE(Pump([&] { return session_->FindObjectWindow(90) != nullptr; }));
    auto* box = static_cast<CFolderObjWindow*>(session_->FindObjectWindow(90));
    if (box == nullptr || box->list() == nullptr) return nullptr;
    const char* names[] = {"Lunch", "Budget", "Projects", "Party"};
    for (int16_t i = 0; i < 4; ++i) {
      MLItemInfo info{};
      info.kind = i == 2 ? 2 : 4;
      info.date = 3900000000u + static_cast<uint32_t>(i) * 3600u;
      const auto record = lists_test::ItemRecord().Info(info).Str(kMLFieldName, names[i]).Str(kMLFieldSubject, names[i]).Build(i);
      box->list()->CopyRec(record.data(), record.size(), 0);
    }
    const std::vector<uint8_t> end{0, 90, 0, 24, 0, 0};
    box->list()->CopyRec(end.data(), end.size(), 0);
    responder.objectType = 4;
    responder.nextObjectId = 200;
    responder.dataAfterOpen = Message("Lunch", "Shall we meet at noon? The usual place, upstairs.");
    return box;
  }
  // Moves the list's focus to the item and lets the pane's idle pass show it.
  static void Focus(CMessageListTable* pane, int32_t index) {
    pane->SelectRow(pane->FindRow(index), 1, 1, 1);
    pane->SchedulePreview(0);
    (void)pane->PreviewDue(kPreviewTicks);
  }
  CMsgDocument* Shown(CListPreviewPane* pane) { return static_cast<CMsgDocument*>(pane->content()); }
  size_t Sent(int32_t code) const {
    size_t n = 0;
    for (const auto& m : responder.received()) n += m.code == code;
    return n;
  }
  CAppSession* session_ = nullptr;
};

TEST_F(PreviewPaneTest, TheFocusRowsMessageShowsInThePaneAndTheNextOneReplacesIt) {
  CFolderObjWindow* box = Folder();
  ASSERT_NE(box, nullptr);
  CFolderWindow* window = box->window();
  ASSERT_NE(window, nullptr);
  SetWindowPos(window->hwnd, nullptr, 20, 20, 640, 600, SWP_NOZORDER | SWP_NOACTIVATE);
  ASSERT_EQ(window->DoCommand(kCmdPreviewPane), 1);
  CListPreviewPane* preview = box->list()->previewPane;
  ASSERT_NE(preview, nullptr);
  ASSERT_NE(window->splitter, nullptr);
  RECT list{}, below{};
  window->listPane1->GetFrameRect(&list);
  preview->GetFrameRect(&below);
  EXPECT_LE(list.bottom, below.top) << "the list above, the preview under it";

  SetFocus(window->listPane1->hwnd);
  ASSERT_TRUE(window->listPane1->IsTarget());
  Focus(window->listPane1, 0);
  ASSERT_TRUE(Pump([&] { return Shown(preview) != nullptr && Shown(preview)->dataComplete; }));
  CMsgDocument* first = Shown(preview);
  EXPECT_TRUE(window->listPane1->IsTarget()) << "the keys still move through the list";
  EXPECT_TRUE(first->InPreview());
  EXPECT_EQ(first->frameWindow, nullptr) << "no window of its own";
  EXPECT_NE(preview->firstSubview, nullptr) << "its panes are the preview's";
  InvalidateRect(window->hwnd, nullptr, TRUE);
  EXPECT_FALSE(listtest::PaneWindow::SavePng(window, "folder-preview").empty());

  // A folder is not previewed; the pane empties.
  Focus(window->listPane1, 2);
  EXPECT_EQ(preview->content(), nullptr);
  EXPECT_TRUE(first->IsDeletePending());

  responder.dataAfterOpen = Message("Budget", "The figures for the spring are in.");
  Focus(window->listPane1, 1);
  ASSERT_TRUE(Pump([&] { return Shown(preview) != nullptr && Shown(preview)->dataComplete; }));
  CMsgDocument* second = Shown(preview);
  const int16_t secondId = second->objectId;

  // Asked for by a double click, the previewed message opens in a window of its own: the
  // preview lets go of it, closed on the server before the open (one open per object).
  const size_t opens = Sent(kQVPOpenObject);
  MLItem row{};
  ASSERT_TRUE(box->list()->GetItemRecord(1, &row));
  ASSERT_EQ(box->OpenItem(row), kNoErr);
  EXPECT_EQ(preview->content(), nullptr);
  EXPECT_TRUE(second->IsDeletePending());
  ASSERT_TRUE(Pump([&] { return Sent(kQVPOpenObject) > opens; }));
  const auto& sent = responder.received();
  const auto closed = std::find_if(sent.begin(), sent.end(), [&](const auto& m) {
    return m.code == kQVPCloseObject && static_cast<int16_t>(m.Word(QVPCloseRequest::kObject)) == secondId;
  });
  const auto reopened = std::find_if(sent.rbegin(), sent.rend(), [](const auto& m) {
    return m.code == kQVPOpenObject;
  });
  EXPECT_TRUE(closed != sent.end() && closed < reopened.base()) << "closed before it opens again";
  ASSERT_TRUE(Pump([&] {
    CServerObjWindow* w = session_->FindObjectWindow(static_cast<int16_t>(secondId + 1));
    return w != nullptr && w->frameWindow != nullptr;
  }));

  // Switched off, the pane closes what it showed.
  responder.dataAfterOpen = Message("Lunch", "Shall we meet at noon? The usual place, upstairs.");
  Focus(window->listPane1, 0);
  ASSERT_TRUE(Pump([&] { return Shown(preview) != nullptr && Shown(preview)->dataComplete; }));
  CMsgDocument* third = Shown(preview);
  ASSERT_EQ(window->DoCommand(kCmdPreviewPane), 1);
  EXPECT_EQ(box->list()->previewPane, nullptr);
  EXPECT_TRUE(third->IsDeletePending());
  RECT area{};
  window->listPane1->GetFrameRect(&area);
  EXPECT_GT(area.bottom, below.top) << "the list takes the window again";
}

TEST_F(PreviewPaneTest, NewItemsInTheFolderAreCreateRequestsOfTheirKind) {
  CFolderObjWindow* box = Folder();
  ASSERT_NE(box, nullptr);
  CFolderWindow* window = box->window();
  ASSERT_NE(window, nullptr);
  struct Case {
    int32_t command;
    uint8_t kind;
    int16_t form;
    const char* name;
  };
  for (const Case& c : {Case{kCmdNewFolder, 2, 0, "New Folder"}, Case{kCmdNewDocument, 22, 0, "New Document"},
                        Case{kCmdNewConference, 1, 0, "New Conference"},
                        Case{kCmdNewGroupCalendar + 1, 1, 24013, "New Resource Calendar"}}) {
    const size_t before = Sent(kQVPCreateObject);
    EXPECT_EQ(window->DoCommand(c.command), 1) << c.command;
    ASSERT_TRUE(Pump([&] { return Sent(kQVPCreateObject) > before; })) << c.command;
    const auto* sent = responder.Last(kQVPCreateObject);
    EXPECT_EQ(sent->record[QVPCreateRequest::kType], c.kind) << c.command;
    EXPECT_EQ(sent->Word(QVPCreateRequest::kContainer), 90) << c.command;
    EXPECT_EQ(sent->Word(QVPCreateRequest::kFormId), c.form) << c.command;
    const uint8_t n = sent->record[QVPCreateRequest::kName];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent->record[QVPCreateRequest::kName + 1]), n), c.name)
        << c.command;
  }
}

}  // namespace

namespace {

// "Change View Properties...": one window per pane shows the pane's properties; Apply
// stores them into the pane, which shows them at once; Reset then OK gives the pane its
// default view and clears what the folder stored.
TEST_F(PreviewPaneTest, TheViewPropertiesWindowEditsThePaneAndResetRestoresItsDefaultView) {
  RegisterViewPropertiesWindow();
  CFolderObjWindow* box = Folder();
  ASSERT_NE(box, nullptr);
  CMessageListTable* pane = box->window()->listPane1;
  ASSERT_NE(pane, nullptr);
  ASSERT_EQ(pane->DoCommand(kCmdViewProperties), 1);
  auto* window = static_cast<CViewPropertiesWindow*>(pane->propertiesWindow);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(pane->DoCommand(kCmdViewProperties), 1);
  EXPECT_EQ(pane->propertiesWindow, window) << "the open one comes to the front";
  CForm* form = window->form;
  ASSERT_NE(form, nullptr);
  int32_t v = -1;
  ASSERT_TRUE(form->GetBoxLong(form->GetBoxPtr(74, 0, 1), &v));
  EXPECT_EQ(v, kDisplayList);
  EXPECT_FALSE(listtest::PaneWindow::SavePng(window, "view-properties").empty());

  (void)form->SetBoxLong(form->GetBoxPtr(74, 0, 1), kDisplayLargeIcons);
  (void)form->SetBoxLong(form->GetBoxPtr(1001, 0, 1), 1);  // keep the icons where they are
  EXPECT_EQ(window->DoCommand(kCmdFormApply), 1);
  EXPECT_EQ(pane->displayMode, kDisplayLargeIcons);
  // A pane in the program's font size shows that size, and stored untouched goes on
  // following it.
  ASSERT_TRUE(form->GetBoxLong(form->GetBoxPtr(16, 0, 1), &v));
  EXPECT_EQ(v, PortGetSettings().fontSize);
  EXPECT_EQ(pane->fontSize, 0);
  EXPECT_EQ(pane->flPaneAttrs & kFLIconsFixed, kFLIconsFixed);
  InvalidateRect(box->window()->hwnd, nullptr, TRUE);
  EXPECT_FALSE(listtest::PaneWindow::SavePng(box->window(), "folder-large-icons").empty());

  const size_t clears = Sent(kQVPDeleteFieldData);
  EXPECT_EQ(window->DoCommand(kCmdFormDefault), 1);
  EXPECT_EQ(pane->displayMode, kDisplayLargeIcons) << "nothing changes before the window closes";
  HWND hwnd = window->hwnd;
  (void)window->DoCommand(kCmdFormOK);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(pane->propertiesWindow, nullptr);
  EXPECT_EQ(pane->displayMode, kDisplayList);
  EXPECT_EQ(pane->flPaneAttrs & kFLIconsFixed, 0);
  ASSERT_TRUE(Pump([&] { return Sent(kQVPDeleteFieldData) > clears; })) << "the stored view fields are cleared";
}

// The column chooser over the titles: the element's column goes when shown and comes back
// at the end when not.
TEST_F(PreviewPaneTest, TheColumnChooserTogglesTheColumnOfASchemaElement) {
  CFolderObjWindow* box = Folder();
  ASSERT_NE(box, nullptr);
  CMessageListTable* pane = box->window()->listPane1;
  ASSERT_NE(pane, nullptr);
  int32_t shown = -1;
  for (int32_t k = 0; k < box->list()->schema()->columnCount() && shown < 0; ++k) {
    if (pane->ShowsSchemaColumn(k)) shown = k;
  }
  ASSERT_GE(shown, 0);
  const int32_t columns = pane->ColumnCount();
  EXPECT_EQ(pane->DoCommand(kCmdColumnChooser + shown), 1);
  EXPECT_EQ(pane->ColumnCount(), columns - 1);
  EXPECT_FALSE(pane->ShowsSchemaColumn(shown));
  EXPECT_EQ(pane->DoCommand(kCmdColumnChooser + shown), 1);
  EXPECT_EQ(pane->ColumnCount(), columns);
  EXPECT_TRUE(pane->ShowsSchemaColumn(shown));
  EXPECT_FALSE(pane->ToggleSchemaColumn(9999));
}

}  // namespace

namespace {

// The 68 reply: an error, or the opened resource item's number.
std::vector<uint8_t> ResourceReply(uint16_t result, int16_t object) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPOpenReply::kItemResult, result);
  (void)QVPSet16(r.data(), QVPOpenReply::kItemRecord + QVPOpenReply::kObjectNumber, static_cast<uint16_t>(object));
  return r;
}

// The 'cicn' field of request 68's field list (type 1004 then id 1005), as the request sent it.
int32_t AskedIcon(const vell::testing::ResponderMessage& m) {
  const std::string fields(reinterpret_cast<const char*>(m.record.data() + 4), m.Word(0));
  const size_t at = fields.find("cicn");
  // Field 1005 follows: id, length 2, kind 7, then the 16-bit id.
  if (at == std::string::npos || at + 4 + 8 > fields.size()) return -1;
  return static_cast<uint8_t>(fields[at + 10]) << 8 | static_cast<uint8_t>(fields[at + 11]);
}

}  // namespace

// Icons a folder's rows name that the client does not hold are asked of the server one at a
// time: the second waits until the first has come (or failed), and the rows that show the
// icon that came are drawn again with it.
TEST_F(PreviewPaneTest, RowIconsAreFetchedOneAtATimeAndTheirRowsRedrawnWhenTheyCome) {
  CFolderObjWindow* box = Folder();
  ASSERT_NE(box, nullptr);
  CFolderWindow* window = box->window();
  ASSERT_NE(window, nullptr);
  for (int16_t i = 0; i < 2; ++i) {
    MLItemInfo info{};
    info.kind = 4;
    info.iconId = static_cast<int16_t>(4321 + i);
    const auto record = lists_test::ItemRecord().Info(info).Str(kMLFieldName, i == 0 ? "Logo" : "Seal").Build(4 + i);
    box->list()->CopyRec(record.data(), record.size(), 0);
  }
  const std::vector<uint8_t> end{0, 90, 0, 24, 0, 0};
  box->list()->CopyRec(end.data(), end.size(), 0);
  box->list()->FlushChangedRows();
  SetWindowPos(window->hwnd, nullptr, 20, 20, 640, 400, SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(window->hwnd, nullptr, TRUE);
  (void)vell::testing::PumpPending();
  // Drawing the rows asked for the first icon only.
  const vell::testing::ResponderMessage* first = nullptr;
  ASSERT_TRUE(Pump([&] { return (first = responder.Last(kQVPOpenListItem2)) != nullptr; }));
  EXPECT_EQ(AskedIcon(*first), 4321);
  EXPECT_EQ(Sent(kQVPOpenListItem2), 1u);
  ASSERT_NE(session_->RunningIconRetriever(), nullptr);

  // The icon comes as one resource chunk (a colour icon of the program's own, under the new id).
  KLHandle own = KLGetResourceCopy(0x6369636E, 9201);
  ASSERT_NE(own, 0);
  std::vector<uint8_t> icon(KLGetHandleSize(own));
  {
    KLHandleLock lock(own);
    std::memcpy(icon.data(), lock.bytes(), icon.size());
  }
  KLDispose(&own);
  ASSERT_LE(icon.size(), size_t{QVPObjectData::kMaxBytes});
  responder.Queue(kQVPOpenListItem2, ResourceReply(0, 500));
  std::vector<uint8_t> chunk = ObjectData(500, kRsrcFork);
  QVPPutHost16(chunk.data(), QVPObjectData::kLength, static_cast<uint16_t>(icon.size() | 0x8000));
  std::memcpy(&chunk[QVPObjectData::kBytes], icon.data(), icon.size());
  responder.Queue(kQVPObjectData, chunk);
  responder.Queue(kQVPObjectData, ObjectData(500, 24));
  vell::testing::ConsoleCapture console;
  ASSERT_TRUE(Pump([&] { return Sent(kQVPOpenListItem2) == 2u; }));
  EXPECT_EQ(AskedIcon(*responder.Last(kQVPOpenListItem2)), 4322) << "the next one starts when the first has come";
  EXPECT_TRUE(console.Contains("Icon 4321 arrived: 1 rows redrawn")) << console.Text();
  // Drawn again, the row shows the icon that came.
  (void)vell::testing::PumpPending();
  CMessageListTable* pane = window->listPane1;
  ASSERT_NE(pane, nullptr);
  const MLItem* logo = box->list()->source()->ItemAt(4);
  ASSERT_NE(logo, nullptr);
  EXPECT_NE(logo->clientFlags & kMLFlagIconResolved, 0u);
  EXPECT_EQ(logo->iconId, 4321);
  // The second is not there: the queue empties and its row keeps the type's icon.
  responder.Queue(kQVPOpenListItem2, ResourceReply(1081, 0));
  ASSERT_TRUE(Pump([&] { return session_->RunningIconRetriever() == nullptr; }));
  EXPECT_EQ(Sent(kQVPOpenListItem2), 2u);
}

// A reconnect deletes the session's objects, the running icon retriever and those queued
// behind it among them, without their end: the queue forgets them, and icons that never came
// are asked again on the new connection.
TEST_F(PreviewPaneTest, IconsPendingAtAReconnectAreAskedAgainAfterIt) {
  CFolderObjWindow* box = Folder();
  ASSERT_NE(box, nullptr);
  const auto showIcons = [&](CFolderObjWindow* shown) {
    for (int16_t i = 0; i < 2; ++i) {
      MLItemInfo info{};
      info.kind = 4;
      info.iconId = static_cast<int16_t>(4321 + i);
      const auto record = lists_test::ItemRecord().Info(info).Str(kMLFieldName, i == 0 ? "Logo" : "Seal").Build(4 + i);
      shown->list()->CopyRec(record.data(), record.size(), 0);
    }
    const std::vector<uint8_t> end{0, 90, 0, 24, 0, 0};
    shown->list()->CopyRec(end.data(), end.size(), 0);
    shown->list()->FlushChangedRows();
    SetWindowPos(shown->window()->hwnd, nullptr, 20, 20, 640, 400, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(shown->window()->hwnd, nullptr, TRUE);
    (void)vell::testing::PumpPending();
  };
  showIcons(box);
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPOpenListItem2) != nullptr; }));
  ASSERT_NE(session_->RunningIconRetriever(), nullptr);

  // The line drops with the icon on its way; the user connects again.
  session_->Disconnect();
  responder.Drop();
  ASSERT_TRUE(responder.Start());
  WriteLinkDocument("Server", "CONNTYPE 8\rSERVER 127.0.0.1\rTCPREMPORT " + std::to_string(responder.port()) + "\r");
  responder.desktopObjectId = 99;
  ASSERT_EQ(session_->SetConnectionDocument(ConnectionDocument()).code(), 0);
  session_->Connect(0);
  ASSERT_TRUE(Pump([&] { return session_->GetState() == kSessionLoggedIn; }));
  EXPECT_EQ(session_->RunningIconRetriever(), nullptr) << "the old queue went with the old connection";

  box = OpenFolder();
  ASSERT_NE(box, nullptr);
  showIcons(box);
  // (What the responder received before the drop still counts: one ask of 4321.)
  ASSERT_TRUE(Pump([&] { return Sent(kQVPOpenListItem2) == 2u; }));
  EXPECT_EQ(AskedIcon(*responder.Last(kQVPOpenListItem2)), 4321);
  ASSERT_NE(session_->RunningIconRetriever(), nullptr);
  responder.Queue(kQVPOpenListItem2, ResourceReply(1081, 0));
  ASSERT_TRUE(Pump([&] { return Sent(kQVPOpenListItem2) == 3u; }));
  EXPECT_EQ(AskedIcon(*responder.Last(kQVPOpenListItem2)), 4322) << "the queue runs on after the reconnect";
}
