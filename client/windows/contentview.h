// Panes that show a typed content holder (a picture, or whatever the image layer prepares).
// CContentView keeps a holder it loads itself and offers Copy (command 19) of what it shows
// as a device-independent bitmap; CStaticContentView takes a holder made elsewhere, sizes
// itself to the content and draws it.
#pragma once

#include <cstdint>
#include <memory>

#include "client/objects/typedcontent.h"
#include "client/objects/wind.h"

inline constexpr int32_t kCmdCopyContent = 19;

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
