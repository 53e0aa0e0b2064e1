/*
 * Keeps the current code page and a chain of converters, and converts, scans and cuts text with
 * them. KLInitTextConverter builds the chain; without it, conversion between different pages is a
 * plain copy in kConvertBytes mode and gives nothing in the other modes. KLConvertText picks the
 * converter for a pair, deals with overlapping buffers and calls Convert, which returns the bytes
 * read and reports the bytes written through dstLen. The multi-byte text functions do not need the
 * chain: they tell characters apart by fixed lead-byte ranges, except KLCharNext and KLCharPrev,
 * which ask the system.
 */
#include "runtime/klcodepage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/codepages.h"
#include "platform/win32/nls.h"
#include "runtime/klchartab.h"
#include "runtime/klconvea.h"
#include "runtime/klreset.h"

namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;
constexpr int32_t kOutOfMemory = 4802;

// Set by KLSetCodePage and KLInitTextConverter. Reloading or disposing of the converters leaves it
// alone.
uint16_t gCodePage = kCodePageWinLatin1;
// Null before initialisation, after disposal and when the build failed, so its users here test it
// first.
std::unique_ptr<CCodeConverterList> gConverterList;

// Walks the source, writing map(byte) for ordinary bytes and the kind's line end for each
// CR LF, lone CR and lone LF, while source remains and the destination has room. A CR LF
// that does not fit whole is left for a later call. Returns the bytes read.
template <class Map>
uint16_t LineEndPass(const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen, int32_t kind, Map map) {
  // dstLen carries the room on entry and the bytes written on return, so the room is taken before
  // the count replaces it.
  const size_t room = *dstLen;
  size_t in = 0;
  size_t out = 0;
  while (in < srcLen && out < room) {
    const uint8_t b = src[in];
    if (b != kCR && b != kLF) {
      dst[out++] = map(b);
      ++in;
      continue;
    }
    // A CR in the last source byte counts as a lone one. Text passed in pieces therefore yields
    // two line ends where a piece stops between CR and LF.
    const size_t eol = KLLineEndAt(src + in, srcLen - in);
    if (eol) {
      // Stops before the line end is counted as read. For "a", CR, LF into room 2 with CR LF
      // wanted, only "a" is written and 1 is returned.
      if (!KLPutLineEnd(dst, room, &out, kind)) break;
      in += eol;
    } else {
      dst[out++] = map(src[in++]);
    }
  }
  *dstLen = static_cast<uint16_t>(out);
  return static_cast<uint16_t>(in);
}

// Compares half-open ranges as integers, since the pointers may belong to different buffers.
// Ranges that only touch do not overlap.
bool Overlap(const void* a, size_t na, const void* b, size_t nb) {
  auto pa = reinterpret_cast<uintptr_t>(a);
  auto pb = reinterpret_cast<uintptr_t>(b);
  return pa < pb + nb && pb < pa + na;
}

// Converts through `conv`; when source and destination overlap and the conversion could
// write ahead of what it has read, the source is copied first.
uint16_t ConvertWith(CCodeConverter& conv, const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen,
                     int32_t mode) {
  // Working in place is fine when both start at the same byte and no write can pass the read
  // position. A shifted overlap has no such guarantee and takes the copy. dstLen must not be null
  // here when both buffers are given; KLConvertText checks that.
  if (src && dst && Overlap(src, srcLen, dst, *dstLen) && !(src == dst && conv.NeverLengthens(mode))) {
    std::string copy(reinterpret_cast<const char*>(src), srcLen);
    return conv.Convert(reinterpret_cast<const uint8_t*>(copy.data()), srcLen, dst, dstLen, mode);
  }
  return conv.Convert(src, srcLen, dst, dstLen, mode);
}

// Code pages collected by the enumeration callback (which has no context argument).
std::vector<std::string>* gEnumerated = nullptr;

BOOL CollectCodePage(LPSTR text) {
  if (gEnumerated) gEnumerated->emplace_back(text);
  return TRUE;
}

// Gives null instead of throwing when memory runs out, which Build turns into kOutOfMemory.
template <class T>
std::unique_ptr<T> NewConverter() {
  return std::unique_ptr<T>(new (std::nothrow) T());
}

