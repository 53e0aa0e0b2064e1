#include "server/dispatch/requesttable.h"

#include <algorithm>
#include <cstdio>

#include "protocol/qvp_datalink.h"
#include "server/dispatch/docrequests.h"
#include "server/dispatch/itemrequests.h"
#include "server/dispatch/listrequests.h"
#include "server/dispatch/login.h"
#include "server/dispatch/objrequests.h"
#include "server/dispatch/pseudorequests.h"
#include "server/dispatch/transferrequests.h"
#include "server/dispatch/updaterequests.h"
#include "server/log/srvlog.h"
#include "server/session/sessevents.h"
#include "server/session/session.h"
#include "server/store/format/srverrors.h"

namespace {

// ---- Requests before the login ----

KLErr LoginRequest(Session* s, uint8_t* request, int32_t) {
  s->idle = false;
  ApplyDefaultPeerParams(s);
  return DoLogin(s, request);
}
// Logout before the login: the connection goes, nothing is answered.
KLErr LogoutBeforeLogin(Session* s, uint8_t*, int32_t) {
  DropSession(s);
  return 0;
}
KLErr PreLoginUpdate(Session* s, uint8_t* request, int32_t) {
  s->idle = false;
  return DoPreLoginUpdate(s, request);
}
KLErr SelfRegister(Session* s, uint8_t* request, int32_t) {
  s->idle = false;
  return DoSelfRegister(s, request);
}
KLErr LinkParams(Session* s, uint8_t* request, int32_t) {
  s->linkParamsSet = true;
  return DoLinkParams(s, request);
}

// ---- Requests after the login the dispatcher answers itself ----

// A second login changes nothing: logged with 1013, not answered.
KLErr LoginAgain(Session*, uint8_t*, int32_t code) {
  LogErrorF("Request %d", code, kSrvErrAlreadyLoggedIn);
  return 0;
}
// Reply 5 with the connect seconds and the user's totals, then the connection ends.
KLErr DoLogout(Session* s, uint8_t*, int32_t) { return EndSession(s, true); }
// Object data is the server's to send: logged with 1011, not answered.
KLErr ObjectDataFromClient(Session*, uint8_t*, int32_t code) {
  LogErrorF("Request %d", code, kSrvErrUnknownRequest);
  return 0;
}
KLErr VersionRefused(Session* s, uint8_t*, int32_t code) { return SendEmptyReply(s, code, kSrvErrVersionMismatch); }
KLErr KeepAlive(Session* s, uint8_t*, int32_t code) { return SendEmptyReply(s, code, 0); }
KLErr Nothing(Session*, uint8_t*, int32_t) { return 0; }

// The logged-in idle step: item changes of other sessions go out before the next step of the
// streaming of open objects.
KLErr LoggedInIdle(Session* s) {
  bool sent = false;
  const int32_t e = DeliverItemChangesStep(s, &sent);
  if (e != 0) return e;
  const int32_t streamed = StreamOpenObjectsStep(s);
  if (sent) s->idle = false;
  return streamed;
}

constexpr RequestState kBefore = RequestState::kBeforeLogin;
constexpr RequestState kAfter = RequestState::kLoggedIn;
constexpr const char* kAdminControl = "server/admin/controlrequests.cpp";
constexpr const char* kAdminUsers = "server/admin/userrequests.cpp";
constexpr const char* kAdminPermissions = "server/admin/permopen.cpp";

// The table: one row per request and state, in code order. A code without a row is dropped
// with 1010 before the login and answered 1011 after it.
constexpr RequestEntry kTable[] = {
    {kQVPLogin, kBefore, &QVPLoginRequest::kRecord, LoginRequest, nullptr},                 // DoLogin
    {kQVPLogin, kAfter, nullptr, LoginAgain, nullptr},                    // 1013, no reply
    {kQVPLogout, kBefore, nullptr, LogoutBeforeLogin, nullptr},           // dropped, no reply
    {kQVPLogout, kAfter, nullptr, DoLogout, nullptr},                     // reply 5, session ends
    {kQVPOpenObject, kAfter, &QVPOpenRequest::kRecord, HandleOpenRequest, nullptr},        // DoObjOpen
    {kQVPObjectData, kAfter, nullptr, ObjectDataFromClient, nullptr},     // 1011, no reply
    {kQVPUpdateField, kBefore, &QVPUpdateRequest::kRecord, PreLoginUpdate, nullptr},         // DoPreLoginUpdate
    {kQVPUpdateField, kAfter, &QVPUpdateRequest::kRecord, HandleDataChangeRequest, nullptr}, // DoObjUpdate
    {kQVPInsertFieldData, kAfter, &QVPInsertRequest::kRecord, HandleDataChangeRequest, nullptr},  // DoObjInsert, file blocks
    {kQVPDeleteFieldData, kAfter, &QVPDeleteRequest::kRecord, HandleItemRequest, nullptr},   // DoObjDelete
    {kQVPCloseObject, kAfter, &QVPCloseRequest::kRecord, HandleItemRequest, nullptr},       // DoObjClose
    {kQVPCreateObject, kAfter, &QVPCreateRequest::kRecord, HandleDocRequest, nullptr},       // DoObjCreate
    {kQVPMoveItem, kAfter, &QVPItemMoveRequest::kRecord, HandleItemRequest, nullptr},          // DoItemMove
    {kQVPCopyItem, kAfter, &QVPItemMoveRequest::kRecord, HandleDocRequest, nullptr},           // DoItemCopy
    {kQVPLinkItem, kAfter, &QVPItemMoveRequest::kRecord, HandleItemRequest, nullptr},          // DoItemLink
    {kQVPRaisePriority, kAfter, &QVPItemRequest::kRecord, HandleItemRequest, nullptr},     // DoSetCurrent
    {kQVPItemInfo, kAfter, &QVPItemRequest::kRecord, HandleDocRequest, nullptr},           // DoItemInfo
    {kQVPItemExpiry, kAfter, &QVPItemExpiryRequest::kRecord, HandleDataChangeRequest, nullptr},  // DoItemExpiry
    {kQVPUpload, kAfter, &QVPUploadRequest::kRecord, HandleTransferRequest, nullptr},        // DoUpload
    {kQVPDownload, kAfter, &QVPDownloadRequest::kRecord, HandleTransferRequest, nullptr},      // DoDownload
    {kQVPForward, kAfter, &QVPItemRequest::kRecord, HandleDocRequest, nullptr},            // DoForward
    {kQVPReply, kAfter, &QVPItemRequest::kRecord, HandleDocRequest, nullptr},              // DoReply
    {kQVPSendObject, kAfter, &QVPSendRequest::kRecord, HandleDocRequest, nullptr},         // DoSend
    {kQVPAttachUpload, kAfter, &QVPUploadRequest::kRecord, HandleTransferRequest, nullptr},  // DoAttachUpload
    {kQVPSubscribe, kAfter, &QVPItemRequest::kRecord, HandleItemRequest, nullptr},         // DoSubscribe
    {kQVPNameCheck, kAfter, &QVPNameCheckRequest::kRecord, HandleNameCheckRequest, nullptr},    // DoNameCheck
    {kQVPChangePassword, kAfter, &QVPPasswordRequest::kRecord, nullptr, kAdminUsers},          // DoChangePassword
    {kQVPSelectItem, kAfter, &QVPSelectItemRequest::kRecord, HandleSelectItemRequest, nullptr},  // DoSelectItem
    {kQVPServerText, kAfter, &QVPServerText::kRecord, nullptr, kAdminControl},            // DoBroadcastText
    {kQVPDirSearch, kAfter, &QVPDirSearchRequest::kRecord, HandleDirSearchRequest, nullptr},    // DoDirSearch
    {kQVPServerSettings, kAfter, nullptr, nullptr, kAdminControl},        // DoServerSettings
    {kQVPVersionRefused, kAfter, nullptr, VersionRefused, nullptr},       // reply 1001
    {kQVPKeepAlive, kAfter, nullptr, KeepAlive, nullptr},                 // reply 0
    {kQVPNothing, kAfter, nullptr, Nothing, nullptr},                     // no reply
    {kQVPPreLogin, kBefore, &QVPSelfRegisterRequest::kRecord, SelfRegister, nullptr},              // DoSelfRegister
    {kQVPLinkParams, kBefore, &QVPLinkParamsRequest::kRecord, LinkParams, nullptr},              // DoLinkParams
    {kQVPOpenPerson, kAfter, &QVPOpenPersonRequest::kRecord, HandleQueryOpenRequest, nullptr},   // DoObjOpen of a person's object
    {kQVPServerControl, kAfter, &QVPControlRequest::kRecord, nullptr, kAdminControl},         // DoControl
    {kQVPOpenPermissions, kAfter, &QVPItemRequest::kRecord, nullptr, kAdminPermissions},    // DoOpenPermissions
    {kQVPOpenHistory, kAfter, &QVPItemRequest::kRecord, HandleOpenHistoryRequest, nullptr},  // DoOpenHistory
    {kQVPChatControl, kAfter, &QVPChatControlRequest::kRecord, HandleChatControlRequest, nullptr},  // DoChatControl
    {kQVPNameLookup, kAfter, &QVPNameCheckRequest::kRecord, HandleNameCheckRequest, nullptr},   // DoNameCheck, lookup only
    {kQVPOpenUserInfo, kAfter, &QVPOpenUserInfoRequest::kRecord, HandleQueryOpenRequest, nullptr},  // DoObjOpen of a user's ENInfo
    {kQVPOpenListItem, kAfter, &QVPOpenRequest::kRecord, HandleOpenRequest, nullptr},      // DoObjOpen with open flags
    {kQVPUserForm, kAfter, &QVPUserRequest::kRecord, nullptr, kAdminUsers},                // DoUserFormOpen
    {kQVPUserDelete, kAfter, &QVPUserRequest::kRecord, nullptr, kAdminUsers},              // DoUserDelete
    {kQVPRetrieve, kAfter, &QVPRetrieveRequest::kRecord, HandleRetrieveRequest, nullptr},      // DoObjRetrieve
    {kQVPOpenListItem2, kAfter, &QVPOpenPathRequest::kRecord, HandleQueryOpenRequest, nullptr},  // DoObjOpen by path
};

// One row per code and state, codes inside the dispatcher's range, provided handlers only after
// the login. Whether a row has its handler or a provider is checked when the table is installed:
// a function's address is no constant in code built position-independent.
constexpr bool TableIsSound() {
  for (size_t i = 0; i < std::size(kTable); ++i) {
    const RequestEntry& e = kTable[i];
    if (e.code <= 0 || e.code > kMaxRequestCode) return false;
    if (e.provider != nullptr && e.state != RequestState::kLoggedIn) return false;
    for (size_t j = i + 1; j < std::size(kTable); ++j)
      if (kTable[j].code == e.code && kTable[j].state == e.state) return false;
  }
  return true;
}
static_assert(TableIsSound(), "a request appears twice in the request table, or is out of range");

struct Provided {
  RequestHandler handler = nullptr;
  CodePlace where;
};
// Stays global: the handlers the libraries above provide when they are linked in, the request table's wiring.
Provided gProvided[kMaxRequestCode + 1];
std::string gConflict;  // the first conflict among the provided handlers
// Stays global: whether the wiring above is in place.
bool gInstalled = false;

std::string Place(const CodePlace& where) {
  return std::string(where.file) + ":" + std::to_string(where.line);
}

}  // namespace

