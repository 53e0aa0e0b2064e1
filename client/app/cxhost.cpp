// The extension host: components, their libraries, calls and instances.
#include "client/app/cxhost.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>

#include "client/app/appsession.h"
#include "client/app/cxviewers.h"
#include "client/objects/commander.h"
#include "client/objects/win.h"
#include "platform/paths.h"
#include "platform/win32/module.h"
#include "protocol/qvp_records.h"
#include "protocol/session/qvp_sendreply.h"
#include "runtime/klconsole.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klmenu.h"
#include "runtime/klstartup.h"

// The host functions extensions call (cxexports.cpp).
extern "C" {
CXResult CXSendData(tCXParamBlock* block, uint16_t kind, const void* data, uint32_t length, uint32_t datum,
                    uint32_t flag);
CXResult CXInviteChat(tCXParamBlock* block);
CXResult CXKillInstance(tCXParamBlock* block);
CXResult CXSetBounds(tCXParamBlock* block, int16_t horizontal, int16_t vertical);
CXResult CXIdle(tCXParamBlock* block);
CXResult CXDirectory(tCXParamBlock* block, uint16_t kind);
CXResult CXResume(tCXParamBlock* block, const unsigned char* name, uint16_t kind);
}

namespace {

// Set by LoadCXExtensions and null again after UnloadCXExtensions; code that can run outside that
// span tests it first.
CXHost* gHost = nullptr;
// Every live instance record: host calls name theirs, and only those are believed.
std::set<const CXInstance*> gLiveInstances;

constexpr size_t kSignatureMax = 4096;
constexpr int32_t kCmdExtensionsAnchor = 10000;

// Extensions reach this through the callback table. It takes no parameter block, so unlike the
// other host functions it does not know which instance is calling.
void LogLine(const char* text) {
  (void)KLConsolePrintf("%s\n", text != nullptr ? text : "");
  if (gHost != nullptr) gHost->NoteLine(text);
}

// The table has one pointer type for functions of different signatures. An extension must cast a
// slot back to its function's true signature before calling it.
template <typename F>
CXHostEntry Entry(F f) {
  return reinterpret_cast<CXHostEntry>(reinterpret_cast<void*>(f));
}

}  // namespace

// The results in this range and their messages run in parallel, 933 apart, so both series must
// keep the same order and spacing. Results outside the range share the generic message.
int32_t CXMessageForResult(CXResult result) {
  if (result >= kCXNoMemory && result <= kCXPartlyInterpreted) return result - 933;
  return kErrExtensionGeneric;
}

// Takes the owner out of the kill queue and out of its instances, so that neither the idle pass
// nor a host call reaches it once it is gone. An owner that outlives the host finds none and has
// nothing to undo.
CXOwner::~CXOwner() {
  if (CXHost* host = CXHost::Get(); host != nullptr) host->ForgetOwner(this);
}

CXHost::CXHost() { FillCallbacks(); }

// DestroyComponent erases the component it is given, which is what brings this loop to its end.
CXHost::~CXHost() {
  while (!components_.empty()) DestroyComponent(&components_.front());
}

CXHost* CXHost::Get() { return gHost; }

// Called by the constructor, so the window handles are those of that moment: a host made before
// the main frame exists gives extensions a null mainFrame.
void CXHost::FillCallbacks() {
  callbacks_.programInstance = reinterpret_cast<void*>(KLGetResourceInstance());
  callbacks_.mainFrame = gMainFrame != nullptr ? reinterpret_cast<void*>(gMainFrame->hwnd) : nullptr;
  callbacks_.mdiClient = reinterpret_cast<void*>(gMdiClientWindow);
  callbacks_.reserved = nullptr;
  callbacks_.functions[kCXEntrySendData] = Entry(&CXSendData);
  callbacks_.functions[kCXEntryInviteChat] = Entry(&CXInviteChat);
  callbacks_.functions[kCXEntryKillInstance] = Entry(&CXKillInstance);
  callbacks_.functions[kCXEntrySetBounds] = Entry(&CXSetBounds);
  callbacks_.functions[kCXEntryIdle] = Entry(&CXIdle);
  callbacks_.functions[kCXEntryLog] = Entry(&LogLine);
  callbacks_.functions[kCXEntryDirectory] = Entry(&CXDirectory);
  callbacks_.functions[kCXEntryResume] = Entry(&CXResume);
  callbacks_.host = this;
}

