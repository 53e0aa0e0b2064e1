// Requests 41, 30, 59 and 34 through the dispatcher: a directory search streams a user list,
// a name check writes one match into a message or streams a name-match list, and a name of
// that list is selected into the message; request 59 lists the users logged in.
#include "server/dispatch/listrequests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "server/directory/crrecord.h"
#include "server/directory/odindex.h"
#include "server/directory/odmaint.h"
#include "server/dispatch/pseudorequests.h"
#include "server/dispatch/tests/request_fixture.h"
#include "server/dispatch/updaterequests.h"
#include "server/mail/addressbook.h"
#include "server/mail/nameresolve.h"
#include "server/mail/onlinesearch.h"
#include "server/service/chat.h"
#include "server/service/loginfacts.h"
#include "server/service/memforms.h"
#include "server/service/listings.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/service/tests/listing_fixture.h"
#include "server/session/sessevents.h"
#include "server/store/items/itemrec.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/access/privgroups.h"
#include "server/store/profiles/userprofile.h"
#include "server/service/wellknown.h"
#include "testing/manual_clock.h"

namespace {

using vell::testing::ContainerFile;
using vell::testing::ListItem;
using vell::testing::PStrOf;
using Sent = vell::testing::SentMessage;
using vell::testing::SentMessages;

std::vector<uint8_t> P(const std::string& s) {
  std::vector<uint8_t> v(1 + s.size());
  v[0] = static_cast<uint8_t>(s.size());
  std::memcpy(v.data() + 1, s.data(), s.size());
  return v;
}

constexpr uint16_t kPersons = 0x0008;  // filter bit 3: persons are listed

// The directory: Ann Baker (11), Bob Baker (12), Carl Dent (13) and the gateway "Internet" (20).
class ListRequests : public vell::testing::RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    ASSERT_EQ(ODCreateDirectory("C:\\PostOffice", "OrgDir", 1252), 0);
    ASSERT_EQ(ODOpenDirectory("C:\\PostOffice\\OrgDir"), 0);
    struct Person {
      const char* first;
      const char* last;
      const char* uid;
      uint32_t cid;
    };
    for (const Person& p : {Person{"Ann", "Baker", "ab", 11}, Person{"Bob", "Baker", "bb", 12},
                            Person{"Carl", "Dent", "cd", 13}}) {
      CR r;
      r.setNameType(kNTPerson);
      r.setFirstName(P(p.first).data());
      r.setLastName(P(p.last).data());
      r.setUserId(P(p.uid).data());
      r.setCid(p.cid);
      ASSERT_EQ(ODIndexCR(&r, p.cid), 0);
    }
    CR internet;
    internet.setNameType(kNTGateway);
    internet.setLastName(P("Internet").data());
    internet.setUserId(P("inet").data());
    internet.setCid(20);
    ASSERT_EQ(ODIndexCR(&internet, 20), 0);
    s_.privileges[0] = 0x0018;  // may address persons and lists
  }
  void TearDown() override {
    RequestTest::TearDown();
    ODCloseDirectory();
  }

  static std::vector<uint8_t> DirSearch(uint16_t kind, const std::string& text, uint16_t filter = 0) {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPDirSearchRequest::kClientRef, 77);
    (void)QVPSet16(r.data(), QVPDirSearchRequest::kKind, kind);
    (void)QVPSet16(r.data(), QVPDirSearchRequest::kFilter, filter);
    r[QVPDirSearchRequest::kText] = static_cast<uint8_t>(text.size());
    std::memcpy(&r[QVPDirSearchRequest::kText + 1], text.data(), text.size());
    return r;
  }
  static std::vector<uint8_t> NameCheck(int16_t object, const std::string& text, uint16_t dataType = 4,
                                        int16_t index = -1, uint8_t kind = 0) {
    using L = QVPNameCheckRequest;
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), L::kObject, static_cast<uint16_t>(object));
    (void)QVPSet16(r.data(), L::kDataType, dataType);
    (void)QVPSet16(r.data(), L::kIndex, static_cast<uint16_t>(index));
    r[L::kKind] = kind;
    r[L::kOptions] = 0x06;
    (void)QVPSet16(r.data(), L::kClientRef, 55);
    r[L::kText] = static_cast<uint8_t>(text.size());
    std::memcpy(&r[L::kText + 1], text.data(), text.size());
    return r;
  }

  // The names of the directory entries (data type 11) among `sent`; "EOF" for an end of data.
  static std::vector<std::string> Entries(const std::vector<Sent>& sent, uint16_t dataType) {
    std::vector<std::string> out;
    for (const Sent& m : sent) {
      if (m.code != 8) continue;
      if (m.U16(QVPObjectData::kDataType) == kDataEOF) out.push_back("EOF");
      if (m.U16(QVPObjectData::kDataType) != dataType) continue;
      out.push_back(dataType == kDataDirEntry ? m.PStr(kQVPObjDataPayload + QVPDirEntryData::kName)
                                              : m.PStr(kQVPObjDataPayload + QVPNameMatchData::kName));
    }
    return out;
  }

  // A message "Note" in the user's mailbox, opened: its client object number.
  uint16_t OpenMessage() {
    const int32_t home = static_cast<int32_t>(folder_);
    EXPECT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjConference, "MailBox", home, "MBox")})));
    EXPECT_TRUE(env_.Write("C1/MBox", ContainerFile(kObjFolder, {ListItem(kObjMessage, "Note", home, "N", kItemOutgoing)})));
    DocHeader h;
    h.SetU32(DocHeader::kMagic, kObjMagic);
    EXPECT_TRUE(env_.Write("C1/N", std::string(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize)));
    s_.userId = 0;
    EXPECT_EQ(Open(0, 0), 0);
    EXPECT_EQ(Open(opened_, 0), 0);
    EXPECT_EQ(Open(opened_, 0), 0);
    (void)Stream();
    return opened_;
  }
  // The To names of the open message.
  std::vector<std::string> ToNames(uint16_t message) {
    const std::vector<Sent> sent = Stream();
    (void)sent;
    OCB* doc = s_.openList;
    while (doc != nullptr && doc->ref != message) doc = doc->next;
    EXPECT_NE(doc, nullptr);
    std::vector<std::string> names;
    if (doc == nullptr) return names;
    const DocHeader h = OFRDocHeader(*doc->ofr);
    const uint8_t* data = smLock(&doc->ofr->data);
    for (uint16_t i = 0; data != nullptr && i < h.U16(DocHeader::kToCount); ++i) {
      const uint8_t* n = data + DataTypeOffset(h, 4, false) + i * kNameIDSize;
      names.emplace_back(reinterpret_cast<const char*>(n + 1), n[0]);
    }
    if (data != nullptr) smUnlock(&doc->ofr->data);
    return names;
  }
};

