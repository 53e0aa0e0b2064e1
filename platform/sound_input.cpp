// The wave input device: buffers queued by the program are filled from the input source (the
// samples or sound file a test or the user gave) at the pace the sound would be spoken.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/sound.h"
#include "platform/win32/mmsystem.h"
#include "platform/win32/user.h"

namespace vell::platform {
namespace {

// Fills the buffers a program queues, in order, from one shared source of samples and hands them
// back with a window message. A device is opened, then started and given prepared buffers, in
// either order. Its worker thread fills the head buffer when its time is up; at manual pace
// FillWaveInputBuffers does so on demand. Buffers leave the queue through FillHead, also on stop
// and reset. One lock guards the source, the open devices and the mixer level, and a worker is
// joined only after that lock is released.
struct InputDevice {
  HWND window = nullptr;
  WAVEFORMATEX format = {};
  std::deque<WAVEHDR*> queue;
  bool started = false;
  std::chrono::steady_clock::time_point headSince;  // when the head buffer began to fill
  std::thread worker;
  std::condition_variable wake;
  bool stop = false;
};

// `mu` has to be held for everything here. `next` goes on across buffers and devices, so closing
// and opening a device does not rewind the source.
struct Input {
  std::mutex mu;
  bool haveSource = false;
  bool sourceChecked = false;  // the environment's file was looked at
  std::vector<int16_t> samples;
  size_t next = 0;  // the next sample the source gives
  uintptr_t nextHandle = 0x8100;
  DWORD level = 0xFFFF;  // the input line's volume control
  std::map<uintptr_t, std::unique_ptr<InputDevice>> open;
};

// Never destroyed, so a worker still waiting at program exit does not lose the mutex it uses.
Input& I() {
  static auto* input = new Input;
  return *input;
}

// Null for a handle that is not open. The handle is a number used as a key, so a stale one is not
// followed as a pointer. Lock held.
InputDevice* Find(HWAVEIN h) {
  auto it = I().open.find(reinterpret_cast<uintptr_t>(h));
  return it == I().open.end() ? nullptr : it->second.get();
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// A file's samples: the WAVE file's 16-bit PCM data (first channel), else the raw bytes. Every
// chunk is checked against the file's end.
bool ReadSamples(const std::string& path, std::vector<int16_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool riff = bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
                    std::memcmp(bytes.data() + 8, "WAVE", 4) == 0;
  size_t from = 0, length = bytes.size();
  uint16_t channels = 1;
  if (riff) {
    bool fmt = false, data = false;
    size_t at = 12;
    // `at` never passes the end here, so the subtraction cannot wrap. A chunk is a four-byte name,
    // a four-byte size and its content. The walk ends at the first "data", so "fmt " has to come
    // before it.
    while (!data && bytes.size() - at >= 8) {
      const size_t size = Le32(bytes, at + 4);
      const size_t room = bytes.size() - at - 8;
      if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) {
        if (size < 16 || size > room) return false;
        channels = Le16(bytes, at + 10);
        // Only format tag 1 (PCM) with 16 bits passes. Zero channels is refused because the frame
        // size below is a divisor.
        if (Le16(bytes, at + 8) != 1 || Le16(bytes, at + 22) != 16 || channels == 0) return false;
        fmt = true;
      } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
        from = at + 8;
        // A size that goes past the file's end, as in a recording cut short, is reduced to the
        // bytes that are there.
        length = std::min(size, room);
        data = true;
      }
      if (size > room) break;
      // Chunks are padded to an even length: after a 5-byte chunk at 12, the next is at 12 + 8 + 5
      // + 1 = 26.
      at += 8 + size + (size & 1);
      if (at > bytes.size()) break;
    }
    if (!fmt || !data) return false;
  }
  // Stepping by whole frames and reading two bytes of each keeps the first channel. Stereo frames
  // have 4 bytes, so 10 bytes of data give 2 samples and the last 2 bytes are dropped.
  const size_t frame = 2u * channels;
  out->clear();
  out->reserve(length / frame);
  for (size_t at = from; at + frame <= from + length; at += frame) {
    out->push_back(static_cast<int16_t>(bytes[at] | bytes[at + 1] << 8));
  }
  return true;
}

// The first use looks for a sound file named by the environment (lock held).
void CheckEnvironment() {
  if (I().sourceChecked) return;
  // Set before the file is read, so a missing or refused file is not tried again at every call.
  I().sourceChecked = true;
  const char* path = std::getenv("VELLORIDGE_SOUND_INPUT");
  if (path == nullptr || *path == '\0') return;
  std::vector<int16_t> samples;
  if (!ReadSamples(path, &samples)) return;
  I().samples = std::move(samples);
  I().next = 0;
  I().haveSource = true;
}

// Fills the head buffer with `bytes` of the source (at most its length) and hands it back
// (lock held).
void FillHead(HWAVEIN handle, InputDevice& d, size_t bytes) {
  WAVEHDR* h = d.queue.front();
  d.queue.pop_front();
  // Whole samples only: 441 bytes give 220 samples, and dwBytesRecorded becomes 440.
  const size_t count = std::min<size_t>(bytes, h->dwBufferLength) / 2;
  auto* out = reinterpret_cast<uint8_t*>(h->lpData);
  for (size_t i = 0; i < count; ++i) {
    // Past the end of the source come zeros, and `next` stays where it is.
    const int16_t v = I().next < I().samples.size() ? I().samples[I().next++] : 0;
    out[2 * i] = static_cast<uint8_t>(v & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF);
  }
  // Length and flags are set before the message is posted, so its receiver finds a finished header
  // that it may queue again.
  h->dwBytesRecorded = static_cast<DWORD>(count * 2);
  h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  d.headSince = std::chrono::steady_clock::now();
  if (d.window) (void)PostMessageA(d.window, MM_WIM_DATA, reinterpret_cast<WPARAM>(handle), reinterpret_cast<LPARAM>(h));
}

// Hands the head buffer back empty (lock held).
void ReturnHead(HWAVEIN handle, InputDevice& d) { FillHead(handle, d, 0); }

// The bytes of sound since the head buffer began: 100 ms at 8000 samples a second are 100 * 16000
// / 1000 = 1600. This can be more than the buffer holds; FillHead limits it.
size_t SpokenBytes(const InputDevice& d) {
  const auto elapsed = std::chrono::steady_clock::now() - d.headSince;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return static_cast<size_t>(ms) * d.format.nAvgBytesPerSec / 1000;
}

// Records at the real pace: each buffer is filled once its length of sound has been spoken.
void Work(HWAVEIN handle, InputDevice* d) {
  std::unique_lock lock(I().mu);
  while (!d->stop) {
    if (!d->started || d->queue.empty()) {
      d->wake.wait(lock);
      continue;
    }
    const WAVEHDR* h = d->queue.front();
    const uint32_t rate = d->format.nAvgBytesPerSec;
    // The 64-bit product keeps long buffers from overflowing. 4000 bytes at 16000 bytes a second
    // are due after 250 ms.
    const size_t due = rate ? (uint64_t{h->dwBufferLength} * 1000) / rate : 0;
    const auto until = d->headSince + std::chrono::milliseconds(due);
    d->wake.wait_until(lock, until, [&] { return d->stop || !d->started || d->queue.empty() || d->queue.front() != h; });
    // The wait can end before the time is up, so the buffer is filled only if it is still the head
    // and its time has passed; otherwise the loop starts over.
    if (!d->stop && d->started && !d->queue.empty() && d->queue.front() == h &&
        std::chrono::steady_clock::now() >= until) {
      FillHead(handle, *d, h->dwBufferLength);
    }
  }
}

// The source is mono with 16 bits, so no other layout is taken. nAvgBytesPerSec is not tested,
// since waveInOpen works it out itself.
bool GoodInputFormat(const WAVEFORMATEX* f) {
  return f && f->wFormatTag == WAVE_FORMAT_PCM && f->nChannels == 1 && f->wBitsPerSample == 16 &&
         f->nSamplesPerSec >= 1 && f->nSamplesPerSec <= 192000 && f->nBlockAlign == 2;
}

}  // namespace

