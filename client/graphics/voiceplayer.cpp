/*
 * Plays, records, loads and saves a voice message behind a small window. Encoded bytes gather in
 * stored, from FeedData, from a file read stepwise by ReadMore, or from the input device through
 * EncodeSamples; playback decodes them from playPosition into two buffers that take turns. Device
 * notices arrive as window messages, so Init must make the window before Play or StartRecording
 * opens a device. The end of the sound is merely flagged in finished; Tick does the stopping, as
 * well as file reading and overview analysis, so it has to be called regularly. Drawing sits
 * between BeginDraw and EndDraw, which nest and share one context.
 */
#include "client/graphics/voiceplayer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win32/dialogs.h"
#include "platform/win32/user.h"
#include "runtime/klsys.h"

namespace {

constexpr char kPlayerClass[] = "QVVoicePlayerClass";
constexpr char kPlayerTitle[] = "Velloridge Voice Player";
// A file's header is looked at whole before anything is kept.
constexpr size_t kFileHeaderBytes = 512;
// Playback may start once this much of a file or download is in, whatever its length.
constexpr size_t kEnoughToStart = 65537;
// Totals from this size on use the coarser pixel arithmetic (no overflow of width x bytes).
constexpr size_t kFineArithmeticBelow = 100000;
// The high part makes the device post its notices to the window handle given as callback, which is
// how MM_WOM_DONE and MM_WIM_DATA reach PlayerWindowProc; the low part also admits synchronous
// drivers.
constexpr uint32_t kWaveAllowSync = 0x00010002u;
// The volume every player starts with, and the one the last player set.
uint16_t gProcessVolume = 0xFFFF;

// The player pointer is missing while CreateWindowExA still runs and again once the destructor has
// cleared it; messages at those times get the default handling.
LRESULT CALLBACK PlayerWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* player = reinterpret_cast<CVoicePlayer*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (player == nullptr) return DefWindowProcA(hwnd, message, wparam, lparam);
  switch (message) {
    case MM_WOM_DONE:
      player->BufferDone();
      return 0;
    case MM_WIM_DATA:
      // A failure has stopped the recording already; what was kept stays.
      if (player->StoreInputBuffer(reinterpret_cast<WAVEHDR*>(lparam)) != 0) player->Stop(0);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC context = BeginPaint(hwnd, &ps);
      player->PaintWith(context);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      // The coordinates are signed 16-bit values, so the casts keep a point left of or above the
      // client area negative instead of turning it into a large number.
      const auto x = static_cast<int16_t>(LOWORD(lparam)), y = static_cast<int16_t>(HIWORD(lparam));
      // The outer pair keeps one context for whatever the click draws; nested BeginDraw calls just
      // count.
      player->BeginDraw();
      const int32_t hit = player->PanelMouseDown(x, y);
      player->EndDraw();
      if (hit) return 0;
      break;
    }
    default:
      break;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// What the devices first take, and what a recording is spoken in: 16-bit mono PCM at 8000
// samples a second.
WAVEFORMATEX VoiceDeviceFormat() {
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = 1;
  wf.nSamplesPerSec = 8000;
  wf.nAvgBytesPerSec = 16000;
  wf.nBlockAlign = 2;
  wf.wBitsPerSample = 16;
  return wf;
}

// A sample of decoded PCM of the given width.
int32_t SampleAt(const uint8_t* pcm, int32_t bits) {
  // 8-bit PCM is unsigned with silence at 128, so it is centred and widened to the 16-bit scale:
  // 255 gives 32512 and 0 gives -32768.
  if (bits == 8) return (static_cast<int32_t>(pcm[0]) - 128) << 8;
  // 16-bit PCM is little-endian and signed; the cast restores the sign, so bytes FF FF give -1.
  return static_cast<int16_t>(pcm[0] | pcm[1] << 8);
}

}  // namespace

