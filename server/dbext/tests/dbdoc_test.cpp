// Database documents through the request dispatcher: a form-7950 document naming the sample
// extension opens as the extension's answer object, which streams the parts the extension
// gives, at most BurstDB of them a pass; documents no extension serves open as plain ones.
#include "server/dbext/dbdoc.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/dbext/dbext.h"
#include "server/dbext/dbgateway.h"
#include "server/dbext/dbtrans.h"
#include "server/dbext/dbextreset.h"
#include "server/dbext/dbmonitor.h"
#include "server/dispatch/dispatcher.h"
#include "server/directory/crrecord.h"
#include "server/gateway/gatewaytable.h"
#include "server/mail/mtaqueue.h"
#include "server/dispatch/tests/request_fixture.h"
#include "server/service/driveret.h"
#include "server/service/namelists.h"
#include "server/service/objopen.h"
#include "server/service/putobjdata.h"
#include "server/service/tests/listing_fixture.h"
#include "server/session/formfields.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/privileges.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "testing/console_capture.h"
#include "testing/manual_clock.h"

namespace {

using vell::testing::ContainerFile;
using vell::testing::ListItem;
using vell::testing::SentMessage;
using vell::testing::SentMessages;

// A file that cannot be opened gives an empty string here, without failing the test at this point.
std::string SampleBytes() {
  std::ifstream in(VELL_DBEXT_SAMPLE, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A document of `formId` whose name part names `extension` (none when empty) and whose forms
// data holds one text field 1001 "hello".
std::string DbDocument(int16_t formId, const std::string& extension) {
  // One field: id 03 E9 (1001), value length 8, then the value: type 0, text length 5 and "hello",
  // 2 + 1 + 5 bytes. The explicit 12 is needed because the literal holds zero bytes, where a plain
  // conversion would stop.
  const std::string fields("\x03\xE9\x00\x08\x00\x00\x05hello", 12);
  DocHeader h;
  h.SetU32(DocHeader::kMagic, kObjMagic);
  h.SetU32(DocHeader::kOriginSite, kDocumentMagic);
  h.SetI16(DocHeader::kFormId, formId);
  h.SetU16(DocHeader::kToCount, extension.empty() ? 0 : 1);
  h.SetU32(DocHeader::kFormLength, static_cast<uint32_t>(fields.size()));
  // The offsets are asked for after the name count and form length are set, because DataTypeOffset
  // works from the header it is given.
  const int64_t names = DataTypeOffset(h, 4, true);
  const int64_t form = DataTypeOffset(h, 20, true);
  // The forms data comes last, so its offset plus its size is the file's size. The zero fill
  // leaves the unused rest of the name part empty.
  std::string bytes(static_cast<size_t>(form) + fields.size(), '\0');
  std::memcpy(bytes.data(), h.bytes(), DocHeader::kSize);
  if (!extension.empty()) {
    bytes[static_cast<size_t>(names)] = static_cast<char>(extension.size());
    std::memcpy(bytes.data() + names + 1, extension.data(), extension.size());
  }
  std::memcpy(bytes.data() + form, fields.data(), fields.size());
  return bytes;
}

// Gives the tests a desktop with three documents and a loaded sample extension. OpenItem starts a
// request and Pass lets the server stream; both return just the messages sent during their own
// call.
class DbDocTest : public vell::testing::RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    s_.privileges[0] |= kPrivSearchForm;
    s_.clientVersion = 5802;
    // A folder of its own: the fixture's post office owns the process's data folder.
    char folder[] = "/tmp/vell-dbext-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template has to be a writable array.
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_path_ = folder;
    ASSERT_EQ(chmod(folder, 0755), 0);
    {
      // The inner block closes the stream, so the whole file is on disk before LoadDbExtensions
      // looks into the folder.
      std::ofstream out(folder_path_ + "/SAMPLE.DLL", std::ios::binary);
      out << SampleBytes();
    }
    // Set before the load. A test that wants another behaviour of the sample unloads the
    // extensions, changes this variable and loads them again.
    setenv("VELL_DBSAMPLE_SAMPLE", "parts=9", 1);
    InstallDbDocumentHooks();
    ResetMonitors(0);
    SetBuiltinMonitorEntry(&MonitorEntry);
    ASSERT_EQ(LoadDbExtensions(folder_path_), 0);
    const int32_t home = static_cast<int32_t>(folder_);
    // The order fixes the indexes passed to OpenItem: 0 is the query for SAMPLE, 1 the document
    // without a name part, 2 the monitor document. The last argument names the file written below.
    ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjDocument, "Query", home, "Q"),
                                                                    ListItem(kObjDocument, "Nameless", home, "N"),
                                                                    ListItem(kObjDocument, "Monitor", home, "M")})));
    ASSERT_TRUE(env_.Write("C1/Q", DbDocument(7950, "SAMPLE")));
    ASSERT_TRUE(env_.Write("C1/N", DbDocument(7950, "")));
    ASSERT_TRUE(env_.Write("C1/M", DbDocument(7900, "")));
    ASSERT_EQ(Open(0, 0), 0);
    desk_ = opened_;
    OCB* desk = FindOCB(&s_, desk_, nullptr);
    ASSERT_NE(desk, nullptr);
    // With every right bit set on the desktop, a refusal in these tests does not come from a
    // missing right on it.
    desk->rights = 0xFFFFFFFF;
  }
  void TearDown() override {
    RequestTest::TearDown();
    ResetDbExtState();
    unsetenv("VELL_DBSAMPLE_SAMPLE");
    std::filesystem::remove_all(folder_path_);
  }
  // Request 7 for item `index` of the desktop: the messages it sent.
  std::vector<SentMessage> OpenItem(uint16_t index) {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPOpenRequest::kContainer, desk_);
    (void)QVPSet16(r.data(), QVPOpenRequest::kIndex, index);
    (void)QVPSet16(r.data(), QVPOpenRequest::kClientRef, 77);
    // Cleared first, so messages of earlier requests do not count. The result is returned as a
    // copy and survives the next clear.
    SentMessages().clear();
    vell::testing::AsSession as(&s_);
    EXPECT_EQ(DispatchRequest(&s_, 7, r.data()), 0);
    return SentMessages();
  }
  // One retrieval pass: the messages it sent.
  std::vector<SentMessage> Pass() {
    SentMessages().clear();
    vell::testing::AsSession as(&s_);
    bool idle = false;
    EXPECT_EQ(DriveRet(&s_, &idle).code(), 0);
    return SentMessages();
  }

  std::string folder_path_;
  uint16_t desk_ = 0;
};

