// The built-in search extension, asked as the server asks it: the folder, the text and the
// options go in as parts, and the walk comes back one part at a time. Also a search document
// opened by the client, whose hits arrive as the items of its result list.
#include "server/dbext/dbsearch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/dbext/dbdoc.h"
#include "server/dbext/dbext.h"
#include "server/dbext/dbtrans.h"
#include "server/dispatch/dispatcher.h"
#include "platform/win32/file.h"
#include "server/log/statslog.h"
#include "server/dispatch/tests/request_fixture.h"
#include "server/dispatch/tests/stats_capture.h"
#include "server/service/driveret.h"
#include "server/service/itemscan.h"
#include "server/service/objopen.h"
#include "server/session/formfields.h"
#include "server/service/tests/listing_fixture.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/privileges.h"
#include "server/store/format/srverrors.h"
#include "server/store/items/itemrec.h"
#include "server/store/objects/openobj.h"
#include "server/store/tests/storecore_fixture.h"

namespace {

using vell::testing::ContainerFile;
using vell::testing::ListItem;
using vell::testing::SentMessage;
using vell::testing::SentMessages;

constexpr uint32_t kHierarchical = 0x01, kSubject = 0x02, kContent = 0x04;

// A document file whose header holds `subject` and whose body is `body`.
std::string Doc(const std::string& subject, const std::string& body, int16_t formId = 0) {
  std::string bytes = vell::testing::DocumentBytes(true, body);
  DocHeader h;
  std::memcpy(h.bytes(), bytes.data(), DocHeader::kSize);
  unsigned char s[64] = {};
  s[0] = static_cast<unsigned char>(subject.size());
  std::memcpy(s + 1, subject.data(), subject.size());
  h.SetSubject(s);
  h.SetI16(DocHeader::kFormId, formId);
  std::memcpy(bytes.data(), h.bytes(), DocHeader::kSize);
  return bytes;
}

ItemRec WithSubject(ItemRec item, const std::string& subject) {
  unsigned char s[64] = {};
  s[0] = static_cast<unsigned char>(subject.size());
  std::memcpy(s + 1, subject.data(), subject.size());
  item.SetPStr(ItemRec::kSubject, ItemRec::kSubjectField, s);
  return item;
}

// A part as the host holds it: the u16 kind, then the value.
std::vector<uint8_t> TextValue(const std::string& text) {
  std::vector<uint8_t> v{0, 0, static_cast<uint8_t>(text.size())};
  v.insert(v.end(), text.begin(), text.end());
  return v;
}
std::vector<uint8_t> ShortValue(uint16_t n) { return {6, 0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}; }

struct Hit {
  std::string name;
  std::string subject;
  uint32_t pathId = 0;
  uint16_t containerType = 0;
};

struct Walk {
  std::string text;                 // part 8000
  std::vector<std::string> status;  // parts 1900
  std::vector<Hit> hits;
  int ends = 0;                     // parts 24
  int32_t error = 0;
};

class SearchTest : public vell::testing::RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    s_.privileges[0] |= kPrivSearchForm;
    s_.clientVersion = 5802;
    SetBuiltinSearchEntry(&SearchEntry);
    InstallDbDocumentHooks();
    // Memory forms take their ids from the store's counters.
    ItemRecSetHooks({[](uint32_t, uint32_t) -> KLErr { return 0; }, nullptr});
    // No DBEXT folder: the built-in entries alone.
    (void)LoadDbExtensions("/nonexistent/DBEXT");
    search_ = DbExtensionAt(0);
    ASSERT_NE(search_, nullptr);
  }
  void TearDown() override {
    RequestTest::TearDown();
    ResetItemRecHooks();
    UnloadDbExtensions();
    RemoveDbDocumentHooks();
    SetBuiltinSearchEntry(nullptr);
  }

  // Writes C1/<file> as a folder of `items` and gives its id.
  ObjectId Folder(const std::string& file, const std::vector<ItemRec>& items) {
    EXPECT_TRUE(env_.Write("C1/" + file, ContainerFile(kObjFolder, items)));
    return vell::testing::Obj(folder_, file, kObjFolder);
  }
  ItemRec FolderItem(const std::string& name, const std::string& file) {
    return ListItem(kObjFolder, name, static_cast<int32_t>(folder_), file);
  }
  ItemRec Message(const std::string& name, const std::string& file, const std::string& subject, const std::string& body,
                  const std::string& docSubject = "") {
    EXPECT_TRUE(env_.Write("C1/" + file, Doc(docSubject.empty() ? subject : docSubject, body)));
    return WithSubject(ListItem(kObjMessage, name, static_cast<int32_t>(folder_), file), subject);
  }

  uint32_t Begin() {
    uint32_t t = 0;
    EXPECT_EQ(DbBeginTransaction(search_, 8000, 0, &t), 0);
    return t;
  }
  void Send(uint32_t t, uint16_t part, const std::vector<uint8_t>& value) {
    EXPECT_EQ(DbSendPart(search_, t, part, value.data(), static_cast<int32_t>(value.size()), true, 0), 0) << part;
  }
  // Starts a search of `where` for `text` with `options` (Subject is on unless cleared).
  uint32_t Start(const ObjectId& where, const std::string& startName, const std::string& text, uint32_t options) {
    const uint32_t t = Begin();
    std::vector<uint8_t> folder(42);
    std::memcpy(folder.data(), &where, sizeof where);
    Send(t, 812, folder);
    std::vector<uint8_t> name(32);
    name[0] = static_cast<uint8_t>(startName.size());
    std::memcpy(name.data() + 1, startName.data(), startName.size());
    Send(t, 813, name);
    Send(t, 1202, TextValue(text));
    const std::pair<uint16_t, uint32_t> bits[] = {{1204, kHierarchical}, {1205, kContent}, {1208, kSubject}};
    for (const auto& [part, bit] : bits) Send(t, part, ShortValue((options & bit) != 0 ? 1 : 0));
    EXPECT_EQ(DbEndInput(search_, t), 0);
    return t;
  }
  // Runs the search to its end as the retrieval does: state, then a part when one is ready.
  Walk Run(uint32_t t) {
    vell::testing::AsSession as(&s_);
    Walk w;
    for (int guard = 0; guard < 100000; ++guard) {
      uint32_t state = 0, moved = 0;
      w.error = DbTransactionState(search_, t, &state, &moved);
      if (w.error != 0 || state == kDBStateFinished) break;
      if (state != kDBStatePartReady) continue;
      DBFetchedPart p;
      w.error = DbFetchPart(search_, t, kSearchHitSize, &p);
      if (w.error != 0) break;
      const auto text = [&p] { return std::string(p.bytes.begin() + 3, p.bytes.begin() + 3 + p.bytes[2]); };
      if (p.partId == 8000) w.text = text();
      if (p.partId == 1900) w.status.push_back(text());
      if (p.partId == 24) ++w.ends;
      if (p.partId == kDBPartItemRecord) {
        ItemRec item;
        std::memcpy(item.bytes(), p.bytes.data(), ItemRec::kSize);
        unsigned char n[64] = {}, s[64] = {};
        item.GetPStr(ItemRec::kName, ItemRec::kNameField, n);
        item.GetPStr(ItemRec::kSubject, ItemRec::kSubjectField, s);
        Hit h{std::string(reinterpret_cast<char*>(n + 1), n[0]), std::string(reinterpret_cast<char*>(s + 1), s[0])};
        std::memcpy(&h.pathId, p.bytes.data() + 516, 4);
        std::memcpy(&h.containerType, p.bytes.data() + 520, 2);
        w.hits.push_back(h);
      }
    }
    return w;
  }
  std::string PathOf(uint32_t t, uint32_t pathId) {
    DBPathBlock b{};
    b.head.context = search_->context;
    b.head.transaction = t;
    b.head.selector = kDBItemPath;
    b.itemKey = pathId;
    CallDbExtension(search_, &b.head);
    EXPECT_EQ(b.head.rc, 0);
    return std::string(reinterpret_cast<char*>(b.text + 1), b.text[0]);
  }

  DBExtensionRecord* search_ = nullptr;
};

