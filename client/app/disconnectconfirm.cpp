// Disconnecting a session while its file transfers run: the form "File Transfer in Progress"
// asks first. Disconnect ends the transfers with the connection (and lets a quit that waited
// go on); Cancel keeps both. When the last transfer ends while the form is open, the session
// disconnects without waiting for the answer.
#include "client/app/appsession.h"
#include "client/app/serverobjwindow.h"
#include "client/objects/commander.h"
#include "client/windows/formwind.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"

namespace {

constexpr int32_t kFormTransferInProgress = 151;

class CDisconnectConfirmWind : public CFormWind {
 public:
  explicit CDisconnectConfirmWind(CAppSession* session) : serial_(session->serial()) {}
  int32_t DoCommand(int32_t command) override {
    if (command != kCmdFormOK) return CFormWind::DoCommand(command);
    // Found again by its number: the session may have gone while the form was open.
    CAppSession* session = FindAppSession(serial_);
    Close();
    if (session != nullptr) session->DisconnectConfirmed();
    return 1;
  }

 private:
  int32_t serial_;
};

}  // namespace

int32_t CAppSession::ConfirmDisconnect(bool quitAfter) {
  // With the form open already, the question is asked: this disconnects at once.
  if (disconnectDialog == nullptr && transferCount > 0) {
    auto* window = new CDisconnectConfirmWind(this);  // the window classes' own allocator
    {
      const KLErr opened = window->OpenForm(kFormTransferInProgress);
      if (opened.ok() && window->hwnd != nullptr) {
        window->SetLinkedObject(&disconnectDialog);
        disconnectDialog = window;
        quitAfterDisconnect = quitAfter ? 1 : 0;
        return 0;
      }
      KLConsolePrintf("The form asking before disconnecting could not open (%d)\n", opened.code());
      CPropertyRoot::Dispose(window);
    }
  }
  Disconnect();
  MarkForDeletion();
  return 1;
}

void CAppSession::DisconnectConfirmed() {
  const bool quit = quitAfterDisconnect != 0;
  quitAfterDisconnect = 0;
  CloseDisconnectDialog();
  Disconnect();
  MarkForDeletion();
  if (quit) (void)PostAppCommand(kCmdAppQuit, 0);
}

void CAppSession::TransferEnded() {
  if (destroying_ || disconnectDialog == nullptr) {
    quitAfterDisconnect = 0;
    return;
  }
  // The transfer ending is still counted: with none left the user's question is moot, and the
  // form answers itself. Through the command queue: the session is deleting this transfer.
  if (transferCount > 1) return;
  (void)PostObjectCommand(disconnectDialog, kCmdFormOK, 0);
}

void CAppSession::CloseDisconnectDialog() {
  if (disconnectDialog == nullptr) return;
  CWind* window = disconnectDialog;
  disconnectDialog = nullptr;
  window->SetLinkedObject(nullptr);
  window->Close();
}
