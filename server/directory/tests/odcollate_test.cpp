/*
 * Checks how directory names are folded, compared, split into words and matched word by word,
 * under several code pages. Names are length-prefixed for folding and comparing, while the word
 * functions take a plain pointer and a length. The first operand of a comparison is given already
 * folded, and the result tells where it stands relative to the second.
 */
#include "server/directory/odcollate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A length-prefixed name.
std::vector<uint8_t> P(const std::string& s) {
    std::vector<uint8_t> v(1 + s.size());
    v[0] = static_cast<uint8_t>(s.size());
    memcpy(v.data() + 1, s.data(), s.size());
    return v;
}

// ODFoldName changes the name in place, so the folding is done on a copy.
std::vector<uint8_t> Folded(uint16_t cp, const std::string& s) {
    auto v = P(s);
    ODFoldName(cp, v.data());
    return v;
}

std::string Text(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

TEST(ODCompareNames, FoldsTheSecondNameAndRecognisesPrefixes) {
    // An empty first name equals anything, whereas a non-empty one that runs out early is a
    // prefix: "MUL" against "Müller". The reverse, "MULLERS", comes after. In code page 437 the
    // byte 0xE9 stays unfolded and is above 'E', so "CAFE" comes before.
    const struct { uint16_t cp; std::string name1, name2; int16_t want; } cases[] = {
        {1252, "MULLER", "m\xFCller", kODEqual},
        {1252, "MUL", "M\xFCller", kODPrefix},
        {1252, "MULLERS", "M\xFCller", kODAfter},
        {1252, "MULLER", "Zeta", kODBefore},
        {1252, "", "anything", kODEqual},
        {1252, "", "", kODEqual},
        {1252, "A", "", kODAfter},
        {10000, "A/B", "a\\b", kODEqual},
        {10000, "ANGSTROM", "\x81ngstrom", kODEqual},  // Mac Roman A-ring folds to A
        {437, "CAFE", "caf\xE9", kODBefore},            // other code pages fold ASCII only
    };
    for (const auto& c : cases) {
        auto n1 = P(c.name1), n2 = P(c.name2);
        EXPECT_EQ(ODCompareNames(c.cp, n1.data(), n2.data()), c.want) << c.cp << ' ' << c.name1 << " / " << c.name2;
    }
}

TEST(ODCompareNames, MultiByteNamesStartingWithADoubleByteCharacterCompareByteForByte) {
    const std::string dbcs = "\x82\xA0x";  // a lead byte and trail byte in code page 932, then x
    auto a = P(dbcs), b = P("\x82\xA0X");
    EXPECT_EQ(ODCompareNames(932, a.data(), a.data()), kODEqual);
    EXPECT_EQ(ODCompareNames(932, b.data(), a.data()), kODBefore);  // 'X' < 'x' unfolded
    auto folded = P(dbcs);
    ODFoldName(932, folded.data());
    EXPECT_EQ(Text(folded.data()), dbcs);
    // Starting with an ASCII letter, the same code page folds case through the plain table.
    auto n1 = Folded(932, "ab\x82\xA0"), n2 = P("aB\x82\xA0");
    // The first byte decides: 'a' is no lead byte, so the letters are folded, while the two bytes
    // of the later character pass through unchanged.
    EXPECT_EQ(Text(n1.data()), "AB\x82\xA0");
    EXPECT_EQ(ODCompareNames(932, n1.data(), n2.data()), kODEqual);
}

TEST(ODFoldTable, UpperHalvesFollowTheirRows) {
    EXPECT_EQ(ODFoldTable(1252)[0xFF], 'Y');
    EXPECT_EQ(ODFoldTable(1252)[0x93], '"');
    // A character with no base letter or plain counterpart maps to itself.
    EXPECT_EQ(ODFoldTable(1252)[0xD7], 0xD7);
    EXPECT_EQ(ODFoldTable(10000)[0xF0], ' ');
    EXPECT_EQ(ODFoldTable(10000)[0xF8], 0xFA);
    EXPECT_EQ(ODFoldTable(10000)[0xFF], 0xFF);
    // For code page 850 only the ASCII half folds, so 0xE9 stays while 'q' becomes 'Q'.
    EXPECT_EQ(ODFoldTable(850)[0xE9], 0xE9);
    EXPECT_EQ(ODFoldTable(850)['q'], 'Q');
    EXPECT_EQ(ODInitTables(), 0);
}

// Collects words until ODNextWord reports no more. Each call moves pos on and lowers rem, which
// must end at 0 even when only separators are left. The buffer holds a length byte and up to 255
// characters.
std::vector<std::string> Words(const std::string& text, uint8_t sep, int32_t max = 255) {
    std::vector<std::string> out;
    const uint8_t* pos = reinterpret_cast<const uint8_t*>(text.data());
    int32_t rem = static_cast<int32_t>(text.size());
    uint8_t word[256];
    while (ODNextWord(&pos, word, &rem, max, sep)) out.push_back(Text(word));
    EXPECT_EQ(rem, 0);
    return out;
}

TEST(ODNextWord, SplitsOnWhiteSpaceOrOnTheSeparatorTrimmingBlanks) {
    EXPECT_EQ(Words(" ab  cd ", ' '), (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(Words("a\tb\r\nc\vd\fe", ' '), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(Words(",x , y,,", ','), (std::vector<std::string>{"x", "y"}));
    // With a comma as separator, blanks are trimmed at the ends of an item but kept inside it,
    // double ones too.
    EXPECT_EQ(Words("John Smith, Jo  Smith ,, ", ','), (std::vector<std::string>{"John Smith", "Jo  Smith"}));
    // The rest of a word longer than the maximum is skipped, not returned as a word of its own:
    // after "abc" comes "gh", not "def".
    EXPECT_EQ(Words("abcdef gh", ' ', 3), (std::vector<std::string>{"abc", "gh"}));
    EXPECT_TRUE(Words("", ' ').empty());
    EXPECT_TRUE(Words(" , ,", ',').empty());
}

// t1 must be folded by the caller. A skip of -1 fixes no position; otherwise it is the zero-based
// word of t2 that the first word of t1 has to meet.
int16_t Match(const std::string& t1, const std::string& t2, int32_t skip, uint8_t sep = ' ') {
    return ODMatchWords(1252, reinterpret_cast<const uint8_t*>(t1.data()), static_cast<int32_t>(t1.size()),
                        reinterpret_cast<const uint8_t*>(t2.data()), static_cast<int32_t>(t2.size()), skip, sep);
}

TEST(ODMatchWords, WordByWordWithAndWithoutAFixedPosition) {
    // Each word of the first text needs a partner in the second, in any order. One word that is
    // merely a prefix makes the whole result a prefix, and one without a partner makes it a
    // mismatch.
    EXPECT_EQ(Match("JO SM", "John Smith", -1), kODPrefix);
    EXPECT_EQ(Match("JOHN SMITH", "John Smith", -1), kODEqual);
    EXPECT_EQ(Match("SMITH JOHN", "John Smith", -1), kODEqual);
    EXPECT_EQ(Match("JO X", "John Smith", -1), kODAfter);
    EXPECT_EQ(Match("BOB", "al,bob,cy", 1, ','), kODEqual);
    // Word 2 is "cy", and "BOB" sorts before it; word 1 in the case above is "bob" itself.
    EXPECT_EQ(Match("BOB", "al,bob,cy", 2, ','), kODBefore);
    // With a fixed position, later words of text1 meet the first word of text2 only.
    EXPECT_EQ(Match("SMITH JOHN", "John Smith", 1), kODEqual);
    // The first SMITH meets word 1, but the second is compared with "John" and sorts after it.
    EXPECT_EQ(Match("SMITH SMITH", "John Smith", 1), kODAfter);
    EXPECT_EQ(Match("X", "", -1), kODAfter);
    EXPECT_EQ(Match("", "anything", -1), kODEqual);
}

}  // namespace