void SetWaveInputSamples(std::vector<int16_t> samples) {
  std::lock_guard lock(I().mu);
  I().samples = std::move(samples);
  I().next = 0;
  I().haveSource = true;
  I().sourceChecked = true;
}

bool SetWaveInputFile(const std::string& path) {
  std::vector<int16_t> samples;
  const bool read = ReadSamples(path, &samples);
  std::lock_guard lock(I().mu);
  I().sourceChecked = true;
  I().haveSource = read;
  I().samples = read ? std::move(samples) : std::vector<int16_t>{};
  I().next = 0;
  return read;
}

void ClearWaveInput() {
  std::lock_guard lock(I().mu);
  I().haveSource = false;
  // Counts as looked at, so the environment's file does not come back at the next use.
  I().sourceChecked = true;
  I().samples.clear();
  I().next = 0;
}

int FillWaveInputBuffers(int count) {
  std::lock_guard lock(I().mu);
  int filled = 0;
  for (auto& [h, d] : I().open) {
    while (filled < count && d->started && !d->queue.empty()) {
      FillHead(reinterpret_cast<HWAVEIN>(h), *d, d->queue.front()->dwBufferLength);
      ++filled;
    }
  }
  return filled;
}

void ResetWaveInputForTest() {
  std::map<uintptr_t, std::unique_ptr<InputDevice>> open;
  {
    std::lock_guard lock(I().mu);
    // The devices move to a local map so that their threads can be joined after the lock is
    // released: a worker needs the lock to see `stop`, and joining under it would hang.
    open.swap(I().open);
    for (auto& [h, d] : open) {
      d->stop = true;
      d->wake.notify_all();
    }
    I().haveSource = false;
    I().sourceChecked = false;
    I().level = 0xFFFF;
    I().samples.clear();
    I().next = 0;
  }
  for (auto& [h, d] : open)
    if (d->worker.joinable()) d->worker.join();
}

}  // namespace vell::platform

