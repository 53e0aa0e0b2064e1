#include "client/graphics/voiceplayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "client/objects/drawport.h"
#include "platform/win32/user.h"
#include "runtime/klsys.h"

namespace {

constexpr char kPlayerClass[] = "QVVoicePlayerClass";
constexpr char kPlayerTitle[] = "Velloridge Voice Player";
constexpr int32_t kButtonSize = 28;
constexpr int32_t kEdge = 8;
constexpr int32_t kTrackHeight = 8;
constexpr int32_t kKnobWidth = 6;

LRESULT CALLBACK PlayerWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* player = reinterpret_cast<CVoicePlayer*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (message == MM_WOM_DONE && player != nullptr) {
    player->BufferDone();
    return 0;
  }
  if (message == MM_WIM_DATA && player != nullptr) {
    // A failure has stopped the recording already; what was kept stays.
    if (player->StoreInputBuffer(reinterpret_cast<WAVEHDR*>(lparam)) != 0) player->Stop(0);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// "m:ss" of sixtieths of a second.
void TimeText(int32_t ticks, char* out, size_t size) {
  const int32_t seconds = std::max(0, ticks) / kVoiceTicksPerSecond;
  std::snprintf(out, size, "%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
}

}  // namespace

bool RegisterVoicePlayerClass() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PlayerWindowProc;
  wc.lpszClassName = kPlayerClass;
  return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

CVoicePlayer::CVoicePlayer() = default;

CVoicePlayer::~CVoicePlayer() {
  StopDevice();
  if (input_ != nullptr) {
    (void)waveInReset(input_);
    for (WAVEHDR& h : inputHeaders_) (void)waveInUnprepareHeader(input_, &h, sizeof(WAVEHDR));
    (void)waveInClose(input_);
  }
  if (window != nullptr) {
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }
}

int32_t CVoicePlayer::Init(int32_t autoplayFlag, const RECT& panelRect) {
  autoplay = autoplayFlag;
  panel = panelRect;
  if (!RegisterVoicePlayerClass()) return -1;
  window = CreateWindowExA(0, kPlayerClass, kPlayerTitle, WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, 336,
                           160, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return -1;
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  return 0;
}

bool CVoicePlayer::HasEnoughData() { return total > 0 && (allLoaded != 0 || loaded >= total); }

int32_t CVoicePlayer::FeedData(int32_t code, const uint8_t* data, size_t length) {
  if (code == kVoiceFeedEnd) {
    allLoaded = 1;
    if (total == 0 || total > loaded) total = loaded;
    OnDataChanged();
    if (autoplay && !playing && HasEnoughData()) {
      autoplay = 0;
      if (Play() != 0) return kCXUnusable;
    }
    return kCXOk;
  }
  if (code == kVoiceFeedNothing) return kCXOk;
  if (code != kVoiceFeedPiece) return kCXUnusable;
  if (data == nullptr || length == 0) return kCXOk;
  if (allLoaded) {
    // A new message after a whole one.
    const int32_t keepAutoplay = autoplay;
    ResetPlayer(keepAutoplay);
  }
  size_t skip = 0;
  if (codec == nullptr) {
    codec = IdentifyVoiceData(0, "", data, length, &format);
    if (codec == nullptr) return kCXUnusable;
    skip = std::min<size_t>(format.dataOffset, length);
    total = format.dataLength != 0 ? format.dataLength
                                   : (announcedSize > format.dataOffset ? announcedSize - format.dataOffset : 0);
    loaded = playPosition = 0;
  }
  const size_t n = length - skip;
  if (loaded + n > stored.size()) {
    try {
      stored.resize(loaded + n + kVoiceFeedBlock);
    } catch (const std::bad_alloc&) {
      return kCXNoMemory;
    }
  }
  std::memcpy(stored.data() + loaded, data + skip, n);
  loaded += n;
  OnDataChanged();
  if (autoplay && !playing && HasEnoughData()) {
    autoplay = 0;
    if (Play() != 0) return kCXUnusable;
  }
  // Playback that waited for more data goes on.
  if (playing && endReached) {
    endReached = 0;
    (void)QueueNextBuffer();
  }
  return kCXOk;
}

void CVoicePlayer::SetAnnouncedSize(uint32_t size) {
  announcedSize = size;
  if (codec != nullptr && format.dataLength == 0 && size > format.dataOffset) total = size - format.dataOffset;
}

int32_t CVoicePlayer::Play() {
  if (codec == nullptr || playing) return -1;
  finished = 0;
  if (playPosition >= total) playPosition = 0;
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = format.channels;
  wf.nSamplesPerSec = format.sampleRate;
  wf.wBitsPerSample = format.bitsPerSample;
  wf.nBlockAlign = static_cast<WORD>(format.bitsPerSample / 8 * format.channels);
  wf.nAvgBytesPerSec = wf.nBlockAlign * format.sampleRate;
  if (waveOutOpen(&device_, WAVE_MAPPER, &wf, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW) !=
      MMSYSERR_NOERROR) {
    StopDevice();
    if (waveOutOpen(&device_, WAVE_MAPPER, &wf, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW) !=
        MMSYSERR_NOERROR) {
      device_ = nullptr;
      return -1;
    }
  }
  for (int i = 0; i < 2; ++i) {
    buffers_[i].assign(kVoiceOutputBuffer, 0);
    headers_[i] = WAVEHDR{};
    headers_[i].lpData = reinterpret_cast<LPSTR>(buffers_[i].data());
    headers_[i].dwBufferLength = kVoiceOutputBuffer;
    if (waveOutPrepareHeader(device_, &headers_[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      StopDevice();
      return -1;
    }
  }
  playing = 1;
  endReached = 0;
  turn_ = 1;
  (void)QueueNextBuffer();
  (void)QueueNextBuffer();
  OnDataChanged();
  return 0;
}

int32_t CVoicePlayer::QueueNextBuffer() {
  if (!playing || device_ == nullptr) return 0;
  if (headers_[turn_].dwFlags & WHDR_INQUEUE) turn_ ^= 1;
  WAVEHDR& h = headers_[turn_];
  if (h.dwFlags & WHDR_INQUEUE) return 0;  // both are with the device
  const size_t end = std::min(loaded, total);
  const size_t rest = end > playPosition ? end - playPosition : 0;
  const size_t available = std::min(codec->OutputSize(rest), kVoiceOutputBuffer);
  if (available == 0) {
    if (!allLoaded || !endReached) {
      endReached = 1;
      return 0;
    }
    finished = 1;
    return -1;
  }
  size_t used = rest;
  size_t made = kVoiceOutputBuffer;
  if (codec->Decode(stored.data() + playPosition, &used, buffers_[turn_].data(), &made) != 0 || made == 0) {
    finished = 1;
    return -1;
  }
  playPosition += used;
  h.dwBufferLength = static_cast<DWORD>(made);
  turn_ ^= 1;
  return static_cast<int32_t>(waveOutWrite(device_, &h, sizeof(WAVEHDR)));
}

void CVoicePlayer::BufferDone() {
  if (!playing) return;
  if (QueueNextBuffer() != 0) finished = 1;
  // Both buffers played out with nothing left to queue: the end.
  if (endReached && allLoaded && !(headers_[0].dwFlags & WHDR_INQUEUE) && !(headers_[1].dwFlags & WHDR_INQUEUE))
    finished = 1;
}

void CVoicePlayer::StopDevice() {
  if (device_ == nullptr) return;
  (void)waveOutReset(device_);
  for (WAVEHDR& h : headers_) {
    if (h.dwFlags & WHDR_PREPARED) (void)waveOutUnprepareHeader(device_, &h, sizeof(WAVEHDR));
    h = WAVEHDR{};
  }
  (void)waveOutClose(device_);
  device_ = nullptr;
}

void CVoicePlayer::Stop(int32_t rewind) {
  if (recording) {
    StopRecordingDevice();
    recording = 0;
    level = 0;
    OnDataChanged();
    OnRecordingStopped();
    return;
  }
  if (!playing) return;
  playing = 0;
  StopDevice();
  finished = 0;
  endReached = 0;
  if (rewind) playPosition = 0;
  OnDataChanged();
}

void CVoicePlayer::Tick() {
  if (recording) {
    if (codec != nullptr) {
      level = codec->peak / 128;
      codec->peak = 0;
    }
    BeginDraw();
    DrawPanel();
    EndDraw();
    return;
  }
  if (finished) {
    Stop(1);
    return;
  }
  if (playing) {
    BeginDraw();
    DrawPanel();
    EndDraw();
  }
}

void CVoicePlayer::ResetPlayer(int32_t autoplayFlag) {
  Stop(1);
  stored.clear();
  stored.shrink_to_fit();
  loaded = total = playPosition = recordPosition = recordedLength = 0;
  allLoaded = 0;
  announcedSize = 0;
  codec.reset();
  format = VoiceFormat{};
  autoplay = autoplayFlag;
  OnDataChanged();
}

int32_t CVoicePlayer::StartRecording() {
  if (!recordAllowed || !CanRecord() || recording) return -1;
  Stop(1);
  finished = endReached = 0;
  loaded = total = playPosition = recordPosition = recordedLength = 0;
  allLoaded = 0;
  announcedSize = 0;
  carry_.clear();
  try {
    stored.assign(kVoiceRecordBlock, 0);
    for (auto& buffer : inputBuffers_) buffer.assign(kVoiceInputBuffer, 0);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  NewRecordingFormat(&format, 0);
  auto ima = std::make_unique<CIMAADPCMCodec>();
  VoiceFormat decoded = format;
  if (ima->Init(&decoded) != 0) return -1;
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = 1;
  wf.nSamplesPerSec = 8000;
  wf.nAvgBytesPerSec = 16000;
  wf.nBlockAlign = 2;
  wf.wBitsPerSample = 16;
  const auto open = [&]() {
    return waveInOpen(&input_, WAVE_MAPPER, &wf, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW);
  };
  if (open() != MMSYSERR_NOERROR && open() != MMSYSERR_NOERROR) {
    input_ = nullptr;
    OnDataChanged();
    return -1;
  }
  for (int i = 0; i < 2; ++i) {
    inputHeaders_[i] = WAVEHDR{};
    inputHeaders_[i].lpData = reinterpret_cast<LPSTR>(inputBuffers_[i].data());
    inputHeaders_[i].dwBufferLength = static_cast<DWORD>(kVoiceInputBuffer);
    if (waveInPrepareHeader(input_, &inputHeaders_[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      (void)waveInClose(input_);
      input_ = nullptr;
      return -1;
    }
  }
  inputTurn_ = 0;
  if (waveInAddBuffer(input_, &inputHeaders_[0], sizeof(WAVEHDR)) != MMSYSERR_NOERROR ||
      waveInStart(input_) != MMSYSERR_NOERROR) {
    (void)waveInReset(input_);
    for (WAVEHDR& h : inputHeaders_) (void)waveInUnprepareHeader(input_, &h, sizeof(WAVEHDR));
    (void)waveInClose(input_);
    input_ = nullptr;
    return -1;
  }
  codec = std::move(ima);
  recording = 1;
  level = 0;
  recordStartTick = KLTickCount();
  OnDataChanged();
  return 0;
}

int32_t CVoicePlayer::EncodeSamples(const int16_t* samples, size_t count, bool last) {
  if (codec == nullptr) return -1;
  constexpr size_t kBlockSamples = 505;
  std::vector<int16_t> all;
  all.reserve(carry_.size() + count + kBlockSamples);
  all.insert(all.end(), carry_.begin(), carry_.end());
  all.insert(all.end(), samples, samples + count);
  carry_.clear();
  if (last && all.size() % kBlockSamples != 0) all.resize((all.size() / kBlockSamples + 1) * kBlockSamples, 0);
  const size_t blocks = all.size() / kBlockSamples;
  const size_t need = recordPosition + blocks * 256;
  try {
    while (stored.size() < need || stored.size() - need < kVoiceRecordSlack) stored.resize(stored.size() + kVoiceRecordBlock);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  size_t used = all.size();
  size_t made = stored.size() - recordPosition;
  if (codec->Encode(all.data(), &used, stored.data() + recordPosition, &made) != 0) return -1;
  recordPosition += made;
  total = loaded = recordPosition;
  carry_.assign(all.begin() + static_cast<std::ptrdiff_t>(used), all.end());
  return 0;
}

int32_t CVoicePlayer::StoreInputBuffer(WAVEHDR* header) {
  // Only the buffer in turn; one handed back after the recording stopped was kept then.
  if (!recording || input_ == nullptr || header != &inputHeaders_[inputTurn_]) return 0;
  const size_t count = header->dwBytesRecorded / 2;
  inputTurn_ ^= 1;
  if (const MMRESULT e = waveInAddBuffer(input_, &inputHeaders_[inputTurn_], sizeof(WAVEHDR)); e != MMSYSERR_NOERROR) {
    inputTurn_ ^= 1;
    return static_cast<int32_t>(e);
  }
  std::vector<int16_t> samples(count);
  const auto* bytes = reinterpret_cast<const uint8_t*>(header->lpData);
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return EncodeSamples(samples.data(), samples.size(), false);
}

void CVoicePlayer::StopRecordingDevice() {
  if (input_ != nullptr) {
    (void)waveInStop(input_);
    // The buffer in turn holds the last of the sound, whether or not its notice came yet.
    const WAVEHDR& h = inputHeaders_[inputTurn_];
    std::vector<int16_t> samples(h.dwBytesRecorded / 2);
    const auto* bytes = reinterpret_cast<const uint8_t*>(h.lpData);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    (void)EncodeSamples(samples.data(), samples.size(), true);
    (void)waveInReset(input_);
    for (WAVEHDR& header : inputHeaders_) (void)waveInUnprepareHeader(input_, &header, sizeof(WAVEHDR));
    (void)waveInClose(input_);
    input_ = nullptr;
  }
  // The recording is the player's sound now: IMA ADPCM played as 16-bit PCM.
  NewRecordingFormat(&format, static_cast<uint32_t>(recordPosition));
  if (codec != nullptr) (void)codec->Init(&format);
  total = loaded = recordedLength = recordPosition;
  playPosition = 0;
  allLoaded = 1;
}

int32_t CVoicePlayer::TotalTicks() const {
  if (codec == nullptr || codec->bytesPerTick1000 <= 0) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(total) * 1000 / codec->bytesPerTick1000);
}

int32_t CVoicePlayer::PlayedTicks() const {
  if (codec == nullptr || codec->bytesPerTick1000 <= 0) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(playPosition) * 1000 / codec->bytesPerTick1000);
}

RECT CVoicePlayer::ButtonRect() const {
  const int32_t top = panel.top + (panel.bottom - panel.top - kButtonSize) / 2;
  return RECT{panel.left + kEdge, top, panel.left + kEdge + kButtonSize, top + kButtonSize};
}

RECT CVoicePlayer::RecordButtonRect() const {
  if (!recordAllowed) return RECT{};
  const RECT b = ButtonRect();
  return RECT{b.right + kEdge / 2, b.top, b.right + kEdge / 2 + kButtonSize, b.bottom};
}

RECT CVoicePlayer::TrackRect() const {
  RECT b = ButtonRect();
  if (recordAllowed) b = RecordButtonRect();
  const int32_t top = (b.top + b.bottom - kTrackHeight) / 2;
  return RECT{b.right + kEdge, top, std::max(b.right + kEdge + 1, static_cast<int32_t>(panel.right - 90)), top + kTrackHeight};
}

void CVoicePlayer::DrawPanel() {
  PortSysColor(15, 1);  // the 3-D face
  PortEraseRect(&panel);
  PortSysColor(16, 0);
  PortFrameRect(&panel);
  // The play button: a triangle to play, a square while playing.
  const RECT b = ButtonRect();
  PortSysColor(20, 1);
  PortEraseRect(&b);
  PortSysColor(16, 0);
  PortFrameRect(&b);
  const bool usable = codec != nullptr && HasEnoughData();
  if (usable) PortTextBlack(); else PortTextGray();
  if (playing) {
    const RECT square{b.left + 9, b.top + 9, b.right - 9, b.bottom - 9};
    PortPaintRect(&square);
  } else {
    for (int32_t i = 0; i < 10; ++i) {
      PortMoveTo(b.left + 10 + i, b.top + 8 + i / 2);
      PortLineTo(b.left + 10 + i, b.bottom - 8 - i / 2);
    }
  }
  // The record button: a red dot, a square while recording.
  if (recordAllowed) {
    const RECT r = RecordButtonRect();
    PortSysColor(20, 1);
    PortEraseRect(&r);
    PortSysColor(16, 0);
    PortFrameRect(&r);
    if (recording) {
      PortTextBlack();
      const RECT square{r.left + 9, r.top + 9, r.right - 9, r.bottom - 9};
      PortPaintRect(&square);
    } else {
      // A dot of horizontal lines: red while a recording can start, grey otherwise.
      const uint32_t colour = CanRecord() && !playing ? 0xC8000000u : 0x80808000u;
      const int32_t radius = (kButtonSize - 16) / 2;
      const int32_t cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
      for (int32_t dy = -radius; dy <= radius; ++dy) {
        const auto half = static_cast<int32_t>(std::sqrt(static_cast<double>(radius * radius - dy * dy)));
        PortDrawLineRGB(cx - half, cy + dy, cx + half, cy + dy, colour, 1);
      }
    }
  }
  // The position: the track, the part played, the knob.
  const RECT t = TrackRect();
  PortSysColor(16, 0);
  PortFrameRect(&t);
  const int32_t width = t.right - t.left;
  const int32_t at = total > 0 ? static_cast<int32_t>(static_cast<int64_t>(width) * std::min(playPosition, total) /
                                                      static_cast<int64_t>(total))
                               : 0;
  const RECT knob{t.left + std::min(at, width - kKnobWidth), t.top - 4, t.left + std::min(at, width - kKnobWidth) + kKnobWidth,
                  t.bottom + 4};
  PortSysColor(16, 1);
  PortPaintRect(&knob);
  // The times: played and whole.
  char played[16], whole[16], text[40];
  TimeText(PlayedTicks(), played, sizeof played);
  TimeText(TotalTicks(), whole, sizeof whole);
  std::snprintf(text, sizeof text, "%s / %s", played, whole);
  if (recording) {
    // The time recorded so far (ticks of 16 ms: sixtieths of a second near enough).
    TimeText(static_cast<int32_t>(KLTickCount() - recordStartTick), played, sizeof played);
    std::snprintf(text, sizeof text, "Recording %s", played);
  }
  PortTextBlack();
  const RECT times{t.right + kEdge, b.top, panel.right - kEdge, b.bottom};
  PortDrawTextInRect(text, static_cast<int32_t>(std::strlen(text)), &times, 0);
}

bool CVoicePlayer::AreaRect(int32_t area, RECT* rect) const {
  *rect = RECT{};
  if (area == kVoiceAreaPlay) *rect = ButtonRect();
  if (area == kVoiceAreaRecord) *rect = RecordButtonRect();
  if (area == kVoiceAreaPosition) {
    *rect = TrackRect();
    InflateRect(rect, 0, 4);
  }
  return rect->right > rect->left;
}

int32_t CVoicePlayer::HitTestPanel(POINT at) const {
  const RECT b = ButtonRect();
  if (PtInRect(&b, at)) return kVoiceAreaPlay;
  const RECT r = RecordButtonRect();
  if (PtInRect(&r, at)) return kVoiceAreaRecord;
  RECT t = TrackRect();
  InflateRect(&t, 0, 4);
  if (PtInRect(&t, at)) return kVoiceAreaPosition;
  return kVoiceAreaNone;
}

int32_t CVoicePlayer::PanelMouseDown(POINT at) {
  switch (HitTestPanel(at)) {
    case kVoiceAreaRecord:
      if (recording) {
        Stop(0);
      } else if (!playing) {
        (void)StartRecording();
      }
      return 1;
    case kVoiceAreaPlay:
      if (playing || recording) {
        Stop(0);
      } else if (codec != nullptr && HasEnoughData()) {
        (void)Play();
      }
      return 1;
    case kVoiceAreaPosition: {
      if (playing || recording || total == 0) return 1;
      const RECT t = TrackRect();
      const int64_t x = std::clamp<int64_t>(at.x - t.left, 0, t.right - t.left);
      size_t position = static_cast<size_t>(x * static_cast<int64_t>(total) / std::max<int64_t>(1, t.right - t.left));
      if (format.blockAlignment > 0) position -= position % format.blockAlignment;
      playPosition = std::min(position, total);
      OnDataChanged();
      return 1;
    }
    default:
      return 0;
  }
}
