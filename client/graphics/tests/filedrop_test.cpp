// Files another program drops (CF_HDROP) reach the views as items of their own, each giving
// its path as dtCFile; a drop of other data keeps one item and offers no file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/graphics/datatypes.h"
#include "client/graphics/dragdrop.h"
#include "platform/user/filedrop.h"
#include "platform/win32/ole.h"
#include "platform/win32/user.h"

namespace {

class CForeignData : public IDataObject {
 public:
  explicit CForeignData(std::vector<uint8_t> block) : block_(std::move(block)) {}
  HRESULT GetData(const FORMATETC* format, STGMEDIUM* medium) override {
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = GlobalAllocBytes(block_.data(), block_.size());
    return S_OK;
  }
  HRESULT QueryGetData(const FORMATETC* format) override {
    return !block_.empty() && format->cfFormat == CF_HDROP ? S_OK : DV_E_FORMATETC;
  }

 private:
  std::vector<uint8_t> block_;
};

std::string FileOf(CDropData& drop, int32_t index) {
  std::vector<uint8_t> bytes;
  if (drop.GetData(index, &bytes, dtCFile) != 0) return "(none)";
  return std::string(bytes.begin(), bytes.end());
}

TEST(ForeignFileDrop, EachDroppedFileIsAnItemWithItsPath) {
  CForeignData files(vell::user::MakeDropFiles({"/home/ann/plan.txt", "/tmp/b c.png"}, POINT{0, 0}));
  CDropData drop(&files);
  ASSERT_EQ(drop.GetCount(), 2);
  EXPECT_EQ(FileOf(drop, 0), "/home/ann/plan.txt");
  EXPECT_EQ(FileOf(drop, 1), "/tmp/b c.png");
  EXPECT_EQ(FileOf(drop, 2), "(none)");
  EXPECT_EQ(drop.GetData(1, nullptr, dtCFile), 0) << "offered";

  CForeignData nothing({});
  CDropData other(&nothing);
  EXPECT_EQ(other.GetCount(), 1);
  EXPECT_EQ(FileOf(other, 0), "(none)");
}

}  // namespace
