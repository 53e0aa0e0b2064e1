// The voice pane of message and form windows: a strip along the bottom of the document window
// that holds the voice player with its panel. It plays the window's voice attachments,
// fetching each from the server piece by piece (request 22, then the data fork as object
// data) and starting to play while the rest is still arriving. A window whose object allows
// voice records into it: a finished recording becomes a WAV attachment of the object
// ("VoiceMsg.wav", IMA ADPCM) that the pane uploads (request 27, then the file's forks as
// request 10 pieces from the session's idle pass).
//
// CVoicePane is a pane of the document window (owned through the view tree); its player is
// a CVoicePanePlayer; a CVoiceXfr runs one download or upload over the session (a request
// object the session owns).
#pragma once

#include <cstdint>
#include <memory>

#include "client/app/serverobjwindow.h"
#include "client/graphics/voiceplayer.h"
#include "client/objects/periodic.h"
#include "client/objects/wind.h"

class CForm;
class CVoicePane;
class CVoiceXfr;

// The pane's height in pixels.
int32_t GetVoiceKindCode();
inline constexpr int32_t kVoicePaneId = 999;
// Window state bit: a voice attachment plays as soon as enough of it is in.
inline constexpr uint32_t kWindowPlayVoiceAtOnce = 0x80;
// Object attribute bit: the window offers the voice pane.
inline constexpr uint32_t kAttrVoiceAllowed = 0x20;
// Commands: the pane's tick and its data-changed notice; make the pane ("Insert Voice").
inline constexpr int32_t kCmdVoiceTick = 337;
inline constexpr int32_t kCmdVoiceChanged = 359;
inline constexpr int32_t kCmdMakeVoicePane = 360;

// 1 when attachment `index` of the window is a voice recording: listed, not marked as never
// voice (bit 0x04 of its record's byte 35), and named "*.wav" in any case (at least one
// character before the ".wav").
int32_t IsVoiceAttachment(const CServerObjWindow* window, int32_t index);

class CVoicePanePlayer : public CVoicePlayer {
 public:
  // No file buttons; records when the window's object allows voice.
  CVoicePanePlayer(CVoicePane* owner, int32_t mayRecord) : CVoicePlayer(0, mayRecord), pane(owner) {}
  // The pane's drawing context (FocusDraw) is the player's.
  void BeginDraw() override;
  void EndDraw() override;
  // The form's background.
  void FillRect(const RECT& rect) override;
  // The cursor in the pane's client coordinates (the panel's).
  POINT GetMouse() override;
  // The save button (never shown in a pane): the recording attached under a dated name.
  void Save() override;
  // One notice at a time: command 359 posted to the pane.
  void OnDataChanged() override;
  // The download estimate: the rest arrives before what is loaded has played.
  bool HasEnoughData() override;
  // Any window but a message's; a message's only while its state has bit 0x08 and not 0x20.
  int32_t CanRecord() override;
  // The recording becomes the window's attachment "VoiceMsg.wav".
  void OnRecordingStopped() override;

  CVoicePane* pane;  // the owner
};

class CVoicePane : public CPane {
 public:
  CVoicePane();
  // Abandons a running download and ends the tick task.
  ~CVoicePane() override;
  int32_t DoCommand(int32_t command) override;
  void Draw(const RECT& area) override;
  // A press hides a tip that shows, then goes to the panel.
  void Click(POINT local) override;
  // Over a control of the panel: the control cursor and, while no button is down, its tip
  // (list 238: "Play", "Stop", "Record", ...).
  void AdjustCursor(POINT local) override;
  // The panel follows the pane's width (its track: the pane's width - 80).
  void ParentResized(int32_t dh, int32_t dv) override;

