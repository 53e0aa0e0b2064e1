// Streamed documents: the header's parts bound what may arrive, blocks fill them with the
// progress shown, a block past its part ends the transfer; pictures lose their file header,
// sounds are found in their resource fork with every offset checked, text files are
// converted by their line ends as they arrive, and text tables become list panes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/graphics/pictwriter.h"
#include "client/listwin/streamdoc.h"
#include "client/listwin/streamtext.h"
#include "client/listwin/tests/listfixture.h"
#include "client/objects/drawport.h"
#include "client/text/editprop.h"
#include "client/text/textpane.h"
#include "runtime/klcodepage.h"
#include "runtime/klmemory.h"
#include "testing/ui_env.h"
#include "../../../runtime/tests/klres_fixture.h"

namespace {

using listtest::PaneWindow;

// Records the progress shown and a close after a failed transfer too.
class StreamHooks : public listtest::HookRecorder {
 public:
  // Every pair is kept in order, so a test can look at the last one to see whether the progress
  // was reset.
  void ShowProgress(int32_t value, int32_t maximum) override { progress.push_back({value, maximum}); }
  void CloseAfterFailure() override { ++closed; }
  // Retrieval requests are counted and reported as successful, which lets a test prove that none
  // was made.
  KLErr RequestListing(int32_t) override {
    ++dataRequests;
    return kNoErr;
  }
  // The clock stands still until a test moves the field, so tests that depend on elapsed ticks
  // give the same result on each run.
  uint32_t Ticks() override { return ticks; }
  std::vector<std::pair<int32_t, int32_t>> progress;
  int32_t closed = 0, dataRequests = 0;
  uint32_t ticks = 1000;
};

// Builds an open reply's header that is zero but for the two part sizes, each written with the
// high byte first: 600 becomes 00 00 02 58.
std::vector<uint8_t> Header(uint32_t part0, uint32_t part1) {
  std::vector<uint8_t> h(kStreamHeaderSize, 0);
  for (int i = 0; i < 4; ++i) {
    h[kStreamPart0SizeAt + i] = uint8_t(part0 >> (24 - 8 * i));
    h[kStreamPart1SizeAt + i] = uint8_t(part1 >> (24 - 8 * i));
  }
  return h;
}

// Builds a record with ten bytes in front of the data: the kind at 2 and 3, the length word at 8
// and 9. The length shares its word with the last-block flag in bit 15, so 150 bytes marked last
// give 0x8096, and data must stay under 32768 bytes. A claimed value of 0 or more replaces the
// true length, to make a record that promises more than it carries.
std::vector<uint8_t> Block(uint16_t kind, const std::vector<uint8_t>& data, bool last = false, int claimed = -1) {
  const uint16_t n = static_cast<uint16_t>(claimed < 0 ? data.size() : static_cast<size_t>(claimed));
  const uint16_t word = static_cast<uint16_t>(n | (last ? kStreamLastBlock : 0));
  std::vector<uint8_t> r = {0, 9, uint8_t(kind >> 8), uint8_t(kind), 0, 0, 0, 0, uint8_t(word >> 8), uint8_t(word)};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

// The window gets the whole record, its ten leading bytes included, and takes it apart itself.
void Feed(CStreamedDocWindow* w, const std::vector<uint8_t>& r) { w->OnObjectData(r.data(), r.size()); }

const unsigned char* Name(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// A version 1 picture of `size` bytes: a frame, no-ops, the end.
std::vector<uint8_t> Picture(uint16_t size, int16_t width, int16_t height) {
  // Size, height and width are stored high byte first. The frame's top and left stay zero, so its
  // bottom and right at 6 and 8 are the height and width: 40 by 20 puts 20 in byte 7 and 40 in
  // byte 9. The zeros after the version are the no-ops. The size must be at least 13, or the end
  // code would overwrite the version.
  std::vector<uint8_t> p(size, 0);
  p[0] = uint8_t(size >> 8);
  p[1] = uint8_t(size);
  p[6] = uint8_t(height >> 8);
  p[7] = uint8_t(height);
  p[8] = uint8_t(width >> 8);
  p[9] = uint8_t(width);
  p[10] = 0x11;
  p[11] = 0x01;
  p[size - 1] = 0xFF;
  return p;
}

// The windows only count what they ask of a pane they do not have.
class NoPaneWindow : public CStreamedDocWindow {
 public:
  using CStreamedDocWindow::CStreamedDocWindow;
  int32_t completions = 0;

 protected:
  // Passes the name on to the recorder, so hooks.titles shows both that content was opened and
  // under which name.
  KLErr OpenContent(const unsigned char* name) override { return hooks_->CreateListWindow(0, name); }
  // Counting, rather than setting a flag, lets tests catch a transfer that completes twice.
  void DataComplete() override { ++completions; }
};

// A reply is taken only if its code, its length and both part sizes pass; otherwise it gives 6001
// and no content is opened. The size 0xFFFFFFF0 is there because it would be -16 as a signed
// number and slip under an upper bound compared that way.
TEST(StreamedDoc, OpenRepliesAreCheckedAndTheNameCut) {
  struct Case {
    const char* what;
    int32_t code;
    std::vector<uint8_t> header;
    int32_t expected;
  } cases[] = {
      {"a plain open reply", 7, Header(10, 20), 0},
      {"code 63", 63, Header(10, 20), 0},
      {"another code", 5, Header(10, 20), 6001},
      {"a short header", 7, std::vector<uint8_t>(40, 0), 6001},
      {"part 0 past the bound", 7, Header(kStreamPartMax + 1, 0), 6001},
      {"part 1 near 4 GB", 68, Header(0, 0xFFFFFFF0u), 6001},
  };
  for (const Case& c : cases) {
    StreamHooks hooks;
    NoPaneWindow w(&hooks);
    // The literal is split after the length because a, b and c are hex digits and would be read as
    // part of the escape.
    EXPECT_EQ(w.OnOpenReply(c.code, c.header.data(), c.header.size(), Name("\x03" "abc")).code(), c.expected) << c.what;
    if (c.expected == 0) {
      // The total is the sum of both parts, 10 + 20.
      EXPECT_EQ(w.total(), 30u) << c.what;
      EXPECT_EQ(hooks.titles, std::vector<std::string>{"abc"}) << c.what;
    } else {
      EXPECT_TRUE(hooks.titles.empty()) << c.what;
    }
  }
  StreamHooks hooks;
  NoPaneWindow w(&hooks);
  // A valid 50-character name is accepted but cut to 33 characters before it is shown.
  unsigned char longName[256] = {50};
  std::memset(longName + 1, 'n', 50);
  const std::vector<uint8_t> h = Header(1, 1);
  ASSERT_EQ(w.OnOpenReply(60, h.data(), h.size(), longName), kNoErr);
  EXPECT_EQ(hooks.titles, std::vector<std::string>{std::string(33, 'n')});
}

TEST(StreamedDoc, BlocksFillTheirPartsWithProgressAndOverflowEndsTheTransfer) {
  StreamHooks hooks;
  NoPaneWindow w(&hooks);
  // Part 0 is filled exactly by 512 + 88 = 600 bytes, and part 1 gets 100 of its 300, which makes
  // 700 received out of 900.
  const std::vector<uint8_t> h = Header(600, 300);
  ASSERT_EQ(w.OnOpenReply(7, h.data(), h.size(), Name("\x01x")), kNoErr);
  Feed(&w, Block(kRecStreamPart0, std::vector<uint8_t>(512, 'a')));
  Feed(&w, Block(kRecStreamPart0More, std::vector<uint8_t>(88, 'b')));
  Feed(&w, Block(kRecStreamPart1, std::vector<uint8_t>(100, 'c')));
  EXPECT_EQ(w.received(), 700u);
  // Progress goes out in coarser units than bytes: 700 of 900 is shown as 2 of 3.
  EXPECT_EQ(hooks.progress.back(), (std::pair<int32_t, int32_t>{2, 3}));
  // The last byte of part 0 comes from the second block, so that block was put behind the first
  // and did not overwrite it.
  EXPECT_EQ(w.part(0)[599], 'b');
  // Other kinds go to the base.
  Feed(&w, Block(21, {1, 2}));
  EXPECT_EQ(hooks.baseRecords, 1);
  // The last block of part 1 (bit 15) completes: everything counted, progress reset.
  Feed(&w, Block(kRecStreamPart1, std::vector<uint8_t>(150, 'd'), true));
  EXPECT_TRUE(w.complete());
  EXPECT_EQ(w.completions, 1);
  EXPECT_EQ(w.received(), w.total());
  EXPECT_EQ(hooks.progress.back(), (std::pair<int32_t, int32_t>{0, 0}));
  // The end record after a flagged last block finds the transfer complete already and must not
  // complete it again.
  Feed(&w, Block(kRecStreamEnd, {}));
  EXPECT_EQ(w.completions, 1);

  // Each block goes to a window with parts of 100 and 10 bytes that already holds 10 bytes of part
  // 0. The first would reach 111 of 100, the second 11 of 10. The third claims 90, which would fit
  // as 10 + 90 = 100, but its record carries just 4 bytes, so the length has to be checked against
  // the record as well as the part.
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
  } overflows[] = {
      {"a block past part 0", Block(kRecStreamPart0, std::vector<uint8_t>(101, 'x'))},
      {"a block past part 1", Block(kRecStreamPart1, std::vector<uint8_t>(11, 'x'))},
      {"a length word past the record", Block(kRecStreamPart0, std::vector<uint8_t>(4, 'x'), false, 90)},
  };
  for (const Case& c : overflows) {
    StreamHooks hooks2;
    NoPaneWindow v(&hooks2);
    const std::vector<uint8_t> h2 = Header(100, 10);
    ASSERT_EQ(v.OnOpenReply(7, h2.data(), h2.size(), Name("\x01x")), kNoErr);
    Feed(&v, Block(kRecStreamPart0, std::vector<uint8_t>(10, 'a')));
    Feed(&v, c.block);
    EXPECT_EQ(v.failure(), kErrStreamOverflow) << c.what;
    EXPECT_EQ(hooks2.closed, 1) << c.what;
    EXPECT_EQ(hooks2.progress.back(), (std::pair<int32_t, int32_t>{0, 0})) << c.what;
    // The refused block leaves no trace in the count: the 10 bytes are those of the block before
    // it.
    EXPECT_EQ(v.received(), 10u) << c.what;
    Feed(&v, Block(kRecStreamEnd, {}));  // the window is closing: nothing more is taken
    EXPECT_EQ(v.completions, 0) << c.what;
  }
}

// Gives the tests a real window to put panes in. The window is declared after the environment and
// the hooks, so it is destroyed before either of them.
class StreamWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list classes are set up before a window that may hold their panes is made.
    listtest::SetUpLists();
    window_ = std::make_unique<PaneWindow>(420, 300);
  }
  vell::testing::UiTestEnvironment env_;
  StreamHooks hooks_;
  std::unique_ptr<PaneWindow> window_;
};

