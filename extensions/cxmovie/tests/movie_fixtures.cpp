// The test movies.
#include "extensions/cxmovie/tests/movie_fixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace cxmovie::testing {

// Builds small test movies in memory by encoding generated frames with FFmpeg, and raw atoms by
// hand. MakeMovie takes each frame's colour from FrameColour, converts it with ToYuv, and sends
// pictures and optional sound through their encoders into one muxer. The muxer writes to a
// temporary file, which is read back into a vector and removed. FrameColour depends on k alone, so
// a test can work out which frame it was shown: k = 1 gives red 40, green 225, blue 64, or
// 0x28E140. AtomBytes and Concat are independent of FFmpeg and put together atoms byte by byte.
uint32_t FrameColour(int k) { return static_cast<uint32_t>((40 * k % 256) << 16 | (255 - 30 * k % 256) << 8 | 0x40); }

namespace {

// RGB to full-range YUV (the JPEG matrix).
void ToYuv(uint32_t rgb, uint8_t* y, uint8_t* u, uint8_t* v) {
  const double r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
  // Adding 0.5 before the cast rounds to nearest. Pure blue gives u = 255.5, which the upper bound
  // holds at 255.
  auto clamp = [](double x) { return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x + 0.5); };
  *y = clamp(0.299 * r + 0.587 * g + 0.114 * b);
  *u = clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
  *v = clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
}

}  // namespace

