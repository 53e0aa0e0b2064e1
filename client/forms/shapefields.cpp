/*
 * Draws the form's decorative shapes: lines, rectangles, rounded rectangles and ovals. They take
 * geometry and attributes from the field base and differ mainly in how they draw. A line also
 * derives its two end points whenever its frame is recomputed, and drawing uses those points
 * rather than the frame. The closed shapes fill first, and only when the box has its own colours.
 */
#include "client/forms/shapefields.h"

#include "client/forms/fieldsupport.h"
#include "client/forms/formclasses.h"
#include "client/objects/drawport.h"
#include "platform/win32/user.h"

namespace {

constexpr uint32_t kEtchGrey = 0x7F7F7F00;
constexpr uint32_t kEtchWhite = 0xFFFFFF00;
constexpr int32_t kRoundCorner = 16;

// Paints with BackClr as the foreground, restoring it afterwards.
template <class Paint>
void WithBackColour(int32_t backClr, Paint paint) {
  // The port's paint calls fill with the foreground colour, so the back colour takes its place for
  // the length of the call.
  const COLORREF previous = PortSetForeColor(StoredColour(backClr));
  paint();
  PortSetForeColor(previous);
}

}  // namespace

// --- CLineField ---

const PropertyEntry* CLineField::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CField::GetDescriptor(), "CLineField", kClassIdLineField,
                                                               {{"LineWidth", kPropTypeShort, &LineWidth, 5},
                                                                {"LineDirection", kPropTypeShort, &LineDirection, 39}});
  return d.data();
}

int32_t CLineField::IsKindOf(int32_t classId) { return classId == kClassIdLineField ? 1 : CField::IsKindOf(classId); }

KLErr CLineField::SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) {
  const int16_t before = LineDirection;
  const KLErr err = CField::SetProperty(id, source, sourceLength, sourceType);
  // A new direction swaps the end points, which are worked out only in RecomputeFrame. Before the
  // box is initialised there is no need, and setting the same direction again costs nothing.
  if (id == 39 && LineDirection != before && IsInitialised()) RecomputeFrame();
  return err;
}

KLErr CLineField::Attach(CPropertyRoot* parent, int32_t source) {
  if (LineWidth < 1) LineWidth = 1;
  return CField::Attach(parent, source);
}

void CLineField::RecomputeFrame() {
  CField::RecomputeFrame();
  // The end points are taken before the frame grows, so the line runs between the corners of the
  // box itself. It always goes from top to bottom; direction 1 starts at the right, any other at
  // the left.
  y1 = frame.top;
  y2 = frame.bottom;
  if (LineDirection == 1) {
    x1 = frame.right;
    x2 = frame.left;
  } else {
    x1 = frame.left;
    x2 = frame.right;
  }
  // Makes room for half the stroke on each side: a width of 5 grows the frame by 5 / 2 = 2 pixels.
  if (LineWidth > 1) InflateRect(&frame, LineWidth / 2, LineWidth / 2);
  // A vertical or horizontal line of width 1 may have a frame with no width or height. One pixel
  // is added, since an empty rectangle covers nothing.
  if (frame.right == frame.left) frame.right += 1;
  if (frame.bottom == frame.top) frame.bottom += 1;
}

void CLineField::DrawContent(int32_t parts) {
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  // A thin line without its own colours is etched into a 3D form: a grey line with a white one a
  // pixel below it.
  if (Port3DLook() && LineWidth <= 1 && !(Attrs & kBoxOwnColours)) {
    PortDrawLineRGB(x1, y1, x2, y2, kEtchGrey, 1);
    PortDrawLineRGB(x1, y1 + 1, x2, y2 + 1, kEtchWhite, 1);
    return;
  }
  // Attach raises the width to 1, but a property set later can lower it again, so the limit is
  // applied here too.
  PortDrawLineRGB(x1, y1, x2, y2, static_cast<uint32_t>(ForeClr), LineWidth < 1 ? 1 : LineWidth);
}

// --- CRectField ---

const PropertyEntry* CRectField::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CField::GetDescriptor(), "CRectField", kClassIdRectField, {});
  return d.data();
}

int32_t CRectField::IsKindOf(int32_t classId) { return classId == kClassIdRectField ? 1 : CField::IsKindOf(classId); }

void CRectField::DrawContent(int32_t parts) {
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  // The inside starts as the whole frame and shrinks by the bevel's thickness, 2 pixels or 1, so
  // neither the fill nor the highlight covers the bevel.
  RECT inside = frame;
  if (Port3DLook() && (Attrs & kBoxDefaultLook)) {
    DrawBevelFrame(&frame, 4, 1, 1, 1);
    InflateRect(&inside, -2, -2);
  } else {
    DrawBevelFrame(&frame, 6, 1, Port3DLook(), 1);
    InflateRect(&inside, -1, -1);
  }
  if (Attrs & kBoxOwnColours) WithBackColour(BackClr, [&] { PortPaintRect(&inside); });
  if (Attrs & kBoxHighlighted) {
    PortSysColor(kPortColorWindowText, 0);
    PortFrameRect(&inside);
  }
}

// --- CRoundRectField ---

const PropertyEntry* CRoundRectField::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CField::GetDescriptor(), "CRoundRectField", kClassIdRoundRectField, {});
  return d.data();
}

int32_t CRoundRectField::IsKindOf(int32_t classId) {
  return classId == kClassIdRoundRectField ? 1 : CField::IsKindOf(classId);
}

void CRoundRectField::DrawContent(int32_t parts) {
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  // The fill comes before the outline, which would otherwise be painted over.
  if (Attrs & kBoxOwnColours) WithBackColour(BackClr, [&] { PortPaintRoundRect(&frame, kRoundCorner, kRoundCorner); });
  PortSysColor(kPortColorWindowText, 0);
  PortFrameRoundRect(&frame, kRoundCorner, kRoundCorner);
}

// --- COvalField ---

const PropertyEntry* COvalField::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CField::GetDescriptor(), "COvalField", kClassIdOvalField, {});
  return d.data();
}

int32_t COvalField::IsKindOf(int32_t classId) { return classId == kClassIdOvalField ? 1 : CField::IsKindOf(classId); }

void COvalField::DrawContent(int32_t parts) {
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  // Without its own colours the oval is only an outline, and what lies behind it shows through.
  if (Attrs & kBoxOwnColours) WithBackColour(BackClr, [&] { PortPaintOval(&frame); });
  PortSysColor(kPortColorWindowText, 0);
  PortFrameOval(&frame);
}

// Each class is registered under the id its IsKindOf answers to, and the two must stay the same.
void RegisterShapeFieldClasses() {
  RegisterBoxClass<CLineField>(kClassIdLineField);
  RegisterBoxClass<CRectField>(kClassIdRectField);
  RegisterBoxClass<CRoundRectField>(kClassIdRoundRectField);
  RegisterBoxClass<COvalField>(kClassIdOvalField);
}
