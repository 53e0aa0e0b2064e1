// CTextPane: the view and editing surface of a styled document. A child pane that owns one
// document, lays it out into lines inside its text rectangle, draws it with a selection and
// a blinking caret, and turns keys, mouse actions and menu commands into editing, clipboard
// and drag transfers, find and replace, printing, link opening and format changes. Every
// change is recorded in the pane's undo history and reported to two hooks (TextInserted,
// TextDeleted) that a message body overrides to pass edits on.
//
// Coordinates: the pane scrolls vertically only; its window's origin is the scroll position,
// so the local coordinates the window layer hands to Click and Draw are document
// coordinates. "Pane points" (OffsetAtPoint, PointAtOffset) are client coordinates.
//
// The operations are spread over files by concern: textpane.cpp (making and owning),
// textdraw.cpp (drawing, caret, scrolling), textselect.cpp (hit testing, selection, mouse),
// textedit.cpp (typing, insertion, deletion, style), textundo.cpp (edit records and their
// replay), texteditor.cpp (parcels, pasting, smart spacing), textdrop.cpp (drag and drop,
// files, images), textlinks.cpp, textcommands.cpp (commands, keys, menus),
// textservices.cpp (printing, find, tool windows, spelling access) and textprefs.cpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/graphics/prefsclient.h"
#include "client/objects/boxhostpane.h"
#include "client/text/docparcel.h"
#include "client/text/document.h"
#include "client/text/layout.h"
#include "client/text/linkscan.h"
#include "client/text/spellcheck.h"
#include "client/text/undolist.h"

class CTransferData;
class CPrintJob;
class CTextPane;
struct FindState;

// Undo kinds: the item of string list 1100 that names each.
enum : int32_t {
  kUndoNone = 0,
  kUndoClear = 3,
  kUndoCut = 4,
  kUndoPaste = 5,
  kUndoTyping = 6,
  kUndoFormatting = 7,
  kUndoFormattingDel = 8,
  kUndoStyleChange = 9,
  kUndoStyleChangeDel = 10,
  kUndoMove = 11,
  kUndoDragDrop = 12,
  kUndoReplace = 13,
  kUndoPasteReplaced = 14,
  kUndoInsert = 15,
};

// A converted position: seventeen words about an offset or a point (document coordinates).
struct TextPosition {
  int32_t offset;
  int32_t line;          // -1: not valid
  int32_t paragraph;     // the line's index in its paragraph: 0 on a paragraph's first line
  int32_t lineStart;
  int32_t lineCount;
  int32_t v, h;
  int32_t top, left, bottom, right;
  int32_t caretHeight;
  int32_t lineAscent, styleAscent;
  int16_t align;
  uint16_t flags;        // the line's flags
  int32_t distance;      // horizontal distance from the line's text start
  int32_t endOfLine;     // 1: at the end of the previous line rather than the start of this one
};
// Offset 0, line -1, paragraph 0, first offset and count -1, words 11-16 zero.
void InitPosition(TextPosition* position);

// A style held by the pane outside any document (built-in styles, snapshots).
struct StyleDisposer {
  void operator()(CStyle* style) const { CPropertyRoot::Dispose(style); }
};
using StylePtr = std::unique_ptr<CStyle, StyleDisposer>;
using TextStylePtr = std::unique_ptr<CTextStyle, StyleDisposer>;

// The data one undoable step needs.
struct EditRecord {
  enum : int32_t { kStyle = 0, kTyped = 1, kParcel = 2, kFormat = 3 };
  enum : uint32_t { kInsertReported = 1, kDeleteReported = 2 };
  int32_t kind = kParcel;
  uint32_t flags = 0;
  int32_t offset = 0;
  int32_t length = 0;
  std::vector<uint8_t> typed;          // kTyped: the characters
  StylePtr typedStyle;                 // kTyped: the style they were typed in
  std::unique_ptr<CDocParcel> parcel;  // kParcel: the text involved, with its styles
  // kStyle: the pending typing style before and after the change.
  StylePtr styleBefore, styleAfter;
  StyleChange maskBefore{{0, 0, 0, 0}}, maskAfter{{0, 0, 0, 0}};
  bool pendingBefore = false, pendingAfter = false;
};

