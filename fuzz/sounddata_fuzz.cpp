// Feeds arbitrary bytes to the sound data recogniser, whole and as a handle: a sound it takes
// lies inside what it was given, in a format the wave device can play.
#include <cstdint>
#include <cstdlib>

#include "client/graphics/soundplayer.h"
#include "runtime/klmemory.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SoundData s;
  if (ParseSoundBytes(data, size, &s) == 0) {
    Check(uint64_t{s.offset} + s.length <= size);
    Check(s.format.nChannels >= 1 && s.format.nChannels <= 2);
    Check(s.format.wBitsPerSample == 8 || s.format.wBitsPerSample == 16);
    Check(s.format.nSamplesPerSec >= 1 && s.format.nSamplesPerSec <= 192000);
  }
  KLHandle h = 0;
  if (size > 0 && KLPtrToHand(data, &h, static_cast<uint32_t>(size)) == 0) {
    SoundData again;
    const int32_t whole = ParseSoundBytes(data, size, &s);
    Check(ParseSoundData(h, &again) == whole);
    Check(KLHIsLocked(h) == 0);
    KLDispose(&h);
  }
  return 0;
}
