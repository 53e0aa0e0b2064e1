// The trash collection's audit of one user's profile and of the privilege-group lists.
#include <algorithm>
#include <cstring>
#include <vector>

#include "runtime/klbytes.h"
#include "runtime/klstring.h"
#include "runtime/kltaskhooks.h"
#include "server/fid/folderfile.h"
#include "server/log/srvlog.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/privileges.h"
#include "server/store/trash/conftable.h"
#include "server/store/items/itemrec.h"
#include "server/store/trash/objdelete.h"
#include "server/store/access/privgroups.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/objects/openobj.h"
#include "server/store/volumes/srvfile.h"
#include "server/store/profiles/sysprofile.h"
#include "server/store/trash/trash.h"
#include "server/store/trash/trashrun.h"
#include "server/store/profiles/userprofile.h"

namespace {

inline constexpr uint32_t kSecondsPerDay = 86400;

// Whether a session holds the user's profile: the audit then leaves it to that session.
bool ProfileHeld(uint32_t clientId) {
  // Table slots may be null, and a session without a profile or not logged in does not count, even
  // when its user id matches.
  for (uint32_t i = 0; i < SessionTable.count; ++i) {
    const SessionRec* s = SessionTable.records[i];
    if (s != nullptr && s->profile != nullptr && SessionLoggedIn(*s) && s->userId == clientId) return true;
  }
  return false;
}

// The modification date of the profile file stands in for a creation date the profile lacks. 0
// when the file cannot be addressed.
KLSeconds ProfileFileTime(const TrashUser& user) {
  ServerFilePtr file;
  // The length byte and the letters are separate literals because E is a hex digit: written
  // together, the escape would take it in as part of the number.
  const unsigned char name[] = "\x06" "ENProf";
  if (PointServerFile(user.volume, user.dirId, name, &file) != 0) return 0;
  return file->GetModificationDate();
}

// Drops entries of folders that are gone and repairs last-read marks past the server's next
// unique id. True when the table changed.
bool AuditUnreadTable(const TrashUser& user, UserProfileRef* ref) {
  // Pages are moved and the vector resized below, so the lock is held from here to the single
  // unlock at the end. On a timeout the table stays as it is, and false lets the caller save its
  // other changes.
  if (!WaitURTTLock(ref)) {
    LogErrorF("Audit: Lock timeout auditing profile for user \"%#s\".", user.name, 0);
    return false;
  }
  std::vector<uint8_t>& t = ref->unreadTable;
  bool changed = false;
  if (t.size() >= kUnreadHeadSize) {
    // The head starts with a little-endian signed page count. A negative count is taken as 0, and
    // a count larger than the buffer can hold is cut to the pages really there: a stored 10 with
    // room for 4 gives 4.
    const int16_t stored = static_cast<int16_t>(t[0] | (t[1] << 8));
    const size_t pages = std::min<size_t>(stored < 0 ? 0 : static_cast<size_t>(stored),
                                          (t.size() - kUnreadHeadSize) / kUnreadPageSize);
    const uint32_t nextUid = UIDCounter();
    size_t kept = 0;
    for (size_t i = 0; i < pages; ++i) {
      KLTaskYield();
      uint8_t* page = t.data() + kUnreadHeadSize + i * kUnreadPageSize;
      KLByteReader entry(page, kUnreadPageSize, KLByteOrder::kLittle);
      const auto volume = static_cast<int16_t>(entry.U16At(kUnreadEntryVolume));
      const auto dirId = static_cast<int32_t>(entry.U32At(kUnreadEntryDir));
      uint32_t base = entry.U32At(kUnreadEntryBase);
      uint32_t value = 0;
      const bool listed = ConfTableFind(volume, dirId, &value);
      // A listed folder is dropped when its table value is 0. An unlisted one has to be looked up,
      // and FolderGone answers false for an unavailable volume, so marks for an offline volume
      // survive.
      if ((listed && value == 0) || (!listed && FolderGone(volume, dirId))) {
        if (gStoreDebugLevel >= 5) LogPrintf("Purging (%d,%ld) from user profile", volume, static_cast<int32_t>(dirId));
        changed = true;
        continue;
      }
      // A counter of 0 turns the repair off. With a next id of 500 and a mark of 620, a listed
      // folder whose value is 480 gets 480; a listed value of 700, or an unlisted folder, gives
      // 499.
      if (nextUid != 0 && base >= nextUid) {
        // A mark no item has reached yet would hide every new item as read.
        if (listed) {
          base = value < nextUid ? value : nextUid - 1;
          LogErrorF("User: %#s. Conference unread flags needed minor repair", user.name, 0);
        } else {
          base = nextUid - 1;
          LogErrorF("User: %#s. Mailbox/Calendar unread flags needed minor repair", user.name, 0);
        }
        // The repair is written into the page before the page is moved, so that the move below
        // carries the new mark along.
        KLByteWriter::Over(page, kUnreadPageSize, KLByteOrder::kLittle).U32At(kUnreadEntryBase, base);
        changed = true;
      }
      // Kept pages close up over dropped ones. With page 1 of 0, 1, 2 dropped, page 2 moves to
      // slot 1. The target slot lies before the source, so no unread page is overwritten.
      if (kept != i) std::memmove(t.data() + kUnreadHeadSize + kept * kUnreadPageSize, page, kUnreadPageSize);
      ++kept;
    }
    // Bytes left over behind the last whole page also lead here, even when no page was dropped.
    if (kept != pages || t.size() != kUnreadHeadSize + kept * kUnreadPageSize) {
      t.resize(kUnreadHeadSize + kept * kUnreadPageSize);
      t[0] = static_cast<uint8_t>(kept & 0xFF);
      t[1] = static_cast<uint8_t>(kept >> 8);
      t[2] = 0xFF;  // the folder found last is no longer known
      t[3] = 0xFF;
      changed = true;
    }
  }
  UnlockURTT(ref);
  return changed;
}

}  // namespace

