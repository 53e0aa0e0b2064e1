// CVoicePlayer: plays voice data pushed into it piece by piece (a voice attachment while it
// downloads) or read from a file, through the wave output device: the stored sound is kept as
// it came and decoded one 8192-byte buffer ahead into two output buffers, each handed back
// when the device is done with it (MM_WOM_DONE at the player's own window). Playback may start
// before the data have all arrived (HasEnoughData); it then waits for more instead of stopping.
//
// A player allowed to record takes 16-bit mono sound at 8000 samples a second from the wave
// input device into two input buffers (MM_WIM_DATA at its window) and keeps it as IMA ADPCM;
// once stopped, the recording is its sound, and OnRecordingStopped tells the owner.
//
// Its control panel (voicepanel.cpp): a waveform overview with a position marker, a position
// track with a knob, a volume slider, a 25-segment level meter, three time displays and six
// buttons (play, stop, record, stop recording, open, save), drawn in the panel's own
// coordinates on the device context between BeginDraw and EndDraw, and the mouse on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "client/graphics/voicecodec.h"
#include "platform/gdi/geometry.h"
#include "platform/win32/gdi.h"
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
// A recording's stored block starts this large and grows by as much whenever less than
// kVoiceRecordSlack bytes are free.
inline constexpr size_t kVoiceRecordBlock = 40000;
inline constexpr size_t kVoiceRecordSlack = 32768;
// One input buffer: whole IMA blocks of a second of 8000 16-bit samples, and one byte (15656).
inline constexpr size_t kVoiceInputBuffer = (16000 / 505) * 505 + 1;
// A file is read this much a tick.
inline constexpr size_t kVoiceFileStep = 1024;
// The panel's height (the pane's content height).
inline constexpr int32_t kVoicePanelHeight = 128;

// The panel's pictures and areas: buttons 0-5, then the two knobs.
enum : int32_t {
  kVoiceAreaNone = -1,
  kVoicePlay = 0,
  kVoiceStop = 1,
  kVoiceRecord = 2,
  kVoiceStopRecording = 3,
  kVoiceOpen = 4,
  kVoiceSave = 5,
  kVoicePositionKnob = 6,
  kVoiceVolumeKnob = 7,
};
// A picture's colour icon: (index + 300) x 10 + pressed.
inline constexpr int32_t VoicePictureId(int32_t index, int32_t pressed) { return (index + 300) * 10 + pressed; }

inline constexpr int32_t kVoiceOverviewSlots = 2048;
inline constexpr int32_t kVoiceLevelSegments = 25;
inline constexpr int32_t kVoiceTrackWidth = 256;  // at first; WidenPanel changes it
// Colour indexes of the panel.
enum : int32_t { kVoiceBlack, kVoiceWhite, kVoiceRed, kVoiceGreen, kVoiceBlue, kVoiceYellow, kVoiceGrey };

// The panel's rectangles in its own coordinates, as first laid out (WidenPanel moves some).
struct VoicePanelLayout {
  RECT panel{0, 0, 330, 138};
  RECT overviewFrame{9, 6, 269, 50};
  RECT overview{11, 8, 267, 48};
  RECT positionTrack{4, 51, 273, 72};
  RECT positionGroove{9, 60, 269, 62};
  RECT positionHome{5, 53, 17, 69};
  RECT volumeTrack{280, 6, 302, 85};
  RECT volumeGroove{290, 6, 292, 82};
  RECT volumeHome{283, 70, 299, 82};
  RECT levelFrame{304, 6, 324, 108};
  RECT levelArea{308, 9, 320, 105};
  RECT startTime{8, 72, 66, 84};
  RECT positionTime{121, 72, 171, 84};
  RECT totalTime{227, 72, 279, 84};
  RECT buttons[6]{{3, 87, 27, 107}, {3, 87, 27, 107}, {30, 87, 54, 107}, {30, 87, 54, 107}, {249, 87, 273, 107}, {275, 87, 299, 107}};
};

// "mm:ss", or "mm:ss:tt" with sixtieths, of a count of ticks, length-prefixed into `text` (at
// least 16 bytes).
void FormatVoiceTime(int32_t ticks, unsigned char* text, bool withSixtieths);

class CVoicePlayer {
 public:
  // The two permissions: the open and save buttons, and recording.
  explicit CVoicePlayer(int32_t withFileButtons = 0, int32_t mayRecord = 0);
  virtual ~CVoicePlayer();
  CVoicePlayer(const CVoicePlayer&) = delete;
  CVoicePlayer& operator=(const CVoicePlayer&) = delete;

  // Makes the player's window: hidden when a display rectangle is given (the panel is then
  // widened to its width - 80), else it shows the panel itself. 0, or -1.
  int32_t Init(int32_t autoplayFlag, const RECT* display);

