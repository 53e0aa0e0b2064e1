// Resources fetched from the server: request 68, the data collected, kept for the session,
// and the form template retriever's retries and reopening.
#include "client/app/rezretriever.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>

#include "client/app/appsession.h"
#include "client/app/serverobjwindow.h"
#include "client/app/sessionres.h"
#include "client/forms/formtemplate.h"
#include "protocol/qvp_catalog.h"
#include "protocol/qvp_errors.h"
#include "protocol/qvp_records.h"
#include "runtime/klbytes.h"
#include "runtime/klcodepage.h"
#include "runtime/klconsole.h"
#include "runtime/klmemory.h"
#include "runtime/klstrlist.h"

namespace {

// Object data kinds of a retrieval.
// The file information inside kind 43.
constexpr int32_t kFileInfoAt = 94;
// Wire kinds of the field list.
constexpr uint16_t kWireText = 0, kWireShort = 7, kWireLong = 14, kWireRaw = 122;
// Where request 68's field list starts, and the record's second word.
constexpr int32_t kFieldListAt = 4;
constexpr uint16_t kFieldListEnd = 1;
// The resource folder item: item 14 of object 1.
constexpr int16_t kRezContainer = 1, kRezIndex = 14;

// One short-header field (id, length, then the kind word and the value).
void PutField(KLByteWriter* w, uint16_t id, uint16_t kind, const uint8_t* value, size_t n) {
  w->U16(id);
  w->U16(static_cast<uint16_t>(2 + n));
  w->U16(kind);
  w->Bytes(value, n);
}
void PutShort(KLByteWriter* w, uint16_t id, int16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  PutField(w, id, kWireShort, b, 2);
}
void PutLong(KLByteWriter* w, uint16_t id, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v)};
  PutField(w, id, kWireLong, b, 4);
}
void PutText(KLByteWriter* w, uint16_t id, const unsigned char* text) {
  PutField(w, id, kWireText, text, static_cast<size_t>(text[0]) + 1);
}
// The query's flags word, last.
void PutFlags(KLByteWriter* w) {
  static const uint8_t kFlags[2] = {0x04, 0x00};
  PutField(w, kRezFieldFlags, kWireRaw, kFlags, 2);
}

// Picture types.
constexpr KLOSType kTypePICT = 0x50494354, kTypePNG = 0x504E4766, kTypeJPEG = 0x4A504547, kTypeGIF = 0x47494666,
                   kTypeBMP = 0x424D5020;
// A 'PICT' file starts with a header of this many bytes that the picture does not hold; the
// picture itself starts with its size word and frame.
constexpr size_t kPictFileHeader = 512;
constexpr size_t kPictPictureHeader = 10;

// Whether bytes after a picture file's header are a picture: its header there, with a frame
// that is not empty.
bool IsPicture(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kPictPictureHeader) return false;
  KLByteReader r(bytes.data(), bytes.size(), KLByteOrder::kBig);
  const auto top = static_cast<int16_t>(r.U16At(2)), left = static_cast<int16_t>(r.U16At(4));
  const auto bottom = static_cast<int16_t>(r.U16At(6)), right = static_cast<int16_t>(r.U16At(8));
  return bottom > top && right > left;
}

}  // namespace

bool IsFormTemplateType(KLOSType type) {
  return type == kTemplateTypeUserForm || type == kTemplateTypeForm || type == kTemplateTypeFormSet;
}

bool IsStorableResourceType(KLOSType type) {
  // Never the program's own setup ('QVSD' 128 holds the connection settings) or anything
  // else it reads as its own: a type from server data would replace it for good.
  static const KLOSType kKept[] = {KLFourCC("QVft"), KLFourCC("QVuf"), KLFourCC("QVfs"), kTypePICT,
                                   KLFourCC("snd "), KLFourCC("cicn"), kTypeJPEG,         kTypePNG,
                                   kTypeGIF,         kTypeBMP};
  return std::find(std::begin(kKept), std::end(kKept), type) != std::end(kKept);
}

