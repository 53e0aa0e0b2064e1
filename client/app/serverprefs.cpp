/*
 * Sorts each field the server sends for this object: a fixed set of ids goes to the base window
 * class, the rest into a property object owned here. GetServerPrefText reads texts back out of
 * that object and answers 0 while none has arrived.
 */
#include "client/app/serverprefs.h"

#include <cstring>

#include "client/app/appsession.h"
#include "client/objects/globalprefs.h"
#include "protocol/qvp_records.h"

CServerPrefsObj::CServerPrefsObj(CAppSession* session) : CServerObjWindow(session) {
  LeaveWindowCount();  // not one of the session's windows
  objectId = kServerPrefsObjectId;
  objectType = kServerPrefsObjectType;
  prefs = new CGlobalPrefs;  // zero-filled property object; null when memory is short
}

CServerPrefsObj::~CServerPrefsObj() {
  if (prefs != nullptr) prefs->Dispose();
  prefs = nullptr;
  // The object only stands for the server's preference data: nothing to close.
  objectId = -1;
}

void CServerPrefsObj::dbMessageBox(int32_t fieldId, int32_t index, const uint8_t* value, int32_t length) {
  switch (fieldId) {
    case 8000: case 8004: case 8012: case 8013: case 8016:
      CServerObjWindow::dbMessageBox(fieldId, index, value, length);
      return;
    default:
      break;
  }
  // Without a property object the value is dropped silently; the ids handed to the base above are
  // still served.
  if (prefs == nullptr || value == nullptr || length < 0) return;
  const uint16_t kind = QVPGetHost16(value, 0);
  if (kind == kKindShort6 || kind == kKindShort || kind == kKindLong) {
    (void)prefs->SetLong(fieldId, index, GetFieldNumber(value, length));
  } else if (kind == kKindPlain) {
    (void)prefs->SetData(13, fieldId, index, value + 2, length);
  }
}

int32_t GetServerPrefText(CServerPrefsObj* object, int32_t id, unsigned char* text) {
  text[0] = 0;
  if (object == nullptr || object->prefs == nullptr) return 0;
  const int32_t size = object->prefs->GetStringSize(id, 0);
  if (size < 1 || size > 255) return 0;
  // n goes in as the room behind the length byte and comes back as the text's length: a five-byte
  // text ends with text[0] = 5 and its bytes from text[1].
  int32_t n = 255;
  if (!object->prefs->GetString(id, 0, text + 1, &n) || n < 1) return 0;
  text[0] = static_cast<unsigned char>(n);
  return 1;
}
