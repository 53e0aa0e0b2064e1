// The inbound import's checks that decide before anything is written: the path of sites an
// item passed (a mail loop suppresses it), batch administration through the gateway, and
// the envelope's "never a notice" bit.
#include "server/gateway/gatewayimport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "runtime/klstring.h"
#include "server/gateway/gatewaytable.h"
#include "server/gateway/homelink.h"
#include "server/gateway/importledger.h"
#include "server/gateway/gatewaysched.h"
#include "server/store/items/itemrec.h"
#include "server/store/profiles/userprofile.h"
#include "server/gateway/multisite.h"
#include "server/gateway/tests/gateway_fixture.h"
#include "server/gateway/tests/import_parts.h"
#include "server/fid/fid.h"
#include "server/service/derived.h"
#include "server/service/itemscan.h"
#include "server/service/tests/listing_fixture.h"
#include "server/store/items/attach.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/objdata.h"
#include "server/store/objects/openobj.h"
#include "server/mail/delivery.h"
#include "server/mail/mtaqueue.h"
#include "server/mail/nameresolve.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/voltable.h"
#include "testing/console_capture.h"
#include "testing/state_reset.h"

namespace {

using vell::testing::ConsoleCapture;

const vell::testing::CaseStateReset kReset([] { SetNameHooks(NameHooks{}); });

using importtest::Envelope;
using importtest::FileInfo;
using importtest::Fork;
using importtest::ItemRecord;
using importtest::Part;
using importtest::Subject;
using importtest::To;
using importtest::Transfer;

// A block of the body: `text`, the last block of the part when `last`.
std::vector<uint8_t> Body(const std::string& text, bool last) {
  std::vector<uint8_t> r = Part(kDataBody);
  (void)QVPSet16(r.data(), QVPObjectData::kLength, static_cast<uint16_t>(text.size() | (last ? 0x8000 : 0)));
  std::memcpy(r.data() + QVPObjectData::kBytes, text.data(), text.size());
  return r;
}

// Data part 45: text part `part` cut to `length`.
std::vector<uint8_t> Cut(uint16_t part, uint32_t length) {
  std::vector<uint8_t> r = Part(kDataTruncate);
  (void)QVPSet16(r.data(), kQVPObjDataPayload, part);
  (void)QVPSet32(r.data(), kQVPObjDataPayload + 2, length);
  return r;
}

class GatewayImportChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    entry_.name = "SiteA";
    entry_.config.batchMode = 1;
    entry_.entry.setVolume(1);
    entry_.entry.setDirId(900);  // the gateway's mailbox
    import_ = MakeGatewayImport(&entry_);
    ASSERT_NE(import_.context, nullptr);
    const std::vector<uint8_t> login = importtest::Login(7, "SiteA");
    ASSERT_TRUE(import_.newSite(import_.context, login.data()));
  }
  void TearDown() override { import_.releaseSite(import_.context); }
  // One item of `type` made of `parts`: the finish's result.
  int32_t Take(const std::vector<std::vector<uint8_t>>& parts, uint16_t type = kObjMessage) {
    std::vector<uint8_t> open(kQVPRecordSize, 0);
    void* m = import_.newMessage(import_.context, type, open.data());
    if (m == nullptr) return -1;
    for (const auto& p : parts) import_.part(m, p.data());
    return import_.finish(m, 0).code();
  }
  GatewayRec entry_;
  GatewayImport import_;
};

TEST_F(GatewayImportChecks, AnItemThatPassedASiteBeforeIsSuppressedAsALoop) {
  static const unsigned char kOwn[] = "\x05SiteB";
  NameHooks hooks;
  hooks.ownSiteName = [] { return kOwn; };
  SetNameHooks(hooks);
  struct Case {
    std::vector<std::string> passed;
    const char* line;  // the log line of the match, or null when the item is not a loop
  };
  const Case cases[] = {
      {{"SiteC", "SiteC"}, "Mail loop at site: SiteC (1)"},  // a repeated transfer record
      {{"SiteC", "sitea"}, "Mail loop at site: SiteA (2)"},  // the gateway it came by
      {{"SiteB", "SiteC"}, "Mail loop at site: SiteB (3)"},  // this site
  };
  for (const Case& c : cases) {
    ConsoleCapture console;
    std::vector<std::vector<uint8_t>> parts{Envelope("Pat", 0), Subject("round and round")};
    for (const std::string& s : c.passed) parts.push_back(Transfer(s));
    EXPECT_EQ(Take(parts), 0) << "taken at the peer, delivered nowhere";
    EXPECT_NE(console.Text().find(c.line), std::string::npos) << console.Text();
    EXPECT_NE(console.Text().find(" Msg: 'round and round'"), std::string::npos);
    EXPECT_NE(console.Text().find(" Path: "), std::string::npos);
    EXPECT_EQ(console.Text().find("has no deliverable recipients"), std::string::npos) << "no notice for a loop";
  }
}