// One edit action of the pane's history: its kind and record.
class CTextEditCommand : public CUndoAction {
 public:
  CTextEditCommand(int32_t kind, CUndoAction* previous, CUndoHandler* handler, std::unique_ptr<EditRecord> record)
      : CUndoAction(kind, previous, handler), record_(std::move(record)) {}
  EditRecord* GetRecord() override { return record_.get(); }

 private:
  std::unique_ptr<EditRecord> record_;
};

// The pane's undo client: its history, turning the generic Undo and Redo into the pane's
// replay operations.
class CTextUndoClient : public CUndoList, public CUndoHandler {
 public:
  explicit CTextUndoClient(CTextPane* pane = nullptr) : pane_(pane) {}
  void SetPane(CTextPane* pane) { pane_ = pane; }
  void UndoAction(int32_t kind, CUndoAction* action) override;
  void RedoAction(int32_t kind, CUndoAction* action) override;
  void ClearHistory();
  // Deletes entries from the current one back to the marker, or through the first whose
  // step-end flag is set. 0.
  int32_t DropRecentActions();

 private:
  CTextPane* pane_;  // not owned
};

// The pane's document: counts changes so that derived drawing styles are made again.
class CPaneDocument : public StyledDoc {
 public:
  explicit CPaneDocument(CTextPane* pane) : pane_(pane) {}
  void CountsChanged(const StyleCounts& counts) override;
  void ObjectRemoved(CBodyObject* object) override;

 private:
  CTextPane* pane_;
};

// Accepted data types, most preferred first (the entries 2-5 are pictures, 10 a file).
inline constexpr int32_t kPasteTypeCount = 11;
extern const int32_t kPasteTypeTable[kPasteTypeCount];

// The window a text pane's tool windows and find window are made by (the form-based
// windows register their makers; without one the command does nothing).
class CTextToolWindowLink;

class CTextPane : public CBoxHostPane, public CSpellChecker, public LayoutPane, public CTextLinkTarget {
 public:
  // prefs: the preferences object the pane follows (null: the program's).
  explicit CTextPane(CGlobalPrefs* prefs = nullptr);
  ~CTextPane() override;

  // ---- Making and owning ----
  // Makes the child window inside parent at rect (parent's coordinates), lays the text out
  // and puts the caret at 0. 0, -1 when the window cannot be made, 6001 without a line table.
  int32_t Create(int32_t id, CView* parent, const RECT& rect, int32_t attrs = 0);
  int32_t GetTextLength() override { return doc_.TextLength(); }
  void SetRefCon(int32_t value) override;
  StyledDoc& Document() { return doc_; }
  const StyledDoc& Document() const { return doc_; }
  TextLayout& Layout() { return *layout_; }
  CTextUndoClient& History() { return *undo_; }
  // The text as bytes (tests, dumps).
  std::string Text() const { return std::string(doc_.Text().begin(), doc_.Text().end()); }
  // The text into a sink (the window saved as text): a paragraph end ends the line, other
  // control characters (embedded objects) are left out. 0 or the sink's error.
  int32_t CaptureText(CTextSink* sink) override;
  // For the window tree: each quoted range's text ("quoted"), and the selection's offsets with
  // the screen point where it starts and whether that point shows in the pane ("selection").
  void DescribeParts(vell::user::WindowContent* content) override;

