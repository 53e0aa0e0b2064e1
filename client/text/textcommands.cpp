// The text pane's commands, keys and menus: the command table, keys turned into caret
// moves, deletions, typing bursts and debug dumps, the menu items it enables and names,
// input-method text, and the window messages of mouse tracking and scrolling.
#include <algorithm>
#include <cstring>
#include <string>

#include "client/graphics/clipboard.h"
#include "client/text/docdump.h"
#include "client/text/findreplace.h"
#include "client/text/textpane.h"
#include "platform/win32/imm.h"
#include "platform/win32/user_input.h"
#include "runtime/klconsole.h"
#include "runtime/klmenu.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"

#ifndef VK_DELETE
#define VK_DELETE 0x2E
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#endif

// Turns command numbers, keystrokes and window messages into edits, caret moves and scrolling of a
// text pane. HandleMessage passes scroll-bar lines and pages to DoCommand and mouse moves to the
// tracking code, while DoKey gathers typed characters into bursts. What is not handled here goes
// on to CBoxHostPane. UpdateMenus enables items from the selection, the clipboard and the undo
// list. Fields such as click_, rightClick_ and the composition range carry state from one message
// to the next.
FormatWindowMaker FormatMaker();
FormatStateShower FormatShower();

namespace {

constexpr int32_t kUndoNameList = 1100;
// How many waiting characters may join the first, so one insertion holds at most 255 bytes.
constexpr int32_t kBurst = 254;
constexpr UINT_PTR kTrackTimer = 0x7E51;

// -1 stands for no object, so callers can compare or switch on the result without a null test.
int32_t ClassOf(CPropertyRoot* o) { return o != nullptr ? o->GetClassID() : -1; }
// The high bit means the key is down. GetKeyState answers for the message being processed, so a
// key released since then still counts.
bool Shift() { return (GetKeyState(VK_SHIFT) & 0x8000) != 0; }
bool Ctrl() { return (GetKeyState(VK_CONTROL) & 0x8000) != 0; }

void Enable(int32_t command) {
  if (gMenuBar != nullptr) (void)gMenuBar->EnableItem(command);
}

void SetMenuText(int32_t command, const unsigned char* text) {
  if (gMenuBar != nullptr) gMenuBar->SetItemTextWithKey(command, text);
}

void SetMessagePart(int32_t command, int32_t part) {
  unsigned char text[256] = {};
  // The text is a counted string, its length in byte 0. When the message part is missing, the item
  // keeps its present title.
  if (KLGetMessagePart(text, 255, command, part, 0) != 0) SetMenuText(command, text);
}

}  // namespace

void CTextPane::ClearLinkStatus() {
  // The flag keeps this from blanking a status text that no link put there.
  if (!linkStatusShown_) return;
  if (CWin* top = TopWindow()) (void)top->SetStatusText(2, " ");
  linkStatusShown_ = 0;
}

// ---- Commands ----

void CTextPane::StyleCommand(int32_t command) {
  // Each case sets a mask naming the kind of change and puts its operand in `style`; the steps
  // after the switch are shared. An unlisted command returns before anything is applied.
  if (!editable_) return;
  CTextStyle style;
  style.SetSize(10);
  StyleChange mask{{0, 0, 0, 0}};
  switch (command) {
    case 30:
      mask = StyleChange{{kChangeAttrsClear, kChangeFace, 0, 0}};
      style.face_ = 0;
      style.attrs_ = 0xFFFFFFFFu;
      break;
    case 31: case 32: case 33: case 38: case 39: case 40: {
      // Indexed from command 31: command 33 takes entry 2, which is 4, and command 38 takes entry
      // 7, which is 0x20. The zeros hold the places of 34 to 37, which do not reach this case.
      static const uint16_t kFaces[] = {1, 2, 4, 0, 0, 0, 0, 0x20, 0x40, 0x10};
      mask = StyleChange{{0, kChangeFaceToggle, 0, 0}};
      style.face_ = kFaces[command - 31];
      break;
    }
    case 34:
      mask = StyleChange{{kChangeAttrsToggle, 0, 0, 0}};
      style.attrs_ = kAttrHtml;
      break;
    case 36:
      if (!HasSelection()) return;
      mask = StyleChange{{kChangeAttrsToggle, 0, 0, 0}};
      style.attrs_ = kAttrQuoted;
      break;
    case 54: case 55:
      mask = StyleChange{{0, kChangeSizeStep, 0, 0}};
      // The size field carries a step here, not a size: -1 for command 54 and 1 for 55.
      style.size_ = command == 54 ? -1 : 1;
      break;
    case 558: case 559: case 560:
      mask = StyleChange{{0, 0, kChangeJust, 0}};
      style.justification_ = command == 558 ? kJustLeft : command == 559 ? kJustRight : kJustCentre;
      break;
    default: return;
  }
  ApplyStyleWithUndo(mask, &style, true);
  // The change can alter the document's height, so the scroll bars are brought up to date before
  // the selection is scrolled into view.
  AdjustScrollBars();
  RevealSelection();
  if (hwnd != nullptr) UpdateWindow(hwnd);
}

