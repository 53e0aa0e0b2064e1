/*
 * Runs find and replace for text panes, with or without a find window open. The window, the target
 * pane, the recent strings and the options are shared by the whole program, while each pane's
 * FindState holds where its search stands and where it must stop after wrapping. FindNext reads
 * the window, takes the newest find string and calls Search, once more from the other end if
 * needed, and records a hit in FindState. ReplaceCurrent works from that record and then looks for
 * the next match, which is how ReplaceAll gets from one to the next.
 */
#include "client/text/findreplace.h"

#include <algorithm>
#include <cstring>

#include "client/objects/globalprefs.h"
#include "client/text/textpane.h"
#include "platform/win32/user.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kFindList = 613;
constexpr int32_t kReplacedItem = 3;
constexpr int32_t kNoneFoundItem = 4;
constexpr int32_t kPrefWholeWords = 2092;
constexpr int32_t kPrefIgnoreCase = 2094;
constexpr int32_t kPrefIgnoreQuoted = 2095;
constexpr int32_t kPrefIgnoreAddresses = 2096;
constexpr size_t kSelectionMax = 50;

struct Program {
  CFindWindowLink* window = nullptr;  // owned by the window layer
  CTextPane* pane = nullptr;          // not owned
  // Newest first: the front entries are the strings that find and replace use.
  std::vector<std::string> finds, replaces;
  // 0 searches forward, other values backward.
  int32_t direction = 0;
  FindOptions options;
  bool optionsLoaded = false;
};

// Where the match [start, end) of the pane lies on the screen: from its start to its end on
// the line of its end.
RECT MatchOnScreen(CTextPane* pane, int32_t start, int32_t end) {
  TextRect caret{};
  pane->GetCaretRect(&caret);
  const POINT from = pane->PointAtOffset(start), to = pane->PointAtOffset(end);
  POINT topLeft{std::min(from.x, to.x), std::min<LONG>(caret.top, from.y)};
  // The added pixel and the lower bound on the bottom keep the rectangle from being empty, even
  // when both ends share one x.
  POINT bottomRight{std::max(from.x, to.x) + 1, std::max<LONG>(caret.bottom, topLeft.y + 1)};
  if (pane->hwnd != nullptr) {
    ClientToScreen(pane->hwnd, &topLeft);
    ClientToScreen(pane->hwnd, &bottomRight);
  }
  return RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

Program& P() {
  static Program program;
  return program;
}

FindWindowMaker gMaker = nullptr;

std::string ListText(int32_t item, const char* fallback) {
  unsigned char text[256] = {};
  if (KLGetIndString(text, kFindList, item) != 0 && text[0] != 0) {
    // The first byte is the length and the characters follow it, so 256 bytes hold the longest
    // possible string of 255.
    return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
  }
  return fallback;
}

// Field 2 of the pane's window and item 1008 of the find window.
void ShowStatus(CTextPane* pane, const std::string& text) {
  if (pane != nullptr) {
    if (CWin* top = pane->TopWindow()) (void)top->SetStatusText(2, text.c_str());
    // Tells the next successful FindNext with select that there is a message to take down.
    pane->statusInUse_ = 1;
  }
  if (P().window != nullptr) (void)P().window->SetBoxText(kFindStatusBox, text.c_str(), int32_t(text.size()));
}

std::string BoxText(int32_t box) {
  CFindWindowLink* w = P().window;
  if (w == nullptr) return std::string();
  const int32_t size = w->GetBoxText(box, nullptr, 0);
  if (size <= 0) return std::string();
  // The first call only asked for the size. The extra byte leaves room for a closing zero, and the
  // resize below drops it again.
  std::string text(size_t(size) + 1, '\0');
  const int32_t n = w->GetBoxText(box, text.data(), size + 1);
  text.resize(size_t(std::max(n, 0)));
  return text;
}

void RestartAt(CTextPane* pane, int32_t position) {
  FindState& f = pane->Find();
  f.searchPosition = position;
  // The starting point is also the stop after wrapping, so the two passes together go round the
  // text once.
  f.wrapStop = position;
  f.wrapped = false;
  f.currentMatch = false;
}

}  // namespace

