// Records kept in objects' forms data: saved to a document on disk and loaded back, single
// fields read, copied and appended, and fields sent to the client as object data.
#include "server/service/formobject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/service/retrieval.h"
#include "server/service/servicereset.h"
#include "server/session/formfields.h"
#include "server/session/session.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/objclose.h"
#include "server/store/tests/storecore_fixture.h"

namespace {

using vell::testing::AsSession;
using vell::testing::Obj;

struct Sent {
  int32_t code;
  std::vector<uint8_t> bytes;
};
std::vector<Sent> gSent;

// Takes the place of the object service's sender and copies the bytes, so the tests can look at
// them after the sender's buffer is gone.
KLErr Capture(Session*, int32_t code, uint8_t* record, int32_t length) {
  gSent.push_back({code, std::vector<uint8_t>(record, record + length)});
  return 0;
}

// The record the tests keep: a 20-character name at 0, a number at 22, a flag word at 24.
constexpr size_t kRecordSize = 96;
// The entry of zeros ends the map. For the flag field the 2 is a bit number: Record sets bit 2,
// value 4, in byte 26.
const FieldMapEntry kMap[] = {
    {1001, 1, kWireText, 0, 20}, {1002, 3, kWireLong, 22, 0}, {1003, 4, kWireShort, 26, 2}, {0, 0, 0, 0, 0}};

// The name may be at most 20 characters, so that it stays clear of the number. That sits at 22,
// which is not a multiple of 4, hence the memcpy, and is kept in the machine's own byte order.
std::vector<uint8_t> Record(const std::string& name, int32_t number, bool flag) {
  std::vector<uint8_t> r(kRecordSize);
  r[0] = static_cast<uint8_t>(name.size());
  std::memcpy(r.data() + 1, name.data(), name.size());
  std::memcpy(r.data() + 22, &number, 4);
  r[26] = flag ? 4 : 0;
  return r;
}

// A bare header with no forms data after it, so the first field a test adds starts at 0.
std::string DocumentWithForm(int16_t formId) {
  DocHeader h;
  h.SetU32(DocHeader::kMagic, kObjMagic);
  h.SetU32(DocHeader::kOriginSite, kDocumentMagic);
  h.SetI16(DocHeader::kFormId, formId);
  return std::string(reinterpret_cast<const char*>(h.bytes()), DocHeader::kSize);
}

class FormObjectTest : public vell::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    gSent.clear();
    ObjSvcSetSender(Capture);
    client_.number = 3;
    client_.memLimit = 10000000;
    client_.state = kSessLoggedIn;
    ASSERT_TRUE(env_.Write("C1/DOC", DocumentWithForm(77)));
  }
  void TearDown() override { ResetServiceState(); }
  ObjectId Doc() const { return Obj(folder_, "DOC", kObjDocument); }
  Session client_;
  AsSession as_{&client_};
};