int32_t CTextPane::SelectionFormat(CTextStyle* style, StyleChange* summary) {
  if (style == nullptr || summary == nullptr) return 0;
  // A pending style belongs to the text typed next, which the runs around the caret do not show
  // yet, so it is reported in place of their summary.
  if (pendingFlag_) {
    CTextStyle* typing = TypingStyle();
    if (typing == nullptr) return 0;
    style->CopyFrom(typing);
    // The style from TypingStyle is this method's to release, once its values are copied.
    CPropertyRoot::Dispose(typing);
    // The pending style is one style: everything about it is uniform.
    *summary = StyleChange{{0x1F, 0x0B, 0x3FF, 0}};
    return 1;
  }
  int32_t s = 0, e = 0;
  GetSelection(&s, &e);
  return doc_.Styles().SummarizeStyles(s, e, style, summary);
}

void CTextPane::UpdateFormatState(const CStyle* style, const StyleChange& summary) {
  FormatStateShower shower = FormatShower();
  if (style == nullptr || shower == nullptr || toolWindows_[0] == nullptr) return;
  shower(toolWindows_[0], style, summary);
}

void CTextPane::FormatSelection() {
  FormatWindowMaker maker = FormatMaker();
  const int32_t kind = ClassOf(CurrentObject());
  const int32_t form = kind == kClassBodyPicture ? 308 : kind == kClassBodyRule ? 307 : 300;
  if (kind != kClassBodyText && kind != kClassBodyPicture && kind != kClassBodyRule) return;
  // Text, picture and rule windows have slots 0, 1 and 2. A filled slot means the window is
  // brought forward instead of a second one being made.
  const int32_t slot = form == 300 ? 0 : form == 308 ? 1 : 2;
  if (toolWindows_[slot] != nullptr) {
    toolWindows_[slot]->Select();
    return;
  }
  if (maker == nullptr) return;
  // When the maker returns null the slot stays empty, so the next command tries again.
  if (CWin* window = maker(this, form)) toolWindows_[slot] = window;
}