  // A piece of data (code 12), the end of the data (24) or nothing (13): kCXOk; kCXNoMemory
  // when the data cannot be kept; kCXUnusable for data no codec recognises, another code, or
  // an autoplay that could not start.
  int32_t FeedData(int32_t code, const uint8_t* data, size_t length);
  // The length of the sound (announced size less the header) when the data give none.
  void SetAnnouncedSize(uint32_t size);
  // Opens a voice file (WAV, AIFF, ".qvv"): read a piece a tick, played as soon as enough is
  // in. 0, or -1 (nothing kept) when it cannot be read or is not voice.
  int32_t OpenPath(const char* path);
  // Reads the next piece of an open file.
  void ReadMore();
  // Writes the sound as a WAV file (a recording: IMA ADPCM). 0, or -1.
  int32_t SaveToPath(const char* path);
  // Starts playing from the knob's position (from the start when the knob is at the end): 0,
  // or -1 when the device cannot be opened.
  int32_t Play();
  // Stops playing, or recording (the recording becomes the player's sound and
  // OnRecordingStopped follows); with rewind the knob goes back to the start.
  void Stop(int32_t rewind);
  // Starts recording over whatever the player held: 0, or -1 when recording is not allowed
  // or the input device cannot be opened (the player is left stopped).
  int32_t StartRecording();
  // The input device filled a buffer: its samples are kept (the other buffer goes back to the
  // device). 0, or the device's or the codec's failure, which stops the recording.
  int32_t StoreInputBuffer(WAVEHDR* header);
  // Every two ticks: the level and time while recording, reading a file, the overview, the
  // knob following playback, and the stop of a playback that finished.
  void Tick();
  // Stops, forgets the data and the codec, and starts afresh (autoplay as given).
  void ResetPlayer(int32_t autoplayFlag);
  // The device finished a buffer: the next one is decoded and queued.
  void BufferDone();
  // The sound's length in sixtieths of a second; 0 without a codec.
  int32_t TotalTicks() const;
  int32_t PlayedTicks() const;
  // Puts the play position at a byte (clamped; the knob follows).
  void SetPosition(size_t bytes);
  // Puts the knob's left edge at a pixel and the position where it points.
  void SetPositionFromKnob(int32_t pixel, int32_t pressed = 0);
  // The volume knob's place as the output volume (and the next player's).
  void ApplyVolume();
  // The volume knob's place as the input line's recording level.
  void ApplyRecordLevel();
  // The volume every player starts with (0-65535).
  static uint16_t ProcessVolume();
  static void SetProcessVolume(uint16_t volume);

  // ---- The panel (voicepanel.cpp) ----
  void DrawPanel();
  // The whole panel on a paint's context (the player's own window).
  void PaintWith(HDC context);
  void DrawOverview(int32_t column);
  void DrawOverviewSlot(int32_t slotCount);
  void ClearOverview();
  // The overview black, with its green centre line (its slots kept).
  void PaintOverviewGround();
  // One sample of analysis (decoding for the overview, or encoding while recording), with the
  // running peak magnitude of the slot.
  void AddOverviewSample(int32_t peak);
  void MoveKnob(int32_t knob, int32_t position, int32_t pressed);
  void MoveMarker(int32_t oldLeft, int32_t newLeft);
  void DrawPositionTime(int32_t positionFlag);
  void DrawTotalTime();
  void ShowLevel(int32_t value);
  void WidenPanel(int32_t width);
  // A press of the primary button at a point of the panel: 1 when it fell on a control.
  int32_t PanelMouseDown(int32_t x, int32_t y);
  // The mouse loops: a button pressed until the release (1 when released inside it), a knob
  // dragged.
  int32_t TrackButton(int32_t button);
  void DragKnob(int32_t knob);
  void FollowPlayback();
  // The area under a point (for tips) with its rectangle: 1, or 0 outside every control.
  int32_t HitTestPanel(int32_t x, int32_t y, RECT* rect, int32_t* area) const;
  // The picture of a button or knob at its place.
  void DrawButtonState(int32_t index, int32_t pressed);
  // Whether a picture is shown at all (recording and file buttons by permission).
  bool PictureShown(int32_t index) const;
  const RECT& PictureRect(int32_t index) const;

  // ---- Replaced by an owner ----
  // The device context to draw on: nested calls counted.
  virtual void BeginDraw();
  virtual void EndDraw();
  virtual void OnDataChanged() {}
  // Whether the record button may be used now.
  virtual int32_t CanRecord() { return 1; }
  // The save button: asks for a file and writes the recording there.
  virtual void Save();
  virtual void OnPlaybackStopped() {}
  virtual void OnRecordingStopped() {}
  // True when playback started now would not run out of data.
  virtual bool HasEnoughData();
  // The mouse in panel coordinates.
  virtual POINT GetMouse();
  virtual void FillRect(const RECT& rect);
  virtual void DrawButton(int32_t index, int32_t pressed);
  // The open button: asks for a voice file and opens it.
  virtual void OpenFile();