TEST_F(ListRequests, DirectorySearchByNameStreamsTheUserList) {
  s_.privilegedUser = 1;
  ASSERT_EQ(Request(41, DirSearch(1, "Baker", kPersons)), 0);
  const std::vector<Sent> answer = SentMessages();
  ASSERT_EQ(answer.size(), 2u);  // the reply and the first entry at once
  const uint16_t list = answer[0].U16(2);
  EXPECT_NE(list, 0);
  EXPECT_EQ(answer[0].U16(4), 77);
  EXPECT_EQ(answer[1].U16(QVPObjectData::kObjectNumber), list);
  EXPECT_EQ(answer[1].U16(QVPObjectData::kIndex), 0);
  EXPECT_EQ(answer[1].U32(kQVPObjDataPayload + QVPDirEntryData::kId), 11u);
  EXPECT_EQ(answer[1].PStr(kQVPObjDataPayload + QVPDirEntryData::kFirstText), "ab");
  EXPECT_EQ(answer[1].PStr(kQVPObjDataPayload + QVPDirEntryData::kSecondText), "Ann");
  const std::vector<Sent> rest = Stream();
  EXPECT_EQ(Entries(rest, kDataDirEntry), (std::vector<std::string>{"Baker", "EOF"}));
  EXPECT_EQ(rest[0].U16(QVPObjectData::kIndex), 1);
}

TEST_F(ListRequests, DirectorySearchKinds) {
  s_.privilegedUser = 1;
  // Everything, streamed in steps.
  ASSERT_EQ(Request(41, DirSearch(0, "")), 0);
  EXPECT_EQ(SentMessages().size(), 1u);
  EXPECT_EQ(Entries(Stream(), kDataDirEntry), (std::vector<std::string>{"Baker", "Baker", "Dent", "Internet", "EOF"}));
  // By user id: the entry and the end of data with the answer; nothing left to stream.
  ASSERT_EQ(Request(41, DirSearch(2, "cd", kPersons)), 0);
  EXPECT_EQ(Entries(SentMessages(), kDataDirEntry), (std::vector<std::string>{"Dent", "EOF"}));
  EXPECT_TRUE(Stream().empty());
  // By client id.
  ASSERT_EQ(Request(41, DirSearch(5, "12")), 0);
  EXPECT_EQ(Entries(Stream(), kDataDirEntry), (std::vector<std::string>{"Baker", "EOF"}));
  // Nobody by that name: an empty list.
  ASSERT_EQ(Request(41, DirSearch(1, "Zed", kPersons)), 0);
  EXPECT_EQ(Entries(SentMessages(), kDataDirEntry), std::vector<std::string>{});
  EXPECT_EQ(Entries(Stream(), kDataDirEntry), (std::vector<std::string>{"EOF"}));
}

