// The window of a server object that a client extension shows (data no window of the client
// shows itself: a picture of another kind, a movie, an extension's chat), and the pane in it
// that the extension draws. The window carries the object's data to the extension's instance
// as it arrives; the pane passes drawing, clicks, keys and commands to it.
//
// Ownership: the window is a server-object window of its session (deleted by the session's
// idle pass after ScheduleDelete); it owns its extension instance (disposed of with it) and
// its frame; the pane is a view of the document window. Whichever of the window and the pane
// goes first lets go of the other: the frame can be closed (and the pane freed) before the
// session's idle pass deletes the window.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/cxhost.h"
#include "client/app/serverobjwindow.h"
#include "client/objects/wind.h"

class CExtensionWindow;

inline constexpr int32_t kViewExtensionPane = 2010;

class CExtensionPane : public CPane {
 public:
  explicit CExtensionPane(CExtensionWindow* owner) : window(owner) {}
  // The window no longer points at a pane that is gone.
  ~CExtensionPane() override;
  void Draw(const RECT& area) override;
  void GetContentBounds(RECT* rect) override;
  void Click(POINT local) override;
  int32_t DoKey(int32_t character, int32_t key) override;
  void UpdateMenus() override;
  int32_t DoCommand(int32_t command) override;

  CExtensionWindow* window;  // not owned; null once the window let go
};

class CExtensionWindow : public CServerObjWindow, public CXOwner {
 public:
  explicit CExtensionWindow(CAppSession* session);
  ~CExtensionWindow() override;

  // Starts the extension's instance for the object: the component that rates the first data
  // (`data`, the object's `type` and `name`) best, or the chat component of `chatType` (a
  // type id, -1: none). A component that renders gets a pane in the window, sized to its
  // extent; one that shows data in a window of its own gets mode kCXModeOwnWindow. 0; -1 when no component fits; 4064 (reported with 4066) when the instance cannot
  // be made.
  int32_t StartInstance(const uint8_t* data, size_t length, KLOSType type, const unsigned char* name, uint16_t mode,
                        uint32_t totalLength, int32_t chatType);
  // A chunk of the object's data (sub-codes 12 and 13) for the extension, flagged as the last
  // of its part by the top bit of its length word; `last` (that bit on sub-code 13) ends the
  // data. 0, or the extension's result, reported with the mapped message, the data's name and
  // what the extension said of it: the window then goes (4064), unless the failure came at the
  // end of the data and the extension still shows what came (a movie cut short plays as far
  // as it goes).
  CXResult PassChunk(const uint8_t* bytes, size_t length, bool lastChunk, bool last);
  void OnObjectData(uint8_t* record) override;

  // ---- Owner operations ----
  void AttachInstance(CXInstance* made) override { instance = made; }
  CXResult OpenDirectory(uint16_t kind) override;
  CXResult SetBounds(int16_t horizontal, int16_t vertical) override;
  int32_t IsExtensionWindow() override { return 1; }
  void DestroyOwner() override;
  // The frame is going (closed by the user): its pane goes with it and is let go here.
  void ClearViews() override;

  CXInstance* instance = nullptr;  // owned: disposed of with the window
  CXComponent* component = nullptr;
  uint16_t chunk = 0;
  uint32_t received = 0;
  uint32_t total = 0;
  CExtensionPane* pane = nullptr;  // a view of the document window
  std::string dataName;  // the name the data came with (the attachment's file name)

 protected:
  // Makes the frame and the pane (for a component that renders). 0 or an error.
  KLErr MakePane(const unsigned char* title);
  // Reports the extension's failure `r`: the mapped message, then the data's name and what
  // the extension `said` of it.
  void ReportFailure(int32_t kind, CXResult r, const std::string& said);
};

// The download offered for opening whose first block an extension takes: an extension window
// on the transfer's server object. 1 when one took it.
int32_t OfferToExtension(CAppSession* session, int16_t objectId, int16_t objectType, const uint8_t* firstRecord,
                         KLOSType type, const unsigned char* name, uint32_t total);
