// Styled text: a keystroke in 1 MB of styled text (the model's run bookkeeping, and with
// line layout), laying out 1 MB whole, and RTF and native-form writes and reads of 1 MB.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/text/document.h"
#include "client/text/layout.h"
#include "client/text/parcel.h"
#include "client/text/rtf.h"

namespace {

// About 1 MB in lines of 64 bytes, every tenth line bold.
void Build(StyledDoc* doc) {
  const std::string line = std::string(63, 'w') + "\r";
  for (int i = 0; i < 16384; ++i) {
    CTextStyle* style = new CTextStyle;
    style->face_ = i % 10 == 0 ? 1 : 0;
    (void)doc->AppendRun(reinterpret_cast<const uint8_t*>(line.data()), int32_t(line.size()), style, nullptr);
  }
}

void BM_KeystrokeIn1MB(benchmark::State& state) {
  StyledDoc doc;
  Build(&doc);
  const int32_t middle = doc.TextLength() / 2;
  for (auto _ : state) {
    (void)doc.InsertText(middle, reinterpret_cast<const uint8_t*>("x"), 1);
    (void)doc.DeleteText(middle, 1);
  }
}
BENCHMARK(BM_KeystrokeIn1MB);

// 1 MB of styled text with its layout, and the drawing port and font table it measures
// with.
struct LaidOut {
  static constexpr TextRect kArea{0, 0, 800, 624};
  LaidOut() {
    PortApplySettings(PortSettings{}, 96, 96);
    PortReadSettings();
    Build(&doc);
    layout.SetFrame(kArea, kArea);
  }
  ~LaidOut() {
    PortShutdown();
    PortDisposeFontTable();
  }
  StyledDoc doc;
  TextLayout layout{&doc, nullptr};
};

// Typing a character and taking it back, each followed by the reflow a pane would do.
void BM_KeystrokeWithLayoutIn1MB(benchmark::State& state) {
  LaidOut d;
  d.layout.ReflowAll();
  const int32_t middle = d.doc.TextLength() / 2 + 7;
  for (auto _ : state) {
    (void)d.doc.InsertText(middle, reinterpret_cast<const uint8_t*>("x"), 1);
    d.layout.TextChanged(middle, 1);
    d.layout.Reflow();
    (void)d.doc.DeleteText(middle, 1);
    d.layout.TextChanged(middle, -1);
    d.layout.Reflow();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2);
}
BENCHMARK(BM_KeystrokeWithLayoutIn1MB)->Unit(benchmark::kMicrosecond);

void BM_ReflowAll1MB(benchmark::State& state) {
  LaidOut d;
  for (auto _ : state) d.layout.ReflowAll();
  state.SetBytesProcessed(int64_t(state.iterations()) * d.doc.TextLength());
}
BENCHMARK(BM_ReflowAll1MB)->Unit(benchmark::kMillisecond);

void BM_RtfWrite1MB(benchmark::State& state) {
  StyledDoc doc;
  Build(&doc);
  for (auto _ : state) {
    std::string rtf;
    (void)WriteRTF(doc, &rtf);
    benchmark::DoNotOptimize(rtf.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * doc.TextLength());
}
BENCHMARK(BM_RtfWrite1MB)->Unit(benchmark::kMillisecond);

void BM_RtfRead1MB(benchmark::State& state) {
  StyledDoc doc;
  Build(&doc);
  std::string rtf;
  (void)WriteRTF(doc, &rtf);
  for (auto _ : state) {
    StyledDoc back;
    (void)ReadRTF(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size(), &back);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * doc.TextLength());
}
BENCHMARK(BM_RtfRead1MB)->Unit(benchmark::kMillisecond);

void BM_NativeRoundTrip1MB(benchmark::State& state) {
  StyledDoc doc;
  Build(&doc);
  for (auto _ : state) {
    std::vector<uint8_t> bytes;
    (void)ExportNative(doc, {}, &bytes);
    StyledDoc back;
    (void)ImportNative(bytes.data(), bytes.size(), {}, &back);
  }
}
BENCHMARK(BM_NativeRoundTrip1MB)->Unit(benchmark::kMillisecond);

}  // namespace