// `error` must be empty on entry: its text is what decides at the end whether the file is read
// back.
std::vector<uint8_t> MakeMovie(const MovieSpec& spec, std::string* error) {
  av_log_set_level(AV_LOG_ERROR);
  char path[] = "/tmp/cxmovie-fixture-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    *error = "no temporary file";
    return {};
  }
  ::close(fd);
  std::vector<uint8_t> bytes;
  AVFormatContext* out = nullptr;
  AVCodecContext* enc = nullptr;
  AVCodecContext* soundEnc = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = av_packet_alloc();
  const bool mpeg4 = spec.keyFrameInterval > 0;
  const AVCodec* codec = avcodec_find_encoder(mpeg4 ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_MJPEG);
  auto fail = [&](const char* why) { *error = why; };
  // A loop that runs once, so that a `break` at any failed step lands on the shared cleanup below.
  do {
    if (codec == nullptr || packet == nullptr) {
      fail("no encoder");
      break;
    }
    // The format is named outright because the temporary path has no extension to guess it from.
    if (avformat_alloc_output_context2(&out, nullptr, spec.mp4 ? "mp4" : "mov", path) < 0) {
      fail("no muxer");
      break;
    }
    AVStream* stream = avformat_new_stream(out, nullptr);
    enc = avcodec_alloc_context3(codec);
    if (stream == nullptr || enc == nullptr) {
      fail("no stream");
      break;
    }
    enc->width = spec.width;
    enc->height = spec.height;
    enc->pix_fmt = mpeg4 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUVJ420P;
    if (mpeg4) {
      enc->gop_size = spec.keyFrameInterval;
      // Without B-frames, packets leave the encoder in display order.
      enc->max_b_frames = 0;
      enc->bit_rate = 2000000;
      (void)av_opt_set_int(enc->priv_data, "sc_threshold", 1000000000, 0);  // no key frames at scene changes
    }
    enc->time_base = AVRational{1, spec.framesPerSecond};
    enc->framerate = AVRational{spec.framesPerSecond, 1};
    // Must be set before the encoder opens: it puts the codec headers in the extradata, which is
    // then copied to the stream's parameters.
    if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(enc, codec, nullptr) < 0 || avcodec_parameters_from_context(stream->codecpar, enc) < 0) {
      fail("encoder not opened");
      break;
    }
    stream->time_base = enc->time_base;
    AVStream* soundStream = nullptr;
    if (spec.sound) {
      const AVCodec* pcm = avcodec_find_encoder(spec.mp4 ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_S16LE);
      soundStream = pcm != nullptr ? avformat_new_stream(out, nullptr) : nullptr;
      soundEnc = pcm != nullptr ? avcodec_alloc_context3(pcm) : nullptr;
      if (soundStream == nullptr || soundEnc == nullptr) {
        fail("no sound encoder");
        break;
      }
      soundEnc->sample_fmt = spec.mp4 ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
      if (out->oformat->flags & AVFMT_GLOBALHEADER) soundEnc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      soundEnc->sample_rate = 8000;
      av_channel_layout_default(&soundEnc->ch_layout, 1);
      soundEnc->time_base = AVRational{1, 8000};
      if (avcodec_open2(soundEnc, pcm, nullptr) < 0 || avcodec_parameters_from_context(soundStream->codecpar, soundEnc) < 0) {
        fail("sound encoder not opened");
        break;
      }
      soundStream->time_base = soundEnc->time_base;
    }
    if (avio_open(&out->pb, path, AVIO_FLAG_WRITE) < 0) {
      fail("file not opened");
      break;
    }
    // With "faststart" the muxer moves the movie atom to the front while writing the trailer, so
    // the file has that layout only after av_write_trailer.
    AVDictionary* options = nullptr;
    if (spec.movieAtomFirst) av_dict_set(&options, "movflags", "faststart", 0);
    const int header = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (header < 0) {
      fail("header not written");
      break;
    }
    frame = av_frame_alloc();
    // Format and size must be set first, as av_frame_get_buffer works out the planes from them.
    frame->format = enc->pix_fmt;
    frame->width = spec.width;
    frame->height = spec.height;
    if (av_frame_get_buffer(frame, 0) < 0) {
      fail("no frame");
      break;
    }
    // The fixed seed makes the noise the same on every run.
    std::mt19937 rng(5);
    int64_t soundSent = 0;  // samples given to the sound encoder
    const int frames = spec.framesPerSecond * spec.seconds;
    bool ok = true;
    // One pass more than there are frames: 5 a second for 2 seconds gives k = 0 to 9 for pictures,
    // and k = 10 drains the encoders. A `break` in the inner loops cannot reach the cleanup, so
    // `ok` carries failures out.
    for (int k = 0; k <= frames && ok; ++k) {
      const bool flush = k == frames;
      if (!flush) {
        (void)av_frame_make_writable(frame);
        uint8_t cy, cu, cv, wy, wu, wv;
        ToYuv(FrameColour(k), &cy, &cu, &cv);
        ToYuv(0xFFFFFF, &wy, &wu, &wv);
        for (int y = 0; y < spec.height; ++y)
          for (int x = 0; x < spec.width; ++x) {
            uint8_t value = x < spec.width / 2 ? cy : wy;
            if (spec.noise) value = static_cast<uint8_t>(rng());
            frame->data[0][y * frame->linesize[0] + x] = value;
          }
        for (int y = 0; y < spec.height / 2; ++y)
          for (int x = 0; x < spec.width / 2; ++x) {
            // Chroma has half the resolution, so x is doubled to compare it with the luma edge: at
            // width 64, columns 0 to 15 are coloured and 16 to 31 white.
            const bool left = 2 * x < spec.width / 2;
            frame->data[1][y * frame->linesize[1] + x] = left ? cu : wu;
            frame->data[2][y * frame->linesize[2] + x] = left ? cv : wv;
          }
        frame->pts = k;
      }
      if (avcodec_send_frame(enc, flush ? nullptr : frame) < 0) ok = false;
      // A frame may yield no packet or several; a negative result normally means that the encoder
      // wants more input or is drained.
      while (ok && avcodec_receive_packet(enc, packet) >= 0) {
        // The muxer may have changed the stream's time base when writing the header, so times are
        // converted from the encoder's units.
        av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (av_interleaved_write_frame(out, packet) < 0) ok = false;
      }
      // The sound up to the frame's end, in the encoder's frame size when it has one; at the
      // end the encoder is drained.
      const int64_t soundTo = static_cast<int64_t>(k + 1) * 8000 / spec.framesPerSecond;
      while (soundEnc != nullptr && ok && (flush || soundSent < soundTo)) {
        AVFrame* samples = nullptr;
        if (!flush) {
          // At 5 frames a second each picture covers 1600 samples. An encoder without a fixed size
          // gets them in one block; with a size of 1024, one block goes out after the first
          // picture, and the remaining 576 samples wait for the next.
          const int step = soundEnc->frame_size > 0 ? soundEnc->frame_size : static_cast<int>(soundTo - soundSent);
          if (soundSent + step > soundTo && soundEnc->frame_size > 0) break;
          samples = av_frame_alloc();
          samples->format = soundEnc->sample_fmt;
          samples->sample_rate = 8000;
          samples->nb_samples = step;
          (void)av_channel_layout_copy(&samples->ch_layout, &soundEnc->ch_layout);
          if (av_frame_get_buffer(samples, 0) < 0) ok = false;
          for (int i = 0; ok && i < step; ++i) {
            // Counting from soundSent keeps the wave continuous across blocks; 80 samples a period
            // make 100 Hz.
            const int16_t level = ((soundSent + i) / 40) % 2 == 0 ? kSoundLevel : -kSoundLevel;
            if (soundEnc->sample_fmt == AV_SAMPLE_FMT_FLTP) reinterpret_cast<float*>(samples->data[0])[i] = level / 32768.0f;
            else reinterpret_cast<int16_t*>(samples->data[0])[i] = level;
          }
          samples->pts = soundSent;
          soundSent += step;
        }
        // On the draining pass `samples` is still null, which tells the encoder that no more input
        // follows.
        if (ok && avcodec_send_frame(soundEnc, samples) < 0) ok = false;
        while (ok && avcodec_receive_packet(soundEnc, packet) >= 0) {
          av_packet_rescale_ts(packet, soundEnc->time_base, soundStream->time_base);
          packet->stream_index = soundStream->index;
          if (av_interleaved_write_frame(out, packet) < 0) ok = false;
        }
        av_frame_free(&samples);
        if (flush) break;
      }
    }
    if (!ok || av_write_trailer(out) < 0) {
      fail("frames not written");
      break;
    }
  } while (false);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&enc);
  avcodec_free_context(&soundEnc);
  if (out != nullptr) {
    // Closing writes out buffered data, so it has to come before the file is read back.
    if (out->pb != nullptr) avio_closep(&out->pb);
    avformat_free_context(out);
  }
  if (error->empty()) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  (void)std::remove(path);
  return bytes;
}

// The size is big-endian and counts the 8 header bytes: a 3-byte body gives 00 00 00 0B. `type`
// must have at least four characters.
std::vector<uint8_t> AtomBytes(const char* type, const std::vector<uint8_t>& body) {
  const uint32_t size = static_cast<uint32_t>(body.size() + 8);
  std::vector<uint8_t> a(size);
  for (int i = 0; i < 4; ++i) {
    a[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
    a[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(type[i]);
  }
  std::copy(body.begin(), body.end(), a.begin() + 8);
  return a;
}

// Joins the parts in order; the result can be the body of an enclosing atom.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace cxmovie::testing
