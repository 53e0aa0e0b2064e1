// Form documents: the client object that shows one server object through a form (CFormDoc)
// and the form pane it puts in its window (CDirectoryForm). The document takes the open
// reply, chooses the form template, builds its window and pane, fills the pane from the
// object data the server streams (header, name lists, subject, field records, end of data)
// and sends the user's changes back as field records: each box with an id of 1000 or more
// as one field (SendBoxDataToServer), form events when the form asks for them, and the
// whole form as a property-list stream (field 8008).
//
// Ownership: like every server-object window the document belongs to its session's object
// list; its frame window holds the pane in its view tree, and the pane only points back at
// the document.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/app/documents.h"
#include "client/app/serverobjwindow.h"
#include "client/forms/form.h"
#include "client/forms/stringfields.h"
#include "client/graphics/transfer.h"
#include "runtime/klres.h"

class CBox;
class CFormDoc;
struct DragRecord;

// A row of the attachment list (box 13): one entry of the document's item list (a slot
// array of 160-byte item records, as received), drawn as its icon (7020 for an entry with
// status flag B 0x04, else the entry's own colour icon, else its kind's), its name 20 pixels
// in and its size right-aligned 5 pixels from the right edge. Its long is the entry's number.
class CMLItemBox : public CStringField {
 public:
  int32_t GetLong(int32_t* value) override {
    *value = itemNumber;
    return 1;
  }
  int32_t SetLong(int32_t value) override {
    itemNumber = value;
    return 1;
  }
  void DrawContent(int32_t parts) override;
  // The icon the row shows; 0 when its entry is gone.
  int32_t IconId() const;
  // "12K", "3M", or empty when the entry is gone.
  std::string SizeText() const;

  int32_t itemNumber = 0;
  CSlotArray* items = nullptr;  // not owned: the document's item list outlives its form

 private:
  const uint8_t* Record() const;
};

// Templates with their own treatment.
inline constexpr int32_t kFormIdNoForm = 95;
inline constexpr int32_t kFormIdDocument = 96;
inline constexpr int32_t kFormIdMessage = 141;
inline constexpr int32_t kFormIdImageMessage = 136;
inline constexpr int32_t kFormIdImageRequest = 140;
inline constexpr int32_t kFormIdLoading = 155;
inline constexpr int32_t kFormIdQuickSetup = 90;
inline constexpr int32_t kFormIdRegistered = 109;
inline constexpr int32_t kFormIdAutoRegister = 110;
inline constexpr int32_t kFormIdVoiceGreeting = 71;
inline constexpr int32_t kFormIdSearch = 8000;
inline constexpr int32_t kFormIdCalendarEvent = 161;
inline constexpr int32_t kFormIdCalendarTask = 163;

// The window-frame word of a template that has none.
inline constexpr int32_t kDefaultFrameAttrs = 0x179;
// The status bar a document window carries when its frame word asks for one.
inline constexpr int32_t kDocStatusBarId = 758;

// Form data field types (the word that starts every value sent or received).
enum : uint16_t {
  kFieldTypeText = 0,
  kFieldTypeCheck = 6,
  kFieldTypeShort = 7,
  kFieldTypeLong = 14,
  kFieldTypeTyped80 = 80,
  kFieldTypeTyped118 = 118,
  kFieldTypePlain = 100,
  kFieldTypePicture = 101,
  kFieldTypePress = 110,
  kFieldTypeRowCount = 113,
  kFieldTypeAttrs = 114,
  kFieldTypeFocus = 115,
  kFieldTypeEvent = 117,
  kFieldTypeRecord16 = 121,
  kFieldTypeRaw = 122,
  kFieldTypeCommand = 123,
  kFieldTypeFocusSelection = 124,
};

// Fields with one meaning in every form.
enum : int32_t {
  kFieldSubject = 9,
  kFieldWindowBounds = 17,
  kFieldServerNotice = 8000,
  kFieldProgress = 8002,
  kFieldRebuild = 8003,
  kFieldSound = 8004,
  kFieldFormTemplate = 8008,
  kFieldFormEvent = 8009,
  kFieldObjectName = 8010,
  kFieldFormOptions = 8011,
  kFieldQuestion = 8012,
  kFieldToFront = 8013,
  kFieldInternetHeader = 8014,
  kFieldOpenURL = 8016,
};