TEST_F(ListRequests, DirectorySearchRefusals) {
  EXPECT_EQ(Request(41, DirSearch(1, "Baker", kPersons)), 1029);  // not an administrator
  s_.privilegedUser = 1;
  EXPECT_EQ(Request(41, DirSearch(9, "Baker")), 1017);
  EXPECT_EQ(Request(41, DirSearch(3, "No such group")), 1081);
  EXPECT_EQ(Request(41, DirSearch(5, "12x")), 1081);
  EXPECT_EQ(SentMessages()[0].U16(2), 0);
  EXPECT_EQ(s_.retrievalQueue, nullptr);
}

// Button 1 of a calendar group's (65) or conference group's (88) form opens the group's
// member list: a user list of the entries that carry the group, answered as the open with the
// list kind as its subtype, for administrators.
TEST_F(ListRequests, AGroupFormsMemberButtonListsTheGroupsMembers) {
  constexpr int32_t kTeam = 5;
  // Memory forms take ids of the running series, whose marks are kept nowhere here.
  ItemRecSetHooks({[](uint32_t, uint32_t) -> KLErr { return 0; }, nullptr});
  UIDSeriesStart(100, 100);
  struct Reset {
    ~Reset() {
      ResetPGs();
      ResetItemRecHooks();
    }
  } reset;
  ASSERT_EQ(InitPGs(8), 0);
  PGEntry team;
  team.setState(kPGInUse);
  team.SetPStr(PGEntry::kName, PGEntry::kNameField, P("Team").data());
  team.setKind(19);
  ASSERT_EQ(PutPGEntry(kTeam, team), 0);
  for (const auto& [last, cid] : {std::pair{"Elm", 14u}, std::pair{"Fox", 15u}}) {
    CR r;
    r.setNameType(kNTPerson);
    r.setLastName(P(last).data());
    r.setUserId(P(last).data());
    r.setCid(cid);
    ASSERT_EQ(PGAppendIndex(r.pgList(), kCRPGListField, kTeam, kCRPGListField), 0);
    ASSERT_EQ(ODIndexCR(&r, cid), 0);
  }
  auto showForm = [&](int16_t formId, const char* name) {
    OCB* form = nullptr;
    vell::testing::AsSession as(&s_);
    static const uint8_t kNoFields[] = {0};
    EXPECT_EQ(ShowMemForm(&s_, formId, kNoFields, 0, &form), 0);
    if (form == nullptr) return uint16_t{0};
    std::memcpy(form->name, P(name).data(), std::strlen(name) + 1);
    return static_cast<uint16_t>(form->ref);
  };
  const uint16_t calendarGroup = showForm(65, "Team");
  EXPECT_EQ(Open(calendarGroup, 1), 1029) << "administrators only";
  s_.privilegedUser = 1;
  ASSERT_EQ(Open(calendarGroup, 1), 0);
  const Sent answer = SentMessages()[0];
  EXPECT_EQ(answer.code, 7);
  EXPECT_EQ(answer.record[QVPOpenReply::kType], kObjUL);
  EXPECT_EQ(answer.record[QVPOpenReply::kView], 64);
  EXPECT_EQ(Entries(Stream(), kDataDirEntry), (std::vector<std::string>{"Elm", "Fox", "EOF"}));
  EXPECT_EQ(Open(calendarGroup, 2), 1017) << "no other button, and a memory form has no items";

  const uint16_t conferenceGroup = showForm(88, "Team");
  ASSERT_EQ(Open(conferenceGroup, 1), 0);
  EXPECT_EQ(SentMessages()[0].record[QVPOpenReply::kView], 100);
  EXPECT_EQ(Entries(Stream(), kDataDirEntry), (std::vector<std::string>{"Elm", "Fox", "EOF"}));
  EXPECT_EQ(Open(showForm(88, "Nobody"), 1), 1081) << "no group of the form's name";
}

