// Item commands against the test responder: opening a row of a folder window (request 7,
// the row marked while it opens, the window brought forward the second time), items that
// wait for approval, the mark and delete commands, downloads and their questions, and a
// form document's send applied to its own object.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/folderobjwindow.h"
#include "client/app/itemcommands.h"
#include "client/app/objfactory.h"
#include "client/app/serverobjwindow.h"
#include "client/lists/tests/item_record.h"
#include "client/listwin/messagelist.h"
#include "client/app/tests/appsession_fixture.h"
#include "client/listwin/tests/listfixture.h"
#include "protocol/qvp_records.h"
#include "protocol/session/tests/session_fixture.h"
#include "runtime/kldialog.h"
#include "testing/ui_dialogs.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klfork.h"
#include "runtime/klfile/klpath.h"
#include "client/lists/slotarray.h"
#include "client/objects/globalprefs.h"
#include <memory>

namespace {


// Tests run against a logged-in session. Folder stands in for the server opening windows, Item
// builds the rows that commands act on, and Count with Settle turns the responder's log into proof
// that a request was sent or held back.
class ItemCommandTest : public AppSessionFixture {
 protected:
  void SetUp() override {
    SetUpApp(&services);
    // The alert is reached through a global accessor, so a flag left by an earlier test is cleared
    // before a command under test can raise its own.
    KLGetPendingAlert()->pending = 0;
  }
  void TearDown() override {
    // The starter is set for the whole process. Two tests expect code 1011 while none is set, so
    // one left behind here would make them fail depending on test order.
    SetFileTransferStarter(nullptr);
    AppSessionFixture::TearDown();
  }
  CAppSession* LoggedInApp() {
    // The desktop the login opens is in before the tests number their objects.
    responder.desktopObjectId = 99;
    // The base class is named in full because this method hides the one it calls; without the
    // qualifier it would call itself without end.
    CAppSession* s = AppSessionFixture::LoggedInApp();
    // Waiting here keeps the desktop's own open out of the request counts that the tests take
    // afterwards.
    EXPECT_TRUE(Pump([&] { return s->FindObjectWindow(99) != nullptr; }));
    return s;
  }
  // A folder window of object `id` opened by the server (event 60) with `rights`.
  CServerObjWindow* Folder(CAppSession* s, int16_t id, uint32_t rights) {
    // The record starts zeroed, so the reply fields not set below read as 0.
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    r[QVPOpenReply::kType] = 2;
    (void)QVPSet16(r.data(), QVPOpenReply::kObjectNumber, static_cast<uint16_t>(id));
    (void)QVPSet16(r.data(), QVPOpenReply::kCodePage, 1252);
    (void)QVPSet32(r.data(), QVPOpenReply::kRights, rights);
    responder.Queue(60, r);
    // This is EXPECT rather than ASSERT because a fatal assertion returns without a value and
    // cannot be used in a function that returns one. On a timeout the result is null, so callers
    // check it before use.
    EXPECT_TRUE(Pump([&] { return s->FindObjectWindow(id) != nullptr; }));
    return s->FindObjectWindow(id);
  }
  static MLItem Item(int16_t container, int16_t index, uint8_t kind, const char* name) {
    MLItem item;
    InitMLItem(&item);
    // The container and index together identify the row to the server; they come back as
    // kContainer and kIndex in the open request.
    item.containerRef = container;
    item.index = index;
    item.info.kind = kind;
    (void)SetMLItemPString(&item, kMLFieldName, name, static_cast<int>(std::strlen(name)));
    return item;
  }
  // The log covers the session from its start, login included, so tests compare with a count taken
  // beforehand instead of expecting an absolute number.
  size_t Count(int32_t code) const {
    size_t n = 0;
    for (const auto& m : responder.received()) n += m.code == code;
    return n;
  }
  // Waits until the responder has taken everything sent so far (a close request 12 as a marker).
  void Settle(CAppSession* s) {
    // The marker is sent last and messages arrive in the order sent, so once one more close
    // request is counted, whatever was sent before it has been counted too. This is what lets a
    // test assert that a command sent nothing. Object 9999 is not a window of these tests.
    const size_t before = Count(kQVPCloseObject);
    uint8_t record[kQVPRecordSize] = {};
    (void)QVPSet16(record, 0, 9999);
    (void)s->SendEvent(kQVPCloseObject, record, 0);
    // A fatal assertion in a helper leaves the helper but not the test, so the calling test goes
    // on even when this wait fails.
    ASSERT_TRUE(Pump([&] { return Count(kQVPCloseObject) > before; }));
  }
  CAppServices services;
};

// Covers a row's three states in turn: not open, open under an object number, and still opening.
// The first should produce a request.
TEST_F(ItemCommandTest, OpeningARowAsksWithRequest7AndAnOpenItemComesForward) {
  CAppSession* s = LoggedInApp();
  CServerObjWindow* folderWin = Folder(s, 90, 0);
  ASSERT_NE(folderWin, nullptr);
  responder.objectType = 2;
  // The responder gives the opened item this number, which is why the window awaited below is 120.
  responder.nextObjectId = 120;
  const MLItem row = Item(90, 3, 2, "Projects");
  // Code 0 means that the request went out. The window exists only after the reply has been pumped
  // in.
  ASSERT_EQ(folderWin->OpenItem(row).code(), 0);
  ASSERT_TRUE(Pump([&] { return s->FindObjectWindow(120) != nullptr; }));
  const auto* open = responder.Last(kQVPOpenObject);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->Word(QVPOpenRequest::kContainer), 90);
  EXPECT_EQ(open->Word(QVPOpenRequest::kIndex), 3);
  EXPECT_EQ(open->Word(QVPOpenRequest::kClientRef), 0);
  CServerObjWindow* opened = s->FindObjectWindow(120);
  // The new window remembers the row it was opened from, here folder 90 and index 3, taken from
  // the item and not from the reply.
  EXPECT_EQ(opened->parentRef.objectId, 90);
  EXPECT_EQ(opened->parentRef.index, 3);
  EXPECT_EQ(opened->parentRef.kind, 1);  // a container item

