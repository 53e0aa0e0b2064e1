// Form documents over a real CAppSession to the test responder on 127.0.0.1: the open
// reply chooses the template and builds the window and pane, object data fills the boxes,
// and edits go back as request 9 field records, byte for byte as the server reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/app/appservices.h"
#include "client/app/appsession.h"
#include "client/app/formdoc.h"
#include "client/app/objfactory.h"
#include "client/forms/formclasses.h"
#include "client/forms/formtemplate.h"
#include "client/listwin/tests/listfixture.h"
#include "client/objects/box.h"
#include "protocol/qvp_records.h"
#include "protocol/session/tests/session_fixture.h"
#include "testing/console_capture.h"

namespace {

using vell::testing::ResponderMessage;
using vell::testing::SessionTest;

constexpr int16_t kTestForm = 7950;

std::vector<uint8_t> Be16(int16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
std::vector<uint8_t> Be32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
          static_cast<uint8_t>(u)};
}
std::vector<uint8_t> Plain(const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); }

class FormDocTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    listtest::SetUpLists();
    SetAppServices(&services);
    RegisterFormClasses();
    RegisterFormDocuments();
  }
  void TearDown() override {
    SessionTest::TearDown();
    SetAppServices(nullptr);
    SetObjectWindowMaker(ObjWindowClass::kFormDoc, nullptr);
    ClearCurrentSession();
  }
  CAppSession* LoggedInApp() {
    auto* s = new CAppSession;  // the session layer owns it
    EXPECT_EQ(s->SetClientInfo(5623, 1252, 0, &vell::testing::DriveResponder, nullptr).code(), 0);
    EXPECT_EQ(s->SetConnectionDocument(ConnectionDocument()).code(), 0);
    s->Connect(0);
    EXPECT_TRUE(Pump([&] { return s->GetState() == kSessionLoggedIn; }));
    return s;
  }
  // An unsolicited open (event 60) of a document of `type` on `formId`.
  CFormDoc* Open(CAppSession* s, uint8_t type, int16_t id, int16_t formId, uint32_t rights = kAttrEditable) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    r[QVPOpenReply::kType] = type;
    (void)QVPSet16(r.data(), QVPOpenReply::kObjectNumber, static_cast<uint16_t>(id));
    (void)QVPSet16(r.data(), QVPOpenReply::kFormId, static_cast<uint16_t>(formId));
    (void)QVPSet16(r.data(), QVPOpenReply::kCodePage, 1252);
    (void)QVPSet32(r.data(), QVPOpenReply::kRights, rights);
    responder.Queue(60, r);
    EXPECT_TRUE(Pump([&] { return s->FindObjectWindow(id) != nullptr; }));
    return static_cast<CFormDoc*>(s->FindObjectWindow(id));
  }
  void Stream(int16_t id, const vell::testing::RecordStreamBuilder& b, CFormDoc* doc) {
    for (const auto& chunk : vell::testing::StreamChunks(id, b.bytes(), 60)) responder.Queue(kQVPObjectData, chunk);
    ASSERT_TRUE(Pump([&] { return doc->dataComplete; }));
  }
  // The next request 9 the responder receives after `from`.
  const ResponderMessage* NextUpdate(size_t from) {
    const ResponderMessage* found = nullptr;
    EXPECT_TRUE(Pump([&] {
      for (size_t i = from; i < responder.received().size(); ++i)
        if (responder.received()[i].code == kQVPUpdateField) {
          found = &responder.received()[i];
          return true;
        }
      return false;
    }));
    return found;
  }
  static uint16_t Kind(const ResponderMessage& m) {
    return static_cast<uint16_t>(m.record[QVPUpdateRequest::kKind] << 8 | m.record[QVPUpdateRequest::kKind + 1]);
  }
  // The user changes a box: the form marks itself changed and runs the box's action.
  static void UserChanged(CFormDoc* doc, CBox* box) {
    doc->pane->SetStateFlag();
    (void)doc->pane->OnBoxAction(box);
  }
  CAppServices services;
};

