/*
 * Runs a Win32 EDIT control as a pane. Window messages arrive at HandleMessage, commands at
 * DoCommand and keys at DoKey, and what the control must do itself goes to it through ControlProc.
 * SetText and InsertText convert line ends on the way in and GetText on the way out, while search,
 * selection and printing count in the control's CR LF text. Keys and edit commands end in
 * NotifyChanged, which tells the owner once until ClearModified rearms it. multiLine and password
 * must be set before Create, which reads them to choose the window style.
 */
#include "client/objects/editpane.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "client/objects/drawport.h"
#include "client/objects/edittext.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/kernel.h"
#include "runtime/klmenu.h"

namespace {

constexpr int32_t kErrNoMemory = 6001;

// The window styles of an edit pane. *shiftDown is set when a centred pane moves its
// rectangle down by one pixel.
DWORD EditStyle(const CEditPane& pane, int32_t attrs, int32_t* alignment, bool* shiftDown) {
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
  style |= pane.multiLine ? (WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL) : ES_AUTOHSCROLL;
  if (pane.password) style |= ES_PASSWORD;
  *alignment = 0;
  *shiftDown = false;
  // Only one alignment applies: right wins over left, and left over centre, when several bits are
  // set.
  if (attrs & kEditAlignRight) {
    style |= ES_RIGHT;
    *alignment = -1;
  } else if (attrs & kEditAlignLeft2) {
    *alignment = 2;
  } else if (attrs & kEditAlignCenter) {
    // Centring makes the window multi-line even when pane.multiLine is 0. The field itself is left
    // alone, so DoKey still treats such a pane as a single line and leaves Return to the form.
    style = (style & ~static_cast<DWORD>(WS_VSCROLL | ES_AUTOHSCROLL)) | ES_MULTILINE | ES_CENTER | ES_AUTOVSCROLL;
    *alignment = 1;
    *shiftDown = true;
  }
  return style;
}

// From `start`, the end of one printed line (without its break) and the start of the next:
// a line ends at CR LF, or at the last space before the text grows wider than `width`.
void BreakPrintLine(const std::string& text, size_t start, int32_t width, size_t* end, size_t* next) {
  // Measures from the start of the line, not from the previous space, so each test covers
  // everything the line would hold.
  auto tooWide = [&](size_t upTo) {
    return PortTextWidth(text.data() + start, static_cast<int32_t>(upTo - start)) > width;
  };
  const size_t brk = text.find("\r\n", start);
  const size_t paragraphEnd = brk == std::string::npos ? text.size() : brk;
  *end = paragraphEnd;
  *next = brk == std::string::npos ? text.size() : brk + 2;
  if (!tooWide(paragraphEnd)) return;
  size_t breakAt = std::string::npos;
  for (size_t i = start; i < paragraphEnd; ++i) {
    if (text[i] != ' ') continue;
    // A space that already lies beyond the width is used only when no earlier one fitted, so an
    // overlong first word is printed whole up to its space. With room for 5 equal characters, "aaa
    // bb cc" breaks at the space at 3 and goes on at 4; with room for 6 it breaks at 6 and goes on
    // at 7.
    if (tooWide(i)) {
      if (breakAt == std::string::npos) breakAt = i;
      break;
    }
    breakAt = i;
  }
  if (breakAt == std::string::npos) return;  // one word wider than the line: printed whole
  *end = breakAt;
  *next = breakAt + 1;
}

// Draws a line from the pen with each tab moving the pen to the next tab stop from `left`.
void PrintTabbedText(const char* text, int32_t length, int32_t left, int32_t tabWidth) {
  int32_t run = 0;
  // Runs one step past the text so that the last run, which no tab ends, is drawn too.
  for (int32_t i = 0; i <= length; ++i) {
    if (i < length && text[i] != '\t') continue;
    if (i > run) PortDrawText(text + run, i - run);
    if (i < length) {
      POINT pen{};
      PortGetPen(&pen);
      // A pen standing exactly on a stop moves to the following one. With left 10 and tabWidth 36,
      // both x = 46 and x = 50 go to 82. The sum relies on PortDrawText having moved the pen past
      // the run.
      const int32_t stop = left + ((pen.x - left) / tabWidth + 1) * tabWidth;
      PortMoveTo(stop, pen.y);
    }
    run = i + 1;
  }
}

}  // namespace

CEditPane::~CEditPane() {
  // The control uses the font without owning it, so it is switched back to the system font before
  // the handle is deleted.
  if (hwnd != nullptr && font != nullptr) ControlProc(WM_SETFONT, 0, 0);
  if (font != nullptr) DeleteObject(font);
  if (backBrush != nullptr) DeleteObject(backBrush);
  font = nullptr;
  backBrush = nullptr;
}

