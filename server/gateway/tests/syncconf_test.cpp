// The sync conferences of a real post office: found at the setup reload, their sync items
// stamped with this site and touched (a new unique id in the conference table), a gateway's
// mailbox subscribed with a link to the item, and the directory-sync conference as a name.
#include "server/gateway/syncconf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>

#include "runtime/klstring.h"
#include "server/directory/crrecord.h"
#include "server/gateway/gatewayreset.h"
#include "server/gateway/gatewaytable.h"
#include "server/service/itemscan.h"
#include "server/service/tests/listing_fixture.h"
#include "server/store/format/objtypes.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/objclose.h"
#include "server/store/tests/storecore_fixture.h"
#include "server/session/session.h"
#include "server/store/trash/conftable.h"
#include "testing/console_capture.h"
#include "testing/state_reset.h"

namespace {

using vell::testing::ContainerFile;
using vell::testing::ListItem;

const vell::testing::CaseStateReset kReset([] {
  ResetGatewayState();
  ResetItemRecHooks();
});

class SyncConferences : public vell::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ItemRecSetHooks({[](uint32_t, uint32_t) -> KLErr { return 0; }, [] { return 7u; }});
    UIDSeriesStart(100, 100);
    dir_ = static_cast<int32_t>(env_.MakeFolder("DS"));
    mailbox_ = static_cast<int32_t>(env_.MakeFolder("MB"));
    ASSERT_TRUE(env_.Write("DS/ENInfo",
                           ContainerFile(kObjConference, {ListItem(kObjDirSync, "old", dir_, "D0", kItemDeleted),
                                                          ListItem(kObjDirSync, "Dir Sync", dir_, "D1")})));
    ASSERT_TRUE(env_.Write("MB/ENInfo", ContainerFile(kObjConference, {})));
  }
  ItemRec ItemOf(int32_t dirId, int32_t n) {
    OCB* b = nullptr;
    ItemRec item;
    EXPECT_EQ(ObjOpen(vell::testing::Obj(static_cast<uint32_t>(dirId), "ENInfo", kObjConference), &b, kAccessRead,
                      false, 0),
              0);
    if (b != nullptr) {
      EXPECT_EQ(ReadItemAt(b, n, &item), 0);
      (void)ObjClose(b, kCloseFromNoList);
    }
    return item;
  }
  int32_t dir_ = 0;
  int32_t mailbox_ = 0;
};

TEST_F(SyncConferences, TheReloadFindsTheConferenceAndItsItemIsStampedAndTouched) {
  unsigned char name[32];
  CR record;
  KLPStrSet(name, "_qv_dirsync");
  EXPECT_FALSE(DirSyncFolderCR(name, &record));  // not known yet
  // Another conference of the setup folder is passed by.
  OnSetupItem(nullptr, 0, ListItem(kObjConference, "Projects", dir_, "ENInfo"), false);
  EXPECT_FALSE(SyncConferenceOf(kSyncDirConference).known);
  OnSetupItem(nullptr, 1, ListItem(kObjConference, "_QV_DirSync", dir_, "ENInfo"), false);
  ASSERT_TRUE(SyncConferenceOf(kSyncDirConference).known);
  EXPECT_EQ(ItemOf(dir_, 1).U32(ItemRec::kOriginSite), 7u);  // the live item, stamped
  EXPECT_EQ(ItemOf(dir_, 0).U32(ItemRec::kOriginSite), 0u);  // the deleted one passed by
  EXPECT_TRUE(ConfTableFind(1, dir_, nullptr));

  // Touched: a new unique id, also in the conference table.
  const uint32_t before = ItemOf(dir_, 1).U32(ItemRec::kUid);
  uint32_t uid = 0;
  ASSERT_EQ(UpdateSyncItem(kSyncDirConference, kSyncItemTouch, &uid), 0);
  EXPECT_NE(uid, before);
  EXPECT_EQ(ItemOf(dir_, 1).U32(ItemRec::kUid), uid);
  EXPECT_EQ(GetConfHighestID(1, dir_), uid);

  // The name checks find the conference by its name.
  ASSERT_TRUE(DirSyncFolderCR(name, &record));
  EXPECT_EQ(record.nameType(), kNTConference);
  EXPECT_EQ(static_cast<int32_t>(record.dirId()), dir_);
  ObjectId id{};
  EXPECT_EQ(DirSyncFolderId(&id), 0);
  EXPECT_EQ(SiteSyncFolderId(&id), 1081);

  // A site-sync conference without its item: logged, nothing else.
  vell::testing::ConsoleCapture console;
  OnSetupItem(nullptr, 2, ListItem(kObjConference, "_QV_SiteSync", mailbox_, "ENInfo"), false);
  EXPECT_TRUE(console.Contains("Missing site sync file")) << console.Text();
  EXPECT_EQ(UpdateSyncItem(kSyncSiteConference, kSyncItemTouch, &uid), 1081);
}

