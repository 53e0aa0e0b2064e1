// Group models on a real post office: a group's model desktop furnished by batch lines,
// applied when a user joins the group (links subscribed, special items made as the user's
// own, once), taken back when the user leaves (links go, special items stay), and the job that
// applies an edited model to every member and only then deletes the items removed from it.
#include "server/host/tests/batch_fixture.h"

#include "server/admin/adminforms.h"
#include "server/admin/backlinks.h"
#include "server/admin/groupmodels.h"
#include "protocol/qvp_records.h"
#include "server/directory/odmaint.h"
#include "server/dispatch/objrequests.h"
#include "server/service/wellknown.h"
#include "server/service/adminaction.h"
#include "server/store/items/objcreate.h"
#include "server/service/itemscan.h"
#include "server/service/memforms.h"
#include "server/session/formfields.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/privileges.h"
#include "server/admin/modeljob.h"
#include "server/service/driveret.h"
#include "server/service/objopen.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "protocol/qvp_accessrights.h"
#include "server/admin/batchdesig.h"
#include "server/admin/pgload.h"
#include "server/store/format/srverrors.h"
#include "server/service/itemscan.h"
#include "server/store/items/holes.h"
#include "server/store/objects/objclose.h"
#include "testing/console_capture.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using batchtest::BatchDirectory;
using batchtest::P;
using batchtest::U;

constexpr int32_t kStaff = 3;

