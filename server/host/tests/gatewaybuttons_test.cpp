// The gateway forms' buttons on a real post office: the Internet settings' button opens the
// gateway document its field 1003 names, a gateway form's buttons open the gateway's mailbox
// and make it connect now.
#include "server/admin/gatewaybuttons.h"

#include <cstring>
#include <string>

#include "protocol/qvp_accessrights.h"
#include "server/admin/adminforms.h"
#include "server/admin/adminsetup.h"
#include "server/gateway/gatewayreset.h"
#include "server/gateway/gatewaytable.h"
#include "server/host/tests/batch_fixture.h"
#include "server/service/adminaction.h"
#include "server/service/formobject.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/objects/objclose.h"
#include "server/store/items/objcreate.h"
#include "testing/console_capture.h"

namespace {

using batchtest::BatchDirectory;
using batchtest::P;
using batchtest::S;
using batchtest::U;

// Fixture for the gateway form buttons: it sets up a gateway folder, a gateway table and the
// button hook, all of them global state that TearDown must put back before the base class closes
// the post office.
class GatewayButtons : public BatchDirectory {
 protected:
  void SetUp() override {
    BatchDirectory::SetUp();
    ASSERT_EQ(Run("NEW \"\" Gateways \"\" Folder 0 0 0\r"), "");
    // Fills the global folder id, which the next line opens as the parent of every form made here.
    ASSERT_EQ(AdminFolder(U(P("Gateways")), &AdminFolders().gatewayFolder), 0);
    ASSERT_EQ(ObjOpen(AdminFolders().gatewayFolder, &folder_, kAccessReadWrite, false, 0), 0);
    ASSERT_EQ(AllocGatewayTable(kServerGateways), 0);
    ProvideGatewayButtons();
  }
  void TearDown() override {
    // The forms go first, while the folder they were created in is still open.
    for (OCB* form : forms_) (void)ObjClose(form, kCloseFromNoList);
    (void)ObjClose(folder_, kCloseFromNoList);
    SetGatewayButtonAction(nullptr);
    ResetGatewayState();
    AdminFolders() = AdminConfigFolders{};
    BatchDirectory::TearDown();
  }
  // A form document of `formId` named `name` in the gateway folder, its name on the block.
  OCB* Form(const std::string& name, int16_t formId) {
    int32_t at = -1;
    OCB* form = nullptr;
    EXPECT_EQ(ObjCreate(kObjFormDoc, U(P(name)), folder_, &at, &form, formId, kCreateInParent, 0).code(), 0);
    if (form == nullptr) return nullptr;
    std::memcpy(form->name, P(name).data(), name.size() + 1);
    form->rights = kRightEditItems;
    forms_.push_back(form);
    return form;
  }
  // Appends one text field: the header, a zero byte, the kWireText type, a length byte and the
  // characters. The header's length counts the three bytes before the text, so "siteb" gives 3 + 5
  // = 8. The text must fit the 64-byte buffer together with the header.
  static void PutText(OCB* form, uint16_t id, const std::string& text) {
    uint8_t field[64];
    size_t n = MakeFieldHeader(id, 0, static_cast<uint32_t>(3 + text.size()), field);
    field[n++] = 0;
    field[n++] = kWireText;
    field[n++] = static_cast<uint8_t>(text.size());
    std::memcpy(field + n, text.data(), text.size());
    ASSERT_EQ(AppendFormData(field, static_cast<uint32_t>(n + text.size()), form), 0);
  }
  OCB* folder_ = nullptr;
  // Filled by Form and closed in TearDown, so a test must not close a form itself.
  std::vector<OCB*> forms_;
  Session session_;
};

// Button 1 looks for the gateway document by the name in field 1003; an empty field and an unknown
// name both answer kSrvErrNotFound.
TEST_F(GatewayButtons, TheInternetSettingsOpenTheDocumentOfTheGatewayTheyName) {
  OCB* siteB = Form("SiteB", kGatewayForm);
  OCB* settings = Form("Internet", kInternetSettingsForm);
  ASSERT_NE(siteB, nullptr);
  ASSERT_NE(settings, nullptr);
  AdminFormTarget target;
  EXPECT_EQ(AdminFormAction(&session_, settings, 1, &target).code(), kSrvErrNotFound) << "field 1003 empty";
  PutText(settings, 1003, "Nowhere");
  EXPECT_EQ(AdminFormAction(&session_, settings, 1, &target).code(), kSrvErrNotFound);
  // The first settings form already carries "Nowhere" in field 1003, so the matching name goes
  // into a fresh form.
  OCB* named = Form("Internet Settings", kInternetSettingsForm);
  PutText(named, 1003, "siteb");  // names match without regard to case
  ASSERT_EQ(AdminFormAction(&session_, named, 1, &target).code(), 0);
  // The gateway's document itself (by its file's name).
  EXPECT_EQ(S(target.id.name), S(siteB->ofr->id.name));
  EXPECT_EQ(int32_t{target.id.dirId}, int32_t{siteB->ofr->id.dirId});
  EXPECT_EQ(target.id.type, kObjFormDoc);
  EXPECT_TRUE(target.writable);
  EXPECT_EQ(AdminFormAction(&session_, named, 0, &target).code(), kSrvErrNotImplemented);
  // The same button on the same form worked above, so the refusal comes from the missing edit
  // right alone.
  named->rights = 0;
  EXPECT_EQ(AdminFormAction(&session_, named, 1, &target).code(), kSrvErrAccessDenied);
}

// The form finds its gateway in the table by name: button 0 fails until a "SiteB" entry is added,
// then answers a folder built from that entry's volume 1 and directory 77.
TEST_F(GatewayButtons, AGatewaysFormOpensItsMailboxAndMakesItConnect) {
  OCB* form = Form("SiteB", kGatewayForm);
  ASSERT_NE(form, nullptr);
  AdminFormTarget target;
  EXPECT_EQ(AdminFormAction(&session_, form, 0, &target).code(), kSrvErrSetupIncomplete) << "no such gateway";
  GatewayRec gateway;
  gateway.name = "SiteB";
  gateway.state = kGWIdle;
  gateway.entry.setVolume(1);
  gateway.entry.setDirId(77);
  const int32_t at = AddGateway(gateway);
  ASSERT_GE(at, 0);
  ASSERT_EQ(AdminFormAction(&session_, form, 0, &target).code(), 0);
  EXPECT_EQ(target.id.volume, 1);
  EXPECT_EQ(int32_t{target.id.dirId}, 77);
  EXPECT_EQ(S(target.id.name), "ENInfo");
  EXPECT_EQ(target.id.type, kObjFolder);
  {
    vell::testing::ConsoleCapture console;
    // Button 1 has no object to open, so this code is the expected answer even though the request
    // took effect, as the start mode below shows.
    EXPECT_EQ(AdminFormAction(&session_, form, 1, &target).code(), kSrvErrNothingToOpen);
  }
  // Read back from the table, since the local record was only the input to AddGateway.
  EXPECT_EQ(GatewayAt(at)->startMode, kGWForced);
  EXPECT_EQ(AdminFormAction(&session_, form, 2, &target).code(), kSrvErrNotImplemented);
  form->rights = 0;
  EXPECT_EQ(AdminFormAction(&session_, form, 0, &target).code(), kSrvErrAccessDenied);
}

}  // namespace