// Batch administration through the gateway: mode 0 runs every script, 1 only those that
// started at the peer (its item record names the site it started at; without one, an item
// that crossed another site on its way carries a transfer record of it), 2 none.
TEST_F(GatewayImportChecks, BatchAdministrationThroughAGatewayFollowsItsMode) {
  struct Case {
    int16_t mode;
    const char* passed;  // a site the item crossed before the peer, or null
    uint32_t origin;     // the site its item record names (0: none came)
    bool suppressed;
  };
  // The peer is site 7: an item record tells where a script started, else its history does.
  const Case cases[] = {{0, "SiteC", 0, false}, {1, nullptr, 0, false}, {1, "SiteC", 0, true},
                        {2, nullptr, 0, true},  {1, nullptr, 9, true},   {1, "SiteC", 7, false}};
  for (const Case& c : cases) {
    ImportSite(import_)->batchMode = c.mode;
    ConsoleCapture console;
    std::vector<std::vector<uint8_t>> parts{Envelope("Pat", 0x1000), Subject("Site Sync"), To("Remote Admin", 15)};
    if (c.origin != 0) parts.insert(parts.begin(), ItemRecord(c.origin, 50, "Site Sync"));
    if (c.passed != nullptr) parts.push_back(Transfer(c.passed));
    (void)Take(parts, kObjSiteSync);
    EXPECT_EQ(console.Text().find("Batch Admin Site Sync from SiteA suppressed") != std::string::npos, c.suppressed)
        << c.mode << " " << (c.passed != nullptr) << console.Text();
  }
}

TEST_F(GatewayImportChecks, UnknownNameTypesAndTheNoNoticeBit) {
  // A name of an unknown type is unresolved (2003); with no recipient left the item is
  // undeliverable and its sender is sent a notice (made in the gateway's mailbox, which this
  // test has no store for), unless the envelope's bit 12 says never.
  for (const uint16_t state : {0, 0x1000}) {
    ConsoleCapture console;
    EXPECT_EQ(Take({Envelope("Pat", state), Subject("nobody here"), To("Zed", 3)}), 0);
    EXPECT_NE(console.Text().find("Message undeliverable (nobody here)"), std::string::npos) << console.Text();
    EXPECT_EQ(console.Text().find("MakeMsg failed") != std::string::npos, state == 0) << console.Text();
  }
}

// Mail to a conference this server does not keep: the conference is named in the log, and its
// sender hears of it only while the multi-site setup sends notices for conference mail (the
// notice is then made in the gateway's mailbox, which this test has no store for).
TEST_F(GatewayImportChecks, NoticesForMailToAConferenceFollowTheMultiSiteSetting) {
  for (const int16_t notices : {0, 1}) {
    MultiSiteSetup setup;
    setup.conferenceNotices = notices;
    ApplyMultiSiteSetup(setup, false);
    ConsoleCapture console;
    EXPECT_EQ(Take({Envelope("Pat", 0), Subject("to the club"), To("Club", 2)}), 0);
    const std::string log = console.Text();
    EXPECT_NE(log.find("  could not find conference 'Club'"), std::string::npos) << log;
    EXPECT_EQ(log.find("NDN on mail to Conference 'Club' suppressed") != std::string::npos, notices == 0) << log;
    EXPECT_EQ(log.find("MakeMsg failed") != std::string::npos, notices != 0) << log;
  }
  ApplyMultiSiteSetup(MultiSiteSetup{}, false);
}

// A recipient on a volume that refuses writes ends the run after this item (stop reason 1):
// the mail still waiting at the peer stays there.
TEST_F(GatewayImportChecks, ARecipientOnAWriteProtectedVolumeStopsTheRun) {
  ServerVoltab().entries.assign(1, VolEntry());
  ServerVoltab().entries[0].SetStateBits(kVolWriteProtected, true);
  (void)Take({Envelope("Pat", 0x1000), Subject("to the admin"), To("Remote Admin", 15)});
  EXPECT_EQ(ImportSite(import_)->stopReason, 1);
  ServerVoltab().entries.clear();
}

// The blocks of a text part join into one part; a copy of the part that comes later replaces
// it; part 45 cuts a text part, and a length past the part fails the item (1020, so it stays
// at the peer). The cut's length shows what the part held.
TEST_F(GatewayImportChecks, TextPartsJoinTheirBlocksAndACutPastThePartFailsTheItem) {
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> parts;
    int32_t result;
  };
  const Case cases[] = {
      {"a cut inside the part", {Body("hello", true), Cut(kDataBody, 5)}, 0},
      {"a cut past the part", {Body("hello", true), Cut(kDataBody, 6)}, 1020},
      {"blocks of one part join", {Body("hel", false), Body("lo", true), Cut(kDataBody, 5)}, 0},
      {"a later copy replaces the part", {Body("hello", true), Body("abc", true), Cut(kDataBody, 4)}, 1020},
      {"a cut of a part that is no text is passed by", {Cut(kDataForm, 9)}, 0},
  };
  for (const Case& c : cases) {
    ConsoleCapture console;
    std::vector<std::vector<uint8_t>> parts{Envelope("Pat", 0x1000), Subject("cut")};
    parts.insert(parts.end(), c.parts.begin(), c.parts.end());
    EXPECT_EQ(Take(parts), c.result) << c.what;
  }
}

