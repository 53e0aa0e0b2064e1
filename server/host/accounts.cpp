#include "server/host/accounts.h"

#include <cstring>
#include <vector>

#include "runtime/klbytes.h"
#include "runtime/klsys.h"
#include "server/log/srvlog.h"
#include "server/service/login.h"
#include "server/store/adminchk.h"
#include "server/store/posetup.h"
#include "server/store/profformat.h"
#include "server/store/srvfile.h"
#include "server/store/userhome.h"
#include "server/store/userprofile.h"

namespace {

constexpr char kFileName[] = "LocalUsers";
constexpr char kMagic[] = "VLU1";

struct Entry {
  unsigned char id[16] = {};
  int16_t volume = 0;
  uint32_t dirId = 0;
  uint8_t kind = 1;
};

int32_t ReadEntries(std::vector<Entry>* out) {
  out->clear();
  int16_t ref = 0;
  int32_t root = 0;
  int32_t e = PostOfficeRoot(&ref, &root);
  if (e != 0) return e;
  std::vector<uint8_t> bytes(kLocalUsersHead + kLocalUserSize * kLocalUsersMax);
  uint32_t got = 0;
  const KLErr r = ReadServerFile(ref, root, kFileName, bytes.data(), static_cast<uint32_t>(bytes.size()), &got);
  if (r.code() == 4105) return 0;
  if (!r.ok()) return r.code();
  KLByteReader in(bytes.data(), got, KLByteOrder::kLittle);
  if (got < kLocalUsersHead || std::memcmp(bytes.data(), kMagic, 4) != 0) return 1050;
  in.Skip(4);
  const uint16_t count = in.U16();
  if (count > kLocalUsersMax || in.remaining() < count * kLocalUserSize) return 1050;
  for (uint16_t i = 0; i < count; ++i) {
    Entry entry;
    in.Bytes(entry.id, 16);
    entry.volume = in.I16();
    entry.dirId = in.U32();
    entry.kind = in.U8();
    in.Skip(1);
    if (entry.id[0] == 0 || entry.id[0] > 15) return 1050;
    out->push_back(entry);
  }
  return in.ok() ? 0 : 1050;
}

int32_t WriteEntries(const std::vector<Entry>& entries) {
  int16_t ref = 0;
  int32_t root = 0;
  int32_t e = PostOfficeRoot(&ref, &root);
  if (e != 0) return e;
  std::vector<uint8_t> bytes(kLocalUsersHead + kLocalUserSize * entries.size());
  KLByteWriter out(bytes.data(), bytes.size(), KLByteOrder::kLittle);
  out.Bytes(kMagic, 4);
  out.U16(static_cast<uint16_t>(entries.size()));
  for (const Entry& entry : entries) {
    out.Bytes(entry.id, 16);
    out.I16(entry.volume);
    out.U32(entry.dirId);
    out.U8(entry.kind);
    out.U8(0);
  }
  return WriteServerFile(ref, root, kFileName, bytes.data(), static_cast<uint32_t>(bytes.size()), false).code();
}

bool SameId(const unsigned char* a, const unsigned char* b) { return KLPStrCompare(a, b) == 0; }

int32_t FindHook(const unsigned char* userId, LoginAccount* out) {
  int16_t volume = 0;
  uint32_t dir = 0;
  uint8_t kind = 0;
  int32_t e = FindLocalUser(userId, &volume, &dir, &kind);
  if (e != 0) return e;
  UserProfile profile;
  e = UserProfileIO(volume, dir, true, &profile, nullptr, kUserProfileSize);
  if (e != 0) {
    LogError("User profile missing or damaged", e);
    return e;
  }
  out->volume = volume;
  out->dirId = dir;
  out->nameKind = kind;
  out->admin = AdminName()[0] != 0 && SameId(userId, AdminName());
  profile.GetPStr(UserProfile::kPassword, kPasswordField, out->password);
  out->lastLogin = profile.U32(UserProfile::kLastUse);
  out->usedToday = profile.U32(UserProfile::kUsedToday);
  out->user.SetU8(CR::kNameType, kind);
  out->user.SetI16(CR::kVolume, volume);
  out->user.SetU32(CR::kDirId, dir);
  out->user.setUserId(userId);
  std::memset(profile.bytes() + UserProfile::kPassword, 0, kPasswordField * 2);
  out->profile = profile;
  std::memset(profile.bytes() + UserProfile::kPassword, 0, kPasswordField * 2);
  return 0;
}

int32_t NoteHook(const unsigned char* userId, uint32_t now) {
  int16_t volume = 0;
  uint32_t dir = 0;
  uint8_t kind = 0;
  int32_t e = FindLocalUser(userId, &volume, &dir, &kind);
  if (e != 0) return e;
  UserProfile profile;
  e = UserProfileIO(volume, dir, true, &profile, nullptr, kUserProfileSize);
  if (e != 0) return e;
  profile.SetU32(UserProfile::kLastUse, now);
  e = UserProfileIO(volume, dir, false, &profile, nullptr, kUserProfileSize);
  std::memset(profile.bytes() + UserProfile::kPassword, 0, kPasswordField * 2);
  return e;
}

}  // namespace

int32_t FindLocalUser(const unsigned char* userId, int16_t* volume, uint32_t* dirId, uint8_t* nameKind) {
  std::vector<Entry> entries;
  const int32_t e = ReadEntries(&entries);
  if (e != 0) return e;
  for (const Entry& entry : entries) {
    if (!SameId(entry.id, userId)) continue;
    *volume = entry.volume;
    *dirId = entry.dirId;
    *nameKind = entry.kind;
    return 0;
  }
  return 1003;
}

int32_t CreateLocalUser(const unsigned char* userId, const unsigned char* password, bool loginRight) {
  if (userId[0] == 0 || userId[0] > 15 || password[0] == 0 || password[0] > 12) return 1050;
  std::vector<Entry> entries;
  int32_t e = ReadEntries(&entries);
  if (e != 0) return e;
  for (const Entry& entry : entries)
    if (SameId(entry.id, userId)) return 1080;
  if (entries.size() >= kLocalUsersMax) return 1018;
  UserProfile profile;
  profile.SetPStr(UserProfile::kPassword, kPasswordField, password);
  if (loginRight) {
    UserPrivileges privileges = profile.privileges();
    privileges.SetU16(UserPrivileges::kAllow, 0x0003);
    profile.setPrivileges(privileges);
  }
  int16_t volume = 0;
  int32_t dir = 0;
  e = MakeUserFolder(1, userId, &volume, &dir, &profile, nullptr);
  std::memset(profile.bytes() + UserProfile::kPassword, 0, kPasswordField);
  if (e != 0) return e;
  Entry entry;
  std::memcpy(entry.id, userId, userId[0] + 1u);
  entry.volume = volume;
  entry.dirId = static_cast<uint32_t>(dir);
  entries.push_back(entry);
  return WriteEntries(entries);
}

void InstallLocalUserHooks() {
  LoginAccountHooks hooks{&FindHook, &NoteHook};
  SetLoginAccountHooks(&hooks);
}