// The 'QVlb' table id of a code page's family, or 0.
int16_t LineBreakTableId(uint16_t codePage) {
  // A Macintosh page shares the table of its Windows counterpart. Pages outside these four
  // families, 1361 among them, have no table and get 0, which makes the line-break tests answer
  // no.
  switch (codePage) {
    case 932:
    case kCodePageMacJapanese:
      return 932;
    case 936:
    case kCodePageMacSimpChinese:
      return 936;
    case 949:
    case kCodePageMacKorean:
      return 949;
    case 950:
    case kCodePageMacTradChinese:
      return 950;
    default:
      return 0;
  }
}

int32_t LineBreakTest(const char* pos, uint16_t codePage, int32_t list) {
  const int16_t id = LineBreakTableId(codePage);
  if (!pos || !id) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(pos);
  // The second byte is read only when the first one leads a double-byte character. In page 932 the
  // bytes 0x81 0x41 give 0x8141, the form in which the table lists its characters.
  const uint16_t character = KLIsDoubleByteAt(pos, codePage) ? static_cast<uint16_t>(p[0] << 8 | p[1]) : p[0];
  return KLReadTableResource(kLineBreakResType, id, [&](const uint8_t* data, size_t size) {
    return KLLineBreakListHas(data, size, list, character);
  });
}

// Whether the first byte can start a double-byte character by the runtime's own rules.
bool IsLeadFirst(uint8_t b, uint16_t codePage) {
  // The ranges are fixed here and not asked of the system, so cutting and searching text give the
  // same result whichever code pages are installed.
  switch (codePage) {
    case 932:
    case kCodePageMacJapanese:
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF);
    case 936:
    case 949:
    case kCodePageMacKorean:
    case kCodePageMacSimpChinese:
    case kCodePageEUCJapanese:
      return b == 0x8E || (b >= 0xA1 && b <= 0xFE);
    case 950:
    case kCodePageMacTradChinese:
      return b >= 0xA1 && b <= 0xFE;
    default:
      return false;  // single-byte pages, 1361, 20002-20004
  }
}

// A double-byte character at p within [p, end): a dangling lead byte is a character alone.
bool DoubleAt(const uint8_t* p, const uint8_t* end, uint16_t codePage) {
  // A second byte below 0x20 is a control character or the terminator and must not be swallowed:
  // 0x81 followed by CR counts as two characters.
  return end - p >= 2 && IsLeadFirst(p[0], codePage) && p[1] >= 0x20;
}

// The length of the longest run of whole characters of [text, text + len) that fits in
// `maximum` bytes.
size_t WholeCharsWithin(const uint8_t* text, size_t len, size_t maximum, uint16_t codePage) {
  const uint8_t* end = text + len;
  size_t n = 0;
  // In page 932 the bytes 0x41 0x82 0xA0 are two characters. A maximum of 2 gives 1, because the
  // second character would be split, and a maximum of 3 gives 3.
  while (n < len) {
    const size_t w = DoubleAt(text + n, end, codePage) ? 2 : 1;
    if (n + w > maximum) break;
    n += w;
  }
  return n;
}

