// CPropEditForm: a form window whose fields edit the properties of a property object (the
// global preferences are edited this way). Apply and OK store the fields into the object and
// commit it; Default shows the template's values again without storing them.
#pragma once

#include <cstdint>

#include "client/windows/formwind.h"

class CPropertyRoot;

class CPropEditForm : public CFormWind {
 public:
  ~CPropEditForm() override;
  // Opens the window on 'QVft' formId and loads the boxes from the object (not owned): 0 or
  // the form window's error.
  KLErr Init(CPropertyRoot* object, int32_t formId, CCommander* parent);
  int32_t DoCommand(int32_t command) override;
  void UpdateMenus() override;

  // Every taking-part box from the object's properties, rows of repeated groups made as
  // needed; then the first box that takes the focus is focused.
  void LoadBoxes();
  // Every taking-part box into the object, then the object told the editor committed.
  void SaveBoxes();
  // The form built again from its template (the template's values), nothing stored.
  void RevertToDefaults();

  CPropertyRoot* object = nullptr;  // not owned
  int32_t formId = 0;
};

// Opens the preferences editor on the program's preferences object, remembered as the open
// preferences window until it closes: the window, or null when there is no preferences
// object or the window could not be opened.
CPropEditForm* OpenGlobalPrefsEditor(int32_t formId, CCommander* parent);
// The open preferences window, or null.
CPropEditForm* GetGlobalPrefsEditor();
