// The blob field: what it keeps of the data it is given, what its viewer is handed, the
// edit commands, its drag item, and its drawing through a viewer that shows bitmaps.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/forms/blobdata.h"
#include "client/forms/blobfield.h"
#include "client/forms/tests/formtest_fixture.h"
#include "client/forms/tests/formwindow.h"
#include "client/forms/tests/templatewriter.h"
#include "client/graphics/clipboard.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/offscreen.h"
#include "client/objects/drawport.h"
#include "client/objects/editpane.h"
#include "runtime/klbytes.h"
#include "client/forms/group.h"
#include "client/objects/wind.h"
#include "testing/ui_capture.h"
#include "testing/ui_env.h"

namespace {

using formtest::Box;
using formtest::FixtureForm;

constexpr int32_t kBitmapComponent = 10002;

// What the stand-in extension host saw.
struct HostLog {
  std::vector<KLOSType> types;
  std::vector<std::string> names;
  std::vector<size_t> lengths;
  int32_t keys = 0;
  int32_t viewers = 0;  // made
};

// A viewer that shows bitmap files (the data of a pasted bitmap) and ignores keys.
class BitmapViewer : public CBlobViewer {
 public:
  explicit BitmapViewer(HostLog* log) : log_(log) {}
  int32_t ComponentId() const override { return kBitmapComponent; }
  uint32_t Capabilities() const override { return 0; }
  int32_t SendData(const uint8_t* bytes, size_t length) override {
    KLDispose(&dib_);
    if (KLPtrToHand(bytes, &dib_, uint32_t(length)) != kNoErr) return 5000;
    return bitmap_.LoadFromDIB(dib_) == 0 ? 0 : 5009;
  }
  int32_t Draw(const RECT& dest, const RECT& /*clip*/) override {
    bitmap_.Draw(PortGetDC(), dest, false, &dest);
    return 0;
  }
  int32_t GetExtent(int32_t* height, int32_t* width) override {
    *height = bitmap_.bounds().bottom;
    *width = bitmap_.bounds().right;
    return 0;
  }
  int32_t Click(int32_t, int32_t, int32_t) override { return 5003; }
  int32_t Key(int32_t, int32_t) override {
    ++log_->keys;
    return 5003;
  }
  int32_t Command(int32_t) override { return 5003; }
  bool Closed() const override { return closed; }
  ~BitmapViewer() override { KLDispose(&dib_); }

  bool closed = false;  // as a viewer whose window of its own the user closed

 private:
  HostLog* log_;
  KLHandle dib_ = 0;
  COffscreenBitmap bitmap_;
};

class TestHost : public CBlobViewerHost {
 public:
  int32_t FindComponentForData(KLOSType type, const unsigned char* name, const uint8_t* bytes, size_t length) override {
    log.types.push_back(type);
    log.names.push_back(name != nullptr ? std::string(reinterpret_cast<const char*>(name + 1), name[0]) : "");
    log.lengths.push_back(length);
    return length >= 2 && bytes[0] == 'B' && bytes[1] == 'M' ? kBitmapComponent : 0;
  }
  std::unique_ptr<CBlobViewer> NewViewer(int32_t componentId, CBlobField* /*owner*/) override {
    if (componentId != kBitmapComponent) return nullptr;
    ++log.viewers;
    return std::make_unique<BitmapViewer>(&log);
  }
  HostLog log;
};

// An 8-bit device-independent bitmap (40-byte header, 256 colours) of w x h pixels in
// vertical bands of four colours.
std::vector<uint8_t> Dib8(int32_t w, int32_t h) {
  std::vector<uint8_t> d;
  KLByteWriter wr(&d, KLByteOrder::kLittle);
  (void)wr.U32(40);
  (void)wr.U32(uint32_t(w));
  (void)wr.U32(uint32_t(h));
  (void)wr.U16(1);
  (void)wr.U16(8);
  for (int i = 0; i < 4; ++i) (void)wr.U32(0);
  (void)wr.U32(256);
  (void)wr.U32(0);
  const uint8_t colours[4][3] = {{0xC0, 0x20, 0x20}, {0x20, 0xA0, 0x20}, {0x20, 0x40, 0xD0}, {0xE0, 0xC0, 0x10}};
  for (int i = 0; i < 256; ++i) {
    const uint8_t* c = colours[i % 4];
    (void)wr.U8(c[2]);
    (void)wr.U8(c[1]);
    (void)wr.U8(c[0]);
    (void)wr.U8(0);
  }
  const int32_t stride = (w + 3) & ~3;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < stride; ++x) (void)wr.U8(uint8_t(x < w ? (x * 4 / w) : 0));
  }
  return d;
}

