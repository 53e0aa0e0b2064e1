// Typed and given addresses: the recent addresses, the login window's qvp addresses and
// addresses of other schemes.
#include "client/desk/clienturl.h"

#include <strings.h>

#include <cstring>
#include <memory>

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
#include "runtime/klstring.h"
#include "protocol/qvp_errors.h"

namespace {

constexpr size_t kTypedAddressMax = 299;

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
  // The settings document the address names, else the server's: a bare name in "Settings".
  std::string name = parts.settings.empty() ? server : parts.settings;
  if (!HasSettingsExtension(name)) name += ".qv";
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
