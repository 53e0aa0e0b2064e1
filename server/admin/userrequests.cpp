/*
 * Connects the user-maintenance requests to their implementations. ProvideUserRequests installs
 * the form hooks and registers one shared handler for three requests, which picks the operation by
 * request code.
 */
#include "server/admin/userrequests.h"

#include <cstring>

#include "protocol/qvp_records.h"
#include "server/admin/gatewaybuttons.h"
#include "server/admin/modeljob.h"
#include "server/admin/permopen.h"
#include "server/admin/usermaint.h"
#include "server/admin/userprivs.h"
#include "server/dispatch/dispatcher.h"
#include "server/dispatch/docrequests.h"
#include "server/dispatch/requesttable.h"
#include "server/session/session.h"

namespace {

// CurrentSession is set to the requesting session for the call and put back afterwards. Every case
// must leave by `break`: a return inside the switch would leave the wrong session current.
KLErr HandleUser(Session* s, uint8_t* request, int32_t code) {
  SessionRec* saved = CurrentSession;
  CurrentSession = s;
  int32_t e = 0;
  switch (code) {
    case 33:
      e = DoChangePassword(s, request, kQVPRecordSize);
      std::memset(request, 0, QVPPasswordRequest::kEnd);  // the passwords go no further
      break;
    case 64: e = DoUserFormOpen(s, request, kQVPRecordSize); break;
    // Takes any code but 33 and 64, so registering another request with this handler needs its own
    // case first.
    default: e = DoUserDelete(s, request, kQVPRecordSize); break;
  }
  CurrentSession = saved;
  return e;
}

}  // namespace

void ProvideUserRequests() {
  InstallUserFormClose();
  InstallUserFormFieldHook();
  InstallModelJobHooks();
  ProvideRequestHandler(kQVPChangePassword, HandleUser);
  ProvideRequestHandler(kQVPUserForm, HandleUser);
  ProvideRequestHandler(kQVPUserDelete, HandleUser);
  SetNewEntryFormOpener(&OpenNewEntryForm);
  ProvidePermissionRequests();
  ProvideGatewayButtons();
}
