// CVoicePlayer: plays voice data pushed into it piece by piece (a voice attachment while it
// downloads) through the wave output device: the stored sound is kept as it came and decoded
// one 8192-byte buffer ahead into two output buffers, each handed back when the device is
// done with it (MM_WOM_DONE at the player's own window). Playback may start before the data
// have all arrived (HasEnoughData); it then waits for more instead of stopping.
//
// A player allowed to record takes 16-bit mono sound at 8000 samples a second from the wave
// input device into two input buffers (MM_WIM_DATA at its window) and keeps it as IMA ADPCM;
// once stopped, the recording is its sound, and OnRecordingStopped tells the owner.
//
// The panel it draws (a play/stop button, a record button when recording is allowed, the
// position and the times) and the clicks on it. Not here: reading files and the volume
// control.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/graphics/voicecodec.h"
#include "platform/gdi/geometry.h"
#include "platform/win32/mmsystem.h"

// Results of FeedData (the client-extension result codes).
inline constexpr int32_t kCXOk = 0;
inline constexpr int32_t kCXNoMemory = 5000;
inline constexpr int32_t kCXUnusable = 5009;
// Data sub-codes of FeedData.
inline constexpr int32_t kVoiceFeedPiece = 12;
inline constexpr int32_t kVoiceFeedNothing = 13;
inline constexpr int32_t kVoiceFeedEnd = 24;

inline constexpr size_t kVoiceOutputBuffer = 8192;
// The stored block starts this large and grows by as much when full.
inline constexpr size_t kVoiceFeedBlock = 65536;
// The panel's height.
inline constexpr int32_t kVoicePanelHeight = 128;

// What a click on the panel hit.
enum : int32_t { kVoiceAreaNone = -1, kVoiceAreaPlay = 0, kVoiceAreaRecord = 2, kVoiceAreaPosition = 6 };

// A recording's stored block starts this large and grows by as much whenever less than
// kVoiceRecordSlack bytes are free.
inline constexpr size_t kVoiceRecordBlock = 40000;
inline constexpr size_t kVoiceRecordSlack = 32768;
// One input buffer: whole IMA blocks of a second of 8000 16-bit samples, and one byte (15656).
inline constexpr size_t kVoiceInputBuffer = (16000 / 505) * 505 + 1;

class CVoicePlayer {
 public:
  CVoicePlayer();
  virtual ~CVoicePlayer();
  CVoicePlayer(const CVoicePlayer&) = delete;
  CVoicePlayer& operator=(const CVoicePlayer&) = delete;

  // Makes the player's window (never shown; it hears the device): 0, or -1.
  int32_t Init(int32_t autoplayFlag, const RECT& panel);

  // A piece of data (code 12), the end of the data (24) or nothing (13): kCXOk; kCXNoMemory
  // when the data cannot be kept; kCXUnusable for data no codec recognises, another code, or
  // an autoplay that could not start.
  int32_t FeedData(int32_t code, const uint8_t* data, size_t length);
  // The length of the sound (announced size less the header) when the data give none.
  void SetAnnouncedSize(uint32_t size);
  // Starts playing from the position (from the start when it is at the end): 0, or -1 when
  // the device cannot be opened.
  int32_t Play();
  // Stops playing, or recording (the recording becomes the player's sound and
  // OnRecordingStopped follows); with rewind the position goes back to the start.
  void Stop(int32_t rewind);
  // Starts recording over whatever the player held: 0, or -1 when recording is not allowed
  // or the input device cannot be opened (the player is left stopped).
  int32_t StartRecording();
  // The input device filled a buffer: its samples are kept (the other buffer goes back to the
  // device). 0, or the device's or the codec's failure, which stops the recording.
  int32_t StoreInputBuffer(WAVEHDR* header);
  // Every two ticks: stops a playback that finished; redraws the position while playing.
  void Tick();
  // Stops, forgets the data and the codec, and starts afresh (autoplay as given).
  void ResetPlayer(int32_t autoplayFlag);
  // The device finished a buffer: the next one is decoded and queued.
  void BufferDone();
  // The sound's length in sixtieths of a second; 0 without a codec.
  int32_t TotalTicks() const;
  int32_t PlayedTicks() const;

  // The panel: drawn in its rectangle (the drawing port focused by the caller).
  void DrawPanel();
  void SetPanelRect(const RECT& rect) { panel = rect; }
  // The area under a point of the panel.
  int32_t HitTestPanel(POINT at) const;
  // The rectangle of an area of the panel: false for an area it does not show.
  bool AreaRect(int32_t area, RECT* rect) const;
  // A press on the panel: the play button plays or stops; the position bar moves the
  // position. 1 when it hit something.
  int32_t PanelMouseDown(POINT at);
  RECT ButtonRect() const;
  // The record button, right of the play button; empty when recording is not allowed.
  RECT RecordButtonRect() const;
  RECT TrackRect() const;

  // ---- Replaced by the pane ----
  // Whether the record button may be used now (recording allowed at construction is asked
  // first).
  virtual int32_t CanRecord() { return 1; }
  // A recording ended: the owner may attach it.
  virtual void OnRecordingStopped() {}
  // True when playback started now would not run out of data (all loaded here).
  virtual bool HasEnoughData();
  // The data changed (a redraw is due).
  virtual void OnDataChanged() {}
  virtual void BeginDraw() {}
  virtual void EndDraw() {}

  VoiceFormat format;
  std::unique_ptr<CVoiceCodec> codec;
  std::vector<uint8_t> stored;  // the sound data as stored (no header)
  size_t loaded = 0;
  size_t total = 0;
  size_t playPosition = 0;
  int32_t allLoaded = 0;
  int32_t playing = 0;
  int32_t finished = 0;
  int32_t endReached = 0;
  int32_t autoplay = 0;
  uint32_t announcedSize = 0;
  RECT panel{};
  HWND window = nullptr;
  // Recording.
  int32_t recordAllowed = 0;   // given at construction: the owner may record
  int32_t recording = 0;
  size_t recordPosition = 0;   // stored bytes recorded
  size_t recordedLength = 0;   // of a recording not yet attached (0 once it is)
  int32_t level = 0;           // the loudest sample since the last tick, / 128
  uint32_t recordStartTick = 0;

 private:
  int32_t QueueNextBuffer();
  void StopDevice();
  // Stops the input device, keeps what the buffer in turn holds and the samples carried
  // over, and makes the recording the player's sound.
  void StopRecordingDevice();
  // Encodes samples (whole blocks; the rest is carried into the next call, or padded with
  // silence when `last`) at the record position: 0, or -1.
  int32_t EncodeSamples(const int16_t* samples, size_t count, bool last);

  HWAVEOUT device_ = nullptr;
  WAVEHDR headers_[2] = {};
  std::vector<uint8_t> buffers_[2];
  int32_t turn_ = 0;
  HWAVEIN input_ = nullptr;
  WAVEHDR inputHeaders_[2] = {};
  std::vector<uint8_t> inputBuffers_[2];
  int32_t inputTurn_ = 0;
  std::vector<int16_t> carry_;  // samples short of a whole block
};

// The voice player's window class ("Velloridge Voice Player"), registered once.
bool RegisterVoicePlayerClass();
