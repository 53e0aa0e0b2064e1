// CQVOpenSendReply: the request object through which an item is opened. It holds the
// item record of the item being opened and its title, waits for the open reply, has the
// object factory make the window, gives the window its path and handles the server's
// refusals. It deletes itself when its reply has been handled.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/app/serverobjwindow.h"
#include "client/lists/mlitem.h"
#include "protocol/session/qvp_sendreply.h"

class CAppSession;

class CQVOpenSendReply : public CQVSendReply {
 public:
  explicit CQVOpenSendReply(CAppSession* session);

  // Re-initialises the item record, takes the title (a KLStr255 or null, at most 255
  // characters), the kind as the item's object type, a path to give the new window (null
  // for none) and the update flag.
  void Init(int32_t kind, const unsigned char* title, const char* path, int32_t update);
  void SetParentReference(const ParentReference& reference) { parentRef = reference; }
  // Waits up to `ticks` for the reply: the window it produced or brought forward, or null.
  CServerObjWindow* WaitResult(uint32_t ticks);

  void OnReply(int32_t code, uint8_t* reply) override;
  void OnRequestFailed(int32_t code, uint8_t* record) override;

  // The open document whose windows the opened object takes over (a step to the next
  // item shows it in the same frame), or null when none was named or it has gone since.
  CServerObjWindow* ReusedWindowOwner() const;

  MLItem item;
  // The object id of that document (-1 none), looked up again when the reply comes.
  int32_t reusedWindowId = -1;
  // The preview pane (its serial, 0 none) the opened object shows in, in place of a window
  // of its own.
  uint32_t previewSerial = 0;
  unsigned char title[256] = {};  // KLStr255
  ParentReference parentRef;
  std::optional<std::string> path;
  CServerObjWindow* resultWindow = nullptr;  // not owned
  int32_t updateFlag = 0;
  // The item was made for the user a moment ago (announced to be opened at once, or made by
  // a new-item command): the window it opens is told so.
  bool freshItem = false;
  // The object is a new directory entry's form (New User): the window it opens is told so.
  bool newEntry = false;
  // Set once the reply was handled (the result is then final).
  int32_t answered = 0;

 private:
  void Refused(int32_t result);
  CAppSession* appSession_;
};

// A new item made from a form in an open folder and then opened: request 13 awaited, then
// the new item's record (the folder's window lists it), then request 7 for the item as an
// open request. The window that opens is handed to `opened`.
class CNewFormItem : public CQVOpenSendReply {
 public:
  CNewFormItem(CAppSession* session, std::function<void(CServerObjWindow*)> opened);
  // Sends the create record (its container an open folder's client object number).
  void SendCreate(uint8_t* record);
  void OnReply(int32_t code, uint8_t* reply) override;
  void OnRequestFailed(int32_t code, uint8_t* record) override;
  void OnWillOpen(int32_t folderId, int32_t index) override;

 private:
  std::function<void(CServerObjWindow*)> opened_;
};

// The object id of a window to close when the next open completes (-1 none).
void SetWindowToCloseOnOpen(int32_t objectId);

// The document whose windows the next item opened takes over: set (and cleared with null)
// around a command that steps from a document to the next item of its folder.
void SetReusedFrameWindow(CServerObjWindow* window);
// That document when it belongs to `session` and is still open, else null.
CServerObjWindow* ReusedFrameWindow(CAppSession* session);

// The preview pane (by its serial; 0 none) the next item opened shows in: set around the
// open a folder window's preview asks for.
void SetPreviewTarget(uint32_t serial);
uint32_t PreviewTarget();

// Scoped form of SetReusedFrameWindow: the reference holds `window` while it lives.
class CReusedFrameScope {
 public:
  explicit CReusedFrameScope(CServerObjWindow* window) { SetReusedFrameWindow(window); }
  ~CReusedFrameScope() { SetReusedFrameWindow(nullptr); }
  CReusedFrameScope(const CReusedFrameScope&) = delete;
  CReusedFrameScope& operator=(const CReusedFrameScope&) = delete;
};
