// The forms engine at scale, each beside its baseline:
// - building a 2,000-box template into a form, beside reading the same bytes with the
//   property-list stream alone and beside copying them;
// - a full redraw of that form into a raster device context, beside a plain fill of the same
//   area, and a redraw clipped to a 50 x 20 invalid rectangle;
// - the keyboard move to the next box (Tab) in forms of 100 and 2,000 boxes, beside a plain
//   walk of the same boxes;
// - adding a row to a list of the 2,000-box form (every insert renumbers the form's order).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/form_template.h"
#include "client/forms/field.h"
#include "client/forms/fixedlist.h"
#include "client/forms/form.h"
#include "client/forms/formclasses.h"
#include "client/forms/panebox.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/propstream.h"
#include "platform/win32/gdi.h"

namespace {

using benchform::MakeGridTemplate;

// A field that draws like a labelled text box: its background and its text.
class CBenchText : public CVariableDataField {
 public:
  void DrawContent(int32_t parts) override {
    if (parts & kDrawFrame) DrawBevel(nullptr);
    if (!(parts & kDrawContent)) return;
    DrawBackground();
    char text[32];
    const int32_t n = GetData(text, sizeof text);
    DrawLabelText(content, text, n);
  }
};

void SetUp() {
  static bool done = [] {
    PortApplySettings(PortSettings{}, 96, 96);
    PortInitFontTable("Arial", "Arial");
    RegisterFormClasses();
    RegisterBoxClass<CBenchText>(15);
    return true;
  }();
  (void)done;
}

struct FormDeleter {
  void operator()(CForm* f) const { CPropertyRoot::Dispose(f); }
};
using FormPtr = std::unique_ptr<CForm, FormDeleter>;

FormPtr Build(const std::vector<uint8_t>& bytes) {
  FormPtr form(new CForm);
  form->SetRefCon(1);
  if (form->IByBytes(bytes.data(), bytes.size(), 0) != kNoErr) std::abort();
  return form;
}

int32_t NoItem(int32_t, const void*, int32_t, int32_t, void*) { return 0; }

void BM_TemplateBuild2000(benchmark::State& state) {
  SetUp();
  const std::vector<uint8_t> bytes = MakeGridTemplate(2000);
  for (auto _ : state) {
    FormPtr form = Build(bytes);
    benchmark::DoNotOptimize(form->root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_TemplateBuild2000)->Unit(benchmark::kMillisecond);

void BM_TemplateStreamOnly2000(benchmark::State& state) {
  SetUp();
  const std::vector<uint8_t> bytes = MakeGridTemplate(2000);
  KLHandle h = 0;
  if (KLPtrToHand(bytes.data(), &h, static_cast<uint32_t>(bytes.size())) != kNoErr) std::abort();
  for (auto _ : state) {
    CPropStream stream;
    if (stream.SetHandle(h) != kNoErr || stream.ReadItems(NoItem, nullptr) != kNoErr) std::abort();
    benchmark::DoNotOptimize(stream.ReadPosition());
  }
  KLDispose(&h);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_TemplateStreamOnly2000)->Unit(benchmark::kMillisecond);

void BM_TemplateMemcpy2000(benchmark::State& state) {
  const std::vector<uint8_t> bytes = MakeGridTemplate(2000);
  std::vector<uint8_t> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_TemplateMemcpy2000)->Unit(benchmark::kMillisecond);

// A 32-bit raster device context of the form's size.
struct Raster {
  explicit Raster(const RECT& area) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = area.right;
    info.bmiHeader.biHeight = -area.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bitmap);
  }
  ~Raster() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  HBITMAP bitmap;
  HDC dc;
  HGDIOBJ old;
};

void BM_FormRedraw2000(benchmark::State& state) {
  SetUp();
  FormPtr form = Build(MakeGridTemplate(2000));
  const RECT area = form->root->frame;
  Raster raster(area);
  for (auto _ : state) {
    PortFocus(raster.dc);
    form->root->DrawParts(kDrawAll);
    PortUnfocus(true);
  }
}
BENCHMARK(BM_FormRedraw2000)->Unit(benchmark::kMillisecond);

void BM_FormRasterFill2000(benchmark::State& state) {
  SetUp();
  FormPtr form = Build(MakeGridTemplate(2000));
  const RECT area = form->root->frame;
  Raster raster(area);
  HBRUSH brush = CreateSolidBrush(RGB(192, 192, 192));
  for (auto _ : state) {
    FillRect(raster.dc, &area, brush);
    benchmark::ClobberMemory();
  }
  DeleteObject(brush);
}
BENCHMARK(BM_FormRasterFill2000)->Unit(benchmark::kMillisecond);

void BM_FormRedrawInvalid50x20(benchmark::State& state) {
  SetUp();
  FormPtr form = Build(MakeGridTemplate(2000));
  Raster raster(form->root->frame);
  for (auto _ : state) {
    PortFocus(raster.dc);
    const int saved = SaveDC(raster.dc);
    IntersectClipRect(raster.dc, 400, 300, 450, 320);
    form->root->DrawParts(kDrawAll);
    RestoreDC(raster.dc, saved);
    PortUnfocus(true);
  }
}
BENCHMARK(BM_FormRedrawInvalid50x20)->Unit(benchmark::kMicrosecond);

void BM_FindNextBoxTab(benchmark::State& state) {
  SetUp();
  FormPtr form = Build(MakeGridTemplate(static_cast<int32_t>(state.range(0))));
  CBox* current = form->GetBoxPtr(1, 0);
  for (auto _ : state) {
    int32_t wrapped = 0;
    current = form->FindNextBox(current, 0, &wrapped, 9);
    benchmark::DoNotOptimize(current);
  }
}
BENCHMARK(BM_FindNextBoxTab)->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_PlainWalk(benchmark::State& state) {
  SetUp();
  FormPtr form = Build(MakeGridTemplate(static_cast<int32_t>(state.range(0))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(form->root->ForEachBox(-1, kWalkAll, nullptr, nullptr));
  }
}
BENCHMARK(BM_PlainWalk)->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_AddRow2000(benchmark::State& state) {
  SetUp();
  FormPtr form = Build(MakeGridTemplate(2000));
  for (auto _ : state) {
    CBox* row = form->AddRow(5000, -1, nullptr);
    benchmark::DoNotOptimize(row);
    state.PauseTiming();
    (void)form->RemoveRow(5000, form->GetBoxByID(5000)->CountChildren() - 1);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AddRow2000)->Unit(benchmark::kMicrosecond);

}  // namespace