CQVRezRetriever::CQVRezRetriever(CAppSession* session, CServerObjWindow* target)
    : CQVSendReply(session), appSession_(session) {
  // The folder's name, in the server's code page.
  unsigned char local[256] = {};
  if (KLGetIndString(local, kStrListResourceFolder, 1) == 0 || local[0] == 0) {
    local[0] = static_cast<unsigned char>(std::strlen(kDefaultResourceFolder));
    std::memcpy(local + 1, kDefaultResourceFolder, local[0]);
  }
  uint16_t n = sizeof folder - 1;
  const uint16_t from = std::min<uint16_t>(local[0], sizeof folder - 1);
  (void)KLConvertText(local + 1, from, KLGetCodePage(), folder + 1, &n, session->ServerCodePage(), kConvertBytes);
  if (n == 0) {
    n = from;
    std::memcpy(folder + 1, local + 1, n);
  }
  folder[0] = static_cast<unsigned char>(n);
  SetTarget(target);
}

CQVRezRetriever::~CQVRezRetriever() { SetTarget(nullptr); }

CServerObjWindow* CQVRezRetriever::Target() const {
  return targetId_ != 0 && appSession_ != nullptr ? appSession_->FindObjectWindow(targetId_) : nullptr;
}

void CQVRezRetriever::SetTarget(CServerObjWindow* target) {
  if (CServerObjWindow* old = Target()) {
    old->ShowProgress(0, 0);
    old->EndBusy();
  }
  targetId_ = target != nullptr ? target->objectId : 0;
  if (target != nullptr) target->BeginBusy();
}

void CQVRezRetriever::BuildRequest(uint8_t* record, const unsigned char* folderName, KLOSType type, int16_t id,
                                   int16_t extra, const unsigned char* name) {
  std::memset(record, 0, kQVPRecordSize);
  KLByteWriter w(record + kFieldListAt, kQVPRecordSize - kFieldListAt, KLByteOrder::kBig);
  PutShort(&w, kRezFieldContainer, kRezContainer);
  PutShort(&w, kRezFieldIndex, kRezIndex);
  PutText(&w, kRezFieldFolder, folderName);
  PutLong(&w, kRezFieldType, type);
  if (name == nullptr) {
    PutShort(&w, kRezFieldId, id);
    if (extra != 0) PutShort(&w, kRezFieldExtra, extra);
  } else {
    PutText(&w, kRezFieldName, name);
  }
  PutFlags(&w);
  (void)QVPSet16(record, 0, static_cast<uint16_t>(w.pos()));
  (void)QVPSet16(record, 2, kFieldListEnd);
}

void CQVRezRetriever::RequestById(KLOSType type, int16_t id, int16_t extra) {
  resType = type;
  resId = id;
  resName[0] = 0;
  data_.clear();
  received = total = 0;
  uint8_t record[kQVPRecordSize];
  BuildRequest(record, folder, type, id, extra, nullptr);
  SendAwaitedRequest(kQVPOpenListItem2, record, kQVPOpenObject, kQVPAlreadyOpen);
}

void CQVRezRetriever::RequestByName(const unsigned char* name, KLOSType type) {
  resType = type;
  resId = 0;
  std::memcpy(resName, name, static_cast<size_t>(name[0]) + 1);
  data_.clear();
  received = total = 0;
  uint8_t record[kQVPRecordSize];
  BuildRequest(record, folder, type, 0, 0, resName);
  SendAwaitedRequest(kQVPOpenListItem2, record, kQVPOpenObject, kQVPAlreadyOpen);
}

void CQVRezRetriever::OnObjectData(uint8_t* record) {
  const uint16_t kind = QVPRec16(record, QVPObjectData::kDataType);
  switch (kind) {
    case kDataFileInfoLong:
      total = static_cast<int32_t>(QVPRec32(record, kFileInfoAt + QVPFileInfo::kDataLength));
      return;
    case kDataFork:
    case kRsrcFork: {
      // A resource is streamed from the resource fork of the file that holds it.
      const int32_t n = std::min<int32_t>(QVPRec16(record, QVPObjectData::kLength) & QVPObjectData::kLengthMask,
                                          QVPObjectData::kMaxBytes);
      data_.insert(data_.end(), record + QVPObjectData::kBytes, record + QVPObjectData::kBytes + n);
      received += n;
      if (CServerObjWindow* t = Target()) t->ShowProgress(received, total);
      return;
    }
    case kDataEOF: {
      if (finished_) return;
      finished_ = true;
      const KLErr e = Store();
      // A form that arrives joins the new-from-form menus.
      if (e == kNoErr && IsFormTemplateType(resType)) appSession_->RebuildMenus();
      Done(e.code());
      ScheduleDelete();
      return;
    }
    case kDataListStream:
      return;
    default:
      KLConsolePrintf("CQVRezRetriever::HandleObjData ObjDataType %ld\n", static_cast<int32_t>(kind));
      return;
  }
}