TEST_F(FormObjectTest, RecordSavedToADocumentLoadsBackFromDisk) {
  const std::vector<uint8_t> saved = Record("Quarterly", -7, true);
  ASSERT_EQ(SaveRecordToFormObj(Doc(), saved.data(), saved.size(), kMap), 0);
  // Saving again replaces the fields in place: the form does not grow.
  const std::vector<uint8_t> changed = Record("Annual", 12, false);
  ASSERT_EQ(SaveRecordToFormObj(Doc(), changed.data(), changed.size(), kMap), 0);

  const ObjectId id = Doc();
  std::vector<uint8_t> back(kRecordSize);
  ASSERT_EQ(LoadRecordFromForm(&id, 77, nullptr, back.data(), back.size(), kMap, 0), 0);
  EXPECT_EQ(back, changed);
  std::vector<uint8_t> other(kRecordSize);
  ASSERT_EQ(LoadRecordFromForm(&id, 78, nullptr, other.data(), other.size(), kMap, 0), 0);
  EXPECT_EQ(other, std::vector<uint8_t>(kRecordSize)) << "another form is left alone";

  OCB* b = Open("DOC", kObjDocument);
  ASSERT_NE(b, nullptr);
  SM* sm = nullptr;
  uint32_t base = 0, length = 0;
  ASSERT_EQ(GetObjFormData(b, &sm, &base, &length), 0);
  // Each field has a 4-byte header and a 2-byte wire type. The name adds a length byte and 6
  // characters, the number 4 bytes and the flag 2: 13 + 10 + 8 = 31, where the first save with
  // "Quarterly" needed 34.
  EXPECT_EQ(length, (4 + 2 + 1 + 6) + (4 + 6) + (4 + 4)) << "three fields, each once";
  char text[8];
  ASSERT_EQ(ReadFormField(b, 1001, text, sizeof text), 0);
  EXPECT_STREQ(text, "Annual");
  // The buffer size counts the closing zero, so 4 bytes hold three characters.
  ASSERT_EQ(ReadFormField(b, 1001, text, 4), 0);
  EXPECT_STREQ(text, "Ann");
  EXPECT_EQ(ReadFormField(b, 1002, text, sizeof text), 1014) << "a number is no text";
  EXPECT_EQ(ReadFormField(b, 1009, text, sizeof text), 1081);
  EXPECT_EQ(ObjClose(b, kCloseFromNoList), 0);
}

TEST_F(FormObjectTest, FieldsAppendedCopiedAndTheirHeadersRead) {
  OCB* b = Open("DOC", kObjDocument);
  ASSERT_NE(b, nullptr);
  // An empty name still makes a field of 7 bytes, on which the skip option is tried below.
  const std::vector<uint8_t> rec = Record("", 5, true);
  uint32_t written = 0;
  // The document had no forms data, so written (7 + 10 + 8 = 25) is also the offset where the next
  // field will begin.
  ASSERT_EQ(SaveRecordToForm(b, rec.data(), rec.size(), kMap, &written, false), 0);
  EXPECT_EQ(written, (4 + 3) + (4 + 6) + (4 + 4)) << "append mode reports the bytes written";

  // Half a field is refused whole; whole fields go in.
  const uint8_t torn[] = {0x03, 0xEE, 0, 9, 0, 6};
  // The header announces 9 bytes for field 1006, but only 2 follow.
  EXPECT_EQ(AppendFormData(torn, sizeof torn, b), 1050);
  uint8_t longField[kLongFieldHeader + 4] = {};
  // Builds the header of field 2000 with extra 3 and a length of 4; the two bytes set below
  // complete a big-endian wire type and the value 9.
  ASSERT_EQ(MakeFieldHeader(2000, 3, 4, longField), kLongFieldHeader);
  longField[kLongFieldHeader + 1] = kWireShort;
  longField[kLongFieldHeader + 3] = 9;
  ASSERT_EQ(AppendFormData(longField, sizeof longField, b), 0);

  uint8_t header[12];
  size_t size = 0;
  ASSERT_EQ(ReadFieldHeaderAt(b, 0, header, &size), 0);
  EXPECT_EQ(size, kShortFieldHeader);
  EXPECT_EQ(FormFieldID(header), 1001);
  ASSERT_EQ(ReadFieldHeaderAt(b, written, header, &size), 0);
  EXPECT_EQ(size, kLongFieldHeader);
  EXPECT_EQ(FormFieldID(header), 2000);
  EXPECT_EQ(FormFieldExtra(header), 3u);
  EXPECT_EQ(ReadFieldHeaderAt(b, written + sizeof longField, header, &size), 1007) << "past the forms data";

  uint8_t out[64] = {};
  size_t at = 0;
  EXPECT_EQ(CopyFormFieldTo(1001, b, out, &at, sizeof out, kCopyFieldSkipEmpty), 0);
  EXPECT_EQ(at, 0u) << "an empty text is skipped";
  EXPECT_EQ(CopyFormFieldTo(1001, b, out, &at, sizeof out, 0), 0);
  EXPECT_EQ(at, 7u);
  EXPECT_EQ(CopyFormFieldTo(1777, b, out, &at, sizeof out, 0), 1081);
  EXPECT_EQ(CopyFormFieldTo(1777, b, out, &at, sizeof out, kCopyFieldMissingOk), 0);
  // With 7 bytes already used, a limit of 12 leaves 5 for a field of 10, and a limit of 7 leaves
  // none; each case has its own code. Neither may move the position, or the fields read back below
  // would not follow one another.
  EXPECT_EQ(CopyFormFieldTo(1002, b, out, &at, 12, 0), 1018) << "does not fit";
  EXPECT_EQ(CopyFormFieldTo(1002, b, out, &at, 7, 0), 1020) << "no room left at all";
  EXPECT_EQ(CopyFormFieldTo(1002, b, out, &at, sizeof out, 0), 0);
  std::vector<uint8_t> back(kRecordSize);
  ASSERT_EQ(ReadTaggedFields(out, at, back.data(), back.size(), kMap), 0);
  EXPECT_EQ(std::memcmp(back.data() + 22, rec.data() + 22, 4), 0);
  EXPECT_EQ(ObjClose(b, kCloseFromNoList), 0);
}

