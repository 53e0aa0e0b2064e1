// The desk server's home gateway document: the typed folders of the administrator's desktop
// that hold it ("Gateways") and the conferences made on demand ("Conferences"), the identity
// the home server gives it at every login (its document, directory entry and table entry
// renamed together), and the owner's names the home server sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/klerr.h"

struct OCB;
class ItemRec;

inline constexpr int32_t kTypedConferences = 5;
inline constexpr int32_t kTypedGateways = 6;

// The administrator's folder of a kind (5 "Conferences", 6 "Gateways"), open read-write: 0 and
// *out; 1081 when it is missing ("Typed folder missing"); the directory's or the open's code.
KLErr OpenTypedFolder(int32_t kind, OCB** out);

// Brings the home gateway in line: a `siteId` other than 0 and the entry's is written into
// field 1208 of its document ("Set DSV HostID to %ld"), which is installed again; a `name`
// (null: none) that differs from the gateway's, case ignored, renames the document and the
// gateway ("Set DSV GW Name to %#s", at most 23 characters; a failure logs "DSV: Could not
// rename DSV gateway"). With `item` the document's item record is copied out (before a
// rename). 0; 1081 without a home gateway or its document.
KLErr UpdateHomeGateway(uint32_t siteId, const std::string* name, ItemRec* item);
// At every login to the home server: its site id and site name become the home gateway's.
void SyncHomeGatewayIdentity(uint32_t siteId, const std::string& siteName);

// A conference the home server's mail names that this server does not keep ("Creating: %#s"
// on the console): made in the "Conferences" folder, entered in the directory under its name,
// and linked into the home gateway's mailbox. Name type 2 makes a plain conference; the
// conference kinds 17, 18 and 20 make conferences of kind 21, 22 and 23. 0; 1081 without the
// folder or a home gateway; the store's and directory's codes ("Create conference: %#s").
KLErr CreateLocalConference(uint8_t nameType, const unsigned char* name);

// A part of the home server's site object (id -3; `record` an object data record of `size`
// bytes): its tagged fields 7001 first name, 7002 initials and 7003 last name, in the home
// server's `codePage`, become the owner's names when any differs (the entry re-indexed, the
// owner's sessions told). Fields 7004 and 7005 are read and kept by nobody. 0 when nothing
// changed or it changed; 1003 without an owner ("DSV: Verify user name"); 1050 for fields
// that run past the part; the directory's codes ("DSV: Delete user name", "DSV: Update user
// name"), the entry staying as it was when it could not be taken out.
KLErr ApplyHomeDirectoryUpdate(const uint8_t* record, size_t size, uint16_t codePage);

// Writes a record's fields (through `map`) into the gateway document `item` names and installs
// it again under the item's name: 0, the save's or the install's code.
struct FieldMapEntry;
KLErr SaveGatewayFields(const ItemRec& item, const uint8_t* record, size_t size, const FieldMapEntry* map);

// Renames a gateway document's directory entry (name type 4, its last name) and its table
// entry after the gateway document `item`. 0 (nothing for a document no gateway was installed
// from); 1080 a name in use by another entry or gateway; the directory's codes. Renaming the
// document itself is the caller's.
KLErr RenameGatewayEntry(const ItemRec& item, const unsigned char* newName);

// The home link's hooks: a new gateway name must be free in the directory (`nameUnique`
// answers 0 or 1080 for an entry's id and a name; null checks only the gateway table), and
// conferences are made on demand for the home gateway's mail.
void InstallHomeGatewayHooks(KLErr (*nameUnique)(uint32_t cid, const unsigned char* name));