TEST_F(SearchTest, HierarchicalSearchEntersTwentyLevelsAndNamesEachHitsFolder) {
  // L0 holds L1 ... L24; each level holds a message whose body has the text.
  for (int level = 24; level >= 0; --level) {
    const std::string n = std::to_string(level);
    std::vector<ItemRec> items{Message("Doc" + n, "D" + n, "", "a needle in level " + n)};
    if (level < 24) items.push_back(FolderItem("L" + std::to_string(level + 1), "L" + std::to_string(level + 1)));
    (void)Folder("L" + n, items);
  }
  const uint32_t t = Start(vell::testing::Obj(folder_, "L0", kObjFolder), "L0", "NEEDLE", kHierarchical | kContent);
  const Walk w = Run(t);
  EXPECT_EQ(w.error, 0);
  EXPECT_EQ(w.text, "NEEDLE") << "the text as given";
  ASSERT_EQ(w.hits.size(), 21u) << "the start folder and 20 stacked levels";
  EXPECT_EQ(w.ends, 21);
  EXPECT_EQ(w.status.front(), "L0");
  EXPECT_EQ(w.status.back(), "") << "the end of the walk";
  // The folders list newest first (the header's order bit), so each subfolder is entered
  // before the message beside it: the deepest hit comes first.
  EXPECT_EQ(w.hits[0].name, "Doc20");
  EXPECT_EQ(w.hits[20].name, "Doc0");
  EXPECT_EQ(w.hits[20].containerType, kObjFolder);
  EXPECT_EQ(w.hits[20].subject, "needle in level 0") << "no subject: the text from the match on";
  std::string deepest = "L0";
  for (int level = 1; level <= 20; ++level) deepest += ":L" + std::to_string(level);
  EXPECT_EQ(PathOf(t, w.hits[0].pathId), deepest);
  EXPECT_EQ(PathOf(t, w.hits[18].pathId), "L0:L1:L2");
  EXPECT_EQ(PathOf(t, w.hits[20].pathId), "L0");
  EXPECT_EQ(PathOf(t, 0), "") << "ids outside the table give an empty path";
  EXPECT_EQ(PathOf(t, 0xFFFF), "");
  EXPECT_EQ(DbEndTransaction(search_, t), 0);
}

