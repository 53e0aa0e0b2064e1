#include "server/mail/mailreset.h"

#include "server/mail/alarmq.h"
#include "server/mail/delivery.h"
#include "server/mail/routes.h"

void ResetMailState() {
  ResetDeliveryStats();
  ResetAlarmQueue(false);
  ClearRoutes();
}
