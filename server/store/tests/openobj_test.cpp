// Opening objects: one shared record per object, per-session blocks and their bills, the
// per-type headers, and the table's slots.
#include "server/store/objects/openobj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/klfile/klfile.h"
#include "runtime/kltaskhooks.h"

#include "server/store/format/objtypes.h"
#include "server/store/format/srverrors.h"
#include "server/store/tests/storecore_fixture.h"

namespace {

using vell::testing::AsSession;
using vell::testing::ContainerBytes;
using vell::testing::DocumentBytes;
using vell::testing::Obj;

// The two sessions have different numbers and an allowance of 1,000,000 each, so a test can charge
// a block to one of them and then check that the other pays or gets back its own share.
class OpenObjTest : public vell::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    a_.number = 1;
    b_.number = 2;
    a_.memLimit = b_.memLimit = 1000000;
  }

  SessionRec a_;
  SessionRec b_;
};

// Session a_ opens the object from disk, the file is then rewritten, and b_ opens it under another
// spelling. An item count still at 3 rather than 9, and one file opened in all, show that the
// second open was served from the record in memory.
TEST_F(OpenObjTest, SecondOpenSharesTheRecordWithoutReadingTheDisk) {
  ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerBytes(kObjFolder, 0, 3)));
  const ObjectId id = Obj(folder_, "ENInfo", kObjFolder);
  OCB* first = nullptr;
  OCB* second = nullptr;
  {
    // The inner braces end the AsSession scope, so the session is current just for the call it
    // pays for. The later drops are made under the same session as the matching open, which is
    // what brings each bill back to 0.
    AsSession s(&a_);
    ASSERT_EQ(ObjOpen(id, &first, kAccessReadWrite, false, 0), 0);
  }
  // An open is billed as two parts, the shared record and the opener's own block.
  EXPECT_EQ(a_.memUsed, static_cast<int32_t>(kOFRBilledSize + kOCBBilledSize));
  EXPECT_EQ(OFRDirHeader(*first->ofr).itemCount(), 3);
  EXPECT_EQ(gStoreFileCounts.opened, 1u);

  // The file changes on disk: the second opener still sees the shared header.
  ASSERT_TRUE(env_.Write("C1/ENInfo", ContainerBytes(kObjFolder, 0, 9)));
  {
    AsSession s(&b_);
    ObjectId upper = Obj(folder_, "ENINFO", kObjFolder);  // names match whatever their case
    ASSERT_EQ(ObjOpen(upper, &second, kAccessReadWrite, false, 0), 0);
  }
  EXPECT_EQ(second->ofr, first->ofr);
  EXPECT_EQ(first->ofr->openCount, 2);
  EXPECT_EQ(OFRDirHeader(*second->ofr).itemCount(), 3);
  EXPECT_EQ(gStoreFileCounts.opened, 1u);
  // The second opener pays for the record as well, although it allocated none. Sharing saves a
  // disk read and a table slot but not session memory.
  EXPECT_EQ(b_.memUsed, a_.memUsed);

  {
    AsSession s(&b_);
    Drop(second);
  }
  EXPECT_EQ(b_.memUsed, 0);
  EXPECT_EQ(first->ofr->openCount, 1);
  // With openCount down from 2 to 1 the file must stay open for the remaining block. The last drop
  // closes it and empties slot 0.
  EXPECT_NE(first->ofr->file, nullptr);
  {
    AsSession s(&a_);
    Drop(first);
  }
  EXPECT_EQ(a_.memUsed, 0);
  EXPECT_EQ(gStoreFileCounts.closed, 1u);
  EXPECT_EQ(OFTSlot(0), nullptr);
}

