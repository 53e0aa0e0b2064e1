// Link scanner over the runtime's address scanner.
#include "client/text/linkscan.h"

#include "runtime/klcodepage.h"

// The code page is taken once, when the scanner is made, so a later change of the runtime's code
// page does not reach an existing scanner through this class.
CTextLinkScanner::CTextLinkScanner() : CUrlScanner(0, 1) { SetCodePage(static_cast<int16_t>(KLGetCodePage())); }

int32_t CTextLinkScanner::Run(const void* text, size_t length) {
  found_ = kLinkNone;
  foundStart_ = foundLength_ = 0;
  hit_ = false;
  if (text != nullptr && length != 0) Scan(text, length);
  Scan(nullptr, 0);  // decides the last candidate
  // With pane_ null again, Candidate ignores anything reported outside a run, and the caller's
  // pane is not kept past the call.
  pane_ = nullptr;
  return found_;
}

int32_t CTextLinkScanner::MakeLinks(const void* text, size_t length, CTextLinkTarget* pane) {
  pane_ = pane;
  mode_ = 1;
  return Run(text, length);
}

int32_t CTextLinkScanner::FindLinkAt(uint32_t offset, const void* text, size_t length, uint32_t* start,
                                     uint32_t* end, CTextLinkTarget* pane) {
  pane_ = pane;
  mode_ = 0;
  offset_ = offset;
  const int32_t kind = Run(text, length);
  *start = hit_ ? foundStart_ : 0;
  *end = hit_ ? foundStart_ + foundLength_ : 0;
  return kind;
}

void CTextLinkScanner::OnUrlRange(uint32_t start, uint32_t length) { Candidate(kLinkWeb, start, length); }

void CTextLinkScanner::OnMailAddressRange(uint32_t start, uint32_t length) { Candidate(kLinkMail, start, length); }

void CTextLinkScanner::Candidate(int32_t kind, uint32_t start, uint32_t length) {
  if (pane_ == nullptr) return;
  // The accept questions belong to find mode; the CanChangeRange test below applies to both modes,
  // so a refused range is neither marked nor found.
  if (mode_ == 0) {
    const bool accepted = kind == kLinkWeb ? pane_->AcceptWebCandidate(start) : pane_->AcceptMailCandidate(start);
    if (!accepted) return;
  }
  if (!pane_->CanChangeRange(start, start + length, kLinkChangeFlags)) return;
  found_ = kind;
  if (mode_ == 1) {
    pane_->MarkRange(start, start + length, kind);
  } else if (offset_ >= start && offset_ <= start + length) {
    // The end counts as inside: a candidate at 5 of length 4 is hit by offsets 5 to 9. When two
    // candidates hold the offset, the later one replaces the earlier.
    foundStart_ = start;
    foundLength_ = length;
    hit_ = true;
  }
}
