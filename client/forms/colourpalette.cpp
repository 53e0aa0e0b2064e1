/*
 * Shows a form of colour cells in a popup window and carries the picked colour to the owner box.
 * Open builds the window, then the form inside it. A press, Return or the system chooser sets
 * chosen and normally posts a command to the window, whose DoCommand runs Complete and closes.
 * Cell backgrounds, chosen and gCustomColour all hold the stored colour form; it's converted only
 * around the chooser. gCustomColour outlives the popup, which is how the next Open can fill the
 * custom cell.
 */
#include "client/forms/colourpalette.h"

#include <cstring>

#include "client/forms/panebox.h"
#include "client/objects/drawport.h"
#include "client/objects/wind.h"
#include "runtime/klmenu.h"
#include "runtime/klsys.h"

int32_t gPopupOpen = 0;
uint32_t gCustomColour = 0;

namespace {

constexpr int32_t kKeyReturn = 13;
constexpr int32_t kKeyEnter = 145;
constexpr int32_t kKeyEscape = 27;
constexpr int32_t kTemplateViewBase = 1000;

// Stored colours are 0xRRGGBB00; the port takes red in the lowest byte.
COLORREF PortColour(uint32_t stored) { return __builtin_bswap32(stored); }
// Swapping the bytes undoes itself, so both directions use the same step: stored 0x11223300
// becomes 0x00332211 for the port and comes back unchanged.
uint32_t StoredColour(COLORREF rgb) { return __builtin_bswap32(static_cast<uint32_t>(rgb)); }

int32_t IsCell(CBox* box) {
  return box->IsKindOf(kClassIdRectField) && (box->Attrs & kBoxDefaultLook) && box->IsActive() ? 1 : 0;
}

// Lets HitTest find active boxes of every kind; CellAt then sorts out the ones that aren't colour
// cells.
int32_t CellFilter(CBox* box, void*) { return box->IsActive() ? 1 : 0; }

}  // namespace

// The popup window that holds the palette form: 251 completes the popup and closes, 255
// closes without a choice.
class CPaletteWind : public CWind {
 public:
  // Both commands close the window, but only kCmdBoxChanged completes the popup first, while its
  // owner pointers can still be read.
  int32_t DoCommand(int32_t command) override {
    if (command == kCmdBoxChanged || command == kCmdCloseEditorOrPopup) {
      if (command == kCmdBoxChanged && popup != nullptr) {
        popup->done = 1;
        popup->Complete();
      }
      Close();
      return 1;
    }
    return CWind::DoCommand(command);
  }
  CColourPalettePopup* popup = nullptr;  // the subview
};

