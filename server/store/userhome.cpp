/*
 * Makes the home folders of users and the deleted-users list in the "U" folder of a volume.
 * MakeUserFolder finds "U", picks a numbered bucket folder in it, and creates there the desktop,
 * the mailbox and at last the profile. If a step fails after the home folder was made, RemoveHome
 * takes the parts out again. The bucket used last is kept in the system profile, where the next
 * search starts. OpenDirListFolder uses the same "U" folder and makes the list on first use.
 */
#include "server/store/userhome.h"

#include <cstdio>
#include <cstring>

#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"
#include "server/fid/folderfile.h"
#include "server/store/itemrec.h"
#include "server/store/objcreate.h"
#include "server/store/format/objectid.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/openobj.h"
#include "server/store/posetup.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/srvfile.h"
#include "server/store/sysprofile.h"
#include "server/store/userprofile.h"
#include "server/store/volchoice.h"
#include "server/store/voltable.h"
#include "server/store/itemsglue.h"

namespace {

constexpr uint16_t kMailboxIcon = 23009;
constexpr uint16_t kMailboxItemFlags = 0x0004;
constexpr uint16_t kProfileHasMailbox = 0x0001;
constexpr int32_t kBucketTries = 1000;  // bucket numbers tried before giving up
constexpr char kUserProfileFileName[] = "ENProf";

const unsigned char kInfoName[] = "\x06" "ENInfo";

// The rest of the id is zero. The copy takes the length byte, the six letters and the closing NUL,
// 8 bytes in all.
ObjectId ContainerId(int16_t volume, int32_t dirId, uint16_t type) {
  ObjectId id{};
  id.volume = volume;
  id.dirId = dirId;
  std::memcpy(id.name, kInfoName, sizeof kInfoName);
  id.type = type;
  return id;
}

// The directory id of "U" on a volume, made with the volume's standard folders when missing.
int32_t UsersFolder(int16_t volRef, int32_t* users) {
  int32_t root = 0;
  int32_t e = GetVolRootDirID(volRef, &root);
  if (e != 0) return e;
  *users = root;
  const unsigned char u[] = "\x01U";
  e = GetDirID(volRef, users, u);
  // On a volume without "U" the standard folders are made and the lookup is tried once more.
  // *users goes in as the parent and comes out as the child, so it is set back to the root before
  // the second try.
  if (e == kSrvErrNotFound) {
    e = SetUpVolumeFolders(volRef);
    *users = root;
    if (e == 0) e = GetDirID(volRef, users, u);
  }
  return e;
}

// Removes a file of a folder; nothing when it is not there.
void RemoveFile(int16_t volRef, int32_t dirId, const char* name) {
  // Errors are dropped: this serves the undoing of a failed creation, where the first error is the
  // one to report.
  ServerFilePtr f;
  if (NewServerFile(&f) != 0) return;
  unsigned char p[32];
  KLCToPStrN(p, name, kObjNameMax);
  if (f->IByFID(static_cast<uint16_t>(volRef), static_cast<uint32_t>(dirId), p).ok() && f->Exists()) {
    (void)f->DeleteFile();
  }
}

void RemoveFolder(int16_t volRef, int32_t dirId) {
  ServerFilePtr f;
  if (NewServerFile(&f) != 0) return;
  if (f->IByFID(static_cast<uint16_t>(volRef), static_cast<uint32_t>(dirId), nullptr).ok()) (void)f->DeleteFolder();
}

// Takes a home folder out again: its mailbox, profile and container files and folders.
void RemoveHome(int16_t volRef, int32_t deskDir, int32_t mailDir) {
  // Files go before their folder and the mailbox before the desktop, since each folder has to be
  // empty when its turn comes. A `mailDir` of 0 means the mailbox folder was not made yet.
  if (mailDir != 0) {
    RemoveFile(volRef, mailDir, "ENInfo");
    RemoveFolder(volRef, mailDir);
  }
  RemoveFile(volRef, deskDir, kUserProfileFileName);
  RemoveFile(volRef, deskDir, "ENInfo");
  RemoveFolder(volRef, deskDir);
}

// The bucket folder for the next home: its directory id.
int32_t ChooseBucket(int16_t volume, int16_t volRef, int32_t users, int32_t* bucketDir) {
  // Starts at the remembered bucket and counts up until one is new or has room. The limit per
  // bucket depends on the number of regular and remote users.
  SysProfile& profile = ServerSysProfile();
  const uint32_t people =
      profile.U32(SysProfile::kRegularUsers) + profile.U32(SysProfile::kRemoteUsers);
  const uint32_t limit = UserBucketLimit(people);
  int16_t bucket = profile.I16(SysProfile::kUserBucket);
  if (bucket < 0) bucket = 0;
  // The second test stops the search when the 16-bit number passes 32767 and turns negative: from
  // 32700 there are 68 tries, not 1000.
  for (int32_t tries = 0; tries < kBucketTries && bucket >= 0; ++tries) {
    char name[8];
    std::snprintf(name, sizeof name, "%d", bucket);
    unsigned char pname[8];
    KLCToPStr(pname, name);
    int32_t dir = users;
    int32_t e = GetDirID(volRef, &dir, pname);
    if (e == kSrvErrNotFound) {
      bool made = false;
      dir = users;
      e = EnsureStoreFolder(volRef, users, name, &dir, &made);
      // A bucket just made here is taken without counting. If the call succeeds but the folder was
      // already there, someone else made it in between, and its items are counted below.
      if (e == 0 && made) {
        profile.SetI16(SysProfile::kUserBucket, bucket);
        *bucketDir = dir;
        return 0;
      }
      if (e != 0 && e != kKLErrFileExists) return e;
    }
    if (e == 0 || e == kKLErrFileExists) {
      uint32_t count = 0;
      // With a limit of 100, a bucket of 99 items is taken and one of 100 is passed over. A bucket
      // whose items cannot be counted is treated as full.
      if (e == 0 && FolderItemCount(volume, dir, &count) == 0 && count < limit) {
        profile.SetI16(SysProfile::kUserBucket, bucket);
        *bucketDir = dir;
        return 0;
      }
    } else {
      return e;
    }
    ++bucket;  // full, or made by someone else meanwhile
  }
  return kSrvErrResourceLimit;
}

}  // namespace

