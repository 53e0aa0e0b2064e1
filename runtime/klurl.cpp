// The URL and mail-address scanner's state machine.
//
// States: 0 between candidates; 1 quoted local part of an address; 2 scheme, or a word
// that may become a host or an address; 3 after a scheme and its colon; 4 after one
// slash; 5 after two slashes; 6 host part of a URL; 7 path of a URL; 8 local part of an
// address; 9 blanks after a word, before the at sign; 10 after the at sign; 11 domain;
// 12 numeric domain in brackets; 13 after a host prefix and its period.
#include "runtime/klurl.h"

#include <cstring>

namespace {

// Finds URLs and mail addresses in a stream of bytes by growing one candidate at a time in a fixed
// buffer. Scan feeds PutChar, whose switch on the state either keeps a byte through Take or closes
// the candidate through End, which flushes it and then offers the same byte to HandleState0 as a
// possible new start. Flush judges the candidate by the state it reached and the periods counted,
// then reports it or treats it as plain text. The byte classes below choose the transitions. A
// text must be ended with a null Scan, or a candidate still open at its end stays undecided.
bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsAlnum(uint8_t c) { return IsLetter(c) || IsDigit(c); }
// strchr also finds the terminator, so without the first test a zero byte would belong to every
// set.
bool InSet(uint8_t c, const char* set) { return c != 0 && std::strchr(set, c) != nullptr; }

bool IsScheme(uint8_t c) { return IsAlnum(c) || InSet(c, "+-."); }
bool IsUrl(uint8_t c) { return IsAlnum(c) || InSet(c, "$-_.+!*'(),;/?:@&=%"); }
bool IsUrlPath(uint8_t c) { return IsUrl(c) || InSet(c, "{}|\\^~[]`#"); }
bool IsHost(uint8_t c) { return IsAlnum(c) || InSet(c, ".-"); }
bool IsBracket(uint8_t c) { return InSet(c, "()[]{}"); }
bool IsDomain(uint8_t c) { return IsAlnum(c) || InSet(c, ".-_"); }
// The closing bracket is included so that it enters the candidate, where Flush requires it as the
// last byte.
bool IsNumericDomain(uint8_t c) { return InSet(c, "0123456789.]"); }
bool IsTrailingPunctuation(uint8_t c) { return InSet(c, ",;:?"); }

bool IsMail(uint8_t c, bool in_quotes) {
  if (c < 0x20 || c > 0x7E) return false;
  return in_quotes || !InSet(c, " ()<>@,;:\\\".[]");
}

uint8_t LowerAscii(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c; }

// Lower case and without the period: ExactlyHostPrefix compares them before the period is taken.
constexpr const char* kHostPrefixes[] = {"qv", "www", "ftp", "www2", "www3", "news", "nntp"};

}  // namespace

CUrlScanner::CUrlScanner(int32_t pass_through, int32_t blank_ends_candidate)
    : pass_through_(pass_through), blank_ends_candidate_(blank_ends_candidate) {}

CUrlScanner::~CUrlScanner() = default;

void CUrlScanner::SetCodePage(int16_t code_page) {
  code_page_ = code_page;
  // Code pages above 32767 arrive negative in an int16_t; the cast restores the number for the
  // switch.
  const int cp = static_cast<uint16_t>(code_page);
  // Each range is given high bound first. Code page 932 gets 0x81 to 0x9F and 0xE0 to 0xEF; 936
  // gets 0x8E alone, because its high byte is 0, and 0xA1 to 0xFE.
  auto set = [this](uint8_t a_high, uint8_t a_low, uint8_t b_high, uint8_t b_low) {
    lead_ranges_[0] = a_high;
    lead_ranges_[1] = a_low;
    lead_ranges_[2] = b_high;
    lead_ranges_[3] = b_low;
  };
  switch (cp) {
    case 932:
    case 10001:
      set(0x9F, 0x81, 0xEF, 0xE0);
      break;
    case 936:
    case 949:
    case 10003:
    case 10025:
    case 20001:
      set(0, 0x8E, 0xFE, 0xA1);
      break;
    case 950:
    case 10002:
      set(0xFE, 0xA1, 0, 0);
      break;
    default:
      set(0, 0, 0, 0);
      break;
  }
}

