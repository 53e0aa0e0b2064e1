// Data exchange: the data-type table, the clipboard read back as a data type (line ends made
// single returns, GIF and PNG made from a bitmap), private formats, and preference clients
// told of each change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/graphics/clipboard.h"
#include "client/graphics/clipexport.h"
#include "client/graphics/datatypes.h"
#include "client/graphics/dragdrop.h"
#include "client/graphics/prefsclient.h"
#include "testing/ui_env.h"

namespace {

// The clipboard must be open and already emptied. SetClipboardData takes over the block, which is
// why it is not freed here; it must be movable and unlocked by then.
void Put(UINT format, const std::vector<uint8_t>& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  SetClipboardData(format, block);
}

// A 2x2 24-bit bitmap without its file header.
std::vector<uint8_t> TinyDib() {
  // A 40-byte header and two rows: two 3-byte pixels make 6 bytes, padded to 8. Fields not set
  // below stay zero, which means uncompressed with no colour table.
  std::vector<uint8_t> b(40 + 16, 0);
  const uint32_t header = 40;
  const int32_t w = 2, h = 2;
  const uint16_t planes = 1, bits = 24;
  memcpy(&b[0], &header, 4);
  memcpy(&b[4], &w, 4);
  // A positive height means the bottom row comes first. All the pixel bytes are equal, so the
  // order cannot affect these tests.
  memcpy(&b[8], &h, 4);
  memcpy(&b[12], &planes, 2);
  memcpy(&b[14], &bits, 2);
  for (size_t i = 40; i < b.size(); ++i) b[i] = 0x80;
  return b;
}

class ExchangeTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the environment is there for the
  // clipboard's whole life.
  vell::testing::UiTestEnvironment env_;
  CClipboard clipboard_;
};

TEST(DataTypes, CodesAndNamesByNumber) {
  KLOSType code = 0;
  ASSERT_EQ(DataTypeToOSType(dtKLStyledText, &code), 1);
  EXPECT_EQ(code, KLFourCC("KLST"));
  int32_t type = 0;
  ASSERT_EQ(OSTypeToDataType(KLFourCC("PNGf"), &type), 1);
  EXPECT_EQ(type, dtPNG);
  // A number or code with no entry in the table gives 0 both ways.
  EXPECT_EQ(DataTypeToOSType(28, &code), 0);
  EXPECT_EQ(OSTypeToDataType(KLFourCC("zzzz"), &type), 0);
}

TEST_F(ExchangeTest, TextComesBackWithOneReturnPerLineEnd) {
  // Emptying and filling need the clipboard open. It is closed again before the reads below.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  const std::string text = "a\r\nb\nc\rd\0tail";
  Put(CF_TEXT, std::vector<uint8_t>(text.begin(), text.end()));
  CloseClipboard();
  auto plain = GetClipboardDataOfType(dtText);
  ASSERT_NE(plain, nullptr);
  // The pair \r\n must turn into one return, not two, while a lone \n becomes \r and a lone \r
  // stays.
  EXPECT_EQ(std::string(plain->Data().begin(), plain->Data().end()), "a\rb\rc\rd");
  auto pc = GetClipboardDataOfType(dtPCText);
  ASSERT_NE(pc, nullptr);
  // The PC form of the same text keeps its mixed line ends as they were put.
  EXPECT_EQ(std::string(pc->Data().begin(), pc->Data().end()), "a\r\nb\nc\rd");
}

