// CBox: the element of a form. Static texts, fields, buttons, lists and every container are
// boxes: property objects (class 10) that a form template describes and the class registry
// creates. A box has no window: it draws into the pane of the form that holds it, is
// reached through its parent chain and reports what happens to it through that pane.
//
// This file holds what every box shares: its stored fields, the attribute bits, the virtual
// operations in their slot order with the base behaviour, drawing helpers (frames,
// background, the label text with the font inherited through the enclosing boxes) and the
// keyed nodes of its extra data. Containers, the root and the form pane live in
// client/forms.
//
// Field classes know some operations by other names; they are these slots:
//   IsEnabled = IsEditable, IsReadOnly = IsNoFocus, MouseDown = Click, Draw = DrawContent,
//   ClickWhileEditing = ClickInEditor, Open = DoubleClick, DoKey = KeyChar,
//   DoNavKey = KeyDown, AcceptsKey = WantsKey, TakeFromEditor = EndEdit,
//   Idle = UpdateMenus, AutoRepeatStep = TrackStep, DrawFace = DrawPressed,
//   Relayout = RecomputeFrame, GetIdealRect = GetNaturalSize, GetHelpTipText = GetPString.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/objects/propertyroot.h"
#include "platform/gdi/geometry.h"
#include "runtime/klmemory.h"
#include "runtime/klobject.h"

class CBoxHostPane;
class CForm;
class CPane;
class CTextSink;

inline constexpr int32_t kClassIdBox = 10;
inline constexpr int32_t kClassIdPaneBox = 13;
inline constexpr int32_t kClassIdForm = 83;

// Attribute bits (Attrs).
inline constexpr uint32_t kBoxFaceMask = 0x7F;         // text face handed to the port
inline constexpr uint32_t kBoxUnderline = 0x4;
inline constexpr uint32_t kBoxNoFocus = 0x80;          // never current; read-only for fields
inline constexpr uint32_t kBoxInactive = 0x100;        // not drawn, hit or laid out (outside mode 2)
inline constexpr uint32_t kBoxToggle = 0x200;          // space, "0", "1" and clicks set the highlight
inline constexpr uint32_t kBoxArrayFlag = 0x400;       // an older template's box array
inline constexpr uint32_t kBoxEditable = 0x800;        // counts when every ancestor has it too
inline constexpr uint32_t kBoxOpens = 0x1000;          // its text names something to open
inline constexpr uint32_t kBoxHighlighted = 0x2000;
inline constexpr uint32_t kBoxNoShift = 0x4000;        // an array's growth shifts nothing
inline constexpr uint32_t kBoxDefaultLook = 0x8000;    // default button; entry frame for fields
inline constexpr uint32_t kBoxGreyed = 0x10000;
inline constexpr uint32_t kBoxOwnColours = 0x20000;
inline constexpr uint32_t kBoxWrapped = 0x40000;       // also: the editor is not told of clicks
inline constexpr uint32_t kBoxAlignRight = 0x80000;
inline constexpr uint32_t kBoxAlignLeft = 0x100000;
inline constexpr uint32_t kBoxPassword = 0x200000;     // also: fields refuse Copy
inline constexpr uint32_t kBoxAlignCenter = 0x800000;
inline constexpr uint32_t kBoxBottomLine = 0x2000000;
inline constexpr uint32_t kBoxEditableOnRequest = 0x4000000;
inline constexpr uint32_t kBoxNoFrame = 0x8000000;
inline constexpr uint32_t kBoxTopBaseline = 0x10000000;
inline constexpr uint32_t kBoxPressed = 0x20000000;    // a button drawn pressed
inline constexpr uint32_t kBoxNoCaption = 0x40000000;  // a button without its caption
inline constexpr uint32_t kBoxFormData = 0x80000000;   // written in marked-boxes-only mode

// Parts of DrawContent and Redraw.
inline constexpr int32_t kDrawContent = 1;
inline constexpr int32_t kDrawFrame = 2;
inline constexpr int32_t kDrawFocus = 4;
inline constexpr int32_t kDrawAll = 7;

