// The waits of mirrored disk files between cooperative tasks: an open and a delete of a file
// whose other object is being copied to the mirror wait for the copy, and give up in time.
#include <strings.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "runtime/klfile/klfile.h"
#include "server/fid/fid.h"
#include "server/kernel/kltask.h"
#include "server/fid/mirrorfile.h"
#include "server/kernel/tests/kltask_fixture.h"
#include "testing/result_matchers.h"

namespace {

using vell::testing::HasCode;
using vell::testing::IsOk;

constexpr uint32_t kStack = 65280;

// Two objects name the same file when their paths are equal: what a folder file decides by
// its FID record, decided here by the path alone.
class PathMirrorFile : public CMirrorFile {
 public:
  bool SameFile(CKLFile* other) override {
    char mine[256];
    char theirs[256];
    return other == this || (GetFullPath(mine, sizeof mine).ok() && other->GetFullPath(theirs, sizeof theirs).ok() &&
                             strcasecmp(mine, theirs) == 0);
  }
};

struct Scene {
  std::unique_ptr<PathMirrorFile> copier;  // open for a copy to the mirror
  std::unique_ptr<PathMirrorFile> user;
  uint32_t holdTicks = 0;
  uint32_t started = 0;
  uint32_t released = 0;
  uint32_t done = 0;
  int32_t result = -1;
};
Scene* gScene = nullptr;

void Copier(KLTaskRec*) {
  for (uint32_t left = gScene->holdTicks; left > 0;) {
    const uint32_t nap = left > 2000 ? 2000 : left;
    KLTaskSleep(nap, 0);
    left -= nap;
  }
  gScene->released = KLTickCount();
  (void)gScene->copier->CloseResync();
}

void Opener(KLTaskRec*) {
  gScene->result = gScene->user->Open(kKLRead, kKLShareAll).code();
  gScene->done = KLTickCount();
  if (gScene->result == 0) (void)gScene->user->Close(0);
}

void Remover(KLTaskRec*) {
  gScene->result = gScene->user->DeleteFile().code();
  gScene->done = KLTickCount();
}

class MirrorWaitTest : public vell::testing::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    Ini("Debug", "CMirrorFile", "1");
    SetMirrorTrace(1);
    ASSERT_TRUE(folder_.WriteFile("f.txt", "data"));
    scene_.copier = std::make_unique<PathMirrorFile>();
    scene_.user = std::make_unique<PathMirrorFile>();
    ASSERT_THAT(scene_.copier->SetPathC("C:\\f.txt"), IsOk());
    ASSERT_THAT(scene_.user->SetPathC("C:\\f.txt"), IsOk());
    ASSERT_THAT(scene_.copier->OpenResync(), IsOk());
    gScene = &scene_;
    StartKernel();
  }
  void TearDown() override {
    gScene = nullptr;
    KernelTest::TearDown();
  }

  void RunWith(KLTaskEntry body, uint32_t holdTicks) {
    scene_.holdTicks = holdTicks;
    scene_.started = KLTickCount();
    ASSERT_NE(KLTaskCreate(kStack, Copier, 0), 0u);
    ASSERT_NE(KLTaskCreate(kStack, body, 0), 0u);
    Run();
  }

  Scene scene_;
};

TEST_F(MirrorWaitTest, AnOpenWaitsWhileTheFileIsCopiedToTheMirror) {
  RunWith(Opener, 200);
  EXPECT_EQ(scene_.result, 0);
  EXPECT_GE(scene_.done, scene_.released);
  EXPECT_TRUE(console_.Contains("CMirrorFile::Open blocked ")) << console_.Text();
  EXPECT_EQ(CountOpenMirrorFiles(), 0u);
}

TEST_F(MirrorWaitTest, ADeleteWaitsForTheCopyAndThenSucceeds) {
  RunWith(Remover, 300);
  EXPECT_EQ(scene_.result, 0);
  EXPECT_GE(scene_.done, scene_.released);
  EXPECT_FALSE(folder_.Exists("f.txt"));
}

TEST_F(MirrorWaitTest, ADeleteGivesUpAfter3600Ticks) {
  RunWith(Remover, 5000);
  EXPECT_EQ(scene_.result, 4117);
  EXPECT_GE(scene_.done - scene_.started, 3601u);
  EXPECT_LT(scene_.done, scene_.released);
  EXPECT_TRUE(folder_.Exists("f.txt"));
}

}  // namespace
