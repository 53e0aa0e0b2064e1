// The client-extension host: the components deskclient knows (its two built-in viewers, "Internal
// Mac PICT Viewer" and "Internal PNG Viewer", and the libraries of the folder "Plugins" beside
// the program), their loading while they are used, the calls into their entry point CXEntry
// through the parameter block of client/cxabi/cxparamblock.h, the host functions extensions
// call back (exported by deskclient as CXSendData ... CXKillInstance), the choice of the
// component best suited to some data, the rendering of image data into a bitmap, and the
// named-image cache.
//
// Ownership: the host lives from LoadCXExtensions to UnloadCXExtensions and owns its
// components, each of which owns its instances' records. An instance belongs to its owner
// (an extension window, a blob field's viewer, a rendering), which disposes of it; the owner
// is told nothing by the instance but may be deleted on the extension's request at the next
// idle pass (CXKillInstance), never during the extension's own call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/cxabi/cxparamblock.h"
#include "platform/gdi/geometry.h"
#include "platform/win32/gdi.h"
#include "platform/win32/types.h"
#include "runtime/klerr.h"
#include "runtime/klrestypes.h"

class CAppSession;
class COffscreenBitmap;
struct CXComponent;

// Component ids: the built-in chat's entry, the two viewers, then the libraries in listing order.
inline constexpr int32_t kCXBuiltinChat = 10000;
inline constexpr int32_t kCXPictViewer = 10001;
inline constexpr int32_t kCXPngViewer = 10002;
inline constexpr int32_t kCXFirstLibrary = 10003;
// Errors the host reports with a mapped extension result.
inline constexpr int32_t kErrExtensionDisplay = 4064;   // "Sorry, there has been an error ..."
inline constexpr int32_t kErrExtensionGeneric = 4065;   // "The plugin being used reported an error ..."
inline constexpr int32_t kErrNoExtension = 4066;        // "No plugin installed that can display this data."
inline constexpr int32_t kErrImageNotMade = 4083;       // "The image could not be created."
inline constexpr int32_t kErrExtensionOffscreen = 4060;
// The most chat types announced to a server, and the room their fields take.
inline constexpr int32_t kCXMaxAnnouncedTypes = 10;
inline constexpr int32_t kCXAnnouncementRoom = 232;

// The client message of an extension's result: 5000-5009 give 4067-4076, any other 4065.
int32_t CXMessageForResult(CXResult result);

// What owns an instance: the extensions' host calls reach it. The base answers 5005 (no owner
// for the call) and 0 to the last query.
class CXOwner {
 public:
  virtual ~CXOwner();
  virtual void AttachInstance(CXInstance* /*instance*/) {}
  virtual CXResult SendData(uint16_t /*kind*/, const void* /*data*/, uint32_t /*length*/, uint32_t /*datum*/,
                            uint32_t /*flag*/) {
    return kCXNotAllInterpreted;
  }
  virtual CXResult InviteChat() { return kCXNotAllInterpreted; }
  virtual CXResult OpenDirectory(uint16_t /*kind*/) { return kCXNotAllInterpreted; }
  virtual CXResult ShowResume(const unsigned char* /*name*/, uint16_t /*kind*/) { return kCXNotAllInterpreted; }
  virtual CXResult SetBounds(int16_t /*horizontal*/, int16_t /*vertical*/) { return kCXNotAllInterpreted; }
  virtual int32_t IsExtensionWindow() { return 0; }
  // Deletes the owner (CXKillInstance, at the next idle pass). Nothing here.
  virtual void DestroyOwner() {}
};

// The host's record of an instance (the block's hostInstance).
struct CXInstance {
  CXInstance* next = nullptr;  // of the same component
  void* instanceRef = nullptr;
  CXComponent* component = nullptr;
  CXOwner* owner = nullptr;    // not owned
};

struct CXComponent {
  HMODULE module = nullptr;
  CXOpenData answer{};  // the open answer as kept; its pointers point at the copies below
  void* componentRef = nullptr;
  int16_t openCount = 0;
  int32_t id = 0;
  CXEntryProc entry = nullptr;
  bool builtIn = false;
  unsigned char fileName[32] = {};  // length-prefixed, at most 31 characters
  std::string path;                 // the library's Windows path (none for a built-in one)
  CXInstance* firstInstance = nullptr;
  std::vector<uint8_t> signature;    // the pattern, copied
  std::vector<unsigned char> displayName;  // length-prefixed, copied
};

class CXHost {
 public:
  CXHost();
  ~CXHost();
  CXHost(const CXHost&) = delete;
  CXHost& operator=(const CXHost&) = delete;

  // The program's host (null before LoadCXExtensions and after UnloadCXExtensions).
  static CXHost* Get();

  // The components, the last registered first.
  const std::vector<std::unique_ptr<CXComponent>>& components() const { return components_; }
  CXComponent* Find(int32_t id) const;
  // Registers a component: its open call answered (selector 0). `path` is the library's
  // Windows path, empty for a built-in one. 0, or the code that dropped it (5008 cannot be
  // loaded, 5005 a version above 5500, the extension's result).
  KLErr Register(int32_t id, CXEntryProc builtInEntry, const std::string& path, const unsigned char* fileName);
  // The library's entry point, loaded (or its count raised): 0 or 5008. Release lowers it.
  CXResult LoadComponent(CXComponent* component);
  void ReleaseComponent(CXComponent* component);

