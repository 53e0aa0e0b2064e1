// The sound stand-in behind platform/win32/mmsystem.h: one wave output device whose sink
// captures what is played. A buffer is done once its playing time has passed on the real
// clock (a worker of the device waits for it), or at once when a test has taken over the
// pace (SetManualWavePace) and calls FinishWaveBuffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vell::platform {

struct CapturedSound {
  uint16_t channels = 0;
  uint32_t samplesPerSecond = 0;
  uint16_t bitsPerSample = 0;
  std::vector<uint8_t> samples;
};

// What was played since the last call, one entry per buffer.
std::vector<CapturedSound> TakeCapturedSounds();
// 0 makes waveOutGetNumDevs answer 0 and waveOutOpen fail (MMSYSERR_NODRIVER).
void SetWaveDevices(unsigned count);
// With manual pace no worker waits: buffers stay queued until FinishWaveBuffers.
void SetManualWavePace(bool manual);
// Marks every queued buffer done and tells each device's window.
void FinishWaveBuffers();
// Closes what a test left open and puts everything back to its start.
void ResetSoundForTest();

}  // namespace vell::platform
