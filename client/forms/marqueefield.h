// CMarqueeField: a text field whose text scrolls from right to left. A periodic task moves
// it 4 pixels on every pass of the scheduler while its form runs (mode 0); once the whole
// text has passed the left edge it enters again from the right. In design mode it draws as
// a plain string field and stands still.
#pragma once

#include <cstdint>
#include <string>

#include "client/forms/stringfields.h"
#include "client/objects/periodic.h"
#include "platform/win32/gdi.h"

inline constexpr int32_t kClassIdMarqueeField = 69;
// Pixels the text moves on each pass.
inline constexpr int32_t kMarqueeStep = 4;

class CMarqueeField;

// Steps its marquee on every pass of the scheduler.
class CMarqueeTask : public CPeriodicTask {
 public:
  explicit CMarqueeTask(CMarqueeField* f) : field(f) {}
  // Always 0: due again on the next pass.
  uint32_t Run() override;
  CMarqueeField* field;  // not owned; the field owns the task
};

class CMarqueeField : public CStringField {
 public:
  CMarqueeField();
  // Ends the task and releases the clipping region.
  ~CMarqueeField() override;
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  void DrawContent(int32_t parts) override;

  // One step: the offset grows by 4 and the box is redrawn; past the text's width the text
  // starts again from the right edge. Nothing while the form is not running (mode 0) or the
  // text is empty.
  void Step();

  int32_t SixtiethSeconds = 0;  // kept with the box; the pace does not follow it
  int32_t offset = 0;
  int32_t textLength = 0;  // bytes, measured once at the first draw
  int32_t textWidth = 0;   // pixels, measured once
  std::string text;        // the text as it was at the first draw
  CMarqueeTask* task = nullptr;  // owned; null when it could not be made
  HRGN clip = nullptr;
  int32_t needsMeasuring = 1;

 private:
  int32_t RestartOffset() const { return Bounds.left - Bounds.right + kMarqueeStep; }
};

void RegisterMarqueeFieldClasses();
