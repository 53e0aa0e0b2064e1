// The movie toolbox on libavformat, libavcodec and libswscale.
#include "extensions/cxmovie/movietoolbox.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace cxmovie {

namespace {

int gStarts = 0;
constexpr int kReadBuffer = 4096;

}  // namespace

CXResult StartToolbox() {
  if (gStarts++ == 0) {
    // The demuxer and decoder the viewer needs must be there.
    if (av_find_input_format("mov") == nullptr) {
      gStarts = 0;
      return kCXCannotLoad;
    }
    av_log_set_level(AV_LOG_QUIET);
  }
  return kCXOk;
}

void StopToolbox() {
  if (gStarts > 0) --gStarts;
}

struct Movie::Impl {
  MovieReader* reader = nullptr;
  uint64_t position = 0;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* shown = nullptr;  // the frame last decoded
  AVPacket* packet = nullptr;
  int video = -1;

  ~Impl() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    av_frame_free(&shown);
    sws_freeContext(scaler);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }

  static int ReadPacket(void* opaque, uint8_t* into, int size) {
    auto* self = static_cast<Impl*>(opaque);
    const size_t n = self->reader->Read(self->position, into, static_cast<size_t>(size));
    if (n == 0) return AVERROR_EOF;
    self->position += n;
    return static_cast<int>(n);
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<Impl*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET:
        break;
      case SEEK_CUR:
        offset += static_cast<int64_t>(self->position);
        break;
      default:
        return AVERROR(ENOSYS);  // the size is not known while the data arrives
    }
    if (offset < 0) return AVERROR(EINVAL);
    self->position = static_cast<uint64_t>(offset);
    return offset;
  }
  // Reads may go on where they stopped once more data has come.
  void Rewake() {
    if (format != nullptr && format->pb != nullptr) {
      format->pb->eof_reached = 0;
      format->pb->error = 0;
    }
  }
};

Movie::~Movie() = default;

std::unique_ptr<Movie> Movie::Open(MovieReader* reader) {
  std::unique_ptr<Movie> movie(new Movie);
  movie->impl_ = std::make_unique<Impl>();
  Impl& m = *movie->impl_;
  m.reader = reader;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kReadBuffer));
  if (buffer == nullptr) return nullptr;
  m.io = avio_alloc_context(buffer, kReadBuffer, 0, &m, &Impl::ReadPacket, nullptr, &Impl::Seek);
  if (m.io == nullptr) {
    av_free(buffer);
    return nullptr;
  }
  m.format = avformat_alloc_context();
  if (m.format == nullptr) return nullptr;
  m.format->pb = m.io;
  m.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&m.format, nullptr, av_find_input_format("mov"), nullptr) < 0) {
    m.format = nullptr;  // freed by the failed open
    return nullptr;
  }
  if (avformat_find_stream_info(m.format, nullptr) < 0) return nullptr;
  if (m.format->duration <= 0) return nullptr;
  movie->duration_ = av_rescale(m.format->duration, kMovieTimeScale, AV_TIME_BASE);
  for (unsigned i = 0; i < m.format->nb_streams; ++i) {
    const AVCodecParameters* p = m.format->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO) movie->hasSound_ = true;
    if (p->codec_type != AVMEDIA_TYPE_VIDEO || m.video >= 0) continue;
    if (p->width <= 0 || p->height <= 0 || p->width > kMaxFrameSide || p->height > kMaxFrameSide) continue;
    const AVCodec* codec = avcodec_find_decoder(p->codec_id);
    if (codec == nullptr) continue;
    m.decoder = avcodec_alloc_context3(codec);
    if (m.decoder == nullptr || avcodec_parameters_to_context(m.decoder, p) < 0 ||
        avcodec_open2(m.decoder, codec, nullptr) < 0) {
      avcodec_free_context(&m.decoder);
      continue;
    }
    m.video = static_cast<int>(i);
    movie->width_ = p->width;
    movie->height_ = p->height;
  }
  m.frame = av_frame_alloc();
  m.shown = av_frame_alloc();
  m.packet = av_packet_alloc();
  if (m.frame == nullptr || m.shown == nullptr || m.packet == nullptr) return nullptr;
  return movie;
}

uint64_t Movie::DataSize(int64_t from, int64_t to) const {
  uint64_t total = 0;
  const AVFormatContext* f = impl_->format;
  for (unsigned i = 0; i < f->nb_streams; ++i) {
    AVStream* s = f->streams[i];
    const int n = avformat_index_get_entries_count(s);
    for (int k = 0; k < n; ++k) {
      const AVIndexEntry* e = avformat_index_get_entry(s, k);
      if (e == nullptr) continue;
      const int64_t t = av_rescale_q(e->timestamp, s->time_base, AVRational{1, kMovieTimeScale});
      if (t >= from && t < to) total += static_cast<uint64_t>(e->size);
    }
  }
  return total;
}

bool Movie::FrameAt(int64_t time, int32_t width, int32_t height, std::vector<uint8_t>* pixels) {
  Impl& m = *impl_;
  if (m.video < 0 || width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide) return false;
  AVStream* s = m.format->streams[m.video];
  const int64_t target = av_rescale_q(time, AVRational{1, kMovieTimeScale}, s->time_base);
  m.Rewake();
  if (av_seek_frame(m.format, m.video, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
  avcodec_flush_buffers(m.decoder);
  bool got = false;
  // Decode from the key frame before the time up to the frame the time shows.
  for (int packets = 0; packets < 1000; ++packets) {
    if (av_read_frame(m.format, m.packet) < 0) break;
    const bool ours = m.packet->stream_index == m.video;
    const int64_t pts = m.packet->pts;
    if (ours && avcodec_send_packet(m.decoder, m.packet) >= 0) {
      // Each call clears the frame first: the latest decoded one is kept aside.
      while (avcodec_receive_frame(m.decoder, m.frame) >= 0) {
        av_frame_unref(m.shown);
        av_frame_move_ref(m.shown, m.frame);
        got = true;
      }
    }
    av_packet_unref(m.packet);
    if (ours && got && pts != AV_NOPTS_VALUE && pts >= target) break;
  }
  const AVFrame* f = m.shown;
  if (!got || f->width <= 0 || f->height <= 0) return false;
  m.scaler = sws_getCachedContext(m.scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                  width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (m.scaler == nullptr) return false;
  pixels->assign(static_cast<size_t>(width) * 4 * static_cast<size_t>(height), 0);
  uint8_t* planes[4] = {pixels->data(), nullptr, nullptr, nullptr};
  int strides[4] = {width * 4, 0, 0, 0};
  return sws_scale(m.scaler, f->data, f->linesize, 0, f->height, planes, strides) > 0;
}

}  // namespace cxmovie
