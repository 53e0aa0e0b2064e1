// File transfer and user maintenance through the dispatcher for a logged-in session: files
// uploaded in blocks into a folder and streamed back by a download, an interrupted upload
// restarted at its offset, an attachment uploaded to a note, and a password change that the
// next login takes.
#include "server/dispatch/transferrequests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/requesttable.h"
#include "server/dispatch/objrequests.h"
#include "server/dispatch/tests/request_fixture.h"
#include "server/dispatch/tests/stats_capture.h"
#include "server/dispatch/updaterequests.h"
#include "server/service/itemscan.h"
#include "server/service/login.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/service/tests/listing_fixture.h"
#include "server/service/transfer.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/items/attach.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/profformat.h"
#include "server/store/access/rights.h"
#include "server/store/format/srverrors.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/postoffice/userhome.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/volumes/voltable.h"
#include "server/store/tests/items_fixture.h"
#include "server/fid/fid.h"
#include "server/directory/odfind.h"
#include "server/directory/odindex.h"
#include "server/directory/odmaint.h"
#include "server/store/access/adminchk.h"

namespace {

using vell::testing::AsSession;
using vell::testing::ContainerFile;
using vell::testing::ListItem;
using vell::testing::PStrOf;
using Sent = vell::testing::SentMessage;
using vell::testing::SentMessages;

// Together 0x5040. BadUploadsAreRefusedAndMakeNothing leaves only 0x1000 of these bits and expects
// the upload to be refused.
constexpr uint16_t kUploadPrivileges = 0x0040 | 0x1000 | 0x4000;

// Adds a small post office to the request fixture, with a desktop holding an empty folder and a
// mailbox with one note, and helpers that build the transfer records, send forks and collect a
// download. files_ and note_ are client object numbers: they go stale when the session's objects
// are closed, and OpenFolder or OpenNote must then be called again.
class TransferRequests : public vell::testing::RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    const int32_t home = static_cast<int32_t>(folder_);
    // The desktop holds a folder for files and the mailbox with a note.
    ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjFolder, "Files", home, "FBox"),
                                                                    ListItem(kObjConference, "MailBox", home, "MBox")})));
    ASSERT_TRUE(env_.Write("C1/FBox", ContainerFile(kObjFolder, {})));
    ASSERT_TRUE(env_.Write("C1/MBox", ContainerFile(kObjFolder, {ListItem(kObjMessage, "Note", home, "N", kItemOutgoing)})));
    // The note is a bare document header, which is why AMessageDownloadsAsAFile expects exactly
    // DocHeader::kSize bytes.
    DocHeader h;
    h.SetU32(DocHeader::kMagic, kObjMagic);
    ASSERT_TRUE(env_.Write("C1/N", std::string(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize)));
    // Replaces the user id 7 set by the base fixture. The restart test shows the difference: with
    // a right taken from the folder, user 7 is refused and user 0 goes on.
    s_.userId = 0;
    s_.privileges[0] = kUploadPrivileges;
    // Time and disk space are unlimited by default, so a test meets these limits only after it has
    // written its own record over effectivePrivileges.
    UserPrivileges p;
    p.setDailyTime(kUnlimited);
    p.setDiskQuota(kUnlimited);
    std::memcpy(s_.effectivePrivileges, p.bytes(), kPrivRecordSize);
    ASSERT_EQ(OpenFolder(), 0);
  }

  // Opens the desktop and the file folder in it (folder_number_).
  int32_t OpenFolder() {
    // Each Open leaves its object number in opened_, which the next call uses as the container.
    // Item 0 of the desktop is the file folder and item 1 the mailbox.
    int32_t e = Open(0, 0);
    if (e == 0) e = Open(opened_, 0);
    files_ = opened_;
    return e;
  }
  // Opens the mailbox and the note in it (note_).
  int32_t OpenNote() {
    int32_t e = Open(0, 0);
    if (e == 0) e = Open(opened_, 1);
    if (e == 0) e = Open(opened_, 0);
    note_ = opened_;
    // The rights are set on the open object itself, so they last only until it is closed. The
    // check for null matters when one of the opens failed.
    if (OCB* b = FindOCB(&s_, note_, nullptr)) b->rights |= kRightEditItems | kRightDownloadFiles;
    return e;
  }

  // Builds the record for request 21 (a file into a folder) as well as request 27 (an attachment
  // to a note). Negative sizes pass through the cast unchanged in their bits: -1 travels as
  // 0xFFFFFFFF, which lets the tests send sizes the server has to refuse.
  static std::vector<uint8_t> Upload(uint16_t container, const std::string& name, int32_t dataSize, int32_t rsrcSize,
                                     uint16_t mode = 0) {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPUploadRequest::kMode, mode);
    (void)QVPSet16(r.data(), QVPUploadRequest::kContainer, container);
    (void)QVPSet16(r.data(), QVPUploadRequest::kClientRef, 5);
    (void)QVPSet32(r.data(), QVPUploadRequest::kFileType, 0x54455854);
    const std::string n = PStrOf(name);
    std::memcpy(&r[QVPUploadRequest::kName], n.data(), n.size());
    (void)QVPSet32(r.data(), QVPUploadRequest::kDataSize, static_cast<uint32_t>(dataSize));
    (void)QVPSet32(r.data(), QVPUploadRequest::kRsrcSize, static_cast<uint32_t>(rsrcSize));
    return r;
  }
  // The length word carries the end mark in its top bit: a last block of 500 bytes is 0x81F4, and
  // an empty last block is 0x8000. The bytes are copied without a check, so they must fit into the
  // record after kBlockBytes.
  static std::vector<uint8_t> Block(uint16_t object, uint16_t fork, const std::string& bytes, bool last) {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPInsertRequest::kObject, object);
    (void)QVPSet16(r.data(), QVPInsertRequest::kDataType, fork);
    (void)QVPSet16(r.data(), QVPInsertRequest::kBlockLength, static_cast<uint16_t>(bytes.size() | (last ? 0x8000 : 0)));
    std::memcpy(&r[QVPInsertRequest::kBlockBytes], bytes.data(), bytes.size());
    return r;
  }
  // Sends a fork in blocks of at most 500 bytes, the last one marked.
  void SendFork(uint16_t object, uint16_t fork, const std::string& bytes, bool last = true) {
    size_t at = 0;
    // The body runs at least once, so an empty fork still sends one block with the end mark. 1500
    // bytes go as three blocks of 500 with the third marked; 700 bytes with `last` false go as 500
    // and 200, neither marked.
    do {
      const std::string part = bytes.substr(at, 500);
      at += part.size();
      const bool end = last && at >= bytes.size();
      // A block that is accepted gets no reply, hence -1 and no expected answer. A refused block
      // is answered with its error, so tests of refusals call Request themselves instead of this
      // helper.
      EXPECT_EQ(Request(10, Block(object, fork, part, end), nullptr, false), -1) << "block at " << at;
      EXPECT_TRUE(s_.moreRequests);
    } while (at < bytes.size());
  }
  // The client reference 9 comes back in the reply, where DownloadBack checks it. Fork 0 with
  // offset 0 asks for the whole file.
  static std::vector<uint8_t> Download(uint16_t container, uint16_t index, uint16_t fork = 0, uint32_t offset = 0) {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPDownloadRequest::kContainer, container);
    (void)QVPSet16(r.data(), QVPDownloadRequest::kIndex, index);
    (void)QVPSet16(r.data(), QVPDownloadRequest::kClientRef, 9);
    (void)QVPSet16(r.data(), QVPDownloadRequest::kFork, fork);
    (void)QVPSet32(r.data(), QVPDownloadRequest::kOffset, offset);
    return r;
  }
  // Downloads item `index` of `container` and streams it: the two forks as received.
  struct Received {
    // Stays the only meaningful member when the request is refused, since DownloadBack then
    // returns before it reads anything else.
    int32_t result = -1;
    std::string data, rsrc, name;
    uint32_t dataLength = 0, rsrcLength = 0;
    bool ended = false;
  };
  // Requests the item, then sorts the streamed messages into forks by their data type. The forks
  // are joined in order of arrival but their order relative to each other is not checked here;
  // tests that care about it walk the stream themselves.
  Received DownloadBack(uint16_t container, uint16_t index) {
    Received got;
    got.result = Request(22, Download(container, index));
    if (got.result != 0) return got;
    // A copy, because Stream clears the list of captured messages before it starts.
    const Sent reply = SentMessages()[0];
    EXPECT_EQ(reply.U16(QVPDownloadReply::kType), kObjFile);
    EXPECT_EQ(reply.U16(QVPDownloadReply::kClientRef), 9);
    const uint16_t number = reply.U16(QVPDownloadReply::kObjectNumber);
    got.name = reply.PStr(QVPDownloadReply::kInfo + kQVFInfoName);
    got.dataLength = reply.U32(QVPDownloadReply::kInfo + kQVFInfoDataLength);
    got.rsrcLength = reply.U32(QVPDownloadReply::kInfo + kQVFInfoRsrcLength);
    for (const Sent& m : Stream()) {
      // The stream belongs to the whole session, so messages for its other open objects are passed
      // over.
      if (m.code != 8 || m.U16(QVPObjectData::kObjectNumber) != number) continue;
      const uint16_t dt = m.U16(QVPObjectData::kDataType);
      // The length is masked because the word can hold more than the length, as it does in the
      // blocks of an upload.
      const std::string bytes(reinterpret_cast<const char*>(&m.record[QVPObjectData::kBytes]), m.U16(QVPObjectData::kLength) & QVPObjectData::kLengthMask);
      if (dt == kDataFork) got.data += bytes;
      if (dt == kRsrcFork) got.rsrc += bytes;
      if (dt == kDataEOF) got.ended = true;
    }
    // A download is closed once streamed.
    EXPECT_EQ(FindOCB(&s_, number, nullptr), nullptr);
    return got;
  }
  // Volume 1 of the volume table is the fixture's post office.
  static void MountVolume() {
    // The volume table is reached through a global accessor and outlives the test, so whoever
    // mounts the volume has to empty the table again.
    ServerVoltab().entries.assign(1, VolEntry());
    ServerVoltab().entries[0].SetU16(VolEntry::kVolRef, kFIDPrimaryVolume);
    ServerVoltab().entries[0].SetState(kVolMounted);
  }
  // Reads the item from the open folder, so files_ must be current: after CloseObjectsOfSession,
  // OpenFolder has to come first.
  ItemRec FolderItem(int32_t index) {
    ItemRec item;
    AsSession as(&s_);
    EXPECT_EQ(ReadItemAt(FindOCB(&s_, files_, nullptr), index, &item), 0);
    return item;
  }

  vell::testing::MarkSaves saves_{1000, 1};
  uint16_t files_ = 0;
  uint16_t note_ = 0;
};

