// The folder window's server object: the CServerObjWindow of an open container (desktop,
// conference, folder, mailbox) that owns the container's message list (client/listwin) and
// hands it the open reply and the listing as it streams in. The list reaches the object
// through CServerObjHooks.
#pragma once

#include <cstdint>
#include <memory>

#include "client/app/serverobjwindow.h"

class CMessageList;
class CFolderWindow;

class CFolderObjWindow : public CServerObjWindow {
 public:
  explicit CFolderObjWindow(CAppSession* session);
  ~CFolderObjWindow() override;

  // The base takes the reply, then the list (which makes its window): the list's error
  // refuses the object.
  int32_t OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) override;
  // Item records (sub-type 1, 44) and the end of the listing go to the list.
  void OnObjectData(uint8_t* record) override;
  void RunPendingCalendarCommand() override;
  void SetFieldData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last) override;

  // CServerObjHooks: the list's window.
  KLErr CreateListWindow(int32_t formId, const unsigned char* title) override;

  void ClearViews() override;
  // From a document opened out of this folder: 141 and 641 open the next and the previous
  // item, 169 and 669 the next and previous unread one, in the order the list pane shows,
  // wrapping at its ends and passing containers over, into that document's frame. 0 (the
  // document beeps) when there is none.
  int32_t DoCommand(int32_t command) override;
  // An item's row changed (its object opened, opening or closed, its read mark): the
  // list's row follows. `objectId` below -2 leaves the row's object id.
  void ItemChanged(int32_t index, int32_t value, int32_t itemObjectId, int32_t kind, int32_t flag) override;
  void MarkNamedItemUnread(const unsigned char* name) override;

  // Replies that name a row of the listing (11 an item deleted, 14, 15) go to the list,
  // which drops the row or marks it deleted; 10 and 13 are ignored; errors and other codes
  // go to the base.
  void OnReply(int32_t code, uint8_t* reply) override;
  // A background picture came: the panes that wait for one load it on their next idle call.
  void PictureArrived(const unsigned char* name) override;
  // An icon came: the list panes' rows that show it are drawn again.
  void IconArrived(int32_t iconId) override;

  CMessageList* list() const { return list_.get(); }
  CFolderWindow* window() const { return window_; }
  // Object-data records handed to the list.
  int32_t recordsListed = 0;

 private:
  std::unique_ptr<CMessageList> list_;
  CFolderWindow* window_ = nullptr;  // the document window; owned by the window layer
  bool focused_ = false;
  // Once listed, a window of the default size grows to show its columns (or its calendar)
  // whole, as far as the frame's window area goes.
  void FitWindowToContent();
};

// The folder window's maker (the factory's default for its class).
CServerObjWindow* MakeFolderObjWindow(CAppSession* session, const uint8_t* reply);