// Creates the list's folder and container file when they are missing, so the first deleted user
// needs no preparation. On success the caller has the opened block and must close it.
int32_t OpenDirListFolder(int16_t volume, OCB** out) {
  *out = nullptr;
  const int16_t volRef = GetVolRef(volume);
  if (volRef == kNoVolRef) return kSrvErrVolumeNotAvailable;
  int32_t users = 0;
  int32_t e = UsersFolder(volRef, &users);
  int32_t dul = 0;
  if (e == 0) e = EnsureStoreFolder(volRef, users, "DUL.Dir", &dul, nullptr);
  if (e == 0) e = EnsureContainerFile(volRef, dul, kObjFolder);
  if (e != 0) return e;
  return ObjOpen(ContainerId(volume, dul, kObjFolder), out, kAccessReadWrite, false, 0);
}

// *outVolume and *outDir are filled in at the very end, so they are 0 after any failure. `profile`
// must not be null: it receives the mailbox location before it is saved.
int32_t MakeUserFolder(int16_t volume, const unsigned char* folderName, int16_t* outVolume, int32_t* outDir,
                       UserProfile* profile, OCB** out) {
  *outVolume = 0;
  *outDir = 0;
  if (out != nullptr) *out = nullptr;
  const int16_t volRef = GetVolRef(volume);
  if (volRef == kNoVolRef) return kSrvErrVolumeNotAvailable;
  // The length limit also keeps the copy into `name` below within its buffer.
  if (folderName == nullptr || folderName[0] == 0 || folderName[0] > kObjNameMax) return kKLErrBadPath;
  int32_t users = 0;
  int32_t bucket = 0;
  int32_t e = UsersFolder(volRef, &users);
  if (e == 0) e = ChooseBucket(volume, volRef, users, &bucket);
  if (e != 0) return e;

  char name[kObjNameMax + 1];
  KLPToCStrN(name, folderName, kObjNameMax);
  int32_t deskDir = bucket;
  // `deskDir` goes in as the bucket. Only a not-found answer lets the name through.
  if (GetDirID(volRef, &deskDir, folderName) != kSrvErrNotFound) return kSrvErrNameInUse;
  bool made = false;
  e = EnsureStoreFolder(volRef, bucket, name, &deskDir, &made);
  // The folder appeared between the lookup and this call and belongs to someone else, so the
  // return must not pass through RemoveHome.
  if (e == 0 && !made) return kSrvErrNameInUse;
  if (e != 0) return e;

  int32_t mailDir = 0;
  OCB* desk = nullptr;
  // From here on the home folder is ours. Each step runs only if the one before it succeeded, and
  // a failure falls through to the clean-up below.
  e = EnsureContainerFile(volRef, deskDir, kObjDeskTop);
  if (e == 0) e = EnsureStoreFolder(volRef, deskDir, "MailBox", &mailDir, nullptr);
  if (e == 0) e = EnsureContainerFile(volRef, mailDir, kObjFolder);
  if (e == 0) e = ObjOpen(ContainerId(volume, deskDir, kObjDeskTop), &desk, kAccessReadWrite, false, 0);
  if (e == 0) {
    ItemRec item;
    NewItemParams p{};
    p.type = kObjConference;
    const unsigned char mailbox[] = "\x07" "MailBox";
    p.name = mailbox;
    e = MakeItemRec(p, &item);
    if (e == 0) {
      item.SetU16(ItemRec::kIconId, kMailboxIcon);
      item.SetU16(ItemRec::kSizeK, 1);
      item.SetU16(ItemRec::kFlags, item.flags() | kMailboxItemFlags);
      ObjSpec where{};
      where.volume = volume;
      where.dirId = mailDir;
      std::memcpy(where.name, kInfoName, sizeof kInfoName);
      // The location names the mailbox's container file, which is what ties the desktop's item to
      // the mailbox folder made above.
      item.SetSpec(ItemRec::kLocation, where);
      int32_t index = -1;
      e = AddItemRec(desk, &index, &item);
    }
  }
  // The profile is written last, so that a saved profile refers to a mailbox that already exists
  // and is listed on the desktop.
  if (e == 0) {
    profile->setMailbox(volume, static_cast<uint32_t>(mailDir));
    profile->setProfileFlags(profile->profileFlags() | kProfileHasMailbox);
    e = UserProfileIO(volume, static_cast<uint32_t>(deskDir), false, profile, nullptr, kUserProfileSize);
  }
  if (e != 0) {
    // The desktop is closed before its container file is removed.
    if (desk != nullptr) (void)ItemsCloseBlock(&desk);
    RemoveHome(volRef, deskDir, mailDir);
    return e;
  }
  *outVolume = volume;
  *outDir = deskDir;
  // A caller that passes `out` takes over the open desktop and has to close it; otherwise it is
  // closed here.
  if (out != nullptr) {
    *out = desk;
  } else {
    (void)ItemsCloseBlock(&desk);
  }
  return 0;
}