// Repeats a run of 23 bytes that starts at `seed`. Because 500 is 21 times 23 plus 17, the second
// block of an 'a' pattern starts with 'r' rather than 'a', and blocks that are lost, repeated or
// swapped change the result.
std::string Pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

// Follows an upload from the request to its end. The item is listed at once but flagged with
// kItemFileLike while blocks are due; the end of the resource fork clears the flag and closes the
// object, and only then is the file fetched back and compared.
TEST_F(TransferRequests, AFileUploadedInBlocksDownloadsWhole) {
  const std::string data = Pattern(1500, 'a'), rsrc = Pattern(10, 'A');
  ASSERT_EQ(Request(21, Upload(files_, "notes.txt", 1500, 10)), 0);
  // Kept as a copy, since the checks below index it after the reply has been read and each further
  // request empties the shared list.
  const std::vector<Sent> sent = SentMessages();
  const uint16_t upload = sent[0].U16(QVPUploadReply::kObjectNumber);
  EXPECT_EQ(sent[0].U16(QVPUploadReply::kFork), 0);
  EXPECT_EQ(sent[0].U32(QVPUploadReply::kOffset), 0u);
  ASSERT_EQ(sent.size(), 2u);  // then the new item's record
  EXPECT_EQ(sent[1].code, 8);
  EXPECT_EQ(sent[1].U16(QVPObjectData::kDataType), kDataList);
  EXPECT_NE(FolderItem(0).flags() & kItemFileLike, 0);  // partial while the blocks come

  SendFork(upload, kDataFork, data);
  SendFork(upload, kRsrcFork, rsrc);
  EXPECT_EQ(FindOCB(&s_, upload, nullptr), nullptr);  // complete: closed
  EXPECT_EQ(FolderItem(0).flags() & kItemFileLike, 0);

  const Received got = DownloadBack(files_, 0);
  ASSERT_EQ(got.result, 0);
  EXPECT_EQ(got.name, "notes.txt");
  EXPECT_EQ(got.dataLength, 1500u);
  EXPECT_EQ(got.rsrcLength, 10u);
  EXPECT_EQ(got.data, data);
  EXPECT_EQ(got.rsrc, rsrc);
  EXPECT_TRUE(got.ended);
  // A complete file cannot be restarted.
  EXPECT_EQ(Request(21, Upload(files_, "notes.txt", 1500, 10, kUploadRestart)), kSrvErrNotPartialFile);
}

