// Mail delivery against a real post office with real users: a message to a user and to a
// mail list that holds the sender, the user and a third user; one copy each, none for the
// sender inside the list, one notice for the recipients that fail; a delivery cut short by a
// restart that leaves one copy each; a long list delivered while another session is served;
// and a calendar event with its reminders.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/filesystem.h"
#include "runtime/klmemory.h"
#include "runtime/klstrlist.h"
#include "server/admin/reports.h"
#include "server/dispatch/dispatchreset.h"
#include "server/fid/tests/fid_fixture.h"
#include "server/directory/odfind.h"
#include "server/host/accounts.h"
#include "server/host/dbextstart.h"
#include "server/dbext/dbext.h"
#include "server/dbext/dbtrans.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/requesttable.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/gateway/gatewayimport.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/importledger.h"
#include "server/gateway/tests/import_parts.h"
#include "server/host/startup.h"
#include "server/kernel/klfiber.h"
#include "server/kernel/klsem.h"
#include "server/kernel/kltask.h"
#include "server/mail/alarmq.h"
#include "server/mail/calendar.h"
#include "server/mail/delivery.h"
#include "server/mail/mailstart.h"
#include "server/mail/msgcb.h"
#include "server/mail/mtajournal.h"
#include "server/mail/mtaqueue.h"
#include "server/service/derived.h"
#include "server/service/itemscan.h"
#include "server/service/listings.h"
#include "server/service/objopen.h"
#include "server/service/namelists.h"
#include "server/service/objupdate.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/format/privileges.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/itemsglue.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "server/store/format/itemflags.h"
#include "server/store/format/objtypes.h"
#include "server/store/items/holes.h"
#include "server/store/sessions/objmem.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"
#include "server/store/items/attach.h"
#include "server/service/wellknown.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/volumes/voltable.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/format/entryformat.h"
#include "server/store/format/sysformat.h"
#include "protocol/qvp_accessrights.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/profiles/userprofile.h"
#include "testing/console_capture.h"
#include "testing/faultfs.h"
#include "testing/manual_clock.h"
#include "testing/result_matchers.h"
#include "testing/state_reset.h"

namespace {

using vell::testing::HoldsValue;
using vell::testing::IsOk;

std::string P(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

class MailDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitOFT(4), 0);
    ASSERT_THAT(StartPostOffice(), IsOk());
    ASSERT_EQ(OpenServerDirectory(), 0);
    InstallDirectoryUserHooks();
    ASSERT_EQ(MailStart(), 0);
    for (const char* id : {"Ann", "Bob", "Cyd"}) {
      CR record;
      ASSERT_EQ(CreateDirectoryUser(U(P(id)), U(P(std::string(id) + "son")), U(P("pass1")), true, &record), 0) << id;
      NameID n;
      NameIDFromCR(record, &n);
      users_.push_back(n);
    }
  }
  void TearDown() override {
    MailStop();
    ReleaseAllUserProfiles();
    CloseServerDirectory();
    ASSERT_THAT(StopPostOffice(0), IsOk());
    FreeOFT();
  }

  // The items of a user's mailbox whose subject is `subject`.
  std::vector<ItemRec> Mailbox(const NameID& user, const std::string& subject = "") {
    UserProfileRef* ref = nullptr;
    EXPECT_EQ(GetUserProfile(user.I16(NameID::kVolume), user.U32(NameID::kDirId), &ref), 0);
    std::vector<ItemRec> out;
    if (ref == nullptr) return out;
    OCB* box = nullptr;
    EXPECT_EQ(ObjOpen(FolderInfoId(ref->profile.mailboxVolume(), ref->profile.mailboxDir(), kObjConference), &box,
                      kAccessRead, false, 0),
              0);
    for (int32_t i = 0; box != nullptr && i < static_cast<int32_t>(OFRDirHeader(*box->ofr).records()); ++i) {
      ItemRec item;
      if (ReadItemAt(box, i, &item) != 0) continue;
      unsigned char s[ItemRec::kSubjectField];
      item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, s);
      if (subject.empty() || std::string(reinterpret_cast<const char*>(s + 1), s[0]) == subject) out.push_back(item);
    }
    if (box != nullptr) (void)ItemsCloseBlock(&box);
    (void)ReleaseUserProfile(&ref);
    return out;
  }

  // A mail list (kind 12) named `name` with client id `id`, its members in a list object in
  // the sender's home folder.
  NameID MakeList(const std::string& name, uint32_t id, const std::vector<NameID>& members) {
    NameID list;
    list.SetPStr(NameID::kName, NameID::kNameField, U(P(name)));
    list.SetU32(NameID::kId, id);
    list.SetI16(NameID::kVolume, users_[0].I16(NameID::kVolume));
    list.SetU32(NameID::kDirId, users_[0].U32(NameID::kDirId));
    list.SetU8(NameID::kKind, 12);
    ObjectId oid{};
    oid.volume = list.I16(NameID::kVolume);
    oid.dirId = list.I32(NameID::kDirId);
    oid.type = kObjMessage;
    const std::string text = std::to_string(id);
    oid.name[0] = static_cast<unsigned char>(text.size());
    std::memcpy(oid.name + 1, text.data(), text.size());
    OCB* doc = nullptr;
    ItemRec scratch;
    int32_t index = -1;
    EXPECT_EQ(MakeObj(&oid, nullptr, &scratch, &doc, &index, 0).code(), 0);
    for (const NameID& m : members) EXPECT_EQ(AddDocName(doc, 4, m), 0);
    EXPECT_EQ(ItemsCloseBlock(&doc).code(), 0);
    return list;
  }

  // A message from Ann to `to`, queued; the queue delivered.
  void Send(const std::vector<NameID>& to, const std::string& subject) {
    MsgCB b;
    InitMsgCB(&b, to[0], nullptr, nullptr, users_[0], U(P(subject)), 0, 0, 0);
    ASSERT_EQ(MsgPrintf(&b, "Hello %s\r", "there"), 0);
    ASSERT_EQ(b.made, 1u);
    // The server's own marks are not what a user's message carries.
    DocHeader h = OFRDocHeader(*b.message->ofr);
    h.SetU16(DocHeader::kDocState, 0);
    SetOFRDocHeader(*b.message->ofr, h);
    for (size_t i = 1; i < to.size(); ++i) ASSERT_EQ(AddDocName(b.message, 4, to[i]), 0);
    ASSERT_EQ(SaveAndQueueMsg(&b), 0);
  }

  vell::testing::FidEnv env_;
  std::vector<NameID> users_;  // Ann, Bob, Cyd
};

TEST_F(MailDelivery, AUserAndAListHoldingTheSenderGetOneCopyEach) {
  const NameID team = MakeList("Team", 9001, {users_[0], users_[1], users_[2]});
  Send({users_[1], team}, "Lunch");
  ASSERT_EQ(GetMTAQueueCounts().active, 1u);
  DeliverAllQueued();
  EXPECT_EQ(GetMTAQueueCounts().total, 0u);
  EXPECT_EQ(Mailbox(users_[1], "Lunch").size(), 1u) << "Bob is named twice and gets one copy";
  EXPECT_EQ(Mailbox(users_[2], "Lunch").size(), 1u);
  EXPECT_TRUE(Mailbox(users_[0], "Lunch").empty()) << "the sender inside a list gets none";
  EXPECT_TRUE(Mailbox(users_[0], "NDN: Lunch").empty());
  // Bob's copy is unread.
  const std::vector<ItemRec> bob = Mailbox(users_[1], "Lunch");
  UserProfileRef* ref = nullptr;
  ASSERT_EQ(GetUserProfile(users_[1].I16(NameID::kVolume), users_[1].U32(NameID::kDirId), &ref), 0);
  EXPECT_THAT(SetUnreadFlag(ref, ref->profile.mailboxVolume(), ref->profile.mailboxDir(), bob[0].uid(),
                          bob[0].flagSlot(), false, 0), HoldsValue(true));
  (void)ReleaseUserProfile(&ref);
}

// The sender's own copy (copy-to-sender) lands in the sender's mailbox and notifies nobody:
// the sender is not billed for it and the mailbox's newest item stays what it was, while
// the recipient's copy counts as usual.
TEST_F(MailDelivery, TheSendersOwnCopyIsFiledWithoutBillOrNotice) {
  auto profileOf = [&](const NameID& user) {
    UserProfileRef* ref = nullptr;
    EXPECT_EQ(GetUserProfile(user.I16(NameID::kVolume), user.U32(NameID::kDirId), &ref), 0);
    UserProfile copy;
    if (ref != nullptr) copy = ref->profile;
    (void)ReleaseUserProfile(&ref);
    return copy;
  };
  const UserProfile annBefore = profileOf(users_[0]);
  const UserProfile bobBefore = profileOf(users_[1]);
  Send({users_[1]}, "Minutes");
  MTAQItem q;
  ASSERT_EQ(TakeNextQueued(&q, 4), 1);
  q.flags |= kMTACopyToSender;
  DeliverQueuedItem(q);
  const std::vector<ItemRec> own = Mailbox(users_[0], "Minutes");
  ASSERT_EQ(own.size(), 1u);
  const std::vector<ItemRec> bobs = Mailbox(users_[1], "Minutes");
  ASSERT_EQ(bobs.size(), 1u);
  const UserProfile ann = profileOf(users_[0]);
  const UserProfile bob = profileOf(users_[1]);
  EXPECT_EQ(ann.U32(UserProfile::kMailboxLastId), annBefore.U32(UserProfile::kMailboxLastId));
  EXPECT_EQ(ann.diskUse(), annBefore.diskUse());
  EXPECT_EQ(bob.U32(UserProfile::kMailboxLastId), bobs[0].uid());
  EXPECT_GT(bob.diskUse(), bobBefore.diskUse());
}

