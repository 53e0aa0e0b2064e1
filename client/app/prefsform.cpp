#include "client/app/prefsform.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "client/app/appsession.h"
#include "client/app/connprefs.h"
#include "client/forms/choicefield.h"
#include "client/forms/form.h"
#include "client/forms/group.h"
#include "client/forms/panebox.h"
#include "client/objects/browsefolder.h"
#include "client/objects/commander.h"
#include "client/objects/globalprefs.h"
#include "client/windows/prefsbinding.h"
#include "platform/paths.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmenu.h"
#include "runtime/klstrlist.h"

namespace {

constexpr int32_t kFirstServerPref = 1000, kFirstClientPref = 10000;
constexpr int32_t kBoxTabs = 1000;           // the main tab group
constexpr int32_t kBoxDisplayStyle = 10001;  // shown, never edited here
constexpr int32_t kBoxSettingsName = 10100;
constexpr int32_t kBoxBackgroundImage = 10002;
constexpr int32_t kBoxRowList = 3004;   // the item rows the user keeps
constexpr int32_t kBoxVoiceTabs = 4004;  // its tab 4 stays selected without voice
constexpr int32_t kVoiceTab = 4;
constexpr size_t kLoginVoiceByte = 31;
constexpr uint8_t kLoginVoiceBit = 0x08;
constexpr size_t kChoiceNameMax = 32;  // a settings name in the choice list
constexpr int32_t kChoiceListBytes = 4096;
// The setup object's access word: rows may be changed (bit 2), read only (bit 18).
// Access bits of the setup: rows may be deleted; the extended preferences may be edited
// (the administrator's and privileged users' setup).
constexpr uint32_t kSetupRowsBit = 1u << 2, kSetupExtendedBit = 1u << 18;
constexpr int32_t kActionDeleteRow = 7;
constexpr int32_t kCmdFormDefaults = 105;
constexpr int32_t kCmdEditRows = 144;
constexpr int32_t kBoxDownloadFolder = 10102;
constexpr int32_t kBoxStartURL = 10106;
constexpr int32_t kBoxItemRows = 13;
// The name lists the setup object sends: users, groups and the third list.
constexpr int32_t kBoxUsers = 9, kBoxGroups = 11, kBoxThirdList = 30;
// Tabs of a preferences window without a setup object: the program's own pages.
constexpr int32_t kClientTabs[] = {4, 5};

constexpr int32_t kCmdChooseFolder = 3;
constexpr int32_t kCmdDefaultURL = 374;
constexpr int32_t kCmdDefaultSettings = 342;
constexpr int32_t kStrListSession = 141;
constexpr int32_t kDefaultURLItem = 10;
// Request 11's commit of the setup object's changes.
constexpr int32_t kRequestItemAction = 11;
constexpr size_t kItemNameAt = 16;  // the name in an item row's 64 bytes (length-prefixed)

CPrefsForm* gPrefsWindow = nullptr;  // the one without a setup object; not owned
ImageNameLister gImageNameLister = nullptr;

// Hears the changes the form stores into the server's preferences and sends each to the
// server through the setup object.
class CServerPrefsSender : public CPrefsListener {
 public:
  explicit CServerPrefsSender(CConnPrefsServObj* setup) : setup_(setup) {
    lowId = kFirstServerPref;
    highId = kFirstClientPref - 1;
  }
  void PrefsChanged(int32_t key, int32_t, int32_t type, const void* data, int32_t length) override {
    (void)setup_->OnPrefChanged(key & 0xFFFF, int32_t(uint32_t(key) >> 16), type, data, length);
    ++sent;
  }
  int32_t sent = 0;

