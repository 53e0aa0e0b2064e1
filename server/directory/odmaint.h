// Entering records into the directory's indexes and removing them again, under the writer
// lock: one entry per word of the last name, the first name, the user id, the client id and
// one per alias. Changing a record is deleting and adding it.
#pragma once

#include "runtime/klerr.h"
#include <cstdint>

#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"

// Words of a text one at a time (blank separator) or aliases (comma).
struct WordIterator {
    int32_t state = 0;  // 0 not started, 1 running, 2 finished
    const uint8_t* pos = nullptr;
    int32_t remaining = 0;
    bool more = false;  // the text holds two or more words
    int32_t count = 0;  // words delivered
    uint8_t separator = ' ';
};
void ODWordIterInit(WordIterator* it, const uint8_t* text, uint8_t separator);
// The next word into *word (cut to `maximum`) and into the template's last name and key. -1
// for a word whose key is empty (skipped) and once finished.
int32_t ODWordIterNext(WordIterator* it, RetrievalState* state, uint8_t* word, int32_t maximum);
bool ODWordIterMore(const WordIterator& it);

// Words of the last name whose last-name key is not empty.
int32_t ODCountNameWords(const CR& record);
// The checks a record passes before it is indexed: 0 or 1028.
KLErr ODValidateCR(const CR& record);
// Cleans an alias text in place: tabs and carriage returns become blanks; in list mode the
// aliases are also trimmed, emptied ones dropped and joined with "," into at most 200.
void ODNormalizeAliases(uint8_t* text, bool listMode);

// Enters the record under all its keys (kind -1) or one kind. 1019 for client id 0, 1038, 1028
// when no page can hold a key, 1050, 1002 or a file-layer code; entries written before an
// error stay.
KLErr ODIndexCR(CR* record, uint32_t cid);
KLErr ODIndexCRKinds(CR* record, uint32_t cid, int32_t kind);
// Removes every entry of the record found by client id (by user id when cid is 0). 1003 when
// there is none (without a fallback), 1038, or an error of the search or the page write. Missing
// or foreign entries are logged, not returned.
KLErr DelCR(uint32_t cid, const uint8_t* userId, const CR* fallback);
KLErr ODDeleteCR(uint32_t cid, const uint8_t* userId);
// Removes a record a search found (by its name, say): by its client id as ODDeleteCR does, or,
// when a stop left it entered in part (under its name, not under its client id), by its own
// keys. 0 or as DelCR.
KLErr ODDeleteFoundCR(const CR& record);
// Sets or clears the unlisted bit of a record and enters it again: 0, 1003 or an error.
KLErr ODSetUnlisted(uint32_t cid, bool unlisted);
