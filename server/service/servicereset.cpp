/*
 * Brings the library back to its start by two routes: the parts that own state drop it through
 * their own reset or forget call, while the hooks that callers install are overwritten with null
 * or an empty struct. Nothing is saved first, so earlier hooks cannot be restored from here.
 */
#include "server/service/servicereset.h"

#include "server/service/adminaction.h"
#include "server/service/chat.h"
#include "server/service/dbhooks.h"
#include "server/service/driveret.h"
#include "server/service/iteminfo.h"
#include "server/service/itemscan.h"
#include "server/service/login.h"
#include "server/service/namelinks.h"
#include "server/service/objupdate.h"
#include "server/service/retrieval.h"
#include "server/service/userchange.h"
#include "server/service/wellknown.h"

void ResetServiceState() {
  ResetChats();
  // After this, a login challenge that was already used counts as new.
  ForgetUsedChallenges();
  ResetNameLinkHooks();
  ResetObjSvcSender();
  SetRetrievalIdleStep(nullptr);
  SetFormDataFilter(nullptr);
  SetSyncBodyStep(nullptr);
  // The hooks the layers above install: none until they install them again.
  SetLoginAccountHooks(nullptr);
  SetDbDocumentHooks(DbDocumentHooks{});
  SetCalendarFieldHooks(CalendarFieldHooks{});
  SetUserFormFieldHook(nullptr);
  SetEntryFormOpener(nullptr);
  SetGatewayButtonAction(nullptr);
  SetCalendarLinkHook(nullptr);
  SetGatewayFormFieldHook(nullptr);
  SetSessionHistoryAction(nullptr);
  SetDirectoryChangeEntryHook(nullptr);
  SetServerObjectLookup(nullptr);
  SetPeerItemFilter(nullptr);
  ResetInfoFormClose();
}
