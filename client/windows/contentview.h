// Panes that show a typed content holder (a picture, or whatever the image layer prepares).
// CContentView keeps a holder it loads itself and offers Copy (command 19) of what it shows
// as a device-independent bitmap; a press that turns into a drag drags the content out (a
// CContentExportItem: the content's own data, or the bitmap). CStaticContentView takes a
// holder made elsewhere, sizes itself to the content and draws it.
#pragma once

#include <cstdint>
#include <memory>

#include <vector>

#include "client/graphics/transfer.h"
#include "client/objects/typedcontent.h"
#include "client/objects/wind.h"

inline constexpr int32_t kCmdCopyContent = 19;

// What a content view drags out: one item, the content's frame, given as the content's own
// data type (its bytes as loaded) or as a device-independent bitmap of what the view draws.
class CContentExportItem : public CTransferData {
 public:
  // Takes what the holder shows now: false when it has no frame.
  bool Capture(CTypedContent* content);
  // Index 0 only (6005); the own type or the bitmap (6004 another; 6001 when there are no
  // such data).
  int32_t GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) override;
  // The frame around the grab point and the item's type (its own, else the bitmap).
  int32_t GetItemInfo(int32_t index, TransferItemInfo* out) override;

  RECT frame{};
  POINT grab{};
  int32_t ownType = 0;  // a DataTypeTable type, 0 when the content's kind has none
  std::vector<uint8_t> own;
  std::vector<uint8_t> bitmap;
};

class CContentView : public CPane {
 public:
  // A new holder loaded with the bytes of that data type (a name's ending gives the type when
  // it is 0): on success it replaces the old holder, the view is redrawn and its scroll bars
  // adjusted; -1 when the content cannot be loaded (the old one stays).
  int32_t LoadContent(const void* bytes, uint32_t length, KLOSType dataType, const unsigned char* name);
  void Draw(const RECT& area) override;
  // The content's frame moved to (0, 0): 1, or 0 (empty) without content.
  int32_t GetContentFrame(RECT* frame);
  void GetContentBounds(RECT* rect) override;
  // 19 puts the picture on the clipboard as a device-independent bitmap; then the pane's.
  int32_t DoCommand(int32_t command) override;
  // 19 is enabled while there is content.
  void UpdateMenus() override;
  // A press on the content that turns into a drag (the mouse moves 8 pixels with the button
  // held) drags it out.
  void Click(POINT local) override;
  // Drags the content out with the grab at `local`: the outcome (1 copy, 0 none, 5 when the
  // drag could not run), 0 without content.
  int32_t DragContentOut(POINT local);

  std::unique_ptr<CTypedContent> content;
};

class CStaticContentView : public CPane {
 public:
  // Takes the holder (deleted with the view), makes the pane at `at` in the parent, sized to
  // the content's frame: 0, or -1 when the content has no frame or the pane cannot be made
  // (the holder is deleted then too).
  int32_t Init(std::unique_ptr<CTypedContent> holder, CWin* parentWin, int32_t view, POINT at);
  void Draw(const RECT& area) override;

  std::unique_ptr<CTypedContent> content;
};

// A window of its own that shows content (a picture the user asked to see): the bytes of
// that data type in a picture pane when they are a QuickDraw picture ('PICT', with or without
// the file's header), else in a content view over the window; titled, as large as the content within
// the frame's work area. 0, or -1 when the content cannot be shown (no window stays).
int32_t OpenContentWindow(const void* bytes, uint32_t length, KLOSType dataType, const unsigned char* title);
