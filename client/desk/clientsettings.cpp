// The application's settings documents: finding, creating, opening, rewriting and closing
// them.
#include <cstring>
#include <string>
#include <vector>

#include "client/desk/clientapp.h"
#include "client/desk/loginwindow.h"
#include "client/desk/settingsdoc.h"
#include "client/desk/settingsres.h"
#include "client/desk/settingstext.h"
#include "client/objects/wind.h"
#include "protocol/qvp_settings.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klconsole.h"
#include "runtime/kldialog.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmemory.h"
#include "runtime/klmenu.h"
#include "runtime/klres.h"
#include "runtime/klstrlist.h"
#include "runtime/kltoken.h"

void CClientApp::ReleaseSettingsDocument() {
  // The source goes first: the release may drop the last reference, and resource lookups would
  // then run through a document that is gone. A source other than this document is left alone.
  if (settingsDocument != nullptr && SettingsResSource() == settingsDocument) SetSettingsResSource(nullptr);
  CSettingsRez::Release(&settingsDocument);
}

// Copies `length` bytes and adds the ending zero, so `text` need not be terminated. The copy is
// made before the old block is wiped and freed, so `text` may even point into settingsText.
void CClientApp::ReplaceSettingsText(const char* text, size_t length) {
  char* block = new char[length + 1];
  std::memcpy(block, text, length);
  block[length] = 0;
  if (settingsText != nullptr) std::memset(settingsText, 0, std::strlen(settingsText));  // may hold a password
  delete[] settingsText;
  settingsText = block;
}

void CClientApp::GetSettingsValue(const char* key, unsigned char* out, int32_t maximum) {
  GetConnDocString(key, settingsText, out, maximum);
}

// Fills settingsText from the document's settings resource. An empty text with no resource behind
// it is replaced by kSettingsTextWithoutResource and the settings editor is queued; a resource
// that exists but is empty is taken as it stands. When the resource cannot be fetched, the old
// text stays.
KLErr CClientApp::ReadSettingsText() {
  KLHandle h = 0;
  const KLErr e = GetSettingsResource(&h, settingsDocument);
  if (e != kNoErr) return e;
  // Declared before the lock and so destroyed after it. `text` points into the locked block, which
  // is why ReplaceSettingsText copies it while both are alive.
  KLUniqueHandle owner(h);
  KLHandleLock lock(h);
  const char* text = lock ? lock.chars() : "";
  if (text[0] == 0 && (settingsDocument == nullptr ||
                       settingsDocument->GetResourceSize(kSettingsResType, kSettingsResId) < 0)) {
    ReplaceSettingsText(kSettingsTextWithoutResource, std::strlen(kSettingsTextWithoutResource));
    (void)PostAppCommand(kCmdSettingsEditor, 0);
    return kNoErr;
  }
  ReplaceSettingsText(text, std::strlen(text));
  return kNoErr;
}

