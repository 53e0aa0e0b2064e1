// The text pane's services beyond editing: printing in pages, text search, the match check
// of find and spelling, the attached tool windows, and the text access of the spelling
// check.
#include <algorithm>
#include <cstring>

#include "client/objects/drawport.h"
#include "client/objects/printjob.h"
#include "client/text/findreplace.h"
#include "client/text/textpane.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kFindList = 613;

// The void pointer is the pane that PrintView hands to SetStyleFilter; the cast relies on that.
CStyle* FilterStyle(CStyle* own, void* pane) { return static_cast<CTextPane*>(pane)->EffectiveStyle(own); }

}  // namespace

// Made on first use, so a pane that is never searched carries no find state.
FindState& CTextPane::Find() {
  if (find_ == nullptr) find_ = std::make_unique<FindState>();
  return *find_;
}

// ---- Printing ----

void CTextPane::PrintView(CPrintJob* job) {
  if (job == nullptr) return;
  // Everything the print layout changes is kept and put back afterwards.
  std::vector<LineRecord> saved;
  // The print layout works on the same document and fills the same line table, so the screen's
  // lines are swapped out first and swapped back at the end.
  saved.swap(doc_.Lines());
  std::vector<std::pair<CBodyObject*, BodyRect>> rects;
  for (CEditProp* o = doc_.Styles().Objects().First(); o != nullptr; o = o->next_) {
    auto* object = static_cast<CBodyObject*>(o);
    rects.emplace_back(object, object->GetRect());
  }
  printing_ = 1;
  job->SetupPageMapping();
  RECT page{};
  job->GetPageRect(&page);
  // The text is 12 pixels narrower than the page, and never under 20: a page from 0 to 612 gives
  // 600.
  const int32_t width = std::max<int32_t>(page.right - 2 - page.left - 10, 20);
  HDC port = PortGetDC();
  int32_t documentBottom = 0;
  {
    // Lives only in this block, so the print layout is gone before the screen's lines and
    // rectangles are put back.
    TextLayout print(&doc_, nullptr, port);
    print.SetPrinting(true);
    print.SetStyleFilter(FilterStyle, this);
    print.SetZoom(100);
    // The frame is practically endless in height, so the text is laid out as one long column and
    // the loop below cuts it into pages.
    print.SetFrame(TextRect{0, 0, 1 << 28, width}, TextRect{0, 0, 1 << 28, width});
    print.ReflowAll();
    const std::vector<LineRecord>& lines = doc_.Lines();
    documentBottom = lines.empty() ? 0 : lines.back().bottom;
    int32_t y = 0;
    for (;;) {
      job->GetPageRect(&page);
      const int32_t height = std::max<int32_t>(page.bottom - page.top, 1);
      // The page ends above the first line that does not fit whole (a first line taller
      // than the page is cut) or at the bottom of a page break.
      int32_t end = y;
      // With a page height of 100 and line bottoms at 40, 80 and 120, the first page ends at 80
      // and the next starts there, so the third line is printed whole.
      bool first = true;
      for (const LineRecord& line : lines) {
        if (line.bottom <= y) continue;
        if (line.bottom > y + height) {
          if (first) end = y + height;
          break;
        }
        end = line.bottom;
        first = false;
        if ((line.Fg & kLineFF) != 0) break;
      }
      // Reached when no line ends below y. The end still moves at least one pixel, so the loop
      // advances; an empty text gives one page ending at 1.
      if (end <= y) end = std::min(y + height, std::max(documentBottom, y + 1));
      // Pages outside the range are measured but not drawn, so the page breaks fall in the same
      // places whichever pages are printed.
      if (job->Printing() && job->InRange()) {
        PrintSetOrigin(port, RECT{0, y, width + 10, end}, page.left + 10, page.top);
        PortSetPrinting(true);
        LineDrawOptions options;
        options.clip = TextRect{y, 0, end, width + 10};
        options.printing = true;
        options.whitePage = true;
        (void)print.DrawLines(options);
        PortSetPrinting(false);
        job->SetupPageMapping();
      }
      y = end;
      if (y >= documentBottom) {
        page.top += std::min(height, y - (end - height > 0 ? end - height : 0)) + 4;
        job->SetPageRect(page);
        break;
      }
      // A page that cannot begin ends the loop only while the job is printing; otherwise the pages
      // are still gone through to the end of the text.
      if (!job->BeginPage(1) && job->Printing()) break;
    }
  }
  for (auto& [object, rect] : rects) object->rect_ = rect;
  doc_.Lines().swap(saved);
  // Positions worked out against the print lines would have wrong line numbers and coordinates for
  // the screen.
  ResetPositionCaches();
  printing_ = 0;
}