class GroupModels : public BatchDirectory {
 protected:
  void SetUp() override {
    BatchDirectory::SetUp();
    ASSERT_EQ(Run("NEW \"\" Groups \"\" Folder 0 0 0\r"), "");
    ObjectId groups{};
    ASSERT_EQ(AdminFolder(U(P("Groups")), &groups), 0);
    SetPGFolder(&groups);
    PGEntry group;
    group.setState(kPGInUse);
    group.SetPStr(PGEntry::kName, PGEntry::kNameField, U(P("Staff")));
    group.setKind(11);
    ASSERT_EQ(PutPGEntry(kStaff, group), 0);
    ASSERT_EQ(Run("NEW Model Staff \"\" \"Address Book\" \"\" Folder 0 0 0\r"
                  "NEW Model Staff \"\" Talk \"\" Conference 0 0 0\r"
                  "ADD Network jdoe John J Doe x pw\rADD Network ann Ann A Lee x pw\r"),
              "Add: Added 'jdoe'\nAdd: Added 'ann'\n");
  }
  void TearDown() override {
    SetPGFolder(nullptr);
    BatchDirectory::TearDown();
  }
  // The desktop items of a user, as DIR lists them.
  std::string Desktop(const std::string& user) { return Typed({"DIR Desktop " + user + " \"\" NEW"}); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(GroupModels, JoiningAndLeavingAGroupFollowsItsModel) {
  EXPECT_THAT(Desktop("jdoe"), Not(HasSubstr("Talk")));
  EXPECT_EQ(Run("PGADD jdoe Staff\r"), "PGAdd: User 'jdoe' updated.\n");
  std::string desk = Desktop("jdoe");
  EXPECT_EQ(Count(desk, "\"Address Book\" \"\" FOLDER"), 1u) << desk;
  EXPECT_EQ(Count(desk, "\"Talk\""), 1u) << desk;

  // Applied again, the model makes no second special item and no second link.
  CR user;
  ASSERT_EQ(FindDirectoryUser(U(P("jdoe")), &user), 0);
  EXPECT_EQ(ApplyModel(kStaff, user, kModelApply, 0), 0);
  desk = Desktop("jdoe");
  EXPECT_EQ(Count(desk, "\"Address Book\""), 1u) << desk;
  EXPECT_EQ(Count(desk, "\"Talk\""), 1u) << desk;

  EXPECT_EQ(Run("PGDEL jdoe Staff\r"), "PGDel: User 'jdoe' updated.\n");
  desk = Desktop("jdoe");
  EXPECT_THAT(desk, Not(HasSubstr("\"Talk\""))) << "the subscription ends";
  EXPECT_EQ(Count(desk, "\"Address Book\""), 1u) << "the user's own address book stays";
}

TEST_F(GroupModels, TheJobReachesEveryMemberAndThenDeletesRemovedItems) {
  // Both users join by their entries' lists, as a group form save would leave them.
  ASSERT_EQ(Run("PGADD jdoe Staff\rPGADD ann Staff\r"), "PGAdd: User 'jdoe' updated.\nPGAdd: User 'ann' updated.\n");
  ASSERT_EQ(Run("REMOVE Model Staff Talk\r"), "");
  ObjectId model{};
  ASSERT_EQ(GetPGModelId(U(P("Staff")), -1, &model), 0);
  ModelJob* job = StartApplyModel(model);
  ASSERT_NE(job, nullptr);
  int steps = 0;
  while (ContinueApplyModel(&job)) ++steps;
  EXPECT_EQ(job, nullptr);
  EXPECT_GE(steps, 2);
  EXPECT_THAT(Desktop("jdoe"), Not(HasSubstr("\"Talk\"")));
  EXPECT_THAT(Desktop("ann"), Not(HasSubstr("\"Talk\"")));
  // Removed from the model (0x0010) until every member lost it; deleted (0x0001) now.
  OCB* m = nullptr;
  ASSERT_EQ(ObjOpen(model, &m, kAccessRead, false, 0), 0);
  bool purged = false;
  for (int32_t i = 0; i < static_cast<int32_t>(OFRDirHeader(*m->ofr).records()); ++i) {
    ItemRec item;
    unsigned char name[32] = {};
    if (ReadItemAt(m, i, &item) == 0) item.GetPStr(ItemRec::kName, ItemRec::kNameField, name);
    if (batchtest::S(name) == "Talk") purged = (item.flags() & 0x0011) == 0x0001;
  }
  (void)ObjClose(m, kCloseFromNoList);
  EXPECT_TRUE(purged);
}

// What the job's session sent: each message's code and, for object data, its bytes.
std::vector<std::pair<int32_t, std::string>> gSent;
KLErr Capture(Session*, int32_t code, uint8_t* record, int32_t length) {
  gSent.emplace_back(code, std::string(reinterpret_cast<const char*>(record), static_cast<size_t>(length)));
  return 0;
}

// The administrator closes the model desktop after adding a conference to it: the job
// starts with its progress form on the client and, stepped whenever the session has nothing
// to send, links the conference on every member's desktop and ends with "Completed.".
TEST_F(GroupModels, ClosingAnEditedModelStartsTheJobTheSessionSteps) {
  ASSERT_EQ(Run("PGADD jdoe Staff\rPGADD ann Staff\r"), "PGAdd: User 'jdoe' updated.\nPGAdd: User 'ann' updated.\n");
  ASSERT_EQ(Run("NEW Model Staff \"\" News \"\" Conference 0 0 0\r"), "");
  InstallModelJobHooks();
  ObjSvcSetSender(&Capture);
  gSent.clear();
  Session* s = nullptr;
  ASSERT_EQ(NewSession(9, &s), 0);
  s->state = kSessLoggedIn;
  SessionRec* saved = CurrentSession;
  CurrentSession = s;
  ObjectId model{};
  ASSERT_EQ(GetPGModelId(U(P("Staff")), -1, &model), 0);
  OCB* desk = nullptr;
  ASSERT_EQ(ObjOpen(model, &desk, kAccessReadWrite, false, 0), 0);
  desk->ref = s->nextObjectNumber++;  // the client's own open
  desk->rights = kRightsController;
  ASSERT_EQ(ObjClose(desk, kCloseFromNoList), 0);
  EXPECT_TRUE(SessionHasModelJob(s));
  ASSERT_FALSE(gSent.empty());
  EXPECT_EQ(gSent.front().first, 60) << "the progress form opens on the client";
  int steps = 0;
  bool idle = false;
  while (!idle && steps < 100) {
    ASSERT_EQ(DriveRet(s, &idle), 0);
    ++steps;
  }
  EXPECT_FALSE(SessionHasModelJob(s));
  EXPECT_GE(steps, 3);
  EXPECT_NE(gSent.back().second.find("Completed."), std::string::npos);
  CloseSessionObjects(s);  // the progress form
  CurrentSession = saved;
  CloseObjectsOfSession(s);  // the progress form stays open on the client until it closes it
  ResetObjSvcSender();
  SetRetrievalIdleStep(nullptr);
  ReleaseSessions();
  EXPECT_THAT(Desktop("jdoe"), HasSubstr("\"News\""));
  EXPECT_THAT(Desktop("ann"), HasSubstr("\"News\""));
}

// A person who is a group's directory entry opens the group's form in the privilege-group
// folder, for a session with the kind's privilege only.
TEST_F(GroupModels, AGroupEntryOpensItsFormInTheGroupFolder) {
  ASSERT_EQ(Run("NEW Groups: Staff \"\" FormDoc 0 0 0 7\r"), "");
  CR group;
  group.setNameType(kNTPrivGroup);
  group.setUserId(U(P("Staff")));
  group.setLastName(U(P("Staff")));
  ASSERT_EQ(ODIndexCR(&group, 9911), 0);
  std::vector<uint8_t> request(QVPOpenPersonRequest::kSize, 0);
  std::memcpy(request.data() + QVPOpenPersonRequest::kName, P("Staff").data(), 6);
  const int16_t byUserId = -1;
  std::memcpy(request.data() + QVPOpenPersonRequest::kSource, &byUserId, 2);
  Session s;
  s.privileges[0] = kPrivResumes;  // the person's résumé is what the request asks for
  ObjectId id{};
  bool special = false;
  EXPECT_EQ(OpenPersonInfo(&s, request.data(), static_cast<int32_t>(request.size()), &id, &special).code(),
            kSrvErrAccessDenied);
  s.privileges[1] = kPriv2UserForms;
  ASSERT_EQ(OpenPersonInfo(&s, request.data(), static_cast<int32_t>(request.size()), &id, &special).code(), 0);
  EXPECT_TRUE(special);
  EXPECT_EQ(id.type, kObjFormDoc);
  EXPECT_EQ(SpecialEntryRights(&s, 0x1FFFF), 0x15F00u | kRightViewPermissions);
  s.privilegedUser = 1;
  EXPECT_EQ(SpecialEntryRights(&s, 0x1FFFF), 0x1FFFFu);
  ASSERT_EQ(Run("REMOVE Groups:Staff\r"), "");
  EXPECT_EQ(OpenPersonInfo(&s, request.data(), static_cast<int32_t>(request.size()), &id, &special).code(),
            kSrvErrNotFound);
}

// A button's answer is Staff's model desktop, writable, under the name `name`.
void ExpectStaffModel(const AdminFormTarget& target, const char* name) {
  ObjectId model{};
  ASSERT_EQ(GetPGModelId(nullptr, kStaff, &model), 0);
  EXPECT_EQ(int32_t{target.id.dirId}, int32_t{model.dirId});  // packed fields: compared by value
  EXPECT_EQ(batchtest::S(target.name), name);
  EXPECT_TRUE(target.writable);
}

// Button 1 of a group's form opens the group's model desktop, for a session that may edit
// the form.
TEST_F(GroupModels, TheGroupFormsModelButtonOpensTheModel) {
  OCB* groups = nullptr;
  ObjectId groupsId{};
  ASSERT_EQ(AdminFolder(U(P("Groups")), &groupsId), 0);
  ASSERT_EQ(ObjOpen(groupsId, &groups, kAccessReadWrite, false, 0), 0);
  int32_t at = -1;
  OCB* form = nullptr;
  ASSERT_EQ(ObjCreate(kObjFormDoc, U(P("Staff")), groups, &at, &form, 124, kCreateInParent, 0).code(), 0);
  std::memcpy(form->name, P("Staff").data(), 6);
  Session s;
  AdminFormTarget target;
  form->rights = 0;
  EXPECT_EQ(AdminFormAction(&s, form, 1, &target).code(), kSrvErrAccessDenied);
  form->rights = kRightEditItems;
  ASSERT_EQ(AdminFormAction(&s, form, 1, &target).code(), 0);
  ExpectStaffModel(target, "Staff Model");
  EXPECT_EQ(AdminFormAction(&s, form, 2, &target).code(), kSrvErrNotImplemented);
  (void)ObjClose(form, kCloseFromNoList);
  (void)ObjClose(groups, kCloseFromNoList);
}

// A user configuration form holding the user id `user` (field 1201), named after it.
OCB* UserForm(const std::string& user) {
  std::vector<uint8_t> bytes(12 + 3 + user.size());
  const size_t head = MakeFieldHeader(1201, 0, static_cast<uint32_t>(3 + user.size()), bytes.data());
  bytes.resize(head + 3 + user.size());
  bytes[head + 2] = static_cast<uint8_t>(user.size());
  std::memcpy(bytes.data() + head + 3, user.data(), user.size());
  OCB* form = nullptr;
  EXPECT_EQ(OpenMemFormWithBytes(125, bytes.data(), static_cast<uint32_t>(bytes.size()), &form), 0);
  if (form != nullptr) std::memcpy(form->name, P(user).data(), user.size() + 1);
  return form;
}

// Button 3 of a user's form opens the model of the first group the user belongs to, for an
// administrator only; a user in no group has no model.
TEST_F(GroupModels, TheUserFormsModelButtonOpensTheModelOfTheUsersGroup) {
  OCB* form = UserForm("jdoe");
  ASSERT_NE(form, nullptr);
  Session s;
  AdminFormTarget target;
  EXPECT_EQ(AdminFormAction(&s, form, 3, &target).code(), kSrvErrFileDeleted) << "in no group yet";
  ASSERT_EQ(Run("PGADD jdoe Staff\r"), "PGAdd: User 'jdoe' updated.\n");
  ASSERT_EQ(AdminFormAction(&s, form, 3, &target).code(), 0);
  ExpectStaffModel(target, "jdoe Model");
  EXPECT_EQ(AdminFormAction(&s, form, 4, &target).code(), kSrvErrNotImplemented);
  {
    Session user;
    std::memcpy(user.userName, P("ann").data(), 4);
    SessionRec* saved = CurrentSession;
    CurrentSession = &user;
    EXPECT_EQ(AdminFormAction(&s, form, 3, &target).code(), kSrvErrNotAdministrator);
    CurrentSession = saved;
  }
  (void)ObjClose(form, kCloseFromNoList);
}

KLErr OpenTheReminder(Session*, OCB*, AdminFormTarget* out) {
  out->id.dirId = 42;
  return 0;
}

// A reminder form's button opens its calendar link only through the calendar's hook.
TEST_F(GroupModels, AReminderFormsButtonWaitsForTheCalendarsLink) {
  OCB* form = nullptr;
  ASSERT_EQ(OpenMemFormWithBytes(66, nullptr, 0, &form), 0);
  Session s;
  AdminFormTarget target;
  EXPECT_FALSE(IsAdminFormWithButtons(form));
  EXPECT_EQ(AdminFormAction(&s, form, 0, &target).code(), kSrvErrNotImplemented);
  SetCalendarLinkHook(&OpenTheReminder);
  EXPECT_TRUE(IsAdminFormWithButtons(form));
  EXPECT_EQ(AdminFormAction(&s, form, 0, &target).code(), 0);
  EXPECT_EQ(int32_t{target.id.dirId}, 42);
  EXPECT_EQ(AdminFormAction(&s, form, 1, &target).code(), kSrvErrNotImplemented);
  SetCalendarLinkHook(nullptr);
  (void)ObjClose(form, kCloseFromNoList);
}

TEST_F(GroupModels, ADeadBackLinkIsPrunedAndLogged) {
  ObjectId model{};
  ASSERT_EQ(GetPGModelId(nullptr, kStaff, &model), 0);
  ObjectId conference{};
  {
    OCB* m = nullptr;
    ASSERT_EQ(ObjOpen(model, &m, kAccessRead, false, 0), 0);
    ItemRec item;
    const int32_t at = BatchFindItem(m, "Talk", "", &item);
    (void)ObjClose(m, kCloseFromNoList);
    ASSERT_GE(at, 0);
    ObjSpecToObjectId(item.location(), item.type(), &conference);
  }
  // A subscriber whose desktop went without its link being taken away.
  ObjSpec gone{1, 999999, {0}};
  std::memcpy(gone.name, "\x06" "ENInfo", 7);
  ASSERT_EQ(SetBackLink(conference, gone, nullptr, 42, false, -1, false, false), 0);
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(RemoveBackLink(conference, -1, 42, kBackLinkFromList, nullptr), 0);
  EXPECT_THAT(console.Text(), HasSubstr("Dead back link"));
  EXPECT_EQ(RemoveBackLink(conference, -1, 42, kBackLinkFromList, nullptr), kSrvErrNotFound) << "the entry is gone";
}

}  // namespace
