#include "server/host/accounts.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/win32/file.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klsys.h"
#include "server/admin/deskregister.h"
#include "server/admin/sysprofform.h"
#include "server/admin/usermaint.h"
#include "server/dbext/dbtrans.h"
#include "server/directory/crrecord.h"
#include "server/directory/odfind.h"
#include "server/directory/odindex.h"
#include "server/directory/odmaint.h"
#include "server/directory/odrebuild.h"
#include "server/fid/fid.h"
#include "server/fid/folderfile.h"
#include "server/host/control.h"
#include "server/log/srvlog.h"
#include "server/service/login.h"
#include "server/session/session.h"
#include "server/store/access/adminchk.h"
#include "server/store/items/itemrec.h"
#include "server/store/access/privgroups.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/format/sysformat.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/postoffice/userhome.h"
#include "server/store/profiles/sharedprofile.h"
#include "server/store/profiles/userprofile.h"

namespace {

constexpr char kDirectoryName[] = "OrgDir";

// The post office's folder as a Windows path, without a closing backslash.
KLErr PostOfficeFolder(std::string* out) {
  char path[kKLPathMax + 1];
  const KLErr e = FIDToPath(path, sizeof path, kFIDPrimaryVolume, kFIDPostOffice, nullptr);
  if (!e.ok()) return e.code();
  *out = path;
  while (!out->empty() && out->back() == '\\') out->pop_back();
  return 0;
}

bool FolderExists(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A directory folder that has none of its index folders: made by the store's set-up and
// never used, so there is nothing in it to rebuild from.
bool NeverUsed(const std::string& dir) {
  for (const char* index : {"NameIdx", "UserIdx", "CIDIdx"})
    if (FolderExists(dir + "\\" + index)) return false;
  return true;
}

KLErr FindHook(const unsigned char* userId, LoginAccount* out) {
  CR record;
  int32_t e = FindDirectoryUser(userId, &record);
  if (e != 0) return e;
  // A user with a session already has the profile in memory, newer than the file.
  UserProfile profile;
  if (!CopyHeldUserProfile(record.volume(), record.dirId(), &profile))
    e = UserProfileIO(record.volume(), record.dirId(), true, &profile, nullptr, kUserProfileSize);
  if (e != 0) {
    LogProfileFailure(e);
    return e;
  }
  out->volume = record.volume();
  out->dirId = record.dirId();
  out->nameKind = record.nameType();
  out->admin = AdminName()[0] != 0 && KLPStrCompare(userId, AdminName()) == 0;
  profile.GetPStr(UserProfile::kPassword, kPasswordField, out->password);
  out->lastLogin = profile.U32(UserProfile::kLastUse);
  out->usedToday = profile.U32(UserProfile::kUsedToday);
  std::memcpy(out->firstName, record.firstName(), 1u + std::min<size_t>(record.firstName()[0], 23));
  std::memcpy(out->lastName, record.lastName(), 1u + std::min<size_t>(record.lastName()[0], 23));
  std::memcpy(out->initials, record.initials(), 1u + std::min<size_t>(record.initials()[0], 3));
  out->user = record;
  std::memset(profile.bytes() + UserProfile::kPassword, 0, kPasswordField * 2);
  out->profile = profile;
  return 0;
}

// The login time is kept in memory and goes to the file with the profile's next save (or at
// shutdown): a crash may lose it, and a synced rewrite of the profile at every login cost far
// more than the rest of the login.
KLErr NoteHook(const unsigned char*, const LoginAccount& account, uint32_t now) {
  return NoteProfileLastUse(account.volume, account.dirId, now);
}

// Self-registration: the person as CreateDirectoryUser makes it (user id, last name, the
// login right) in the group "Autoregistered Users" when there is one; the first name and
// initials the client sent are not kept.
KLErr RegisterHook(const unsigned char* userId, const unsigned char* password, const unsigned char* lastName,
                     const unsigned char* firstName, const unsigned char* initials) {
  return CreateDirectoryUser(userId, lastName, password, true, nullptr, BuiltInPGIndex(BuiltInPG::kAutoregistered),
                             firstName, initials);
}

// The user's sessions share one profile with its unread flags, read at the first login.
KLErr AttachHook(Session* session, const LoginAccount& account) {
  return AttachSessionProfile(session, account.volume, account.dirId);
}

}  // namespace

namespace {

// Whether the user a home was made for is entered whole: its user id (the home's name) is
// found with this home, and so is its client id. A user entered in part is taken out again
// (the names index, written first, is searched for what the entry left), as the rebuild
// drops a record whose home is gone.
HomeVerdict UserOfHome(const HomeLeftover& home) {
  CR record;
  int32_t count = 0;
  bool found = ODFindByUserID(home.name, &count, &record) == 0 && count > 0 && record.volume() == home.volume &&
               record.dirId() == static_cast<uint32_t>(home.dirId);
  if (found) {
    CR byCid;
    count = 0;
    if (ODFindByCID(record.cid(), &count, &byCid) == 0 && count > 0) return HomeVerdict::kFinish;
  } else {
    found = ODFindByHome(home.volume, static_cast<uint32_t>(home.dirId), &record) == 0;
  }
  if (found) {
    const int32_t e = DelCR(record.cid(), record.userId(), &record);
    LogErrorPrintf(0, kODRebuildNoHome, 0, "The entry of %#s, made in part, was taken out of the directory (%d)",
                   record.userId(), static_cast<int>(e));
  }
  return HomeVerdict::kRemove;
}

}  // namespace

KLErr OpenServerDirectory() {
  std::string po;
  int32_t e = PostOfficeFolder(&po);
  if (e != 0) {
    LogError("OrgDir: no post-office folder", e);
    return e;
  }
  const uint16_t codePage = ServerSysProfile().U16(SysProfile::kItemCodePage);
  ODSetDefaultCodePage(codePage);
  // A first creation or a rebuild that stopped part way is finished or undone first.
  (void)ODRecoverFolders(po);
  const std::string dir = po + "\\" + kDirectoryName;
  if (FolderExists(dir) && (NeverUsed(dir) || (ODDirectoryEmpty(dir) && !ODDirectoryWhole(dir)))) {
    // A new post office, or a first creation that stopped part way: its directory is made
    // empty, nothing is lost.
    if (!NeverUsed(dir)) LogMessage("OrgDir had been left half made; it is made again");
    e = ODCreateFirstDirectory(po, codePage);
    if (e == 0) e = ODOpenDirectory(dir);
    if (e != 0) LogError("OrgDir cannot be made", e);
  } else {
    e = ODOpenDirectory(dir);
    if (e != 0) {
      ODCloseDirectory();
      if (e != kSrvErrDirectoryInconsistent) LogMessage("QV: Directory rebuild needed.");
      e = ODRebuildDirectory(po, codePage);
      if (e == 0) e = ODOpenDirectory(dir);
      if (e != 0) LogError("OrgDir cannot be opened", e);
    }
  }
  if (e != 0) return e;
  // Users whose creation stopped: finished when entered whole, else taken out.
  const int32_t homes = RecoverUserHomes(1, UserOfHome);
  if (homes != 0 && homes != kSrvErrVolumeNotAvailable) LogError("Unfinished homes could not all be put right", homes);
  return 0;
}

void CloseServerDirectory() {
  // Profiles still held (the sessions have ended by now) are written before the login times.
  ReleaseAllUserProfiles();
  (void)FlushProfileLastUse();  // each failure is logged there; the others are still written
  ODCloseDirectory();
}

KLErr FindDirectoryUser(const unsigned char* userId, CR* out) {
  int32_t count = 0;
  const int32_t e = ODFindByUserID(userId, &count, out);
  if (e != 0) return e;
  return count == 0 ? kSrvErrNoSuchUser : 0;
}

KLErr CreateDirectoryUser(const unsigned char* userId, const unsigned char* lastName, const unsigned char* password,
                            bool loginRight, CR* out, int32_t group, const unsigned char* firstName,
                            const unsigned char* initials) {
  if (userId[0] == 0 || userId[0] > 15 || password[0] == 0 || password[0] > 12) return kSrvErrDirectoryInconsistent;
  CR record;
  int32_t e = FindDirectoryUser(userId, &record);
  if (e == 0) return kSrvErrNameInUse;
  if (e != kSrvErrNoSuchUser) return e;
  record = CR();
  record.setNameType(kNTPerson);
  record.setUserId(userId);
  record.setLastName(lastName);
  if (firstName != nullptr) record.setFirstName(firstName);
  if (initials != nullptr) record.setInitials(initials);
  if (group >= 0 && (e = PGAppendIndex(record.pgList(), kCRPGListField, group, kPGListCapacity)) != 0) return e;
  UserProfile profile;
  profile.SetPStr(UserProfile::kPassword, kPasswordField, password);
  if (loginRight) {
    UserPrivileges privileges = profile.privileges();
    privileges.SetU16(UserPrivileges::kAllow, 0x0003);
    profile.setPrivileges(privileges);
  }
  e = AddUser(&record, &profile, 0).code();
  std::memset(profile.bytes() + UserProfile::kPassword, 0, kPasswordField);
  if (e != 0) return e;
  if (out != nullptr) *out = record;
  return 0;
}

void InstallDirectoryUserHooks() {
  LoginAccountHooks hooks{&FindHook, &NoteHook, &RegisterHook, &AttachHook};
  hooks.extensionLogin = &DBAuthenticateLogin;
  SetLoginAccountHooks(&hooks);
  // Forms edited in batch runs save on close as the sessions' do.
  InstallUserFormClose();
  // A saved system profile form applies its priority mode at once.
  SetPriorityModeApplier(&SetPriorityMode);
  // An unregistered desk server's first login may register it.
  InstallDeskRegistration();
}
