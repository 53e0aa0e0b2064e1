/*
 * Finds the alert sound among the program's resources, works out its format and plays it through a
 * wave output device. The two readers yield a pointer into the resource's own bytes, so nothing is
 * copied or freed. The device stays open while the sound plays and is closed by Stop, which the
 * window calls when it hears that the buffer is done.
 */
#include "notifier/nfsound.h"

#include <cstring>

#include "platform/win32/resource.h"
#include "platform/win32/user_input.h"
#include "runtime/klbytes.h"
#include "runtime/klconsole.h"
#include "runtime/klstartup.h"

namespace {

bool ReadClassicSound(const uint8_t* bytes, size_t size, NotifierSound* out) {
  KLByteReader r(bytes, size);
  const uint16_t format = r.U16(), types = r.U16(), type = r.U16();
  (void)r.U32();  // the initialisation options
  const uint16_t commands = r.U16(), command = r.U16();
  (void)r.U16();  // the command's first parameter
  // An offset from the start of the resource.
  const uint32_t headerAt = r.U32();
  if (!r.ok() || format != 1 || types != 1 || type != 5 || commands != 1 || command != 0x8051) return false;
  // The sound header: sample pointer, sample count, 16.16 sample rate.
  const uint32_t count = r.U32At(static_cast<size_t>(headerAt) + 4);
  const uint32_t rate = r.U32At(static_cast<size_t>(headerAt) + 8);
  constexpr uint32_t kStart = 43;
  // The upper 16 bits are the whole samples per second: 0x56EE8BA3 gives 22254.
  const uint32_t samplesPerSecond = rate >> 16;
  // The samples run from byte 43 up to byte `count`, so `count <= size` keeps them inside the
  // resource. A count of 1043 plays 1000 bytes.
  if (!r.ok() || count <= kStart || samplesPerSecond == 0 || count > size) return false;
  out->format = WAVEFORMATEX{WAVE_FORMAT_PCM, 1, samplesPerSecond, samplesPerSecond, 1, 8, 0};
  out->samples = bytes + kStart;
  out->length = count - kStart;
  return true;
}

bool ReadWave(const uint8_t* bytes, size_t size, NotifierSound* out) {
  KLByteReader r(bytes, size);
  const uint32_t riff = r.U32();
  // Chunk names are compared as big-endian numbers while RIFF lengths are little-endian, so the
  // order is switched back and forth.
  r.SetOrder(KLByteOrder::kLittle);
  (void)r.U32();  // the RIFF length
  r.SetOrder(KLByteOrder::kBig);
  const uint32_t wave = r.U32();
  if (!r.ok() || riff != 0x52494646u || wave != 0x57415645u) return false;  // "RIFF", "WAVE"
  bool haveFormat = false;
  while (r.Has(8)) {
    r.SetOrder(KLByteOrder::kBig);
    const uint32_t id = r.U32();
    r.SetOrder(KLByteOrder::kLittle);
    const uint32_t length = r.U32();
    const uint8_t* chunk = r.View(length);
    if (chunk == nullptr) return false;
    // Bytes of a longer "fmt " chunk past the first 16 are ignored, and cbSize stays 0. A "data"
    // chunk that comes before the format is skipped.
    if (id == 0x666D7420u && length >= 16) {  // "fmt "
      KLByteReader f(chunk, length, KLByteOrder::kLittle);
      WAVEFORMATEX w = {};
      w.wFormatTag = f.U16();
      w.nChannels = f.U16();
      w.nSamplesPerSec = f.U32();
      w.nAvgBytesPerSec = f.U32();
      w.nBlockAlign = f.U16();
      w.wBitsPerSample = f.U16();
      out->format = w;
      haveFormat = true;
    } else if (id == 0x64617461u && haveFormat) {  // "data"
      out->samples = chunk;
      out->length = length;
      return true;
    }
    // A chunk of 5 bytes takes 6, and a missing pad at the very end is tolerated.
    if ((length & 1) && r.Has(1)) (void)r.U8();  // chunks are padded to even lengths
  }
  return false;
}

}  // namespace

bool ReadSoundResource(const uint8_t* bytes, size_t size, NotifierSound* out) {
  if (bytes == nullptr) return false;
  return ReadWave(bytes, size, out) || ReadClassicSound(bytes, size, out);
}

void CNotifierSound::Stop() {
  // Makes a second call harmless. The order below matters: the reset takes the buffer back from
  // the driver, which must happen before it can be unprepared and the device closed.
  if (device_ == nullptr) return;
  (void)waveOutReset(device_);
  (void)waveOutUnprepareHeader(device_, &header_, sizeof header_);
  (void)waveOutClose(device_);
  device_ = nullptr;
  header_ = {};
}

void CNotifierSound::PlayAlertSound(HWND window, int32_t id) {
  // `device_` and `header_` serve one sound at a time and are reused below.
  Stop();
  NotifierSound sound;
  bool found = false;
  if (waveOutGetNumDevs() > 0) {
    HMODULE module = KLGetProgramInstance();
    // A resource that is found but cannot be read does not end the search; the next type is still
    // tried.
    for (const char* type : {"SND", "WAVE"}) {
      HRSRC r = FindResourceA(module, MAKEINTRESOURCEA(id), type);
      if (!r) continue;
      const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, r)));
      if ((found = ReadSoundResource(bytes, SizeofResource(module, r), &sound))) break;
    }
  }
  if (!found) {
    (void)MessageBeep(0);
    return;
  }
  // CALLBACK_WINDOW makes the driver post MM_WOM_DONE to the window, whose procedure then calls
  // Stop.
  const MMRESULT e =
      waveOutOpen(&device_, WAVE_MAPPER, &sound.format, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW);
  if (e != MMSYSERR_NOERROR) {
    device_ = nullptr;
    char text[128] = {};
    (void)waveOutGetErrorTextA(e, text, sizeof text);
    KLConsolePrintf("waveOutOpen fails with %d\n", static_cast<int>(e));
    KLConsolePrintf("%s\n", text);
    (void)MessageBeep(0);
    return;
  }
  header_.lpData = const_cast<LPSTR>(reinterpret_cast<const char*>(sound.samples));
  header_.dwBufferLength = sound.length;
  if (waveOutPrepareHeader(device_, &header_, sizeof header_) != MMSYSERR_NOERROR ||
      waveOutWrite(device_, &header_, sizeof header_) != MMSYSERR_NOERROR) {
    // The device is already open here, so it has to be closed before falling back to the beep.
    Stop();
    (void)MessageBeep(0);
  }
}
