// The gateway client against a scripted peer: what it asks for, in what order, how it
// confirms what it took, and how it ends a run that goes wrong.
#include "server/gateway/gatewayclient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "server/gateway/gatewaysched.h"
#include "testing/manual_clock.h"

namespace {

constexpr uint8_t kObjFileType = 6;  // a File, as the peer reports a file

struct Sent {
  int32_t code;
  std::vector<uint8_t> record;
  uint16_t Word(int32_t at) const { return QVPRec16(record.data(), at); }
};

struct Item {
  int32_t parts = 0;
  bool finished = false;
  int32_t result = -1;
  std::vector<uint16_t> types;
};

// The peer's side and the import's side of one run.
struct Peer {
  std::vector<Sent> sent;
  std::vector<std::string> lines;
  std::vector<Item*> items;
  int32_t fileResult = 0;
  bool siteReleased = false;
  ~Peer() {
    for (Item* i : items) delete i;
  }
  GatewayClientStart Start(uint32_t flags) {
    GatewayClientStart s;
    s.userId = "GW_A";
    s.password = "pw";
    s.flags = flags | kGWCPassWhole | kGWCSiteData;
    s.io.context = this;
    s.io.send = [](void* p, int32_t code, uint8_t* rec) -> KLErr {
      static_cast<Peer*>(p)->sent.push_back({code, std::vector<uint8_t>(rec, rec + kQVPRecordSize)});
      return 0;
    };
    s.io.print = [](void* p, const char* line) { static_cast<Peer*>(p)->lines.push_back(line); };
    s.import.context = this;
    s.import.newSite = [](void*, const uint8_t*) { return true; };
    s.import.releaseSite = [](void* p) { static_cast<Peer*>(p)->siteReleased = true; };
    s.import.newMessage = [](void* p, uint16_t, const uint8_t*) -> void* {
      auto* item = new Item;
      static_cast<Peer*>(p)->items.push_back(item);
      return item;
    };
    s.import.part = [](void* m, const uint8_t* rec) {
      auto* item = static_cast<Item*>(m);
      ++item->parts;
      item->types.push_back(QVPRec16(rec, QVPObjectData::kDataType));
    };
    s.import.finish = [](void* m, int32_t result) -> KLErr {
      auto* item = static_cast<Item*>(m);
      item->finished = true;
      item->result = result;
      return result;
    };
    return s;
  }
  bool Logged(const std::string& text) const {
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<int32_t> Codes() const {
    std::vector<int32_t> codes;
    for (const Sent& s : sent) codes.push_back(s.code);
    return codes;
  }
};

uint8_t* Rec() {
  static uint8_t rec[kQVPRecordSize];
  std::memset(rec, 0, sizeof rec);
  return rec;
}

void LoginReply(GatewayClient* c, uint16_t version = 5802) {
  uint8_t* r = Rec();
  (void)QVPSet16(r, QVPLoginRecord::kServerVersion, version);
  r[QVPLoginRecord::kText] = 5;
  std::memcpy(r + QVPLoginRecord::kText + 1, "SiteB", 5);
  GatewayClientEvent(c, kQVPLogin, r);
}

void Open63(GatewayClient* c, int32_t rc, uint16_t object, uint8_t type, uint16_t index = 0) {
  uint8_t* r = Rec();
  (void)QVPSet16(r, QVPOpenReply::kItemResult, static_cast<uint16_t>(rc));
  (void)QVPSet16(r, QVPOpenReply::kItemIndex, index);
  (void)QVPSet16(r, QVPOpenReply::kItemRecord + QVPOpenReply::kResult, static_cast<uint16_t>(rc));
  r[QVPOpenReply::kItemRecord + QVPOpenReply::kType] = type;
  (void)QVPSet16(r, QVPOpenReply::kItemRecord + QVPOpenReply::kObjectNumber, object);
  GatewayClientEvent(c, kQVPOpenListItem, r);
}

void Data(GatewayClient* c, uint16_t object, uint16_t dataType, uint16_t index = 0, uint16_t length = 0) {
  uint8_t* r = Rec();
  (void)QVPSet16(r, QVPObjectData::kObjectNumber, object);
  (void)QVPSet16(r, QVPObjectData::kDataType, dataType);
  (void)QVPSet16(r, QVPObjectData::kIndex, index);
  (void)QVPSet16(r, QVPObjectData::kLength, length);
  GatewayClientEvent(c, kQVPObjectData, r);
}

// A message's parts as the peer streams them: envelope, subject, a To name, the body, the end.
void Message(GatewayClient* c, uint16_t object) {
  Data(c, object, kDataEnvelope);
  Data(c, object, kDataSubject);
  Data(c, object, kDataTo);
  Data(c, object, kDataBody, 0, 0x8005);
  Data(c, object, kDataEOF);
}

// Login, desktop (object 10) and the mailbox (object 11, type 24) opened.
GatewayClient* ToMailbox(Peer* peer, uint32_t flags) {
  GatewayClient* c = nullptr;
  EXPECT_EQ(StartGatewayClient(peer->Start(flags), &c), 0);
  LoginReply(c);
  Open63(c, 0, 10, 0);
  Open63(c, 0, 11, 24);
  return c;
}

class GatewayClientTest : public ::testing::Test {
 protected:
  void TearDown() override { gGatewayTrace = 0; }
  vell::testing::ScopedManualClock clock_;
};

TEST_F(GatewayClientTest, LogsInAsAGatewayPeerWithoutKeepingThePassword) {
  Peer peer;
  GatewayClient* c = nullptr;
  ASSERT_EQ(StartGatewayClient(peer.Start(0), &c), 0);
  ASSERT_EQ(peer.sent.size(), 1u);
  const Sent& login = peer.sent[0];
  EXPECT_EQ(login.code, kQVPLogin);
  EXPECT_EQ(login.Word(QVPLoginRequest::kClientFlags), 0x00C8) << "gateway peer, gateway login, kind 8";
  EXPECT_EQ(login.Word(QVPLoginRequest::kClientVersion), 5700);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(login.record.data() + 1), 4), "GW_A");
  EXPECT_EQ(GatewayClientState(c), kGWCLogin);
  DestroyGatewayClient(c);
}

