/*
 * Changes passwords, deletes users and answers the client requests for both, as well as the
 * request to open a user form. The request handlers cut the texts out of the request, leave the
 * decision to ChangePassword, DeleteUser or a directory lookup, and send the resulting code back;
 * what they return is the result of the send. User state is spread over the user's profile, the
 * directory, the user counters of the system profile and the session table, so the order of the
 * steps matters.
 */
#include "server/service/usermaint.h"

#include <cctype>
#include <cstring>

#include "protocol/qvp_records.h"
#include "server/directory/odfind.h"
#include "server/directory/odmaint.h"
#include "server/log/srvlog.h"
#include "server/service/login.h"
#include "server/service/retrieval.h"
#include "server/session/session.h"
#include "server/store/adminchk.h"
#include "server/store/objdelete.h"
#include "server/store/posetup.h"
#include "server/store/profformat.h"
#include "server/store/srverrors.h"
#include "server/store/sysformat.h"
#include "server/store/sysprofile.h"
#include "server/store/userprofile.h"

namespace {

constexpr uint16_t kPrivChangePassword = 0x4000;  // first privilege word, bit 14
constexpr uint32_t kVoiceClient = 11;
constexpr uint8_t kUserObjectType = 21;
constexpr uint8_t kRegisteredUser = 1;
constexpr uint8_t kRemoteUser = 5;

// A length-prefixed text of a request field, cut to `maximum` characters and to the record.
void ReadPText(const uint8_t* request, int32_t length, int32_t at, size_t maximum, unsigned char* out) {
  out[0] = 0;
  if (at >= length) return;
  size_t n = request[at];
  if (n > maximum) n = maximum;
  // The length byte comes from the client and is cut to the bytes that really arrived: with length
  // 10, at 4 and a length byte of 20, only 10 - 4 - 1 = 5 characters are copied. The caller's
  // buffer must hold maximum + 1 bytes.
  if (n > static_cast<size_t>(length - at - 1)) n = static_cast<size_t>(length - at - 1);
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, request + at + 1, n);
}

// The stored password proves `given`: compared without regard to case and in constant time;
// an empty stored password is matched only by an empty one.
bool PasswordMatches(const unsigned char* stored, const unsigned char* given) {
  if (stored[0] == 0) return given[0] == 0;
  return LoginAuthenticate(kAuthPlain, stored, given, nullptr, nullptr) == 1;
}

bool SameText(const unsigned char* a, const unsigned char* b) {
  // Equal length bytes are required first, so the loop can index both texts by the length of the
  // first.
  if (a[0] != b[0]) return false;
  for (int i = 1; i <= a[0]; ++i)
    if (std::tolower(a[i]) != std::tolower(b[i])) return false;
  return true;
}

// Matches on the login name without regard to case, and skips empty slots and sessions that have
// not finished logging in.
bool UserLoggedIn(const unsigned char* userId) {
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    const SessionRec* s = SessionTable.records[i];
    if (s != nullptr && SessionLoggedIn(*s) && SameText(s->userName, userId)) return true;
  }
  return false;
}

// One fewer user of the name type in the system profile, which is saved.
void CountUserGone(uint8_t nameType) {
  // 0 stands for "no counter": a name type other than the two counted ones leaves the system
  // profile untouched and unsaved.
  size_t field = 0;
  if (nameType == kRegisteredUser) field = SysProfile::kRegularUsers;
  if (nameType == kRemoteUser) field = SysProfile::kRemoteUsers;
  if (field == 0) return;
  SysProfile& sys = ServerSysProfile();
  // A counter already at 0 stays there, since an unsigned 0 - 1 would wrap to 4294967295.
  if (sys.U32(field) != 0) sys.SetU32(field, sys.U32(field) - 1);
  int16_t volRef = 0;
  int32_t dirId = 0;
  int32_t e = PostOfficeRoot(&volRef, &dirId);
  if (e == 0) e = SysProfileIO(volRef, dirId, &sys, false);
  if (e != 0) LogError("Writing system profile", e);
}

int32_t SendUserReply(Session* s, int32_t code, int32_t result, const uint8_t* request) {
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, UserReplyLayout::kResult, static_cast<uint16_t>(result));
  std::memcpy(reply + UserReplyLayout::kClientRef, request + UserRequestLayout::kClientRef, 2);
  return ObjSvcSend(s, code, reply, UserReplyLayout::kSize);
}

}  // namespace