TEST(FormDocTables, TemplateTypesAndToolbars) {
  struct Case {
    int32_t formId;
    KLOSType type;
  };
  for (const Case& c : {Case{0, kTemplateTypeForm}, Case{127, kTemplateTypeForm}, Case{128, kTemplateTypeUserForm},
                        Case{140, kTemplateTypeUserForm}, Case{7899, kTemplateTypeUserForm},
                        Case{7900, kTemplateTypeForm}})
    EXPECT_EQ(FormResTypeForID(c.formId), c.type) << c.formId;
  EXPECT_EQ(ToolbarIdFor(4, 161, true, false), 676);
  EXPECT_EQ(ToolbarIdFor(3, 163, false, false), 677);
  EXPECT_EQ(ToolbarIdFor(4, 141, false, true), 657);
  EXPECT_EQ(ToolbarIdFor(4, 141, false, false), 658);
  EXPECT_EQ(ToolbarIdFor(22, 96, true, false), 668);
  EXPECT_EQ(ToolbarIdFor(5, 96, false, false), 669);
  EXPECT_EQ(ToolbarIdFor(17, 71, false, false), 674);
  EXPECT_EQ(ToolbarIdFor(12, 90, false, false), 0);
  EXPECT_EQ(ToolbarIdFor(16, 0, false, false), 0);
}

TEST(FormDocTables, PropertiesMapToFieldTypes) {
  vell::testing::ConsoleCapture console;
  struct Case {
    int32_t id, type, field;
  };
  const Case cases[] = {{9, 13, 0},  {10, 7, 0},   {11, 2, 7},     {11, 3, 14},  {11, 11, 14}, {12, 2, 7},
                        {11, 8, 0},  {11, 10, 0},  {13, 9, 101},   {14, 0, 110}, {28, 9, 122}, {11, 9, -1},
                        {85, 3, 1085}};
  for (const Case& c : cases) EXPECT_EQ(PropToFldType(c.id, c.type), c.field) << c.id << "/" << c.type;
  EXPECT_NE(console.Text().find("PropDataKindToFldType unhandled DataKind:9"), std::string::npos);
  EXPECT_NE(console.Text().find("PropToFldType: Validation default PropID"), std::string::npos);
}

TEST_F(FormDocTest, AnOpenReplyBuildsTheWindowFromItsTemplateAndObjectDataFillsTheBoxes) {
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 17, 120, kTestForm);
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->pane, nullptr);
  EXPECT_EQ(doc->formId, kTestForm);
  EXPECT_EQ(doc->templateType, kTemplateTypeForm);
  EXPECT_NE(doc->pane->GetBoxPtr(1000, 0), nullptr);

  vell::testing::RecordStreamBuilder b;
  b.Text(1000, "Quarterly report");
  b.Short(1001, kFieldTypeLong, Be32(70000));
  b.Short(1002, kFieldTypeCheck, Be16(1));
  b.Long(1004, 0, kFieldTypePlain, Plain("first row"));
  b.Long(1004, 1, kFieldTypePlain, Plain("second row"));
  b.Short(8010, kFieldTypePlain, Plain("Report item"));
  Stream(120, b, doc);

  unsigned char text[256];
  ASSERT_TRUE(doc->pane->GetBoxPString(doc->pane->GetBoxPtr(1000, 0), text, 255));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "Quarterly report");
  int32_t number = 0;
  ASSERT_TRUE(doc->pane->GetBoxLong(doc->pane->GetBoxPtr(1001, 0), &number));
  EXPECT_EQ(number, 70000);
  ASSERT_TRUE(doc->pane->GetBoxLong(doc->pane->GetBoxPtr(1002, 0), &number));
  EXPECT_EQ(number, 1);
  ASSERT_NE(doc->pane->GetBoxPtr(1004, 1), nullptr) << "a row was added for the second name";
  ASSERT_TRUE(doc->pane->GetBoxPString(doc->pane->GetBoxPtr(1004, 1), text, 255));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "second row");
  EXPECT_TRUE(doc->dataComplete);
}

