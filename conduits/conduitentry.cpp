#include "conduits/conduitentry.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "conduits/conduit.h"
#include "conduits/conduitsetup.h"
#include "conduits/syncengine.h"
#include "platform/gdi/screen.h"
#include "platform/sync20/syncmgr.h"
#include "platform/user/dialog_automation.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/module.h"
#include "runtime/kldialog.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"

namespace {

// Stays global: the library's instance (the kind it was attached as) while it is loaded.
struct Library {
  bool attached = false;
  bool ready = false;
  ConduitKind kind = ConduitKind::kAddress;
  const vell::platform::ResourceTable* resources = nullptr;
};
Library gLibrary;

constexpr uint8_t kSetupMode = kSyncModeRead;
constexpr uint8_t kDatabaseMode = kSyncModeRead | kSyncModeWrite | kSyncModeExclusive;

const ConduitConstants& Constants() { return ConstantsOf(gLibrary.kind); }

// Reads the server settings from "ZUDaridDB". 0, or the open's or the read's code (the
// connect-failure line logged).
int32_t ReadSetup(ConduitSetup* setup) {
  uint8_t handle = 0;
  int32_t e = SyncMgrOpenDatabase(kSetupDatabaseName, 0, &handle, kSetupMode);
  if (e != 0) {
    LogConnectFailure();
    return e;
  }
  uint8_t block[kSetupRecordSize] = {};
  DbGenInfo info{};
  info.totalBytes = kSetupRecordSize;
  info.buffer = block;
  e = SyncMgrReadAppInfo(handle, &info);
  if (handle != 0) (void)SyncMgrCloseDatabase(handle);
  // A block shorter than the settings is no setup the handheld's application wrote.
  if (e == 0 && info.bytesRead < kSetupRecordSize) e = kSyncErrNotFound;
  if (e != 0) {
    LogConnectFailure();
    std::memset(block, 0, sizeof block);
    return e;
  }
  *setup = ReadSetupRecord(block);
  std::memset(block, 0, sizeof block);
  return 0;
}

}  // namespace

void ConduitLibraryAttach(ConduitKind kind, const vell::platform::ResourceTable* resources) {
  gLibrary.kind = kind;
  gLibrary.resources = resources;
  gLibrary.attached = true;
  gLibrary.ready = false;
}

void ConduitLibraryDetach() {
  gLibrary.attached = false;
  gLibrary.ready = false;
}

// The rest of the attach, at the first call: the entry point runs before the constructors of
// the library's own static objects (the runtime's among them), which the runtime needs.
void ConduitLibraryReady() {
  if (gLibrary.ready) return;
  gLibrary.ready = true;
  // This library's runtime is its own: its resources are its program's.
  vell::platform::SetProgramResourceTable(gLibrary.resources);
  KLLibraryInit(GetModuleHandleA(nullptr));
  if (const char* script = std::getenv("VELLORIDGE_DIALOG_SCRIPT"); script != nullptr && *script != 0) {
    std::string error;
    (void)vell::user::LoadDialogScript(script, &error);
  }
}


int32_t ConduitOpen(void*, ConduitSyncProps* props) {
  ConduitLibraryReady();
  if (props == nullptr) return kSyncErrBadArgument;
  SetHandheldCodePage(ReadHandheldCodePage());
  if (InitSessions(10).code() != 0) return kConduitErrFailed;
  int32_t result = 0;
  auto first = [&result](int32_t e) {
    if (result == 0) result = e;
  };
  ConduitSetup setup;
  first(ReadSetup(&setup));
  std::string why;
  if (result == 0 && !CheckSetup(setup, &why)) {
    // Texts that would change the login script or the link's configuration are refused.
    LogConnectFailure();
    first(kConduitErrNotLoggedIn);
  }
  int32_t conduit = 0;
  bool registered = false;
  if (result == 0) {
    const int32_t e = SyncMgrRegister(&conduit);
    registered = e == 0;
    first(e);
  }
  uint8_t handle = 0;
  if (result == 0) {
    char name[32] = {};
    if (props->remoteName != nullptr) std::strncpy(name, props->remoteName, sizeof name - 1);
    int32_t e = SyncMgrOpenDatabase(name, props->cardNo, &handle, kDatabaseMode);
    if (e == kSyncErrNotFound) {
      DbCreateInfo create{};
      create.creator = props->creator;
      create.flags = 0;
      create.cardNo = props->cardNo;
      std::memcpy(create.name, name, sizeof create.name);
      create.type = props->dbType;
      e = SyncMgrCreateDatabase(&create);
      handle = create.dbHandle;
    }
    first(e);
  }
  ConduitSession* session = nullptr;
  if (result == 0) {
    session = new (std::nothrow) ConduitSession(handle, Constants());
    if (session == nullptr) first(kConduitErrNoMemory);
  }
  if (result == 0) first(session->Login(setup));
  if (result == 0) first(SyncDispatch(session, *props));
  if (handle != 0) first(SyncMgrCloseDatabase(handle));
  delete session;
  if (registered) (void)SyncMgrUnregister(conduit);
  (void)ShutdownSessions();
  return result;
}

