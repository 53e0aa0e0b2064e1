// The movie toolbox on libavformat, libavcodec and libswscale.
#include "extensions/cxmovie/movietoolbox.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace cxmovie {

namespace {

int gStarts = 0;
bool gMissing = false;
CXLogProc gLog = nullptr;

// FFmpeg's messages, whole lines of them, into the host's log.
void ForwardLibraryMessage(void* context, int level, const char* format, va_list args) {
  static std::string pending;
  static int prefix = 1;
  if (gLog == nullptr || level > av_log_get_level()) return;
  char line[1024];
  (void)av_log_format_line2(context, level, format, args, line, sizeof line, &prefix);
  pending += line;
  for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
    gLog(("FFmpeg: " + pending.substr(0, end)).c_str());
    pending.erase(0, end + 1);
  }
  if (pending.size() > sizeof line) pending.clear();
}
constexpr int kReadBuffer = 4096;

// The scaler's own name for a decoder's picture format. The JPEG formats (MJPEG's pictures)
// are the plain YUV ones with the full range of values, and the scaler wants them said so:
// named as they are, it warns of a deprecated format on every movie.
AVPixelFormat ScalerFormat(AVPixelFormat format, bool* fullRange) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: *fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return format;
  }
}

// Tells the scaler whether its source pictures use the full range of values; the
// conversion's coefficients and the output's range stay as the scaler chose them.
void SetSourceRange(SwsContext* scaler, bool fullRange) {
  int* inverse = nullptr;
  int* table = nullptr;
  int sourceRange = 0, destinationRange = 0, brightness = 0, contrast = 0, saturation = 0;
  if (sws_getColorspaceDetails(scaler, &inverse, &sourceRange, &table, &destinationRange, &brightness, &contrast,
                               &saturation) < 0)
    return;
  (void)sws_setColorspaceDetails(scaler, inverse, fullRange ? 1 : 0, table, destinationRange, brightness, contrast,
                                 saturation);
}

}  // namespace

CXResult StartToolbox() {
  if (gStarts++ == 0) {
    // The demuxer and decoder the viewer needs must be there.
    if (gMissing || av_find_input_format("mov") == nullptr) {
      gStarts = 0;
      return kCXCannotLoad;
    }
    av_log_set_level(AV_LOG_QUIET);
  }
  return kCXOk;
}

void SetToolboxLog(CXLogProc log) { gLog = log; }

ToolboxLogScope::ToolboxLogScope() {
  if (gLog == nullptr) return;
  av_log_set_callback(&ForwardLibraryMessage);
  av_log_set_level(AV_LOG_WARNING);
}

ToolboxLogScope::~ToolboxLogScope() {
  // The library may be unloaded once the call returns: nothing of it stays behind.
  av_log_set_callback(&av_log_default_callback);
  av_log_set_level(AV_LOG_QUIET);
}

void SetToolboxMissing(bool missing) { gMissing = missing; }

void StopToolbox() {
  if (gStarts > 0) --gStarts;
}

// A demuxer on the movie's reader with a position of its own.
struct Demuxer {
  MovieReader* reader = nullptr;
  uint64_t position = 0;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;

  ~Demuxer() {
    avformat_close_input(&format);
    if (io != nullptr) av_freep(&io->buffer);
    avio_context_free(&io);
  }
  static int ReadPacket(void* opaque, uint8_t* into, int size) {
    auto* self = static_cast<Demuxer*>(opaque);
    const size_t n = self->reader->Read(self->position, into, static_cast<size_t>(size));
    if (n == 0) return AVERROR_EOF;
    self->position += n;
    return static_cast<int>(n);
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<Demuxer*>(opaque);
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
  bool Open(MovieReader* r) {
    reader = r;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kReadBuffer));
    if (buffer == nullptr) return false;
    io = avio_alloc_context(buffer, kReadBuffer, 0, this, &Demuxer::ReadPacket, nullptr, &Demuxer::Seek);
    if (io == nullptr) {
      av_free(buffer);
      return false;
    }
    format = avformat_alloc_context();
    if (format == nullptr) return false;
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&format, nullptr, av_find_input_format("mov"), nullptr) < 0) {
      format = nullptr;  // freed by the failed open
      return false;
    }
    return avformat_find_stream_info(format, nullptr) >= 0;
  }
  // Reads may go on where they stopped once more data has come.
  void Rewake() {
    if (format != nullptr && format->pb != nullptr) {
      format->pb->eof_reached = 0;
      format->pb->error = 0;
    }
  }
};

