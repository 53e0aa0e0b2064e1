// Chat windows against the test responder: a chat the server opens shows its participants and
// lines with their sounds (the user's own arrival silent), the transcript keeps below its cap,
// Send sends the input line (nothing when it is empty), an invitation names the picked user,
// and an extension chat refuses data it cannot send and cuts the data it sends to the link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/app/appsession.h"
#include "client/app/chat.h"
#include "client/app/cxhost.h"
#include "client/app/objectsregister.h"
#include "client/app/tests/appsession_fixture.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/text/textpane.h"
#include "protocol/qvp_records.h"
#include "runtime/kldialog.h"

namespace {

// The list lives for the whole process, because the sound hook is a plain function with no object
// to write to. It therefore carries over between tests until SetUp clears it.
std::vector<int32_t>& Sounds() {
  static std::vector<int32_t> sounds;
  return sounds;
}
int32_t RecordSound(int32_t id) {
  Sounds().push_back(id);
  return 1;
}

// Each test starts with a logged-in session and plays the server by queueing records on the
// responder. Chats opened through OpenChat use object number 50, which Participant and Event also
// write into their records.
class ChatTest : public AppSessionFixture {
 protected:
  // The order matters: the form classes, chat windows and sound hook are registered, and the
  // responder's desktop number and login options set, before the login runs. The wait for object
  // 99 lets the desktop window open before a test queues anything of its own.
  void SetUp() override {
    SetUpApp(&services);
    RegisterFormClasses();
    RegisterChats();
    SetSoundPlayer(&RecordSound);
    Sounds().clear();
    responder.desktopObjectId = 99;
    // The login asks for chat sounds (bit 7 of its flag word).
    responder.loginOptions = 0x80;
    session = AppSessionFixture::LoggedInApp();
    ASSERT_TRUE(Pump([&] { return session->FindObjectWindow(99) != nullptr; }));
  }
  // The sound player and window makers are set through free functions rather than on the session,
  // so they are put back to null here.
  void TearDown() override {
    SetSoundPlayer(nullptr);
    SetObjectWindowMaker(ObjWindowClass::kChat, nullptr);
    SetObjectWindowMaker(ObjWindowClass::kExtChat, nullptr);
    AppSessionFixture::TearDown();
  }
  // Queues a type 14 open record and pumps until the session has a window for object 50. A timeout
  // only records a failure and the lookup can then give null, so callers assert on the result
  // before using it.
  CChat* OpenChat() {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    r[QVPOpenReply::kType] = 14;
    (void)QVPSet16(r.data(), QVPOpenReply::kObjectNumber, 50);
    responder.Queue(60, r);
    EXPECT_TRUE(Pump([&] { return session->FindObjectWindow(50) != nullptr; }));
    return static_cast<CChat*>(session->FindObjectWindow(50));
  }
  // Puts the name in as a length byte at 8 with the characters from 9, so "ann" gives r[8] = 3 and
  // fills bytes 9 to 11. Nothing checks the length, so the name must fit in the rest of the
  // record.
  void Participant(int row, const std::string& name) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    (void)QVPSet16(r.data(), QVPObjectData::kObjectNumber, 50);
    (void)QVPSet16(r.data(), QVPObjectData::kDataType, 23);
    (void)QVPSet16(r.data(), QVPObjectData::kIndex, static_cast<uint16_t>(row));
    r[8] = static_cast<uint8_t>(name.size());
    std::memcpy(r.data() + 9, name.data(), name.size());
    responder.Queue(kQVPObjectData, r);
  }
  // The event goes at byte 8, the row at 10, the text length at 12 and the text from 13. An empty
  // text leaves a zero length.
  void Event(uint16_t event, uint16_t row, const std::string& text = "") {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    (void)QVPSet16(r.data(), QVPObjectData::kObjectNumber, 50);
    (void)QVPSet16(r.data(), QVPObjectData::kDataType, 22);
    (void)QVPSet16(r.data(), 8, event);
    (void)QVPSet16(r.data(), 10, row);
    r[12] = static_cast<uint8_t>(text.size());
    std::memcpy(r.data() + 13, text.data(), text.size());
    responder.Queue(kQVPObjectData, r);
  }
  // Counts over the whole received log, so a test can show that a request went out just once,
  // which looking at the last one cannot.
  int32_t Requests(int32_t code) {
    int32_t n = 0;
    for (const auto& m : responder.received()) n += m.code == code ? 1 : 0;
    return n;
  }