// A length byte cannot hold more than 255, and a negative maximum leaves no room at all.
size_t Clamp255(int32_t maximum) { return maximum < 0 ? 0 : std::min<size_t>(static_cast<size_t>(maximum), 255); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Shared line-end helpers

int32_t KLLineEndKind(int32_t mode, uint16_t srcCodePage, uint16_t dstCodePage) {
  // Turns the two relative modes into a concrete line end. Other modes pass through unchanged, so
  // callers deal with kConvertBytes before relying on the result as a line end.
  if (mode == kConvertDestLineEnds) return KLCodePageLineEnd(dstCodePage);
  if (mode == kConvertSourceLineEnds) return KLCodePageLineEnd(srcCodePage);
  return mode;
}

// Returns the length of the line end at p: 2 for CR LF, 1 for a lone CR or LF, 0 for anything
// else. CR LF is tested first so that the pair is not taken as two line ends.
size_t KLLineEndAt(const uint8_t* p, size_t left) {
  if (left == 0) return 0;
  if (p[0] == kCR) return left >= 2 && p[1] == kLF ? 2 : 1;
  return p[0] == kLF ? 1 : 0;
}

bool KLConvertArgsMissing(const uint8_t* src, uint16_t srcLen, const uint8_t* dst, uint16_t* dstLen) {
  if (!src || !dst || !dstLen || srcLen == 0 || *dstLen == 0) {
    // The length is cleared so that a caller who looks only at dstLen sees that nothing was
    // written.
    if (dstLen) *dstLen = 0;
    return true;
  }
  return false;
}

bool KLPutLineEnd(uint8_t* dst, size_t room, size_t* written, int32_t kind) {
  // Needs *written to be at most room, or the unsigned difference wraps. A line end is written
  // whole or not at all, and false means that the caller has to stop.
  const size_t free = room - *written;
  switch (kind) {
    case kConvertLineEndCR:
    case kConvertLineEndLF:
      if (free < 1) return false;
      dst[(*written)++] = kind == kConvertLineEndCR ? kCR : kLF;
      return true;
    case kConvertLineEndCRLF:
      if (free < 2) return false;
      dst[(*written)++] = kCR;
      dst[(*written)++] = kLF;
      return true;
    default:
      return true;  // a kind without line ends drops them
  }
}

// ---------------------------------------------------------------------------------------
// Converters

uint16_t CCodeConverter::Convert(const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen,
                                 int32_t mode) {
  if (KLConvertArgsMissing(src, srcLen, dst, dstLen)) return 0;
  if (mode == kConvertBytes) {
    const uint16_t n = std::min(srcLen, *dstLen);
    // The buffers may be the same, as when KLConvertCString converts in place, so this has to be a
    // move.
    std::memmove(dst, src, n);
    *dstLen = n;
    return n;
  }
  return LineEndPass(src, srcLen, dst, dstLen, KLLineEndKind(mode, fSource, fDest), [](uint8_t b) { return b; });
}

int32_t CCodeConverter::SetCodePages(uint16_t codePage) {
  fSource = codePage;
  fDest = codePage;
  return 0;
}

bool CCodeConverter::NeverLengthens(int32_t mode) const {
  // The only growth comes from a lone CR or LF turned into CR LF. ConvertWith relies on this
  // answer to convert in place.
  return mode == kConvertBytes || KLLineEndKind(mode, fSource, fDest) != kConvertLineEndCRLF;
}

uint16_t CTableConverter::Convert(const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen,
                                  int32_t mode) {
  if (KLConvertArgsMissing(src, srcLen, dst, dstLen)) return 0;
  // The table has no usable contents until SetTable has succeeded, so nothing is read or written.
  if (!fLoaded) {
    *dstLen = 0;
    return 0;
  }
  // With equal pages the bytes stay as they are and the table is not consulted.
  if (fSource == fDest) return CCodeConverter::Convert(src, srcLen, dst, dstLen, mode);
  if (mode == kConvertBytes) {
    const uint16_t n = std::min(srcLen, *dstLen);
    for (uint16_t i = 0; i < n; ++i) dst[i] = fTable[src[i]];
    *dstLen = n;
    return n;
  }
  // Line ends are recognised in the source bytes and written directly, so the table's entries for
  // CR and LF are not used here. In kConvertBytes mode above they are.
  return LineEndPass(src, srcLen, dst, dstLen, KLLineEndKind(mode, fSource, fDest),
                     [this](uint8_t b) { return fTable[b]; });
}

int32_t CTableConverter::SetTable(const uint8_t* data, size_t size) {
  // Checked before any field changes, so a table that is too short leaves the converter as it was.
  if (!data || size < kCharTableSize) return -1;
  // Both page numbers are big-endian: the bytes 0x27 0x10 give 10000, and 0x04 0xE4 give 1252.
  fSource = static_cast<uint16_t>(data[0] << 8 | data[1]);
  fDest = static_cast<uint16_t>(data[2] << 8 | data[3]);
  std::memcpy(fTable, data + 4, sizeof(fTable));
  fLoaded = 1;
  return 0;
}

int32_t CTableConverter::Load(int16_t id) {
  // The -1 at the end is the answer when the resource does not exist, so a missing table and a
  // short one look alike to Build.
  return KLReadTableResource(kCharTableResType, id,
                             [this](const uint8_t* data, size_t size) { return SetTable(data, size); }, -1);
}

CCodeConverterList::~CCodeConverterList() { Clear(); }

void CCodeConverterList::Clear() {
  // The sorted list holds plain pointers into the chain, so it is emptied before the converters
  // are destroyed.
  fSorted.clear();
  // Unlink one by one so a long chain is not freed by recursion.
  while (fFirst) fFirst = std::move(fFirst->fNext);
  fLast = nullptr;
  fCount = 0;
}

void CCodeConverterList::Append(std::unique_ptr<CCodeConverter> conv) {
  // The address is kept because conv is empty once it has been moved into the chain.
  CCodeConverter* raw = conv.get();
  if (fLast) {
    fLast->fNext = std::move(conv);
  } else {
    fFirst = std::move(conv);
  }
  fLast = raw;
  ++fCount;
}

void CCodeConverterList::InsertTable(std::unique_ptr<CCodeConverter> conv) {
  // Puts the table right behind the first converter that reads the page this one writes. The
  // search ends before the last element, so an insertion here never changes fLast; with no match,
  // or one at the end, Append does the work.
  for (CCodeConverter* c = fFirst.get(); c && c != fLast; c = c->fNext.get()) {
    if (c->fSource == conv->fDest) {
      conv->fNext = std::move(c->fNext);
      c->fNext = std::move(conv);
      ++fCount;
      return;
    }
  }
  Append(std::move(conv));
}

bool CCodeConverterList::BuildSorted() {
  fSorted.clear();
  for (CCodeConverter* c = fFirst.get(); c; c = c->fNext.get()) fSorted.push_back(c);
  // Orders by group, then destination, then source, and this order decides what Resolve answers.
  // It is separate from the chain, so promoting a converter later does not change those answers.
  std::stable_sort(fSorted.begin(), fSorted.end(), [](const CCodeConverter* a, const CCodeConverter* b) {
    const int32_t ga = KLCodePageGroup(a->fDest);
    const int32_t gb = KLCodePageGroup(b->fDest);
    if (ga != gb) return ga < gb;
    if (a->fDest != b->fDest) return a->fDest < b->fDest;
    return a->fSource < b->fSource;
  });
  // The walk must meet as many converters as were counted; a difference means that the links and
  // fCount disagree.
  return static_cast<int32_t>(fSorted.size()) == fCount;
}

// A failure can leave the list partly filled, so callers throw the list away unless the result is
// 0.
KLErr CCodeConverterList::Build() {
  Clear();

  // System converters, one for each code page the system has fonts for.
  std::vector<std::string> names;
  gEnumerated = &names;
  const BOOL listed = EnumSystemCodePagesA(CollectCodePage, CP_INSTALLED);
  gEnumerated = nullptr;
  if (!listed) return -1;
  for (const std::string& name : names) {
    const long number = std::strtol(name.c_str(), nullptr, 10);
    // The range is checked before the number is narrowed to 16 bits; text that is not a number
    // gives 0 and is skipped.
    if (number <= 0 || number > 0xFFFF || !IsValidCodePage(static_cast<UINT>(number))) continue;
    const auto codePage = static_cast<uint16_t>(number);
    const int32_t charSet = KLCodePageToCharSet(codePage);
    // Character set 1 is what KLCodePageToCharSet gives for a page it does not know. Otherwise the
    // platform must realise the very set asked for, not a substitute.
    if (charSet == 1 || vell::platform::RealisedCharSet(charSet) != charSet) continue;
    const uint16_t page = KLValidOrAnsiCodePage(codePage);
    if (KLIsMultiByteCodePage(page)) {
      auto conv = NewConverter<CEastAsianConverter>();
      if (!conv) return kOutOfMemory;
      // A page that the converter refuses is left out, and the build goes on.
      if (conv->SetCodePages(page, page) == 0) Append(std::move(conv));
    } else {
      auto conv = NewConverter<CCodeConverter>();
      if (!conv) return kOutOfMemory;
      (void)conv->SetCodePages(page);
      Append(std::move(conv));
    }
  }

  // Table converters from the 'CHST' resources; one that does not load is skipped.
  for (int16_t id : KLTableResourceIds(kCharTableResType)) {
    auto conv = NewConverter<CTableConverter>();
    if (!conv) return kOutOfMemory;
    if (conv->Load(id) == 0) InsertTable(std::move(conv));
  }

  // East Asian pairs.
  static const uint16_t kPairs[][2] = {
      {932, 10001},   {932, 20002},   {932, 20001},   {10001, 932},   {10001, 20002}, {10001, 20001},
      {20001, 932},   {20001, 10001}, {20001, 20002}, {20002, 932},   {20002, 10001}, {20002, 20001},
      {936, 10025},   {936, 20004},   {10025, 936},   {10025, 20004}, {20004, 936},   {20004, 10025},
      {949, 10003},   {949, 20003},   {10003, 949},   {10003, 20003}, {20003, 10003}, {20003, 949},
  };
  // Each direction has its own entry because the lookup matches source and destination exactly.
  // Within each of the three families every ordered pair is listed.
  for (const auto& pair : kPairs) {
    auto conv = NewConverter<CEastAsianConverter>();
    if (!conv) return kOutOfMemory;
    KL_TRY(conv->SetCodePages(pair[0], pair[1]));
    Append(std::move(conv));
  }

  // Sorting comes last because it takes a snapshot of the chain; a converter added afterwards
  // would be unknown to Resolve.
  return BuildSorted() ? KLErr(0) : KLErr(-1);
}

// Moves the converter it finds to the front, so pairs in frequent use are found quickly. Looking
// up C in the chain A, B, C leaves C, A, B with B as the last. The list keeps ownership of the
// result.
CCodeConverter* CCodeConverterList::FindAndPromote(uint16_t src, uint16_t dst) {
  CCodeConverter* prev = nullptr;
  CCodeConverter* cur = fFirst.get();
  while (cur && !(cur->fSource == src && cur->fDest == dst)) {
    prev = cur;
    cur = cur->fNext.get();
  }
  // Covers two cases: no match, which returns null, and a match that is already first and needs no
  // move.
  if (!cur || !prev) return cur;
  std::unique_ptr<CCodeConverter> owned = std::move(prev->fNext);  // owns cur
  // Closes the gap before cur->fNext is overwritten below; in the other order the rest of the
  // chain would be lost.
  prev->fNext = std::move(cur->fNext);
  if (fLast == cur) fLast = prev;
  cur->fNext = std::move(fFirst);
  fFirst = std::move(owned);
  return cur;
}

uint16_t CCodeConverterList::Resolve(uint16_t codePage) const {
  // The first match in sorted order wins. With the table 10000 to 1252 loaded, 10000 resolves to
  // 1252, because destination 1252 is in group 0 and destination 10000 in group 1. A page without
  // a converter resolves to itself.
  for (const CCodeConverter* c : fSorted) {
    if (c->fSource == codePage) return c->fDest;
  }
  return codePage;
}

uint16_t CCodeConverterList::GetSystemCodePage() const { return KLGetSystemCodePage(); }

// ---------------------------------------------------------------------------------------
// Code-page facts

uint16_t KLGetCodePage() { return gCodePage; }
uint16_t KLCurrentCodePage() { return gCodePage; }

// Returns the former page so that a caller can put it back later. The new value is not checked.
uint16_t KLSetCodePage(uint16_t codePage) {
  const uint16_t previous = gCodePage;
  gCodePage = codePage;
  return previous;
}

uint16_t KLResolveCodePage(uint16_t codePage) {
  return gConverterList ? gConverterList->Resolve(codePage) : codePage;
}

int32_t KLIsMultiByteCodePage(uint16_t codePage) {
  // Page 1361 counts as multi-byte here although IsLeadFirst knows no lead bytes for it, so
  // KLTextHasMultiByte still answers 0 for text in that page.
  switch (codePage) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 1361:
    case kCodePageMacJapanese:
    case kCodePageMacTradChinese:
    case kCodePageMacKorean:
    case kCodePageMacSimpChinese:
    case kCodePageEUCJapanese:
    case kCodePageJIS7:
    case kCodePageKorean7:
    case kCodePageChinese7:
      return 1;
    default:
      return 0;
  }
}