// ---- Find ----

int32_t CTextPane::FindTextFrom(const uint8_t* pattern, int32_t patternLength, int32_t start) {
  const std::vector<uint8_t>& text = doc_.Text();
  const int32_t length = int32_t(text.size());
  // Nothing to look for, or a start at or past the end, counts as not found; that covers an empty
  // text too.
  if (pattern == nullptr || patternLength <= 0 || start < 0 || start > length - 1) return -1;
  const uint8_t first = FoldCase(pattern[0]);
  // Compares case-folded bytes, and the last start tried is the one where the pattern just fits.
  for (int32_t at = start; at + patternLength <= length; ++at) {
    if (FoldCase(text[size_t(at)]) != first) continue;
    int32_t k = 1;
    while (k < patternLength && FoldCase(text[size_t(at + k)]) == FoldCase(pattern[k])) ++k;
    if (k == patternLength) return at;
  }
  return -1;
}

// Bit 1 of the flags starts after the selection, so repeated calls step from match to match;
// without it the search starts at the top. It does not wrap round. A match becomes the selection.
int32_t CTextPane::FindText(const char* pattern, int32_t flags) {
  if (pattern == nullptr || pattern[0] == 0) return 0;
  int32_t s = 0, e = 0;
  GetSelection(&s, &e);
  const int32_t n = int32_t(strlen(pattern));
  const int32_t found = FindTextFrom(reinterpret_cast<const uint8_t*>(pattern), n, (flags & 1) ? e : 0);
  if (found < 0) return 0;
  SetSelection(found, found + n);
  PushRecent(&FindStrings(), pattern, n);
  RevealSelection();
  return 1;
}

int32_t CTextPane::ReplaceSelection(const uint8_t* text, int32_t length) {
  // Pending typing is settled before the selection is read, so the offsets describe the text that
  // gets replaced.
  FlushTyping();
  int32_t s = 0, e = 0;
  GetSelection(&s, &e);
  return ReplaceText(this, s, e - s, text, length);
}

// Each bit of tests adds a condition: 1 the text must equal the given bytes, 2 no marked style, 4
// no link at the start, 8 whole words only, 0x10 no objects. The range check applies in every
// case.
bool CTextPane::CanChangeText(const uint8_t* text, int32_t start, int32_t length, uint32_t tests) {
  const int32_t size = doc_.TextLength();
  if (start < 0 || length < 0 || start + length > size) return false;
  if (tests & (2 | 0x10)) {
    int32_t runStart = 0;
    CStyleRun* run = doc_.Styles().FindRun(start, true, &runStart);
    // An empty range still looks at the run at its start, because the length counts as at least 1.
    for (; run != nullptr && runStart < start + std::max(length, 1); runStart += run->Length(), run = run->Next()) {
      if ((tests & 2) && run->style_ != nullptr && (run->style_->attrs_ & 0x0A) != 0) return false;
      if ((tests & 0x10) && run->object_ != nullptr) return false;
    }
  }
  if ((tests & 4) && GetLinkAt(start, nullptr, 0, nullptr, nullptr, nullptr) != 0) return false;
  if ((tests & 1) && text != nullptr) {
    // An exact comparison, with case, unlike FindTextFrom; a NUL in the given text ends it early.
    for (int32_t k = 0; k < length && text[k] != 0; ++k) {
      if (doc_.Text()[size_t(start + k)] != text[k]) return false;
    }
  }
  if (tests & 8) {
    if (start > 0 && IsWordChar(doc_.Text()[size_t(start) - 1])) return false;
    if (start + length < size && IsWordChar(doc_.Text()[size_t(start + length)])) return false;
  }
  return true;
}

