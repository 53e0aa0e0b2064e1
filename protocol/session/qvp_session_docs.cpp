// A session's connection documents: the connection document (resource 'QVSD' 128 of the
// settings document), the link document it names (folder "QVP"), and the modem and
// script documents the link document names (folders "Modems" and "scripts").
#include <algorithm>
#include <charconv>
#include <cstring>

#include "protocol/qvp_errors.h"
#include "protocol/qvp_settings.h"
#include "protocol/session/qvp_session.h"
#include "runtime/klconsole.h"
#include "runtime/klmemory.h"
#include "runtime/klres.h"
#include "runtime/klrestypes.h"
#include "runtime/klstring.h"
#include "runtime/kltoken.h"

namespace {

// Fills in the texts, connection type and credentials a session connects with.
// LoadConnectionDocument hands its resource text to SetConnectionDocument, which stores the
// credentials and then has ReadConnectionDocument gather the files; SetLinkTexts stores the same
// fields straight from its arguments. Credential lengths are checked before a field is written, so
// a 4086 leaves the session as it was. File reading goes the other way: the old texts are dropped
// first, and new ones are stored only after the last check has passed.
constexpr int32_t kConnViaMax = 63;
constexpr int32_t kDocumentNameMax = 127;
constexpr int32_t kScriptNameMax = 63;

// Reads `name` (cut to `maximum` characters) from `folder` into `out`. The reader's error,
// with `out` left empty.
KLErr ReadDocument(const std::string& name, const char* folder, int32_t maximum, std::string* out) {
  out->clear();
  KLStr255 pname;
  // The length must fit the single count byte of a KLStr255: a name of 200 characters with a
  // maximum of 127 is looked up by its first 127.
  const size_t n = name.size() < static_cast<size_t>(maximum) ? name.size() : static_cast<size_t>(maximum);
  pname[0] = static_cast<unsigned char>(n);
  std::memcpy(pname + 1, name.data(), n);
  KLStr255 pfolder;
  KLCToPStr(pfolder, folder);
  void* block = nullptr;
  const KLErr err = KLReadTextFile(&block, pname, pfolder, nullptr, 1);
  if (err.code() != 0) return err;
  // The block is read as a C string, so the text ends at its first zero byte. The copy must come
  // before the block is disposed of.
  if (block != nullptr) *out = static_cast<const char*>(block);
  KLDisposePtr(block);
  return kNoErr;
}

}  // namespace

// Drops extraDocument too, although the application sets it, so it has to be set after the
// documents are read. The connection document, type and credentials stay.
void CSession::ClearDocuments() {
  linkDocument_.clear();
  modemDocument_.clear();
  scriptDocument_.clear();
  extraDocument.clear();
}

KLErr CSession::LoadConnectionDocument(CResSource* document) {
  if (document == nullptr) return -1;
  KLHandle h = document->GetResourceCopy(KLFourCC("QVSD"), 128);
  if (h == 0) return -1;
  const uint32_t size = KLGetHandleSize(h);
  const char* bytes = static_cast<const char*>(KLHLock(h));
  std::string text;
  // The resource need not end in a zero byte: the text stops at the first one or at the handle's
  // size, whichever comes first.
  if (bytes != nullptr) text.assign(bytes, strnlen(bytes, size));
  KLHUnlock(h);
  KLDispose(&h);
  // Tested only here so that the handle is unlocked and disposed of on the failing path as well;
  // after the dispose, bytes may be compared with null but not read.
  if (bytes == nullptr) return kQVPErrClientOutOfMemory;
  return SetConnectionDocument(text);
}

KLErr CSession::SetConnectionDocument(const std::string& text) {
  // Over-long values are refused rather than cut: a cut password or user id would only
  // fail later at the server with a less useful error.
  KLStr255 userId, password, connVia;
  // The limit is 255, not 15 or 12, so that a user id of 16 characters shows its real length to
  // the check below.
  GetConnDocString("USERID", text.c_str(), userId, 255);
  GetConnDocString("PASSWORD", text.c_str(), password, 255);
  if (userId[0] > kUserIdMax || password[0] > kPasswordMax) {
    std::memset(password, 0, sizeof password);
    KLConsolePrintf("Connection document: USERID longer than %d or PASSWORD longer than %d characters\n", kUserIdMax,
                    kPasswordMax);
    return kQVPErrCredentialsTooLong;
  }
  GetConnDocString("CONNVIA", text.c_str(), connVia, kConnViaMax);
  // From here on the new values stay even if reading the files fails: with the link document
  // missing, the caller gets 1202 and the session holds the new credentials and an empty link
  // document.
  connectionDocument_ = text;
  connectionType_ = kConnTCPStream;
  // Copies the count byte and the text, 5 bytes for "jane"; 15 characters exactly fill the 16-byte
  // field.
  std::memcpy(userId_, userId, userId[0] + 1u);
  std::memcpy(password_, password, password[0] + 1u);
  std::memset(password, 0, sizeof password);
  return ReadConnectionDocument(KLPStrToString(connVia));
}

