/*
 * Turns the tagged fields of a mail accounts form into fixed 216-byte account records, and those
 * records into tab-separated lines for site synchronisation. Both directions walk the same table
 * of text offsets and lengths, so a change to the layout is made there. Reading goes from an
 * object id through an opened block to its raw fields and then to trimmed records. Closing a form
 * takes the same parsing path, then records in the directory entry's name-type word whether an
 * account is used. The line builder tests that bit first, so entries without it cost no object
 * open.
 */
#include "server/admin/usercfg.h"

#include <cstring>
#include <string>
#include <vector>

#include "server/admin/adminforms.h"
#include "server/directory/odfind.h"
#include "server/directory/odmaint.h"
#include "server/log/srvlog.h"
#include "server/service/memforms.h"
#include "server/session/formfields.h"
#include "server/store/access/adminchk.h"
#include "server/store/format/objtypes.h"
#include "server/store/format/profformat.h"
#include "server/store/format/srverrors.h"
#include "server/store/objects/objclose.h"
#include "server/store/objects/openobj.h"

namespace {

using L = MailAccountsLayout;
constexpr int16_t kText = static_cast<int16_t>(kWireText);

// The four texts of each account: its offset in the account and its longest text.
struct AccountText {
  size_t at;
  int16_t length;
};
constexpr AccountText kTexts[] = {{L::kFirst, 63}, {L::kSecond, 31}, {L::kThird, 19}, {L::kFourth, 99}};

// The 5 x 4 texts fill 20 entries; the 21st stays zero and ends the map.
struct AccountsMap {
  FieldMapEntry fields[L::kAccounts * 4 + 1]{};
};
constexpr AccountsMap MakeAccountsMap() {
  AccountsMap m{};
  for (size_t n = 0; n < L::kAccounts; ++n) {
    for (size_t t = 0; t < 4; ++t) {
      // For account 2 and its second text (n = 2, t = 1) this gives field 2021 at offset 2 * 216 +
      // 64 = 496, at most 31 characters.
      m.fields[n * 4 + t] = FieldMapEntry{static_cast<int16_t>(2000 + 10 * n + t), 1, kText,
                                          static_cast<int16_t>(n * L::kAccountSize + kTexts[t].at),
                                          kTexts[t].length};
    }
  }
  return m;
}
constexpr AccountsMap kAccountsMap = MakeAccountsMap();

// Looks at the length byte of the second text, so an account with only its other texts filled
// counts as unused.
bool AccountUsed(const MailAccounts& a, size_t n) { return a.U8(n * L::kAccountSize + L::kSecond) != 0; }

bool IsUserFormId(int16_t formId) {
  return formId == 94 || formId == 107 || formId == 108 || formId == 114 || formId == 115 || formId == 125;
}

// A block without an open file record gives 0, which IsUserFormId refuses.
int16_t FormIdOfBlock(const OCB* b) {
  return b != nullptr && b->ofr != nullptr ? static_cast<int16_t>(OFRDocHeader(*b->ofr).U16(DocHeader::kFormId)) : 0;
}

// The tagged fields of a form, a memory form's or a filed one's.
KLErr FormFields(OCB* form, std::vector<uint8_t>* out) {
  if (form->type == kObjMF) {
    uint32_t length = 0;
    const uint8_t* bytes = MemFormBytes(form, &length);
    if (bytes == nullptr) return kSrvErrObjectDamaged;
    out->assign(bytes, bytes + length);
    return 0;
  }
  return ReadFormPart(form, out);
}

}  // namespace

void MakeUserCfgId(const CR& record, ObjectId* out) {
  *out = ObjectId{};
  out->volume = record.volume();
  out->dirId = static_cast<int32_t>(record.dirId());
  out->type = kObjFormDoc;
  static const char kName[] = "USERCFG";
  // sizeof counts the closing NUL, so the length byte is 7 and the NUL is not copied.
  out->name[0] = sizeof kName - 1;
  std::memcpy(out->name + 1, kName, sizeof kName - 1);
}

KLErr FindUserCfgObject(const unsigned char* userId, ObjectId* out, int16_t* formId) {
  CR record;
  int32_t count = 0;
  if (const KLErr e = ODFindByUserID(userId, &count, &record); !e.ok()) return e;
  if (count == 0) return kSrvErrNoSuchUser;
  if (!IsMailboxNameType(record.nameType()) || record.dirId() == 0) return kSrvErrUnknownObjType;
  MakeUserCfgId(record, out);
  *formId = kUserCfgFormId;
  return 0;
}

// Texts are trimmed even when the field reader reports an error, whose code is returned
// afterwards. Trimming matters to AccountUsed: it runs on the lengths written back here.
KLErr MailAccountsFromForm(const uint8_t* fields, size_t length, MailAccounts* out) {
  *out = MailAccounts();
  const KLErr e = ReadTaggedFields(fields, length, out->bytes(), L::kSize, kAccountsMap.fields);
  for (size_t n = 0; n < L::kAccounts; ++n) {
    for (const AccountText& t : kTexts) {
      // Must hold the longest text of kTexts with its length byte: 99 + 1 here.
      unsigned char text[128] = {};
      const size_t at = n * L::kAccountSize + t.at;
      out->GetPStr(at, static_cast<size_t>(t.length) + 1, text);
      TrimPString(text);
      out->SetPStr(at, static_cast<size_t>(t.length) + 1, text);
    }
  }
  return e;
}