// Calls DefaultProc directly, so messages given here skip the switch in HandleMessage. Without a
// window it answers 0, which lets the small setters be called before Create, though they then
// change nothing in a control.
LRESULT CEditPane::ControlProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (hwnd == nullptr) return 0;
  return DefaultProc(message, wparam, lparam);
}

std::string CEditPane::ControlText() {
  std::string text;
  if (hwnd == nullptr) return text;
  const int32_t length = static_cast<int32_t>(ControlProc(WM_GETTEXTLENGTH, 0, 0));
  // WM_GETTEXT counts the closing zero in the buffer size but not in its answer: 5 characters need
  // a buffer of 6, and the second resize cuts the string back to 5.
  text.resize(static_cast<size_t>(length) + 1);
  const LRESULT got = ControlProc(WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(got));
  return text;
}

int32_t CEditPane::Create(CView* parentView, int32_t attrs, const RECT& rect, int32_t view, CCommander* next,
                          int32_t brushColour) {
  bool shiftDown = false;
  const DWORD style = EditStyle(*this, attrs, &alignment, &shiftDown);
  RECT r = rect;
  if (shiftDown) OffsetRect(&r, 0, 1);
  // The brush belongs to the pane from here on. If the window then can't be made, the destructor
  // still deletes it.
  if (brushColour != -1) {
    backColour = static_cast<COLORREF>(brushColour);
    backBrush = CreateSolidBrush(backColour);
  }
  mdiChild = 0;
  if (CWin::Create("EDIT", "", style, 0, nullptr, &r, view, 0x7000, parentView, next, 0) != 0) return -1;
  if (font == nullptr) font = CreateFontIndirectA(&PortFontDescription());
  // Sent to the window rather than given to ControlProc, so that the WM_SETFONT case of
  // HandleMessage also sets the margins.
  SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  return 0;
}

LRESULT CEditPane::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      if (wparam != SIZE_MINIMIZED) Resized(LOWORD(lparam), HIWORD(lparam));
      return ControlProc(message, wparam, lparam);
    case WM_SETFONT: {
      const LRESULT result = ControlProc(message, wparam, lparam);
      // The margins are computed from the font in use, so this has to follow the control's own
      // handling of WM_SETFONT.
      ControlProc(EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(EC_USEFONTINFO, EC_USEFONTINFO));
      return result;
    }
    case WM_CLOSE:
      Close();
      return 0;
    case WM_CHAR:
      // A tab reaches the control with its key-down (DoKey); its character would be a
      // second one.
      if (wparam == '\t') return 0;
      return CWin::HandleMessage(message, wparam, lparam);
    case WM_LBUTTONDOWN: {
      // The control places the caret and takes the focus; then the owner hears of the click.
      const LRESULT result = ControlProc(message, wparam, lparam);
      (void)DoCommand(kCmdEditClick);
      return result;
    }
    case WM_LBUTTONDBLCLK:
      // With the command set, the control never sees the double click and so doesn't select the
      // word under it.
      if (doubleClickCommand) {
        (void)DoCommand(kCmdEditDoubleClick);
        return 0;
      }
      return ControlProc(message, wparam, lparam);
    case WM_COMMAND:
      // Select All typed into the pane (its key's accelerator comes here) chooses the pane's
      // own text, whichever window is the target: in a popup such as the date picker the
      // command would otherwise reach the document behind it.
      if (LOWORD(wparam) == kCmdSelectAll) {
        SetSelection(0, -1);
        return 0;
      }
      return CWin::HandleMessage(message, wparam, lparam);
    case WM_KEYDOWN:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_DESTROY:
      return CWin::HandleMessage(message, wparam, lparam);
    default:
      return ControlProc(message, wparam, lparam);
  }
}

HBRUSH CEditPane::ControlBackground(HDC hdc) {
  if (backBrush == nullptr) return nullptr;
  // The colour behind the characters must match the brush, or the text would stand in boxes of
  // another colour. The pane keeps ownership of the brush it returns.
  SetBkColor(hdc, backColour);
  return backBrush;
}

void CEditPane::UpdateMenus() {
  if (gMenuBar != nullptr && hwnd != nullptr) {
    auto enable = [](int32_t command, bool on) { on ? gMenuBar->EnableItem(command) : gMenuBar->DisableItem(command); };
    enable(kCmdPaste, IsClipboardFormatAvailable(CF_TEXT) || IsClipboardFormatAvailable(CF_OEMTEXT));
    enable(kCmdUndo, ControlProc(EM_CANUNDO, 0, 0) != 0);
    int32_t start = 0, end = 0;
    GetSelection(&start, &end);
    // These three need a selection; an empty one has equal start and end.
    for (int32_t command : {kCmdCut, kCmdCopy, kCmdClear}) enable(command, start != end);
    enable(kCmdSelectAll, true);
  }
  CBoxHostPane::UpdateMenus();
}

