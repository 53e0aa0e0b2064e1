// Resources fetched from the server's resources folder: a request object (no window) that
// opens the resource item with request 68, collects its data, keeps it for the session and
// then tells whoever asked through Done. The form template retriever asks again as 'QVuf'
// and 'QVfs' before it gives up, and has its form document reopen with what came.
//
// Ownership: like every request object it is on its session's object list and deletes
// itself (scheduled) after its end of data or its failure. The window it keeps informed is
// named by object id and looked up again each time, so a window that closed meanwhile is
// simply not told.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/session/qvp_sendreply.h"
#include "runtime/klerr.h"
#include "runtime/klrestypes.h"

class CAppSession;
class CServerObjWindow;

// The string (list 128, item 1) naming the server's resources folder, and its default.
inline constexpr int32_t kStrListResourceFolder = 128;
inline constexpr char kDefaultResourceFolder[] = "English Resources";
// Field ids of request 68's field list.
enum : uint16_t {
  kRezFieldContainer = 1000,
  kRezFieldIndex = 1001,
  kRezFieldFolder = 1003,
  kRezFieldType = 1004,
  kRezFieldId = 1005,
  kRezFieldName = 1006,
  kRezFieldExtra = 1007,
  kRezFieldFlags = 1010,
};

class CQVRezRetriever : public CQVSendReply {
 public:
  // `target` (may be null) shows the retrieval's progress.
  CQVRezRetriever(CAppSession* session, CServerObjWindow* target);
  ~CQVRezRetriever() override;

  // The window kept informed: the previous one (when still open) stops showing progress.
  void SetTarget(CServerObjWindow* target);
  // Request 68 for the resource (type, id) or (name, type) of the resources folder.
  virtual void RequestById(KLOSType type, int16_t id, int16_t extra = 0);
  virtual void RequestByName(const unsigned char* name, KLOSType type);
  // The end: 0 when the resource is kept, else the code. Nothing here.
  virtual void Done(int32_t /*result*/) {}

  void OnObjectData(uint8_t* record) override;
  void OnRequestFailed(int32_t code, uint8_t* record) override;

  // The request 68 record for the fields (host-order words, the field list big-endian).
  static void BuildRequest(uint8_t* record, const unsigned char* folder, KLOSType type, int16_t id, int16_t extra,
                           const unsigned char* name);

  KLOSType resType = 0;
  int16_t resId = 0;
  unsigned char resName[256] = {};
  unsigned char folder[32] = {};   // in the server's code page
  bool storeInSettings = true;
  int32_t received = 0;
  int32_t total = 0;

 protected:
  // Keeps the data as the resource: the session's settings document when it takes it,
  // else the session's memory. 0 or the store's code.
  KLErr Store();
  // The bytes collected so far.
  std::vector<uint8_t>& collected() { return data_; }
  CAppSession* appSession_;  // not owned
  int16_t targetId_ = 0;     // the window kept informed, 0 for none

 private:
  CServerObjWindow* Target() const;
  std::vector<uint8_t> data_;
  bool finished_ = false;
};

// A form document's missing template ('QVft', then 'QVuf', then 'QVfs').
class CTemplateRetriever : public CQVRezRetriever {
 public:
  CTemplateRetriever(CAppSession* session, CServerObjWindow* document) : CQVRezRetriever(session, document) {}
  void OnRequestFailed(int32_t code, uint8_t* record) override;
  void Done(int32_t result) override;
};

// A picture asked by name: one whose name starts with "." is an item of the folder the
// window shows (asked in that folder, the window's object), others come from the resources
// folder. The type is learnt from the file's information, else from the name's ending
// (".jpg", ".gif", ".bmp", ".pic"/".pct", ".png"); a 'PICT' loses its 512-byte file header.
// An ask that fails is tried again by name in the resources folder as 'PICT', then 'PNGf',
// 'GIFf' and 'BMP '. The picture is kept under its name; the window looks for it again.
class CPictureRetriever : public CQVRezRetriever {
 public:
  CPictureRetriever(CAppSession* session, CServerObjWindow* window) : CQVRezRetriever(session, window) {}
  // Asks for the picture `name` in the folder of the window's open object `container`.
  void RequestInFolder(int16_t container, const unsigned char* name);
  void OnObjectData(uint8_t* record) override;
  void OnRequestFailed(int32_t code, uint8_t* record) override;
  void Done(int32_t result) override;

  // The request 68 record for an item named `name` of the open object `container`.
  static void BuildFolderRequest(uint8_t* record, int16_t container, const unsigned char* name);
  // The picture type a file name's ending names, or 0.
  static KLOSType TypeOfName(const unsigned char* name);
};

// A colour icon ('cicn') a list row names: the session runs these one at a time
// (CAppSession::QueueIconRetriever). When it ends the session starts the next one queued,
// and an icon that came makes the window that asked redraw the rows that show it.
class CIconRetriever : public CQVRezRetriever {
 public:
  CIconRetriever(CAppSession* session, CServerObjWindow* window, int16_t iconId);
  // Leaves the session's queue (a reconnect deletes the session's objects without an end).
  ~CIconRetriever() override;
  // Asks for the icon (the session calls this when its turn comes).
  void Start();
  void Done(int32_t result) override;

  int16_t iconId;
  int32_t windowId;  // the window whose rows show the icon, -1 for none
  CIconRetriever* nextQueued = nullptr;  // not owned: the session's queue

 private:
  bool answered_ = false;  // the server gave the icon or refused it
};

// A sound a form names (field 8004) that the client does not hold: played once it came.
class CSoundRetriever : public CQVRezRetriever {
 public:
  explicit CSoundRetriever(CAppSession* session) : CQVRezRetriever(session, nullptr) {}
  void Done(int32_t result) override;
};

// Whether a resource of this type may be kept from the server: forms, pictures, sounds and
// colour icons only.
bool IsStorableResourceType(KLOSType type);
// Form templates: 'QVuf', 'QVft' and 'QVfs'.
bool IsFormTemplateType(KLOSType type);

// Keeps fetched resources of a session that has no settings document to keep them:
// installs its memory source (client/app/sessionres.h) when missing.
KLErr StoreSessionResource(CAppSession* session, KLOSType type, int16_t id, const unsigned char* name,
                           std::vector<uint8_t>* data);