std::span<const RequestEntry> RequestTable() { return kTable; }

const RequestEntry* FindRequest(QVPEventCode code, RequestState state) {
  for (const RequestEntry& e : kTable)
    if (e.code == code && e.state == state) return &e;
  return nullptr;
}

void ProvideRequestHandler(QVPEventCode code, RequestHandler handler, CodePlace where) {
  const RequestEntry* row = FindRequest(code, RequestState::kLoggedIn);
  if (row == nullptr || row->provider == nullptr) {
    if (gConflict.empty())
      gConflict = "request " + std::to_string(code) + ": provided at " + Place(where) +
                  (row == nullptr ? ", but the request table has no row for it"
                                  : ", but the request table answers it itself (server/dispatch/requesttable.cpp)");
    return;
  }
  Provided& slot = gProvided[code];
  if (slot.handler != nullptr) {
    if (gConflict.empty())
      gConflict = "request " + std::to_string(code) + ": provided twice, at " + Place(slot.where) + " and at " +
                  Place(where);
    return;
  }
  slot = {handler, where};
  if (gInstalled) SetLoggedInHandler(code, handler);
}

KLErr InstallRequestTable(bool complete, std::string* why) {
  std::string problem = gConflict;
  for (const RequestEntry& e : kTable) {
    if (problem.empty() && (e.handler == nullptr) == (e.provider == nullptr))
      problem = "request " + std::to_string(e.code) + ": needs either its handler or a provider";
  }
  if (problem.empty() && complete) {
    for (const RequestEntry& e : kTable) {
      if (e.provider != nullptr && gProvided[e.code].handler == nullptr) {
        problem = "request " + std::to_string(e.code) + ": no handler provided by " + e.provider;
        break;
      }
    }
  }
  if (!problem.empty()) {
    if (why != nullptr) *why = problem;
    return kSrvErrSetupIncomplete;
  }
  RequestHandler before[kMaxRequestCode + 1] = {};
  RequestHandler after[kMaxRequestCode + 1] = {};
  for (const RequestEntry& e : kTable) {
    RequestHandler h = e.handler != nullptr ? e.handler : gProvided[e.code].handler;
    (e.state == RequestState::kBeforeLogin ? before : after)[e.code] = h;
  }
  SetRequestHandlers(before, after, LoggedInIdle);
  InstallPseudoObjectHooks();
  gInstalled = true;
  return 0;
}

void ResetRequestTable() {
  ClearRequestHandlers();
  for (Provided& p : gProvided) p = Provided();
  gConflict.clear();
  gInstalled = false;
}
