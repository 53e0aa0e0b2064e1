// Form documents over a real CAppSession to the test responder on 127.0.0.1: the open
// reply chooses the template and builds the window and pane, object data fills the boxes,
// and edits go back as request 9 field records, byte for byte as the server reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "client/app/appservices.h"
#include "client/app/calendarform.h"
#include "client/app/embedded.h"
#include "client/app/msgbody.h"
#include "client/text/docimage.h"
#include "client/app/appsession.h"
#include "client/app/folderobjwindow.h"
#include "client/app/formdoc.h"
#include "client/app/msgdoc.h"
#include "client/app/newmsgdoc.h"
#include "client/app/objfactory.h"
#include "client/app/rezretriever.h"
#include "client/app/tests/appsession_fixture.h"
#include "client/app/voicepane.h"
#include "client/objects/globalprefs.h"
#include "client/app/openrequest.h"
#include "client/app/itemcommands.h"
#include "client/app/objwindows.h"
#include "client/text/bodystore.h"
#include "testing/manual_clock.h"
#include "testing/ui_dialogs.h"
#include "platform/launch.h"
#include "client/text/linkscan.h"
#include "client/forms/blobdata.h"
#include "client/forms/blobfield.h"
#include "client/forms/buttonfield.h"
#include "client/forms/choicefield.h"
#include "client/forms/panebox.h"
#include "client/forms/group.h"
#include "client/forms/duplication.h"
#include "client/forms/formclasses.h"
#include "client/forms/resfields.h"
#include "client/forms/stringfields.h"
#include "client/graphics/clipboard.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/dragdrop.h"
#include "client/objects/commander.h"
#include "client/forms/formtemplate.h"
#include "client/listwin/tests/listfixture.h"
#include "client/lists/slotarray.h"
#include "client/listwin/directorylist.h"
#include "client/listwin/itemdrag.h"
#include "client/listwin/satpane.h"
#include "client/objects/box.h"
#include "client/objects/drawport.h"
#include "protocol/qvp_records.h"
#include "protocol/session/tests/session_fixture.h"
#include "runtime/klcodepage.h"
#include "runtime/kldialog.h"
#include "runtime/klmenu.h"
#include "runtime/klsys.h"
#include "testing/console_capture.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"
#include "testing/x11_view.h"
#include "platform/user/viewer.h"
#include "platform/user/input.h"
#include "client/windows/formwind.h"
#include "client/windows/toolbarform.h"
#include "client/windows/statusbarform.h"
#include "platform/sound.h"
#include "protocol/qvp_errors.h"

namespace {

using vell::testing::ResponderMessage;

constexpr int16_t kTestForm = 7950;

std::vector<uint8_t> Be16(int16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
std::vector<uint8_t> Be32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
          static_cast<uint8_t>(u)};
}
std::vector<uint8_t> Plain(const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); }

class FormDocTest : public DocumentFixture {
 protected:
  // An unsolicited open (event 60) of a document of `type` on `formId`.
  CFormDoc* Open(CAppSession* s, uint8_t type, int16_t id, int16_t formId, uint32_t rights = kAttrEditable,
                 uint16_t codePage = 1252) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    r[QVPOpenReply::kType] = type;
    (void)QVPSet16(r.data(), QVPOpenReply::kObjectNumber, static_cast<uint16_t>(id));
    (void)QVPSet16(r.data(), QVPOpenReply::kFormId, static_cast<uint16_t>(formId));
    (void)QVPSet16(r.data(), QVPOpenReply::kCodePage, codePage);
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
  // The desktop's open, sent at the login, is answered first ("not opened", dropped
  // silently) so that a look-up's reply is the next one the session matches.
  void AnswerDesktopOpen(CAppSession* s) {
    ASSERT_TRUE(Pump([&] { return responder.Last(kQVPOpenListItem) != nullptr; }));
    std::vector<uint8_t> refused(kQVPRecordSize, 0);
    (void)QVPSet16(refused.data(), 0, 1068);
    responder.Queue(kQVPOpenListItem, refused);
    ASSERT_TRUE(Pump([&] { return s->LastPendingReply() == nullptr; }));
  }
  // The server's answer to a look-up: one match of `kind`, or none (empty name).
  void QueueLookupAnswer(const std::string& found, uint8_t kind) {
    std::vector<uint8_t> reply(kQVPRecordSize, 0);
    reply[QVPNameCheckReply::kKind] = kind;
    reply[QVPNameCheckReply::kFlags] = found.empty() ? 0 : 1;
    reply[QVPNameCheckReply::kName] = static_cast<uint8_t>(found.size());
    std::memcpy(&reply[QVPNameCheckReply::kName + 1], found.data(), found.size());
    responder.Queue(30, reply);
  }
  // The user changes a box: the form marks itself changed and runs the box's action.
  static void UserChanged(CFormDoc* doc, CBox* box) {
    doc->pane->SetStateFlag();
    (void)doc->pane->OnBoxAction(box);
  }
};

// A form document's pane opens its template, else the form set's, else "No form"; the item's
// own record fills the subject (at most 81 characters) before the object's data comes.
TEST_F(FormDocTest, ThePanesTemplateFallsBackToNoFormAndTheItemFillsTheSubject) {
  MLItem item;
  InitMLItem(&item);
  ASSERT_TRUE(SetMLItemPString(&item, kMLFieldSubject, "Budget", 6));
  item.info.flagsA = 0x02;  // read
  CDirectoryForm form(nullptr);
  ASSERT_EQ(form.Open(nullptr, FormResTypeForID(141), 141, &item, 1), kNoErr);
  unsigned char text[256] = {};
  ASSERT_TRUE(form.GetBoxPString(form.GetBoxPtr(7, 0), text, 255));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "Budget");
  CBox* subject = form.GetBoxPtr(7, 0);
  ASSERT_TRUE(subject->IsKindOf(kClassIdStringField));
  EXPECT_EQ(static_cast<CStringField*>(subject)->MaxChars, 81);
  ASSERT_NE(form.GetBoxByID(13), nullptr);
  EXPECT_NE(form.GetBoxByID(13)->Attrs & kBoxInactive, 0u);

  CDirectoryForm missing(nullptr);
  ASSERT_EQ(missing.Open(nullptr, FormResTypeForID(7777), 7777, nullptr, 0), kNoErr);
  text[0] = 0;
  ASSERT_TRUE(missing.GetBoxPString(missing.GetBoxPtr(16, 0), text, 255));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "This item needs a form that is not here.");
}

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

// The whole round: a message window with its toolbar and status bar fills from the object
// data, the user's clicks and keys go out as field records exactly as the server reads them,
// and the window is drawn to a PNG and shown through the X11 viewer.
TEST_F(FormDocTest, AMessageWindowHasItsToolbarAndStatusBarAndTypedEditsGoToTheServer) {
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 4, 125, kTestForm);
  ASSERT_NE(doc, nullptr);
  vell::testing::RecordStreamBuilder b;
  b.Text(1000, "Quarterly");
  b.Short(1001, kFieldTypeLong, Be32(4200));
  b.Short(1002, kFieldTypeCheck, Be16(0));
  b.Long(1004, 0, kFieldTypePlain, Plain("Anna Lee"));
  b.Long(1004, 1, kFieldTypePlain, Plain("Ben Ortiz"));
  Stream(125, b, doc);
  vell::testing::PumpPending();
  ASSERT_NE(doc->frameWindow, nullptr);
  CTBWind* window = doc->frameWindow;
  EXPECT_EQ(window->toolbarId, 658) << "a message read";
  ASSERT_NE(window->toolbar, nullptr);
  ASSERT_NE(window->statusBar, nullptr) << "the template's frame asks for it";
  RECT bar{}, status{}, form{};
  window->toolbar->form->GetFrameRect(&bar);
  window->statusBar->form->GetFrameRect(&status);
  doc->pane->GetFrameRect(&form);
  EXPECT_LE(bar.bottom, form.top);
  EXPECT_LE(form.bottom, status.top);

  // The boxes hold what the server streamed.
  CForm* pane = doc->pane;
  auto text = [&](int32_t id, int32_t row) {
    unsigned char t[256] = {};
    CBox* box = pane->GetBoxPtr(id, row);
    if (box == nullptr || !pane->GetBoxPString(box, t, 255)) return std::string("<none>");
    return std::string(reinterpret_cast<char*>(t + 1), t[0]);
  };
  EXPECT_EQ(text(1000, 0), "Quarterly");
  EXPECT_EQ(text(1004, 0), "Anna Lee");
  EXPECT_EQ(text(1004, 1), "Ben Ortiz");
  int32_t number = 0;
  ASSERT_TRUE(pane->GetBoxLong(pane->GetBoxPtr(1001, 0), &number));
  EXPECT_EQ(number, 4200);

  // Each request 9 as the server reads it: object, field, index 0, the zero word and the
  // length of what follows it in the record's order, then the kind and the value as the
  // sender wrote them (big-endian), the rest of the record empty.
  auto expectRecord = [&](size_t from, int32_t field, uint16_t kind, const std::vector<uint8_t>& value) {
    const ResponderMessage* m = NextUpdate(from);
    ASSERT_NE(m, nullptr) << field;
    std::vector<uint8_t> want(m->record.size(), 0);
    QVPPutHost16(want.data(), QVPUpdateRequest::kObject, 125);
    QVPPutHost16(want.data(), QVPUpdateRequest::kFieldId, static_cast<uint16_t>(field));
    QVPPutHost16(want.data(), QVPUpdateRequest::kLength, static_cast<uint16_t>(2 + value.size()));
    want[QVPUpdateRequest::kKind] = uint8_t(kind >> 8);
    want[QVPUpdateRequest::kKind + 1] = uint8_t(kind);
    std::copy(value.begin(), value.end(), want.begin() + QVPUpdateRequest::kValue);
    EXPECT_EQ(m->record, want) << "field " << field;
  };
  auto centre = [&](int32_t id) {
    CBox* box = pane->GetBoxPtr(id, 0);
    return vell::testing::ClientPoint(pane->hwnd, (box->frame.left + box->frame.right) / 2 - pane->viewRect.left,
                                      (box->frame.top + box->frame.bottom) / 2 - pane->viewRect.top);
  };

  // The user clicks into the title, types at its end and leaves the box with Tab.
  vell::user::SetInputInjection(true);
  size_t from = responder.received().size();
  ASSERT_TRUE(vell::testing::ClickAt(centre(1000)));
  ASSERT_TRUE(vell::testing::PressKey(VK_END));
  ASSERT_TRUE(vell::testing::TypeText(" budget"));
  ASSERT_TRUE(vell::testing::PressKey(VK_TAB));
  const std::string title = "Quarterly budget";
  std::vector<uint8_t> pstring{uint8_t(title.size())};
  pstring.insert(pstring.end(), title.begin(), title.end());
  expectRecord(from, 1000, kFieldTypeText, pstring);

  // A click on the check box sends it checked (type 6), a click on the button its press.
  from = responder.received().size();
  ASSERT_TRUE(vell::testing::ClickAt(centre(1002)));
  expectRecord(from, 1002, kFieldTypeCheck, {0, 1});
  from = responder.received().size();
  ASSERT_TRUE(vell::testing::ClickAt(centre(1003)));
  expectRecord(from, 1003, kFieldTypePress, {});

  EXPECT_EQ(window->SetStatusMessage("Saved"), 1);
  vell::testing::PumpPending();
  const char* base = std::getenv("VELL_TEST_TMP");
  const std::string path = std::string(base != nullptr ? base : "/tmp") + "/formdoc-toolbar-statusbar.png";
  EXPECT_TRUE(vell::testing::SaveWindowPng(window->hwnd, path));

  // The same window on an X display shows what was drawn.
  vell::testing::X11View x11;
  if (!x11.running()) GTEST_SKIP() << "no X display (Xvfb)";
  EXPECT_TRUE(x11.Shows(window->hwnd, std::string(base != nullptr ? base : "/tmp") + "/x11-formdoc-toolbar-statusbar.png"));
}

TEST_F(FormDocTest, TemplatesAreChosenByTypeAndFormIdAndAMissingOneShowsNoForm) {
  CAppSession* s = LoggedInApp();
  vell::testing::ConsoleCapture console;
  struct Case {
    uint8_t type;
    int16_t formId;
    int16_t shown;
    KLOSType templateType;
  };
  // Types 5 and 22 without a form show "Document"; a message without one "Message"; an
  // item's Info form (92 items and folders, 111 documents, 93 search hits) its own; a form
  // that is nowhere "No form".
  const Case cases[] = {{5, 0, kFormIdDocument, kTemplateTypeForm},
                        {22, 0, kFormIdDocument, kTemplateTypeForm},
                        {4, 0, kFormIdMessage, kTemplateTypeUserForm},
                        {17, 92, 92, kTemplateTypeForm},
                        {17, 111, 111, kTemplateTypeForm},
                        {17, 93, 93, kTemplateTypeForm},
                        {17, 62, 62, kTemplateTypeForm},
                        {17, 91, 91, kTemplateTypeForm},
                        {17, 7960, kFormIdLoading, kTemplateTypeForm}};
  int16_t id = 130;
  for (const Case& c : cases) {
    std::vector<uint8_t> r(kQVPRecordSize, 0);
    r[QVPOpenReply::kType] = c.type;
    (void)QVPSet16(r.data(), QVPOpenReply::kObjectNumber, static_cast<uint16_t>(id));
    (void)QVPSet16(r.data(), QVPOpenReply::kFormId, static_cast<uint16_t>(c.formId));
    auto* doc = new CFormDoc(s);  // the session owns it
    ASSERT_EQ(doc->OnOpenReply(kQVPOpenObject, r.data(), nullptr), 0);
    ASSERT_NE(doc->pane, nullptr);
    EXPECT_EQ(doc->templateType, c.templateType) << int(c.type) << "/" << c.formId;
    if (c.formId == 92) {
      EXPECT_NE(doc->pane->GetBoxPtr(1017, 0), nullptr) << "the Info form's name box";
    }
    unsigned char title[256] = {};
    doc->GetTitle(title);
    FormInfo info;
    ASSERT_TRUE(GetFormInfo(c.templateType, c.shown, &info).ok());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]),
              std::string(reinterpret_cast<char*>(info.title + 1), info.title[0]))
        << "the template's title stands in for an empty subject";
    delete doc;
    ++id;
  }
  // The missing one is fetched from the server meanwhile.
  const ResponderMessage* fetch = nullptr;
  ASSERT_TRUE(Pump([&] { return (fetch = responder.Last(kQVPOpenListItem2)) != nullptr; }));
}

TEST_F(FormDocTest, FieldRecordsActByTheirKindAndFieldsWithAMeaningOfTheirOwn) {
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 17, 140, kTestForm);
  ASSERT_NE(doc, nullptr);
  CForm* form = doc->pane;
  auto apply = [&](int32_t field, int32_t index, uint16_t kind, const std::vector<uint8_t>& host) {
    std::vector<uint8_t> v(2 + host.size());
    QVPPutHost16(v.data(), 0, kind);
    if (!host.empty()) std::memcpy(v.data() + 2, host.data(), host.size());
    return doc->ApplyFieldData(field, index, v.data(), static_cast<int32_t>(host.size()), 1);
  };
  auto host32 = [](uint32_t x) {
    std::vector<uint8_t> v(4);
    QVPPutHost32(v.data(), 0, x);
    return v;
  };
  // Attributes: bit 0x100 switches the box off and on again.
  CBox* title = form->GetBoxPtr(1000, 0);
  const uint32_t attrs = title->Attrs;
  EXPECT_EQ(apply(1000, 0, kFieldTypeAttrs, host32(attrs | kBoxInactive)), 0);
  EXPECT_NE(title->Attrs & kBoxInactive, 0u);
  EXPECT_EQ(apply(1000, 0, kFieldTypeAttrs, host32(attrs)), 0);
  EXPECT_EQ(title->Attrs, attrs);
  // Focus makes the box current.
  EXPECT_EQ(apply(1001, 0, kFieldTypeFocus, {}), 0);
  EXPECT_EQ(form->current, form->GetBoxPtr(1001, 0));
  // Typed data is kept with the kind as its key, rows beyond the first in new rows.
  EXPECT_EQ(apply(1000, 0, kFieldTypeTyped80, Plain("extra")), 0);
  EXPECT_NE(title->FindExtraData(kFieldTypeTyped80), nullptr);
  // A sub-index past 1024 is refused with 4051 and changes nothing.
  EXPECT_EQ(apply(1004, 1025, kFieldTypePlain, Plain("too far")), kErrTooManyRows);
  EXPECT_EQ(form->GetBoxPtr(1004, 1025), nullptr);
  // An unknown kind is logged and kept as typed data.
  {
    vell::testing::ConsoleCapture console;
    EXPECT_EQ(apply(1000, 0, 120, Plain("?")), 0);
    EXPECT_NE(console.Text().find("Form data type 120 not handled"), std::string::npos);
  }
  // 8011 with 0x200: read-only and no events; without it editable again.
  EXPECT_EQ(apply(kFieldFormOptions, 0, kFieldTypeLong, host32(0x200 | kFormOptionClickEvents)), 0);
  EXPECT_FALSE(doc->Editable());
  EXPECT_EQ(doc->pane->GetRefCon(), 0);
  EXPECT_EQ(apply(kFieldFormOptions, 0, kFieldTypeLong, host32(kFormOptionClickEvents)), 0);
  EXPECT_TRUE(doc->Editable());
  EXPECT_EQ(doc->pane->GetRefCon(), 1);
  // 8014 keeps the message's Internet header.
  EXPECT_EQ(apply(kFieldInternetHeader, 0, kFieldTypeRaw, Plain("Received: here")), 0);
  EXPECT_EQ(KLGetHandleSize(doc->internetHeader), 14u);
  // 8008 with kind 123 sends the whole form back.
  const size_t from = responder.received().size();
  EXPECT_EQ(apply(kFieldFormTemplate, 0, kFieldTypeCommand, {}), 0);
  const ResponderMessage* m = NextUpdate(from);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Word(QVPUpdateRequest::kFieldId), kFieldFormTemplate);
  EXPECT_EQ(Kind(*m), kFieldTypeTyped118);
}

