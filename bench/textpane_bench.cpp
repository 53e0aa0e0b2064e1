// The text pane at work, each beside what it is built on: a character typed mid-way into
// 1 MB and drawn (beside the document's own insert and reflow); a one-character selection
// change (beside a full redraw, counted in pixels painted); pasting 1 MB of text (beside the
// parcel's import of the same bytes); Replace All of 10,000 matches (beside finding them
// all); spell-checking 1 MB (beside the engine's checks of the same words alone); printing
// 100 pages (beside one layout of the text at the page's width).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/graphics/clipboard.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/hwndtable.h"
#include "client/objects/printjob.h"
#include "client/text/docparcel.h"
#include "client/text/findreplace.h"
#include "client/text/textpane.h"
#include "platform/gdi/printer.h"
#include "platform/win32/ssce.h"
#include "runtime/klres.h"
#include "testing/temp_folder.h"
#include "testing/ui_env.h"

namespace {

// Benchmarks come in pairs over the same generated text: one drives a live pane, and its partner
// does a smaller or lower-level job, often with no window at all. Scene brings up the resource
// chain, window classes, port and text classes before it makes the frame, window and pane, and its
// destructor takes the shared state down again. Benchmarks that lay text out without a Scene apply
// the port settings themselves and shut the port down once their layout is gone. Set-up and
// filling stay outside the measured time, either before the loop or under a paused timer.
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// About 1 MB of words in lines of about 64 bytes.
std::string Megabyte(const char* word = "lorem") {
  std::string text;
  text.reserve(1 << 20);
  // With the default word a line is 62 bytes, carriage return included. The loop adds whole lines
  // until the limit is reached, so it stops after 16,913 lines at 1,048,606 bytes, 30 past 1 MB.
  const std::string line = std::string(word) + " ipsum dolor sit amet consectetur adipiscing elit sed do\r";
  while (text.size() < (1u << 20)) text += line;
  return text;
}

// Answers 100 pages whatever the text holds, which matches the 100 blocks ending in a form feed
// that BM_Printing100Pages fills in.
class CPagesWind : public CWind {
 public:
  int32_t GetPageCount() override { return 100; }
};

// A frame, a document window and a text pane in it.
struct Scene {
  Scene() {
    KLInitResourceChain(GetModuleHandleA(nullptr));
    InitHwndTable();
    (void)RegisterWindowClasses(nullptr);
    // The port settings come before any window is made, so the frame, the window and the pane are
    // all created under the same 96 by 96 setting.
    PortApplySettings(PortSettings{}, 96, 96);
    PortReadSettings();
    RegisterTextClasses();
    frame = new CMdiFrame;
    RECT r{0, 0, 900, 700};
    (void)frame->Create("Frame", &r);
    window = new CPagesWind;
    RECT place{10, 10, 610, 510};
    (void)window->Create(kFrameDocument | kFrameCaption | kFrameBorder, &place, nullptr, 1, 0);
    ShowWindow(window->hwnd, SW_SHOW);
    pane = new CTextPane;
    (void)pane->Create(2, window, RECT{0, 0, 560, 440}, 0);
    (void)pane->CanBeTarget();
    // Handles the messages that creation left in the queue, so that they are not charged to the
    // first measured round.
    vell::testing::PumpPending();
  }
  ~Scene() {
    // Only the frame is disposed of here. The window and the pane hang below it and get no delete
    // of their own, so deleting them separately would need a check of who owns them.
    CPropertyRoot::Dispose(frame);
    // The target and the find state are global and outlive a Scene. Left alone, they could carry a
    // pointer to this pane into the next benchmark.
    gTarget = nullptr;
    ResetFindForTests();
    PortShutdown();
    PortDisposeFontTable();
  }
  // Adds at the end and does not replace, so a caller that fills more than once has to clear the
  // pane first, as BM_ReplaceAllOf10000Matches does. The pump at the end finishes the pending work
  // before timing starts.
  void Fill(const std::string& text) {
    (void)pane->InsertRawText(pane->GetTextLength(), U(text), int32_t(text.size()));
    pane->SetSelection(0, 0);
    vell::testing::PumpPending();
  }
  // Declared first, so it exists before the constructor body makes any window and is destroyed
  // only after the destructor body has disposed of the frame.
  vell::testing::UiTestEnvironment env;
  CMdiFrame* frame = nullptr;
  CPagesWind* window = nullptr;
  CTextPane* pane = nullptr;
};

// Typing: the pane's whole path (style, undo record, layout, invalidation, paint).
void BM_PaneTypesACharacterIn1MB(benchmark::State& state) {
  Scene s;
  s.Fill(Megabyte());
  // Half of 1,048,606 is 524,303, and the 3 moves it to 524,306. That is 34 bytes into a 62-byte
  // line, inside "consectetur", so the insertion splits a word and not a line.
  const int32_t middle = s.pane->GetTextLength() / 2 + 3;
  s.pane->SetSelection(middle, middle);
  for (auto _ : state) {
    // Posted and not called directly, so the round includes the trip through the message queue,
    // and the pump also runs the paint that the character causes.
    PostMessageA(s.pane->hwnd, WM_CHAR, 'x', 0);
    vell::testing::PumpPending();
  }
}
BENCHMARK(BM_PaneTypesACharacterIn1MB);

// The document's own insert and the reflow after it.
void BM_DocumentInsertsAndReflows1MB(benchmark::State& state) {
  PortApplySettings(PortSettings{}, 96, 96);
  PortReadSettings();
  {
    // The inner block ends the layout and the document before PortShutdown and the disposal of the
    // font table, which they may still need while they live.
    StyledDoc doc;
    const std::string text = Megabyte();
    (void)doc.InsertText(0, U(text), int32_t(text.size()), new CTextStyle);
    // Made after the document it points to, so it is destroyed before it.
    TextLayout layout(&doc, nullptr);
    const TextRect area{0, 0, 440, 557};
    layout.SetFrame(area, area);
    // One full layout before the loop, so that the rounds measure only the reflow after a single
    // insertion.
    layout.ReflowAll();
    const int32_t middle = doc.TextLength() / 2 + 3;
    for (auto _ : state) {
      (void)doc.InsertText(middle, U("x"), 1);
      // Has to follow the insertion and come before Reflow: it gives the layout the place and the
      // growth of one byte. The place stays the same each round, so the new characters pile up at
      // one spot.
      layout.TextChanged(middle, 1);
      layout.Reflow();
    }
  }
  PortShutdown();
  PortDisposeFontTable();
}
BENCHMARK(BM_DocumentInsertsAndReflows1MB);

// Measures the bounding box of the update region, not its exact shape: two separate bands also
// count the gap between them. A box from (20, 10) to (30, 24) gives 10 * 14 = 140 pixels, and an
// empty region gives 0.
int64_t UpdateArea(HWND hwnd) {
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  int64_t pixels = 0;
  // GetUpdateRgn copies into a region that already exists, hence the empty one made above. FALSE
  // keeps the call from erasing the background, which would add work to the round.
  if (GetUpdateRgn(hwnd, region, FALSE) != NULLREGION) {
    RECT box{};
    GetRgnBox(region, &box);
    pixels = int64_t(box.right - box.left) * (box.bottom - box.top);
  }
  DeleteObject(region);
  return pixels;
}

// Widening the selection by one character repaints that character's band only.
void BM_SelectionChangeRepaintsTheDifference(benchmark::State& state) {
  Scene s;
  s.Fill(Megabyte().substr(0, 4096));
  int64_t pixels = 0, rounds = 0;
  s.pane->SetSelection(0, 20);
  for (auto _ : state) {
    // Drops whatever is still waiting to be painted, so that UpdateArea sees only what the next
    // call invalidates.
    ValidateRect(s.pane->hwnd, nullptr);
    // The old range 0 to 20 and the new range 0 to 21 are passed in outright, so every round asks
    // for the same one-character difference.
    s.pane->InvalidateSelectionChange(0, 20, 0, 21);
    pixels += UpdateArea(s.pane->hwnd);
    UpdateWindow(s.pane->hwnd);
    ++rounds;
  }
  // An average per round, so the figure can be set beside the one from BM_FullRedraw however many
  // rounds each of them ran.
  state.counters["pixels"] = double(pixels) / double(rounds);
}
BENCHMARK(BM_SelectionChangeRepaintsTheDifference);

void BM_FullRedraw(benchmark::State& state) {
  Scene s;
  s.Fill(Megabyte().substr(0, 4096));
  int64_t pixels = 0, rounds = 0;
  for (auto _ : state) {
    s.pane->InvalidateAll();
    // Read between the invalidation and UpdateWindow, because painting validates the region and a
    // later reading would find nothing.
    pixels += UpdateArea(s.pane->hwnd);
    UpdateWindow(s.pane->hwnd);
    ++rounds;
  }
  state.counters["pixels"] = double(pixels) / double(rounds);
}
BENCHMARK(BM_FullRedraw);

void BM_PasteOf1MBText(benchmark::State& state) {
  Scene s;
  CClipboard clipboard;
  const std::string text = Megabyte();
  {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // The type 6 is the one given to Paste below and to SetSource in BM_ParcelImportOf1MBText, so
    // both benchmarks import the same kind of data.
    std::unique_ptr<CTransferData> object = std::make_unique<CClipData>(&bytes, 6);
    (void)SetClipboardObject(&object);
  }
  for (auto _ : state) {
    // Keeps the pane at one copy of the text instead of growing by 1 MB a round. The clearing is
    // part of the measured time.
    s.pane->ClearAllText();
    (void)s.pane->Paste(6);
  }
}
BENCHMARK(BM_PasteOf1MBText)->Unit(benchmark::kMillisecond);

void BM_ParcelImportOf1MBText(benchmark::State& state) {
  const std::string text = Megabyte();
  for (auto _ : state) {
    CDocParcel parcel;
    // SetSource takes a pointer to a vector it may change, so each round hands a new parcel its
    // own copy. The copying is measured too.
    std::vector<uint8_t> bytes(text.begin(), text.end());
    parcel.SetSource(&bytes, 6);
    benchmark::DoNotOptimize(parcel.BuildParts());
  }
}
BENCHMARK(BM_ParcelImportOf1MBText)->Unit(benchmark::kMillisecond);

// 1 MB with 10,000 matches: one "mark" every ~100 bytes.
std::string Marked() {
  std::string text;
  // 92 + 7 = 99 bytes a line, so 10,000 lines make 990,000 bytes. The run of w cannot match
  // "mark", which leaves exactly one match in each line.
  const std::string line = std::string(92, 'w') + " mark \r";
  for (int i = 0; i < 10000; ++i) text += line;
  return text.substr(0, text.size());
}

void BM_ReplaceAllOf10000Matches(benchmark::State& state) {
  Scene s;
  const std::string text = Marked();
  for (auto _ : state) {
    // The previous round replaced the matches, so the text has to be put back before the next one;
    // the pause keeps that out of the result.
    state.PauseTiming();
    s.pane->ClearAllText();
    s.Fill(text);
    // ReplaceAll is given only the pane, so the strings reach it through these shared lists. They
    // are emptied first so that "mark" and "sign" are the sole entries.
    FindStrings().clear();
    ReplaceStrings().clear();
    PushRecent(&FindStrings(), "mark", 4);
    PushRecent(&ReplaceStrings(), "sign", 4);
    ResetFind(s.pane);
    state.ResumeTiming();
    const int32_t count = ReplaceAll(s.pane);
    // Guards the figure: a run that missed matches would look faster than it is.
    if (count != 10000) state.SkipWithError("not every match was replaced");
  }
}
BENCHMARK(BM_ReplaceAllOf10000Matches)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FindTextFromFindsThemAll(benchmark::State& state) {
  Scene s;
  s.Fill(Marked());
  for (auto _ : state) {
    int32_t count = 0;
    // The first match is at 93, the next search starts at 97 and finds 192. Starting 4 bytes on
    // steps over the match just found, and the length test ends the loop without a search from the
    // end of the text.
    for (int32_t at = s.pane->FindTextFrom(U(std::string("mark")), 4, 0); at >= 0;
         at = at + 4 < s.pane->GetTextLength() ? s.pane->FindTextFrom(U(std::string("mark")), 4, at + 4) : -1) {
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_FindTextFromFindsThemAll)->Unit(benchmark::kMillisecond);

// Has to hold each word of Megabyte's line, because the lexicon is written from it; a word missing
// here would make BM_SpellCheckOf1MB stop with an error.
const char* const kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit", "sed", "do"};

// A spelling window that takes nothing: the check runs through a text with no unknown word.
class CQuietWindow : public CSpellWindowLink {
 public:
  // Writes the terminator before it answers length 0, so the caller gets a valid empty string; the
  // buffer needs room for at least that one byte.
  int32_t GetFieldText(int32_t, char* b, int32_t) override { return b[0] = 0, 0; }
  void SetFieldText(int32_t, const char*, int32_t) override {}
  int32_t GetFieldNumber(int32_t) override { return 0; }
  void SetFieldNumber(int32_t, int32_t) override {}
  void GetCurrentField(int32_t* id, int32_t* sub) override { *id = 0, *sub = -1; }
  void SetCurrentField(int32_t, int32_t) override {}
  void SetSuggestions(const std::vector<std::string>&) override {}
  int32_t GetSelectedText(int32_t, char* b, int32_t) override { return b[0] = 0, 0; }
};

std::string LexiconFile() {
  std::string text = "#VLEX 1 W\r\n";
  for (const char* w : kWords) text += std::string(w) + "\r\n";
  return text;
}

void BM_SpellCheckOf1MB(benchmark::State& state) {
  // Declared before the Scene, so the folder with the lexicon outlives the pane that checks
  // against it.
  vell::testing::TempDataFolder data;
  (void)data.WriteFile("tools/words.lex", LexiconFile());
  SetSpellWindowMaker([](CSpellChecker*) -> CSpellWindowLink* { return new CQuietWindow; });
  Scene s;
  s.Fill(Megabyte());
  for (auto _ : state) {
    // Puts the selection back to the start, so that each round begins the check from the same
    // place.
    s.pane->SetSelection(0, 0);
    (void)s.pane->DoCommand(515);
    if (s.pane->UnknownWords() != 0) state.SkipWithError("unknown words");
  }
  state.counters["words"] = double(s.pane->WordsChecked());
  // The maker is global, so it is taken out again before later benchmarks run.
  SetSpellWindowMaker(nullptr);
}
BENCHMARK(BM_SpellCheckOf1MB)->Unit(benchmark::kMillisecond);

void BM_EngineChecksTheSameWords(benchmark::State& state) {
  vell::testing::TempDataFolder data;
  (void)data.WriteFile("tools/words.lex", LexiconFile());
  InstallSpellFilePort();
  const int16_t session = SSCE_OpenSession();
  (void)SSCE_OpenLex(session, "words.lex", 0xFFFF);
  const std::string text = Megabyte();
  std::vector<std::string> words;
  size_t start = std::string::npos;
  // Runs one step past the last byte, where letter is false without reading the text, so a word
  // that ends the text is still stored. For "lorem ipsum", start is 0 and the space at 5 stores
  // bytes 0 to 4. The whole text gives 16,913 * 10 = 169,130 words.
  for (size_t i = 0; i <= text.size(); ++i) {
    const bool letter = i < text.size() && ((text[i] >= 'a' && text[i] <= 'z'));
    if (letter && start == std::string::npos) start = i;
    if (!letter && start != std::string::npos) {
      words.push_back(text.substr(start, i - start));
      start = std::string::npos;
    }
  }
  char replacement[65];
  for (auto _ : state) {
    int32_t unknown = 0;
    for (const std::string& w : words) unknown += SSCE_CheckWord(session, 0x10000 | 0x400 | 0x80 | 0x20, w.c_str(), replacement, 64);
    benchmark::DoNotOptimize(unknown);
  }
  state.counters["words"] = double(words.size());
  (void)SSCE_CloseSession(session);
}
BENCHMARK(BM_EngineChecksTheSameWords)->Unit(benchmark::kMillisecond);

void BM_Printing100Pages(benchmark::State& state) {
  vell::gdi::ConfigurePrinters({vell::gdi::PrinterDevice{}});
  Scene s;
  std::string text;
  // Each page is 2,400 bytes and a form feed: 38 full lines and 44 bytes of the next. The 100
  // pages come to 240,100 bytes, the same text that BM_LayoutAtPageWidth lays out.
  for (int page = 0; page < 100; ++page) text += Megabyte().substr(0, 2400) + "\f";
  s.Fill(text);
  // The text went in through InsertRawText, so the form feeds are marked in a pass of their own,
  // once the whole text is there.
  s.pane->MarkPageBreaks(0, s.pane->GetTextLength());
  for (auto _ : state) {
    CPrintJob job;
    (void)job.Print(s.window, 0, 0);
    // Without this the printed documents would pile up from round to round.
    vell::gdi::ClearPrintedDocuments();
  }
}
BENCHMARK(BM_Printing100Pages)->Unit(benchmark::kMillisecond);

void BM_LayoutAtPageWidth(benchmark::State& state) {
  PortApplySettings(PortSettings{}, 96, 96);
  PortReadSettings();
  {
    StyledDoc doc;
    std::string text;
    for (int page = 0; page < 100; ++page) text += Megabyte().substr(0, 2400) + "\f";
    (void)doc.InsertText(0, U(text), int32_t(text.size()), new CTextStyle);
    TextLayout layout(&doc, nullptr);
    const TextRect area{0, 0, 1 << 28, 528};
    layout.SetFrame(area, area);
    // ReflowAll does the whole text again each time, so the rounds need no change to the document
    // between them.
    for (auto _ : state) layout.ReflowAll();
  }
  PortShutdown();
  PortDisposeFontTable();
}
BENCHMARK(BM_LayoutAtPageWidth)->Unit(benchmark::kMillisecond);

}  // namespace
