// The wave output device and its capture sink.
#include "platform/sound.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win32/mmsystem.h"
#include "platform/win32/user.h"

namespace vell::platform {
namespace {

struct Device {
  HWND window = nullptr;
  WAVEFORMATEX format = {};
  std::deque<WAVEHDR*> queue;
  std::thread worker;
  std::condition_variable wake;
  bool stop = false;
  bool reset = false;
  DWORD volume = 0xFFFFFFFFu;
};

struct Sound {
  std::mutex mu;
  unsigned devices = 1;
  bool manual = false;
  uintptr_t next = 0x100;
  std::map<uintptr_t, std::unique_ptr<Device>> open;
  std::vector<CapturedSound> captured;
};

Sound& S() {
  static auto* s = new Sound;
  return *s;
}

Device* Find(HWAVEOUT h) {
  auto it = S().open.find(reinterpret_cast<uintptr_t>(h));
  return it == S().open.end() ? nullptr : it->second.get();
}

// Marks the head buffer done and tells the window (lock held).
void FinishHead(HWAVEOUT handle, Device& d) {
  WAVEHDR* h = d.queue.front();
  d.queue.pop_front();
  h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  if (d.window) (void)PostMessageA(d.window, MM_WOM_DONE, reinterpret_cast<WPARAM>(handle), reinterpret_cast<LPARAM>(h));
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
    const uint32_t rate = d->format.nSamplesPerSec * d->format.nBlockAlign;
    const auto length = std::chrono::milliseconds(rate ? (uint64_t{h->dwBufferLength} * 1000) / rate : 0);
    d->reset = false;
    d->wake.wait_for(lock, length, [&] { return d->stop || d->reset; });
    if (!d->stop && !d->queue.empty() && d->queue.front() == h) FinishHead(handle, *d);
  }
}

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
  return out;
}

void SetWaveDevices(unsigned count) {
  std::lock_guard lock(S().mu);
  S().devices = count;
}

void SetManualWavePace(bool manual) {
  std::lock_guard lock(S().mu);
  S().manual = manual;
}

void FinishWaveBuffers() {
  std::lock_guard lock(S().mu);
  for (auto& [h, d] : S().open)
    while (!d->queue.empty()) FinishHead(reinterpret_cast<HWAVEOUT>(h), *d);
}

void ResetSoundForTest() {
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
  auto d = std::make_unique<Device>();
  d->format = *format;
  if ((flags & 0x00070000u) == CALLBACK_WINDOW) d->window = reinterpret_cast<HWND>(callback);
  const uintptr_t h = S().next++;
  HWAVEOUT handle = reinterpret_cast<HWAVEOUT>(h);
  Device* raw = d.get();
  S().open[h] = std::move(d);
  if (!S().manual) raw->worker = std::thread(Work, handle, raw);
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
  S().captured.push_back(std::move(c));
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
  std::strncpy(text, message, size - 1);
  text[size - 1] = '\0';
  return MMSYSERR_NOERROR;
}
