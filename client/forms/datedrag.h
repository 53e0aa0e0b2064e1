// Changing a date by dragging: pressing a date field's date or time and moving the pointer
// down adds a step (a day, or a quarter hour) every 3 pixels, and moving up takes one away.
// The pointer counts only while it keeps within 30 pixels left and right of the press.
#pragma once

#include <cstdint>

// The latest date a date field holds: 2039-12-22 23:59:59.
inline constexpr uint32_t kDateFieldMaxSeconds = 0xFFC4517F;
inline constexpr uint32_t kDateDragDayStep = 86400;
inline constexpr uint32_t kDateDragTimeStep = 900;
inline constexpr int32_t kDateDragPixelsPerStep = 3;
inline constexpr int32_t kDateDragBand = 30;

// The state of one drag, from the press to the release.
class CDateDrag {
 public:
  // `start` is the value at the press; with `snap` the value moves on the grid of `step`
  // (a time of 10:07 goes to 10:15, 10:30, ... or to 10:00, 9:45, ...).
  CDateDrag(uint32_t start, uint32_t step, bool snap) : start_(start), step_(step), snap_(snap) {}

  // The pointer moved to (dx, dy) from the press point. 1 with *value when the value the
  // drag gives changed; 0 when it stays (the same step count, or a value that would wrap
  // around the range of seconds). Moving back to no step gives the start value exactly.
  int Track(int32_t dx, int32_t dy, uint32_t* value);

  // Whether the pointer ever moved by a step.
  bool moved() const { return moved_; }
  uint32_t start() const { return start_; }
  uint32_t value() const { return value_; }

 private:
  uint32_t start_;
  uint32_t step_;
  bool snap_;
  int32_t steps_ = 0;
  uint32_t value_ = start_;
  bool moved_ = false;
};