int32_t CTextPane::DoCommand(int32_t command) {
  // Done for each command, scrolling included, so the find target is the pane that last received
  // one.
  SetFindTarget(this);
  // The spell checker sees the command first; a nonzero answer ends it here.
  if (CSpellChecker::DoCommand(command) != 0) return 1;
  switch (command) {
    case 16:
    case 17: {
      const bool undo = command == 16;
      // With nothing to undo or redo the command still counts as handled and does not travel on to
      // the base class.
      if (undo ? undo_->CanUndo() == 0 : undo_->CanRedo() == 0) return 1;
      HideCaret();
      // The outline is taken off before the text beneath it changes.
      if (selectionOutlined_) {
        selectionOutlined_ = 0;
        OutlineSelection(false);
      }
      (void)KLSetCursor(4);
      if (undo) {
        undo_->Undo();
      } else {
        undo_->Redo();
      }
      (void)KLSetCursor(137);
      return 1;
    }
    case 18: if (editable_) Cut(); return 1;
    case 19: Copy(); return 1;
    case 20: if (editable_) PasteCommand(); return 1;
    case 21: Clear(); return 1;
    case 23: SetSelection(0, doc_.TextLength()); return 1;
    case 30: case 31: case 32: case 33: case 34: case 36: case 38: case 39: case 40: case 54: case 55:
    case 558: case 559: case 560:
      StyleCommand(command);
      return 1;
    case 80: MoveCaret(2, Shift()); return 1;
    case 81: MoveCaret(8, Shift()); return 1;
    case 82: MoveCaret(5, Shift()); return 1;
    case 83: MoveCaret(11, Shift()); return 1;
    case kCmdLineUp:
    case kCmdLineDown:
      // While the mouse is tracked, line commands go to AutoScroll; otherwise they move the view
      // by 16.
      if (mouseTracking_ != 0) {
        AutoScroll(command);
        return 1;
      }
      ScrollToDoc(viewRect.top + (command == kCmdLineUp ? -16 : 16), true);
      return 1;
    // A page keeps 16 units of the old view in sight: a height of 300 moves by 284. The minimum of
    // 16 keeps a very low pane moving.
    case kCmdPageUp: ScrollToDoc(viewRect.top - std::max(16, ViewHeight() - 16), true); return 1;
    case kCmdPageDown: ScrollToDoc(viewRect.top + std::max(16, ViewHeight() - 16), true); return 1;
    case kCmdScrollTop: ScrollToDoc(0, true); return 1;
    case kCmdScrollBottom: ScrollToDoc(DocumentHeight(), true); return 1;
    case kCmdScrollV: ScrollToDoc(PositionOfValue(CurrentCommandParameter()), true); return 1;
    case 145: (void)OpenFindWindow(this, kFindTemplate); return 1;
    case 146:
    case 527:
      // Without a search text or an open find window there is nothing to repeat, so the command
      // opens the window instead.
      if (!FindStrings().empty() || TheFindWindow() != nullptr) {
        (void)FindNext(this, true, command == 146 ? 0 : 1);
      } else {
        (void)OpenFindWindow(this, kFindTemplate);
      }
      return 1;
    case 161:
    case 504: {
      int32_t start = 0;
      GetSelection(&start, nullptr);
      int32_t runStart = 0;
      CStyleRun* run = doc_.Styles().FindRun(start, true, &runStart);
      CBodyObject* object = run != nullptr ? run->object_ : nullptr;
      // The cast below relies on this test; a null object gives -1 and leaves here too.
      if (ClassOf(object) != kClassBodyPicture) return 1;
      CDocImage* image = static_cast<CBodyPicture*>(object)->GetImage();
      if (image == nullptr) return 1;
      const int32_t state = image->GetLoadState();
      // In these two states the image itself is asked to save or open. In other states ShowObject
      // gets the request, with 1 for command 161 and 0 for 504.
      if (state == kImageReadyToView || state == kImageUnviewable) {
        if (command == 161) {
          (void)image->SaveAs(false, nullptr);
        } else {
          (void)image->OpenImage();
        }
      } else {
        (void)ShowObject(object, command == 161 ? 1 : 0);
      }
      return 1;
    }
    case 402: if (editable_ && rich_) (void)InsertFile(nullptr, true); return 1;
    case 501:
    case 555:
      if (!editable_) return 1;
      // The selection goes first, so active_.offset below is read from the caret that its removal
      // leaves.
      if (HasSelection()) Clear();
      if ((command == 501 ? InsertRule(active_.offset, true) : InsertPageBreak(active_.offset, true)) != 0) {
        AdjustScrollBars();
        RevealSelection();
        if (hwnd != nullptr) UpdateWindow(hwnd);
      }
      return 1;
    case 502: case 503: case 541: case 542: case 543: case 544: case 545: case 546: case 547: case 548: case 549:
    case 550: case 551: case 552:
      // These commands are accepted without effect, so they do not reach the base class; the
      // console line needs debug_.
      if (debug_) KLConsolePrintf("Command %ld not yet implemented!\n", int32_t(command));
      return 1;
    case 505:
      for (CDocImage* image : doc_.Images()) {
        const int32_t state = image->GetLoadState();
        if (state != kImageReadyToView && state != kImageUnviewable) (void)ShowObject(nullptr, 0);
      }
      return 1;
    case 506: PasteSpecial(); return 1;
    case 507: if (editable_) PasteQuoted(1, 0); return 1;
    case 522:
      if (editable_) {
        (void)OpenFindWindow(this, kReplaceTemplate);
        // UpdateMenus leaves commands 524 and 525 disabled while this is 0.
        replaceEnabled_ = 0;
      }
      return 1;
    case 524: if (editable_) ReplaceCurrent(this, LastFindDirection()); return 1;
    case 525: if (editable_) (void)ReplaceAll(this); return 1;
    case 530: FormatSelection(); return 1;
    case 600: {
      int32_t start = 0;
      GetSelection(&start, nullptr);
      char buffer[1024] = {};
      int32_t ls = 0, le = 0;
      const int32_t kind = GetLinkAt(start, buffer, sizeof buffer, nullptr, &ls, &le);
      // The link is noted, not opened, with a due time three ticks ahead: noted at tick 100, it is
      // due at 103. An empty link text is ignored.
      if (kind != 0 && buffer[0] != 0) {
        pendingLink_ = buffer;
        pendingLinkKind_ = kind;
        pendingLinkDue_ = KLTickCount() + 3;
      }
      return 1;
    }
    case 807: RescanLinks(); return 1;
    default: break;
  }
  return CBoxHostPane::DoCommand(command);
}

