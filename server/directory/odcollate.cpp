/*
 * Gives names an order that ignores case and, for two code pages, accents, and cuts texts into
 * words that are matched one by one. TheTables builds four byte-to-byte tables once and
 * ODFoldTable picks one by code page. ODCompareNames folds only its second name, so the first must
 * already have gone through ODFoldName with the same code page. ODMatchWords takes words from both
 * texts through ODNextWord, which relies on ODScanToken, and compares them with ODCompareNames.
 */
#include "server/directory/odcollate.h"

#include "runtime/klcodepage.h"

#include <cstring>
#include <string_view>

namespace {

// Upper halves of the Mac Roman and Windows Latin 1 tables, 32 entries a row in byte order:
// "=" the byte itself, SP a blank, DQ the double quote, FA the byte 0xFA, else the character.
constexpr const char* kMacRomanUpper[4] = {
    "A A C E N O U A A A A A A C E E E E I I I I N O O O O O U U U U",
    "= = = = = . = S = = = = = = A O = = = = = M D S P P = A O O A O",
    "? ! = = F = D < > . = A A O O O - - DQ DQ ' ' = = Y Y / = < > F F",
    "= . ' DQ % A E A E E I I I I O O SP O U U U 1 = = FA = = = = = = =",
};
constexpr const char* kLatin1Upper[4] = {
    "= = , F = . = = ^ = S < O = = = = ' ' DQ DQ . - - ~ = S > O = = Y",
    "= = = = = = = = = = = < = - = - = = = = = M = . = = = > = = = ?",
    "A A A A A A A C E E E E I I I I D N O O O O O = O U U U U Y = S",
    "A A A A A A A C E E E E I I I I O N O O O O O = O U U U U Y = Y",
};

struct Tables {
    uint8_t identity[256];
    uint8_t macRoman[256];
    uint8_t latin1[256];
    uint8_t other[256];
};

// Fills all 256 bytes, so the upper half stands for itself until FillUpper overwrites it; the
// table for other code pages stays that way.
void FillLower(uint8_t* table) {
    for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c);
    for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 'A');
    table[static_cast<uint8_t>('\\')] = '/';
}

// Counts byte up from 0x80 + 32 * row as it takes tokens, so a row must hold 32 tokens with single
// blanks between them to keep the two in step. Counting from 0, token 14 of the first Mac Roman
// row is E, so 0x8E folds to E.
void FillUpper(uint8_t* table, const char* const rows[4]) {
    for (int row = 0; row < 4; ++row) {
        std::string_view rest(rows[row]);
        int byte = 0x80 + row * 32;
        while (!rest.empty()) {
            size_t cut = rest.find(' ');
            std::string_view tok = rest.substr(0, cut);
            rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
            uint8_t to;
            if (tok == "=") to = static_cast<uint8_t>(byte);
            else if (tok == "SP") to = ' ';
            else if (tok == "DQ") to = '"';
            else if (tok == "FA") to = 0xFA;
            else to = static_cast<uint8_t>(tok[0]);
            table[byte++] = to;
        }
    }
}

// Built on the first call and constant afterwards; the language makes concurrent first calls wait
// for the one that is building.
const Tables& TheTables() {
    static const Tables tables = [] {
        Tables t;
        for (int c = 0; c < 256; ++c) t.identity[c] = static_cast<uint8_t>(c);
        FillLower(t.macRoman);
        FillUpper(t.macRoman, kMacRomanUpper);
        FillLower(t.latin1);
        FillUpper(t.latin1, kLatin1Upper);
        FillLower(t.other);
        return t;
    }();
    return tables;
}

bool StartsDoubleByte(uint16_t codePage, const uint8_t* name) {
    return KLTextHasMultiByte(name, 2, codePage) != 0;
}

