// Links in a text pane: web and mail addresses found anew from the characters around an
// offset, shown in the status bar, opened on a click in a read-only pane or with Open Link,
// and marked over the whole text on request. Opening is careful with what it is given:
// the text comes from messages other people wrote.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "client/graphics/openurl.h"
#include "client/text/textpane.h"

namespace {

constexpr int32_t kLinkBuffer = 1024;
constexpr int32_t kLinkMax = kLinkBuffer - 1;

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != 0; ++text, ++prefix) {
    if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix))) {
      return false;
    }
  }
  return true;
}

// The address as it is opened: a mail address with "mailto:" in front, a web address written
// without its scheme with "http://" or "ftp://".
std::string CompleteAddress(const char* text, int32_t kind) {
  std::string address(text);
  if (kind == kLinkMail) {
    if (!StartsWithNoCase(address.c_str(), "mailto:")) address = "mailto:" + address;
  } else if (kind == kLinkWeb) {
    if (StartsWithNoCase(address.c_str(), "www")) address = "http://" + address;
    if (StartsWithNoCase(address.c_str(), "ftp.")) address = "ftp://" + address;
    // A news server's name is no address the opener takes: it stays as written, and so
    // is refused below like any address without a scheme.
  }
  return address;
}

}  // namespace

int32_t CTextPane::GetLinkAt(int32_t offset, char* buffer, int32_t size, TextRect* rect, int32_t* start,
                             int32_t* end) {
  const int32_t length = doc_.TextLength();
  if (offset < 0 || offset > length) return 0;
  int32_t ws = WordBounds(std::min(offset + 1, length), true, false, false);
  const int32_t we = WordBounds(offset, false, false, false);
  if (start != nullptr) *start = ws;
  if (end != nullptr) *end = we;
  if (ws >= we) return 0;
  // Only the last 1023 characters before the end are examined: an address longer than
  // that is cut, and a cut address is no link.
  const bool cut = we - ws > kLinkBuffer;
  if (cut) ws = we - kLinkMax;
  char text[kLinkBuffer] = {};
  const int32_t n = std::min(we - ws, kLinkMax);
  memcpy(text, doc_.Text().data() + ws, size_t(n));
  text[n] = 0;
  CTextLinkScanner scanner;
  uint32_t ls = 0, le = 0;
  const int32_t kind = scanner.FindLinkAt(uint32_t(offset - ws), text, size_t(n), &ls, &le, this);
  if (kind == kLinkNone || le <= ls) return 0;
  const int32_t linkStart = ws + int32_t(ls), linkEnd = ws + int32_t(le);
  if (offset < linkStart || offset > linkEnd) return 0;
  if (cut && ls == 0) return 0;
  if (buffer != nullptr && size > 0) {
    buffer[0] = 0;
    if (linkEnd - linkStart < size) {
      memcpy(buffer, doc_.Text().data() + linkStart, size_t(linkEnd - linkStart));
      buffer[linkEnd - linkStart] = 0;
    }
  }
  if (rect != nullptr) {
    TextPosition a{}, b{};
    InitPosition(&a);
    InitPosition(&b);
    if (PositionAtOffset(linkStart, 0, &a) != 0 && PositionAtOffset(linkEnd, 1, &b) != 0) {
      *rect = TextRect{a.top, a.h, a.bottom, b.line == a.line ? b.h : a.right};
    }
  }
  if (start != nullptr) *start = linkStart;
  if (end != nullptr) *end = linkEnd;
  return kind;
}

int32_t CTextPane::LinkAtPoint(POINT pane, char* buffer, int32_t size, TextRect* rect, int32_t* start,
                               int32_t* end) {
  const int32_t offset = OffsetAtPoint(pane);
  if (offset < 0) return 0;
  const int32_t kind = GetLinkAt(offset, buffer, size, rect, start, end);
  if (kind != 0 && rect != nullptr) {
    rect->top -= viewRect.top;
    rect->bottom -= viewRect.top;
  }
  return kind;
}

std::string CTextPane::SelectedLink() {
  int32_t start = 0, end = 0;
  GetSelection(&start, &end);
  char text[kLinkBuffer] = {};
  int32_t examined = 0;
  for (int32_t at = start; at < doc_.TextLength() && at <= end && examined <= kLinkBuffer;) {
    int32_t ls = 0, le = 0;
    const int32_t kind = GetLinkAt(at, text, kLinkBuffer, nullptr, &ls, &le);
    if (kind != 0 && text[0] != 0) return CompleteAddress(text, kind);
    const int32_t next = std::max(le, at) + 1;
    examined += next - at;
    at = next;
  }
  return {};
}

bool CTextPane::SelectionHasLinks(bool all) {
  int32_t start = 0, end = 0;
  GetSelection(&start, &end);
  bool found = false;
  int32_t examined = 0;
  for (int32_t at = start; at < doc_.TextLength() && at <= end;) {
    int32_t ls = 0, le = 0;
    if (GetLinkAt(at, nullptr, 0, nullptr, &ls, &le) != 0) {
      found = true;
      if (!all) break;
    }
    const int32_t next = std::max(le, at) + 1;
    examined += next - at;
    at = next;
    if (examined > kLinkBuffer && !found) break;
  }
  return found;
}

int32_t CTextPane::OpenLink(char* buffer, int32_t kind) {
  if (buffer == nullptr || buffer[0] == 0) return 0;
  buffer[kLinkMax] = 0;
  const std::string address = CompleteAddress(buffer, kind);
  // A scheme put in front must not cut the address's end: refuse rather than open part of it.
  if (int32_t(address.size()) > kLinkMax) return 0;
  memcpy(buffer, address.c_str(), address.size() + 1);
  // An address the owner opened is done: one click opens one place.
  if (OpenLinkAddress(buffer)) return 1;
  // The text comes from other people: the address leaves only for the schemes the opener
  // takes and after the user agreed.
  return KLOpenURL(buffer) == 0 ? 1 : 0;
}

bool CTextPane::CanChangeRange(uint32_t start, uint32_t end, uint32_t flags) {
  if (end < start || end > uint32_t(doc_.TextLength())) return false;
  // The scanner's candidates lie in a buffer that starts at 0 in find mode; only whole-text
  // passes (MarkRange) check the document.
  if (!rescanning_) return true;
  return CanChangeText(nullptr, int32_t(start), int32_t(end - start), flags);
}

void CTextPane::MarkRange(uint32_t start, uint32_t end, int32_t /*kind*/) {
  if (end <= start) return;
  CStyle* there = doc_.Styles().GetStyleAt(int32_t(start), true);
  if (there != nullptr && (there->attrs_ & 0x01) != 0) return;
  CTextStyle link;
  link.attrs_ = 0x01;
  CBodyObject* none = nullptr;
  doc_.Styles().ApplyToRange(int32_t(start), int32_t(end), &link, StyleChange{{kChangeAttrsOr, 0, 0, 0}}, &none, false);
  linksChanged_ = true;
}

void CTextPane::RescanLinks() {
  linksChanged_ = false;
  rescanning_ = true;
  CTextLinkScanner scanner;
  (void)scanner.MakeLinks(doc_.Text().data(), doc_.Text().size(), this);
  rescanning_ = false;
  if (linksChanged_) Relayout();
}
