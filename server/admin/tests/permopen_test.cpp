// A conference's permission list opened by a client (request 55): the open reply, the list's
// settings form and entries streamed, one editor at a time, and the refusals.
#include "server/admin/permopen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "server/admin/userrequests.h"
#include "server/directory/crrecord.h"
#include "server/directory/odindex.h"
#include "server/directory/odmaint.h"
#include "server/dispatch/dispatcher.h"
#include "server/fid/fid.h"
#include "server/dispatch/tests/request_fixture.h"
#include "server/service/aclstream.h"
#include "server/service/objopen.h"
#include "protocol/qvp_accessrights.h"
#include "server/store/format/entryformat.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/holes.h"
#include "server/store/objects/openobj.h"
#include "server/store/volumes/voltable.h"
#include "server/store/profiles/userprofile.h"
#include "server/service/tests/listing_fixture.h"
#include "server/dispatch/objrequests.h"

namespace {

using vell::testing::AsSession;
using vell::testing::ContainerFile;
using vell::testing::ListItem;
using vell::testing::SentMessages;
using Sent = vell::testing::SentMessage;

// Sends request 55 through the dispatcher for a desktop that holds a conference and a plain
// folder, then checks the messages sent and the open object behind them. SetUp opens the desktop
// for two sessions and keeps the client object numbers in desk_; Ask names an item by that number
// and an index, so it depends on SetUp having run. The tests take the list's number from the
// reply, look up its OCB with FindOCB, and go on through further requests or through IndexEntryOp
// on the list's file.
class PermissionsOpen : public vell::testing::RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    ProvideUserRequests();
    const int32_t home = static_cast<int32_t>(folder_);
    // The session's user owns the conference: with the owner's flag it may edit the list.
    ItemRec team = ListItem(kObjConference, "Team", home, "Team");
    team.SetU32(ItemRec::kOwnerId, s_.userId);
    s_.privilegeFlags |= 0x0800;
    // The order of these items is what the tests' indexes mean: 0 is the conference Team, 1 is the
    // folder Box, and 5 names nothing.
    ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {team, ListItem(kObjFolder, "Box", home, "Box")})));
    ASSERT_TRUE(env_.Write("C1/Team", ContainerFile(kObjConference, {})));
    ASSERT_TRUE(env_.Write("C1/Box", ContainerFile(kObjFolder, {})));
    for (Session* s : {&s_, &other_}) {
      ASSERT_EQ(Open(0, 0, s), 0);
      // opened_ holds the number of the latest open only, so it is copied before the other
      // session's open replaces it. Slot 0 belongs to s_, slot 1 to other_.
      desk_[s == &s_ ? 0 : 1] = opened_;
    }
  }

  // Request 55 for item `index` of the session's desktop; what was sent.
  std::vector<Sent> Ask(int16_t index, Session* from = nullptr, uint16_t clientRef = 0x1234) {
    // Without a session given, the request comes from s_; the same pointer then picks the desktop
    // number, because object numbers are looked up per session.
    Session* s = from != nullptr ? from : &s_;
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPItemRequest::kContainer, desk_[s == &s_ ? 0 : 1]);
    (void)QVPSet16(r.data(), QVPItemRequest::kIndex, static_cast<uint16_t>(index));
    (void)QVPSet16(r.data(), 4, clientRef);
    // Emptied first, so that the returned messages are those of this request alone.
    SentMessages().clear();
    AsSession as(s);
    // The dispatcher returns 0 for a refused request too; the refusal is in the reply's first
    // word, which the tests read from the returned messages.
    EXPECT_EQ(DispatchRequest(s, kQVPOpenPermissions, r.data()), 0);
    return SentMessages();
  }

  uint16_t desk_[2] = {};
};

