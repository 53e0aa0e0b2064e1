// The movie toolbox the movie viewer plays with, on FFmpeg's libraries: counted start and
// stop, a movie opened through a reader that serves only the bytes received so far, its
// duration, time scale (1000 units a second), data sizes and natural bounds, and frames
// decoded at a movie time and scaled into 32-bit rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/cxabi/cxparamblock.h"

namespace cxmovie {

// Starting is counted: the first start loads the decoders, the last stop lets them go.
// kCXCannotLoad when the toolbox cannot start.
CXResult StartToolbox();
void StopToolbox();
// Where the libraries' warnings and errors go, a line at a time (the host's log); null
// keeps them quiet. They never go to the program's standard error.
void SetToolboxLog(CXLogProc log);
// While one lives (a call into the viewer), the libraries' messages go to that log; outside
// it they are quiet and the libraries hold no pointer into this one (it may be unloaded
// between calls).
class ToolboxLogScope {
 public:
  ToolboxLogScope();
  ~ToolboxLogScope();
  ToolboxLogScope(const ToolboxLogScope&) = delete;
  ToolboxLogScope& operator=(const ToolboxLogScope&) = delete;
};
// Test switch: the toolbox acts as on a system whose libraries lack the movie demuxer, so a
// first start fails.
void SetToolboxMissing(bool missing);

// Where a movie's bytes come from.
class MovieReader {
 public:
  virtual ~MovieReader() = default;
  // Up to `size` bytes at `offset` into `into`: the count, 0 at the end of what is there.
  virtual size_t Read(uint64_t offset, uint8_t* into, size_t size) = 0;
  // How many bytes from the start have arrived (kAllArrived: all of a file known whole). A
  // sample that reaches past them is not decoded.
  static constexpr uint64_t kAllArrived = UINT64_MAX;
  virtual uint64_t Arrived() const { return kAllArrived; }
  // Whether no more bytes will come: what has arrived is all there is, whatever the movie's
  // header says its data holds.
  virtual bool Finished() const { return Arrived() == kAllArrived; }
};

inline constexpr int32_t kMovieTimeScale = 1000;
// The largest frame decoded and scaled (pixels a side).
inline constexpr int32_t kMaxFrameSide = 4096;

class Movie {
 public:
  ~Movie();
  Movie(const Movie&) = delete;
  Movie& operator=(const Movie&) = delete;

  // Opens the movie whose bytes `reader` serves (it must outlive the movie). Null when the
  // data is no movie the toolbox plays, or not enough of it has arrived: while the file is
  // still arriving, also when a picture track the toolbox can decode does not know its size
  // yet (its first sample has not come), so that the next try shows its pictures. Then
  // `*needed` (when given) is where the data must reach for that sample to be whole, or
  // MovieReader::kAllArrived when it is whole and still tells nothing: only the whole file
  // will do. Otherwise it is 0.
  static std::unique_ptr<Movie> Open(MovieReader* reader, uint64_t* needed = nullptr);

  int64_t duration() const { return duration_; }  // in kMovieTimeScale units
  int32_t width() const { return width_; }         // natural bounds; 0 without pictures
  int32_t height() const { return height_; }
  // Where the data that has arrived ends, in movie time: the duration when every sample of
  // the pictures and sound played is whole, else the time of the first one cut short or
  // missing (a file that ends before its header says it does plays only that far).
  int64_t DataEndsAt() const;
  // Bytes of the samples whose time lies in [from, to) (movie units), all streams.
  uint64_t DataSize(int64_t from, int64_t to) const;
  // The picture shown at `time`, scaled to width x height as top-down 32-bit rows. False
  // when its data has not arrived whole yet or cannot be decoded.
  bool FrameAt(int64_t time, int32_t width, int32_t height, std::vector<uint8_t>* pixels);
  // Video packets decoded so far: the decoding work playback has cost.
  uint64_t packetsDecoded() const { return packetsDecoded_; }
  // The sound's channels (1 or 2; more are mixed down to 2) and samples a second; 0 without sound.
  int32_t soundChannels() const { return soundChannels_; }
  int32_t soundRate() const { return soundRate_; }
  // Appends the sound of [from, to) (movie units) as interleaved 16-bit samples, as far as its
  // data has arrived; reading goes on from where the last call ended unless `from` is
  // elsewhere. The time the samples reach (to, or less when the data stops short).
  int64_t SoundBetween(int64_t from, int64_t to, std::vector<int16_t>* samples);

 private:
  Movie() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int64_t duration_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t soundChannels_ = 0;
  int32_t soundRate_ = 0;
  uint64_t packetsDecoded_ = 0;
};

}  // namespace cxmovie