TEST_F(ExchangeTest, ABitmapOnTheClipboardGivesPngAndGif) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  Put(CF_DIB, TinyDib());
  CloseClipboard();
  // Only CF_DIB was put there, yet GIF and PNG count as present because they can be made from it.
  for (int32_t type : {dtMSWDIB, dtQVGif, dtPNG}) EXPECT_EQ(ClipboardHasType(type), 1) << type;
  EXPECT_EQ(ClipboardHasType(dtKLStyledText), 0);
  auto png = GetClipboardDataOfType(dtPNG);
  ASSERT_NE(png, nullptr);
  ASSERT_GE(png->Data().size(), 8u);
  // A PNG starts with an 8-byte signature whose bytes 1 to 3 spell PNG.
  EXPECT_EQ(png->Data()[1], 'P');
  auto gif = GetClipboardDataOfType(dtQVGif);
  ASSERT_NE(gif, nullptr);
  EXPECT_EQ(std::string(gif->Data().begin(), gif->Data().begin() + 3), "GIF");
  EXPECT_EQ(GetClipboardDataOfType(dtMacPICT), nullptr);
}

// What X11 programs copy comes as PNG alone: the bitmap and GIF forms are made from it, and
// a damaged PNG gives neither.
TEST_F(ExchangeTest, APngAloneGivesABitmapAndGif) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // The first part only borrows the bitmap to get a real PNG. Its bytes are copied out before the
  // clipboard is emptied again.
  Put(CF_DIB, TinyDib());
  CloseClipboard();
  auto made = GetClipboardDataOfType(dtPNG);
  ASSERT_NE(made, nullptr);
  const std::vector<uint8_t> png = made->Data();
  for (const bool damaged : {false, true}) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // 30 bytes cut the PNG inside its first chunk: the signature takes 8, and the header chunk
    // would run to byte 33.
    Put(clipboard_.pngFormat, damaged ? std::vector<uint8_t>(png.begin(), png.begin() + 30) : png);
    CloseClipboard();
    // Holds for the damaged PNG as well: the check goes by the format on offer, and only the
    // conversion below finds the damage.
    EXPECT_EQ(ClipboardHasType(dtMSWDIB), 1);
    auto dib = GetClipboardDataOfType(dtMSWDIB);
    auto gif = GetClipboardDataOfType(dtQVGif);
    if (damaged) {
      EXPECT_EQ(dib, nullptr);
      EXPECT_EQ(gif, nullptr);
      continue;
    }
    ASSERT_NE(dib, nullptr);
    ASSERT_GE(dib->Data().size(), 40u);
    int32_t header = 0, width = 0, height = 0;
    memcpy(&header, dib->Data().data(), 4);
    memcpy(&width, dib->Data().data() + 4, 4);
    memcpy(&height, dib->Data().data() + 8, 4);
    EXPECT_EQ(header, 40);
    EXPECT_EQ(width, 2);
    // The sign of the height only tells the row order, so either is accepted.
    EXPECT_EQ(height < 0 ? -height : height, 2);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(std::string(gif->Data().begin(), gif->Data().begin() + 3), "GIF");
  }
}

TEST_F(ExchangeTest, PrivateFormatsNameTheirTypeAndANullObjectIsRefused) {
  // Turning a type into a private format and back must give the same number. Standard formats and
  // names registered by others give 0, even a name that ends in a colon and a number.
  EXPECT_EQ(TypeForPrivateFormat(PrivateFormatForType(105)), 105);
  EXPECT_EQ(TypeForPrivateFormat(CF_TEXT), 0);
  EXPECT_EQ(TypeForPrivateFormat(RegisterClipboardFormatA("Someone Else's Format:7")), 0);
  std::unique_ptr<CTransferData> none;
  // An empty pointer is refused with -1, while success is 0.
  EXPECT_EQ(SetClipboardObject(&none), -1);
  std::vector<uint8_t> bytes{'h', 'i'};
  std::unique_ptr<CTransferData> text = std::make_unique<CClipData>(&bytes, dtPCText);
  EXPECT_EQ(SetClipboardObject(&text), 0);
  // On success the object passes out of the caller's hands and the pointer is left empty.
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(ClipboardDataTypes(28), (std::vector<int32_t>{dtPCText}));
}

