// CServerObjWindow: the base of every client object that shows a server object (folder
// windows, message and form documents, chats, file transfers, the server preferences
// object). It is a request object bound to one CAppSession (it carries the object id, type,
// attributes and code pages of the open reply), keeps the item record of its object as its
// folder showed it, its place in the folder it was opened from (the parent reference and
// the path), its document and frame windows, and the session-wide commands every server
// window offers (new items, standard folders, administration, disconnect).
//
// It also serves the list windows below this layer through CServerObjHooks: a list window
// built on a server object reaches the object, its session and its requests through it.
//
// Ownership: like every request object it belongs to its session's object list; it is
// deleted by the session's idle pass after ScheduleDelete, or when the session goes. It
// owns its frame window (deleted with it) and its path; the document window is owned by
// the window layer and only points back at it.
#pragma once

#include <cstdint>
#include <string>

#include "client/lists/mlitem.h"
#include "client/listwin/serverobjhooks.h"
#include "platform/gdi/geometry.h"
#include "protocol/session/qvp_sendreply.h"
#include "runtime/klrestypes.h"

class CAppSession;
class CCommander;
class CItemAction;
class CObjFrameWind;
class CObjSplitBar;
class CObjWin;
class CQVOpenSendReply;
class CSlotArray;
class CTextSink;
class CVoicePane;
class CWin;

// 'cqvo': the signature every server-object window carries.
inline constexpr uint32_t kServerObjSignature = 0x6371766Fu;

// Window flag bits.
inline constexpr uint32_t kWindowFlag0 = 0x1;
inline constexpr uint32_t kWindowFlagUnsaved = 0x2;
// The state flag bits that follow the item flags of the object's own record (StateFlags).
inline constexpr uint32_t kWindowStateFromItem = 0x28;
// Object attribute bit: the object is a document whose changes may be saved.
inline constexpr uint32_t kAttrSavable = 0x20000;
// Object attribute bit: the object takes item parts (SendItemPartToServer).
inline constexpr uint32_t kAttrItemParts = 0x20;

// Offsets in the object information record (an MLItem) that the open reply rewrites.
inline constexpr size_t kObjInfoObjectId = 4;
inline constexpr size_t kObjInfoType = 28;
inline constexpr size_t kObjInfoSubKind = 29;

// The user view of a home page (request 52's kind).
inline constexpr int32_t kUserViewHomePage = 1;

// Offsets of the open reply (codes 7, 60, 64 and 68; 8 bytes further on for code 63).
inline constexpr int32_t kOpenReplyShift63 = 8;

// The server versions the windows compare with.
inline constexpr uint16_t kVersionIconRetrieval = 5300;

// The class library's out-of-memory code.
inline constexpr int32_t kErrOutOfMemoryClass = 6001;
// The client object number of the user's mailbox.
inline constexpr int32_t kMailboxObjectId = 2;

// Application commands posted by the windows.
inline constexpr int32_t kCmdAppQuit = 1;
inline constexpr int32_t kCmdAppDisconnect = 370;

// The record of a parent reference: where the object was opened from.
struct ParentReference {
  int16_t objectId = 0;  // the parent window's object id
  int16_t index = 0;     // the item's index in the parent
  int32_t kind = 0;      // 1 container items, 2 others
  int32_t value = 0;
};

class CServerObjWindow : public CQVSendReply, public CServerObjHooks {
 public:
  explicit CServerObjWindow(CAppSession* session);
  ~CServerObjWindow() override;

  using CQVSendReply::SendRequest;

  uint32_t ObjectSignature() const override { return signature; }

