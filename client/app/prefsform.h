// The preferences form window (template 127): the program's own preferences (boxes with ids
// from 10000, kept in the program's preferences object) and, when it is opened on a session's
// connection setup object, the user's preferences on the server (boxes 1000-9999, sent to the
// server as field updates and committed there) with the setup's name lists.
#pragma once

#include <cstdint>
#include <string>

#include "client/windows/propeditform.h"

class CConnPrefsServObj;
class CGlobalPrefs;

class CPrefsForm : public CPropEditForm {
 public:
  // `setup`: the session's setup object (not owned; the form closes it), or none.
  explicit CPrefsForm(CConnPrefsServObj* setup);
  // Closes the setup object (request 12) and posts the return command.
  ~CPrefsForm() override;

  // Opens template 127 and fills it: 0 or the form window's error. With `readOnly` the
  // server's preferences are shown and never sent.
  KLErr Open(int32_t readOnly);
  // 3 chooses the download folder; 374 puts the default start URL in; 99 and 100 store the
  // program's preferences, send the server's changes and commit them there (100 then
  // closes); 105 the template's values again. The rest as a preferences editor.
  int32_t DoCommand(int32_t command) override;
  void UpdateMenus() override;

  // Boxes 1000-9999 into the server's preferences (each change goes to the server), boxes
  // from 10000 into the program's, which are then committed. 1 when a server value changed.
  int32_t StorePrefs();
  // The server's preferences the boxes show: the setup object's, or none.
  CGlobalPrefs* ServerPrefs() const;

  CConnPrefsServObj* setup;  // not owned
  // Posted to the application when the window closes: 342 (the default settings) only when
  // the default settings document exists; any other as it is; 0 none.
  int32_t returnCommand = 0;

 private:
  bool readOnly_ = false;  // the server's preferences are shown, never sent

  void FillForm();
  void FillLists();
  void SetBoxText(int32_t id, const std::string& text);
  std::string BoxText(int32_t id);
};

// Opens the preferences window without a setup object, or brings the open one to the
// front: the window, or null when there are no preferences or it could not be opened.
CPrefsForm* OpenPrefsWindow(int32_t returnCommand);
// The opener the session's setup objects use: 0, or an error.
int32_t OpenSetupPrefsForm(CConnPrefsServObj* setup, int32_t readOnly);
// Makes it the sessions' opener (SetPrefsFormOpener).
void InstallPrefsFormOpener();
