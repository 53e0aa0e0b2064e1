/*
 * Walks and edits byte-coded index lists in place, in the caller's buffer. Lookups and the
 * membership test step through a list with PGNextIndex from position 1, while append and insert
 * get their bytes from Encode and check the room before they touch the list. Nothing is kept
 * between calls, so a position found before an edit may no longer start an entry after it.
 */
#include "server/store/pglist.h"

#include <cstring>

#include "runtime/klconsole.h"
#include "server/store/srverrors.h"

namespace {

// Encodes one index into out (3 bytes of room); gives the byte count, or 0 with *err set.
int Encode(int32_t index, uint8_t* out, int16_t* err) {
    if (index < 0) {
        *err = static_cast<int16_t>(kSrvErrInternal);
        return 0;
    }
    if (index <= 250) {
        out[0] = static_cast<uint8_t>(index);
        return 1;
    }
    if (index > kPGMaxIndex) {
        *err = static_cast<int16_t>(kSrvErrResourceLimit);
        return 0;
    }
    // For example, 300 becomes 254, 1, 44, which PGNextIndex reads back as 1 * 256 + 44.
    out[0] = 254;
    out[1] = static_cast<uint8_t>(index >> 8);
    out[2] = static_cast<uint8_t>(index);
    return 3;
}

}  // namespace

int32_t PGNextIndex(const uint8_t* list, int32_t* position) {
    const int32_t len = list[0];
    const int32_t p = *position;
    if (p < 1 || p > len) return -1;
    const uint8_t b = list[p];
    if (b <= 250) {
        *position = p + 1;
        return b;
    }
    // Both index bytes must lie within the length, so an entry cut off at the end counts as
    // corrupt and is not read past the list.
    if (b == 254 && p + 2 <= len) {
        *position = p + 3;
        return list[p + 1] * 256 + list[p + 2];
    }
    KLConsolePrintf("Corrupt PG at index %d: ", p);
    for (int32_t i = 0; i <= len; ++i) KLConsolePrintf("%d ", list[i]);
    KLConsolePrintf("\n");
    *position = p + 1;
    return -1;
}

int16_t PGAppendIndex(uint8_t* list, int32_t index, int32_t capacity) {
    uint8_t code[3];
    int16_t err = 0;
    const int n = Encode(index, code, &err);
    if (n == 0) return err;
    // The length must fit its single byte, so 255 is the ceiling even when the caller names a
    // larger capacity.
    if (list[0] + n > capacity || list[0] + n > 255) return static_cast<int16_t>(kSrvErrResourceLimit);
    std::memcpy(list + 1 + list[0], code, static_cast<size_t>(n));
    list[0] = static_cast<uint8_t>(list[0] + n);
    return 0;
}

void PGClearList(uint8_t* list) { list[0] = 0; }

int32_t PGFindIndexPos(const uint8_t* list, int32_t n, int32_t* position) {
    if (n < 0) return -1;
    int32_t p = 1;
    for (int32_t i = 0;; ++i) {
        const int32_t start = p;
        const int32_t index = PGNextIndex(list, &p);
        // A corrupt byte ends the search just as the end of the list does, so entries behind it
        // are not found.
        if (index < 0) return -1;
        if (i == n) {
            if (position) *position = start;
            return index;
        }
    }
}

int32_t PGFindIndex(const uint8_t* list, int32_t n) { return PGFindIndexPos(list, n, nullptr); }

int16_t PGInsertIndex(uint8_t* list, int32_t n, int32_t index, int32_t capacity) {
    uint8_t code[3];
    int16_t err = 0;
    const int size = Encode(index, code, &err);
    if (size == 0) return err;
    if (list[0] + size > capacity || list[0] + size > 255) return static_cast<int16_t>(kSrvErrResourceLimit);
    int32_t at = 0;
    // With no n-th entry, the new one goes right after the last used byte.
    if (PGFindIndexPos(list, n, &at) < 0) at = list[0] + 1;
    // In the list 3, 5, 7, 9 an insert before entry 1 has at = 2 and moves 3 + 1 - 2 = 2 bytes,
    // the 7 and the 9.
    std::memmove(list + at + size, list + at, static_cast<size_t>(list[0] + 1 - at));
    std::memcpy(list + at, code, static_cast<size_t>(size));
    list[0] = static_cast<uint8_t>(list[0] + size);
    return 0;
}

void PGDeleteIndex(uint8_t* list, int32_t n) {
    int32_t at = 0;
    if (PGFindIndexPos(list, n, &at) < 0) return;
    // The size must be read before the move overwrites the entry's first byte.
    const int size = list[at] == 254 ? 3 : 1;
    std::memmove(list + at, list + at + size, static_cast<size_t>(list[0] + 1 - at - size));
    list[0] = static_cast<uint8_t>(list[0] - size);
}

bool PGListContains(const uint8_t* list, int32_t index) {
    int32_t p = 1;
    for (;;) {
        const int32_t g = PGNextIndex(list, &p);
        if (g < 0) return false;
        if (g == index) return true;
    }
}