// Form option bits (field 8011).
enum : uint32_t {
  kFormOptionFocusEvents = 0x01,
  kFormOptionClickEvents = 0x02,
  kFormOptionKeyEvents = 0x04,
  kFormOptionNoOpenByName = 0x100,
  kFormOptionReadOnly = 0x200,
};

// Object attribute bits a form document reads.
enum : uint32_t {
  kAttrDeletable = 0x04,
  kAttrEditable = 0x20,
  kAttrWantsBounds = 0x40,
  kAttrProperties = 0x80000,
};

// Form 109's account boxes; its password is at most 12 characters, at close as on saving.
inline constexpr int32_t kBoxRegisteredUserId = 1029;
inline constexpr int32_t kBoxRegisteredPassword = 1031;
inline constexpr int32_t kRegisteredPasswordMax = 12;
inline constexpr int32_t kErrOutOfRange = 6005;  // "That item is out of range."
// The largest sub-index a field record may carry.
inline constexpr int32_t kMaxFieldSubIndex = 1024;
// Codes of the form document.
inline constexpr int32_t kErrTooManyRows = 4051;      // "The maximum number of items in the list..."

// The template type of a form id: 'QVuf' for 128-7899, else 'QVft' (the built-in ones).
KLOSType FormResTypeForID(int32_t formId);
// The field type of a box's value property (property id, property type), and of a property
// type alone; -1 for a property type without one (logged).
int32_t PropToFldType(int32_t propertyId, int32_t propertyType);
int32_t PropDataKindToFldType(int32_t propertyType);
// The toolbar of a document window: object type, form id and whether it is editable or an
// unsent message.
int32_t ToolbarIdFor(int32_t objectType, int32_t formId, bool editable, bool unsentMessage);

// The 16-byte event record of request 9, field type 117, big-endian.
struct FormEventWire {
  static constexpr int32_t kAction = 0, kMouseX = 2, kMouseY = 4, kShift = 6, kCharacter = 8, kVirtualKey = 10,
                           kTime = 12, kSize = 16;
};
static_assert(FormEventWire::kTime + 4 == FormEventWire::kSize);

// The open reply's part that form documents keep (offsets 8-29 of the reply).
struct FormInfoReply {
  static constexpr int32_t kFrom = 8, kSize = 22;
  static constexpr int32_t kNameCount = 0, kFormId = 2, kFieldBytes = 4, kItemCount = 8, kRect = 10,
                          kStoredSplit = 18;
};
static_assert(FormInfoReply::kFrom + FormInfoReply::kSize == 30);

// A drag item wrapping one box (a picture field): one item, a picture (data type 7) whose
// data is the box's text data, over the box's frame.
class CBoxDragItem : public CTransferData {
 public:
  explicit CBoxDragItem(CBox* box) : box_(box) {}
  // 0; 6005 for an index other than 0, 6004 for another type, 6001 when the box is empty.
  int32_t GetData(int32_t index, std::vector<uint8_t>* out, int32_t type) override;
  int32_t GetItemInfo(int32_t index, TransferItemInfo* out) override;

 private:
  CBox* box_;  // not owned: the drag runs while the box lives
};

// The id and sub-index of a box (a row of a list or array gives the list's id and its
// index); a box outside any group has sub-index 0.
void FormBoxIdAndSubIndex(CBox* box, int32_t* id, int32_t* subIndex);
// The entries of a name-list record (object data 4, 5, 14, 34: a count word, then each entry
// a 16-bit kind and a length-prefixed name in the server's code page), in order: -1 when all
// were read, else the index of the entry that ran past the record (the ones before it taken).
int32_t ForEachWireName(const uint8_t* record, const std::function<void(int32_t, uint16_t, const unsigned char*)>& take);