TEST_F(TransferRequests, AnInterruptedUploadIsRefusedForDownloadAndRestartsAtItsOffset) {
  const std::string data = Pattern(1300, 'k');
  ASSERT_EQ(Request(21, Upload(files_, "big.bin", 1300, 0)), 0);
  uint16_t upload = SentMessages()[0].U16(QVPUploadReply::kObjectNumber);
  // 700 of the 1300 bytes arrive, and no block carries the end mark, so the fork is still open
  // when the session's objects are closed.
  SendFork(upload, kDataFork, data.substr(0, 700), false);
  // The connection goes: everything is closed, the file stays partial.
  CloseObjectsOfSession(&s_);
  ASSERT_EQ(OpenFolder(), 0);
  EXPECT_NE(FolderItem(0).flags() & kItemFileLike, 0);
  EXPECT_EQ(Request(22, Download(files_, 0)), kSrvErrPartialFile);

  // While an upload (here another session's open) still holds the file, nobody goes on with it.
  {
    const ItemRec item = FolderItem(0);
    ObjectId id{};
    // The item's location and type give the object id, which lets the second session open the very
    // file the upload left behind.
    ObjSpecToObjectId(item.location(), item.type(), &id);
    OCB* holder = nullptr;
    {
      AsSession as(&other_);
      ASSERT_EQ(ObjOpen(id, &holder, kAccessReadWrite, false, 0), 0);
    }
    EXPECT_EQ(Request(21, Upload(files_, "big.bin", 1300, 0, kUploadRestart)), kSrvErrAccessConflict);
    AsSession as(&other_);
    // Closed by hand so that the restarts below no longer run into the conflict.
    EXPECT_EQ(ObjClose(holder, kCloseFromNoList), 0);
  }
  // Going on needs the right to add items to the folder.
  s_.userId = 7;
  // Only this right is removed, and it stays removed: the restart that succeeds further down does
  // so because the user id is 0 again.
  FindOCB(&s_, files_, nullptr)->rights &= ~0x0008u;
  EXPECT_EQ(Request(21, Upload(files_, "big.bin", 1300, 0, kUploadRestart)), kSrvErrAccessDenied);
  s_.userId = 0;
  // The name differs in case from the stored "big.bin", so the restart has to find the partial
  // file regardless of case.
  ASSERT_EQ(Request(21, Upload(files_, "BIG.bin", 1300, 0, kUploadRestart)), 0);
  const Sent reply = SentMessages()[0];
  upload = reply.U16(QVPUploadReply::kObjectNumber);
  EXPECT_EQ(reply.U16(QVPUploadReply::kFork), kDataFork);
  EXPECT_EQ(reply.U32(QVPUploadReply::kOffset), 700u);
  // The remaining 600 bytes go as blocks of 500 and 100, starting where the reply said the file
  // ends.
  SendFork(upload, kDataFork, data.substr(700));
  // The resource fork has no bytes but still needs its marked block, since the end of the data
  // fork alone does not complete an upload.
  SendFork(upload, kRsrcFork, "");
  const Received got = DownloadBack(files_, 0);
  ASSERT_EQ(got.result, 0);
  EXPECT_EQ(got.data, data);
  EXPECT_EQ(got.rsrc, "");
}

