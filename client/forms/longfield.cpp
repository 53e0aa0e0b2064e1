/*
 * Holds a 32-bit number as a form field and draws it as a horizontal bar in the gauge variant.
 * SetLong stores a new value and requests a redraw, and CGauge::DrawContent turns the value's
 * place between Min and Max into a percentage and a bar width. Both classes publish their
 * properties through descriptors and are registered by the function at the end.
 */
#include "client/forms/longfield.h"

#include <algorithm>
#include <string>

#include "client/forms/fieldsupport.h"
#include "client/forms/formclasses.h"
#include "client/objects/drawport.h"
#include "platform/win32/user.h"
#include "runtime/klmemory.h"

CLongField::~CLongField() { KLDispose(&hSprintfFmt); }

const PropertyEntry* CLongField::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CField::GetDescriptor(), "CLongField", kClassIdLongField,
                       {{"Value", kPropTypeLong, &Value, 11},
                        {"Multiplier", kPropTypeLong, &Multiplier, 20},
                        {"Min", kPropTypeLong, &Min, 21},
                        {"Max", kPropTypeLong, &Max, 22},
                        {"Increment", kPropTypeLong, &Increment, 23},
                        {"hSprintfFmt", kPropTypeText, &hSprintfFmt, 27}});
  return d.data();
}

int32_t CLongField::IsKindOf(int32_t classId) { return classId == kClassIdLongField ? 1 : CField::IsKindOf(classId); }

int32_t CLongField::GetLong(int32_t* value) {
  *value = Value;
  return 1;
}

int32_t CLongField::SetLong(int32_t value) {
  // Setting the same value again returns 0 and causes no redraw.
  if (value == Value) return 0;
  Value = value;
  Redraw(kDrawContent);
  return 1;
}

// The id and type must agree with the "Value" entry in GetDescriptor.
void CLongField::GetValueProperty(int32_t* id, int32_t* type) {
  *id = 11;
  *type = kPropTypeLong;
}

std::string CLongField::DisplayFormat() {
  std::string s;
  if (hSprintfFmt == 0) return s;
  KLHandleLock lock(hSprintfFmt);
  // A missing format or a failed lock gives an empty string.
  if (lock) s.assign(lock.chars(), lock.size());
  return s;
}

CGauge::CGauge() { Max = 100; }

const PropertyEntry* CGauge::GetDescriptor() {
  static const std::vector<PropertyEntry> d = ExtendDescriptor(CLongField::GetDescriptor(), "CGauge", kClassIdGauge, {});
  return d.data();
}

int32_t CGauge::IsKindOf(int32_t classId) { return classId == kClassIdGauge ? 1 : CLongField::IsKindOf(classId); }

KLErr CGauge::Attach(CPropertyRoot* parent, int32_t source) {
  const KLErr err = CLongField::Attach(parent, source);
  Attrs = (Attrs & ~kBoxEditable) | kBoxNoFocus | kBoxDefaultLook;
  // A range of 0 to 0x7FFFFFFF is replaced, as a value of 50 would otherwise come out at 0
  // percent.
  if (Min == 0 && Max == 0x7FFFFFFF) Max = 100;
  return err;
}

void CGauge::DrawContent(int32_t parts) {
  if (parts & kDrawFrame) DrawBevel(nullptr);
  if (!(parts & (kDrawContent | kDrawFrame))) return;
  RECT area = content;
  area.right += 1;
  area.bottom += 1;
  // Keeps the divisor below above zero; the corrected Max stays in the field.
  if (Max <= Min) Max = Min + 100;
  // Worked in 64 bits so that the differences and the product can't overflow. From 0 to 200, a
  // value of 50 gives 25.
  const int64_t percent = (static_cast<int64_t>(Value) - Min) * 100 / (static_cast<int64_t>(Max) - Min);
  const bool ownBack = (Attrs & kBoxOwnColours) && BackClr != 0;
  auto fillRest = [&](const RECT& r) {
    if (r.right <= r.left) return;
    if (ownBack) {
      const COLORREF previous = PortSetForeColor(StoredColour(BackClr));
      PortPaintRect(&r);
      PortSetForeColor(previous);
    } else {
      DrawBevelFrame(&r, 7, 1, Port3DLook(), 0);
    }
  };
  // Values below Min give a negative percentage and also draw no bar.
  if (percent < 1) {
    fillRest(area);
    return;
  }
  const int32_t width = area.right - area.left;
  // Adding 50 rounds to the nearest pixel: 25 percent of 150 is (3750 + 50) / 100 = 38. Values
  // beyond Max fill the width.
  const int32_t barWidth = static_cast<int32_t>((static_cast<int64_t>(width) * std::min<int64_t>(percent, 100) + 50) / 100);
  RECT bar{area.left, area.top, area.left + barWidth, area.bottom};
  // At full width this rectangle is empty and fillRest skips it.
  fillRest(RECT{bar.right, area.top, area.right, area.bottom});
  if (Port3DLook()) {
    DrawBevelFrame(&bar, 8, 1, 1, 1);
    // The fill is drawn inside the one-pixel bevel, which it would otherwise cover.
    InflateRect(&bar, -1, -1);
  }
  if ((Attrs & kBoxOwnColours) && ForeClr != 0) {
    const COLORREF previous = PortSetForeColor(StoredColour(ForeClr));
    PortPaintRect(&bar);
    PortSetForeColor(previous);
  } else {
    PortSysColor(32, 0);
    PortPaintRect(&bar);
    PortSysColor(kPortColorWindowText, 0);
  }
}

void RegisterLongFieldClasses() {
  RegisterBoxClass<CLongField>(kClassIdLongField);
  RegisterBoxClass<CGauge>(kClassIdGauge);
}