TEST_F(ListRequests, ListsClosedBeforeTheyAreThroughLeaveNothingBehind) {
  s_.privilegedUser = 1;
  ASSERT_EQ(Request(41, DirSearch(0, "")), 0);
  ASSERT_EQ(Request(30, NameCheck(-1, "Baker")), 0);
  // TearDown closes both lists with their searches open; the session's bill must be back at 0.
}

TEST_F(ListRequests, NameCheckWithOneMatchAddressesTheMessage) {
  const uint16_t note = OpenMessage();
  ASSERT_EQ(Request(30, NameCheck(static_cast<int16_t>(note), "Dent")), 0);
  const Sent& reply = SentMessages()[0];
  EXPECT_EQ(reply.U16(QVPNameCheckReply::kList), 0);  // no match list
  EXPECT_EQ(reply.U16(QVPNameCheckReply::kClientRef), 55);
  EXPECT_EQ(reply.record[QVPNameCheckReply::kKind], kNTPerson);
  EXPECT_EQ(reply.record[QVPNameCheckReply::kFlags] & 0x0F, 1);
  EXPECT_EQ(reply.PStr(QVPNameCheckReply::kName), "Carl Dent");
  EXPECT_EQ(ToNames(note), (std::vector<std::string>{"Carl Dent"}));
}

// An empty name with kind 2 withdraws the entry at the index given; one that is not there is
// refused and the list stays as it is.
TEST_F(ListRequests, AnEmptyNameWithdrawsTheMessagesEntry) {
  const uint16_t note = OpenMessage();
  ASSERT_EQ(Request(30, NameCheck(static_cast<int16_t>(note), "Dent")), 0);
  ASSERT_EQ(ToNames(note), (std::vector<std::string>{"Carl Dent"}));
  const int16_t object = static_cast<int16_t>(note);
  for (const auto& [index, result, names] :
       {std::tuple{int16_t{1}, uint16_t{1030}, std::vector<std::string>{"Carl Dent"}},
        std::tuple{int16_t{0}, uint16_t{0}, std::vector<std::string>{}}}) {
    EXPECT_EQ(Request(30, NameCheck(object, "", 4, index, 2)), result) << index;
    EXPECT_EQ(ToNames(note), names) << index;
  }
}

TEST_F(ListRequests, NameCheckWithSeveralMatchesStreamsAMatchListToSelectFrom) {
  const uint16_t note = OpenMessage();
  ASSERT_EQ(Request(30, NameCheck(static_cast<int16_t>(note), "Baker")), 0);
  const Sent reply = SentMessages()[0];
  const uint16_t list = reply.U16(QVPNameCheckReply::kList);
  ASSERT_NE(list, 0);
  EXPECT_EQ(reply.record[QVPNameCheckReply::kFlags] & 0x0F, 2);
  EXPECT_EQ(Entries(Stream(), kDataNameMatch), (std::vector<std::string>{"Ann Baker", "Bob Baker", "EOF"}));
  EXPECT_TRUE(ToNames(note).empty());

  std::vector<uint8_t> select = Record();
  (void)QVPSet16(select.data(), QVPSelectItemRequest::kList, list);
  (void)QVPSet16(select.data(), QVPSelectItemRequest::kIndex, 1);
  (void)QVPSet32(select.data(), QVPSelectItemRequest::kTarget, 0xFFFFFFFF);
  EXPECT_EQ(Request(34, select), 0);
  EXPECT_EQ(ToNames(note), (std::vector<std::string>{"Bob Baker"}));
  (void)QVPSet16(select.data(), QVPSelectItemRequest::kIndex, 2);  // past the names sent
  EXPECT_EQ(Request(34, select), 1020);
  (void)QVPSet16(select.data(), QVPSelectItemRequest::kList, note);  // not a match list
  EXPECT_EQ(Request(34, select), 1014);
}