CXComponent* CXHost::Find(int32_t id) const {
  for (const auto& c : components_)
    if (c->id == id) return c.get();
  return nullptr;
}

// ---- Libraries ----

CXResult CXHost::LoadComponent(CXComponent* c) {
  // openCount counts the users of a loaded library, and each successful load needs one
  // ReleaseComponent. While Register holds a library the count is 1; a Call inside raises it to 2
  // and puts it back to 1; Register's own release then brings it to 0 and unloads the library.
  if (c->openCount > 0) {
    ++c->openCount;
    return kCXOk;
  }
  // Register has already set the entry of a built-in component, so only the count is needed.
  if (c->builtIn) {
    c->openCount = 1;
    return kCXOk;
  }
  HMODULE module = c->path.empty() ? nullptr : LoadLibraryA(c->path.c_str());
  if (module == nullptr) return kCXCannotLoad;
  auto entry = reinterpret_cast<CXEntryProc>(reinterpret_cast<void*>(GetProcAddress(module, "CXEntry")));
  // A library without this function is let go again and the count stays 0: a failed load must not
  // be followed by a release.
  if (entry == nullptr) {
    (void)FreeLibrary(module);
    return kCXCannotLoad;
  }
  c->module = module;
  c->entry = entry;
  c->openCount = 1;
  return kCXOk;
}

void CXHost::ReleaseComponent(CXComponent* c) {
  if (c->openCount <= 0) return;
  // A built-in component keeps its entry at count 0, because LoadComponent would not set it again.
  if (--c->openCount > 0 || c->builtIn) return;
  if (c->module != nullptr) (void)FreeLibrary(c->module);
  c->module = nullptr;
  c->entry = nullptr;
}

// The way into an extension for all the selectors used here. It loads the library for the length
// of the call, hands over a fresh parameter block and copies the block's data back to the caller.
// With a live instance the library is loaded already and only the count moves; without one, a
// single call may load and unload it.
CXResult CXHost::Call(CXComponent* c, CXInstance* instance, CXSelector selector, CXSelectorData* data) {
  const CXResult loaded = LoadComponent(c);
  if (loaded != kCXOk) return loaded;
  tCXParamBlock block{};
  block.componentRef = c->componentRef;
  block.instanceRef = instance != nullptr ? instance->instanceRef : nullptr;
  block.hostFunctions = callbacks_.functions;
  block.hostInstance = instance;
  block.hostCallbacks = &callbacks_;
  block.selector = selector;
  block.data = *data;
  // Emptied before the call, so a line left from an earlier call is not taken for one of this
  // call.
  lastLine_.clear();
  c->entry(&block);
  *data = block.data;
  // References are taken back from these two selectors only; a change that an extension makes to
  // them in the block of another selector is dropped.
  if (selector == kCXOpenComponent) c->componentRef = block.componentRef;
  if (selector == kCXNewInstance && instance != nullptr) instance->instanceRef = block.instanceRef;
  // This may unload the library, and with it memory that the returned data points into. A caller
  // that needs such pointers must hold a load of its own, as Register does.
  ReleaseComponent(c);
  return block.result;
}