  VoiceFormat format;
  std::unique_ptr<CVoiceCodec> codec;
  std::vector<uint8_t> stored;  // the sound data as stored (no header)
  size_t loaded = 0;
  size_t total = 0;
  size_t playPosition = 0;
  size_t analysed = 0;          // stored bytes looked at for the overview
  int32_t allLoaded = 0;
  int32_t playing = 0;
  int32_t finished = 0;
  int32_t endReached = 0;
  int32_t autoplay = 0;
  int32_t dragging = 0;         // the position knob is being dragged
  uint32_t announcedSize = 0;
  HWND window = nullptr;
  std::FILE* file = nullptr;    // a file being loaded
  // Permissions.
  int32_t fileButtons = 0;
  int32_t recordAllowed = 0;
  // Recording.
  int32_t recording = 0;
  size_t recordPosition = 0;   // stored bytes recorded
  size_t recordedLength = 0;   // of a recording not yet attached (0 once it is)
  int32_t level = 0;           // the loudest sample of the last tick, / 128
  uint32_t recordStartTick = 0;
  uint32_t lastTimeTick = 0;

  // Panel state.
  VoicePanelLayout layout;
  RECT positionKnob{5, 53, 17, 69};
  RECT volumeKnob{283, 70, 299, 82};
  int32_t trackWidth = kVoiceTrackWidth;
  uint8_t overview[kVoiceOverviewSlots] = {};
  int32_t slotIndex = 0;         // the slot being filled
  int32_t samplesPerSlot = -1;   // with slotSizeKnown
  bool slotSizeKnown = false;
  int32_t slotSamples = 0;       // counted in the slot being filled
  int32_t slotPeak = 0;
  int32_t drawnSlots = 0;        // slots of a recording drawn so far
  int32_t litSegments = 0;
  int32_t peakSegment = 0;
  uint32_t peakUntil = 0;
  // Following playback.
  size_t lead = 0;              // stored bytes the first two buffers took
  size_t lastSeen = 0;
  uint32_t lastSeenTick = 0;
  size_t endEstimate = 0;
  bool endEstimated = false;
  size_t lastHeard = 0;
  HDC dc = nullptr;             // between BeginDraw and EndDraw

 protected:
  // The owner's drawing context came: the player's drawing state is set on it.
  void TakeDC(HDC context);
  void GiveBackDC();
  int32_t drawNesting = 0;

 private:
  int32_t QueueNextBuffer();
  void StopDevice();
  void StopRecordingDevice();
  int32_t EncodeSamples(const int16_t* samples, size_t count, bool last);
  // Decodes stored bytes [from, to) for the overview.
  void Analyze(size_t from, size_t to);
  void TrackPeak(int32_t sample);
  // The output WAVEFORMATEX of the format.
  void SetOutputFormat();
  void ResetFollow(size_t position);
  int32_t KnobPixel(size_t position) const;
  // Drawing in the panel's terms: a colour by index, the pen, lines that include their end,
  // rectangles framed and painted, strings at the pen.
  void Colour(int32_t index);
  void MoveTo(int32_t x, int32_t y) { penX_ = x; penY_ = y; }
  void LineTo(int32_t x, int32_t y);
  void FrameRectangle(const RECT& rect);
  void PaintRectangle(const RECT& rect);
  void DrawString(const unsigned char* text);
  int32_t StringWidth(const unsigned char* text);
  void DrawGroove(int32_t knob, const RECT& part);
  void PaintSegment(int32_t segment, int32_t colour);

  HWAVEOUT device_ = nullptr;
  WAVEHDR headers_[2] = {};
  std::vector<uint8_t> buffers_[2];
  int32_t turn_ = 0;
  HWAVEIN input_ = nullptr;
  WAVEHDR inputHeaders_[2] = {};
  std::vector<uint8_t> inputBuffers_[2];
  int32_t inputTurn_ = 0;
  std::vector<int16_t> carry_;  // samples short of a whole block
  WAVEFORMATEX output_{};
  std::unique_ptr<CVoiceCodec> analysisCodec_;
  HPEN pens_[4] = {};
  HPEN oldPen_ = nullptr;
  COLORREF colour_ = 0;
  int32_t penX_ = 0, penY_ = 0;
  bool ownDC_ = false;
};

// The voice player's window class ("QVVoicePlayerClass"), registered once.
bool RegisterVoicePlayerClass();