// Everybody behind a gateway shares its client id: a list holding names of that gateway
// keeps its copy from the remote sender only by the sender's own full name. Cyd's mailbox
// stands for the gateway's.
TEST_F(MailDelivery, InAListOnlyTheRemoteSendersOwnNameGetsNoCopy) {
  auto remote = [&](const std::string& name) {
    NameID n = users_[2];
    n.SetPStr(NameID::kName, NameID::kNameField, U(P(name)));
    n.SetU8(NameID::kKind, 4);
    return n;
  };
  const NameID team = MakeList("Team", 9002, {remote("Yan"), remote("Zed"), users_[1]});
  MsgCB b;
  InitMsgCB(&b, team, nullptr, nullptr, remote("Yan"), U(P("Minutes")), 0, 0, 0);
  ASSERT_EQ(MsgPrintf(&b, "Notes\r"), 0);
  DocHeader h = OFRDocHeader(*b.message->ofr);
  h.SetU16(DocHeader::kDocState, 0);
  SetOFRDocHeader(*b.message->ofr, h);
  ASSERT_EQ(SaveAndQueueMsg(&b), 0);
  DeliverAllQueued();
  EXPECT_EQ(Mailbox(users_[1], "Minutes").size(), 1u);
  EXPECT_EQ(Mailbox(users_[2], "Minutes").size(), 1u) << "Zed's copy; none for Yan, who sent it";
}

// Bob forwards his mail to Cyd and Cyd hers to Bob: a message reaches each of them once and
// the forwarded copy, server-made, is not passed on again. Cyd also answers automatically;
// her answer goes to whoever sent what she got, once.
// A file a gateway took in for Bob is delivered as a file: one item in Bob's mailbox named
// after it, its two forks whole, its sender the gateway; nobody else gets it.
TEST_F(MailDelivery, AFileFromAGatewayLandsOnceInItsRecipientsMailbox) {
  char path[512];
  ASSERT_TRUE(FIDToPath(path, sizeof path, kFIDPrimaryVolume, kFIDPostOffice, nullptr).ok());
  ASSERT_EQ(OpenImportLedger(path, 5000), 0);
  GatewayRec entry;
  entry.name = "SiteA";
  entry.entry.setNameType(4);
  entry.entry.setLastName(U(P("SiteA")));
  entry.entry.setVolume(users_[2].I16(NameID::kVolume));
  entry.entry.setDirId(users_[2].U32(NameID::kDirId));
  GatewayImport import = MakeGatewayImport(&entry);
  ASSERT_TRUE(import.newSite(import.context, importtest::Login(7, "SiteA").data()));
  const std::string data = std::string(400, 'a') + std::string(400, 'b') + std::string(150, 'c');
  const std::string rsrc(300, 'r');
  void* m = import.newMessage(import.context, kObjFile, std::vector<uint8_t>(kQVPRecordSize, 0).data());
  ASSERT_NE(m, nullptr);
  for (const auto& p : {importtest::ItemRecord(7, 71, "plan.txt"), importtest::FileInfo("plan.txt", 950, 300),
                        importtest::To("Bobson", 1), importtest::Fork(kRsrcFork, rsrc, true),
                        importtest::Fork(kDataFork, data.substr(0, 400), false),
                        importtest::Fork(kDataFork, data.substr(400, 400), false),
                        importtest::Fork(kDataFork, data.substr(800), true)})
    import.part(m, p.data());
  ASSERT_EQ(import.finish(m, 0).code(), 0);
  import.releaseSite(import.context);
  CloseImportLedger();
  gMTATrace = true;
  vell::testing::ConsoleCapture console;
  DeliverAllQueued();
  gMTATrace = false;
  EXPECT_NE(console.Text().find("MTA: Begin Send of file 'plan.txt'"), std::string::npos) << console.Text();
  EXPECT_EQ(GetMTAQueueCounts().total, 0u);
  auto files = [&](const NameID& user) {
    std::vector<ItemRec> out;
    for (const ItemRec& item : Mailbox(user))
      if (item.type() == kObjQVF) out.push_back(item);
    return out;
  };
  EXPECT_TRUE(files(users_[0]).empty());
  EXPECT_TRUE(files(users_[2]).empty()) << "the gateway's own mailbox";
  const std::vector<ItemRec> got = files(users_[1]);
  ASSERT_EQ(got.size(), 1u);
  unsigned char name[ItemRec::kNameField];
  got[0].GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), "plan.txt");
  ObjectId id{};
  ObjSpecToObjectId(got[0].location(), got[0].type(), &id);
  OCB* file = nullptr;
  ASSERT_EQ(ObjOpen(id, &file, kAccessRead, false, 0), 0);
  const FileHeader h = OFRFileHeader(*file->ofr);
  NameID from;
  (void)from.FromBytes(h.bytes() + FileHeader::kSender, kNameIDSize);
  unsigned char sender[NameID::kNameField];
  from.GetPStr(NameID::kName, NameID::kNameField, sender);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sender + 1), sender[0]), "SiteA");
  auto fork = [&](int which, uint32_t length) {
    std::string bytes(length, '\0');
    int32_t n = static_cast<int32_t>(length);
    if (!file->ofr->file->ReadAt(bytes.data(), &n, static_cast<uint32_t>(ForkDiskOffset(h, which)), 3).ok()) return std::string();
    bytes.resize(static_cast<size_t>(n));
    return bytes;
  };
  EXPECT_EQ(fork(kDataFork, h.U32(FileHeader::kDataLength)), data);
  EXPECT_EQ(fork(kRsrcFork, h.U32(FileHeader::kRsrcLength)), rsrc);
  (void)ObjClose(file, kCloseFromNoList);
}

TEST_F(MailDelivery, MutualAutoForwardsPassAMessageOnOnce) {
  auto prefs = [&](const NameID& user, const NameID& forwardTo, uint16_t options) {
    ObjectId id{};
    id.volume = user.I16(NameID::kVolume);
    id.dirId = user.I32(NameID::kDirId);
    std::memcpy(id.name, "\x08" "UserPref", 9);
    id.type = kObjForm;
    OCB* doc = nullptr;
    ItemRec scratch;
    int32_t index = -1;
    ASSERT_EQ(MakeObj(&id, nullptr, &scratch, &doc, &index, 0).code(), 0);
    ASSERT_EQ(AddDocName(doc, 4, forwardTo), 0);
    ASSERT_EQ(ItemsCloseBlock(&doc).code(), 0);
    UserProfileRef* ref = nullptr;
    ASSERT_EQ(GetUserProfile(user.I16(NameID::kVolume), user.U32(NameID::kDirId), &ref), 0);
    ref->profile.SetU16(UserProfile::kOptions, static_cast<uint16_t>(ref->profile.U16(UserProfile::kOptions) | options));
    ASSERT_EQ(SaveUserProfile(ref), 0);
    (void)ReleaseUserProfile(&ref);
  };
  prefs(users_[1], users_[2], 0x8000);           // Bob: auto-forward
  prefs(users_[2], users_[1], 0x8000 | 0x4000);  // Cyd: auto-forward and auto-reply
  Send({users_[1]}, "Ping");
  for (int round = 0; round < 5 && GetMTAQueueCounts().total != 0; ++round) DeliverAllQueued();
  EXPECT_EQ(GetMTAQueueCounts().total, 0u) << "nothing is passed on for ever";
  EXPECT_EQ(Mailbox(users_[1], "Ping").size(), 1u) << "Bob's own copy only";
  EXPECT_EQ(Mailbox(users_[2], "Fwd: Ping").size(), 1u) << "Cyd's forwarded copy";
  EXPECT_TRUE(Mailbox(users_[1], "Fwd: Ping").empty()) << "not forwarded back";
  EXPECT_TRUE(Mailbox(users_[2], "Re: Ping").empty());
  EXPECT_TRUE(Mailbox(users_[0], "Re: Ping").empty()) << "a forwarded copy is server-made: no answer to it";
  // A message of her own reaches Cyd directly: she answers Ann once, and forwards it to Bob.
  Send({users_[2]}, "Hello");
  for (int round = 0; round < 5 && GetMTAQueueCounts().total != 0; ++round) DeliverAllQueued();
  EXPECT_EQ(Mailbox(users_[0], "Re: Hello").size(), 1u);
  EXPECT_EQ(Mailbox(users_[1], "Fwd: Hello").size(), 1u);
  EXPECT_EQ(Mailbox(users_[2], "Hello").size(), 1u);
  EXPECT_TRUE(Mailbox(users_[2], "Fwd: Hello").empty());
}

// The body (data part 6) of a loaded document.
std::string DocBodyText(OCB* doc) {
  const DocHeader h = OFRDocHeader(*doc->ofr);
  const int64_t at = DataTypeOffset(h, 6, false);
  std::string text(h.U32(DocHeader::kBodyLength), '\0');
  if (at < 0 || smRead(&doc->ofr->data, static_cast<int32_t>(at), static_cast<int32_t>(text.size()), text.data()) != 0)
    return "<unreadable>";
  return text;
}

