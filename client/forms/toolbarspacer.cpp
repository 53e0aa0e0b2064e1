/*
 * Draws a toolbar separator as a dark line beside a light one, which gives the etched look.
 * SpacerStyle, also a template property, picks the direction.
 */
#include "client/forms/toolbarspacer.h"

#include "client/objects/drawport.h"

const PropertyEntry* CToolbarSpacer::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(
      CField::GetDescriptor(), "CToolbarSpacer", kClassIdToolbarSpacer, {{"SpacerStyle", kPropTypeShort, &SpacerStyle, 48}});
  return d.data();
}

int32_t CToolbarSpacer::IsKindOf(int32_t classId) {
  return classId == kClassIdToolbarSpacer ? 1 : CField::IsKindOf(classId);
}

// Goes straight to CBox, past CField's own version.
void CToolbarSpacer::RecomputeFrame() { CBox::RecomputeFrame(); }

void CToolbarSpacer::DrawContent(int32_t parts) {
  if (parts & kDrawFrame) DrawBevel(nullptr);
  // A frame-only redraw draws the line as well.
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  const RECT& f = frame;
  if (SpacerStyle == 0) {
    // With left 0 and right 9 the middle is 4: shadow in column 3, highlight in column 4.
    const int32_t x = (f.left + f.right) / 2;
    PortSysColor(kPortColorShadow, 0);
    PortPaintRectXYWH(x - 1, f.top, 1, f.bottom - f.top);
    PortSysColor(kPortColorHighlight, 0);
    PortPaintRectXYWH(x, f.top, 1, f.bottom - f.top);
  } else {
    const int32_t y = (f.top + f.bottom) / 2;
    PortSysColor(kPortColorShadow, 0);
    PortPaintRectXYWH(f.left, y - 1, f.right - f.left, 1);
    PortSysColor(kPortColorHighlight, 0);
    PortPaintRectXYWH(f.left, y, f.right - f.left, 1);
  }
  // The colour belongs to the port, so it is set back to window text for whatever is drawn next.
  PortSysColor(kPortColorWindowText, 0);
}
