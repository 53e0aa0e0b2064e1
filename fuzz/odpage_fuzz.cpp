// Feeds an arbitrary directory page file to the page reader: every entry the walk accepts is
// unpacked, packed again from the record it gave and unpacked once more. Nothing may be read
// out of bounds, the walk must end, and an accepted entry must survive the round trip.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "server/directory/odindex.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ODSetScript(1252);
    size_t offset = 0;
    while (offset < size) {
        const size_t at = offset;
        size_t length = 0;
        if (ODNextEntryInPage(data, size, &offset, &length) != 0) break;
        Check(offset == at + length && length >= kODEntryMin && length <= kODEntryMax);
        CR record;
        if (ODUnpackEntry(data + at, length, &record) != 0) continue;
        const int32_t kind = (record.flags() & kODFlagKindMask) >> kODFlagKindShift;
        const int32_t ordinal = record.flags() >> kODFlagOrdinalShift;
        std::vector<uint8_t> again;
        if (ODPackEntry(record, kind, ordinal, record.lastName(), data + at + kODEntryKey, &again) != 0) continue;
        CR back;
        Check(ODUnpackEntry(again.data(), again.size(), &back) == 0);
        // The "groups and extra follow" bit is set again only when there are some.
        const uint16_t mask = static_cast<uint16_t>(~kODFlagHasExtra);
        Check((back.flags() & mask) == (record.flags() & mask));
        Check(std::equal(back.bytes() + 2, back.bytes() + CR::kWork, record.bytes() + 2));
    }
    return 0;
}
