/*
 * Delegates the reset to the modules that own the state.
 */
#include "server/dispatch/dispatchreset.h"

#include "server/dispatch/dispatcher.h"
#include "server/dispatch/docrequests.h"
#include "server/dispatch/login.h"
#include "server/dispatch/requesttable.h"

void ResetDispatchState() {
  ResetRequestTable();
  ResetDispatcher();
  SetRegistrationOffer(nullptr);
  // With no opener, request 13 for a kObjUser answers kSrvErrNotImplemented.
  SetNewEntryFormOpener(nullptr);
}
