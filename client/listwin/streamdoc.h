// Streamed documents: server objects that are plain content (a picture, a sound, a text
// file) sent as a 60-byte header and a stream of data blocks. The base collects the blocks
// into the two parts the header announces, with a progress display; each kind shows the
// result its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/listwin/serverobjhooks.h"
#include "client/objects/wind.h"

inline constexpr size_t kStreamHeaderSize = 60;
inline constexpr size_t kStreamPart0SizeAt = 44;
inline constexpr size_t kStreamPart1SizeAt = 48;
// The largest part a header may announce: a larger one is refused as memory the client
// cannot give (6001) instead of being allocated on the header's word.
inline constexpr uint32_t kStreamPartMax = 32u << 20;
// A block: its kind (u16) at 2, the length word at 8 (bit 15 marks the last block of
// part 1), the data from 10.
inline constexpr size_t kStreamBlockKindAt = 2;
inline constexpr size_t kStreamBlockLengthAt = 8;
inline constexpr size_t kStreamBlockData = 10;
inline constexpr uint16_t kStreamLastBlock = 0x8000;
enum : int32_t { kRecStreamPart0 = 6, kRecStreamPart0More = 12, kRecStreamPart1 = 13, kRecStreamEnd = 24 };
// Data past a part's announced size.
inline constexpr int32_t kErrStreamOverflow = 4057;
// Enabled while the whole content is held (save a copy).
inline constexpr int32_t kCmdSaveContent = 19;

// The base of the streamed document windows. Progress, the open step and a failed transfer
// go through the server-object window's hooks.
class CStreamedDocWindow {
 public:
  explicit CStreamedDocWindow(CServerObjHooks* hooks) : hooks_(hooks) {}
  virtual ~CStreamedDocWindow() = default;
  CStreamedDocWindow(const CStreamedDocWindow&) = delete;
  CStreamedDocWindow& operator=(const CStreamedDocWindow&) = delete;

  // An open reply with its 60-byte header (codes 7, 60, 63, 64 and 68; others 6001): the
  // buffers made and the kind's own open step called with the item's name (a KLStr255,
  // cut to 33 characters). 0, 6001 (a short header, a part over kStreamPartMax, no memory)
  // or the open step's error.
  KLErr OnOpenReply(int32_t code, const uint8_t* header, size_t length, const unsigned char* name);
  // A block of the object's data (see the kinds above); others go to the base. A block
  // that does not fit its part ends the transfer (the object closed, progress reset).
  void OnObjectData(const uint8_t* record, size_t length);
  virtual int32_t DoCommand(int32_t /*command*/) { return 0; }
  // Whether a command of this window is enabled now.
  virtual bool CommandEnabled(int32_t /*command*/) const { return false; }

  uint32_t total() const { return total_; }
  uint32_t received() const { return received_; }
  bool complete() const { return complete_; }
  // 0 while the transfer goes on or ended well, else the code it ended with.
  int32_t failure() const { return failure_; }
  const std::vector<uint8_t>& part(int32_t which) const { return parts_[which == 1 ? 1 : 0]; }

 protected:
  // The kind's open step: the window titled with the name and its pane made. 0 or an error.
  virtual KLErr OpenContent(const unsigned char* name) = 0;
  // Appends bytes to a part: 0, or 4057 (nothing copied) when they pass its size.
  virtual KLErr AppendData(int32_t part, const uint8_t* bytes, size_t length);
  // Everything has arrived.
  virtual void DataComplete() {}
  // The open step the kinds share: the document window (form 0 for none) titled with the
  // name, the content pane required when one is asked for (the server streams the data
  // unasked).
  // 0, the window's error, or 6001 without the pane.
  KLErr OpenWindow(int32_t formId, const unsigned char* name, bool hasPane);

  CServerObjHooks* hooks_;  // not owned

 private:
  void Complete();
  void Fail(int32_t code);

  uint8_t header_[kStreamHeaderSize] = {};
  uint32_t total_ = 0;
  uint32_t received_ = 0;
  bool complete_ = false;
  int32_t failure_ = 0;
  std::vector<uint8_t> parts_[2];  // each sized as announced
  size_t fill_[2] = {0, 0};
};

// A picture file's content: drawn from its frame's corner, nothing while it holds none.
class CPictDocPane : public CPane {
 public:
  void Draw(const RECT& area) override;
  // Takes a copy of the picture (without the file's 512-byte header): 0, or 6001 when the
  // bytes are no picture (the pane keeps what it showed).
  int32_t SetPicture(const uint8_t* data, size_t length);
  bool HasPicture() const { return !picture_.empty(); }

 private:
  std::vector<uint8_t> picture_;
};

inline constexpr int32_t kPictDocPaneId = 2003;
inline constexpr int32_t kStreamWindowKind = 101;

// A picture: part 0 is a picture file; the picture after its 512-byte header is shown.
class CPictDocWindow : public CStreamedDocWindow {
 public:
  // The pane is the window layer's (made inside the document window).
  CPictDocWindow(CServerObjHooks* hooks, CPictDocPane* pane) : CStreamedDocWindow(hooks), pane_(pane) {}
  bool CommandEnabled(int32_t command) const override;
  // The picture's bytes shown (0 until a picture of at least 512 bytes arrived).
  size_t shownBytes = 0;

 protected:
  KLErr OpenContent(const unsigned char* name) override;
  void DataComplete() override;

 private:
  CPictDocPane* pane_;  // not owned
};

// The sound resource inside a resource fork: its offset and length in the fork, or
// playable false when the fork holds no 'snd ' resource or any offset leads outside it.
struct SoundResourceRange {
  bool playable = false;
  size_t offset = 0;
  size_t length = 0;
};
SoundResourceRange FindSoundResource(const uint8_t* fork, size_t length);

enum : int32_t { kCmdPlaySound = 100, kCmdStopSound = 101 };
inline constexpr int32_t kSoundViewerForm = 120;
inline constexpr int32_t kSoundSizeBox = 1005;

// Plays sound data (a 'snd ' resource); null data stops what plays. Until the sound layer
// installs one, nothing plays and the request is only counted by the window.
typedef void (*SoundDataPlayer)(const uint8_t* data, size_t length);
void SetSoundDataPlayer(SoundDataPlayer player);

// A sound: part 1 is a resource fork whose first 'snd ' resource is played.
class CSoundDocWindow : public CStreamedDocWindow {
 public:
  explicit CSoundDocWindow(CServerObjHooks* hooks) : CStreamedDocWindow(hooks) {}
  ~CSoundDocWindow() override;
  // 100 plays again, 101 stops: 1 when taken.
  int32_t DoCommand(int32_t command) override;
  bool CommandEnabled(int32_t command) const override;
  bool playable() const { return !sound_.empty(); }
  const std::vector<uint8_t>& sound() const { return sound_; }
  // What box 1005 of the viewer shows: "<total> bytes".
  std::string SizeText() const;
  int32_t plays = 0;

 protected:
  KLErr OpenContent(const unsigned char* name) override;
  void DataComplete() override;

 private:
  std::vector<uint8_t> sound_;
};
