/*
 * Fetches the user's setup object, sorts its records into lists and a preferences object, and
 * carries edits back. Open sends the request, OnReply accepts or refuses the answer, and
 * OnObjectData and SetFieldData take in the contents until the end-of-data record. The loading
 * flag keeps the session from hearing two outcomes: it is cleared before OnSetupDone and before
 * the failure report in OnReply, and the destructor reports a failure only while it is still set.
 * OnPrefChanged works in the other direction, from the form to the server or to the program's
 * preferences.
 */
#include "client/app/connprefs.h"

#include <algorithm>
#include <cstring>

#include "client/app/appsession.h"
#include "client/app/formdoc.h"
#include "client/app/prefsform.h"
#include "client/objects/globalprefs.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "runtime/klconsole.h"

namespace {

constexpr int16_t kSetupObject = 6;
constexpr int32_t kSetupAlsoAccepted = 62;
// The setup object sends its lists under the name-list data types: users as the To list (4),
// groups as the Cc list (5), the third list as the Bcc list (14); item rows as attachments (7).
constexpr uint16_t kDataUsers = kDataTo, kDataGroups = kDataCc, kDataItemRow = kDataAttach, kDataThirdList = kDataBcc;
// Less than 255, so a converted name's length fits the one byte in front of it.
constexpr size_t kNameMax = 200;
constexpr size_t kItemRowBytes = 64;
constexpr int32_t kFirstServerPref = 1000, kFirstClientPref = 10000;
// Property types of the preferences object.
constexpr int32_t kType16 = 2, kType32 = 3, kType32b = 11;

PrefsFormOpener gPrefsFormOpener = nullptr;

bool IsTextType(int32_t type) { return type == 7 || type == 8 || type == 10 || type == 13; }

}  // namespace

void SetPrefsFormOpener(PrefsFormOpener opener) { gPrefsFormOpener = opener; }

int32_t OpenPrefsForm(CConnPrefsServObj* setup, int32_t readOnly) {
  // Without an opener the result is 0 as well, so a caller cannot tell from it whether a form was
  // opened.
  if (gPrefsFormOpener != nullptr) return gPrefsFormOpener(setup, readOnly);
  KLConsolePrintf("The preferences form is not here: the setup object is kept\n");
  return 0;
}

CConnPrefsServObj::CConnPrefsServObj(CAppSession* session, CGlobalPrefs* prefs)
    : CServerObjWindow(session), fetchOnly(prefs != nullptr), prefs_(prefs), ownsPrefs_(prefs == nullptr) {
  LeaveWindowCount();  // not one of the user's windows
  if (prefs_ == nullptr) prefs_ = new CGlobalPrefs;
}

CConnPrefsServObj::~CConnPrefsServObj() {
  // Preferences passed in by the session are left alone, and after TakePrefs there is nothing here
  // to dispose of.
  if (ownsPrefs_ && prefs_ != nullptr) prefs_->Dispose();
  prefs_ = nullptr;
  // Gone before its data ended: the session goes on without it.
  if (loading) appSession_->OnSetupFailed(this);
  // The session must not keep a pointer to an object that is going.
  if (appSession_->keptSetup == this) appSession_->keptSetup = nullptr;
  // A window showing it keeps only the program's pages.
  if (prefsForm != nullptr) prefsForm->SetupGone(this);
  prefsForm = nullptr;
}

// Ownership and pointer leave together, so a second call returns null and the destructor does not
// dispose of the object. From then on SetFieldData ignores fields that still arrive, and
// ServerPrefs answers with the session's preferences.
CGlobalPrefs* CConnPrefsServObj::TakePrefs() {
  if (!ownsPrefs_) return nullptr;
  ownsPrefs_ = false;
  CGlobalPrefs* taken = prefs_;
  prefs_ = nullptr;
  return taken;
}

CGlobalPrefs* CConnPrefsServObj::ServerPrefs() const {
  return prefs_ != nullptr ? prefs_ : appSession_->sessionPrefs;
}

void CConnPrefsServObj::Open() {
  uint8_t record[kQVPRecordSize] = {};
  (void)QVPSet16(record, QVPOpenRequest::kContainer, static_cast<uint16_t>(kSetupObject));
  (void)QVPSet16(record, QVPOpenRequest::kIndex, 0xFFFF);
  SendAwaitedRequest(kQVPOpenObject, record, kSetupAlsoAccepted, 0);
}

void CConnPrefsServObj::OnReply(int32_t code, uint8_t* reply) {
  if (code == kQVPOpenObject || code == kSetupAlsoAccepted) {
    // Kept before the result is looked at, so setupInfo holds the reply's first bytes even after a
    // refusal.
    std::memcpy(setupInfo, reply, sizeof setupInfo);
    if (QVPRec16(reply, QVPReply::kResult) != 0) {
      KLConsolePrintf("The connection setup did not open: %d\n", static_cast<int>(QVPRec16(reply, QVPReply::kResult)));
      if (loading) {
        // Cleared before the session is told, or the destructor that follows ScheduleDelete would
        // report the same failure again.
        loading = false;
        appSession_->OnSetupFailed(this);
      }
      ScheduleDelete();
      return;
    }
    // A reply that came as 62 is passed on under the usual open code, so the base handles both
    // alike.
    CServerObjWindow::OnReply(kQVPOpenObject, reply);
    return;
  }
  if (code == kQVPObjectData) {
    CServerObjWindow::OnReply(code, reply);
    return;
  }
  KLConsolePrintf("CConnPrefsServObj: QVP Reply %d out of sequence\n", static_cast<int>(code));
}

