// The client's own preferences (ids 10000 and up of the global preferences): the object
// that follows their changes, and the list of recently used qvp URLs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/graphics/openurl.h"  // URLWithoutPassword, used with the recent URLs
#include "client/objects/globalprefs.h"

class CClientApp;

class CClientPrefs : public CPrefsListener {
 public:
  // Joins the program's preferences for ids 10000-10104 and reads the switches.
  explicit CClientPrefs(CClientApp* app);
  ~CClientPrefs() override;
  CClientPrefs(const CClientPrefs&) = delete;
  CClientPrefs& operator=(const CClientPrefs&) = delete;

  // 10101 on makes the program the desktop's mailto handler (StartUrlDdeServer), off takes
  // its mailto entry out (UnregisterURLProtocol).
  void PrefsChanged(int32_t id, int32_t value, int32_t type, const void* data, int32_t length) override;
  void SetMailHandler(bool handler);

  CClientApp* app;  // not owned
  int32_t mailtoRegistered = 0;
};

// Puts `url` (its password taken out) at the top of the recent URLs 10090-10099, moving the
// entries above its old place down one; the oldest drops off a full list.
void RememberURL(CGlobalPrefs* prefs, std::string_view url);
// Replaces the first recent URL equal to `url` (without its password) by `replacement`
// (without its password).
void ReplaceURL(CGlobalPrefs* prefs, std::string_view url, std::string_view replacement);
// A client preference text: empty when unset.
std::string GetPrefText(CGlobalPrefs* prefs, int32_t id);