int32_t CEditPane::DoCommand(int32_t command) {
  UINT message = 0;
  switch (command) {
    case kCmdUndo: message = WM_UNDO; break;
    case kCmdCut: message = WM_CUT; break;
    case kCmdCopy: message = WM_COPY; break;
    case kCmdPaste: message = WM_PASTE; break;
    case kCmdClear: message = WM_CLEAR; break;
    case kCmdSelectAll:
      SetSelection(0, -1);
      return 1;
    default:
      // Commands not handled above go to the base class, among them the click, double-click and
      // commit commands that the pane issues itself.
      return CBoxHostPane::DoCommand(command);
  }
  ControlProc(message, 0, 0);
  // Copying leaves the text as it was. For the others NotifyChanged checks the control's modified
  // flag, so a paste that changed nothing reports nothing new.
  if (command != kCmdCopy) NotifyChanged();
  return 1;
}

int32_t CEditPane::DoKey(int32_t character, int32_t key) {
  if (FilterKey(character, key)) return 1;
  // A tab is turned into a character with no key, so it takes the WM_CHAR path below and is
  // inserted. FilterKey has had its chance to claim it before that.
  if (key == VK_TAB) {
    character = '\t';
    key = 0;
  }
  if (!multiLine) {
    if (key == VK_RETURN || character == '\r') return 0;  // the form takes Return
    // Page keys mean nothing in a single line, so they are offered to the next handler.
    if (key == VK_PRIOR || key == VK_NEXT) return NextHandler() != nullptr ? NextHandler()->DoKey(character, key) : 0;
  }
  if (hwnd == nullptr) return 0;
  if (character == 0) {
    ControlProc(WM_KEYDOWN, static_cast<WPARAM>(key), 0);
  } else {
    // The cast to an unsigned byte keeps characters from 0x80 up from being sign-extended into a
    // huge wparam.
    ControlProc(WM_CHAR, static_cast<WPARAM>(static_cast<uint8_t>(character)), 0);
  }
  NotifyChanged();
  return 1;
}

void CEditPane::ResignTarget() { (void)DoCommand(kCmdEditCommit); }

int32_t CEditPane::FindText(const char* pattern, int32_t flags) {
  if (hwnd == nullptr || pattern == nullptr || *pattern == 0) return 0;
  const std::string text = ControlText();
  size_t from = 0;
  if (flags & 1) {
    int32_t start = 0, end = 0;
    GetSelection(&start, &end);
    from = static_cast<size_t>(std::max(end, 0));
  }
  const size_t n = std::strlen(pattern);
  auto upper = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
  // The bound keeps the comparison inside the text and skips the loop when the pattern is longer
  // than what is left. The search doesn't wrap: in "Cat cat" with the selection ending at 3, "cat"
  // is found at 4 and 4 to 7 is selected; a further search from 7 finds nothing.
  for (size_t i = from; i + n <= text.size(); ++i) {
    size_t k = 0;
    while (k < n && upper(text[i + k]) == upper(pattern[k])) ++k;
    if (k == n) {
      SetSelection(static_cast<int32_t>(i), static_cast<int32_t>(i + n));
      return 1;
    }
  }
  return 0;
}

int32_t CEditPane::WriteText(CEditTextWriter* writer) {
  if (hwnd == nullptr || writer == nullptr) return kErrNoMemory;
  // The writer gets the control's text unconverted, with CR LF line ends, unlike the caller of
  // GetText.
  const std::string text = ControlText();
  return writer->Write(text.data(), static_cast<int32_t>(text.size()));
}

int32_t CEditPane::PrintText(const RECT& rect, int32_t draw, int32_t* done) {
  *done = -1;
  if (hwnd == nullptr) return nextLine;
  const std::string text = ControlText();
  PortFontInfo info{};
  PortGetFontInfo(&info);
  // Margin and tab width scale with the port's resolution: at 96 the margin is 13 and a tab 48.
  const int32_t margin = MulDiv(10, PortResolutionH(), 72);
  const int32_t left = rect.left + margin;
  const int32_t width = std::max(1, rect.right - rect.left - 2 * margin);
  const int32_t lineHeight = std::max(1, info.ascent + info.descent);
  const int32_t tabWidth = std::max(1, MulDiv(36, PortResolutionH(), 72));
  // The text may have become shorter since the last page, so the saved offset is brought back into
  // range.
  size_t position = static_cast<size_t>(std::clamp<int32_t>(nextLine, 0, static_cast<int32_t>(text.size())));
  int32_t y = rect.top;
  *done = 0;
  while (y + lineHeight <= rect.bottom) {
    size_t end = 0, next = 0;
    BreakPrintLine(text, position, width, &end, &next);
    // At the end of the text BreakPrintLine can't move on, which ends the loop here.
    if (next <= position) {
      *done = -1;
      break;
    }
    if (draw) {
      PortMoveTo(left, y + info.ascent);
      PrintTabbedText(text.data() + position, static_cast<int32_t>(end - position), left, tabWidth);
    }
    position = next;
    y += lineHeight;
  }
  // Catches text that ends exactly at the foot of the page, so no empty page follows. nextLine
  // stays at the end of the text; the caller must set it to 0 to print from the top again.
  if (position >= text.size()) *done = -1;
  nextLine = static_cast<int32_t>(position);
  return nextLine;
}