// ---- Tool windows ----

int32_t CTextPane::AttachToolWindow(CWin* window) {
  if (window == nullptr) return 0;
  for (CWin*& slot : toolWindows_) {
    if (slot == window) return 1;
  }
  // New windows go into the last slot only. When another window holds it, the call fails with 0.
  if (toolWindows_[3] == nullptr) {
    toolWindows_[3] = window;
    return 1;
  }
  return 0;
}

int32_t CTextPane::DetachToolWindow(CWin* window) {
  int32_t held = 0;
  for (CWin*& slot : toolWindows_) {
    if (slot == window && window != nullptr) {
      slot = nullptr;
      held = 1;
    }
  }
  // When the last tool window goes, the selection is drawn again, as its look may depend on one
  // being attached.
  if (held && !HasToolWindows() && HasSelection()) {
    int32_t s = 0, e = 0;
    GetSelection(&s, &e);
    InvalidateRange(s, e);
  }
  return held;
}

void CTextPane::CloseToolWindows() {
  if (Window() != nullptr) DeleteWindow();
  CWin* windows[4];
  // Works on a copy, because closing a window can lead to DetachToolWindow, which changes the
  // slots. IsViewOpen is asked just before each close, since closing one may have closed another.
  std::copy(std::begin(toolWindows_), std::end(toolWindows_), windows);
  for (CWin* w : windows) {
    if (w != nullptr && IsViewOpen(w)) (void)w->DoCommand(101);
  }
  for (CWin*& slot : toolWindows_) slot = nullptr;
}

bool CTextPane::HasToolWindows() {
  for (CWin* w : toolWindows_) {
    if (w != nullptr) return true;
  }
  if (TheFindWindow() != nullptr && FindTarget() == this) return true;
  return busy_ != 0;
}

// ---- Spelling access ----

int32_t CTextPane::BeginCheckRange() {
  int32_t s = 0, e = 0;
  GetSelection(&s, &e);
  selectionStart_ = s;
  selectionEnd_ = e;
  if (s != e) {
    checkingSelection_ = true;
    checkStart_ = WordBounds(s, true, false, true);
    // Looks from the last selected character, so a selection ending at the end of a word does not
    // take in the space behind it. In "one two three", a selection of 5 to 6 is checked as 4 to 7.
    checkEnd_ = WordBounds(e > 0 ? e - 1 : e, false, false, true);
    checkEnd_ = std::max(checkEnd_, e);
  } else {
    checkingSelection_ = false;
    checkStart_ = 0;
    checkEnd_ = doc_.TextLength();
  }
  checkPosition_ = checkStart_;
  nextCheck_ = checkStart_;
  if (Window() != nullptr) ShowSpellingStatus(0);
  return checkEnd_ > checkStart_ ? 1 : 0;
}

void CTextPane::EndCheck(int32_t /*final*/) {
  const int32_t length = doc_.TextLength();
  // Replacements may have made the text shorter since the range was set, so the stored offsets are
  // cut to its length.
  checkStart_ = std::min(checkStart_, length);
  checkEnd_ = std::min(checkEnd_, length);
  if (checkingSelection_) {
    SetSelection(std::min(selectionStart_, length), std::min(selectionEnd_, length));
  } else {
    SetSelection(checkStart_, checkStart_);
    layout_->Reflow();
    RevealSelection();
  }
  if (closeRequested_) {
    // The close command is posted and not run here, so it comes after this call has finished.
    closeRequested_ = false;
    (void)PostObjectCommand(this, 101, 0);
  }
}