// ---- Keys ----

void CTextPane::DebugAction(int32_t c) {
  // Dump cases fill `out` and go on to the printing below, while the help and the switches return
  // early. The key is the letter before the parenthesis in the help, so sect)ions is t and tex)t
  // is x.
  std::string out;
  switch (c) {
    case 0x11:
    case 'q':
      KLConsolePrintf("%s", "Dump l)ines s)tyles r)uns sect)ions rev)isions f)onts\n");
      KLConsolePrintf("%s", "ob)jects i)mages in)vals w)rap all o)ffscreen tex)t d)ebug\n");
      return;
    case 'l': DumpLines(doc_, &out); break;
    case 's': DumpStyles(doc_, DumpNames::kAddresses, &out); break;
    case 'r': DumpRuns(doc_, DumpNames::kAddresses, &out); break;
    case 't': DumpSections(doc_, DumpNames::kAddresses, &out); break;
    case 'v': DumpRevisions(doc_, DumpNames::kAddresses, &out); break;
    case 'f': DumpFonts(doc_, DumpNames::kAddresses, &out); break;
    case 'b': DumpObjects(doc_, DumpNames::kAddresses, &out); break;
    case 'i': DumpImages(doc_, DumpNames::kAddresses, &out); break;
    case 'x': DumpText(doc_, &out); break;
    case 'n':
      trace_ = !trace_;
      layout_->SetTrace(trace_ != 0);
      return;
    case 'w':
      Rewrap();
      InvalidateAll();
      return;
    case 'o': offscreen = !offscreen; return;
    case 'd': debug_ = !debug_; return;
    default: return;
  }
  // Line by line: each line reaches the log file as it ends, and none is cut to the
  // console's line length.
  size_t from = 0;
  while (from < out.size()) {
    size_t end = out.find('\n', from);
    // A last line without a newline is still printed. A final newline adds no empty line, because
    // `from` then equals the size.
    if (end == std::string::npos) end = out.size();
    // The line is passed as an argument, so a percent sign in the document is not read as a
    // format.
    KLConsolePrintf("%s\n", out.substr(from, end - from).c_str());
    from = end + 1;
  }
}

// strchr also finds the terminating zero, so 0 would pass as a debug key; DoKey rules it out
// before asking.
static bool IsDebugKey(int32_t c) { return c == 0x11 || strchr("qlsrtvfbixnwod", c) != nullptr; }

bool CTextPane::TypeCharacters(int32_t first) {
  std::vector<uint8_t> burst;
  burst.push_back(uint8_t(first));
  MSG msg{};
  // The characters already waiting join the first: one insertion for a fast burst.
  while (burst.size() < size_t(kBurst) + 1 && hwnd != nullptr &&
         PeekMessageA(&msg, hwnd, WM_CHAR, WM_CHAR, PM_NOREMOVE)) {
    const WPARAM c = msg.wParam;
    // Tested before the message is removed, so a character that cannot join stays queued and
    // arrives on its own. After "abc" and a Backspace the burst is "abc".
    if (!(c >= 0x20 || c == '\t' || c == '\r') || c > 0xFF) break;
    (void)PeekMessageA(&msg, hwnd, WM_CHAR, WM_CHAR, PM_REMOVE);
    burst.push_back(uint8_t(c));
  }
  const int32_t done = InsertText(burst.data(), int32_t(burst.size()), 1, kUndoTyping);
  // The burst holds at least the first character, so back() is valid.
  const uint8_t last = burst.back();
  if (done != 0 && (last == '\r' || last == 0x0C)) {
    SetSelectionFull(active_.offset, active_.offset, 0, 0, false);
  }
  return done != 0;
}