// The recipient bit of the item's flag word (its high byte): set while a name is resolved
// into a name list.
inline constexpr uint8_t kRecipientBit = 0x40;

// The pane of a form document: a form that knows the standard boxes of message-like forms
// and reports box changes and form events to its document's server object.
class CDirectoryForm : public CForm {
 public:
  explicit CDirectoryForm(CFormDoc* doc) : document(doc) {}

  // ---- Opening (formopen.cpp) ----
  // Builds the pane from template (type, id), else the form set's template of that id, else
  // the "No form" template (95), then fills it from the item's record (may be null): 0, or the
  // last template's error, reported through the owner (alone without one) as alert 4026.
  KLErr Open(CServerObjWindow* owner, KLOSType type, int32_t id, const MLItem* item, int32_t editable);
  // The boxes the item's own record fills before its data comes: the subject (box 7), the
  // icon (box 1, which edits field 8018), the read marks; the attachment list starts hidden
  // and the read marks serve only an editable form.
  void FillFormFromMLItem(int32_t editable, const MLItem* item);
  // Shows box 37 (read) or box 38 (unread) and takes the other out of view.
  void SetReadBoxes(int32_t unread);
  // The box's id and its index in its parent group; both -1 for a box without a parent.
  static void GetBoxIDAndIndex(CBox* box, int32_t* id, int32_t* index);
  // Opens part `index` of the document's object as a message titled with the text: 0, or
  // 1010 while the session cannot take it.
  KLErr MailItemText(const unsigned char* text, int32_t index);
  // The widths of the To list and the attachment list as the template gave them.
  int32_t toListWidth = 0;
  int32_t attachmentListWidth = 0;

  // Box actions: the subject goes to the server as field 9, fields from 1000 on as their
  // own field records (only while the form is changed).
  int32_t OnBoxAction(CBox* box) override;
  // Return or a double click: a name list opens the selected name, the attachment list
  // posts 339, a box that names something to open (0x1000) opens that part.
  void OnBoxDefault(int32_t x, int32_t y, CBox* box) override;
  // Backspace and Delete in the attachment list delete the selected attachments; Return in
  // a name list adds a row after a filled one; Return in the attachment list posts 339.
  int32_t DoKey(int32_t character, int32_t key) override;
  int32_t DoCommand(int32_t command) override;
  // On a name of lists 5, 9, 11 or 30: Add to Address Book, and on a resolved one the
  // commands the session's rights allow on its kind; elsewhere Save Attachment and View File
  // while the document has an attachment to save. Then the form's own.
  void UpdateMenus() override;
  // Form events go to the server as field type 117 when the form options ask for them.
  void OnFormEvent(CBox* box, const FormEventRecord& record) override;

  // 9 -> 4, 11 -> 5, 30 -> 14, else -1; and back.
  static int32_t ListKindForBox(int32_t boxId);
  static int32_t BoxForListKind(int32_t kind);
  // End of object data: every blob field is handed this pane as its form.
  virtual void OnDataComplete();
  // A blob field's extension asks for its value to go to the server: the send's result,
  // or 5005 without a document or a connection.
  int32_t SendFieldValue(CBox* box) override;