KLErr CXHost::Register(int32_t id, CXEntryProc builtInEntry, const std::string& path, const unsigned char* fileName) {
  auto made = std::make_unique<CXComponent>();
  made->id = id;
  made->builtIn = builtInEntry != nullptr;
  made->entry = builtInEntry;
  made->path = path;
  if (fileName != nullptr) {
    made->fileName[0] = std::min<unsigned char>(fileName[0], 31);
    std::memcpy(made->fileName + 1, fileName + 1, made->fileName[0]);
  }
  CXComponent* c = made.get();
  // Newest first. FindComponentForData lets the first of equal scores win, so a library beats a
  // built-in viewer that rates the data the same, and a failed registration is found again at the
  // front.
  components_.insert(components_.begin(), std::move(made));
  CXSelectorData data{};
  data.open.hostVersion = kCXInterfaceVersion;
  data.open.hostVersion2 = kCXInterfaceVersion;
  // The answer's pattern and name lie in the library: it stays loaded until they are copied.
  CXResult result = LoadComponent(c);
  const bool held = result == kCXOk;
  if (held) result = Call(c, nullptr, kCXOpenComponent, &data);
  // An extension made for a newer interface than the host's is refused; an older version is
  // accepted.
  if (result == kCXOk && data.open.version > kCXInterfaceVersion) result = kCXNotAllInterpreted;
  if (result == kCXOk) {
    c->answer = data.open;
    if (data.open.signature != nullptr && data.open.signatureLength > 0) {
      const size_t n = std::min<size_t>(data.open.signatureLength, kSignatureMax);
      c->signature.assign(data.open.signature, data.open.signature + n);
    }
    // The answer is pointed at the component's own copies, since the library's memory may go with
    // the release below. Its length follows the copy, which is cut at kSignatureMax.
    c->answer.signatureLength = static_cast<uint32_t>(c->signature.size());
    c->answer.signature = c->signature.empty() ? nullptr : c->signature.data();
    // One zero byte is an empty length-prefixed name, so displayName[0] can be read even when the
    // extension gives no name. A given name is copied with its length byte: 5 bytes for "Chat".
    c->displayName.assign(1, 0);
    if (data.open.displayName != nullptr) {
      c->displayName.assign(data.open.displayName, data.open.displayName + 1 + data.open.displayName[0]);
    }
    c->answer.displayName = c->displayName.data();
  }
  if (held) ReleaseComponent(c);
  if (result != kCXOk) {
    (void)KLConsolePrintf("Extension %d not registered (%d)\n", static_cast<int32_t>(id), static_cast<int32_t>(result));
    components_.erase(components_.begin());
    return KLErr(result);
  }
  // The menu gets an entry only for a component that makes new items and has a name; without a
  // menu bar the registration still succeeds.
  if ((c->answer.mode & kCXModeNewItem) != 0 && gMenuBar != nullptr && c->displayName[0] != 0)
    (void)gMenuBar->InsertItemBefore(c->displayName.data(), id, kCmdExtensionsAnchor);
  return kNoErr;
}

// Instances go first, then the component is closed, and only then is it erased, because both steps
// still call into it. `slot` points into the list and must not be used after the erase.
void CXHost::DestroyComponent(std::unique_ptr<CXComponent>* slot) {
  CXComponent* c = slot->get();
  // DisposeInstance unlinks the first instance whatever the extension answers, so each turn
  // shortens the list.
  while (c->firstInstance != nullptr) {
    CXInstance* instance = c->firstInstance;
    DisposeInstance(&instance);
  }
  CXSelectorData data{};
  (void)Call(c, nullptr, kCXCloseComponent, &data);
  for (auto it = components_.begin(); it != components_.end(); ++it) {
    if (it->get() == c) {
      components_.erase(it);
      return;
    }
  }
}

// ---- Choosing a component ----

CXComponent* CXHost::FindComponentForData(const uint8_t* data, size_t length, KLOSType type,
                                          const unsigned char* name, uint32_t modeMask, uint16_t kind) {
  // Picks in two steps: signature and data type sort out components without calling them, then
  // each one left rates the data itself. The result is null when no score is above 0.
  CXComponent* best = nullptr;
  uint32_t bestScore = 0;
  for (const auto& owned : components_) {
    CXComponent* c = owned.get();
    if ((c->answer.mode & modeMask) == 0) continue;
    // Only bytes present on both sides are compared, with '?' standing for any byte. An 8-byte
    // signature needs just 3 matches against 3 bytes of data, and an empty signature matches
    // everything and leaves the choice to the rating.
    const size_t compare = std::min(c->signature.size(), length);
    bool matches = true;
    for (size_t i = 0; i < compare && matches; ++i)
      matches = c->signature[i] == '?' || c->signature[i] == data[i];
    // A wrong signature is overlooked when the caller's data type is the component's own; type 0
    // does not count as such a match.
    if (!matches && !(type != 0 && c->answer.dataType == type)) continue;
    CXSelectorData d{};
    d.rate.data = data;
    // The component said at registration how many bytes it wants to see: with a ratingLength of
    // 512 and 100 bytes of data it is told 100.
    d.rate.byteCount = static_cast<uint32_t>(std::min<size_t>(c->answer.ratingLength, length));
    d.rate.dataType = type;
    d.rate.fileName = name;
    d.rate.modeMask = modeMask;
    std::memcpy(d.rate.state, c->answer.state, sizeof d.rate.state);
    d.rate.kind = kind;
    if (Call(c, nullptr, kCXRateData, &d) != kCXOk) continue;
    // What the component left in its state is handed to it again at its next rating. A rating that
    // fails changes nothing here.
    std::memcpy(c->answer.state, d.rate.state, sizeof c->answer.state);
    // A later component wins only with a higher score.
    if (d.rate.score > bestScore) {
      bestScore = d.rate.score;
      best = c;
    }
  }
  return best;
}