  // Notification hooks of every insertion and deletion (empty here).
  virtual int32_t TextInserted(int32_t /*offset*/, const uint8_t* /*text*/, int32_t /*length*/) { return 1; }
  virtual void TextDeleted(int32_t /*offset*/, int32_t /*length*/) {}
  // Server hooks (the message body answers them; fixed answers here).
  virtual int32_t ServerLookupA() { return -1; }
  virtual int32_t ServerLookupB() { return -1; }
  virtual uint32_t ServerIdentity() { return 0; }
  virtual int32_t ServerLookupC(int32_t /*a*/, int32_t /*b*/) { return -1; }
  virtual int32_t RequestImageData(uint32_t /*objectRef*/, int32_t /*item*/, uint32_t /*server*/, int32_t /*size*/) {
    return 0;
  }
  // Link addresses the message body opens itself: true when it took the address, which then
  // goes nowhere else (nothing is taken here).
  virtual bool OpenLinkAddress(const char* /*address*/) { return false; }
  // The URL hook: a URL met in pasted data. True when the owner took it (a message body makes
  // an item of it), and then no text is inserted; nothing is taken here.
  virtual bool InsertURL(const char* /*url*/) { return false; }
  virtual int32_t ShowObject(CBodyObject* /*object*/, int32_t /*mode*/) { return -1; }
  // Fills a 16-byte date record with the date and time now (its other words cleared).
  void StampTime(uint32_t record[4]);
  static void ClearReference(uint32_t* word) { if (word != nullptr) *word = 0; }

  // ---- Drawing, caret and scrolling ----
  void Draw(const RECT& area) override;
  int32_t Idle() override;
  void BecomeTarget() override;
  void ResignTarget() override;
  void Activate() override;
  void Deactivate() override;
  void ParentResized(int32_t dh, int32_t dv) override;
  void AdjustScrollBars() override;
  // v clamped to 0..(document height - view height + 1); h is always 0.
  void ScrollTo(int32_t h, int32_t v) override;
  void ScrollToDoc(int32_t v, bool redraw);
  // Scroll-bar values to document positions and back (the scroll limit scales them).
  int32_t ValueOfPosition(int32_t position) const;
  int32_t PositionOfValue(int32_t value) const;
  void ScrollBy(int32_t dh, int32_t dv);
  POINT GetScrollPosition() const;
  int32_t ThumbToPosition(int32_t value) const { return PositionOfValue(value); }
  // Scrolls so the document rectangle (the caret's when null) is visible.
  void RevealSelection(const TextRect* rect = nullptr);
  void GetViewRect(TextRect* out) const;   // pane coordinates
  void GetCaretRect(TextRect* out);       // pane coordinates
  void InvalidateDocRect(const TextRect& rect);
  // Invalidates only what a selection change from [oldA, oldB) to [newA, newB) changes.
  void InvalidateSelectionChange(int32_t oldA, int32_t oldB, int32_t newA, int32_t newB);
  void InvalidateObject(CBodyObject* object);
  void GetContentSize(int32_t* width, int32_t* height) const;
  void Remeasure();
  // The caret: 0 show, 1 hide, 2 toggle.
  void Caret(int32_t mode);
  void HideCaret() { Caret(1); }
  void ShowCaret() { Caret(0); }
  bool CaretShown() const { return caretShown_; }
  int32_t DocumentHeight() const;
  int32_t ViewHeight() const { return viewRect.bottom - viewRect.top; }
  int32_t ScrollV() const { return viewRect.top; }
  // Re-wraps the whole text, keeping the top line in view when the width changed.
  void Rewrap();
  // LayoutPane: invalidation of a document rectangle.
  void InvalRect(const TextRect& rect) override;