// Starts at nextCheck_ and leaves checkPosition_ at the word and nextCheck_ behind it;
// ReplaceWord, ShowWord and IsCheckable depend on these. The word points into the document's text
// and is valid only until that changes.
int32_t CTextPane::NextCheckWord(const uint8_t** word, int32_t* length) {
  const std::vector<uint8_t>& t = doc_.Text();
  const int32_t end = std::min(checkEnd_, int32_t(t.size()));
  const auto letter = [](uint8_t c) { return c != 0 && IsSpellingWordChar(c); };
  const auto joiner = [](uint8_t c) { return c == '\'' || c == 0x92 || c == '-'; };
  int32_t at = nextCheck_;
  while (at < end) {
    if (!letter(t[size_t(at)])) {
      ++at;
      continue;
    }
    // Runs with objects are skipped, and so is marked text when quoted text is ignored.
    int32_t runStart = 0;
    CStyleRun* run = doc_.Styles().FindRun(at, true, &runStart);
    if (run != nullptr &&
        (run->object_ != nullptr ||
         (Option(kIgnoreQuoted) > 0 && run->style_ != nullptr && (run->style_->attrs_ & 0x0A) != 0))) {
      // Moves on by at least one, so a run of length zero cannot stop the loop.
      at = runStart + std::max(run->Length(), 1);
      continue;
    }
    int32_t stop = at;
    // A joiner counts only when a letter follows: "well-known" is one word, while the closing
    // apostrophe in "dogs'" is left off. A run longer than kMaxWord - 1 is handed out in pieces.
    while (stop < end && stop - at < kMaxWord - 1 &&
           (letter(t[size_t(stop)]) || (joiner(t[size_t(stop)]) && stop + 1 < end && letter(t[size_t(stop) + 1])))) {
      ++stop;
    }
    // Plain numbers such as "2024" are skipped, but "4th" is checked.
    bool digits = true;
    for (int32_t k = at; k < stop; ++k) digits = digits && t[size_t(k)] >= '0' && t[size_t(k)] <= '9';
    // Only a word among dots, at signs, colons or slashes can lie in an address.
    bool addressLike = false;
    if (Option(kIgnoreURLs) > 0) {
      int32_t a = at, b = stop;
      while (a > 0 && t[size_t(a) - 1] > ' ') --a;
      while (b < int32_t(t.size()) && t[size_t(b)] > ' ') ++b;
      for (int32_t k = a; k < b && !addressLike; ++k) {
        const uint8_t c = t[size_t(k)];
        addressLike = c == '.' || c == '@' || c == ':' || c == '/';
      }
    }
    if (digits || (addressLike && GetLinkAt(at, nullptr, 0, nullptr, nullptr, nullptr) != 0)) {
      at = stop;
      while (at < end && letter(t[size_t(at)])) ++at;
      continue;
    }
    checkPosition_ = at;
    nextCheck_ = stop;
    *word = t.data() + at;
    *length = stop - at;
    return 1;
  }
  nextCheck_ = end;
  return 0;
}

// Confirms that the word still stands at checkPosition_, so a text edited in the meantime is not
// changed in the wrong place.
int32_t CTextPane::IsCheckable(const uint8_t* word, int32_t length) {
  return CanChangeText(word, checkPosition_, length, 1 | (Option(kIgnoreURLs) > 0 ? 4 : 0)) ? 1 : 0;
}