bool IsWhite(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

// Has the tables built now instead of at the first comparison.
int16_t ODInitTables() {
    (void)TheTables();
    return 0;
}

const uint8_t* ODIdentityTable() { return TheTables().identity; }

const uint8_t* ODFoldTable(uint16_t codePage) {
    const Tables& t = TheTables();
    if (codePage == 10000) return t.macRoman;
    if (codePage == 1252) return t.latin1;
    return t.other;
}

// Bytes compare as unsigned values. When all shared bytes agree, the length decides: "SMI" against
// "Smith" gives kODPrefix, "SMITHS" against "Smith" gives kODAfter.
int16_t ODCompareNames(uint16_t codePage, const uint8_t* name1, const uint8_t* name2) {
    const int len1 = name1[0], len2 = name2[0];
    if (len1 == 0) return kODEqual;
    const uint8_t* fold2 = ODFoldTable(codePage);
    if (KLIsMultiByteCodePage(codePage) && (StartsDoubleByte(codePage, name1) || StartsDoubleByte(codePage, name2)))
        fold2 = ODIdentityTable();
    const int shorter = len1 < len2 ? len1 : len2;
    for (int i = 1; i <= shorter; ++i) {
        const uint8_t a = name1[i], b = fold2[name2[i]];
        if (a != b) return a > b ? kODAfter : kODBefore;
    }
    if (len1 > len2) return kODAfter;
    return len1 == len2 ? kODEqual : kODPrefix;
}

void ODFoldName(uint16_t codePage, uint8_t* name) {
    if (KLIsMultiByteCodePage(codePage) && StartsDoubleByte(codePage, name)) return;
    const uint8_t* fold = ODFoldTable(codePage);
    for (int i = 1; i <= name[0]; ++i) name[i] = fold[name[i]];
}

// With ',' the text "Ann Lee ,Bob" gives the token "Ann Lee" and 8 bytes consumed, up to the
// comma; the next call skips the comma and gives "Bob".
int32_t ODScanToken(const uint8_t* text, int32_t n, uint8_t separator, const uint8_t** start, const uint8_t** end) {
    int32_t at = 0;
    if (separator == ' ') {
        while (at < n && IsWhite(text[at])) ++at;
        *start = text + at;
        while (at < n && !IsWhite(text[at])) ++at;
        *end = text + at;
        return at;
    }
    while (at < n && text[at] == separator) ++at;
    while (at < n && IsWhite(text[at])) ++at;
    *start = text + at;
    int32_t last = at;  // one past the last non-white byte of the token
    while (at < n && text[at] != separator) {
        if (!IsWhite(text[at])) last = at + 1;
        ++at;
    }
    *end = text + last;
    return at;
}

// A word longer than maxLength is cut but consumed whole, so its rest does not come back as
// another word. Empty tokens, as from a blank followed by a comma, are passed over.
int32_t ODNextWord(const uint8_t** pos, uint8_t* word, int32_t* remaining, int32_t maxLength, uint8_t separator) {
    if (maxLength > 255) maxLength = 255;
    if (maxLength < 0) maxLength = 0;
    word[0] = 0;
    while (*remaining > 0) {
        const uint8_t *start, *end;
        const int32_t used = ODScanToken(*pos, *remaining, separator, &start, &end);
        *pos += used;
        *remaining -= used;
        if (end > start) {
            int32_t len = static_cast<int32_t>(end - start);
            if (len > maxLength) len = maxLength;
            word[0] = static_cast<uint8_t>(len);
            memcpy(word + 1, start, static_cast<size_t>(len));
            return 1;
        }
        if (used == 0) break;  // cannot happen with text left; guards against a stuck scan
    }
    return 0;
}

// With skip 2 the first word of text1 passes over two words of text2 and meets the third; skip has
// then reached 0, so later words of text1 meet the first word of text2. A negative skip stays as
// it is and lets each word search the whole of text2.
int16_t ODMatchWords(uint16_t codePage, const uint8_t* text1, int32_t len1, const uint8_t* text2, int32_t len2,
                     int32_t skip, uint8_t separator) {
    uint8_t w1[256], w2[256];
    bool anyPrefix = false;
    const uint8_t* pos1 = text1;
    int32_t rem1 = len1 < 0 ? 0 : len1;
    for (;;) {
        if (!ODNextWord(&pos1, w1, &rem1, kODMaxMatchWord, separator)) return anyPrefix ? kODPrefix : kODEqual;
        const uint8_t* pos2 = text2;
        int32_t rem2 = len2 < 0 ? 0 : len2;
        bool exact = false, prefix = false;
        int16_t last = kODAfter;
        while (ODNextWord(&pos2, w2, &rem2, kODMaxMatchWord, separator)) {
            if (skip >= 1) {
                --skip;
                continue;
            }
            last = ODCompareNames(codePage, w1, w2);
            if (last == kODEqual) {
                exact = true;
                break;
            }
            // With a negative skip the search goes on after a prefix, since a later word may be
            // equal and would then leave anyPrefix alone.
            if (last == kODPrefix) prefix = true;
            if (skip == 0) break;
        }
        if (exact) continue;
        if (prefix) {
            anyPrefix = true;
            continue;
        }
        return last;
    }
}
