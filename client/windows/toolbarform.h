// ToolBarForm: a form pane loaded from a 'QVtb' resource whose boxes are buttons, separators
// and pickers bound to commands, docked at an edge of its window; it lays its boxes out in a
// row (column), draws a grip, enables and checks its buttons from the command-state table and
// keeps the user's customisation in the preferences file. ToolbarHolder owns one toolbar of a
// window, StatusBarHolder the window's status bar.
#pragma once

#include <cstdint>
#include <vector>

#include "client/forms/form.h"
#include "client/graphics/transfer.h"

class CCommandStates;
class ToolBarForm;
class CTBWind;
class ToolbarHolder;

inline constexpr KLOSType kFloatingPlaceType = 0x5156666C;  // 'QVfl'

// Toolbar positions.
enum : int32_t {
  kToolbarTop = 0,
  kToolbarBottom = 1,
  kToolbarLeft = 2,
  kToolbarRight = 3,
  kToolbarFloating = 4,
  kToolbarEmbedded = 5,
  kToolbarStatusBar = 6,
  kToolbarPositionNotGiven = 7,
};
// Button styles.
enum : int32_t {
  kToolbarLarge = 2,
  kToolbarMedium = 3,
  kToolbarSmall = 4,
  kToolbarStyleNotGiven = 5,
};

inline constexpr int32_t kCmdSeparator = 999;
inline constexpr int32_t kCmdToolbarsChanged = 652;  // sent to every window after a customisation
inline constexpr int32_t kCmdDragToolbar = 676;      // sent to the window: the user drags its toolbar
inline constexpr uint32_t kBoxHover = 0x8000;
inline constexpr uint32_t kBoxChecked = 0x20000000;
inline constexpr uint32_t kBoxIconOnly = 0x40000000;

// On while the toolbar editing window is open: then a drag on a toolbar button takes the
// button out (it is the only source of toolbar-button drags).
extern int32_t gToolbarEditing;
// The application's current toolbar id: the toolbar whose customisation the windows are
// told of by command 652.
extern int32_t gCurrentToolbarId;

// The toolbar that sent command 652 to every window (it has the change already), or null.
extern ToolBarForm* gChangedToolbar;

class CToolbarButtonDragItem;

// The leading margins (left, top) of a toolbar at a position.
void ToolbarMargins(int32_t position, int32_t* left, int32_t* top);


// The position (property 29) and style (31) a 'QVtb' resource names: 0, or -1 when the
// resource is missing (then 7 and 5).
KLErr ReadToolbarHeader(int32_t id, int32_t* position, int32_t* style);

class ToolBarForm : public CForm {
 public:
  // A bar is the window's own, not its content: it does not print with the window.
  ToolBarForm() { printFlag = 0; }
  ~ToolBarForm() override;
  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  void Draw(const RECT& area) override;
  // A click on the background brings the window forward and, dragged, asks it to move the
  // toolbar (676); on a pane box it only brings it forward. Outside toolbar editing a
  // locked toolbar then runs the form's click; in editing mode a dragged button is taken
  // out of the toolbar when the drag ends in a move (then 652 goes to every window).
  void Click(POINT local) override;
  void GetRootBounds(RECT* rect);
  // The scroll commands do nothing (a bar shows its boxes where they are laid out); the rest
  // are the form's.
  int32_t DoCommand(int32_t command) override;
  // Hover and tips: the box under the mouse shows its help text (at most 75 characters) as
  // the window's help tip over the box, and a button the mouse left loses its hover frame.
  // While the toolbar editing window is open it describes the button's command.
  void AdjustCursor(POINT local) override;
  void MouseLeave() override;
  // A drag over the toolbar: a URL is taken as a copy (a URL button); while toolbars are
  // edited a toolbar button is taken, as a move from this toolbar, by the modifier keys from
  // another one (never from the same toolbar in another window); an embedded toolbar takes
  // buttons as moves and keeps nothing. The drop inserts the button where it fell, saves
  // the toolbar and tells every window (652). The effect: 0 refused, 1 copy, 2 move.
  int32_t DragAction(int32_t phase, int32_t flags, int32_t x, int32_t y, CTransferData* data) override;