TEST_F(ListRequests, ANameCheckNamingAnEarlierMatchListWorksOnItsMessage) {
  const uint16_t note = OpenMessage();
  ASSERT_EQ(Request(30, NameCheck(static_cast<int16_t>(note), "Baker")), 0);
  const uint16_t list = SentMessages()[0].U16(QVPNameCheckReply::kList);
  (void)Stream();
  // Kind 2 takes entry 1 of the list into the message, without an answer.
  Request(30, NameCheck(static_cast<int16_t>(list), "", 4, 1, 2), nullptr, false);
  EXPECT_TRUE(SentMessages().empty());
  EXPECT_EQ(ToNames(note), (std::vector<std::string>{"Bob Baker"}));
  // A new text replaces the list: its one match goes into the list's message.
  ASSERT_EQ(Request(30, NameCheck(static_cast<int16_t>(list), "Dent", 99, 5)), 0);
  EXPECT_EQ(SentMessages()[0].U16(QVPNameCheckReply::kList), 0);
  EXPECT_EQ(ToNames(note), (std::vector<std::string>{"Bob Baker", "Carl Dent"}));
  EXPECT_EQ(Request(34, [list] {
              std::vector<uint8_t> r = Record();
              (void)QVPSet16(r.data(), QVPSelectItemRequest::kList, list);
              return r;
            }()),
            1005);  // the replaced list is closed
}

// A name checked against an open chat invites that user: Bob Baker's session (user 12) gets
// the invitation, and the chat streams its participants to its opener.
TEST_F(ListRequests, ANameCheckedIntoAChatInvitesItsUser) {
  // New chat ids come from the running counter, which keeps its marks nowhere here.
  ItemRecSetHooks({[](uint32_t, uint32_t) -> KLErr { return 0; }, nullptr});
  UIDSeriesStart(100, 100);
  s_.privileges[0] |= 0x0020;  // may chat
  std::memcpy(s_.userName, "\x03" "ann", 4);
  other_.userId = 12;
  ASSERT_EQ(Open(7, 0), 0);
  const uint16_t chat = opened_;
  std::vector<Sent> sent = Stream();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].U16(QVPObjectData::kDataType), 23);
  EXPECT_EQ(sent[0].PStr(kChatDataAt), "ann") << "the one participant so far";
  EXPECT_EQ(sent[1].U16(QVPObjectData::kDataType), kDataEOF);

  ASSERT_EQ(Request(30, NameCheck(static_cast<int16_t>(chat), "Bob")), 0);
  EXPECT_EQ(SentMessages()[0].PStr(QVPNameCheckReply::kName), "Bob Baker");
  SentMessages().clear();
  DrainSessionEvents(&other_);
  ASSERT_EQ(SentMessages().size(), 2u);
  EXPECT_EQ(SentMessages()[0].code, 60);
  EXPECT_EQ(SentMessages()[0].record[QVPOpenReply::kType], 15) << "an invitation opened for the client";
  EXPECT_EQ(SentMessages()[1].PStr(QVPInviteInfoData::kInviterName), "ann") << "who invites";

  // Several matches: the one chosen from the list is invited.
  ASSERT_EQ(Request(30, NameCheck(static_cast<int16_t>(chat), "Baker")), 0);
  const uint16_t list = SentMessages()[0].U16(QVPNameCheckReply::kList);
  (void)Stream();
  std::vector<uint8_t> select = Record();
  (void)QVPSet16(select.data(), QVPSelectItemRequest::kList, list);
  (void)QVPSet16(select.data(), QVPSelectItemRequest::kIndex, 0);
  EXPECT_EQ(Request(34, select), 1051) << "Ann Baker is not logged in";
  ResetChats();
  ResetItemRecHooks();
}

TEST_F(ListRequests, AMatchListEndsAtTheNameSearchLimit) {
  gNameSearchLimit = 1;
  ASSERT_EQ(Request(30, NameCheck(-1, "Baker")), 0);
  const std::vector<std::string> names = Entries(Stream(), kDataNameMatch);
  gNameSearchLimit = 250;
  EXPECT_EQ(names, (std::vector<std::string>{"Ann Baker", "EOF"}));
}

TEST_F(ListRequests, NameCheckWithoutAMessage) {
  // A name check without a message and one match: a one-entry list.
  ASSERT_EQ(Request(30, NameCheck(-1, "Dent")), 0);
  ASSERT_NE(SentMessages()[0].U16(QVPNameCheckReply::kList), 0);
  EXPECT_EQ(Entries(Stream(), kDataNameMatch), (std::vector<std::string>{"Carl Dent", "EOF"}));
  // No match: count 0 and no list.
  ASSERT_EQ(Request(30, NameCheck(-1, "Nobody")), 0);
  EXPECT_EQ(SentMessages()[0].U16(QVPNameCheckReply::kList), 0);
  EXPECT_EQ(SentMessages()[0].record[QVPNameCheckReply::kFlags], 0);
  // The server's own processes are found without the directory.
  ASSERT_EQ(Request(30, NameCheck(-1, "remote admin")), 0);
  EXPECT_EQ(SentMessages()[0].record[QVPNameCheckReply::kKind], kNTServerProcess);
  EXPECT_EQ(SentMessages()[0].PStr(QVPNameCheckReply::kName), "remote admin");
  // An object that is not open.
  EXPECT_EQ(Request(30, NameCheck(321, "Dent")), 1005);
}