// Which rectangle Invalidate marks.
inline constexpr int32_t kInvalContent = 1;
inline constexpr int32_t kInvalFrame = 2;

// The standard cursor.
inline constexpr int32_t kCursorArrow = 137;

// Form events: what a box or the form reports to the form's OnFormEvent.
enum : int32_t {
  kFormEventKeyboardGotFocus = 0,
  kFormEventMouseGotFocus = 1,
  kFormEventWindowGotFocus = 2,
  kFormEventCodeGotFocus = 3,
  kFormEventWindowLostFocus = 4,
  kFormEventSingleClick = 5,
  kFormEventDoubleClick = 6,
  kFormEventKeystroke = 7,
  kFormEventFormSingleClick = 10,
  kFormEventFormDoubleClick = 11,
};

// Modifier bits of a form event.
inline constexpr int32_t kEventShift = 1;
inline constexpr int32_t kEventControl = 2;
inline constexpr int32_t kEventThirdModifier = 4;

struct FormEventRecord {
  int32_t action = 0;
  POINT point{};
  int32_t character = 0;
  int32_t virtualKey = 0;
  int32_t modifiers = 0;
  uint32_t time = 0;  // ticks of the last input event
};

// Program-wide flags, each set only around one call: a template is being read into a form;
// a form is being written with only its marked boxes (kBoxFormData).
extern int32_t gReadingTemplate;
extern int32_t gMarkedBoxesOnly;

class CBox;

// A node of a box's extra-data list (singly linked, newest first).
class CKeyedNode : public CKLObject {
 public:
  // Sets the key and pushes the node on the head of the box's list (which owns it).
  void Link(int32_t key, CBox* box);

  CKeyedNode* next = nullptr;
  int32_t key = 80;
};

class CBoxExtraData : public CKeyedNode {
 public:
  ~CBoxExtraData() override;
  // Links the node, then copies the bytes into its data: 0, or the allocator's code with
  // the node linked and holding no data.
  KLErr Set(int32_t nodeKey, CBox* box, const void* bytes, uint32_t length);

  KLHandle data = 0;  // owned
};

// The metrics and style last set by SetPortTextStyle.
struct CurrentTextStyle {
  int16_t ascent, descent, widMax, leading, lineHeight;
  int16_t font, size, face;
};
extern CurrentTextStyle gTextStyle;

// Sets font (unless negative), size (unless negative) and face & 0x7F into the port and
// records them with the font's metrics in gTextStyle.
void SetPortTextStyle(int32_t font, int32_t size, int32_t face);

// What a box's mouse tracking runs while the button is held (the sessions' idle step in the
// client); none by default.
typedef void (*BoxTrackIdleProc)();
void SetBoxTrackIdleProc(BoxTrackIdleProc proc);

// Counts the changes that can leave a form's box-id index (client/forms) stale: a box
// destroyed or taken out of its tree, or the id or keyboard position of a box set. A form
// trusts its index only while the count is the one it was built at.
extern uint32_t gBoxTreeChanges;
inline void NoteBoxTreeChange() { ++gBoxTreeChanges; }

class CBox : public CPropertyRoot {
 public:
  // Every field cleared; the colours are the port's window text and window colours.
  CBox();
  // Deletes the extra-data list.
  ~CBox() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;
  // Nothing while a form is written with marked boxes only and the box is not marked;
  // otherwise as a property object.
  KLErr WriteToStream(CPropStream* stream) override;
  // As a property object; setting the id (1) or the keyboard position (102) is noted as a
  // tree change.
  KLErr SetProperty(int32_t id, const void* source, int32_t sourceLength, int32_t sourceType) override;
  // With source 0 (finishing a box read or made): without own colours both colours become
  // 0, with them and both 0 BackClr becomes 0xA0A000; the frame is recomputed; a TabPos
  // turns the form's automatic keyboard order off.
  KLErr Attach(CPropertyRoot* parent, int32_t source) override;