// Covers where a download starts and in which order its forks come. Data from offset 850 of 900
// leaves 50 bytes, resource bytes from offset 30 of 40 leave 10 and no data fork, and a gateway
// session asking for everything gets the resource fork before the data fork.
TEST_F(TransferRequests, ADownloadResumesAtTheForkAndOffsetGiven) {
  const std::string data = Pattern(900, 'r'), rsrc = Pattern(40, 'R');
  ASSERT_EQ(Request(21, Upload(files_, "again", 900, 40)), 0);
  const uint16_t upload = SentMessages()[0].U16(QVPUploadReply::kObjectNumber);
  SendFork(upload, kDataFork, data);
  SendFork(upload, kRsrcFork, rsrc);
  ASSERT_EQ(Request(22, Download(files_, 0, kDataFork, 850)), 0);
  std::string back;
  for (const Sent& m : Stream()) {
    if (m.code == 8 && m.U16(QVPObjectData::kDataType) == kDataFork)
      back.append(reinterpret_cast<const char*>(&m.record[QVPObjectData::kBytes]), m.U16(QVPObjectData::kLength) & QVPObjectData::kLengthMask);
  }
  EXPECT_EQ(back, data.substr(850));
  // Offset 901 lies beyond a data fork of 900 bytes.
  EXPECT_EQ(Request(22, Download(files_, 0, kDataFork, 901)), kSrvErrOutsideFile);
  // Resumed in the resource fork: only its rest comes. A gateway takes that fork first.
  struct Case {
    uint16_t fork;
    uint32_t offset;
    uint32_t gateway;
    std::vector<uint16_t> order;
    std::string rsrc;
  };
  for (const Case& c : {Case{kRsrcFork, 30, 0, {kRsrcFork}, rsrc.substr(30)},
                        Case{0, 0, 1, {kRsrcFork, kDataFork}, rsrc}}) {
    s_.gatewayClient = c.gateway;
    ASSERT_EQ(Request(22, Download(files_, 0, c.fork, c.offset)), 0);
    std::vector<uint16_t> order;
    std::string gotRsrc;
    for (const Sent& m : Stream()) {
      const uint16_t dt = m.U16(QVPObjectData::kDataType);
      if (m.code != 8 || (dt != kDataFork && dt != kRsrcFork)) continue;
      // Messages in a row for the same fork count once, while a fork that is taken up again later
      // would appear twice and fail the comparison.
      if (order.empty() || order.back() != dt) order.push_back(dt);
      if (dt == kRsrcFork)
        gotRsrc.append(reinterpret_cast<const char*>(&m.record[QVPObjectData::kBytes]), m.U16(QVPObjectData::kLength) & QVPObjectData::kLengthMask);
    }
    EXPECT_EQ(order, c.order) << c.fork << " " << c.gateway;
    EXPECT_EQ(gotRsrc, c.rsrc) << c.fork << " " << c.gateway;
  }
  s_.gatewayClient = 0;
}

// Makes the file through the object and transfer functions directly instead of request 21, then
// downloads it through the dispatcher like an uploaded one. Both forks must come back although the
// file is of type kObjFile.
TEST_F(TransferRequests, AHostFileStreamsItsResourceForkFromItsOwnStream) {
  const std::string data = Pattern(1200, 'h'), rsrc = Pattern(300, 'H');
  {
    // Needed because these calls bypass Request, which otherwise makes the session current before
    // it dispatches.
    AsSession as(&s_);
    OCB* file = nullptr;
    int32_t index = -1;
    const std::string name = PStrOf("picture");
    ASSERT_TRUE(ObjCreate(kObjFile, reinterpret_cast<const unsigned char*>(name.data()), FindOCB(&s_, files_, nullptr),
                          &index, &file, 0, 0)
                    .ok());
    ASSERT_TRUE(OpenObjFork(file, kDataFork, true).ok());
    // The end mark on the data fork moves the upload on to the resource fork, so the next call
    // writes there without another OpenObjFork. A whole fork fits in one call because no request
    // record limits its size.
    ASSERT_TRUE(UploadBlock(data.data(), 1200, true, &file).ok());
    ASSERT_TRUE(UploadBlock(rsrc.data(), 300, true, &file).ok());
  }
  const Received got = DownloadBack(files_, 0);
  ASSERT_EQ(got.result, 0);
  EXPECT_EQ(got.name, "picture");
  EXPECT_EQ(got.dataLength, 1200u);
  EXPECT_EQ(got.rsrcLength, 300u);
  EXPECT_EQ(got.data, data);
  EXPECT_EQ(got.rsrc, rsrc);
}