  // The row now names the open object: opening it again asks nothing of the server.
  MLItem again = row;
  // In iconSource a row holds the object number of its open window, and -1 while the open is under
  // way.
  again.iconSource = 120;
  // Counted after the first open, so the comparison at the end concerns just the two PrintItem
  // calls.
  const size_t opens = Count(kQVPOpenObject);
  EXPECT_EQ(PrintItem(again, s, folderWin, true, nullptr, 0), kItemOpened);
  // A row still opening answers at once too.
  again.iconSource = -1;
  EXPECT_EQ(PrintItem(again, s, folderWin, true, nullptr, 0), kItemOpened);
  Settle(s);
  EXPECT_EQ(Count(kQVPOpenObject), opens);
}

// The same item is tried through two windows that differ in their rights, 0 against
// kAttrModerator, so the window's rights decide the outcome and not the item.
TEST_F(ItemCommandTest, AnItemAwaitingApprovalOpensOnlyForTheModerator) {
  CAppSession* s = LoggedInApp();
  CServerObjWindow* plain = Folder(s, 91, 0);
  CServerObjWindow* moderated = Folder(s, 92, kAttrModerator);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(moderated, nullptr);
  MLItem item = Item(91, 1, 4, "Draft");
  item.info.flagsA |= kItemAwaitsApproval;
  const size_t opens = Count(kQVPOpenObject);
  EXPECT_EQ(PrintItem(item, s, plain, true, nullptr, 0), kItemNotApplicable);
  // The refusal happens in the client: the reason is left in the pending alert, and the count
  // below shows that the server was not asked.
  EXPECT_EQ(KLGetPendingAlert()->code2, kErrAwaitingApproval);
  Settle(s);
  EXPECT_EQ(Count(kQVPOpenObject), opens);
  // The item moves to folder 92 so that its container agrees with the window it is now opened
  // through.
  item.containerRef = 92;
  EXPECT_EQ(PrintItem(item, s, moderated, true, nullptr, 0), kItemOpened);
  ASSERT_TRUE(Pump([&] { return Count(kQVPOpenObject) > opens; }));
}

