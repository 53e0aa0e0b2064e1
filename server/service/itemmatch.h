// The text test of one item, shared by the search filter's text fields: the item record's
// own texts when they answer, else the document's sender, names or body.
#pragma once

#include <cstdint>
#include <string_view>

struct OCB;
struct Session;
class ItemRec;

// Scope bits of a text test.
inline constexpr uint32_t kMatchContent = 0x04;
inline constexpr uint32_t kMatchFromName = 0x20;
inline constexpr uint32_t kMatchToCopyNames = 0x40;

// Bytes of a body searched at most.
inline constexpr uint32_t kMatchBodyMax = 64 * 1024;

// Whether `text` (folded) occurs in the scoped texts of the item of `container`. An item
// whose document cannot be opened or read does not match.
bool ItemTextMatches(Session* session, const OCB* container, const ItemRec& item, std::string_view text,
                     uint32_t scope);

// Whether `text` (folded) occurs in `bytes` folded with the item code page's table.
bool FoldedContains(const uint8_t* bytes, size_t n, std::string_view text);