// A class that exists already counts as success, because each player's Init comes through here.
bool RegisterVoicePlayerClass() {
  WNDCLASSA wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = PlayerWindowProc;
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = kPlayerClass;
  return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

uint16_t CVoicePlayer::ProcessVolume() { return gProcessVolume; }
void CVoicePlayer::SetProcessVolume(uint16_t volume) { gProcessVolume = volume; }

CVoicePlayer::CVoicePlayer(int32_t withFileButtons, int32_t mayRecord)
    : fileButtons(withFileButtons), recordAllowed(mayRecord) {
  static constexpr COLORREF kPenColours[4] = {RGB(0, 0, 0), RGB(255, 255, 255), RGB(255, 0, 0), RGB(0, 255, 0)};
  for (int i = 0; i < 4; ++i) pens_[i] = CreatePen(PS_INSIDEFRAME, 1, kPenColours[i]);
  output_ = VoiceDeviceFormat();
}

// The devices are let go first, since their headers point into buffers this object owns.
CVoicePlayer::~CVoicePlayer() {
  StopDevice();
  if (input_ != nullptr) {
    (void)waveInReset(input_);
    // The reset before this hands back queued buffers; a header still queued could not be
    // unprepared.
    for (WAVEHDR& h : inputHeaders_) (void)waveInUnprepareHeader(input_, &h, sizeof(WAVEHDR));
    (void)waveInClose(input_);
  }
  if (file != nullptr) std::fclose(file);
  if (window != nullptr) {
    // Cleared before DestroyWindow, which sends further messages: PlayerWindowProc must not call
    // into a player that is being taken down.
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    DestroyWindow(window);
  }
  for (HPEN& pen : pens_)
    if (pen != nullptr) DeleteObject(pen);
}

// Returns 0, or -1 when a pen, the window class or the window could not be made. What was made
// until then is left to the destructor.
int32_t CVoicePlayer::Init(int32_t autoplayFlag, const RECT* display) {
  autoplay = autoplayFlag;
  for (HPEN pen : pens_)
    if (pen == nullptr) return -1;
  if (!RegisterVoicePlayerClass()) return -1;
  window = CreateWindowExA(0, kPlayerClass, kPlayerTitle, WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, 336,
                           160, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return -1;
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // The knob shows the volume players play at; a new player keeps it.
  const int32_t bottom = layout.volumeGroove.bottom - ((ProcessVolume() >> 10) & 63);
  // The shared volume's top six bits are the knob's height in pixels above the groove's bottom:
  // 0xFFFF gives 63, 0x8000 gives 32. The knob itself is 12 pixels high.
  volumeKnob = RECT{layout.volumeHome.left, bottom - 12, layout.volumeHome.right, bottom};
  if (display != nullptr) WidenPanel(display->right - display->left - 80);
  // The knob has to be placed by now, because ApplyVolume reads the volume back from it and stores
  // the result as the shared one.
  ApplyVolume();
  return 0;
}

// ---- Drawing context ----

void CVoicePlayer::TakeDC(HDC context) {
  // Just the outermost call takes the context and sets it up. The count rises even when the
  // context is null, so the matching GiveBackDC still balances.
  if (drawNesting++ > 0) return;
  dc = context;
  if (dc == nullptr) return;
  SetTextAlign(dc, TA_BASELINE);
  SetBkMode(dc, TRANSPARENT);
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  // The pen found in the context is kept so that GiveBackDC can select it again; a pen of ours
  // must not stay selected when the context is released or the pen deleted.
  oldPen_ = static_cast<HPEN>(SelectObject(dc, pens_[0]));
  Colour(kVoiceBlack);
}

void CVoicePlayer::GiveBackDC() {
  // A call without a matching TakeDC is ignored, and inner calls just lower the count.
  if (drawNesting == 0 || --drawNesting > 0) return;
  if (dc != nullptr && oldPen_ != nullptr) SelectObject(dc, oldPen_);
  oldPen_ = nullptr;
  // A context from GetDC is released here. One from BeginPaint came through PaintWith with ownDC_
  // false and is left to EndPaint.
  if (ownDC_ && window != nullptr) ReleaseDC(window, dc);
  ownDC_ = false;
  dc = nullptr;
}

// A hidden or absent window gives a null context, yet the nesting is still counted, so EndDraw is
// due in either case.
void CVoicePlayer::BeginDraw() {
  HDC context = nullptr;
  if (drawNesting == 0 && window != nullptr && IsWindowVisible(window)) {
    context = GetDC(window);
    ownDC_ = context != nullptr;
  }
  TakeDC(context);
}

void CVoicePlayer::PaintWith(HDC context) {
  // A paint may come while the panel draws (a knob's drag lets messages through): the
  // drawing under way keeps its own context.
  const HDC savedDC = dc;
  // The four drawing fields are set aside and put back together. With the count at zero, TakeDC
  // treats the paint as an outermost drawing and sets up the paint's own context.
  const int32_t savedNesting = drawNesting;
  const bool savedOwn = ownDC_;
  const HPEN savedPen = oldPen_;
  dc = nullptr;
  drawNesting = 0;
  ownDC_ = false;
  TakeDC(context);
  DrawPanel();
  GiveBackDC();
  dc = savedDC;
  drawNesting = savedNesting;
  ownDC_ = savedOwn;
  oldPen_ = savedPen;
  if (dc != nullptr) Colour(kVoiceBlack);
}

void CVoicePlayer::EndDraw() { GiveBackDC(); }

// ---- Data ----

bool CVoicePlayer::HasEnoughData() { return (total > 0 && loaded >= total) || loaded >= kEnoughToStart; }

// Derives the PCM format the output device is opened with from the format of the sound. It must
// run after the codec has been identified or initialised and before Play.
void CVoicePlayer::SetOutputFormat() {
  output_.wFormatTag = WAVE_FORMAT_PCM;
  output_.nChannels = format.channels;
  output_.nSamplesPerSec = format.sampleRate;
  output_.wBitsPerSample = format.bitsPerSample;
  // An alignment of 1 or 2 is taken as it is. Others, such as the 256 of a compressed block, say
  // nothing about PCM, so it is worked out: 16 bits and one channel give 16 / 8 * 1 = 2, and at
  // 8000 samples a second 16000 bytes.
  const uint16_t align = format.blockAlignment > 0 && format.blockAlignment <= 2
                             ? format.blockAlignment
                             : static_cast<uint16_t>(format.bitsPerSample / 8 * format.channels);
  output_.nBlockAlign = align;
  output_.nAvgBytesPerSec = align * format.sampleRate;
}

// Takes a message in pieces, then an end code. An empty piece is accepted without effect, and an
// unknown code is refused.
int32_t CVoicePlayer::FeedData(int32_t code, const uint8_t* data, size_t length) {
  if (code == kVoiceFeedEnd) {
    allLoaded = 1;
    // An unknown or overstated total shrinks to what came. A total below loaded stays, so bytes
    // after the sound are not played.
    if (total == 0 || total > loaded) total = loaded;
    OnDataChanged();
    if (autoplay && !playing && HasEnoughData()) {
      // Cleared before Play, so a failed start is not tried again with later data.
      autoplay = 0;
      if (Play() != 0) return kCXUnusable;
    }
    return kCXOk;
  }
  if (code == kVoiceFeedNothing) return kCXOk;
  if (code != kVoiceFeedPiece) return kCXUnusable;
  if (data == nullptr || length == 0) return kCXOk;
  if (allLoaded) ResetPlayer(autoplay);  // a new message after a whole one
  size_t skip = 0;
  // The first piece alone decides the codec, so it has to hold enough of the header to be
  // recognised. Its header bytes are skipped, and stored holds sound from its first byte.
  if (codec == nullptr) {
    codec = IdentifyVoiceData(0, "", data, length, &format);
    if (codec == nullptr) return kCXUnusable;
    SetOutputFormat();
    skip = std::min<size_t>(format.dataOffset, length);
    // The length in the header wins, then the announced size less the header: 10060 announced with
    // an offset of 60 gives 10000. Otherwise the total stays 0 until the end code.
    total = format.dataLength != 0 ? format.dataLength
                                   : (announcedSize > format.dataOffset ? announcedSize - format.dataOffset : 0);
    loaded = playPosition = analysed = 0;
  }
  const size_t n = length - skip;
  // Growing by an extra kVoiceFeedBlock leaves room, so that small pieces need not each move the
  // whole store.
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
    // The flag is cleared first because QueueNextBuffer reads it as a sign that an earlier attempt
    // already found nothing to play.
    endReached = 0;
    (void)QueueNextBuffer();
  }
  return kCXOk;
}

void CVoicePlayer::SetAnnouncedSize(uint32_t size) {
  announcedSize = size;
  // The announced size matters just where the header gave no length. If it comes before the first
  // piece, FeedData uses it instead.
  if (codec != nullptr && format.dataLength == 0 && size > format.dataOffset) total = size - format.dataOffset;
  BeginDraw();
  DrawTotalTime();
  EndDraw();
}

// Reads the header and sets up the codec, but no sound yet: Tick brings that in through ReadMore.
// Returns -1, with no file or codec kept, on failure.
int32_t CVoicePlayer::OpenPath(const char* path) {
  ResetPlayer(0);
  if (file != nullptr) std::fclose(file);
  file = path != nullptr ? std::fopen(path, "rb") : nullptr;
  std::memset(overview, 1, sizeof overview);  // no overview yet
  if (file == nullptr) return -1;
  uint8_t header[kFileHeaderBytes];
  const auto fail = [&]() {
    std::fclose(file);
    file = nullptr;
    codec.reset();
    format = VoiceFormat{};
    return -1;
  };
  // A file shorter than the header block is refused, since a short read counts as failure.
  if (std::fread(header, 1, sizeof header, file) != sizeof header) return fail();
  codec = IdentifyVoiceData(0, path, header, sizeof header, &format);
  if (codec == nullptr) return fail();
  SetOutputFormat();
  if (std::fseek(file, 0, SEEK_END) != 0) return fail();
  const long size = std::ftell(file);
  // The sound must start within the file; this also keeps the subtraction below from wrapping
  // round.
  if (size < 0 || static_cast<unsigned long>(size) < format.dataOffset) return fail();
  total = format.dataLength != 0 ? format.dataLength : static_cast<size_t>(size) - format.dataOffset;
  if (std::fseek(file, static_cast<long>(format.dataOffset), SEEK_SET) != 0) return fail();
  loaded = playPosition = analysed = 0;
  allLoaded = 0;
  // ResetPlayer(0) above turned autoplay off. Set here, it lets ReadMore start playback once
  // enough has been read.
  autoplay = 1;
  BeginDraw();
  DrawPanel();
  EndDraw();
  OnDataChanged();
  return 0;
}

// Reads one step per call, so a long file does not hold up the window. When memory runs out
// nothing changes and the next call tries again.
void CVoicePlayer::ReadMore() {
  if (allLoaded || file == nullptr) return;
  try {
    if (stored.size() < loaded + kVoiceFileStep) stored.resize(loaded + kVoiceFileStep);
  } catch (const std::bad_alloc&) {
    return;
  }
  const size_t got = std::fread(stored.data() + loaded, 1, kVoiceFileStep, file);
  loaded += got;
  if (!playing && HasEnoughData()) DrawButtonState(kVoicePlay, 0);
  // A short read means the end of the file or a read error; both end the loading.
  if (got < kVoiceFileStep) {
    allLoaded = 1;
    std::fclose(file);
    file = nullptr;
    // Afterwards loaded and total agree. With 10000 bytes stated, a file holding 9000 cuts the
    // total to 9000, while 10050 bytes read are cut back to 10000.
    if (loaded > total) loaded = total;
    if (total > loaded) total = loaded;
    OnDataChanged();
  }
  if (autoplay && !playing && HasEnoughData()) {
    autoplay = 0;
    (void)Play();
  }
}

int32_t CVoicePlayer::SaveToPath(const char* path) {
  if (codec == nullptr || total == 0 || path == nullptr) return -1;
  // While sound is still coming in, what has arrived is saved, and the header states that length.
  const size_t sound = std::min(total, loaded);
  uint8_t header[kWaveHeaderBytes];
  size_t headerLength = sizeof header;
  // Only IMA ADPCM sound (a recording, or a file of it) is written.
  if (dynamic_cast<const CIMAADPCMCodec*>(codec.get()) == nullptr) return -1;
  VoiceFormat f;
  NewRecordingFormat(&f, static_cast<uint32_t>(sound));
  if (BuildWaveHeader(f, header, &headerLength) != 0) return -1;
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return -1;
  // The sound is not written if the header failed, but the file is closed either way.
  const bool written = std::fwrite(header, 1, headerLength, out) == headerLength &&
                       std::fwrite(stored.data(), 1, sound, out) == sound;
  // Closing writes out buffered bytes and can fail on a full disk, so its result counts too.
  const bool closed = std::fclose(out) == 0;
  return written && closed ? 0 : -1;
}

void CVoicePlayer::OpenFile() {
  char path[MAX_PATH] = {};
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetActiveWindow();
  // The filter is a list of label and pattern pairs, each ended by a null; the literal's own
  // terminator adds the second null that closes the list.
  ofn.lpstrFilter = "Voice files\0*.wav;*.aif;*.aiff;*.qvv\0All files\0*.*\0";
  ofn.lpstrFile = path;
  ofn.nMaxFile = sizeof path;
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
  if (GetOpenFileNameA(&ofn)) (void)OpenPath(path);
}

void CVoicePlayer::Save() {
  // The dialog shows this as the proposed name and overwrites it with the chosen path.
  char path[MAX_PATH] = "Recording.wav";
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetActiveWindow();
  ofn.lpstrFilter = "Wave files\0*.wav\0";
  ofn.lpstrFile = path;
  ofn.nMaxFile = sizeof path;
  ofn.Flags = OFN_OVERWRITEPROMPT;
  if (GetSaveFileNameA(&ofn)) (void)SaveToPath(path);
}

// ---- Playback ----

int32_t CVoicePlayer::Play() {
  // A second start would reopen the device over the running one, and playing would replace sound
  // that is being recorded.
  if (codec == nullptr || playing || recording) return -1;
  finished = 0;
  // From the knob's place, unless it stands at the end of its track.
  if (positionKnob.right >= layout.positionGroove.right - 2 || playPosition >= total) SetPositionFromKnob(layout.positionHome.left);
  const auto open = [&]() {
    return waveOutOpen(&device_, WAVE_MAPPER, &output_, reinterpret_cast<DWORD_PTR>(window), 0, kWaveAllowSync);
  };
  if (open() != MMSYSERR_NOERROR) {
    // A handle left from earlier use may be what blocks the device, so it is closed before the
    // single retry.
    StopDevice();
    if (open() != MMSYSERR_NOERROR) {
      device_ = nullptr;
      return -1;
    }
  }
  for (int i = 0; i < 2; ++i) {
    // The headers point into these vectors, which therefore must not be resized until StopDevice
    // has unprepared the headers.
    buffers_[i].assign(kVoiceOutputBuffer, 0);
    headers_[i] = WAVEHDR{};
    headers_[i].lpData = reinterpret_cast<LPSTR>(buffers_[i].data());
    headers_[i].dwBufferLength = kVoiceOutputBuffer;
    if (waveOutPrepareHeader(device_, &headers_[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      // Unprepares just the headers marked as prepared, so it also suits a failure on the second
      // one.
      StopDevice();
      return -1;
    }
  }
  BeginDraw();
  // The device plays at the volume players share; the knob shows it.
  const uint32_t volume = ProcessVolume();
  (void)waveOutSetVolume(device_, volume | volume << 16);
  // Must come before ApplyVolume below, which takes the volume from the knob and would otherwise
  // write an old knob position back as the shared volume.
  MoveKnob(kVoiceVolumeKnob, layout.volumeGroove.bottom - static_cast<int32_t>((volume >> 10) & 63), 0);
  // Set before the queueing, as QueueNextBuffer does nothing while playing is 0. Two buffers go
  // out at the start so that one plays while the other is refilled.
  playing = 1;
  endReached = 0;
  turn_ = 1;
  const size_t from = playPosition;
  (void)QueueNextBuffer();
  (void)QueueNextBuffer();
  DrawButtonState(kVoiceStop, 0);
  ApplyVolume();
  ResetFollow(playPosition);
  // The bytes decoded into the two buffers but not yet heard. Set after ResetFollow, which would
  // otherwise work on it with the new position.
  lead = playPosition - from;
  EndDraw();
  OnDataChanged();
  return 0;
}

// Returns 0 when a buffer was queued or there is reason to wait, and nonzero when the sound is
// over or failed.
int32_t CVoicePlayer::QueueNextBuffer() {
  if (!playing || device_ == nullptr) return 0;
  // If the buffer in turn is still with the device, the other one is tried.
  if (headers_[turn_].dwFlags & WHDR_INQUEUE) turn_ ^= 1;
  WAVEHDR& h = headers_[turn_];
  if (h.dwFlags & WHDR_INQUEUE) return 0;  // both are with the device
  const size_t end = std::min(loaded, total);
  const size_t rest = end > playPosition ? end - playPosition : 0;
  const size_t available = std::min(codec->OutputSize(rest), kVoiceOutputBuffer);
  if (available == 0) {
    // Wait for a download or a drag, or for the other buffer; else the sound is over.
    if (dragging || !allLoaded || !endReached) {
      // The end takes two passes. When the first buffer comes back and nothing is left, this flag
      // is set while the other still plays; when that one comes back, the flag is found set and
      // the sound is finished.
      endReached = 1;
      return 0;
    }
    finished = 1;
    return -1;
  }
  // Both counts go in and out: the bytes offered and the room for output go in, the bytes consumed
  // and produced come back.
  size_t used = rest;
  size_t made = kVoiceOutputBuffer;
  if (codec->Decode(stored.data() + playPosition, &used, buffers_[turn_].data(), &made) != 0 || made == 0) {
    finished = 1;
    return -1;
  }
  playPosition += used;
  // The last buffer is usually not full, and without its real length the device would play old
  // bytes after the end.
  h.dwBufferLength = static_cast<DWORD>(made);
  turn_ ^= 1;
  return static_cast<int32_t>(waveOutWrite(device_, &h, sizeof(WAVEHDR)));
}

void CVoicePlayer::BufferDone() {
  // Stopping the device returns its buffers and so posts notices that arrive later; they find
  // playing at 0 and are dropped.
  if (!playing) return;
  if (QueueNextBuffer() != 0) finished = 1;
  // Both buffers played out with nothing left to queue: the end.
  if (endReached && allLoaded && !dragging && !(headers_[0].dwFlags & WHDR_INQUEUE) &&
      !(headers_[1].dwFlags & WHDR_INQUEUE))
    finished = 1;
}

// Harmless to call with no device open, which Play, Stop and the destructor rely on.
void CVoicePlayer::StopDevice() {
  if (device_ == nullptr) return;
  (void)waveOutReset(device_);
  // waveOutReset has handed the buffers back by now; unpreparing one that is still queued fails.
  // Zeroing the header drops its old flags.
  for (WAVEHDR& h : headers_) {
    if (h.dwFlags & WHDR_PREPARED) (void)waveOutUnprepareHeader(device_, &h, sizeof(WAVEHDR));
    h = WAVEHDR{};
  }
  (void)waveOutClose(device_);
  device_ = nullptr;
}

// Ends a recording or a playback, whichever runs, and does nothing otherwise. The rewind flag
// matters for playback alone.
void CVoicePlayer::Stop(int32_t rewind) {
  if (recording) {
    BeginDraw();
    // Encodes the last input buffer, so it must run before the counts below are reset: that
    // encoding still adds to the overview.
    StopRecordingDevice();
    recording = 0;
    level = 0;
    DrawButtonState(kVoiceRecord, 0);
    // The overview is analysed afresh from the recording.
    slotIndex = 0;
    slotSizeKnown = false;
    slotSamples = slotPeak = 0;
    // From here Tick sees unanalysed sound and works through the whole recording again.
    analysed = 0;
    drawnSlots = 0;
    ClearOverview();
    ShowLevel(0);
    DrawTotalTime();
    EndDraw();
    OnDataChanged();
    OnRecordingStopped();
    return;
  }
  if (!playing) return;
  BeginDraw();
  StopDevice();
  playing = 0;
  finished = 0;
  endReached = 0;
  DrawButtonState(kVoicePlay, 0);
  // Back to the start, or (a pause) to what was heard, which the knob shows: the decoding ran
  // two buffers ahead of it.
  SetPositionFromKnob(rewind ? layout.positionHome.left : positionKnob.left);
  OnPlaybackStopped();
  ShowLevel(0);
  EndDraw();
  OnDataChanged();
}

// Regular work, in an order that matters: new file data first, then its analysis, then the
// drawing, and last the stop that a finished sound asks for.
void CVoicePlayer::Tick() {
  BeginDraw();
  const uint32_t now = KLTickCount();
  if (recording) {
    if (codec != nullptr) {
      // Scales the 16-bit peak to the meter, 32767 giving 255. Clearing it makes the next tick
      // show just what came since this one.
      level = codec->peak / 128;
      codec->peak = 0;
    }
    ShowLevel(level);
    if (now - lastTimeTick > 6) {
      DrawPositionTime(0);
      lastTimeTick = now;
    }
  }
  if (!allLoaded && file != nullptr) ReadMore();
  // Skipped while recording, because EncodeSamples feeds the overview from the samples themselves.
  if (!recording && codec != nullptr && analysed < total && analysed < loaded) {
    size_t from = analysed;
    // Decoding has to begin at a block's start: with blocks of 256 and analysed at 1000, it goes
    // back 232 bytes to 768.
    if (format.blockAlignment > 0) from -= from % format.blockAlignment;
    const size_t to = std::min(loaded, total);
    Analyze(from, to);
    analysed = to;
  }
  if (recording) {
    // Nothing drawn yet, or the overview started again from the left: a clean ground.
    if (drawnSlots == 0) PaintOverviewGround();
    for (int32_t slot = drawnSlots + 1; slot <= slotIndex; ++slot) DrawOverviewSlot(slot);
    drawnSlots = slotIndex;
  }
  if (playing) FollowPlayback();
  if (finished) {
    Stop(1);
    DrawButtonState(kVoicePlay, 0);
    // Stop returns early when nothing plays, without clearing the flag, so it is cleared here as
    // well.
    finished = 0;
  }
  EndDraw();
}

void CVoicePlayer::ResetPlayer(int32_t autoplayFlag) {
  // Stopping comes first, while the codec, total and format it works with are still those of the
  // old sound.
  Stop(1);
  if (file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
  stored.clear();
  // clear alone keeps the capacity; this asks for the memory of a long message to be given back.
  stored.shrink_to_fit();
  loaded = total = playPosition = recordPosition = recordedLength = analysed = 0;
  allLoaded = 0;
  announcedSize = 0;
  codec.reset();
  analysisCodec_.reset();
  format = VoiceFormat{};
  std::memset(overview, 0, sizeof overview);
  slotIndex = drawnSlots = slotSamples = slotPeak = 0;
  slotSizeKnown = false;
  autoplay = autoplayFlag;
  BeginDraw();
  SetPositionFromKnob(layout.positionHome.left);
  DrawOverview(-1);
  EndDraw();
  OnDataChanged();
}

// ---- Positions ----

int32_t CVoicePlayer::KnobPixel(size_t position) const {
  if (total == 0) return 0;
  // Small totals multiply first and so keep their precision: on a track of 200 pixels, byte 25000
  // of 50000 is pixel 100.
  if (total < kFineArithmeticBelow) return static_cast<int32_t>(static_cast<int64_t>(trackWidth) * static_cast<int64_t>(position) / static_cast<int64_t>(total));
  // Large totals go by whole bytes per pixel: 1000000 over 200 pixels is 5000, so byte 250000 is
  // pixel 50.
  const size_t per = total / static_cast<size_t>(trackWidth);
  return per == 0 ? 0 : static_cast<int32_t>(position / per);
}

void CVoicePlayer::ResetFollow(size_t position) {
  lastHeard = 0;
  endEstimated = false;
  lastSeen = position;
  lastSeenTick = KLTickCount();
  // The decoder cannot be further ahead than its own position, as after a jump back to the start.
  if (lead > position) lead = position;
}

void CVoicePlayer::SetPosition(size_t bytes) {
  // Remembered before clamping: a position past the end sends the knob to the groove's right edge
  // instead of a computed pixel.
  const bool beyond = bytes > total;
  playPosition = std::min(bytes, total);
  const int32_t pixel = beyond ? layout.positionGroove.right : layout.positionHome.left + KnobPixel(playPosition);
  BeginDraw();
  MoveKnob(kVoicePositionKnob, pixel, 0);
  EndDraw();
  ResetFollow(playPosition);
}

// The inverse of KnobPixel, with the same split between small and large totals. It moves both the
// playing position and the knob.
void CVoicePlayer::SetPositionFromKnob(int32_t pixel, int32_t pressed) {
  pixel = std::max(0, pixel);
  // The knob at its home is the start of the sound.
  const int32_t along = std::max(0, pixel - layout.positionHome.left);
  size_t position = 0;
  if (total < kFineArithmeticBelow) {
    position = static_cast<size_t>(static_cast<int64_t>(along) * static_cast<int64_t>(total) / trackWidth);
  } else {
    position = static_cast<size_t>(along) * (total / static_cast<size_t>(trackWidth));
  }
  position = std::min(position, total);
  // Decoding must start on a block: pixel 100 of 200 in 50000 bytes is 25000, which blocks of 256
  // round down to 24832.
  if (format.blockAlignment > 0) position -= position % format.blockAlignment;
  playPosition = position;
  BeginDraw();
  MoveKnob(kVoicePositionKnob, pixel, pressed);
  EndDraw();
  ResetFollow(playPosition);
}

// ---- Volume ----

void CVoicePlayer::ApplyVolume() {
  // Each pixel is worth 1024. A knob at the track's top gives 65536, clamped to 65535; 10 pixels
  // lower gives 55296, and 64 or more gives 0.
  const int32_t value = std::clamp<int32_t>((64 - (volumeKnob.top - layout.volumeTrack.top)) * 1024, 0, 65535);
  const auto volume = static_cast<uint32_t>(value);
  // The low word is the left channel and the high word the right, so both get the same volume.
  if (device_ != nullptr) (void)waveOutSetVolume(device_, volume | volume << 16);
  SetProcessVolume(static_cast<uint16_t>(volume));
}

// Sets the recording line's mixer volume from the same knob. If the line has no such control, it
// returns quietly and the recording goes on at the present level.
void CVoicePlayer::ApplyRecordLevel() {
  if (input_ == nullptr) return;
  const int32_t value = std::clamp<int32_t>((64 - (volumeKnob.top - layout.volumeTrack.top)) * 1024, 0, 65535);
  // The mixer calls accept the wave input handle in place of a mixer handle, provided
  // MIXER_OBJECTF_HWAVEIN goes with it.
  auto* mixer = reinterpret_cast<HMIXEROBJ>(input_);
  MIXERCONTROLA control{};
  control.cbStruct = sizeof control;
  MIXERLINECONTROLSA controls{};
  controls.cbStruct = sizeof controls;
  controls.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
  controls.cControls = 1;
  controls.cbmxctrl = sizeof control;
  controls.pamxctrl = &control;
  if (mixerGetLineControlsA(mixer, &controls, MIXER_OBJECTF_HWAVEIN | MIXER_GETLINECONTROLSF_ONEBYTYPE) !=
      MMSYSERR_NOERROR)
    return;
  MIXERCONTROLDETAILS_UNSIGNED detail{};
  MIXERCONTROLDETAILS details{};
  details.cbStruct = sizeof details;
  details.dwControlID = control.dwControlID;
  // One channel here means that a single value applies to all channels of the line.
  details.cChannels = 1;
  details.cbDetails = sizeof detail;
  details.paDetails = &detail;
  if (mixerGetControlDetailsA(mixer, &details, MIXER_OBJECTF_HWAVEIN | MIXER_GETCONTROLDETAILSF_VALUE) !=
      MMSYSERR_NOERROR)
    return;
  detail.dwValue = static_cast<DWORD>(value);
  (void)mixerSetControlDetails(mixer, &details, MIXER_OBJECTF_HWAVEIN | MIXER_SETCONTROLDETAILSF_VALUE);
}

// ---- Recording ----

int32_t CVoicePlayer::StartRecording() {
  if (!recordAllowed || !CanRecord() || recording || playing) return -1;
  BeginDraw();
  // Each failure after BeginDraw has to leave through here, or the drawing count would stay
  // raised.
  const auto failed = [&]() {
    DrawButtonState(kVoiceRecord, 0);
    EndDraw();
    OnDataChanged();
    return -1;
  };
  finished = endReached = 0;
  ClearOverview();
  // The previous sound is given up at this point, even if the device then fails to open.
  loaded = total = playPosition = recordPosition = recordedLength = analysed = 0;
  allLoaded = 0;
  announcedSize = 0;
  carry_.clear();
  SetPositionFromKnob(layout.positionHome.left);
  DrawOverview(-1);
  try {
    stored.assign(kVoiceRecordBlock, 0);
    for (auto& buffer : inputBuffers_)
      if (buffer.size() != kVoiceInputBuffer) buffer.assign(kVoiceInputBuffer, 0);
  } catch (const std::bad_alloc&) {
    return failed();
  }
  NewRecordingFormat(&format, 0);
  // Held apart until the device is running, so a failed start leaves the codec member alone.
  auto ima = std::make_unique<CIMAADPCMCodec>();
  // Init gets a copy, so whatever it writes does not reach format, which stays as
  // NewRecordingFormat filled it.
  VoiceFormat decoded = format;
  if (ima->Init(&decoded) != 0) return failed();
  WAVEFORMATEX wf = VoiceDeviceFormat();
  const auto open = [&]() {
    return waveInOpen(&input_, WAVE_MAPPER, &wf, reinterpret_cast<DWORD_PTR>(window), 0, kWaveAllowSync);
  };
  if (open() != MMSYSERR_NOERROR && open() != MMSYSERR_NOERROR) {
    input_ = nullptr;
    return failed();
  }
  for (int i = 0; i < 2; ++i) {
    inputHeaders_[i] = WAVEHDR{};
    inputHeaders_[i].lpData = reinterpret_cast<LPSTR>(inputBuffers_[i].data());
    inputHeaders_[i].dwBufferLength = static_cast<DWORD>(kVoiceInputBuffer);
    if (waveInPrepareHeader(input_, &inputHeaders_[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      (void)waveInClose(input_);
      input_ = nullptr;
      return failed();
    }
  }
  // inputTurn_ names the buffer the device is filling. The other one is handed over by
  // StoreInputBuffer when this one comes back.
  inputTurn_ = 0;
  if (waveInAddBuffer(input_, &inputHeaders_[0], sizeof(WAVEHDR)) != MMSYSERR_NOERROR ||
      waveInStart(input_) != MMSYSERR_NOERROR) {
    (void)waveInReset(input_);
    for (WAVEHDR& h : inputHeaders_) (void)waveInUnprepareHeader(input_, &h, sizeof(WAVEHDR));
    (void)waveInClose(input_);
    input_ = nullptr;
    return failed();
  }
  codec = std::move(ima);
  analysisCodec_.reset();
  recording = 1;
  level = 0;
  // A recording's overview: 64 samples a column slot, from the left.
  slotIndex = drawnSlots = slotSamples = slotPeak = 0;
  samplesPerSlot = 63;
  slotSizeKnown = true;
  ApplyRecordLevel();
  DrawButtonState(kVoiceStopRecording, 1);
  recordStartTick = lastTimeTick = KLTickCount();
  ShowLevel(0);
  DrawPositionTime(0);
  EndDraw();
  OnDataChanged();
  return 0;
}

void CVoicePlayer::TrackPeak(int32_t sample) {
  // Done in 32 bits, so the magnitude of -32768 fits as 32768.
  const int32_t magnitude = sample < 0 ? -sample : sample;
  if (magnitude > slotPeak) slotPeak = magnitude;
}

// Joins samples left from the last call with the new ones and encodes them in blocks of 505
// samples to 256 bytes. With 300 carried and 4000 new, 8 blocks take 4040 samples and make 2048
// bytes; the other 260 wait for the next call.
int32_t CVoicePlayer::EncodeSamples(const int16_t* samples, size_t count, bool last) {
  if (codec == nullptr) return -1;
  constexpr size_t kBlockSamples = 505;
  std::vector<int16_t> all;
  all.reserve(carry_.size() + count + kBlockSamples);
  all.insert(all.end(), carry_.begin(), carry_.end());
  all.insert(all.end(), samples, samples + count);
  carry_.clear();
  // At the end nothing may be left waiting, so the last block is filled with silence: 260 samples
  // become 505.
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
  // The overview follows what was encoded.
  for (size_t i = 0; i < used; ++i) {
    // The peak is raised before the sample is added, since the overview is handed slotPeak rather
    // than the sample.
    TrackPeak(all[i]);
    AddOverviewSample(slotPeak);
  }
  recordPosition += made;
  // Whatever is encoded counts as loaded at once, so both grow together during a recording.
  total = loaded = recordPosition;
  carry_.assign(all.begin() + static_cast<std::ptrdiff_t>(used), all.end());
  return 0;
}

int32_t CVoicePlayer::StoreInputBuffer(WAVEHDR* header) {
  // Only the buffer in turn; one handed back after the recording stopped was kept then.
  if (!recording || input_ == nullptr || header != &inputHeaders_[inputTurn_]) return 0;
  // Two bytes make a sample; an odd last byte is dropped.
  const size_t count = header->dwBytesRecorded / 2;
  // The other buffer goes to the device before this one is encoded, so that sound keeps being
  // taken in during the work.
  inputTurn_ ^= 1;
  if (const MMRESULT e = waveInAddBuffer(input_, &inputHeaders_[inputTurn_], sizeof(WAVEHDR)); e != MMSYSERR_NOERROR) {
    // The turn goes back to this buffer, whose sound is not yet encoded. The error makes the
    // window procedure call Stop, and StopRecordingDevice then finds and keeps it.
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
    // waveInStop has returned the partly filled buffer, with dwBytesRecorded telling how much of
    // it holds sound.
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
  // Must follow Init, which gets format itself this time, because the device format is read from
  // those fields.
  SetOutputFormat();
  total = loaded = recordedLength = recordPosition;
  playPosition = 0;
  // Marks the recording as a complete message: playback can reach its end, and a new piece given
  // to FeedData starts afresh.
  allLoaded = 1;
}

// ---- Overview analysis ----

void CVoicePlayer::Analyze(size_t from, size_t to) {
  if (codec == nullptr || from >= to || to > stored.size()) return;
  if (analysisCodec_ == nullptr) {
    // Decoding may carry state from call to call, so the analysis uses its own copy and leaves the
    // playing codec undisturbed.
    analysisCodec_ = codec->Copy();
    if (analysisCodec_ == nullptr) return;
  }
  const int32_t bits = format.bitsPerSample == 8 ? 8 : 16;
  // The step is one sample of each channel, 4 bytes for 16-bit stereo, and SampleAt then reads the
  // first channel.
  const size_t step = static_cast<size_t>(bits / 8) * std::max<uint16_t>(1, format.channels);
  std::vector<uint8_t> pcm(kVoiceOutputBuffer);
  size_t at = from;
  while (at < to) {
    size_t used = to - at;
    size_t made = pcm.size();
    int32_t result = analysisCodec_->Decode(stored.data() + at, &used, pcm.data(), &made);
    if (result == kDialogicNotReset) {
      // The failed call may have changed both counts, so they are set again before the one retry.
      used = to - at;
      made = pcm.size();
      result = analysisCodec_->Decode(stored.data() + at, &used, pcm.data(), &made);
    }
    // A call that consumes nothing would otherwise repeat this loop for ever.
    if (result != 0 || used == 0) return;
    for (size_t i = 0; i + step <= made; i += step) {
      TrackPeak(SampleAt(pcm.data() + i, bits));
      AddOverviewSample(slotPeak);
    }
    at += used;
  }
}

int32_t CVoicePlayer::TotalTicks() const {
  if (codec == nullptr || codec->bytesPerTick1000 <= 0) return 0;
  // bytesPerTick1000 is the bytes in 1000 ticks: at 4000, a total of 20000 bytes is 5000 ticks.
  // The product is 64-bit, since from about 2.1 million bytes it would no longer fit in 32.
  return static_cast<int32_t>(static_cast<int64_t>(total) * 1000 / codec->bytesPerTick1000);
}

// Counts from playPosition, which during playback runs ahead of what is heard by the queued
// buffers.
int32_t CVoicePlayer::PlayedTicks() const {
  if (codec == nullptr || codec->bytesPerTick1000 <= 0) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(playPosition) * 1000 / codec->bytesPerTick1000);
}