TEST_F(StreamWindowTest, APictureFileShowsWhatFollowsItsHeader) {
  auto* pane = new CPictDocPane;  // a subview of the window
  ASSERT_EQ(pane->CreatePane(kPictDocPaneId, window_->ClientRect(), window_->window(), window_->window()), 0);
  CPictDocWindow w(&hooks_, pane);
  // The announced 600 bytes are the 512 of the file header plus the 88 of the picture.
  const std::vector<uint8_t> h = Header(600, 0);
  ASSERT_EQ(w.OnOpenReply(7, h.data(), h.size(), Name("\x07" "Picture")), kNoErr);
  // The server streams an object it opened on its own: a retrieval request (66) would only
  // stop it.
  EXPECT_EQ(hooks_.dataRequests, 0);
  std::vector<uint8_t> file(512, 0xEE);  // the file header
  const std::vector<uint8_t> picture = Picture(88, 40, 20);
  file.insert(file.end(), picture.begin(), picture.end());
  Feed(&w, Block(kRecStreamPart0, file));
  // All bytes are in by now, but the block was not marked last, so the content does not count as
  // whole until the end record comes.
  EXPECT_FALSE(w.CommandEnabled(kCmdSaveContent));
  Feed(&w, Block(kRecStreamEnd, {}));
  EXPECT_EQ(w.shownBytes, 88u);
  EXPECT_TRUE(pane->HasPicture());
  EXPECT_TRUE(w.CommandEnabled(kCmdSaveContent));

  // A picture with a bitmap in it, drawn.
  const std::vector<uint8_t> drawn = listtest::StripedPicture(160, 100);
  ASSERT_FALSE(drawn.empty());
  std::vector<uint8_t> file2(512, 0);
  file2.insert(file2.end(), drawn.begin(), drawn.end());
  // A second document takes over the same pane, so its picture replaces the one shown before.
  CPictDocWindow shown(&hooks_, pane);
  const std::vector<uint8_t> h3 = Header(static_cast<uint32_t>(file2.size()), 0);
  ASSERT_EQ(shown.OnOpenReply(7, h3.data(), h3.size(), Name("\x07" "Stripes")), kNoErr);
  // Cut into pieces of 4000 bytes, which stay well clear of the flag in bit 15 of the length word.
  // The first goes out as the start of the part, the rest as its continuation.
  for (size_t at = 0; at < file2.size(); at += 4000) {
    const size_t n = std::min<size_t>(4000, file2.size() - at);
    Feed(&shown, Block(at == 0 ? kRecStreamPart0 : kRecStreamPart0More,
                       std::vector<uint8_t>(file2.begin() + static_cast<std::ptrdiff_t>(at),
                                            file2.begin() + static_cast<std::ptrdiff_t>(at + n))));
  }
  Feed(&shown, Block(kRecStreamEnd, {}));
  EXPECT_EQ(shown.shownBytes, drawn.size());
  EXPECT_TRUE(PaneWindow::ShownInX11(pane, "streamdoc-picture"));

  // Under 512 bytes nothing shows.
  auto* small = new CPictDocPane;
  ASSERT_EQ(small->CreatePane(kPictDocPaneId, window_->ClientRect(), window_->window(), window_->window()), 0);
  CPictDocWindow v(&hooks_, small);
  // The transfer itself is in order and complete. With 300 bytes there is nothing behind a
  // 512-byte file header, so no picture is shown and Save stays disabled.
  const std::vector<uint8_t> h2 = Header(300, 0);
  ASSERT_EQ(v.OnOpenReply(7, h2.data(), h2.size(), Name("\x01p")), kNoErr);
  Feed(&v, Block(kRecStreamPart0, std::vector<uint8_t>(300, 0)));
  Feed(&v, Block(kRecStreamEnd, {}));
  EXPECT_EQ(v.shownBytes, 0u);
  EXPECT_FALSE(small->HasPicture());
  EXPECT_FALSE(v.CommandEnabled(kCmdSaveContent));
}