TEST_F(FormDocTest, FormEventsGoOutOnlyWhenTheFormOptionsAskForThem) {
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 17, 150, kTestForm);
  ASSERT_NE(doc, nullptr);
  CBox* box = doc->pane->GetBoxPtr(1001, 0);
  FormEventRecord click;
  click.action = kFormEventSingleClick;
  click.point = POINT{12, 34};
  click.modifiers = 1;
  click.time = 0x01020304;
  // No options yet: nothing goes out; option 0x02 sends clicks as 16-byte records.
  size_t from = responder.received().size();
  doc->pane->OnFormEvent(box, click);
  doc->pane->SetFormOptions(kFormOptionClickEvents);
  doc->pane->OnFormEvent(box, click);
  const ResponderMessage* m = NextUpdate(from);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Word(QVPUpdateRequest::kFieldId), 1001);
  EXPECT_EQ(m->Word(QVPUpdateRequest::kLength), 18);
  EXPECT_EQ(Kind(*m), kFieldTypeEvent);
  const uint8_t expected[16] = {0, 5, 0, 12, 0, 34, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(&m->record[QVPUpdateRequest::kValue], expected, 16), 0);
  // Keystrokes need 0x04, focus 0x01; the form itself reports as field 8009.
  struct Case {
    int32_t action;
    uint32_t options;
    bool sent;
  };
  const Case cases[] = {{kFormEventKeystroke, kFormOptionClickEvents, false},
                        {kFormEventKeystroke, kFormOptionKeyEvents, true},
                        {kFormEventMouseGotFocus, kFormOptionKeyEvents, false},
                        {kFormEventMouseGotFocus, kFormOptionFocusEvents, true},
                        {8, 0xFF, false}};
  for (const Case& c : cases) {
    doc->pane->SetFormOptions(c.options);
    FormEventRecord e;
    e.action = c.action;
    from = responder.received().size();
    doc->pane->OnFormEvent(nullptr, e);
    // The whole form after it marks the end of what the event sent.
    ASSERT_EQ(doc->SendFormStream().code(), 0);
    m = NextUpdate(from);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Word(QVPUpdateRequest::kFieldId) == kFieldFormEvent, c.sent) << c.action << "/" << c.options;
    if (c.sent) {
      EXPECT_EQ(m->Word(QVPUpdateRequest::kIndex), 0xFFFF);
    }
  }
}

TEST_F(FormDocTest, MoreThan65000BytesToAnOldServerAreRefusedWith1213) {
  responder.serverVersion = 5532;
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 17, 160, kTestForm);
  ASSERT_NE(doc, nullptr);
  CBox* box = doc->pane->GetBoxPtr(1000, 0);
  const std::string big(65001, 'x');
  (void)doc->pane->SetBoxData(box, big.data(), static_cast<int32_t>(big.size()));
  if (box->GetDataSize() != 65001) GTEST_SKIP() << "the text field keeps " << box->GetDataSize() << " bytes";
  EXPECT_EQ(doc->SendBoxDataToServer(box, 1000, 0).code(), kQVPErrFieldTooLarge);
}

TEST_F(FormDocTest, AFilledFormDocumentDraws) {
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 17, 170, kTestForm);
  ASSERT_NE(doc, nullptr);
  vell::testing::RecordStreamBuilder b;
  b.Text(1000, "Quarterly report");
  b.Short(1001, kFieldTypeLong, Be32(4200));
  b.Short(1002, kFieldTypeCheck, Be16(1));
  b.Long(1004, 0, kFieldTypePlain, Plain("Anna Lee"));
  b.Long(1004, 1, kFieldTypePlain, Plain("Ben Ortiz"));
  Stream(170, b, doc);
  CWin* window = doc->GetDocWindow();
  ASSERT_NE(window, nullptr);
  const char* base = std::getenv("VELL_TEST_TMP");
  const std::string path = std::string(base != nullptr ? base : "/tmp") + "/formdoc.png";
  EXPECT_TRUE(vell::testing::SaveWindowPng(window->hwnd, path));
}

// A folder's Info form (92): the server's fields land in the form's boxes.
TEST_F(FormDocTest, AFoldersInfoFormShowsWhatTheServerFills) {
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 17, 171, 92);
  ASSERT_NE(doc, nullptr);
  vell::testing::RecordStreamBuilder b;
  b.Text(1017, "Projects");
  b.Text(1020, "Desktop/Projects");
  b.Text(1043, "Anna Lee");
  b.Short(1040, kFieldTypeLong, Be32(12));
  b.Short(1022, kFieldTypeLong, Be32(1700000000));
  b.Short(1014, kFieldTypeCheck, Be16(1));
  Stream(171, b, doc);
  unsigned char text[256] = {};
  ASSERT_TRUE(doc->pane->GetBoxPString(doc->pane->GetBoxPtr(1017, 0), text, 255));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "Projects");
  ASSERT_TRUE(doc->pane->GetBoxPString(doc->pane->GetBoxPtr(1043, 0), text, 255));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "Anna Lee");
  int32_t unread = 0;
  EXPECT_TRUE(doc->pane->GetBoxLong(doc->pane->GetBoxPtr(1014, 0), &unread));
  EXPECT_EQ(unread, 1);
  CWin* window = doc->GetDocWindow();
  ASSERT_NE(window, nullptr);
  const char* base = std::getenv("VELL_TEST_TMP");
  const std::string path = std::string(base != nullptr ? base : "/tmp") + "/iteminfo.png";
  EXPECT_TRUE(vell::testing::SaveWindowPng(window->hwnd, path));
}

// A volume's Info form (62): the use chosen by name, the mirror picked from the volumes the
// server lists in the field (its pop-up list text: a count word, the text, zeros filling
// the field), and the checks; a choice the user makes goes back as the field's number.
TEST_F(FormDocTest, AVolumesInfoFormOffersTheMirrorsTheServerLists) {
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 17, 172, 62);
  ASSERT_NE(doc, nullptr);
  const std::string list = "Main=3;Spare=7; -=0;";
  std::vector<uint8_t> wire(80, 0);
  wire[0] = static_cast<uint8_t>(list.size() - 1);
  std::memcpy(wire.data() + 2, list.data(), list.size());
  vell::testing::RecordStreamBuilder b;
  b.Text(1017, "Archive");
  b.Short(1510, kFieldTypeLong, Be32(10));
  b.Short(1522, kFieldTypeCheck, Be16(1));
  b.Short(1524, kFieldTypeShort, Be16(7));
  b.Short(1524, kFieldTypeTyped80, wire);
  Stream(172, b, doc);
  CForm* form = doc->pane;
  auto shown = [&](int32_t id) {
    unsigned char text[256] = {};
    EXPECT_TRUE(form->GetBoxPString(form->GetBoxPtr(id, 0), text, 255)) << id;
    return std::string(reinterpret_cast<char*>(text + 1), text[0]);
  };
  EXPECT_EQ(shown(1510), "Full use: users and conferences");
  EXPECT_EQ(shown(1524), "Spare");
  CBox* mirror = form->GetBoxPtr(1524, 0);
  ASSERT_TRUE(mirror->IsKindOf(kClassIdFieldWithChoices));
  const KLHandle choices = static_cast<CFieldWithChoices*>(mirror)->GetChoicesHandle();
  ASSERT_NE(choices, 0u);
  {
    KLHandleLock lock(choices);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(lock.bytes()), lock.size()), list);
  }
  int32_t on = 0;
  EXPECT_TRUE(form->GetBoxLong(form->GetBoxPtr(1522, 0), &on));
  EXPECT_EQ(on, 1);
  EXPECT_TRUE(mirror->IsEditable());
  // The user picks "Main": the form holds its number, which is what goes to the server.
  int32_t value = 0;
  ASSERT_TRUE(static_cast<CFieldWithChoices*>(mirror)->FindChoiceByLabel(reinterpret_cast<const unsigned char*>("\x04Main"), &value));
  ASSERT_TRUE(form->SetBoxLong(mirror, value));
  int32_t picked = 0;
  EXPECT_TRUE(form->GetBoxLong(mirror, &picked));
  EXPECT_EQ(picked, 3);
  CWin* window = doc->GetDocWindow();
  ASSERT_NE(window, nullptr);
  const char* base = std::getenv("VELL_TEST_TMP");
  EXPECT_TRUE(vell::testing::SaveWindowPng(window->hwnd, std::string(base != nullptr ? base : "/tmp") + "/volumeinfo.png"));
}

// An object-data record of `sub` for object `id` (host order, as the responder sends it).
std::vector<uint8_t> ObjectData(int16_t id, uint16_t sub, uint16_t index = 0) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPObjectData::kObjectNumber, static_cast<uint16_t>(id));
  (void)QVPSet16(r.data(), QVPObjectData::kDataType, sub);
  (void)QVPSet16(r.data(), QVPObjectData::kIndex, index);
  return r;
}

// The 68 reply: an error, or the opened resource item's number.
std::vector<uint8_t> ResourceOpenReply(uint16_t result, int16_t object) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPOpenReply::kItemResult, result);
  (void)QVPSet16(r.data(), QVPOpenReply::kItemRecord + QVPOpenReply::kObjectNumber, static_cast<uint16_t>(object));
  return r;
}

// The bytes of a template of the program's resources.
std::vector<uint8_t> TemplateBytes(int16_t id) {
  KLHandle bytes = KLGetResourceCopy(kTemplateTypeForm, id);
  if (bytes == 0) return {};
  KLUniqueHandle owner(bytes);
  std::vector<uint8_t> stored(KLGetHandleSize(bytes));
  KLHandleLock lock(bytes);
  std::memcpy(stored.data(), lock.bytes(), stored.size());
  return stored;
}

// The server's answers that deliver a template: the opened resource item `object`, its data
// in pieces, the end.
void QueueTemplate(vell::testing::QvpResponder& responder, int16_t object, const std::vector<uint8_t>& stored) {
  responder.Queue(kQVPOpenListItem2, ResourceOpenReply(0, object));
  for (size_t at = 0; at < stored.size(); at += QVPObjectData::kMaxBytes) {
    const size_t n = std::min<size_t>(QVPObjectData::kMaxBytes, stored.size() - at);
    std::vector<uint8_t> chunk = ObjectData(object, 12);
    QVPPutHost16(chunk.data(), QVPObjectData::kLength, static_cast<uint16_t>(n | (at + n >= stored.size() ? 0x8000 : 0)));
    std::memcpy(&chunk[QVPObjectData::kBytes], stored.data() + at, n);
    responder.Queue(kQVPObjectData, chunk);
  }
  responder.Queue(kQVPObjectData, ObjectData(object, 24));
}

TEST_F(FormDocTest, AMissingTemplateIsFetchedAsQVftThenQVufAndTheFormReopensWithIt) {
  CAppSession* s = LoggedInApp();
  AnswerDesktopOpen(s);
  // The template the server will have: the test form's bytes.
  const std::vector<uint8_t> stored = TemplateBytes(kTestForm);
  ASSERT_FALSE(stored.empty());
  CFormDoc* doc = Open(s, 17, 320, 7961);
  ASSERT_NE(doc, nullptr);
  EXPECT_TRUE(doc->templateFetching);
  unsigned char title[256] = {};
  doc->GetTitle(title);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "Loading form...");
  // The first request asks 'QVft' 7961 of "English Resources" in the server's folder item.
  const ResponderMessage* first = nullptr;
  ASSERT_TRUE(Pump([&] { return (first = responder.Last(kQVPOpenListItem2)) != nullptr; }));
  uint8_t expected[kQVPRecordSize];
  const unsigned char resFolder[] = "\x11" "English Resources";
  CQVRezRetriever::BuildRequest(expected, resFolder, kTemplateTypeForm, 7961, 0, nullptr);
  const size_t fields = QVPRec16(expected, 0);
  EXPECT_EQ(first->Word(0), fields);
  EXPECT_EQ(first->Word(2), 1);
  EXPECT_EQ(0, std::memcmp(first->record.data() + 4, expected + 4, fields));
  const std::string list(reinterpret_cast<const char*>(expected + 4), fields);
  EXPECT_NE(list.find("English Resources"), std::string::npos);
  EXPECT_NE(list.find("QVft"), std::string::npos);
  // Not there as 'QVft': asked again as 'QVuf', which comes.
  const size_t before = responder.received().size();
  responder.Queue(kQVPOpenListItem2, ResourceOpenReply(1070, 0));
  ASSERT_TRUE(Pump([&] { return responder.received().size() > before && responder.Last(kQVPOpenListItem2) != first; }));
  const ResponderMessage* second = responder.Last(kQVPOpenListItem2);
  const std::string secondList(reinterpret_cast<const char*>(second->record.data() + 4), second->Word(0));
  EXPECT_NE(secondList.find("QVuf"), std::string::npos);
  QueueTemplate(responder, 330, stored);
  ASSERT_TRUE(Pump([&] { return !doc->templateFetching; }));
  EXPECT_EQ(doc->templateType, kTemplateTypeUserForm);
  ASSERT_NE(s->resourceSource, nullptr);
  EXPECT_GT(s->resourceSource->GetResourceSize(kTemplateTypeUserForm, 7961), 0) << "kept for the session";
  FormInfo info;
  ASSERT_TRUE(GetFormInfo(kTemplateTypeUserForm, 7961, &info).ok());
  doc->GetTitle(title);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]),
            std::string(reinterpret_cast<char*>(info.title + 1), info.title[0]));
  // A template that is nowhere ends in "No form".
  CFormDoc* other = Open(s, 17, 340, 7962);
  ASSERT_NE(other, nullptr);
  for (int i = 0; i < 3; ++i) {
    const ResponderMessage* asked = responder.Last(kQVPOpenListItem2);
    responder.Queue(kQVPOpenListItem2, ResourceOpenReply(1070, 0));
    ASSERT_TRUE(Pump([&] { return !other->templateFetching || responder.Last(kQVPOpenListItem2) != asked; }));
  }
  ASSERT_TRUE(Pump([&] { return !other->templateFetching; }));
  other->GetTitle(title);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "No form");
}


// A fetched template whose window frame differs from the one shown meanwhile gets its own
// window: the form's size between the bars (its frame word does not keep the window's size)
// and the status bar its frame asks for.
TEST_F(FormDocTest, AFetchedTemplateWithAnotherFrameRebuildsTheWindow) {
  CAppSession* s = LoggedInApp();
  AnswerDesktopOpen(s);
  const std::vector<uint8_t> stored = TemplateBytes(7952);
  ASSERT_FALSE(stored.empty());
  CFormDoc* doc = Open(s, 17, 322, 7963);
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(doc->templateFetching);
  ASSERT_NE(doc->frameWindow, nullptr);
  RECT view{};
  doc->frameWindow->GetViewArea(&view);
  EXPECT_EQ(view.right - view.left, 300) << "the stand-in's size";
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPOpenListItem2) != nullptr; }));
  QueueTemplate(responder, 332, stored);
  ASSERT_TRUE(Pump([&] { return !doc->templateFetching; }));
  ASSERT_EQ(doc->formHeader.frameAttrs, 0x378);
  EXPECT_NE(doc->frameWindow->statusBar, nullptr);
  EXPECT_EQ(doc->frameWindow->statusBarId, kDocStatusBarId);
  doc->frameWindow->GetViewArea(&view);
  EXPECT_EQ(view.right - view.left, 500);
  EXPECT_EQ(view.bottom - view.top, 200);
  ASSERT_NE(doc->pane, nullptr);
  EXPECT_NE(doc->pane->GetBoxPtr(1000, 0), nullptr);
  RECT docBounds{}, content{};
  EXPECT_EQ(doc->GetDocBounds(&docBounds), 1);
  doc->pane->GetContentBounds(&content);
  EXPECT_EQ(docBounds.bottom, content.bottom) << "no voice pane below it";
  vell::testing::PumpPending();
  const char* base = std::getenv("VELL_TEST_TMP");
  EXPECT_TRUE(vell::testing::SaveWindowPng(doc->frameWindow->hwnd,
                                           std::string(base != nullptr ? base : "/tmp") + "/formdoc-rebuilt-window.png"));
}

// A message holding an Internet header shows it below its form on command 368 (a read-only
// text pane with its own split bar); the choice lasts, so the next message shows its header
// too, until 368 hides it again.
TEST_F(FormDocTest, TheHeaderPaneShowsTheInternetHeaderAndStaysShownForTheNextMessage) {
  CAppSession* s = LoggedInApp();
  auto open = [&](int16_t id) {
    auto* doc = static_cast<CMsgDocument*>(Open(s, 4, id, 0, 0x20000));
    EXPECT_NE(doc, nullptr);
    if (doc == nullptr) return doc;
    const std::string header = "Received: from mail.example\r\nX-Mailer: test";
    std::vector<uint8_t> v(2 + header.size());
    QVPPutHost16(v.data(), 0, kFieldTypeText);
    std::memcpy(v.data() + 2, header.data(), header.size());
    EXPECT_EQ(doc->ApplyFieldData(kFieldInternetHeader, 0, v.data(), static_cast<int32_t>(header.size()), 1), 0);
    responder.Queue(kQVPObjectData, ObjectData(id, 24));
    EXPECT_TRUE(Pump([&] { return doc->dataComplete; }));
    return doc;
  };
  CMsgDocument* first = open(186);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->headerPane, nullptr);
  ASSERT_EQ(first->DoCommand(368), 1);
  ASSERT_NE(first->headerPane, nullptr);
  EXPECT_EQ(first->headerPane->Text().substr(0, 26), "Received: from mail.exampl");
  EXPECT_EQ(first->headerPane->GetRefCon(), 0) << "read-only";
  RECT form{}, header{}, body{};
  first->pane->GetFrameRect(&form);
  first->headerPane->GetFrameRect(&header);
  first->body->GetFrameRect(&body);
  EXPECT_LE(form.bottom, header.top);
  EXPECT_LE(header.bottom, body.top);
  EXPECT_EQ(first->bodySplit->firstPane, first->headerPane);

  CMsgDocument* second = open(187);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->headerPane, nullptr) << "shown while the user keeps it shown";
  ASSERT_EQ(second->DoCommand(368), 1);
  EXPECT_EQ(second->headerPane, nullptr);
  EXPECT_EQ(second->bodySplit->firstPane, second->pane);
  CMsgDocument* third = open(188);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->headerPane, nullptr);
}

// An editable message that has no body yet takes the client's code page when the server gave
// it another: the information block goes back as part 3 with the new page at byte 38.
TEST_F(FormDocTest, AnEditableMessageWithoutBodyTakesTheClientsCodePage) {
  CAppSession* s = LoggedInApp();
  const uint16_t local = static_cast<uint16_t>(KLGetCodePage());
  const uint16_t other = local == 1250 ? 1252 : 1250;
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 189, 0, kAttrEditable | 0x20000, other));
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->wireCodePage, other);
  const size_t from = responder.received().size();
  responder.Queue(kQVPObjectData, ObjectData(189, 24));
  ASSERT_TRUE(Pump([&] { return doc->dataComplete; }));
  const ResponderMessage* update = NextUpdate(from);
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->Word(QVPUpdateRequest::kFieldId), kPartInfoBlock);
  EXPECT_EQ(doc->wireCodePage, local);
  EXPECT_EQ(doc->body->serverCodePage, local);
}

