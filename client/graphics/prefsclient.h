// CPrefsClient: the base of every object that follows a preferences object. It joins the
// object's client list when made and leaves it when it goes; the preferences object calls
// PrefsChanged for every change (client/objects/globalprefs.h).
#pragma once

#include <cstdint>

#include "client/objects/globalprefs.h"

class CPrefsClient : public CPrefsListener {
 public:
  // prefs null: the program's preferences object (none: the client is attached nowhere
  // until SetPrefs).
  CPrefsClient(int32_t kind, int32_t target, CGlobalPrefs* prefs);
  ~CPrefsClient() override;
  CPrefsClient(const CPrefsClient&) = delete;
  CPrefsClient& operator=(const CPrefsClient&) = delete;

  // Leaves the old object and joins the new one (null: the program's).
  void SetPrefs(CGlobalPrefs* prefs);
  CGlobalPrefs* Prefs() const { return prefs; }

  int32_t kind;
  int32_t target;
};