 private:
  CConnPrefsServObj* setup_;
};

struct StoreWalk {
  CGlobalPrefs* client;
  CGlobalPrefs* server;  // none without a setup object
};

int32_t StoreBox(CBox* box, void* data) {
  if (!BoxBindsProperty(box)) return 0;
  auto* walk = static_cast<StoreWalk*>(data);
  int32_t id = 0, index = 0, offset = 0, width = 0;
  GetRelatedProp(box, &id, &index, &offset, &width);
  if (id >= kFirstClientPref) {
    UpdateObjectFromBox(box, walk->client);
  } else if (id >= kFirstServerPref && walk->server != nullptr) {
    UpdateObjectFromBox(box, walk->server);
  }
  return 0;
}

int32_t LoadServerBox(CBox* box, void* data) {
  if (!BoxBindsProperty(box)) return 0;
  int32_t id = 0, index = 0, offset = 0, width = 0;
  GetRelatedProp(box, &id, &index, &offset, &width);
  if (id < kFirstServerPref || id >= kFirstClientPref) return 0;
  auto* server = static_cast<CGlobalPrefs*>(data);
  int32_t number = 0;
  // Only what the server sent: the template's value stands for the rest.
  if (server->GetLong(id, index, &number) || server->GetStringSize(id, index) >= 0 || server->GetDataSize(id, index) >= 0)
    (void)UpdateBoxFromObject(box, server);
  return 0;
}

// The download folder is kept as the program names files ("C:\Download") and shown as the
// folder on this machine: the path as a person finds it. A path that names no folder here
// stays as it is.
std::string ShownPath(const std::string& kept) {
  const std::string host = vell::platform::HostPathFromWindows(kept);
  return host.empty() ? kept : host;
}

std::string KeptPath(const std::string& shown) {
  const std::string windows = vell::platform::WindowsPathFromHost(shown);
  return windows.empty() ? shown : windows;
}

// "Download" in the program's folder, as a full path (empty when it cannot be named).
std::string DownloadFolderPath() {
  CKLFile* folder = KLNewFile();
  if (folder == nullptr) return {};
  std::string path;
  char text[1024] = {};
  if (folder->SetToAppFolder() == kNoErr && folder->EnterSubfolder("Download") == kNoErr &&
      folder->GetFullPath(text, sizeof text) == kNoErr)
    path = text;
  folder->Delete();
  return ShownPath(path);
}

std::string DefaultURL() {
  unsigned char text[256] = {};
  if (!KLGetIndString(text, kStrListSession, kDefaultURLItem)) return {};
  return std::string(reinterpret_cast<char*>(text + 1), text[0]);
}

bool SettingsDocumentExists(const std::string& name) {
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..") return false;
  CKLFile* file = KLNewFile();
  if (file == nullptr) return false;
  const bool exists = file->SetToAppFolder() == kNoErr && file->EnterSubfolder("Settings") == kNoErr &&
                      file->SetName(name.c_str(), 0) == kNoErr && file->Exists();
  file->Delete();
  return exists;
}

// The documents of "Settings", each name cut to 32 characters and followed by ';'.
std::string SettingsNameChoices() {
  std::string list;
  CKLFile* folder = KLNewFile();
  if (folder == nullptr) return list;
  if (folder->SetToAppFolder() == kNoErr && folder->EnterSubfolder("Settings") == kNoErr && folder->IsFolder()) {
    KLDirEntry entry{};
    for (KLErr e = folder->FindFirst(&entry, 0); e == kNoErr; e = folder->FindNext(&entry)) {
      if (entry.attributes & (kKLAttrFolder | kKLAttrHidden)) continue;
      const std::string name(entry.name);
      if (list.size() + std::min(name.size(), kChoiceNameMax) + 1 >= size_t(kChoiceListBytes)) break;
      list += name.substr(0, kChoiceNameMax) + ";";
    }
    (void)folder->FindClose();
  }
  folder->Delete();
  return list;
}

}  // namespace

void SetImageNameLister(ImageNameLister lister) { gImageNameLister = lister; }

CPrefsForm* GetPrefsWindow() { return gPrefsWindow; }

CPrefsForm* SessionPrefsWindow(CAppSession* session) {
  return session != nullptr && session->keptSetup != nullptr ? session->keptSetup->prefsForm : nullptr;
}

CPrefsForm::CPrefsForm(CConnPrefsServObj* setupObject) : setup(setupObject) {
  if (setup != nullptr) setup->prefsForm = this;
}