TEST_F(GatewayClientTest, MailboxItemsAreTakenAndDeletedOrMarkedThenTheRunLogsOut) {
  for (const bool keep : {false, true}) {
    Peer peer;
    gGatewayTrace = 3;
    GatewayClient* c = ToMailbox(&peer, kGWCScanMailbox | (keep ? kGWCKeepRemote : 0));
    // The mailbox was asked for as special code 1.
    ASSERT_GE(peer.sent.size(), 3u);
    EXPECT_EQ(peer.sent[2].Word(QVPOpenRequest::kContainer), 1);
    EXPECT_EQ(peer.sent[2].Word(QVPOpenRequest::kIndex), 1);
    for (uint16_t i = 0; i < 3; ++i) {
      EXPECT_EQ(peer.sent.back().code, kQVPOpenListItem);
      EXPECT_EQ(peer.sent.back().Word(QVPOpenRequest::kContainer), 11);
      EXPECT_EQ(peer.sent.back().Word(QVPOpenRequest::kIndex), i);
      EXPECT_EQ(peer.sent.back().Word(QVPOpenRequest::kOpenFlags), 0xC0);
      Open63(c, 0, static_cast<uint16_t>(20 + i), 3, i);
      Message(c, static_cast<uint16_t>(20 + i));
    }
    Open63(c, 1020, 0, 0, 3);
    EXPECT_TRUE(peer.Logged("GWC: Next folder"));
    ASSERT_EQ(peer.items.size(), 3u);
    int confirms = 0;
    for (const Sent& s : peer.sent) {
      if (s.code == kQVPDeleteFieldData) {
        EXPECT_FALSE(keep);
        EXPECT_EQ(s.Word(0), 11);
        EXPECT_EQ(s.Word(QVPDeleteRequest::kDataType), 1);
        ++confirms;
      }
      if (s.code == kQVPUpdateField) {
        EXPECT_TRUE(keep);
        EXPECT_EQ(s.Word(QVPUpdateRequest::kFieldId), 15);
        ++confirms;
      }
    }
    EXPECT_EQ(confirms, 3);
    for (const Item* item : peer.items) {
      EXPECT_TRUE(item->finished);
      EXPECT_EQ(item->result, 0);
      // The subject went on ahead of the first name, the envelope with it.
      ASSERT_GE(item->types.size(), 4u);
      EXPECT_EQ(item->types[0], kDataSubject);
      EXPECT_EQ(item->types[1], kDataEnvelope);
      EXPECT_EQ(item->types[2], kDataTo);
    }
    EXPECT_EQ(peer.sent.back().code, kQVPLogout);
    EXPECT_EQ(GatewayClientState(c), kGWCLogout);
    GatewayClientEvent(c, kQVPLogout, Rec());
    EXPECT_EQ(GatewayClientState(c), kGWCFinished);
    EXPECT_EQ(GatewayClientResult(c), 0);
    DestroyGatewayClient(c);
    EXPECT_TRUE(peer.siteReleased);
  }
}

