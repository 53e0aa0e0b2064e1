// Buttons of forms and toolbars (CButton: a caption, an optional colour icon, a command,
// a help tip, repeating while held, the default ring) and CStringWithIcon, a text field
// with a small colour icon at its left.
#pragma once

#include <cstdint>

#include "client/forms/stringfields.h"

inline constexpr int32_t kClassIdStringWithIcon = 38;

// The help command of buttons: opens the program's help at the button's HelpID.
inline constexpr int32_t kCmdButtonHelp = 278;
// Box flag 4 of a box's state: the toolbar look.
inline constexpr uint16_t kBoxStateToolbar = 4;
// How long a key press shows a button pressed, in ticks.
inline constexpr uint32_t kButtonKeyPressTicks = 10;
// The strip of a string field's icon.
inline constexpr int32_t kStringIconStrip = 17;

// The id of the button whose repeated command is being handled (0 otherwise).
extern int32_t gCurrentBoxID;

// The help file the program opens (through the system's help engine).
inline constexpr char kProgramHelpFile[] = "deskclient.hlp";

class CButton : public CStringField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // DefaultBtn and Attrs bit 0x8000 follow each other.
  KLErr SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) override;
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;
  // A default button grows by 2 on every side for its ring.
  void Init(uint32_t attrs, int32_t id, const PropRect& rect) override;
  // The help tip, else the caption.
  int32_t GetPString(char* buffer, int32_t maximum) override;
  // Key 84 sets Cmd, key 99 the icon (bytes 18-19 of a long enough record); then the
  // string field's keys.
  KLErr SetExtraData(int32_t key, const void* bytes, int32_t length) override;
  int32_t GetNaturalSize(RECT* rect) override;
  void GetValueProperty(int32_t* id, int32_t* type) override;
  void DrawContent(int32_t parts) override;
  // Follows the press; acts once on a release inside, or repeatedly while held.
  void Click(int32_t x, int32_t y) override;
  // Space or Return: pressed for 10 ticks, then acts.
  int32_t KeyChar(int32_t character, int32_t key) override;
  // Keys never open an editor outside layout editing.
  int32_t WantsKey(int32_t character, int32_t key) override;
  // The caption editor, only in layout editing (mode 2).
  CPane* CreateEditor() override;
  void AdjustCursor() override;
  void TrackStep(int32_t inside) override;
  void DrawPressed(int32_t pressed) override;
  void RecomputeFrame() override;

  // --- Operations buttons add. ---
  virtual void SetHelpTipText(const char* text);
  // Cmd 278: help at HelpID; another Cmd: posted with the ID; none: the box changed.
  virtual void Act();

  int16_t ResourceID = 0;
  int32_t HelpID = 0;
  int16_t AutoRepeat = 0;
  int16_t DefaultBtn = 0;
  int32_t iconChecked = 0;
  unsigned char helpTip[50] = {};  // length-prefixed, at most 49 characters
  int32_t repeatInterval = 0;
  uint32_t nextRepeat = 0;

 private:
  void SyncDefaultFromAttrs() { DefaultBtn = (Attrs & kBoxDefaultLook) ? 1 : 0; }
  void SyncAttrsFromDefault() {
    if (DefaultBtn == 1) Attrs |= kBoxDefaultLook; else Attrs &= ~kBoxDefaultLook;
  }
  void Repeat();
};

class CStringWithIcon : public CStringField {
 public:
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  int32_t GetLong(int32_t* value) override;
  // A new icon: the strip is invalidated; 1 when it changed.
  int32_t SetLong(int32_t value) override;
  int32_t GetNaturalSize(RECT* rect) override;
  void DrawContent(int32_t parts) override;
  CPane* CreateEditor() override;

  int16_t ResourceID = 0;
  int32_t iconChecked = 0;
};

// Opens the program's help at a topic.
void OpenHelpTopic(int32_t topic);

void RegisterButtonClasses();