// A conference "Lounge" in Ann's folder whose size limit is `limitK` with oversize mode
// `mode`, Ann listed in its permissions with `rights` (none listed when 0xFFFFFFFF).
class ConferenceDelivery : public MailDelivery {
 protected:
  NameID MakeConference(uint16_t limitK, uint8_t mode, uint32_t rights) {
    const int16_t volume = users_[0].I16(NameID::kVolume);
    int32_t dir = 0;
    EXPECT_EQ(EnsureStoreFolder(GetVolRef(volume), users_[0].I32(NameID::kDirId), "Lounge", &dir, nullptr), 0);
    EXPECT_EQ(EnsureContainerFile(GetVolRef(volume), dir, kObjConference), 0);
    OCB* f = nullptr;
    EXPECT_EQ(ObjOpen(FolderInfoId(volume, static_cast<uint32_t>(dir), kObjConference), &f, kAccessReadWrite, false, 0), 0);
    if (f == nullptr) return NameID{};
    DirHeader h = OFRDirHeader(*f->ofr);
    h.SetU16(DirHeader::kPriv560, limitK);
    h.SetU8(DirHeader::kAccessFlags, static_cast<uint8_t>((h.U8(DirHeader::kAccessFlags) & ~0x07) | mode));
    SetOFRDirHeader(*f->ofr, h);
    f->ofr->dataDirty = 1;
    if (rights != 0xFFFFFFFF) {
      PermEntry entry;
      entry.SetU32(PermEntry::kClientId, users_[0].U32(NameID::kId));
      entry.SetU32(PermEntry::kRights, rights);
      int32_t at = 0;
      EXPECT_EQ(IndexEntryOp(f->ofr, &at, &entry, kNameInsert).code(), 0);
    }
    EXPECT_EQ(ItemsCloseBlock(&f).code(), 0);
    NameID lounge;
    lounge.SetPStr(NameID::kName, NameID::kNameField, U(P("Lounge")));
    lounge.SetU8(NameID::kKind, 2);
    lounge.SetI16(NameID::kVolume, volume);
    lounge.SetU32(NameID::kDirId, static_cast<uint32_t>(dir));
    lounge.SetU32(NameID::kId, 7001);
    return lounge;
  }
  // The live items of the conference.
  std::vector<ItemRec> Posted(const NameID& conference) {
    OCB* f = nullptr;
    std::vector<ItemRec> out;
    EXPECT_EQ(ObjOpen(FolderInfoId(conference.I16(NameID::kVolume), conference.U32(NameID::kDirId), kObjConference), &f,
                      kAccessRead, false, 0),
              0);
    for (int32_t i = 0; f != nullptr && i < static_cast<int32_t>(OFRDirHeader(*f->ofr).records()); ++i) {
      ItemRec item;
      if (ReadItemAt(f, i, &item) == 0 && (item.flags() & (kItemDeleted | kItemPurged)) == 0) out.push_back(item);
    }
    if (f != nullptr) (void)ItemsCloseBlock(&f);
    return out;
  }
  // Ann's post of `bytes` characters to `to`, a receipt wished or not; delivered.
  void Post(const NameID& to, const std::string& subject, size_t bytes, bool receipt) {
    MsgCB b;
    InitMsgCB(&b, to, nullptr, nullptr, users_[0], U(P(subject)), 0, 0, 0);
    const std::string body(bytes, 'x');
    for (size_t at = 0; at < body.size(); at += 1000) ASSERT_EQ(MsgPrintf(&b, "%s", body.substr(at, 1000).c_str()), 0);
    DocHeader h = OFRDocHeader(*b.message->ofr);
    h.SetU16(DocHeader::kDocState, receipt ? kDocReceiptWished : 0);
    SetOFRDocHeader(*b.message->ofr, h);
    ASSERT_EQ(SaveAndQueueMsg(&b), 0);
    DeliverAllQueued();
  }
  size_t Notices(const std::string& subject) { return Mailbox(users_[0], "NDN: " + subject).size(); }
};

// A post over the conference's size limit, by oversize mode, from a contributor (who may
// send but not create items): 0 refuses it with a notice, 1 logs it and refuses it quietly,
// 3 refuses it quietly and answers a wished receipt "rejected", 2 takes it for approval. A
// post within the limit, and one by a sender who may create items, is taken as it is.
TEST_F(ConferenceDelivery, APostOverTheSizeLimitFollowsTheConferencesMode) {
  struct Case {
    const char* what;
    uint8_t mode;
    size_t bytes;
    uint32_t rights;
    size_t copies;
    bool awaitsApproval;
    size_t notices;
    bool logged;
  };
  for (const Case& c : {Case{"mode 0", 0, 6000, kRightsContributor, 0, false, 1, false},
                        Case{"mode 1", 1, 6000, kRightsContributor, 0, false, 0, true},
                        Case{"mode 2", 2, 6000, kRightsContributor, 1, true, 0, false},
                        Case{"mode 3", 3, 6000, kRightsContributor, 0, false, 0, false},
                        Case{"within the limit", 0, 500, kRightsContributor, 1, false, 0, false},
                        Case{"a creator", 0, 6000, kRightsCreator, 1, false, 0, false}}) {
    SCOPED_TRACE(c.what);
    const NameID lounge = MakeConference(2, c.mode, c.rights);
    const size_t before = Posted(lounge).size();
    const size_t mail = Mailbox(users_[0]).size();
    vell::testing::ConsoleCapture console;
    Post(lounge, c.what, c.bytes, true);
    const std::vector<ItemRec> posted = Posted(lounge);
    ASSERT_EQ(posted.size(), before + c.copies);
    if (c.copies != 0) {
      EXPECT_EQ((posted.back().flags() & kItemNotNextUnread) != 0, c.awaitsApproval);
    }
    EXPECT_EQ(Notices(c.what), c.notices);
    EXPECT_EQ(console.Text().find("' rejected by 'Lounge' (Size > 2K)") != std::string::npos, c.logged) << console.Text();
    // A receipt was wished: "delivered" for a copy taken, "rejected" for mode 3 (and 1).
    const size_t answers = Mailbox(users_[0]).size() - mail - c.notices;
    EXPECT_EQ(answers, c.copies != 0 || c.mode == 3 || c.mode == 1 ? 1u : 0u);
  }
}

// Ann may read the conference but not send to it: her post is refused with 2004 and she
// gets a notice; once she may send, it is taken, and a receipt answers her unless the
// server keeps conferences from sending receipts.
TEST_F(ConferenceDelivery, APostWithoutTheRightToSendEarnsANotice) {
  NameID lounge = MakeConference(0, 0, kRightsReader);
  Post(lounge, "Closed", 100, false);
  EXPECT_TRUE(Posted(lounge).empty());
  ASSERT_EQ(Notices("Closed"), 1u);
  std::vector<ItemRec> notice = Mailbox(users_[0], "NDN: Closed");
  ObjectId id{};
  ObjSpecToObjectId(notice[0].location(), notice[0].type(), &id);
  OCB* doc = nullptr;
  ASSERT_EQ(ObjOpen(id, &doc, kAccessRead, false, 0), 0);
  ASSERT_EQ(smLoad(doc), 0);
  std::string body = DocBodyText(doc);
  (void)ItemsCloseBlock(&doc);
  unsigned char reason[256];
  ASSERT_NE(KLGetIndString(reason, 1040, kDlvNoAccess - 2000), 0);
  EXPECT_NE(body.find(std::string(reinterpret_cast<const char*>(reason + 1), reason[0])), std::string::npos) << body;

  lounge = MakeConference(0, 0, kRightsContributor);
  const size_t mail = Mailbox(users_[0]).size();
  Post(lounge, "Open", 100, true);
  EXPECT_EQ(Posted(lounge).size(), 1u);
  EXPECT_EQ(Mailbox(users_[0]).size(), mail + 1) << "the receipt";
  SysProfile& profile = ServerSysProfile();
  profile.SetU16(SysProfile::kOptions, static_cast<uint16_t>(profile.U16(SysProfile::kOptions) | kSysOptNoConferenceReceipts));
  Post(lounge, "Quiet", 100, true);
  profile.SetU16(SysProfile::kOptions, static_cast<uint16_t>(profile.U16(SysProfile::kOptions) & ~kSysOptNoConferenceReceipts));
  EXPECT_EQ(Posted(lounge).size(), 2u);
  EXPECT_EQ(Mailbox(users_[0]).size(), mail + 1) << "no receipt";
}

// The open file listing counts the sessions' blocks on each file and the files the store
// opened and closed since the start.
TEST_F(MailDelivery, TheOpenFileListingCountsTheSessionsBlocks) {
  UserProfileRef* ref = nullptr;
  ASSERT_EQ(GetUserProfile(users_[1].I16(NameID::kVolume), users_[1].U32(NameID::kDirId), &ref), 0);
  OCB* box = nullptr;
  ASSERT_EQ(ObjOpen(FolderInfoId(ref->profile.mailboxVolume(), ref->profile.mailboxDir(), kObjConference), &box,
                    kAccessRead, false, 0),
            0);
  (void)ReleaseUserProfile(&ref);
  Session session;
  session.number = 4;
  session.openList = box;
  ASSERT_EQ(SessionTableAdd(&session), 0);
  vell::testing::ConsoleCapture console;
  PrintOpenFiles();
  const std::string text = console.Text();
  EXPECT_NE(text.find(" refs (  1) ENInfo\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Total Opens  = 0\n"), std::string::npos) << text;
  SessionTableClear();
  (void)ItemsCloseBlock(&box);
}

