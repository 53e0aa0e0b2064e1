// KLConvertText throughput for a table code page (1252 -> 10000) and for Shift-JIS (932 ->
// EUC-JP and 932 -> 7-bit JIS), against glibc's iconv on the same text in the same run.
// Compare the bytes_per_second of each KLConvertText row with its iconv row.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "runtime/klchartab.h"
#include "runtime/klcodepage.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "runtime/klrezfmt.h"

namespace {

constexpr size_t kChunk = 32000;  // lengths are 16-bit: convert in chunks below 64 KiB

std::string WesternText() {
  const std::string line = "Gr\xF6\xDF" "e, caf\xE9 cr\xE8me br\xFBl\xE9" "e \x80 12,50 \x96 na\xEFve \xC6sop\r\n";
  std::string text;
  while (text.size() + line.size() <= kChunk) text += line;
  return text;
}

// Kanji, hiragana, katakana and ASCII as Shift-JIS (no half-width katakana, which 7-bit JIS
// lacks), cut at a character boundary.
std::string JapaneseText() {
  std::string text;
  int row = 0x30;
  int col = 0x21;
  while (text.size() + 40 < kChunk) {
    for (int k = 0; k < 8; ++k) {  // eight kanji from the full JIS rows 0x30-0x4E
      const int c1 = row, c2 = col;
      const int lead = ((c1 + 1) >> 1) + (c1 >= 0x5F ? 0xB0 : 0x70);
      const int trail = c1 & 1 ? c2 + (c2 >= 0x60 ? 0x20 : 0x1F) : c2 + 0x7E;
      text += static_cast<char>(lead);
      text += static_cast<char>(trail);
      if (++col > 0x7E) {
        col = 0x21;
        if (++row > 0x4E) row = 0x30;
      }
    }
    text += "\x82\xA0\x82\xA2\x83\x41\x83\x43 QVP 510\r\n";
  }
  return text;
}

// The table converters come from 'CHST' resources: an in-memory resource source in slot 1
// holds the shipped tables for this program, which has no resources of its own.
class TablesInChain {
 public:
  TablesInChain() {
    source_ = new CRezFmt();
    if (source_->NewEmptyMap() != 0) return;
    for (const KLCharTable& t : KLCharTables()) {
      const std::vector<uint8_t> image = KLCharTableImage(t.id);
      KLHandle h = 0;
      if (KLPtrToHand(image.data(), &h, static_cast<uint32_t>(image.size())) != 0) return;
      const unsigned char noName[1] = {0};
      if (source_->AddResource(h, kCharTableResType, t.id, noName) != 0) return;
    }
    KLSetResSource(1, source_);
    KLInitTextConverter();
  }
  ~TablesInChain() {
    KLDisposeTextConverter();
    KLSetResSource(1, nullptr);
    source_->Delete();
  }

 private:
  CRezFmt* source_;
};

void RunKL(benchmark::State& state, const std::string& text, uint16_t from, uint16_t to, int32_t mode) {
  std::vector<char> out(65535);
  for (auto _ : state) {
    uint16_t len = static_cast<uint16_t>(out.size());
    const uint16_t used = KLConvertText(text.data(), static_cast<uint16_t>(text.size()), from, out.data(), &len, to, mode);
    if (used != text.size()) {
      state.SkipWithError("not all of the text was converted");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void RunIconv(benchmark::State& state, const std::string& text, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv does not know the pair");
    return;
  }
  std::vector<char> out(65535 * 2);
  for (auto _ : state) {
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* o = out.data();
    size_t outLeft = out.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
      state.SkipWithError("iconv failed");
      break;
    }
    iconv(cd, nullptr, nullptr, &o, &outLeft);
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_KLConvertText_1252_to_10000(benchmark::State& state) {
  TablesInChain tables;
  RunKL(state, WesternText(), 1252, 10000, static_cast<int32_t>(state.range(0)));
}
BENCHMARK(BM_KLConvertText_1252_to_10000)->Arg(kConvertBytes)->Arg(kConvertDestLineEnds);

void BM_Iconv_CP1252_to_MACINTOSH(benchmark::State& state) {
  RunIconv(state, WesternText(), "CP1252", "MACINTOSH//TRANSLIT");
}
BENCHMARK(BM_Iconv_CP1252_to_MACINTOSH);

void BM_KLConvertText_932_to_EUCJP(benchmark::State& state) {
  KLInitTextConverter();
  RunKL(state, JapaneseText(), 932, kCodePageEUCJapanese, kConvertBytes);
  KLDisposeTextConverter();
}
BENCHMARK(BM_KLConvertText_932_to_EUCJP);

void BM_Iconv_SHIFT_JIS_to_EUC_JP(benchmark::State& state) { RunIconv(state, JapaneseText(), "SHIFT_JIS", "EUC-JP"); }
BENCHMARK(BM_Iconv_SHIFT_JIS_to_EUC_JP);

void BM_KLConvertText_932_to_JIS7(benchmark::State& state) {
  KLInitTextConverter();
  RunKL(state, JapaneseText(), 932, kCodePageJIS7, kConvertBytes);
  KLDisposeTextConverter();
}
BENCHMARK(BM_KLConvertText_932_to_JIS7);

void BM_Iconv_SHIFT_JIS_to_ISO_2022_JP(benchmark::State& state) {
  RunIconv(state, JapaneseText(), "SHIFT_JIS", "ISO-2022-JP");
}
BENCHMARK(BM_Iconv_SHIFT_JIS_to_ISO_2022_JP);

}  // namespace