// ---- Instances ----

CXInstance* CXHost::NewInstance(CXComponent* c, CXOwner* owner, uint16_t mode, uint32_t length, uint32_t datum,
                                CXResult* result) {
  // The library stays loaded for the instance's life.
  *result = LoadComponent(c);
  if (*result != kCXOk) return nullptr;
  auto* instance = new (std::nothrow) CXInstance;
  if (instance == nullptr) {
    ReleaseComponent(c);
    *result = kCXNoMemory;
    return nullptr;
  }
  instance->component = c;
  instance->owner = owner;
  instance->next = c->firstInstance;
  c->firstInstance = instance;
  // Linked and listed as live before the extension is called, because it may use host functions
  // while it is still being created. The owner gets the instance only after success.
  gLiveInstances.insert(instance);
  CXSelectorData d{};
  // Without a logged-in session the server's version and identity stay 0.
  if (CAppSession* s = CurrentAppSession(); s != nullptr && s->LoginRecord() != nullptr) {
    d.newInstance.serverVersion = s->GetServerVersion();
    d.newInstance.serverId = QVPRec32(s->LoginRecord(), kLoginServerIdentity);
  }
  d.newInstance.mode = mode;
  d.newInstance.expectedLength = length;
  d.newInstance.datum = datum;
  *result = Call(c, instance, kCXNewInstance, &d);
  if (*result != kCXOk) {
    // The extension refused the instance, so the steps above are undone without a dispose call,
    // ending with the load held for the instance's life.
    CXInstance** link = &c->firstInstance;
    while (*link != nullptr && *link != instance) link = &(*link)->next;
    if (*link != nullptr) *link = instance->next;
    gLiveInstances.erase(instance);
    delete instance;
    ReleaseComponent(c);
    return nullptr;
  }
  if (owner != nullptr) owner->AttachInstance(instance);
  return instance;
}

void CXHost::DisposeInstance(CXInstance** slot) {
  CXInstance* instance = *slot;
  *slot = nullptr;
  // The caller's pointer is already null, so a nested call through the same slot ends here, as
  // does one for a record that is gone.
  if (instance == nullptr || !IsLiveInstance(instance)) return;
  CXComponent* c = instance->component;
  CXSelectorData d{};
  (void)Call(c, instance, kCXDisposeInstance, &d);
  CXInstance** link = &c->firstInstance;
  while (*link != nullptr && *link != instance) link = &(*link)->next;
  if (*link != nullptr) *link = instance->next;
  // The record stays live until the extension's dispose call has returned, so host functions
  // called from there still find their owner.
  gLiveInstances.erase(instance);
  delete instance;
  // Gives back the load that NewInstance took; for the last user this unloads the library.
  ReleaseComponent(c);
}

// Looks up the address without reading what it points at, so it can be asked about a record that
// has been deleted.
bool CXHost::IsLiveInstance(const CXInstance* instance) const { return gLiveInstances.count(instance) != 0; }

CXResult CXHost::SendData(CXInstance* instance, uint16_t subCode, uint16_t chunk, const void* bytes, uint32_t count,
                          bool last) {
  // This test comes first here and in the calls that follow, because instance->component may be
  // read only while the record exists.
  if (!IsLiveInstance(instance)) return kCXNotAllInterpreted;
  CXSelectorData d{};
  d.data.subCode = subCode;
  d.data.chunk = chunk;
  d.data.bytes = bytes;
  d.data.byteCount = count;
  d.data.lastChunk = last ? 1 : 0;
  return Call(instance->component, instance, kCXData, &d);
}