int32_t ChangePassword(Session* s, const unsigned char* oldPassword, const unsigned char* newPassword) {
  if ((s->privileges[0] & kPrivChangePassword) == 0) return kSrvErrAccessDenied;
  // The voice client has a password of its own. The check of the old password and the write of the
  // new one use the same field, so changing one password leaves the other as it was.
  const size_t field = s->clientKind == kVoiceClient ? UserProfile::kSecondPassword : UserProfile::kPassword;
  UserProfile profile;
  // The profile is read afresh and later written back whole, with only the one password field
  // altered. Each further step runs only while e is 0, so a failure falls through to the wiping
  // below instead of returning early.
  int32_t e = UserProfileIO(s->desktop.volume, static_cast<uint32_t>(s->desktop.dirId), true, &profile, nullptr,
                            kUserProfileSize);
  unsigned char stored[kPasswordField] = {};
  if (e == 0) {
    profile.GetPStr(field, kPasswordField, stored);
    if (!PasswordMatches(stored, oldPassword)) e = kSrvErrInvalidPassword;
  }
  // Reached only once the old password has matched, so a wrong old password is reported as such
  // even when the new one is empty and not allowed.
  if (e == 0 && newPassword[0] == 0 && ServerSysProfile().U16(SysProfile::kEmptyPasswords) == 0) {
    e = kSrvErrAccessDenied;
  }
  if (e == 0) {
    profile.SetPStr(field, kPasswordField, newPassword);
    e = UserProfileIO(s->desktop.volume, static_cast<uint32_t>(s->desktop.dirId), false, &profile, nullptr,
                      kUserProfileSize);
  }
  // A profile the session shares keeps the new password too, so that its next save does not
  // bring back the old one.
  if (e == 0 && s->profile != nullptr) s->profile->profile.SetPStr(field, kPasswordField, newPassword);
  std::memset(stored, 0, sizeof stored);
  // Both fields are cleared, whichever was changed, because the read brought both passwords into
  // this local copy.
  std::memset(profile.bytes() + UserProfile::kPassword, 0, kPasswordField);
  std::memset(profile.bytes() + UserProfile::kSecondPassword, 0, kPasswordField);
  // A wrong password and a refusal are ordinary answers to the client; only other failures go to
  // the log.
  if (e != 0 && e != kSrvErrInvalidPassword && e != kSrvErrAccessDenied) LogError("Changing password", e);
  return e;
}

int32_t DoChangePassword(Session* s, const uint8_t* request, int32_t length) {
  unsigned char oldPassword[kPasswordField] = {};
  unsigned char newPassword[kPasswordField] = {};
  // One byte of the field is kept for the length. A longer text is cut, not refused, and the old
  // and new passwords are cut alike.
  ReadPText(request, length, PasswordRequestLayout::kOld, kPasswordField - 1, oldPassword);
  ReadPText(request, length, PasswordRequestLayout::kNew, kPasswordField - 1, newPassword);
  const int32_t e = ChangePassword(s, oldPassword, newPassword);
  std::memset(oldPassword, 0, sizeof oldPassword);
  std::memset(newPassword, 0, sizeof newPassword);
  uint8_t reply[kQVPRecordSize] = {};
  (void)QVPSet16(reply, 0, static_cast<uint16_t>(e));
  return ObjSvcSend(s, 33, reply, 2);
}

int32_t DeleteUser(uint32_t cid, const unsigned char* userId) {
  int32_t e = 0;
  if (CheckAdmin(&e) == 0) return e;
  CR record;
  int32_t count = 0;
  // The number is tried first and the name is the fallback: a cid of 0, or one that finds nothing,
  // leaves count at 0 and leads to the lookup by name. A failed lookup ends the deletion instead
  // of falling back.
  e = cid != 0 ? ODFindByCID(cid, &count, &record) : 0;
  if (e == 0 && count == 0 && userId[0] != 0) e = ODFindByUserID(userId, &count, &record);
  if (e != 0) return e;
  if (count == 0) return kSrvErrNoSuchUser;
  const uint8_t nameType = record.nameType();
  // Both refusals come before anything is removed, so a refused deletion leaves files, directory
  // record and counters unchanged.
  if (IsMailboxNameType(nameType) && UserLoggedIn(record.userId())) return kSrvErrAccessConflict;
  if (AdminName()[0] != 0 && SameText(AdminName(), record.userId())) return kSrvErrAccessDenied;
  if (IsMailboxNameType(nameType) && record.dirId() != 0) {
    // The files go first because the directory record is what tells where they lie. A failure here
    // is logged and the record is still deleted.
    e = DeleteFolderTree(record.volume(), static_cast<int32_t>(record.dirId()));
    if (e != 0) LogErrorF("Could not delete user %#s's files", record.userId(), e);
  }
  e = ODDeleteCR(record.cid(), record.userId());
  if (e != 0) {
    LogErrorF("Error deleting '%#s' from OrgDir", record.userId(), e);
    return e;
  }
  // Counted only after the directory has dropped the record, so a failed deletion does not lower
  // the number of users.
  CountUserGone(nameType);
  return 0;
}

int32_t DoUserDelete(Session* s, const uint8_t* request, int32_t length) {
  int32_t e = kSrvErrNotImplemented;
  // The request must reach at least the length byte of the name; a shorter one, or another object
  // type, keeps the code set above.
  if (length > UserRequestLayout::kUserId && request[UserRequestLayout::kType] == kUserObjectType) {
    unsigned char userId[CR::kUserIdField] = {};
    ReadPText(request, length, UserRequestLayout::kUserId, CR::kUserIdField - 1, userId);
    e = DeleteUser(QVPRec32(request, UserRequestLayout::kCid), userId);
  }
  return SendUserReply(s, 65, e, request);
}

int32_t DoUserFormOpen(Session* s, const uint8_t* request, int32_t length) {
  int32_t e = kSrvErrNotImplemented;
  if (length > UserRequestLayout::kUserId && request[UserRequestLayout::kType] == kUserObjectType) {
    unsigned char userId[CR::kUserIdField] = {};
    ReadPText(request, length, UserRequestLayout::kUserId, CR::kUserIdField - 1, userId);
    CR record;
    int32_t count = 0;
    e = ODFindByUserID(userId, &count, &record);
    // The lookup alone picks the answer: an unknown name gives kSrvErrNoSuchUser, a known one
    // kSrvErrNotImplemented, and a failed lookup its own code.
    if (e == 0) e = count == 0 ? kSrvErrNoSuchUser : kSrvErrNotImplemented;
  }
  return SendUserReply(s, 64, e, request);
}