// Opening sends just the reply. The form and the entries come later from Stream, which is why
// entries inserted after the open still appear in what is streamed.
TEST_F(PermissionsOpen, AConferenceListOpensWithItsFormAndEntries) {
  const std::vector<Sent> sent = Ask(0);
  ASSERT_EQ(sent.size(), 1u);
  const Sent& reply = sent[0];
  EXPECT_EQ(reply.code, kQVPOpenObject);
  EXPECT_EQ(reply.U16(QVPOpenReply::kResult), 0);
  EXPECT_EQ(reply.record[QVPOpenReply::kType], 11);
  EXPECT_EQ(reply.U16(QVPOpenReply::kClientRef), 0x1234);
  EXPECT_EQ(reply.U16(QVPOpenReply::kACLWord18), 103) << "the session has no profile: no folder of its own";
  const uint32_t rights = reply.U32(QVPOpenReply::kRights);
  // Compared through a mask, so further rights in the word do not matter to this check.
  EXPECT_EQ(rights & 0x8089u, 0x8089u) << "the owner's rights";
  EXPECT_EQ(rights & kRightSaveWindowAndView, 0u);
  const uint16_t list = reply.U16(QVPOpenReply::kObjectNumber);
  OCB* acl = FindOCB(&s_, list, nullptr);
  ASSERT_NE(acl, nullptr);
  EXPECT_EQ(acl->type, kObjACL);
  // The open that may edit is recorded as the writer of the shared file record;
  // ASecondEditorOnlyReads checks that a later open does not take this place.
  EXPECT_EQ(acl->ofr->writer, acl);

  // Two entries: a user the directory no longer has, and a privilege group.
  PermEntry user, group;
  // No directory entry is made for client id 77, so the entry is streamed with the "gone" kind and
  // an empty name, its rights unchanged.
  user.SetU32(PermEntry::kClientId, 77);
  user.SetU32(PermEntry::kRights, 0x1200);
  group.SetU16(PermEntry::kFlags, kPermIsGroup | kPermGroupInField);
  group.SetU16(PermEntry::kGroupIndex, 3);
  group.SetU32(PermEntry::kRights, 0x0200);
  {
    AsSession as(&s_);
    int32_t at = 0;
    ASSERT_EQ(IndexEntryOp(acl->ofr, &at, &user, kEntryInsert), 0);
    // The position is passed by pointer, so it is set anew before the second insert: the user is
    // entry 0 and the group entry 1.
    at = 1;
    ASSERT_EQ(IndexEntryOp(acl->ofr, &at, &group, kEntryInsert), 0);
  }
  const std::vector<Sent> streamed = Stream();
  std::vector<uint16_t> types;
  std::vector<Sent> entries;
  for (const Sent& m : streamed) {
    // The stream may carry data of the session's other open objects, such as the desktop; only the
    // list's messages count here.
    if (m.U16(QVPObjectData::kObjectNumber) != list) continue;
    const uint16_t type = m.U16(QVPObjectData::kDataType);
    // Neighbouring messages of one type are noted once, so two entries give a single
    // kDataPermEntry and the vector shows the order of the phases, not the number of messages.
    if (types.empty() || types.back() != type) types.push_back(type);
    if (type == kDataPermEntry) entries.push_back(m);
  }
  EXPECT_EQ(types, (std::vector<uint16_t>{kDataForm, kDataPermEntry, kDataEOF}));
  ASSERT_EQ(entries.size(), 2u);
  const int32_t at = kAclEntryAt;
  EXPECT_EQ(entries[0].U16(at + AclEntryRecord::kKind), kAclGoneKind);
  EXPECT_EQ(entries[0].record[at + AclEntryRecord::kName], 0);
  EXPECT_EQ(entries[0].U32(at + AclEntryRecord::kRights), 0x1200u);
  EXPECT_EQ(entries[1].U16(at + AclEntryRecord::kKind), kAclGroupKind);
  EXPECT_EQ(entries[1].PStr(at + AclEntryRecord::kName), "???") << "a group the table does not have";
  EXPECT_EQ(entries[1].U16(QVPObjectData::kIndex), 1);

  // Asked again, the session is told the list it has open.
  const std::vector<Sent> again = Ask(0);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].code, kQVPAlreadyOpen);
  EXPECT_EQ(again[0].U16(QVPOpenReply::kObjectNumber), list);
}