// The file is written straight to the disk as nine plain bytes with no header of its own, so the
// data fork is the entire file and the missing resource fork has to show up as length 0, with the
// end of the stream still sent.
TEST_F(TransferRequests, AHostFileWithoutAResourceForkSendsAnEmptyOne) {
  // The folder's file is replaced below, so the open folder is closed first and opened again
  // afterwards to read the new list.
  CloseObjectsOfSession(&s_);
  const int32_t home = static_cast<int32_t>(folder_);
  ASSERT_TRUE(env_.Write("C1/FBox", ContainerFile(kObjFolder, {ListItem(kObjFile, "plain", home, "PLAIN")})));
  ASSERT_TRUE(env_.Write("C1/PLAIN", "just data"));
  ASSERT_EQ(OpenFolder(), 0);
  FindOCB(&s_, files_, nullptr)->rights |= kRightDownloadFiles;
  const Received got = DownloadBack(files_, 0);
  ASSERT_EQ(got.result, 0);
  EXPECT_EQ(got.data, "just data");
  EXPECT_EQ(got.rsrc, "");
  EXPECT_EQ(got.rsrcLength, 0u);
  EXPECT_TRUE(got.ended);
}

// A gateway peer opening a file that travels as mail is told first what the file is: its item
// record, its long file information and the recipient its header names; then its forks, the
// resource fork first. An ordinary client is sent the forks alone, the data fork first.
TEST_F(TransferRequests, AGatewayPeerIsToldWhatAFileIsAndForWhomBeforeItsForks) {
  CloseObjectsOfSession(&s_);
  const int32_t home = static_cast<int32_t>(folder_);
  ASSERT_TRUE(env_.Write("C1/FBox", ContainerFile(kObjFolder, {ListItem(kObjQVF, "plan.txt", home, "Q1")})));
  const std::string data = Pattern(700, 'p'), rsrc = Pattern(30, 'P');
  std::string bytes = vell::testing::QVFFile(data, rsrc);
  // The header is parsed from the finished file, given a recipient and put back over the same
  // kSize bytes. Nothing is inserted, so the forks behind it stay where they were.
  FileHeader h;
  ASSERT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  NameID to;
  const std::string bob = PStrOf("Bobson");
  to.SetPStr(NameID::kName, NameID::kNameField, reinterpret_cast<const unsigned char*>(bob.data()));
  to.SetU8(NameID::kKind, 1);
  std::memcpy(h.bytes() + FileHeader::kRecipient, to.bytes(), kNameIDSize);
  bytes.replace(0, FileHeader::kSize, reinterpret_cast<const char*>(h.bytes()), FileHeader::kSize);
  ASSERT_TRUE(env_.Write("C1/Q1", bytes));
  struct Case {
    uint32_t gateway;
    std::vector<uint16_t> order;
  };
  for (const Case& c : {Case{1, {kDataFileInfo, kDataFileInfoLong, kDataTo, kRsrcFork, kDataFork, kDataEOF}},
                        Case{0, {kDataFork, kRsrcFork, kDataEOF}}}) {
    // Each case starts with fresh objects, which also means that the download right has to be
    // granted again on the newly opened folder.
    CloseObjectsOfSession(&s_);
    ASSERT_EQ(OpenFolder(), 0);
    FindOCB(&s_, files_, nullptr)->rights |= kRightDownloadFiles;
    s_.gatewayClient = c.gateway;
    ASSERT_EQ(Open(files_, 0), 0);
    std::vector<uint16_t> order;
    std::string gotData, names;
    for (const Sent& m : Stream()) {
      // opened_ is the file opened just above; data for the desktop and the folder is in the
      // stream too and would spoil the order.
      if (m.code != 8 || m.U16(QVPObjectData::kObjectNumber) != opened_) continue;
      const uint16_t dt = m.U16(QVPObjectData::kDataType);
      if (order.empty() || order.back() != dt) order.push_back(dt);
      if (dt == kDataFork)
        gotData.append(reinterpret_cast<const char*>(&m.record[QVPObjectData::kBytes]), m.U16(QVPObjectData::kLength) & QVPObjectData::kLengthMask);
      if (dt == kDataTo) names = m.PStr(kQVPObjDataPayload + 4);
      if (dt == kDataFileInfoLong) {
        // The file information follows the item record inside the payload, so its fields are found
        // by skipping QVPItemInfoData::kSize bytes.
        constexpr int32_t kInfo = kQVPObjDataPayload + QVPItemInfoData::kSize;
        EXPECT_EQ(m.PStr(kInfo + kQVFInfoName), "plan.txt");
        EXPECT_EQ(m.U32(kInfo + kQVFInfoDataLength), 700u);
        EXPECT_EQ(m.U32(kInfo + kQVFInfoRsrcLength), 30u);
      }
    }
    EXPECT_EQ(order, c.order) << "gateway " << c.gateway;
    EXPECT_EQ(gotData, data);
    // No kDataTo message reaches the ordinary client, so `names` keeps its initial empty value
    // there.
    EXPECT_EQ(names, c.gateway != 0 ? "Bobson" : "");
  }
  s_.gatewayClient = 0;
}

