// The administration configuration kept as folders of form documents on the administrator's
// desktop, read at start-up and again on request: each known folder is found by name, its
// directory id kept where the server looks for it, and its forms handed to the folder's
// loader.
#pragma once

#include <cstdint>

#include "server/store/format/objectid.h"

struct OCB;
class ItemRec;

// The desktop's configuration folders, in the order they are read.
enum AdminConfigRow : int32_t {
  kConfigSiteSync = 0,     // "Multi-Site Setup"
  kConfigPrivilegeGroups,  // "Privilege Groups"
  kConfigGroups,           // "Groups" (kept in the same place as the privilege groups)
  kConfigGateways,         // "Gateways", forms 126 only
  kConfigMailLists,        // "Mail Lists", forms 118 only
  kConfigStatistics,       // "Statistics & Billing", forms 117 only
  kConfigCluiHelp,         // "CLUI Help", found but not read
  kConfigInternet,         // an empty name
  kConfigVoice,            // an empty name, found but not read
  kConfigRows
};

// Where the folders were found (directory ids; 0 when not found).
struct AdminConfigFolders {
  int32_t privilegeGroups = 0;
  int32_t gateways = 0;
  int32_t mailLists = 0;
  int32_t cluiHelp = 0;
  int32_t internet = 0;
  int32_t voice = 0;
  ObjectId gatewayFolder{};  // the gateway folder whole (directory id 0: not found)
  ObjectId internetFolder{};  // the internet and voice folders whole, as the gateway's
  ObjectId voiceFolder{};
};
AdminConfigFolders& AdminFolders();

// Takes one form of a configuration folder: item `index` of the open `folder`, its record,
// and whether it is deleted.
using ConfigLoader = void (*)(OCB* folder, int32_t index, const ItemRec& item, bool deleted);
// The loader of a row (null: the folder's forms are not read). The privilege-group rows load
// their groups unless set otherwise.
void SetConfigLoader(AdminConfigRow row, ConfigLoader loader);
void ResetConfigLoaders();

// Hands every item of `folder` to `loader`: purged items are passed by; with a form id only
// form documents of that form id are taken and any other item that is not deleted is logged
// ("%s - '%#s' not expected." with `label`). A read error is logged with `label` and ends
// the walk.
void WalkConfigFolder(OCB* folder, ConfigLoader loader, const char* label, int16_t formId);

// Reads the configuration from the desktop `desktop`: "Load: " and each read folder's label
// on the console, the folders' ids kept, their forms loaded, and the privilege groups
// resolved afterwards. Failures are logged ("Loading Admin configuration files") and the
// reload goes on where it can.
void ReloadAdminSetupFrom(const ObjectId& desktop);
// The same from the administrator's desktop ("ENInfo" of the administrator's entry).
void ReloadAdminSetup();