using namespace vell::platform;

UINT waveInGetNumDevs() {
  std::lock_guard lock(I().mu);
  CheckEnvironment();
  return I().haveSource ? 1 : 0;
}

MMRESULT waveInOpen(LPHWAVEIN device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR,
                    DWORD flags) {
  if (device == nullptr) return MMSYSERR_INVALPARAM;
  *device = nullptr;
  if ((flags & 0x00070000u) != CALLBACK_NULL && (flags & 0x00070000u) != CALLBACK_WINDOW) return MMSYSERR_INVALFLAG;
  const bool manual = ManualWavePace();
  std::unique_lock lock(I().mu);
  CheckEnvironment();
  if (!I().haveSource) return MMSYSERR_NODRIVER;
  if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
  // At most one input device is open; another open fails until waveInClose.
  if (!I().open.empty()) return MMSYSERR_ALLOCATED;
  if (!GoodInputFormat(format)) return WAVERR_BADFORMAT;
  auto d = std::make_unique<InputDevice>();
  d->format = *format;
  // Worked out rather than copied, because the worker's pace depends on it: 2 bytes for each mono
  // sample.
  d->format.nAvgBytesPerSec = format->nSamplesPerSec * 2;
  if ((flags & 0x00070000u) == CALLBACK_WINDOW) d->window = reinterpret_cast<HWND>(callback);
  const uintptr_t h = I().nextHandle++;
  HWAVEIN handle = reinterpret_cast<HWAVEIN>(h);
  InputDevice* raw = d.get();
  I().open[h] = std::move(d);
  // The pace is settled at open: without a worker, only FillWaveInputBuffers, waveInStop and
  // waveInReset hand buffers back. The thread gets a bare pointer, which stays good because the
  // device is freed only after the join.
  if (!manual) raw->worker = std::thread(Work, handle, raw);
  HWND window = raw->window;
  lock.unlock();
  if (window) (void)PostMessageA(window, MM_WIM_OPEN, reinterpret_cast<WPARAM>(handle), 0);
  *device = handle;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size) {
  std::lock_guard lock(I().mu);
  if (!Find(device)) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR) || (!header->lpData && header->dwBufferLength)) return MMSYSERR_INVALPARAM;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT size) {
  std::lock_guard lock(I().mu);
  if (!Find(device)) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT size) {
  std::lock_guard lock(I().mu);
  InputDevice* d = Find(device);
  if (!d) return MMSYSERR_INVALHANDLE;
  if (!header || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  // Only a prepared header that is not queued yet is taken, so no header is in the queue twice.
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  header->dwBytesRecorded = 0;
  // In an empty queue the buffer's time starts now; behind others it starts when FillHead takes
  // the one before it.
  if (d->queue.empty()) d->headSince = std::chrono::steady_clock::now();
  d->queue.push_back(header);
  d->wake.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStart(HWAVEIN device) {
  std::lock_guard lock(I().mu);
  InputDevice* d = Find(device);
  if (!d) return MMSYSERR_INVALHANDLE;
  // Starting again while started does not reset the clock. For buffers queued before the start,
  // time counts from here.
  if (!d->started) {
    d->started = true;
    d->headSince = std::chrono::steady_clock::now();
  }
  d->wake.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInStop(HWAVEIN device) {
  const bool manual = ManualWavePace();
  std::lock_guard lock(I().mu);
  InputDevice* d = Find(device);
  if (!d) return MMSYSERR_INVALHANDLE;
  // The buffer being filled comes back with what was spoken into it (at manual pace, nothing
  // more was spoken since the last fill).
  if (d->started && !d->queue.empty()) FillHead(device, *d, manual ? 0 : SpokenBytes(*d));
  // Buffers behind the head stay queued for the next start.
  d->started = false;
  d->wake.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInReset(HWAVEIN device) {
  std::lock_guard lock(I().mu);
  InputDevice* d = Find(device);
  if (!d) return MMSYSERR_INVALHANDLE;
  // Every queued buffer comes back with no bytes recorded, which also empties the queue for
  // waveInClose.
  d->started = false;
  while (!d->queue.empty()) ReturnHead(device, *d);
  d->wake.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT waveInClose(HWAVEIN device) {
  std::unique_ptr<InputDevice> d;
  {
    std::lock_guard lock(I().mu);
    auto it = I().open.find(reinterpret_cast<uintptr_t>(device));
    if (it == I().open.end()) return MMSYSERR_INVALHANDLE;
    // The program has to get its buffers back first, by waveInReset or by letting them fill.
    if (!it->second->queue.empty()) return WAVERR_STILLPLAYING;
    d = std::move(it->second);
    I().open.erase(it);
    d->stop = true;
    d->wake.notify_all();
  }
  // Joined without the lock, which the worker needs to leave its loop. The close message is posted
  // after the join, so no data message from the worker follows it.
  if (d->worker.joinable()) d->worker.join();
  if (d->window) (void)PostMessageA(d->window, MM_WIM_CLOSE, reinterpret_cast<WPARAM>(device), 0);
  return MMSYSERR_NOERROR;
}

namespace vell::platform {
uint32_t WaveInputLevel() {
  std::lock_guard lock(I().mu);
  return I().level;
}
}  // namespace vell::platform

// ---- The mixer of the input line ----

namespace {

constexpr DWORD kInputVolumeControl = 1;

// The open input device the mixer object names (lock held).
MMRESULT CheckMixerObject(HMIXEROBJ object, DWORD flags) {
  // The mixer is reached through a wave input handle alone, so that device has to be open.
  if ((flags & MIXER_OBJECTF_TYPEMASK) != MIXER_OBJECTF_HWAVEIN) return MMSYSERR_INVALFLAG;
  return Find(reinterpret_cast<HWAVEIN>(object)) != nullptr ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT CheckDetails(const MIXERCONTROLDETAILS* details) {
  if (details == nullptr || details->cbStruct < sizeof(MIXERCONTROLDETAILS) || details->paDetails == nullptr ||
      details->cbDetails < sizeof(MIXERCONTROLDETAILS_UNSIGNED) || details->cChannels < 1)
    return MMSYSERR_INVALPARAM;
  return details->dwControlID == kInputVolumeControl ? MMSYSERR_NOERROR : MIXERR_INVALCONTROL;
}

}  // namespace

MMRESULT mixerGetLineControlsA(HMIXEROBJ object, LPMIXERLINECONTROLSA controls, DWORD flags) {
  std::lock_guard lock(I().mu);
  if (const MMRESULT e = CheckMixerObject(object, flags); e != MMSYSERR_NOERROR) return e;
  if (controls == nullptr || controls->cbStruct < sizeof(MIXERLINECONTROLSA) || controls->pamxctrl == nullptr ||
      controls->cbmxctrl < sizeof(MIXERCONTROLA) || controls->cControls < 1)
    return MMSYSERR_INVALPARAM;
  if ((flags & ~MIXER_OBJECTF_TYPEMASK) != MIXER_GETLINECONTROLSF_ONEBYTYPE ||
      controls->dwControlType != MIXERCONTROL_CONTROLTYPE_VOLUME)
    return MIXERR_INVALCONTROL;
  MIXERCONTROLA& c = *controls->pamxctrl;
  // Clearing the struct zeroes what is not set below and ends both names, since strncpy is kept
  // off their last byte.
  c = MIXERCONTROLA{};
  c.cbStruct = sizeof(MIXERCONTROLA);
  c.dwControlID = kInputVolumeControl;
  c.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
  std::strncpy(c.szShortName, "Volume", sizeof c.szShortName - 1);
  std::strncpy(c.szName, "Recording Volume", sizeof c.szName - 1);
  c.dwMaximum = 0xFFFF;
  c.cSteps = 0x10000;
  controls->cControls = 1;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetControlDetailsA(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) {
  std::lock_guard lock(I().mu);
  if (const MMRESULT e = CheckMixerObject(object, flags); e != MMSYSERR_NOERROR) return e;
  if (const MMRESULT e = CheckDetails(details); e != MMSYSERR_NOERROR) return e;
  auto* values = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(details->paDetails);
  values[0].dwValue = I().level;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerSetControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) {
  std::lock_guard lock(I().mu);
  if (const MMRESULT e = CheckMixerObject(object, flags); e != MMSYSERR_NOERROR) return e;
  if (const MMRESULT e = CheckDetails(details); e != MMSYSERR_NOERROR) return e;
  // One value is used, however many channels are given, and it is limited: 0x12000 becomes 0xFFFF.
  // The level is kept and reported; FillHead does not scale samples by it.
  I().level = std::min<DWORD>(static_cast<const MIXERCONTROLDETAILS_UNSIGNED*>(details->paDetails)[0].dwValue, 0xFFFF);
  return MMSYSERR_NOERROR;
}