// A resource fork: the data area at 256 holding `resources` (4-byte length, bytes), the map
// after it with one type entry per resource and one reference each.
struct ForkResource {
  // The first four characters are copied as they are, so shorter types are padded with a space, as
  // in "snd ".
  const char* type;
  std::string data;
  uint32_t offsetShift = 0;  // added to the reference's data offset
};

// Writes the data first and the map last, noting each resource's place on the way. The two shift
// parameters spoil one offset at a time and leave the rest well formed, so a failing lookup can be
// traced to that offset. The list must not be empty, as the map stores the number of types minus
// one.
std::vector<uint8_t> Fork(const std::vector<ForkResource>& resources, uint16_t typeListShift = 0) {
  std::vector<uint8_t> f(256, 0);
  std::vector<uint32_t> offsets;
  for (const ForkResource& r : resources) {
    // Offsets count from the start of the data area at 256 and point to the length, not to the
    // bytes after it.
    offsets.push_back(static_cast<uint32_t>(f.size() - 256) + r.offsetShift);
    const uint32_t n = static_cast<uint32_t>(r.data.size());
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(n >> (24 - 8 * i)));
    f.insert(f.end(), r.data.begin(), r.data.end());
  }
  const uint32_t map = static_cast<uint32_t>(f.size());
  auto put32 = [&f](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (24 - 8 * i));
  };
  // The fork begins with the offsets of the data area and of the map; the bytes after these two
  // stay zero.
  put32(0, 256);
  put32(4, map);
  std::vector<uint8_t> m(28, 0);
  // The list of types follows the 28 fixed bytes of the map, so its offset is 28; a shift of 4000
  // points it far past the end.
  const uint16_t typeList = static_cast<uint16_t>(28 + typeListShift);
  m[24] = uint8_t(typeList >> 8);
  m[25] = uint8_t(typeList);
  const uint16_t count = static_cast<uint16_t>(resources.size());
  m.push_back(uint8_t((count - 1) >> 8));
  m.push_back(uint8_t(count - 1));
  for (size_t t = 0; t < resources.size(); ++t) {
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(resources[t].type[i]));
    // Two zero bytes stand for one reference, since this count too is stored minus one.
    m.push_back(0);
    m.push_back(0);
    // Measured from the start of the type list: 2 bytes of count, 8 for each type entry, 12 for
    // each earlier reference. With two resources the first reference is at 2 + 16 = 18 and the
    // second at 30.
    const uint16_t refs = static_cast<uint16_t>(2 + 8 * count + 12 * t);
    m.push_back(uint8_t(refs >> 8));
    m.push_back(uint8_t(refs));
  }
  for (size_t t = 0; t < resources.size(); ++t) {
    // Twelve bytes: the id 128, 0xFFFF for no name, an attribute byte, the data offset in three
    // bytes, and four bytes left at zero.
    const std::vector<uint8_t> ref = {0, 128, 0xFF, 0xFF, 0, uint8_t(offsets[t] >> 16), uint8_t(offsets[t] >> 8),
                                      uint8_t(offsets[t]), 0, 0, 0, 0};
    m.insert(m.end(), ref.begin(), ref.end());
  }
  f.insert(f.end(), m.begin(), m.end());
  return f;
}