TEST_F(GatewayClientTest, AnItemTheImportCouldNotFileIsNotConfirmed) {
  Peer peer;
  GatewayClient* c = ToMailbox(&peer, kGWCScanMailbox);
  Open63(c, 0, 20, 3);
  peer.sent.clear();
  // The peer closes the item before its end: incomplete, left at the peer.
  uint8_t* r = Rec();
  (void)QVPSet16(r, QVPCloseReply::kObject, 20);
  GatewayClientEvent(c, kQVPCloseObject, r);
  ASSERT_EQ(peer.items.size(), 1u);
  EXPECT_EQ(peer.items[0]->result, kGWCErrIncomplete);
  for (const Sent& s : peer.sent) EXPECT_NE(s.code, kQVPDeleteFieldData);
  DestroyGatewayClient(c);
}

// A file item comes as its item record, its long file information, its recipient and its
// forks (the resource fork first): all are passed on and the file is finished by its end and
// confirmed. A part no file has is logged and passed over.
TEST_F(GatewayClientTest, AFileItemsPartsArePassedOnAndAPartNoFileHasIsNot) {
  Peer peer;
  GatewayClient* c = ToMailbox(&peer, kGWCScanMailbox);
  Open63(c, 0, 20, kObjFileType);
  Data(c, 20, kDataFileInfo);
  Data(c, 20, kDataFileInfoLong);
  Data(c, 20, kDataTo);
  Data(c, 20, kDataBody, 0, 0x8003);
  Data(c, 20, kRsrcFork, 0, 0x8004);
  Data(c, 20, kDataFork, 0, 0x0010);
  Data(c, 20, kDataFork, 1, 0x8010);
  Data(c, 20, kDataEOF);
  EXPECT_TRUE(peer.Logged("Illegal part in file"));
  ASSERT_EQ(peer.items.size(), 1u);
  EXPECT_TRUE(peer.items[0]->finished);
  EXPECT_EQ(peer.items[0]->result, 0);
  EXPECT_EQ(peer.items[0]->types, (std::vector<uint16_t>{kDataFileInfo, kDataFileInfoLong, kDataTo, kRsrcFork, kDataFork,
                                                         kDataFork}));
  bool confirmed = false;
  for (const Sent& s : peer.sent) confirmed = confirmed || s.code == kQVPDeleteFieldData;
  EXPECT_TRUE(confirmed);
  DestroyGatewayClient(c);
}

TEST_F(GatewayClientTest, WithNoFolderToScanTheRunOpensTheDesktopAndLogsOut) {
  Peer peer;
  GatewayClient* c = nullptr;
  ASSERT_EQ(StartGatewayClient(peer.Start(0), &c), 0);
  LoginReply(c);
  Open63(c, 0, 10, 0);
  EXPECT_EQ(peer.Codes(), (std::vector<int32_t>{kQVPLogin, kQVPOpenListItem, kQVPCloseObject, kQVPLogout}));
  DestroyGatewayClient(c);
}

