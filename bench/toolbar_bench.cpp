// A toolbar bringing its 40 buttons up to date from the command-state table
// (ToolBarForm::UpdateCommandStates: enabled and checked bits, a redraw of the buttons that
// changed), beside reading those 40 entries of the table. Half the commands flip between two
// states every round, so every other button changes and is redrawn.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "client/forms/formclasses.h"
#include "client/forms/formtemplate.h"
#include "client/objects/box.h"
#include "client/objects/commandstates.h"
#include "client/objects/drawport.h"
#include "client/objects/fonttable.h"
#include "client/objects/hwndtable.h"
#include "client/objects/propstream.h"
#include "client/objects/win.h"
#include "client/windows/formwind.h"
#include "client/windows/toolbarform.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "runtime/klrezfmt.h"
#include "testing/ui_env.h"

namespace {

// Writes a toolbar template in memory, files it as a resource and opens a window on it, which
// gives a live form with buttons bound to commands 300 to 339. UpdateCommandStates40 changes the
// shared state table with the timer paused and then times the form catching up.
// ReadCommandStates40 makes the same changes without a toolbar and times the table lookups alone.
// ToolbarBench holds the set-up, and its form may be used only after Start has returned true.
constexpr int32_t kButtons = 40;
constexpr int32_t kToolbarId = 700;
constexpr int32_t kFirstCommand = 300;

// Stops the process on a failed write, since a template with an item missing would give a figure
// for some other toolbar.
void Item(CPropStream& s, int32_t id, const void* data, int32_t length, int32_t type) {
  if (s.WriteItem(id, data, length, type) != kNoErr) std::abort();
}

// A top toolbar of small buttons, one per command from 300.
std::vector<uint8_t> ToolbarTemplate() {
  CPropStream s;
  const int16_t paneClass = 13, buttonClass = 35, position = 0, style = 4;
  const PropRect bounds{0, 0, 1000, 30};
  // The toolbar's own items come before the list. Item 250 carries the class and opens each
  // object: 13 here, 35 for each button in the list.
  Item(s, 250, &paneClass, 2, kPropTypeShort);
  Item(s, 2, &bounds, 16, kPropTypeRect);
  Item(s, 29, &position, 2, kPropTypeShort);
  Item(s, 31, &style, 2, kPropTypeShort);
  if (s.BeginList() != kNoErr) std::abort();
  for (int32_t i = 0; i < kButtons; ++i) {
    // Button ids run from 1 to 40 while the commands run from 300 to 339, so button 1 carries
    // command 300.
    const int16_t id = static_cast<int16_t>(i + 1);
    // Every button gets the same 22 by 22 rectangle at the origin; the template gives no place of
    // its own to any of them.
    const PropRect r{0, 0, 22, 22};
    const uint32_t attrs = kBoxEditable | kBoxDefaultLook;
    const int32_t command = kFirstCommand + i;
    Item(s, 250, &buttonClass, 2, kPropTypeShort);
    Item(s, 1, &id, 2, kPropTypeShort);
    Item(s, 2, &r, 16, kPropTypeRect);
    Item(s, 3, &attrs, 4, kPropTypeULong);
    Item(s, 14, &command, 4, kPropTypeLong);
  }
  if (s.EndList() != kNoErr || s.WriteEnd() != kNoErr) std::abort();
  // The bytes are copied while the handle is locked: the returned vector is built before the lock
  // is released. Used() limits the copy to what was written.
  KLHandleLock lock(s.Data());
  return std::vector<uint8_t>(lock.bytes(), lock.bytes() + s.Used());
}

class ToolbarBench {
 public:
  // Gives up at the first step that fails. The destructor copes with a half-finished set-up
  // because window stays null until it is made.
  bool Start() {
    KLInitResourceChain(GetModuleHandleA(nullptr));
    InitHwndTable();
    (void)RegisterWindowClasses(nullptr);
    PortApplySettings(PortSettings{}, 96, 96);
    PortInitFontTable("Arial", "Arial");
    RegisterFormClasses();
    if (fork.NewEmptyMap() != 0) return false;
    // The map has to be in place as a resource source before CreateTBWindow asks for the toolbar
    // by its id.
    KLSetResSource(1, &fork);
    const std::vector<uint8_t> bytes = ToolbarTemplate();
    KLHandle h = 0;
    if (KLPtrToHand(bytes.data(), &h, static_cast<uint32_t>(bytes.size())) != 0) return false;
    if (fork.AddResource(h, kTemplateTypeToolbar, kToolbarId, nullptr) != 0) return false;
    window = new CTBWind;
    RECT r{20, 20, 1100, 300};
    if (window->CreateTBWindow(kFrameCaption | kFrameBorder | kFrameOnDesktop, &r, nullptr, 9, kToolbarId, 0, 0) != 0)
      return false;
    window->Show();
    SetActiveWindow(window->hwnd);
    return window->toolbar != nullptr && window->toolbar->form != nullptr;
  }
  // The window goes first, while its resources can still be reached. Source 1 is then cleared,
  // because fork is a member and is destroyed right after this body.
  ~ToolbarBench() {
    if (window != nullptr) CPropertyRoot::Dispose(window);
    KLSetResSource(1, nullptr);
  }
  // Round n: the even commands enabled, the odd ones enabled and checked on even rounds only.
  static void SetStates(CCommandStates* states, int64_t round) {
    for (int32_t i = 0; i < kButtons; ++i) {
      const int32_t c = kFirstCommand + i;
      // Command 300 is enabled in every round. Command 301 is enabled and checked in round 0,
      // disabled and unchecked in round 1, so 20 of the 40 buttons differ from one round to the
      // next.
      if (i % 2 == 0 || round % 2 == 0) {
        (void)states->EnableCommand(c);
        if (i % 2 == 1) (void)states->CheckCommand(c);
      } else {
        (void)states->DisableCommand(c);
        (void)states->UncheckCommand(c);
      }
    }
  }

  vell::testing::UiTestEnvironment env;
  CRezFmt fork;
  CTBWind* window = nullptr;
};

void UpdateCommandStates40(benchmark::State& state) {
  ToolbarBench b;
  if (!b.Start()) {
    // Returns before the loop, as form would otherwise be read through a null window or toolbar.
    state.SkipWithError("set-up");
    return;
  }
  CCommandStates* states = GetCommandStates();
  ToolBarForm* form = b.window->toolbar->form;
  int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ToolbarBench::SetStates(states, round++);
    state.ResumeTiming();
    form->UpdateCommandStates(states);
  }
}
BENCHMARK(UpdateCommandStates40)->Unit(benchmark::kMicrosecond);

void ReadCommandStates40(benchmark::State& state) {
  CCommandStates* states = GetCommandStates();
  int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ToolbarBench::SetStates(states, round++);
    state.ResumeTiming();
    int32_t bits = 0;
    for (int32_t i = 0; i < kButtons; ++i) {
      // Adds 1 for enabled and 2 for checked where the calls answer 0 or 1. Summing both into bits
      // gives DoNotOptimize one value that depends on every lookup.
      bits += states->IsCommandEnabled(kFirstCommand + i);
      bits += states->IsCommandChecked(kFirstCommand + i) << 1;
    }
    benchmark::DoNotOptimize(bits);
  }
}
BENCHMARK(ReadCommandStates40)->Unit(benchmark::kMicrosecond);

}  // namespace

