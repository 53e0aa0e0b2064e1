// The FID system's small parts: file-layer code names and the record encodings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/fid/fiderror.h"
#include "server/fid/fidformat.h"
#include "testing/bytes.h"

namespace {

using vell::testing::BeBytes;

// Codes without an entry of their own must still give a text: 4100, 4134 and the negative -1 fall
// through to "unknown error", so callers can print any result without checking it first.
TEST(FileErrorName, NamesTheFileLayerCodes) {
  struct Case {
    int32_t code;
    const char* name;
  };
  for (const Case& c : {Case{0, "no error"}, Case{4101, "read error"}, Case{4105, "object does not exist"},
                        Case{4118, "invalid data"}, Case{4125, "internal program error or bad arguments)"},
                        Case{4129, "path is not mirrored"}, Case{4100, "unknown error"}, Case{4130, "disk full"}, Case{4134, "unknown error"},
                        Case{-1, "unknown error"}}) {
    // The code is streamed because all cases share this one line; without it a failure would not
    // say which code was wrong.
    EXPECT_STREQ(FileErrorName(c.code), c.name) << c.code;
  }
}

TEST(FidFormat, DirRecordsRoundTripAndNamesAreBounded) {
  // The expected bytes add up to the record size: 16 of tag and numbers, a 32-byte name field, 4
  // of flags and 12 zeros make 64.
  uint8_t bytes[kVolumeRecordSize];
  EncodeDirRecord(0xD00A, 0xD001, "1234567890123456789012345678901", 0x21, bytes);
  const std::string expected = BeBytes()
                                   .Str("VDir")
                                   .Le32(0xD00A)
                                   .Le32(0xD001)
                                   .Le32(0)
                                   .Str("1234567890123456789012345678901")
                                   .Zeros(1)
                                   .Le32(0x21)
                                   .Zeros(12)
                                   .AsString();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), sizeof bytes), expected);
  FIDDirRecord d;
  DecodeDirRecord(bytes, &d);
  EXPECT_TRUE(d.tagOk);
  EXPECT_EQ(d.fid, 0xD00Au);
  EXPECT_EQ(d.parent, 0xD001u);
  EXPECT_EQ(d.flags, 0x21u);
  EXPECT_EQ(d.nameLength, 31u);

  // A name field without its zero reads as 32 characters: too long to name a folder.
  std::memset(bytes + 16, 'z', 32);
  // The fill covers bytes 16 to 47, the whole name field and nothing after it. The decoded name
  // must therefore have room for 33 bytes, or its closing zero would be lost.
  DecodeDirRecord(bytes, &d);
  EXPECT_EQ(d.nameLength, 32u);
  EXPECT_EQ(std::strlen(d.name), 32u);
}

TEST(FidFormat, HeadersDecodeBothVolumeFormsAndTheMasterFields) {
  // In this old form the count is 16 bits wide at offset 24. The 0xFFFF at offset 14 must decode
  // as flags 0; taken literally it would set the sorted bit.
  const std::string old = BeBytes().Str("VHdr").Le32(0).Le16(32).Le16(64).Le16(0x8002).Le16(0xFFFF).Le32(77).Le32(0xD010).Le16(9).Zeros(6).AsString();
  FIDVolumeHeader h;
  DecodeVolumeHeader(reinterpret_cast<const uint8_t*>(old.data()), &h);
  EXPECT_EQ(h.kind, FIDHeaderKind::kOld);
  EXPECT_EQ(h.volId, 0x8002);
  EXPECT_EQ(h.flags, 0);  // never sorted
  EXPECT_EQ(h.refId, 77u);
  EXPECT_EQ(h.lastFID, 0xD010u);
  EXPECT_EQ(h.count, 9u);

  uint8_t master[kMasterRecordSize];
  // A label of 40 characters is cut to 31, which leaves the closing zero inside its field.
  EncodeMasterRecord(0x8003, 4, 5, 6, std::string(40, 'L').c_str(), "\\\\srv\\share", master);
  FIDMasterRecord m;
  DecodeMasterRecord(master, &m);
  EXPECT_TRUE(m.tagOk);
  EXPECT_EQ(m.volId, 0x8003);
  EXPECT_EQ(m.drive, 4);
  EXPECT_EQ(std::string(m.label), std::string(31, 'L'));
  EXPECT_STREQ(m.mapping, "\\\\srv\\share");
}

}  // namespace