// All three files are asked for as kObjDocument, and their content settles the type. The block and
// the record must agree on it, because later openers take the type from the record.
TEST_F(OpenObjTest, DocumentWithoutItsMagicOpensAsText) {
  struct Case {
    const char* name;
    std::string bytes;
    uint16_t expected;
  };
  const Case cases[] = {
      {"A.D01", DocumentBytes(true, "body"), kObjDocument},
      {"B.D01", DocumentBytes(false, "body"), kObjText},
      {"C.D01", "plain text, shorter than any header", kObjText},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(env_.Write(std::string("C1/") + c.name, c.bytes));
    OCB* b = nullptr;
    ASSERT_EQ(ObjOpen(Obj(folder_, c.name, kObjDocument), &b, kAccessReadWrite, false, 0), 0) << c.name;
    EXPECT_EQ(b->type, c.expected) << c.name;
    EXPECT_EQ(b->ofr->type, c.expected) << c.name;
    // A later opener gets the record's type, not the one it asked for.
    OCB* later = nullptr;
    ASSERT_EQ(ObjOpen(Obj(folder_, c.name, kObjDocument), &later, kAccessReadWrite, false, 0), 0);
    EXPECT_EQ(later->type, c.expected) << c.name;
    if (c.expected == kObjText) {
      // A text file has no header to skip, so the body length made up for it is the whole file: 35
      // for C.D01.
      EXPECT_EQ(OFRDocHeader(*b->ofr).U32(DocHeader::kBodyLength), c.bytes.size()) << c.name;
    }
    Drop(later);
    Drop(b);
  }
}

// The first block is linked into the session's queue before the open with kOpenReuse, which then
// hands that block back. Without the option the same session gets a second block on the same
// record.
TEST_F(OpenObjTest, ReuseGivesBackTheSessionsOwnBlock) {
  ASSERT_TRUE(env_.Write("C1/M.D01", DocumentBytes(true)));
  const ObjectId id = Obj(folder_, "M.D01", kObjMessage);
  AsSession s(&a_);
  OCB* first = nullptr;
  ASSERT_EQ(ObjOpen(id, &first, kAccessReadWrite, false, 0), 0);
  LinkOCBQ(first);
  OCB* again = nullptr;
  // This nonzero result comes with a valid block. A caller that treats it as a plain failure would
  // ignore a block it can use.
  EXPECT_EQ(ObjOpen(id, &again, kAccessReadWrite, false, kOpenReuse), kSrvErrAlreadyOpen);
  EXPECT_EQ(again, first);
  // Reuse adds no opener to the record, so `again` needs no drop of its own.
  EXPECT_EQ(first->ofr->openCount, 1);
  // Without the option a second block on the same record.
  OCB* second = nullptr;
  ASSERT_EQ(ObjOpen(id, &second, kAccessReadWrite, false, 0), 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->ofr, first->ofr);
  // A fork file cannot share a record opened as another type.
  OCB* fork = nullptr;
  EXPECT_EQ(ObjOpen(Obj(folder_, "M.D01", kObjFile), &fork, kAccessReadWrite, false, 0), kSrvErrAccessConflict);
  EXPECT_EQ(fork, nullptr);
  Drop(second);
  Drop(first);
  // The test does not unlink the first block itself, so the empty queue shows that dropping a
  // linked block takes it off.
  EXPECT_EQ(a_.retrievalQueue, nullptr);
  EXPECT_EQ(a_.memUsed, 0);
}