int32_t CTextPane::DoKey(int32_t character, int32_t key) {
  PrepareForInput();
  // Ctrl+Q arms this for one character. A character that names no debug action is then treated as
  // usual, and a key that comes without a character leaves it armed.
  if (qArmed_ && character != 0) {
    qArmed_ = false;
    if (IsDebugKey(character) && character != 0x11) {
      DebugAction(character);
      return 1;
    }
  }
  if (character == 0x11) {
    qArmed_ = true;
    DebugAction(0x11);
    return 1;
  }
  bool handled = true;
  // A key code takes precedence: when `key` is set, `character` is not used below.
  if (key != 0) {
    lastKey_ = key;
    switch (key) {
      case VK_BACK:
        // A read-only pane swallows the key: `handled` stays true, so the base class does not get
        // it.
        if (!editable_) break;
        if (HasSelection()) {
          DeleteSelection(kUndoClear);
        } else if (active_.offset > 0) {
          const int32_t to = active_.offset;
          // One offset back can fall inside an object, so the start is moved back out of it and
          // the object is deleted whole.
          const int32_t from = SnapOutOfObject(to - 1, false);
          // The caret goes to the start of the range before the text does, so it is not left past
          // the end when the last character is deleted.
          SetSelectionFull(from, from, 0, 0, true);
          (void)DeleteRange(from, to, kUndoClear, true);
        }
        break;
      case VK_DELETE:
        if (!editable_) break;
        if (HasSelection()) {
          DeleteSelection(kUndoClear);
        } else if (active_.offset < doc_.TextLength()) {
          const int32_t from = active_.offset;
          // The same snap as for Backspace, but forward, so the range takes in the whole object
          // after the caret.
          const int32_t to = SnapOutOfObject(from + 1, true);
          (void)DeleteRange(from, to, kUndoClear, true);
          SetSelectionFull(from, from, 0, 0, true);
        }
        break;
      case VK_TAB:
        // Shift+Tab asks for the next view. A plain Tab does nothing here and is inserted when it
        // arrives as a character.
        if (Shift()) (void)PostObjectCommand(this, kCmdNextView, 0);
        break;
      // Codes 0 to 5 move back and 6 to 11 forward, and each forward code is its opposite plus 6:
      // Left 0 and Right 6, Home 2 and End 8, Ctrl+Home 5 and Ctrl+End 11. Page Up shares code 4
      // with Ctrl+Up, and Page Down shares 10 with Ctrl+Down. Shift is passed along as the second
      // argument.
      case VK_PRIOR: MoveCaret(4, Shift()); break;
      case VK_NEXT: MoveCaret(10, Shift()); break;
      case VK_END: MoveCaret(Ctrl() ? 11 : 8, Shift()); break;
      case VK_HOME: MoveCaret(Ctrl() ? 5 : 2, Shift()); break;
      case VK_LEFT: MoveCaret(Ctrl() ? 1 : 0, Shift()); break;
      case VK_RIGHT: MoveCaret(Ctrl() ? 7 : 6, Shift()); break;
      case VK_UP: MoveCaret(Ctrl() ? 4 : 3, Shift()); break;
      case VK_DOWN: MoveCaret(Ctrl() ? 10 : 9, Shift()); break;
      default: handled = false; break;
    }
  } else if (character == 0) {
    return CBoxHostPane::DoKey(character, key);
  } else if (character == '\t' && Shift()) {
    // Shift+Tab went to the command queue with its key.
  } else if (character == '\r' && Shift()) {
    if (editable_) {
      if (HasSelection()) Clear();
      (void)InsertPageBreak(active_.offset, true);
    }
  } else if (character < 0x20 && character != '\t' && character != '\r') {
    // Other control characters go to the base class. Backspace's own character ends here too, its
    // deletion having been done by the key.
    handled = false;
  } else {
    (void)TypeCharacters(character);
  }
  if (!handled) return CBoxHostPane::DoKey(character, key);
  // Shared end of the handled keys: scroll range first, then the scroll to the selection, then the
  // repaint, and last the caret, which is thus shown at its final place.
  AdjustScrollBars();
  RevealSelection();
  if (hwnd != nullptr) UpdateWindow(hwnd);
  ShowCaret();
  return 1;
}

// ---- Menus ----

void CTextPane::MarkStyleMenus() {
  CTextStyle shown;
  StyleChange summary{{0, 0, 0, 0}};
  // Without a summary the pane's default style is shown instead.
  if (!SelectionFormat(&shown, &summary)) shown.CopyFrom(default_.get());
  TextStyleRec rec{};
  rec.font = int16_t(shown.GetFontNumber());
  // The menu record packs everything into one face byte: the low three bits of the face, 32 for
  // quoted and 8 for kAttrHtml. Face 1 in quoted text gives 33.
  rec.face = uint8_t(shown.face_ & 0x07);
  if (shown.attrs_ & kAttrQuoted) rec.face |= 32;
  if (shown.attrs_ & kAttrHtml) rec.face |= 8;
  rec.size = int16_t(shown.size_);
  rec.color = shown.foreColour_;
  EnableStdCommands(rec);
}

