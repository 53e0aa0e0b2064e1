// Object locks with their owning task, global lock words, item records under the lock and
// closing every file at shut-down.
#include "server/store/objects/objlock.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/kltaskhooks.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/format/srverrors.h"
#include "server/store/tests/storecore_fixture.h"
#include "testing/manual_clock.h"

namespace {

using vell::testing::ContainerBytes;
using vell::testing::Obj;

uint32_t gTask = 1;
uint32_t gYields = 0;
vell::testing::ScopedManualClock* gClock = nullptr;

class ObjLockTest : public vell::testing::StoreTest {
 protected:
  void SetUp() override {
    gClock = &clock_;
    gTask = 1;
    gYields = 0;
    KLTaskHooks hooks = KLDefaultTaskHooks();
    // Every yield lets one tick pass; the running task is gTask.
    hooks.yield = [] {
      ++gYields;
      gClock->AdvanceTicks(1);
    };
    hooks.current = [] { return gTask; };
    KLSetTaskHooks(hooks);
    StoreTest::SetUp();
  }
  void TearDown() override {
    KLResetTaskHooks();
    gClock = nullptr;
  }

  OCB* OpenContainer(uint32_t itemExtra, uint16_t items) {
    EXPECT_TRUE(env_.Write("C1/ENInfo", ContainerBytes(kObjFolder, itemExtra, items)));
    return Open("ENInfo", kObjFolder);
  }