// Folds single bytes as Windows-1252 lays them out: most capitals lie 0x20 below their small
// letter (0xC4 becomes 0xE4), three lie 0x10 below (0x8A becomes 0x9A), and 0x9F pairs with 0xFF.
// 0xD7 is left alone because it is the multiplication sign, not a letter.
uint8_t FoldCase(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return uint8_t(c + 0x20);
  if (c == 0x8A || c == 0x8C || c == 0x8E) return uint8_t(c + 0x10);
  if (c == 0x9F) return 0xFF;
  return c;
}

void SetFindWindowMaker(FindWindowMaker maker) { gMaker = maker; }
std::vector<std::string>& FindStrings() { return P().finds; }
std::vector<std::string>& ReplaceStrings() { return P().replaces; }
int32_t LastFindDirection() { return P().direction; }
CFindWindowLink* TheFindWindow() { return P().window; }
CTextPane* FindTarget() { return P().pane; }

FindOptions& CurrentFindOptions() {
  if (!P().optionsLoaded) LoadFindOptions();
  return P().options;
}

void LoadFindOptions() {
  FindOptions& o = P().options;
  // Starts from the defaults, so an option whose preference cannot be read keeps its default and
  // not an earlier value.
  o = FindOptions{};
  if (CGlobalPrefs* prefs = GetGlobalPrefs()) {
    int32_t v = 0;
    if (prefs->GetPropLong(kPrefWholeWords, 0, &v) != 0) o.wholeWords = v;
    if (prefs->GetPropLong(kPrefIgnoreCase, 0, &v) != 0) o.ignoreCase = v;
    if (prefs->GetPropLong(kPrefIgnoreQuoted, 0, &v) != 0) o.ignoreQuoted = v;
    if (prefs->GetPropLong(kPrefIgnoreAddresses, 0, &v) != 0) o.ignoreAddresses = v;
  }
  P().optionsLoaded = true;
}

void SaveFindOptions() {
  // An open window holds the latest choices, so they are fetched before anything is stored.
  // Callers that drop the window must therefore save while P().window is still set.
  if (P().window != nullptr) (void)P().window->GetOptions(&P().options);
  if (CGlobalPrefs* prefs = GetGlobalPrefs()) {
    const FindOptions& o = P().options;
    (void)prefs->SetPrefLong(kPrefWholeWords, o.wholeWords);
    (void)prefs->SetPrefLong(kPrefIgnoreCase, o.ignoreCase);
    (void)prefs->SetPrefLong(kPrefIgnoreQuoted, o.ignoreQuoted);
    (void)prefs->SetPrefLong(kPrefIgnoreAddresses, o.ignoreAddresses);
  }
}

void SetFindTarget(CTextPane* pane) { P().pane = pane; }

// To be called before a pane goes away, since the program keeps a plain pointer to it. The find
// window closes along with its target; for a pane that is not the target nothing happens.
void ForgetFindTarget(CTextPane* pane) {
  if (P().pane != pane) return;
  if (P().window != nullptr) CloseFindWindow();
  P().pane = nullptr;
}

void FindWindowGone(CFindWindowLink* window) {
  // CloseFindWindow clears P().window before closing, so a window that reports back from there is
  // ignored here and the options are not saved twice.
  if (P().window != window) return;
  SaveFindOptions();
  P().window = nullptr;
}

void PushRecent(std::vector<std::string>* list, const char* text, int32_t length) {
  if (list == nullptr || text == nullptr || length <= 0) return;
  // Copied before the list changes, so text may point into one of the list's own strings. A string
  // already listed moves to the front: pushing c onto a, b, c gives c, a, b.
  const std::string s(text, size_t(length));
  auto it = std::find(list->begin(), list->end(), s);
  if (it != list->end()) list->erase(it);
  list->insert(list->begin(), s);
}