  // ---- Request-object operations ----
  void OnRequestFailed(int32_t code, uint8_t* record) override;
  // Passes (kind, code, text) to the session's ReportError.
  void ReportError(int32_t kind, int32_t code, const unsigned char* text) override;
  // End of data (24) ends the busy state; 8000 gives the title; the rest is split into
  // fields (dbMessageBox for each).
  void OnObjectData(uint8_t* record) override;
  // Field records of the object data: the server's instructions (8000-8016) and, in
  // subclasses, the object's own fields.
  void SetFieldData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last) override;
  virtual void dbMessageBox(int32_t fieldId, int32_t index, const uint8_t* value, int32_t length);
  // Request 13 with default titles for kinds 1, 2, 4, 14 and 22 when none is given.
  void SendObjectRequest(uint8_t kind, int16_t container, int16_t form, const unsigned char* title, int16_t c,
                         const uint8_t* pair, const uint8_t* triple, int16_t d, int16_t e) override;
  // Takes an open reply (codes 7, 60, 63, 64, 68; others change nothing). The source's
  // item record becomes the object information record. 0 here; subclasses answer nonzero
  // to refuse the object.
  virtual int32_t OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source);
  int32_t OnOpenReply(int32_t code, uint8_t* record, int32_t flag) override;
  // Stores id, type and attributes and the code pages (the server's when its version is at
  // least 5312 and the value nonzero, else 10000).
  void SetObjectInfo(int32_t type, int32_t id, uint32_t attrs, uint16_t codePage);
  // Sends `length` bytes with request 10 in pieces: the bytes sent (0 without a link).
  virtual int32_t SendData(const uint8_t* data, int32_t length, int32_t offset, int32_t value1, int32_t value2,
                           int32_t convert);
  // Request 9 with one field (the request object's field update).
  KLErr UpdateField(int32_t fieldId, int32_t index, const void* data, int32_t length, uint16_t kind) {
    return SendFieldUpdate(fieldId, index, data, length, kind);
  }
  // Selects the document window, or else the frame window.
  void BringToFront() override;
  // Commits a pending edit (form documents); nothing here.
  virtual void CommitEdit(int32_t /*flag*/) {}
  virtual bool HasNoDocWindow() const { return docWindow == nullptr; }
  // 0 keeps the window open (see the .cpp for the questions asked).
  virtual int32_t CanClose();
  // Whether closing asks to save (alert 1109): the object takes saved changes and the window
  // holds some.
  virtual bool AsksToSave() const { return (attributes & kAttrSavable) != 0 && (windowFlags & kWindowFlagUnsaved) != 0; }
  // The session commands: 1 when handled.
  virtual int32_t DoCommand(int32_t command);
  // The form the object shows (form documents; 0 here).
  virtual int32_t FormId() const { return 0; }
  // The form id of the current target's document (command 277), else this window's.
  int32_t TargetFormId() const;
  // A new user (commands 201, 202, 221, 222): request 13 for an object of type 21 with the
  // form id, titled "New User", opened as a form document when the server answers: 0, or
  // 1010 / 6001 (reported).
  KLErr SendNewUserRequest(int16_t formId);
  // Opens the standard folder of a Go menu command (332, 338, 344, 346, 354, 363).
  void OpenSpecialFolder(int32_t command);
  // A calendar's window carries out the New Calendar Event or To-Do asked for outside it
  // (the session's pending calendar command) once it shows its items; other windows do
  // nothing.
  virtual void RunPendingCalendarCommand() {}
  virtual void DoCommandStatus();
  // Makes the session current, installs its menus and tells the server which object the
  // user looks at.
  virtual void Activate();
  // A user picked in a list of users (a directory asked for by this window) is handed over:
  // the entry's name (a KLStr255), the list's object id, the entry's index in it, the mode the
  // user chose (the name list kind 4 To, 5 Cc, 14 Bcc; -1 none), the entry's directory kind
  // and 0 when the user lacks the asking chat's extension. Nothing here.
  virtual void InviteFromList(const unsigned char* /*name*/, int32_t /*listObjectId*/, int32_t /*entryIndex*/,
                              int32_t /*mode*/, int32_t /*entryKind*/, int32_t /*hasExtension*/) {}
  virtual void ItemChanged(int32_t /*index*/, int32_t /*value*/, int32_t /*objectId*/, int32_t /*kind*/,
                           int32_t /*flag*/) {}
  // A notice of new items in the folder named `name` (a KLStr255: "MailBox", "Calendar"):
  // the entry of that name in this window's list is marked unread. Nothing here; folder
  // windows mark their row.
  virtual void MarkNamedItemUnread(const unsigned char* /*name*/) {}
  virtual int32_t GetDocBounds(RECT* /*rect*/) { return 0; }
  // The content rectangle the window takes when zoomed to its standard state: false leaves
  // it to the frame's panes.
  virtual bool GetStdRect(RECT* /*rect*/) { return false; }
  // The window was moved or resized to `rect` (form documents tell the server; nothing here).
  virtual void ReportWindowBounds(const RECT& /*rect*/) {}
  virtual void BeginBusy() { ++busyCount; }
  virtual void EndBusy() {
    if (busyCount > 0) --busyCount;
  }
  // A transfer (an attachment upload) started from this window began or ended: the window's
  // count of running transfers is its busy count, so a message document carries out what it
  // deferred (sending, closing) once the last one has ended.
  virtual void BeginTransfer() { BeginBusy(); }
  virtual void EndTransfer() { EndBusy(); }
  // An upload this window started ended (before EndTransfer): `name` (a KLStr255) is the
  // file's name on the server, `completed` whether all of it arrived.
  virtual void UploadEnded(const unsigned char* /*name*/, bool /*completed*/) {}
  // The window's state flags: windowFlags, with bits 0x08 and 0x20 those of the item flags
  // of the object information record, so that 0x08 set and 0x20 clear tell a message not yet
  // sent (a new message sets 0x08, sending sets 0x20).
  uint32_t StateFlags() const {
    return (windowFlags & ~kWindowStateFromItem) | (objectInfo.info.flagsA & kWindowStateFromItem);
  }
  // A view event of the window: answers 4; code 3 clears the parent reference's value.
  virtual int32_t OnViewEvent(int32_t code, int32_t a, int32_t b, int32_t c, int32_t d);
  virtual int32_t GetFlag0() { return (windowFlags & kWindowFlag0) != 0; }
  // The template this window waited for came from the server as `type`, or did not come
  // (`failed`). Nothing here; form documents reopen with it.
  virtual void TemplateArrived(bool /*failed*/, KLOSType /*type*/) {}
  // A picture asked for by name (a background) has been kept under that name.
  virtual void PictureArrived(const unsigned char* /*name*/) {}
  // A colour icon asked for has been kept: rows that show it are drawn again.
  virtual void IconArrived(int32_t /*iconId*/) {}
  // True once the object's contents are in (no longer loading).
  virtual bool ContentsArrived() { return GetFlag0() == 0; }
  // Makes (or reuses) the window that shows the object: 0, 6001 when the frame cannot be
  // allocated, or the window creation's error (the frame is deleted again).
  virtual KLErr OpenFrame(int32_t frameAttrs, const RECT* rect, CCommander* next, int32_t view,
                          CServerObjWindow* from, const unsigned char* title, int32_t toolbar, int32_t statusBar,
                          int32_t menuMode);
  // Each view with content writes its text into the sink, each followed by a line end (the
  // summarize window): 0, or the sink's first failure. Nothing here.
  virtual int32_t WriteViews(CTextSink* /*sink*/) { return 0; }
  // Lays out, shows and focuses the frame window and invalidates the document window.
  virtual void ShowWindows();
  // The view the object's panes go into and their area: the frame window (between its
  // bars) or, for an object shown in a folder window's preview pane, that pane (its whole
  // client area). Null when there is neither.
  CWin* PaneHost(RECT* area) const;
  // Whether the object shows in a preview pane (and has no window of its own).
  bool InPreview() const { return previewSerial != 0; }
  // An open asked for by a preview: the object shows in that pane, while it lives.
  void TakePreviewPane(const CQVOpenSendReply* source);
  // The preview pane lets go of the object, which closes on the server at once: an open of
  // it asked for next makes it afresh in a window of its own (the server keeps one open of
  // an object per session). Nothing when the object shows in no preview.
  void LeavePreview();
  virtual void ClearViews();

  // ---- Other operations ----
  // The document window, else the frame window (null when neither).
  CWin* GetDocWindow() const;
  // Tells the server (request 18) which object the user is looking at.
  void SetCurrentObject();
  // Links a newly opened window to its parent: the parent reference, its title and the
  // path (see the .cpp).
  void SetPathFromParent(const ParentReference& reference, int32_t flag);
  void SetPath(const char* path);
  const std::string& path() const { return path_; }
  bool HasPath() const { return hasPath_; }
  // The window title (the document or frame window's), empty when neither exists.
  void GetTitle(unsigned char* title) const;
  void SetTitle(const unsigned char* title);
  // Drops data while the client is short of memory: 1 to ignore it (the first time the
  // server is told and an alert recorded), else 0.
  int32_t IgnoreIfMemoryLow();
  // Request 11 (action 7) for an item, then RemoveItem.
  KLErr SendItemAction(int32_t index);
  // What the item list's row `row` says of its entry: its flag word, its name (a KLStr255),
  // its 32-bit value and its type byte. False for an empty or missing row. The list holds
  // list item records here; a form document's holds its attachments' records.
  struct ItemEntry {
    uint16_t flags = 0;
    bool listed = false;  // a listed entry: one a name look-up finds on its first pass
    unsigned char name[256] = {};
    int32_t value = 0;
    uint8_t type = 0;
  };
  virtual bool ReadItemEntry(int32_t row, ItemEntry* out);
  // Row `row` of the item list moved up one place (an earlier row was removed): a list item
  // record's index field drops by one. Form documents number attachments by their row.
  virtual void ItemMovedUp(int32_t row);
  // The row of the first listed entry (flag bit 2 or 15) named exactly `name` (a KLStr255);
  // with `anyItem` a second pass takes any item. *isLink gets flag bit 0x400 and *value the
  // record's 32-bit value at byte 18 (either may be null). -1 when none, or without an item
  // list.
  int32_t FindItemByName(const unsigned char* name, bool anyItem, bool* isLink, int32_t* value);
  // Downloads the listed entry named `name` (a KLStr255) into the download folder through
  // the file transfer, launching it afterwards when asked: the download's answer (0
  // started), kItemNotListed when no listed entry has that name, kItemLinkedEntry for a
  // linked entry (it has no file of this object: nothing is downloaded).
  int32_t DownloadItemByName(const unsigned char* name, bool launch);
  // Removes row `index` from the item list; later rows move up and their index fields drop
  // by one. Nothing when the list does not hold the row.
  void RemoveItem(int32_t index);
  // Told before RemoveItem drops a row that the list holds: a form document renumbers its
  // attachment rows.
  virtual void ItemRemoving(int32_t /*index*/) {}
  // Removes every listed entry with flag bit 0x400 (a linked entry).
  void RemoveLinkedItems();
  CAppSession* appSession() const { return appSession_; }

  // ---- CServerObjHooks: what the list windows below reach through ----
  KLErr BaseOpenReply(int32_t code) override;
  void BaseObjectData(const uint8_t* record, size_t length) override;
  void BaseFieldData(int32_t fieldId, int32_t instance, const uint8_t* value, size_t length, int32_t last) override;
  void PlaySound(int32_t id) override;
  void ShowProgress(int32_t value, int32_t maximum) override;
  KLErr SendItemPart(const MLItem& item, int32_t part) override;
  bool WaitForQVPBuffer() override;
  bool SessionConnected() override;
  bool SessionLoggedIn() override;
  int32_t ServerVersion() override;
  bool NewestFirst() override;
  // The privilege words of the login record (the first in the low half): 0x200 lets items
  // be marked read and unread, 0x100 unsend, bit 21 copies and forwards.
  uint32_t SessionCapabilities() override;
  bool ItemCreationAllowed() override;
  // The type's icon (ObjTypeToIconId); an icon not held is asked of servers after 5300,
  // once a session.
  int32_t TypeIconId(int32_t type) override;
  // folderaddress.cpp: the find window, the home location, addresses of the window and its
  // items, URL items made here.
  KLErr OpenFindWindow() override;
  KLErr MakeHomeLocation() override;
  // The window's own address (the address of an item of it, cut before its last "/").
  std::string OwnAddress();
  // An item's address: a URL item's stored one (asked of the server; empty when it cannot
  // be had), else its qvp address in this window's folder.
  std::string ItemAddress(const MLItem& item);
  // A URL item made in this window's folder, named by the title (or the address's last
  // part) and placed at (h, v): 0 or an error.
  KLErr MakeURLItem(const std::string& url, const std::string& title, int16_t h, int16_t v);
  // Items dropped from a window of another session become URL items here: the effect (1
  // copy) when any was made, else 0.
  int32_t DropFromAnotherSession(CServerObjWindow* from, const ItemDrop& drop);
  // Bookmarks (URL items in the user's bookmarks folder) for the items, or for this window
  // when there are none: 0 or an error.
  KLErr AddBookmarks(const std::vector<MLItem>& items) override;
  void AskForIcon(int32_t iconId) override;
  // A directory this window shows hands a picked entry to the window that asked for it
  // (askingWindow): that window's InviteFromList, with the extension flag set.
  void ReturnEntry(const unsigned char* name, int32_t listObjectId, int32_t index, int32_t mode,
                   int32_t kind) override;
  // A pane's background picture by name ('PICT' of the resources folder), from servers of
  // version 5300 on.
  void AskForBackground(const unsigned char* name) override;
  KLErr SendObjectField(int32_t fieldId, const void* data, int32_t length, int32_t kind) override;
  KLErr SendUpdateRecord(const uint8_t* record, size_t length) override;
  KLErr RequestListing(int32_t flags) override;
  // The record as the wire carries it (big-endian): 0 or the send's error.
  KLErr SendRequest(int32_t code, const uint8_t* record, size_t length) override;
  // Request 52 for the user `name` (a KLStr255) in a view (3 the résumé, 6 the desktop, 1
  // the home page, ...), from this window's object and the row's index.
  KLErr OpenUserDocument(const unsigned char* name, int32_t index, int32_t view) override;
  // "~name" opens the user's home page; a mail-to query ("?to=a&to=b") a new message
  // addressed to the names.
  KLErr OpenAddress(const char* text) override;
  uint16_t ServerCodePage() override { return static_cast<uint16_t>(wireCodePage); }
  // Opens an item of this object (itemcommands.h PrintItem, without waiting): 0, or 1010
  // when it could not be asked for.
  KLErr OpenItem(const MLItem& item) override;
  // Opens the item into the preview pane (its object takes the pane's area; the object
  // shown before is closed); files are not fetched for a preview. 0, or 1010.
  KLErr PreviewItem(const MLItem& item, CListPreviewPane* pane, bool fileView) override;
  // The create request for a new item in this container (request 13, the kind's default
  // title when no name is given; the place, when given, in the options' first two words).
  KLErr CreateItem(int32_t kind, int32_t subtype, const unsigned char* name, int32_t formId, const POINT* at) override;
  // A new administration form document: the session's NewFromForm.
  KLErr NewFormDocument(int32_t templateId, int32_t formId, int32_t kind) override;
  // The summarize window titled after this window (summarywindow.h).
  std::unique_ptr<CItemSummary> OpenSummary(int32_t total) override;
  // Carries out a list action (listdispatch.h) with the item commands: the walk flags.
  int32_t ApplyItemAction(int32_t kind, const MLItem& item, int32_t parameter) override;
  // Request 9 with (this object, part, index, value).
  KLErr SendItemPartRecord(int32_t part, int32_t index, int32_t value) override;
  // Items dropped on this window from a folder window of the same session: each goes to the
  // server as a move (15), copy (16) or link (17) into this object. The effect, 0 when
  // nothing could be sent.
  int32_t DropItems(const ItemDrop& drop) override;
  // Each file a new upload (request 21) into this folder, or the container item dropped onto.
  int32_t DropFiles(const std::vector<std::string>& paths, const MLItem* target) override;
  void InsertFile() override;
  // A URL item of the address, named by its last part, placed near the drop point.
  int32_t DropAddress(const std::string& address, int32_t h, int32_t v) override;
  // Applies an item command to this window's own object (its information record, index
  // -1): the command's answer, 0 while the session cannot take a request.
  int32_t Reopen(CItemAction* command);

  // ---- Fields ----
  uint32_t signature = kServerObjSignature;
  uint32_t windowFlags = 0;
  MLItem objectInfo;
  uint8_t openRecord[22] = {};
  ParentReference parentRef;
  unsigned char parentTitle[30] = {};  // KLStr255 of at most 29 characters
  CObjSplitBar* splitBar = nullptr;    // a view of the window: owned through the view tree
  int32_t progressTotal = 0;
  int32_t progressDone = 0;
  CSlotArray* itemList = nullptr;  // owned
  int32_t busyCount = 0;
  int32_t memoryLowNoted = 0;
  int32_t cancelUpload = 0;
  int32_t questionStep = 0;
  std::string questionMessage;
  std::string questionTitle;
  CObjFrameWind* frameWindow = nullptr;  // owned
  CWin* docWindow = nullptr;             // not owned; points back at this object
  CObjWin* objWin = nullptr;             // the document window when it is a CObjWin
  // The object id of the window that asked for the directory this window shows (entries
  // picked in it go there); -1 for none.
  int32_t askingWindow = -1;
  // A window that stands in for this one (a related window brought to the front instead).
  CServerObjWindow* relatedWindow = nullptr;  // not owned
  // Counted in the session's count of windows (the server preferences object is not).
  bool countsAsWindow = true;
  // Takes this object out of the session's count of windows: for objects that are no
  // window of the user's (preferences, transfers, URL requests). Call it once, at construction.
  void LeaveWindowCount();
  // An item made for the user to fill in a moment ago (a new to-do, event or voice
  // greeting): until it is saved, closing it unsaved deletes it.
  bool freshItem = false;
  // Save (the toolbar's, Ctrl+S) is closing the window: its changes go without a question.
  bool closingSaved = false;
  // A new directory entry's form: closed to save, it goes only once the server has made the
  // entry; refused, it stays open with what was typed (awaitedCloseId is the object id whose
  // close is awaited, -1 none).
  bool newEntry = false;
  int32_t awaitedCloseId = -1;
  // Where a fresh item was made: the folder window's object id and the item's index there.
  ParentReference madeIn;
  // Closing deletes that item, once the object is closed: a fresh item closed unsaved.
  bool deleteItemOnClose = false;
  // The preview pane the object shows in (its serial; 0: a window of its own).
  uint32_t previewSerial = 0;
  // The voice pane along the bottom of the document window, once made (voicepane.h).
  CVoicePane* voicePane = nullptr;  // a view of the document window: owned through the view tree

 protected:
  CAppSession* appSession_;  // not owned

 private:
  void AskServerQuestion(int32_t index, const uint8_t* value, int32_t length);
  std::string path_;
  bool hasPath_ = false;
};

