/*
 * Binds OLE at run time. LoadOLE loads the modules, fills gOle from a name table, initialises OLE,
 * raises gOLEReady and then has CreateDropTarget make and lock the shared target. Each stage needs
 * the one before it, and a failure stops the sequence without undoing what was done, so a later
 * call picks up the modules already held. ReleaseMedium works with or without a bound OLE, and
 * ResetOleBindingForTests takes the shared state back to its starting values.
 */
#include "client/graphics/olebinding.h"

#include "client/graphics/dragdrop.h"
#include "platform/win32/module.h"
#include "runtime/klconsole.h"

OleEntryPoints gOle;
HMODULE gComModule = nullptr, gOleModule = nullptr, gAutomationModule = nullptr;
int32_t gOLEReady = 0;
IDropTarget* gDropTarget = nullptr;

namespace {

enum class Module { kCom, kOle, kAutomation };

struct Binding {
  const char* name;
  Module module;
  void** slot;
};

// Lets the table hold pointers of different function types as one kind of slot, so BindEntryPoints
// can fill them in a single loop.
template <typename F>
void** Slot(F* pointer) {
  return reinterpret_cast<void**>(pointer);
}

// Each handle is loaded only while null, so a retry after a failure takes no extra references on
// modules already held.
bool LoadModules() {
  if (gComModule == nullptr) gComModule = LoadLibraryA("OLE32.DLL");
  if (gComModule == nullptr) return false;
  if (gOleModule == nullptr) gOleModule = LoadLibraryA("OLE32.DLL");
  if (gOleModule == nullptr) return false;
  if (gAutomationModule == nullptr) gAutomationModule = LoadLibraryA("OLEAUT32.DLL");
  return gAutomationModule != nullptr;
}

bool BindEntryPoints() {
  OleEntryPoints& e = gOle;
  const Binding bindings[] = {
      {"OleInitialize", Module::kOle, Slot(&e.pOleInitialize)},
      {"OleUninitialize", Module::kOle, Slot(&e.pOleUninitialize)},
      {"ReleaseStgMedium", Module::kOle, Slot(&e.pReleaseStgMedium)},
      {"CoLockObjectExternal", Module::kCom, Slot(&e.pCoLockObjectExternal)},
      {"CoGetMalloc", Module::kCom, Slot(&e.pCoGetMalloc)},
      {"RegisterDragDrop", Module::kOle, Slot(&e.pRegisterDragDrop)},
      {"RevokeDragDrop", Module::kOle, Slot(&e.pRevokeDragDrop)},
      {"DoDragDrop", Module::kOle, Slot(&e.pDoDragDrop)},
      {"OleGetClipboard", Module::kOle, Slot(&e.pOleGetClipboard)},
      {"OleSetClipboard", Module::kOle, Slot(&e.pOleSetClipboard)},
      {"OleFlushClipboard", Module::kOle, Slot(&e.pOleFlushClipboard)},
      {"OleBuildVersion", Module::kOle, Slot(&e.pOleBuildVersion)},
      {"SysStringLen", Module::kAutomation, Slot(&e.pSysStringLen)},
      {"SysStringByteLen", Module::kAutomation, Slot(&e.pSysStringByteLen)},
      {"LoadRegTypeLib", Module::kAutomation, Slot(&e.pLoadRegTypeLib)},
      {"LoadTypeLib", Module::kAutomation, Slot(&e.pLoadTypeLib)},
      {"CreateStdDispatch", Module::kAutomation, Slot(&e.pCreateStdDispatch)},
      {"CoRevokeClassObject", Module::kCom, Slot(&e.pCoRevokeClassObject)},
      {"CoRegisterClassObject", Module::kCom, Slot(&e.pCoRegisterClassObject)},
  };
  for (const Binding& b : bindings) {
    const HMODULE module = b.module == Module::kCom ? gComModule : b.module == Module::kOle ? gOleModule : gAutomationModule;
    FARPROC found = GetProcAddress(module, b.name);
    // The first missing name ends the binding. Slots earlier in the table keep their pointers and
    // later ones stay null, so a filled slot alone does not mean OLE is ready; gOLEReady does.
    if (found == nullptr) return false;
    *b.slot = reinterpret_cast<void*>(found);
  }
  return true;
}

}  // namespace

int32_t LoadOLE() {
  if (gOLEReady != 0) return 0;
  if (!LoadModules() || !BindEntryPoints() || gOle.pOleInitialize(nullptr) != S_OK) {
    (void)KLConsolePrintf("Failed to load/initialize OLE2\n");
    return -1;
  }
  // Must be set before CreateDropTarget, which returns at once while the flag is 0. A target that
  // cannot be made does not change the result: LoadOLE still answers 0.
  gOLEReady = 1;
  CreateDropTarget();
  return 0;
}

void CreateDropTarget() {
  if (gOLEReady == 0 || gDropTarget != nullptr) return;
  gDropTarget = NewDropTarget();
  if (gDropTarget != nullptr) (void)gOle.pCoLockObjectExternal(gDropTarget, TRUE, TRUE);
}

void ReleaseMedium(STGMEDIUM* medium) {
  if (medium == nullptr) return;
  if (gOle.pReleaseStgMedium != nullptr) {
    gOle.pReleaseStgMedium(medium);
    return;
  }
  // Without OLE only a global block is freed. Clearing the handle and the type makes a second call
  // on the same medium harmless.
  if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal != nullptr) GlobalFree(medium->hGlobal);
  medium->hGlobal = nullptr;
  medium->tymed = 0;
}

void ResetOleBindingForTests() {
  if (gOLEReady != 0 && gOle.pOleUninitialize != nullptr) gOle.pOleUninitialize();
  if (gDropTarget != nullptr) {
    if (gOle.pCoLockObjectExternal != nullptr) (void)gOle.pCoLockObjectExternal(gDropTarget, FALSE, TRUE);
    (void)gDropTarget->Release();  // the reference it was made with: it goes
  }
  gDropTarget = nullptr;
  gOLEReady = 0;
  // The pointers are cleared before the libraries go, so none is left pointing into an unloaded
  // module.
  gOle = OleEntryPoints{};
  // OLE32.DLL was loaded twice and Windows counts each load, so both handles need their own
  // FreeLibrary.
  for (HMODULE* module : {&gComModule, &gOleModule, &gAutomationModule}) {
    if (*module != nullptr) (void)FreeLibrary(*module);
    *module = nullptr;
  }
}