// Whether a packet's bytes have all arrived: one that reaches past them (the demuxer hands it
// on cut short and marked corrupt) waits for the rest rather than being decoded in part.
bool Whole(const AVPacket* p, const MovieReader* reader) {
  const uint64_t arrived = reader->Arrived();
  if (arrived == MovieReader::kAllArrived) return true;
  if ((p->flags & AV_PKT_FLAG_CORRUPT) != 0) return false;
  return p->pos < 0 || static_cast<uint64_t>(p->pos) + static_cast<uint64_t>(p->size) <= arrived;
}

// One decoded sample of any format the decoders give, as 16 bits.
int16_t SampleAt(const AVFrame* f, int channel, int index, int channels) {
  const auto format = static_cast<AVSampleFormat>(f->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const uint8_t* base = planar ? f->extended_data[channel] : f->extended_data[0];
  const int at = planar ? index : index * channels + channel;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      return static_cast<int16_t>((base[at] - 128) << 8);
    case AV_SAMPLE_FMT_S16:
      return reinterpret_cast<const int16_t*>(base)[at];
    case AV_SAMPLE_FMT_S32:
      return static_cast<int16_t>(reinterpret_cast<const int32_t*>(base)[at] >> 16);
    case AV_SAMPLE_FMT_FLT: {
      const float v = reinterpret_cast<const float*>(base)[at];
      return static_cast<int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
    }
    case AV_SAMPLE_FMT_DBL: {
      const double v = reinterpret_cast<const double*>(base)[at];
      return static_cast<int16_t>(std::clamp(v, -1.0, 1.0) * 32767.0);
    }
    default:
      return 0;
  }
}

struct Movie::Impl {
  Demuxer pictures;  // the pictures' demuxer (and the movie's)
  AVCodecContext* decoder = nullptr;
  SwsContext* scaler = nullptr;
  bool fullRange = false;  // the range the scaler was told the pictures have
  AVFrame* frame = nullptr;
  AVFrame* shown = nullptr;  // the frame last decoded
  AVPacket* packet = nullptr;
  int video = -1;
  // The pictures' read position: the latest packet time decoded (none after a failed or
  // unfinished read) and the time last asked for (stream units).
  int64_t readTo = AV_NOPTS_VALUE;
  int64_t lastTarget = 0;
  // The sound: a demuxer of its own, so that pictures and sound are read apart.
  std::unique_ptr<Demuxer> sound;
  AVCodecContext* soundDecoder = nullptr;
  AVFrame* soundFrame = nullptr;
  int soundStream = -1;
  int64_t soundNext = -1;  // where the last sound read ended (movie units)

  ~Impl() {
    av_frame_free(&soundFrame);
    avcodec_free_context(&soundDecoder);
    av_packet_free(&packet);
    av_frame_free(&frame);
    av_frame_free(&shown);
    sws_freeContext(scaler);
    avcodec_free_context(&decoder);
  }
};

Movie::~Movie() = default;