// With client version 2300 the length word is read as a flag byte and a length byte. The last data
// block "defg" is sent as 0x0104, where a newer client would send 0x8004.
TEST_F(TransferRequests, OldClientsSendTheLastFlagAndTheLengthAsTwoBytes) {
  s_.clientVersion = 2300;
  ASSERT_EQ(Request(21, Upload(files_, "old", 7, 0)), 0);
  const uint16_t upload = SentMessages()[0].U16(QVPUploadReply::kObjectNumber);
  // Builds an ordinary block and then overwrites its length word. The length must stay below 256,
  // or it would run into the flag.
  auto old = [&](uint16_t fork, const std::string& bytes, bool last) {
    std::vector<uint8_t> r = Block(upload, fork, bytes, false);
    (void)QVPSet16(r.data(), QVPInsertRequest::kBlockLength, static_cast<uint16_t>((last ? 0x0100 : 0) | bytes.size()));
    return r;
  };
  EXPECT_EQ(Request(10, old(kDataFork, "abc", false), nullptr, false), -1);
  EXPECT_EQ(Request(10, old(kDataFork, "defg", true), nullptr, false), -1);
  EXPECT_EQ(Request(10, old(kRsrcFork, "", true), nullptr, false), -1);
  // Set back before the download, because DownloadBack reads the messages in the form sent to
  // newer clients.
  s_.clientVersion = 5802;
  const Received got = DownloadBack(files_, 0);
  ASSERT_EQ(got.result, 0);
  EXPECT_EQ(got.data, "abcdefg");
}

// Checks the rounding by itself first and then its effect on the quota. The forks are added before
// rounding up: 1 + 1023 bytes make 1 KB and 1 + 1024 make 2 KB.
TEST_F(TransferRequests, UploadSizesCountBothForksInWholeKilobytes) {
  struct Case {
    int32_t data, rsrc;
    int32_t result;
    uint32_t kilobytes;
  };
  // The last case adds up to 4294967294 bytes, too many for a signed 32-bit sum and so close to
  // the unsigned limit that adding 1023 to round up would wrap. The right answer is 4194304 KB.
  for (const Case& c : {Case{1, 1023, 0, 1}, Case{1, 1024, 0, 2}, Case{0, 0, 0, 0}, Case{-1, 5, kSrvErrOutsideFile, 0},
                        Case{5, INT32_MIN, kSrvErrOutsideFile, 0}, Case{INT32_MAX, INT32_MAX, 0, 4194304}}) {
    // Starts at a value no case expects, so the 0 after a refusal shows that the function sets its
    // result on failure too.
    uint32_t k = 99;
    EXPECT_EQ(UploadSizeK(c.data, c.rsrc, &k), c.result) << c.data << "+" << c.rsrc;
    EXPECT_EQ(k, c.kilobytes) << c.data << "+" << c.rsrc;
  }
  // Against a quota of 2 KB with nothing used: 2 KB is refused, 1 KB is taken.
  UserProfileRef profile = NewUserProfileRef(false);
  // The session now points at a local object, so the pointer is cleared at the end of the test,
  // after the objects have been closed and before the profile goes out of scope.
  s_.profile = &profile;
  UserPrivileges p;
  (void)p.FromBytes(s_.effectivePrivileges, kPrivRecordSize);
  p.setDiskQuota(2);
  std::memcpy(s_.effectivePrivileges, p.bytes(), kPrivRecordSize);
  // 1025 bytes round up to 2 KB, which already reaches the quota: an upload has to stay below it,
  // not just within it.
  EXPECT_EQ(Request(21, Upload(files_, "two", 1, 1024)), kSrvErrDiskQuota);
  EXPECT_EQ(Request(21, Upload(files_, "one", 1, 1023)), 0);
  CloseObjectsOfSession(&s_);
  s_.profile = nullptr;
}

// A kill during an upload leaves bytes behind what the file's header counts: the restarted
// upload goes on at the counted length and writes over them, so none of them is downloaded.
TEST_F(TransferRequests, ARestartedUploadWritesOverBytesItsHeaderNeverCounted) {
  const std::string data = Pattern(1000, 'q');
  ASSERT_EQ(Request(21, Upload(files_, "cut.bin", 1000, 0)), 0);
  uint16_t upload = SentMessages()[0].U16(QVPUploadReply::kObjectNumber);
  SendFork(upload, kDataFork, data.substr(0, 400), false);
  CloseObjectsOfSession(&s_);
  ASSERT_EQ(OpenFolder(), 0);
  const ItemRec item = FolderItem(0);
  ObjectId id{};
  ObjSpecToObjectId(item.location(), item.type(), &id);
  // id.name is a Pascal string: its first byte is the length and the characters follow from the
  // second.
  const std::string path = "C1/" + std::string(reinterpret_cast<const char*>(id.name + 1), id.name[0]);
  const std::string counted = env_.Read(path);
  ASSERT_FALSE(counted.empty());
  // The file now holds 300 bytes after the 400 its header counts. The pattern that starts at 'q'
  // contains no 'Z', so a stray byte can be recognized in the download.
  ASSERT_TRUE(env_.Write(path, counted + std::string(300, 'Z')));

  ASSERT_EQ(Request(21, Upload(files_, "cut.bin", 1000, 0, kUploadRestart)), 0);
  // 400 and not 700: the offset comes from the counted length, not from the size of the file on
  // disk. The 600 bytes still to come cover all 300 strays.
  EXPECT_EQ(SentMessages()[0].U32(QVPUploadReply::kOffset), 400u);
  upload = SentMessages()[0].U16(QVPUploadReply::kObjectNumber);
  SendFork(upload, kDataFork, data.substr(400));
  SendFork(upload, kRsrcFork, "");
  const Received got = DownloadBack(files_, 0);
  ASSERT_EQ(got.result, 0);
  EXPECT_EQ(got.data, data);
  EXPECT_EQ(got.data.find('Z'), std::string::npos);
}

