// Typed content holders: the program-wide list, ownership of the caller's handle on
// success and failure, the type taken from a file name, resources released and reloaded,
// and the viewer closed with its holder.
#include <gtest/gtest.h>

#include <vector>

#include "client/objects/hwndtable.h"
#include "client/objects/typedcontent.h"
#include "client/objects/wind.h"
#include "runtime/klres.h"
#include "runtime/klrezfmt.h"
#include "testing/ui_env.h"

namespace {

constexpr KLOSType kPict = KLFourCC("PICT");

// A QuickDraw picture with the given frame.
std::vector<uint8_t> Picture(int16_t bottom, int16_t right) {
  std::vector<uint8_t> p = {0, 13, 0, 0, 0, 0, static_cast<uint8_t>(bottom >> 8), static_cast<uint8_t>(bottom),
                            static_cast<uint8_t>(right >> 8), static_cast<uint8_t>(right), 0x11, 0x01, 0xFF};
  return p;
}

KLHandle HandleOf(const std::vector<uint8_t>& bytes) {
  KLHandle h = 0;
  EXPECT_EQ(KLPtrToHand(bytes.data(), &h, static_cast<uint32_t>(bytes.size())), 0);
  return h;
}

// A memory resource fork in the first slot of the chain.
class TypedContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(fork_.NewEmptyMap(), 0);
    KLSetResSource(1, &fork_);
  }
  void TearDown() override { KLSetResSource(1, nullptr); }
  void AddResource(KLOSType type, int16_t id, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(fork_.AddResource(HandleOf(bytes), type, id, nullptr), 0);
  }
  CRezFmt fork_;
};

TEST_F(TypedContentTest, HoldersSitOnOneListNewestFirst) {
  ASSERT_EQ(ContentListHead(), nullptr);
  auto* first = new CTypedContent;
  auto* second = new CTypedContent;
  auto* third = new CTypedContent;
  EXPECT_EQ(ContentListHead(), third);
  delete third;  // the head: the next one becomes the head with no previous
  EXPECT_EQ(ContentListHead(), second);
  EXPECT_EQ(second->Previous(), nullptr);
  delete first;  // the tail
  EXPECT_EQ(second->Next(), nullptr);
  delete second;
  EXPECT_EQ(ContentListHead(), nullptr);
}

TEST_F(TypedContentTest, AttachingTakesTheHandleOnlyOnSuccess) {
  CTypedContent holder;
  KLHandle good = HandleOf(Picture(20, 30));
  ASSERT_EQ(holder.AttachData(&good, kContentKindPict), 0);
  EXPECT_EQ(good, 0u);
  RECT frame{};
  ASSERT_NE(holder.Drawable(), nullptr);
  ASSERT_EQ(holder.Drawable()->GetFrame(&frame), 1);
  EXPECT_EQ(frame.right, 30);
  EXPECT_EQ(frame.bottom, 20);
  // Data that builds nothing: the caller keeps its handle and the holder is empty.
  KLHandle bad = HandleOf({1, 2, 3});
  EXPECT_EQ(holder.AttachData(&bad, kContentKindPict), 6001);
  EXPECT_NE(bad, 0u);
  EXPECT_EQ(KLGetHandleSize(bad), 3u);
  EXPECT_EQ(holder.data, 0u);
  EXPECT_EQ(holder.Drawable(), nullptr);
  EXPECT_EQ(holder.kind, 0);
  KLDispose(&bad);
  // A picture file needs its 512-byte header; the bytes are copied.
  std::vector<uint8_t> file(512, 0);
  const std::vector<uint8_t> picture = Picture(8, 9);
  file.insert(file.end(), picture.begin(), picture.end());
  EXPECT_EQ(holder.AttachBytes(file.data(), static_cast<uint32_t>(file.size()), kPict, nullptr), 0);
  EXPECT_EQ(holder.AttachBytes(picture.data(), static_cast<uint32_t>(picture.size()), kPict, nullptr), 6001);
}

TEST_F(TypedContentTest, TheTypeComesFromTheNamesEndingWhenNotGiven) {
  // The file-type list: items "ext=CCCCTTTT".
  std::vector<uint8_t> list = {0, 1, 12};
  for (char c : std::string("pct=ttxtPICT")) list.push_back(static_cast<uint8_t>(c));
  AddResource(KLFourCC("STR#"), 10, list);
  std::vector<uint8_t> file(512, 0);
  const std::vector<uint8_t> picture = Picture(8, 9);
  file.insert(file.end(), picture.begin(), picture.end());
  struct Case {
    const char* name;
    KLOSType type;
  } cases[] = {{"\x07" "pic.PCT", kPict}, {"\x07" "pic.doc", 0}, {"", 0}};
  for (const Case& c : cases) {
    CTypedContent holder;
    (void)holder.AttachBytes(file.data(), static_cast<uint32_t>(file.size()), 0,
                             reinterpret_cast<const unsigned char*>(c.name));
    EXPECT_EQ(holder.dataType, c.type) << c.name;
  }
}

TEST_F(TypedContentTest, ReleasingDrawablesDropsResourceDataOnly) {
  AddResource(kPict, 999, Picture(40, 60));
  CTypedContent fromResource;
  ASSERT_EQ(fromResource.AttachResource(999, kPict), 0);
  CTypedContent fromHandle;
  KLHandle h = HandleOf(Picture(5, 5));
  ASSERT_EQ(fromHandle.AttachData(&h, kContentKindPict), 0);
  ReleaseAllContentDrawables();
  EXPECT_EQ(fromResource.Drawable(), nullptr);
  EXPECT_EQ(fromResource.data, 0u);
  EXPECT_EQ(fromHandle.Drawable(), nullptr);
  EXPECT_NE(fromHandle.data, 0u);
  // Both are built again on demand.
  EXPECT_EQ(fromResource.Prepare(), 0);
  EXPECT_EQ(fromHandle.Prepare(), 0);
  // A missing resource leaves the holder empty.
  CTypedContent missing;
  EXPECT_EQ(missing.AttachResource(998, kPict), 6001);
  EXPECT_EQ(missing.resourceType, 0u);
}

TEST(TypedContentViewerTest, AnOpenViewerIsClosedWithItsHolder) {
  vell::testing::UiTestEnvironment env;
  ResetCommandState();  // an empty queue
  InitHwndTable();
  ASSERT_EQ(RegisterWindowClasses(nullptr), 1);
  auto* viewer = new CWind;
  RECT r{10, 10, 200, 100};
  ASSERT_EQ(viewer->Create(kFrameCaption, &r, nullptr, 5, 0), 0);
  auto* holder = new CTypedContent;
  holder->viewer = viewer;
  const int32_t before = CommandQueueCount();
  delete holder;
  EXPECT_EQ(CommandQueueCount(), before + 1);
  ProcessCommandQueue();  // the viewer closes itself
  EXPECT_EQ(IsViewOpen(viewer), 0);
  // A holder whose viewer is gone queues nothing.
  holder = new CTypedContent;
  holder->viewer = viewer;
  delete holder;
  EXPECT_EQ(CommandQueueCount(), before);
  ResetCommandState();
  EXPECT_EQ(DataTypeToImageFormat(kContentKindPict), 5);
  EXPECT_EQ(DataTypeToImageFormat(kContentKindCicn), 0);
}

}  // namespace
