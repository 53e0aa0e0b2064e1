// The object factory and the object-type tables.
#include "client/app/objfactory.h"

#include "client/app/appsession.h"
#include "client/app/folderobjwindow.h"
#include "client/app/openrequest.h"
#include "client/app/serverobjwindow.h"
#include "protocol/qvp_records.h"
#include "runtime/klconsole.h"
#include "runtime/klsys.h"

namespace {

constexpr int32_t kClassCount = static_cast<int32_t>(ObjWindowClass::kCount);
// Registered makers; the folder window's own is the default of its class.
ObjectWindowMaker gMakers[kClassCount] = {};
// Shift, which asks for an object's raw listing where it has one.
constexpr int kVirtualShift = 0x10;

// Form ids of the open reply of documents.
constexpr int32_t kFirstUserForm = 128;
constexpr int32_t kFirstSystemForm = 7900;
// A form-document reply of this form leaves the window credit taken.
constexpr int32_t kLoginFormId = 109;

// The object type is the low byte of the word at byte 2 as the host holds it: byte 2.
int16_t ReplyFormId(const uint8_t* reply) { return static_cast<int16_t>(QVPRec16(reply, QVPOpenReply::kFormId)); }

}  // namespace

void SetObjectWindowMaker(ObjWindowClass windowClass, ObjectWindowMaker maker) {
  const int32_t i = static_cast<int32_t>(windowClass);
  if (i > 0 && i < kClassCount) gMakers[i] = maker;
}

ObjectWindowMaker GetObjectWindowMaker(ObjWindowClass windowClass) {
  const int32_t i = static_cast<int32_t>(windowClass);
  if (i <= 0 || i >= kClassCount) return nullptr;
  if (gMakers[i] == nullptr && windowClass == ObjWindowClass::kFolder) return &MakeFolderObjWindow;
  return gMakers[i];
}

ObjWindowClass ObjectWindowClassFor(const uint8_t* reply, bool shiftHeld) {
  const int32_t type = reply[QVPOpenReply::kType];
  const int32_t formId = ReplyFormId(reply);
  switch (type) {
    case 0: case 1: case 2: case 10: case 19: case 24: case 25: case 26: case 27: case 28:
      return ObjWindowClass::kFolder;
    case 3: case 4: case 5:
      return ObjWindowClass::kMessageDoc;
    case 6:
      return ObjWindowClass::kFileXfer;
    case 11:
      return ObjWindowClass::kAclForm;
    case 12:
      return formId < kFirstUserForm ? ObjWindowClass::kFormDoc : ObjWindowClass::kMessageDoc;
    case 13:
      return ObjWindowClass::kListWindow;
    case 14:
      return QVPRec16(reply, QVPOpenReply::kClientRef) == 0 ? ObjWindowClass::kChat : ObjWindowClass::kExtChat;
    case 15:
      return ObjWindowClass::kChatInvite;
    case 16:
      return ObjWindowClass::kSystemMonitor;
    case 17:
      if (formId == 0) return ObjWindowClass::kMessageDoc;
      return formId < kFirstUserForm || formId >= kFirstSystemForm ? ObjWindowClass::kFormDoc
                                                                   : ObjWindowClass::kMessageDoc;
    case 22:
      return shiftHeld && formId == 0 ? ObjWindowClass::kServerList : ObjWindowClass::kMessageDoc;
    default:
      return ObjWindowClass::kNone;
  }
}

CServerObjWindow* CreateObjectWindow(CAppSession* session, uint8_t* reply, CQVOpenSendReply* source) {
  const int32_t type = reply[QVPOpenReply::kType];
  // Shift held while an object opens asks for its raw listing (type 22) where it has one.
  const ObjWindowClass windowClass = ObjectWindowClassFor(reply, KLKeyDown(kVirtualShift) != 0);
  if (windowClass == ObjWindowClass::kNone) {
    KLConsolePrintf("Unimplemented ObjType %d\n", type);
    return nullptr;
  }
  const ObjectWindowMaker maker = GetObjectWindowMaker(windowClass);
  if (maker == nullptr) {
    // The window class lives in a layer that has not registered it: nothing opens.
    KLConsolePrintf("No window class for ObjType %d\n", type);
    return nullptr;
  }
  CServerObjWindow* window = maker(session, reply);
  if (window == nullptr) return nullptr;
  if (windowClass == ObjWindowClass::kFileXfer) {
    // A transfer takes the reply itself and is no window.
    if (window->OnOpenReply(kQVPOpenObject, reply, source) != 0) window->ScheduleDelete();
    return nullptr;
  }
  if (window->OnOpenReply(kQVPOpenObject, reply, source) != 0) {
    delete window;  // the session's object list lets go of it
    return nullptr;
  }
  const bool keepsCredit = (windowClass == ObjWindowClass::kMessageDoc || windowClass == ObjWindowClass::kFormDoc ||
                            windowClass == ObjWindowClass::kAclForm || windowClass == ObjWindowClass::kChatInvite ||
                            windowClass == ObjWindowClass::kServerList) &&
                           ReplyFormId(reply) == kLoginFormId;
  if (!keepsCredit) session->ReturnWindowCredit();
  return window;
}

int32_t ObjTypeToIconId(int32_t type) {
  switch (type) {
    case 1: return 8;
    case 2: return 26093;
    case 3: case 4: return 23032;
    case 5: return 7004;
    case 6: return 17044;
    case 12: return 7014;
    default: return type + 9260;
  }
}

bool IsContainerObjType(int32_t type) {
  switch (type) {
    case 0: case 1: case 2: case 10: case 24: case 25: case 26: case 27: case 28:
      return true;
    default:
      return false;
  }
}

bool IsMessageObjType(int32_t type) { return type == 3 || type == 4 || type == 12; }
