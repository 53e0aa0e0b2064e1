// A user's mail accounts: up to five accounts of another mail service, kept in the form data
// of the object "USERCFG" (a form document of form 68) in the user's home folder. A directory
// entry with any account used carries bit 8 of its name-type word, so that site
// synchronisation sends its accounts along.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/klerr.h"
#include "server/store/format/objectid.h"
#include "server/store/format/objformat.h"

class CR;
struct OCB;

inline constexpr int16_t kUserCfgFormId = 68;
inline constexpr uint16_t kNameTypeMailAccounts = 0x0100;  // bit 8 of the name-type word

// Five accounts of 216 bytes; account n's texts (length-prefixed, trimmed when read): its
// first field (63 characters) at +0, the second (31) at +64, the third (19) at +96, the fourth
// (99) at +116; form fields 2000 + 10n to 2003 + 10n. An account is used when its second text
// is not empty.
struct MailAccountsLayout {
  enum : size_t { kAccounts = 5, kAccountSize = 216, kFirst = 0, kSecond = 64, kThird = 96, kFourth = 116,
                  kSize = kAccounts * kAccountSize };
};
using MailAccounts = LeRecord<MailAccountsLayout::kSize>;

// The USERCFG object of an entry's home folder.
void MakeUserCfgId(const CR& record, ObjectId* out);
// The USERCFG object of the user with `userId` and its form id: 0; 1003 no such entry; 1014
// for an entry without a mailbox or home folder.
KLErr FindUserCfgObject(const unsigned char* userId, ObjectId* out, int16_t* formId);
// The accounts in a form's tagged fields (`length` bytes), each text trimmed. 0 or 1050.
KLErr MailAccountsFromForm(const uint8_t* fields, size_t length, MailAccounts* out);
// The accounts of a USERCFG object: 0; the open's and read's codes (4105 when there is none).
KLErr ReadMailAccounts(const ObjectId& id, MailAccounts* out);
bool HasMailAccounts(const MailAccounts& accounts);
// For each used account, "M\t<first>\t<second>\t<third>\t<fourth>\t0\t\r", appended while the
// whole stays below `size` (NUL-terminated). The bytes written.
size_t FormatMailAccounts(const MailAccounts& accounts, char* buffer, size_t size);
// The account lines of an entry for site synchronisation: "" when it has none;
// "MS: Getting mail accts" logged with the code when they cannot be read.
KLErr GetMailAccountsLines(const CR& record, char* buffer, size_t size);
// A closed form 68: when it was opened from a user configuration form, the entry that form
// names (field 1500) gets bit 8 of its name-type word set when an account is used, cleared
// otherwise, and is entered again. 0 (also when there is no such parent form); 1003 no such
// entry; the form's and the directory's codes ("CloseUserCfgForm: DelCR" when the removal fails).
KLErr CloseUserCfgForm(OCB* form);
