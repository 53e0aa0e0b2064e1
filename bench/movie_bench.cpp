// The movie viewer. Figures to compare:
//   BM_MovieStreamedFirstFrame   a movie of about 10 MB (MJPEG, 320 x 240, 25 frames a second)
//                    handed to the viewer in 64 KB chunks as if it came at 1 MB/s:
//                    "first_frame_s" is when (in the stream's time) playback started and its
//                    first frame was drawn; the benchmark's time is the viewer's own work on
//                    the whole stream.
//   BM_MovieUnknownDataStreamed  6 MB that holds no movie atom (zeros) handed over in
//                    522-byte chunks: the viewer's atom walk over every data message;
//                    "atom_bytes_read" is what it read of the file for it.
//   BM_MoviePlaybackSecond       one second of the movie (25 frames) decoded at the
//                    controller's times and scaled into the window's 32-bit rows, as the
//                    viewer draws it while playing; /0 the MJPEG movie, /1 an MPEG-4 movie
//                    with 250 frames between key frames ("packets_per_frame": decoding work).
//   BM_MovieDecoderSecond        the same 25 frames through the decoder alone: the floor.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "extensions/cxmovie/movietoolbox.h"
#include "extensions/cxmovie/movieviewer.h"
#include "extensions/cxmovie/tests/movie_fixtures.h"

