#include "runtime/klconvea.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kESC = 0x1B;
constexpr uint8_t kSO = 0x0E;
constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kSS2 = 0x8E;  // EUC prefix of a half-width katakana byte

enum class Set { kSingle, kDouble, kKana };
enum class Family { kJapanese, kChinese, kKorean };

bool IsShiftJISForm(uint16_t cp) { return cp == 932 || cp == kCodePageMacJapanese; }
bool IsEUCForm(uint16_t cp) {
  return cp == kCodePageEUCJapanese || cp == 936 || cp == kCodePageMacSimpChinese || cp == 949 ||
         cp == kCodePageMacKorean;
}
bool IsSevenBitForm(uint16_t cp) { return cp == kCodePageJIS7 || cp == kCodePageKorean7 || cp == kCodePageChinese7; }

Family FamilyOf(uint16_t cp) {
  switch (cp) {
    case 936:
    case kCodePageMacSimpChinese:
    case kCodePageChinese7:
      return Family::kChinese;
    case 949:
    case kCodePageMacKorean:
    case kCodePageKorean7:
      return Family::kKorean;
    default:
      return Family::kJapanese;
  }
}

const char* SingleEscape(Family f) {
  return f == Family::kJapanese ? "\x1B(J" : f == Family::kChinese ? "\x1B(T" : "\x1B(B";
}
const char* DoubleEscape(Family f) {
  return f == Family::kJapanese ? "\x1B$B" : f == Family::kChinese ? "\x1B$(A" : "\x1B$(C";
}
constexpr const char* kKanaEscape = "\x1B(I";

bool InRange(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }
bool IsPrintable(uint8_t b) { return InRange(b, 0x20, 0x7E); }
bool IsSJISLead(uint8_t b) { return InRange(b, 0x81, 0x9F) || InRange(b, 0xE0, 0xEF); }
bool IsSJISTrail(uint8_t b) { return InRange(b, 0x40, 0x7E) || InRange(b, 0x80, 0xFC); }
bool PassesLineEnds(int32_t kind) { return kind == kConvertBytes || kind == kConvertEastAsianRaw; }

// The destination of a step: never written beyond its room.
class Out {
 public:
  Out(uint8_t* p, size_t room) : p_(p), room_(room) {}
  size_t Free() const { return room_ - n_; }
  size_t Written() const { return n_; }
  void Put(uint8_t b) {
    if (n_ < room_) p_[n_++] = b;
  }
  void Put(const char* seq) {
    while (*seq) Put(static_cast<uint8_t>(*seq++));
  }
  bool LineEnd(int32_t kind) { return KLPutLineEnd(p_, room_, &n_, kind); }

 private:
  uint8_t* p_;
  size_t room_;
  size_t n_ = 0;
};

// A 7-bit output that tracks which set is active and writes escape sequences on changes.
class SevenBitOut : public Out {
 public:
  SevenBitOut(uint8_t* p, size_t room, Family family) : Out(p, room), family_(family) {}
  void Enter(Set set) {
    if (set == set_) return;
    Put(set == Set::kSingle ? SingleEscape(family_) : set == Set::kDouble ? DoubleEscape(family_) : kKanaEscape);
    set_ = set;
  }
  // A line end returns to the single-byte set first.
  bool LineEnd(int32_t kind) {
    Enter(Set::kSingle);
    return Out::LineEnd(kind);
  }

 private:
  Family family_;
  Set set_ = Set::kSingle;
};

// Reads the escape sequence at p[0] == ESC; returns the bytes it takes and updates *set
// when it selects one. A sequence cut off by the end of the text takes what is left.
size_t ReadEscape(const uint8_t* p, size_t left, Set* set) {
  if (left < 2) return left;
  const uint8_t a = p[1];
  if (a == '$') {
    if (left < 3) return left;
    if (p[2] == '(') {
      if (left < 4) return left;
      if (InRange(p[3], '@', 'C')) *set = Set::kDouble;
      return 4;
    }
    if (InRange(p[2], '@', 'B')) *set = Set::kDouble;
    return 3;
  }
  if (a == '(') {
    if (left < 3) return left;
    const uint8_t b = p[2];
    if (b == 'B' || b == 'H' || b == 'J' || b == 'T') *set = Set::kSingle;
    if (b == 'I') *set = Set::kKana;
    return 3;
  }
  if (a == '&') return left < 3 ? left : 3;
  return 2;
}