  // --- Virtual operations in slot order. ---
  // Sets ID, Attrs and Bounds, clears Font, marks the box initialised.
  virtual void Init(uint32_t attrs, int32_t id, const PropRect& rect);
  virtual void SetAttrs(uint32_t attrs);
  // Stores Bounds; an initialised box recomputes its frame.
  virtual void SetBounds(const PropRect& rect);
  virtual CBox* GetParent();
  virtual void SetParent(CBox* parent);
  // Number and byte values: each answers what it took or gave; the base has none (0).
  virtual int32_t GetLong(int32_t* value);
  virtual int32_t SetLong(int32_t value);
  virtual int32_t SetData(const void* bytes, int32_t length);
  virtual int32_t GetData(void* buffer, int32_t maximum);
  virtual int32_t GetDataSize();
  virtual int32_t SetText(const void* bytes, int32_t length);
  virtual int32_t GetText(void* buffer, int32_t maximum);
  virtual int32_t GetTextSize();
  // The box's help-tip text, zero-terminated, at most maximum bytes with the terminator;
  // answers its length (the base: empty, 0).
  virtual int32_t GetPString(char* buffer, int32_t maximum);
  virtual int32_t GetDataDefault(void* buffer, int32_t maximum);
  // Keeps a copy of the bytes under the key at the head of the list: 0 or the memory error.
  virtual KLErr SetExtraData(int32_t key, const void* bytes, int32_t length);
  // The newest node with the key, or null.
  virtual CKeyedNode* FindExtraData(int32_t key) const;
  virtual int32_t IsGroup();
  // 1 when 0x800 is set on the box and every ancestor.
  virtual int32_t IsEditable();
  // 1 when 0x80 is set on the box or an ancestor below the nearest pane box.
  virtual int32_t IsNoFocus();
  virtual void SetHilite(int32_t on);
  virtual int32_t IsHilited();
  virtual void SetEditable(int32_t on);
  // Answers the previous state (1 active).
  virtual int32_t SetActive(int32_t on);
  virtual void ShowControl(int32_t on);
  virtual CBoxHostPane* GetPane();
  // Fits the rectangle to the box's content: 1 when it did, 0 when the box has no natural
  // size.
  virtual int32_t GetNaturalSize(RECT* rect);
  // The id and type of the property that carries the box's value; 0, 0 for none.
  virtual void GetValueProperty(int32_t* id, int32_t* type);
  virtual void Invalidate(int32_t which);
  // Draws the parts (kDrawContent, kDrawFrame) into the focused port.
  virtual void DrawContent(int32_t parts);
  virtual void Click(int32_t x, int32_t y);
  // A click on the box while its in-place editor is open: 1 when the box took it (it may
  // close the editor and put another in *editor).
  virtual int32_t ClickInEditor(CForm* form, CPane** editor, int32_t x, int32_t y);
  virtual int32_t DoubleClick(int32_t x, int32_t y);
  // A key while the box is current but not being edited; 1 when used.
  virtual int32_t KeyChar(int32_t character, int32_t key);
  // A key offered before the form handles it; 1 when taken.
  virtual int32_t KeyDown(int32_t character, int32_t key);
  // Hands the event to the form's OnFormEvent.
  virtual void FormEvent(const FormEventRecord& record);
  // Moves the box by dy when its top is below y and by dx when its left is right of x; 1
  // when it moved.
  virtual int32_t ShiftIfBeyond(int32_t x, int32_t dx, int32_t y, int32_t dy);
  // Whether a typed key opens the in-place editor.
  virtual int32_t WantsKey(int32_t character, int32_t key);
  // The in-place editor pane for the box (not yet shown), or null.
  virtual CPane* CreateEditor();
  // Takes the editor's result: 0, 6001, or -1 when nothing was being edited.
  virtual int32_t EndEdit(CPane* editor);
  virtual void AdjustCursor();
  virtual int32_t DoCommand(int32_t command);
  virtual void UpdateMenus();
  // Follows the mouse while its button is held: 1 when released inside the frame.
  virtual int32_t TrackMouse();
  virtual void TrackStep(int32_t inside);
  virtual void DrawPressed(int32_t pressed);
  // Hands the box's value as text to the sink (its attributes first): the sink's answer, or
  // 6001.
  virtual int32_t ExportValue(CTextSink* sink);
  // What the box draws beside its value (a file row's size), for the window description;
  // empty for most boxes.
  virtual std::string DrawnNote() const { return {}; }
  // frame = Bounds offset by every ancestor's origin; content = frame.
  virtual void RecomputeFrame();
  virtual void DrawFocus();
  virtual void FrameBox();