TEST_F(SyncConferences, AGatewayMailboxIsSubscribedWithALinkToTheSyncItem) {
  // Not known: nothing happens.
  SubscribeGatewaySync(1, 1, static_cast<uint32_t>(mailbox_), 900, true, true, false);
  OCB* b = nullptr;
  ASSERT_EQ(ObjOpen(vell::testing::Obj(static_cast<uint32_t>(mailbox_), "ENInfo", kObjConference), &b, kAccessRead,
                    false, 0),
            0);
  EXPECT_EQ(OFRDirHeader(*b->ofr).records(), 0u);
  (void)ObjClose(b, kCloseFromNoList);

  SetSyncConference(kSyncDirConference, 1, dir_);
  SubscribeGatewaySync(1, 1, static_cast<uint32_t>(mailbox_), 900, true, true, false);
  const ItemRec link = ItemOf(mailbox_, 0);
  EXPECT_EQ(link.type(), kObjDirSync);
  EXPECT_NE(link.flags() & 0x1000, 0);
  unsigned char name[ItemRec::kNameField];
  link.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  EXPECT_EQ(KLPStrToString(name), "_QV_DirSync");
  // A second subscription adds no second link.
  SubscribeGatewaySync(1, 1, static_cast<uint32_t>(mailbox_), 900, true, true, false);
  ASSERT_EQ(ObjOpen(vell::testing::Obj(static_cast<uint32_t>(mailbox_), "ENInfo", kObjConference), &b, kAccessRead,
                    false, 0),
            0);
  EXPECT_EQ(OFRDirHeader(*b->ofr).records(), 1u);
  (void)ObjClose(b, kCloseFromNoList);
}

