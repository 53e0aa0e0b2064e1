#include "server/mail/mailstart.h"

#include <cstring>

#include "runtime/klfile/klfile.h"
#include "runtime/klfile/klpath.h"
#include "server/directory/crrecord.h"
#include "server/fid/folderfile.h"
#include "server/log/srvlog.h"
#include "server/mail/addressbook.h"
#include "server/mail/alarmq.h"
#include "server/mail/delivery.h"
#include "server/mail/routes.h"
#include "server/mail/mtajournal.h"
#include "server/mail/mtaqueue.h"
#include "runtime/klsys.h"
#include "server/service/listings.h"
#include "server/store/items/itemrec.h"
#include "server/store/postoffice/posetup.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/volumes/srvfile.h"

KLErr MailSystemFolder(int16_t* volRef, int32_t* dirId, char* path, size_t size) {
  int16_t ref = 0;
  int32_t root = 0;
  int32_t e = PostOfficeRoot(&ref, &root);
  int32_t id = 0;
  if (e == 0) e = EnsureStoreFolder(ref, root, "Server", &id, nullptr);
  char text[kKLPathMax + 1];
  if (e == 0) e = FIDToPath(text, sizeof text, static_cast<uint16_t>(ref), static_cast<uint32_t>(id), nullptr).code();
  if (e != 0) return e;
  if (volRef != nullptr) *volRef = ref;
  if (dirId != nullptr) *dirId = id;
  if (path != nullptr && size != 0) {
    std::strncpy(path, text, size - 1);
    path[size - 1] = 0;
  }
  return 0;
}

KLErr MailStart() {
  char folder[kKLPathMax + 1];
  int32_t e = MailSystemFolder(nullptr, nullptr, folder, sizeof folder);
  if (e == 0) e = MTAQueueStart(folder, kMTADefaultCapacity);
  if (e != 0) LogError("MTA: The mail queue cannot be started", e);
  // [Debug] MTAPaused: the server starts with delivery paused (the console's MTA switch
  // resumes it); submissions are still taken and journalled.
  SetDeliveryPaused(e == 0 && KLGetProfileInt("Debug", "MTAPaused", 0) != 0);
  // [Debug] MTAJournalKB: the journal's length (kilobytes) from which it is written anew
  // without its finished items, so that a test reaches that step with a few messages.
  const int32_t journalKB = KLGetProfileInt("Debug", "MTAJournalKB", 256);
  SetMTAJournalCompactAt(journalKB >= 1 && journalKB <= 1024 * 1024 ? uint64_t{1024} * static_cast<uint32_t>(journalKB) : 0);
  ResetDeliveryStats();
  // Several matches list a remote name as its site's gateway or route with the person.
  SetRemoteNameRecord([](const CR& record, NameID* name, unsigned char* person) {
    uint32_t site = 0, remoteId = 0;
    NameRecFromCR(1, record, person, name, &site, &remoteId, nullptr);
    const uint8_t via = name->U8(NameID::kKind);
    return via == kNTGateway || via == kNTRoute;
  });
  // A session's address book goes with its user.
  SetSessionUserDropHook(&AddressBookDrop);
  // ... and follows what the session changes in it.
  SetItemWrittenHook(&AddressBookItemWritten);
  if (e == 0) (void)LoadRoutes();  // a failing walk is logged; mail to other sites waits for it
  // The reminder queue: read back, or rebuilt by SysJobs when missing or after a crash.
  if (e == 0) AlarmStart(PostOfficeRecovered(), PostOfficeNew());
  return e;
}

void MailStop() {
  AlarmStop();
  MTAQueueStop();
  ClearRoutes();
  SetSessionUserDropHook(nullptr);
  SetItemWrittenHook(nullptr);
}