void CTextPane::ReplaceWord(SpellWord* word) {
  if (word == nullptr || word->replacement == nullptr) return;
  const int32_t start = checkPosition_;
  const int32_t oldLength = word->length, newLength = word->replacementLength;
  if (start + oldLength > doc_.TextLength()) return;
  RewrapFrom(start, start + oldLength);
  SetSelectionFull(start, start, 0, 0, false);
  // The new word goes in front of the old one, which is then deleted from behind it. For a word of
  // 3 at 10 replaced by one of 5, the new text fills 10 to 15 and 15 to 18 is deleted. An empty
  // replacement only deletes.
  if (newLength > 0) {
    (void)InsertText(word->replacement, newLength, 0, kUndoTyping);
    CloseOpenStep();
  }
  (void)DeleteRange(start + newLength, start + newLength + oldLength, kUndoReplace, true);
  SetSelection(start, start + newLength);
  // The later offsets move with the text: in that case by 2, so a nextCheck_ of 13 becomes 15 and
  // the new word is not checked again.
  const int32_t delta = newLength - oldLength;
  nextCheck_ += delta;
  checkEnd_ += delta;
  if (selectionEnd_ > start) selectionEnd_ += delta;
  layout_->Reflow();
  if (hwnd != nullptr) UpdateWindow(hwnd);
}

void CTextPane::ShowWord(SpellWord* word, int32_t select) {
  if (word == nullptr) return;
  const int32_t start = checkPosition_;
  RewrapFrom(start, start + word->length);
  if (select) {
    SetSelection(start, start + word->length);
    RevealSelection();
  }
}

void CTextPane::SpellStepForward(int32_t start, int32_t end) {
  RewrapFrom(start, end);
  SetSelectionFull(start, end, 0, 1, false);
  RevealSelection();
}

void CTextPane::SpellingFinished() {
  int32_t s = 0, e = 0;
  GetSelection(&s, &e);
  InvalidateRange(s, e);
  (void)EndCheckSession();
  (void)PostObjectCommand(this, 515, 0);
}

void CTextPane::CloseSpelling() {
  // Comes before the base class closes the check, so the counts and the spelling window are still
  // there to be used.
  ShowSpellingStatus(1);
  CSpellChecker::CloseSpelling();
}

void CTextPane::SaveOptions() { SaveSpellingPrefs(); }

void CTextPane::ShowSpellingStatus(int32_t done) {
  if (CSpellWindowLink* w = Window()) {
    w->SetFieldNumber(kSpellCheckedField, WordsChecked());
    w->SetFieldNumber(kSpellUnknownCountField, UnknownWords());
  }
  // Each of the two formats is loaded once and kept for later calls.
  std::string& format = statusFormats_[done ? 1 : 0];
  if (format.empty()) {
    unsigned char item[256] = {};
    // The first byte of the item is its length and the text starts after it. A missing or empty
    // item falls back to the built-in text.
    if (KLGetIndString(item, kFindList, done ? 2 : 1) != 0 && item[0] != 0) {
      format.assign(reinterpret_cast<const char*>(item + 1), item[0]);
    } else {
      format = done ? "Spelling check complete.  Words checked: ^1     Errors: ^2"
                    : "Checking spelling...          Words checked: ^1     Errors: ^2";
    }
  }
  std::string text = format;
  // Replaces the first of each mark: 120 words and 3 errors give "Words checked: 120" and "Errors:
  // 3".
  for (const auto& [mark, value] : {std::pair<const char*, int32_t>{"^1", WordsChecked()}, {"^2", UnknownWords()}}) {
    const size_t at = text.find(mark);
    if (at != std::string::npos) text.replace(at, 2, std::to_string(value));
  }
  if (CWin* top = TopWindow()) (void)top->SetStatusText(2, text.c_str());
  if (done) KLConsolePrintf("%s\n", text.c_str());
  statusInUse_ = 1;
}

int32_t CTextPane::AutoCheckSpelling() {
  ReadWindowOptions();
  if (Option(kCheckOnSend) > 0 && modified_ && !spellChecked_ && editable_) {
    // Set before the check starts, so a second call returns 0 instead of checking the same text
    // again.
    spellChecked_ = 1;
    // An empty selection makes BeginCheckRange take the whole text.
    SetSelection(0, 0);
    automatic_ = true;
    CheckNext();
    return 1;
  }
  return 0;
}