std::unique_ptr<Movie> Movie::Open(MovieReader* reader, uint64_t* needed) {
  if (needed != nullptr) *needed = 0;
  std::unique_ptr<Movie> movie(new Movie);
  movie->impl_ = std::make_unique<Impl>();
  Impl& m = *movie->impl_;
  if (!m.pictures.Open(reader)) return nullptr;
  AVFormatContext* format = m.pictures.format;
  if (format->duration <= 0) return nullptr;
  movie->duration_ = av_rescale(format->duration, kMovieTimeScale, AV_TIME_BASE);
  // The first picture track with a decoder (a cover picture is no track of the movie's).
  AVStream* sizeUnknown = nullptr;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* p = format->streams[i]->codecpar;
    if (p->codec_type != AVMEDIA_TYPE_VIDEO || m.video >= 0) continue;
    if ((format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) continue;
    const AVCodec* codec = avcodec_find_decoder(p->codec_id);
    if (codec == nullptr) continue;
    // Some codecs tell their size only in their first sample: until it has come the track
    // would be taken for one without pictures.
    if (p->width <= 0 || p->height <= 0) {
      if (sizeUnknown == nullptr) sizeUnknown = format->streams[i];
      continue;
    }
    if (p->width > kMaxFrameSide || p->height > kMaxFrameSide) continue;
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
  const uint64_t arrived = reader->Arrived();
  if (m.video < 0 && sizeUnknown != nullptr && !reader->Finished()) {
    // The next try once its first sample is whole; none before the end when it is already.
    const AVIndexEntry* first = avformat_index_get_entry(sizeUnknown, 0);
    const uint64_t end = first != nullptr && first->pos >= 0
                             ? static_cast<uint64_t>(first->pos) + static_cast<uint64_t>(first->size)
                             : MovieReader::kAllArrived;
    if (needed != nullptr) *needed = end > arrived ? end : MovieReader::kAllArrived;
    return nullptr;
  }
  // The first sound track with a decoder.
  for (unsigned i = 0; i < format->nb_streams && m.soundStream < 0; ++i) {
    const AVCodecParameters* p = format->streams[i]->codecpar;
    if (p->codec_type != AVMEDIA_TYPE_AUDIO || p->sample_rate <= 0 || p->sample_rate > 192000 ||
        p->ch_layout.nb_channels <= 0)
      continue;
    const AVCodec* codec = avcodec_find_decoder(p->codec_id);
    if (codec == nullptr) continue;
    auto sound = std::make_unique<Demuxer>();
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    if (decoder == nullptr || avcodec_parameters_to_context(decoder, p) < 0 || avcodec_open2(decoder, codec, nullptr) < 0 ||
        !sound->Open(reader) || i >= sound->format->nb_streams) {
      avcodec_free_context(&decoder);
      continue;
    }
    m.sound = std::move(sound);
    m.soundDecoder = decoder;
    m.soundStream = static_cast<int>(i);
    m.soundFrame = av_frame_alloc();
    movie->soundChannels_ = std::min(p->ch_layout.nb_channels, 2);
    movie->soundRate_ = p->sample_rate;
  }
  m.frame = av_frame_alloc();
  m.shown = av_frame_alloc();
  m.packet = av_packet_alloc();
  if (m.frame == nullptr || m.shown == nullptr || m.packet == nullptr) return nullptr;
  return movie;
}

int64_t Movie::DataEndsAt() const {
  const uint64_t arrived = impl_->pictures.reader->Arrived();
  if (arrived == MovieReader::kAllArrived) return duration_;
  int64_t end = duration_;
  const AVFormatContext* f = impl_->pictures.format;
  for (const int stream : {impl_->video, impl_->soundStream}) {
    if (stream < 0) continue;
    AVStream* s = f->streams[stream];
    const int n = avformat_index_get_entries_count(s);
    for (int k = 0; k < n; ++k) {
      const AVIndexEntry* e = avformat_index_get_entry(s, k);
      if (e == nullptr || (e->pos >= 0 && static_cast<uint64_t>(e->pos) + static_cast<uint64_t>(e->size) <= arrived))
        continue;
      end = std::min(end, av_rescale_q(e->timestamp, s->time_base, AVRational{1, kMovieTimeScale}));
      break;  // the entries are in time order: the first one cut short is where it ends
    }
  }
  return std::max<int64_t>(end, 0);
}

uint64_t Movie::DataSize(int64_t from, int64_t to) const {
  uint64_t total = 0;
  const AVFormatContext* f = impl_->pictures.format;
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

int64_t Movie::SoundBetween(int64_t from, int64_t to, std::vector<int16_t>* samples) {
  Impl& m = *impl_;
  if (m.soundStream < 0 || m.soundFrame == nullptr || to <= from) return from;
  AVStream* s = m.sound->format->streams[m.soundStream];
  m.sound->Rewake();
  if (from != m.soundNext) {
    const int64_t target = av_rescale_q(from, AVRational{1, kMovieTimeScale}, s->time_base);
    if (av_seek_frame(m.sound->format, m.soundStream, target, AVSEEK_FLAG_BACKWARD) < 0) return from;
    avcodec_flush_buffers(m.soundDecoder);
  }
  const int channels = soundChannels_;
  const int source = m.soundDecoder->ch_layout.nb_channels;
  int64_t reached = from;
  bool cutShort = false;
  while (reached < to) {
    if (av_read_frame(m.sound->format, m.packet) < 0) break;  // its data has not come yet
    const bool ours = m.packet->stream_index == m.soundStream;
    if (ours && !Whole(m.packet, m.sound->reader)) {
      // Its data has not all come: read again from here next time.
      av_packet_unref(m.packet);
      cutShort = true;
      break;
    }
    if (ours && avcodec_send_packet(m.soundDecoder, m.packet) >= 0) {
      while (avcodec_receive_frame(m.soundDecoder, m.soundFrame) >= 0) {
        const int64_t start = m.soundFrame->pts == AV_NOPTS_VALUE
                                  ? reached
                                  : av_rescale_q(m.soundFrame->pts, s->time_base, AVRational{1, kMovieTimeScale});
        const AVFrame* f = m.soundFrame;
        for (int k = 0; k < f->nb_samples; ++k) {
          const int64_t t = start + static_cast<int64_t>(k) * kMovieTimeScale / soundRate_;
          if (t < from || t >= to) continue;
          for (int c = 0; c < channels; ++c) samples->push_back(SampleAt(f, std::min(c, source - 1), k, source));
        }
        reached = std::max(reached, start + static_cast<int64_t>(f->nb_samples) * kMovieTimeScale / soundRate_);
      }
    }
    av_packet_unref(m.packet);
  }
  m.soundNext = cutShort ? -1 : std::min(reached, to);
  return std::min(reached, to);
}

// Where the next picture comes from: decoding on from the frame shown last when the time
// moved forward and no key frame lies between, else seeking to the key frame before it.
bool Movie::FrameAt(int64_t time, int32_t width, int32_t height, std::vector<uint8_t>* pixels) {
  Impl& m = *impl_;
  if (m.video < 0 || width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide) return false;
  AVStream* s = m.pictures.format->streams[m.video];
  const int64_t target = av_rescale_q(time, AVRational{1, kMovieTimeScale}, s->time_base);
  m.pictures.Rewake();
  bool onward = m.readTo != AV_NOPTS_VALUE && target >= m.lastTarget;
  if (onward && target > m.readTo) {
    const int key = av_index_search_timestamp(s, target, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* e = key >= 0 ? avformat_index_get_entry(s, key) : nullptr;
    onward = e == nullptr || e->timestamp <= m.readTo;
  }
  m.lastTarget = target;
  bool got = onward;
  if (!onward) {
    m.readTo = AV_NOPTS_VALUE;
    if (av_seek_frame(m.pictures.format, m.video, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(m.decoder);
  }
  // Decode up to the frame the time shows; the frame shown last already is it when no packet
  // lies between.
  bool reached = onward && m.readTo >= target;
  while (!reached) {
    if (av_read_frame(m.pictures.format, m.packet) < 0) break;  // its data has not come yet
    const bool ours = m.packet->stream_index == m.video;
    if (ours && !Whole(m.packet, m.pictures.reader)) {
      // A picture drawn from part of its data would be wrong: the frame shown last stays
      // (when there is one) and the next picture seeks afresh.
      av_packet_unref(m.packet);
      break;
    }
    const int64_t pts = m.packet->pts;
    if (ours && avcodec_send_packet(m.decoder, m.packet) >= 0) {
      ++packetsDecoded_;
      // Each call clears the frame first: the latest decoded one is kept aside.
      while (avcodec_receive_frame(m.decoder, m.frame) >= 0) {
        av_frame_unref(m.shown);
        av_frame_move_ref(m.shown, m.frame);
        got = true;
      }
    }
    av_packet_unref(m.packet);
    if (ours && pts != AV_NOPTS_VALUE) m.readTo = std::max(m.readTo == AV_NOPTS_VALUE ? pts : m.readTo, pts);
    reached = ours && got && pts != AV_NOPTS_VALUE && pts >= target;
  }
  // Stopped short (the data ends or has not come): the next picture seeks afresh.
  if (!reached) m.readTo = AV_NOPTS_VALUE;
  const AVFrame* f = m.shown;
  if (!got || f->width <= 0 || f->height <= 0) return false;
  bool fullRange = f->color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat source = ScalerFormat(static_cast<AVPixelFormat>(f->format), &fullRange);
  SwsContext* const before = m.scaler;
  m.scaler = sws_getCachedContext(m.scaler, f->width, f->height, source, width, height, AV_PIX_FMT_BGRA,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (m.scaler == nullptr) return false;
  if (m.scaler != before || fullRange != m.fullRange) {
    m.fullRange = fullRange;
    SetSourceRange(m.scaler, fullRange);
  }
  pixels->assign(static_cast<size_t>(width) * 4 * static_cast<size_t>(height), 0);
  uint8_t* planes[4] = {pixels->data(), nullptr, nullptr, nullptr};
  int strides[4] = {width * 4, 0, 0, 0};
  return sws_scale(m.scaler, f->data, f->linesize, 0, f->height, planes, strides) > 0;
}

}  // namespace cxmovie
