// The sound stand-in behind platform/win32/mmsystem.h: one wave output device that plays
// through the machine's sound system (ALSA) when a device opens there, and else into a sink
// that captures what is played (what is played is captured either way), and one wave input
// device that records from a source it is given
// (there is no sound card): 16-bit mono samples, or the samples of a sound file. A buffer is
// done once its time has passed on the real clock (a worker of the device waits for it), or
// when a test has taken over the pace (SetManualWavePace) and calls FinishWaveBuffers or
// FillWaveInputBuffers.
//
// A program started with VELLORIDGE_SOUND_INPUT naming a sound file records from that file.
// VELLORIDGE_SOUND=capture keeps a program's sounds in the capture sink, and
// "capture:<folder>" also writes each buffer played into that folder as a WAV file
// ("sound-<pid>-<n>.wav"); "alsa:<device>" plays through that ALSA device instead of
// "default". Tests play into the capture sink.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vell::platform {

struct CapturedSound {
  uint16_t channels = 0;
  uint32_t samplesPerSecond = 0;
  uint16_t bitsPerSample = 0;
  uint32_t volume = 0xFFFFFFFFu;  // the device's volume when it was played (waveOutSetVolume)
  std::vector<uint8_t> samples;
};

// What was played since the last call, one entry per buffer (the latest 64 MB).
std::vector<CapturedSound> TakeCapturedSounds();
// 0 makes waveOutGetNumDevs answer 0 and waveOutOpen fail (MMSYSERR_NODRIVER). Chooses the
// capture sink.
void SetWaveDevices(unsigned count);
// With manual pace no worker waits: buffers stay queued until FinishWaveBuffers. Chooses the
// capture sink.
void SetManualWavePace(bool manual);
// Plays through the ALSA device `device` from now on; false (nothing changed) when it cannot
// be opened.
bool SetAlsaWaveOutput(const std::string& device);
// Whether sounds go to the machine's sound system rather than the capture sink.
bool WaveOutputIsAlsa();
// When the first sample of the latest buffer reached the sink (the capture sink takes it at
// the write, ALSA when its first piece was written): false when none did since the last take.
bool TakeSoundStart(std::chrono::steady_clock::time_point* when);
// Marks every queued buffer done and tells each device's window.
void FinishWaveBuffers();
// Closes what a test left open and puts everything back to its start (no input source).
void ResetSoundForTest();
bool ManualWavePace();

// The input device records these samples, then silence.
void SetWaveInputSamples(std::vector<int16_t> samples);
// The input device records the samples of a file: the "data" of a RIFF WAVE file of 16-bit
// PCM (the first channel of several), or the whole file taken as 16-bit little-endian samples
// when it is not a WAVE file. False, and no input device, when it cannot be read or is of
// another kind of WAVE data.
bool SetWaveInputFile(const std::string& path);
// No input device from now on.
void ClearWaveInput();
// With manual pace: fills up to `count` buffers queued at started input devices, each from
// the source, and tells their windows. The number filled.
int FillWaveInputBuffers(int count);
// Closes input devices a test left open; no source; the input level back to full.
void ResetWaveInputForTest();
// The input line's volume as the mixer last set it (0xFFFF at first).
uint32_t WaveInputLevel();

}  // namespace vell::platform
