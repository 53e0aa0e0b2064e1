// CCalendarItem: the box of one occurrence segment in a calendar view's day cell or today
// pane. It draws the entry in the month, one-line or detailed style, gives a tip with the
// item's details, ticks a to-do off with a click near its left edge and drags an event's
// start in quarter hours. The item it shows is looked up in the view's item list at each
// use: a box whose item is gone draws nothing.
#pragma once

#include <cstdint>
#include <string>

#include "client/lists/calendar.h"
#include "client/objects/box.h"

class CCalendarView;
class CMessageListSource;

inline constexpr int32_t kClassIdCalendarItem = 217;

// Display styles.
enum : int32_t { kCalStyleMonth = 0, kCalStyleLine = 1, kCalStyleDetailed = 2 };

// Icons and cursors of the item boxes.
inline constexpr int32_t kIconUnread = 7016;
inline constexpr int32_t kIconRepeats = 23039;
inline constexpr int32_t kIconReminder = 23036;
inline constexpr int32_t kCursorToDoTick = 133;
inline constexpr int32_t kCursorDragStart = 201;

// String lists of the item boxes.
inline constexpr int32_t kCalDetailLabels = 215;
inline constexpr int32_t kCalTexts = 217;
inline constexpr int32_t kRepeatKindNames = 216;
inline constexpr int32_t kToDoStateNames = 218;

// Fields the boxes write back.
inline constexpr uint16_t kCalFieldReminder = 1008;
inline constexpr uint16_t kCalFieldType = 1000;
inline constexpr uint16_t kCalFieldLocation = 1009;

// The left strip that takes clicks, the to-do tick within it, and the start drag's step.
inline constexpr int32_t kCalClickStrip = 40;
inline constexpr int32_t kCalTickStrip = 20;
inline constexpr int32_t kCalDragPixels = 3;
inline constexpr uint32_t kCalDragStep = 900;
inline constexpr int32_t kCalDragReach = 31;

class CCalendarItem : public CBox {
 public:
  CCalendarItem() = default;
  // view and items belong to the view and outlive the box.
  CCalendarItem(CCalendarView* view, CMessageListSource* items, const OccurrenceEntry& entry, int32_t style);

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  void DrawContent(int32_t parts) override;
  void AdjustCursor() override;
  int32_t GetPString(char* buffer, int32_t maximum) override;
  // The box's text as copied or described: its tip on one line.
  int32_t ExportValue(CTextSink* sink) override;
  void Click(int32_t x, int32_t y) override;

  // The item record of the entry (null when gone): valid until the list changes.
  const MLItem* Item() const;
  const OccurrenceEntry& entry() const { return entry_; }
  int32_t style() const { return style_; }
  bool IsToDo() const { return entry_.toDo != 0; }
  // An event that may be moved here (status A 0x08, not a continued segment).
  bool IsMovableEvent() const;
  // An event without a time of day: no duration, starting at midnight (how an all-day
  // appointment from a handheld arrives).
  bool IsUntimed() const;
  // What the box draws in its start column: the start time, "(Cntd.)" for a continued
  // segment, nothing for a to-do or an untimed event.
  std::string StartColumnText() const;
  std::string DrawnNote() const override { return StartColumnText(); }
  // The tip text (also GetPString's).
  std::string TipText() const;
  // Detail line n (1-7) as "label: text " or empty when the line does not apply.
  std::string DetailLine(int32_t n) const;
  // Toggles a to-do between completed and not completed (field 1012), redraws and has the
  // view send the field. False when the box shows no to-do.
  bool ToggleToDo();
  // The steps of a start drag for a movement from the press (0 farther than 31 pixels
  // sideways).
  static int32_t DragSteps(int32_t dx, int32_t dy);
  // Moves the event's start by steps quarter hours and has the view send field 1001:
  // false when nothing moved.
  bool MoveStartBy(int32_t steps);

  uint32_t backColour = 0;  // 0xRRGGBBFF when set
  uint32_t textColour = 0;

 private:
  void ChooseColours();

  CCalendarView* view_ = nullptr;        // not owned
  CMessageListSource* items_ = nullptr;  // not owned
  OccurrenceEntry entry_{};
  int32_t style_ = kCalStyleLine;
};

void RegisterCalendarItemClass();