// DownloadItemByName's answers when nothing was asked for.
inline constexpr int32_t kItemNotListed = 4016;
inline constexpr int32_t kItemLinkedEntry = 1;

// True when the file's type (its Finder information) is 'TEXT', or when its name's ending
// maps to type 'TEXT'.
class CKLFile;
bool IsTextFile(CKLFile* file);
// Moves the window's split bar, when it has one, back to its first position.
void ResetSplit(CServerObjWindow* window);

// A request record as the lists write it (big-endian, `length` bytes) made a host record of
// kQVPRecordSize bytes, as the request layer sends it.
void WireRequestToHost(int32_t code, const uint8_t* record, size_t length, uint8_t* host);
// Object data a list window read in the wire's order (length bytes, at most a record)
// taken back to the host record the session delivered.
void WireObjectDataToHost(const uint8_t* record, size_t length, uint8_t* host);

// The administration menu (menu resource 914, its first command 200): put in the menu bar
// for an administrator's session, taken out for another's.
inline constexpr int32_t kAdminMenuResource = 914;
inline constexpr int32_t kCmdAdminDirectory = 200;
void InstallAdminMenu(bool administrator);

// The current (object id, session) pair last sent with request 18.
void SetCurrentObjectPair(int32_t objectId, CAppSession* session);
void ClearCurrentObject();
void GetCurrentObjectPair(int32_t* objectId, CAppSession** session);

// The number carried by a field value (kind word first, host order): kinds 6 and 7 the
// signed 16-bit value after it, 14 the 32-bit value, else 0.
int32_t GetFieldNumber(const uint8_t* value, int32_t length);
// Mac rectangles (top, left, bottom, right as 16-bit values) and points (v, h).
RECT MacRectToRect(const int16_t* mac);
void RectToMacRect(const RECT& rect, int16_t* mac);
POINT MacPointToPoint(int16_t v, int16_t h);
