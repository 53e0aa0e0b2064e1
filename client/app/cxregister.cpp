// The extension host installed for the program: blob fields' viewers, the chat list, the
// idle calls, and the host's start and end.
#include <memory>
#include <new>

#include "client/app/appsession.h"
#include "client/app/cxhost.h"
#include "client/app/objectsregister.h"
#include "client/forms/blobfield.h"
#include "client/objects/drawport.h"
#include "client/objects/periodic.h"
#include "runtime/klconsole.h"

namespace {

// An extension's instance showing a blob field's data: drawn in the field, or in a window
// of the extension's own (a movie) that the user may close.
class CXBlobViewer : public CBlobViewer, public CXOwner {
 public:
  ~CXBlobViewer() override {
    if (CXHost* host = CXHost::Get(); host != nullptr) host->DisposeInstance(&instance);
  }
  int32_t ComponentId() const override { return instance != nullptr ? instance->component->id : 0; }
  uint32_t Capabilities() const override { return instance != nullptr ? instance->component->answer.capabilities : 0; }
  int32_t SendData(const uint8_t* bytes, size_t length) override {
    CXHost* host = CXHost::Get();
    if (host == nullptr) return kCXNotAllInterpreted;
    const CXResult r = host->SendData(instance, kCXDataChunk, 0, bytes, static_cast<uint32_t>(length), true);
    return r != kCXOk ? r : host->SendData(instance, kCXDataEnd, 1, nullptr, 0, true);
  }
  int32_t Draw(const RECT& dest, const RECT& clip) override {
    if (ownWindow && instance == nullptr) return 0;  // its window was closed: the field stays empty
    CXHost* host = CXHost::Get();
    return host != nullptr ? host->Draw(instance, dest, clip, PortIsPrinting(), PortGetDC()) : kCXNotAllInterpreted;
  }
  int32_t GetExtent(int32_t* height, int32_t* width) override {
    CXHost* host = CXHost::Get();
    return host != nullptr ? host->GetExtent(instance, height, width) : kCXNotAllInterpreted;
  }
  int32_t Click(int32_t x, int32_t y, int32_t modifiers) override {
    CXHost* host = CXHost::Get();
    return host != nullptr ? host->Click(instance, y, x, static_cast<uint32_t>(modifiers), PortGetDC())
                           : kCXNotAllInterpreted;
  }
  int32_t Key(int32_t character, int32_t key) override {
    CXHost* host = CXHost::Get();
    return host != nullptr ? host->Key(instance, character, key, PortGetDC()) : kCXNotAllInterpreted;
  }
  int32_t Command(int32_t command) override {
    CXHost* host = CXHost::Get();
    return host != nullptr ? host->Command(instance, command) : kCXNotAllInterpreted;
  }
  bool Closed() const override { return ownWindow && instance == nullptr; }
  void AttachInstance(CXInstance* made) override { instance = made; }
  // The user closed the extension's window: the instance goes (its window, server object and
  // files with it); the field keeps this viewer, empty, so as not to open the window again
  // until the user asks for it (and keeps its data).
  void DestroyOwner() override {
    if (CXHost* host = CXHost::Get(); host != nullptr) host->DisposeInstance(&instance);
  }

  CXInstance* instance = nullptr;  // owned
  bool ownWindow = false;
};

class CXBlobHost : public CBlobViewerHost {
 public:
  int32_t FindComponentForData(KLOSType type, const unsigned char* name, const uint8_t* bytes, size_t length) override {
    CXHost* host = CXHost::Get();
    CXComponent* c =
        host != nullptr ? host->FindComponentForData(bytes, length, type, name, kCXModeRenders | kCXModeOwnWindow) : nullptr;
    return c != nullptr ? c->id : 0;
  }
  std::unique_ptr<CBlobViewer> NewViewer(int32_t componentId, CBlobField* owner) override {
    CXHost* host = CXHost::Get();
    CXComponent* c = host != nullptr ? host->Find(componentId) : nullptr;
    if (c == nullptr) return nullptr;
    auto viewer = std::make_unique<CXBlobViewer>();
    viewer->owner = owner;
    // A viewer that does not draw in the field is asked for a window of its own.
    viewer->ownWindow = (c->answer.mode & kCXModeRenders) == 0;
    CXResult r = kCXOk;
    if (host->NewInstance(c, viewer.get(), viewer->ownWindow ? kCXModeOwnWindow : kCXModeRenders, 0, 0, &r) == nullptr)
      return nullptr;
    return viewer;
  }
};
CXBlobHost gBlobHost;

// The extension host's idle calls, every third tick.
class CXIdleTask : public CPeriodicTask {
 public:
  uint32_t Run() override {
    CXIdlePass();
    return 3;
  }
};
CXIdleTask* gIdleTask = nullptr;

// The session's chat list: a chat type's title (the component's name), 1 when there is one.
int32_t ChatEntry(int32_t entry, unsigned char* title) {
  CXComponent* c = entry > 0 ? FindChatComponent(entry) : nullptr;
  if (c == nullptr) return 0;
  const size_t n = c->displayName.empty() ? 0 : c->displayName[0];
  title[0] = static_cast<unsigned char>(n);
  for (size_t i = 0; i < n; ++i) title[1 + i] = c->displayName[1 + i];
  return 1;
}

}  // namespace

void RegisterExtensionHost() {
  if (const KLErr e = LoadCXExtensions(); !e.ok())
    (void)KLConsolePrintf("Client extensions: no folder \"Plugins\" (%d): the built-in viewers only\n", e.code());
  SetBlobViewerHost(&gBlobHost);
  SetChatEntryHook(&ChatEntry);
  if (gIdleTask == nullptr) gIdleTask = new CXIdleTask;
}

void UnregisterExtensionHost() {
  SetBlobViewerHost(nullptr);
  SetChatEntryHook(nullptr);
  delete gIdleTask;
  gIdleTask = nullptr;
  UnloadCXExtensions();
}
