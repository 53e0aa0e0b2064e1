/*
 * Puts a prefix before a message subject, or raises the count of the one already there.
 * AddSubjectPrefix fetches the prefix text, scans the subject for that prefix, plain or counted,
 * and joins the pieces through Append, which keeps each length-prefixed result inside its limit.
 * The scan compares the bytes as they arrive, so it runs before the subject is converted to the
 * output code page.
 */
#include "server/service/subjprefix.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/klcodepage.h"
#include "runtime/klstrlist.h"
#include "server/store/access/adminchk.h"
#include "server/store/objects/openobj.h"

namespace {

constexpr int kPrefixList = 1090;
constexpr size_t kNewPrefixMax = 29;

const char* BuiltInPrefix(int item) {
  switch (item) {
    case kPrefixReply: return "Re: ";
    case kPrefixForward: return "Fwd: ";
    case kPrefixNDN: return "NDN: ";
    case kPrefixReceipt: return "Receipt: ";
    case kPrefixUnsend: return "Unsend: ";
    case 19: return "Declined: ";
    case 20: return "Accepted: ";
    case kPrefixCopy: return "Copy: ";
    case 13: return " Info";
    default: return "";
  }
}

// The inner minimum keeps the subtraction from wrapping when out is already at or over the
// maximum; what does not fit is dropped without notice.
void Append(unsigned char* out, const unsigned char* bytes, size_t n, size_t maximum) {
  n = std::min(n, maximum - std::min<size_t>(out[0], maximum));
  std::memcpy(out + 1 + out[0], bytes, n);
  out[0] = static_cast<unsigned char>(out[0] + n);
}

}  // namespace

void SubjectPrefixText(int item, unsigned char* out) {
  out[0] = 0;
  // A non-empty text from the string table wins. An item with neither text yields an empty prefix,
  // which leaves the subject without one.
  if (KLGetIndString(out, kPrefixList, item) != 0 && out[0] != 0) return;
  const char* text = BuiltInPrefix(item);
  out[0] = static_cast<unsigned char>(std::strlen(text));
  std::memcpy(out + 1, text, out[0]);
}

void AddSubjectPrefix(const unsigned char* subject, uint16_t codePage, unsigned char* out, uint16_t outCodePage,
                      int item) {
  unsigned char p[256] = {};
  SubjectPrefixText(item, p);
  unsigned char s[256] = {};
  s[0] = static_cast<unsigned char>(std::min<size_t>(subject != nullptr ? subject[0] : 0, kPrefixedSubjectMax));
  if (s[0] != 0) std::memcpy(s + 1, subject + 1, s[0]);
  const size_t plen = p[0];
  const size_t slen = s[0];

  // Find an old prefix: the stem, the count that follows it and where the old prefix ends.
  uint32_t count = 1;
  // For "Re(2): Hello" stem is 2, oldEnd 7 and count 3, which gives "Re", "(3): " and "Hello". A
  // count of 1 means that no old prefix was found.
  size_t stem = 0;
  size_t oldEnd = 0;  // characters of the subject the old prefix takes
  for (size_t i = 1; i <= plen && i <= slen; ++i) {
    if (s[i] == '(' && i > 1) {
      const unsigned char* close = static_cast<const unsigned char*>(std::memchr(s + i + 1, ')', slen - i));
      if (close == nullptr) break;
      const size_t j = static_cast<size_t>(close - s);
      // The count needs at least one digit, and two more characters must follow the bracket; this
      // also keeps oldEnd within slen for the subtraction below.
      if (j + 2 > slen || j == i + 1) break;
      uint32_t n = 0;
      // Nine digits at most, so that n + 1 fits in 32 bits.
      bool digits = j - i - 1 <= 9;
      for (size_t k = i + 1; k < j && digits; ++k) {
        digits = s[k] >= '0' && s[k] <= '9';
        n = n * 10 + static_cast<uint32_t>(s[k] - '0');
      }
      if (!digits) break;
      count = n + 1;
      stem = i - 1;
      oldEnd = j + 2;
      break;
    }
    if (s[i] != p[i]) break;
    // The prefix's last two characters make way for the count: "Re: " gives a stem of 2.
    if (i == plen) {
      count = 2;
      stem = plen >= 2 ? plen - 2 : 0;
      oldEnd = plen;
    }
  }

  const uint16_t from = codePage != 0 ? codePage : gItemCodePage;
  const uint16_t to = outCodePage != 0 ? outCodePage : gItemCodePage;
  if (from != to) ConvertPStrCodePage(s, from, to);
  out[0] = 0;
  if (count == 1) {
    Append(out, p + 1, plen, kPrefixedSubjectMax);
    Append(out, s + 1, slen, kPrefixedSubjectMax);
  } else {
    unsigned char prefix[64] = {};
    Append(prefix, s + 1, stem, kNewPrefixMax);
    char number[16];
    const int n = std::snprintf(number, sizeof number, "(%u): ", static_cast<unsigned>(count));
    Append(prefix, reinterpret_cast<const unsigned char*>(number), static_cast<size_t>(n), kNewPrefixMax);
    Append(out, prefix + 1, prefix[0], kPrefixedSubjectMax);
    Append(out, s + 1 + oldEnd, slen - oldEnd, kPrefixedSubjectMax);
  }
  KLPStrTruncateMB(out, kPrefixedSubjectMax, to);
}
