// Length-prefixed texts that arrive in a server's records. Their length byte comes from the
// wire, so a text is clipped to its slot and to the bytes that arrived before it is converted.
#pragma once

#include <cstddef>
#include <cstdint>

// Stores the text whose length byte stands at record[offset] (of the `received` bytes that
// arrived) in slot: a length byte and max (at most 255) bytes, which may be the text's own
// place in the record. The text is clipped to max and to what arrived, converted from
// codePage to the current code page into a buffer of its own when convert is set (copied as
// it came otherwise), clipped to max again, and the slot's unused bytes are zeroed.
// Returns the length kept (0 when the length byte itself did not arrive).
uint8_t StoreWireString(const uint8_t* record, size_t received, size_t offset, uint8_t* slot, size_t max,
                        uint16_t codePage, bool convert = true);
