// New messages against the test responder: the create request, the server's answers in
// their two shapes (made in the mailbox, or in a folder whose item record follows), the open
// of the new item into the document itself, and a refused create.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/app/documents.h"
#include "client/app/newmessage.h"
#include "client/app/newmsgdoc.h"
#include "client/app/objfactory.h"
#include "client/app/urlcreator.h"
#include "client/app/tests/appsession_fixture.h"
#include "client/forms/formclasses.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/kldialog.h"

namespace {

using vell::testing::ResponderMessage;

// Builds the header of a data record and leaves its length and bytes at zero, which is enough for
// the end marker and for the notice that a folder has a new item.
std::vector<uint8_t> ObjectData(int16_t id, uint16_t sub, uint16_t index = 0) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPObjectData::kObjectNumber, static_cast<uint16_t>(id));
  (void)QVPSet16(r.data(), QVPObjectData::kDataType, sub);
  (void)QVPSet16(r.data(), QVPObjectData::kIndex, index);
  return r;
}

// Result 0 means the item was made, and another value is the error to report. Container 0 stands
// for the mailbox, while a nonzero one names the folder whose item record must follow before the
// item can be opened.
std::vector<uint8_t> CreateReply(uint16_t result, int16_t container, int16_t index) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPCreateReply::kResult, result);
  (void)QVPSet16(r.data(), QVPCreateReply::kContainer, static_cast<uint16_t>(container));
  (void)QVPSet16(r.data(), QVPCreateReply::kIndex, static_cast<uint16_t>(index));
  return r;
}

class NewMessageTest : public DocumentFixture {
 protected:
  // The new message document of the session (the only CNewMessageDoc), or null.
  static CNewMessageDoc* NewDoc(CAppSession* s) {
    // The session's list holds reply objects of several classes, so each is tested with
    // dynamic_cast and the first new message found is returned.
    for (CQVSendReply* o = s->FirstObject(); o != nullptr; o = o->nextObject)
      if (auto* d = dynamic_cast<CNewMessageDoc*>(o)) return d;
    return nullptr;
  }
};

TEST_F(NewMessageTest, MadeInTheMailboxItOpensThereAndFillsItselfFromItsMailtoURL) {
  CAppSession* s = LoggedInApp();
  RefuseDesktopOpen(s);
  ASSERT_EQ(OpenNewMessage(s, "?subject=Lunch%20on%20Friday&body=Shall+we+meet%3F").code(), 0);
  // The tests wait for the create request before queuing its answer, so that the reply meets a
  // document already waiting for it.
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPCreateObject) != nullptr; }));
  const ResponderMessage* create = responder.Last(kQVPCreateObject);
  EXPECT_EQ(create->record[QVPCreateRequest::kType], kKindNewMessage);
  // Names travel as a length byte at kName followed by the characters, so the text starts one byte
  // further on.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&create->record[QVPCreateRequest::kName + 1]),
                        create->record[QVPCreateRequest::kName]),
            "New Message");
  EXPECT_EQ(create->Word(QVPCreateRequest::kContainer), 0);

  // Made outside any container: the server names no folder, and the item is opened in the
  // session's mailbox (client object number 2) at once.
  responder.objectType = 4;
  responder.openRights = kAttrEditable | kAttrSavable;
  responder.nextObjectId = 300;
  // The end marker must carry the number that the responder is about to give the item, 300, or it
  // would not belong to the opened document.
  responder.dataAfterOpen = {ObjectData(300, kDataEOF)};
  responder.Queue(kQVPCreateObject, CreateReply(0, 0, 5));
  ASSERT_TRUE(Pump([&] {
    // The document is looked up afresh on each pass, because pumping may remove it, as the refused
    // create shows.
    CNewMessageDoc* d = NewDoc(s);
    return d != nullptr && d->created;
  }));
  CNewMessageDoc* doc = NewDoc(s);
  const ResponderMessage* open = responder.Last(kQVPOpenObject);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->Word(QVPOpenRequest::kContainer), kMailboxObjectId);
  EXPECT_EQ(open->Word(QVPOpenRequest::kIndex), 5);
  // The item opens into the document that asked for it: the same CNewMessageDoc takes on object
  // number 300 and the mailbox row as its origin.
  EXPECT_EQ(doc->objectId, 300);
  EXPECT_EQ(doc->parentRef.objectId, kMailboxObjectId);
  EXPECT_EQ(doc->parentRef.index, 5);
  EXPECT_TRUE(doc->UnsentMessage());
  // The URL's subject is in box 7 and went to the server as part 9; its body starts the text.
  ASSERT_NE(doc->pane, nullptr);
  // 256 bytes hold the length byte and up to 255 characters.
  unsigned char subject[256] = {};
  ASSERT_TRUE(doc->pane->GetBoxPString(doc->pane->GetBoxPtr(7, 0), subject, 255));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(subject + 1), subject[0]), "Lunch on Friday");
  // The field number is part of the condition because the latest update may be for another field
  // when the pump looks.
  ASSERT_TRUE(Pump([&] {
    const ResponderMessage* m = responder.Last(kQVPUpdateField);
    return m != nullptr && m->Word(QVPUpdateRequest::kFieldId) == 9;
  }));
  const ResponderMessage* part9 = responder.Last(kQVPUpdateField);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&part9->record[QVPUpdateRequest::kText + 1]),
                        part9->record[QVPUpdateRequest::kText]),
            "Lunch on Friday");
  ASSERT_NE(doc->body, nullptr);
  // "Shall+we+meet%3F" decodes to 14 characters. Just the start is compared, so text following it
  // in the body does not matter.
  EXPECT_EQ(doc->body->Text().substr(0, 14), "Shall we meet?");
  // ... and went to the server as the body's text (part 6) at its start.
  ASSERT_TRUE(Pump([&] {
    const ResponderMessage* m = responder.Last(kQVPInsertFieldData);
    return m != nullptr && m->Word(QVPInsertRequest::kDataType) == kPartBodyText;
  }));
  const ResponderMessage* text = responder.Last(kQVPInsertFieldData);
  EXPECT_EQ(text->Word(QVPInsertRequest::kObject), 300);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&text->record[QVPInsertRequest::kBytes]),
                        text->Word(QVPInsertRequest::kLength)),
            "Shall we meet?");
  // The recipients come first: an empty To row waits for them.
  EXPECT_NE(doc->pane->GetBoxPtr(9, 0), nullptr);
}

