// The server monitor through a real session on 127.0.0.1: its pages reach the client as the
// dispatcher streams them between requests, a document opened after it streams while the
// monitor waits for its next refresh, and the refresh then arrives without any request.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/qvp_link.h"
#include "protocol/qvp_records.h"
#include "protocol/tests/linkpair_fixture.h"
#include "server/dbext/dbdoc.h"
#include "server/dbext/dbext.h"
#include "server/dbext/dbextreset.h"
#include "server/dbext/dbmonitor.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/dispatchreset.h"
#include "server/dispatch/objrequests.h"
#include "server/dispatch/requesttable.h"
#include "server/service/objopen.h"
#include "server/service/tests/listing_fixture.h"
#include "server/session/session.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/privileges.h"
#include "server/store/tests/storecore_fixture.h"
#include "testing/manual_clock.h"

namespace {

using vell::testing::AsSession;
using vell::testing::ContainerFile;
using vell::testing::ListItem;

struct Message {
  int32_t code;
  std::vector<uint8_t> record;
  uint16_t U16(int32_t at) const { return QVPRec16(record.data(), at); }
};

// A document of `formId` with a body of `body` bytes and no form data.
std::string PlainDocument(int16_t formId, uint32_t body) {
  DocHeader h;
  h.SetU32(DocHeader::kMagic, kObjMagic);
  h.SetU32(DocHeader::kOriginSite, kDocumentMagic);
  h.SetI16(DocHeader::kFormId, formId);
  h.SetU32(DocHeader::kBodyLength, body);
  std::string bytes(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize);
  bytes.append(body, 'b');
  return bytes;
}

class MonitorOverALink : public vell::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const int32_t home = static_cast<int32_t>(folder_);
    ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjDocument, "Monitor", home, "M"),
                                                                    ListItem(kObjDocument, "Notes", home, "N")})));
    ASSERT_TRUE(env_.Write("C1/M", PlainDocument(7900, 0)));
    ASSERT_TRUE(env_.Write("C1/N", PlainDocument(0, 20000)));
    char folder[] = "/tmp/vell-dbsession-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    extensions_ = folder;
    ASSERT_EQ(chmod(folder, 0755), 0);
    InstallDbDocumentHooks();
    ResetMonitors(0);
    SetBuiltinMonitorEntry(&MonitorEntry);
    ASSERT_EQ(LoadDbExtensions(extensions_), 0);

    ASSERT_EQ(MakeLink(&server_, kConnTCPStream, "TCPLISTEN 1 TCPLOCPORT 0 ORIG 0 MODEM 0", nullptr, nullptr, nullptr,
                       nullptr, nullptr, 1).code(), 0);
    const std::string calling =
        "SERVER 127.0.0.1 TCPREMPORT " + std::to_string(vell::testing::ListeningPort(server_)) + " MODEM 0";
    ASSERT_EQ(MakeLink(&client_, kConnTCPStream, calling.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, 0).code(),
              0);
    vell::testing::ConnectPair(client_, server_);
    s_.number = 1;
    s_.memLimit = 10000000;
    s_.clientVersion = 5802;
    s_.state = kSessLoggedIn;
    s_.link = server_;
    s_.privileges[0] |= kPrivSearchForm;
    s_.privilegedUser = 1;
    SetSessionHome(&s_, 1, static_cast<uint32_t>(folder_));
    ASSERT_EQ(InstallRequestTable(), 0);
  }
  void TearDown() override {
    CloseObjectsOfSession(&s_);
    EXPECT_EQ(s_.memUsed, 0);
    ResetDispatchState();
    vell::testing::ClosePair(client_, server_);
    ResetDbExtState();
    std::filesystem::remove_all(extensions_);
  }

  void Send(int32_t code, uint8_t* record) { EXPECT_EQ(LinkSendEvent(client_, code, record, 0).code(), 0); }
  void OpenItem(uint16_t container, uint16_t index) {
    uint8_t rec[kQVPRecordSize] = {};
    (void)QVPSet16(rec, QVPOpenRequest::kContainer, container);
    (void)QVPSet16(rec, QVPOpenRequest::kIndex, index);
    Send(7, rec);
  }
  // Runs both ends until `done` says so over what the client has received; false on time-out.
  template <typename F>
  bool Until(F done) {
    return vell::testing::UntilPair([&] {
      (void)LinkIdle(client_);
      (void)LinkIdle(server_);
      {
        AsSession as(&s_);
        RequestDispatcher(&s_);
      }
      int32_t code = 0, eventFlag = 0;
      uint8_t record[kQVPRecordSize] = {};
      EXPECT_EQ(LinkGetEvent(client_, &code, record, &eventFlag).code(), 0);
      if (code != 0) got_.push_back({code, std::vector<uint8_t>(record, record + kQVPRecordSize)});
      return done();
    });
  }
  // Whether object `number`'s end of data has arrived `times` times.
  bool Ended(uint16_t number, int times) {
    int n = 0;
    for (const Message& m : got_)
      if (m.code == 8 && m.U16(QVPObjectData::kObjectNumber) == number && m.U16(QVPObjectData::kDataType) == kDataEOF) ++n;
    return n >= times;
  }
  // The non-empty pages object `number` has sent.
  int Pages(uint16_t number) const {
    int n = 0;
    for (const Message& m : got_)
      if (m.code == 8 && m.U16(QVPObjectData::kObjectNumber) == number && m.U16(QVPObjectData::kDataType) == kDataForm &&
          (m.U16(QVPObjectData::kLength) & QVPObjectData::kLengthMask) != 0)
        ++n;
    return n;
  }
  // The client object number the reply `code` gave.
  uint16_t Opened(int32_t code) const {
    for (const Message& m : got_)
      if (m.code == code) return m.U16(QVPOpenReply::kObjectNumber);
    return 0;
  }

  // The codes and results the client received, for failure messages.
  std::string Codes() const {
    std::string out;
    for (const Message& m : got_) out += std::to_string(m.code) + ":" + std::to_string(m.U16(0)) + " ";
    return out;
  }

  std::string extensions_;
  Session s_;
  LCB* server_ = nullptr;
  LCB* client_ = nullptr;
  std::vector<Message> got_;
};

