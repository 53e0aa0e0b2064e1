// Mirrored disk files over a real post office whose primary volume is mirrored on drive D:
// (server/fid/tests/mirror_fixture.h): the changes made through folder files reach an
// active mirror, are queued while it is paused and caught up in order, and a failure on the
// mirror never changes what the primary operation answered. With mirroring off only the
// primary files change, while the open-file list and the reference counts stay live.
#include "server/fid/mirrorfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/klfile/klfile.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/fid/mirror.h"
#include "server/fid/mirrorstate.h"
#include "server/fid/tests/mirror_fixture.h"
#include "server/log/srvlog.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::FolderFilePtr;
using vell::testing::HasCode;
using vell::testing::IsOk;
using vell::testing::kMirrorVolume;
using vell::testing::MirrorEnv;
using vell::testing::PString;
using vell::testing::U;

MirrorStatus Status() {
  MirrorStatus s;
  GetMirrorStatus(kFIDPrimaryVolume, &s);
  return s;
}

// Writes `text` as the whole new file `name` in the post-office folder through a folder file.
KLErr MakeFile(const char* name, const std::string& text) {
  FolderFilePtr f = MirrorEnv::AtPostOffice(name);
  if (!f) return kKLErrProgram;
  KL_TRY(f->Create());
  KL_TRY(f->Open(kKLReadWrite, kKLShareAll));
  KLErr e = f->Write(text.data(), static_cast<int32_t>(text.size()));
  const KLErr closed = f->Close(0);
  return e.ok() ? closed : e;
}

class MirrorFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_THAT(env_.Start(), IsOk()); }

  // The primary volume mirrored on D: and active.
  void MirrorActive() {
    ASSERT_THAT(env_.MirrorPrimary(), IsOk());
    ASSERT_EQ(Status().state, kMirrorStateActive);
    env_.console().Clear();
  }

  // The kinds of the items waiting in the incremental queue, in queue order, with their
  // sequence numbers.
  std::vector<std::pair<uint32_t, uint32_t>> Incremental() {
    std::vector<std::pair<uint32_t, uint32_t>> items;
    for (const auto& item : MirrorEntryOfVolume(kFIDPrimaryVolume)->incremental.items) {
      items.emplace_back(item->kind, item->sequence);
    }
    return items;
  }

  MirrorEnv env_;
};

TEST(MirrorFileOffTest, ChangesTouchOnlyThePrimaryWhileTheOpenListStaysLive) {
  MirrorEnv env;
  ASSERT_THAT(env.Start(), IsOk());
  ASSERT_THAT(env.MirrorPrimary(), IsOk());
  // As deskserver runs: mirroring off, MIRROR.FID not read, though a mirror tree is there.
  ASSERT_THAT(env.Reload(false), IsOk());

  FolderFilePtr f = MirrorEnv::AtPostOffice("a.txt");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->MirrorMode(), kMirrorModeNone);
  char path[260] = "x";
  EXPECT_THAT(f->UpdateMirrorPath(path, sizeof path), HasCode(4129));
  EXPECT_STREQ(path, "");

  ASSERT_THAT(f->Create(), IsOk());
  ASSERT_THAT(f->Open(kKLReadWrite, kKLShareAll), IsOk());
  EXPECT_EQ(CountOpenMirrorFiles(), 1u);
  ASSERT_THAT(f->Write("abc", 3), IsOk());
  // A second object of the same file finds the open one, holding a reference to it.
  FolderFilePtr other = MirrorEnv::AtPostOffice("A.TXT");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(FindOpenMirrorFile(other.get(), 1), f.get());
  EXPECT_EQ(f->RefCount(), 2u);
  f->Release();
  ASSERT_THAT(f->Close(0), IsOk());
  EXPECT_EQ(CountOpenMirrorFiles(), 0u);
  EXPECT_EQ(FindOpenMirrorFile(other.get(), 0), nullptr);
  EXPECT_THAT(f->Close(0), HasCode(4104));

  ASSERT_THAT(f->Rename(U(PString("b.txt"))), IsOk());
  EXPECT_EQ(env.Primary("b.txt"), "abc");
  EXPECT_FALSE(env.MirrorExists("a.txt"));
  EXPECT_FALSE(env.MirrorExists("b.txt"));
  EXPECT_FALSE(f->HasPendingCopy());
  EXPECT_EQ(f->MirrorCopy(), nullptr);

  // Destroying an object whose file is open closes it and leaves the list.
  ASSERT_THAT(other->Open(kKLRead, kKLShareAll), HasCode(4105));  // the old name is gone
  FolderFilePtr open = MirrorEnv::AtPostOffice("b.txt");
  ASSERT_THAT(open->Open(kKLRead, kKLShareAll), IsOk());
  EXPECT_EQ(CountOpenMirrorFiles(), 1u);
  open.reset();
  EXPECT_EQ(CountOpenMirrorFiles(), 0u);
  ASSERT_THAT(f->DeleteFile(), IsOk());
  EXPECT_FALSE(env.PrimaryExists("b.txt"));
}