// The blocks of an upload fill each fork up to the size its request announced: a block past
// it is refused and the bytes written stay as they were, so the upload can still end.
TEST_F(TransferRequests, BlocksPastTheAnnouncedSizeAreRefusedAndWhatWasWrittenStays) {
  ASSERT_EQ(Request(21, Upload(files_, "short.txt", 5, 2)), 0);
  const uint16_t upload = SentMessages()[0].U16(QVPUploadReply::kObjectNumber);
  SendFork(upload, kDataFork, "abc", false);
  // Three bytes are written and four more would make 7 of the announced 5. Nothing of the block is
  // kept, so "de" below brings the fork to exactly 5.
  EXPECT_EQ(Request(10, Block(upload, kDataFork, "defg", false)), kSrvErrOutsideFile);
  ASSERT_NE(FindOCB(&s_, upload, nullptr), nullptr) << "the upload goes on";
  SendFork(upload, kDataFork, "de");
  // Three bytes for a resource fork of 2. The block carries the end mark, yet a refused block does
  // not end the fork, as the accepted "xy" after it shows.
  EXPECT_EQ(Request(10, Block(upload, kRsrcFork, "xyz", true)), kSrvErrOutsideFile);
  SendFork(upload, kRsrcFork, "xy");
  EXPECT_EQ(FindOCB(&s_, upload, nullptr), nullptr);
  const Received got = DownloadBack(files_, 0);
  ASSERT_EQ(got.result, 0);
  EXPECT_EQ(got.data, "abcde");
  EXPECT_EQ(got.rsrc, "xy");
}

// Each refusal must leave the folder empty, which is checked by its record count rather than by
// the result codes alone. The checks run from the request's own fields to the session's
// privileges, its time limit and the state of the volume, and each stage restores what the one
// before it took away.
TEST_F(TransferRequests, BadUploadsAreRefusedAndMakeNothing) {
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"negative data fork", Upload(files_, "x", -1, 0), kSrvErrOutsideFile},
      {"negative resource fork", Upload(files_, "x", 0, -2048), kSrvErrOutsideFile},
      {"parent folder in the name", Upload(files_, "..", 1, 0), kSrvErrAccessDenied},
      {"separator in the name", Upload(files_, "a/b", 1, 0), kSrvErrAccessDenied},
      {"backslash in the name", Upload(files_, "..\\..\\x", 1, 0), kSrvErrAccessDenied},
      {"empty name", Upload(files_, "", 1, 0), kSrvErrAccessDenied},
      {"no such container", Upload(77, "x", 1, 0), kSrvErrInvalidObjID},
      {"restart of nothing", Upload(files_, "x", 1, 0, kUploadRestart), kSrvErrNotPartialFile},
  };
  for (const Case& c : cases) EXPECT_EQ(Request(21, c.record), c.result) << c.what;
  s_.privileges[0] = 0x1000;
  EXPECT_EQ(Request(21, Upload(files_, "x", 1, 0)), kSrvErrAccessDenied);
  s_.privileges[0] = kUploadPrivileges;
  UserPrivileges p;
  p.setDailyTime(0);
  std::memcpy(s_.effectivePrivileges, p.bytes(), kPrivRecordSize);
  EXPECT_EQ(Request(21, Upload(files_, "x", 1, 0)), kSrvErrDailyTimeLimit);
  // The folder has no item 0, but the time limit is reported, so it is checked before the item is
  // looked up.
  EXPECT_EQ(Request(22, Download(files_, 0)), kSrvErrDailyTimeLimit);
  EXPECT_EQ(OFRDirHeader(*FindOCB(&s_, files_, nullptr)->ofr).records(), 0u);
  // Nothing is uploaded to a write-protected volume.
  p.setDailyTime(kUnlimited);
  std::memcpy(s_.effectivePrivileges, p.bytes(), kPrivRecordSize);
  MountVolume();
  ServerVoltab().entries[0].SetStateBits(kVolWriteProtected, true);
  EXPECT_EQ(Request(21, Upload(files_, "x", 1, 0)), kSrvErrWriteProtected);
  // Emptied so that the write-protected volume does not reach later tests.
  ServerVoltab().entries.clear();
  // Blocks for an object that is no upload are answered.
  EXPECT_EQ(Request(10, Block(files_ + 40, kDataFork, "x", true)), kSrvErrInvalidObjID);
}