// A name that many entries share, none of which formats as the text exactly, is not taken:
// after 25 of them the search gives up (2009), and the name is reported unresolved.
// The bodies of the documents listed in the mailbox container of folder `dirId`, one after
// another.
std::string FolderBodies(uint32_t dirId) {
  OCB* box = nullptr;
  if (ObjOpen(vell::testing::Obj(dirId, "ENInfo", kObjConference), &box, kAccessRead, false, 0) != 0) return "(no mailbox)";
  std::string bodies;
  const int32_t n = static_cast<int32_t>(OFRDirHeader(*box->ofr).records());
  for (int32_t i = 0; i < n; ++i) {
    ItemRec item;
    if (ReadItemAt(box, i, &item) != 0) continue;
    ObjectId id;
    ObjSpecToObjectId(item.location(), item.type(), &id);
    OCB* doc = nullptr;
    if (ObjOpen(id, &doc, kAccessRead, false, 0) != 0) continue;
    const uint32_t length = OFRDocHeader(*doc->ofr).U32(DocHeader::kBodyLength);
    std::string body(length, '\0');
    if (ReadObjPart(doc->ofr, doc->type, kDataBody, 0, static_cast<int32_t>(length), body.data()) == 0) bodies += body;
    (void)ObjClose(doc, kCloseFromNoList);
  }
  (void)ObjClose(box, kCloseFromNoList);
  return bodies;
}

class GatewayImportNames : public gatewaytest::GatewayDirectoryTest {
 protected:
  void SetUp() override {
    GatewayDirectoryTest::SetUp();
    ASSERT_TRUE(env_.Write("C1/ENInfo", vell::testing::ContainerFile(kObjConference, {})));
    gatewayBox_ = env_.MakeFolder("GW");
    // Volume 1, where the documents are made, is mounted.
    ServerVoltab().entries.assign(1, VolEntry());
    ServerVoltab().entries[0].SetU16(VolEntry::kVolRef, kFIDPrimaryVolume);
    ServerVoltab().entries[0].SetState(kVolMounted);
    // This site is site 5; the marks of new ids are kept nowhere.
    ItemRecSetHooks({[](uint32_t, uint32_t) -> KLErr { return 0; }, [] { return 5u; }});
    UIDSeriesStart(100, 100);
  }
  // The owner "Own" (client id 500), whose mailbox is the fixture's folder.
  void AddOwner() {
    UserProfile profile;
    profile.setMailbox(1, folder_);
    ASSERT_EQ(UserProfileIO(1, folder_, false, &profile, nullptr, kUserProfileSize), 0);
    CR owner = Entry(kNTPerson, "Own", "own");
    owner.setVolume(1);
    owner.setDirId(folder_);
    ASSERT_EQ(ODIndexCR(&owner, 500), 0);
    SetServerOwnerCid(500);
    DeliveryHooks hooks = GetDeliveryHooks();
    hooks.ownerClientId = &ServerOwnerCid;
    SetDeliveryHooks(hooks);
  }
  void TearDown() override {
    SetServerOwnerCid(0);
    DeliveryHooks hooks = GetDeliveryHooks();
    hooks.ownerClientId = nullptr;
    SetDeliveryHooks(hooks);
    ServerVoltab().entries.clear();
    ResetItemRecHooks();
    GatewayDirectoryTest::TearDown();
  }
  // One item from a peer of site `peer` through gateway "SiteA" (whose mailbox holds no
  // profile: what is delivered to it goes nowhere): the finish's result.
  int32_t TakeFrom(uint32_t peer, const std::vector<std::vector<uint8_t>>& parts, uint16_t type = kObjMessage) {
    GatewayRec entry;
    entry.name = "SiteA";
    entry.entry.setVolume(1);
    entry.entry.setDirId(gatewayBox_);
    GatewayImport import = MakeGatewayImport(&entry);
    const std::vector<uint8_t> login = importtest::Login(peer, "SiteA");
    (void)import.newSite(import.context, login.data());
    std::vector<uint8_t> open(kQVPRecordSize, 0);
    void* m = import.newMessage(import.context, type, open.data());
    int32_t rc = -1;
    if (m != nullptr) {
      for (const auto& p : parts) import.part(m, p.data());
      rc = import.finish(m, 0).code();
    }
    import.releaseSite(import.context);
    return rc;
  }
  // The bodies of the messages in the owner's mailbox, one after another.
  std::string OwnerMail() { return FolderBodies(folder_); }
  uint32_t gatewayBox_ = 0;
};

