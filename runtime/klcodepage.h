// Code pages and text conversion.
//
// All text in the system is 8-bit text in a numbered code page: Windows numbers, 10000 + n
// for Macintosh script n, 20000 for "none", 20001-20004 for the pseudo code pages of the
// East Asian converters (klconvea.h) and 20005 for plain 7-bit ASCII. The runtime keeps one
// current code page (1252 at start), converts text through a list of converters built at
// start-up (KLInitTextConverter), and knows how to step, cut and search multi-byte text
// without splitting a character.
//
// Single-threaded: the converter list, its most-recently-used order and the current code
// page are process-wide and unprotected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/klerr.h"

inline constexpr uint16_t kCodePageWinLatin1 = 1252;
inline constexpr uint16_t kCodePageMacRoman = 10000;
inline constexpr uint16_t kCodePageMacJapanese = 10001;
inline constexpr uint16_t kCodePageMacTradChinese = 10002;
inline constexpr uint16_t kCodePageMacKorean = 10003;
inline constexpr uint16_t kCodePageMacSimpChinese = 10025;
inline constexpr uint16_t kCodePageNone = 20000;
inline constexpr uint16_t kCodePageEUCJapanese = 20001;
inline constexpr uint16_t kCodePageJIS7 = 20002;       // ISO-2022-JP style escape sequences
inline constexpr uint16_t kCodePageKorean7 = 20003;
inline constexpr uint16_t kCodePageChinese7 = 20004;
inline constexpr uint16_t kCodePagePlainASCII = 20005;  // accents dropped; table converters only

// Conversion modes: what the line ends of the output become.
enum : int32_t {
  kConvertDestLineEnds = 0,    // the destination code page's convention
  kConvertSourceLineEnds = 1,  // the source code page's convention
  kConvertLineEndCR = 2,
  kConvertLineEndLF = 3,
  kConvertLineEndCRLF = 4,
  kConvertBytes = 5,         // bytes map one for one; CR and LF are ordinary bytes
  kConvertEastAsianRaw = 6,  // East Asian converters only; elsewhere line ends are dropped
};

// ---------------------------------------------------------------------------------------
// Converters

// The base converter: handles only a source code page equal to the destination (it changes
// line ends, or copies in mode 5). Both code pages start as 20000.
class CCodeConverter {
 public:
  CCodeConverter() = default;
  virtual ~CCodeConverter() = default;
  CCodeConverter(const CCodeConverter&) = delete;
  CCodeConverter& operator=(const CCodeConverter&) = delete;

  // Converts up to `srcLen` bytes into `dst`, which has room for `*dstLen` bytes. Returns the
  // source bytes consumed and sets `*dstLen` to the bytes written; never writes beyond the
  // room given. Returns 0 (and writes nothing) when a pointer is missing or a length is 0.
  virtual uint16_t Convert(const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen, int32_t mode);

  // Source and destination become `codePage`. Returns 0.
  int32_t SetCodePages(uint16_t codePage);

  uint16_t SourceCodePage() const { return fSource; }
  uint16_t DestCodePage() const { return fDest; }

  // True when the output can never be longer than the input in this mode (converting in
  // place is then safe).
  virtual bool NeverLengthens(int32_t mode) const;

  std::unique_ptr<CCodeConverter> fNext;  // the next converter of the list (owned by the list chain)
  uint16_t fSource = kCodePageNone;
  uint16_t fDest = kCodePageNone;
};

// A single-byte converter through a 256-byte table ('CHST' resource, klchartab.h).
class CTableConverter : public CCodeConverter {
 public:
  uint16_t Convert(const uint8_t* src, uint16_t srcLen, uint8_t* dst, uint16_t* dstLen, int32_t mode) override;

  // Loads the 'CHST' resource `id` through the resource chain. 0, or -1 when the resource is
  // missing or shorter than 260 bytes (the converter then stays unloaded).
  int32_t Load(int16_t id);
  // Takes the code pages and table from the bytes of a 'CHST' resource: 0, or -1 when fewer
  // than 260 bytes are given.
  int32_t SetTable(const uint8_t* data, size_t size);

  uint8_t fTable[256] = {};
  uint32_t fLoaded = 0;
};

// The list of converters built at start-up. Owns its converters.
class CCodeConverterList {
 public:
  CCodeConverterList() = default;
  ~CCodeConverterList();
  CCodeConverterList(const CCodeConverterList&) = delete;
  CCodeConverterList& operator=(const CCodeConverterList&) = delete;