TEST_F(FormDocTest, AMessageShowsItsNamesSubjectAndBodyAndItsFlagsGoBackAsPart3) {
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 180, 0, 0x20000));
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->templateType, kTemplateTypeUserForm);
  EXPECT_EQ(doc->formId, kFormIdMessage);
  ASSERT_NE(doc->body, nullptr);
  ASSERT_NE(doc->bodySplit, nullptr);

  // "To": two entries (a kind word, then the name) from index 0.
  std::vector<uint8_t> to = ObjectData(180, 4);
  size_t at = QVPObjectData::kBytes;
  QVPPutHost16(to.data(), QVPObjectData::kLength, 2);
  for (const std::string name : {"Anna Lee", "Ben Ortiz"}) {
    QVPPutHost16(to.data(), at, 1);
    to[at + 2] = static_cast<uint8_t>(name.size());
    std::memcpy(&to[at + 3], name.data(), name.size());
    at += 3 + name.size();
  }
  responder.Queue(kQVPObjectData, to);
  std::vector<uint8_t> subject = ObjectData(180, 9);
  const std::string text = "Lunch on Friday";
  subject[QVPObjectData::kLength] = static_cast<uint8_t>(text.size());
  std::memcpy(&subject[QVPObjectData::kLength + 1], text.data(), text.size());
  responder.Queue(kQVPObjectData, subject);
  std::vector<uint8_t> bodyText = ObjectData(180, kPartBodyText);
  const std::string words = "Shall we meet at noon?";
  QVPPutHost16(bodyText.data(), QVPObjectData::kLength, static_cast<uint16_t>(words.size() | 0x8000));
  std::memcpy(&bodyText[QVPObjectData::kBytes], words.data(), words.size());
  responder.Queue(kQVPObjectData, bodyText);
  // Two attachments: a file, and a linked entry that is kept but not listed.
  for (const auto& [index, file, flags] :
       {std::tuple<uint16_t, std::string, uint16_t>{0, "plan.pdf", 0}, {1, "linked", kItemFlagLinked}}) {
    std::vector<uint8_t> a = ObjectData(180, 7, index);
    a[QVPObjectData::kLength + kItemRecordFlags] = static_cast<uint8_t>(flags >> 8);
    a[QVPObjectData::kLength + kItemRecordFlags + 1] = static_cast<uint8_t>(flags);
    a[QVPObjectData::kLength + kItemRecordName] = static_cast<uint8_t>(file.size());
    std::memcpy(&a[QVPObjectData::kLength + kItemRecordName + 1], file.data(), file.size());
    responder.Queue(kQVPObjectData, a);
  }
  responder.Queue(kQVPObjectData, ObjectData(180, 24));
  ASSERT_TRUE(Pump([&] { return doc->dataComplete; }));
  CBox* row = doc->pane->GetBoxPtr(13, 0);
  ASSERT_NE(row, nullptr);
  unsigned char file[256] = {};
  ASSERT_TRUE(doc->pane->GetBoxPString(row, file, 255));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file + 1), file[0]), "plan.pdf");
  EXPECT_EQ(doc->pane->GetBoxPtr(13, 1), nullptr) << "a linked entry is not listed";
  ASSERT_NE(doc->itemList->GetSlotPtr(1), nullptr) << "but kept";

  unsigned char name[256] = {};
  ASSERT_TRUE(doc->pane->GetBoxPString(doc->pane->GetBoxPtr(9, 1), name, 255));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Ben Ortiz");
  ASSERT_TRUE(doc->pane->GetBoxPString(doc->pane->GetBoxPtr(7, 0), name, 255));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), text);
  doc->GetTitle(name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), text) << "the subject is the title";
  EXPECT_EQ(doc->body->Text().substr(0, words.size()), words);
  EXPECT_EQ(doc->body->GetRefCon(), 0) << "a message that is not editable keeps its body read-only";

  // Priority "Urgent" (301) sets bits 5-7 to 1 and sends the information block as part 3.
  size_t from = responder.received().size();
  EXPECT_EQ(doc->DoCommand(301), 1);
  const ResponderMessage* m = NextUpdate(from);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Word(QVPUpdateRequest::kObject), 180);
  EXPECT_EQ(m->Word(QVPUpdateRequest::kFieldId), kPartInfoBlock);
  EXPECT_EQ(m->Word(QVPUpdateRequest::kStateWord), 0x20);
  // 318 toggles every bit but bit 15.
  struct Case {
    uint16_t before, after;
  };
  for (const Case& c : {Case{0x0000, 0x7FFF}, Case{0x8000, 0xFFFF}}) {
    QVPPutHost16(doc->itemHeader, 36, c.before);
    EXPECT_EQ(doc->DoCommand(318), 1);
    EXPECT_EQ(doc->MessageFlags(), c.after);
  }

  const char* base = std::getenv("VELL_TEST_TMP");
  const std::string path = std::string(base != nullptr ? base : "/tmp") + "/msgdoc.png";
  EXPECT_TRUE(vell::testing::SaveWindowPng(doc->GetDocWindow()->hwnd, path));
}

TEST_F(FormDocTest, TheNextItemOpensInTheDocumentsFrameAndTheOldDocumentCloses) {
  CAppSession* s = LoggedInApp();
  AnswerDesktopOpen(s);
  auto* first = static_cast<CMsgDocument*>(Open(s, 4, 270, 0, 0x20000));
  ASSERT_NE(first, nullptr);
  CObjFrameWind* frame = first->frameWindow;
  ASSERT_NE(frame, nullptr);
  auto views = [&] {
    int n = 0;
    for (CView* v = frame->firstSubview; v != nullptr; v = v->nextSibling) ++n;
    return n;
  };
  const int panes = views();
  responder.objectType = 4;
  responder.nextObjectId = 271;
  MLItem next;
  InitMLItem(&next);
  next.containerRef = 90;
  next.index = 6;
  next.info.kind = 4;
  {
    CReusedFrameScope reuse(first);
    EXPECT_EQ(PrintItem(next, s, nullptr, true, nullptr, 0), kItemOpened);
  }
  ASSERT_TRUE(Pump([&] { return s->FindObjectWindow(271) != nullptr; }));
  auto* second = static_cast<CMsgDocument*>(s->FindObjectWindow(271));
  EXPECT_EQ(second->frameWindow, frame) << "the same frame window shows the next item";
  EXPECT_EQ(frame->owner, second);
  ASSERT_NE(second->pane, nullptr);
  EXPECT_EQ(second->pane->parent, frame);
  EXPECT_EQ(views(), panes) << "the first document's panes went with it";
  // The first document goes and closes its object on the server.
  ASSERT_TRUE(Pump([&] {
    const auto* close = responder.Last(kQVPCloseObject);
    return s->FindObjectWindow(270) == nullptr && close != nullptr && close->Word(QVPCloseRequest::kObject) == 270;
  }));
  // Without a document to reuse, an item opens in a frame of its own.
  responder.nextObjectId = 272;
  next.index = 7;
  EXPECT_EQ(PrintItem(next, s, nullptr, true, nullptr, 0), kItemOpened);
  ASSERT_TRUE(Pump([&] { return s->FindObjectWindow(272) != nullptr; }));
  EXPECT_NE(s->FindObjectWindow(272)->frameWindow, frame);
  EXPECT_NE(s->FindObjectWindow(271), nullptr);
}

TEST_F(FormDocTest, ReturnInTheLastToRowResolvesTheNameAddsARowAndOpensItsEditor) {
  CAppSession* s = LoggedInApp();
  AnswerDesktopOpen(s);
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 190, 0, kAttrEditable | 0x20000));
  ASSERT_NE(doc, nullptr);
  CDirectoryForm* form = doc->pane;
  const unsigned char empty[1] = {0};
  CBox* row = form->AddRowPString(9, 0, empty);
  ASSERT_NE(row, nullptr);
  const std::string typed = "carl";
  ASSERT_TRUE(form->SetBoxData(row, typed.data(), static_cast<int32_t>(typed.size())));
  form->SetStateFlag();
  form->lastKey = 13;
  // The server's answer: one match, a person, "Carl Dent".
  const std::string found = "Carl Dent";
  QueueLookupAnswer(found, 1);
  const int32_t commandsBefore = CommandQueueCount();
  EXPECT_EQ(form->OnBoxAction(row), 1);

  const ResponderMessage* request = responder.Last(30);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->Word(QVPNameCheckRequest::kObject), 190);
  EXPECT_EQ(request->Word(QVPNameCheckRequest::kDataType), 4);
  EXPECT_EQ(request->record[QVPNameCheckRequest::kKind], 0);
  EXPECT_EQ(request->record[QVPNameCheckRequest::kOptions], 14);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&request->record[QVPNameCheckRequest::kText + 1]),
                        request->record[QVPNameCheckRequest::kText]),
            typed);
  unsigned char name[256] = {};
  ASSERT_TRUE(form->GetBoxPString(form->GetBoxPtr(9, 0), name, 255));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), found);
  EXPECT_NE(form->GetBoxPtr(9, 0)->Attrs & kNameResolved, 0u);
  EXPECT_EQ(form->NameIconOf(form->GetBoxPtr(9, 0)), 9201);
  EXPECT_NE(form->GetBoxPtr(9, 1), nullptr) << "an empty row follows";
  EXPECT_EQ(CommandQueueCount(), commandsBefore + 1) << "command 250 opens its editor";
  EXPECT_NE(doc->objectInfo.info.flagsA & 0x40, 0) << "the recipient bit";
}

// A name the directory does not know is refused once per edit: leaving the row again without
// an edit keeps the text unresolved, and only a new edit looks it up again.
TEST_F(FormDocTest, AnUnknownNameIsLookedUpAndRefusedOncePerEdit) {
  CAppSession* s = LoggedInApp();
  AnswerDesktopOpen(s);
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 191, 0, kAttrEditable | 0x20000));
  ASSERT_NE(doc, nullptr);
  CDirectoryForm* form = doc->pane;
  const unsigned char typed[] = "\x04zork";
  CBox* row = form->AddRowPString(9, 0, typed);
  ASSERT_NE(row, nullptr);
  auto lookups = [this] {
    int n = 0;
    for (const auto& m : responder.received()) n += m.code == 30 ? 1 : 0;
    return n;
  };
  // The user types into the row's editor and leaves it.
  auto edit = [form, row] {
    form->SetCurrentBox(row, 0);
    form->OpenEditor();
    CBoxHostPane* host = form->EditorHost();
    ASSERT_NE(host, nullptr);
    host->SetStateFlag();
  };
  KLGetPendingAlert()->pending = 0;
  edit();
  QueueLookupAnswer("", 0);
  EXPECT_EQ(form->CommitEdit(), 0) << "the unknown name fails the row";
  EXPECT_EQ(lookups(), 1);
  EXPECT_NE(KLGetPendingAlert()->pending, 0);
  EXPECT_EQ(KLGetPendingAlert()->code2, 4016);
  KLGetPendingAlert()->pending = 0;
  EXPECT_NE(form->CBoxHostPane::GetStateFlag(), 0) << "the form keeps the change";

  EXPECT_EQ(form->CommitEdit(), 1) << "left again without an edit: the text stands";
  EXPECT_EQ(lookups(), 1);
  EXPECT_EQ(KLGetPendingAlert()->pending, 0);
  EXPECT_EQ(form->editor, nullptr);
  unsigned char name[256] = {};
  ASSERT_TRUE(form->GetBoxPString(form->GetBoxPtr(9, 0), name, 255));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "zork");
  EXPECT_EQ(form->GetBoxPtr(9, 0)->Attrs & kNameResolved, 0u);

  form->SetCurrentBox(nullptr, 0);
  edit();
  QueueLookupAnswer("", 0);
  EXPECT_EQ(form->CommitEdit(), 0) << "a new edit is looked up again";
  EXPECT_EQ(lookups(), 2);
  KLGetPendingAlert()->pending = 0;
}

TEST_F(FormDocTest, AWindowThatMovesTellsAServerThatAsksItsBoundsInPoints) {
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 17, 200, kTestForm, kAttrEditable | kAttrWantsBounds);
  ASSERT_NE(doc, nullptr);
  // The server reads points: the window's pixels at the port's resolution.
  const RECT pixels{96, 192, 480, 384};
  RECT points = pixels;
  ScaleRectFromDevice(&points);
  const size_t from = responder.received().size();
  doc->ReportWindowBounds(pixels);
  const ResponderMessage* m = nullptr;
  ASSERT_TRUE(Pump([&] {
    for (size_t i = from; i < responder.received().size(); ++i) {
      const ResponderMessage& r = responder.received()[i];
      if (r.code == kQVPUpdateField && r.Word(QVPUpdateRequest::kFieldId) == kFieldWindowBounds &&
          r.Word(QVPUpdateRequest::kWords + 4) == points.bottom)
        m = &r;
    }
    return m != nullptr;
  }));
  EXPECT_EQ(m->Word(QVPUpdateRequest::kObject), 200);
  EXPECT_EQ(m->Word(QVPUpdateRequest::kWords), points.top);
  EXPECT_EQ(m->Word(QVPUpdateRequest::kWords + 2), points.left);
  EXPECT_EQ(m->Word(QVPUpdateRequest::kWords + 6), points.right);
  EXPECT_GT(m->record[QVPUpdateRequest::kWords + 8], 0);
  // Without the attribute nothing goes out: the next update is the whole form.
  doc->attributes &= ~kAttrWantsBounds;
  const size_t again = responder.received().size();
  doc->ReportWindowBounds(RECT{0, 0, 100, 100});
  ASSERT_EQ(doc->SendFormStream().code(), 0);
  m = NextUpdate(again);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Word(QVPUpdateRequest::kFieldId), kFieldFormTemplate);
}

TEST_F(FormDocTest, ADoubleClickOrReturnInTheAttachmentListViewsTheFile) {
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 210, 0, 0x20000));
  ASSERT_NE(doc, nullptr);
  std::vector<uint8_t> a = ObjectData(210, 7, 0);
  a[QVPObjectData::kLength + kItemRecordName] = 4;
  std::memcpy(&a[QVPObjectData::kLength + kItemRecordName + 1], "a.txt", 4);
  responder.Queue(kQVPObjectData, a);
  responder.Queue(kQVPObjectData, ObjectData(210, 24));
  ASSERT_TRUE(Pump([&] { return doc->dataComplete; }));
  CBox* row = doc->pane->GetBoxPtr(13, 0);
  ASSERT_NE(row, nullptr);
  const int32_t before = CommandQueueCount();
  doc->pane->OnBoxDefault(0, 0, row);
  EXPECT_EQ(CommandQueueCount(), before + 1);
  // Without a highlighted attachment, saving one reports 4028 and downloads nothing.
  doc->pane->DownloadAttachments(false);
}


// A PCM WAV file of 8000 mono 16-bit samples a second: the header, then the samples.
std::vector<uint8_t> PcmWave(const std::vector<uint8_t>& samples) {
  std::vector<uint8_t> b;
  auto le = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto tag = [&b](const char* t) { b.insert(b.end(), t, t + 4); };
  tag("RIFF");
  le(static_cast<uint32_t>(36 + samples.size()), 4);
  tag("WAVE");
  tag("fmt ");
  le(16, 4);
  le(1, 2);
  le(1, 2);
  le(8000, 4);
  le(16000, 4);
  le(2, 2);
  le(16, 2);
  tag("data");
  le(static_cast<uint32_t>(samples.size()), 4);
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

TEST_F(FormDocTest, AVoiceAttachmentDownloadsIntoTheVoicePaneAndPlaysAsItArrives) {
  vell::platform::SetManualWavePace(true);
  CAppSession* s = LoggedInApp();
  AnswerDesktopOpen(s);
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 212, 0, 0x20000 | kAttrVoiceAllowed));
  ASSERT_NE(doc, nullptr);
  // Two attachments: a text file and a recording.
  const char* names[] = {"a.txt", "Hello.WAV"};
  for (uint16_t i = 0; i < 2; ++i) {
    std::vector<uint8_t> a = ObjectData(212, 7, i);
    const size_t n = std::strlen(names[i]);
    a[QVPObjectData::kLength + kItemRecordName] = static_cast<uint8_t>(n);
    std::memcpy(&a[QVPObjectData::kLength + kItemRecordName + 1], names[i], n);
    responder.Queue(kQVPObjectData, a);
  }
  responder.Queue(kQVPObjectData, ObjectData(212, 24));
  ASSERT_TRUE(Pump([&] { return doc->dataComplete; }));
  EXPECT_EQ(IsVoiceAttachment(doc, 0), 0);
  EXPECT_EQ(IsVoiceAttachment(doc, 1), 1);
  EXPECT_EQ(IsVoiceAttachment(doc, 2), 0);

  // "Insert Voice" (360) gives the window its pane: the bottom 118 pixels, the form above it.
  EXPECT_EQ(doc->DoCommand(kCmdMakeVoicePane), 1);
  CVoicePane* pane = doc->voicePane;
  ASSERT_NE(pane, nullptr);
  RECT client{}, strip{}, form{};
  ASSERT_NE(doc->frameWindow, nullptr);
  doc->frameWindow->GetViewArea(&client);  // above the status bar
  pane->GetFrameRect(&strip);
  doc->pane->GetFrameRect(&form);
  EXPECT_EQ(strip.bottom, client.bottom);
  EXPECT_EQ(strip.bottom - strip.top, GetVoiceKindCode());
  EXPECT_LE(form.bottom, strip.top);
  EXPECT_EQ(doc->DoCommand(kCmdMakeVoicePane), 1);
  EXPECT_EQ(doc->voicePane, pane) << "one pane";

  // Viewing the selected recording fetches it: request 22 for (document, attachment 1).
  doc->pane->FindNthBox(13, 2)->Attrs |= kBoxHighlighted;  // the list's own box comes first
  EXPECT_EQ(doc->DoCommand(339), 1);
  ASSERT_NE(pane->download, nullptr);
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPDownload) != nullptr; }));
  EXPECT_EQ(responder.Last(kQVPDownload)->Word(QVPDownloadRequest::kContainer), 212);
  EXPECT_EQ(responder.Last(kQVPDownload)->Word(QVPDownloadRequest::kIndex), 1);
  ASSERT_NE(pane->download, nullptr);
  EXPECT_EQ(s->transferCount, 1);

  std::vector<uint8_t> samples(6000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 13 + 1);
  const std::vector<uint8_t> file = PcmWave(samples);
  std::vector<uint8_t> reply(kQVPRecordSize, 0);
  (void)QVPSet16(reply.data(), QVPDownloadReply::kObjectNumber, 400);
  reply[QVPDownloadReply::kName] = 9;
  std::memcpy(&reply[QVPDownloadReply::kName + 1], "Hello.WAV", 9);
  (void)QVPSet32(reply.data(), QVPDownloadReply::kInfo + QVPFileInfo::kDataLength, static_cast<uint32_t>(file.size()));
  responder.Queue(kQVPDownload, reply);
  // The data fork in pieces, then the empty last piece of the resource fork.
  for (size_t at = 0; at < file.size(); at += 500) {
    const size_t n = std::min<size_t>(500, file.size() - at);
    std::vector<uint8_t> r = ObjectData(400, 12);
    QVPPutHost16(r.data(), QVPObjectData::kLength, static_cast<uint16_t>(n | (at + n >= file.size() ? 0x8000 : 0)));
    std::memcpy(&r[QVPObjectData::kBytes], file.data() + at, n);
    responder.Queue(kQVPObjectData, r);
  }
  std::vector<uint8_t> end = ObjectData(400, 13);
  QVPPutHost16(end.data(), QVPObjectData::kLength, 0x8000);
  responder.Queue(kQVPObjectData, end);
  ASSERT_TRUE(Pump([&] { return pane->download == nullptr; }));
  ASSERT_NE(pane->player, nullptr);
  EXPECT_EQ(pane->player->loaded, samples.size());
  EXPECT_EQ(pane->TotalTicks(), static_cast<int32_t>(samples.size() * 60 / 16000));
  EXPECT_TRUE(pane->player->playing) << "viewing a recording plays it";
  for (int i = 0; i < 8 && pane->player->playing; ++i) {
    vell::platform::FinishWaveBuffers();
    vell::testing::PumpPending();
    (void)pane->DoCommand(kCmdVoiceTick);
  }
  EXPECT_FALSE(pane->player->playing);
  std::vector<uint8_t> heard;
  for (const auto& c : vell::platform::TakeCapturedSounds()) heard.insert(heard.end(), c.samples.begin(), c.samples.end());
  EXPECT_EQ(heard, samples);
  ASSERT_TRUE(Pump([&] { return s->transferCount == 0; }));
  pane->InvalidateAll();
  vell::testing::PumpPending();
  const char* base = std::getenv("VELL_TEST_TMP");
  const std::string path = std::string(base != nullptr ? base : "/tmp") + "/formdoc-voice-pane.png";
  EXPECT_TRUE(vell::testing::SaveWindowPng(doc->GetDocWindow()->hwnd, path));
  vell::platform::ResetSoundForTest();
}