// A name that starts more than one of an entry's names lists the entry once: "Da" starts
// both David and Davis.
TEST_F(ListRequests, AnEntryMatchedByTwoOfItsNamesIsListedOnce) {
  CR r;
  r.setNameType(kNTPerson);
  r.setFirstName(P("David").data());
  r.setInitials(P("D").data());
  r.setLastName(P("Davis").data());
  r.setUserId(P("dd").data());
  r.setCid(14);
  ASSERT_EQ(ODIndexCR(&r, 14), 0);
  for (const char* text : {"Da", "D", "Davis", "David", "dd"}) {
    ASSERT_EQ(Request(30, NameCheck(-1, text)), 0) << text;
    const std::vector<std::string> names = Entries(Stream(), kDataNameMatch);
    EXPECT_EQ(std::count(names.begin(), names.end(), "David D. Davis"), 1) << text << ": " << ::testing::PrintToString(names);
  }
}

// Request 59 (Who's Online, a chat's invitation list) lists the users of the logged-in
// sessions, whatever the directory holds: Ann Baker (this session) and Bob Baker (the other
// one), but not Carl Dent, who is in the directory and never logged in.
TEST_F(ListRequests, Request59ListsOnlyTheUsersLoggedIn) {
  NameHooks hooks{};
  hooks.onlineSearch = &OnlineNameSearch;
  SetNameHooks(hooks);
  auto user = [](const char* first, const char* last, uint32_t cid, Session* s) {
    CR r;
    r.setNameType(kNTPerson);
    r.setFirstName(P(first).data());
    r.setLastName(P(last).data());
    r.setCid(cid);
    std::memcpy(s->user, r.bytes(), kCRSize);
  };
  user("Ann", "Baker", 11, &s_);
  user("Bob", "Baker", 12, &other_);
  ASSERT_EQ(Request(59, NameCheck(-1, "")), 0);
  EXPECT_NE(SentMessages()[0].U16(QVPNameCheckReply::kList), 0);
  const std::vector<std::string> names = Entries(Stream(), kDataNameMatch);
  SetNameHooks(NameHooks{});
  EXPECT_EQ(names, (std::vector<std::string>{"Ann Baker", "Bob Baker", "EOF"}));
}

// A gateway address: the text before the last comma is the address, the name after it is
// searched; this server's own site name after the comma leaves the name local.
TEST_F(ListRequests, NameCheckSplitsAGatewayAddressAtTheLastComma) {
  ASSERT_EQ(Request(30, NameCheck(-1, "Dent, Carl, Internet")), 0);
  EXPECT_EQ(SentMessages()[0].record[QVPNameCheckReply::kKind], kNTGateway);
  EXPECT_EQ(SentMessages()[0].PStr(QVPNameCheckReply::kName), "Dent, Carl,Internet");
  (void)Stream();
  NameHooks hooks{};
  hooks.ownSiteName = [] { return reinterpret_cast<const unsigned char*>("\x04" "Home"); };
  SetNameHooks(hooks);
  ASSERT_EQ(Request(30, NameCheck(-1, "Carl Dent , home")), 0);
  SetNameHooks(NameHooks{});
  EXPECT_EQ(SentMessages()[0].record[QVPNameCheckReply::kKind], kNTPerson);
  EXPECT_EQ(SentMessages()[0].PStr(QVPNameCheckReply::kName), "Carl Dent");
  (void)Stream();
  // A person found with an address keeps none: only gateways and routes carry one.
  ASSERT_EQ(Request(30, NameCheck(-1, "someone,Dent")), 0);
  EXPECT_EQ(SentMessages()[0].PStr(QVPNameCheckReply::kName), "Carl Dent");
}

