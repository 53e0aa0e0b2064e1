// What a list window needs of the server-object window it is built on (the window base the
// client application gives every open server object: object information, the session, the
// document window and the requests it sends). Until that base exists the list windows reach
// it through this hook object; the application installs one per window, and tests install
// recorders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/listwin/itemdrag.h"
#include "client/listwin/listdispatch.h"
#include "platform/gdi/geometry.h"
#include "runtime/klerr.h"

class CListPreviewPane;
class CServerObjHooks;

// Items dropped on a folder window.
struct ItemDrop {
  // The folder window the items were dragged out of; null when they came from elsewhere.
  CServerObjHooks* source = nullptr;
  // The container item they were dropped onto; null for the window's own container.
  const MLItem* target = nullptr;
  std::vector<DroppedItem> items;
  int32_t effect = 0;  // 1 copy, 2 move, 3 link
};

class CServerObjHooks {
 public:
  virtual ~CServerObjHooks() = default;

  // The base's handling of an open reply (object information record): 0 or an error.
  virtual KLErr BaseOpenReply(int32_t /*code*/) { return kNoErr; }
  // The base's handling of an object-data record the list does not know.
  virtual void BaseObjectData(const uint8_t* /*record*/, size_t /*length*/) {}
  // The base's handling of an object field the list does not know.
  virtual void BaseFieldData(int32_t /*fieldId*/, int32_t /*instance*/, const uint8_t* /*value*/, size_t /*length*/,
                             int32_t /*last*/) {}
  // Makes the document window with a form (0: none) and a title: 0 or an error.
  virtual KLErr CreateListWindow(int32_t /*formId*/, const unsigned char* /*title*/) { return kNoErr; }
  // Opens an item (the item-open request): 0 or an error.
  virtual KLErr OpenItem(const MLItem& /*item*/) { return kNoErr; }
  // Opens an item into the list window's preview pane, through the file view for files
  // (fileView): the item's panes show there once it has come. 0 or an error; nothing here.
  virtual KLErr PreviewItem(const MLItem& /*item*/, CListPreviewPane* /*pane*/, bool /*fileView*/) { return kNoErr; }
  // Makes a new item in this container (the create request): its object type, subtype, name
  // (a KLStr255; null for the kind's default), form id and place in the pane (null: none).
  // 0 or an error; nothing here.
  virtual KLErr CreateItem(int32_t /*kind*/, int32_t /*subtype*/, const unsigned char* /*name*/, int32_t /*formId*/,
                           const POINT* /*at*/) {
    return kNoErr;
  }
  // A new form document (a user group, a mail list, ...): its template (the second id), the
  // form id the server makes it with, and its object kind. 0 or an error; nothing here.
  virtual KLErr NewFormDocument(int32_t /*templateId*/, int32_t /*formId*/, int32_t /*kind*/) { return kNoErr; }
  // Asks the session to open its find window (the user's search form): 0 or an error;
  // nothing here.
  virtual KLErr OpenFindWindow() { return kNoErr; }
  // Makes this window the home location: its address becomes the home location of the
  // program's preferences and of the session's. 0 or an error; nothing here.
  virtual KLErr MakeHomeLocation() { return kNoErr; }
  // "Add to Bookmarks": a bookmark in the user's bookmarks for each item (their addresses
  // and names), or for the window's own folder when `items` is empty. 0 or an error;
  // nothing here.
  virtual KLErr AddBookmarks(const std::vector<MLItem>& /*items*/) { return kNoErr; }
  // Plays a sound with the window's session current (a beep when it cannot be played).
  virtual void PlaySound(int32_t /*id*/) {}
  // The document window's progress display: value of maximum; maximum 0 ends it.
  virtual void ShowProgress(int32_t /*value*/, int32_t /*maximum*/) {}
  // The window's error report of a code a request was answered with.
  virtual void ReportError(int32_t /*code*/) {}
  // Sends one part of an item to the server (2 the position, 9 the subject, 8010 the name).
  virtual KLErr SendItemPart(const MLItem& /*item*/, int32_t /*part*/) { return kNoErr; }
  // Sends request 9 (item part record) for an item: part 15 read state, 48 undelete.
  virtual KLErr SendItemPartRecord(int32_t /*part*/, int32_t /*index*/, int32_t /*value*/) { return kNoErr; }
  // A per-item action the client application carries out (open, print, delete, reply, ...:
  // see listdispatch.h for the kinds) with its parameter: the walk flags (0x1 continue,
  // 0x2 count, 0x4 redraw, 0x10 no wait).
  virtual int32_t ApplyItemAction(int32_t /*kind*/, const MLItem& /*item*/, int32_t /*parameter*/) { return 3; }
  // Opens the summarize window for `total` selected items, titled after this window: the
  // action that writes each item into it, or null when the window cannot be made (nothing
  // is summarized then).
  virtual std::unique_ptr<CItemSummary> OpenSummary(int32_t /*total*/) { return nullptr; }
  // Waits until the session's protocol buffer can take another request: false when the
  // wait failed (the walk stops).
  virtual bool WaitForQVPBuffer() { return true; }
  virtual bool SessionConnected() { return true; }
  virtual bool SessionLoggedIn() { return true; }
  // The session's capability flags and the server's version from the login record.
  virtual uint32_t SessionCapabilities() { return 0; }
  virtual int32_t ServerVersion() { return 0; }
  // The user's "Show items in reverse order" (on unless the user turned it off): folders
  // that keep no order of their own list their newest items first.
  virtual bool NewestFirst() { return false; }
  // The client's item-creation flag (cleared for old servers by the folder list).
  virtual bool ItemCreationAllowed() { return true; }
  virtual void SetItemCreationAllowed(bool /*allowed*/) {}
  // Sends one field of the open object (field id, data big-endian, kind).
  virtual KLErr SendObjectField(int32_t /*fieldId*/, const void* /*data*/, int32_t /*length*/, int32_t /*kind*/) {
    return kNoErr;
  }
  // Sends an update record (request 9) of the open object, in host order.
  virtual KLErr SendUpdateRecord(const uint8_t* /*record*/, size_t /*length*/) { return kNoErr; }
  // Sends request 66: the listing again, with the flags (0x04 | 0x10 shows deleted entries).
  virtual KLErr RequestListing(int32_t /*flags*/) { return kNoErr; }
  // Sends a request with its record (big-endian, as on the wire) through a reply object.
  virtual KLErr SendRequest(int32_t /*code*/, const uint8_t* /*record*/, size_t /*length*/) { return kNoErr; }
  // Opens an address (a "~name" home page, a "?to=" mail): 0 or an error.
  virtual KLErr OpenAddress(const char* /*text*/) { return kNoErr; }
  // An entry picked in a directory goes to the window that asked for the directory, when it
  // is still open: the entry's name (a KLStr255), the directory's object reference, the
  // entry's index on the server, the mode (4 To, 5 Cc, 14 Bcc, -1 none) and its kind.
  virtual void ReturnEntry(const unsigned char* /*name*/, int32_t /*listObjectId*/, int32_t /*index*/, int32_t /*mode*/,
                           int32_t /*kind*/) {}
  // A printable key typed in a directory's list goes to its search form's name box: true
  // when a form took it.
  virtual bool TypeIntoSearch(int32_t /*character*/) { return false; }
  // Opens a user's object of the directory in a view (3 the resume, 6 the desktop, ...).
  virtual KLErr OpenUserDocument(const unsigned char* /*name*/, int32_t /*index*/, int32_t /*view*/) { return kNoErr; }
  // The session's code pages (texts from the server, texts shown).
  virtual uint16_t ServerCodePage() { return 1252; }
  // The server's clock minus the local clock, both taken at login (0 when the server sent
  // no time): seconds.
  virtual int32_t ServerClockOffset() { return 0; }
  // The document's flags: 0x20 lets changes to items be written to the server.
  virtual uint32_t DocumentFlags() { return 0; }
  // Sets one field of an item of the open object on the server (field id, item index, data
  // big-endian, kind): 0 or an error.
  virtual KLErr SetItemField(int32_t /*fieldId*/, int32_t /*index*/, const void* /*data*/, int32_t /*length*/,
                             int32_t /*kind*/) {
    return kNoErr;
  }
  // Items dropped on a folder window (moves of icons within their own pane are the pane's).
  // The effect carried out; the application sends them to the server, and without it
  // nothing is done (0).
  virtual int32_t DropItems(const ItemDrop& /*drop*/) { return 0; }
  // Files dropped on a folder window (their paths as the program names them), onto the
  // container item `target` or (null) the window's own container: the application uploads
  // them. The effect carried out (1, a copy), 0 when nothing was started.
  virtual int32_t DropFiles(const std::vector<std::string>& /*paths*/, const MLItem* /*target*/) { return 0; }
  // Insert File of a folder window: the application asks the user for a file and uploads it
  // into the window's own container, as a dropped one.
  virtual void InsertFile() {}
  // A web address dropped on a folder window at (h, v) of its list: the application makes a
  // URL item of it. The effect carried out (1), 0 when nothing was made.
  virtual int32_t DropAddress(const std::string& /*address*/, int32_t /*h*/, int32_t /*v*/) { return 0; }
  // The default icon of an object type (the application's table).
  virtual int32_t TypeIconId(int32_t /*type*/) { return 8; }
  // A background picture a pane names that the client does not hold (by name; a name
  // beginning with "." is the folder's own): the application asks the server for it.
  virtual void AskForBackground(const unsigned char* /*name*/) {}
  // An icon an item names that the client does not hold: the application asks the server
  // for it once a session.
  virtual void AskForIcon(int32_t /*iconId*/) {}
  // Ticks now (the program's clock).
  virtual uint32_t Ticks();
  // Closes the object as when its connection went offline (a transfer that cannot go on).
  virtual void CloseAfterFailure() {}
};