// The body's object data as the server streams it: `bytes` of `part` in chunks of at most
// `chunk` bytes, the last with the last-chunk bit.
void QueueBodyPart(vell::testing::QvpResponder& responder, int16_t id, uint16_t part, const std::string& bytes,
                   size_t chunk = QVPObjectData::kMaxBytes) {
  for (size_t at = 0; at < bytes.size() || at == 0; at += chunk) {
    const size_t n = std::min(chunk, bytes.size() - at);
    std::vector<uint8_t> r = ObjectData(id, part);
    const bool last = at + n >= bytes.size();
    QVPPutHost16(r.data(), QVPObjectData::kLength, static_cast<uint16_t>(n | (last ? 0x8000 : 0)));
    std::memcpy(&r[QVPObjectData::kBytes], bytes.data() + at, n);
    responder.Queue(kQVPObjectData, r);
    if (last) break;
  }
}

// The requests 10 and 11 the responder received from `from` on: (code, part, offset, bytes
// or the 32-bit length).
struct BodyRequest {
  int32_t code;
  uint16_t part;
  uint32_t offset;
  std::string bytes;
  uint32_t length;
};
std::vector<BodyRequest> BodyRequests(const vell::testing::QvpResponder& responder, size_t from) {
  std::vector<BodyRequest> out;
  for (size_t i = from; i < responder.received().size(); ++i) {
    const ResponderMessage& m = responder.received()[i];
    if (m.code == kQVPInsertFieldData) {
      const uint16_t n = m.Word(QVPInsertRequest::kLength);
      out.push_back({m.code, m.Word(QVPInsertRequest::kDataType), QVPRec32(m.record.data(), QVPInsertRequest::kOffset),
                     std::string(reinterpret_cast<const char*>(&m.record[QVPInsertRequest::kBytes]), n), n});
    } else if (m.code == kQVPDeleteFieldData) {
      out.push_back({m.code, m.Word(QVPDeleteRequest::kDataType), QVPRec32(m.record.data(), QVPDeleteRequest::kOffset),
                     "", QVPRec32(m.record.data(), QVPDeleteRequest::kLength)});
    }
  }
  return out;
}

const uint8_t* U8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

TEST_F(FormDocTest, TheBodyLaysItsStylingOverItsTextAndSendsTextAsPart6AndStylingAs32And42) {
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 220, 0, kAttrEditable | 0x20000));
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->body, nullptr);
  // The server streams the style block first and the text after it.
  StyledDoc source;
  (void)source.AppendRun(U8("Bold "), 5, new CTextStyle(CharFormat{0, 1, 12, 0xFF000000u}), nullptr);
  (void)source.AppendRun(U8("plain"), 5, new CTextStyle(CharFormat{0, 0, 12, 0}), nullptr);
  std::vector<uint8_t> block;
  ASSERT_EQ(SaveStyleBlock(source, false, &block), kNoErr);
  QueueBodyPart(responder, 220, kPartStyled32, std::string(block.begin(), block.end()));
  QueueBodyPart(responder, 220, kPartBodyText, "Bold plain", 4);
  responder.Queue(kQVPObjectData, ObjectData(220, 24));
  ASSERT_TRUE(Pump([&] { return doc->dataComplete; }));
  CBody* body = doc->body;
  EXPECT_EQ(body->Text(), "Bold plain");
  ASSERT_TRUE(body->StyledApplied());
  CStyleRun* first = body->Document().Styles().FirstRun();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->Next(), nullptr);
  CharFormat f{};
  first->style_->GetCharFormat(&f);
  EXPECT_EQ(f.face & 1, 1) << "the first run is bold";
  EXPECT_EQ(f.colour >> 8, 0xFF0000u);
  first->Next()->style_->GetCharFormat(&f);
  EXPECT_EQ(f.face & 1, 0);
  EXPECT_EQ(body->GetStateFlag(), 0) << "a body as received is unchanged";
  EXPECT_TRUE(BodyRequests(responder, 0).empty()) << "nothing received goes back";

  // Typing at the end, cutting the first word, then saving: the text goes out as part 6 at
  // its offsets and the deletion as request 11 of part 6; the styling follows as 32 and 42.
  const size_t from = responder.received().size();
  body->SetSelection(10, 10);
  EXPECT_EQ(body->DoKey('!', 0), 1);
  (void)body->DeleteRange(0, 5, kUndoCut, true);
  EXPECT_EQ(body->Text(), "plain!");
  EXPECT_NE(body->GetStateFlag(), 0);
  EXPECT_GT(body->SendBody(), 0);
  std::vector<BodyRequest> sent;
  ASSERT_TRUE(Pump([&] {
    sent = BodyRequests(responder, from);
    return sent.size() >= 4;
  }));
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].code, kQVPInsertFieldData);
  EXPECT_EQ(sent[0].part, kPartBodyText);
  EXPECT_EQ(sent[0].offset, 10u);
  EXPECT_EQ(sent[0].bytes, "!");
  EXPECT_EQ(sent[1].code, kQVPDeleteFieldData);
  EXPECT_EQ(sent[1].part, kPartBodyText);
  EXPECT_EQ(sent[1].offset, 0u);
  EXPECT_EQ(sent[1].length, 5u);
  std::vector<uint8_t> expected;
  ASSERT_EQ(SaveStyleBlock(body->Document(), false, &expected), kNoErr);
  EXPECT_EQ(sent[2].code, kQVPInsertFieldData);
  EXPECT_EQ(sent[2].part, kPartStyled32);
  EXPECT_EQ(sent[2].offset, 0u);
  EXPECT_EQ(sent[2].bytes, std::string(expected.begin(), expected.end()));
  EXPECT_EQ(sent[3].part, kPartStyled42);
  EXPECT_EQ(sent[3].offset, 0u);
  // The styling read back over the text gives the body's styling again.
  StyledDoc back;
  (void)back.InsertText(0, U8("plain!"), 6, new CTextStyle);
  EXPECT_EQ(LoadStyleBlock(expected.data(), expected.size(), &back), kNoErr);
  EXPECT_EQ(body->SendBody(), 0) << "nothing changed since";

  // A change sets the body's timer: when it runs, 1800 ticks later, the styling goes out
  // without a save, once.
  const size_t before = responder.received().size();
  body->SetSelection(0, 0);
  EXPECT_EQ(body->DoKey('x', 0), 1);
  ASSERT_FALSE(body->timer()->fired());
  EXPECT_GT(body->timer()->DueTick() - KLTickCount(), kBodyTimerTicks - 60);
  EXPECT_EQ(body->timer()->Run(), kBodyTimerTicks);
  EXPECT_EQ(body->GetStateFlag(), 0);
  std::vector<BodyRequest> timed;
  ASSERT_TRUE(Pump([&] {
    timed = BodyRequests(responder, before);
    return timed.size() >= 3;
  }));
  EXPECT_EQ(timed[1].part, kPartStyled32);
  EXPECT_EQ(timed[2].part, kPartStyled42);
  EXPECT_EQ(body->timer()->Run(), kBodyTimerTicks);
  EXPECT_EQ(BodyRequests(responder, before).size(), 3u) << "it fires once a change";
}

// A body kept in the combined form (the style block with its length, then the flat form, in
// field 32 alone) is styled by the flat form that follows the block.
TEST_F(FormDocTest, ABodyInTheCombinedFormIsStyledByItsFlatForm) {
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 221, 0, 0x20000));
  ASSERT_NE(doc, nullptr);
  // The block says plain, the flat form after it says bold: the flat form is the one read.
  StyledDoc plain, bold;
  (void)plain.AppendRun(U8("Heading"), 7, new CTextStyle(CharFormat{0, 0, 12, 0}), nullptr);
  (void)bold.AppendRun(U8("Heading"), 7, new CTextStyle(CharFormat{0, 1, 18, 0xFF000000u}), nullptr);
  std::vector<uint8_t> block, flat;
  ASSERT_EQ(SaveStyleBlock(plain, true, &block), kNoErr);
  ASSERT_GT(block[2] << 8 | block[3], 0) << "the block carries its length";
  ASSERT_EQ(SaveFlatBody(bold, &flat), kNoErr);
  std::string combined(block.begin(), block.end());
  combined.append(flat.begin(), flat.end());
  QueueBodyPart(responder, 221, kPartStyled32, combined);
  QueueBodyPart(responder, 221, kPartBodyText, "Heading");
  responder.Queue(kQVPObjectData, ObjectData(221, 24));
  ASSERT_TRUE(Pump([&] { return doc->dataComplete; }));
  ASSERT_TRUE(doc->body->StyledApplied());
  CStyleRun* first = doc->body->Document().Styles().FirstRun();
  ASSERT_NE(first, nullptr);
  CharFormat f{};
  first->style_->GetCharFormat(&f);
  EXPECT_EQ(f.face & 1, 1);
  EXPECT_EQ(f.size, 18);
}

// Items dragged from a folder of the message's session into its body are copied into the
// message with request 16 (the folder, the message and the item's index); a URL dropped
// there asks for a URL item in the message.
TEST_F(FormDocTest, ItemsDroppedOnTheBodyAreCopiedIntoTheMessage) {
  CAppSession* s = LoggedInApp();
  auto* source = static_cast<CMsgDocument*>(Open(s, 4, 222, 0, 0x20000));
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 223, 0, kAttrEditable | 0x20000));
  ASSERT_NE(source, nullptr);
  ASSERT_NE(doc, nullptr);
  responder.Queue(kQVPObjectData, ObjectData(223, 24));
  ASSERT_TRUE(Pump([&] { return doc->dataComplete; }));
  ASSERT_NE(doc->body->GetRefCon(), 0);
  DragRecord record;
  InitMLItem(&record.item);
  record.item.info.kind = 4;
  record.item.containerRef = 222;
  record.item.index = 5;
  CItemDragData items({record});
  // The drag loop names the window the items came from while it runs.
  SetItemDragSource(source);
  EXPECT_EQ(doc->body->DragAction(1, 0, 10, 10, &items), kDragCopy);
  const size_t from = responder.received().size();
  EXPECT_EQ(doc->body->DragAction(3, 0, 10, 10, &items), kDragCopy);
  const ResponderMessage* copy = nullptr;
  ASSERT_TRUE(Pump([&] {
    for (size_t i = from; i < responder.received().size(); ++i)
      if (responder.received()[i].code == kQVPCopyItem) copy = &responder.received()[i];
    return copy != nullptr;
  }));
  EXPECT_EQ(copy->Word(0), 222);
  EXPECT_EQ(copy->Word(4), 223);
  EXPECT_EQ(copy->Word(14), 7);
  EXPECT_EQ(copy->Word(20), 5);
  // Nothing is copied from records that did not come from this session's window: a record
  // naming an object other than the window it came from, a window of another connection
  // (whose folder numbers may name some other object open here), or no window at all.
  record.item.containerRef = 223;
  CItemDragData stranger({record});
  EXPECT_EQ(doc->body->DragAction(3, 0, 10, 10, &stranger), kDragNone);
  auto* other = new CAppSession;  // the session layer owns it
  ASSERT_EQ(other->SetConnectionDocument(ConnectionDocument() + "SERVER = \"Elsewhere\"\r").code(), 0);
  CServerObjWindow* elsewhere = MakeFolderObjWindow(other, nullptr);
  ASSERT_NE(elsewhere, nullptr);
  elsewhere->objectId = 222;
  SetItemDragSource(elsewhere);
  EXPECT_EQ(doc->body->DragAction(3, 0, 10, 10, &items), kDragNone);
  SetItemDragSource(nullptr);
  EXPECT_EQ(doc->body->DragAction(3, 0, 10, 10, &items), kDragNone);
  delete elsewhere;
}

// A URL pasted into an editable body becomes a URL item in the user's bookmarks (no text goes
// in); Add to Address Book on a mail address in the body makes a new address card of it, and
// Add to Bookmarks on a web address a URL item.
TEST_F(FormDocTest, PastedURLsAndLinksAddedFromTheBodyBecomeItems) {
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 224, 0, kAttrEditable | 0x20000));
  ASSERT_NE(doc, nullptr);
  responder.Queue(kQVPObjectData, ObjectData(224, 24));
  ASSERT_TRUE(Pump([&] { return doc->dataComplete; }));
  CClipboard clipboard;
  const std::string url = "http://example.org/menu.html";
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, url.size() + 1);
  std::memcpy(GlobalLock(block), url.c_str(), url.size() + 1);
  GlobalUnlock(block);
  SetClipboardData(RegisterClipboardFormatA("UniformResourceLocator"), block);
  CloseClipboard();
  // The create requests sent from `from` on: (form id, name).
  const auto created = [&](size_t from) {
    std::vector<std::pair<int32_t, std::string>> out;
    for (size_t i = from; i < responder.received().size(); ++i) {
      const ResponderMessage& m = responder.received()[i];
      if (m.code != kQVPCreateObject) continue;
      out.emplace_back(m.Word(QVPCreateRequest::kFormId),
                       std::string(reinterpret_cast<const char*>(&m.record[QVPCreateRequest::kName + 1]),
                                   m.record[QVPCreateRequest::kName]));
    }
    return out;
  };
  size_t from = responder.received().size();
  EXPECT_EQ(doc->body->DoCommand(20), 1);
  ASSERT_TRUE(Pump([&] { return !created(from).empty(); }));
  EXPECT_EQ(created(from)[0], (std::pair<int32_t, std::string>{69, "menu.html"}));
  EXPECT_EQ(doc->body->Document().TextLength(), 0) << "the URL is an item, not text";
  const ResponderMessage* create = responder.Last(kQVPCreateObject);
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->Word(QVPCreateRequest::kContainer), 1);
  EXPECT_EQ(create->Word(QVPCreateRequest::kSpecialFolder), 16) << "the user's bookmarks";

  (void)doc->body->InsertText(U8("Ask ann@example.org or www.example.org/x"), 40, nullptr, true, kUndoPaste);
  struct Case {
    int32_t caret, command, form;
    const char* name;
  };
  for (const Case& c : {Case{6, 275, 105, ""}, Case{25, 276, 69, "x"}}) {
    doc->body->SetSelection(c.caret, c.caret);
    from = responder.received().size();
    EXPECT_EQ(doc->body->DoCommand(c.command), 1) << c.command;
    ASSERT_TRUE(Pump([&] { return !created(from).empty(); })) << c.command;
    EXPECT_EQ(created(from)[0].first, c.form) << c.command;
    if (c.name[0] != 0) {
      EXPECT_EQ(created(from)[0].second, c.name);
    }
  }
}

// One click on a qvp link in a body opens one place, on the server the link names: a link to
// this message's server opens its path in the session and goes nowhere else; a link to
// another server is not opened here but asked about and handed on.
TEST_F(FormDocTest, AQvpLinkInABodyOpensOnceOnTheServerItNames) {
  CAppSession* s = LoggedInApp();
  ASSERT_EQ(s->SetConnectionDocument(ConnectionDocument() + "SERVER = \"Harbour\"\r").code(), 0);
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 240, 0, 0x20000));
  ASSERT_NE(doc, nullptr);
  responder.Queue(kQVPObjectData, ObjectData(240, 24));
  ASSERT_TRUE(Pump([&] { return doc->dataComplete; }));
  auto opensHere = [&](size_t from) {
    int n = 0;
    for (size_t i = from; i < responder.received().size(); ++i) n += responder.received()[i].code == kQVPOpenListItem2;
    return n;
  };
  vell::platform::SetLaunchCapture(true);
  const size_t from = responder.received().size();
  {
    vell::testing::DialogScript script;
    script.ExpectMessageBox("").Press(IDYES);
    std::vector<char> there(2048, 0);
    std::strcpy(there.data(), "qvp://@Elsewhere/MailBox");
    EXPECT_EQ(doc->body->OpenLink(there.data(), kLinkWeb), 1);
    EXPECT_TRUE(script.AllAnswered());
  }
  const auto launched = vell::platform::TakeLaunches();
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].target, "qvp://@Elsewhere/MailBox");
  {
    vell::testing::DialogScript script;
    std::vector<char> here(2048, 0);
    std::strcpy(here.data(), "qvp://@Harbour/MailBox");
    EXPECT_EQ(doc->body->OpenLink(here.data(), kLinkWeb), 1);
    EXPECT_TRUE(script.Log().empty()) << "its own server's place opens without asking";
  }
  EXPECT_TRUE(vell::platform::TakeLaunches().empty());
  // The requests go out in order: once this server's open has come, an open of the other
  // server's path here would have come before it.
  ASSERT_TRUE(Pump([&] { return opensHere(from) > 0; }));
  EXPECT_EQ(opensHere(from), 1);
  vell::platform::SetLaunchCapture(false);
}

