/*
 * Loads a connection document and the chain of documents it leads to: the settings name a
 * transport, and the transport names a modem and a login script. Key pulls each name out of text
 * already read, and ReadNamed checks it before opening anything, so the reads must keep their
 * order.
 */
#include "server/gateway/gatewayconn.h"

#include <charconv>
#include <cstring>

#include "protocol/qvp_settings.h"
#include "runtime/klmemory.h"
#include "runtime/klstring.h"
#include "runtime/kltoken.h"
#include "server/log/srvlog.h"
#include "server/store/format/srverrors.h"

namespace {

// Clears *out first, so a refused name or failed read leaves it empty, not holding older text.
KLErr ReadNamed(const std::string& name, const char* folder, std::string* out) {
  out->clear();
  if (!IsPlainDocumentName(name)) {
    LogErrorPrintf(0, kGWErrBadDocumentName, 0, "Gateway connection document name refused: %s",
                   LogSafeText(name).c_str());
    return kGWErrBadDocumentName;
  }
  unsigned char pname[256] = {}, pfolder[256] = {};
  KLPStrSet(pname, name);
  KLCToPStr(pfolder, folder);
  void* block = nullptr;
  const KLErr e = KLReadTextFile(&block, pname, pfolder, nullptr, 1);
  if (e.code() != 0) return e;
  if (block != nullptr) *out = static_cast<const char*>(block);
  KLDisposePtr(block);
  return kNoErr;
}

std::string Key(const char* key, const std::string& text, int32_t maximum) {
  unsigned char value[256] = {};
  GetConnDocString(key, text.c_str(), value, maximum);
  std::string s = KLPStrToString(value);
  // The value may be a password, so the stack copy is zeroed before returning.
  std::memset(value, 0, sizeof value);
  return s;
}

void Wipe(std::string* s) {
  if (!s->empty()) std::memset(s->data(), 0, s->size());
  s->clear();
}

}  // namespace

GatewayConnection::~GatewayConnection() {
  Wipe(&password);
  Wipe(&settings);
}

// The 255 limit matches what a length-prefixed name can hold. Two dots are refused anywhere, so
// "a..b" fails while "a.b" passes.
bool IsPlainDocumentName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name.find("..") != std::string::npos) return false;
  for (const char c : name)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32) return false;
  return true;
}

KLErr OpenConnectionDocument(const std::string& name, bool credentials, GatewayConnection* out) {
  out->connectionType = 1;
  KL_TRY(ReadNamed(name, "Settings", &out->settings));
  const std::string via = Key("CONNVIA", out->settings, 31);
  if (!via.empty()) KL_TRY(ReadNamed(via, "QVP", &out->transport));
  const std::string modem = Key("SCRIPT", out->transport, 31);
  if (!modem.empty()) KL_TRY(ReadNamed(modem, "Modems", &out->modem));
  const std::string script = Key("SCRIPT2", out->transport, 31);
  if (!script.empty()) KL_TRY(ReadNamed(script, "scripts", &out->script));
  const std::string type = Key("CONNTYPE", out->transport, 9);
  int32_t t = 0;
  const auto parsed = std::from_chars(type.data(), type.data() + type.size(), t);
  // An empty text fails to parse. Parsing stops at the first non-digit, so "2x" gives 2.
  if (parsed.ec != std::errc() || t == 0) return kSrvErrNotConfigured;
  out->connectionType = t;
  // Reached only once the type is valid; earlier failures leave both members unchanged.
  if (credentials) {
    out->userId = Key("USERID", out->settings, 15);
    out->password = Key("PASSWORD", out->settings, 12);
  }
  return kNoErr;
}
