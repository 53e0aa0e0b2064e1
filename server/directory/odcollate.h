// Name collation of the organisation directory: the folding tables, name comparison with prefix
// recognition, in-place folding, the word splitter and the word-by-word matcher.
//
// Names are length-prefixed (a length byte, then at most 255 bytes). Stored names are kept as
// entered; a search text is folded once with ODFoldName and compared as the first name, while
// the stored name is folded as it is compared.
#pragma once

#include <cstdint>

// Comparison results.
constexpr int16_t kODEqual = 0;
constexpr int16_t kODAfter = 1;    // the first text sorts after the second
constexpr int16_t kODBefore = -1;  // the first text sorts before the second
constexpr int16_t kODPrefix = -2;  // the first text is a proper start of the second

// Longest word ODMatchWords compares.
constexpr int32_t kODMaxMatchWord = 200;

// Readies the four folding tables (identity, Mac Roman, Windows Latin 1, other code pages).
// They are built into the program, so this always gives 0; 4705 is kept for a table that
// cannot be had.
int16_t ODInitTables();

// The 256-byte folding table for a code page: Mac Roman for 10000, Windows Latin 1 for 1252,
// the ASCII-only table for every other code page.
const uint8_t* ODFoldTable(uint16_t codePage);
// The identity table (texts that begin with a double-byte character).
const uint8_t* ODIdentityTable();

// Compares name1 (already folded) with name2 (folded while compared). An empty name1 equals
// everything. Gives kODEqual, kODAfter, kODBefore or kODPrefix.
int16_t ODCompareNames(uint16_t codePage, const uint8_t* name1, const uint8_t* name2);

// Folds a length-prefixed name in place; unchanged when the code page is multi-byte and the
// name begins with a double-byte character.
void ODFoldName(uint16_t codePage, uint8_t* name);

// Finds the next token of text (n bytes). With separator ' ' every white-space character
// separates and the white space after the token is not consumed; with another separator, that
// character separates, white space around the token is not part of it, and the separator after
// it is not consumed. Gives the bytes consumed; the token is [*start, *end) (empty when
// *start == *end).
int32_t ODScanToken(const uint8_t* text, int32_t n, uint8_t separator, const uint8_t** start, const uint8_t** end);

// Takes the next word of *pos (with *remaining bytes left) into word (length-prefixed, cut to
// maxLength, at most 255) and advances both past it. Gives 1 when a word was taken, 0 when the
// text ran out first (word then empty).
int32_t ODNextWord(const uint8_t** pos, uint8_t* word, int32_t* remaining, int32_t maxLength, uint8_t separator);

// Matches the words of text1 (folded) against those of text2, words of up to 200 bytes.
// skip < 0: every word of text1 must equal, or start, some word of text2 (0, or kODPrefix when
// some word matched only as a start); skip >= 0: the first word of text1 is compared with word
// number skip of text2 only, every later word with the first word of text2 only. A word that
// does not match gives the result of the last comparison made (kODAfter when text2 has no word).
int16_t ODMatchWords(uint16_t codePage, const uint8_t* text1, int32_t len1, const uint8_t* text2, int32_t len2,
                     int32_t skip, uint8_t separator);