CXResult CXHost::Draw(CXInstance* instance, const RECT& destination, const RECT& clip, bool printing, HDC dc) {
  if (!IsLiveInstance(instance)) return kCXNotAllInterpreted;
  CXSelectorData d{};
  // CXRect starts with the top, RECT with the left: a RECT of left 10, top 20, right 110, bottom
  // 70 becomes 20, 10, 70, 110.
  d.draw.destination = CXRect{destination.top, destination.left, destination.bottom, destination.right};
  d.draw.clip = CXRect{clip.top, clip.left, clip.bottom, clip.right};
  // Extensions with an older interface are told 0 even when printing. Register admits no newer
  // one, so the flag reaches exactly those of the host's version.
  d.draw.printing = printing && instance->component->answer.version >= kCXInterfaceVersion ? 1 : 0;
  d.draw.deviceContext = dc;
  // While this is above 0, CXIdle does not run the application. It is a count rather than a flag
  // so that a nested drawing does not end the hold of the outer one.
  ++drawing;
  const CXResult r = Call(instance->component, instance, kCXDraw, &d);
  --drawing;
  return r;
}

CXResult CXHost::GetExtent(CXInstance* instance, int32_t* height, int32_t* width) {
  // For an instance that is gone, height and width keep what the caller had in them. Otherwise
  // both are written even if the call fails, so the result has to be looked at before they are
  // used.
  if (!IsLiveInstance(instance)) return kCXNotAllInterpreted;
  CXSelectorData d{};
  const CXResult r = Call(instance->component, instance, kCXGetExtent, &d);
  *height = d.extent.height;
  *width = d.extent.width;
  return r;
}

CXResult CXHost::Command(CXInstance* instance, int32_t command) {
  if (!IsLiveInstance(instance)) return kCXNotAllInterpreted;
  CXSelectorData d{};
  d.command.command = static_cast<uint32_t>(command);
  return Call(instance->component, instance, kCXCommand, &d);
}

CXResult CXHost::Click(CXInstance* instance, int32_t v, int32_t h, uint32_t modifiers, HDC dc) {
  if (!IsLiveInstance(instance)) return kCXNotAllInterpreted;
  CXSelectorData d{};
  d.input.kind = kCXInputClick;
  // Coordinates are cut to 16 bits: -5 is passed as 65531, which the extension has to read as
  // signed to get -5 back.
  d.input.where.point.vertical = static_cast<uint16_t>(v);
  d.input.where.point.horizontal = static_cast<uint16_t>(h);
  d.input.modifiers = modifiers;
  d.input.deviceContext = dc;
  return Call(instance->component, instance, kCXInputEvent, &d);
}

CXResult CXHost::Key(CXInstance* instance, int32_t character, int32_t keyCode, HDC dc) {
  if (!IsLiveInstance(instance)) return kCXNotAllInterpreted;
  CXSelectorData d{};
  d.input.kind = kCXInputKey;
  // Only the low byte of each value is passed: character 0x141 arrives as 0x41.
  d.input.where.key.character = static_cast<uint8_t>(character);
  d.input.where.key.keyCode = static_cast<uint8_t>(keyCode);
  d.input.deviceContext = dc;
  return Call(instance->component, instance, kCXInputEvent, &d);
}

// ---- Idle time ----

void CXHost::KillLater(CXOwner* owner) {
  // However often an extension asks, its owner is queued once and so destroyed once.
  if (std::find(pendingKills_.begin(), pendingKills_.end(), owner) == pendingKills_.end()) pendingKills_.push_back(owner);
}

// Instances of a departed owner stay alive with a null owner: they can still be called and
// disposed of, but their own host calls find nobody to act for them.
void CXHost::ForgetOwner(CXOwner* owner) {
  pendingKills_.erase(std::remove(pendingKills_.begin(), pendingKills_.end(), owner), pendingKills_.end());
  for (const auto& c : components_)
    for (CXInstance* i = c->firstInstance; i != nullptr; i = i->next)
      if (i->owner == owner) i->owner = nullptr;
}

void CXHost::IdlePass() {
  // One at a time: an owner that goes takes back its own request and may take others' too.
  while (!pendingKills_.empty()) {
    CXOwner* owner = pendingKills_.front();
    // Taken off before the owner is destroyed, since that call may change the queue; the loop
    // reads the front anew each time.
    pendingKills_.erase(pendingKills_.begin());
    owner->DestroyOwner();
  }
  // Idle calls come after the kills, so owners queued before this point are asked to go before
  // their extensions get idle time.
  for (const auto& c : components_) {
    if ((c->answer.capabilities & kCXCapIdle) == 0) continue;
    for (CXInstance* i = c->firstInstance; i != nullptr;) {
      CXInstance* next = i->next;  // an idle call may end its own instance
      CXSelectorData d{};
      (void)Call(c.get(), i, kCXIdle, &d);
      i = next;
      // The idle call may have ended the next instance too. Its record is then not touched, and
      // the rest of this component's instances wait for the next pass.
      if (i != nullptr && !IsLiveInstance(i)) break;
    }
  }
}

