// Form data on containers through requests 9, 10 and 11: the container's own forms area
// (written back ahead of its items at close) and the small forms areas of item records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/qvp_records.h"
#include "server/dispatch/objrequests.h"
#include "server/dispatch/tests/request_fixture.h"
#include "server/dispatch/updaterequests.h"
#include "server/service/contforms.h"
#include "server/service/itemscan.h"
#include "server/session/formfields.h"
#include "server/service/objopen.h"
#include "server/service/objupdate.h"
#include "server/service/tests/listing_fixture.h"
#include "server/store/objects/objdata.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/sessions/sessionrec.h"

namespace {

using vell::testing::AsSession;
using vell::testing::ContainerFile;
using vell::testing::ListItem;
using Sent = vell::testing::SentMessage;

// A folder of 512-byte item records (item extra 328) holding one note.
std::string LargeItemFolder(int32_t home) {
  DirHeader h = DirHeader::New(kObjFolder, kItemExtraLarge);
  h.SetU16(DirHeader::kItemCount, 1);
  std::string bytes(reinterpret_cast<const char*>(h.bytes()), DirHeader::kSize);
  const ItemRec note = ListItem(kObjMessage, "Note", home, "N");
  bytes.append(reinterpret_cast<const char*>(note.bytes()), kItemRecMax);
  return bytes;
}

class ContainerForms : public vell::testing::RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    const int32_t home = static_cast<int32_t>(folder_);
    ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerFile(kObjDeskTop, {ListItem(kObjFolder, "Box", home, "Box"),
                                                                    ListItem(kObjFolder, "Small", home, "Small")})));
    ASSERT_TRUE(env_.Write("C1/Box", LargeItemFolder(home)));
    ASSERT_TRUE(env_.Write("C1/Small", ContainerFile(kObjFolder, {ListItem(kObjMessage, "Note", home, "N")})));
    box_ = OpenFolder(0);
  }
  uint16_t OpenFolder(uint16_t index) {
    if (FindOCB(&s_, desk_, nullptr) == nullptr) {
      EXPECT_EQ(Open(0, 0), 0);
      desk_ = opened_;
    }
    EXPECT_EQ(Open(desk_, index), 0);
    OCB* b = FindOCB(&s_, opened_, nullptr);
    if (b != nullptr) b->rights |= 0x0060;
    return opened_;
  }
  // A typed form value record: +2 field, +4 the item or field index, +8 sub-index, then at
  // `at` the big-endian wire type and, for a text (wire type 0), its length byte and
  // characters; other wire types carry `value` as it is.
  std::vector<uint8_t> Field(uint16_t object, uint16_t field, uint16_t index, const std::string& value, int32_t at,
                             uint16_t wire = 0) const {
    std::vector<uint8_t> r = Record();
    (void)QVPSet16(r.data(), 0, object);
    (void)QVPSet16(r.data(), 2, field);
    (void)QVPSet16(r.data(), 4, index);
    if (at == QVPInsertRequest::kBytes) (void)QVPSet32(r.data(), QVPInsertRequest::kOffset, 0xFFFFFFFFu);
    const size_t head = wire == 0 ? 3 : 2;
    (void)QVPSet16(r.data(), QVPInsertRequest::kLength, static_cast<uint16_t>(value.size() + head));
    size_t p = static_cast<size_t>(at);
    r[p++] = static_cast<uint8_t>(wire >> 8);
    r[p++] = static_cast<uint8_t>(wire);
    if (wire == 0) r[p++] = static_cast<uint8_t>(value.size());
    std::memcpy(&r[p], value.data(), value.size());
    return r;
  }
  DirHeader StoredHeader(const std::string& file) const {
    DirHeader h;
    const std::string bytes = env_.Read(file);
    EXPECT_TRUE(h.FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    return h;
  }
  ItemRec Item(uint16_t folder) {
    ItemRec item;
    AsSession as(&s_);
    EXPECT_EQ(ReadItemAt(FindOCB(&s_, folder, nullptr), 0, &item), 0);
    return item;
  }

  uint16_t box_ = 0;
  uint16_t desk_ = 0;
};

