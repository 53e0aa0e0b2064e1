/*
 * Checks the packed list of group indexes, a byte array whose first byte counts the bytes used
 * after it and not the entries. The tests build lists by appending, inserting and deleting, then
 * read them back through the iterator, so writer and reader must agree on the one-byte and
 * three-byte forms. Further cases cover a full list and corrupt bytes.
 */
#include "server/store/pglist.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/console_capture.h"

namespace {

// Reading starts at position 1, after the length byte, and stops at the first negative result,
// which means the end or corruption.
std::vector<int32_t> Entries(const uint8_t* list) {
    std::vector<int32_t> out;
    int32_t p = 1;
    for (int32_t g; (g = PGNextIndex(list, &p)) >= 0;) out.push_back(g);
    return out;
}

TEST(PGList, EncodesSmallIndexesInOneByteAndLargerInThree) {
    uint8_t list[256] = {};
    EXPECT_EQ(PGAppendIndex(list, 250, kPGListCapacity), 0);
    EXPECT_EQ(PGAppendIndex(list, 251, kPGListCapacity), 0);
    EXPECT_EQ(PGAppendIndex(list, 31999, kPGListCapacity), 0);
    // The length is 1 + 3 + 3 = 7. A larger index follows the marker 254 with its high byte first:
    // 31999 is 0x7CFF.
    const std::vector<uint8_t> want = {7, 250, 254, 0, 251, 254, 0x7C, 0xFF};
    EXPECT_EQ(std::vector<uint8_t>(list, list + 8), want);
    EXPECT_EQ(PGAppendIndex(list, 32000, kPGListCapacity), 1018);
    EXPECT_EQ(PGAppendIndex(list, -1, kPGListCapacity), 1019);
    EXPECT_EQ(list[0], 7);
    EXPECT_EQ(Entries(list), (std::vector<int32_t>{250, 251, 31999}));
    EXPECT_TRUE(PGListContains(list, 251));
    EXPECT_FALSE(PGListContains(list, 3));
}

TEST(PGList, RefusesToGrowBeyondItsCapacity) {
    uint8_t list[256] = {};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(PGAppendIndex(list, i, 5), 0);
    // Four bytes are used and 300 needs three more, which exceeds 5. The one-byte 9 still fits
    // afterwards.
    EXPECT_EQ(PGAppendIndex(list, 300, 5), 1018);
    EXPECT_EQ(PGAppendIndex(list, 9, 5), 0);
    EXPECT_EQ(PGAppendIndex(list, 10, 5), 1018);
    EXPECT_EQ(PGInsertIndex(list, 0, 10, 5), 1018);
    EXPECT_EQ(Entries(list), (std::vector<int32_t>{0, 1, 2, 3, 9}));
}

TEST(PGList, FindInsertAndDeleteByOrdinal) {
    uint8_t list[256] = {};
    for (int32_t g : {5, 400, 7}) ASSERT_EQ(PGAppendIndex(list, g, kPGListCapacity), 0);
    int32_t pos = 0;
    EXPECT_EQ(PGFindIndexPos(list, 1, &pos), 400);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(PGFindIndex(list, 3), -1);  // ordinal equal to the count
    ASSERT_EQ(PGInsertIndex(list, 3, 9, kPGListCapacity), 0);  // appends
    ASSERT_EQ(PGInsertIndex(list, 1, 1000, kPGListCapacity), 0);
    EXPECT_EQ(Entries(list), (std::vector<int32_t>{5, 1000, 400, 7, 9}));
    PGDeleteIndex(list, 2);
    PGDeleteIndex(list, 0);
    PGDeleteIndex(list, 10);
    EXPECT_EQ(Entries(list), (std::vector<int32_t>{1000, 7, 9}));
    // 1000 takes three bytes, 7 and 9 one each.
    EXPECT_EQ(list[0], 5);
    PGClearList(list);
    EXPECT_TRUE(Entries(list).empty());
}

TEST(PGList, CorruptByteEndsIterationWithAConsoleReport) {
    const uint8_t list[] = {4, 3, 4, 252, 5};
    vell::testing::ConsoleCapture console;
    int32_t p = 1;
    EXPECT_EQ(PGNextIndex(list, &p), 3);
    EXPECT_EQ(PGNextIndex(list, &p), 4);
    EXPECT_EQ(PGNextIndex(list, &p), -1);
    EXPECT_EQ(p, 4);
    EXPECT_NE(console.Text().find("Corrupt PG at index 3: 4 3 4 252 5 \n"), std::string::npos) << console.Text();
    // A three-byte entry cut by the list's end is corrupt too.
    const uint8_t cut[] = {2, 254, 1};
    p = 1;
    // The marker 254 needs two more bytes, but a length of 2 leaves one.
    EXPECT_EQ(PGNextIndex(cut, &p), -1);
}

}  // namespace
