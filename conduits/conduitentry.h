// The edge of a conduit library: its entry point and the five exports the synchronisation
// manager calls. Each conduit deliverable (apps/addresssync, apps/datebooksync, apps/todosync,
// apps/memosync) is this code with its kind: VELL_CONDUIT_LIBRARY(kind) defines its exports,
// and its entry point attaches the library when it is loaded and detaches it when it goes.
#pragma once

#include <cstdint>

#include "conduits/conduitkinds.h"
#include "platform/modules.h"
#include "platform/sync20/conduitblocks.h"

// GetConduitInfo's results.
inline constexpr int32_t kInfoUnknownKind = 0x1070;
inline constexpr int32_t kInfoNoOutput = 0x1071;
inline constexpr int32_t kInfoBadSize = 0x1073;
inline constexpr int32_t kInfoNoRequest = 0x1074;
inline constexpr int32_t kInfoBadRequest = 0x1075;
inline constexpr int32_t kInfoNoSize = 0x1077;
inline constexpr int32_t kConduitVersion = 0x101;
inline constexpr int32_t kDefaultAction = 0x10000000;
inline constexpr int32_t kConfigureDialog = 1000;

// The library entry point: attach records the library's kind and resources; at the first call
// that needs them the library's own resources become its runtime's program resources, the
// runtime is set up for a library (KLLibraryInit) and a dialog script named by
// VELLORIDGE_DIALOG_SCRIPT is taken (for tests that run the manager as a process).
void ConduitLibraryAttach(ConduitKind kind, const vell::platform::ResourceTable* resources);
void ConduitLibraryDetach();
void ConduitLibraryReady();

// One synchronisation of the handheld database the properties name. 0; 0x4001 when the
// session layer does not start; 0x4016 without memory; 0x10004411 on Ctrl+Break; 1044 when it
// did not log in; 1001 for a server older than 5612; the Sync Manager's and the protocol
// stack's codes unchanged. A missing, short or unusable "ZUDaridDB" writes the connect-failure
// line to the HotSync log first.
int32_t ConduitOpen(void* progress, ConduitSyncProps* props);
// Copies the display name, at most size - 1 characters. 0.
int32_t ConduitGetName(char* name, uint16_t size);
int32_t ConduitGetInfo(int32_t kind, void* request, void* output, uint32_t* size);
// The "HotSync Action" dialog (1000): 0 after OK (the block's sync type and preference kind
// set), -1 when cancelled (nothing changed).
int32_t ConduitConfigure(ConduitPrefBlock* prefs);

#define VELL_CONDUIT_EXPORT extern "C" __attribute__((visibility("default")))

#define VELL_CONDUIT_LIBRARY(KIND)                                                                         \
  extern "C" const vell::platform::ResourceTable VellModuleResourceTable;                                \
  VELL_CONDUIT_EXPORT int32_t OpenConduit(void* progress, ConduitSyncProps* props) {                     \
    return ConduitOpen(progress, props);                                                                 \
  }                                                                                                      \
  VELL_CONDUIT_EXPORT int32_t GetConduitName(char* name, uint16_t size) { return ConduitGetName(name, size); } \
  VELL_CONDUIT_EXPORT int32_t GetConduitVersion() { return kConduitVersion; }                            \
  VELL_CONDUIT_EXPORT int32_t GetConduitInfo(int32_t kind, void* request, void* output, uint32_t* size) { \
    return ConduitGetInfo(kind, request, output, size);                                                  \
  }                                                                                                      \
  VELL_CONDUIT_EXPORT int32_t ConfigureConduit(ConduitPrefBlock* prefs) { return ConduitConfigure(prefs); } \
  __attribute__((constructor)) static void VellConduitAttach() {                                         \
    ConduitLibraryAttach(KIND, &VellModuleResourceTable);                                                \
  }                                                                                                      \
  __attribute__((destructor)) static void VellConduitDetach() { ConduitLibraryDetach(); }