TEST_F(MailDelivery, FailedRecipientsEarnOneNotice) {
  NameID ghost = users_[2];
  ghost.SetPStr(NameID::kName, NameID::kNameField, U(P("Ghost")));
  ghost.SetU32(NameID::kDirId, 0x7FFF0000);  // a home that does not exist
  NameID odd = users_[1];
  odd.SetPStr(NameID::kName, NameID::kNameField, U(P("Odd")));
  odd.SetU8(NameID::kKind, 3);  // a FAX name: no such gateway here
  Send({users_[1], ghost, odd}, "Party");
  DeliverAllQueued();
  EXPECT_EQ(Mailbox(users_[1], "Party").size(), 1u);
  EXPECT_EQ(Mailbox(users_[0], "NDN: Party").size(), 1u) << "one notice lists both";
}

// The resumed delivery finds Bob's copy by reading his mailbox, a run of records at a time:
// the copy is first in it, and past the first runs behind earlier mail.
TEST_F(MailDelivery, ADeliveryCutShortByARestartLeavesOneCopyEach) {
  for (int earlier : {0, 40}) {
    SCOPED_TRACE(earlier);
    for (int i = 0; i < earlier; ++i) Send({users_[1]}, "Before " + std::to_string(i));
    DeliverAllQueued();
    const std::string subject = "Once " + std::to_string(earlier);
    Send({users_[1], users_[2]}, subject);
    // The delivery begins and reaches Bob, then the server dies: the item is taken, Bob holds
    // his copy, the journal says it began.
    MTAQItem item;
    ASSERT_EQ(TakeNextQueued(&item, 4), 1);
    ASSERT_EQ(MTAJournalBegin(item.serial, 0), 0);
    OCB* message = nullptr;
    ASSERT_EQ(ObjOpen(item.item, &message, kAccessReadWrite, false, 0), 0);
    ItemRec tmpl;
    ASSERT_EQ(BuildDeliveryTemplate(message, 0, 1, &tmpl), 0);
    ASSERT_EQ(DeliverToName(message, nullptr, users_[1], nullptr, &tmpl, kObjMessage, kMTASend, nullptr), 0);
    ASSERT_EQ(ItemsCloseBlock(&message).code(), 0);
    ASSERT_EQ(MTAJournalCommit(), 0);
    MailStop();
    ASSERT_EQ(MailStart(), 0);
    ASSERT_EQ(GetMTAQueueCounts().active, 1u);
    DeliverAllQueued();
    EXPECT_EQ(Mailbox(users_[1], subject).size(), 1u);
    EXPECT_EQ(Mailbox(users_[2], subject).size(), 1u);
    // Two links: the copy from before the restart counts.
    ASSERT_EQ(ObjOpen(item.item, &message, kAccessRead, false, 0), 0);
    EXPECT_EQ(OFRDocHeader(*message->ofr).I16(DocHeader::kRefCount), 2);
    (void)ItemsCloseBlock(&message);
  }
}

// Bob's disk is full when a message to Bob and Cyd is delivered: Cyd gets hers, the item waits
// without a notice, and once the disk takes writes again and its wait is over Bob gets his, in
// the same server or after a restart (which keeps the wait); each holds one copy and the
// message counts both.
TEST_F(MailDelivery, MailHeldBackByAFullDiskGoesOutOnceTheDiskTakesIt) {
  for (bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "after a restart" : "in the same server");
    const std::string subject = restart ? "Held2" : "Held1";
    Send({users_[1], users_[2]}, subject);
    vell::testing::FaultFiles fault(vell::platform::Files());
    struct Watch {
      vell::platform::FileSystem* before;
      ~Watch() { (void)vell::platform::UseFileSystem(before); }
    } watch{vell::platform::UseFileSystem(&fault)};
    fault.OnlyPaths("\\BOB\\");
    fault.DiskFullAfter(0);
    DeliverAllQueued();
    EXPECT_TRUE(Mailbox(users_[1], subject).empty());
    EXPECT_EQ(Mailbox(users_[2], subject).size(), 1u);
    EXPECT_EQ(GetMTAQueueCounts().delayed, 1u) << "held back to wait";
    fault.Reset();
    if (restart) {
      MailStop();
      ASSERT_EQ(MailStart(), 0);
      EXPECT_EQ(GetMTAQueueCounts().delayed, 1u) << "still held: a restart keeps its wait";
    }
    ReleaseDelayedItems(true);  // as the release once its minute's wait has passed
    DeliverAllQueued();
    EXPECT_EQ(GetMTAQueueCounts().total, 0u);
    const std::vector<ItemRec> bob = Mailbox(users_[1], subject);
    ASSERT_EQ(bob.size(), 1u);
    EXPECT_EQ(Mailbox(users_[2], subject).size(), 1u);
    EXPECT_TRUE(Mailbox(users_[0], "NDN: " + subject).empty());
    ObjectId id{};
    ObjSpecToObjectId(bob[0].location(), kObjMessage, &id);
    OCB* message = nullptr;
    ASSERT_EQ(ObjOpen(id, &message, kAccessRead, false, 0), 0);
    EXPECT_EQ(OFRDocHeader(*message->ofr).I16(DocHeader::kRefCount), 2);
    (void)ItemsCloseBlock(&message);
  }
}

// Without memory for its seen table an item is not lost: it waits and is delivered later.
TEST_F(MailDelivery, AnItemWithoutMemoryForItsSeenTableWaitsAndComesAgain) {
  Send({users_[1]}, "Later");
  MTAQItem item;
  ASSERT_EQ(TakeNextQueued(&item, 4), 1);
  KLFailNthAllocation(1);
  DeliverQueuedItem(item);
  KLFailNthAllocation(0);
  EXPECT_TRUE(Mailbox(users_[1], "Later").empty());
  EXPECT_EQ(GetMTAQueueCounts().delayed, 1u) << "queued again to wait";
  ReleaseDelayedItems(true);
  DeliverAllQueued();
  EXPECT_EQ(Mailbox(users_[1], "Later").size(), 1u);
  EXPECT_TRUE(Mailbox(users_[0], "NDN: Message damaged").empty());
}

// A server-made text longer than 2047 characters is cut there, and never inside a double-byte
// character of the server's code page.
TEST_F(MailDelivery, AServerMadeTextIsCutAt2047CharactersOnACharacterBoundary) {
  struct Case {
    const char* what;
    uint16_t codePage;
    std::string text;
    uint32_t kept;
  };
  std::string straddling(2046, 'x');
  straddling += "\x82\xA0" "tail";  // a double-byte character across the limit
  const std::vector<Case> cases = {
      {"single-byte", 1252, std::string(3000, 'x'), 2047},
      {"double-byte across the limit", 932, straddling, 2046},
  };
  const uint16_t before = gItemCodePage;
  for (const Case& c : cases) {
    gItemCodePage = c.codePage;
    MsgCB b;
    InitMsgCB(&b, users_[1], nullptr, nullptr, users_[0], U(P("Long")), 0, 0, 0);
    ASSERT_EQ(MsgPrintf(&b, "%s", c.text.c_str()), 0) << c.what;
    EXPECT_EQ(OFRDocHeader(*b.message->ofr).U32(DocHeader::kBodyLength), c.kept) << c.what;
    DiscardMsg(&b);
  }
  gItemCodePage = before;
}

// A queued item whose message will not open waits a doubling delay and is tried again; past
// the limit it is dropped and its sender hears of it, once.
TEST_F(MailDelivery, AnItemWhoseMessageWillNotOpenIsRetriedThenItsSenderTold) {
  MTASubmission s;
  s.item.volume = users_[0].I16(NameID::kVolume);
  s.item.dirId = users_[0].I32(NameID::kDirId);
  std::memcpy(s.item.name, "\x04" "gone", 5);
  s.item.type = kObjMessage;
  s.priority = 2;
  s.senderId = users_[0].U32(NameID::kId);
  ASSERT_EQ(SubmitToQueue(s), 0);
  int tries = 0;
  for (; tries < 20 && GetMTAQueueCounts().total != 0; ++tries) {
    ReleaseDelayedItems(true);
    DeliverAllQueued();
    if (GetMTAQueueCounts().total != 0) {
      EXPECT_EQ(GetMTAQueueCounts().delayed, 1u) << "a failed item waits before its next try";
    }
  }
  EXPECT_EQ(tries, 8);
  EXPECT_EQ(Mailbox(users_[0], "NDN: Message damaged").size(), 1u);
}