TEST_F(NewMessageTest, MadeInAnOpenFolderItWaitsForTheItemRecordThenOpensTheItem) {
  CAppSession* s = LoggedInApp();
  RefuseDesktopOpen(s);
  ASSERT_EQ(OpenNewMessage(s, nullptr).code(), 0);
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPCreateObject) != nullptr; }));
  responder.objectType = 4;
  responder.nextObjectId = 310;
  responder.dataAfterOpen = {ObjectData(310, kDataEOF)};
  // Container 90 is not 0, so the reply alone must not lead to an open.
  responder.Queue(kQVPCreateObject, CreateReply(0, 90, 6));
  // Nothing opens before the folder's item record.
  for (int i = 0; i < 20; ++i) {
    vell::testing::DriveResponder();
    (void)IdleSessions(kIdlePump);
  }
  EXPECT_EQ(responder.Last(kQVPOpenObject), nullptr);
  // The record matches the reply in both folder, 90, and index, 6; that pair tells the document
  // that its own item has arrived.
  responder.Queue(kQVPObjectData, ObjectData(90, kDataList, 6));
  ASSERT_TRUE(Pump([&] {
    CNewMessageDoc* d = NewDoc(s);
    return d != nullptr && d->created;
  }));
  const ResponderMessage* open = responder.Last(kQVPOpenObject);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->Word(QVPOpenRequest::kContainer), 90);
  EXPECT_EQ(open->Word(QVPOpenRequest::kIndex), 6);
  EXPECT_EQ(NewDoc(s)->parentRef.objectId, 90);
  EXPECT_EQ(NewDoc(s)->parentRef.kind, 2);
}

TEST_F(NewMessageTest, ARefusedCreateIsReportedAndTheDocumentGoes) {
  CAppSession* s = LoggedInApp();
  RefuseDesktopOpen(s);
  ASSERT_EQ(OpenNewMessage(s, nullptr).code(), 0);
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPCreateObject) != nullptr; }));
  // The index -1 goes through the cast to uint16_t as 0xFFFF. With a nonzero result there is no
  // item for it to refer to.
  responder.Queue(kQVPCreateObject, CreateReply(1030, 0, -1));
  ASSERT_TRUE(Pump([&] { return NewDoc(s) == nullptr; }));
  ASSERT_NE(KLGetPendingAlert(), nullptr);
  EXPECT_EQ(KLGetPendingAlert()->code2, 1030);
  // The alert outlives the test, so its flag is cleared to keep the next test from finding it
  // raised.
  KLGetPendingAlert()->pending = 0;
  EXPECT_EQ(responder.Last(kQVPOpenObject), nullptr);
}

