// A received message shows in its form's view mode, its names drawn with a person's icon and
// its name lists shown as their names arrive; a form template fetched from the server joins
// the new-from-form menus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/app/appsession.h"
#include "client/app/formdoc.h"
#include "client/app/msgdoc.h"
#include "client/app/rezretriever.h"
#include "client/app/tests/appsession_fixture.h"
#include "client/forms/buttonfield.h"
#include "client/forms/formtemplate.h"
#include "client/objects/box.h"
#include "protocol/qvp_records.h"
#include "runtime/klmenu.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"

namespace {

std::vector<uint8_t> ObjectData(int16_t id, uint16_t sub, uint16_t index = 0) {
  std::vector<uint8_t> r(kQVPRecordSize, 0);
  (void)QVPSet16(r.data(), QVPObjectData::kObjectNumber, static_cast<uint16_t>(id));
  (void)QVPSet16(r.data(), QVPObjectData::kDataType, sub);
  (void)QVPSet16(r.data(), QVPObjectData::kIndex, index);
  return r;
}

class FormViewTest : public DocumentFixture {
 protected:
  // An unsolicited open (event 60) of a document of `type` on `formId`.
  CFormDoc* Open(CAppSession* s, uint8_t type, int16_t id, int16_t formId, uint32_t rights) {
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
  static bool Active(CFormDoc* doc, int32_t id) {
    CGroup* g = doc->pane->GetBoxByID(id);
    CBox* box = g != nullptr ? g : doc->pane->GetBoxPtr(id, 0);
    return box != nullptr && box->IsActive();
  }
};

TEST_F(FormViewTest, AReceivedMessageIsShownInViewModeAndItsNameListsShowAsNamesArrive) {
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 190, 0, 0x20000));
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(doc->pane, nullptr);
  EXPECT_EQ(doc->pane->GetMode(), 1) << "a received item is viewed, not edited";
  for (int32_t id : {9, 10, 11, 12, 13, 29, 30}) EXPECT_FALSE(Active(doc, id)) << id;
  // The sender is drawn with a person's icon.
  CBox* from = doc->pane->GetBoxPtr(5, 0);
  ASSERT_NE(from, nullptr);
  ASSERT_TRUE(from->IsKindOf(kClassIdStringWithIcon));
  EXPECT_EQ(static_cast<CStringWithIcon*>(from)->ResourceID, 9201);

  // "To" and "Cc" arrive; "Bcc" does not.
  for (uint16_t sub : {uint16_t{4}, uint16_t{5}}) {
    std::vector<uint8_t> names = ObjectData(190, sub);
    const std::string name = sub == 4 ? "Anna Lee" : "Ben Ortiz";
    QVPPutHost16(names.data(), QVPObjectData::kLength, 1);
    const size_t at = QVPObjectData::kBytes;
    QVPPutHost16(names.data(), at, 1);
    names[at + 2] = static_cast<uint8_t>(name.size());
    std::memcpy(&names[at + 3], name.data(), name.size());
    responder.Queue(kQVPObjectData, names);
  }
  responder.Queue(kQVPObjectData, ObjectData(190, 24));
  ASSERT_TRUE(Pump([&] { return doc->dataComplete; }));
  for (int32_t id : {9, 10, 11}) EXPECT_TRUE(Active(doc, id)) << id;
  for (int32_t id : {29, 30}) EXPECT_FALSE(Active(doc, id)) << id;
  CBox* to = doc->pane->GetBoxPtr(9, 0);
  ASSERT_NE(to, nullptr);
  EXPECT_TRUE(to->IsKindOf(kClassIdStringWithIcon));
  unsigned char text[256] = {};
  ASSERT_TRUE(doc->pane->GetBoxPString(to, text, 255));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "Anna Lee");
}

TEST_F(FormViewTest, ANewMessageStaysEditableWithBccHidden) {
  CAppSession* s = LoggedInApp();
  auto* doc = static_cast<CMsgDocument*>(Open(s, 4, 191, 0, kAttrEditable | 0x20000));
  ASSERT_NE(doc, nullptr);
  EXPECT_NE(doc->pane->GetMode(), 1);
  EXPECT_TRUE(Active(doc, 9));
  EXPECT_FALSE(Active(doc, 29));
  EXPECT_FALSE(Active(doc, 30));
}

// The server's copy of a form the program lacks: once kept for the session, the form menus
// list it (the menus are filled afresh when the next window of the session comes forward).
TEST_F(FormViewTest, AFetchedFormTemplateJoinsTheFormMenus) {
  CAppSession* s = LoggedInApp();
  CKLMenuBar bar;
  ASSERT_EQ(bar.Load(), kNoErr);
  CKLMenuBar* saved = gMenuBar;
  gMenuBar = &bar;
  s->InstallMenus();
  const auto listed = [&](int16_t id) {
    for (const FormMenuEntry& e : s->formMenus.entries)
      if (e.resType == kTemplateTypeUserForm && e.formId == id) return true;
    return false;
  };
  ASSERT_FALSE(listed(3990));
  // The message form's bytes stand in for a user form 3990 the server sends.
  KLHandle copy = KLGetResourceCopy(kTemplateTypeUserForm, 141);
  ASSERT_NE(copy, 0u);
  KLUniqueHandle owner(copy);
  std::vector<uint8_t> bytes(KLGetHandleSize(copy));
  {
    KLHandleLock lock(copy);
    std::memcpy(bytes.data(), lock.bytes(), bytes.size());
  }
  auto* retriever = new CQVRezRetriever(s, nullptr);  // deletes itself when done
  retriever->resType = kTemplateTypeUserForm;
  retriever->resId = 3990;
  retriever->storeInSettings = false;
  for (size_t at = 0; at < bytes.size(); at += QVPObjectData::kMaxBytes) {
    const size_t n = std::min<size_t>(QVPObjectData::kMaxBytes, bytes.size() - at);
    std::vector<uint8_t> chunk = ObjectData(0, 12);
    QVPPutHost16(chunk.data(), QVPObjectData::kLength, static_cast<uint16_t>(n));
    std::memcpy(&chunk[QVPObjectData::kBytes], bytes.data() + at, n);
    retriever->OnObjectData(chunk.data());
  }
  std::vector<uint8_t> end = ObjectData(0, 24);
  retriever->OnObjectData(end.data());
  EXPECT_TRUE(listed(3990));
  gMenuBar = saved;
}

}  // namespace