// Objects on kMemoryVolume fill the table without any file being written. The test then tries a
// new object, an object already open, and a new object after slots have been freed.
TEST_F(OpenObjTest, FullTableRefusesNewObjectsButSharesOpenOnes) {
  ASSERT_EQ(OFTSlotCount(), kOFTMinSlots);
  std::vector<OCB*> blocks;
  // Object numbers start at 1 while slots and the vector start at 0, so object 17 below is
  // blocks[16].
  for (uint32_t i = 0; i < kOFTMinSlots; ++i) {
    OCB* b = nullptr;
    ASSERT_EQ(ObjOpen(Obj(i + 1, "mem", kObjMF, kMemoryVolume), &b, kAccessReadWrite, false, 0), 0) << i;
    blocks.push_back(b);
  }
  OCB* b = nullptr;
  EXPECT_EQ(ObjOpen(Obj(9999, "mem", kObjMF, kMemoryVolume), &b, kAccessReadWrite, false, 0), kSrvErrResourceLimit);
  EXPECT_EQ(b, nullptr);
  // Opening an object that already has a record takes no slot, so it works even when the table is
  // full.
  ASSERT_EQ(ObjOpen(Obj(17, "mem", kObjMF, kMemoryVolume), &b, kAccessReadWrite, false, 0), 0);
  EXPECT_EQ(b->ofr, blocks[16]->ofr);
  Drop(b);
  // A freed slot is the next one taken, lowest first.
  Drop(blocks[5]);
  // Slot 3 is freed after slot 5 and is still the one reused, so the search goes by position and
  // not by the order of freeing.
  Drop(blocks[3]);
  ASSERT_EQ(ObjOpen(Obj(9999, "mem", kObjMF, kMemoryVolume), &b, kAccessReadWrite, false, 0), 0);
  EXPECT_EQ(b->ofr->slot, 3);
  OFR* found = nullptr;
  // The lookup ignores the case of the name but not the fork number. On a miss it returns 0 and
  // also sets the output to null, replacing the record found just before.
  EXPECT_EQ(FindOFR(Obj(9999, "MEM", kObjMF, kMemoryVolume), 0, &found), 1);
  EXPECT_EQ(found, b->ofr);
  EXPECT_EQ(FindOFR(Obj(9999, "mem", kObjMF, kMemoryVolume), 1, &found), 0);  // another fork
  EXPECT_EQ(found, nullptr);
  Drop(b);
  // Blocks 3 and 5 were dropped above and come round again here, so the loop needs Drop to accept
  // a block it has already dropped.
  for (OCB*& each : blocks) Drop(each);
}

// Opens that fail at different stages must all leave the output null, slot 0 empty and the
// session's bill at 0.
TEST_F(OpenObjTest, FailedOpensLeaveNothingBehind) {
  ASSERT_TRUE(env_.Write("C1/Short", std::string(100, 'x')));  // too short for a DirHeader
  DirHeader deleted = DirHeader::New(kObjFolder, 0);
  // A reference count of -1 in the stored header marks the container as deleted.
  deleted.SetI16(DirHeader::kRefCount, -1);
  ASSERT_TRUE(env_.Write("C1/Gone", std::string(reinterpret_cast<const char*>(deleted.bytes()), DirHeader::kSize)));
  AsSession s(&a_);
  struct Case {
    ObjectId id;
    int32_t expected;
  };
  const Case cases[] = {
      {Obj(folder_, "Short", kObjFolder), 4107},
      {Obj(folder_, "Missing", kObjFolder), 4105},
      {Obj(0xD0F0, "ENInfo", kObjFolder), 4105},  // a folder the FID tree does not know
      {Obj(folder_, "Gone", kObjFolder), kSrvErrFileDeleted},
      {Obj(folder_, "ENInfo", kObjFolder, 7), kSrvErrVolumeNotAvailable},
  };
  for (const Case& c : cases) {
    OCB* b = nullptr;
    EXPECT_EQ(ObjOpen(c.id, &b, kAccessReadWrite, false, 0), c.expected);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(OFTSlot(0), nullptr);
    EXPECT_EQ(a_.memUsed, 0);
  }
  // The two counts are compared with each other and not with a fixed number, since what matters is
  // that every file opened on a failing path was closed again.
  EXPECT_EQ(gStoreFileCounts.opened, gStoreFileCounts.closed);
  // A deleted container opens when asked for; later plain opens are still refused.
  OCB* b = nullptr;
  ASSERT_EQ(ObjOpen(Obj(folder_, "Gone", kObjFolder), &b, kAccessReadWrite, false, kOpenDeleted), 0);
  OCB* plain = nullptr;
  // The record is in memory now, opened with kOpenDeleted, and a plain open is refused all the
  // same. The deleted check therefore also covers shared records.
  EXPECT_EQ(ObjOpen(Obj(folder_, "Gone", kObjFolder), &plain, kAccessReadWrite, false, 0), kSrvErrFileDeleted);
  Drop(b);
  // The allowance refuses the block.
  a_.memLimit = kOCBBilledSize;
  // A new open bills a record and a block, so an allowance the size of one block is too small. The
  // bill must return to 0, with no part of the charge left.
  EXPECT_EQ(ObjOpen(Obj(1, "mem", kObjMF, kMemoryVolume), &b, kAccessReadWrite, false, 0),
            kSrvErrSessionMemoryLimit);
  EXPECT_EQ(a_.memUsed, 0);
}