  // ---- Hit testing, selection and mouse ----
  int32_t PositionAtPoint(POINT doc, TextPosition* out);
  int32_t PositionAtOffset(int32_t offset, int32_t endOfLine, TextPosition* out);
  int32_t OffsetAtPoint(POINT pane);
  POINT PointAtOffset(int32_t offset);
  void SetSelection(int32_t start, int32_t end) override;
  void SetSelectionFull(int32_t anchor, int32_t active, int32_t anchorEol, int32_t activeEol, bool redraw);
  void GetSelection(int32_t* start, int32_t* end) override;
  bool HasSelection() const { return anchor_.offset != active_.offset; }
  void SelectAllText();
  void SelectAllNoReveal();
  void MoveCaret(int32_t direction, bool extend);
  int32_t WordBounds(int32_t offset, bool backward, bool skipSpaces, bool spelling);
  void ParagraphBounds(int32_t* start, int32_t* end);
  void Click(POINT local) override;
  void AdjustCursor(POINT local) override;
  void AdjustCursorAt(POINT doc, const TextPosition& position);
  void ResetPositionCaches();
  // Ends composition and pop-ups, closes tool windows, takes the find target and clears
  // the link status: what a click or a key does first.
  void PrepareForInput();
  // The drop-position mark while a drag passes over (-1 removes it).
  void ShowDropCaret(int32_t offset, int32_t endOfLine);
  // Switched off: the drop-position mark goes.
  void SetActiveFrame(int32_t on);
  // The top-level window the pane sits in (its status bar), or null.
  CWin* TopWindow();
  int32_t ClickCount() const { return clickCount_; }
  int32_t MouseTracking() const { return mouseTracking_; }
  const TextPosition& Anchor() const { return anchor_; }
  const TextPosition& ActiveEnd() const { return active_; }
  CBodyObject* CurrentObject() const { return currentObject_ != nullptr ? currentObject_ : mainBody_; }

  // ---- Typing, insertion, deletion and style ----
  int32_t InsertText(const uint8_t* text, int32_t length, int32_t merge, int32_t undoKind);
  int32_t InsertTextWithStyle(int32_t offset, const uint8_t* text, int32_t length, const CharFormat& spec, int32_t flag);
  int32_t InsertStyledText(int32_t offset, const uint8_t* text, int32_t length, CStyle* style,
                           const StyleChange& mask, CBodyObject* object, int32_t flag);
  int32_t InsertRawText(int32_t offset, const uint8_t* text, int32_t length);
  void AppendText(int32_t length, const uint8_t* text);
  void AppendTextInRuns(const uint8_t* text, int32_t length);
  int32_t InsertLiteral(const uint8_t* text, int32_t length);
  int32_t DeleteRange(int32_t start, int32_t end, int32_t undoKind, bool rewrap);
  void DeleteSelection(int32_t undoKind);
  void ClearAllText();
  int32_t InsertRule(int32_t offset, bool recordUndo);
  int32_t InsertPageBreak(int32_t offset, bool recordUndo);
  void Cut();
  void Copy();
  void PasteCommand();
  void PasteQuoted(int32_t quoted, int32_t dataType);
  void Clear();
  void ApplyStyleChange(const StyleChange& mask, CStyle* style);
  void ApplyStyleWithUndo(const StyleChange& mask, CStyle* style, bool recordUndo);
  void ApplyStyleSpec(const uint8_t spec[16]);
  CStyle* MakeStyleForObject(CBodyObject* object, const CStyle* base);
  void MarkComposition(int32_t start, int32_t end);
  void RewrapFrom(int32_t offset, int32_t end);
  // While deferred, text changes mark their lines and leave the laying out to the caller's
  // one Reflow at the end (a run of many edits, as Replace All makes).
  void SetReflowDeferred(bool on) { deferReflow_ = on; }
  // The style the next typed character would get (a new style the caller disposes of).
  CTextStyle* TypingStyle();
  bool PendingStyle() const { return pendingFlag_; }
  // The style the format windows show for the selection: the pending typing style when
  // there is one, else the common style of the selected runs (at a caret the character's
  // before it), into *style; *summary says which of its values every run shares. 1, or 0
  // (both untouched) for a document without runs.
  int32_t SelectionFormat(CTextStyle* style, StyleChange* summary);
  // Tells the open Format Text window the style at the selection (the state hook below).
  void UpdateFormatState(const CStyle* style, const StyleChange& summary);

