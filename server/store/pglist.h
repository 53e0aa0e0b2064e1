// The byte-coded privilege-group list (PGList): a length byte, then group indexes. An index of
// 0-250 is one byte; 251-31999 is three bytes: 254, then the index big-endian. Bytes 251-253 and
// 255 never start an entry. Directory records, container headers and the privilege-group table
// all carry such lists. Positions are 1-based (position 1 is the first byte after the length).
#pragma once

#include <cstdint>

inline constexpr int32_t kPGMaxIndex = 31999;
inline constexpr int32_t kPGListCapacity = 255;  // lists in directory records

// The entry at *position, advancing the position past it; -1 at the end (position unchanged)
// or at a corrupt byte (reported on the console with the list's bytes; position advanced by 1).
int32_t PGNextIndex(const uint8_t* list, int32_t* position);
// Appends an index: 0, 1019 for a negative index, 1018 for 32000 or more or no room within
// capacity (list unchanged).
int16_t PGAppendIndex(uint8_t* list, int32_t index, int32_t capacity);
void PGClearList(uint8_t* list);
// The n-th entry (from 0), or -1 when the list ends first.
int32_t PGFindIndex(const uint8_t* list, int32_t n);
// The n-th entry and the position where it starts; -1 when the list ends first.
int32_t PGFindIndexPos(const uint8_t* list, int32_t n, int32_t* position);
// Inserts an index before the n-th entry (at the end when there is none): 0, 1019 or 1018 as
// PGAppendIndex; the list is unchanged on error.
int16_t PGInsertIndex(uint8_t* list, int32_t n, int32_t index, int32_t capacity);
// Removes the n-th entry; nothing when there is none.
void PGDeleteIndex(uint8_t* list, int32_t n);
// Whether the list holds the index.
bool PGListContains(const uint8_t* list, int32_t index);