CPrefsForm::~CPrefsForm() {
  if (gPrefsWindow == this) gPrefsWindow = nullptr;
  if (setup != nullptr) {
    setup->prefsForm = nullptr;
    // The setup object goes with its window: the server is told to close it.
    uint8_t record[kQVPRecordSize] = {};
    (void)QVPSet16(record, 0, static_cast<uint16_t>(setup->objectId));
    record[6] = 1;
    (void)setup->appSession()->SendEvent(kQVPCloseObject, record, 0);
    if (setup->appSession()->keptSetup == setup) setup->appSession()->keptSetup = nullptr;
    setup->ScheduleDelete();
    setup = nullptr;
  }
  if (returnCommand == kCmdDefaultSettings) {
    std::string name;
    if (CGlobalPrefs* prefs = GetGlobalPrefs()) {
      char text[256] = {};
      int32_t length = sizeof text - 1;
      if (prefs->GetString(kBoxSettingsName, 0, text, &length)) name.assign(text, size_t(length));
    }
    if (SettingsDocumentExists(name)) (void)PostAppCommand(returnCommand, 0);
  } else if (returnCommand != 0) {
    (void)PostAppCommand(returnCommand, 0);
  }
}

CGlobalPrefs* CPrefsForm::ServerPrefs() const { return setup != nullptr ? setup->ServerPrefs() : nullptr; }

KLErr CPrefsForm::Open(int32_t readOnly) {
  CGlobalPrefs* prefs = GetGlobalPrefs();
  if (prefs == nullptr) return KLErr(-1);
  readOnly_ = readOnly != 0;
  KL_TRY(Init(prefs, kPrefsFormId, gApplication));
  prefs->editorObject = prefs;
  ApplySetupAccess();
  FillForm();
  return kNoErr;
}

void CPrefsForm::SetBoxText(int32_t id, const std::string& text) {
  if (form == nullptr) return;
  if (CBox* box = form->GetBoxPtr(id, 0, 1)) (void)form->SetBoxData(box, text.data(), int32_t(text.size()));
}

std::string CPrefsForm::BoxText(int32_t id) {
  unsigned char text[256] = {};
  if (form == nullptr || !form->GetBoxPString(form->GetBoxPtr(id, 0, 1), text, 255)) return {};
  return std::string(reinterpret_cast<char*>(text + 1), text[0]);
}

void CPrefsForm::Close() {
  // Rows the user took out of the list go on the server before the window does.
  if (setup != nullptr && SetupAccess(kSetupRowsBit) && !rowsDeleted_) {
    rowsDeleted_ = true;
    DeleteRemovedRows();
  }
  CPropEditForm::Close();
}

bool CPrefsForm::SetupAccess(uint32_t bit) const {
  return setup != nullptr && (static_cast<uint32_t>(setup->attributes) & bit) != 0;
}

void CPrefsForm::FillForm() {
  if (form == nullptr) return;
  // Open, the window counts as changed: OK and Apply store what it shows.
  form->SetStateFlag();
  if (CGlobalPrefs* server = ServerPrefs())
    (void)form->GetRootBox()->ForEachBox(-1, kWalkAll3, LoadServerBox, server);
  ShapeForm();
}

void CPrefsForm::Refresh() {
  if (form == nullptr || setup == nullptr) return;
  ApplySetupAccess();
  FillForm();
}

void CPrefsForm::ApplySetupAccess() {
  form->SetRefCon(readOnly_ ? 0 : 1);
  if (!readOnly_ && SetupAccess(kSetupExtendedBit)) form->MakeEditableOnRequest();
}

void CPrefsForm::SetupGone(CConnPrefsServObj* gone) {
  if (gone != setup) return;
  setup = nullptr;
  if (form != nullptr) ShapeForm();
}

void CPrefsForm::FillChoiceLists() {
  if (CBox* box = form->GetBoxPtr(kBoxBackgroundImage, 0, 1)) {
    char names[kChoiceListBytes] = {};
    if (gImageNameLister != nullptr) {
      unsigned char current[256] = {};
      (void)form->GetBoxPString(box, current, 255);
      (void)gImageNameLister(names, sizeof names, current);
    }
    (void)box->SetExtraData(kChoiceListKey, names, int32_t(std::strlen(names)));
  }
  if (CBox* box = form->GetBoxPtr(kBoxSettingsName, 0, 1)) {
    const std::string names = SettingsNameChoices();
    (void)box->SetExtraData(kChoiceListKey, names.data(), int32_t(names.size()));
  }
}

