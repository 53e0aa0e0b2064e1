// CForm: the pane that shows a form. A tree of boxes under one root pane box, built from a
// form template (formtemplate.h), drawn into the pane and driven by keys, clicks and
// commands. The rest of the client reaches a form's fields through the box access
// functions here (by box id and sub-index) and learns what the user does through the form
// operations OnBoxAction, OnBoxDefault and OnFormEvent, which owners replace, and the pane's
// state flag, set when the user changed something.
#pragma once

#include <cstdint>
#include <memory>

#include "client/forms/formtemplate.h"
#include "client/forms/group.h"
#include "client/objects/boxhostpane.h"
#include "runtime/klres.h"

class CBoxIndex;
class CPaneBox;
class CTextSink;

inline constexpr int32_t kClassIdButton = 35;
// The toolbar form (client/windows): some boxes act otherwise on a toolbar.
inline constexpr int32_t kClassIdToolBarForm = 45;
inline constexpr int32_t kClassIdStringField = 17;

// The view number of the choice lists that fields open as editors or popups, and of the
// in-place text editors.
inline constexpr int32_t kViewChoiceList = 32002;
inline constexpr int32_t kViewInPlaceEditor = 32000;

// Commands of the form.
enum : int32_t {
  kCmdClearHighlights = 15,
  kCmdCloseEditor = 16,
  kCmdEditCut = 18,
  kCmdEditPaste = 20,
  kCmdDuplicationAdd = 111,
  kCmdDuplicationDelete = 112,
  kCmdDuplicationInsert = 113,
  kCmdOpenEditor = 250,
  kCmdBoxChanged = 251,
  kCmdBoxDefault = 257,
  kCmdBoxClick = 258,
  kCmdDeselect = 262,
  kCmdSelect = 263,
  kCmdCloseEditorOrPopup = 255,
  kCmdPostParameter1 = 279,
  kCmdPostParameter2 = 280,
};

// The most rows a list, array or duplication group takes through AddRow.
inline constexpr int32_t kMaxFormRows = 1024;

// A list's own mouse tracking sets it when the pointer entered the list while the button was
// held; the form clears it at every mouse-down and starts no drag for that click.
extern int32_t gNoDragFlag;

class CForm : public CBoxHostPane {
 public:
  CForm();
  // Disposes the root (and every box) and the editor.
  ~CForm() override;

  const PropertyEntry* GetDescriptor() override;
  int32_t IsKindOf(int32_t classId) override;

  // --- What the boxes ask of their host. ---
  CForm* AsForm() override { return this; }
  int32_t GetFormMode() override { return mode; }
  // The form's event operation: the base does nothing.
  void OnFormEvent(CBox* box, const FormEventRecord& record) override;
  void KeepTemplateOrder() override { autoOrder = 0; }
  // While an editor is open, the editor's flag.
  int32_t GetStateFlag() override;

  // --- Handler chain and view. ---
  void UpdateMenus() override;
  int32_t DoCommand(int32_t command) override { return HandleCommand(command); }
  int32_t DoKey(int32_t character, int32_t key) override { return HandleKey(character, key); }
  void BecomeTarget() override;
  void ResignTarget() override;
  void Click(POINT local) override { HandleClick(local.x, local.y); }
  void Draw(const RECT& area) override;
  void AdjustCursor(POINT local) override;
  void GetContentBounds(RECT* rect) override;
  // Prints page by page, each page ending where no box is cut (PrintPage).
  void PrintView(CPrintJob* job) override;

  // --- Opening (formtemplate.cpp). ---
  // Builds the form from a template resource: 0, -1 for a missing resource, or IByHandle's
  // answer. With makeEditable, boxes marked editable-on-request become editable.
  KLErr IByResource(KLOSType type, int32_t id, int32_t makeEditable, uint32_t tag);
  // Boxes marked editable-on-request become editable (and take the focus).
  void MakeEditableOnRequest();
  // Builds the box tree from a template: 0, -1 for an alias or an unrecognised template, or
  // the reader's error (the boxes read before it stay).
  KLErr IByHandle(KLHandle handle, uint32_t tag);
  // Builds from template bytes (the handle's contents).
  KLErr IByBytes(const uint8_t* bytes, size_t length, uint32_t tag);
  // Makes the root (a CPaneBox); null when memory runs out.
  virtual CPaneBox* CreateRootBox();