TEST_F(FormDocTest, ABodyDeletionOnAnOldServerGoesOutIn32767BytePieces) {
  responder.serverVersion = 5400;
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 230, 0, kAttrEditable | 0x20000));
  ASSERT_NE(doc, nullptr);
  responder.Queue(kQVPObjectData, ObjectData(230, 24));
  ASSERT_TRUE(Pump([&] { return doc->dataComplete; }));
  const size_t from = responder.received().size();
  EXPECT_EQ(doc->body->DeleteRange(100, 70000), 1);
  std::vector<uint16_t> pieces;
  ASSERT_TRUE(Pump([&] {
    pieces.clear();
    for (size_t i = from; i < responder.received().size(); ++i)
      if (responder.received()[i].code == kQVPDeleteFieldData) {
        const ResponderMessage& m = responder.received()[i];
        EXPECT_EQ(QVPRec32(m.record.data(), QVPDeleteRequest::kOffset), 100u);
        EXPECT_EQ(QVPRec32(m.record.data(), QVPDeleteRequest::kLength), 0u);
        pieces.push_back(m.Word(QVPDeleteRequest::kSubIndex));
      }
    return pieces.size() >= 3;
  }));
  EXPECT_EQ(pieces, (std::vector<uint16_t>{32767, 32767, 4466}));
  // An old server keeps no flat form: saving sends part 32 only.
  (void)doc->body->InsertText(U8("Hi"), 2, nullptr, true, kUndoPaste);
  const size_t save = responder.received().size();
  EXPECT_GT(doc->body->SendBody(), 0);
  std::vector<BodyRequest> sent;
  ASSERT_TRUE(Pump([&] {
    sent = BodyRequests(responder, save);
    return !sent.empty() && sent.back().part == kPartStyled32;
  }));
  for (const BodyRequest& r : sent) EXPECT_NE(r.part, kPartStyled42);
}

TEST_F(FormDocTest, ADoubleByteCharacterSplitAcrossBodyChunksArrivesOnceAndWhole) {
  responder.serverCodePage = 932;
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 240, 0, 0x20000));
  ASSERT_NE(doc, nullptr);
  doc->wireCodePage = 932;
  doc->hostCodePage = 932;
  // "a", then a two-byte character cut after its lead byte, then "b".
  const std::string text = "a\x82\xA0" "b";
  QueueBodyPart(responder, 240, kPartBodyText, text, 2);
  responder.Queue(kQVPObjectData, ObjectData(240, 24));
  ASSERT_TRUE(Pump([&] { return doc->dataComplete; }));
  EXPECT_EQ(doc->body->Text(), text);
  // A lead byte left at the very end of the body is kept, not dropped.
  auto* other = static_cast<CMsgDocument*>(Open(s, 4, 241, 0, 0x20000));
  ASSERT_NE(other, nullptr);
  other->wireCodePage = 932;
  other->hostCodePage = 932;
  QueueBodyPart(responder, 241, kPartBodyText, "x\x82", 2);
  responder.Queue(kQVPObjectData, ObjectData(241, 24));
  ASSERT_TRUE(Pump([&] { return other->dataComplete; }));
  EXPECT_EQ(other->body->Text(), "x\x82");
}

TEST_F(FormDocTest, TypingTellsTheServerOfActivityAtMostEvery1200Ticks) {
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 250, 0, kAttrEditable | 0x20000));
  ASSERT_NE(doc, nullptr);
  responder.Queue(kQVPObjectData, ObjectData(250, 24));
  ASSERT_TRUE(Pump([&] { return doc->dataComplete; }));
  vell::testing::ScopedManualClock clock;
  clock->SetMillis(0);
  auto count18 = [&](size_t from) {
    int n = 0;
    for (size_t i = from; i < responder.received().size(); ++i)
      if (responder.received()[i].code == kQVPRaisePriority && responder.received()[i].Word(0) == 250) ++n;
    return n;
  };
  const size_t from = responder.received().size();
  clock.AdvanceTicks(1201);
  for (int i = 0; i < 10; ++i) {
    (void)doc->body->DoKey('a', 0);
    clock.AdvanceTicks(100);  // 1000 ticks of typing: no second report
  }
  clock.AdvanceTicks(201);
  (void)doc->body->DoKey('b', 0);
  ASSERT_TRUE(Pump([&] { return count18(from) >= 2; }));
  EXPECT_EQ(count18(from), 2);
}

TEST_F(FormDocTest, ANewMessageStartsWithTwoEmptyLinesAndTheSignature) {
  CAppSession* s = LoggedInApp();
  s->sessionPrefs = new CGlobalPrefs;
  const std::string signature = "Anna Lee\n\rSales";
  ASSERT_EQ(s->sessionPrefs->SetPrefText(kPrefSignatureText, signature.data(), int32_t(signature.size())), kNoErr);
  ASSERT_EQ(s->sessionPrefs->SetPrefLong(kPrefSignatureOn, 1), kNoErr);
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 260, 0, kAttrEditable | 0x20000));
  ASSERT_NE(doc, nullptr);
  responder.Queue(kQVPObjectData, ObjectData(260, 24));
  ASSERT_TRUE(Pump([&] { return doc->dataComplete; }));
  EXPECT_EQ(doc->body->Text(), "\r\rAnna Lee\rSales") << "line feeds dropped";
  int32_t a = -1, b = -1;
  doc->body->GetSelection(&a, &b);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  // The command inserts the signature alone; with the preference off a new message stays empty.
  EXPECT_EQ(doc->body->DoCommand(kCmdInsertSignature), 1);
  EXPECT_EQ(doc->body->Text(), "Anna Lee\rSales\r\rAnna Lee\rSales");
  ASSERT_EQ(s->sessionPrefs->SetPrefLong(kPrefSignatureOn, 0), kNoErr);
  auto* plain = static_cast<CMsgDocument*>(Open(s, 4, 261, 0, kAttrEditable | 0x20000));
  ASSERT_NE(plain, nullptr);
  responder.Queue(kQVPObjectData, ObjectData(261, 24));
  ASSERT_TRUE(Pump([&] { return plain->dataComplete; }));
  EXPECT_EQ(plain->body->Text(), "");
}

}  // namespace

namespace {

constexpr int16_t kDropForm = 7951;

// Dragged items of one data type each, as another window hands them over.
class CDroppedItems : public CTransferData {
 public:
  CDroppedItems& Add(int32_t type, const std::string& bytes) {
    items.emplace_back(type, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return *this;
  }
  int32_t GetCount() override { return static_cast<int32_t>(items.size()); }
  int32_t GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) override {
    if (index < 0 || index >= GetCount()) return kTransferNoItem;
    if (items[size_t(index)].first != type) return kTransferWrongType;
    if (out != nullptr) *out = items[size_t(index)].second;
    return 0;
  }
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> items;
};

POINT CenterOf(const CBox* box) {
  return POINT{(box->frame.left + box->frame.right) / 2, (box->frame.top + box->frame.bottom) / 2};
}

// Enters, moves within and drops at the point: the drop's answer.
int32_t DropAt(CDirectoryForm* pane, POINT p, CTransferData* items, int32_t flags = kDragAllowCopy) {
  (void)pane->DragAction(0, flags, p.x, p.y, items);
  (void)pane->DragAction(1, flags, p.x, p.y, items);
  return pane->DragAction(3, flags, p.x, p.y, items);
}

// A QuickDraw picture as picture fields check it: its size word, and 0xFF last.
std::string PictureBytes(size_t length) {
  std::string p(length, '\0');
  p[0] = static_cast<char>(length >> 8);
  p[1] = static_cast<char>(length);
  p[length - 1] = static_cast<char>(0xFF);
  return p;
}

TEST_F(FormDocTest, DroppedNamesAreResolvedIntoTheListTheyLandOnAfterTheDrag) {
  CAppSession* s = LoggedInApp();
  AnswerDesktopOpen(s);
  CFormDoc* doc = Open(s, 17, 200, kDropForm);
  ASSERT_NE(doc, nullptr);
  CDirectoryForm* pane = doc->pane;
  const unsigned char empty[1] = {0};
  CBox* row = pane->AddRowPString(9, 0, empty);
  ASSERT_NE(row, nullptr);
  CDroppedItems names;
  names.Add(dtText, "anna\r\nMailTo:ben\n\n");
  EXPECT_EQ(DropAt(pane, CenterOf(row), &names), kDragCopy);
  EXPECT_TRUE(pane->namesDropped);
  // Nothing changes during the drag: the list waits for command 251.
  unsigned char name[256] = {};
  EXPECT_EQ(pane->GetBoxPtr(9, 0), row);
  EXPECT_EQ(pane->GetBoxPtr(9, 1), nullptr);
  QueueLookupAnswer("Anna Lee", 1);
  QueueLookupAnswer("", 0);
  ProcessCommandQueue();
  ASSERT_TRUE(pane->GetBoxPString(pane->GetBoxPtr(9, 0), name, 255));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Anna Lee");
  EXPECT_NE(pane->GetBoxPtr(9, 0)->Attrs & kNameResolved, 0u);
  ASSERT_TRUE(pane->GetBoxPString(pane->GetBoxPtr(9, 1), name, 255));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "ben") << "mailto: goes before the look-up";
  EXPECT_EQ(pane->GetBoxPtr(9, 1)->Attrs & kNameResolved, 0u);
  EXPECT_EQ(pane->GetBoxPtr(9, 2), row) << "the row dropped on follows the new names";
  EXPECT_NE(doc->objectInfo.info.flagsA & kRecipientBit, 0);
  const ResponderMessage* request = responder.Last(30);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&request->record[QVPNameCheckRequest::kText + 1]),
                        request->record[QVPNameCheckRequest::kText]),
            "ben");

  // A read-only pane takes nothing.
  pane->SetFormOptions(kFormOptionReadOnly);
  EXPECT_EQ(DropAt(pane, CenterOf(row), &names), 0);
}

TEST_F(FormDocTest, BlobsPicturesAndFilesDroppedOnFieldsBecomeTheirValuesAndGoToTheServer) {
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 17, 210, kDropForm);
  ASSERT_NE(doc, nullptr);
  CDirectoryForm* pane = doc->pane;
  auto* blob = static_cast<CBlobField*>(pane->GetBoxPtr(1040, 0));
  auto* picture = static_cast<CPictField*>(pane->GetBoxPtr(1041, 0));
  ASSERT_TRUE(blob != nullptr && blob->IsKindOf(kClassIdBlobField));
  ASSERT_TRUE(picture != nullptr && picture->IsKindOf(kClassIdPictField));

  // Blob data: the whole blob is kept and, after the drop's command, sent as field 1040.
  BlobHeader h;
  h.type = KLFourCC("TEXT");
  h.dataLength = 100;
  std::vector<uint8_t> header = WriteBlobHeader(h);
  std::string given(header.begin(), header.end());
  given.append(226, 'b');
  CDroppedItems blobItem;
  blobItem.Add(dtQVBlobData, given);
  const size_t before = responder.received().size();
  EXPECT_EQ(DropAt(pane, CenterOf(blob), &blobItem), kDragCopy);
  ProcessCommandQueue();
  const ResponderMessage* sent = NextUpdate(before);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->Word(QVPUpdateRequest::kFieldId), 1040);
  EXPECT_EQ(Kind(*sent), kFieldTypeRaw);
  // The bytes follow the update as inserted field data: header 74 + data 100.
  const size_t updateAt = static_cast<size_t>(sent - responder.received().data());
  int32_t total = 0;
  EXPECT_TRUE(Pump([&] {
    total = 0;
    for (size_t i = updateAt + 1; i < responder.received().size(); ++i)
      if (responder.received()[i].code == kQVPInsertFieldData) total += responder.received()[i].Word(QVPInsertRequest::kLength);
    return total >= 174;
  }));
  EXPECT_EQ(total, 174);

  // A picture dropped on the blob field becomes a 'PICT' blob behind a 512-byte area.
  CDroppedItems pictItem;
  pictItem.Add(dtMacPICT, PictureBytes(40));
  EXPECT_EQ(DropAt(pane, CenterOf(blob), &pictItem), kDragCopy);
  std::vector<uint8_t> kept = blob->PeekData();
  ASSERT_EQ(kept.size(), kBlobHeaderSize + 512 + 40);
  BlobHeader got;
  ASSERT_TRUE(ReadBlobHeader(kept.data(), kept.size(), &got).ok());
  EXPECT_EQ(got.type, KLFourCC("PICT"));
  EXPECT_EQ(got.dataLength, 552u);
  ProcessCommandQueue();

  // Files: a picture file needs its 512-byte header and a picture after it; a file that
  // lands on no field waits for the file transfer.
  ASSERT_TRUE(folder.WriteFile("good.pct", std::string(512, 'h') + PictureBytes(30)));
  ASSERT_TRUE(folder.WriteFile("short.pct", std::string(512, 'h') + PictureBytes(30).substr(0, 9)));
  ASSERT_TRUE(folder.WriteFile("notes.txt", "a file"));
  CDroppedItems shortFile;
  shortFile.Add(dtCFile, "C:\\short.pct");
  {
    vell::testing::ConsoleCapture console;
    (void)DropAt(pane, CenterOf(picture), &shortFile);
    EXPECT_NE(console.Text().find("no picture"), std::string::npos);
  }
  EXPECT_EQ(picture->GetTextSize(), 0);
  CDroppedItems goodFile;
  goodFile.Add(dtCFile, "C:\\good.pct");
  (void)DropAt(pane, CenterOf(picture), &goodFile);
  EXPECT_EQ(picture->GetTextSize(), 30);
  CDroppedItems elsewhere;
  elsewhere.Add(dtCFile, "C:\\notes.txt");
  {
    vell::testing::ConsoleCapture console;
    (void)DropAt(pane, POINT{400, 200}, &elsewhere);
    EXPECT_NE(console.Text().find("waits for file transfer"), std::string::npos);
  }
  ProcessCommandQueue();
  CWin* window = doc->GetDocWindow();
  ASSERT_NE(window, nullptr);
  const char* base = std::getenv("VELL_TEST_TMP");
  EXPECT_TRUE(vell::testing::SaveWindowPng(window->hwnd, std::string(base != nullptr ? base : "/tmp") + "/formdrop.png"));
}

TEST_F(FormDocTest, AnImageMessagesPictureArrivesInABlobFieldAsAPictureBlob) {
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 17, 220, kDropForm);
  ASSERT_NE(doc, nullptr);
  auto* blob = static_cast<CBlobField*>(doc->pane->GetBoxPtr(1040, 0));
  ASSERT_NE(blob, nullptr);
  const std::string pict = PictureBytes(24);
  const std::vector<uint8_t> record = [&] {
    // The kind word in host order, then the picture.
    const uint16_t kind = kFieldTypePicture;
    std::vector<uint8_t> r(2);
    std::memcpy(r.data(), &kind, 2);
    r.insert(r.end(), pict.begin(), pict.end());
    return r;
  }();
  ASSERT_EQ(doc->ApplyFieldData(1040, 0, record.data(), int32_t(pict.size()), 1), 0);
  EXPECT_EQ(blob->form, static_cast<CForm*>(doc->pane));
  EXPECT_EQ(blob->GetTextSize(), int32_t(pict.size())) << "a plain document keeps the bytes as they came";
  doc->imageMessage = true;
  ASSERT_EQ(doc->ApplyFieldData(1040, 0, record.data(), int32_t(pict.size()), 1), 0);
  const std::vector<uint8_t> kept = blob->PeekData();
  ASSERT_EQ(kept.size(), kBlobHeaderSize + 512 + pict.size());
  EXPECT_EQ(0, std::memcmp(kept.data() + kBlobHeaderSize + 512, pict.data(), pict.size()));
}

}  // namespace

// ---- Calendar and voice greeting panes ----

class CalendarFormTest : public FormDocTest {
 protected:
  // The request-9 updates of `doc` received since `from`, in order, as field id and value
  // (16 or 32 bits; -1 for other kinds). The whole form (8008) goes out after them as a
  // marker: everything sent before it has arrived once it has.
  std::vector<std::pair<int32_t, int64_t>> UpdatesSince(CFormDoc* doc, size_t from) {
    std::vector<std::pair<int32_t, int64_t>> out;
    EXPECT_EQ(doc->SendFormStream().code(), 0);
    size_t end = 0;
    EXPECT_TRUE(Pump([&] {
      for (size_t i = from; i < responder.received().size(); ++i) {
        const ResponderMessage& m = responder.received()[i];
        if (m.code == kQVPUpdateField && m.Word(QVPUpdateRequest::kFieldId) == kFieldFormTemplate) end = i + 1;
      }
      return end != 0;
    }));
    for (size_t i = from; i + 1 < end; ++i) {
      const ResponderMessage& m = responder.received()[i];
      if (m.code != kQVPUpdateField) continue;
      const uint8_t* v = &m.record[QVPUpdateRequest::kValue];
      int64_t value = -1;
      if (Kind(m) == kFieldTypeLong) value = static_cast<uint32_t>(v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3]);
      if (Kind(m) == kFieldTypeShort || Kind(m) == kFieldTypeCheck) value = static_cast<int16_t>(v[0] << 8 | v[1]);
      out.emplace_back(m.Word(QVPUpdateRequest::kFieldId), value);
    }
    return out;
  }
  static uint32_t Value(CForm* form, int32_t id) {
    int32_t v = 0;
    (void)form->GetBoxLong(form->GetBoxPtr(id, 0), &v);
    return static_cast<uint32_t>(v);
  }
  // The user sets a box and the pane runs its action.
  static void UserSets(CFormDoc* doc, int32_t id, uint32_t value) {
    ASSERT_NE(doc->pane->GetBoxPtr(id, 0), nullptr) << id;
    ASSERT_TRUE(doc->pane->SetBoxLong(doc->pane->GetBoxPtr(id, 0), static_cast<int32_t>(value)));
    UserChanged(doc, doc->pane->GetBoxPtr(id, 0));
  }
  static int32_t TakeAlert() {
    KLPendingAlert* alert = KLGetPendingAlert();
    if (!alert->pending) return 0;
    alert->pending = 0;
    return alert->code2;
  }
  static bool PageOn(CForm* form, int32_t tabs, int32_t page) {
    CBox* p = form->GetBoxByID(tabs)->ChildAt(page);
    return p != nullptr && (p->Attrs & kBoxNoFocus) == 0;
  }
  static KLSeconds Today10() { return KLStartOfDay(KLGetDateTime(nullptr)) + 10 * 3600; }
};

