// The texts of settings documents: the default texts the client writes for a new document,
// the text written back after the login window, and the checks on document names.
//
// Every value goes through the protocol's settings writer (protocol/qvp_settings.h), which
// refuses a value that could end its entry and start another (a quote of both kinds, or a
// control character): a server name or user id from a URL cannot add keys of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/klerr.h"
#include "runtime/klrestypes.h"

inline constexpr KLOSType kSettingsFileType = 0x51567366;  // 'QVsf'
inline constexpr KLOSType kSettingsCreator = 0x51566963;   // 'QVic'
inline constexpr KLOSType kSettingsResType = 0x51565344;   // 'QVSD'
inline constexpr int32_t kSettingsResId = 128;
inline constexpr KLOSType kStringListResType = 0x53545223;  // 'STR#'

// The longest user id and password a settings document, a session and the login take.
// Longer input is refused, never cut.
inline constexpr int32_t kClientUserIdMax = 15;
inline constexpr int32_t kClientPasswordMax = 12;

// Result codes of settings documents.
inline constexpr int32_t kErrNotSettingsFile = 4042;   // the text has no CONNVIA
inline constexpr int32_t kErrNoSettingsFile = 4043;    // an operation needs an open document
inline constexpr int32_t kErrSettingsLocked = 4079;    // the resource part cannot be written
inline constexpr int32_t kErrNoDefaultSettings = 4080;
inline constexpr int32_t kErrCompleteSetup = 4085;
inline constexpr int32_t kErrCredentialsTooLong = 4086;  // a typed or stored user id or password over its limit
inline constexpr int32_t kErrNoMemory = 6001;

// The text of a document that has no 'QVSD' resource (no line end).
inline constexpr char kSettingsTextWithoutResource[] = "CONNVIA = \"TCPIP.QVP\"";
inline constexpr char kDefaultConnVia[] = "TCP-IP.QVP";

// A new document for a server name: GUEST, SERVER and CONNVIA "TCP-IP.QVP". 0, or 1204
// when the server name holds a character the settings text cannot carry.
KLErr MakeServerSettingsText(std::string_view server, std::string* out);
// A new document for a qvp URL: GUEST ('1' for a URL without a user), RETRYDELAY 0,
// RETRIES 0, AUTOLOGIN 0, USERID, SERVER and CONNVIA ("IPX.QVP" when the URL names an
// address, else "TCP-IP.QVP"). 0 or 1204.
KLErr MakeURLSettingsText(bool guest, std::string_view userId, std::string_view server, bool viaAddress,
                          std::string* out);

// The text written back when the login window saves its settings: the current text's
// values with USERID, PASSWORD and GUEST replaced, as the eleven keys of the settings writer
// (any other key of the current text is dropped). 0; 1204 when the user id is over 15 or
// the password over 12 characters, or a value holds a character the text cannot carry.
KLErr RewriteSettingsString(const char* current, std::string_view userId, std::string_view password, int32_t guest,
                            std::string* out);

// Whether `name` ends in ".qv" (either case).
bool HasSettingsExtension(std::string_view name);
// `name` with a trailing ".qv" (either case) removed.
std::string_view StripSettingsExtension(std::string_view name);
// Whether `name` is a bare document name that stays inside "Settings": not empty, at most
// 255 bytes, no path separator, drive, control character, and not "." or "..".
bool IsBareSettingsName(std::string_view name);