void CPrefsForm::DeleteRemovedRows() {
  if (form == nullptr) return;
  // The names the list still shows.
  std::vector<std::string> kept;
  for (int32_t row = 0;; ++row) {
    CBox* box = form->GetBoxPtr(kBoxItemRows, row, 1);
    if (box == nullptr) break;
    unsigned char name[256] = {};
    if (form->GetBoxPString(box, name, 255)) kept.emplace_back(reinterpret_cast<char*>(name + 1), name[0]);
  }
  // From the last, so that the server's row numbers of the others stay as they were.
  for (int32_t index = int32_t(setup->itemList.size()) - 1; index >= 0; --index) {
    const std::vector<uint8_t>& item = setup->itemList[size_t(index)];
    if (item.size() <= kItemNameAt) continue;
    const size_t length = std::min<size_t>(item[kItemNameAt], item.size() - kItemNameAt - 1);
    const std::string name(reinterpret_cast<const char*>(item.data() + kItemNameAt + 1), length);
    const auto found = std::find(kept.begin(), kept.end(), name);
    if (found != kept.end()) {
      kept.erase(found);
      continue;
    }
    uint8_t record[kQVPRecordSize] = {};
    (void)QVPSet16(record, 0, static_cast<uint16_t>(setup->objectId));
    (void)QVPSet16(record, 2, static_cast<uint16_t>(kActionDeleteRow));
    (void)QVPSet16(record, 4, static_cast<uint16_t>(index));
    (void)setup->SendSizedEvent(kRequestItemAction, record, 14, 0);
  }
}

void CPrefsForm::ShapeForm() {
  if (BoxText(kBoxStartURL).empty()) SetBoxText(kBoxStartURL, DefaultURL());
  const std::string download = BoxText(kBoxDownloadFolder);
  SetBoxText(kBoxDownloadFolder, download.empty() ? DownloadFolderPath() : ShownPath(download));
  form->SetBoxActive(kBoxDisplayStyle, 0);
  FillChoiceLists();
  if (setup == nullptr) {
    // Without a session's setup the server's pages have nothing to show.
    for (int32_t tab = 0; tab < kClientTabs[0]; ++tab) form->DisableTab(kBoxTabs, tab);
    for (int32_t tab : kClientTabs) form->SelectTab(kBoxTabs, tab);
    (void)form->RemoveRow(kBoxUsers, 0);
    form->SetBoxActive(kBoxUsers, 0);
  } else {
    for (int32_t tab = 0; tab < kClientTabs[0]; ++tab) form->EnableTab(kBoxTabs, tab);
    // A login without voice keeps the voice page's own tab.
    if ((setup->appSession()->LoginRecord()[kLoginVoiceByte] & kLoginVoiceBit) == 0)
      form->SelectTab(kBoxVoiceTabs, kVoiceTab);
    FillLists();
  }
  form->InvalidateAll();
}

void CPrefsForm::FillLists() {
  const struct {
    const std::vector<CConnPrefsServObj::NamedId>* names;
    int32_t box;
  } lists[] = {{&setup->userList, kBoxUsers}, {&setup->groupList, kBoxGroups}, {&setup->listThree, kBoxThirdList}};
  for (const auto& list : lists) {
    int32_t row = 0;
    for (const CConnPrefsServObj::NamedId& entry : *list.names) {
      unsigned char name[256] = {};
      name[0] = static_cast<unsigned char>(std::min<size_t>(entry.name.size(), 255));
      std::copy_n(entry.name.data(), name[0], name + 1);
      CBox* box = form->GetBoxPtr(list.box, row, 1);
      if (box != nullptr) {
        (void)form->SetBoxData(box, name + 1, name[0]);
      } else if (form->AddRowPString(list.box, row, name) == nullptr) {
        break;
      }
      ++row;
    }
  }
  int32_t row = 0;
  for (const std::vector<uint8_t>& item : setup->itemList) {
    if (item.size() <= kItemNameAt) continue;
    const size_t length = std::min<size_t>(item[kItemNameAt], item.size() - kItemNameAt - 1);
    CBox* box = form->GetBoxPtr(kBoxItemRows, row, 1);
    if (box == nullptr) box = form->AddRow(kBoxItemRows, row, nullptr);
    if (box == nullptr) break;
    (void)form->SetBoxData(box, item.data() + kItemNameAt + 1, int32_t(length));
    ++row;
  }
}