TEST(MirrorFileOffTest, ARuntimeFileHasNoMirrorUntilAFolderFileGivesItOne) {
  MirrorEnv env;
  ASSERT_THAT(env.Start(), IsOk());
  CDiskFile* disk = KLNewDiskFile();
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->IsNoMirror(), 0u);
  char buffer[64] = "x";
  EXPECT_THAT(disk->GetPostOfficePath(buffer, sizeof buffer), HasCode(4125));
  EXPECT_STREQ(buffer, "");
  EXPECT_THAT(disk->GetMirrorPath(buffer, sizeof buffer), HasCode(4125));
  disk->SetNoMirror(1);
  EXPECT_EQ(disk->IsNoMirror(), 1u);
  CKLObject::Delete(disk);

  // A plain mirror file answers "not mirrored"; a folder file knows its post office.
  CMirrorFile* plain = NewMirrorFile();
  ASSERT_THAT(plain->SetPathC("C:\\PostOffice\\x.txt"), IsOk());
  EXPECT_THAT(plain->UpdateMirrorPath(buffer, sizeof buffer), HasCode(4129));
  CKLObject::Delete(plain);
  FolderFilePtr f = MirrorEnv::AtPostOffice("x.txt");
  ASSERT_THAT(f->GetPostOfficePath(buffer, sizeof buffer), IsOk());
  EXPECT_STREQ(buffer, "C:\\PostOffice");
  // Until the volume is given a mirror it is not mirrored.
  EXPECT_THAT(f->GetMirrorPath(buffer, sizeof buffer), HasCode(4129));
  EXPECT_THAT(f->CheckMirrored(), HasCode(4129));
  ASSERT_THAT(SetVolumeMirror(kFIDPrimaryVolume, kMirrorVolume), IsOk());
  ASSERT_THAT(f->GetMirrorPath(buffer, sizeof buffer), IsOk());
  EXPECT_STREQ(buffer, "D:\\PostOffice8001");
  EXPECT_THAT(f->CheckMirrored(), IsOk());
}

TEST_F(MirrorFileTest, FileChangesReachAnActiveMirror) {
  MirrorActive();
  FolderFilePtr f = MirrorEnv::AtPostOffice("a.txt");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->MirrorMode(), kMirrorModeDirect);
  char path[260];
  ASSERT_THAT(f->UpdateMirrorPath(path, sizeof path), IsOk());
  EXPECT_STREQ(path, "D:\\PostOffice8001\\a.txt");

  ASSERT_THAT(f->Create(), IsOk());
  EXPECT_TRUE(env_.MirrorExists("a.txt"));
  ASSERT_THAT(f->Open(kKLReadWrite, kKLShareAll), IsOk());
  ASSERT_THAT(f->Write("hello world", 11), IsOk());
  ASSERT_THAT(f->WriteAt("HE", 2, 0, 0), IsOk());        // from the start
  ASSERT_THAT(f->WriteAt("!", 1, 3, 1), IsOk());         // from the position (2) on
  ASSERT_THAT(f->Seek(0, 2), 11);
  int32_t n = 4;
  ASSERT_THAT(f->WriteLine("line", &n), IsOk());
  EXPECT_EQ(n, 6);
  ASSERT_THAT(f->Flush(), IsOk());
  EXPECT_EQ(env_.Primary("a.txt"), "HEllo!world" "line\r\n");
  EXPECT_EQ(env_.Mirror("a.txt"), env_.Primary("a.txt"));

  ASSERT_THAT(f->SetEOF(5), IsOk());  // truncate
  ASSERT_THAT(f->Close(0), IsOk());
  EXPECT_EQ(env_.Primary("a.txt"), "HEllo");
  EXPECT_EQ(env_.Mirror("a.txt"), "HEllo");

  ASSERT_THAT(f->Rename(U(PString("b.txt"))), IsOk());
  EXPECT_FALSE(env_.MirrorExists("a.txt"));
  EXPECT_EQ(env_.Mirror("b.txt"), "HEllo");

  ASSERT_THAT(f->DeleteFile(), IsOk());
  EXPECT_FALSE(env_.PrimaryExists("b.txt"));
  EXPECT_FALSE(env_.MirrorExists("b.txt"));
  EXPECT_EQ(Status().state, kMirrorStateActive);
  EXPECT_EQ(f->LastMirrorError(), 0);
}