  vell::testing::ScopedManualClock clock_;
};

TEST_F(ObjLockTest, OnlyTheOwningTaskReleasesTheObjectLock) {
  OCB* b = OpenContainer(0, 1);
  OFR* r = b->ofr;
  ASSERT_EQ(WaitLock(r), 1);
  EXPECT_EQ(gYields, 0u);  // a free lock is taken at once
  EXPECT_TRUE(HoldsLock(r));

  gTask = 2;
  EXPECT_FALSE(HoldsLock(r));
  UnlockObj(r);  // refused: task 1 holds it
  EXPECT_EQ(r->lockOwner, 1u);
  EXPECT_TRUE(env_.fid().console().Contains("is locked by task 1, not by task 2"));
  env_.fid().console().Clear();
  EXPECT_EQ(WaitLock(r), 0);
  EXPECT_GE(gYields, 600u);
  EXPECT_LE(gYields, 700u);
  EXPECT_TRUE(env_.fid().console().Contains("WaitLock has timed out"));
  // Item operations of task 2 are refused while task 1 holds the lock.
  ItemRec item;
  int32_t offset = 0;
  EXPECT_EQ(GetItemRec(r, 0, &offset, &item), kSrvErrAccessConflict);

  gTask = 1;
  UnlockObj(r);
  EXPECT_EQ(r->lockOwner, 0u);
  gTask = 2;
  EXPECT_EQ(GetItemRec(r, 0, &offset, &item), 0);
  EXPECT_EQ(r->lockOwner, 0u);  // not held after the read
  Drop(b);
}

TEST_F(ObjLockTest, GlobalLockWords) {
  uint32_t word = 0;
  ASSERT_EQ(WaitGlobLock(&word, 1800), 1);
  EXPECT_EQ(WaitGlobLock(&word, 0), 0);  // fails at the first test of the timer
  EXPECT_EQ(gYields, 0u);
  EXPECT_TRUE(env_.fid().console().Contains("WaitGlobLock has timed out"));
  UnlockGlob(&word);
  EXPECT_EQ(word, 0u);
  env_.fid().console().Clear();
  UnlockGlob(&word);
  EXPECT_TRUE(env_.fid().console().Contains("UnlockGlob: Not locked"));
}

TEST_F(ObjLockTest, ItemRecordsAreReadAndWrittenInTheirSlots) {
  OCB* b = OpenContainer(12, 3);
  OFR* r = b->ofr;
  ItemRec item;
  int32_t offset = 0;
  ASSERT_EQ(GetItemRec(r, 2, &offset, &item), 0);
  EXPECT_EQ(offset, static_cast<int32_t>(kDirHeaderSize + 2 * (kItemFixedSize + 12)));
  item.SetU16(ItemRec::kType, kObjMessage);
  item.SetU32(ItemRec::kVar1Length, 8);
  item.SetU32(ItemRec::kVar2Length, 4);
  item.SetU32(kItemFixedSize, 0x11223344);
  ASSERT_EQ(WaitLock(r), 1);
  ASSERT_EQ(PutItemRec(r, offset, item), 0);
  EXPECT_EQ(r->lockOwner, 0u);  // released by the write
  ItemRec back;
  ASSERT_EQ(GetItemRec(r, 2, &offset, &back), 0);
  EXPECT_EQ(back.type(), kObjMessage);
  EXPECT_EQ(back.U32(kItemFixedSize), 0x11223344u);
  EXPECT_EQ(GetItemRec(r, 3, &offset, &back), 4107);  // past the end of the file
  // Variable parts beyond the item extra are refused without writing.
  const std::string before = env_.Read("C1/ENInfo");
  item.SetU32(ItemRec::kVar2Length, 5);
  EXPECT_EQ(PutItemRec(r, offset, item), kSrvErrObjectDamaged);
  item.SetU32(ItemRec::kVar1Length, 0xFFFFFFFF);  // a sum that wraps in 32 bits
  EXPECT_EQ(PutItemRec(r, offset, item), kSrvErrObjectDamaged);
  EXPECT_EQ(env_.Read("C1/ENInfo"), before);
  Drop(b);

  // Slots above 512 bytes are refused before anything is read or locked: a file that claims
  // them is not opened at all, and a record whose header says so is not read.
  EXPECT_TRUE(env_.Write("C1/ENInfo", ContainerBytes(kObjFolder, 329, 1)));
  EXPECT_EQ(ObjOpen(Obj(folder_, "ENInfo", kObjFolder), &b, kAccessReadWrite, false, 0), kSrvErrObjectDamaged);
  b = OpenContainer(0, 1);
  ASSERT_NE(b, nullptr);
  DirHeader wide = OFRDirHeader(*b->ofr);
  wide.SetU32(DirHeader::kItemExtra, 329);
  SetOFRDirHeader(*b->ofr, wide);
  EXPECT_EQ(GetItemRec(b->ofr, 0, &offset, &back), kSrvErrObjectDamaged);
  EXPECT_EQ(GetItemRec(b->ofr, -1, &offset, &back), kSrvErrObjectDamaged);
  EXPECT_EQ(b->ofr->lockOwner, 0u);
  Drop(b);
}

uint32_t gSleeps = 0;
uint32_t gIdles = 0;

TEST_F(ObjLockTest, SessionWaitsSleepServiceTheLinkAndEndAtShutdown) {
  KLTaskHooks hooks = KLDefaultTaskHooks();
  hooks.sleep = [](uint32_t ticks, uint32_t) {
    ++gSleeps;
    gClock->AdvanceTicks(ticks);
  };
  hooks.yield = [] { gClock->AdvanceTicks(1); };
  KLSetTaskHooks(hooks);
  ObjLockHooks lockHooks{};
  lockHooks.linkIdle = [](SessionRec*) { ++gIdles; };
  ObjLockSetHooks(lockHooks);
  int link = 0;
  session_.link = reinterpret_cast<LCB*>(&link);
  vell::testing::AsSession s(&session_);
  gSleeps = gIdles = 0;
  SessionWaitTicks(30);
  EXPECT_GE(gSleeps, 9u);
  EXPECT_LE(gSleeps, 11u);
  EXPECT_GE(gIdles, gSleeps - 1);
  gSleeps = 0;
  SessionDelay(1);
  EXPECT_GE(gSleeps * 6u * 16u, 1000u);  // slept at least the second
  EXPECT_LE(gSleeps * 6u * 16u, 2200u);
  // A server that is shutting down does not wait.
  gServerRunning = 0;
  gSleeps = 0;
  SessionDelay(60);
  SessionWaitTicks(600);
  EXPECT_EQ(gSleeps, 0u);
  session_.link = nullptr;
}

TEST_F(ObjLockTest, CloseAllFilesClosesAndReportsEachFile) {
  OCB* b = OpenContainer(0, 0);
  OCB* mem = nullptr;
  ASSERT_EQ(ObjOpen(Obj(1, "m", kObjMF, kMemoryVolume), &mem, kAccessReadWrite, false, 0), 0);
  const uint32_t closed = gStoreFileCounts.closed;
  CloseAllFiles(false);
  EXPECT_EQ(b->ofr->file, nullptr);
  EXPECT_EQ(gStoreFileCounts.closed, closed + 1);
  EXPECT_TRUE(env_.fid().console().Contains("File left open"));
  Drop(b);
  Drop(mem);
}

}  // namespace