// A gateway peer scanning the sync conferences is not offered back what came from it: a
// document its own site started, or one taken in through its gateway (whose own entry is then
// the author). This site's sync item, documents from elsewhere, the items of any other folder,
// and every item for a session that is no gateway's, are offered as before.
TEST_F(SyncConferences, APeerIsNotOfferedBackTheSyncsThatCameFromIt) {
  const int32_t peerBox = mailbox_;
  const int32_t otherBox = static_cast<int32_t>(env_.MakeFolder("MC"));
  auto document = [&](const std::string& file, int32_t authorBox) {
    DocHeader h;
    (void)h.FromBytes(reinterpret_cast<const uint8_t*>(vell::testing::DocumentBytes(true).data()), DocHeader::kSize);
    NameID author;
    author.SetI16(NameID::kVolume, 1);
    author.SetU32(NameID::kDirId, static_cast<uint32_t>(authorBox));
    std::memcpy(h.bytes() + DocHeader::kAuthor, author.bytes(), kNameIDSize);
    ASSERT_TRUE(env_.Write("DS/" + file, std::string(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize)));
  };
  auto post = [&](const std::string& file, uint32_t origin, int32_t authorBox) {
    document(file, authorBox);
    ItemRec item = ListItem(kObjConfItem, "Dir Sync", dir_, file, 0x800);
    item.SetU32(ItemRec::kOriginSite, origin);
    return item;
  };
  ASSERT_EQ(AllocGatewayTable(kServerGateways), 0);
  for (const auto& [name, site, box] : {std::tuple{"SiteB", 12u, peerBox}, std::tuple{"SiteC", 13u, otherBox}}) {
    GatewayRec g;
    g.name = name;
    g.state = kGWIdle;
    g.siteId = site;
    g.entry.setVolume(1);
    g.entry.setDirId(static_cast<uint32_t>(box));
    ASSERT_GE(AddGateway(g), 0);
  }
  struct Case {
    const char* what;
    ItemRec item;
    bool withheld;
  };
  ItemRec own = ListItem(kObjDirSync, "Dir Sync", dir_, "D1");
  own.SetU32(ItemRec::kOriginSite, 7);
  const Case cases[] = {
      {"this site's sync item", own, false},
      {"started at the peer's site", post("P1", 12, otherBox), true},
      {"came through the peer's gateway", post("P2", 13, peerBox), true},
      {"from another site through another gateway", post("P3", 13, otherBox), false},
      {"from this site", post("P4", 7, otherBox), false},
  };
  SetSyncConference(kSyncDirConference, 1, dir_);
  Session peer, plain;
  CR account;
  account.setVolume(1);
  account.setDirId(static_cast<uint32_t>(peerBox));
  std::memcpy(peer.user, account.bytes(), sizeof peer.user);
  account.setDirId(static_cast<uint32_t>(env_.MakeFolder("U1")));
  std::memcpy(plain.user, account.bytes(), sizeof plain.user);
  OCB* conference = nullptr;
  OCB* folder = nullptr;
  ASSERT_EQ(ObjOpen(vell::testing::Obj(static_cast<uint32_t>(dir_), "ENInfo", kObjConference), &conference, kAccessRead,
                    false, 0),
            0);
  ASSERT_EQ(ObjOpen(vell::testing::Obj(static_cast<uint32_t>(mailbox_), "ENInfo", kObjConference), &folder, kAccessRead,
                    false, 0),
            0);
  for (const Case& c : cases) {
    EXPECT_EQ(SyncItemWithheldFromPeer(&peer, conference, c.item), c.withheld) << c.what;
    EXPECT_FALSE(SyncItemWithheldFromPeer(&plain, conference, c.item)) << c.what;
    EXPECT_FALSE(SyncItemWithheldFromPeer(&peer, folder, c.item)) << c.what << " (another folder)";
  }
  (void)ObjClose(folder, kCloseFromNoList);
  (void)ObjClose(conference, kCloseFromNoList);
}

}  // namespace

namespace {

TEST_F(SyncConferences, OldNameListsOfASiteAreDeleted) {
  // Posts of site 5 (by site or, without one, by the name of its route), of another site, a
  // newer one, and one without the 0x800 mark.
  auto post = [&](const std::string& name, uint32_t site, uint32_t created, uint16_t flags) {
    ItemRec item = ListItem(kObjConfItem, name, dir_, name, flags);
    item.SetU32(ItemRec::kOriginSite, site);
    item.SetU32(ItemRec::kCreated, created);
    return item;
  };
  ASSERT_TRUE(env_.Write("DS/ENInfo", ContainerFile(kObjConference, {post("a", 5, 100, 0x800), post("b", 6, 100, 0x800),
                                                                     post("c", 5, 900, 0x800), post("d", 5, 100, 0),
                                                                     post("e", 5, 100, 0x800)})));
  DeleteOldSiteNames(5, 500);  // not known: nothing
  EXPECT_EQ(ItemOf(dir_, 0).flags() & kItemDeleted, 0);
  SetSyncConference(kSyncDirConference, 1, dir_);
  DeleteOldSiteNames(5, 500);
  EXPECT_NE(ItemOf(dir_, 0).flags() & kItemDeleted, 0);
  EXPECT_EQ(ItemOf(dir_, 1).flags() & kItemDeleted, 0);
  EXPECT_EQ(ItemOf(dir_, 2).flags() & kItemDeleted, 0);
  EXPECT_EQ(ItemOf(dir_, 3).flags() & kItemDeleted, 0);
  EXPECT_NE(ItemOf(dir_, 4).flags() & kItemDeleted, 0);
}

}  // namespace
