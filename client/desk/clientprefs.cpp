/*
 * Keeps the application object's display, mailto and connection settings in step with the global
 * preferences, and maintains the list of recent URLs there. The constructor registers the listener
 * and copies the stored values into the application; later changes arrive through PrefsChanged,
 * which writes to the same fields. The URL functions keep no state of their own: they read and
 * write the preference entries directly, comparing addresses with the password already taken out.
 */
#include "client/desk/clientprefs.h"

#include "client/graphics/openurl.h"

#include <vector>

#include "client/desk/clientapp.h"
#include "client/desk/settingsdoc.h"
#include "client/desk/settingstext.h"
#include "client/desk/urldoor.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"

CClientPrefs::CClientPrefs(CClientApp* owner) : app(owner) {
  lowId = kPrefDisplayStyle;
  highId = kPrefKeepTime;
  CGlobalPrefs* p = GetGlobalPrefs();
  if (p == nullptr) return;
  p->AttachClient(this);
  // A preference that cannot be read leaves the application's field as it was.
  int32_t v = 0;
  if (p->GetLong(kPrefDisplayStyle, 0, &v)) app->displayStyle = v;
  if (p->GetLong(kPrefMailto, 0, &v) && v) SetMailHandler(true);
  if (p->GetLong(kPrefKeepConnection, 0, &v)) app->keepConnection = v;
  if (p->GetLong(kPrefKeepTime, 0, &v)) app->keepTime = v;
}

CClientPrefs::~CClientPrefs() {
  if (prefs != nullptr) prefs->DetachClient(this);
}

void CClientPrefs::PrefsChanged(int32_t id, int32_t value, int32_t /*type*/, const void* data, int32_t length) {
  switch (id) {
    case kPrefDisplayStyle:
      app->displayStyle = value;
      break;
    case kPrefMailto:
      // Compared as on or off, so a change from 1 to 2 does not register the handler again.
      if ((value != 0) != (mailtoRegistered != 0)) SetMailHandler(value != 0);
      break;
    case kPrefKeepConnection:
      app->keepConnection = value;
      break;
    case kPrefKeepTime:
      app->keepTime = value;
      break;
    case kPrefDefaultSettings: {
      const std::string name(static_cast<const char*>(data), data != nullptr && length > 0 ? length : 0);
      // The data may carry a terminating NUL within its length; the name ends at the first one.
      const std::string bare = name.substr(0, name.find('\0'));
      if (bare.empty() || !IsBareSettingsName(bare)) break;
      CKLFile* f = KLNewFile();
      if (f == nullptr) break;
      // A failure to reach the folder or set the name also counts as not existing, so the document
      // is then opened or created.
      const bool exists = SetToSettingsFolder(f) == kNoErr && f->SetName(bare.c_str(), 0) == kNoErr && f->Exists();
      f->Delete();
      if (!exists) (void)app->OpenOrCreateSettings(1, bare.c_str(), 1, nullptr);
      break;
    }
    default:
      break;
  }
}

void CClientPrefs::SetMailHandler(bool handler) {
  mailtoRegistered = handler ? 1 : 0;
  // The desktop's mailto addresses come to this program, or no longer.
  if (handler) (void)StartUrlDdeServer("mailto");
  else (void)UnregisterURLProtocol("mailto");
}

std::string GetPrefText(CGlobalPrefs* prefs, int32_t id) {
  if (prefs == nullptr) return {};
  const int32_t size = prefs->GetStringSize(id, 0);
  if (size <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(size));
  // Passed in as the buffer's capacity; afterwards it is taken as the length of the text.
  int32_t length = size;
  if (!prefs->GetString(id, 0, buffer.data(), &length)) return {};
  std::string text(buffer.data(), static_cast<size_t>(length));
  return text.substr(0, text.find('\0'));
}

void RememberURL(CGlobalPrefs* prefs, std::string_view url) {
  if (prefs == nullptr) return;
  const std::string clean = URLWithoutPassword(url);
  // A URL not yet listed takes the last place, so the oldest entry is overwritten.
  int32_t place = kPrefRecentURLLast;
  for (int32_t id = kPrefRecentURLFirst; id <= kPrefRecentURLLast; ++id) {
    if (GetPrefText(prefs, id) == clean) {
      place = id;
      break;
    }
  }
  // Runs from the old place upwards so that an entry is copied before it is overwritten. With A,
  // B, C in 10090-10092, remembering C moves B to 10092 and A to 10091, then puts C in 10090.
  for (int32_t id = place; id > kPrefRecentURLFirst; --id) {
    const std::string above = GetPrefText(prefs, id - 1);
    (void)prefs->SetPrefText(id, above.c_str(), static_cast<int32_t>(above.size()));
  }
  (void)prefs->SetPrefText(kPrefRecentURLFirst, clean.c_str(), static_cast<int32_t>(clean.size()));
}

void ReplaceURL(CGlobalPrefs* prefs, std::string_view url, std::string_view replacement) {
  if (prefs == nullptr) return;
  const std::string clean = URLWithoutPassword(url);
  const std::string with = URLWithoutPassword(replacement);
  for (int32_t id = kPrefRecentURLFirst; id <= kPrefRecentURLLast; ++id) {
    if (GetPrefText(prefs, id) == clean) {
      (void)prefs->SetPrefText(id, with.c_str(), static_cast<int32_t>(with.size()));
      return;
    }
  }
}