TEST_F(MirrorFileTest, FolderChangesReachAnActiveMirror) {
  MirrorActive();
  ASSERT_THAT(MakeFile("m.txt", "moved"), IsOk());
  FolderFilePtr sub = MirrorEnv::AtPostOffice("Sub");
  ASSERT_THAT(sub->CreateFolder(), IsOk());
  EXPECT_TRUE(std::filesystem::is_directory(env_.fid().folder().Host("disk2/PostOffice8001/Sub")));

  // A file moved into the new folder moves on the mirror too.
  FolderFilePtr into = MirrorEnv::InFolder("Sub", nullptr);
  ASSERT_NE(into, nullptr);
  FolderFilePtr m = MirrorEnv::AtPostOffice("m.txt");
  ASSERT_THAT(m->Move(into.get(), nullptr), IsOk());
  EXPECT_FALSE(env_.MirrorExists("m.txt"));
  EXPECT_EQ(env_.Mirror("Sub/m.txt"), "moved");

  // A folder renamed keeps its contents on the mirror.
  ASSERT_THAT(into->Rename(U(PString("Box"))), IsOk());
  EXPECT_FALSE(env_.MirrorExists("Sub"));
  EXPECT_EQ(env_.Mirror("Box/m.txt"), "moved");

  // A uniquely named new folder is made on the mirror under the same name.
  FolderFilePtr office = MirrorEnv::AtPostOffice();
  unsigned char made[32] = {};
  ASSERT_THAT(office->CreateUnique(1, made), IsOk());
  ASSERT_GT(made[0], 0);
  EXPECT_TRUE(env_.MirrorExists(std::string(reinterpret_cast<char*>(made) + 1, made[0])));

  FolderFilePtr inner = MirrorEnv::InFolder("Box", "m.txt");
  ASSERT_THAT(inner->DeleteFile(), IsOk());
  FolderFilePtr box = MirrorEnv::InFolder("Box", nullptr);
  ASSERT_THAT(box->DeleteFolder(), IsOk());
  EXPECT_FALSE(env_.PrimaryExists("Box"));
  EXPECT_FALSE(env_.MirrorExists("Box"));
  EXPECT_EQ(Status().state, kMirrorStateActive);
}

TEST_F(MirrorFileTest, AFileOutsideThePostOfficeIsNotMirrored) {
  MirrorActive();
  ASSERT_THAT(env_.fid().folder().WriteFile("PostOfficeOld/x.txt", "x"), true);
  FolderFilePtr top(NewFolderFile());
  ASSERT_THAT(top->IByFID(kFIDPrimaryVolume, kFIDRoot, U(PString("top.txt"))), IsOk());
  FolderFilePtr sibling(NewFolderFile());
  ASSERT_THAT(sibling->SetPathC("C:\\PostOfficeOld\\x.txt"), IsOk());
  char path[260];
  for (CFolderFile* f : {top.get(), sibling.get()}) {
    SCOPED_TRACE(f->name());
    EXPECT_THAT(f->UpdateMirrorPath(path, sizeof path), HasCode(4129));
    EXPECT_STREQ(path, "");
  }
  ASSERT_THAT(top->Create(), IsOk());
  EXPECT_FALSE(env_.fid().folder().Exists("disk2/top.txt"));
  EXPECT_FALSE(env_.MirrorExists("top.txt"));
  EXPECT_EQ(Status().state, kMirrorStateActive);
}

