/*
 * Starts and stops the application's windows, preferences and menu bar, and keeps a linked list of
 * toolbars in step with the menus. WindowStartup goes from settings and window classes to the
 * preferences, the frame, the menu bar on that frame, and last the splash and help tip.
 * WindowShutdown saves the preferences, then takes down the frame, the menu bar and the
 * preferences file in that order. Periodic calls and the refresh command both lead to
 * RefreshToolbars, which has the menu states renewed for the current target before the registered
 * toolbars read them.
 */
#include "client/desk/appbase.h"

#include <cstring>

#include "client/forms/formclasses.h"
#include "client/graphics/contentimage.h"
#include "client/graphics/olebinding.h"
#include "client/objects/clientmenubar.h"
#include "client/objects/commander.h"
#include "client/objects/commandstates.h"
#include "client/objects/drawport.h"
#include "client/objects/helptip.h"
#include "client/objects/hwndtable.h"
#include "client/objects/splitbar.h"
#include "client/objects/placement.h"
#include "client/objects/popupmenu.h"
#include "client/objects/splash.h"
#include "client/objects/toolbarregistry.h"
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

// The windows go first, while gApplication still names this object; toolbars still registered
// after that are deleted here.
CDeskAppBase::~CDeskAppBase() {
  WindowShutdown();
  ClearToolbars();
  // A window that outlives the application finds no registry to leave.
  if (gApplication == this) gApplication = nullptr;
}

