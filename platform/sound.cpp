// The wave output device: the machine's sound system through ALSA, or the capture sink.
#include "platform/sound.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sound_alsa.h"
#include "platform/win32/mmsystem.h"
#include "platform/win32/user.h"

namespace vell::platform {
namespace {

// Plays wave buffers through ALSA or a timed capture sink, and reports finished buffers to a
// window. waveOutOpen settles the sink, makes a Device and, unless the pace is manual, starts its
// worker thread; waveOutWrite copies the samples aside and queues the header; the worker plays or
// times the head of the queue, and FinishHead marks it done. One mutex in Sound guards the
// devices, their queues and header flags, and each Device's condition variable wakes its worker.
// Buffers belong to the caller and must stay valid while queued. A Device may be destroyed only
// after its worker is joined.
struct Device {
  HWND window = nullptr;
  WAVEFORMATEX format = {};
  std::deque<WAVEHDR*> queue;
  std::thread worker;
  std::condition_variable wake;
  bool stop = false;
  bool reset = false;
  DWORD volume = 0xFFFFFFFFu;
  alsa::Pcm* pcm = nullptr;  // owned; null for the capture sink
  ~Device() { alsa::Close(pcm); }
};

enum class Sink { kUndecided, kCapture, kAlsa };

// What is kept of played sounds: a program that runs for days keeps only the latest.
constexpr size_t kCapturedBytesKept = size_t{64} << 20;
// The ALSA writer hands the device at most this many milliseconds at a time, so a reset is
// heard at once.
constexpr uint32_t kAlsaChunkMs = 20;

struct Sound {
  std::mutex mu;
  unsigned devices = 1;
  bool manual = false;
  // Counts up and is not wound back, even by ResetSoundForTest, so a stale handle finds no device
  // instead of a newer one.
  uintptr_t next = 0x100;
  std::map<uintptr_t, std::unique_ptr<Device>> open;
  std::vector<CapturedSound> captured;
  size_t capturedBytes = 0;
  Sink sink = Sink::kUndecided;
  std::string alsaDevice;
  std::string captureFolder;  // each captured buffer is also written there as a WAV file
  uint32_t captureFiles = 0;
  bool started = false;  // a buffer's first sample reached the sink since the last take
  std::chrono::steady_clock::time_point startedAt;
};

Sound& S() {
  static auto* s = new Sound;
  return *s;
}

// Call with the lock held. The pointer holds good only until the lock is released, since
// waveOutClose on another thread may then remove the device.
Device* Find(HWAVEOUT h) {
  auto it = S().open.find(reinterpret_cast<uintptr_t>(h));
  return it == S().open.end() ? nullptr : it->second.get();
}

// Marks the head buffer done and tells the window (lock held).
void FinishHead(HWAVEOUT handle, Device& d) {
  WAVEHDR* h = d.queue.front();
  d.queue.pop_front();
  // Flags change before the message goes out, so a window that gets MM_WOM_DONE can already
  // unprepare the header. The message is posted, not sent: a handler run from here would call back
  // into waveOut functions and block on the lock held now.
  h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  if (d.window) (void)PostMessageA(d.window, MM_WOM_DONE, reinterpret_cast<WPARAM>(handle), reinterpret_cast<LPARAM>(h));
}

void NoteStartLocked() {
  S().started = true;
  S().startedAt = std::chrono::steady_clock::now();
}

// VELLORIDGE_SOUND=capture keeps the capture sink; "alsa:<device>" names the ALSA device
// (else "default"). Without a device that opens, the capture sink plays (lock held).
void DecideSinkLocked() {
  Sound& s = S();
  if (s.sink != Sink::kUndecided) return;
  // Set first, so each early return below leaves the capture sink chosen. The choice then stands
  // for later calls; only the setters and the reset change it.
  s.sink = Sink::kCapture;
  const char* env = std::getenv("VELLORIDGE_SOUND");
  const std::string want = env != nullptr ? env : "";
  if (want == "capture") return;
  if (want.rfind("capture:", 0) == 0) {
    s.captureFolder = want.substr(8);
    return;
  }
  const std::string device = want.rfind("alsa:", 0) == 0 && want.size() > 5 ? want.substr(5) : "default";
  if (alsa::Available(device)) {
    s.sink = Sink::kAlsa;
    s.alsaDevice = device;
  }
}

void PutLE(std::string* out, uint32_t v, int width) {
  // Low byte first: 44100 is 0xAC44, so width 4 gives 44 AC 00 00.
  for (int i = 0; i < width; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

// Writes a captured buffer as "<folder>/sound-<pid>-<n>.wav" (lock held); a failure only
// loses the file.
void WriteCaptureFileLocked(const CapturedSound& c) {
  Sound& s = S();
  if (s.captureFolder.empty()) return;
  (void)::mkdir(s.captureFolder.c_str(), 0700);
  const uint16_t align = static_cast<uint16_t>(c.channels * c.bitsPerSample / 8);
  std::string wave = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: the 44-byte header less 8 is 36, so 1000 bytes
  // of samples give 1036.
  PutLE(&wave, static_cast<uint32_t>(36 + c.samples.size()), 4);
  wave += "WAVEfmt ";
  PutLE(&wave, 16, 4);
  PutLE(&wave, WAVE_FORMAT_PCM, 2);
  PutLE(&wave, c.channels, 2);
  PutLE(&wave, c.samplesPerSecond, 4);
  PutLE(&wave, c.samplesPerSecond * align, 4);
  PutLE(&wave, align, 2);
  PutLE(&wave, c.bitsPerSample, 2);
  wave += "data";
  PutLE(&wave, static_cast<uint32_t>(c.samples.size()), 4);
  wave.append(reinterpret_cast<const char*>(c.samples.data()), c.samples.size());
  const std::string path =
      s.captureFolder + "/sound-" + std::to_string(::getpid()) + "-" + std::to_string(++s.captureFiles) + ".wav";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    (void)std::fwrite(wave.data(), 1, wave.size(), f);
    std::fclose(f);
  }
}

// Hands the queue to the ALSA device a chunk at a time (copied under the lock: a reset may
// free a header at once) and marks each buffer done when the device has played it.
void WorkAlsa(HWAVEOUT handle, Device* d) {
  std::unique_lock lock(S().mu);
  // For 44100 Hz 16-bit stereo a frame is 4 bytes and a chunk 44100 * 20 / 1000 = 882 frames, or
  // 3528 bytes. The floor of 1 keeps very low rates moving: at 40 Hz the division gives 0.
  const size_t frame = std::max<size_t>(d->format.nBlockAlign, 1);
  const size_t chunkFrames = std::max<size_t>(d->format.nSamplesPerSec * kAlsaChunkMs / 1000, 1);
  const WAVEHDR* current = nullptr;
  size_t at = 0;
  std::vector<uint8_t> chunk;
  while (!d->stop) {
    // waveOutReset has already emptied the queue; what remains is sound the device itself still
    // holds. The lock is open around each ALSA call in this loop so other callers are not held up,
    // and the loop starts over because the queue and flags may have changed meanwhile.
    if (d->reset) {
      d->reset = false;
      current = nullptr;
      lock.unlock();
      alsa::Drop(d->pcm);
      lock.lock();
      continue;
    }
    if (d->queue.empty()) {
      d->wake.wait(lock);
      continue;
    }
    WAVEHDR* h = d->queue.front();
    // A new head starts at byte 0. Clearing current after a reset or a finished buffer makes the
    // same header, written again, start over too.
    if (h != current) {
      current = h;
      at = 0;
    }
    const size_t total = h->dwBufferLength / frame * frame;
    if (at < total) {
      const size_t n = std::min(total - at, chunkFrames * frame);
      chunk.assign(reinterpret_cast<const uint8_t*>(h->lpData) + at, reinterpret_cast<const uint8_t*>(h->lpData) + at + n);
      const bool first = at == 0;
      lock.unlock();
      const long written = alsa::Write(d->pcm, chunk.data(), n / frame);
      lock.lock();
      if (first && written > 0) NoteStartLocked();
      // A device that fails drops the rest of the buffer: it is done as if heard.
      at = written > 0 ? at + static_cast<size_t>(written) * frame : total;
      continue;
    }
    // Everything has been handed over but may not have been heard yet. The wait polls every 10 ms
    // and ends early on stop or reset; the next pass comes back here because at stays at total.
    lock.unlock();
    const long pending = alsa::Pending(d->pcm);
    lock.lock();
    if (pending > 0) {
      d->wake.wait_for(lock, std::chrono::milliseconds(kAlsaChunkMs / 2), [&] { return d->stop || d->reset; });
      continue;
    }
    // The lock was open during Pending, so a reset may have finished this buffer already; only one
    // still at the head is finished here.
    if (!d->queue.empty() && d->queue.front() == h) FinishHead(handle, *d);
    current = nullptr;
  }
}

// Plays the queue at its real pace: each buffer is done after its playing time.
void Work(HWAVEOUT handle, Device* d) {
  std::unique_lock lock(S().mu);
  while (!d->stop) {
    if (d->queue.empty()) {
      d->wake.wait(lock);
      continue;
    }
    const WAVEHDR* h = d->queue.front();
    // Bytes per second: 22050 Hz 8-bit mono gives 22050, so a buffer of 11025 bytes lasts 500 ms.
    // The 64-bit product keeps long buffers from overflowing.
    const uint32_t rate = d->format.nSamplesPerSec * d->format.nBlockAlign;
    const auto length = std::chrono::milliseconds(rate ? (uint64_t{h->dwBufferLength} * 1000) / rate : 0);
    // Cleared before the wait, or a reset made while the queue was empty would end this buffer at
    // once.
    d->reset = false;
    d->wake.wait_for(lock, length, [&] { return d->stop || d->reset; });
    if (!d->stop && !d->queue.empty() && d->queue.front() == h) FinishHead(handle, *d);
  }
}

// The block alignment must agree with the other fields, 2 * 16 / 8 = 4 for 16-bit stereo, because
// the workers divide by it or multiply with it when they turn bytes into frames or time.
bool GoodFormat(const WAVEFORMATEX* f) {
  return f && f->wFormatTag == WAVE_FORMAT_PCM && (f->nChannels == 1 || f->nChannels == 2) &&
         (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) && f->nSamplesPerSec >= 1 &&
         f->nSamplesPerSec <= 192000 && f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8;
}

}  // namespace

std::vector<CapturedSound> TakeCapturedSounds() {
  std::lock_guard lock(S().mu);
  std::vector<CapturedSound> out;
  out.swap(S().captured);
  S().capturedBytes = 0;
  return out;
}

void SetWaveDevices(unsigned count) {
  std::lock_guard lock(S().mu);
  S().devices = count;
  S().sink = Sink::kCapture;
}

void SetManualWavePace(bool manual) {
  std::lock_guard lock(S().mu);
  S().manual = manual;
  S().sink = Sink::kCapture;
}

bool SetAlsaWaveOutput(const std::string& device) {
  const bool ok = alsa::Available(device);
  std::lock_guard lock(S().mu);
  if (!ok) return false;
  S().sink = Sink::kAlsa;
  S().alsaDevice = device;
  return true;
}

bool WaveOutputIsAlsa() {
  std::lock_guard lock(S().mu);
  DecideSinkLocked();
  return S().sink == Sink::kAlsa;
}

bool TakeSoundStart(std::chrono::steady_clock::time_point* when) {
  std::lock_guard lock(S().mu);
  // Answers once per start: the flag is cleared, and a later call is false until another buffer
  // starts.
  if (!S().started) return false;
  S().started = false;
  if (when != nullptr) *when = S().startedAt;
  return true;
}

void FinishWaveBuffers() {
  std::lock_guard lock(S().mu);
  for (auto& [h, d] : S().open)
    while (!d->queue.empty()) FinishHead(reinterpret_cast<HWAVEOUT>(h), *d);
}

void ResetSoundForTest() {
  // Devices are moved out under the lock and joined after it is released: a worker needs the lock
  // to wake and see stop, so joining inside would hang. The map is destroyed on return, after the
  // joins.
  std::map<uintptr_t, std::unique_ptr<Device>> open;
  {
    std::lock_guard lock(S().mu);
    open.swap(S().open);
    for (auto& [h, d] : open) {
      d->stop = true;
      d->wake.notify_all();
    }
    S().devices = 1;
    S().manual = false;
    S().captured.clear();
    S().capturedBytes = 0;
    S().sink = Sink::kCapture;
    S().captureFolder.clear();
    S().started = false;
  }
  for (auto& [h, d] : open)
    if (d->worker.joinable()) d->worker.join();
  ResetWaveInputForTest();
}

bool ManualWavePace() {
  std::lock_guard lock(S().mu);
  return S().manual;
}

}  // namespace vell::platform

using namespace vell::platform;

UINT waveOutGetNumDevs() {
  std::lock_guard lock(S().mu);
  DecideSinkLocked();
  return S().devices;
}

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR,
                     DWORD flags) {
  if (device == nullptr) return MMSYSERR_INVALPARAM;
  *device = nullptr;
  if ((flags & 0x00070000u) != CALLBACK_NULL && (flags & 0x00070000u) != CALLBACK_WINDOW) return MMSYSERR_INVALFLAG;
  std::unique_lock lock(S().mu);
  if (S().devices == 0) return MMSYSERR_NODRIVER;
  if (deviceId != WAVE_MAPPER && deviceId >= S().devices) return MMSYSERR_BADDEVICEID;
  if (!GoodFormat(format)) return WAVERR_BADFORMAT;
  DecideSinkLocked();
  auto d = std::make_unique<Device>();
  d->format = *format;
  // In manual pace no device is opened and no thread started; buffers then wait for
  // FinishWaveBuffers or waveOutReset.
  const bool useAlsa = S().sink == Sink::kAlsa && !S().manual;
  if (useAlsa) {
    // Another program may hold the sound card: the caller hears of it as a busy device.
    d->pcm = alsa::Open(S().alsaDevice, *format);
    if (d->pcm == nullptr) return MMSYSERR_ALLOCATED;
  }
  if ((flags & 0x00070000u) == CALLBACK_WINDOW) d->window = reinterpret_cast<HWND>(callback);
  const uintptr_t h = S().next++;
  HWAVEOUT handle = reinterpret_cast<HWAVEOUT>(h);
  Device* raw = d.get();
  // raw stays valid after the move, since the map now owns the same heap object.
  S().open[h] = std::move(d);
  if (useAlsa) raw->worker = std::thread(WorkAlsa, handle, raw);
  else if (!S().manual) raw->worker = std::thread(Work, handle, raw);
  HWND window = raw->window;
  lock.unlock();
  if (window) (void)PostMessageA(window, MM_WOM_OPEN, reinterpret_cast<WPARAM>(handle), 0);
  *device = handle;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  std::lock_guard lock(S().mu);
  if (!Find(device)) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR) || (!header->lpData && header->dwBufferLength)) return MMSYSERR_INVALPARAM;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  std::lock_guard lock(S().mu);
  if (!Find(device)) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  // The queue still points at this header, so the caller must not free it yet; waveOutReset or
  // playing to the end takes the flag off.
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size) {
  std::lock_guard lock(S().mu);
  Device* d = Find(device);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  CapturedSound c;
  c.channels = d->format.nChannels;
  c.samplesPerSecond = d->format.nSamplesPerSec;
  c.bitsPerSample = d->format.wBitsPerSample;
  c.volume = d->volume;
  c.samples.assign(reinterpret_cast<const uint8_t*>(header->lpData),
                   reinterpret_cast<const uint8_t*>(header->lpData) + header->dwBufferLength);
  WriteCaptureFileLocked(c);
  S().capturedBytes += c.samples.size();
  S().captured.push_back(std::move(c));
  // The newest sound stays even when it alone is over the limit; with 60 MiB held and 10 MiB
  // added, the 60 goes and the 10 remains.
  while (S().capturedBytes > kCapturedBytesKept && S().captured.size() > 1) {
    S().capturedBytes -= S().captured.front().samples.size();
    S().captured.erase(S().captured.begin());
  }
  // Without a PCM the write itself counts as the start; WorkAlsa notes it when the device first
  // takes samples.
  if (d->pcm == nullptr) NoteStartLocked();
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  d->queue.push_back(header);
  d->wake.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device) {
  std::lock_guard lock(S().mu);
  Device* d = Find(device);
  if (!d) return MMSYSERR_INVALHANDLE;
  while (!d->queue.empty()) FinishHead(device, *d);
  d->reset = true;
  d->wake.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) {
  std::unique_ptr<Device> d;
  {
    std::lock_guard lock(S().mu);
    auto it = S().open.find(reinterpret_cast<uintptr_t>(device));
    if (it == S().open.end()) return MMSYSERR_INVALHANDLE;
    if (!it->second->queue.empty()) return WAVERR_STILLPLAYING;
    // Out of the map, the device can no longer be found by other calls while its worker is joined
    // outside the lock.
    d = std::move(it->second);
    S().open.erase(it);
    d->stop = true;
    d->wake.notify_all();
  }
  if (d->worker.joinable()) d->worker.join();
  if (d->window) (void)PostMessageA(d->window, MM_WOM_CLOSE, reinterpret_cast<WPARAM>(device), 0);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume) {
  std::lock_guard lock(S().mu);
  Device* d = Find(device);
  if (!d) return MMSYSERR_INVALHANDLE;
  // Only stored: waveOutGetVolume returns it and waveOutWrite copies it into the captured sound.
  d->volume = volume;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetVolume(HWAVEOUT device, LPDWORD volume) {
  if (volume == nullptr) return MMSYSERR_INVALPARAM;
  std::lock_guard lock(S().mu);
  Device* d = Find(device);
  if (!d) return MMSYSERR_INVALHANDLE;
  *volume = d->volume;
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetErrorTextA(MMRESULT error, LPSTR text, UINT size) {
  if (text == nullptr || size == 0) return MMSYSERR_INVALPARAM;
  const char* message = "Unknown error.";
  switch (error) {
    case MMSYSERR_NOERROR: message = "The command was carried out."; break;
    case MMSYSERR_BADDEVICEID: message = "The device identifier is out of range."; break;
    case MMSYSERR_ALLOCATED: message = "The specified resource is already allocated."; break;
    case MMSYSERR_NODRIVER: message = "There is no driver installed on your system."; break;
    case MMSYSERR_NOMEM: message = "Unable to allocate or lock memory."; break;
    case MMSYSERR_INVALHANDLE: message = "An invalid handle was passed."; break;
    case MMSYSERR_INVALPARAM: message = "An invalid parameter was passed."; break;
    case MMSYSERR_INVALFLAG: message = "An invalid flag was passed."; break;
    case WAVERR_BADFORMAT: message = "The wave format is not supported."; break;
    case WAVERR_STILLPLAYING: message = "The buffer is still playing."; break;
    case WAVERR_UNPREPARED: message = "The buffer was not prepared."; break;
    default: break;
  }
  // strncpy writes no terminator when the text is cut, so the last byte is set by hand: "Unknown
  // error." with size 5 becomes "Unkn".
  std::strncpy(text, message, size - 1);
  text[size - 1] = '\0';
  return MMSYSERR_NOERROR;
}