void CTextPane::SetTextStyle(int32_t mode, const TextStyleRec& rec) {
  if (!editable_) return;
  CTextStyle style;
  style.SetSize(10);
  StyleChange mask{{0, 0, 0, 0}};
  // The bits of `mode` select what is taken from the record: 1 the font, 2 the face, 4 the size,
  // 16 a size step. A negative font number is ignored.
  if ((mode & 1) != 0 && rec.font >= 0) {
    CFontDef* font = new CFontDef(int32_t(rec.font));
    style.SetFont(&font);
    mask.w[1] |= kChangeFont;
  }
  // Bit 32 switches the face change off, even when bit 2 is set.
  if ((mode & 2) != 0 && (mode & 32) == 0) {
    style.face_ = rec.face & 0x07;
    mask.w[1] |= kChangeFace;
  }
  // A size must be positive to count. With size 0 and both bits 4 and 16 set, the step branch is
  // taken.
  if ((mode & 4) != 0 && rec.size > 0) {
    style.SetSize(rec.size);
    mask.w[1] |= kChangeSize;
  } else if ((mode & 16) != 0) {
    style.size_ = rec.size;
    mask.w[1] |= kChangeSizeStep;
  }
  // A request that selects nothing usable leaves before an undo step could be made.
  if (mask.w[1] == 0) return;
  ApplyStyleWithUndo(mask, &style, true);
  AdjustScrollBars();
  RevealSelection();
  if (hwnd != nullptr) UpdateWindow(hwnd);
}

void CTextPane::UpdateMenus() {
  int32_t start = 0, end = 0;
  GetSelection(&start, &end);
  // The style, size, justification and format commands of the Text menu, with the style at
  // the selection checked.
  if (editable_ && ClassOf(CurrentObject()) == kClassBodyText) MarkStyleMenus();
  // Called without buffers, since just the yes or no matters here.
  if (GetLinkAt(start, nullptr, 0, nullptr, nullptr, nullptr) != 0) {
    Enable(600);
    Enable(275);
    Enable(276);
  } else if (start != end && SelectionHasLinks(false)) {
    Enable(275);
    Enable(276);
  }
  if (start != end) {
    Enable(19);
    // Copying needs a selection; cutting and clearing need an editable pane as well.
    if (editable_) {
      Enable(18);
      Enable(21);
    }
  }
  if (editable_ && gClipboard != nullptr && CountPasteTypes(nullptr) > 0) {
    Enable(20);
    // With a single type on the clipboard there is nothing to choose from, so 506 stays off.
    if (rich_ && CountPasteTypes(nullptr) > 1) Enable(506);
    if (!rightClick_) Enable(507);
  }
  Enable(23);
  CBodyObject* object = CurrentObject();
  // Picks the title of item 530: 1 for text, 2 for a picture, 3 for a rule, and 0 when the current
  // object is none of these.
  int32_t part = 0;
  bool styled = false;
  switch (ClassOf(object)) {
    case kClassBodyText: {
      Enable(530);
      part = 1;
      styled = true;
      CTextStyle shown;
      StyleChange summary{{0, 0, 0, 0}};
      // The format window is refreshed when it exists and the selection's format could be read;
      // otherwise it keeps what it shows.
      if (toolWindows_[0] != nullptr && SelectionFormat(&shown, &summary)) UpdateFormatState(&shown, summary);
      break;
    }
    case kClassBodyPicture:
      if (rich_) Enable(530);
      Enable(161);
      SetMessagePart(161, 2);
      if (rich_) Enable(504);
      part = 2;
      styled = true;
      break;
    case kClassBodyRule:
      if (rich_) {
        Enable(530);
        // A rule's style is its own: all of it is uniform.
        UpdateFormatState(doc_.Styles().GetStyleAt(start, true), StyleChange{{0x1F, 0x0B, 0x3FF, 0x0F}});
      }
      part = 3;
      styled = true;
      break;
    default: break;
  }
  if (rich_) {
    for (CDocImage* image : doc_.Images()) {
      // One image in another state is enough to enable the command, so the loop stops at the
      // first.
      const int32_t state = image->GetLoadState();
      if (state != kImageReadyToView && state != kImageUnviewable) {
        Enable(505);
        break;
      }
    }
  }
  if (styled && !rightClick_) Enable(36);
  SetMessagePart(530, part);
  if (editable_) {
    if (rich_) Enable(402);
    Enable(501);
    Enable(555);
    if (GetState() != 1) Enable(515);
  }
  Enable(145);
  if (!FindStrings().empty()) {
    Enable(146);
    Enable(527);
  }
  if (editable_) {
    Enable(522);
    if (replaceEnabled_) {
      Enable(524);
      Enable(525);
    }
  }
  for (int32_t command : {16, 17}) {
    // The prefix comes from the command's message. If that is missing or empty, string 1 or 2 of
    // the undo name list stands in.
    unsigned char text[256] = {};
    if (KLGetMessagePart(text, 255, command, 0, 0) == 0 || text[0] == 0) {
      (void)KLGetIndString(text, kUndoNameList, command == 16 ? 1 : 2);
    }
    const bool can = command == 16 ? undo_->CanUndo() != 0 : undo_->CanRedo() != 0;
    // This test comes before Current() is used below, so a name is asked for when there is an
    // action to undo.
    if (!can || !editable_) continue;
    unsigned char name[256] = {};
    if (command == 16) {
      (void)undo_->Current()->GetName(name);
    } else {
      (void)undo_->GetRedoName(name);
    }
    // Both strings are counted, so their length bytes are skipped and the characters joined: a
    // prefix of 5 and a name of 6 give a title of 11.
    std::string label(reinterpret_cast<const char*>(text + 1), text[0]);
    label.append(reinterpret_cast<const char*>(name + 1), name[0]);
    unsigned char item[256] = {};
    // The count is one byte, so a longer title is cut at 255, which also fits the buffer behind
    // the count.
    item[0] = uint8_t(std::min<size_t>(label.size(), 255));
    memcpy(item + 1, label.data(), item[0]);
    SetMenuText(command, item);
    Enable(command);
  }
  CBoxHostPane::UpdateMenus();
}