int32_t CPrefsForm::StorePrefs() {
  CGlobalPrefs* client = GetGlobalPrefs();
  if (form == nullptr || form->GetRootBox() == nullptr || client == nullptr) return 0;
  // A setup the user may only read keeps its values on the server.
  CGlobalPrefs* server = readOnly_ ? nullptr : ServerPrefs();
  CServerPrefsSender sender(setup);
  if (server != nullptr) server->AttachClient(&sender);
  StoreWalk walk{client, server};
  // The folder is stored as the program names it, and shown again as it was.
  const std::string download = BoxText(kBoxDownloadFolder);
  SetBoxText(kBoxDownloadFolder, KeptPath(download));
  (void)form->GetRootBox()->ForEachBox(-1, kWalkAll3, StoreBox, &walk);
  SetBoxText(kBoxDownloadFolder, download);
  if (server != nullptr) server->DetachClient(&sender);
  (void)client->Attach(nullptr, kPrefsCommitSource);
  // The server keeps each field as it is sent and saves the form when the setup closes: no
  // further request commits them. (A delete of the form data's range, as a commit has been
  // sent, is refused with 1020 when malformed and, well formed, would remove every
  // preference just stored.)
  return sender.sent == 0 || setup == nullptr ? 0 : 1;
}

int32_t CPrefsForm::DoCommand(int32_t command) {
  switch (command) {
    case kCmdChooseFolder: {
      CKLFile* folder = KLNewFile();
      if (folder == nullptr) return 1;
      const std::string shown = KeptPath(BoxText(kBoxDownloadFolder));
      if (shown.empty() || folder->SetPathC(shown.c_str()) != kNoErr) {
        const std::string fallback = KeptPath(DownloadFolderPath());
        (void)folder->SetPathC(fallback.c_str());
      }
      char path[1024] = {};
      if (BrowseForFolder(folder, nullptr) == 1 && folder->GetFullPath(path, sizeof path) == kNoErr) {
        SetBoxText(kBoxDownloadFolder, ShownPath(path));
        form->InvalidateAll();
      }
      folder->Delete();
      return 1;
    }
    case kCmdDefaultURL: {
      const std::string url = DefaultURL();
      SetBoxText(kBoxStartURL, url);
      if (CGlobalPrefs* prefs = GetGlobalPrefs()) (void)prefs->SetData(13, kBoxStartURL, 0, url.data(), int32_t(url.size()));
      if (form != nullptr) form->InvalidateAll();
      return 1;
    }
    case kCmdFormApply:
    case kCmdFormOK:
      if (form != nullptr) (void)form->CommitEdit();
      (void)StorePrefs();
      if (command == kCmdFormApply) return 1;
      return CFormWind::DoCommand(command);
    case kCmdFormDefaults:
      (void)CPropEditForm::DoCommand(command);
      if (form == nullptr) return 1;
      ShapeForm();
      if (setup != nullptr) {
        // The template's values, shown in the mode the setup allows, wait to be stored.
        ApplySetupAccess();
        form->SetStateFlag();
      }
      return 1;
    default:
      return CPropEditForm::DoCommand(command);
  }
}

void CPrefsForm::UpdateMenus() {
  CPropEditForm::UpdateMenus();
  if (gMenuBar == nullptr) return;
  gMenuBar->EnableItem(kCmdChooseFolder);
  if (setup == nullptr) return;
  if (SetupAccess(kSetupRowsBit)) gMenuBar->EnableItem(kCmdEditRows);
  for (int32_t command : {339, 161, 160}) gMenuBar->DisableItem(command);
}

CPrefsForm* OpenPrefsWindow(int32_t returnCommand) {
  if (gPrefsWindow != nullptr) {
    gPrefsWindow->Select();
    return gPrefsWindow;
  }
  auto* window = new CPrefsForm(nullptr);
  if (!window->Open(0).ok()) {
    if (window->hwnd == nullptr) {
      CPropertyRoot::Dispose(window);
      return nullptr;
    }
  }
  window->returnCommand = returnCommand;
  gPrefsWindow = window;
  return window;
}

int32_t OpenSetupPrefsForm(CConnPrefsServObj* setup, int32_t readOnly) {
  auto* window = new CPrefsForm(setup);
  const KLErr opened = window->Open(readOnly);
  if (!opened.ok() && window->hwnd == nullptr) {
    window->setup = nullptr;  // the session deletes the setup object on a refusal
    CPropertyRoot::Dispose(window);
    return opened.code() != 0 ? opened.code() : -1;
  }
  return 0;
}

void InstallPrefsFormOpener() { SetPrefsFormOpener(OpenSetupPrefsForm); }

void RemovePrefsFormOpener() { SetPrefsFormOpener(nullptr); }