  // --- Box access. The functions taking a box accept none and then report failure. ---
  // The box with the id (and sub-index) as the root's walk finds it; a large form answers
  // through its box index (boxindex.h).
  CBox* GetBoxPtr(int32_t id, int32_t subIndex, int32_t recurse = 1);
  CGroup* GetBoxByID(int32_t id);
  // A box with its subtree entered the form's tree (CGroup::InsertChild): the index takes it.
  void BoxEntered(CBox* box);
  CPaneBox* GetRootBox() { return root; }
  void GetRootBounds(RECT* rect);
  // 1, or 0 for no box.
  int32_t SetBoxLong(CBox* box, int32_t value);
  // 1 with the value; 0 with 0x80000000 for no box or a box without a number.
  int32_t GetBoxLong(CBox* box, int32_t* value);
  // 1 when every byte was taken, else 0. A box being edited also reloads its editor.
  int32_t SetBoxData(CBox* box, const void* bytes, int32_t length);
  int32_t SetBoxText(CBox* box, const void* bytes, int32_t length);
  // *length in: room; out: the count copied. 1, or 0 for no box.
  int32_t GetBoxData(CBox* box, void* buffer, int32_t* length);
  int32_t GetBoxText(CBox* box, void* buffer, int32_t* length);
  // The data as a length-prefixed string of at most min(max, 255) characters: 1, or 0 for no
  // box (then the string is empty).
  int32_t GetBoxPString(CBox* box, unsigned char* string, int32_t max);
  // Adds a row to the list, array or duplication group with the id (a given box, else one the
  // group makes): the row (the row's box with the id in a duplication group), or null when
  // there is no such group, it has more than 1024 rows or no row could be made.
  CBox* AddRow(int32_t id, int32_t index, CBox* box);
  CBox* AddRowLong(int32_t id, int32_t index, int32_t value);
  CBox* AddRowPString(int32_t id, int32_t index, const unsigned char* string);
  CBox* AddRowData(int32_t id, int32_t index, const void* bytes, int32_t length);
  // 0, or -1 when there is no such group or row.
  int32_t RemoveRow(int32_t id, int32_t index);
  // Extra data under key 80 of the box with the id, then the box redrawn: 0, -1 without a
  // box, or the memory error.
  KLErr SetBoxExtraData(int32_t id, const void* bytes, int32_t length);
  KLErr SetBoxExtraDataFromHandle(int32_t id, KLHandle handle);
  // 1 with the frame (the parent's for a negative sub-index), 0 when there is no such box.
  int32_t GetBoxFrameRect(int32_t id, int32_t subIndex, RECT* rect);
  void SetBoxActive(int32_t id, int32_t on);
  // Lays the boxes out again after some were moved, shown or hidden; an open editor goes
  // with its box.
  void LayoutBoxes();
  // Moves an open editor with its box after a layout moved the box from `before`.
  void KeepEditorOnCurrent(const RECT& before);
  // Sets or clears the disabled bit of a page of the main tab group with the id.
  void DisableTab(int32_t id, int32_t page);
  void EnableTab(int32_t id, int32_t page);
  // Selects a page of the main tab group with the id.
  void SelectTab(int32_t id, int32_t page);
  void SetMode(int32_t newMode);
  int32_t GetMode() const { return mode; }

  // --- Focus (formfocus.cpp). ---
  void EditCurrentBox(int32_t how);
  void SetCurrentBox(CBox* box, int32_t action);
  // The group's id and the box's index in it (a box under the root: its id and 0); -1 when
  // there is no current box.
  void GetFocusBoxID(int32_t* id, int32_t* subIndex);
  void RevealBox(CBox* box);
  // 1 when a box was chosen and revealed, else 0.
  int32_t FocusFirstBox(int32_t emptyOnly, CBox* under);
  void SetDefaultButton(int32_t id, int32_t permanent);
  // 1 when an active default button took Return.
  int32_t PressDefaultButton();
  CBox* FindNextBox(CBox* from, int32_t backwards, int32_t* wrapped, int32_t key);
  // Gives a box inserted into a group its place in the keyboard order.
  void InsertInKeyOrder(CBox* box);
  // Many boxes added at once (a view refilled): while the form numbers its keyboard order
  // itself, boxes inserted between Begin and End are numbered once at the last End, in the
  // form's own order, rather than each insertion shifting every box after it. A form that
  // keeps its template's order places each box as it comes. Calls nest.
  void BeginKeyOrderBatch() { ++keyOrderBatch_; }
  void EndKeyOrderBatch();
  // Clears the highlight of every box.
  void ClearHighlights();

  // --- Editing. ---
  virtual void OpenEditor();
  // Selects the whole text of an open text editor (not of a choice list).
  void SelectEditorText();
  // Forgets the last key, then CommitEditPane.
  int32_t CommitEdit();
  // 1 (or OnBoxAction's answer) when committed, 0 when the editor refused to close.
  int32_t CommitEditPane();
  void CloseEditPane();

  // --- Walking. ---
  int32_t ForEachBox(int32_t id, int32_t mode, BoxCallback callback, void* data);
  int32_t GetHilitedIndexes(int32_t id, int16_t* list, int32_t* count);
  // The nth box (from 0) in tree order with the id, or null.
  CBox* FindNthBox(int32_t id, int32_t n);

