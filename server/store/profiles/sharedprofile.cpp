/*
 * Shares one profile in memory among its holders by counting them, and writes it back when the
 * last one lets go. GetUserProfile finds or reads the entry, SaveUserProfile writes it at once,
 * and ReleaseUserProfile writes and removes it. A write that meets a full disk marks the entry
 * owed, and it may then stay with a count of 0 until WriteOwedUserProfiles settles it or a new
 * holder takes it up. Sessions reach the same counting through AttachSessionProfile and
 * ReleaseSessionProfile.
 */
#include "server/store/profiles/sharedprofile.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "runtime/klfile/klfile.h"
#include "server/store/volumes/srvfile.h"
#include "server/log/srvlog.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"

namespace {

// The profile sits behind its own pointer, so a UserProfileRef handed out stays valid when the
// vector grows or shifts. Pointers and iterators to Held itself do not.
struct Held {
  int16_t volume;
  uint32_t dirId;
  std::unique_ptr<UserProfileRef> ref;
  bool owed = false;  // changed in memory, the disk full when it was to be written
};

std::vector<Held>& Registry() {
  static std::vector<Held> held;
  return held;
}

Held* ByFolder(int16_t volume, uint32_t dirId) {
  for (Held& h : Registry())
    if (h.volume == volume && h.dirId == dirId) return &h;
  return nullptr;
}

// Compares addresses only and does not read through `ref`.
std::vector<Held>::iterator ByRef(const UserProfileRef* ref) {
  return std::find_if(Registry().begin(), Registry().end(), [ref](const Held& h) { return h.ref.get() == ref; });
}

KLErr Write(const Held& h) {
  return UserProfileIO(h.volume, h.dirId, false, nullptr, h.ref.get(), kUserProfileSize);
}

// Writes a held profile; a full disk keeps it owed in memory (logged once while owed), to be
// written by WriteOwedUserProfiles. The write's code.
KLErr WriteOrOwe(Held& h) {
  // A failure other than a full disk leaves the flag alone, so an entry already owed stays owed
  // and ReleaseUserProfile keeps it.
  const KLErr e = Write(h);
  if (e.ok()) {
    h.owed = false;
  } else if (e.code() == kKLErrDiskFull && !h.owed) {
    h.owed = true;
    LogError("User profile kept in memory until the disk takes it", e.code());
  }
  return e;
}

// A profile whose changes will never reach the disk: the one line that says so names the
// user's folder (the console and the event log get the server log's lines too).
void ReportLost(const Held& h, int32_t code) {
  char path[512];
  ObjPathText(h.volume, static_cast<int32_t>(h.dirId), nullptr, path, sizeof path - 1);
  if (path[0] == 0)
    std::snprintf(path, sizeof path, "[%d,%lu]", static_cast<int>(h.volume), static_cast<unsigned long>(h.dirId));
  LogErrorF("Unable to save user profile of %s: its changes are lost", path, code);
}

}  // namespace

KLErr GetUserProfile(int16_t volume, uint32_t dirId, UserProfileRef** out) {
  *out = nullptr;
  // An owed entry that nobody holds is found here as well: its count goes from 0 to 1, and the new
  // holder sees the unsaved changes instead of the older file.
  if (Held* h = ByFolder(volume, dirId)) {
    ++h->ref->refCount;
    *out = h->ref.get();
    return 0;
  }
  // This path adds no count, so the new object must arrive already counted for its first holder.
  // It enters the registry only after a good read; on failure the unique_ptr frees it.
  std::unique_ptr<UserProfileRef> ref(new (std::nothrow) UserProfileRef(NewUserProfileRef(true)));
  if (ref == nullptr) return kSrvErrNoMemory;
  const int32_t e = UserProfileIO(volume, dirId, true, nullptr, ref.get(), kUserProfileSize);
  if (e != 0) return e;
  try {
    Registry().push_back(Held{volume, dirId, std::move(ref)});
  } catch (const std::bad_alloc&) {
    return kSrvErrNoMemory;
  }
  *out = Registry().back().ref.get();
  return 0;
}

UserProfileRef* FindSessionUserProfile(uint32_t clientId) {
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    const SessionRec* s = SessionTable.records[i];
    // The count is raised before the pointer is returned, so the caller owes one
    // ReleaseUserProfile for it.
    if (s != nullptr && s->profile != nullptr && SessionLoggedIn(*s) && s->userId == clientId) {
      RetainUserProfile(s->profile);
      return s->profile;
    }
  }
  return nullptr;
}