KLErr CSession::FillMissingCredentials(const unsigned char* userId, const unsigned char* password,
                                       int32_t passwordMax) {
  // A caller can lower the limit but not raise it: 13 becomes 12, which is what password_ holds
  // after its count byte.
  passwordMax = std::min(passwordMax, kPasswordMax);
  if ((userId != nullptr && userId[0] > kUserIdMax) || (password != nullptr && password[0] > passwordMax))
    return kQVPErrCredentialsTooLong;
  // Each value is filled on its own, so a session that has a user id but no password takes just
  // the password.
  if (userId != nullptr && userId_[0] == 0) std::memcpy(userId_, userId, userId[0] + 1u);
  if (password != nullptr && password_[0] == 0) std::memcpy(password_, password, password[0] + 1u);
  return kNoErr;
}

KLErr CSession::ReplaceCredentials(const unsigned char* userId, const unsigned char* password, int32_t passwordMax) {
  passwordMax = std::min(passwordMax, kPasswordMax);
  if (userId == nullptr || password == nullptr) return kQVPErrBadQVPFile;
  if (userId[0] > kUserIdMax || password[0] > passwordMax) return kQVPErrCredentialsTooLong;
  // Zeroing first leaves no tail of a longer old value behind. The arguments must therefore not
  // point into the session's own fields, as UserId() does.
  std::memset(userId_, 0, sizeof userId_);
  std::memset(password_, 0, sizeof password_);
  std::memcpy(userId_, userId, userId[0] + 1u);
  std::memcpy(password_, password, password[0] + 1u);
  return kNoErr;
}

KLErr CSession::ReadConnectionDocument(const std::string& name) {
  ClearDocuments();
  std::string link;
  // Whatever the reader's error, the caller sees 1202; errors from the modem and script reads
  // below are passed on unchanged.
  if (ReadDocument(name, "QVP", kDocumentNameMax, &link).code() != 0) return kQVPErrQVPFolderMissing;
  if (link.empty()) return kQVPErrBadQVPFile;

  KLStr255 value;
  GetConnDocString("SCRIPT", link.c_str(), value, kScriptNameMax);
  std::string modem;
  if (value[0] != 0) {
    if (KLPStrToString(value) == "-2") return kQVPErrModemFolderMissing;
    KL_TRY(ReadDocument(KLPStrToString(value), "Modems", kScriptNameMax, &modem));
  }
  GetConnDocString("SCRIPT2", link.c_str(), value, kScriptNameMax);
  std::string script;
  if (value[0] != 0) KL_TRY(ReadDocument(KLPStrToString(value), "scripts", kScriptNameMax, &script));

  GetConnDocString("CONNTYPE", link.c_str(), value, 255);
  int32_t type = 0;
  const char* first = reinterpret_cast<const char*>(value + 1);
  // A missing or non-numeric value fails here because no digit is found. Parsing stops at the
  // first character after the number, so "8x" gives 8.
  const auto parsed = std::from_chars(first, first + value[0], type);
  if (parsed.ec != std::errc() || type == 0) return kQVPErrBadQVPFile;

  // Nothing can fail past this point, so the three texts and the type change together; the type
  // replaces the default set by SetConnectionDocument.
  linkDocument_ = std::move(link);
  modemDocument_ = std::move(modem);
  scriptDocument_ = std::move(script);
  connectionType_ = type;
  return kNoErr;
}

KLErr CSession::SetLinkTexts(int32_t connectionType, const std::string& linkText, const std::string& connectionText,
                             const unsigned char* userId, const unsigned char* password) {
  if (userId == nullptr || password == nullptr) return kQVPErrBadQVPFile;
  if (userId[0] > kUserIdMax || password[0] > kPasswordMax) return kQVPErrCredentialsTooLong;
  // Empties the modem and script texts left by an earlier connection, which this call has no
  // arguments to replace.
  ClearDocuments();
  connectionDocument_ = connectionText;
  linkDocument_ = linkText;
  connectionType_ = connectionType;
  std::memset(userId_, 0, sizeof userId_);
  std::memset(password_, 0, sizeof password_);
  std::memcpy(userId_, userId, userId[0] + 1u);
  std::memcpy(password_, password, password[0] + 1u);
  return kNoErr;
}