int32_t ConduitGetName(char* name, uint16_t size) {
  if (name == nullptr || size == 0) return 0;
  const char* display = Constants().displayName;
  const size_t n = std::min<size_t>(std::strlen(display), size - 1u);
  std::memcpy(name, display, n);
  name[n] = 0;
  return 0;
}

int32_t ConduitGetInfo(int32_t kind, void* request, void* output, uint32_t* size) {
  if (output == nullptr) return kInfoNoOutput;
  if (size == nullptr) return kInfoNoSize;
  switch (kind) {
    case 0: {
      if (request == nullptr) return kInfoNoRequest;
      uint32_t words[2];
      std::memcpy(words, request, sizeof words);
      if (words[0] != 1 || words[1] != 80) return kInfoBadRequest;
      if (*size == 0) return 0;
      std::memset(output, 0, *size);
      (void)ConduitGetName(static_cast<char*>(output), static_cast<uint16_t>(std::min<uint32_t>(*size, 0xFFFF)));
      return 0;
    }
    case 1:
    case 2: {
      if (*size != 4) return kInfoBadSize;
      const int32_t value = kind == 1 ? kDefaultAction : 0;
      std::memcpy(output, &value, 4);
      return 0;
    }
    default:
      return kInfoUnknownKind;
  }
}

namespace {

// The dialog's items.
constexpr int kRadioFirst = 15, kRadioLast = 18, kDefaultBox = 3, kGroupBox = 12;

struct ConfigureState {
  int choice = 0;
  bool asDefault = false;
  char title[81] = {};
};

// The conduit has no desktop of its own: its screen is the dialog, which the viewer then shows
// as a window of the dialog's size rather than a desktop over the person's screen. Done
// before the dialog is first shown, while nothing has been drawn.
void FitScreenToDialog(HWND dialog) {
  RECT r{};
  if (!GetWindowRect(dialog, &r) || r.right <= r.left || r.bottom <= r.top) return;
  vell::gdi::ScreenDevice screen = vell::gdi::ScreenConfig();
  screen.width = r.right - r.left;
  screen.height = r.bottom - r.top;
  if (vell::gdi::ConfigureScreen(screen))
    (void)SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Puts the choice, the check box and the title into the dialog when it opens, and reads the
// choice and the check box back on OK.
void ConfigureDialogExchange(HWND dialog, void* param, int32_t flag) {
  auto* state = static_cast<ConfigureState*>(param);
  if (flag == 1) {
    FitScreenToDialog(dialog);
    (void)CheckRadioButton(dialog, kRadioFirst, kRadioLast, kRadioFirst + state->choice);
    (void)CheckDlgButton(dialog, kDefaultBox, BST_UNCHECKED);
    (void)SetDlgItemTextA(dialog, kGroupBox, state->title);
    return;
  }
  for (int id = kRadioFirst; id <= kRadioLast; ++id)
    if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) state->choice = id - kRadioFirst;
  state->asDefault = IsDlgButtonChecked(dialog, kDefaultBox) == BST_CHECKED;
}

}  // namespace

int32_t ConduitConfigure(ConduitPrefBlock* prefs) {
  ConduitLibraryReady();
  if (prefs == nullptr) return -1;
  ConfigureState state;
  (void)ConduitGetName(state.title, 80);
  prefs->prefKind = 0;
  switch (prefs->syncType) {
    case kSyncTypeTwoWay:
    case kSyncTypeTwoWayAll: state.choice = 0; break;
    case kSyncTypeServerOverwrites: state.choice = 1; break;
    case kSyncTypeHandheldOverwrites: state.choice = 2; break;
    default: state.choice = 3; break;
  }
  if (KLDialogBox(kConfigureDialog, &ConfigureDialogExchange, &state, IDCANCEL) != IDOK) return -1;
  static constexpr int32_t kTypes[] = {kSyncTypeTwoWay, kSyncTypeServerOverwrites, kSyncTypeHandheldOverwrites,
                                       kSyncTypeNothing};
  prefs->syncType = kTypes[state.choice];
  prefs->prefKind = state.asDefault ? 1 : 2;
  return 0;
}