// ---- The program's host ----

namespace {

std::vector<std::string> gProgramFolders;

// Whether a file of "Plugins" may be loaded: a regular file with the library suffix, owned by
// the user running the program (or, in the program's own folders, by the system that installed
// it) and writable by nobody else.
bool LoadableLibrary(const std::string& hostPath, const std::string& name, bool systemOwnerToo) {
  // At least one character must precede the suffix, so a file named just ".so" is refused.
  if (name.size() < 4 || name.compare(name.size() - 3, 3, ".so") != 0) return false;
  struct stat st {};
  // lstat does not follow symbolic links: a link is judged as a link and fails the regular-file
  // test, wherever it points.
  if (hostPath.empty() || ::lstat(hostPath.c_str(), &st) != 0) return false;
  const bool owner = st.st_uid == ::geteuid() || (systemOwnerToo && st.st_uid == 0);
  // Mode 0755 passes, 0775 does not, because the group could then write to the file.
  return S_ISREG(st.st_mode) && owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The libraries met so far, by name: one of a name already loaded from an earlier folder is
// the same plug-in, and the first folder's copy stands.
struct PluginWalk {
  std::set<std::string> names;
  int32_t nextId = kCXFirstLibrary;

  void Offer(const std::string& name, const std::string& loadPath, const std::string& hostPath, bool systemOwnerToo) {
    // The first folder to offer a name settles it, even if its file is then refused: a copy of
    // that name in a later folder is not tried.
    if (!names.insert(name).second) return;
    const int32_t thisId = nextId++;  // a file passed over still uses up its id
    if (!LoadableLibrary(hostPath, name, systemOwnerToo)) {
      (void)KLConsolePrintf("Plugins: %s is no library of this user: not loaded\n", name.c_str());
      return;
    }
    // Register takes a length-prefixed name, here at most 31 characters; a longer file name is cut
    // for the component but logged whole.
    unsigned char p[32] = {};
    p[0] = static_cast<unsigned char>(std::min<size_t>(name.size(), 31));
    std::memcpy(p + 1, name.data(), p[0]);
    // Only success is logged here, because Register reports its own failures.
    if (gHost->Register(thisId, nullptr, loadPath, p).ok())
      (void)KLConsolePrintf("Plugins: %s loaded from %s\n", name.c_str(), hostPath.c_str());
  }
};

// The data folder's "Plugins" (the user's own): 0, or why it is not there.
KLErr OfferDataFolder(PluginWalk* walk) {
  std::unique_ptr<CKLFile, KLObjectDeleter> folder(KLNewFile());
  if (folder == nullptr) return KLErr(kCXNoMemory);
  KLErr e = folder->SetToAppFolder();
  if (e.ok()) e = folder->EnterSubfolder("Plugins");
  if (e.ok() && !folder->IsFolder()) e = KLErr(kKLErrFileNotFound);
  if (!e.ok()) return e;
  char base[600] = {};
  e = folder->GetFullPath(base, sizeof base);
  if (!e.ok()) return e;
  // The names are gathered and the search is closed before the first library is loaded, so no
  // extension code runs in the middle of the search.
  std::vector<std::string> names;
  KLDirEntry entry{};
  for (KLErr found = folder->FindFirst(&entry, 0); found.ok(); found = folder->FindNext(&entry)) {
    if ((entry.attributes & kKLAttrFolder) == 0) names.emplace_back(entry.name);
  }
  (void)folder->FindClose();
  for (const std::string& name : names) {
    std::string path = std::string(base);
    if (!path.empty() && path.back() != '\\') path += '\\';
    path += name;
    // The Windows path is for loading, the host path for checking owner and mode. Files here must
    // belong to the user; those of the system are not accepted.
    walk->Offer(name, path, vell::platform::HostPathFromWindows(path), false);
  }
  return kNoErr;
}

// One of the program's own plug-in folders (a host path): true when it is there.
bool OfferProgramFolder(PluginWalk* walk, const std::string& hostFolder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(hostFolder, ec)) return false;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(hostFolder, ec))
    if (!entry.is_directory(ec)) names.push_back(entry.path().filename().string());
  // The iterator promises no order, and ids are given out as files are offered: sorting gives this
  // folder's files the same sequence on every run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = hostFolder + "/" + name;
    walk->Offer(name, path, path, true);
  }
  return true;
}

}  // namespace

