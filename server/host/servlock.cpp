/*
 * Lays the ServLock record out field by field, little-endian, in a fixed 26-byte buffer, then has
 * it written durably to the post office folder with the start time and a memory total.
 */
#include "server/host/servlock.h"

#include "runtime/klbytes.h"
#include "runtime/kldate.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klsys.h"

namespace {
constexpr uint16_t kServLockVersion = 5802;
constexpr size_t kServLockNameField = 9;
}  // namespace

void BuildServLock(uint32_t startTime, uint32_t memoryWord, uint8_t out[kServLockSize]) {
  KLByteWriter w(out, kServLockSize, KLByteOrder::kLittle);
  w.U16(static_cast<uint16_t>(kServLockSize));
  w.U32(startTime);
  w.U16(1);
  w.U16(3);
  w.U16(kServLockVersion);
  // The fields above take 12 bytes, so ten zeros put the memory word at offset 22.
  for (size_t i = 0; i < kServLockNameField + 1; ++i) w.U8(0);  // the empty name and the pad byte
  w.U32(memoryWord);
}

KLErr WriteServLock(const char* postOffice) {
  KLSeconds now = 0;
  (void)KLGetDateTime(&now);
  KLMemoryStatus memory{};
  (void)KLSysInfo().GetMemoryStatus(&memory);
  uint8_t record[kServLockSize];
  BuildServLock(static_cast<uint32_t>(now), memory.total, record);
  return KLWriteFileDurably(postOffice, "ServLock", "ServLock.tmp", record, kServLockSize);
}