TEST_F(SearchTest, ItemsMatchByTheirFields) {
  const std::string cut(41, 'x');  // an item subject of 41 characters may have been cut
  const ObjectId where = Folder(
      "F", {WithSubject(ListItem(kObjMessage, "Quick", static_cast<int32_t>(folder_), "Missing"), "Quarterly report"),
            Message("Cut", "C", cut, "", "x quarterly x"),
            Message("Plain", "P", "Other", "nothing here"),
            Message("Snippet", "S", "", "line one\r\nthe QUARTERLY\tfigures are in, and more text follows it"),
            FolderItem("Sub", "Sub")});
  (void)Folder("Sub", {Message("Below", "B", "quarterly", "")});

  struct Case {
    const char* text;
    uint32_t options;
    std::vector<std::string> hits;
  };
  const Case cases[] = {
      // The item's own subject answers without opening its document ("Missing" does not exist).
      // The folder lists newest first: from Sub back to Quick.
      {"quarterly", kSubject, {"Cut", "Quick"}},
      {"quarterly", kSubject | kContent, {"Snippet", "Cut", "Quick"}},
      {"quarterly", kSubject | kHierarchical, {"Below", "Cut", "Quick"}},
      {"", kContent, {"Snippet", "Plain", "Cut"}},  // the empty text matches every body
      {"absent", kSubject | kContent | kHierarchical, {}},
  };
  for (const Case& c : cases) {
    const Walk w = Run(Start(where, "F", c.text, c.options));
    std::vector<std::string> names;
    for (const Hit& h : w.hits) names.push_back(h.name);
    EXPECT_EQ(names, c.hits) << c.text << " " << c.options;
    for (const Hit& h : w.hits) {
      if (h.name == "Snippet" && *c.text != 0) {
        EXPECT_EQ(h.subject, "QUARTERLY figures are in, and more text f");
      }
    }
  }
}

TEST_F(SearchTest, TheEndOfASearchIsAStatisticsLine) {
  ASSERT_TRUE(env_.Write("C1/CF", ContainerFile(kObjConference, {Message("One", "O", "agenda", ""),
                                                                 Message("Two", "T", "agenda", "")})));
  const ObjectId conference = vell::testing::Obj(folder_, "CF", kObjConference);
  // With the search's statistics on, the end of a search is a line of event 35.
  std::vector<std::string> lines;
  {
    vell::testing::StatsCapture stats({35});
    const uint32_t t = Start(conference, "Talk", "agenda", kSubject | kContent);
    (void)Run(t);
    EXPECT_EQ(DbEndTransaction(search_, t), 0);
    lines = stats.lines;
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 3), "35:");
  // Blank-delimited (no delimiter set): the start's name, the text as searched, the options,
  // the hits and the seconds taken.
  EXPECT_NE(lines[0].find(" Talk AGENDA Subject Content  2 0"), std::string::npos) << lines[0];
}

