// The picture pane: a QuickDraw picture shown at its own size in a scrolling pane. Save As
// (command 5) writes it as a picture file (512-byte header, type 'PICT'), Copy (19) puts it
// on the clipboard as a picture that also gives a bitmap, and a press that turns into a drag
// drags the picture out.
#pragma once

#include <cstdint>
#include <vector>

#include "client/graphics/transfer.h"
#include "client/objects/wind.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmemory.h"

inline constexpr int32_t kCmdSavePictureAs = 5;
inline constexpr int32_t kCmdCopyPicture = 19;
// Type and creator of a saved picture file.
inline constexpr KLOSType kPictFileType = 0x50494354;     // 'PICT'
inline constexpr KLOSType kPictFileCreator = 0x74747874;  // 'ttxt'
inline constexpr uint32_t kPictFileHeader = 512;

class CPicturePane : public CPane {
 public:
  // Disposes of the picture.
  ~CPicturePane() override;
  // Takes over *picture (cleared): the picture data without a file header. The frame becomes
  // the picture's moved to 0, 0; the pane is redrawn and its scroll bars adjusted. 0, or -1
  // when the data is no picture (nothing changes, the caller keeps the handle).
  int32_t SetPicture(KLHandle* picture);
  void Draw(const RECT& area) override;
  void GetContentBounds(RECT* rect) override;
  // 5 and 19 while there is a picture, then the pane's.
  void UpdateMenus() override;
  int32_t DoCommand(int32_t command) override;
  // A press that turns into a drag (the mouse moves 8 pixels with the button held) drags
  // the picture out.
  void Click(POINT local) override;

  // Writes the picture file at the file object's place (512 zero bytes, then the picture).
  // 0, or the file error.
  KLErr WritePictureFile(CKLFile* file);
  // Asks for a file with the standard file dialog and writes it there. 0 when written; 4109
  // when the user cancelled (nothing written); else the file error, which the user is shown.
  int32_t SavePictureAs();
  // Puts a copy of the picture on the clipboard as data type 7. 0, or -1 without picture or
  // clipboard.
  int32_t CopyPicture();
  // A copy of the picture data (empty without one).
  std::vector<uint8_t> PictureBytes() const;

  const RECT& frame() const { return frame_; }

 private:
  KLHandle picture_ = 0;  // owned
  RECT frame_{};
};

// What a picture pane drags out: the picture (data type 7) only.
class CPictureDragSource : public CTransferData {
 public:
  explicit CPictureDragSource(CPicturePane* pane) : pane_(pane) {}
  // 6005 for an item other than 0, 6004 for a type other than 7; the picture's bytes.
  int32_t GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) override;
  // The pane's frame and data type 7.
  int32_t GetItemInfo(int32_t index, TransferItemInfo* out) override;

 private:
  CPicturePane* pane_;  // not owned: the pane outlives the drag it started
};