  // Starts playing attachment `index` of the window (abandoning a download that runs): 1 when
  // its download started; 0 for a negative index, a running upload or an attachment that is
  // not voice.
  int32_t LoadVoiceAttachment(int32_t index, int32_t autoplay);
  // The first selected entry of the form's attachment list (the first entry, selected, when
  // none is): 1 when its download started.
  int32_t LoadSelectedVoiceAttachment(CForm* form);
  // A piece of the download (nothing: its end) into the player: the player's result.
  int32_t FeedToPane(const uint8_t* data, size_t length);
  void SetDownloadSize(uint32_t size);
  int32_t TotalTicks() const { return player != nullptr ? player->TotalTicks() : 0; }
  // Uploads a recording not yet attached as a new attachment of the window: "VoiceMsg.wav"
  // when `named`, else "<seconds since 1904>.wav". A voice greeting (form 71) drops its last
  // voice attachment first. Each recording is attached once.
  void AttachRecording(int32_t named);
  // Bytes of the upload image (the WAV header, then the recorded sound) from `offset` on, at
  // most `length`: the count, 0 at the end, -1 without a recording.
  int32_t ReadUploadData(uint8_t* buffer, size_t length, size_t offset);

  std::unique_ptr<CVoicePanePlayer> player;
  CServerObjWindow* host = nullptr;  // not owned: the window the pane belongs to
  CVoiceXfr* download = nullptr;     // not owned: a request object of the session
  int32_t uploadBusy = 0;
  int32_t downloadRate = 0;  // bytes a tick, 0 until measured
  int32_t pendingNotice = 0;
  std::unique_ptr<CPeriodicTask> tick;
};

// Makes the pane's player and window in the strip of the parent window: 0, 6001 without
// memory, or -1 when the player or the pane window could not be made (the caller deletes
// the pane).
int32_t CreateVoicePlayerPane(CVoicePane* pane, const RECT& rect, CServerObjWindow* window, CWin* parent);

// Gives the window its voice pane along the bottom of its document window (the views above
// give it the room): 0 when it has one; 6001, or the creation's error, when none could be made.
int32_t MakeVoicePane(CServerObjWindow* window);

// One download or upload of a voice attachment over the window's session.
class CVoiceXfr : public CServerObjWindow {
 public:
  explicit CVoiceXfr(CVoicePane* owner);
  // Uncounts itself from the session's transfers; the pane forgets it (a download) or is
  // free for another upload.
  ~CVoiceXfr() override;
  // Request 22 for attachment `index` of object `objectId`.
  void StartDownload(int16_t windowObjectId, int16_t index);
  // Request 27: a new attachment (`index` -1) of `totalSize` bytes named `name` (at most 31
  // characters kept), a WAV file made by this program.
  void StartUpload(int16_t windowObjectId, int16_t index, uint32_t totalSize, const char* name);
  // Reply 22 or 27: the transfer's id (and for a download the attachment's name and size).
  void OnReply(int32_t code, uint8_t* reply) override;
  // Data-fork pieces go to the pane; the last resource-fork piece ends the download.
  void OnObjectData(uint8_t* record) override;
  // An upload's pieces, up to 8 at a time while the link has room: the data fork (the last
  // piece marked), then an empty last piece of the resource fork.
  void Idle() override;
  int32_t WantsIdle() override { return direction == 0 && idleCounted ? 1 : 0; }

  CVoicePane* pane;  // back pointer; checked against the open windows before each step
  int32_t state = 0;  // 0 ended, 1 request sent, 2 transferring
  int32_t direction = 1;  // 1 download, 0 upload
  uint16_t fork = 12;     // of the next upload piece
  uint32_t transferred = 0;
  uint32_t announced = 0;
  unsigned char name[35] = {};  // KLStr255 of at most 34 characters
  int16_t windowObject = 0;    // the uploading window's object
  uint32_t startTick = 0;
  bool idleCounted = false;    // counted among the session's idle objects
  bool toldWindow = false;     // the uploading window was told the transfer began

 private:
  bool PaneAlive() const;
  void End();
};