TEST_F(MirrorFileTest, APausedMirrorQueuesTheChangesAndCatchesUpInOrder) {
  MirrorActive();
  ASSERT_THAT(MakeFile("x.txt", "old"), IsOk());
  ASSERT_EQ(env_.Mirror("x.txt"), "old");
  ASSERT_THAT(MirrorControl(kFIDPrimaryVolume, kMirrorPause), IsOk());

  // Deleted and made again: only the right order leaves the new file on the mirror.
  FolderFilePtr x = MirrorEnv::AtPostOffice("x.txt");
  ASSERT_EQ(x->MirrorMode(), kMirrorModeQueued);
  ASSERT_THAT(x->DeleteFile(), IsOk());
  ASSERT_THAT(x->Create(), IsOk());
  ASSERT_THAT(x->Open(kKLReadWrite, kKLShareAll), IsOk());
  ASSERT_THAT(x->Write("new", 3), IsOk());
  EXPECT_TRUE(x->HasPendingCopy());
  ASSERT_THAT(x->Close(0), IsOk());  // the write's copy is queued now
  EXPECT_FALSE(x->HasPendingCopy());
  const std::vector<std::pair<uint32_t, uint32_t>> queued = {
      {kMirrorOpDelete, 1}, {kMirrorOpCopy, 2}, {kMirrorOpCopy, 3}};
  EXPECT_EQ(Incremental(), queued);
  EXPECT_EQ(env_.Mirror("x.txt"), "old");  // nothing made on the mirror while paused

  // Nothing is worked while paused.
  ASSERT_THAT(env_.SyncAll(), IsOk());
  EXPECT_EQ(Incremental().size(), 3u);

  SetMirrorTrace(3);
  ASSERT_THAT(MirrorControl(kFIDPrimaryVolume, kMirrorContinue), IsOk());
  ASSERT_THAT(env_.SyncAll(), IsOk());
  EXPECT_EQ(Status().state, kMirrorStateActive);
  EXPECT_TRUE(Incremental().empty());
  EXPECT_EQ(env_.Mirror("x.txt"), "new");
  const std::string log = env_.console().Text();
  const size_t del = log.find("Resync: Delete " + LogPath("D:\\PostOffice8001\\x.txt"));
  const size_t copy = log.find("Resync: Copy " + LogPath("C:\\PostOffice\\x.txt"));
  ASSERT_NE(del, std::string::npos) << log;
  ASSERT_NE(copy, std::string::npos) << log;
  EXPECT_LT(del, copy);
  EXPECT_NE(log.find("Mirror: Incremental sync of 3 item(s) complete."), std::string::npos) << log;
}

TEST_F(MirrorFileTest, AFullSyncCopiesTheTreeAndDropsFilesGoneMeanwhile) {
  env_.fid().MakeFolder("Old/Deep");
  ASSERT_TRUE(env_.WritePrimary("Old/Deep/in.txt", "deep"));
  ASSERT_TRUE(env_.WritePrimary("Old/gone.txt", "gone"));
  ASSERT_THAT(SetVolumeMirror(kFIDPrimaryVolume, kMirrorVolume), IsOk());
  bool more = false;
  ASSERT_THAT(RunMirrorSync(&more), IsOk());  // cleaned and listed
  EXPECT_TRUE(more);
  EXPECT_EQ(Status().subState, kMirrorSubListed);
  std::filesystem::remove(env_.fid().folder().Host("PostOffice/Old/gone.txt"));
  ASSERT_THAT(env_.SyncAll(), IsOk());
  EXPECT_EQ(Status().state, kMirrorStateActive);
  EXPECT_EQ(env_.Mirror("Old/Deep/in.txt"), "deep");
  EXPECT_EQ(env_.Mirror("VOLUME.FID"), env_.Primary("VOLUME.FID"));
  EXPECT_FALSE(env_.MirrorExists("Old/gone.txt"));
  EXPECT_TRUE(env_.console().Contains("Mirror: Volume 8001 sync complete. Mirror active.")) << env_.console().Text();
}