TEST_F(GatewayImportNames, ANameManyEntriesShareIsAmbiguous) {
  for (int i = 0; i < 30; ++i) {
    CR person = Entry(kNTPerson, "Pat", "pat" + std::to_string(i));
    unsigned char first[16];
    Set(first, "F" + std::to_string(100 + i));
    person.setFirstName(first);
    ASSERT_EQ(ODIndexCR(&person, static_cast<uint32_t>(1000 + i)), 0);
  }
  GatewayRec entry;
  entry.name = "SiteA";
  GatewayImport import = MakeGatewayImport(&entry);
  const std::vector<uint8_t> login = importtest::Login(7, "SiteA");
  ASSERT_TRUE(import.newSite(import.context, login.data()));
  ConsoleCapture console;
  std::vector<uint8_t> open(kQVPRecordSize, 0);
  void* m = import.newMessage(import.context, kObjMessage, open.data());
  ASSERT_NE(m, nullptr);
  for (const auto& p : {Envelope("Sam", 0x1000), Subject("to whom"), To("Pat", 1)}) import.part(m, p.data());
  EXPECT_EQ(import.finish(m, 0), 0);
  EXPECT_NE(console.Text().find("GW: name unresolved: Pat (2009)"), std::string::npos) << console.Text();
  import.releaseSite(import.context);
}

// A conference this server does not keep is made for the home gateway's runs only, of the
// type the name gives; any other gateway's item leaves the name unresolved (2008).
TEST_F(GatewayImportNames, OnlyTheHomeGatewayMakesUnknownConferences) {
  static std::vector<std::pair<uint8_t, std::string>> made;
  made.clear();
  SetCreateConferenceHook([](uint8_t type, const unsigned char* name) -> KLErr {
    made.emplace_back(type, KLPStrToString(name));
    return 1081;  // nothing made: the name stays unresolved either way
  });
  for (const int16_t kind : {kGWLinkTCP, kGWLinkDoc}) {
    GatewayRec entry;
    entry.name = "Home";
    entry.config.linkKind = kind;
    GatewayImport import = MakeGatewayImport(&entry);
    const std::vector<uint8_t> login = importtest::Login(7, "Home");
    ASSERT_TRUE(import.newSite(import.context, login.data()));
    std::vector<uint8_t> open(kQVPRecordSize, 0);
    void* m = import.newMessage(import.context, kObjMessage, open.data());
    ASSERT_NE(m, nullptr);
    ConsoleCapture console;
    for (const auto& p : {Envelope("Sam", 0x1000), Subject("to the club"), To("Club", 18)}) import.part(m, p.data());
    EXPECT_EQ(import.finish(m, 0), 0);
    EXPECT_NE(console.Text().find("GW: name unresolved: Club"), std::string::npos) << console.Text();
    import.releaseSite(import.context);
  }
  ASSERT_EQ(made.size(), 1u) << "asked once, on the home gateway's run";
  EXPECT_EQ(made[0], (std::pair<uint8_t, std::string>{18, "Club"}));
  SetCreateConferenceHook(nullptr);
}

// A conference item is taken as the message it was posted as, not left at the peer as a type
// the import cannot make.
TEST_F(GatewayImportChecks, AConferenceItemIsTakenAsAMessage) {
  ConsoleCapture console;
  EXPECT_EQ(Take({Envelope("Pat", 0x1000), Subject("posted"), To("Zed", 3)}, kObjConfItem), 0);
  EXPECT_NE(console.Text().find("Message undeliverable (posted)"), std::string::npos) << console.Text();
  EXPECT_EQ(console.Text().find("left at the peer"), std::string::npos) << console.Text();
}

// The item record says where an item started. One that started here and came round through
// a gateway bounces to the owner ("Possible Gateway loop") and nothing of it is delivered; a
// peer that shares this site's id bounces nothing (every item of its would look like ours).
TEST_F(GatewayImportNames, AnItemThatStartedHereBouncesToTheOwner) {
  AddOwner();
  struct Case {
    uint32_t peer;
    bool bounced;
  };
  for (const Case c : {Case{7, true}, Case{5, false}, Case{0, false}}) {
    ConsoleCapture console;
    EXPECT_EQ(TakeFrom(c.peer, {ItemRecord(5, 77, "came round"), Envelope("Pat", 0), Subject("came round"),
                                To("Zed", 1), Transfer("SiteC")}),
              0);
    const std::string log = console.Text();
    EXPECT_EQ(log.find("Remote message received with this Site ID (Possible Gateway loop)") != std::string::npos,
              c.bounced)
        << c.peer << log;
    EXPECT_EQ(log.find("Message undeliverable (came round)") == std::string::npos, c.bounced) << log;
  }
  if (::testing::Test::HasFailure()) return;
  // The owner has the notice: the names it was sent to, then the sites it passed and the
  // gateway it came by (the notice's fixed lines are the program's string tables, not here).
  EXPECT_EQ(OwnerMail(), "Zed\rSiteC\rSiteA\r");
}

// A notice about mail a system name sent (a notice itself, or a server's message) goes to the
// owner, marked so, instead of back to a name nobody reads.
TEST_F(GatewayImportNames, ANoticeForASystemSenderGoesToTheOwner) {
  AddOwner();
  for (const uint8_t kind : {1, 9}) {
    ConsoleCapture console;
    EXPECT_EQ(TakeFrom(7, {Envelope("Postmaster", 0, kind), Subject("about mail"), To("Nobody", 1)}), 0);
    EXPECT_EQ(console.Text().find("NDN routed to admin") != std::string::npos, kind == 9) << console.Text();
  }
  // The one notice the owner has is about the system name's mail (its fixed lines are the
  // program's string tables, not here).
  EXPECT_NE(OwnerMail().find("Nobody"), std::string::npos) << OwnerMail();
}