int32_t KLCodePageLineEnd(uint16_t codePage) {
  // The number alone decides: all pages from kCodePageMacRoman upward, not only the Macintosh
  // ones, end lines with CR.
  return codePage < kCodePageMacRoman ? kConvertLineEndCRLF : kConvertLineEndCR;
}

uint16_t KLScriptToCodePage(int32_t script) {
  const int32_t page = kCodePageMacRoman + script;
  // A negative script gives the Roman page, and the upper bound keeps the cast to 16 bits from
  // wrapping.
  return static_cast<uint16_t>(std::clamp<int32_t>(page, kCodePageMacRoman, 0xFFFF));
}

// Pages below kCodePageMacRoman all give script 0, so going to a script and back does not restore
// them.
int32_t KLCodePageToScript(uint16_t codePage) { return std::max<int32_t>(codePage - kCodePageMacRoman, 0); }

int32_t KLGetSystemScript() { return -1; }

void KLFontActivated(int32_t /*fontNumber*/) {}

uint16_t KLValidCodePage(uint16_t codePage) {
  // Answers 0 for an unusable page, where KLValidOrAnsiCodePage falls back to kCodePageWinLatin1.
  return codePage < kCodePageNone && IsValidCodePage(codePage) ? codePage : 0;
}

uint16_t KLValidOrAnsiCodePage(uint16_t codePage) {
  return IsValidCodePage(codePage) ? codePage : kCodePageWinLatin1;
}