  // One call into an extension, bracketed by a load and a release: the block's common fields
  // are filled, `data` is its selector data (in and out). The extension's result.
  CXResult Call(CXComponent* component, CXInstance* instance, CXSelector selector, CXSelectorData* data);

  // The component whose mode bits meet `modeMask` and that rates the data highest (the
  // first on ties); null when none rates it above 0.
  CXComponent* FindComponentForData(const uint8_t* data, size_t length, KLOSType type, const unsigned char* name,
                                    uint32_t modeMask, uint16_t kind = 0);
  // A new instance for the owner (the component stays loaded until it is disposed of). Null
  // with *result the extension's code when none could be made.
  CXInstance* NewInstance(CXComponent* component, CXOwner* owner, uint16_t mode, uint32_t length, uint32_t datum,
                          CXResult* result);
  // Selector 3 and the record freed; *instance becomes null.
  void DisposeInstance(CXInstance** instance);
  // Selector 5.
  CXResult SendData(CXInstance* instance, uint16_t subCode, uint16_t chunk, const void* bytes, uint32_t count,
                    bool last);
  // Selector 7 into the port's device context (the drawing count raised meanwhile).
  CXResult Draw(CXInstance* instance, const RECT& destination, const RECT& clip, bool printing, HDC dc);
  // Selector 8.
  CXResult GetExtent(CXInstance* instance, int32_t* height, int32_t* width);
  CXResult Command(CXInstance* instance, int32_t command);
  CXResult Click(CXInstance* instance, int32_t v, int32_t h, uint32_t modifiers, HDC dc);
  CXResult Key(CXInstance* instance, int32_t character, int32_t keyCode, HDC dc);

  // Whether the record is one of a live instance's (host calls are checked against it).
  bool IsLiveInstance(const CXInstance* instance) const;
  // The owners are deleted at the next idle pass, in the order asked; an owner that goes first
  // takes its request back.
  void KillLater(CXOwner* owner);
  void ForgetOwner(CXOwner* owner);
  // The pending kills, then selector 6 for every instance of a component asking for idle calls.
  void IdlePass();

  const CXHostCallbacks& callbacks() const { return callbacks_; }
  // The last line an extension wrote to the log (its log entry) during the latest call: why
  // that call failed, when the extension said so. Empty when it wrote none.
  const std::string& LastLine() const { return lastLine_; }
  void NoteLine(const char* text) { lastLine_ = text != nullptr ? text : ""; }
  // While above 0 an extension draws, and CXIdle does not run the application's idle pass.
  int32_t drawing = 0;

 private:
  void FillCallbacks();
  void DestroyComponent(std::unique_ptr<CXComponent>* component);

  CXHostCallbacks callbacks_{};
  std::vector<std::unique_ptr<CXComponent>> components_;
  std::vector<CXOwner*> pendingKills_;
  std::string lastLine_;
};

// ---- What the program and other parts call ----

// Makes the host: the two built-in viewers, then every library of the folder "Plugins" of the
// data folder and of the program's own folders (SetProgramPluginFolders; owned by the user and
// writable by nobody else; other files are passed over but use up their id), each announcing
// itself (selector 0); components offering a "new" item get one in the New menu before command
// 10000. 0, or the data folder's error when no plug-in folder is there at all: the viewers
// stay, but the program's image-decoding hook is not installed.
KLErr LoadCXExtensions();
// The program's own plug-in folders (host paths), searched after the data folder's "Plugins":
// the one beside the program as the build makes it and the install prefix's. A library of a
// name met in an earlier folder is passed over; here the system may own a library too.
void SetProgramPluginFolders(std::vector<std::string> hostFolders);
// Drops every component and the image cache (the program's end).
void UnloadCXExtensions();
// From the application's idle time.
void CXIdlePass();
// After a login: the chat types of up to 10 chat components, as request 9 (0xFFFD, 20).
// 0 or the send's code; 0 without chat components.
KLErr SendExtensionTypes(CAppSession* session);
// The chat type of a component (10000: the built-in chat, 0), -1 without one (or from a server
// before version 3340).
int32_t ChatTypeOfComponent(int32_t componentId);
// Types 0 and 1, and those of chat components.
bool IsKnownChatType(int32_t type);
// The chat component of a type, or null.
CXComponent* FindChatComponent(int32_t type);

// Renders image data (a picture, a picture file, or anything a component renders) into a new
// bitmap. Retried twice with memory freed; a last failure records alert 4083 with the
// mapped message. Null when nothing could be made.
std::unique_ptr<COffscreenBitmap> RenderImageData(const uint8_t* data, size_t length, KLOSType type,
                                                  const unsigned char* name);
// A named image (the cached one, else the file of "Images", a bitmap resource, or the named
// 'JPEG', 'PNGf', 'GIFf', 'BMP ' resource) rendered; cached unless `noCache`. Null when none.
COffscreenBitmap* GetNamedImage(const unsigned char* name, bool noCache);
// Lowers a cached image's count, or deletes an image that is not cached.
void ReleaseImage(COffscreenBitmap* image);
// Deletes the cached images nobody references (all of them with `all`, command 287).
void ReleaseImageCache(bool all);
// Makes RenderImageData the program's converter of image data the graphics layer does not
// read itself (typed content holders).
void InstallImageRenderer();
