// Users' home folders: a new user's desktop with its mailbox and profile, placed in a
// bucket folder of the volume's "U" folder; and the deleted-users container "DUL.Dir".
#pragma once

#include "runtime/klerr.h"
#include <cstdint>
#include <functional>

struct OCB;
class UserProfile;

// Opens the container "DUL.Dir" of the volume's "U" folder (read and write); a missing
// folder or container file is made first. 0 with *out the block; 1070 for a volume that is
// not mounted; the codes of the folder lookup, the creation and ObjOpen (*out null).
KLErr OpenDirListFolder(int16_t volume, OCB** out);

// A new user's home on `volume`:
//   - the bucket: starting at the system profile's bucket number (which only grows), a
//     missing bucket folder is made; one that exists is used while it holds fewer entries
//     than UserBucketLimit of the post office's users (regular plus remote), else the
//     next is tried (one that appears meanwhile too);
//   - in it the folder `folderName` (length-prefixed) with a DeskTop container; 1080 when
//     the bucket holds a home of that name whose profile is in place, or one is being made
//     (nothing made). A folder of that name without its profile is what a stopped creation
//     left: it is removed (logged) and the home made afresh;
//   - inside it the Folder container "MailBox", listed on the desktop by a Conference item
//     "MailBox" (icon 23009, size 1 K, flag 0x0004);
//   - the profile gets the mailbox's volume and directory id and profile flag 0x0001, and is
//     written as the profile file "ENProf" in the desktop's folder, last: a home is in use
//     once its profile is in place. With `pending` the profile is left waiting beside its
//     name (WriteNewProfile): the caller puts it in place with CommitUserFolder once the
//     user is entered elsewhere, or takes the home out with RemoveUserFolder.
// Each part is written whole and synced before the one that names it.
// 0 with *outVolume, *outDir (the desktop's folder) and *out (the desktop's block, open for
// reading and writing; may be null to close it). On failure whatever was made is removed
// again and the outputs are 0 / null; the codes of the steps (1070 volume not mounted, the
// file layer's, UserProfileIO's, ObjOpen's).
KLErr MakeUserFolder(int16_t volume, const unsigned char* folderName, int16_t* outVolume, int32_t* outDir,
                       UserProfile* profile, OCB** out, bool pending = false);
// Puts the waiting profile of a home made with `pending` in place: the home is in use. 0 or
// the file layer's code (the home then stays waiting).
KLErr CommitUserFolder(int16_t volume, int32_t dirId);
// Removes a home (the folder [volume:dirId] with everything in it). 0, 1070 or the first
// failure.
KLErr RemoveUserFolder(int16_t volume, int32_t dirId);

// Forgets the homes being made (the end of the server).
void ForgetHomesInProgress();

// A home in a bucket of "U" whose profile is not in place: what a stopped creation left.
struct HomeLeftover {
  const unsigned char* name;  // the home folder's name, length-prefixed
  int16_t volume;
  int32_t dirId;
  bool profileWritten;  // a whole profile waits beside its name: the creation had got that far
};
enum class HomeVerdict { kFinish, kRemove };
// The start's part: every home of `volume` left without its profile is removed (not a home
// the volume's deleted-users list names: the trash collection removes those), or, when its
// profile waits whole and `decide` answers kFinish (the user it was made for is entered),
// finished by putting the profile in place. Each is logged once with what was done. 0, 1070,
// or the first failure (the rest are still done).
KLErr RecoverUserHomes(int16_t volume, const std::function<HomeVerdict(const HomeLeftover&)>& decide);