TEST_F(FormDocTest, EditsGoBackAsFieldRecordsTypedByTheBoxesValue) {
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 17, 121, kTestForm);
  ASSERT_NE(doc, nullptr);
  CForm* form = doc->pane;

  size_t from = responder.received().size();
  const std::string title = "Budget";
  ASSERT_TRUE(form->SetBoxData(form->GetBoxPtr(1000, 0), title.data(), static_cast<int32_t>(title.size())));
  UserChanged(doc, form->GetBoxPtr(1000, 0));
  const ResponderMessage* m = NextUpdate(from);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Word(QVPUpdateRequest::kObject), 121);
  EXPECT_EQ(m->Word(QVPUpdateRequest::kFieldId), 1000);
  EXPECT_EQ(m->Word(QVPUpdateRequest::kIndex), 0);
  EXPECT_EQ(m->Word(QVPUpdateRequest::kLength), 3 + title.size());
  EXPECT_EQ(Kind(*m), kFieldTypeText);
  EXPECT_EQ(m->record[QVPUpdateRequest::kValue], title.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m->record[QVPUpdateRequest::kValue + 1]), title.size()), title);

  // A 32-bit value beyond 16 bits goes as type 14, a small one as type 7.
  struct NumberCase {
    int32_t value;
    uint16_t kind, lengthWord;
  };
  for (const NumberCase& c : {NumberCase{70000, kFieldTypeLong, 6}, NumberCase{-12, kFieldTypeShort, 4}}) {
    from = responder.received().size();
    ASSERT_TRUE(form->SetBoxLong(form->GetBoxPtr(1001, 0), c.value));
    UserChanged(doc, form->GetBoxPtr(1001, 0));
    m = NextUpdate(from);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Word(QVPUpdateRequest::kFieldId), 1001);
    EXPECT_EQ(Kind(*m), c.kind);
    EXPECT_EQ(m->Word(QVPUpdateRequest::kLength), c.lengthWord);
    const uint8_t* v = &m->record[QVPUpdateRequest::kValue];
    const int32_t got = c.kind == kFieldTypeLong ? static_cast<int32_t>(v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3])
                                                 : static_cast<int16_t>(v[0] << 8 | v[1]);
    EXPECT_EQ(got, c.value);
  }

  // A check box goes as type 6, a press of a plain button as type 110 with no value.
  from = responder.received().size();
  ASSERT_TRUE(form->SetBoxLong(form->GetBoxPtr(1002, 0), 1));
  UserChanged(doc, form->GetBoxPtr(1002, 0));
  m = NextUpdate(from);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Kind(*m), kFieldTypeCheck);
  EXPECT_EQ(m->record[QVPUpdateRequest::kValue + 1], 1);
  from = responder.received().size();
  UserChanged(doc, form->GetBoxPtr(1003, 0));
  m = NextUpdate(from);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Word(QVPUpdateRequest::kFieldId), 1003);
  EXPECT_EQ(Kind(*m), kFieldTypePress);
  EXPECT_EQ(m->Word(QVPUpdateRequest::kLength), 2);

  // Without a change of the user nothing goes out.
  doc->pane->ClearStateFlag();
  from = responder.received().size();
  (void)doc->pane->OnBoxAction(form->GetBoxPtr(1000, 0));
  // The whole form as field 8008 is the next update: the action sent nothing before it.
  ASSERT_EQ(doc->SendFormStream().code(), 0);
  m = NextUpdate(from);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Word(QVPUpdateRequest::kFieldId), kFieldFormTemplate);
  EXPECT_EQ(Kind(*m), kFieldTypeTyped118);
}

}  // namespace