uint16_t KLGetSystemCodePage() { return KLValidOrAnsiCodePage(static_cast<uint16_t>(GetACP())); }

uint16_t KLCharSetToCodePage(int32_t charSet) {
  switch (charSet) {
    case 0: return 1252;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return kCodePageNone;
  }
}

int32_t KLCodePageToCharSet(uint16_t codePage) {
  // Several pages share a character set, so this is no exact inverse of KLCharSetToCodePage: 437
  // gives 0, and 0 gives 1252.
  switch (codePage) {
    case 437: case 819: case 850: case 852: case 863: case 1252: return 0;
    case 737: case 851: case 869: case 1253: return 161;
    case 775: case 1257: return 186;
    case 855: case 1251: return 204;
    case 857: case 1254: return 162;
    case 862: case 1255: return 177;
    case 864: case 1256: return 178;
    case 874: return 222;
    case 932: case 10001: return 128;
    case 936: case 10025: return 134;
    case 949: return 129;
    case 950: case 10002: return 136;
    case 1250: return 238;
    case 1361: return 130;
    case 10000: return 77;
    default: return 1;
  }
}

int32_t KLCodePageGroup(uint16_t codePage) {
  // A lower group sorts earlier in BuildSorted and is preferred by Resolve. The single cases come
  // first and the ranges after them; a page that fits neither is in group 2, ahead of those in
  // group 3.
  switch (codePage) {
    case 932: case 936: case 950: case 1361:
      return 0;
    case 10021: case 10025: case 10029: case 10079: case 10081:
      return 1;
    case 437: case 720: case 737: case 775: case 819: case 855: case 857: case 869: case 874: case 949:
      return 3;
    default:
      break;
  }
  if (codePage >= 1250 && codePage <= 1257) return 0;
  if (codePage >= 10000 && codePage <= 10007) return 1;
  if ((codePage >= 708 && codePage <= 711) || (codePage >= 850 && codePage <= 852) ||
      (codePage >= 860 && codePage <= 866)) {
    return 3;
  }
  return 2;
}

