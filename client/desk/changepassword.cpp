/*
 * Runs the single change-password dialog, from opening it for a session to sending the session's
 * server the request record. OpenChangePasswordDialog makes the dialog or reuses the one in
 * gDialog and binds it to the session; the OK command then reads the boxes, has
 * MakePasswordRequest pack the record and sends it. gDialog is the shared state, and both the
 * destructor and the close function reset it.
 */
#include "client/desk/changepassword.h"

#include <cstring>
#include <string>

#include "client/desk/settingseditor.h"
#include "client/desk/settingstext.h"
#include "client/forms/form.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "protocol/session/qvp_session.h"
#include "runtime/kldialog.h"
#include "runtime/klstring.h"
#include "protocol/qvp_errors.h"

// One limit for typed, stored and sent credentials.
static_assert(kClientPasswordMax == kPasswordMax && kClientUserIdMax == kUserIdMax &&
              kErrCredentialsTooLong == kQVPErrCredentialsTooLong);

namespace {

constexpr int32_t kBoxUserId = 1002;
constexpr int32_t kBoxOld = 1004;
constexpr int32_t kBoxNew = 1006;
constexpr int32_t kBoxConfirm = 1008;

CChangePasswordDialog* gDialog = nullptr;

std::string BoxText(CForm* form, int32_t id) {
  KLStr255 text = {};
  if (CBox* box = form->GetBoxPtr(id, 0, 1)) (void)form->GetBoxPString(box, text, 255);
  std::string s = KLPStrToString(text);
  std::memset(text, 0, sizeof text);
  return s;
}

void Wipe(std::string* s) { std::fill(s->begin(), s->end(), '\0'); }

}  // namespace

// Each password becomes a length byte followed by its characters in a zero-filled field: "abc"
// gives 3, the three letters and nine zeros, 13 bytes in all. Both lengths are checked before the
// record is touched, and an empty password is accepted.
bool MakePasswordRequest(std::string_view oldPassword, std::string_view newPassword, std::vector<uint8_t>* record) {
  if (oldPassword.size() > static_cast<size_t>(kClientPasswordMax) ||
      newPassword.size() > static_cast<size_t>(kClientPasswordMax))
    return false;
  record->assign(QVPPasswordRequest::kSize, 0);
  (*record)[QVPPasswordRequest::kOld] = static_cast<uint8_t>(oldPassword.size());
  std::memcpy(record->data() + QVPPasswordRequest::kOld + 1, oldPassword.data(), oldPassword.size());
  (*record)[QVPPasswordRequest::kNew] = static_cast<uint8_t>(newPassword.size());
  std::memcpy(record->data() + QVPPasswordRequest::kNew + 1, newPassword.data(), newPassword.size());
  return true;
}

CChangePasswordDialog* GetChangePasswordDialog() { return gDialog; }

// Covers a dialog that goes without CloseChangePasswordDialog, so that the next open makes a new
// one.
CChangePasswordDialog::~CChangePasswordDialog() {
  if (gDialog == this) gDialog = nullptr;
}

int32_t CChangePasswordDialog::DoCommand(int32_t command) {
  if (command != kCmdFormOK || form == nullptr) return CFormWind::DoCommand(command);
  (void)form->CommitEdit();
  std::string oldPassword = BoxText(form, kBoxOld), newPassword = BoxText(form, kBoxNew),
              confirm = BoxText(form, kBoxConfirm);
  // Differing or over-long passwords are said and the dialog stays for another try.
  bool refused = true;
  std::vector<uint8_t> record;
  // The comparison comes before the length check, so two different over-long entries are reported
  // as differing.
  if (newPassword != confirm) {
    (void)KLShowMessage(kErrPasswordsDiffer, nullptr);
  } else if (!MakePasswordRequest(oldPassword, newPassword, &record)) {
    (void)KLShowMessage(kErrCredentialsTooLong, nullptr);
  } else {
    refused = false;
    // The texts travel in the server's code page (the login's), converted on the wire.
    if (session != nullptr)
      (void)session->SendSizedEvent(kQVPChangePassword, record.data(), static_cast<int32_t>(record.size()), 0);
  }
  // Accepted and refused tries both pass through here, which is why the outcome is kept in a flag
  // and not returned from the branches above.
  std::fill(record.begin(), record.end(), 0);
  Wipe(&oldPassword);
  Wipe(&newPassword);
  Wipe(&confirm);
  // Answering 1 without calling the base keeps CFormWind from acting on OK.
  if (refused) return 1;
  return CFormWind::DoCommand(command);
}

void OpenChangePasswordDialog(CSession* session) {
  if (gDialog == nullptr) {
    auto* dialog = new CChangePasswordDialog;
    gDialog = dialog;
    // An error alone does not end the attempt: a dialog that got its window in spite of it is kept
    // and used.
    if (dialog->OpenForm(kChangePasswordTemplate) != kNoErr && dialog->hwnd == nullptr) {
      gDialog = nullptr;
      CPropertyRoot::Dispose(dialog);
      return;
    }
  }
  gDialog->session = session;
  if (gDialog->form != nullptr && session != nullptr) {
    // The user id is length-prefixed: user[0] is the length and the text starts at user + 1.
    const unsigned char* user = session->UserId();
    (void)gDialog->form->SetBoxDataByID(kBoxUserId, 0, user + 1, user[0]);
  }
  gDialog->Select();
}

void CloseChangePasswordDialog(CSession* session) {
  if (gDialog != nullptr && gDialog->session == session) {
    CChangePasswordDialog* d = gDialog;
    // Cleared before the disposal, so GetChangePasswordDialog cannot hand out a dialog that is
    // being destroyed.
    gDialog = nullptr;
    CPropertyRoot::Dispose(d);
  }
}