// The first Ask leaves the list open for s_, and that open is what turns the second session's into
// a read-only one.
TEST_F(PermissionsOpen, ASecondEditorOnlyReads) {
  ASSERT_EQ(Ask(0).at(0).U16(QVPOpenReply::kResult), 0);
  // Another session that could edit the list too (the owner logged in twice).
  other_.userId = s_.userId;
  other_.privilegeFlags |= 0x0800;
  const std::vector<Sent> sent = Ask(0, &other_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, kQVPOpenObject);
  // This result is not a refusal: the message is still the open reply and carries a usable object
  // number. The code tells the client that somebody else is editing.
  EXPECT_EQ(sent[0].U16(QVPOpenReply::kResult), kSrvErrAlreadyInUse);
  OCB* reader = FindOCB(&other_, sent[0].U16(QVPOpenReply::kObjectNumber), nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_NE(reader->ofr->writer, reader);
  // The edit right is taken out of this open's own rights, although the user id and flag would
  // have granted it.
  EXPECT_EQ(reader->rights & kRightEditPermissions, 0u);
  other_.userId = 99;
}

TEST_F(PermissionsOpen, RefusalsAnswerRequest55) {
  struct Case {
    int16_t index;
    int32_t result;
  };
  // Index 1 is the folder Box, a type without a permission list to open; index 5 lies past the two
  // items of the desktop.
  for (const Case& c : {Case{1, kSrvErrUnknownObjType}, Case{5, kSrvErrInvalidObjID}}) {
    const std::vector<Sent> sent = Ask(c.index);
    ASSERT_EQ(sent.size(), 1u) << c.index;
    // A refusal comes back under the request's own code, where a list that opens is answered with
    // kQVPOpenObject.
    EXPECT_EQ(sent[0].code, kQVPOpenPermissions) << c.index;
    EXPECT_EQ(sent[0].U16(0), c.result) << c.index;
  }
}

// Button 2 of the list: the configuration form of the folder's directory entry.
TEST_F(PermissionsOpen, ItsSecondButtonOpensTheFoldersEntryForm) {
  // The table's first entry is volume 1, the number given to UserProfileIO and to the directory
  // entry below.
  ServerVoltab().entries.assign(1, VolEntry());
  ServerVoltab().entries[0].SetU16(VolEntry::kVolRef, kFIDPrimaryVolume);
  ServerVoltab().entries[0].SetState(kVolMounted);
  ASSERT_EQ(ODCreateDirectory("C:\\PostOffice", "OrgDir", 1252), 0);
  ASSERT_EQ(ODOpenDirectory("C:\\PostOffice\\OrgDir"), 0);
  const uint32_t home = env_.MakeFolder("U9");
  UserProfile profile;
  // The false argument makes this a write: the home folder gets a blank profile, stored before the
  // user's form is asked for.
  ASSERT_EQ(UserProfileIO(1, home, false, &profile, nullptr, kUserProfileSize), 0);
  CR owner;
  owner.setNameType(1);
  const std::string id = vell::testing::PStrOf("teamlead"), last = vell::testing::PStrOf("Lead");
  owner.setUserId(reinterpret_cast<const uint8_t*>(id.data()));
  owner.setLastName(reinterpret_cast<const uint8_t*>(last.data()));
  owner.setVolume(1);
  owner.setDirId(home);
  ASSERT_EQ(ODIndexCR(&owner, 4343), 0);

  const std::vector<Sent> sent = Ask(0);
  ASSERT_EQ(sent.size(), 1u);
  const uint16_t list = sent[0].U16(QVPOpenReply::kObjectNumber);
  OCB* acl = FindOCB(&s_, list, nullptr);
  ASSERT_NE(acl, nullptr);
  EXPECT_EQ(Open(list, 2), kSrvErrNoSuchConference) << "a folder without a directory entry";
  // The header is worked on as a copy, so the new client id counts only after SetOFRDirHeader. It
  // points the folder at entry 4343, a user, hence the user form 125 rather than another one.
  DirHeader h = OFRDirHeader(*acl->ofr);
  h.SetU32(DirHeader::kDirectoryCid, 4343);
  SetOFRDirHeader(*acl->ofr, h);
  ASSERT_EQ(Open(list, 2), 0);
  EXPECT_EQ(SentMessages()[0].code, kQVPOpenObject);
  EXPECT_EQ(SentMessages()[0].U16(QVPOpenReply::kFormId), 125) << "a user's form";
  OCB* form = FindOCB(&s_, opened_, nullptr);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->type, kObjMF);
  // Taken from the list while it is open: the button checks the rights at each press, so the same
  // request that just succeeded is now denied.
  acl->rights &= ~kRightEditPermissions;
  EXPECT_EQ(Open(list, 2), kSrvErrAccessDenied);
  // The directory and the volume table outlive the fixture's objects, so they are put back for the
  // tests that follow.
  ODCloseDirectory();
  ServerVoltab().entries.clear();
}

}  // namespace

namespace {

// Field 29 of request 9 sets one entry's rights, for an editor of the list only.
TEST_F(PermissionsOpen, AnEntrysRightsChangeWithTheEditorsRightOnly) {
  const uint16_t list = Ask(0).at(0).U16(QVPOpenReply::kObjectNumber);
  OCB* acl = FindOCB(&s_, list, nullptr);
  ASSERT_NE(acl, nullptr);
  PermEntry user;
  user.SetU32(PermEntry::kClientId, 77);
  user.SetU32(PermEntry::kRights, kRightsReader);
  {
    AsSession as(&s_);
    int32_t at = 0;
    ASSERT_EQ(IndexEntryOp(acl->ofr, &at, &user, kEntryInsert), 0);
  }
  // Sends field 29 for one row and returns the result word of the last message, or -1 if nothing
  // was sent. A row of -1 travels as 0xFFFF and must be refused like any row outside the list.
  const auto setRights = [&](int16_t row, uint32_t rights) {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, list);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, 29);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kIndex, static_cast<uint16_t>(row));
    (void)QVPSet32(r.data(), QVPUpdateRequest::kEntryValue, rights);
    SentMessages().clear();
    AsSession as(&s_);
    EXPECT_EQ(DispatchRequest(&s_, 9, r.data()), 0);
    return SentMessages().empty() ? -1 : static_cast<int32_t>(SentMessages().back().U16(0));
  };
  // Reads entry 0 back from the list itself instead of relying on the reply. The client id comes
  // along to show that changing the rights leaves the rest of the entry alone.
  const auto rightsNow = [&] {
    AsSession as(&s_);
    PermEntry e;
    int32_t at = 0;
    EXPECT_EQ(IndexEntryOp(acl->ofr, &at, &e, kEntryRead), 0);
    return std::pair(e.U32(PermEntry::kRights), e.U32(PermEntry::kClientId));
  };
  EXPECT_EQ(setRights(0, kRightsApprover), 0);
  EXPECT_EQ(rightsNow(), std::pair(kRightsApprover, 77u)) << "the user stays";
  // The list holds entry 0 only, so row 1 is the first one past its end.
  EXPECT_EQ(setRights(1, kRightsReader), kSrvErrOutsideFile) << "no second entry";
  EXPECT_EQ(setRights(-1, kRightsReader), kSrvErrOutsideFile);
  acl->rights &= ~kRightEditPermissions;
  EXPECT_EQ(setRights(0, kRightsController), kSrvErrAccessDenied);
  // Still the value of the last accepted change: the denied request wrote nothing.
  EXPECT_EQ(rightsNow().first, kRightsApprover);
}

}  // namespace