// ---------------------------------------------------------------------------------------
// Conversion

uint16_t KLConvertText(const void* src, uint16_t srcLen, uint16_t srcCodePage, void* dst, uint16_t* dstLen,
                       uint16_t dstCodePage, int32_t mode) {
  const auto* in = static_cast<const uint8_t*>(src);
  auto* out = static_cast<uint8_t*>(dst);
  // Remembered because a converter sets *dstLen to 0 when it fails, and the plain copy below still
  // needs the original room.
  const uint16_t room = dstLen ? *dstLen : 0;
  uint16_t consumed = 0;
  if (gConverterList && dstLen) {
    if (CCodeConverter* conv = gConverterList->FindAndPromote(srcCodePage, dstCodePage)) {
      consumed = ConvertWith(*conv, in, srcLen, out, dstLen, mode);
    } else if (srcCodePage == dstCodePage) {
      CCodeConverter temp;
      (void)temp.SetCodePages(srcCodePage);
      consumed = ConvertWith(temp, in, srcLen, out, dstLen, mode);
    }
  }
  if (consumed != 0 || !dstLen) return consumed;
  // With no converter, or one that read nothing, byte mode passes the text on unconverted. The
  // other modes report nothing read and nothing written.
  if (mode == kConvertBytes && in && out) {
    const uint16_t n = std::min(srcLen, room);
    std::memmove(out, in, n);
    *dstLen = n;
    return n;
  }
  *dstLen = 0;
  return 0;
}

