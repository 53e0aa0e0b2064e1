/*
 * Supports the field classes with stateless helpers in three groups: opening and reading in-place
 * text editors, passing a box's changes on to its form, and drawing small faces, icons and shapes
 * through the current port. An editor is made by OpenFieldEditor and read back with
 * ReadEditorText. A changed value is then reported through NotifyBoxChanged or CommitBoxValue,
 * which do nothing for a box without a form. The drawing helpers work in whatever port is current,
 * so that must be set up before they are called.
 */
#include "client/forms/fieldsupport.h"

#include <algorithm>
#include <string>

#include "client/forms/form.h"
#include "client/forms/group.h"
#include "client/objects/drawport.h"
#include "client/objects/editpane.h"
#include "runtime/klres.h"

const int32_t kOneLineClosingKeys[] = {9, 13, kKeyEnterCode, 27, 38, 40, 0};
const int32_t kMultiLineClosingKeys[] = {9, kKeyEnterCode, 27, 0};
const int32_t kPopupClosingKeys[] = {9, 13, kKeyEnterCode, 27, 0};

namespace {

constexpr KLOSType kTypeColourIcon = 0x6369636E;  // 'cicn'

}  // namespace

// Looks at the direct parent only: a box inside a group that itself sits in a list row answers 0.
int InFixedList(const CBox* box) {
  return box->parentBox != nullptr && box->parentBox->IsKindOf(kClassIdFixedList) ? 1 : 0;
}

// Takes over the pane: on failure it is disposed here and null comes back, so the caller must not
// touch its pointer again. The keys array is kept by pointer, so it must outlive the editor and
// end with 0.
CEditPane* OpenFieldEditor(CBox* box, CEditPane* pane, const RECT& rect, uint32_t attrs, int multiLine,
                           int noCopy, int32_t limit, const int32_t* keys, const char* text, int32_t length,
                           int32_t paneId) {
  CBoxHostPane* host = box->GetPane();
  if (host == nullptr || pane == nullptr) {
    if (pane != nullptr) CPropertyRoot::Dispose(pane);
    return nullptr;
  }
  pane->multiLine = multiLine ? 1 : 0;
  if (noCopy) attrs |= kBoxPassword;
  // A password box's editor hides what is typed too, not only the box's own drawing.
  pane->password = (attrs & kBoxPassword) != 0 ? 1 : 0;
  if (pane->Create(host, static_cast<int32_t>(attrs), rect, paneId, host, -1) != 0) {
    CPropertyRoot::Dispose(pane);
    return nullptr;
  }
  pane->SetSizing(1, 3);
  if (limit > 0) pane->SetLimit(limit);
  pane->hostKeys = keys;
  (void)pane->SetText(text, length);
  // Cleared after the starting text is in, so the editor begins with its state flag off.
  pane->ClearStateFlag();
  return pane;
}

// Reads at most maximum bytes. With a length of 10 and a maximum of 4, the buffer gets 5 bytes,
// one for the terminator, and is then cut to what was really copied. An empty editor gives 1 and
// an empty string; on 0 the caller's text is left as it was.
int ReadEditorText(CEditPane* editor, int32_t maximum, std::string* text) {
  const int32_t length = editor->GetTextLength();
  if (length < 0) return 0;
  const int32_t want = std::min(length, maximum);
  text->assign(static_cast<size_t>(want) + 1, '\0');
  const int32_t got = want > 0 ? editor->GetText(text->data(), want + 1) : 0;
  text->resize(static_cast<size_t>(std::clamp(got, 0, want)));
  return 1;
}

void NotifyBoxChanged(CBox* box) {
  CForm* form = box->GetForm();
  if (form == nullptr) return;
  form->SetStateFlag();
  (void)form->OnBoxAction(box);
}

void CommitBoxValue(CBox* box) {
  CForm* form = box->GetForm();
  if (form != nullptr) (void)form->DoCommand(kCmdBoxChanged);
}

void DrawFieldButtonFace(const RECT& rect, int pressed, int noShadow) {
  if (Port3DLook()) {
    DrawBevelFrame(&rect, pressed ? 9 : 8, 1, 1, 0);
    return;
  }
  // A rectangle (10, 10, 30, 20) is framed as (10, 9, 29, 20); the shadow then runs along y = 20
  // and up x = 29, the column the narrower frame left free.
  RECT r{rect.left, rect.top - 1, rect.right - 1, rect.bottom};
  PortEraseRect(&r);
  PortSysColor(kPortColorWindowText, 0);
  PortFrameRect(&r);
  if (!noShadow) {
    PortMoveTo(r.left + 1, r.bottom);
    PortLineTo(r.right, r.bottom);
    PortLineTo(r.right, r.top + 1);
  }
}

int ColourIconExists(int32_t id) { return id != 0 && KLGetResource(kTypeColourIcon, id) != 0 ? 1 : 0; }

int DrawFieldIcon(CBox* /*box*/, int32_t id, const RECT& rect, int32_t flags, int32_t* checked) {
  if (id == 0) return 0;
  // The look-up is made once per id; a form has no resource to offer for a missing icon.
  const int exists = ColourIconExists(id);
  if (checked != nullptr) *checked = 1;
  (void)PortPlotIconID(&rect, id, flags);
  return exists;
}

int32_t BoxTextWidth(CBox* box, const char* text, int32_t length) {
  box->SetupFont();
  return length > 0 ? PortTextWidth(text, length) : 0;
}

// Reversing the bytes puts red lowest, as COLORREF wants: 0x11223300 becomes 0x00332211.
COLORREF StoredColour(int32_t stored) { return __builtin_bswap32(static_cast<uint32_t>(stored)); }

namespace {

// Draws a shape with the port's foreground colour as pen (frame) or brush (fill).
template <class Shape>
void PortShape(const RECT* rect, bool fill, Shape shape) {
  HDC dc = PortGetDC();
  if (dc == nullptr) return;
  const COLORREF colour = GetTextColor(dc);
  HPEN pen = CreatePen(PS_SOLID, 1, colour);
  // The shape calls both outline and fill, so a frame needs the stock null brush to leave the
  // inside alone. That brush belongs to the system and is not deleted below.
  HBRUSH brush = fill ? CreateSolidBrush(colour) : static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  shape(dc, *rect);
  // The old objects go back first, because GDI objects must not be deleted while selected into a
  // device context.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(pen);
  if (fill) DeleteObject(brush);
}

}  // namespace

void PortFrameRoundRect(const RECT* rect, int32_t width, int32_t height) {
  PortShape(rect, false, [&](HDC dc, const RECT& r) { (void)RoundRect(dc, r.left, r.top, r.right, r.bottom, width, height); });
}

void PortPaintRoundRect(const RECT* rect, int32_t width, int32_t height) {
  PortShape(rect, true, [&](HDC dc, const RECT& r) { (void)RoundRect(dc, r.left, r.top, r.right, r.bottom, width, height); });
}

void PortFrameOval(const RECT* rect) {
  PortShape(rect, false, [](HDC dc, const RECT& r) { (void)Ellipse(dc, r.left, r.top, r.right, r.bottom); });
}

void PortPaintOval(const RECT* rect) {
  PortShape(rect, true, [](HDC dc, const RECT& r) { (void)Ellipse(dc, r.left, r.top, r.right, r.bottom); });
}