  // ---- Edit records ----
  void RecordFormatting(int32_t kind, int32_t offset, int32_t length, std::unique_ptr<CDocParcel>* snapshot);
  void RecordEdit(int32_t kind, int32_t offset, const uint8_t* text, int32_t length,
                  std::unique_ptr<CDocParcel>* parcel);
  void RecordTyping(int32_t kind, int32_t offset, const uint8_t* text, int32_t length);
  void RecordStyleChange(int32_t kind, int32_t offset, std::unique_ptr<EditRecord>* snapshot);
  void FlushTyping();
  void FlushClear();
  void EndComposition();
  // The undo boundary: the current action is joined with the one recorded next.
  void CloseOpenStep();
  void ApplyUndoRecord(int32_t code, EditRecord* record, int32_t rewrap);
  void ReapplyUndoRecord(int32_t code, EditRecord* record);

  // ---- Editing interface: parcels, pasting, smart spacing ----
  int32_t NotifyInsert(int32_t offset, const uint8_t* text, int32_t length);
  void NotifyDelete(int32_t offset, int32_t length);
  int32_t InsertText(const uint8_t* text, int32_t length, const CharFormat* spec, bool redraw, int32_t undoKind);
  int32_t InsertStyledAt(int32_t offset, const uint8_t* text, int32_t length, const CharFormat* spec,
                         int32_t undoKind);
  int32_t InsertTextAtEnd(const uint8_t* text, int32_t length, const CharFormat* spec, bool redraw,
                          int32_t undoKind);
  int32_t Paste(int32_t dataType);
  void PasteSpecial();
  int32_t PasteParcel(CDocParcel* parcel, int32_t undoKind, int32_t* caret, bool redraw, bool mark);
  int32_t InsertParcel(int32_t offset, CDocParcel* parcel, bool redraw, bool mark);
  void AdjustInsertion(int32_t* start, int32_t* end, bool reflow);
  void ExtendForSmartCut(int32_t* start, int32_t* end);
  int32_t CanAcceptParcel(CTransferData* data, int32_t item);
  int32_t NextPasteType(int32_t* cursor, CTransferData* data);
  int32_t CountPasteTypes(CTransferData* data);
  int32_t CanPasteType(int32_t type, CTransferData* data);
  void MarkPageBreaks(int32_t start, int32_t end);
  void FitLastRun(int32_t length);
  int32_t CopyRangeToParcel(int32_t offset, int32_t length, CDocParcel* parcel, bool byReference);
  static int32_t SameStyleSpec(const CharFormat& a, const CharFormat* b);
  // Letters and digits of code page 1252, the apostrophes and the right single quote.
  static bool IsWordChar(uint8_t c);
  // The word characters of spelling mode (digits, letters, 0x00; no apostrophe).
  static bool IsSpellingWordChar(uint8_t c);

  // ---- Drag and drop, files and images ----
  int32_t DragAction(int32_t phase, int32_t flags, int32_t x, int32_t y, CTransferData* data) override;
  int32_t DragDropAction(int32_t action, CTransferData* data, POINT doc, int32_t keyState);
  void StartDrag();
  // A file (Windows path) at the selection; null asks the user. 1 or 0.
  int32_t InsertFile(const char* path, bool redraw = true);
  CDocImage* GetImage(std::vector<uint8_t>* data, int32_t dataType, int32_t width, int32_t height, uint32_t crc,
                      const char* name);
  int32_t AddImage(CDocImage** image, bool download);
  int32_t HasImage(const CDocImage* image) const;
  int32_t DeleteImage(CDocImage* image);
  // An image's data arriving by name while the pane notes images loading (else nothing).
  void ImageArrived(const char* name, std::vector<uint8_t>* data);
  // The pane notes an embedded image whose data is being fetched (+1) or no longer (-1).
  void NoteLoadingImage(int32_t delta) { loadingImages_ = std::max(0, loadingImages_ + delta); }
  int32_t LoadingImages() const { return loadingImages_; }
  int32_t DropOffset() const { return dropOffset_; }
  void GetDroppedRange(int32_t* start, int32_t* end) const { *start = droppedStart_, *end = droppedEnd_; }

