// The URL Get Info document against the test responder: the item is held open by a reader
// (request 63) and its information opens on form 69 (request 19, answered by an open 60);
// the address shows whole and taken apart, edits of its parts write a new address into the
// item, the stored address never holds a password, Save writes the address and the name, and
// a URL dropped onto the form is taken apart and saved.
#include "client/app/urlinfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/app/tests/appsession_fixture.h"
#include "client/forms/tabgroup.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/transfer.h"
#include "client/objects/commander.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"

namespace {

using vell::testing::ResponderMessage;

constexpr int16_t kReaderId = 301;
constexpr int16_t kInfoId = 302;

std::vector<uint8_t> Bytes(const std::string& text) {
  std::vector<uint8_t> b(text.begin(), text.end());
  b.push_back(0);
  return b;
}

// Dragged entries, each offering a URL and, when given, its name.
class CURLDrag : public CTransferData {
 public:
  CURLDrag& Add(const std::string& url, const std::string& name = "") {
    entries.emplace_back(url, name);
    return *this;
  }
  int32_t GetCount() override { return static_cast<int32_t>(entries.size()); }
  int32_t GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) override {
    if (index < 0 || index >= GetCount()) return kTransferNoItem;
    const auto& [url, name] = entries[size_t(index)];
    if (type != dtURL && (type != dtURLName || name.empty())) return kTransferWrongType;
    if (out != nullptr) *out = Bytes(type == dtURL ? url : name);
    return 0;
  }
  std::vector<std::pair<std::string, std::string>> entries;
};

class URLInfoTest : public DocumentFixture {
 protected:
  // The item's open (63, the reply 8 bytes in) with its address, then the information form
  // (60) named by the server's own info form id, with the item's name.
  void AnswerOpens(const std::string& address, uint32_t itemRights) {
    std::vector<uint8_t> item(kQVPRecordSize, 0);
    constexpr int32_t at = QVPOpenReply::kItemRecord;
    item[at + QVPOpenReply::kType] = 17;
    (void)QVPSet16(item.data(), at + QVPOpenReply::kObjectNumber, kReaderId);
    (void)QVPSet32(item.data(), at + QVPOpenReply::kRights, itemRights);
    (void)QVPSet16(item.data(), at + QVPOpenReply::kCodePage, 1252);
    responder.Queue(kQVPOpenListItem, item);
    vell::testing::RecordStreamBuilder url;
    url.Short(kFieldURL, kFieldURLType, Bytes(address));
    for (auto& r : vell::testing::StreamChunks(kReaderId, url.bytes(), 200)) responder.Queue(kQVPObjectData, r);

    std::vector<uint8_t> info(kQVPRecordSize, 0);
    info[QVPOpenReply::kType] = 17;
    (void)QVPSet16(info.data(), QVPOpenReply::kObjectNumber, kInfoId);
    (void)QVPSet32(info.data(), QVPOpenReply::kRights, kAttrEditable);
    (void)QVPSet16(info.data(), QVPOpenReply::kCodePage, 1252);
    (void)QVPSet16(info.data(), QVPOpenReply::kFormId, 52);
    responder.Queue(kQVPUnsolicitedOpen, info);
    vell::testing::RecordStreamBuilder name;
    name.Text(kBoxItemName, "Harbour mail");
    for (auto& r : vell::testing::StreamChunks(kInfoId, name.bytes(), 200)) responder.Queue(kQVPObjectData, r);
  }
  static CURLInfoDoc* InfoDoc(CAppSession* s) {
    for (CQVSendReply* o = s->FirstObject(); o != nullptr; o = o->nextObject)
      if (auto* d = dynamic_cast<CURLInfoDoc*>(o)) return d;
    return nullptr;
  }
  // The address the item's field 8012 was last given (its bytes follow as request 10).
  std::string LastStoredURL() {
    const ResponderMessage* bytes = responder.Last(kQVPInsertFieldData);
    if (bytes == nullptr || bytes->Word(QVPInsertRequest::kObject) != kReaderId) return "<none>";
    return std::string(reinterpret_cast<const char*>(&bytes->record[QVPInsertRequest::kBytes]));
  }
  size_t Count(int32_t code) {
    size_t n = 0;
    for (const ResponderMessage& m : responder.received()) n += m.code == code ? 1 : 0;
    return n;
  }
  void Edit(CURLInfoForm* form, int32_t id, const std::string& text) {
    CBox* box = form->GetBoxPtr(id, 0);
    ASSERT_NE(box, nullptr) << id;
    ASSERT_TRUE(form->SetBoxData(box, text.data(), static_cast<int32_t>(text.size())));
    (void)form->OnBoxAction(box);
  }
  void Choose(CURLInfoForm* form, int32_t kind) {
    CBox* group = form->GetBoxPtr(kBoxURLKind, 0);
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(form->SetBoxLong(group, kind));
    (void)form->OnBoxAction(group);
  }
  static bool Active(CURLInfoForm* form, int32_t id) {
    CBox* box = form->GetBoxPtr(id, 0);
    return box != nullptr && (box->Attrs & kBoxInactive) == 0;
  }
};

