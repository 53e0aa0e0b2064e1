// The user's preferences on the server: the connection setup object (server object 6) that
// each session can open. CConnPrefsServObj opens it, takes its lists (users, groups, a third
// list, item rows) and its preferences into a preferences object, and tells the session when
// its data has ended (OnSetupDone) or when it went before that (OnSetupFailed). Changes of
// the preferences 1000-9999 go back to the server as field updates.
//
// The preferences form that shows and edits them (form 127 with these lists, CPrefsForm of
// prefsform.h) is opened through SetPrefsFormOpener, which the program fills.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/app/serverobjwindow.h"

class CGlobalPrefs;
class CPrefsForm;

class CConnPrefsServObj : public CServerObjWindow {
 public:
  // `prefs`: the preferences to fill (the session's, not owned): the object then only
  // fetches them. Without them it makes its own, for the session to take when done.
  CConnPrefsServObj(CAppSession* session, CGlobalPrefs* prefs);
  ~CConnPrefsServObj() override;

  // Sends request 7 for server object 6, index -1 (62 also accepted).
  void Open();
  void OnReply(int32_t code, uint8_t* reply) override;
  void OnObjectData(uint8_t* record) override;
  void SetFieldData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t last) override;
  // A preference changed in the form: ids 1000-9999 go to the server (request 9) with the
  // field kind of their type; ids from 10000 to the program's preferences. 0 or the error.
  KLErr OnPrefChanged(int32_t id, int32_t subIndex, int32_t type, const void* data, int32_t length);
  // Hands the preferences over (the caller owns them); null when they were the session's.
  CGlobalPrefs* TakePrefs();
  // The server's preferences as received: the object's own, or, once it handed them over,
  // the session's.
  CGlobalPrefs* ServerPrefs() const;

  struct NamedId {
    int16_t id;
    std::string name;
  };
  uint8_t setupInfo[22] = {};
  std::vector<NamedId> userList, groupList, listThree;
  std::vector<std::vector<uint8_t>> itemList;  // 64 bytes of item data, then the 32-bit number
  bool fetchOnly;
  bool loading = true;
  // The preferences window showing this object (not owned; it tells the object when it
  // goes), refreshed when data arrives after it opened.
  CPrefsForm* prefsForm = nullptr;

 private:
  CGlobalPrefs* prefs_;
  bool ownsPrefs_;
};

// Opens the preferences form (127) on a setup object opened for editing: 0, or an error
// (the object is then scheduled for deletion). Without an opener the object is kept with the
// session preferences and the form is logged as not there.
typedef int32_t (*PrefsFormOpener)(CConnPrefsServObj* setup, int32_t readOnly);
void SetPrefsFormOpener(PrefsFormOpener opener);
int32_t OpenPrefsForm(CConnPrefsServObj* setup, int32_t readOnly);
