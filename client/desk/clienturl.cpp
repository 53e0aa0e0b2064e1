// Typed and given addresses: the recent addresses, the login window's qvp addresses and
// addresses of other schemes.
#include "client/desk/clienturl.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/app/qvpurl.h"
#include "client/graphics/openurl.h"
#include "client/desk/clientapp.h"
#include "client/desk/clientprefs.h"
#include "client/desk/loginwindow.h"
#include "client/desk/settingsdoc.h"
#include "client/desk/settingstext.h"
#include "client/forms/form.h"
#include "client/graphics/openurl.h"
#include "client/objects/globalprefs.h"
#include "runtime/kldialog.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmemory.h"
#include "runtime/klstring.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_settings.h"

namespace {

constexpr size_t kTypedAddressMax = 299;

// The first settings document of "Settings" (in name order) whose server is `server`, case
// ignored: its name, or empty when none is. An address that names only a server (the
// notifier's "qvp://user@server/MailBox") then connects the way the user's document for
// that server does (its driver and port).
std::string SettingsNameForServer(const std::string& server) {
  std::vector<std::string> names;
  if (CKLFile* folder = KLNewFile()) {
    KLDirEntry entry{};
    if (SetToSettingsFolder(folder) == kNoErr) {
      for (KLErr e = folder->FindFirst(&entry, 0); e == kNoErr; e = folder->FindNext(&entry))
        if ((entry.attributes & kKLAttrFolder) == 0 && HasSettingsExtension(entry.name)) names.push_back(entry.name);
      (void)folder->FindClose();
    }
    folder->Delete();
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    CKLFile* file = KLNewFile();
    if (file == nullptr) break;
    KLStr255 found = {};
    KLPStrSet(found, name.c_str());
    auto* doc = new CSettingsRez;
    doc->AddRef();
    KLHandle text = 0;
    KLStr255 named = {};
    if (FindSettingsFile(file, found) == kNoErr && doc->OpenDocument(&file) == kNoErr &&
        GetSettingsResource(&text, doc) == kNoErr) {
      KLUniqueHandle owner(text);
      KLHandleLock lock(text);
      if (lock) GetConnDocString("SERVER", lock.chars(), named, 127);
    }
    CSettingsRez::Release(&doc);
    if (file != nullptr) file->Delete();
    if (named[0] != 0 && strcasecmp(KLPStrToString(named).c_str(), server.c_str()) == 0) return name;
  }
  return {};
}

}  // namespace

std::vector<std::string> RecentAddresses(CGlobalPrefs* prefs) {
  std::vector<std::string> out;
  for (int32_t id = kPrefRecentURLFirst; id <= kPrefRecentURLLast; ++id) {
    std::string text = GetPrefText(prefs, id);
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

int32_t ForgetRecentAddress(CGlobalPrefs* prefs, const std::string& address) {
  for (int32_t id = kPrefRecentURLFirst; id <= kPrefRecentURLLast; ++id) {
    if (!address.empty() && GetPrefText(prefs, id) == address) {
      (void)prefs->SetPrefText(id, "", 0);
      return 1;
    }
  }
  return 0;
}

std::string AddressFromTyped(const std::string& typed) {
  std::string address = typed.find("://") != std::string::npos ? typed : "qvp://@" + typed;
  if (address.size() > kTypedAddressMax) address.resize(kTypedAddressMax);
  return address;
}

int32_t OpenOutsideAddress(const std::string& address) { return OpenURLAfterAsking(address, false); }

KLErr CClientApp::OpenServerURL(const char* url, int32_t mayConnect) {
  if (url == nullptr || !IsQVPURL(url)) return KLErr(-1);
  QVPURLParts parts;
  QVPURLLimits limits;
  limits.user = kClientUserIdMax;
  limits.password = kClientPasswordMax;
  if (ParseQVPURL(url, &parts, limits) != QVPURLResult::kParsed) return kQVPErrBadQVPFile;
  const std::string server = parts.site.empty() ? parts.address : parts.site;
  // A session already open for the address takes it.
  KLPStrSet(userId, parts.user.c_str());
  KLPStrSet(password, parts.password.c_str());
  if (!parts.emptyUser && FindSessionForURL(parts.path, parts.number, server, parts.noUser, mayConnect) == 0) {
    std::memset(&parts.password[0], 0, parts.password.size());
    return kNoErr;
  }
  // The settings document the address names, else the server's: a bare name in "Settings",
  // else a document there whose server it is.
  std::string name = parts.settings.empty() ? server : parts.settings;
  if (!HasSettingsExtension(name)) name += ".qv";
  if (parts.settings.empty()) {
    std::unique_ptr<CKLFile, void (*)(CKLFile*)> named(KLNewFile(), [](CKLFile* f) { f->Delete(); });
    KLStr255 bare = {};
    KLPStrSet(bare, name.c_str());
    const bool exists = named != nullptr && IsBareSettingsName(name) && FindSettingsFile(named.get(), bare) == kNoErr;
    if (!exists) {
      const std::string same = SettingsNameForServer(server);
      if (!same.empty()) name = same;
    }
  }
  bool loaded = false;
  if (IsBareSettingsName(name)) {
    std::unique_ptr<CKLFile, void (*)(CKLFile*)> file(KLNewFile(), [](CKLFile* f) { f->Delete(); });
    KLStr255 found = {};
    KLPStrSet(found, name.c_str());
    if (file != nullptr && SetToSettingsFolder(file.get()) == kNoErr && FindSettingsFile(file.get(), found) == kNoErr) {
      CloseSettings();
      if (currentSettingsFile == nullptr) currentSettingsFile = KLNewFile();
      if (currentSettingsFile != nullptr) {
        (void)currentSettingsFile->CopySpecFrom(file.get());
        loaded = LoadSettingsDocument() == kNoErr;
      }
    }
  }
  if (!loaded) {
    // A server without a document of its own: the login runs on a text made for it, and no
    // document is written until the user saves one.
    std::string text;
    KL_TRY(MakeURLSettingsText(parts.noUser, parts.user, server, parts.site.empty(), &text));
    CloseSettings();
    if (currentSettingsFile != nullptr) (void)currentSettingsFile->SetName("", 0);
    ReplaceSettingsText(text.data(), text.size());
  }
  urlPath = parts.path;
  KL_TRY(OpenLoginWindow(this));
  // The address's user id and password stand in the login window; the user logs in.
  if (CLoginWindow* login = GetLoginWindow(this); login != nullptr && login->form != nullptr && !parts.noUser) {
    KLPStrSet(userId, parts.user.c_str());
    KLPStrSet(password, parts.password.c_str());
    (void)login->form->SetBoxDataByID(kBoxLoginUserId, 0, userId + 1, userId[0]);
    (void)login->form->SetBoxDataByID(kBoxLoginPassword, 0, password + 1, password[0]);
  }
  std::memset(&parts.password[0], 0, parts.password.size());
  return kNoErr;
}