// What a user meets at the edges of delivery, one row each: a message to oneself comes; a
// list nested ten deep earns one notice line for the tenth list, and the rest is delivered;
// a message every recipient of which fails is deleted, its sender told once; a Junk message
// to a user who refuses junk is dropped without a word; one to a user whose disk use with it
// would pass twice the quota is discarded with a notice (within twice, it comes); a re-queue for a user who no longer
// holds the copy says nothing and ends the item.
TEST_F(MailDelivery, TheEdgesOfDeliveryEndAsTheUserExpects) {
  // A name of a kind nobody serves here (a FAX name): it fails with 2003.
  auto odd = [&](const NameID& user) {
    NameID g = user;
    g.SetU8(NameID::kKind, 3);
    return g;
  };
  // Ten lists, each holding the next; the ninth also holds Cyd, the first also Bob.
  auto nested = [&] {
    NameID inner = MakeList("L10", 9110, {users_[0]});
    for (int i = 9; i >= 1; --i) {
      std::vector<NameID> members{inner};
      if (i == 9) members.push_back(users_[2]);
      if (i == 1) members.push_back(users_[1]);
      inner = MakeList("L" + std::to_string(i), 9100 + static_cast<uint32_t>(i), members);
    }
    return std::vector<NameID>{inner};
  };
  struct Case {
    const char* subject;
    std::function<std::vector<NameID>()> to;
    uint16_t docState;          // the message's flags word (priority in bits 5-7)
    bool bobRefusesJunk;
    uint32_t bobQuota;          // K (0: none), Bob's disk use being 25K
    bool requeueForBob;         // the send is lost; a re-queue for Bob comes instead
    std::vector<size_t> copies;  // Ann, Bob, Cyd
    int noticeReason;           // the reason the one notice gives (0: no notice)
    bool messageKept;
  };
  const std::vector<Case> cases = {
      {"Self", [&] { return std::vector<NameID>{users_[0]}; }, 0, false, 0, false, {1, 0, 0}, 0, true},
      {"Deep", nested, 0, false, 0, false, {0, 1, 1}, kDlvNestedTooDeep, true},
      {"Void", [&] { return std::vector<NameID>{odd(users_[1]), odd(users_[2])}; }, 0, false, 0, false, {0, 0, 0}, 2003, false},
      {"Junk", [&] { return std::vector<NameID>{users_[1]}; }, 3 << 5, true, 0, false, {0, 0, 0}, 0, false},
      {"Full", [&] { return std::vector<NameID>{users_[1], users_[2]}; }, 0, false, 12, false, {0, 0, 1}, 2015, true},
      {"Roomy", [&] { return std::vector<NameID>{users_[1]}; }, 0, false, 13, false, {0, 1, 0}, 0, true},
      {"Again", [&] { return std::vector<NameID>{users_[1], users_[2]}; }, 0, false, 0, true, {0, 0, 0}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    {
      UserProfileRef* ref = nullptr;
      ASSERT_EQ(GetUserProfile(users_[1].I16(NameID::kVolume), users_[1].U32(NameID::kDirId), &ref), 0);
      ref->profile.SetU16(UserProfile::kJunkRefusal, c.bobRefusesJunk ? 1 : 0);
      ref->profile.SetU32(UserProfile::kEffectiveQuota, c.bobQuota);
      ref->profile.setDiskUse(25);
      (void)ReleaseUserProfile(&ref);
    }
    const std::vector<NameID> to = c.to();
    MsgCB b;
    InitMsgCB(&b, to[0], nullptr, nullptr, users_[0], U(P(c.subject)), 0, 0, 0);
    ASSERT_EQ(MsgPrintf(&b, "Hello\r"), 0);
    DocHeader h = OFRDocHeader(*b.message->ofr);
    h.SetU16(DocHeader::kDocState, c.docState);
    SetOFRDocHeader(*b.message->ofr, h);
    for (size_t i = 1; i < to.size(); ++i) ASSERT_EQ(AddDocName(b.message, 4, to[i]), 0);
    const ObjectId message = b.message->ofr->id;
    ASSERT_EQ(SaveAndQueueMsg(&b), 0);
    if (c.requeueForBob) {
      MTAQItem lost;
      ASSERT_EQ(TakeNextQueued(&lost, 4), 1);
      ASSERT_EQ(MTAJournalDone(lost.serial), 0);
      MTASubmission requeue;
      requeue.item = lost.item;
      requeue.action = kMTARequeue;
      requeue.targetId = users_[1].U32(NameID::kId);
      ASSERT_EQ(SubmitToQueue(requeue), 0);
    }
    DeliverAllQueued();
    EXPECT_EQ(GetMTAQueueCounts().total, 0u);
    for (size_t u = 0; u < users_.size(); ++u)
      EXPECT_EQ(Mailbox(users_[u], c.subject).size(), c.copies[u]) << "user " << u;
    const std::vector<ItemRec> notices = Mailbox(users_[0], std::string("NDN: ") + c.subject);
    ASSERT_EQ(notices.size(), c.noticeReason != 0 ? 1u : 0u);
    if (c.noticeReason > 0) {
      ObjectId id{};
      ObjSpecToObjectId(notices[0].location(), notices[0].type(), &id);
      OCB* doc = nullptr;
      ASSERT_EQ(ObjOpen(id, &doc, kAccessRead, false, 0), 0);
      ASSERT_EQ(smLoad(doc), 0);
      const std::string body = DocBodyText(doc);
      (void)ItemsCloseBlock(&doc);
      unsigned char reason[256];
      ASSERT_NE(KLGetIndString(reason, 1040, static_cast<int16_t>(c.noticeReason - 2000)), 0);
      EXPECT_NE(body.find(std::string(reinterpret_cast<const char*>(reason + 1), reason[0])), std::string::npos) << body;
    }
    OCB* kept = nullptr;
    const int32_t opened = ObjOpen(message, &kept, kAccessRead, false, 0);
    EXPECT_EQ(opened == 0, c.messageKept) << opened;
    if (kept != nullptr) (void)ItemsCloseBlock(&kept);
  }
}

// ---- Delivery among the server's tasks ----

// What the two tasks of the test below see.
struct Interleaving {
  uint32_t recipients = 0;         // the list's members
  uint32_t deliveredBefore = 0;    // recipients delivered when the session's request came
  uint32_t deliveredAnswered = 0;  // ... and when its reply had gone out
  bool answered = false;
  Session* session = nullptr;
};
Interleaving* gInterleaving = nullptr;
std::vector<int32_t> gReplies;

const vell::testing::CaseStateReset kInterleavingReset([] {
  gInterleaving = nullptr;
  gReplies.clear();
});

void MailTask(KLTaskRec*) {
  KLTaskSetName("SysWork");
  while (GetMTAQueueCounts().active != 0) DeliverQueuedBatch(0);
}

// A logged-in session asks for a keep-alive once the list's delivery has begun.
void SessionTask(KLTaskRec*) {
  KLTaskSetName("Sess 1");
  Interleaving& run = *gInterleaving;
  while (GetDeliveryStats().successfulDeliveries == 0 && GetMTAQueueCounts().active != 0) KLTaskYield();
  run.deliveredBefore = GetDeliveryStats().successfulDeliveries;
  uint8_t request[kQVPRecordSize] = {};
  EXPECT_EQ(DispatchRequest(run.session, kQVPKeepAlive, request), 0);
  run.answered = !gReplies.empty() && gReplies.back() == kQVPKeepAlive;
  run.deliveredAnswered = GetDeliveryStats().successfulDeliveries;
}

class DeliveryAmongTasks : public MailDelivery {
 protected:
  void TearDown() override {
    SetSessionSender(nullptr);
    SessionTableClear();
    ResetDispatchState();
    MailDelivery::TearDown();
  }
  vell::testing::ScopedManualClock clock_;
};

// A message to a long list is delivered one recipient at a time with the other tasks served
// in between: a session's request is answered while most of the list still waits.
TEST_F(DeliveryAmongTasks, AnotherSessionIsAnsweredWhileALongListIsDelivered) {
  std::vector<NameID> members;
  for (int i = 0; i < 24; ++i) {
    const std::string id = "m" + std::to_string(i);
    CR record;
    ASSERT_EQ(CreateDirectoryUser(U(P(id)), U(P(id + "son")), U(P("pass1")), true, &record), 0) << id;
    NameID n;
    NameIDFromCR(record, &n);
    members.push_back(n);
  }
  Send({MakeList("Everyone", 9002, members)}, "All hands");
  ResetDeliveryStats();

  Session bob;
  bob.number = 1;
  bob.state = kSessLoggedIn;
  bob.userId = users_[1].U32(NameID::kId);
  bob.clientVersion = 5802;
  ASSERT_EQ(SessionTableAdd(&bob), 0);
  ASSERT_EQ(InstallRequestTable(), 0);
  SetSessionSender([](Session*, int32_t code, uint8_t*, int32_t) -> KLErr {
    gReplies.push_back(code);
    return 0;
  });
  Interleaving run;
  run.recipients = static_cast<uint32_t>(members.size());
  run.session = &bob;
  gInterleaving = &run;

  ASSERT_EQ(KLTaskInitFibers(), 0);
  uintptr_t parameter = 0;
  ASSERT_EQ(KLTaskInit(64 * 61440, &parameter, 0), 0);
  static vell::platform::ManualClock* clock = nullptr;
  clock = &clock_.clock();
  KLTaskSetIdleHook([](uint32_t) { clock->Advance(16); });
  ASSERT_NE(KLTaskCreate(65280, MailTask, 0), 0u);
  ASSERT_NE(KLTaskCreate(65280, SessionTask, 0), 0u);
  KLTaskEndCritical(0);
  KLTaskYield();
  KLTaskBeginCritical(0);

  EXPECT_TRUE(run.answered);
  EXPECT_GE(run.deliveredBefore, 1u);
  EXPECT_LT(run.deliveredAnswered, run.recipients / 2) << "the session waited for the list's delivery";
  EXPECT_EQ(GetDeliveryStats().successfulDeliveries, run.recipients);
  for (const NameID& m : members) EXPECT_EQ(Mailbox(m, "All hands").size(), 1u);
}

// ---- Calendar events and their reminders ----

// A calendar folder for `user`, named in the user's profile.
void GiveCalendar(const NameID& user) {
  const int16_t volume = user.I16(NameID::kVolume);
  const int16_t volRef = GetVolRef(volume);
  int32_t dir = 0;
  ASSERT_EQ(EnsureStoreFolder(volRef, user.I32(NameID::kDirId), "Calendar", &dir, nullptr), 0);
  ASSERT_EQ(EnsureContainerFile(volRef, dir, kObjFolder), 0);
  UserProfileRef* ref = nullptr;
  ASSERT_EQ(GetUserProfile(volume, user.U32(NameID::kDirId), &ref), 0);
  ref->profile.setCalendar(volume, static_cast<uint32_t>(dir));
  EXPECT_EQ(SaveUserProfile(ref), 0);
  (void)ReleaseUserProfile(&ref);
}

// The event's form fields: weekly from `start`, reminding every holder `lead` seconds ahead.
void PutWeeklyEvent(OCB* doc, KLSeconds start, uint32_t lead) {
  auto put32 = [&](uint16_t field, uint32_t v) {
    const uint8_t value[6] = {0, 14, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    EXPECT_EQ(PutDocField(doc, field, 0, sizeof value, 0, kFieldReplace, value), 0) << field;
  };
  auto put16 = [&](uint16_t field, uint16_t v) {
    const uint8_t value[4] = {0, 7, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    EXPECT_EQ(PutDocField(doc, field, 0, sizeof value, 0, kFieldReplace, value), 0) << field;
  };
  put32(1001, start);
  put32(1002, 1800);
  put16(1007, kRepeatWeekly);
  put16(1008, 2);
  put32(1005, lead);
}

class CalendarDelivery : public MailDelivery {
 protected:
  void TearDown() override {
    CurrentSession = nullptr;
    MailDelivery::TearDown();
  }
  // The items of the user's calendar (none when the user has none).
  std::vector<ItemRec> Calendar(const NameID& user) {
    UserProfileRef* ref = nullptr;
    EXPECT_EQ(GetUserProfile(user.I16(NameID::kVolume), user.U32(NameID::kDirId), &ref), 0);
    std::vector<ItemRec> out;
    if (ref == nullptr) return out;
    OCB* folder = nullptr;
    if (ref->profile.calendarDir() != 0 &&
        ObjOpen(FolderInfoId(ref->profile.calendarVolume(), ref->profile.calendarDir(), kObjConference), &folder,
                kAccessRead, false, 0) == 0) {
      for (int32_t i = 0; i < static_cast<int32_t>(OFRDirHeader(*folder->ofr).records()); ++i) {
        ItemRec item;
        if (ReadItemAt(folder, i, &item) == 0 && (item.flags() & (kItemDeleted | kItemPurged)) == 0)
          out.push_back(item);
      }
      (void)ItemsCloseBlock(&folder);
    }
    (void)ReleaseUserProfile(&ref);
    return out;
  }
  // The "Calendar" items of the user's desktop, each checked to be made as the user's own
  // first open makes it (locked) and to name the profile's calendar.
  int DesktopCalendars(const NameID& user) {
    UserProfileRef* ref = nullptr;
    EXPECT_EQ(GetUserProfile(user.I16(NameID::kVolume), user.U32(NameID::kDirId), &ref), 0);
    if (ref == nullptr) return -1;
    OCB* desk = nullptr;
    EXPECT_EQ(ObjOpen(UserDesktopId(user.I16(NameID::kVolume), user.I32(NameID::kDirId)), &desk, kAccessRead, false, 0),
              0);
    int listed = 0;
    for (int32_t i = 0; desk != nullptr && i < static_cast<int32_t>(OFRDirHeader(*desk->ofr).records()); ++i) {
      ItemRec item;
      if (ReadItemAt(desk, i, &item) != 0 || item.U32(ItemRec::kThreadUid) != 21) continue;
      ++listed;
      EXPECT_EQ(item.type(), kObjConference);
      EXPECT_NE(item.flags() & kItemLocked, 0);
      EXPECT_EQ(static_cast<uint32_t>(item.location().dirId), ref->profile.calendarDir());
    }
    if (desk != nullptr) (void)ItemsCloseBlock(&desk);
    (void)ReleaseUserProfile(&ref);
    return listed;
  }
  // Ann's event `subject` to `to`, queued and delivered.
  void SendEvent(const std::vector<NameID>& to, const std::string& subject) {
    MsgCB b;
    InitMsgCB(&b, to[0], nullptr, nullptr, users_[0], U(P(subject)), 0, 0, 0);
    ASSERT_EQ(MsgPrintf(&b, "Agenda\r"), 0);
    DocHeader h = OFRDocHeader(*b.message->ofr);
    h.SetU16(DocHeader::kDocState, 0);
    h.SetU16(DocHeader::kFormId, kCalendarEventForm);
    SetOFRDocHeader(*b.message->ofr, h);
    for (size_t i = 1; i < to.size(); ++i) ASSERT_EQ(AddDocName(b.message, 4, to[i]), 0);
    ASSERT_EQ(SaveAndQueueMsg(&b), 0);
    DeliverAllQueued();
  }
  // Ann's weekly event `subject` from `start` to `to`, reminding `lead` seconds ahead; queued
  // and delivered.
  void SendWeeklyEvent(const NameID& to, const std::string& subject, KLSeconds start, uint32_t lead) {
    MsgCB b;
    InitMsgCB(&b, to, nullptr, nullptr, users_[0], U(P(subject)), 0, 0, 0);
    ASSERT_EQ(MsgPrintf(&b, "Weekly\r"), 0);
    DocHeader h = OFRDocHeader(*b.message->ofr);
    h.SetU16(DocHeader::kDocState, 0);
    h.SetU16(DocHeader::kFormId, kCalendarEventForm);
    SetOFRDocHeader(*b.message->ofr, h);
    PutWeeklyEvent(b.message, start, lead);
    ASSERT_EQ(SaveAndQueueMsg(&b), 0);
    DeliverAllQueued();
  }
  vell::testing::ScopedManualClock clock_;
};

// Cyd has no calendar: the first event she is sent makes one, the "Calendar" item of her
// desktop (locked, as her own first open makes it), and the event lands there.
TEST_F(CalendarDelivery, AUserWithoutACalendarGetsOneWithTheFirstEvent) {
  EXPECT_TRUE(Calendar(users_[2]).empty());
  SendEvent({users_[2]}, "Party");
  EXPECT_TRUE(Mailbox(users_[2], "Party").empty());
  ASSERT_EQ(Calendar(users_[2]).size(), 1u);
  EXPECT_EQ(DesktopCalendars(users_[2]), 1);
  // A second event goes to the same calendar; the desktop keeps one Calendar.
  SendEvent({users_[2]}, "Picnic");
  EXPECT_EQ(Calendar(users_[2]).size(), 2u);
  EXPECT_EQ(DesktopCalendars(users_[2]), 1);
}

// Bob's and Cyd's calendars were made by an earlier server as bare folders beside their
// mailboxes, which their desktops never listed. The next time the server needs one (Bob
// opens his calendar, Cyd is sent an event) the Calendar item goes on the desktop, naming
// that folder (its events stay), and only once.
TEST_F(CalendarDelivery, ACalendarWithoutADesktopItemGetsOneWhenNextNeeded) {
  std::map<int, int32_t> bare;
  for (int who : {1, 2}) {
    UserProfileRef* ref = nullptr;
    ASSERT_EQ(GetUserProfile(users_[who].I16(NameID::kVolume), users_[who].U32(NameID::kDirId), &ref), 0);
    const int16_t volume = ref->profile.mailboxVolume();
    ASSERT_EQ(EnsureStoreFolder(GetVolRef(volume), static_cast<int32_t>(ref->profile.mailboxDir()), "Calendar",
                                &bare[who], nullptr),
              0);
    ASSERT_EQ(EnsureContainerFile(GetVolRef(volume), bare[who], kObjFolder, kItemExtraLarge), 0);
    ref->profile.setCalendar(volume, static_cast<uint32_t>(bare[who]));
    ASSERT_EQ(SaveUserProfile(ref), 0);
    (void)ReleaseUserProfile(&ref);
    EXPECT_EQ(DesktopCalendars(users_[who]), 0);
  }

  // Bob's own open of his calendar (Go > Calendar): the folder the profile names, now listed.
  UserProfileRef* bobs = nullptr;
  ASSERT_EQ(GetUserProfile(users_[1].I16(NameID::kVolume), users_[1].U32(NameID::kDirId), &bobs), 0);
  Session bob;
  bob.userId = users_[1].U32(NameID::kId);
  bob.profile = bobs;
  bob.desktop = UserDesktopId(users_[1].I16(NameID::kVolume), users_[1].I32(NameID::kDirId));
  bob.privileges[1] = kPriv2Calendar;
  for (int open = 0; open < 2; ++open) {
    UserItem calendar;
    ASSERT_EQ(FindUserItem(&bob, nullptr, kUserItemCalendar, true, &calendar).code(), 0);
    CloseFoundContainer(&calendar.container, &calendar.ownsContainer);
    const int32_t dirId = calendar.id.dirId;  // read by value: the id is packed
    EXPECT_EQ(dirId, bare[1]);
    EXPECT_EQ(DesktopCalendars(users_[1]), 1);
  }
  (void)ReleaseUserProfile(&bobs);

  // Cyd's next event.
  for (const char* subject : {"Party", "Picnic"}) {
    SendEvent({users_[2]}, subject);
    EXPECT_EQ(DesktopCalendars(users_[2]), 1);
  }
  ASSERT_EQ(Calendar(users_[2]).size(), 2u);
  UserProfileRef* ref = nullptr;
  ASSERT_EQ(GetUserProfile(users_[2].I16(NameID::kVolume), users_[2].U32(NameID::kDirId), &ref), 0);
  EXPECT_EQ(ref->profile.calendarDir(), static_cast<uint32_t>(bare[2]));
  (void)ReleaseUserProfile(&ref);
}

// What becomes of an event after it was sent: its owner's changes reach the participants
// (an update, or an Unsend for a deletion), a participant answers and leaves a history
// entry, and a participant removed from it loses the copy.
TEST_F(CalendarDelivery, AnEventsChangesAnswersAndRemovals) {
  GiveCalendar(users_[1]);
  GiveCalendar(users_[2]);
  SendEvent({users_[1], users_[2]}, "Review");
  const std::vector<ItemRec> bobs = Calendar(users_[1]);
  ASSERT_EQ(bobs.size(), 1u);
  ASSERT_EQ(Calendar(users_[2]).size(), 1u);

  // Ann's own copy of the event changes, then goes.
  ItemRec own = bobs[0];
  own.SetU32(ItemRec::kOwnerId, users_[0].U32(NameID::kId));
  own.SetU16(ItemRec::kFlags, static_cast<uint16_t>(own.flags() | kItemOutgoing));
  struct Case {
    const char* what;
    bool outgoing;
    bool deleting;
    int32_t action;  // -1: nothing queued
  };
  for (const Case& c : {Case{"a received copy tells nobody", false, false, -1},
                        Case{"the owner's change", true, false, kMTAUpdate},
                        Case{"the owner's deletion", true, true, kMTAUnsend}}) {
    ItemRec item = own;
    if (!c.outgoing) item.SetU16(ItemRec::kFlags, static_cast<uint16_t>(own.flags() & ~kItemOutgoing));
    EXPECT_EQ(UpdateCalendarItemAlarm(nullptr, item, c.deleting), 0) << c.what;
    MTAQItem queued;
    if (c.action < 0) {
      EXPECT_EQ(TakeNextQueued(&queued, 4), 0) << c.what;
      continue;
    }
    ASSERT_EQ(TakeNextQueued(&queued, 4), 1) << c.what;
    // The queue's records are packed: read their fields by value.
    const auto action = queued.action;
    const auto dirId = queued.item.dirId;
    const auto ownDirId = own.location().dirId;
    EXPECT_EQ(action, c.action) << c.what;
    EXPECT_EQ(dirId, ownDirId) << c.what;
  }

  // Bob accepts: Ann hears of it, and the event keeps his answer in its history.
  int32_t count = 0;
  CR bob;
  ASSERT_EQ(ODFindByCID(users_[1].U32(NameID::kId), &count, &bob), 0);
  Session session;
  session.state = kSessLoggedIn;
  std::memcpy(session.user, bob.bytes(), kCRSize);
  session.userId = users_[1].U32(NameID::kId);
  std::memcpy(session.userName, "\x03" "Bob", 4);
  CurrentSession = &session;
  ObjectId id{};
  ObjSpecToObjectId(own.location(), own.type(), &id);
  OCB* event = nullptr;
  ASSERT_EQ(ObjOpen(id, &event, kAccessReadWrite, false, 0), 0);
  EXPECT_EQ(SendCalendarReply(event, kPrefixAccepted, 0), 0);
  EXPECT_EQ(SendCalendarReply(event, 7, 0), 1017) << "no such prefix";
  EXPECT_EQ(AddCalendarHistory(event, 0), 0);
  EXPECT_EQ(AddCalendarHistory(event, 2), 1017);

  // Cyd is taken off the event: her copy goes; a mail list cannot be taken off this way.
  EXPECT_EQ(DeleteParticipant(event, users_[1], 1), 1030) << "the second name is Cyd's";
  EXPECT_EQ(DeleteParticipant(event, users_[2], 1), 0);
  EXPECT_EQ(DocNameCount(OFRDocHeader(*event->ofr), 4), 1u);
  NameID list = users_[1];
  list.SetU8(NameID::kKind, 12);
  EXPECT_EQ(DeleteParticipant(event, list, 0), 1017);
  ASSERT_EQ(ItemsCloseBlock(&event).code(), 0);
  CurrentSession = nullptr;
  EXPECT_TRUE(Calendar(users_[2]).empty());
  EXPECT_EQ(Calendar(users_[1]).size(), 1u);
  DeliverAllQueued();
  const std::vector<ItemRec> answers = Mailbox(users_[0], "Accepted: Review");
  ASSERT_EQ(answers.size(), 1u);
}

// Ann changes an event Bob has read: the update replaces Bob's copy - still one item, unread
// again, under the new subject - and the event keeps one link for it.
TEST_F(CalendarDelivery, AnUpdatedEventReplacesItsCopyUnread) {
  GiveCalendar(users_[1]);
  SendEvent({users_[1]}, "Review");
  std::vector<ItemRec> bobs = Calendar(users_[1]);
  ASSERT_EQ(bobs.size(), 1u);
  UserProfileRef* ref = nullptr;
  ASSERT_EQ(GetUserProfile(users_[1].I16(NameID::kVolume), users_[1].U32(NameID::kDirId), &ref), 0);
  bool wasUnread = false;
  ASSERT_EQ(MarkItemRead(ref, ref->profile.calendarVolume(), ref->profile.calendarDir(), bobs[0].uid(),
                         bobs[0].flagSlot(), &wasUnread),
            0);
  EXPECT_TRUE(wasUnread);

  ObjectId id{};
  ObjSpecToObjectId(bobs[0].location(), bobs[0].type(), &id);
  OCB* event = nullptr;
  ASSERT_EQ(ObjOpen(id, &event, kAccessReadWrite, false, 0), 0);
  ASSERT_EQ(smLoad(event), 0);
  DocHeader h = OFRDocHeader(*event->ofr);
  h.SetSubject(U(P("Review moved")));
  SetOFRDocHeader(*event->ofr, h);
  event->ofr->dataDirty = 1;
  ASSERT_EQ(ItemsCloseBlock(&event).code(), 0);
  MTASubmission update;
  update.item = id;
  update.action = kMTAUpdate;
  update.submitTime = KLTaskGetDateTime(nullptr);
  ASSERT_EQ(SubmitToQueue(update), 0);
  DeliverAllQueued();

  bobs = Calendar(users_[1]);
  ASSERT_EQ(bobs.size(), 1u) << "replaced, not added";
  unsigned char subject[ItemRec::kSubjectField];
  bobs[0].GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, subject);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(subject + 1), subject[0]), "Review moved");
  ASSERT_EQ(MarkItemRead(ref, ref->profile.calendarVolume(), ref->profile.calendarDir(), bobs[0].uid(),
                         bobs[0].flagSlot(), &wasUnread),
            0);
  EXPECT_TRUE(wasUnread) << "unread again";
  (void)ReleaseUserProfile(&ref);
  ASSERT_EQ(ObjOpen(id, &event, kAccessRead, false, 0), 0);
  EXPECT_EQ(OFRDocHeader(*event->ofr).I16(DocHeader::kRefCount), 1);
  (void)ItemsCloseBlock(&event);
}

