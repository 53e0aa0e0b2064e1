// The shared block of one local pipe: a format between deskclient and deskserver.
//
// 131144 bytes: the client half (data to the client) then the server half (data to the
// server). Each half is read by its owner and written by the other program. All fields are
// 32-bit little-endian; they change under the other process's hands, so they are read and
// written one field at a time with atomic loads and stores, never as a struct.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the pipe block is little-endian in memory");

inline constexpr size_t kPipeHalfSignature = 0;
inline constexpr size_t kPipeHalfFlags = 4;
inline constexpr size_t kPipeHalfReason = 8;
inline constexpr size_t kPipeHalfSize = 12;
inline constexpr size_t kPipeHalfRead = 16;
inline constexpr size_t kPipeHalfWrite = 20;
inline constexpr size_t kPipeHalfHeartbeat = 24;
inline constexpr size_t kPipeHalfWindow = 28;
inline constexpr size_t kPipeHalfMapping = 32;
inline constexpr size_t kPipeHalfData = 36;

inline constexpr uint32_t kPipeDataSize = 65536;
inline constexpr size_t kPipeHalfBytes = kPipeHalfData + kPipeDataSize;  // 65572
inline constexpr size_t kPipeBlockSize = 2 * kPipeHalfBytes;             // 131144
inline constexpr size_t kPipeClientHalf = 0;
inline constexpr size_t kPipeServerHalf = kPipeHalfBytes;
static_assert(kPipeHalfBytes == 65572);
static_assert(kPipeBlockSize == 131144);

// Signatures as stored (the bytes "PipC" and "PipS" read as little-endian numbers).
inline constexpr uint32_t kPipeSignatureClient = 0x43706950;
inline constexpr uint32_t kPipeSignatureServer = 0x53706950;

inline constexpr uint32_t kPipeFlagOpen = 0x1;
inline constexpr uint32_t kPipeFlagClosing = 0x2;
inline constexpr uint32_t kPipeFlagLock1 = 0x4;
inline constexpr uint32_t kPipeFlagLock2 = 0x8;

// One 32-bit field of a half.
inline uint32_t PipeField(const uint8_t* half, size_t offset) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(half) + offset))
      .load(std::memory_order_acquire);
}
inline void PipeSetField(uint8_t* half, size_t offset, uint32_t value) {
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(half + offset)).store(value, std::memory_order_release);
}
