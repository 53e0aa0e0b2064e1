#include "client/desk/appbase.h"

#include <cstring>

#include "client/forms/formclasses.h"
#include "client/graphics/contentimage.h"
#include "client/graphics/olebinding.h"
#include "client/objects/clientmenubar.h"
#include "client/objects/commandstates.h"
#include "client/objects/drawport.h"
#include "client/objects/helptip.h"
#include "client/objects/hwndtable.h"
#include "client/objects/splitbar.h"
#include "client/objects/placement.h"
#include "client/objects/popupmenu.h"
#include "client/objects/splash.h"
#include "client/objects/trayicon.h"
#include "client/objects/wind.h"
#include "client/windows/appframe.h"
#include "client/windows/prefsbinding.h"
#include "client/windows/toolbarform.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmenu.h"
#include "runtime/klrezfmt.h"
#include "runtime/klstartup.h"
#include "runtime/klstring.h"
#include "runtime/klstrlist.h"
#include "runtime/klsys.h"

namespace {
constexpr int32_t kErrNoMemoryClassLib = 6001;

// The tray menu: the application's context menu at the pointer.
void OpenTrayMenu(HWND frame, POINT at) { (void)ShowContextMenu(gApplication, frame, at); }
}  // namespace

CDeskAppBase::~CDeskAppBase() {
  WindowShutdown();
  ClearToolbars();
  // A window that outlives the application finds no registry to leave.
  if (gApplication == this) gApplication = nullptr;
}

KLErr CDeskAppBase::OpenPreferencesFile() {
  KLStr255 shortName = {};
  if (!KLGetIndString(shortName, kStrListProgramNames, 2)) KLPStrSet(shortName, "deskclient");
  const std::string name = KLPStrToString(shortName) + ".qvd";
  CKLFile* file = KLNewFile();
  if (file == nullptr) return kErrStartupStep;
  if (file->SetToAppFolder() != kNoErr || file->SetName(name.c_str(), 0) != kNoErr) {
    file->Delete();
    return kErrStartupStep;
  }
  file->SetFork(kKLResourceFork);
  auto* rez = new CRezFmt;
  CKLFile* again = KLNewFile();
  if (again != nullptr) (void)again->CopySpecFrom(file);
  KLErr e = file->Exists() ? rez->Open(&file, 0) : KLErr(4105);
  if (e != kNoErr) {
    if (file == nullptr) file = again, again = nullptr;
    // A missing or damaged file is made afresh.
    if (file != nullptr && file->Exists()) (void)file->DeleteFile();
    if (file != nullptr) file->SetTypeCreator(kPrefsFileType, kPrefsCreator);
    e = file != nullptr ? rez->Create(&file, kPrefsFileType, kPrefsCreator) : KLErr(kErrStartupStep);
    if (e != kNoErr) e = 6006;
  }
  if (file != nullptr) file->Delete();
  if (again != nullptr) again->Delete();
  if (e != kNoErr) {
    delete rez;
    return e;
  }
  prefsFile = rez;
  prefsDocument.resources = rez;
  prefsDocument.readOnly = 0;
  if (globalPrefs != nullptr) {
    globalPrefs->document = &prefsDocument;
    (void)globalPrefs->LoadFromSettings(prefsDocument);
  }
  SetPlacementPreferences(rez, false);
  LoadPlacements();
  return kNoErr;
}

KLErr CDeskAppBase::SavePreferences() {
  if (globalPrefs == nullptr || prefsFile == nullptr || !globalPrefs->changed) return kNoErr;
  return globalPrefs->SaveToSettings(prefsDocument);
}

KLErr CDeskAppBase::WindowStartup() {
  gSdiMode = KLGetProfileInt("ZUDarid", "SDI", gSdiMode) > 0 ? 1 : 0;
  SetTrayIconFlag(gSdiMode);
  SetTrayMenuProc(&OpenTrayMenu);
  PortReadSettings();
  SetNextHandler(nullptr);
  if (RegisterWindowClasses(KLGetProgramInstance()) != 1) return -1;
  // Without OLE the program runs on (drags stay in its windows, no automation server).
  (void)LoadOLE();
  gApplication = this;
  gTarget = this;
  // The classes property streams make by their ids: the root's, the split bar's, the forms'.
  RegisterObjectClasses();
  RegisterSplitBarClass();
  RegisterFormClasses();
  InstallContentImages();  // the splash picture and content views draw their images
  if (CreateGlobalPrefs() == kErrNoMemoryClassLib) return kErrNoMemoryClassLib;
  globalPrefs = GetGlobalPrefs();
  const KLErr prefsResult = OpenPreferencesFile();
  if (prefsResult == kErrStartupStep) return prefsResult;

  KLStr255 title = {};
  if (!KLGetIndString(title, kStrListProgramNames, 1)) KLPStrSet(title, "Velloridge");
  char titleText[256];
  KLPToCStr(titleText, title);
  frame = new CAppFrame;
  if (frame->Create(titleText, nullptr) != 0) {
    CPropertyRoot::Dispose(frame);
    frame = nullptr;
    return 6001;
  }
  gMenuBar = new CClientMenuBar;
  (void)gMenuBar->Load();
  (void)BuildFontMenu(gMenuBar);
  (void)gMenuBar->AttachToWindow(frame->hwnd);
  SetMdiWindowMenu(frame);

  auto* splash = new CSplashWind;
  if (splash->Create() != 0) CPropertyRoot::Dispose(splash);
  else splash->UpdateNow();
  (void)SetTimer(frame->hwnd, 0, kFrameTimerMs, nullptr);

  auto* tip = new CHelpTipWind;
  if (tip->Create() != 0) {
    CPropertyRoot::Dispose(tip);
    return kErrStartupStep;
  }
  SetHelpTipWindow(tip);
  return kNoErr;
}

void CDeskAppBase::WindowShutdown() {
  if (CHelpTipWind* tip = GetHelpTipWindow()) {
    SetHelpTipWindow(nullptr);
    CPropertyRoot::Dispose(tip);
  }
  CloseSplashWindow();
  if (globalPrefs != nullptr) {
    (void)SavePreferences();
    globalPrefs->document = nullptr;
    globalPrefs = nullptr;
    DeleteGlobalPrefs();
  }
  if (frame != nullptr) {
    if (gTrayIcon != 0) (void)ShowTrayIcon(frame->hwnd, false);
    if (gMenuBar != nullptr) gMenuBar->DetachFromWindow(frame->hwnd);
    CAppFrame* f = frame;
    frame = nullptr;
    CPropertyRoot::Dispose(f);
  }
  if (gMenuBar != nullptr) {
    delete gMenuBar;
    gMenuBar = nullptr;
  }
  if (prefsFile != nullptr) {
    SetPlacementPreferences(nullptr, true);
    delete prefsFile;
    prefsFile = nullptr;
    prefsDocument = CPrefsDocument{};
  }
}

void CDeskAppBase::SetStatusText(int32_t field, const char* text) {
  if (frame != nullptr) (void)frame->SetStatusText(field, text);
}