// Ends a step: the destination length becomes the bytes written; returns the bytes read.
uint16_t Finish(const Out& out, uint16_t* dstLen, size_t read) {
  *dstLen = static_cast<uint16_t>(out.Written());
  return static_cast<uint16_t>(read);
}

// When a line end starts at p and the kind does not pass CR and LF as bytes, writes the
// kind's line end and returns the bytes it takes; otherwise 0.
template <class O>
size_t TakeLineEnd(O& out, const uint8_t* p, size_t left, int32_t kind) {
  if (PassesLineEnds(kind)) return 0;
  const size_t eol = KLLineEndAt(p, left);
  if (eol) (void)out.LineEnd(kind);
  return eol;
}

typedef uint16_t (*Step)(const uint8_t*, uint16_t, uint8_t*, uint16_t*, int32_t, uint16_t, uint16_t);

// Two steps through the 7-bit form: the first into a middle buffer, the second from it in
// mode 5 into the destination. When the second step cannot take all of the middle text (the
// destination form is longer), the first step is run again with less room, so that the
// consumed count never claims source bytes whose text was not written.
uint16_t TwoSteps(Step first, Step second, const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen,
                  int32_t kind, uint16_t srcCp, uint16_t dstCp) {
  const uint16_t room = *dstLen;
  std::vector<uint8_t> mid(room);
  std::vector<uint8_t> out(room);
  uint16_t limit = room;
  for (;;) {
    uint16_t midLen = limit;
    const uint16_t consumed = first(src, srcLen, mid.data(), &midLen, kind, srcCp, kCodePageJIS7);
    uint16_t outLen = room;
    const uint16_t taken = midLen ? second(mid.data(), midLen, out.data(), &outLen, kConvertBytes, kCodePageJIS7, dstCp) : 0;
    if (taken >= midLen || consumed == 0) {
      if (!midLen) outLen = 0;
      std::memcpy(dst, out.data(), outLen);
      *dstLen = outLen;
      return consumed;
    }
    const uint16_t cut = static_cast<uint16_t>(std::max<int>(midLen - taken, 1));
    limit = limit > cut ? static_cast<uint16_t>(limit - cut) : 0;
  }
}

}  // namespace

int32_t CEastAsianConverter::SetCodePages(uint16_t source, uint16_t dest) {
  if (!KLIsMultiByteCodePage(source) || !KLIsMultiByteCodePage(dest)) return -1;
  fSource = source;
  fDest = dest;
  return 0;
}

uint16_t CEastAsianConverter::Convert(const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen,
                                      int32_t mode) {
  if (KLConvertArgsMissing(src, srcLen, dst, dstLen)) return 0;
  int32_t kind = KLLineEndKind(mode, fSource, fDest);
  if (kind == kConvertEastAsianRaw && !(IsShiftJISForm(fSource) && IsShiftJISForm(fDest))) kind = kConvertBytes;

  if (fSource == fDest) {
    if (IsShiftJISForm(fSource)) return KLShiftJISCopy(src, srcLen, dst, dstLen, kind, fSource, fDest);
    return CCodeConverter::Convert(src, srcLen, dst, dstLen, kind);
  }
  if (IsEUCForm(fSource) && IsSevenBitForm(fDest)) {
    return KLEUCToSevenBit(src, srcLen, dst, dstLen, kind, fSource, fDest);
  }
  if (fSource == kCodePageEUCJapanese && IsShiftJISForm(fDest)) {
    return TwoSteps(KLEUCToSevenBit, KLSevenBitToShiftJIS, src, srcLen, dst, dstLen, kind, fSource, fDest);
  }
  if (IsSevenBitForm(fSource) && IsEUCForm(fDest)) {
    return KLSevenBitToEUC(src, srcLen, dst, dstLen, kind, fSource, fDest);
  }
  if (IsSevenBitForm(fSource) && IsShiftJISForm(fDest)) {
    return KLSevenBitToShiftJIS(src, srcLen, dst, dstLen, kind, fSource, fDest);
  }
  if (IsShiftJISForm(fSource) && IsShiftJISForm(fDest)) {
    return KLShiftJISCopy(src, srcLen, dst, dstLen, kind, fSource, fDest);
  }
  if (IsShiftJISForm(fSource) && IsSevenBitForm(fDest)) {
    return KLShiftJISToSevenBit(src, srcLen, dst, dstLen, kind, fSource, fDest);
  }
  if (IsShiftJISForm(fSource) && fDest == kCodePageEUCJapanese) {
    return TwoSteps(KLShiftJISToSevenBit, KLSevenBitToEUC, src, srcLen, dst, dstLen, kind, fSource, fDest);
  }
  *dstLen = 0;
  return 0;
}