  CAppServices services;
  CAppSession* session = nullptr;
};

TEST_F(ChatTest, LinesShowWithTheirNamesAndSoundsAndTheOwnArrivalIsSilent) {
  CChat* chat = OpenChat();
  ASSERT_NE(chat, nullptr);
  ASSERT_NE(chat->transcript, nullptr);
  EXPECT_TRUE(chat->soundsOn);
  Participant(0, "ann");
  Participant(1, "bob");
  Event(kChatEventJoined, 0);            // the user herself: silent
  Event(kChatEventJoined, 1);            // bob arrives
  Event(kChatEventMessage, 1, "hello");  // bob speaks
  Event(kChatEventLeft, 1);              // and leaves: his row goes
  Event(kChatEventJoined, 5, "cy");      // an arrival before its row is named by the event
  // Five events make four sounds because the first arrival is silent. The fourth sound belongs to
  // the last event queued.
  ASSERT_TRUE(Pump([&] { return Sounds().size() == 4; }));
  EXPECT_EQ(Sounds(), (std::vector<int32_t>{kSoundChatJoined, kSoundChatMessage, kSoundChatLeft, kSoundChatJoined}));
  EXPECT_EQ(chat->TranscriptText(),
            "ann has joined the chat.\rbob has joined the chat.\rbob: hello\rbob has left the chat.\r"
            "cy has joined the chat.\r");
  EXPECT_EQ(chat->chatForm->GetBoxPtr(kChatParticipantsBox, 1), nullptr);
}

TEST_F(ChatTest, ALongTranscriptLosesItsOldest5000CharactersBeforeTheNextLine) {
  CChat* chat = OpenChat();
  ASSERT_NE(chat, nullptr);
  const std::string filler(32001, 'x');
  (void)chat->transcript->InsertTextAtEnd(reinterpret_cast<const uint8_t*>(filler.data()), 32001, nullptr, false,
                                          kUndoNone);
  // The leading byte is the length. The literal is split because a hex escape takes in every hex
  // digit that follows, and the "ca" of "cat" would be read as part of the number.
  const unsigned char name[] = "\x03" "cat";
  const unsigned char suffix[] = "\x02: ";
  chat->AddLine(name, suffix, reinterpret_cast<const uint8_t*>("hi"), 2);
  // 32001 less 5000 leaves 27001, and the new line "cat: hi" with its closing return adds 3 + 2 +
  // 2 + 1 = 8.
  EXPECT_EQ(chat->transcript->GetTextLength(), 27001 + 8);
}

TEST_F(ChatTest, SendSendsTheInputLineAndNothingWhenItIsEmpty) {
  CChat* chat = OpenChat();
  ASSERT_NE(chat, nullptr);
  (void)chat->DoCommand(kCmdChatSend);
  CBox* input = chat->chatForm->GetBoxPtr(kChatInputBox, 0);
  ASSERT_NE(input, nullptr);
  (void)chat->chatForm->SetBoxData(input, "good morning", 12);
  (void)chat->DoCommand(kCmdChatSend);
  ASSERT_TRUE(Pump([&] { return responder.Last(58) != nullptr; }));
  // DoCommand ran twice, so a count of one shows that the first call, with the empty line, sent
  // nothing.
  EXPECT_EQ(Requests(58), 1);
  const auto* sent = responder.Last(58);
  EXPECT_EQ(sent->Word(QVPChatControlRequest::kObject), 50);
  EXPECT_EQ(sent->Word(QVPChatControlRequest::kControl), 0);
  // Byte 4 of the request holds the text length and the text starts at byte 5.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sent->record[5]), sent->record[4]), "good morning");
  unsigned char left[256] = {};
  (void)chat->chatForm->GetBoxPString(input, left, 255);
  EXPECT_EQ(left[0], 0);  // the line is emptied
}