namespace {

// Field 18 of request 9 (Save in the permissions form) sets the conference's approval flags
// and item expiry; the next open shows them in the settings block. The editor's right alone.
TEST_F(PermissionsOpen, TheSettingsBlockSetsApprovalAndExpiryForTheNextOpen) {
  const Sent opened = Ask(0).at(0);
  const uint16_t list = opened.U16(QVPOpenReply::kObjectNumber);
  // Bytes 8 and 9 of the reply are the approval word, high byte first.
  EXPECT_EQ(opened.record[8], 0);
  EXPECT_EQ(opened.record[9], 0) << "no approval yet";
  OCB* acl = FindOCB(&s_, list, nullptr);
  ASSERT_NE(acl, nullptr);
  // The form's block: flag word big-endian at +6 (messages and attachments need approval,
  // and a bit the conference does not keep), the expiry at +12.
  const auto save = [&](uint16_t flags, uint32_t expiry) {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), QVPUpdateRequest::kObject, list);
    (void)QVPSet16(r.data(), QVPUpdateRequest::kFieldId, 18);
    // The flag word is written byte by byte to fix its big-endian order, while the expiry goes
    // through QVPSet32.
    r[QVPUpdateRequest::kWord] = static_cast<uint8_t>(flags >> 8);
    r[QVPUpdateRequest::kWord + 1] = static_cast<uint8_t>(flags);
    (void)QVPSet32(r.data(), QVPUpdateRequest::kACLValue, expiry);
    SentMessages().clear();
    AsSession as(&s_);
    EXPECT_EQ(DispatchRequest(&s_, 9, r.data()), 0);
    return SentMessages().empty() ? -1 : static_cast<int32_t>(SentMessages().back().U16(0));
  };
  const uint16_t before = OFRDirHeader(*acl->ofr).U16(DirHeader::kConfFlags);
  // 0xC1 is sent and only 0xC0 is taken from it. Flags outside kConfPrivilegeFlags keep the value
  // they had before, which is why the expected word is built from it.
  EXPECT_EQ(save(0x80 | 0x40 | 0x01, 30), 0);
  const DirHeader h = OFRDirHeader(*acl->ofr);
  EXPECT_EQ(h.U16(DirHeader::kConfFlags), static_cast<uint16_t>((before & ~kConfPrivilegeFlags) | 0xC0));
  EXPECT_EQ(h.U32(DirHeader::kItemExpiry), 30u);

  acl->rights &= ~kRightEditPermissions;
  EXPECT_EQ(save(0, 0), kSrvErrAccessDenied);
  // The denied save asked for an expiry of 0, so finding 30 shows that it changed nothing.
  EXPECT_EQ(OFRDirHeader(*acl->ofr).U32(DirHeader::kItemExpiry), 30u);

  // Closed and opened again: the reply's settings block carries them.
  {
    AsSession as(&s_);
    // This closes the desktop along with the list, so the number in desk_[0] is no longer valid
    // and the desktop is opened again before the next Ask.
    CloseObjectsOfSession(&s_);
  }
  for (Session* s : {&s_}) {
    ASSERT_EQ(Open(0, 0, s), 0);
    desk_[0] = opened_;
  }
  const Sent again = Ask(0).at(0);
  EXPECT_EQ(again.U16(QVPOpenReply::kResult), 0);
  EXPECT_EQ(again.record[8], 0);
  EXPECT_EQ(again.record[9], 0xC0);
  EXPECT_EQ(again.U32(QVPOpenReply::kACLValue), 30u);
}

}  // namespace
