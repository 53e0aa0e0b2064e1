/*
 * Decides whether the current session or a given account has administrator rights, tidies names,
 * and reads text files from the post office's folders. The rights checks build on one another:
 * IsAdminName compares with AdminName, CheckAdmin applies that to CurrentSession, and
 * CheckAdminFor adds the rule for the administrator's own account. Names are Pascal strings, with
 * the length in byte 0 and the characters from byte 1, and are changed in place. ResolveObjectFile
 * walks down the folders to a file and hands it to ReadFileText, which opens, reads and closes it.
 */
#include "server/store/access/adminchk.h"
#include "server/store/format/privileges.h"

#include <cctype>
#include <cstring>
#include <new>

#include "runtime/klcodepage.h"
#include "runtime/klfile/klfile.h"
#include "runtime/klstring.h"
#include "runtime/klsys.h"
#include "server/fid/folderfile.h"
#include "server/store/format/profformat.h"
#include "server/store/sessions/sessionrec.h"
#include "server/store/format/srverrors.h"
#include "server/store/volumes/srvfile.h"

namespace {

constexpr int32_t kPublicNameString = 2720;

// The privilege letters in output order: bits 11 and 16 come before bits 10 and 15.
struct Letter {
  uint32_t bit;
  char letter;
};
constexpr Letter kLetters[] = {{0, 'A'},  {1, 'M'},  {2, 'D'},  {3, 'C'},  {4, 'E'}, {5, 'W'},
                               {6, 'I'},  {7, '@'},  {8, 'd'},  {9, 'R'},  {11, 'S'}, {10, 'F'},
                               {12, 'O'}, {13, 'c'}, {14, 'v'}, {16, 'H'}, {15, 'a'}};

bool IsAdminName(const unsigned char* name) {
  const unsigned char* admin = AdminName();
  // An empty administrator name matches nobody; without the first test a session with an empty
  // name would count as the administrator.
  return admin[0] != 0 && name != nullptr && KLPStrCompare(name, admin) == 0;
}

}  // namespace

int32_t CheckAdmin(int32_t* error) {
  *error = 0;
  const SessionRec* s = CurrentSession;
  if (s == nullptr) return 5;
  // The name is tested before the flag, so an administrator who also has the flag still gets 1,
  // the one level CheckAdminFor accepts for the administrator's own account.
  if (IsAdminName(s->userName)) return 1;
  if (s->privilegedUser != 0) return 3;
  *error = kSrvErrNotAdministrator;
  return 0;
}

int32_t AdminLevelOf(const unsigned char* name, const uint16_t* userFlags) {
  if (IsAdminName(name)) return 1;
  if (userFlags != nullptr && (*userFlags & kPrivPrivileged) != 0) return 3;
  return 0;
}

int32_t CheckAdminFor(int32_t* error, const unsigned char* target) {
  const int32_t level = CheckAdmin(error);
  if (level == 0) return 0;
  // With the administrator as target, levels 3 and 5 fall through to the refusal; for other
  // targets both are turned into a plain 1.
  if (!IsAdminName(target) || level == 1) return 1;
  *error = kSrvErrNotAdministrator;
  return 0;
}

int32_t IsPublicName(const unsigned char* name) {
  unsigned char pub[256];
  LoadResString(pub, kPublicNameString);
  return pub[0] != 0 && name != nullptr && KLPStrCompare(name, pub) == 0 ? 1 : 0;
}

void TrimPString(unsigned char* s) {
  size_t n = s[0];
  while (n > 0 && s[n] == ' ') --n;
  // With the blanks shown as dots, "..ab." has length 5: n drops to 4, lead becomes 2, two
  // characters move to the front and the length becomes 2. A name of blanks alone ends with length
  // 0.
  size_t lead = 0;
  while (lead < n && s[1 + lead] == ' ') ++lead;
  if (lead != 0) std::memmove(s + 1, s + 1 + lead, n - lead);
  s[0] = static_cast<unsigned char>(n - lead);
}

bool HoldsControlCharacter(const unsigned char* s) {
  for (size_t i = 1; i <= s[0]; ++i)
    if (s[i] < 0x20 || s[i] == 0x7F) return true;
  return false;
}

void TidyPString(unsigned char* s) {
  for (size_t i = 1; i <= s[0]; ++i) {
    // The replacement comes before the trimming, so control characters at either end disappear
    // with the blanks, while one inside the name stays as a blank.
    if (s[i] < 32) s[i] = ' ';
  }
  TrimPString(s);
}

// Field sizes of the directory record's names.
constexpr size_t kCRNameField = CR::kFirstName - CR::kLastName;  // 24
constexpr size_t kCRInitialsField = CR::kUserId - CR::kInitials;  // 4
constexpr size_t kCRUserIdField = CR::kPGList - CR::kUserId;      // 26