// ---- Messages ----

void CTextPane::RunIme(WPARAM /*wparam*/, LPARAM lparam, bool* handled) {
  *handled = false;
  HIMC context = ImmGetContext(hwnd);
  // Without an input context there is no text to fetch. The message is marked handled, so
  // HandleMessage answers 0 and the document stays as it is.
  if (context == nullptr) {
    *handled = true;
    return;
  }
  const DWORD flags = DWORD(lparam);
  // A message with no flags at all is also checked for a result.
  if ((flags & (GCS_RESULTSTR | GCS_RESULTREADSTR)) != 0 || flags == 0) {
    // The first call, without a buffer, returns the size in bytes; the second fills a buffer of
    // that size.
    const LONG size = ImmGetCompositionStringA(context, GCS_RESULTSTR, nullptr, 0);
    if (size > 0) {
      std::vector<uint8_t> text(static_cast<size_t>(size));
      (void)ImmGetCompositionStringA(context, GCS_RESULTSTR, text.data(), DWORD(size));
      // The marked text is ended before the result goes in, or both would stand in the document.
      if (compositionStart_ >= 0) EndComposition();
      *handled = InsertText(text.data(), int32_t(text.size()), 1, kUndoTyping) != 0 || *handled;
    }
  }
  if ((flags & (GCS_COMPSTR | GCS_COMPREADSTR | GCS_CURSORPOS)) != 0) {
    const LONG size = ImmGetCompositionStringA(context, GCS_COMPSTR, nullptr, 0);
    std::vector<uint8_t> text(size_t(std::max<LONG>(size, 0)));
    if (size > 0) (void)ImmGetCompositionStringA(context, GCS_COMPSTR, text.data(), DWORD(size));
    // The composition shows in place, marked, until its result arrives.
    int32_t at = active_.offset;
    if (compositionStart_ >= 0) {
      at = compositionStart_;
      const int32_t s = compositionStart_, e = compositionEnd_;
      // The range is saved and cleared before the deletion, so code called by it finds no
      // composition under way.
      compositionStart_ = compositionEnd_ = -1;
      (void)DeleteRange(s, e, kUndoNone, true);
      SetSelectionFull(at, at, 0, 0, false);
    }
    // An empty composition stops after the deletion above, so cancelled input leaves no text
    // behind.
    if (!text.empty() && InsertText(text.data(), int32_t(text.size()), 0, kUndoNone) != 0) {
      // After "ab", the composition "ka" is marked from 2 to 4 and the caret goes to 4.
      MarkComposition(at, at + int32_t(text.size()));
      SetSelectionFull(at + int32_t(text.size()), at + int32_t(text.size()), 1, 1, true);
      // The input method's window is placed at the start of the composition, not at the caret
      // behind it.
      const POINT p = PointAtOffset(at);
      COMPOSITIONFORM form{CFS_POINT, p, RECT{0, 0, 0, 0}};
      (void)ImmSetCompositionWindow(context, &form);
    }
    *handled = true;
  }
  // Pairs with ImmGetContext; a return added between the two would leave the context held.
  ImmReleaseContext(hwnd, context);
}