  // --- Events (forminput.cpp). ---
  int32_t HandleKey(int32_t character, int32_t key);
  void HandleClick(int32_t x, int32_t y);
  int32_t HandleCommand(int32_t command);
  // Builds the event record and hands it to the box (the form without one).
  void SendFormEvent(CBox* box, int32_t action);
  // Commands 111-113 on the duplication list with the id: add a row at the end, delete the
  // selected row, insert a row before it.
  void DuplicationCommand(int32_t command, int32_t listId);

  // --- Form operations that owners give their meaning. ---
  // A box's value changed or the box was activated; the base answers 1.
  virtual int32_t OnBoxAction(CBox* box);
  // Return or a double click on a box: the base posts doubleClickCommand when set.
  virtual void OnBoxDefault(int32_t x, int32_t y, CBox* box);
  virtual void BeginDrag(CBox* box);
  // A field's extension asks for the field's value to go to the server: the owner's sending
  // of field data answers; the base has none (5005).
  virtual int32_t SendFieldValue(CBox* box);
  // Runs after a form is opened and whenever its content changed: numbers the keyboard
  // order while it is automatic.
  virtual void SetDirty();
  // Draws an owner-draw box; the base writes "\tOwnerDraw" 10 pixels below the point.
  virtual void DrawOwnerDrawBox(CBox* box, int32_t parts, const RECT& rect);

  // --- The rest. ---
  // Writes every box's value to the sink: 0 or the first failure (the sink is not disposed).
  int32_t CaptureText(CTextSink* sink) override;
  void SetFormBounds(const PropRect& rect);
  void GetSelectionRect(RECT* rect);
  // The bottom of the page that ends where no box is cut; *state -1 when the form ends here.
  int32_t PrintPage(const RECT& page, int32_t draw, int32_t* state);

  // Thin calls by id.
  int32_t SetBoxDataByID(int32_t id, int32_t subIndex, const void* bytes, int32_t length);
  void FocusBox(int32_t id, int32_t subIndex);
  // 0 when the group does not exist or holds more than 1024 boxes, else 1.
  int32_t AddBoxToGroup(int32_t groupId, int32_t index, CBox* box);
  // As above for a group already found (null: 0), for callers that add many boxes.
  int32_t AddBoxToGroup(CGroup* group, int32_t index, CBox* box);

  // The editor as a box-host pane (text editors), or null (no editor, or a choice list).
  CBoxHostPane* EditorHost() const;

  CPane* editor = nullptr;  // a subview of the form: owned through the view tree
  int16_t shownDefault = 0;
  int16_t defaultButton = 0;
  int32_t orderReady = 0;
  CPaneBox* root = nullptr;  // owned
  CBox* current = nullptr;   // not owned
  CBox* previous = nullptr;  // not owned
  POINT clickPoint{};
  int32_t lastKey = 0;
  int32_t lastVirtualKey = 0;
  int32_t doubleClicked = 0;
  int32_t doubleClickCommand = 0;
  int32_t streamVersion = 0;
  uint32_t templateTag = 0;
  int32_t autoOrder = 1;
  int32_t mode = 0;

 protected:
  int32_t keyOrderBatch_ = 0;    // open BeginKeyOrderBatch calls
  int32_t keyOrderStale_ = 0;    // a box came in while the batch was open
  CBox* lastClicked_ = nullptr;  // not owned: compared only
  CBox* helpBox_ = nullptr;      // the box under the pointer for status help; compared only
  std::unique_ptr<CBoxIndex> boxIndex_;  // made at the first look-up

 private:
  int32_t MoveFocus(int32_t backwards, int32_t key, int32_t shiftHeld);
  // Shows the pages of the tab groups that enclose the box.
  void RevealPages(CBox* box);
  void ClickBox(CBox* box, int32_t x, int32_t y, bool doubleClick);
  CGroup* RowGroup(int32_t id, CBox** rowBox);
  void DisposeTree();
};

// Holds a form's keyboard-order batch open for a scope.
class CKeyOrderBatch {
 public:
  explicit CKeyOrderBatch(CForm* form) : form_(form) { form_->BeginKeyOrderBatch(); }
  ~CKeyOrderBatch() { form_->EndKeyOrderBatch(); }
  CKeyOrderBatch(const CKeyOrderBatch&) = delete;
  CKeyOrderBatch& operator=(const CKeyOrderBatch&) = delete;

 private:
  CForm* form_;
};

// Shows a single tab group's page in its main tab group (tabgroup.cpp).
void RevealTabPage(CBox* page);

// The default button of a freshly built form: the first class-35 box with the default look
// in tree order (0 when there is none or it is inactive).
int32_t FindDefaultButtonID(CGroup* root);