void RetainUserProfile(UserProfileRef* ref) {
  if (ref != nullptr) ++ref->refCount;
}

KLErr SaveUserProfile(UserProfileRef* ref) {
  const auto it = ByRef(ref);
  if (it == Registry().end()) return kSrvErrInternal;
  return WriteOrOwe(*it);
}

KLErr ReleaseUserProfile(UserProfileRef** ref) {
  UserProfileRef* r = *ref;
  *ref = nullptr;
  if (r == nullptr) return 0;
  // With two holders the first release only lowers the count to 1 and writes nothing; the second
  // one writes. Changes made by either are in the shared copy until then.
  if (r->refCount > 1) {
    --r->refCount;
    return 0;
  }
  const auto it = ByRef(r);
  if (it == Registry().end()) return kSrvErrInternal;
  const int32_t e = WriteOrOwe(*it).code();
  if (it->owed) {
    // Nobody holds it, but its changes are not lost: it stays until the disk takes it. The
    // caller still hears that they are not on the disk yet (a crash before then loses them).
    r->refCount = 0;
    return e;
  }
  if (e != 0) ReportLost(*it, e);
  Registry().erase(it);
  return e;
}

uint32_t WriteOwedUserProfiles() {
  uint32_t written = 0;
  for (auto it = Registry().begin(); it != Registry().end();) {
    if (!it->owed) {
      ++it;
      continue;
    }
    // Write is called directly because the owed flag is settled below, and a disk that is still
    // full should not be logged again.
    const KLErr e = Write(*it);
    if (!e.ok() && e.code() == kKLErrDiskFull) {
      ++it;
      continue;
    }
    if (e.ok()) {
      ++written;
    } else {
      ReportLost(*it, e.code());
    }
    // Cleared after a lost write too. If the profile still has holders it stays in the registry,
    // and their next save or last release tries the disk again.
    it->owed = false;
    it = it->ref->refCount == 0 ? Registry().erase(it) : it + 1;
  }
  if (written != 0) LogPrintf("%u user profiles kept in memory for a full disk are saved", static_cast<unsigned>(written));
  return written;
}

bool CopyHeldUserProfile(int16_t volume, uint32_t dirId, UserProfile* out) {
  const Held* h = ByFolder(volume, dirId);
  if (h == nullptr) return false;
  *out = h->ref->profile;
  uint32_t when = 0;
  if (KeptProfileLastUse(volume, dirId, &when)) out->SetU32(UserProfile::kLastUse, when);
  return true;
}

// An owed profile with no holders also answers 0, although CopyHeldUserProfile still finds it.
uint32_t UserProfileHolders(int16_t volume, uint32_t dirId) {
  const Held* h = ByFolder(volume, dirId);
  return h != nullptr ? h->ref->refCount : 0;
}

bool HeldUserProfileFolder(const UserProfileRef* ref, int16_t* volume, uint32_t* dirId) {
  const auto it = ByRef(ref);
  if (it == Registry().end()) return false;
  *volume = it->volume;
  *dirId = it->dirId;
  return true;
}

void ReleaseAllUserProfiles() {
  for (const Held& h : Registry()) {
    // Written whatever the count, and not through WriteOrOwe: the registry is emptied next, so
    // nothing can stay owed and even a full disk is reported as a loss.
    const int32_t e = Write(h);
    if (e != 0) ReportLost(h, e);
  }
  Registry().clear();
}

KLErr AttachSessionProfile(SessionRec* session, int16_t volume, uint32_t dirId) {
  // Releasing comes first even for the same folder, so a sole holder's profile is written and then
  // read again, unless it stayed owed.
  ReleaseSessionProfile(session);
  return GetUserProfile(volume, dirId, &session->profile);
}

namespace {
void (*gSessionUserDrop)(SessionRec*) = nullptr;
}  // namespace

void SetSessionUserDropHook(void (*hook)(SessionRec* session)) { gSessionUserDrop = hook; }

void ReleaseSessionProfile(SessionRec* session) {
  // The hook runs before the release, while session->profile is still set, and also for a session
  // that has no profile.
  if (gSessionUserDrop != nullptr) gSessionUserDrop(session);
  (void)ReleaseUserProfile(&session->profile);
}
