// The start of a sound: from PlaySoundByID to the first sample at the device, into the
// capture sink and through ALSA's null device (skipped where the machine has none). The
// figure is the "start_ms" counter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "client/graphics/soundplayer.h"
#include "platform/sound.h"
#include "runtime/klmemory.h"
#include "testing/ui_env.h"

namespace {

// A 'snd ' of a tenth of a second at 11127 Hz.
KLHandle MakeSound() {
  std::vector<uint8_t> b(42, 0);
  const uint32_t samples = 1112;
  const uint8_t header[] = {0, 1, 0, 1, 0, 5, 0, 0, 0, 0x80, 0, 1, 0x80, 0x51, 0, 0, 0, 0, 0, 20};
  std::memcpy(b.data(), header, sizeof header);
  b[24] = static_cast<uint8_t>(samples >> 24);
  b[25] = static_cast<uint8_t>(samples >> 16);
  b[26] = static_cast<uint8_t>(samples >> 8);
  b[27] = static_cast<uint8_t>(samples);
  const uint8_t rate[] = {0x2B, 0x77, 0x45, 0xD1};
  std::memcpy(b.data() + 28, rate, 4);
  for (uint32_t i = 0; i < samples; ++i) b.push_back(static_cast<uint8_t>(128 + ((i / 10) % 2 ? 40 : -40)));
  KLHandle h = 0;
  (void)KLPtrToHand(b.data(), &h, static_cast<uint32_t>(b.size()));
  return h;
}

void Measure(benchmark::State& state) {
  KLHandle sound = MakeSound();
  double total = 0;
  for (auto _ : state) {
    (void)vell::platform::TakeSoundStart(nullptr);
    const auto asked = std::chrono::steady_clock::now();
    (void)PlaySoundByID(sound);
    std::chrono::steady_clock::time_point started;
    while (!vell::platform::TakeSoundStart(&started)) std::this_thread::yield();
    total += std::chrono::duration<double, std::milli>(started - asked).count();
    (void)PlaySoundByID(0);
  }
  state.counters["start_ms"] = total / static_cast<double>(state.iterations());
  KLDispose(&sound);
}

void BM_SoundStartCapture(benchmark::State& state) {
  vell::testing::UiTestEnvironment env;
  vell::platform::ResetSoundForTest();
  Measure(state);
}
BENCHMARK(BM_SoundStartCapture)->Unit(benchmark::kMillisecond);

void BM_SoundStartAlsaNull(benchmark::State& state) {
  vell::testing::UiTestEnvironment env;
  vell::platform::ResetSoundForTest();
  if (!vell::platform::SetAlsaWaveOutput("null")) {
    state.SkipWithError("no ALSA null device");
    return;
  }
  Measure(state);
  vell::platform::ResetSoundForTest();
}
BENCHMARK(BM_SoundStartAlsaNull)->Unit(benchmark::kMillisecond);

}  // namespace
