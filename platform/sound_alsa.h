// The machine's sound system behind the wave output device: an ALSA PCM opened for one sound
// at a time. libasound.so.2 is loaded at run time, so a machine without it (or without a sound
// card) plays into the capture sink instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/mmsystem.h"

namespace vell::platform::alsa {

struct Pcm;

// Whether an ALSA playback device of that name (e.g. "default", "null") can be opened now.
bool Available(const std::string& device);
// Opens the device for the PCM format (8-bit unsigned or 16-bit signed, 1 or 2 channels) with
// about a tenth of a second of buffering. Null when the library, the device or the format
// fails.
Pcm* Open(const std::string& device, const WAVEFORMATEX& format);
// Writes `frames` whole frames, waiting for room; recovers from an underrun once. The frames
// written, or a negative ALSA error.
long Write(Pcm* pcm, const uint8_t* bytes, size_t frames);
// Frames written but not yet heard (0 when none or unknown).
long Pending(Pcm* pcm);
// Throws away what is buffered and makes the device ready for more.
void Drop(Pcm* pcm);
void Close(Pcm* pcm);

}  // namespace vell::platform::alsa
