#include "server/mail/mailreset.h"

#include "server/mail/alarmq.h"
#include "server/mail/delivery.h"
#include "server/mail/nameresolve.h"
#include "server/mail/routes.h"

void ResetMailState() {
  ResetDeliveryStats();
  ResetAlarmQueue(false);
  ClearRoutes();
  // The hooks the layers above install (name look-ups, delivery, gateways and routes).
  SetNameHooks(NameHooks{});
  SetDeliveryHooks(DeliveryHooks{});
  SetGatewayLookupHooks(GatewayLookupHooks{});
}
