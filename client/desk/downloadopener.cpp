// Files the server sends that deskclient reads itself, once the user agreed to open them: a
// settings document opens in the settings editor, where the user sees what it holds and
// nothing connects until the user chooses to; a resource file waits for the resource
// updater, which this client does not have yet, and stays in "Download".
#include "client/app/filexfr.h"
#include "client/desk/settingsdoc.h"
#include "client/desk/settingseditor.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"

int32_t OpenDownloadedResource(CAppSession*, CKLFile* file, bool settingsDocument) {
  if (file == nullptr) return kErrNoViewer;
  if (!settingsDocument) {
    char name[300] = {};
    (void)file->GetNameC(name);
    KLConsolePrintf("The resource file %s stays in Download: no resource updater\n", name);
    file->Delete();
    return kErrNoViewer;
  }
  auto* doc = new CSettingsRez;
  doc->AddRef();
  const KLErr opened = doc->OpenDocument(&file);
  if (file != nullptr) file->Delete();
  if (opened != kNoErr) {
    CSettingsRez::Release(&doc);
    return opened.code();
  }
  auto* editor = new CSettingsEditor;
  const KLErr e = editor->Open(nullptr, doc, 1);  // the editor keeps a reference of its own
  CSettingsRez::Release(&doc);
  if (e != kNoErr) {
    CPropertyRoot::Dispose(editor);
    return e.code();
  }
  return 0;
}

void InstallDownloadedResourceOpener() { SetDownloadedResourceOpener(&OpenDownloadedResource); }