TEST_F(SearchTest, ContextsAreBoundedAndKnown) {
  std::vector<uint32_t> open;
  for (int i = 0; i < kMaxSearches; ++i) open.push_back(Begin());
  uint32_t t = 0;
  EXPECT_EQ(DbBeginTransaction(search_, 8000, 0, &t), 1018) << "a 65th search";
  uint32_t state = 0, moved = 0;
  EXPECT_EQ(DbTransactionState(search_, 0, &state, &moved), 7005);
  EXPECT_EQ(DbTransactionState(search_, 65, &state, &moved), 7005);
  for (uint32_t id : open) EXPECT_EQ(DbEndTransaction(search_, id), 0);
  EXPECT_EQ(DbEndTransaction(search_, open[0]), 7005) << "ended already";
  // No folder to search: done at once.
  t = Begin();
  EXPECT_EQ(DbEndInput(search_, t), 0);
  EXPECT_EQ(DbTransactionState(search_, t, &state, &moved), 0);
  EXPECT_EQ(state, kDBStateFinished);
  EXPECT_EQ(DbEndTransaction(search_, t), 0);
}

// Find pressed again while the user's search form is open: the server answers with the copy
// the user is filling in (reply 62, the same object), not a second, empty copy.
TEST_F(SearchTest, TheSearchFormAskedForAgainIsTheCopyAlreadyOpen) {
  ASSERT_EQ(Open(9, 0), 0);
  ASSERT_EQ(SentMessages().size(), 1u);
  EXPECT_EQ(SentMessages()[0].code, 7);
  const uint16_t form = opened_;
  (void)Stream();
  std::vector<uint8_t> again = Record();
  (void)QVPSet16(again.data(), QVPOpenRequest::kContainer, 9);
  SentMessages().clear();
  {
    vell::testing::AsSession as(&s_);
    EXPECT_EQ(DispatchRequest(&s_, 7, again.data()), 0);
  }
  ASSERT_EQ(SentMessages().size(), 1u);
  EXPECT_EQ(SentMessages()[0].code, 62);
  EXPECT_EQ(SentMessages()[0].U16(QVPOpenReply::kObjectNumber), form);
  EXPECT_TRUE(Stream().empty()) << "nothing streams again";
}

