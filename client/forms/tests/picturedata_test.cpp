// Side data of picture fields and buttons is judged by its length before any byte of it
// is read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/forms/buttondata.h"
#include "client/forms/picturedata.h"
#include "testing/console_capture.h"

namespace {

// The size word goes in high byte first and the last byte is set after it. A length of 1 has no
// room for the size word, and a length of 0 gives an empty vector.
std::vector<uint8_t> Picture(size_t length, uint16_t sizeWord, uint8_t last) {
  std::vector<uint8_t> p(length, 0);
  if (length >= 2) {
    p[0] = static_cast<uint8_t>(sizeWord >> 8);
    p[1] = static_cast<uint8_t>(sizeWord);
  }
  if (length) p[length - 1] = last;
  return p;
}

// The size word holds just the low 16 bits of the length: 70000 % 65536 is 4464, so 4464 passes
// and 4465 is refused. A length of 10 is too short even when its size word and last byte are
// right.
TEST(PictureDataTest, LengthFirstThenLastByteThenSizeWord) {
  struct Case {
    size_t length;
    uint16_t sizeWord;
    uint8_t last;
    int want;
    const char* line;
  } cases[] = {
      {1000, 1000, 0xFF, kPictureDataOk, nullptr},
      {70000, 70000 % 65536, 0xFF, kPictureDataOk, nullptr},
      {1000, 1000, 0x00, kPictureDataNot255, "MacPicture not 255\n"},
      {1000, 999, 0xFF, kPictureDataBadLength, "MacPicture length does not match\n"},
      {70000, 4465, 0xFF, kPictureDataBadLength, "MacPicture length does not match\n"},
      {11, 11, 0xFF, kPictureDataOk, nullptr},
      {10, 10, 0xFF, kPictureDataShort, "MacPicture too short\n"},
      {1, 0, 0xFF, kPictureDataShort, "MacPicture too short\n"},
      {0, 0, 0, kPictureDataShort, "MacPicture too short\n"},
  };
  for (const Case& c : cases) {
    vell::testing::ConsoleCapture console;
    std::vector<uint8_t> data = Picture(c.length, c.sizeWord, c.last);
    // Empty data is passed as a pointer to nothing readable.
    const uint8_t* bytes = data.empty() ? nullptr : data.data();
    EXPECT_EQ(CheckPictureData(bytes, static_cast<uint32_t>(c.length)), c.want) << c.length;
    EXPECT_EQ(console.Text(), c.line ? c.line : "") << c.length;
  }
}

TEST(ButtonDataTest, CommandByLengthAndIconRecordOnlyWhenLongEnough) {
  const int8_t one = -3;
  const int16_t two = 278;
  const int32_t four = 70000;
  // The length picks the integer width, and a single byte keeps its sign. A length of 3 matches no
  // width and gives 0, as does a null pointer.
  EXPECT_EQ(ReadButtonCommandData(&one, 1), -3);
  EXPECT_EQ(ReadButtonCommandData(&two, 2), 278);
  EXPECT_EQ(ReadButtonCommandData(&four, 4), 70000);
  EXPECT_EQ(ReadButtonCommandData(&four, 3), 0);
  EXPECT_EQ(ReadButtonCommandData(nullptr, 4), 0);

  // The icon number takes two bytes at offset 18, so 20 bytes is the least that holds it.
  uint8_t record[20] = {};
  const int16_t icon = 9160;
  std::memcpy(record + 18, &icon, 2);
  int16_t got = 0;
  EXPECT_EQ(ReadButtonIconRecord(record, 20, &got), 1);
  EXPECT_EQ(got, 9160);
  vell::testing::ConsoleCapture console;
  // The 7 shows that a refused record leaves the output untouched.
  got = 7;
  EXPECT_EQ(ReadButtonIconRecord(record, 19, &got), 0);
  EXPECT_EQ(ReadButtonIconRecord(nullptr, 0, &got), 0);
  EXPECT_EQ(got, 7);
  EXPECT_NE(console.Text().find("too short"), std::string::npos);
}

}  // namespace
