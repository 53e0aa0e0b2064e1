// Fields whose value is a resource number: CResField itself, CIconField (a colour icon the
// user may change through the icon chooser), CSmallIconField (a small colour icon) and
// CPictField (a QuickDraw picture: a 'PICT' resource or picture data of its own, with Copy,
// Cut, Paste, Clear and a picture window).
#pragma once

#include <cstdint>

#include "client/forms/field.h"
#include "client/forms/listpane.h"

inline constexpr int32_t kClassIdResField = 31;
inline constexpr int32_t kClassIdIconField = 32;
inline constexpr int32_t kClassIdSmallIconField = 33;
inline constexpr int32_t kClassIdPictField = 34;

class CResField : public CField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t GetLong(int32_t* value) override;
  // A new id: the resource is looked for again; 1 when it changed.
  int32_t SetLong(int32_t value) override;
  void GetValueProperty(int32_t* id, int32_t* type) override;

  int16_t ResourceID = 0;
  int32_t reload = 0;
  int32_t checked = 0;
};

class CIconField : public CResField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t GetNaturalSize(RECT* rect) override;
  void DrawContent(int32_t parts) override;
  // Only space opens the chooser.
  int32_t WantsKey(int32_t character, int32_t key) override;
  // The icon chooser: a popup list of colour icons under the box.
  CPane* CreateEditor() override;
  int32_t EndEdit(CPane* editor) override;
  // Paste and Clear are claimed and do nothing.
  int32_t DoCommand(int32_t command) override;
  // The whole box; with an entry frame the box grows by 2 for it.
  void RecomputeFrame() override;
};

class CSmallIconField : public CResField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  void DrawContent(int32_t parts) override;
};

class CPictField : public CResField {
 public:
  ~CPictField() override;
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Drops the picture data, then the resource id.
  int32_t SetLong(int32_t value) override;
  // 0 while the field holds picture data.
  int32_t GetLong(int32_t* value) override;
  int32_t GetText(void* buffer, int32_t maximum) override;
  int32_t GetTextSize() override;
  // Key 101: picture data, checked first (length, end byte, size word).
  KLErr SetExtraData(int32_t key, const void* bytes, int32_t length) override;
  int32_t GetNaturalSize(RECT* rect) override;
  void GetValueProperty(int32_t* id, int32_t* type) override;
  void DrawContent(int32_t parts) override;
  // Opens the picture in a window of its own.
  int32_t DoubleClick(int32_t x, int32_t y) override;
  // Backspace clears the picture.
  int32_t KeyChar(int32_t character, int32_t key) override;
  int32_t WantsKey(int32_t character, int32_t key) override;
  CPane* CreateEditor() override { return nullptr; }
  // Cut, Copy, Paste and Clear.
  int32_t DoCommand(int32_t command) override;
  void UpdateMenus() override;
  void RecomputeFrame() override;

  // Replaces the picture data with a copy of the bytes (no check): 1, or 0 when memory fails.
  int TakePicture(const void* bytes, uint32_t length);

  KLHandle hMacPicture = 0;  // owned, or null
  CWin* pictureWindow = nullptr;  // not owned: the window Open made, while open
};

// The icon chooser: every colour icon that passes the filter, one 40-pixel cell each.
class CIconChooser : public CPopupClient {
 public:
  void Fill(CListPane* list) override;
  int32_t Filter(int32_t id) override;
  void DrawItem(CListPane* list, int32_t selected, const RECT& rect, int32_t index, int32_t value) override;

  int32_t showIds = 0;
  int32_t ctrlHeld = 0;
};

void RegisterResFieldClasses();
