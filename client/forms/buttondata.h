// The side data a button takes: key 84 carries its command, key 99 a record whose bytes
// 18-19 hold the button's icon.
#pragma once

#include <cstdint>

inline constexpr int32_t kButtonCommandKey = 84;
inline constexpr int32_t kButtonIconRecordKey = 99;
// The icon's place in a key-99 record, and so the least length that holds it.
inline constexpr uint32_t kButtonIconRecordIconAt = 18;
inline constexpr uint32_t kButtonIconRecordMin = kButtonIconRecordIconAt + 2;

// The command of key-84 data: an 8-, 16- or 32-bit number in host order by a length of 1,
// 2 or 4; 0 for any other length (or no bytes).
int32_t ReadButtonCommandData(const void* bytes, uint32_t length);

// The icon id of key-99 data, the 16-bit number (host order) at bytes 18-19. 1 with *icon;
// 0 when the data is shorter than 20 bytes, with a line on the debug console and *icon
// untouched.
int ReadButtonIconRecord(const void* bytes, uint32_t length, int16_t* icon);