void CUrlScanner::PassChar(uint8_t) {}
void CUrlScanner::OnUrl(const char*) {}
void CUrlScanner::OnUrlRange(uint32_t, uint32_t) {}
void CUrlScanner::OnMailAddress(const char*) {}
void CUrlScanner::OnMailAddressRange(uint32_t, uint32_t) {}
void CUrlScanner::OnStateChange(int32_t) {}

bool CUrlScanner::IsLeadByte(uint8_t c) const {
  // An unused range is 0, 0, which the loop would read as the byte 0 alone.
  if (c == 0) return false;
  for (int r = 0; r < 4; r += 2) {
    const uint8_t high = lead_ranges_[r];
    const uint8_t low = lead_ranges_[r + 1];
    if (high == 0 ? c == low : (c >= low && c <= high)) return true;
  }
  return false;
}

void CUrlScanner::Scan(const void* text, size_t length) {
  if (text == nullptr) {
    // Flush must come before the position is cleared, because Report works out the start offset
    // from it.
    Flush();
    position_ = 0;
    return;
  }
  const auto* p = static_cast<const uint8_t*>(text);
  for (size_t i = 0; i < length; ++i) PutChar(p[i]);
}

void CUrlScanner::Take(uint8_t c, int32_t next_state) {
  // PutChar ignores every byte while the candidate is full, so there is always room.
  if (length_ < kCandidateMax) buf_[length_++] = c;
  state_ = next_state;
}

// Flush has to run first: its Reset would otherwise wipe out the candidate that HandleState0 may
// start with c.
void CUrlScanner::End(uint8_t c) {
  Flush();
  HandleState0(c);
}

void CUrlScanner::Drop(uint8_t c) {
  if (pass_through_ == 1) PassChar(c);
}

void CUrlScanner::PeriodRule(uint8_t c, int32_t next_state) {
  if (c == '.' && previous_ == '.') {
    End(c);
    return;
  }
  if (c == '.') ++period_count_;
  Take(c, next_state);
}

bool CUrlScanner::EscapeStep(uint8_t c, int32_t state, EscapedByte escaped) {
  if (escape_pending_) {
    escape_pending_ = 0;
    // The three kinds differ only in how an escaped period is treated: kEscapedTaken ignores it,
    // kEscapedCounted counts it, and kEscapedPeriodRule counts it and also lets a double period
    // end the candidate.
    if (escaped == kEscapedPeriodRule) {
      PeriodRule(c, state);
      return true;
    }
    if (escaped == kEscapedCounted && c == '.') ++period_count_;
    Take(c, state);
    return true;
  }
  if (c == '\\' && in_quotes_) {
    escape_pending_ = 1;
    Take(c, state);
    return true;
  }
  return false;
}

void CUrlScanner::SetCloserFromPrevious() {
  switch (previous_) {
    case '(':
      expected_closer_ = ')';
      break;
    case '[':
      expected_closer_ = ']';
      break;
    case '{':
      expected_closer_ = '}';
      break;
    default:
      expected_closer_ = 0;
      break;
  }
}

bool CUrlScanner::CandidateEndsWith(const char* tail) const {
  const size_t n = std::strlen(tail);
  if (length_ < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (LowerAscii(buf_[length_ - n + i]) != LowerAscii(static_cast<uint8_t>(tail[i]))) return false;
  }
  return true;
}

bool CUrlScanner::ExactlyHostPrefix() const {
  for (const char* prefix : kHostPrefixes) {
    // Inside quotes the buffer also holds the opening quotation mark, hence the extra 1.
    if (length_ == std::strlen(prefix) + (in_quotes_ ? 1 : 0) && CandidateEndsWith(prefix)) return true;
  }
  return false;
}