LRESULT CTextPane::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_IME_COMPOSITION: {
      bool handled = false;
      RunIme(wparam, lparam, &handled);
      if (handled) return 0;
      break;
    }
    case WM_RBUTTONDOWN: {
      rightClick_ = true;
      const LRESULT r = CBoxHostPane::HandleMessage(message, wparam, lparam);
      // The flag is set while the base class handles the press, and stays set afterwards if a
      // click is still being tracked.
      rightClick_ = click_.active;
      return r;
    }
    case WM_LBUTTONDBLCLK:
      // The second press of a double click is handed on as an ordinary press.
      return CBoxHostPane::HandleMessage(WM_LBUTTONDOWN, wparam, lparam);
    case WM_LBUTTONDOWN:
      rightClick_ = false;
      break;
    case WM_MOUSEMOVE:
      // The coordinates are cast to signed 16 bits because a tracked mouse can leave the pane:
      // 0xFFF6 must read as -10, not 65526.
      if (click_.active) {
        (void)TrackMouse(POINT{int16_t(LOWORD(lparam)), int16_t(HIWORD(lparam))}, false);
        return 0;
      }
      break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      if (click_.active) {
        (void)TrackMouse(POINT{int16_t(LOWORD(lparam)), int16_t(HIWORD(lparam))}, true);
        // TrackMouse may have ended the click itself, so the flag is tested again.
        if (click_.active) EndTracking();
        // The left release ends here and clears rightClick_, while the right one keeps the flag
        // for the menus.
        if (message == WM_LBUTTONUP) {
          rightClick_ = false;
          return 0;
        }
      }
      // The right button's release goes on to the window, which opens the context menu
      // (with the menus as a right click has them).
      break;
    case WM_CAPTURECHANGED:
      // lparam names the window that gains the capture. When that is another window, no release
      // may arrive here, so tracking ends now.
      if (click_.active && reinterpret_cast<HWND>(lparam) != hwnd) EndTracking();
      break;
    case WM_TIMER:
      if (wparam == kTrackTimer) {
        // A mouse held still outside the pane sends no moves, so the timer keeps the scrolling
        // going. It waits while the press may still become a drag.
        if (click_.active && !click_.maybeDrag) {
          if (click_.mouse.y < 0) {
            AutoScroll(kCmdLineUp);
          } else if (click_.mouse.y >= ViewHeight()) {
            AutoScroll(kCmdLineDown);
          }
        }
        return 0;
      }
      break;
    case WM_VSCROLL: {
      switch (LOWORD(wparam)) {
        case SB_LINEUP: (void)DoCommand(kCmdLineUp); break;
        case SB_LINEDOWN: (void)DoCommand(kCmdLineDown); break;
        case SB_PAGEUP: (void)DoCommand(kCmdPageUp); break;
        case SB_PAGEDOWN: (void)DoCommand(kCmdPageDown); break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: {
          SCROLLINFO info{sizeof info, SIF_TRACKPOS, 0, 0, 0, 0, 0};
          // The message carries 16 bits of the thumb position, so a thumb at 70000 would arrive as
          // 4464. GetScrollInfo gives the full value, and this one serves if that call fails.
          int32_t value = int16_t(HIWORD(wparam));
          if (GetScrollInfo(hwnd, SB_VERT, &info)) value = info.nTrackPos;
          ScrollToDoc(PositionOfValue(value), true);
          break;
        }
        default: break;
      }
      // Scroll codes not listed above are answered as well and do not reach the base class.
      return 0;
    }
    default: break;
  }
  return CBoxHostPane::HandleMessage(message, wparam, lparam);
}
