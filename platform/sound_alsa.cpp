// ALSA playback, loaded from libasound.so.2 when first asked for.
#include "platform/sound_alsa.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <mutex>
#include <type_traits>

namespace vell::platform::alsa {
namespace {

// Plays PCM through ALSA without linking to it: the library is opened at the first call, and its
// functions are kept in one table for the life of the process. The public functions get that table
// from Load and, when it is null, give a failure value or do nothing. Open hands out a snd_pcm_t
// cast to the opaque Pcm, which Write, Pending and Drop take until Close frees it.
struct Lib {
  void* handle = nullptr;
  decltype(&snd_pcm_open) open = nullptr;
  decltype(&snd_pcm_set_params) set_params = nullptr;
  decltype(&snd_pcm_writei) writei = nullptr;
  decltype(&snd_pcm_recover) recover = nullptr;
  decltype(&snd_pcm_delay) delay = nullptr;
  decltype(&snd_pcm_drop) drop = nullptr;
  decltype(&snd_pcm_prepare) prepare = nullptr;
  decltype(&snd_pcm_close) close = nullptr;
  decltype(&snd_lib_error_set_handler) error_handler = nullptr;
};

// The library's own messages would land on the program's stderr: the caller reports failures.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// Tries to load once, even when several threads ask together. A failed try is remembered too, so a
// library installed later is not found until the program restarts.
const Lib* Load() {
  static Lib lib;
  static std::once_flag once;
  std::call_once(once, [] {
    void* h = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return;
    bool ok = true;
    auto get = [&](auto& fn, const char* name) {
      void* p = ::dlsym(h, name);
      if (p == nullptr) ok = false;
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    get(lib.open, "snd_pcm_open");
    get(lib.set_params, "snd_pcm_set_params");
    get(lib.writei, "snd_pcm_writei");
    get(lib.recover, "snd_pcm_recover");
    get(lib.delay, "snd_pcm_delay");
    get(lib.drop, "snd_pcm_drop");
    get(lib.prepare, "snd_pcm_prepare");
    get(lib.close, "snd_pcm_close");
    get(lib.error_handler, "snd_lib_error_set_handler");
    // One missing function refuses the whole library, so no caller has to test a single pointer.
    if (!ok) {
      ::dlclose(h);
      return;
    }
    lib.error_handler(&Quiet);
    lib.handle = h;
  });
  return lib.handle != nullptr ? &lib : nullptr;
}

snd_pcm_t* Raw(Pcm* pcm) { return reinterpret_cast<snd_pcm_t*>(pcm); }

}  // namespace

bool Available(const std::string& device) {
  const Lib* lib = Load();
  if (lib == nullptr) return false;
  snd_pcm_t* pcm = nullptr;
  // Non-blocking, so a device in use fails at once instead of holding up the caller.
  if (lib->open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
  lib->close(pcm);
  return true;
}

Pcm* Open(const std::string& device, const WAVEFORMATEX& format) {
  const Lib* lib = Load();
  if (lib == nullptr) return nullptr;
  const snd_pcm_format_t sample = format.wBitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
  snd_pcm_t* pcm = nullptr;
  if (lib->open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) return nullptr;
  if (lib->set_params(pcm, sample, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels, format.nSamplesPerSec, 1,
                      100000) < 0) {
    lib->close(pcm);
    return nullptr;
  }
  return reinterpret_cast<Pcm*>(pcm);
}

long Write(Pcm* pcm, const uint8_t* bytes, size_t frames) {
  const Lib* lib = Load();
  if (lib == nullptr || pcm == nullptr) return -EBADF;
  snd_pcm_sframes_t n = lib->writei(Raw(pcm), bytes, frames);
  // The retry starts from the same bytes, as a failed write took none of them. The result can
  // still be less than `frames`, and the caller then has to send the rest.
  if (n < 0 && lib->recover(Raw(pcm), static_cast<int>(n), 1) == 0) n = lib->writei(Raw(pcm), bytes, frames);
  return static_cast<long>(n);
}

long Pending(Pcm* pcm) {
  const Lib* lib = Load();
  snd_pcm_sframes_t delay = 0;
  if (lib == nullptr || pcm == nullptr || lib->delay(Raw(pcm), &delay) < 0) return 0;
  return delay > 0 ? static_cast<long>(delay) : 0;
}

void Drop(Pcm* pcm) {
  const Lib* lib = Load();
  if (lib == nullptr || pcm == nullptr) return;
  // Dropping leaves the PCM in a state that takes no writes; prepare brings it back.
  lib->drop(Raw(pcm));
  lib->prepare(Raw(pcm));
}

void Close(Pcm* pcm) {
  const Lib* lib = Load();
  if (lib != nullptr && pcm != nullptr) lib->close(Raw(pcm));
}

}  // namespace vell::platform::alsa
