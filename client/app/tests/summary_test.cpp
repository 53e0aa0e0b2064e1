// The summarize window against the test responder: selected messages are opened when no
// window shows them, awaited, written into one text window and closed again; one already
// open stays open; Stop ends the run after the item being written.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/formdoc.h"
#include "client/app/itemcommands.h"
#include "client/app/msgdoc.h"
#include "client/app/objfactory.h"
#include "client/app/summarywindow.h"
#include "client/app/tests/appsession_fixture.h"
#include "client/forms/formclasses.h"
#include "client/text/textpane.h"
#include "protocol/qvp_records.h"
#include "protocol/session/tests/session_fixture.h"
#include "testing/console_capture.h"
#include "testing/ui_capture.h"

namespace {

// Pressed during the wait for the second item (set by the Stop test).
CSummaryWindow* gStopDuring = nullptr;

// Builds a zeroed record of full size with just the object number and the data sub-type set.
// Whatever the caller doesn't fill in stays zero, so an end-of-data record needs nothing more.
std::vector<uint8_t> ObjectData(int16_t id, uint16_t sub) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPObjectData::kObjectNumber, static_cast<uint16_t>(id));
  (void)QVPSet16(r.data(), QVPObjectData::kDataType, sub);
  return r;
}

// A message's subject, body and end of data.
std::vector<std::vector<uint8_t>> Message(int16_t id, const std::string& subject, const std::string& body) {
  // Sub-type 9 carries the subject as a count byte followed by its characters: "Lunch" is 5, then
  // five letters. The count is a single byte, so a subject given here must stay under 256
  // characters.
  std::vector<uint8_t> s = ObjectData(id, 9);
  s[QVPObjectData::kLength] = static_cast<uint8_t>(subject.size());
  std::memcpy(&s[QVPObjectData::kLength + 1], subject.data(), subject.size());
  std::vector<uint8_t> b = ObjectData(id, kPartBodyText);
  // The body's length goes in with its top bit set: the 22 characters of "Shall we meet at noon?"
  // give 0x8016. A body must therefore stay shorter than 0x8000 bytes, and it has to fit in the
  // record after kBytes.
  QVPPutHost16(b.data(), QVPObjectData::kLength, static_cast<uint16_t>(body.size() | 0x8000));
  std::memcpy(&b[QVPObjectData::kBytes], body.data(), body.size());
  return {s, b, ObjectData(id, 24)};
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Each search resumes one character after the last hit, so overlapping matches count too: "aa"
  // is found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each test calls Folder first, which sets session_ and the responder's answers, then opens a
// summary from the folder window. Walk then stands in for the list command that feeds it rows.
class SummaryTest : public DocumentFixture {
 protected:
  void TearDown() override {
    // Cleared before the base teardown, because the Stop test has disposed of the window by then
    // and DriveAndPump would read through the stale pointer.
    gStopDuring = nullptr;
    DocumentFixture::TearDown();
  }
  // Folder hands this to the session as its pump, so it runs while an item is awaited. With
  // written at 1 the first item is done and the second is being waited for; the check of cancelled
  // keeps Stop from being pressed again.
  static void DriveAndPump() {
    DocumentFixture::DriveAndPump();
    if (gStopDuring != nullptr && gStopDuring->written == 1 && !gStopDuring->cancelled)
      (void)gStopDuring->DoCommand(kCmdSummaryStop);
  }
  // Logged in, the desktop answered, and a folder (object 90) the messages are listed in.
  CServerObjWindow* Folder() {
    responder.desktopObjectId = 99;
    session_ = AppSessionFixture::LoggedInApp(&DriveAndPump);
    EXPECT_TRUE(Pump([&] { return session_->FindObjectWindow(99) != nullptr; }));
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    r[QVPOpenReply::kType] = 2;
    (void)QVPSet16(r.data(), QVPOpenReply::kObjectNumber, 90);
    (void)QVPSet16(r.data(), QVPOpenReply::kCodePage, 1252);
    responder.Queue(60, r);
    EXPECT_TRUE(Pump([&] { return session_->FindObjectWindow(90) != nullptr; }));
    // Every message the summary opens gets the same contents.
    responder.objectType = 4;
    // Messages opened from here on are numbered from 200, so the first two are 200 and 201. Their
    // contents are built with object number 0, as the number is known only once an open is
    // answered.
    responder.nextObjectId = 200;
    responder.dataAfterOpen = Message(0, "Lunch", "Shall we meet at noon?");
    return session_->FindObjectWindow(90);
  }
  // openAs is the object number of a window that already shows the item; 0 means none does, and
  // the summary has to open it. The container is the folder made by Folder.
  static MLItem Row(int16_t index, int16_t openAs = 0) {
    MLItem item;
    InitMLItem(&item);
    item.containerRef = 90;
    item.index = index;
    item.info.kind = 4;
    item.iconSource = openAs;
    return item;
  }
  // Counts the opens of the whole session, the ones before the summary included, so tests compare
  // it with a value taken just before the walk.
  size_t Opens() const {
    size_t n = 0;
    for (const auto& m : responder.received()) n += m.code == kQVPOpenObject;
    return n;
  }
  // The walk of the list command: each item until one answers stop.
  static int32_t Walk(CItemSummary* summary, const std::vector<MLItem>& rows) {
    int32_t counted = 0;
    for (const MLItem& row : rows) {
      // Counting and continuing are separate bits: an item can be counted and still end the walk,
      // as the second one does in the Stop test.
      const int32_t flags = summary->Apply(row);
      if (flags & kWalkCount) ++counted;
      if (!(flags & kWalkContinue)) break;
    }
    // Reached after an early stop as well, so a cancelled run is finished like a complete one.
    summary->Finish();
    return counted;
  }
  CAppSession* session_ = nullptr;
};

TEST_F(SummaryTest, ThreeMessagesOneAlreadyOpenAreWrittenAndOnlyTheOpenOneStays) {
  CServerObjWindow* folderWin = Folder();
  ASSERT_NE(folderWin, nullptr);
  // Message 181 is open already, with its contents in.
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  r[QVPOpenReply::kType] = 4;
  (void)QVPSet16(r.data(), QVPOpenReply::kObjectNumber, 181);
  (void)QVPSet16(r.data(), QVPOpenReply::kCodePage, 1252);
  (void)QVPSet32(r.data(), QVPOpenReply::kRights, 0x20000);
  responder.Queue(60, r);
  for (const auto& record : Message(181, "Agenda", "First the budget, then the party.")) responder.Queue(kQVPObjectData, record);
  // The window appears before its contents do, so the wait goes on until the data is complete;
  // otherwise the summary could meet a half-filled message.
  ASSERT_TRUE(Pump([&] {
    auto* doc = static_cast<CFormDoc*>(session_->FindObjectWindow(181));
    return doc != nullptr && doc->dataComplete;
  }));

  // Has to exist before the walk, since the timing line checked below is written during the run.
  vell::testing::ConsoleCapture console;
  std::unique_ptr<CItemSummary> summary = folderWin->OpenSummary(3);
  ASSERT_NE(summary, nullptr);
  CSummaryWindow* window = static_cast<CSummaryAction*>(summary.get())->window;
  ASSERT_NE(window, nullptr);
  char title[256] = {};
  GetWindowTextA(window->hwnd, title, sizeof title);
  EXPECT_EQ(std::string(title).rfind("Summary of ", 0), 0u) << title;
  const size_t opensBefore = Opens();

  // Rows 1 and 3 are opened as 200 and 201, while row 2 uses window 181: three items counted, two
  // opens sent.
  EXPECT_EQ(Walk(summary.get(), {Row(1), Row(2, 181), Row(3)}), 3);
  EXPECT_EQ(window->written, 3);
  EXPECT_EQ(Opens(), opensBefore + 2) << "the open message is not asked for again";
  const std::string text = window->text->Text();
  EXPECT_EQ(Occurrences(text, "Shall we meet at noon?"), 2u);
  EXPECT_EQ(Occurrences(text, "First the budget, then the party."), 1u);
  const size_t agenda = text.find("Agenda"), firstLunch = text.find("Lunch");
  EXPECT_LT(firstLunch, agenda) << "written in the order of the rows";
  EXPECT_LT(agenda, text.rfind("Lunch"));
  EXPECT_NE(console.Text().find("milliseconds to fill."), std::string::npos);
  EXPECT_EQ(window->statusMessage, "Summarize Complete.");
  EXPECT_EQ(window->progress, 0);
  EXPECT_FALSE(window->running);

  // The two windows opened for the summary close; the one that was open stays.
  summary.reset();
  // Closing takes some pumping, so the test waits for both to go before it looks at 181.
  ASSERT_TRUE(Pump([&] { return session_->FindObjectWindow(200) == nullptr && session_->FindObjectWindow(201) == nullptr; }));
  EXPECT_NE(session_->FindObjectWindow(181), nullptr);

  const char* base = std::getenv("VELL_TEST_TMP");
  const std::string path = std::string(base != nullptr ? base : "/tmp") + "/summary.png";
  EXPECT_TRUE(vell::testing::SaveWindowPng(window->hwnd, path));
  // The summary window outlives the action that filled it, so the test disposes of it itself.
  CPropertyRoot::Dispose(window);
}

TEST_F(SummaryTest, StopEndsTheRunAfterTheItemBeingWritten) {
  CServerObjWindow* folderWin = Folder();
  ASSERT_NE(folderWin, nullptr);
  std::unique_ptr<CItemSummary> summary = folderWin->OpenSummary(3);
  ASSERT_NE(summary, nullptr);
  CSummaryWindow* window = static_cast<CSummaryAction*>(summary.get())->window;
  const size_t opensBefore = Opens();
  // Set only now that the window exists. The first item brings written to 1, Stop arrives during
  // the wait for the second, that one is written too, and the walk ends at 2.
  gStopDuring = window;
  EXPECT_EQ(Walk(summary.get(), {Row(1), Row(2), Row(3)}), 2);
  EXPECT_TRUE(window->cancelled);
  EXPECT_EQ(window->written, 2) << "the item awaited when Stop came is still written";
  EXPECT_EQ(Opens(), opensBefore + 2) << "the third is never opened";
  EXPECT_EQ(window->statusMessage, "Summarize Complete.");
  CPropertyRoot::Dispose(window);
}

TEST_F(SummaryTest, NewMessageCommandsOfTheWindowAskTheServerForANewMessage) {
  CServerObjWindow* folderWin = Folder();
  ASSERT_NE(folderWin, nullptr);
  std::unique_ptr<CItemSummary> summary = folderWin->OpenSummary(1);
  ASSERT_NE(summary, nullptr);
  CSummaryWindow* window = static_cast<CSummaryAction*>(summary.get())->window;
  for (const int32_t command : {2, 168}) {
    // The responder keeps all it has received, so the count is taken anew for each command and
    // must grow by exactly one.
    const size_t before = std::count_if(responder.received().begin(), responder.received().end(),
                                        [](const auto& m) { return m.code == kQVPCreateObject; });
    EXPECT_EQ(window->DoCommand(command), 1);
    EXPECT_TRUE(Pump([&] {
      return static_cast<size_t>(std::count_if(responder.received().begin(), responder.received().end(),
                                               [](const auto& m) { return m.code == kQVPCreateObject; })) == before + 1;
    })) << command;
  }
  CPropertyRoot::Dispose(window);
}

TEST_F(SummaryTest, AClosedWindowStopsTheRunBeforeAnyItemIsOpened) {
  CServerObjWindow* folderWin = Folder();
  ASSERT_NE(folderWin, nullptr);
  std::unique_ptr<CItemSummary> summary = folderWin->OpenSummary(2);
  ASSERT_NE(summary, nullptr);
  auto* action = static_cast<CSummaryAction*>(summary.get());
  // Disposing of the window while the action is alive clears the action's pointer to it, which is
  // how Apply can tell that there is nothing left to write into.
  CPropertyRoot::Dispose(action->window);
  EXPECT_EQ(action->window, nullptr);
  const size_t opensBefore = Opens();
  EXPECT_EQ(Walk(summary.get(), {Row(1), Row(2)}), 0);
  EXPECT_EQ(Opens(), opensBefore);
}

}  // namespace
