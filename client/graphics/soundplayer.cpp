/*
 * Recognises two kinds of sound data and plays one sound at a time through the wave output device.
 * Parsing gives a format and the place of the samples, and Play hands the device a pointer
 * straight into the locked handle, so nothing may move or free it before Stop. When a buffer is
 * done the device posts a message to a message-only window, whose handler calls Stop to unlock the
 * handle and close the device. The entry points share one player, so a new sound ends the one
 * before.
 */
#include "client/graphics/soundplayer.h"

#include <cstring>

#include "platform/win32/user.h"
#include "platform/win32/user_input.h"
#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/klres.h"

namespace {

constexpr KLOSType kSoundResType = 0x736E6420;  // 'snd '
constexpr KLOSType kWaveResType = 0x57415645;   // 'WAVE'
constexpr uint32_t kWaveAllowSync = 0x00010002u;
constexpr UINT kHeaderMemoryFlags = 0x2002;  // GMEM_MOVEABLE | GMEM_SHARE
constexpr uint32_t kMaxRate = 192000;
constexpr char kSoundClass[] = "QVSoundPlayerClass";
constexpr uint8_t kHandleLocked = 0x02;  // in the state KLHLock gives

// The 'snd ' standard header: fields at fixed offsets, samples from 42.
constexpr size_t kSndSamples = 42;
// The RIFF header takes 12 bytes and the fmt chunk's id and size 8 more.
constexpr size_t kWaveFmtBody = 20;

LRESULT CALLBACK SoundWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == MM_WOM_DONE || message == WM_DESTROY) SoundWindowMessage(message, wparam, lparam);
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// The message-only window that hears when a sound is done; made when first needed.
HWND SoundWindow() {
  static HWND window = nullptr;
  // A window that has been destroyed is made again; its class is then already registered, which
  // counts as success below.
  if (window != nullptr && IsWindow(window)) return window;
  WNDCLASSA wc{};
  wc.lpfnWndProc = SoundWindowProc;
  wc.lpszClassName = kSoundClass;
  if (RegisterClassA(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  window = CreateWindowExA(0, kSoundClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  return window;
}

// One ok() test after the last read covers all the reads. out is written only on success.
int32_t ParseSnd(const uint8_t* bytes, size_t size, SoundData* out) {
  KLByteReader r(bytes, size);
  const uint16_t format = r.U16();
  const uint16_t formats = r.U16();
  const uint16_t dataFormat = r.U16();
  (void)r.U32();  // initialisation options
  (void)r.U16();  // number of commands
  const uint16_t command = r.U16();
  (void)r.Seek(24);
  const uint32_t length = r.U32();
  // Only the whole part of the rate is kept: 0x56EE8BA3 gives 22254 samples a second.
  const uint32_t rate = r.U32() >> 16;
  (void)r.Seek(40);
  const uint8_t encoding = r.U8();
  if (!r.ok() || size < kSndSamples || format != 1 || formats != 1 || dataFormat != 5 || command != 0x8051 ||
      encoding != 0)
    return -1;
  if (length > size - kSndSamples || rate == 0 || rate > kMaxRate) return -1;
  out->format = WAVEFORMATEX{};
  out->format.wFormatTag = WAVE_FORMAT_PCM;
  out->format.nChannels = 1;
  out->format.nSamplesPerSec = rate;
  out->format.nAvgBytesPerSec = rate;
  out->format.nBlockAlign = 1;
  out->format.wBitsPerSample = 8;
  out->offset = kSndSamples;
  out->length = length;
  return 0;
}

int32_t ParseWave(const uint8_t* bytes, size_t size, SoundData* out) {
  if (size < 28 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0 ||
      std::memcmp(bytes + 12, "fmt ", 4) != 0)
    return -1;
  KLByteReader r(bytes, size, KLByteOrder::kLittle);
  (void)r.Seek(16);
  const uint32_t fmtSize = r.U32();
  // The fmt body, then the data chunk's header, must lie inside the image.
  if (fmtSize < 16 || fmtSize > size - kWaveFmtBody || size - kWaveFmtBody - fmtSize < 8) return -1;
  WAVEFORMATEX f{};
  f.wFormatTag = r.U16();
  f.nChannels = r.U16();
  f.nSamplesPerSec = r.U32();
  f.nAvgBytesPerSec = r.U32();
  f.nBlockAlign = r.U16();
  f.wBitsPerSample = r.U16();
  // With the usual 16-byte fmt body the data header is at 36 and the samples start at 44; a longer
  // body is stepped over.
  const size_t dataHeader = kWaveFmtBody + fmtSize;
  if (!r.ok() || std::memcmp(bytes + dataHeader, "data", 4) != 0) return -1;
  (void)r.Seek(dataHeader + 4);
  const uint32_t length = r.U32();
  if (!r.ok() || length > size - dataHeader - 8) return -1;
  if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels < 1 || f.nChannels > 2 ||
      (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) || f.nSamplesPerSec == 0 || f.nSamplesPerSec > kMaxRate ||
      f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8)
    return -1;
  out->format = f;
  out->offset = static_cast<uint32_t>(dataHeader + 8);
  out->length = length;
  return 0;
}

// Plays resource data already parsed: 1 when started.
int32_t PlayResource(KLHandle resource) {
  if (waveOutGetNumDevs() == 0 || resource == 0) return 0;
  SoundData sound;
  if (ParseSoundData(resource, &sound) != 0) return 0;
  return TheSoundPlayer().Play(sound.format, resource, sound.length, sound.offset) == 0 ? 1 : 0;
}

KLHandle FindSound(int32_t id) {
  KLHandle h = KLGetResource(kSoundResType, id);
  return h != 0 ? h : KLGetResource(kWaveResType, id);
}

KLHandle FindNamedSound(const unsigned char* name) {
  KLHandle h = KLGetNamedResource(kSoundResType, name);
  return h != 0 ? h : KLGetNamedResource(kWaveResType, name);
}

// The copy of a sound window's data that plays (PlaySoundBytes owns it).
KLHandle gPlayingCopy = 0;

}  // namespace

// A failed ParseSnd leaves out as it was, so ParseWave can be tried on the same bytes.
int32_t ParseSoundBytes(const uint8_t* bytes, size_t size, SoundData* out) {
  if (bytes == nullptr || out == nullptr) return -1;
  if (ParseSnd(bytes, size, out) == 0) return 0;
  return ParseWave(bytes, size, out);
}

int32_t ParseSoundData(KLHandle handle, SoundData* out) {
  const uint32_t size = KLGetHandleSize(handle);
  uint8_t state = 0;
  const auto* bytes = static_cast<const uint8_t*>(KLHLock(handle, &state));
  if (bytes == nullptr) return -1;
  const int32_t result = ParseSoundBytes(bytes, size, out);
  // Put back the lock state it had: a handle that plays stays locked.
  if ((state & kHandleLocked) == 0) KLHUnlock(handle);
  return result;
}

int32_t CSoundPlayer::Play(const WAVEFORMATEX& format, KLHandle handle, uint32_t length, uint32_t offset) {
  if (device_ != nullptr) Stop();
  HWND window = SoundWindow();
  // Without a window the sound still plays, but no message comes at its end; the handle then stays
  // locked until the next Stop.
  const DWORD flags = window != nullptr ? kWaveAllowSync : CALLBACK_NULL;
  MMRESULT code = waveOutOpen(&device_, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(window), 0, flags);
  if (code != MMSYSERR_NOERROR) {
    KLConsolePrintf("waveOutOpen fails with %d\n", static_cast<int>(code));
    device_ = nullptr;
  } else {
    auto* bytes = static_cast<uint8_t*>(KLHLock(handle, &lockState_));
    if (bytes != nullptr) handle_ = handle;
    // The sum is formed in 64 bits so that a large offset cannot wrap. A range outside the handle
    // leaves header_ null and is reported as kSoundErrNoMemory, as is a failed lock or allocation.
    if (bytes != nullptr && static_cast<uint64_t>(offset) + length <= KLGetHandleSize(handle))
      headerMemory_ = GlobalAlloc(kHeaderMemoryFlags, sizeof(WAVEHDR));
    if (headerMemory_ != nullptr) header_ = static_cast<WAVEHDR*>(GlobalLock(headerMemory_));
    if (header_ == nullptr) {
      code = kSoundErrNoMemory;
    } else {
      std::memset(header_, 0, sizeof(WAVEHDR));
      header_->lpData = reinterpret_cast<LPSTR>(bytes + offset);
      header_->dwBufferLength = length;
      header_->dwUser = reinterpret_cast<DWORD_PTR>(this);
      // The device takes only a prepared header, and a write that is refused has to undo the
      // preparation.
      code = waveOutPrepareHeader(device_, header_, sizeof(WAVEHDR));
      if (code == MMSYSERR_NOERROR) {
        code = waveOutWrite(device_, header_, sizeof(WAVEHDR));
        if (code == MMSYSERR_NOERROR) return 0;
        (void)waveOutUnprepareHeader(device_, header_, sizeof(WAVEHDR));
      }
    }
  }
  if (code != kSoundErrNoMemory) {
    char text[80] = {};
    (void)waveOutGetErrorTextA(code, text, sizeof text);
    KLConsolePrintf("%s\n", text);
  }
  // Stop copes with whatever part of the set-up was reached, since it tests each member before
  // releasing it.
  Stop();
  return static_cast<int32_t>(code);
}

// The order matters: the reset makes the device give back its buffer, only then can the header be
// unprepared and its memory and the samples let go, and the device closes last, since closing
// fails while a buffer is queued. Clearing the members makes a second call do nothing.
void CSoundPlayer::Stop() {
  if (device_ != nullptr) {
    (void)waveOutReset(device_);
    if (header_ != nullptr) (void)waveOutUnprepareHeader(device_, header_, sizeof(WAVEHDR));
  }
  if (handle_ != 0) {
    if ((lockState_ & kHandleLocked) == 0) KLHUnlock(handle_);
    handle_ = 0;
  }
  if (headerMemory_ != nullptr) {
    if (header_ != nullptr) GlobalUnlock(headerMemory_);
    GlobalFree(headerMemory_);
  }
  headerMemory_ = nullptr;
  header_ = nullptr;
  if (device_ != nullptr) (void)waveOutClose(device_);
  device_ = nullptr;
}

// The device sets WHDR_DONE by itself when the buffer has played; until Stop runs, header_ still
// exists but no longer counts as busy.
int32_t CSoundPlayer::IsBusy() const { return header_ != nullptr && (header_->dwFlags & WHDR_DONE) == 0 ? 1 : 0; }

CSoundPlayer& TheSoundPlayer() {
  // Made at first use and kept to the end: the device is closed when the program's windows
  // go (WM_DESTROY) or by RemoveSoundPlayers.
  static auto* player = new CSoundPlayer;
  return *player;
}

int32_t BeepOrPlaySound(int32_t id) {
  // Only the low 16 bits of the id count: 65664 finds sound 128.
  if (PlayResource(FindSound(static_cast<int16_t>(id))) == 1) return 1;
  return MessageBeep(0);
}

int32_t PlaySoundOrStop(const unsigned char* name) {
  if (name == nullptr) {
    TheSoundPlayer().Stop();
    return 0;
  }
  return PlayResource(FindNamedSound(name));
}

int32_t PlaySoundByID(KLHandle handle) {
  if (handle == 0) {
    TheSoundPlayer().Stop();
    return 0;
  }
  if (waveOutGetNumDevs() == 0) return -1;
  SoundData sound;
  if (ParseSoundData(handle, &sound) != 0) return -1;
  (void)TheSoundPlayer().Play(sound.format, handle, sound.length, sound.offset);
  // This is 0 even when the device refused, so PlaySoundBytes looks at handle() to learn whether
  // its copy is in use.
  return 0;
}

// Playing goes on after the return, so the caller's bytes are copied. Data that is no sound fails
// before Play: the earlier sound goes on, and its copy stays because the player still names its
// handle. A copy whose sound has ended is kept until the next call.
void PlaySoundBytes(const uint8_t* data, size_t length) {
  KLHandle copy = 0;
  if (data != nullptr && length > 0 && length <= UINT32_MAX)
    (void)KLPtrToHand(data, &copy, static_cast<uint32_t>(length));
  if (copy == 0) TheSoundPlayer().Stop();
  else if (PlaySoundByID(copy) != 0 || TheSoundPlayer().handle() != copy) KLDispose(&copy);
  // The old copy goes once nothing plays it (the new sound or the stop ended it).
  if (gPlayingCopy != 0 && TheSoundPlayer().handle() != gPlayingCopy) KLDispose(&gPlayingCopy);
  if (copy != 0) gPlayingCopy = copy;
}

void SoundWindowMessage(UINT message, WPARAM /*wparam*/, LPARAM /*lparam*/) {
  CSoundPlayer& player = TheSoundPlayer();
  if (message == WM_DESTROY) {
    player.Stop();
    return;
  }
  if (message != MM_WOM_DONE) return;
  // The end of a sound already replaced finds the new one playing and leaves it alone.
  if (!player.IsBusy()) player.Stop();
}
