// The directory window: the server's user directory (or the users online) as a list under a
// search form. Commands 162 (Directory) and 174 (Who's Online) send the session's name query
// through this window, whose answer names the listing the server then streams; the name typed
// in the form is searched 6 ticks after the last key. Commands act on the selected entries
// (résumé and the other user views, log off, home page, mail to).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/app/listobjwindows.h"

class CDirectoryList;
class CDirectoryObjWindow;
class CForm;

// The list modes: 0 and 1 the directory (1 with the form that answers an asking window),
// 2 and 3 the users online (3 may log them off).
inline constexpr int32_t kDirectoryModeAnswering = 1;
inline constexpr int32_t kDirectoryModeOnline = 2;

class CDirectoryObjWindow : public CListObjWindow {
 public:
  CDirectoryObjWindow(CAppSession* session, int32_t mode);
  ~CDirectoryObjWindow() override;

  // Opens the window titled for its mode, with its search form (141, or 143 when it
  // answers a window) above the list: 0 or an error.
  KLErr Open();
  // The name query's answer (30 or 59): a refusal is reported; otherwise the listing the
  // answer names streams into this window, and an entry it carries is the first row.
  void OnReply(int32_t code, uint8_t* reply) override;
  void OnObjectData(uint8_t* record) override;
  // The searches are answered to this window (30); other requests go as the base sends them.
  KLErr SendRequest(int32_t code, const uint8_t* record, size_t length) override;
  int32_t DoCommand(int32_t command) override;
  void DoCommandStatus() override;
  // The search form's text changed or its idle turn came (at tick now).
  void SearchIdle(const std::string& text, uint32_t now);
  // A box of the search form acted: searches at once (the name box only when its text
  // changed since the last search or one is scheduled; `always` for the rest).
  void SearchNow(bool always);
  // A key typed in the list goes on in the name box, which takes the focus.
  bool TypeIntoSearch(int32_t character) override;
  // The standard (zoomed) size: the list's own, with the search form's height added and at
  // least 340 wide when the window has the form. False without a pane.
  bool GetStdRect(RECT* rect) override;

  CDirectoryList* list() const { return list_.get(); }
  CForm* form() const { return form_; }
  // The search form `form` is being disposed with its window: it is forgotten.
  void FormGone(const CForm* form) {
    if (form_ == form) form_ = nullptr;
  }
  int32_t mode;
  // The name list the asking window wants the names in (4 To, 5 Cc, 14 Bcc), 0 for none.
  int32_t askedMode = 0;

 private:
  // The search flags of the form's check boxes.
  uint8_t FormFlags();
  std::string FormText();
  // The list takes the keys and commands back (after names went to the asking window).
  void KeepTarget();
  std::unique_ptr<CDirectoryList> list_;
  CForm* form_ = nullptr;  // a view of the frame
};

// Installs the session's name query: commands 162 and 174 open their directory window.
// It also reads the keep-open flag (KeepDirectoryOpen in [ZUDarid] of the program's INI).
void InstallNameQueryWindows();
// Set: a directory window stays open after its Done (100) handed the names back, for more
// names to be picked.
extern bool gKeepDirectoryOpen;
