// Files the server sends that deskclient reads itself, once the user agreed to open them: a
// settings document opens in the settings editor, where the user sees what it holds and
// nothing connects until the user chooses to; a resource file opens in the resource updater,
// which counts what it holds and copies it into the session's resources on Update.
#include "client/app/filexfr.h"
#include "client/app/resupdater.h"
#include "client/desk/settingsdoc.h"
#include "client/desk/settingseditor.h"
#include "runtime/klfile/klfile.h"

int32_t OpenDownloadedResource(CAppSession* session, CKLFile* file, bool settingsDocument) {
  if (file == nullptr) return kErrNoViewer;
  if (!settingsDocument) return OpenResourceUpdater(session, file);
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
