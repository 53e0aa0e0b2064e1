// A mailbox of 300 messages in its folder window, against deskserver started as a process:
// the client application's session opens the mailbox, the listing arrives in batches and
// the pane redraws per batch, and injected input sorts, groups, selects, renames and
// deletes; the changes reach the server, as reopening the mailbox shows. Each window is
// drawn to a PNG file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/deskserver/tests/mailbox_fill.h"
#include "apps/deskserver/tests/list_windows_fixture.h"
#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/folderobjwindow.h"
#include "client/app/folderwindow.h"
#include "client/app/formdoc.h"
#include "client/app/msgdoc.h"
#include "client/app/objfactory.h"
#include "client/listwin/listpreview.h"
#include "client/forms/formclasses.h"
#include "client/lists/listsource.h"
#include "client/lists/mlitem.h"
#include "client/listwin/messagelist.h"
#include "client/listwin/tests/listfixture.h"
#include "client/objects/editpane.h"
#include "client/objects/mouse.h"
#include "platform/clock.h"
#include "testing/manual_clock.h"
#include "testing/ui_dialogs.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

namespace vt = vell::testing;

constexpr int kMessages = 300;
const char* const kTopics[] = {"Budget", "Lunch", "Minutes", "Release", "Travel"};

// The subject of the item a display row shows.
std::string SubjectOf(CMessageListTable* pane, int32_t row) {
  const MLItem* item = pane->items->ItemAt(pane->GetDSRow(row));
  unsigned char text[256] = {};
  if (item == nullptr || !GetMLItemPString(item, kMLFieldSubject, text)) return "?";
  return std::string(reinterpret_cast<char*>(text + 1), text[0]);
}

// Every subject the list holds, with how often.
std::vector<std::string> Subjects(CMessageList* list) {
  std::vector<std::string> out;
  for (int32_t r = 0; r < list->source()->slotCount(); ++r) {
    const MLItem* item = list->source()->ItemAt(r);
    unsigned char text[256] = {};
    if (item != nullptr && GetMLItemPString(item, kMLFieldSubject, text)) out.emplace_back(reinterpret_cast<char*>(text + 1), text[0]);
  }
  std::sort(out.begin(), out.end());
  return out;
}