  // ---- Links ----
  int32_t GetLinkAt(int32_t offset, char* buffer, int32_t size, TextRect* rect, int32_t* start, int32_t* end);
  int32_t LinkAtPoint(POINT pane, char* buffer, int32_t size, TextRect* rect, int32_t* start, int32_t* end);
  bool SelectionHasLinks(bool all);
  // Completes the address with its scheme and opens it. 1 when it was handed over.
  int32_t OpenLink(char* buffer, int32_t kind);
  // The link at the selection start, else the first inside the selection, completed with its
  // scheme as Open Link completes it; empty when there is none.
  std::string SelectedLink();
  void RescanLinks();
  bool CanChangeRange(uint32_t start, uint32_t end, uint32_t flags) override;
  void MarkRange(uint32_t start, uint32_t end, int32_t kind) override;

  // ---- Commands, keys and menus ----
  int32_t DoCommand(int32_t command) override;
  int32_t DoKey(int32_t character, int32_t key) override;
  void UpdateMenus() override;
  // Enables the Text menu's commands and checks the style at the selection in it.
  void MarkStyleMenus();
  // The command chain's style commands that reach the pane (the Font menu, sizes, a size
  // step, plain): mode 1 font, 2 face, 4 size, 16 size step, applied as a format command
  // is, with undo. The other modes and a read-only pane change nothing.
  void SetTextStyle(int32_t mode, const TextStyleRec& style) override;
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void ClearLinkStatus();
  void FormatSelection();

  // ---- Printing, find, tool windows ----
  void PrintView(CPrintJob* job) override;
  int32_t FindText(const char* pattern, int32_t flags) override;
  int32_t FindTextFrom(const uint8_t* pattern, int32_t patternLength, int32_t start);
  // Closes the typing step and replaces the selection with the text (one "Replace" step):
  // what the replace window's Replace and Replace All do with each match. 1, or 0 when the
  // selection is outside the text.
  int32_t ReplaceSelection(const uint8_t* text, int32_t length);
  // The range [start, start + length) may be changed (tests: 1 text, 2 special attributes,
  // 4 a link at the start, 8 word characters around it, 0x10 objects).
  bool CanChangeText(const uint8_t* text, int32_t start, int32_t length, uint32_t tests);
  int32_t AttachToolWindow(CWin* window);
  int32_t DetachToolWindow(CWin* window);
  void CloseToolWindows();
  bool HasToolWindows();
  int32_t AutoCheckSpelling();
  void SpellStepForward(int32_t start, int32_t end);
  FindState& Find();

  // ---- Spelling client (CSpellChecker) ----
  CTextPane* GetPane() override { return this; }
  int32_t BeginCheckRange() override;
  void EndCheck(int32_t final) override;
  int32_t NextCheckWord(const uint8_t** word, int32_t* length) override;
  int32_t IsCheckable(const uint8_t* word, int32_t length) override;
  void ReplaceWord(SpellWord* word) override;
  void ShowWord(SpellWord* word, int32_t select) override;
  void CloseSpelling() override;
  void SaveOptions() override;
  void ShowSpellingStatus(int32_t done) override;
  void SpellingFinished() override;

  // ---- Preferences ----
  void LoadDefaultStylePrefs();
  void LoadLinkStylePrefs();
  void LoadQuotedStylePrefs();
  void LoadDisplayPrefs();
  void LoadSpellingPrefs();
  void OnPrefChanged(int32_t id, const void* data, int32_t length);
  void SaveSpellingPrefs();
  CTextStyle* DefaultStyle() { return default_.get(); }
  CTextStyle* LinkStyle() { return link_.get(); }
  CTextStyle* QuotedStyle() { return quoted_.get(); }
  const StyleChange& LinkOverride() const { return linkOverride_; }
  const StyleChange& QuotedOverride() const { return quotedOverride_; }
  int32_t Magnification() const { return magnification_; }
  bool AlwaysShowImages() const { return alwaysShowImages_; }
  CGlobalPrefs* Preferences() const { return prefsClient_.Prefs(); }

  // The style a run is drawn and measured with (overlays applied); layout's filter.
  CStyle* EffectiveStyle(CStyle* own);
  void DropEffectiveStyles() { effective_.clear(); }