std::vector<uint8_t> HeaderSaying(uint32_t dataLength, size_t total) {
  BlobHeader h;
  h.type = KLFourCC("TEXT");
  h.name[0] = 5;
  memcpy(h.name + 1, "a.txt", 5);
  h.dataLength = dataLength;
  std::vector<uint8_t> b = WriteBlobHeader(h);
  b.resize(total, 'x');
  return b;
}

class BlobFieldTest : public formtest::FormWindowTest {
 protected:
  void SetUp() override {
    FormWindowTest::SetUp();
    SetBlobViewerHost(&host);
  }
  void TearDown() override {
    SetBlobViewerHost(nullptr);
    FormWindowTest::TearDown();
  }
  // A window whose form holds one editable blob field 1040 at (10, 10), 10 pixels from each
  // edge of a w x h form.
  CBlobField* OpenField(int32_t w, int32_t h, CForm* form = nullptr) {
    FixtureForm f;
    f.bounds = PropRect{0, 0, w, h};
    f.Add(Box(kClassIdBlobField, 1040, PropRect{10, 10, w - 10, h - 10}, kBoxEditable));
    window_ = std::make_unique<formtest::FormWindow>(formtest::WriteVersion3(f), 1, form);
    EXPECT_EQ(window_->status(), kNoErr);
    auto* field = static_cast<CBlobField*>(window_->Box(1040));
    EXPECT_TRUE(field != nullptr && field->IsKindOf(kClassIdBlobField));
    return field;
  }
  // Puts an 8-bit bitmap on the clipboard: the bytes the clipboard gives back.
  size_t ClipBitmap(int32_t w, int32_t h) {
    std::vector<uint8_t> dib = Dib8(w, h);
    std::unique_ptr<CTransferData> item(new CClipData(&dib, dtMSWDIB));
    EXPECT_EQ(SetClipboardObject(&item), 0);
    return GetClipboardDataOfType(dtMSWDIB)->Data().size();
  }

  TestHost host;
  CClipboard clipboard;
};

TEST_F(BlobFieldTest, AWholeBlobKeepsHeaderPlusDataAndIsGivenOutEachTime) {
  CBlobField field;
  const std::vector<uint8_t> given = HeaderSaying(100, 300);
  EXPECT_EQ(field.SetWholeBlob(given.data(), int32_t(given.size())), 174);
  EXPECT_EQ(field.GetTextSize(), 174);
  // The viewer was offered the data after the header, with its type and name.
  ASSERT_EQ(host.log.types.size(), 1u);
  EXPECT_EQ(host.log.types[0], KLFourCC("TEXT"));
  EXPECT_EQ(host.log.names[0], "a.txt");
  EXPECT_EQ(host.log.lengths[0], 100u);
  // Read for a save, and again for the next: the same bytes each time.
  for (int read = 0; read < 2; ++read) {
    std::vector<uint8_t> out(400);
    EXPECT_EQ(field.GetText(out.data(), int32_t(out.size())), 174);
    EXPECT_EQ(0, memcmp(out.data(), given.data(), 174));
    EXPECT_EQ(field.GetTextSize(), 174);
  }
}

TEST_F(BlobFieldTest, HeadersThatDoNotFitTheirBytesAreRefusedAndTheFieldKeepsItsData) {
  CBlobField field;
  const uint8_t plain[] = "plain text";
  ASSERT_EQ(field.SetText(plain, 10), 10);
  std::vector<uint8_t> shortLength = HeaderSaying(10, 100);
  shortLength[11] = 73;  // header length 73
  std::vector<uint8_t> pastEnd = HeaderSaying(10, 100);
  pastEnd[10] = 0x01;  // header length 256+74, beyond the 100 bytes
  std::vector<uint8_t> cut(pastEnd.begin(), pastEnd.begin() + 60);
  for (const std::vector<uint8_t>* bad : {&shortLength, &pastEnd, &cut}) {
    EXPECT_EQ(field.SetWholeBlob(bad->data(), int32_t(bad->size())), -1);
    EXPECT_EQ(field.GetTextSize(), 10);
  }
  // A file that cannot be read is refused the same way.
  EXPECT_EQ(field.ImportFile("/nonexistent/velloridge-blob.bin"), kBlobImportFailed);
  EXPECT_EQ(field.GetTextSize(), 10);
}

