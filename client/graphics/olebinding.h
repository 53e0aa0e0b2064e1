// deskclient's binding to OLE: the program does not link the OLE libraries; the application's
// initialisation loads them ("OLE32.DLL" twice, for the COM and the OLE entry points, and
// "OLEAUT32.DLL" for automation), looks up the entry points it uses, initialises OLE and
// makes the one drop target that serves every window. The clipboard, the drag source, the
// drop target and the automation server call OLE only through these pointers; each is 0 until
// bound, and a caller never calls one that is 0. Without OLE the program runs on: drags stay
// inside its own windows, no drop from another program arrives and no automation server runs.
#pragma once

#include <cstdint>

#include "platform/win32/ole.h"

// One pointer per entry point, in the order they are looked up.
struct OleEntryPoints {
  decltype(&OleInitialize) pOleInitialize = nullptr;
  decltype(&OleUninitialize) pOleUninitialize = nullptr;
  decltype(&ReleaseStgMedium) pReleaseStgMedium = nullptr;
  decltype(&CoLockObjectExternal) pCoLockObjectExternal = nullptr;
  decltype(&CoGetMalloc) pCoGetMalloc = nullptr;
  decltype(&RegisterDragDrop) pRegisterDragDrop = nullptr;
  decltype(&RevokeDragDrop) pRevokeDragDrop = nullptr;
  decltype(&DoDragDrop) pDoDragDrop = nullptr;
  decltype(&OleGetClipboard) pOleGetClipboard = nullptr;
  decltype(&OleSetClipboard) pOleSetClipboard = nullptr;
  decltype(&OleFlushClipboard) pOleFlushClipboard = nullptr;
  decltype(&OleBuildVersion) pOleBuildVersion = nullptr;
  decltype(&SysStringLen) pSysStringLen = nullptr;
  decltype(&SysStringByteLen) pSysStringByteLen = nullptr;
  decltype(&LoadRegTypeLib) pLoadRegTypeLib = nullptr;
  decltype(&LoadTypeLib) pLoadTypeLib = nullptr;
  decltype(&CreateStdDispatch) pCreateStdDispatch = nullptr;
  decltype(&CoRevokeClassObject) pCoRevokeClassObject = nullptr;
  decltype(&CoRegisterClassObject) pCoRegisterClassObject = nullptr;
};
extern OleEntryPoints gOle;

// The modules, kept for the life of the process (null until loaded).
extern HMODULE gComModule, gOleModule, gAutomationModule;
// 1 once every entry point is bound and OLE is initialised, else 0.
extern int32_t gOLEReady;
// The process-wide drop target (counted, locked by OLE for the life of the process); null
// when OLE is not ready.
extern IDropTarget* gDropTarget;

// Loads the libraries, binds the entry points in order and initialises OLE (only S_OK counts):
// 0 when OLE is ready (and the drop target made), -1 otherwise, with "Failed to load/initialize
// OLE2" on the debug console. What was loaded or bound before a failure stays. A second call
// once ready answers 0 and does nothing.
int32_t LoadOLE();
// When OLE is ready: makes the drop target and locks it with OLE (gDropTarget stays null when
// it cannot be made).
void CreateDropTarget();
// Frees a medium that came from a data object: through OLE when bound, else as the global
// block our own data objects hand out.
void ReleaseMedium(STGMEDIUM* medium);

// Tests: OLE uninitialised, the modules freed, every pointer, the flag and the drop target
// cleared, so that LoadOLE runs afresh.
void ResetOleBindingForTests();
