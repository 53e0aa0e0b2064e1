// Picture panes in the content window: a picture file opens in a picture pane that saves it
// as a picture file (read back by the picture reader), copies it as a picture that pastes as
// a bitmap and a PNG, and drags it out as a picture; the picture data object's answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/graphics/clipboard.h"
#include "client/graphics/contentimage.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/dragdrop.h"
#include "client/graphics/dibitmap.h"
#include "client/graphics/imageconvert.h"
#include "client/graphics/pictclipdata.h"
#include "client/graphics/picturepane.h"
#include "client/graphics/tests/image_fixtures.h"
#include "client/objects/commander.h"
#include "client/objects/drawport.h"
#include "runtime/klmenu.h"
#include "client/objects/wind.h"
#include "client/windows/contentview.h"
#include "client/windows/tests/windowtest.h"
#include "runtime/klfile/klfile.h"
#include "testing/temp_folder.h"
#include "testing/ui_capture.h"
#include "testing/manual_clock.h"
#include "testing/ui_env.h"
#include "testing/ui_input.h"

namespace {

using imgfix::Rgb;

// A 24 x 16 picture: blue on its left half, yellow on its right.
std::vector<uint8_t> Picture() {
  // The left half is x 0 to 11 and the right half x 12 to 23. The tests sample well away from that
  // edge, at x 2 or 3 and 20 or 22.
  std::vector<std::vector<Rgb>> rows(16, std::vector<Rgb>(24));
  for (auto& row : rows)
    for (size_t x = 0; x < row.size(); ++x) row[x] = x < 12 ? Rgb{0, 0, 255} : Rgb{255, 255, 0};
  imgfix::Bytes pict = imgfix::PictV2Start(24, 16);
  imgfix::PictDirect(pict, rows);
  imgfix::PictEnd(pict);
  // The size is known only after PictEnd, so the first two bytes are filled in last, high byte
  // first. A picture of 1234 bytes (0x04D2) would start with 04 D2; only the low 16 bits are kept.
  pict[0] = uint8_t(pict.size() >> 8);
  pict[1] = uint8_t(pict.size());
  return pict;
}

// The pixel's colour of an imported bitmap.
COLORREF PixelOf(const CDIBitmap& b, int32_t x, int32_t y) {
  const uint8_t* row = b.GetRow(y);
  // RGB() leaves the top byte zero, so 0xFFFFFFFF can't equal any colour a test expects, and a
  // point outside the bitmap makes the comparison fail instead of reading past the row.
  if (row == nullptr || x < 0 || x >= b.width) return 0xFFFFFFFF;
  // A 32-bit pixel is stored as blue, green, red and a fourth byte, so red is at offset 2. For x =
  // 2 the bytes are 8, 9 and 10.
  if (b.pixel_format == kDIBRGB32) return RGB(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
  // Any other format is read as one byte for each pixel, an index into the palette.
  const int i = row[x];
  return RGB(b.PaletteRed(i), b.PaletteGreen(i), b.PaletteBlue(i));
}

// The first pane of the window titled `title`.
CPicturePane* PaneOfWindow(const char* title) {
  // The callback is a plain function pointer and can't capture, so the title to look for and the
  // pane found travel in this struct.
  struct Search {
    const char* title;
    CView* pane;
  } search{title, nullptr};
  (void)ForEachWindow(
      [](CWin* w, void* data) -> int32_t {
        auto* s = static_cast<Search*>(data);
        char text[256] = {};
        // Windows without a handle or a caption are passed over, and the title must match in full.
        if (w->hwnd == nullptr || GetWindowTextA(w->hwnd, text, sizeof text) <= 0 || std::string(text) != s->title)
          return 0;
        for (CView* v = w->firstSubview; v != nullptr; v = v->nextSibling)
          if (v->IsPane()) s->pane = v;
        // The search ends at the matching window even if it holds no pane, and the result is then
        // nullptr.
        return 1;
      },
      &search);
  // The cast isn't checked: IsPane only tells that the view is a pane, so the caller must ask for
  // a window that holds a picture.
  return static_cast<CPicturePane*>(search.pane);
}

// A menu bar that only remembers what is enabled, the program's while it lives.
class MenuStates : public CKLMenuBar {
 public:
  // The earlier menu bar is kept and put back by the destructor, so an instance belongs in a block
  // of its own. Commands are only ever added, which means a check for a disabled item needs a
  // fresh instance.
  MenuStates() : saved_(gMenuBar) { gMenuBar = this; }
  ~MenuStates() override { gMenuBar = saved_; }
  bool EnableItem(int32_t command) override {
    enabled_.insert(command);
    return true;
  }
  bool IsItemEnabled(int32_t command) override { return enabled_.count(command) != 0; }

 private:
  CKLMenuBar* saved_;
  std::set<int32_t> enabled_;
};

class PicturePaneTest : public ::testing::Test {
 protected:
  // Set before each test so that OpenContentWindow knows how to show pictures. TearDown clears the
  // content prepare procedure, which is global and would otherwise outlast the test.
  void SetUp() override { InstallContentImages(); }
  void TearDown() override { SetContentPrepareProc(nullptr); }

  vell::testing::UiTestEnvironment env_;
  wintest::TemplateSource source_;
  // Declared last, so the clipboard object is destroyed first, while the UI environment is still
  // there.
  CClipboard clipboard_;
};

TEST_F(PicturePaneTest, APictureFileOpensInAPaneThatSavesAndCopiesIt) {
  const std::vector<uint8_t> picture = Picture();
  // A picture file is kPictFileHeader zero bytes followed by the picture. The pane must keep only
  // the second part.
  std::vector<uint8_t> file(kPictFileHeader, 0);
  file.insert(file.end(), picture.begin(), picture.end());
  // 0x0b is 11, the length of "sample.pict"; the window's caption is the name without that byte.
  const unsigned char title[] = "\x0bsample.pict";
  ASSERT_EQ(OpenContentWindow(file.data(), uint32_t(file.size()), kPictFileType, title), 0);
  CPicturePane* pane = PaneOfWindow("sample.pict");
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->frame().right, 24);
  EXPECT_EQ(pane->frame().bottom, 16);
  EXPECT_EQ(pane->PictureBytes(), picture) << "the file's header is not part of the picture";
  EXPECT_TRUE(IsWindowVisible(GetAncestor(pane->hwnd, GA_ROOT)));
  vell::testing::PumpPending();
  EXPECT_TRUE(vell::testing::SaveWindowPng(GetAncestor(pane->hwnd, GA_ROOT), wintest::PngFolder() + "/picture-pane.png", true));
  HDC dc = GetDC(pane->hwnd);
  // This reads what the pane really painted. The mask drops the top byte, and a failed GetPixel
  // would become white, which is neither expected colour.
  EXPECT_EQ(GetPixel(dc, 3, 3) & 0xFFFFFF, COLORREF(RGB(0, 0, 255)));
  EXPECT_EQ(GetPixel(dc, 20, 3) & 0xFFFFFF, COLORREF(RGB(255, 255, 0)));
  ReleaseDC(pane->hwnd, dc);

  // Save As: 512 zero bytes, the picture, type 'PICT' and creator 'ttxt'; the picture reader
  // reads it back.
  vell::testing::TempDataFolder folder;
  std::unique_ptr<CDiskFile, KLObjectDeleter> saved(KLNewDiskFile());
  ASSERT_TRUE(saved->SetPathC("C:\\saved.pict").ok());
  ASSERT_TRUE(pane->WritePictureFile(saved.get()).ok());
  const std::string written = folder.ReadFile("saved.pict");
  ASSERT_EQ(written.size(), kPictFileHeader + picture.size());
  EXPECT_EQ(written.substr(0, kPictFileHeader), std::string(kPictFileHeader, '\0'));
  KLFileInfo info{};
  ASSERT_TRUE(saved->GetInfo(&info, 1).ok());
  EXPECT_EQ(info.type, kPictFileType);
  EXPECT_EQ(info.creator, kPictFileCreator);
  const auto* bytes = reinterpret_cast<const uint8_t*>(written.data());
  const uint8_t* inside = nullptr;
  uint32_t length = 0;
  // The whole written file goes in with its type, and the start and length of the picture come out
  // without the zero header, which is what ImportPICT takes.
  ASSERT_EQ(PictureFromData(bytes, uint32_t(written.size()), kPictFileType, &inside, &length), 0);
  CDIBitmap read;
  ASSERT_EQ(ImportPICT(inside, length, &read), 0);
  EXPECT_EQ(read.width, 24);
  EXPECT_EQ(PixelOf(read, 2, 8), COLORREF(RGB(0, 0, 255)));
  EXPECT_EQ(PixelOf(read, 22, 8), COLORREF(RGB(255, 255, 0)));

  // Copy: offered as a bitmap and as PNG (for the other programs of the desktop).
  {
    MenuStates menu;
    pane->UpdateMenus();
    EXPECT_TRUE(gMenuBar->IsItemEnabled(kCmdCopyPicture));
    EXPECT_TRUE(gMenuBar->IsItemEnabled(kCmdSavePictureAs));
  }
  // The clipboard is emptied first so that whatever is found later was put there by the copy. It
  // must be closed again before the command, which has to open it itself.
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(pane->DoCommand(kCmdCopyPicture), 1);
  std::unique_ptr<CClipData> png = GetClipboardDataOfType(dtPNG);
  ASSERT_NE(png, nullptr);
  CDIBitmap pasted;
  ASSERT_EQ(ImportPNG(png->Data().data(), png->Data().size(), &pasted), 0);
  EXPECT_EQ(pasted.width, 24);
  EXPECT_EQ(pasted.height, 16);
  EXPECT_EQ(PixelOf(pasted, 2, 8), COLORREF(RGB(0, 0, 255)));
  EXPECT_EQ(PixelOf(pasted, 22, 8), COLORREF(RGB(255, 255, 0)));
  // The same copy also offers a bitmap, for programs that can't paste PNG.
  EXPECT_NE(GetClipboardDataOfType(dtMSWDIB), nullptr);
  EXPECT_TRUE(vell::testing::SaveWindowPng(GetAncestor(pane->hwnd, GA_ROOT), wintest::PngFolder() + "/picture-pane.png", true));
}

// A pane that takes a dropped item as a picture.
class CPictureTarget : public CPane {
 public:
  // Phase 3 is where the data is taken: the item's description first, then its bytes, and a
  // failure of either answers kDragNone. Phase 2 also answers kDragNone, and the other phases
  // accept a copy.
  int32_t DragAction(int32_t phase, int32_t, int32_t, int32_t, CTransferData* data) override {
    if (phase == 3) {
      if (data->GetItemInfo(0, &info) != 0 || data->GetData(0, &carried, dtMacPICT) != 0) return kDragNone;
      // With no output vector GetData only tells whether a type is offered. The drag carries the
      // picture alone, so a bitmap must be refused.
      refusedOther = data->GetData(0, nullptr, dtMSWDIB) == kTransferWrongType;
    }
    return phase == 2 ? kDragNone : kDragCopy;
  }
  TransferItemInfo info{};
  std::vector<uint8_t> carried;
  bool refusedOther = false;
};

TEST_F(PicturePaneTest, APressThatMovesDragsThePictureOut) {
  CWind* window = new CWind;
  RECT r{40, 40, 260, 160};
  ASSERT_EQ(window->Create(kFrameCaption | kFrameBorder | kFrameOnDesktop, &r, nullptr, 9, 0), 0);
  window->Show();
  auto* pane = new CPicturePane;
  ASSERT_EQ(pane->CreatePane(5, RECT{0, 0, 100, 80}, window, window), 0);
  KLHandle picture = 0;
  const std::vector<uint8_t> bytes = Picture();
  ASSERT_TRUE(KLPtrToHand(bytes.data(), &picture, uint32_t(bytes.size())).ok());
  // On success SetPicture takes the handle over and sets the caller's variable to 0, so there is
  // nothing to dispose here.
  ASSERT_EQ(pane->SetPicture(&picture), 0);
  EXPECT_EQ(picture, 0) << "taken over";
  ShowWindow(pane->hwnd, SW_SHOW);
  auto* target = new CPictureTarget;
  ASSERT_EQ(target->CreatePane(6, RECT{110, 0, 210, 80}, window, window), 0);
  ShowWindow(target->hwnd, SW_SHOW);
  // The target must be registered before the drag starts, and it is revoked below while its window
  // handle is still valid.
  RegisterDropWindow(target->hwnd);
  vell::testing::ScopedManualClock clock;
  // Each point is given in its own pane's coordinates and then turned into screen coordinates. The
  // press lands inside the 24 x 16 picture, the first move of 20 stays within the source pane (x
  // 10 to 30), and the release is at the middle of the 100 x 80 target.
  POINT from{10, 8}, to{50, 40};
  ClientToScreen(pane->hwnd, &from);
  ClientToScreen(target->hwnd, &to);
  ASSERT_TRUE(vell::testing::InputScript()
                  .Press(from)
                  .Wait(50)
                  .MoveTo(POINT{from.x + 20, from.y})
                  .Wait(50)
                  .MoveTo(to)
                  .Wait(50)
                  .Release()
                  .Play());
  EXPECT_EQ(target->carried, bytes);
  EXPECT_EQ(target->info.dataType, dtMacPICT);
  EXPECT_EQ(target->info.right, 24);
  EXPECT_TRUE(target->refusedOther);
  CPictureDragSource source(pane);
  // A picture drag has a single item, so index 1 doesn't exist.
  EXPECT_EQ(source.GetData(1, nullptr, dtMacPICT), kTransferNoItem);
  RevokeDropWindow(target->hwnd);
  CPropertyRoot::Dispose(window);
}

TEST_F(PicturePaneTest, ApaneWithoutPictureOffersNothingAndRefusesOtherData) {
  auto* pane = new CPicturePane;
  // Forty zero bytes are a valid handle but not a picture, so SetPicture must refuse them. The
  // variable stays set, and the caller still has to dispose the handle.
  KLHandle junk = KLNewHandleClear(40);
  EXPECT_EQ(pane->SetPicture(&junk), -1);
  EXPECT_NE(junk, 0) << "the caller keeps what was refused";
  KLDispose(&junk);
  EXPECT_EQ(pane->CopyPicture(), -1);
  {
    MenuStates menu;
    pane->UpdateMenus();
    EXPECT_FALSE(gMenuBar->IsItemEnabled(kCmdCopyPicture));
    EXPECT_FALSE(gMenuBar->IsItemEnabled(kCmdSavePictureAs));
  }
  CPictureDragSource empty(pane);
  // Item 0 is a valid index even for an empty pane, so the answer is kTransferNoMemory and not
  // kTransferNoItem.
  EXPECT_EQ(empty.GetData(0, nullptr, dtMacPICT), kTransferNoMemory);
  CPropertyRoot::Dispose(pane);
}

TEST(PictClipData, AnswersByTypeAndDrawsThePictureAsABitmap) {
  vell::testing::UiTestEnvironment env;
  std::vector<uint8_t> picture = Picture();
  // The copy is needed because the constructor empties the vector it is given.
  const std::vector<uint8_t> original = picture;
  CPictClipData clip(&picture);
  EXPECT_TRUE(picture.empty()) << "taken over";
  std::vector<uint8_t> out;
  EXPECT_EQ(clip.GetData(1, &out, dtMacPICT), kTransferNoItem);
  // The bitmap is offered although only picture bytes were supplied: it is drawn from them on
  // request, and the later ImportBMP reads the result.
  EXPECT_EQ(clip.GetData(0, nullptr, dtMSWDIB), 0);
  EXPECT_EQ(clip.GetData(0, nullptr, dtQVGif), kTransferWrongType);
  ASSERT_EQ(clip.GetData(0, &out, dtMacPICT), 0);
  EXPECT_EQ(out, original);
  ASSERT_EQ(clip.GetData(0, &out, dtMSWDIB), 0);
  CDIBitmap drawn;
  ASSERT_EQ(ImportBMP(out.data(), out.size(), &drawn), 0);
  EXPECT_EQ(drawn.width, 24);
  EXPECT_EQ(PixelOf(drawn, 20, 4), COLORREF(RGB(255, 255, 0)));
  TransferItemInfo info{};
  ASSERT_EQ(clip.GetItemInfo(0, &info), 0);
  EXPECT_EQ(info.dataType, dtMacPICT);
  EXPECT_EQ(info.right, 24);
  EXPECT_EQ(info.bottom, 16);

  // Made from a bitmap: its DIB only.
  auto bitmap = std::make_unique<COffscreenBitmap>();
  ASSERT_EQ(bitmap->Create(RECT{0, 0, 8, 6}), 0);
  CPictClipData fromBitmap(std::move(bitmap));
  // The conversion goes one way only: a picture can be drawn as a bitmap, but a bitmap gives no
  // picture data.
  EXPECT_EQ(fromBitmap.GetData(0, nullptr, dtMacPICT), kTransferWrongType);
  ASSERT_EQ(fromBitmap.GetData(0, &out, dtMSWDIB), 0);
  // The data begins with a BMP file header, whose first byte is 'B'.
  EXPECT_EQ(out[0], 'B');
  ASSERT_EQ(fromBitmap.GetItemInfo(0, &info), 0);
  EXPECT_EQ(info.dataType, dtMSWDIB);
  EXPECT_EQ(info.right, 8);
}

}  // namespace