TEST_F(DbDocTest, DocumentOpensAsTheAnswerObjectWhichStreamsEightPartsAPass) {
  const std::vector<SentMessage> open = OpenItem(0);
  // An answer object is announced by message 60; the open request itself then ends with message 7
  // and kSrvErrNothingToOpen, which here does not mean a failure.
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].code, 60);
  EXPECT_EQ(open[0].record[QVPOpenReply::kType], 17);
  EXPECT_EQ(open[0].U16(6), 7950) << "the answer's form id";
  const uint16_t answer = open[0].U16(QVPOpenReply::kObjectNumber);
  EXPECT_EQ(open[1].code, 7);
  EXPECT_EQ(open[1].U16(0), kSrvErrNothingToOpen);

  // Nine parts, each for its own index: a part for another index sends the one before.
  const std::vector<SentMessage> first = Pass();
  // A part goes out when one for another index follows it. Parts 0 to 7 are fetched in this pass,
  // so 0 to 6 are sent and 7 waits for the next.
  ASSERT_EQ(first.size(), 7u) << "eight parts moved, the eighth still held";
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].U16(QVPObjectData::kObjectNumber), answer);
    EXPECT_EQ(first[i].U16(QVPObjectData::kDataType), 20);
    EXPECT_EQ(first[i].U16(QVPObjectData::kIndex), i);
    // The field as the client reads it: id 1000 + i, wire type 6, the number, big-endian.
    const std::vector<uint8_t> field(first[i].record.begin() + QVPObjectData::kBytes,
                                     first[i].record.begin() + QVPObjectData::kBytes + 8);
    // For i = 3 the bytes are 03 EB 00 04 00 06 00 03: field 1003, four bytes of value, type 6,
    // number 3.
    EXPECT_EQ(field, (std::vector<uint8_t>{0x03, static_cast<uint8_t>(0xE8 + i), 0, 4, 0, 6, 0, static_cast<uint8_t>(i)}));
    EXPECT_EQ(first[i].U16(QVPObjectData::kLength), 8);
  }
  const std::vector<SentMessage> second = Pass();
  // The held part 7, then part 8 marked as the last chunk, then the end of data. Part 8 needs no
  // follower because the data ends after it.
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0].U16(QVPObjectData::kIndex), 7);
  EXPECT_EQ(second[1].U16(QVPObjectData::kIndex), 8);
  EXPECT_EQ(second[1].U16(QVPObjectData::kLength), QVPObjectData::kLastChunk | 8);
  EXPECT_EQ(second[2].U16(QVPObjectData::kDataType), 24) << "the end of data";
}

