// The notifier's alert sound: a sound resource played through the wave output device, or the
// system beep when there is no device or the sound cannot be played.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32/mmsystem.h"
#include "platform/win32/types.h"

inline constexpr int32_t kAlertSoundId = 128;

// The wave format and samples of a sound resource: a classic sampled sound (format 1, one
// data type of kind 5, one buffer command 0x8051 with its offset) plays as 8-bit mono PCM at
// the integer part of its header's 16.16 sample rate, from byte 43 for the header's sample
// count less 43 bytes; a RIFF "WAVE" plays its "data" with its own "fmt ". False for anything
// else, or a sound whose fields point past its bytes.
struct NotifierSound {
  WAVEFORMATEX format = {};
  const uint8_t* samples = nullptr;
  uint32_t length = 0;
};
bool ReadSoundResource(const uint8_t* bytes, size_t size, NotifierSound* out);

// The one sound playing at a time, tied to the window that hears when it is done.
class CNotifierSound {
 public:
  ~CNotifierSound() { Stop(); }
  // Stops a sound still playing, then plays resource 'snd ' (or 'WAVE') `id` of the program;
  // the system beep instead when there is no device or the sound cannot be played. An open
  // failure is logged ("waveOutOpen fails with %d" and the system's text).
  void PlayAlertSound(HWND window, int32_t id);
  // The buffer is done (MM_WOM_DONE) or the window goes: the device is reset and closed.
  void Stop();
  bool playing() const { return device_ != nullptr; }

 private:
  HWAVEOUT device_ = nullptr;
  WAVEHDR header_ = {};
};
