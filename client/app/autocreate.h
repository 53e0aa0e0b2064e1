// Create-then-open for new documents: a document that asked the server to make its object
// (request 13) takes the answers here. The create reply names the new item's folder and
// index; the folder's item record (when the folder is open) shows the new row there; then
// the item is opened into the document itself, which is attached to its folder. When the
// object's data has all arrived, the document's OnCreated runs.
//
// Ownership: embedded in its document; it only keeps numbers.
#pragma once

#include <cstdint>

class CServerObjWindow;

class CAutoCreate {
 public:
  virtual ~CAutoCreate() = default;
  // The new object's data has all arrived (end of data after the open).
  virtual void OnCreated() = 0;

  // The reply handler of a document that sent its create request: every reply reaches the
  // document through here. Replies that are not part of the creation go to the document's
  // base handling.
  void HandleReply(CServerObjWindow* document, int32_t code, uint8_t* record);

  int32_t newFolderId = -1;  // -1 until the server has answered the create request
  int32_t newIndex = -1;
  bool awaitingItem = false;  // between the create reply and the folder's item record
};