TEST(SoundResource, IsFoundWithEveryOffsetChecked) {
  // A shift of 2 leaves the offset inside the fork but makes the length start two bytes late: 00
  // 05 followed by "SO" reads as 0x0005534F, about 349000 bytes, so the length needs a check of
  // its own. The first case puts another type in front, so the search has to go on past a type
  // that does not match.
  struct Case {
    const char* what;
    std::vector<uint8_t> fork;
    bool playable;
    std::string sound;
  } cases[] = {
      {"after another type", Fork({{"STR ", "strings"}, {"snd ", "SOUND"}}), true, "SOUND"},
      {"no sound", Fork({{"STR ", "strings"}}), false, ""},
      {"data offset past the fork", Fork({{"snd ", "SOUND", 5000}}), false, ""},
      {"length past the fork", Fork({{"snd ", "SOUND", 2}}), false, ""},
      {"type list past the map", Fork({{"snd ", "SOUND"}}, 4000), false, ""},
      {"too short for a header", {0, 0, 1}, false, ""},
  };
  for (const Case& c : cases) {
    const SoundResourceRange range = FindSoundResource(c.fork.data(), c.fork.size());
    EXPECT_EQ(range.playable, c.playable) << c.what;
    if (range.playable) {
      // The range covers the sound alone, without the four length bytes in front of it.
      EXPECT_EQ(std::string(c.fork.begin() + static_cast<std::ptrdiff_t>(range.offset),
                            c.fork.begin() + static_cast<std::ptrdiff_t>(range.offset + range.length)),
                c.sound)
          << c.what;
    }
  }
}