TEST_F(FormObjectTest, FieldsGoToTheClientAsObjectData) {
  std::vector<uint8_t> rec = Record("Hi", 0x01020304, false);
  ASSERT_EQ(SendFieldsToClient(&client_, 5, 0, rec.data(), rec.size(), kMap), 0);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].code, 8);
  EXPECT_EQ(QVPRec16(gSent[0].bytes.data(), QVPObjectData::kObjectNumber), 5);
  EXPECT_EQ(QVPRec16(gSent[0].bytes.data(), QVPObjectData::kDataType), 20);
  // 27 is 9 for the name "Hi", 10 for the number and 8 for the flag; the top bit is set in
  // addition to that length.
  EXPECT_EQ(QVPRec16(gSent[0].bytes.data(), QVPObjectData::kLength), 0x8000 | 27);
  std::vector<uint8_t> back(kRecordSize);
  ASSERT_EQ(ReadTaggedFields(gSent[0].bytes.data() + QVPObjectData::kBytes, 27, back.data(), back.size(), kMap), 0);
  EXPECT_EQ(back, rec);
  EXPECT_EQ(SendFieldsToClient(nullptr, 5, 0, rec.data(), rec.size(), kMap), 0);
  EXPECT_EQ(gSent.size(), 1u) << "nothing without a session";

  // One field, then two when the record's word at 82 is not negative.
  OCB* b = Open("DOC", kObjDocument);
  ASSERT_NE(b, nullptr);
  b->ref = 9;
  // Two bytes of 0xFF make the word -1, so only the first entry is sent; the zero used further
  // down counts as not negative.
  rec[82] = 0xFF;
  rec[83] = 0xFF;
  gSent.clear();
  // Starting at the second entry leaves the name out. Here the data type is the field id itself,
  // not the 20 used for a whole record.
  ASSERT_EQ(SendFormFieldData(&client_, b, rec.data(), rec.size(), &kMap[1]), 0);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(QVPRec16(gSent[0].bytes.data(), QVPObjectData::kDataType), 1002);
  EXPECT_EQ(QVPRec16(gSent[0].bytes.data(), QVPObjectData::kLength), 0x8000 | 6);
  // The bytes are the wire type 14 and the number, most significant byte first; the 4-byte field
  // header is not sent.
  EXPECT_EQ(std::vector<uint8_t>(gSent[0].bytes.begin() + QVPObjectData::kBytes, gSent[0].bytes.end()),
            (std::vector<uint8_t>{0, 14, 1, 2, 3, 4}));
  rec[82] = rec[83] = 0;
  gSent.clear();
  ASSERT_EQ(SendFormFieldData(&client_, b, rec.data(), rec.size(), &kMap[1]), 0);
  ASSERT_EQ(gSent.size(), 2u);
  EXPECT_EQ(QVPRec16(gSent[1].bytes.data(), QVPObjectData::kDataType), 1003);
  EXPECT_EQ(ObjClose(b, kCloseFromNoList), 0);
}

}  // namespace