TEST_F(DbDocTest, DocumentsWithoutTheirExtensionOpenAsPlainDocuments) {
  // No name part: no extension, and the open goes on.
  std::vector<SentMessage> open = OpenItem(1);
  // A plain open shows in the first message being 7 with result 0, where an answer object would
  // have sent message 60 first.
  ASSERT_FALSE(open.empty());
  EXPECT_EQ(open[0].code, 7);
  EXPECT_EQ(open[0].U16(0), 0);
  // The monitor's form is for administrators only.
  open = OpenItem(2);
  ASSERT_FALSE(open.empty());
  // The session is not yet privileged here; the next test sets privilegedUser and opens the same
  // item successfully.
  EXPECT_EQ(open[0].code, 7);
  EXPECT_EQ(open[0].U16(0), 1030);
}

TEST_F(DbDocTest, AnAdministratorsServerMonitorStreamsItsPages) {
  s_.privilegedUser = 1;
  const std::vector<SentMessage> open = OpenItem(2);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].code, 60);
  EXPECT_EQ(open[0].U16(6), 7900);
  const uint16_t answer = open[0].U16(QVPOpenReply::kObjectNumber);
  EXPECT_EQ(open[1].U16(0), kSrvErrNothingToOpen);
  vell::testing::ScopedManualClock clock;
  // Time stands still under the manual clock, so the monitor sees no ticks pass but these.
  clock.AdvanceTicks(2);
  std::vector<SentMessage> sent;
  // The passes send for the whole session, so messages are kept by object number and those of
  // other objects are dropped.
  for (int pass = 0; pass < 10; ++pass)
    for (const SentMessage& m : Pass())
      if (m.U16(QVPObjectData::kObjectNumber) == answer) sent.push_back(m);
  int pages = 0;
  // The mask removes the top bit, so an empty page whose length field carries a flag there is not
  // counted as one with data.
  for (const SentMessage& m : sent)
    if (m.U16(QVPObjectData::kDataType) == 20 && (m.U16(QVPObjectData::kLength) & 0x7FFF) > 0) ++pages;
  EXPECT_EQ(pages, 3) << "the volume page stays empty without a volume table";
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().U16(QVPObjectData::kDataType), 24) << "the end of data";

  // A command from the client (an update of field 1303 on the answer) reaches the monitor.
  std::vector<uint8_t> r = Record();
  (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, answer);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, 1303);
  (void)QVPSet16(r.data(), QVPUpdateRequest::kLength, 4);
  // Numbers in the record are big-endian, so the low byte is the second: type 6 and value 1.
  // Together they make the four bytes set as the length.
  r[QVPUpdateRequest::kKind + 1] = 6;
  r[QVPUpdateRequest::kValue + 1] = 1;
  SentMessages().clear();
  {
    vell::testing::AsSession as(&s_);
    EXPECT_EQ(DispatchRequest(&s_, 9, r.data()), 0);
  }
  ASSERT_FALSE(SentMessages().empty());
  EXPECT_EQ(SentMessages().back().code, 9);
  EXPECT_EQ(SentMessages().back().U16(0), 0);
  // A part id below 1000 other than 20 and 24 is refused.
  (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, 30);
  // The record is reused with nothing but the field id changed, so the id alone causes the
  // different result. The dispatcher still returns 0; the refusal travels in the reply.
  SentMessages().clear();
  {
    vell::testing::AsSession as(&s_);
    EXPECT_EQ(DispatchRequest(&s_, 9, r.data()), 0);
  }
  ASSERT_FALSE(SentMessages().empty());
  EXPECT_EQ(SentMessages().back().U16(0), kSrvErrNotImplemented);
}