int32_t OpenFindWindow(CTextPane* pane, int32_t templateId) {
  Program& p = P();
  // A window of another template is replaced. It is read first, so that what was typed in it
  // reaches the recent lists and fills the new window.
  if (p.window != nullptr && p.window->TemplateId() != templateId) {
    (void)ReadFindWindow(pane);
    CloseFindWindow();
  }
  // A window of the same template stays as it is, with its target and texts; 1 is given only when
  // a new window was made.
  if (p.window != nullptr) return 0;
  if (gMaker == nullptr) return 0;
  CFindWindowLink* window = gMaker(templateId);
  if (window == nullptr) return 0;
  p.window = window;
  p.pane = pane;
  window->SetOptions(CurrentFindOptions());
  window->SetChoices(kFindTextBox, p.finds);
  window->SetChoices(kReplaceTextBox, p.replaces);
  std::string find = p.finds.empty() ? std::string() : p.finds.front();
  if (pane != nullptr) {
    int32_t s = 0, e = 0;
    pane->GetSelection(&s, &e);
    const std::vector<uint8_t>& text = pane->Document().Text();
    const bool oneLine = std::find(text.begin() + s, text.begin() + e, uint8_t('\r')) == text.begin() + e;
    // A selection within one line and of at most 49 bytes becomes the text to find; otherwise the
    // last find string is offered.
    if (e > s && size_t(e - s) < kSelectionMax && oneLine) find.assign(text.begin() + s, text.begin() + e);
    RestartAt(pane, s);
    // Overrides the position just set, so that the first FindNext starts from the selection as it
    // is then, not as it was when the window opened.
    pane->Find().searchPosition = -1;
  }
  (void)window->SetBoxText(kFindTextBox, find.c_str(), int32_t(find.size()));
  const std::string replace = p.replaces.empty() ? std::string() : p.replaces.front();
  (void)window->SetBoxText(kReplaceTextBox, replace.c_str(), int32_t(replace.size()));
  return 1;
}

void CloseFindWindow() {
  Program& p = P();
  if (p.window == nullptr) return;
  CFindWindowLink* window = p.window;
  SaveFindOptions();
  // Cleared before CloseWindow, so that calls made while the window closes no longer find it here.
  p.window = nullptr;
  window->CloseWindow();
}

int32_t ReadFindWindow(CTextPane* pane) {
  Program& p = P();
  if (p.window == nullptr) return p.finds.empty() ? 0 : 1;
  (void)p.window->GetOptions(&p.options);
  const std::string find = BoxText(kFindTextBox);
  if (!find.empty()) {
    // Has to be worked out before PushRecent puts the new string in front, after which the two
    // would always be equal.
    const bool changed = p.finds.empty() || p.finds.front() != find;
    PushRecent(&p.finds, find.data(), int32_t(find.size()));
    // A new pattern makes the recorded match and the wrap state meaningless, but the search goes
    // on from the same place.
    if (changed && pane != nullptr) RestartAt(pane, pane->Find().searchPosition);
  }
  const std::string replace = BoxText(kReplaceTextBox);
  if (!replace.empty()) PushRecent(&p.replaces, replace.data(), int32_t(replace.size()));
  return p.finds.empty() ? 0 : 1;
}

void ResetFind(CTextPane* pane) {
  if (pane == nullptr) return;
  FindState& f = pane->Find();
  // -1 marks a search without a starting point; FindNext then takes one from the selection through
  // StartFind.
  f.searchPosition = -1;
  f.wrapStop = -1;
  f.wrapped = false;
  f.currentMatch = false;
}

void StartFind(CTextPane* pane, int32_t templateId) {
  if (pane == nullptr) return;
  int32_t s = 0, e = 0;
  pane->GetSelection(&s, &e);
  // Starts at the far side of the selection in the direction of travel, so text that is already
  // selected is not found again.
  const int32_t at = P().direction == 0 ? e : s;
  RestartAt(pane, at);
  if (templateId != 0) (void)OpenFindWindow(pane, templateId);
}