  // ---- Dragging out and dropping in (formdrag.cpp) ----
  // A picture field drags its picture (copy only); names and attachments go as item records
  // through the item drag hook.
  void BeginDrag(CBox* box) override;
  // A drag over the pane (phase 0 enter, 1 within, 2 leave, 3 drop), only while the pane is
  // editable: the action the drop would take (1 copy, 2 move), 0 when nothing here takes
  // the items. A drop posts command 251 with the drop list's number.
  int32_t DragAction(int32_t phase, int32_t flags, int32_t x, int32_t y, CTransferData* data) override;
  // Command 251 carrying a drop list: 1 when the list was applied, 0 for no such list.
  int32_t ApplyDropList(int32_t number);
  // Marks the name row as the drop target (an inverted band under it); null removes it.
  void HighlightDropRow(CBox* row);
  // The document's item list drops `item`: its row in the attachment list goes and every
  // row after it shows the item number one lower.
  void RenumberAttachmentRows(int32_t item);
  // A file dropped on a box: a picture field takes the picture after its 512-byte file
  // header, a blob field the whole file; elsewhere it is uploaded as an attachment. 1 when
  // the box took it, 0 when it went to the upload (or was refused, logged).
  int32_t DropFile(CBox* target, const std::string& path);
  // Resolves a name into a new row `row` of a name list (a leading "mailto:" dropped).
  void Validate1Name(int32_t listId, int32_t row, const unsigned char* name);
  // Splits the text at CR and LF and validates each non-empty name into rows from `firstRow`.
  void AddNamesFromText(int32_t listId, int32_t firstRow, const char* text, int32_t length);
  // Names picked in a directory for this pane (the document's InviteFromList): each name of
  // the text (several split at CR and LF) is resolved into a name list and marked as a
  // recipient. `pickMode` names the list (4 To, 5 Cc, 14 Bcc); -1 takes the focused name list,
  // else To. In the focused list the names go at the focused row (an empty row stays after
  // them, an unresolved one is replaced); in another list before its last row when that is
  // empty, else after it. The list's object id, the entry's index and kind, and the extension
  // flag are the directory's: the server resolves each name again. A name the list already
  // holds is not added twice; a name added leaves the document to be saved.
  virtual void AddNamesAtFocus(const unsigned char* names, int32_t listObjectId, int32_t entryIndex, int32_t pickMode,
                               int32_t entryKind, int32_t hasExtension);
  // Whether a row of name list `listId` reads `name` (a Pascal string), in any case.
  bool ListHoldsName(int32_t listId, const unsigned char* name);
  // Removes row `row` of a name list: a resolved name is withdrawn on the server first
  // (request 30, mode 2); the list's only row is emptied instead.
  void DeleteNameRow(int32_t listId, int32_t row);
  // DeleteNameRow for every highlighted row of the list, last first.
  void DeleteSelectedNames(int32_t listId);
  // Scrolls the pane so that the bottom band of the attachment list (one row high) shows.
  void ScrollToAttachments();
  // Replaces box `id` (index 0) by a new box of class `classId` that takes its id, bounds,
  // attributes (and 0x200), data (at most 500 bytes) and place; a list of rows (a fixed
  // list or box array) of that id without a row 0 makes its rows of that class. 1 when something was replaced or changed, 0 when there is no such box.
  int32_t ReplaceBoxByClass(int32_t id, int32_t classId);
  // 1 for the permissions pane, whose name lists are kinds 29 and 30.
  virtual int32_t HasPermissionLists() { return 0; }
  // The name list kind of a list box: ListKindForBox, or 29 and 30 for To and Cc of the
  // permissions pane.
  int32_t NameListKind(int32_t listId);
  // Saves (or opens) the highlighted attachments of list 13 through the download hook;
  // 4028 reported when none is highlighted.
  void DownloadAttachments(bool openAfter);
  // The row's index among the resolved rows of its list; an unresolved row gives -1, or
  // with `countUnresolved` the number of resolved rows before it less one.
  int32_t RowPosition(int32_t listId, int32_t row, bool countUnresolved);
  // Marks a name row resolved (with its directory kind's icon) or not.
  void SetNameRowKind(CBox* row, int32_t kind, bool resolved);
  int32_t NameIconOf(CBox* row) const;
  // A committed name row: 0 the text stands (resolved, or kept without a look-up), 4 the
  // empty row was removed, 1 a look-up did not resolve it. Return as the last key then
  // adds an empty row after it and posts command 250.
  int32_t ResolveNameRow(CBox* rowBox, int32_t listId, int32_t row, int32_t listKind);
  // The focused name and its position among the object's recipients (To rows from 1, Cc
  // after them, then From and Bcc): -1 and no text for an unresolved row or another box.
  int32_t SelectedItemName(unsigned char* name, int32_t max);
  // Opens the focused name's document of `kind` (request 52): 0, or the request's error.
  KLErr OpenSelectedItem(int32_t kind);
  // Field 8011: the option word; bit 0x200 makes the pane read-only and stops event reports.
  void SetFormOptions(uint32_t word);