void TidyCRNames(CR* record) {
  const uint8_t type = record->nameType();
  if (type != 1 && type != 2 && type != 4 && type != 5 && type != 8 && type != 17 && type != 18 && type != 20) return;
  const struct {
    size_t at;
    size_t field;
  } names[] = {{CR::kFirstName, kCRNameField},
               {CR::kLastName, kCRNameField},
               {CR::kUserId, kCRUserIdField}};
  for (const auto& n : names) {
    unsigned char text[256];
    record->GetPStr(n.at, n.field, text);
    TidyPString(text);
    record->SetPStr(n.at, n.field, text);
  }
  unsigned char initials[kCRInitialsField];
  record->GetPStr(CR::kInitials, kCRInitialsField, initials);
  unsigned char kept[kCRInitialsField] = {0};
  // kept[0] is both the length and the write position. Stopping at 3 fits the four-byte field,
  // whose first byte is the length; "J.R" becomes "JR".
  for (size_t i = 1; i <= initials[0] && kept[0] < 3; ++i) {
    const unsigned char c = initials[i];
    if (std::isspace(c) == 0 && std::ispunct(c) == 0) kept[++kept[0]] = c;
  }
  record->SetPStr(CR::kInitials, kCRInitialsField, kept);
  if (!IsConferenceType(type)) {
    unsigned char id[kCRUserIdField];
    record->GetPStr(CR::kUserId, kCRUserIdField, id);
    if (id[0] > 15) id[0] = 15;
    record->SetPStr(CR::kUserId, kCRUserIdField, id);
  }
}

void ConvertPStrCodePage(unsigned char* s, uint16_t from, uint16_t to) {
  uint16_t room = s[0];
  (void)KLConvertText(s + 1, s[0], from, s + 1, &room, to, 5);
}

void PrivLetters(uint32_t privileges, char* out) {
  size_t n = 0;
  for (const Letter& l : kLetters) {
    // Bits 10 and 11 together (0x0C00) give "SF", since the output follows the table and not the
    // bit numbers.
    if ((privileges >> l.bit) & 1u) out[n++] = l.letter;
  }
  out[n] = 0;
}

int32_t GetServerIniInt(const char* section, const char* key, int32_t defaultValue) {
  return KLGetProfileInt(section, key, defaultValue);
}

KLErr ReadFileText(CKLFile* file, std::vector<char>* out, uint32_t maximum) {
  out->clear();
  if (maximum == 0) return kKLErrProgram;
  KL_TRY(file->Open(kKLRead, kKLShareAll));
  uint32_t size = file->GetSize();
  // One byte is kept back for the terminator: with a maximum of 10000, a file of 12000 bytes is
  // cut to 9999.
  if (size > maximum - 1) size = maximum - 1;
  KLErr e;
  try {
    // The extra zero byte terminates the text, and an empty file gives a vector of one zero. The
    // exception is caught here because the file is already open and must still reach Close.
    out->assign(size + 1, 0);
  } catch (const std::bad_alloc&) {
    e = kKLErrFileMemory;
  }
  int32_t length = static_cast<int32_t>(size);
  if (e.ok() && size != 0) e = file->ReadAt(out->data(), &length, 0, 0);
  // Reaching the end early is no failure: length then says how much was read, and the vector is
  // cut to that plus the terminator.
  if (e.code() == kKLErrEndOfFile) e = kNoErr;
  if (e.ok()) out->resize(static_cast<size_t>(length < 0 ? 0 : length) + 1);
  // The result of closing counts only when nothing failed before, so the first error is the one
  // reported.
  const KLErr closed = file->Close();
  if (e.ok()) e = closed;
  if (!e.ok()) out->clear();
  return e;
}

KLErr ResolveObjectFile(const char* subFolder, const char* fileName, std::vector<char>* out) {
  out->clear();
  int16_t ref = 0;
  int32_t dir = 0;
  int32_t e = PostOfficeRoot(&ref, &dir);
  unsigned char name[kKLFileNameMax + 1];
  KLCToPStr(name, "Server");
  if (e == 0) e = GetDirID(ref, &dir, name);
  // dir is carried from one lookup to the next, so the sub-folder is searched inside "Server" and
  // not in the root.
  if (e == 0 && subFolder != nullptr && subFolder[0] != 0) {
    KLCToPStrN(name, subFolder, kKLFileNameMax);
    e = GetDirID(ref, &dir, name);
  }
  if (e != 0) return e;
  ServerFilePtr f;
  if (NewServerFile(&f) != 0) return kSrvErrNoMemory;
  KLCToPStrN(name, fileName, kKLFileNameMax);
  KL_TRY(f->IByFID(static_cast<uint16_t>(ref), static_cast<uint32_t>(dir), name));
  return ReadFileText(f.get(), out, kMaxTextFile + 1);
}

KLErr EnsureFileExists(CKLFile* file) { return file->Exists() ? KLErr(kNoErr) : file->Create(); }

const char* GetProductName() {
  static char name[] = "Velloridge";
  return name;
}