// Form fields come one a part (parts 1000 and above: the index in the index word, the typed
// value in the bytes), and part 8008 names the item's form: the filed document (a message, or
// a form message for a Form item) holds each field in its form data and carries the form id. A
// value that runs past its part fails the item (it stays at the peer), so nothing is filed
// without it.
std::vector<uint8_t> Field(uint16_t id, uint16_t index, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> r = Part(id);
  (void)QVPSet16(r.data(), QVPObjectData::kIndex, index);
  (void)QVPSet16(r.data(), QVPObjectData::kLength, static_cast<uint16_t>(value.size()));
  std::memcpy(r.data() + QVPObjectData::kBytes, value.data(), value.size());
  return r;
}
std::vector<uint8_t> Text(const std::string& text) {
  std::vector<uint8_t> v{0, 0, static_cast<uint8_t>(text.size())};
  v.insert(v.end(), text.begin(), text.end());
  return v;
}

// Field `id` (index `index`) of a loaded document's form data, as stored: empty when it has none.
std::vector<uint8_t> DocField(OCB* doc, uint16_t id, uint32_t index) {
  const DocHeader h = OFRDocHeader(*doc->ofr);
  uint8_t value[64] = {};
  uint32_t copied = 0;
  const int64_t base = DataTypeOffset(h, kDataForm, false);
  if (base < 0 || smGetField(&doc->ofr->data, static_cast<uint32_t>(base), h.U32(DocHeader::kFormLength), id, index,
                             sizeof value, 0, value, sizeof value, false, &copied) != 0)
    return std::vector<uint8_t>();
  return std::vector<uint8_t>(value, value + copied);
}

TEST_F(GatewayImportNames, FormFieldsAndTheFormIdAreFiledWithTheItem) {
  AddOwner();
  char path[512];
  ASSERT_TRUE(FIDToPath(path, sizeof path, kFIDPrimaryVolume, kFIDPostOffice, nullptr).ok());
  ASSERT_EQ(OpenImportLedger(path, 5000), 0);
  ASSERT_EQ(MTAQueueInit(100), 0);
  const std::vector<uint8_t> number{0, 6, 0x00, 0xA1};  // wire 6: 161, the calendar's form
  // A message, and a form message (a calendar form sent to someone), filed as what they are.
  for (const uint16_t type : {kObjMessage, kObjForm}) {
    {
      ConsoleCapture console;
      EXPECT_EQ(TakeFrom(7, {Envelope("Pat", 0), Subject("a filled form " + std::to_string(type)), To("Own", 1),
                             Field(1005, 0, Text("Blue")), Field(1005, 1, Text("Green")), Field(1100, 0, number),
                             Field(8008, 0, number)},
                         type),
                0);
      EXPECT_EQ(console.Text().find("left at the peer"), std::string::npos) << console.Text();
    }
    MTAQItem queued;
    ASSERT_EQ(TakeNextQueued(&queued, 4), 1);
    const uint16_t queuedType = queued.item.type;  // a copy: the field is packed
    EXPECT_EQ(queuedType, type);
    OCB* doc = nullptr;
    ASSERT_EQ(ObjOpen(queued.item, &doc, kAccessRead, false, 0), 0);
    ASSERT_EQ(smLoad(doc), 0);
    EXPECT_EQ(doc->ofr->type, type);
    const DocHeader h = OFRDocHeader(*doc->ofr);
    EXPECT_EQ(h.I16(DocHeader::kFormId), 161);
    EXPECT_EQ(DocField(doc, 1005, 0), Text("Blue"));
    EXPECT_EQ(DocField(doc, 1005, 1), Text("Green"));
    EXPECT_EQ(DocField(doc, 1100, 0), number);
    (void)ObjClose(doc, kCloseFromNoList);
  }
  {
    ConsoleCapture console;
    std::vector<uint8_t> cut = Text("Blue");
    cut.resize(5);  // a text of 4 characters with only 2 in the part
    EXPECT_EQ(TakeFrom(7, {Envelope("Pat", 0), Subject("a damaged form"), To("Own", 1), Field(1005, 0, cut)}),
              kSrvErrOutsideFile);
    EXPECT_NE(console.Text().find("Saving form data"), std::string::npos) << console.Text();
    MTAQItem queued;
    EXPECT_EQ(TakeNextQueued(&queued, 4), 0) << "nothing filed";
  }
  MTAQueueStop();
  CloseImportLedger();
}