TEST_F(CalendarFormTest, StartDurationAndEndStayConsistentAndOnlyStartAndDurationGoOut) {
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 17, 130, kFormIdCalendarEvent);
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(dynamic_cast<CCalendarForm*>(doc->pane), nullptr);
  auto* pane = static_cast<CCalendarForm*>(doc->pane);
  const KLSeconds ten = Today10();
  (void)TakeAlert();

  // No start seen yet: an end of 09:00 before the start gives one hour.
  ASSERT_TRUE(pane->SetBoxLong(pane->GetBoxPtr(kCalBoxEnd, 0), static_cast<int32_t>(ten - 3600)));
  size_t from = responder.received().size();
  UserSets(doc, kCalBoxStart, ten);
  EXPECT_EQ(Value(pane, kCalBoxDuration), 3600u);
  EXPECT_EQ(UpdatesSince(doc, from), (std::vector<std::pair<int32_t, int64_t>>{{kCalBoxDuration, 3600}, {kCalBoxStart, ten}}));
  EXPECT_EQ(pane->lastStart, ten);

  // The end 09:00 entered now is out of range: reported, and put back to 11:00 unsent.
  from = responder.received().size();
  UserSets(doc, kCalBoxEnd, ten - 3600);
  EXPECT_EQ(TakeAlert(), kErrOutOfRange);
  EXPECT_EQ(Value(pane, kCalBoxEnd), ten + 3600);
  EXPECT_TRUE(UpdatesSince(doc, from).empty());

  // A later end sets the duration, which goes out; the end does not.
  from = responder.received().size();
  UserSets(doc, kCalBoxEnd, ten + 5400);
  EXPECT_EQ(UpdatesSince(doc, from), (std::vector<std::pair<int32_t, int64_t>>{{kCalBoxDuration, 5400}}));

  // Moving the start moves the end and keeps the duration.
  from = responder.received().size();
  UserSets(doc, kCalBoxStart, ten + 7200);
  EXPECT_EQ(Value(pane, kCalBoxEnd), ten + 7200 + 5400);
  EXPECT_EQ(UpdatesSince(doc, from), (std::vector<std::pair<int32_t, int64_t>>{{kCalBoxStart, ten + 7200}}));

  // A duration of a day moves the start to midnight and sends both.
  from = responder.received().size();
  UserSets(doc, kCalBoxDuration, 86400);
  EXPECT_EQ(Value(pane, kCalBoxStart), KLStartOfDay(ten));
  EXPECT_EQ(Value(pane, kCalBoxEnd), KLStartOfDay(ten) + 86400);
  EXPECT_EQ(UpdatesSince(doc, from), (std::vector<std::pair<int32_t, int64_t>>{{kCalBoxStart, KLStartOfDay(ten)},
                                                                          {kCalBoxDuration, 86400}}));

  // A duration that would carry the end past 32 bits keeps the largest that fits.
  ASSERT_TRUE(pane->SetBoxLong(pane->GetBoxPtr(kCalBoxDuration, 0), -1));
  const uint32_t kept = pane->KeepDurationMoveEnd();
  EXPECT_EQ(kept, ~static_cast<uint32_t>(KLStartOfDay(ten)));
  // (The date field itself refuses an end past 2039, so its box keeps the last end.)
  EXPECT_EQ(Value(pane, kCalBoxEnd), KLStartOfDay(ten) + 86400);

  // Repeat-until before the start is reported but still sent.
  from = responder.received().size();
  UserSets(doc, kCalBoxRepeatUntil, KLStartOfDay(ten) - 86400);
  EXPECT_EQ(TakeAlert(), kErrOutOfRange);
  EXPECT_EQ(UpdatesSince(doc, from).size(), 1u);
}

TEST_F(CalendarFormTest, AReminderBeforeNowIsCutToTheWholeDaysLeft) {
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 17, 131, kFormIdCalendarEvent);
  ASSERT_NE(doc, nullptr);
  CForm* pane = doc->pane;
  (void)TakeAlert();
  // Two days (and an hour) ahead, a one-week reminder is out of range.
  const KLSeconds start = KLGetDateTime(nullptr) + 2 * 86400 + 3600;
  ASSERT_TRUE(pane->SetBoxLong(pane->GetBoxPtr(kCalBoxStart, 0), static_cast<int32_t>(start)));
  ASSERT_TRUE(pane->SetBoxLong(pane->GetBoxPtr(kCalBoxReminders, 0), 1));
  size_t from = responder.received().size();
  UserSets(doc, kCalBoxReminder, 7 * 86400);
  EXPECT_EQ(TakeAlert(), kErrOutOfRange);
  EXPECT_EQ(Value(pane, kCalBoxReminder), 172800u);
  EXPECT_EQ(UpdatesSince(doc, from), (std::vector<std::pair<int32_t, int64_t>>{{kCalBoxReminder, 172800}}));
  // One day ahead of the start is fine; without reminders on nothing is checked.
  UserSets(doc, kCalBoxReminder, 86400);
  EXPECT_EQ(TakeAlert(), 0);
  ASSERT_TRUE(pane->SetBoxLong(pane->GetBoxPtr(kCalBoxReminders, 0), 0));
  UserSets(doc, kCalBoxReminder, 30 * 86400);
  EXPECT_EQ(TakeAlert(), 0);
  EXPECT_EQ(Value(pane, kCalBoxReminder), 30u * 86400);
}

TEST_F(CalendarFormTest, InvitationsAreAnsweredOnlyWhenReadOnlyAndAskedFor) {
  CAppSession* s = LoggedInApp();
  for (const bool editable : {false, true}) {
    const int16_t id = editable ? 133 : 132;
    CFormDoc* doc = Open(s, 17, id, kFormIdCalendarEvent, editable ? uint32_t{kAttrEditable} : 0u);
    ASSERT_NE(doc, nullptr);
    vell::testing::RecordStreamBuilder b;
    b.Short(kCalBoxAskResponse, kFieldTypeCheck, Be16(1));
    b.Short(kCalBoxStart, kFieldTypeLong, Be32(static_cast<int32_t>(Today10())));
    b.Short(kCalBoxDuration, kFieldTypeShort, Be16(1800));
    Stream(id, b, doc);
    for (int32_t button = kCalBoxAccept; button <= kCalBoxDeclineReply; ++button)
      EXPECT_EQ(doc->pane->GetBoxPtr(button, 0)->IsActive(), !editable) << button;
    EXPECT_EQ(Value(doc->pane, kCalBoxEnd), Today10() + 1800);
    EXPECT_EQ(static_cast<CCalendarForm*>(doc->pane)->lastStart, Today10());
  }
  // Accept goes to the server as request 25 for the object.
  CFormDoc* doc = static_cast<CFormDoc*>(s->FindObjectWindow(132));
  const size_t from = responder.received().size();
  UserChanged(doc, doc->pane->GetBoxPtr(kCalBoxDecline, 0));
  const ResponderMessage* answer = nullptr;
  ASSERT_TRUE(Pump([&] {
    for (size_t i = from; i < responder.received().size(); ++i)
      if (responder.received()[i].code == kQVPReply) answer = &responder.received()[i];
    return answer != nullptr;
  }));
  EXPECT_EQ(answer->Word(0), 132);
  EXPECT_EQ(answer->Word(2), 0xFFFF);
  EXPECT_EQ(answer->Word(4), kInviteDecline);
}

TEST_F(CalendarFormTest, ATaskWithoutDueTimeHasNoReminderPageUntilItGetsOne) {
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 17, 134, kFormIdCalendarTask);
  ASSERT_NE(doc, nullptr);
  vell::testing::RecordStreamBuilder b;
  b.Short(kCalBoxStart, kFieldTypeLong, Be32(static_cast<int32_t>(Today10())));
  Stream(134, b, doc);
  CForm* pane = doc->pane;
  EXPECT_FALSE(PageOn(pane, kCalBoxTabs, 1));
  size_t from = responder.received().size();
  UserSets(doc, kCalBoxEnd, Today10() + 7200);
  EXPECT_TRUE(PageOn(pane, kCalBoxTabs, 1));
  EXPECT_EQ(UpdatesSince(doc, from), (std::vector<std::pair<int32_t, int64_t>>{{kCalBoxDuration, 7200}}));
  UserSets(doc, kCalBoxEnd, 0);
  EXPECT_FALSE(PageOn(pane, kCalBoxTabs, 1));
  EXPECT_EQ(Value(pane, kCalBoxDuration), 0u);
  // The duration box is never switched off on a task form.
  EXPECT_TRUE(pane->GetBoxPtr(kCalBoxDuration, 0)->IsActive());
}

TEST_F(CalendarFormTest, TheGreetingTypeSwitchesTheSchedulingPagesAndTheIcon) {
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 17, 135, kFormIdVoiceGreeting);
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(dynamic_cast<CVoiceGreetingForm*>(doc->pane), nullptr);
  CForm* pane = doc->pane;
  struct Case {
    int32_t type;
    bool page2, page4, page5;
  };
  for (const Case& c : {Case{4, false, false, true}, Case{2, true, true, false}, Case{1, true, false, false},
                        Case{7, true, true, true}}) {
    const size_t from = responder.received().size();
    UserSets(doc, kVoiceBoxType, static_cast<uint32_t>(c.type));
    EXPECT_EQ(PageOn(pane, kVoiceBoxTabs, 2), c.page2) << c.type;
    EXPECT_EQ(PageOn(pane, kVoiceBoxTabs, 4), c.page4) << c.type;
    EXPECT_EQ(PageOn(pane, kVoiceBoxTabs, 5), c.page5) << c.type;
    EXPECT_EQ(UpdatesSince(doc, from), (std::vector<std::pair<int32_t, int64_t>>{{kVoiceBoxIcon, kVoiceIconBase + c.type},
                                                                            {kVoiceBoxType, c.type}}));
  }
  // Unchanged, the pane does nothing at all.
  doc->pane->ClearStateFlag();
  const size_t from = responder.received().size();
  ASSERT_TRUE(pane->SetBoxLong(pane->GetBoxPtr(kVoiceBoxType, 0), 4));
  (void)pane->OnBoxAction(pane->GetBoxPtr(kVoiceBoxType, 0));
  EXPECT_TRUE(PageOn(pane, kVoiceBoxTabs, 2));
  EXPECT_TRUE(UpdatesSince(doc, from).empty());

  const char* base = std::getenv("VELL_TEST_TMP");
  EXPECT_TRUE(vell::testing::SaveWindowPng(doc->GetDocWindow()->hwnd,
                                           std::string(base != nullptr ? base : "/tmp") + "/voicegreeting.png"));
}

TEST_F(CalendarFormTest, TheCalendarEventFormDraws) {
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 17, 136, kFormIdCalendarEvent);
  ASSERT_NE(doc, nullptr);
  vell::testing::RecordStreamBuilder b;
  b.Text(7, "Planning");
  b.Short(kCalBoxStart, kFieldTypeLong, Be32(static_cast<int32_t>(Today10())));
  b.Short(kCalBoxDuration, kFieldTypeShort, Be16(3600));
  Stream(136, b, doc);
  const char* base = std::getenv("VELL_TEST_TMP");
  EXPECT_TRUE(vell::testing::SaveWindowPng(doc->GetDocWindow()->hwnd,
                                           std::string(base != nullptr ? base : "/tmp") + "/calendarevent.png"));
}

// ---- The account of a newly registered user (form 109) ----

class CredentialRecorder : public CAppServices {
 public:
  KLErr SaveSessionCredentials(CAppSession*, const char* userId, const char* password) override {
    saved.emplace_back(userId, password);
    return kNoErr;
  }
  std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(FormDocTest, SaveAsWritesTheNewAccountOnlyWhenItFitsAndClosingKeepsItOutOfTheFile) {
  CredentialRecorder recorder;
  SetAppServices(&recorder);
  CAppSession* s = LoggedInApp();
  auto fill = [](CFormDoc* doc, const std::string& id, const std::string& password) {
    ASSERT_TRUE(doc->pane->SetBoxData(doc->pane->GetBoxPtr(kBoxRegisteredUserId, 0), id.data(), int32_t(id.size())));
    ASSERT_TRUE(doc->pane->SetBoxData(doc->pane->GetBoxPtr(kBoxRegisteredPassword, 0), password.data(),
                                      int32_t(password.size())));
  };
  CFormDoc* doc = Open(s, 17, 140, kFormIdRegistered);
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->pane->GetBoxPtr(kBoxRegisteredPassword, 0), nullptr);
  // Thirteen characters are refused (one limit, 12, for saving and closing alike).
  KLGetPendingAlert()->pending = 0;
  fill(doc, "newuser", "thirteenchars");
  EXPECT_EQ(doc->DoCommand(5), 1);
  EXPECT_TRUE(recorder.saved.empty());
  EXPECT_EQ(KLGetPendingAlert()->code2, kErrOutOfRange);
  fill(doc, "newuser", "twelve_chars");
  EXPECT_EQ(doc->DoCommand(5), 1);
  ASSERT_EQ(recorder.saved.size(), 1u);
  EXPECT_EQ(recorder.saved[0], (std::pair<std::string, std::string>{"newuser", "twelve_chars"}));
  // Closing writes nothing to the file; the logged-in session keeps its own account.
  doc->RunCloseActions();
  EXPECT_EQ(recorder.saved.size(), 1u);
  EXPECT_TRUE(s->HasPassword());
  SetAppServices(&services);
}

namespace {

int32_t TakePendingAlert() {
  KLPendingAlert* alert = KLGetPendingAlert();
  if (!alert->pending) return 0;
  alert->pending = 0;
  return alert->code2;
}

}  // namespace

TEST_F(FormDocTest, RefusalsCarryTheirOwnCodes) {
  CAppSession* s = LoggedInApp();
  (void)TakePendingAlert();

  // Reply codes: 10, 11 and 13 give the reply's first word, any other is not handled.
  {
    CFormDoc* doc = Open(s, 17, 220, kDropForm);
    ASSERT_NE(doc, nullptr);
    std::vector<uint8_t> reply(kQVPRecordSize, 0);
    QVPPutHost16(reply.data(), 0, static_cast<uint16_t>(-5));
    for (int32_t code : {10, 11, 13}) EXPECT_EQ(doc->CheckReplyCode(code, reply.data()), -5) << code;
    for (int32_t code : {0, 7, 12, 14, 62}) EXPECT_EQ(doc->CheckReplyCode(code, reply.data()), 1212) << code;

    // A picture field's drag item: one picture item, its bytes only when it holds one.
    auto* picture = static_cast<CPictField*>(doc->pane->GetBoxPtr(1041, 0));
    ASSERT_TRUE(picture != nullptr && picture->IsKindOf(kClassIdPictField));
    CBoxDragItem drag(picture);
    std::vector<uint8_t> out;
    EXPECT_EQ(drag.GetData(1, &out, dtMacPICT), kTransferNoItem);
    EXPECT_EQ(drag.GetData(0, &out, dtText), kTransferWrongType);
    EXPECT_EQ(drag.GetData(0, &out, dtMacPICT), kTransferNoMemory) << "an empty field gives nothing";
    const std::string pict = PictureBytes(40);
    ASSERT_TRUE(picture->TakePicture(pict.data(), uint32_t(pict.size())));
    EXPECT_EQ(drag.GetData(0, &out, dtMacPICT), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), pict);
    TransferItemInfo info{};
    EXPECT_EQ(drag.GetItemInfo(1, &info), kTransferNoItem);
    ASSERT_EQ(drag.GetItemInfo(0, &info), 0);
    EXPECT_EQ(info.dataType, dtMacPICT);
  }

  // A message with a name being typed in "To".
  AnswerDesktopOpen(s);
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 221, 0, kAttrEditable | 0x20000));
  ASSERT_NE(doc, nullptr);
  CDirectoryForm* form = doc->pane;
  const unsigned char empty[1] = {0};
  CBox* row = form->AddRowPString(9, 0, empty);
  ASSERT_NE(row, nullptr);

  // A name the directory does not know is reported (4016) and stays as typed.
  const std::string typed = "nobody";
  ASSERT_TRUE(form->SetBoxData(row, typed.data(), static_cast<int32_t>(typed.size())));
  form->SetStateFlag();
  form->lastKey = 13;
  QueueLookupAnswer("", 0);
  (void)form->OnBoxAction(row);
  EXPECT_EQ(TakePendingAlert(), 4016);
  unsigned char name[256] = {};
  ASSERT_TRUE(form->GetBoxPString(form->GetBoxPtr(9, 0), name, 255));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), typed);
  EXPECT_EQ(form->GetBoxPtr(9, 0)->Attrs & kNameResolved, 0u);

  // Closing while the name's editor holds uncommitted text is refused with 4052.
  form->current = form->GetBoxPtr(9, 0);
  form->OpenEditor();
  CBoxHostPane* host = form->EditorHost();
  ASSERT_NE(host, nullptr);
  (void)host->SetText("carl", 4);
  host->SetStateFlag();
  EXPECT_EQ(doc->CanClose(), 0);
  EXPECT_EQ(TakePendingAlert(), 4052);
}

TEST_F(FormDocTest, ObjectDataThatRunsPastItsBlockIsCutThere) {
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 223, 0, 0x20000));
  ASSERT_NE(doc, nullptr);
  vell::testing::ConsoleCapture console;

  // "To" claims five names of 200 bytes: two fit the record, the third would run past it.
  std::vector<uint8_t> to = ObjectData(223, 4);
  QVPPutHost16(to.data(), QVPObjectData::kLength, 5);
  for (size_t at = QVPObjectData::kBytes, i = 0; at + 3 <= to.size(); at += 203, ++i) {
    QVPPutHost16(to.data(), at, 1);
    to[at + 2] = 200;
    std::memset(&to[at + 3], 'a' + int(i), std::min<size_t>(200, to.size() - at - 3));
  }
  doc->OnObjectData(to.data());
  unsigned char name[256] = {};
  for (int32_t row : {0, 1}) {
    ASSERT_TRUE(doc->pane->GetBoxPString(doc->pane->GetBoxPtr(9, row), name, 255)) << row;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), std::string(200, char('a' + row)));
  }
  EXPECT_EQ(doc->pane->GetBoxPtr(9, 2), nullptr);
  EXPECT_NE(console.Text().find("Name list 9: entry 2 runs past its block"), std::string::npos);

  // A title whose length does not cover its kind word and length byte changes nothing.
  unsigned char before[256] = {}, after[256] = {};
  doc->GetTitle(before);
  std::vector<uint8_t> title = ObjectData(223, 8000);
  std::memcpy(&title[13], "Hi", 2);
  for (uint16_t length : {0, 2, 3}) {
    QVPPutHost16(title.data(), QVPObjectData::kLength, length);
    doc->OnObjectData(title.data());
    doc->GetTitle(after);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(after + 1), after[0]),
              std::string(reinterpret_cast<char*>(before + 1), before[0])) << length;
  }
  QVPPutHost16(title.data(), QVPObjectData::kLength, 5);
  doc->OnObjectData(title.data());
  doc->GetTitle(after);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(after + 1), after[0]), "Hi");
}

TEST_F(FormDocTest, ARemovedItemTakesItsAttachmentRowAndLaterRowsMoveUp) {
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 224, 0, 0x20000));
  ASSERT_NE(doc, nullptr);
  const std::string files[] = {"first.txt", "second.txt", "third.txt"};
  for (uint16_t index = 0; index < 3; ++index) {
    std::vector<uint8_t> a = ObjectData(224, 7, index);
    a[QVPObjectData::kLength + kItemRecordName] = static_cast<uint8_t>(files[index].size());
    std::memcpy(&a[QVPObjectData::kLength + kItemRecordName + 1], files[index].data(), files[index].size());
    doc->OnObjectData(a.data());
  }
  auto rows = [&] {
    std::vector<std::pair<std::string, int32_t>> out;
    for (int32_t i = 0; CBox* row = doc->pane->GetBoxPtr(13, i); ++i) {
      unsigned char name[256] = {};
      int32_t number = -1;
      (void)doc->pane->GetBoxPString(row, name, 255);
      (void)row->GetLong(&number);
      out.emplace_back(std::string(reinterpret_cast<char*>(name + 1), name[0]), number);
    }
    return out;
  };
  ASSERT_EQ(rows().size(), 3u);
  doc->RemoveItem(1);
  const std::vector<std::pair<std::string, int32_t>> left{{"first.txt", 0}, {"third.txt", 1}};
  EXPECT_EQ(rows(), left) << "the row of the removed item goes and the later one points at its new place";
  doc->RemoveItem(5);  // not in the list: nothing changes
  EXPECT_EQ(rows(), left);
}

