// The named record layouts agree with the catalogue's size table, and the record cursors
// stay inside the 532-byte block.
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/qvp_records.h"

namespace {

// A layout edited without its entry in the catalogue, or the other way round, fails here. A size
// of -1 skips that direction, so such a case says nothing about it. Several codes share one
// layout: a change to QVPOpenReply::kSize touches three of them.
TEST(Records, FixedSizesMatchTheCatalogue) {
  struct Case {
    QVPEventCode code;
    int32_t request;  // -1: not checked
    int32_t event;
  };
  const Case cases[] = {
      {kQVPLogin, QVPLoginRequest::kSize, QVPLoginRecord::kSize},
      {kQVPLogout, -1, QVPLogoutReply::kSize},
      {kQVPOpenObject, QVPOpenRequest::kSize, QVPOpenReply::kSize},
      {kQVPObjectData, -1, QVPObjectData::kSize},
      {kQVPUpdateField, QVPUpdateRequest::kSize, -1},
      {kQVPCloseObject, QVPCloseRequest::kSize, QVPCloseReply::kSize},
      {kQVPCreateObject, QVPCreateRequest::kSize, -1},
      {kQVPDownload, QVPDownloadRequest::kSize, QVPDownloadReply::kSize},
      {24, QVPItemRequest::kSize, -1},
      {25, QVPItemRequest::kSize, -1},
      {30, -1, QVPNameCheckReply::kSize},
      {kQVPServerText, -1, QVPServerText::kSize},
      {kQVPPreLogin, QVPSelfRegisterRequest::kSize, -1},
      {kQVPServerControl, QVPControlRequest::kSize, -1},
      {kQVPUnsolicitedOpen, -1, QVPOpenReply::kSize},
      {kQVPAlreadyOpen, -1, QVPOpenReply::kSize},
      {kQVPOpenListItem, -1, QVPOpenReply::kItemSize},
      {kQVPRetrieve, QVPRetrieveRequest::kSize, -1},
      {kQVPOpenListItem2, QVPOpenPathRequest::kSize, QVPOpenReply::kItemSize},
  };
  for (const Case& c : cases) {
    if (c.request >= 0) {
      EXPECT_EQ(QVPRequestSize(c.code), c.request) << c.code;
    }
    if (c.event >= 0) {
      EXPECT_EQ(QVPEventSize(c.code), c.event) << c.code;
    }
  }
}

TEST(Records, AccessStaysInsideTheRecord) {
  uint8_t record[kQVPRecordSize];
  // A nonzero fill, so bytes that a call failed to write don't pass for zeros.
  std::memset(record, 0xAB, sizeof record);
  // 0x8064 has its top bit set, so a read that extended the sign would not match.
  EXPECT_TRUE(QVPSet16(record, QVPObjectData::kLength, 0x8064));
  EXPECT_EQ(QVPRec16(record, QVPObjectData::kLength), 0x8064);
  EXPECT_EQ(QVPGetHost16(record, QVPObjectData::kLength), 0x8064);  // the catalogue's host order
  EXPECT_TRUE(QVPSet32(record, QVPOpenReply::kRights, 0x01020304));
  EXPECT_EQ(QVPGetHost32(record, QVPOpenReply::kRights), 0x01020304u);
  // The last two bytes are a field; one byte further is not.
  EXPECT_TRUE(QVPSet16(record, kQVPRecordSize - 2, 7));
  EXPECT_FALSE(QVPSet16(record, kQVPRecordSize - 1, 7));
  EXPECT_FALSE(QVPSet32(record, -4, 7));
  // Reads out of range give 0 rather than a partial value: four bytes from 530 would end at 533,
  // although the 7 stored there is readable as 16 bits.
  EXPECT_EQ(QVPRec32(record, kQVPRecordSize - 2), 0u);
  EXPECT_EQ(QVPRec16(record, -2), 0u);
  // The writer has one byte left and U16 needs two. It must refuse without storing the first,
  // which would leave a 1 where the next check expects 0.
  KLByteWriter w = QVPRecordWriter(record, kQVPRecordSize - 1);
  EXPECT_FALSE(w.U16(1));
  EXPECT_EQ(record[kQVPRecordSize - 1], 0);  // the high byte of the 7 above, untouched
}

}  // namespace