TEST_F(ChatTest, APickedUserIsInvitedWithTheListAndRow) {
  CChat* chat = OpenChat();
  ASSERT_NE(chat, nullptr);
  const unsigned char name[] = "\x03" "bob";
  chat->InviteFromList(name, 61, 4, -1, 0, 1);
  ASSERT_TRUE(Pump([&] { return responder.Last(34) != nullptr; }));
  EXPECT_EQ(responder.Last(34)->Word(QVPSelectItemRequest::kList), 61);
  EXPECT_EQ(responder.Last(34)->Word(QVPSelectItemRequest::kIndex), 4);
}

TEST_F(ChatTest, AnExtensionChatRefusesWhatCannotGoAndInvitesOnlyUsersWithTheExtension) {
  // This chat is built directly instead of being opened by the server, so the test gives it an
  // object number itself and ends with ScheduleDelete.
  auto* chat = new CExtChat(session);
  chat->objectId = 51;
  const char data[] = "payload";
  EXPECT_EQ(chat->SendData(57, data, 7, 0, 0), kCXNotAllInterpreted);        // another sub-code
  EXPECT_EQ(chat->SendData(58, nullptr, 7, 0, 0), kCXNotAllInterpreted);     // no data
  EXPECT_EQ(chat->SendData(58, data, 7, 0, 0), kCXOk);
  ASSERT_TRUE(Pump([&] { return responder.Last(58) != nullptr; }));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&responder.Last(58)->record[5]), 7), "payload");

  KLGetPendingAlert()->pending = 0;
  const unsigned char name[] = "\x03" "bob";
  chat->InviteFromList(name, 61, 4, -1, 0, 0);
  // The alert is checked straight after the call with no pumping between, so the refusal is
  // decided in the client without waiting for a reply.
  EXPECT_EQ(KLGetPendingAlert()->code2, kErrNoChatPlugin);
  EXPECT_EQ(responder.Last(34), nullptr);
  chat->ScheduleDelete();
}

TEST_F(ChatTest, AnExtensionChatSendsLongDataAsFieldPiecesThatRebuildIt) {
  auto* chat = new CExtChat(session);
  chat->objectId = 51;
  // The component is a local of the test and the chat only points to it. Its capability flag makes
  // SendData use field updates in place of request 58.
  CXComponent component;
  component.answer.capabilities = kCXCapChatAsData;
  chat->component = &component;
  std::string data(1300, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(chat->SendData(58, data.data(), static_cast<uint32_t>(data.size()), 0, 0), kCXOk);
  std::string rebuilt;
  int32_t pieces = 0;
  // The condition runs again on each pump and rereads the whole log, so the text and the count
  // start afresh each time.
  ASSERT_TRUE(Pump([&] {
    rebuilt.clear();
    pieces = 0;
    for (const auto& m : responder.received()) {
      if (m.code != kQVPUpdateField) continue;
      ++pieces;
      EXPECT_EQ(m.Word(QVPUpdateRequest::kObject), 51);
      EXPECT_EQ(m.Word(QVPUpdateRequest::kFieldId), 6);
      // Every piece carries the same index, so the data can be rebuilt only from the order in
      // which the pieces arrive.
      EXPECT_EQ(m.Word(QVPUpdateRequest::kIndex), 0);
      const uint16_t n = m.Word(QVPUpdateRequest::kCount);
      EXPECT_LE(n, kQVPRecordSize - QVPUpdateRequest::kBytes);
      rebuilt.append(reinterpret_cast<const char*>(&m.record[QVPUpdateRequest::kBytes]), n);
    }
    // Using >= lets surplus data end the wait as well, and the comparison below then reports it.
    return rebuilt.size() >= data.size();
  }));
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(rebuilt, data);
  EXPECT_EQ(responder.Last(58), nullptr);  // not as a chat line
  // The chat is deleted later, possibly after the local component is gone, so the pointer is
  // cleared first.
  chat->component = nullptr;
  chat->ScheduleDelete();
}

}  // namespace
