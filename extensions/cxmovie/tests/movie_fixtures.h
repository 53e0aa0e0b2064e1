// Movies made for the tests with FFmpeg's encoder and muxer: frames of a known pattern in a
// MOV or MPEG-4 file, with the movie atom first or last, and hand-made atoms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cxmovie::testing {

struct MovieSpec {
  int width = 64;
  int height = 48;
  int framesPerSecond = 5;
  int seconds = 2;
  bool movieAtomFirst = true;  // "fast start": the movie atom before the data
  bool noise = false;          // random pixels, so that frames are large
  // 0: MJPEG, every frame a key frame; else MPEG-4 with this many frames from key frame to key frame.
  int keyFrameInterval = 0;
  bool sound = false;          // a sound track: 16-bit mono at 8,000 a second, a square wave
  bool mp4 = false;            // an MPEG-4 file (its sound, if any, in AAC) rather than a MOV file
};

// The sound track's square wave: samples of kSoundLevel and -kSoundLevel, 40 of each.
inline constexpr int16_t kSoundLevel = 8000;

// The colour of frame k's left half (0xRRGGBB): the right half is white.
uint32_t FrameColour(int k);

// The MOV file's bytes (empty when it could not be made; `error` says why).
std::vector<uint8_t> MakeMovie(const MovieSpec& spec, std::string* error);

// An atom: its size, type and body.
std::vector<uint8_t> AtomBytes(const char* type, const std::vector<uint8_t>& body);
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts);

}  // namespace cxmovie::testing
