/*
 * Builds the text of new settings documents, rewrites an existing one with new login values, and
 * checks document names. The two Make functions assemble a local string and hand it over only when
 * every value was accepted, so a refused value leaves the caller's string as it was.
 * RewriteSettingsString instead goes through a parsed record.
 */
#include "client/desk/settingstext.h"

#include <algorithm>
#include <cstring>

#include "protocol/qvp_settings.h"
#include "runtime/klstring.h"
#include "protocol/qvp_errors.h"

KLErr MakeServerSettingsText(std::string_view server, std::string* out) {
  std::string text;
  AppendSettingsNumber(&text, "GUEST", 0);
  KL_TRY(AppendSettingsText(&text, "SERVER", server));
  KL_TRY(AppendSettingsText(&text, "CONNVIA", kDefaultConnVia));
  *out = std::move(text);
  return kNoErr;
}

KLErr MakeURLSettingsText(bool guest, std::string_view userId, std::string_view server, bool viaAddress,
                          std::string* out) {
  std::string text;
  text += guest ? "GUEST = 1\r" : "GUEST = 0\r";
  AppendSettingsNumber(&text, "RETRYDELAY", 0);
  AppendSettingsNumber(&text, "RETRIES", 0);
  AppendSettingsNumber(&text, "AUTOLOGIN", 0);
  KL_TRY(AppendSettingsText(&text, "USERID", userId));
  KL_TRY(AppendSettingsText(&text, "SERVER", server));
  KL_TRY(AppendSettingsText(&text, "CONNVIA", viaAddress ? "IPX.QVP" : kDefaultConnVia));
  *out = std::move(text);
  return kNoErr;
}

KLErr RewriteSettingsString(const char* current, std::string_view userId, std::string_view password, int32_t guest,
                            std::string* out) {
  out->clear();
  // Checked before the copies into the record's fields: a user id of 15 characters passes, one of
  // 16 is refused with `out` already empty.
  if (userId.size() > static_cast<size_t>(kClientUserIdMax) || password.size() > static_cast<size_t>(kClientPasswordMax))
    return kQVPErrBadQVPFile;
  ClientSettingsRecord record;
  // Values from the current text go in first, so the three assignments below override them.
  if (current != nullptr) (void)KLParseKeyValueLine(current, kClientSettingsKeys, &record, 0, nullptr);
  KLPStrSet(record.userid, userId);
  KLPStrSet(record.password, password);
  record.guest = static_cast<int16_t>(guest);
  const KLErr e = WriteClientSettings(record, out);
  // Must follow the writer, which takes the password from this record.
  std::memset(record.password, 0, sizeof record.password);
  return e;
}

// "Host.QV" matches, "Host.qvp" does not, as its last three characters are "qvp".
bool HasSettingsExtension(std::string_view name) {
  if (name.size() < 3) return false;
  const std::string_view tail = name.substr(name.size() - 3);
  return tail[0] == '.' && (tail[1] == 'q' || tail[1] == 'Q') && (tail[2] == 'v' || tail[2] == 'V');
}

std::string_view StripSettingsExtension(std::string_view name) {
  return HasSettingsExtension(name) ? name.substr(0, name.size() - 3) : name;
}

bool IsBareSettingsName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // without this cast.
    const auto b = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || c == ':' || b < 0x20 || b == 0x7F;
  });
}