// An event sent to Bob lands in his calendar, not his mailbox, and places his reminder; the
// reminder fires while he is away as a message, and the next week's takes its place.
TEST_F(CalendarDelivery, AnEventRemindsItsRecipientWeekAfterWeek) {
  GiveCalendar(users_[1]);
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  const KLSeconds start = KLStartOfDay(now) + 2 * 86400 + 10 * 3600;
  SendWeeklyEvent(users_[1], "Standup", start, 900);
  EXPECT_TRUE(Mailbox(users_[1], "Standup").empty());

  // No "AlarmQ" at start: nothing fires before the rebuild, which finds Bob's reminder.
  EXPECT_TRUE(AlarmRebuildWanted());
  ASSERT_EQ(RebuildAlarmQueue(nullptr), 0);
  ASSERT_TRUE(AlarmQueueValid());
  std::vector<AlarmNode> nodes = AlarmQueueNodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].clientId, users_[1].U32(NameID::kId));
  EXPECT_EQ(nodes[0].time, start - 900);

  clock_->Advance(uint64_t{start - 900 - now + 60} * 1000);
  AlarmTick();  // the queue clock moves to now
  AlarmTick();  // the due reminder fires
  DeliverAllQueued();
  const std::vector<ItemRec> box = Mailbox(users_[1]);
  ASSERT_EQ(box.size(), 1u);
  unsigned char subject[ItemRec::kSubjectField];
  box[0].GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, subject);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(subject + 1), subject[0]).rfind("Standup at ", 0), 0u);
  nodes = AlarmQueueNodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].time, start + 7 * 86400 - 900);
}