TEST_F(BlobFieldTest, DataWithoutHeaderReachesTheHostWithoutTypeOrName) {
  CBlobField field;
  const std::string data = "no header here";
  EXPECT_EQ(field.SetText(data.data(), int32_t(data.size())), int32_t(data.size()));
  ASSERT_EQ(host.log.types.size(), 1u);
  EXPECT_EQ(host.log.types[0], 0u);
  EXPECT_EQ(host.log.names[0], "");
  EXPECT_EQ(host.log.lengths[0], data.size());
  // No component fits: no viewer, and the field keeps its data.
  EXPECT_EQ(field.viewer(), nullptr);
  EXPECT_EQ(field.GetTextSize(), int32_t(data.size()));
}

TEST_F(BlobFieldTest, APastedBitmapBecomesABlobAndBackspaceClearsIt) {
  CBlobField* field = OpenField(200, 120);
  ASSERT_NE(field, nullptr);
  (void)ClipBitmap(16, 8);
  EXPECT_EQ(field->DoCommand(kCmdPaste), 1);
  ASSERT_NE(field->viewer(), nullptr);
  // The viewer shows the data; the field still holds it, and the drag item gives the picture.
  EXPECT_GT(field->GetTextSize(), 0);
  CBlobDragItem drag(field);
  std::vector<uint8_t> got;
  EXPECT_EQ(drag.GetData(0, &got, dtMacPICT), 0);
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(drag.GetData(1, &got, dtMacPICT), kTransferNoItem);
  EXPECT_EQ(drag.GetData(0, &got, dtText), kTransferWrongType);
  TransferItemInfo info{};
  EXPECT_EQ(drag.GetItemInfo(0, &info), 0);
  EXPECT_EQ(info.dataType, dtMacPICT);
  EXPECT_EQ(info.right, 190);

  EXPECT_EQ(field->KeyChar(8, VK_BACK), 1);
  EXPECT_EQ(host.log.keys, 1);  // the viewer saw the key and left it
  EXPECT_EQ(field->viewer(), nullptr);
  EXPECT_EQ(field->GetTextSize(), 0);
}

TEST_F(BlobFieldTest, APastedEightBitBitmapsPixelsFollowItsColourTable) {
  SetBlobViewerHost(nullptr);  // no viewer: the field keeps the blob to look at
  CBlobField* field = OpenField(200, 120);
  ASSERT_NE(field, nullptr);
  const size_t dibSize = ClipBitmap(16, 8);
  EXPECT_EQ(field->DoCommand(kCmdPaste), 1);
  const std::vector<uint8_t> blob = field->PeekData();
  ASSERT_EQ(blob.size(), kBlobHeaderSize + kBitmapFileHeaderSize + dibSize);
  BlobHeader h;
  ASSERT_TRUE(ReadBlobHeader(blob.data(), blob.size(), &h).ok());
  EXPECT_EQ(h.type, KLFourCC("BMPp"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.name + 1), h.name[0]), "Image.bmp");
  KLByteReader r(blob.data() + kBlobHeaderSize, kBitmapFileHeaderSize, KLByteOrder::kLittle);
  EXPECT_EQ(r.U16At(0), 0x4D42);
  EXPECT_EQ(r.U32At(10), 14u + 40u + 1024u);
}

// The field's data outlives what its viewer does: read for saving after the viewer took it,
// after the viewer's own window was closed (drawing then opens no new one) and after new data
// went to the viewer; a double click shows it again in a new viewer.
TEST_F(BlobFieldTest, TheFieldKeepsItsDataWhenItsViewerTakesItOrIsClosed) {
  CBlobField* field = OpenField(200, 120);
  ASSERT_NE(field, nullptr);
  std::vector<uint8_t> blob;
  const std::vector<uint8_t> dib = Dib8(16, 8);
  ASSERT_TRUE(MakePastedBitmapBlob(dib.data(), dib.size(), &blob).ok());
  ASSERT_EQ(field->SetText(blob.data(), int32_t(blob.size())), int32_t(blob.size()));
  ASSERT_NE(field->viewer(), nullptr);
  auto saved = [&] {
    std::vector<uint8_t> out(size_t(field->GetTextSize()));
    out.resize(size_t(field->GetText(out.data(), int32_t(out.size()))));
    return out;
  };
  EXPECT_EQ(saved(), blob);
  static_cast<BitmapViewer*>(field->viewer())->closed = true;
  field->Invalidate(kInvalContent);
  vell::testing::PumpPending();
  EXPECT_EQ(host.log.viewers, 1);
  EXPECT_EQ(saved(), blob);
  EXPECT_EQ(saved(), blob);
  EXPECT_EQ(field->DoubleClick(20, 20), 1);
  EXPECT_EQ(host.log.viewers, 2);
  ASSERT_NE(field->viewer(), nullptr);
  EXPECT_FALSE(field->viewer()->Closed());
  EXPECT_EQ(field->contentWindow(), nullptr);
  // New data of the same kind goes to the same viewer, and the field holds the new data.
  const std::vector<uint8_t> other = Dib8(24, 8);
  std::vector<uint8_t> otherBlob;
  ASSERT_TRUE(MakePastedBitmapBlob(other.data(), other.size(), &otherBlob).ok());
  ASSERT_EQ(field->SetText(otherBlob.data(), int32_t(otherBlob.size())), int32_t(otherBlob.size()));
  EXPECT_EQ(host.log.viewers, 2);
  EXPECT_EQ(saved(), otherBlob);
}