TEST_F(URLInfoTest, TheAddressShowsTakenApartAndEditsOfItsPartsWriteANewAddressWithoutPassword) {
  CAppSession* s = LoggedInApp();
  RefuseDesktopOpen(s);
  ASSERT_EQ(OpenURLInfo(s, 40, 3), 0);
  ASSERT_TRUE(Pump([&] { return responder.Last(kQVPItemInfo) != nullptr; }));
  const ResponderMessage* open = responder.Last(kQVPOpenListItem);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->Word(QVPOpenRequest::kContainer), 40);
  EXPECT_EQ(open->Word(QVPOpenRequest::kIndex), 3);
  EXPECT_EQ(open->record[QVPOpenRequest::kOpenFlags], 4);
  EXPECT_EQ(responder.Last(kQVPItemInfo)->Word(0), 40);
  EXPECT_EQ(responder.Last(kQVPItemInfo)->Word(2), 3);

  AnswerOpens("qvp://ann@Harbour,#12/Mail/Inbox", kAttrEditable);
  ASSERT_TRUE(Pump([&] {
    CURLInfoDoc* d = InfoDoc(s);
    return d != nullptr && d->complete() && d->pane != nullptr;
  }));
  CURLInfoDoc* doc = InfoDoc(s);
  EXPECT_EQ(doc->formId, kFormURLItem) << "the information shows on the URL form";
  auto* form = static_cast<CURLInfoForm*>(doc->pane);
  ASSERT_TRUE(Pump([&] { return !form->BoxText(kBoxURLText).empty(); }));
  EXPECT_EQ(form->BoxText(kBoxURLText), "qvp://ann@Harbour,#12/Mail/Inbox");
  EXPECT_EQ(form->BoxText(kFieldURL), "qvp://ann@Harbour,#12/Mail/Inbox");
  EXPECT_EQ(form->BoxText(kBoxItemName), "Harbour mail");
  EXPECT_EQ(form->URLKind(), kRadioPrivateURL);
  EXPECT_EQ(form->BoxText(kBoxSiteName), "Harbour");
  int32_t number = 0;
  ASSERT_TRUE(form->GetBoxLong(form->GetBoxPtr(kBoxSiteId, 0), &number));
  EXPECT_EQ(number, 12);
  EXPECT_EQ(form->BoxText(kBoxURLPath), "Mail/Inbox");
  EXPECT_EQ(form->BoxText(kBoxURLUser), "ann");
  EXPECT_TRUE(Active(form, kBoxURLUser));
  // The Advanced page, as the user sees it.
  if (auto* tabs = static_cast<CMainTabGroup*>(form->GetBoxByID(1000))) (void)tabs->SelectTab(1, 1);
  vell::testing::PumpPending();
  const char* base = std::getenv("VELL_TEST_TMP");
  EXPECT_TRUE(vell::testing::SaveWindowPng(doc->GetDocWindow()->hwnd,
                                           std::string(base != nullptr ? base : "/tmp") + "/url-get-info.png"));

  // A new site: the address is put together again and written into the item.
  Edit(form, kBoxSiteName, "Quay");
  EXPECT_EQ(form->BoxText(kBoxURLText), "qvp://ann@Quay,#12/Mail/Inbox");
  ASSERT_TRUE(Pump([&] { return LastStoredURL() == "qvp://ann@Quay,#12/Mail/Inbox"; }));
  // A password typed goes into no stored address.
  Edit(form, kBoxURLPassword, "secret");
  ASSERT_TRUE(Pump([&] { return Count(kQVPInsertFieldData) >= 2; }));
  EXPECT_EQ(form->BoxText(kBoxURLText).find("secret"), std::string::npos);
  EXPECT_EQ(LastStoredURL().find("secret"), std::string::npos);
  // Public: no user; the user boxes go inactive.
  Choose(form, kRadioPublicURL);
  EXPECT_EQ(form->BoxText(kBoxURLText), "qvp://Quay,#12/Mail/Inbox");
  EXPECT_FALSE(Active(form, kBoxURLUser));
  EXPECT_TRUE(Active(form, kBoxSiteName));
  // Private again: the user comes back.
  Choose(form, kRadioPrivateURL);
  EXPECT_EQ(form->BoxText(kBoxURLText), "qvp://ann@Quay,#12/Mail/Inbox");
  // An Internet address typed whole: the qvp boxes go inactive.
  Edit(form, kBoxURLText, "https://example.org/notes");
  EXPECT_EQ(form->URLKind(), kRadioInternetURL);
  EXPECT_FALSE(Active(form, kBoxSiteName));
  EXPECT_EQ(form->BoxText(kFieldURL), "https://example.org/notes");

  // Save: the address into the item, the name into the information form.
  Edit(form, kBoxItemName, "Notes");
  EXPECT_EQ(form->DoCommand(5), 1);
  ASSERT_TRUE(Pump([&] { return LastStoredURL() == "https://example.org/notes"; }));
  bool named = false;
  for (const ResponderMessage& m : responder.received())
    if (m.code == kQVPUpdateField && m.Word(QVPUpdateRequest::kObject) == kInfoId &&
        m.Word(QVPUpdateRequest::kFieldId) == kBoxItemName)
      named = std::string(reinterpret_cast<const char*>(&m.record[QVPUpdateRequest::kValue + 1]),
                          m.record[QVPUpdateRequest::kValue]) == "Notes";
  EXPECT_TRUE(named);

  // A URL dragged onto the form: taken apart into the boxes, its name the item's, and saved.
  CURLDrag drag;
  drag.Add("qvp://bob@Dock,#3/Notes", "Dock notes");
  EXPECT_EQ(form->DragAction(0, 1, 20, 20, &drag), 1);
  EXPECT_EQ(form->DragAction(1, 1, 24, 24, &drag), 1);
  EXPECT_EQ(form->DragAction(3, 1, 24, 24, &drag), 1);
  EXPECT_EQ(form->BoxText(kBoxURLText), "qvp://bob@Dock,#3/Notes");
  EXPECT_EQ(form->URLKind(), kRadioPrivateURL);
  EXPECT_EQ(form->BoxText(kBoxSiteName), "Dock");
  EXPECT_EQ(form->BoxText(kBoxItemName), "Dock notes");
  ProcessCommandQueue();
  ASSERT_TRUE(Pump([&] { return LastStoredURL() == "qvp://bob@Dock,#3/Notes"; }));
  // A URL over 1023 bytes is refused and changes nothing.
  CURLDrag longDrag;
  longDrag.Add("https://example.org/" + std::string(1100, 'a'));
  EXPECT_EQ(form->DragAction(0, 1, 20, 20, &longDrag), 1);
  EXPECT_EQ(form->DragAction(3, 1, 20, 20, &longDrag), 0);
  EXPECT_EQ(form->BoxText(kBoxURLText), "qvp://bob@Dock,#3/Notes");
}

TEST_F(URLInfoTest, AnItemThatMayNotBeChangedLeavesTheFormReadOnly) {
  CAppSession* s = LoggedInApp();
  RefuseDesktopOpen(s);
  ASSERT_EQ(OpenURLInfo(s, 40, 4), 0);
  AnswerOpens("http://example.com/", 0);
  ASSERT_TRUE(Pump([&] {
    CURLInfoDoc* d = InfoDoc(s);
    return d != nullptr && d->complete() && d->pane != nullptr &&
           !static_cast<CURLInfoForm*>(d->pane)->BoxText(kBoxURLText).empty();
  }));
  CURLInfoDoc* doc = InfoDoc(s);
  EXPECT_EQ(doc->attributes & kAttrEditable, 0u);
  EXPECT_EQ(doc->pane->GetRefCon(), 0);
  EXPECT_EQ(static_cast<CURLInfoForm*>(doc->pane)->URLKind(), kRadioInternetURL);
}

}  // namespace
