// Users' home folders: a new user's desktop with its mailbox and profile, placed in a
// bucket folder of the volume's "U" folder; and the deleted-users container "DUL.Dir".
#pragma once

#include <cstdint>

struct OCB;
class UserProfile;

// Opens the container "DUL.Dir" of the volume's "U" folder (read and write); a missing
// folder or container file is made first. 0 with *out the block; 1070 for a volume that is
// not mounted; the codes of the folder lookup, the creation and ObjOpen (*out null).
int32_t OpenDirListFolder(int16_t volume, OCB** out);

// A new user's home on `volume`:
//   - the bucket: starting at the system profile's bucket number (which only grows), a
//     missing bucket folder is made; one that exists is used while it holds fewer entries
//     than UserBucketLimit of the post office's users (regular plus remote), else the
//     next is tried (one that appears meanwhile too);
//   - in it the folder `folderName` (length-prefixed) with a DeskTop container; 1080 when
//     the bucket holds that name already (nothing made);
//   - inside it the Folder container "MailBox", listed on the desktop by a Conference item
//     "MailBox" (icon 23009, size 1 K, flag 0x0004);
//   - the profile gets the mailbox's volume and directory id and profile flag 0x0001, and is
//     written as the profile file "ENProf" in the desktop's folder.
// 0 with *outVolume, *outDir (the desktop's folder) and *out (the desktop's block, open for
// reading and writing; may be null to close it). On failure whatever was made is removed
// again and the outputs are 0 / null; the codes of the steps (1070 volume not mounted, the
// file layer's, AddItemRec's, UserProfileIO's, ObjOpen's).
int32_t MakeUserFolder(int16_t volume, const unsigned char* folderName, int16_t* outVolume, int32_t* outDir,
                       UserProfile* profile, OCB** out);
