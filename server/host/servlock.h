// The post office's "ServLock" record: which server started on the post office, and when.
// The lock itself is the advisory lock on the data folder's "ServLock" (apps/deskserver);
// this record is written beside the post office's own files for whoever reads them.
//
//   0 u16 record length, 26 | 2 u32 start time (seconds since 1904) | 6 u16 1 | 8 u16 3 |
//   10 u16 server version 5802 | 12 9 bytes zero-terminated name (empty) | 21 u8 0 |
//   22 u32 first word of the memory status (the page file's total)
// (little-endian)
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"

inline constexpr size_t kServLockSize = 26;

// The record as the server writes it at `startTime` with `memoryWord`.
void BuildServLock(uint32_t startTime, uint32_t memoryWord, uint8_t out[kServLockSize]);

// Writes the record as the whole file "ServLock" in the folder `postOffice` (through
// "ServLock.tmp", so a kill leaves the old file or the new one). 0 or the failing step's code.
KLErr WriteServLock(const char* postOffice);