KLErr CColourPalettePopup::Open(int32_t templateId, POINT screen, uint32_t colour, CBox* owner,
                                CColourPalettePopup** out) {
  if (out != nullptr) *out = nullptr;
  FormInfo info;
  if (GetFormInfo(kTemplateTypeForm, templateId, &info) != kNoErr) {
    // The standard template is tried once as a stand-by; when it was the one asked for, there is
    // nothing else to try.
    if (templateId == kPaletteTemplate) return -1;
    templateId = kPaletteTemplate;
    if (GetFormInfo(kTemplateTypeForm, templateId, &info) != kNoErr) return -1;
  }
  auto* window = new CPaletteWind;
  const RECT place{screen.x, screen.y, screen.x + (info.bounds.right - info.bounds.left),
                   screen.y + (info.bounds.bottom - info.bounds.top)};
  // The view ids derive from the template id: template 153 gives window view 1153 and pane view
  // 1154.
  if (window->Create(kFramePopup | kFrameOnDesktop | kFrameBorder, &place, nullptr, templateId + kTemplateViewBase, 0) !=
      kNoErr) {
    CPropertyRoot::Dispose(window);
    return -1;
  }
  auto* popup = new CColourPalettePopup;
  window->popup = popup;
  popup->ownerBox = owner;
  popup->ownerWindow = owner != nullptr ? owner->GetPane() : nullptr;
  popup->SetRefCon(1);
  RECT client{};
  GetClientRect(window->hwnd, &client);
  // Until CreatePane succeeds the popup has to be disposed of separately; after that it is the
  // window's subview and the failure path below disposes of the window alone.
  if (popup->CreatePane(templateId + kTemplateViewBase + 1, client, window, window) != kNoErr) {
    CPropertyRoot::Dispose(popup);
    CPropertyRoot::Dispose(window);
    return -1;
  }
  const KLErr err = popup->IByResource(kTemplateTypeForm, templateId, 0, 0);
  if (err != kNoErr) {
    CPropertyRoot::Dispose(window);
    return err;
  }
  // Starting from the current colour means the chooser opens on it when no cell has been picked.
  popup->chosen = colour;
  // The custom cell is activated only when there is a colour to show, since CellAt and IsCell pass
  // over inactive boxes.
  if (gCustomColour != 0) {
    if (CBox* custom = popup->GetBoxPtr(kPaletteCustomCell, 0, 1)) {
      (void)custom->SetActive(1);
      custom->BackClr = static_cast<int32_t>(gCustomColour);
      custom->Redraw(kDrawAll);
      custom->SetHilite(1);
    }
  }
  ShowWindow(window->hwnd, SW_SHOW);
  ShowWindow(popup->hwnd, SW_SHOW);
  (void)popup->CanBeTarget();
  popup->UpdateNow();
  if (out != nullptr) *out = popup;
  return kNoErr;
}

// The cast holds because Open creates this pane with a window as its parent.
CWin* CColourPalettePopup::Window() const { return static_cast<CWin*>(parent); }

void CColourPalettePopup::PostToWindow(int32_t command) {
  if (CWin* window = Window()) (void)PostObjectCommand(window, command, 0);
}

// The bytes are taken highest first, whatever the machine's order: 11 22 33 00 (hex) gives
// 0x11223300. GetData writes them back in the same order.
int32_t CColourPalettePopup::SetData(const void* bytes, int32_t length) {
  if (length != 4) return 0;
  uint8_t b[4];
  std::memcpy(b, bytes, 4);
  chosen = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) | (b[2] << 8) | b[3];
  return 4;
}

int32_t CColourPalettePopup::GetData(void* buffer, int32_t length) {
  if (length != 4) return 0;
  const uint8_t b[4] = {static_cast<uint8_t>(chosen >> 24), static_cast<uint8_t>(chosen >> 16),
                        static_cast<uint8_t>(chosen >> 8), static_cast<uint8_t>(chosen)};
  std::memcpy(buffer, b, 4);
  return 4;
}

// Takes pane coordinates and makes them relative to the root box for HitTest. Null when the point
// is on the root itself or on a box that isn't a colour cell.
CBox* CColourPalettePopup::CellAt(int32_t x, int32_t y) {
  if (root == nullptr) return nullptr;
  CBox* box = root->HitTest(x - root->Bounds.left, y - root->Bounds.top, CellFilter, nullptr);
  return box != nullptr && box != root && IsCell(box) ? box : nullptr;
}

// A press on a cell is tracked here until the release; a press elsewhere goes to HandleClick, so
// the form's other boxes still work. While the chooser is open a press only beeps.
void CColourPalettePopup::Click(POINT local) {
  if (busy) {
    KLSysBeep();
    return;
  }
  if (CellAt(local.x, local.y) == nullptr) {
    HandleClick(local.x, local.y);
    return;
  }
  // The cell lit before the press gives its highlight up to the first cell touched.
  struct Lit {
    CBox* cell = nullptr;
  } lit;
  root->ForEachBox(-1, kWalkHighlighted, [](CBox* box, void* data) -> int32_t {
    if (!IsCell(box)) return 0;
    static_cast<Lit*>(data)->cell = box;
    return 1;
  }, &lit);
  POINT p = local;
  int32_t held = 1;
  for (;;) {
    CBox* under = CellAt(p.x, p.y);
    if (under != lit.cell) {
      if (lit.cell != nullptr) lit.cell->SetHilite(0);
      if (under != nullptr) under->SetHilite(1);
      lit.cell = under;
    }
    // Tested after the highlight has moved, so the point of release still counts.
    if (!held) break;
    held = root->PollMouseInPane(&p);
  }
  // A release outside the cells chooses nothing, and the popup stays open.
  if (lit.cell == nullptr) return;
  chosen = static_cast<uint32_t>(lit.cell->BackClr);
  CBoxHostPane::SetStateFlag();
  PostToWindow(kCmdBoxChanged);
}