// The peer logged in on this client's link for a run of its own: the client that is done
// keeps the link (no logout, no time-out) until the peer has logged out; a stop does not wait.
TEST_F(GatewayClientTest, ADoneRunKeepsTheLinkWhileThePeerRunsItsOwn) {
  for (const bool stopped : {false, true}) {
    Peer peer;
    static bool peerIn;
    peerIn = true;
    GatewayClientStart start = peer.Start(0);
    start.io.peerRunning = [](void*) { return peerIn; };
    GatewayClient* c = nullptr;
    ASSERT_EQ(StartGatewayClient(start, &c), 0);
    LoginReply(c);
    Open63(c, 0, 10, 0);
    EXPECT_EQ(peer.Codes(), (std::vector<int32_t>{kQVPLogin, kQVPOpenListItem, kQVPCloseObject}));
    EXPECT_EQ(GatewayClientState(c), kGWCHolding);
    clock_.AdvanceTicks(kGWCTimeoutTicks * 3);
    GatewayClientIdle(c);
    EXPECT_EQ(GatewayClientState(c), kGWCHolding) << "the peer's run has its own time-outs";
    if (stopped) StopGatewayClientRun(c, kGWCErrStopped);
    else peerIn = false;
    GatewayClientIdle(c);
    EXPECT_EQ(peer.sent.back().code, kQVPLogout);
    EXPECT_EQ(GatewayClientState(c), kGWCLogout);
    EXPECT_EQ(GatewayClientResult(c), stopped ? kGWCErrStopped : 0);
    DestroyGatewayClient(c);
  }
}

TEST_F(GatewayClientTest, RefusedItemsAreSkippedOrEndTheFolderForOldPeers) {
  for (const uint16_t version : {5802, 2000}) {
    Peer peer;
    GatewayClient* c = nullptr;
    ASSERT_EQ(StartGatewayClient(peer.Start(kGWCScanMailbox), &c), 0);
    LoginReply(c, version);
    Open63(c, 0, 10, 0);
    Open63(c, 0, 11, 24);
    Open63(c, 1030, 0, 0);
    EXPECT_TRUE(peer.Logged("Could not open gatewayed object, error 1030 (Access Denied). Skipped."));
    if (version >= 2226) {
      EXPECT_EQ(peer.sent.back().code, kQVPOpenListItem);
      EXPECT_EQ(peer.sent.back().Word(QVPOpenRequest::kIndex), 1) << "the next item";
    } else {
      EXPECT_EQ(peer.sent.back().code, kQVPLogout) << "the folder is left";
    }
    DestroyGatewayClient(c);
  }
}

TEST_F(GatewayClientTest, AMessageWithTwoAttachmentsEndsAfterBothDownloadsAndItsEnd) {
  Peer peer;
  GatewayClient* c = ToMailbox(&peer, kGWCScanMailbox);
  Open63(c, 0, 20, 3);
  Data(c, 20, kDataEnvelope);
  Data(c, 20, kDataAttach, 0);
  EXPECT_EQ(peer.sent.back().code, kQVPDownload);
  Data(c, 20, kDataAttach, 1);
  Data(c, 20, kDataEOF);
  EXPECT_FALSE(peer.items[0]->finished);
  for (uint16_t a = 0; a < 2; ++a) {
    uint8_t* r = Rec();
    (void)QVPSet16(r, QVPDownloadReply::kObjectNumber, static_cast<uint16_t>(30 + a));
    GatewayClientEvent(c, kQVPDownload, r);
    Data(c, static_cast<uint16_t>(30 + a), 12, 0, 0x8010);
    EXPECT_FALSE(peer.items[0]->finished);
    Data(c, static_cast<uint16_t>(30 + a), kDataEOF);
  }
  EXPECT_TRUE(peer.items[0]->finished);
  EXPECT_EQ(peer.items[0]->result, 0);
  DestroyGatewayClient(c);
}