void CQVRezRetriever::OnRequestFailed(int32_t code, uint8_t* record) {
  const int32_t result = QVPRec16(record, QVPReply::kResult);
  // A resource the server does not have or give is no error of the user's: the owner hears
  // of it through Done (an icon or picture simply stays as it was), and only the log says so.
  KLConsolePrintf("Resource request %ld failed: %ld\n", static_cast<int32_t>(code), static_cast<int32_t>(result));
  deleteWhenDone = 1;
  if (finished_) return;
  finished_ = true;
  Done(result != 0 ? result : kQVPErrRequestNotHandled);
  ScheduleDelete();
}

KLErr CQVRezRetriever::Store() {
  if (data_.empty()) return KLErr(kKLErrResNotFound);
  if (!IsStorableResourceType(resType)) {
    KLConsolePrintf("A resource of type %ld from the server is not kept\n", static_cast<int32_t>(resType));
    data_.clear();
    return KLErr(kKLErrResNotFound);
  }
  if (storeInSettings && appSession_->settingsDocument != nullptr) {
    KLHandle h = 0;
    KL_TRY(KLPtrToHand(data_.data(), &h, static_cast<uint32_t>(data_.size())));
    if (appSession_->settingsDocument->AddResource(h, resType, resId, resName) == kNoErr) return kNoErr;
    KLDispose(&h);
  }
  return StoreSessionResource(appSession_, resType, resId, resName, &data_);
}

KLErr StoreSessionResource(CAppSession* session, KLOSType type, int16_t id, const unsigned char* name,
                           std::vector<uint8_t>* data) {
  if (session == nullptr || data == nullptr || data->empty()) return KLErr(kKLErrResNotFound);
  if (session->resourceSource == nullptr) session->resourceSource = new CSessionResources;
  KLHandle h = 0;
  KL_TRY(KLPtrToHand(data->data(), &h, static_cast<uint32_t>(data->size())));
  const KLErr e = session->resourceSource->AddResource(h, type, id, name);
  if (e != kNoErr) {
    KLDispose(&h);
    return e;
  }
  data->clear();
  // The current session's resources are looked up with the program's.
  session->MakeCurrent();
  return kNoErr;
}

// ---- A picture by name ----

void CPictureRetriever::BuildFolderRequest(uint8_t* record, int16_t container, const unsigned char* name) {
  std::memset(record, 0, kQVPRecordSize);
  KLByteWriter w(record + kFieldListAt, kQVPRecordSize - kFieldListAt, KLByteOrder::kBig);
  PutShort(&w, kRezFieldContainer, container);
  unsigned char component[32] = {};
  component[0] = static_cast<unsigned char>(std::min<int>(name[0], 31));
  std::memcpy(component + 1, name + 1, component[0]);
  PutText(&w, kRezFieldFolder, component);
  PutFlags(&w);
  (void)QVPSet16(record, 0, static_cast<uint16_t>(w.pos()));
  (void)QVPSet16(record, 2, kFieldListEnd);
}

KLOSType CPictureRetriever::TypeOfName(const unsigned char* name) {
  std::string text(reinterpret_cast<const char*>(name + 1), name[0]);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto ends = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
  };
  if (ends(".jpg")) return kTypeJPEG;
  if (ends(".gif")) return kTypeGIF;
  if (ends(".bmp")) return kTypeBMP;
  if (ends(".pic") || ends(".pct")) return kTypePICT;
  if (ends(".png")) return kTypePNG;
  return 0;
}

void CPictureRetriever::RequestInFolder(int16_t container, const unsigned char* name) {
  resType = 0;
  resId = 0;
  std::memcpy(resName, name, static_cast<size_t>(name[0]) + 1);
  collected().clear();
  received = total = 0;
  uint8_t record[kQVPRecordSize];
  BuildFolderRequest(record, container, name);
  SendAwaitedRequest(kQVPOpenListItem2, record, kQVPOpenObject, kQVPAlreadyOpen);
}