// The user's address book is searched before the directory: an exact list name is the one
// match; a partial one is followed by the directory's matches.
TEST_F(ListRequests, AddressBookListsAreFoundBeforeTheDirectory) {
  EXPECT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {})));
  UserProfileRef profile = NewUserProfileRef(false);
  s_.profile = &profile;
  const uint32_t unlimited = kNoDiskQuota;
  std::memcpy(s_.effectivePrivileges + kPrivDiskQuotaAt, &unlimited, 4);
  ItemRecSetHooks({[](uint32_t, uint32_t) -> KLErr { return 0; }, nullptr});
  UIDSeriesStart(100, 100);
  struct Restore {
    Session* s;
    ~Restore() {
      ResetItemRecHooks();
      AddressBookDrop(s);
      s->profile = nullptr;
    }
  } restore{&s_};
  {
    vell::testing::AsSession as(&s_);
    UserItem book;
    ASSERT_EQ(FindUserItem(&s_, nullptr, kUserItemAddressBook, true, &book), 0);
    CloseFoundContainer(&book.container, &book.ownsContainer);
    EXPECT_NE(profile.profile.U16(UserProfile::kOptions) & kProfileHasAddressBook, 0) << "made: marked";
    OCB* folder = nullptr;
    ASSERT_EQ(ObjOpen(book.id, &folder, kAccessReadWrite, false, 0), 0);
    for (const auto& [shown, id] : {std::pair<std::string, std::string>{"Bakers Club", "21"}, {"Dent", "22"},
                                    {"", "23"}, {"Baking Team", "0"}}) {
      ItemRec item = ListItem(kObjMessage, id, static_cast<int32_t>(folder_), id);
      const std::string subject = PStrOf(shown);
      item.SetPStr(ItemRec::kSubject, ItemRec::kSubjectField, reinterpret_cast<const unsigned char*>(subject.data()));
      int32_t index = -1;
      ASSERT_TRUE(AddItemRec(folder, &index, &item).ok());
    }
    ASSERT_TRUE(ItemsCloseBlock(&folder).ok());
  }
  // "Dent": the list of that name alone, though the directory has Carl Dent.
  ASSERT_EQ(Request(30, NameCheck(-1, "dent")), 0);
  EXPECT_EQ(SentMessages()[0].record[QVPNameCheckReply::kKind], kNTMailList);
  EXPECT_EQ(SentMessages()[0].record[QVPNameCheckReply::kFlags] & 0x0F, 1);
  EXPECT_EQ(Entries(Stream(), kDataNameMatch), (std::vector<std::string>{"Dent", "EOF"}));
  // "Bak": one partial list match, then both Bakers of the directory; the unnamed list and the
  // one without a client id are passed over.
  ASSERT_EQ(Request(30, NameCheck(-1, "Bak")), 0);
  EXPECT_EQ(SentMessages()[0].record[QVPNameCheckReply::kFlags] & 0x0F, 2);
  EXPECT_EQ(Entries(Stream(), kDataNameMatch),
            (std::vector<std::string>{"Bakers Club", "Ann Baker", "Bob Baker", "EOF"}));
  // Without the lists option the address book is not asked.
  std::vector<uint8_t> plain = NameCheck(-1, "dent");
  plain[QVPNameCheckRequest::kOptions] = 0x02;
  ASSERT_EQ(Request(59, plain), 0);
  EXPECT_NE(SentMessages()[0].record[QVPNameCheckReply::kKind], kNTMailList);
}

TEST(PrefixName, OldClientsKeepPrefixedNamesWithin23Characters) {
  struct Case {
    std::string prefix, name;
    bool old;
    std::string want;
  };
  for (const Case& c : {Case{"Site", "Ann Baker", false, "Site,Ann Baker"},
                        Case{"A long site name", "Ann Baker", true, "A long site n,Ann Baker"},
                        Case{"Site", std::string(23, 'x'), true, "," + std::string(22, 'x')},
                        Case{"Site", std::string(200, 'y'), false, "Site," + std::string(195, 'y')}}) {
    std::vector<uint8_t> prefix = P(c.prefix);
    std::vector<uint8_t> name = P(c.name);
    name.resize(256);
    PrefixName(prefix.data(), name.data(), c.old);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.data() + 1), name[0]), c.want) << c.prefix;
    if (c.old) {
      EXPECT_LE(name[0], 23);
    }
  }
}

}  // namespace