TEST_F(MirrorFileTest, AMirrorFailureKeepsThePrimaryResultAndRestartsTheSync) {
  MirrorActive();
  // A file where the mirror's folder should be: nothing can be made on the mirror.
  const std::string root = env_.fid().folder().Host("disk2/PostOffice8001");
  std::filesystem::remove_all(root);
  ASSERT_TRUE(env_.fid().folder().WriteFile("disk2/PostOffice8001", "blocked"));

  FolderFilePtr f = MirrorEnv::AtPostOffice("n.txt");
  ASSERT_THAT(f->Create(), IsOk());
  EXPECT_TRUE(env_.PrimaryExists("n.txt"));
  EXPECT_NE(f->LastMirrorError(), 0);
  EXPECT_EQ(Status().state, kMirrorStateFullSync);
  EXPECT_EQ(Status().subState, kMirrorSubRequested);
  EXPECT_EQ(MirrorEntryOfVolume(kFIDPrimaryVolume)->errorCount, 1u);
  EXPECT_TRUE(env_.console().Contains("Mirror path: " + LogPath("D:\\PostOffice8001\\n.txt"))) << env_.console().Text();
  EXPECT_TRUE(env_.console().Contains("Error mirroring volume 8001.")) << env_.console().Text();

  std::filesystem::remove(root);
  ASSERT_THAT(env_.SyncAll(), IsOk());
  EXPECT_EQ(Status().state, kMirrorStateActive);
  EXPECT_TRUE(env_.MirrorExists("n.txt"));
}

TEST_F(MirrorFileTest, ADiskFullMirrorFailsRemovesItsTreeAndStaysFailed) {
  MirrorActive();
  ASSERT_THAT(MakeFile("k.txt", "kept"), IsOk());
  ASSERT_TRUE(env_.MirrorExists("k.txt"));
  MirrorHandleError(kFIDPrimaryVolume, 4102);
  EXPECT_EQ(Status().state, kMirrorStateFailed);
  EXPECT_FALSE(env_.MirrorExists(""));
  EXPECT_TRUE(env_.console().Contains("Disk full error mirroring volume 8001.  Mirror aborted."));

  ASSERT_THAT(MakeFile("l.txt", "later"), IsOk());
  ASSERT_THAT(env_.SyncAll(), IsOk());
  EXPECT_EQ(Status().state, kMirrorStateFailed);
  EXPECT_FALSE(env_.MirrorExists(""));
  EXPECT_EQ(env_.Primary("k.txt"), "kept");
}

TEST_F(MirrorFileTest, ABatchIsAHundredthOfTheQueueFromOneTo32Items) {
  MirrorActive();
  struct Case {
    uint32_t items;
    uint32_t batch;
  };
  for (const Case c : {Case{50, 1}, Case{500, 5}, Case{10000, 32}}) {
    SCOPED_TRACE(c.items);
    MirrorVolState* entry = MirrorEntryOfVolume(kFIDPrimaryVolume);
    DiscardQueues(entry);
    SetMirrorState(entry, kMirrorStateFullSync, kMirrorSubListed);
    const uint32_t index = FindMirror(kFIDPrimaryVolume);
    for (uint32_t i = 0; i < c.items; ++i) {
      // Files that are not there: each item is dropped once worked.
      const std::string path = "D:\\PostOffice8001\\none" + std::to_string(i);
      ASSERT_THAT(AddQueueItem(kMirrorOpDelete, index, 0, 0, nullptr, path.c_str(), nullptr), IsOk());
    }
    bool more = false;
    ASSERT_THAT(RunMirrorSync(&more), IsOk());
    EXPECT_TRUE(more);
    EXPECT_EQ(entry->full.waiting, c.items - c.batch);
    // First in, first out: the next item is the one queued after the batch.
    ASSERT_FALSE(entry->full.items.empty());
    EXPECT_EQ(entry->full.items.front()->sequence, c.batch + 1);
  }
}

