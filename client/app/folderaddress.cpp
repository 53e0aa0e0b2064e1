// What a folder window does with addresses: its own (made the home location, the URL opened
// at start, in the program's preferences and in the session's), its items' (items dropped
// from another server's window become URL items here), and the find window its session
// opens (the user's search form, a form document whose Send runs the search in the folder
// of the window it was asked from).
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "client/app/appsession.h"
#include "client/app/openrequest.h"
#include "client/app/qvpurl.h"
#include "client/app/serverobjwindow.h"
#include "client/app/urlcreator.h"
#include "client/app/urlitems.h"
#include "client/lists/mlitem.h"
#include "client/objects/globalprefs.h"
#include "runtime/klalert.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"

namespace {

// The well-known object of request 7 that names the user's search form.
constexpr int16_t kSearchFormObject = 9;
// Client preferences: the default settings document and the URL opened at start.
constexpr int32_t kPrefDefaultSettings = 10100;
constexpr int32_t kPrefHomeLocation = 10106;
constexpr int32_t kPrefKindText = 13;
// "Open the settings document "^0" at start as well?" Yes, No.
constexpr int32_t kAlertHomeName = 1119;
// The object type of URL items, whose address is stored in the item.
constexpr uint8_t kTypeURLItem = 17;
// The longest address a fetch takes, NUL included.
constexpr int32_t kAddressMax = 1024;

void SetText(CGlobalPrefs* prefs, int32_t id, const std::string& text) {
  if (prefs != nullptr) (void)prefs->SetData(kPrefKindText, id, 0, text.data(), static_cast<int32_t>(text.size()));
}

// Request 7's well-known object 1 names the user's special folders by kind; 16 the
// bookmarks. Servers before this version keep no bookmarks folder of their own.
constexpr int16_t kSpecialFolderObject = 1;
constexpr int16_t kBookmarksFolder = 16;
constexpr int32_t kServerVersionBookmarks = 5350;
constexpr int32_t kCmdOpenBookmarks = 363;

char* NewText(const std::string& text) {
  char* out = new (std::nothrow) char[text.size() + 1];
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// A URL item made in the session's open object `container`, named by the title (or the
// address's last part) and placed at (h, v); null when it cannot be made.
CURLItemCreator* NewURLItem(CAppSession* session, int16_t container, const std::string& url, const std::string& title,
                            int16_t h, int16_t v) {
  if (url.empty()) return nullptr;
  char* address = NewText(url);
  char* name = title.empty() ? nullptr : NewText(title);
  CURLItemCreator* creator = nullptr;
  if (address != nullptr) {
    // The creator takes both texts and belongs to the session's object list from here on.
    creator = new (std::nothrow)
        CURLItemCreator(session, &address, &name, IsQVPURL(url) ? kIconQVPURL : kIconOtherURL, h, v, false, container);
  }
  delete[] address;
  delete[] name;
  return creator;
}

// Bookmarks: the user's bookmarks folder opened (no window), a URL item made in it for each
// address, and the folder closed again once the last of them is written.
class CBookmarkMaker : public CURLRequest {
 public:
  CBookmarkMaker(CAppSession* session, std::vector<std::pair<std::string, std::string>> marks)
      : CURLRequest(session), marks_(std::move(marks)) {
    SendOpenRequest(kSpecialFolderObject, kBookmarksFolder, 0);
  }
  void OnReply(int32_t code, uint8_t* reply) override {
    if (code == kQVPOpenObject && QVPRec16(reply, QVPReply::kResult) != 0) {
      appSession()->ReportError(0, static_cast<int16_t>(QVPRec16(reply, QVPReply::kResult)), nullptr);
      ScheduleDelete();
      return;
    }
    CServerObjWindow::OnReply(code, reply);
  }
  void OnRequestFailed(int32_t, uint8_t*) override { ScheduleDelete(); }
  int32_t OnOpenReply(int32_t code, uint8_t* record, int32_t flag) override {
    const int32_t result = CServerObjWindow::OnOpenReply(code, record, flag);
    if (opened_) return result;
    opened_ = true;
    for (const auto& [url, title] : marks_) {
      CURLItemCreator* c = NewURLItem(appSession(), static_cast<int16_t>(objectId), url, title, 0, 0);
      if (c == nullptr) continue;
      ++working_;
      // The folder stays open until every item in it has its address; then it closes, so
      // that Go > Bookmarks opens it in a window of its own.
      CAppSession* s = appSession();
      c->whenGone = [s, this] {
        if (s->HasObject(this) && --working_ == 0 && !IsDeletePending()) ScheduleDelete();
      };
    }
    if (working_ == 0) ScheduleDelete();
    return result;
  }

 private:
  std::vector<std::pair<std::string, std::string>> marks_;
  int32_t working_ = 0;  // the item creators still at work
  bool opened_ = false;
};

}  // namespace

std::string FolderPathBookmark(const std::string& url) {
  // The address of a folder path ends in "/": the bookmark names the folder, cut there.
  if (url.size() < 2 || url.back() != '/' || !IsQVPURL(url)) return url;
  const size_t scheme = url.find("://");
  if (scheme != std::string::npos && url.size() - 1 <= scheme + 3) return url;
  std::string cut = url.substr(0, url.size() - 1);
  // A bare site ("qvp://host/") keeps its slash.
  if (scheme != std::string::npos && cut.find('/', scheme + 3) == std::string::npos) return url;
  return cut;
}

KLErr CAppSession::OpenFindWindow() {
  auto* open = new (std::nothrow) CQVOpenSendReply(this);
  if (open == nullptr) return KLErr(kErrOutOfMemoryClass);
  open->Init(0, nullptr, nullptr, 0);
  open->SendOpenRequest(kSearchFormObject, 0, 0);
  return kNoErr;
}

KLErr CServerObjWindow::OpenFindWindow() {
  // The server searches the folder the user looks at: it is told which one first, even when
  // it was told before, since every open on the server moves its current object.
  ClearCurrentObject();
  SetCurrentObject();
  unsigned char title[256] = {};
  GetTitle(title);
  appSession_->findFolderName.assign(reinterpret_cast<const char*>(title + 1), title[0]);
  return appSession_->OpenFindWindow();
}

std::string CServerObjWindow::OwnAddress() {
  // The address of an item of this window, cut before its last "/".
  MLItem item;
  InitMLItem(&item);
  item.info.kind = 4;
  const std::string url = BuildQVPURL(hasPath_ ? path_.c_str() : nullptr, item, appSession_, 0);
  const size_t slash = url.rfind('/');
  return slash == std::string::npos ? std::string() : url.substr(0, slash);
}

std::string CServerObjWindow::ItemAddress(const MLItem& item) {
  if (item.info.kind != kTypeURLItem) return BuildQVPURL(hasPath_ ? path_.c_str() : nullptr, item, appSession_, 0);
  // A URL item's own address is asked of the server.
  auto* get = new (std::nothrow) CQVGetURL(appSession_, static_cast<int16_t>(objectId), static_cast<uint16_t>(item.index));
  if (get == nullptr) return {};
  char buffer[kAddressMax] = {};
  const int32_t e = get->FetchIntoBuffer(buffer, kAddressMax);
  delete get;
  return e == 0 ? std::string(buffer) : std::string();
}

KLErr CServerObjWindow::MakeHomeLocation() {
  const std::string home = OwnAddress();
  if (home.empty()) return KLErr(kErrNoURL);
  SetText(GetGlobalPrefs(), kPrefHomeLocation, home);
  SetText(appSession_->sessionPrefs, kPrefHomeLocation, home);
  // The session's own settings document may become the one opened at start as well.
  if (appSession_->settingsDocument != nullptr) {
    unsigned char name[256] = {};
    appSession_->settingsDocument->GetTitle(name);
    if (name[0] != 0 && KLAlert(kAlertHomeName, name) == 1) {
      const std::string text(reinterpret_cast<const char*>(name + 1), name[0]);
      SetText(GetGlobalPrefs(), kPrefDefaultSettings, text);
      SetText(appSession_->sessionPrefs, kPrefDefaultSettings, text);
    }
  }
  return kNoErr;
}

KLErr CServerObjWindow::MakeURLItem(const std::string& url, const std::string& title, int16_t h, int16_t v) {
  if (url.empty()) return KLErr(kErrNoURL);
  return NewURLItem(appSession_, static_cast<int16_t>(objectId), url, title, h, v) != nullptr
             ? KLErr(kNoErr)
             : KLErr(kErrOutOfMemoryClass);
}

KLErr CServerObjWindow::AddBookmarks(const std::vector<MLItem>& items) {
  if (!SessionLoggedIn()) return KLErr(kSrvErrNotLoggedIn);
  if (appSession_->GetServerVersion() < kServerVersionBookmarks) {
    // Older servers keep bookmarks in a desktop folder that the standard command finds.
    (void)CServerObjWindow::DoCommand(kCmdOpenBookmarks);
  }
  std::vector<std::pair<std::string, std::string>> marks;
  if (items.empty()) {
    unsigned char title[256] = {};
    GetTitle(title);
    marks.emplace_back(OwnAddress(), std::string(reinterpret_cast<const char*>(title + 1), title[0]));
  }
  for (const MLItem& item : items) {
    unsigned char name[256] = {};
    (void)GetMLItemPString(&item, kMLFieldName, name);
    marks.emplace_back(ItemAddress(item), std::string(reinterpret_cast<const char*>(name + 1), name[0]));
  }
  for (auto& mark : marks) mark.first = FolderPathBookmark(mark.first);
  std::erase_if(marks, [](const auto& m) { return m.first.empty(); });
  if (marks.empty()) return KLErr(kErrNoURL);
  return new (std::nothrow) CBookmarkMaker(appSession_, std::move(marks)) != nullptr ? KLErr(kNoErr)
                                                                                     : KLErr(kErrOutOfMemoryClass);
}

int32_t CServerObjWindow::DropAddress(const std::string& address, int32_t h, int32_t v) {
  constexpr int32_t kCopy = 1, kCorner = 16;
  if (!SessionLoggedIn()) return 0;
  // Its name: the text after the last "/", a trailing "/" passed over.
  std::string path = address;
  while (!path.empty() && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto at = [kCorner](int32_t c) { return static_cast<int16_t>(std::clamp(c - kCorner, 0, 32767)); };
  return MakeURLItem(address, name.empty() ? address : name, at(h), at(v)).ok() ? kCopy : 0;
}

int32_t CServerObjWindow::DropFromAnotherSession(CServerObjWindow* from, const ItemDrop& drop) {
  // Items of another server arrive as URL items: each item's address (a URL item's own)
  // and its name, placed where it was dropped. A drop onto an item is a drop on the window.
  constexpr int32_t kCopy = 1;
  int32_t made = 0;
  for (const DroppedItem& d : drop.items) {
    if (!SessionLoggedIn()) break;
    const std::string url = from != nullptr ? from->ItemAddress(d.item) : std::string();
    unsigned char name[256] = {};
    (void)GetMLItemPString(&d.item, kMLFieldName, name);
    if (url.empty()) {
      KLConsolePrintf("An item dropped from another session has no address: not taken\n");
      continue;
    }
    if (MakeURLItem(url, std::string(reinterpret_cast<const char*>(name + 1), name[0]), d.h, d.v).ok()) ++made;
  }
  return made > 0 ? kCopy : 0;
}