// A match must lie wholly between from and limit; a backward search goes down from from to limit.
// With 10 bytes and a pattern of 3, a full forward search tries 0 to 7 and a backward one 7 to 0.
// The result is the offset of the match's first byte in either direction, or -1.
int32_t Search(CTextPane* pane, const uint8_t* text, int32_t length, int32_t from, int32_t limit, bool backward) {
  if (pane == nullptr || text == nullptr || length <= 0) return -1;
  const std::vector<uint8_t>& doc = pane->Document().Text();
  const int32_t size = int32_t(doc.size());
  const FindOptions& o = CurrentFindOptions();
  // The options become bits for CanChangeText. The bit for case is the inverted one: it is set
  // when case is not to be ignored, because the byte comparison below folds case in every search
  // and leaves exact case to that call.
  uint32_t tests = 16;
  if (o.wholeWords) tests |= 8;
  if (!o.ignoreCase) tests |= 1;
  if (o.ignoreQuoted) tests |= 2;
  if (o.ignoreAddresses) tests |= 4;
  const uint8_t first = FoldCase(text[0]);
  const auto matchAt = [&](int32_t at) {
    // Comparing one byte first rules out most positions cheaply, before the loop and the call to
    // the pane.
    if (at < 0 || at + length > size || FoldCase(doc[size_t(at)]) != first) return false;
    for (int32_t k = 1; k < length; ++k) {
      if (FoldCase(doc[size_t(at + k)]) != FoldCase(text[k])) return false;
    }
    return pane->CanChangeText(text, at, length, tests);
  };
  if (!backward) {
    const int32_t stop = std::min(limit, size) - length;
    for (int32_t at = std::max(from, 0); at <= stop; ++at) {
      if (matchAt(at)) return at;
    }
  } else {
    for (int32_t at = std::min(from, size) - length; at >= std::max(limit, 0); --at) {
      if (matchAt(at)) return at;
    }
  }
  return -1;
}

int32_t FindNext(CTextPane* pane, bool select, int32_t direction) {
  if (pane == nullptr) return -1;
  Program& p = P();
  if (p.window != nullptr) (void)p.window->SetBoxText(kFindStatusBox, " ", 1);
  if (ReadFindWindow(pane) == 0 || p.finds.empty()) return -1;
  const std::string& pattern = p.finds.front();
  const auto* text = reinterpret_cast<const uint8_t*>(pattern.data());
  const int32_t length = int32_t(pattern.size());
  FindState& f = pane->Find();
  if (f.searchPosition < 0) StartFind(pane, 0);
  // After a change of direction the old stop no longer fits, so the search begins anew at the
  // matching edge of the selection.
  if (direction != p.direction) {
    int32_t s = 0, e = 0;
    pane->GetSelection(&s, &e);
    RestartAt(pane, direction == 0 ? e : s);
    p.direction = direction;
  }
  const int32_t size = pane->GetTextLength();
  const bool backward = direction != 0;
  // Once wrapped, the forward limit reaches length - 1 past wrapStop, so that a match starting
  // just before it still counts. With wrapStop 10 and a pattern of 3 the limit is 12 and the last
  // start tried is 9.
  int32_t found = Search(pane, text, length, f.searchPosition, f.wrapped ? f.wrapStop + (backward ? 0 : length - 1) : (backward ? 0 : size), backward);
  if (found < 0 && !f.wrapped) {
    f.wrapped = true;
    found = backward ? Search(pane, text, length, size, f.wrapStop, true)
                     : Search(pane, text, length, 0, f.wrapStop + length - 1, false);
  }
  if (found >= 0) {
    // Going on behind the match, or before it when searching backward, keeps matches from
    // overlapping: "aa" is found once in "aaa".
    f.searchPosition = backward ? found : found + length;
    f.currentMatch = true;
    pane->replaceEnabled_ = 1;
    if (select) {
      // A "None found." of an earlier find no longer holds.
      if (pane->statusInUse_ != 0) {
        ShowStatus(pane, std::string());
        pane->statusInUse_ = 0;
      }
      pane->SetSelection(found, found + length);
      pane->RevealSelection();
      if (p.window != nullptr) p.window->KeepClearOf(MatchOnScreen(pane, found, found + length));
    }
    return found;
  }
  // Neither pass found anything, so the state is cleared and the next call starts over from the
  // selection.
  ResetFind(pane);
  if (select) ShowStatus(pane, ListText(kNoneFoundItem, "None found."));
  return -1;
}