TEST_F(OpenObjTest, HostFolderListingCountsFoldersAndFiles) {
  env_.MakeFolder("C1/Sub");
  ASSERT_TRUE(env_.Write("C1/a.txt", "a"));
  ASSERT_TRUE(env_.Write("C1/b.txt", "bb"));
  AsSession s(&a_);
  OCB* b = nullptr;
  ASSERT_EQ(ObjOpen(Obj(folder_, "", kObjMacFolder), &b, kAccessReadWrite, false, 0), 0);
  const DirHeader h = OFRDirHeader(*b->ofr);
  EXPECT_EQ(h.type(), kObjMacFolder);
  EXPECT_EQ(h.subCount(), 1);
  EXPECT_EQ(h.itemCount(), 2);
  // The length is in bytes: one folder and two files make three entries.
  EXPECT_EQ(b->listing.length, 3 * sizeof(KLDirEntry));
  EXPECT_EQ(b->ofr->file, nullptr);
  // Host folders are never shared.
  OCB* second = nullptr;
  ASSERT_EQ(ObjOpen(Obj(folder_, "", kObjMacFolder), &second, kAccessReadWrite, false, 0), 0);
  EXPECT_NE(second->ofr, b->ofr);
  Drop(second);
  Drop(b);
  EXPECT_EQ(a_.memUsed, 0);
}

// The sleep hook below is a lambda without captures, so it reaches the record and its counter
// through these globals.
OFR* gBusy = nullptr;
uint32_t gSleeps = 0;

// An open that finds its record busy sleeps one tick and looks again. The hook clears the flag on
// the third sleep, so the open succeeds after exactly three.
TEST_F(OpenObjTest, OpenersWaitWhileTheRecordIsBusy) {
  OCB* first = nullptr;
  ASSERT_EQ(ObjOpen(Obj(1, "mem", kObjMF, kMemoryVolume), &first, kAccessReadWrite, false, 0), 0);
  // Another task is dropping the record: every sleep of a tick lets it get on.
  gBusy = first->ofr;
  gBusy->busy = 1;
  gSleeps = 0;
  KLTaskHooks hooks = KLDefaultTaskHooks();
  hooks.sleep = [](uint32_t ticks, uint32_t) {
    EXPECT_EQ(ticks, 1u);
    if (++gSleeps == 3) gBusy->busy = 0;
  };
  KLSetTaskHooks(hooks);
  OCB* second = nullptr;
  EXPECT_EQ(ObjOpen(Obj(1, "mem", kObjMF, kMemoryVolume), &second, kAccessReadWrite, false, 0), 0);
  // The default hooks come back before the drops, so that no later sleep runs this test's hook.
  KLResetTaskHooks();
  EXPECT_EQ(gSleeps, 3u);
  EXPECT_EQ(second->ofr, first->ofr);
  Drop(second);
  Drop(first);
}

std::vector<std::string>* gSent = nullptr;

