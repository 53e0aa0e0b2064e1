// What the field classes share beyond CField: the keys that close their editors, the
// one-line and multi-line text editors they open in the form's pane, the raised face of
// small buttons drawn inside fields (a path picker's browse button, the arrow of a field
// with choices, a numeric field's stepper), colour icons looked up once, and telling the
// form that a field's value changed.
#pragma once

#include <cstdint>

#include "client/forms/field.h"

class CEditPane;
class CForm;

// What an editor's result answers when it cannot be read or kept.
inline constexpr int32_t kFieldErrMemory = 6001;

// Pane ids of the editors and lists that fields open.
inline constexpr int32_t kFieldEditorPaneId = 32000;
inline constexpr int32_t kNumericEditorPaneId = 32001;
inline constexpr int32_t kFieldListPaneId = 32002;

// The key that the forms treat like Return in editors and popups.
inline constexpr int32_t kKeyEnterCode = 0x91;

// Zero-terminated closing keys: Tab, Return, 0x91, Escape, Up and Down for one-line
// editors; Tab, 0x91 and Escape for multi-line ones (Return and the arrows stay in the text).
extern const int32_t kOneLineClosingKeys[];
extern const int32_t kMultiLineClosingKeys[];
// Tab, Return, 0x91 and Escape (popups and a button's caption editor).
extern const int32_t kPopupClosingKeys[];

// Bit 0x100000 of a field: its text is centred (in GetIdealRect it cancels 0x80000).
inline constexpr uint32_t kFieldTextCentred = 0x100000;

// Cursors of date fields.
inline constexpr int32_t kCursorDateTime = 201;
inline constexpr int32_t kCursorDateDay = 202;

// 1 when the box lies directly in a fixed list.
int InFixedList(const CBox* box);

// Makes an edit pane over `rect` in the box's form pane (pane id 32000 unless given),
// taking its alignment from `attrs`, closed by `keys`, holding the text; with a limit above
// 0 the control takes no more characters. The editor (not yet shown), or null when there
// is no pane or no window could be made.
CEditPane* OpenFieldEditor(CBox* box, CEditPane* pane, const RECT& rect, uint32_t attrs, int multiLine,
                           int noCopy, int32_t limit, const int32_t* keys, const char* text, int32_t length,
                           int32_t paneId = kFieldEditorPaneId);

// The text of an edit pane: 1 with the bytes, 0 when its length cannot be read.
int ReadEditorText(CEditPane* editor, int32_t maximum, std::string* text);

// The form is marked changed and told that the box changed (OnBoxAction).
void NotifyBoxChanged(CBox* box);
// Hands command 251 (a value committed) to the box's form.
void CommitBoxValue(CBox* box);

// The raised face of a small button inside a field: without the 3-D look a frame one
// pixel higher at the top and one narrower at the right, with a shadow along the bottom and
// right unless `noShadow`; with it the raised bevel (pressed: the pressed one).
void DrawFieldButtonFace(const RECT& rect, int pressed, int noShadow);

// Draws colour icon `id` into the rectangle. The first time a box draws a given id the
// resource is looked for and, when it is missing, the form is told once; *checked keeps
// that the look-up was done. 1 when the icon exists.
int DrawFieldIcon(CBox* box, int32_t id, const RECT& rect, int32_t flags, int32_t* checked);
// 1 when a colour icon of the id exists among the resources.
int ColourIconExists(int32_t id);

// A stored colour (0xRRGGBB00) as the port takes it.
COLORREF StoredColour(int32_t stored);
// Rounded rectangles and ovals in the port's foreground colour: framed (one pixel) or
// filled.
void PortFrameRoundRect(const RECT* rect, int32_t width, int32_t height);
void PortPaintRoundRect(const RECT* rect, int32_t width, int32_t height);
void PortFrameOval(const RECT* rect);
void PortPaintOval(const RECT* rect);

// The width in pixels of the first `length` bytes of a text in the box's font.
int32_t BoxTextWidth(CBox* box, const char* text, int32_t length);
