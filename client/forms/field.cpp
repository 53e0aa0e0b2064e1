/*
 * Gives fields their common behaviour (content inset, keys that start editing, Copy, placing a
 * line of text) and adds a field that keeps its value as bytes in a handle. Copy reaches the value
 * through GetDataSize and GetData, so a derived class supplies its data by overriding these two.
 * The handle field replaces its whole handle on a change and redraws.
 */
#include "client/forms/field.h"

#include <algorithm>
#include <cstring>

#include "client/forms/form.h"
#include "client/forms/group.h"
#include "client/objects/drawport.h"
#include "client/objects/editpane.h"
#include "runtime/klmenu.h"
#include "runtime/klsys.h"

namespace {

// Puts bytes on the clipboard as text.
void CopyTextToClipboard(const char* bytes, int32_t length) {
  // The extra byte holds the zero that ends CF_TEXT data; the clipboard requires a movable block.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(length) + 1);
  if (block == nullptr) return;
  char* p = static_cast<char*>(GlobalLock(block));
  if (p == nullptr) {
    GlobalFree(block);
    return;
  }
  std::memcpy(p, bytes, static_cast<size_t>(length));
  p[length] = 0;
  GlobalUnlock(block);
  if (!OpenClipboard(nullptr)) {
    GlobalFree(block);
    return;
  }
  EmptyClipboard();
  // On success the system owns the block and it must not be freed here; on failure it is still
  // ours.
  if (SetClipboardData(CF_TEXT, block) == nullptr) GlobalFree(block);
  CloseClipboard();
}

}  // namespace

const PropertyEntry* CField::GetDescriptor() {
  static const std::vector<PropertyEntry> d = MakeBoxDescriptor("CField", kClassIdField, {});
  return d.data();
}

int32_t CField::IsKindOf(int32_t classId) { return classId == kClassIdField ? 1 : CBox::IsKindOf(classId); }

void CField::RecomputeFrame() {
  // The base sets content afresh, so the inset does not add up over repeated calls: 100 by 20
  // becomes 96 by 16.
  CBox::RecomputeFrame();
  if (parentBox != nullptr && parentBox->IsKindOf(kClassIdFixedList)) return;
  InflateRect(&content, -2, -2);
}

void CField::AdjustCursor() { KLSetCursor((Attrs & kBoxNoFocus) ? kCursorArrow : kCursorField); }

int32_t CField::WantsKey(int32_t character, int32_t /*key*/) {
  if (!IsEditable() || IsNoFocus()) return 0;
  if (character == ' ' && (Attrs & kBoxToggle)) return 0;
  return 1;
}

int32_t CField::DoCommand(int32_t command) {
  // A password field answers 0, as for an unknown command, so its text is not copied from here.
  if (command != kCmdCopy || (Attrs & kBoxPassword)) return 0;
  const int32_t size = GetDataSize();
  if (size <= 0) return 1;
  KLHandle data = KLNewHandle(static_cast<uint32_t>(size));
  if (data == 0) return 1;
  {
    // The inner block ends the lock before the handle is disposed of.
    KLHandleLock lock(data);
    if (lock) {
      const int32_t got = GetData(lock.bytes(), size);
      if (got > 0) CopyTextToClipboard(lock.chars(), got);
    }
  }
  KLDispose(&data);
  return 1;
}

void CField::UpdateMenus() {
  CForm* form = GetForm();
  if (form != nullptr && form->editor != nullptr) return;
  if (gMenuBar == nullptr) return;
  (void)gMenuBar->EnableItem(kCmdCopy);
  if (IsEditable()) {
    (void)gMenuBar->EnableItem(kCmdCut);
    (void)gMenuBar->EnableItem(kCmdPaste);
  }
}

void CField::GetTextBand(RECT* band) {
  // Selects the font first, since lineHeight below is that of the current text style.
  SetupFont();
  const int32_t lineHeight = gTextStyle.lineHeight;
  RECT r = content;
  if (Attrs & kBoxAlignRight) r.right -= 1; else r.left += 1;
  if (Attrs & kBoxWrapped) {
    *band = r;
    return;
  }
  if (Attrs & kBoxBottomLine) {
    r.top = r.bottom - lineHeight;
  } else if (!(Attrs & kBoxTopBaseline)) {
    // Centres the line: height 20 and line height 13 give d = 7, so 3 pixels go at top and bottom
    // and the band is 14 high. For d = -1 the half would round to 0, so the top moves up one pixel
    // to fit the line.
    const int32_t d = (r.bottom - r.top) - lineHeight;
    if (d == -1) {
      r.top -= 1;
    } else {
      r.top += d / 2;
      r.bottom -= d / 2;
    }
  }
  *band = r;
}

CVariableDataField::CVariableDataField() { h = KLNewHandle(0); }

CVariableDataField::~CVariableDataField() { KLDispose(&h); }

const PropertyEntry* CVariableDataField::GetDescriptor() {
  static const std::vector<PropertyEntry> d =
      ExtendDescriptor(CField::GetDescriptor(), "CVariableDataField", kClassIdVariableDataField,
                       {{"h", kPropTypeText, &h, 9}});
  return d.data();
}

int32_t CVariableDataField::IsKindOf(int32_t classId) {
  return classId == kClassIdVariableDataField ? 1 : CField::IsKindOf(classId);
}

int32_t CVariableDataField::SetData(const void* bytes, int32_t length) {
  if (length < 0) length = 0;
  const uint32_t size = KLGetHandleSize(h);
  if (size == static_cast<uint32_t>(length)) {
    KLHandleLock lock(h);
    if (length == 0 || (lock && std::memcmp(lock.bytes(), bytes, static_cast<size_t>(length)) == 0)) return length;
  }
  // The copy is made before the old handle goes, so a failure keeps the old value and bytes may
  // even point into it.
  KLHandle copy = 0;
  if (KLPtrToHand(bytes, &copy, static_cast<uint32_t>(length)) != kNoErr) return -1;
  KLDispose(&h);
  h = copy;
  Redraw(kDrawContent);
  return length;
}

int32_t CVariableDataField::GetData(void* buffer, int32_t maximum) {
  const int32_t size = static_cast<int32_t>(KLGetHandleSize(h));
  // A negative maximum counts as 0; with 4 bytes stored, maximum 10 copies 4 and adds no
  // terminator.
  const int32_t n = std::min(std::max(maximum, 0), size);
  if (n == 0) return 0;
  KLHandleLock lock(h);
  if (!lock) return 0;
  std::memcpy(buffer, lock.bytes(), static_cast<size_t>(n));
  return n;
}

int32_t CVariableDataField::GetDataSize() { return static_cast<int32_t>(KLGetHandleSize(h)); }

void CVariableDataField::GetValueProperty(int32_t* id, int32_t* type) {
  *id = 9;
  *type = kPropTypeText;
}