  // ---- State (fields of the pane) ----
  int32_t editable_ = 1;
  int32_t rich_ = 1;
  int32_t picturesAllowed_ = 1;
  int32_t modified_ = 1;
  int32_t spellChecked_ = 0;
  int32_t replaceEnabled_ = 0;
  int32_t linkStatusShown_ = 0;
  int32_t debug_ = 0;
  int32_t trace_ = 0;
  int32_t busy_ = 0;
  int32_t lastKey_ = 0;
  int32_t loadingImages_ = 0;
  int32_t statusInUse_ = 0;
  int32_t scrollLimit_ = 32000;
  int32_t scrollBarsDirty_ = 0;
  int32_t wrappedSincePaint_ = 0;
  int32_t printing_ = 0;
  int32_t drawingLines_ = 0;
  int32_t selectionOutlined_ = 0;
  int32_t runAffinity_ = 0;
  int32_t keepGoal_ = 0;
  int32_t goalColumn_ = 0;
  int32_t compositionStart_ = -1, compositionEnd_ = -1;
  int32_t literalStart_ = -1, literalEnd_ = -1;
  TextRect textRect_{0, 0, 0, 0};

 private:
  friend class CTextUndoClient;
  friend class CPaneDocument;
  struct FloatingRect {
    CBodyObject* object;
    BodyRect rect;
  };

  // textpane.cpp
  void ComputeTextRect();
  void Relayout();
  // textdraw.cpp
  void DrawCaretBar(bool on);
  void DrawSelectionChange(int32_t oldA, int32_t oldB, int32_t newA, int32_t newB);
  void InvalidateRange(int32_t from, int32_t to);
  void OutlineSelection(bool on);
  bool ShowActiveSelection();
  void SetScrollBar();
  // textselect.cpp
  void StoreSelection(const TextPosition& anchor, const TextPosition& active, bool redraw);
  void UpdateCurrentObject();
  int32_t SnapOutOfObject(int32_t offset, bool forward);
  int32_t LineIndexAt(int32_t offset) const;
  void ClickSelect(const TextPosition& position, POINT local);
  int32_t TrackMouse(POINT doc, bool final);
  void EndTracking();
  void AutoScroll(int32_t command);
  // textedit.cpp
  int32_t InsertCore(int32_t offset, const uint8_t* text, int32_t length, CStyle* style, CBodyObject* object);
  int32_t DeleteCore(int32_t offset, int32_t length);
  void AfterTextChange(int32_t offset, int32_t delta);
  CStyle* CaretRunStyle(int32_t offset, bool* extendable);
  // textundo.cpp
  EditRecord* LastRecord(int32_t* kind);
  void MakeStep(int32_t kind, std::unique_ptr<EditRecord> record);
  void InsertRecordContent(EditRecord* record);
  // texteditor.cpp
  // A picture whose image came without its data is asked for at the server the parcel's
  // descriptor names.
  int32_t MergeParcelRun(int32_t* position, const CStyleRun* run, const StyledDoc& source, int32_t* consumed,
                         bool mark, const ParcelDescriptor& from);
  // textcommands.cpp
  void StyleCommand(int32_t command);
  void DebugAction(int32_t character);
  bool TypeCharacters(int32_t first);
  void RunIme(WPARAM wparam, LPARAM lparam, bool* handled);

  CPaneDocument doc_;
  std::unique_ptr<TextLayout> layout_;
  std::unique_ptr<CTextUndoClient> undo_;
  CBodyText* mainBody_ = nullptr;  // owned (placeholder object of the whole text)
  CBodyObject* currentObject_ = nullptr;  // not owned: an object of the document, or null

  TextPosition anchor_{};
  TextPosition active_{};
  TextPosition lastHit_{};