namespace {

class SystemMonitor : public vell::testing::RequestTest {};

TEST_F(SystemMonitor, StreamsOneRecordPerSessionSlot) {
  CR user;
  user.setFirstName(P("Ann").data());
  user.setLastName(P("Baker").data());
  user.setUserId(P("ab").data());
  std::memcpy(other_.user, user.bytes(), sizeof other_.user);
  other_.clientKind = 2;
  ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {})));
  ASSERT_EQ(Open(0, 0, &other_), 0);  // the other session lists its desktop
  {
    vell::testing::AsSession as(&s_);
    OCB* monitor = NewOCB();
    ASSERT_NE(monitor, nullptr);
    monitor->type = kObjSysInfo;
    monitor->session = &s_;
    monitor->ref = s_.nextObjectNumber++;
    LinkOCBQ(monitor);
  }
  const std::vector<Sent> sent = Stream();
  ASSERT_EQ(sent.size(), 3u);  // sessions 1 and 2, then the end of data
  EXPECT_EQ(sent[2].U16(QVPObjectData::kDataType), kDataEOF);
  const Sent& mine = sent[0];
  const Sent& theirs = sent[1];
  using L = QVPSessionInfoData;
  EXPECT_EQ(mine.U16(QVPObjectData::kDataType), kDataSessionInfo);
  EXPECT_EQ(mine.U16(kQVPObjDataPayload + L::kNumber), 1);
  EXPECT_EQ(theirs.U16(QVPObjectData::kIndex), 1);
  EXPECT_EQ(theirs.U16(kQVPObjDataPayload + L::kNumber), 2);
  EXPECT_EQ(theirs.record[kQVPObjDataPayload + L::kLineState], 2);  // a user attached
  EXPECT_EQ(theirs.U16(kQVPObjDataPayload + L::kFlags), (2 << 11) | 0x0080);
  EXPECT_EQ(theirs.PStr(kQVPObjDataPayload + L::kUser), "Ann Baker");
  EXPECT_EQ(theirs.PStr(kQVPObjDataPayload + L::kUserId), "ab");
  EXPECT_EQ(theirs.PStr(kQVPObjDataPayload + L::kObject), "ENInfo");
  ASSERT_EQ(theirs.record[kQVPObjDataPayload + L::kObjectCount], 1);
  EXPECT_EQ(theirs.record[kQVPObjDataPayload + L::kObjects], 0x80 | kObjDeskTop);  // being listed
  // The monitor's own session: the monitor being listed is not the object it looks at.
  EXPECT_EQ(mine.PStr(kQVPObjDataPayload + L::kObject), "");
}

// Server object 8 opens the monitor for an administrator, whose sessions then stream with
// the end of data after them; anyone else is refused as no administrator.
TEST_F(SystemMonitor, ServerObject8OpensItForAdministratorsOnly) {
  vell::testing::ScopedManualClock clock;
  EXPECT_EQ(Open(8, 0xFFFF), kSrvErrNotAdministrator);
  s_.privilegedUser = 1;
  ASSERT_EQ(Open(8, 0xFFFF), 0);
  ASSERT_FALSE(SentMessages().empty());
  EXPECT_EQ(SentMessages()[0].record[QVPOpenReply::kType], kObjSysInfo);
  const uint16_t monitor = opened_;
  const std::vector<Sent> sent = Stream();
  ASSERT_EQ(sent.size(), 3u);  // the two sessions, then the end of data
  for (const Sent& m : sent) EXPECT_EQ(m.U16(QVPObjectData::kObjectNumber), monitor);
  EXPECT_EQ(sent[0].U16(QVPObjectData::kDataType), kDataSessionInfo);
  EXPECT_EQ(sent[1].U16(QVPObjectData::kDataType), kDataSessionInfo);
  EXPECT_EQ(sent[2].U16(QVPObjectData::kDataType), kDataEOF);
  // The sessions are sent again every 10 seconds, not before.
  clock->Advance(9000);
  EXPECT_TRUE(Stream().empty());
  clock->Advance(1000);
  const std::vector<Sent> again = Stream();
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].U16(QVPObjectData::kIndex), 0);
  EXPECT_EQ(again[2].U16(QVPObjectData::kDataType), kDataEOF);
}

}  // namespace

namespace {

class ClientSettings : public vell::testing::RequestTest {};

TEST_F(ClientSettings, ArriveAsAnUpdateToObjectMinus3) {
  std::vector<uint8_t> r = Record();
  (void)QVPSet16(r.data(), 0, kUserInfoObject);
  (void)QVPSet16(r.data(), 2, 10001);
  (void)QVPSet16(r.data(), 8, 4);
  r[10] = 0;
  r[11] = 6;  // a 16-bit value
  r[12] = 0;
  r[13] = 3;
  EXPECT_EQ(Request(9, r), 0);
  EXPECT_EQ(s_.clientSettings[2], 3);
  (void)QVPSet16(r.data(), 2, 1001);  // any other field of object -3: no such object open
  EXPECT_EQ(Request(9, r), 1005);
}

}  // namespace