void CPictureRetriever::OnObjectData(uint8_t* record) {
  const uint16_t kind = QVPRec16(record, QVPObjectData::kDataType);
  if (kind == kDataFileInfoLong && resType == 0) resType = QVPRec32(record, kFileInfoAt + QVPFileInfo::kFileType);
  if (kind == kDataEOF) {
    if (resType == 0) resType = TypeOfName(resName);
    std::vector<uint8_t>& bytes = collected();
    if (resType == kTypePICT) {
      // The file's header, then a picture; anything shorter or other is no picture.
      if (bytes.size() >= kPictFileHeader)
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kPictFileHeader));
      else
        bytes.clear();
      if (!IsPicture(bytes)) bytes.clear();
      received = static_cast<int32_t>(bytes.size());
    }
  }
  CQVRezRetriever::OnObjectData(record);
}

void CPictureRetriever::OnRequestFailed(int32_t code, uint8_t* record) {
  // The next type to ask for by name in the resources folder, or none: the failure stands.
  const KLOSType next = resType == 0                                  ? kTypePICT
                        : resType == kTypePICT                        ? kTypePNG
                        : resType == kTypePNG || resType == kTypeJPEG ? kTypeGIF
                        : resType == kTypeGIF                         ? kTypeBMP
                                                                      : 0;
  if (next != 0 && appSession_->GetLink() != nullptr) {
    if (next == kTypePICT) {
      folder[0] = static_cast<unsigned char>(std::strlen(kDefaultResourceFolder));
      std::memcpy(folder + 1, kDefaultResourceFolder, folder[0]);
    }
    unsigned char asked[256] = {};
    std::memcpy(asked, resName, static_cast<size_t>(resName[0]) + 1);
    RequestByName(asked, next);
    return;
  }
  CQVRezRetriever::OnRequestFailed(code, record);
}

void CPictureRetriever::Done(int32_t result) {
  CServerObjWindow* window = targetId_ != 0 ? appSession_->FindObjectWindow(targetId_) : nullptr;
  SetTarget(nullptr);
  if (result == 0 && window != nullptr) window->PictureArrived(resName);
}

// ---- The form template ----

void CTemplateRetriever::OnRequestFailed(int32_t code, uint8_t* record) {
  // Asked again as a user form, then as a form set, before the failure stands.
  const KLOSType next = resType == kTemplateTypeForm       ? kTemplateTypeUserForm
                        : resType == kTemplateTypeUserForm ? kTemplateTypeFormSet
                                                           : 0;
  if (next != 0 && appSession_->GetLink() != nullptr) {
    // Quietly: only the last failure is reported.
    RequestById(next, resId);
    return;
  }
  CQVRezRetriever::OnRequestFailed(code, record);
}

void CTemplateRetriever::Done(int32_t result) {
  CServerObjWindow* window = targetId_ != 0 ? appSession_->FindObjectWindow(targetId_) : nullptr;
  SetTarget(nullptr);
  if (window != nullptr) window->TemplateArrived(result != 0, resType);
}

namespace {
constexpr KLOSType kTypeColourIcon = 0x6369636E;  // 'cicn'
}  // namespace

CIconRetriever::CIconRetriever(CAppSession* session, CServerObjWindow* window, int16_t icon)
    : CQVRezRetriever(session, nullptr), iconId(icon), windowId(window != nullptr ? window->objectId : -1) {}

CIconRetriever::~CIconRetriever() { appSession_->ForgetIconRetriever(this, answered_); }

void CIconRetriever::Start() { RequestById(kTypeColourIcon, iconId); }

void CIconRetriever::Done(int32_t result) {
  // A failure because the link went is no answer: the icon is asked again after a reconnect.
  answered_ = result == 0 || appSession_->GetState() == kSessionLoggedIn;
  // The next icon's turn comes first: a window going away below must not stall the queue.
  appSession_->IconRetrieverDone(this);
  if (result != 0) return;
  if (CServerObjWindow* window = windowId >= 0 ? appSession_->FindObjectWindow(windowId) : nullptr)
    window->IconArrived(iconId);
}

void CSoundRetriever::Done(int32_t result) {
  if (result == 0) (void)appSession_->PlaySound(resId);
}