  TextStylePtr default_, link_, quoted_, fixed_, zone_, pending_, working_;
  CFontDef* defaultFont_ = nullptr;  // owned records the preferences name
  CFontDef* linkFont_ = nullptr;
  CFontDef* quotedFont_ = nullptr;
  StyleChange linkOverride_{{0, 0, 0, 0}};
  StyleChange quotedOverride_{{0, 0, 0, 0}};
  StyleChange fixedChange_{{0, 0xFFFFFF8Bu, 0, 0}};
  StyleChange pendingMask_{{0, 0, 0, 0}};
  bool pendingFlag_ = false;
  int32_t magnification_ = 100;
  bool alwaysShowImages_ = false;
  std::unordered_map<CStyle*, StylePtr> effective_;

  // The preferences client: routes changes of 2000-2407 to OnPrefChanged.
  class PrefsClient : public CPrefsClient {
   public:
    PrefsClient(CTextPane* pane, CGlobalPrefs* store) : CPrefsClient(2000, 2407, store), pane_(pane) {}
    void PrefsChanged(int32_t id, int32_t value, int32_t type, const void* data, int32_t length) override;

   private:
    CTextPane* pane_;
  };
  PrefsClient prefsClient_;

  bool caretShown_ = false;
  uint32_t nextBlink_ = 0;
  int32_t clickCount_ = 0;
  uint32_t lastClickTick_ = 0;
  POINT lastClickPoint_{-1000, -1000};
  int32_t mouseTracking_ = 0;
  // The running click: its mode and what it started with.
  struct ClickState {
    bool active = false;
    bool extend = false;
    bool rightButton = false;
    bool maybeDrag = false;   // pressed inside a selection: a move of more than 8 pixels drags
    bool linkMode = false;
    bool objectMode = false;
    POINT downPoint{0, 0};    // document coordinates
    int32_t anchorStart = 0, anchorEnd = 0;  // the word or paragraph the click started on
    int32_t linkStart = 0, linkEnd = 0;
    CBodyObject* object = nullptr;
    POINT mouse{0, 0};        // last pane point seen
  } click_;
  bool qArmed_ = false;
  bool deferReflow_ = false;  // a deletion whose caller re-wraps afterwards
  bool rescanning_ = false;   // a whole-text link pass runs
  std::string statusFormats_[2];  // the spelling status texts, read once
  int32_t nextCheck_ = 0;     // where the next spelling word is looked for
  bool linksChanged_ = false;
  bool rightClick_ = false;  // the mouse-down being handled is the right button's
  int32_t dropMark_ = -1;    // where the drop-position mark is drawn, -1 when none
  int32_t markEol_ = 0;

  int32_t dropOffset_ = -1;
  int32_t droppedStart_ = 0, droppedEnd_ = 0;
  int32_t dragging_ = 0;
  int32_t ownDrag_ = 0;

  CWin* toolWindows_[4] = {nullptr, nullptr, nullptr, nullptr};  // not owned
  std::unique_ptr<FindState> find_;

  // Open Link: the address waiting for its 3 ticks.
  std::string pendingLink_;
  int32_t pendingLinkKind_ = 0;
  uint32_t pendingLinkDue_ = 0;

  std::vector<LineRecord> printLines_;
  bool printLaidOut_ = false;
};

// A one-line text for a body object (how it reads as plain text): at most 255 bytes,
// line feeds dropped. The length written; 0 when size is below 255 or there is no object.
int32_t DescribeObject(const CBodyObject* object, char* buffer, int32_t size);

// Registers the pane's tool-window makers (the form-based windows do so at start-up).
// Each answers the opened window, or null when it could not be made.
typedef CWin* (*FormatWindowMaker)(CTextPane* pane, int32_t kind);  // kind: 300, 307, 308
typedef CWin* (*PasteSpecialMaker)(CTextPane* pane);
void SetFormatWindowMaker(FormatWindowMaker maker);
// Shows a style in a pane's open Format Text window (installed with the window makers).
typedef void (*FormatStateShower)(CWin* formatTextWindow, const CStyle* style, const StyleChange& summary);
void SetFormatStateShower(FormatStateShower shower);
void SetPasteSpecialMaker(PasteSpecialMaker maker);