TEST_F(ContainerForms, FieldsInsertedIntoAFolderAreWrittenAheadOfItsItems) {
  ASSERT_EQ(Request(10, Field(box_, 1001, 0, "first value", QVPInsertRequest::kBytes)), 0);
  ASSERT_EQ(Request(10, Field(box_, 1002, 0, std::string(300, 'v'), QVPInsertRequest::kBytes, kWireCounted)), 0);
  // A second session may not edit the area meanwhile.
  ASSERT_EQ(Open(0, 0, &other_), 0);
  ASSERT_EQ(Open(opened_, 0, &other_), 0);
  FindOCB(&other_, opened_, nullptr)->rights |= 0x0060;
  EXPECT_EQ(Request(10, Field(opened_, 1003, 0, "x", QVPInsertRequest::kBytes), &other_), 1084);
  CloseObjectsOfSession(&other_);
  CloseObjectsOfSession(&s_);

  const uint32_t area = 2 * kFormShortHeader + (3 + 11) + (2 + 300);
  EXPECT_EQ(StoredHeader("C1/Box").preIndexBytes(), area);
  box_ = OpenFolder(0);
  // The stream sends the forms area first, and the items behind it are still whole.
  const std::vector<Sent> sent = Stream();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].U16(QVPObjectData::kDataType), 20);
  unsigned char name[32] = {};
  Item(box_).GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Note");

  // A delete of data type 20 to its end empties the area again.
  std::vector<uint8_t> clear = Record();
  (void)QVPSet16(clear.data(), 0, box_);
  (void)QVPSet16(clear.data(), QVPDeleteRequest::kDataType, 20);
  (void)QVPSet32(clear.data(), QVPDeleteRequest::kLength, 0xFFFFFFFFu);
  ASSERT_EQ(Request(11, clear), 0);
  (void)QVPSet32(clear.data(), QVPDeleteRequest::kLength, 5);
  EXPECT_EQ(Request(11, clear), 1017);
  CloseObjectsOfSession(&s_);
  EXPECT_EQ(StoredHeader("C1/Box").preIndexBytes(), 0u);
  box_ = OpenFolder(0);
  Item(box_).GetPStr(ItemRec::kName, ItemRec::kNameField, name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Note");
}

TEST_F(ContainerForms, ListingFieldsStayWithTheFolderAndNoItemTakesThem) {
  // A list window's saved sort (13065), list state (1101) and schema (13200) name index 0:
  // they are the folder's, sent back ahead of its items, and item 0 keeps its forms.
  const int32_t at = QVPUpdateRequest::kCount;
  for (const uint16_t field : {uint16_t{13065}, uint16_t{1101}, uint16_t{13200}}) {
    ASSERT_EQ(Request(9, Field(box_, field, 0, "kept", at)), 0) << field;
  }
  EXPECT_EQ(Item(box_).U32(ItemRec::kVar1Length), 0u);
  // An item field still goes to the item.
  ASSERT_EQ(Request(9, Field(box_, 1005, 0, "item", at)), 0);
  EXPECT_EQ(Item(box_).U32(ItemRec::kVar1Length), kFormShortHeader + 3 + 4);
  CloseObjectsOfSession(&s_);
  EXPECT_EQ(StoredHeader("C1/Box").preIndexBytes(), 3 * (kFormShortHeader + 3 + 4));
  box_ = OpenFolder(0);
  const std::vector<Sent> sent = Stream();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].U16(QVPObjectData::kDataType), 20);
}

TEST_F(ContainerForms, ItemFormsAreasStopAt328Bytes) {
  const int32_t at = QVPUpdateRequest::kCount;
  ASSERT_EQ(Request(9, Field(box_, 1005, 0, std::string(250, 'a'), at)), 0);
  ItemRec item = Item(box_);
  EXPECT_EQ(item.U32(ItemRec::kVar1Length), kFormShortHeader + 3 + 250);
  // Replacing the value keeps one field; a second field may fill the area to 328 bytes.
  ASSERT_EQ(Request(9, Field(box_, 1005, 0, std::string(255, 'b'), at)), 0);
  EXPECT_EQ(Item(box_).U32(ItemRec::kVar1Length), kFormShortHeader + 3 + 255);
  EXPECT_EQ(Request(9, Field(box_, 1006, 0, std::string(60, 'c'), at)), 1018);
  EXPECT_EQ(Item(box_).U32(ItemRec::kVar1Length), kFormShortHeader + 3 + 255);
  ASSERT_EQ(Request(9, Field(box_, 1006, 0, std::string(59, 'c'), at)), 0);  // exactly 328 fits
  EXPECT_EQ(Item(box_).U32(ItemRec::kVar1Length), kItemExtraLarge);
  EXPECT_EQ(Item(box_).U8(kItemFixedSize + kFormShortHeader + 3 + 4), 'b');
  // Read-only value kinds and values running past the bytes received change nothing.
  std::vector<uint8_t> readOnly = Field(box_, 1006, 0, "x", at);
  readOnly[static_cast<size_t>(at) + 1] = 113;
  EXPECT_EQ(Request(9, readOnly), 1014);
  const std::vector<uint8_t> cut = Field(box_, 1006, 0, std::string(20, 'x'), at);
  {
    AsSession as(&s_);
    EXPECT_EQ(SetItemFormField(FindOCB(&s_, box_, nullptr), 0, cut.data(), at + 10), 1020);
  }
  EXPECT_EQ(Item(box_).U32(ItemRec::kVar1Length), kItemExtraLarge);
  // Records of 184 bytes have no room for forms at all.
  const uint16_t small = OpenFolder(1);
  EXPECT_EQ(Request(9, Field(small, 1005, 0, "a", at)), 1018);
}

}  // namespace
