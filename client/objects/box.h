// CBox: the element of a form. This part holds what every box shares with the window
// layer: its stored fields, the font and size it inherits through the enclosing boxes,
// the drawing of its label or value text, and the keyed nodes of its extra data. The
// forms engine builds its box classes on it.
#pragma once

#include <cstdint>

#include "client/objects/propertyroot.h"
#include "platform/gdi/geometry.h"
#include "runtime/klmemory.h"
#include "runtime/klobject.h"

inline constexpr int32_t kClassIdBox = 10;

// Attribute bits that change how a box's text is drawn.
inline constexpr uint32_t kBoxUnderline = 0x4;
inline constexpr uint32_t kBoxHighlighted = 0x2000;
inline constexpr uint32_t kBoxGreyed = 0x10000;
inline constexpr uint32_t kBoxOwnColours = 0x20000;
inline constexpr uint32_t kBoxWrapped = 0x40000;
inline constexpr uint32_t kBoxAlignRight = 0x80000;
inline constexpr uint32_t kBoxAlignLeft = 0x100000;
inline constexpr uint32_t kBoxPassword = 0x200000;
inline constexpr uint32_t kBoxAlignCenter = 0x800000;
inline constexpr uint32_t kBoxBottomLine = 0x2000000;
inline constexpr uint32_t kBoxTopBaseline = 0x10000000;

class CBox;

// A node of a box's extra-data list (singly linked, newest first).
class CKeyedNode : public CKLObject {
 public:
  // Sets the key and pushes the node on the head of the box's list (which owns it).
  void Link(int32_t key, CBox* box);

  CKeyedNode* next = nullptr;
  int32_t key = 80;
};

class CBoxExtraData : public CKeyedNode {
 public:
  ~CBoxExtraData() override;
  // Links the node, then copies the bytes into its data: 0, or the allocator's code with
  // the node linked and holding no data.
  KLErr Set(int32_t nodeKey, CBox* box, const void* bytes, uint32_t length);

  KLHandle data = 0;  // owned
};

// The metrics and style last set by SetPortTextStyle.
struct CurrentTextStyle {
  int16_t ascent, descent, widMax, leading, lineHeight;
  int16_t font, size, face;
};
extern CurrentTextStyle gTextStyle;

// Sets font (unless negative), size (unless negative) and face & 0x7F into the port and
// records them with the font's metrics in gTextStyle.
void SetPortTextStyle(int32_t font, int32_t size, int32_t face);

// The form mode of a box's form, answered by the forms engine; without it every box is in
// mode 0.
typedef int32_t (*BoxFormModeProc)(CBox* box);
void SetBoxFormModeProc(BoxFormModeProc proc);

class CBox : public CPropertyRoot {
 public:
  // Every field cleared; the colours are the port's window text and window colours.
  CBox();
  // Deletes the extra-data list.
  ~CBox() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;

  // The font and size the box draws with, inherited through the enclosing boxes: a
  // negative Font is font 0; 0 inherits, and the root's 0 is font 1; a size of 0 inherits,
  // and the root's 0 is the port's FONTSIZE setting, or 10 for font 0.
  void ResolveFontAndSize(int32_t* font, int32_t* size, bool wantFont, bool wantSize);
  // Sets the box's font, size and face into the port (and gTextStyle).
  void SetupFont();
  int16_t GetFont() const { return Font; }
  int32_t IsFormMode2();
  // Draws text into the focused port as the attribute bits say.
  void DrawLabelText(const RECT& rect, const char* text, int32_t length);
  // The newest extra-data node with the key, or null.
  CKeyedNode* FindExtraData(int32_t key) const;

  int16_t ID = 0;
  PropRect Bounds = {};
  uint32_t Attrs = 0;
  int32_t Cmd = 0;
  int16_t Font = 0;
  int16_t FontSize = 0;
  int32_t ForeClr = 0;  // 0xRRGGBB00
  int32_t BackClr = 0;
  int16_t TabPos = 0;
  CKeyedNode* extraData = nullptr;  // owned, newest first
  CBox* parentBox = nullptr;        // not owned
  RECT content = {};
  RECT frame = {};
  uint16_t state = 0;
};
