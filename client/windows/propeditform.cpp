/*
 * Fills a form's boxes from a property object and writes them back on Apply or OK. Loading and
 * saving both walk the box tree from the root with a callback that gets the object as its data
 * pointer. Loading then goes over the object's properties as well, because rows of repeated groups
 * may not exist as boxes yet. A file-wide pointer remembers the open preferences window; the
 * destructor clears it.
 */
#include "client/windows/propeditform.h"

#include "client/forms/form.h"
#include "client/forms/group.h"
#include "client/forms/panebox.h"
#include "client/objects/commander.h"
#include "client/objects/globalprefs.h"
#include "client/windows/prefsbinding.h"
#include "runtime/klmenu.h"

namespace {

CPropEditForm* gPrefsEditor = nullptr;

int32_t LoadBox(CBox* box, void* data) {
  if (BoxBindsProperty(box)) (void)UpdateBoxFromObject(box, static_cast<CPropertyRoot*>(data));
  return 0;
}

int32_t SaveBox(CBox* box, void* data) {
  if (BoxBindsProperty(box)) UpdateObjectFromBox(box, static_cast<CPropertyRoot*>(data));
  return 0;
}

struct RowLoad {
  CForm* form;
  CPropertyRoot* object;
};

// Rows of repeated groups: a key with an index above 0 loads the row's box, made first when
// the group has no such row yet.
int32_t LoadRow(int32_t key, const void*, int32_t, int32_t, void* data) {
  auto* load = static_cast<RowLoad*>(data);
  // The key holds the index in its high 16 bits and the id in the low 16: 0x00020065 gives id 101,
  // index 2. The unsigned shift keeps a large index from turning negative.
  const int32_t id = key & 0xFFFF, index = int32_t(uint32_t(key) >> 16);
  if (index < 1) return 0;
  CBox* box = load->form->GetBoxPtr(id, index, 1);
  if (box == nullptr) box = load->form->AddRow(id, index, nullptr);
  if (box != nullptr) (void)UpdateBoxFromObject(box, load->object);
  return 0;
}

}  // namespace

CPropEditForm::~CPropEditForm() {
  // A window opened later may have taken the pointer over, so closing an earlier one leaves it
  // alone.
  if (gPrefsEditor == this) gPrefsEditor = nullptr;
  if (CGlobalPrefs* prefs = GetGlobalPrefs(); prefs != nullptr && prefs->editorObject == object) {
    prefs->editorObject = nullptr;
  }
}

KLErr CPropEditForm::Init(CPropertyRoot* edited, int32_t id, CCommander* /*parent*/) {
  object = edited;
  formId = id;
  KL_TRY(OpenForm(formId));
  LoadBoxes();
  return 0;
}

void CPropEditForm::LoadBoxes() {
  if (object == nullptr || form == nullptr || form->GetRootBox() == nullptr) return;
  form->CloseEditPane();
  (void)form->GetRootBox()->ForEachBox(-1, kWalkAll3, LoadBox, object);
  RowLoad rows{form, object};
  object->ForEachProperty(LoadRow, &rows);
  (void)form->FocusFirstBox(0, nullptr);
}

void CPropEditForm::SaveBoxes() {
  if (object == nullptr || form == nullptr || form->GetRootBox() == nullptr) return;
  (void)form->GetRootBox()->ForEachBox(-1, kWalkAll3, SaveBox, object);
  (void)object->Attach(nullptr, kPrefsCommitSource);
}

void CPropEditForm::RevertToDefaults() {
  if (form == nullptr) return;
  form->CloseEditPane();
  (void)form->IByResource(kTemplateTypeForm, formId, 1, 0);
  form->InvalidateAll();
}

int32_t CPropEditForm::DoCommand(int32_t command) {
  if (command == kCmdFormApply || command == kCmdFormOK) {
    // Saving reads the boxes, so the edit still in progress has to reach its box first.
    if (form != nullptr) (void)form->CommitEdit();
    SaveBoxes();
    // Apply ends here; OK goes on to the base class after saving.
    if (command == kCmdFormApply) return 1;
  } else if (command == kCmdFormDefault) {
    RevertToDefaults();
    return 1;
  }
  return CFormWind::DoCommand(command);
}

void CPropEditForm::UpdateMenus() {
  if (gMenuBar != nullptr) {
    for (int32_t command : {1, 4, int32_t(kCmdFormCancel), int32_t(kCmdFormDefault)}) gMenuBar->EnableItem(command);
    const bool changed = form != nullptr && form->GetStateFlag() != 0;
    for (int32_t command : {int32_t(kCmdFormOK), int32_t(kCmdFormApply)}) {
      changed ? gMenuBar->EnableItem(command) : gMenuBar->DisableItem(command);
    }
  }
  CFormWind::UpdateMenus();
}

CPropEditForm* OpenGlobalPrefsEditor(int32_t id, CCommander* parent) {
  CGlobalPrefs* prefs = GetGlobalPrefs();
  if (prefs == nullptr) return nullptr;
  auto* window = new CPropEditForm;
  if (window == nullptr) return nullptr;
  // An Init error counts as failure when no window was made; one that exists is kept and returned.
  if (!window->Init(prefs, id, parent).ok() && window->hwnd == nullptr) {
    CPropertyRoot::Dispose(window);
    return nullptr;
  }
  gPrefsEditor = window;
  // The mark is the edited object itself, not the window; the destructor compares it with its own
  // object.
  prefs->editorObject = prefs;
  return window;
}

CPropEditForm* GetGlobalPrefsEditor() { return gPrefsEditor; }
