// The Internet gateway and its settings: the gateway whose name is the configured Internet
// gateway name (default "Internet") is run by a separate service program that logs in as a
// client. Recipient names holding the address separator (default "@") are routed to it, the
// whole name becoming the address.
//
// The settings come from the forms of the administrator's Internet folder: form 80 (the
// separator, the gateway's name, an option), form 82 (a second option) and form 84 (where
// the gateway log goes, server/gateway/gatewaylog.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/klerr.h"

class CR;

inline constexpr size_t kInternetNameMax = 23;

struct InternetSettings {
  std::string separator = "@";        // form 80 field 1006, at most 23
  std::string gatewayName = "Internet";  // form 80 field 1003, at most 23
  int16_t option = 0;                 // form 80 field 1010
  int16_t option2 = 0;                // form 82 field 1102 (the automatic alias style)
};

const InternetSettings& CurrentInternetSettings();
void ResetInternetSettings();
int16_t GetInternetOption();
int16_t GetInternetOption2();

// Form ids 80-87 are the Internet forms.
bool IsInternetFormID(int32_t formId);
// Whether `name` is the Internet gateway's (ignoring case).
bool IsInternetGateway(const unsigned char* name);
bool IsInternetGateway(const std::string& name);
// Whether a directory record is the Internet gateway's (name type 4 and its name).
bool IsInternetGatewayName(const CR& record);
// Whether a name entry's kind is a gateway (4) or a route (10) with the Internet gateway's
// name (`kind` and length-prefixed `name` of the entry).
bool IsInternetGatewayObj(uint8_t kind, const unsigned char* name);

// A recipient `name` (length-prefixed) holding the separator: the whole name goes to
// `address` (length-prefixed, 201 bytes, at most 200), the name becomes the Internet
// gateway's name and *routed is set. Multi-byte characters of the server's code page are
// stepped over whole, so a trail byte never matches. False (nothing changed) when the
// separator is empty or absent.
bool RouteInternetAddress(bool* routed, unsigned char* address, unsigned char* name);

// Reads a setup form's tagged fields: 80 the separator, the name and the option, 82 the
// second option, 84 the gateway log's settings (the log closed and opened again). Other
// forms: nothing. 0, or 1050 for a damaged field (the fields before it are taken).
KLErr LoadInternetSettings(int32_t formId, const uint8_t* form, size_t length);

// The Internet gateway's mailbox, when it has one, gets its unread mark for the folder the
// owner's profile names reset while the server is still starting (so mail left over from
// the last run is offered again): "Warning: No Internet Account defined" when it has none,
// "Internet mail recovery" with the code when the reset fails.
void RecoverInternetMail();
// Whether the server is still starting (the host sets it around its first setup reload).
void SetGatewayStartupPhase(bool starting);
bool GatewayStartupPhase();

// The setup reload's loader of the Internet folder and a saved Internet form: the document
// of `item` read and taken (LoadInternetSettings). 0 or the code ("Loading Internet settings"
// logged with it).
class ItemRec;
struct OCB;
KLErr ProcessInternetFile(const ItemRec& item);
void ProcessInternetItem(OCB* folder, int32_t index, const ItemRec& item, bool deleted);

// The name check's hooks: a recipient text with the separator names the Internet gateway
// (true with its directory record); whether a record is the Internet gateway's.
bool InternetAddressName(const unsigned char* text, CR* gateway);