TEST_F(DbDocTest, ANamePutIntoAnAnswerGoesToItsExtension) {
  const std::vector<SentMessage> open = OpenItem(0);
  ASSERT_EQ(open.size(), 2u);
  OCB* answer = FindOCB(&s_, open[0].U16(QVPOpenReply::kObjectNumber), nullptr);
  ASSERT_NE(answer, nullptr);
  NameID name;
  // The literal is split because 'A' is a hexadecimal digit and would otherwise be read as part of
  // the escape.
  const unsigned char ann[] = "\x07" "Ann Lee";
  name.SetPStr(NameID::kName, NameID::kNameField, ann);
  name.SetU32(NameID::kId, 321);
  name.SetU8(NameID::kKind, 1);
  vell::testing::ConsoleCapture console;
  // PutObjData is called directly here, without the dispatcher, so the session scope is held to
  // the end of the test.
  vell::testing::AsSession as(&s_);
  // As the name request puts a resolved name into what the client addresses.
  EXPECT_EQ(PutObjData(answer, 4, 2, name.bytes(), kNameInsert, nullptr), 0);
  EXPECT_NE(console.Text().find("SAMPLE name Ann Lee kind=1 cid=321 remote=0 index=2"), std::string::npos)
      << console.Text();
  // A remote name carries its site and name as its text.
  const unsigned char remote[] = "\x0b" "Elsewhere,A";
  // The eleven-byte text replaces the record's own name in what the extension sees, while kind and
  // id still come from the record. Passing null above is what gave remote=0.
  EXPECT_EQ(PutObjData(answer, 4, 3, name.bytes(), kNameInsert, remote), 0);
  EXPECT_NE(console.Text().find("SAMPLE name Elsewhere,A kind=1 cid=321 remote=1 index=3"), std::string::npos)
      << console.Text();
  // Replacing or deleting is not offered to extensions.
  console.Clear();
  // The call reports success although nothing is forwarded, so the console text is the evidence.
  // It was cleared first because the two inserts left "SAMPLE name" lines that would spoil the
  // last check.
  EXPECT_EQ(PutObjData(answer, 4, 0, name.bytes(), kNameDelete, nullptr), 0);
  EXPECT_NE(console.Text().find("DB: Name delete/replace not yet implemented"), std::string::npos);
  EXPECT_EQ(console.Text().find("SAMPLE name"), std::string::npos);
}

TEST_F(DbDocTest, AnExtensionOffersAFile) {
  // SetUp has already loaded the sample in its streaming mode, so it is unloaded before the
  // variable changes.
  UnloadDbExtensions();
  setenv("VELL_DBSAMPLE_SAMPLE", "file", 1);
  ASSERT_EQ(LoadDbExtensions(folder_path_), 0);
  const std::vector<SentMessage> open = OpenItem(0);
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].code, 22) << "a download offer";
  EXPECT_EQ(open[0].record[QVPDownloadReply::kType], kObjQVF);
  EXPECT_EQ(open[0].PStr(QVPDownloadReply::kName), "REPORT.TXT");
  EXPECT_EQ(open[0].record[QVPDownloadReply::kInfo], 1);
  EXPECT_EQ(open[0].record[QVPDownloadReply::kInfo + 9], 10);
  EXPECT_EQ(open[0].record[QVPDownloadReply::kInfo + QVPFileInfo::kDataLength], 11) << "the rest after the name";
  EXPECT_EQ(open[1].code, 7);
  EXPECT_EQ(open[1].U16(0), kSrvErrNothingToOpen);
}

TEST_F(DbDocTest, AnExtensionsMessageNeedsSomewhereToBeMade) {
  UnloadDbExtensions();
  setenv("VELL_DBSAMPLE_SAMPLE", "message=Nobody+Known", 1);
  ASSERT_EQ(LoadDbExtensions(folder_path_), 0);
  // No folder of the recipient, no sender and no mailbox: refused, and nothing is made.
  vell::testing::ConsoleCapture console;
  std::vector<SentMessage> open = OpenItem(0);
  ASSERT_FALSE(open.empty());
  // The reply is checked for some error, not a particular one; the console text ties it to the
  // message.
  EXPECT_EQ(open.back().code, 7);
  EXPECT_NE(open.back().U16(0), 0);
  EXPECT_NE(console.Text().find("DB: Message failed"), std::string::npos);

  // With the session's mailbox the message is made there and queued.
  ItemRecSetHooks({[](uint32_t, uint32_t) -> KLErr { return 0; }, nullptr});
  console.Clear();
  // The open desktop serves as the mailbox. The pointer is cleared straight after the open, before
  // the assertions, so a failed one cannot leave it set.
  s_.mailbox = FindOCB(&s_, desk_, nullptr);
  // Counted beforehand and compared as a difference, so entries already in the queue do not
  // matter.
  const uint32_t queued = GetMTAQueueCounts().total;
  open = OpenItem(0);
  s_.mailbox = nullptr;
  ASSERT_FALSE(open.empty());
  EXPECT_EQ(open.back().U16(0), kSrvErrNothingToOpen) << console.Text();
  EXPECT_EQ(GetMTAQueueCounts().total, queued + 1) << "queued for delivery";
  EXPECT_EQ(console.Text().find("DB: Message failed"), std::string::npos);
  ResetItemRecHooks();
}

