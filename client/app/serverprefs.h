// The server preferences object: the object each logged-in session makes to receive the
// user's preferences from the server (object id -3, type 23). Its fields other than the
// server's instructions are preferences, kept in its own preferences object; the session
// reads its display name and site text from them. It is no window of the session.
#pragma once

#include <cstdint>

#include "client/app/serverobjwindow.h"

class CGlobalPrefs;

inline constexpr int16_t kServerPrefsObjectId = -3;
inline constexpr int16_t kServerPrefsObjectType = 23;

class CServerPrefsObj : public CServerObjWindow {
 public:
  explicit CServerPrefsObj(CAppSession* session);
  ~CServerPrefsObj() override;
  // Fields 8000, 8004, 8012, 8013 and 8016 go to the base; kinds 6, 7 and 14 are numeric
  // preferences, kind 100 a text preference; other kinds are not kept.
  void dbMessageBox(int32_t fieldId, int32_t index, const uint8_t* value, int32_t length) override;

  CGlobalPrefs* prefs = nullptr;  // owned; null when it could not be made
};

// A text preference of the session's server preferences (a KLStr255; empty when absent or
// longer than 255 bytes): 1 when a text of 1 to 255 bytes was there.
int32_t GetServerPrefText(CServerPrefsObj* object, int32_t id, unsigned char* text);