KLErr ReadMailAccounts(const ObjectId& id, MailAccounts* out) {
  *out = MailAccounts();
  OCB* b = nullptr;
  int32_t e = ObjOpen(id, &b, kAccessRead, false, 0);
  if (e != 0) return e;
  std::vector<uint8_t> fields;
  // The code is kept until the block is closed, so a failed read does not leave it open.
  e = FormFields(b, &fields).code();
  (void)ObjClose(b, kCloseFromNoList);
  if (e != 0) return e;
  return MailAccountsFromForm(fields.data(), fields.size(), out);
}

bool HasMailAccounts(const MailAccounts& accounts) {
  for (size_t n = 0; n < L::kAccounts; ++n)
    if (AccountUsed(accounts, n)) return true;
  return false;
}

size_t FormatMailAccounts(const MailAccounts& accounts, char* buffer, size_t size) {
  if (size == 0) return 0;
  // The buffer must hold NUL-terminated text on entry, since new lines go after it. Text that
  // already reaches `size` is discarded and writing starts at 0.
  size_t used = std::strlen(buffer) < size ? std::strlen(buffer) : 0;
  buffer[used] = 0;
  for (size_t n = 0; n < L::kAccounts; ++n) {
    if (!AccountUsed(accounts, n)) continue;
    std::string line = "M\t";
    for (const AccountText& t : kTexts) {
      unsigned char text[128] = {};
      accounts.GetPStr(n * L::kAccountSize + t.at, static_cast<size_t>(t.length) + 1, text);
      line.append(reinterpret_cast<const char*>(text + 1), text[0]);
      line += '\t';
    }
    line += "0\t\r";
    // Keeps a byte for the NUL and never cuts a line: 20 characters fit a size of 21, not 20. The
    // first line that does not fit ends the output, even if a later one is shorter.
    if (used + line.size() >= size) break;
    std::memcpy(buffer + used, line.data(), line.size());
    used += line.size();
    buffer[used] = 0;
  }
  return used;
}

KLErr GetMailAccountsLines(const CR& record, char* buffer, size_t size) {
  // Emptied first because FormatMailAccounts appends, and so that the early returns leave an empty
  // text.
  if (size != 0) buffer[0] = 0;
  if ((record.U16(CR::kNameType) & kNameTypeMailAccounts) == 0) return 0;
  ObjectId id;
  MakeUserCfgId(record, &id);
  MailAccounts accounts;
  const KLErr e = ReadMailAccounts(id, &accounts);
  if (!e.ok()) {
    LogError("MS: Getting mail accts", e.code());
    return e;
  }
  (void)FormatMailAccounts(accounts, buffer, size);
  return 0;
}

KLErr CloseUserCfgForm(OCB* form) {
  OCB* parent = form->parent;
  if (parent == nullptr || parent->type != kObjMF || !IsUserFormId(FormIdOfBlock(parent))) return 0;
  uint32_t parentLength = 0;
  const uint8_t* parentFields = MemFormBytes(parent, &parentLength);
  if (parentFields == nullptr) return kSrvErrObjectDamaged;
  static const FieldMapEntry kCidField[] = {{1500, 3, static_cast<int16_t>(kWireLong), 0, 0}, {0, 0, 0, 0, 0}};
  uint8_t cidBytes[4] = {};
  if (const KLErr e = ReadTaggedFields(parentFields, parentLength, cidBytes, sizeof cidBytes, kCidField); !e.ok())
    return e;
  // Least significant byte first: 10 27 00 00 (hex) is 10000. The last byte is widened to unsigned
  // before its shift, which could otherwise reach the sign bit of an int.
  const uint32_t cid = cidBytes[0] | (cidBytes[1] << 8) | (cidBytes[2] << 16) | (static_cast<uint32_t>(cidBytes[3]) << 24);
  std::vector<uint8_t> fields;
  if (const KLErr e = FormFields(form, &fields); !e.ok()) return e;
  MailAccounts accounts;
  // The form is parsed before the directory is touched, so unreadable fields leave the entry as it
  // was.
  if (const KLErr e = MailAccountsFromForm(fields.data(), fields.size(), &accounts); !e.ok()) return e;
  CR record;
  int32_t count = 0;
  if (const KLErr e = ODFindByCID(cid, &count, &record); !e.ok()) return e;
  if (cid == 0 || count == 0) return kSrvErrNoSuchUser;
  const uint16_t word = record.U16(CR::kNameType);
  // Only bit 8 changes: 0x0001 becomes 0x0101 with an account used, and returns to 0x0001 without.
  const uint16_t marked = HasMailAccounts(accounts) ? static_cast<uint16_t>(word | kNameTypeMailAccounts)
                                                    : static_cast<uint16_t>(word & ~kNameTypeMailAccounts);
  record.SetU16(CR::kNameType, marked);
  // The old entry is removed before the changed one is entered under the same number. A failed
  // removal is only logged, and the entry is still entered.
  const KLErr removed = ODDeleteCR(record.cid(), record.userId());
  if (!removed.ok()) LogError("CloseUserCfgForm: DelCR", removed.code());
  return ODIndexCR(&record, cid);
}
