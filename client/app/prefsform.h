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
  // Deletes on the server the item rows taken out of the list, then closes.
  void Close() override;

  // Boxes 1000-9999 into the server's preferences (each change goes to the server), boxes
  // from 10000 into the program's, which are then committed. 1 when a server value changed.
  int32_t StorePrefs();
  // The server's preferences the boxes show: the setup object's, or none.
  CGlobalPrefs* ServerPrefs() const;
  // The setup's data arrived after the window opened: the server's values, the lists and the
  // setup's access shown again.
  void Refresh();
  // The setup object went (refused, or its session closed): only the program's pages stay.
  void SetupGone(CConnPrefsServObj* gone);

  CConnPrefsServObj* setup;  // not owned
  // Posted to the application when the window closes: 342 (the default settings) only when
  // the default settings document exists; any other as it is; 0 none.
  int32_t returnCommand = 0;

 private:
  bool readOnly_ = false;  // the server's preferences are shown, never sent
  bool rowsDeleted_ = false;

  void FillForm();
  // The window's mode: editable unless opened read-only; a setup that allows the extended
  // preferences makes the boxes kept for them editable.
  void ApplySetupAccess();
  // What the form shows beside the values: the program's defaults for empty boxes, the
  // choice lists, the pages a setup has or lacks and the setup's lists.
  void ShapeForm();
  void FillChoiceLists();
  void FillLists();
  // Deletes on the server the item rows the user took out of the list (the setup lets
  // the user change them).
  void DeleteRemovedRows();
  bool SetupAccess(uint32_t bit) const;
  void SetBoxText(int32_t id, const std::string& text);
  std::string BoxText(int32_t id);
};

// Opens the preferences window without a setup object, or brings the open one to the
// front: the window, or null when there are no preferences or it could not be opened.
CPrefsForm* OpenPrefsWindow(int32_t returnCommand);
// The opener the session's setup objects use: 0, or an error.
int32_t OpenSetupPrefsForm(CConnPrefsServObj* setup, int32_t readOnly);
// Makes it the sessions' opener (SetPrefsFormOpener), or takes it away again.
void InstallPrefsFormOpener();
void RemovePrefsFormOpener();
// The open preferences window without a setup object, or null.
CPrefsForm* GetPrefsWindow();
class CAppSession;
// The preferences window showing the setup the session keeps, or null.
CPrefsForm* SessionPrefsWindow(CAppSession* session);
// The names of the images the forms background may be (each followed by ';', zero-
// terminated, at most `size` bytes, `current` (a length-prefixed text or null) first): the
// lister the program installs; without one the choice offers none.
typedef int32_t (*ImageNameLister)(char* buffer, int32_t size, const unsigned char* current);
void SetImageNameLister(ImageNameLister lister);