// What a document opened as `type` holds: its type as opened, form id, To names, body, field
// 1005 and the field of its origin site.
struct Filed {
  int type = -1;
  int formId = -1;
  std::string to;
  std::string body;
  std::vector<uint8_t> field;
  uint32_t origin = 0;
};
Filed OpenFiled(const ObjectId& id) {
  Filed out;
  OCB* doc = nullptr;
  if (ObjOpen(id, &doc, kAccessRead, false, 0) != 0) return out;
  if (smLoad(doc) == 0) {
    const DocHeader h = OFRDocHeader(*doc->ofr);
    out.type = static_cast<int>(doc->ofr->type);
    out.formId = h.I16(DocHeader::kFormId);
    out.origin = h.U32(DocHeader::kOriginSite);
    for (uint32_t i = 0; i < h.U16(DocHeader::kToCount); ++i) {
      NameID name;
      unsigned char text[NameID::kNameField] = {};
      if (GetDocName(doc, kDataTo, i, &name) != 0) break;
      name.GetPStr(NameID::kName, NameID::kNameField, text);
      out.to += std::string(reinterpret_cast<const char*>(text + 1), text[0]) + ";";
    }
    out.body.resize(h.U32(DocHeader::kBodyLength));
    if (ReadObjPart(doc->ofr, doc->type, kDataBody, 0, static_cast<int32_t>(out.body.size()), out.body.data()) != 0)
      out.body = "(unread)";
    out.field = DocField(doc, 1005, 0);
  }
  (void)ObjClose(doc, kCloseFromNoList);
  return out;
}

// A form document, a Document and stationery (kept or one-time) are filed as documents of their
// own type, with their form id, names, body and fields; a Document keeps the store's mark (without
// it the file opens as a plain text). Delivered, a Document is listed as what it is; a form
// document or stationery, whose items own no file of their own, is listed as the message it
// carries. Each copy opens and reads back whole at the recipient.
TEST_F(GatewayImportNames, FormDocumentsDocumentsAndStationeryAreFiledAsTheirOwnType) {
  AddOwner();
  char path[512];
  ASSERT_TRUE(FIDToPath(path, sizeof path, kFIDPrimaryVolume, kFIDPostOffice, nullptr).ok());
  ASSERT_EQ(OpenImportLedger(path, 5000), 0);
  ASSERT_EQ(MTAQueueInit(100), 0);
  const std::vector<uint8_t> formId{0, 6, 0x04, 0xB0};  // wire 6: 1200
  struct Case {
    uint16_t type;
    uint16_t listedAs;
  };
  const Case cases[] = {{kObjFormDoc, kObjMessage}, {kObjDocument, kObjDocument}, {kObjPermS, kObjMessage},
                        {kObjTempS, kObjMessage}};
  for (const Case& c : cases) {
    const std::string subject = "a document of type " + std::to_string(c.type);
    SCOPED_TRACE(subject);
    {
      ConsoleCapture console;
      ASSERT_EQ(TakeFrom(7, {ItemRecord(7, 60 + c.type, "Doc"), Envelope("Pat", 0), Subject(subject), To("Own", 1),
                             Body("written at ", false), Body("the peer", true), Field(1005, 0, Text("Blue")),
                             Field(8008, 0, formId)},
                         c.type),
                0)
          << console.Text();
      EXPECT_EQ(console.Text().find("left at the peer"), std::string::npos) << console.Text();
    }
    MTAQItem queued;
    ASSERT_EQ(TakeNextQueued(&queued, 4), 1);
    const uint16_t queuedType = queued.item.type;  // a copy: the field is packed
    EXPECT_EQ(queuedType, c.type);
    const Filed filed = OpenFiled(queued.item);
    EXPECT_EQ(filed.type, c.type);
    EXPECT_EQ(filed.formId, 1200);
    EXPECT_EQ(filed.to, "Own;");
    EXPECT_EQ(filed.body, "written at the peer");
    EXPECT_EQ(filed.field, Text("Blue"));
    // A Document's mark, else the site the item started at.
    EXPECT_EQ(filed.origin, c.type == kObjDocument ? kDocumentMagic : 7u);

    // Delivered to the owner's mailbox: one copy, listed with its subject, which opens as
    // what it is listed as and holds everything.
    DeliverQueuedItem(queued);
    OCB* box = nullptr;
    ASSERT_EQ(ObjOpen(vell::testing::Obj(folder_, "ENInfo", kObjConference), &box, kAccessRead, false, 0), 0);
    ItemRec copy;
    int found = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(OFRDirHeader(*box->ofr).records()); ++i) {
      ItemRec item;
      unsigned char text[ItemRec::kSubjectField] = {};
      if (ReadItemAt(box, i, &item) != 0) continue;
      item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, text);
      if (std::string(reinterpret_cast<const char*>(text + 1), text[0]) != subject) continue;
      copy = item;
      ++found;
    }
    (void)ObjClose(box, kCloseFromNoList);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(copy.type(), c.listedAs);
    EXPECT_TRUE(ItemHasFile(copy.flags(), copy.type())) << "a copy with an unread mark, linked to the document";
    ObjectId id;
    ObjSpecToObjectId(copy.location(), copy.type(), &id);
    const Filed delivered = OpenFiled(id);
    EXPECT_EQ(delivered.type, c.listedAs);
    EXPECT_EQ(delivered.formId, 1200);
    EXPECT_EQ(delivered.body, "written at the peer");
    EXPECT_EQ(delivered.field, Text("Blue"));
  }
  MTAQueueStop();
  CloseImportLedger();
}

