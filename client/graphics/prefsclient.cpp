/*
 * Moves a client between preferences objects, leaving the old one's list before joining the new,
 * with the program's own object as the fallback.
 */
#include "client/graphics/prefsclient.h"

CPrefsClient::CPrefsClient(int32_t kindValue, int32_t targetValue, CGlobalPrefs* object)
    : kind(kindValue), target(targetValue) {
  SetPrefs(object);
}

CPrefsClient::~CPrefsClient() {
  if (prefs != nullptr) prefs->DetachClient(this);
}

void CPrefsClient::SetPrefs(CGlobalPrefs* object) {
  if (prefs != nullptr) prefs->DetachClient(this);
  if (object == nullptr) object = GetGlobalPrefs();
  if (object != nullptr) object->AttachClient(this);
}
