/*
 * Exercises the handle-based memory calls through their public results: handle values, sizes, lock
 * state, error codes and console text. A handle packs a table index into its low 16 bits and a
 * generation above them, and calls check both before they reach a block. The tests share one
 * process-wide table, so exact values such as 0x50000000 and the in-use counts hold only when no
 * earlier allocation has touched it.
 */
#include "runtime/klmemory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testing/console_capture.h"
#include "testing/result_matchers.h"

using ::testing::HasSubstr;
using vell::testing::HasCode;
using vell::testing::IsOk;

namespace {

// Each test runs in a fresh process, so the table starts empty.

TEST(HandleTable, HandleValuesCarryIndexAndGeneration) {
  KLHandle a = KLNewHandle(4);
  KLHandle b = KLNewHandle(4);
  // The second handle has generation 1 as well as index 1, so the generation moves on between
  // allocations instead of starting at 0 for each entry.
  EXPECT_EQ(a, 0x50000000u);
  EXPECT_EQ(b, 0x50010001u);
  EXPECT_EQ(KLHandleTableCount(), 256u);
  KLDispose(&a);
  KLDispose(&b);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
}

TEST(HandleTable, GrowsBy256AndReusesLastFreedFirst) {
  std::vector<KLHandle> live;
  // Indexes 0 to 255 fill the first 256 entries; the 257th allocation gets index 256 and forces
  // the growth to 512.
  for (int i = 0; i < 257; ++i) live.push_back(KLNewHandle(1));
  EXPECT_EQ(KLHandleTableCount(), 512u);
  EXPECT_EQ(live[256] & 0xFFFF, 256u);

  KLHandle h1 = live[10];
  KLHandle h2 = live[20];
  KLDispose(&live[10]);
  KLDispose(&live[20]);
  KLHandle first = KLNewHandle(1);
  KLHandle second = KLNewHandle(1);
  // Freed entries come back last in, first out: 20 was freed after 10, so it is handed out first.
  EXPECT_EQ(first & 0xFFFF, h2 & 0xFFFF);
  EXPECT_EQ(second & 0xFFFF, h1 & 0xFFFF);
  // The new handles go back into the vector so that the clean-up loop frees them too and the
  // in-use count can reach zero.
  live[10] = first;
  live[20] = second;
  for (auto& h : live) KLDispose(&h);
  EXPECT_EQ(KLHandlesInUse(), 0u);
}

TEST(HandleTable, FullTableGivesNilHandle) {
  std::vector<KLHandle> live;
  for (;;) {
    KLHandle h = KLNewHandle(0);
    if (!h) break;
    live.push_back(h);
  }
  // 61184 is 239 steps of 256, so the highest valid index is 61183 and the low 16 bits never reach
  // 0xFFFF.
  EXPECT_EQ(live.size(), 61184u);
  EXPECT_EQ(KLHandleTableCount(), 61184u);
  // Freeing one makes room again.
  KLDispose(&live.back());
  live.back() = KLNewHandle(8);
  EXPECT_NE(live.back(), 0u);
  for (auto& h : live) KLDispose(&h);
}

TEST(HandleTable, ReleasedOnlyWhenEmpty) {
  KLHandle h = KLNewHandle(1);
  // Releasing is refused while a handle is live, since its index would point into a table that is
  // gone. After a successful release, the next allocation builds the table again from index 0.
  EXPECT_FALSE(KLReleaseHandleTable());
  EXPECT_EQ(KLHandleTableCount(), 256u);
  KLDispose(&h);
  EXPECT_TRUE(KLReleaseHandleTable());
  EXPECT_EQ(KLHandleTableCount(), 0u);
  h = KLNewHandle(1);
  EXPECT_EQ(h & 0xFFFF, 0u);
  EXPECT_EQ(KLHandleTableCount(), 256u);
  KLDispose(&h);
}

TEST(Handle, ZeroSizeLocksToSharedEmptyBlock) {
  KLHandle a = KLNewHandle(0);
  KLHandle b = KLNewHandleClear(0);
  void* pa = KLHLock(a);
  void* pb = KLHLock(b);
  // An empty handle still locks to a non-null address, so callers can keep treating null as
  // failure.
  EXPECT_NE(pa, nullptr);
  EXPECT_EQ(pa, pb);
  EXPECT_EQ(KLGetHandleSize(a), 0u);
  KLDispose(&a);
  KLDispose(&b);
}

TEST(Handle, ResizeRefusedWhileLockedAndLockIsNotCounted) {
  KLHandle h = KLNewHandleClear(4);
  uint8_t saved = 0xEE;
  auto* p = static_cast<uint8_t*>(KLHLock(h, &saved));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(saved, 0);
  std::memcpy(p, "abcd", 4);
  EXPECT_THAT(KLSetHandleSize(h, 8), HasCode(kKLErrHandleLocked));
  EXPECT_EQ(KLGetHandleSize(h), 4u);

  // This locks a handle that is already locked. The lock is a flag, not a count, so the single
  // unlock below undoes both and the resize then succeeds.
  KLHLock(h, &saved);
  EXPECT_EQ(saved, 2);  // the locked flag, before the second lock
  KLHUnlock(h);
  EXPECT_EQ(KLHIsLocked(h), 0);
  ASSERT_THAT(KLSetHandleSize(h, 8), IsOk());
  EXPECT_EQ(KLGetHandleSize(h), 8u);
  EXPECT_EQ(std::memcmp(KLHLock(h), "abcd", 4), 0);
  KLHUnlock(h);
  ASSERT_THAT(KLSetHandleSize(h, 0), IsOk());
  EXPECT_EQ(KLGetHandleSize(h), 0u);
  KLDispose(&h);
}

TEST(Handle, StaleHandleNeverReachesTheNewOwnersBlock) {
  KLHandle old_handle = KLNewHandle(4);
  // KLDispose zeroes only the variable it is given, so this copy keeps the old value and plays the
  // forgotten duplicate.
  KLHandle copy = old_handle;
  KLDispose(&old_handle);
  KLHandle other = KLNewHandle(16);  // reuses the entry with a new generation
  ASSERT_EQ(other & 0xFFFF, copy & 0xFFFF);
  ASSERT_NE(other, copy);

  uint8_t saved = 0x77;
  EXPECT_EQ(KLHLock(copy, &saved), nullptr);
  // A failed lock on a stale handle leaves the caller's saved state untouched, whereas KLHandToPtr
  // below does reset its count to 0.
  EXPECT_EQ(saved, 0x77);
  EXPECT_EQ(KLGetHandleSize(copy), 0u);
  EXPECT_THAT(KLSetHandleSize(copy, 2), HasCode(kKLErrNilHandle));
  EXPECT_THAT(KLPtrAndHand("x", copy, 1), HasCode(kKLErrNilHandle));
  EXPECT_EQ(KLHandToHand(copy), 0u);
  uint32_t count = 4;
  char out[4];
  EXPECT_THAT(KLHandToPtr(copy, out, &count), HasCode(kKLErrNilHandle));
  EXPECT_EQ(count, 0u);
  KLHPurge(copy);
  EXPECT_EQ(KLPurgeMem(1), 0);  // the new owner's handle was not made purgeable

  {
    vell::testing::ConsoleCapture console;
    KLDispose(&copy);
    EXPECT_EQ(copy, 0u);
    EXPECT_TRUE(console.Contains("KLDispose freeing an already free handle 50000000\n")) << console.Text();
  }
  EXPECT_EQ(KLGetHandleSize(other), 16u);
  KLDispose(&other);
}

TEST(Handle, DoubleDisposeLogsAndKeepsTheFreeListSound) {
  KLHandle h = KLNewHandle(4);
  KLHandle again = h;
  KLDispose(&h);
  vell::testing::ConsoleCapture console;
  KLDispose(&again);
  EXPECT_EQ(again, 0u);
  EXPECT_THAT(console.Text(), HasSubstr("KLDispose freeing an already free handle 50000000"));
  // The entry is on the free list once: two allocations get two different entries.
  KLHandle a = KLNewHandle(1);
  KLHandle b = KLNewHandle(1);
  EXPECT_NE(a & 0xFFFF, b & 0xFFFF);
  KLDispose(&a);
  KLDispose(&b);
  KLHandle nil = 0;
  // Disposing a nil handle is silent, so the log still holds just the line from the double
  // dispose.
  KLDispose(&nil);
  EXPECT_EQ(console.Lines().size(), 1u);
}

TEST(Handle, MalformedValuesAreNil) {
  // No handle is made first, so these calls must also cope with a table that has no entries.
  for (KLHandle h : {0u, 0x60000000u, 0x5000FFFFu, 0xDEADBEEFu}) {
    EXPECT_EQ(KLHLock(h), nullptr) << std::hex << h;
    EXPECT_THAT(KLSetHandleSize(h, 1), HasCode(kKLErrNilHandle));
    EXPECT_EQ(KLHIsLocked(h), 0);
    KLHUnlock(h);
  }
}

TEST(Handle, CopiesInAndOut) {
  KLHandle h = 0;
  ASSERT_THAT(KLPtrToHand("hello", &h, 5), IsOk());
  ASSERT_THAT(KLPtrAndHand(", you", h, 5), IsOk());
  EXPECT_EQ(KLGetHandleSize(h), 10u);

  char out[32] = {0};
  // The count goes in as the room in the buffer and comes back as the bytes copied. No terminator
  // is among those 10 bytes; the string comparison works because the buffer was zeroed.
  uint32_t count = sizeof out;
  ASSERT_THAT(KLHandToPtr(h, out, &count), IsOk());
  EXPECT_EQ(count, 10u);
  EXPECT_STREQ(out, "hello, you");

  KLHandle copy = KLHandToHand(h);
  ASSERT_NE(copy, 0u);
  EXPECT_EQ(KLHIsLocked(copy), 0);
  EXPECT_EQ(KLHIsLocked(h), 0);
  // Replaces the contents instead of appending, so the copy shrinks from 10 bytes to 3.
  ASSERT_THAT(KLPtrToXHand("abc", copy, 3), IsOk());
  EXPECT_EQ(std::string(static_cast<char*>(KLHLock(copy)), KLGetHandleSize(copy)), "abc");
  KLHUnlock(copy);

  // Removes 4 bytes from offset 1: "hello, you" loses "ello" and closes up to 6 bytes. The refused
  // call below would end at 4 + 3 = 7, one past that size.
  ASSERT_THAT(KLHandleDeleteBytes(h, 1, 4), IsOk());
  EXPECT_EQ(std::string(static_cast<char*>(KLHLock(h)), KLGetHandleSize(h)), "h, you");
  KLHUnlock(h);
  // A range past the end is refused without touching the bytes.
  EXPECT_THAT(KLHandleDeleteBytes(h, 4, 3), HasCode(-1));
  EXPECT_EQ(KLGetHandleSize(h), 6u);

  KLHandle from_null = 0;
  ASSERT_THAT(KLPtrToHand(nullptr, &from_null, 12), IsOk());
  EXPECT_EQ(KLGetHandleSize(from_null), 12u);

  KLDispose(&h);
  KLDispose(&copy);
  KLDispose(&from_null);
}

TEST(Handle, PurgeAndReallocate) {
  KLHandle purgeable = KLNewHandle(100);
  KLHandle locked = KLNewHandle(50);
  KLHandle kept = KLNewHandle(70);
  KLHPurge(purgeable);
  KLHPurge(locked);
  KLHLock(locked);

  EXPECT_EQ(KLPurgeMem(100), 1);
  EXPECT_EQ(KLHIsPurged(purgeable), 1);
  EXPECT_EQ(KLHIsPurged(locked), 0);
  EXPECT_EQ(KLHIsPurged(kept), 0);
  // A purged handle loses its block but stays valid and remembers its size.
  EXPECT_EQ(KLGetHandleSize(purgeable), 100u);
  uint8_t saved = 0;
  EXPECT_EQ(KLHLock(purgeable, &saved), nullptr);
  // Unlike a stale handle, a purged one still reports its state when the lock fails; the locked
  // flag, 2, is not set in it.
  EXPECT_EQ(saved, 0x0C);
  EXPECT_EQ(KLPurgeMem(1), 0);  // nothing left to purge

  // Gives the same handle a new block, here of 30 bytes instead of the old 100, and clears the
  // purged state so that it can be locked again.
  ASSERT_THAT(KLReallocateHandle(purgeable, 30), IsOk());
  EXPECT_EQ(KLHIsPurged(purgeable), 0);
  EXPECT_NE(KLHLock(purgeable), nullptr);
  EXPECT_EQ(KLGetHandleSize(purgeable), 30u);
  KLDispose(&purgeable);
  KLDispose(&locked);
  KLDispose(&kept);
}

TEST(Handle, RaiiHelpers) {
  KLUniqueHandle owned(KLNewHandleClear(3));
  {
    KLHandleLock lock(owned.get());
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock.size(), 3u);
    EXPECT_EQ(KLHIsLocked(owned.get()), 1);
  }
  EXPECT_EQ(KLHIsLocked(owned.get()), 0);
  KLUniqueHandle moved = std::move(owned);
  EXPECT_FALSE(owned);
  // The move hands over ownership without copying or freeing: one handle is still in use, and only
  // the reset releases it.
  EXPECT_EQ(KLHandlesInUse(), 1u);
  moved.reset();
  EXPECT_EQ(KLHandlesInUse(), 0u);
}

}  // namespace
