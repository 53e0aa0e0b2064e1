/*
 * Scrolls a text by redrawing it shifted left by a growing offset. The constructor makes a task
 * whose Run calls Step, and Step moves the offset and asks for a redraw. The first DrawContent
 * outside mode 2 measures the text; until then textLength is 0 and Step does nothing, so a draw
 * has to come first.
 */
#include "client/forms/marqueefield.h"

#include "client/forms/formclasses.h"
#include "client/objects/drawport.h"

uint32_t CMarqueeTask::Run() {
  if (field != nullptr) field->Step();
  return 0;
}

CMarqueeField::CMarqueeField() { task = new CMarqueeTask(this); }

CMarqueeField::~CMarqueeField() {
  delete task;
  task = nullptr;
  if (clip != nullptr) DeleteObject(clip);
  clip = nullptr;
}

const PropertyEntry* CMarqueeField::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CStringField::GetDescriptor(), "CMarqueeField",
                                                               kClassIdMarqueeField,
                                                               {{"SixtiethSeconds", kPropTypeLong, &SixtiethSeconds, 11}});
  return d.data();
}

int32_t CMarqueeField::IsKindOf(int32_t classId) {
  return classId == kClassIdMarqueeField ? 1 : CStringField::IsKindOf(classId);
}

void CMarqueeField::DrawContent(int32_t parts) {
  if (GetFormMode() == 2) {
    CStringField::DrawContent(parts);
    return;
  }
  if (needsMeasuring) {
    // The text is measured once; the marquee shows that text for the life of the box.
    needsMeasuring = 0;
    text = Text();
    textLength = static_cast<int32_t>(text.size());
    if (textLength > 0) {
      SetupFont();
      textWidth = PortTextWidth(text.data(), textLength);
      offset = RestartOffset();
      clip = CreateRectRgnIndirect(&content);
    }
  }
  if (textLength <= 0) return;
  if (parts & kDrawFrame) DrawBevel(nullptr);
  HDC dc = PortGetDC();
  // The region is in device units: the pane's drawing context has its origin moved.
  POINT origin{};
  if (dc != nullptr) GetWindowOrgEx(dc, &origin);
  if (dc != nullptr && clip != nullptr) {
    // The region is kept in content coordinates, so it is shifted by the origin for this call and
    // shifted back afterwards. SelectClipRgn works with a copy, which leaves clip free to be moved
    // and used again at the next draw.
    OffsetRgn(clip, -origin.x, -origin.y);
    SelectClipRgn(dc, clip);
    OffsetRgn(clip, origin.x, origin.y);
  }
  DrawBackground();
  RECT moved = content;
  moved.left -= offset;
  DrawLabelText(moved, text.data(), textLength);
  if (dc != nullptr && clip != nullptr) SelectClipRgn(dc, nullptr);
}

void CMarqueeField::Step() {
  CForm* form = GetForm();
  if (form == nullptr || GetFormMode() != 0 || textLength <= 0) return;
  offset += kMarqueeStep;
  Redraw(kDrawAll);
  // With Bounds 100 wide RestartOffset gives -96, which draws the text 96 pixels right of the
  // content's left edge.
  if (offset > textWidth) offset = RestartOffset();
}

void RegisterMarqueeFieldClasses() { RegisterBoxClass<CMarqueeField>(kClassIdMarqueeField); }