KLErr CDeskAppBase::OpenPreferencesFile() {
  KLStr255 shortName = {};
  // Without list item 2 the name falls back to deskclient, which makes the file deskclient.qvd in
  // the application's folder.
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
  // Open takes the address of file and may leave it null, so a copy of the spec is kept for making
  // the file afresh.
  CKLFile* again = KLNewFile();
  if (again != nullptr) (void)again->CopySpecFrom(file);
  // An absent file gets error 4105 without an open and so takes the same branch as a failed open.
  KLErr e = file->Exists() ? rez->Open(&file, 0) : KLErr(4105);
  if (e != kNoErr) {
    // Nulling again here keeps the two Delete calls below from releasing one object twice.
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
  // From here prefsFile holds the resource object until WindowShutdown deletes it; the failure
  // return above deletes it at once and leaves the members untouched.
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

// Having nothing to write counts as success, so the refresh command still reloads the preferences
// when none have changed.
KLErr CDeskAppBase::SavePreferences() {
  if (globalPrefs == nullptr || prefsFile == nullptr || !globalPrefs->changed) return kNoErr;
  return globalPrefs->SaveToSettings(prefsDocument);
}

KLErr CDeskAppBase::WindowStartup() {
  // The setting is reduced to 0 or 1: a value of 3 gives 1.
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
  // This must precede OpenPreferencesFile, which skips linking and loading the document while
  // globalPrefs is null.
  globalPrefs = GetGlobalPrefs();
  const KLErr prefsResult = OpenPreferencesFile();
  // Only this result stops the start; after other errors the program runs on without a preferences
  // file.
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
  // Unlike the splash, the help tip is required. Its failure returns with the frame and menu bar
  // already built, and the destructor's WindowShutdown takes those down.
  if (tip->Create() != 0) {
    CPropertyRoot::Dispose(tip);
    return kErrStartupStep;
  }
  SetHelpTipWindow(tip);
  return kNoErr;
}

// Pointers are cleared as their objects go, so a second call, such as the destructor's after an
// explicit one, skips those steps. The preferences must be saved while prefsFile exists, because
// prefsDocument refers to it.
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
    // With frame null before the disposal starts, a SetStatusText call made during it does not
    // reach the dying window.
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

// ---- The frame's bars, the always-enabled commands and the toolbar registry ----

namespace {

constexpr int32_t kStrListBarItems = 1700;  // items 5 and 7: the show texts of the two bar items

// Gives the item that carries `hide` the command `show` with its text (the command's message
// text, else the list's item) unless `show` was put there last; enables `show`.
void PutShowCommand(int32_t hide, int32_t show, int32_t listItem, int32_t* last) {
  if (gMenuBar == nullptr) return;
  if (*last != show) {
    unsigned char text[256] = {};
    // If the list gives no text either, SetItemText below gets null instead of an empty string.
    if (!KLGetMessagePart(text, 255, show, 0, 0) || text[0] == 0) (void)KLGetIndString(text, kStrListBarItems, listItem);
    (void)gMenuBar->SetItemText(hide, show, text[0] != 0 ? text : nullptr);
    *last = show;
  }
  (void)gMenuBar->EnableItem(show);
}

}  // namespace

void CDeskAppBase::UpdateMenus() {
  if (frame != nullptr) (void)frame->DoCommand(kCmdUpdateAppBarItems);
  if (gMenuBar != nullptr) {
    for (int32_t command : {kCmdRefreshToolbars, kCmdOpenURLButtonAlways, kCmdOpenQvpURLButtonAlways})
      (void)gMenuBar->EnableItem(command);
  }
  PutShowCommand(kCmdHideAppStatusBar, kCmdShowAppStatusBar, 7, &lastStatusBarItem_);
  PutShowCommand(kCmdHideAppToolbar, kCmdShowAppToolbar, 5, &lastToolbarItem_);
  CApplication::UpdateMenus();
}

int32_t CDeskAppBase::DoCommand(int32_t command) {
  // The range test relies on the bar commands being numbered together, with no unrelated command
  // between them. They count as handled even without a frame.
  if (command >= kCmdShowAppToolbar && command <= kCmdHideAppStatusBar) {
    if (frame != nullptr) (void)PostObjectCommand(frame, command, 0);
    return 1;
  }
  if (command == kCmdRefreshToolbars) {
    // While the flag is set, a refresh set off by the save or reload stops early outside toolbar
    // editing; it is cleared before the one wanted refresh below.
    refreshingByCommand_ = true;
    if (globalPrefs != nullptr && prefsFile != nullptr && SavePreferences().ok())
      (void)globalPrefs->LoadFromSettings(prefsDocument);
    refreshingByCommand_ = false;
    RefreshToolbars();
    return 1;
  }
  return CApplication::DoCommand(command);
}

// The registry owns the toolbar from here on, as RemoveKeyedEntry deletes it. New entries go to
// the head without a check for duplicates, so of two with equal keys FindToolbarNode returns the
// newer.
bool CDeskAppBase::RegisterToolbar(CRegisteredToolbar* toolbar) {
  if (toolbar == nullptr) return false;
  auto* node = new ToolbarNode;
  node->toolbar = toolbar;
  node->next = toolbars_;
  if (toolbars_ != nullptr) toolbars_->previous = node;
  toolbars_ = node;
  ++toolbarCount_;
  return true;
}

ToolbarNode* CDeskAppBase::FindToolbarNode(intptr_t key) const {
  for (ToolbarNode* node = toolbars_; node != nullptr; node = node->next) {
    if (node->toolbar->Key() == key) return node;
  }
  return nullptr;
}

void CDeskAppBase::RemoveKeyedEntry(intptr_t key) {
  ToolbarNode* node = FindToolbarNode(key);
  if (node == nullptr) return;
  if (node->previous != nullptr) node->previous->next = node->next;
  else toolbars_ = node->next;
  if (node->next != nullptr) node->next->previous = node->previous;
  // The node is already unlinked, so a lookup or refresh made from within Detach no longer meets
  // this toolbar.
  node->toolbar->Detach();
  delete node->toolbar;
  delete node;
}

// The head's own key finds the head first, so each pass removes exactly that node; this relies on
// Key() giving the same value on both calls.
void CDeskAppBase::ClearToolbars() {
  while (toolbars_ != nullptr) RemoveKeyedEntry(toolbars_->toolbar->Key());
}

void CDeskAppBase::RefreshToolbars() {
  // In editing mode toolbars get a null menu bar, whatever the target or the refresh flag.
  if (gToolbarEditing) {
    for (ToolbarNode* node = toolbars_; node != nullptr; node = node->next) node->toolbar->UpdateFromMenuBar(nullptr);
    return;
  }
  const bool targetWindow = gTarget != nullptr && IsWindowObjectOpen(gTarget) != 0;
  if (!targetWindow || toolbars_ == nullptr || refreshingByCommand_ || gMenuBar == nullptr) return;
  // The menus made current for the target fill the command states the toolbars read.
  RefreshMenuStates();
  for (ToolbarNode* node = toolbars_; node != nullptr;) {
    ToolbarNode* next = node->next;  // an update may close a window and remove its node
    node->toolbar->UpdateFromMenuBar(gMenuBar);
    node = next;
  }
}

// Modal states and toolbar editing suspend only the refresh; the base class's periodic work still
// runs.
int32_t CDeskAppBase::PeriodicTask() {
  if (!AppInModalState() && !gToolbarEditing) RefreshToolbars();
  return CApplication::PeriodicTask();
}