TEST_F(BlobFieldTest, TheFieldDrawsItsBitmapThroughTheViewer) {
  CBlobField* field = OpenField(220, 140);
  ASSERT_NE(field, nullptr);
  std::vector<uint8_t> blob;
  const std::vector<uint8_t> dib = Dib8(160, 80);
  ASSERT_TRUE(MakePastedBitmapBlob(dib.data(), dib.size(), &blob).ok());
  ASSERT_EQ(field->SetWholeBlob(blob.data(), int32_t(blob.size())), int32_t(blob.size()));
  ASSERT_NE(field->viewer(), nullptr);
  field->Invalidate(kInvalFrame);
  EXPECT_FALSE(window_->SavePng("blob-field").empty());
  // The bands of the bitmap, left to right, inside the frame.
  EXPECT_EQ(window_->Pixel(20, 50), 0xC02020u);
  EXPECT_EQ(window_->Pixel(60, 50), 0x20A020u);
  EXPECT_EQ(window_->Pixel(100, 50), 0x2040D0u);
  EXPECT_EQ(window_->Pixel(140, 50), 0xE0C010u);
  // The frame's edge, and the field beyond the bitmap, are not the bitmap.
  EXPECT_NE(window_->Pixel(200, 50), 0xE0C010u);
}

}  // namespace

namespace {

// A form that records what its fields' extensions ask to send.
class CSendingForm : public CForm {
 public:
  int32_t SendFieldValue(CBox* box) override {
    sent.push_back(box->ID);
    return 0;
  }
  std::vector<int32_t> sent;
};

TEST_F(BlobFieldTest, TheContentWindowShowsTheViewerAndKeepsItWhenTheFieldGoes) {
  auto* form = new CSendingForm;
  CBlobField* field = OpenField(220, 140, form);
  ASSERT_NE(field, nullptr);
  SetWindowTextA(window_->window(), "Form");
  EXPECT_EQ(field->DoubleClick(20, 20), 0);  // nothing to show yet
  EXPECT_EQ(field->ExtensionSendData(), kBlobNotSupported);
  std::vector<uint8_t> blob;
  const std::vector<uint8_t> dib = Dib8(64, 32);
  ASSERT_TRUE(MakePastedBitmapBlob(dib.data(), dib.size(), &blob).ok());
  ASSERT_GT(field->SetWholeBlob(blob.data(), int32_t(blob.size())), 0);
  EXPECT_EQ(field->ExtensionSendData(), 0);
  EXPECT_EQ(form->sent, std::vector<int32_t>{1040});

  EXPECT_EQ(field->DoubleClick(20, 20), 1);
  CWind* content = field->contentWindow();
  ASSERT_NE(content, nullptr);
  char title[64] = {};
  GetWindowTextA(content->hwnd, title, sizeof title);
  EXPECT_STREQ(title, "Form : Image");
  EXPECT_EQ(field->DoubleClick(20, 20), 1);  // brought to the front, not a second window
  EXPECT_EQ(field->contentWindow(), content);

  // The field goes (the form's box is replaced); the window still draws the bitmap.
  CBlobField* gone = field;
  ASSERT_EQ(form->GetBoxPtr(1040, 0, 1), gone);
  CGroup* parent = static_cast<CGroup*>(gone->GetParent());
  ASSERT_NE(parent, nullptr);
  parent->RemoveChild(gone);
  InvalidateRect(content->hwnd, nullptr, TRUE);
  vell::testing::PumpPending();
  EXPECT_TRUE(vell::testing::SaveWindowPng(content->hwnd, formtest::OutputFolder() + "/blob-content.png", true));
  const RECT area = vell::testing::WindowArea(content->hwnd, true);
  EXPECT_EQ(vell::testing::ScreenPixels(RECT{area.left + 4, area.top + 4, area.left + 5, area.top + 5})[0], 0xC02020u);
  content->Close();
}

}  // namespace