namespace {

const std::vector<uint8_t>& TenMegabyteMovie() {
  static const std::vector<uint8_t> movie = [] {
    cxmovie::testing::MovieSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.framesPerSecond = 25;
    spec.seconds = 22;
    spec.noise = true;
    std::string error;
    return cxmovie::testing::MakeMovie(spec, &error);
  }();
  return movie;
}

struct MemoryReader : cxmovie::MovieReader {
  const std::vector<uint8_t>* bytes = nullptr;
  size_t Read(uint64_t offset, uint8_t* into, size_t size) override {
    if (offset >= bytes->size()) return 0;
    const size_t n = std::min<size_t>(size, bytes->size() - offset);
    std::memcpy(into, bytes->data() + offset, n);
    return n;
  }
};

CXResult Call(tCXParamBlock* b, CXSelector selector) {
  b->selector = selector;
  cxmovie::MovieViewerEntry(b);
  return b->result;
}

void BM_MovieStreamedFirstFrame(benchmark::State& state) {
  const std::vector<uint8_t>& movie = TenMegabyteMovie();
  if (movie.empty()) return state.SkipWithError("no movie made");
  constexpr size_t kChunk = 64 * 1024;
  constexpr double kBytesPerSecond = 1 << 20;
  double firstFrame = -1;
  for (auto _ : state) {
    tCXParamBlock b{};
    (void)Call(&b, kCXOpenComponent);
    b.data = CXSelectorData{};
    b.data.newInstance.mode = cxmovie::kModeOwnWindow;
    if (Call(&b, kCXNewInstance) != kCXOk) return state.SkipWithError("no instance");
    firstFrame = -1;
    for (size_t at = 0; at < movie.size(); at += kChunk) {
      b.data = CXSelectorData{};
      b.data.data.subCode = kCXDataChunk;
      b.data.data.bytes = movie.data() + at;
      b.data.data.byteCount = static_cast<uint32_t>(std::min(kChunk, movie.size() - at));
      (void)Call(&b, kCXData);
      (void)Call(&b, kCXIdle);
      cxmovie::ViewerStatus s;
      if (firstFrame < 0 && cxmovie::StatusOf(b.instanceRef, &s) && s.active) {
        (void)Call(&b, kCXDraw);
        firstFrame = static_cast<double>(at + b.data.data.byteCount) / kBytesPerSecond;
      }
    }
    b.data = CXSelectorData{};
    b.data.data.subCode = kCXDataEnd;
    (void)Call(&b, kCXData);
    (void)Call(&b, kCXDisposeInstance);
    (void)Call(&b, kCXCloseComponent);
  }
  state.counters["movie_MB"] = static_cast<double>(movie.size()) / 1e6;
  state.counters["first_frame_s"] = firstFrame;
}
BENCHMARK(BM_MovieStreamedFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_MovieUnknownDataStreamed(benchmark::State& state) {
  const std::vector<uint8_t> data(size_t{6} << 20, 0);
  constexpr size_t kChunk = 522;
  uint64_t atomBytes = 0;
  for (auto _ : state) {
    tCXParamBlock b{};
    (void)Call(&b, kCXOpenComponent);
    b.data = CXSelectorData{};
    b.data.newInstance.mode = cxmovie::kModeOwnWindow;
    if (Call(&b, kCXNewInstance) != kCXOk) return state.SkipWithError("no instance");
    for (size_t at = 0; at < data.size(); at += kChunk) {
      b.data = CXSelectorData{};
      b.data.data.subCode = kCXDataChunk;
      b.data.data.bytes = data.data() + at;
      b.data.data.byteCount = static_cast<uint32_t>(std::min(kChunk, data.size() - at));
      (void)Call(&b, kCXData);
    }
    cxmovie::ViewerStatus s;
    if (cxmovie::StatusOf(b.instanceRef, &s)) atomBytes = s.atomBytesRead;
    (void)Call(&b, kCXDisposeInstance);
    (void)Call(&b, kCXCloseComponent);
  }
  state.counters["atom_bytes_read"] = static_cast<double>(atomBytes);
}
BENCHMARK(BM_MovieUnknownDataStreamed)->Unit(benchmark::kMillisecond)->Iterations(3);

const std::vector<uint8_t>& LongKeyFrameGapMovie() {
  static const std::vector<uint8_t> movie = [] {
    cxmovie::testing::MovieSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.framesPerSecond = 25;
    spec.seconds = 20;
    spec.keyFrameInterval = 250;
    std::string error;
    return cxmovie::testing::MakeMovie(spec, &error);
  }();
  return movie;
}

// Argument 0: the MJPEG movie (every frame a key frame); 1: MPEG-4 with 250 frames between
// key frames. Each iteration plays the next second, as playback goes on.
void BM_MoviePlaybackSecond(benchmark::State& state) {
  MemoryReader reader;
  reader.bytes = state.range(0) == 0 ? &TenMegabyteMovie() : &LongKeyFrameGapMovie();
  (void)cxmovie::StartToolbox();
  std::unique_ptr<cxmovie::Movie> movie = cxmovie::Movie::Open(&reader);
  if (movie == nullptr) return state.SkipWithError("not opened");
  std::vector<uint8_t> pixels;
  const int64_t seconds = std::max<int64_t>(1, movie->duration() / cxmovie::kMovieTimeScale);
  int64_t second = 0;
  for (auto _ : state) {
    const int64_t from = second % seconds * cxmovie::kMovieTimeScale;
    for (int64_t t = from; t < from + cxmovie::kMovieTimeScale; t += cxmovie::kMovieTimeScale / 25)
      if (!movie->FrameAt(t, movie->width(), movie->height(), &pixels)) state.SkipWithError("no frame");
    ++second;
  }
  state.counters["packets_per_frame"] =
      static_cast<double>(movie->packetsDecoded()) / static_cast<double>(state.iterations() * 25);
  cxmovie::StopToolbox();
}
BENCHMARK(BM_MoviePlaybackSecond)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_MovieDecoderSecond(benchmark::State& state) {
  // The first 25 video packets, read once from a file of the movie, then decoded again and again.
  const std::vector<uint8_t>& bytes = TenMegabyteMovie();
  char path[] = "/tmp/bench-movie-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    return state.SkipWithError("no file");
  ::close(fd);
  AVFormatContext* format = nullptr;
  std::vector<AVPacket*> packets;
  AVCodecContext* decoder = nullptr;
  if (avformat_open_input(&format, path, nullptr, nullptr) == 0 && avformat_find_stream_info(format, nullptr) >= 0) {
    const AVCodecParameters* p = format->streams[0]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(p->codec_id);
    decoder = avcodec_alloc_context3(codec);
    (void)avcodec_parameters_to_context(decoder, p);
    (void)avcodec_open2(decoder, codec, nullptr);
    for (AVPacket* pkt = av_packet_alloc(); packets.size() < 25 && av_read_frame(format, pkt) >= 0; pkt = av_packet_alloc())
      packets.push_back(pkt);
  }
  ::unlink(path);
  if (decoder == nullptr || packets.size() < 25) return state.SkipWithError("no packets");
  AVFrame* frame = av_frame_alloc();
  for (auto _ : state)
    for (AVPacket* pkt : packets) {
      (void)avcodec_send_packet(decoder, pkt);
      while (avcodec_receive_frame(decoder, frame) >= 0) {
      }
    }
  av_frame_free(&frame);
  for (AVPacket* pkt : packets) av_packet_free(&pkt);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
}
BENCHMARK(BM_MovieDecoderSecond)->Unit(benchmark::kMillisecond);

}  // namespace