TEST_F(OpenObjTest, ChangedNamesAreSentOnceAsFormFields) {
  ASSERT_TRUE(env_.Write("C1/D.D01", DocumentBytes(true)));
  OCB* b = Open("D.D01", kObjDocument);
  const unsigned char display[] = "\x07Minutes";
  b->ofr->header.SetPStr(DocHeader::kDisplayName, 32, display);
  // The name field holds a length byte and 31 characters, so a length of 40 must be cut to 31 and
  // not read into what follows.
  b->name[0] = 40;  // a stored length past the field: at most 31 characters go out
  std::memset(b->name + 1, 'n', 31);
  b->flags = kOCBNameChanged | kOCBDisplayNameChanged;
  // The refused call must leave both change flags set, or the first call with a hook below would
  // have nothing to send.
  EXPECT_EQ(SendNameUpdates(b), kSrvErrNotImplemented);  // nobody to send to
  std::vector<std::string> sent;
  gSent = &sent;
  OpenObjHooks hooks = OpenObjGetHooks();
  // The value arrives without its length byte, which is why the display name is recorded as
  // 8010:Minutes.
  hooks.sendFormField = [](OCB*, uint16_t field, const uint8_t* value, uint32_t length) -> KLErr {
    gSent->push_back(std::to_string(field) + ":" + std::string(reinterpret_cast<const char*>(value), length));
    return 0;
  };
  OpenObjSetHooks(hooks);
  ASSERT_EQ(SendNameUpdates(b), 0);
  ASSERT_EQ(SendNameUpdates(b), 0);  // nothing changed since
  EXPECT_EQ(sent, (std::vector<std::string>{"8000:" + std::string(31, 'n'), "8010:Minutes"}));
  EXPECT_EQ(b->flags, 0);
  // The pointer is cleared because `sent` is local to this test.
  gSent = nullptr;
  Drop(b);
}

TEST_F(OpenObjTest, DropRefusesARecordNotInItsSlot) {
  OCB* b = nullptr;
  ASSERT_EQ(ObjOpen(Obj(1, "mem", kObjMF, kMemoryVolume), &b, kAccessReadWrite, false, 0), 0);
  OFR stray;
  OFR* field = &stray;
  EXPECT_EQ(DropOFR(&field, true, b), kSrvErrInternal);
  // A matching slot number is not enough. The table must hold this very record, otherwise dropping
  // the copy would free another record's slot.
  stray.slot = b->ofr->slot;  // a copy claiming the slot of another record
  EXPECT_EQ(DropOFR(&field, true, b), kSrvErrInternal);
  EXPECT_EQ(field, &stray);
  Drop(b);
  OFR* gone = nullptr;
  EXPECT_EQ(DropOFR(&gone, true, nullptr), kSrvErrInternal);
}

// Linking puts a block at the head, so adding 0, 1, 2 gives the order 2, 1, 0. Rotation moves the
// head to the end, which gives 1, 0, 2.
TEST_F(OpenObjTest, SessionListsLinkUnlinkAndRotate) {
  AsSession s(&a_);
  OCB* blocks[3] = {};
  for (OCB*& b : blocks) {
    b = NewOCB();
    ASSERT_NE(b, nullptr);
    LinkOCBQ(b);
  }
  LinkOCBQ(blocks[0]);  // linking twice changes nothing
  EXPECT_EQ(a_.retrievalQueue, blocks[2]);
  RotateOCBQ();
  std::vector<OCB*> order;
  for (OCB* b = a_.retrievalQueue; b != nullptr; b = b->next) order.push_back(b);
  EXPECT_EQ(order, (std::vector<OCB*>{blocks[1], blocks[0], blocks[2]}));
  UnlinkOCBQ(blocks[0]);
  UnlinkOpenOCB(blocks[1]);  // not on that list: nothing happens
  EXPECT_EQ(a_.retrievalQueue, blocks[1]);
  EXPECT_EQ(blocks[1]->next, blocks[2]);
  EXPECT_EQ(blocks[2]->prev, blocks[1]);
  LinkOpenOCB(blocks[0]);
  EXPECT_EQ(a_.openList, blocks[0]);
  // A child counts as a reference to its parent, which raises block 0 from 1 to 2.
  SetParentOCB(blocks[2], blocks[0]);
  EXPECT_EQ(blocks[0]->refCount, 2);
  // Block 0 is released first, while its child block 2 still refers to it. The empty lists and the
  // bill of 0 show that nothing remains once the child has gone too.
  for (OCB*& b : blocks) ReleaseOCB(&b);  // takes each off its list
  EXPECT_EQ(a_.retrievalQueue, nullptr);
  EXPECT_EQ(a_.openList, nullptr);
  EXPECT_EQ(a_.memUsed, 0);
}

}  // namespace