  // --- Non-virtual operations. ---
  // The form that holds the box, or null.
  CForm* GetForm();
  // The form's mode (0 without a form).
  int32_t GetFormMode();
  int32_t IsFormMode2();
  // Draws now into the pane (nothing without one, or while inactive outside mode 2).
  void Redraw(int32_t parts);
  // DrawContent, then the focus mark when kDrawFocus is asked for.
  void DrawParts(int32_t parts);
  void SetSelected(int32_t on, int32_t redraw);
  int32_t IsSelected() const { return (state & 1) != 0; }
  void DrawBackground();
  // The bevel over the rectangle (the frame rectangle when null).
  void DrawBevel(const RECT* rect);
  int32_t IsInactiveInChain();
  // The sink's text attributes from the box: font, size, face and colour.
  void FillSinkAttributes(CTextSink* sink);
  // One step of a held-button loop with the pointer in the pane's coordinates: 1 while the
  // button is held, 0 once released or when the box has no pane window.
  int32_t PollMouseInPane(POINT* local);
  int32_t IsActive() const { return (Attrs & kBoxInactive) == 0; }
  int32_t IsInitialised() { return DefaultsFlag(); }

  // The font and size the box draws with, inherited through the enclosing boxes: a
  // negative Font is font 0; 0 inherits, and the root's 0 is font 1; a size of 0 inherits,
  // and the root's 0 is the port's FONTSIZE setting, or 10 for font 0.
  void ResolveFontAndSize(int32_t* font, int32_t* size, bool wantFont, bool wantSize);
  // Sets the box's font, size and face into the port (and gTextStyle).
  void SetupFont();
  int16_t GetFont() const { return Font; }
  // Draws text into the focused port as the attribute bits say.
  void DrawLabelText(const RECT& rect, const char* text, int32_t length);

  int16_t ID = 0;
  PropRect Bounds = {};
  uint32_t Attrs = 0;
  int32_t Cmd = 0;
  int16_t Font = 0;
  int16_t FontSize = 0;
  int32_t ForeClr = 0;  // 0xRRGGBB00
  int32_t BackClr = 0;
  int16_t TabPos = 0;
  CKeyedNode* extraData = nullptr;  // owned, newest first
  CBox* parentBox = nullptr;        // not owned
  RECT content = {};
  RECT frame = {};
  uint16_t state = 0;  // bit 0: selected as the form's current box

 protected:
  // The nine box properties followed by the class's own, for descriptors of box classes.
  std::vector<PropertyEntry> MakeBoxDescriptor(const char* className, int32_t classId,
                                               std::initializer_list<EntrySpec> entries);
  // Sets the initialised (defaults) flag without the box's completion.
  void MarkInitialised() { (void)CPropertyRoot::Attach(nullptr, 0); }
};

// A new box of the class (through the class registry), or null when the class is not
// registered, is not a box (the object is disposed) or memory ran out.
CBox* NewBoxByClassID(int32_t classId);

// Converts between a property rectangle and a GDI rectangle (both left, top, right, bottom).
inline RECT ToRect(const PropRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }
inline PropRect ToPropRect(const RECT& r) { return PropRect{r.left, r.top, r.right, r.bottom}; }