  CFormDoc* document;  // not owned; null once the document let go
  uint32_t formOptions = 0;
  bool committing = false;
  std::map<CBox*, int32_t> nameIcons;  // resolved rows' icons; the rows are compared only

  // What a drop left for command 251: boxes that received data (kind 0, by id and
  // sub-index), or names for a list (kind 1).
  struct DroppedName {
    std::string text;
    int32_t listId = 0;
    int32_t row = 0;
  };
  struct DropList {
    int32_t kind = 0;
    std::vector<std::pair<int32_t, int32_t>> boxes;
    std::vector<DroppedName> names;
  };
  CBox* dropRow = nullptr;  // compared only: the row marked as the drop target
  RECT dropBand{};
  bool dropHighlight = false;
  uint32_t lastDragTime = 0;
  POINT lastDragPoint{};
  bool directoryEntries = false;
  bool namesDropped = false;
  std::map<int32_t, DropList> dropLists;  // posted drop lists by the number command 251 carries
  int32_t nextDropList = 1;

 protected:
  // The drop highlight: two inverted pixels along the inside of the pane's visible area.
  void ShowPaneDropHighlight(bool on);
};

// Item drags of a form pane wait for the item drag source: it installs the hook that drags
// the highlighted names of lists 5, 9, 11 and 30 (object type 7) or the attachments of list
// 13 (object type 6) as item records. The drag's outcome (0 none, 1 copy, 2 move).
typedef int32_t (*FormItemDragHook)(CDirectoryForm* pane, int32_t boxId, int32_t allowed);
void SetFormItemDragHook(FormItemDragHook hook);
// The item records such a drag carries for box `boxId` of the pane (empty when nothing is
// highlighted there); deskclient's start-up installs the hook that drags them
// (InstallFormItemDrag, objectsregister.h).
std::vector<DragRecord> FormDragRecords(CDirectoryForm* pane, int32_t boxId);
// Files dropped on a form that no field takes become attachments through the file
// transfer's hook: 0 when the upload started.
typedef int32_t (*AttachFileHook)(CFormDoc* document, const char* path);
void SetAttachFileHook(AttachFileHook hook);
// Command 160 asks the file transfer to let the user choose a file and upload it into entry
// `entry` of the document's object (-1 a new attachment), under `name` when given, with the
// check that the chosen file has that name: 0 when the upload started.
typedef int32_t (*ChooseUploadHook)(CFormDoc* document, int32_t entry, const unsigned char* name, bool checkName);
void SetChooseUploadHook(ChooseUploadHook hook);

class CFormDoc : public CServerObjWindow {
 public:
  explicit CFormDoc(CAppSession* session);
  ~CFormDoc() override;