// Works on a copy of currentSettingsFile, because OpenDocument gets the pointer's address and may
// take the file over. A failure up to GetInfo leaves the present document and text untouched;
// later failures come after the old document was given up.
KLErr CClientApp::LoadSettingsDocument() {
  if (currentSettingsFile == nullptr) return 1002;
  CKLFile* file = KLNewFile();
  if (file == nullptr) return 1002;
  (void)file->CopySpecFrom(currentSettingsFile);
  char path[512] = {};
  (void)file->GetFullPath(path, sizeof path);
  KLFileInfo info{};
  KLErr e = file->GetInfo(&info, 0);
  if (e != kNoErr) {
    file->Delete();
    return e;
  }
  ReleaseSettingsDocument();
  // A document some session still holds is shared, not opened twice.
  CSettingsRez* found = FindSharedDocument(path);
  if (found == nullptr) {
    auto* doc = new CSettingsRez;
    doc->AddRef();
    e = doc->OpenDocument(&file);
    if (e != kNoErr) {
      CSettingsRez::Release(&doc);
      // A file that OpenDocument left in the pointer still belongs to this method.
      if (file != nullptr) file->Delete();
      return e;
    }
    settingsDocument = doc;
  } else {
    // Counts as the reference settingsDocument holds, like the AddRef of a new document, so
    // ReleaseSettingsDocument treats both cases alike.
    found->AddRef();
    settingsDocument = found;
    file->Delete();
  }
  file = nullptr;
  e = ReadSettingsText();
  if (e == kNoErr) {
    KLStr255 connvia = {};
    GetSettingsValue("CONNVIA", connvia, 255);
    // CONNVIA decides whether this is a settings text at all: a zero length byte, for a missing or
    // empty value, refuses the document.
    if (connvia[0] == 0) e = kErrNotSettingsFile;
  }
  // Its resources (those a server sent for the connection) come before the program's.
  if (e == kNoErr) SetSettingsResSource(settingsDocument);
  if (e != kNoErr) {
    delete[] settingsText;
    settingsText = nullptr;
    ReleaseSettingsDocument();
    return e;
  }
  if (gMenuBar != nullptr) {
    KLStr255 title = {};
    (void)currentSettingsFile->GetName(title);
    KLStr255 suffix = {};
    if (!KLGetIndString(suffix, kStrListClient, 1)) KLPStrSet(suffix, " Setup...");
    // With the fallback suffix, a document named "Home" gives the menu item "Home Setup...".
    KLPStrSet(title, KLPStrToString(title) + KLPStrToString(suffix));
    gMenuBar->SetItemTextWithKey(kCmdSettingsEditor, title);
  }
  return kNoErr;
}

// Keeps a copy of the file's spec, so the caller still owns `file` and deletes it. An open login
// window is refilled in place, after a failure too; without one, a successful load posts the login
// command that suits launchDeskServer.
KLErr CClientApp::OpenSettingsFile(CKLFile* file) {
  CloseSettings();
  if (currentSettingsFile == nullptr) currentSettingsFile = KLNewFile();
  if (currentSettingsFile == nullptr) return kErrNoMemory;
  (void)currentSettingsFile->CopySpecFrom(file);
  const KLErr e = LoadSettingsDocument();
  // The emptied name keeps the file that failed from passing for the current document.
  if (e != kNoErr) {
    (void)currentSettingsFile->SetName("", 0);
    if (loginDialog != nullptr) (void)OpenLoginWindow(this);
    return e;
  }
  if (loginDialog != nullptr) {
    (void)OpenLoginWindow(this);
  } else {
    (void)PostAppCommand(launchDeskServer ? kCmdDeskServerLogin : kCmdLogin, 0);
  }
  return kNoErr;
}

void CClientApp::CloseSettings() {
  if (settingsEditor != nullptr) {
    CWind* editor = settingsEditor;
    // Cleared before the disposal, so code that runs during it finds no editor to use.
    settingsEditor = nullptr;
    CPropertyRoot::Dispose(editor);
  }
  ReleaseSettingsDocument();
  KLFlushResources();
  // A caller that sets clearDeskServerOnClose to 0 keeps launchDeskServer through one close; the
  // next line arms the clearing again for the close after that.
  if (clearDeskServerOnClose) launchDeskServer = 0;
  clearDeskServerOnClose = 1;
}

// Each step runs only while `e` is kNoErr, so an error from any of them falls through to the one
// report and the one Delete at the end. Without a name the user picks the file in a dialog; a
// given name must pass IsBareSettingsName. With `quiet` set, the caller has to deal with the
// returned error.
KLErr CClientApp::OpenOrCreateSettings(int32_t create, const char* name, int32_t quiet, const char* server) {
  autoOpenDone = 1;
  CKLFile* file = KLNewFile();
  if (file == nullptr) return kErrNoMemory;
  KLErr e = SetToSettingsFolder(file);
  if (e == kNoErr) {
    if (name == nullptr || name[0] == 0) {
      (void)KLConsolePrintf("Creating new settings\n");
      // The save form (kind 1) names a new document; the open form picks one that exists.
      e = file->StandardFileDialog(0, create ? 1 : 2, 0, nullptr);
    } else if (!IsBareSettingsName(name)) {
      e = kKLErrFileNotFound;
    } else {
      e = file->SetName(name, 0);
    }
  }
  if (e == kNoErr && create) {
    // The document about to be written over may be the one open now, so it is closed first.
    if (file->Exists()) CloseSettings();
    KLStr255 fileName = {};
    (void)file->GetName(fileName);
    const std::string source = server != nullptr && server[0] != 0 ? std::string(server) : KLPStrToString(fileName);
    std::string text;
    e = MakeServerSettingsText(StripSettingsExtension(source), &text);
    if (e == kNoErr) e = WriteSettingsDocument(file, text);
  }
  if (e == kNoErr) e = file->Exists() ? OpenSettingsFile(file) : KLErr(kKLErrFileNotFound);
  if (!quiet) ReportSettingsError(e);
  file->Delete();
  return e;
}

