#include "server/host/dbextstart.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host.h"
#include "runtime/klfile/klfileio.h"
#include "runtime/kldate.h"
#include "server/dbext/dbcallbacks.h"
#include "server/dbext/dbdoc.h"
#include "server/dbext/dbext.h"
#include "server/dbext/dbmonitor.h"
#include "server/dbext/dbnames.h"
#include "server/dbext/dbsearch.h"
#include "server/gateway/gatewaylog.h"
#include "server/host/listeners.h"
#include "server/log/srvlog.h"
#include "server/mail/delivery.h"
#include "server/mail/nameresolve.h"
#include "server/session/session.h"
#include "server/store/items/itemrec.h"
#include "server/store/trash/trash.h"

void StartDbExtensions() {
  InstallDbDocumentHooks();
  SetBuiltinSearchEntry(&SearchEntry);
  // The monitor takes entry 1, ahead of the libraries of DBEXT.
  KLSeconds now = 0;
  ResetMonitors(KLGetDateTime(&now));
  SetBuiltinMonitorEntry(&MonitorEntry);
  // A gateway service's log requests go where the gateway log settings send them.
  MonitorHooks monitor;
  monitor.monitorLog = &HandleMonitorLog;
  monitor.lastError = [](std::string* line) -> KLErr { return LastLoggedError(line); };
  // The trash collection is the post office audit; it counts its progress by entries done.
  monitor.audit = [](uint16_t* percent) -> uint16_t {
    if (!TrashCollectionRunning()) return 0;
    *percent = static_cast<uint16_t>(std::clamp(TrashProgress(), 0, 100));
    return 2;
  };
  monitor.delivery = [](std::string* text) { return GetDeliveryProgress(text); };
  monitor.fileBuffers = [](uint32_t* inUseK, uint32_t* limitK) {
    uint32_t size = 0, inUse = 0, limit = 0;
    KLGetFileBufferSettings(&size, &inUse, &limit);
    *inUseK = inUse / 1024;
    *limitK = limit / 1024;
  };
  SetMonitorHooks(std::move(monitor));
  // "EXT:name" recipients are looked up by the extension EXT.
  NameHooks names = GetNameHooks();
  names.isExtensionName = &IsExtensionName;
  names.extensionSearch = &ExtensionNameSearch;
  SetNameHooks(names);
  // dbCA: the session's transport and the peer's address.
  SetSessionLinkText([](const Session& session) {
    std::string text = DescribeSessionLink(session);
    if (session.peerAddress != 0) {
      const auto* a = reinterpret_cast<const uint8_t*>(&session.peerAddress);
      text += " " + std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
              std::to_string(a[3]);
    }
    return text;
  });
  // An extension's initialisation is told the post office's site id.
  SetDbExtensionSiteId(ServerSiteId());
  // The extensions' folder is made when missing (the owner's alone, as the loader asks), so a
  // new post office starts with an empty one rather than an error.
  const std::string folder = vell::platform::DataFolder() + "/DBEXT";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    LogErrorPrintf(0, 0, 0, "DB: Extension folder %s could not be made: %s", folder.c_str(), std::strerror(errno));
  (void)LoadDbExtensions(folder);
}

void StopDbExtensions() {
  SetSessionLinkText(nullptr);
  NameHooks names = GetNameHooks();
  names.isExtensionName = nullptr;
  names.extensionSearch = nullptr;
  SetNameHooks(names);
  UnloadDbExtensions();
  RemoveDbDocumentHooks();
}