// Takes one attachment through its whole life on an open note: the reply and the list sent after
// it, the refusal to download it while partial, the single statistics line when it is complete,
// and the note's partial and history counts.
TEST_F(TransferRequests, AnAttachmentUploadedToANoteIsListedAgainAndDownloads) {
  vell::testing::StatsCapture stats({1006});
  CloseObjectsOfSession(&s_);
  ASSERT_EQ(OpenNote(), 0);
  (void)Stream();
  ASSERT_EQ(Request(27, Upload(note_, "memo.txt", 5, 0)), 0);
  std::vector<Sent> sent = SentMessages();
  const uint16_t upload = sent[0].U16(QVPUploadReply::kObjectNumber);
  ASSERT_EQ(sent.size(), 2u);  // the list of one attachment follows the reply
  // Reply 27 is the result, the transfer's number, the fork and the offset to go on from (0
  // and 0 for a new attachment), and nothing after them: no name (the client keeps its own).
  ASSERT_EQ(sent[0].code, 27);
  EXPECT_EQ(sent[0].U16(QVPUploadReply::kResult), 0);
  EXPECT_NE(upload, 0);
  EXPECT_EQ(sent[0].U16(QVPUploadReply::kFork), 0);
  EXPECT_EQ(sent[0].U32(QVPUploadReply::kOffset), 0u);
  ASSERT_GE(sent[0].record.size(), 50u);
  EXPECT_EQ(std::vector<uint8_t>(sent[0].record.begin() + QVPUploadReply::kSize, sent[0].record.begin() + 50),
            std::vector<uint8_t>(50 - QVPUploadReply::kSize, 0));
  EXPECT_EQ(sent[1].U16(QVPObjectData::kObjectNumber), note_);
  EXPECT_EQ(sent[1].U16(QVPObjectData::kDataType), kDataAttach);
  // The attachment's record starts 8 bytes into the message, and its name 16 bytes into that
  // record.
  EXPECT_EQ(sent[1].PStr(8 + 16), "memo.txt");
  EXPECT_EQ(sent[1].U16(8 + 0), kObjQVF);  // the record's type and size reach the client
  EXPECT_EQ(sent[1].U16(8 + 14), 1);
  EXPECT_EQ(Request(22, Download(note_, 0)), kSrvErrPartialFile);

  SendFork(upload, kDataFork, "hello");
  // The data fork has ended here but the resource fork has not, so the attachment still counts as
  // partial.
  EXPECT_THAT(stats.lines, ::testing::IsEmpty()) << "a partial attachment is not counted";
  SendFork(upload, kRsrcFork, "");
  // The whole attachment is counted once: its name, its bytes and its note's unique id.
  const uint32_t uid = OFRDocHeader(*FindOCB(&s_, note_, nullptr)->ofr).U32(DocHeader::kUid);
  ASSERT_EQ(stats.lines.size(), 1u) << ::testing::PrintToString(stats.lines);
  // The first 12 characters are the event number with its colon and the word with its blank. Only
  // the start and the end of the line are compared, and what stands between them is left open.
  EXPECT_EQ(stats.lines[0].substr(0, 12), "1006:Attach ") << stats.lines[0];
  EXPECT_THAT(stats.lines[0], ::testing::EndsWith(" memo.txt 5 " + std::to_string(uid)));
  const Received got = DownloadBack(note_, 0);
  ASSERT_EQ(got.result, 0);
  EXPECT_EQ(got.data, "hello");
  EXPECT_EQ(OFRDocHeader(*FindOCB(&s_, note_, nullptr)->ofr).U16(DocHeader::kPartialCount), 0);
  // The note records that its attachment was saved (history action 7), not for the
  // command-line client.
  const uint16_t historyAfterOne = OFRDocHeader(*FindOCB(&s_, note_, nullptr)->ofr).U16(DocHeader::kHistoryCount);
  EXPECT_GE(historyAfterOne, 1);
  s_.clientKind = 11;
  // The second download succeeds like the first, and the unchanged count below shows that only the
  // history entry is left out.
  ASSERT_EQ(DownloadBack(note_, 0).result, 0);
  EXPECT_EQ(OFRDocHeader(*FindOCB(&s_, note_, nullptr)->ofr).U16(DocHeader::kHistoryCount), historyAfterOne);
  // A note the session may not write takes no attachment.
  FindOCB(&s_, note_, nullptr)->rights &= ~kRightEditItems;
  EXPECT_EQ(Request(27, Upload(note_, "more", 5, 0)), kSrvErrNotWritable);
}

// A message downloads as a file: its object file's bytes as the data fork.
TEST_F(TransferRequests, AMessageDownloadsAsAFile) {
  CloseObjectsOfSession(&s_);
  ASSERT_EQ(Open(0, 0), 0);
  ASSERT_EQ(Open(opened_, 1), 0);
  const uint16_t box = opened_;
  FindOCB(&s_, box, nullptr)->rights |= kRightDownloadFiles;
  const Received got = DownloadBack(box, 0);
  ASSERT_EQ(got.result, 0);
  EXPECT_EQ(got.data, env_.Read("C1/N"));
  EXPECT_EQ(got.dataLength, DocHeader::kSize);
  EXPECT_TRUE(got.ended);
}

// Closes the note between the two forks, so that the attachment is completed while its note is no
// longer open in the session. If the stored note still listed the attachment as partial, the
// download at the end would be refused with kSrvErrPartialFile.
TEST_F(TransferRequests, AnAttachmentCompletedAfterItsNoteWasClosedIsStoredComplete) {
  CloseObjectsOfSession(&s_);
  ASSERT_EQ(OpenNote(), 0);
  (void)Stream();
  ASSERT_EQ(Request(27, Upload(note_, "late.txt", 4, 0)), 0);
  const uint16_t upload = SentMessages()[0].U16(QVPUploadReply::kObjectNumber);
  // Ends the data fork only; the upload stays open for the resource fork.
  SendFork(upload, kDataFork, "late");
  {
    AsSession as(&s_);  // the client closes the note before the last block
    ASSERT_EQ(ObjClose(FindOCB(&s_, note_, nullptr), kCloseFromOpenList), 0);
  }
  SendFork(upload, kRsrcFork, "");
  CloseObjectsOfSession(&s_);
  // Opens the note again under a new number, so the download relies on what was stored and not on
  // the object that was closed.
  ASSERT_EQ(OpenNote(), 0);
  (void)Stream();
  const Received got = DownloadBack(note_, 0);
  ASSERT_EQ(got.result, 0);
  EXPECT_EQ(got.data, "late");
}

}  // namespace