TEST_F(MonitorOverALink, TheMonitorRefreshesAndHoldsUpNoOtherStream) {
  vell::testing::ScopedManualClock clock;
  OpenItem(0, 0);
  ASSERT_TRUE(Until([&] { return Opened(7) != 0; }));
  const uint16_t desk = Opened(7);
  ASSERT_TRUE(Until([&] { return Ended(desk, 1); }));

  // A long document, then the monitor: the monitor goes to the head of the queue and waits
  // there for its first refresh, and the document streams all the same.
  got_.clear();
  OpenItem(desk, 1);
  OpenItem(desk, 0);
  ASSERT_TRUE(Until([&] { return Opened(60) != 0 && Opened(7) != 0; })) << Codes();
  const uint16_t monitor = Opened(60);
  const uint16_t notes = Opened(7);
  ASSERT_TRUE(Until([&] { return Ended(notes, 1); })) << "held up behind the monitor: " << Codes();
  EXPECT_EQ(Pages(monitor), 0);

  // Its refresh comes due: the pages stream without a request.
  clock.AdvanceTicks(2);
  ASSERT_TRUE(Until([&] { return Ended(monitor, 1); })) << Codes();
  const int firstPages = Pages(monitor);
  EXPECT_GE(firstPages, 3);

  // Nothing more before the interval; once it has passed, the next refresh.
  got_.clear();
  clock.AdvanceTicks(100);
  int polls = 0;
  (void)Until([&] { return !got_.empty() || ++polls > 2000; });
  EXPECT_TRUE(got_.empty()) << Codes();
  clock.AdvanceTicks(81);
  ASSERT_TRUE(Until([&] { return Ended(monitor, 1); })) << "the monitor never refreshed";
  EXPECT_EQ(Pages(monitor), firstPages);
}

}  // namespace