namespace {

TEST_F(FormDocTest, ResettingTheSplitSharesTheRoomByWhatThePanesHold) {
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 226, 0, 0x20000));
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->splitBar, nullptr);
  // Reset, the bar goes back to where the two panes' contents share the room, wherever the
  // user dragged it.
  CSplitBar* split = doc->splitBar;
  RECT a{}, b{}, held{};
  for (int32_t dragged : {40, 200}) {
    split->SetSplit(dragged);
    split->firstPane->GetContentBounds(&held);
    const int32_t holdsA = held.bottom - held.top;
    split->secondPane->GetContentBounds(&held);
    const int32_t holdsB = held.bottom - held.top;
    ResetSplit(doc);
    split->firstPane->GetFrameRect(&a);
    split->secondPane->GetFrameRect(&b);
    const int32_t available = b.bottom - a.top - 4;
    EXPECT_EQ(split->GetSplit(), MulDiv(holdsA, available, holdsA + holdsB)) << dragged;
  }
  CSplitBar* bar = doc->splitBar;
  doc->splitBar = nullptr;
  ResetSplit(doc);  // no split bar: nothing happens
  ResetSplit(nullptr);
  doc->splitBar = static_cast<CObjSplitBar*>(bar);
}


// An attachment record (object data 7) for item `index`: its name, flag word, size in K and
// the modified stamp at bytes 2-5 of the record.
std::vector<uint8_t> AttachmentRecord(int16_t object, uint16_t index, const std::string& name, uint16_t flags,
                                      uint16_t sizeK = 0) {
  std::vector<uint8_t> a = ObjectData(object, 7, index);
  uint8_t* r = &a[QVPObjectData::kLength];
  r[kItemRecordFlags] = static_cast<uint8_t>(flags >> 8);
  r[kItemRecordFlags + 1] = static_cast<uint8_t>(flags);
  for (int i = 0; i < 4; ++i) r[2 + i] = static_cast<uint8_t>(0xA0 + index * 4 + i);
  r[14] = static_cast<uint8_t>(sizeK >> 8);
  r[15] = static_cast<uint8_t>(sizeK);
  r[kItemRecordName] = static_cast<uint8_t>(name.size());
  std::memcpy(r + kItemRecordName + 1, name.data(), name.size());
  return a;
}

std::string RowText(CForm* form, int32_t id, int32_t row) {
  unsigned char text[256] = {};
  if (!form->GetBoxPString(form->GetBoxPtr(id, row), text, 255)) return "<none>";
  return std::string(reinterpret_cast<char*>(text + 1), text[0]);
}

// A directory entry record (object data 10) of `kind` named `name`.
std::vector<uint8_t> DirectoryEntry(int32_t index, const std::string& name, uint8_t kind = 1) {
  std::vector<uint8_t> r = {0, 3, 0, 10, 0, static_cast<uint8_t>(index), 0, 0};  // the index word, then a zero word
  std::vector<uint8_t> entry(kDirEntrySize, 0);
  entry[1] = kind;
  entry[2] = 1;
  entry[3] = static_cast<uint8_t>(name.size());
  std::memcpy(entry.data() + 4, name.data(), name.size());
  r.insert(r.end(), entry.begin(), entry.end());
  return r;
}

// Names picked in a directory this document asked for come back through the document into
// the list the user chose (To, Cc, Bcc) or the focused one, each resolved by the server.
TEST_F(FormDocTest, NamesPickedInTheDirectoryGoIntoTheListChosenAndAreResolved) {
  CAppSession* s = LoggedInApp();
  AnswerDesktopOpen(s);
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 230, 0, kAttrEditable | 0x20000));
  ASSERT_NE(doc, nullptr);
  CDirectoryForm* form = doc->pane;
  // The user typed "bo" into Cc and asked the directory to complete it.
  CBox* typed = form->AddRowPString(11, 0, reinterpret_cast<const unsigned char*>("\x02" "bo"));
  ASSERT_NE(typed, nullptr);
  form->SetCurrentBox(typed, 0);

  auto* directory = new CServerObjWindow(s);
  directory->askingWindow = 230;
  CDirectoryList list(directory, 0, 77);
  CSatPane listPane;
  list.SetPane(&listPane);
  for (const auto& r : {DirectoryEntry(0, "Bob Hale"), DirectoryEntry(1, "Cy Ray", 5)})
    list.OnObjectData(r.data(), r.size());
  listPane.SelectOnly(0, 0);
  QueueLookupAnswer("Bob Hale", 1);
  EXPECT_EQ(list.DoCommand(334), 1);  // "Cc"
  const ResponderMessage* request = responder.Last(30);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->Word(QVPNameCheckRequest::kObject), 230);
  EXPECT_EQ(request->Word(QVPNameCheckRequest::kDataType), 5) << "resolved into Cc";
  EXPECT_EQ(request->Word(QVPNameCheckRequest::kIndex), 0);
  EXPECT_EQ(RowText(form, 11, 0), "Bob Hale") << "the typed text is replaced";
  EXPECT_NE(form->GetBoxPtr(11, 0)->Attrs & kNameResolved, 0u);
  EXPECT_EQ(form->NameIconOf(form->GetBoxPtr(11, 0)), 9201);
  EXPECT_EQ(form->GetBoxPtr(11, 1), nullptr);
  EXPECT_NE(doc->objectInfo.info.flagsA & kRecipientBit, 0);

  // OK without a mode: the focused list (Cc, on the name just added) gets it after that name.
  listPane.SelectOnly(1, 1);
  QueueLookupAnswer("Cy Ray", 5);
  EXPECT_EQ(list.DoCommand(100), 1);
  EXPECT_EQ(RowText(form, 11, 0), "Bob Hale");
  EXPECT_EQ(RowText(form, 11, 1), "Cy Ray");
  EXPECT_EQ(responder.Last(30)->Word(QVPNameCheckRequest::kIndex), 1);

  // The asking window gone: nothing arrives anywhere.
  const size_t sent = responder.received().size();
  directory->askingWindow = 999;
  EXPECT_EQ(list.DoCommand(333), 1);
  EXPECT_EQ(form->GetBoxPtr(9, 0), nullptr);
  EXPECT_EQ(responder.received().size(), sent);
  directory->ScheduleDelete();
}

// Deleting names withdraws each resolved one on the server at its place among the resolved
// names, the last first, so the places of the ones before it still hold.
TEST_F(FormDocTest, DeletedNamesAreWithdrawnOnTheServerLastFirst) {
  CAppSession* s = LoggedInApp();
  AnswerDesktopOpen(s);
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 231, 0, kAttrEditable | 0x20000));
  ASSERT_NE(doc, nullptr);
  CDirectoryForm* form = doc->pane;
  QueueLookupAnswer("Anna Lee", 1);
  form->Validate1Name(9, 0, reinterpret_cast<const unsigned char*>("\x04" "anna"));
  QueueLookupAnswer("", 0);
  form->Validate1Name(9, 1, reinterpret_cast<const unsigned char*>("\x03" "ben"));
  QueueLookupAnswer("Cy Ray", 1);
  form->Validate1Name(9, 2, reinterpret_cast<const unsigned char*>("\x02" "cy"));
  ASSERT_EQ(RowText(form, 9, 2), "Cy Ray");
  for (int32_t row : {0, 1, 2}) form->GetBoxPtr(9, row)->SetHilite(row != 1);

  const size_t from = responder.received().size();
  form->DeleteSelectedNames(9);
  std::vector<int32_t> withdrawn;
  ASSERT_TRUE(Pump([&] {
    withdrawn.clear();
    for (size_t i = from; i < responder.received().size(); ++i) {
      const ResponderMessage& m = responder.received()[i];
      if (m.code != 30) continue;
      EXPECT_EQ(m.record[QVPNameCheckRequest::kOptions], 2);
      EXPECT_EQ(m.Word(QVPNameCheckRequest::kDataType), 4);
      EXPECT_EQ(m.record[QVPNameCheckRequest::kText], 0) << "an empty name";
      withdrawn.push_back(m.Word(QVPNameCheckRequest::kIndex));
    }
    return withdrawn.size() == 2;
  }));
  EXPECT_EQ(withdrawn, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(RowText(form, 9, 0), "ben");
  EXPECT_EQ(form->GetBoxPtr(9, 1), nullptr);
  EXPECT_EQ(doc->objectInfo.info.flagsA & kRecipientBit, 0) << "To is left with one row";

  // The only row is emptied, not removed; an unresolved name goes without a request.
  const size_t before = responder.received().size();
  form->DeleteNameRow(9, 0);
  ASSERT_NE(form->GetBoxPtr(9, 0), nullptr);
  EXPECT_EQ(RowText(form, 9, 0), "");
  (void)IdleSessions(kIdlePump);
  EXPECT_EQ(responder.received().size(), before);
}

// The attachments' 160-byte records are read as they are kept: names, links and hidden
// entries are found, and removing one leaves the others' bytes as they were.
// The attachment list's rows show their entry: the icon (7020 for an entry with status flag B
// 0x04, else its own colour icon when the program has it, else its kind's), the name and the
// size, in K or (a negative size word) in M.
TEST_F(FormDocTest, AttachmentRowsShowTheEntrysIconNameAndSize) {
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 233, 0, 0x20000));
  ASSERT_NE(doc, nullptr);
  struct Case {
    uint8_t kind;
    uint16_t flags;
    int16_t icon;
    uint16_t size;
    int32_t iconShown;
    const char* sizeText;
  };
  const Case cases[] = {
      {4, 0, 0, 12, ObjTypeToIconId(4), "12K"},        // no icon of its own: its kind's
      {4, 0x0004, 9201, 3, 7020, "3K"},                 // status flag B 0x04 wins
      {6, 0, -9201, 0xFFFD, 9201, "3M"},                // its own icon (made positive), megabytes
      {6, 0, 31999, 1, ObjTypeToIconId(6), "1K"},      // an icon the program does not have
  };
  for (uint16_t i = 0; i < std::size(cases); ++i) {
    std::vector<uint8_t> r = AttachmentRecord(233, i, "file" + std::to_string(i) + ".txt", cases[i].flags, cases[i].size);
    uint8_t* rec = &r[QVPObjectData::kLength];
    rec[0] = cases[i].kind;
    rec[12] = static_cast<uint8_t>(cases[i].icon >> 8);
    rec[13] = static_cast<uint8_t>(cases[i].icon);
    doc->OnObjectData(r.data());
  }
  for (uint16_t i = 0; i < std::size(cases); ++i) {
    auto* row = dynamic_cast<CMLItemBox*>(doc->pane->GetBoxPtr(13, i));
    ASSERT_NE(row, nullptr) << i;
    EXPECT_EQ(row->IconId(), cases[i].iconShown) << i;
    EXPECT_EQ(row->SizeText(), cases[i].sizeText) << i;
  }
  responder.Queue(kQVPObjectData, ObjectData(233, 24));
  ASSERT_TRUE(Pump([&] { return doc->dataComplete; }));
  EXPECT_FALSE(listtest::PaneWindow::SavePng(doc->frameWindow, "attachment-rows").empty());
}

TEST_F(FormDocTest, AttachmentsAreFoundByNameInTheDocumentsOwnRecords) {
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 232, 0, 0x20000));
  ASSERT_NE(doc, nullptr);
  std::vector<std::vector<uint8_t>> records = {AttachmentRecord(232, 0, "a.txt", 0, 12),
                                               AttachmentRecord(232, 1, "b.txt", kItemFlagLinked),
                                               AttachmentRecord(232, 2, "c.txt", kItemFlagHidden)};
  for (auto& r : records) doc->OnObjectData(r.data());
  auto p = [](const char* text) { return reinterpret_cast<const unsigned char*>(text); };
  bool link = true;
  int32_t value = 0;
  EXPECT_EQ(doc->FindItemByName(p("\x05" "a.txt"), false, &link, &value), 0);
  EXPECT_FALSE(link);
  EXPECT_EQ(value, 12) << "its size in K";
  EXPECT_EQ(doc->FindItemByName(p("\x05" "b.txt"), false, &link, nullptr), 1);
  EXPECT_TRUE(link);
  EXPECT_EQ(doc->FindItemByName(p("\x05" "c.txt"), false, nullptr, nullptr), -1) << "hidden";
  EXPECT_EQ(doc->FindItemByName(p("\x05" "c.txt"), true, nullptr, nullptr), 2);
  EXPECT_EQ(doc->DownloadItemByName(p("\x05" "b.txt"), false), kItemLinkedEntry);

  doc->RemoveLinkedItems();
  EXPECT_EQ(doc->FindItemByName(p("\x05" "b.txt"), true, nullptr, nullptr), -1);
  const uint8_t* moved = doc->itemList->GetSlotPtr(1);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(std::memcmp(moved, &records[2][QVPObjectData::kLength], kItemRecordBytes), 0)
      << "the record that moved up keeps every byte";
}

// Dragged out of a pane: the highlighted attachments that are the document's own go as file
// items of its object, by item number and name; highlighted names of a name list go as
// directory entries. Nothing highlighted drags nothing.
TEST_F(FormDocTest, HighlightedNamesAndOwnAttachmentsAreDraggedAsItemRecords) {
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 234, 0, 0x20000));
  ASSERT_NE(doc, nullptr);
  std::vector<std::vector<uint8_t>> records = {AttachmentRecord(234, 0, "a.txt", 0, 12),
                                               AttachmentRecord(234, 1, "b.txt", kItemFlagLinked),
                                               AttachmentRecord(234, 2, "c.txt", 0, 3)};
  for (auto& r : records) doc->OnObjectData(r.data());
  auto nameOf = [](const DragRecord& r) {
    unsigned char name[256] = {};
    (void)GetMLItemPString(&r.item, kMLFieldName, name);
    return std::string(reinterpret_cast<char*>(name + 1), name[0]);
  };
  EXPECT_TRUE(FormDragRecords(doc->pane, 13).empty());
  for (int32_t row = 0; CBox* box = doc->pane->GetBoxPtr(13, row); ++row) box->SetHilite(1);
  std::vector<DragRecord> files = FormDragRecords(doc->pane, 13);
  ASSERT_EQ(files.size(), 2u) << "the linked entry is not the document's to give";
  EXPECT_EQ(nameOf(files[0]), "a.txt");
  EXPECT_EQ(nameOf(files[1]), "c.txt");
  EXPECT_EQ(files[1].item.index, 2);
  EXPECT_EQ(files[1].item.containerRef, 234);
  EXPECT_EQ(files[1].item.info.kind, 6);

  CFormDoc* form = Open(s, 17, 235, kDropForm);
  ASSERT_NE(form, nullptr);
  const unsigned char anna[] = "\x04" "anna", ben[] = "\x03" "ben";
  ASSERT_NE(form->pane->AddRowPString(9, -1, anna), nullptr);
  CBox* second = form->pane->AddRowPString(9, -1, ben);
  ASSERT_NE(second, nullptr);
  second->SetHilite(1);
  std::vector<DragRecord> names = FormDragRecords(form->pane, 9);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(nameOf(names[0]), "ben");
  EXPECT_EQ(names[0].item.info.kind, 7);
  EXPECT_EQ(names[0].item.containerRef, 235);
}

// Command 160 lets the user choose a file for a new attachment, or for the one highlighted
// linked entry under its name; a started upload counts one attachment more, and an
// attachment arriving later comes into sight: the header grows to take it.
TEST_F(FormDocTest, AttachFileUploadsIntoANewOrTheLinkedEntryAndBringsTheAttachmentsIntoSight) {
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 234, 0, kAttrEditable | 0x20000));
  ASSERT_NE(doc, nullptr);
  struct Upload {
    int32_t entry;
    std::string name;
    bool check;
  };
  static std::vector<Upload> uploads;
  static int32_t answer = 0;
  uploads.clear();
  SetChooseUploadHook([](CFormDoc*, int32_t entry, const unsigned char* name, bool check) {
    uploads.push_back(Upload{entry, name != nullptr ? std::string(reinterpret_cast<const char*>(name + 1), name[0]) : "",
                             check});
    return answer;
  });
  EXPECT_EQ(doc->AttachmentCount(), 0);
  EXPECT_EQ(doc->DoCommand(160), 1);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].entry, -1);
  EXPECT_FALSE(uploads[0].check);
  EXPECT_EQ(doc->AttachmentCount(), 1);
  answer = 1;  // the user cancelled
  EXPECT_EQ(doc->DoCommand(160), 1);
  EXPECT_EQ(doc->AttachmentCount(), 1);

  // An entry listed, then turned into a linked entry (a file still to come), highlighted.
  std::vector<uint8_t> plan = AttachmentRecord(234, 0, "plan.doc", 0);
  doc->OnObjectData(plan.data());
  plan = AttachmentRecord(234, 0, "plan.doc", kItemFlagLinked);
  doc->OnObjectData(plan.data());
  doc->pane->GetBoxPtr(13, 0)->SetHilite(1);
  answer = 0;
  EXPECT_EQ(doc->DoCommand(160), 1);
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[2].entry, 0);
  EXPECT_EQ(uploads[2].name, "plan.doc");
  EXPECT_TRUE(uploads[2].check);
  EXPECT_EQ(doc->AttachmentCount(), 2);

  // Without file transfer nothing starts and nothing is counted.
  SetChooseUploadHook(nullptr);
  vell::testing::ConsoleCapture console;
  EXPECT_EQ(doc->DoCommand(160), 1);
  EXPECT_TRUE(console.Contains("waits for file transfer"));
  EXPECT_EQ(doc->AttachmentCount(), 2);

  // The data is in and the pane shows only its top: the next attachment comes into sight.
  std::vector<uint8_t> end = ObjectData(234, 24);
  doc->OnObjectData(end.data());
  CDirectoryForm* pane = doc->pane;
  RECT frame{};
  pane->GetFrameRect(&frame);
  frame.bottom = frame.top + 90;
  pane->SetFrameRect(frame);
  pane->ReadViewRect();
  pane->AdjustScrollBars();
  ASSERT_EQ(pane->viewRect.top, 0);
  std::vector<uint8_t> next = AttachmentRecord(234, 1, "notes.txt", 0);
  doc->OnObjectData(next.data());
  const RECT list = pane->GetBoxByID(13)->frame;
  const int32_t rowHeight = (list.bottom - list.top) / doc->AttachmentCount();
  pane->GetFrameRect(&frame);
  EXPECT_GT(frame.bottom - frame.top, 90) << "the header grew";
  RECT content{};
  pane->GetContentBounds(&content);
  EXPECT_GE(pane->viewRect.bottom, std::min(list.bottom, content.bottom)) << "as far down as the form goes";
  EXPECT_LE(pane->viewRect.top, list.bottom - rowHeight);
  vell::testing::PumpPending();
  const char* base = std::getenv("VELL_TEST_TMP");
  const std::string path = std::string(base != nullptr ? base : "/tmp") + "/formdoc-attachments-in-sight.png";
  EXPECT_TRUE(vell::testing::SaveWindowPng(doc->GetDocWindow()->hwnd, path));
}