// A download the peer refuses, or answers with a blank record that names no attachment object,
// is skipped at once (no data could ever come for it): the next attachment is asked for, and
// the item ends incomplete, so it is not confirmed and stays at the peer.
TEST_F(GatewayClientTest, ARefusedOrBlankDownloadReplyIsSkipped) {
  for (const uint16_t rc : {uint16_t{1030}, uint16_t{0}}) {
    Peer peer;
    GatewayClient* c = ToMailbox(&peer, kGWCScanMailbox);
    Open63(c, 0, 20, 3);
    Data(c, 20, kDataEnvelope);
    Data(c, 20, kDataAttach, 0);
    Data(c, 20, kDataAttach, 1);
    Data(c, 20, kDataEOF);
    uint8_t* r = Rec();
    (void)QVPSet16(r, QVPDownloadReply::kResult, rc);
    GatewayClientEvent(c, kQVPDownload, r);
    EXPECT_TRUE(peer.Logged("Skip bad attachment")) << rc;
    ASSERT_EQ(peer.sent.back().code, kQVPDownload) << "the second attachment is asked for";
    EXPECT_EQ(peer.sent.back().Word(QVPDownloadRequest::kIndex), 1);
    r = Rec();
    (void)QVPSet16(r, QVPDownloadReply::kObjectNumber, 31);
    GatewayClientEvent(c, kQVPDownload, r);
    Data(c, 31, 12, 0, 0x8010);
    Data(c, 31, kDataEOF);
    ASSERT_TRUE(peer.items[0]->finished);
    EXPECT_EQ(peer.items[0]->result, kGWCErrIncomplete);
    for (const Sent& s : peer.sent) EXPECT_NE(s.code, kQVPDeleteFieldData) << "not confirmed";
    DestroyGatewayClient(c);
  }
}

TEST_F(GatewayClientTest, NestedFoldersBelowTheDepthLimitAreSkipped) {
  Peer peer;
  GatewayClient* c = ToMailbox(&peer, kGWCScanOffline);
  // Offline conferences: desktop, the folder, and two nested folders make four levels.
  Open63(c, 0, 12, 2);
  Data(c, 12, kDataFileInfo);
  Open63(c, 0, 13, 2);
  Data(c, 13, kDataFileInfo);
  Open63(c, 0, 14, 2);
  EXPECT_TRUE(peer.Logged("Nested conference skipped"));
  EXPECT_EQ(peer.sent.back().code, kQVPOpenListItem);
  DestroyGatewayClient(c);
}

TEST_F(GatewayClientTest, SilenceAndMissingRepliesEndTheRun) {
  {
    Peer peer;
    GatewayClient* c = nullptr;
    ASSERT_EQ(StartGatewayClient(peer.Start(kGWCScanMailbox), &c), 0);
    clock_.AdvanceTicks(kGWCTimeoutTicks + 1);
    GatewayClientIdle(c);
    EXPECT_TRUE(peer.Logged("Reply timeout"));
    EXPECT_EQ(GatewayClientState(c), kGWCFinished) << "never logged in: finished at once";
    EXPECT_EQ(GatewayClientResult(c), kGWCErrNoReply);
    DestroyGatewayClient(c);
  }
  {
    Peer peer;
    GatewayClient* c = ToMailbox(&peer, kGWCScanMailbox);
    Open63(c, 0, 20, 3);
    clock_.AdvanceTicks(kGWCTimeoutTicks + 1);
    GatewayClientIdle(c);
    EXPECT_EQ(GatewayClientResult(c), kGWCErrSilence);
    EXPECT_EQ(peer.sent.back().code, kQVPLogout);
    DestroyGatewayClient(c);
    EXPECT_EQ(peer.items[0]->result, kGWCErrIncomplete) << "abandoned, not confirmed";
  }
  {
    Peer peer;
    GatewayClient* c = ToMailbox(&peer, kGWCScanMailbox);
    GatewayClientEvent(c, 38, Rec());
    EXPECT_EQ(GatewayClientResult(c), kGWCErrStopped);
    GatewayClientEvent(c, 77, Rec());
    EXPECT_TRUE(peer.Logged("GWC: Packet not handled 77"));
    DestroyGatewayClient(c);
  }
}