uint16_t KLSevenBitToEUC(const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen, int32_t kind,
                         uint16_t /*srcCodePage*/, uint16_t dstCodePage) {
  if (KLConvertArgsMissing(src, srcLen, dst, dstLen)) return 0;
  Out out(dst, *dstLen);
  // EUC-JP marks a half-width katakana byte with 0x8E; the other EUC forms have none.
  const bool kanaPrefix = dstCodePage == kCodePageEUCJapanese;
  Set set = Set::kSingle;
  size_t i = 0;
  while (i < srcLen && out.Free() > 5) {
    const uint8_t b = src[i];
    if (b == kESC) {
      i += ReadEscape(src + i, srcLen - i, &set);
      continue;
    }
    if (const size_t eol = TakeLineEnd(out, src + i, srcLen - i, kind)) {
      i += eol;
      continue;
    }
    if (set == Set::kSingle) {
      if (IsPrintable(b) || b == kCR || b == kLF) out.Put(b);
    } else if (set == Set::kDouble) {
      if (InRange(b, 0x21, 0x7E)) out.Put(static_cast<uint8_t>(b + 0x80));
    } else if (InRange(b, 0x21, 0x5E)) {
      if (kanaPrefix) out.Put(kSS2);
      out.Put(static_cast<uint8_t>(b + 0x80));
    } else if (b == kSO && i + 1 < srcLen && InRange(src[i + 1], 0xA1, 0xDF)) {
      out.Put(kSS2);
      out.Put(src[++i]);
    }
    ++i;
  }
  return Finish(out, dstLen, i);
}

uint16_t KLEUCToSevenBit(const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen, int32_t kind,
                         uint16_t srcCodePage, uint16_t /*dstCodePage*/) {
  if (KLConvertArgsMissing(src, srcLen, dst, dstLen)) return 0;
  SevenBitOut out(dst, *dstLen, FamilyOf(srcCodePage));
  size_t i = 0;
  while (i < srcLen && out.Free() > 10) {
    const uint8_t b = src[i];
    if (const size_t eol = TakeLineEnd(out, src + i, srcLen - i, kind)) {
      i += eol;
      continue;
    }
    if (InRange(b, 0xA1, 0xFE)) {
      out.Enter(Set::kDouble);
      out.Put(static_cast<uint8_t>(b - 0x80));
    } else if (b == kSS2 || b == kSO || b == 0x00) {
      // A katakana prefix takes the byte after it; without one after it, it is dropped and
      // the next byte is read afresh.
      if (i + 1 < srcLen && InRange(src[i + 1], 0xA1, 0xFE)) {
        out.Enter(Set::kKana);
        out.Put(static_cast<uint8_t>(src[++i] - 0x80));
      }
    } else if (IsPrintable(b) || b == kCR || b == kLF) {
      out.Enter(Set::kSingle);
      out.Put(b);
    }
    ++i;
  }
  out.Enter(Set::kSingle);
  return Finish(out, dstLen, i);
}