TEST(DragFlags, KeysChooseTheAction) {
  const int32_t all = kDragAllowMove | kDragAllowCopy | kDragAllowLink;
  // The low two bits say that move and copy are allowed; 0x0A00 is Shift and Ctrl held together.
  EXPECT_EQ(DragFlags(DROPEFFECT_COPY | DROPEFFECT_MOVE, MK_SHIFT | MK_CONTROL), 0x0A03);
  struct Case {
    // Ctrl asks for a copy and wins over Shift, which asks for a link. With no key, or when the
    // wish is not allowed, a move comes before a copy. So move allowed with Ctrl held is still a
    // move, and nothing allowed gives kDragNone whatever the keys.
    int32_t flags, kind;
  } cases[] = {
      {all, kDragMove},
      {all | kDragCtrl, kDragCopy},
      {all | kDragCtrl | kDragShift, kDragCopy},
      {all | kDragShift, kDragLink},
      {kDragAllowMove | kDragShift, kDragMove},  // 0x0201: a move unless links are allowed
      {kDragAllowMove | kDragAllowLink | kDragShift, kDragLink},
      {0x0803, kDragCopy},
      {kDragAllowMove | kDragCtrl, kDragMove},
      {kDragAllowCopy | kDragAllowLink, kDragCopy},
      {kDragAllowLink | kDragShift, kDragLink},
      {kDragShift | kDragCtrl, kDragNone},
      {0, kDragNone},
  };
  for (const Case& c : cases) EXPECT_EQ(FlagsToViewKind(c.flags), c.kind) << std::hex << c.flags;
}

// Keeps the id and value of each notice in order, so a test can compare the whole history. The
// base class attaches it to the store it is given.
class CCounter : public CPrefsClient {
 public:
  explicit CCounter(CGlobalPrefs* store) : CPrefsClient(1, 1, store) {}
  void PrefsChanged(int32_t id, int32_t value, int32_t, const void*, int32_t) override {
    seen.emplace_back(id, value);
  }
  std::vector<std::pair<int32_t, int32_t>> seen;
};

TEST(PrefsClient, ToldOfChangesOnlyAndLeavesWhenGone) {
  CGlobalPrefs prefs;
  {
    CCounter client(&prefs);
    (void)prefs.SetPrefLong(2001, 12);
    (void)prefs.SetPrefLong(2001, 12);  // the same value: no notice
    (void)prefs.SetPrefLong(2001, 14);
    // Three calls but two notices, because the second call changed nothing.
    EXPECT_EQ(client.seen, (std::vector<std::pair<int32_t, int32_t>>{{2001, 12}, {2001, 14}}));
    EXPECT_EQ(prefs.FirstClient(), &client);
  }
  // The client detached itself when its block ended. Left in the list, it would be a pointer to a
  // dead object.
  EXPECT_EQ(prefs.FirstClient(), nullptr);
}

// A set of preferences replaced by a new one hands its clients over: they hear the new set's
// changes, and the old one's going leaves them attached.
TEST(PrefsClient, ClientsMoveToTheSetThatReplacesTheirs) {
  // On the heap so that it can be deleted while its clients are still alive.
  auto* old = new CGlobalPrefs;
  CGlobalPrefs replacement;
  CCounter first(old), second(old);
  // Has to come before the delete, so that the clients never point at a set that is gone.
  old->MoveClientsTo(&replacement);
  EXPECT_EQ(old->FirstClient(), nullptr);
  delete old;
  EXPECT_EQ(first.Prefs(), &replacement);
  EXPECT_EQ(second.Prefs(), &replacement);
  (void)replacement.SetPrefLong(2001, 9);
  // One change, heard once by each client: moving must neither lose a client nor attach it twice.
  EXPECT_EQ(first.seen, (std::vector<std::pair<int32_t, int32_t>>{{2001, 9}}));
  EXPECT_EQ(second.seen, first.seen);
}

}  // namespace