// A box replaced by another class keeps its place, id, bounds, data and focus; a list of
// rows makes its new rows of that class.
TEST_F(FormDocTest, AReplacedBoxKeepsItsPlaceDataAndFocus) {
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 236, 0, kAttrEditable | 0x20000));
  ASSERT_NE(doc, nullptr);
  CDirectoryForm* form = doc->pane;
  CBox* old = form->GetBoxPtr(7, 0);
  ASSERT_NE(old, nullptr);
  ASSERT_TRUE(form->SetBoxData(old, "Lunch", 5));
  const PropRect bounds = old->Bounds;
  const uint32_t attrs = old->Attrs;
  CBox* parent = old->parentBox;
  const int32_t place = static_cast<CGroup*>(parent)->IndexOf(old);
  form->RevealBox(old);
  ASSERT_EQ(form->current, old);

  EXPECT_EQ(form->ReplaceBoxByClass(7, kClassIdStringWithIcon), 1);
  CBox* fresh = form->GetBoxPtr(7, 0);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, old);
  EXPECT_TRUE(fresh->IsKindOf(kClassIdStringWithIcon));
  EXPECT_EQ(fresh->Bounds.left, bounds.left);
  EXPECT_EQ(fresh->Bounds.bottom, bounds.bottom);
  EXPECT_EQ(fresh->Attrs, attrs | 0x200);
  EXPECT_EQ(fresh->parentBox, parent);
  EXPECT_EQ(static_cast<CGroup*>(parent)->IndexOf(fresh), place);
  EXPECT_NE(parent->Attrs & 0x200, 0u);
  EXPECT_EQ(form->current, fresh);
  EXPECT_EQ(RowText(form, 7, 0), "Lunch");

  // Cc has no rows yet: its rows to come take the class.
  ASSERT_EQ(form->GetBoxPtr(11, 0), nullptr);
  EXPECT_EQ(form->ReplaceBoxByClass(11, kClassIdStringWithIcon), 1);
  EXPECT_NE(form->GetBoxByID(11)->Attrs & 0x200, 0u);
  CBox* row = form->AddRowPString(11, 0, reinterpret_cast<const unsigned char*>("\x03" "ann"));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->IsKindOf(kClassIdStringWithIcon));
  EXPECT_EQ(form->ReplaceBoxByClass(4242, kClassIdStringField), 0);
}

// The quick setup form shows the settings document's name once its data is in.
TEST_F(FormDocTest, TheQuickSetupFormShowsTheSettingsDocumentsName) {
  class Settings : public CSessionDocument {
   public:
    void AddRef() override {}
    void Release() override {}
    void GetTitle(unsigned char* title) override {
      title[0] = 9;
      std::memcpy(title + 1, "Home Link", 9);
    }
  } settings;
  CAppSession* s = LoggedInApp();
  CSessionDocument* before = s->settingsDocument;
  s->settingsDocument = &settings;
  CFormDoc* doc = Open(s, 12, 238, 90);
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->pane->GetBoxPtr(1000, 0), nullptr);
  EXPECT_EQ(RowText(doc->pane, 1000, 0), "");
  std::vector<uint8_t> end = ObjectData(238, 24);
  doc->OnObjectData(end.data());
  EXPECT_EQ(RowText(doc->pane, 1000, 0), "Home Link");
  s->settingsDocument = before;
}


// Deleting a duplication list's selected row tells the server of each of its fields that
// takes input (request 11: object, field, row); the other rows stay.
TEST_F(FormDocTest, ADeletedDuplicationRowIsForgottenOnTheServerFieldByField) {
  CAppSession* s = LoggedInApp();
  CFormDoc* doc = Open(s, 17, 240, kTestForm);
  ASSERT_NE(doc, nullptr);
  CDirectoryForm* form = doc->pane;
  auto* list = static_cast<CDuplicationList*>(NewBoxByClassID(kClassIdDuplicationList));
  ASSERT_NE(list, nullptr);
  list->Init(0x800, 40, PropRect{10, 300, 300, 360});
  ASSERT_TRUE(form->GetRootBox()->InsertChild(list, -1));
  for (int32_t i = 0; i < 3; ++i) {
    auto* row = static_cast<CGroup*>(NewBoxByClassID(kClassIdDuplicationGroup));
    row->Init(0x800, 0, PropRect{0, 20 * i, 280, 20 * i + 18});
    CBox* entry = NewBoxByClassID(kClassIdStringField);
    entry->Init(0x800, 1040, PropRect{0, 0, 100, 16});
    CBox* label = NewBoxByClassID(kClassIdStringField);
    label->Init(0, 1041, PropRect{110, 0, 200, 16});
    ASSERT_TRUE(row->InsertChild(entry, -1));
    ASSERT_TRUE(row->InsertChild(label, -1));
    ASSERT_TRUE(list->InsertChild(row, -1));
  }
  list->SelectRow(list->ChildAt(1));
  CBox* kept = list->ChildAt(2);
  const size_t from = responder.received().size();
  ASSERT_EQ(PostObjectCommand(form, kCmdDuplicationDelete, 40), 0);
  ProcessCommandQueue();
  EXPECT_EQ(list->CountChildren(), 2);
  EXPECT_EQ(list->ChildAt(1), kept);
  const ResponderMessage* forgot = nullptr;
  ASSERT_TRUE(Pump([&] {
    for (size_t i = from; i < responder.received().size(); ++i)
      if (responder.received()[i].code == 11) forgot = &responder.received()[i];
    return forgot != nullptr;
  }));
  EXPECT_EQ(forgot->Word(0), 240);
  EXPECT_EQ(forgot->Word(2), 1040) << "only the field that takes input";
  EXPECT_EQ(forgot->Word(4), 1);
  size_t count = 0;
  for (size_t i = from; i < responder.received().size(); ++i) count += responder.received()[i].code == 11;
  EXPECT_EQ(count, 1u);
}


// On a resolved name, Create Mail To asks for a new message addressed to it, and Add to
// Address Book for an address card (form 105) filled with it; an unresolved name does
// neither.
TEST_F(FormDocTest, ANameMakesANewMessageToItOrAnAddressCard) {
  CAppSession* s = LoggedInApp();
  AnswerDesktopOpen(s);
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 242, 0, 0x20000));
  ASSERT_NE(doc, nullptr);
  CDirectoryForm* form = doc->pane;
  QueueLookupAnswer("Anna Lee", 1);
  form->Validate1Name(9, 0, reinterpret_cast<const unsigned char*>("\x04" "anna"));
  ASSERT_NE(form->GetBoxPtr(9, 0)->Attrs & kNameResolved, 0u);
  form->SetCurrentBox(form->GetBoxPtr(9, 0), 0);
  auto created = [&](size_t from) -> const ResponderMessage* {
    const ResponderMessage* found = nullptr;
    (void)Pump([&] {
      for (size_t i = from; i < responder.received().size(); ++i)
        if (responder.received()[i].code == kQVPCreateObject) found = &responder.received()[i];
      return found != nullptr;
    });
    return found;
  };
  size_t from = responder.received().size();
  EXPECT_EQ(form->DoCommand(349), 1);
  const ResponderMessage* message = created(from);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->record[QVPCreateRequest::kType], 4);
  const PendingReplyEntry* waiting = s->LastPendingReply();
  ASSERT_NE(waiting, nullptr);
  auto* newMessage = dynamic_cast<CNewMessageDoc*>(waiting->target);
  ASSERT_NE(newMessage, nullptr);
  EXPECT_EQ(newMessage->mailto(), "Anna Lee");

  from = responder.received().size();
  EXPECT_EQ(form->DoCommand(275), 1);
  const ResponderMessage* card = created(from);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->record[QVPCreateRequest::kType], 17);
  EXPECT_EQ(card->Word(QVPCreateRequest::kFormId), 105);
  auto* cardDoc = dynamic_cast<CMailtoFormDoc*>(s->LastPendingReply()->target);
  ASSERT_NE(cardDoc, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(cardDoc->name() + 1), cardDoc->name()[0]), "Anna Lee");

  // An unresolved name leaves the commands to others.
  CBox* loose = form->AddRowPString(9, 1, reinterpret_cast<const unsigned char*>("\x03" "bob"));
  form->SetCurrentBox(loose, 0);
  const PendingReplyEntry* last = s->LastPendingReply();
  EXPECT_EQ(form->DoCommand(349), 0);
  EXPECT_EQ(s->LastPendingReply(), last) << "no new message asked for";
}


// A menu bar that records the commands enabled.
class CEnabledCommands : public CKLMenuBar {
 public:
  bool EnableItem(int32_t command) override {
    enabled.push_back(command);
    return true;
  }
  bool Has(int32_t command) const { return std::find(enabled.begin(), enabled.end(), command) != enabled.end(); }
  std::vector<int32_t> enabled;
};

// The pane's menu status: a name offers Add to Address Book and, resolved, the commands of
// its kind; elsewhere an attachment with a file offers Save Attachment and View File.
TEST_F(FormDocTest, ThePaneEnablesTheCommandsOfTheFocusedNameOrOfItsAttachments) {
  CAppSession* s = LoggedInApp();
  AnswerDesktopOpen(s);
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 244, 0, 0x20000));
  ASSERT_NE(doc, nullptr);
  CDirectoryForm* form = doc->pane;
  QueueLookupAnswer("Anna Lee", 1);
  form->Validate1Name(9, 0, reinterpret_cast<const unsigned char*>("\x04" "anna"));
  form->SetCurrentBox(form->GetBoxPtr(9, 0), 0);
  CKLMenuBar* before = gMenuBar;
  CEnabledCommands bar;
  gMenuBar = &bar;
  form->UpdateMenus();
  EXPECT_TRUE(bar.Has(275));
  EXPECT_TRUE(bar.Has(349)) << "a person";
  EXPECT_FALSE(bar.Has(161));

  form->SetCurrentBox(form->GetBoxPtr(7, 0), 0);
  bar.enabled.clear();
  std::vector<uint8_t> linked = AttachmentRecord(244, 0, "later.doc", kItemFlagLinked);
  doc->OnObjectData(linked.data());
  form->UpdateMenus();
  EXPECT_FALSE(bar.Has(161)) << "a linked entry has no file here";
  EXPECT_FALSE(bar.Has(275));
  std::vector<uint8_t> file = AttachmentRecord(244, 1, "a.txt", 0);
  doc->OnObjectData(file.data());
  form->UpdateMenus();
  EXPECT_TRUE(bar.Has(161));
  EXPECT_TRUE(bar.Has(339));
  gMenuBar = before;
}

// A picture of a received body loads from the message's attachment (request 68 for the
// message, -1 and the attachment's index): the file information announces the size, the
// chunks fill it and the end hands the bytes to the picture, which decodes them. A chunk
// past the announced size is dropped and that end hands nothing over, nor does an end
// before all the bytes came.
TEST_F(FormDocTest, AnEmbeddedPictureTakesItsAttachmentsBytesOnlyWhenTheyFitTheAnnouncedSize) {
  static const uint8_t kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x10, 0x00, 0x00, 0x00, 0x0c, 0x08, 0x02, 0x00, 0x00, 0x00, 0xe4, 0x85, 0xaa, 0xd6, 0x00, 0x00, 0x00,
      0x15, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x38, 0x21, 0xa7, 0x41, 0x12, 0x62, 0x18, 0xd5, 0x30, 0xaa,
      0x01, 0x3b, 0x02, 0x00, 0x16, 0xf3, 0xca, 0x81, 0xd7, 0xe6, 0xd9, 0x54, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
      0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  CAppSession* s = LoggedInApp();
  AnswerDesktopOpen(s);
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 300, 0, 0x20000));
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->body, nullptr);

  struct Case {
    const char* what;
    uint32_t announced;
    std::vector<size_t> chunks;  // lengths taken from the PNG in turn (zeros after its end)
    bool handedOver;
  };
  const Case cases[] = {
      {"all bytes", sizeof kPng, {40, sizeof kPng - 40}, true},
      {"a chunk past the size", sizeof kPng, {40, sizeof kPng - 40, 10}, false},
      {"fewer bytes than announced", sizeof kPng + 10, {40, sizeof kPng - 40}, false},
  };
  int16_t object = 301;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* image = new CDocImage;
    (void)image->SetImageFileName("Picture.png", 11);
    (void)image->SetLoadState(kImageDownloading);
    doc->body->Document().AddImage(image);
    const size_t asked = responder.received().size();
    doc->body->AddEmbedded(new CAttachmentDownload(s, doc, image, 0, 300, 2));
    ASSERT_TRUE(Pump([&] { return responder.received().size() > asked; }));
    const ResponderMessage& request = responder.received().back();
    EXPECT_EQ(request.code, kQVPOpenListItem2);
    // Fields 1000 (the message), 1001 (-1) and 1009 (the attachment), each a short.
    EXPECT_EQ(std::vector<uint8_t>(request.record.begin() + 4, request.record.begin() + 4 + request.Word(0)),
              (std::vector<uint8_t>{0x03, 0xE8, 0, 4, 0, 7, 0x01, 0x2C, 0x03, 0xE9, 0, 4, 0, 7, 0xFF, 0xFF, 0x03, 0xF1,
                                    0, 4, 0, 7, 0, 2}));
    responder.Queue(kQVPOpenListItem2, ResourceOpenReply(0, object));
    std::vector<uint8_t> info = ObjectData(object, kDataFileInfoLong);
    (void)QVPSet32(info.data(), 94 + QVPFileInfo::kDataLength, c.announced);
    responder.Queue(kQVPObjectData, info);
    size_t at = 0;
    for (size_t n : c.chunks) {
      std::vector<uint8_t> chunk = ObjectData(object, kDataFork);
      QVPPutHost16(chunk.data(), QVPObjectData::kLength, static_cast<uint16_t>(n));
      for (size_t i = 0; i < n; ++i, ++at) chunk[QVPObjectData::kBytes + i] = at < sizeof kPng ? kPng[at] : 0;
      responder.Queue(kQVPObjectData, chunk);
    }
    responder.Queue(kQVPObjectData, ObjectData(object, kDataEOF));
    ASSERT_TRUE(Pump([&] { return doc->body->FirstEmbedded() == nullptr; }));
    if (c.handedOver) {
      EXPECT_EQ(image->Data().size(), sizeof kPng);
      EXPECT_EQ(image->GetLoadState(), kImageReadyToView);
      ASSERT_NE(image->Bitmap(), nullptr);
    } else {
      EXPECT_TRUE(image->Data().empty());
      EXPECT_EQ(image->GetLoadState(), kImageDownloading);
    }
    ++object;
  }
}

// A body's pictures load one after another: the first is asked for at once, the next only
// when the first has ended, and a refused one ends the queue.
TEST_F(FormDocTest, EmbeddedPicturesLoadOneAfterAnother) {
  CAppSession* s = LoggedInApp();
  AnswerDesktopOpen(s);
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 320, 0, 0x20000));
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->body, nullptr);
  auto asks = [&] {
    size_t n = 0;
    for (const ResponderMessage& m : responder.received()) n += m.code == kQVPOpenListItem2 ? 1 : 0;
    return n;
  };
  const size_t before = asks();
  CAttachmentDownload* downloads[2] = {};
  for (int i = 0; i < 2; ++i) {
    auto* image = new CDocImage;
    const std::string name = "Picture " + std::to_string(i) + ".png";
    (void)image->SetImageFileName(name.data(), static_cast<int32_t>(name.size()));
    doc->body->Document().AddImage(image);
    downloads[i] = new CAttachmentDownload(s, doc, image, 0, 320, static_cast<int16_t>(i));
    doc->body->AddEmbedded(downloads[i]);
  }
  EXPECT_EQ(doc->body->FirstEmbedded(), downloads[0]);
  ASSERT_TRUE(Pump([&] { return asks() == before + 1; }));
  // The first ends (its attachment announces no data): the second is asked for.
  responder.Queue(kQVPOpenListItem2, ResourceOpenReply(0, 321));
  responder.Queue(kQVPObjectData, ObjectData(321, kDataFileInfoLong));
  ASSERT_TRUE(Pump([&] { return asks() == before + 2; }));
  EXPECT_EQ(doc->body->FirstEmbedded(), downloads[1]);
  const ResponderMessage* second = responder.Last(kQVPOpenListItem2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->record[4 + 22], 0);
  EXPECT_EQ(second->record[4 + 23], 1);  // field 1009: the second attachment
  responder.Queue(kQVPOpenListItem2, ResourceOpenReply(1081, 0));
  ASSERT_TRUE(Pump([&] { return doc->body->FirstEmbedded() == nullptr; }));
  EXPECT_EQ(asks(), before + 2);
}

// While a body's pictures load, its text pane notes them; an editable message whose pictures
// load has changed (it asks to be saved), a read-only one has not.
TEST_F(FormDocTest, LoadingPicturesAreNotedAndChangeAnEditableMessageOnly) {
  CAppSession* s = LoggedInApp();
  AnswerDesktopOpen(s);
  struct Case {
    int16_t object;
    uint32_t attributes;
    bool changed;
  } const cases[] = {{330, 0x20000, false}, {331, kAttrEditable | 0x20000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    auto* doc = static_cast<CMsgDocument*>(Open(s, 4, c.object, 0, c.attributes));
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->body, nullptr);
    doc->windowFlags &= ~kWindowFlagUnsaved;
    auto* image = new CDocImage;
    (void)image->SetImageFileName("Picture.png", 11);
    doc->body->Document().AddImage(image);
    doc->body->AddEmbedded(new CAttachmentDownload(s, doc, image, 0, c.object, 0));
    EXPECT_EQ(doc->body->LoadingImages(), 1);
    EXPECT_EQ((doc->windowFlags & kWindowFlagUnsaved) != 0, c.changed);
    responder.Queue(kQVPOpenListItem2, ResourceOpenReply(1081, 0));
    ASSERT_TRUE(Pump([&] { return doc->body->FirstEmbedded() == nullptr; }));
    EXPECT_EQ(doc->body->LoadingImages(), 0);
  }
}

// The progress bar counts in 16 bits: totals of 32768 bytes and more are scaled to 32767.
TEST(AttachmentDownload, ProgressIsScaledAboveThe16BitRange) {
  struct Case {
    uint32_t done, total;
    int32_t value, maximum;
  } const cases[] = {{5000, 25000, 5000, 25000}, {0, 40000, 0, 32767}, {20000, 40000, 16383, 32767},
                     {40000, 40000, 32767, 32767}, {32767, 32767, 32767, 32767}};
  for (const Case& c : cases) {
    int32_t value = -1, maximum = -1;
    CAttachmentDownload::ProgressScale(c.done, c.total, &value, &maximum);
    EXPECT_EQ(value, c.value) << c.done << " of " << c.total;
    EXPECT_EQ(maximum, c.maximum) << c.done << " of " << c.total;
  }
}

}  // namespace