TEST_F(SearchTest, ASearchDocumentListsItsHitsAsItems) {
  const int32_t home = static_cast<int32_t>(folder_);
  ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjDocument, "Find", home, "Q"),
                                                                  Message("Hit", "H", "budget", "")})));
  // The search form: the text and the Subject option, as the client stores them (big-endian).
  const std::string fields("\x04\xB2\x00\x09\x00\x00\x06" "budget" "\x04\xB8\x00\x04\x00\x06\x00\x01", 21);
  std::string doc = Doc("", "", 8000);
  DocHeader h;
  std::memcpy(h.bytes(), doc.data(), DocHeader::kSize);
  h.SetU32(DocHeader::kFormLength, static_cast<uint32_t>(fields.size()));
  std::memcpy(doc.data(), h.bytes(), DocHeader::kSize);
  doc.resize(static_cast<size_t>(DataTypeOffset(h, 20, true)));
  doc += fields;
  ASSERT_TRUE(env_.Write("C1/Q", doc));
  ASSERT_EQ(Open(0, 0), 0);
  const uint16_t desk = opened_;
  FindOCB(&s_, desk, nullptr)->rights = 0xFFFFFFFF;

  // Opening the search form gives a copy to fill in; sending the copy starts the search.
  std::vector<uint8_t> r = Record();
  (void)QVPSet16(r.data(), QVPOpenRequest::kContainer, desk);
  (void)QVPSet16(r.data(), QVPOpenRequest::kIndex, 0);
  (void)QVPSet16(r.data(), QVPOpenRequest::kClientRef, 77);
  SentMessages().clear();
  std::vector<SentMessage> sent;
  {
    vell::testing::AsSession as(&s_);
    EXPECT_EQ(DispatchRequest(&s_, 7, r.data()), 0);
    sent = SentMessages();
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 7);
  EXPECT_EQ(sent[0].U16(0), 0);
  EXPECT_EQ(sent[0].record[QVPOpenReply::kType], kObjFormDoc) << "the memory-form copy";
  const uint16_t form = sent[0].U16(QVPOpenReply::kObjectNumber);
  (void)Stream();

  r = Record();
  (void)QVPSet16(r.data(), QVPSendRequest::kContainer, form);
  (void)QVPSet16(r.data(), QVPSendRequest::kIndex, 0xFFFF);
  SentMessages().clear();
  {
    vell::testing::AsSession as(&s_);
    EXPECT_EQ(DispatchRequest(&s_, 26, r.data()), 0);
    sent = SentMessages();
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].code, 60);
  EXPECT_EQ(sent[0].record[QVPOpenReply::kType], kObjHit) << "a result list";
  const uint16_t list = sent[0].U16(QVPOpenReply::kObjectNumber);
  EXPECT_EQ(sent[1].code, 26);
  EXPECT_EQ(sent[1].U16(0), 0);

  std::vector<SentMessage> stream;
  for (int pass = 0; pass < 200; ++pass) {
    SentMessages().clear();
    vell::testing::AsSession as(&s_);
    bool idle = false;
    ASSERT_EQ(DriveRet(&s_, &idle).code(), 0);
    for (const SentMessage& m : SentMessages()) stream.push_back(m);
    if (!stream.empty() && stream.back().U16(QVPObjectData::kDataType) == 24 && stream.back().code == 8) break;
  }
  std::vector<std::string> items;
  for (const SentMessage& m : stream)
    if (m.code == 8 && m.U16(QVPObjectData::kDataType) == kDataList) items.push_back(m.PStr(QVPItemData::kName));
  EXPECT_EQ(items, std::vector<std::string>{"Hit"});
  // Item 0 of the list is the hit itself.
  OCB* answer = FindOCB(&s_, list, nullptr);
  ASSERT_NE(answer, nullptr);
  ItemRec first;
  ASSERT_EQ(ReadItemAt(answer, 0, &first).code(), 0);
  EXPECT_EQ(first.type(), kObjMessage);
  EXPECT_EQ(ReadItemAt(answer, 1, &first).code(), kSrvErrInvalidObjID);

  // The hit's Info form names the folder the search found it in, as the search knows it: its
  // path text and its folder chain (field 8018).
  r = Record();
  (void)QVPSet16(r.data(), 0, list);
  (void)QVPSet16(r.data(), 2, 0);
  SentMessages().clear();
  {
    vell::testing::AsSession as(&s_);
    EXPECT_EQ(DispatchRequest(&s_, 19, r.data()), 0);
    sent = SentMessages();
  }
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].code, 60);
  const uint16_t info = sent[0].U16(QVPOpenReply::kObjectNumber);
  std::vector<uint8_t> infoData;
  for (const SentMessage& m : sent)
    if (m.code == 8 && m.U16(QVPObjectData::kObjectNumber) == info && m.U16(QVPObjectData::kDataType) == kDataForm)
      infoData.insert(infoData.end(), m.record.begin() + QVPObjectData::kBytes,
                  m.record.begin() + QVPObjectData::kBytes + (m.U16(QVPObjectData::kLength) & QVPObjectData::kLengthMask));
  for (const SentMessage& m : Stream())
    if (m.code == 8 && m.U16(QVPObjectData::kObjectNumber) == info && m.U16(QVPObjectData::kDataType) == kDataForm)
      infoData.insert(infoData.end(), m.record.begin() + QVPObjectData::kBytes,
                  m.record.begin() + QVPObjectData::kBytes + (m.U16(QVPObjectData::kLength) & QVPObjectData::kLengthMask));
  std::map<uint16_t, std::string> texts;
  for (size_t at = 0; at < infoData.size();) {
    uint16_t id = 0;
    uint32_t extra = 0, n = 0;
    const uint8_t* value = nullptr;
    if (NextFormField(infoData.data(), infoData.size(), at, &id, &extra, &value, &n, &at) != 0) break;
    if (n >= 3 && value[0] == 0 && value[1] == 0 && value[2] <= n - 3)
      texts[id] = std::string(reinterpret_cast<const char*>(value + 3), value[2]);
  }
  EXPECT_EQ(texts[1020], "Find") << "the path text: the search's start, the document's own container";
  EXPECT_EQ(texts[8018], "Find");
}

}  // namespace
