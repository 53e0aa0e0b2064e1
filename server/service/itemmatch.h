// The text test of one item, shared by the search filter's text fields and the built-in search:
// the item record's own texts first, then, only when a chosen field needs it, the document's
// subject, sender, names, attachment names or body.
#pragma once

#include <cstdint>
#include <string_view>

struct OCB;
struct Session;
class ItemRec;

// Fields a text test looks at (the search options' bits).
inline constexpr uint32_t kMatchSubject = 0x02;
inline constexpr uint32_t kMatchContent = 0x04;
inline constexpr uint32_t kMatchAttachNames = 0x08;
inline constexpr uint32_t kMatchFromName = 0x20;
inline constexpr uint32_t kMatchToCopyNames = 0x40;
// Every word of the text must match, each on its own.
inline constexpr uint32_t kMatchAllWords = 0x80;

// How a text test came out. A document that could not be opened or read is an outcome too
// (its code is logged where it happens), so a search goes on with the next item.
enum MatchOutcome : int32_t {
  kMatchNone = 0,
  kMatchHit = 1,
  kMatchNoMemory = 2,  // 1002 / 1092
  kMatchGone = 3,      // 4115
  kMatchFailed = 4,    // any other error
};

// A body is read in pieces of this size into a work area twice as large, so a text that
// straddles two pieces is still found.
inline constexpr uint32_t kMatchPiece = 5120;
// Form text fields of this size or longer are not searched.
inline constexpr uint32_t kMatchFormFieldMax = 402;
// Characters a snippet holds at most.
inline constexpr uint32_t kMatchSnippetMax = 41;

// Tests `text` (folded with the server's code page) against the item's fields chosen by
// `fields`. With `snippet` (room for a length byte and kMatchSnippetMax characters), an item
// without a subject that matches in its body gets there the text from the match on, tabs and
// line breaks made blanks; otherwise it is left empty. kMatchNone, kMatchHit, or one of the
// error results when the document could not be opened or read (logged, except a missing file).
[[nodiscard]] MatchOutcome MatchItemText(Session* session, const ItemRec& item, std::string_view text,
                                         uint32_t fields, unsigned char* snippet);

// Whether `text` (folded) occurs in the scoped texts of the item of `container`. An item
// whose document cannot be opened or read does not match.
bool ItemTextMatches(Session* session, const OCB* container, const ItemRec& item, std::string_view text,
                     uint32_t scope);

// Whether `text` (folded) occurs in `bytes` folded with the item code page's table.
bool FoldedContains(const uint8_t* bytes, size_t n, std::string_view text);