// Copies the groups that still exist into a zeroed field of the same size and puts that over the
// list only if a group was dropped; otherwise the list stays byte for byte as it was. `list` must
// have at least `field` bytes.
bool RemoveDeletedPGs(uint8_t* list, size_t field) {
  std::vector<uint8_t> kept(field, 0);
  size_t pos = 1;
  bool dropped = false;
  for (int32_t g; (g = PGNextIndex(list, field, &pos)) >= 0;) {
    if (IsPGFree(g)) {
      dropped = true;
      continue;
    }
    (void)PGAppendIndex(kept.data(), field, g, field);
  }
  if (dropped) std::memcpy(list, kept.data(), field);
  return dropped;
}

// Reads the profile, gathers repairs in `changed` and writes once at the end. *auditWord is set as
// soon as the profile is read, also for a profile then left alone, but stays untouched when the
// read fails. The result is the code of the read or of the write.
KLErr AuditUserProfile(const TrashUser& user, KLSeconds now, uint64_t diskUseK, bool diskUseValid,
                         bool* deleteUser, uint32_t* auditWord) {
  *deleteUser = false;
  UserProfileRef ref = NewUserProfileRef(true);
  int32_t rc = UserProfileIO(user.volume, static_cast<uint32_t>(user.dirId), true, nullptr, &ref, kUserProfileSize);
  if (rc != 0) return rc;
  UserProfile& p = ref.profile;
  *auditWord = p.U32(UserProfile::kAuditWord);
  if (p.hasTable() == 0) {
    LogError("Profile audit incompatible", 0);
    return 0;
  }
  // This test has to come before the first repair, since writing this copy would compete with the
  // one the session holds.
  if (ProfileHeld(user.clientId)) return 0;

  bool changed = false;
  if (p.U32(UserProfile::kCreated) == 0) {
    p.SetU32(UserProfile::kCreated, static_cast<uint32_t>(ProfileFileTime(user)));
    changed = true;
  }
  // A day has 86400 seconds, so a larger value cannot be one day's use and starts again at 0;
  // exactly 86400 is kept.
  if (p.U32(UserProfile::kUsedToday) > kSecondsPerDay) {
    p.SetU32(UserProfile::kUsedToday, 0);
    changed = true;
  }
  if (diskUseValid) {
    // The field has 32 bits. A larger total is stored as the largest value instead of wrapping:
    // 5368709120 K becomes 4294967295.
    const uint32_t used = diskUseK > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(diskUseK);
    if (p.diskUse() != used) {
      p.setDiskUse(used);
      changed = true;
    }
  }
  const unsigned char* admin = AdminName();
  const bool isAdmin = admin != nullptr && admin[0] != 0 && KLCompareStrings(admin, user.name) == 0;
  // The administrator and users of class 4 are passed over both for the quota update and for
  // expiry.
  if (!isAdmin && user.userClass != 4) {
    const uint32_t lastUse = p.U32(UserProfile::kLastUse);
    // A user who has not used the account yet is judged from the creation time.
    const uint64_t last = lastUse != 0 ? lastUse : p.U32(UserProfile::kCreated);
    // A last use at or after `now` is left out here, because the unsigned subtraction below would
    // wrap to a huge number of idle days.
    if (static_cast<uint64_t>(now) > last) {
      UserPrivileges privs;
      GetUserPrivs(&privs, &p, user.record, 0, false, false, nullptr, nullptr);
      if (p.U32(UserProfile::kEffectiveQuota) != privs.diskQuota()) {
        p.SetU32(UserProfile::kEffectiveQuota, privs.diskQuota());
        changed = true;
      }
      const uint32_t expiryDays = ServerSysProfile().U16(SysProfile::kUserExpiryDays);
      // Days are counted in 64 bits: a last use far in the past never wraps to "recent".
      const uint64_t idleDays = (static_cast<uint64_t>(now) - last) / kSecondsPerDay;
      // Whole days count, and the limit itself is still allowed: with 30 expiry days, 30 days and
      // 23 hours give 30 and the user stays, while 31 full days expire. A limit of 0 turns expiry
      // off.
      if (expiryDays != 0 && idleDays > expiryDays && (privs.word6() & kPriv2NeverExpires) == 0) {
        LogErrorF("User %#s has expired. Deleted.", user.name, 0);
        *deleteUser = true;
        // Returning here skips the final write, so repairs made above are not saved for a user
        // about to be deleted.
        return 0;
      }
    }
  }
  // A mailbox folder does not belong in the conference table. Taking it out changes that table and
  // not the profile, so `changed` is left alone. It happens before the unread audit, which looks
  // folders up in the same table.
  if (p.mailboxDir() != 0 && ConfTableRemove(p.mailboxVolume(), static_cast<int32_t>(p.mailboxDir()))) {
    LogErrorF("Audit: Repairing SysIDTable (user %#s)", user.name, 0);
  }
  if (AuditUnreadTable(user, &ref)) changed = true;
  if (!changed) return 0;
  return UserProfileIO(user.volume, static_cast<uint32_t>(user.dirId), false, nullptr, &ref, kUserProfileSize);
}