// kItemDone covers both "request sent" and "nothing to do", so the return value cannot tell them
// apart and the request counts have to.
TEST_F(ItemCommandTest, MarkAndDeletePassOverItemsTheyDoNotConcern) {
  CAppSession* s = LoggedInApp();
  CServerObjWindow* folderWin = Folder(s, 93, 0);
  ASSERT_NE(folderWin, nullptr);
  MLItem marked = Item(93, 4, 4, "Read me");
  marked.info.flagsA |= kItemMarkBit;
  MLItem closed = Item(93, 5, 4, "Gone");
  closed.info.flagsA |= kItemClosed;
  const MLItem plain = Item(93, 6, 4, "Plain");
  const size_t updates = Count(kQVPUpdateField), deletes = Count(kQVPDeleteFieldData);
  // The item already carries the mark bit, so a command built with 1 has nothing to change and
  // sends no update.
  CItemMark mark(s, folderWin, 1);
  EXPECT_EQ(mark.Apply(marked), kItemDone);
  CItemDelete remove(s, folderWin, 0);
  EXPECT_EQ(remove.Apply(closed), kItemDone);
  Settle(s);
  EXPECT_EQ(Count(kQVPUpdateField), updates);
  EXPECT_EQ(Count(kQVPDeleteFieldData), deletes);

  // The same command objects are used again: what a command does is decided anew for the item
  // passed to Apply, and an item passed over earlier does not affect the next.
  EXPECT_EQ(mark.Apply(plain), kItemDone);
  EXPECT_EQ(remove.Apply(plain), kItemDone);
  // The update and the delete are separate messages, so the wait needs both counts to have grown
  // before either record is read.
  ASSERT_TRUE(Pump([&] { return Count(kQVPDeleteFieldData) > deletes && Count(kQVPUpdateField) > updates; }));
  const auto* part = responder.Last(kQVPUpdateField);
  EXPECT_EQ(part->Word(QVPUpdateRequest::kObject), 93);
  EXPECT_EQ(part->Word(QVPUpdateRequest::kFieldId), 15);
  EXPECT_EQ(part->Word(QVPUpdateRequest::kIndex), 6);
  const auto* gone = responder.Last(kQVPDeleteFieldData);
  EXPECT_EQ(gone->Word(QVPDeleteRequest::kObject), 93);
  EXPECT_EQ(gone->Word(QVPDeleteRequest::kDataType), 1);
  EXPECT_EQ(gone->Word(QVPDeleteRequest::kIndex), 6);
}

TEST_F(ItemCommandTest, SubscribingNamesTheUserForConferencesAndFoldersOnly) {
  CAppSession* s = LoggedInApp();
  CServerObjWindow* folderWin = Folder(s, 94, 0);
  ASSERT_NE(folderWin, nullptr);
  const size_t before = Count(kQVPSubscribe);
  // The literal is split because a hex escape takes in as many hex digits as follow it. Written as
  // one, "\x03bob" would swallow the first b and lose the length byte of 3.
  CItemRename other(s, folderWin, reinterpret_cast<const unsigned char*>("\x03" "bob"));
  EXPECT_EQ(other.Apply(Item(94, 2, 4, "A message")), kItemNotApplicable);
  // The length byte 0x10 announces 16 letters. The item is of kind 1, a conference, so the refusal
  // comes from the id's length and not from the item's kind.
  CItemRename tooLong(s, folderWin, reinterpret_cast<const unsigned char*>("\x10" "sixteen_letters_"));
  EXPECT_EQ(tooLong.Apply(Item(94, 2, 1, "Conference")), kItemNotApplicable) << "never cut to another user id";
  EXPECT_EQ(other.Apply(Item(94, 3, 2, "Folder")), kItemDone);
  ASSERT_TRUE(Pump([&] { return Count(kQVPSubscribe) > before; }));
  // The exact count is conclusive without Settle: the two refused calls came before the accepted
  // one, so a request from either would have arrived first.
  EXPECT_EQ(Count(kQVPSubscribe), before + 1);
  const auto* sent = responder.Last(kQVPSubscribe);
  EXPECT_EQ(sent->Word(QVPItemRequest::kContainer), 94);
  EXPECT_EQ(sent->Word(QVPItemRequest::kIndex), 3);
  // Four bytes are compared: the length byte and the three letters.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent->record.data() + QVPItemRequest::kUserId), 4), "\x03" "bob");
}