// Replaces the whole list without loading anything. LoadCXExtensions reads it, so it has to be
// filled before that.
void SetProgramPluginFolders(std::vector<std::string> hostFolders) { gProgramFolders = std::move(hostFolders); }

KLErr LoadCXExtensions() {
  // The global is set before anything registers, because PluginWalk and the log callback work
  // through it.
  if (gHost == nullptr) gHost = new (std::nothrow) CXHost;
  if (gHost == nullptr) return KLErr(kCXNoMemory);
  (void)gHost->Register(kCXPictViewer, &PictViewerEntry, std::string(), nullptr);
  (void)gHost->Register(kCXPngViewer, &PngViewerEntry, std::string(), nullptr);
  PluginWalk walk;
  const KLErr dataFolder = OfferDataFolder(&walk);
  bool found = dataFolder.ok();
  // The folder call stands before the "or", so each folder is walked even after an earlier one was
  // found.
  for (const std::string& folder : gProgramFolders) found = OfferProgramFolder(&walk, folder) || found;
  // With no plug-in folder at all, the data folder's error is the result. The host and its
  // built-in viewers remain, but the image renderer is not installed.
  if (!found) return dataFolder;
  InstallImageRenderer();
  return kNoErr;
}

void UnloadCXExtensions() {
  ReleaseImageCache(true);
  // The destructor still makes dispose and close calls, and the host functions they may use go
  // through gHost, so it is cleared only afterwards.
  delete gHost;
  gHost = nullptr;
  gLiveInstances.clear();
}

void CXIdlePass() {
  if (gHost != nullptr) gHost->IdlePass();
}

int32_t ChatTypeOfComponent(int32_t componentId) {
  // The built-in chat is type 0 and is answered before the host, the session or the server's
  // version is considered; the others give -1 when one of these is lacking.
  if (componentId == kCXBuiltinChat) return 0;
  CAppSession* s = CurrentAppSession();
  CXComponent* c = gHost != nullptr ? gHost->Find(componentId) : nullptr;
  if (c == nullptr || s == nullptr || s->GetServerVersion() <= 3339) return -1;
  return c->answer.typeId;
}

bool IsKnownChatType(int32_t type) {
  // These two types need no component, so they are known even without a host.
  if (type == 0 || type == 1) return true;
  return FindChatComponent(type) != nullptr;
}

CXComponent* FindChatComponent(int32_t type) {
  if (gHost == nullptr) return nullptr;
  for (const auto& c : gHost->components())
    if (c->answer.mode == kCXModeNewItem && c->answer.typeId == type) return c.get();
  return nullptr;
}

KLErr SendExtensionTypes(CAppSession* session) {
  if (gHost == nullptr || session == nullptr) return kNoErr;
  std::vector<uint16_t> types;
  for (const auto& c : gHost->components()) {
    if (c->answer.mode != kCXModeNewItem) continue;
    // Components beyond the limit are left out; as the list runs newest first, those are the ones
    // registered earliest.
    if (static_cast<int32_t>(types.size()) == kCXMaxAnnouncedTypes) break;
    types.push_back(c->answer.typeId);
  }
  // Each type is a tagged field (10000 + n, kind 7, the type); this server takes each as a
  // field of the user information object, within the announcement's room.
  CQVSendReply sender(session);
  // As a signed 16-bit id this is -3.
  sender.objectId = static_cast<int16_t>(0xFFFD);
  int32_t used = 0;
  for (size_t n = 0; n < types.size(); ++n) {
    // Each type is counted as 8 bytes before it is sent. A room of 20, for example, would take two
    // types, at 8 and 16, and stop at the third, which would need 24.
    used += 8;
    if (used > kCXAnnouncementRoom) break;
    const int16_t value = static_cast<int16_t>(types[n]);
    KL_TRY(sender.SendFieldUpdate(10000 + static_cast<int32_t>(n), 0, &value, 2, kKindShort));
  }
  return kNoErr;
}
