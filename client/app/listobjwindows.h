// The server list windows: server objects shown as one list pane in a frame window (the
// system monitor of a server's ports, the history of an item, the administrator's
// directory). Each is a CServerObjWindow that owns the list window's logic (client/listwin)
// and hands it the open reply, the object data and the commands; the list reaches the
// object through CServerObjHooks.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>

#include "client/app/serverobjwindow.h"

class CForm;
class CSatPane;
class CSysMonWindow;
class CHistoryWindow;
class CDirAdminWindow;
class CDirAdminPane;
class CListDataSource;

// A server object whose window is a frame holding one list pane.
class CListObjWindow : public CServerObjWindow {
 public:
  // The pane is made by the subclass and placed in the frame when the window opens.
  CListObjWindow(CAppSession* session, CSatPane* pane, CListDataSource* source);
  ~CListObjWindow() override;

  // Opens the frame (titled) and places the pane over its whole view area: 0 or an error.
  KLErr CreateListWindow(int32_t formId, const unsigned char* title) override;
  // The pane's place in the frame: the whole view area below `top`.
  void PlacePane(int32_t top);
  // A search form over the list: `form` is read from template `formId` and the pane placed
  // below its height (before the frame opens); then, once the frame is open, it becomes a
  // band of that height across the frame's top. Each returns false, the form disposed of,
  // when it cannot be read or made.
  bool ReadFormBand(CForm* form, int32_t formId);
  bool PlaceFormBand(CForm* form, int32_t view);
  CSatPane* pane() const { return pane_; }
  // Object data in the wire's order, as the lists read it (length in *length).
  static void WireRecord(uint8_t* record, uint8_t* wire, int32_t* length);

 protected:
  CSatPane* pane_;  // a view of the frame once placed; owned here until then
  CListDataSource* source_;  // not owned
  bool placed_ = false;
  int32_t paneTop_ = 0;
  int32_t formWidth_ = 0;  // of the form band read, 0 without one
};

// The system monitor (object type 16): one row a port of the server.
class CSysMonObjWindow : public CListObjWindow {
 public:
  explicit CSysMonObjWindow(CAppSession* session);
  ~CSysMonObjWindow() override;
  int32_t OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) override;
  void OnObjectData(uint8_t* record) override;
  int32_t DoCommand(int32_t command) override;
  void DoCommandStatus() override;
  CSysMonWindow* monitor() const { return monitor_.get(); }

 private:
  std::unique_ptr<CSysMonWindow> monitor_;
};

// The history of an item (object type 13): what happened to it and by whom.
class CHistoryObjWindow : public CListObjWindow {
 public:
  explicit CHistoryObjWindow(CAppSession* session);
  ~CHistoryObjWindow() override;
  int32_t OnOpenReply(int32_t code, uint8_t* reply, CQVOpenSendReply* source) override;
  void OnObjectData(uint8_t* record) override;
  int32_t DoCommand(int32_t command) override;
  void DoCommandStatus() override;
  CHistoryWindow* history() const { return history_.get(); }

 private:
  std::unique_ptr<CHistoryWindow> history_;
};

// The administrator's directory: the search options form above the entries found. A
// pseudo object of type 9 (the session finds open directory windows by it), made and
// opened at once by command 200.
class CDirAdminObjWindow : public CListObjWindow {
 public:
  explicit CDirAdminObjWindow(CAppSession* session);
  ~CDirAdminObjWindow() override;
  // Opens the window and asks for the entries: 0 or an error (the object is then deleted
  // by its caller).
  KLErr Open();
  void OnObjectData(uint8_t* record) override;
  // 41 the search's answer (the listing's object number, or a refusal reported); 65 a
  // delete's answer, for the entries asked in turn.
  void OnReply(int32_t code, uint8_t* reply) override;
  KLErr SendRequest(int32_t code, const uint8_t* record, size_t length) override;
  int32_t DoCommand(int32_t command) override;
  void DoCommandStatus() override;
  CDirAdminWindow* directory() const { return directory_.get(); }
  CForm* form() const { return form_; }

 private:
  // Request 64 (edit) or 61 (open desktop): the document the server opens for the entry
  // comes as the answer of an open request. 0 or 1002.
  KLErr OpenEntry(int32_t code, const uint8_t* record, size_t length);
  // The search options shown in the form, and read back from it before a search.
  void ShowOptions();
  void ReadOptions();
  std::unique_ptr<CDirAdminWindow> directory_;
  std::deque<std::array<uint8_t, 108>> pendingDeletes_;
  CForm* form_ = nullptr;  // a view of the frame
};

// The pseudo object type of the administrator's directory window.
inline constexpr int32_t kObjTypeDirAdmin = 9;

// Opens the administrator's directory window on the session: 0, or 6001 / the window's
// error (nothing stays open then).
KLErr OpenDirAdminWindow(CAppSession* session);