TEST_F(ItemCommandTest, NextAndPreviousFromADocumentOpenTheNeighbouringRowsOfItsFolder) {
  CAppSession* s = LoggedInApp();
  // The rows listed in the order they come ("Show items in reverse order" off).
  if (s->sessionPrefs == nullptr) s->sessionPrefs = new CGlobalPrefs;
  (void)s->sessionPrefs->SetLong(1100, 0, 0);
  auto* folderWin = static_cast<CFolderObjWindow*>(Folder(s, 95, 0));
  ASSERT_NE(folderWin, nullptr);
  ASSERT_NE(folderWin->list(), nullptr);
  // Rows 0-3: read, unread, read, unread.
  for (int16_t i = 0; i < 4; ++i) {
    MLItemInfo info{};
    info.kind = 4;
    // Odd indexes are unread, so from row 1 the nearest other unread row is row 3 in both
    // directions.
    info.flagsA = (i % 2 == 1) ? kMLStatusAUnread : 0;
    const auto record = lists_test::ItemRecord().Info(info).Str(kMLFieldName, "Row " + std::to_string(i)).Build(i);
    // The records go straight into the list without passing through the responder, so the four
    // rows are there as soon as the loop ends.
    folderWin->list()->CopyRec(record.data(), record.size(), 0);
  }
  ASSERT_EQ(folderWin->list()->source()->slotCount(), 4);
  // The document stands for row 1 of the folder.
  CServerObjWindow* document = Folder(s, 96, 0);
  ASSERT_NE(document, nullptr);
  // The server opened this window unasked, so no row was recorded as its origin. The link to row 1
  // is set by hand, and the stepping commands start from it.
  document->parentRef.objectId = 95;
  document->parentRef.index = 1;
  struct Case {
    int32_t command;
    int32_t opened;  // the row asked for, -1 none
  };
  // Next and previous item, next and previous unread; the previous unread wraps past the
  // first row to the last.
  for (const Case& c : {Case{141, 2}, Case{641, 0}, Case{169, 3}, Case{669, 3}}) {
    const size_t before = Count(kQVPOpenObject);
    {
      // The scope tells the folder window which document the command steps from. It ends before
      // the wait, and the last check of the test runs outside any such scope.
      CReusedFrameScope reuse(document);
      EXPECT_EQ(folderWin->DoCommand(c.command), c.opened >= 0 ? 1 : 0) << c.command;
    }
    if (c.opened < 0) continue;
    ASSERT_TRUE(Pump([&] { return Count(kQVPOpenObject) > before; })) << c.command;
    const auto* open = responder.Last(kQVPOpenObject);
    EXPECT_EQ(open->Word(QVPOpenRequest::kContainer), 95) << c.command;
    EXPECT_EQ(open->Word(QVPOpenRequest::kIndex), c.opened) << c.command;
  }
  // Without a document to step from nothing opens.
  EXPECT_EQ(folderWin->DoCommand(141), 0);
}

// The starter is a plain function pointer and cannot carry state, so it leaves its results in
// these file-level variables. Tests reset gStarted themselves.
int32_t gStarted = 0;
bool gNoReplace = false;
// Stands in for the transfer: it notes the request and returns 0 for a successful start, and no
// file is written.
int32_t RecordStart(CAppSession*, const DownloadStart& start) {
  ++gStarted;
  gNoReplace = start.noReplace;
  return 0;
}