  // Clears the list and adds the system converters, the table converters of every 'CHST'
  // resource, the East Asian pair converters, then builds the sorted array. 0 on success;
  // -1 when the system's code pages cannot be listed; the error of a failing East Asian pair.
  KLErr Build();
  // Frees every converter and the sorted array.
  void Clear();

  // Appends at the end of the list.
  void Append(std::unique_ptr<CCodeConverter> conv);
  // Inserts right after the first converter (from the head, not looking at the last one)
  // whose source code page equals `conv`'s destination; without one, appends.
  void InsertTable(std::unique_ptr<CCodeConverter> conv);
  // Builds and sorts the array of all converters; false when the walk does not find as many
  // converters as were counted.
  bool BuildSorted();

  // The first converter of the linked list from `src` to `dst`, moved to the head of the
  // list (most recently used first); null when none.
  CCodeConverter* FindAndPromote(uint16_t src, uint16_t dst);
  // The destination of the first converter of the sorted array whose source is `codePage`;
  // `codePage` itself when there is none.
  uint16_t Resolve(uint16_t codePage) const;
  // The method form of KLGetSystemCodePage: it ignores its object.
  uint16_t GetSystemCodePage() const;

  CCodeConverter* First() const { return fFirst.get(); }
  CCodeConverter* Last() const { return fLast; }
  const std::vector<CCodeConverter*>& Sorted() const { return fSorted; }
  int32_t Count() const { return fCount; }

 private:
  std::unique_ptr<CCodeConverter> fFirst;
  CCodeConverter* fLast = nullptr;      // non-owning: the tail of the chain from fFirst
  std::vector<CCodeConverter*> fSorted;  // non-owning view, sorted by group, destination, source
  int32_t fCount = 0;
};

// Shared by the converters: the line-end kind of a mode (modes 0 and 1 resolved through the
// destination's or the source's convention, other modes are their own kind); the length of
// the line end at `p` (2 for CR LF, 1 for a lone CR or LF, 0 for any other byte; the byte
// after the `left` bytes is never read); and writing a line end of a kind (CR, LF, CR LF or
// nothing) when it fits whole in `room - *written`. Returns false when it did not fit.
int32_t KLLineEndKind(int32_t mode, uint16_t srcCodePage, uint16_t dstCodePage);
size_t KLLineEndAt(const uint8_t* p, size_t left);
bool KLPutLineEnd(uint8_t* dst, size_t room, size_t* written, int32_t kind);
// True (and *dstLen 0 when given) when a pointer is missing or a length is 0: a converter
// then converts nothing.
bool KLConvertArgsMissing(const uint8_t* src, uint16_t srcLen, const uint8_t* dst, uint16_t* dstLen);

// ---------------------------------------------------------------------------------------
// The current code page and code-page facts

uint16_t KLGetCodePage();
uint16_t KLCurrentCodePage();
// Sets the current code page; returns the previous one.
uint16_t KLSetCodePage(uint16_t codePage);
// The code page that text in `codePage` is best converted to: the destination of the first
// converter from it in the sorted list; `codePage` itself without a list or a converter.
uint16_t KLResolveCodePage(uint16_t codePage);
// 1 for 932, 936, 949, 950, 1361, 10001, 10002, 10003, 10025, 20001-20004; else 0.
int32_t KLIsMultiByteCodePage(uint16_t codePage);
// The line-end kind of a code page: 4 (CR LF) below 10000, else 2 (CR).
int32_t KLCodePageLineEnd(uint16_t codePage);
// 10000 + script, at least 10000.
uint16_t KLScriptToCodePage(int32_t script);
// codePage - 10000, 0 when that is negative.
int32_t KLCodePageToScript(uint16_t codePage);
// Always -1.
int32_t KLGetSystemScript();
// Called when a form field that uses the font becomes active; does nothing.
void KLFontActivated(int32_t fontNumber);
// `codePage` when it is below 20000 and the system accepts it, else 0.
uint16_t KLValidCodePage(uint16_t codePage);
// `codePage` when the system accepts it, else 1252.
uint16_t KLValidOrAnsiCodePage(uint16_t codePage);
// The system's ANSI code page through KLValidOrAnsiCodePage.
uint16_t KLGetSystemCodePage();
// Windows character set -> code page; 20000 for any other character set.
uint16_t KLCharSetToCodePage(int32_t charSet);
// Code page -> Windows character set; 1 (the default character set) for any other.
int32_t KLCodePageToCharSet(uint16_t codePage);
// The group that orders the converter list: 0, 1, 3 or 2 (every other code page).
int32_t KLCodePageGroup(uint16_t codePage);