POINT TitlePoint(CMessageListTable* pane, int32_t dsCol) {
  RECT r{};
  EXPECT_TRUE(pane->GetRowRect(-1, pane->DisplayColumnOf(dsCol), &r));
  return listtest::PaneWindow::PanePoint(pane, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

POINT CellPoint(CMessageListTable* pane, int32_t row, int32_t dsCol) {
  RECT r{};
  EXPECT_TRUE(pane->GetRowRect(row, pane->DisplayColumnOf(dsCol), &r));
  return listtest::PaneWindow::PanePoint(pane, r.left + 6, (r.top + r.bottom) / 2);
}

class MailboxWindowOverTcp : public vt::ListWindowsOverTcp {
 protected:
  void SetUp() override {
    ListWindowsOverTcp::SetUp();
    StartWithClient();
  }
};

TEST_F(MailboxWindowOverTcp, ThreeHundredMessagesArriveInBatchesAndTheUsersChangesReachTheServer) {
  std::vector<std::string> subjects;
  for (int i = 0; i < kMessages; ++i) subjects.push_back(kTopics[i % 5]);
  ASSERT_TRUE(vt::FillMailbox(port_, subjects)) << server_->Errors();

  auto* s = Connect<CAppSession>(vt::kAdmin, vt::kPassword, 5802);
  ASSERT_TRUE(Pump([&] { return s->GetState() == kSessionLoggedIn; }));
  CFolderObjWindow* box = OpenMailbox(s);
  ASSERT_NE(box, nullptr);
  CMessageList* list = box->list();
  CFolderWindow* window = box->window();
  CMessageListTable* pane = window->listPane1;

  // The listing came in batches of rows, never a row at a time, and the pane drew per batch.
  EXPECT_EQ(list->recordsDropped, 0);
  EXPECT_EQ(pane->RowCount(), kMessages);
  EXPECT_GE(list->flushes, 2) << "300 rows are more than one batch of 256";
  EXPECT_LE(list->flushes, 30);
  const int32_t visible = std::max<int32_t>(1, (pane->viewRect.bottom - pane->viewRect.top) / std::max<int32_t>(1, pane->rowHeight));
  EXPECT_LE(pane->rowsDrawn, static_cast<int64_t>(list->flushes + 2) * (visible + 1));
  ASSERT_NE(window->summaryPane, nullptr);
  EXPECT_EQ(window->summaryPane->count1, kMessages);
  Png(window, "mailbox-300");

  // From here the test clock runs the clicks, the double-click time and the rename's pause.
  const uint64_t realNow = vell::platform::Clock().MonotonicMillis();
  vt::ScopedManualClock clock;
  clock->SetMillis(realNow);
  auto later = [&] { clock->Advance(GetDblTime() * 16 + 200); };
  SetActiveWindow(window->hwnd);

  // Sorted by subject: a title click, ascending, then again, descending.
  ASSERT_TRUE(vt::ClickAt(TitlePoint(pane, kColSubject)));
  later();
  EXPECT_EQ(pane->SortColumn(), kColSubject);
  EXPECT_FALSE(pane->SortDescending());
  EXPECT_EQ(SubjectOf(pane, 0), "Budget");
  EXPECT_EQ(SubjectOf(pane, kMessages - 1), "Travel");
  ASSERT_TRUE(vt::ClickAt(TitlePoint(pane, kColSubject)));
  later();
  EXPECT_TRUE(pane->SortDescending());
  EXPECT_EQ(SubjectOf(pane, 0), "Travel");
  Png(window, "mailbox-sorted");

  // Grouped by size (Ctrl and a click on the size's title): every message is 1K, so one
  // group; the toggle column's title collapses it to its head and opens it again, and Ctrl
  // with a click there ends the grouping.
  vt::KeyDown(VK_CONTROL);
  ASSERT_TRUE(vt::ClickAt(TitlePoint(pane, kColSize)));
  vt::KeyUp(VK_CONTROL);
  later();
  EXPECT_EQ(pane->groupSortKeyDSCol, kColSize);
  ASSERT_TRUE(vt::ClickAt(TitlePoint(pane, kToggleColumn)));
  later();
  EXPECT_EQ(pane->RowCount(), 1);
  Png(window, "mailbox-grouped");
  ASSERT_TRUE(vt::ClickAt(TitlePoint(pane, kToggleColumn)));
  later();
  EXPECT_EQ(pane->RowCount(), kMessages);
  vt::KeyDown(VK_CONTROL);
  ASSERT_TRUE(vt::ClickAt(TitlePoint(pane, kToggleColumn)));
  vt::KeyUp(VK_CONTROL);
  later();
  EXPECT_EQ(pane->groupSortKeyDSCol, -1);

  // Selected: a click, then Shift and a click four rows down.
  ASSERT_TRUE(vt::ClickAt(CellPoint(pane, 0, kColSubject)));
  later();
  vt::KeyDown(VK_SHIFT);
  ASSERT_TRUE(vt::ClickAt(CellPoint(pane, 4, kColSubject)));
  vt::KeyUp(VK_SHIFT);
  later();
  EXPECT_EQ(pane->CountSelected(), 5);
  Png(window, "mailbox-selected");

  // Renamed in place: a click on the subject of the one selected row, a pause, the editor.
  ASSERT_TRUE(vt::ClickAt(CellPoint(pane, 2, kColSubject)));
  later();
  ASSERT_EQ(pane->CountSelected(), 1);
  const int32_t renamed = pane->GetDSRow(2);
  ASSERT_TRUE(vt::ClickAt(CellPoint(pane, 2, kColSubject)));
  ASSERT_GE(pane->renameRow, 0) << "a click on a selected subject schedules the rename";
  later();
  (void)pane->Idle();
  ASSERT_NE(pane->renameEditor, nullptr) << "the folder lets its items be renamed (rights " << list->rights << ")";
  ASSERT_TRUE(vt::TypeText("Renamed in place"));
  Png(window, "mailbox-renaming");
  ASSERT_TRUE(vt::PressKey(VK_RETURN));
  EXPECT_EQ(pane->renameEditor, nullptr);
  EXPECT_EQ(SubjectOf(pane, pane->FindRow(renamed)), "Renamed in place");

  // The login's privileges reach the window: this user may set read marks. The messages
  // are the user's own (status 0x08), whose marks stay as they are: Ctrl and a click on the
  // flag mark changes nothing.
  EXPECT_NE(box->SessionCapabilities() & 0x200u, 0u);
  const uint8_t flagsBefore = pane->items->ItemAt(renamed)->info.flagsA;
  EXPECT_NE(flagsBefore & kMLStatusAFlagged, 0);
  vt::KeyDown(VK_CONTROL);
  ASSERT_TRUE(vt::ClickAt(CellPoint(pane, pane->FindRow(renamed), kColFlag)));
  vt::KeyUp(VK_CONTROL);
  later();
  EXPECT_EQ(pane->items->ItemAt(renamed)->info.flagsA, flagsBefore);

  // Deleted: three rows selected, the Delete key, the question answered "Delete".
  const int32_t renamedRow = pane->focusRow;
  const int32_t first = renamedRow + 3;
  ASSERT_TRUE(vt::ClickAt(CellPoint(pane, first, kColSubject)));
  later();
  vt::KeyDown(VK_SHIFT);
  ASSERT_TRUE(vt::ClickAt(CellPoint(pane, first + 2, kColSubject)));
  vt::KeyUp(VK_SHIFT);
  later();
  ASSERT_EQ(pane->CountSelected(), 3);
  {
    vt::DialogScript script;
    script.Expect("Delete Selected").Press(1001);
    ASSERT_TRUE(vt::PressKey(VK_DELETE));
    EXPECT_TRUE(script.AllAnswered());
  }
  EXPECT_TRUE(Pump([&] { return pane->RowCount() == kMessages - 3; })) << pane->RowCount();
  Png(window, "mailbox-deleted");

  // Closed and opened again: the server lists what the user did.
  // A wider subject column, kept with the folder when the window goes.
  constexpr int32_t kWideSubject = 230;
  pane->GetColumn(pane->DisplayColumnOf(kColSubject))->colWidth = kWideSubject;
  const int16_t closed = box->objectId;
  delete box;
  ASSERT_TRUE(Pump([&] { return s->FindObjectWindow(closed) == nullptr && Mailbox(s) == nullptr; }));
  box = OpenMailbox(s);
  ASSERT_NE(box, nullptr);
  CMessageListTable* again = box->window()->listPane1;
  EXPECT_EQ(again->RowCount(), kMessages - 3);
  EXPECT_EQ(again->SortColumn(), kColSubject) << "the order the user chose came back with the window";
  EXPECT_TRUE(again->SortDescending());
  EXPECT_EQ(again->GetColumn(again->DisplayColumnOf(kColSubject))->colWidth, kWideSubject)
      << "the folder keeps its panes' columns";
  // ...with itself: none of its items took them.
  for (int32_t r = 0; r < box->list()->source()->slotCount(); ++r) {
    const MLItem* item = box->list()->source()->ItemAt(r);
    uint16_t kind = 0;
    uint8_t bytes[8];
    if (item != nullptr) {
      EXPECT_FALSE(GetMLItemData(item, 13065, &kind, bytes, sizeof bytes)) << "row " << r;
    }
  }

  const std::vector<std::string> now = Subjects(box->list());
  EXPECT_EQ(std::count(now.begin(), now.end(), "Renamed in place"), 1);
  EXPECT_EQ(now.size(), static_cast<size_t>(kMessages - 3));
  Png(box->window(), "mailbox-reopened");
  // The same items as icons: each with its type's icon and its label under it.
  EXPECT_EQ(again->DoCommand(181), 1);
  EXPECT_EQ(again->displayMode, kDisplayLargeIcons);
  Png(box->window(), "mailbox-icons");
  s->Disconnect();
  EXPECT_TRUE(Pump([&] { return s->GetState() == kSessionOff; }));
}

// The preview pane against the server: switched on, it sits under the list, and the focus
// row's message opens into it (no window of its own); the next focus row's message takes its
// place.
TEST_F(MailboxWindowOverTcp, TheFocusRowsMessageShowsInThePreviewPaneUnderTheList) {
  ASSERT_TRUE(vt::FillMailbox(port_, {"Budget", "Lunch", "Minutes"})) << server_->Errors();
  RegisterMessageDocuments();
  auto* s = Connect<CAppSession>(vt::kAdmin, vt::kPassword, 5802);
  ASSERT_TRUE(Pump([&] { return s->GetState() == kSessionLoggedIn; }));
  CFolderObjWindow* box = OpenMailbox(s);
  ASSERT_NE(box, nullptr);
  CFolderWindow* window = box->window();
  CMessageListTable* pane = window->listPane1;
  ASSERT_EQ(window->DoCommand(kCmdPreviewPane), 1);
  CListPreviewPane* preview = box->list()->previewPane;
  ASSERT_NE(preview, nullptr);
  auto shows = [&](const char* subject) {
    auto* doc = static_cast<CFormDoc*>(preview->content());
    if (doc == nullptr || !doc->dataComplete || doc->frameWindow != nullptr) return false;
    unsigned char text[256] = {};
    return GetMLItemPString(&doc->objectInfo, kMLFieldSubject, text) &&
           std::string(reinterpret_cast<char*>(text + 1), text[0]) == subject;
  };
  for (int32_t row : {0, 1}) {
    pane->SelectRow(row, 1, 1, 1);
    pane->SchedulePreview(0);
    ASSERT_TRUE(pane->PreviewDue(kPreviewTicks));
    const std::string subject = SubjectOf(pane, row);
    ASSERT_TRUE(Pump([&] { return shows(subject.c_str()); })) << subject;
  }
  Png(window, "mailbox-preview");
  ASSERT_EQ(window->DoCommand(kCmdPreviewPane), 1);
  EXPECT_EQ(box->list()->previewPane, nullptr);
  s->Disconnect();
  EXPECT_TRUE(Pump([&] { return s->GetState() == kSessionOff; }));
  SetObjectWindowMaker(ObjWindowClass::kFormDoc, nullptr);
  SetObjectWindowMaker(ObjWindowClass::kMessageDoc, nullptr);
}

// Find in a folder window opens the user's search form from the server on the client's
// own template, drawn with its fields; its Search sends the form and the server answers with
// a window of results: the items of the folder the window shows that match the text.
TEST_F(MailboxWindowOverTcp, FindInAFolderWindowFindsThatFoldersItems) {
  ASSERT_TRUE(vt::FillMailbox(port_, {"Budget", "Lunch", "Minutes", "Lunch plans"})) << server_->Errors();
  RegisterMessageDocuments();
  auto* s = Connect<CAppSession>(vt::kAdmin, vt::kPassword, 5802);
  ASSERT_TRUE(Pump([&] { return s->GetState() == kSessionLoggedIn; }));
  CFolderObjWindow* box = OpenMailbox(s);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->window()->DoCommand(kCmdFind), 1);
  CFormDoc* search = nullptr;
  ASSERT_TRUE(Pump([&] {
    for (CQVSendReply* o = s->FirstObject(); o != nullptr; o = o->nextObject) {
      CServerObjWindow* w = s->FindObjectWindow(o->objectId);
      if (w == o && w->objectType == 17 && static_cast<CFormDoc*>(w)->formId == 8000) search = static_cast<CFormDoc*>(w);
    }
    return search != nullptr && search->pane != nullptr && search->dataComplete;
  })) << server_->Errors();
  EXPECT_NE(search->pane->GetBoxPtr(1202, 0), nullptr) << "the search text box of the template";
  EXPECT_NE(search->pane->GetBoxPtr(1204, 0), nullptr) << "search subfolders";
  // The form names the folder it looks in.
  auto boxText = [&](int32_t id) {
    unsigned char text[256] = {};
    (void)search->pane->GetBoxPString(search->pane->GetBoxPtr(id, 0), text, 255);
    return std::string(reinterpret_cast<char*>(text + 1), text[0]);
  };
  unsigned char folderTitle[256] = {};
  box->GetTitle(folderTitle);
  ASSERT_GT(folderTitle[0], 0);
  EXPECT_EQ(boxText(5), "Look in: " + std::string(reinterpret_cast<char*>(folderTitle + 1), folderTitle[0]));
  unsigned char title[256] = {};
  search->GetTitle(title);
  std::printf("search window title: %.*s\n", title[0], title + 1);
  if (CWin* w = search->GetDocWindow()) Png(w, "search-form");
  // The user types the text and presses Search, which sends the form: the server answers with
  // a window of results (object type 19).
  vell::user::SetInputInjection(true);
  if (CWin* w = search->GetDocWindow()) {
    SetActiveWindow(w->hwnd);
    BringWindowToTop(w->hwnd);
  }
  auto boxPoint = [&](int32_t id) {
    CBox* field = search->pane->GetBoxPtr(id, 0);
    EXPECT_NE(field, nullptr) << id;
    return vt::ClientPoint(search->pane->hwnd, (field->frame.left + field->frame.right) / 2 - search->pane->viewRect.left,
                           (field->frame.top + field->frame.bottom) / 2 - search->pane->viewRect.top);
  };
  ASSERT_TRUE(vt::ClickAt(boxPoint(1202)));
  ASSERT_TRUE(vt::TypeText("lunch"));
  ASSERT_TRUE(vt::PressKey(VK_TAB));
  EXPECT_EQ(boxText(1202), "lunch");
  // Find pressed again while the form is open, behind the folder's window, brings that same
  // form forward, text and all (a second copy would come up empty).
  const int32_t searchObject = search->objectId;
  HWND searchWindow = search->GetDocWindow()->hwnd;
  BringWindowToTop(box->window()->hwnd);
  ASSERT_NE(GetWindow(searchWindow, GW_HWNDPREV), nullptr);
  ASSERT_EQ(box->window()->DoCommand(kCmdFind), 1);
  int32_t forms = 0;
  ASSERT_TRUE(Pump([&] {
    forms = 0;
    for (CQVSendReply* o = s->FirstObject(); o != nullptr; o = o->nextObject) {
      CServerObjWindow* w = s->FindObjectWindow(o->objectId);
      if (w == o && w->objectType == 17 && static_cast<CFormDoc*>(w)->formId == 8000) ++forms;
    }
    return forms >= 2 || GetWindow(searchWindow, GW_HWNDPREV) == nullptr;
  }));
  EXPECT_EQ(forms, 1) << "no second, empty form";
  EXPECT_EQ(s->FindObjectWindow(searchObject), search);
  EXPECT_EQ(boxText(1202), "lunch");
  if (CWin* w = search->GetDocWindow()) {
    SetActiveWindow(w->hwnd);
    BringWindowToTop(w->hwnd);
  }
  ASSERT_TRUE(vt::ClickAt(boxPoint(1001)));
  ProcessCommandQueue();  // the button's command, as the program's idle step runs it
  CFolderObjWindow* results = nullptr;
  ASSERT_TRUE(Pump([&] {
    for (CQVSendReply* o = s->FirstObject(); o != nullptr; o = o->nextObject) {
      CServerObjWindow* w = s->FindObjectWindow(o->objectId);
      if (w == o && w->objectType == 19) results = static_cast<CFolderObjWindow*>(w);
    }
    // The hits may come in more than one batch: wait for the second (a third would still show).
    return results != nullptr && results->list() != nullptr && results->list()->loading == 0 &&
           results->window() != nullptr && Subjects(results->list()).size() >= 2;
  }));
  // The two messages whose subject holds "lunch", in any case, and nothing else.
  std::vector<std::string> hits = Subjects(results->list());
  EXPECT_EQ(hits, (std::vector<std::string>{"Lunch", "Lunch plans"}));
  EXPECT_EQ(results->window()->listPane1->RowCount(), 2);
  Png(results->window(), "search-results");

  // A double click on a hit opens that message from its folder.
  CMessageListTable* hitsPane = results->window()->listPane1;
  SetActiveWindow(results->window()->hwnd);
  ASSERT_TRUE(vt::DoubleClickAt(CellPoint(hitsPane, 0, kColSubject)));
  const std::string first = SubjectOf(hitsPane, 0);
  CFormDoc* opened = nullptr;
  ASSERT_TRUE(Pump([&] {
    for (CQVSendReply* o = s->FirstObject(); o != nullptr; o = o->nextObject) {
      CServerObjWindow* w = s->FindObjectWindow(o->objectId);
      if (w == o && w->objectType == 4) opened = static_cast<CFormDoc*>(w);
    }
    return opened != nullptr && opened->dataComplete;
  })) << server_->Errors();
  unsigned char subject[256] = {};
  ASSERT_TRUE(GetMLItemPString(&opened->objectInfo, kMLFieldSubject, subject));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(subject + 1), subject[0]), first);
  EXPECT_EQ(s->GetState(), kSessionLoggedIn);
  s->Disconnect();
  EXPECT_TRUE(Pump([&] { return s->GetState() == kSessionOff; }));
  SetObjectWindowMaker(ObjWindowClass::kFormDoc, nullptr);
  SetObjectWindowMaker(ObjWindowClass::kMessageDoc, nullptr);
}

}  // namespace