// A task marked done in an event keeps the time it was done; the event sums itself up in a
// line and gives its list item its calendar fields.
TEST_F(CalendarDelivery, ACompletedTaskKeepsItsTimeAndAnEventSumsItselfUp) {
  GiveCalendar(users_[1]);
  SendEvent({users_[1]}, "Review");
  const std::vector<ItemRec> bobs = Calendar(users_[1]);
  ASSERT_EQ(bobs.size(), 1u);
  ObjectId id{};
  ObjSpecToObjectId(bobs[0].location(), bobs[0].type(), &id);
  OCB* event = nullptr;
  ASSERT_EQ(ObjOpen(id, &event, kAccessReadWrite, false, 0), 0);
  const KLSeconds start = 0xE5000000;  // any start reads back
  PutWeeklyEvent(event, start, 900);
  const uint8_t place[] = {0, 0, 6, 'R', 'o', 'o', 'm', ' ', '4'};
  ASSERT_EQ(PutDocField(event, 1009, 0, sizeof place, 0, kFieldReplace, place), 0);

  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  auto completedAt = [&] {
    CalendarEvent fields;
    EXPECT_EQ(ReadEventFields(event, &fields), 0);
    return fields.U32(CalendarEvent::kCompletedAt);
  };
  const uint8_t done[] = {0, 7, 0, 1};
  const uint8_t open[] = {0, 7, 0, 0};
  EXPECT_EQ(CalendarFieldChanged(event, 1012, done, sizeof done), 0);
  EXPECT_EQ(completedAt(), now);
  EXPECT_EQ(CalendarFieldChanged(event, 1011, open, sizeof open), 0) << "another field changes nothing";
  EXPECT_EQ(completedAt(), now);
  EXPECT_EQ(CalendarFieldChanged(event, 1012, open, sizeof open), 0);
  EXPECT_EQ(completedAt(), 0u);

  unsigned char summary[kCalendarSummaryMax + 1];
  ASSERT_EQ(CalendarSummary(event, summary), 0);
  unsigned char when[256];
  DateTimeStr(when, start);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(summary + 1), summary[0]),
            "Review, " + std::string(reinterpret_cast<const char*>(when + 1), when[0]) + " Room 4");

  std::vector<uint8_t> list;
  ASSERT_EQ(AddCalendarListFields(bobs[0], event, &list), 0) << "a message of the event form";
  CalendarEvent back;
  ASSERT_EQ(ReadTaggedFields(list.data(), list.size(), back.bytes(), kCalendarEventSize, CalendarFieldMap()), 0);
  EXPECT_EQ(back.U32(CalendarEvent::kStart), start);
  EXPECT_EQ(back.U8(CalendarEvent::kLocation), 6);
  DocHeader h = OFRDocHeader(*event->ofr);
  h.SetU16(DocHeader::kFormId, 0);
  SetOFRDocHeader(*event->ofr, h);
  EXPECT_EQ(AddCalendarListFields(bobs[0], event, &list), 1014) << "a plain message";
  ItemRec document = bobs[0];
  document.SetU16(ItemRec::kType, kObjDocument);
  EXPECT_EQ(AddCalendarListFields(document, event, &list), 0) << "a calendar type";
  ASSERT_EQ(ItemsCloseBlock(&event).code(), 0);
}