// ---------------------------------------------------------------------------------------
// Conversion

// Converts `srcLen` bytes of `src` in `srcCodePage` into `dst` (room for `*dstLen` bytes) in
// `dstCodePage`. Returns the source bytes consumed; `*dstLen` becomes the bytes written.
// Without a converter for the pair, mode 5 copies min(srcLen, *dstLen) bytes and other modes
// write nothing (0 consumed, *dstLen 0). `src` and `dst` may be the same or overlapping
// buffers: a conversion that could lengthen the text then reads from a copy of the source.
uint16_t KLConvertText(const void* src, uint16_t srcLen, uint16_t srcCodePage, void* dst, uint16_t* dstLen,
                       uint16_t dstCodePage, int32_t mode);
// Converts a zero-terminated text in place in mode 5, its length (at most 65535 bytes counted)
// serving as both source length and room; the text stays terminated. Returns the bytes consumed.
uint16_t KLConvertCString(char* text, uint16_t srcCodePage, uint16_t dstCodePage);
// Builds the process-wide converter list (once, at start-up). Without memory, or when building
// fails, the program runs without converters (only the mode-5 copy remains). When a language
// resource file is open whose code page is not 20000, the current code page becomes
// KLResolveCodePage of it.
void KLInitTextConverter();
// The process-wide converter list; null before KLInitTextConverter or after a failed build.
CCodeConverterList* KLGetConverterList();
// Destroys the process-wide converter list (tests and shut-down).
void KLDisposeTextConverter();
// Builds the converter list again (the server after its code-page settings changed); when
// the new list cannot be built the one in use stays.
void KLReloadConverters();

// ---------------------------------------------------------------------------------------
// Multi-byte text. Each helper takes the code page last; for a single-byte code page it
// behaves as its plain single-byte counterpart. Length-prefixed texts are KLStr255 buffers
// (a length byte and at most 255 bytes).

// The next character position by the system's character rules; always at least one further.
const char* KLCharNext(const char* start, const char* pos, uint16_t codePage);
// The previous character position by the system's character rules; `start` at the start.
const char* KLCharPrev(const char* start, const char* pos, uint16_t codePage);
// Whether a double-byte character starts at `pos`: a lead byte of the code page followed by a
// byte of 0x20 or above. Reads pos[1] only when pos[0] is a lead byte (a zero-terminated text
// always has it).
int32_t KLIsDoubleByteAt(const char* pos, uint16_t codePage);
// Walking whole characters from `start`, the first character boundary beyond `pos`.
const char* KLNextCharPos(const char* start, const char* pos, uint16_t codePage);
// 1 when a double-byte character begins within the first `limit` bytes (all bytes when
// `limit` is 0 or larger than the text); 0 for a single-byte code page.
int32_t KLTextHasMultiByte(const uint8_t* pstr, int32_t limit, uint16_t codePage);
int32_t KLCTextHasMultiByte(const char* text, int32_t limit, uint16_t codePage);
// Copies whole characters of `src`, at most `maximum` bytes.
void KLPStrCopyMB(uint8_t* dst, const uint8_t* src, int32_t maximum, uint16_t codePage);
// Cuts `dst` to at most `maximum` bytes at a character boundary, then appends whole
// characters of `src` while the total stays within `maximum`.
void KLPStrCatMB(uint8_t* dst, const uint8_t* src, int32_t maximum, uint16_t codePage);
// Cuts to at most `maximum` bytes at a character boundary.
void KLPStrTruncateMB(uint8_t* pstr, int32_t maximum, uint16_t codePage);
void KLCStrTruncateMB(char* text, int32_t maximum, uint16_t codePage);
// The first occurrence of `pattern` in `text` (both zero-terminated) that starts on a
// character boundary; null when there is none.
const char* KLStrStrMB(const char* text, const char* pattern, uint16_t codePage);
// 1 when the character at `pos` may not begin a line (the second list of the 'QVlb' table of
// the code page's family); 0 for other code pages or without the table.
int32_t KLIsNoLineStartChar(const char* pos, uint16_t codePage);
// 1 when the character at `pos` may not end a line (the first list of the 'QVlb' table).
int32_t KLIsNoLineEndChar(const char* pos, uint16_t codePage);
