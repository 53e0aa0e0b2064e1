// CUrlScanner finds URLs and mail addresses in running text.
//
// Text is fed in pieces of any size; a byte-at-a-time state machine keeps the current
// candidate in a fixed buffer and, when the candidate ends, decides whether it is a URL,
// a mail address or plain text. Owners derive from it and override the report
// operations. Recognised: scheme URLs (scheme, ':', "//", host, path), "mailto:" and
// "news:" URLs, bare host names that start with qv, www, ftp, www2, www3, news or nntp
// and a period, and mail addresses with quoted local parts, display words before the at
// sign and bracketed numeric domains. A URL or address needs at least one counted
// period. Lead bytes of the East Asian code pages keep double-byte characters whole.
//
// The scanner has no errors and allocates nothing. A candidate of more than 1,024 bytes
// freezes it (bytes are ignored, not counted) until the text is ended; a mail address
// longer than 256 bytes is reported cut to 256 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

class CUrlScanner {
 public:
  // Bytes a candidate may hold; one more byte of the buffer keeps the reported text
  // terminated.
  static constexpr size_t kCandidateMax = 1025;
  static constexpr size_t kMailMax = 256;

  // pass_through == 1: bytes that belong to no candidate go to PassChar and
  // OnStateChange is called; any other value drops them. blank_ends_candidate != 0: a
  // blank always ends a candidate; 0: blanks may stand before a mail address's at sign.
  // The code page starts as 10000 with no lead bytes; owners call SetCodePage next.
  CUrlScanner(int32_t pass_through, int32_t blank_ends_candidate);

  // Virtual operations, in slot order.
  virtual ~CUrlScanner();
  // Stores the code page and sets the lead-byte ranges for it.
  virtual void SetCodePage(int16_t code_page);
  // A byte that belongs to no candidate (pass-through mode only).
  virtual void PassChar(uint8_t c);
  // A recognised URL, zero-terminated; the text is valid during the call only.
  virtual void OnUrl(const char* text);
  // Its position: offset of its first byte since the text began, and its length.
  // Called just before OnUrl.
  virtual void OnUrlRange(uint32_t start, uint32_t length);
  virtual void OnMailAddress(const char* text);
  virtual void OnMailAddressRange(uint32_t start, uint32_t length);
  // Pass-through mode: the state before each byte is handled, and 0 after each
  // candidate ends.
  virtual void OnStateChange(int32_t state);

  // Feeds `length` bytes. A null text ends the text: the last candidate is decided and
  // reported, and positions count from 0 again.
  void Scan(const void* text, size_t length);
  // One step of the state machine.
  void PutChar(uint8_t c);
  // Decides and reports the current candidate; nothing when there is none.
  void Flush();

  bool IsLeadByte(uint8_t c) const;
  static bool IsTrailByte(uint8_t c) { return c >= 0x20; }

  int16_t code_page() const { return code_page_; }
  int32_t state() const { return state_; }
  uint32_t position() const { return position_; }

  CUrlScanner(const CUrlScanner&) = delete;
  CUrlScanner& operator=(const CUrlScanner&) = delete;

 private:
  void HandleState0(uint8_t c);
  void Take(uint8_t c, int32_t next_state);
  void End(uint8_t c);
  void Drop(uint8_t c);
  void PeriodRule(uint8_t c, int32_t next_state);
  // What an escaped byte gets in the states that know escapes.
  enum EscapedByte { kEscapedTaken, kEscapedCounted, kEscapedPeriodRule };
  // The escape rules of states 1, 6, 7 and 8: a byte after a backslash is taken without
  // being examined, and a backslash inside quotes starts an escape. Returns whether c was
  // handled.
  bool EscapeStep(uint8_t c, int32_t state, EscapedByte escaped);
  void SetCloserFromPrevious();
  bool ExactlyHostPrefix() const;
  bool CandidateEndsWith(const char* tail) const;
  // Reports buf_[first, keep) as a URL or an address, then hands buf_[keep, length_) on.
  void Report(bool mail, size_t first, size_t keep);
  void Reset();

  uint8_t buf_[kCandidateMax + 1] = {};
  size_t length_ = 0;  // bytes in the candidate
  int32_t pass_through_;
  int32_t state_ = 0;
  int16_t code_page_ = 10000;
  int32_t in_quotes_ = 0;
  int32_t blank_ends_candidate_;
  int32_t escape_pending_ = 0;
  int32_t period_count_ = 0;
  uint8_t previous_ = 0;
  uint8_t pending_lead_ = 0;
  uint8_t expected_closer_ = 0;
  uint32_t position_ = 0;
  // Range A high, range A low, range B high, range B low; a high byte of 0 means the
  // range holds its low byte alone.
  uint8_t lead_ranges_[4] = {};
};