// Kept at namespace level because the player installed below captures nothing and needs somewhere
// to leave what it was given.
std::vector<std::string> gPlayed;

TEST(SoundDoc, PlaysItsSoundWhenWholeAndStopsWhenClosed) {
  gPlayed.clear();
  SetSoundDataPlayer([](const uint8_t* data, size_t length) {
    // A null pointer is the request to stop, recorded as a word of its own so that the order of
    // plays and stops can be compared.
    gPlayed.push_back(data == nullptr ? "stop" : std::string(reinterpret_cast<const char*>(data), length));
  });
  const std::vector<uint8_t> fork = Fork({{"snd ", "BEEP"}});
  {
    StreamHooks hooks;
    CSoundDocWindow w(&hooks);
    // A sound travels in part 1, the resource fork, so part 0 is announced as empty.
    const std::vector<uint8_t> h = Header(0, static_cast<uint32_t>(fork.size()));
    ASSERT_EQ(w.OnOpenReply(7, h.data(), h.size(), Name("\x05" "Chime")), kNoErr);
    // The cut at 100 falls inside the first 256 bytes, so the first block holds neither the sound
    // nor the map.
    const std::vector<uint8_t> first(fork.begin(), fork.begin() + 100), rest(fork.begin() + 100, fork.end());
    Feed(&w, Block(kRecStreamPart1, first));
    EXPECT_FALSE(w.playable());
    Feed(&w, Block(kRecStreamPart1, rest, true));
    EXPECT_TRUE(w.playable());
    EXPECT_TRUE(w.CommandEnabled(kCmdSaveContent));
    EXPECT_EQ(w.SizeText(), std::to_string(fork.size()) + " bytes");
    EXPECT_EQ(w.DoCommand(kCmdStopSound), 1);
    EXPECT_EQ(w.DoCommand(kCmdPlaySound), 1);
  }
  // The first "BEEP" comes from the completed transfer, "stop" and the second "BEEP" from the two
  // commands, and the last "stop" from the window being destroyed at the end of the block above.
  EXPECT_EQ(gPlayed, (std::vector<std::string>{"BEEP", "stop", "BEEP", "stop"}));
  // A fork without a sound plays nothing and says nothing.
  gPlayed.clear();
  {
    StreamHooks hooks;
    CSoundDocWindow w(&hooks);
    // The fork is well formed but holds no sound. The transfer still succeeds without an error,
    // and closing the window does not send a stop either, as nothing was started.
    const std::vector<uint8_t> other = Fork({{"STR ", "x"}});
    const std::vector<uint8_t> h = Header(0, static_cast<uint32_t>(other.size()));
    ASSERT_EQ(w.OnOpenReply(7, h.data(), h.size(), Name("\x01s")), kNoErr);
    Feed(&w, Block(kRecStreamPart1, other, true));
    EXPECT_FALSE(w.playable());
    EXPECT_FALSE(w.CommandEnabled(kCmdSaveContent));
    EXPECT_TRUE(hooks.errors.empty());
  }
  EXPECT_TRUE(gPlayed.empty());
  // The player is shared by the whole program, so it is taken out again before other tests run.
  SetSoundDataPlayer(nullptr);
}