TEST_F(ItemCommandTest, TheReplaceQuestionDecidesADownloadAndYesAllAsksNoMore) {
  CAppSession* s = LoggedInApp();
  // A file of the same name in the download folder is what makes the question appear.
  ASSERT_TRUE(folder.WriteFile("Download/report.txt", "old"));
  const unsigned char name[] = "\x0areport.txt";
  gStarted = 0;
  // Both flags are passed by address so that an answer given for one download can carry over to
  // the next ones in the same batch.
  bool replace = false, ask = true;
  // Without a transfer nothing is reported as started.
  EXPECT_EQ(DownloadItemFile(s, 93, 1, name, &replace, &ask, false, 6), 1011);
  SetFileTransferStarter(&RecordStart);
  {
    vell::testing::DialogScript script;
    script.Expect("Replace File").Press(1004);  // Cancel
    EXPECT_EQ(DownloadItemFile(s, 93, 1, name, &replace, &ask, false, 6), kKLErrCanceled);
    EXPECT_TRUE(script.AllAnswered());
  }
  // Cancel ends the download before the starter is reached.
  EXPECT_EQ(gStarted, 0);
  {
    vell::testing::DialogScript script;
    script.Expect("Replace File").Press(1003);  // No: downloaded beside it
    EXPECT_EQ(DownloadItemFile(s, 93, 1, name, &replace, &ask, false, 6), 0);
    // Answering No still starts a download; the choice reaches the transfer as noReplace.
    EXPECT_TRUE(gNoReplace);
    EXPECT_TRUE(script.AllAnswered());
  }
  // The flags are put back so that the answer given above cannot influence this question.
  replace = false;
  ask = true;
  {
    vell::testing::DialogScript script;
    script.Expect("Replace File").Press(1002);  // Yes All
    EXPECT_EQ(DownloadItemFile(s, 93, 1, name, &replace, &ask, false, 6), 0);
    EXPECT_TRUE(script.AllAnswered());
  }
  // Yes All is remembered by switching ask off. Replace stays false even so, so the two flags have
  // to be read together.
  EXPECT_FALSE(replace);
  EXPECT_FALSE(ask);
  // The next download sharing the choices goes without a question.
  EXPECT_EQ(DownloadItemFile(s, 93, 2, name, &replace, &ask, false, 6), 0);
  // The three starts are No, Yes All and the unasked one. The call made without a starter and the
  // cancelled one added none.
  EXPECT_EQ(gStarted, 3);
  // A file that is not there yet is not asked about.
  const unsigned char fresh[] = "\x07new.txt";
  // With ask on again, the lack of a question can only come from the file not being there.
  replace = false;
  ask = true;
  EXPECT_EQ(DownloadItemFile(s, 93, 3, fresh, &replace, &ask, false, 6), 0);
  EXPECT_EQ(gStarted, 4);
}

DownloadStart gLastStart;
int32_t RecordEntry(CAppSession*, const DownloadStart& start) {
  ++gStarted;
  // The request is copied because the reference is only good for the duration of the call, while
  // the test reads it afterwards.
  gLastStart = start;
  return 0;
}