uint16_t KLShiftJISToSevenBit(const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen, int32_t kind,
                              uint16_t /*srcCodePage*/, uint16_t /*dstCodePage*/) {
  if (KLConvertArgsMissing(src, srcLen, dst, dstLen)) return 0;
  SevenBitOut out(dst, *dstLen, Family::kJapanese);
  size_t i = 0;
  while (i < srcLen && out.Free() > 10) {
    const uint8_t b = src[i];
    if (const size_t eol = TakeLineEnd(out, src + i, srcLen - i, kind)) {
      i += eol;
      continue;
    }
    if (IsSJISLead(b)) {
      // A lead byte without a valid trail byte after it is dropped.
      if (i + 1 < srcLen && IsSJISTrail(src[i + 1])) {
        const uint8_t t = src[++i];
        const int lead = b - (b >= 0xA0 ? 0xB0 : 0x70);
        const int c1 = lead * 2 - (t < 0x9F ? 1 : 0);
        const int c2 = t < 0x9F ? t - (t >= 0x80 ? 0x20 : 0x1F) : t - 0x7E;
        out.Enter(Set::kDouble);
        out.Put(static_cast<uint8_t>(c1));
        out.Put(static_cast<uint8_t>(c2));
      }
    } else if (InRange(b, 0xA1, 0xDF)) {
      out.Enter(Set::kKana);
      out.Put(static_cast<uint8_t>(b - 0x80));
    } else {
      out.Enter(Set::kSingle);
      out.Put(b);
    }
    ++i;
  }
  out.Enter(Set::kSingle);
  return Finish(out, dstLen, i);
}

uint16_t KLSevenBitToShiftJIS(const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen, int32_t kind,
                              uint16_t /*srcCodePage*/, uint16_t /*dstCodePage*/) {
  if (KLConvertArgsMissing(src, srcLen, dst, dstLen)) return 0;
  Out out(dst, *dstLen);
  Set set = Set::kSingle;
  size_t i = 0;
  size_t pending = SIZE_MAX;  // index of the first byte of an unfinished pair
  while (i < srcLen && out.Free() > 5) {
    const uint8_t b = src[i];
    if (b == kESC) {
      pending = SIZE_MAX;
      i += ReadEscape(src + i, srcLen - i, &set);
      continue;
    }
    if (const size_t eol = TakeLineEnd(out, src + i, srcLen - i, kind)) {
      pending = SIZE_MAX;
      i += eol;
      continue;
    }
    if (set == Set::kSingle) {
      if (IsPrintable(b) || b == kCR || b == kLF) out.Put(b);
    } else if (set == Set::kDouble) {
      if (InRange(b, 0x21, 0x7E)) {
        if (pending == SIZE_MAX) {
          pending = i;
        } else {
          const int c1 = src[pending];
          const int c2 = b;
          pending = SIZE_MAX;
          out.Put(static_cast<uint8_t>(((c1 + 1) >> 1) + (c1 >= 0x5F ? 0xB0 : 0x70)));
          out.Put(static_cast<uint8_t>(c1 & 1 ? c2 + (c2 >= 0x60 ? 0x20 : 0x1F) : c2 + 0x7E));
        }
      }
    } else if (InRange(b, 0x21, 0x5E)) {
      out.Put(static_cast<uint8_t>(b + 0x80));
    } else if (b == kSO && i + 1 < srcLen && InRange(src[i + 1], 0xA1, 0xDF)) {
      out.Put(src[++i]);
    }
    ++i;
  }
  // Stopped for room with half a pair read: that byte is not consumed. At the end of the
  // text a lone half is dropped.
  if (pending != SIZE_MAX && i < srcLen) i = pending;
  return Finish(out, dstLen, i);
}

uint16_t KLShiftJISCopy(const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen, int32_t kind,
                        uint16_t /*srcCodePage*/, uint16_t /*dstCodePage*/) {
  if (KLConvertArgsMissing(src, srcLen, dst, dstLen)) return 0;
  if (kind == kConvertBytes) {
    const uint16_t n = std::min(srcLen, *dstLen);
    std::memmove(dst, src, n);
    *dstLen = n;
    return n;
  }
  Out out(dst, *dstLen);
  size_t i = 0;
  while (i < srcLen && out.Free() > 0) {
    const uint8_t b = src[i];
    if ((IsSJISLead(b) || InRange(b, 0xF0, 0xFC)) && i + 1 < srcLen && IsSJISTrail(src[i + 1])) {
      if (out.Free() < 2) break;
      out.Put(b);
      out.Put(src[i + 1]);
      i += 2;
      continue;
    }
    if (kind != kConvertEastAsianRaw) {
      if (const size_t eol = KLLineEndAt(src + i, srcLen - i)) {
        if (!out.LineEnd(kind)) break;
        i += eol;
        continue;
      }
    }
    out.Put(b);
    ++i;
  }
  return Finish(out, dstLen, i);
}