TEST_F(MirrorFileTest, AQueueDumpShowsEveryKindUpToTheLimit) {
  ASSERT_THAT(SetVolumeMirror(kFIDPrimaryVolume, kMirrorVolume), IsOk());
  const uint32_t index = FindMirror(kFIDPrimaryVolume);
  const std::string a = PString("a.txt");
  const std::string b = PString("b.txt");
  const std::string sub = PString("Sub");
  ASSERT_THAT(AddQueueItem(kMirrorOpSync, index, 0, 0xD001, nullptr, nullptr, "D:\\M"), IsOk());
  ASSERT_THAT(AddQueueItem(kMirrorOpSync, index, 0, 0xD001, U(a), nullptr, "D:\\M\\a.txt"), IsOk());
  ASSERT_THAT(AddQueueItem(kMirrorOpCopy, index, 0, 0xD001, U(b), nullptr, "D:\\M\\b.txt"), IsOk());
  ASSERT_THAT(AddQueueItem(kMirrorOpCreateDir, index, 0, 0, U(sub), nullptr, "D:\\M"), IsOk());
  ASSERT_THAT(AddQueueItem(kMirrorOpDelete, index, 0, 0, nullptr, "D:\\M\\old", nullptr), IsOk());
  ASSERT_THAT(AddQueueItem(kMirrorOpDelete, index, 0, 0, nullptr, "D:\\M\\past", nullptr), IsOk());
  ASSERT_THAT(AddQueueItem(kMirrorOpMove, index, 1, 0, nullptr, "D:\\M\\x", "D:\\M\\y"), IsOk());
  MirrorState().queueLimit = 5;
  env_.console().Clear();
  DumpMirrorQueues(kFIDPrimaryVolume, 1, 1);
  // The paths as the operator finds them on this machine.
  const std::string d = LogPath("D:\\M");
  EXPECT_EQ(env_.console().Text(),
            "Volume 8001: Full mirror queue contains 6 item(s), 6 item(s) remaining.\n"
            "     1: [Sync] [0000D001] " + d + "\n"
            "     2: [Sync] [0000D001, a.txt] " + d + "/a.txt\n"
            "     3: [Copy] [0000D001,b.txt] -> " + d + "/b.txt\n"
            "     4: [CreateDir] " + d + " Sub\n"
            "     5: [Delete] " + d + "/old\n"
            "  <Too many items - aborting dump of this queue.>\n"
            "Volume 8001: Incremental mirror queue contains 1 item(s), 1 item(s) remaining.\n"
            "     1: [Move] " + d + "/x\n"
            "                 -> " + d + "/y\n");
}

TEST_F(MirrorFileTest, AFolderMadeWhileASyncBeginsIsListedOnce) {
  ASSERT_THAT(SetVolumeMirror(kFIDPrimaryVolume, kMirrorVolume), IsOk());
  ASSERT_EQ(Status().subState, kMirrorSubRequested);
  auto listed = [] {
    int n = 0;
    for (const auto& item : MirrorEntryOfVolume(kFIDPrimaryVolume)->full.items) {
      if (item->kind == kMirrorOpSync && std::strcmp(item->path, "D:\\PostOffice8001\\New") == 0) ++n;
    }
    return n;
  };
  // Made before the listing reaches it: the creation lists it at once.
  FolderFilePtr made = MirrorEnv::AtPostOffice("New");
  ASSERT_THAT(made->CreateFolder(), IsOk());
  EXPECT_EQ(listed(), 1);
  bool more = false;
  ASSERT_THAT(RunMirrorSync(&more), IsOk());
  EXPECT_EQ(Status().subState, kMirrorSubListed);
  EXPECT_EQ(listed(), 1);  // and the listing skips it
  ASSERT_THAT(env_.SyncAll(), IsOk());
  EXPECT_EQ(Status().state, kMirrorStateActive);
  EXPECT_TRUE(std::filesystem::is_directory(env_.fid().folder().Host("disk2/PostOffice8001/New")));
}

}  // namespace