uint16_t KLConvertCString(char* text, uint16_t srcCodePage, uint16_t dstCodePage) {
  if (!text) return 0;
  // The length has to fit 16 bits. A longer text is cut, since the terminator is then written at
  // or before byte 65535.
  const auto len = static_cast<uint16_t>(strnlen(text, 0xFFFF));
  uint16_t written = len;
  const uint16_t consumed = KLConvertText(text, len, srcCodePage, text, &written, dstCodePage, kConvertBytes);
  // The conversion is given len bytes of room, so this index lies at most on the old terminator or
  // on the cut.
  text[written] = 0;
  return consumed;
}

void KLInitTextConverter() {
  gConverterList.reset(new (std::nothrow) CCodeConverterList());
  if (!gConverterList) return;
  if (gConverterList->Build() != 0) {
    // An incomplete list is not kept; conversions then behave as if there were no converters.
    gConverterList.reset();
    return;
  }
  const uint16_t language = KLLanguageFileCodePage();
  // Happens after the list is in place, because resolving needs it. With no language file open the
  // current page stays as it was.
  if (language != kCodePageNone) gCodePage = KLResolveCodePage(language);
}

// The pointer is borrowed and becomes invalid when the converters are reloaded or disposed of.
CCodeConverterList* KLGetConverterList() { return gConverterList.get(); }

void KLDisposeTextConverter() { gConverterList.reset(); }

void KLReloadConverters() {
  std::unique_ptr<CCodeConverterList> fresh(new (std::nothrow) CCodeConverterList());
  // The new list is built completely before it replaces the old one, so a failure leaves the
  // working converters in use. Success destroys the old ones along with any pointers to them.
  if (!fresh || fresh->Build() != 0) return;
  gConverterList = std::move(fresh);
}

// ---------------------------------------------------------------------------------------
// Multi-byte text

const char* KLCharNext(const char* /*start*/, const char* pos, uint16_t codePage) {
  if (!pos) return pos;
  const char* next = CharNextExA(codePage, pos, 0);
  // The system call does not move past a terminator, so one byte is added to guarantee progress.
  // Loops must therefore test for the terminator themselves.
  return next > pos ? next : pos + 1;
}

const char* KLCharPrev(const char* start, const char* pos, uint16_t codePage) {
  return CharPrevExA(codePage, start, pos, 0);
}

int32_t KLIsDoubleByteAt(const char* pos, uint16_t codePage) {
  if (!pos) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(pos);
  // For text whose end is not known: the second byte is read only after a lead byte, so a
  // terminated text is not overrun. DoubleAt is the variant with a bound.
  return IsLeadFirst(p[0], codePage) && p[1] >= 0x20 ? 1 : 0;
}

// Walks from the start because a byte taken alone does not show whether it is the second half of a
// character. With a double-byte character at offsets 0 and 1, both pos 0 and pos 1 give offset 2.
const char* KLNextCharPos(const char* start, const char* pos, uint16_t codePage) {
  const char* p = start;
  while (p <= pos) p += KLIsDoubleByteAt(p, codePage) ? 2 : 1;
  return p;
}

