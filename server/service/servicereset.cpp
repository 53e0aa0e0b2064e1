#include "server/service/servicereset.h"

#include "server/service/chat.h"
#include "server/service/driveret.h"
#include "server/service/login.h"
#include "server/service/namelinks.h"
#include "server/service/retrieval.h"

void ResetServiceState() {
  ResetChats();
  ForgetUsedChallenges();
  ResetNameLinkHooks();
  ResetObjSvcSender();
  SetRetrievalIdleStep(nullptr);
}