// With start 5, length 3 and a replacement of 4 bytes, the new text fills 5 to 9, the old text has
// moved to 9 to 12 and is deleted there, and the caret ends at 9.
int32_t ReplaceText(CTextPane* pane, int32_t start, int32_t length, const uint8_t* replacement,
                    int32_t replacementLength) {
  if (pane == nullptr || start < 0 || length < 0 || start + length > pane->GetTextLength()) return 0;
  pane->FlushTyping();
  // The new text goes in first and the old text after it is removed: one step, named
  // "Replace", that undo takes back whole.
  pane->SetSelectionFull(start, start, 0, 0, false);
  if (replacementLength > 0) {
    (void)pane->InsertText(replacement, replacementLength, 0, kUndoInsert);
    pane->CloseOpenStep();
  }
  (void)pane->DeleteRange(start + replacementLength, start + replacementLength + length, kUndoReplace, true);
  pane->SetSelectionFull(start + replacementLength, start + replacementLength, 1, 1, false);
  return 1;
}

void ReplaceCurrent(CTextPane* pane, int32_t direction) {
  if (pane == nullptr) return;
  Program& p = P();
  FindState& f = pane->Find();
  if (f.currentMatch && !p.finds.empty()) {
    (void)ReadFindWindow(pane);
    const std::string& find = p.finds.front();
    const std::string replace = p.replaces.empty() ? std::string() : p.replaces.front();
    const int32_t findLength = int32_t(find.size()), replaceLength = int32_t(replace.size());
    // FindNext leaves searchPosition behind a forward match but at the start of a backward one.
    // For "cat" found at 10 it is 13, which gives a start of 10; replacing with "horse" then moves
    // it to 15, so the new text is not searched.
    const int32_t start = direction == 0 ? f.searchPosition - findLength : f.searchPosition;
    if (direction == 0) f.searchPosition = start + replaceLength;
    // The match is selected and replaced as the replace window asks.
    pane->SetSelectionFull(start, start + findLength, 0, 0, false);
    (void)pane->ReplaceSelection(reinterpret_cast<const uint8_t*>(replace.data()), replaceLength);
    // The stop moves with the text behind the match: in that example a wrapStop of 40 becomes 42.
    if (f.wrapStop > start) f.wrapStop += replaceLength - findLength;
    // Only a new hit in the FindNext below sets this again, and ReplaceAll's loop depends on that
    // to end.
    f.currentMatch = false;
  }
  (void)FindNext(pane, false, p.direction);
}

int32_t ReplaceAll(CTextPane* pane) {
  if (pane == nullptr) return 0;
  int32_t count = 0;
  FindState& f = pane->Find();
  if (!f.currentMatch && FindNext(pane, false, P().direction) < 0) {
    ShowStatus(pane, ListText(kNoneFoundItem, "None found."));
    return 0;
  }
  // Every replacement joins the step before it: one Undo takes them all back. The lines
  // are laid out once, after the last.
  pane->SetReflowDeferred(true);
  while (f.currentMatch) {
    // The first replacement has no earlier one of this run to join, so the call begins with the
    // second.
    if (count > 0) pane->CloseOpenStep();
    ReplaceCurrent(pane, P().direction);
    ++count;
  }
  // Deferral has to end before the one Reflow; the position caches and scroll bars are brought up
  // to date after it because they depend on the new lines.
  pane->SetReflowDeferred(false);
  pane->Layout().Reflow();
  pane->ResetPositionCaches();
  pane->AdjustScrollBars();
  std::string text = ListText(kReplacedItem, "Replaced ^1 occurrence(s)");
  // The text may come from the string list, so the marker is looked for, not assumed. A count of 3
  // turns the fallback into "Replaced 3 occurrence(s)".
  const size_t at = text.find("^1");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(count));
  ShowStatus(pane, text);
  return count;
}

void ResetFindForTests() {
  // Drops the pointers without closing the window or saving options. As optionsLoaded is false
  // again, the next CurrentFindOptions reads the preferences anew.
  P() = Program{};
  gMaker = nullptr;
}