  // Makes the pane in the parent and builds it from 'QVtb' id, then lays it out in the
  // rectangle (the parent's bounds when null): 0, -1 for a missing resource or pane, or the
  // form's error.
  KLErr LoadToolbar(CTBWind* window, int32_t id, const RECT* rect, CWin* parent);
  // Makes the bar's pane (no scroll bars) in the parent window: 0 or -1.
  int32_t CreateBarPane(int32_t view, const RECT& rect, CWin* parentWindow);
  // The thickness of the toolbar for its style and position.
  int32_t Extent() const;
  // Sizes a box for the style and orientation.
  void SizeBox(CBox* box);
  // Places every box from the leading margins and computes width and height.
  void Layout(int32_t reset, const RECT& parentRect);
  // Moves the pane along its edge of the parent rectangle.
  void Place(const RECT& parentRect);
  // Layout and Place: bit 1 when the width changed, 2 when the height did.
  int32_t Relayout(const RECT& parentRect);
  // Enables and checks the boxes from the table (none: every box enabled and unchecked);
  // nothing for a status bar or while the application is in its modal state;
  // a bar of an inactive window (not floating) shows every box disabled. The size selector
  // shows the table's text size, the colour box its colour unless mixed, the font-name box
  // the checked font, nothing for mixed fonts (3999).
  void UpdateCommandStates(CCommandStates* states);
  // A picker's new value: the size selector (75) posts 280 with the size + 5000 to this form,
  // the font-name box (4000) 279 with 4000 + the font's number (3999 for a name the font
  // table does not hold), the colour box (76) its value to the application as 76. 1.
  int32_t OnBoxAction(CBox* box) override;
  // Writes the toolbar (position, style, boxes) as 'QVtb' id of the preferences file, and a
  // floating toolbar's window position as 'QVfl' 1: 1 when saved; 0 when unlocked, or without
  // a writable preferences file.
  int32_t SaveToSettings();
  // Stores the template as 'QVtb' id of the preferences file (replacing one there) and sends
  // 652 to the toolbar's window: 1, or 0 without a writable preferences file.
  int32_t StoreTemplate(KLHandle handle);
  // Builds the toolbar again from 'QVtb' id (-1: its own id; a customised one comes first),
  // converted and laid out in its window: 0, or LoadToolbar's error.
  KLErr Reload(int32_t id);
  // Re-sizes the separators and pickers when the toolbar turns between a row and a column.
  void Reshape(int32_t from, int32_t to);
  // Inserts the box (taken) before or after the box nearest the point, sized for the style,
  // and lays the toolbar out again; an empty toolbar takes it at the leading margins.
  void InsertBoxAt(CBox* box, POINT at);
  int32_t GetStyle() const { return style; }
  // The rectangle's bottom for a left or right toolbar, else its right.
  int32_t GetExtent(const RECT& rect) const { return IsVertical() ? rect.bottom : rect.right; }
  bool IsVertical() const { return position == kToolbarLeft || position == kToolbarRight; }
  // The window's client area left to the toolbar (without the status bar); empty without one.
  void ParentArea(RECT* area);
  // Sends 652 to every window with this toolbar as the current one.
  void TellToolbarsChanged();
  // A locked toolbar is in use: its root, and with it every box, is editable, so its
  // buttons press and its pickers edit; an unlocked one (a status bar after loading) is not.
  void SetLocked(int32_t on);
  int32_t IsLocked() const { return locked; }

  int32_t dropHighlight = 0;
  int32_t wrap = 0;
  int32_t locked = 0;
  int32_t toolbarId = 0;
  int32_t edgeColour = 16;
  CBox* draggedBox = nullptr;  // not owned
  int32_t position = kToolbarTop;
  int32_t style = kToolbarLarge;
  int32_t width = 0;
  int32_t height = 0;
  ToolbarHolder* holder = nullptr;  // not owned: the holder owns the form
  CTBWind* window = nullptr;        // not owned

