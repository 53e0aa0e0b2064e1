// Finding directory records through one index kind: by name, user id, client id or alias, or
// the insertion point of a new entry. A retrieval reads the page that can hold the key into
// memory, walks its entries in order, matches each against the search template and hands
// matches back one at a time, going on across pages until an entry sorts after the search.
//
// Counts: 0 no match; 1 one match, the retrieval closed; 2 a match and maybe more, the
// retrieval open (ODFindEntry gives the next; ODEndRetrieval closes it early).
#pragma once

#include "runtime/klerr.h"
#include <cstdint>
#include <vector>

#include "server/directory/crrecord.h"
#include "server/directory/odformat.h"

// Search options and the type-mask bit each sets.
inline constexpr uint32_t kODOptUnlisted = 0x4;
inline constexpr uint32_t kODOptKeepGroups = 0x800;
inline constexpr uint32_t kODOptUserIdPrefix = 0x100;
inline constexpr uint32_t kODOptAliases = 0x4000;
inline constexpr uint32_t kODOptOnlyAliases = 0x8000;
inline constexpr uint32_t kODOptPersons = 0x40;
inline constexpr uint32_t kODOptConferences = 0x8;
inline constexpr uint16_t kODMaskAll = 0xF7FF;  // every entry but "only aliases"

struct RetrievalState {
    CR tmpl;                   // the search template; flags bits 4-7 the kind searched
    uint8_t searchText[42] = {};  // the whole searched text, folded (at most 41)
    uint16_t mask = 0;         // ODTypeMask
    bool multiword = false;    // the template's last name is one word of a longer one
    bool oneWord = false;      // a name search of one word
    uint8_t key[kODKeySize] = {};
    int32_t kind = 0;
    bool prefix = false;       // abbreviated names match (kept for the following finds)
    int32_t phys = 0;
    int32_t page = -1;         // current page; -1 before the first
    bool loaded = false;       // a page is in `buffer`
    std::vector<uint8_t> buffer;
    size_t offset = 0;
    size_t entryLength = 0;    // of the entry just read
    bool pending = false;
    CR held;
    CR* result = nullptr;
    int32_t stopValue = 0;
};

// The mask of search options.
uint16_t ODSetTypeMask(uint32_t options);
// Clears the template and the retrieval state (drops a loaded page).
void ODClearCR(RetrievalState* state);
// Whether the template's mask and groups let an entry be returned.
bool ODTypeAllowed(const RetrievalState& state, const CR& entry);
// Whether a word can stand for a name: not empty, not starting with a blank, non-empty key.
bool ODIsNameWord(const uint8_t* word);
// Fills the template from a searched name (see the option list above).
void ODParseSearchName(const uint8_t* text, RetrievalState* state, uint32_t options);

// The search itself. insert: positions at the insertion point (1028 when no page can hold the
// key; the retrieval is left open at that point). prefix: abbreviated names match. once: 1 stop
// at the first match (count 1), 2 stop at the first match with the retrieval open (count 2),
// 0 all matches. Errors (1050, file-layer codes) end the retrieval.
KLErr ODFind(int32_t kind, RetrievalState* state, int32_t* count, CR* result, bool insert, bool prefix,
               int32_t once);
KLErr ODFindNext(RetrievalState* state, int32_t* count, CR* result, bool insert);
KLErr ODFindEntry(RetrievalState* state, int32_t* count, CR* result);
void ODEndRetrieval(RetrievalState* state);

KLErr ODFindByName(const uint8_t* name, int32_t* count, CR* result, RetrievalState* state, uint32_t options);
// A user-id search over the caller's template, abbreviations allowed, all matches.
KLErr ODFindCR(int32_t* count, CR* result, RetrievalState* state, uint32_t options);
// Every entry of the client-id index whose client id is the template's (0: every entry).
KLErr ODFindByCIDTemplate(int32_t* count, CR* result, RetrievalState* state);
// Makes an open retrieval continue after `record`: 0, 1003 when the record is not found, 1017
// for a retrieval of another kind than last name, user id or client id, or a search error.
KLErr ODReposition(RetrievalState* state, const CR& record);
// Exact, first match only; the retrieval is ended.
KLErr ODFindByUserID(const uint8_t* userId, int32_t* count, CR* result);
// Client id 0 gives count 0 without reading.
KLErr ODFindByCID(uint32_t cid, int32_t* count, CR* result);
// Whether each alias of a comma-separated text is free of other client ids: 0, 1095 or an
// error of the search.
KLErr ODCheckAliasesFree(const uint8_t* text, uint32_t cid, uint32_t options);