// A weekly event over three weeks of Bob's calendar: one occurrence a week, at its hour.
TEST_F(CalendarDelivery, AWeeklyEventListsOnceAWeekInItsCalendar) {
  GiveCalendar(users_[1]);
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  const KLSeconds start = KLStartOfDay(now) + 86400 + 10 * 3600;
  SendWeeklyEvent(users_[1], "Standup", start, 900);

  UserProfileRef* ref = nullptr;
  ASSERT_EQ(GetUserProfile(users_[1].I16(NameID::kVolume), users_[1].U32(NameID::kDirId), &ref), 0);
  OCB* folder = nullptr;
  ASSERT_EQ(ObjOpen(FolderInfoId(ref->profile.calendarVolume(), ref->profile.calendarDir(), kObjConference), &folder,
                    kAccessRead, false, 0),
            0);
  (void)ReleaseUserProfile(&ref);
  OccurrenceList list(KLStartOfDay(now), KLStartOfDay(now) + 21 * 86400 - 1, now);
  ASSERT_EQ(MakeOccurrenceList(folder, &list), 0);
  (void)ItemsCloseBlock(&folder);
  ASSERT_EQ(list.count(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list.entries()[i].start, start + i * 7 * 86400) << i;
    EXPECT_EQ(list.entries()[i].length, 1800u) << i;
  }
}

// Cyd, logged in without a calendar, makes an event: her calendar is made for it, and the
// event names its participants. Nobody logged in makes none.
TEST_F(CalendarDelivery, ANewEventOfAUserWithoutACalendarMakesTheCalendar) {
  OCB* made = nullptr;
  EXPECT_EQ(CreateCalendarItem(U(P("Dinner")), {users_[0]}, &made), 1010);
  EXPECT_EQ(OpenCalendarMemForm(CalendarEvent{}, &made), 1010);
  Session session;
  session.state = kSessLoggedIn;
  session.userId = users_[2].U32(NameID::kId);
  // Her desktop, where the calendar made for her is listed.
  session.desktop.volume = users_[2].I16(NameID::kVolume);
  session.desktop.dirId = users_[2].I32(NameID::kDirId);
  UserPrivileges privileges;
  privileges.setDiskQuota(kUnlimited);
  std::memcpy(session.effectivePrivileges, privileges.bytes(), kPrivRecordSize);
  ASSERT_EQ(GetUserProfile(users_[2].I16(NameID::kVolume), users_[2].U32(NameID::kDirId), &session.profile), 0);
  CurrentSession = &session;
  ASSERT_EQ(CreateCalendarItem(U(P("Dinner")), {users_[0], users_[1]}, &made), 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ofr->id.type, kObjMessage);
  EXPECT_EQ(OFRDocHeader(*made->ofr).U16(DocHeader::kFormId), kCalendarEventForm);
  EXPECT_EQ(DocNameCount(OFRDocHeader(*made->ofr), 4), 2u);
  ASSERT_EQ(ItemsCloseBlock(&made).code(), 0);
  EXPECT_EQ(CreateCalendarItem(U(P("Lunch")), {}, nullptr), 0);
  CurrentSession = nullptr;
  (void)ReleaseUserProfile(&session.profile);
  const std::vector<ItemRec> cyds = Calendar(users_[2]);
  ASSERT_EQ(cyds.size(), 2u);
  EXPECT_EQ(cyds[0].type(), kObjMessage);
}


// The server monitor's pages while a message is being delivered and after: the delivery's
// phase (2 for a plain send) and its subject, then nothing.
class MonitoredDelivery : public MailDelivery {
 protected:
  void SetUp() override {
    MailDelivery::SetUp();
    StartDbExtensions();
    monitor_ = DbExtensionAt(1);
    ASSERT_NE(monitor_, nullptr);
    ASSERT_EQ(DbBeginTransaction(monitor_, 7900, 0, &transaction_), 0);
    saved_ = GetDeliveryHooks();
    DeliveryHooks hooks = saved_;
    hooks.userNewMail = [](uint32_t) { seen_ = current_->Pages(); };
    SetDeliveryHooks(hooks);
    current_ = this;
  }
  void TearDown() override {
    SetDeliveryHooks(saved_);
    current_ = nullptr;
    (void)DbEndTransaction(monitor_, transaction_);
    StopDbExtensions();
    MailDelivery::TearDown();
  }
  // The numbers and texts of one refresh of the four pages, by field id.
  std::map<uint16_t, std::string> Pages() {
    clock_.AdvanceTicks(200);
    std::map<uint16_t, std::string> fields;
    for (int i = 0; i < 5; ++i) {
      uint32_t state = 0, moved = 0;
      if (DbTransactionState(monitor_, transaction_, &state, &moved) != 0 || state != kDBStatePartReady) break;
      DBFetchedPart part;
      if (DbFetchPart(monitor_, transaction_, 512, &part) != 0 || part.partId != 20) break;
      for (size_t at = 0; at < part.bytes.size();) {
        uint16_t id = 0;
        uint32_t extra = 0, n = 0;
        const uint8_t* v = nullptr;
        if (NextFormField(part.bytes.data(), part.bytes.size(), at, &id, &extra, &v, &n, &at) != 0) break;
        const uint16_t wire = static_cast<uint16_t>((v[0] << 8) | v[1]);
        if (wire == kWireShort && n >= 4) fields[id] = std::to_string((v[2] << 8) | v[3]);
        if (wire == kWireText && n >= 3) fields[id] = std::string(reinterpret_cast<const char*>(v + 3), v[2]);
      }
    }
    return fields;
  }

  vell::testing::ScopedManualClock clock_;
  DBExtensionRecord* monitor_ = nullptr;
  uint32_t transaction_ = 0;
  DeliveryHooks saved_{};
  static inline MonitoredDelivery* current_ = nullptr;
  static inline std::map<uint16_t, std::string> seen_;
};

TEST_F(MonitoredDelivery, TheMonitorShowsTheDeliveryInProgress) {
  seen_.clear();
  Send({users_[1]}, "Quarterly figures");
  DeliverAllQueued();
  ASSERT_EQ(Mailbox(users_[1], "Quarterly figures").size(), 1u);
  EXPECT_EQ(seen_[1952], "2");
  EXPECT_EQ(seen_[1953], "Quarterly figures");
  const std::map<uint16_t, std::string> after = Pages();
  EXPECT_EQ(after.at(1952), "0");
  EXPECT_EQ(after.at(1953), "");
}

}  // namespace