// A file item: its file is made in its recipient's folder, filled by its forks (the resource
// fork first, as a peer streams a file to a gateway), its header naming the gateway as sender
// and the recipient, and queued as a file; the same file offered again is confirmed, not filed
// twice. A file whose recipient is not kept here, or whose fork is cut short, is not filed and
// leaves nothing behind (it stays at the peer); a part no file has is passed over.
TEST_F(GatewayImportNames, AFileIsFiledWholeOnceOrLeftAtThePeer) {
  AddOwner();
  char path[512];
  ASSERT_TRUE(FIDToPath(path, sizeof path, kFIDPrimaryVolume, kFIDPostOffice, nullptr).ok());
  ASSERT_EQ(OpenImportLedger(path, 5000), 0);
  ASSERT_EQ(MTAQueueInit(100), 0);
  gGatewayTrace = 1;
  auto files = [&] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(env_.fid().folder().Host("PostOffice/C1"))) n += e.is_regular_file();
    return n;
  };
  const size_t before = files();
  auto file = [](uint32_t uid, const std::string& to, bool whole, bool stray = false) {
    std::vector<std::vector<uint8_t>> parts{ItemRecord(7, uid, "report.txt"), FileInfo("report.txt", 22, 8), To(to, 1),
                                            Fork(kRsrcFork, "resource", true), Fork(kDataFork, "first half ", false)};
    if (stray) parts.push_back(Body("not a file's", true));
    if (whole) parts.push_back(Fork(kDataFork, "second half", true));
    return parts;
  };
  struct Left {
    const char* what;
    std::vector<std::vector<uint8_t>> parts;
    int32_t code;
    const char* line;
  };
  const Left left[] = {
      {"a recipient not kept here", file(60, "Nobody", true), kGWImportUnresolved, "file 'report.txt' left at the peer"},
      {"a fork cut short", file(61, "Own", false), kGWCErrIncomplete, "Downloading attachment"},
  };
  for (const Left& c : left) {
    ConsoleCapture console;
    EXPECT_EQ(TakeFrom(7, c.parts, kObjFile), c.code) << c.what;
    EXPECT_NE(console.Text().find(c.line), std::string::npos) << c.what << console.Text();
    MTAQItem queued;
    EXPECT_EQ(TakeNextQueued(&queued, 4), 0) << c.what << ": nothing filed";
    EXPECT_EQ(files(), before) << c.what << ": nothing left behind";
  }
  {
    ConsoleCapture console;
    ASSERT_EQ(TakeFrom(7, file(62, "Own", true, true), kObjFile), 0);
    EXPECT_NE(console.Text().find("GW: ** Part 6 discarded"), std::string::npos) << console.Text();
  }
  MTAQItem queued;
  ASSERT_EQ(TakeNextQueued(&queued, 4), 1);
  const uint16_t type = queued.item.type;
  EXPECT_EQ(type, kObjQVF);
  const int32_t dirId = queued.item.dirId;
  EXPECT_EQ(dirId, static_cast<int32_t>(folder_)) << "made in the recipient's folder";
  OCB* made = nullptr;
  ASSERT_EQ(ObjOpen(queued.item, &made, kAccessRead, false, 0), 0);
  const FileHeader h = OFRFileHeader(*made->ofr);
  NameID from, to;
  (void)from.FromBytes(h.bytes() + FileHeader::kSender, kNameIDSize);
  (void)to.FromBytes(h.bytes() + FileHeader::kRecipient, kNameIDSize);
  EXPECT_EQ(from.I32(NameID::kDirId), static_cast<int32_t>(gatewayBox_)) << "the gateway's name entry";
  EXPECT_EQ(to.U32(NameID::kId), 500u);
  unsigned char name[32] = {}, title[82] = {};
  h.GetPStr(kQVFInfoAt + kQVFInfoName, sizeof name, name);
  h.GetPStr(FileHeader::kDescription, sizeof title, title);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name + 1), name[0]), "report.txt");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(title + 1), title[0]), "report.txt");
  EXPECT_EQ(h.U32(FileHeader::kDataLength), 22u);
  EXPECT_EQ(h.U32(FileHeader::kRsrcLength), 8u);
  const std::string bytes = env_.Read("C1/" + std::string(reinterpret_cast<const char*>(queued.item.name + 1), queued.item.name[0]));
  EXPECT_EQ(bytes.substr(ForkDiskOffset(h, kDataFork), 22), "first half second half");
  EXPECT_EQ(bytes.substr(ForkDiskOffset(h, kRsrcFork), 8), "resource");
  (void)ObjClose(made, kCloseFromNoList);
  {
    ConsoleCapture console;
    EXPECT_EQ(TakeFrom(7, file(62, "Own", true), kObjFile), 0);
    EXPECT_NE(console.Text().find("was filed before; confirmed again"), std::string::npos) << console.Text();
    EXPECT_EQ(TakeNextQueued(&queued, 4), 0) << "not filed twice";
  }
  EXPECT_EQ(files(), before + 1);
  gGatewayTrace = 0;
  MTAQueueStop();
  CloseImportLedger();
}