// Return and Enter take the highlighted cell's colour, or close without a choice when no cell is
// highlighted. Escape closes without a choice in both cases.
int32_t CColourPalettePopup::DoKey(int32_t character, int32_t key) {
  if (key == kKeyReturn || key == kKeyEnter) {
    struct First {
      CBox* cell = nullptr;
    } first;
    if (root != nullptr) {
      root->ForEachBox(-1, kWalkHighlighted, [](CBox* box, void* data) -> int32_t {
        if (!IsCell(box)) return 0;
        static_cast<First*>(data)->cell = box;
        return 1;
      }, &first);
    }
    if (first.cell != nullptr) {
      chosen = static_cast<uint32_t>(first.cell->BackClr);
      PostToWindow(kCmdBoxChanged);
    } else {
      PostToWindow(kCmdCloseEditorOrPopup);
    }
    return 1;
  }
  if (key == kKeyEscape) {
    PostToWindow(kCmdCloseEditorOrPopup);
    return 1;
  }
  return CForm::DoKey(character, key);
}

// A colour that one of the fixed cells already shows is not remembered, so the custom cell keeps
// its earlier one. The loop stops before the custom cell itself.
void CColourPalettePopup::RememberCustom(uint32_t colour) {
  for (int32_t id = kPaletteFirstCell; id < kPaletteCustomCell; ++id) {
    CBox* cell = GetBoxPtr(id, 0, 1);
    if (cell != nullptr && static_cast<uint32_t>(cell->BackClr) == colour) return;
  }
  gCustomColour = colour;
}

int32_t CColourPalettePopup::DoCommand(int32_t command) {
  if (command != kCmdOtherColour) return CForm::DoCommand(command);
  // Set around the whole chooser step: the popup loses the focus to the chooser, and without this
  // flag ResignTarget would post the closing command.
  busy = 1;
  COLORREF rgb = PortColour(chosen);
  if (PortChooseColor(&rgb)) {
    chosen = StoredColour(rgb);
    RememberCustom(chosen);
    CBoxHostPane::SetStateFlag();
    done = 1;
    // The direct way: the owner gets the colour and its form is told at once, and no command is
    // posted from here to complete or close the popup.
    if (applyToOwner && ownerBox != nullptr) {
      (void)ownerBox->SetLong(static_cast<int32_t>(chosen));
      if (CForm* form = ownerBox->GetForm()) {
        form->CBoxHostPane::SetStateFlag();
        (void)form->OnBoxAction(ownerBox);
      }
      if (ownerWindow != nullptr) (void)ownerWindow->CanBeTarget();
    } else {
      PostToWindow(kCmdBoxChanged);
    }
  }
  // Cleared last, because handing the target to the owner's window above can also take the focus
  // from the popup.
  busy = 0;
  return 1;
}

void CColourPalettePopup::UpdateMenus() {
  if (gMenuBar != nullptr) (void)gMenuBar->EnableItem(kCmdOtherColour);
  CForm::UpdateMenus();
}

void CColourPalettePopup::ResignTarget() {
  if (!busy) PostToWindow(kCmdCloseEditorOrPopup);
  CForm::ResignTarget();
}

void CColourPalettePopup::Complete() {
  if (ownerBox == nullptr) return;
  (void)ownerBox->SetLong(static_cast<int32_t>(chosen));
  if (CForm* form = ownerBox->GetForm()) form->CBoxHostPane::SetStateFlag();
}