// The peer counts an item read as soon as it is opened, and its next-unread scan never offers
// a read item again. A run stopped (a full queue, a shut-down) while an open was on its way,
// or while an item was coming in, hands the item back: marked unread (request 9, field 15,
// value 1) and closed, before the logout. Without it the item stayed at the peer for good.
TEST_F(GatewayClientTest, AStoppedRunHandsBackTheItemsItOpenedButDidNotTake) {
  auto handedBack = [](const Peer& peer, uint16_t index, uint16_t object) {
    std::vector<int32_t> codes;
    for (const Sent& s : peer.sent) {
      if (s.code == kQVPUpdateField) {
        EXPECT_EQ(s.Word(0), 11);
        EXPECT_EQ(s.Word(QVPUpdateRequest::kFieldId), 15);
        EXPECT_EQ(s.Word(QVPUpdateRequest::kIndex), index);
        EXPECT_EQ(s.Word(QVPUpdateRequest::kWord), 1) << "unread again";
      }
      if (s.code == kQVPCloseObject && s.Word(QVPCloseRequest::kObject) == object) codes.push_back(s.code);
      if (s.code == kQVPUpdateField || s.code == kQVPLogout) codes.push_back(s.code);
    }
    return codes == std::vector<int32_t>{kQVPUpdateField, kQVPCloseObject, kQVPLogout};
  };
  {
    // Stopped with the open of item 1 on its way (item 0 taken and confirmed).
    Peer peer;
    GatewayClient* c = ToMailbox(&peer, kGWCScanMailbox);
    Open63(c, 0, 20, 3, 0);
    Message(c, 20);
    ASSERT_EQ(peer.sent.back().code, kQVPOpenListItem);
    StopGatewayClientRun(c, 0);
    EXPECT_NE(peer.sent.back().code, kQVPLogout) << "the logout waits for the open reply";
    GatewayClientEvent(c, kQVPDeleteFieldData, Rec());  // the confirm of item 0
    peer.sent.clear();
    Open63(c, 0, 21, 3, 1);
    Message(c, 21);  // its parts, already on their way, are dropped
    EXPECT_TRUE(handedBack(peer, 1, 21));
    ASSERT_EQ(peer.items.size(), 1u) << "nothing of item 1 went to the import";
    EXPECT_EQ(peer.items[0]->result, 0);
    EXPECT_FALSE(peer.Logged("not found")) << "late parts of a handed-back item are dropped quietly";
    GatewayClientEvent(c, kQVPUpdateField, Rec());  // the hand-back's reply is no confirm
    GatewayClientEvent(c, kQVPLogout, Rec());
    EXPECT_EQ(GatewayClientState(c), kGWCFinished);
    EXPECT_EQ(GatewayClientResult(c), 0);
    DestroyGatewayClient(c);
  }
  {
    // Stopped with item 0 coming in: the import drops it, the peer gets it back.
    Peer peer;
    GatewayClient* c = ToMailbox(&peer, kGWCScanMailbox);
    Open63(c, 0, 20, 3, 0);
    Data(c, 20, kDataEnvelope);
    peer.sent.clear();
    StopGatewayClientRun(c, kGWCErrStopped);
    EXPECT_TRUE(handedBack(peer, 0, 20));
    ASSERT_EQ(peer.items.size(), 1u);
    EXPECT_EQ(peer.items[0]->result, kGWCErrIncomplete);
    EXPECT_EQ(GatewayClientResult(c), kGWCErrStopped);
    DestroyGatewayClient(c);
  }
  {
    // No reply to the open at all: the run ends on the reply time-out, as before.
    Peer peer;
    GatewayClient* c = ToMailbox(&peer, kGWCScanMailbox);
    StopGatewayClientRun(c, kGWCErrStopped);
    clock_.AdvanceTicks(kGWCTimeoutTicks + 1);
    GatewayClientIdle(c);
    EXPECT_EQ(peer.sent.back().code, kQVPLogout);
    DestroyGatewayClient(c);
  }
}