TEST_F(NewMessageTest, AURLItemIsMadeNamedOpenedGivenItsAddressAndClosed) {
  struct Case {
    const char* url;
    const char* title;
    const char* name;
  } names[] = {
      {"http://example.org/docs/index.html", nullptr, "index.html"},
      {"http://example.org/docs/a-very-long-page-name-indeed.html", nullptr, "a-very-long-page-name-i"},
      {"mailto:ann@example.org", nullptr, "mailto:ann@example.org"},
      {"http://example.org/", "Example home page", "Example home page"},
  };
  // A title wins over the address; otherwise the name is what follows the last slash, or the whole
  // text if there is none. The long page name is cut to 23 characters, while the 22 of the mailto
  // address fit.
  for (const Case& c : names) EXPECT_EQ(CURLItemCreator::ItemName(c.url, c.title), c.name) << c.url;

  CAppSession* s = LoggedInApp();
  RefuseDesktopOpen(s);
  const std::string address = "http://example.org/docs/index.html";
  // The address is on the heap with its NUL because the creator takes it over: it receives the
  // address of the pointer and sets the pointer to null.
  char* url = new char[address.size() + 1];
  std::memcpy(url, address.c_str(), address.size() + 1);
  auto* creator = new CURLItemCreator(s, &url, nullptr, kIconOtherURL, 1, 16, false);
  EXPECT_EQ(url, nullptr) << "the creator owns the address";
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPCreateObject) != nullptr; }));
  const ResponderMessage* create = responder.Last(kQVPCreateObject);
  EXPECT_EQ(create->record[QVPCreateRequest::kType], 17);
  EXPECT_EQ(create->Word(QVPCreateRequest::kFormId), kFormURLItem);
  EXPECT_EQ(create->Word(QVPCreateRequest::kSecondId), kIconOtherURL);
  EXPECT_EQ(create->Word(QVPCreateRequest::kOptions), 1);
  // The last two numbers given to the creator, 1 and 16, travel as consecutive 16-bit words, hence
  // the offset of 2.
  EXPECT_EQ(create->Word(QVPCreateRequest::kOptions + 2), 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&create->record[QVPCreateRequest::kName + 1]),
                        create->record[QVPCreateRequest::kName]),
            "index.html");

  responder.objectType = 17;
  responder.nextObjectId = 320;
  responder.dataAfterOpen = {ObjectData(320, kDataEOF)};
  // The order matters: the reply names folder 90 and index 4, and the item record that follows is
  // recognised by them.
  responder.Queue(kQVPCreateObject, CreateReply(0, 90, 4));
  responder.Queue(kQVPObjectData, ObjectData(90, kDataList, 4));
  // The address goes into field 8012 as raw bytes with its NUL; the item closes and the
  // creator goes.
  ASSERT_TRUE(Pump([&] {
    const ResponderMessage* close = responder.Last(kQVPCloseObject);
    // Two things must hold: the server has been told to close 320, and the session no longer lists
    // it.
    return close != nullptr && close->Word(QVPCloseRequest::kObject) == 320 && s->FindObject(320) == nullptr;
  }));
  const ResponderMessage* open = responder.Last(kQVPOpenObject);
  EXPECT_EQ(open->Word(QVPOpenRequest::kContainer), 90);
  EXPECT_EQ(open->Word(QVPOpenRequest::kIndex), 4);
  const ResponderMessage* field = responder.Last(kQVPUpdateField);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->Word(QVPUpdateRequest::kFieldId), kFieldURL);
  // The kind word travels big-endian from the sender.
  EXPECT_EQ(field->record[QVPUpdateRequest::kKind] << 8 | field->record[QVPUpdateRequest::kKind + 1], kFieldURLType);
  const ResponderMessage* bytes = responder.Last(kQVPInsertFieldData);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes->Word(QVPInsertRequest::kDataType), kFieldURL);
  // The extra byte is the NUL. Checking the length first matters, because the next comparison
  // reads the bytes up to a NUL.
  ASSERT_EQ(bytes->Word(QVPInsertRequest::kLength), address.size() + 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes->record[QVPInsertRequest::kBytes])), address);
  ASSERT_TRUE(Pump([&] {
    for (CQVSendReply* o = s->FirstObject(); o != nullptr; o = o->nextObject)
      if (o == creator) return false;
    return true;
  }));
}

TEST_F(NewMessageTest, NoSessionLoggedInNoMessage) {
  CAppSession* s = new CAppSession;  // the session layer owns it; never connected
  // The login is checked before a document is made, so a session that never connected and a null
  // one get the same code and the list stays without a new message.
  EXPECT_EQ(OpenNewMessage(s, nullptr).code(), kSrvErrNotLoggedIn);
  EXPECT_EQ(OpenNewMessage(nullptr, nullptr).code(), kSrvErrNotLoggedIn);
  EXPECT_EQ(NewDoc(s), nullptr);
}

}  // namespace