void CUrlScanner::PutChar(uint8_t c) {
  if (length_ > 1024) return;
  if (pass_through_ == 1) OnStateChange(state_);

  const bool quoted = in_quotes_ != 0;
  const bool blanks_end = blank_ends_candidate_ != 0;
  switch (state_) {
    case 0:
      HandleState0(c);
      break;

    case 1:
      if (EscapeStep(c, 1, kEscapedTaken)) break;
      if (c == '"') {
        in_quotes_ = !in_quotes_;
        Take(c, 1);
      } else if (quoted) {
        if (IsScheme(c) || IsMail(c, true)) {
          Take(c, 1);
        } else {
          in_quotes_ = 0;
          End(c);
        }
      } else if (pending_lead_ == 0) {
        if (c == '@') {
          Take(c, 10);
        } else if (c == ':') {
          Take(c, 3);
        } else if (c == '.') {
          if (ExactlyHostPrefix()) {
            ++period_count_;
            Take(c, 13);
          } else {
            Take(c, 1);
          }
        } else if (c == ' ') {
          if (blanks_end) End(c);
          else Take(c, 1);
        } else if (IsMail(c, false)) {
          Take(c, 1);
        } else {
          End(c);
        }
      } else {
        pending_lead_ = 0;
        Take(c, 1);
      }
      break;

    case 2:
      // A double-byte character cannot continue a scheme or host name. End passes the lead byte to
      // HandleState0, which remembers it and then skips its trail byte.
      if (pending_lead_ != 0 || IsLeadByte(c)) {
        End(c);
      } else if (c == ':') {
        Take(c, 3);
      } else if (c == '.') {
        if (ExactlyHostPrefix()) {
          ++period_count_;
          Take(c, 13);
        } else {
          Take(c, 8);
        }
      } else if (IsScheme(c)) {
        Take(c, 2);
      } else if (IsMail(c, quoted)) {
        Take(c, 8);
      } else if (c == '@') {
        Take(c, 10);
      } else if (c == ' ' && !blanks_end) {
        // The word may still turn out to be a local part, as in "john @ x.com"; state 9 then waits
        // for the at sign.
        Take(c, 9);
      } else if (c == '"' && !quoted && (previous_ == ' ' || previous_ == '.')) {
        in_quotes_ = 1;
        Take(c, 1);
      } else {
        End(c);
      }
      break;

    case 3:
      if (c == '/') {
        Take(c, 4);
      } else if (CandidateEndsWith("mailto:")) {
        if (c == '"') {
          // Closes "mailto:" as plain text, so that mailto:"a b"@x.com is reported as the mail
          // address "a b"@x.com, quotation marks included, and not as a URL.
          Flush();
          in_quotes_ = !in_quotes_;
          Take(c, 8);
        } else if (IsUrl(c)) {
          Take(c, 7);
        } else {
          End(c);
        }
      } else if (CandidateEndsWith("news:") && IsHost(c)) {
        Take(c, 7);
      } else {
        End(c);
      }
      break;

    case 4:
      if (c == '/') Take(c, 5);
      else End(c);
      break;

    case 5:
      if (IsUrl(c)) Take(c, 6);
      else End(c);
      break;

    case 6:
      if (EscapeStep(c, 6, kEscapedPeriodRule)) break;
      if (c == '/') {
        Take(c, 7);
      } else if (IsUrl(c) && c != expected_closer_ && (!IsBracket(c) || expected_closer_ != 0)) {
        PeriodRule(c, 6);
      } else {
        End(c);
      }
      break;

    case 7:
      if (EscapeStep(c, 7, kEscapedCounted)) break;
      if (IsUrlPath(c) && c != expected_closer_ && (!IsBracket(c) || expected_closer_ != 0)) {
        PeriodRule(c, 7);
      } else {
        End(c);
      }
      break;

    case 8:
      if (EscapeStep(c, 8, kEscapedTaken)) break;
      if (pending_lead_ != 0) {
        pending_lead_ = 0;
        Take(c, 8);
      } else if (IsLeadByte(c)) {
        pending_lead_ = c;
        Take(c, 8);
      } else if (c == '@') {
        // Inside quotes an at sign is an ordinary character of the local part.
        Take(c, quoted ? 8 : 10);
      } else if (c == '"') {
        if (quoted) {
          in_quotes_ = 0;
          Take(c, 8);
        } else {
          End(c);
        }
      } else if (c == ' ' && !quoted) {
        if (blanks_end) End(c);
        else Take(c, 9);
      } else if (IsMail(c, quoted) || c == '.') {
        // Periods of the local part are not counted, so "a.b@host" ends with a count of 0 and
        // stays plain text.
        Take(c, 8);
      } else {
        SetCloserFromPrevious();
        End(c);
      }
      break;

    case 9:
      if (pending_lead_ == 0) {
        if (IsLeadByte(c)) {
          pending_lead_ = c;
          Take(c, 9);
        } else if (c == ' ' && !blanks_end) {
          Take(c, 9);
        } else if (c == '@') {
          Take(c, 10);
        } else {
          End(c);
        }
      } else {
        // Every blank and at sign is a valid second byte, so they stay in the word.
        pending_lead_ = 0;
        if (IsTrailByte(c)) Take(c, 9);
        else End(c);
      }
      break;

    case 10:
      if (c == ' ' && !blanks_end) {
        Take(c, 10);
      } else if (c == '[') {
        Take(c, 12);
      } else if (IsDomain(c)) {
        Take(c, 11);
      } else {
        End(c);
      }
      break;

    case 11:
      if (IsDomain(c) && c != expected_closer_) PeriodRule(c, 11);
      else End(c);
      break;

    case 12:
      if (IsNumericDomain(c)) PeriodRule(c, 12);
      else End(c);
      break;

    case 13:
      if (IsAlnum(c)) Take(c, 7);
      else End(c);
      break;

    default:
      End(c);
      break;
  }

  // Both fields are updated only after the switch. The handlers thus see the byte before c in
  // previous_, and a candidate closed by c ends exactly at position_.
  previous_ = c;
  ++position_;
}