// A CR as the last byte decides nothing, because the next block may begin with the LF that belongs
// to it. Once a line end is clear, later ones of another kind do not change the answer.
TEST(TextLineEnds, TheFirstLineEndDecides) {
  struct Case {
    std::string bytes;
    TextLineEnds ends;
  } cases[] = {
      {"no line end", TextLineEnds::kUndecided},
      {"ends in a CR\r", TextLineEnds::kUndecided},
      {"a\rb", TextLineEnds::kMac},
      {"a\r\nb\rc", TextLineEnds::kCrLf},
      {"a\nb\r\n", TextLineEnds::kLf},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectLineEnds(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.ends) << c.bytes;
  }
}

class TextDocTest : public StreamWindowTest {
 protected:
  void SetUp() override {
    StreamWindowTest::SetUp();
    KLInitTextConverter();
    // The code page is a setting of the whole program, so the old one is kept and put back in
    // TearDown. Code page 1252 is what the expected bytes in the cases are written in.
    old_ = KLSetCodePage(kCodePageWinLatin1);
    PortReadSettings();
    RegisterTextClasses();
    pane_ = new CTextPane;  // a subview of the window
    ASSERT_EQ(pane_->Create(kTextDocPaneId, window_->window(), window_->ClientRect(), 0), 0);
    ShowWindow(pane_->hwnd, SW_SHOW);
  }
  void TearDown() override { (void)KLSetCodePage(old_); }
  // Runs a whole transfer: announces the sum of the block sizes, sends each string as a block of
  // part 0, ends with the end record and returns what the pane then holds. Where the strings are
  // cut is where the blocks are cut, which lets a case split a line end.
  std::string Receive(const std::vector<std::string>& blocks) {
    size_t total = 0;
    for (const std::string& b : blocks) total += b.size();
    const std::vector<uint8_t> h = Header(static_cast<uint32_t>(total), 0);
    // Held in a member, so the caller can still ask for the line ends after the text is returned.
    doc_ = std::make_unique<CTextDocWindow>(&hooks_, pane_);
    EXPECT_EQ(doc_->OnOpenReply(7, h.data(), h.size(), Name("\x08" "Read Me")), kNoErr);
    for (const std::string& b : blocks) Feed(doc_.get(), Block(kRecStreamPart0, std::vector<uint8_t>(b.begin(), b.end())));
    Feed(doc_.get(), Block(kRecStreamEnd, {}));
    return pane_->Text();
  }
  vell::testing::ProgramResourcesSlot program_;  // the conversion tables
  uint16_t old_ = 0;
  CTextPane* pane_ = nullptr;
  std::unique_ptr<CTextDocWindow> doc_;
};