// A generated sync document takes a new date at every read; its item record stays. Two reads
// of one sync item are one item for the import ledger, and a renewed item (a new unique id) is
// another.
TEST_F(GatewayImportNames, TwoReadsOfOneSyncDocumentAreOneItemToTheLedger) {
  char path[512];
  ASSERT_TRUE(FIDToPath(path, sizeof path, kFIDPrimaryVolume, kFIDPostOffice, nullptr).ok());
  ASSERT_EQ(OpenImportLedger(path, 5000), 0);
  ASSERT_EQ(MTAQueueInit(100), 0);
  gGatewayTrace = 1;
  // What the import did with a copy of the sync item: filed it, or knew it.
  auto read = [&](uint32_t uid, uint32_t date) {
    ConsoleCapture console;
    (void)TakeFrom(7, {ItemRecord(7, uid, "Dir Sync"), Envelope("Admin", 0x1000, 15, date), Subject("Dir Sync"),
                       To("Remote Admin", 15)},
                   kObjDirSync);
    const std::string log = console.Text();
    return log.find("was filed before; confirmed again") != std::string::npos ? std::string("known")
           : log.find("GW: Sending message") != std::string::npos          ? std::string("filed")
                                                                            : log;
  };
  EXPECT_EQ(read(41, 100), "filed");
  EXPECT_EQ(read(41, 200), "known") << "the same item read again";
  EXPECT_EQ(read(42, 300), "filed") << "a renewed sync item";
  gGatewayTrace = 0;
  MTAQueueStop();
  CloseImportLedger();
}

// Every item taken is confirmed at the peer, and the peer's replies come in the order the
// confirms went: each marks the oldest item still waiting for one. An item taken without being
// filed (here one with no deliverable recipient) holds its place, so the item filed after it
// is not marked confirmed by the earlier item's reply.
TEST_F(GatewayImportNames, EachConfirmReplyMarksItsOwnItem) {
  char path[512];
  ASSERT_TRUE(FIDToPath(path, sizeof path, kFIDPrimaryVolume, kFIDPostOffice, nullptr).ok());
  ASSERT_EQ(OpenImportLedger(path, 5000), 0);
  ASSERT_EQ(MTAQueueInit(100), 0);
  GatewayRec entry;
  entry.name = "SiteA";
  entry.entry.setVolume(1);
  entry.entry.setDirId(gatewayBox_);
  GatewayImport import = MakeGatewayImport(&entry);
  ASSERT_TRUE(import.newSite(import.context, importtest::Login(7, "SiteA").data()));
  auto take = [&](const std::vector<std::vector<uint8_t>>& parts, uint16_t type) {
    void* m = import.newMessage(import.context, type, std::vector<uint8_t>(kQVPRecordSize, 0).data());
    if (m == nullptr) return -1;
    for (const auto& p : parts) import.part(m, p.data());
    return import.finish(m, 0).code();
  };
  auto sync = [](uint32_t uid) {
    return std::vector<std::vector<uint8_t>>{ItemRecord(7, uid, "Dir Sync"), Envelope("Admin", 0x1000, 15),
                                             Subject("Dir Sync"), To("Remote Admin", 15)};
  };
  // The ledger's key of sync item `uid`, as the import makes it from the item record.
  auto key = [](uint32_t uid) {
    const std::vector<uint8_t> record = ItemRecord(7, uid, "Dir Sync");
    unsigned char name[32] = {};
    Set(name, "Dir Sync");
    return MakeLedgerKey(7, 7, 900, 0, name, record.data() + kQVPObjDataPayload + QVPItemInfoData::kUid, 8);
  };
  {
    ConsoleCapture console;
    ASSERT_EQ(take(sync(41), kObjDirSync), 0);
    ASSERT_EQ(take({Envelope("Pat", 0), Subject("to nobody"), To("Nobody", 1)}, kObjMessage), 0);
    ASSERT_EQ(take(sync(43), kObjDirSync), 0);
    ASSERT_NE(console.Text().find("Message undeliverable (to nobody)"), std::string::npos) << console.Text();
  }
  ASSERT_EQ(ImportLedgerState(key(41)), kLedgerFiled);
  ASSERT_EQ(ImportLedgerState(key(43)), kLedgerFiled);
  import.confirmed(import.context);
  EXPECT_EQ(ImportLedgerState(key(41)), kLedgerConfirmed);
  import.confirmed(import.context);
  EXPECT_EQ(ImportLedgerState(key(43)), kLedgerFiled) << "the undeliverable item's reply";
  import.confirmed(import.context);
  EXPECT_EQ(ImportLedgerState(key(43)), kLedgerConfirmed);
  import.releaseSite(import.context);
  MTAQueueStop();
  CloseImportLedger();
}

}  // namespace