// Replies the run did not ask for change nothing: object data for an object it never opened
// or has closed, and an open reply while an item is coming in, are logged and answered with no
// request; a refused login ends the run with the peer's code and nothing more is sent.
TEST_F(GatewayClientTest, RepliesOutOfTurnAndARefusedLoginChangeNothing) {
  {
    Peer peer;
    GatewayClient* c = ToMailbox(&peer, kGWCScanMailbox);
    Open63(c, 0, 20, 3);
    const size_t asked = peer.sent.size();
    Data(c, 99, kDataBody);
    EXPECT_TRUE(peer.Logged("ObjID 99 of ObjData 6 not found."));
    Open63(c, 0, 21, 3, 1);
    EXPECT_TRUE(peer.Logged("Not expecting an open reply"));
    EXPECT_EQ(peer.sent.size(), asked);
    ASSERT_EQ(peer.items.size(), 1u) << "the stray open made no item";
    Message(c, 20);
    EXPECT_EQ(peer.items[0]->result, 0) << "the item coming in was not disturbed";
    DestroyGatewayClient(c);
  }
  {
    // A folder streams its listing after its open reply, while the scan already asks for its
    // first unread item: a folder with nothing unread is closed before its listing and end
    // have come. They come later, for an object no longer open, and must not end the item the
    // next folder is giving (its own end does).
    Peer peer;
    GatewayClient* c = ToMailbox(&peer, kGWCScanDirSync | kGWCScanMailbox);  // 11: the dir-sync folder
    Open63(c, 1020, 0, 0);
    ASSERT_EQ(peer.sent.back().code, kQVPOpenListItem) << "the mailbox is asked for";
    EXPECT_EQ(peer.sent[peer.sent.size() - 2].code, kQVPCloseObject);
    EXPECT_EQ(peer.sent[peer.sent.size() - 2].Word(QVPCloseRequest::kObject), 11);
    Open63(c, 0, 12, 24);
    Open63(c, 0, 20, 3);
    Data(c, 20, kDataEnvelope);
    const size_t asked = peer.sent.size();
    Data(c, 11, kDataList);
    Data(c, 11, kDataEOF);
    EXPECT_TRUE(peer.Logged("ObjID 11 of ObjData 24 not found."));
    EXPECT_EQ(peer.sent.size(), asked);
    ASSERT_EQ(peer.items.size(), 1u);
    EXPECT_FALSE(peer.items[0]->finished);
    Data(c, 20, kDataSubject);
    Data(c, 20, kDataTo);
    Data(c, 20, kDataEOF);
    EXPECT_TRUE(peer.items[0]->finished);
    EXPECT_EQ(peer.items[0]->result, 0);
    EXPECT_EQ(peer.items[0]->types, (std::vector<uint16_t>{kDataSubject, kDataEnvelope, kDataTo}))
        << "nothing of the old folder went on";
    DestroyGatewayClient(c);
  }
  {
    Peer peer;
    GatewayClient* c = nullptr;
    ASSERT_EQ(StartGatewayClient(peer.Start(kGWCScanMailbox), &c), 0);
    uint8_t* r = Rec();
    (void)QVPSet16(r, QVPLoginRecord::kResult, 1003);
    GatewayClientEvent(c, kQVPLogin, r);
    EXPECT_EQ(GatewayClientState(c), kGWCFinished);
    EXPECT_EQ(GatewayClientResult(c), 1003);
    EXPECT_EQ(peer.sent.size(), 1u) << "only the login went out";
    DestroyGatewayClient(c);
  }
}

}  // namespace