TEST_F(TextDocTest, LineEndsChooseTheConversion) {
  // Whatever the file uses, the pane gets CR. In the split case the first block ends in a CR and
  // stays undecided; the next starts with the LF, which then counts as the first line end, yet the
  // pair still gives one line break, not two. In the last case 0x8A in the first block goes
  // through unchanged, since no line end has been seen, while the same byte in the second block
  // becomes 0xE4 once its CR has decided for Macintosh text.
  struct Case {
    const char* what;
    std::vector<std::string> blocks;
    TextLineEnds ends;
    std::string text;
  } cases[] = {
      // 0x8A is a-umlaut in Macintosh text, 0xE4 in code page 1252.
      {"Macintosh text", {"M\x8A" "d\rchen"}, TextLineEnds::kMac, "M\xE4" "d\rchen"},
      {"CR LF text stays in 1252", {"M\xE4" "d\r\nchen"}, TextLineEnds::kCrLf, "M\xE4" "d\rchen"},
      {"LF text is not converted", {"M\x8A" "d\nchen"}, TextLineEnds::kLf, "M\x8A" "d\rchen"},
      {"a CR LF split between blocks", {"a\r", "\nb\r\nc"}, TextLineEnds::kLf, "a\rb\rc"},
      {"undecided blocks come as they are", {"\x8A" "b", "c\rd\x8A"}, TextLineEnds::kMac, "\x8A" "bc\rd\xE4"},
  };
  for (const Case& c : cases) {
    // The cases share one pane, so text left from the one before could satisfy the search below.
    pane_->ClearAllText();
    const std::string shown = Receive(c.blocks);
    EXPECT_EQ(doc_->lineEnds(), c.ends) << c.what;
    EXPECT_NE(shown.find(c.text), std::string::npos) << c.what << ": " << shown;
  }
}