void CConnPrefsServObj::OnObjectData(uint8_t* record) {
  const uint16_t sub = QVPRec16(record, QVPObjectData::kDataType);
  switch (sub) {
    case kDataUsers:
    case kDataGroups:
    case kDataThirdList: {
      // The three name lists differ only in where they go; names are appended in the order of
      // arrival, and duplicates are kept.
      std::vector<NamedId>& list = sub == kDataUsers ? userList : sub == kDataGroups ? groupList : listThree;
      (void)ForEachWireName(record, [&](int32_t, uint16_t id, const unsigned char* name) {
        unsigned char shown[256] = {};
        shown[0] = static_cast<unsigned char>(ConvertText(name + 1, name[0], static_cast<uint16_t>(wireCodePage),
                                                          shown + 1, kNameMax, static_cast<uint16_t>(hostCodePage)));
        list.push_back({static_cast<int16_t>(id), std::string(reinterpret_cast<char*>(shown + 1), shown[0])});
      });
      return;
    }
    case kDataItemRow: {
      std::vector<uint8_t> row(kItemRowBytes + 4, 0);
      std::memcpy(row.data(), record + QVPObjectData::kBytes, kItemRowBytes);
      const int32_t number = QVPRec16(record, QVPObjectData::kIndex);
      // The number is copied into bytes 64 to 67 of the 68-byte row in the machine's own byte
      // order, so a reader has to copy it out the same way.
      std::memcpy(row.data() + kItemRowBytes, &number, sizeof number);
      itemList.push_back(std::move(row));
      // A row after the data ended shows at once in the window.
      if (!loading && prefsForm != nullptr) prefsForm->Refresh();
      return;
    }
    case kDataEOF:
      CServerObjWindow::OnObjectData(record);
      // A repeated end-of-data record ends here, after the base has seen it, so OnSetupDone is
      // called once.
      if (!loading) return;
      loading = false;
      KLConsolePrintf("Connection setup loaded\n");
      appSession_->OnSetupDone(this);
      // A window opened before the data came shows it now.
      if (prefsForm != nullptr) prefsForm->Refresh();
      return;
    default:
      CServerObjWindow::OnObjectData(record);
      return;
  }
}

void CConnPrefsServObj::SetFieldData(int32_t fieldId, int32_t index, uint8_t* data, int32_t length, int32_t) {
  if (prefs_ == nullptr || data == nullptr || length < 0) return;
  // The data begins with a 16-bit kind in host order, and `length` counts the bytes after it.
  // Numbers are stored through SetLong; text and plain bytes are both stored as type 13, and other
  // kinds are ignored.
  const uint16_t kind = QVPGetHost16(data, 0);
  if (kind == kKindShort6 || kind == kKindShort || kind == kKindLong) {
    (void)prefs_->SetLong(fieldId, index, GetFieldNumber(data, length));
  } else if (kind == kKindText && length >= 1) {
    // The text's own length byte is one of the counted bytes: with length 11 and a length byte of
    // 20, only 10 characters are taken.
    const uint8_t n = std::min<uint8_t>(data[2], static_cast<uint8_t>(std::max(length - 1, 0)));
    (void)prefs_->SetData(13, fieldId, index, data + 3, n);
  } else if (kind == kKindPlain || kind == kKindPlain80) {
    (void)prefs_->SetData(13, fieldId, index, data + 2, length);
  }
}

KLErr CConnPrefsServObj::OnPrefChanged(int32_t id, int32_t subIndex, int32_t type, const void* data, int32_t length) {
  // Ids below 1000 and changes without data are passed over without an error, so the caller sees 0
  // though nothing was stored or sent.
  if (id < kFirstServerPref || data == nullptr || length < 0) return kNoErr;
  if (id >= kFirstClientPref) {
    CGlobalPrefs* global = GetGlobalPrefs();
    if (global == nullptr) return kNoErr;
    if (type == kType16 || type == kType32 || type == kType32b) {
      int32_t value = 0;
      // Two bytes are read as signed, so FF FF becomes -1; four or more give the first four bytes;
      // other lengths store 0.
      if (length == 2) value = *static_cast<const int16_t*>(data);
      else if (length >= 4) std::memcpy(&value, data, 4);
      (void)global->SetLong(id, subIndex, value);
    } else if (IsTextType(type)) {
      (void)global->SetData(13, id, subIndex, data, length);
    }
    return kNoErr;
  }
  // The kind sent for a type that is neither a number nor text.
  uint16_t kind = 122;
  if (type == kType16) {
    kind = kKindShort;
  } else if (type == kType32 || type == kType32b) {
    // The id decides the kind for 32-bit values: 1103 goes as kKindShort6, 1106 as kKindLong. The
    // data and its length are passed on unchanged.
    kind = id >= 1100 && id <= 1105 ? kKindShort6 : kKindLong;
    // Preference 2097 lives in two places: it is copied into the program's preferences, under
    // index 0 whatever the subIndex, and still goes to the server below.
    if (kind == kKindLong && id == 2097 && length >= 4) {
      int32_t value = 0;
      std::memcpy(&value, data, 4);
      if (CGlobalPrefs* global = GetGlobalPrefs()) (void)global->SetLong(2097, 0, value);
    }
  } else if (IsTextType(type)) {
    kind = kKindText;
  }
  return UpdateField(id, subIndex, data, length, kind);
}
