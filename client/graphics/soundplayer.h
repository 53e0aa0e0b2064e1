// Alert and feedback sounds: the program's numbered sound resources, sounds named by the
// user's settings and sound data a window holds, played one at a time through the wave output
// device without waiting for the end. A sound that cannot be played beeps (numbered sounds) or
// only answers so.
//
// deskclient installs BeepOrPlaySound as the session's sound player and PlaySoundBytes as the
// sound windows' player at start (InstallClientHooks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/mmsystem.h"
#include "runtime/klmemory.h"

inline constexpr int32_t kSoundErrNoMemory = 9001;

// A playable sound: the format for the device and where its samples lie in the data.
struct SoundData {
  WAVEFORMATEX format = {};
  uint32_t offset = 0;
  uint32_t length = 0;
};

// Recognises sound data: a 'snd ' resource of format 1 with one sampled-sound data format, a
// first command 0x8051 and a standard header at offset 20 (8-bit mono at the integer part of
// its 16.16 rate, samples from offset 42), or a RIFF WAVE image whose "data" chunk follows
// its "fmt " chunk directly (PCM, 1 or 2 channels, 8 or 16 bits). 0, or -1 for anything else,
// also when a length, a chunk or the rate (0 or above 192000) does not fit.
int32_t ParseSoundBytes(const uint8_t* bytes, size_t size, SoundData* out);
// The same for the data of a handle, locked only while it is read.
int32_t ParseSoundData(KLHandle handle, SoundData* out);

// The program's one sound channel.
class CSoundPlayer {
 public:
  CSoundPlayer() = default;
  ~CSoundPlayer() { Stop(); }
  CSoundPlayer(const CSoundPlayer&) = delete;
  CSoundPlayer& operator=(const CSoundPlayer&) = delete;

  // Stops what plays and queues `length` bytes from `offset` in the handle (which the caller
  // keeps owning and alive until the sound ends or is stopped; it stays locked meanwhile).
  // 0 when queued; else the device's code or kSoundErrNoMemory, logged, with the player idle.
  int32_t Play(const WAVEFORMATEX& format, KLHandle handle, uint32_t length, uint32_t offset);
  // Resets and closes the device, unlocks the handle: idle afterwards.
  void Stop();
  // 1 while a buffer is queued and not yet done.
  int32_t IsBusy() const;
  bool Idle() const { return device_ == nullptr; }
  KLHandle handle() const { return handle_; }

 private:
  HGLOBAL headerMemory_ = nullptr;
  WAVEHDR* header_ = nullptr;
  KLHandle handle_ = 0;
  uint8_t lockState_ = 0;
  HWAVEOUT device_ = nullptr;
};

// The program's player.
CSoundPlayer& TheSoundPlayer();

// Plays 'snd ' (else 'WAVE') resource `id`; the default beep when there is no device, no
// such resource, no playable data or the device refuses. 1 when the sound started, else the
// beep's result.
int32_t BeepOrPlaySound(int32_t id);
// Plays the resource named by the length-prefixed `name` ('snd ' first, then 'WAVE'); null
// stops what plays. 1 when it started, 0 otherwise; never beeps.
int32_t PlaySoundOrStop(const unsigned char* name);
// Plays the sound held in `handle` (owned by the caller, kept alive while it plays); 0 stops
// what plays. -1 without a device or for data that is no sound; else 0 (a device failure is
// only logged).
int32_t PlaySoundByID(KLHandle handle);
// Plays a copy of sound data (a sound window's 'snd '); null stops what plays.
void PlaySoundBytes(const uint8_t* data, size_t length);
// The player's window messages: WM_DESTROY stops; MM_WOM_DONE releases a sound whose header
// is done (or gone). Others are ignored.
void SoundWindowMessage(UINT message, WPARAM wparam, LPARAM lparam);