  // ---- Replaced operations of the server-object window ----
  // The open reply builds the document (see the .cpp): 0, or the code that refuses it.
  int32_t OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) override;
  // The form's values, then a line end.
  int32_t WriteViews(CTextSink* sink) override;
  // Once the end of its data came.
  bool ContentsArrived() override { return dataComplete && GetFlag0() == 0; }
  // Object data by sub-type (HandleFormData).
  void OnObjectData(uint8_t* record) override;
  void SetFieldData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last) override;
  void CommitEdit(int32_t flag) override;
  // 4052 reported and 0 while a name is unfinished; 0 while uploads run (the document
  // hides and goes when they are done); else the base's answer.
  int32_t CanClose() override;
  // A new to-do, event or voice greeting closed without being saved leaves nothing behind:
  // its item is deleted and the window goes with it. True when that is under way.
  bool DiscardFreshItem();
  // A new entry's form closed to save: the close is sent and awaited, the window kept (busy)
  // until EntryCloseAnswered. 0 (the window stays for now); 1 when there is nothing to await.
  int32_t AwaitEntryClose();
  // The server's answer to that close: 0 made the entry and the window goes; a refusal
  // leaves the form open on its object with what was typed.
  void EntryCloseAnswered(int32_t result);
  void ClearViews() override;
  void ItemRemoving(int32_t index) override;
  // The item list holds the attachments' 160-byte records: an entry is listed unless hidden
  // (0x80), its value is its size in K, its type 6 (a file); attachments are numbered by row.
  bool ReadItemEntry(int32_t row, ItemEntry* out) override;
  void ItemMovedUp(int32_t /*row*/) override {}
  // ForwardToPane: a name picked in a directory this document asked for goes to its pane
  // (CDirectoryForm::AddNamesAtFocus).
  void InviteFromList(const unsigned char* name, int32_t listObjectId, int32_t entryIndex, int32_t mode,
                      int32_t entryKind, int32_t hasExtension) override;
  int32_t DoCommand(int32_t command) override;
  void DoCommandStatus() override;
  // An upload started from this document finished: a pending send and close run at the last.
  void EndBusy() override;

  // ---- Its own operations ----
  virtual int32_t IFormDoc(int32_t code, uint8_t* reply, CQVOpenSendReply* opener);
  virtual void HandleFormData(uint8_t* record);
  // An attachment listed after the data came (an upload of this document's): the pane
  // scrolls its row into view.
  virtual void RevealNewAttachment();
  // One field record: `data` starts with the kind word (host order), `length` counts the
  // bytes after it. 4051 for a sub-index above 1024 (reported), else 0.
  virtual int32_t ApplyFieldData(int32_t fieldId, int32_t index, const uint8_t* data, int32_t length, int32_t last);
  // For reply codes 10, 11 and 13 the reply's first word, else 1212.
  int32_t CheckReplyCode(int32_t code, const uint8_t* reply) const;
  // Builds the pane from (type, id) in the document window: 0, 6001 without a window or pane,
  // or the template's error.
  virtual KLErr MakeFormPane(KLOSType type, int32_t id, int32_t keepWindow);
  virtual int32_t ToolbarIdForForm();
  virtual void ClearDocViews();
  // The search form's "Look in:" line names the folder whose Find opened it (the session
  // remembers it at each Find).
  void ShowSearchFolder();
  // The document's reply operation (kind, whole text): a message document starts a quoted
  // reply of that kind; a plain form document does nothing.
  virtual void StartReply(int32_t /*kind*/, int32_t /*all*/) {}
  // Runs each box's action as a user change would.
  void ApplyBoxActions(const int32_t* ids, int32_t count);
  // Sends the whole form as field 8008 (type 118): the send's result.
  KLErr SendFormStream();
  // Sends one box's value as a field record: 0 when sent or when there was nothing to send,
  // 1213 for more than 65,000 bytes to a server older than 5533, or the send's error.
  KLErr SendBoxDataToServer(CBox* box, int32_t fieldId, int32_t subIndex);
  // Request 9 with one form event (field type 117 and the 16-byte record).
  KLErr SendFormEvent(int32_t fieldId, int32_t subIndex, const uint8_t* event);
  // Request 9 with the window's bounds (field 17), when the server asked for them.
  void ReportWindowBounds(const RECT& rect) override;
  // Header line: box 2's text, boxes 34 and 36, box 14.
  void ShowHeaderInfo();
  // Box 3: the date of the item header (nothing while it has none).
  void ShowDate();
  // The server's answer to this document's send of its own object: a refusal takes the sent
  // mark back, so the document is one to send again (the refusal is reported by the caller).
  virtual void SendAnswered(int32_t result);
  // A template that came from the server with another window frame than the one shown
  // meanwhile: the window takes the template's size (unless the frame keeps its own), the
  // form's toolbar and, when its frame asks for one, the status bar.
  void RebuildWindow();
  // The form pane's content bounds, the voice pane's below them (4 apart): 1.
  int32_t GetDocBounds(RECT* rect) override;
  // False while a name list's editor holds a name the user has not finished.
  bool NameListsComplete();
  // Asks whether to send when the uploads are done: 0 (no, nothing armed) or 1 (armed).
  int32_t ConfirmPendingUploads(bool closeAfter);
  void RunCloseActions();
  // Form 90 (quick setup): box 1000 shows the name of the session's settings document.
  void FillSetupFields();
  // The object's attachments as the open reply counted them, raised by one for each upload
  // started from this document.
  int32_t AttachmentCount() const;
  void CountStartedUpload();
  // Command 160: a file chosen by the user is uploaded as a new attachment, or into the one
  // highlighted linked entry under its name. The upload's answer (0 started), or 1 when no
  // file transfer can run.
  int32_t AttachFile();
  // Form 109: the user id (box 1029) and password (box 1031) the server gave a newly
  // registered user. False, with 6005 reported, when either is longer than 15 or 12
  // characters.
  bool ReadRegisteredCredentials(unsigned char* userId, unsigned char* password);
  // Form 109's Save As: writes them into the settings document: 0, 6005 for refused input,
  // or the writer's error.
  KLErr SaveRegisteredCredentials();
  // Applies an item command (send, delete) to the document's own object: 0, or 1010 when
  // the session could not take it.
  KLErr ReopenForAction(int32_t action);

  // ---- Templates from the server ----
  // Fetches the form's template from the server when neither (type, form id) nor its form
  // set is here and the server is newer than 5300: true when the fetch runs (the document
  // shows template 155 meanwhile).
  bool RequestTemplate();
  // The fetch ended: a failed one shows template 95, a good one the template of `type`;
  // the pane is rebuilt and the object's data asked for again from its first part.
  void ReopenWithTemplate(bool failed, KLOSType type);
  void TemplateArrived(bool failed, KLOSType type) override { ReopenWithTemplate(failed, type); }
  bool templateFetching = false;
  uint16_t firstDataType = 0;

  bool Editable() const { return (attributes & kAttrEditable) != 0; }
  bool UnsentMessage() const;
  int32_t FormId() const override { return formId; }
  CDirectoryForm* pane = nullptr;  // a view of the document window: owned through the view tree
  int16_t formId = 0;
  KLOSType templateType = 0;
  FormInfo formHeader;
  uint8_t itemHeader[40] = {};
  bool dataComplete = false;
  KLHandle internetHeader = 0;  // owned
  bool imageMessage = false;
  bool reopenWhenDone = false;
  bool closeWhenDone = false;
  uint32_t formOptions() const { return pane != nullptr ? pane->formOptions : 0; }

 private:
  void ApplyNameList(const uint8_t* record, int32_t boxId);
  void ApplyHeader(const uint8_t* record);
  void ApplySubject(const uint8_t* record);
  void ApplyAttachment(const uint8_t* record);
  void ApplyItemRecord(const uint8_t* record);
  void ApplyTyped(CBox* box, int32_t fieldId, int32_t index, uint16_t kind, const uint8_t* bytes, int32_t length);
  void ApplyNumber(int32_t fieldId, int32_t index, int32_t value);
  void SetDocumentTitle(const unsigned char* subject);
  KLErr OpenDocumentWindow(CQVOpenSendReply* opener);
};

// Item actions a document asks for on its own object.
inline constexpr int32_t kItemActionSend = 1;
inline constexpr int32_t kItemActionDelete = 2;
inline constexpr int32_t kItemActionSendKeep = 3;

// An attachment's item record as the document keeps it: the 160 bytes from byte 8 of its
// object data; its flag word (big-endian) at 6, its name (length-prefixed) at 16.
inline constexpr int32_t kItemRecordBytes = 160;
inline constexpr size_t kItemRecordFlags = 6;
inline constexpr size_t kItemRecordName = 16;
inline constexpr uint16_t kItemFlagLinked = 0x0400;
inline constexpr uint16_t kItemFlagHidden = 0x0080;

// Attribute bit of a name row whose name the server resolved.
inline constexpr uint32_t kNameResolved = 0x40000000;


// The maker the object factory uses for form documents.
CServerObjWindow* MakeFormDoc(CAppSession* session, const uint8_t* reply);
