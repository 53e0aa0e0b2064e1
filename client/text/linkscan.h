// The link scanner: finds web and mail addresses in document text, to mark every one as a
// link or to find the one under an offset. The recognising is the runtime's address
// scanner's; this class decides what to do with each candidate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klurl.h"

// Kinds of candidate.
enum : int32_t { kLinkNone = 0, kLinkWeb = 1, kLinkMail = 2 };

// What the scanner asks of the pane whose text it scans (the text pane implements it).
class CTextLinkTarget {
 public:
  virtual ~CTextLinkTarget() = default;
  // Find mode's accept questions, asked with the candidate's start; yes by default.
  virtual bool AcceptWebCandidate(uint32_t) { return true; }
  virtual bool AcceptMailCandidate(uint32_t) { return true; }
  // Whether the range [start, end) may change under the given condition flags (16 for
  // links); a refused candidate is ignored.
  virtual bool CanChangeRange(uint32_t start, uint32_t end, uint32_t flags) = 0;
  // Marks the range [start, end) as a link of the kind.
  virtual void MarkRange(uint32_t start, uint32_t end, int32_t kind) = 0;
};

inline constexpr uint32_t kLinkChangeFlags = 16;

class CTextLinkScanner : public CUrlScanner {
 public:
  // Scans in the runtime's current code page.
  CTextLinkScanner();

  // Apply mode: marks every accepted address of the text as a link. Returns the kind of the
  // last candidate found (kLinkNone when none).
  int32_t MakeLinks(const void* text, size_t length, CTextLinkTarget* pane);
  // Find mode: the kind of the last accepted candidate (kLinkNone when none); *start and
  // *end get the candidate that holds `offset` (its end included), or 0 and 0.
  int32_t FindLinkAt(uint32_t offset, const void* text, size_t length, uint32_t* start, uint32_t* end,
                     CTextLinkTarget* pane);

 protected:
  void OnUrlRange(uint32_t start, uint32_t length) override;
  void OnMailAddressRange(uint32_t start, uint32_t length) override;

 private:
  int32_t Run(const void* text, size_t length);
  void Candidate(int32_t kind, uint32_t start, uint32_t length);

  uint32_t offset_ = 0;
  int32_t found_ = kLinkNone;
  uint32_t foundStart_ = 0;
  uint32_t foundLength_ = 0;
  bool hit_ = false;
  CTextLinkTarget* pane_ = nullptr;
  int32_t mode_ = 0;  // 1 apply, 0 find
};