TEST_F(DbDocTest, AListedUidOpensThroughItsExtension) {
  UnloadDbExtensions();
  setenv("VELL_DBSAMPLE_SAMPLE", "uids=3", 1);
  ASSERT_EQ(LoadDbExtensions(folder_path_), 0);
  std::vector<SentMessage> sent = OpenItem(0);
  ASSERT_EQ(sent.size(), 2u);
  const uint16_t list = sent[0].U16(QVPOpenReply::kObjectNumber);
  // Lets the extension's list arrive first; the open below refers to an entry of it by index.
  for (int pass = 0; pass < 4; ++pass) (void)Pass();

  // Item 1 of the list: the extension gets its uid record back and answers with a new object.
  std::vector<uint8_t> r = Record();
  (void)QVPSet16(r.data(), QVPOpenRequest::kContainer, list);
  (void)QVPSet16(r.data(), QVPOpenRequest::kIndex, 1);
  SentMessages().clear();
  {
    vell::testing::AsSession as(&s_);
    EXPECT_EQ(DispatchRequest(&s_, 7, r.data()), 0);
    sent = SentMessages();
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].code, 60);
  const uint16_t answer = sent[0].U16(QVPOpenReply::kObjectNumber);
  // The list stays open beside the new answer, so messages have to be told apart by object number
  // below.
  EXPECT_NE(answer, list);
  EXPECT_EQ(sent[1].code, 7);
  EXPECT_EQ(sent[1].U16(0), kSrvErrNothingToOpen);
  bool found = false;
  for (int pass = 0; pass < 4 && !found; ++pass) {
    for (const SentMessage& m : Pass()) {
      if (m.U16(QVPObjectData::kObjectNumber) != answer || m.U16(QVPObjectData::kDataType) != 20) continue;
      // Field 1100, wire type 6, the value 100 + the record's number (1).
      const std::vector<uint8_t> field(m.record.begin() + QVPObjectData::kBytes, m.record.begin() + QVPObjectData::kBytes + 8);
      // 04 4C is 1100, then length 4, type 6 and 101, which shows that the extension received
      // record 1 and not another.
      EXPECT_EQ(field, (std::vector<uint8_t>{0x04, 0x4C, 0, 4, 0, 6, 0, 101}));
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(DbDocTest, AGatewaySessionPostsToTheMonitorThroughItsTransaction) {
  auto openGateway = [this] {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPOpenRequest::kContainer, static_cast<uint16_t>(-4));
    (void)QVPSet16(r.data(), QVPOpenRequest::kClientRef, 5);
    SentMessages().clear();
    vell::testing::AsSession as(&s_);
    EXPECT_EQ(DispatchRequest(&s_, 7, r.data()), 0);
    return SentMessages();
  };
  // A session that runs no gateway has none.
  std::vector<SentMessage> sent = openGateway();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].U16(0), kSrvErrNotFound);
  const uint8_t packet[] = {0, 0, 20, 0, 0, 0, 0, 0, 0x86, 0x80, 's', 't', 'a', 't', 'u', 's'};
  EXPECT_EQ(SendGatewayPart(&s_, packet, sizeof packet), kSrvErrNotFound);

  // A gateway client's goes to the monitor, whose view of form 8900 then has data.
  s_.clientKind = 10;
  sent = openGateway();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 7);
  EXPECT_EQ(sent[0].U16(0), 0);
  EXPECT_EQ(sent[0].U16(6), static_cast<uint16_t>(kDBKindGateway));
  // The table holds the sample at index 0 and the built-in monitor at index 1.
  DBExtensionRecord* monitor = DbExtensionAt(1);
  uint32_t view = 0, state = 0, moved = 0;
  ASSERT_EQ(DbBeginTransaction(monitor, 8900, 0, &view).code(), 0);
  EXPECT_EQ(DbTransactionState(monitor, view, &state, &moved).code(), 0);
  // The view is opened and found idle before the packet is sent, so the ready part seen afterwards
  // is the packet's doing.
  EXPECT_EQ(state, static_cast<uint32_t>(kDBStateNothing));
  {
    vell::testing::AsSession as(&s_);
    EXPECT_EQ(SendGatewayPart(&s_, packet, sizeof packet), 0);
  }
  EXPECT_EQ(DbTransactionState(monitor, view, &state, &moved).code(), 0);
  EXPECT_EQ(state, static_cast<uint32_t>(kDBStatePartReady));
  {
    vell::testing::AsSession as(&s_);
    // Closing needs the session's scope. The view was begun by hand and has no object to end it,
    // so the test ends it itself.
    CloseGatewayTransaction(&s_);
  }
  (void)DbEndTransaction(monitor, view);
}