namespace {

// The text exporter by data type: a whole link gives the URL, its name, the shortcut's file
// record and the shortcut file; any other text only text, with either line ends.
TEST(TextClipExport, AWholeLinkExportsAsURLNameRecordAndShortcut) {
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  CTextClipExport link;
  // 28 is the length of the URL. AddData returns 1 when it takes the text and refuses a length of
  // 0.
  ASSERT_EQ(link.AddData("https://example.com/plans/q3", 28), 1);
  EXPECT_EQ(link.AddData("x", 0), 0);
  std::vector<uint8_t> out;
  ASSERT_EQ(link.Export(&out, dtURL), 1);
  EXPECT_EQ(out, bytes("https://example.com/plans/q3"));
  ASSERT_EQ(link.Export(&out, dtURLName), 1);
  // The name is the last part of the path, and the shortcut file adds .URL to it.
  EXPECT_EQ(out, bytes("q3"));
  ASSERT_EQ(link.Export(&out, dtFileContents), 1);
  EXPECT_EQ(out, bytes("[InternetShortcut]\r\nURL=https://example.com/plans/q3"));
  ASSERT_EQ(link.Export(&out, dtGenericFileInfo), 1);
  ASSERT_EQ(out.size(), kGenericFileInfoSize);
  uint32_t type = 0;
  // The record starts with the type as a four-byte number. The name is at byte 11 with its length
  // before it at byte 10, here 6 for q3.URL.
  std::memcpy(&type, out.data(), 4);
  EXPECT_EQ(type, 0x55524C20u);  // 'URL '
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[11]), out[10]), "q3.URL");
  // A null output only asks whether the type is on offer.
  EXPECT_EQ(link.Export(nullptr, dtQVGif), 0);

  CTextClipExport sentence;
  std::vector<uint8_t> text = bytes("see https://example.com\ntoday\r\nnow");
  // SetData returns 0 for success, the opposite of AddData and Export, which return 1.
  ASSERT_EQ(sentence.SetData(&text, dtText), 0);
  for (int32_t refused : {dtURL, dtURLName, dtGenericFileInfo}) EXPECT_EQ(sentence.Export(nullptr, refused), 0) << refused;
  ASSERT_EQ(sentence.Export(&out, dtFileContents), 1);
  // The file form leaves the line ends as they came, unlike the two text forms below.
  EXPECT_EQ(out, bytes("see https://example.com\ntoday\r\nnow"));
  ASSERT_EQ(sentence.Export(&out, dtText), 1);
  EXPECT_EQ(out, bytes("see https://example.com\rtoday\rnow"));
  ASSERT_EQ(sentence.Export(&out, dtPCText), 1);
  // Each line end becomes \r\n, and the one that already was must not be doubled.
  EXPECT_EQ(out, bytes("see https://example.com\r\ntoday\r\nnow"));
  std::vector<uint8_t> empty;
  EXPECT_EQ(sentence.SetData(&empty, dtText), 1);
  EXPECT_EQ(sentence.SetData(&text, dtRTF), 1);

  struct Case {
    const char* text;
    int32_t whole;
  } cases[] = {{"https://example.com/a", 1}, {"ann@example.com", 1}, {"www.example.com", 1},
               {" https://example.com/a", 0}, {"https://example.com/a and more", 0}, {"plain words", 0}, {"", 0}};
  // The whole text has to be the link: a leading space or words after it are enough to fail. A
  // mail address and a bare www name both count.
  for (const Case& c : cases) EXPECT_EQ(IsWholeURL(c.text, uint32_t(std::strlen(c.text))), c.whole) << c.text;
  // A name of 32 characters or more leaves only the ending.
  const std::string longName(32, 'n');
  const std::vector<uint8_t> record = GenericFileInfoForURL(longName.data(), uint32_t(longName.size()));
  // The length byte is then 4, the ending alone, where a shorter name would come before it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[11]), record[10]), ".URL");
}

}  // namespace