void CUrlScanner::HandleState0(uint8_t c) {
  if (pending_lead_ != 0) {
    pending_lead_ = 0;
    // A byte that cannot be a trail byte is not swallowed; it falls through and is examined like
    // any other.
    if (IsTrailByte(c)) {
      Drop(c);
      return;
    }
  } else if (IsLeadByte(c)) {
    pending_lead_ = c;
    Drop(c);
    return;
  }

  if (IsScheme(c)) {
    SetCloserFromPrevious();
    Take(c, 2);
  } else if (c != ' ' && IsMail(c, false)) {
    Take(c, 8);
  } else if (c == '"') {
    in_quotes_ = !in_quotes_;
    Take(c, in_quotes_ ? 1 : 0);
  } else {
    Drop(c);
  }
}

void CUrlScanner::Flush() {
  if (length_ == 0) return;

  const bool url = state_ == 6 || state_ == 7;
  const bool mail = state_ == 11 || (state_ == 12 && previous_ == ']' && period_count_ == 3);
  bool plain = !(url || mail);
  size_t keep = length_;
  if (!plain) {
    if (mail && length_ > kMailMax) {
      keep = kMailMax;
    } else if (buf_[keep - 1] == '.') {
      if (period_count_ == 1) plain = true;
      else --keep;
    }
    if (period_count_ == 0) plain = true;
    if (!plain && keep > 1 && IsTrailingPunctuation(buf_[keep - 1])) --keep;
  }

  if (plain) {
    if (pass_through_ == 1) {
      for (size_t i = 0; i < length_; ++i) PassChar(buf_[i]);
    }
  } else {
    // The opening quotation mark of a quoted candidate is not part of a URL.
    size_t first = 0;
    if (url && in_quotes_ && buf_[0] == '"') {
      if (pass_through_ == 1) PassChar('"');
      first = 1;
    }
    Report(mail, first, keep);
  }
  // For a recognised candidate Report makes this call itself, before it hands on the bytes that
  // were cut off.
  if (pass_through_ == 1 && plain) OnStateChange(0);
  Reset();
}

void CUrlScanner::Report(bool mail, size_t first, size_t keep) {
  // position_ counts every byte of the candidate; the bytes after `keep` are taken out
  // of the reported range and handed on afterwards.
  const uint32_t length = static_cast<uint32_t>(keep - first);
  const uint32_t start = position_ - static_cast<uint32_t>(length_ - first);
  // The terminator may overwrite a byte that was cut off, so that byte is put back before the rest
  // is handed on. When keep is kCandidateMax, the terminator uses the buffer's spare last byte.
  const uint8_t saved = buf_[keep];
  buf_[keep] = 0;
  const char* text = reinterpret_cast<const char*>(buf_ + first);
  if (mail) {
    OnMailAddressRange(start, length);
    OnMailAddress(text);
  } else {
    OnUrlRange(start, length);
    OnUrl(text);
  }
  buf_[keep] = saved;
  if (pass_through_ == 1) {
    OnStateChange(0);
    for (size_t i = keep; i < length_; ++i) PassChar(buf_[i]);
  }
}

// previous_ and position_ are left alone because they describe the text, not the candidate;
// HandleState0 needs previous_ right after a flush to choose the closer.
void CUrlScanner::Reset() {
  state_ = 0;
  length_ = 0;
  period_count_ = 0;
}