int32_t CEditPane::SetText(const char* text, int32_t length) {
  if (hwnd == nullptr) return 0;
  const std::string shown = EditTextToControl(text, length);
  // Setting the text scrolls a multi-line control back to the top, so the first visible line is
  // read before and restored after. For a single line this message answers a character index
  // instead, hence the multiLine test below.
  const LRESULT first = ControlProc(EM_GETFIRSTVISIBLELINE, 0, 0);
  ControlProc(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(shown.c_str()));
  if (multiLine && first > 0) ControlProc(EM_LINESCROLL, 0, first);
  return 0;
}

int32_t CEditPane::GetText(char* buffer, int32_t maximum) {
  if (buffer == nullptr || maximum <= 0) return 0;
  const std::string raw = ControlText();
  const std::string text = EditTextFromControl(raw.data(), static_cast<int32_t>(raw.size()));
  // maximum includes the closing zero, so at most maximum - 1 characters are copied and longer
  // text is cut.
  const int32_t n = std::min(static_cast<int32_t>(text.size()), maximum - 1);
  std::memcpy(buffer, text.data(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

// Counts the control's characters, line feeds included: for "a\r\nb" this is 4, while GetText
// gives 3.
int32_t CEditPane::GetTextLength() { return static_cast<int32_t>(ControlProc(WM_GETTEXTLENGTH, 0, 0)); }

void CEditPane::SetRefCon(int32_t value) {
  CBoxHostPane::SetRefCon(value);
  // The reference value doubles as the editable flag: 0 makes the pane read-only.
  SetEditable(value);
}

void CEditPane::SetEditable(int32_t flag) {
  editable = flag ? 1 : 0;
  ControlProc(EM_SETREADONLY, flag ? FALSE : TRUE, 0);
  if (!flag) ClearModified();
}

int32_t CEditPane::IsModified() { return ControlProc(EM_GETMODIFY, 0, 0) != 0 ? 1 : 0; }

void CEditPane::SetModified() { ControlProc(EM_SETMODIFY, 1, 0); }

// Both flags are cleared together; were changeNotified left set, the owner wouldn't hear of the
// next edit.
void CEditPane::ClearModified() {
  ControlProc(EM_SETMODIFY, 0, 0);
  changeNotified = 0;
}

void CEditPane::SetSelection(int32_t start, int32_t end) {
  // A start of 0 with an end of -1 selects the whole text.
  ControlProc(EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
}

void CEditPane::GetSelection(int32_t* start, int32_t* end) {
  DWORD a = 0, b = 0;
  ControlProc(EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  *start = static_cast<int32_t>(a);
  *end = static_cast<int32_t>(b);
}

int32_t CEditPane::InsertText(const char* text, int32_t length) {
  if (hwnd == nullptr || text == nullptr) return 0;
  bool cut = false;
  const int32_t taken = EditInsertLength(length, &cut);
  const std::string shown = EditTextToControl(text, taken);
  // FALSE keeps the replacement out of the control's undo. The limit counts the caller's
  // characters, so the LFs added by the conversion come on top of it.
  ControlProc(EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(shown.c_str()));
  ClearModified();
  return taken;
}

int32_t CEditPane::AppendText(const char* text, int32_t length) {
  const int32_t end = GetTextLength();
  // An empty selection at the end makes the replacement an append. InsertText takes a limited
  // piece, so a caller with more text must go on from the number answered.
  SetSelection(end, end);
  return InsertText(text, length);
}

void CEditPane::SetLimit(int32_t characters) { ControlProc(EM_LIMITTEXT, static_cast<WPARAM>(characters), 0); }

void CEditPane::NotifyChanged() {
  if (changeNotified || !IsModified()) return;
  // Set before the owner is called, so an edit made during that call doesn't notify again.
  changeNotified = 1;
  if (owner != nullptr) owner->EditorTextChanged(this);
}