namespace {

int32_t HasMultiByte(const uint8_t* text, size_t len, int32_t limit, uint16_t codePage) {
  if (!text || !KLIsMultiByteCodePage(codePage)) return 0;
  // A limit of 0 or less, or one beyond the text, means the whole text.
  const size_t n = (limit <= 0 || static_cast<size_t>(limit) > len) ? len : static_cast<size_t>(limit);
  // Single steps are enough, because everything before the first hit is one byte long. The test
  // sees the whole text, so a character that begins inside the limit and ends beyond it counts.
  for (size_t i = 0; i < n; ++i) {
    if (DoubleAt(text + i, text + len, codePage)) return 1;
  }
  return 0;
}

}  // namespace

int32_t KLTextHasMultiByte(const uint8_t* pstr, int32_t limit, uint16_t codePage) {
  return pstr ? HasMultiByte(pstr + 1, pstr[0], limit, codePage) : 0;
}

int32_t KLCTextHasMultiByte(const char* text, int32_t limit, uint16_t codePage) {
  return text ? HasMultiByte(reinterpret_cast<const uint8_t*>(text), std::strlen(text), limit, codePage) : 0;
}

void KLPStrCopyMB(uint8_t* dst, const uint8_t* src, int32_t maximum, uint16_t codePage) {
  if (!dst || !src) return;
  // The maximum excludes the length byte, so dst needs room for one byte more. The move below
  // allows both strings to be the same buffer.
  const size_t n = WholeCharsWithin(src + 1, src[0], Clamp255(maximum), codePage);
  std::memmove(dst + 1, src + 1, n);
  dst[0] = static_cast<uint8_t>(n);
}

void KLPStrCatMB(uint8_t* dst, const uint8_t* src, int32_t maximum, uint16_t codePage) {
  if (!dst || !src) return;
  const size_t limit = Clamp255(maximum);
  // Shortening dst first keeps limit - have from going below zero. With limit 5, 3 bytes in dst
  // and two double-byte characters in src, 2 bytes are free and one character is added.
  KLPStrTruncateMB(dst, static_cast<int32_t>(limit), codePage);
  const size_t have = dst[0];
  const size_t n = WholeCharsWithin(src + 1, src[0], limit - have, codePage);
  std::memmove(dst + 1 + have, src + 1, n);
  dst[0] = static_cast<uint8_t>(have + n);
}

void KLPStrTruncateMB(uint8_t* pstr, int32_t maximum, uint16_t codePage) {
  if (!pstr) return;
  const size_t limit = Clamp255(maximum);
  if (pstr[0] <= limit) return;
  pstr[0] = static_cast<uint8_t>(WholeCharsWithin(pstr + 1, pstr[0], limit, codePage));
}

void KLCStrTruncateMB(char* text, int32_t maximum, uint16_t codePage) {
  if (!text) return;
  const size_t len = std::strlen(text);
  // The limit counts bytes without the terminator and is not held to 255, as there is no length
  // byte here.
  const size_t limit = maximum < 0 ? 0 : static_cast<size_t>(maximum);
  if (len <= limit) return;
  text[WholeCharsWithin(reinterpret_cast<const uint8_t*>(text), len, limit, codePage)] = 0;
}

const char* KLStrStrMB(const char* text, const char* pattern, uint16_t codePage) {
  if (!text || !pattern) return nullptr;
  const size_t plen = std::strlen(pattern);
  const auto* t = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = t + std::strlen(text);
  // Advances by whole characters so that a match cannot begin in the middle of one. In page 932
  // the second byte of 0x83 0x5C equals a backslash, and a search for a backslash passes over it.
  // An empty pattern matches at the start.
  for (const uint8_t* p = t; static_cast<size_t>(end - p) >= plen; p += DoubleAt(p, end, codePage) ? 2 : 1) {
    if (std::memcmp(p, pattern, plen) == 0) return reinterpret_cast<const char*>(p);
    if (p == end) break;
  }
  return nullptr;
}

int32_t KLIsNoLineStartChar(const char* pos, uint16_t codePage) { return LineBreakTest(pos, codePage, 1); }

int32_t KLIsNoLineEndChar(const char* pos, uint16_t codePage) { return LineBreakTest(pos, codePage, 0); }

void KLResetCodePageForTest() {
  gConverterList.reset();
  gCodePage = kCodePageWinLatin1;
}