// The four entries differ in their flags, which decide whether a name can be downloaded, is
// refused as linked, or counts as not listed.
TEST_F(ItemCommandTest, AListedEntryDownloadsByItsNameButALinkedOrUnlistedOneDoesNot) {
  CAppSession* s = LoggedInApp();
  CServerObjWindow* w = Folder(s, 93, 0);
  ASSERT_NE(w, nullptr);
  delete w->itemList;
  w->itemList = new CSlotArray(1, sizeof(MLItem));
  const struct {
    const char* name;
    uint16_t flags;
  } entries[] = {{"notes.txt", 0x0004}, {"linked.txt", 0x0404}, {"report.txt", 0x8000}, {"hidden.txt", 0}};
  for (int16_t i = 0; i < 4; ++i) {
    MLItem item = Item(93, i, 6, entries[i].name);
    // The 16-bit flags are split into low and high bytes: 0x0404 gives 0x04 in both flagsA and
    // flagsB, while 0x8000 gives 0 in flagsA and 0x80 in flagsB.
    item.info.flagsA = static_cast<uint8_t>(entries[i].flags);
    item.info.flagsB = static_cast<uint8_t>(entries[i].flags >> 8);
    // Slot number and item index are the same, so report.txt in slot 2 is expected back as index
    // 2.
    ASSERT_TRUE(w->itemList->SetSlot(i, &item).ok());
  }
  auto p = [](const char* text) { return reinterpret_cast<const unsigned char*>(text); };
  // Without a transfer to carry it nothing is reported as started.
  EXPECT_EQ(w->DownloadItemByName(p("\x09notes.txt"), false), 1011);
  SetFileTransferStarter(&RecordEntry);
  gStarted = 0;
  EXPECT_EQ(w->DownloadItemByName(p("\x0areport.txt"), false), 0);
  ASSERT_EQ(gStarted, 1);
  EXPECT_EQ(gLastStart.container, 93);
  EXPECT_EQ(gLastStart.index, 2);
  EXPECT_EQ(gLastStart.type, 6);
  // This entry has the same flagsA as notes.txt, which got as far as needing a transfer. The 0x04
  // in flagsB is what makes it linked.
  EXPECT_EQ(w->DownloadItemByName(p("\x0alinked.txt"), false), kItemLinkedEntry);
  // An entry with no flags is in the list, yet it gets the same answer as a name that is missing
  // from it.
  EXPECT_EQ(w->DownloadItemByName(p("\x0ahidden.txt"), false), kItemNotListed);
  EXPECT_EQ(w->DownloadItemByName(p("\x07missing"), false), kItemNotListed);
  EXPECT_EQ(w->DownloadItemByName(p("\x09NOTES.TXT"), false), kItemNotListed) << "names compare exactly";
  EXPECT_EQ(gStarted, 1);
}

// (The name-ending half needs the program's file type list, which these tests do not load.)
TEST_F(ItemCommandTest, AFileIsTextByItsFinderType) {
  ASSERT_TRUE(folder.WriteFile("Download/notes.dat", "b"));
  ASSERT_TRUE(folder.WriteFile("Download/image.dat", "c"));
  // Returns a file object set to a name in the Download folder, with the name rebuilt as a length
  // byte followed by its characters.
  auto file = [](const char* name) {
    unsigned char p[256];
    p[0] = static_cast<unsigned char>(std::strlen(name));
    std::memcpy(p + 1, name, p[0]);
    // The custom deleter is needed because these objects are released through their own Delete
    // method, not by a delete expression.
    std::unique_ptr<CKLFile, void (*)(CKLFile*)> f(KLNewFile(), [](CKLFile* k) {
      if (k != nullptr) k->Delete();
    });
    EXPECT_TRUE(f->SetToAppFolder().ok() && f->EnterSubfolder("Download").ok() && f->SetNameP(p, 1).ok());
    return f;
  };
  auto typed = file("notes.dat");
  char path[kKLPathMax + 1];
  ASSERT_TRUE(typed->GetFullPath(path, sizeof path).ok());
  // Both files end in .dat, so the type TEXT written here is the difference that IsTextFile can go
  // by.
  ASSERT_TRUE(KLWriteFinderInfo(path, KLFourCC("TEXT"), KLFourCC("ttxt")).ok());
  EXPECT_TRUE(IsTextFile(typed.get()));
  // The temporary file object lives until the end of the full expression, so the raw pointer stays
  // valid throughout the call.
  EXPECT_FALSE(IsTextFile(file("image.dat").get()));
  EXPECT_FALSE(IsTextFile(nullptr));
}

// Needs no session, hence a plain TEST. The text must be longer than the suffix: ".txt" alone does
// not count as ending in ".txt", and "t" is too short to compare.
TEST(ItemCommandText, EndsWith) {
  struct Case {
    const char* text;
    const char* suffix;
    bool ends;
  } cases[] = {{"readme.txt", ".txt", true}, {".txt", ".txt", false}, {"readme.doc", ".txt", false}, {"t", ".txt", false}};
  for (const Case& c : cases) EXPECT_EQ(EndsWith(c.text, c.suffix), c.ends) << c.text;
}

}  // namespace
