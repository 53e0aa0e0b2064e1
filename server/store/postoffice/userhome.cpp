#include "server/store/postoffice/userhome.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/file.h"
#include "platform/win32/kernel.h"
#include "runtime/klfile/klpath.h"
#include "runtime/klfile/klvolume.h"
#include "server/fid/fid.h"
#include "server/log/srvlog.h"

#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"
#include "server/fid/folderfile.h"
#include "server/store/items/itemrec.h"
#include "server/store/items/objcreate.h"
#include "server/store/format/objectid.h"
#include "server/store/format/objformat.h"
#include "server/store/format/objtypes.h"
#include "server/store/objects/openobj.h"
#include "server/store/volumes/storefolders.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/profiles/userprofile.h"
#include "server/store/postoffice/volchoice.h"
#include "server/store/volumes/voltable.h"
#include "server/store/objects/itemsglue.h"

namespace {

constexpr uint16_t kMailboxIcon = 23009;
constexpr uint16_t kMailboxItemFlags = 0x0004;
constexpr uint16_t kProfileHasMailbox = 0x0001;
constexpr int32_t kBucketTries = 1000;  // bucket numbers tried before giving up
constexpr char kUserProfileFileName[] = "ENProf";

const unsigned char kInfoName[] = "\x06" "ENInfo";

ObjectId ContainerId(int16_t volume, int32_t dirId, uint16_t type) {
  ObjectId id{};
  id.volume = volume;
  id.dirId = dirId;
  std::memcpy(id.name, kInfoName, sizeof kInfoName);
  id.type = type;
  return id;
}

// The directory id of "U" on a volume, made with the volume's standard folders when missing.
KLErr UsersFolder(int16_t volRef, int32_t* users) {
  int32_t root = 0;
  int32_t e = GetVolRootDirID(volRef, &root);
  if (e != 0) return e;
  *users = root;
  const unsigned char u[] = "\x01U";
  e = GetDirID(volRef, users, u);
  if (e == kSrvErrNotFound) {
    e = SetUpVolumeFolders(volRef);
    *users = root;
    if (e == 0) e = GetDirID(volRef, users, u);
  }
  return e;
}

// Removes folder [volRef:dirId] with everything in it: files first, then each sub-folder the
// same way, then the folder itself through the FID system. 0 or the first failure (the rest
// is still tried).
KLErr RemoveTree(int16_t volRef, int32_t dirId) {
  char path[kKLPathMax + 1];
  KLErr e = FIDToPath(path, sizeof path, static_cast<uint16_t>(volRef), static_cast<uint32_t>(dirId), nullptr);
  if (!e.ok()) return e.code();
  std::string base = path;
  if (!base.empty() && base.back() != '\\') base += '\\';
  std::vector<std::string> files, folders;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((base + "*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? folders : files).push_back(name);
    } while (FindNextFileA(find, &data));
    FindClose(find);
  }
  int32_t first = 0;
  for (const std::string& f : files) {
    if (!DeleteFileA((base + f).c_str()) && first == 0) first = KLMapFileError(GetLastError()).code();
  }
  for (const std::string& f : folders) {
    unsigned char pname[kObjNameMax + 1];
    KLCToPStrN(pname, f.c_str(), kObjNameMax);
    int32_t child = dirId;
    int32_t r = GetDirID(volRef, &child, pname);
    if (r == 0) r = RemoveTree(volRef, child);
    if (r != 0 && first == 0) first = r;
  }
  ServerFilePtr folder;
  if (NewServerFile(&folder) != 0) return first != 0 ? first : kSrvErrNoMemory;
  e = folder->IByFID(static_cast<uint16_t>(volRef), static_cast<uint32_t>(dirId), nullptr);
  if (e.ok()) e = folder->DeleteFolder();
  if (!e.ok() && first == 0) first = e.code();
  return first;
}

// Homes being made now, by volume reference, bucket and upper-case name, with the home's
// directory id: a second creation of the same name meanwhile finds it in use, and is not
// taken for what a kill left.
std::map<std::string, int32_t>& HomesInProgress() {
  static std::map<std::string, int32_t> homes;
  return homes;
}

std::string HomeKey(int16_t volRef, int32_t bucket, const char* name) {
  std::string key = std::to_string(volRef) + ":" + std::to_string(bucket) + ":" + name;
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// Forgets the home [volRef:dirId] among those being made.
void EndInProgress(int16_t volRef, int32_t dirId) {
  const std::string prefix = std::to_string(volRef) + ":";
  for (auto it = HomesInProgress().begin(); it != HomesInProgress().end();) {
    if (it->second == dirId && it->first.compare(0, prefix.size(), prefix) == 0) it = HomesInProgress().erase(it);
    else ++it;
  }
}

// The bytes of a new desktop's container file listing its mailbox: the header with one
// sub-container, and the "MailBox" item (a Conference item, icon 23009, size 1 K, flag
// 0x0004) at [volume:mailDir].
KLErr DesktopBytes(int16_t volume, int32_t mailDir, std::vector<uint8_t>* out) {
  ItemRec item;
  NewItemParams p{};
  p.type = kObjConference;
  const unsigned char mailbox[] = "\x07" "MailBox";
  p.name = mailbox;
  const int32_t e = MakeItemRec(p, &item).code();
  if (e != 0) return e;
  item.SetU16(ItemRec::kIconId, kMailboxIcon);
  item.SetU16(ItemRec::kSizeK, 1);
  item.SetU16(ItemRec::kFlags, item.flags() | kMailboxItemFlags);
  item.SetI16(ItemRec::kFlagSlot, 0);
  item.SetU32(ItemRec::kUid, 0);
  ObjSpec where{};
  where.volume = volume;
  where.dirId = mailDir;
  std::memcpy(where.name, kInfoName, sizeof kInfoName);
  item.SetSpec(ItemRec::kLocation, where);
  DirHeader h = DirHeader::New(kObjDeskTop, 0);
  h.SetU16(DirHeader::kSubCount, 1);
  out->assign(h.bytes(), h.bytes() + kDirHeaderSize);
  out->resize(h.itemStart() + h.stride(), 0);
  std::memcpy(out->data() + h.itemStart(), item.bytes(), std::min<size_t>(h.stride(), kItemRecMax));
  return 0;
}

// The bucket folder for the next home: its directory id.
KLErr ChooseBucket(int16_t volume, int16_t volRef, int32_t users, int32_t* bucketDir) {
  SysProfile& profile = ServerSysProfile();
  const uint32_t people =
      profile.U32(SysProfile::kRegularUsers) + profile.U32(SysProfile::kRemoteUsers);
  const uint32_t limit = UserBucketLimit(people);
  int16_t bucket = profile.I16(SysProfile::kUserBucket);
  if (bucket < 0) bucket = 0;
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
      if (e == 0 && made) {
        profile.SetI16(SysProfile::kUserBucket, bucket);
        *bucketDir = dir;
        return 0;
      }
      if (e != 0 && e != kKLErrFileExists) return e;
    }
    if (e == 0 || e == kKLErrFileExists) {
      uint32_t count = 0;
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

KLErr OpenDirListFolder(int16_t volume, OCB** out) {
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

KLErr MakeUserFolder(int16_t volume, const unsigned char* folderName, int16_t* outVolume, int32_t* outDir,
                       UserProfile* profile, OCB** out, bool pending) {
  *outVolume = 0;
  *outDir = 0;
  if (out != nullptr) *out = nullptr;
  const int16_t volRef = GetVolRef(volume);
  if (volRef == kNoVolRef) return kSrvErrVolumeNotAvailable;
  if (folderName == nullptr || folderName[0] == 0 || folderName[0] > kObjNameMax) return kKLErrBadPath;
  int32_t users = 0;
  int32_t bucket = 0;
  int32_t e = UsersFolder(volRef, &users);
  if (e == 0) e = ChooseBucket(volume, volRef, users, &bucket);
  if (e != 0) return e;

  char name[kObjNameMax + 1];
  KLPToCStrN(name, folderName, kObjNameMax);
  const std::string key = HomeKey(volRef, bucket, name);
  if (HomesInProgress().count(key) != 0) return kSrvErrNameInUse;
  int32_t deskDir = bucket;
  if (GetDirID(volRef, &deskDir, folderName) != kSrvErrNotFound) {
    // A home is in use once its profile is in place; one without it is what a stopped
    // creation left, and is made afresh.
    if (UserProfileState(volume, static_cast<uint32_t>(deskDir)) == ProfileState::kInPlace) return kSrvErrNameInUse;
    e = RemoveTree(volRef, deskDir);
    LogErrorF("The home %s had been left without its profile and was removed", name, e);
    if (e != 0) return e;
  }
  bool made = false;
  deskDir = bucket;
  e = EnsureStoreFolder(volRef, bucket, name, &deskDir, &made);
  if (e == 0 && !made) return kSrvErrNameInUse;
  if (e != 0) return e;
  HomesInProgress()[key] = deskDir;

  // Inside out, each part whole and synced before the one that names it: the mailbox's
  // folder and container file, the desktop's container file listing it, and last the
  // profile that puts the home in use.
  int32_t mailDir = 0;
  OCB* desk = nullptr;
  std::vector<uint8_t> top;
  e = EnsureStoreFolder(volRef, deskDir, "MailBox", &mailDir, nullptr);
  if (e == 0) e = EnsureContainerFile(volRef, mailDir, kObjFolder);
  if (e == 0) e = DesktopBytes(volume, mailDir, &top);
  if (e == 0) {
    e = WriteServerFile(volRef, deskDir, "ENInfo", top.data(), static_cast<uint32_t>(top.size()), false).code();
  }
  if (e == 0) {
    profile->setMailbox(volume, static_cast<uint32_t>(mailDir));
    profile->setProfileFlags(profile->profileFlags() | kProfileHasMailbox);
    e = pending ? WriteNewProfile(volume, static_cast<uint32_t>(deskDir), profile)
                : UserProfileIO(volume, static_cast<uint32_t>(deskDir), false, profile, nullptr, kUserProfileSize);
  }
  if (e == 0 && out != nullptr) e = ObjOpen(ContainerId(volume, deskDir, kObjDeskTop), &desk, kAccessReadWrite, false, 0);
  if (e != 0) {
    if (desk != nullptr) (void)ItemsCloseBlock(&desk);
    (void)RemoveTree(volRef, deskDir);
    HomesInProgress().erase(key);
    return e;
  }
  if (!pending) HomesInProgress().erase(key);
  *outVolume = volume;
  *outDir = deskDir;
  if (out != nullptr) *out = desk;
  return 0;
}

void ForgetHomesInProgress() { HomesInProgress().clear(); }

KLErr CommitUserFolder(int16_t volume, int32_t dirId) {
  const int32_t e = CommitNewProfile(volume, static_cast<uint32_t>(dirId));
  if (e == 0) EndInProgress(GetVolRef(volume), dirId);
  return e;
}

KLErr RemoveUserFolder(int16_t volume, int32_t dirId) {
  const int16_t volRef = GetVolRef(volume);
  if (volRef == kNoVolRef) return kSrvErrVolumeNotAvailable;
  EndInProgress(volRef, dirId);
  return RemoveTree(volRef, dirId);
}

namespace {

// The folders the volume's deleted-users list names: they are the trash collection's to
// remove, and no stopped creation's. Read from the list's file as it is (the start has no
// open objects yet). A volume without the list names none; a list that is there but cannot
// be read answers nothing, so that no home is judged by a guess.
std::optional<std::set<int32_t>> DeletedUserFolders(int16_t volume, int16_t volRef, int32_t users) {
  std::set<int32_t> out;
  int32_t dul = users;
  static const unsigned char kList[] = "\x07" "DUL.Dir";
  static const unsigned char kInfo[] = "\x06" "ENInfo";
  const int32_t found = GetDirID(volRef, &dul, kList);
  if (found == kSrvErrNotFound) return out;
  ServerFilePtr file;
  if (found != 0 || PointServerFile(volume, dul, kInfo, &file) != 0) return std::nullopt;
  if (!file->Open(kKLRead, kKLShareNone).ok()) return std::nullopt;
  std::vector<uint8_t> bytes(file->GetSize());
  int32_t got = static_cast<int32_t>(bytes.size());
  const KLErr read = bytes.empty() ? KLErr(0) : file->ReadAt(bytes.data(), &got, 0, 0);
  (void)file->Close();
  if (!read.ok() || got != static_cast<int32_t>(bytes.size())) return std::nullopt;
  DirHeader h;
  if (!h.FromBytes(bytes.data(), bytes.size()) || CheckDirHeader(h, bytes.size()) != 0 || h.stride() == 0)
    return std::nullopt;
  for (size_t at = h.itemStart(); at + kItemFixedSize <= bytes.size(); at += h.stride()) {
    ItemRec r;
    std::memcpy(r.bytes(), bytes.data() + at, kItemFixedSize);
    const ObjSpec where = r.location();
    const auto dir = where.dirId;  // a copy: the record is packed
    if ((r.flags() & kItemPurged) == 0 && where.volume == volume) out.insert(dir);
  }
  return out;
}

}  // namespace

KLErr RecoverUserHomes(int16_t volume, const std::function<HomeVerdict(const HomeLeftover&)>& decide) {
  const int16_t volRef = GetVolRef(volume);
  if (volRef == kNoVolRef) return kSrvErrVolumeNotAvailable;
  int32_t users = 0;
  int32_t root = 0;
  int32_t e = GetVolRootDirID(volRef, &root);
  if (e != 0) return e;
  users = root;
  const unsigned char u[] = "\x01U";
  e = GetDirID(volRef, &users, u);
  if (e == kSrvErrNotFound) return 0;  // no homes yet
  if (e != 0) return e;
  auto subfolders = [](int16_t ref, int32_t dir) {
    std::vector<std::string> names;
    char path[kKLPathMax + 1];
    if (!FIDToPath(path, sizeof path, static_cast<uint16_t>(ref), static_cast<uint32_t>(dir), nullptr).ok()) return names;
    std::string base = path;
    if (!base.empty() && base.back() != '\\') base += '\\';
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((base + "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::string name = data.cFileName;
      if (name != "." && name != ".." && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) names.push_back(name);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return names;
  };
  const std::optional<std::set<int32_t>> listed = DeletedUserFolders(volume, volRef, users);
  if (!listed) {
    // Which homes are deleted users' is not known: none is finished or removed this time.
    LogMessage("The deleted-users list cannot be read; unfinished homes are left as they are until the next start");
    return 0;
  }
  const std::set<int32_t>& deleted = *listed;
  int32_t first = 0;
  for (const std::string& b : subfolders(volRef, users)) {
    if (b.empty() || !std::isdigit(static_cast<unsigned char>(b[0]))) continue;  // not a bucket (DUL.Dir)
    unsigned char pb[kObjNameMax + 1];
    KLCToPStrN(pb, b.c_str(), kObjNameMax);
    int32_t bucket = users;
    if (GetDirID(volRef, &bucket, pb) != 0) continue;
    for (const std::string& h : subfolders(volRef, bucket)) {
      unsigned char ph[kObjNameMax + 1];
      KLCToPStrN(ph, h.c_str(), kObjNameMax);
      int32_t home = bucket;
      if (GetDirID(volRef, &home, ph) != 0 || deleted.count(home) != 0) continue;
      const ProfileState state = UserProfileState(volume, static_cast<uint32_t>(home));
      if (state == ProfileState::kInPlace) continue;
      const HomeLeftover left{ph, volume, home, state == ProfileState::kWaiting};
      int32_t r = 0;
      if (left.profileWritten && decide && decide(left) == HomeVerdict::kFinish) {
        r = CommitNewProfile(volume, static_cast<uint32_t>(home));
        LogErrorF("The creation of the home %s had stopped before its profile was in place; it was finished",
                  h.c_str(), r);
      } else {
        r = RemoveTree(volRef, home);
        LogErrorF("The home %s had been left unfinished by a stopped creation and was removed", h.c_str(), r);
      }
      if (r != 0 && first == 0) first = r;
    }
  }
  return first;
}