// Tries a kept session, then the preferred document, then its DOS file name. If these fail, flag 0
// creates a document under the preferred name, or does nothing when no name is set; any other flag
// opens the preferences window with an alert.
void CClientApp::OpenDefaultSettings(int32_t flag) {
  if (globalPrefs == nullptr) return;
  char name[260] = {};
  int32_t length = 255;
  if (!globalPrefs->GetString(kPrefDefaultSettings, 0, name, &length)) length = 0;
  name[length < 0 ? 0 : length] = 0;
  std::string docName = name;
  if (!docName.empty() && !HasSettingsExtension(docName)) docName += ".qv";
  // The session kept after its last window closed serves its own document again.
  if (ReuseKeptSession(docName)) return;
  KLErr e = docName.empty() ? KLErr(kKLErrFileNotFound) : OpenOrCreateSettings(0, docName.c_str(), 1, nullptr);
  std::string dos = docName;
  if (e != kNoErr && !docName.empty()) {
    // KLMakeDosFileName changes the name in place, so it gets a writable copy with an ending zero.
    // A second attempt is made only when the name came out different.
    std::vector<char> buffer(docName.begin(), docName.end());
    buffer.push_back(0);
    (void)KLMakeDosFileName(buffer.data(), 0);
    dos = buffer.data();
    if (dos != docName) e = OpenOrCreateSettings(0, dos.c_str(), 1, nullptr);
  }
  if (e == kNoErr) return;
  if (flag == 0) {
    if (docName.empty()) return;
    KLStr255 product = {};
    if (!KLGetIndString(product, kStrListClient, 8)) KLPStrSet(product, "Velloridge");
    const std::string server = KLPStrToString(product);
    if (OpenOrCreateSettings(1, docName.c_str(), 1, server.c_str()) != kNoErr)
      (void)OpenOrCreateSettings(1, dos.c_str(), 1, server.c_str());
    (void)PostAppCommand(kCmdSettingsEditor, kCmdDefaultSettings);
    return;
  }
  OpenPreferencesWindow(kCmdDefaultSettings);
  KLSetPendingAlert(kErrNoDefaultSettings, e, nullptr);
  (void)PostAppCommand(kCmdRevealHome, 0);
}

// The new text is built from settingsText, stored in the document and read back from there, so
// settingsText changes only after the store succeeded. A null user id or password counts as empty.
KLErr CClientApp::RewriteSettingsText(const char* newUserId, const char* newPassword, int32_t guest) {
  if (settingsDocument == nullptr) return kErrNoSettingsFile;
  std::string text;
  KLErr e = RewriteSettingsString(settingsText, newUserId != nullptr ? newUserId : "",
                                  newPassword != nullptr ? newPassword : "", guest, &text);
  if (e == kNoErr) {
    KLHandle h = 0;
    // The extra byte stores the ending zero, on which the strlen in ReadSettingsText depends.
    e = KLPtrToHand(text.c_str(), &h, static_cast<uint32_t>(text.size() + 1));
    if (e == kNoErr) {
      e = PutSettingsResource(h, settingsDocument);
      KLHandleLock lock(h);
      if (lock) std::memset(lock.bytes(), 0, lock.size());
    }
    KLDispose(&h);
    std::fill(text.begin(), text.end(), '\0');
  }
  if (e == kNoErr) return ReadSettingsText();
  KLSetPendingError(e, nullptr);
  return e;
}

KLErr CClientApp::SaveSessionCredentials(CAppSession* /*session*/, const char* newUserId, const char* newPassword) {
  // The session's settings are the current document's.
  return RewriteSettingsText(newUserId, newPassword, 0);
}
