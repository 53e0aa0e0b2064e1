// The record translators: the only part of a conduit that knows its handheld application's
// records. One translator stands for one server item while the engine converts one record.
#pragma once

#include <string>

#include "conduits/conduit.h"

// A new translator of the conduit's kind for the map entry (null: a new handheld record).
// Owned by the session; the engine releases it (ScheduleRelease). Null when memory runs out.
ConduitItem* NewConduitTranslator(ConduitSession* session, const ConduitMapEntry* entry);

// Equal when handle, record id, index, attributes, category and size agree and so do the bytes.
bool RecordsEqual(const HandheldRecord& a, const HandheldRecord& b);

// What the server keeps of a record of the conduit's kind, as one text: two records with the
// same view are the same to the server (what only the handheld keeps is left out). Empty for a
// record that cannot be read.
std::string ServerView(ConduitKind kind, const uint8_t* data, uint32_t size);

// Whether the conduit's translator can read the record (its strings and dates whole).
bool RecordReadable(ConduitKind kind, const uint8_t* data, uint32_t size);

// The record as the HotSync log names it, in the handheld's code page: an address's name, an
// appointment's or a to-do's description, a memo's first line (each at most 80 bytes); the
// record's id when it holds none of them (also when it cannot be read).
std::string RecordLabel(ConduitKind kind, const HandheldRecord& record);

// Texts of the conduits' resources beyond the two lists of the engine.
inline constexpr int32_t kRecordTexts = 5002;
inline constexpr int32_t kRecordUnreadable = 1;  // a handheld record that cannot be read