// What the import copies of a session's gateway: its name entry, loose matching (option bit
// 6), the temporary mark and the batch administration mode; nothing without a gateway.
TEST_F(DbDocTest, ASessionsGatewayInfoIsItsEntrysNameOptionMarkAndBatchMode) {
  NameID name;
  SessionGatewayInfo info;
  // An index of -1 means the session has no gateway; info then keeps its defaults, as the next
  // checks show.
  s_.gatewayIndex = -1;
  EXPECT_FALSE(GetSessionGatewayInfo(&s_, &name, &info));
  EXPECT_FALSE(info.looseNames);
  EXPECT_EQ(info.temporary, 0u);
  EXPECT_EQ(info.batchMode, 0);
  // The table has to exist before AddGateway, whose returned index is what links the session to
  // the entry.
  ASSERT_EQ(AllocGatewayTable(kServerGateways), 0);
  GatewayRec g;
  g.name = "Peer";
  g.config.options = kGWOptLooseNames;
  g.config.batchMode = kGWBatchSuppress;
  g.temporary = 1;
  unsigned char last[] = "\x04" "Peer";
  g.entry.setNameType(kNTGateway);
  g.entry.setLastName(last);
  s_.gatewayIndex = AddGateway(g);
  ASSERT_GE(s_.gatewayIndex, 0);
  EXPECT_TRUE(GetSessionGatewayInfo(&s_, &name, &info));
  EXPECT_TRUE(info.looseNames);
  EXPECT_EQ(info.temporary, 1u);
  EXPECT_EQ(info.batchMode, kGWBatchSuppress);
  // Unlinked before the table is reset, so the session does not keep an index into a table that is
  // gone.
  s_.gatewayIndex = -1;
  ResetGatewayTable();
}

TEST_F(DbDocTest, ValuesTurnBetweenWireAndProcessorOrder) {
  const uint8_t shortValue[] = {0, 6, 0x12, 0x34};
  // The type and the number are turned separately: 00 06 12 34 becomes 06 00 34 12. The expected
  // bytes are those of a little-endian processor.
  EXPECT_EQ(ValueToHost(shortValue, 4), (std::vector<uint8_t>{6, 0, 0x34, 0x12}));
  const uint8_t longValue[] = {0, 14, 1, 2, 3, 4};
  // Type 14 turns four bytes as one number, not as two pairs.
  EXPECT_EQ(ValueToHost(longValue, 6), (std::vector<uint8_t>{14, 0, 4, 3, 2, 1}));
  const uint8_t text[] = {0, 0, 2, 'h', 'i'};
  // Text is left in place, and its type 0 looks the same in both orders, so the bytes come back
  // unchanged.
  EXPECT_EQ(ValueToHost(text, 5), std::vector<uint8_t>(text, text + 5));
  const std::vector<uint8_t> host = ValueToHost(longValue, 6);
  EXPECT_EQ(ValueToWire(host.data(), host.size()), std::vector<uint8_t>(longValue, longValue + 6));
  EXPECT_EQ(ValueToHost(shortValue, 3), (std::vector<uint8_t>{6, 0, 0x12})) << "a short value: only its type turns";
}

}  // namespace