TEST_F(TextDocTest, TextMovesIntoThePaneAtMostEvery61Ticks) {
  // The blocks add up to 19 of the 30 bytes announced, so it is the end record that finishes the
  // transfer, not the count.
  const std::vector<uint8_t> h = Header(30, 0);
  CTextDocWindow doc(&hooks_, pane_);
  ASSERT_EQ(doc.OnOpenReply(7, h.data(), h.size(), Name("\x01t")), kNoErr);
  Feed(&doc, Block(kRecStreamPart0, {'o', 'n', 'e', '\n'}));
  // The first text goes in at once; the waiting time applies to the moves after it.
  EXPECT_EQ(doc.moves, 1);
  hooks_.ticks += 60;
  Feed(&doc, Block(kRecStreamPart0, {'t', 'w', 'o', '\n'}));
  EXPECT_EQ(doc.moves, 1);
  // Held text is converted already: the LF has become a CR.
  EXPECT_EQ(doc.held(), "two\r");
  // This makes 61 ticks since the first move, so the held "two" goes in together with "three" in a
  // single move.
  hooks_.ticks += 1;
  Feed(&doc, Block(kRecStreamPart0, {'t', 'h', 'r', 'e', 'e', '\n'}));
  EXPECT_EQ(doc.moves, 2);
  Feed(&doc, Block(kRecStreamPart0, {'f', 'o', 'u', 'r', '\n'}));
  EXPECT_EQ(doc.moves, 2);
  // The end does not wait for the ticks to pass: the held "four" is moved in right away.
  Feed(&doc, Block(kRecStreamEnd, {}));
  EXPECT_EQ(doc.moves, 3);
  EXPECT_TRUE(doc.held().empty());
  EXPECT_NE(pane_->Text().find("one\rtwo\rthree\rfour\r"), std::string::npos);
  pane_->InvalidateAll();
  EXPECT_TRUE(PaneWindow::ShownInX11(window_->window(), "streamdoc-text"));
}

TEST_F(StreamWindowTest, ATextTableBecomesAListPane) {
  CDocListSource table;
  // Mixes CR LF, LF and CR on purpose. The first line gives the titles, the next four the rows,
  // one of them empty; the CR at the very end closes the last row and does not start a fifth.
  const std::string text = "Name\tSize\tKind\r\nann.txt\t12\ttext\r\nbob.pct\t4096\n\ncy\r";
  ASSERT_EQ(table.Parse(reinterpret_cast<const uint8_t*>(text.data()), text.size()), kNoErr);
  EXPECT_EQ(table.GetColumnCount(), 3);
  EXPECT_EQ(table.GetRowCount(), 4);
  EXPECT_EQ(listtest::CellText(&table, 1, 1), "4096");
  // A cell inside the table for which the line had no text reads as empty, while a row or column
  // outside the table reads as "?", as the checks for row 4 and column 3 show.
  EXPECT_EQ(listtest::CellText(&table, 1, 2), "");  // a short row
  EXPECT_EQ(listtest::CellText(&table, 2, 0), "");  // an empty line
  EXPECT_EQ(listtest::CellText(&table, 4, 0), "?");
  EXPECT_EQ(listtest::CellText(&table, 0, 3), "?");
  // Input without any bytes is an error, not a table with no rows.
  EXPECT_EQ(table.Parse(nullptr, 0).code(), 7123);

  auto* pane = new CSatPane;  // a subview of the window
  // The pane starts without a source or columns; both come from the document once the text has
  // arrived and been parsed.
  ASSERT_EQ(pane->Init(window_->window(), window_->ClientRect(), nullptr, nullptr, kTableColumnTitles | kTableHGrid), 0);
  CListDocWindow w(&hooks_, pane);
  const std::vector<uint8_t> h = Header(static_cast<uint32_t>(text.size()), 0);
  ASSERT_EQ(w.OnOpenReply(7, h.data(), h.size(), Name("\x05" "Files")), kNoErr);
  Feed(&w, Block(kRecStreamPart0, std::vector<uint8_t>(text.begin(), text.end())));
  Feed(&w, Block(kRecStreamEnd, {}));
  EXPECT_EQ(pane->ColumnCount(), 3);
  EXPECT_EQ(pane->RowCount(), 4);
  EXPECT_TRUE(PaneWindow::ShownInX11(pane, "streamdoc-table"));
}

}  // namespace