 private:
  void ConvertBoxes();
  void DrawGrip();
  // Clears the hover frame of the button the mouse was over, when it is still ours.
  void ClearHover();
  // The pointer can leave for a window that tells no one (a dialog opened by the click, the
  // frame): the button raised under it comes down once the pointer is elsewhere.
  void DropHoverWhenAway();
  // Version-0 templates: the font and size boxes become a font picker and size selector.
  void ConvertOldPickers();
  // Button titles (and tips) from the command texts of the menus.
  void TitleFromCommand(CBox* box);
  int32_t DropEffect(int32_t flags, CTransferData* data);
  void SetMark(const RECT* mark);
  RECT MarkAt(int32_t x, int32_t y);
  void InvalidateContentRect(const RECT& rect);
  void DrawDropFeedback();
  void EndDropFeedback();
  bool InsertDroppedButton(CTransferData* data, CToolbarButtonDragItem* drag, POINT at);
  static CBox* ReadDroppedBox(const std::vector<uint8_t>& bytes);
  bool AddURLButton(CTransferData* data, int32_t item, POINT at);

  CBox* hoverBox_ = nullptr;  // the box under the mouse; compared, and used once found again
};

// What a drag of a toolbar button carries: the source toolbar, the button and a 22 x 22
// outline centred on the grab point; as data type 22 the button's template (its property
// stream, ended).
class CToolbarButtonDragItem : public CTransferData {
 public:
  CToolbarButtonDragItem(ToolBarForm* form, CBox* button) : source(form), box(button) {}
  int32_t GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) override;
  int32_t GetItemInfo(int32_t index, TransferItemInfo* out) override;

  ToolBarForm* source;  // not owned
  CBox* box;            // not owned: the source's dragged box
};

class ToolbarHolder {
 public:
  explicit ToolbarHolder(int32_t wrapFlag) : wrap(wrapFlag) {}
  virtual ~ToolbarHolder();
  ToolbarHolder(const ToolbarHolder&) = delete;
  ToolbarHolder& operator=(const ToolbarHolder&) = delete;

  // Makes the toolbar form in the window's view rectangle: 1, or 0 when the resource is
  // missing or the form could not be built. A position asked for (not 7) is taken unless the
  // resource names it or 6, and then saved.
  virtual int32_t Create(CTBWind* window, int32_t id, int32_t edgeColour, const RECT& rect, int32_t requestedPosition);
  int32_t Relayout(const RECT& rect, int32_t invalidate);
  int32_t Save() { return form != nullptr ? form->SaveToSettings() : 0; }
  // Reloads the form (locked again): its answer, -1 without a form.
  KLErr Reload(int32_t id);
  // A new position: the boxes re-shaped for it, laid out in the rectangle and redrawn.
  // Nothing when it is the same or the toolbar floats.
  void SetPosition(int32_t newPosition, const RECT& rect);
  // Moves the toolbar flush with a side of the parent area (0-3), stores and saves it.
  void Dock(int32_t newPosition, const RECT& parentArea);
  // A new button style: boxes re-shaped and re-sized, laid out and redrawn.
  void SetStyle(int32_t newStyle, const RECT& rect);
  void UpdateStates(CCommandStates* states) {
    if (form != nullptr) form->UpdateCommandStates(states);
  }
  // The form no longer belongs to the holder (it lives on by itself).
  void Detach();
  // The toolbar's thickness along its edge (0 without a form).
  int32_t Thickness() const;

  ToolBarForm* form = nullptr;  // a subview of the window: owned through the view tree
  int32_t style = kToolbarStyleNotGiven;
  int32_t position = kToolbarPositionNotGiven;
  int32_t toolbarId = 0;
  CTBWind* window = nullptr;
  int32_t wrap = 0;
};
